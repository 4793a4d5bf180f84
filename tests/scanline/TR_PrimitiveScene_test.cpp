// Scenes of the curved primitives rendered through the render API: a
// sphere, points, hair curves, a smooth polygon and a bilinear mesh cut at
// frame start cover the pixels their shapes project to.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "FrameCapture.h"
#include "ScanlineTestWorld.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Ri.h"
#include "TR_World.h"
#include "TR_Xml.h"
#include "TempFolder.h"

using scanlinetest::WorldTest;

namespace {

const int kWidth = 64, kHeight = 48;

class PrimitiveScene : public WorldTest {
 protected:
  // A 64 x 48 frame of 16-pixel buckets, 2 x 2 samples, box filter of
  // width 1, perspective camera of 90 degrees looking down +z, one light.
  // At depth 5 one unit spans 6.4 pixels.
  void Begin() {
    FrameCapture::Start(kWidth, kHeight);
    world->hostFuncs.drawBucket = FrameCapture::Collect;
    TR_RiFrameBegin(world, 1);
    TR_RiFormat(world, kWidth, kHeight, 1.0f);
    world->bucketSize[0] = world->bucketSize[1] = 16.0f;
    TR_RiPixelSamples(world, 2, 2);
    TR_RiPixelFilter(world, 1, 1, 1);
    float fov = 90.0f;
    TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
    TR_RiWorldBegin(world);
    float from[3] = {0.0f, 0.0f, 0.0f}, intensity = 1.0f;
    TR_RiLightSource(world, "pointlight", "from", from, "intensity", &intensity, nullptr);
  }

  bool Covered(int x, int y) { return FrameCapture::Pixel(x, y)[3] > 127; }

  int CoveredCount() {
    int n = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) n += Covered(x, y);
    return n;
  }
};

TEST_F(PrimitiveScene, ASphereCoversItsDisc) {
  Begin();
  TR_RiAttributeBegin(world);
  TR_RiTranslate(world, 0, 0, 5);
  TR_RiSphere(world, 1.0f, -1.0f, 1.0f, 360.0f, nullptr);
  TR_RiAttributeEnd(world);
  ASSERT_EQ(TR_RiFrameEnd(world), 0);
  // A disc of radius about 6.5 pixels around the frame centre.
  EXPECT_TRUE(Covered(32, 24));
  EXPECT_TRUE(Covered(27, 24));
  EXPECT_TRUE(Covered(32, 28));
  EXPECT_FALSE(Covered(40, 24));
  EXPECT_FALSE(Covered(32, 32));
  EXPECT_FALSE(Covered(37, 29));  // beyond the disc on the diagonal
  const int n = CoveredCount();
  EXPECT_GT(n, int(M_PI * 5.5 * 5.5));
  EXPECT_LT(n, int(M_PI * 7.5 * 7.5));
}

TEST_F(PrimitiveScene, PointsCoverSquaresOfTheirWidth) {
  Begin();
  // The squares' geometric normals point away from this camera.
  TR_RiSides(world, 2);
  const float P[6] = {-2, 0, 5, 1.5f, 0, 5};
  const float widths[2] = {1.0f, 2.0f};
  TR_RiPoints(world, 2, "P", P, "width", widths, nullptr);
  ASSERT_EQ(TR_RiFrameEnd(world), 0);
  // Squares of about 6.4 and 12.8 pixels a side near their points.
  const int n = CoveredCount();
  EXPECT_GT(n, 30 + 130);
  EXPECT_LT(n, 55 + 190);
  EXPECT_FALSE(Covered(2, 2));
  EXPECT_FALSE(Covered(60, 44));
  // Nothing between the two squares' sides nearest each other.
  EXPECT_FALSE(Covered(32 - 4, 10));
}

