// The camera: lens channels, matrices, the projection chain, screen mapping,
// the frustum, the trackball and cameras of older files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DECamera.h"
#include "DECameraParms.h"
#include "DEChannelFactory.h"
#include "DEFigure.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DELight.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DETwoEngineScene.h"
#include "DEngineTestSupport.h"
#include "MAT.h"

namespace {

// The constructor publishes the scene through the static msCurrentScene, so a test builds its
// CameraScene before it makes objects. Each test makes its own, so no camera or channel carries
// over from one to the next.
struct CameraScene {
  CameraScene() : scene(nullptr, DEScene::NewMovie, nullptr) { DEScene::msCurrentScene = &scene; }

  // ICamera builds the lens channels and the camera then joins the scene's actors. It gets no
  // rotation, translation or scale channels: a test that turns or moves the camera adds these with
  // Add, and without them the camera stays at its default place.
  DECamera* NewCamera(const char* name = "cam") {
    DECamera* camera = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &scene, nullptr));
    camera->ICamera(2, 2);
    camera->SetInternalName(name, false, false);
    scene.AddActorToEnd(camera, true, false);
    return camera;
  }
  // The id selects the kind of channel the factory makes, while the code is what FindParmByCode
  // looks for later. The two differ: "yrot" is made with id 68 and found by code 2. The value
  // becomes the channel's starting value.
  DEParm* Add(DEActor3D* actor, int id, const char* name, int code, float value) {
    DEParm* p = DEMakeChannel(id, actor, name, code, value, 0.01f, 0);
    actor->AddParm(p, true);
    return p;
  }
  DEScene scene;
};

float Value(DEParm* p) {
  float v = 0.0f;
  p->GetValue(&v);
  return v;
}

// The order matters beyond this test: other tests count these 13 channels and expect whatever is
// added later to follow them, so a new lens channel or a changed order moves those positions too.
TEST(CameraSetup, ICameraMakesTheLensChannelsInOrder) {
  CameraScene s;
  DECamera* camera = s.NewCamera();
  const char* expected[] = {"aspect", "focal", "Perspective", "focusDistance", "fStop", "shutterOpen", "shutterClose",
                            "apertureRatio", "apertureBlades", "apertureBladesRotation", "aperture", "hither", "yon"};
  // The count is asserted rather than expected, because the loop below reads by index and must not
  // run past the end of a shorter list.
  ASSERT_EQ(camera->NumParms(), 13);
  for (int i = 0; i < 13; ++i) EXPECT_STREQ(camera->Parms().GetAt(i)->GetInternalName(), expected[i]);
  EXPECT_TRUE(camera->IsDravoCameraModel());
  // The Perspective channel, code 93, shows under the model a new camera starts with and is hidden
  // under model 18.
  EXPECT_FALSE(camera->FindParmByCode(93)->IsHidden());
  camera->SetCameraModel(18);
  EXPECT_TRUE(camera->FindParmByCode(93)->IsHidden());
  EXPECT_FLOAT_EQ(camera->TrackingScale(), 0.005f);
  EXPECT_FLOAT_EQ(camera->Hither(), 0.093f);
  EXPECT_FLOAT_EQ(camera->Yon(), 100.0f);
}

// The half angle is atan(1 / (2 f)) with f the focal length over 25.4. A new camera gives
// atan(1/2) twice, about 53.13 degrees, which fits a focal length of 25.4 mm.
TEST(CameraSetup, FieldOfViewFollowsTheFocalChannel) {
  CameraScene s;
  DECamera* camera = s.NewCamera();
  EXPECT_NEAR(camera->GetFieldOfView(), 2.0 * atan2(1.0, 2.0) * 180.0 / M_PI, 1e-3);
  // A focal length of 0.005 mm is too short to count: it is read as exactly 0, and the field of
  // view takes the fixed value of 90 degrees instead of approaching 180.
  camera->FindParmByInternalName("focal")->SetValue(0.005f);
  // Starting at -1 shows that the 0 read back was written by GetFocalLength and is not a leftover.
  float f = -1.0f;
  camera->GetFocalLength(&f);
  EXPECT_EQ(f, 0.0f);
  EXPECT_FLOAT_EQ(camera->GetFieldOfView(), 90.0f);
}

// ApplyParms carries the channels into the camera and limits them on the way. A hither of 0
// becomes 1e-6, since a near plane at the eye would leave nothing to divide by. For fStop and
// shutterOpen the limited value is also written back to the channel.
TEST(CameraChannels, LensValuesReachTheCamera) {
  CameraScene s;
  DECamera* camera = s.NewCamera();
  camera->FindParmByInternalName("focal")->SetValue(50.0f);
  camera->FindParmByInternalName("hither")->SetValue(0.0f);
  camera->FindParmByInternalName("yon")->SetValue(0.1f);
  camera->FindParmByInternalName("fStop")->SetValue(0.001f);
  // The channel's own minimum is lowered to -5 first, so that -1 gets past it. The 0 read back
  // below then comes from the camera's limit and not from the channel's.
  camera->FindParmByInternalName("shutterOpen")->SetMinValue(-5.0f);
  camera->FindParmByInternalName("shutterOpen")->SetValue(-1.0f);
  camera->ApplyParms();
  // The camera holds the focal length in inches, 50 / 25.4 = 1.9685, while the channel keeps the
  // 50 mm that was set, as the last check shows.
  EXPECT_NEAR(camera->PerspectiveThird(), 1.9685f, 1e-4);
  EXPECT_FLOAT_EQ(camera->Hither(), 1e-6f);
  EXPECT_FLOAT_EQ(camera->Yon(), 0.1f);
  EXPECT_FLOAT_EQ(Value(camera->FindParmByInternalName("fStop")), 0.01f);
  EXPECT_FLOAT_EQ(camera->FStop(), 0.01f);
  EXPECT_FLOAT_EQ(Value(camera->FindParmByInternalName("shutterOpen")), 0.0f);
  EXPECT_FLOAT_EQ(Value(camera->FindParmByInternalName("focal")), 50.0f);
}

TEST(CameraChannels, PerspectiveIsADollyZoom) {
  CameraScene s;
  DECamera* camera = s.NewCamera();
  DEParm* scale = s.Add(camera, 56, "scale", 10, 1.0f);
  DEParm* x = s.Add(camera, 73, "xtran", 4, 0.4f);
  DEParm* y = s.Add(camera, 74, "ytran", 5, 0.2f);
  DEParm* z = s.Add(camera, 75, "ztran", 6, 3.0f);
  DEParm* focal = camera->FindParmByCode(12);
  DEParm* perspective = camera->FindParmByCode(93);
  // The focal length is set first because it is the base of the ratio: Perspective compares its
  // new value with the current focal length.
  focal->SetValue(35.0f);
  perspective->SetValue(70.0f);
  EXPECT_FLOAT_EQ(Value(scale), 2.0f);
  EXPECT_FLOAT_EQ(Value(focal), 70.0f);
  EXPECT_FLOAT_EQ(Value(x), 0.2f);
  EXPECT_FLOAT_EQ(Value(y), 0.1f);
  EXPECT_FLOAT_EQ(Value(z), 3.0f);
  EXPECT_FLOAT_EQ(Value(perspective), 70.0f);

  // A value too short to count makes the lens orthographic with focal 0. No ratio can be taken
  // from it, so the scale keeps the 2 of the step before.
  perspective->SetValue(0.005f);
  EXPECT_EQ(Value(focal), 0.0f);
  EXPECT_FLOAT_EQ(Value(scale), 2.0f);
  // Long values stop at 1000 mm, so 5000 arrives in the focal channel as 1000.
  perspective->SetValue(5000.0f);
  EXPECT_FLOAT_EQ(Value(focal), 1000.0f);
}

