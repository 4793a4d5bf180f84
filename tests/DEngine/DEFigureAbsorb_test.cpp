// Moving the actors of one figure into another: same-named body parts merge
// their meshes, other body parts are recreated under the moved parent, props
// follow their parent's counterpart.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "BGeomMaterial.h"
#include "BMap.h"
#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DEngineTestSupport.h"
#include "DESkinWeights.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_OBJ.h"
#include "MEMaterial.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using figtest::FigureScene;

DEActor3D* Mapped(BMapPtrToPtr& m, DEActor3D* key) {
  void* v = nullptr;
  return m.Lookup(key, v) ? static_cast<DEActor3D*>(v) : nullptr;
}

bool InList(DEFigure* f, DEActor3D* a) {
  for (long i = 0; i < f->NumActors(); ++i)
    if (f->ActorAt(i) == a) return true;
  return false;
}

// The hip, chest and head of figure f, found by their names.
std::array<DEActor3D*, 3> Parts(DEFigure* f) {
  return {FigureScene::PartNamed(f, "Hip"), FigureScene::PartNamed(f, "Chest"), FigureScene::PartNamed(f, "Head")};
}

// A prop "cup" of figure f under parent, without geometry.
DEActor3D* AddCup(FigureScene& s, DEFigure* f, DEActor3D* parent) {
  auto* cup = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
  cup->SetInternalName("cup", false, false);
  cup->SetName("Cup", false, false);
  cup->SetParentByActor(parent);
  f->AppendActor(cup);
  cup->SetFigure(f);
  return cup;
}

}  // namespace

TEST(FigureAbsorb, MoveMergesSameNamedPartsCreatesOthersAndMovesProps) {
  FigureScene s;
  DEFigure* f = s.figure;
  DEFigure* other = s.AddSecondFigure();
  const auto [oHip, oChest, oHead] = Parts(other);
  ASSERT_TRUE(oHip && oChest && oHead);

  GEOM* full = GEOM_ReadWavefront(figtest::Fixture("figure_hcb.obj").c_str(), nullptr);
  ASSERT_NE(full, nullptr);
  auto* tail = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &s.scene, nullptr));
  tail->SetInternalName("tail:2", false, false);
  tail->SetName("Tail", false, false);
  tail->SetParentByActor(oHead);
  other->AppendActor(tail);
  tail->AddStandardParms(nullptr);
  tail->SetGeom(GEOM_GetGroup(full, "head", 0));
  tail->InitDList();
  GEOM_Free(full);

  DEActor3D* cup = AddCup(s, other, oChest);
  cup->SetGeom(GEOM_ReadWavefront(figtest::Fixture("ground_parts.obj").c_str(), nullptr));
  ASSERT_NE(cup->Geom(), nullptr);
  // The cup is held by one of the other figure's chains.
  long chainIndex = -1;
  DEInkyChain* chain = other->NewInkyChain(&chainIndex);
  ASSERT_NE(chain, nullptr);
  other->ChainAddInkyLink(chain, cup);
  ASSERT_GE(chain->FindLinkByData(cup), 0);
  ASSERT_EQ(f->FindMaterialByInternalName("Ground"), nullptr);

  const long hipVerts = s.hip->Geom()->numbVerts;
  const long otherHipVerts = oHip->Geom()->numbVerts;
  const long before = f->NumActors();

  const bool redraw = gReDrawOff;
  BMapPtrToPtr moved, created;
  DEFigure::MoveActorToFigure(oHip, f, moved, created);
  EXPECT_EQ(gReDrawOff, redraw);

  // Same-named parts: one mesh holding both, the other's vertices after ours.
  EXPECT_EQ(Mapped(moved, oHip), s.hip);
  EXPECT_EQ(Mapped(moved, oChest), s.chest);
  EXPECT_EQ(Mapped(moved, oHead), s.head);
  ASSERT_NE(s.hip->Geom(), nullptr);
  EXPECT_EQ(s.hip->Geom()->numbVerts, hipVerts + otherHipVerts);
  EXPECT_EQ(s.hip->Geom()->numbElems, 2);
  EXPECT_EQ(s.hip->StorageKind(), 5);
  if (EDGELIST* posed = oHip->DList()) {
    for (long i = 0; posed->verts && i < otherHipVerts; ++i) {
      EXPECT_FLOAT_EQ(s.hip->Geom()->verts[hipVerts + i].y, posed->verts[i].y);
    }
  }

  // The tail has no counterpart: a new body part under the head's counterpart.
  EXPECT_EQ(created.GetCount(), 1);
  DEActor3D* newTail = Mapped(created, tail);
  ASSERT_NE(newTail, nullptr);
  EXPECT_EQ(Mapped(moved, tail), newTail);
  EXPECT_NE(newTail, tail);
  EXPECT_TRUE(newTail->IsA(DESceneObject::kBodyPart));
  EXPECT_EQ(std::string(newTail->InternalName().c_str()), "tail:" + std::to_string(f->FigureNumber()));
  EXPECT_EQ(std::string(newTail->Name().c_str()), "Tail");
  EXPECT_EQ(newTail->Parent(), s.head);
  EXPECT_EQ(newTail->Figure(), f);
  EXPECT_TRUE(InList(f, newTail));
  ASSERT_NE(newTail->Geom(), nullptr);
  EXPECT_EQ(newTail->Geom()->numbElems, 1);

  // The prop moves as it is, under its parent's counterpart.
  EXPECT_EQ(Mapped(moved, cup), cup);
  EXPECT_EQ(cup->Parent(), s.chest);
  EXPECT_EQ(cup->Figure(), f);
  EXPECT_TRUE(InList(f, cup));
  EXPECT_FALSE(InList(other, cup));
  EXPECT_LT(chain->FindLinkByData(cup), 0) << "the chains it left no longer hold it";
  EXPECT_NE(f->FindMaterialByInternalName("Ground"), nullptr) << "its materials joined the figure";
  EXPECT_NE(f->FindMaterialByInternalName("Wall"), nullptr);
  EXPECT_EQ(f->NumActors(), before + 2);
}

