// The illustration settings and hair growth group blocks of scene files:
// their keyword rules, defaults and round trips with the face-room block.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEDisplayGlobals.h"
#include "DEFaceRoomStatus.h"
#include "DEGlobals.h"
#include "DEHairGrowthGroup.h"
#include "DEHairProp.h"
#include "DEIllustrationSettings.h"
#include "DEngineTestSupport.h"
#include "DESceneWriter.h"
#include "DEUniverse.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// Fixture for the block tests: a scene that holds nothing but a universe actor, plus a temp folder
// for the files it reads and saves. Several tests put two of these side by side or one after the
// other, so that the second scene can know only what the saved text tells it.
struct BlockScene : detest::ReadingScene {
  BlockScene() {
    universe = new DEActor3D(DESceneObject::kActor, &scene, nullptr);
    universe->SetInternalName("UNIVERSE", false, false);
    scene.AddActorToEnd(universe, false, false);
    // The universe is both an ordinary actor in the scene's list and the one fUniverseActor points
    // to, so both have to be set.
    scene.fUniverseActor = universe;
  }
  // Writes the text to a file and runs the scene reader over it; the tests take 0 as success. The
  // scene is not emptied first, so a second call reads on top of what the first one left, which
  // the reread and import tests rely on.
  int Read(const std::string& text, const char* name = "scene.dv3") {
    const std::string path = folder.Path() + "/" + name;
    EXPECT_TRUE(testsupport::WriteBytes(path, text));
    return scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1);
  }
  // Returns the bytes of the saved file for comparing or reading again. A failed save is reported
  // with the writer's own message but does not stop the caller, which then works on whatever the
  // file holds.
  std::string Save(const char* name) {
    const std::string path = folder.Path() + "/" + name;
    std::string error;
    EXPECT_TRUE(DESaveSceneFile(&scene, path.c_str(), false, &error)) << error;
    return testsupport::ReadBytes(path);
  }
  // Null past the end of the list, so a group that was not created shows up as a null pointer and
  // not as a read outside the array.
  DEHairGrowthGroup* Group(long i) {
    return i < scene.fHairGrowthGroups.GetCount() ? scene.fHairGrowthGroups[i] : nullptr;
  }
  DEActor3D* universe;
  testsupport::TempFolder folder;
};

// The text between the first line starting with the keyword and the block's
// closing "\t}\n".
std::string BlockOf(const std::string& text, const std::string& head) {
  // Callers pass the keyword with a leading line break, which ties the match to the start of a
  // line; the returned text then begins with that line break too.
  const size_t at = text.find(head);
  if (at == std::string::npos) return "";
  // Exactly one tab before the brace marks the end of a top-level block. A sub-block closes with
  // two or more tabs, so "\n\t\t}\n" does not match and the nested strokes or weights stay inside
  // the result. The 4 added below is the length of the pattern, which keeps the closing line.
  const size_t end = text.find("\n\t}\n", at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end + 4 - at);
}

// Writes one settings object without any scene around it, so the written form can be checked on
// its own.
std::string IllustrationText(const DEIllustrationSettings& s) {
  testsupport::TempFolder folder;
  const std::string path = folder.Path() + "/ill.txt";
  BFile* file = BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false);
  EXPECT_NE(file, nullptr);
  if (!file) return "";
  s.WriteIllustrationParms(file);
  // The writer goes away before the file is read back, and the bytes are copied into the result
  // before the temp folder is destroyed.
  delete file;
  return testsupport::ReadBytes(path);
}

// The smallest hair prop a growth group can name. Its four lines also count: the test of values
// past the float range expects its warning on a fixed line number.
const char* kHairProp = "hairProp hair\n{\nname Hair\n}\n";

}  // namespace

// Pins the defaults and the exact layout of the text, tabs included.
TEST(IllustrationSettings, DefaultsAndWrittenForm) {
  DEIllustrationSettings s;
  EXPECT_EQ(s.fgStrokeParms.lineLength, 12);
  EXPECT_FLOAT_EQ(s.edgeStrokeParms.strokeHeadLength, 0.25f);
  EXPECT_EQ(s.bgStrokeParms.brushStyle, 1);
  EXPECT_EQ(s.normalSegCutOff, 255);
  const std::string text = IllustrationText(s);
  // rfind with position 0 can match only at the very start, so this is a "starts with" check. The
  // block opens with a line break of its own.
  EXPECT_EQ(text.rfind("\nillustrationParms \n\t{\n\tcombineGradient 0\n\tthresholdGradient 1\n", 0), 0u);
  EXPECT_NE(text.find("\tliteFactor3 1.000000\n\tfgStrokeParms\n\t\t{\n\t\tlineLength 12\n\t\tdensity 0.120000\n"),
            std::string::npos);
  EXPECT_NE(text.find("\tbgStrokeParms\n\t\t{\n\t\tlineLength 20\n\t\tdensity 0.200000\n"), std::string::npos);
  EXPECT_NE(text.find("\t\tcoloredLines 0\n\t\tbrushStyle 0\n\t\t}\n\t}\n"), std::string::npos);
  // Seven characters: four for the end of the last stroke block and three for the end of the
  // settings block, with nothing written after them.
  EXPECT_EQ(text.substr(text.size() - 7), "\t\t}\n\t}\n");
}

