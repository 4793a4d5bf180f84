// Lights: defaults, light types, colour and direction, light channels, the
// default spot light and the light list, depth maps and shadow lookups, the
// mesh-engine mirror and RIB statements.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "BPixMap.h"
#include "DECamera.h"
#include "DECameraParms.h"
#include "DEChannelFactory.h"
#include "DEDisplayGlobals.h"
#include "DEDocBlock.h"
#include "DEKesmireInterface.h"
#include "DELight.h"
#include "DELightParms.h"
#include "DEParm.h"
#include "DEScene.h"
#include "MAT.h"
#include "MEM.h"
#include "MELight.h"
#include "MEScene.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "WarningCatcher.h"

namespace {

// Base of the tests here. The scene is made current as soon as it exists, before a test creates
// objects in it. Derived fixtures such as MapLight inherit this order.
struct LightScene {
  LightScene() : scene(nullptr, DEScene::NewMovie, nullptr) { DEScene::msCurrentScene = &scene; }

  // A light with rotation and translation channels, as scene files give them.
  DELight* NewLight(int type = DELight::kInfinite) {
    // The light is initialised, entered in the scene and given its channels first. The type comes
    // last because SetLightType hides, shows and sets those channels, so they must already exist.
    DELight* light = static_cast<DELight*>(DEScene::CreateObject(DESceneObject::kLight, &scene, nullptr));
    light->ILight();
    scene.AddLightActor(light, false);
    // Ids and codes are separate numbers: xrot to zrot have ids 67 to 69 but codes 1 to 3, and
    // xtran to ztran have ids 73 to 75 but codes 4 to 6. FindParmByCode(6) therefore finds ztran.
    for (int axis = 0; axis < 3; ++axis) Add(light, 67 + axis, kRot[axis], 1 + axis, 0.0f);
    for (int axis = 0; axis < 3; ++axis) Add(light, 73 + axis, kTran[axis], 4 + axis, 0.0f);
    for (int c = 0; c < 4; ++c) Add(light, kColorIds[c], kColor[c], kColorCodes[c], 1.0f);
    light->SetLightType(type);
    return light;
  }
  // Attaches a channel to the actor and returns it, so that a test can set it and run it directly.
  DEParm* Add(DEActor3D* actor, int id, const char* name, int code, float value) {
    DEParm* p = DEMakeChannel(id, actor, name, code, value, 0.01f, 0);
    actor->AddParm(p, true);
    return p;
  }
  static constexpr const char* kRot[3] = {"xrot", "yrot", "zrot"};
  static constexpr const char* kTran[3] = {"xtran", "ytran", "ztran"};
  static constexpr const char* kColor[4] = {"KdRed", "KdGreen", "KdBlue", "KdIntensity"};
  // Parallel to kColor and kColorCodes, so an index must mean the same channel in all three. The
  // ids of red, green and blue run down while their codes run up.
  static constexpr int kColorIds[4] = {53, 52, 51, 54};
  static constexpr int kColorCodes[4] = {23, 24, 25, 29};
  DEScene scene;
};

float Value(DEParm* p) {
  float v = 0.0f;
  p->GetValue(&v);
  return v;
}

// Keeps the events of the channels it is attached to, in order of arrival. The using line brings
// back the base class overloads that the override would otherwise hide.
struct EventRecorder : DESceneObjectHandler {
  long HandleEvent(DESceneObject*, long event, float (*)[4]) override {
    events.push_back(event);
    return 0;
  }
  using DESceneObjectHandler::HandleEvent;
  std::vector<long> events;
};

// Builds the light by hand instead of through NewLight, so that neither added channels nor a
// SetLightType call can disturb the defaults.
TEST(LightSetup, NewLightDefaults) {
  LightScene s;
  DELight* light = static_cast<DELight*>(DEScene::CreateObject(DESceneObject::kLight, &s.scene, nullptr));
  light->ILight();
  s.scene.AddLightActor(light, false);
  EXPECT_EQ(light->LightType(), DELight::kInfinite);
  EXPECT_TRUE(light->IsLightOn());
  EXPECT_FALSE(light->DoShadow());
  EXPECT_EQ(light->DepthMapSize(), 256);
  EXPECT_EQ(light->PreviewDepthMapSize(), 512);
  EXPECT_FLOAT_EQ(light->AtmosphereStrength(), 0.01f);
  EXPECT_FLOAT_EQ(light->AmbientOcStrength(), 0.7f);
  for (int i = 0; i < 9; ++i)
    for (int c = 0; c < 3; ++c) {
      EXPECT_FLOAT_EQ(light->ImageCoefficients()[i][c], 0.1f);
      EXPECT_FLOAT_EQ(light->NoGammaCoefficients()[i][c], 0.1f);
    }
  EXPECT_EQ(light->DisplayStyleValue(), 2);
  EXPECT_NE(light->FindMaterial("Preview"), nullptr);
  // This is the cosine of 30 degrees, the half angle of a 60 degree cone.
  EXPECT_FLOAT_EQ(light->ConeOuterCos(), 0.8660254f);
  float r, g, b, i;
  light->GetLightColor(&r, &g, &b, &i);
  // No colour channels were added here, so this is the light's own colour: white at full intensity
  // gives 1 + 1 + 1 + 1.
  EXPECT_EQ(r + g + b + i, 4.0f);
  EXPECT_FLOAT_EQ(light->AoDist(), 0.35f);
  EXPECT_EQ(light->AoSamples(), 3);
}

// Changing an infinite light to a spot must give it a position, and the distance depends on
// whether the scene has a bounding box.
TEST(LightType, InfiniteToSpotPlacesTheLightOutsideTheScene) {
  struct Case {
    bool withBox;
    // Without a box the light lands at z = 1. The box below spans 7 by 10 by 4 and ends at z = 2,
    // and the light lands at z = 12, well past it.
    float distance;
  } cases[] = {{false, 1.0f}, {true, 12.0f}};
  for (const Case& c : cases) {
    LightScene s;
    DELight* light = s.NewLight();
    if (c.withBox) s.scene.fBBox = {-3.0f, 0.0f, -2.0f, 4.0f, 10.0f, 2.0f};
    light->SetLightType(DELight::kSpot);
    // Codes 4, 5 and 6 are the x, y and z translations. Only z differs between the two cases.
    EXPECT_NEAR(Value(light->FindParmByCode(4)), 0.0f, 1e-5);
    EXPECT_NEAR(Value(light->FindParmByCode(5)), 0.3f, 1e-5);
    EXPECT_NEAR(Value(light->FindParmByCode(6)), c.distance, 1e-4);
    EXPECT_FALSE(light->FindParmByCode(4)->IsHidden());
    ASSERT_NE(light->FindParmByCode(60), nullptr);
    EXPECT_FLOAT_EQ(Value(light->FindParmByCode(60)), 70.0f);
    // This 67 is a code, so it does not find xrot, which has 67 as its id and 1 as its code.
    ASSERT_NE(light->FindParmByCode(67), nullptr);
  }
}

TEST(LightType, SpotToPointHidesTheConeAndKeepsIt) {
  LightScene s;
  DELight* light = s.NewLight(DELight::kSpot);
  // A value other than the initial 70 shows that the channel is kept through the type changes and
  // not made anew on the way back.
  light->FindParmByCode(60)->SetValue(45.0f);
  light->SetLightType(DELight::kPoint);
  EXPECT_TRUE(light->FindParmByCode(60)->IsHidden());
  EXPECT_TRUE(light->FindParmByCode(59)->IsHidden());
  EXPECT_EQ(light->ShadowSettings().rayTraced, 1);
  light->SetLightType(DELight::kSpot);
  EXPECT_FALSE(light->FindParmByCode(60)->IsHidden());
  EXPECT_FLOAT_EQ(Value(light->FindParmByCode(60)), 45.0f);
}

// The channels with codes 7 and 8 come with the area type. Leaving that type hides them but does
// not remove them, so FindParmByCode still returns them.
TEST(LightType, AreaLightGetsAxisScales) {
  LightScene s;
  DELight* light = s.NewLight(DELight::kArea);
  ASSERT_NE(light->FindParmByCode(7), nullptr);
  ASSERT_NE(light->FindParmByCode(8), nullptr);
  EXPECT_FALSE(light->FindParmByCode(7)->IsHidden());
  light->SetLightType(DELight::kSpot);
  EXPECT_TRUE(light->FindParmByCode(7)->IsHidden());
}

TEST(LightType, ImageBasedSwitchesShadowsOff) {
  LightScene s;
  DELight* light = s.NewLight();
  // Shadows are off by default, so they are switched on first. Otherwise the check below would
  // pass without SetLightType doing anything.
  light->SetDoShadow(1);
  light->SetLightType(DELight::kImageBased);
  EXPECT_FALSE(light->DoShadow());
  EXPECT_TRUE(light->FindParmByCode(6)->IsHidden());
  EXPECT_FLOAT_EQ(Value(light->FindParmByCode(6)), -100.0f);
}

TEST(LightDirection, InCameraSpaceWithoutCameraIsUp) {
  LightScene s;
  DELight* light = s.NewLight();
  float x, y, z;
  // The last argument selects camera space. With no camera to convert by, the answer is exactly
  // (0, 1, 0), whatever the light's rotation.
  light->GetLightDirection(&x, &y, &z, 1);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 1.0f);
  EXPECT_EQ(z, 0.0f);
}

