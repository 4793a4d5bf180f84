#pragma once

#include <map>
#include <string>

// Options of the path tracer by key, each with its kind and value.
class DEHaloriftOptions {
 public:
  enum Kind { kFlag, kInteger, kReal };
  struct Option {
    Kind kind;
    double value;
  };

  DEHaloriftOptions();
  // Keys in ascending byte order.
  const std::map<std::string, Option>& Options() const { return fOptions; }
  Option* Find(const char* key) {
    auto it = fOptions.find(key);
    return it == fOptions.end() ? nullptr : &it->second;
  }
  std::string deviceID = "CPU";

 private:
  std::map<std::string, Option> fOptions;
};
