// Undo records in a scene of two figures whose parts share their names
// (hip, rShldr and rForeArm in each) and two props of their own: a prop
// moved from one figure's hand to the other's and back, dependencies from
// one figure to the other, conforming and channel undo. Each undo brings
// back what was before and leaves the other figure as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEActorDeletionUndoData.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DEDependencyUndoData.h"
#include "DEFigure.h"
#include "DEFigureChangeUndoData.h"
#include "DEFigureDeletionUndoData.h"
#include "DEGeomHandler.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DEMiscParms.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEParmUndoData.h"
#include "DEReparentActorUndoData.h"
#include "DEScene.h"
#include "DEValueOperation.h"
#include "DEngineTestSupport.h"
#include "FigureTestSupport.h"
#include "FileScene.h"
#include "MAT.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

struct TwoFigures {
  TwoFigures() : owned(new DEScene(nullptr, DEScene::NewMovie, nullptr)), scene(*owned) {
    universe = globals.Install(scene, handler);
  }
  ~TwoFigures() {
    owned.reset();
    globals.Restore();
    gIOFlags = 0;
    gIOFlags2 = 0;
  }
  void Load() {
    const std::string folder = temp.fFolder.Path();
    ASSERT_TRUE(testsupport::WriteBytes(
        folder + "/figure.obj",
        testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/two_figures/figure.obj")));
    ASSERT_TRUE(
        testsupport::WriteBytes(folder + "/two_of_each.dv3", testsupport::ReadBytes(kData + "two_of_each.dv3")));
    gIOFlags = kIOAddLights;
    ASSERT_EQ(scene.ReadScript((folder + "/two_of_each.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
    gIOFlags = 0;
    ASSERT_EQ(scene.NumFigures(), 2);
    for (const char* n : {"hip:1", "rShldr:1", "rForeArm:1", "hip:2", "rShldr:2", "rForeArm:2"})
      ASSERT_NE(Part(n), nullptr) << n;
    lamp = scene.GetActorByInternalName("hand_lamp");
    ASSERT_NE(lamp, nullptr);
    // Parented in the program, a prop in a figure's hand joins that figure
    // under its number.
    lamp->SetParentByActor(Part("rForeArm:1"), false, false, true, nullptr, false, false, true, -1);
    ASSERT_STREQ(lamp->InternalName().c_str(), "hand_lamp:1");
    card = scene.GetActorByInternalName("floor_card");
    ASSERT_NE(lamp, nullptr);
    ASSERT_NE(card, nullptr);
    figure1 = Part("hip:1")->Figure();
    figure2 = Part("hip:2")->Figure();
    ASSERT_NE(figure1, figure2);
    // Each figure posed a way of its own, so a placement under the wrong
    // hand shows.
    // The lamp takes every standard channel, so its world placement can be
    // kept under any parent.
    lamp->AddStandardParms(nullptr);
    for (const char* n : {"xTran", "yTran"}) lamp->FindParmByInternalName(n)->Interp()->SetKeysFromUndo({});
    Set(Part("hip:2"), "xTran", 1.5f);
    Set(Part("rShldr:2"), "zRotate", -40.0f);
    Set(Part("rForeArm:2"), "zRotate", 30.0f);
    Set(Part("rShldr:1"), "zRotate", 25.0f);
    Set(lamp, "xTran", 0.3f);
    Set(lamp, "xrot", 15.0f);
    Pose();
  }
  DEActor3D* Part(const char* name) { return scene.GetActorByExtactInternalName(name); }
  static void Set(DEActor3D* a, const char* channel, float v) {
    DEParm* p = a->FindParmByInternalName(channel);
    ASSERT_NE(p, nullptr) << channel;
    p->SetValue(v);
  }
  void Pose() {
    universe->ApplyParms();
  }
  // Every actor's parent, by internal name.
  std::map<std::string, std::string> Parents() {
    std::map<std::string, std::string> out;
    for (long i = 0; i < scene.ActorList()->GetCount(); ++i) {
      DEActor3D* a = scene.ActorList()->GetAt(static_cast<int>(i));
      out[a->InternalName().c_str()] = a->Parent() ? a->Parent()->InternalName().c_str() : "-";
    }
    for (DEFigure* f : {figure1, figure2})
      for (long i = 0; i < f->NumActors(); ++i) {
        DEActor3D* a = f->ActorAt(i);
        out[a->InternalName().c_str()] = a->Parent() ? a->Parent()->InternalName().c_str() : "-";
      }
    return out;
  }
  // Every channel value of a figure's body parts.
  static std::vector<float> Values(DEFigure* f) {
    std::vector<float> out;
    for (long i = 0; i < f->NumActors(); ++i) {
      DEActor3D* a = f->ActorAt(i);
      if (!a->IsA(DESceneObject::kBodyPart)) continue;
      for (long k = 0; k < a->NumParms(); ++k) out.push_back(a->Parms().GetAt(static_cast<int>(k))->Value());
    }
    return out;
  }
  static void World(DEActor3D* a, float m[4][4]) { a->GetWorldMatrix(m); }
  static void ExpectSameWorld(const float a[4][4], const float b[4][4], const char* what) {
    const VERTEX points[] = {{0, 0, 0}, {0.4f, 1.3f, -0.7f}, {-1.1f, 0.2f, 0.9f}};
    for (const VERTEX& p : points) {
      VERTEX w0, w1;
      MAT_VertTransform(&p, &w0, 1, a);
      MAT_VertTransform(&p, &w1, 1, b);
      EXPECT_NEAR(w1.x, w0.x, 2e-4f) << what;
      EXPECT_NEAR(w1.y, w0.y, 2e-4f) << what;
      EXPECT_NEAR(w1.z, w0.z, 2e-4f) << what;
    }
  }

  testsupport::TempFolderAsTmpdir temp;
  testsupport::TempFolder saves;
  detest::SceneGlobals globals;
  DEGeomHandler handler;
  std::unique_ptr<DEScene> owned;
  DEScene& scene;
  DEActor3D* universe;
  DEActor3D* lamp = nullptr;
  DEActor3D* card = nullptr;
  DEFigure* figure1 = nullptr;
  DEFigure* figure2 = nullptr;
};

}  // namespace

// The lamp goes from the first figure's hand to the second's, keeping its
// own channels, and so its name changes to the second figure's number;
// undo and redo, twice, give each time the parent, name and placement it
// had, leave every other actor's parent and both figures' channels alone,
// and undone, the scene saves as it did before the move.
TEST(UndoTwoFigures, PropGoesFromOneHandToTheOtherAndBack) {
  TwoFigures s;
  ASSERT_NO_FATAL_FAILURE(s.Load());
  DEActor3D* hand1 = s.Part("rForeArm:1");
  DEActor3D* hand2 = s.Part("rForeArm:2");
  ASSERT_EQ(s.lamp->Parent(), hand1);
  const std::string savedBefore = SaveSceneText(s.scene, s.saves, "before.dv3");
  const auto parentsBefore = s.Parents();
  const auto values1 = TwoFigures::Values(s.figure1);
  const auto values2 = TwoFigures::Values(s.figure2);
  float worldBefore[4][4], worldMoved[4][4];
  TwoFigures::World(s.lamp, worldBefore);

  DEReparentActorUndoData record(s.lamp, hand1, hand1->Children().FindIndex(s.lamp) - 1, false, nullptr);
  record.SetAdjustTransform(false);
  s.lamp->SetParentByActor(hand2, false, false, true, nullptr, false, false, true, -1);
  s.Pose();
  ASSERT_EQ(s.lamp->Parent(), hand2);
  TwoFigures::World(s.lamp, worldMoved);
  auto parentsMoved = s.Parents();

  for (int round = 0; round < 2; ++round) {
    record.Reparent();  // undo
    s.Pose();
    EXPECT_EQ(s.lamp->Parent(), hand1) << round;
    EXPECT_EQ(s.Parents(), parentsBefore) << round;
    float now[4][4];
    TwoFigures::World(s.lamp, now);
    TwoFigures::ExpectSameWorld(worldBefore, now, "undone");
    EXPECT_EQ(TwoFigures::Values(s.figure1), values1);
    EXPECT_EQ(TwoFigures::Values(s.figure2), values2);
    if (round == 0) {
      const std::string savedUndone = SaveSceneText(s.scene, s.saves, "undone.dv3");
      EXPECT_EQ(FirstDifference(savedBefore, savedUndone), "");
      // Read back beside the figures' geometry, every actor has its parent
      // again.
      TwoFigures again;
      ASSERT_TRUE(testsupport::WriteBytes(again.temp.fFolder.Path() + "/figure.obj",
                                          testsupport::ReadBytes(s.temp.fFolder.Path() + "/figure.obj")));
      ASSERT_TRUE(testsupport::WriteBytes(again.temp.fFolder.Path() + "/undone.dv3", savedUndone));
      ASSERT_EQ(again.scene.ReadScript((again.temp.fFolder.Path() + "/undone.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
      DEActor3D* lamp = again.scene.GetActorByExtactInternalName("hand_lamp:1");
      ASSERT_NE(lamp, nullptr);
      EXPECT_STREQ(lamp->Parent()->InternalName().c_str(), "rForeArm:1");
      again.figure1 = again.Part("hip:1")->Figure();
      again.figure2 = again.Part("hip:2")->Figure();
      EXPECT_EQ(again.Parents(), parentsBefore);
    }

    record.Reparent();  // redo
    s.Pose();
    EXPECT_EQ(s.lamp->Parent(), hand2) << round;
    EXPECT_EQ(s.Parents(), parentsMoved) << round;
    TwoFigures::World(s.lamp, now);
    TwoFigures::ExpectSameWorld(worldMoved, now, "redone");
    EXPECT_EQ(TwoFigures::Values(s.figure1), values1);
    EXPECT_EQ(TwoFigures::Values(s.figure2), values2);
  }
  EXPECT_EQ(s.Parents().at("floor_card"), parentsBefore.at("floor_card"));
}

// A parent deleted after the move and brought back by the deletion's undo,
// as an undo list runs them: the reparent's undo finds the parent read back
// (a new actor under the old names), whether it was the parent the prop left
// or the one it went to (and then came back with the prop).
TEST(UndoTwoFigures, ParentDeletedAndBroughtBackIsFoundAgain) {
  const struct {
    const char* what;
    const char* from;  // the parent the lamp leaves
    const char* to;    // the parent it goes to
  } cases[] = {
      {"the parent left is deleted", "floor_card", "rForeArm:2"},
      {"the new parent is deleted, with the lamp", "UNIVERSE", "floor_card"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TwoFigures s;
    ASSERT_NO_FATAL_FAILURE(s.Load());
    auto find = [&s](const char* name) {
      return strchr(name, ':') ? s.Part(name) : s.scene.GetActorByInternalName(name);
    };
    s.lamp->SetParentByActor(find(c.from), false, false, true, nullptr, false, false, true, -1);
    ASSERT_STREQ(s.lamp->InternalName().c_str(), "hand_lamp");
    s.Pose();
    DEActor3D* from = find(c.from);
    float worldFrom[4][4], worldTo[4][4];
    TwoFigures::World(s.lamp, worldFrom);
    DEReparentActorUndoData record(s.lamp, from, from->Children().FindIndex(s.lamp) - 1, false, nullptr);
    record.SetAdjustTransform(false);
    s.lamp->SetParentByActor(find(c.to), false, false, true, nullptr, false, false, true, -1);
    s.Pose();
    TwoFigures::World(s.lamp, worldTo);
    const std::string movedName = s.lamp->InternalName().c_str();

    {
      DEActorDeletionUndoData deletion(s.card);
      deletion.Remember(true);
      deletion.DeleteActor(true, true);
      ASSERT_EQ(s.scene.GetActorByInternalName("floor_card"), nullptr);
      deletion.RestoreDeletedActor();
    }
    ASSERT_NE(s.scene.GetActorByInternalName("floor_card"), nullptr);
    DEActor3D* lamp = s.scene.GetActorByExtactInternalName(movedName.c_str());
    ASSERT_NE(lamp, nullptr) << movedName;
    ASSERT_EQ(lamp->Parent(), find(c.to));

    for (int round = 0; round < 2; ++round) {
      record.Reparent();
      s.Pose();
      ASSERT_EQ(lamp->Parent(), find(c.from)) << round;
      float now[4][4];
      TwoFigures::World(lamp, now);
      TwoFigures::ExpectSameWorld(worldFrom, now, "undone");
      record.Reparent();
      s.Pose();
      ASSERT_EQ(lamp->Parent(), find(c.to)) << round;
      EXPECT_STREQ(lamp->InternalName().c_str(), movedName.c_str());
      TwoFigures::World(lamp, now);
      TwoFigures::ExpectSameWorld(worldTo, now, "redone");
    }
  }
}

// Hostile replays: the prop the record moves is deleted, or the scene is
// cleared of every actor; the record then does nothing, however often it is
// replayed, and never reaches the freed actor.
TEST(UndoTwoFigures, ReparentOfAnActorGoneDoesNothing) {
  TwoFigures s;
  ASSERT_NO_FATAL_FAILURE(s.Load());
  DEActor3D* hand1 = s.Part("rForeArm:1");
  DEReparentActorUndoData record(s.lamp, hand1, 0, false, nullptr);
  DEReparentActorUndoData other(s.card, s.universe, -1, false, nullptr);
  s.lamp->SetParentByActor(s.Part("rForeArm:2"), false, false, true, nullptr, false, false, true, -1);
  s.card->SetParentByActor(s.lamp, false, false, true, nullptr, false, false, true, -1);
  s.scene.SelectActor(s.lamp, 0, false);
  s.scene.DeleteProp(true, false);
  ASSERT_EQ(s.scene.GetActorByExtactInternalName("hand_lamp:2"), nullptr);
  const auto parents = s.Parents();
  for (int i = 0; i < 3; ++i) {
    record.Reparent();
    EXPECT_EQ(record.FindActor(), nullptr);
    EXPECT_EQ(s.Parents(), parents);
  }
  // The card's record names a parent that is still there; its own actor
  // may have gone with the lamp.
  other.Reparent();
  other.Reparent();
}

namespace {

// A curve's keys as "frame:value" pairs.
std::string KeysOf(DEInterp* curve) {
  if (!curve) return "none";
  std::string text;
  for (int i = 0; i < curve->GetNumbKeys(); ++i) {
    char key[48];
    snprintf(key, sizeof key, " %d:%.2f", curve->GetKey(i).frame, curve->GetKey(i).value);
    text += key;
  }
  return text;
}

// A channel's own keys, its keys in the layer and its values.
std::string StateOf(DEParm* p, DEKeyFrameLayer* layer) {
  char values[64];
  snprintf(values, sizeof values, " value %.2f init %.2f", p->StaticValue(), p->InitialValue());
  return "own" + KeysOf(p->Interp()) + " | layer " + KeysOf(layer ? layer->FindInterp(p) : nullptr) + values;
}

}  // namespace

// The shoulders of both figures share the channel's name and their own
// name but for the figure number; each has keys of its own and in a
// key-frame layer. A record of the first figure's channel on the layer
// takes back the edit of that layer's keys and of its values, twice, and
// never the other curve of the channel or the other figure's channel.
TEST(UndoTwoFigures, ChannelUndoKeepsToItsLayerAndItsFigure) {
  TwoFigures s;
  ASSERT_NO_FATAL_FAILURE(s.Load());
  s.scene.fMovie->SetNumbFrames(30);
  DEAnimationLayerManager* layers = s.scene.AnimationLayerManager();
  ASSERT_NE(layers, nullptr);
  DEKeyFrameLayer* layer = layers->CreateNewLayer();
  ASSERT_NE(layer, nullptr);
  layer->SetStartFrame(0);
  layer->SetLength(30);
  DEParm* mine = s.Part("rShldr:1")->FindParmByInternalName("zRotate");
  DEParm* theirs = s.Part("rShldr:2")->FindParmByInternalName("zRotate");
  ASSERT_TRUE(mine && theirs);
  float base = 10.0f;
  for (DEParm* p : {mine, theirs}) {
    p->Interp()->SetKeyFrame(0, base, nullptr);
    p->Interp()->SetKeyFrame(20, base + 5, nullptr);
    DELayerInterp* curve = layer->AddObject(p);
    ASSERT_NE(curve, nullptr);
    curve->SetKeyFrame(4, base + 1, nullptr);
    curve->SetKeyFrame(8, base + 2, nullptr);
    p->SetStaticValue(base + 3);
    base += 100.0f;
  }
  layers->SetCurrentLayer(layer);
  const std::string before = StateOf(mine, layer), theirsBefore = StateOf(theirs, layer);

  DEParmUndoData record(mine, false, nullptr, 6);
  EXPECT_STREQ(record.LayerName(), layer->Name());
  // The edit: a key moved and one added in the layer, a new value.
  layer->FindInterp(mine)->SetKeyFrame(8, -7.0f, nullptr);
  layer->FindInterp(mine)->SetKeyFrame(12, -9.0f, nullptr);
  mine->SetStaticValue(-1.0f);
  const std::string edited = StateOf(mine, layer);
  ASSERT_NE(edited, before);

  for (int round = 0; round < 2; ++round) {
    record.SwapValues();
    EXPECT_EQ(StateOf(mine, layer), before) << round;
    EXPECT_EQ(StateOf(theirs, layer), theirsBefore) << round;
    record.SwapValues();
    EXPECT_EQ(StateOf(mine, layer), edited) << round;
    EXPECT_EQ(StateOf(theirs, layer), theirsBefore) << round;
  }

  // The first figure deleted: the record finds nothing of its name and
  // leaves the other figure's channel alone, however often it is replayed.
  s.scene.SelectFigure(s.figure1, false);
  s.scene.DeleteFigure(1, 1, 0);
  ASSERT_EQ(s.Part("rShldr:1"), nullptr);
  for (int i = 0; i < 2; ++i) {
    record.SwapValues();
    EXPECT_EQ(record.FindParm(), nullptr);
    EXPECT_EQ(StateOf(theirs, layer), theirsBefore);
  }
}

// A dependency from the first figure's shoulder to the second's, where both
// channels share every name but the figure number: recorded, changed,
// undone and done again, it stays on the second figure's channel and reads
// the first figure's; the first figure's channel takes no operation.
TEST(UndoTwoFigures, DependencyBetweenTheFiguresKeepsItsEnds) {
  TwoFigures s;
  ASSERT_NO_FATAL_FAILURE(s.Load());
  DEParm* driver = s.Part("rShldr:1")->FindParmByInternalName("zRotate");
  DEParm* dependent = s.Part("rShldr:2")->FindParmByInternalName("zRotate");
  ASSERT_TRUE(driver && dependent);
  auto keyOps = [](DEParm* p) {
    std::vector<DEValueOpKey*> out;
    BDynamicArray<DEValueOperation*>* ops = p->ValueOperations();
    for (long i = 0; ops && i < ops->GetCount(); ++i) {
      DEValueOperation* op = ops->GetAt(static_cast<int>(i));
      if (op->IsA(175)) out.push_back(static_cast<DEValueOpKey*>(op));
    }
    return out;
  };
  driver->StartDependencyRecording(DEDependencyRecorder::kDependencyKey);
  DEDependencyRecorder* recorder = DEParm::DependencyRecorder();
  ASSERT_NE(recorder, nullptr);
  ASSERT_TRUE(recorder->AddKey(dependent, 10, 2));
  ASSERT_TRUE(recorder->AddKey(dependent, 20, 6));
  DEDependencyUndoData record(&s.scene);
  record.CopyFrom(DEDependencyRecorder::sUndoData);
  DEParm::StopDependencyRecording(driver);
  ASSERT_EQ(keyOps(dependent).size(), 1u);
  EXPECT_TRUE(keyOps(driver).empty());

  for (int round = 0; round < 2; ++round) {
    record.Undo();
    record.Undo();  // replayed twice: nothing more to take back
    EXPECT_TRUE(keyOps(dependent).empty()) << round;
    EXPECT_TRUE(keyOps(driver).empty()) << round;
    record.Do();
    std::vector<DEValueOpKey*> ops = keyOps(dependent);
    ASSERT_EQ(ops.size(), 1u) << round;
    EXPECT_EQ(ops[0]->OtherParm(), driver);
    ASSERT_EQ(ops[0]->NumKeys(), 2);
    EXPECT_FLOAT_EQ(ops[0]->KeyY(0), 2.0f);
    EXPECT_FLOAT_EQ(ops[0]->KeyY(1), 6.0f);
    EXPECT_TRUE(keyOps(driver).empty()) << round;
  }

  // The driver's figure deleted: the operation goes with what it reads, and
  // neither undo nor redo makes one reading a channel that is gone.
  s.scene.SelectFigure(s.figure1, false);
  s.scene.DeleteFigure(1, 1, 0);
  for (int i = 0; i < 2; ++i) {
    record.Undo();
    record.Do();
    for (DEValueOpKey* op : keyOps(dependent)) EXPECT_NE(op->OtherParm(), nullptr);
  }
}

// A coat conforms to the first body, then to the second, whose parts share
// every name with the first's; undoing each step, twice, puts the coat and
// each of its parts back on the figure and parts of the step before, and
// the bodies take no target of their own. Replayed after its figure was
// deleted, a record changes nothing.
TEST(UndoTwoFigures, ConformingToOneFigureThenTheOtherIsUndoneStepByStep) {
  figtest::FigureScene s;
  DEFigure* body1 = s.figure;
  DEFigure* body2 = s.AddSecondFigure();
  s.scene.NewFigure();
  DEFigure* coat = s.scene.CurrentFigure();
  coat->SetFigureNumber(3);
  {
    GEOM* full = GEOM_ReadWavefront(figtest::Fixture("figure_hcb.obj").c_str(), nullptr);
    ASSERT_NE(full, nullptr);
    DEActor3D* hip = s.AddPart("hip", "Hip", full, nullptr, coat);
    DEActor3D* chest = s.AddPart("chest", "Chest", full, hip, coat);
    s.AddPart("head", "Head", full, chest, coat);
    GEOM_Free(full);
    coat->SetRootActor(hip);
  }
  ASSERT_NE(body1->InternalName().Cmp(body2->InternalName().c_str()), 0);
  // The figure each coat part follows, or null.
  auto follows = [coat]() {
    std::vector<DEFigure*> out;
    for (long i = 0; i < coat->NumActors(); ++i) {
      DEActor3D* t = coat->ActorAt(i)->ConformingTargetActor();
      out.push_back(t ? t->Figure() : nullptr);
      if (t) {
        EXPECT_STREQ(t->GetName(), coat->ActorAt(i)->GetName());
      }
    }
    return out;
  };
  auto onlyCoatConforms = [&]() {
    EXPECT_EQ(body1->ConformingTarget(), nullptr);
    EXPECT_EQ(body2->ConformingTarget(), nullptr);
  };
  const std::vector<DEFigure*> none(3, nullptr), on1(3, body1), on2(3, body2);

  DEConformFigureUndoData first(coat, body1);
  first.SwapConformTo();  // do
  ASSERT_EQ(coat->ConformingTarget(), body1);
  EXPECT_EQ(follows(), on1);
  DEConformFigureUndoData second(coat, body2);
  second.SwapConformTo();  // do
  ASSERT_EQ(coat->ConformingTarget(), body2);
  EXPECT_EQ(follows(), on2);

  for (int round = 0; round < 2; ++round) {
    second.SwapConformTo();  // undo
    EXPECT_EQ(coat->ConformingTarget(), body1) << round;
    EXPECT_EQ(follows(), on1) << round;
    first.SwapConformTo();  // undo
    EXPECT_EQ(coat->ConformingTarget(), nullptr) << round;
    EXPECT_FALSE(coat->FigureFlags() & DEFigure::kConforming) << round;
    EXPECT_EQ(follows(), none) << round;
    onlyCoatConforms();
    first.SwapConformTo();  // redo
    EXPECT_EQ(follows(), on1) << round;
    second.SwapConformTo();  // redo
    EXPECT_EQ(coat->ConformingTarget(), body2) << round;
    EXPECT_EQ(follows(), on2) << round;
    onlyCoatConforms();
  }

  // The second body deleted: undoing the step onto it still goes back to
  // the first body, and redoing it, with its target gone, conforms to
  // nothing rather than to a freed figure.
  s.scene.SelectFigure(body2, false);
  s.scene.DeleteFigure(1, 1, 0);
  ASSERT_EQ(s.scene.NumFigures(), 2);
  second.SwapConformTo();
  EXPECT_EQ(coat->ConformingTarget(), body1);
  EXPECT_EQ(follows(), on1);
  second.SwapConformTo();
  EXPECT_EQ(coat->ConformingTarget(), nullptr);
  // The coat deleted: both records leave the first body alone.
  s.scene.SelectFigure(coat, false);
  s.scene.DeleteFigure(1, 1, 0);
  for (int i = 0; i < 2; ++i) {
    first.SwapConformTo();
    second.SwapConformTo();
  }
  EXPECT_EQ(body1->ConformingTarget(), nullptr);
  EXPECT_EQ(s.scene.NumFigures(), 1);
}

// Records of each kind replayed twice after the scene they name was cleared
// of everything it held: they find nothing and do nothing, and never reach
// an actor, channel, operation or figure that is gone.
TEST(UndoTwoFigures, RecordsReplayedAfterTheSceneIsClearedDoNothing) {
  TwoFigures s;
  ASSERT_NO_FATAL_FAILURE(s.Load());
  DEParm* driver = s.Part("rShldr:1")->FindParmByInternalName("zRotate");
  DEParm* dependent = s.Part("rShldr:2")->FindParmByInternalName("zRotate");
  ASSERT_TRUE(driver && dependent);
  DEParmUndoData channel(dependent, false);
  DEReparentActorUndoData reparent(s.lamp, s.card, -1, false, nullptr);
  DEConformFigureUndoData conform(s.figure2, s.figure1);
  driver->StartDependencyRecording(DEDependencyRecorder::kDependencyKey);
  ASSERT_TRUE(DEParm::DependencyRecorder()->AddKey(dependent, 10, 2));
  DEDependencyUndoData dependency(&s.scene);
  dependency.CopyFrom(DEDependencyRecorder::sUndoData);
  DEParm::StopDependencyRecording(driver);

  s.scene.Clear();
  ASSERT_EQ(s.scene.NumFigures(), 0);
  for (int i = 0; i < 2; ++i) {
    channel.SwapValues();
    EXPECT_EQ(channel.FindParm(), nullptr);
    reparent.Reparent();
    EXPECT_EQ(reparent.FindActor(), nullptr);
    EXPECT_EQ(reparent.FindParent(), nullptr);
    conform.SwapConformTo();
    dependency.Undo();
    dependency.Do();
  }
  EXPECT_EQ(s.scene.NumFigures(), 0);
}

// The lamp in the first figure's hand deleted and brought back while the
// other figure is the current one, whose hand has the same name but for the
// figure number: it comes back into the first figure's hand under its own
// name and place, twice.
TEST(UndoTwoFigures, PropDeletedFromOneHandComesBackToThatHand) {
  for (int current : {1, 2}) {
    SCOPED_TRACE(current);
    TwoFigures s;
    ASSERT_NO_FATAL_FAILURE(s.Load());
    DEActor3D* hand1 = s.Part("rForeArm:1");
    float before[4][4];
    TwoFigures::World(s.lamp, before);
    const auto parents = s.Parents();
    s.scene.SelectFigure(current == 1 ? s.figure1 : s.figure2, false);
    DEActorDeletionUndoData record(s.lamp);
    record.Remember(true);
    for (int round = 0; round < 2; ++round) {
      record.DeleteActor(true, true);
      ASSERT_EQ(s.scene.GetActorByExtactInternalName("hand_lamp:1"), nullptr);
      record.RestoreDeletedActor();
      DEActor3D* lamp = s.scene.GetActorByExtactInternalName("hand_lamp:1");
      ASSERT_NE(lamp, nullptr) << round;
      EXPECT_EQ(lamp->Parent(), hand1) << round;
      EXPECT_EQ(lamp->Figure(), s.figure1) << round;
      EXPECT_EQ(s.Parents(), parents) << round;
      s.Pose();
      float now[4][4];
      TwoFigures::World(lamp, now);
      TwoFigures::ExpectSameWorld(before, now, "restored");
    }
  }
}

// The second figure's undo file damaged on disk before the deletion is
// undone: a file that cannot be read and one that reads but holds no figure
// bring nothing back, and the first figure keeps its names, number and
// parts; before, a file without a figure gave the first figure the deleted
// one's names and number, and its parts the second figure's names.
TEST(UndoTwoFigures, UndoFileWithoutTheFigureLeavesTheOtherFigureAlone) {
  const struct {
    const char* what;
    const char* text;
  } kFiles[] = {
      {"empty", ""},
      {"version only", "{\nversion\n\t{\n\tnumber 4.01\n\t}\n}\n"},
      {"cut in the version block", "{\nversion\n\t{\n\tnumber"},
  };
  for (const auto& file : kFiles) {
    TwoFigures s;
    ASSERT_NO_FATAL_FAILURE(s.Load());
    const std::vector<float> values = TwoFigures::Values(s.figure1);
    const std::string name = s.figure1->Name().c_str();
    DEFigureDeletionUndoData record(s.figure2);
    record.RememberFigure(true);
    record.DeleteFigure(true);
    ASSERT_EQ(s.scene.NumFigures(), 1);
    ASSERT_TRUE(testsupport::WriteBytes(record.FilePath(), file.text));
    record.RestoreDeletedFigure();
    EXPECT_EQ(s.scene.NumFigures(), 1) << file.what;
    EXPECT_EQ(record.FindFigure(), nullptr) << file.what;
    EXPECT_STREQ(s.figure1->InternalName().c_str(), "Figure 1") << file.what;
    EXPECT_STREQ(s.figure1->Name().c_str(), name.c_str()) << file.what;
    EXPECT_EQ(s.figure1->FigureNumber(), 1) << file.what;
    for (const char* part : {"hip:1", "rShldr:1", "rForeArm:1"}) {
      ASSERT_NE(s.Part(part), nullptr) << file.what << " " << part;
      EXPECT_EQ(s.Part(part)->Figure(), s.figure1) << file.what << " " << part;
    }
    EXPECT_EQ(s.Part("hip:2"), nullptr) << file.what;
    EXPECT_EQ(TwoFigures::Values(s.figure1), values) << file.what;
    EXPECT_STREQ(s.lamp->InternalName().c_str(), "hand_lamp:1") << file.what;
  }
}

// The deletion of one of the two lights undone from its undo file, plain
// and compressed: a sound file brings the light back beside the other; a
// file damaged on disk so that it no longer holds the light brings nothing
// back and leaves the other light in place, where before the set read from
// it took the other light away as well.
TEST(UndoTwoFigures, LightUndoFileWithoutTheLightLeavesTheOtherLight) {
  const struct {
    const char* what;
    const char* text;  // null: the file as written
  } kFiles[] = {
      {"as written", nullptr},
      {"version only", "{\nversion\n\t{\n\tnumber 4.01\n\t}\n}\n"},
      {"empty block", "{\n}\n"},
  };
  struct KeptCompression {
    const bool was = BFile::CompressOutputFiles();
    ~KeptCompression() { BFile::SetCompressOutputFiles(was); }
  } kept;
  for (const bool compress : {false, true})
    for (const auto& file : kFiles) {
      BFile::SetCompressOutputFiles(compress);
      TwoFigures s;
      ASSERT_NO_FATAL_FAILURE(s.Load());
      DEActor3D* bulb = s.scene.GetActorByInternalName("BULB_COOL");
      ASSERT_NE(bulb, nullptr);
      DEActorDeletionUndoData record(s.scene.GetActorByInternalName("SPOT_WARM"));
      record.Remember(true);
      record.DeleteActor(false, true);
      ASSERT_EQ(s.scene.GetActorByInternalName("SPOT_WARM"), nullptr);
      if (file.text) {
        ASSERT_TRUE(testsupport::WriteBytes(record.FilePath(), file.text));
      }
      record.RestoreDeletedActor();
      const std::string what = std::string(file.what) + (compress ? " compressed" : "");
      if (file.text) {
        EXPECT_EQ(s.scene.NumLights(), 1) << what;
        EXPECT_EQ(s.scene.GetActorByInternalName("BULB_COOL"), bulb) << what;
        EXPECT_EQ(s.scene.GetActorByInternalName("SPOT_WARM"), nullptr) << what;
      } else {
        EXPECT_EQ(s.scene.NumLights(), 2) << what;
        EXPECT_NE(s.scene.GetActorByInternalName("BULB_COOL"), nullptr) << what;
        EXPECT_NE(s.scene.GetActorByInternalName("SPOT_WARM"), nullptr) << what;
      }
    }
}

// Constraints across the two figures: the second figure's hip constrained
// to the lamp in the first figure's hand, the first figure's shoulder to the
// second figure's forearm. Each figure deleted and brought back in turn,
// twice: every constraint comes back once, on its own part, with its value,
// aimed at the same actor of the right figure.
TEST(UndoTwoFigures, ConstraintsAcrossTheFiguresComeBackAfterEitherIsDeleted) {
  TwoFigures s;
  ASSERT_NO_FATAL_FAILURE(s.Load());
  DEConstraintParm* toLamp = s.Part("hip:2")->AddConstraintTarget(s.lamp);
  DEConstraintParm* toArm = s.Part("rShldr:1")->AddConstraintTarget(s.Part("rForeArm:2"));
  ASSERT_NE(toLamp, nullptr);
  ASSERT_NE(toArm, nullptr);
  toLamp->SetValue(0.4f);
  toArm->SetValue(0.7f);
  // The constraint channels of a part.
  auto constraints = [&s](const char* part) {
    std::vector<DEConstraintParm*> out;
    DEActor3D* a = s.Part(part);
    for (long k = 0; a && k < a->NumParms(); ++k)
      if (auto* c = dynamic_cast<DEConstraintParm*>(a->Parms().GetAt(static_cast<int>(k)))) out.push_back(c);
    return out;
  };
  auto expectBoth = [&](const std::string& what) {
    const std::vector<DEConstraintParm*> onHip = constraints("hip:2"), onShoulder = constraints("rShldr:1");
    ASSERT_EQ(onHip.size(), 1u) << what;
    ASSERT_EQ(onShoulder.size(), 1u) << what;
    EXPECT_EQ(onHip[0]->TargetActor(), s.scene.GetActorByExtactInternalName("hand_lamp:1")) << what;
    EXPECT_EQ(onShoulder[0]->TargetActor(), s.Part("rForeArm:2")) << what;
    EXPECT_EQ(onShoulder[0]->TargetActor()->Figure(), s.Part("hip:2")->Figure()) << what;
    EXPECT_NEAR(onHip[0]->Value(), 0.4f, 1e-5f) << what;
    EXPECT_NEAR(onShoulder[0]->Value(), 0.7f, 1e-5f) << what;
  };
  for (int round = 0; round < 2; ++round)
    for (const char* root : {"hip:1", "hip:2"}) {
      const std::string what = std::string(root) + " round " + std::to_string(round);
      DEFigureDeletionUndoData record(s.Part(root)->Figure());
      record.RememberFigure(true);
      record.DeleteFigure(true);
      ASSERT_EQ(s.scene.NumFigures(), 1) << what;
      record.RestoreDeletedFigure();
      ASSERT_EQ(s.scene.NumFigures(), 2) << what;
      expectBoth(what);
    }
}

// Every channel value of the actor, each followed by its keys' frames and
// values; empty without the actor.
std::vector<float> ChannelsAndKeys(DEActor3D* a) {
  std::vector<float> out;
  for (long k = 0; a && k < a->NumParms(); ++k) {
    DEParm* p = a->Parms().GetAt(static_cast<int>(k));
    out.push_back(p->Value());
    for (int i = 0; p->Interp() && i < p->Interp()->GetNumbKeys(); ++i) {
      out.push_back(static_cast<float>(p->Interp()->GetKey(i).frame));
      out.push_back(p->Interp()->GetKey(i).value);
    }
  }
  return out;
}

// The second figure hangs by its root from the first figure's forearm, and
// the first figure is deleted without the figures attached to it: the
// second figure stays, hung under the universe where it was. Undone, twice,
// the second figure's root is under the forearm again with the channel
// values, keys and world placement it had; before, it stayed under the
// universe with the channels the detaching had rewritten.
TEST(UndoTwoFigures, FigureHungFromTheDeletedFigureGoesBackUnderItsPart) {
  TwoFigures s;
  ASSERT_NO_FATAL_FAILURE(s.Load());
  DEActor3D* hip2 = s.Part("hip:2");
  hip2->SetParentByActor(s.Part("rForeArm:1"), false, false, true, nullptr, false, false, true, -1);
  s.Pose();
  const std::map<std::string, std::string> parents = s.Parents();
  // Every channel value and key of the hanging root.
  auto channels = [&s]() { return ChannelsAndKeys(s.Part("hip:2")); };
  const std::vector<float> values = channels();
  float world[4][4];
  TwoFigures::World(hip2, world);
  for (int round = 0; round < 2; ++round) {
    DEFigureDeletionUndoData record(s.Part("hip:1")->Figure());
    record.RememberFigure(false);
    record.DeleteFigure(false);
    ASSERT_EQ(s.scene.NumFigures(), 1) << round;
    ASSERT_NE(s.Part("hip:2"), nullptr) << round;
    EXPECT_STREQ(s.Part("hip:2")->Parent()->GetInternalName(), "UNIVERSE") << round;
    record.RestoreDeletedFigure();
    ASSERT_EQ(s.scene.NumFigures(), 2) << round;
    s.figure1 = s.Part("hip:1")->Figure();
    EXPECT_EQ(s.Parents(), parents) << round;
    EXPECT_EQ(channels(), values) << round;
    s.Pose();
    float now[4][4];
    TwoFigures::World(s.Part("hip:2"), now);
    TwoFigures::ExpectSameWorld(world, now, "hip:2");
  }
}

// The floor card holds the second figure by its root and a light, and is
// deleted alone: both stay, hung under the universe where they were.
// Undone, twice, both hang from the card again in their order, with the
// channel values, keys and world placement they had; before, they stayed
// under the universe with the channels the deletion had rewritten.
TEST(UndoTwoFigures, ChildrenOfAPropDeletedAloneGoBackUnderIt) {
  TwoFigures s;
  ASSERT_NO_FATAL_FAILURE(s.Load());
  DEActor3D* bulb = s.scene.GetActorByInternalName("BULB_COOL");
  ASSERT_NE(bulb, nullptr);
  s.Part("hip:2")->SetParentByActor(s.card, false, false, true, nullptr, false, false, true, -1);
  bulb->SetParentByActor(s.card, false, false, true, nullptr, false, false, true, -1);
  TwoFigures::Set(s.card, "yRotate", 35.0f);
  s.Pose();
  const std::map<std::string, std::string> parents = s.Parents();
  const char* const kChildren[] = {"hip:2", "BULB_COOL"};
  // Every channel value and key of the card's children.
  auto channels = [&]() {
    std::vector<float> out;
    for (const char* name : kChildren) {
      const std::vector<float> of = ChannelsAndKeys(s.scene.GetActorByExtactInternalName(name));
      out.insert(out.end(), of.begin(), of.end());
    }
    return out;
  };
  const std::vector<float> values = channels();
  float world[2][4][4];
  for (int c = 0; c < 2; ++c) TwoFigures::World(s.scene.GetActorByExtactInternalName(kChildren[c]), world[c]);
  DEActorDeletionUndoData record(s.card);
  record.Remember(false);
  for (int round = 0; round < 2; ++round) {
    record.DeleteActor(false, false);
    ASSERT_EQ(s.scene.GetActorByInternalName("floor_card"), nullptr) << round;
    ASSERT_EQ(s.scene.NumFigures(), 2) << round;
    for (const char* name : kChildren)
      EXPECT_STREQ(s.scene.GetActorByExtactInternalName(name)->Parent()->GetInternalName(), "UNIVERSE") << name;
    record.RestoreDeletedActor();
    DEActor3D* card = s.scene.GetActorByInternalName("floor_card");
    ASSERT_NE(card, nullptr) << round;
    EXPECT_EQ(s.Parents(), parents) << round;
    ASSERT_EQ(card->Children().GetCount(), 2) << round;
    EXPECT_STREQ(card->Children().GetAt(0)->GetInternalName(), "hip:2") << round;
    EXPECT_STREQ(card->Children().GetAt(1)->GetInternalName(), "BULB_COOL") << round;
    EXPECT_EQ(channels(), values) << round;
    s.Pose();
    for (int c = 0; c < 2; ++c) {
      float now[4][4];
      TwoFigures::World(s.scene.GetActorByExtactInternalName(kChildren[c]), now);
      TwoFigures::ExpectSameWorld(world[c], now, kChildren[c]);
    }
  }
}