TEST(LightDirection, SetThenGetGivesTheDirectionBack) {
  LightScene s;
  DELight* light = s.NewLight();
  // Already of unit length, since 0.36 + 0.64 = 1, so the same numbers come back even if the
  // direction is normalised on the way through the rotation channels.
  const float d[3] = {0.6f, 0.0f, 0.8f};
  light->SetLightDirection(d[0], d[1], d[2], 0);
  float x, y, z;
  light->GetLightDirection(&x, &y, &z, 0);
  EXPECT_NEAR(x, d[0], 1e-4);
  EXPECT_NEAR(y, d[1], 1e-4);
  EXPECT_NEAR(z, d[2], 1e-4);
  EXPECT_TRUE(s.scene.ChangeFlags() & DEScene::kLightDirectionChanged);
}

// The scaled colour is 65535 times the colour channel times the intensity: red gives 65535 * 1 *
// 0.5 = 32767.5 and green 65535 * 0.25 * 0.5 = 8191.875.
TEST(LightDirection, LightVectorAndScaledColour) {
  LightScene s;
  DELight* light = s.NewLight();
  light->FindParmByInternalName("KdIntensity")->SetValue(0.5f);
  light->FindParmByInternalName("KdGreen")->SetValue(0.25f);
  // Channel values have to reach the light before CalcLightVector works out the scaled colour from
  // them.
  light->ApplyParms();
  light->CalcLightVector(nullptr);
  EXPECT_NEAR(light->LightVector()[2], 1.0f, 1e-5);
  EXPECT_NEAR(light->ScaledColor()[0], 65535.0f * 0.5f, 1e-2);
  EXPECT_NEAR(light->ScaledColor()[1], 65535.0f * 0.25f * 0.5f, 1e-2);
  // Switching the light off shows up in the scaled colour at the next CalcLightVector, though the
  // channels keep their values.
  light->SetLightOn(0);
  light->CalcLightVector(nullptr);
  EXPECT_EQ(light->ScaledColor()[0], 0.0f);
}

