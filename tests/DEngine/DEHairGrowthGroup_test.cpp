// Hair growth groups on props of their own through save, read, deletion
// and undo, and blocks a damaged or forged file may hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DEActor3D.h"
#include "DEActorDeletionUndoData.h"
#include "DEGeomHandler.h"
#include "DEHairGrowthGroup.h"
#include "DEHairProp.h"
#include "DEIOFlags.h"
#include "DEScene.h"
#include "DESceneReader.h"
#include "DESceneWriter.h"
#include "DEngineTestSupport.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// The scene's "hairGrowthGroup" blocks, one after the other.
std::string GroupBlocks(const std::string& text) {
  std::string blocks;
  for (size_t at = text.find("\nhairGrowthGroup "); at != std::string::npos; at = text.find("\nhairGrowthGroup ", at + 1))
    blocks += text.substr(at, text.find("\n\t}\n", at) + 4 - at);
  return blocks;
}

struct HairScene {
  HairScene() : scene(nullptr, DEScene::NewMovie, nullptr) { universe = globals.Install(scene, handler); }
  ~HairScene() { globals.Restore(); }
  int Read(const std::string& text, const char* name = "scene.dv3") {
    const std::string path = folder.Path() + "/" + name;
    EXPECT_TRUE(testsupport::WriteBytes(path, text));
    return scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1);
  }
  std::string Save(const char* name) {
    const std::string path = folder.Path() + "/" + name;
    std::string error;
    EXPECT_TRUE(DESaveSceneFile(&scene, path.c_str(), false, &error)) << error;
    return testsupport::ReadBytes(path);
  }
  DEHairProp* Hair(const char* name) {
    DEActor3D* a = scene.GetActorByInternalName(name);
    return a && a->IsA(DESceneObject::kHairProp) ? static_cast<DEHairProp*>(a) : nullptr;
  }
  testsupport::TempFolderAsTmpdir temp;
  detest::SceneGlobals globals;
  DEGeomHandler handler;
  DEScene scene;
  DEActor3D* universe;
  testsupport::TempFolder folder;
};

// Two hair props of two strands each, on two base props, each with a
// growth group of its own.
const char* kTwoGroups =
    "{\nversion\n{\nnumber 4.5\n}\nmovieInfo\n{\nnumFrames 30\ncurrentFrame 7\n}\n"
    "prop leftBase\n{\nname LeftBase\ngeomCustom\n{\nv 0 0 0\nv 1 0 0\nv 0 1 0\ng crown\nf 1 2 3\n}\n}\n"
    "prop rightBase\n{\nname RightBase\ngeomCustom\n{\nv 2 0 0\nv 3 0 0\nv 2 1 0\ng nape\nf 1 2 3\n}\n}\n"
    "hairProp leftHair\n{\nname LeftHair\ngeomCustom\n{\nv 0 0 0\nv 0 1 0\nv 0.5 0 0\nv 0.5 1 0\nl 1 2\nl 3 4\n}\n}\n"
    "hairProp rightHair\n{\nname RightHair\ngeomCustom\n{\nv 2 0 0\nv 2 1 0\nv 2.5 0 0\nv 2.5 1 0\nl 1 2\nl 3 4\n}\n}\n"
    "hairGrowthGroup crown\n{\nhairProp leftHair\nbaseActor leftBase\npullDown 0.25\nwidthRange 0.3 0.9\n"
    "lengthRange 0.1 0.2\nturbStrength 4\n}\n"
    "hairGrowthGroup nape\n{\nhairProp rightHair\nbaseActor rightBase\npullDown 0.75\nwidthRange 2 6\n"
    "lengthRange 0.5 0.7\nturbStrength 8\n}\n}\n";

