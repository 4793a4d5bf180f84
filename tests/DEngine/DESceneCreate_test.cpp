// The scene's factory operations: props from meshes, OBJ files and text,
// deformers with their base and zone props, the full-body morph, deformer
// display styles and group editing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEBaseProp.h"
#include "DEControlProp.h"
#include "DEDeformerProp.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEMapInfo.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneCreate.h"
#include "DETextureHandler.h"
#include "DEValueOperation.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_GroupEdit.h"
#include "GEOM_Measure.h"
#include "GEOM_OBJ.h"
#include "MEFTFace.h"
#include "MEGeom.h"
#include "DECurveProp.h"
#include "DEngineTestSupport.h"
#include "FileScene.h"
#include "MEMaterial.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// The trailing slash lets a file name be appended directly; the folder itself is also what the
// tests give to DESetSceneFolderForGeometry.
const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

// Gives each test a new scene and a geometry handler of its own, installed in the global
// gGeomHandler for the length of the test. The scene is built in the initializer list, so it is
// constructed while the previous handler is still installed.
struct CreateScene : ::testing::Test {
  CreateScene() : owned(new DEScene(nullptr, DEScene::NewMovie, nullptr)), scene(*owned) {
    saved = gGeomHandler;
    gGeomHandler = &handler;
    // The selected actor is a global, so a pointer left by an earlier test would outlive its
    // scene; it is cleared on both sides of a test.
    gSelectedActor = nullptr;
  }
  ~CreateScene() override {
    // The scene goes first, while the test's handler is still installed and alive; members are
    // destroyed only after this body. A test that has already reset the pointer makes this a
    // no-op.
    owned.reset();
    gGeomHandler = saved;
    gSelectedActor = nullptr;
  }
  // Reads the mesh anew on each call, so two props never share one GEOM. The tests don't free the
  // result: they hand it to a prop or a body part.
  GEOM* Quad() { return GEOM_ReadWavefront((kData + "prop_quad.obj").c_str(), nullptr); }
  DEGeomHandler* saved;
  DEGeomHandler handler;
  // Must stay declared before scene: members are initialized in declaration order and the
  // reference is bound to *owned. A pointer is used so that a test can destroy the scene early,
  // after which scene must no longer be touched.
  std::unique_ptr<DEScene> owned;
  DEScene& scene;
};

// A walk path name of the string table longer than 1,023 characters is taken
// whole (it overran the copy before).
TEST_F(CreateScene, ALongWalkPathNameOfTheStringTableIsTakenWhole) {
  // 5 + 2,000 = 2,005 characters, well past the 1,023 mark.
  const std::string name = "Walk " + std::string(2000, 'w');
  // Has to exist before CreateWalkPath is called, since the path takes its name from this entry.
  detest::OwnStringTable table({{3011, 1, name}});
  DECurveProp* path = scene.CreateWalkPath();
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path->GetName()), name);
}

// A name of up to 32 glyphs stays whole; a longer one keeps its first 29 and gets three dots,
// which makes 32 again. Forty letters test the cut and exactly 32 test the limit.
TEST(TextProps, NamesAreCutAfterThirtyTwoGlyphs) {
  const std::string forty(40, 'a');
  const std::string thirtyTwo(32, 'b');
  EXPECT_STREQ(DETextPropName(BString(forty.c_str())).c_str(), (std::string(29, 'a') + "...").c_str());
  EXPECT_STREQ(DETextPropName(BString(thirtyTwo.c_str())).c_str(), thirtyTwo.c_str());
  // Glyphs, not bytes: 33 two-byte letters are cut to 29 of them.
  std::string wide;
  for (int i = 0; i < 33; ++i) wide += "\xC3\xA9";
  // 33 letters are 66 bytes. The 58 bytes kept are 29 letters of two bytes, so the cut never falls
  // inside a letter.
  EXPECT_STREQ(DETextPropName(BString(wide.c_str())).c_str(), (wide.substr(0, 58) + "...").c_str());
}

TEST_F(CreateScene, TextPropsNeedGlyphs) {
  // Both calls pass a null face, once with empty and once with real text. Each must return null
  // and leave the scene without a half-made actor.
  EXPECT_EQ(scene.AddTextProp(BString(""), nullptr), nullptr);
  EXPECT_EQ(scene.AddTextProp(BString("Hello"), nullptr), nullptr);
  EXPECT_EQ(scene.NumActors(), 0);
}

