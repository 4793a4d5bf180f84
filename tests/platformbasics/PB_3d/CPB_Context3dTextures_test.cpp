#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CPB_Context3d.h"
#include "CPB_MipMap.h"
#include "CPB_Offscreen.h"

namespace {

std::unique_ptr<CPB_Offscreen> Image(int w, int h, int bits, uint8_t fill = 0x80) {
  auto o = std::make_unique<CPB_Offscreen>(static_cast<unsigned>(w), static_cast<unsigned>(h),
                                           static_cast<unsigned>(bits), 0, 0);
  for (int y = 0; y < h; ++y) std::memset(o->mBucket.RowPtr(y), fill, static_cast<size_t>(w * bits / 8));
  return o;
}

using Flag = IPB_Context3d::ETextureFlag;
using Channel = IPB_Context3d::EChannel;
const Flag kNone = static_cast<Flag>(0);

// Draws the square from (lo, lo) to (hi, hi) at depth 0.5, textured once
// over, in render mode 4; false when its corners cannot be transformed.
bool DrawTexturedSquare(CPB_Context3d& c, float lo, float hi) {
  std::vector<CPB_Point3d> v = {{lo, lo, 0.5f}, {hi, lo, 0.5f}, {hi, hi, 0.5f}, {lo, hi, 0.5f}};
  std::vector<CPB_Point2d> uv = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  c.SetTextureCoordsArray(uv.data(), 2, 4);
  c.SetRenderMode(4);
  c.SetVerticesArray(v.data(), 3, 4);
  float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (!c.TransformVertices(f, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0) || !c.TransformUV()) return false;
  const unsigned quad[4] = {0, 1, 2, 3};
  c.RenderPolygon(quad, 4, nullptr);
  return true;
}
const Flag kMip = IPB_Context3d::eTextureMipMap;
const Channel kColor = IPB_Context3d::eChannelColor;
const Channel kBump = IPB_Context3d::eChannelBump;
const Channel kEnv = IPB_Context3d::eChannelEnvironment;

TEST(CPB_Context3dTextures, BumpEmbossCodes) {
  // 3 x 2 heights around 100: the output's second row compares source row 1
  // (above, after the flip) and the left neighbour in source row 0.
  const struct {
    int dv, dh, strength;
    uint8_t want;
  } cases[] = {{0, 0, 256, 0x77},   {4, 0, 256, 0x87},   {-4, 0, 256, 0x67},  {0, 4, 256, 0x78},
               {0, -4, 256, 0x76},  {36, 0, 256, 0xF7},  {100, 0, 256, 0xF7}, {-29, 0, 256, 0x07},
               {-28, 0, 256, 0x07}, {-24, 0, 256, 0x17}, {8, 8, 128, 0x88},   {4, 0, 128, 0x77},
               {4, -8, 0, 0x77}};
  for (const auto& c : cases) {
    auto img = Image(3, 2, 8, 100);
    CPB_PixelBucket& b = img->mBucket;
    *b.PixelPtr(0, 0) = static_cast<uint8_t>(100 + c.dh);
    *b.PixelPtr(1, 1) = static_cast<uint8_t>(100 + c.dv);
    BumpEmboss(&b, c.strength);
    EXPECT_EQ(c.want, *b.PixelPtr(1, 1)) << c.dv << " " << c.dh << " " << c.strength;
    EXPECT_EQ(0x77, *b.PixelPtr(0, 1));
    for (int x = 0; x < 3; ++x) EXPECT_EQ(0x77, *b.PixelPtr(x, 0));
  }
  auto narrow = Image(1, 5, 8, 0);
  for (int y = 0; y < 5; ++y) *narrow->mBucket.PixelPtr(0, y) = static_cast<uint8_t>(y * 50);
  BumpEmboss(&narrow->mBucket, 256);
  for (int y = 0; y < 5; ++y) EXPECT_EQ(0x77, *narrow->mBucket.PixelPtr(0, y));
}

TEST(CPB_Context3dTextures, ColourBindingByPixelAddress) {
  CPB_Context3d c;
  auto tex = Image(64, 64, 32);
  EXPECT_EQ(-2, c.mTextureDepth);
  EXPECT_TRUE(c.SetTexture(nullptr, 7, kNone, kColor));  // nothing bound: no change
  EXPECT_EQ(-2, c.mTextureDepth);
  EXPECT_FALSE(c.SetTexture(7, kNone, kColor));
  EXPECT_FALSE(c.SetTexture(&tex->mBucket, 7, kNone, static_cast<Channel>(3)));

  EXPECT_TRUE(c.SetTexture(&tex->mBucket, 0, kNone, kColor));
  const unsigned long address = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(tex->mBucket.mBaseAddr));
  EXPECT_EQ(address, c.GetTextureID());
  EXPECT_EQ(32, c.mTextureDepth);
  ASSERT_EQ(&c.mTextureBucket, c.GetTexture());
  EXPECT_EQ(c.GetTexture(), c.mScannerTexture.mTexture);
  EXPECT_EQ(c.GetTexture(), c.mScannerEnv.mTexture);
  EXPECT_EQ(c.GetTexture(), c.mScannerTextureRGB.mTexture);
  EXPECT_EQ(63, c.mScannerTexture.mUMask0);
  EXPECT_EQ(nullptr, c.mTextureMipMap);
  EXPECT_EQ(0, c.GetTextureManager()->Count()) << "without mip levels nothing is stored";