TEST(LightColor, SetLightColorSetsTheChannels) {
  LightScene s;
  DELight* light = s.NewLight();
  light->SetLightColor(0.2f, 0.4f, 0.6f, 0.8f, false, true);
  float r, g, b, i;
  light->GetLightColor(&r, &g, &b, &i);
  EXPECT_FLOAT_EQ(r, 0.2f);
  EXPECT_FLOAT_EQ(g, 0.4f);
  EXPECT_FLOAT_EQ(b, 0.6f);
  EXPECT_FLOAT_EQ(i, 0.8f);
  // With the fifth argument true the intensity passed in is ignored: the light stays at 0.8 and
  // does not go to 0.1.
  light->SetLightColor(1.0f, 1.0f, 1.0f, 0.1f, true, true);
  EXPECT_FLOAT_EQ(light->GetBriteness(), 0.8f);
}

// ---------------------------------------------------------------------------
// light channels

TEST(LightChannels, ColourClampsAndIntensityDoesNot) {
  LightScene s;
  DELight* light = s.NewLight();
  // Both channels share one recorder, so two events in all mean one for each SetValue, with red's
  // first.
  EventRecorder recorder;
  DEParm* red = light->FindParmByInternalName("KdRed");
  DEParm* intensity = light->FindParmByInternalName("KdIntensity");
  red->SetHandler(&recorder);
  intensity->SetHandler(&recorder);
  red->SetValue(-0.3f);
  intensity->SetValue(-0.3f);
  // Colour stops at 0, while intensity may go negative, which lets a light take brightness away.
  EXPECT_EQ(Value(red), 0.0f);
  EXPECT_FLOAT_EQ(Value(intensity), -0.3f);
  ASSERT_EQ(recorder.events.size(), 2u);
  EXPECT_EQ(recorder.events[0], 5000);
  EXPECT_FLOAT_EQ(intensity->DisplayScale(), 100.0f);
  // The recorder is destroyed before the scene and its channels, so they must let go of it first.
  red->SetHandler(nullptr);
  intensity->SetHandler(nullptr);
}

// The channel holds the full cone angle and the light the cosine of half of it: 60 gives cos 30 =
// 0.866 and 180 gives cos 90 = 0. For 270 the half angle is 135, whose cosine is -0.7071, yet the
// light holds the positive value.
TEST(LightChannels, FalloffStoresTheHalfAngleCosine) {
  LightScene s;
  DELight* light = s.NewLight(DELight::kSpot);
  DEParm* end = light->FindParmByCode(60);
  const struct {
    float angle, cosine;
  } cases[] = {{60.0f, 0.8660254f}, {180.0f, 0.0f}, {270.0f, 0.7071068f}};
  // Raised far above the largest angle tested, so that an upper limit cannot cut 270 before its
  // cosine is taken.
  end->SetMaxValue(1000.0f);
  for (const auto& c : cases) {
    end->SetValue(c.angle);
    end->DoFunction(1.0f);
    EXPECT_NEAR(light->ConeOuterCos(), c.cosine, 1e-5) << c.angle;
  }
}

TEST(LightChannels, DepthMapChannelsClampByTheirSwitches) {
  LightScene s;
  DELight* light = s.NewLight();
  DEParm* size = s.Add(light, 45, "depthMapSize", 40, 256.0f);
  // The fraction is dropped, not rounded: 511.9 gives a side of 511.
  size->SetValue(511.9f);
  size->DoFunction(1.0f);
  EXPECT_EQ(light->DepthMapSize(), 511);
  // The limit switch is global, so it is saved here and put back below for the tests that follow.
  const unsigned char limits = gUseLimits;
  gUseLimits = 0;
  size->SetMaxValue(4096.0f);
  // The channel's own switch is enough to clamp: 5000 becomes 4096 even with the global switch
  // off.
  size->UseMaxValue(1);
  size->SetValue(5000.0f);
  EXPECT_FLOAT_EQ(Value(size), 4096.0f);
  gUseLimits = limits;
  DEParm* strength = s.Add(light, 46, "shadowStrength", 41, 1.0f);
  strength->SetValue(0.6f);
  strength->DoFunction(1.0f);
  EXPECT_FLOAT_EQ(light->ShadowStrength(), 0.6f);
}

// Codes 60 and 40 normally write into a light. On a prop there is no light to write to, so
// DoFunction must check the actor's kind first. Getting to the end is the whole test.
TEST(LightChannels, OnAnActorThatIsNoLightTheyWriteNothing) {
  LightScene s;
  DEActor3D prop(DESceneObject::kProp, &s.scene, nullptr);
  DEParm* falloff = s.Add(&prop, 106, "liteFalloffEnd", 60, 60.0f);
  DEParm* size = s.Add(&prop, 45, "depthMapSize", 40, 10.0f);
  falloff->DoFunction(1.0f);
  size->DoFunction(1.0f);
  SUCCEED();
}

// ---------------------------------------------------------------------------
// default spot light and the light list

