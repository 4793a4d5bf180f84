// Movie textures rendered by the real render node: two cards, each showing
// a numbered picture sequence of its own through a movie node, show the
// picture of the frame rendered; past the sequence's end a card that loops
// starts the sequence again while one that does not turns black.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../imagefiles/EFIMipMapTestUtil.h"
#include "CardScene.h"
#include "RenderedScene.h"
#include "TempFolder.h"

namespace {

using cardscene::Backdrop;
using cardscene::Input;
using cardscene::kHeight;
using cardscene::kWidth;
using cardscene::Light3;
using cardscene::Node;
using cardscene::Prop;
using cardscene::Region;
using cardscene::Scene;
using cardscene::Tree;
using rendered::Material;

// A movie node of the first picture of a sequence, over the surface's
// texture coordinates at full strength, looping as asked.
std::string Movie(const char* name, const std::string& file, bool loop) {
  std::string node = Node("movie", name,
                          {Input("Video_Source", "-1 0 0"), Input("Texture_Coords", "1 0 0"),
                           Input("Image_Mapped", "3 0 0"), Input("Texture_Strength", "1 0 0"),
                           Input("Loop_Movie", loop ? "1 0 0" : "0 0 0")});
  const std::string source = "\t\t\t\t\tvalue -1 0 0\n";
  node.insert(node.find(source) + source.size(), "\t\t\t\t\tfile \"" + file + "\"\n");
  return node;
}

class MoviePictures : public ::testing::Test {
 protected:
  MoviePictures() {
    folder.WriteFile("wall.obj", cardscene::kWallObj);
    folder.WriteFile("card.obj", cardscene::kMappedCardObj);
    // Three frames each: "warm" runs red, green, blue; "cool" runs blue,
    // red, green.
    const RGB8 red{230, 20, 20}, green{20, 230, 20}, blue{20, 20, 230};
    const std::vector<RGB8> warm = {red, green, blue}, cool = {blue, red, green};
    for (int i = 0; i < 3; ++i) {
      char name[64];
      snprintf(name, sizeof name, "warm_%04d.png", i + 1);
      WritePngPicture(folder.File(name), 16, 16, [&](int, int) { return warm[i]; });
      snprintf(name, sizeof name, "cool_%04d.png", i + 1);
      WritePngPicture(folder.File(name), 16, 16, [&](int, int) { return cool[i]; });
    }
  }
  // The backdrop and two cards: "warmCard" shows the warm sequence without
  // looping, "coolCard" loops the sequence whose first picture is `cool`.
  std::string TwoCards(const char* cool) {
    return Backdrop() +
           Prop("warmCard", "card.obj", -0.6, 0,
                Material("Preview", Tree({Input("Diffuse_Color", "1 1 1", "WarmClip")},
                                         {Movie("WarmClip", folder.File("warm_0001.png"), false)}))) +
           Prop("coolCard", "card.obj", 0.6, 0,
                Material("Preview", Tree({Input("Diffuse_Color", "1 1 1", "CoolClip")},
                                         {Movie("CoolClip", folder.File(cool), true)})));
  }
  std::string Render(int frame, bool pathTracer = false) {
    std::string scene = Scene(TwoCards("cool_0001.png"), 0, "doShadow", pathTracer);
    const std::string version = "\tnumber 4.5\n\t}\n";
    scene.insert(scene.find(version) + version.size(), "movieInfo\n\t{\n\tnumFrames 6\n\t}\n");
    const std::string name = std::string(pathTracer ? "traced_" : "movies_") + std::to_string(frame);
    folder.WriteFile(name + ".dv3", scene);
    return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), kWidth, kHeight, nullptr, frame);
  }
  testsupport::TempFolder folder{"movie_pictures"};
};

