// Undo records of channel, actor and figure values: swapping twice gives
// everything back, records find their objects again by name after deletion
// and re-creation, and records of vanished objects do nothing.
#include <gtest/gtest.h>

#include <memory>

#include "ChannelScene.h"
#include "DEActorUndoData.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DEFigure.h"
#include "DEParmUndoData.h"

namespace {

// A fresh scene for each test, 100 frames long, holding one actor and one channel on it. Records
// find both again by the names given here, so a test that makes the channel anew has to spell them
// exactly the same.
struct UndoScene : ChannelScene {
  UndoScene() : ChannelScene(100) {
    box = AddActor("box");
    channel = AddParm(box, 111, "value", 65);
  }
  // Replaces the channel's own curve. The clear comes first because setting a key leaves those at
  // other frames in place: going from five keys to three would otherwise keep the extra two and
  // spoil the key counts. Layer curves are not touched.
  void Keys(DEParm* p, std::initializer_list<std::pair<int, float>> keys) {
    p->Interp()->ClearKeys();
    for (const auto& k : keys) p->Interp()->SetKeyFrame(k.first, k.second, nullptr);
  }
  DEActor3D* box;
  DEParm* channel;
};

}  // namespace

// The record takes its copy when it is constructed, so the first set of values must be in the
// channel before that and the edit must follow it.
TEST(ParmUndoData, SwapExchangesKeysAndValuesBothWays) {
  UndoScene s;
  s.Keys(s.channel, {{0, 1.0f}, {10, 2.0f}, {20, 3.0f}});
  s.channel->SetStaticValue(4.0f);
  s.channel->SetInitialValueOnly(0.5f);
  DEParmUndoData record(s.channel, false);
  EXPECT_EQ(record.KeyCount(), 3);
  EXPECT_STREQ(record.Tag().fName.c_str(), "value");
  EXPECT_STREQ(record.Tag().fActor.fName.c_str(), "box");
  s.Keys(s.channel, {{0, 1.0f}, {5, 2.0f}, {10, 3.0f}, {15, 4.0f}, {20, 5.0f}});
  s.channel->SetStaticValue(7.0f);
  s.channel->SetInitialValueOnly(0.25f);
  struct Step {
    int keys;
    float value, init;
    int recordKeys;
  } steps[] = {{3, 4.0f, 0.5f, 5}, {5, 7.0f, 0.25f, 3}, {3, 4.0f, 0.5f, 5}};
  for (const Step& st : steps) {
    record.SwapValues();
    EXPECT_EQ(s.channel->Interp()->GetNumbKeys(), st.keys);
    EXPECT_FLOAT_EQ(s.channel->StaticValue(), st.value);
    EXPECT_FLOAT_EQ(s.channel->InitialValue(), st.init);
    EXPECT_EQ(record.KeyCount(), st.recordKeys);
  }
  EXPECT_EQ(s.movie()->GetNumbFrames(), 100) << "the timeline keeps its length";
  EXPECT_EQ(record.FrameCount(), 100);
}

TEST(ParmUndoData, SwappedKeysShapeSplineAndTcbCurvesAgain) {
  // A curve evaluated before and after an edit has built its segments from
  // the edited keys; the swap must make either kind of spline use the keys
  // it puts back, not the segments of the edit.
  const struct {
    const char* kind;
    // Each case picks the member function that sets the kind of spline over a range of frames, so
    // both kinds run through the same steps.
    void (DEInterp::*range)(int, int);
  } cases[] = {{"spline", &DEInterp::SetRangeSpline}, {"tcb", &DEInterp::SetRangeTCBSpline}};
  for (const auto& c : cases) {
    UndoScene s;
    DEInterp* curve = s.channel->Interp();
    s.Keys(s.channel, {{0, 0.0f}, {10, 4.0f}, {20, 0.0f}, {30, 2.0f}});
    (curve->*c.range)(0, 30);
    // Frame 5 lies between the keys at 0 and 10, so its value depends on the segment built there
    // and not on a key alone.
    const float before = curve->FrameValue(5.0f);
    DEParmUndoData record(s.channel, false);
    curve->SetKeyFrame(10, -4.0f, nullptr);
    const float edited = curve->FrameValue(5.0f);
    // Moving the key at 10 from 4 to -4 must pull frame 5 down. If both values were equal, the
    // checks after the swaps would pass even with segments left over from the edit.
    ASSERT_LT(edited, before) << c.kind;
    record.SwapValues();
    EXPECT_FLOAT_EQ(curve->FrameValue(5.0f), before) << c.kind << " after the undo";
    record.SwapValues();
    EXPECT_FLOAT_EQ(curve->FrameValue(5.0f), edited) << c.kind << " after the redo";
  }
}

