// Two figures whose parts share names (hip and chest, each part with a
// channel-group tree of its own: nested groups, channels named like the
// other group's, a channel moved between groups, a group emptied) and two
// cloth simulators of their own names and settings, each draping its own
// props and colliding with its own bodies, one naming a part of the second
// figure and the other a part of the first. Each reads, lists and writes back
// its own, figures and props deleted leave the other's links right, and
// hostile files are read with a warning and without another figure's data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BError.h"
#include "BSimpleTreeNode.h"
#include "DEActor3D.h"
#include "DEActorDeletionUndoData.h"
#include "DEClothSimulator.h"
#include "DEClothSimulatorManager.h"
#include "DEFigure.h"
#include "DEFigureDeletionUndoData.h"
#include "DELight.h"
#include "DEParmHierarchy.h"
#include "DEScene.h"
#include "FileScene.h"
#include "TempFolder.h"

namespace {

// Collects the warnings shown while it lives.
struct Warnings : BAlert {
  Warnings() : saved(BError::SetAlertObject(this)) {}
  ~Warnings() override { BError::msAlert = saved; }
  BError::RESPONSE Show(BError::TYPE, long, const char* text) override {
    texts.push_back(text ? text : "");
    return BError::kNoResponse;
  }
  bool Told(const std::string& text) const { return std::find(texts.begin(), texts.end(), text) != texts.end(); }
  BAlert* saved;
  std::vector<std::string> texts;
};

struct TwoFigures : FileScene {
  DEClothSimulatorManager& Manager() { return *scene.ClothSimulatorManager(); }
  DEClothSimulator* Sim(const char* name) { return Manager().FindSimulator(name); }
  DEFigure* Figure(const char* name) { return scene.GetFigureByName(name); }
  // The part of that base name ("chest") of the named figure.
  DEActor3D* Part(const char* figure, const char* base) {
    DEFigure* f = Figure(figure);
    return f ? f->FindBodyPartByInternalName((std::string(base) + ":" + std::to_string(f->FigureNumber())).c_str())
             : nullptr;
  }
  // Reads text written by another scene, its geometry paths moved here
  // (the text as read kept in moved).
  int ReadFrom(const FileScene& other, std::string text) {
    Fixture("cloth_groups_two.dv3");
    for (size_t at; (at = text.find(other.folder.Path())) != std::string::npos;)
      text.replace(at, other.folder.Path().size(), folder.Path());
    moved = text;
    return Read(text, "again.dv3");
  }
  std::string moved;
};

// A channel-group tree as text: "Pose(Turn(xRotate),bend),Spare*()", a
// collapsed group with a star, channel leaves bare.
std::string TreeText(BSimpleTreeNode* node) {
  std::string out;
  for (long i = 0; node && i < node->fChildren.GetCount(); ++i) {
    BSimpleTreeNode* child = node->fChildren[i];
    auto* info = dynamic_cast<DEParmHierNodeInfo*>(child->fData);
    if (i) out += ",";
    out += child->fName;
    if (info && info->kind == DEParmHierNodeInfo::kGroup)
      out += std::string(info->collapsed ? "*" : "") + "(" + TreeText(child) + ")";
  }
  return out;
}

std::vector<std::string> Names(const std::vector<DEActor3D*>& actors) {
  std::vector<std::string> out;
  for (DEActor3D* a : actors) out.push_back(a->GetInternalName());
  return out;
}
std::vector<std::string> Names(const std::vector<std::unique_ptr<DESimObject>>& objects) {
  std::vector<std::string> out;
  for (const auto& o : objects)
    out.push_back(o->Figure() ? o->Figure()->Name().c_str() : o->Actor()->GetInternalName());
  return out;
}

// The text of a simulator's block in a saved scene.
std::string SimBlock(const std::string& text, const char* name) {
  const size_t at = text.find(std::string("\nclothSimulator ") + name + "\n");
  if (at == std::string::npos) return std::string();
  return text.substr(at, text.find("\n\t}\n", at) - at);
}

// What each part's tree reads as: the file's entries with a later
// "parmNode" moving its channel (hip:2's "bend" leaves its "Turn" empty),
// and two groups of one name under one parent read as one.
struct PartTree {
  const char* figure;
  const char* part;
  const char* tree;
};
const PartTree kTrees[] = {
    {"Wren", "hip", "Pose(Turn(xRotate),bend),Spare*()"},
    {"Wren", "chest", "Pose(xRotate,Lean(lean))"},
    {"Osric", "hip", "Turn(),Pose(Turn(xRotate),bend)"},
    {"Osric", "chest", "Lean*(lean),Pose(xRotate)"},
};

void ExpectTrees(TwoFigures& s, const char* when) {
  for (const PartTree& t : kTrees) {
    DEActor3D* part = s.Part(t.figure, t.part);
    ASSERT_NE(part, nullptr) << when << ": " << t.figure << " " << t.part;
    EXPECT_EQ(TreeText(part->ParmHierarchy()), t.tree) << when << ": " << t.figure << " " << t.part;
  }
}

// Each simulator's own settings and links, the figure parts by the figure
// they belong to.
void ExpectSimulators(TwoFigures& s, const char* when) {
  DEClothSimulator* drape = s.Sim("Drape");
  DEClothSimulator* billow = s.Sim("Billow");
  ASSERT_TRUE(drape && billow) << when;
  ASSERT_EQ(s.Manager().Simulators().size(), 2u) << when;
  struct Settings {
    DEClothSimulator* sim;
    int start, end;
    float step, maxStep;
    bool collide;
    int method;
    bool vertexFace, edgeEdge, defaults;
    int transition;
  } const settings[] = {{drape, 5, 60, 0.25f, 0.125f, true, 3, true, true, false, 7},
                        {billow, 2, 90, 0.75f, 0.5f, false, 1, false, true, true, 3}};
  for (const Settings& e : settings) {
    SCOPED_TRACE(std::string(when) + ": " + e.sim->Name().c_str());
    EXPECT_EQ(e.sim->startFrame, e.start);
    EXPECT_EQ(e.sim->endFrame, e.end);
    EXPECT_FLOAT_EQ(e.sim->step, e.step);
    ASSERT_TRUE(e.sim->solver);
    EXPECT_FLOAT_EQ(e.sim->solver->userMaxStepSize, e.maxStep);
    EXPECT_EQ(e.sim->solver->clothCollision, e.collide);
    EXPECT_EQ(e.sim->solver->clothClothMethod, e.method);
    EXPECT_EQ(e.sim->vertexFaceCollision, e.vertexFace);
    EXPECT_EQ(e.sim->edgeEdgeCollision, e.edgeEdge);
    EXPECT_EQ(e.sim->useDefaultProperties, e.defaults);
    EXPECT_EQ(e.sim->transitionFrames, e.transition);
  }
  EXPECT_EQ(Names(drape->ClothActors()), (std::vector<std::string>{"shawl"})) << when;
  EXPECT_EQ(Names(drape->ClothFigures()), (std::vector<std::string>{"Wren"})) << when;
  EXPECT_EQ(Names(drape->CollisionActors()), (std::vector<std::string>{"bench", "chest:2"})) << when;
  EXPECT_EQ(Names(billow->ClothActors()), (std::vector<std::string>{"veil", "chest:2"})) << when;
  EXPECT_TRUE(billow->ClothFigures().empty()) << when;
  EXPECT_EQ(Names(billow->CollisionActors()), (std::vector<std::string>{"rug", "hip:1"})) << when;
  if (drape->CollisionActors().size() == 2) {
    EXPECT_EQ(drape->CollisionActors()[1], s.Part("Osric", "chest")) << when;
  }
  if (billow->ClothActors().size() == 2) {
    EXPECT_EQ(billow->ClothActors()[1]->Actor(), s.Part("Osric", "chest")) << when;
  }
  if (billow->CollisionActors().size() == 2) {
    EXPECT_EQ(billow->CollisionActors()[1], s.Part("Wren", "hip")) << when;
  }
  // Each cloth object keeps its own groups, the point groups every one has
  // after them.
  struct Groups {
    const DESimObject* object;
    std::vector<std::string> fixed, chore, dynamic;
    int transition;
  };
  const std::vector<Groups> groups = {
      {drape->ClothActors()[0].get(), {"shawlPin", "_constrained_"}, {"shawlChore", "_choreographed_"},
       {"shawlFree", "_default_"}, 7},
      {billow->ClothActors()[0].get(), {"veilPin", "_constrained_"}, {"veilChore", "_choreographed_"},
       {"veilFree", "_default_"}, 11},
      {billow->ClothActors().size() > 1 ? billow->ClothActors()[1].get() : nullptr, {"_constrained_"},
       {"_choreographed_"}, {"chestFree", "_default_"}, 3}};
  for (const Groups& g : groups) {
    ASSERT_NE(g.object, nullptr) << when;
    SCOPED_TRACE(std::string(when) + ": " + g.object->Actor()->GetInternalName());
    EXPECT_EQ(g.object->fixOnBodyGroups, g.fixed);
    EXPECT_EQ(g.object->choreographedGroups, g.chore);
    EXPECT_EQ(g.object->dynamicGroups, g.dynamic);
    EXPECT_EQ(g.object->transitionFrames, g.transition);
  }
  EXPECT_EQ(drape->ClothFigures()[0]->transformGroups, std::vector<std::string>{"wrenArms"}) << when;
  ASSERT_EQ(drape->AddedFigures().size(), 1u) << when;
  EXPECT_STREQ(drape->AddedFigures()[0].name.c_str(), "Osric") << when;
}

TEST(ClothSimulatorTwoFigures, EachSimulatorAndPartTreeReadsAndWritesBackItsOwn) {
  TwoFigures s;
  Warnings warnings;
  ASSERT_EQ(s.Read(s.Fixture("cloth_groups_two.dv3")), 0);
  EXPECT_TRUE(warnings.texts.empty()) << warnings.texts.front();
  ExpectSimulators(s, "read");
  ExpectTrees(s, "read");
  const std::string first = s.Save("first.dv3");
  // A body part is written as any prop is: a part named by a simulator must
  // not be left out of its block.
  const std::string drape = SimBlock(first, "Drape");
  const std::string billow = SimBlock(first, "Billow");
  EXPECT_NE(drape.find("\n\tbodyProp chest:2\n"), std::string::npos) << drape;
  EXPECT_EQ(drape.find("clothProp chest:2"), std::string::npos) << drape;
  EXPECT_NE(billow.find("\n\tclothProp chest:2\n\t\t{\n\t\tfixOnBodyGroups\t\t _constrained_\n"), std::string::npos)
      << billow;
  EXPECT_NE(billow.find("\n\tbodyProp hip:1\n"), std::string::npos) << billow;
  EXPECT_EQ(billow.find("shawl"), std::string::npos) << billow;
  TwoFigures again;
  ASSERT_EQ(again.ReadFrom(s, first), 0);
  EXPECT_TRUE(warnings.texts.empty()) << warnings.texts.front();
  ExpectSimulators(again, "read back");
  ExpectTrees(again, "read back");
  EXPECT_EQ(FirstDifference(again.Save("second.dv3"), again.moved), "");
}

// Either figure deleted: every simulator lets go of all its parts, not only
// of its root, and keeps the other figure's parts and its props; the save
// names none of the deleted parts. Undone, the figure and its parts are
// back in the simulators.
TEST(ClothSimulatorTwoFigures, DeletingEitherFigureAndUndoingItKeepsEachSimulatorsLinks) {
  struct Case {
    const char* doomed;
    std::vector<std::string> drapeCloth, drapeFigures, drapeBodies, billowCloth, billowBodies;
    const char* gone;  // a part of the deleted figure
  } const cases[] = {
      {"Osric", {"shawl"}, {"Wren"}, {"bench"}, {"veil"}, {"rug", "hip:1"}, "chest:2"},
      {"Wren", {"shawl"}, {}, {"bench", "chest:2"}, {"veil", "chest:2"}, {"rug"}, "hip:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doomed);
    testsupport::TempFolderAsTmpdir privateTemp;
    TwoFigures s;
    ASSERT_EQ(s.Read(s.Fixture("cloth_groups_two.dv3")), 0);
    DEActor3D* staying = s.Part(strcmp(c.doomed, "Osric") == 0 ? "Wren" : "Osric", "chest");
    const std::string before = s.Save("before.dv3");
    DEFigureDeletionUndoData record(s.Figure(c.doomed));
    record.RememberFigure(true);
    record.DeleteFigure(true);
    ASSERT_EQ(s.scene.NumFigures(), 1);
    DEClothSimulator* drape = s.Sim("Drape");
    DEClothSimulator* billow = s.Sim("Billow");
    EXPECT_EQ(Names(drape->ClothActors()), c.drapeCloth);
    EXPECT_EQ(Names(drape->ClothFigures()), c.drapeFigures);
    EXPECT_EQ(Names(drape->CollisionActors()), c.drapeBodies);
    EXPECT_EQ(Names(billow->ClothActors()), c.billowCloth);
    EXPECT_EQ(Names(billow->CollisionActors()), c.billowBodies);
    if (std::find(c.billowCloth.begin(), c.billowCloth.end(), "chest:2") != c.billowCloth.end()) {
      ASSERT_EQ(billow->ClothActors().size(), 2u);
      EXPECT_EQ(billow->ClothActors()[1]->Actor(), staying);
      EXPECT_EQ(billow->ClothActors()[1]->dynamicGroups, (std::vector<std::string>{"chestFree", "_default_"}));
    }
    const std::string saved = s.Save("saved.dv3");
    for (const char* sim : {"Drape", "Billow"})
      EXPECT_EQ(SimBlock(saved, sim).find(std::string(" ") + c.gone + "\n"), std::string::npos) << sim;
    // Nor is a deleted figure added, which a read would not find.
    EXPECT_EQ(SimBlock(saved, "Drape").find(std::string("addFigure ") + c.doomed), std::string::npos);
    const char* stayingTree = strcmp(c.doomed, "Osric") == 0 ? kTrees[1].tree : kTrees[3].tree;
    EXPECT_EQ(TreeText(staying->ParmHierarchy()), stayingTree);
    record.RestoreDeletedFigure();
    ASSERT_EQ(s.scene.NumFigures(), 2);
    ExpectTrees(s, "restored");
    // The figure back is draped and collided with as before, each of its
    // parts in its own place and with its own groups, and both simulators
    // save as they were read.
    ExpectSimulators(s, "restored");
    const std::string after = s.Save("after.dv3");
    for (const char* sim : {"Drape", "Billow"})
      EXPECT_EQ(FirstDifference(SimBlock(after, sim), SimBlock(before, sim)), "") << sim;
  }
}

// A value of the fixture's Drape block replaced: numbers that are no whole
// numbers the frames can take are refused with a warning, the value before
// stays, and Billow keeps its own.
TEST(ClothSimulatorTwoFigures, FrameRangesAndCountsOfNoNumberKeepTheValuesBefore) {
  struct Case {
    const char* line;  // of Drape's block
    const char* bad;
  } const cases[] = {
      {"frameRange    5    60", "frameRange    nan    70"},
      {"frameRange    5    60", "frameRange    inf    -inf"},
      {"frameRange    5    60", "frameRange    0    2147483648"},
      {"frameRange    5    60", "frameRange    -2147483649    9"},
      {"frameRange    5    60", "frameRange    99999999999999999999    1"},
      {"transition\t\t7", "transition\t\t2147483648"},
      {"transition\t\t7", "transition\t\tnan"},
      {"frameRange    5    60", "frameRange    12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad);
    TwoFigures s;
    std::string text = s.Fixture("cloth_groups_two.dv3");
    const size_t at = text.find(c.line);
    ASSERT_NE(at, std::string::npos);
    const size_t eol = text.find('\n', at);
    text.insert(eol, std::string("\n") + std::string(text.begin() + static_cast<long>(text.rfind('\n', at)) + 1,
                                                      text.begin() + static_cast<long>(at)) + c.bad);
    testing::internal::CaptureStdout();
    Warnings warnings;
    ASSERT_EQ(s.Read(text), 0);
    const std::string told = testing::internal::GetCapturedStdout();
    const std::string keyword(c.bad, strcspn(c.bad, " \t"));
    EXPECT_NE(told.find("\"" + keyword + "\" has "), std::string::npos) << told;
    ExpectSimulators(s, "read");
    EXPECT_NE(s.Save("saved.dv3").find("\tframeRange    5    60\n"), std::string::npos);
  }
}

// Hostile entries put into the fixture: each is read with a warning or kept
// to its own part, without a crash or a hang, and the other figure's trees
// and the simulators that are named rightly stay as they were.
TEST(ClothSimulatorTwoFigures, HostileGroupTreesAndClothEntriesStayWithTheirOwn) {
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "groupNode g" + std::to_string(i) + "\n{\n";
  deep += "parmNode xRotate\n";
  for (int i = 0; i < 10000; ++i) deep += "}\n";
  struct Case {
    const char* name;
    const char* at;  // where the entry goes
    std::string entry;
    const char* warning;  // told, or null
    bool wrenHipChanged;  // a tree entry of Wren's hip, which then reads otherwise
  } const cases[] = {
      {"a tree 10,000 deep", "\t\tgroups\n\t\t\t{\n", deep, nullptr, true},
      {"another part's and a missing channel", "\t\tgroups\n\t\t\t{\n",
       "groupNode Odd\n{\nparmNode lean\nparmNode ghost\n}\n", nullptr, true},
      {"a missing cloth prop", "\n\tclothProp shawl\n",
       "\n\tclothProp ghost\n\t\t{\n\t\tdynamicGroups\t\tlost\n\t\ttransition\t\t99\n\t\t}",
       "Cannot find cloth prop [ ghost ]", false},
      {"a missing body prop", "\n\tbodyProp bench\n", "\n\tbodyProp ghost body\n\t\t{\n\t\t}",
       "Cannot find body prop [ ghost body ]", false},
      {"a missing cloth figure", "\n\tclothFigure Wren\n",
       "\n\tclothFigure Nobody\n\t\t{\n\t\ttransformGroups\t\t lost\n\t\t}", "Cannot find figure [ Nobody ]",
       false},
      // The scene's parts of those names belong to other figures.
      {"parts of figures not in the scene", "\n\tbodyProp rug\n",
       "\n\tclothProp hip:7\n\t\t{\n\t\tdynamicGroups\t\tstolen\n\t\t}\n\n\tbodyProp chest:9\n\t\t{\n\t\t}",
       "Cannot find body prop [ chest:9 ]", false},
      {"a missing added figure", "\n\taddFigure Osric\n",
       "\n\taddFigure Nobody\n\t\t{\n\t\tignorebodyparts\t\t lHand\n\t\t}", "Cannot find figure [ Nobody ]",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoFigures s;
    std::string text = s.Fixture("cloth_groups_two.dv3");
    const size_t at = text.find(c.at);
    ASSERT_NE(at, std::string::npos);
    // A tree's entries go first in its block, a cloth entry before the one
    // named.
    if (c.wrenHipChanged)
      text.insert(at + strlen(c.at), c.entry);
    else
      text.insert(at, c.entry);
    Warnings warnings;
    testing::internal::CaptureStdout();
    ASSERT_EQ(s.Read(text), 0);
    testing::internal::GetCapturedStdout();
    if (c.warning) {
      EXPECT_TRUE(warnings.Told(c.warning)) << (warnings.texts.empty() ? "" : warnings.texts.front());
    }
    if (strstr(c.name, "figures not in")) {
      EXPECT_TRUE(warnings.Told("Cannot find cloth prop [ hip:7 ]"));
    }
    ExpectSimulators(s, "read");
    for (const PartTree& t : kTrees) {
      if (c.wrenHipChanged && t.figure == std::string("Wren") && t.part == std::string("hip")) continue;
      EXPECT_EQ(TreeText(s.Part(t.figure, t.part)->ParmHierarchy()), t.tree) << t.figure << " " << t.part;
    }
    // The saved scene reads back as it was read.
    const std::string saved = s.Save("saved.dv3");
    TwoFigures again;
    ASSERT_EQ(again.ReadFrom(s, saved), 0);
    ExpectSimulators(again, "read back");
    EXPECT_EQ(TreeText(again.Part("Wren", "hip")->ParmHierarchy()), TreeText(s.Part("Wren", "hip")->ParmHierarchy()));
  }
}

// The fixture cut short at every entry of the second figure's trees and of
// the cloth blocks: each read ends without a crash or a hang, and what was
// read before the cut is the figure's own.
TEST(ClothSimulatorTwoFigures, FilesCutShortKeepWhatWasReadBefore) {
  TwoFigures whole;
  const std::string text = whole.Fixture("cloth_groups_two.dv3");
  const size_t from = text.find("actor hip:2");
  ASSERT_NE(from, std::string::npos);
  int cuts = 0;
  for (size_t at = text.find('\n', from); at != std::string::npos; at = text.find('\n', at + 1)) {
    if (text.compare(at + 1, 2, "\t\t") != 0 && text.compare(at + 1, 14, "clothSimulator") != 0) continue;
    // Half a line, as a file written to a full disk ends.
    const size_t cut = at + 1 + (text.find('\n', at + 1) - at) / 2;
    TwoFigures s;
    s.Fixture("cloth_groups_two.dv3");
    testing::internal::CaptureStdout();
    Warnings warnings;
    s.Read(text.substr(0, cut));
    testing::internal::GetCapturedStdout();
    ++cuts;
    const std::string where = "cut at " + std::to_string(cut);
    ASSERT_NE(s.Part("Wren", "hip"), nullptr) << where;
    EXPECT_EQ(TreeText(s.Part("Wren", "hip")->ParmHierarchy()), kTrees[0].tree) << where;
    EXPECT_EQ(TreeText(s.Part("Wren", "chest")->ParmHierarchy()), kTrees[1].tree) << where;
    for (const auto& sim : s.Manager().Simulators()) {
      for (const auto& o : sim->ClothActors()) EXPECT_TRUE(o->Actor()) << where;
    }
    s.Save("saved.dv3");
  }
  EXPECT_GT(cuts, 40);
}

// One cloth prop of each simulator, and a collision prop, deleted and the
// deletion undone: the other simulator keeps its links meanwhile, and the
// prop comes back into its own simulator's lists with its groups, in its
// place, so both simulators save as they were read.
TEST(ClothSimulatorTwoFigures, DeletingAClothPropAndUndoingItKeepsEachSimulatorsLinks) {
  testsupport::TempFolderAsTmpdir privateTemp;
  TwoFigures s;
  ASSERT_EQ(s.Read(s.Fixture("cloth_groups_two.dv3")), 0);
  const std::string before = s.Save("before.dv3");
  for (const char* doomed : {"veil", "shawl", "bench", "rug"}) {
    SCOPED_TRACE(doomed);
    DEActor3D* prop = s.scene.GetActorByExtactInternalName(doomed);
    ASSERT_NE(prop, nullptr);
    DEActorDeletionUndoData record(prop);
    record.Remember(false);
    record.DeleteActor(true, false);
    ASSERT_EQ(s.scene.GetActorByExtactInternalName(doomed), nullptr);
    const std::string deleted = s.Save("deleted.dv3");
    EXPECT_EQ(deleted.find(std::string(" ") + doomed + "\n\t\t{"), std::string::npos);
    // The other entries stay as they were.
    for (const char* other : {"veil", "shawl", "bench", "rug"}) {
      if (strcmp(other, doomed) == 0) continue;
      EXPECT_NE(deleted.find(std::string(" ") + other + "\n\t\t{"), std::string::npos) << other;
    }
    record.RestoreDeletedActor();
    ASSERT_NE(s.scene.GetActorByExtactInternalName(doomed), nullptr);
    ExpectSimulators(s, "restored");
    const std::string after = s.Save("after.dv3");
    for (const char* sim : {"Drape", "Billow"}) {
      EXPECT_FALSE(SimBlock(after, sim).empty()) << sim;
      EXPECT_EQ(FirstDifference(SimBlock(after, sim), SimBlock(before, sim)), "") << sim;
    }
  }
}

// Figures renamed to names with blanks, a prop given a new display name
// and another a new internal name with a blank: each simulator writes the
// new names and reads its own links back by them, the other figure's parts
// untouched.
TEST(ClothSimulatorTwoFigures, RenamedFiguresAndPropsKeepTheirSimulatorsLinks) {
  TwoFigures s;
  ASSERT_EQ(s.Read(s.Fixture("cloth_groups_two.dv3")), 0);
  s.Figure("Wren")->SetName("Wren of the Vale", false);
  s.Figure("Osric")->SetName("Osric the Tall", false);
  s.scene.GetActorByExtactInternalName("shawl")->SetName("Old Shawl", false, false);
  s.scene.GetActorByExtactInternalName("veil")->SetInternalName("veil cloth", false, false);
  ASSERT_NE(s.Figure("Wren of the Vale"), nullptr);
  ASSERT_NE(s.scene.GetActorByExtactInternalName("veil cloth"), nullptr);
  const std::string saved = s.Save("saved.dv3");
  EXPECT_NE(SimBlock(saved, "Drape").find("\n\tclothFigure Wren of the Vale\n"), std::string::npos);
  EXPECT_NE(SimBlock(saved, "Billow").find("\n\tclothProp veil cloth\n"), std::string::npos);
  EXPECT_NE(SimBlock(saved, "Drape").find("\n\taddFigure Osric the Tall\n"), std::string::npos);
  TwoFigures again;
  Warnings warnings;
  ASSERT_EQ(again.ReadFrom(s, saved), 0);
  EXPECT_TRUE(warnings.texts.empty()) << warnings.texts.front();
  DEClothSimulator* drape = again.Sim("Drape");
  DEClothSimulator* billow = again.Sim("Billow");
  ASSERT_TRUE(drape && billow);
  EXPECT_EQ(Names(drape->ClothFigures()), (std::vector<std::string>{"Wren of the Vale"}));
  EXPECT_EQ(Names(drape->ClothActors()), (std::vector<std::string>{"shawl"}));
  EXPECT_EQ(Names(billow->ClothActors()), (std::vector<std::string>{"veil cloth", "chest:2"}));
  ASSERT_EQ(billow->ClothActors().size(), 2u);
  EXPECT_EQ(billow->ClothActors()[0]->dynamicGroups, (std::vector<std::string>{"veilFree", "_default_"}));
  EXPECT_EQ(billow->ClothActors()[1]->Actor(), again.Part("Osric the Tall", "chest"));
  EXPECT_EQ(Names(billow->CollisionActors()), (std::vector<std::string>{"rug", "hip:1"}));
  if (billow->CollisionActors().size() == 2) {
    EXPECT_EQ(billow->CollisionActors()[1], again.Part("Wren of the Vale", "hip"));
  }
  ASSERT_EQ(drape->AddedFigures().size(), 1u);
  EXPECT_STREQ(drape->AddedFigures()[0].name.c_str(), "Osric the Tall");
  EXPECT_EQ(drape->AddedFigures()[0].ignoredBodyParts, std::vector<std::string>{"head"});
  EXPECT_EQ(FirstDifference(again.Save("again.dv3"), again.moved), "");
}

// A prop deleted with its children, one of them the other simulator's
// cloth prop: undone, the child is back in that simulator too.
TEST(ClothSimulatorTwoFigures, APropDeletedWithAClothChildGivesTheChildBackToItsSimulator) {
  testsupport::TempFolderAsTmpdir privateTemp;
  TwoFigures s;
  std::string text = s.Fixture("cloth_groups_two.dv3");
  const size_t at = text.find("\tname Veil\n");
  ASSERT_NE(at, std::string::npos);
  text.insert(at, "\tparent shawl\n");
  ASSERT_EQ(s.Read(text), 0);
  ASSERT_EQ(s.scene.GetActorByExtactInternalName("veil")->Parent(), s.scene.GetActorByExtactInternalName("shawl"));
  const std::string before = s.Save("before.dv3");
  DEActorDeletionUndoData record(s.scene.GetActorByExtactInternalName("shawl"));
  record.Remember(true);
  record.DeleteActor(true, true);
  ASSERT_EQ(s.scene.GetActorByExtactInternalName("veil"), nullptr);
  EXPECT_EQ(Names(s.Sim("Billow")->ClothActors()), (std::vector<std::string>{"chest:2"}));
  record.RestoreDeletedActor();
  ASSERT_NE(s.scene.GetActorByExtactInternalName("veil"), nullptr);
  ExpectSimulators(s, "restored");
  const std::string after = s.Save("after.dv3");
  for (const char* sim : {"Drape", "Billow"})
    EXPECT_EQ(FirstDifference(SimBlock(after, sim), SimBlock(before, sim)), "") << sim;
}

}  // namespace

// A prop library file with props of its own and a third simulator draping
// one of them and colliding with the other and with the scene's rug, read
// into the scene whole and cut short: cut short, its props go again and no
// simulator keeps them (the new one keeps the rug), and the scene's two
// simulators keep their own; whole, the new simulator has its props.
TEST(ClothSimulatorTwoFigures, APropFileCutShortTakesItsPropsOutOfEverySimulator) {
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole" : "cut short");
    TwoFigures s;
    ASSERT_EQ(s.Read(s.Fixture("cloth_groups_two.dv3")), 0);
    const std::string obj = s.folder.Path() + "/prop_quad.obj";
    std::string text = "{\nversion\n\t{\n\tnumber 4.0\n\t}\n";
    for (const char* prop : {"scarf", "stool"})
      text += std::string("prop ") + prop + "\n\t{\n\tobjFileGeom 0 0 " + obj + "\n\t}\n";
    text +=
        "\nclothSimulator Gust\n\t{\n\tframeRange    1    9\n"
        "\n\tclothProp scarf\n\t\t{\n\t\tdynamicGroups\t\tscarfFree\n\t\t}\n"
        "\n\tbodyProp stool\n\t\t{\n\t\t}\n\n\tbodyProp rug\n\t\t{\n\t\t}\n\t}\n";
    // More props after the simulator, where the cut falls.
    for (int i = 0; i < 8; ++i) text += "prop tail" + std::to_string(i) + "\n\t{\n\tname Tail\n\t}\n";
    text += "}\n";
    if (!whole) text.resize(text.size() - 40);
    std::string path = s.folder.Path() + "/props.dv3";
    ASSERT_TRUE(testsupport::WriteBytes(path, text));
    testing::internal::CaptureStdout();
    EXPECT_EQ(s.scene.ReadPropLibraryFile(&path[0], 0), whole ? 0 : 1);
    testing::internal::GetCapturedStdout();
    DEActor3D* scarf = s.scene.GetActorByExtactInternalName("scarf");
    DEActor3D* stool = s.scene.GetActorByExtactInternalName("stool");
    DEActor3D* rug = s.scene.GetActorByExtactInternalName("rug");
    ASSERT_NE(rug, nullptr);
    EXPECT_EQ(scarf != nullptr && stool != nullptr, whole);
    DEClothSimulator* gust = s.Sim("Gust");
    ASSERT_NE(gust, nullptr);
    // Only pointers are compared: an entry left behind would be a freed prop.
    std::vector<DEActor3D*> cloth;
    for (const auto& o : gust->ClothActors()) cloth.push_back(o->Actor());
    EXPECT_EQ(cloth, whole ? std::vector<DEActor3D*>{scarf} : std::vector<DEActor3D*>{});
    EXPECT_EQ(gust->CollisionActors(), whole ? std::vector<DEActor3D*>({stool, rug}) : std::vector<DEActor3D*>{rug});
    // The scene's own two, as they were read.
    DEClothSimulator* drape = s.Sim("Drape");
    DEClothSimulator* billow = s.Sim("Billow");
    ASSERT_TRUE(drape && billow);
    EXPECT_EQ(Names(drape->CollisionActors()), (std::vector<std::string>{"bench", "chest:2"}));
    EXPECT_EQ(Names(billow->ClothActors()), (std::vector<std::string>{"veil", "chest:2"}));
    EXPECT_EQ(Names(billow->CollisionActors()), (std::vector<std::string>{"rug", "hip:1"}));
    const std::string saved = s.Save("saved.dv3");
    EXPECT_EQ(SimBlock(saved, "Gust").find("scarf") != std::string::npos, whole);
    EXPECT_NE(SimBlock(saved, "Gust").find("\n\tbodyProp rug\n"), std::string::npos);
  }
}

// A light of the scene that one simulator collides with, replaced by a
// light set: the simulator lets go of it and keeps its other bodies, and
// the other simulator keeps its own.
TEST(ClothSimulatorTwoFigures, ALightReplacedByALightSetLeavesTheSimulatorCollidingWithIt) {
  TwoFigures s;
  ASSERT_EQ(s.Read(s.Fixture("cloth_groups_two.dv3")), 0);
  auto* lamp = static_cast<DELight*>(DEScene::CreateObject(DESceneObject::kLight, &s.scene, nullptr));
  lamp->ILight();
  lamp->SetInternalName("lampLight", false, false);
  s.scene.AddLightActor(lamp, false);
  DEClothSimulator* drape = s.Sim("Drape");
  ASSERT_NE(drape, nullptr);
  drape->AddCollisionActor(lamp);
  const std::vector<DEActor3D*> bodies(drape->CollisionActors().begin(), drape->CollisionActors().end() - 1);
  const std::string path = s.folder.Path() + "/studio.li2";
  ASSERT_TRUE(testsupport::WriteBytes(path, testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) +
                                                                    "/dengine/lights.dv3")));
  ASSERT_EQ(ReadLightSet(&s.scene, path.c_str(), nullptr, true, 1), 1);
  ASSERT_EQ(s.scene.NumLights(), 4);
  // Pointers only: an entry left behind would be the freed light.
  EXPECT_EQ(drape->CollisionActors(), bodies);
  ExpectSimulators(s, "after the light set");
}

