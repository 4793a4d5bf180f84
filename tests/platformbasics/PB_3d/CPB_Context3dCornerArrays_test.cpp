#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CPB_Context3d.h"
#include "CPB_Offscreen.h"

// The textured and environment-mapped modes read each corner's texture
// coordinates by its texture index and its lit colour or environment
// coordinates by its normal index. Those indices (and the number of texture
// coordinates) are the mesh's own, not bound by the vertex count: a corner
// that names an entry past the context's arrays leaves its polygon undrawn,
// in the plain and in the clipping decoders alike, while the same polygon
// with indices inside the arrays is drawn.
namespace {

constexpr uint32_t kTexel = 0x00C08040u;

struct CornerScene {
  // Eight vertices: 0..3 and 4..7 make the same square, in front of the clip
  // depth (orthographic depth 8 z, clip depth 1). With `cut`, a ninth vertex
  // lies behind it, so the context draws through its clipping decoders.
  CornerScene(int mode, unsigned texCoords, bool cut) : img(32, 32, 32, 0, 0), tex(4, 4, 32, 0, 0) {
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) std::memcpy(tex.mBucket.PixelPtr(x, y), &kTexel, 4);
    ctx.AttachBucket(img.mBucket);
    ctx.AllocInternalZBuffer();
    ctx.SetBackFaceCulling(0);
    ctx.SetClearColor(CPB_Point3d{0, 0, 0});
    ctx.ClearColorAndZ(nullptr);
    const CPB_Point3d square[4] = {{4, 4, 0.5f}, {28, 4, 0.5f}, {28, 28, 0.5f}, {4, 28, 0.5f}};
    for (int k = 0; k < 8; ++k) v.push_back(square[k % 4]);
    if (cut) v.push_back(CPB_Point3d{16, 16, 0.01f});
    n.assign(v.size(), CPB_Point3d{0, 0, 1});
    for (size_t k = 0; k < v.size(); ++k) uv.push_back(CPB_Point2d{0.25f * static_cast<float>(k % 4), 0.5f});
    ctx.SetVerticesArray(v.data(), 3, static_cast<unsigned>(v.size()));
    ctx.SetNormalsArray(n.data(), 3, static_cast<unsigned>(n.size()));
    ctx.SetTextureCoordsArray(uv.data(), 2, texCoords);
    EXPECT_TRUE(ctx.SetTexture(&tex.mBucket, 0, static_cast<IPB_Context3d::ETextureFlag>(0),
                               IPB_Context3d::eChannelColor));
    EXPECT_TRUE(ctx.GenerateEnvMap());
    ctx.SetRenderMode(mode);
    float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_TRUE(ctx.TransformVertices(f, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0));
    EXPECT_EQ(cut ? 1 : 0, ctx.ZClipped());
    CPB_Matrix3d id;
    id.Identity();
    EXPECT_TRUE(ctx.TransformEnv(&id));
    EXPECT_TRUE(ctx.TransformUV());
  }
  int Drawn() const {
    int count = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        uint32_t p;
        std::memcpy(&p, img.mBucket.mRow0 + static_cast<intptr_t>(y) * img.mBucket.mRowStep + 4 * x, 4);
        count += (p & 0xFFFFFFu) != 0;
      }
    return count;
  }
  CPB_Offscreen img, tex;
  CPB_Context3d ctx;
  std::vector<CPB_Point3d> v, n;
  std::vector<CPB_Point2d> uv;
};

TEST(CPB_Context3dCornerArrays, CornersPastTheArraysLeaveThePolygonUndrawn) {
  const unsigned far = 40;  // past every array of a nine-vertex mesh
  const struct {
    const char* what;
    int mode;
    unsigned texCoords;          // texture coordinates bound
    std::vector<unsigned> quad;  // vertex indices
    std::vector<unsigned> normals, textures;  // index lists (empty: none)
    bool drawn;
  } cases[] = {
      {"texture, all inside", 4, 8, {4, 5, 6, 7}, {}, {}, true},
      {"texture, lists inside", 4, 8, {0, 1, 2, 3}, {4, 5, 6, 7}, {4, 5, 6, 7}, true},
      {"texture, fewer coordinates than vertices", 4, 1, {4, 5, 6, 7}, {}, {}, false},
      {"texture, texture index past", 4, 8, {0, 1, 2, 3}, {}, {0, 1, far, 3}, false},
      {"lit texture, all inside", 6, 8, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, true},
      {"lit texture, normal index past", 6, 8, {0, 1, 2, 3}, {0, far, 2, 3}, {}, false},
      {"lit texture, texture index past", 6, 8, {0, 1, 2, 3}, {}, {0, 1, 2, far}, false},
      {"environment, all inside", 10, 8, {0, 1, 2, 3}, {4, 5, 6, 7}, {}, true},
      {"environment, normal index past", 10, 8, {0, 1, 2, 3}, {far, 1, 2, 3}, {}, false},
      {"environment texture, all inside", 11, 8, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, true},
      {"environment texture, normal index past", 11, 8, {0, 1, 2, 3}, {0, 1, far, 3}, {}, false},
      {"environment texture, texture index past", 11, 8, {0, 1, 2, 3}, {}, {far, 1, 2, 3}, false},
      {"modulated environment texture, fewer coordinates", 12, 2, {4, 5, 6, 7}, {}, {}, false},
  };
  for (bool cut : {false, true}) {
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(k.what) + (cut ? " (clipping decoder)" : " (plain decoder)"));
      CornerScene s(k.mode, k.texCoords, cut);
      ASSERT_EQ(k.mode, s.ctx.GetRenderMode());
      s.ctx.RenderPolygon(k.quad.data(), k.normals.empty() ? nullptr : k.normals.data(),
                          k.textures.empty() ? nullptr : k.textures.data(), 4, nullptr);
      if (k.drawn)
        EXPECT_EQ(24 * 24, s.Drawn());
      else
        EXPECT_EQ(0, s.Drawn());
    }
  }
}

}  // namespace
