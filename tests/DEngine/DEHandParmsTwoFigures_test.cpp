// Hand dials in a scene of two figures whose parts share their names
// (rIndex1:1 and rIndex1:2, ...), each figure with two hands of fingers:
// every dial moves only its own hand's fingers by the worked joint factors,
// keys them where the timeline stands, and leaves the other hand and the
// other figure alone.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEHandParms.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "FileScene.h"

namespace {

const char* const kFingers[] = {"Index1", "Index2", "Index3", "Mid1", "Ring1", "Pinky1", "Thumb1", "Thumb2", "Thumb3"};

// Two figures of a BODY and two hands each. Figure 1's fingers turn in the
// order x, y, z (bend z, spread y); figure 2's in z, x, y (bend y, spread x),
// so a dial that used the wrong figure's order would show.
class TwoFigureHands : public ::testing::Test {
 protected:
  TwoFigureHands() : scene(file.scene) {
    scene.fMovie->SetNumbFrames(30);
    for (int f = 1; f <= 2; ++f) {
      scene.NewFigure();
      DEFigure* figure = scene.CurrentFigure();
      figure->SetFigureNumber(f);
      figures[f] = figure;
      const char* order = f == 1 ? "xyz" : "zxy";
      DEActor3D* body = Part(figure, "BODY", file.universe, order);
      figure->SetRootActor(body);
      for (const char* side : {"r", "l"}) {
        DEActor3D* hand = Part(figure, (std::string(side) + "Hand").c_str(), body, order);
        DEActor3D* index = hand;
        DEActor3D* thumb = hand;
        for (const char* finger : kFingers) {
          const std::string name = side + std::string(finger);
          DEActor3D* parent = hand;
          if (name.find("Index") != std::string::npos) parent = index;
          if (name.find("Thumb") != std::string::npos) parent = thumb;
          DEActor3D* a = Part(figure, name.c_str(), parent, order);
          if (name.find("Index") != std::string::npos) index = a;
          if (name.find("Thumb") != std::string::npos) thumb = a;
        }
      }
    }
  }

  DEActor3D* Part(DEFigure* figure, const char* base, DEActor3D* parent, const char* order) {
    const std::string name = std::string(base) + ":" + std::to_string(figure->FigureNumber());
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
    a->SetInternalName(name.c_str(), false, false);
    a->SetName(name.c_str(), false, false);
    if (parent) a->SetParentByActor(parent);
    a->SetFigure(figure);
    scene.AddActorToEnd(a, false, false);
    figure->AppendActor(a);
    a->AddStandardParms(order);
    parts[name] = a;
    return a;
  }

  DEActor3D* At(int figure, const std::string& base) { return parts[base + ":" + std::to_string(figure)]; }

  DEParm* Dial(int figure, const char* hand, int id, int code) {
    auto* p = static_cast<DEParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(id), &scene, nullptr));
    p->IParm("dial", 1, code, At(figure, hand), 0);
    At(figure, hand)->AddParm(p, true);
    return p;
  }

  // Tracks the dial from its rest to v, as a drag of it does.
  static void Drag(DEParm* dial, float v) {
    dial->BeginParmTracking();
    dial->SetValue(v);
    dial->DoFunction(1.0f);
    dial->EndParmTracking();
  }

  float Value(int figure, const std::string& base, int code) {
    float v = 0.0f;
    At(figure, base)->FindParmByCode(code)->GetValue(&v);
    return v;
  }

  // Every finger rotation of both figures, by part and channel code.
  std::map<std::string, float> Snapshot() {
    std::map<std::string, float> all;
    for (int f = 1; f <= 2; ++f)
      for (const char* side : {"r", "l"})
        for (const char* finger : kFingers)
          for (int code = 1; code <= 3; ++code) {
            const std::string name = side + std::string(finger);
            all[name + ":" + std::to_string(f) + "/" + std::to_string(code)] = Value(f, name, code);
          }
    return all;
  }

  FileScene file;
  DEScene& scene;
  std::map<int, DEFigure*> figures;
  std::map<std::string, DEActor3D*> parts;
};

