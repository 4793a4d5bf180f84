// The movie texture node: frame mapping, numbered image sequences, movie
// files without media plug-ins, the shared movie table and the frame-image
// cache.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CPB_Offscreen.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderTree.h"
#include "DEMovie.h"
#include "DELight.h"
#include "DEScene.h"
#include "DETextureHandler.h"
#include "DEVideoShaderNode.h"
#include "DEngineTestSupport.h"
#include "EzImage.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "TR_Platform.h"
#include "TR_Records.h"
#include "TR_Xml.h"
#include <unistd.h>
#include "TempFolder.h"

namespace {

// A movie of a given rate and length whose frames are filled with one
// colour, standing in for a plug-in's movie.
class FakeMovie : public DEVideoShaderMovie {
 public:
  // Fills in what a plug-in would learn from its file. The size is set before the pixmap is made,
  // as that call is given none. The 4 x 2 pixels of 4 bytes match the eight copies in GotoFrame.
  FakeMovie(const char* name, int fps, int frames, uint32_t fill = 0xFF0000FFu) : DEVideoShaderMovie(name), fFill(fill) {
    mFramesPerSecond = fps;
    mNumFrames = frames;
    mWidth = 4;
    mHeight = 2;
    mValid = 1;
    CreateKesmirePixmap(nullptr);
  }
  // Ignores the frame number, since all frames look alike. The call is counted before the pixmap
  // is checked, so failed attempts count too.
  bool GotoFrame(int) override {
    ++decoded;
    if (!mPixMap || !mPixMap->data) return false;
    for (int i = 0; i < 8; ++i) memcpy(mPixMap->data + i * 4, &fFill, 4);
    return true;
  }
  // Tells the cache tests whether a frame was decoded or taken from its file.
  int decoded = 0;

 private:
  uint32_t fFill;
};

// A scene whose timeline is the process's, at the given rate.
struct TimelineScene {
  // The scene member is already built when this body runs, so its movie can become the global
  // timeline. The frame count of 1000 is far above the frames that the tests move to.
  explicit TimelineScene(int fps) {
    saved = gMovie;
    gMovie = reading.scene.fMovie;
    gMovie->SetNumbFrames(1000);
    gMovie->SetFramesPerSecond(fps);
    gMovie->SetCurrentFrame(0.0f, false, false, false);
  }
  // Runs before the scene member is destroyed, so gMovie is not left pointing at that scene's
  // movie.
  ~TimelineScene() { gMovie = saved; }
  // Takes frames counted from 0, while movies count scene frames from 1: SetFrame(2) is seen by a
  // node as frame 3.
  void SetFrame(int frame) { gMovie->SetCurrentFrame(static_cast<float>(frame), false, false, false); }
  DEMovie* saved;
  detest::ReadingScene reading;
};

// Writes a w x h PNG filled with one 32-bit colour.
void WritePng(const std::string& path, unsigned w, unsigned h, uint32_t colour) {
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, colour);
  // A failed ASSERT returns from this helper only. The calling test goes on and fails again where
  // it needs the image.
  ASSERT_EQ(EzImage::SaveARGBAs(path.c_str(), "png", pixels.data(), w, h, w * 4, true, false, 0, true, 72, 72, false),
            EzImage::kOk);
}

uint32_t FirstPixel(const std::string& path) {
  EzImage image;
  // Load returns 0 on success. A 0 from FirstPixel stands for a failed load and cannot be mistaken
  // for an expected colour, as those compared with it are opaque and so not 0.
  if (image.Load(path.c_str()) != 0) return 0;
  std::vector<uint32_t> pixels(static_cast<size_t>(image.Width()) * image.Height());
  image.CopyToARGB32(pixels.data(), image.Width() * 4, false);
  return pixels.empty() ? 0 : pixels[0];
}

