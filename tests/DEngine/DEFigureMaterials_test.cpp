// A figure's shared materials (bringing in another figure's, handing over
// the ones its body parts keep of their own) and the figure-wide operations
// over every animation layer: zeroed rotations and undo.
#include <gtest/gtest.h>

#include <vector>

#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DEFigure.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DEParm.h"
#include "DEScene.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
#include "MEMaterial.h"

namespace {

using figtest::FigureScene;

void RenameSlots(GEOM* mesh, const char* from, const char* to) {
  for (long i = 0; mesh && i < mesh->NumMaterials(); ++i)
    if (strcmp(mesh->Material(i)->Name(), from) == 0) mesh->SetMaterialName(i, to);
}

void ExpectKd(const MEMaterial* m, float r, float g, float b) {
  ASSERT_NE(m, nullptr);
  EXPECT_FLOAT_EQ(m->fKdColor.r, r);
  EXPECT_FLOAT_EQ(m->fKdColor.g, g);
  EXPECT_FLOAT_EQ(m->fKdColor.b, b);
}

// Another figure's materials join the list, each new one reported to the
// callback, and arrive with the other figure's values.
TEST(FigureMaterials, AnotherFiguresMaterialsComeInWithTheirValues) {
  FigureScene s;
  DEFigure* second = s.AddSecondFigure();
  DEActor3D* head2 = FigureScene::PartNamed(second, "Head");
  ASSERT_NE(head2, nullptr);
  RenameSlots(head2->Geom(), "face", "eyes");
  second->IncludeActorMaterials(head2);
  MEMaterial* eyes2 = second->FindMaterialByInternalName("eyes");
  ASSERT_NE(eyes2, nullptr);
  eyes2->fKdColor = MEMaterialColor4(0.1f, 0.2f, 0.3f, 1.0f);
  for (DEActor3D* part : {s.hip, s.chest, s.head}) s.figure->IncludeActorMaterials(part);
  ASSERT_NE(s.figure->FindMaterialByInternalName("face"), nullptr);
  ASSERT_EQ(s.figure->FindMaterialByInternalName("eyes"), nullptr);

  std::vector<MEMaterial*> added;
  s.figure->SetMaterialAddedCallback(
      [](MEMaterial* m, void* data) { static_cast<std::vector<MEMaterial*>*>(data)->push_back(m); }, &added);
  s.figure->IncludeFigureMaterials(second, nullptr);
  MEMaterial* eyes = s.figure->FindMaterialByInternalName("eyes");
  ASSERT_NE(eyes, nullptr);
  EXPECT_EQ(added, std::vector<MEMaterial*>{eyes}) << "skin and face were there already";
  ExpectKd(eyes, 0.1f, 0.2f, 0.3f);
  s.figure->PurgeActorMaterials();
  EXPECT_EQ(s.figure->FindMaterialByInternalName("eyes"), eyes);
}

// A body part that keeps its own materials loses the ones its mesh does
// not name, hands its values to the figure's materials and then uses them.
TEST(FigureMaterials, OwnMaterialsAreHandedToTheFigure) {
  FigureScene s;
  s.chest->SetFlag(DEActor3D::kFlagOwnMaterials, true);
  MEMaterial* skin = s.chest->AddMaterial("skin");
  MEMaterial* unused = s.chest->AddMaterial("unused");
  skin->fKdColor = MEMaterialColor4(0.5f, 0.25f, 0.75f, 1.0f);
  EXPECT_TRUE(materialUsed(s.chest->Geom(), skin));
  EXPECT_FALSE(materialUsed(s.chest->Geom(), unused));
  EXPECT_FALSE(materialUsed(nullptr, skin));
  GEOM empty;
  EXPECT_FALSE(materialUsed(&empty, skin));

  TempSetCustomMaterialsUnique(s.figure);
  EXPECT_FALSE(s.chest->Flags() & DEActor3D::kFlagOwnMaterials);
  ASSERT_EQ(s.chest->NumOwnMaterials(), 1);
  EXPECT_EQ(s.chest->OwnMaterial(0), skin);
  MEMaterial* shared = s.figure->FindMaterialByInternalName("skin");
  ExpectKd(shared, 0.5f, 0.25f, 0.75f);
  GEOM* mesh = s.chest->Geom();
  for (long i = 0; i < mesh->NumMaterials(); ++i)
    if (strcmp(mesh->Material(i)->Name(), "skin") == 0) {
      EXPECT_EQ(mesh->Material(i)->fMtl, shared);
    }

  // A name the figure does not have is skipped; the others are copied.
  s.head->AddMaterial("ghost")->fKdColor = MEMaterialColor4(1, 1, 1, 1);
  MEMaterial* face = s.head->AddMaterial("face");
  face->fKdColor = MEMaterialColor4(0.0f, 0.5f, 0.0f, 1.0f);
  CopyMaterialsToFigure(s.figure, s.head);
  EXPECT_EQ(s.figure->FindMaterialByInternalName("ghost"), nullptr);
  ExpectKd(s.figure->FindMaterialByInternalName("face"), 0.0f, 0.5f, 0.0f);
  PurgeUnusedActorMaterials(s.head);
  ASSERT_EQ(s.head->NumOwnMaterials(), 1);
  EXPECT_EQ(s.head->OwnMaterial(0), face);
}

TEST(FigureOps, DeformerPropChannelsMakeAttachedDeformers) {
  FigureScene s;
  EXPECT_FALSE(s.figure->HasAttachedDeformers());
  DEParm* wave = static_cast<DEParm*>(DEScene::CreateObject(91, &s.scene, nullptr));
  ASSERT_NE(wave, nullptr);
  s.head->AddParm(wave, false);
  wave->IParm("wave_1", 1, 0, s.head, 0);
  EXPECT_TRUE(s.figure->HasAttachedDeformers());
}

// A y rotation that records which animation layer is current whenever it is set.
class LayerWatchingRot : public DEParm {
 public:
  void SetValue(float v) override {
    seen.push_back(CurrentAnimationLayer());
    DEParm::SetValue(v);
  }
  std::vector<DEAnimationLayer*> seen;
};

TEST(FigureOps, RotationsAreZeroedOnEveryLayerAndTheCurrentLayerStays) {
  FigureScene s;
  DEParm* y = s.chest->FindParmByCode(2);
  ASSERT_NE(y, nullptr);
  auto* watched = new LayerWatchingRot();
  watched->IParm("yrot", 1, 2, s.chest, 0);
  s.chest->DeleteParm(y, true);
  s.chest->AddParm(watched, true);
  DEAnimationLayerManager* layers = s.scene.AnimationLayerManager();
  ASSERT_NE(layers, nullptr);
  DEAnimationLayer* first = layers->CreateNewLayer();
  DEAnimationLayer* second = layers->CreateNewLayer();
  layers->SetCurrentLayer(first);
  watched->seen.clear();
  ZeroFigureRotsAllLayers(s.figure);
  EXPECT_EQ(watched->seen, (std::vector<DEAnimationLayer*>{nullptr, first, second}));
  EXPECT_EQ(s.scene.CurrentLayer(), first);
  ZeroFigureRotsAllLayers(nullptr);
}

TEST(FigureOps, AllLayersUndoPutsEveryLayerBack) {
  FigureScene s;
  DEParm* x = s.hip->FindParmByCode(1);
  ASSERT_TRUE(x && x->Interp());
  x->Interp()->SetKeyFrame(0, 10.0f, nullptr);
  DEKeyFrameLayer* layer = s.scene.AnimationLayerManager()->CreateNewLayer();
  layer->SetStartFrame(0);
  layer->SetLength(10);
  DELayerInterp* curve = layer->AddObject(x);
  ASSERT_NE(curve, nullptr);
  curve->SetKeyFrame(0, 5.0f, nullptr);

  figureRememberAllLayersForUndo(s.figure);
  x->Interp()->SetKeyFrame(0, 99.0f, nullptr);
  curve->SetKeyFrame(0, 77.0f, nullptr);
  figureAllLayersUndo(s.figure);
  EXPECT_FLOAT_EQ(x->Interp()->FrameValue(0.0f), 10.0f);
  EXPECT_FLOAT_EQ(curve->FrameValue(0.0f), 5.0f);
  figureRememberAllLayersForUndo(nullptr);
  figureAllLayersUndo(nullptr);
}

}  // namespace

