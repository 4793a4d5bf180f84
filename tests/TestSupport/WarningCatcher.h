#pragma once

#include <string>
#include <vector>

#include "BError.h"

namespace testsupport {

// Collects the warnings shown while it lives (the alert object that was
// installed before comes back at its end).
class WarningCatcher : public BAlert {
 public:
  WarningCatcher() : saved_(BError::msAlert) { BError::msAlert = this; }
  ~WarningCatcher() override { BError::msAlert = saved_; }
  WarningCatcher(const WarningCatcher&) = delete;
  WarningCatcher& operator=(const WarningCatcher&) = delete;
  BError::RESPONSE Show(BError::TYPE type, long, const char* text) override {
    if (type == BError::kWarning) texts.push_back(text ? text : "");
    return BError::kResponseYesOk;
  }
  using BAlert::Show;

  std::vector<std::string> texts;

 private:
  BAlert* saved_;
};

}  // namespace testsupport