  // The same pixels again: nothing changes, not even the id.
  EXPECT_TRUE(c.SetTexture(&tex->mBucket, 1234, kNone, kColor));
  EXPECT_EQ(address, c.GetTextureID());

  EXPECT_TRUE(c.SetTexture(nullptr, 0, kNone, kColor));
  EXPECT_EQ(nullptr, c.GetTexture());
  EXPECT_EQ(nullptr, c.mScannerTexture.mTexture);
  EXPECT_EQ(-1, c.mTextureDepth);
}

TEST(CPB_Context3dTextures, SamePixelsWithASmallerRecordAreBoundAnew) {
  // The caller's 16 x 16 image is bound and drawn; then the same memory
  // holds a packed 4 x 4 image, bound through a record of the same address.
  // The spans must read it by its own rows and size, not by the old ones.
  const uint32_t green = 0xff00ff00u, red = 0xffff0000u;
  CPB_Offscreen tex(16, 16, 32, 0, 0), img(16, 16, 32, 0, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) std::memcpy(tex.mBucket.PixelPtr(x, y), &green, 4);
  CPB_PixelBucket small = tex.mBucket;
  small.mWidth = small.mHeight = 4;
  small.mRowBytes = 16;
  small.UpdateDerived();

  const struct {
    const char* what;
    Channel channel;
  } channels[] = {{"colour", kColor}, {"environment", kEnv}};
  for (const auto& k : channels) {
    SCOPED_TRACE(k.what);
    CPB_Context3d c;
    ASSERT_TRUE(c.SetTexture(&tex.mBucket, 0, kNone, k.channel));
    CPB_PixelBucket reused = small;
    ASSERT_TRUE(c.SetTexture(&reused, 0, kNone, k.channel));
    if (k.channel == kEnv) {
      EXPECT_EQ(4, c.mScannerEnv.mEnvBucket.mWidth);
      EXPECT_EQ(16, c.mScannerEnv.mEnvBucket.mRowBytes);
      EXPECT_EQ(2, c.mScannerEnv.mEnvSizeBits);
    } else {
      ASSERT_NE(nullptr, c.GetTexture());
      EXPECT_EQ(4, c.GetTexture()->mWidth);
      EXPECT_EQ(3, c.mScannerTexture.mUMask0);
      EXPECT_EQ(3, c.mScannerTexture.mVMask0);
    }
    // The very same record again keeps the binding as it is.
    const unsigned long id = c.GetTextureID();
    EXPECT_TRUE(c.SetTexture(&reused, id + 1, kNone, k.channel));
    EXPECT_EQ(id, c.GetTextureID());
  }

  // Drawn: with the old 64-byte rows and 16-texel masks the quad shows the
  // green texels around the packed image.
  CPB_Context3d c;
  c.AttachBucket(img.mBucket);
  c.AllocInternalZBuffer();
  c.SetClearColor(CPB_Point3d{0, 0, 0});
  c.SetBackFaceCulling(0);
  ASSERT_TRUE(c.SetTexture(&tex.mBucket, 0, kNone, kColor));
  c.ClearColorAndZ(nullptr);
  ASSERT_TRUE(DrawTexturedSquare(c, 0, 8));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) std::memcpy(small.PixelPtr(x, y), &red, 4);
  ASSERT_TRUE(c.SetTexture(&small, 0, kNone, kColor));
  c.ClearColorAndZ(nullptr);
  ASSERT_TRUE(DrawTexturedSquare(c, 0, 8));
  int drawn = 0, stale = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      uint32_t p;
      std::memcpy(&p, img.mBucket.PixelPtr(x, y), 4);
      drawn += (p & 0xffffffu) != 0;
      stale += (p & 0x00ff00u) != 0;
    }
  EXPECT_EQ(64, drawn) << "the quad covers 8 x 8 pixels";
  EXPECT_EQ(0, stale) << "pixels drawn from texels outside the 4 x 4 image";
}

