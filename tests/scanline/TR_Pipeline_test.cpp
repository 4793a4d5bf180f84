// The bucket pipeline piece by piece: geometry helpers and spaces, control
// vertices and polygons, objects and buckets, shader trees and the root
// node, grid shading, rasterising and the A-buffer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "BMutex.h"
#include "ScanlineTestWorld.h"
#include "TR_Matrix.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Platform.h"
#include "TR_Ray.h"
#include "TR_Ri.h"
#include "TR_Shading.h"
#include "TR_Stores.h"
#include "TR_Threads.h"

using scanlinetest::Printed;
using scanlinetest::WorldTest;

namespace {

void ExpectMatrix(float const* got, float const* want, float tolerance = 1e-5f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "element " << i;
}

// ---- Matrices, quaternions and small geometry ----

TEST(GeometryHelpers, PowersRectanglesAndRanges) {
  struct Case {
    unsigned n, power;
  } const powers[] = {{0, 0}, {1, 2}, {2, 2}, {3, 4}, {5, 8}, {1024, 1024}, {1025, 2048},
                        // The largest power that fits, and counts past it, which have none.
                        {0x7FFFFFFFu, 0x80000000u}, {0x80000000u, 0x80000000u}, {0x80000001u, 0}, {0xFFFFFFFFu, 0}};
  for (auto const& c : powers) EXPECT_EQ(TR_nextPowerOfTwo(c.n), c.power) << c.n;

  const TR_Rect a{0, 0, 10, 10}, touching{10, 2, 20, 8}, apart{11, 0, 20, 10};
  TR_Rect out{};
  EXPECT_EQ(TR_sectRect(&a, &touching, &out), 1);
  EXPECT_FLOAT_EQ(out.left, 10.0f);
  EXPECT_FLOAT_EQ(out.right, 10.0f);
  EXPECT_FLOAT_EQ(out.top, 2.0f);
  EXPECT_EQ(TR_sectRect(&a, &apart, nullptr), 0);
  EXPECT_FLOAT_EQ(TR_areaRect(&a), 100.0f);

  EXPECT_FLOAT_EQ(length2(TR_point3f{3, 4, 12}), 5.0f);
  EXPECT_NEAR(fitToRange(1, 1, 0, 1, 1.0001f), 1.0f, 1e-3);  // divides by 0.0001, not 0
  EXPECT_EQ(TR_pointOnLine(0, 0, 10, 10, 5, 5), 1);
  EXPECT_EQ(TR_pointOnLine(0, 0, 10, 10, 11, 11), 0);
  EXPECT_EQ(TR_pointOnLine(0, 0, 10, 10, 5, 8), 0);
  // Two bars crossing: no corner of one lies in the other.
  EXPECT_EQ(TR_boxInBox({-5, -1, -1}, {5, 1, 1}, {-1, -5, -1}, {1, 5, 1}), 0);
  EXPECT_EQ(TR_boxInBox({0, 0, 0}, {2, 2, 2}, {1, 1, 1}, {3, 3, 3}), 1);
}

TEST(GeometryHelpers, BicubicPatchesTrianglesInBoxesAndPlaneCuts) {
  // Control values that rise evenly along a row (or a column) make the
  // patch linear in u (or v); equal values make it flat.
  float alongU[16], alongV[16], flat[16];
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) {
      alongU[4 * r + k] = float(k) / 3;
      alongV[4 * r + k] = float(r) / 3;
      flat[4 * r + k] = 2.0f;
    }
  struct Patch {
    float const* P;
    float u, v, want;
  } const patches[] = {{alongU, 0.25f, 0.9f, 0.25f}, {alongV, 0.25f, 0.9f, 0.9f}, {flat, 0.6f, 0.1f, 2.0f},
                       {alongU, 1.0f, 0.0f, 1.0f}};
  for (auto const& c : patches) EXPECT_NEAR(TR_bicubic(c.u, c.v, c.P), c.want, 1e-5f) << c.u << "," << c.v;

  struct Triangle {
    TR_point3f tri[3];
    int inside;
  } const triangles[] = {
      {{{0.5f, 0.5f, 0.5f}, {5, 5, 5}, {6, 6, 6}}, 1},
      {{{5, 5, 5}, {6, 6, 6}, {1, 1, 1}}, 1},   // a corner on the box's edge counts
      {{{-5, 0.5f, 0.5f}, {5, 0.5f, 0.5f}, {0.5f, 5, 0.5f}}, 0},  // crosses the box with no corner inside
  };
  for (auto const& c : triangles)
    EXPECT_EQ(TR_triangleInBox(c.tri, TR_point3f{0, 0, 0}, TR_point3f{1, 1, 1}), c.inside);

  // The plane z = 2 (n = (0, 0, 1), d = -2) cut along both directions of the line.
  for (auto cut : {TR_rayPlaneIntersect, TR_raySphereIntersect}) {
    TR_point3f p{1, 1, 5};
    EXPECT_EQ(cut(&p, TR_point3f{0, 0, 1}, TR_point3f{0, 0, 1}, -2), 1);
    EXPECT_FLOAT_EQ(p.z, 2.0f);
    TR_point3f q{1, 1, -3};
    EXPECT_EQ(cut(&q, TR_point3f{0, 0, -2}, TR_point3f{0, 0, 1}, -2), 1);
    EXPECT_FLOAT_EQ(q.z, 2.0f);
    TR_point3f parallel{1, 1, 5};
    EXPECT_EQ(cut(&parallel, TR_point3f{1, 0, 0}, TR_point3f{0, 0, 1}, -2), 0);
    EXPECT_FLOAT_EQ(parallel.z, 5.0f);
  }
}

TEST(GeometryHelpers, MatrixBuildersAndInverses) {
  float a[16], b[16];
  TR_matrix_build4x4RotationMatrixV(TR_point3f{0, 0, 1}, 90, a);
  TR_matrix_build4x4RotationMatrix(0, 0, 90, b);
  ExpectMatrix(a, b);

  float t[16], out[16];
  TR_matrix_build4x4TranslationMatrix(1, 2, 3, t);
  TR_matrix_stackMult4x4(out, t, static_cast<float const*>(nullptr));
  ExpectMatrix(out, t);
  float s[16];
  TR_matrix_build4x4ScalarMatrix(2, 2, 2, s);
  TR_matrix_stackMult4x4(out, t, s, static_cast<float const*>(nullptr));
  EXPECT_FLOAT_EQ(out[0], 2.0f);
  EXPECT_FLOAT_EQ(out[3], 1.0f);
  EXPECT_FLOAT_EQ(TR_matrix_det4x4(s), 8.0f);

  float inverse[16];
  ASSERT_EQ(TR_matrix_invert3x3(t, inverse), 1);
  EXPECT_FLOAT_EQ(inverse[3], -1.0f);
  EXPECT_FLOAT_EQ(inverse[11], -3.0f);
  // A singular affine part leaves the output untouched.
  const float nearlySingular[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1};
  float untouched[16];
  memcpy(untouched, t, sizeof(untouched));
  EXPECT_EQ(TR_matrix_invert3x3(nearlySingular, untouched), 0);
  ExpectMatrix(untouched, t);

  // The rotation between two directions takes from onto to (row vectors).
  float r[16];
  TR_matrix_solidRot4x4(TR_point3f{1, 0, 0}, TR_point3f{0, 1, 0}, r);
  const float x[3] = {1, 0, 0};
  float y[3];
  for (int c = 0; c < 3; ++c) y[c] = x[0] * r[c] + x[1] * r[4 + c] + x[2] * r[8 + c];
  EXPECT_NEAR(y[0], 0.0f, 1e-6);
  EXPECT_NEAR(y[1], 1.0f, 1e-6);

  // Opposite directions, along each axis and off them: the turn takes the
  // direction onto its reverse (also along z, where a turn about z cannot).
  const TR_point3f reversed[] = {{1, 0, 0}, {0, -2, 0}, {0, 0, 1}, {0, 0, -3}, {1, 0, 1}, {0.3f, -0.5f, 0.8f}};
  for (TR_point3f const& from : reversed) {
    TR_matrix_solidRot4x4(from, TR_point3f{-from.x, -from.y, -from.z}, r);
    const float p[3] = {from.x, from.y, from.z};
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(p[0] * r[c] + p[1] * r[4 + c] + p[2] * r[8 + c], -p[c], 1e-5)
          << from.x << " " << from.y << " " << from.z << " component " << c;
    EXPECT_NEAR(TR_matrix_det4x4(r), 1.0f, 1e-5);
  }
}

TEST(GeometryHelpers, Quaternions) {
  const TR_point4f half = TR_quaternion_newQuaternion(TR_point3f{1, 0, 0}, TR_point3f{-1, 0, 0});
  TR_point3f axis{0, 0, 0};
  float angle = 0;
  EXPECT_EQ(TR_quaternion_getAxisAngle(half, &axis, &angle), 0);
  EXPECT_NEAR(angle, 3.14159265f, 1e-5);
  EXPECT_NEAR(axis.y, 1.0f, 1e-6);
  // Opposite directions in every axis and sign, and off the axes: the half
  // turn takes from onto to, whichever component is largest.
  const TR_point3f opposites[] = {{1, 0, 0},  {-1, 0, 0},  {0, 1, 0},     {0, -1, 0},
                                  {0, 0, 5},  {0, 0, -5},  {-1, -2, -3},  {-3, 0, -0.5f}};
  for (TR_point3f const& from : opposites) {
    const TR_point3f to{-from.x, -from.y, -from.z};
    float r[16];
    TR_quaternion_quaternionToMatrix(TR_quaternion_newQuaternion(from, to), r);
    TR_point3f turned = from;
    TR_matrix_multVect3x4(&turned, r);
    EXPECT_NEAR(turned.x, to.x, 1e-5f) << from.x << " " << from.y << " " << from.z;
    EXPECT_NEAR(turned.y, to.y, 1e-5f) << from.x << " " << from.y << " " << from.z;
    EXPECT_NEAR(turned.z, to.z, 1e-5f) << from.x << " " << from.y << " " << from.z;
  }
  const TR_point4f same = TR_quaternion_newQuaternion(TR_point3f{0, 2, 0}, TR_point3f{0, 3, 0});
  EXPECT_FLOAT_EQ(same.w, 1.0f);
  const TR_point4f zero = TR_quaternion_newQuaternion(TR_point3f{0, 0, 0}, TR_point3f{0, 3, 0});
  EXPECT_FLOAT_EQ(zero.w, 1.0f);
  axis = TR_point3f{0, 0, 0};
  EXPECT_EQ(TR_quaternion_getAxisAngle(TR_point4f{0, 0, 0, 1}, &axis, &angle), 3);
  EXPECT_FLOAT_EQ(angle, 0.0f);
  EXPECT_FLOAT_EQ(axis.z, 1.0f);

  // Matrix and quaternion forms of a rotation agree.
  const TR_point4f q = TR_quaternion_setAxisAngle(TR_point3f{0, 0, 1}, 0.7f);
  float m[16];
  TR_quaternion_quaternionToMatrix(q, m);
  const TR_point4f back = TR_quaternion_matrixToQuaternion(m);
  EXPECT_NEAR(back.z, q.z, 1e-6);
  EXPECT_NEAR(back.w, q.w, 1e-6);
  const TR_point4f twice = TR_quaternion_multiplyQuaternion(q, q);
  EXPECT_NEAR(twice.w, std::cos(0.7), 1e-6);
}

// ---- Coordinate spaces and result codes ----

class Spaces : public WorldTest {};

