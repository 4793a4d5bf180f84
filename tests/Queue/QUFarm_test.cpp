// The render queue with the real render node, as separate processes, under
// the faults of real use: the sample scene's textured panel keeps its colours
// through the queue (rendered here and by a second queue in another network
// namespace), a queue killed mid-render and restarted at once renders the
// frame with all its passes and keeps its jobs ahead of jobs submitted
// later, a tile file the node cannot write fails the frame instead of
// passing for a picture, and so does an output disk that is full.

#include <gtest/gtest.h>
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FullFolder.h"
#include "OtherMachine.h"
#include "QueueProcesses.h"
#include "TempFolder.h"

// After the queue's headers: it defines names the toolkit's headers test.
#include <FreeImage.h>
#include "QueuePictures.h"

namespace {

using qunet::QueueProcess;
using qutest::Picture;
using qutest::ReadPicture;
using qutest::SavePicture;

// Pixels of one strong primary colour (0 red, 1 green, 2 blue): the sample
// texture's quarters. A panel rendered without its texture is plain white.
int StrongPixels(const Picture& p, int channel) {
  int n = 0;
  for (size_t i = 0; i + 3 < p.rgba.size(); i += 4) {
    bool strong = p.rgba[i + channel] > 150;
    for (int c = 0; c < 3; ++c)
      if (c != channel && p.rgba[i + c] > 110) strong = false;
    n += strong ? 1 : 0;
  }
  return n;
}

// Pixels whose colour differs from the other picture's by more than a few
// levels.
int DifferentPixels(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height) return -1;
  int n = 0;
  for (size_t i = 0; i + 3 < a.rgba.size(); i += 4) {
    bool differs = false;
    for (int c = 0; c < 3; ++c) differs = differs || std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])) > 8;
    n += differs ? 1 : 0;
  }
  return n;
}

class FarmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fRoot.Ok());
    fSettings = qunet::TestQueueSettings(DRAVO_QUEUE_TEST_HOST_EXE, DRAVO_TDRENDER_EXE);
    mkdir(fRoot.File("scene").c_str(), 0700);
    mkdir(fRoot.File("out").c_str(), 0700);
    for (const char* name : {"sample.dv3", "figure.obj", "panel.obj", "backdrop.obj", "sample_texture.png"})
      fRoot.WriteFile(std::string("scene/") + name, qunet::ReadAll(std::string(DRAVO_SAMPLES_DIR) + "/" + name));
  }

  QueueProcess* Add(const std::string& name, const std::string& address, const std::vector<std::string>& peers,
                    const std::string& hostExe = DRAVO_QUEUE_TEST_HOST_EXE) {
    qunet::QueueSettings settings = fSettings;
    settings.hostExe = hostExe;
    return qunet::AddQueue(fQueues, fRoot.File(name), address, peers, settings);
  }

  // A job of the sample's frame 1 at 160 x 120 into out/<name>.png.
  bool SubmitSample(QueueProcess* q, const std::string& name, int width = 160, int height = 120) const {
    return SubmitJob(q, "scene/sample.dv3", name, 1, 1, width, height);
  }
  // Frames first..last of the scene (in the test's folder) into output name.
  bool SubmitJob(QueueProcess* q, const std::string& scene, const std::string& name, int first, int last, int width,
                 int height, int increment = 1) const {
    XmlRpc::XmlRpcValue params, result;
    params.setSize(8);
    params[0] = fRoot.File(scene);
    params[1] = fRoot.File(scene);
    params[2] = first;
    params[3] = last;
    params[4] = increment;
    params[5] = width;
    params[6] = height;
    params[7] = Output(name) + ".png";
    return q->Call("NewQueueEntry", params, &result);
  }
  // Queue a on this machine and b on the other one, each the other's peer,
  // both started.
  void StartTwoMachines(qunet::OtherMachine& other, QueueProcess** a, QueueProcess** b) {
    // The render nodes serve the queue's own address, which is not loopback.
    setenv("DRAVO_RENDER_NODE_LISTEN", "any", 1);
    *a = Add("a", "10.77.0.1", {"10.77.0.2"});
    *b = Add("b", "10.77.0.2", {"10.77.0.1"}, other.Wrapper(fRoot, DRAVO_QUEUE_TEST_HOST_EXE));
    const bool started = (*a)->Start() && (*b)->Start();
    unsetenv("DRAVO_RENDER_NODE_LISTEN");
    ASSERT_TRUE(started) << Logs();
  }
  std::string Output(const std::string& name) const { return fRoot.File("out/" + name); }
  std::string Frame(const std::string& name) const { return qunet::FrameOutput(Output(name), 1, ".png"); }
  bool FrameBack(const std::string& name, double seconds) const {
    return qunet::WaitForOutputs(Output(name), 1, 1, ".png", seconds);
  }
  std::string Logs() const { return qunet::QueueLogs(fQueues, false); }
  // The temporary folder (where its render nodes write) of the queue whose
  // files are in folder.
  static std::string QueueTemp(const std::string& folder) {
    return folder + "/home/data/K3T8WQ1ZP5.dravo/Quorvel/11";
  }

  testsupport::TempFolder fRoot{"dravo_farm"};
  qunet::QueueSettings fSettings;
  qunet::QueueList fQueues;
};

void ExpectTextureColours(const Picture& picture, const std::string& context) {
  ASSERT_TRUE(picture.Ok()) << context;
  for (int c = 0; c < 3; ++c)
    EXPECT_GT(StrongPixels(picture, c), 20) << "colour " << c << " of the texture is missing\n" << context;
}

TEST_F(FarmTest, AQueuedSampleKeepsItsTextureColours) {
  QueueProcess* q = Add("q", "127.0.0.1", {});
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(SubmitSample(q, "local"));
  ASSERT_TRUE(FrameBack("local", 180)) << Logs();
  ExpectTextureColours(ReadPicture(Frame("local")), Logs());
}