TEST(SpotLight, DefaultSpotLightWithItsShadowCamera) {
  LightScene s;
  // Selection and change flag are cleared first, so the checks at the end show what
  // CreateSpotLight did: it reports an added actor but leaves the selection alone.
  gSelectedActor = nullptr;
  s.scene.ClearChangeFlag(DEScene::kActorAdded);
  DELight* a = s.scene.CreateSpotLight();
  DELight* b = s.scene.CreateSpotLight();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->LightType(), DELight::kSpot);
  EXPECT_TRUE(a->DoShadow());
  EXPECT_STREQ(a->GetInternalName(), "spotLight 1");
  ASSERT_NE(a->DepthCamera(), nullptr);
  EXPECT_TRUE(a->DepthCamera()->IsDepthCameraModel());
  // As a child of the light, the depth camera follows it when it moves or turns.
  EXPECT_EQ(a->DepthCamera()->Parent(), a);
  EXPECT_FLOAT_EQ(Value(a->DepthCamera()->FindParmByInternalName("autoScale")), 1.0f);
  EXPECT_EQ(a->DepthCamera()->FindParmByInternalName("autoScale")->Code(), 39);
  EXPECT_EQ(a->DepthCamera()->FindParmByInternalName("autoY")->Code(), 38);
  // Each new default light gets its own x position, so that two of them do not lie on top of each
  // other.
  EXPECT_NE(Value(a->FindParmByInternalName("xtran")), Value(b->FindParmByInternalName("xtran")));
  EXPECT_FLOAT_EQ(Value(a->FindParmByInternalName("xrot")), -42.0f);
  EXPECT_EQ(gSelectedActor, nullptr);
  EXPECT_TRUE(s.scene.ChangeFlags() & DEScene::kActorAdded);
  EXPECT_EQ(s.scene.NumLights(), 2);
}

// NewLight has already listed the light, so adding it again changes nothing. Removing a light that
// is not listed does nothing either, and an index out of range gives null.
TEST(SpotLight, LightListOperations) {
  LightScene s;
  DELight* light = s.NewLight();
  EXPECT_EQ(s.scene.NumLights(), 1);
  s.scene.AddLight(light);
  EXPECT_EQ(s.scene.NumLights(), 1);
  EXPECT_EQ(s.scene.GetLight(1), nullptr);
  EXPECT_EQ(s.scene.GetLight(-1), nullptr);
  s.scene.RemoveLight(light);
  EXPECT_EQ(s.scene.NumLights(), 0);
  s.scene.RemoveLight(light);
  s.scene.AddLight(light);
  EXPECT_EQ(s.scene.GetLight(0), light);
}

// ---------------------------------------------------------------------------
// depth maps

struct MapLight : LightScene {
  MapLight() {
    light = NewLight();
    // The side has to be set before AllocDepthMap, which takes the map's size from it.
    light->SetDepthMapSize(16);
    light->AllocDepthMap();
    light->SetShadowStrength(0.6f);
  }
  // Written for a side of 16 only. A test that changes the size must fill the map itself.
  void Fill(float depth) {
    for (int i = 0; i < 16 * 16; ++i) light->DepthMap()[i] = depth;
  }
  DELight* light;
};

// Depths grow more negative away from the light. Over a stored -5, a point at -10 lies behind and
// gets 1 - 0.6 = 0.4, while one at -3 lies in front and gets 1.
TEST(LightDepthMap, FilledMapWorkedValues) {
  MapLight s;
  s.Fill(-5.0f);
  VERTEX deep = {8.0f, 8.0f, -10.0f};
  VERTEX near = {8.0f, 8.0f, -3.0f};
  EXPECT_NEAR(s.light->GetShadowedStrength(&deep), 0.4f, 1e-5);
  EXPECT_NEAR(s.light->GetShadowedStrength(&near), 1.0f, 1e-5);
  // A stored 0 means that nothing was drawn there. The point at -10 is lit, although a plain
  // comparison would put it behind 0.
  s.Fill(0.0f);
  EXPECT_NEAR(s.light->GetShadowedStrength(&deep), 1.0f, 1e-5);
}

TEST(LightDepthMap, PointsOutsideTheMapAreLit) {
  MapLight s;
  s.Fill(-5.0f);
  // Valid coordinates run from 0 up to but not including 16, so 16 is the first one outside. The
  // direct lookup below tests the same edge on the other axis.
  VERTEX edge = {16.0f, 3.0f, -10.0f};
  VERTEX before = {-0.5f, 3.0f, -10.0f};
  EXPECT_EQ(s.light->GetShadowedStrength(&edge), 1.0f);
  EXPECT_EQ(s.light->GetShadowedStrength(&before), 1.0f);
  EXPECT_EQ(DELight::DepthMapLookup(s.light->DepthMap(), 16, 3.0f, 16.0f, -10.0f), 1.0f);
}

TEST(LightDepthMap, ReducedMapIsOneLevelOfMaxima) {
  MapLight s;
  s.Fill(-5.0f);
  // One nearer cell among equal ones tells a maximum from an average: the reduced cell above it
  // holds exactly -1 and its neighbour stays at -5.
  s.light->DepthMap()[0] = -1.0f;
  ASSERT_EQ(s.light->CalculateShadowMips(), 0);
  EXPECT_EQ(s.light->MipCount(), 1);
  EXPECT_FLOAT_EQ(s.light->ShadowMip(0)[0], -1.0f);
  EXPECT_FLOAT_EQ(s.light->ShadowMip(0)[1], -5.0f);
  // Away from the changed corner, the lookup gives the same 0.4 with a reduced map as without one.
  VERTEX deep = {8.0f, 8.0f, -10.0f};
  EXPECT_NEAR(s.light->GetShadowedStrength(&deep), 0.4f, 1e-5);

  s.light->SetDepthMapSize(256);
  s.light->AllocDepthMap();
  ASSERT_EQ(s.light->CalculateShadowMips(), 0);
  EXPECT_EQ(s.light->MipCount(), 1);
  // A side of 2 is too small to reduce. That counts as success with no levels, while having no map
  // at all is the failure, -1.
  s.light->SetDepthMapSize(2);
  s.light->AllocDepthMap();
  EXPECT_EQ(s.light->CalculateShadowMips(), 0);
  EXPECT_EQ(s.light->MipCount(), 0);
  s.light->FreeDepthMap();
  EXPECT_EQ(s.light->CalculateShadowMips(), -1);
}