TEST(ParmUndoData, FrameLayerAndRememberedState) {
  UndoScene s;
  // With no frame given, the record takes the current one cut to a whole number: 12.7 gives 12,
  // where rounding would give 13.
  s.GoTo(12.7f);
  DEParmUndoData atNow(s.channel, false);
  EXPECT_EQ(atNow.Frame(), 12);
  DEParmUndoData atFive(s.channel, false, nullptr, 5);
  EXPECT_EQ(atFive.Frame(), 5);

  // The remembered state instead of the current one.
  s.Keys(s.channel, {{0, 1.0f}, {10, 2.0f}});
  s.channel->SetStaticValue(3.0f);
  s.channel->RememberForUndo();
  s.Keys(s.channel, {{0, 9.0f}});
  s.channel->SetStaticValue(6.0f);
  // With true, the record is filled from what RememberForUndo kept, 2 keys and 3.0, though the
  // channel now has 1 key and 6.0. The swap then puts the remembered state into the channel.
  DEParmUndoData remembered(s.channel, true);
  EXPECT_EQ(remembered.KeyCount(), 2);
  EXPECT_FLOAT_EQ(remembered.Value(), 3.0f);
  remembered.SwapValues();
  EXPECT_EQ(s.channel->Interp()->GetNumbKeys(), 2);
  EXPECT_FLOAT_EQ(s.channel->StaticValue(), 3.0f);
}

TEST(ParmUndoData, KeyFrameLayers) {
  UndoScene s;
  s.Keys(s.channel, {{0, 10.0f}});
  DEAnimationLayerManager* manager = s.scene.AnimationLayerManager();
  ASSERT_NE(manager, nullptr);
  DEKeyFrameLayer* layer = manager->CreateNewLayer();
  layer->SetStartFrame(0);
  layer->SetLength(50);
  // Copied into a string of its own, since the name is still needed to look for the layer after
  // the layer has been deleted.
  const std::string layerName = layer->Name();

  // A record without keys for that layer takes the layer curve away.
  DEParmUndoData empty(s.channel, false, layer, 3);
  EXPECT_EQ(empty.Keys(), nullptr);
  DELayerInterp* curve = layer->AddObject(s.channel);
  ASSERT_NE(curve, nullptr);
  curve->SetKeyFrame(2, 1.0f, nullptr);
  curve->SetKeyFrame(4, 2.0f, nullptr);
  empty.SwapValues();
  EXPECT_FALSE(layer->IsObjectIncluded(s.channel)) << "the channel left the layer";
  EXPECT_EQ(empty.KeyCount(), 2) << "the layer keys went into the record";
  // Swapping back adds the channel to the layer again with its keys.
  empty.SwapValues();
  ASSERT_TRUE(layer->IsObjectIncluded(s.channel));
  EXPECT_EQ(layer->FindInterp(s.channel)->GetNumbKeys(), 2);
  EXPECT_EQ(s.channel->Interp()->GetNumbKeys(), 1) << "the own curve is untouched";

  // When the layer has been deleted since, only the values are exchanged.
  DEParmUndoData onLayer(s.channel, false, layer, 3);
  s.channel->SetStaticValue(8.0f);
  // DeleteCurLayer is given no layer and removes the current one, so this one has to be made
  // current first.
  manager->SetCurrentLayer(layer);
  manager->DeleteCurLayer();
  ASSERT_EQ(manager->FindLayer(layerName.c_str()), nullptr);
  const int ownKeys = s.channel->Interp()->GetNumbKeys();
  onLayer.SwapValues();
  EXPECT_EQ(s.channel->Interp()->GetNumbKeys(), ownKeys);
  EXPECT_FLOAT_EQ(s.channel->StaticValue(), 0.0f);
}

