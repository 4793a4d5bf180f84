#include <gtest/gtest.h>

#include <vector>

#include "BPixMap.h"
#include "CPB_Context3d.h"

namespace {

uint32_t PixelOf(const BPixMap& m, int x, int y) {
  PB_Pixel32 p{};
  EXPECT_TRUE(m.GetPixel(x, y, &p)) << x << "," << y;
  return static_cast<uint32_t>(p.red) << 16 | p.green << 8 | p.blue;
}

// The scene map's context draws a lit Gouraud mesh and a wireframe that
// reaches in front of the clip depth into the map's pixels, through a
// perspective projection (screen x = 40 x / z + 32, y = 40 y / z + 24).
TEST(BPixMap3d, LitGouraudMeshAndClippedWireframe) {
  gSreeDContext = nullptr;
  BPixMap m;
  m.IPixMap(64, 48, false, -1);
  ASSERT_TRUE(m.Valid());
  m.BeginDrawing();
  CPB_Context3d* ctx = gSreeDContext;
  ASSERT_NE(nullptr, ctx);
  ctx->SetClearColor(CPB_Point3d{0, 0, 0});
  ctx->ClearColorAndZ(nullptr);
  ctx->SetVPScale(CPB_Point3d{40, 40, 1});
  ctx->SetVPTranslate(CPB_Point3d{32, 24, 0});
  ctx->SetBackFaceCulling(0);
  ctx->SetSpecularParams(10, 0);
  ctx->SetLightDirection(0, CPB_Point3d{0, 0, 1});
  CPB_Matrix3d id;
  id.Identity();
  ctx->TransformLights(&id);
  float persp[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};

  // The mesh at depth 2: x -1..1 (pixels 12..52), y -0.75..0.75 (9..39);
  // normals face the light on the left and turn away on the right.
  std::vector<CPB_Point3d> v = {{-1, -0.75f, 2}, {1, -0.75f, 2}, {1, 0.75f, 2}, {-1, 0.75f, 2}};
  std::vector<CPB_Point3d> n = {{0, 0, 1}, {1, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  IPB_Context3d* api = ctx;
  api->SetRenderMode(0);
  api->SetVerticesArray(v.data(), 3, 4);
  api->SetNormalsArray(n.data(), 3, 4);
  ASSERT_TRUE(api->TransformVertices(persp, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0));
  EXPECT_FALSE(api->ZClipped());
  CPB_Point3d white{1, 1, 1};
  const unsigned tris[6] = {0, 1, 2, 0, 2, 3};
  api->RenderTriangles(tris, 6, &white);

  const uint32_t left = PixelOf(m, 13, 24), right = PixelOf(m, 51, 24);
  EXPECT_GT(left & 0xff, 230u) << "facing the light: 0.1 + 0.9, held at 247/256";
  EXPECT_EQ(left & 0xff, (left >> 16) & 0xff) << "white stays grey";
  EXPECT_LT(right & 0xff, 40u) << "turned away: about the ambient 0.1";
  EXPECT_GT(PixelOf(m, 32, 24) & 0xff, right & 0xff);
  EXPECT_LT(PixelOf(m, 32, 24) & 0xff, left & 0xff);
  EXPECT_EQ(0u, PixelOf(m, 5, 24)) << "outside the mesh";
  EXPECT_EQ(0u, PixelOf(m, 32, 44));

  // A wireframe quad tilting from depth 0.5 (far edge at y = -0.2: row 8)
  // to 0.0625, in front of the clip depth 0.125: its near part is cut away
  // and the sides end at the cut, off the bottom of the image.
  std::vector<CPB_Point3d> w = {{-0.25f, -0.2f, 0.5f}, {0.25f, -0.2f, 0.5f}, {0.25f, 0.2f, 0.0625f},
                                {-0.25f, 0.2f, 0.0625f}};
  api->SetRenderMode(7);
  api->SetNormalsArray(nullptr, 3, 0);
  api->SetVerticesArray(w.data(), 3, 4);
  ASSERT_TRUE(api->TransformVertices(persp, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0));
  EXPECT_TRUE(api->ZClipped());
  CPB_Point3d green{0, 1, 0};
  const unsigned quad[4] = {0, 1, 2, 3};
  api->RenderQuads(quad, 4, &green);
  const uint32_t edge = PixelOf(m, 32, 8);
  EXPECT_GT((edge >> 8) & 0xff, 100u) << "the far edge";
  EXPECT_EQ(0u, edge >> 16);
  EXPECT_EQ(0u, PixelOf(m, 32, 4)) << "above the far edge";
  // The sides run from (12, 8) and (52, 8) down towards the cut.
  EXPECT_GT((PixelOf(m, 12, 10) >> 8) & 0xff, 0u);
  // Inside the outline the mesh shows through unchanged.
  EXPECT_EQ(PixelOf(m, 32, 24) & 0xff, (PixelOf(m, 32, 24) >> 8) & 0xff);
  m.EndDrawing();
  EXPECT_EQ(nullptr, gSreeDContext);
}

}  // namespace