TEST(FigureAbsorb, MeshlessSidesOfAMerge) {
  FigureScene s;
  DEFigure* f = s.figure;
  DEFigure* other = s.AddSecondFigure();
  const auto [oHip, oChest, oHead] = Parts(other);
  ASSERT_TRUE(oHip && oChest && oHead);

  // Our chest has no mesh: it receives a plain copy of the other chest's.
  s.chest->SetGeom(nullptr, nullptr, true, nullptr);
  // The other head has none: our head keeps its own mesh as it was.
  oHead->SetGeom(nullptr, nullptr, true, nullptr);
  const long headVerts = s.head->Geom()->numbVerts;
  GEOM* headMesh = s.head->Geom();

  BMapPtrToPtr moved, created;
  DEFigure::MoveActorToFigure(oHip, f, moved, created);
  EXPECT_EQ(created.GetCount(), 0);
  ASSERT_NE(s.chest->Geom(), nullptr);
  ASSERT_EQ(s.chest->Geom()->numbVerts, oChest->Geom()->numbVerts);
  for (long i = 0; i < oChest->Geom()->numbVerts; ++i) {
    EXPECT_FLOAT_EQ(s.chest->Geom()->verts[i].x, oChest->Geom()->verts[i].x);
    EXPECT_FLOAT_EQ(s.chest->Geom()->verts[i].y, oChest->Geom()->verts[i].y);
  }
  EXPECT_EQ(s.head->Geom(), headMesh);
  EXPECT_EQ(s.head->Geom()->numbVerts, headVerts);
  EXPECT_EQ(Mapped(moved, oHead), s.head);
}

TEST(FigureAbsorb, NothingToMove) {
  FigureScene s;
  DEFigure* other = s.AddSecondFigure();
  auto* control = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kControlProp, &s.scene, nullptr));
  other->AppendActor(control);
  BMapPtrToPtr moved, created;
  const long before = s.figure->NumActors();
  DEFigure::MoveActorToFigure(nullptr, s.figure, moved, created);
  DEFigure::MoveActorToFigure(other->RootActor(), nullptr, moved, created);
  DEFigure::MoveActorToFigure(control, s.figure, moved, created);
  EXPECT_EQ(moved.GetCount(), 0);
  EXPECT_EQ(created.GetCount(), 0);
  EXPECT_EQ(s.figure->NumActors(), before);
}