TEST(ParmUndoData, FindsTheChannelAgainByItsNames) {
  UndoScene s;
  s.channel->SetStaticValue(2.0f);
  std::unique_ptr<DEParmUndoData> record(s.channel->CreateUndoData(false));
  EXPECT_EQ(record->FindParm(), s.channel);
  s.box->DeleteParm(s.channel, true);
  EXPECT_EQ(record->FindParm(), nullptr);
  record->SwapValues();  // nothing to act on

  DEParm* again = s.AddParm(s.box, 111, "value", 65);
  EXPECT_EQ(record->FindParm(), again);
  // The swap made while the channel was gone changed nothing, so the record still holds 2.0 and
  // hands it to the new channel, a different object with the same names.
  record->SwapValues();
  EXPECT_FLOAT_EQ(again->StaticValue(), 2.0f);

  // Which channels the tag names.
  DEActor3D* other = s.AddActor("other");
  DEParm* sameName = s.AddParm(other, 111, "value", 65);
  DEParm* otherName = s.AddParm(s.box, 111, "Value", 65);
  // A match needs both the actor's name and the channel's, compared with case: "value" on another
  // actor fails, and so does "Value" on the same one.
  struct Case {
    DEParm* parm;
    bool matches;
  } cases[] = {{again, true}, {sameName, false}, {otherName, false}, {nullptr, false}};
  for (const Case& c : cases) EXPECT_EQ(record->ParmMatchesNameTag(c.parm), c.matches);
}

TEST(ActorUndoData, SwapTwiceRestoresPointsAndChannels) {
  UndoScene s;
  s.box->SetEndPoint(0, 1, 0);
  const VERTEX o = {0, 0, 0};
  s.box->SetOriginalOrigin(&o);
  s.channel->SetStaticValue(1.0f);
  std::unique_ptr<DEActorUndoData> record(s.box->CreateUndoData(false, false));
  EXPECT_TRUE(record->Changed());
  EXPECT_EQ(record->ParmRecords().GetCount(), s.box->NumParms());

  s.box->SetEndPoint(0, 2, 0);
  const VERTEX moved = {1, 0, 0};
  s.box->SetOrigin(1, 0, 0);
  s.box->SetOriginalOrigin(&moved);
  s.channel->SetStaticValue(5.0f);
  record->SwapValues();
  EXPECT_FLOAT_EQ(s.box->OriginalOrigin()[0], 0.0f);
  EXPECT_FLOAT_EQ(s.box->OriginalEndPoint()[1], 1.0f);
  EXPECT_FLOAT_EQ(s.channel->StaticValue(), 1.0f);
  record->SwapValues();
  EXPECT_FLOAT_EQ(s.box->OriginalOrigin()[0], 1.0f);
  EXPECT_FLOAT_EQ(s.box->OriginalEndPoint()[1], 2.0f);
  EXPECT_FLOAT_EQ(s.channel->StaticValue(), 5.0f);

  // Nothing changed since PrepareForUndo: nothing to swap.
  s.box->PrepareForUndo(false);
  DEActorUndoData unchanged(s.box, true, false);
  EXPECT_FALSE(unchanged.Changed());
  for (long i = 0; i < unchanged.ParmRecords().GetCount(); ++i) EXPECT_EQ(unchanged.ParmRecords()[i], nullptr);
  // The second swap left the original origin at x = 1, so setting it back to 0 is a real change
  // from the prepared state.
  s.box->SetOriginalOrigin(&o);
  DEActorUndoData moved2(s.box, true, false);
  EXPECT_TRUE(moved2.Changed()) << "the original origin moved since";
}

