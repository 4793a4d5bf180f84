// The movie timeline: frames, playback, key navigation, retiming and the
// movie block.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "BSFile.h"
#include "ChannelScene.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DEGlobals.h"
#include "FileScene.h"

namespace {

constexpr int kFloatParm = 100;

std::string Text(BSFile& f) { return MemoryFileText(f); }

// A memory file whose prints fail from the n-th on.
class FailingFile : public BSFile {
 public:
  explicit FailingFile(int okPrints) : BSFile("w", 0), fLeft(okPrints) {}
  bool printf(const char* format, ...) override {
    if (fLeft-- <= 0) return false;
    char buf[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return BSFile::printf("%s", buf);
  }

 private:
  int fLeft;
};

class MovieTest : public ::testing::Test {
 protected:
  void TearDown() override {
    gSaveDiskProblem = 0;
    gFileVersion = 0.0f;
    gSelectedActor = nullptr;
  }
  ChannelScene cs{100};
};

TEST_F(MovieTest, CurrentFrameIsClamped) {
  DEMovie* m = cs.movie();
  struct Case {
    float set, expected;
  } cases[] = {{150, 99}, {-3, 0}, {42.5f, 42.5f}, {99, 99}};
  for (const Case& tc : cases) {
    m->SetCurrentFrame(tc.set, false, false, false);
    EXPECT_FLOAT_EQ(m->GetCurrentFrame(), tc.expected) << tc.set;
  }
  m->ClearFrameChanged();
  m->SetCurrentFrame(150, true, false, false);
  EXPECT_TRUE(m->CheckFrameChanged()) << "compared with the requested frame";
  m->ClearFrameChanged();
  m->SetCurrentFrame(99, true, false, false);
  EXPECT_FALSE(m->CheckFrameChanged());
}

TEST_F(MovieTest, FrameCountChangesMoveTheRanges) {
  DEMovie* m = cs.movie();
  EXPECT_EQ(m->SetNumbFrames(100), -1);
  EXPECT_EQ(m->SetNumbFrames(0), -2);
  m->SetLoopStart(60);
  m->SetLoopEnd(99);
  m->SetCurrentFrame(70, false, false, false);
  DEParm* p = cs.AddParm(cs.AddActor("box"), kFloatParm, "dial", 7);
  p->Interp()->SetKeyFrame(80, 1.0f, nullptr);
  EXPECT_EQ(m->SetNumbFrames(50), 0);
  EXPECT_EQ(m->GetCurrentFrame(), 0.0f);
  EXPECT_EQ(m->LoopEnd(), 49);
  EXPECT_EQ(m->LoopStart(), 0);
  EXPECT_EQ(m->fOutputEndFrame, 49);
  EXPECT_EQ(p->Interp()->GetKey(p->Interp()->GetNumbKeys() - 1).frame, 49) << "curves fit the new length";

  m->SetLoopEnd(30);
  EXPECT_EQ(m->SetNumbFrames(80), 0);
  EXPECT_EQ(m->LoopEnd(), 30) << "only a loop end on the last frame moves along";
  EXPECT_EQ(m->fOutputEndFrame, 79);
  m->SetLoopEnd(79);
  m->SetNumbFrames(90);
  EXPECT_EQ(m->LoopEnd(), 89);
}

// A shorter timeline ends every animation layer that ran past its new last
// frame there; a layer inside it, and one that ends on it, keep their
// ranges, and so does every layer when the timeline grows again.
TEST_F(MovieTest, FrameCountChangesEndTheLayersThatRanPastIt) {
  DEMovie* m = cs.movie();
  DEAnimationLayerManager* layers = cs.scene.AnimationLayerManager();
  const struct {
    int start, length;
    int64_t end;  // after the timeline shrinks to 50 frames
  } cases[] = {{30, 40, 49}, {5, 10, 14}, {40, 10, 49}, {60, 30, 60}, {0, 100, 49}};
  std::vector<DEKeyFrameLayer*> made;
  for (const auto& c : cases) {
    DEKeyFrameLayer* layer = layers->CreateNewLayer();
    layer->SetStartFrame(c.start);
    layer->SetLength(c.length);
    made.push_back(layer);
  }
  ASSERT_EQ(m->SetNumbFrames(50), 0);
  for (size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(cases[i].start);
    EXPECT_LE(made[i]->StartFrame(), made[i]->EndFrame());
    EXPECT_EQ(made[i]->EndFrame(), cases[i].end);
    EXPECT_EQ(made[i]->Length(), made[i]->EndFrame() - made[i]->StartFrame() + 1);
  }
  EXPECT_EQ(made[3]->StartFrame(), 60) << "a layer wholly past the end keeps its start and one frame";
  ASSERT_EQ(m->SetNumbFrames(120), 0);
  for (size_t i = 0; i < made.size(); ++i) EXPECT_EQ(made[i]->EndFrame(), cases[i].end) << cases[i].start;
}

TEST_F(MovieTest, KeyNavigation) {
  DEMovie* m = cs.movie();
  DEActor3D* box = cs.AddActor("box");
  DEParm* p = cs.AddParm(box, kFloatParm, "dial", 7);
  for (int f : {10, 40, 99}) p->Interp()->SetKeyFrame(f, 1.0f, nullptr);
  gSelectedActor = box;

  m->SetCurrentFrame(12, false, false, false);
  EXPECT_EQ(m->GetNextKey(false), 40);
  EXPECT_EQ(m->GetPrevKey(false), 10);
  m->NextKey(false);
  EXPECT_EQ(m->GetCurrentFrame(), 40.0f);
  m->PrevKey(false);
  EXPECT_EQ(m->GetCurrentFrame(), 10.0f);
  m->PrevKey(false);
  EXPECT_EQ(m->GetCurrentFrame(), 0.0f);
  m->PrevKey(false);
  EXPECT_EQ(m->GetCurrentFrame(), 99.0f) << "from frame 0 to the key on the last frame";
  m->NextKey(false);
  EXPECT_EQ(m->GetCurrentFrame(), 0.0f) << "no later key: back to frame 0";

  int start = -1, end = -1;
  m->SetCurrentFrame(99, false, false, false);
  m->GetCurrentKeyRange(false, &start, &end);
  EXPECT_EQ(end, 99) << "the last key is both ends";
  EXPECT_EQ(start, 99);
  m->SetCurrentFrame(20, false, false, false);
  m->GetCurrentKeyRange(false, &start, &end);
  EXPECT_EQ(start, 10);
  EXPECT_EQ(end, 40);
  EXPECT_EQ(m->GetCurrentFrame(), 20.0f);
  EXPECT_EQ(m->GetNextKeyAll(), 40);
  EXPECT_EQ(m->GetPrevKeyAll(), 10);
  EXPECT_EQ(m->GetCurrentInterp(), p->Interp());
}

// With a current layer, key steps walk the channels' keys in that layer at
// their frames from the layer's start; a channel the layer leaves out still
// steps by its own keys, and without a layer only the own keys count.
TEST_F(MovieTest, KeyNavigationWithACurrentLayer) {
  DEMovie* m = cs.movie();
  DEActor3D* box = cs.AddActor("box");
  DEParm* layered = cs.AddParm(box, kFloatParm, "layered", 7);
  DEParm* plain = cs.AddParm(box, kFloatParm, "plain", 7);
  for (int f : {10, 70}) layered->Interp()->SetKeyFrame(f, 1.0f, nullptr);
  plain->Interp()->SetKeyFrame(90, 2.0f, nullptr);
  DEAnimationLayerManager* layers = cs.scene.AnimationLayerManager();
  DEKeyFrameLayer* walk = layers->CreateNewLayer();
  walk->SetStartFrame(30);
  walk->SetLength(20);
  DELayerInterp* curve = walk->AddObject(layered);
  // Absolute frames 33 and 45.
  curve->SetKeyFrame(3, 5.0f, nullptr);
  curve->SetKeyFrame(15, 6.0f, nullptr);
  gSelectedActor = box;

  layers->SetCurrentLayer(walk);
  const struct {
    int from, next, prev;
  } cases[] = {{0, 33, 0}, {20, 33, 0}, {33, 45, 0}, {40, 45, 33}, {45, 90, 33}, {60, 90, 45}};
  for (const auto& c : cases) {
    m->SetCurrentFrame(static_cast<float>(c.from), false, false, false);
    EXPECT_EQ(m->GetNextKey(false), c.next) << "next from " << c.from;
    EXPECT_EQ(m->GetPrevKey(false), c.prev) << "previous from " << c.from;
    EXPECT_EQ(m->GetNextKeyAll(), c.next) << "next of all from " << c.from;
  }
  layers->SetCurrentLayer(static_cast<DEAnimationLayer*>(nullptr));
  m->SetCurrentFrame(20, false, false, false);
  EXPECT_EQ(m->GetNextKey(false), 70);
  EXPECT_EQ(m->GetPrevKey(false), 10);
}

TEST_F(MovieTest, OncePlaybackStopsAndReturnsToItsStart) {
  DEMovie* m = cs.movie();
  m->fFramesPerSecond = 0;  // every step shows the next frame without waiting
  m->fLoopMode = 0;
  m->SetLoopStart(0);
  m->SetLoopEnd(5);
  m->SetCurrentFrame(2, false, false, false);
  m->Loop();
  EXPECT_FALSE(m->Playing());
  EXPECT_EQ(m->GetCurrentFrame(), 2.0f);
  EXPECT_FALSE(gTrackingOn);
}

TEST_F(MovieTest, LoopingPlaybackWraps) {
  DEMovie* m = cs.movie();
  m->fFramesPerSecond = 0;
  m->SetLoopStart(3);
  m->SetLoopEnd(5);
  m->SetCurrentFrame(4, false, false, false);
  m->PreLoop();
  m->Step();
  EXPECT_EQ(m->GetCurrentFrame(), 5.0f);
  m->Step();
  EXPECT_EQ(m->GetCurrentFrame(), 3.0f);
  m->Stop(false);
  EXPECT_FALSE(m->Playing());
}

TEST_F(MovieTest, RetimingNeedsRangesInOrder) {
  DEMovie* m = cs.movie();
  DEActor3D* box = cs.AddActor("box");
  DEParm* p = cs.AddParm(box, kFloatParm, "dial", 7);
  for (int f : {5, 10}) p->Interp()->SetKeyFrame(f, 1.0f, nullptr);
  gSelectedActor = box;
  m->RetimeAnimationRange(10, 0, 0, 20, false);
  EXPECT_EQ(p->Interp()->GetKey(2).frame, 10);
  m->RetimeAnimationRange(0, 10, 0, 20, false);
  EXPECT_EQ(p->Interp()->GetKey(1).frame, 10);
  EXPECT_EQ(p->Interp()->GetKey(2).frame, 20);
  m->RetimeAnimationRange(0, 20, 0, 10, true);
  EXPECT_EQ(p->Interp()->GetKey(2).frame, 10) << "each pass prepares the curves again";
}

TEST_F(MovieTest, RetimingAllActorsMovesASharedCurveOnce) {
  // Two props share one key curve (a third keeps its own): retiming the
  // whole scene halves every curve's key frames once.
  DEMovie* m = cs.movie();
  DEActor3D* crate = cs.AddActor("crate");
  DEActor3D* barrel = cs.AddActor("barrel");
  DEActor3D* drum = cs.AddActor("drum");
  DEParm* shared = cs.AddParm(crate, kFloatParm, "dial", 7);
  DEParm* borrower = cs.AddParm(barrel, kFloatParm, "dial", 7);
  DEParm* own = cs.AddParm(drum, kFloatParm, "dial", 7);
  borrower->SetInterp(shared->Interp());
  ASSERT_EQ(borrower->Interp(), shared->Interp());
  for (DEParm* p : {shared, own})
    for (int f : {8, 16}) p->Interp()->SetKeyFrame(f, 1.0f, nullptr);
  gSelectedActor = barrel;
  m->RetimeAnimationRange(0, 16, 0, 8, true);
  for (DEParm* p : {shared, own}) {
    DEInterp* c = p->Interp();
    ASSERT_EQ(c->GetNumbKeys(), 3) << p->Actor()->GetInternalName();
    EXPECT_EQ(c->GetKey(1).frame, 4) << p->Actor()->GetInternalName();
    EXPECT_EQ(c->GetKey(2).frame, 8) << p->Actor()->GetInternalName();
  }
}

// A channel's keys in an animation layer move with its own keys: frames 10
// to 20 retimed onto 30 to 50 put the layer's keys of frames 10 and 20 (5
// and 15 of the layer, which starts at 5) at 30 and 50, and the layer, which
// ended at 44, takes in frame 50. A second channel keyed only in another
// layer moves there by that layer's own start.
TEST_F(MovieTest, RetimingMovesTheKeysOfTheAnimationLayersToo) {
  DEMovie* m = cs.movie();
  DEActor3D* box = cs.AddActor("box");
  DEParm* dial = cs.AddParm(box, kFloatParm, "dial", 7);
  DEParm* other = cs.AddParm(box, kFloatParm, "other", 7);
  for (int f : {10, 20}) dial->Interp()->SetKeyFrame(f, 1.0f, nullptr);
  DEAnimationLayerManager* layers = cs.scene.AnimationLayerManager();
  DEKeyFrameLayer* walk = layers->CreateNewLayer();
  walk->SetStartFrame(5);
  walk->SetLength(40);
  DELayerInterp* walkCurve = walk->AddObject(dial);
  walkCurve->SetKeyFrame(5, 5.0f, nullptr);
  walkCurve->SetKeyFrame(15, 6.0f, nullptr);
  DEKeyFrameLayer* sway = layers->CreateNewLayer();
  sway->SetStartFrame(8);
  sway->SetLength(60);
  DELayerInterp* swayCurve = sway->AddObject(other);
  swayCurve->SetKeyFrame(2, 7.0f, nullptr);   // frame 10
  swayCurve->SetKeyFrame(12, 8.0f, nullptr);  // frame 20
  gSelectedActor = box;
  m->RetimeAnimationRange(10, 20, 30, 50, false);
  const auto valueAt = [](DEInterp* curve, int frame) {
    const int k = curve->FindKeyIndex(frame);
    return k < 0 ? -1.0f : curve->GetKey(k).value;
  };
  EXPECT_EQ(valueAt(dial->Interp(), 30), 1.0f);
  EXPECT_EQ(valueAt(dial->Interp(), 50), 1.0f);
  EXPECT_EQ(valueAt(walkCurve, 25), 5.0f) << "the walk layer's key of frame 10";
  EXPECT_EQ(valueAt(walkCurve, 45), 6.0f) << "the walk layer's key of frame 20";
  EXPECT_EQ(walk->StartFrame(), 5);
  EXPECT_EQ(walk->EndFrame(), 50);
  EXPECT_EQ(valueAt(swayCurve, 22), 7.0f) << "the sway layer's key of frame 10";
  EXPECT_EQ(valueAt(swayCurve, 42), 8.0f) << "the sway layer's key of frame 20";
  EXPECT_EQ(sway->EndFrame(), 67) << "a layer that takes in the moved keys already keeps its end";
}

TEST_F(MovieTest, RangeInterpolationAndKeys) {
  DEMovie* m = cs.movie();
  DEActor3D* box = cs.AddActor("box");
  DEParm* p = cs.AddParm(box, kFloatParm, "dial", 7);
  gSelectedActor = box;
  m->SetRangeInterpParms(false, 10, 20, 1, 0, 2, 0.5f);
  DEInterp* c = p->Interp();
  EXPECT_EQ(c->GetFrameFlags(10), kKeyLinear | kKeyBreak);
  EXPECT_EQ(c->GetFrameFlags(20), kKeyLinear);
  EXPECT_EQ(c->GetFrameSlack(10), 0.5f);
  m->SetCurrentFrame(30, false, false, false);
  m->AddKey(box, false);
  EXPECT_GE(c->FindKeyIndex(30), 0);
  m->DelKey(false);
  EXPECT_LT(c->FindKeyIndex(30), 0);
  m->SetCurrentFrame(35, false, false, false);
  m->AddKeyAll();
  EXPECT_GE(c->FindKeyIndex(35), 0);
  EXPECT_TRUE(box->Flags() & DEActor3D::kFlagKeysChanged);
  m->CacheAllFrameValues();
  EXPECT_TRUE(c->CacheValid());
  m->ClearCachedFrameValues();
  EXPECT_FALSE(c->CacheValid());
}

TEST_F(MovieTest, NewMovieBlock) {
  DEMovie* m = cs.movie();
  ChannelScene one(1);
  BSFile f("w", 0);
  one.movie()->WriteMovieData(&f);
  std::string text = Text(f);
  for (const char* line :
       {"\nmovieInfo\n\t{\n", "\tnumFrames    1\n", "\tloopStart    0\n", "\tcurrentFrame 0\n", "\tframesPerSec 30\n",
        "\toutputWidth 640\n", "\toutputHeight 480\n", "\tres 1\n", "\trealTimeMode 1\n", "\tloopMode 1\n",
        "\tbgMovieOn 0\n", "\tantiAlias\tfalse\n", "\tmotionBlur\tfalse\n", "\tmBlurAmount\t0.500000\n",
        "\tflashInfo\n", "\t\tnumColors 4\n", "\t\tcustomColors false\n", "\t\tcolor 1 1 1\n", "\t\tquantOptions one\n",
        "\t\toverlapColors true\n", "\t\tinnerLines false\n", "\t\tlineWidth 1\n", "\t\tautoPlay true\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(text.find("soundFile"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 7), "\t\t}\n\t}\n");
  EXPECT_EQ(gSaveDiskProblem, 0);
  (void)m;
}

TEST_F(MovieTest, BlockWritesItsOwnSwitchesAndSignedFrames) {
  DEMovie* m = cs.movie();
  m->fAntiAlias = 1;
  m->fFlashParms.quantOptions = 2;
  m->fFlashParms.numColors = 100000;  // bounded to the table
  m->IMovie(0, 1072);
  m->SetCurrentFrame(5, false, false, false);
  BSFile f("w", 0);
  m->WriteMovieData(&f);
  std::string text = Text(f);
  EXPECT_NE(text.find("\tantiAlias\ttrue\n"), std::string::npos);
  EXPECT_NE(text.find("\tcurrentFrame -1\n"), std::string::npos);
  EXPECT_NE(text.find("\t\tquantOptions all\n"), std::string::npos);
  size_t colors = 0;
  for (size_t at = text.find("\t\tcolor "); at != std::string::npos; at = text.find("\t\tcolor ", at + 1)) ++colors;
  EXPECT_EQ(colors, 256u);
}

TEST_F(MovieTest, FailedPrintStopsTheBlock) {
  for (int ok : {0, 5, 22, 30}) {
    gSaveDiskProblem = 0;
    FailingFile f(ok);
    cs.movie()->WriteMovieData(&f);
    EXPECT_EQ(gSaveDiskProblem, 1) << ok;
    EXPECT_EQ(Text(f).find("\t}\n", Text(f).size() - 3), std::string::npos) << ok;
  }
}

TEST_F(MovieTest, FlashSettingsCopyColoursOnlyWhenCustom) {
  DEMovie* m = cs.movie();
  DEFlashExportParms mine;
  mine.colors[0] = 0x123456;
  EXPECT_EQ(m->GetFlashParms(nullptr), &m->fFlashParms);
  m->fFlashParms.lineWidth = 3.0f;
  m->GetFlashParms(&mine);
  EXPECT_EQ(mine.lineWidth, 3.0f);
  EXPECT_EQ(mine.colors[0], 0x123456u) << "default colours are not copied";
  m->fFlashParms.defaultColors = 0;
  m->fFlashParms.colors[0] = 0xABCDEF;
  m->GetFlashParms(&mine);
  EXPECT_EQ(mine.colors[0], 0xABCDEFu);
}

TEST_F(MovieTest, OldMovieSection) {
  DEMovie* m = cs.movie();
  gFileVersion = 1.5f;
  {
    BSFile f("w", 0);
    f.printf("LOOP_START 3 JUNK FRAMES 40 END_MOVIE_DATA FRAMES 70");
    f.rewind();
    EXPECT_EQ(m->ReadMovieData(&f), 0);
    EXPECT_EQ(m->GetNumbFrames(), 40);
    EXPECT_EQ(m->LoopStart(), 0);
  }
  {
    BSFile f("w", 0);
    f.printf("FRAMES 60");  // no end mark: read to the end of the file
    f.rewind();
    EXPECT_EQ(m->ReadMovieData(&f), 0);
    EXPECT_EQ(m->GetNumbFrames(), 60);
  }
  {
    BSFile f("w", 0);
    f.printf("FRAMES many");
    f.rewind();
    EXPECT_EQ(m->ReadMovieData(&f), -1);
    EXPECT_TRUE(f.IsOpen()) << "the caller's file stays open";
    EXPECT_EQ(m->GetNumbFrames(), 60);
  }
  gImportingFile = 1;
  {
    BSFile f("w", 0);
    f.printf("FRAMES 20 END_MOVIE_DATA");
    f.rewind();
    m->ReadMovieData(&f);
    EXPECT_EQ(m->GetNumbFrames(), 60) << "an import only grows the timeline";
  }
  gImportingFile = 0;
  gFileVersion = 2.0f;
  {
    BSFile f("w", 0);
    f.printf("FRAMES 10");
    f.rewind();
    EXPECT_EQ(m->ReadMovieData(&f), 0);
    EXPECT_EQ(m->GetNumbFrames(), 60);
  }
}

TEST_F(MovieTest, OutputSizeFollowsTheResolutionScale) {
  DEMovie* m = cs.movie();
  m->fResolutionScale = 0.5f;
  EXPECT_EQ(m->OutputWidth(), 320);
  EXPECT_EQ(m->OutputHeight(), 240);
  DEMovie lonely(nullptr);
  EXPECT_EQ(lonely.OutputWidth(), 0);
}

}  // namespace

// A movie named with a line break or a leading quote keeps its name, and the
// lines after it, over a save: the break as a blank, the quote kept.
TEST(MovieBlockNames, NamesWithLineBreaksOrLeadingQuotesReadBackWhole) {
  const struct {
    const char* name;
    const char* read;
  } cases[] = {{"Take\nloopMode 0", "Take loopMode 0"}, {"\"Take Two", "\"Take Two"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read);
    std::string saved;
    {
      FileScene s;
      ASSERT_EQ(s.Read("{\n}\n"), 0);
      ASSERT_NE(gMovie, nullptr);
      snprintf(gMovie->fMovieName, sizeof gMovie->fMovieName, "%s", c.name);
      gMovie->fLoopMode = 1;
      saved = s.Save("saved.dv3");
    }
    FileScene s;
    ASSERT_EQ(s.Read(saved, "saved.dv3"), 0);
    ASSERT_NE(gMovie, nullptr);
    EXPECT_STREQ(gMovie->fMovieName, c.read);
    EXPECT_TRUE(gMovie->fLoopMode) << "the name's second line is not read as the movie's";
  }
}

namespace {

// The line of a saved movie block that begins with the keyword.
std::string MovieLine(const std::string& text, const std::string& keyword) {
  const size_t at = text.find("\t" + keyword);
  return at == std::string::npos ? std::string() : text.substr(at + 1, text.find('\n', at) - at - 1);
}

}  // namespace

// A resolution scale or motion-blur amount past the float range, or a word
// that is no number, is refused and told; the value read before it stays,
// the lines after it are read, and the save writes the value kept.
TEST(MovieBlockValues, NumbersPastTheFloatRangeAreRefusedAndTheOldValueKept) {
  for (const char* hostile : {"1e39", "-1e39", "inf", "nan"}) {
    SCOPED_TRACE(hostile);
    FileScene s;
    const std::string text = std::string("{\nmovieInfo\n\t{\n\tnumFrames 12\n\tres 0.5\n\tres ") + hostile +
                             "\n\tloopMode 0\n\tmBlurAmount 0.25\n\tmBlurAmount " + hostile +
                             "\n\trealTimeMode 0\n\t}\n}\n";
    testing::internal::CaptureStdout();
    const int read = s.Read(text);
    const std::string told = testing::internal::GetCapturedStdout();
    ASSERT_EQ(read, 0);
    ASSERT_NE(gMovie, nullptr);
    EXPECT_EQ(gMovie->fResolutionScale, 0.5f);
    EXPECT_EQ(gMovie->fMotionBlurAmount, 0.25f);
    EXPECT_EQ(gMovie->OutputWidth(), 320) << "the output is sized from the scale kept";
    EXPECT_FALSE(gMovie->fLoopMode) << "the line after the refused value is read";
    EXPECT_FALSE(gMovie->fRealTimeMode);
    EXPECT_NE(told.find("line 6: \"res\" has the value"), std::string::npos) << told;
    EXPECT_NE(told.find("line 9: \"mBlurAmount\" has the value"), std::string::npos) << told;
    const std::string saved = s.Save("saved.dv3");
    EXPECT_EQ(MovieLine(saved, "res "), "res 0.5");
    EXPECT_EQ(MovieLine(saved, "mBlurAmount"), "mBlurAmount\t0.250000");
  }
}

// Every number of the movie block reads back as it was read: the resolution
// scale, the motion-blur amount and the export line width keep their digits
// through a save, a read and a second save (six digits or decimals would
// move them, and an amount below a millionth would come back as 0), while a
// number the usual text holds is written as before.
TEST(MovieBlockValues, NumbersKeepTheirDigitsThroughASaveAndASecondSave) {
  const struct {
    float res, blur, width;
  } cases[] = {{0.3333333f, 3e-7f, 2.123456789f}, {1.2345678f, 0.87654321f, 0.1f}, {1.0f, 0.5f, 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.res);
    std::string first, second;
    {
      FileScene s;
      ASSERT_EQ(s.Read("{\nmovieInfo\n\t{\n\tnumFrames 30\n\t}\n}\n"), 0);
      ASSERT_NE(gMovie, nullptr);
      gMovie->fResolutionScale = c.res;
      gMovie->fMotionBlurAmount = c.blur;
      gMovie->fFlashParms.lineWidth = c.width;
      first = s.Save("first.dv3");
    }
    {
      FileScene s;
      ASSERT_EQ(s.Read(first, "first.dv3"), 0);
      ASSERT_NE(gMovie, nullptr);
      EXPECT_EQ(gMovie->fResolutionScale, c.res) << MovieLine(first, "res ");
      EXPECT_EQ(gMovie->fMotionBlurAmount, c.blur) << MovieLine(first, "mBlurAmount");
      EXPECT_EQ(gMovie->fFlashParms.lineWidth, c.width) << MovieLine(first, "\tlineWidth");
      second = s.Save("second.dv3");
    }
    EXPECT_EQ(FirstDifference(first, second), "");
  }
  FileScene s;
  ASSERT_EQ(s.Read("{\nmovieInfo\n\t{\n\tnumFrames 30\n\tres 0.75\n\tmBlurAmount 0.125\n\t}\n}\n"), 0);
  const std::string saved = s.Save("usual.dv3");
  EXPECT_EQ(MovieLine(saved, "res "), "res 0.75");
  EXPECT_EQ(MovieLine(saved, "mBlurAmount"), "mBlurAmount\t0.125000");
  EXPECT_EQ(MovieLine(saved, "\tlineWidth"), "\tlineWidth 1");
}

// The sound track a movie block names is kept by its file, in the slash
// form when the file gives a legacy colon path: the scene answers it, and a
// save names it again, to be read back the same. A read told to leave the
// sound out, and an import, keep the sound the timeline had.
TEST(MovieBlockValues, TheSoundTrackIsKeptByItsFileThroughASave) {
  const struct {
    const char* line;
    const char* kept;
  } cases[] = {{"/sounds/walk take.wav", "/sounds/walk take.wav"},
               {"HD:Sounds:walk.wav", "/Sounds/walk.wav"},
               {"/sounds/take:2.wav", "/sounds/take:2.wav"},
               {"sounds/take:3.wav", "sounds/take:3.wav"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string saved;
    {
      FileScene s;
      ASSERT_EQ(s.Read(std::string("{\nmovieInfo\n\t{\n\tnumFrames 30\n\tbgMovieOn 0\n\tsoundFile ") + c.line +
                       "\n\t\t0 0\n\tsoundMute 1\n\tsoundStartEnd  2   20\n\tloopMode 0\n\t}\n}\n"),
                0);
      ASSERT_NE(gMovie, nullptr);
      ASSERT_NE(gMovie->SoundFileName(), nullptr);
      EXPECT_STREQ(gMovie->SoundFileName(), c.kept);
      EXPECT_FALSE(gMovie->fLoopMode) << "the lines after the sound are read";
      saved = s.Save("sound.dv3");
    }
    EXPECT_NE(saved.find(std::string("\tsoundFile ") + c.kept + "\n\t\t0 0\n"), std::string::npos) << saved;
    FileScene s;
    ASSERT_EQ(s.Read(saved, "sound.dv3"), 0);
    ASSERT_NE(gMovie->SoundFileName(), nullptr);
    EXPECT_STREQ(gMovie->SoundFileName(), c.kept);
    EXPECT_EQ(FirstDifference(s.Save("again.dv3"), saved), "");
  }
  const std::string text = "{\nmovieInfo\n\t{\n\tnumFrames 30\n\tsoundFile /sounds/other.wav\n\t\t0 0\n\t}\n}\n";
  {
    FileScene s;
    gIOFlags = kIONoSoundFile;
    ASSERT_EQ(s.Read(text), 0);
    gIOFlags = 0;
    EXPECT_EQ(gMovie->SoundFileName(), nullptr);
    EXPECT_EQ(s.Save("none.dv3").find("soundFile"), std::string::npos) << "no sound, no sound line";
  }
  FileScene s;
  gMovie->SetSoundFileName("/sounds/own.wav");
  gImportingFile = 1;
  EXPECT_EQ(s.Read(text), 0);
  gImportingFile = 0;
  EXPECT_STREQ(gMovie->SoundFileName(), "/sounds/own.wav") << "an import keeps the timeline's sound";
}