// Sides a scene file or a channel may ask for: one that cannot hold a shadow
// keeps the side the light had, a huge one is cut to the largest, and either
// is said once, however often the channel asks again.
TEST(LightDepthMap, UnusableSizesAreRefusedOrCutWithAWarning) {
  // The side is 300 before each request, so a kept value of 300 means a refusal. The limits are
  // tested from both sides: 1 is refused and 2 taken, 8192 is taken and 8193 cut.
  const struct {
    int asked, kept;
    bool warned;
  } cases[] = {
      {300, 300, false},     {2, 2, false},       {8192, 8192, false},       {0, 300, true},
      {1, 300, true},        {-64, 300, true},    {INT32_MIN, 300, true},    {8193, 8192, true},
      {100000, 8192, true},  {INT32_MAX, 8192, true},
  };
  for (const auto& c : cases) {
    LightScene s;
    DELight* spot = s.NewLight(DELight::kSpot);
    // A bystander with its own size, to show that a refused or cut request on one light leaves the
    // other alone.
    DELight* sun = s.NewLight(DELight::kInfinite);
    sun->SetDepthMapSize(512);
    spot->SetDepthMapSize(300);
    // Starts catching only after the set-up calls, so just the two identical requests below are
    // counted.
    testsupport::WarningCatcher warnings;
    spot->SetDepthMapSize(c.asked);
    spot->SetDepthMapSize(c.asked);
    EXPECT_EQ(spot->DepthMapSize(), c.kept) << c.asked;
    EXPECT_EQ(warnings.texts.size(), c.warned ? 1u : 0u) << c.asked;
    EXPECT_EQ(sun->DepthMapSize(), 512) << c.asked;
    // Stops the test before AllocDepthMap if the limit failed, so that an enormous map is not
    // requested.
    ASSERT_LE(spot->DepthMapSize(), DELight::kMaxDepthMapSize) << c.asked;
    spot->AllocDepthMap();
    EXPECT_EQ(spot->DepthMapSide(), c.kept) << c.asked;
    ASSERT_NE(spot->DepthMap(), nullptr) << c.asked;
    spot->FreeDepthMap();
  }
}

// The size channel goes through the same gate, and a value it keeps asking
// for at every pose warns once.
TEST(LightDepthMap, SizeChannelCannotAskForAHugeMap) {
  LightScene s;
  DELight* spot = s.NewLight(DELight::kSpot);
  DEParm* size = s.Add(spot, 45, "depthMapSize", 40, 256.0f);
  testsupport::WarningCatcher warnings;
  // The repeated 100000 warns once, -3 warns once and 1024 is accepted, which makes two warnings.
  // Asking for 100000 again further down warns anew, because other values came in between.
  for (float asked : {100000.0f, 100000.0f, -3.0f, 1024.0f}) {
    size->SetValue(asked);
    size->DoFunction(1.0f);
  }
  EXPECT_EQ(spot->DepthMapSize(), 1024);
  EXPECT_EQ(warnings.texts.size(), 2u);
  size->SetValue(100000.0f);
  size->DoFunction(1.0f);
  ASSERT_EQ(spot->DepthMapSize(), DELight::kMaxDepthMapSize);
  // Refused like a negative size, so the side stays at the 8192 reached just before, and this is
  // the fourth warning.
  size->SetValue(0.0f);
  size->DoFunction(1.0f);
  EXPECT_EQ(spot->DepthMapSize(), DELight::kMaxDepthMapSize);
  EXPECT_EQ(warnings.texts.size(), 4u);
}

TEST(LightDepthMap, WorldLookupsBehindTheLightAndDuringARender) {
  MapLight s;
  s.Fill(-5.0f);
  s.light->SetLightType(DELight::kSpot);
  // World lookups give full light when the light casts no shadow, so shadows must be on for the
  // 0.4 below.
  s.light->SetDoShadow(1);
  // A projection whose w is 0.5 for every point: behind the light.
  float m[4][4];
  MAT_Identity(m);
  m[3][3] = 0.5f;
  s.light->SetShadowProjection(m);
  VERTEX p = {8.0f, 8.0f, -10.0f};
  EXPECT_EQ(s.light->GetWorldShadowedStrength(&p), 1.0f);
  // Under the identity, world coordinates are map coordinates, so the point falls on cell (8, 8)
  // at depth -10 and gets 1 - 0.6 = 0.4.
  MAT_Identity(m);
  s.light->SetShadowProjection(m);
  EXPECT_NEAR(s.light->GetWorldShadowedStrength(&p), 0.4f, 1e-5);
  // While depth maps are being made, every world lookup answers lit. The flag is global and has to
  // be cleared again for later tests.
  gDoingDepthRender = 1;
  EXPECT_EQ(s.light->GetWorldShadowedStrength(&p), 1.0f);
  gDoingDepthRender = 0;
}