TEST(FigureAbsorb, AbsorbRenamesTakenMaterialsKeepsThePoseAndDeletesTheOther) {
  FigureScene s;
  DEFigure* f = s.figure;
  DEFigure* other = s.AddSecondFigure();
  for (DEFigure* g : {f, other})
    for (long i = 0; i < g->NumActors(); ++i) g->IncludeActorMaterials(g->ActorAt(i));
  ASSERT_NE(f->FindMaterialByInternalName("skin"), nullptr);
  ASSERT_NE(other->FindMaterialByInternalName("skin"), nullptr);
  DEActor3D* oChest = FigureScene::PartNamed(other, "Chest");
  DEActor3D* cup = AddCup(s, other, oChest);

  DEParm* bend = nullptr;
  for (long k = 0; k < s.chest->NumParms() && !bend; ++k) {
    DEParm* p = s.chest->Parms().GetAt(static_cast<int>(k));
    if (p && p->CanBeSetToIdentity()) bend = p;
  }
  ASSERT_NE(bend, nullptr);
  bend->SetValue(10.0f);
  const long chestVerts = s.chest->Geom()->numbVerts;
  const long figures = s.scene.NumFigures();

  const bool redraw = gReDrawOff;
  f->AbsorbFigure(other);
  EXPECT_EQ(gReDrawOff, redraw);

  EXPECT_EQ(s.scene.NumFigures(), figures - 1);
  EXPECT_EQ(s.scene.CurrentFigure(), f);
  EXPECT_NE(f->FindMaterialByInternalName("skin"), nullptr);
  EXPECT_NE(f->FindMaterialByInternalName("skin:0"), nullptr);
  EXPECT_EQ(f->FindMaterialByInternalName("skin:1"), nullptr);
  EXPECT_GT(s.chest->Geom()->numbVerts, chestVerts);
  EXPECT_EQ(cup->Figure(), f);
  EXPECT_EQ(cup->Parent(), s.chest);
  float v = 0;
  bend->GetValue(&v);
  EXPECT_FLOAT_EQ(v, 10.0f);
}

// A figure drawn through a combined mesh absorbs a figure of the same parts:
// its combined mesh is made again with the merged meshes, each body part's
// slice holding that part's own posed vertices, instead of the old layout
// with the merged parts' vertices spilling into their neighbours' slices.
TEST(FigureAbsorb, CombinedMeshesAreMadeAgainForTheMergedParts) {
  for (int32_t skin : {kSkinLinearBlend, kSkinSubdivUnimesh}) {
    SCOPED_TRACE(skin);
    FigureScene s;
    DEFigure* other = nullptr;
    if (skin == kSkinSubdivUnimesh) {
      ASSERT_NO_FATAL_FAILURE(s.AddSubdivUnimeshTwin(other));
    } else {
      other = s.AddSecondFigure();
      s.figure->SetSkinTypeValue(skin);
    }
    s.Pose();
    s.figure->BendUnimesh();
    s.figure->AbsorbFigure(other);
    const std::array<DEActor3D*, 3> parts = {s.hip, s.chest, s.head};
    long total = 0;
    for (DEActor3D* a : parts) {
      ASSERT_EQ(a->Geom()->numbVerts, 8) << a->GetName() << " merged its twin's four vertices";
      total += a->Geom()->numbVerts;
    }
    s.Pose();
    s.figure->BendUnimesh();
    if (skin == kSkinLinearBlend) {
      ASSERT_NE(s.figure->SimpleSkinGeom(), nullptr);
      EXPECT_EQ(s.figure->SimpleSkinGeom()->numbVerts, total);
      ASSERT_NE(s.figure->SimpleSkinWeights(), nullptr);
      EXPECT_EQ(static_cast<long>(s.figure->SimpleSkinWeights()->Weights().size()), total);
      continue;
    }
    DEBendable* b = s.figure->GetSubdivBendable();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->BendGeom()->numbVerts, total);
    for (DEActor3D* a : parts) {
      const long offset = b->ActorOffset(a);
      ASSERT_GE(offset, 0) << a->GetName();
      const VERTEX* world = a->WorldSpaceVerts();
      ASSERT_NE(world, nullptr);
      for (long i = 0; i < a->Geom()->numbVerts; ++i) {
        const VERTEX& got = b->BendEdges()->verts[offset + i];
        EXPECT_FLOAT_EQ(got.x, world[i].x) << a->GetName() << " vertex " << i;
        EXPECT_FLOAT_EQ(got.y, world[i].y) << a->GetName() << " vertex " << i;
        EXPECT_FLOAT_EQ(got.z, world[i].z) << a->GetName() << " vertex " << i;
      }
    }
  }
}

