// Body parts of a figure drawn as one subdivided skin: the geometry that
// stands for a part at each level, what its morphs work on, the polygon map
// down to level 0, the subdivision mark, and morphs of the finer level
// applied to the skin's geometry of that level.

#include <gtest/gtest.h>

#include "BGeomMaterial.h"
#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEChannelFactory.h"
#include "DEFigure.h"
#include "DETargetParm.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
#include "MEGeom.h"
#include "MEMaterial.h"
#include "MEObject.h"

namespace {

// The three-part figure of the fixture drawn as a subdivided skin at level
// 1; the head does not subdivide with the figure.
struct SkinFigure : figtest::FigureScene {
  SkinFigure() {
    figure->SetSkinTypeValue(kSkinSubdivUnimesh);
    figure->SetSubdivLevels(1);
    head->SetSubdivideWithFigure(false);
    Pose();
    figure->BendUnimesh();
    skin = figure->GetSubdivBendable();
    if (skin) figure->Subdivide();
  }
  MEObject* Object() { return skin ? skin->BendObject() : nullptr; }
  MEGeom* Level(int level) {
    MEObject* o = Object();
    if (!o) return nullptr;
    return level == 0 ? o->Geom() : (level < static_cast<int>(o->fLevelGeoms.GetCount()) ? o->fLevelGeoms[level] : nullptr);
  }
  DEBendable* skin = nullptr;
};

}  // namespace

TEST(ActorSubdivSkin, TheSkinStandsForTheRootAndThePartsThatSubdivideWithIt) {
  SkinFigure s;
  ASSERT_NE(s.skin, nullptr);
  ASSERT_NE(s.Level(1), nullptr);
  ASSERT_NE(s.Level(1), s.Level(0));
  struct Case {
    DEActor3D* part;
    MEGeom* level1;
    MEGeom* morphBase;
    EDGELIST* morphList;
  } cases[] = {
      {s.hip, s.Level(1), s.Level(0), s.skin->BendEdges()},
      {s.chest, s.Level(1), s.Level(0), s.chest->DList()},
      {s.head, nullptr, s.head->MeObject()->Geom(), s.head->DList()},
  };
  for (const Case& c : cases) {
    const char* name = c.part->GetName();
    EXPECT_EQ(c.part->SubdivGeom(1, false), c.level1) << name;
    EXPECT_EQ(c.part->BaseMEGeomForMorphing(), c.morphBase) << name;
    EXPECT_EQ(c.part->BaseDListForMorphing(), c.morphList) << name;
    EXPECT_EQ(c.part->BaseGeomForMorphing(), c.morphBase->mGeom) << name;
  }
  EXPECT_EQ(s.hip->SubdivGeom(0, true), s.Level(0)) << "forced level 0 outside a picking pass";
  EXPECT_EQ(s.head->SubdivGeom(0, true), s.head->MeObject()->Geom());
  EXPECT_EQ(s.hip->SubdivGeom(0, false), s.hip->MeObject()->Geom()) << "level 0 unforced: the part's own";

  // A chest at its own level above 0 takes no edge list for its morphs.
  s.chest->SetSubdivLevel(1);
  EXPECT_EQ(s.chest->BaseDListForMorphing(), nullptr);

  // The subdivision mark goes on the skin's object.
  s.Object()->fFlags &= ~static_cast<uint64_t>(MEObject::kSubdivPending);
  s.chest->SetSubdivDirty(true);
  EXPECT_TRUE(s.Object()->fFlags & MEObject::kSubdivPending);
  s.hip->SetSubdivDirty(false);
  EXPECT_FALSE(s.Object()->fFlags & MEObject::kSubdivPending);
}

// Every polygon of level 1 maps to the level-0 polygon it was cut from; a
// table of the right length is kept.
TEST(ActorSubdivSkin, PointsOfALevelComeFromTheGeometryThatStandsForThePart) {
  SkinFigure s;
  ASSERT_NE(s.Level(1), nullptr);
  MEGeom* skin1 = s.Level(1);
  struct Case {
    DEActor3D* part;
    VERTEX* points;
    VERTEX* normals;
  } cases[] = {
      {s.hip, skin1->Verts(), skin1->VertNormals()},
      {s.chest, skin1->Verts(), skin1->VertNormals()},
      {s.head, nullptr, nullptr},  // drawn at level 0 by itself
  };
  for (const Case& c : cases) {
    const char* name = c.part->GetName();
    EXPECT_EQ(c.part->SubdivWorldSpaceVerts(1), c.points) << name;
    EXPECT_EQ(c.part->SubdivVertexNormals(1), c.normals) << name;
    EXPECT_EQ(c.part->SubdivWorldSpaceVerts(0), c.part->WorldSpaceVerts()) << name;
  }
}

TEST(ActorSubdivSkin, PolygonsOfTheCurrentLevelMapToTheirBasePolygons) {
  SkinFigure s;
  MEGeom* fine = s.Level(1);
  ASSERT_NE(fine, nullptr);
  BArray<int>& table = s.hip->CurSubdivToBasePolyRemapTable();
  ASSERT_EQ(table.fCount, fine->mGeom->numbElems);
  for (long i = 0; i < table.fCount; ++i) {
    EXPECT_GE(table.fItems[i], 0) << i;
    EXPECT_LT(table.fItems[i], s.Level(0)->mGeom->numbElems) << i;
  }
  EXPECT_EQ(table.fItems[0], 0) << "the quads of the first polygon come first";
  table.fItems[0] = 99;
  EXPECT_EQ(s.hip->CurSubdivToBasePolyRemapTable().fItems[0], 99) << "kept while its length fits";
}

