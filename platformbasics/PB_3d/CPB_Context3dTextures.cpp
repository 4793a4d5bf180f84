// Texture state of the software context: the shared texture table, the
// colour, bump and environment channels, the texture-coordinate transform and
// the emboss filter that turns height images into bump texels.

#include <cstring>

#include "CPB_Context3d.h"
#include "CPB_MipMap.h"
#include "CPB_Offscreen.h"
#include "CPB_PixelFX.h"

namespace {

bool SizeAllowed(const CPB_PixelBucket* b, int limit) {
  return b->mWidth > 0 && b->mHeight > 0 && b->mWidth <= limit && b->mHeight <= limit;
}

bool SameShape(const CPB_PixelBucket& a, const CPB_PixelBucket& b) {
  return a.mWidth == b.mWidth && a.mHeight == b.mHeight && a.mPixelBits == b.mPixelBits;
}

// The same pixels described the same way: a record of the same address but
// of another size or row layout (a caller's smaller image in reused memory)
// must be bound anew, or the spans go on reading by the old size.
bool SameRecord(const CPB_PixelBucket& a, const CPB_PixelBucket& b) {
  return a.mBaseAddr == b.mBaseAddr && SameShape(a, b) && a.mRow0 == b.mRow0 && a.mRowStep == b.mRowStep &&
         a.mFormat == b.mFormat;
}

}  // namespace

// Height image (8 bits) to bump texels: high nibble the vertical, low nibble
// the horizontal slope code, 7 flat. The result is mirrored top to bottom
// against the heights, as the bump spans expect.
void BumpEmboss(CPB_PixelBucket* bucket, int strength) {
  if (!bucket || !bucket->mValid || !bucket->mRow0 || bucket->mPixelBits != 8) return;
  const int w = bucket->mWidth, h = bucket->mHeight;
  if (w <= 0 || h <= 0) return;
  CPB_Offscreen temp(static_cast<unsigned>(w), static_cast<unsigned>(h), 8, 0, 0);
  const CPB_PixelBucket& t = temp.mBucket;
  if (!t.mValid || t.mPixelBits != 8) return;
  for (int r = 0; r < h; ++r)
    std::memcpy(t.mRow0 + static_cast<intptr_t>(r) * t.mRowStep,
                bucket->mRow0 + static_cast<intptr_t>(h - 1 - r) * bucket->mRowStep, static_cast<size_t>(w));
  auto code = [strength](int diff) {
    const int c = (((diff >> 2) * strength) >> 8) + 7;
    return c < 0 ? 0 : (c > 15 ? 15 : c);
  };
  for (int r = 0; r < h; ++r) {
    uint8_t* out = bucket->mRow0 + static_cast<intptr_t>(r) * bucket->mRowStep;
    out[0] = 0x77;
    if (r == 0) {
      std::memset(out, 0x77, static_cast<size_t>(w));
      continue;
    }
    const uint8_t* row = t.mRow0 + static_cast<intptr_t>(r) * t.mRowStep;
    const uint8_t* up = row - t.mRowStep;
    for (int c = 1; c < w; ++c) {
      const int centre = row[c];
      out[c] = static_cast<uint8_t>(code(up[c] - centre) * 16 + code(row[c - 1] - centre));
    }
  }
}

// ---- the shared texture table ----

CPB_TextureManager* CPB_Context3d::GetTextureManager() { return mTextureManager; }

unsigned char CPB_Context3d::AttachTextureManager(CPB_TextureManager* manager) {
  if (manager == mTextureManager) return 1;
  // The new reference is taken first, so a manager reached through the old
  // one cannot be destroyed in between.
  if (manager) ++manager->mRefCount;
  DetachTextureManager();
  mTextureManager = manager;
  if (manager) mFreedMapsSeen = manager->mFreedMaps;
  return 1;
}

void CPB_Context3d::DetachTextureManager() {
  CPB_TextureManager* m = mTextureManager;
  mTextureManager = nullptr;
  if (!m) return;
  if (--m->mRefCount > 0) {
    // Textures of the manager stay with its other holders; this context no
    // longer draws with them.
    for (int i = 0; i < m->Count(); ++i) {
      CPB_MipMap* map = m->Handle(i).mMipMap;
      if (map && map == mTextureMipMap) UnbindColorTexture();
      if (map && map == mBumpMipMap) ClearBump();
    }
    return;
  }
  FreeManagerTextures(m);
  delete m;
}