TEST_F(FarmTest, ASampleHandedToAQueueOnAnotherMachineKeepsItsTextureColours) {
  qunet::OtherMachine other;
  if (!other.Ok()) GTEST_SKIP() << "no second network namespace (needs root and ip)";
  QueueProcess *a = nullptr, *b = nullptr;
  StartTwoMachines(other, &a, &b);
  if (HasFatalFailure()) return;
  // A renders nothing itself: the frame goes to B.
  XmlRpc::XmlRpcValue off, result;
  off.setSize(1);
  off[0] = 0;
  ASSERT_TRUE(a->Call("SetLocalLaunching", off, &result));
  ASSERT_TRUE(SubmitSample(a, "remote"));
  ASSERT_TRUE(FrameBack("remote", 240)) << Logs();
  EXPECT_NE(b->Log().find("Render completed for frame 1."), std::string::npos) << Logs();
  ExpectTextureColours(ReadPicture(Frame("remote")), Logs());
  // The pre-pass's objects file is the frame's to the byte: its bytes
  // travelled once, and B made its name from the frame's file.
  EXPECT_NE(a->Log().find("Sending file: sample 1 subsurfacePrepass.objs\n"), std::string::npos) << Logs();
  EXPECT_NE(a->Log().find("...sent as the bytes of sample 1.objs, sent before."), std::string::npos) << Logs();
  EXPECT_NE(b->Log().find("sample 1 subsurfacePrepass.objs has the bytes of sample 1.objs, received once."),
            std::string::npos)
      << Logs();
}

namespace twofolders {

std::string Channel(const char* kind, const char* name, double value) {
  char text[64];
  snprintf(text, sizeof text, "%g", value);
  return std::string("\t\t") + kind + " " + name + "\n\t\t\t{\n\t\t\tname " + name + "\n\t\t\tkeys\n\t\t\t\t{\n" +
         "\t\t\t\tk 0 " + text + "\n\t\t\t\t}\n\t\t\t}\n";
}

// A card from x0 to x0 + 0.9 and y -0.45 to 0.45 (an OBJ file), with
// texture coordinates over it.
std::string Card(double x0) {
  char text[256];
  snprintf(text, sizeof text,
           "v %g -0.45 0\nv %g -0.45 0\nv %g 0.45 0\nv %g 0.45 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl Panel\n"
           "f 1/1 2/2 3/3 4/4\n",
           x0, x0 + 0.9, x0 + 0.9, x0);
  return text;
}

// A prop of the OBJ file whose material "Panel" shows the picture.
std::string Prop(const std::string& name, const std::string& obj, const std::string& picture) {
  return "prop " + name + "\n\t{\n\tobjFileGeom 0 0 " + obj + "\n\tname " + name + "\n\ton\n\tchannels\n\t\t{\n" +
         Channel("translateX", "xTran", 0) + "\t\t}\n\tmaterial Panel\n\t\t{\n" +
         "\t\tKdColor 1 1 1 1\n\t\tshaderTree\n\t\t\t{\n"
         "\t\t\tnode \"dravo\" \"Dravo Surface\"\n\t\t\t\t{\n\t\t\t\tname \"Dravo Surface\"\n"
         "\t\t\t\tnodeInput \"Diffuse_Color\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 1 1 1\n\t\t\t\t\tnode \"Image Map:out\"\n"
         "\t\t\t\t\t}\n\t\t\t\tnodeInput \"Highlight_Value\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 0 0 0\n\t\t\t\t\t}\n"
         "\t\t\t\tnodeInput \"Reflection_Value\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 0 0 0\n\t\t\t\t\t}\n\t\t\t\t}\n"
         "\t\t\tnode \"image_map\" \"Image Map\"\n\t\t\t\t{\n\t\t\t\tname \"Image Map\"\n"
         "\t\t\t\tnodeInput \"Image_Source\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue -1 0 0\n"
         "\t\t\t\t\tfile \"" + picture + "\"\n\t\t\t\t\t}\n"
         "\t\t\t\tnodeInput \"Image_Mapped\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 3 0 0\n\t\t\t\t\t}\n\t\t\t\t}\n"
         "\t\t\ttindrelRoot \"Dravo Surface\"\n\t\t\t}\n\t\t}\n\t}\n";
}

// The props, a sun and a camera whose eye is at (0, 0, 4): at z = 0 one
// unit spans 40 pixels of a 160 x 120 picture, whose middle is the origin.
std::string Scene(const std::string& props) {
  return "{\nversion\n\t{\n\tnumber 4.5\n\t}\n" + props +
         "light SUN\n\t{\n\tlightType 0\n\tname Sun\n\ton\n\tlightOn 1\n\tchannels\n\t\t{\n" +
         Channel("kdIntensity", "intensity", 1) + "\t\t}\n\t}\n" +
         "camera MAIN_CAMERA\n\t{\n\tname Main Camera\n\ton\n\tchannels\n\t\t{\n" + Channel("focal", "focal", 25.4) +
         Channel("translateZ", "zTran", 2.9) + "\t\t}\n\t}\n" +
         "doc\n\t{\n\taddCamera MAIN_CAMERA\n\taddLight SUN\n\tmainCamera MAIN_CAMERA\n\tuseCamera MAIN_CAMERA\n\t}\n" +
         "renderDefaults\n\t{\n\tuseRenderer d5\n\tnewWinWidth 160\n\tnewWinHeight 120\n\tauto 1\n"
         "\tpixelSamples 3\n\t}\n}\n";
}

// The mean of channel c over the 16 x 16 pixels about the scene point
// (x, 0).
double Mean(const Picture& p, double x, int c) {
  const int px = static_cast<int>(80 + 40 * x);
  double sum = 0;
  int n = 0;
  for (int y = 52; y < 68; ++y)
    for (int xx = px - 8; xx < px + 8; ++xx, ++n) sum += p.rgba[(static_cast<size_t>(y) * p.width + xx) * 4 + c];
  return sum / n;
}

}  // namespace twofolders

