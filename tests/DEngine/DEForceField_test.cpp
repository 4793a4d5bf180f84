// Force fields: the manager's sum, uniform and cone fields with their worked
// values, the two force-field props with their channels, their blocks
// written and read back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "BDravoPath.h"
#include "BPixMap.h"
#include "CPB_Context3d.h"
#include "CPB_Offscreen.h"
#include "BSFile.h"
#include "ChannelScene.h"
#include "DEActorDeletionUndoData.h"
#include "DEForceField.h"
#include "DEForceProp.h"
#include "DEGeomHandler.h"
#include "DEIOFlags.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "DESimpleFloatParm.h"
#include "FileScene.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "TR_Noise.h"

namespace {

const VERTEX kOrigin = {0, 0, 0};

void ExpectVertex(const VERTEX& got, float x, float y, float z, float tolerance = 1e-5f) {
  EXPECT_NEAR(got.x, x, tolerance);
  EXPECT_NEAR(got.y, y, tolerance);
  EXPECT_NEAR(got.z, z, tolerance);
}

// The install folder with the two force-field meshes, for as long as it lives.
struct AppFolder {
  explicit AppFolder(bool withMeshes = true) : saved(BDravoPath::DravoRootPathStr().c_str()) {
    BDravoPath::SetAppFolder(app.Path().c_str());
    if (!withMeshes) return;
    for (const char* sub : {"/Runtime", "/Runtime/geometries", "/Runtime/geometries/props"})
      mkdir((app.Path() + sub).c_str(), 0755);
    for (const char* mesh : {"cone.obj", "coneforcefield.obj"})
      testsupport::WriteBytes(app.Path() + "/Runtime/geometries/props/" + mesh,
                              testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) +
                                                     "/../../resources/Runtime/geometries/props/" + mesh));
  }
  ~AppFolder() { BDravoPath::SetAppFolder(saved.c_str()); }
  testsupport::TempFolder app{"app"};
  std::string saved;
};

// A scene with a universe, read from and written to a scratch folder.
struct FieldScene {
  FieldScene() : scene(new DEScene(nullptr, DEScene::NewMovie, nullptr)) {
    gIOFlags = 0;
    gIOFlags2 = 0;
    saved = gGeomHandler;
    gGeomHandler = &handler;
    scene->fMovie->SetNumbFrames(30);
    universe = new DEActor3D(DESceneObject::kActor, scene.get(), nullptr);
    universe->SetInternalName("UNIVERSE", false, false);
    scene->AddActorToEnd(universe, false, false);
    scene->fUniverseActor = universe;
  }
  ~FieldScene() {
    gSelectedActor = nullptr;
    scene.reset();
    gGeomHandler = saved;
  }
  int Read(const std::string& text) {
    const std::string path = folder.Path() + "/scene.dv3";
    EXPECT_TRUE(testsupport::WriteBytes(path, text));
    return scene->ReadScript(path.c_str(), 0, nullptr, 0, 0, 1);
  }
  std::string Save(const char* name) {
    const std::string path = folder.Path() + "/" + name;
    std::string error;
    EXPECT_TRUE(DESaveSceneFile(scene.get(), path.c_str(), false, &error)) << error;
    return testsupport::ReadBytes(path);
  }
  DEGeomHandler handler;
  DEGeomHandler* saved;
  std::unique_ptr<DEScene> scene;
  DEActor3D* universe;
  testsupport::TempFolder folder;
};

std::vector<std::string> ChannelNames(DEActor3D* a) {
  std::vector<std::string> out;
  for (long i = 0; i < a->NumParms(); ++i) out.push_back(a->Parms().GetAt(static_cast<int>(i))->InternalName().c_str());
  return out;
}

DEParm* Channel(DEActor3D* a, const char* name) { return a->FindParmByInternalName(name); }

}  // namespace

TEST(DEForceField, ManagerSumsFieldsInOrderAndForgetsRemovedOnes) {
  DEForceFieldManager manager;
  ExpectVertex(manager.Force(0, &kOrigin, &kOrigin), 0, 0, 0);
  EXPECT_FALSE(manager.AddForceField(nullptr));
  EXPECT_EQ(manager.NumFields(), 0);
  DEUniformField a, b;
  const VERTEX fa = {2, 0, 0}, fb = {0, 0, -4};
  a.SetField(&fa);
  b.SetField(&fb);
  EXPECT_FLOAT_EQ(b.Magnitude(), 4.0f);
  ExpectVertex(b.Direction(), 0, 0, -1);
  ASSERT_TRUE(manager.AddForceField(&a));
  ASSERT_TRUE(manager.AddForceField(&b));
  ASSERT_TRUE(manager.AddForceField(&a));
  ExpectVertex(manager.Force(7, &kOrigin, &kOrigin), 4, 0, -4);
  manager.RemoveForceField(&a);
  ASSERT_EQ(manager.NumFields(), 2);
  EXPECT_EQ(manager.Field(0), &b);
  ExpectVertex(manager.Force(7, &kOrigin, &kOrigin), 2, 0, -4);
  // A fresh uniform field pushes along -Z with magnitude 1.
  DEUniformField fresh;
  ExpectVertex(fresh.Force(0, nullptr, nullptr), 0, 0, -1);
}