TEST_F(CreateScene, TextPropsAreBuiltFromAFontsGlyphs) {
  const char* folder = "/usr/share/fonts/truetype/dejavu";
  // The test needs a font installed on the system. The check comes before FreeType is set up, so a
  // machine without the package stops here with its name in the message.
  ASSERT_EQ(access((std::string(folder) + "/DejaVuSans.ttf").c_str(), R_OK), 0) << "package fonts-dejavu-core";
  // The search path has to be known before GetFaceByName, which looks the face up by name and not
  // by file.
  MEFTFace::AddFontSearchPath(BPath(folder, BPath::kPosixPath));
  MEGeom::SetupFreeType();
  MEFTFace* face = MEFTFace::GetFaceByName("DejaVuSans");
  ASSERT_NE(face, nullptr);
  DEActor3D* prop = scene.AddTextProp(BString("Hi"), face);
  ASSERT_NE(prop, nullptr);
  EXPECT_STREQ(prop->GetName(), "Hi");
  ASSERT_NE(prop->Geom(), nullptr);
  ASSERT_GT(prop->Geom()->numbVerts, 0);
  float minX, minY, minZ, maxX, maxY, maxZ, cX, cY, cZ;
  // Fills the two corners of the bounding box and three more values; only the lowest y and the x
  // extent are checked below.
  GEOM_Stats(prop->Geom(), &minX, &minY, &minZ, &maxX, &maxY, &maxZ, &cX, &cY, &cZ);
  EXPECT_NEAR(minY, 0.0f, 1e-5f) << "the text stands on the ground";
  EXPECT_GT(maxX, minX);
  EXPECT_EQ(prop->BackfaceBehavior(), 2);
  EXPECT_FALSE(prop->Flags() & DEActor3D::kFlagCastsShadows);
  // The mask covers three bits, 0xE together, and each of them must be clear.
  EXPECT_EQ(prop->RenderAttributes().visibility & (0x2u | 0x4u | 0x8u), 0u);
  // The colours are checked only if the prop has a material of this name; a prop without one still
  // passes.
  if (MEMaterial* text = prop->FindMaterialByInternalName("Text")) {
    // A sum of zero means black here, as colour components are not negative.
    EXPECT_EQ(text->fKdColor.r + text->fKdColor.g + text->fKdColor.b, 0.0f);
    EXPECT_EQ(text->fKaColor.a, 1.0f);
  }
  MEGeom::TearDownFreeType();
  // The faces and search paths are static lists that outlive the test. They are emptied so that
  // the next test to add the font folder starts from nothing.
  MEFTFace::smFaces.Resize(0, false);
  MEFTFace::smFontSearchPaths.Resize(0, false);
}