// A morph of the root whose offsets are given at level 1 moves the skin's
// level-1 vertices, not the part's own geometry.
TEST(ActorSubdivSkin, FinerLevelMorphMovesTheSkinsLevelGeometry) {
  SkinFigure s;
  MEGeom* fine = s.Level(1);
  ASSERT_NE(fine, nullptr);
  const long count = fine->NumVerts(false);
  ASSERT_GT(count, s.hip->Geom()->numbVerts);
  auto* morph = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, &s.scene, nullptr));
  s.hip->AddParm(morph, false);
  morph->ITargetParm("lift", 1, 42, s.hip, 0, nullptr);
  morph->SetValue(1.0f);
  morph->GrowSubdivLevelsAsNeeded(2);
  morph->Level(1)->kind = 1;
  const VERTEX up{0, 0, 0.5f};
  morph->Level(1)->AddDelta(3, &up, false);
  morph->Level(1)->numVerts = count;
  const VERTEX before = fine->Verts()[3];
  const VERTEX own = s.hip->Geom()->verts[3];
  s.figure->ProcessParmsSubdivVertMunge(1);
  EXPECT_FLOAT_EQ(fine->Verts()[3].z, before.z + 0.5f);
  EXPECT_FLOAT_EQ(fine->Verts()[3].x, before.x);
  EXPECT_FLOAT_EQ(s.hip->Geom()->verts[3].z, own.z) << "the part's own mesh stays";
}

// The same morph reaches the skin when the skin's levels are made again for
// a frame: the rebuild moves level 1 by the offset (the morph's value times
// it) and a morph at 0 leaves the level as the surface makes it.
TEST(ActorSubdivSkin, RebuildingTheSkinAppliesTheFinerLevelMorph) {
  for (float value : {0.0f, 1.0f, 2.0f}) {
    SCOPED_TRACE(value);
    SkinFigure s;
    MEObject* object = s.Object();
    ASSERT_NE(object, nullptr);
    ASSERT_NE(s.Level(1), nullptr);
    const long count = s.Level(1)->NumVerts(false);
    const VERTEX before = s.Level(1)->Verts()[3];
    auto* morph = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, &s.scene, nullptr));
    s.hip->AddParm(morph, false);
    morph->ITargetParm("lift", 1, 42, s.hip, 0, nullptr);
    morph->SetValue(value);
    morph->GrowSubdivLevelsAsNeeded(2);
    morph->Level(1)->kind = 1;
    const VERTEX up{0, 0, 0.5f};
    morph->Level(1)->AddDelta(3, &up, false);
    morph->Level(1)->numVerts = count;
    // A figure whose root carries morphs keeps per-level frames on its skin.
    s.figure->SetUsesTangents(true);
    s.figure->BendUnimesh();
    ASSERT_TRUE(object->fFlags & MEObject::kLevelTangentBases);
    ASSERT_EQ(object->PrepareForDrawing(), 0);
    object->ClearSubdivStructures();
    EXPECT_EQ(object->RebuildSubDiv(), 0);
    object->EndDrawing();
    ASSERT_NE(s.Level(1), nullptr);
    EXPECT_NEAR(s.Level(1)->Verts()[3].z, before.z + 0.5f * value, 1e-5);
    EXPECT_NEAR(s.Level(1)->Verts()[3].x, before.x, 1e-5);
  }
}

// Material names: a figure's part binds the figure's materials into the
// mesh-engine geometry and adds new names to the figure's list; an actor
// with neither own materials nor a figure only names the material.
TEST(ActorSubdivSkin, MaterialsFollowTheirOwner) {
  SkinFigure s;
  MEMaterial* made = s.chest->AddNewMaterialName("Stripe");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(s.figure->FindMaterialByInternalName("Stripe"), made);
  EXPECT_EQ(s.chest->AddNewMaterialName("Stripe"), made) << "found again, not made twice";
  EXPECT_GE(s.chest->Geom()->AddMaterialName("Stripe"), 0);
  EXPECT_EQ(s.chest->StorageKind(), 5);
  MEGeom* me = s.chest->MeObject()->Geom();
  s.chest->AttachMaterials(s.chest->Geom(), me);
  const long slot = s.chest->Geom()->AddMaterialName("Stripe");
  EXPECT_EQ(me->MaterialPointer(static_cast<int>(slot)), made);

  DEActor3D* loose = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &s.scene, nullptr));
  loose->SetGeom(GEOM_Clone(s.head->Geom()));
  loose->SetFlag(DEActor3D::kFlagOwnMaterials, false);
  const long before = loose->Geom()->NumMaterials();
  EXPECT_EQ(loose->AddNewMaterialName("Only a name"), nullptr);
  EXPECT_EQ(loose->Geom()->NumMaterials(), before + 1);
  EXPECT_EQ(loose->NumOwnMaterials(), 0);
  delete loose;
}