TEST(IllustrationBlock, KeywordRules) {
  // Each body is placed inside an illustrationParms block and read into a new scene, so a check
  // sees the defaults plus what its own lines changed.
  const struct Case {
    const char* what;
    const char* body;
    std::function<void(const DEIllustrationSettings&)> check;
  } cases[] = {
      {"thresholdGradient 0 reads as 1", "thresholdGradient 0",
       [](const DEIllustrationSettings& s) { EXPECT_EQ(s.thresholdGradient, 1); }},
      {"top-level coloredLines sets all three strokes", "coloredLines 1",
       [](const DEIllustrationSettings& s) {
         // The strokes have a coloredLines of their own as well; the keyword outside any stroke
         // block is a shorthand that writes to all of them.
         EXPECT_EQ(s.fgStrokeParms.coloredLines, 1);
         EXPECT_EQ(s.bgStrokeParms.coloredLines, 1);
         EXPECT_EQ(s.edgeStrokeParms.coloredLines, 1);
       }},
      {"top-level lineLength is the fg stroke's", "lineLength 33",
       [](const DEIllustrationSettings& s) {
         // Unlike coloredLines, this keyword reaches one stroke only: 33 replaces the foreground's
         // 12, while the other two keep their default of 20.
         EXPECT_EQ(s.fgStrokeParms.lineLength, 33);
         EXPECT_EQ(s.bgStrokeParms.lineLength, 20);
         EXPECT_EQ(s.edgeStrokeParms.lineLength, 20);
       }},
      {"low byte of a flag", "combineColor 257\noverBlack 1\nbgStyle 3\nnormalSegCutOff 5000000000",
       [](const DEIllustrationSettings& s) {
         // 257 is 0x101, so its low byte is 1. The cut-off below is the opposite case: 5000000000
         // does not fit in 32 bits and has to arrive whole.
         EXPECT_EQ(s.combineColor, 1);
         EXPECT_EQ(s.overBlack, 1);
         EXPECT_EQ(s.bgStyle, 3);
         EXPECT_EQ(s.normalSegCutOff, 5000000000LL);
       }},
      {"a brace written against a number still closes its block",
       "fgStrokeParms\n{\nbrushStyle 4}\ncombineColor 5\nbgStyle 3}\nliteFactor2 0.5",
       [](const DEIllustrationSettings& s) {
         // "4}" must give the number 4 and then end the stroke block, and "3}" must do the same
         // for the settings block. liteFactor2 then stands outside the settings and keeps its
         // default of 1. The wrapper's own closing braces are now one too many, and the read still
         // returns 0.
         EXPECT_EQ(s.fgStrokeParms.brushStyle, 4);
         EXPECT_EQ(s.combineColor, 5) << "read in the settings block, after the stroke block";
         EXPECT_EQ(s.bgStyle, 3);
         EXPECT_FLOAT_EQ(s.liteFactor2, 1.0f) << "the line after the settings block is none of theirs";
       }},
      {"unreadable numbers leave fields", "combineGradient x\nautoSpacing y\nliteFactor2 0.5",
       [](const DEIllustrationSettings& s) {
         // The words x and y are not numbers, so both fields keep their defaults; liteFactor2
         // shows that reading goes on with the next line.
         EXPECT_EQ(s.combineGradient, 0);
         EXPECT_FLOAT_EQ(s.autoSpacing, 0.0f);
         EXPECT_FLOAT_EQ(s.liteFactor2, 0.5f);
       }},
      {"reals past the float range leave fields",
       "autoSpacing 0.5\nautoSpacing 1e39\nedgeStrokeParms\n{\ndensity 0.7\ndensity -1e39\n}\nliteFactor2 1e400",
       [](const DEIllustrationSettings& s) {
         // 1e39 fits a double but not a float, whose largest value is about 3.4e38, and 1e400 fits
         // neither. A refused line keeps what was there before it, be it an earlier line's 0.5 or
         // 0.7 or the default 1.
         EXPECT_FLOAT_EQ(s.autoSpacing, 0.5f);
         EXPECT_FLOAT_EQ(s.edgeStrokeParms.density, 0.7f);
         EXPECT_FLOAT_EQ(s.liteFactor2, 1.0f);
       }},
      {"stroke sub-blocks", "edgeStrokeParms\n{\ndensity 0.7\nbrushStyle 4\ncoloredLines 513\n}\nbgStrokeParms\n{\nopacity 0.5\n}",
       [](const DEIllustrationSettings& s) {
         EXPECT_FLOAT_EQ(s.edgeStrokeParms.density, 0.7f);
         EXPECT_EQ(s.edgeStrokeParms.brushStyle, 4);
         // 513 is 0x201, low byte 1, so strokes cut their flag the same way as the top level does.
         // The foreground has no block here and keeps its density of 0.12.
         EXPECT_EQ(s.edgeStrokeParms.coloredLines, 1);
         EXPECT_FLOAT_EQ(s.bgStrokeParms.opacity, 0.5f);
         EXPECT_FLOAT_EQ(s.fgStrokeParms.density, 0.12f);
       }},
  };
  for (const Case& c : cases) {
    BlockScene s;
    // The case name is streamed here because the trace is set only after the read; a failed read
    // ends the whole test, not just this case.
    ASSERT_EQ(s.Read(std::string("{\nillustrationParms\n{\n") + c.body + "\n}\n}\n"), 0) << c.what;
    SCOPED_TRACE(c.what);
    c.check(*s.scene.fIllustration);
  }
}