// A prop has no focal channel for Perspective to drive, so the change must end early and still
// give back the guard against re-entry. If the guard stayed taken, the next Perspective change,
// here on a real camera, would be ignored and its focal length would not reach 50.
TEST(CameraChannels, PerspectiveOnAnActorThatIsNoCameraLeavesTheGuardFree) {
  CameraScene s;
  // The prop lives on the stack and is declared after the scene, so it is destroyed before the
  // scene it points to.
  DEActor3D prop(DESceneObject::kProp, &s.scene, nullptr);
  DEPerspectiveParm* lost = static_cast<DEPerspectiveParm*>(DEMakeChannel(139, &prop, "Perspective", 93, 0, 0.1f, 0));
  prop.AddParm(lost, true);
  lost->SetValue(70.0f);
  DECamera* camera = s.NewCamera();
  camera->FindParmByCode(93)->SetValue(50.0f);
  EXPECT_FLOAT_EQ(Value(camera->FindParmByCode(12)), 50.0f);
}

// ---------------------------------------------------------------------------
// matrices and projection

TEST(CameraProjection, StandardCameraEyeSitsAboveItsFrame) {
  CameraScene s;
  DECamera* camera = s.NewCamera();
  camera->ApplyParms();
  EXPECT_FLOAT_EQ(camera->CamWorldMat()[3][0], 0.0f);
  EXPECT_FLOAT_EQ(camera->CamWorldMat()[3][1], 0.0f);
  // With no transform channels the eye still stands 1.1 along z. Many numbers further down rest on
  // this: a point at z -2 lies 3.1 ahead of such a camera.
  EXPECT_FLOAT_EQ(camera->CamWorldMat()[3][2], 1.1f);
}

// A frame wider than the target ratio of 1.3333 widens the aperture by aspect / 1.3333; a narrower
// one keeps the factor 1. So 1024 x 512 gives 2 / 1.3333, about 1.5, and 800 x 640, at 1.25, gives
// 1. Even 640 x 480 counts as slightly wider, because 4/3 is a little more than 1.3333: hence
// 1.000025.
TEST(CameraProjection, ApertureFittingOfViewFrames) {
  struct Case {
    long w, h;
    float aspect, factor;
  } cases[] = {{1024, 512, 2.0f, 2.0f / 1.3333f}, {800, 640, 1.25f, 1.0f}, {640, 480, 640.0f / 480.0f, 1.000025f}};
  for (const Case& c : cases) {
    CameraScene s;
    DECamera* camera = s.NewCamera();
    camera->ApplyParms();
    s.scene.SetViewFrame(0, 0, c.w, c.h);
    ASSERT_EQ(camera->ComputePerspectiveMatrices(), 0);
    EXPECT_NEAR(camera->Aspect(), c.aspect, 1e-5) << c.w;
    EXPECT_NEAR(camera->ApertureFactor(), c.factor, 1e-5) << c.w;
  }
}

// The forward matrix belongs to the scene and the inverse to the camera, and one call to
// ComputePerspectiveMatrices fills both. The camera is turned and moved so that a mistake in the
// view part shows as well as one in the lens.
TEST(CameraProjection, InverseProjectionGivesThePointBack) {
  CameraScene s;
  DECamera* camera = s.NewCamera();
  s.Add(camera, 68, "yrot", 2, 30.0f);
  s.Add(camera, 75, "ztran", 6, 4.0f);
  camera->ApplyParms();
  s.scene.SetViewFrame(0, 0, 640, 480);
  ASSERT_EQ(camera->ComputePerspectiveMatrices(), 0);
  const VERTEX world = {0.3f, -0.2f, -1.5f};
  VERTEX pixel, back;
  MAT_VertTransform(&world, &pixel, 1, s.scene.fProjectionMatrix);
  MAT_VertTransform(&pixel, &back, 1, camera->InverseProjectionMatrix());
  EXPECT_NEAR(back.x, world.x, 1e-3);
  EXPECT_NEAR(back.y, world.y, 1e-3);
  EXPECT_NEAR(back.z, world.z, 1e-3);
}

// Two cameras of one scene, each projecting with its own lens: "Long Lens"
// with focal 50 mm and "Flat" with focal 0 (orthographic), both with their
// eye at (0, 0, 1.1). An 800 x 640 frame needs no aperture fitting, so the
// pixels follow from the lens alone: the point (0.1, 0.05, -2) lies 3.1 in
// front of the eyes; x' = 2 f x / |z| and y' = 2 (800/640) f y / |z| with
// f = 50/25.4 for the long lens, x' = 2x and y' = 2 (800/640) y for the flat
// one, and pixel = (400 + 400 x', 320 - 320 y').
TEST(CameraProjection, TwoCamerasProjectThroughTheirOwnLens) {
  CameraScene s;
  DECamera* longLens = s.NewCamera("Long Lens");
  DECamera* flat = s.NewCamera("Flat");
  longLens->FindParmByInternalName("focal")->SetValue(50.0f);
  flat->FindParmByInternalName("focal")->SetValue(0.0f);
  longLens->ApplyParms();
  flat->ApplyParms();
  s.scene.SetViewFrame(0, 0, 800, 640);
  const VERTEX world = {0.1f, 0.05f, -2.0f};
  const float f = 50.0f / 25.4f;
  // The long lens comes twice, before and after the flat one, so anything the orthographic camera
  // leaves in the scene would spoil the third pass. In numbers, the long lens puts the point at
  // about (450.8, 294.6) and the flat one at (480, 280).
  const struct {
    DECamera* camera;
    float x, y;
  } cases[] = {
      {longLens, 400.0f + 400.0f * 2.0f * f * 0.1f / 3.1f, 320.0f - 320.0f * 2.0f * 1.25f * f * 0.05f / 3.1f},
      {flat, 400.0f + 400.0f * 0.2f, 320.0f - 320.0f * 2.0f * 1.25f * 0.05f},
      {longLens, 400.0f + 400.0f * 2.0f * f * 0.1f / 3.1f, 320.0f - 320.0f * 2.0f * 1.25f * f * 0.05f / 3.1f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.camera->GetInternalName());
    // The scene has one projection matrix, and the camera that computed last owns its contents.
    // Each pass therefore computes its own camera again before it transforms a point.
    ASSERT_EQ(c.camera->ComputePerspectiveMatrices(), 0);
    VERTEX pixel;
    MAT_VertTransform(&world, &pixel, 1, s.scene.fProjectionMatrix);
    EXPECT_NEAR(pixel.x, c.x, 1e-2);
    EXPECT_NEAR(pixel.y, c.y, 1e-2);
    // Pixels at one depth come back on the plane at that depth in front of
    // the eye, and map to the same pixels again.
    for (const VERTEX& p : {VERTEX{400.0f, 320.0f, 3.0f}, VERTEX{100.0f, 10.0f, 3.0f}, VERTEX{700.0f, 600.0f, 3.0f}}) {
      VERTEX screen = p, out, back;
      c.camera->ScreenToWorld(&screen, &out);
      // The z of a screen point is a depth in front of the eye, not a world coordinate: with the
      // eye at 1.1 and no rotation, depth 3 lands at z -1.9 for a pixel at the edge as well as for
      // the centre.
      EXPECT_NEAR(out.z, 1.1f - 3.0f, 1e-3) << p.x << " " << p.y;
      MAT_VertTransform(&out, &back, 1, s.scene.fProjectionMatrix);
      EXPECT_NEAR(back.x, p.x, 1e-2);
      EXPECT_NEAR(back.y, p.y, 1e-2);
    }
  }
}

// A camera that is switched off answers -1, where a computed projection answers 0; this is the
// value the other tests' checks for 0 guard against.
TEST(CameraProjection, AnOffCameraComputesNothing) {
  CameraScene s;
  DECamera* camera = s.NewCamera();
  camera->SetOnOff(false, true, true);
  EXPECT_EQ(camera->ComputePerspectiveMatrices(), -1);
}