// Numbered frames shot_0009.png .. shot_0012.png of 3 x 2 pixels.
struct Sequence {
  Sequence() : folder("movie_sequence") {
    // Starting at 9 keeps file numbers apart from movie frames, which count from 0: movie frame 0
    // is file 9 and movie frame 3 is file 12. The step from 9 to 10 also needs the zero padding to
    // be right.
    for (int n = 9; n <= 12; ++n) {
      char name[32];
      snprintf(name, sizeof name, "shot_%04d.png", n);
      WritePng(folder.File(name), 3, 2, 0xFF000000u | static_cast<uint32_t>(n));
    }
  }
  std::string Frame(int n) const {
    char name[32];
    snprintf(name, sizeof name, "shot_%04d.png", n);
    return folder.File(name);
  }
  testsupport::TempFolder folder;
};

// Only sets the path. The tests call UpdateDravoMaterial before they look at the movie, since that
// is where the node picks up its source and frame.
std::unique_ptr<DEVideoShaderNode> MovieNode(const std::string& source) {
  std::unique_ptr<DEVideoShaderNode> node(static_cast<DEVideoShaderNode*>(DEVideoShaderNode::Create(nullptr)));
  node->InputByInternalName("Video_Source")->SetTheString(source.c_str());
  return node;
}

}  // namespace

TEST(MovieFrames, SceneFramesMapToMovieFrames) {
  TimelineScene timeline(30);
  // At half the scene's rate, scene frame n maps to (n - 1) * 15 / 30, with halves rounded up:
  // frame 2 gives 0.5 and so 1, frame 4 gives 1.5 and so 2. Frame 25 gives 12, which is past the
  // ten frames; looping brings it to 2, otherwise it is -1. Frames below 1 give -1 even with
  // looping.
  FakeMovie movie("rate.mov", 15, 10);
  struct Case {
    int frame;
    bool loop;
    int expected;
  } cases[] = {{1, false, 0},  {2, false, 1},  {3, false, 1},  {4, false, 2},      {0, false, -1},
               {-5, true, -1}, {21, false, -1}, {19, false, 9}, {25, true, 2},      {25, false, -1},
               {INT_MAX, false, -1}};
  for (const Case& c : cases) EXPECT_EQ(movie.FrameNumber(c.frame, c.loop), c.expected) << c.frame << " " << c.loop;
  // Any frame maps into the movie when it loops, the largest too.
  const int last = movie.FrameNumber(INT_MAX, true);
  // Only the range is checked: what matters is that the arithmetic does not overflow into a
  // negative or too large frame.
  EXPECT_GE(last, 0);
  EXPECT_LT(last, 10);
}

TEST(MovieFrames, FrameNamesSplitIntoPrefixNumberAndExtension) {
  // The number is the run of digits right before the extension and has to fit an int, so
  // 2147483647 is taken and 2147483648 refused. The digit count is kept beside the number because
  // the padding of "0010" is lost in the value 10. In "/a.b/shot0001" the dot belongs to the
  // folder, so there is no extension.
  struct Case {
    const char* path;
    bool ok;
    const char* prefix;
    int number, digits;
    const char* extension;
  } cases[] = {{"/m/shot_0010.png", true, "/m/shot_", 10, 4, "png"},
               {"/m/7.tif", true, "/m/", 7, 1, "tif"},
               {"/m/shot.png", false, "", 0, 0, ""},
               {"/m/shot_99999999999.png", false, "", 0, 0, ""},
               {"/m/shot_2147483647.png", true, "/m/shot_", INT_MAX, 10, "png"},
               {"/m/shot_2147483648.png", false, "", 0, 0, ""},
               {"/a.b/shot0001", false, "", 0, 0, ""},
               {"clip.mov", false, "", 0, 0, ""},
               {"", false, "", 0, 0, ""}};
  for (const Case& c : cases) {
    std::string prefix, extension;
    int number = -1, digits = -1;
    ASSERT_EQ(DEVideoShaderImageSequence::SplitFrameName(c.path, &prefix, &number, &digits, &extension), c.ok) << c.path;
    // After a refusal the outputs are not looked at, so callers should not count on what they
    // hold.
    if (!c.ok) continue;
    EXPECT_EQ(prefix, c.prefix);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(digits, c.digits);
    EXPECT_EQ(extension, c.extension);
  }
}