TEST(CPB_Context3dTextures, RefusedSizesLeaveTheChannelEmpty) {
  const struct {
    int w, h;
    Channel channel;
    bool bound;
  } cases[] = {{0, 16, kColor, false},      {40000, 2, kColor, false}, {32768, 1, kColor, true},
               {8192, 1, kEnv, true},       {8193, 1, kEnv, false},    {16, 0, kBump, false},
               {32769, 1, kBump, false}};
  for (const auto& k : cases) {
    CPB_Context3d c;
    static uint32_t pixels[4];
    CPB_PixelBucket b{};
    b.mBaseAddr = b.mRow0 = reinterpret_cast<unsigned char*>(pixels);
    b.mWidth = k.w;
    b.mHeight = k.h;
    b.mPixelBits = 32;
    b.mValid = 1;
    EXPECT_TRUE(c.SetTexture(&b, 5, kNone, k.channel));
    const bool bound = k.channel == kColor  ? c.GetTexture() != nullptr
                       : k.channel == kEnv  ? c.mScannerEnv.mEnvBucket.mValid != 0
                                            : c.mScannerEnv.mBumpMipMap != nullptr;
    EXPECT_EQ(k.bound, bound) << k.w << "x" << k.h << " channel " << k.channel;
  }
}

TEST(CPB_Context3dTextures, MipMappedTexturesLiveInTheManager) {
  CPB_Context3d c;
  auto a = Image(256, 256, 32), b = Image(64, 64, 32);
  EXPECT_TRUE(c.SetTexture(&a->mBucket, 5, kMip, kColor));
  EXPECT_TRUE(c.IsTextureResident(5));
  CPB_MipMap* m = c.mTextureMipMap;
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(7, m->Levels());
  EXPECT_EQ(m, c.GetTextureManager()->Get(5)->mMipMap);
  EXPECT_EQ(m, c.mScannerTexture.mTextureMipMap);
  EXPECT_EQ(m, c.mScannerEnv.mTextureMipMap);
  EXPECT_EQ(m, c.mScannerTextureRGB.mTextureMipMap);
  // Binding the id again finds the same levels.
  c.SetTexture(&b->mBucket, 9, kMip, kColor);
  c.SetTexture(&a->mBucket, 5, kMip, kColor);
  EXPECT_EQ(m, c.mTextureMipMap);
  // Other pixels of another size under the same id replace the levels.
  c.SetTexture(&b->mBucket, 5, kMip, kColor);
  ASSERT_NE(nullptr, c.mTextureMipMap);
  EXPECT_EQ(64, c.mTextureMipMap->mBase.mWidth);
  EXPECT_EQ(2, c.GetTextureManager()->Count());

  // Deleting the bound texture unbinds it from every scanner.
  EXPECT_TRUE(c.DeleteTexture(5));
  EXPECT_FALSE(c.IsTextureResident(5));
  EXPECT_EQ(nullptr, c.GetTexture());
  EXPECT_EQ(nullptr, c.mTextureMipMap);
  EXPECT_EQ(nullptr, c.mScannerTexture.mTextureMipMap);
  EXPECT_EQ(nullptr, c.mScannerEnv.mTexture);
  EXPECT_TRUE(c.DeleteTexture(5)) << "an absent id is no failure";

  // Without a manager the levels are made, bound and freed by the context.
  c.DetachTextureManager();
  EXPECT_FALSE(c.DeleteTexture(9));
  EXPECT_FALSE(c.IsTextureResident(9));
  EXPECT_EQ(0, c.PurgeTextures(0));
  EXPECT_TRUE(c.SetTexture(&a->mBucket, 5, kMip, kColor));
  EXPECT_NE(nullptr, c.mTextureMipMap);
  EXPECT_TRUE(c.SetTexture(&b->mBucket, 6, kMip, kColor));
  EXPECT_EQ(64, c.mTextureMipMap->mBase.mWidth);
}