// Two lights, each with its own map, side and projection: a spot (256 a
// side, seen through the identity, full shadow strength) whose box covers
// u < 128, and an infinite light (512 a side, seen at twice the scale, half
// strength) whose box covers v >= 256. Each world point's lookups follow
// its own light's map only.
TEST(LightDepthMap, TwoLightsLookUpTheirOwnMaps) {
  LightScene s;
  DELight* spot = s.NewLight(DELight::kSpot);
  DELight* sun = s.NewLight(DELight::kInfinite);
  spot->SetDepthMapSize(256);
  sun->SetDepthMapSize(512);
  spot->SetShadowStrength(1.0f);
  sun->SetShadowStrength(0.5f);
  for (DELight* light : {spot, sun}) {
    light->SetDoShadow(1);
    light->AllocDepthMap();
    ASSERT_NE(light->DepthMap(), nullptr);
  }
  // Rows are v and columns u, so a cell's index is v times the side plus u. Cells outside the box
  // keep what AllocDepthMap put there, which must count as empty for the lit regions to hold.
  for (int v = 0; v < 256; ++v)
    for (int u = 0; u < 128; ++u) spot->DepthMap()[v * 256 + u] = -5.0f;
  for (int v = 256; v < 512; ++v)
    for (int u = 0; u < 512; ++u) sun->DepthMap()[v * 512 + u] = -5.0f;
  // The reduced maps are made from the finished maps, so this has to come after the filling.
  for (DELight* light : {spot, sun}) ASSERT_EQ(light->CalculateShadowMips(), 0);
  float m[4][4];
  MAT_Identity(m);
  spot->SetShadowProjection(m);
  // The sun sees x and y doubled and depth unchanged. The point (50, 200) falls on its cell (100,
  // 400), inside its box, and on the spot's cell (50, 200), inside that box too.
  m[0][0] = m[1][1] = 2.0f;
  sun->SetShadowProjection(m);
  const struct {
    const char* what;
    float u0, u1, v0, v1;  // the spot's map coordinates of the region
    float spot, sun;
  } regions[] = {
      {"lit by both", 140, 250, 10, 120, 1.0f, 1.0f},
      {"under the spot's box only", 10, 110, 10, 120, 0.0f, 1.0f},
      {"under the sun's box only", 140, 250, 135, 250, 1.0f, 0.5f},
      {"under both boxes", 10, 110, 135, 250, 0.0f, 0.5f},
  };
  for (const auto& r : regions)
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b) {
        // Four steps each way, with both ends of the region included: for u from 10 to 110 they
        // are 10, 43.3, 76.7 and 110.
        VERTEX p = {r.u0 + (r.u1 - r.u0) * a / 3.0f, r.v0 + (r.v1 - r.v0) * b / 3.0f, -10.0f};
        EXPECT_NEAR(spot->GetWorldShadowedStrength(&p), r.spot, 1e-5) << r.what << " " << p.x << ", " << p.y;
        EXPECT_NEAR(sun->GetWorldShadowedStrength(&p), r.sun, 1e-5) << r.what << " " << p.x << ", " << p.y;
      }
  // Off, the spot's shadow goes; the sun's stays.
  spot->SetDoShadow(0);
  VERTEX both = {50.0f, 200.0f, -10.0f};
  EXPECT_EQ(spot->GetWorldShadowedStrength(&both), 1.0f);
  EXPECT_NEAR(sun->GetWorldShadowedStrength(&both), 0.5f, 1e-5);
}

TEST(LightDepthMap, RenderDepthMapFillsThroughTheScenesHandler) {
  // Plays the renderer: on event 1072 it writes the map and notes the state it was called in. It
  // uses its light on that event, so the light must be set before a depth map is rendered.
  struct Filler : DESceneObjectHandler {
    long HandleEvent(DEScene* scene, long event) override {
      if (event != 1072 || !light->DepthMap()) return 0;
      seenDepthRender = gDoingDepthRender != 0;
      seenCamera = scene->fCurrentCamera;
      for (int i = 0; i < light->DepthMapSide() * light->DepthMapSide(); ++i) light->DepthMap()[i] = -5.0f;
      return 0;
    }
    using DESceneObjectHandler::HandleEvent;
    DELight* light = nullptr;
    bool seenDepthRender = false;
    DECamera* seenCamera = nullptr;
  } filler;
  LightScene s;
  s.scene.SetHandler(&filler);
  DELight* light = s.scene.CreateSpotLight();
  filler.light = light;
  // Only the channel is set. RenderDepthMap must apply it before allocating, or the side would not
  // be 8.
  light->FindParmByCode(40)->SetValue(8.0f);
  light->RenderDepthMap();
  EXPECT_EQ(light->DepthMapSide(), 8);
  EXPECT_TRUE(filler.seenDepthRender);
  EXPECT_EQ(filler.seenCamera, light->DepthCamera());
  // The render flag and the current camera are borrowed for the render and must both be given back
  // afterwards.
  EXPECT_EQ(gDoingDepthRender, 0);
  ASSERT_NE(light->DepthMap(), nullptr);
  EXPECT_EQ(light->MipCount(), 1);
  EXPECT_NE(s.scene.fCurrentCamera, light->DepthCamera());
  s.scene.SetHandler(nullptr);
}

