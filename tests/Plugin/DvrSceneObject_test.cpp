// Scene objects of the SDK, their kinds and the scene walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DECamera.h"
#include "DEFigure.h"
#include "DEHairGrowthGroup.h"
#include "DEHairProp.h"
#include "DEKesmireShaderTree.h"
#include "DEKesmireStdShaderNodes.h"
#include "DELight.h"
#include "DEParm.h"
#include "DEProp.h"
#include "DEScene.h"
#include "DvrActorKinds.h"
#include "DvrColor.h"
#include "DvrFigure.h"
#include "DvrGeometryEnumerator.h"
#include "DvrGeom.h"
#include "DvrMaterial.h"
#include "DvrParm.h"
#include "DvrScene.h"
#include "DvrSceneEnumerator.h"
#include "DvrSceneObject.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"
#include "MEMaterial.h"
#include "SdkTestSupport.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using sdktest::Fixture;
using sdktest::UniverseTest;

// Opens the sample scene for each test and offers helpers that add actors and channels straight to
// the engine. The tests then look at these through the SDK wrappers.
class DvrObjectTest : public UniverseTest {
 protected:
  void SetUp() override {
    UniverseTest::SetUp();
    // A fatal failure here makes the test framework skip the test body, so the tests can use scene
    // without checking it.
    ASSERT_EQ(Open("sample.dv3"), 0);
    scene = fScene->Scene();
  }
  // A new actor of that kind in the scene, with a copy of the box mesh.
  DEActor3D* Add(int id, const char* name, bool withMesh = true) {
    // Both names are set to the same text, so a test may find the actor by either. An actor made
    // without a mesh is used for cameras and lights, and for the prop that the inventory has to
    // leave out.
    DEActor3D* actor = static_cast<DEActor3D*>(DEScene::CreateObject(id, scene, nullptr));
    actor->SetInternalName(name, false, false);
    actor->SetName(name, false, false);
    if (withMesh) actor->SetGeom(GEOM_ReadWavefront(Fixture("box.obj").c_str(), nullptr));
    // Lights are added by a call of their own, the other actors at the end of the actor list. The
    // expected order of the scene walk depends on this.
    if (id == DESceneObject::kLight)
      scene->AddLightActor(actor, false);
    else
      scene->AddActorToEnd(actor, false, false);
    return actor;
  }
  // The code is what the engine finds a channel by, as FindParmByCode(91) does below; the name is
  // what the wrappers report. The value is set once the channel belongs to its actor.
  DEParm* AddParm(DEActor3D* actor, const char* name, int code, float value) {
    DEParm* parm = new DEParm();
    parm->IParm(name, 1, code, actor, 0);
    actor->AddParm(parm, false);
    parm->SetValue(value);
    return parm;
  }
  DEScene* scene = nullptr;
};

// A cloth or soft body channel makes a prop dynamic, and this wins over the kind of the object:
// the second hair prop is reported as dynamic. The channels are 0 here, so their presence decides
// and not their value.
TEST_F(DvrObjectTest, KindsFollowTheEngineObject) {
  DEActor3D* cloth = Add(DESceneObject::kProp, "cloth");
  AddParm(cloth, "clothDynamics", 91, 0);
  DEActor3D* hair = Add(DESceneObject::kHairProp, "hair");
  DEActor3D* softHair = Add(DESceneObject::kHairProp, "softHair");
  AddParm(softHair, "softBody", 116, 0);
  // Building the table also adds the control prop, the camera and the light to the scene.
  const struct {
    DESceneObject* object;
    DvrSceneObject::E_SO_TYPE kind;
  } cases[] = {
      {scene->FigureAt(0)->RootActor(), DvrSceneObject::kBodyPart},
      {scene->GetActorByInternalName("box_1"), DvrSceneObject::kProp},
      {hair, DvrSceneObject::kHairProp},
      {cloth, DvrSceneObject::kDynamicProp},
      {softHair, DvrSceneObject::kDynamicProp},
      {Add(DESceneObject::kControlProp, "control"), DvrSceneObject::kControlProp},
      {Add(DESceneObject::kCamera, "cam", false), DvrSceneObject::kCamera},
      {Add(DESceneObject::kLight, "light", false), DvrSceneObject::kLight},
      {cloth->FindParmByCode(91), DvrSceneObject::kParm},
      {scene->FigureAt(0), DvrSceneObject::kUnknown},
  };
  for (const auto& c : cases) {
    // Starts as a figure, a kind that no case expects, so a call that changed nothing would be
    // noticed.
    DvrSceneObject* object = DvrSceneObject::Create(DvrSceneObject::kFigure);
    EXPECT_STREQ(object->InternalName(), "");
    object->SetTypeByDEType(c.object);
    EXPECT_EQ(object->Type(), c.kind) << c.object->GetInternalName();
    // A null object leaves the kind from the previous call in place.
    object->SetTypeByDEType(nullptr);
    EXPECT_EQ(object->Type(), c.kind);
    DvrSceneObject::Dispose(object);
  }
  DvrSceneObject::Dispose(nullptr);
}

