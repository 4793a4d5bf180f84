/*
 * Checks a property that stores a named set of mesh vertices as a bit array, one bit per vertex.
 * The bits are set by hand or derived from a mesh's element groups, then read back as an index
 * list or written out as text. The text tests go through a real temporary file and compare exact
 * bytes or lines, so a change in tabs, spacing or order fails them. The last test follows the same
 * path through a property registry.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BFile.h"
#include "BFileTestHelpers.h"
#include "BPropertyRegistery.h"
#include "BStitchProperties.h"
#include "BVertGroupProperty.h"
#include "GEOM_GroupEdit.h"
#include "GeomTestMeshes.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Writes p through a real file and returns what landed in it.
std::string Written(BVertGroupProperty& p) {
  bfiletest::TempDir dir;
  const std::string path = dir.File("group.txt");
  {
    // The inner scope destroys the BFile before ReadBytes opens the same path, so the text is read
    // only after the writer is gone.
    std::unique_ptr<BFile> f(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false));
    // The marker text matches no expected output, so a failed open shows up as a readable
    // mismatch.
    if (!f) return "<cannot open>";
    p.Write(f.get(), nullptr);
  }
  return bfiletest::ReadBytes(path);
}

std::vector<long> Verts(BVertGroupProperty& p) {
  BArray<long> a;
  a.Append(99);  // replaced, not kept
  p.GetVertsArray(a);
  return std::vector<long>(a.fItems, a.fItems + a.fCount);
}

TEST(VertGroupProperty, NewPropertyIsEmptyWithItsTag) {
  BVertGroupProperty p;
  EXPECT_EQ(p.GetId(), 0x76677270u);
  EXPECT_EQ(p.fClothSettings, nullptr);
  EXPECT_EQ(p.fVertBits.GetSize(), 0);
  EXPECT_TRUE(p.fName.empty());
}

TEST(VertGroupProperty, WritesBlockWithoutClothSettings) {
  BVertGroupProperty p;
  p.fName = "leftArm";
  p.fVertBits.SetSize(8);
  p.fVertBits.SetBit(2);
  // Set bits are written as ascending zero-based indices, one "v" line each: bits 2 and 5 of 8
  // give two lines.
  p.fVertBits.SetBit(5);
  EXPECT_EQ(Written(p), "\tvertsGroup leftArm\n\t\t{\n\t\t\tv\t2\n\t\t\tv\t5\n\n\t\t}\n");
}

TEST(VertGroupProperty, WritesClothSettingsInTheirOrder) {
  // The property gets a plain pointer to this stack object, so the test relies on it not deleting
  // the settings. Declaring cloth before p also keeps it alive until p is destroyed.
  BStitchProperties cloth;
  cloth.density = 0.01f;
  cloth.vBendResistance = 7.25f;
  cloth.edgeSprings = -3;
  cloth.frictionFromSolid = 1;
  cloth.anisotropic = 200;
  BVertGroupProperty p;
  p.fName = "skirt";
  p.fClothSettings = &cloth;
  p.fVertBits.SetSize(8);
  p.fVertBits.SetBit(2);
  p.fVertBits.SetBit(5);
  const std::vector<std::string> lines = Lines(Written(p));
  // Six lines come first: the group header, its brace, two vertices, the settings header and its
  // brace. The other 25 are 22 settings, a closing brace, a blank line and the outer brace.
  ASSERT_EQ(lines.size(), 6u + 25u);
  EXPECT_EQ(lines[4], "\t\t\tstitchVertsGroupProperties ");
  EXPECT_EQ(lines[5], "\t\t\t{");
  // The five fields assigned above appear with their new values; the other lines pin the defaults
  // of a fresh BStitchProperties. Note that edgeSprings and anisotropic print as -3 and 200, not
  // reduced to 0 or 1.
  const char* expected[22] = {
      "\t\t\tU_Bend_Resistance    5.000000",   "\t\t\tV_Bend_Resistance    7.250000",
      "\t\t\tU_Stretch_Resistance    50.000000", "\t\t\tV_Stretch_Resistance    50.000000",
      "\t\t\tShear_Resistance    50.000000",    "\t\t\tU_Scale    1.000000",
      "\t\t\tV_Scale    1.000000",              "\t\t\tDensity    0.010000",
      "\t\t\tThickness    0.000000",            "\t\t\tSpring_Resistance    5000.000000",
      "\t\t\tAir_Damping    0.020000",          "\t\t\tDynamic_Friction    0.100000",
      "\t\t\tStatic_Friction    0.500000",      "\t\t\tFriction_Velocity_Cutoff    30.000000",
      "\t\t\tCloth_Cloth_Force    1.000000",    "\t\t\tU_Bend_Rate   0.000000",
      "\t\t\tV_Bend_Rate   0.000000",           "\t\t\tCloth_Cloth_Friction   0.000000",
      "\t\t\tDamping_Stretch   0.100000",       "\t\t\tget_friction_from_solid   1",
      "\t\t\tUse_Edge_Springs   -3",            "\t\t\tanisotropic   200"};
  for (int k = 0; k < 22; ++k) EXPECT_EQ(lines[6 + k], expected[k]) << k;
  EXPECT_EQ(lines[28], "\t\t\t}");
  EXPECT_EQ(lines[29], "");
  EXPECT_EQ(lines[30], "\t\t}");
}

// A fan of four triangles around vertex 0 (rim vertices 1-5), with the
// group "left" = triangles 0, 1 and "right" = triangles 2, 3.
class VertGroupFromElemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    geomtest::BuildFan(g, 4);
    GEOM_GroupAddElem(g, "left", 0, nullptr);
    GEOM_GroupAddElem(g, "left", 1, nullptr);
    GEOM_GroupAddElem(g, "right", 2, nullptr);
    GEOM_GroupAddElem(g, "right", 3, nullptr);
  }
  void TearDown() override { GEOM_Free(g); }
  // Allocated when the fixture is constructed, so the mesh exists before SetUp fills it; TearDown
  // frees it.
  GEOM* g = GEOM_Alloc();
  BVertGroupProperty p;
};

TEST_F(VertGroupFromElemsTest, SetIncludeExclude) {
  // Triangles 0 and 1 use vertices 0, 1, 2 and 0, 2, 3. The bit array is sized to the mesh's 6
  // vertices, not to the group.
  ASSERT_TRUE(p.SetFromElemGroup(g, "left"));
  EXPECT_EQ(p.fVertBits.GetSize(), 6);
  EXPECT_EQ(Verts(p), (std::vector<long>{0, 1, 2, 3}));
  ASSERT_TRUE(p.IncludeFromElemGroup(g, "right"));
  EXPECT_EQ(Verts(p), (std::vector<long>{0, 1, 2, 3, 4, 5}));
  // Excluding takes out shared vertices too (0 and 3 are in both groups).
  ASSERT_TRUE(p.ExcludeFromElemGroup(g, "right"));
  EXPECT_EQ(Verts(p), (std::vector<long>{1, 2}));
}

TEST_F(VertGroupFromElemsTest, UnknownGroupDeletedElementsAndNullMesh) {
  // Start with stale bits of the wrong size: a failed lookup still resizes the array to the mesh
  // and clears it, so the old selection is lost even though false is returned.
  p.fVertBits.SetSize(3);
  p.fVertBits.SetAllBits();
  EXPECT_FALSE(p.SetFromElemGroup(g, "nosuch"));
  EXPECT_EQ(p.fVertBits.GetSize(), 6);
  EXPECT_EQ(p.fVertBits.CountBits(), 0);

  // The group exists, so the call succeeds, but its one element is flagged deleted and contributes
  // no vertices. A true result therefore doesn't promise a non-empty set.
  GEOM_GroupAddElem(g, "gone", 3, nullptr);
  g->ElemAt(3)->flags |= GEOM_ELEM_DELETED;
  EXPECT_TRUE(p.SetFromElemGroup(g, "gone"));
  EXPECT_EQ(p.fVertBits.CountBits(), 0);

  // Without a mesh there is no vertex count, so the array shrinks to size 0, even for an include.
  EXPECT_FALSE(p.IncludeFromElemGroup(nullptr, "left"));
  EXPECT_EQ(p.fVertBits.GetSize(), 0);
}

TEST_F(VertGroupFromElemsTest, AttachedToRegistryAndSaved) {
  // The registry is local to the test body, so it is destroyed before TearDown frees the mesh it
  // was built on.
  BPropertyRegistery registry(g);
  // Nothing here deletes q after it is attached; its lifetime is left to the registry.
  auto* q = new BVertGroupProperty;
  q->fName = "left";
  q->SetFromElemGroup(g, "left");
  ASSERT_TRUE(registry.AttachProperty(q, false));
  EXPECT_EQ(registry.GetProperty(BVertGroupProperty::kTypeTag), q);

  bfiletest::TempDir dir;
  const std::string path = dir.File("saved.txt");
  {
    std::unique_ptr<BFile> f(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false));
    ASSERT_TRUE(f);
    registry.SaveAll(f.get(), nullptr);
  }
  EXPECT_EQ(bfiletest::ReadBytes(path),
            "\tvertsGroup left\n\t\t{\n\t\t\tv\t0\n\t\t\tv\t1\n\t\t\tv\t2\n\t\t\tv\t3\n\n\t\t}\n");
  EXPECT_TRUE(registry.RemoveProperty(BVertGroupProperty::kTypeTag));
}

}  // namespace