// Props made from a mesh, an OBJ file and text, two of each kind under one
// name, each take a unique internal name, the name scene files give them:
// saved and read, every one comes back with its own mesh. Before, they had
// none, were written as props of no name and read back as one.
TEST(MadeProps, EachComesBackFromASaveAndReadUnderItsOwnInternalName) {
  const char* fonts = "/usr/share/fonts/truetype/dejavu";
  ASSERT_EQ(access((std::string(fonts) + "/DejaVuSans.ttf").c_str(), R_OK), 0) << "package fonts-dejavu-core";
  MEFTFace::AddFontSearchPath(BPath(fonts, BPath::kPosixPath));
  MEGeom::SetupFreeType();
  MEFTFace* face = MEFTFace::GetFaceByName("DejaVuSans");
  ASSERT_NE(face, nullptr);
  // Geometry is read only from the content folders and the scene's own.
  DESetSceneFolderForGeometry(kData.c_str());
  // Declared outside the block below, because the saved text and the recorded names and counts
  // must outlive the scene they come from.
  std::string text;
  std::vector<std::pair<std::string, long>> made;  // internal name, vertex count
  {
    // The writing scene lives only in this block, so it is gone before the reading scene is made
    // and nothing can be found again through a shared object.
    FileScene s;
    auto quad = [] { return GEOM_ReadWavefront((kData + "prop_quad.obj").c_str(), nullptr); };
    // Seven props: two meshes named alike, two from the same OBJ file, two texts that read alike
    // and one text with a space in it. The pairs would collide if the internal name were simply
    // the visible one.
    std::vector<DEActor3D*> props = {s.scene.CreatePropFromGeom(quad(), "Panel"),
                                     s.scene.CreatePropFromGeom(quad(), "Panel"),
                                     s.scene.CreatePropFromObjFile((kData + "prop_quad.obj").c_str(), nullptr),
                                     s.scene.CreatePropFromObjFile((kData + "prop_quad.obj").c_str(), nullptr),
                                     s.scene.AddTextProp(BString("Hi"), face), s.scene.AddTextProp(BString("Hi"), face),
                                     s.scene.AddTextProp(BString("Yo there"), face)};
    for (DEActor3D* p : props) {
      ASSERT_NE(p, nullptr);
      ASSERT_NE(p->Geom(), nullptr);
      EXPECT_FALSE(p->InternalName().empty()) << p->GetName();
      // Comparing each prop with those before it covers all 21 pairs of the seven.
      for (const auto& other : made) EXPECT_NE(other.first, p->GetInternalName()) << "two props of one internal name";
      // The name is copied into a string and the count into a number, since the prop is destroyed
      // at the end of the block.
      made.emplace_back(p->GetInternalName(), p->Geom()->numbVerts);
    }
    text = s.Save("made.dv3");
  }
  FileScene r;
  EXPECT_EQ(r.Read(text), 0);
  for (const auto& m : made) {
    DEActor3D* back = nullptr;
    // The loop doesn't stop at the first match, but the names were shown to be unique above, so at
    // most one saved prop answers to each.
    for (long i = 0; i < r.scene.NumActors(); ++i)
      if (m.first == r.scene.ActorAt(i)->GetInternalName()) back = r.scene.ActorAt(i);
    ASSERT_NE(back, nullptr) << m.first << " is not read back";
    ASSERT_NE(back->Geom(), nullptr) << m.first;
    // The vertex count stands in for the mesh: it tells a quad from a text, so a prop that came
    // back with another kind's geometry would be caught.
    EXPECT_EQ(back->Geom()->numbVerts, m.second) << m.first;
  }
  // The geometry folder is a global setting; null takes it back so that later tests don't read
  // from this folder.
  DESetSceneFolderForGeometry(nullptr);
  MEGeom::TearDownFreeType();
  MEFTFace::smFaces.Resize(0, false);
  MEFTFace::smFontSearchPaths.Resize(0, false);
}

// A mesh prop becomes the first actor of the empty scene with its channels and dynamics lock in
// place, but the selection stays empty. The OBJ file and imported mesh variants do select what
// they make.
TEST_F(CreateScene, PropFromMeshIsAddedButNotSelected) {
  DEActor3D* prop = scene.CreatePropFromGeom(Quad(), "Quad");
  ASSERT_NE(prop, nullptr);
  EXPECT_STREQ(prop->GetName(), "Quad");
  EXPECT_EQ(prop->ObjectID(), DESceneObject::kProp);
  EXPECT_EQ(scene.ActorAt(0), prop);
  EXPECT_TRUE(prop->DynamicsLock());
  EXPECT_TRUE(prop->GetOnOff());
  EXPECT_NE(prop->FindParmByCode(1), nullptr);
  EXPECT_EQ(scene.ItsCurrentActor(), nullptr);
  // A global flag: left set, it would affect scenes other than this one.
  EXPECT_FALSE(DEScene::smSkipObjectsForAddedDeleted);
}

TEST_F(CreateScene, PropFromObjFileIsNamedAfterTheFileAndSelected) {
  // Geometry is read only from the content folders and the scene's own.
  DESetSceneFolderForGeometry(kData.c_str());
  DEActor3D* prop = scene.CreatePropFromObjFile((kData + "prop_quad.obj").c_str(), nullptr);
  ASSERT_NE(prop, nullptr);
  // The name is the last part of the path, extension included.
  EXPECT_STREQ(prop->GetName(), "prop_quad.obj");
  EXPECT_FLOAT_EQ(prop->EndPoint()[1], 0.3f);
  EXPECT_EQ(scene.ItsCurrentActor(), prop);
  // A file that can't be read gives null and adds nothing, which is why the count below is still
  // 1.
  EXPECT_EQ(scene.CreatePropFromObjFile((kData + "no_such.obj").c_str(), nullptr), nullptr);
  EXPECT_EQ(scene.NumActors(), 1);
  DESetSceneFolderForGeometry(nullptr);
}