TEST(MovieFrames, ImageSequenceFromAMiddleFrame) {
  TimelineScene timeline(30);
  Sequence seq;
  std::unique_ptr<DEVideoShaderMovie> movie(DEVideoShaderMovie::Create(seq.Frame(10).c_str()));
  ASSERT_NE(movie, nullptr);
  auto* sequence = dynamic_cast<DEVideoShaderImageSequence*>(movie.get());
  ASSERT_NE(sequence, nullptr);
  // Given file 10, the search goes back to 9 as well as forward to 12, so any frame of a sequence
  // can name the whole.
  EXPECT_EQ(sequence->FirstFrame(), 9);
  EXPECT_EQ(sequence->NumFrames(), 4);
  EXPECT_EQ(sequence->DigitCount(), 4);
  EXPECT_EQ(sequence->Width(), 3);
  EXPECT_EQ(sequence->Height(), 2);
  EXPECT_STREQ(sequence->FrameFile(0).c_str(), seq.Frame(9).c_str());
  EXPECT_STREQ(sequence->FrameFile(3).c_str(), seq.Frame(12).c_str());
  // FrameSourceFile takes the number in the file name, not the movie frame, and builds the path
  // without asking for the file to exist: there is no file 7 here.
  EXPECT_STREQ(sequence->FrameSourceFile(7).c_str(), seq.folder.File("shot_0007.png").c_str());
  // At equal rates scene frame 4 is movie frame 3, the last one. Scene frame 5 is movie frame 4,
  // which only exists when looping.
  EXPECT_TRUE(sequence->CheckFrame(4, false));
  EXPECT_FALSE(sequence->CheckFrame(5, false)) << "frame 5 of a 30 fps movie is past its four frames";
  EXPECT_TRUE(sequence->CheckFrame(5, true));
  EXPECT_TRUE(sequence->FrameFile(-1).IsEmpty());
  // Adding the first file number, 9, to this index would overflow an int, so the range has to be
  // checked before the sum is made.
  EXPECT_TRUE(sequence->FrameFile(INT_MAX).IsEmpty());
}

TEST(MovieFrames, LoneImagesAndMovieFilesWithoutPluginsAreBad) {
  testsupport::TempFolder folder("movie_bad");
  WritePng(folder.File("single_0005.png"), 2, 2, 0xFF00FF00u);
  WritePng(folder.File("plain.png"), 2, 2, 0xFF00FF00u);
  folder.WriteFile("clip.mov", "not a movie of any plug-in");
  // Three ways to fail: a numbered image without neighbours, an image without a number, and a
  // movie file that no plug-in opens. Each path ends up in the table of bad movies, which is
  // static and so outlives this test.
  for (const char* name : {"single_0005.png", "plain.png", "clip.mov"}) {
    const std::string path = folder.File(name);
    EXPECT_EQ(DEVideoShaderMovie::Create(path.c_str()), nullptr) << name;
    EXPECT_EQ(DEVideoShaderNode::smBadMovieTable.count(path), 1u) << name;
    EXPECT_EQ(DEVideoShaderMovie::Create(path.c_str()), nullptr) << name << " is not tried again";
  }
  EXPECT_EQ(DEVideoShaderMovie::Create(folder.File("missing.mov").c_str()), nullptr);
  EXPECT_EQ(DEVideoShaderMovie::Create("NO_MAP"), nullptr);
  EXPECT_EQ(DEVideoShaderMovie::Create(nullptr), nullptr);
}

TEST(MovieNode, RefusedMovieShowsTheBlackTexture) {
  TimelineScene timeline(30);
  testsupport::TempFolder folder("movie_refused");
  folder.WriteFile("clip.mov", "junk");
  auto node = MovieNode(folder.File("clip.mov"));
  node->UpdateDravoMaterial();
  EXPECT_EQ(node->Movie(), nullptr);
  EXPECT_FALSE(node->HasAnimatedInput());
  // With no movie the node still names an image, a 128 x 128 picture of opaque black, so whoever
  // asks for its texture gets a file that loads.
  const BString black = node->ImageSourceTexture();
  ASSERT_FALSE(black.IsEmpty());
  EXPECT_NE(std::string(black.c_str()).find("/BlackTexture.png"), std::string::npos);
  EzImage image;
  ASSERT_EQ(image.Load(black.c_str()), 0);
  EXPECT_EQ(image.Width(), 128u);
  EXPECT_EQ(image.Height(), 128u);
  EXPECT_EQ(FirstPixel(black.c_str()), 0xFF000000u);
}