// No light type is set here, and the light that ILight makes is already treated as infinite. Its
// rays are parallel, so the depth camera must see without perspective, and its far plane must
// reach past the whole scene.
TEST(CameraProjection, InfiniteLightDepthCameraTurnsOrthographicAndStretchesItsYon) {
  CameraScene s;
  DELight* light = static_cast<DELight*>(DEScene::CreateObject(DESceneObject::kLight, &s.scene, nullptr));
  light->ILight();
  s.scene.AddLightActor(light, false);
  DECamera* camera = s.NewCamera("depth");
  camera->SetCameraModel(DECamera::kModelDepth);
  camera->SetParentByActor(light);
  light->SetDepthCamera(camera);

  // The first call changes the lens: focal goes to 0 and its channel is hidden, so the
  // orthographic view is not undone from the channel list.
  DECamera::FixInifiniteLiteCam(camera);
  EXPECT_EQ(camera->PerspectiveThird(), 0.0f);
  EXPECT_TRUE(camera->FindParmByInternalName("focal")->IsHidden());
  EXPECT_EQ(Value(camera->FindParmByInternalName("focal")), 0.0f);

  // A small box gives the least far distance, 2500. The next box, 3000 long in x, gives 3000 + 100
  // = 3100.
  s.scene.fBBox = {-1, -1, -1, 1, 1, 1};
  DECamera::FixInifiniteLiteCam(camera);
  EXPECT_FLOAT_EQ(camera->Yon(), 2500.0f);
  s.scene.fBBox = {0, 0, 0, 3000, 10, 10};
  DECamera::FixInifiniteLiteCam(camera);
  EXPECT_FLOAT_EQ(camera->Yon(), 3100.0f);
  // Going back to a small box keeps 3100: the far distance grows with the scene but does not
  // shrink again.
  s.scene.fBBox = {0, 0, 0, 1, 1, 1};
  DECamera::FixInifiniteLiteCam(camera);
  EXPECT_FLOAT_EQ(camera->Yon(), 3100.0f);
}

// The same set-up with a spot light as the parent. Its rays spread from a point, so the camera
// must keep a focal length other than 0.
TEST(CameraProjection, SpotLightDepthCameraStaysPerspective) {
  CameraScene s;
  DELight* light = static_cast<DELight*>(DEScene::CreateObject(DESceneObject::kLight, &s.scene, nullptr));
  light->ILight();
  s.scene.AddLightActor(light, false);
  light->SetLightType(DELight::kSpot);
  DECamera* camera = s.NewCamera("depth");
  camera->SetCameraModel(DECamera::kModelDepth);
  camera->SetParentByActor(light);
  DECamera::FixInifiniteLiteCam(camera);
  EXPECT_NE(camera->PerspectiveThird(), 0.0f);
}

TEST(CameraProjection, CameraOfAnInfiniteLightTurnsButDoesNotMoveWithIt) {
  CameraScene s;
  DELight* light = static_cast<DELight*>(DEScene::CreateObject(DESceneObject::kLight, &s.scene, nullptr));
  light->ILight();
  s.scene.AddLightActor(light, false);
  s.Add(light, 68, "yrot", 2, 0.0f);
  // The three translation channels have consecutive ids and codes: axis 0, 1 and 2 give ids 73 to
  // 75 and codes 4 to 6.
  for (int axis = 0; axis < 3; ++axis) s.Add(light, 73 + axis, axis == 0 ? "xtran" : axis == 1 ? "ytran" : "ztran", 4 + axis, 0.0f);
  light->SetLightType(DELight::kInfinite);
  DECamera* camera = s.NewCamera("depth");
  camera->SetCameraModel(DECamera::kModelDepth);
  camera->SetParentByActor(light);
  // ApplyParms is called on the light and not on the camera: the camera's world matrix read below
  // has to come from its parent's pass.
  light->ApplyParms();
  // The infinite light stands at (0, 0.375, -100); its camera at the origin.
  EXPECT_NEAR(light->fWorldMat[3][2], -100.0f, 1e-4);
  EXPECT_NEAR(camera->fWorldMat[3][2], 0.0f, 1e-4);
  EXPECT_NEAR(camera->fWorldMat[3][1], 0.0f, 1e-4);
  // Turned by 90 degrees about y, the camera's -z axis turns with the light.
  light->FindParmByInternalName("yrot")->SetValue(90.0f);
  light->ApplyParms();
  const VERTEX ahead = {0.0f, 0.0f, -1.0f};
  VERTEX seen;
  MAT_VertTransform(&ahead, &seen, 1, camera->fWorldMat);
  // The sign is left open, since it depends on the sense of the rotation; what counts is that the
  // axis now lies along x with nothing left in z.
  EXPECT_NEAR(fabsf(seen.x), 1.0f, 1e-4);
  EXPECT_NEAR(seen.z, 0.0f, 1e-4);
}

// ---------------------------------------------------------------------------
// screen mapping and frustum

struct ViewScene : CameraScene {
  // The order is needed: the channels give the camera its lens and place, the frame gives the
  // picture's shape, and the projection is computed from both. The check is an EXPECT because a
  // fatal ASSERT returns from its function, which a constructor does not allow.
  ViewScene() {
    camera = NewCamera();
    camera->ApplyParms();
    scene.SetViewFrame(0, 0, 400, 300);
    EXPECT_EQ(camera->ComputePerspectiveMatrices(), 0);
  }
  DECamera* camera;
};

// At depth 0 a pixel maps to the eye's own plane, so the off-centre pixel gives z 1.1. The centre
// of the 400 x 300 frame at depth 2 lies straight ahead, at (0, 0, -0.9).
TEST(CameraScreen, ScreenToWorldAtTheCentreAndAtDepthZero) {
  ViewScene s;
  VERTEX screen = {100.0f, 50.0f, 0.0f}, out;
  s.camera->ScreenToWorld(&screen, &out);
  EXPECT_NEAR(out.z, 1.1f, 1e-5);
  screen = {200.0f, 150.0f, 2.0f};
  s.camera->ScreenToWorld(&screen, &out);
  EXPECT_NEAR(out.x, 0.0f, 1e-3);
  EXPECT_NEAR(out.y, 0.0f, 1e-3);
  EXPECT_NEAR(out.z, 1.1f - 2.0f, 1e-3);
}

// The point at z 3.1 is 2 behind the eye at 1.1. A signed distance would tell the side by its
// sign; this one gives 2 on either side.
TEST(CameraScreen, DistanceToCameraPlaneIsAbsolute) {
  ViewScene s;
  VERTEX behind = {0.0f, 0.0f, 3.1f};
  EXPECT_NEAR(s.camera->DistanceToCameraPlane(&behind), 2.0f, 1e-4);
}

// The camera is lifted by 5 and pitched down by 30 degrees, so the ray through the bottom row
// meets the plane y = 0 ahead of it, at a negative z.
TEST(CameraScreen, GroundUnderAPixel) {
  CameraScene s;
  DECamera* camera = s.NewCamera();
  s.Add(camera, 67, "xrot", 1, -30.0f);
  s.Add(camera, 74, "ytran", 5, 5.0f);
  camera->ApplyParms();
  s.scene.SetViewFrame(0, 0, 400, 300);
  ASSERT_EQ(camera->ComputePerspectiveMatrices(), 0);
  VERTEX down = {200.0f, 299.0f, 0.0f}, out;
  EXPECT_TRUE(camera->ScreenToGround(&down, &out));
  EXPECT_NEAR(out.y, 0.0f, 1e-5);
  EXPECT_LT(out.z, 0.0f);
  VERTEX up = {200.0f, 0.0f, 0.0f};
  // A camera looking up never meets the ground in front of it.
  camera->FindParmByInternalName("xrot")->SetValue(30.0f);
  camera->ApplyParms();
  // The matrices are not refreshed by a channel change alone. Without ApplyParms and this call the
  // pixel would still be traced from the old pose.
  ASSERT_EQ(camera->ComputePerspectiveMatrices(), 0);
  EXPECT_FALSE(camera->ScreenToGround(&up, &out));
  // On a miss the result is false and the output holds the x of the screen point, 200, not the x
  // of the earlier hit.
  EXPECT_FLOAT_EQ(out.x, up.x);
}