// One dial on each of the four hands, each of another kind or value; the
// worked joint angles, and every other finger channel of both figures at 0.
TEST_F(TwoFigureHands, EachDialMovesOnlyItsOwnHand) {
  Drag(Dial(1, "rHand", 92, 46), 10.0f);  // grasp: bend z
  Drag(Dial(1, "lHand", 92, 46), 4.0f);
  Drag(Dial(2, "rHand", 94, 48), 6.0f);   // spread: figure 2's middle axis is x
  Drag(Dial(2, "lHand", 93, 47), 8.0f);   // thumb: y
  const struct {
    int figure;
    const char* part;
    int code;
    float want;
  } moved[] = {
      {1, "rIndex1", 3, 9.0f},  {1, "rIndex2", 3, 10.0f}, {1, "rIndex3", 3, 10.0f}, {1, "rMid1", 3, 9.0f},
      {1, "rRing1", 3, 9.0f},   {1, "rPinky1", 3, 9.0f},  {1, "lIndex1", 3, -3.6f}, {1, "lIndex2", 3, -4.0f},
      {1, "lIndex3", 3, -4.0f}, {1, "lMid1", 3, -3.6f},   {1, "lRing1", 3, -3.6f},  {1, "lPinky1", 3, -3.6f}, {2, "rIndex1", 1, 6.0f},
      {2, "rMid1", 1, 3.0f},    {2, "rRing1", 1, -3.0f},  {2, "rPinky1", 1, -6.0f}, {2, "lThumb1", 2, 7.2f},
      {2, "lThumb2", 2, 8.0f},  {2, "lThumb3", 2, 8.0f},
  };
  std::map<std::string, float> want;
  for (const auto& [key, v] : Snapshot()) want[key] = 0.0f;
  for (const auto& m : moved) want[std::string(m.part) + ":" + std::to_string(m.figure) + "/" + std::to_string(m.code)] = m.want;
  for (const auto& [key, v] : Snapshot()) EXPECT_NEAR(v, want[key], 1e-4) << key;
}

// A grasp dragged at frame 0 and again at frame 10 keys each finger at both
// frames with what it had there; the other figure's same-named fingers get
// no keys.
TEST_F(TwoFigureHands, DragsAtTwoFramesKeyBoth) {
  DEParm* grasp = Dial(2, "rHand", 92, 46);
  scene.fMovie->GoToFrame(0);
  Drag(grasp, 10.0f);
  scene.fMovie->GoToFrame(10);
  Drag(grasp, 20.0f);  // from the rest at 0: 20 more
  const struct {
    const char* part;
    int frame;
    float want;
  } keys[] = {{"rIndex1", 0, 9.0f}, {"rIndex1", 10, 27.0f}, {"rIndex3", 0, 10.0f}, {"rIndex3", 10, 30.0f}};
  for (const auto& k : keys) {
    SCOPED_TRACE(std::string(k.part) + " frame " + std::to_string(k.frame));
    scene.fMovie->GoToFrame(k.frame);
    EXPECT_NEAR(Value(2, k.part, 2), k.want, 1e-4);
    EXPECT_EQ(Value(1, k.part, 2), 0.0f);
    EXPECT_EQ(Value(1, k.part, 3), 0.0f);
  }
  DEParm* bend = At(2, "rIndex1")->FindParmByCode(2);
  EXPECT_GE(bend->Interp()->FindKeyIndex(0), 0);
  EXPECT_GE(bend->Interp()->FindKeyIndex(10), 0);
  EXPECT_LT(At(1, "rIndex1")->FindParmByCode(3)->Interp()->FindKeyIndex(10), 0);
}

// A dial on a finger tip (no fingers below it) or on a hand of a side that
// has no fingers of its own name moves nothing in either figure.
TEST_F(TwoFigureHands, DialsOnPartsWithoutFingersMoveNothing) {
  const std::map<std::string, float> before = Snapshot();
  Drag(Dial(2, "rIndex3", 94, 48), 10.0f);    // a finger tip: no children
  DEActor3D* odd = Part(figures[1], "cHand", At(1, "BODY"), "xyz");
  Part(figures[1], "cIndex1", odd, "xyz");
  Drag(Dial(1, "cHand", 92, 46), 10.0f);      // a side of no name
  const std::map<std::string, float> after = Snapshot();
  for (const auto& [key, v] : before) EXPECT_EQ(after.at(key), v) << key;
  EXPECT_EQ(Value(1, "cIndex1", 3), 0.0f);
}

