// Value operations in a scene of two figures whose body parts share names:
// dials on each figure's hip drive the chest of their own figure, and one of
// each figure's dials drives a part of the other figure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ChannelScene.h"
#include "DEFigure.h"
#include "DEFigureDeletionUndoData.h"
#include "DEValueOperation.h"
#include "FileScene.h"
#include "TempFolder.h"

namespace {

struct Dials {
  float lift1, bend1, lift2, bend2;
};

// The hips' dials are keyed linearly from frame 0 to frame 10.
Dials DialsAt(float frame) {
  return {0.4f * frame, 2.0f + 0.4f * frame, 1.0f - 0.2f * frame, 8.0f + 0.4f * frame};
}

// What each driven channel is worked out to be at a frame.
struct Driven {
  const char* actor;
  const char* parm;
  float (*value)(float frame);
};

const Driven kDriven[] = {
    // (own 5 + Lift × 2.5) × (Bend × 0.5)
    {"chest:1", "xRotate", [](float f) { Dials d = DialsAt(f); return (5.0f + 2.5f * d.lift1) * (0.5f * d.bend1); }},
    // (own 10 − Lift × 3) / (Bend × 2)
    {"chest:1", "yRotate", [](float f) { Dials d = DialsAt(f); return (10.0f - 3.0f * d.lift1) / (2.0f * d.bend1); }},
    // (Bend × 4) / own (keyed 4 to 8), then + the other figure's Bend × 0.5
    {"chest:1", "zRotate",
     [](float f) { Dials d = DialsAt(f); return 4.0f * d.bend1 / (4.0f + 0.4f * f) + 0.5f * d.bend2; }},
    // own 0.5 + Lift × delta 0.25
    {"chest:1", "xTran", [](float f) { return 0.5f + 0.25f * DialsAt(f).lift1; }},
    // own 1 + the key curve through (0, 1) and (6, 4) at Bend, held past 6
    {"chest:1", "yTran",
     [](float f) { float b = DialsAt(f).bend1; return 1.0f + (b >= 6.0f ? 4.0f : 1.0f + 3.0f * b / 6.0f); }},
    // the first figure's Lift drives the second figure's chest
    {"chest:2", "xRotate", [](float f) { return 5.0f + 2.5f * DialsAt(f).lift1; }},
    // and the second figure's own Lift its own chest
    {"chest:2", "yRotate", [](float f) { return 10.0f - 2.0f * DialsAt(f).lift2; }},
};

// The driven channels at frames 3 and 5, of one actor or of all.
void ExpectDrivenValues(DEScene& scene, const char* when, const char* only = nullptr) {
  for (const float frame : {3.0f, 5.0f}) {
    scene.fMovie->SetCurrentFrame(frame, false, false, false);
    for (const Driven& d : kDriven) {
      if (only && strcmp(only, d.actor) != 0) continue;
      DEActor3D* actor = scene.GetActorByExtactInternalName(d.actor);
      ASSERT_NE(actor, nullptr) << d.actor;
      DEParm* p = actor->FindParmByInternalName(d.parm);
      ASSERT_NE(p, nullptr) << d.actor << " " << d.parm;
      EXPECT_NEAR(ChannelScene::Value(p), d.value(frame), 1e-4f)
          << when << ": " << d.actor << " " << d.parm << " at frame " << frame;
    }
  }
}

DEFigure* FigureNamed(DEScene& scene, const char* name) {
  for (long i = 0; i < scene.NumFigures(); ++i)
    if (DEFigure* f = scene.FigureAt(i))
      if (strcmp(f->Name().c_str(), name) == 0) return f;
  return nullptr;
}

TEST(ValueOperationTwoFigures, DrivenValuesSurviveSavingAndReadingBack) {
  std::string saved, savedAgain, folder;
  {
    FileScene s;
    ASSERT_EQ(s.Read(s.Fixture("two_figures_dials.dv3")), 0);
    ASSERT_EQ(s.scene.NumFigures(), 2);
    ExpectDrivenValues(s.scene, "read");
    saved = s.Save("saved.dv3");
    folder = s.folder.Path();
  }
  // The other figure's part is named with its figure's number, although it
  // was read after the channel that reads it.
  EXPECT_NE(saved.find("\t\t\tvalueOpPlus\n\t\t\t\tFigure 2\n\t\t\t\thip:2\n\t\t\t\tBend\n"), std::string::npos);
  EXPECT_NE(saved.find("\t\t\tvalueOpPlus\n\t\t\t\tFigure 1\n\t\t\t\thip:1\n\t\t\t\tLift\n\t\t\t\tstrength 2.500000\n"),
            std::string::npos);
  FileScene again;
  again.Fixture("two_figures_dials.dv3");  // the meshes beside the saved file
  for (size_t at; (at = saved.find(folder)) != std::string::npos;) saved.replace(at, folder.size(), again.folder.Path());
  ASSERT_EQ(again.Read(saved, "saved.dv3"), 0);
  ASSERT_EQ(again.scene.NumFigures(), 2);
  ExpectDrivenValues(again.scene, "read back");
  savedAgain = again.Save("again.dv3");
  EXPECT_EQ(FirstDifference(saved, savedAgain), "");
}

// The fixture with a channel "Probe" (its own value 1) added to the second
// figure's chest, its block lines given.
std::string WithProbe(FileScene& s, const std::string& lines) {
  std::string text = s.Fixture("two_figures_dials.dv3");
  const std::string head = "actor chest:2\n";
  const size_t at = text.find("\t\t{\n", text.find(head));
  EXPECT_NE(at, std::string::npos);
  text.insert(at + 4, "\t\tvalueParm Probe\n\t\t\t{\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 1\n\t\t\t\t}\n" + lines +
                          "\t\t\t}\n");
  return text;
}

TEST(ValueOperationTwoFigures, HostileOperationLines) {
  const struct {
    const char* name;
    const char* lines;
    float expected;  // Probe at frame 5: Lift 2, Bend 4 on the first hip; Lift 0, Bend 10 on the second
  } cases[] = {
      // A figure that is not there: the part of that name in the owner's own
      // figure (1 + 2 × 10), never the other figure's (1 + 2 × 4).
      {"a figure that is not there, by the bare part name", "valueOpPlus\nFigure 3\nhip\nBend\nstrength 2\n", 21.0f},
      {"a figure that is not there, by its part", "valueOpPlus\nFigure 3\nhip:3\nBend\nstrength 2\n", 21.0f},
      {"an actor that is not there", "valueOpPlus\n_NO_FIG_\nnobody\nBend\nstrength 2\n", 1.0f},
      {"a channel that is not there", "valueOpPlus\nFigure 1\nhip:1\nMissing\nstrength 2\n", 1.0f},
      {"the second figure by its bare part name", "valueOpPlus\nFigure 2\nhip\nBend\nstrength 2\n", 21.0f},
      {"divide by a source times strength of 0", "valueOpDivideBy\nFigure 1\nhip:1\nBend\nstrength 0\n", 1.0f},
      {"a key operation without keys", "valueOpKey\nFigure 1\nhip:1\nBend\nbeginValueKeys\nendValueKeys\n", 1.0f},
      {"a key operation without a keys block", "valueOpKey\nFigure 1\nhip:1\nBend\n", 1.0f},
      {"keys out of order", "valueOpKey\nFigure 1\nhip:1\nBend\nbeginValueKeys\nvalueKey 6 4\nvalueKey 0 1\nendValueKeys\n",
       4.0f},
      {"a key at the same x twice",
       "valueOpKey\nFigure 1\nhip:1\nBend\nbeginValueKeys\nvalueKey 0 7\nvalueKey 6 4\nvalueKey 0 1\nendValueKeys\n", 4.0f},
      {"keys of no number",
       "valueOpKey\nFigure 1\nhip:1\nBend\nbeginValueKeys\nvalueKey nan 3\nvalueKey 0 1\nvalueKey 6 inf\nvalueKey 6 "
       "4\nvalueKey 3 nan\nendValueKeys\n",
       4.0f},
      {"a strength of no number", "valueOpPlus\nFigure 1\nhip:1\nBend\nstrength 0.5\nstrength nan\n", 3.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileScene s;
    ASSERT_EQ(s.Read(WithProbe(s, c.lines)), 0);
    s.scene.fMovie->SetCurrentFrame(5.0f, false, false, false);
    DEActor3D* chest = s.scene.GetActorByExtactInternalName("chest:2");
    ASSERT_NE(chest, nullptr);
    DEParm* probe = chest->FindParmByInternalName("Probe");
    ASSERT_NE(probe, nullptr);
    EXPECT_NEAR(ChannelScene::Value(probe), c.expected, 1e-4f);
    ExpectDrivenValues(s.scene, c.name);
  }
}

// Strengths, deltas and keys read from a file are saved as numbers that read
// back the same, small and large alike; those six decimals or six digits
// hold are written as they always were.
TEST(ValueOperationTwoFigures, StrengthsAndKeysReadBackAsSaved) {
  const struct {
    const char* name;
    const char* lines;
    const char* written;  // a line the save holds
  } cases[] = {
      {"an ordinary strength", "valueOpPlus\nFigure 1\nhip:1\nBend\nstrength 2.5\n", "strength 2.500000\n"},
      {"a strength below a millionth", "valueOpPlus\nFigure 1\nhip:1\nBend\nstrength 1e-07\n", "strength 1.00000001e-07\n"},
      {"a small delta", "valueOpDeltaAdd\nFigure 1\nhip:1\nBend\ndeltaAddDelta 0.0000123456\n", "deltaAddDelta 1.23456002e-05\n"},
      {"a strength six decimals hold", "valueOpTimes\nFigure 1\nhip:1\nBend\nstrength 1234.56789\n", "strength 1234.567871\n"},
      {"a key of more digits than six", "valueOpKey\nFigure 1\nhip:1\nBend\nbeginValueKeys\nvalueKey 0 1\nvalueKey 1234567 0.000000123\nendValueKeys\n",
       "valueKey 1234567 1.23e-07\n"},
      {"ordinary keys", "valueOpKey\nFigure 1\nhip:1\nBend\nbeginValueKeys\nvalueKey 0.5 1\nvalueKey 6 4.25\nendValueKeys\n",
       "valueKey 6 4.25\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string saved, folder;
    float strength = 0.0f;
    std::vector<std::pair<float, float>> keys;
    auto probeOp = [](DEScene& scene) {
      DEActor3D* chest = scene.GetActorByExtactInternalName("chest:2");
      DEParm* probe = chest ? chest->FindParmByInternalName("Probe") : nullptr;
      return probe && probe->NumValueOperations() == 1 ? probe->ValueOperations()->GetAt(0) : nullptr;
    };
    {
      FileScene s;
      ASSERT_EQ(s.Read(WithProbe(s, c.lines)), 0);
      DEValueOperation* op = probeOp(s.scene);
      ASSERT_NE(op, nullptr);
      strength = op->Strength();
      if (auto* key = dynamic_cast<DEValueOpKey*>(op))
        for (int i = 0; i < key->NumKeys(); ++i) keys.emplace_back(key->KeyX(i), key->KeyY(i));
      saved = s.Save("saved.dv3");
      folder = s.folder.Path();
    }
    EXPECT_NE(saved.find(c.written), std::string::npos) << saved.substr(saved.find("valueOp", saved.find("valueParm Probe")), 200);
    FileScene again;
    again.Fixture("two_figures_dials.dv3");
    for (size_t at; (at = saved.find(folder)) != std::string::npos;) saved.replace(at, folder.size(), again.folder.Path());
    ASSERT_EQ(again.Read(saved, "saved.dv3"), 0);
    DEValueOperation* op = probeOp(again.scene);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->Strength(), strength);
    if (auto* key = dynamic_cast<DEValueOpKey*>(op)) {
      ASSERT_EQ(key->NumKeys(), static_cast<int>(keys.size()));
      for (int i = 0; i < key->NumKeys(); ++i) {
        EXPECT_EQ(key->KeyX(i), keys[static_cast<size_t>(i)].first) << i;
        EXPECT_EQ(key->KeyY(i), keys[static_cast<size_t>(i)].second) << i;
      }
    }
    EXPECT_EQ(FirstDifference(saved, again.Save("again.dv3")), "");
  }
}

// Renaming the figures, a hip and the dials it holds leaves every dial
// driving what it drove, in the scene and once saved and read back: the
// operations name their sources as they are called when saved.
TEST(ValueOperationTwoFigures, RenamedFiguresPartsAndDialsKeepDriving) {
  std::string saved, folder;
  {
    FileScene s;
    ASSERT_EQ(s.Read(s.Fixture("two_figures_dials.dv3")), 0);
    FigureNamed(s.scene, "Runner")->SetName("Sprinter", false);
    FigureNamed(s.scene, "Walker")->SetName("Stroller", false);
    DEActor3D* hip1 = s.scene.GetActorByExtactInternalName("hip:1");
    DEActor3D* hip2 = s.scene.GetActorByExtactInternalName("hip:2");
    ASSERT_TRUE(hip1 && hip2);
    hip2->SetName("Pelvis", false, false);
    hip1->FindParmByInternalName("Lift")->SetInternalName("Raise");
    hip1->FindParmByInternalName("Bend")->SetName("Curl");
    hip2->FindParmByInternalName("Bend")->SetInternalName("Arch");
    ExpectDrivenValues(s.scene, "renamed");
    saved = s.Save("saved.dv3");
    folder = s.folder.Path();
  }
  EXPECT_EQ(saved.find("\t\t\t\tLift\n\t\t\t\tstrength 2.5"), std::string::npos) << "the first hip's Lift is Raise now";
  EXPECT_NE(saved.find("\t\t\t\thip:2\n\t\t\t\tArch\n"), std::string::npos);
  FileScene again;
  again.Fixture("two_figures_dials.dv3");
  for (size_t at; (at = saved.find(folder)) != std::string::npos;) saved.replace(at, folder.size(), again.folder.Path());
  ASSERT_EQ(again.Read(saved, "saved.dv3"), 0);
  ASSERT_NE(FigureNamed(again.scene, "Sprinter"), nullptr);
  ExpectDrivenValues(again.scene, "renamed and read back");
}

// Hostile chains and loops in a file: each of 1,000 dials on the second
// figure's hip reads the next one, named before it is read; two dials read
// each other; a dial reads itself. The file reads, its chain evaluates, the
// loops leave their own values, and nothing of the first figure is taken.
TEST(ValueOperationTwoFigures, ChainsAndLoopsReadFromAFile) {
  constexpr int kDepth = 1000;
  FileScene s;
  std::string text = s.Fixture("two_figures_dials.dv3");
  std::string dials;
  auto op = [](const char* kind, const std::string& parm, const char* strength) {
    return std::string("\t\t\t") + kind + "\n\t\t\t\tFigure 2\n\t\t\t\thip:2\n\t\t\t\t" + parm + "\n\t\t\t\tstrength " +
           strength + "\n";
  };
  auto dial = [](const std::string& name, const std::string& own, const std::string& ops) {
    return "\t\tvalueParm " + name + "\n\t\t\t{\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 " + own + "\n\t\t\t\t}\n" + ops +
           "\t\t\t}\n";
  };
  for (int i = 0; i < kDepth; ++i) {
    const std::string next = i + 1 < kDepth ? op("valueOpPlus", "link" + std::to_string(i + 1), "1") : std::string();
    dials += dial("link" + std::to_string(i), i + 1 < kDepth ? "0" : "3", next);
  }
  dials += dial("Ping", "1", op("valueOpPlus", "Pong", "2"));
  dials += dial("Pong", "10", op("valueOpTimes", "Ping", "3"));
  dials += dial("Self", "4", op("valueOpPlus", "Self", "5") + op("valueOpDivideBy", "Bend", "0"));
  const size_t at = text.find("\t\t{\n", text.find("actor hip:2\n"));
  ASSERT_NE(at, std::string::npos);
  text.insert(at + 4, dials);
  ASSERT_EQ(s.Read(text), 0);
  DEActor3D* hip = s.scene.GetActorByExtactInternalName("hip:2");
  ASSERT_NE(hip, nullptr);
  s.scene.fMovie->SetCurrentFrame(5.0f, false, false, false);
  DEParm* top = hip->FindParmByInternalName("link0");
  ASSERT_NE(top, nullptr);
  EXPECT_FLOAT_EQ(ChannelScene::Value(top), 3.0f);
  EXPECT_FALSE(top->IsAnimated());
  EXPECT_FLOAT_EQ(ChannelScene::Value(hip->FindParmByInternalName("Ping")), 1.0f);
  EXPECT_FLOAT_EQ(ChannelScene::Value(hip->FindParmByInternalName("Pong")), 10.0f);
  EXPECT_FLOAT_EQ(ChannelScene::Value(hip->FindParmByInternalName("Self")), 4.0f);
  EXPECT_FALSE(hip->FindParmByInternalName("Ping")->IsAnimated());
  ExpectDrivenValues(s.scene, "chains read");
}

// A file cut short inside an operation's lines or its keys reads without
// harm: what came before the cut is kept, and the scene saves.
TEST(ValueOperationTwoFigures, FilesCutShortInsideOperations) {
  const char* cuts[] = {
      "valueOpPlus\n",
      "valueOpPlus\nFigure 1\n",
      "valueOpPlus\nFigure 1\nhip:1\n",
      "valueOpPlus\nFigure 1\nhip:1\nLift\nstrength",
      "valueOpKey\nFigure 1\nhip:1\nBend\nbeginValueKeys\nvalueKey 1",
      "valueOpKey\nFigure 1\nhip:1\nBend\nbeginValueKeys\nvalueKey 1 2\n",
      "valueOpDeltaAdd\nFigure 1\nhip:1\nBend\ndeltaAddDelta",
  };
  for (const char* cut : cuts) {
    SCOPED_TRACE(cut);
    FileScene s;
    std::string text = s.Fixture("two_figures_dials.dv3");
    text = text.substr(0, text.find("actor chest:2\n")) + "actor chest:2\n\t{\n\tchannels\n\t\t{\n\t\tvalueParm Probe\n\t\t\t{\n" + cut;
    s.Read(text);
    ExpectDrivenValues(s.scene, "cut", "chest:1");
    EXPECT_FALSE(s.Save("saved.dv3").empty());
  }
}

// The scene is the current one while it lives.
struct CurrentScene {
  explicit CurrentScene(DEScene& scene) : previous(DEScene::msCurrentScene) { DEScene::msCurrentScene = &scene; }
  ~CurrentScene() { DEScene::msCurrentScene = previous; }
  DEScene* previous;
};

// Either figure deleted and brought back by undo, twice: while it is gone the
// kept figure's channel it drove holds its own value and what the kept
// figure's other operations give; once it is back, the dials of the kept
// figure drive its parts, and its dials drive the kept figure's, again, and
// never the same-named part of the wrong figure.
TEST(ValueOperationTwoFigures, DeletedFigureComesBackWithTheOperationsBetweenTheFigures) {
  const struct {
    const char* deleted;
    const char* kept;
    const char* parm;
    float whileGone;  // at frame 5
  } cases[] = {
      {"Runner", "chest:1", "zRotate", 4.0f * 4.0f / 6.0f},  // Bend × 4 / own, without the second figure's Bend
      {"Walker", "chest:2", "xRotate", 5.0f},                // its own value, without the first figure's Lift
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deleted);
    testsupport::TempFolderAsTmpdir temp;
    FileScene s;
    CurrentScene current(s.scene);
    ASSERT_EQ(s.Read(s.Fixture("two_figures_dials.dv3")), 0);
    DEFigure* figure = FigureNamed(s.scene, c.deleted);
    ASSERT_NE(figure, nullptr);
    DEFigureDeletionUndoData record(figure);
    record.RememberFigure(true);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      record.DeleteFigure(true);
      ASSERT_EQ(s.scene.NumFigures(), 1);
      s.scene.fMovie->SetCurrentFrame(5.0f, false, false, false);
      DEParm* p = s.scene.GetActorByExtactInternalName(c.kept)->FindParmByInternalName(c.parm);
      ASSERT_NE(p, nullptr);
      EXPECT_NEAR(ChannelScene::Value(p), c.whileGone, 1e-4f);
      record.RestoreDeletedFigure();
      ASSERT_EQ(s.scene.NumFigures(), 2);
      ExpectDrivenValues(s.scene, "restored");
      record.RememberFigure(true);  // redo deletes again from the figure read back
    }
  }
}

}  // namespace