TEST(IllustrationBlock, ImportKeepsSettingsAndNoSettingsIsHarmless) {
  BlockScene s;
  // While this global is set, the block is read through but its values are dropped, so an imported
  // file cannot change the settings of the scene it is brought into. It has to go back to 0 before
  // the next read, and because later tests share it.
  gImportingFile = 1;
  EXPECT_EQ(s.Read("{\nillustrationParms\n{\nbgStyle 2\nfgStrokeParms\n{\ndensity 0.9\n}\n}\n}\n"), 0);
  gImportingFile = 0;
  // 8 is the default, not the 2 in the file; the stroke sub-block is passed over in the same way.
  EXPECT_EQ(s.scene.fIllustration->bgStyle, 8);
  EXPECT_FLOAT_EQ(s.scene.fIllustration->fgStrokeParms.density, 0.12f);
  delete s.scene.fIllustration;
  // The pointer is cleared so that neither the reader nor the writer touches the deleted settings.
  s.scene.fIllustration = nullptr;
  // With no settings to fill, the block and its sub-block must still be consumed up to their own
  // braces. The unknown keyword after them does not fail the read either.
  EXPECT_EQ(s.Read("{\nillustrationParms\n{\nbgStyle 2\nfgStrokeParms\n{\ndensity 0.9\n}\n}\nbogus 1\n}\n"), 0);
  EXPECT_EQ(s.Save("none.dv3").find("illustrationParms"), std::string::npos);
}

// A group that was never tied to a prop, to separate what it stores itself from what it keeps on
// the prop.
TEST(HairGrowthGroup, DefaultsAndDynamicsWithoutProp) {
  DEHairGrowthGroup g;
  EXPECT_FLOAT_EQ(g.HairLength(0), 0.04f);
  EXPECT_FLOAT_EQ(g.HairWidth(0), 0.4f);
  EXPECT_FLOAT_EQ(g.HairWidth(1), 1.0f);
  EXPECT_FLOAT_EQ(g.PullBack(), 0.00015f);
  EXPECT_FLOAT_EQ(g.PopulationDensity(), 32000.0f);
  EXPECT_EQ(g.NumbVertsPerHair(), 20);
  EXPECT_FLOAT_EQ(g.HairWidthMinScale(), 0.0007f);
  // Dynamics values live in the prop's dynamics data. Without a prop the setters have nowhere to
  // put them, and the getters answer 0 and false.
  g.SetGravityK(3.0f);
  g.SetCollisionsOn(true);
  EXPECT_EQ(g.GravityK(), 0.0f);
  EXPECT_FALSE(g.CollisionsOn());
  // Without an area the count is kept as set.
  g.SetNumbPopHairs(1200);
  // Density is count divided by area, so with no area it reads 0 while the count stays 1200. Once
  // the area is 2, setting 1000 hairs gives 1000 / 2 = 500.
  EXPECT_EQ(g.NumbPopHairs(true), 1200);
  EXPECT_EQ(g.PopulationDensity(), 0.0f);
  g.SetTotalArea(2.0);
  g.SetNumbPopHairs(1000);
  EXPECT_FLOAT_EQ(g.PopulationDensity(), 500.0f);
  EXPECT_EQ(g.NumbPopHairs(false), 1000);
}