TEST(CPB_Context3dTextures, PurgeRemovesTexturesNotBoundLately) {
  CPB_Context3d c;
  auto a = Image(16, 16, 32), b = Image(16, 16, 32), d = Image(16, 16, 32);
  c.SetTexture(&a->mBucket, 1, kMip, kColor);
  c.SetTexture(&b->mBucket, 2, kMip, kColor);
  EXPECT_EQ(0, c.DeleteAllTextures() ? c.PurgeTextures(0) : -1) << "nothing aged before the first clear";
  EXPECT_EQ(2, c.GetTextureManager()->Count());
  c.mClearCount = 5;
  c.SetTexture(&d->mBucket, 3, kMip, kColor);  // stamped 5
  c.SetTexture(&b->mBucket, 2, kMip, kColor);  // bound again: stamped 5
  EXPECT_EQ(0, c.PurgeTextures(5));
  EXPECT_EQ(1, c.PurgeTextures(4));
  EXPECT_FALSE(c.IsTextureResident(1));
  EXPECT_TRUE(c.IsTextureResident(2));
  EXPECT_TRUE(c.IsTextureResident(3));
  EXPECT_EQ(&c.mTextureBucket, c.GetTexture()) << "the texture in use stays";
  c.mClearCount = 6;
  EXPECT_EQ(2, c.PurgeTextures(0));
  EXPECT_EQ(nullptr, c.GetTexture());
}

TEST(CPB_Context3dTextures, BumpMapsAreEmbossedLevels) {
  CPB_Context3d c;
  auto heights = Image(16, 16, 8, 100);
  for (int y = 0; y < 16; ++y) *heights->mBucket.PixelPtr(4, y) = 104;  // a ridge
  EXPECT_TRUE(c.SetTexture(&heights->mBucket, 77, kNone, kBump));
  CPB_MipMap* m = c.mScannerEnv.mBumpMipMap;
  ASSERT_NE(nullptr, m);
  EXPECT_TRUE(c.IsTextureResident(77));
  EXPECT_EQ(&m->mBase, c.mScannerEnv.mBumpTexture);
  EXPECT_EQ(8, c.mBumpBucket.mPixelBits);
  EXPECT_EQ(3, m->Levels());
  // Left of the ridge's right side: the left neighbour is 4 higher.
  EXPECT_EQ(0x78, *m->mBase.PixelPtr(5, 3));
  EXPECT_EQ(0x76, *m->mBase.PixelPtr(4, 3));
  EXPECT_EQ(0x77, *m->mBase.PixelPtr(9, 3));
  // A 32-bit source is made grey first; the levels are embossed too.
  auto flat = Image(8, 8, 32, 0x40);
  EXPECT_TRUE(c.SetTexture(&flat->mBucket, 78, kNone, kBump));
  CPB_MipMap* f = c.mScannerEnv.mBumpMipMap;
  ASSERT_NE(nullptr, f);
  for (int k = 0; k <= f->Levels(); ++k) {
    f->PickMip(k);
    EXPECT_EQ(0x77, *f->mCurrent->PixelPtr(1, 1)) << k;
  }
  f->PickMip(0);
  // Deleting the bound bump map clears the bump channel.
  EXPECT_TRUE(c.DeleteTexture(78));
  EXPECT_EQ(nullptr, c.mScannerEnv.mBumpMipMap);
  EXPECT_EQ(nullptr, c.mScannerEnv.mBumpTexture);
  EXPECT_TRUE(c.SetTexture(nullptr, 0, kNone, kBump));
  EXPECT_EQ(0, c.mBumpBucket.mWidth);
}

