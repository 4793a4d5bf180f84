#pragma once

#include "DEParm.h"

// A plain animatable number kept on an actor and found by its sub-type; it
// has no effect of its own during posing.
class DESimpleFloatParm : public DEParm {
 public:
  DESimpleFloatParm() : DEParm(static_cast<ID>(151)), fSubType(0) {}
  int SubType() const { return fSubType; }
  void SetSubType(int subType) { fSubType = subType; }
  // The "simpleFloat" block of the channel.
  void DoSave(BFile* file) override;
  // The channel's lines inside its block, with its "subType" line.
  virtual void WriteParmBlock(BFile* file);
  BString DefaultGroupName() override;

  // The word a sub-type is written as, or null for sub-types without one;
  // and back (0 for unknown words).
  static const char* SubTypeName(int subType);
  static int SubTypeFromName(const char* name);

 private:
  int32_t fSubType;
};
