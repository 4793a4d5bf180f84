// Dependency recording and its undo: changes of other channels become keys
// or deltas of value operations on the driver, merge while recording, and
// are taken back and applied again from tags only.
#include <gtest/gtest.h>

#include <vector>

#include "ChannelScene.h"
#include "DEDependencyUndoData.h"
#include "DEValueOperation.h"

namespace {

// Records the scene's notices.
class Notices : public DEScene {
 public:
  Notices() : DEScene(nullptr, DEScene::NewMovie, nullptr) {}
  // The event is stored before the base class handles it, so a notice raised inside that handling
  // lands after it in the list. Forwarding keeps the scene's own reaction to the event.
  long NotifyHandler(long event, float (*m)[4]) override {
    events.push_back(event);
    return DEScene::NotifyHandler(event, m);
  }
  std::vector<long> events;
};

// A current scene with one actor, "box", that carries two channels: recording starts on driver,
// and the operations looked up sit on dependent.
struct DependencyScene {
  DependencyScene() {
    previous = DEScene::msCurrentScene;
    DEScene::msCurrentScene = &scene;
    box = static_cast<DEActor3D*>(DEScene::CreateObject(11, &scene, nullptr));
    box->SetInternalName("box", false, false);
    scene.AddActorToEnd(box, false, false);
    driver = Channel("driver");
    dependent = Channel("dependent");
  }
  ~DependencyScene() {
    // A failed ASSERT leaves the test body early, so recording is stopped here rather than only in
    // the tests. The recorder is reached through a static call and would otherwise outlive this
    // scene; this body runs before the scene member is destroyed. With no recorder running, null
    // is passed.
    DEParm::StopDependencyRecording(DEParm::DependencyRecorder() ? DEParm::DependencyRecorder()->Parm() : nullptr);
    DEScene::msCurrentScene = previous;
  }
  DEParm* Channel(const char* name) {
    DEParm* p = static_cast<DEParm*>(DEScene::CreateObject(111, &scene, nullptr));
    box->AddParm(p, false);
    p->IParm(name, 1, 65, box, 0);
    p->SetInternalName(name);
    return p;
  }
  // Finds the first operation of the given kind on dependent, or null if the channel has no list
  // or no match. The cast is unchecked, so kind must be the type number that belongs to T (175
  // with DEValueOpKey, 174 with DEValueOpDeltaAdd).
  template <class T>
  T* Op(int kind) {
    BDynamicArray<DEValueOperation*>* ops = dependent->ValueOperations();
    for (long i = 0; ops && i < ops->GetCount(); ++i)
      if (ops->GetAt(static_cast<int>(i))->IsA(kind)) return static_cast<T*>(ops->GetAt(static_cast<int>(i)));
    return nullptr;
  }
  DEScene* previous;
  Notices scene;
  DEActor3D* box;
  DEParm* driver;
  DEParm* dependent;
};

}  // namespace

TEST(DependencyRecorder, KeyOperationsAreCreatedAndMerged) {
  DependencyScene s;
  s.driver->StartDependencyRecording(DEDependencyRecorder::kDependencyKey);
  DEDependencyRecorder* rec = DEParm::DependencyRecorder();
  ASSERT_NE(rec, nullptr);
  ASSERT_NE(DEDependencyRecorder::sUndoData, nullptr);
  EXPECT_TRUE(rec->AddKey(s.dependent, 10, 2));
  auto* op = s.Op<DEValueOpKey>(175);
  ASSERT_NE(op, nullptr);
  ASSERT_EQ(op->NumKeys(), 1);
  EXPECT_FLOAT_EQ(op->KeyY(0), 2.0f);
  EXPECT_EQ(s.scene.events.back(), 1597);
  EXPECT_TRUE(rec->NeedsUndoCommand());
  // Same x as the first call, so the existing key moves from 2 to 3 and no second operation is
  // made. The last notice differs too: 1597 after the creating call, 1598 after this one.
  EXPECT_TRUE(rec->AddKey(s.dependent, 10, 3));
  EXPECT_FLOAT_EQ(op->KeyY(0), 3.0f);
  EXPECT_EQ(s.scene.events.back(), 1598);
  DEDependencyUndoData* pending = DEDependencyRecorder::sUndoData;
  EXPECT_EQ(pending->fCreatedOps.GetCount(), 1);
  ASSERT_EQ(pending->fAddedKeys.GetCount(), 1) << "the second key merged";
  EXPECT_FLOAT_EQ(pending->fAddedKeys[0].fY, 3.0f);
  // Still a new point after the merge: the curve had no key at 10 before recording began, so undo
  // has no earlier y to restore.
  EXPECT_TRUE(pending->fAddedKeys[0].fNewPoint);

  // Undo removes the operation, Do makes it again with its key.
  DEDependencyUndoData copy(&s.scene);
  copy.CopyFrom(pending);
  EXPECT_EQ(copy.Scene(), &s.scene);
  // Copied as a string because Undo takes the operation away; op must not be used after that, and
  // the lookup below fetches the recreated one.
  const std::string name = op->GetInternalName();
  copy.Undo();
  EXPECT_EQ(s.Op<DEValueOpKey>(175), nullptr);
  copy.Do();
  auto* again = s.Op<DEValueOpKey>(175);
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again->GetInternalName(), name.c_str());
  EXPECT_EQ(again->OtherParm(), s.driver);
  ASSERT_EQ(again->NumKeys(), 1);
  EXPECT_FLOAT_EQ(again->KeyY(0), 3.0f);

  DEParm::StopDependencyRecording(s.driver);
  EXPECT_EQ(DEDependencyRecorder::sUndoData, nullptr) << "the pending record goes with the recorder";
}