TEST_F(CreateScene, MagnetWithBaseAndZoneJoinsTheTargetsFigure) {
  ASSERT_EQ(scene.NewFigure(), 1);
  DEFigure* figure = scene.CurrentFigure();
  // This number returns after the colon in the internal names of whatever joins the figure, as in
  // "Magnet 1:1" below.
  figure->SetFigureNumber(1);
  auto* part = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
  part->SetInternalName("chest:1", false, false);
  figure->AppendActor(part);
  part->SetGeom(Quad());
  char name[] = "Magnet";
  scene.AddDeformer(part, name, DESceneObject::kMagnetDeformerProp, DESceneObject::kSphereZoneProp);
  // The new deformer is fetched as the current actor, so this also checks that AddDeformer selects
  // the deformer and not its base or zone.
  auto* magnet = dynamic_cast<DEDeformerProp*>(scene.ItsCurrentActor());
  ASSERT_NE(magnet, nullptr);
  EXPECT_EQ(magnet->ObjectID(), DESceneObject::kMagnetDeformerProp);
  // A number is added to the requested name. The internal name gets the figure number as well,
  // because the target belongs to a figure.
  EXPECT_STREQ(magnet->GetName(), "Magnet 1");
  EXPECT_STREQ(magnet->GetInternalName(), "Magnet 1:1");
  ASSERT_NE(magnet->Base(), nullptr);
  EXPECT_EQ(magnet->Base()->ObjectID(), DESceneObject::kBaseProp);
  // The magnet hangs from its base and the base from the target, so moving the base carries the
  // magnet along. The zone hangs from the target directly.
  EXPECT_EQ(magnet->Parent(), magnet->Base());
  EXPECT_EQ(magnet->Base()->Parent(), part);
  ASSERT_EQ(magnet->Zones().size(), 1u);
  EXPECT_EQ(magnet->Zones()[0]->Parent(), part);
  EXPECT_EQ(magnet->Figure(), figure);
  // The body part, the magnet, its base and its zone.
  EXPECT_EQ(figure->NumActors(), 4);
  EXPECT_NE(magnet->ParmForAttachedToActor(part), nullptr);
  // Props made for a body part belong to the figure and don't enter the scene's own actor list.
  EXPECT_EQ(scene.NumActors(), 0);

  // Hiding and showing the deformer props together; an unknown style is
  // stored as 2 and changes nothing.
  EXPECT_FALSE(scene.ChangeDeformerDisplays(1));
  EXPECT_FALSE(magnet->GetOnOff());
  EXPECT_FALSE(magnet->Base()->GetOnOff());
  EXPECT_FALSE(magnet->Zones()[0]->GetOnOff());
  // The props are still hidden from the call before, so an unknown style that showed them would be
  // noticed.
  EXPECT_FALSE(scene.ChangeDeformerDisplays(7));
  EXPECT_EQ(scene.fDeformerDisplayMode, 2);
  EXPECT_FALSE(magnet->GetOnOff());
  scene.ChangeDeformerDisplays(0);
  EXPECT_TRUE(magnet->GetOnOff());
  EXPECT_TRUE(magnet->Zones()[0]->GetOnOff());

  char none[] = "x";
  // Without a target nothing is made: the figure keeps its four actors.
  scene.AddDeformer(nullptr, none, DESceneObject::kMagnetDeformerProp, DESceneObject::kSphereZoneProp);
  EXPECT_EQ(figure->NumActors(), 4);
}