TEST_F(PrimitiveScene, HairCurvesCoverThinStrips) {
  Begin();
  // Ribbons carry the normal (0, 0, 1), away from a camera looking down +z.
  TR_RiSides(world, 2);
  // Three vertical hairs from y = -2 to 2 at depth 5, width 2 (0.4 units,
  // about 2.6 pixels), at x = -2, 0 and 2.
  const int counts[3] = {4, 4, 4};
  std::vector<float> P;
  for (int hair = 0; hair < 3; ++hair)
    for (int k = 0; k < 4; ++k) {
      P.push_back(-2.0f + 2.0f * float(hair));
      P.push_back(-2.0f + 4.0f * float(k) / 3.0f);
      P.push_back(5.0f);
    }
  const float width[3] = {2.0f, 2.0f, 2.0f};
  TR_RiCurves(world, "cubic", 3, counts, "nonperiodic", "P", P.data(), "width", width, nullptr);
  ASSERT_EQ(TR_RiFrameEnd(world), 0);
  // Each hair: about 25.6 pixels long and 2.6 wide.
  const int n = CoveredCount();
  EXPECT_GT(n, 3 * 45);
  EXPECT_LT(n, 3 * 100);
  // Every row the hairs span is covered somewhere near each hair; the gaps
  // between hairs stay empty.
  for (int hair = 0; hair < 3; ++hair) {
    const int x0 = 32 + int(std::lround((-2.0f + 2.0f * hair) * 6.4f));
    for (int y = 14; y <= 34; ++y) {
      bool any = false;
      for (int x = x0 - 4; x <= x0 + 4; ++x) any = any || Covered(x, y);
      EXPECT_TRUE(any) << hair << " " << y;
    }
  }
  for (int y = 14; y <= 34; ++y) {
    EXPECT_FALSE(Covered(32 - 7, y)) << y;
    EXPECT_FALSE(Covered(32 + 7, y)) << y;
  }
  EXPECT_FALSE(Covered(32, 4));
  EXPECT_FALSE(Covered(32, 44));
}

TEST_F(PrimitiveScene, SmoothAndFlatPolygonsCoverTheSameSquare) {
  int counts[2];
  for (int smooth = 0; smooth < 2; ++smooth) {
    Begin();
    const float P[12] = {-2, -2, 5, 2, -2, 5, 2, 2, 5, -2, 2, 5};
    const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    if (smooth)
      TR_RiSmoothPolygon(world, 4, "P", P, "N", N, nullptr);
    else
      TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
    ASSERT_EQ(TR_RiFrameEnd(world), 0);
    counts[smooth] = CoveredCount();
    EXPECT_TRUE(Covered(32, 24));
    EXPECT_FALSE(Covered(32 + 16, 24));
  }
  // A square of 25.6 pixels a side either way.
  EXPECT_NEAR(counts[0], 25.6 * 25.6, 60);
  EXPECT_NEAR(counts[1], counts[0], 10);
}

TEST_F(PrimitiveScene, ABilinearMeshIsCutIntoPatchesAtFrameStart) {
  Begin();
  TR_Object* mesh = nullptr;
  ASSERT_EQ(TR_objects_add(world, &mesh), 0);
  mesh->attributeIndex = uint32_t(world->currentAttribute);
  mesh->motionSamples = 1;
  mesh->grids = static_cast<TR_Grid*>(calloc(1, sizeof(TR_Grid)));
  mesh->grids[0] = TR_Grid{3, 2, static_cast<TR_CV*>(calloc(6, sizeof(TR_CV)))};
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) {
      TR_CV& cv = mesh->grids[0].cvs[j * 3 + i];
      cv.P[0] = cv.PRef[0] = -3.0f + 3.0f * float(i);
      cv.P[1] = cv.PRef[1] = -1.0f + 2.0f * float(j);
      cv.P[2] = cv.PRef[2] = 5.0f;
      cv.N[2] = -1.0f;
    }
  ASSERT_EQ(TR_patchMesh_convertBilinearToBezier(world, mesh), 0);
  ASSERT_EQ(mesh->grids[0].nu, 7);
  ASSERT_EQ(mesh->grids[0].nv, 4);
  ASSERT_EQ(TR_RiFrameEnd(world), 0);
  // A strip 38.4 x 12.8 pixels around the centre.
  EXPECT_TRUE(Covered(32 - 15, 24));
  EXPECT_TRUE(Covered(32 + 15, 24));
  EXPECT_FALSE(Covered(32, 24 + 9));
  EXPECT_NEAR(CoveredCount(), 38.4 * 12.8, 50);
}