TEST_F(Spaces, ScreenTransformsAndTheirEdgeCases) {
  TR_Camera* camera = world->camera;
  camera->rasterScale = 10;
  camera->xOffset = 100;
  camera->yOffset = 50;
  // An identity screen matrix whose w row yields 0: x and y stay undivided.
  float* screen = &camera->cameraToScreen.mat[0][0][0];
  TR_matrix_build4x4IdentityMatrix(screen);
  screen[15] = 0;
  const TR_point3f r = TR_worldToScreen(world, 0, TR_point3f{1, 2, 3});
  EXPECT_FLOAT_EQ(r.x, 100 - 10);
  EXPECT_FLOAT_EQ(r.y, 20 + 50);
  EXPECT_FLOAT_EQ(r.z, 3);
  // Raster and screen map both ways by the same offsets (x comes back
  // mirrored, as the way from the screen to the camera expects it): the
  // rasteriser and the camera rays of the ray-traced hider see one picture.
  const TR_point3f back = TR_render_frameToScreen(world, r);
  EXPECT_FLOAT_EQ(back.x, -1);
  EXPECT_FLOAT_EQ(back.y, 2);
  // Depth 0 in perspective: the camera point is scaled by 1/10000.
  camera->fov = 90;
  const TR_point3f w = TR_screenToWorld(world, 0, TR_point3f{110, 60, 0});
  EXPECT_NEAR(w.x, 1.0f / 10000, 1e-9);
  EXPECT_NEAR(w.y, -1.0f / 10000, 1e-9);
  EXPECT_FLOAT_EQ(w.z, 0);
  // Null worlds leave camera-only transforms alone.
  const TR_point3f p = TR_worldToCamera(nullptr, 0, TR_point3f{1, 2, 3});
  EXPECT_FLOAT_EQ(p.y, 2);

  TR_Object* object = nullptr;
  ASSERT_EQ(TR_objects_add(world, &object), 0);
  const TR_point3f zero = TR_objectToWorldV(world, object, 0, TR_point3f{0, 0, 0});
  EXPECT_EQ(zero.x, 0);
  EXPECT_EQ(zero.y, 0);
  EXPECT_EQ(zero.z, 0);
}

TEST_F(Spaces, ObjectAndCameraTransformsRoundTrip) {
  TR_Object* object = nullptr;
  ASSERT_EQ(TR_objects_add(world, &object), 0);
  TR_Attribute* attribute = TR_objects_attribute(world, int(object->attributeIndex));
  ASSERT_NE(attribute, nullptr);
  // Object space is world space moved by (10, 0, 0) and scaled by 2 along x;
  // the camera sits at z = -5 looking down +z.
  for (int m = 0; m < 2; ++m) {
    float* toWorld = &attribute->objectToWorld.mat[m][0][0];
    float* toObject = &attribute->worldToObject.mat[m][0][0];
    TR_matrix_build4x4IdentityMatrix(toWorld);
    TR_matrix_build4x4IdentityMatrix(toObject);
    toWorld[0] = 2;
    toWorld[3] = 10;
    toObject[0] = 0.5f;
    toObject[3] = -5;
    float* toCamera = &world->camera->worldToCamera.mat[m][0][0];
    float* fromCamera = &world->camera->cameraToWorld.mat[m][0][0];
    TR_matrix_build4x4IdentityMatrix(toCamera);
    TR_matrix_build4x4IdentityMatrix(fromCamera);
    toCamera[11] = 5;
    fromCamera[11] = -5;
  }
  const TR_point3f p{1, 2, 3};
  const TR_point3f c = TR_objectToCamera(world, object, 1, p);
  EXPECT_FLOAT_EQ(c.x, 12);
  EXPECT_FLOAT_EQ(c.z, 8);
  const TR_point3f back = TR_cameraToObject(world, object, 1, c);
  EXPECT_FLOAT_EQ(back.x, p.x);
  EXPECT_FLOAT_EQ(back.y, p.y);
  EXPECT_FLOAT_EQ(back.z, p.z);
  // Directions lose the translation and come out unit length.
  const TR_point3f d = TR_worldToObjectV(world, object, 0, TR_point3f{4, 0, 0});
  EXPECT_FLOAT_EQ(d.x, 1);
  EXPECT_FLOAT_EQ(d.y, 0);
  // The attribute form of the screen step agrees with the object form.
  const TR_point3f s{3, 4, 7};
  const TR_point3f viaObject = TR_screenToObject(world, object, 1, s);
  const TR_point3f viaAttribute = TR_screenToObject_ASI(world, attribute, 1, s);
  EXPECT_FLOAT_EQ(viaObject.x, viaAttribute.x);
  EXPECT_FLOAT_EQ(viaObject.y, viaAttribute.y);
  EXPECT_FLOAT_EQ(viaObject.z, viaAttribute.z);
}

TEST_F(Spaces, ResultCodesReportTheirMessages) {
  struct Case {
    int code;
    char const* message;
  } const cases[] = {{1, "A file IO error has occured."}, {2, "Out of memory!"}, {3, "Bad parameter encountered."}};
  for (auto const& c : cases) {
    Printed().clear();
    TR_handleError(world, c.code);
    EXPECT_NE(Printed().find(c.message), std::string::npos) << c.code;
  }
  for (int silent : {0, 4}) {
    Printed().clear();
    TR_handleError(world, silent);
    EXPECT_TRUE(Printed().empty()) << silent;
  }
  TR_SysStr text("name");
  EXPECT_STREQ(text.Str(), "name");
  text.Set("");
  EXPECT_EQ(text.Str(), nullptr);
}

// ---- Control vertices ----

TEST(ControlVertices, BilinearCellAndRounding) {
  TR_CV cvs[4];
  memset(cvs, 0, sizeof(cvs));
  const float P[4][3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 4}};
  const float N[4][3] = {{0, 0, 2}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}};
  for (int i = 0; i < 4; ++i) {
    memcpy(cvs[i].P, P[i], sizeof(P[i]));
    memcpy(cvs[i].N, N[i], sizeof(N[i]));
    cvs[i].s = float(i);
  }
  const TR_CV first = TR_CV_bilerp(0, 0, cvs, 1);
  EXPECT_FLOAT_EQ(first.N[2], 1.0f);  // normalised
  EXPECT_FLOAT_EQ(first.s, 0.0f);
  const TR_CV last = TR_CV_bilerp(1, 1, cvs, 1);
  EXPECT_FLOAT_EQ(last.P[2], 4.0f);
  EXPECT_FLOAT_EQ(last.s, 3.0f);
  // Opposite normals in the second row cancel to a zero that stays zero: the
  // final normal comes from the first row alone.
  const TR_CV middle = TR_CV_bilerp(0.5f, 0.5f, cvs, 1);
  EXPECT_FLOAT_EQ(middle.N[0], 0.0f);
  EXPECT_FLOAT_EQ(middle.N[2], 1.0f);
  TR_CV round = cvs[0];
  round.screenP[0] = 2.5f;
  round.screenP[1] = -2.5f;
  EXPECT_FLOAT_EQ(TR_CV_round(round).screenP[0], 3.0f);
  EXPECT_FLOAT_EQ(TR_CV_round(round).screenP[1], -3.0f);
}

// ---- Polygons and objects ----

// A world whose raster is the object's x, y (mirrored x) scaled by s:
// orthographic identity camera, raster origin at (0, 0).
class Pipeline : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    TR_Camera* camera = world->camera;
    camera->projection = 2;
    camera->rasterScale = 1;
    camera->xOffset = 0;
    camera->yOffset = -0.5f;
    camera->rasterBounds = TR_Rect{-1000, -1000, 1000, 1000};
    world->gridSize = 256;
    world->sides = 2;
  }

  // A polygon object with corners in grid order at depth 5.
  TR_Object* Quad(float const corners[4][2], float z = 5.0f) {
    TR_Object* object = nullptr;
    EXPECT_EQ(TR_objects_add(world, &object), 0);
    TR_polyCV* cvs = static_cast<TR_polyCV*>(calloc(4, sizeof(TR_polyCV)));
    for (int i = 0; i < 4; ++i) {
      cvs[i].P[0] = corners[i][0];
      cvs[i].P[1] = corners[i][1];
      cvs[i].P[2] = z;
      cvs[i].N[2] = -1;
      cvs[i].s = float(i & 1);
      cvs[i].t = float(i >> 1);
    }
    object->primData = cvs;
    object->motionSamples = 1;
    object->flags = TR_OBJ_POLY_DATA | TR_OBJ_KEEP_SMOOTH_NORMAL | TR_OBJ_ALREADY_BEZIER;
    object->boundFunc = TR_polygon_bound;
    object->areaFunc = TR_polygon_area;
    object->splitFunc = TR_polygon_split;
    object->diceFunc = TR_polygon_dice;
    object->attributeIndex = uint32_t(world->currentAttribute);
    TR_objects_bound(world, object);
    return object;
  }

  TR_Object* Rect(float w, float h) {
    const float corners[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
    return Quad(corners);
  }
};

TEST_F(Pipeline, PolygonDicingFollowsRasterSizeRateAndGridFlags) {
  struct Case {
    float width, height, rate;
    uint32_t gridFlags;
    int gridSize, nu, nv;
  } const cases[] = {
      {10, 10, 1, 0x1, 256, 10, 10},  // worked value: 10 x 10 pixels at rate 1
      {10, 10, 5, 0x1, 256, 2, 2},    // rate 5 keeps the 2 x 2 grid
      {10, 10, 1, 0x2, 256, 13, 13},  // binary dicing: 10 becomes 13
      {40, 10, 1, 0x1, 400, 40, 10},
      {40, 10, 1, 0x0, 400, 40, 10},  // object shape agrees with the raster
      {40, 10, 1, 0x1, 256, 25, 10},  // the grid budget takes columns first
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " rate " << c.rate << " flags " << c.gridFlags);
    Current()->shadingRate = c.rate;
    Current()->gridFlags = c.gridFlags;
    world->gridSize = c.gridSize;
    TR_Object* object = Rect(c.width, c.height);
    ASSERT_EQ(TR_polygon_dice(world, object), 0);
    ASSERT_NE(object->grids, nullptr);
    EXPECT_EQ(object->grids[0].nu, c.nu);
    EXPECT_EQ(object->grids[0].nv, c.nv);
    EXPECT_EQ(object->primData, nullptr);
  }
}

TEST_F(Pipeline, SliverSpanningMoreVerticesThanAnIntHoldsDicesWithinTheBudget) {
  // A thin parallelogram along the diagonal whose four edges are each some
  // 140000 pixels long: the raster counts of both directions multiply past
  // an int. The budget still gives the grid it gives any quad that large.
  Current()->shadingRate = 1;
  Current()->gridFlags = 0x1;
  world->gridSize = 256;
  const float L = 100000;
  const float corners[4][2] = {{-L, -L}, {0, 0}, {0, 1}, {L, L + 1}};
  TR_Object* object = Quad(corners);
  ASSERT_EQ(TR_polygon_dice(world, object), 0);
  ASSERT_NE(object->grids, nullptr);
  EXPECT_EQ(object->grids[0].nu, 16);
  EXPECT_EQ(object->grids[0].nv, 16);
}

