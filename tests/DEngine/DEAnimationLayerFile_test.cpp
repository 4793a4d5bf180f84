// Animation layers through the scene file: two layers of names of their own,
// with ranges of their own, keying the same channel and different channels,
// saved and read back; and hostile layer blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DEChannelWriters.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "FileScene.h"
#include "TestFiles.h"

namespace {

const char* const kTwoLayers = R"({
version
	{
	number 6
	build 700
	}
movieInfo
	{
	numFrames 60
	fps 30
	}
keyLayer Walk Layer
	{
	on  1
	startFrame  20
	length 25
	combine add
	preBlendFrames 4
	postBlendFrames 3
	preBlendType linear
	postBlendType linear
	}
keyLayer Second
	{
	on  1
	startFrame  5
	length 10
	combine replace
	preBlendFrames 0
	postBlendFrames 0
	preBlendType linear
	postBlendType linear
	}
prop box
	{
	objFileGeom 0 0 prop_quad.obj
	name Box
	on
	channels
		{
		translateY yTran
			{
			name yTran
			keys
				{
				k 0 0.5
				k 40 1.5
				layer  kfrm  Walk Layer
				k  2  2
				kfd  2  2
				k  20  -1
				kfd  -1  0
				layer  kfrm  Second
				k  1  7
				k  8  9
				}
			}
		translateX xTran
			{
			name xTran
			keys
				{
				k 0 0
				k 50 5
				layer  kfrm  Second
				k  0  3
				k  9  4
				}
			}
		}
	origin 0.5 0 0
	}
}
)";

struct Layered : FileScene {
  std::vector<float> Values(const char* channel) {
    DEActor3D* box = scene.GetActorByInternalName("box");
    DEParm* p = box ? box->FindParmByInternalName(channel) : nullptr;
    std::vector<float> v;
    if (!p) return v;
    gMovie = scene.fMovie;
    for (int f = 0; f < scene.fMovie->GetNumbFrames(); ++f) {
      scene.fMovie->SetCurrentFrame(static_cast<float>(f), false, false, false);
      p->SetUseCache(false);
      float x = 0;
      p->GetValue(&x);
      v.push_back(x);
    }
    return v;
  }
  void CopyQuad() {
    testsupport::WriteBytes(folder.Path() + "/prop_quad.obj",
                            testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/prop_quad.obj"));
  }
};

}  // namespace

// Two layers of their own ranges and edit types, keying the same channel and
// different ones, come back from a save with their ranges, and every
// channel's value at every frame is the value before.
TEST(AnimationLayerFile, LayersAndTheirKeysComeBackFromASave) {
  std::string saved;
  std::vector<float> y, x;
  {
    Layered s;
    s.CopyQuad();
    ASSERT_EQ(s.Read(kTwoLayers), 0);
    ASSERT_EQ(s.scene.AnimationLayerManager()->NumLayers(), 2);
    y = s.Values("yTran");
    x = s.Values("xTran");
    ASSERT_EQ(y.size(), 60u);
    EXPECT_FLOAT_EQ(y[8], 7.3965f) << "the replace layer keys the channel";
    EXPECT_FLOAT_EQ(y[40], 0.5f) << "the add layer adds its last key";
    EXPECT_FLOAT_EQ(x[5], 3.0f);
    saved = s.Save("saved.dv3");
  }
  Layered t;
  t.CopyQuad();
  ASSERT_EQ(t.Read(saved), 0);
  DEAnimationLayerManager* m = t.scene.AnimationLayerManager();
  ASSERT_EQ(m->NumLayers(), 2);
  const struct {
    const char* name;
    int64_t start, end;
    DEAnimationLayer::EditType type;
    int pre, post;
  } layers[] = {{"Walk Layer", 20, 44, DEAnimationLayer::kAdd, 4, 3}, {"Second", 5, 14, DEAnimationLayer::kReplace, 0, 0}};
  for (long i = 0; i < 2; ++i) {
    DEAnimationLayer* l = m->LayerAt(i);
    EXPECT_STREQ(l->Name(), layers[i].name);
    EXPECT_EQ(l->StartFrame(), layers[i].start) << l->Name();
    EXPECT_EQ(l->EndFrame(), layers[i].end) << l->Name();
    EXPECT_EQ(l->GetEditType(), layers[i].type) << l->Name();
    EXPECT_EQ(l->PreBlendFrames(), layers[i].pre) << l->Name();
    EXPECT_EQ(l->PostBlendFrames(), layers[i].post) << l->Name();
  }
  EXPECT_EQ(t.Values("yTran"), y);
  EXPECT_EQ(t.Values("xTran"), x);
  EXPECT_EQ(m->CurrentLayer(), nullptr) << "reading leaves no layer current";
}