// A magnet's base has its channels and stands at the bottom of its target,
// in the middle of it across, scaled to 1.6 times the target's largest side.
TEST_F(CreateScene, MagnetsBaseStandsUnderTheTargetWithChannelsOfItsOwn) {
  DEActor3D* prop = scene.CreatePropFromGeom(Quad(), "Quad");
  ASSERT_NE(prop, nullptr);
  char name[] = "Lift";
  scene.AddDeformer(prop, name, DESceneObject::kMagnetDeformerProp, DESceneObject::kRootKind);
  auto* magnet = dynamic_cast<DEDeformerProp*>(scene.ItsCurrentActor());
  ASSERT_NE(magnet, nullptr);
  DEActor3D* base = magnet->Base();
  ASSERT_NE(base, nullptr);
  // As many channels as the table below has codes, so each channel of the base is checked.
  ASSERT_EQ(base->NumParms(), 7);
  // The quad's largest side is 1, so code 10 holds 1 × 1.6 = 1.6. It runs from 0 to 1 in x, so its
  // middle puts code 4 at 0.5, and its bottom at y = 0 leaves code 5 at 0. The remaining channels
  // rest at 0.
  const struct {
    int code;
    float value;
  } placed[] = {{10, 1.6f}, {4, 0.5f}, {5, 0.0f}, {6, 0.0f}, {1, 0.0f}, {2, 0.0f}, {3, 0.0f}};
  for (const auto& p : placed) {
    DEParm* channel = base->FindParmByCode(p.code);
    ASSERT_NE(channel, nullptr) << p.code;
    EXPECT_NEAR(channel->Value(), p.value, 1e-5) << p.code;
    // The placement is the initial value too, so going back to the initial values keeps the base
    // under its target.
    EXPECT_NEAR(channel->InitialValue(), p.value, 1e-5) << p.code;
  }
  // Row 3 of the matrix holds the translation. It must already agree with the channels when
  // AddDeformer returns.
  EXPECT_NEAR(base->fWorldMat[3][0], 0.5f, 1e-5);
  EXPECT_NEAR(base->fWorldMat[3][1], 0.0f, 1e-5);
}

// The target is a prop outside any figure, so the wave lands in the scene's actor list and its
// internal name has no figure number after a colon.
TEST_F(CreateScene, WaveOnAPropGoesToTheScene) {
  DEActor3D* prop = scene.CreatePropFromGeom(Quad(), "Quad");
  char name[] = "Wave";
  scene.AddDeformer(prop, name, DESceneObject::kWaveDeformerProp, DESceneObject::kRootKind);
  DEActor3D* wave = scene.ItsCurrentActor();
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(wave->ObjectID(), DESceneObject::kWaveDeformerProp);
  EXPECT_STREQ(wave->GetInternalName(), "Wave 1");
  EXPECT_EQ(wave->Parent(), prop);
  // Only the quad and the wave: the wave hangs from its target without a base, and kRootKind
  // brings no zone.
  EXPECT_EQ(scene.NumActors(), 2);
}

TEST_F(CreateScene, FullBodyMorphLinksNonZeroMorphs) {
  ASSERT_EQ(scene.NewFigure(), 1);
  DEFigure* figure = scene.CurrentFigure();
  auto* root = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
  root->SetInternalName("hip:1", false, false);
  figure->AppendActor(root);
  // The combined morph's channel is placed on the root actor, so the figure needs one before the
  // call.
  figure->SetRootActor(root);
  DEParm* tiny = static_cast<DEParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, &scene, nullptr));
  tiny->IParm("tiny", 1, 0, root, 0);
  root->AddParm(tiny, false);
  // Not exactly zero, but small enough to count as zero: this morph must not be linked, whereas
  // the one at -0.5 is. A plain comparison with 0 would link both.
  tiny->SetValue(0.000005f);
  DEParm* smile = static_cast<DEParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, &scene, nullptr));
  smile->IParm("smile", 1, 0, root, 0);
  root->AddParm(smile, false);
  smile->SetValue(-0.5f);
  char name[] = "FBMMix";
  scene.CreateFullBodyMorphTarget(figure, name);
  // The new channel goes in front of the two morphs that were added earlier.
  DEParm* mix = root->Parms().GetAt(0);
  EXPECT_STREQ(mix->GetInternalName(), "FBMMix");
  EXPECT_EQ(mix->TypeCode(), 65);
  EXPECT_EQ(tiny->NumValueOperations(), 0);
  ASSERT_EQ(smile->NumValueOperations(), 1);
  DEValueOperation* op = smile->ValueOperations()->GetAt(0);
  EXPECT_EQ(op->ObjectID(), 174);
  // The strength is the morph's value at the time of the call, sign included, so the combined
  // morph reproduces the -0.5.
  EXPECT_FLOAT_EQ(op->Strength(), -0.5f);
  // A null figure must be tolerated; reaching the end of the test is the check.
  scene.CreateFullBodyMorphTarget(nullptr, name);
}

