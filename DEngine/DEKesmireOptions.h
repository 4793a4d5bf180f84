#pragma once

#include <map>
#include <string>
#include <vector>

// One named settings record of the scanline renderer: numeric settings by
// their file keyword, starting from the renderer's defaults.
class DEKesmireOptions {
 public:
  DEKesmireOptions() { InitValues(); }
  void InitValues();

  // The value of a setting; 0 for names it does not hold.
  double Get(const char* key) const {
    auto it = fValues.find(key);
    return it == fValues.end() ? 0.0 : it->second;
  }
  void Set(const char* key, double v) { fValues[key] = v; }
  // Whether the record holds a setting of that name.
  bool Has(const char* key) const { return fValues.count(key) != 0; }
  // Copies every setting, not the name or the marks.
  void CopySettingsFrom(const DEKesmireOptions& other) { fValues = other.fValues; }

  std::string name;
  bool sceneRecord = false;
  bool namedSettings = false;

 private:
  std::map<std::string, double> fValues;
};

// The renderer's settings records and the one selected for rendering.
class DEKesmireSettingsList {
 public:
  DEKesmireSettingsList() : fSelected(0) { fRecords.emplace_back(); }
  int NumRecords() const { return static_cast<int>(fRecords.size()); }
  DEKesmireOptions* Record(int i) { return (i >= 0 && i < NumRecords()) ? &fRecords[static_cast<size_t>(i)] : nullptr; }
  DEKesmireOptions* Selected() { return Record(fSelected); }
  int SelectedIndex() const { return fSelected; }
  void Select(int i) {
    if (i >= 0 && i < NumRecords()) fSelected = i;
  }
  int FindByName(const char* name) const {
    for (int i = 0; i < NumRecords(); ++i)
      if (fRecords[static_cast<size_t>(i)].name == name) return i;
    return -1;
  }
  // A record with the defaults under that name; its index.
  int Add(const char* name) {
    fRecords.emplace_back();
    fRecords.back().name = name ? name : "";
    return NumRecords() - 1;
  }

 private:
  std::vector<DEKesmireOptions> fRecords;
  int fSelected;
};