// The two layers renamed by the user with a leading quote, a line break or
// a lone quote, or with names as long as a layer keeps (a longer one is
// cut): the saved scene reads back with each layer under its name (line
// breaks as blanks) and each channel's value at every frame as before.
// Before, the keys of a layer named with more than 250 bytes went to a new
// layer of the name cut shorter.
TEST(AnimationLayerFile, LayerNamesWithQuotesOrLineBreaksKeepTheirKeys) {
  const std::string longest(DEAnimationLayer::kMaxNameLength, 'W');
  const std::string tooLong = std::string(DEAnimationLayer::kMaxNameLength - 4, 'S') + " Second Layer";
  const std::string cut = tooLong.substr(0, DEAnimationLayer::kMaxNameLength);
  struct Case {
    const char* walk;
    const char* second;
    const char* walkRead;
    const char* secondRead;
  } const cases[] = {{"\"Walk\" Layer", "\"Second", "\"Walk\" Layer", "\"Second"},
                     {"Walk\nLayer", "\"", "Walk Layer", "\""},
                     {"\"Walk\nLayer\"", "Second", "\"Walk Layer\"", "Second"},
                     {longest.c_str(), tooLong.c_str(), longest.c_str(), cut.c_str()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.walk);
    std::string saved;
    std::vector<float> y, x;
    {
      Layered s;
      s.CopyQuad();
      ASSERT_EQ(s.Read(kTwoLayers), 0);
      DEAnimationLayerManager* m = s.scene.AnimationLayerManager();
      ASSERT_EQ(m->NumLayers(), 2);
      m->LayerAt(0)->SetName(c.walk);
      m->LayerAt(1)->SetName(c.second);
      y = s.Values("yTran");
      x = s.Values("xTran");
      saved = s.Save("saved.dv3");
    }
    Layered t;
    t.CopyQuad();
    ASSERT_EQ(t.Read(saved), 0);
    DEAnimationLayerManager* m = t.scene.AnimationLayerManager();
    ASSERT_EQ(m->NumLayers(), 2);
    EXPECT_STREQ(m->LayerAt(0)->Name(), c.walkRead);
    EXPECT_STREQ(m->LayerAt(1)->Name(), c.secondRead);
    EXPECT_EQ(t.Values("yTran"), y);
    EXPECT_EQ(t.Values("xTran"), x);
  }
}

// A layer key's "kfd" pair with a number that is not finite ("1e39") is
// refused with a warning and the key keeps the pair it had: it was saved as
// "inf", which reads back as no number.
TEST(AnimationLayerFile, AKeyPairThatIsNoFiniteNumberIsRefused) {
  Layered plain;
  plain.CopyQuad();
  ASSERT_EQ(plain.Read(kTwoLayers), 0);
  const std::string expected = plain.Save("plain.dv3");
  std::string text = kTwoLayers;
  const std::string pair = "kfd  2  2\n";
  const size_t at = text.find(pair);
  ASSERT_NE(at, std::string::npos);
  text.insert(at + pair.size(), "\t\t\t\tkfd  1e39  2\n\t\t\t\tkfd  2  -1e400\n");
  Layered s;
  s.CopyQuad();
  testing::internal::CaptureStdout();
  ASSERT_EQ(s.Read(text), 0);
  const std::string told = testing::internal::GetCapturedStdout();
  EXPECT_NE(told.find("\"kfd\""), std::string::npos) << told;
  const std::string saved = s.Save("plain.dv3");
  EXPECT_EQ(saved.find("inf"), std::string::npos) << saved;
  // The channels as saved from the file without the refused lines.
  const auto channels = [](const std::string& t) {
    const size_t from = t.find("translateY yTran"), to = t.find("endPoint", from);
    return from == std::string::npos ? std::string() : t.substr(from, to - from);
  };
  EXPECT_FALSE(channels(expected).empty());
  EXPECT_EQ(channels(saved), channels(expected));
}