TEST(HairGrowthGroupBlock, ReadsKeywordsOntoTheGroupAndItsProp) {
  BlockScene s;
  ASSERT_EQ(s.Read(std::string("{\n") + kHairProp +
                   "prop base\n{\nname Base\n}\nhairGrowthGroup scalp\n{\nhairProp hair\nbaseActor base\npullDown 0.5\n"
                   "populationCount 100\npopulationDensity 250\ntotalArea 4\nvertsPerHair 9\n"
                   "vertsPerHair 99999999\nturbScale 7\nshowPopulated 2\ndoCollisions 1\nwidthRange 0.1 0.3\n"
                   "lengthRange 0.2 x\nclumpiness 0.6\ngravityK 2.5\nkeepLengths 1\nbulletMass 4\n"
                   "bulletCollisionQuality 9\nbulletNumSteps 5\n}\n}\n"),
            0);
  // The group joins the scene's list because its hairProp line names a prop that was read before
  // it.
  ASSERT_EQ(s.scene.fHairGrowthGroups.GetCount(), 1);
  DEHairGrowthGroup* g = s.Group(0);
  // The cast holds because "hair" was declared by a hairProp block in the text above.
  auto* prop = static_cast<DEHairProp*>(s.scene.GetActorByInternalName("hair"));
  ASSERT_NE(prop, nullptr);
  EXPECT_EQ(g->HairProp(), prop);
  // The link runs both ways: the group knows its prop and the prop knows its group.
  EXPECT_EQ(prop->GrowthGroup(), g);
  EXPECT_EQ(g->BaseActor(), s.scene.GetActorByInternalName("base"));
  EXPECT_STREQ(g->Name().c_str(), "scalp");
  EXPECT_FLOAT_EQ(g->PullDown(), 0.5f);
  // The count came before the area: the density line that follows holds.
  EXPECT_FLOAT_EQ(g->PopulationDensity(), 250.0f);
  EXPECT_DOUBLE_EQ(g->TotalArea(), 4.0);
  // The count of 100 is not what remains: the later density of 250 on an area of 4 gives 250 * 4 =
  // 1000.
  EXPECT_EQ(g->NumbPopHairs(true), 1000);
  EXPECT_EQ(g->NumbVertsPerHair(), 9);  // an absurd count is refused
  EXPECT_FLOAT_EQ(g->TurbScale(), 7.0f);
  EXPECT_TRUE(g->ShowPopulated());
  EXPECT_TRUE(g->CollisionsOn());
  // Index 0 is the first number of a range and index 1 the second. A single number, as for
  // clumpiness below, fills both.
  EXPECT_FLOAT_EQ(g->HairWidth(1), 0.3f);
  EXPECT_FLOAT_EQ(g->HairLength(1), 0.04f);  // half a range changes nothing
  EXPECT_FLOAT_EQ(g->Clumpiness(0), 0.6f);
  EXPECT_FLOAT_EQ(g->Clumpiness(1), 0.6f);
  EXPECT_FLOAT_EQ(g->GravityK(), 2.5f);
  EXPECT_TRUE(g->KeepLengths());
  // A bullet keyword stands in the group's block, but its value ends up in the dynamics data of
  // the prop.
  EXPECT_FLOAT_EQ(prop->DynamicsData()->bulletMass, 4.0f);
}

// Two groups, each on a hair prop and a base prop of its own, named by the
// user with a leading quote or a line break, their props renamed with line
// breaks: the saved scene reads back with each group under its name (line
// breaks as blanks), on its own props, with its own settings.
TEST(HairGrowthGroupBlock, GroupNamesWithQuotesOrLineBreaksReadBackOnTheirProps) {
  std::string saved;
  {
    BlockScene s;
    const std::string mesh = "geomCustom\n{\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n}\n";
    ASSERT_EQ(s.Read("{\nhairProp fringe\n{\n}\nhairProp mane\n{\n}\nprop scalp\n{\n" + mesh + "}\nprop neck\n{\n" + mesh + "}\n"
                     "hairGrowthGroup front\n{\nhairProp fringe\nbaseActor scalp\npullDown 0.25\n}\n"
                     "hairGrowthGroup back\n{\nhairProp mane\nbaseActor neck\npullDown 0.75\n}\n}\n"),
              0);
    ASSERT_EQ(s.scene.fHairGrowthGroups.GetCount(), 2);
    // The new names are set on the live objects, since the test is about what the writer does with
    // them. A raw line break would cut a name in two in a format that is read line by line.
    s.Group(0)->SetName("\"Front\" fringe");
    s.Group(1)->SetName("back\nmane");
    // The props are renamed after the groups were tied to them, so the saved group blocks must
    // carry the new names in the same form as the props' own blocks, or the groups could not find
    // them again.
    s.scene.GetActorByInternalName("mane")->SetInternalName("long\nmane", false, false);
    s.scene.GetActorByInternalName("neck")->SetInternalName("neck\r\nbase", false, false);
    saved = s.Save("saved.dv3");
  }
  BlockScene s;
  ASSERT_EQ(s.Read(saved, "second.dv3"), 0);
  ASSERT_EQ(s.scene.fHairGrowthGroups.GetCount(), 2);
  // Each line break character turns into one blank, so "\r\n" leaves two of them in "neck  base".
  // The different pullDown values show whether the two groups were swapped.
  const struct {
    const char* name;
    const char* hair;
    const char* base;
    float pullDown;
  } groups[] = {{"\"Front\" fringe", "fringe", "scalp", 0.25f}, {"back mane", "long mane", "neck  base", 0.75f}};
  for (long i = 0; i < 2; ++i) {
    SCOPED_TRACE(groups[i].name);
    DEHairGrowthGroup* g = s.Group(i);
    EXPECT_STREQ(g->Name().c_str(), groups[i].name);
    ASSERT_NE(g->HairProp(), nullptr);
    EXPECT_STREQ(g->HairProp()->GetInternalName(), groups[i].hair);
    ASSERT_NE(g->BaseActor(), nullptr);
    EXPECT_STREQ(g->BaseActor()->GetInternalName(), groups[i].base);
    EXPECT_FLOAT_EQ(g->PullDown(), groups[i].pullDown);
  }
}