// Two cameras of their own lenses and places, each projected for frames far
// wider or taller than the target ratio and for one that is not, by the
// fitted projection and by the scene's unfitted one (after a fitted one, so
// nothing of the fitting may stay behind). A pixel asked at a depth comes
// back at that depth in front of the camera that projected last, and maps
// onto the same pixel again, at the frame's corners as at its centre. A
// frame wider than the target ratio widens the aperture; before, the depth
// of an off-centre pixel was worked out with the narrower one, so a corner
// of a 1024 x 512 frame came back a tenth nearer than asked.
TEST(CameraScreen, PixelsComeBackAtTheirDepthInEveryFrameShape) {
  // The ratios run from 10000 down to 0.0001, so both the fitted and the unfitted aperture are met
  // at their extremes; 800 x 640 is the ordinary case that needs no fitting.
  const struct {
    long w, h;
  } frames[] = {{1024, 512}, {10000, 1}, {1, 10000}, {800, 640}};
  for (const bool fitted : {true, false}) {
    for (const auto& f : frames) {
      CameraScene s;
      DECamera* wide = s.NewCamera("Wide Lens");
      DECamera* tele = s.NewCamera("Tele");
      wide->FindParmByInternalName("focal")->SetValue(18.0f);
      s.Add(wide, 68, "yrot", 2, 20.0f);
      s.Add(wide, 73, "xtran", 4, 0.2f);
      tele->FindParmByInternalName("focal")->SetValue(80.0f);
      s.Add(tele, 67, "xrot", 1, -10.0f);
      s.Add(tele, 75, "ztran", 6, 6.0f);
      wide->ApplyParms();
      tele->ApplyParms();
      s.scene.SetViewFrame(0, 0, f.w, f.h);
      // The wide camera comes again after the other one, which shows that its lens and pose are
      // taken afresh and not from the last projection.
      for (DECamera* camera : {wide, tele, wide}) {
        SCOPED_TRACE(std::string(camera->GetInternalName()) + (fitted ? " fitted " : " unfitted ") +
                     std::to_string(f.w) + " x " + std::to_string(f.h));
        ASSERT_EQ(camera->ComputePerspectiveMatrices(), 0);
        // The unfitted projection replaces the one just computed. ScreenToWorld must then use the
        // same unfitted aperture, or the point would miss both its depth and its pixel.
        if (!fitted) camera->ComputeScenePerspectiveMat();
        const float W = static_cast<float>(f.w), H = static_cast<float>(f.h);
        for (const VERTEX& p : {VERTEX{0, 0, 2.5f}, VERTEX{W, H, 2.5f}, VERTEX{W, 0, 7}, VERTEX{W / 2, H / 2, 4},
                                VERTEX{W * 0.8f, H * 0.3f, 4}}) {
          VERTEX screen = p, out, back;
          camera->ScreenToWorld(&screen, &out);
          EXPECT_NEAR(camera->DistanceToCameraPlane(&out), p.z, 1e-3f * p.z) << p.x << " " << p.y;
          MAT_VertTransform(&out, &back, 1, s.scene.fProjectionMatrix);
          // The tolerance grows with the frame, since a float error in the projection is
          // multiplied by the frame's size: about 0.7 of a pixel for 400 + 300, but 10 for the
          // frame 10000 wide.
          EXPECT_NEAR(back.x, p.x, 1e-3f * (W + H)) << p.x << " " << p.y;
          EXPECT_NEAR(back.y, p.y, 1e-3f * (W + H)) << p.x << " " << p.y;
        }
      }
    }
  }
}

// Lenses and screens that leave no picture (a focal length of 0, below 0 or
// too short to count, a frame of no pixels or of no height) on one of two
// cameras: its projection, screen mapping, tracking scale and frustum stay
// numbers, and the other camera keeps its own lens.
TEST(CameraScreen, LensesAndScreensOfNoPictureKeepNumbersAndTheOtherCamera) {
  // One infinite or undefined entry is enough to spoil every point sent through a matrix, so all
  // sixteen are looked at.
  auto finite = [](const float m[4][4]) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        if (!std::isfinite(m[r][c])) return false;
    return true;
  };
  // The cases cover the two divisors that can vanish, the focal length and the frame's size, each
  // alone and then both together.
  const struct {
    const char* what;
    float focal;
    long right, bottom;
  } cases[] = {{"focal 0", 0.0f, 640, 480},        {"focal below 0", -5.0f, 640, 480},
               {"focal too short", 0.001f, 640, 480}, {"no pixels", 50.0f, 0, 0},
               {"no height", 50.0f, 640, 0},          {"focal 0 and no pixels", 0.0f, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CameraScene s;
    DECamera* wide = s.NewCamera("Lens Wide");
    DECamera* tele = s.NewCamera("Lens Tele");
    // The second camera is projected in an ordinary frame before the first one gets its bad lens,
    // so its saved state is a good one to compare with.
    s.scene.SetViewFrame(0, 0, 640, 480);
    tele->FindParmByCode(12)->SetValue(85.0f);
    tele->ApplyParms();
    ASSERT_EQ(tele->ComputePerspectiveMatrices(), 0);
    const float teleFov = tele->GetFieldOfView();
    float teleLens[4][4];
    // The matrix is copied out, since a kept pointer would lead to the camera's own storage and
    // compare the matrix with itself.
    memcpy(teleLens, tele->PerspectiveMatrix(), sizeof teleLens);

    s.scene.SetViewFrame(0, 0, c.right, c.bottom);
    wide->FindParmByCode(12)->SetValue(c.focal);
    wide->ApplyParms();
    // A lens or frame without a picture is not an error here: the result is still 0, and usable
    // numbers stand in for the divisions that cannot be done.
    EXPECT_EQ(wide->ComputePerspectiveMatrices(), 0);
    EXPECT_TRUE(std::isfinite(wide->GetFieldOfView()));
    EXPECT_TRUE(finite(wide->PerspectiveMatrix()));
    EXPECT_TRUE(finite(wide->InverseProjectionMatrix()));
    EXPECT_TRUE(finite(s.scene.fProjectionMatrix));
    for (VERTEX screen : {VERTEX{0, 0, 2}, VERTEX{320, 240, 3}, VERTEX{639, 479, 0.5f}}) {
      VERTEX out{0, 0, 0};
      wide->ScreenToWorld(&screen, &out);
      EXPECT_TRUE(std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z));
    }
    EXPECT_TRUE(std::isfinite(wide->TrackingScale()));
    EXPECT_GE(wide->TrackingScale(), 0.005f);
    wide->SetupFrustum();
    // The frustum has four side planes of four numbers each. There is none for hither or yon,
    // which is why a box very far ahead still counts as visible in the frustum test.
    for (int p = 0; p < 4; ++p)
      for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(wide->FrustumPlanes()[p][k]));

    EXPECT_FLOAT_EQ(Value(tele->FindParmByCode(12)), 85.0f);
    EXPECT_FLOAT_EQ(tele->GetFieldOfView(), teleFov);
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(tele->PerspectiveMatrix()[r][k], teleLens[r][k]);
  }
}

TEST(CameraScreen, TrackingScaleWithoutSelectionIsTheMinimum) {
  ViewScene s;
  // The selection is a global that an earlier test may have set. With none there is no distance to
  // scale by, and the scale falls to its lower limit of 0.005.
  gSelectedActor = nullptr;
  BRect frame = {0, 0, 400, 300};
  s.camera->CalcTrackingScale(frame);
  EXPECT_FLOAT_EQ(s.camera->TrackingScale(), 0.005f);
}