// The channel a card shows most, or -1 for a dark card; each block of the
// card must agree.
int StrongChannel(const rendered::Image& picture, double x) {
  int strong = -2;
  for (double bx : {x - 0.25, x - 0.05, x + 0.1}) {
    for (double by : {-0.25, 0.0}) {
      const Light3 l = Region(picture, bx, by, bx + 0.15, by + 0.2);
      int here = -1;
      for (int c = 0; c < 3; ++c)
        if (l[c] > 0.05 && l[c] > 4 * l[(c + 1) % 3] && l[c] > 4 * l[(c + 2) % 3]) here = c;
      if (here == -1 && (l.r > 0.02 || l.g > 0.02 || l.b > 0.02)) return -3;  // neither one colour nor dark
      if (strong == -2) strong = here;
      if (strong != here) return -3;
    }
  }
  return strong;
}

// The frames, and the channel each card shows at each (-1 dark).
const struct {
  int frame;
  int warm, cool;
} kCardFrames[] = {{1, 0, 2}, {2, 1, 0}, {3, 2, 1}, {4, -1, 2}, {5, -1, 0}};

TEST_F(MoviePictures, EachCardShowsItsOwnSequencesFrameAndLoopsOrDarkensPastItsEnd) {
  for (const auto& f : kCardFrames) {
    SCOPED_TRACE("frame " + std::to_string(f.frame));
    rendered::Image picture(Render(f.frame));
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
    EXPECT_EQ(StrongChannel(picture, -0.6), f.warm) << "the warm card, which does not loop";
    EXPECT_EQ(StrongChannel(picture, 0.6), f.cool) << "the cool card, which loops";
  }
}

// The path tracer shows the same frames on the same cards.
TEST_F(MoviePictures, ThePathTracerShowsEachCardsOwnFrameAsTheScanlineEngineDoes) {
  for (const auto& f : kCardFrames) {
    SCOPED_TRACE("frame " + std::to_string(f.frame));
    rendered::Image picture(Render(f.frame, true));
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
    EXPECT_EQ(StrongChannel(picture, -0.6), f.warm) << "the warm card, which does not loop";
    EXPECT_EQ(StrongChannel(picture, 0.6), f.cool) << "the cool card, which loops";
  }
}

// A background tree whose colour comes from a movie node: behind a card
// showing a sequence of its own, the background shows the frame rendered of
// its sequence (green, blue, red) while the card shows its own; the
// background, which does not loop, turns black past its sequence's end.
TEST_F(MoviePictures, TheBackgroundMovieShowsTheFrameRenderedBehindACardsOwnMovie) {
  const RGB8 red{230, 20, 20}, green{20, 230, 20}, blue{20, 20, 230};
  const std::vector<RGB8> sky = {green, blue, red};
  for (int i = 0; i < 3; ++i)
    WritePngPicture(folder.File("sky_" + std::to_string(i + 1) + ".png"), 16, 16, [&](int, int) { return sky[i]; });
  std::string scene = Scene(Prop("warmCard", "card.obj", -0.6, 0,
                                 Material("Preview", Tree({Input("Diffuse_Color", "1 1 1", "WarmClip")},
                                                          {Movie("WarmClip", folder.File("warm_0001.png"), false)}))),
                            0, "doShadow", false);
  const std::string version = "\tnumber 4.5\n\t}\n";
  scene.insert(scene.find(version) + version.size(), "movieInfo\n\t{\n\tnumFrames 6\n\t}\n");
  const std::string settings = "\tmaxRayDepth 2\n";
  ASSERT_NE(scene.find(settings), std::string::npos);
  const std::string movie = Movie("BG Movie", folder.File("sky_1.png"), false);
  scene.insert(scene.find(settings) + settings.size(),
               "\trenderOver bgShader\n\tbgShaderTree\n\t\t{\n"
               "\t\tnode \"background\" \"Background\"\n\t\t\t{\n\t\t\tname \"Background\"\n"
               "\t\t\tnodeInput \"Color\"\n\t\t\t\t{\n\t\t\t\tvalue 1 1 1\n\t\t\t\tnode \"BG Movie:out\"\n\t\t\t\t}\n"
               "\t\t\t}\n"
               "\t\tnode \"simple_color\" \"BG Color\"\n\t\t\t{\n\t\t\tname \"BG Color\"\n\t\t\t}\n"
               "\t\tnode \"simple_color\" \"Black\"\n\t\t\t{\n\t\t\tname \"Black\"\n\t\t\t}\n"
               "\t\tnode \"image_map\" \"BG Picture\"\n\t\t\t{\n\t\t\tname \"BG Picture\"\n\t\t\t}\n" +
                   movie + "\t\t}\n");
  folder.WriteFile("sky.dv3", scene);
  const struct {
    int frame;
    int sky, warm;  // the channel each shows; -1 dark
  } frames[] = {{1, 1, 0}, {2, 2, 1}, {3, 0, 2}, {4, -1, -1}};
  for (const auto& f : frames) {
    SCOPED_TRACE("frame " + std::to_string(f.frame));
    std::string log;
    rendered::Image picture(rendered::Render(folder.File("sky.dv3"), folder.File("sky.png"), kWidth, kHeight, &log,
                                             f.frame));
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth) << log;
    EXPECT_EQ(StrongChannel(picture, 0.6), f.sky) << "the background, beside the card";
    EXPECT_EQ(StrongChannel(picture, -0.6), f.warm) << "the card";
  }
}