// While a material file is read, "$CURRENT" names the owner of the material
// being read: for a figure's material the figure's root actor, for a prop's
// material the prop, whichever actor is selected.
TEST(FigureMaterials, AMaterialReadNamesItsOwnerAsTheCurrentActor) {
  FigureScene s;
  DEFigure* second = s.AddSecondFigure();
  for (DEActor3D* part : {s.hip, s.chest, s.head}) s.figure->IncludeActorMaterials(part);
  for (long i = 0; i < second->NumActors(); ++i) second->IncludeActorMaterials(second->ActorAt(i));
  MEMaterial* skin1 = s.figure->FindMaterialByInternalName("skin");
  MEMaterial* skin2 = second->FindMaterialByInternalName("skin");
  ASSERT_TRUE(skin1 && skin2 && skin1 != skin2);
  DEActor3D* prop = static_cast<DEActor3D*>(DEScene::CreateObject(11, &s.scene, nullptr));
  prop->SetInternalName("ball", false, false);
  s.scene.AddActorToEnd(prop, false, false);
  MEMaterial* rubber = prop->AddMaterial("rubber");
  ASSERT_NE(rubber, nullptr);
  struct Case {
    MEMaterial* material;
    DEActor3D* owner;
  } cases[] = {{skin1, s.hip}, {skin2, second->RootActor()}, {rubber, prop}};
  gIOFlags = kIOMaterialRead | 0x25;
  for (const Case& c : cases)
    for (DEActor3D* selected : {s.head, FigureScene::PartNamed(second, "Chest"), prop}) {
      gSelectedActor = selected;
      s.scene.SelectMaterial(c.material);
      EXPECT_EQ(s.scene.ParsingDollarCurrentActor(), c.owner) << c.material->InternalName().c_str();
    }
  gIOFlags = 0;
  EXPECT_EQ(s.scene.ParsingDollarCurrentActor(), prop) << "outside a material read, the selected actor";
  gSelectedActor = nullptr;
}