// A key line whose frame has a fraction, or that has no frame number, is
// refused with a warning, with the modifier lines after it, on a channel's
// own curve and in a layer alike; before, the fraction was read as the key's
// value ("k 30.5 9" keyed frame 30 at 0.5), and the modifier lines after a
// line without a frame changed the key before it. A frame written with a
// zero fraction is the whole frame. The channels read as from the file
// without the refused lines.
TEST(AnimationLayerFile, AKeyFrameWithAFractionOrNoFrameIsRefused) {
  Layered plain;
  plain.CopyQuad();
  ASSERT_EQ(plain.Read(kTwoLayers), 0);
  const std::vector<float> y = plain.Values("yTran"), x = plain.Values("xTran");
  const struct Case {
    const char* what;
    const char* after;   // the line the added lines follow
    const char* added;
    const char* replaced;  // a line the added ones stand for, or null
  } cases[] = {
      {"own curve", "k 40 1.5\n", "\t\t\t\tk 30.5 9\n\t\t\t\tsl 0.25\n\t\t\t\tcon\n", nullptr},
      {"own curve, a whole frame", "k 0 0\n", "\t\t\t\tk 50.0 5\n", "\t\t\t\tk 50 5\n"},
      {"in a layer", "k  9  4\n", "\t\t\t\tk  3.25  8\n\t\t\t\tlin\n", nullptr},
      {"in a layer, before its key", "kfd  2  2\n", "\t\t\t\tk  7.5e0  6\n\t\t\t\tkfd  6  6\n", nullptr},
      {"no number for the frame", "k 0 0.5\n", "\t\t\t\tk nan 9\n\t\t\t\tcon\n\t\t\t\tsl 0.1\n", nullptr},
      {"a signed frame", "k 0 0.5\n", "\t\t\t\tk +30 9\n\t\t\t\tlin\n", nullptr},
      {"nothing after the keyword", "k  1  7\n", "\t\t\t\tk\n\t\t\t\tcon\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = kTwoLayers;
    if (c.replaced) {
      const size_t old = text.find(c.replaced);
      ASSERT_NE(old, std::string::npos);
      text.erase(old, strlen(c.replaced));
    }
    const size_t at = text.find(c.after);
    ASSERT_NE(at, std::string::npos);
    text.insert(at + strlen(c.after), c.added);
    Layered s;
    s.CopyQuad();
    testing::internal::CaptureStdout();
    ASSERT_EQ(s.Read(text), 0);
    const std::string told = testing::internal::GetCapturedStdout();
    EXPECT_EQ(told.find("the key is not taken") != std::string::npos, c.replaced == nullptr) << told;
    EXPECT_EQ(s.Values("yTran"), y);
    EXPECT_EQ(s.Values("xTran"), x);
  }
}

// A pose (the values at the current frame) leaves the static switch of the
// channels it is applied to as it was, both ways: a channel set static
// stays static, and a channel keyed stays keyed when the pose comes from one
// set static. Before, a pose carried the switch of every channel it was
// taken from. A whole scene keeps the switch.
TEST(AnimationLayerFile, APoseLeavesTheStaticSwitchOfTheChannelsItIsAppliedTo) {
  // The scene with yTran set static (or not).
  const auto scene = [](bool yStatic) {
    std::string text = kTwoLayers;
    if (yStatic) text.insert(text.find("\t\t\t\tk 0 0.5\n"), "\t\t\t\tstatic  1\n");
    return text;
  };
  const auto isStatic = [](Layered& l, const char* channel) {
    DEParm* p = l.scene.GetActorByInternalName("box")->FindParmByInternalName(channel);
    return p && p->Interp() && p->Interp()->GetStaticStatus() != 0;
  };
  for (const bool fromStatic : {false, true}) {
    SCOPED_TRACE(fromStatic ? "from a static channel" : "from a keyed channel");
    Layered from;
    from.CopyQuad();
    ASSERT_EQ(from.Read(scene(fromStatic)), 0);
    ASSERT_EQ(isStatic(from, "yTran"), fromStatic);
    EXPECT_EQ(from.Save("whole.dv3").find("static  1") != std::string::npos, fromStatic) << "a scene keeps it";
    const std::string path = from.folder.Path() + "/pose.dv2";
    {
      std::unique_ptr<BFile> out(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false));
      ASSERT_TRUE(out);
      out->printf("{\nversion\n\t{\n\tnumber 6\n\t}\nactor box\n\t{\n");
      gIOFlags = kIOPoseWrite | kIONoClearFigureKeys;
      DEWriteChannelBlock(out.get(), from.scene.GetActorByInternalName("box"));
      gIOFlags = 0;
      out->printf("\t}\n}\n");
      out->Close();
    }
    const std::string pose = testsupport::ReadBytes(path);
    Layered to;
    to.CopyQuad();
    ASSERT_EQ(to.Read(scene(!fromStatic)), 0);
    const std::string applied = to.folder.Path() + "/pose.dv2";
    ASSERT_TRUE(testsupport::WriteBytes(applied, pose));
    gIOFlags = kIOMergeIntoExisting | kIOPoseRead | kIODefaultBits;
    to.scene.ReadScript(applied.c_str(), 0, nullptr, 1, 0, 1);
    gIOFlags = 0;
    EXPECT_EQ(isStatic(to, "yTran"), !fromStatic) << pose;
    EXPECT_FALSE(isStatic(to, "xTran")) << pose;
  }
}