TEST(CameraFrustum, BoxesInsideOutsideAndBehind) {
  ViewScene s;
  // SetupFrustum builds the planes from the current pose and lens, and the box test reads them, so
  // it has to run again after either changes.
  s.camera->SetupFrustum();
  // The boxes follow from the eye at z 1.1 and a half width of half the depth. Around z -5 the
  // depth is about 6.1 and the half width about 3.05, so x 2.2 to 2.4 is inside and x 4.0 outside.
  // A box counts as outside when it lies wholly beyond a plane; one that straddles a plane is
  // kept.
  struct Case {
    VERTEX low, high;
    bool outside;
  } cases[] = {
      {{-0.1f, -0.1f, -5.1f}, {0.1f, 0.1f, -4.9f}, false},             // ahead
      {{-0.1f, -0.1f, -100000.0f}, {0.1f, 0.1f, -99990.0f}, false},    // far ahead: no far plane
      {{-0.1f, 50.0f, -5.1f}, {0.1f, 60.0f, -4.9f}, true},             // above the top plane
      {{-0.1f, -0.1f, 3.0f}, {0.1f, 0.1f, 3.2f}, true},                // behind the eye
      {{-0.1f, 1.0f, -3.0f}, {0.1f, 100.0f, -2.0f}, false},            // straddles the top plane
      {{2.2f, -0.1f, -5.1f}, {2.4f, 0.1f, -4.9f}, false},              // side of a wide frame
      {{4.0f, -0.1f, -5.1f}, {4.4f, 0.1f, -4.9f}, true},               // beyond the side
  };
  for (const Case& c : cases) {
    VERTEX low = c.low, high = c.high;
    EXPECT_EQ(s.camera->IsBoxOutSideFrustum(low, high), c.outside) << c.low.x << " " << c.low.y << " " << c.low.z;
  }
}

// ---------------------------------------------------------------------------
// trackball and older files

TEST(CameraTrackball, ZeroDragKeepsFiniteValues) {
  CameraScene s;
  DECamera* camera = s.NewCamera();
  DEParm* x = s.Add(camera, 67, "xrot", 1, 10.0f);
  DEParm* y = s.Add(camera, 68, "yrot", 2, 20.0f);
  s.Add(camera, 69, "zrot", 3, 0.0f);
  camera->ApplyParms();
  s.scene.SetViewFrame(0, 0, 400, 300);
  // Start and current are the same point, so the drag has no axis to turn about. Normalising that
  // axis would divide by 0 and put values that are no numbers into the rotation channels.
  VERTEX start = {123.0f, 77.0f, 0.0f}, current = start;
  camera->DoTrackBallRotate(&current, &start);
  EXPECT_TRUE(std::isfinite(Value(x)));
  EXPECT_TRUE(std::isfinite(Value(y)));
  // A real drag follows on the same camera, which shows that the empty one left nothing behind
  // that upsets the next.
  current.x += 40.0f;
  camera->DoTrackBallRotate(&current, &start);
  EXPECT_TRUE(std::isfinite(Value(y)));
}

TEST(CameraTrackball, FreeCameraGetsNewTranslations) {
  CameraScene s;
  DECamera* camera = s.NewCamera();
  s.Add(camera, 67, "xrot", 1, 0.0f);
  s.Add(camera, 68, "yrot", 2, 0.0f);
  s.Add(camera, 69, "zrot", 3, 0.0f);
  // The camera has xtran but no ytran or ztran, so the drag must manage with the translation
  // channels it finds.
  DEParm* tx = s.Add(camera, 73, "xtran", 4, 0.0f);
  camera->ApplyParms();
  s.scene.SetViewFrame(0, 0, 400, 300);
  VERTEX start = {200.0f, 150.0f, 0.0f}, current = {260.0f, 150.0f, 0.0f};
  camera->DoTrackBallRotate(&current, &start);
  EXPECT_NE(Value(camera->FindParmByInternalName("yrot")), 0.0f);
  EXPECT_TRUE(std::isfinite(Value(tx)));
}

// Two user cameras of the two channel orders, each dragged: not at all, to
// the rim of the view, far beyond the ball, and then thousands of times by
// a fraction of a pixel. Their channels stay numbers, the camera's frame
// stays a rotation, and the eye keeps its distance from the point it turns
// about: (0, 0.375, 0) for the standard camera, whose eye sits 1.1 before
// its channels' frame, and its own place for the other.
TEST(CameraTrackball, DragsOfEveryLengthKeepARotation) {
  // The 2.6 is the starting ztran of 1.5 plus the eye's offset of 1.1. With ytran at 0.375 the eye
  // starts at (0, 0.375, 2.6), straight in front of its pivot.
  const struct {
    int kind;
    const char* name;
    float distance;
  } cameras[] = {{1, "Orbit Cam", 2.6f}, {2, "Pan Cam", 0.0f}};
  for (const auto& c : cameras) {
    SCOPED_TRACE(c.name);
    DEScene scene(nullptr, DEScene::NewMovie, nullptr);
    DEGeomHandler handler;
    detest::SceneGlobals globals;
    globals.Install(scene, handler);
    scene.SetViewFrame(0, 0, 400, 300);
    DECamera* camera = scene.AddUserCamera(const_cast<char*>(c.name), c.kind);
    ASSERT_NE(camera, nullptr);
    VERTEX eye0;
    camera->GetCamWorldPos(&eye0);
    const VERTEX pivot = c.kind == 1 ? VERTEX{0.0f, 0.375f, 0.0f} : eye0;
    // The pivot is fixed before the first drag, and every check measures against it. This way a
    // slow drift over many drags shows, which a comparison with the previous step would miss.
    const auto check = [&](const char* when) {
      SCOPED_TRACE(when);
      // Codes 1 to 3 are the rotations about x, y and z, and codes 4 to 6 the translations along
      // them.
      for (int code = 1; code <= 6; ++code) EXPECT_TRUE(std::isfinite(Value(camera->FindParmByCode(code)))) << code;
      // The rows are multiplied with one another: each with itself must give 1 and with another 0.
      // A scale or shear that creeps in through rounding breaks one of these nine products.
      float(*m)[4] = camera->CamWorldMat();
      for (int r = 0; r < 3; ++r)
        for (int q = 0; q < 3; ++q)
          EXPECT_NEAR(m[r][0] * m[q][0] + m[r][1] * m[q][1] + m[r][2] * m[q][2], r == q ? 1.0f : 0.0f, 1e-4) << r << q;
      VERTEX eye;
      camera->GetCamWorldPos(&eye);
      EXPECT_NEAR(std::sqrt((eye.x - pivot.x) * (eye.x - pivot.x) + (eye.y - pivot.y) * (eye.y - pivot.y) +
                            (eye.z - pivot.z) * (eye.z - pivot.z)),
                  c.distance, 5e-3);
    };
    VERTEX start = {200.0f, 150.0f, 0.0f}, current = start;
    camera->DoTrackBallRotate(&current, &start);
    check("no drag");
    // The empty drag must leave the y rotation at exactly 0, not merely near it.
    EXPECT_EQ(Value(camera->FindParmByCode(2)), 0.0f);
    current = {400.0f, 150.0f, 0.0f};
    camera->DoTrackBallRotate(&current, &start);
    check("to the rim");
    EXPECT_NE(Value(camera->FindParmByCode(2)), 0.0f);
    current = {100000.0f, -50000.0f, 0.0f};
    camera->DoTrackBallRotate(&current, &start);
    check("far beyond the ball");
    // Each small drag starts from the same pixel and turns the camera a little further, so 4000 of
    // them add up to 1200 pixels across and 2000 down, and rounding errors add up with them.
    for (int i = 0; i < 4000; ++i) {
      VERTEX from = {200.0f, 150.0f, 0.0f}, to = {200.3f, 150.5f, 0.0f};
      camera->DoTrackBallRotate(&to, &from);
    }
    check("many small drags");
    // The globals are put back before this camera's scene and handler go out of scope, since the
    // next round installs new ones.
    globals.Restore();
  }
}

TEST(CameraConventions, CurrentConventionsAreLeftAlone) {
  CameraScene s;
  DECamera* camera = s.NewCamera();
  s.Add(camera, 67, "xrot", 1, 30.0f);
  EXPECT_FALSE(camera->EnforceChannelOrder(true));
}