// Each actor that is left out fails for one reason: the helpers by their kind, although they have
// a mesh, "off" by being switched off and "bare" by having no mesh.
TEST_F(DvrObjectTest, InventoryCountsOnlyExportableActors) {
  for (int id : {DESceneObject::kBaseProp, DESceneObject::kSphereZoneProp, DESceneObject::kUniformFieldProp,
                 DESceneObject::kConeForceFieldProp, DESceneObject::kMagnetDeformerProp})
    Add(id, "helper");
  DEActor3D* off = Add(DESceneObject::kProp, "off");
  off->SetOnOff(false, false, false);
  Add(DESceneObject::kProp, "bare", false);
  Add(DESceneObject::kHairProp, "hair");
  Add(DESceneObject::kLight, "light", false);
  // The numbers below come from this call, so it has to follow the last change to the scene.
  fScene->DoInventory();
  // The one prop is box_1 from the sample scene.
  EXPECT_EQ(fScene->NumProps(), 1);
  EXPECT_EQ(fScene->NumHairProps(), 1);
  EXPECT_EQ(fScene->NumBodyParts(), 3);
  EXPECT_EQ(fScene->NumLights(), 2);
  // Three polygons for the figure's body parts, five for box_1 and five for the hair prop, which
  // carries a copy of the box mesh.
  EXPECT_EQ(fScene->NumPolygons(), 3 + 5 + 5);
}

// Writes down every call and stops where told.
class Recorder : public DvrSceneEnumerator {
 public:
  // Lights, hair props and cameras are noted when they begin but not when they end, so each of
  // them is a single entry in the list.
  int64_t BeginScene(DvrScene*) override { return Note("scene"); }
  int64_t EndScene(DvrScene*) override { return Note("/scene"); }
  int64_t BeginFigure(DvrFigure* f) override { return Note(std::string("figure ") + f->Name()); }
  int64_t EndFigure(DvrFigure*) override { return Note("/figure"); }
  int64_t BeginBodyPart(DvrBodyPart* p) override { return Note(std::string("part ") + p->InternalName()); }
  int64_t EndBodyPart(DvrBodyPart*) override { return Note("/part"); }
  int64_t BeginHairProp(DvrHairProp* p) override { return Note(std::string("hair ") + p->InternalName()); }
  int64_t BeginProp(DvrProp* p) override { return Note(std::string("prop ") + p->InternalName()); }
  int64_t EndProp(DvrProp*) override { return Note("/prop"); }
  int64_t BeginControlProp(DvrProp* p) override { return Note(std::string("control ") + p->InternalName()); }
  int64_t BeginLight(DvrLight* l) override { return Note(std::string("light ") + l->InternalName()); }
  int64_t BeginCamera(DvrCamera*) override { return Note("camera"); }
  int64_t BeginParms(DvrActor* a) override { return Note(std::string("parms ") + a->InternalName()); }
  int64_t Parm(DvrParm* p) override {
    EXPECT_EQ(p->Type(), DvrSceneObject::kParm);
    return Note(std::string("parm ") + p->InternalName());
  }
  int64_t EndParms(DvrActor*) override { return Note("/parms"); }

  // The call is stored before it is compared, so the one that stops the walk is the last in the
  // list. stopAt matches the start of a call: "figure" matches "figure Walker" but not "/figure".
  // An empty stopAt would match everything, hence the extra test.
  int64_t Note(const std::string& call) {
    calls.push_back(call);
    return call.compare(0, stopAt.size(), stopAt) == 0 && !stopAt.empty() ? stopWith : 0;
  }
  std::vector<std::string> calls;
  std::string stopAt;
  int64_t stopWith = 0;
};