// Saved and read back, each group is on its own prop with its own widths,
// and the scene saves to the same text again.
TEST(HairGrowthGroupScene, TwoGroupsOnPropsOfTheirOwnReadBackAndSaveTheSame) {
  std::string first;
  {
    HairScene s;
    ASSERT_EQ(s.Read(kTwoGroups), 0);
    ASSERT_EQ(s.scene.fHairGrowthGroups.GetCount(), 2);
    first = s.Save("first.dv3");
  }
  HairScene s;
  ASSERT_EQ(s.Read(first, "again.dv3"), 0);
  ASSERT_EQ(s.scene.fHairGrowthGroups.GetCount(), 2);
  EXPECT_NE(first.find("\tcurrentFrame 7\n"), std::string::npos);
  const struct {
    const char* hair;
    const char* group;
    const char* base;
    float pullDown, widthMin, widthMax, lengthMax, turbStrength;
  } groups[] = {{"leftHair", "crown", "leftBase", 0.25f, 0.3f, 0.9f, 0.2f, 4.0f},
                {"rightHair", "nape", "rightBase", 0.75f, 2.0f, 6.0f, 0.7f, 8.0f}};
  for (const auto& want : groups) {
    SCOPED_TRACE(want.group);
    ASSERT_NE(s.Hair(want.hair), nullptr);
    const DEHairGrowthGroup* g = s.Hair(want.hair)->GrowthGroup();
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->Name().c_str(), want.group);
    EXPECT_EQ(g->BaseActor(), s.scene.GetActorByInternalName(want.base));
    EXPECT_FLOAT_EQ(g->PullDown(), want.pullDown);
    EXPECT_FLOAT_EQ(g->HairWidth(0), want.widthMin);
    EXPECT_FLOAT_EQ(g->HairWidth(1), want.widthMax);
    EXPECT_FLOAT_EQ(g->HairLength(1), want.lengthMax);
    EXPECT_FLOAT_EQ(g->TurbStrength(), want.turbStrength);
  }
  const std::string second = s.Save("second.dv3");
  EXPECT_EQ(second, first);
}

