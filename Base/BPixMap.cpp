/*
 * Keeps a pixel buffer and an optional 3D context in step, and publishes that context through
 * gSreeDContext while the map is being drawn into. IPixMap builds both parts and Release undoes
 * them, also from the destructor. BeginDrawing and ChangeSize share AttachContext, which ties the
 * context to the offscreen's current pixels.
 */
#include "BPixMap.h"

#include <new>

#include "CPB_Context3d.h"
#include "CPB_Offscreen.h"
#include "PB_Memory.h"

CPB_Context3d* gSreeDContext = nullptr;
int32_t gCustomRendered = 0;
unsigned char gDoingDepthRender = 0;

namespace {

const unsigned kPixelBits = 32;

}  // namespace

BPixMap::BPixMap()
    : mOffscreen(nullptr),
      mWidth(0),
      mHeight(0),
      m3DContext(nullptr),
      mReadingBucket(nullptr),
      mDrawingDepth(0),
      mHardware(false) {}

BPixMap::~BPixMap() { Release(); }

// Tolerates a map that holds nothing, and nulls each pointer, so IPixMap and the destructor can
// both call it at any time.
void BPixMap::Release() {
  if (mOffscreen) {
    // The object was built by placement new in a PB_PtrAlloc block, so the destructor is run by
    // hand and the block goes back through PB_PtrFree; delete would not match.
    mOffscreen->~CPB_Offscreen();
    PB_PtrFree(mOffscreen);
    mOffscreen = nullptr;
  }
  // Cleared before the reference is dropped, so the global cannot be left pointing at a context
  // this release destroys.
  if (m3DContext && gSreeDContext == m3DContext) gSreeDContext = nullptr;
  // The map holds one reference; others may keep the context alive.
  if (m3DContext) m3DContext->Release();
  m3DContext = nullptr;
  mReadingBucket = nullptr;
}

void BPixMap::IPixMap(short width, short height, bool, short depth) {
  // A second call would otherwise lose the first offscreen and context.
  Release();
  mDrawingDepth = 0;
  mHardware = false;
  mWidth = width;
  mHeight = height;
  // A map with a zero side gets no 3D context either, even when depth is -1.
  if (width == 0 || height == 0) return;

  void* block = PB_PtrAlloc(sizeof(CPB_Offscreen), 0);
  if (!block) return;
  mOffscreen = ::new (block) CPB_Offscreen(static_cast<unsigned>(width),
                                         static_cast<unsigned>(height), kPixelBits, 0, 0);
  if (depth == -1) {
    m3DContext = new CPB_Context3d;
    m3DContext->SetRenderHint(kPB_RenderHintPickXY, 1);
    m3DContext->SetRenderHint(kPB_RenderHintIntOption, 12);
  }
}

int BPixMap::ChangeSize(short width, short height) {
  // The new size is recorded even when -1 is returned.
  mWidth = width;
  mHeight = height;
  if (!mOffscreen) return -1;
  // The old pixels go first, so a failed Alloc does not bring them back.
  mOffscreen->Free();
  const bool ok = mOffscreen->Alloc(static_cast<unsigned>(width), static_cast<unsigned>(height),
                                    kPixelBits, 0, 0);
  // A context in use must not go on drawing into the pixels just freed.
  if (m3DContext && gSreeDContext == m3DContext) AttachContext();
  return ok ? 0 : -1;
}

bool BPixMap::Valid() const { return mOffscreen && mOffscreen->mValid && mOffscreen->mPixels; }

void BPixMap::GetBounds(CPB_Rect* r) const {
  if (!r || !mOffscreen) return;
  *r = mOffscreen->GetRect();
}

bool BPixMap::GetPixel(int x, int y, PB_Pixel32* p) const {
  if (!p || !Valid()) return false;
  // Valid coordinates run from 0 to size minus 1: in a 100 x 50 image, (99, 49) is read and (100,
  // 49) is refused.
  if (x < 0 || y < 0 || x >= mOffscreen->mWidth || y >= mOffscreen->mHeight) return false;
  mOffscreen->GetPixel(x, y, *p);
  return true;
}

unsigned char* BPixMap::Bits() const { return mOffscreen ? mOffscreen->mPixels : nullptr; }

int BPixMap::RowBytes() const { return mOffscreen ? mOffscreen->mRowBytes : 0; }

bool BPixMap::UseHardware() const { return mHardware && m3DContext; }

// Needs a non-null m3DContext, which both callers check first.
void BPixMap::AttachContext() {
  if (mOffscreen) {
    m3DContext->AttachBucket(mOffscreen->mBucket);
    m3DContext->AllocInternalZBuffer();
  }
  m3DContext->SetClipRect(CPB_Rect{0, 0, mWidth, mHeight});
  for (unsigned i = 0; i < CPB_Context3d::kScannerGroups; ++i) m3DContext->UpdateScanners(i);
  gSreeDContext = m3DContext;
}

void BPixMap::BeginDrawing() {
  if (m3DContext && gCustomRendered == 0 && gDoingDepthRender == 0) AttachContext();
  if (mOffscreen) mOffscreen->BeginPlatformDrawing();
  ++mDrawingDepth;
}

void BPixMap::EndDrawing() {
  // An unmatched call is ignored, so the depth never drops below zero.
  if (mDrawingDepth == 0) return;
  --mDrawingDepth;
  if (mOffscreen) mOffscreen->EndPlatformDrawing();
  if (m3DContext && gSreeDContext == m3DContext) gSreeDContext = nullptr;
}

void BPixMap::BeginReading() {
  // A repeated call keeps the bucket already borrowed, and a single EndReading drops it.
  if (!mReadingBucket) mReadingBucket = mOffscreen ? &mOffscreen->mBucket : nullptr;
}

void BPixMap::EndReading() { mReadingBucket = nullptr; }

void BPixMap::CopyTo(BPixMap* target, CPB_Rect* from, CPB_Rect* to, char) {
  if (!mOffscreen || !target) return;
  // Blit takes the destination rectangle before the source, the reverse of this method's own
  // order.
  mOffscreen->Blit(target->mOffscreen, to, from);
}

void BPixMap::BlitToDC(HostBitmapContext* context, CPB_Rect* from, CPB_Rect* to, char, char,
                       bool scaleForBacking) {
  if (!mOffscreen) return;
  mOffscreen->Blit(context, to, from, scaleForBacking);
}