TEST(CPB_Context3dTextures, EnvironmentMap) {
  const struct {
    int w, shift;
  } cases[] = {{256, 8}, {1, 0}, {2, 1}, {300, 8}};
  for (const auto& k : cases) {
    CPB_Context3d c;
    auto env = Image(k.w, k.w, 32);
    EXPECT_TRUE(c.SetTexture(&env->mBucket, 0, kNone, kEnv));
    EXPECT_EQ(&env->mBucket, c.mEnvTexture);
    EXPECT_EQ(k.w, c.mScannerEnv.mEnvBucket.mWidth);
    EXPECT_EQ(k.shift, c.mScannerEnv.mEnvSizeBits) << k.w;
    EXPECT_TRUE(c.SetTexture(nullptr, 0, kNone, kEnv));
    EXPECT_EQ(0, c.mScannerEnv.mEnvBucket.mWidth);
    EXPECT_EQ(0, c.mScannerEnv.mEnvSizeBits);
  }
}

TEST(CPB_Context3dTextures, SharedManagersKeepTexturesForTheOtherHolders) {
  auto tex = Image(32, 32, 32);
  CPB_Context3d a;
  CPB_TextureManager* m = a.GetTextureManager();
  {
    CPB_Context3d b;
    b.AttachTextureManager(m);
    b.SetTexture(&tex->mBucket, 4, kMip, kColor);
    a.SetTexture(&tex->mBucket, 4, kMip, kColor);
    EXPECT_EQ(b.mTextureMipMap, a.mTextureMipMap);
    EXPECT_EQ(2, m->mRefCount);
  }
  EXPECT_EQ(1, m->mRefCount);
  EXPECT_TRUE(a.IsTextureResident(4));
  EXPECT_NE(nullptr, a.mTextureMipMap);
  // Moving to another manager leaves the old one's textures unbound.
  CPB_Context3d other;
  CPB_TextureManager* n = other.GetTextureManager();
  a.AttachTextureManager(n);
  EXPECT_EQ(2, n->mRefCount);
  EXPECT_EQ(nullptr, a.mTextureMipMap);
  EXPECT_EQ(nullptr, a.GetTexture());
}