TEST(MovieNode, InputsInOrderWithTheirStartValues) {
  auto node = MovieNode("");
  const char* names[] = {"Video_Source", "Auto_Fit", "U_Scale", "V_Scale", "U_Offset", "V_Offset",
                         "Texture_Coords", "Image_Mapped", "Background", "Global_Coordinates", "Mirror_U",
                         "Mirror_V", "Texture_Strength", "Frame_Number", "Loop_Movie"};
  ASSERT_EQ(node->NumInputs(), 15);
  // Names are compared by position, so an input added in the middle or moved fails here even
  // though look-ups by name would still work.
  for (int i = 0; i < 15; ++i) EXPECT_STREQ(node->InputInternalName(i), names[i]);
  EXPECT_STREQ(node->ComponentName(), "movie");
  // -1 means no texture; the node puts the same value back when it has no frame to show.
  EXPECT_EQ(node->InputByInternalName("Video_Source")->fValues[0], -1.0f);
  EXPECT_EQ(node->InputByInternalName("Image_Mapped")->fValues[0], 4.0f);
  EXPECT_EQ(node->InputByInternalName("Loop_Movie")->fValues[0], 1.0f);
  EXPECT_EQ(node->InputByInternalName("Frame_Number")->fType, 5);
  EXPECT_EQ(node->ImageSourceInput(), node->InputByInternalName("Video_Source"));
}

TEST(MovieNode, FollowsTheSceneFrameThroughTheSequence) {
  TimelineScene timeline(30);
  Sequence seq;
  DETextureHandler handler(&timeline.reading.scene);
  DETextureHandler* savedHandler = gTextureHandler;
  // The handler is a local put in place of the global one. The node lives in the inner block so
  // that it is gone before the old handler is restored and this one is destroyed.
  gTextureHandler = &handler;
  {
    auto node = MovieNode(seq.Frame(10));
    node->UpdateDravoMaterial();
    ASSERT_NE(node->Movie(), nullptr);
    EXPECT_TRUE(node->HasAnimatedInput());
    EXPECT_EQ(node->LastSceneFrame(), 1);
    EXPECT_EQ(node->LastMovieFrame(), 0);
    // Scene frame 0 is frame 1 to the node, then movie frame 0, then file 9, although the node was
    // given the path of file 10.
    EXPECT_STREQ(node->ImageSourceTexture().c_str(), seq.Frame(9).c_str());
    const int64_t first = node->FrameTextureIndex();
    EXPECT_GT(first, 0);
    // The texture index reaches the shader through the input's first value, which is a float.
    EXPECT_EQ(node->InputByInternalName("Video_Source")->fValues[0], static_cast<float>(first));

    timeline.SetFrame(2);
    node->UpdateDravoMaterial();
    EXPECT_EQ(node->LastMovieFrame(), 2);
    // Timeline frame 2 is frame 3 to the node, then movie frame 2, then file 9 + 2 = 11.
    EXPECT_STREQ(node->ImageSourceTexture().c_str(), seq.Frame(11).c_str());
    EXPECT_NE(node->FrameTextureIndex(), first);

    // Past the end without looping nothing new is shown.
    node->InputByInternalName("Loop_Movie")->SetTheColor(0, 0, 0);
    // Frame 9 is movie frame 9 of a movie of four. With looping set to 0 above it maps to -1, and
    // the texture index and the input value both go back to -1.
    timeline.SetFrame(9);
    node->UpdateDravoMaterial();
    EXPECT_EQ(node->LastMovieFrame(), -1);
    EXPECT_EQ(node->FrameTextureIndex(), -1);
    EXPECT_EQ(node->InputByInternalName("Video_Source")->fValues[0], -1.0f);
    EXPECT_NE(std::string(node->ImageSourceTexture().c_str()).find("BlackTexture.png"), std::string::npos);

    // An empty source lets the movie go.
    node->InputByInternalName("Video_Source")->SetTheString("");
    node->UpdateDravoMaterial();
    EXPECT_EQ(node->Movie(), nullptr);
  }
  // The node held the only reference, so the movie has left the shared table. An entry that stayed
  // would point to a movie that is gone.
  EXPECT_EQ(DEVideoShaderNode::smMovieTable.count(seq.Frame(10)), 0u);
  gTextureHandler = savedHandler;
}