TEST_F(Pipeline, ProjectedGridsHoldTheFullTransformOfEveryVertex) {
  // Projection keeps each vertex's camera-space point for the cull and its
  // raster position; whatever grid size and motion sample, every raster
  // position must be the full transform of that vertex, to the bit.
  struct Case {
    int projection;  // 2 orthographic, else perspective
    float rate;      // 5 dices 2 x 2, 1 dices 10 x 10 (more points than fit beside the call)
    int samples;
  } const cases[] = {{2, 5, 1}, {2, 1, 1}, {0, 5, 1}, {0, 1, 1}, {0, 5, 2}, {0, 1, 2}};
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << "projection " << c.projection << " rate " << c.rate << " samples "
                                    << c.samples);
    world->camera->projection = 2;
    Current()->shadingRate = c.rate;
    Current()->gridFlags = 0;
    TR_Object* object = Rect(10, 10);
    ASSERT_EQ(TR_polygon_dice(world, object), 0);
    ASSERT_NE(object->grids, nullptr);
    const int count = object->grids[0].nu * object->grids[0].nv;
    if (c.samples == 2) {
      TR_Grid* grids = static_cast<TR_Grid*>(realloc(object->grids, 2 * sizeof(TR_Grid)));
      ASSERT_NE(grids, nullptr);
      grids[1] = grids[0];
      grids[1].cvs = static_cast<TR_CV*>(malloc(size_t(count) * sizeof(TR_CV)));
      memcpy(grids[1].cvs, grids[0].cvs, size_t(count) * sizeof(TR_CV));
      for (int i = 0; i < count; ++i) grids[1].cvs[i].P[0] += 0.25f;
      object->grids = grids;
      object->motionSamples = 2;
    }
    // Each sample its own placement, and a camera that divides by depth.
    for (int m = 0; m < 2; ++m) {
      float(&o)[4][4] = Current()->objectToWorld.mat[m];
      o[0][0] = 1.5f + 0.5f * m, o[1][1] = 0.75f, o[0][3] = 0.3f, o[1][3] = -0.2f * m, o[2][3] = 1.0f + m;
    }
    world->camera->projection = c.projection;
    for (int m = 0; m < 2; ++m) {
      float(&k)[4][4] = world->camera->cameraToScreen.mat[m];
      memset(k, 0, sizeof(k));
      k[0][0] = k[1][1] = k[2][2] = 1.0f;
      if (c.projection == 2)
        k[3][3] = 1.0f;
      else
        k[3][2] = 1.0f;
    }
    world->frustumCulling = 1;
    for (int s = 0; s < c.samples; ++s)
      for (int i = 0; i < count; ++i) object->grids[s].cvs[i].screenP[0] = object->grids[s].cvs[i].screenP[1] = -7;
    TR_objects_projectToScreen(world, object);
    ASSERT_EQ(object->flags & (TR_OBJ_CULLED | TR_OBJ_RELEASED), 0u);
    for (int s = 0; s < c.samples; ++s)
      for (int i = 0; i < count; ++i) {
        TR_CV const& cv = object->grids[s].cvs[i];
        const TR_point3f expected = TR_objectToScreen(world, object, s, TR_point3f{cv.P[0], cv.P[1], cv.P[2]});
        EXPECT_EQ(cv.screenP[0], expected.x) << s << " " << i;
        EXPECT_EQ(cv.screenP[1], expected.y) << s << " " << i;
        EXPECT_EQ(cv.screenP[2], expected.z) << s << " " << i;
      }
    world->frustumCulling = 0;
  }
}

TEST_F(Pipeline, AspectCorrectionUsesTheObjectShapeAndSkipsFlatExtents) {
  // A square in object space stretched four times along x on the way to the
  // raster dices square: the larger count follows the object's shape.
  Current()->gridFlags = 0;
  Current()->objectToWorld.mat[0][0][0] = 4.0f;
  TR_Object* square = Rect(10, 10);
  ASSERT_EQ(TR_polygon_dice(world, square), 0);
  EXPECT_EQ(square->grids[0].nu, 10);
  EXPECT_EQ(square->grids[0].nv, 10);
  // No extent along v in object x, y (a quad standing along z): the raster
  // counts stay as they are instead of dividing by zero.
  Current()->objectToWorld.mat[0][0][0] = 1.0f;
  Current()->objectToWorld.mat[0][1][1] = 0.0f;
  Current()->objectToWorld.mat[0][1][2] = 1.0f;
  TR_Object* object = nullptr;
  ASSERT_EQ(TR_objects_add(world, &object), 0);
  TR_polyCV* cvs = static_cast<TR_polyCV*>(calloc(4, sizeof(TR_polyCV)));
  const float P[4][3] = {{0, 0, 5}, {10, 0, 5}, {0, 0, 15}, {10, 0, 15}};
  for (int i = 0; i < 4; ++i) memcpy(cvs[i].P, P[i], sizeof(P[i]));
  object->primData = cvs;
  object->motionSamples = 1;
  object->attributeIndex = uint32_t(world->currentAttribute);
  TR_polygon_bound(world, object);
  ASSERT_EQ(TR_polygon_dice(world, object), 0);
  EXPECT_EQ(object->grids[0].nu, 10);
  EXPECT_EQ(object->grids[0].nv, 10);
}

TEST_F(Pipeline, PolygonSplitHalvesAcrossTheLongerEdgeAndCullsBackFaces) {
  TR_Object* square = Rect(10, 10);
  TR_Object *first = nullptr, *second = nullptr;
  ASSERT_EQ(TR_polygon_split(world, square, &first, &second), 0);
  ASSERT_EQ(first, square);
  ASSERT_NE(second, nullptr);
  TR_polyCV const* a = static_cast<TR_polyCV const*>(first->primData);
  TR_polyCV const* b = static_cast<TR_polyCV const*>(second->primData);
  // Equal edges split across v: the first keeps the top half.
  EXPECT_FLOAT_EQ(a[2].P[1], 5.0f);
  EXPECT_FLOAT_EQ(b[0].P[1], 5.0f);
  EXPECT_FLOAT_EQ(b[3].P[1], 10.0f);
  EXPECT_FLOAT_EQ(b[0].t, 0.5f);
  EXPECT_EQ(second->flags, first->flags);
  EXPECT_NEAR(TR_polygon_area(world, first) + TR_polygon_area(world, second), 200.0f, 1e-3);

  // One-sided: a quad whose normals and winding face away is removed.
  world->sides = 1;
  world->camera->eyePosition[2] = -100.0f;
  TR_Object* away = Rect(10, 10);
  for (int i = 0; i < 4; ++i) static_cast<TR_polyCV*>(away->primData)[i].N[2] = 1.0f;
  ASSERT_EQ(TR_polygon_split(world, away, &first, &second), 0);
  EXPECT_EQ(first, nullptr);
  EXPECT_TRUE(away->flags & TR_OBJ_RELEASED);
  world->sides = 2;
  TR_Object* kept = Rect(10, 10);
  for (int i = 0; i < 4; ++i) static_cast<TR_polyCV*>(kept->primData)[i].N[2] = 1.0f;
  ASSERT_EQ(TR_polygon_split(world, kept, &first, &second), 0);
  EXPECT_EQ(first, kept);
}

TEST_F(Pipeline, ObjectsReleaseOnTheLastReferenceAndStopSplittingAtTheLimit) {
  TR_Object* object = Rect(4, 4);
  object->refCount = 2;
  TR_objects_cull(world, object);
  EXPECT_NE(object->primData, nullptr);
  TR_objects_cull(world, object);
  EXPECT_EQ(object->primData, nullptr);
  EXPECT_EQ(object->flags & (TR_OBJ_RELEASED | TR_OBJ_CULLED), TR_OBJ_RELEASED | TR_OBJ_CULLED);
  TR_objects_cull(world, object);  // a third release finds it released

  TR_Object* busy = Rect(4, 4);
  busy->splitCount = 51501;
  TR_Object *first = nullptr, *second = nullptr;
  EXPECT_EQ(TR_objects_split(world, busy, &first, &second), 0);
  EXPECT_EQ(first, nullptr);
  EXPECT_TRUE(busy->flags & TR_OBJ_RELEASED);

  TR_Object* still = Rect(4, 4);
  EXPECT_FLOAT_EQ(still->screenMoveFactor, 1.0f);
  EXPECT_FLOAT_EQ(TR_objects_minmove(world, still), 0.0f);
}

TEST_F(Pipeline, ObjectsBehindTheEyeKeepTheRasterAndGoAtTheSplitLimit) {
  const float corners[4][2] = {{0, 0}, {4, 0}, {0, 4}, {4, 4}};
  world->eyeSplit = 3;
  TR_Object* behind = Quad(corners, -5.0f);
  EXPECT_FLOAT_EQ(behind->screenRect.left, world->camera->rasterBounds.left);
  EXPECT_FALSE(behind->flags & TR_OBJ_RELEASED);
  behind->splitCount = 3;
  TR_objects_bound(world, behind);
  EXPECT_TRUE(behind->flags & TR_OBJ_RELEASED);
}

// A quad that moves from in front of the eye to behind it over the shutter
// is held to the same split limit as one that stays behind: below the limit
// it keeps the whole raster as its bound, the split that reaches the limit
// drops both halves instead of splitting on.
TEST_F(Pipeline, MovingObjectsCrossingTheEyeGoAtTheSplitLimit) {
  TR_Camera* camera = world->camera;
  for (TR_Transform* t : {&Current()->objectToWorld, &camera->worldToCamera, &camera->cameraToScreen}) {
    memcpy(t->mat[1], t->mat[0], sizeof(t->mat[0]));
    t->samples = 2;
  }
  world->eyeSplit = 3;
  const float corners[4][2] = {{0, 0}, {40, 0}, {0, 40}, {40, 40}};
  TR_Object* moving = Quad(corners, 5.0f);
  TR_polyCV* cvs = static_cast<TR_polyCV*>(calloc(8, sizeof(TR_polyCV)));
  memcpy(cvs, moving->primData, 4 * sizeof(TR_polyCV));
  memcpy(cvs + 4, moving->primData, 4 * sizeof(TR_polyCV));
  for (int i = 4; i < 8; ++i) cvs[i].P[2] = -5.0f;
  free(moving->primData);
  moving->primData = cvs;
  moving->motionSamples = 2;
  TR_objects_bound(world, moving);
  ASSERT_FALSE(moving->flags & TR_OBJ_RELEASED);
  EXPECT_FLOAT_EQ(moving->screenRect.left, camera->rasterBounds.left);
  EXPECT_FLOAT_EQ(moving->screenRect.right, camera->rasterBounds.right);

  // Splits below the limit go on; the one that reaches it drops the halves.
  int splits = 0;
  TR_Object *first = moving, *second = nullptr;
  while (splits < 10 && first == moving && !(moving->flags & TR_OBJ_RELEASED)) {
    ASSERT_EQ(TR_objects_split(world, moving, &first, &second), 0);
    ++splits;
    if (moving->splitCount < 3) {
      ASSERT_NE(second, nullptr);
      EXPECT_FALSE(second->flags & TR_OBJ_RELEASED) << "split " << splits;
    }
  }
  EXPECT_EQ(splits, 3);
  EXPECT_TRUE(moving->flags & TR_OBJ_RELEASED);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->flags & TR_OBJ_RELEASED);
}

TEST_F(Pipeline, DisplacementBoundWidensTheScreenRectangle) {
  Current()->displacementBounds = 1.0f;
  TR_Object* object = Rect(4, 4);
  EXPECT_FLOAT_EQ(object->screenRect.right - object->screenRect.left, 6.0f);
  EXPECT_FLOAT_EQ(object->minZ, 4.0f);
}

TEST_F(Pipeline, BucketsTakeObjectsByTheirWidenedBound) {
  world->bucketSize[0] = world->bucketSize[1] = 16;
  world->bucketsAcross = 4;
  world->bucketsDown = 3;
  world->bucketsTotal = 12;
  world->filterWidth[0] = world->filterWidth[1] = 2;
  world->buckets = static_cast<TR_Bucket**>(calloc(12, sizeof(TR_Bucket*)));
  world->bucketLock = new BMutex;
  TR_Object object;
  TR_InitObject(world, &object);
  object.attributeIndex = 0;
  // Ends inside column 1 (x up to 20): the ceiling also enters column 2.
  object.screenRect = TR_Rect{2, 2, 20, 10};
  TR_objects_addToBuckets(world, &object);
  std::vector<int> filled;
  for (int i = 0; i < 12; ++i)
    if (world->buckets[i]) filled.push_back(i);
  EXPECT_EQ(filled, (std::vector<int>{0, 1, 2, 4, 5, 6}));
  EXPECT_EQ(object.refCount, 6);
  for (int i : filled) TR_buckets_removeObject(world, world->buckets[i], &object);
  EXPECT_EQ(object.refCount, 0);
  // Left of the table: nothing.
  object.screenRect = TR_Rect{-100, 2, -40, 10};
  TR_objects_addToBuckets(world, &object);
  EXPECT_EQ(object.refCount, 0);
  for (int i = 0; i < 12; ++i)
    if (world->buckets[i]) TR_buckets_endBucket(world, world->buckets[i]);
  free(world->buckets);
  world->buckets = nullptr;
  delete world->bucketLock;
  world->bucketLock = nullptr;
}