TEST(HairGrowthGroupBlock, GroupsWithoutPropNamesAndRereads) {
  BlockScene s;
  // Collects the warnings of every read in this test, so the exact list checked below also shows
  // that the group without a prop raised none.
  detest::RecordingAlert alerts;
  // No hairProp: the group stays out of the scene and is freed (the
  // sanitizer build checks it is not leaked).
  ASSERT_EQ(s.Read("{\nhairGrowthGroup loose\n{\npullDown 0.5\n}\n}\n"), 0);
  EXPECT_EQ(s.scene.fHairGrowthGroups.GetCount(), 0);
  // A nameless group warns and is written back as "unknown".
  ASSERT_EQ(s.Read(std::string("{\n") + kHairProp + "hairGrowthGroup\n{\nhairProp hair\n}\n}\n", "b.dv3"), 0);
  EXPECT_EQ(alerts.warnings, std::vector<std::string>{"Warning; creating a hair group with no name!"});
  ASSERT_EQ(s.scene.fHairGrowthGroups.GetCount(), 1);
  std::string text = s.Save("unknown.dv3");
  EXPECT_NE(text.find("\nhairGrowthGroup unknown\n\t{\n\thairProp    hair\n"), std::string::npos);
  // The same prop and name read again reuse the group.
  BlockScene t;
  const std::string block = std::string(kHairProp) + "hairGrowthGroup scalp\n{\nhairProp hair\nturbDelay 0.9\n}\n";
  ASSERT_EQ(t.Read("{\n" + block + "hairGrowthGroup scalp\n{\nhairProp hair\nturbStrength 5\n}\n}\n"), 0);
  ASSERT_EQ(t.scene.fHairGrowthGroups.GetCount(), 1);
  // 0.9 comes from the first block and 5 from the second: reading the group again adds to it and
  // does not reset it to its defaults.
  EXPECT_FLOAT_EQ(t.Group(0)->TurbDelay(), 0.9f);
  EXPECT_FLOAT_EQ(t.Group(0)->TurbStrength(), 5.0f);
  // An unknown prop name changes nothing.
  ASSERT_EQ(t.Read("{\nhairGrowthGroup other\n{\nhairProp nobody\n}\n}\n", "c.dv3"), 0);
  EXPECT_EQ(t.scene.fHairGrowthGroups.GetCount(), 1);
}

// The guides a population count leaves in use are sized by the corners of
// the prop's first hair; a forged first hair that runs over the same two
// vertices a thousand times may not make the per-vertex data of the prop
// larger than the vertices it has.
TEST(HairGrowthGroupBlock, APopulationCountSizesNoMoreVerticesThanThePropHas) {
  BlockScene s;
  std::string longHair = "l";
  // 1000 pairs make one hair of 2000 corners over only two vertices.
  for (int i = 0; i < 1000; ++i) longHair += " 1 2";
  ASSERT_EQ(s.Read("{\nhairProp hair\n{\nname Hair\ngeomCustom\n{\nv 0 0 0\nv 0 1 0\n" + longHair +
                   "\nl 1 2\nl 1 2\n}\n}\nprop base\n{\nname Base\ngeomCustom\n{\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                   "v 1 1 0\ng scalp\nf 1 2 3\nf 2 4 3\n}\n}\nhairGrowthGroup scalp\n{\nhairProp hair\n"
                   "baseActor base\npopulationCount 10\n}\n}\n"),
            0);
  auto* prop = static_cast<DEHairProp*>(s.scene.GetActorByInternalName("hair"));
  ASSERT_NE(prop, nullptr);
  ASSERT_NE(prop->Geom(), nullptr);
  // The long hair and two plain ones: more hairs than the two guides that stay in use, with the
  // long one first because it sets the size.
  ASSERT_EQ(prop->Geom()->numbElems, 3);
  ASSERT_EQ(prop->Geom()->ElemAt(0)->numbSets, 2000);
  EXPECT_EQ(prop->ActiveGuides(), 2);  // one guide for each polygon of the group
  // Two guides of 2000 corners each would ask for 4000 vertices, far above what the prop has, so
  // the number in use has to be held down to numbVerts.
  EXPECT_LE(prop->ActiveVerts(), prop->Geom()->numbVerts);
}

