#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BDependentProvider.h"

class BFile;
class BSpline;
class BTCBSpline;

// One key of a keyframe curve. Keys are kept sorted by frame, at most one per
// frame.
struct DEInterpKey {
  int32_t frame;       // key frame (relative to the layer start in a layer curve)
  uint32_t flags;      // interpolation of the segment that starts here
  float slack;         // tension of the per-frame array interpolation
  float value;         // value the interpolation passes through
  float fullValue;     // layer curves: the channel's total value at the key
  float deltaValue;    // layer curves: full value minus the value below the layer
  int64_t reserved;    // carried along by copies and undo comparisons
  int32_t category;    // key category; 9832 is stored as 0
};

// Key flag bits, shared by every user of keyframe curves.
enum : uint32_t {
  kKeySpline = 0x1,
  kKeyLinear = 0x2,
  kKeyConstant = 0x4,
  kKeyBreak = 0x8,
  kKeyTCB = 0x10,
  kKeyInterpBits = 0x17  // everything but the break bit
};

// Curve flag bits (interpFlags).
enum : uint32_t {
  kInterpStatic = 0x1,        // the channel ignores the keys and uses its static value
  kInterpStyleLocked = 0x2,   // range operations and merging keep the key flags
  kInterpRetimed = 0x4,       // RetimeKeys ran since the last PrepareRetime
  kInterpQuaternion = 0x8,    // rotations interpolate through quaternions
  kInterpLocked = 0x10,       // no key may be added, deleted, moved or changed
  kInterpLayered = 0x20       // may be empty, never gets a default key
};

// Set while the animation loops: past the last key a curve runs on towards
// the first key's value at the end of the timeline.
extern unsigned char gLoopInterp;
// Set by a scene-format writer whose write failed.
extern unsigned char gSaveDiskProblem;

// The keyframe curve of a channel. It answers the channel's value at any frame
// of the scene's timeline (gMovie) and is edited key by key. A curve may be
// shared by several channels; its use count decides when it deletes itself.
// Evaluation remembers the last segment found in one index shared by every
// curve, so curves are evaluated on the thread that owns the scene only.
class DEInterp : public BDependentProvider {
 public:
  explicit DEInterp(bool layered);
  ~DEInterp() override;

  // ---- editing (ranges, single keys) ----
  virtual void SetRangeSpline(int from, int to);
  virtual void SetRangeTCBSpline(int from, int to);
  virtual void SetRangeLinear(int from, int to);
  virtual int AddKey(int frame);
  virtual bool AllowDeleteZeroFrameKey() { return false; }
  virtual void DeleteKey(int frame);
  virtual void IncrementUse();
  // Deletes the curve when the last holder lets go.
  virtual void DecrementUse();
  virtual void ClearFlags(int i);
  virtual void ClearSplineFlags(int i);
  virtual int FindKeyIndex(int frame);
  virtual void BreakKey(int i);
  virtual void TotalFrames(int n);
  virtual void InterpolateValues(float* values, int count, float min, float max, unsigned char useMin,
                                 unsigned char useMax);
  virtual int NextKey(int frame);
  virtual int PrevKey(int frame);
  virtual void DoSave(BFile* file);
  // Reads the block after the "INTERPINFO" keyword: 0, or -1 with the curve
  // unchanged.
  virtual int DoRead(BFile* file);
  virtual void DoSplineInterp(int first, int last, float* values, int frame);
  virtual void DoTCBSplineInterp(int first, int last, float* values, int frame);
  virtual void DoLinearInterp(int first, int last, float* values, int frame);
  virtual void DoStepInterp(int first, int last, float* values, int frame);
  virtual void SetKeySlack(int i, float slack);
  virtual void SetFrameSlack(int frame, float slack);
  virtual float GetFrameSlack(int frame);
  virtual void SetKeyFlag(int i, int bits);
  virtual void SetFrameFlag(int frame, int bits);
  virtual int FindValidKeyIndex(int frame);
  virtual uint32_t GetKeyFlags(int i);
  virtual uint32_t GetFrameFlags(int frame);
  virtual void SetRangeStep(int from, int to);
  virtual void SetRangeInterpType(int from, int to, int type);
  virtual void BreakKeyFrame(int frame);
  virtual void DoStaticInterp(int first, int last, float* values, int frame);
  virtual void SetStatic(unsigned char on);
  virtual unsigned char GetStaticStatus();
  virtual void FillEndFrames(float* values);
  virtual void IterateInterpolate(float* values);
  virtual void BlendKey(int i);
  virtual void BlendKeyFrame(int frame);
  virtual void PrepareRetime();
  virtual void RetimeKeys(int srcStart, int srcEnd, int dstStart, int dstEnd);
  virtual void RetimeKeyValues(float* values, int srcStart, int srcEnd, int dstStart, int dstEnd);
  virtual bool IsLinearFrame(int frame);
  virtual bool IsSplineFrame(int frame);
  virtual bool IsTCBSplineFrame(int frame);
  virtual bool IsConstantFrame(int frame);
  virtual bool IsBrokenFrame(int frame);
  virtual int SetKeyFrame(int frame, float value, unsigned char* created);
  virtual bool IsFrameIncluded(float t);