// The scene's depth-map pass: the display settings decide whether shadows
// are cast, the ground is hidden while maps are made and put back after,
// and a failed allocation ends the pass with -1.
TEST(LightDepthMap, ScenePassFollowsTheDisplaySettingsAndHidesTheGround) {
  // Counts the depth renders, notes whether the ground was showing, and can raise the allocation
  // failure flag in the middle of a pass.
  struct Watcher : DESceneObjectHandler {
    long HandleEvent(DEScene*, long event) override {
      if (event != 1072 || !gDoingDepthRender) return 0;
      ++renders;
      groundOnDuring = ground->GetOnOff();
      if (failAllocation) gMemAllocFailed = 1;
      return 0;
    }
    using DESceneObjectHandler::HandleEvent;
    DEActor3D* ground = nullptr;
    int renders = 0;
    bool groundOnDuring = true;
    bool failAllocation = false;
  };
  struct Case {
    const char* what;
    bool resolver;
    unsigned char scanline, hostShadows;
    bool frontEnd, optionsShadows, failAllocation;
    int status, renders;
  };
  // With the scanline setting off, the host flag decides and the options are ignored, as the
  // second row shows. With it on, the front end's options decide, and a missing front end is an
  // error before anything is rendered. A failed allocation shows only after the first render,
  // hence one render and -1.
  const Case cases[] = {
      {"no display settings", false, 0, 1, true, true, false, 0, 0},
      {"host shadows off", true, 0, 0, true, true, false, 0, 0},
      {"host shadows on", true, 0, 1, true, true, false, 0, 1},
      {"scanline settings cast none", true, 1, 0, true, false, false, 0, 0},
      {"scanline chosen without a front end", true, 1, 1, false, true, false, -1, 0},
      {"allocation fails", true, 0, 1, true, true, true, -1, 1},
  };
  // In each round the global points at a resolver local to the loop body, so the old pointer is
  // restored before that resolver goes.
  void* savedResolver = gHidLineResolver;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Watcher watcher;  // outlives the scene, whose objects keep it
    LightScene s;
    s.scene.SetHandler(&watcher);
    auto* ground = new DEActor3D(DESceneObject::kActor, &s.scene, nullptr);
    ground->SetInternalName("GROUND", false, false);
    s.scene.AddActorToEnd(ground, false, false);
    ground->SetOnOff(true, true, true);
    watcher.ground = ground;
    watcher.failAllocation = c.failAllocation;
    gGround = 1;
    s.scene.fGroundDisplay = true;
    DELight* light = s.scene.CreateSpotLight();
    ASSERT_NE(light, nullptr);
    light->SetLightOn(1);
    light->SetDoShadow(1);
    DEHidLineResolver resolver;
    resolver.fScanlineRenderer = c.scanline;
    resolver.fHostShadows = c.hostShadows;
    gHidLineResolver = c.resolver ? &resolver : nullptr;
    DEKesmireInterface* front = s.scene.fKesmire;
    ASSERT_NE(front, nullptr);
    front->KesmireOptionsPtr()->autoMode = 1;
    front->KesmireOptionsPtr()->doShadows = c.optionsShadows;
    // Detached only after its options are set, and put back below before the scene is destroyed.
    if (!c.frontEnd) s.scene.fKesmire = nullptr;

    EXPECT_EQ(s.scene.RenderDepthMaps(), c.status);
    EXPECT_EQ(watcher.renders, c.renders);
    if (c.renders) {
      EXPECT_FALSE(watcher.groundOnDuring) << "the ground is hidden while maps are made";
    }
    // Checked in every case, failures included: leaving the pass early must still restore the
    // ground and clear the render flag.
    EXPECT_TRUE(ground->GetOnOff());
    EXPECT_EQ(gGround, 1);
    EXPECT_TRUE(s.scene.fGroundDisplay);
    EXPECT_EQ(gDoingDepthRender, 0);

    s.scene.fKesmire = front;
    gMemAllocFailed = 0;
    gHidLineResolver = savedResolver;
    s.scene.SetHandler(nullptr);
  }
  // The last scene went with its loop round, so the static pointer to it is cleared.
  DEScene::msCurrentScene = nullptr;
}

// ---------------------------------------------------------------------------
// mesh-engine mirror and RIB

TEST(LightMirror, PrepareCopiesTypeAttenuationAndShadows) {
  LightScene s;
  DELight* light = s.scene.CreateSpotLight();
  light->ApplyParms();
  light->SetUpMELight();
  MELight* me = light->MeLight();
  ASSERT_NE(me, nullptr);
  // Each missing argument has its own code: -1 for the mesh-engine light, -2 for the scene's
  // light.
  EXPECT_EQ(meEngineLightPrepareProc(nullptr, light), -1);
  EXPECT_EQ(meEngineLightPrepareProc(me, nullptr), -2);

  // The two sides number attenuation differently: 1 here becomes 2 in the mirror, and 2 becomes 1.
  light->SetAttenType(1);
  ASSERT_EQ(me->PrepareForDrawing(), 0);
  EXPECT_EQ(me->fAttenuationKind, 2);
  EXPECT_EQ(me->fLightType, 1);
  EXPECT_TRUE(me->fFlags & MELight::kHWShadow);
  float view[4][4];
  MAT_Copy(light->DepthCamera()->InvCamWorldMat(), view);
  EXPECT_FLOAT_EQ(me->fLightView[3][2], view[3][2]);
  light->SetAttenType(2);
  me->PrepareForDrawing();
  EXPECT_EQ(me->fAttenuationKind, 1);

  // A marker value put straight into the mirror. For an area light the end is cleared to 0 in
  // spite of the 9 set on the light, and the start is not written, so the 3 survives.
  me->fAttenStart = 3.0f;
  light->SetAttenEnd(9.0f);
  light->SetLightType(DELight::kArea);
  me->PrepareForDrawing();
  EXPECT_EQ(me->fAttenEnd, 0.0f);
  EXPECT_EQ(me->fAttenStart, 3.0f);

  // Wipes the view left by the spot. An infinite light does not copy the depth camera's view even
  // with shadows on, so the identity stays.
  MAT_Identity(me->fLightView);
  light->SetLightType(DELight::kInfinite);
  light->SetDoShadow(1);
  me->PrepareForDrawing();
  EXPECT_FLOAT_EQ(me->fLightView[3][2], 0.0f);
}

