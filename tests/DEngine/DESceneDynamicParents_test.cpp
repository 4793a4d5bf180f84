// Capturing and recalculating an actor's dynamic parent over the animation:
// the scene replays every frame for the host to hand the actor its position,
// with the actor told which of the two it is doing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "DEActor3D.h"
#include "DEDynamicParentParm.h"
#include "DEDynamicParentsManager.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEngineTestSupport.h"
#include "DEScene.h"
#include "MAT.h"

namespace {

// Where the host puts the follower at each frame (its placement's
// translation: the point its own zero point goes to).
VERTEX Followed(int frame) { return VERTEX{1.5f * static_cast<float>(frame), 2.0f, -0.5f * static_cast<float>(frame)}; }

struct Seen {
  int frame;
  bool channelOn;
  bool following;
};

// The host's side of the replay: on each frame event it hands the follower
// the followed position, as a host that solves dynamic parents does.
class HostScene : public DEScene {
 public:
  HostScene() : DEScene(nullptr, DEScene::NewMovie, nullptr) {}
  long NotifyHandler(long event, float (*m)[4]) override {
    if (event == 1072 && follower) {
      const int frame = static_cast<int>(fMovie->GetCurrentFrame());
      seen.push_back({frame, follower->DynamicParentParm()->IsOn(), follower->DynamicParentOn()});
      base->ApplyParms();
      const VERTEX p = Followed(frame);
      follower->StuffDynamicsParentParm(p.x, p.y, p.z);
    }
    return DEScene::NotifyHandler(event, m);
  }
  DEActor3D* base = nullptr;
  DEActor3D* follower = nullptr;
  std::vector<Seen> seen;
};

class OneFollower : public DEDynamicParentsManager {
 public:
  OneFollower(DEScene* scene, DEActor3D* a) : DEDynamicParentsManager(scene), fActor(a) {}
  bool Includes(DEActor3D* a) const override { return a && a == fActor; }

 private:
  DEActor3D* fActor;
};

struct FollowScene {
  static constexpr int kFrames = 5;
  FollowScene() : savedMovie(gMovie) {
    gMovie = scene.fMovie;
    scene.fMovie->SetNumbFrames(kFrames);
    base = Prop("stand", {0.5f, 0, 0});
    rider = Prop("rider", {0, 1, 0});
    // A decoy that follows nothing: its channels must stay as they are.
    decoy = Prop("decoy", {0, 1, 0});
    rider->SetParentByActor(base);
    decoy->SetParentByActor(base);
    base->FindParmByCode(4)->SetValue(0.25f);
    dp = static_cast<DEDynamicParentParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(145), &scene, nullptr));
    dp->IParm("dynamicParent", 1, 92, rider, 0);
    rider->AddParm(dp, true);
    delete scene.fDynamicParents;
    scene.fDynamicParents = new OneFollower(&scene, rider);
    scene.base = base;
    scene.follower = rider;
    base->ApplyParms();
  }
  ~FollowScene() {
    for (DEActor3D* a : {rider, decoy}) a->SetParentByActor(nullptr);
    for (DEActor3D* a : {rider, decoy, base}) {
      scene.ActorList()->Remove(a);
      delete a;
    }
    gMovie = savedMovie;
  }
  DEActor3D* Prop(const char* name, const VERTEX& origin) {
    return detest::AddPlainProp(scene, name, origin);
  }
  DEMovie* savedMovie;
  HostScene scene;
  DEActor3D* base = nullptr;
  DEActor3D* rider = nullptr;
  DEActor3D* decoy = nullptr;
  DEDynamicParentParm* dp = nullptr;
};

TEST(SceneDynamicParents, CaptureKeysTheFollowedPathIntoTheTranslations) {
  FollowScene s;
  s.scene.fMovie->SetCurrentFrame(2, false, false, false);
  s.scene.CaptureDynamicParentDynamics(s.rider);
  // Every frame was replayed with the capture on, then the frame put back.
  ASSERT_EQ(s.scene.seen.size(), static_cast<size_t>(FollowScene::kFrames + 1));
  for (int k = 0; k < FollowScene::kFrames; ++k) {
    EXPECT_EQ(s.scene.seen[static_cast<size_t>(k)].frame, k);
    EXPECT_TRUE(s.scene.seen[static_cast<size_t>(k)].following) << "frame " << k;
  }
  EXPECT_EQ(s.scene.seen.back().frame, 2);
  EXPECT_FALSE(s.rider->DynamicParentOn()) << "the capture is over";
  for (int code = 4; code <= 6; ++code)
    for (int k = 0; k < FollowScene::kFrames; ++k) {
      EXPECT_TRUE(s.rider->FindParmByCode(code)->HasKeyAtFrame(static_cast<float>(k), false))
          << "code " << code << " frame " << k;
      EXPECT_FALSE(s.decoy->FindParmByCode(code)->HasKeyAtFrame(static_cast<float>(k) + 1, false));
    }
  // The translations alone now put the rider on the followed path.
  s.scene.follower = nullptr;
  for (int k = 0; k < FollowScene::kFrames; ++k) {
    SCOPED_TRACE(testing::Message() << "frame " << k);
    s.scene.fMovie->SetCurrentFrame(static_cast<float>(k), false, true, false);
    s.base->ApplyParms();
    float m[4][4];
    s.rider->GetVertexWorldMat(m);
    const VERTEX w{m[3][0], m[3][1], m[3][2]};
    const VERTEX want = Followed(k);
    EXPECT_NEAR(w.x, want.x, 1e-4f);
    EXPECT_NEAR(w.y, want.y, 1e-4f);
    EXPECT_NEAR(w.z, want.z, 1e-4f);
  }
}

TEST(SceneDynamicParents, RecalculationSolvesWithTheDynamicParentLeftOut) {
  FollowScene s;
  s.scene.RecalculateDynamicParentDynamics(s.rider);
  ASSERT_EQ(s.scene.seen.size(), static_cast<size_t>(FollowScene::kFrames + 1));
  for (int k = 0; k < FollowScene::kFrames; ++k) {
    EXPECT_FALSE(s.scene.seen[static_cast<size_t>(k)].channelOn) << "frame " << k;
    EXPECT_TRUE(s.scene.seen[static_cast<size_t>(k)].following) << "frame " << k;
  }
  EXPECT_TRUE(s.scene.seen.back().channelOn) << "switched on again for the frame put back";
  EXPECT_TRUE(s.dp->IsOn());
  EXPECT_TRUE(s.rider->DynamicParentOn());
  // Nothing went into keys: the translation channels keep their one value.
  for (int code = 4; code <= 6; ++code)
    for (int k = 1; k < FollowScene::kFrames; ++k)
      EXPECT_FALSE(s.rider->FindParmByCode(code)->HasKeyAtFrame(static_cast<float>(k), false)) << code << " " << k;
}

TEST(SceneDynamicParents, AnActorTheHostDoesNotFollowIsLeftAlone) {
  FollowScene s;
  s.scene.CaptureDynamicParentDynamics(s.decoy);
  s.scene.RecalculateDynamicParentDynamics(s.decoy);
  EXPECT_TRUE(s.scene.seen.empty());
  EXPECT_FALSE(s.decoy->DynamicParentOn());
  EXPECT_FALSE(s.rider->DynamicParentOn());
}

}  // namespace
