#pragma once

#include "DvrSceneObject.h"

class DEParm;

// The SDK's wrapper of one animatable channel (kind 256). It does not own
// the channel and must not outlive it.
class DvrParm : public DvrSceneObject {
 public:
  static DvrParm* Create(DEParm* parm);
  static void Dispose(DvrParm* parm);

  explicit DvrParm(DEParm* parm = nullptr);
  ~DvrParm() override {}

  // Points the wrapper at a channel and copies its names.
  void SetParm(DEParm* parm);
  DEParm* Parm() const { return mParm; }
  // The channel's type code; 0 without a channel.
  int GetCode() const;
  // The channel's current value; 0 without a channel.
  float GetValue() const;

 private:
  DEParm* mParm;
};