// Two cards whose pictures have one file name in two folders (a/wood.png
// red, b/wood.png blue, of the same size), in a frame handed to a queue on
// another machine: each picture travels as a file of its own, and each card
// shows its own colour there.
TEST_F(FarmTest, PicturesOfOneFileNameInTwoFoldersEachTravelToAnotherMachine) {
  qunet::OtherMachine other;
  if (!other.Ok()) GTEST_SKIP() << "no second network namespace (needs root and ip)";
  for (const char* folder : {"scene/a", "scene/b"}) mkdir(fRoot.File(folder).c_str(), 0700);
  ASSERT_TRUE(SavePicture(fRoot.File("scene/a/wood.png"), 230, 20, 20));
  ASSERT_TRUE(SavePicture(fRoot.File("scene/b/wood.png"), 20, 20, 230));
  fRoot.WriteFile("scene/left.obj", twofolders::Card(-1.0));
  fRoot.WriteFile("scene/right.obj", twofolders::Card(0.1));
  fRoot.WriteFile("scene/cards.dv3", twofolders::Scene(twofolders::Prop("leftCard", "left.obj", "a/wood.png") +
                                                       twofolders::Prop("rightCard", "right.obj", "b/wood.png")));
  QueueProcess *a = nullptr, *b = nullptr;
  StartTwoMachines(other, &a, &b);
  if (HasFatalFailure()) return;
  XmlRpc::XmlRpcValue off, result;
  off.setSize(1);
  off[0] = 0;
  ASSERT_TRUE(a->Call("SetLocalLaunching", off, &result));
  ASSERT_TRUE(SubmitJob(a, "scene/cards.dv3", "cards", 1, 1, 160, 120));
  ASSERT_TRUE(FrameBack("cards", 240)) << Logs();
  EXPECT_NE(b->Log().find("Render completed for frame 1."), std::string::npos) << Logs();
  // Each picture went whole, under a name of its own.
  EXPECT_EQ(2u, qunet::CountOf(a->Log(), "-wood.png.exr\n")) << Logs();
  EXPECT_EQ(std::string::npos, a->Log().find("could not send file")) << Logs();
  const Picture picture = ReadPicture(Frame("cards"));
  ASSERT_TRUE(picture.Ok() && picture.width == 160 && picture.height == 120) << Logs();
  const struct {
    const char* card;
    double x;
    int channel;
  } cards[] = {{"left", -0.55, 0}, {"right", 0.55, 2}};
  for (const auto& card : cards) {
    double v[3];
    for (int c = 0; c < 3; ++c) v[c] = twofolders::Mean(picture, card.x, c);
    for (int c = 0; c < 3; ++c) {
      if (c == card.channel) continue;
      EXPECT_GT(v[card.channel], 3 * v[c] + 20)
          << card.card << " card (" << v[0] << ", " << v[1] << ", " << v[2] << ")\n" << Logs();
    }
  }
}

// The animated fixture of the render node's tests (two tiles, two lights
// and the camera keyed at frames 0, 2 and 4), rendered at 160 x 120: 40
// pixels a scene unit. Frame f (scene frame f - 1) puts the tile "Drifter"
// at column 80 + 40 x (its x - the camera's x) and lights it with "Red
// Sun" at the keyed intensity; both differ from frame to frame.
struct AnimatedFrame {
  double drifterColumn;
  double redSun;
};
const AnimatedFrame kAnimatedFrames[] = {{32, 1.0}, {50, 0.625}, {68, 0.25}, {54, 0.425}};

// The centre column of the lit pixels left of column 88 (Drifter's), and
// the mean linear red over the 8 x 8 pixels round their centre.
void DrifterSeen(const Picture& p, double* column, double* red) {
  double sx = 0, sy = 0;
  int n = 0;
  for (unsigned y = 0; y < p.height; ++y)
    for (unsigned x = 0; x < 88 && x < p.width; ++x) {
      const unsigned char* c = &p.rgba[(y * p.width + x) * 4];
      if (c[0] + c[1] + c[2] > 60) sx += x + 0.5, sy += y + 0.5, ++n;
    }
  *column = n ? sx / n : -1;
  *red = 0;
  if (n < 50) return;
  const int cx = static_cast<int>(sx / n), cy = static_cast<int>(sy / n);
  int count = 0;
  for (int y = cy - 4; y < cy + 4; ++y)
    for (int x = cx - 4; x < cx + 4; ++x, ++count) *red += std::pow(p.rgba[(y * p.width + x) * 4] / 255.0, 2.2);
  *red /= count;
}

// A job of frames 1..4 of an animated scene spread over two queues (this
// machine's and another's), in either engine: every output frame shows its
// own frame, not frame 1 again nor a neighbour, whichever queue rendered
// it. One parse run exports all four frames, one after the other.
class AnimatedJobTest : public FarmTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AnimatedJobTest, EveryFrameSpreadOverTwoQueuesIsItsOwn) {
  qunet::OtherMachine other;
  if (!other.Ok()) GTEST_SKIP() << "no second network namespace (needs root and ip)";
  const std::string fixture = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/animated/";
  std::string scene = qunet::ReadAll(fixture + "animated.dv3");
  if (GetParam()) {
    const std::string scanline = "\tuseRenderer d5\n";
    const size_t at = scene.find(scanline);
    ASSERT_NE(at, std::string::npos);
    scene.replace(at, scanline.size(), "\tuseRenderer halorift\n\thaloriftOptions\n\t\t{\n\t\taaSamples 4\n\t\t}\n");
  }
  fRoot.WriteFile("scene/animated.dv3", scene);
  fRoot.WriteFile("scene/tile.obj", qunet::ReadAll(fixture + "tile.obj"));
  QueueProcess *a = nullptr, *b = nullptr;
  StartTwoMachines(other, &a, &b);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(SubmitJob(a, "scene/animated.dv3", "animated", 1, 4, 160, 120));
  ASSERT_TRUE(qunet::WaitForOutputs(Output("animated"), 1, 4, ".png", 600)) << Logs();
  double firstColumn = 0, firstRed = 0;
  DrifterSeen(ReadPicture(qunet::FrameOutput(Output("animated"), 1, ".png")), &firstColumn, &firstRed);
  ASSERT_GT(firstRed, 0.02) << Logs();
  for (int frame = 1; frame <= 4; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const Picture picture = ReadPicture(qunet::FrameOutput(Output("animated"), frame, ".png"));
    ASSERT_TRUE(picture.Ok());
    double column = 0, red = 0;
    DrifterSeen(picture, &column, &red);
    const AnimatedFrame& expected = kAnimatedFrames[frame - 1];
    EXPECT_NEAR(column, expected.drifterColumn, 1.5) << Logs();
    EXPECT_NEAR(red / firstRed, expected.redSun, 0.06) << Logs();
  }
}

INSTANTIATE_TEST_SUITE_P(Farm, AnimatedJobTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "PathTracer" : "Scanline");
});

// A scene of six frames with two tiles keyed apart, rendered at 160 x 120
// (40 pixels a scene unit): the red "Slider" moves 0.4 units right each
// frame, from centre column 40 at frame 1; the blue "Swell" stays in the
// middle and grows from 0.2 units wide by 0.2 units each frame.
double SliderColumn(int frame) { return 40 + 16 * (frame - 1); }
double SwellWidth(int frame) { return 8 * frame; }

// The centre column and the width of the pixels where one channel (0 red,
// 2 blue) is strong and the others weak; -1 when there are none.
void TileSeen(const Picture& p, int channel, double* centre, double* width) {
  int low = -1, high = -1;
  for (unsigned y = 0; y < p.height; ++y)
    for (unsigned x = 0; x < p.width; ++x) {
      const unsigned char* c = &p.rgba[(y * p.width + x) * 4];
      if (c[channel] < 60 || c[2 - channel] * 2 > c[channel] || c[1] * 2 > c[channel]) continue;
      if (low < 0 || int(x) < low) low = x;
      if (int(x) > high) high = x;
    }
  *centre = low < 0 ? -1 : (low + high + 1) / 2.0;
  *width = low < 0 ? -1 : high - low + 1;
}