// One context of two that share a manager destroys textures the other has
// bound: the other never draws with the freed levels, and binding the same
// pixels again gives it the new levels.
TEST(CPB_Context3dTextures, TexturesFreedThroughTheOtherHolderAreNotDrawn) {
  const struct {
    const char* what;
    void (*free)(CPB_Context3d& other);
  } cases[] = {
      {"DeleteTexture", [](CPB_Context3d& o) { o.DeleteTexture(4), o.DeleteTexture(8); }},
      // The other context has cleared more often than the binder: the
      // textures are old for it.
      {"PurgeTextures", [](CPB_Context3d& o) { o.mClearCount = 9, o.PurgeTextures(0); }},
      {"DeleteAllTextures", [](CPB_Context3d& o) { o.mClearCount = 9, o.DeleteAllTextures(); }},
      {"replaced under the same id", [](CPB_Context3d& o) {
         auto small = Image(8, 8, 32), heights = Image(8, 8, 8);
         o.SetTexture(&small->mBucket, 4, kMip, kColor);
         o.SetTexture(&heights->mBucket, 8, IPB_Context3d::eTextureRefresh, kBump);
         o.SetTexture(nullptr, 0, kNone, kColor);
         o.SetTexture(nullptr, 0, kNone, kBump);
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto tex = Image(32, 32, 32, 0x40), heights = Image(16, 16, 8, 100);
    CPB_Offscreen img(32, 32, 32, 0, 0);
    CPB_Context3d a;
    a.AttachBucket(img.mBucket);
    a.AllocInternalZBuffer();
    a.SetClearColor(CPB_Point3d{0, 0, 0});
    a.ClearColorAndZ(nullptr);
    CPB_TextureManager* m = a.GetTextureManager();
    ASSERT_TRUE(a.SetTexture(&tex->mBucket, 4, kMip, kColor));
    ASSERT_TRUE(a.SetTexture(&heights->mBucket, 8, kNone, kBump));
    ASSERT_NE(nullptr, a.mTextureMipMap);
    ASSERT_NE(nullptr, a.mBumpMipMap);
    {
      CPB_Context3d b;
      b.AttachTextureManager(m);
      k.free(b);
    }
    a.SetBackFaceCulling(0);
    ASSERT_TRUE(DrawTexturedSquare(a, 4, 20));
    EXPECT_EQ(nullptr, a.mTextureMipMap);
    EXPECT_EQ(nullptr, a.mScannerTexture.mTextureMipMap);
    EXPECT_EQ(nullptr, a.mScannerTextureRGB.mTextureMipMap);
    EXPECT_EQ(nullptr, a.mScannerEnv.mTextureMipMap);
    EXPECT_EQ(nullptr, a.mBumpMipMap);
    EXPECT_EQ(nullptr, a.mScannerEnv.mBumpMipMap);
    EXPECT_EQ(nullptr, a.mScannerEnv.mBumpTexture);

    // The same pixels bound again: the levels the manager now holds.
    ASSERT_TRUE(a.SetTexture(&tex->mBucket, 4, kMip, kColor));
    ASSERT_NE(nullptr, m->Get(4));
    EXPECT_EQ(m->Get(4)->mMipMap, a.mTextureMipMap);
    EXPECT_EQ(a.mTextureMipMap, a.mScannerTexture.mTextureMipMap);
    ASSERT_TRUE(DrawTexturedSquare(a, 4, 20));
    int texels = 0;
    for (int y = 6; y < 18; ++y)
      for (int x = 6; x < 18; ++x) {
        uint32_t p;
        std::memcpy(&p, img.mBucket.PixelPtr(x, y), 4);
        texels += (p & 0xFFFFFFu) == 0x404040u;
      }
    EXPECT_EQ(12 * 12, texels);
  }
}

TEST(CPB_Context3dTextures, TransformUVPacksTheCoordinates) {
  CPB_Context3d c;
  std::vector<CPB_Point3d> v(3, CPB_Point3d{0, 0, 0});
  c.SetVerticesArray(v.data(), 3, 3);
  const float uvw[9] = {0.25f, 0.5f, 9, 1.0f, 2.0f, 9, -1.0f, 4.0f, 9};  // stride of 3 floats
  c.SetTextureCoordsArray(reinterpret_cast<CPB_Point2d*>(const_cast<float*>(uvw)), 3, 3);
  ASSERT_TRUE(c.TransformUV());
  ASSERT_NE(nullptr, c.mTextureUV);
  const float want[3][2] = {{0.25f, 0.5f}, {1.0f, 2.0f}, {-1.0f, 4.0f}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(want[i][0], c.mTextureUV[i].x) << i;
    EXPECT_FLOAT_EQ(want[i][1], c.mTextureUV[i].y) << i;
  }
}

TEST(CPB_Context3dTextures, ScaleAndTranslation) {
  CPB_Context3d c;
  c.SetTextureTranslate(CPB_Point2d{0.5f, 0.25f});
  EXPECT_FLOAT_EQ(0.5f, c.mScannerTexture.mTextureOffset[0]);
  c.SetTextureScale(CPB_Point2d{2.0f, -1.0f});
  for (CPB_ScannerGouraud* s : {static_cast<CPB_ScannerGouraud*>(&c.mScannerTexture),
                                static_cast<CPB_ScannerGouraud*>(&c.mScannerTextureRGB),
                                static_cast<CPB_ScannerGouraud*>(&c.mScannerEnv)}) {
    EXPECT_FLOAT_EQ(2.0f, s->mTextureScale[0]);
    EXPECT_FLOAT_EQ(0.25f, s->mTextureOffset[0]);
    EXPECT_FLOAT_EQ(-0.25f, s->mTextureOffset[1]);
  }
  for (CPB_LineScanner* l : {static_cast<CPB_LineScanner*>(&c.mLineScannerEnv), &c.mLineScanner}) {
    EXPECT_FLOAT_EQ(-1.0f, l->texScale[1]);
    EXPECT_FLOAT_EQ(2.0f / 256.0f, l->texStep[0]);
    EXPECT_FLOAT_EQ(0.25f, l->texOffset[0]);
  }
  EXPECT_FLOAT_EQ(0.5f, c.mTextureTranslate.x);
}

}  // namespace

namespace {

TEST(CPB_Context3dTextures, LevelFactorHint) {
  CPB_Context3d c;
  EXPECT_EQ(0.0f, c.GetRenderHintf(11)) << "no mip map";
  c.SetRenderHintf(11, 2.0f);  // nothing to set
  auto tex = Image(256, 256, 32);
  ASSERT_TRUE(c.SetTexture(&tex->mBucket, 5, kMip, kColor));
  ASSERT_NE(nullptr, c.mTextureMipMap);
  EXPECT_EQ(1.0f, c.GetRenderHintf(11));
  const float line = c.mTextureMipMap->mLineScale;
  c.SetRenderHintf(11, 0.5f);
  EXPECT_EQ(0.5f, c.GetRenderHintf(11));
  EXPECT_EQ(0.5f, c.mTextureMipMap->mGradFactor);
  EXPECT_FLOAT_EQ(0.5f * line, c.mTextureMipMap->mLineScale);
}

}  // namespace

namespace {

// A 256 x 256 texture of four plain quadrants, drawn into an 8 x 8 quad
// (uv 0..1) of a 16 x 16 picture: a minified, mip-mapped polygon.
struct QuadrantScene {
  QuadrantScene() : tex(256, 256, 32, 0, 0), img(16, 16, 32, 0, 0) {
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        const uint32_t c = (x < 128 ? 0xff0000u : 0x0000ffu) | (y < 128 ? 0x00ff00u : 0u);
        std::memcpy(tex.mBucket.PixelPtr(x, y), &c, 4);
      }
    c.AttachBucket(img.mBucket);
    c.AllocInternalZBuffer();
    c.SetClearColor(CPB_Point3d{0, 0, 0});
    c.SetBackFaceCulling(0);
  }
  void Bind() { ASSERT_TRUE(c.SetTexture(&tex.mBucket, 4, kMip, kColor)); }
  std::vector<uint32_t> Draw() {
    c.ClearColorAndZ(nullptr);
    EXPECT_TRUE(DrawTexturedSquare(c, 0, 8));
    std::vector<uint32_t> out;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        uint32_t p;
        std::memcpy(&p, img.mBucket.PixelPtr(x, y), 4);
        out.push_back(p & 0xffffffu);
      }
    return out;
  }
  CPB_Offscreen tex, img;
  CPB_Context3d c;
};