TEST_F(CreateScene, GroupPickingChoosesAGroupAndBendsPerActor) {
  ASSERT_EQ(scene.NewFigure(), 1);
  DEFigure* figure = scene.CurrentFigure();
  figure->SetInternalName("Figure 1", false);
  // A value other than 0, so that both the switch to 0 during group editing and the return to 1
  // afterwards can be seen.
  figure->SetSkinTypeValue(1);
  auto* part = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
  part->SetInternalName("hip:1", false, false);
  figure->AppendActor(part);
  GEOM* quad = Quad();
  // The group must be in the mesh before picking starts, as StartGroupPickMode takes the current
  // group from the actor's geometry.
  GEOM_GroupAddAll(quad, "hipGroup", nullptr);
  part->SetGeom(quad);
  auto* camera = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kCamera, &scene, nullptr));
  // The camera is never added to the scene, so the test has to delete it. This local pointer hides
  // the fixture's member of the same name and is destroyed before the fixture's scene.
  std::unique_ptr<DEActor3D> owned(camera);

  // The result tells three cases apart: 0 when picking starts on an actor, 1 when it is asked for
  // again on the same one, -1 when the actor is null or can't be edited.
  EXPECT_EQ(scene.StartGroupPickMode(part, true), 0);
  EXPECT_STREQ(scene.CurGroupName().c_str(), "hipGroup");
  EXPECT_NE(scene.fGroupBitMask, 0u);
  EXPECT_EQ(scene.EditGroupActor(), part);
  // The figure is unskinned while its polygon groups are edited; its skin type 1 has to be
  // remembered for the end.
  EXPECT_EQ(figure->SkinType(), 0);
  EXPECT_EQ(scene.StartGroupPickMode(part, true), 1);
  // A camera ends polygon-group editing and gives the figure its skinning
  // back.
  EXPECT_EQ(scene.StartGroupPickMode(camera, true), -1);
  EXPECT_EQ(scene.EditGroupActor(), nullptr);
  EXPECT_STREQ(scene.CurGroupName().c_str(), "");
  EXPECT_EQ(figure->SkinType(), 1);
  // Null is refused in vertex group mode as well.
  EXPECT_EQ(scene.StartGroupPickMode(nullptr, false), -1);
  // Vertex groups: the actor's first one.
  part->AddVertsGroupByName("ring");
  EXPECT_EQ(scene.StartGroupPickMode(part, false), 0);
  EXPECT_STREQ(scene.CurGroupName().c_str(), "ring");
}

TEST_F(CreateScene, PropFromTheCurrentGroup) {
  // Before any group is chosen there is nothing to build from, and the result is null.
  EXPECT_EQ(scene.CreatePropFromCurrentGroup("none"), nullptr);
  testsupport::TempFolder folder;
  // Flat in y, longer along x than along z.
  const std::string path = folder.Path() + "/floor.obj";
  // A rectangle of 2 by 1 in the plane y = 0 whose single face lies in the group "floor".
  ASSERT_TRUE(testsupport::WriteBytes(path, "v 0 0 0\nv 2 0 0\nv 2 0 1\nv 0 0 1\ng floor\nf 1 2 3 4\n"));
  DEActor3D* source = scene.CreatePropFromGeom(GEOM_ReadWavefront(path.c_str(), nullptr), "Floor");
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(scene.StartGroupPickMode(source, true), 0);
  EXPECT_STREQ(scene.CurGroupName().c_str(), "floor");
  DEActor3D* piece = scene.CreatePropFromCurrentGroup("Piece");
  ASSERT_NE(piece, nullptr);
  EXPECT_STREQ(piece->GetName(), "Piece");
  EXPECT_EQ(piece->Geom()->numbVerts, 4);
  // The end point lies at the far end of the longest side and in the middle of the other: x
  // reaches 2.0 and z is 1 / 2 = 0.5.
  EXPECT_FLOAT_EQ(piece->EndPoint()[0], 2.0f);
  EXPECT_FLOAT_EQ(piece->EndPoint()[2], 0.5f);
  EXPECT_TRUE(scene.ActorIsInScene(piece));
  // A standing quad points up.
  DEActor3D* wall = scene.CreatePropFromGeom(Quad(), "Wall");
  // The group is added to the mesh the prop already holds, and before picking starts on it.
  GEOM_GroupAddAll(wall->Geom(), "wall", nullptr);
  ASSERT_EQ(scene.StartGroupPickMode(wall, true), 0);
  // Names the group outright, so the result doesn't depend on which one StartGroupPickMode picked.
  scene.SetCurGroupName("wall");
  DEActor3D* upright = scene.CreatePropFromCurrentGroup("Upright");
  ASSERT_NE(upright, nullptr);
  // For the unit quad standing in x and y the far end is the top: x is the middle, 0.5, and y the
  // full height, 1.0.
  EXPECT_FLOAT_EQ(upright->EndPoint()[0], 0.5f);
  EXPECT_FLOAT_EQ(upright->EndPoint()[1], 1.0f);
}