// Steps of more digits than six decimals hold, or below a millionth, given
// to the first simulator: saved and read back, it has them exactly, and the
// second keeps its own; a step six decimals hold is written as before.
TEST(ClothSimulatorTwoFigures, StepsReadBackAsTheyWereSaved) {
  const struct {
    float step, maxStep;
    const char* line;  // the step line written, or null
  } cases[] = {{1.0f / 3.0f, 1e-7f, nullptr},
               {2.123456789f, 5e-7f, nullptr},
               {0.0000004f, 1.0f / 30.0f, nullptr},
               {0.5f, 0.0625f, "\tdravoStep     0.500000\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    TwoFigures s;
    ASSERT_EQ(s.Read(s.Fixture("cloth_groups_two.dv3")), 0);
    DEClothSimulator* drape = s.Sim("Drape");
    ASSERT_TRUE(drape && drape->solver);
    drape->step = c.step;
    drape->solver->userMaxStepSize = c.maxStep;
    const std::string saved = s.Save("saved.dv3");
    if (c.line) {
      EXPECT_NE(SimBlock(saved, "Drape").find(c.line), std::string::npos) << SimBlock(saved, "Drape");
    }
    EXPECT_NE(SimBlock(saved, "Billow").find("\tdravoStep     0.750000\n"), std::string::npos);
    TwoFigures again;
    ASSERT_EQ(again.ReadFrom(s, saved), 0);
    DEClothSimulator* back = again.Sim("Drape");
    ASSERT_TRUE(back && back->solver);
    EXPECT_EQ(back->step, c.step);
    EXPECT_EQ(back->solver->userMaxStepSize, c.maxStep);
    ASSERT_NE(again.Sim("Billow"), nullptr);
    EXPECT_EQ(again.Sim("Billow")->step, 0.75f);
    EXPECT_EQ(again.Sim("Billow")->solver->userMaxStepSize, 0.5f);
  }
}