TEST(MovieNode, NodesShareOneMovieByName) {
  TimelineScene timeline(30);
  Sequence seq;
  auto first = MovieNode(seq.Frame(10));
  auto second = MovieNode(seq.Frame(10));
  first->UpdateDravoMaterial();
  second->UpdateDravoMaterial();
  ASSERT_NE(first->Movie(), nullptr);
  EXPECT_EQ(first->Movie(), second->Movie());
  // The table entry is not counted as a holder: the two references are those of the two nodes.
  EXPECT_EQ(first->Movie()->RefCount(), 2);
  // The clone copies the path but takes no hold on the movie, as it has not been updated. It is
  // still alive below, yet the count falls to 1 and then the table entry goes.
  std::unique_ptr<DEKesmireShaderNode> clone(first->Clone());
  EXPECT_STREQ(static_cast<DEVideoShaderNode*>(clone.get())->InputByInternalName("Video_Source")->GetTheString(),
               seq.Frame(10).c_str());
  first.reset();
  EXPECT_EQ(second->Movie()->RefCount(), 1);
  EXPECT_EQ(DEVideoShaderNode::smMovieTable.count(seq.Frame(10)), 1u);
  second.reset();
  EXPECT_EQ(DEVideoShaderNode::smMovieTable.count(seq.Frame(10)), 0u);
}

TEST(MovieNode, TouchMakesTheNamedMovieCurrent) {
  // The scanline front end is what routes the engine's movie touches here.
  DEKesmireInterface front(nullptr);
  Sequence seq;
  SMP_input input = {};
  SMP_node node = {};
  // The smallest node that Touch can read: one input, whose string is null until a path is set
  // below. Neither a null node nor a null string makes a movie current.
  node.inputSize = 1;
  node.inputs = &input;
  DEVideoShaderNode::Touch(nullptr);
  DEVideoShaderNode::Touch(&node);
  EXPECT_EQ(DEVideoShaderNode::smLastMovie, nullptr);
  const std::string path = seq.Frame(11);
  // The input keeps a plain pointer into path, so path has to stay alive and unchanged while the
  // node is touched.
  input.theString = const_cast<char*>(path.c_str());
  TouchDEVideoShaderNode(&node);
  DEVideoShaderMovie* movie = DEVideoShaderNode::smLastMovie;
  ASSERT_NE(movie, nullptr);
  // The first touch creates the movie and holds one reference to it. Touching the same path again
  // finds the movie and adds none, so one Decrement is enough to release it.
  EXPECT_EQ(movie->RefCount(), 1);
  DEVideoShaderNode::Touch(&node);
  EXPECT_EQ(DEVideoShaderNode::smLastMovie, movie);
  EXPECT_EQ(movie->RefCount(), 1);
  // Gives up the reference taken by the touch. It is the last one, so the movie clears smLastMovie
  // and its table entry, and the local pointer must not be used afterwards.
  movie->Decrement();
  EXPECT_EQ(DEVideoShaderNode::smLastMovie, nullptr);
  EXPECT_EQ(DEVideoShaderNode::smMovieTable.count(path), 0u);
}