using SceneEvents = detest::SceneEventLog;

TEST_F(CreateScene, GroupingObjectsAreNamedSelectedAndAnnounced) {
  DESetSceneFolderForGeometry(kData.c_str());
  // A local that the scene points to from the next line on, although the fixture's scene would
  // outlive it; hence the early reset at the end of the test.
  SceneEvents events;
  scene.SetHandler(&events);
  struct Case {
    const char* name;
    const char* geometry;  // null: the standard geometry
    const char* expectName;
    bool hasGeometry;
  };
  const std::string quad = kData + "prop_quad.obj";
  const std::string missing = kData + "no_such.obj";
  const Case cases[] = {
      {"Group", quad.c_str(), "Group 1", true},
      // A geometry file that cannot be read leaves an empty object.
      {"Lost", missing.c_str(), "Lost 1", false},
      {"", quad.c_str(), " 1", true},
  };
  int count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so the count below concerns one object only.
    events.events.clear();
    BString path(c.geometry);
    DEActor3D* object = scene.AddGroupingObject(c.name, &path);
    ASSERT_NE(object, nullptr);
    ++count;
    EXPECT_EQ(object->ObjectID(), DESceneObject::kGroupingObject);
    // The number follows a space even when the name is empty, which gives " 1". Each base name is
    // counted by itself: the second object is "Lost 1", not "Lost 2".
    EXPECT_STREQ(object->GetName(), c.expectName);
    EXPECT_STREQ(object->GetInternalName(), c.expectName);
    // The path is kept even when the file couldn't be read, so the object still knows which
    // geometry it was meant to have.
    EXPECT_STREQ(static_cast<DEGroupingObject*>(object)->fGeometryPath.c_str(), c.geometry);
    EXPECT_EQ(object->Geom() != nullptr, c.hasGeometry);
    EXPECT_EQ(scene.ActorAt(scene.NumActors() - 1), object) << "added at the end";
    EXPECT_EQ(scene.ItsCurrentActor(), object);
    EXPECT_NE(object->FindParmByInternalName("xtran"), nullptr);
    EXPECT_NE(object->FindParmByInternalName("scale"), nullptr);
    // Exactly one 1094 for each object; other events may come with it.
    EXPECT_EQ(std::count(events.events.begin(), events.events.end(), 1094L), 1);
  }
  // Without a name nothing is made.
  EXPECT_EQ(scene.AddGroupingObject(nullptr, nullptr), nullptr);
  // The object without geometry counts too, so three are expected, and the call without a name
  // added none.
  EXPECT_EQ(scene.NumActors(), count);
  owned.reset();  // its objects may keep the handler
  DESetSceneFolderForGeometry(nullptr);
}

// An imported mesh of two quads, one marked deleted by the importer, whose
// material slots carry the importer's own materials.
struct ImportedMesh {
  ImportedMesh() {
    const std::string path = folder.Path() + "/import.obj";
    // Two quads side by side share an edge, so six vertices are enough. The two usemtl lines make
    // the slots: 0 is Skin, 1 is Cloth.
    EXPECT_TRUE(testsupport::WriteBytes(path,
                                        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n"
                                        "usemtl Skin\nf 1 2 3 4\nusemtl Cloth\nf 2 5 6 3\n"));
    geom = GEOM_ReadWavefront(path.c_str(), nullptr);
  }
  ~ImportedMesh() {
    // The scene copies the mesh, so this one is still the importer's to free. A destructor body
    // runs before the members go, so both materials are alive at this point.
    if (geom) GEOM_Free(geom);
  }
  testsupport::TempFolder folder;
  GEOM* geom = nullptr;
  MEMaterial skin, cloth;
};

