#pragma once

#include "BError.h"

class DvrAlert;

// The base library's alert object that hands every call on to its SDK alert.
class DvrAlertInternal : public BAlert {
 public:
  explicit DvrAlertInternal(DvrAlert* owner) : fOwner(owner) {}
  ~DvrAlertInternal() override {}

  BError::RESPONSE Show(BError::TYPE type, long code, const char* text) override;
  BError::RESPONSE Show(BError::TYPE type, long code, long major, long minor) override;
  BError::RESPONSE SimpleYesNo(long major, long minor) override;
  BError::RESPONSE SimpleOkCancel(long major, long minor) override;
  void SimpleOk(long major, long minor) override;

 private:
  DvrAlert* fOwner;
};