  // ---- keys ----
  int GetNumbKeys() const { return static_cast<int>(keys.size()); }
  // The caller keeps i in range.
  DEInterpKey& GetKey(int i) { return keys[static_cast<size_t>(i)]; }
  void ClearKeys();
  void AddKeyRange(int from, int to);
  void DeleteKeyRange(int from, int to);
  void FindNextKey(int* bound);
  void FindPrevKey(int* bound);
  void ToggleBreakKeyFrame(int frame);
  void SetKeyCategory(int i, int category);
  void SetKeyCategoryByFrame(int frame, int category);
  int GetKeyCategory(int i);
  int GetKeyCategoryByFrame(int frame);
  bool SetKeyFullValue(int i, float v);
  bool SetKeyDeltaValue(int i, float v);
  void CopyKeyInfoFromFrame(int frame);
  void OffsetKeys(int from, int to, int delta, unsigned char keepSource);

  // ---- flags ----
  uint32_t GetInterpFlags() const { return interpFlags; }
  void SetInterpFlags(uint32_t f) { interpFlags = f; }
  bool IsLocked() const { return (interpFlags & kInterpLocked) != 0; }
  bool IsLayered() const { return (interpFlags & kInterpLayered) != 0; }
  int GetUseCount() const { return useCount; }

  // ---- evaluation ----
  float FrameValue(float t);
  float SplineValue(float t);
  float TCBSplineValue(float t);
  void SetUpSpline();
  void SetUpTCBSpline();
  void ClearBSplines();
  void ClearTCBSplines();
  // Evaluates from the keys' full values (or delta values with useDelta).
  float FrameLayerValue(float t, bool useDelta);
  void InterpolateFrame(float* values, int frame);
  // Both segment lists are rebuilt before their next use.
  void MarkSplinesDirty() { splinesDirty = tcbSplinesDirty = 1; }
  bool SplinesDirty() const { return splinesDirty != 0; }
  bool TCBSplinesDirty() const { return tcbSplinesDirty != 0; }
  int SplineCount() const;

  // ---- value cache ----
  void CacheAllValues();
  void ClearCachedValues();
  bool CacheValid() const { return cacheValid != 0; }

  // ---- undo copy ----
  const std::vector<DEInterpKey>& Keys() const { return keys; }
  const std::vector<DEInterpKey>& RememberedKeys() const { return undoKeys; }
  // Takes keys from an undo record: both kinds of spline segments are
  // rebuilt on the next evaluation (segments of the replaced keys would
  // show their shape) and no cached frame value survives.
  void SetKeysFromUndo(std::vector<DEInterpKey> k) {
    keys = std::move(k);
    MarkSplinesDirty();
    cacheValid = 0;
  }
  void RememberForUndo();
  void Undo(unsigned char swap);
  bool TempUndoSameAsMainData();

  // ---- copying ----
  void CopyTo(DEInterp* destination);
  void MergeInterpKeys(DEInterp* source);

  // While set, setting a channel value never creates layer curves or keys.
  static bool mDisAllowCreateLayerKeys;
  // Evaluation only considers keys inside [mInterpStartFrame, mInterpEndFrame].
  static bool mInterpLimitedRange;
  static int mInterpStartFrame;
  static int mInterpEndFrame;

 protected:
  // The default key: frame 0, spline, slack 1, value 0.
  static DEInterpKey DefaultKey();
  // Inserts k at index i; the spline lists are marked.
  void InsertKeyAt(int i, const DEInterpKey& k);
  void RemoveKeyAt(int i);
  // Index of the first key after i that ends a run of keys i.. of the kind
  // (spline, TCB, linear, constant); the last key when none does.
  int RunEnd(int i, uint32_t kind);
  // Frame count of the timeline, or the last key frame + 1 without one.
  int TimelineFrames();
  void BuildSplines(bool tcb);

  std::vector<DEInterpKey> keys;
  std::vector<DEInterpKey> undoKeys;
  bool hasUndoCopy;  // RememberForUndo ran with keys
  int useCount;
  uint32_t interpFlags;
  int frameCount;  // length of the per-frame value array
  BSpline* splines;
  BTCBSpline* tcbSplines;
  unsigned char splinesDirty;
  unsigned char tcbSplinesDirty;
  int cacheCount;
  float* cachedValues;
  unsigned char cacheValid;
};