// The hair prop or the prop its hair grows on deleted: the scene saves
// (the group names neither the prop gone nor its mesh), and with the
// deletion undone the hair prop has its own group back (not a second copy
// of it) on its own base prop, and the scene saves its groups as before.
TEST(HairGrowthGroupScene, AHairPropOrItsBaseDeletedAndBackKeepsItsGroup) {
  const struct Case {
    const char* deleted;
    const char* goneLine;
  } cases[] = {{"rightHair", "\thairProp    rightHair\n"}, {"rightBase", "\tbaseActor    rightBase\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deleted);
    HairScene s;
    ASSERT_EQ(s.Read(kTwoGroups), 0);
    const std::string before = s.Save("before.dv3");
    {
      DEActorDeletionUndoData record(s.scene.GetActorByInternalName(c.deleted));
      record.Remember(false);
      ASSERT_TRUE(record.FileWritten());
      record.DeleteActor(true, false);
      ASSERT_EQ(s.scene.GetActorByInternalName(c.deleted), nullptr);
      const std::string gone = GroupBlocks(s.Save("gone.dv3"));
      EXPECT_EQ(gone.find(c.goneLine), std::string::npos) << gone;
      EXPECT_NE(gone.find("\tbaseActor    leftBase\n"), std::string::npos) << gone;
      record.RestoreDeletedActor();
    }
    EXPECT_EQ(s.scene.fHairGrowthGroups.GetCount(), 2);
    DEHairProp* right = s.Hair("rightHair");
    ASSERT_NE(right, nullptr);
    ASSERT_NE(right->GrowthGroup(), nullptr);
    EXPECT_STREQ(right->GrowthGroup()->Name().c_str(), "nape");
    EXPECT_EQ(right->GrowthGroup()->HairWidth(1), 6.0f);
    EXPECT_EQ(right->GrowthGroup()->BaseActor(), s.scene.GetActorByInternalName("rightBase"));
    const std::string text = s.Save("after.dv3");
    EXPECT_EQ(GroupBlocks(text), GroupBlocks(before));
    HairScene t;
    ASSERT_EQ(t.Read(text, "t.dv3"), 0);
    EXPECT_EQ(t.scene.fHairGrowthGroups.GetCount(), 2);
  }
}

// Blocks of a damaged or forged file after the two good ones: the scene
// reads, each good group stays on its own prop with its own settings, and
// nothing of the bad block lands on either.
TEST(HairGrowthGroupScene, BadBlocksLeaveTheGoodGroupsAsTheyWere) {
  const std::string good = std::string(kTwoGroups).substr(0, std::string(kTwoGroups).size() - 2);
  const struct Case {
    const char* what;
    std::string text;
    long groups;
    bool cutShort;
  } cases[] = {
      {"a prop that does not exist", good + "hairGrowthGroup crown\n{\nhairProp nobody\nwidthRange 40 40\n}\n}\n", 2, false},
      {"a prop that grows no hair", good + "hairGrowthGroup crown\n{\nhairProp leftBase\nwidthRange 40 40\n}\n}\n", 2, false},
      {"counts out of range",
       good + "hairGrowthGroup crown\n{\nhairProp leftHair\npopulationCount -5\npopulationCount 99999999999\n"
              "vertsPerHair -3\nvertsPerHair 99999999999999999999\nwidthRange 0.3 0.9\n}\n}\n",
       2, false},
      {"a block cut short", std::string(kTwoGroups).substr(0, std::string(kTwoGroups).find("widthRange 2 6")), 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HairScene s;
    ASSERT_EQ(s.Read(c.text), 0);
    EXPECT_EQ(std::string(DELastScriptReadProblem()).empty(), !c.cutShort) << DELastScriptReadProblem();
    EXPECT_EQ(s.scene.fHairGrowthGroups.GetCount(), c.groups);
    DEHairGrowthGroup* left = s.Hair("leftHair")->GrowthGroup();
    ASSERT_NE(left, nullptr);
    EXPECT_STREQ(left->Name().c_str(), "crown");
    EXPECT_EQ(left->HairWidth(1), 0.9f);
    EXPECT_EQ(left->PullDown(), 0.25f);
    EXPECT_EQ(left->NumbVertsPerHair(), 20);
    DEHairGrowthGroup* right = s.Hair("rightHair")->GrowthGroup();
    ASSERT_NE(right, nullptr);
    EXPECT_STREQ(right->Name().c_str(), "nape");
    EXPECT_EQ(right->PullDown(), 0.75f);
    EXPECT_EQ(right->HairWidth(1), c.cutShort ? 1.0f : 6.0f);
    const std::string saved = s.Save("saved.dv3");
    HairScene t;
    ASSERT_EQ(t.Read(saved, "again.dv3"), 0);
    EXPECT_EQ(GroupBlocks(t.Save("again-saved.dv3")), GroupBlocks(saved));
  }
}

// Two groups of one name, each on a prop of its own, stay two through a
// save and a read, each with its own settings.
TEST(HairGrowthGroupScene, TwoGroupsOfOneNameOnTwoPropsStayApart) {
  std::string text = kTwoGroups;
  for (const std::string from : {"hairGrowthGroup nape", "g nape"}) text.replace(text.find(from), from.size(), from.substr(0, from.size() - 4) + "crown");
  std::string saved;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    HairScene s;
    ASSERT_EQ(s.Read(round == 0 ? text : saved, "scene.dv3"), 0);
    ASSERT_EQ(s.scene.fHairGrowthGroups.GetCount(), 2);
    for (const auto& [hair, width] : {std::pair<const char*, float>{"leftHair", 0.9f}, {"rightHair", 6.0f}}) {
      ASSERT_NE(s.Hair(hair), nullptr);
      ASSERT_NE(s.Hair(hair)->GrowthGroup(), nullptr) << hair;
      EXPECT_STREQ(s.Hair(hair)->GrowthGroup()->Name().c_str(), "crown");
      EXPECT_EQ(s.Hair(hair)->GrowthGroup()->HairWidth(1), width) << hair;
      EXPECT_EQ(s.Hair(hair)->GrowthGroup()->HairProp(), s.Hair(hair));
    }
    saved = s.Save("saved.dv3");
  }
}

}  // namespace