std::string WriteRIB(DELight* light, const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  light->WriteRIB(f);
  // Closing flushes the buffered text, so it has to come before the file is read back.
  fclose(f);
  return testsupport::ReadBytes(path);
}

TEST(LightRIB, InfiniteLightStatements) {
  LightScene s;
  testsupport::TempFolder folder;
  DELight* light = s.NewLight();
  light->FindParmByInternalName("yrot")->SetValue(90.0f);
  light->ApplyParms();
  light->SetLightOn(0);
  EXPECT_EQ(WriteRIB(light, folder.Path() + "/off.rib"), "");
  light->SetLightOn(1);
  const std::string first = WriteRIB(light, folder.Path() + "/a.rib");
  // The same light is written twice to show that each statement takes the next light number.
  const std::string second = WriteRIB(light, folder.Path() + "/b.rib");
  long n = 0;
  // A result of 1 means that the text before the number matched as well. The number is read and
  // not assumed, because lights written earlier may have moved the count on.
  ASSERT_EQ(sscanf(first.c_str(), "Attribute \"light\" \"shadows\" \"off\"\nLightSource \"distantlight\"  %ld", &n), 1);
  EXPECT_NE(first.find("\"lightcolor\" [1.000000 1.000000 1.000000] \"intensity\" [1.000000] \"from\" ["),
            std::string::npos)
      << first;
  // From is the direction times 100: turned 90 degrees about y, +z becomes +x.
  float from[3] = {0, 0, 0};
  const size_t at = first.find("\"from\" [");
  ASSERT_EQ(sscanf(first.c_str() + at, "\"from\" [%f %f %f] \"to\"[0 0 0]", &from[0], &from[1], &from[2]), 3);
  EXPECT_NEAR(from[0], 100.0f, 1e-3);
  EXPECT_NEAR(from[1], 0.0f, 1e-3);
  EXPECT_NEAR(from[2], 0.0f, 1e-3);
  EXPECT_NE(first.find("Illuminate " + std::to_string(n) + " 1\n"), std::string::npos);
  EXPECT_NE(second.find("Illuminate " + std::to_string(n + 1) + " 1\n"), std::string::npos);
}

TEST(LightRIB, SpotAndPointStatements) {
  LightScene s;
  testsupport::TempFolder folder;
  DELight* spot = s.NewLight(DELight::kSpot);
  // The RIB takes the half angle in radians: 60 / 2 = 30 degrees, which is 0.523599.
  spot->FindParmByCode(60)->SetValue(60.0f);
  spot->ApplyParms();
  const std::string text = WriteRIB(spot, folder.Path() + "/spot.rib");
  EXPECT_NE(text.find("LightSource \"spotlight\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"coneangle\" [0.523599] \"conedeltaangle\" [0.523599] \"beamdistribution\" [5]"),
            std::string::npos)
      << text;
  spot->SetLightType(DELight::kPoint);
  // Casting shadows changes the attribute to on and also the shader's name, to shadowpoint.
  spot->SetDoShadow(1);
  const std::string point = WriteRIB(spot, folder.Path() + "/point.rib");
  EXPECT_NE(point.find("Attribute \"light\" \"shadows\" \"on\"\nLightSource \"shadowpoint\""), std::string::npos)
      << point;
}

// ---------------------------------------------------------------------------
// automatic depth-camera channels

TEST(CameraAutoChannels, CentreScaleAndFocalOfDepthCameras) {
  LightScene s;
  DELight* light = s.NewLight();
  DECamera* camera = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &s.scene, nullptr));
  camera->ICamera(2, 2);
  s.scene.AddActorToEnd(camera, true, false);
  camera->SetCameraModel(DECamera::kModelDepth);
  camera->SetParentByActor(light);
  light->SetDepthCamera(camera);
  DEParm* x = s.Add(camera, 41, "autoX", 37, 0.0f);
  DEParm* scale = s.Add(camera, 43, "autoScale", 39, 1.0f);
  s.scene.fBBox = {-2.0f, 0.0f, 0.0f, 4.0f, 2.0f, 1.0f};
  // Working out the local matrix runs the automatic channels. The box spans x from -2 to 4, so the
  // centre is 1 and the scale is the width 6 with a margin of 2.5 percent, 6.15. The narrower box
  // below gives 3 * 1.025 = 3.075.
  camera->CalcLocalMat();
  EXPECT_FLOAT_EQ(Value(x), 1.0f);
  EXPECT_NEAR(Value(scale), 6.0f * 1.025f, 1e-4);
  s.scene.fBBox = {0.0f, 0.0f, 0.0f, 3.0f, 2.0f, 1.0f};
  camera->CalcLocalMat();
  EXPECT_NEAR(Value(scale), 3.075f, 1e-4);

  light->SetLightType(DELight::kSpot);
  // The cone's half angle is 30 degrees, but the focal length is worked out for 35, so the map
  // reaches a little past the cone: 25.4 / (2 * 0.7002) = 18.14.
  light->SetConeOuterCos(cosf(30.0f * static_cast<float>(M_PI) / 180.0f));
  DEParm* focal = camera->FindParmByCode(58);
  ASSERT_NE(focal, nullptr);
  focal->DoFunction(1.0f);
  EXPECT_NEAR(Value(focal), 25.4f / (2.0f * tanf(35.0f * static_cast<float>(M_PI) / 180.0f)), 1e-3);
  EXPECT_NEAR(Value(focal), 18.14f, 1e-2);
}

}  // namespace
