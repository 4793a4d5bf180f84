/*
 * Keeps the drawing target, clip rectangle, options and depth buffer of a software 3D context. A
 * bucket is attached first, which also resets the clip; AllocInternalZBuffer then takes its size
 * from that target. Attaching leaves an existing depth buffer as it is, so the allocation call has
 * to follow a change of bucket size.
 */
#include "CPB_Context3d.h"

#include <cstring>

#include "PB_Assert.h"
#include "PB_Memory.h"

CPB_Context3d::CPB_Context3d()
    : mClipRect{0, 0, 0, 0},
      mPickRecordsXY(false),
      mIntOption(0),
      mZBuffer(nullptr),
      mZWidth(0),
      mZHeight(0) {
  // mValid becomes 0 here too, so AllocInternalZBuffer refuses until a bucket is attached.
  std::memset(static_cast<void*>(&mTarget), 0, sizeof(mTarget));
}

CPB_Context3d::~CPB_Context3d() { FreeZBuffer(); }

bool CPB_Context3d::IsValid() { return true; }

void CPB_Context3d::SetRenderHint(unsigned hint, unsigned value) {
  switch (hint) {
    case kPB_RenderHintPickXY:
      mPickRecordsXY = value != 0;
      break;
    case kPB_RenderHintIntOption:
      mIntOption = static_cast<int32_t>(value);
      break;
    default:
      break;
  }
}

void CPB_Context3d::AttachBucket(CPB_PixelBucket& bucket) {
  mTarget = bucket;
  SetClipRect(CPB_Rect{0, 0, mTarget.mWidth, mTarget.mHeight});
  for (unsigned i = 0; i < kScannerGroups; ++i) UpdateScanners(i);
}

void CPB_Context3d::FreeZBuffer() {
  PB_PtrFree(mZBuffer);
  mZBuffer = nullptr;
  mZWidth = mZHeight = 0;
}

bool CPB_Context3d::AllocInternalZBuffer() {
  if (!mTarget.mValid || mTarget.mWidth < 1 || mTarget.mHeight < 1) {
    FreeZBuffer();
    return false;
  }
  if (mZBuffer && mZWidth == mTarget.mWidth && mZHeight == mTarget.mHeight) return true;
  FreeZBuffer();
  // Both sides are below 2^31, so the byte count fits in 64 bits.
  const unsigned long bytes = static_cast<unsigned long>(mTarget.mWidth) *
                              static_cast<unsigned long>(mTarget.mHeight) * sizeof(uint32_t);
  // A 640 by 480 target asks for 640 * 480 * 4 = 1228800 bytes.
  mZBuffer = static_cast<uint32_t*>(PB_PtrAlloc(bytes, 1));
  // FreeZBuffer has already set both sizes to 0, so a failure leaves no size without a buffer.
  if (!mZBuffer) return false;
  mZWidth = mTarget.mWidth;
  mZHeight = mTarget.mHeight;
  return true;
}

void CPB_Context3d::SetClipRect(CPB_Rect r) { mClipRect = r; }

void CPB_Context3d::UpdateScanners(unsigned which) {
  if (which >= kScannerGroups) PB_CallAssert_(__FILE__, __LINE__);
  // The scanners read everything from mTarget when they run; there is no
  // cached state to refresh yet.
}