TEST(DEForceField, ConeStrengthFadesFromAxisToSurface) {
  // Apex at the origin, axis +X, 45 degrees, amplitude 1, range 10.
  const float c45 = std::cos(45.0f * 0.0174533f);
  const float half = std::acos((c45 + 1.0f) / 2.0f);
  struct Case {
    const char* what;
    VERTEX p;
    float strength;
  } cases[] = {
      {"on the axis at distance 5", {5, 0, 0}, 1.0f},
      {"45 degrees off the axis", {5 * c45, 5 * c45, 0}, 0.0f},
      {"outside the cone", {1, 3, 0}, 0.0f},
      {"beyond the range", {11, 0, 0}, 0.0f},
      {"behind the apex", {-5, 0, 0}, 0.0f},
      {"at the apex", {0, 0, 0}, 0.0f},
      {"halfway between axis and surface", {4 * std::cos(half), 0, 4 * std::sin(half)}, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DEConeForceField cone;
    cone.Set(kOrigin, VERTEX{2, 0, 0}, 45, 1, 10, 0, 3);
    const VERTEX f = cone.Force(3, &c.p, nullptr);
    EXPECT_FALSE(std::isnan(f.x) || std::isnan(f.y) || std::isnan(f.z));
    ExpectVertex(f, c.strength, 0, 0, 1e-4f);
  }
  // A cone without opening pushes nothing, even on its axis.
  DEConeForceField closed;
  closed.Set(kOrigin, VERTEX{1, 0, 0}, 0, 1, 10, 0, 3);
  const VERTEX onAxis = {5, 0, 0};
  ExpectVertex(closed.Force(3, &onAxis, nullptr), 0, 0, 0);
  // A field without a prop, asked at another frame: nothing.
  DEConeForceField orphan;
  ExpectVertex(orphan.Force(1, &onAxis, nullptr), 0, 0, 0);
}

TEST(DEForceField, TurbulenceScalesByTheNoise) {
  const VERTEX p = {5, 0.3f, 0.2f};
  DEConeForceField calm, rough;
  calm.Set(kOrigin, VERTEX{1, 0, 0}, 45, 2, 10, 0, 0);
  rough.Set(kOrigin, VERTEX{1, 0, 0}, 45, 2, 10, 1, 0);
  const float plain = calm.Force(0, &p, nullptr).x;
  const float n = TR_noise_noise3(TR_point3f{p.x, p.y, p.z});
  EXPECT_NEAR(rough.Force(0, &p, nullptr).x, plain * (0.5f * n + 0.5f), 1e-5f);
  EXPECT_GT(plain, 0.0f);
}

TEST(DEForceProp, UniformPropChannelsAndWorkedForce) {
  AppFolder app;
  FieldScene s;
  DEUniformFieldProp* prop = CreateUniformForceProp(nullptr, s.scene.get());
  ASSERT_NE(prop, nullptr);
  EXPECT_TRUE(s.scene->ActorList()->Includes(prop));
  EXPECT_EQ(gSelectedActor, prop);
  ASSERT_NE(prop->Geom(), nullptr);
  EXPECT_EQ(ChannelNames(prop),
            (std::vector<std::string>{"xRotate", "yRotate", "zRotate", "xTran", "yTran", "zTran", "Amplitude"}));
  DEParm* amplitude = prop->AmplitudeParm();
  ASSERT_NE(amplitude, nullptr);
  EXPECT_EQ(amplitude->ObjectID(), 140);
  EXPECT_EQ(amplitude->Code(), 94);
  EXPECT_FLOAT_EQ(amplitude->MinValue(), -100000.0f);
  EXPECT_TRUE(amplitude->Flags() & kParmForceLimits);
  EXPECT_FLOAT_EQ(amplitude->GetTrackingScale(nullptr), 0.002f);
  DEForceFieldManager* manager = s.scene->ForceFieldManager();
  ASSERT_EQ(manager->NumFields(), 1);

  amplitude->SetValueAllKeys(3.0f);
  prop->ApplyParms();
  prop->SetChanged(true);
  const VERTEX anywhere = {4, -2, 9};
  ExpectVertex(manager->Force(12, &anywhere, &anywhere), 0, 3, 0);
  // Turned a quarter about x, +Y lies along z.
  Channel(prop, "xRotate")->SetValueAllKeys(90.0f);
  prop->ApplyParms();
  prop->SetChanged(true);
  const VERTEX turned = manager->Force(0, &anywhere, nullptr);
  EXPECT_NEAR(std::fabs(turned.z), 3.0f, 1e-4f);
  EXPECT_NEAR(turned.y, 0.0f, 1e-4f);
  // Deleting the prop takes its field out of the manager.
  gSelectedActor = prop;
  s.scene->DeleteProp(0, false);
  gSelectedActor = nullptr;
  EXPECT_EQ(manager->NumFields(), 0);
}

TEST(DEForceProp, ConePropReadsItsChannelsLazilyAndKeepsTheFrame) {
  AppFolder app;
  FieldScene s;
  DEConeForceFieldProp* prop = CreateConeForceFieldProp(nullptr, s.scene.get());
  ASSERT_NE(prop, nullptr);
  EXPECT_STREQ(prop->GetInternalName(), "ForceField");
  EXPECT_EQ(ChannelNames(prop), (std::vector<std::string>{"yRotate", "zRotate", "xRotate", "Scale", "xTran", "yTran",
                                                          "zTran", "Amplitude", "Spread Angle", "Range",
                                                          "Turbulence"}));
  ASSERT_NE(prop->SpreadAngleParm(), nullptr);
  EXPECT_EQ(static_cast<DESimpleFloatParm*>(prop->RangeParm())->SubType(), 2);
  EXPECT_FLOAT_EQ(prop->AmplitudeParm()->MinValue(), 0.0f);
  EXPECT_FLOAT_EQ(Channel(prop, "Scale")->MinValue(), 0.001f);
  EXPECT_FLOAT_EQ(prop->SpreadAngleParm()->MaxValue(), 90.0f);

  prop->RangeParm()->SetValueAllKeys(10.0f);
  s.scene->fMovie->SetCurrentFrame(7, false, false, false);
  DEConeForceField* field = prop->ConeField();
  const VERTEX onAxis = {0, 0, -5};
  ExpectVertex(field->Force(2, &onAxis, nullptr), 0, 0, -1, 1e-4f);
  EXPECT_FLOAT_EQ(s.scene->fMovie->GetCurrentFrame(), 7.0f) << "the frame found is restored";
  EXPECT_FLOAT_EQ(field->LastUpdate(), 2.0f);
  const VERTEX offAxis = {0, 5 * std::sin(0.785398f), -5 * std::cos(0.785398f)};
  ExpectVertex(field->Force(2, &offAxis, nullptr), 0, 0, 0, 1e-4f);
  // The same frame again reads nothing new; a change makes it read again.
  prop->AmplitudeParm()->SetValueAllKeys(2.0f);
  ExpectVertex(field->Force(2, &onAxis, nullptr), 0, 0, -1, 1e-4f);
  prop->SetChanged(true);
  ExpectVertex(field->Force(2, &onAxis, nullptr), 0, 0, -2, 1e-4f);
  // Moved along z, the apex follows.
  Channel(prop, "zTran")->SetValueAllKeys(-5.0f);
  prop->SetChanged(true);
  ExpectVertex(field->Force(2, &onAxis, nullptr), 0, 0, 0, 1e-4f);
  const VERTEX further = {0, 0, -8};
  ExpectVertex(field->Force(2, &further, nullptr), 0, 0, -2, 1e-4f);
  // The outline beside the cone: range 10 at 45 degrees reaches 10 up and
  // down from the far end of the axis.
  VERTEX apex, upper, lower;
  prop->OutlineEnds(apex, upper, lower);
  ExpectVertex(apex, 0, 0, -5, 1e-4f);
  ExpectVertex(upper, 0, 10, -15, 1e-3f);
  ExpectVertex(lower, 0, -10, -15, 1e-3f);
}

TEST(DEForceProp, WithoutItsMeshAPropHasNoChannelsAndNoField) {
  AppFolder app(false);
  FieldScene s;
  for (int kind : {24, 25}) {
    SCOPED_TRACE(kind);
    auto* prop = static_cast<DEForceFieldProp*>(DEScene::CreateObject(kind, s.scene.get(), nullptr));
    prop->IProp();
    EXPECT_EQ(prop->NumParms(), 0);
    EXPECT_EQ(prop->Field(), nullptr);
    EXPECT_EQ(s.scene->ForceFieldManager()->NumFields(), 0);
    delete prop;
  }
  EXPECT_EQ(CreateUniformForceProp(nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateConeForceFieldProp(nullptr, nullptr), nullptr);
}

TEST(DEForceProp, BlocksFollowTheSelectionAndPoseRules) {
  AppFolder app;
  FieldScene s;
  DEConeForceFieldProp* cone = CreateConeForceFieldProp(nullptr, s.scene.get());
  DEUniformFieldProp* uniform = CreateUniformForceProp(nullptr, s.scene.get());
  ASSERT_TRUE(cone && uniform);
  auto saved = [](DEActor3D* a) {
    BSFile f;
    f.Open("w", 0);
    a->DoSave(&f);
    return MemoryFileText(f);
  };
  const std::string coneText = saved(cone);
  EXPECT_EQ(coneText.rfind("\nconeForceFieldProp ForceField\n\t{\n", 0), 0u);
  EXPECT_NE(coneText.find("\t\tforceAmplitude Amplitude\n\t\t\t{\n"), std::string::npos);
  EXPECT_NE(coneText.find("\t\tsimpleFloat Spread Angle\n"), std::string::npos);
  EXPECT_EQ(saved(uniform).rfind("\nuniformForceFieldProp ", 0), 0u);
  // Names never break the block's lines.
  cone->SetInternalName("gust\nnext", false, false);
  cone->AmplitudeParm()->SetInternalName("Amp\nnext");
  const std::string broken = saved(cone);
  EXPECT_EQ(broken.rfind("\nconeForceFieldProp gust next\n\t{\n", 0), 0u);
  EXPECT_NE(broken.find("\t\tforceAmplitude Amp next\n"), std::string::npos);
  gIOFlags = kIOSelectedOnly;
  EXPECT_EQ(saved(cone), "");
  gIOFlags = kIOPoseWrite;
  EXPECT_EQ(saved(cone).find("forceAmplitude"), std::string::npos);
  gIOFlags = 0;
}

TEST(DEForceProp, ConeOutlineIsDrawnOnlyWithASoftwareContext) {
  AppFolder app;
  FieldScene s;
  DEConeForceFieldProp* prop = CreateConeForceFieldProp(nullptr, s.scene.get());
  ASSERT_NE(prop, nullptr);
  Channel(prop, "xTran")->SetValueAllKeys(16.0f);
  Channel(prop, "yTran")->SetValueAllKeys(16.0f);
  Channel(prop, "zTran")->SetValueAllKeys(-0.3f);
  prop->SpreadAngleParm()->SetValueAllKeys(85.0f);
  prop->RangeParm()->SetValueAllKeys(0.5f);
  prop->ApplyParms();
  memset(s.scene->fViewMatrix, 0, sizeof s.scene->fViewMatrix);
  for (int i = 0; i < 4; ++i) s.scene->fViewMatrix[i][i] = 1.0f;

  CPB_Context3d* saved = gSreeDContext;
  gSreeDContext = nullptr;
  EXPECT_EQ(prop->DrawDList(), 0) << "without a context: the hand-over's result, not a failure";

  CPB_Offscreen img(32, 32, 32, 0, 0);
  CPB_Context3d ctx;
  ctx.AttachBucket(img.mBucket);
  ctx.AllocInternalZBuffer();
  ctx.SetRenderMode(3);
  ctx.SetClearColor(CPB_Point3d{0, 0, 0});
  ctx.ClearColorAndZ(nullptr);
  auto at = [&img](int x, int y) {
    uint32_t v;
    std::memcpy(&v, img.mBucket.mRow0 + static_cast<intptr_t>(y) * img.mBucket.mRowStep + 4 * x, 4);
    return v & 0xFFFFFFu;
  };
  gSreeDContext = &ctx;
  prop->SetOnOff(false, false, false);
  EXPECT_EQ(prop->DrawDList(), 0);
  EXPECT_EQ(at(16, 19), 0u) << "a prop that is off draws nothing";
  prop->SetOnOff(true, false, false);
  for (int mode : {2, 3, 4}) {
    s.scene->fDrawState.modeValue = mode;
    EXPECT_EQ(prop->DrawDList(), 0);
    EXPECT_EQ(at(16, 19), 0u) << "picking and vertex painting draw no outline, mode " << mode;
  }
  s.scene->fDrawState.modeValue = 1;
  EXPECT_EQ(prop->DrawDList(), 0);
  // The two grey edges run from the apex up and down along the local Y axis.
  // Light grey (0.8 of full) in every channel.
  for (uint32_t v : {at(16, 19), at(16, 13)}) EXPECT_TRUE(v == 0xCBCBCBu || v == 0xCCCCCCu) << std::hex << v;
  EXPECT_EQ(at(20, 19), 0u);
  gSreeDContext = saved;
}

// Two uniform props under names of their own, one riding on a turning
// carrier: after each apply (which marks a prop changed before it places
// it) every field pushes along its own prop's +Y axis with its own
// amplitude, and the manager adds the two.
TEST(DEForceProp, UniformFieldsFollowTheirPropsOnEveryApply) {
  AppFolder app;
  FieldScene s;
  DEUniformFieldProp* still = CreateUniformForceProp(nullptr, s.scene.get());
  DEUniformFieldProp* riding = CreateUniformForceProp(nullptr, s.scene.get());
  ASSERT_TRUE(still && riding);
  still->SetInternalName("PushStill", false, true);
  riding->SetInternalName("PushRiding", false, true);
  DEUniformFieldProp* carrier = CreateUniformForceProp(nullptr, s.scene.get());
  ASSERT_NE(carrier, nullptr);
  carrier->SetInternalName("Carrier", false, true);
  carrier->AmplitudeParm()->SetValueAllKeys(0.0f);
  carrier->ApplyParms();
  riding->SetParentByName("Carrier");
  DEForceFieldManager* manager = s.scene->ForceFieldManager();
  ASSERT_EQ(manager->NumFields(), 3);
  auto force = [](DEUniformFieldProp* p) {
    const VERTEX at = {4, -2, 9};
    return p->Field()->Force(3, &at, nullptr);
  };
  const VERTEX at = {4, -2, 9};

  SCOPED_TRACE("amplitudes applied");
  still->AmplitudeParm()->SetValueAllKeys(3.0f);
  still->ApplyParms();
  riding->AmplitudeParm()->SetValueAllKeys(-0.5f);
  riding->ApplyParms();
  ExpectVertex(force(still), 0, 3, 0, 1e-5f);
  ExpectVertex(force(riding), 0, -0.5f, 0, 1e-5f);
  ExpectVertex(manager->Force(3, &at, nullptr), 0, 2.5f, 0, 1e-5f);

  // A quarter turn about z takes +Y to -X.
  SCOPED_TRACE("turned about z");
  Channel(still, "zRotate")->SetValueAllKeys(90.0f);
  still->ApplyParms();
  ExpectVertex(force(still), -3, 0, 0, 1e-5f);
  ExpectVertex(force(riding), 0, -0.5f, 0, 1e-5f);

  // The carrier's turn reaches the prop riding on it, not the other one;
  // the scene's own pass places the marked actors.
  SCOPED_TRACE("carrier turned about x");
  Channel(carrier, "xRotate")->SetValueAllKeys(90.0f);
  carrier->ApplyParmsAsNeccessary();
  s.scene->ComputeSceneTransforms();
  ExpectVertex(force(riding), 0, 0, -0.5f, 1e-5f);
  ExpectVertex(force(still), -3, 0, 0, 1e-5f);
  ExpectVertex(manager->Force(3, &at, nullptr), -3, 0, -0.5f, 1e-5f);
  ExpectVertex(force(carrier), 0, 0, 0, 1e-5f);
}
// Two cone and two uniform props made the usual way, each with values of its
// own: the saved scene names four props, and reading it back gives four
// props with four fields, every value where it was.
TEST(DEForceProp, PropsMadeAlikeKeepNamesOfTheirOwnThroughASave) {
  AppFolder app;
  FieldScene s;
  DEConeForceFieldProp* cones[2] = {CreateConeForceFieldProp(nullptr, s.scene.get()),
                                    CreateConeForceFieldProp(nullptr, s.scene.get())};
  DEUniformFieldProp* pushes[2] = {CreateUniformForceProp(nullptr, s.scene.get()),
                                   CreateUniformForceProp(nullptr, s.scene.get())};
  ASSERT_TRUE(cones[0] && cones[1] && pushes[0] && pushes[1]);
  const float ranges[2] = {10.0f, 20.5f}, coneAmps[2] = {2.0f, 3.25f}, pushAmps[2] = {-5.0f, 7.5f};
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    cones[i]->RangeParm()->SetValueAllKeys(ranges[i]);
    cones[i]->AmplitudeParm()->SetValueAllKeys(coneAmps[i]);
    pushes[i]->AmplitudeParm()->SetValueAllKeys(pushAmps[i]);
    names.push_back(cones[i]->GetInternalName());
    names.push_back(pushes[i]->GetInternalName());
  }
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = i + 1; j < names.size(); ++j) EXPECT_NE(names[i], names[j]);
  const std::string text = s.Save("alike.dv3");

  FieldScene t;
  ASSERT_EQ(t.Read(text), 0);
  EXPECT_EQ(t.scene->ForceFieldManager()->NumFields(), 4);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto* cone = dynamic_cast<DEConeForceFieldProp*>(t.scene->GetActorByInternalName(cones[i]->GetInternalName()));
    auto* push = dynamic_cast<DEUniformFieldProp*>(t.scene->GetActorByInternalName(pushes[i]->GetInternalName()));
    ASSERT_TRUE(cone && push);
    float v = 0;
    cone->RangeParm()->GetValue(&v);
    EXPECT_EQ(v, ranges[i]);
    cone->AmplitudeParm()->GetValue(&v);
    EXPECT_EQ(v, coneAmps[i]);
    push->AmplitudeParm()->GetValue(&v);
    EXPECT_EQ(v, pushAmps[i]);
    EXPECT_EQ(cone->Field()->OwnerProp(), cone);
    EXPECT_EQ(push->Field()->OwnerProp(), push);
  }
}