TEST(HairGrowthGroupBlock, WritesDynamicsOnlyWithData) {
  BlockScene s;
  ASSERT_EQ(s.Read(std::string("{\n") + kHairProp + "hairGrowthGroup scalp\n{\nhairProp hair\n}\n}\n"), 0);
  DEHairGrowthGroup* g = s.Group(0);
  ASSERT_NE(g, nullptr);
  // This setter takes effect because the prop that was read carries dynamics data.
  g->SetSpringK(1.5f);
  std::string text = BlockOf(s.Save("a.dv3"), "\nhairGrowthGroup");
  EXPECT_NE(text.find("\tspringK\t\t\t1.500000\n"), std::string::npos);
  EXPECT_NE(text.find("\tbulletTipStiffness 0.000000\n\t}\n"), std::string::npos);
  // Without the data the spring line is still written, as 0, while the bullet lines disappear from
  // the block.
  static_cast<DEHairProp*>(g->HairProp())->SetHasDynamicsData(false);
  text = BlockOf(s.Save("b.dv3"), "\nhairGrowthGroup");
  EXPECT_NE(text.find("\tspringK\t\t\t0.000000\n"), std::string::npos);
  EXPECT_EQ(text.find("bullet"), std::string::npos);
  // A clumpiness range draws a value between its bounds on each save.
  g->SetClumpiness(0.1f, 0.9f);
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    const std::string block = BlockOf(s.Save("c.dv3"), "\nhairGrowthGroup");
    const size_t at = block.find("\tclumpiness\t\t");
    ASSERT_NE(at, std::string::npos);
    // 13 is the length of the keyword with its three tabs; stof stops at the end of the line.
    const float v = std::stof(block.substr(at + 13));
    EXPECT_GE(v, 0.1f);
    EXPECT_LE(v, 0.9f);
    seen.insert(block.substr(at, block.find('\n', at) - at));
  }
  // Asking for more than one distinct line among four saves lets two draws happen to agree without
  // failing the test.
  EXPECT_GT(seen.size(), 1u);
}

// Whichever of the two is deleted first must clear the other's pointer to it, or the second delete
// would work on freed memory.
TEST(HairGrowthGroup, PropAndGroupGoInEitherOrder) {
  BlockScene s;
  for (bool propFirst : {true, false}) {
    // The prop is not added to the scene's actor list here, so the test deletes it itself in both
    // rounds.
    auto* prop = static_cast<DEHairProp*>(DEScene::CreateObject(DESceneObject::kHairProp, &s.scene, nullptr));
    auto* g = new DEHairGrowthGroup();
    g->SetHairProp(prop);
    g->SetGravityK(2.0f);
    EXPECT_EQ(prop->GrowthGroup(), g);
    EXPECT_FLOAT_EQ(g->GravityK(), 2.0f);
    if (propFirst) {
      delete prop;
      EXPECT_EQ(g->HairProp(), nullptr);
      // The gravity value went away with the prop, so the group is back to answering 0.
      EXPECT_EQ(g->GravityK(), 0.0f);
      delete g;
    } else {
      delete g;
      EXPECT_EQ(prop->GrowthGroup(), nullptr);
      delete prop;
    }
  }
}

TEST(SceneBlocks, IllustrationHairAndFaceRoomReadWriteAndReadTheSame) {
  // The face-room status is one shared object, not part of a scene, so whatever an earlier test
  // left in it has to be reset before the first read.
  DEFaceRoomStatus::Inst()->Init();
  std::string first;
  {
    BlockScene s;
    ASSERT_EQ(s.Read(std::string("{\n") + kHairProp +
                     "illustrationParms\n{\nbgStyle 5\ncolorBlend 0.25\nfgStrokeParms\n{\ncrossHatch 0.5\n}\n}\n"
                     "hairGrowthGroup scalp\n{\nhairProp hair\npullLeft 0.125\nwidthRange 0.2 0.6\n"
                     "totalArea 2\npopulationDensity 10\nspringK 0.75\nbulletFriction 0.5\n}\n"
                     "faceRoom\n{\nmorphInfo\n{\nnumWeights 3\nweights\n{\nw 1 2 0.5\nw 3 4 0.25\nw 5 6 1\nw 7 8 2\n}\n"
                     "caricatureFactor 2\n}\n}\n}\n"),
              0);
    ASSERT_EQ(DEFaceRoomStatus::Inst()->weights.Count(), 3);  // the fourth "w" is past the count
    EXPECT_EQ(DEFaceRoomStatus::Inst()->weights.Items()[2].first, 5);
    first = s.Save("first.dv3");
  }
  for (const char* head : {"\nillustrationParms", "\nhairGrowthGroup", "\nfaceRoom"})
    EXPECT_NE(BlockOf(first, head), "") << head;
  // The group was given a density of 10 and an area of 2 and is saved with the count that follows
  // from them, 10 * 2 = 20.
  EXPECT_NE(BlockOf(first, "\nhairGrowthGroup").find("\tpopulationCount\t20\n"), std::string::npos);
  // Without this reset, the face-room values of the first read would still be there, and the
  // second save would match even if the reader had skipped the block.
  DEFaceRoomStatus::Inst()->Init();
  BlockScene again;
  ASSERT_EQ(again.Read(first, "again.dv3"), 0);
  // Saving what was just read must give the same three blocks. The check above that none of them
  // is empty matters here, since two missing blocks would also compare equal.
  const std::string second = again.Save("second.dv3");
  for (const char* head : {"\nillustrationParms", "\nhairGrowthGroup", "\nfaceRoom"})
    EXPECT_EQ(BlockOf(second, head), BlockOf(first, head)) << head;
  DEFaceRoomStatus::Inst()->Init();
}