TEST(MovieFrameCache, NamesAndReuseOnlyForTheSameMovie) {
  TimelineScene timeline(30);
  testsupport::TempFolder a("movie_cache_a"), b("movie_cache_b");
  // The two paths differ only in their folder. Both movies are made directly and not entered in
  // smMovieTable, so neither counts as a live movie of the same name and both use the same frame
  // file.
  auto* red = new FakeMovie(a.File("clip.mov").c_str(), 30, 20, 0xFFFF0000u);
  auto* blue = new FakeMovie(b.File("clip.mov").c_str(), 30, 20, 0xFF0000FFu);
  red->Increment();
  blue->Increment();
  const std::string twelve = red->CacheFileName(12).c_str();
  // The frame number is padded to six digits at least; a longer one such as 1234567 is written
  // whole.
  EXPECT_EQ(twelve.substr(twelve.find_last_of('/') + 1), "clip.mov.000012.png");
  const std::string big = red->CacheFileName(1234567).c_str();
  EXPECT_EQ(big.substr(big.find_last_of('/') + 1), "clip.mov.1234567.png");

  const std::string frame0 = red->CacheFileName(0).c_str();
  // Removes a frame file that an earlier run may have left, so the first check has to decode.
  unlink(frame0.c_str());
  ASSERT_TRUE(red->CheckFrame(1, false));
  EXPECT_EQ(red->decoded, 1);
  EXPECT_STREQ(red->FrameFile(0).c_str(), frame0.c_str());
  EXPECT_EQ(FirstPixel(frame0), 0xFFFF0000u);
  // The movie's own frame file is taken back without decoding.
  ASSERT_TRUE(red->CheckFrame(1, false));
  EXPECT_EQ(red->decoded, 1);
  // Another movie of the same name writes its own frame.
  ASSERT_TRUE(blue->CheckFrame(1, false));
  EXPECT_EQ(blue->decoded, 1);
  // The shared file now holds blue's frame. Had blue accepted the file because of its name alone,
  // it would have shown red's picture and decoded nothing.
  EXPECT_EQ(FirstPixel(frame0), 0xFF0000FFu);
  // Scene frames start at 1, so frame 0 lies before the movie.
  EXPECT_FALSE(red->CheckFrame(0, false));
  red->Decrement();
  blue->Decrement();
  unlink(frame0.c_str());
}

// Two live movies of one file name in two folders, as two nodes of a scene
// use them: each frame file holds its own movie's frame, so neither card
// shows the other's. A movie of that name alone keeps the plain frame name.
TEST(MovieFrameCache, LiveMoviesOfOneNameInTwoFoldersKeepFramesOfTheirOwn) {
  TimelineScene timeline(30);
  testsupport::TempFolder a("movie_live_a"), b("movie_live_b");
  auto* red = new FakeMovie(a.File("clip.mov").c_str(), 30, 20, 0xFFFF0000u);
  auto* blue = new FakeMovie(b.File("clip.mov").c_str(), 30, 20, 0xFF0000FFu);
  red->Increment();
  blue->Increment();
  // Entered by hand because these movies do not come from Create. The table is where a movie
  // learns of others with its file name, so with red alone in it the plain name is kept.
  DEVideoShaderNode::smMovieTable[red->FileName().c_str()] = red;
  const std::string alone = red->CacheFileName(0).c_str();
  EXPECT_EQ(alone.substr(alone.find_last_of('/') + 1), "clip.mov.000000.png");
  // From here on two live movies share the name "clip.mov", so their frame files must differ. Both
  // are registered before the first frame is written.
  DEVideoShaderNode::smMovieTable[blue->FileName().c_str()] = blue;
  ASSERT_TRUE(red->CheckFrame(1, false));
  ASSERT_TRUE(blue->CheckFrame(1, false));
  // The paths are copied out now because they are needed to remove the files after the movies are
  // gone.
  const std::string redFrame = red->FrameFile(0).c_str(), blueFrame = blue->FrameFile(0).c_str();
  EXPECT_NE(redFrame, blueFrame);
  EXPECT_EQ(FirstPixel(redFrame), 0xFFFF0000u);
  EXPECT_EQ(FirstPixel(blueFrame), 0xFF0000FFu);
  // Each takes its own frame back without decoding it again.
  ASSERT_TRUE(red->CheckFrame(1, false));
  ASSERT_TRUE(blue->CheckFrame(1, false));
  EXPECT_EQ(red->decoded, 1);
  EXPECT_EQ(blue->decoded, 1);
  red->Decrement();
  blue->Decrement();
  // The last Decrement also takes out entries that were made by hand, so the static table keeps no
  // pointer to a dead movie.
  EXPECT_EQ(DEVideoShaderNode::smMovieTable.count(a.File("clip.mov")), 0u);
  EXPECT_EQ(DEVideoShaderNode::smMovieTable.count(b.File("clip.mov")), 0u);
  unlink(redFrame.c_str());
  unlink(blueFrame.c_str());
}