// Values far past the channels' limits, as a file with its limits switched
// off can give them: the force stays a number, the largest amplitude a float
// holds still pushes along the axis, and what cannot be a number is no force.
TEST(DEForceField, ConeForceStaysFiniteForValuesPastTheLimits) {
  const float huge = 3e38f;
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    float spread, amplitude, turbulence;
    VERTEX p;
    float x;  // the force along the +X axis
  } cases[] = {
      {"huge amplitude in a cone opened past 90 degrees", 170, huge, 0, {5, 0, 0}, huge},
      {"huge amplitude off the axis", 170, huge, 0, {0, 5, 0}, huge * ((0 - std::cos(170 * 0.0174533f)) /
                                                                        (1 - std::cos(170 * 0.0174533f)))},
      {"infinite amplitude", 45, inf, 0, {5, 0, 0}, 0},
      {"huge turbulence on a huge amplitude", 45, huge, 1e30f, {5, 0.3f, 0.2f}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DEConeForceField cone;
    cone.Set(kOrigin, VERTEX{1, 0, 0}, c.spread, c.amplitude, 10, c.turbulence, 3);
    const VERTEX f = cone.Force(3, &c.p, nullptr);
    EXPECT_TRUE(std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.z)) << f.x << " " << f.y << " " << f.z;
    EXPECT_FLOAT_EQ(f.x, c.x);
    EXPECT_EQ(f.y, 0.0f);
    EXPECT_EQ(f.z, 0.0f);
  }
}