TEST(ActorUndoData, TagMatchingAndVanishedActors) {
  UndoScene s;
  DEActorUndoData record(s.box, false, false);
  EXPECT_TRUE(record.ActorMatchesNameTag(s.box));
  EXPECT_FALSE(record.ActorMatchesNameTag(nullptr));
  DEActor3D* other = s.AddActor("Box");
  EXPECT_FALSE(record.ActorMatchesNameTag(other)) << "names are compared exactly";
  DEActorUndoData empty(false);
  EXPECT_FALSE(empty.ActorMatchesNameTag(s.box));
  EXPECT_EQ(empty.FindActor(), nullptr);
  empty.SwapValues();

  // A record whose actor was deleted keeps its channel records and does
  // nothing; destroying it deletes them directly.
  auto* gone = new DEActorUndoData(s.box, false, false);
  // DeleteProp is not told which actor to delete, so the box is selected first.
  s.scene.SelectActor(s.box, 0, false);
  s.scene.DeleteProp(true, false);
  EXPECT_EQ(gone->FindActor(), nullptr);
  gone->SwapValues();
  delete gone;
}

TEST(ActorStorageInfoUndoData, AssignmentKeepsTheFirstStorageApplyWritesIt) {
  UndoScene s;
  s.box->PutStorage(3, 40, "geom.obj", "geom.pmd");
  s.box->PutFirstStorage(2, 7, "first.obj", "first.pmd");
  s.box->SetFlag(DEActor3D::kFlagOwnMaterials, true);
  DEActorStorageInfoUndoData from(s.box);
  DEActorStorageInfoUndoData to;
  EXPECT_EQ(to.fStorageKind, 1);
  // A mark that differs from the 2 held by the source, so the check below can tell a kept value
  // from an assigned one.
  to.fFirstStorageKind = 9;
  to = from;
  EXPECT_EQ(to.fStorageKind, 3);
  EXPECT_EQ(to.fStorageNumber, 40);
  EXPECT_TRUE(to.fStorageFlag);
  EXPECT_EQ(to.fFirstStorageKind, 9) << "the first storage is not assigned";

  DEActor3D* other = s.AddActor("other");
  // Unlike assignment, applying writes both the current and the first storage, and the flag for
  // own materials with them.
  from.ApplyToActor(other);
  EXPECT_EQ(other->StorageKind(), 3);
  EXPECT_STREQ(other->StorageExtraName().c_str(), "geom.pmd");
  EXPECT_EQ(other->FirstStorageKind(), 2);
  EXPECT_STREQ(other->FirstStorageName().c_str(), "first.obj");
  EXPECT_TRUE(other->Flags() & DEActor3D::kFlagOwnMaterials);
  // A null actor is accepted and ignored.
  from.ApplyToActor(nullptr);
}

TEST(FigureUndoData, OneRecordPerBodyPartSwapTwiceRestores) {
  UndoScene s;
  EXPECT_EQ(s.scene.NewFigure(), 1);
  DEFigure* figure = s.scene.CurrentFigure();
  figure->SetInternalName("Figure 1");
  const char* names[] = {"hip:1", "chest:1", "head:1"};
  std::vector<DEParm*> channels;
  DEActor3D* parent = nullptr;
  for (const char* n : names) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(7, &s.scene, nullptr));
    a->SetInternalName(n, false, false);
    figure->AppendActor(a);
    if (parent) a->SetParentByActor(parent);
    parent = a;
    channels.push_back(s.AddParm(a, 111, "bend", 65));
    channels.back()->SetStaticValue(1.0f);
  }
  DEFigureUndoData empty;
  EXPECT_EQ(empty.FindFigure(), nullptr);
  empty.SwapValues();

  // One swap on the figure's record reaches every channel through the records of its body parts,
  // which stand in the order the parts were appended. The channels hold 1 when it is made, so the
  // swaps turn 4 into 1 and back into 4.
  DEFigureUndoData record(figure);
  EXPECT_EQ(record.FindFigure(), figure);
  ASSERT_EQ(record.ActorRecords().GetCount(), 3);
  EXPECT_STREQ(record.ActorRecords()[1]->Tag().fName.c_str(), "chest:1");
  for (DEParm* p : channels) p->SetStaticValue(4.0f);
  record.SwapValues();
  for (DEParm* p : channels) EXPECT_FLOAT_EQ(p->StaticValue(), 1.0f);
  record.SwapValues();
  for (DEParm* p : channels) EXPECT_FLOAT_EQ(p->StaticValue(), 4.0f);
}