TEST(CPB_Context3dTextures, TextureScaleAfterAMipMappedPolygon) {
  // The first drawing picks a reduced level; a later scale change still
  // maps texture coordinates 0..1 over the whole texture.
  const struct {
    const char* what;
    CPB_Point2d first, then;
  } cases[] = {
      {"scaled and back", {2, 2}, {1, 1}},
      {"doubled", {2, 2}, {2, 2}},
      {"halved along u", {0.5f, 1}, {0.5f, 1}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    QuadrantScene drawn;
    drawn.Bind();
    drawn.Draw();
    ASSERT_GT(drawn.c.mScannerTexture.mMipShift, 0) << "the polygon is drawn from a reduced level";
    drawn.c.SetTextureScale(k.first);
    drawn.c.SetTextureScale(k.then);
    const std::vector<uint32_t> got = drawn.Draw();

    QuadrantScene fresh;
    fresh.c.SetTextureScale(k.then);
    fresh.Bind();
    const std::vector<uint32_t> want = fresh.Draw();
    int differing = 0;
    for (size_t i = 0; i < want.size(); ++i) differing += want[i] != got[i];
    EXPECT_EQ(0, differing) << "pixels unlike a context given the scale before drawing";
  }
  // Scale 1: one quadrant in each 4 x 4 quarter of the quad, nothing outside.
  QuadrantScene s;
  s.Bind();
  s.Draw();
  s.c.SetTextureScale(CPB_Point2d{2, 2});
  s.c.SetTextureScale(CPB_Point2d{1, 1});
  const std::vector<uint32_t> p = s.Draw();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint32_t want = x >= 8 || y >= 8 ? 0u : (x < 4 ? 0xff0000u : 0x0000ffu) | (y < 4 ? 0x00ff00u : 0u);
      ASSERT_EQ(want, p[y * 16 + x]) << x << "," << y;
    }
}