// The same through a scene file whose cone channels have their limits off.
TEST(DEForceProp, ConeReadWithItsLimitsOffGivesAFiniteForce) {
  AppFolder app;
  std::string text;
  {
    FieldScene s;
    DEConeForceFieldProp* prop = CreateConeForceFieldProp(nullptr, s.scene.get());
    ASSERT_NE(prop, nullptr);
    prop->RangeParm()->SetValueAllKeys(10.0f);
    text = s.Save("limits.dv3");
  }
  auto swap = [&](const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  const std::string amplitudeHead = "forceAmplitude Amplitude\n\t\t\t{\n";
  const size_t amplitudeAt = text.find(amplitudeHead);
  ASSERT_NE(amplitudeAt, std::string::npos);
  std::string amplitude = text.substr(amplitudeAt, text.find("\t\t\t}\n", amplitudeAt) - amplitudeAt);
  std::string hostile = amplitude;
  for (auto [from, to] : {std::pair<std::string, std::string>{"forceLimits 1", "forceLimits 0"},
                          {"max 100000", "max 3e38"},
                          {"k  0  1\n", "k  0  3e38\n"}}) {
    const size_t at = hostile.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    hostile.replace(at, from.size(), to);
  }
  swap(amplitude, hostile);
  swap("forceLimits 1\n\t\t\tmin 0\n\t\t\tmax 90\n", "forceLimits 0\n\t\t\tmin 0\n\t\t\tmax 180\n");
  swap("k  0  45\n", "k  0  170\n");

  FieldScene t;
  ASSERT_EQ(t.Read(text), 0);
  auto* cone = dynamic_cast<DEConeForceFieldProp*>(t.scene->GetActorByInternalName("ForceField"));
  ASSERT_NE(cone, nullptr);
  float v = 0;
  cone->AmplitudeParm()->GetValue(&v);
  ASSERT_EQ(v, 3e38f);
  const VERTEX onAxis = {0, 0, -5}, aside = {0, 1, -5};
  for (const VERTEX& p : {onAxis, aside}) {
    const VERTEX f = t.scene->ForceFieldManager()->Force(3, &p, nullptr);
    EXPECT_TRUE(std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.z)) << f.x << " " << f.y << " " << f.z;
    EXPECT_LT(f.z, 0.0f);
  }
}