struct RangeCase {
  const char* name;
  int first, last, increment;
  std::vector<int> frames;  // the frames the job renders
};

// Jobs of part of an animated scene, in either engine: a start above 1, a
// single frame, a step (whose end is brought onto it): every frame of the
// range and no other gets an output under its own number, and each output
// shows that frame's poses.
class FrameRangeJobTest : public FarmTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FrameRangeJobTest, EveryOutputOfARangeShowsTheFrameItIsNamedFor) {
  const std::string fixture = std::string(DRAVO_TEST_DATA_DIR) + "/queue_animated/";
  std::string scene = qunet::ReadAll(fixture + "slide_swell.dv3");
  if (GetParam()) {
    const std::string scanline = "\tuseRenderer d5\n";
    const size_t at = scene.find(scanline);
    ASSERT_NE(at, std::string::npos);
    scene.replace(at, scanline.size(), "\tuseRenderer halorift\n\thaloriftOptions\n\t\t{\n\t\taaSamples 4\n\t\t}\n");
  }
  fRoot.WriteFile("scene/slide_swell.dv3", scene);
  fRoot.WriteFile("scene/tile.obj", qunet::ReadAll(fixture + "tile.obj"));
  const RangeCase cases[] = {{"middle", 3, 5, 1, {3, 4, 5}},
                             {"single", 4, 4, 1, {4}},
                             {"step", 2, 6, 3, {2, 5}},
                             {"whole", 1, 6, 2, {1, 3, 5}}};
  QueueProcess* q = Add("q", "127.0.0.1", {});
  ASSERT_TRUE(q->Start()) << q->Log();
  for (const RangeCase& c : cases)
    ASSERT_TRUE(SubmitJob(q, "scene/slide_swell.dv3", c.name, c.first, c.last, 160, 120, c.increment)) << q->Log();
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (int frame : c.frames)
      ASSERT_TRUE(qunet::WaitForOutputs(Output(c.name), frame, frame, ".png", 300)) << q->Log();
  }
  q->Kill();
  for (const RangeCase& c : cases) {
    for (int frame = 0; frame <= 7; ++frame) {
      SCOPED_TRACE(std::string(c.name) + " frame " + std::to_string(frame));
      const std::string output = qunet::FrameOutput(Output(c.name), frame, ".png");
      const bool wanted = std::find(c.frames.begin(), c.frames.end(), frame) != c.frames.end();
      ASSERT_EQ(wanted, access(output.c_str(), F_OK) == 0) << q->Log();
      if (!wanted) continue;
      const Picture picture = ReadPicture(output);
      ASSERT_TRUE(picture.Ok());
      double centre = 0, width = 0;
      TileSeen(picture, 0, &centre, &width);
      EXPECT_NEAR(centre, SliderColumn(frame), 1.5) << "Slider";
      TileSeen(picture, 2, &centre, &width);
      EXPECT_NEAR(centre, 80, 1.5) << "Swell";
      EXPECT_NEAR(width, SwellWidth(frame), 4.5) << "Swell";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Farm, FrameRangeJobTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "PathTracer" : "Scanline");
});

// When the queue is killed (SIGKILL, its render node ends with it): so many
// seconds after it started the n-th render of the frame (1 the shadow map,
// 3 the main description). Killed at once, the node is still waiting to be
// released.
struct KillCase {
  const char* name;
  int render;
  double seconds;
};

void PrintTo(const KillCase& kase, std::ostream* out) { *out << kase.name; }

class KilledQueueTest : public FarmTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledQueueTest, ARestartedQueueRendersTheFrameWithAllItsPasses) {
  // The frame undisturbed.
  QueueProcess* reference = Add("reference", "127.0.0.1", {});
  ASSERT_TRUE(reference->Start()) << reference->Log();
  ASSERT_TRUE(SubmitSample(reference, "reference"));
  ASSERT_TRUE(FrameBack("reference", 180)) << reference->Log();
  reference->Kill();
  const Picture expected = ReadPicture(Frame("reference"));
  ASSERT_TRUE(expected.Ok());

  QueueProcess* q = Add("q", "127.0.0.1", {});
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(SubmitSample(q, "killed"));
  const std::string launch = "Launching TDRender in RunCmd for render";
  const double start = qunet::Seconds();
  while (qunet::CountOf(q->Log(), launch) < size_t(GetParam().render) && qunet::Seconds() - start < 120) usleep(5000);
  ASSERT_EQ(qunet::CountOf(q->Log(), launch), size_t(GetParam().render)) << q->Log();
  usleep(static_cast<useconds_t>(GetParam().seconds * 1e6));
  // Only the queue: its render node goes with it.
  const pid_t queue = q->Pid();
  kill(queue, SIGKILL);
  const double killed = qunet::Seconds();
  while (q->Alive() && qunet::Seconds() - killed < 10) usleep(10000);
  ASSERT_FALSE(q->Alive());
  const std::string firstRun = q->Log();
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(FrameBack("killed", 240)) << firstRun << "---- restarted\n" << q->Log();
  const Picture rendered = ReadPicture(Frame("killed"));
  ASSERT_TRUE(rendered.Ok());
  EXPECT_LT(DifferentPixels(rendered, expected), 40) << firstRun << "---- restarted\n" << q->Log();
  q->Kill();
}