TEST_F(DvrObjectTest, EnumerationWalksPropsFiguresAndChannelsButNoCameras) {
  // The camera and the base prop are in the scene but must not appear in the list below.
  Add(DESceneObject::kCamera, "cam", false);
  Add(DESceneObject::kBaseProp, "base");
  Add(DESceneObject::kLight, "light", false);
  Recorder recorder;
  EXPECT_EQ(fScene->EnumerateScene(&recorder), 0);
  // Props come first, then lights, then figures. Body parts are nested, since a part ends after
  // its children: the three "/part" entries at the end close head, chest and hip. Channels are
  // bracketed by "parms" and "/parms" for the hip alone.
  const std::vector<std::string> expected = {
      "scene",        "prop box_1",       "/prop",        "light LIGHT_1", "light light", "figure Walker", "part hip:1",
      "parms hip:1",  "parm yRotate",     "/parms",       "part chest:1", "part head:1", "/part",
      "/part",        "/part",            "/figure",      "/scene"};
  EXPECT_EQ(recorder.calls, expected);
}

TEST_F(DvrObjectTest, ANonZeroCallbackEndsTheWalkWithItsResult) {
  Recorder recorder;
  recorder.stopAt = "figure";
  recorder.stopWith = 5;
  EXPECT_EQ(fScene->EnumerateScene(&recorder), 5);
  EXPECT_EQ(recorder.calls.back(), "figure Walker");
  // A stopped walk does not call EndScene, so an enumerator cannot count on it for its cleanup.
  EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "/scene"), 0);

  Recorder parms;
  parms.stopAt = "parm yRotate";
  // Negative results end the walk and are passed on too, even from a channel deep inside a figure.
  parms.stopWith = -7;
  EXPECT_EQ(fScene->EnumerateScene(&parms), -7);
  // The walk itself answers -1 here, the same value a callback could return.
  EXPECT_EQ(fScene->EnumerateScene(nullptr), -1);
}

TEST_F(DvrObjectTest, HairPropsAnswerFromTheirGrowthGroup) {
  DEHairProp* engine = static_cast<DEHairProp*>(Add(DESceneObject::kHairProp, "hair"));
  DvrHairProp hair(engine);
  EXPECT_EQ(hair.Type(), DvrSceneObject::kHairProp);
  EXPECT_EQ(hair.RootWidth(), 0.0f);
  EXPECT_EQ(hair.NumbPopHairs(), 0);
  // Here the prop exists but has no growth group, which gives -2; without a prop the answer is -1.
  EXPECT_EQ(hair.SetRootWidthScale(2.0f), -2);
  DvrHairProp none(nullptr);
  EXPECT_EQ(none.SetTipWidthScale(2.0f), -1);

  DEHairGrowthGroup group;
  // The tip width comes first and the root width second, as the readings below show.
  group.SetHairWidth(0.1f, 0.4f);
  group.SetNumbPopHairs(1200);
  engine->SetGrowthGroup(&group);
  EXPECT_FLOAT_EQ(hair.RootWidth(), 0.4f);
  EXPECT_FLOAT_EQ(hair.TipWidth(), 0.1f);
  // The two scales are kept apart: setting one to 3 and the other to 0.5 reads back as just that.
  EXPECT_EQ(hair.SetRootWidthScale(3.0f), 0);
  EXPECT_EQ(hair.SetTipWidthScale(0.5f), 0);
  EXPECT_FLOAT_EQ(hair.RootWidthScale(), 3.0f);
  EXPECT_FLOAT_EQ(hair.TipWidthScale(), 0.5f);
  EXPECT_EQ(hair.NumbPopHairs(), 1200);
  // The group is a local while the prop stays in the scene, so the prop must let go of it. The
  // walk below also shows that a hair prop without a group is still visited.
  engine->SetGrowthGroup(nullptr);

  Recorder recorder;
  EXPECT_EQ(fScene->EnumerateScene(&recorder), 0);
  EXPECT_NE(std::find(recorder.calls.begin(), recorder.calls.end(), "hair hair"), recorder.calls.end());
}