// Sense 2 means that keys were stored the other way round: a rotation changes its sign, 30 to -30,
// and a scale turns into its reciprocal, 2 to 0.5. A scale key of 0 has no reciprocal and stays 0.
TEST(CameraConventions, OlderSenseInvertsValuesInPlace) {
  CameraScene s;
  DECamera* camera = s.NewCamera();
  DEParm* rot = s.Add(camera, 67, "xrot", 1, 0.0f);
  DEParm* scale = s.Add(camera, 56, "scale", 10, 1.0f);
  // The keys are cleared first so that the indices are known. GetKey takes an index, not a frame:
  // key 1 is the one at frame 5.
  rot->Interp()->ClearKeys();
  rot->Interp()->AddKey(0);
  rot->Interp()->GetKey(0).value = 30.0f;
  rot->Interp()->AddKey(5);
  rot->Interp()->GetKey(1).value = 0.0f;
  scale->Interp()->ClearKeys();
  scale->Interp()->AddKey(0);
  scale->Interp()->GetKey(0).value = 2.0f;
  scale->Interp()->AddKey(5);
  scale->Interp()->GetKey(1).value = 0.0f;
  camera->SetChannelConventions(2, 1);
  const long before = camera->ParmPosition(rot);
  // The result tells whether channels were moved, not whether values were changed: here the keys
  // are inverted in place and the answer is still false.
  EXPECT_FALSE(camera->EnforceChannelOrder(true));
  EXPECT_FLOAT_EQ(rot->Interp()->GetKey(0).value, -30.0f);
  EXPECT_FLOAT_EQ(rot->Interp()->GetKey(1).value, 0.0f);
  EXPECT_FLOAT_EQ(scale->Interp()->GetKey(0).value, 0.5f);
  EXPECT_FLOAT_EQ(scale->Interp()->GetKey(1).value, 0.0f);
  EXPECT_EQ(camera->ParmPosition(rot), before);
  EXPECT_EQ(camera->ChannelSense(), 2);
}

// Positions count from 1. After the 13 lens channels the order is xrot, value, xtran, scale; the
// three transforms go to the end in reverse, which gives value 14, scale 15, xtran 16 and xrot 17.
// The plain value channel keeps its order among the others.
TEST(CameraConventions, OlderOrderMovesTransformsToTheEndReversed) {
  CameraScene s;
  DECamera* camera = s.NewCamera();
  const long lens = camera->NumParms();
  DEParm* x1 = s.Add(camera, 67, "xrot", 1, 0.0f);
  DEParm* b = s.Add(camera, 111, "value", 65, 0.0f);
  DEParm* x2 = s.Add(camera, 73, "xtran", 4, 0.0f);
  DEParm* x3 = s.Add(camera, 56, "scale", 10, 1.0f);
  camera->SetChannelConventions(1, 2);
  EXPECT_TRUE(camera->EnforceChannelOrder(true));
  EXPECT_EQ(camera->ParmPosition(b), lens + 1);
  EXPECT_EQ(camera->ParmPosition(x3), lens + 2);
  EXPECT_EQ(camera->ParmPosition(x2), lens + 3);
  EXPECT_EQ(camera->ParmPosition(x1), lens + 4);
  // A second call finds the order already current and moves nothing; otherwise the transforms
  // would be reversed again.
  EXPECT_FALSE(camera->EnforceChannelOrder(true));
}

// ---------------------------------------------------------------------------
// the scene's cameras and ports

TEST(SceneCameras, UserCameraChannelOrdersAndModels) {
  for (int kind : {1, 0}) {
    CameraScene s;
    // AddUserCamera makes its camera the scene's current one and hands it to a port, so the main
    // port is made current for the last check to find the camera there.
    s.scene.SetCurrentPort(s.scene.MainPort());
    char name[] = "User Cam";
    DECamera* camera = s.scene.AddUserCamera(name, kind);
    ASSERT_NE(camera, nullptr);
    const long lens = 13;
    // Kind 1 puts the translations before the rotations and kind 0 the rotations first. The order
    // of the channels decides how they combine, which makes the first an orbiting camera and the
    // second one that turns in place.
    const char* order1[] = {"ztran", "ytran", "xtran", "zrot", "xrot", "yrot"};
    const char* order0[] = {"zrot", "xrot", "yrot", "ztran", "ytran", "xtran"};
    const char** order = kind == 1 ? order1 : order0;
    ASSERT_EQ(camera->NumParms(), lens + 6);
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(camera->Parms().GetAt(static_cast<int>(lens + i))->GetInternalName(), order[i]);
    EXPECT_EQ(camera->CameraModel(), kind == 1 ? 17 : 18);
    EXPECT_FLOAT_EQ(Value(camera->FindParmByInternalName("ztran")), 1.5f);
    EXPECT_FLOAT_EQ(Value(camera->FindParmByInternalName("ytran")), 0.375f);
    EXPECT_EQ(s.scene.fCurrentCamera, camera);
    EXPECT_EQ(s.scene.MainPort()->Camera(), camera);
  }
}

// A scene without a chosen camera answers 1024. The auxiliary camera is known by its internal
// name, since no slot is filled for it, while "right" is known by its slot. A camera that matches
// neither gives -1.
TEST(SceneCameras, CurrentCameraCommands) {
  CameraScene s;
  EXPECT_EQ(s.scene.GetCurrentCameraCmd(), 1024);
  DECamera* aux = s.NewCamera("AUX_CAMERA");
  s.scene.SetCurrentCamera(aux, false);
  EXPECT_EQ(s.scene.GetCurrentCameraCmd(), 1480);
  DECamera* right = s.NewCamera("right");
  s.scene.fStandardCams[DEScene::kCamRight] = right;
  s.scene.SetCurrentCamera(right, false);
  EXPECT_EQ(s.scene.GetCurrentCameraCmd(), 1029);
  s.scene.SetCurrentCamera(s.NewCamera("other"), false);
  EXPECT_EQ(s.scene.GetCurrentCameraCmd(), -1);
}

TEST(SceneCameras, DefaultPortsAreStable) {
  CameraScene s;
  DECamera* main = s.NewCamera("main");
  DECamera* top = s.NewCamera("top");
  s.scene.fStandardCams[DEScene::kCamMain] = main;
  s.scene.fStandardCams[DEScene::kCamTop] = top;
  // Ports take their cameras from the standard slots: layout port 1 gets the top camera, and port
  // 0 stays empty, as its camera was not set.
  s.scene.UpdateDefaultPorts();
  EXPECT_EQ(s.scene.MainPort()->Camera(), main);
  EXPECT_EQ(s.scene.LayoutPort(1)->Camera(), top);
  EXPECT_EQ(s.scene.LayoutPort(0)->Camera(), nullptr);
  EXPECT_FLOAT_EQ(s.scene.LayoutPort(1)->PortPosition()[0], 0.5f);
  // One less than the number of ports, because the main port is counted among them but is not a
  // layout port.
  DECamera* before[DEScene::kNumPorts - 1];
  for (int i = 0; i < DEScene::kNumPorts - 1; ++i) before[i] = s.scene.LayoutPort(i)->Camera();
  s.scene.UpdateDefaultPorts();
  for (int i = 0; i < DEScene::kNumPorts - 1; ++i) EXPECT_EQ(s.scene.LayoutPort(i)->Camera(), before[i]);
}

// The calls nest: two calls to TempFullPort need two restores. The first restore keeps the main
// port in front, and the second brings back port 2, its on state and its camera. Without the
// count, the inner pair would end the full view too early.
TEST(SceneCameras, NestedFullPortRestoresAtTheOutermost) {
  CameraScene s;
  DECamera* a = s.NewCamera("a");
  DECamera* b = s.NewCamera("b");
  s.scene.MainPort()->SetCamera(a);
  s.scene.LayoutPort(2)->SetCamera(b);
  s.scene.LayoutPort(2)->SetOn(true);
  s.scene.SetCurrentPort(s.scene.LayoutPort(2));
  s.scene.TempFullPort();
  s.scene.TempFullPort();
  EXPECT_EQ(s.scene.CurrentPort(), s.scene.MainPort());
  EXPECT_FALSE(s.scene.LayoutPort(2)->IsOn());
  s.scene.TempRestorePorts();
  EXPECT_EQ(s.scene.CurrentPort(), s.scene.MainPort());
  s.scene.TempRestorePorts();
  EXPECT_EQ(s.scene.CurrentPort(), s.scene.LayoutPort(2));
  EXPECT_TRUE(s.scene.LayoutPort(2)->IsOn());
  EXPECT_FALSE(s.scene.MainPort()->IsOn());
  EXPECT_EQ(s.scene.fCurrentCamera, b);
}

}  // namespace