TEST(HidLineResolver, SettersAndGetters) {
  DEHidLineResolver r;
  r.SetKd(0.5f);
  r.SetKs(0.25f);
  r.SetNs(12.0f);
  r.SetTextureStrength(0.75f);
  r.SetBumpStrength(2.0f);
  EXPECT_FLOAT_EQ(r.GetKd(), 0.5f);
  EXPECT_FLOAT_EQ(r.GetKs(), 0.25f);
  EXPECT_FLOAT_EQ(r.GetNs(), 12.0f);
  EXPECT_FLOAT_EQ(r.GetTextureStrength(), 0.75f);
  EXPECT_FLOAT_EQ(r.GetBumpStrength(), 2.0f);
  r.SetAntialiasing(7);
  // Antialiasing is kept as a plain 0 or 1, so 7 comes back as 1; the texture and bump switches
  // below keep the number they are given.
  EXPECT_EQ(r.GetAntialiasing(), 1);
  r.SetAntialiasing(0);
  EXPECT_EQ(r.GetAntialiasing(), 0);
  r.UseTexture(7);
  EXPECT_EQ(r.fUseTextures, 7);
  r.UseBump(2);
  EXPECT_EQ(r.fUseBumps, 2);
  // The four modes exclude each other. They are set in turn on the same object, so each setter
  // also has to replace the mode left by the one before it.
  const struct {
    void (DEHidLineResolver::*set)();
    int32_t over;
  } cases[] = {{&DEHidLineResolver::SetRenderOnBlack, 0},
               {&DEHidLineResolver::SetRenderOnBGColor, 1},
               {&DEHidLineResolver::SetRenderOnBGPict, 2},
               {&DEHidLineResolver::SetRenderOnBGShader, 3}};
  for (const auto& c : cases) {
    (r.*c.set)();
    EXPECT_EQ(r.RenderOver(), c.over);
  }
}