// Each step supplies what the previous answer lacked, so the results run from -1 to -7: prop,
// growth group, material, tree, node, input and the input's type. A new check placed between them
// would shift these numbers.
TEST_F(DvrObjectTest, HairColoursComeFromTheHairNodeOfTheHairMaterial) {
  DEHairProp* engine = static_cast<DEHairProp*>(Add(DESceneObject::kHairProp, "hair"));
  DvrHairProp hair(engine);
  // 9 is a value none of the inputs hold, so a colour written by a failing call would show.
  DvrColor color(9, 9, 9, 9);
  EXPECT_EQ(DvrHairProp(nullptr).GetRootColor(color), -1);
  EXPECT_EQ(hair.GetRootColor(color), -2);
  DEHairGrowthGroup group;
  engine->SetGrowthGroup(&group);
  EXPECT_EQ(hair.GetRootColor(color), -3);
  MEMaterial* material = engine->AddMaterial("Hair");
  EXPECT_EQ(hair.GetRootColor(color), -4);
  auto* tree = new DEKesmireShaderTree(material->Layer(0));
  material->SetKesmireShaderTree(0, tree);
  EXPECT_EQ(hair.GetRootColor(color), -5);
  auto* node = new DEKesmireShaderNode_Phong(nullptr);
  // A Phong node with the internal name Hair_2 is accepted as the hair node, which moves the
  // answer from -5 to -6.
  node->SetInternalName("Hair_2");
  tree->AddNode(node);
  EXPECT_EQ(hair.GetRootColor(color), -6);
  node->CreateInput("Root_Color", SMP_InputColor, 0.2f, 0.3f, 0.4f, nullptr);
  // The input has the right name and three numbers but is not of colour type, hence -7.
  node->CreateInput("Tip_Color", SMP_InputFloat, 0.5f, 0.0f, 1.0f, nullptr);
  EXPECT_EQ(hair.GetTipColor(color), -7);
  EXPECT_EQ(color.Red(), 9.0f);  // unchanged on failure
  ASSERT_EQ(hair.GetRootColor(color), 0);
  EXPECT_FLOAT_EQ(color.Red(), 0.2f);
  EXPECT_FLOAT_EQ(color.Green(), 0.3f);
  EXPECT_FLOAT_EQ(color.Blue(), 0.4f);
  // Brightness is written as well, replacing the 9 it started with.
  EXPECT_FLOAT_EQ(color.Brightness(), 1.0f);
  engine->SetGrowthGroup(nullptr);
}

// Writes down the geometry handed over.
class GeometryRecorder : public DvrGeometryEnumerator {
 public:
  int32_t Geometry(const char* internalName, const char*, const char*, const char*, const char* figureName,
                   const DvrGeom* geom, const DvrVertex*, const DvrVertex*) override {
    // Either name may be null. A body part is written as "chest:1 in Walker"; an actor outside a
    // figure is its own name alone, as with box_1.
    names.push_back(std::string(internalName ? internalName : "") + (figureName ? std::string(" in ") + figureName : ""));
    polygons += geom ? geom->NumElems() : 0;
    return 0;
  }
  std::vector<std::string> names;
  long polygons = 0;
};

TEST_F(DvrObjectTest, GeometryWalkHandsOverEveryVisibleMesh) {
  GeometryRecorder recorder;
  EXPECT_EQ(fScene->EnumerateGeometries(&recorder, 0, 0), 0);
  EXPECT_EQ(recorder.fFlags, 0u);
  // The scene holds the enumerator during the walk and must not keep the pointer, because the
  // recorder is a local.
  EXPECT_EQ(scene->fCurrentEnumerator, nullptr);
  // Sorted so that the checks do not depend on the order of the walk; box_1 then comes first and
  // the chest second.
  std::sort(recorder.names.begin(), recorder.names.end());
  EXPECT_EQ(recorder.names.size(), 4u);
  // Five polygons of the box and three of the figure.
  EXPECT_EQ(recorder.polygons, 8);
  // The size check above does not end the test when it fails, so the elements are guarded before
  // they are read.
  if (recorder.names.size() == 4u) {
    EXPECT_EQ(recorder.names[0], "box_1");
    EXPECT_EQ(recorder.names[1].compare(0, 8, "chest:1 "), 0) << recorder.names[1];
  }

  // Drawing only: the geometries are not computed again.
  GeometryRecorder drawOnly;
  EXPECT_EQ(fScene->EnumerateGeometries(&drawOnly, 0x100, 0), 0);
  EXPECT_EQ(drawOnly.fFlags, 0x100u);
  EXPECT_EQ(drawOnly.names.size(), recorder.names.size());
  // A null enumerator counts as success here, whereas EnumerateScene answers -1 to it.
  EXPECT_EQ(fScene->EnumerateGeometries(nullptr, 0, 0), 0);
}