// Movies whose file names take nearly all the room a folder gives a name,
// differing only at their end: each frame file still fits a folder, and
// each holds its own movie's frame.
TEST(MovieFrameCache, MoviesOfTheLongestNamesKeepFramesOfTheirOwn) {
  TimelineScene timeline(30);
  testsupport::TempFolder a("movie_long_a");
  std::string stem;
  while (stem.size() < 246) stem += "\xC3\xA9";  // two bytes a character
  // The stem is 123 characters of two bytes, 246 bytes in all, and "r.mov" makes 251, which still
  // fits the usual limit of 255. A frame suffix like ".000000.png" needs 11 more, 262 in all, so
  // the name has to be shortened.
  auto* red = new FakeMovie(a.File(stem + "r.mov").c_str(), 30, 20, 0xFFFF0000u);
  auto* blue = new FakeMovie(a.File(stem + "b.mov").c_str(), 30, 20, 0xFF0000FFu);
  red->Increment();
  blue->Increment();
  DEVideoShaderNode::smMovieTable[red->FileName().c_str()] = red;
  DEVideoShaderNode::smMovieTable[blue->FileName().c_str()] = blue;
  // Six digits and seven, as the longer number leaves less room for the movie's name.
  for (int index : {0, 1234567}) {
    for (FakeMovie* m : {red, blue}) {
      const std::string name = m->CacheFileName(index).c_str();
      const std::string leaf = name.substr(name.find_last_of('/') + 1);
      EXPECT_LE(leaf.size(), 255u) << leaf;
      // Cut between characters, never inside one.
      EXPECT_EQ(leaf.find(".png"), leaf.size() - 4) << leaf;
      // Starts the search just before the dot of ".png", so it finds the dot in front of the frame
      // number. The byte before that dot is the last one kept of the name.
      const size_t number = leaf.rfind('.', leaf.size() - 5);
      ASSERT_NE(number, std::string::npos);
      // 0xC3 is the first of the two bytes of each stem character. A name that ended in it would
      // have been cut in half and would not be valid UTF-8.
      EXPECT_NE(static_cast<unsigned char>(leaf[number - 1]), 0xC3u) << leaf;
    }
    // The names differ only in a letter near the end, the part that shortening loses first, so the
    // frame name has to tell the movies apart by more than the text it keeps.
    EXPECT_NE(std::string(red->CacheFileName(index).c_str()), std::string(blue->CacheFileName(index).c_str()));
  }
  ASSERT_TRUE(red->CheckFrame(1, false));
  ASSERT_TRUE(blue->CheckFrame(1, false));
  const std::string redFrame = red->FrameFile(0).c_str(), blueFrame = blue->FrameFile(0).c_str();
  EXPECT_NE(redFrame, blueFrame);
  EXPECT_EQ(FirstPixel(redFrame), 0xFFFF0000u);
  EXPECT_EQ(FirstPixel(blueFrame), 0xFF0000FFu);
  red->Decrement();
  blue->Decrement();
  unlink(redFrame.c_str());
  unlink(blueFrame.c_str());
}