// The figure whose material is being edited is deleted: the scene no longer
// names its material's layer; deleting another figure leaves it alone.
TEST(FigureMaterials, DeletingTheFigureWhoseMaterialIsEditedLeavesNoLayerSelected) {
  FigureScene s;
  for (DEActor3D* part : {s.hip, s.chest, s.head}) s.figure->IncludeActorMaterials(part);
  DEFigure* second = s.AddSecondFigure();
  for (long i = 0; i < second->NumActors(); ++i) second->IncludeActorMaterials(second->ActorAt(i));
  DEFigure* third = s.AddSecondFigure();
  MEMaterial* skin1 = s.figure->FindMaterialByInternalName("skin");
  MEMaterial* skin2 = second->FindMaterialByInternalName("skin");
  ASSERT_TRUE(skin1 && skin2);

  s.scene.SelectMaterial(skin1);
  s.scene.SelectFigure(third, false);
  s.scene.DeleteFigure(0, 0, 0);
  EXPECT_EQ(s.scene.fSelectedMaterialLayer, skin1->Layer(0)) << "another figure's material stays edited";

  s.scene.SelectMaterial(skin2);
  s.scene.SelectFigure(second, false);
  s.scene.DeleteFigure(0, 0, 0);
  EXPECT_EQ(s.scene.fSelectedMaterialLayer, nullptr);
}