const KillCase kKillCases[] = {
    {"BeforeTheMainRenderIsReleased", 3, 0.0},
    {"DuringTheShadowMap", 1, 0.3},
    {"DuringTheMainRender", 3, 1.0},
};
INSTANTIATE_TEST_SUITE_P(Farm, KilledQueueTest, ::testing::ValuesIn(kKillCases),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// One XML-RPC call to the render port of this machine; whether it was
// answered without a fault.
bool CallRenderPort(const char* method, XmlRpc::XmlRpcValue* result = nullptr) {
  XmlRpc::XmlRpcClient client("127.0.0.1", kQURenderNodePort);
  XmlRpc::XmlRpcValue none, answer;
  const bool ok = client.execute(method, none, answer, 2.0) && !client.isFault();
  client.close();
  if (result != nullptr) *result = answer;
  return ok;
}

// A render node that is not the queue's own (another queue's, or one started
// by hand) on the render port: the queue neither cancels it at its start nor
// before its render, it waits until the port is free, and then renders its
// frame. The node renders its own picture to the end.
TEST_F(FarmTest, ARenderNodeThatIsNotTheQueuesOwnIsLeftAlone) {
  fRoot.WriteFile("foreign.xml",
                  "<?xml version=\"1.0\"?>\n<TindrelRender width=\"64\" height=\"32\">\n <TextureList>\n"
                  "  <numTextures val=\"0\"/>\n </TextureList>\n</TindrelRender>\n");
  mkdir(fRoot.File("foreign").c_str(), 0700);
  const std::string out = fRoot.File("foreign/out.txt");
  const pid_t foreign = fork();
  if (foreign == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
    setenv("XDG_DATA_HOME", fRoot.File("foreign").c_str(), 1);
    const std::string xml = fRoot.File("foreign.xml"), tile = fRoot.File("foreign/tile.exr");
    execl(DRAVO_TDRENDER_EXE, DRAVO_TDRENDER_EXE, "4415", xml.c_str(), tile.c_str(), fRoot.File("foreign").c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(foreign, 0);
  // It waits for "GoForIt" (up to a minute).
  const double start = qunet::Seconds();
  while (!CallRenderPort("Hello") && qunet::Seconds() - start < 30) usleep(50000);
  ASSERT_TRUE(CallRenderPort("Hello")) << qunet::ReadAll(out);

  QueueProcess* q = Add("q", "127.0.0.1", {});
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(SubmitSample(q, "after"));
  ASSERT_TRUE(q->WaitForLog("Render port 4415 is in use by another program", 120)) << q->Log();
  // The queue starts its own node again and again while the port is held;
  // three more tries, and the node on the port is still left alone.
  const std::string launch = "Launching TDRender in RunCmd for render";
  const size_t tried = qunet::CountOf(q->Log(), launch);
  const double waiting = qunet::Seconds();
  while (qunet::CountOf(q->Log(), launch) < tried + 3 && qunet::Seconds() - waiting < 40) usleep(50000);
  ASSERT_LE(tried + 3, qunet::CountOf(q->Log(), launch)) << q->Log();
  int status = 0;
  EXPECT_EQ(waitpid(foreign, &status, WNOHANG), 0) << "the node was ended\n" << qunet::ReadAll(out) << q->Log();
  EXPECT_EQ(qunet::ReadAll(out).find("cancelled"), std::string::npos) << qunet::ReadAll(out);
  // Its owner releases it and follows it to its end.
  EXPECT_TRUE(CallRenderPort("GoForIt"));
  XmlRpc::XmlRpcValue progress;
  const double released = qunet::Seconds();
  while (waitpid(foreign, &status, WNOHANG) == 0 && qunet::Seconds() - released < 60) {
    CallRenderPort("PercentDone", &progress);
    usleep(100000);
  }
  ASSERT_TRUE(WIFEXITED(status)) << qunet::ReadAll(out);
  EXPECT_EQ(WEXITSTATUS(status), 0) << qunet::ReadAll(out);
  EXPECT_EQ(access(fRoot.File("foreign/tile.exr").c_str(), F_OK), 0);
  // Then the queue renders its frame.
  ASSERT_TRUE(FrameBack("after", 240)) << q->Log();
  ExpectTextureColours(ReadPicture(Frame("after")), q->Log());
  q->Kill();
}

// One XML-RPC call to the parse port of this machine; whether it was
// answered without a fault.
bool CallParsePort(const char* method, const XmlRpc::XmlRpcValue& params, XmlRpc::XmlRpcValue* result = nullptr) {
  XmlRpc::XmlRpcClient client("127.0.0.1", kQUParseNodePort);
  XmlRpc::XmlRpcValue answer;
  const bool ok = client.execute(method, params, answer, 5.0) && !client.isFault();
  client.close();
  if (result != nullptr) *result = answer;
  return ok;
}

// A parse node started by hand (as the README's render command starts one)
// on the parse port when the queue wants to prepare a frame: the queue gives
// it none of its calls, so it exports nothing for the queue, and the queue's
// own parse run, which cannot listen, costs the frame no try. The queue
// waits, and renders its job once the node's owner has ended it.
TEST_F(FarmTest, AParseNodeThatIsNotTheQueuesOwnGetsNoneOfItsFrames) {
  mkdir(fRoot.File("foreign").c_str(), 0700);
  const std::string out = fRoot.File("foreign/out.txt");
  const std::string exe = DRAVO_TDRENDER_EXE;
  const std::string app = exe.substr(0, exe.rfind('/'));
  const pid_t foreign = fork();
  if (foreign == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
    setenv("XDG_DATA_HOME", fRoot.File("foreign").c_str(), 1);
    const std::string scene = fRoot.File("scene/sample.dv3"), folder = fRoot.File("foreign");
    execl(exe.c_str(), exe.c_str(), app.c_str(), scene.c_str(), folder.c_str(), "64", "48",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(foreign, 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{foreign};
  const XmlRpc::XmlRpcValue none;
  const double start = qunet::Seconds();
  while (!CallParsePort("Hello", none) && qunet::Seconds() - start < 30) usleep(50000);
  ASSERT_TRUE(CallParsePort("Hello", none)) << qunet::ReadAll(out);

  QueueProcess* q = Add("q", "127.0.0.1", {});
  ASSERT_TRUE(q->Start()) << q->Log();
  // Frame 2, so that what the node exports for the queue is told from what
  // it exports for its owner (frame 1).
  ASSERT_TRUE(SubmitJob(q, "scene/sample.dv3", "after", 2, 2, 160, 120));
  ASSERT_TRUE(q->WaitForLog("Parse port 11525 is in use by another program; waiting for it", 120)) << q->Log();

  // Its owner has it export frame 1 (it counts from 0). The node serves its
  // requests one after the other: once this one is ready, any the queue
  // made before would have been served.
  XmlRpc::XmlRpcValue request, answer;
  request.setSize(1);
  request[0] = 0;
  ASSERT_TRUE(CallParsePort("GoForIt", none));
  ASSERT_TRUE(CallParsePort("SetRequestedFrame", request)) << qunet::ReadAll(out);
  const double asked = qunet::Seconds();
  while (qunet::Seconds() - asked < 120) {
    if (CallParsePort("AssetsReady", none, &answer) && answer.getType() == XmlRpc::XmlRpcValue::TypeArray &&
        answer.size() > 0 && answer[0].getType() == XmlRpc::XmlRpcValue::TypeInt && int(answer[0]) != 0)
      break;
    usleep(100000);
  }
  ASSERT_EQ(answer.getType(), XmlRpc::XmlRpcValue::TypeArray) << qunet::ReadAll(out);
  ASSERT_EQ(answer.size(), 3) << qunet::ReadAll(out);
  EXPECT_NE(std::string(answer[2]).find("sample 1.xml"), std::string::npos) << std::string(answer[2]);
  for (const char* file : {"sample 2.xml", "sample 2.objs", "sample 2.bom"})
    EXPECT_NE(access(fRoot.File(std::string("foreign/") + file).c_str(), F_OK), 0) << "exported for the queue: " << file;
  // The queue still waits: it made no try of its own with the node's files.
  EXPECT_EQ(q->Log().find("Parser process is ready to talk"), std::string::npos) << q->Log();

  // Its owner ends it; the queue then renders its frame.
  ASSERT_TRUE(CallParsePort("SetQueueEntryDone", none));
  int status = -1;
  const double ended = qunet::Seconds();
  while (waitpid(foreign, &status, WNOHANG) == 0 && qunet::Seconds() - ended < 60) usleep(50000);
  ASSERT_TRUE(WIFEXITED(status)) << qunet::ReadAll(out);
  EXPECT_EQ(WEXITSTATUS(status), 0) << qunet::ReadAll(out);
  ASSERT_TRUE(qunet::WaitForOutputs(Output("after"), 2, 2, ".png", 240)) << q->Log();
  ExpectTextureColours(ReadPicture(qunet::FrameOutput(Output("after"), 2, ".png")), q->Log());
  const std::string log = q->Log();
  for (const char* failure : {"the frame failed", "Render failed for frame", "stayed in use"})
    EXPECT_EQ(log.find(failure), std::string::npos) << failure << "\n" << log;
  for (const char* file : {"sample 2.xml", "sample 2.objs", "sample 2.bom"})
    EXPECT_NE(access(fRoot.File(std::string("foreign/") + file).c_str(), F_OK), 0) << "exported for the queue: " << file;
  q->Kill();
}

// A render of the queue's own that another program cancels (the call is
// open to any local program) is no finished render: the pass fails with the
// node's cancelled status, the frame is not called done from a picture
// missing its buckets, and it is rendered again whole.
TEST_F(FarmTest, ACancelledRenderIsNotCalledDone) {
  QueueProcess* q = Add("q", "127.0.0.1", {});
  ASSERT_TRUE(q->Start()) << q->Log();
  // Big enough that the cancel meets the render even on a loaded machine,
  // where this test may see the launch late.
  ASSERT_TRUE(SubmitSample(q, "cancelled", 960, 720));
  // The main render, the third pass.
  const std::string launch = "Launching TDRender in RunCmd for render";
  const double start = qunet::Seconds();
  while (qunet::CountOf(q->Log(), launch) < 3 && qunet::Seconds() - start < 120) usleep(5000);
  ASSERT_EQ(qunet::CountOf(q->Log(), launch), 3u) << q->Log();
  // A loaded machine can take seconds to bring the node's port up.
  bool cancelled = false;
  for (int i = 0; i < 3000 && !cancelled; ++i) {
    cancelled = CallRenderPort("CancelRendering");
    if (!cancelled) usleep(10000);
  }
  ASSERT_TRUE(cancelled) << q->Log();
  EXPECT_TRUE(q->WaitForLog("Render pass 3 of 3 failed for frame 1 with return code 7", 60)) << q->Log();
  ASSERT_TRUE(FrameBack("cancelled", 240)) << q->Log();
  // Done once, by the second try. The picture is written before the queue
  // logs the frame done, so the line can follow the file by a moment.
  EXPECT_TRUE(q->WaitForLog("Render completed successfully for frame 1", 30)) << q->Log();
  EXPECT_EQ(qunet::CountOf(q->Log(), "Render completed successfully for frame 1"), 1u) << q->Log();
  EXPECT_GE(qunet::CountOf(q->Log(), launch), 6u) << q->Log();
  ExpectTextureColours(ReadPicture(Frame("cancelled")), q->Log());
  q->Kill();
}

// A job suspended while its frame renders lets the next job render (its
// parse run is not kept for it), and once resumed it renders the rest of
// its frames.
TEST_F(FarmTest, ASuspendedJobLetsTheNextJobRender) {
  QueueProcess* q = Add("q", "127.0.0.1", {});
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(SubmitJob(q, "scene/sample.dv3", "held", 1, 3, 160, 120)) << q->Log();
  ASSERT_TRUE(SubmitSample(q, "next"));
  ASSERT_TRUE(q->WaitForLog("Launching TDRender in RunCmd for render", 120)) << q->Log();
  XmlRpc::XmlRpcValue suspend, answer;
  suspend.setSize(2);
  suspend[0] = 1;
  suspend[1] = 0;
  ASSERT_TRUE(q->Call("SuspendResumeQueueEntry", suspend, &answer)) << q->Log();
  ASSERT_TRUE(FrameBack("next", 120)) << q->Log();
  EXPECT_NE(access(qunet::FrameOutput(Output("held"), 3, ".png").c_str(), F_OK), 0) << q->Log();
  suspend[1] = 1;
  ASSERT_TRUE(q->Call("SuspendResumeQueueEntry", suspend, &answer)) << q->Log();
  EXPECT_TRUE(qunet::WaitForOutputs(Output("held"), 1, 3, ".png", 180)) << q->Log();
  q->Kill();
}

// Jobs the queue had when it was killed keep their turn after the restart:
// a job submitted then renders after them, not before the second of them.
TEST_F(FarmTest, AJobSubmittedAfterARestartWaitsForTheJobsQueuedBefore) {
  QueueProcess* q = Add("q", "127.0.0.1", {});
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(SubmitJob(q, "scene/sample.dv3", "first", 1, 2, 160, 120)) << q->Log();
  ASSERT_TRUE(SubmitJob(q, "scene/sample.dv3", "second", 1, 1, 120, 90)) << q->Log();
  ASSERT_TRUE(q->WaitForLog("Launching TDRender in RunCmd for render", 120)) << q->Log();
  // Held, so that after the restart nothing renders before the third job
  // is in; the frame under way is cut off by the kill.
  XmlRpc::XmlRpcValue hold, answer;
  hold.setSize(1);
  hold[0] = 0;
  ASSERT_TRUE(q->Call("SuspendResumeQueue", hold, &answer)) << q->Log();
  kill(q->Pid(), SIGKILL);
  const double killed = qunet::Seconds();
  while (q->Alive() && qunet::Seconds() - killed < 10) usleep(10000);
  ASSERT_FALSE(q->Alive());
  // Both jobs still wait for frames.
  ASSERT_NE(access(qunet::FrameOutput(Output("first"), 2, ".png").c_str(), F_OK), 0) << q->Log();
  const std::string firstRun = q->Log();

  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(SubmitJob(q, "scene/sample.dv3", "third", 1, 1, 100, 75)) << q->Log();
  hold[0] = 1;
  ASSERT_TRUE(q->Call("SuspendResumeQueue", hold, &answer)) << q->Log();
  ASSERT_TRUE(qunet::WaitForOutputs(Output("third"), 1, 1, ".png", 300)) << firstRun << "---- restarted\n"
                                                                          << q->Log();
  // One frame renders at a time, in the order of the job list.
  EXPECT_EQ(access(qunet::FrameOutput(Output("first"), 2, ".png").c_str(), F_OK), 0)
      << firstRun << "---- restarted\n" << q->Log();
  EXPECT_EQ(access(Frame("second").c_str(), F_OK), 0) << firstRun << "---- restarted\n" << q->Log();
  // Finished jobs stand in the order they finished.
  const std::string info = q->Info();
  const size_t one = info.find("<entryID>1</entryID>"), two = info.find("<entryID>2</entryID>"),
               three = info.find("<entryID>3</entryID>");
  ASSERT_TRUE(one != std::string::npos && two != std::string::npos && three != std::string::npos) << info;
  EXPECT_TRUE(one < two && two < three) << info;
  q->Kill();
}

// A scene the parse run cannot open (an empty file): the node says so and
// ends; each such run is a failed try of the frame, so after three the job
// fails and the next job renders, instead of parse runs started again and
// again for the same frame.
TEST_F(FarmTest, AParseRunThatDiesIsAFailedTryAndTheNextJobRenders) {
  fRoot.WriteFile("scene/bad.dv3", "");
  QueueProcess* q = Add("q", "127.0.0.1", {});
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(SubmitJob(q, "scene/bad.dv3", "bad", 1, 1, 64, 64)) << q->Log();
  ASSERT_TRUE(SubmitSample(q, "next"));
  EXPECT_TRUE(q->WaitForLog("Queue entry id 1 failed: frame 1 failed 3 times", 120)) << q->Log();
  ASSERT_TRUE(FrameBack("next", 180)) << q->Log();
  const std::string log = q->Log();
  EXPECT_EQ(qunet::CountOf(log, "Parser process ended (status 254) while preparing frame 1") +
                qunet::CountOf(log, "Parser process could not prepare frame 1: cannot open the scene"),
            3u)
      << log;
  // Three tries of the bad job, one parse run for the sample.
  EXPECT_LE(qunet::CountOf(log, "Launching TDRender for parsing"), 5u) << log;
  EXPECT_NE(access(Frame("bad").c_str(), F_OK), 0);
  q->Kill();
}

// The render node cannot be started at all (gone, or a file that cannot be
// run): each job's frame is tried a few times, each try logged once, and then
// the job fails and the next job gets its turn, instead of one job trying to
// start the node for ever while every job behind it waits. With the node
// back, the job resumed renders its frames under its own name; the job that
// was not resumed stays failed and nothing more is started for it.
struct StartCase {
  const char* name;
  bool present;  // a file that cannot be run, else no file at all
};

void PrintTo(const StartCase& kase, std::ostream* out) { *out << kase.name; }

class NodeThatCannotStartTest : public FarmTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(NodeThatCannotStartTest, EachJobFailsAfterAFewTriesAndAResumedOneRenders) {
  for (const char* job : {"first", "second"})
    fRoot.WriteFile(std::string("scene/") + job + ".dv3", qunet::ReadAll(fRoot.File("scene/sample.dv3")));
  // The queue's render node is a link to this file, which the queue finds
  // when it starts and holds on to.
  mkdir(fRoot.File("node").c_str(), 0700);
  const std::string node = fRoot.File("node/TDRender");
  if (GetParam().present) {
    fRoot.WriteFile("node/TDRender", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chmod(node.c_str(), 0644), 0);
  }
  fSettings.nodeExe = node;
  QueueProcess* q = Add("q", "127.0.0.1", {});
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(SubmitJob(q, "scene/first.dv3", "first", 1, 1, 160, 120)) << q->Log();
  ASSERT_TRUE(SubmitJob(q, "scene/second.dv3", "second", 1, 2, 120, 90)) << q->Log();
  ASSERT_TRUE(q->WaitForLog("Queue entry id 1 failed: frame 1 failed 3 times", 120)) << q->Log();
  ASSERT_TRUE(q->WaitForLog("Queue entry id 2 failed: frame 1 failed 3 times", 120)) << q->Log();
  const std::string failed = q->Log();
  // Named by the path the queue holds (the link, or what it points at).
  const std::string cannot = "/TDRender could not be started for frame 1; the frame failed";
  EXPECT_EQ(qunet::CountOf(failed, cannot), 6u) << failed;
  EXPECT_EQ(qunet::CountOf(failed, "Launching TDRender for parsing"), 6u) << failed;
  EXPECT_EQ(qunet::CountOf(failed, "... TDRender failed to launch"), 6u) << failed;
  for (const char* job : {"first", "second"})
    EXPECT_TRUE(q->WaitForInfo("<cmdString>" + fRoot.File(std::string("scene/") + job + ".dv3") +
                                   "</cmdString><status>Failed</status>",
                               10))
        << q->Info();

  // The node is back; only the second job is resumed.
  if (GetParam().present) {
    ASSERT_EQ(unlink(node.c_str()), 0);
  }
  ASSERT_EQ(symlink(DRAVO_TDRENDER_EXE, node.c_str()), 0);
  XmlRpc::XmlRpcValue resume, answer;
  resume.setSize(2);
  resume[0] = 2;
  resume[1] = 1;
  ASSERT_TRUE(q->Call("SuspendResumeQueueEntry", resume, &answer)) << q->Log();
  ASSERT_TRUE(qunet::WaitForOutputs(Output("second"), 1, 2, ".png", 240)) << q->Log();
  EXPECT_TRUE(q->WaitForLog("Render completed successfully for frame 2", 30)) << q->Log();
  for (int frame = 1; frame <= 2; ++frame) {
    const Picture picture = ReadPicture(qunet::FrameOutput(Output("second"), frame, ".png"));
    EXPECT_EQ(picture.width, 120u) << frame;
    EXPECT_EQ(picture.height, 90u) << frame;
    ExpectTextureColours(picture, q->Log());
  }
  EXPECT_NE(access(Frame("first").c_str(), F_OK), 0);
  const std::string log = q->Log();
  // One parse run for the second job's two frames; none more for the first.
  EXPECT_EQ(qunet::CountOf(log, "Launching TDRender for parsing"), 7u) << log;
  EXPECT_EQ(qunet::CountOf(log, cannot), 6u) << log;
  EXPECT_EQ(qunet::CountOf(log, "Queue entry id 1 failed"), 1u) << log;
  EXPECT_TRUE(q->WaitForInfo("<cmdString>" + fRoot.File("scene/first.dv3") + "</cmdString><status>Failed</status>", 10))
      << q->Info();
  q->Kill();
}

const StartCase kStartCases[] = {{"Missing", false}, {"NotExecutable", true}};
INSTANTIATE_TEST_SUITE_P(Farm, NodeThatCannotStartTest, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// A frame the parse run cannot export (its files outgrow what the data
// folder takes: here a file size limit on the queue and its nodes): the node
// reports the failure with its reason through "AssetsReady", the queue fails
// the try at once and logs why, and after three tries the job fails, instead
// of waiting half an hour for each try without a word.
TEST_F(FarmTest, AFrameTheParseRunCannotExportFailsAtOnceWithTheNodesReason) {
  const std::string host = fRoot.File("limited-host");
  fRoot.WriteFile("limited-host", std::string("#!/bin/sh\ntrap '' XFSZ\nulimit -f 64\nexec ") +
                                      DRAVO_QUEUE_TEST_HOST_EXE + " \"$@\"\n");
  chmod(host.c_str(), 0700);
  QueueProcess* q = Add("q", "127.0.0.1", {}, host);
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(SubmitSample(q, "full"));
  EXPECT_TRUE(q->WaitForLog("Parser process could not prepare frame 1: frame 1 was not exported", 60)) << q->Log();
  EXPECT_TRUE(q->WaitForLog("Queue entry id 1 failed: frame 1 failed 3 times", 120)) << q->Log();
  // The reason is the system's, with the file the node was writing.
  const std::string log = q->Log();
  const size_t line = log.find("Parser process could not prepare frame 1: ");
  ASSERT_NE(line, std::string::npos) << log;
  const std::string reason = log.substr(line, log.find('\n', line) - line);
  EXPECT_NE(reason.find("frame 1 was not exported (result -1): writing " + QueueTemp(fRoot.File("q")) + "/"),
            std::string::npos)
      << log;
  EXPECT_NE(reason.find(": File too large"), std::string::npos) << log;
  EXPECT_EQ(q->Log().find("Launching TDRender in RunCmd for render"), std::string::npos) << q->Log();
  EXPECT_NE(access(Frame("full").c_str(), F_OK), 0);
  q->Kill();
}

// The frame's rendered image is a file the node cannot write: the node ends
// with its failure and the queue fails the frame (no output, no success).
struct TileCase {
  const char* name;
  bool folder;  // the image path is a folder, else a link to /dev/full
  const char* code;
  const char* reason;  // what the node said, in the queue's log; null: nothing
};

void PrintTo(const TileCase& kase, std::ostream* out) { *out << kase.name; }

class UnwritableTileTest : public FarmTest, public ::testing::WithParamInterface<TileCase> {};

TEST_P(UnwritableTileTest, TheQueueFailsTheFrame) {
  QueueProcess* q = Add("q", "127.0.0.1", {});
  ASSERT_TRUE(q->Start()) << q->Log();
  // The first job is entry 1; its frame 1 renders into this file.
  const std::string image = QueueTemp(fRoot.File("q")) + "/quRender 1 1.exr";
  if (GetParam().folder)
    ASSERT_EQ(mkdir(image.c_str(), 0700), 0);
  else
    ASSERT_EQ(symlink("/dev/full", image.c_str()), 0);
  ASSERT_TRUE(SubmitSample(q, "unwritable"));
  const std::string failed = std::string("failed for frame 1 with return code ") + GetParam().code;
  EXPECT_TRUE(q->WaitForLog(failed, 120)) << q->Log();
  if (GetParam().reason != nullptr) {
    const std::string log = q->Log();
    const size_t line = log.find(failed + ": Render failed: ");
    EXPECT_NE(line, std::string::npos) << log;
    EXPECT_LT(log.find(GetParam().reason, line), log.find('\n', line)) << log;
  }
  EXPECT_EQ(q->Log().find("Render completed"), std::string::npos) << q->Log();
  EXPECT_NE(access(Frame("unwritable").c_str(), F_OK), 0);
  q->Kill();
}

const TileCase kTileCases[] = {
    {"OnAFullDevice", false, "3", "1.exr: No space left on device"},
    {"ThatIsAFolder", true, "6", nullptr}};
INSTANTIATE_TEST_SUITE_P(Farm, UnwritableTileTest, ::testing::ValuesIn(kTileCases),
                         [](const ::testing::TestParamInfo<TileCase>& info) { return std::string(info.param.name); });

// The job's output folder is a small file system that is full: the frame
// renders, its picture cannot be written. The frame fails (each of its
// three tries), no output file stands for it, neither whole nor cut short,
// and the rendered EXR is kept.
TEST_F(FarmTest, AFullOutputDiskFailsTheFrameAndKeepsTheRender) {
  const std::string full = fRoot.File("out/full");
  testsupport::FullFolder disk(full);
  if (!disk.Ok()) GTEST_SKIP() << "no mount namespace of its own (needs root): " << disk.Why();
  QueueProcess* q = Add("q", "127.0.0.1", {});
  ASSERT_TRUE(q->Start()) << q->Log();
  ASSERT_TRUE(SubmitSample(q, "full/frame"));
  ASSERT_TRUE(q->WaitForLog("frame 1 failed 3 times", 300)) << q->Log();
  const std::string log = q->Log();
  EXPECT_EQ(qunet::CountOf(log, "Output file " + Frame("full/frame") + " could not be written for frame 1"), 3u)
      << log;
  EXPECT_EQ(log.find("Render completed successfully"), std::string::npos) << log;
  // Nothing but the filler in the output folder: no picture, no part file.
  DIR* dir = opendir(full.c_str());
  ASSERT_NE(dir, nullptr);
  for (struct dirent* e = readdir(dir); e != nullptr; e = readdir(dir)) {
    const std::string name = e->d_name;
    EXPECT_TRUE(name == "." || name == ".." || name == "filler") << name << "\n" << log;
  }
  closedir(dir);
  // The render is kept, whole, where the log says: beside the queue's state,
  // out of the temporary folder that the queue empties when it ends.
  const std::string render =
      fRoot.File("q/home/data/Quorvel/11/KeptRenders") + Frame("full/frame") + ".exr";
  EXPECT_NE(log.find("the render is kept in " + render), std::string::npos) << log;
  struct stat st;
  ASSERT_EQ(stat(render.c_str(), &st), 0) << log;
  EXPECT_GT(st.st_size, 1000) << log;
  q->Kill();
}

}  // namespace