namespace {

TEST(SceneCameras, PosingCameraFollowsTheRootWithoutAHip) {
  CameraScene s;
  ASSERT_EQ(s.scene.NewFigure(), 1);
  DEFigure* figure = s.scene.CurrentFigure();
  DEActor3D* pelvis = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &s.scene, nullptr));
  pelvis->SetInternalName("pelvis:1", false, false);
  figure->AppendActor(pelvis);
  // The figure has a root but no hip, so the posing camera has to fall back on the root as its
  // parent and follow target.
  figure->SetRootActor(pelvis);
  DECamera* posing = s.NewCamera("POSING_CAMERA");
  DEParm* y = s.Add(posing, 62, "yOffset", 19, 0.0f);
  s.scene.fStandardCams[DEScene::kCamPosing] = posing;
  s.scene.ValidatePosingCam();
  EXPECT_EQ(posing->Parent(), pelvis);
  EXPECT_EQ(posing->FollowTarget(), pelvis);
  EXPECT_FLOAT_EQ(Value(y), -0.088f);
  // The offset is set as the initial value too, so the channel's starting point agrees with its
  // current value.
  EXPECT_FLOAT_EQ(y->InitialValue(), -0.088f);
}

TEST(SceneCameras, FindSceneCameraByTheSlotsNames) {
  CameraScene s;
  DECamera* main = s.NewCamera("MAIN_CAMERA");
  // The internal name and the shown name differ, and the camera is found here by the shown one.
  main->SetName("Main Camera", false, false);
  s.scene.fStandardCams[DEScene::kCamMain] = main;
  EXPECT_EQ(DECamera::FindSceneCamera(&s.scene, "Main Camera"), main);
  EXPECT_EQ(DECamera::FindSceneCamera(&s.scene, "Nobody"), nullptr);
}

// A camera turned into channels from a world matrix orbits the body part it
// follows; without one its parent's space holds.
TEST(CameraOrbit, AbsorbedTranslationIsSeenFromTheFocusOrTheParent) {
  // The matrix puts the camera at (2, 3, 4) in the world. Seen from a focus at x 1 this is (1, 3,
  // 4), and from a parent at y 5 it is (2, -2, 4). With both set the focus decides, so the
  // parent's 5 is not taken off.
  const struct {
    const char* what;
    bool focus, parent;
    VERTEX expected;
  } cases[] = {{"free", false, false, {2, 3, 4}},
               {"following a body part at x 1", true, false, {1, 3, 4}},
               {"the focus wins over the parent", true, true, {1, 3, 4}},
               {"under a parent lifted by 5", false, true, {2, -2, 4}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CameraScene s;
    DECamera* camera = s.NewCamera();
    camera->SetCameraModel(18);  // not the standard model: no eye offset
    const struct {
      int id, code;
      const char* name;
    } channels[] = {{67, 1, "xrot"}, {68, 2, "yrot"}, {69, 3, "zrot"},
                    {73, 4, "xtran"}, {74, 5, "ytran"}, {75, 6, "ztran"}};
    for (const auto& ch : channels) s.Add(camera, ch.id, ch.name, ch.code, 0.0f);
    DEActor3D* head = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
    head->AddStandardParms(nullptr);
    head->SetOrigin(1.0f, 0.0f, 0.0f);
    // The head's world place must be worked out before the camera is measured against it; the rig
    // is applied below for the same reason.
    head->ApplyParms();
    s.scene.AddActorToEnd(head, true, false);
    DEActor3D* rig = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
    rig->AddStandardParms(nullptr);
    s.scene.AddActorToEnd(rig, true, false);
    rig->FindParmByCode(5)->SetValue(5.0f);
    rig->ApplyParms();
    if (c.parent) camera->SetParentByActor(rig);
    if (c.focus) camera->SetCentreActor(head);
    float m[4][4];
    MAT_Identity(m);
    m[3][0] = 2, m[3][1] = 3, m[3][2] = 4;
    camera->AbsorbTransAndRotOrbiting(m, nullptr);
    EXPECT_NEAR(Value(camera->FindParmByCode(4)), c.expected.x, 1e-5);
    EXPECT_NEAR(Value(camera->FindParmByCode(5)), c.expected.y, 1e-5);
    EXPECT_NEAR(Value(camera->FindParmByCode(6)), c.expected.z, 1e-5);
    // The link to the head is dropped before the scene and its actors go.
    camera->SetCentreActor(nullptr);
  }
}

}  // namespace