void CPB_Context3d::FreeManagerTextures(CPB_TextureManager* m) {
  for (int i = 0; i < m->Count(); ++i) {
    CPB_TextureHandle& h = m->Handle(i);
    if (!h.mMipMap) continue;
    if (h.mMipMap == mTextureMipMap) UnbindColorTexture();
    if (h.mMipMap == mBumpMipMap) ClearBump();
    delete h.mMipMap;
    h.mMipMap = nullptr;
    mFreedMapsSeen = ++m->mFreedMaps;
  }
  m->DeleteAll();
}

void CPB_Context3d::DropTexturesFreedElsewhere() {
  CPB_TextureManager* m = mTextureManager;
  if (!m || m->mFreedMaps == mFreedMapsSeen) return;
  mFreedMapsSeen = m->mFreedMaps;
  // Another holder has destroyed maps of the table. A map made in place of
  // a destroyed one may sit at the same address, so an address still found
  // in the table proves nothing: the maps of the table are unbound and the
  // caller binds again. Maps the context made itself are not in the table.
  const bool colour = mTextureMipMap && mTextureMipMap != mOwnedTextureMipMap;
  const bool bump = mBumpMipMap && mBumpMipMap != mOwnedBumpMipMap;
  // The scanners forget the freed levels before they are refreshed, as the
  // refresh reads whatever texture they still hold.
  if (bump) mBumpMipMap = mScannerEnv.mBumpMipMap = nullptr, mScannerEnv.mBumpTexture = nullptr;
  if (colour)
    mTextureMipMap = mScannerTexture.mTextureMipMap = mScannerEnv.mTextureMipMap =
        mScannerTextureRGB.mTextureMipMap = nullptr;
  if (bump) ClearBump();
  if (colour) UnbindColorTexture();
}

void CPB_Context3d::Touch(uint64_t id) {
  if (!mTextureManager) return;
  if (CPB_TextureHandle* h = mTextureManager->Get(id)) h->mStamp = static_cast<int32_t>(mClearCount);
}

unsigned char CPB_Context3d::IsTextureResident(unsigned long id) {
  return mTextureManager && mTextureManager->Exists(id) ? 1 : 0;
}

unsigned char CPB_Context3d::DeleteTexture(unsigned long id) {
  if (!mTextureManager) return 0;
  // What other holders freed is dealt with first; what this context frees
  // below it unbinds itself.
  DropTexturesFreedElsewhere();
  if (CPB_TextureHandle* h = mTextureManager->Get(id)) {
    if (CPB_MipMap* map = h->mMipMap) {
      // A deleted texture is never drawn again: it leaves the scanners.
      if (map == mTextureMipMap) UnbindColorTexture();
      if (map == mBumpMipMap) ClearBump();
      h = mTextureManager->Get(id);
      delete map;
      h->mMipMap = nullptr;
      mFreedMapsSeen = ++mTextureManager->mFreedMaps;
    }
  }
  mTextureManager->Delete(id);
  return 1;
}

unsigned char CPB_Context3d::DeleteAllTextures() {
  PurgeTextures(0);
  return 1;
}

int CPB_Context3d::PurgeTextures(unsigned int maxAge) {
  if (!mTextureManager || mTextureManager->Count() == 0) return 0;
  int purged = 0;
  for (int i = 0; i < mTextureManager->Count();) {
    const CPB_TextureHandle& h = mTextureManager->Handle(i);
    const uint32_t age = mClearCount - static_cast<uint32_t>(h.mStamp);
    if (age <= maxAge) {
      ++i;
      continue;
    }
    const int before = mTextureManager->Count();
    DeleteTexture(h.mID);
    ++purged;
    // A handle that is only released, not removed, is passed over.
    if (mTextureManager->Count() == before) ++i;
  }
  return purged;
}

// ---- binding ----

CPB_PixelBucket* CPB_Context3d::GetTexture() { return mTexture; }
unsigned long CPB_Context3d::GetTextureID() { return mTextureID; }

unsigned char CPB_Context3d::SetTexture(unsigned long, ETextureFlag, EChannel) { return 0; }

void CPB_Context3d::BindColorTexture(CPB_PixelBucket* bucket, CPB_MipMap* map) {
  if (bucket) {
    mTextureBucket = *bucket;
    mTexture = &mTextureBucket;
  } else {
    EmptyBucket(mTextureBucket);
    mTexture = nullptr;
  }
  if (mOwnedTextureMipMap && mOwnedTextureMipMap != map) {
    delete mOwnedTextureMipMap;
    mOwnedTextureMipMap = nullptr;
  }
  mTextureMipMap = map;
  mScannerTexture.mTextureMipMap = mScannerEnv.mTextureMipMap = mScannerTextureRGB.mTextureMipMap = map;
  mScannerTexture.SetTexture(mTexture, 0);
  mScannerEnv.SetTexture(mTexture, 0);
  mLineScannerEnv.SetTexture(mTexture, 0);
  mScannerTextureRGB.SetTexture(mTexture, 0);
  SetTextureMode();
}