// A vertex just in front of the eye, or an objects file from elsewhere,
// gives a bound further out than an int reaches: it still covers the
// buckets it spans, and a bound that is no number covers none.
TEST_F(Pipeline, BucketsTakeObjectsWhoseBoundIsBeyondAnInt) {
  world->bucketSize[0] = world->bucketSize[1] = 16;
  world->bucketsAcross = 4;
  world->bucketsDown = 3;
  world->bucketsTotal = 12;
  world->filterWidth[0] = world->filterWidth[1] = 2;
  world->bucketLock = new BMutex;
  const float nan = std::nanf("");
  struct Case {
    char const* what;
    TR_Rect bound;
    std::vector<int> filled;
  } const cases[] = {
      {"wider than an int both ways", TR_Rect{-1e20f, 2, 1e20f, 10}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"reaching past an int to the right", TR_Rect{20, 2, 3e9f, 10}, {1, 2, 3, 5, 6, 7}},
      {"taller than an int", TR_Rect{2, -5e12f, 10, 5e12f}, {0, 1, 4, 5, 8, 9}},
      {"wholly past an int to the left", TR_Rect{-1e30f, 2, -1e29f, 10}, {}},
      {"wholly past an int below", TR_Rect{2, 4e9f, 10, 8e9f}, {}},
      {"not a number", TR_Rect{nan, 2, 20, 10}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world->buckets = static_cast<TR_Bucket**>(calloc(12, sizeof(TR_Bucket*)));
    TR_Object object;
    TR_InitObject(world, &object);
    object.attributeIndex = 0;
    object.screenRect = c.bound;
    TR_objects_addToBuckets(world, &object);
    std::vector<int> filled;
    for (int i = 0; i < 12; ++i)
      if (world->buckets[i]) filled.push_back(i);
    EXPECT_EQ(filled, c.filled);
    EXPECT_EQ(object.refCount, int(c.filled.size()));
    for (int i : filled) {
      TR_buckets_removeObject(world, world->buckets[i], &object);
      TR_buckets_endBucket(world, world->buckets[i]);
    }
    free(world->buckets);
    world->buckets = nullptr;
  }
  delete world->bucketLock;
  world->bucketLock = nullptr;
}

namespace {
int sDiced = 0;
// Counts the dice and lets the object go, so that nothing is rasterised.
int CountDice(TR_World*, TR_Object* object) {
  ++sDiced;
  // Released as a dicing releases the corners it has diced.
  free(object->primData);
  object->primData = nullptr;
  object->flags |= TR_OBJ_RELEASED;
  return 0;
}
}  // namespace

// A bucket's occlusion test takes the object's bound as far as it spans:
// one reaching further than an int (a vertex just in front of the eye) is
// not hidden by a near surface over its first rows alone.
TEST_F(Pipeline, OcclusionTestTakesABoundBeyondAnIntAsFarAsItSpans) {
  world->bucketSize[0] = world->bucketSize[1] = 16;
  world->samplingRate[0] = world->samplingRate[1] = 1;
  world->filterWidth[0] = world->filterWidth[1] = 1;
  world->aBuf = static_cast<aBuffer*>(calloc(1, sizeof(aBuffer)));
  world->bucketX = world->bucketY = 0;
  TR_setABufferAroundBucket(world);
  TR_HierarchicalZBuffer hzb;
  ASSERT_EQ(hzb.Init(world->aBuf->right - world->aBuf->left, world->aBuf->bottom - world->aBuf->top), 0);
  // A near surface over the first five rows of the bucket.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < world->aBuf->right - world->aBuf->left; ++x) hzb.SetZDepth(x, y, 1.0f);
  world->hzb = &hzb;
  struct Case {
    char const* what;
    TR_Rect bound;
    int diced;
  } const cases[] = {
      {"behind the near rows", TR_Rect{2, 1.6f, 10, 3}, 0},
      {"reaching the open rows", TR_Rect{2, 1.6f, 10, 12}, 1},
      {"reaching below past an int", TR_Rect{2, 1.6f, 10, 3e9f}, 1},
      {"behind the near rows and reaching right past an int", TR_Rect{2, 1.6f, 3e9f, 3}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TR_Object* object = Rect(4, 4);
    object->screenRect = c.bound;
    object->minZ = 5.0f;
    object->diceFunc = CountDice;
    object->refCount = 1;
    sDiced = 0;
    TR_render_submitObject(world, object);
    EXPECT_EQ(sDiced, c.diced);
    TR_objects_remove(world, object);
  }
  world->hzb = nullptr;
  free(world->aBuf);
  world->aBuf = nullptr;
}

// A micropolygon with a corner of no number or at infinity (a displacement
// that divided by zero, a vertex on the eye plane) places no sample through
// that corner: its fragments would have no depth and no place in the quad,
// sort before everything in their cells and resolve them to no number, a
// hole through the opaque card behind. What the quad's other triangle
// covers it still takes.
TEST_F(Pipeline, MicropolygonsWithCornersOfNoNumberLeaveTheCardBehindWhole) {
  world->samplingRate[0] = world->samplingRate[1] = 2;
  world->aBuf = static_cast<aBuffer*>(calloc(1, sizeof(aBuffer)));
  ASSERT_EQ(aB_initABuffer(world->aBuf, -2, -2, 34, 34, 4, world), 0);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  // A 2 x 2 grid over raster x0..x1, y0..y1 at depth z of colour (r, 0, b).
  auto grid = [&](float x0, float y0, float x1, float y1, float z, float r, float b) {
    TR_Object* object = Rect(4, 4);
    object->refCount = 1;
    object->grids = static_cast<TR_Grid*>(calloc(1, sizeof(TR_Grid)));
    object->grids[0] = TR_Grid{2, 2, static_cast<TR_CV*>(calloc(4, sizeof(TR_CV)))};
    for (int i = 0; i < 4; ++i) {
      TR_CV& cv = object->grids[0].cvs[i];
      cv.screenP[0] = i & 1 ? x1 : x0;
      cv.screenP[1] = i & 2 ? y1 : y0;
      cv.screenP[2] = z;
      cv.Ci[0] = r, cv.Ci[2] = b;
      cv.Oi[0] = cv.Oi[1] = cv.Oi[2] = 1.0f;
      cv.shaded = 1;
    }
    object->screenRect = TR_Rect{x0, y0, x1, y1};
    return object;
  };
  struct Case {
    char const* what;
    int vertex, axis;  // axis 3: all of the raster position
    float value;
  } const cases[] = {
      {"a corner of no number", 1, 3, nan},      {"a first corner of no number", 0, 3, nan},
      {"a corner at infinity across", 3, 0, inf}, {"a corner at infinity up", 2, 1, -inf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TR_Object* card = grid(1, 1, 15, 15, 8, 0, 1);
    TR_Object* broken = grid(3, 3, 12, 12, 5, 1, 0);
    TR_CV& bad = broken->grids[0].cvs[c.vertex];
    for (int k = 0; k < 3; ++k)
      if (c.axis == 3 || c.axis == k) bad.screenP[k] = c.value;
    EXPECT_EQ(TR_render_rasterizePatch(world, card), 0);
    EXPECT_EQ(TR_render_rasterizePatch(world, broken), 0);
    // Every cell over the card resolves to it or the broken quad, opaque.
    const float black[3] = {0, 0, 0};
    int wrong = 0;
    for (int y = 4; y < 28; ++y)
      for (int x = 4; x < 28; ++x) {
        const int index = (y + 2) * world->aBuf->width + (x + 2);
        aB_indexSumPixels(index, black, world->aBuf, -1);
        float const* cell = world->aBuf->resolved + size_t(index) * 4;
        const bool red = cell[1] == 1.0f && cell[3] == 0.0f, blue = cell[1] == 0.0f && cell[3] == 1.0f;
        if (!(cell[0] == 1.0f && (red || blue)) && ++wrong <= 3)
          ADD_FAILURE() << "sample " << x << ", " << y << " is " << cell[0] << " " << cell[1] << " " << cell[2]
                        << " " << cell[3];
      }
    EXPECT_EQ(wrong, 0);
    aB_disposeABufferPixels(world->aBuf);
    TR_objects_remove(world, card);
    TR_objects_remove(world, broken);
  }
  aB_disposeABuffer(world->aBuf);
  free(world->aBuf);
  world->aBuf = nullptr;
}

// The same holds for a diced grid: one whose corners reach further than an
// int below the near rows is rasterised into the open rows.
TEST_F(Pipeline, GridOcclusionTestTakesCornersBeyondAnIntAsFarAsTheySpan) {
  world->bucketSize[0] = world->bucketSize[1] = 16;
  world->samplingRate[0] = world->samplingRate[1] = 1;
  world->filterWidth[0] = world->filterWidth[1] = 1;
  world->aBuf = static_cast<aBuffer*>(calloc(1, sizeof(aBuffer)));
  ASSERT_EQ(aB_initABuffer(world->aBuf, -1, -1, 17, 17, 4, world), 0);
  TR_HierarchicalZBuffer hzb;
  ASSERT_EQ(hzb.Init(18, 18), 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 18; ++x) hzb.SetZDepth(x, y, 1.0f);
  world->hzb = &hzb;
  struct Case {
    char const* what;
    float bottom;
    bool rasterised;
  } const cases[] = {
      {"behind the near rows", 3, false},
      {"reaching the open rows", 12, true},
      {"reaching below past an int", 3e9f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TR_Object* object = Rect(4, 4);
    object->refCount = 1;
    object->grids = static_cast<TR_Grid*>(calloc(1, sizeof(TR_Grid)));
    object->grids[0] = TR_Grid{2, 2, static_cast<TR_CV*>(calloc(4, sizeof(TR_CV)))};
    const float corners[4][2] = {{2, 1.6f}, {10, 1.6f}, {2, c.bottom}, {10, c.bottom}};
    for (int i = 0; i < 4; ++i) {
      TR_CV& cv = object->grids[0].cvs[i];
      cv.screenP[0] = corners[i][0];
      cv.screenP[1] = corners[i][1];
      cv.screenP[2] = 5.0f;
      cv.Oi[0] = cv.Oi[1] = cv.Oi[2] = 1.0f;
      cv.shaded = 1;
    }
    object->screenRect = TR_Rect{2, 1.6f, 10, c.bottom};
    const aB_fillMark before = aB_mark(world->aBuf);
    EXPECT_EQ(TR_render_rasterizePatch(world, object), 0);
    EXPECT_EQ(!(aB_mark(world->aBuf) == before), c.rasterised);
    aB_disposeABufferPixels(world->aBuf);
    TR_objects_remove(world, object);
  }
  world->hzb = nullptr;
  aB_disposeABuffer(world->aBuf);
  free(world->aBuf);
  world->aBuf = nullptr;
}

TEST_F(Pipeline, BucketOrderTakesOpaqueNearestFirstThenTransparentFarthestFirst) {
  Current()->flags &= ~uint32_t(TR_ATTR_CAN_BE_TRANSPARENT);
  const int transparent = TR_objects_newAttribute(world, world->currentAttribute, nullptr);
  TR_objects_attribute(world, transparent)->flags |= TR_ATTR_CAN_BE_TRANSPARENT;
  TR_Object objects[4];
  const float depths[4] = {5, 1, 3, 2};
  const uint32_t kinds[4] = {0, 0, uint32_t(transparent), uint32_t(transparent)};
  TR_Bucket bucket;
  bucket.lock = new BMutex;
  for (int i = 0; i < 4; ++i) {
    TR_InitObject(world, &objects[i]);
    objects[i].sortDepth = depths[i];
    objects[i].attributeIndex = kinds[i];
    TR_buckets_addObject(world, &bucket, &objects[i]);
  }
  TR_buckets_beginBucket(world, &bucket);
  std::vector<float> order;
  while (TR_Object* next = TR_buckets_getFirstObject(world, &bucket)) order.push_back(next->sortDepth);
  EXPECT_EQ(order, (std::vector<float>{1, 5, 3, 2}));
  free(bucket.objects);
  delete bucket.lock;
}

// Polygons that name shared corners bound, measure, split and dice as the
// same polygons holding their own corners do, to the bit; corners that
// touch are kept once.
TEST_F(Pipeline, PolygonsOfSharedCornersBoundSplitAndDiceAsWithTheirOwn) {
  Current()->shadingRate = 1;
  Current()->gridFlags = 0x1;
  world->gridSize = 256;
  const float quads[][4][2] = {
      {{0, 0}, {6, 0}, {0, 4}, {6, 4}},              // diced to a grid
      {{6, 0}, {8.5f, 0}, {6, 4}, {8.5f, 4}},        // shares an edge with the first
      {{-0.0f, 7}, {0.3f, 7}, {0.1f, 7.4f}, {0.3f, 7.4f}},  // smaller than a sample, signed zero
      {{10, 10}, {40, 10}, {10, 31}, {40, 31}},      // split to the grid budget first
  };
  const int n = int(sizeof(quads) / sizeof(quads[0]));
  struct Result {
    TR_Rect rect;
    float minZ, area;
    int splitCorners;
    std::vector<float> grid;
  };
  auto measure = [&](bool share) -> std::vector<Result> {
    std::vector<TR_Object*> objects;
    for (auto const& q : quads) objects.push_back(Quad(q, 5.5f));
    if (share) {
      TR_objects_shareCorners(world);
      for (TR_Object* o : objects) EXPECT_TRUE(TR_objects_sharesCorners(world, o));
      // Sixteen corners, two pairs of them the same.
      EXPECT_EQ(world->objects->cornerIndexCount, size_t(n));
    } else {
      for (TR_Object* o : objects) EXPECT_FALSE(TR_objects_sharesCorners(world, o));
    }
    std::vector<Result> results;
    // Their ray-tracing triangles: in this identity space they name the
    // polygons' own shared corners, but for the polygon whose -0 comes out
    // of the world transform as +0 (its triangles keep corners of their own).
    float bounds[2][3] = {{1e6f, 1e6f, 1e6f}, {-1e6f, -1e6f, -1e6f}};
    TR_TRAX_createTriangles(world, bounds);
    EXPECT_EQ(world->numRayPrimitives, uint32_t(2 * n));
    EXPECT_EQ(world->rayCornerTableUsed, share ? 4u : uint32_t(4 * n));
    Result rays{};
    for (uint32_t k = 0; k < world->numRayPrimitives; ++k) {
      TRAX_Polygon const* t = static_cast<TRAX_Polygon const*>(world->rayPrimitives[k]);
      for (int c = 0; c < 3; ++c) {
        const TRAX_Vector3 p = t->getCoord(c), q = t->getNormal(c), r = t->PRef(TRAX_Vector2{0.25f, 0.5f});
        const TRAX_Vector2 st = t->getTexCoord(c);
        rays.grid.insert(rays.grid.end(), {p.x, p.y, p.z, q.x, q.y, q.z, r.x, r.y, r.z, st.x, st.y});
      }
    }
    results.push_back(rays);
    TR_TRAX_clearTriangles(world);
    for (int i = 0; i < n; ++i) {
      TR_Object* o = objects[size_t(i)];
      Result r{};
      TR_objects_bound(world, o);
      r.rect = o->screenRect;
      r.minZ = o->minZ;
      r.area = TR_polygon_area(world, o);
      if (i == 3) {
        TR_Object *first = nullptr, *second = nullptr;
        EXPECT_EQ(TR_objects_split(world, o, &first, &second), 0);
        EXPECT_FALSE(TR_objects_sharesCorners(world, o));
        EXPECT_NE(second, nullptr);
        if (second) {
          TR_polyCV const* half = static_cast<TR_polyCV const*>(second->primData);
          for (int k = 0; k < 4; ++k) r.grid.insert(r.grid.end(), half[k].P, half[k].P + 3);
          r.splitCorners = 4;
        }
      }
      EXPECT_EQ(TR_polygon_dice(world, o), 0);
      EXPECT_EQ(o->primData, nullptr);
      if (o->grids) {
        TR_Grid const& g = o->grids[0];
        r.grid.push_back(float(g.nu));
        r.grid.push_back(float(g.nv));
        for (int k = 0; k < g.nu * g.nv; ++k) {
          TR_CV const& cv = g.cvs[k];
          for (float const* f : {cv.P, cv.screenP, cv.PRef, cv.N, cv.Ng}) r.grid.insert(r.grid.end(), f, f + 3);
          r.grid.push_back(cv.s);
          r.grid.push_back(cv.t);
        }
      }
      results.push_back(r);
    }
    if (share) {
      EXPECT_NE(world->objects->cornerIndices, nullptr);
    }
    TR_objects_freeAll(world);
    EXPECT_EQ(world->objects->cornerIndices, nullptr);
    return results;
  };
  const std::vector<Result> own = measure(false), shared = measure(true);
  ASSERT_EQ(own.size(), shared.size());
  for (size_t i = 0; i < own.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(memcmp(&own[i].rect, &shared[i].rect, sizeof(TR_Rect)), 0);
    EXPECT_EQ(memcmp(&own[i].minZ, &shared[i].minZ, sizeof(float)), 0);
    EXPECT_EQ(memcmp(&own[i].area, &shared[i].area, sizeof(float)), 0);
    EXPECT_EQ(own[i].splitCorners, shared[i].splitCorners);
    ASSERT_EQ(own[i].grid.size(), shared[i].grid.size());
    EXPECT_EQ(memcmp(own[i].grid.data(), shared[i].grid.data(), own[i].grid.size() * sizeof(float)), 0);
  }
  EXPECT_GT(own[0].grid.size(), 2 + 4 * 17u);  // the first is diced finer than its corners
}

// The corner table looks for a corner only among the last ones it added: a
// strip of quads longer than that window, closed by a quad on its first
// corners, still gives every polygon exactly its own corners back.
TEST_F(Pipeline, SharedCornersOfALongStripAreEachPolygonsOwn) {
  const int quads = 20000;
  std::vector<TR_Object*> objects;
  std::vector<TR_polyCV> own;
  auto add = [&](float x0, float x1) {
    const float corners[4][2] = {{x0, 0}, {x1, 0}, {x0, 1}, {x1, 1}};
    TR_Object* o = Quad(corners);
    TR_polyCV* c = static_cast<TR_polyCV*>(o->primData);
    for (int k = 0; k < 4; ++k) c[k].s = c[k].P[0] * 0.001f, c[k].t = c[k].P[1];  // the same where quads meet
    objects.push_back(o);
    own.insert(own.end(), c, c + 4);
  };
  for (int i = 0; i < quads; ++i) add(float(i) * 0.5f, float(i + 1) * 0.5f);
  add(0.5f, 0.0f);  // the first quad's corners, met again long after
  TR_objects_shareCorners(world);
  int wrong = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    ASSERT_TRUE(TR_objects_sharesCorners(world, objects[i]));
    TR_polyCV back[4];
    TR_objects_cornersOf(world, objects[i], back);
    for (int k = 0; k < 4; ++k) {
      TR_polyCV const& a = own[4 * i + size_t(k)];
      wrong += memcmp(a.P, back[k].P, sizeof(a.P)) != 0 || memcmp(a.PRef, back[k].PRef, sizeof(a.PRef)) != 0 ||
               memcmp(a.N, back[k].N, sizeof(a.N)) != 0 || a.s != back[k].s || a.t != back[k].t;
    }
  }
  EXPECT_EQ(wrong, 0);
  // Quads that meet share their corners within the window.
  uint32_t const* first = static_cast<uint32_t const*>(objects[1]->primData);
  uint32_t const* before = static_cast<uint32_t const*>(objects[0]->primData);
  EXPECT_EQ(first[0], before[1]);
  EXPECT_EQ(first[2], before[3]);
}

// The bucket's order is sorted on copies of the depths; it must be the
// order the comparison gives, also for depths that compare equal with
// different bits (signed zeros), infinities, negative and tiny depths, equal
// depths (the address decides) and a NaN (the comparison's own sort).
TEST_F(Pipeline, BucketOrderIsTheComparisonsOrderForEveryKindOfDepth) {
  Current()->flags &= ~uint32_t(TR_ATTR_CAN_BE_TRANSPARENT);
  const int transparent = TR_objects_newAttribute(world, world->currentAttribute, nullptr);
  TR_objects_attribute(world, transparent)->flags |= TR_ATTR_CAN_BE_TRANSPARENT;
  const float inf = std::numeric_limits<float>::infinity();
  const float depths[] = {0.0f, -0.0f, 1.0f, -1.0f, 2.5f, 1e-40f, -1e-40f, inf, -inf, 1e30f, 3.0f, 3.0f};
  struct Case {
    char const* name;
    bool withNaN;
  };
  const Case cases[] = {{"ordinary depths", false}, {"a NaN among them", true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TR_Object> objects(600);
    uint32_t seed = 12345;
    auto next = [&seed]() { return seed = seed * 1664525u + 1013904223u; };
    TR_Bucket bucket;
    bucket.lock = new BMutex;
    for (size_t i = 0; i < objects.size(); ++i) {
      TR_InitObject(world, &objects[i]);
      objects[i].sortDepth = depths[(next() >> 16) % (sizeof(depths) / sizeof(depths[0]))];
      objects[i].attributeIndex = (next() >> 16) % 3 == 0 ? uint32_t(transparent) : 0u;
    }
    if (c.withNaN) objects[17].sortDepth = std::numeric_limits<float>::quiet_NaN();
    // Entered out of address order.
    for (size_t i = 0; i < objects.size(); ++i)
      TR_buckets_addObject(world, &bucket, &objects[(i * 7) % objects.size()]);
    std::vector<TR_Object*> expected(bucket.objects, bucket.objects + bucket.count);
    std::sort(expected.begin(), expected.end(),
              [this](TR_Object const* a, TR_Object const* b) { return TR_ObjectCompare(world, a, b); });
    TR_buckets_beginBucket(world, &bucket);
    ASSERT_EQ(bucket.count, int(expected.size()));
    int differing = 0;
    for (size_t i = 0; i < expected.size(); ++i) differing += bucket.objects[i] != expected[i] ? 1 : 0;
    EXPECT_EQ(differing, 0);
    free(bucket.objects);
    delete bucket.lock;
  }
}

// A bucket that skips an object as only passing it over must be one whose
// A-buffer rectangle the object's bound misses, where submitting it would
// have stopped at once: rectangles near bucket edges, at several sampling
// rates and filter widths.
TEST_F(Pipeline, BucketsThatOnlyPassAnObjectOverLieOutsideItsBound) {
  world->bucketSize[0] = world->bucketSize[1] = 16;
  world->bucketsAcross = 4;
  world->bucketsDown = 3;
  world->bucketsTotal = 12;
  world->aBuf = static_cast<aBuffer*>(calloc(1, sizeof(aBuffer)));
  world->bucketLock = new BMutex;
  struct Setting {
    float rate, filter;
  };
  const Setting settings[] = {{1, 1}, {3, 0.5f}, {2, 2}, {4, 1.5f}};
  const float corners[][4] = {{1, 1, 3, 3},       {14.5f, 2, 15.5f, 3},   {17.2f, 17.2f, 17.9f, 17.9f},
                              {30, 30, 34, 33},   {0.1f, 40, 63.9f, 41}, {47.6f, 15.1f, 48.4f, 16.9f}};
  int passedOver = 0;
  for (Setting const& setting : settings) {
    world->samplingRate[0] = world->samplingRate[1] = setting.rate;
    world->filterWidth[0] = world->filterWidth[1] = setting.filter;
    for (auto const& box : corners) {
      SCOPED_TRACE(::testing::Message() << "rate " << setting.rate << ", filter " << setting.filter << ", box "
                                        << box[0] << " " << box[1] << " " << box[2] << " " << box[3]);
      world->buckets = static_cast<TR_Bucket**>(calloc(12, sizeof(TR_Bucket*)));
      const float quad[4][2] = {{-box[0], box[1]}, {-box[2], box[1]}, {-box[0], box[3]}, {-box[2], box[3]}};
      TR_Object* object = Quad(quad);
      ASSERT_NE(object, nullptr);
      ASSERT_NEAR(object->screenRect.left, box[0], 1e-4f);
      TR_objects_addToBuckets(world, object);
      for (int index = 0; index < 12; ++index) {
        if (!world->buckets[index]) continue;
        world->bucketX = (index % 4) * 16;
        world->bucketY = (index / 4) * 16;
        TR_setABufferAroundBucket(world);
        if (!TR_objects_onlyPassesOver(world, object)) continue;
        ++passedOver;
        const float sx = setting.rate, sy = setting.rate;
        const TR_Rect a{world->aBuf->left / sx, world->aBuf->top / sy, world->aBuf->right / sx,
                        world->aBuf->bottom / sy};
        TR_Rect const& r = object->screenRect;
        EXPECT_TRUE(r.right < a.left || r.left > a.right || r.bottom < a.top || r.top > a.bottom)
            << "bucket " << index;
      }
      for (int i = 0; i < 12; ++i)
        if (world->buckets[i]) {
          TR_buckets_removeObject(world, world->buckets[i], object);
          TR_buckets_endBucket(world, world->buckets[i]);
        }
      free(world->buckets);
      world->buckets = nullptr;
    }
  }
  // The ceiling enters every object in buckets it misses: some are skipped.
  EXPECT_GT(passedOver, 20);
  free(world->aBuf);
  world->aBuf = nullptr;
  delete world->bucketLock;
  world->bucketLock = nullptr;
}

// ---- Shader trees and the root node ----

// Nodes evaluated by the tests: a constant colour, counted.
int sEvaluations = 0;
TR_rgbColor ConstantNode(TR_World*, SMP_node* node, TR_Globals* globals, int) {
  ++sEvaluations;
  globals->Oi[0] = 0.25f;
  return TR_rgbColor{node->inputs[0].theColor[0], node->inputs[0].theColor[1], node->inputs[0].theColor[2]};
}

struct Tree {
  explicit Tree(int count) : nodes(size_t(count)), inputs(size_t(count) * 4) {
    for (int n = 0; n < count; ++n) {
      SMP_node& node = nodes[size_t(n)];
      memset(&node, 0, sizeof(node));
      node.numNodes = count;
      node.nodes = nodes.data();
      node.inputSize = 4;
      node.inputs = &inputs[size_t(n) * 4];
      node.evaluator = ConstantNode;
      for (int i = 0; i < 4; ++i) node.inputs[i] = SMP_input{nullptr, SMP_InputColor, -1, 0, -1, {1, 1, 1}, nullptr};
    }
  }
  SMP_input& In(int node, int input) { return inputs[size_t(node) * 4 + size_t(input)]; }
  std::vector<SMP_node> nodes;
  std::vector<SMP_input> inputs;
};

class Shading : public WorldTest {
 protected:
  TR_Globals globals{};
};

TEST_F(Shading, ColourFormScalesAndSelects) {
  struct Case {
    SMP_InputType_ type;
    float own[3];
    int component;
    float linked[3];
    float want[3];
  } const cases[] = {
      {SMP_InputColor, {0.5f, 1, 2}, -1, {1, 1, 1}, {0.5f, 1, 2}},  // worked value
      {SMP_InputVector, {0.5f, 1, 2}, -1, {1, 1, 1}, {1, 1, 1}},
      {SMP_InputColor, {1, 1, 1}, 1, {0.2f, 0.4f, 0.6f}, {0.4f, 0.4f, 0.4f}},
      {SMP_InputColor, {1, 1, 1}, -1, {0.2f, 0.4f, 0.6f}, {0.2f, 0.4f, 0.6f}},
  };
  for (auto const& c : cases) {
    Tree tree(2);
    memcpy(tree.In(0, 0).theColor, c.own, sizeof(c.own));
    tree.In(0, 0).inputType = c.type;
    tree.In(0, 0).nodeIndex = 1;
    tree.In(0, 0).nodeOutputComponentIndex = c.component;
    memcpy(tree.In(1, 0).theColor, c.linked, sizeof(c.linked));
    const TR_rgbColor r = SMP_dispatchColorNode(world, &tree.nodes[0], &globals, 0);
    EXPECT_FLOAT_EQ(r.r, c.want[0]);
    EXPECT_FLOAT_EQ(r.g, c.want[1]);
    EXPECT_FLOAT_EQ(r.b, c.want[2]);
  }
  // Unlinked (-1 or an index equal to numNodes): the own value, unselected.
  Tree tree(1);
  tree.In(0, 0).theColor[1] = 7;
  tree.In(0, 0).nodeOutputComponentIndex = 0;
  for (int index : {-1, 1}) {
    tree.In(0, 0).nodeIndex = index;
    EXPECT_FLOAT_EQ(SMP_dispatchColorNode(world, &tree.nodes[0], &globals, 0).g, 7.0f);
  }
}

TEST_F(Shading, FloatFormMeansSelectsAndScales) {
  struct Case {
    int nodeIndex, component;
    float want;
  } const cases[] = {{1, -1, 4.0f}, {1, 1, 4.0f}, {1, 5, 0.0f}, {-1, -1, 2.0f}};
  for (auto const& c : cases) {
    Tree tree(2);
    tree.In(0, 0).theColor[0] = 2;
    tree.In(0, 0).theColor[1] = tree.In(0, 0).theColor[2] = 0;
    tree.In(0, 0).nodeIndex = c.nodeIndex;
    tree.In(0, 0).nodeOutputComponentIndex = c.component;
    const float linked[3] = {1, 2, 3};
    memcpy(tree.In(1, 0).theColor, linked, sizeof(linked));
    EXPECT_FLOAT_EQ(SMP_dispatchFloatNode(world, &tree.nodes[0], &globals, 0), c.want)
        << c.nodeIndex << " " << c.component;
  }
}

TEST_F(Shading, NodeCacheEvaluatesOncePerPointAndThread) {
  Tree tree(2);
  tree.In(0, 0).nodeIndex = tree.In(0, 1).nodeIndex = 1;
  world->nodeCacheOn = 1;
  world->threadIndex = 3;
  sEvaluations = 0;
  SMP_dispatchColorNode(world, &tree.nodes[0], &globals, 0);
  globals.Oi[0] = 0.9f;
  SMP_dispatchColorNode(world, &tree.nodes[0], &globals, 1);
  EXPECT_EQ(sEvaluations, 1);
  EXPECT_FLOAT_EQ(globals.Oi[0], 0.25f);  // restored from the first evaluation
  // Thread 5's slot survives a clearing by thread 3.
  tree.nodes[1].cache[5].valid = 1;
  SMP_clearNodeCache(world, &tree.nodes[0], 99);
  EXPECT_EQ(tree.nodes[1].cache[3].valid, 0);
  EXPECT_EQ(tree.nodes[1].cache[5].valid, 1);
  // Slots of neighbouring threads never share a cache line.
  EXPECT_GE(sizeof(SMP_nodeCacheSlot), 128u);
  world->nodeCacheOn = 0;
  world->threadIndex = 0;
}

TEST_F(Shading, ClonesCopyOnlyStringsOfStringInputs) {
  Tree tree(1);
  char name[] = "Image_Source", path[] = "a.tif", colourName[] = "Color";
  tree.In(0, 0) = SMP_input{name, SMP_InputString, -1, -1, -1, {0, 0, 0}, nullptr};
  tree.In(0, 1) = SMP_input{colourName, SMP_InputColor, -1, -1, -1, {0, 0, 0}, path};
  tree.In(0, 2) = SMP_input{name, SMP_InputString, -1, -1, -1, {0, 0, 0}, path};
  TR_shaderTree_ source{tree.nodes.data(), 1, 0}, clone{nullptr, 0, 0};
  ASSERT_EQ(SMP_cloneShader(world, &source, &clone), 0);
  EXPECT_EQ(clone.nodes[0].inputs[0].theString, nullptr);
  EXPECT_EQ(clone.nodes[0].inputs[1].theString, nullptr);
  EXPECT_STREQ(clone.nodes[0].inputs[2].theString, "a.tif");
  EXPECT_STREQ(clone.nodes[0].inputs[1].inputName, "Color");
  TR_shaderTree_* handle = &clone;
  EXPECT_EQ(SMP_disposeShader(&handle), 0);
  EXPECT_EQ(clone.nodes, nullptr);
  EXPECT_EQ(clone.numNodes, 0);
  handle = nullptr;
  EXPECT_EQ(SMP_disposeShader(&handle), 3);
  EXPECT_EQ(SMP_disposeShader(nullptr), 3);
  EXPECT_EQ(SMP_disposeShader2(nullptr), 3);
  EXPECT_EQ(SMP_getShaderComponentID(nullptr, "object"), -1);
  SMP_addComponent(world, "twice", ConstantNode);
  SMP_addComponent(world, "twice", ConstantNode);
  EXPECT_EQ(SMP_getShaderComponentID(world, "twice"), 0);
}

TEST_F(Shading, RootNodeByShadingMode) {
  Tree tree(2);
  tree.nodes[0].evaluator = SMP_shadernode_object;
  const float big = 1e6f, nan = std::numeric_limits<float>::quiet_NaN();
  tree.In(1, 0).theColor[0] = big;
  tree.In(1, 0).theColor[1] = nan;
  tree.In(1, 0).theColor[2] = -2;
  tree.In(0, 0).nodeIndex = 1;
  tree.In(0, 1).theColor[1] = 0.5f;
  struct Case {
    int mode;
    bool clamped;
  } const cases[] = {{0, true}, {3, false}, {4, false}};
  for (auto const& c : cases) {
    globals = TR_Globals{};
    globals.Os[0] = globals.Os[1] = globals.Os[2] = 1;
    world->shadingMode = c.mode;
    SMP_shadernode_object(world, &tree.nodes[0], &globals, 0);
    EXPECT_FLOAT_EQ(globals.Ci[0], c.clamped ? 100000.0f : big) << c.mode;
    EXPECT_EQ(std::isnan(globals.Ci[1]), !c.clamped) << c.mode;
    if (c.clamped) {
      EXPECT_FLOAT_EQ(globals.Ci[1], 0.0f);
    }
    EXPECT_FLOAT_EQ(globals.Ci[2], -2.0f);
    EXPECT_FLOAT_EQ(globals.Oi[1], 0.5f);  // the linked node's Oi is replaced by Os × opacity
  }

  // Bump and displacement move P by 10 h along the incoming normal.
  tree.In(1, 0).theColor[0] = tree.In(1, 0).theColor[1] = tree.In(1, 0).theColor[2] = 0.1f;
  tree.In(0, 2).nodeIndex = tree.In(0, 3).nodeIndex = 1;
  tree.In(0, 2).theColor[0] = tree.In(0, 3).theColor[0] = 1;
  struct Move {
    int mode;
    bool allow;
    int inputs;
    float moved;
  } const moves[] = {{1, false, 4, 2.0f}, {2, true, 4, 2.0f}, {2, false, 4, 0.0f}, {2, true, 3, 0.0f}, {5, true, 4, 0.0f}};
  for (auto const& m : moves) {
    globals = TR_Globals{};
    globals.N[2] = 2.0f;
    world->shadingMode = m.mode;
    world->allowDisplacement = m.allow;
    tree.nodes[0].inputSize = m.inputs;
    SMP_shadernode_object(world, &tree.nodes[0], &globals, 0);
    EXPECT_NEAR(globals.P[2], m.moved, 1e-6) << m.mode << " " << m.allow << " " << m.inputs;
    EXPECT_FLOAT_EQ(globals.N[2], 2.0f);  // the normal is given back as it came
  }
  // An unlinked Bump does nothing whatever its own value.
  tree.In(0, 2).nodeIndex = -1;
  tree.nodes[0].inputSize = 4;
  globals = TR_Globals{};
  globals.N[2] = 1.0f;
  world->shadingMode = 1;
  SMP_shadernode_object(world, &tree.nodes[0], &globals, 0);
  EXPECT_FLOAT_EQ(globals.P[2], 0.0f);
  world->shadingMode = 0;
}

// A bump or displacement height of no number, an infinite one, or one whose
// move leaves the float range keeps the point where it was; finite moves
// are made as ever.
TEST_F(Shading, RootNodeKeepsAPointWhoseMoveIsNoNumber) {
  Tree tree(2);
  tree.nodes[0].evaluator = SMP_shadernode_object;
  tree.In(0, 2).nodeIndex = tree.In(0, 3).nodeIndex = 1;
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    float height;
    float normal;
    float z;  // where P ends along z, from 3
  } const cases[] = {{0.1f, 2.0f, 5.0f}, {-0.1f, 1.0f, 2.0f}, {nan, 1.0f, 3.0f}, {inf, 1.0f, 3.0f},
                     {-inf, 1.0f, 3.0f}, {3e38f, 1.0f, 3.0f}, {0.0f, inf, 3.0f}};
  world->allowDisplacement = 1;
  for (int mode : {1, 2})
    for (auto const& c : cases) {
      tree.In(1, 0).theColor[0] = tree.In(1, 0).theColor[1] = tree.In(1, 0).theColor[2] = c.height;
      globals = TR_Globals{};
      globals.P[0] = 1.0f, globals.P[1] = -2.0f, globals.P[2] = 3.0f;
      globals.N[2] = c.normal;
      world->shadingMode = mode;
      SMP_shadernode_object(world, &tree.nodes[0], &globals, 0);
      SCOPED_TRACE(testing::Message() << "mode " << mode << " height " << c.height << " normal " << c.normal);
      EXPECT_EQ(globals.P[0], 1.0f);
      EXPECT_EQ(globals.P[1], -2.0f);
      EXPECT_NEAR(globals.P[2], c.z, 1e-5f);
      EXPECT_EQ(globals.N[2], c.normal);
    }
  world->shadingMode = 0;
}

// ---- Grid shading ----

TEST_F(Pipeline, GlobalsOfAVertex) {
  TR_Object* object = Rect(10, 10);
  ASSERT_EQ(TR_polygon_dice(world, object), 0);
  TR_Grid& grid = object->grids[0];
  TR_Globals g;
  TR_render_setupGlobals(world, &g, object, 0);
  EXPECT_FLOAT_EQ(g.Cs[0], 1.0f);
  EXPECT_FLOAT_EQ(g.ior, 1.0f);
  EXPECT_DOUBLE_EQ(g.gridDu, 1.0 / grid.nu);
  EXPECT_NEAR(g.du, 1.0 / 9, 1e-6);
  EXPECT_NEAR(g.dPdu[0], 10.0f / 9 * grid.nu, 1e-4);
  EXPECT_EQ(world->lightLoopRestart, 1);
  // Equal texture coordinates give the smallest step, never 0.
  for (int i = 0; i < grid.nu * grid.nv; ++i) grid.cvs[i].s = 0.5f;
  TR_render_setupGlobals(world, &g, object, 0);
  EXPECT_DOUBLE_EQ(g.du, 1.1920928955078125e-07);
  // Uniform coordinates replace s, t but not u, v.
  object->hasUniformST = 1;
  object->uniformST[0] = 0.25f;
  object->uniformST[1] = 0.75f;
  TR_render_setupGlobals(world, &g, object, 0);
  EXPECT_FLOAT_EQ(g.s, 0.25f);
  EXPECT_FLOAT_EQ(g.u, 0.5f);
  EXPECT_DOUBLE_EQ(g.dv, 0.001);
}

TEST_F(Pipeline, GeometricNormalsOfFlatAndDegenerateGrids) {
  TR_Object* object = Rect(10, 10);
  ASSERT_EQ(TR_polygon_dice(world, object), 0);
  TR_Grid& grid = object->grids[0];
  TR_render_calculateGeometricNormals(world, object, grid.cvs);
  for (int i = 0; i < grid.nu * grid.nv; ++i) EXPECT_NEAR(std::fabs(grid.cvs[i].Ng[2]), 1.0f, 1e-6) << i;
  for (int i = 0; i < grid.nu * grid.nv; ++i) memset(grid.cvs[i].P, 0, sizeof(grid.cvs[i].P));
  TR_render_calculateGeometricNormals(world, object, grid.cvs);
  for (int i = 0; i < grid.nu * grid.nv; ++i) EXPECT_FLOAT_EQ(grid.cvs[i].Ng[2], 1.0f) << i;
}

TEST_F(Pipeline, FallbackShadingIsLambertPlusSpecularWithFullOpacity) {
  float from[3] = {0, 0, -10}, intensity = 0.5f, white[3] = {1, 1, 1};
  TR_RiLightSource(world, "pointlight", "from", from, "intensity", &intensity, "lightcolor", white, nullptr);
  TR_Object* object = Rect(10, 10);
  ASSERT_EQ(TR_polygon_dice(world, object), 0);
  TR_render_displace(world, object);
  const int centre = 5 * object->grids[0].nu + 5;
  const TR_rgbColor c = TR_render_shade(world, object, centre);
  TR_CV const& cv = object->grids[0].cvs[centre];
  EXPECT_EQ(cv.shaded, 1);
  EXPECT_FLOAT_EQ(cv.Oi[0], 1.0f);
  // Diffuse 0.5 × cos plus a highlight of at most 0.5.
  EXPECT_GT(c.r, 0.4f);
  EXPECT_LE(c.r, 1.0f);
  EXPECT_FLOAT_EQ(c.r, c.g);
  // Without lights the fallback is black but opaque.
  TR_RiInitLights(world);
  TR_Object* dark = Rect(10, 10);
  ASSERT_EQ(TR_polygon_dice(world, dark), 0);
  const TR_rgbColor black = TR_render_shade(world, dark, 0);
  EXPECT_FLOAT_EQ(black.r, 0.0f);
  EXPECT_FLOAT_EQ(dark->grids[0].cvs[0].Oi[2], 1.0f);
}

// A node whose first evaluations run out of memory; later ones give red.
int sShadeFailures = 0;
TR_rgbColor RunsOutOfMemoryNode(TR_World*, SMP_node*, TR_Globals*, int) {
  if (sShadeFailures > 0) {
    --sShadeFailures;
    throw std::bad_alloc();
  }
  return TR_rgbColor{1, 0, 0};
}

// A vertex whose shading throws (its thread out of memory) is given back
// unshaded, and the next caller shades it: before, it stayed marked as
// being shaded and every other thread that needed it waited for ever for a
// thread that had ended. A vertex next to it is untouched.
TEST_F(Pipeline, AVertexWhoseShadingThrowsIsShadedByTheNextCaller) {
  Tree tree(2);
  tree.nodes[0].evaluator = SMP_shadernode_object;
  tree.nodes[1].evaluator = RunsOutOfMemoryNode;
  tree.In(0, 0).nodeIndex = 1;
  Current()->surface = TR_shaderTree_{tree.nodes.data(), 2, 0};
  TR_Object* object = Rect(10, 10);
  ASSERT_EQ(TR_polygon_dice(world, object), 0);
  TR_render_displace(world, object);
  TR_CV const& failing = object->grids[0].cvs[3];
  TR_CV const& neighbour = object->grids[0].cvs[4];
  sShadeFailures = 1;
  EXPECT_THROW(TR_render_shadeOnce(world, object, 3), std::bad_alloc);
  ASSERT_EQ(failing.shaded, 0) << "the vertex is given back";
  EXPECT_EQ(neighbour.shaded, 0);
  TR_render_shadeOnce(world, object, 3);
  EXPECT_EQ(failing.shaded, 1);
  EXPECT_EQ(neighbour.shaded, 0);
  Current()->surface = TR_shaderTree_{nullptr, 0, 0};
}

// A node whose value rises along world x: 0.05 per unit.
TR_rgbColor RampNode(TR_World*, SMP_node*, TR_Globals* globals, int) {
  const float h = 0.05f * globals->P[0];
  return TR_rgbColor{h, h, h};
}

TEST_F(Pipeline, DisplacementMovesPointsAndBumpOnlyBendsNormals) {
  Tree tree(2);
  tree.nodes[0].evaluator = SMP_shadernode_object;
  tree.nodes[1].evaluator = RampNode;
  tree.In(0, 2).nodeIndex = tree.In(0, 3).nodeIndex = 1;
  Current()->surface = TR_shaderTree_{tree.nodes.data(), 2, 0};
  struct Case {
    bool allow;
    bool moved;
  } const cases[] = {{true, true}, {false, false}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.allow);
    world->allowDisplacement = c.allow;
    TR_Object* object = Rect(10, 10);
    ASSERT_EQ(TR_polygon_dice(world, object), 0);
    TR_render_displace(world, object);
    TR_Grid const& grid = object->grids[0];
    TR_CV const& far = grid.cvs[grid.nu - 1];  // x = 10: h = 0.5
    if (c.moved) {
      EXPECT_NEAR(far.P[2], 0.0f, 1e-4);  // 10 h along N = (0, 0, -1)
      EXPECT_NEAR(far.Pdelta[2], 5.0f, 1e-4);
    } else {
      EXPECT_FLOAT_EQ(far.P[2], 5.0f);
    }
    // Either way the bump pass tilts the normals along x.
    EXPECT_GT(std::fabs(grid.cvs[grid.nu / 2].N[0]), 0.01f);
    const double length = std::sqrt(double(far.N[0]) * far.N[0] + double(far.N[1]) * far.N[1] + double(far.N[2]) * far.N[2]);
    EXPECT_NEAR(length, 1.0, 1e-5);
  }
  Current()->surface = TR_shaderTree_{nullptr, 0, 0};
}

// A bump or a displacement rising along x bends the smooth normal towards
// the slope of the moved surface on the normal's own side, whichever way the
// grid is wound: a grid whose geometric normals face away from its smooth
// normals (as a polygon wound counter-clockwise about its normal gives)
// must not shade a raised surface as a dent.
TEST_F(Pipeline, BumpAndDisplacementBendTheNormalTheSameWayWhicheverSideTheGridFaces) {
  world->allowDisplacement = 1;
  for (const int input : {2, 3}) {  // Bump, Displacement
    Tree tree(2);
    tree.nodes[0].evaluator = SMP_shadernode_object;
    tree.nodes[1].evaluator = RampNode;
    tree.In(0, input).nodeIndex = 1;
    tree.In(0, input).theColor[0] = tree.In(0, input).theColor[1] = tree.In(0, input).theColor[2] = 1;
    Current()->surface = TR_shaderTree_{tree.nodes.data(), 2, 0};
    for (const float side : {-1.0f, 1.0f}) {
      SCOPED_TRACE(testing::Message() << (input == 2 ? "bump" : "displacement") << ", normal side " << side);
      TR_Object* object = Rect(10, 10);
      ASSERT_EQ(TR_polygon_dice(world, object), 0);
      TR_Grid& grid = object->grids[0];
      for (int i = 0; i < grid.nu * grid.nv; ++i) grid.cvs[i].N[2] = side;
      TR_render_displace(world, object);
      // The moved surface is z = 5 + side * 0.5 x: its unit normal on the
      // side of N is (-0.5, 0, side) / |(-0.5, 0, 1)|.
      TR_CV const& middle = grid.cvs[(grid.nv / 2) * grid.nu + grid.nu / 2];
      EXPECT_NEAR(middle.N[0], -0.5 / std::sqrt(1.25), 1e-3);
      EXPECT_NEAR(middle.N[2], side / std::sqrt(1.25), 1e-3);
    }
    Current()->surface = TR_shaderTree_{nullptr, 0, 0};
  }
}

// ---- The light loop ----

TEST_F(Shading, LightLoopVisitsEveryLightThenEnds) {
  struct Case {
    char const* name;
    float attenType;
    float distance;
    float want;  // red of Cl with intensity 2 and colour (1, 0.5, 0.25)
  } const cases[] = {
      {"pointlight", 0, 10, 2.0f},
      {"pointnofalloff", 0, 10, 2.0f},
      {"uberlight", 1, 1032, 2.0f},  // 1032 / d
      {"uberlight", 2, 516, 8.0f},   // 1032² / d²
      {"uberlight", 0, 10, 2.0f},    // default window, cut-on and cut-off pass all
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.attenType);
    TR_RiInitLights(world);
    float from[3] = {0, c.distance, 0}, intensity = 2, colour[3] = {1, 0.5f, 0.25f};
    char const* omni = "omni";
    TR_RiLightSource(world, c.name, "from", from, "intensity", &intensity, "lightcolor", colour, "attentype",
                     &c.attenType, "lighttype", &omni, nullptr);
    world->lightLoopRestart = 1;
    TR_Globals g{};
    ASSERT_TRUE(illuminance(world, &g, TR_point3f{0, 0, 0}, nullptr, 3.1415927f));
    EXPECT_NEAR(g.Cl[0], c.want, 1e-4 * c.want);
    EXPECT_NEAR(g.Cl[2], c.want / 4, 1e-4 * c.want);
    EXPECT_FLOAT_EQ(g.L[1], 1.0f);
    EXPECT_FLOAT_EQ(g.ClShadowed[0], g.Cl[0]);
    EXPECT_FALSE(illuminance(world, &g, TR_point3f{0, 0, 0}, nullptr, 3.1415927f));
    EXPECT_EQ(world->lightLoopIndex, 0);
  }
}

TEST_F(Shading, LightLoopConeAndCacheReplay) {
  float from[3] = {10, 0, 0}, white[3] = {1, 1, 1};
  TR_RiLightSource(world, "pointlight", "from", from, "lightcolor", white, nullptr);
  world->lightCache = new TR_LCache(1);
  // A light 90 degrees off the cone axis (0, 1, 0) with a half-angle of 1.
  world->lightLoopRestart = 1;
  TR_Globals g{};
  ASSERT_TRUE(illuminance(world, &g, TR_point3f{0, 0, 0}, nullptr, 1.0f));
  EXPECT_FLOAT_EQ(g.Cl[0], 0.0f);
  EXPECT_FALSE(illuminance(world, &g, TR_point3f{0, 0, 0}, nullptr, 1.0f));
  // Full cone: lit; a second loop without restart replays the cache even for
  // another point.
  world->lightLoopRestart = 1;
  ASSERT_TRUE(illuminance(world, &g, TR_point3f{0, 0, 0}, nullptr, 3.1415927f));
  EXPECT_FLOAT_EQ(g.Cl[0], 1.0f);
  EXPECT_FALSE(illuminance(world, &g, TR_point3f{0, 0, 0}, nullptr, 3.1415927f));
  EXPECT_EQ(world->lightLoopRestart, 0);
  TR_Globals other{};
  ASSERT_TRUE(illuminance(world, &other, TR_point3f{20, 0, 0}, nullptr, 3.1415927f));
  EXPECT_FLOAT_EQ(other.L[0], 1.0f);  // the cached direction, not -1
  EXPECT_FALSE(illuminance(world, &other, TR_point3f{20, 0, 0}, nullptr, 3.1415927f));
  // Shading for opacity along a ray visits no light.
  other.inLightLoop = 1;
  EXPECT_FALSE(illuminance(world, &other, TR_point3f{0, 0, 0}, nullptr, 3.1415927f));
  delete world->lightCache;
  world->lightCache = nullptr;
}

// ---- Rasterising ----

TEST(Rasterising, InsideTestAndTableIndices) {
  const TR_point2f A[3] = {{0, 0}, {1, 0}, {1, 1}};
  float uv[2];
  // On the diagonal from c0 to c2: inside, with u = v.
  ASSERT_TRUE(TR_pointInTriangle(A, TR_point2f{0.5f, 0.5f}, uv));
  EXPECT_FLOAT_EQ(uv[0], uv[1]);
  ASSERT_TRUE(TR_pointInTriangle(A, TR_point2f{1, 0}, uv));
  EXPECT_FLOAT_EQ(uv[0], 1.0f);
  EXPECT_FLOAT_EQ(uv[1], 0.0f);
  EXPECT_FALSE(TR_pointInTriangle(A, TR_point2f{0, 1}, uv));
  const TR_point2f flat[3] = {{0, 0}, {1, 1}, {2, 2}};
  EXPECT_FALSE(TR_pointInTriangle(flat, TR_point2f{1, 1}, uv));
  // A corner of no number or at infinity holds no point; corners far out
  // whose products pass the float range still hold theirs.
  const float inf = std::numeric_limits<float>::infinity();
  for (TR_point2f bad : {TR_point2f{std::nanf(""), 0}, TR_point2f{inf, 0}, TR_point2f{1, -inf}}) {
    const TR_point2f broken[3] = {{0, 0}, bad, {1, 1}};
    EXPECT_FALSE(TR_pointInTriangle(broken, TR_point2f{0.75f, 0.25f}, uv)) << bad.x << ", " << bad.y;
  }
  const TR_point2f far[3] = {{0, 0}, {1e30f, 0}, {1e30f, 1e30f}};
  ASSERT_TRUE(TR_pointInTriangle(far, TR_point2f{0.75e30f, 0.25e30f}, uv));
  EXPECT_NEAR(uv[0], 0.75f, 1e-5f);
  EXPECT_NEAR(uv[1], 0.25f, 1e-5f);

  // A random value of exactly 1 never indexes past the table.
  EXPECT_EQ(TR_tableIndex(1.0f, 4), 3);
  EXPECT_EQ(TR_tableIndex(0.999f, 4), 3);
  EXPECT_EQ(TR_tableIndex(0.0f, 4), 0);
}

TEST_F(Pipeline, MotionNumbersAndLensPointsStayInTheirStrata) {
  world->samplingRate[0] = world->samplingRate[1] = 2;
  ASSERT_EQ(TR_noise_createMotionNumbers(world), 0);
  ASSERT_EQ(TR_noise_createLensPoints(world), 0);
  TR_LensTables* tables = TR_render_lensTables(world);
  ASSERT_NE(tables, nullptr);
  std::vector<float> times(tables->motionTimes, tables->motionTimes + 4);
  std::sort(times.begin(), times.end());
  EXPECT_EQ(times, (std::vector<float>{0, 0.25f, 0.5f, 0.75f}));
  std::vector<int> index(tables->motionIndex, tables->motionIndex + 4);
  std::sort(index.begin(), index.end());
  EXPECT_EQ(index, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(tables->lensMask, 511);
  for (int k = 0; k < 512; ++k) {
    EXPECT_GE(tables->lensPoints[k].x, 0.0f);
    EXPECT_LE(tables->lensPoints[k].x, 1.0f);
  }
  EXPECT_FLOAT_EQ(TR_render_calculateCoC(world, 3.0f), 0.0f);  // fStop 100000: no depth of field
  TR_noise_destroyLensPoints(world);
  TR_noise_destroyMotionNumbers(world);
  EXPECT_EQ(TR_render_lensTables(world), nullptr);
  EXPECT_EQ(TR_noise_jitter1D(-3, 5), TR_noise_jitter1D(3, 5));
  EXPECT_EQ(TR_noise_jitter1D(3, 5), TR_noise_jitter1D(259, 261));
}

// ---- A-buffer and resolve ----

TEST(ABuffer, FragmentsSortByDepthKeepingInsertionOrderOnTies) {
  aBuffer buffer{};
  ASSERT_EQ(aB_initABuffer(&buffer, 0, 0, 4, 4, 4, nullptr), 0);
  EXPECT_EQ(buffer.width, 4);
  const float depths[4] = {3, 1, 3, 2};
  for (int i = 0; i < 4; ++i) {
    aB_pixel fragment{depths[i], nullptr, 0, 0, nullptr, i};
    ASSERT_EQ(aB_addPixel(1, 2, &buffer, &fragment), 0);
  }
  std::vector<int> order;
  for (aB_pixel* p = buffer.cells[2 * 4 + 1]; p; p = p->next) order.push_back(p->cvIndex);
  EXPECT_EQ(order, (std::vector<int>{1, 3, 0, 2}));
  aB_pixel outside{1, nullptr, 0, 0, nullptr, 9};
  EXPECT_EQ(aB_addPixel(4, 0, &buffer, &outside), 0);
  aB_disposeABufferPixels(&buffer);
  EXPECT_EQ(buffer.cells[9], nullptr);
  EXPECT_EQ(buffer.blockFill, 0);
  aB_disposeABuffer(&buffer);
  EXPECT_EQ(aB_initABuffer(nullptr, 0, 0, 4, 4, 4, nullptr), 2);
}

class Resolve : public Pipeline {};

TEST_F(Resolve, BoxFilterOfWidthOneOverTwoByTwoSamples) {
  world->filter = 1;
  world->filterWidth[0] = world->filterWidth[1] = 1;
  world->samplingRate[0] = world->samplingRate[1] = 2;
  free(world->filterTable);
  world->filterTable = nullptr;
  TR_RiAllocPostFilter(world);
  ASSERT_NE(world->filterTable, nullptr);
  ASSERT_EQ(world->filterTableWidth * world->filterTableHeight, 4);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(world->filterTable[i], 0.25f);

  struct Case {
    float (*filter)(float, float);
    float x, y, want;
  } const cases[] = {
      {TR_render_filter_box, 0.5f, 0.5f, 1.0f},       {TR_render_filter_box, 0.6f, 0.0f, 0.0f},
      {TR_render_filter_triangle, 0.1f, 0.3f, 0.2f},  {TR_render_filter_catmullrom, 0.0f, 0.0f, 1.0f},
      {TR_render_filter_gaussian, 0.0f, 0.0f, 1.0f},  {TR_render_filter_disk, 0.2f, 0.2f, 1.0f},
      {TR_render_filter_disk, 0.3f, 0.2f, 0.0f},      {TR_render_filter_bessel, 0.5f, 0.0f, 0.0f},
      // The Bessel filter peaks at pi in its centre, above the 2 its curve gives there.
      {TR_render_filter_bessel, 0.0f, 0.0f, 3.1415927f}, {TR_render_filter_bessel, 0.25f, 0.0f, 1.4142135f},
  };
  for (auto const& c : cases) EXPECT_NEAR(c.filter(c.x, c.y), c.want, 1e-6) << c.x << "," << c.y;
  EXPECT_FLOAT_EQ(TR_render_filter_sinc(0, 0, 2, 2), 1.0f);
}

// A diced, shaded 2 x 2 quad whose four vertices carry given colours.
TEST_F(Resolve, CompositingAndInterpolationOfFragments) {
  world->aBuf = static_cast<aBuffer*>(calloc(1, sizeof(aBuffer)));
  ASSERT_EQ(aB_initABuffer(world->aBuf, 0, 0, 2, 2, 4, world), 0);
  TR_Object* object = Rect(1, 1);
  ASSERT_EQ(TR_polygon_dice(world, object), 0);
  object->refCount = 1;
  TR_CV* cvs = object->grids[0].cvs;
  for (int i = 0; i < 4; ++i) {
    cvs[i].Ci[0] = float(i);
    cvs[i].PRef[0] = 10.0f + float(i);
    cvs[i].Oi[0] = cvs[i].Oi[1] = cvs[i].Oi[2] = 0.5f;
    cvs[i].shaded = 1;
  }
  aB_pixel fragment{1, nullptr, 0.5f, 0.5f, object, 0};
  float colour[3];
  Current()->shadingInterpolation = 2;
  aB_getPixelColor(world, &fragment, -1, colour);
  EXPECT_FLOAT_EQ(colour[0], 1.5f);
  aB_getPixelColor(world, &fragment, 0, colour);
  EXPECT_FLOAT_EQ(colour[0], 11.5f);
  // Constant interpolation: the first vertex, in the channel asked for.
  Current()->shadingInterpolation = 1;
  aB_getPixelColor(world, &fragment, -1, colour);
  EXPECT_FLOAT_EQ(colour[0], 0.0f);
  aB_getPixelColor(world, &fragment, 0, colour);
  EXPECT_FLOAT_EQ(colour[0], 10.0f);

  // Two half-opaque layers: alpha 0.75, colour = front + back behind it.
  Current()->shadingInterpolation = 2;
  aB_pixel back{2, nullptr, 1, 1, object, 0};
  ASSERT_EQ(aB_addPixel(0, 0, world->aBuf, &back), 0);
  ASSERT_EQ(aB_addPixel(0, 0, world->aBuf, &fragment), 0);
  const float background[3] = {0, 0, 0};
  aB_indexSumPixels(0, background, world->aBuf, -1);
  EXPECT_FLOAT_EQ(world->aBuf->resolved[0], 0.75f);
  EXPECT_FLOAT_EQ(world->aBuf->resolved[1], 1.5f * 0.5f + 3.0f * 0.25f);
  // Depth: the accumulated opacity passes 0.5 only after the second layer.
  EXPECT_FLOAT_EQ(aB_indexSumZPixels(0, world->aBuf), 2.5f);
  aB_disposeABuffer(world->aBuf);
  free(world->aBuf);
  world->aBuf = nullptr;
}

}  // namespace