TEST(DependencyRecorder, DeltasByType) {
  struct Case {
    int type;
    float x, dy;
    bool recorded, created;
    float delta;
  } cases[] = {
      {1, 4.0f, 2.0f, true, true, 0.5f},
      {1, 0.0f, 2.0f, true, true, 1.0f},  // x 0: the new operation keeps its delta
  };
  // The delta is dy divided by x: 2 / 4 gives 0.5. Each case builds its own scene, whose
  // destructor ends the recorder before the next case starts one.
  for (const Case& c : cases) {
    DependencyScene s;
    s.driver->StartDependencyRecording(static_cast<DEDependencyRecorder::DependencyTypeID>(c.type));
    DEDependencyRecorder* rec = DEParm::DependencyRecorder();
    EXPECT_EQ(rec->AddKey(s.dependent, c.x, c.dy), c.recorded) << c.type << " " << c.x;
    auto* op = s.Op<DEValueOpDeltaAdd>(174);
    EXPECT_EQ(op != nullptr, c.created) << c.type;
    if (op) {
      EXPECT_FLOAT_EQ(op->Strength(), c.delta) << c.x;
    }
  }
}

TEST(DependencyUndoData, RepeatedDeltasAndExistingPoints) {
  DependencyScene s;
  auto* delta = static_cast<DEValueOpDeltaAdd*>(DEScene::CreateObject(174, nullptr, nullptr));
  delta->SetParm(s.dependent);
  delta->SetOtherParm(s.driver);
  delta->SetInternalName("d");
  ASSERT_TRUE(s.dependent->AddValueOperation(delta, false));
  delta->SetStrength(1.0f);
  DEDependencyUndoData record(&s.scene);
  for (float d : {2.0f, 3.0f, 4.0f}) {
    // The record must see the operation before its strength changes, since it reads the old value
    // from it. The three calls merge into one entry that keeps the first old value and the last
    // new one: 1 to 2, 3, 4 undoes to 1 and redoes to 4.
    record.SetDelta(delta, d);
    delta->SetStrength(d);
  }
  ASSERT_EQ(record.fDeltas.GetCount(), 1);
  record.Undo();
  EXPECT_FLOAT_EQ(delta->Strength(), 1.0f);
  record.Do();
  EXPECT_FLOAT_EQ(delta->Strength(), 4.0f);

  // A key where the curve had a point: undo puts the old y back.
  auto* key = static_cast<DEValueOpKey*>(DEScene::CreateObject(175, nullptr, nullptr));
  key->SetParm(s.dependent);
  key->SetOtherParm(s.Channel("driver2"));
  key->SetInternalName("k");
  ASSERT_TRUE(s.dependent->AddValueOperation(key, true));
  key->AddKey(0.0f, 0.0f);
  key->AddKey(1.0f, 0.2f);
  key->UpdateKeys();
  DEDependencyUndoData keys(&s.scene);
  // Recorded ahead of the curve's own AddKey, while the point at x 1 still holds 0.2; in the
  // reverse order, 0.7 would be saved as the old y.
  keys.AddKey(key, 1.0f, 0.7f);
  EXPECT_FALSE(keys.fAddedKeys[0].fNewPoint);
  key->AddKey(1.0f, 0.7f);
  keys.Undo();
  EXPECT_FLOAT_EQ(key->KeyY(1), 0.2f);

  // A deleted key operation comes back with its keys, newest key first.
  DEDependencyUndoData deletion(&s.scene);
  // Only notes the operation and its two keys; the channel keeps it until Do runs.
  deletion.DeleteOp(key);
  ASSERT_EQ(deletion.fDeletedKeys.GetCount(), 2);
  EXPECT_FLOAT_EQ(deletion.fDeletedKeys[0].fX, 1.0f);
  deletion.Do();  // deletes it by its tag
  EXPECT_EQ(s.Op<DEValueOpKey>(175), nullptr);
  deletion.Undo();
  auto* back = s.Op<DEValueOpKey>(175);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->NumKeys(), 2);

  // A record without a scene, filled from a real deletion: after running it both ways the channel
  // must still hold its key operation.
  DEDependencyUndoData none(nullptr);
  none.CopyFrom(&deletion);
  none.Undo();
  none.Do();
  EXPECT_NE(s.Op<DEValueOpKey>(175), nullptr);
}
