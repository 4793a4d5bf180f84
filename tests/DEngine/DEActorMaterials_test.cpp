// Materials an actor owns: lookups by name, binding a mesh material and the
// material-modified state.
#include <gtest/gtest.h>

#include "BGeomMaterial.h"
#include "BoneFigureSupport.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "MEMaterial.h"

namespace {

using bonetest::BoneFigure;

TEST(ActorMaterials, LookupsNeverFindEmptyNames) {
  BoneFigure f;
  DEActor3D* a = f.Part("box", nullptr, {}, {});
  a->AddMaterial("");
  MEMaterial* first = a->AddMaterial("wood");
  a->AddMaterial("wood");
  EXPECT_EQ(a->FindMaterialByInternalName("wood"), first) << "the earlier of two";
  EXPECT_EQ(a->FindMaterialByInternalName(""), nullptr);
  BGeomMaterial unnamed;
  MEMaterial* out = first;
  EXPECT_FALSE(a->FindMaterial(&unnamed, &out));
  EXPECT_EQ(out, nullptr);
  BGeomMaterial wood;
  wood.SetName("wood");
  EXPECT_TRUE(a->FindMaterial(&wood, &out));
  EXPECT_EQ(out, first);
}

TEST(ActorMaterials, AddBindsAndAppends) {
  BoneFigure f;
  DEActor3D* a = f.Part("box", nullptr, {}, {});
  a->AddMaterial("old");
  BGeomMaterial ma, mb;
  ma.SetName("A");
  mb.SetName("B");
  a->AddMaterial(&ma);
  a->AddMaterial(&mb);
  ASSERT_EQ(a->NumOwnMaterials(), 3);
  EXPECT_STREQ(a->OwnMaterial(1)->InternalName().c_str(), "A");
  EXPECT_STREQ(a->OwnMaterial(2)->InternalName().c_str(), "B");
  EXPECT_EQ(ma.fMtl, a->OwnMaterial(1));
  // A material made for a mesh material is the default material, as one
  // made by name is: the same colours whenever it is made, so that a render
  // shows the same on every run.
  for (long i = 1; i <= 2; ++i) {
    const MEMaterial* m = a->OwnMaterial(i);
    for (float v : {m->fKdColor.r, m->fKdColor.g, m->fKdColor.b}) EXPECT_EQ(v, 0.5f);
    for (float v : {m->fKsColor.r, m->fKsColor.g, m->fKsColor.b}) EXPECT_EQ(v, 0.15f);
    EXPECT_EQ(m->fKaColor.r + m->fKaColor.g + m->fKaColor.b, 0.0f);
    EXPECT_EQ(m->fKdColor.a, 1.0f);
    EXPECT_EQ(m->fKsColor.a, 0.0f);
    EXPECT_EQ(m->fKaColor.a, 1.0f);
  }
  EXPECT_EQ(a->OwnMaterial(0)->fKsColor.r, 0.15f) << "one made by name keeps the plain defaults";
}

TEST(ActorMaterials, ModifiedStateReachesTheFigure) {
  BoneFigure f;
  DEActor3D* a = f.Part("box", nullptr, {}, {});
  EXPECT_FALSE(a->CheckMtlModified());
  a->SetMtlModified(true, false);
  EXPECT_TRUE(a->CheckMtlModified());
  EXPECT_FALSE(f.figure->CheckMtlModified());
  a->SetMtlModified(false, true);
  EXPECT_FALSE(a->CheckMtlModified());
  f.figure->SetMtlModified(true);
  EXPECT_TRUE(a->CheckMtlModified()) << "the figure's state counts";
}

}  // namespace