// Saved and read back, each figure's fingers have the bends and keys the
// dials gave them, and each hand has its own dials again, at rest.
TEST_F(TwoFigureHands, SavedAndReadBackTheSame) {
  Drag(Dial(1, "rHand", 92, 46), 10.0f);
  Drag(Dial(1, "lHand", 94, 48), 4.0f);
  Drag(Dial(2, "rHand", 93, 47), 6.0f);
  scene.fMovie->GoToFrame(10);
  Drag(Dial(2, "lHand", 92, 46), 8.0f);
  scene.fMovie->GoToFrame(0);
  const std::map<std::string, float> at0 = Snapshot();
  scene.fMovie->GoToFrame(10);
  const std::map<std::string, float> at10 = Snapshot();
  const std::string text = file.Save("hands.dv3");
  ASSERT_NE(text.find("handSpread"), std::string::npos);
  ASSERT_NE(text.find("thumbGrasp"), std::string::npos);
  ASSERT_NEAR(at10.at("lIndex1:2/2"), -7.2f, 1e-4);

  FileScene back;
  ASSERT_EQ(back.Read(text, "hands.dv3"), 0);
  ASSERT_EQ(back.scene.NumFigures(), 2);
  for (int frame : {0, 10}) {
    back.scene.fMovie->GoToFrame(frame);
    for (const auto& [key, v] : frame == 0 ? at0 : at10) {
      const std::string name = key.substr(0, key.find('/'));
      DEActor3D* a = back.scene.GetActorByExtactInternalName(name.c_str());
      ASSERT_NE(a, nullptr) << name;
      float got = 0.0f;
      a->FindParmByCode(std::stoi(key.substr(key.find('/') + 1)))->GetValue(&got);
      EXPECT_NEAR(got, v, 1e-4) << key << " frame " << frame;
    }
  }
  const struct {
    const char* hand;
    int id;
  } dials[] = {{"rHand:1", 92}, {"lHand:1", 94}, {"rHand:2", 93}, {"lHand:2", 92}};
  for (const auto& d : dials) {
    DEActor3D* hand = back.scene.GetActorByExtactInternalName(d.hand);
    ASSERT_NE(hand, nullptr) << d.hand;
    int found = 0;
    for (long i = 0; i < hand->NumParms(); ++i) {
      DEParm* p = hand->Parms().GetAt(static_cast<int>(i));
      if (p->ObjectID() < 92 || p->ObjectID() > 94) continue;
      ++found;
      EXPECT_EQ(static_cast<int>(p->ObjectID()), d.id) << d.hand;
      EXPECT_TRUE(p->Flags() & kParmMeta) << d.hand;
      EXPECT_EQ(p->Value(), 0.0f) << d.hand;
    }
    EXPECT_EQ(found, 1) << d.hand;
  }
}

// A left hand of the second figure written as its right-hand counterpart
// (a mirrored hand set) under an internal name far longer than usual: the
// whole name is written with its side turned, the first figure's right hand
// is not written, and the fingers keep their names.
TEST_F(TwoFigureHands, MirroredWriteOfALongHandName) {
  const std::string tail(400, 'w');
  DEActor3D* hand = At(2, "lHand");
  hand->SetInternalName(("l" + tail + ":2").c_str(), false, false);
  const std::string path = file.folder.Path() + "/mirror.dv3";
  gIOFlags = kIORightHandNames;
  {
    std::unique_ptr<BFile> out(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false));
    ASSERT_TRUE(out);
    EXPECT_TRUE(hand->DoSave(out.get()));
    EXPECT_TRUE(At(1, "rHand")->DoSave(out.get()));  // no left-hand name: left out
    out->Close();
  }
  gIOFlags = 0;
  const std::string text = testsupport::ReadBytes(path);
  EXPECT_NE(text.find(" r" + tail + "\n"), std::string::npos);
  EXPECT_EQ(text.find("rHand"), std::string::npos);
  EXPECT_STREQ(hand->GetInternalName(), ("l" + tail + ":2").c_str());
}

}  // namespace