// A layer setting whose word is missing from its line takes neither the next
// line's keyword nor the block's closing brace: the settings after it and
// the actors after the block are read.
TEST(AnimationLayerFile, AMissingWordLeavesTheNextKeywordAndTheClosingBrace) {
  const struct Case {
    const char* what;
    const char* block;
  } cases[] = {
      {"combine before a keyword", "keyLayer Bad\n\t{\n\tcombine\n\tpostBlendFrames 6\n\t}\n"},
      {"combine at the end", "keyLayer Bad\n\t{\n\tpostBlendFrames 6\n\tcombine\n\t}\n"},
      {"preBlendType before a keyword", "keyLayer Bad\n\t{\n\tpreBlendType\n\tpostBlendFrames 6\n\t}\n"},
      {"postBlendType at the end", "keyLayer Bad\n\t{\n\tpostBlendFrames 6\n\tpostBlendType\n\t}\n"},
      {"a number before a keyword", "keyLayer Bad\n\t{\n\ton\n\tpostBlendFrames 6\n\t}\n"},
      {"a number at the end", "keyLayer Bad\n\t{\n\tpostBlendFrames 6\n\tstartFrame\n\t}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = kTwoLayers;
    text.insert(text.find("prop box"), c.block);
    Layered s;
    s.CopyQuad();
    ASSERT_EQ(s.Read(text), 0);
    DEAnimationLayer* bad = s.scene.AnimationLayerManager()->FindLayer("Bad");
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->PostBlendFrames(), 6);
    EXPECT_EQ(bad->GetEditType(), DEAnimationLayer::kReplace);
    EXPECT_NE(s.scene.GetActorByInternalName("box"), nullptr) << "the prop after the layer is read";
  }
}

namespace {

// The frames of the key lines of a channel in one layer of a keys block (an
// empty layer name: the channel's own keys), and how many of them carry a
// layer value pair.
std::pair<std::vector<int>, int> LayerKeyLines(const std::string& text, const std::string& channel,
                                               const std::string& layer) {
  std::pair<std::vector<int>, int> out{{}, 0};
  size_t at = text.find("\t\t" + channel + " ");
  if (at == std::string::npos) return out;
  at = text.find("keys\n", at);
  const size_t end = text.find("\t\t\t\t}\n", at);
  if (!layer.empty()) at = text.find("\t\t\t\tlayer  kfrm  " + layer + "\n", at);
  if (at == std::string::npos || at > end) return out;
  at = text.find('\n', at) + 1;
  size_t stop = text.find("\t\t\t\tlayer  ", at);
  stop = std::min(stop, end);
  for (size_t p = at; p < stop; p = text.find('\n', p) + 1) {
    if (text.compare(p, 7, "\t\t\t\tk  ") == 0) out.first.push_back(std::atoi(text.c_str() + p + 7));
    if (text.compare(p, 8, "\t\t\t\tkfd ") == 0) ++out.second;
  }
  return out;
}

}  // namespace