// Fields of no value or of no reach, as a file with the limits off can give
// them, push nothing, while a sound second field beside them in the manager
// still pushes with its own force: a uniform field of infinite or no
// magnitude, a cone of no, negative, zero or infinite range.
TEST(DEForceField, FieldsOfNoValueOrNoReachPushNothing) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const VERTEX onAxis = {5, 0, 0};
  struct Case {
    const char* what;
    bool cone;
    float magnitude;  // the uniform field's, along +Y
    float range;      // the cone's
  } cases[] = {
      {"uniform of infinite magnitude", false, inf, 0},
      {"uniform of magnitude NaN", false, nan, 0},
      {"uniform of magnitude minus infinity", false, -inf, 0},
      {"cone of range NaN", true, 0, nan},
      {"cone of negative range", true, 0, -10},
      {"cone of range zero", true, 0, 0},
      {"cone of infinite range", true, 0, inf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DEUniformField sound, uniform;
    const VERTEX soundForce = {0, 0, 2.5f};
    sound.SetField(&soundForce);
    DEConeForceField cone;
    DEIForceField* hostile = &uniform;
    if (c.cone) {
      cone.Set(kOrigin, VERTEX{1, 0, 0}, 45, 1, c.range, 0, 3);
      hostile = &cone;
    } else {
      uniform.SetDirection(VERTEX{0, 1, 0});
      uniform.SetMagnitude(c.magnitude);
    }
    ExpectVertex(hostile->Force(3, &onAxis, nullptr), 0, 0, 0, 0);
    DEForceFieldManager manager;
    manager.AddForceField(hostile);
    manager.AddForceField(&sound);
    ExpectVertex(manager.Force(3, &onAxis, nullptr), 0, 0, 2.5f, 0);
  }
  // A vector of no value given as the field is no force either.
  DEUniformField given;
  const VERTEX noValue = {nan, 0, 1};
  given.SetField(&noValue);
  ExpectVertex(given.Force(0, &onAxis, nullptr), 0, 0, 0, 0);
  // The cone's reach ends at its range, and a sound range reaches as before.
  DEConeForceField reach;
  reach.Set(kOrigin, VERTEX{1, 0, 0}, 45, 1, 10, 0, 3);
  const VERTEX atRange = {10, 0, 0}, pastRange = {10.001f, 0, 0};
  ExpectVertex(reach.Force(3, &atRange, nullptr), 1, 0, 0, 1e-5f);
  ExpectVertex(reach.Force(3, &pastRange, nullptr), 0, 0, 0, 0);
}