// Mean alpha of the pixels of [x0, x1) x [y0, y1) of the captured frame.
double MeanAlpha(std::vector<uint8_t> const& image, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) sum += image[size_t(y * kWidth + x) * 4 + 3];
  return sum / double((x1 - x0) * (y1 - y0));
}

// A mesh of two quadrilaterals given in a motion block (moving 5 units, 32
// pixels, to the right) beside a still mesh of a quadrilateral and a
// triangle: the moving one is blurred along its path as the same polygons
// given one by one in motion blocks are, and the still one stays sharp.
TEST_F(PrimitiveScene, APointsPolygonsMeshInAMotionBlockIsBlurredAlongItsPath) {
  // Moving: x from x0 to x0 + 3 in two quads split at x0 + 1.5, y -1 to 1.
  auto moving = [](float x0, std::vector<float>& P) {
    P.clear();
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) P.insert(P.end(), {x0 + 1.5f * float(i), -1.0f + 2.0f * float(j), 5.0f});
  };
  const int movingCounts[2] = {4, 4}, movingIndices[8] = {0, 1, 4, 3, 1, 2, 5, 4};
  const float movingN[18] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
  // Still: a quad x -2 to 0 and a triangle x 0 to 2, y 2 to 3.2.
  const int stillCounts[2] = {4, 3}, stillIndices[7] = {0, 1, 4, 3, 1, 2, 4};
  const float stillP[15] = {-2, 2, 5, 0, 2, 5, 2, 2, 5, -2, 3.2f, 5, 0, 3.2f, 5};
  const float stillN[15] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
  std::vector<uint8_t> images[2];
  for (int asMesh = 0; asMesh < 2; ++asMesh) {
    Begin();
    TR_RiShutter(world, 0, 1);
    std::vector<float> P[2];
    moving(-4.0f, P[0]);
    moving(1.0f, P[1]);
    if (asMesh) {
      TR_RiMotionBegin(world, 2, 0.0f, 1.0f);
      for (int m = 0; m < 2; ++m)
        TR_RiPointsPolygons(world, 2, movingCounts, movingIndices, "P", P[m].data(), "N", movingN, nullptr);
      TR_RiMotionEnd(world);
    } else {
      // Each polygon in a motion block of its own.
      for (int q = 0; q < 2; ++q) {
        TR_RiMotionBegin(world, 2, 0.0f, 1.0f);
        for (int m = 0; m < 2; ++m) {
          float corners[12], normals[12];
          for (int v = 0; v < 4; ++v)
            for (int c = 0; c < 3; ++c) {
              corners[3 * v + c] = P[m][size_t(3 * movingIndices[4 * q + v] + c)];
              normals[3 * v + c] = movingN[3 * movingIndices[4 * q + v] + c];
            }
          TR_RiPolygon(world, 4, "P", corners, "N", normals, nullptr);
        }
        TR_RiMotionEnd(world);
      }
    }
    TR_RiPointsPolygons(world, 2, stillCounts, stillIndices, "P", stillP, "N", stillN, nullptr);
    ASSERT_EQ(TR_RiFrameEnd(world), 0);
    images[asMesh] = FrameCapture::Image();
  }
  std::vector<uint8_t> const& mesh = images[1];
  // Along the moving mesh's path (rows 18 to 30): where it starts (pixels
  // 6 to 26) and ends (38 to 58) it is covered for part of the shutter
  // only, and between the two it is covered on its way.
  EXPECT_GT(MeanAlpha(mesh, 8, 19, 14, 29), 20.0);
  EXPECT_LT(MeanAlpha(mesh, 8, 19, 14, 29), 160.0);
  EXPECT_GT(MeanAlpha(mesh, 28, 19, 36, 29), 100.0);
  EXPECT_LT(MeanAlpha(mesh, 28, 19, 36, 29), 240.0);
  EXPECT_GT(MeanAlpha(mesh, 50, 19, 56, 29), 20.0);
  EXPECT_LT(MeanAlpha(mesh, 50, 19, 56, 29), 160.0);
  // The still mesh: its quad (pixels 19 to 32, rows 4 to 11) is solid, and
  // its triangle covers the half of its box along its two edges.
  EXPECT_GT(MeanAlpha(mesh, 20, 5, 31, 10), 250.0);
  EXPECT_GT(MeanAlpha(mesh, 33, 9, 37, 11), 250.0);
  EXPECT_LT(MeanAlpha(mesh, 41, 4, 44, 6), 5.0);
  // Nothing below the path or left of everything.
  EXPECT_LT(MeanAlpha(mesh, 0, 34, kWidth, kHeight), 1.0);
  EXPECT_LT(MeanAlpha(mesh, 0, 0, 4, kHeight), 1.0);
  // Region by region, the mesh renders as its polygons do.
  for (int y = 0; y < kHeight; y += 8)
    for (int x = 0; x < kWidth; x += 8)
      EXPECT_NEAR(MeanAlpha(mesh, x, y, x + 8, y + 8), MeanAlpha(images[0], x, y, x + 8, y + 8), 12.0)
          << x << " " << y;
}