// A ranged write of layered channels: a layer outside the range writes no
// keys; a layer reaching into it leads with its values at the range's first
// frame it holds (unless a key sits there) and then writes its keys inside
// the range, each with its layer values. Two layers of ranges of their own
// and two channels, keyed in each differently. Before, every key of every
// layer was written.
TEST(AnimationLayerFile, ARangedWriteKeepsTheLayerKeysOfTheRange) {
  const struct {
    int first, last;
    const char* channel;
    const char* layer;
    std::vector<int> frames;
  } cases[] = {
      {0, 10, "translateY", "Walk Layer", {}},       // the layer starts after the range
      {0, 10, "translateY", "Second", {0, 1}},       // no key at the layer's start: its value leads
      {0, 10, "translateX", "Second", {0}},          // a key at the layer's start leads
      {0, 59, "translateY", "Walk Layer", {0, 2, 20}},
      {0, 59, "translateX", "Second", {0, 9}},
      {46, 59, "translateY", "Walk Layer", {}},      // both layers end before the range
      {46, 59, "translateX", "Second", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.channel) + " in " + c.layer + ", frames " + std::to_string(c.first) + " to " +
                 std::to_string(c.last));
    Layered s;
    s.CopyQuad();
    ASSERT_EQ(s.Read(kTwoLayers), 0);
    const std::string path = s.folder.Path() + "/ranged.dv3";
    {
      std::unique_ptr<BFile> out(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false));
      ASSERT_TRUE(out);
      gIOFlags = 0x425;
      gIOStartFrame = c.first;
      gIOEndFrame = c.last;
      DEWriteChannelBlock(out.get(), s.scene.GetActorByInternalName("box"));
      gIOFlags = 0;
      gIOStartFrame = 0;
      gIOEndFrame = 0;
      out->Close();
    }
    const std::string text = testsupport::ReadBytes(path);
    const auto lines = LayerKeyLines(text, c.channel, c.layer);
    EXPECT_EQ(lines.first, c.frames) << text;
    EXPECT_EQ(lines.second, static_cast<int>(c.frames.size())) << text;
  }
}

// Keys of a layer moved earlier past the timeline's first frame, on one
// channel of the box while another layer keys the box's other channel: the
// layer starts at frame 0 at the earliest, and every channel's value at
// every frame comes back from a save as it was. Before, the layer grew to a
// negative start that the reader takes as 0, so all its keys came back some
// frames later.
TEST(AnimationLayerFile, KeysMovedBeforeTheFirstFrameComeBackFromASave) {
  const struct {
    const char* channel;
    int from, to, delta;
  } cases[] = {
      {"xTran", 5, 14, -8},   // both keys of Second, one of them past frame 0
      {"xTran", 5, 14, -5},   // exactly onto frame 0
      {"yTran", 5, 14, -20},  // every key of Second past frame 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.channel) + " moved by " + std::to_string(c.delta));
    std::string saved;
    std::vector<float> y, x;
    {
      Layered s;
      s.CopyQuad();
      ASSERT_EQ(s.Read(kTwoLayers), 0);
      DEAnimationLayerManager* m = s.scene.AnimationLayerManager();
      ASSERT_TRUE(m->SetCurrentLayer("Second"));
      DEParm* p = s.scene.GetActorByInternalName("box")->FindParmByInternalName(c.channel);
      ASSERT_NE(p, nullptr);
      gMovie = s.scene.fMovie;
      p->OffsetKeys(c.from, c.to, c.delta, 0);
      m->SetCurrentLayer(static_cast<const char*>(nullptr));
      EXPECT_GE(m->FindLayer("Second")->StartFrame(), 0);
      EXPECT_EQ(m->FindLayer("Walk Layer")->StartFrame(), 20);
      y = s.Values("yTran");
      x = s.Values("xTran");
      saved = s.Save("saved.dv3");
    }
    Layered t;
    t.CopyQuad();
    ASSERT_EQ(t.Read(saved), 0);
    EXPECT_EQ(t.Values("yTran"), y);
    EXPECT_EQ(t.Values("xTran"), x);
  }
}