TEST_F(CreateScene, ImportedMeshPropCopiesTheMeshAndItsMaterials) {
  SceneEvents events;
  scene.SetHandler(&events);
  DETextureHandler textures(nullptr);
  textures.InitializeTextureList();
  // The handler is global; the old one is put back at the end, after the scene that uses this one
  // is destroyed.
  DETextureHandler* savedTextures = gTextureHandler;
  gTextureHandler = &textures;

  ImportedMesh mesh;
  ASSERT_NE(mesh.geom, nullptr);
  ASSERT_EQ(mesh.geom->NumMaterials(), 2);
  mesh.skin.fKdColor = MEMaterialColor4(0.25f, 0.5f, 0.75f, 1.0f);
  mesh.skin.fTextureMapFile = strdup("skin.png");
  mesh.cloth.fBumpMapFile = strdup("weave.png");
  mesh.geom->SetMaterialMtl(0, &mesh.skin);
  mesh.geom->SetMaterialMtl(1, &mesh.cloth);
  // This is the Cloth quad. The importer only flags it, so the mesh still counts two elements and
  // dropping it is left to the copy.
  mesh.geom->ElemAt(1)->flags |= GEOM_ELEM_DELETED;

  DEActor3D* prop = scene.CreatePropFromImportedGeom(mesh.geom, "Imported");
  ASSERT_NE(prop, nullptr);
  EXPECT_STREQ(prop->GetName(), "Imported");
  ASSERT_NE(prop->Geom(), nullptr);
  EXPECT_NE(prop->Geom(), mesh.geom) << "the prop owns a copy";
  EXPECT_EQ(prop->Geom()->numbElems, 1) << "deleted elements are purged from the copy";
  EXPECT_EQ(mesh.geom->numbElems, 2) << "the importer's mesh is left as it was";
  EXPECT_EQ(scene.ActorAt(0), prop);
  EXPECT_EQ(scene.ItsCurrentActor(), prop);
  EXPECT_TRUE(prop->DynamicsLock());
  // The whole list is compared, so these two events must come in this order and with nothing else
  // between or after them.
  EXPECT_EQ(events.events, (std::vector<long>{1038, 1072}));

  // Both materials arrive, although the only element that used Cloth was dropped from the copy.
  ASSERT_EQ(prop->NumOwnMaterials(), 2);
  MEMaterial* skin = prop->FindMaterialByInternalName("Skin");
  MEMaterial* cloth = prop->FindMaterialByInternalName("Cloth");
  ASSERT_NE(skin, nullptr);
  ASSERT_NE(cloth, nullptr);
  // A material of the prop's own, so later changes to it don't reach the importer's.
  EXPECT_NE(skin, &mesh.skin);
  EXPECT_STREQ(skin->ExternalName().c_str(), "Skin");
  EXPECT_FLOAT_EQ(skin->fKdColor.g, 0.5f);
  // Colour maps take the scene's gamma; bump maps are linear.
  struct MapCase {
    int32_t index;
    bool linear;
  };
  for (const MapCase& c : {MapCase{skin->fTextureMapIndex, false}, MapCase{cloth->fBumpMapIndex, true}}) {
    // The file name was turned into a positive index, by which the handler finds the map again.
    ASSERT_GT(c.index, 0);
    DEMapInfo* map = textures.GetTextureByIndex(static_cast<unsigned long>(c.index));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->UseSceneGamma(), !c.linear);
  }
  EXPECT_EQ(skin->fBumpMapIndex, mesh.skin.fBumpMapIndex) << "an unnamed map keeps its index";

  // A mesh without importer materials still gets named materials; no mesh,
  // no prop.
  ImportedMesh bare;
  // Nothing was marked deleted in this mesh, so both elements arrive, and a null name is accepted.
  DEActor3D* plain = scene.CreatePropFromImportedGeom(bare.geom, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_NE(plain->FindMaterialByInternalName("Cloth"), nullptr);
  EXPECT_EQ(plain->Geom()->numbElems, 2);
  EXPECT_EQ(scene.CreatePropFromImportedGeom(nullptr, "none"), nullptr);
  // The two imported props; the call without a mesh added nothing.
  EXPECT_EQ(scene.NumActors(), 2);

  owned.reset();  // the props keep the handler and the texture handler
  gTextureHandler = savedTextures;
}

}  // namespace