// Two straight hairs of their own widths drawn with the other orientation,
// so that each ribbon reaches leftwards from its curve, into buckets its
// points do not touch. Each keeps its whole width wherever it lies: moved
// by half a bucket it covers the same pixels moved by as much.
TEST_F(PrimitiveScene, WideHairsKeepTheirWidthAcrossBucketEdges) {
  // Hair 1 at x = 1.5 (pixel 41.6), width 10: 2 units, 12.8 pixels, so it
  // reaches over the bucket edge at 32. Hair 2 at x = -2 (pixel 19.2),
  // width 5: 6.4 pixels, over the edge at 16. Both from y = -2 to 2.
  const float x0[2] = {1.5f, -2.0f};
  const float widths[2] = {10.0f, 5.0f};
  const float pixels[2] = {12.8f, 6.4f};
  std::vector<uint8_t> images[2];
  for (int moved = 0; moved < 2; ++moved) {
    Begin();
    TR_RiSides(world, 2);
    Current()->orientation = 1;
    const int counts[2] = {4, 4};
    std::vector<float> P;
    for (int hair = 0; hair < 2; ++hair)
      for (int k = 0; k < 4; ++k) P.insert(P.end(), {x0[hair] + 1.25f * float(moved), -2.0f + 4.0f * float(k) / 3, 5});
    TR_RiCurves(world, "cubic", 2, counts, "nonperiodic", "P", P.data(), "width", widths, nullptr);
    ASSERT_EQ(TR_RiFrameEnd(world), 0);
    images[moved] = FrameCapture::Image();
    for (int hair = 0; hair < 2; ++hair) {
      const int curve = int(std::lround((x0[hair] + 1.25f * float(moved)) * 6.4f)) + 32;
      for (int y = 14; y <= 34; ++y) {
        int covered = 0;
        for (int x = curve - 20; x <= curve + 3; ++x) covered += Covered(x, y);
        EXPECT_NEAR(covered, pixels[hair], 1.0) << "hair " << hair << " moved " << moved << " row " << y;
        // Its whole width lies to the left of the curve.
        EXPECT_TRUE(Covered(curve - int(pixels[hair]) + 1, y)) << hair << " " << moved << " " << y;
        EXPECT_FALSE(Covered(curve + 1, y)) << hair << " " << moved << " " << y;
      }
    }
  }
  // Region by region, the moved frame is the first moved 8 pixels right.
  for (int y = 0; y < kHeight; y += 8)
    for (int x = 0; x + 8 < kWidth; x += 8)
      EXPECT_NEAR(MeanAlpha(images[0], x, y, x + 8, y + 8), MeanAlpha(images[1], x + 8, y, x + 16, y + 8), 6.0)
          << x << " " << y;
}