void CPB_Context3d::UnbindColorTexture() {
  BindColorTexture(nullptr, nullptr);
  // Settings changed from now on choose procedures without a texture; the
  // next binding of any depth chooses again.
  if (mTextureDepth != -1) {
    mTextureDepth = -1;
    UpdateScanners(3);
  }
}

void CPB_Context3d::ClearBump() {
  EmptyBucket(mBumpBucket);
  mBumpMipMap = nullptr;
  mScannerEnv.mBumpMipMap = nullptr;
  mScannerEnv.mBumpTexture = nullptr;
  if (mOwnedBumpMipMap) {
    delete mOwnedBumpMipMap;
    mOwnedBumpMipMap = nullptr;
  }
  mScannerEnv.UpdateScanner();
}

void CPB_Context3d::UseBump(CPB_MipMap* map) {
  if (mOwnedBumpMipMap && mOwnedBumpMipMap != map) {
    delete mOwnedBumpMipMap;
    mOwnedBumpMipMap = nullptr;
  }
  map->PickMip(0);
  mBumpMipMap = map;
  mScannerEnv.mBumpMipMap = map;
  mBumpBucket = map->mBase;
  mScannerEnv.mBumpTexture = &map->mBase;
  mScannerEnv.UpdateScanner();
}

unsigned char CPB_Context3d::SetTexture(CPB_PixelBucket* bucket, unsigned long id, ETextureFlag flags,
                                        EChannel channel) {
  if (channel > eChannelEnvironment) return 0;
  // A map destroyed through another holder of the manager is not bound any
  // more: binding the same pixels again then makes new levels.
  DropTexturesFreedElsewhere();
  if (bucket && id == 0) id = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(bucket->mBaseAddr));

  if (channel == eChannelEnvironment) {
    if (bucket && mEnvTexture && SameRecord(mScannerEnv.mEnvBucket, *bucket)) return 1;
    if (bucket && (!bucket->mValid || !SizeAllowed(bucket, 8192))) bucket = nullptr;
    mEnvTexture = bucket;
    mLineScannerEnv.SetTexture(bucket, 2);
    if (bucket) {
      mScannerEnv.mEnvBucket = *bucket;
      mScannerEnv.mEnvSizeBits = PB_EnvMapBits(bucket->mWidth);
    } else {
      EmptyBucket(mScannerEnv.mEnvBucket);
      mScannerEnv.mEnvSizeBits = 0;
    }
    UpdateScanners(3);
    return 1;
  }

  if (channel == eChannelBump) {
    if (!bucket || !bucket->mValid || !bucket->mRow0 || !SizeAllowed(bucket, 32768)) {
      ClearBump();
      return 1;
    }
    CPB_MipMap* map = nullptr;
    CPB_TextureHandle* h = mTextureManager ? mTextureManager->Get(id) : nullptr;
    if (h && h->mMipMap) {
      map = h->mMipMap;
      if (flags & eTextureRefresh) {
        map->PickMip(0);
        if (!SameShape(map->mBase, *bucket)) {
          DeleteTexture(id);
          map = nullptr;
        } else {
          CPB_PixelFX fx;
          fx.BucketBlit(&map->mBase, nullptr, bucket, nullptr, 0, 0);
          map->ComputeMips(nullptr);
          for (int n = 0; n <= map->Levels(); ++n) {
            map->PickMip(n);
            BumpEmboss(map->mCurrent, 256 >> n);
          }
        }
      }
    }
    if (!map) {
      CPB_Offscreen* copy =
          new CPB_Offscreen(static_cast<unsigned>(bucket->mWidth), static_cast<unsigned>(bucket->mHeight), 8, 0, 0);
      if (!copy) {
        ClearBump();
        return 1;
      }
      if (!copy->mBucket.mValid) {
        delete copy;
        ClearBump();
        return 1;
      }
      CPB_PixelFX fx;
      fx.BucketBlit(&copy->mBucket, nullptr, bucket, nullptr, 0, 0);
      map = new CPB_MipMap(copy);
      if (!map) {
        delete copy;
        ClearBump();
        return 1;
      }
      for (int n = 0; n <= map->Levels(); ++n) {
        map->PickMip(n);
        BumpEmboss(map->mCurrent, n < 31 ? 256 >> n : 0);
      }
      if (!mTextureManager || mTextureManager->Add(id, 0, map) != 0) {
        if (mOwnedBumpMipMap) ClearBump();
        mOwnedBumpMipMap = map;
      }
    }
    Touch(id);
    UseBump(map);
    return 1;
  }

  // Colour channel.
  if (!bucket && !mTexture) return 1;
  if (bucket && (!bucket->mValid || !SizeAllowed(bucket, 32768))) bucket = nullptr;
  CPB_MipMap* map = nullptr;
  bool owned = false;
  if ((flags & eTextureMipMap) && bucket) {
    CPB_TextureHandle* h = mTextureManager ? mTextureManager->Get(id) : nullptr;
    if (h && h->mMipMap) {
      map = h->mMipMap;
      map->PickMip(0);
      if (!SameShape(map->mBase, *bucket)) {
        DeleteTexture(id);
        map = nullptr;
      } else if (flags & eTextureRefresh) {
        map->ComputeMips(nullptr);
      }
    }
    if (!map) {
      map = new CPB_MipMap(bucket);
      if (map && (!mTextureManager || mTextureManager->Add(id, 0, map) != 0)) owned = true;
    }
    Touch(id);
  }
  // The pixels already bound with the same levels: nothing to do.
  if (bucket && mTexture && SameRecord(mTextureBucket, *bucket) && map == mTextureMipMap) return 1;
  BindColorTexture(bucket, map);
  if (owned) mOwnedTextureMipMap = map;
  mTextureID = id;
  const int32_t depth = bucket ? bucket->mPixelBits : -1;
  if (depth != mTextureDepth) {
    mTextureDepth = depth;
    UpdateScanners(3);
  }
  return 1;
}

