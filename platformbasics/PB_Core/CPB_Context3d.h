#pragma once

#include <cstdint>

#include "CPB_PixelBucket.h"
#include "CPB_Rect.h"

// Render hints understood by the software context.
enum : unsigned {
  // The integer option of the context (stored as given).
  kPB_RenderHintIntOption = 14,
  // Non-zero: picking records the x and y positions of what it hits.
  kPB_RenderHintPickXY = 16,
};

// The software 3D context. It is always usable; hardware contexts, which
// could fail to start, are not provided by this system.
//
// It draws into an attached pixel bucket (a copy of the bucket's description;
// the pixels stay the owner's) within a clip rectangle, using a depth buffer
// of its own. The context owns only that depth buffer, so it cannot be copied.
class CPB_Context3d {
 public:
  // No bucket attached, no depth buffer, empty clip rectangle.
  CPB_Context3d();
  virtual ~CPB_Context3d();

  CPB_Context3d(const CPB_Context3d&) = delete;
  CPB_Context3d& operator=(const CPB_Context3d&) = delete;

  virtual bool IsValid();

  // Hints the context does not know are ignored.
  virtual void SetRenderHint(unsigned hint, unsigned value);
  // Draws into `bucket` from now on: the clip rectangle becomes the whole
  // bucket and every scanner group is refreshed.
  virtual void AttachBucket(CPB_PixelBucket& bucket);
  // A 32-bit depth value per pixel of the attached bucket. A buffer of the
  // same size is kept as it is. False (and no buffer) when there is no valid
  // target or the memory cannot be had.
  virtual bool AllocInternalZBuffer();
  virtual void SetClipRect(CPB_Rect r);
  // Refreshes scanner group `which` (0 to 3) from the current target.
  virtual void UpdateScanners(unsigned which);

  CPB_PixelBucket mTarget;  // all zero until a bucket is attached
  CPB_Rect mClipRect;
  bool mPickRecordsXY;
  int32_t mIntOption;
  uint32_t* mZBuffer;  // block of PB_PtrAlloc, owned; null when none
  int32_t mZWidth;
  int32_t mZHeight;

  enum { kScannerGroups = 4 };

 private:
  void FreeZBuffer();
};
