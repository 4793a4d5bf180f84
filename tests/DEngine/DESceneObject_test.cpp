// Object ids, kind tests and the object factory.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DEActor3D.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DEValueOperation.h"

namespace {

// Records what a handler hears.
class RecordingHandler : public DESceneObjectHandler {
 public:
  void ObjectCreated(DESceneObject* object) override { created.push_back(object); }
  void ObjectDeleted(DESceneObject* object) override { deleted.push_back(object); }
  void ObjectNameChanged(DESceneObject*, const BString& old) override { oldNames.push_back(old.c_str()); }
  void ObjectInternalNameChanged(DESceneObject*, const BString& old) override {
    oldInternalNames.push_back(old.c_str());
  }
  // The answer 7 is there to be told apart from the 0 of an object without a handler. Overriding
  // one overload hides the base class's others, which the using declaration after it brings back.
  long HandleEvent(DESceneObject*, long event, float (*matrix)[4]) override {
    events.push_back(event);
    matrices.push_back(matrix);
    return 7;
  }
  using DESceneObjectHandler::HandleEvent;
  std::vector<DESceneObject*> created;
  // These pointers are recorded while their objects are being destroyed, so they may be counted or
  // compared later but not followed.
  std::vector<DESceneObject*> deleted;
  std::vector<std::string> oldNames;
  std::vector<std::string> oldInternalNames;
  std::vector<long> events;
  // Only the address is kept, which lets a test check that the caller's own matrix was passed on
  // and not a copy.
  std::vector<float (*)[4]> matrices;
};

int gCreatedHookCalls = 0;
// Counts in the global and, when the hook was installed with custom data, in the caller's int as
// well.
void CountCreated(DESceneObject*, void* data) {
  ++gCreatedHookCalls;
  if (data) ++*static_cast<int*>(data);
}

// Installs a hook for one test and puts the old one back.
struct CreatedHookScope {
  // The hook is static state shared by all tests, so the old function and its data are saved
  // before they are replaced. The counter restarts at 0, so each scope counts only its own calls.
  explicit CreatedHookScope(DESceneObject::ObjectHookFunc hook, void* data = nullptr)
      : savedHook(DESceneObject::msObjectCreatedFunc), savedData(DESceneObject::msObjectCreatedFuncCustomData) {
    DESceneObject::msObjectCreatedFunc = hook;
    DESceneObject::msObjectCreatedFuncCustomData = data;
    gCreatedHookCalls = 0;
  }
  ~CreatedHookScope() {
    DESceneObject::msObjectCreatedFunc = savedHook;
    DESceneObject::msObjectCreatedFuncCustomData = savedData;
  }
  DESceneObject::ObjectHookFunc savedHook;
  void* savedData;
};

struct KindCase {
  int id;
  std::vector<int> kinds;     // IsA true
  std::vector<int> notKinds;  // IsA false
};

class KindTest : public ::testing::TestWithParam<KindCase> {};

// An object is of its own kind and of each kind above it, up to 0. Id 28 answers true for 28, 26,
// 11, 6 and 0, but false for 27 and 12, which are not on its chain.
TEST_P(KindTest, IsAFollowsTheParentChain) {
  const KindCase& c = GetParam();
  DESceneObject object(static_cast<DESceneObject::ID>(c.id));
  for (int kind : c.kinds) EXPECT_TRUE(object.IsA(kind)) << c.id << " is a " << kind;
  for (int kind : c.notKinds) EXPECT_FALSE(object.IsA(kind)) << c.id << " is no " << kind;
}

INSTANTIATE_TEST_SUITE_P(
    Ids, KindTest,
    ::testing::Values(KindCase{7, {7, 6, 0}, {11, 8, 4, 38}}, KindCase{28, {28, 26, 11, 6, 0}, {27, 12}},
                      KindCase{81, {81, 80, 76, 38, 0}, {77, 83, 6}}, KindCase{130, {130, 114, 38, 0}, {76, 115}},
                      KindCase{31, {31, 30, 11, 6, 0}, {20, 33}}, KindCase{3, {3, 2, 0}, {4, 6}},
                      KindCase{175, {175, 168, 0}, {38, 176}}, KindCase{180, {180, 176, 0}, {168}},
                      // The path props hang at the root.
                      KindCase{185, {185, 0}, {11, 6, 184, 186}}, KindCase{188, {188, 0}, {11, 6, 185, 187}},
                      KindCase{0, {0}, {1, 6}}, KindCase{1, {1, 0}, {176, 2}}));

// The handler receives the name being replaced, not the new one. Setting Box, Box, Ball reports ""
// and then "Box", because the repeated Box changes nothing. Internal names are reported separately
// under the same rule.
TEST(DESceneObject, RenamesTellTheHandlerOnlyOfRealChanges) {
  RecordingHandler handler;
  DESceneObject object(DESceneObject::kPlainObject, nullptr, &handler);
  object.SetName("Box");
  object.SetName("Box");
  object.SetName("Ball");
  object.SetInternalName("box_1");
  object.SetInternalName("box_1");
  EXPECT_EQ(object.Name().Cmp("Ball"), 0);
  EXPECT_EQ(handler.oldNames, (std::vector<std::string>{"", "Box"}));
  EXPECT_EQ(handler.oldInternalNames, (std::vector<std::string>{""}));
}

TEST(DESceneObject, NotifyHandlerForwardsTheMatrixOrAnswersZero) {
  RecordingHandler handler;
  float matrix[4][4] = {};
  DESceneObject object(DESceneObject::kPlainObject, nullptr, &handler);
  EXPECT_EQ(object.NotifyHandler(1038, matrix), 7);
  ASSERT_EQ(handler.matrices.size(), 1u);
  EXPECT_EQ(handler.matrices[0], matrix);
  // Built without a handler, so there is nobody to ask and the answer must be 0, not the
  // recorder's 7.
  DESceneObject silent;
  EXPECT_EQ(silent.NotifyHandler(1038, matrix), 0);
}

// Both channels are told of a destruction, but not equally: the static hook runs for all three
// objects, while the handler is left out for the scene reference.
TEST(DESceneObject, DestructionTellsTheHandlerExceptForSceneReferences) {
  RecordingHandler handler;
  int deletedHookCalls = 0;
  auto savedHook = DESceneObject::msObjectDeletedFunc;
  auto savedData = DESceneObject::msObjectDeletedFuncCustomData;
  // A lambda without captures converts to the plain function pointer the hook needs, so the local
  // counter has to travel through the custom data.
  DESceneObject::msObjectDeletedFunc = [](DESceneObject*, void* data) { ++*static_cast<int*>(data); };
  DESceneObject::msObjectDeletedFuncCustomData = &deletedHookCalls;
  { DESceneObject actor(DESceneObject::kActor, nullptr, &handler); }
  { DESceneObject reference(DESceneObject::kSceneRef, nullptr, &handler); }
  { DESceneObject dummy(DESceneObject::kPlainObject, nullptr, &handler); }
  // Restored by hand before the checks, since the custom data points at a local variable.
  DESceneObject::msObjectDeletedFunc = savedHook;
  DESceneObject::msObjectDeletedFuncCustomData = savedData;
  EXPECT_EQ(handler.deleted.size(), 2u);  // the actor and the dummy reference (id 1)
  EXPECT_EQ(deletedHookCalls, 3);
}

TEST(DESceneObject, OnlyValueOperationsCountAsValueOps) {
  DEValueOpKey op;
  DEParm parm(static_cast<DESceneObject::ID>(73));
  DEActor3D actor(DESceneObject::kBodyPart, nullptr);
  BDependentProvider plain;
  EXPECT_TRUE(BDependentIsValueOp(&op));
  EXPECT_FALSE(BDependentIsValueOp(&parm));
  EXPECT_FALSE(BDependentIsValueOp(&actor));
  EXPECT_FALSE(BDependentIsValueOp(&plain));
  EXPECT_FALSE(BDependentIsValueOp(nullptr));
  DESceneObjectDeleter(nullptr);
  DESceneObjectDeleter(new DEParm(static_cast<DESceneObject::ID>(56)));
}

// --- factory ----------------------------------------------------------------------

TEST(DESceneFactory, PropKindBuildsAPropOfId12) {
  RecordingHandler handler;
  CreatedHookScope hook(CountCreated);
  std::unique_ptr<DESceneObject> prop(DEScene::CreateObject(11, nullptr, &handler));
  ASSERT_TRUE(prop);
  EXPECT_EQ(prop->ObjectID(), 12);
  for (int kind : {12, 11, 6, 0}) EXPECT_TRUE(prop->IsA(kind)) << kind;
  EXPECT_FALSE(prop->IsA(13));
  std::unique_ptr<DESceneObject> curve(DEScene::CreateObject(13, nullptr, nullptr));
  ASSERT_TRUE(curve);
  EXPECT_EQ(curve->ObjectID(), 14);
  // The static hook counts both objects, but the handler hears only of the prop, the one it was
  // passed with.
  EXPECT_EQ(gCreatedHookCalls, 2);
  EXPECT_EQ(handler.created, (std::vector<DESceneObject*>{prop.get()}));
  prop->SetHandler(nullptr);
}

// Several of these ids, such as 6, 38, 76, 114, 168 and 176, serve only as parents in the kind
// chains. The list also covers -1 and 1000, outside the range of ids. A failed creation must be
// silent for hook and handler alike.
TEST(DESceneFactory, IdsWithoutAClassBuildNothingAndTellNoOne) {
  RecordingHandler handler;
  CreatedHookScope hook(CountCreated);
  for (int id : {0, 1, 2, 3, 4, 6, 10, 15, 30, 38, 76, 114, 141, 168, 176, 177, 183, 189, -1, 1000}) {
    EXPECT_EQ(DEScene::CreateObject(id, nullptr, &handler), nullptr) << id;
  }
  EXPECT_EQ(gCreatedHookCalls, 0);
  EXPECT_TRUE(handler.created.empty());
}

TEST(DESceneFactory, EveryClassIdBuildsAnObjectOfThatKind) {
  for (int id = 5; id <= 188; ++id) {
    std::unique_ptr<DESceneObject> object(DEScene::CreateObject(id, nullptr, nullptr));
    // Ids that build nothing are passed over. Of those that build, only 11 and 13 may give another
    // id, 12 and 14; the rest must answer IsA for the id asked.
    if (!object) continue;
    EXPECT_TRUE(object->IsA(id) || (id == 11 && object->ObjectID() == 12) || (id == 13 && object->ObjectID() == 14))
        << id;
  }
}

// The handler passed in is told of the creation but not installed on the object, so Handler()
// stays null for the channel and for the zone prop of id 31.
TEST(DESceneFactory, ChannelsGetNoHandlerButTheHandlerHearsOfThem) {
  RecordingHandler handler;
  std::unique_ptr<DESceneObject> channel(DEScene::CreateObject(67, nullptr, &handler));
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->Handler(), nullptr);
  EXPECT_EQ(channel->Scene(), nullptr);
  EXPECT_EQ(handler.created, (std::vector<DESceneObject*>{channel.get()}));
  std::unique_ptr<DESceneObject> zone(DEScene::CreateObject(31, nullptr, &handler));
  ASSERT_TRUE(zone);
  EXPECT_EQ(zone->Handler(), nullptr);
  EXPECT_EQ(handler.created.size(), 2u);
}