// A cone prop whose range channel, with its limits off, holds a negative
// value reaches nowhere, and the other cone of the scene still pushes with
// its own range and amplitude.
TEST(DEForceProp, ConePropOfNegativeRangeReachesNowhere) {
  AppFolder app;
  FieldScene s;
  DEConeForceFieldProp* bad = CreateConeForceFieldProp(nullptr, s.scene.get());
  DEConeForceFieldProp* good = CreateConeForceFieldProp(nullptr, s.scene.get());
  ASSERT_TRUE(bad && good);
  ASSERT_STRNE(bad->GetInternalName(), good->GetInternalName());
  for (DEParm* p : {bad->RangeParm(), bad->AmplitudeParm()}) {
    p->SetFlags(p->Flags() & ~kParmForceLimits);
    p->UseMinValue(0);
  }
  bad->RangeParm()->SetValueAllKeys(-10.0f);
  bad->AmplitudeParm()->SetValueAllKeys(4.0f);
  good->RangeParm()->SetValueAllKeys(6.0f);
  good->AmplitudeParm()->SetValueAllKeys(1.5f);
  Channel(good, "xTran")->SetValueAllKeys(3.0f);
  bad->SetChanged(true);
  good->SetChanged(true);
  const VERTEX badAxis = {0, 0, -5}, goodAxis = {3, 0, -5};
  ExpectVertex(bad->Field()->Force(2, &badAxis, nullptr), 0, 0, 0, 0);
  ExpectVertex(good->Field()->Force(2, &goodAxis, nullptr), 0, 0, -1.5f, 1e-4f);
  ExpectVertex(s.scene->ForceFieldManager()->Force(2, &goodAxis, nullptr), 0, 0, -1.5f, 1e-4f);
}