// A movie node whose file is gone, and one whose picture has lost the
// neighbours that made it a sequence, show the black texture, and the
// render's log names each of them as the reason, as it names a missing
// picture of an image map.
TEST_F(MoviePictures, AMovieThatCannotBeShownIsNamedInTheLog) {
  std::remove(folder.File("warm_0002.png").c_str());
  folder.WriteFile("unshown.dv3", Scene(TwoCards("gone_0001.png"), 0, "doShadow", false));
  std::string log;
  rendered::Image picture(
      rendered::Render(folder.File("unshown.dv3"), folder.File("unshown.png"), kWidth, kHeight, &log, 1));
  ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
  EXPECT_EQ(StrongChannel(picture, -0.6), -1) << "a lone picture is no sequence";
  EXPECT_EQ(StrongChannel(picture, 0.6), -1);
  EXPECT_NE(rendered::LogLineWith(log, folder.File("warm_0001.png")).find("numbered pictures"), std::string::npos)
      << log;
  EXPECT_NE(rendered::LogLineWith(log, folder.File("gone_0001.png")).find("not found"), std::string::npos) << log;
}

// A sequence whose middle picture is damaged (cut short, say) renders that
// frame all the same: the card of that sequence shows no picture and the
// log names the damaged file, as for a damaged picture of an image map;
// the other card shows its own frame, and the frames around it theirs.
TEST_F(MoviePictures, ADamagedPictureOfASequenceLeavesOnlyItsOwnFrameWithoutIt) {
  const std::string damaged = folder.ReadFile("warm_0002.png").substr(0, 40);
  folder.WriteFile("warm_0002.png", damaged);
  for (const int frame : {1, 2, 3}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    std::string scene = Scene(TwoCards("cool_0001.png"), 0, "doShadow", false);
    const std::string version = "\tnumber 4.5\n\t}\n";
    scene.insert(scene.find(version) + version.size(), "movieInfo\n\t{\n\tnumFrames 6\n\t}\n");
    const std::string name = "damaged_" + std::to_string(frame);
    folder.WriteFile(name + ".dv3", scene);
    std::string log;
    rendered::Image picture(
        rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), kWidth, kHeight, &log, frame));
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth) << log;
    // The warm sequence runs red, green, blue; the cool one blue, red, green.
    const int cool[] = {2, 0, 1};
    EXPECT_EQ(StrongChannel(picture, 0.6), cool[frame - 1]) << "the cool card";
    if (frame == 2) {
      EXPECT_NE(StrongChannel(picture, -0.6), 1) << "the damaged picture is shown";
      EXPECT_NE(rendered::LogLineWith(log, "warm_0002.png").find("not an image"), std::string::npos) << log;
    } else {
      EXPECT_EQ(StrongChannel(picture, -0.6), frame == 1 ? 0 : 2) << "the warm card";
    }
  }
}

}  // namespace
