// Diffusion profiles (measured and reflectance-driven dipoles, the Gaussian
// skin fit) and the subsurface point cloud: file reading, octree building,
// aggregates and the hierarchical lookup.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "TR_Subsurface.h"
#include "TempFolder.h"

namespace {

// ---- Diffusion profiles ----

TEST(BSSRDF, MeasuredMaterialRowsAreClamped) {
  struct Case {
    int index, row;
  } const cases[] = {{-3, 0}, {0, 0}, {4, 4}, {10, 10}, {11, 10}, {40, 10}};
  for (Case const& c : cases) {
    TR_BSSRDF_Dipole a, b;
    a.Set(c.index, 1.3f, 1.0f);
    b.Set(c.row, 1.3f, 1.0f);
    EXPECT_EQ(a.sigmaA.r, b.sigmaA.r) << c.index;
    EXPECT_EQ(a.sigmaSPrime.b, b.sigmaSPrime.b) << c.index;
  }
  TR_BSSRDF_Dipole apple;
  apple.Set(-3, 1.3f, 1.0f);
  EXPECT_FLOAT_EQ(apple.sigmaSPrime.r, 2.29f * 2.54f);
  EXPECT_FLOAT_EQ(apple.sigmaA.b, 0.046f * 2.54f);
}

TEST(BSSRDF, BoundaryTerm) {
  struct Case {
    float eta, A;
  } const cases[] = {{0.5f, 1.8637f}, {1.0f, 1.8637f}, {1.3f, 4.2949f}};
  for (Case const& c : cases) {
    TR_BSSRDF_Dipole d;
    d.Set(0, c.eta, 1.0f);
    EXPECT_NEAR(d.A, c.A, 1e-3) << c.eta;
  }
  EXPECT_NEAR(TR_BSSRDF_boundary(1.0f), 1.3016f / 0.6984f, 1e-4);
}

TEST(BSSRDF, DipoleProfileStaysWithinBounds) {
  TR_BSSRDF_Dipole d;
  d.Set(8, 1.3f, 1.0f);
  for (float d2 : {0.0f, 1e-8f, 0.01f, 1.0f, 100.0f})
    for (float area : {0.0f, 0.01f, 1.0f, 1e6f}) {
      const TR_rgbColor c = d.Evaluate(d2, area);
      for (float v : {c.r, c.g, c.b}) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
      }
    }
  // Falls off with distance.
  EXPECT_GT(d.Evaluate(0.01f, 0.01f).r, d.Evaluate(1.0f, 0.01f).r);
  EXPECT_EQ(d.Evaluate(0.5f, 0.0f).g, 0.0f);
  for (float v : {d.brdf.r, d.brdf.g, d.brdf.b}) {
    EXPECT_GT(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  // A scale of 0 makes every coefficient 0: black profile, black BRDF.
  TR_BSSRDF_Dipole none;
  none.Set(3, 1.3f, 0.0f);
  EXPECT_EQ(none.zr.r, 1.0f);
  EXPECT_EQ(none.brdf.r, 0.0f);
  const TR_rgbColor black = none.Evaluate(0.1f, 1.0f);
  EXPECT_EQ(black.r + black.g + black.b, 0.0f);
}

TEST(BSSRDF, SolveInvertsTheReflectance) {
  const float A = TR_BSSRDF_boundary(1.3f);
  EXPECT_FLOAT_EQ(TR_BSSRDF_solve(0.0f, A), 0.25f / 32768);
  EXPECT_FLOAT_EQ(TR_BSSRDF_solve(-1.0f, A), 0.25f / 32768);
  EXPECT_FLOAT_EQ(TR_BSSRDF_solve(1.0f, A), 1 - 0.25f / 32768);
  for (float target : {0.05f, 0.2f, 0.5f, 0.8f}) {
    TR_BSSRDF_Dipole d;
    d.Set(TR_rgbColor{target, target, target}, TR_rgbColor{1, 1, 1}, 1.3f);
    EXPECT_NEAR(d.brdf.r, target, 1e-3) << target;
    EXPECT_FLOAT_EQ(d.meanFreePath.g, 2.54f);
  }
  // A mean free path of 0 takes the reflectance itself as sigma_tr.
  TR_BSSRDF_Dipole zero;
  zero.Set(TR_rgbColor{0.7f, 0.6f, 0.5f}, TR_rgbColor{0, 0, 0}, 1.4f);
  EXPECT_FLOAT_EQ(zero.sigmaTr.r, 0.7f);
  EXPECT_FLOAT_EQ(zero.sigmaTr.b, 0.5f);
}

TEST(BSSRDF, GaussianSkin) {
  TR_BSSRDF_GaussianSkin skin;
  EXPECT_EQ(skin.BRDF().g, 1.0f);
  const TR_rgbColor far = skin.Evaluate(20.0001f, 1.0f);
  EXPECT_EQ(far.r + far.g + far.b, 0.0f);
  EXPECT_GT(skin.Evaluate(20.0f, 1.0f).r, 0.0f);
  // At 0 each term is min(1, area / (2 pi v)).
  const float area = 0.05f;
  TR_rgbColor expected{0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    const float g = std::fmin(1.0f, float(area / (6.283185307076 * TR_BSSRDF_GaussianSkin::mD[i])));
    expected.r += g * TR_BSSRDF_GaussianSkin::mC[i].r;
    expected.g += g * TR_BSSRDF_GaussianSkin::mC[i].g;
    expected.b += g * TR_BSSRDF_GaussianSkin::mC[i].b;
  }
  const TR_rgbColor at0 = skin.Evaluate(0.0f, area);
  EXPECT_NEAR(at0.r, expected.r, 1e-6);
  EXPECT_NEAR(at0.b, expected.b, 1e-6);
  // The argument is already the squared distance: each term falls off with
  // exp(-d2 / 2v), the distance squared once.
  const float d2 = 4.0f, tiny = 1e-4f;
  float red = 0;
  for (int i = 0; i < 6; ++i) {
    const float v = TR_BSSRDF_GaussianSkin::mD[i];
    red += std::fmin(1.0f, float(std::exp(-d2 / (2 * v)) / (6.283185307076 * v)) * tiny) *
           TR_BSSRDF_GaussianSkin::mC[i].r;
  }
  EXPECT_NEAR(skin.Evaluate(d2, tiny).r, red, red * 1e-4);
  EXPECT_GT(skin.Evaluate(0.0f, tiny).r, skin.Evaluate(d2, tiny).r);
}

// ---- Point cloud ----

struct Record {
  float P[3];
  float C[3];
  float area;
  int32_t group;
};

std::string cloudFile(std::vector<Record> const& records) {
  std::string bytes(TR_POINTCLOUD_MAGIC, 8);
  bytes.append(reinterpret_cast<char const*>(records.data()), records.size() * sizeof(Record));
  return bytes;
}

class PointCloudTest : public ::testing::Test {
 protected:
  void Load(TR_PointCloud& cloud, std::string const& bytes) {
    ASSERT_TRUE(folder.Ok());
    folder.WriteFile("cloud.ptc", bytes);
    cloud.Load(folder.File("cloud.ptc").c_str());
  }
  testsupport::TempFolder folder{"ptcloud"};
};

TEST_F(PointCloudTest, EmptyWrongOrMissingFilesLeaveAnEmptyCloud) {
  TR_BSSRDF_Dipole model;
  model.Set(TR_rgbColor{0.5f, 0.5f, 0.5f}, TR_rgbColor{1, 1, 1}, 1.3f);
  std::string const files[] = {cloudFile({}), "TRPTC1.0", "TRPT", ""};
  for (std::string const& bytes : files) {
    TR_PointCloud cloud;
    Load(cloud, bytes);
    EXPECT_FALSE(cloud.loaded);
    EXPECT_TRUE(cloud.points.empty());
    const TR_point3 P = {0, 0, 0};
    const TR_rgbColor C{-1, 0.5f, 2};
    const TR_rgbColor plain = cloud.Lookup(P, C, model, 0.2f, false, 1);
    EXPECT_EQ(plain.r, 0.0f);
    EXPECT_EQ(plain.g, 0.5f);
    EXPECT_EQ(plain.b, 2.0f);
    const TR_rgbColor lit = cloud.Lookup(P, C, model, 0.2f, true, 1);
    EXPECT_FLOAT_EQ(lit.g, 0.5f * model.brdf.g);
  }
  TR_PointCloud cloud;
  cloud.Load(folder.File("missing.ptc").c_str());
  EXPECT_FALSE(cloud.loaded);
}

TEST_F(PointCloudTest, RecordsAreCleanedAndGrouped) {
  TR_PointCloud cloud;
  Load(cloud, cloudFile({
                  {{0, 0, 0}, {1, -1, 0.5f}, 0.5f, 1},
                  {{1, 2, 3}, {1, 1, 1}, 0.0f, 1},    // area 0: skipped
                  {{2, -1, 0}, {1, 1, 1}, -0.1f, 1},  // stored with area 0
                  {{5, 5, 5}, {1, 1, 1}, 0.2f, 7},
              }) + "partial");
  ASSERT_TRUE(cloud.loaded);
  ASSERT_EQ(cloud.points.size(), 3u);
  EXPECT_EQ(cloud.points[0].irradiance.g, 0.0f);
  EXPECT_EQ(cloud.points[1].area, 0.0f);
  EXPECT_NEAR(cloud.meanArea, (0.5f - 0.1f + 0.2f) / 3, 1e-6);
  ASSERT_EQ(cloud.groups.size(), 2u);
  TR_bounds3 const& b = cloud.groups[1].bounds;
  EXPECT_EQ(b.min[0], 0.0f);
  EXPECT_EQ(b.max[0], 2.0f);
  EXPECT_EQ(b.min[1], -1.0f);
  EXPECT_NEAR(cloud.groups[1].root->area, 0.5f, 1e-6);
}

TEST_F(PointCloudTest, OctreeSplitsAndMerges) {
  std::vector<Record> records;
  for (int i = 0; i < 9; ++i) records.push_back({{float(i), float(i % 3), 0}, {1, 1, 1}, 1, 0});
  // Twelve points at one place deepen the octree to its limit, then merge.
  for (int i = 0; i < 12; ++i) records.push_back({{0.5f, 0.5f, 0.5f}, {1, 1, 1}, 1, 2});
  records.push_back({{0.0f, 0.0f, 0.0f}, {1, 1, 1}, 1, 2});
  TR_PointCloud cloud;
  Load(cloud, cloudFile(records));
  ASSERT_TRUE(cloud.loaded);
  EXPECT_FALSE(cloud.groups[0].root->leaf);
  EXPECT_NEAR(cloud.groups[0].root->area, 9.0f, 1e-5);
  // Every area is kept by merging: the group's total stays 13.
  EXPECT_NEAR(cloud.groups[2].root->area, 13.0f, 1e-4);
  // A point on a split plane goes to the lower octant.
  TR_PointCloudNode node;
  TR_PointCloudPoint pts[9];
  const TR_bounds3 box{{0, 0, 0}, {2, 2, 2}};
  for (int i = 0; i < 9; ++i) {
    pts[i] = TR_PointCloudPoint{{1, 1, 1}, {i < 8 ? 0.5f : 1.0f, 0.5f, 0.5f}, 1, 0};
    node.Add(&pts[i], box, 0);
  }
  ASSERT_FALSE(node.leaf);
  EXPECT_NE(node.slots[0], nullptr);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(node.slots[i], nullptr);
}

TEST_F(PointCloudTest, LookupAveragesTheNeighbourhood) {
  std::vector<Record> records;
  for (int x = -5; x <= 5; ++x)
    for (int y = -5; y <= 5; ++y) records.push_back({{x * 0.1f, y * 0.1f, 0}, {0.5f, 0.25f, 1}, 0.01f, 1});
  TR_PointCloud cloud;
  Load(cloud, cloudFile(records));
  ASSERT_TRUE(cloud.loaded);
  TR_BSSRDF_Dipole model;
  model.Set(TR_rgbColor{0.8f, 0.8f, 0.8f}, TR_rgbColor{0.2f, 0.2f, 0.2f}, 1.3f);
  const TR_point3 P = {0.02f, 0.01f, 0};
  // Uniform irradiance in and around: the normalised result is that irradiance.
  const TR_rgbColor S = cloud.Lookup(P, TR_rgbColor{0.5f, 0.25f, 1}, model, 0.2f, false, 1);
  EXPECT_NEAR(S.r, 0.5f, 1e-3);
  EXPECT_NEAR(S.g, 0.25f, 1e-3);
  EXPECT_NEAR(S.b, 1.0f, 1e-3);
  const TR_rgbColor T = cloud.Lookup(P, TR_rgbColor{0.5f, 0.25f, 1}, model, 0.2f, true, 1);
  EXPECT_NEAR(T.r, 0.5f * model.brdf.r, 1e-3);
  // A darker local irradiance pulls the result down but not to it.
  const TR_rgbColor D = cloud.Lookup(P, TR_rgbColor{0, 0, 0}, model, 0.2f, false, 1);
  EXPECT_LT(D.r, 0.5f);
  EXPECT_GT(D.r, 0.0f);
  // Another group falls back to the local irradiance.
  const TR_rgbColor other = cloud.Lookup(P, TR_rgbColor{0.1f, 0.2f, 0.3f}, model, 0.2f, false, 9);
  EXPECT_EQ(other.b, 0.3f);
  // A strict accuracy and a loose one agree closely far from the points.
  const TR_point3 far = {3, 0, 0};
  const TR_rgbColor strict = cloud.Lookup(far, TR_rgbColor{0.5f, 0.25f, 1}, model, 0.0f, false, 1);
  const TR_rgbColor loose = cloud.Lookup(far, TR_rgbColor{0.5f, 0.25f, 1}, model, 10.0f, false, 1);
  EXPECT_NEAR(strict.r, loose.r, 0.05f);
}

// A record that is not all finite numbers was damaged on its way (the
// pre-pass never writes one). Two groups share the same places under
// different irradiance: a damaged record in the first must change neither
// group's lookups, with either profile, nor be kept as a point.
TEST_F(PointCloudTest, DamagedRecordsAreLeftOut) {
  const float nan = std::nanf(""), inf = INFINITY;
  std::vector<Record> sound;
  for (int x = -5; x <= 5; ++x)
    for (int y = -5; y <= 5; ++y) {
      sound.push_back({{x * 0.1f, y * 0.1f, 0}, {0.5f, 0.5f, 0.5f}, 0.01f, 1});
      sound.push_back({{x * 0.1f, y * 0.1f, 0}, {4, 4, 4}, 0.01f, 2});
    }
  struct Case {
    char const* what;
    Record record;
  } const cases[] = {
      {"position no number", {{nan, 0, 0}, {9, 9, 9}, 0.01f, 1}},
      {"position infinite", {{0.1f, -inf, 0}, {9, 9, 9}, 0.01f, 1}},
      {"area no number", {{0.3f, 0, 0}, {9, 9, 9}, nan, 1}},
      {"area infinite", {{0.3f, 0, 0}, {9, 9, 9}, inf, 1}},
      {"irradiance infinite", {{0.1f, 0.1f, 0}, {inf, 1, 1}, 0.01f, 1}},
  };
  TR_BSSRDF_GaussianSkin skin;
  TR_BSSRDF_Dipole dipole;
  dipole.Set(TR_rgbColor{0.8f, 0.8f, 0.8f}, TR_rgbColor{0.2f, 0.2f, 0.2f}, 1.3f);
  TR_BSSRDF const* const models[] = {&skin, &dipole};
  TR_PointCloud clean;
  Load(clean, cloudFile(sound));
  ASSERT_TRUE(clean.loaded);
  const TR_point3 P = {0.02f, 0.01f, 0};
  const TR_rgbColor local{0.5f, 0.5f, 0.5f};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Record> records = sound;
    records.insert(records.begin() + 7, c.record);
    TR_PointCloud cloud;
    Load(cloud, cloudFile(records));
    ASSERT_TRUE(cloud.loaded);
    EXPECT_EQ(cloud.points.size(), clean.points.size());
    EXPECT_FLOAT_EQ(cloud.meanArea, clean.meanArea);
    for (TR_BSSRDF const* model : models)
      for (int group : {1, 2}) {
        SCOPED_TRACE(group);
        const TR_rgbColor want = clean.Lookup(P, local, *model, 0.2f, false, group);
        const TR_rgbColor got = cloud.Lookup(P, local, *model, 0.2f, false, group);
        EXPECT_FLOAT_EQ(got.r, want.r);
        EXPECT_FLOAT_EQ(got.g, want.g);
        EXPECT_FLOAT_EQ(got.b, want.b);
      }
  }
  // Under uniform irradiance the first group gives that irradiance back;
  // the second group's brighter points are not the first's.
  const TR_rgbColor first = clean.Lookup(P, local, skin, 0.2f, false, 1);
  EXPECT_NEAR(first.r, 0.5f, 1e-3);
  EXPECT_GT(clean.Lookup(P, local, skin, 0.2f, false, 2).r, 0.5f);
}

}  // namespace
