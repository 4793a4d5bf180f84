// The path tracer's progressive refinement, rendered by the real programs:
// the render node hands each pass of the whole picture over as it refines
// it, and the frame it leaves is the picture a render without refinement
// makes from as many samples.

#include <gtest/gtest.h>

#include <string>

#include "RenderedScene.h"
#include "TempFolder.h"

namespace {

using rendered::Channel;

constexpr int kWidth = 96, kHeight = 64;

// Two cards of their own colours side by side; the tile size leaves a
// partial tile at the right and bottom edges.
std::string TwoCards(bool progressive) {
  std::string s = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n";
  s += rendered::ColourCard("red_card", -6, -4, 0, 4, 0, "0.8 0.2 0.2");
  s += rendered::ColourCard("blue_card", 0, -4, 6, 4, 0, "0.2 0.3 0.8");
  s += rendered::SunAndMainCamera(Channel("focal", "focal", 25.4) + Channel("translateZ", "zTran", 2.9));
  s += "renderDefaults\n\t{\n\tuseRenderer halorift\n\thaloriftOptions\n\t\t{\n\t\taaSamples 4\n\t\tmaxBounce 2\n";
  s += "\t\ttileSize 40\n";
  if (progressive) s += "\t\tprogressiveRefine 1\n";
  return s + "\t\t}\n\tauto 1\n\t}\n}\n";
}

TEST(ProgressivePictures, TheFrameIsTheLastPassAndMatchesARenderWithoutRefinement) {
  testsupport::TempFolder folder("progressive_pictures");
  folder.WriteFile("plain.dv3", TwoCards(false));
  folder.WriteFile("refined.dv3", TwoCards(true));
  std::string log;
  rendered::Picture refined(
      rendered::Render(folder.File("refined.dv3"), folder.File("refined.png"), kWidth, kHeight, &log));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(refined.Ok()) << log;
  rendered::Picture plain(rendered::Render(folder.File("plain.dv3"), folder.File("plain.png"), kWidth, kHeight));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(plain.Ok());
  // Block by block, the refined frame is the picture the plain render makes.
  rendered::ExpectSameBlocks(refined, plain, 0, kWidth, 6.0, "refined against plain");
  // Each card shows its own colour.
  const std::vector<double> red = refined.Colour(8, 16, kWidth / 2 - 8, kHeight - 16);
  const std::vector<double> blue = refined.Colour(kWidth / 2 + 8, 16, kWidth - 8, kHeight - 16);
  EXPECT_GT(red[0], red[2] + 40) << "left card";
  EXPECT_GT(blue[2], blue[0] + 40) << "right card";
}

}  // namespace
