// Rules that hold for a whole scene read: the version check, keys past the
// timeline, unnamed IK chains and the magnet space of old figures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEngineTestSupport.h"
#include "FileScene.h"

namespace {

// The version is compared with its fraction: 11 reads quietly while 11.5 already warns. A warning
// is not a failure, so Read still returns 0 for 12.
TEST(SceneReadingRules, NewerVersionWarnsThroughTheAlertAndReadingGoesOn) {
  struct Case {
    const char* number;
    bool warned;
  } cases[] = {{"12", true}, {"11.5", true}, {"11", false}, {"4.0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // Stands before the read so that it is in place when the warning comes, and is made anew for
    // each case so that counts do not add up.
    detest::RecordingAlert alert;
    FileScene s;
    ASSERT_EQ(s.Read(std::string("{\nversion\n{\nnumber ") + c.number + "\n}\nprop box\n{\nhidden 1\n}\n}\n"), 0);
    EXPECT_EQ(alert.warnings.size(), c.warned ? 1u : 0u);
    DEActor3D* box = s.scene.GetActorByInternalName("box");
    ASSERT_NE(box, nullptr) << "the file is read past the version";
    // The flag comes from a line inside the prop's block, so this shows the block's contents were
    // read and not just its name.
    EXPECT_TRUE(box->Flags() & DEActor3D::kFlagHidden);
  }
}

// Frames count from 0, so a movie of 30 frames ends at 29: a key at 29 stays and one at 30 is
// dropped. In the last case the key at 40 is dropped without ending the list, as the key at 10
// after it is kept.
TEST(SceneReadingRules, KeysPastTheTimelineAreNotKept) {
  struct Case {
    const char* keys;
    std::vector<int> frames;  // the keys kept
  } cases[] = {
      {"k 0 1\nk 29 5\n", {0, 29}},
      {"k 0 1\nk 30 5\n", {0}},
      {"k 0 1\nk 40 5\nk 10 2\n", {0, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    FileScene s;
    // movieInfo comes ahead of the prop, so the length is known by the time the keys are read.
    ASSERT_EQ(s.Read(std::string("{\nmovieInfo\n{\nnumFrames 30\n}\nprop box\n{\nchannels\n{\n"
                                 "valueParm xt\n{\nkeys\n{\nstatic 0\n") +
                         c.keys + "}\n}\n}\n}\n}\n"),
              0);
    ASSERT_NE(gMovie, nullptr);
    EXPECT_EQ(gMovie->GetNumbFrames(), 30);
    DEActor3D* box = s.scene.GetActorByInternalName("box");
    ASSERT_NE(box, nullptr);
    DEParm* xt = box->FindParmByInternalName("xt");
    ASSERT_NE(xt, nullptr);
    ASSERT_NE(xt->Interp(), nullptr);
    std::vector<int> frames;
    for (int i = 0; i < xt->Interp()->GetNumbKeys(); ++i) frames.push_back(xt->Interp()->GetKey(i).frame);
    EXPECT_EQ(frames, c.frames);
  }
}

TEST(SceneReadingRules, UnnamedChainsAreChainsOfTheirOwn) {
  FileScene s;
  // Each addChild takes two lines, the child and then its parent: the thigh goes under the hip,
  // the shin under the thigh.
  ASSERT_EQ(s.Read("{\nactor hip:1\n{\n}\nactor thigh:1\n{\n}\nactor shin:1\n{\n}\n"
                   "figure\n{\nroot hip:1\naddChild thigh:1\nhip:1\naddChild shin:1\nthigh:1\n"
                   "inkyChain\n{\naddLink thigh:1\n}\ninkyChain\n{\naddLink shin:1\n}\n"
                   "inkyChain legs\n{\naddLink thigh:1\n}\ninkyChain legs\n{\naddLink shin:1\n}\n}\n}\n"),
            0);
  DEFigure* f = s.scene.CurrentFigure();
  ASSERT_NE(f, nullptr);
  // Joining the unnamed chains would give 2, and keeping both blocks of legs apart would give 4.
  EXPECT_EQ(f->NumInkyChains(), 3) << "two unnamed chains and one named chain read twice";
}

// The version only picks the default, local space for 9 and world space for 10. The last two cases
// each state the opposite of their default, so they pass only if the figure's own line wins.
TEST(SceneReadingRules, OldFiguresKeepLocalSpaceMagnetsUnlessTheySay) {
  struct Case {
    const char* version;
    const char* line;  // a figure-block line, or empty
    bool worldSpace;
  } cases[] = {
      {"9", "", false},
      {"10", "", true},
      {"9", "usesWorldSpaceMagnets 1\n", true},
      {"10", "usesWorldSpaceMagnets 0\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.line);
    FileScene s;
    ASSERT_EQ(s.Read(std::string("{\nversion\n{\nnumber ") + c.version +
                     "\n}\nactor hip:1\n{\n}\nactor thigh:1\n{\n}\n"
                     "figure\n{\nroot hip:1\naddChild thigh:1\nhip:1\n" +
                     c.line + "}\n}\n"),
              0);
    DEFigure* f = s.scene.CurrentFigure();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->UsesWorldSpaceMagnets(), c.worldSpace);
  }
}

}  // namespace