// The same sphere, points and hair saved as a render description, loaded
// into a fresh world and rendered there, cover the same pixels.
TEST_F(PrimitiveScene, ASphereAndPointsAndHairRenderTheSameFromADescription) {
  testsupport::TempFolder folder{"scanprims_description"};
  auto describe = [this]() {
    Begin();
    TR_RiSides(world, 2);
    TR_RiAttributeBegin(world);
    TR_RiTranslate(world, -1.5f, 0, 5);
    TR_RiSphere(world, 1.0f, -1.0f, 1.0f, 360.0f, nullptr);
    TR_RiAttributeEnd(world);
    const float P[3] = {2.5f, 0, 5};
    const float widths[1] = {1.0f};
    TR_RiPoints(world, 1, "P", P, "width", widths, nullptr);
    const int counts[1] = {4};
    const float hair[12] = {0.3f, -0.5f, 5, 0.3f, -1.3f, 5, 0.35f, -2.2f, 5, 0.3f, -3, 5};
    const float width[1] = {2.0f};
    TR_RiCurves(world, "cubic", 1, counts, "nonperiodic", "P", hair, "width", width, nullptr);
  };
  describe();
  ASSERT_EQ(TR_RiFrameEnd(world), 0);
  const std::vector<uint8_t> direct = FrameCapture::Image();
  EXPECT_TRUE(Covered(32 - 10, 24));  // the sphere
  EXPECT_TRUE(Covered(42, 19));  // the point's square
  bool hairCovered = false;
  for (int x = 30; x <= 38; ++x) hairCovered = hairCovered || Covered(x, 36);
  EXPECT_TRUE(hairCovered);

  describe();
  TR_RiDisplay(world, folder.File("prims.exr").c_str(), "OpenEXR", "rgba", nullptr);
  TR_XmlInitTree(world, folder.File("prims.xml").c_str());
  ASSERT_NE(world->xmlTree, nullptr);
  ASSERT_EQ(TR_RiFrameEnd(world), 0);
  TR_XmlFreeTree(world);

  TR_World* loaded = nullptr;
  TR_HostFuncs host{};
  host.print = scanlinetest::CollectPrint;
  host.drawBucket = FrameCapture::Collect;
  TR_RiBegin(&loaded, &host);
  ASSERT_NE(loaded, nullptr);
  std::string error;
  ASSERT_EQ(TR_XmlLoadRenderState(loaded, folder.File("prims.xml").c_str(), folder.Path().c_str(), {folder.Path()},
                                  &error),
            0)
      << error;
  FrameCapture::Start(kWidth, kHeight);
  EXPECT_EQ(TR_RiFrameEnd(loaded), 0);
  TR_RiEnd(loaded);
  int coveredBoth = 0, coveredDirect = 0, differing = 0;
  for (size_t i = 3; i < direct.size(); i += 4) {
    const bool a = direct[i] > 127, b = FrameCapture::Image()[i] > 127;
    coveredDirect += a;
    coveredBoth += a && b;
    differing += a != b;
  }
  EXPECT_GT(coveredDirect, 100);
  EXPECT_EQ(coveredBoth, coveredDirect);
  EXPECT_EQ(differing, 0);
}

}  // namespace