// Two cone fields of their own ranges and amplitudes: deleting either prop
// and undoing brings back a prop whose one field pushes as before, twice,
// and the scene's manager holds exactly the two fields, each its own prop's.
TEST(DEForceProp, DeletedConePropComesBackWithOneFieldOfItsOwn) {
  testsupport::TempFolderAsTmpdir temp;
  AppFolder app;
  FieldScene s;
  DEScene::msCurrentScene = s.scene.get();
  DEConeForceFieldProp* cones[2] = {CreateConeForceFieldProp(nullptr, s.scene.get()),
                                    CreateConeForceFieldProp(nullptr, s.scene.get())};
  ASSERT_TRUE(cones[0] && cones[1]);
  const float ranges[2] = {6.0f, 3.0f}, amplitudes[2] = {2.0f, 0.5f}, xs[2] = {0.0f, 10.0f};
  std::string names[2];
  for (int i = 0; i < 2; ++i) {
    cones[i]->RangeParm()->SetValueAllKeys(ranges[i]);
    cones[i]->AmplitudeParm()->SetValueAllKeys(amplitudes[i]);
    Channel(cones[i], "xTran")->SetValueAllKeys(xs[i]);
    cones[i]->ApplyParms();
    cones[i]->SetChanged(true);
    names[i] = cones[i]->GetInternalName();
  }
  DEForceFieldManager* manager = s.scene->ForceFieldManager();
  // On each axis at distance 2 (inside both ranges), and 4 along the first
  // one's axis (past the second's range were it there).
  auto expectBoth = [&](const char* when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(manager->NumFields(), 2);
    for (int i = 0; i < 2; ++i) {
      auto* cone = dynamic_cast<DEConeForceFieldProp*>(s.scene->GetActorByInternalName(names[i].c_str()));
      ASSERT_NE(cone, nullptr) << names[i];
      EXPECT_EQ(cone->Field()->OwnerProp(), cone);
      EXPECT_TRUE(manager->Field(0) == cone->Field() || manager->Field(1) == cone->Field());
      const VERTEX onAxis = {xs[i], 0, -2};
      ExpectVertex(manager->Force(1, &onAxis, nullptr), 0, 0, -amplitudes[i], 1e-4f);
    }
    const VERTEX far = {xs[1], 0, -4};
    ExpectVertex(manager->Force(1, &far, nullptr), 0, 0, 0, 1e-6f);
  };
  expectBoth("made");
  for (int doomed = 0; doomed < 2; ++doomed) {
    SCOPED_TRACE(names[doomed]);
    DEActorDeletionUndoData record(s.scene->GetActorByInternalName(names[doomed].c_str()));
    record.Remember(true);
    ASSERT_TRUE(record.FileWritten());
    for (int round = 0; round < 2; ++round) {
      record.DeleteActor(true, true);
      ASSERT_EQ(s.scene->GetActorByInternalName(names[doomed].c_str()), nullptr);
      EXPECT_EQ(manager->NumFields(), 1);
      record.RestoreDeletedActor();
      expectBoth(round == 0 ? "restored" : "restored again");
      record.Remember(true);
    }
  }
  DEScene::msCurrentScene = nullptr;
}