// The installed function is asked for each id, even 4, which nothing can build. Its object is used
// as it is, so asking for 7 gives id 9, and a null from it falls back to the built-in table, as
// for 8.
TEST(DESceneFactory, AnInstalledFactoryIsAskedFirst) {
  RecordingHandler handler;
  CreatedHookScope hook(CountCreated);
  auto saved = DEScene::msObjectFactoryFunc;
  // The lambda cannot capture if it is to become a function pointer, so the counter is static. A
  // static is initialised only once, hence the separate reset.
  static int asked = 0;
  asked = 0;
  DEScene::msObjectFactoryFunc = [](DESceneObject::ID id, DEScene*, DESceneObjectHandler*) -> DESceneObject* {
    ++asked;
    return id == 7 ? new DEActor3D(static_cast<DESceneObject::ID>(9), nullptr) : nullptr;
  };
  std::unique_ptr<DESceneObject> fromHook(DEScene::CreateObject(7, nullptr, &handler));
  std::unique_ptr<DESceneObject> fromTable(DEScene::CreateObject(8, nullptr, nullptr));
  EXPECT_EQ(DEScene::CreateObject(4, nullptr, &handler), nullptr);
  // Put back before the assertions, because a failing ASSERT leaves the test early and would keep
  // the replacement factory installed.
  DEScene::msObjectFactoryFunc = saved;
  ASSERT_TRUE(fromHook);
  EXPECT_EQ(fromHook->ObjectID(), 9);
  ASSERT_TRUE(fromTable);
  EXPECT_EQ(fromTable->ObjectID(), 8);
  EXPECT_EQ(asked, 3);
  // Objects from the installed factory are announced like those from the table, giving two hook
  // calls. The handler hears of one, since id 8 was requested without it and id 4 built nothing.
  EXPECT_EQ(gCreatedHookCalls, 2);
  EXPECT_EQ(handler.created.size(), 1u);
}

}  // namespace