// A keyword whose number is missing at the end of its block leaves the
// field as it was and the block's closing brace in place: what follows the
// block (the next sub-block's or top-level keywords, a prop) is read where
// it stands.
TEST(IllustrationBlock, AMissingNumberBeforeTheClosingBraceLeavesTheBlockClosed) {
  // Every body sets bgStyle first, to show that the lines before the missing number were kept.
  const struct Case {
    const char* what;
    const char* body;
  } cases[] = {
      {"a top-level integer", "bgStyle 3\noverBlack\n"},
      {"a top-level 64-bit integer", "bgStyle 3\nnormalSegCutOff\n"},
      {"a stroke's integer", "bgStyle 3\nfgStrokeParms\n{\ndensity 0.5\nlineLength\n}\nedgeStrokeParms\n{\nopacity 0.25\n}\n"},
      {"a stroke's last integer", "bgStyle 3\nedgeStrokeParms\n{\nopacity 0.25\nbrushStyle\n}\nfgStrokeParms\n{\ndensity 0.5\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockScene s;
    // The brace is the next thing after the keyword that lacks its number. If the reader took it
    // for the value, the block would stay open and swallow the prop that follows.
    ASSERT_EQ(s.Read(std::string("{\nillustrationParms\n{\n") + c.body + "}\nprop base\n{\nname Base\n}\n}\n"), 0);
    DEIllustrationSettings const& ill = *s.scene.fIllustration;
    EXPECT_EQ(ill.bgStyle, 3);
    // Each case leaves out the number of one of these four fields, so all of them must still hold
    // their defaults.
    EXPECT_EQ(ill.overBlack, 0);
    EXPECT_EQ(ill.normalSegCutOff, 255);
    EXPECT_EQ(ill.fgStrokeParms.lineLength, 12);
    EXPECT_EQ(ill.edgeStrokeParms.brushStyle, 0);
    // Only the two stroke cases have these sub-blocks. In each, one value stands before the
    // missing number and the other in the sub-block after it, so a brace lost in between would
    // show here.
    if (strstr(c.body, "fgStrokeParms")) {
      EXPECT_FLOAT_EQ(ill.fgStrokeParms.density, 0.5f);
      EXPECT_FLOAT_EQ(ill.edgeStrokeParms.opacity, 0.25f);
    }
    EXPECT_NE(s.scene.GetActorByInternalName("base"), nullptr) << "the prop after the block";
  }
}

// A number past the float range ("1e40") is no value the group can keep: it
// would be saved as "inf", which no reader takes for a number, and with it
// the hair count would be computed from an infinite area. Each such line is
// refused with a warning and the value read before it stays.
TEST(HairGrowthGroupBlock, ValuesPastTheFloatRangeAreRefusedAndTheValueBeforeStays) {
  // One keyword twice, first with a value that is kept and then with one that is refused, and a
  // way to look up the field it sets.
  struct Case {
    const char* good;
    const char* bad;
    std::function<float(DEHairGrowthGroup*)> value;
    float expected;
  };
  // The total area is held as a double, yet 1e300 is refused there too. In the two range rows, the
  // getter looks at the bound whose new number was out of range.
  const Case cases[] = {
      {"bulletMass 4", "bulletMass 1e40", [](DEHairGrowthGroup* g) { return g->HairProp()->DynamicsData()->bulletMass; }, 4.0f},
      {"bulletStiffness 0.5", "bulletStiffness -1e39",
       [](DEHairGrowthGroup* g) { return g->HairProp()->DynamicsData()->bulletStiffness; }, 0.5f},
      {"bulletDamping 0.25", "bulletDamping 1e300",
       [](DEHairGrowthGroup* g) { return g->HairProp()->DynamicsData()->bulletDamping; }, 0.25f},
      {"bulletGravity -9", "bulletGravity -1e40",
       [](DEHairGrowthGroup* g) { return g->HairProp()->DynamicsData()->bulletGravity; }, -9.0f},
      {"bulletCollisionMargin 0.01", "bulletCollisionMargin 1e45",
       [](DEHairGrowthGroup* g) { return g->HairProp()->DynamicsData()->bulletCollisionMargin; }, 0.01f},
      {"gravityK 2.5", "gravityK -1e39", [](DEHairGrowthGroup* g) { return g->GravityK(); }, 2.5f},
      {"springDamping 0.75", "springDamping 1e39", [](DEHairGrowthGroup* g) { return g->SpringDamping(); }, 0.75f},
      {"populationDensity 30", "populationDensity -1e40", [](DEHairGrowthGroup* g) { return g->PopulationDensity(); },
       30.0f},
      {"totalArea 4", "totalArea 1e300", [](DEHairGrowthGroup* g) { return static_cast<float>(g->TotalArea()); }, 4.0f},
      {"widthRange 0.1 0.3", "widthRange 0.2 1e39", [](DEHairGrowthGroup* g) { return g->HairWidth(1); }, 0.3f},
      {"lengthRange 0.5 2", "lengthRange -1e39 1", [](DEHairGrowthGroup* g) { return g->HairLength(0); }, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad);
    BlockScene s;
    // The warning goes to standard output, so the capture must start before the read and is ended
    // right after it.
    testing::internal::CaptureStdout();
    ASSERT_EQ(s.Read(std::string("{\n") + kHairProp + "hairGrowthGroup mane\n{\nhairProp hair\n" + c.good + "\n" +
                     c.bad + "\npullBack 0.125\n}\n}\n"),
              0);
    const std::string told = testing::internal::GetCapturedStdout();
    // The text up to the first blank, which is the keyword that the warning quotes.
    const std::string keyword(c.bad, strchr(c.bad, ' '));
    EXPECT_NE(told.find("line 10: \"" + keyword + "\" has the value"), std::string::npos) << told;
    DEHairGrowthGroup* g = s.Group(0);
    ASSERT_NE(g, nullptr);
    EXPECT_FLOAT_EQ(c.value(g), c.expected);
    EXPECT_FLOAT_EQ(g->PullBack(), 0.125f);  // the line after is read as before
    // The group is saved as it was read and reads back the same.
    const std::string first = BlockOf(s.Save("first.dv3"), "\nhairGrowthGroup");
    EXPECT_EQ(first.find("inf"), std::string::npos) << first;
    BlockScene t;
    // The saved block brings its own leading line break and closing brace, so only the scene's
    // braces are added. The prop has to come first, because a group whose hairProp is not found
    // does not join the scene.
    ASSERT_EQ(t.Read(std::string("{\n") + kHairProp + first + "}\n"), 0);
    EXPECT_EQ(BlockOf(t.Save("second.dv3"), "\nhairGrowthGroup"), first);
  }
}