// A cone and a uniform prop of their own names, strengths and ranges, the
// cone keyed: the scene read back from its save writes, and reads back again
// to, the same text, and the read-back fields push as the first ones at
// worked points.
TEST(DEForceProp, TwoPropsWriteTheSameTextTwice) {
  AppFolder app;
  FieldScene s;
  DEConeForceFieldProp* gust = CreateConeForceFieldProp(nullptr, s.scene.get());
  DEUniformFieldProp* breeze = CreateUniformForceProp(nullptr, s.scene.get());
  ASSERT_TRUE(gust && breeze);
  gust->SetInternalName("Gust", false, true);
  breeze->SetInternalName("Breeze", false, true);
  gust->RangeParm()->SetValueAllKeys(4.0f);
  gust->AmplitudeParm()->SetValueAllKeys(3.0f);
  s.scene->fMovie->SetCurrentFrame(10, false, false, false);
  gust->AmplitudeParm()->SetValue(1.5f);
  gust->AmplitudeParm()->AddKey(false);
  s.scene->fMovie->SetCurrentFrame(0, false, false, false);
  breeze->AmplitudeParm()->SetValueAllKeys(-0.75f);
  breeze->ApplyParms();
  const std::string first = s.Save("first.dv3");
  FieldScene t;
  ASSERT_EQ(t.Read(first), 0);
  const std::string second = t.Save("second.dv3");
  FieldScene u;
  ASSERT_EQ(u.Read(second), 0);
  EXPECT_EQ(FirstDifference(second, u.Save("third.dv3")), "");
  auto* cone = dynamic_cast<DEConeForceFieldProp*>(t.scene->GetActorByInternalName("Gust"));
  auto* uniform = dynamic_cast<DEUniformFieldProp*>(t.scene->GetActorByInternalName("Breeze"));
  ASSERT_TRUE(cone && uniform);
  uniform->ApplyParms();
  const VERTEX inside = {0, 0, -2}, atRange = {0, 0, -4}, past = {0, 0, -4.01f};
  struct Case {
    float frame;
    VERTEX p;
    float coneZ;
  } cases[] = {{0, inside, -3.0f}, {0, atRange, -3.0f}, {0, past, 0.0f}, {10, inside, -1.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    ExpectVertex(cone->Field()->Force(c.frame, &c.p, nullptr), 0, 0, c.coneZ, 1e-4f);
    ExpectVertex(uniform->Field()->Force(c.frame, &c.p, nullptr), 0, -0.75f, 0, 1e-5f);
  }
}