// ---- texture-coordinate transform ----

void CPB_Context3d::SetTextureTranslate(CPB_Point2d t) {
  if (t.x == mTextureTranslate.x && t.y == mTextureTranslate.y) return;
  mTextureTranslate = t;
  const float ou = t.x / mTextureScale.x, ov = t.y / mTextureScale.y;
  for (CPB_ScannerGouraud* s : {static_cast<CPB_ScannerGouraud*>(&mScannerTexture),
                                static_cast<CPB_ScannerGouraud*>(&mScannerTextureRGB),
                                static_cast<CPB_ScannerGouraud*>(&mScannerEnv)}) {
    s->mTextureOffset[0] = ou;
    s->mTextureOffset[1] = ov;
  }
  for (CPB_LineScanner* l : {static_cast<CPB_LineScanner*>(&mLineScannerEnv), &mLineScanner}) {
    l->texOffset[0] = ou;
    l->texOffset[1] = ov;
  }
}

void CPB_Context3d::SetTextureScale(CPB_Point2d s) {
  if (s.x == mTextureScale.x && s.y == mTextureScale.y) return;
  mTextureScale = s;
  for (CPB_ScannerGouraud* g : {static_cast<CPB_ScannerGouraud*>(&mScannerTexture),
                                static_cast<CPB_ScannerGouraud*>(&mScannerTextureRGB),
                                static_cast<CPB_ScannerGouraud*>(&mScannerEnv)}) {
    g->mTextureScale[0] = s.x;
    g->mTextureScale[1] = s.y;
    // A mip-mapped polygon leaves its level in the scanner; the scale and
    // masks are those of the bound texture, so it goes back first.
    g->SetTexture(mTexture, 0);
  }
  for (CPB_LineScanner* l : {static_cast<CPB_LineScanner*>(&mLineScannerEnv), &mLineScanner}) {
    l->texScale[0] = s.x;
    l->texScale[1] = s.y;
    l->UpdateTextureScale();
  }
  // The offsets follow the new scale.
  const CPB_Point2d t = mTextureTranslate;
  mTextureTranslate = CPB_Point2d{t.x + 1.0f, t.y};
  SetTextureTranslate(t);
}

// The caller's texture coordinates (stride in floats) copied into the
// packed working array the decoders read; scale and offset are applied by
// the scanners.
unsigned char CPB_Context3d::TransformUV() {
  if (!SetArraySpace(mVertexCount, mNormalCount, mColorCount, mTexCoordCount)) return 0;
  if (mInputTexCoords && mTextureUV) {
    const float* src = reinterpret_cast<const float*>(mInputTexCoords);
    const size_t stride = mTexCoordStride;
    for (uint32_t i = 0; i < mTexCoordCount; ++i) mTextureUV[i] = CPB_Point2d{src[i * stride], src[i * stride + 1]};
  }
  UpdateDecoders(mDecoderOffset, 2);
  return 1;
}