TEST(CPB_Context3dTextures, TextureBoundAgainAfterItsDeletionIsDrawn) {
  // Deleting the bound texture unbinds it; the settings changed while
  // nothing is bound hold for the texture bound next, of the same depth as
  // the deleted one.
  const struct {
    const char* what;
    void (*remove)(CPB_Context3d& c);
  } removals[] = {
      {"DeleteTexture", [](CPB_Context3d& c) { c.DeleteTexture(4); }},
      {"PurgeTextures", [](CPB_Context3d& c) { c.mClearCount = 9, c.PurgeTextures(0); }},
      {"DeleteAllTextures", [](CPB_Context3d& c) { c.mClearCount = 9, c.DeleteAllTextures(); }},
  };
  const struct {
    const char* what;
    void (*set)(CPB_Context3d& c);
  } settings[] = {
      {"filtering", [](CPB_Context3d& c) { c.SetTextureFiltering(1); }},
      {"opacity", [](CPB_Context3d& c) { c.SetOpacity(0.5f); }},
      {"clamped filtering", [](CPB_Context3d& c) { c.SetTextureClamping(1), c.SetTextureFiltering(1); }},
  };
  for (const auto& r : removals)
    for (const auto& k : settings) {
      SCOPED_TRACE(std::string(r.what) + ", then " + k.what);
      QuadrantScene again;
      again.Bind();
      again.Draw();
      r.remove(again.c);
      ASSERT_EQ(nullptr, again.c.GetTexture());
      k.set(again.c);
      again.Bind();
      const std::vector<uint32_t> got = again.Draw();

      QuadrantScene fresh;
      k.set(fresh.c);
      fresh.Bind();
      const std::vector<uint32_t> want = fresh.Draw();
      int differing = 0, textured = 0;
      for (size_t i = 0; i < want.size(); ++i) differing += want[i] != got[i], textured += (want[i] & 0xff00ff) != 0;
      EXPECT_EQ(0, differing) << "pixels unlike a context that never had the texture deleted";
      EXPECT_EQ(64, textured) << "the reference draws the texture over the quad";
    }
}

}  // namespace

namespace {

// Two mip-mapped textures of their own sizes, a 1 x 1 and a 256 x 64 (left
// half one colour, right half another), drawn on two squares of one
// buffer: each square shows its own texels across its whole area, the wide
// one at its own stride and level, and binding the first id again finds its
// own levels.
TEST(CPB_Context3dTextures, TwoTexturesOfTheirOwnSizesOnTwoSquares) {
  auto one = Image(1, 1, 32, 0x20);
  auto wide = Image(256, 64, 32, 0x60);
  for (int y = 0; y < 64; ++y) std::memset(wide->mBucket.PixelPtr(128, y), 0xa0, 128 * 4);
  CPB_Offscreen img(48, 48, 32, 0, 0);
  CPB_Context3d c;
  c.AttachBucket(img.mBucket);
  c.AllocInternalZBuffer();
  c.SetClearColor(CPB_Point3d{0, 0, 0});
  c.ClearColorAndZ(nullptr);
  c.SetBackFaceCulling(0);
  const auto draw = [&](CPB_Offscreen& tex, unsigned long id, float lo, float hi) {
    ASSERT_TRUE(c.SetTexture(&tex.mBucket, id, kMip, kColor));
    ASSERT_NE(nullptr, c.mTextureMipMap);
    EXPECT_EQ(tex.mBucket.mWidth, c.mTextureMipMap->mBase.mWidth);
    ASSERT_TRUE(DrawTexturedSquare(c, lo, hi));
  };
  draw(*one, 11, 2, 14);
  draw(*wide, 12, 18, 46);
  CPB_MipMap* wideLevels = c.mTextureMipMap;
  draw(*one, 11, 2, 14);
  EXPECT_EQ(c.GetTextureManager()->Get(11)->mMipMap, c.mTextureMipMap);
  EXPECT_NE(wideLevels, c.mTextureMipMap);
  EXPECT_EQ(2, c.GetTextureManager()->Count());

  const auto count = [&](int x0, int x1, int y0, int y1, uint32_t want) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        uint32_t p;
        std::memcpy(&p, img.mBucket.PixelPtr(x, y), 4);
        n += (p & 0xFFFFFFu) == want;
      }
    return n;
  };
  // Inner regions, a pixel clear of the edges and of the colour boundary.
  EXPECT_EQ(10 * 10, count(3, 13, 3, 13, 0x202020u));
  EXPECT_EQ(12 * 26, count(19, 31, 19, 45, 0x606060u));
  EXPECT_EQ(12 * 26, count(33, 45, 19, 45, 0xa0a0a0u));
  // Outside both squares nothing is drawn.
  EXPECT_EQ(48 * 2, count(0, 48, 46, 48, 0u));
  EXPECT_EQ(2 * 48, count(15, 17, 0, 48, 0u));
  EXPECT_EQ(14 * 2, count(0, 14, 15, 17, 0u));
}

}  // namespace
