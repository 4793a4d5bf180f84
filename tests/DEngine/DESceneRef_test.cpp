// Scene references: what they refer to, their marks and ids, and walks over
// references whose object is gone.
#include <gtest/gtest.h>

#include "DEActor3D.h"
#include "DEScene.h"
#include "DESceneRef.h"

namespace {

class Counting : public DESceneRefEnumerator {
 public:
  long BeginActor(DEActorRef*) override { return ++calls, 0; }
  long EndActor(DEActorRef*) override { return ++calls, 0; }
  int calls = 0;
};

TEST(DESceneRef, ReferencesForgetDeletedObjects) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  auto* loose = new DEActor3D(DESceneObject::kProp, &scene, nullptr);
  DEActorRef ref(loose, nullptr, nullptr);
  EXPECT_EQ(ref.ActorReferent(), loose);
  EXPECT_EQ(ref.ObjectID(), 179);
  EXPECT_TRUE(ref.IsA(DESceneObject::kSceneObjectRefKind));
  EXPECT_TRUE(ref.HasMark(DESceneObjectRef::kMarkFromObject));
  delete loose;
  EXPECT_EQ(ref.Referent(), nullptr);
  Counting walk;
  EXPECT_EQ(walk.EnumerateActorRef(&ref), -1);
  EXPECT_EQ(walk.calls, 0);
}

TEST(DESceneRef, AReferenceDyingFirstLeavesTheObjectSound) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DEActor3D actor(DESceneObject::kProp, &scene, nullptr);
  actor.SetFlag(DEActor3D::kFlagOff, true);
  {
    DEActorRef ref(&actor, nullptr, nullptr);
    EXPECT_TRUE(ref.HasMark(DESceneObjectRef::kMarkHidden));
  }
  DEActorRef again(&actor, nullptr, nullptr);
  EXPECT_EQ(again.ActorReferent(), &actor);
}

TEST(DESceneRef, DummiesAndDefaults) {
  DEDummyRef named("tag");
  EXPECT_TRUE(named.HasMark(DESceneObjectRef::kMarkNamedDummy));
  EXPECT_STREQ(named.GetName(), "tag");
  EXPECT_EQ(named.ObjectID(), DESceneObject::kPlainObject);
  DEDummyRef unnamed(nullptr);
  EXPECT_EQ(unnamed.Marks(), 0u);
  DESceneObjectRef plain;
  EXPECT_EQ(plain.Referent(), nullptr);
  EXPECT_EQ(plain.Marks(), 0u);
}

// A scene read from a file without a universe actor has a root that stands
// for none, so its top-level actors can still be walked.
TEST(DESceneRef, SceneWithoutUniverseHasARootStandingForNone) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DESceneRef ref(&scene);
  EXPECT_EQ(ref.ObjectID(), DESceneObject::kSceneRef);
  ASSERT_NE(ref.RootActorRef(), nullptr);
  EXPECT_EQ(ref.RootActorRef()->ActorReferent(), nullptr);
  Counting walk;
  EXPECT_EQ(walk.EnumerateSceneRef(&ref), 0);
  DESceneRef none(nullptr);
  EXPECT_EQ(walk.EnumerateSceneRef(&none), -1);
  EXPECT_EQ(walk.EnumerateActorRefs(nullptr), 0);
  EXPECT_EQ(walk.EnumerateFigureRefs(nullptr), -1);
}

}  // namespace
