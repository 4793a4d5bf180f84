/*
 * Exercises copying one material's settings onto another, and merging meshes whose material slots
 * point at mesh engine materials. The copy tests start from a filled source and a partly filled
 * target, so that replaced, kept and untouched values can be told apart. The merge tests build
 * small meshes with clashing material names, join them with GEOM_CreateUniMesh and check three
 * things in the result: which material objects survive, what they are called and which elements
 * use them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "../Base/GeomTestMeshes.h"
#include "BString.h"
#include "GEOM_UniMesh.h"
#include "MEMaterial.h"
#include "Material_Clone.h"

// The base library's material copy and mesh merge, run against real mesh
// engine materials.

namespace {

class MaterialCloneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src.SetInternalName("skin");
    src.SetExternalName("Skin");
    src.fFlags = MEMaterial::kKsIgnoreTexture | MEMaterial::kReflectThruKd;
    src.fFlags2 = 77;
    src.fDisplayColor = MEMaterialColor4(0.1f, 0.2f, 0.3f, 0.4f);
    src.fKdColor = MEMaterialColor4(0.9f, 0.8f, 0.7f, 1.0f);
    src.fReflectionColor = MEMaterialColor4(0.3f, 0.3f, 0.3f, 0.5f);
    src.fLineColor = MEMaterialColor4(0.0f, 1.0f, 0.0f, 1.0f);
    src.fNsExponent = 12.5f;
    src.fTExpo = 3.0f;
    src.fTextureMapFile = strdup("tex/skin.png");
    src.fBumpMapFile = strdup("tex/bump.png");
    src.fTextureMapIndex = 5;
    src.fSpecularMapIndex = 9;
    src.fBumpGradientMode = 4;
    // The target starts with a path the source lacks and one the source also sets, so keeping and
    // replacing both show up.
    dst.fTransparencyMapFile = strdup("keep.png");
    dst.fBumpMapFile = strdup("old.png");
    // Starts clear, so a 1 found afterwards was set by the copy.
    dst.fShaderDirty = 0;
    dst.fTransparency = 0.5f;
  }
  // The switch is global, and two tests turn it on; left at 1 it would change what later copies do
  // with the optional records.
  void TearDown() override { BaseEnvironment::dravoSDKOnly = 0; }

  MEMaterial src;
  MEMaterial dst;
};

TEST_F(MaterialCloneTest, CopiesSettingsAndOwnPaths) {
  Material_Clone(&dst, &src, nullptr);
  EXPECT_STREQ(dst.InternalName().c_str(), "skin");
  EXPECT_STREQ(dst.ExternalName().c_str(), "Skin");
  EXPECT_EQ(dst.fFlags, src.fFlags);
  EXPECT_EQ(dst.fFlags2, 77u);
  EXPECT_EQ(dst.fDisplayColor.g, 0.2f);
  EXPECT_EQ(dst.fKdColor.r, 0.9f);
  EXPECT_EQ(dst.fReflectionColor.a, 0.5f);
  EXPECT_EQ(dst.fLineColor.g, 1.0f);
  EXPECT_EQ(dst.fNsExponent, 12.5f);
  EXPECT_EQ(dst.fTExpo, 3.0f);
  EXPECT_EQ(dst.fTextureMapIndex, 5);
  EXPECT_EQ(dst.fSpecularMapIndex, 9);
  EXPECT_EQ(dst.fBumpGradientMode, 4);
  EXPECT_EQ(dst.fShaderDirty, 1);
  // Not part of the display settings.
  EXPECT_EQ(dst.fTransparency, 0.5f);

  ASSERT_NE(dst.fTextureMapFile, nullptr);
  EXPECT_STREQ(dst.fTextureMapFile, "tex/skin.png");
  // If both materials held the same pointer, replacing the path in one would leave the other with
  // released text.
  EXPECT_NE(dst.fTextureMapFile, src.fTextureMapFile);  // its own copy
  EXPECT_STREQ(dst.fBumpMapFile, "tex/bump.png");        // the old one released
  EXPECT_STREQ(dst.fTransparencyMapFile, "keep.png");    // unset in src: kept
  EXPECT_EQ(dst.fAmbientMapFile, nullptr);
}

// The callback lambda captures nothing, so it reports what it saw through these globals.
MEMaterial* gSeenDst = nullptr;
float gSeenKd = 0.0f;

TEST_F(MaterialCloneTest, CallbackRunsAfterSettingsAreCopied) {
  gSeenDst = nullptr;
  Material_Clone(&dst, &src, [](MEMaterial* d, MEMaterial*) {
    gSeenDst = d;
    // Takes the value during the callback, so the check proves the colour was already copied by
    // then and not merely by the end.
    gSeenKd = d->fKdColor.r;
    d->fShaderDirty = 0;  // the update flag is set after the callback
  });
  EXPECT_EQ(gSeenDst, &dst);
  EXPECT_EQ(gSeenKd, 0.9f);
  EXPECT_EQ(dst.fShaderDirty, 1);
}

TEST_F(MaterialCloneTest, OptionalRecordsOnlyForTheSdk) {
  // Slot 1 is filled only in the source and slot 2 only in the target. With the switch at 0
  // neither slot changes; with it at 1 the target follows the source, so slot 1 gets a record of
  // its own and slot 2 becomes null.
  src.fMapInfo[1] = new MEMaterialMapInfo;
  dst.fMapInfo[2] = new MEMaterialMapInfo;
  Material_Clone(&dst, &src, nullptr);
  EXPECT_EQ(dst.fMapInfo[1], nullptr);
  EXPECT_NE(dst.fMapInfo[2], nullptr);

  BaseEnvironment::dravoSDKOnly = 1;
  Material_Clone(&dst, &src, nullptr);
  ASSERT_NE(dst.fMapInfo[1], nullptr);
  EXPECT_NE(dst.fMapInfo[1], src.fMapInfo[1]);
  EXPECT_EQ(dst.fMapInfo[2], nullptr);
}

TEST_F(MaterialCloneTest, NullOrSelfDoesNothing) {
  Material_Clone(nullptr, &src, nullptr);
  Material_Clone(&dst, nullptr, nullptr);
  // Still the name of a fresh material, which shows that the null source changed nothing.
  EXPECT_STREQ(dst.InternalName().c_str(), "Default");
  // With the switch on, a copy also replaces optional records. Source and target are one object
  // here, so releasing the target's record or path first would destroy the very data to be copied.
  BaseEnvironment::dravoSDKOnly = 1;
  src.fMapInfo[0] = new MEMaterialMapInfo;
  Material_Clone(&src, &src, nullptr);
  EXPECT_NE(src.fMapInfo[0], nullptr);
  EXPECT_STREQ(src.fTextureMapFile, "tex/skin.png");
}

// ---- merging meshes whose materials carry mesh engine materials ----

struct MergeCase {
  // Doubles as the gtest parameter name, which must not contain spaces.
  const char* name;
  bool firstYields;  // flag bit 11 on the first source's material
  // Nonzero leaves duplicate names as they are, whatever the yield flag says.
  int keepNames;
  // Names expected on merged materials 0 and 1, which come from the first and second source mesh.
  const char* first;
  const char* second;
};

class MaterialMergeTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MaterialMergeTest, DuplicateNamesRenamed) {
  const MergeCase& c = GetParam();
  MEMaterial m0, m1;
  // Normally the later duplicate gets the suffix; with this flag the first material gives up the
  // plain name and takes "skin:0" itself.
  if (c.firstYields) m0.fFlags |= MEMaterial::kYieldsNameOnMerge;
  GEOM* a = GEOM_Alloc();
  GEOM* b = GEOM_Alloc();
  geomtest::BuildCube(a);
  geomtest::BuildFan(b, 2);
  a->SetMaterialMtl(a->AddMaterialName("skin"), &m0);
  b->SetMaterialMtl(b->AddMaterialName("skin"), &m1);
  // Index 0 is local to this mesh; the merge has to shift it to 1, because the cube's material
  // comes first.
  for (long i = 0; i < b->numbElems; ++i) b->ElemAt(i)->material = 0;
  GEOM* sources[2] = {a, b};
  GEOM* m = nullptr;
  ASSERT_EQ(GEOM_CreateUniMesh(2, sources, &m, nullptr, nullptr, nullptr, nullptr, 0, c.keepNames), 0);
  ASSERT_EQ(m->NumMaterials(), 2);
  EXPECT_EQ(m->Material(0)->fMtl, &m0);
  EXPECT_EQ(m->Material(1)->fMtl, &m1);
  EXPECT_STREQ(m->Material(0)->Name(), c.first);
  EXPECT_STREQ(m->Material(1)->Name(), c.second);
  EXPECT_EQ(m->ElemAt(0)->material, 0);
  // The cube supplies elements 0 to 5, so element 6 is the first one of the fan.
  EXPECT_EQ(m->ElemAt(6)->material, 1);
  GEOM_Free(m);
  GEOM_Free(a);
  GEOM_Free(b);
}

INSTANTIATE_TEST_SUITE_P(
    Names, MaterialMergeTest,
    ::testing::Values(MergeCase{"plain", false, 0, "skin", "skin:0"},
                      MergeCase{"firstYields", true, 0, "skin:0", "skin"},
                      MergeCase{"kept", false, 1, "skin", "skin"},
                      MergeCase{"keptDespiteFlag", true, 1, "skin", "skin"}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

TEST(MaterialMerge, SameObjectMergesAndRunsOfThreeStayDistinct) {
  MEMaterial shared, other, third;
  shared.fFlags |= MEMaterial::kYieldsNameOnMerge;
  GEOM* s[3] = {GEOM_Alloc(), GEOM_Alloc(), GEOM_Alloc()};
  for (GEOM* g : s) geomtest::BuildFan(g, 1);
  s[0]->SetMaterialMtl(s[0]->AddMaterialName("skin"), &shared);
  s[1]->SetMaterialMtl(s[1]->AddMaterialName("skin"), &other);
  s[1]->SetMaterialMtl(s[1]->AddMaterialName("lips"), &shared);  // same object as s[0]'s
  s[2]->SetMaterialMtl(s[2]->AddMaterialName("skin"), &third);
  GEOM* m = nullptr;
  ASSERT_EQ(GEOM_CreateUniMesh(3, s, &m, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  // Four slots go in, but "lips" and the first "skin" hold the same object and become one
  // material, which leaves three.
  ASSERT_EQ(m->NumMaterials(), 3);
  // The flagged first one gives its name up; the later two stay distinct.
  EXPECT_STREQ(m->Material(0)->Name(), "skin:0");
  // Once the first material has moved to "skin:0", this one can keep the plain name; the third
  // then finds both taken and becomes "skin:1".
  EXPECT_STREQ(m->Material(1)->Name(), "skin");
  EXPECT_STREQ(m->Material(2)->Name(), "skin:1");
  GEOM_Free(m);
  for (GEOM* g : s) GEOM_Free(g);
}

// A mesh merged before brings "skin" and "skin:0"; merged again with another
// "skin", every material keeps a name of its own and its elements.
TEST(MaterialMerge, ASuffixAlreadyTakenIsPassedOver) {
  struct Case {
    const char* name;
    bool firstYields;
    // In the plain case "skin" and "skin:0" are taken, so the newcomer gets "skin:1". When the
    // first yields, the newcomer keeps "skin", and the first must skip the "skin:0" of its
    // neighbour and becomes "skin:1".
    const char* want[3];  // the merged names of the objects a, b, c
  } const cases[] = {
      {"plain", false, {"skin", "skin:0", "skin:1"}},
      {"first yields", true, {"skin:1", "skin:0", "skin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MEMaterial a, b, d;
    if (c.firstYields) a.fFlags |= MEMaterial::kYieldsNameOnMerge;
    GEOM* s[2] = {GEOM_Alloc(), GEOM_Alloc()};
    geomtest::BuildFan(s[0], 2);
    geomtest::BuildFan(s[1], 1);
    s[0]->SetMaterialMtl(s[0]->AddMaterialName("skin"), &a);
    s[0]->SetMaterialMtl(s[0]->AddMaterialName("skin:0"), &b);
    // Gives the three merged elements one material each: elements 0 and 1 come from this mesh,
    // element 2 from the other, matching the order of the objects array below.
    s[0]->ElemAt(1)->material = 1;
    s[1]->SetMaterialMtl(s[1]->AddMaterialName("skin"), &d);
    GEOM* m = nullptr;
    ASSERT_EQ(GEOM_CreateUniMesh(2, s, &m, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
    ASSERT_EQ(m->NumMaterials(), 3);
    const MEMaterial* objects[3] = {&a, &b, &d};
    for (long e = 0; e < 3; ++e) {
      // Looks the material up through the element, so the check does not depend on the order of
      // the merged material list.
      const BGeomMaterial* mtl = m->Material(m->ElemAt(e)->material);
      ASSERT_NE(mtl, nullptr);
      EXPECT_EQ(mtl->fMtl, objects[e]) << "element " << e;
      EXPECT_STREQ(mtl->Name(), c.want[e]) << "element " << e;
    }
    GEOM_Free(m);
    for (GEOM* g : s) GEOM_Free(g);
  }
}

}  // namespace