TEST_F(DvrObjectTest, LightsGiveTheirChannelValues) {
  DELight* engine = static_cast<DELight*>(Add(DESceneObject::kLight, "spot", false));
  AddParm(engine, "falloffStart", 59, 2.5f);
  AddParm(engine, "attenEnd", 67, 9.0f);
  DvrLight light(engine);
  EXPECT_FLOAT_EQ(light.FalloffStart(), 2.5f);
  EXPECT_FLOAT_EQ(light.AttenEnd(), 9.0f);
  // The light was given no such channel, so the answer is 0, the same as for a wrapper without a
  // light.
  EXPECT_EQ(light.FalloffEnd(), 0.0f);
  DvrLight none(nullptr);
  EXPECT_EQ(none.AttenStart(), 0.0f);
  // Starting at 1 shows that the position is written as 0 and not just left alone.
  float x = 1, y = 1, z = 1;
  none.LightPosition(x, y, z);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(none.LightType(), -1);
  float r = 0, g = 0, b = 0, intensity = 0;
  EXPECT_EQ(none.GetLightColor(&r, &g, &b, &intensity), -1);
  EXPECT_EQ(light.LightType(), engine->LightType());
  EXPECT_EQ(light.GetLightColor(&r, &g, &b, &intensity), 0);
  // The engine's own answer is the reference, so the test does not depend on the default colour of
  // a new light.
  float er = 0, eg = 0, eb = 0, ei = 0;
  engine->GetLightColor(&er, &eg, &eb, &ei);
  EXPECT_EQ(r, er);
  EXPECT_EQ(intensity, ei);
}

TEST_F(DvrObjectTest, ActorsAndFiguresCopyWhatTheyWrap) {
  DEFigure* walker = scene->FigureAt(0);
  DvrFigure figure(walker);
  EXPECT_EQ(figure.Type(), DvrSceneObject::kFigure);
  EXPECT_STREQ(figure.Name(), "Walker");
  EXPECT_EQ(figure.NumBodyParts(), 3);
  DvrActor root;
  EXPECT_EQ(root.Type(), DvrSceneObject::kUnknown);
  // The missing output is reported as -1 and the missing figure as -2.
  EXPECT_EQ(figure.GetRootActor(nullptr), -1);
  EXPECT_EQ(DvrFigure(nullptr).GetRootActor(&root), -2);
  ASSERT_EQ(figure.GetRootActor(&root), 0);
  EXPECT_STREQ(root.InternalName(), "hip:1");
  EXPECT_EQ(root.Type(), DvrSceneObject::kBodyPart);
  EXPECT_EQ(root.NumChildren(), 1);
  ASSERT_NE(root.Geom(), nullptr);
  EXPECT_EQ(root.Geom()->NumElems(), 1);

  DvrParm parm;
  // Three failures in turn: no name, no actor behind the wrapper, no such channel. The same parm
  // is passed to all of them and must still wrap nothing afterwards.
  EXPECT_EQ(root.GetParmByInternalName(nullptr, &parm), -1);
  EXPECT_EQ(DvrActor().GetParmByInternalName("yRotate", &parm), -2);
  EXPECT_EQ(root.GetParmByInternalName("noSuch", &parm), -3);
  EXPECT_EQ(parm.Parm(), nullptr);
  EXPECT_EQ(root.GetParmByInternalName("yRotate", &parm), 0);
  EXPECT_STREQ(parm.InternalName(), "yRotate");
  EXPECT_EQ(parm.Type(), DvrSceneObject::kParm);

  // Names longer than 255 characters are cut.
  const std::string longName(400, 'n');
  DEActor3D* prop = Add(DESceneObject::kProp, longName.c_str());
  DvrProp wrapped(static_cast<DEProp*>(prop));
  EXPECT_EQ(strlen(wrapped.InternalName()), 255u);
}