// A body part is listed by one figure only, even when the figure it names is
// not the one that lists it (re-parenting sets that without touching any
// list): otherwise both figures would delete it with the scene.
TEST(FigureParts, APartIsListedByOneFigureEvenWhenItNamesAnother) {
  FigureScene s;
  DEFigure* f = s.figure;
  DEFigure* other = s.AddSecondFigure();
  auto* part = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &s.scene, nullptr));
  part->SetInternalName("tail:1", false, false);
  f->AppendActor(part);
  ASSERT_TRUE(InList(f, part));

  part->SetFigure(other);
  other->AppendActor(part);
  EXPECT_TRUE(InList(other, part));
  EXPECT_FALSE(InList(f, part));

  part->SetFigure(f);
  f->PrependActor(part);
  EXPECT_TRUE(InList(f, part));
  EXPECT_FALSE(InList(other, part));
}

namespace {

// The diffuse colour of the figure material that the polygon's slot names.
MEMaterialColor4 PolygonColour(DEFigure* figure, DEActor3D* part, long element) {
  GEOM* g = part->Geom();
  const long slot = element < g->numbElems ? g->ElemAt(element)->material : -1;
  const BGeomMaterial* m = slot >= 0 && slot < g->NumMaterials() ? g->Material(slot) : nullptr;
  const MEMaterial* material = m ? figure->FindMaterialByInternalName(m->Name()) : nullptr;
  return material ? material->fKdColor : MEMaterialColor4(-1, -1, -1, -1);
}

}  // namespace

// Two figures read from one geometry file show the same meshes of the
// geometry cache, with materials of the same names ("Body", "Sleeve") in
// colours of their own: whichever absorbs the other, each merged part keeps
// its own polygons in its own colours and the absorbed polygons in the
// absorbed figure's, now under new names.
TEST(FigureAbsorb, FiguresOfOneGeometryFileKeepTheirOwnColours) {
  const std::string fixture = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/two_figures/";
  // Alice: body red, sleeve green; Bob: body blue, sleeve yellow.
  const float kBody[2][3] = {{0.8f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.8f}};
  const float kSleeve[2][3] = {{0.1f, 0.8f, 0.1f}, {0.8f, 0.8f, 0.1f}};
  for (int absorber : {0, 1}) {
    SCOPED_TRACE(absorber == 0 ? "Alice absorbs Bob" : "Bob absorbs Alice");
    testsupport::TempFolder folder("absorbcolours");
    folder.WriteFile("figure.obj", testsupport::ReadBytes(fixture + "figure.obj"));
    folder.WriteFile("two.dv3", testsupport::ReadBytes(fixture + "two_figures.dv3"));
    detest::ReadingScene s;
    gIOFlags2 = 0;
    ASSERT_EQ(s.scene.ReadScript(folder.File("two.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
    ASSERT_EQ(s.scene.NumFigures(), 2);
    DEFigure* self = s.scene.FigureAt(absorber);
    DEFigure* other = s.scene.FigureAt(1 - absorber);
    ASSERT_STREQ(self->GetName(), absorber == 0 ? "Alice" : "Bob");
    DEActor3D* parts[] = {FigureScene::PartNamed(self, "Hip"), FigureScene::PartNamed(self, "Right Shoulder"),
                          FigureScene::PartNamed(self, "Right Forearm")};
    ASSERT_TRUE(parts[0] && parts[1] && parts[2]);
    ASSERT_EQ(parts[0]->Geom(), FigureScene::PartNamed(other, "Hip")->Geom()) << "the fixture's figures share meshes";

    self->AbsorbFigure(other);
    ASSERT_EQ(s.scene.NumFigures(), 1);
    for (int p = 0; p < 3; ++p) {
      SCOPED_TRACE(parts[p]->GetName());
      ASSERT_EQ(parts[p]->Geom()->numbElems, 2) << "its own polygon and the absorbed one";
      const float(*colours)[3] = p == 0 ? kBody : kSleeve;
      for (int e = 0; e < 2; ++e) {
        const float* want = colours[e == 0 ? absorber : 1 - absorber];
        const MEMaterialColor4 got = PolygonColour(self, parts[p], e);
        EXPECT_FLOAT_EQ(got.r, want[0]) << (e == 0 ? "own polygon" : "absorbed polygon");
        EXPECT_FLOAT_EQ(got.g, want[1]) << (e == 0 ? "own polygon" : "absorbed polygon");
        EXPECT_FLOAT_EQ(got.b, want[2]) << (e == 0 ? "own polygon" : "absorbed polygon");
      }
    }
  }
}