// Two movie nodes of one material, "Reel" and "Tape", play sequences of
// their own (red and green frames of rising strength); a frame-number node
// picks their frames. Each node's preview is the first conversion of the
// material after the timeline moves, so the frame it picks is chosen during
// the preview itself: the preview still shows that frame, region by region,
// not a picture that was never made ready.
TEST(MovieNode, PreviewShowsTheFrameItPicks) {
  TimelineScene timeline(30);
  DETextureHandler handler(&timeline.reading.scene);
  DETextureHandler* savedHandler = gTextureHandler;
  gTextureHandler = &handler;
  DEScene* savedScene = DEScene::msCurrentScene;
  DEScene::msCurrentScene = &timeline.reading.scene;
  // Registers the node kinds, so that CreateShaderNode can find "frame_number" and "movie" by name
  // below.
  DEKesmireInterface::AddStdShaderNodes();
  timeline.reading.scene.InitKesmireInterface();
  // With gamma off, a stored byte b comes out as b / 255, which the expected strengths rely on.
  timeline.reading.scene.fKesmire->KesmireOptionsPtr()->useGamma = false;
  testsupport::TempFolder folder("movie_preview");
  const struct {
    const char* name;
    // Places the strength in the red byte (16) or the green one (8) of the 32-bit colour. Picture
    // n has strength n * 60, at most 240, so it does not spill into the next byte.
    int shift;
  } reels[] = {{"Reel", 16}, {"Tape", 8}};
  for (const auto& r : reels)
    for (int n = 1; n <= 4; ++n)
      WritePng(folder.File(std::string(r.name) + "_000" + std::to_string(n) + ".png"), 3 + n, 2,
               0xFF000000u | (static_cast<uint32_t>(n * 60) << r.shift));
  DELight* light = static_cast<DELight*>(DEScene::CreateObject(DESceneObject::kLight, &timeline.reading.scene, nullptr));
  light->ILight();
  MEMaterial* material = light->GetMaterialPtr();
  if (!material) material = light->AddMaterial("Light");
  MEMaterialLayer* layer = material->Layer(0);
  DEKesmireShaderTree* tree = DEKesmireShaderTree::CreateTree(layer);
  tree->fActor = light;
  // The layer's old tree is deleted through its real type before the new one takes its place, or
  // it would leak.
  delete static_cast<DEKesmireShaderTree*>(layer->fShaderTree);
  layer->fShaderTree = tree;
  DEKesmireShaderNode* counter = DEKesmireInterface::CreateShaderNode("frame_number");
  ASSERT_NE(counter, nullptr);
  counter->SetInternalName("Counter");
  tree->AddNode(counter);
  std::vector<DEKesmireShaderNode*> movies;
  for (const auto& r : reels) {
    DEKesmireShaderNode* movie = DEKesmireInterface::CreateShaderNode("movie");
    ASSERT_NE(movie, nullptr);
    movie->SetInternalName(r.name);
    movie->InputByInternalName("Video_Source")->SetTheString(folder.File(std::string(r.name) + "_0001.png").c_str());
    // Frame_Number is driven by the counter node and holds no fixed value, so the frame is known
    // only once the counter has been evaluated.
    movie->InputByInternalName("Frame_Number")->SetNodeOutputViaIncomingNode(counter);
    tree->AddNode(movie);
    movies.push_back(movie);
  }
  // Three of the four pictures are used: timeline frames 0 to 2 show pictures 1 to 3.
  for (int frame = 0; frame < 3; ++frame) {
    timeline.SetFrame(frame);
    for (size_t m = 0; m < movies.size(); ++m) {
      const int w = 4, h = 4;
      CPB_Offscreen offscreen(w, h, 32, 0, 0);
      // Filled with -1, which no rendered colour gives, so pixels that the preview leaves out pull
      // the mean away from the expected value.
      std::vector<float> image(w * h * 3, -1.0f);
      ASSERT_EQ(movies[m]->RenderPreviewOffscreen(&offscreen, frame, true, false, image.data()), 0);
      // The frame-number node counts from 1: scene frame f shows picture f + 1.
      const float strength = (frame + 1) * 60 / 255.0f;
      // Reel must show in red only and Tape in green only, so a preview that took the other node's
      // picture fails. On frame 1 the strength is 120 / 255, about 0.47.
      const float expected[3] = {m == 0 ? strength : 0.0f, m == 1 ? strength : 0.0f, 0.0f};
      for (int q = 0; q < 4; ++q) {
        float mean[3] = {0, 0, 0};
        // Quarter q lies in row q / 2 and column q % 2; q = 3 covers x and y from 2 to 3. Each of
        // its four pixels weighs 4 / 16, which makes the sum a mean.
        for (int y = (q / 2) * h / 2; y < (q / 2 + 1) * h / 2; ++y)
          for (int x = (q % 2) * w / 2; x < (q % 2 + 1) * w / 2; ++x)
            for (int k = 0; k < 3; ++k) mean[k] += image[(y * w + x) * 3 + k] * 4.0f / (w * h);
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(mean[k], expected[k], 0.01f) << reels[m].name << ", scene frame " << frame << ", quarter " << q
                                                   << ", channel " << k;
      }
    }
  }
  // The light goes while its scene and the local texture handler are still the current ones; the
  // globals are put back after that, before those locals are destroyed.
  delete light;
  DEScene::msCurrentScene = savedScene;
  gTextureHandler = savedHandler;
}
