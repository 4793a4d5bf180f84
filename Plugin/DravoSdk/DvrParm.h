#pragma once

#include <cstdint>
#include <vector>

#include "DvrSceneObject.h"

class DEParm;
class DvrParmOverrider;

// One keyframe as the SDK hands it out.
struct _Dvrkey {
  int32_t frame;
  int32_t flags;  // the keyframe curve's flags for that frame
  float value;
};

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
  // Limits, initial value and tracking scale; without a channel -1000000,
  // 1000000, 0 and -1000000.
  float MinValue() const;
  float MaxValue() const;
  float InitValue() const;
  float Sensitivity() const;
  bool IsAnimated();
  bool IsHidden();
  // Every evaluated value of the channel passes through the overrider (null
  // removes it); the caller keeps it alive meanwhile.
  void RegisterOverrideCallback(DvrParmOverrider* overrider);
  // Keys of the channel's curve; 0 (and no key frame) for a static curve.
  int GetNumberKeys();
  bool IsKeyFrame(int frame);
  // The value at a frame; unchanged without a channel.
  void GetFrameValue(float frame, float& value);
  // Sets the value at the frame truncated to an integer.
  void SetFrameValue(float frame, float value);
  void GetKeys(std::vector<_Dvrkey>& keys);
  // Replaces the curve's keys, then brings linked channels and the actor up
  // to date.
  void SetKeys(std::vector<_Dvrkey>& keys);
  // Marks the channel's actor (its parent, or the universe when asked) for
  // re-evaluation in the current scene.
  void SetDirty();

 private:
  DEParm* mParm;
};