namespace {

// These are the size of the rendered picture in pixels. The card itself is given by the four edges
// below, in world units; no two are alike in size, so a mirrored or swapped picture would miss its
// expected edges.
const int kCardWidth = 96, kCardHeight = 72;
const double kCardLeft = -0.62, kCardRight = 0.455, kCardBottom = -0.33, kCardTop = 0.71;

// The corners run counterclockwise from the lower left as seen from +z, the side the cameras stand
// on. The material name Card must match the one the scene text gives the prop.
std::string CardObj() {
  char obj[256];
  snprintf(obj, sizeof obj, "v %g %g 0\nv %g %g 0\nv %g %g 0\nv %g %g 0\nusemtl Card\nf 1 2 3 4\n", kCardLeft,
           kCardBottom, kCardRight, kCardBottom, kCardRight, kCardTop, kCardLeft, kCardTop);
  return obj;
}

// The keys come as finished lines with their own tabs and line ends, one for each key, and are
// placed between the braces as they are.
std::string Channel(const char* kind, const char* name, const std::string& keys) {
  return std::string("\t\t") + kind + " " + name + "\n\t\t\t{\n\t\t\tname " + name + "\n\t\t\tkeys\n\t\t\t\t{\n" + keys +
         "\t\t\t\t}\n\t\t\t}\n";
}

// A null parent leaves the parent line out, and the camera then stands in world space.
std::string Camera(const char* name, const char* parent, const std::string& channels) {
  return std::string("camera ") + name + "\n\t{\n\tname " + name + "\n\ton\n" + (parent ? std::string("\tparent ") + parent + "\n" : "") +
         "\tchannels\n\t\t{\n" + channels + "\t\t}\n\t}\n";
}

// A card at the origin and three cameras: "Cam" moving from x 0 to 0.3 over
// frames 0 to 10, "Cam 2" on the prop "Rig" (x 0.2) at its own x 0.1, and
// "cam 3" with depth of field, in focus at frame 0 and not at frame 1.
std::string ThreeCameraScene(const std::string& use) {
  // A key line holds a frame and a value. The sharp focus of "cam 3" at frame 0 is its distance
  // from the card: ztran 3.2 plus the eye's 1.1 is 4.3. At frame 1 the focus is at 1.6, far in
  // front of the card.
  const std::string k = "\t\t\t\tk ";
  return "{\nversion\n\t{\n\tnumber 4.5\n\t}\nmovieInfo\n\t{\n\tnumFrames 30\n\t}\n"
         "prop card\n\t{\n\tobjFileGeom 0 0 card.obj\n\tname Card\n\ton\n"
         "\tmaterial Card\n\t\t{\n\t\tKdColor 1 1 1 1\n\t\tKsColor 0 0 0 1\n\t\t}\n\t}\n"
         "prop Rig\n\t{\n\tname Rig\n\ton\n\tchannels\n\t\t{\n" +
         Channel("translateX", "xTran", k + "0 0.2\n") + "\t\t}\n\t}\n" +
         "light LIGHT_1\n\t{\n\tlightType 0\n\tname Light 1\n\ton\n\tlightOn 1\n\tdoShadow 0\n\t}\n" +
         Camera("Cam", nullptr,
                Channel("focal", "focal", k + "0 25.4\n") + Channel("translateX", "xTran", k + "0 0\n" + k + "10 0.3\n") +
                    Channel("translateZ", "zTran", k + "0 3\n")) +
         Camera("Cam 2", "Rig",
                Channel("focal", "focal", k + "0 35\n") + Channel("translateX", "xTran", k + "0 0.1\n") +
                    Channel("translateZ", "zTran", k + "0 3.5\n")) +
         Camera("cam 3", nullptr,
                Channel("focal", "focal", k + "0 30\n") + Channel("translateZ", "zTran", k + "0 3.2\n") +
                    Channel("focusDistance", "focusDistance", k + "0 4.3\n" + k + "1 1.6\n") +
                    Channel("fStop", "fStop", k + "0 0.2\n")) +
         "doc\n\t{\n\taddActor card\n\taddActor Rig\n\taddCamera Cam\n\taddCamera Cam 2\n\taddCamera cam 3\n"
         "\taddLight LIGHT_1\n\tuseCamera " + use + "\n\t}\n"
         "renderDefaults\n\t{\n\tuseRenderer d5\n\tnewWinWidth 96\n\tnewWinHeight 72\n\tauto 1\n\tpixelSamples 9\n"
         "\tsettings\n\t\t{\n\t\tpixelSamples 9\n\t\tuseDOF 1\n\t\t}\n\tbucketSize 32\n\tmaxRayDepth 2\n\t}\n}\n";
}

// The edges are in pixels with y running down, so top is the smaller number.
struct CardEdges {
  double left = 0, right = 0, top = 0, bottom = 0;
};

// Where the camera, looking down -z without turning, puts the card's edges.
CardEdges ProjectedEdges(DECamera* camera) {
  float world[4][4];
  camera->GetWorldMatrix(world);
  // The field of view spans the picture's width, and pixels are square, so one unit serves both
  // directions. With a world z of 4.1 and 53.13 degrees, half is 0.5 and unit is 96 / 4.1 = 23.4
  // pixels; the left edge is then 48 - 0.62 * 23.4, about 33.5.
  const double half = std::tan(camera->GetFieldOfView() * M_PI / 360.0);
  const double unit = kCardWidth / (2 * world[3][2] * half), x = world[3][0], y = world[3][1];
  return CardEdges{kCardWidth / 2.0 + (kCardLeft - x) * unit, kCardWidth / 2.0 + (kCardRight - x) * unit,
                   kCardHeight / 2.0 - (kCardTop - y) * unit, kCardHeight / 2.0 - (kCardBottom - y) * unit};
}

// The edges from the coverage of lines through the picture's middle.
CardEdges MeasuredEdges(const detest::ExrPicture& p) {
  auto alpha = [&](int x, int y) { return double(p.pixels[y][x].a); };
  const int midX = kCardWidth / 2, midY = kCardHeight / 2;
  CardEdges e;
  const int rows = 10, columns = 8;
  // The rows and columns must cross the card in every view tested, and the card must cover the
  // picture's middle. The alpha summed on one side of the middle is then the distance to that
  // edge: 14.5 covered pixels on the left put it at 48 - 14.5 = 33.5. An even blur moves coverage
  // across the edge but keeps the sum.
  for (int y = 30; y < 30 + rows; ++y) {
    double before = 0, after = 0;
    for (int x = 0; x < midX; ++x) before += alpha(x, y);
    for (int x = midX; x < kCardWidth; ++x) after += alpha(x, y);
    e.left += (midX - before) / rows;
    e.right += (midX + after) / rows;
  }
  for (int x = 38; x < 38 + columns; ++x) {
    double before = 0, after = 0;
    for (int y = 0; y < midY; ++y) before += alpha(x, y);
    for (int y = midY; y < kCardHeight; ++y) after += alpha(x, y);
    e.top += (midY - before) / columns;
    e.bottom += (midY + after) / columns;
  }
  return e;
}

}  // namespace

// Three cameras of close names: the one the scene names renders in both
// engines, the moving one from where it is at the frame, the parented one
// from where its parent takes it, on a picture wider than high; the one
// with depth of field blurs the card's edges alike in both engines when it
// is out of focus.
TEST(CameraRender, TheNamedCameraRendersItsOwnPoseInBothEngines) {
  const struct {
    const char* use;
    float frame;
  } cases[] = {{"Cam", 0}, {"Cam", 10}, {"Cam", 5}, {"Cam 2", 0}, {"cam 3", 0}, {"cam 3", 1}};
  for (const auto& c : cases) {
    // The alpha of one row for each engine, index 0 for the scanline renderer and 1 for the path
    // tracer, kept until both have rendered.
    std::vector<float> edgeRow[2];
    for (int pathTracer = 0; pathTracer < 2; ++pathTracer) {
      SCOPED_TRACE(std::string(c.use) + " at frame " + std::to_string(c.frame) +
                   (pathTracer ? ", path tracer" : ", scanline"));
      detest::TwoEngineScene scene("three_cameras", {{"card.obj", CardObj()}, {"card.dv3", ThreeCameraScene(c.use)}},
                                   "card.dv3");
      ASSERT_TRUE(scene.ok);
      DEScene& s = scene.reading.scene;
      DECamera* camera = s.fCurrentCamera;
      ASSERT_NE(camera, nullptr);
      EXPECT_STREQ(camera->GetInternalName(), c.use);
      // The frame is set and the camera posed at it, as the render node does.
      s.fMovie->SetCurrentFrame(c.frame, false, false, false);
      s.MarkChanged();
      s.RecomputeSceneTransforms();
      // The camera is marked as changed so that ApplyParms works out its lens and pose for the new
      // frame.
      camera->SetChanged(true);
      camera->ApplyParms();
      s.fRenderOptions->fHalorift.Find(DEHaloriftOptions::kDepthOfField)->value = 1;
      // The scanline renderer numbers its files from 1, so frame 0 is read from frame.1.exr. If it
      // fails the path is empty, and the check on the picture below reports it.
      const std::string path =
          pathTracer ? scene.RenderPathTracer(kCardWidth, kCardHeight, 8)
                     : (scene.RenderScanline(kCardWidth, kCardHeight).empty()
                            ? ""
                            : scene.folder.File("frame." + std::to_string(int(c.frame) + 1) + ".exr"));
      const detest::ExrPicture picture(path);
      ASSERT_TRUE(picture.good) << picture.error;
      const CardEdges expected = ProjectedEdges(camera), found = MeasuredEdges(picture);
      EXPECT_NEAR(found.left, expected.left, 0.1);
      EXPECT_NEAR(found.right, expected.right, 0.1);
      EXPECT_NEAR(found.top, expected.top, 0.1);
      EXPECT_NEAR(found.bottom, expected.bottom, 0.1);
      // Row 35 runs through the card near its middle, so it crosses the left and right edges and
      // no corner.
      for (int x = 0; x < kCardWidth; ++x) edgeRow[pathTracer].push_back(picture.pixels[35][x].a);
    }
    // Out of focus the edge spreads over several pixels, alike in both.
    int spread = 0;
    for (int x = 0; x < kCardWidth; ++x) {
      EXPECT_NEAR(edgeRow[0][x], edgeRow[1][x], 0.12) << c.use << " frame " << c.frame << " column " << x;
      // A pixel counts as partly covered between 0.03 and 0.97. Two sharp edges give just a few of
      // these, while a blurred edge spreads over many.
      spread += edgeRow[0][x] > 0.03f && edgeRow[0][x] < 0.97f ? 1 : 0;
    }
    if (std::string(c.use) == "cam 3") {
      // The comparison works both ways: at frame 1 more than 6 pixels must be partly covered, and
      // at frame 0, in focus, 6 at most.
      EXPECT_EQ(spread > 6, c.frame == 1) << "partly covered pixels " << spread;
    }
  }
}