// Two figures read from one geometry file show the same meshes, with
// materials of the same names in colours of their own: each part's mesh
// view hands out its own figure's materials, and a colour set through one
// figure's view leaves the other figure's alone.
class DvrTwoFigures : public UniverseTest {};

TEST_F(DvrTwoFigures, EachFiguresMeshViewHandsOutItsOwnMaterials) {
  const std::string fixture = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/two_figures/";
  testsupport::TempFolder folder("dvr_two_figures");
  folder.WriteFile("figure.obj", testsupport::ReadBytes(fixture + "figure.obj"));
  folder.WriteFile("two.dv3", testsupport::ReadBytes(fixture + "two_figures.dv3"));
  // This test opens a scene from a temporary folder, so it starts the universe itself; the scene
  // is then created from it.
  Start();
  fScene = DvrScene::Create(fUniverse);
  ASSERT_EQ(fScene->OpenFile(folder.File("two.dv3").c_str(), nullptr, false), 0);
  DEScene* scene = fScene->Scene();
  ASSERT_EQ(scene->NumFigures(), 2);
  // Alice's hip is red, Bob's blue; their sleeves green and yellow.
  const float kBodyRed[2] = {0.8f, 0.1f}, kSleeveRed[2] = {0.1f, 0.8f};
  // The first pass reads the colours from the file and then changes Alice's body. The second reads
  // all four again through newly made views, so the change must have reached the material behind
  // them.
  for (int pass = 0; pass < 2; ++pass) {
    for (int f = 0; f < 2; ++f) {
      SCOPED_TRACE(scene->FigureAt(f)->GetName());
      DvrFigure figure(scene->FigureAt(f));
      DvrActor hip;
      ASSERT_EQ(figure.GetRootActor(&hip), 0);
      ASSERT_NE(hip.Geom(), nullptr);
      ASSERT_EQ(hip.Geom()->NumMaterials(), 2);
      for (long j = 0; j < 2; ++j) {
        DvrMaterial* m = hip.Geom()->GetMaterial(j);
        ASSERT_NE(m, nullptr);
        // Materials are told apart by name, so their order in the mesh does not matter.
        const bool body = strcmp(m->Name(), "Body") == 0;
        // Only Alice's body in the second pass is 0.5. Bob's body stays 0.1, and the sleeves stay
        // 0.1 for Alice and 0.8 for Bob.
        const float want = pass == 1 && f == 0 && body ? 0.5f : (body ? kBodyRed : kSleeveRed)[f];
        EXPECT_FLOAT_EQ(m->KdColor().Red(), want) << m->Name();
      }
    }
    // Alice's body made half red through her own hip's view.
    DvrFigure alice(scene->FigureAt(0));
    DvrActor hip;
    ASSERT_EQ(alice.GetRootActor(&hip), 0);
    // The test on pass is part of the loop condition, so the change is made once, after the first
    // readings.
    for (long j = 0; pass == 0 && j < hip.Geom()->NumMaterials(); ++j)
      if (strcmp(hip.Geom()->GetMaterial(j)->Name(), "Body") == 0) hip.Geom()->GetMaterial(j)->SetKdColor(0.5f, 0.1f, 0.1f, 1);
  }
  // Read from the engine's material directly, so the check does not rest on the views alone.
  EXPECT_FLOAT_EQ(scene->FigureAt(1)->FindMaterialByInternalName("Body")->fKdColor.r, 0.1f) << "Bob's body";
}

TEST_F(DvrObjectTest, ForceFieldsAreMadeWithTheirNames) {
  const long before = scene->NumActors();
  // The internal name comes first and the displayed name second; the actor is looked up by the
  // internal one.
  fScene->CreateForceField("WIND_1", "Wind");
  ASSERT_EQ(scene->NumActors(), before + 1);
  DEActor3D* field = scene->GetActorByInternalName("WIND_1");
  ASSERT_NE(field, nullptr);
  // The field is a cone force field, one of the kinds the inventory does not count as a prop.
  EXPECT_EQ(field->ObjectID(), DESceneObject::kConeForceFieldProp);
  EXPECT_STREQ(field->GetInternalName(), "WIND_1");
  EXPECT_STREQ(field->GetName(), "Wind");
}

}  // namespace
