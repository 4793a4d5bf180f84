// BVH export of the current figure and of every figure under a world root.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <pthread.h>
#include <string>
#include <vector>

#include "BSFile.h"
#include "DEActor3D.h"
#include "DEBVHData.h"
#include "DEngineTestSupport.h"
#include "MAT.h"
#include "DEFigure.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneBVH.h"
#include "FigureTestSupport.h"
#include "SanitizedBuild.h"
#include "AddressSpaceCap.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// UNIVERSE > BODY:1 (figure root) > hip:1 > (lShin:1, rShin:1 with a camera
// under it); a GROUND prop under the universe.
class BVHScene : public ::testing::Test {
 protected:
  BVHScene() : scene(nullptr, DEScene::NewMovie, nullptr) {
    universe = new DEActor3D(DESceneObject::kActor, &scene, nullptr);
    universe->SetInternalName("UNIVERSE", false, false);
    scene.AddActorToEnd(universe, false, false);
    scene.fUniverseActor = universe;
    EXPECT_EQ(scene.NewFigure(), 1);
    figure = scene.CurrentFigure();
    body = Part("BODY:1", universe, 0, 0, 0, 0);
    hip = Part("hip:1", body, 0, 0.5f, 0, 0.5f);
    lShin = Part("lShin:1", hip, 0.1f, 0.3f, 0, 0.02f);
    rShin = Part("rShin:1", hip, -0.1f, 0.3f, 0, 0.02f);
    auto* cam = static_cast<DEActor3D*>(DEScene::CreateObject(8, &scene, nullptr));
    cam->SetInternalName("cam", false, false);
    scene.AddActorToEnd(cam, false, false);
    cam->SetParentByActor(rShin);
    auto* ground = static_cast<DEActor3D*>(DEScene::CreateObject(12, &scene, nullptr));
    ground->SetInternalName("GROUND", false, false);
    scene.AddActorToEnd(ground, false, false);
    ground->SetParentByActor(universe);
    Rot(lShin, 69, "zrot", 3, 15.0f);
    scene.fMovie->SetNumbFrames(2);
    scene.fMovie->fFramesPerSecond = 30;
  }
  // A chain of props "link0", "link1"... depth long hung from the left
  // shin, each on the one before, its last end point 2 below the ground;
  // placed, each link's origin is 0.3 up.
  void HangChain(int depth, bool placed) {
    DEActor3D* parent = lShin;
    for (int i = 0; i < depth; ++i) {
      auto* prop = static_cast<DEActor3D*>(DEScene::CreateObject(12, &scene, nullptr));
      prop->SetInternalName(("link" + std::to_string(i)).c_str(), false, false);
      scene.AddActorToEnd(prop, false, false);
      prop->SetParentByActor(parent);
      if (placed) prop->SetOrigin(0, 0.3f, 0);
      prop->SetEndPoint(0, i == depth - 1 ? -2.0f : 0.3f, 0);
      parent = prop;
    }
  }
  DEActor3D* Part(const char* name, DEActor3D* parent, float x, float y, float z, float endY) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(7, &scene, nullptr));
    a->SetInternalName(name, false, false);
    figure->AppendActor(a);
    a->SetParentByActor(parent);
    a->SetOrigin(x, y, z);
    a->SetEndPoint(x, endY, z);
    return a;
  }
  // A second figure of the same part names (numbered 2) beside the first,
  // its parts moved aside and given standard channels in "zxy" order.
  void SecondFigure(DEFigure* second, DEActor3D** body2, DEActor3D** hip2, DEActor3D** lShin2, DEActor3D** rShin2) {
    auto part = [&](const char* name, DEActor3D* parent, float x, float y, float endY) {
      auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(7, &scene, nullptr));
      a->SetInternalName(name, false, false);
      second->AppendActor(a);
      a->SetParentByActor(parent);
      a->SetOrigin(x, y, 0);
      a->SetEndPoint(x, endY, 0);
      a->AddStandardParms("zxy");
      return a;
    };
    *body2 = part("BODY:2", universe, 0, 0, 0);
    second->SetRootActor(*body2);
    *hip2 = part("hip:2", *body2, 1, 0.5f, 0.5f);
    *lShin2 = part("lShin:2", *hip2, 1.1f, 0.3f, 0.02f);
    *rShin2 = part("rShin:2", *hip2, 0.9f, 0.3f, 0.02f);
  }
  void Rot(DEActor3D* actor, int id, const char* name, int code, float value) {
    auto* p = static_cast<DEParm*>(DEScene::CreateObject(id, &scene, nullptr));
    p->IParm(name, 1, code, actor, 0);
    actor->AddParm(p, false);
    p->SetValue(value);
  }
  std::string Export(int mode) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    scene.ExportBVHFile(f, mode);
    fclose(f);
    std::string out(text, size);
    free(text);
    return out;
  }
  DEScene scene;
  DEActor3D *universe, *body, *hip, *lShin, *rShin;
  DEFigure* figure;
};

TEST_F(BVHScene, CurrentFigureHierarchyAndFrames) {
  DEParm* zrot = lShin->FindParmByCode(3);
  const int keys = zrot->Interp()->GetNumbKeys();
  scene.fMovie->SetCurrentFrame(1, false, false, false);
  const std::string out = Export(1);
  // The scene's keys and frame are as they were.
  EXPECT_EQ(zrot->Interp()->GetNumbKeys(), keys);
  EXPECT_EQ(scene.fMovie->GetCurrentFrame(), 1.0f);
  // End points below the root span 0 (the camera) to 0.5: scale 72 / 0.5.
  const std::string expectedHead =
      "HIERARCHY\n"
      "ROOT hip\n{\n\tOFFSET\t0.00  0.00  0.00 \n\tCHANNELS 6 Xposition Yposition Zposition Xrotation Yrotation "
      "Zrotation\n"
      "\tJOINT lShin\n\t{\n\t\tOFFSET\t14.400001 -28.799999 0.000000\n\t\tCHANNELS 3 Zrotation Xrotation "
      "Yrotation\n"
      "\t\tEnd Site\n\t\t{\n\t\t\tOFFSET 0.000000 -40.320000 0.000000\n\t\t}\n\t}\n";
  EXPECT_EQ(out.compare(0, expectedHead.size(), expectedHead), 0) << out;
  EXPECT_EQ(out.find("cam"), std::string::npos);
  EXPECT_EQ(out.find("BODY"), std::string::npos);
  EXPECT_NE(out.find("MOTION\nFrames:     2\nFrame Time: 0.033333\n"), std::string::npos);
  // Each frame: hip position (y from the lowest end point), its angles,
  // then the shins' angles.
  EXPECT_NE(out.find("0.000000 72.000000 0.000000 0.000000 0.000000 0.000000 15.000000 0.000000 0.000000 0.000000 "
                     "0.000000 0.000000 \n"),
            std::string::npos)
      << out;
}

TEST_F(BVHScene, NoFrameRateWritesTheDefaultFrameTime) {
  scene.fMovie->SetNumbFrames(1);
  scene.fMovie->fFramesPerSecond = 0;
  const std::string out = Export(1);
  const size_t at = out.find("MOTION\nFrames:     1\nFrame Time: 0.033333\n");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin() + static_cast<long>(at), out.end(), '\n'), 4);
}

TEST_F(BVHScene, AllFiguresUnderAWorldRoot) {
  const std::string out = Export(2);
  const std::string head =
      "HIERARCHY\nROOT WORLD_ROOT\n{\n\tOFFSET\t0 0 0\n\tCHANNELS 3 Xposition Yposition Zposition\n\tJOINT BODY:1\n";
  EXPECT_EQ(out.compare(0, head.size(), head), 0) << out;
  EXPECT_EQ(out.find("GROUND"), std::string::npos);
  EXPECT_NE(out.find("CHANNELS 9 Xposition Yposition Zposition"), std::string::npos);
  const size_t motion = out.find("Frame Time: 0.033333\n");
  ASSERT_NE(motion, std::string::npos);
  const std::string frames = out.substr(motion + strlen("Frame Time: 0.033333\n"));
  EXPECT_EQ(frames.compare(0, 6, "0 0 0 "), 0);
  EXPECT_EQ(std::count(frames.begin(), frames.end(), '\n'), 2);
}


// Motion data read from text (with the file's or the exchanged axes).
std::unique_ptr<DEBVHData> ReadBVH(const std::string& text, bool swap = false) {
  std::unique_ptr<DEBVHData> data(new DEBVHData());
  data->swapAxes = swap ? 1 : 0;
  BSFile in;
  in.Open("w", 0);
  in.printf("%s", text.c_str());
  in.rewind();
  data->ReadBVHFile(&in);
  return data;
}

DEBVHNode* NodeAt(DEBVHData& d, int i) {
  DEBVHNode* n = d.head;
  while (n && i-- > 0) n = n->next;
  return n;
}

const char* kTwoJoints =
    "HIERARCHY\nROOT Hips\n{\n\tOFFSET 0 0 0\n\tCHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation "
    "Yrotation\n\tJOINT LeftKnee\n\t{\n\t\tOFFSET 0.1 -0.2 0\n\t\tCHANNELS 3 Zrotation Xrotation Yrotation\n"
    "\t\tEnd Site\n\t\t{\n\t\t\tOFFSET 0 -0.28 0\n\t\t}\n\t}\n}\nMOTION\nFrames: 2\nFrame Time: 0.033333\n";

TEST(BVHRead, HierarchyCases) {
  const struct Case {
    const char* what;
    std::string text;
    bool swap;
    std::function<void(DEBVHData&)> check;
  } cases[] = {
      {"inner space of a name kept, outer blanks dropped", "ROOT My  Hips\n{\nJOINT left  leg  \t\n{\n}\n}\n", false,
       [](DEBVHData& d) {
         ASSERT_EQ(d.NumNodes(), 2);
         EXPECT_STREQ(d.head->name, "My  Hips");
         EXPECT_STREQ(d.head->next->name, "left  leg");
         EXPECT_EQ(d.head->next->parent, d.head);
       }},
      {"the last child read gives the end offset",
       "ROOT a\n{\nOFFSET 1 0 0\nJOINT b\n{\nOFFSET 0 1 0\n}\nJOINT c\n{\nOFFSET 0 0 2\n}\n}\n", false,
       [](DEBVHData& d) {
         DEBVHNode* a = d.head;
         EXPECT_FLOAT_EQ(a->endOffset[2], 2.0f);
         EXPECT_FLOAT_EQ(a->endOffset[1], 0.0f);
         EXPECT_FLOAT_EQ(NodeAt(d, 2)->position[0], 1.0f);
         EXPECT_FLOAT_EQ(NodeAt(d, 2)->position[2], 2.0f);
         EXPECT_EQ(NodeAt(d, 2)->parent, a);
       }},
      {"end site braces keep the open joint",
       "ROOT a\n{\nJOINT b\n{\nOFFSET 0 1 0\nEnd Site\n{\nOFFSET 0 3 0\n}\n}\nJOINT c\n{\n}\n}\n", false,
       [](DEBVHData& d) {
         EXPECT_FLOAT_EQ(NodeAt(d, 1)->endOffset[1], 3.0f);
         EXPECT_FLOAT_EQ(NodeAt(d, 1)->worldEnd[1], 4.0f);
         EXPECT_EQ(NodeAt(d, 2)->parent, d.head);  // c is a's child, not b's
         EXPECT_FLOAT_EQ(d.minY, 0.0f);
         EXPECT_FLOAT_EQ(d.maxY, 4.0f);
       }},
      {"exchanged axes", "ROOT a\n{\nOFFSET 1 2 3\nCHANNELS 3 Zrotation Xrotation Yrotation\n}\n", true,
       [](DEBVHData& d) {
         EXPECT_FLOAT_EQ(d.head->offset[0], -3.0f);
         EXPECT_FLOAT_EQ(d.head->offset[1], 2.0f);
         EXPECT_FLOAT_EQ(d.head->offset[2], 1.0f);
         ASSERT_EQ(d.head->numChannels, 3);
         EXPECT_EQ(d.head->channels[0].code, 4);
         EXPECT_EQ(d.head->channels[1].code, 6);
         EXPECT_EQ(d.head->channels[2].code, 5);
       }},
      {"plain axes and odd channels",
       "ROOT a\n{\nOFFSET 1 2 3\nCHANNELS 5 Xposition Zscale Ascale xrotation Zrotation\n}\n", false,
       [](DEBVHData& d) {
         EXPECT_FLOAT_EQ(d.head->offset[0], 1.0f);
         const int codes[5] = {1, 9, 10, 11, 6};
         ASSERT_EQ(d.head->numChannels, 5);
         for (int i = 0; i < 5; ++i) EXPECT_EQ(d.head->channels[i].code, codes[i]) << i;
       }},
      {"no nodes", "HIERARCHY\nMOTION\n", false,
       [](DEBVHData& d) {
         EXPECT_EQ(d.head, nullptr);
         EXPECT_FLOAT_EQ(d.minY, 10000.0f);
         EXPECT_FLOAT_EQ(d.maxY, -10000.0f);
       }},
      {"offsets and channels before any joint are ignored", "OFFSET 1 2 3\nCHANNELS 1 Xposition\nEnd Site\n{\nOFFSET 1 1 1\n}\n",
       false, [](DEBVHData& d) { EXPECT_EQ(d.head, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<DEBVHData> d = ReadBVH(c.text, c.swap);
    c.check(*d);
  }
}

TEST(BVHRead, FrameLinesAndCounts) {
  const std::string head = kTwoJoints;
  const struct Case {
    const char* what;
    std::string frames;
    int numFrames;
    size_t warnings;
    float hipX[2];
    float kneeZ[2];
  } cases[] = {
      {"two whole frames", "1 2 3 4 5 6 7 8 9\n10 0 0 0 0 0 11 0 0\n", 2, 0, {1, 10}, {7, 11}},
      {"a line ending after the hip", "1 2 3 4 5 6\n\n", 2, 0, {1, 0}, {0, 0}},
      {"a line ending inside the hip", "1 2 3 4\n5 0 0 0 0 0 6 0 0\n", 2, 1, {1, 5}, {0, 6}},
      {"numbers past the last channel", "1 2 3 4 5 6 7 8 9 10 11\n2 0 0 0 0 0 3 0 0 0\n", 2, 0, {1, 2}, {7, 3}},
      {"the file ends early: the frames it holds", "1 2 3 4 5 6 7 8 9\n", 1, 1, {1, 0}, {7, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    detest::RecordingAlert alerts;
    std::unique_ptr<DEBVHData> d = ReadBVH(head + c.frames);
    EXPECT_EQ(alerts.warnings.size(), c.warnings);
    ASSERT_EQ(d->numFrames, c.numFrames);
    EXPECT_EQ(d->head->channels[0].frameCount, c.numFrames);
    for (int f = 0; f < c.numFrames; ++f) {
      EXPECT_FLOAT_EQ(d->head->channels[0].values[f], c.hipX[f]);
      EXPECT_FLOAT_EQ(d->head->next->channels[0].values[f], c.kneeZ[f]);
    }
  }
  // A file that leaves out the frame time line: its first frame line is
  // read as the first frame, not passed over as a frame time; a line that is
  // no number is still passed over.
  const struct {
    const char* what;
    const char* afterCount;
    float hipX[2];
  } frameTimes[] = {
      {"no frame time line", "1 2 3 4 5 6 7 8 9\n-2 0 0 0 0 0 11 0 0\n", {1, -2}},
      {"no frame time line, a fraction first", ".5 2 3 4 5 6 7 8 9\n2 0 0 0 0 0 11 0 0\n", {0.5f, 2}},
      {"a frame time line of other words", "Time per frame 0.01\n1 2 3 4 5 6 7 8 9\n3 0 0 0 0 0 11 0 0\n", {1, 3}},
  };
  for (const auto& c : frameTimes) {
    SCOPED_TRACE(c.what);
    detest::RecordingAlert alerts;
    std::string text = kTwoJoints;
    text.erase(text.find("Frame Time"));
    std::unique_ptr<DEBVHData> d = ReadBVH(text + c.afterCount);
    EXPECT_TRUE(alerts.warnings.empty());
    ASSERT_EQ(d->numFrames, 2);
    for (int f = 0; f < 2; ++f) EXPECT_FLOAT_EQ(d->head->channels[0].values[f], c.hipX[f]) << f;
    EXPECT_FLOAT_EQ(d->head->next->channels[0].values[1], 11.0f);
  }
  // Negative or absurd counts size nothing and read no frames.
  for (const char* count : {"-5", "2000000000", "99999999999999"}) {
    detest::RecordingAlert alerts;
    std::unique_ptr<DEBVHData> d =
        ReadBVH(std::string(kTwoJoints).replace(head.find("Frames: 2"), 9, std::string("Frames: ") + count) +
                "1 2 3 4 5 6 7 8 9\n");
    EXPECT_EQ(d->numFrames, 0) << count;
    EXPECT_EQ(d->head->channels[0].frameCount, 0) << count;
    EXPECT_EQ(alerts.warnings.size(), 1u) << count;
  }
  // A frame line longer than any line buffer is read whole.
  std::string many = "ROOT a\n{\nCHANNELS 3 Xposition Yposition Zposition\n";
  for (int i = 0; i < 3000; ++i) many += "JOINT j\n{\nCHANNELS 3 Xrotation Yrotation Zrotation\n";
  for (int i = 0; i < 3001; ++i) many += "}\n";
  many += "MOTION\nFrames: 1\nFrame Time: 0.1\n";
  for (int i = 0; i < 9003; ++i) many += "1.25 ";
  many += "\n";
  detest::RecordingAlert alerts;
  std::unique_ptr<DEBVHData> d = ReadBVH(many);
  EXPECT_TRUE(alerts.warnings.empty());
  ASSERT_EQ(d->NumNodes(), 3001);
  EXPECT_FLOAT_EQ(d->tail->channels[2].values[0], 1.25f);
}

// A frame count sizes every channel before any frame is read: a few bytes
// of channel names times a count within the frame limit would size
// gigabytes. Counts whose values the channels together cannot hold are
// refused as an unusable count is; within the limit they are read.
TEST(BVHRead, FrameCountTimesChannelsIsBounded) {
  const struct Case {
    int channels;
    long frames;
    int numFrames;
  } cases[] = {{500, 1000000, 0}, {67, 1000000, 1000000}, {68, 1000000, 0}, {500, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    std::string text = "ROOT a\n{\nCHANNELS " + std::to_string(c.channels);
    for (int i = 0; i < c.channels; ++i) text += " Xrotation";
    text += "\n}\nMOTION\nFrames: " + std::to_string(c.frames) + "\nFrame Time: 0.1\n";
    std::string frame = "1.5 2.5";
    for (int i = 2; i < c.channels; ++i) frame += " 0";
    for (long f = 0; f < c.numFrames && f < 3; ++f) text += frame + "\n";
    // The admitted large count is read whole, its frames being empty lines.
    if (c.numFrames > 3) text += std::string(static_cast<size_t>(c.numFrames - 3), '\n');
    detest::RecordingAlert alerts;
    std::unique_ptr<DEBVHData> d = ReadBVH(text);
    EXPECT_EQ(d->numFrames, c.numFrames);
    ASSERT_EQ(d->head->numChannels, c.channels);
    EXPECT_EQ(d->head->channels[c.channels - 1].frameCount, c.numFrames);
    EXPECT_EQ(alerts.warnings.size(), c.numFrames == 0 ? 1u : 0u);
    if (c.numFrames > 0) {
      EXPECT_FLOAT_EQ(d->head->channels[1].values[0], 2.5f);
    }
  }
}

// Tokens that atof turns into no finite float: the channel keeps the
// frame's zero and the column still counts, so the values after it land
// where they belong.
TEST(BVHRead, ValuesThatAreNoFiniteNumberLeaveTheirZero) {
  for (const char* token : {"nan", "-nan(ind)", "inf", "-Infinity", "1e39", "-4e38"}) {
    SCOPED_TRACE(token);
    std::unique_ptr<DEBVHData> d =
        ReadBVH(std::string(kTwoJoints) + "1 " + token + " 3 4 " + token + " 6 7 8 9\n1 2 3 4 5 6 7 8 9\n");
    ASSERT_EQ(d->numFrames, 2);
    const float hip[6] = {1, 0, 3, 4, 0, 6}, knee[3] = {7, 8, 9};
    for (int c = 0; c < 6; ++c) EXPECT_FLOAT_EQ(d->head->channels[c].values[0], hip[c]) << c;
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(d->head->next->channels[c].values[0], knee[c]) << c;
    EXPECT_FLOAT_EQ(d->head->channels[1].values[1], 2.0f);
  }
}

TEST(BVHEvaluate, FramesAndMatrices) {
  std::unique_ptr<DEBVHData> d = ReadBVH(std::string(kTwoJoints) + "0 2 0 90 0 0 0 0 0\n0 2 0 0 0 0 0 0 0\n");
  d->SetFrame(0);
  EXPECT_EQ(d->currentFrame, 0);
  d->SetFrame(1);
  EXPECT_EQ(d->currentFrame, 0);
  d->SetFrame(d->numFrames + 5);
  EXPECT_EQ(d->currentFrame, 1);
  d->SetFrame(1);
  d->CalcTransforms();
  // The hip stands 2 up and turns a quarter about z: the knee's offset
  // (0.1, -0.2, 0) turns to (0.2, 0.1, 0).
  DEBVHNode* knee = d->head->next;
  EXPECT_NEAR(knee->position[0], 0.2f, 1e-5f);
  EXPECT_NEAR(knee->position[1], 2.1f, 1e-5f);
  EXPECT_NEAR(knee->worldEnd[0], 0.48f, 1e-5f);
  // Unmapped parents carry their motion into the child.
  d->AbsorbUntargettedNodes();
  EXPECT_NEAR(knee->relMat[0][1], 1.0f, 1e-5f);
  // With exchanged axes a file Z rotation (code 4) turns the other way.
  std::unique_ptr<DEBVHData> s =
      ReadBVH("ROOT a\n{\nCHANNELS 1 Zrotation\nJOINT b\n{\nOFFSET 0 1 0\n}\n}\nMOTION\nFrames: 1\nFrame Time: 1\n90\n", true);
  s->SetFrame(1);
  s->CalcTransforms();
  EXPECT_NEAR(s->tail->position[2], -1.0f, 1e-5f);
}

// Right-handed rotation of v about a file axis by deg degrees, worked with
// column vectors as motion files define them.
void TurnAbout(char axis, double deg, double v[3]) {
  const double a = deg * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  const int i = axis == 'X' ? 1 : axis == 'Y' ? 2 : 0, j = axis == 'X' ? 2 : axis == 'Y' ? 0 : 1;
  const double vi = v[i], vj = v[j];
  v[i] = c * vi - s * vj;
  v[j] = s * vi + c * vj;
}

// Every order of the three rotation channels, with the file's and the
// exchanged axes: the end site lands where R1 · R2 · R3 · v puts it (the
// last listed channel turning first), moved by the channel translation.
TEST(BVHEvaluate, EveryRotationOrderAgainstWorkedValues) {
  const double angles[3] = {30, -50, 70}, end[3] = {0.3, 0.5, -0.7}, move[3] = {1, 2, 3};
  for (bool swap : {false, true})
    for (const char* order : {"XYZ", "XZY", "YXZ", "YZX", "ZXY", "ZYX"}) {
      SCOPED_TRACE(std::string(order) + (swap ? " exchanged" : ""));
      std::string text = "ROOT a\n{\nOFFSET 0 0 0\nCHANNELS 6 Xposition Yposition Zposition";
      for (int k = 0; k < 3; ++k) text += std::string(" ") + order[k] + "rotation";
      text += "\nEnd Site\n{\nOFFSET 0.3 0.5 -0.7\n}\n}\nMOTION\nFrames: 1\nFrame Time: 1\n1 2 3 30 -50 70\n";
      std::unique_ptr<DEBVHData> d = ReadBVH(text, swap);
      d->SetFrame(1);
      d->CalcTransforms();
      // Worked in the file's axes; with exchanged axes the file's
      // (x, y, z) is the system's (-z, y, x).
      double v[3] = {end[0], end[1], end[2]};
      for (int k = 2; k >= 0; --k) TurnAbout(order[k], angles[k], v);
      for (int c = 0; c < 3; ++c) v[c] += move[c];
      const double expected[3] = {swap ? -v[2] : v[0], v[1], swap ? v[0] : v[2]};
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(d->head->worldEnd[c], expected[c], 1e-5) << c;
    }
}

// Scale channels of either axis convention stretch the axis the file
// names: an end site along each file axis, scaled by its own factor, lands
// where the file puts it, carried into the system's axes. Before, a file
// with exchanged axes had its X and Z scales laid on the other axis.
TEST(BVHEvaluate, ScaleChannelsStretchTheAxisTheFileNames) {
  const struct {
    const char* channel;
    double end[3];  // file axes
  } cases[] = {{"Xscale", {0.5, 0, 0}}, {"Yscale", {0, 0.5, 0}}, {"Zscale", {0, 0, 0.5}}};
  for (bool swap : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.channel) + (swap ? " exchanged" : ""));
      // Three scales of their own, so a factor laid on another axis shows.
      char text[512];
      snprintf(text, sizeof text,
               "ROOT a\n{\nOFFSET 0 0 0\nCHANNELS 3 Xscale Yscale Zscale\nEnd Site\n{\nOFFSET %g %g %g\n}\n}\n"
               "MOTION\nFrames: 1\nFrame Time: 1\n2 3 4\n",
               c.end[0], c.end[1], c.end[2]);
      std::unique_ptr<DEBVHData> d = ReadBVH(text, swap);
      d->SetFrame(1);
      d->CalcTransforms();
      const double v[3] = {c.end[0] * 2, c.end[1] * 3, c.end[2] * 4};
      const double expected[3] = {swap ? -v[2] : v[0], v[1], swap ? v[0] : v[2]};
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(d->head->worldEnd[k], expected[k], 1e-6) << k;
    }
}

// Joints without a body part carry their motion into the joints below
// them, up to the nearest mapped one: every joint here moves 1 along x (its
// own channel), so a joint's carried matrix moves as many times as it has
// unmapped joints above it, plus its own.
TEST(BVHEvaluate, UnmappedJointsCarryTheirMotionDown) {
  DEActor3D mapped(DESceneObject::kActor, nullptr, nullptr);
  auto chain = [](int joints) {
    std::string text;
    for (int i = 0; i < joints; ++i) text += (i ? "JOINT j\n{\nCHANNELS 1 Xposition\n" : "ROOT r\n{\nCHANNELS 1 Xposition\n");
    for (int i = 0; i < joints; ++i) text += "}\n";
    text += "MOTION\nFrames: 1\nFrame Time: 1\n";
    for (int i = 0; i < joints; ++i) text += "1 ";
    return text + "\n";
  };
  const struct Case {
    const char* what;
    int joints;
    int mappedAt;  // -1 for none
    std::vector<float> carried;  // x moved by each joint's carried matrix
  } cases[] = {
      {"nothing mapped", 5, -1, {1, 2, 3, 4, 5}},
      {"the root mapped", 4, 0, {1, 1, 2, 3}},
      {"a joint in the middle mapped", 5, 2, {1, 2, 3, 1, 2}},
      {"the last joint mapped", 3, 2, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<DEBVHData> d = ReadBVH(chain(c.joints));
    ASSERT_EQ(d->NumNodes(), c.joints);
    if (c.mappedAt >= 0) NodeAt(*d, c.mappedAt)->target = &mapped;
    d->SetFrame(1);
    d->CalcTransforms();
    d->AbsorbUntargettedNodes();
    for (int i = 0; i < c.joints; ++i) EXPECT_FLOAT_EQ(NodeAt(*d, i)->relMat[3][0], c.carried[size_t(i)]) << i;
  }
  // A child listed before its parent (a list built by hand) still takes
  // its parent's whole run.
  std::unique_ptr<DEBVHData> d = ReadBVH(chain(3));
  DEBVHNode* late = d->NewNode();
  DEBVHNode* early = d->head->next;  // "j" under the root
  early->parent = late;
  late->parent = d->head;
  MAT_Identity(late->localMat);
  late->localMat[3][0] = 10;
  d->SetFrame(1);
  d->CalcTransforms();
  MAT_Identity(late->localMat);
  late->localMat[3][0] = 10;
  d->AbsorbUntargettedNodes();
  EXPECT_FLOAT_EQ(early->relMat[3][0], 12.0f);  // its own 1, the late parent's 10, the root's 1
  EXPECT_FLOAT_EQ(d->head->next->next->relMat[3][0], 13.0f);
  // A long run of unmapped joints is carried all the way down.
  std::unique_ptr<DEBVHData> deep = ReadBVH(chain(100000));
  ASSERT_EQ(deep->NumNodes(), 100000);
  deep->SetFrame(1);
  deep->CalcTransforms();
  deep->AbsorbUntargettedNodes();
  EXPECT_FLOAT_EQ(deep->tail->relMat[3][0], 100000.0f);
}

// Every joint turned 90 degrees about z: made relative to the root's frame,
// the root's inverse turn carried down cancels each joint's own, so every
// joint below the root is left unturned, down a branch of two and a chain
// far deeper than a call a joint could go.
TEST(BVHEvaluate, AbsoluteToRelativeDownADeepChain) {
  auto build = [](int depth) {
    std::string text = "ROOT r\n{\nCHANNELS 1 Zrotation\n";
    for (int i = 0; i < depth; ++i) text += "JOINT j\n{\nCHANNELS 1 Zrotation\n";
    for (int i = 0; i < depth; ++i) text += "}\n";
    text += "JOINT side\n{\nCHANNELS 1 Zrotation\n}\n}\nMOTION\nFrames: 1\nFrame Time: 0.1\n";
    for (int i = 0; i < depth + 2; ++i) text += "90 ";
    return text + "\n";
  };
  for (int depth : {2, 100000}) {
    SCOPED_TRACE(depth);
    std::unique_ptr<DEBVHData> d = ReadBVH(build(depth));
    ASSERT_EQ(d->NumNodes(), depth + 2);
    d->SetFrame(1);
    d->CalcTransforms();
    float identity[4][4];
    MAT_Identity(identity);
    d->ConvertFromAbsoluteToRelative(d->head, identity);
    // The root keeps its own turn.
    EXPECT_NEAR(d->head->localMat[0][1] * d->head->localMat[0][1], 1.0f, 1e-5f);
    long unturned = 0;
    for (DEBVHNode* n = d->head->next; n; n = n->next) {
      bool plain = true;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
          plain = plain && std::fabs(n->localMat[r][c] - (r == c ? 1.0f : 0.0f)) < 1e-4f &&
                  std::fabs(n->relMat[r][c] - (r == c ? 1.0f : 0.0f)) < 1e-4f;
      unturned += plain;
    }
    EXPECT_EQ(unturned, depth + 1);
  }
}

TEST_F(BVHScene, NodeTargetsFromFileNames) {
  DEActor3D* lThigh = Part("lThigh:1", hip, 0.1f, 0.5f, 0, 0.3f);
  DEActor3D* chest = Part("chest:1", hip, 0, 0.6f, 0, 0.8f);
  DEActor3D* lCollar = Part("lCollar:1", chest, 0.05f, 0.8f, 0, 0.8f);
  DEActor3D* rCollar = Part("rCollar:1", chest, -0.05f, 0.8f, 0, 0.8f);
  std::unique_ptr<DEBVHData> d = ReadBVH(
      "ROOT WORLD_ROOT\n{\nJOINT mixamorig:LeftUpLeg\n{\nEnd Site\n{\nOFFSET 0 -2 0\n}\n}\n"
      "JOINT Bip01%20L%20Thigh\n{\nEnd Site\n{\nOFFSET 1 0 0\n}\n}\n"
      "JOINT Chest\n{\n}\nJOINT chest\n{\n}\nJOINT thorax\n{\n}\nJOINT Chest\n{\n}\nJOINT lShin:1\n{\n}\n"
      "JOINT Tail\n{\n}\n}\n");
  detest::RecordingAlert alerts;
  d->SetNodeTargets(figure, false);
  DEActor3D* expected[] = {nullptr, lThigh, lThigh, chest, lCollar, rCollar, nullptr, lShin, nullptr};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(NodeAt(*d, i)->target, expected[i]) << NodeAt(*d, i)->name;
  // The fourth "Chest" and "Tail" warn; "WORLD_ROOT" never does.
  ASSERT_EQ(alerts.warnings.size(), 2u);
  EXPECT_NE(alerts.warnings[1].find("Tail"), std::string::npos);
  // The thigh's bone points down as the first file bone does: identity.
  // The second file bone points along x: the alignment turns the thigh's
  // direction onto it, and its inverse turns it back.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(NodeAt(*d, 1)->alignMat[r][c], r == c ? 1.0f : 0.0f);
  VERTEX down = {0, -1, 0};
  MAT_VertTransform(&down, &down, 1, NodeAt(*d, 2)->alignMat);
  EXPECT_NEAR(down.x, 1.0f, 1e-5f);
  EXPECT_NEAR(down.y, 0.0f, 1e-5f);
  MAT_VertTransform(&down, &down, 1, NodeAt(*d, 2)->unalignMat);
  EXPECT_NEAR(down.y, -1.0f, 1e-5f);
  // A joint without a bone (no end offset) keeps identity.
  EXPECT_FLOAT_EQ(NodeAt(*d, 7)->alignMat[0][0], 1.0f);
  detest::RecordingAlert quiet;
  d->SetNodeTargets(figure, true);
  EXPECT_TRUE(quiet.warnings.empty());
}

TEST_F(BVHScene, FixtureKeysEveryFrameIntoTheFigure) {
  hip->AddStandardParms("zxy");
  const std::string path = std::string(DRAVO_TEST_DATA_DIR) + "/bvh/two_joints.bvh";
  std::unique_ptr<BFile> file(BFile::OpenFile(path.c_str(), BFile::kOpenRead, false));
  ASSERT_NE(file, nullptr);
  scene.fMovie->SetCurrentFrame(1, false, false, false);
  scene.ImportBVHFile(file.get(), new DEBVHData(), 1, 2, true);
  // Three frames from frame 1 on: the timeline grows to four.
  EXPECT_EQ(scene.fMovie->GetNumbFrames(), 4);
  EXPECT_EQ(scene.fMovie->GetCurrentFrame(), 1.0f);
  DEParm* xtran = hip->FindParmByInternalName("xtran");
  DEParm* ytran = hip->FindParmByInternalName("ytran");
  DEParm* zrot = lShin->FindParmByCode(3);
  ASSERT_TRUE(xtran && ytran && zrot);
  const float x[3] = {0.0f, 0.5f, 1.0f}, z[3] = {10.0f, 20.0f, -30.0f};
  for (int f = 0; f < 3; ++f) {
    EXPECT_NEAR(xtran->GetValueFrame(float(1 + f)), x[f], 1e-5f) << f;
    EXPECT_NEAR(ytran->GetValueFrame(float(1 + f)), 1.0f, 1e-5f) << f;
    EXPECT_NEAR(zrot->GetValueFrame(float(1 + f)), z[f], 1e-4f) << f;
  }
  EXPECT_TRUE(scene.fRecordRotations);
}

// A motion file with "nan" and overflowing numbers in a frame: no channel
// of the figure is keyed with a value that is not a number.
TEST_F(BVHScene, MotionWithNonNumbersKeysOnlyFiniteValues) {
  hip->AddStandardParms("zxy");
  lShin->AddStandardParms("zxy");
  std::unique_ptr<DEBVHData> d = ReadBVH(std::string(kTwoJoints) + "nan 1 0 0 inf 0 10 -nan 0\n1e39 1 0 0 0 0 20 0 0\n");
  figure->UseBVHData(d.get(), true, false);
  for (DEActor3D* a : {hip, lShin})
    for (long p = 0; p < a->NumParms(); ++p) {
      DEParm* parm = a->Parms().GetAt(static_cast<int>(p));
      for (int f = 0; f < 2; ++f)
        EXPECT_TRUE(std::isfinite(parm->GetValueFrame(float(f)))) << a->GetInternalName() << " " << parm->GetInternalName() << " " << f;
    }
  EXPECT_NEAR(lShin->FindParmByCode(3)->GetValueFrame(1.0f), 20.0f, 1e-3f);
}

// One file applied to two figures whose parts carry names of their own:
// each figure's parts are found by name in that figure only, take their own
// keys and their own height fit, and a part no joint names is left alone.
TEST_F(BVHScene, OneFileOnTwoFiguresKeysEachItsOwn) {
  hip->AddStandardParms("zxy");
  lShin->AddStandardParms("zxy");
  rShin->AddStandardParms("zxy");
  ASSERT_EQ(scene.NewFigure(), 1);
  DEFigure* second = scene.CurrentFigure();
  ASSERT_NE(second, figure);
  DEActor3D* body2 = static_cast<DEActor3D*>(DEScene::CreateObject(7, &scene, nullptr));
  body2->SetInternalName("BODY:2", false, false);
  second->AppendActor(body2);
  body2->SetParentByActor(universe);
  second->SetRootActor(body2);
  DEActor3D* parts2[3];
  const char* names2[3] = {"hip:2", "lShin:2", "rShin:2"};
  for (int i = 0; i < 3; ++i) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(7, &scene, nullptr));
    a->SetInternalName(names2[i], false, false);
    second->AppendActor(a);
    a->SetParentByActor(i == 0 ? body2 : parts2[0]);
    // 0.96 high (the first figure's parts and its camera span 0.5), one unit
  // along x.
    a->SetOrigin(1.0f + (i == 1 ? 0.2f : i == 2 ? -0.2f : 0.0f), i == 0 ? 1.0f : 0.6f, 0);
    a->SetEndPoint(a->Origin()[0], i == 0 ? 1.0f : 0.04f, 0);
    a->AddStandardParms("zxy");
    parts2[i] = a;
  }
  auto keys = [](DEActor3D* a) {
    DEParm* rz = a->FindParmByCode(3);
    return rz->Interp() ? rz->Interp()->GetNumbKeys() : 0;
  };
  const int untouchedKeys[2] = {keys(rShin), keys(parts2[2])};
  const std::string text = std::string(kTwoJoints) + "0.5 1 0 0 0 0 10 0 0\n1 1 0 0 0 0 -30 0 0\n";
  for (DEFigure* f : {figure, second}) {
    std::unique_ptr<DEBVHData> d = ReadBVH(text);
    f->UseBVHData(d.get(), true, false);
  }
  const struct {
    DEActor3D* hip;
    DEActor3D* knee;
    DEActor3D* untouched;
    float scale;
    int keys;
  } figures[] = {{hip, lShin, rShin, 0.5f / 0.28f, untouchedKeys[0]},
                 {parts2[0], parts2[1], parts2[2], 0.96f / 0.28f, untouchedKeys[1]}};
  for (const auto& f : figures) {
    SCOPED_TRACE(f.hip->GetInternalName());
    const float x[2] = {0.5f, 1.0f}, z[2] = {10.0f, -30.0f};
    for (int fr = 0; fr < 2; ++fr) {
      EXPECT_NEAR(f.knee->FindParmByCode(3)->GetValueFrame(float(fr)), z[fr], 1e-3f) << fr;
      EXPECT_NEAR(f.hip->FindParmByInternalName("xtran")->GetValueFrame(float(fr)),
                  x[fr] * f.scale - f.hip->Origin()[0], 1e-4f)
          << fr;
    }
    EXPECT_EQ(keys(f.untouched), f.keys);
    EXPECT_FLOAT_EQ(f.untouched->FindParmByCode(3)->GetValueFrame(1.0f), 0.0f);
  }
}

TEST_F(BVHScene, ModeOneExportReadsBack) {
  const std::string out = Export(1);
  std::unique_ptr<DEBVHData> d = ReadBVH(out);
  ASSERT_EQ(d->NumNodes(), 3);
  EXPECT_STREQ(d->head->name, "hip");
  EXPECT_STREQ(NodeAt(*d, 1)->name, "lShin");
  EXPECT_STREQ(NodeAt(*d, 2)->name, "rShin");
  ASSERT_EQ(d->numFrames, 2);
  EXPECT_EQ(d->head->numChannels, 6);
  // The written values: the hip's height above the lowest end point, and
  // the shin's z rotation (its first channel, the rotation order reversed).
  EXPECT_FLOAT_EQ(d->head->channels[1].values[0], 72.0f);
  DEBVHNode* shin = NodeAt(*d, 1);
  ASSERT_EQ(shin->numChannels, 3);
  EXPECT_EQ(shin->channels[0].code, kBVHZRotation);
  EXPECT_FLOAT_EQ(shin->channels[0].values[0], 15.0f);
  EXPECT_FLOAT_EQ(shin->channels[0].values[1], 15.0f);
}

// The current figure's joints are written without the figure-number
// suffix: the text before the last colon, unless that colon leads the name.
TEST_F(BVHScene, ModeOneCutsTheSuffixAtTheLastColon) {
  const struct {
    const char* internal;
    const char* written;
  } cases[] = {{"lShin:12", "lShin"}, {"left:shin:3", "left:shin"}, {":3", ":3"}, {":shin", ":shin"}, {"shin", "shin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.internal);
    lShin->SetInternalName(c.internal, false, false);
    const std::string out = Export(1);
    EXPECT_NE(out.find(std::string("\tJOINT ") + c.written + "\n"), std::string::npos) << out;
    std::unique_ptr<DEBVHData> d = ReadBVH(out);
    ASSERT_EQ(d->NumNodes(), 3);
    EXPECT_STREQ(NodeAt(*d, 1)->name, c.written);
  }
}

// A posed figure with two props hung on it, written and read back: every
// body part's angles return on every frame and the frame count is kept; the
// props, which are no body parts, keep the values they had.
TEST_F(BVHScene, ModeOneRoundTripBringsEveryAngleBack) {
  for (DEActor3D* a : {hip, lShin, rShin}) a->AddStandardParms("zxy");
  auto prop = [&](const char* name, DEActor3D* parent, float x, float y) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(12, &scene, nullptr));
    a->SetInternalName(name, false, false);
    scene.AddActorToEnd(a, false, false);
    a->SetParentByActor(parent);
    a->SetOrigin(x, y, 0);
    a->SetEndPoint(x, y + 0.1f, 0);
    a->AddStandardParms("zxy");
    return a;
  };
  DEActor3D* hat = prop("hat", hip, 0.0f, 0.6f);
  DEActor3D* boot = prop("boot", lShin, 0.1f, 0.05f);
  scene.fMovie->SetNumbFrames(3);
  const struct {
    DEActor3D* actor;
    const char* channel;
    float values[3];
  } poses[] = {{hip, "zrot", {10, 20, 30}},    {hip, "xrot", {-5, 0, 5}},     {lShin, "xrot", {40, 50, 60}},
               {lShin, "yrot", {-20, 0, 20}},  {rShin, "zrot", {-15, 15, 25}}, {rShin, "yrot", {3, -3, 9}},
               {hat, "yrot", {5, 6, 7}},       {boot, "xrot", {1, 2, 3}}};
  for (const auto& p : poses) {
    DEParm* parm = p.actor->FindParmByInternalName(p.channel);
    ASSERT_NE(parm, nullptr) << p.channel;
    for (int f = 0; f < 3; ++f) {
      parm->Interp()->AddKey(f);
      parm->SetValueFrame(p.values[f], f);
    }
  }
  const std::string out = Export(1);
  // The body parts' keys are cleared; the props' stay.
  for (const auto& p : poses)
    if (p.actor != hat && p.actor != boot)
      for (int f = 0; f < 3; ++f) p.actor->FindParmByInternalName(p.channel)->SetValueFrame(0.0f, f);
  std::unique_ptr<DEBVHData> d = ReadBVH(out);
  EXPECT_EQ(d->numFrames, 3);
  scene.fMovie->SetCurrentFrame(0, false, false, false);
  figure->UseBVHData(d.get(), true, false);
  EXPECT_EQ(scene.fMovie->GetNumbFrames(), 3);
  for (const auto& p : poses)
    for (int f = 0; f < 3; ++f)
      EXPECT_NEAR(p.actor->FindParmByInternalName(p.channel)->GetValueFrame(float(f)), p.values[f], 1e-3f)
          << p.actor->GetInternalName() << " " << p.channel << " " << f;
}

TEST_F(BVHScene, NamesWithLineBreaksKeepTheHierarchyWhole) {
  lShin->SetInternalName("left\nshin:1", false, false);
  rShin->SetInternalName("right\r\nshin:1", false, false);
  const struct {
    int mode;
    const char* left;
    const char* right;
  } cases[] = {{1, "left shin", "right  shin"}, {2, "left_shin:1", "right__shin:1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string out = Export(c.mode);
    EXPECT_NE(out.find(std::string("JOINT ") + c.left + "\n"), std::string::npos) << out;
    if (c.mode != 1) continue;
    std::unique_ptr<DEBVHData> d = ReadBVH(out);
    ASSERT_EQ(d->NumNodes(), 3);
    EXPECT_STREQ(NodeAt(*d, 1)->name, c.left);
    EXPECT_STREQ(NodeAt(*d, 2)->name, c.right);
    EXPECT_EQ(d->numFrames, 2);
  }
}

// What the node writers write, counted as it goes rather than kept: the
// braces of the hierarchy, the lines, and the values of the last line.
struct CountedOutput {
  long opened = 0, closed = 0, lines = 0, values = 0, lineValues = 0;
  bool inValue = false;
  static ssize_t Write(void* cookie, const char* data, size_t size) {
    auto* c = static_cast<CountedOutput*>(cookie);
    for (size_t i = 0; i < size; ++i) {
      const char ch = data[i];
      c->opened += ch == '{';
      c->closed += ch == '}';
      if (ch == '\n') {
        ++c->lines;
        c->lineValues = c->values;
        c->values = 0;
      }
      const bool word = ch != ' ' && ch != '\t' && ch != '\n';
      if (word && !c->inValue) ++c->values;
      c->inValue = word;
    }
    return static_cast<ssize_t>(size);
  }
};

// A chain of props thousands deep, as a scene file may hang them one on
// another, is written whole by the hierarchy, frame value and height
// walks of both kinds of export: before, each level took a call of its
// own and a deep enough chain ran the export out of stack. The walks run
// on a thread of a small stack, so that the depth needed does not hang on
// the stack the system gives the test.
TEST_F(BVHScene, ChainOfPropsThousandsDeepIsWrittenWhole) {
  constexpr int kDepth = 8000;
  HangChain(kDepth, true);
  for (int mode : {1, 2}) {
    struct Job {
      DEActor3D* root;
      int mode;
      float lowest = 10000.0f;
      CountedOutput nodes, data;
      static void Walk(Job* job, CountedOutput* out, void (*walk)(DEActor3D*, DEBVHExportContext*)) {
        cookie_io_functions_t io = {nullptr, &CountedOutput::Write, nullptr, nullptr};
        DEBVHExportContext context;
        context.file = fopencookie(out, "w", io);
        context.mode = job->mode;
        context.depth = job->mode == 2 ? 1 : 0;
        walk(job->root, &context);
        fprintf(context.file, "\n");
        fclose(context.file);
      }
      static void* Run(void* data) {
        auto* job = static_cast<Job*>(data);
        DEBVHExportContext bounds;
        bvhCalcBVHBounds(job->root, &bounds);
        job->lowest = bounds.lowestEndPoint;
        Walk(job, &job->nodes, bvhWriteBVHNodes);
        Walk(job, &job->data, bvhWriteBVHData);
        return nullptr;
      }
    } job{body, mode, 10000.0f, {}, {}};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, &Job::Run, &job), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    // The last link, at the bottom of the chain, is the lowest end point.
    EXPECT_FLOAT_EQ(job.lowest, -2.0f) << mode;
    // The hip, both shins and every link a joint, each opened and closed,
    // the rShin and the last link with an end site (and the body a joint
    // of its own in mode 2).
    const long joints = 3 + kDepth + (mode == 2 ? 1 : 0);
    EXPECT_EQ(job.nodes.opened, joints + 2) << mode;
    EXPECT_EQ(job.nodes.closed, joints + 2) << mode;
    // One line of values: mode 1 the hip's six and three for each shin and
    // link; mode 2 nine for each joint.
    EXPECT_EQ(job.data.lines, 1) << mode;
    EXPECT_EQ(job.data.lineValues, mode == 1 ? 6 + 3 * (2 + kDepth) : 9 * joints) << mode;
  }
}

// The same chain hung on the figure is measured whole when a motion file is
// fitted to the figure's height: before, the import took a call a level
// there too. The chain's last end point, 2 below the ground, makes the
// figure 2.5 high, five times the file's 0.5 (its joints end at 0 and
// 0.5), so the hip's move of 0.5 in the file is keyed as 2.5.
TEST_F(BVHScene, ImportMeasuresAChainOfPropsThousandsDeep) {
  constexpr int kDepth = 8000;
  HangChain(kDepth, false);
  hip->AddStandardParms("zxy");
  const std::string text =
      "HIERARCHY\nROOT Hips\n{\n\tOFFSET 0 0 0\n\tCHANNELS 1 Xposition\n"
      "\tJOINT Top\n\t{\n\t\tOFFSET 0 0.5 0\n\t\tCHANNELS 0\n\t\tEnd Site\n\t\t{\n\t\t\tOFFSET 0 0 0\n\t\t}\n\t}\n"
      "\tJOINT Low\n\t{\n\t\tOFFSET 0 0 0\n\t\tCHANNELS 0\n\t\tEnd Site\n\t\t{\n\t\t\tOFFSET 0 0 0\n\t\t}\n\t}\n"
      "}\nMOTION\nFrames: 1\nFrame Time: 0.04\n0.5\n";
  struct Job {
    DEScene* scene;
    const std::string* text;
    static void* Run(void* data) {
      auto* job = static_cast<Job*>(data);
      BSFile file;
      file.Open("w", 0);
      file.printf("%s", job->text->c_str());
      file.rewind();
      job->scene->ImportBVHFile(&file, new DEBVHData(), 1, 1, true);
      return nullptr;
    }
  } job{&scene, &text};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, &Job::Run, &job), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  DEParm* xtran = hip->FindParmByInternalName("xtran");
  ASSERT_NE(xtran, nullptr);
  EXPECT_NEAR(xtran->GetValueFrame(0.0f), 2.5f, 1e-4f);
}

TEST_F(BVHScene, ModeOneLevelEndPointsAndSeveralRootChildren) {
  // A second child of the figure root, and every end point at one height.
  DEActor3D* extra = Part("extra:1", body, 0.5f, 0.1f, 0, 0.02f);
  for (DEActor3D* a : {hip, lShin, rShin, extra}) a->SetEndPoint(a->Origin()[0], 0.02f, a->Origin()[2]);
  auto* cam = scene.GetActorByInternalName("cam");
  if (cam) cam->SetEndPoint(0, 0.02f, 0);
  const std::string out = Export(1);
  // Offsets use the unchanged scale 72 / 0.69.
  EXPECT_NE(out.find("JOINT lShin\n\t{\n\t\tOFFSET\t10.434783 -20.869564 0.000000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ROOT extra\n"), std::string::npos);
  const size_t motion = out.find("Frame Time: 0.033333\n");
  ASSERT_NE(motion, std::string::npos);
  const std::string frames = out.substr(motion + strlen("Frame Time: 0.033333\n"));
  EXPECT_EQ(std::count(frames.begin(), frames.end(), '\n'), 2) << frames;
  std::unique_ptr<DEBVHData> d = ReadBVH(out);
  EXPECT_EQ(d->NumNodes(), 4);
  EXPECT_EQ(d->tail->numChannels, 6);
  EXPECT_FLOAT_EQ(d->tail->channels[0].values[1], 0.5f * 104.347824f);
}


TEST_F(BVHScene, GroupingsDriveNodesFromSceneActors) {
  auto* torso = static_cast<DEActor3D*>(DEScene::CreateObject(12, &scene, nullptr));
  torso->SetInternalName("torso_null", false, false);
  torso->SetName("torso_null", false, false);
  scene.AddActorToEnd(torso, false, false);
  torso->SetParentByActor(universe);
  torso->SetOrigin(0, 0, 0);
  DEBVHData d;
  d.CreateFromGroupings(figure, true);
  EXPECT_EQ(d.fromGroupings, 1);
  ASSERT_EQ(d.NumNodes(), 16);
  EXPECT_EQ(d.numFrames, 2);
  EXPECT_STREQ(d.head->name, "torso");
  EXPECT_EQ(d.head->target, hip);  // "hip" finds "hip:1"
  EXPECT_EQ(d.head->grouping, torso);
  EXPECT_EQ(NodeAt(d, 3)->parent, NodeAt(d, 2));  // _Head under _Neck
  EXPECT_EQ(NodeAt(d, 1)->grouping, nullptr);
  // Nodes take their matrices from their grouping actors.
  float m[4][4];
  MAT_Identity(m);
  MAT_Translate(m, 1.0f, 2.0f, 3.0f);
  d.head->SetWorldTransformFromAxes(m);
  EXPECT_FLOAT_EQ(d.head->relMat[3][1], 2.0f);
  scene.RecomputeSceneTransforms();
  d.FillTransformsFromGroupings();
  EXPECT_FLOAT_EQ(d.head->worldMat[3][1], 0.0f);
}

// Motion from groupings: the nodes are built from the "_null" actors, the
// data takes the asked frame count and the timeline grows to hold it.
TEST_F(BVHScene, MotionFromGroupingsIsKeyedForTheAskedFrames) {
  figure->ApplyMotionDataFromGroupings(nullptr, true, 5);  // nothing
  EXPECT_EQ(scene.fMovie->GetNumbFrames(), 2);
  auto* torso = static_cast<DEActor3D*>(DEScene::CreateObject(12, &scene, nullptr));
  torso->SetInternalName("torso_null", false, false);
  torso->SetName("torso_null", false, false);
  scene.AddActorToEnd(torso, false, false);
  torso->SetParentByActor(universe);
  const struct {
    int frames, stored, timeline;
  } cases[] = {{5, 5, 5}, {-3, 0, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    DEBVHData d;
    figure->ApplyMotionDataFromGroupings(&d, true, c.frames);
    EXPECT_EQ(d.fromGroupings, 1);
    EXPECT_EQ(d.head ? d.head->grouping : nullptr, torso);
    EXPECT_EQ(d.numFrames, c.stored);
    EXPECT_EQ(scene.fMovie->GetNumbFrames(), c.timeline);
  }
}

}  // namespace


// A file that announces a million frames and holds one: the figure takes the
// one frame, the timeline keeps its length and no channel is keyed a
// million times over with the rest pose.
TEST_F(BVHScene, FileEndingEarlyKeysOnlyTheFramesItHolds) {
  hip->AddStandardParms("zxy");
  lShin->AddStandardParms("zxy");
  std::string text = kTwoJoints;
  text.replace(text.find("Frames: 2"), 9, "Frames: 1000000");
  std::unique_ptr<DEBVHData> d = ReadBVH(text + "0.5 1 0 0 0 0 10 0 0\n");
  ASSERT_EQ(d->numFrames, 1);
  figure->UseBVHData(d.get(), true, false);
  EXPECT_EQ(scene.fMovie->GetNumbFrames(), 2);
  DEParm* zrot = lShin->FindParmByCode(3);
  ASSERT_NE(zrot->Interp(), nullptr);
  EXPECT_LE(zrot->Interp()->GetNumbKeys(), 2);
  EXPECT_NEAR(zrot->GetValueFrame(0.0f), 10.0f, 1e-3f);
}

// Every figure of a scene written under one world root and read back into
// the first: its joints are named with their figure numbers, and each of
// the figure's parts takes the motion of the joint that names it exactly,
// not that of the other figure's part of the same name written after it.
TEST(BVHSceneFiles, EveryFigureFileReadIntoOneFigureKeepsItsOwnMotion) {
  figtest::BendScene bs;
  DEScene& scene = bs.scene;
  const std::string path = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/two_figures/two_figures.dv3";
  ASSERT_EQ(scene.ReadScript(path.c_str(), 0, nullptr, 1, 0, 1), 0);
  ASSERT_EQ(scene.NumFigures(), 2);
  scene.fMovie->SetNumbFrames(2);
  auto part = [&](const char* name) -> DEActor3D* {
    for (long k = 0; k < scene.NumFigures(); ++k)
      for (long i = 0; i < scene.FigureAt(k)->NumActors(); ++i)
        if (strcmp(scene.FigureAt(k)->ActorAt(i)->GetInternalName(), name) == 0) return scene.FigureAt(k)->ActorAt(i);
    return nullptr;
  };
  // The second figure's forearm is turned 90 at frame 0; the first
  // figure's arm is keyed here.
  const struct {
    const char* name;
    float values[2];
  } keyed[] = {{"rShldr:1", {30, -40}}, {"rForeArm:1", {20, 50}}};
  for (const auto& k : keyed) {
    DEParm* z = part(k.name)->FindParmByCode(3);
    for (int f = 0; f < 2; ++f) {
      z->Interp()->AddKey(f);
      z->SetValueFrame(k.values[f], f);
    }
  }
  DEFigure* alice = part("hip:1")->Figure();
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  scene.ExportBVHFile(out, 2);
  fclose(out);
  const std::string file(text, size);
  free(text);
  for (const auto& k : keyed)
    for (int f = 0; f < 2; ++f) part(k.name)->FindParmByCode(3)->SetValueFrame(0.0f, f);
  std::unique_ptr<DEBVHData> d = ReadBVH(file);
  d->scaleMode = 2;
  scene.fMovie->SetCurrentFrame(0, false, false, false);
  alice->UseBVHData(d.get(), true, false);
  for (const auto& k : keyed)
    for (int f = 0; f < 2; ++f)
      EXPECT_NEAR(part(k.name)->FindParmByCode(3)->GetValueFrame(float(f)), k.values[f], 1e-3f) << k.name << " " << f;
  EXPECT_NEAR(part("rForeArm:2")->FindParmByCode(3)->GetValueFrame(0.0f), 90.0f, 1e-3f);
}

// A joint that names a part only once its figure number is ignored still
// takes it, unless another joint names that part exactly.
TEST_F(BVHScene, FigureNumberIgnoredOnlyWhereNoJointNamesThePartExactly) {
  const struct Case {
    const char* what;
    const char* joints;
    DEActor3D* expected[2];
  } cases[] = {
      {"the exact name first", "JOINT lShin:1\n{\n}\nJOINT lShin:2\n{\n}\n", {lShin, nullptr}},
      {"the exact name last", "JOINT lShin:2\n{\n}\nJOINT lShin:1\n{\n}\n", {nullptr, lShin}},
      {"another figure's number alone", "JOINT lShin:2\n{\n}\nJOINT rShin:3\n{\n}\n", {lShin, rShin}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<DEBVHData> d = ReadBVH(std::string("ROOT WORLD_ROOT\n{\n") + c.joints + "}\n");
    d->SetNodeTargets(figure, true);
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(NodeAt(*d, i + 1)->target, c.expected[i]) << i;
  }
}

// An OFFSET number that is no finite number ("nan", "inf", "1e39") counts
// as zero, as it does in a frame line: the import keys what the same file
// with a 0 there keys. Before, a huge end site made the height fit infinite
// and every frame of the hip's ytran was keyed NaN; so did two finite
// offsets that add up past the float range.
TEST_F(BVHScene, OffsetsThatAreNoFiniteNumberCountAsZero) {
  struct Case {
    const char* line;  // the OFFSET line of two_joints.bvh
    const char* bad;   // the same line with one number replaced
    const char* zero;  // and with that number 0
  };
  const Case cases[] = {
      {"OFFSET 0 -0.28 0", "OFFSET 0 -1e39 0", "OFFSET 0 0 0"},
      {"OFFSET 0 -0.28 0", "OFFSET 0 -0.28 nan", "OFFSET 0 -0.28 0"},
      {"OFFSET 0.1 -0.2 0", "OFFSET 0.1 inf 0", "OFFSET 0.1 0 0"},
      {"OFFSET 0.1 -0.2 0", "OFFSET -nan -0.2 0", "OFFSET 0 -0.2 0"},
      {"OFFSET 0 0 0", "OFFSET 0 4e38 0", "OFFSET 0 0 0"},
  };
  const std::string fixture = testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/bvh/two_joints.bvh");
  testsupport::TempFolder folder;
  // The values the import keys into the hip and the shin, frame by frame.
  // Every import keys all three frames of these channels afresh.
  hip->AddStandardParms("zxy");
  lShin->AddStandardParms("zxy");
  auto import = [&](const std::string& text) {
    const std::string path = folder.Path() + "/motion.bvh";
    EXPECT_TRUE(testsupport::WriteBytes(path, text));
    std::unique_ptr<BFile> file(BFile::OpenFile(path.c_str(), BFile::kOpenRead, false));
    EXPECT_NE(file, nullptr);
    scene.fMovie->SetCurrentFrame(0, false, false, false);
    scene.ImportBVHFile(file.get(), new DEBVHData(), 1, 1, true);
    std::vector<float> values;
    for (DEActor3D* a : {hip, lShin})
      for (const char* name : {"xtran", "ytran", "ztran", "xrot", "yrot", "zrot"})
        if (DEParm* parm = a->FindParmByInternalName(name))
          for (int f = 0; f < 3; ++f) values.push_back(parm->GetValueFrame(float(f)));
    return values;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad);
    std::string bad = fixture, zero = fixture;
    ASSERT_NE(fixture.find(c.line), std::string::npos);
    bad.replace(bad.find(c.line), strlen(c.line), c.bad);
    zero.replace(zero.find(c.line), strlen(c.line), c.zero);
    const std::vector<float> expected = import(zero);
    const std::vector<float> got = import(bad);
    ASSERT_EQ(got.size(), expected.size());
    ASSERT_FALSE(got.empty());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(std::isfinite(got[i])) << i;
      EXPECT_FLOAT_EQ(got[i], expected[i]) << i;
    }
  }
  // Two offsets down the leg, each finite, whose sum is past the float
  // range: the leg's end gives no height to fit to, and nothing keyed is NaN.
  std::string deep = fixture;
  deep.replace(deep.find("OFFSET 0.1 -0.2 0"), 17, "OFFSET 0.1 -3e38 0");
  deep.replace(deep.find("OFFSET 0 -0.28 0"), 16, "OFFSET 0 -3e38 0");
  for (float v : import(deep)) EXPECT_TRUE(std::isfinite(v));
}

// A second figure hung on the current one (a rider on the hip) whose parts
// share the current figure's names: the current figure's file holds its own
// three joints only, and read back it gives each of its parts its own
// angles and the hip its own place at both frames, while the rider keeps
// every key it had. Before, the rider's parts were written as "BODY" and
// "hip" and read back onto the figure's root and hip.
TEST_F(BVHScene, AFigureHungOnTheCurrentOneStaysOutOfItsFile) {
  // A chest whose end is the figure's top and the camera within the written
  // parts' height: the file spans the figure's height, so the hip's place
  // comes back as it went.
  DEActor3D* chest = Part("chest:1", hip, 0, 0.5f, 0, 0.8f);
  for (DEActor3D* a : {hip, lShin, rShin, chest}) a->AddStandardParms("zxy");
  scene.GetActorByInternalName("cam")->SetEndPoint(0, 0.3f, 0);
  ASSERT_EQ(scene.NewFigure(), 1);
  DEFigure* rider = scene.CurrentFigure();
  auto riderPart = [&](const char* name, DEActor3D* parent, float y, float endY) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(7, &scene, nullptr));
    a->SetInternalName(name, false, false);
    rider->AppendActor(a);
    a->SetParentByActor(parent);
    a->SetOrigin(0, y, 0);
    a->SetEndPoint(0, endY, 0);
    a->AddStandardParms("zxy");
    return a;
  };
  DEActor3D* body2 = riderPart("BODY:2", hip, 0, 0);
  rider->SetRootActor(body2);
  DEActor3D* hip2 = riderPart("hip:2", body2, 0.6f, 0.9f);
  DEActor3D* lShin2 = riderPart("lShin:2", hip2, 0.6f, 1.2f);
  scene.fCurrentFigure = figure;
  const struct {
    DEActor3D* actor;
    const char* channel;
    float values[2];
  } own[] = {{hip, "zrot", {11, -21}}, {hip, "xrot", {4, 8}},        {hip, "xtran", {0.1f, 0.2f}},
             {hip, "ytran", {0.05f, -0.03f}}, {lShin, "xrot", {30, 45}}, {rShin, "yrot", {-12, 6}},
             {chest, "zrot", {5, -5}}},
    ridden[] = {{hip2, "zrot", {77, 66}}, {lShin2, "xrot", {-40, -50}}, {body2, "yrot", {9, 19}}};
  auto key = [](const auto& k) {
    DEParm* parm = k.actor->FindParmByInternalName(k.channel);
    for (int f = 0; f < 2; ++f) {
      parm->Interp()->AddKey(f);
      parm->SetValueFrame(k.values[f], f);
    }
  };
  for (const auto& k : own) key(k);
  for (const auto& k : ridden) key(k);
  auto keyCount = [](DEActor3D* a) {
    int n = 0;
    for (long p = 0; p < a->NumParms(); ++p)
      if (DEInterp* i = a->Parms().GetAt(static_cast<int>(p))->Interp()) n += i->GetNumbKeys();
    return n;
  };
  const int riderKeys[3] = {keyCount(body2), keyCount(hip2), keyCount(lShin2)};
  const std::string out = Export(1);
  EXPECT_EQ(out.find("BODY"), std::string::npos) << out;
  EXPECT_EQ(out.find("JOINT hip"), std::string::npos) << out;
  for (const auto& k : own)
    for (int f = 0; f < 2; ++f) k.actor->FindParmByInternalName(k.channel)->SetValueFrame(0.0f, f);
  std::unique_ptr<DEBVHData> d = ReadBVH(out);
  ASSERT_EQ(d->NumNodes(), 4);
  ASSERT_EQ(d->numFrames, 2);
  scene.fMovie->SetCurrentFrame(0, false, false, false);
  figure->UseBVHData(d.get(), true, false);
  for (const auto& k : own)
    for (int f = 0; f < 2; ++f)
      EXPECT_NEAR(k.actor->FindParmByInternalName(k.channel)->GetValueFrame(float(f)), k.values[f], 1e-3f)
          << k.actor->GetInternalName() << " " << k.channel << " " << f;
  for (const char* channel : {"xrot", "yrot", "zrot"})
    EXPECT_FLOAT_EQ(body->FindParmByInternalName(channel) ? body->FindParmByInternalName(channel)->GetValueFrame(0.0f)
                                                          : 0.0f,
                    0.0f)
        << channel;
  for (const auto& k : ridden)
    for (int f = 0; f < 2; ++f)
      EXPECT_FLOAT_EQ(k.actor->FindParmByInternalName(k.channel)->GetValueFrame(float(f)), k.values[f])
          << k.actor->GetInternalName() << " " << k.channel << " " << f;
  const int after[3] = {keyCount(body2), keyCount(hip2), keyCount(lShin2)};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(after[i], riderKeys[i]) << i;
}

// Lines of megabytes: a joint line, a channel line and two frame lines of
// 6 million words each, read within 400 MB of address space beyond what the
// program holds. Before, every word of a line was copied out at once, some
// 50 bytes a word, and the read ran out of memory.
TEST(BVHReadDeathTest, LinesOfMegabytesReadWithinACap) {
  if (testsupport::kSanitizedBuild) GTEST_SKIP() << "no address space cap under a sanitizer";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const size_t words = size_t(6) << 20;
  std::string text = "HIERARCHY\nROOT Hips\n{\nCHANNELS 2 Xposition Yrotation";
  text.reserve(8 * words + 4096);
  for (size_t i = 0; i < words; ++i) text += " Ascale";
  text += "\nJOINT LeftKnee";
  for (size_t i = 0; i < words; ++i) text += " a";
  text += "\n{\nCHANNELS 1 Zrotation\n}\n}\nMOTION\nFrames: 2\nFrame Time: 0.04\n";
  for (const char* frame : {"1.5 -2 30", "4 5.5 -60"}) {
    text += frame;
    for (size_t i = 0; i < words; ++i) text += " 9";
    text += "\n";
  }
  auto readWithinCap = [&text, words] {
    if (!testsupport::CapAddressSpaceAbove(size_t(400) << 20)) _exit(2);
    detest::RecordingAlert alerts;
    std::unique_ptr<DEBVHData> d = ReadBVH(text);
    const bool read = d->NumNodes() == 2 && d->numFrames == 2 && d->head->numChannels == 2 &&
                      d->tail->numChannels == 1 && d->tail->name && strlen(d->tail->name) == 2 * words + 8 &&
                      d->head->channels[0].values[0] == 1.5f && d->head->channels[1].values[1] == 5.5f &&
                      d->tail->channels[0].values[0] == 30.0f && d->tail->channels[0].values[1] == -60.0f &&
                      alerts.warnings.empty();
    _exit(read ? 0 : 1);
  };
  EXPECT_EXIT(readWithinCap(), ::testing::ExitedWithCode(0), "");
}

// The same fault on many lines of one file is told once, and every line is
// still read as far as it goes: before, each short frame line, each joint
// short of channel names and each end site without an OFFSET brought up an
// alert of its own, a thousand alerts for a file of a thousand short frames.
TEST(BVHRead, EachKindOfFaultIsToldOnce) {
  auto joints = [](int n, const char* body) {
    std::string text = "HIERARCHY\nROOT Hips\n{\nCHANNELS 2 Xposition Yposition\n";
    for (int i = 0; i < n; ++i) text += std::string("JOINT j") + std::to_string(i) + "\n{\n" + body + "}\n";
    return text + "}\n";
  };
  auto frames = [](int n, const char* line) {
    std::string text = "MOTION\nFrames: " + std::to_string(n) + "\nFrame Time: 0.01\n";
    for (int i = 0; i < n; ++i) text += line;
    return text;
  };
  const struct Case {
    const char* what;
    std::string text;
    size_t warnings;
    long nodes;
    int numFrames;
    int lastChannels;  // channels of the last joint
    float hipX;        // the first value of every frame read
  } cases[] = {
      {"a thousand frame lines short of values", joints(1, "CHANNELS 1 Zrotation\n") + frames(1000, "4\n"), 1, 2, 1000,
       1, 4.0f},
      {"five hundred joints short of channel names", joints(500, "CHANNELS 3 Zrotation\n") + frames(1, "1 2 3\n"), 1,
       501, 1, 1, 1.0f},
      {"three hundred end sites without an OFFSET", joints(300, "End Site\n{\n}\n}\n{\n") + frames(1, "1 2\n"), 1, 301,
       1, 0, 1.0f},
      // Two whole frame lines, each short, then the file ends.
      {"all four, the file ending early",
       joints(200, "CHANNELS 2 Xrotation\nEnd Site\n{\n}\n}\n{\n") + frames(5, "7\n").substr(0, 38), 4, 201, 2, 1,
       7.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    detest::RecordingAlert alerts;
    std::unique_ptr<DEBVHData> d = ReadBVH(c.text);
    EXPECT_EQ(alerts.warnings.size(), c.warnings);
    for (size_t i = 1; i < alerts.warnings.size(); ++i) EXPECT_NE(alerts.warnings[i], alerts.warnings[i - 1]);
    ASSERT_EQ(d->NumNodes(), c.nodes);
    EXPECT_EQ(d->numFrames, c.numFrames);
    EXPECT_EQ(d->tail->numChannels, c.lastChannels);
    // Every short line still gives the values it holds.
    for (int f = 0; f < d->numFrames; ++f) ASSERT_FLOAT_EQ(d->head->channels[0].values[f], c.hipX) << f;
  }
}

// A file of two knees in their own channel orders, one with translations of
// its own, and a joint no part takes between them, imported into the current
// figure at frame 1 of a two-frame scene while a second figure with parts of
// the same names keeps its keys: the parts take the file's angles frame by
// frame, the timeline grows to hold the three frames, and an undo puts the
// figure's keys and the timeline back. The same file cut short after every
// byte imports without harm to the second figure and keys no value that is
// not a number.
TEST_F(BVHScene, ImportBesideASecondFigureCutShortAndUndone) {
  for (DEActor3D* a : {hip, lShin, rShin}) a->AddStandardParms("zxy");
  ASSERT_EQ(scene.NewFigure(), 1);
  DEFigure* second = scene.CurrentFigure();
  DEActor3D *body2, *hip2, *lShin2, *rShin2;
  SecondFigure(second, &body2, &hip2, &lShin2, &rShin2);
  scene.fCurrentFigure = figure;
  struct Keys {
    DEActor3D* actor;
    const char* channel;
    float values[4];
  };
  auto key = [](const Keys& k, int frames) {
    DEParm* parm = k.actor->FindParmByInternalName(k.channel);
    for (int f = 0; f < frames; ++f) {
      parm->Interp()->AddKey(f);
      parm->SetValueFrame(k.values[f], f);
    }
  };
  const Keys before[] = {{hip, "yrot", {1, 2}}, {lShin, "zrot", {3, 4}}, {rShin, "xrot", {-3, -4}}};
  const Keys kept[] = {{hip2, "yrot", {50, 51}}, {lShin2, "zrot", {33, 44}}, {rShin2, "xrot", {-7, 8}}};
  for (const Keys& k : before) key(k, 2);
  for (const Keys& k : kept) key(k, 2);
  const std::string fixture =
      testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/bvh/two_knees_and_a_tail.bvh");
  ASSERT_FALSE(fixture.empty());
  testsupport::TempFolder folder;
  auto import = [&](const std::string& text) {
    const std::string path = folder.Path() + "/motion.bvh";
    ASSERT_TRUE(testsupport::WriteBytes(path, text));
    std::unique_ptr<BFile> file(BFile::OpenFile(path.c_str(), BFile::kOpenRead, false));
    ASSERT_NE(file, nullptr);
    scene.fMovie->SetCurrentFrame(1, false, false, false);
    scene.ImportBVHFile(file.get(), new DEBVHData(), 1, 1, true);
  };
  auto value = [](DEActor3D* a, const char* channel, int f) {
    return a->FindParmByInternalName(channel)->GetValueFrame(float(f));
  };
  auto keyCounts = [&] {
    std::vector<int> counts;
    for (DEActor3D* a : {body2, hip2, lShin2, rShin2})
      for (long p = 0; p < a->NumParms(); ++p) {
        DEInterp* keys = a->Parms().GetAt(static_cast<int>(p))->Interp();
        counts.push_back(keys ? keys->GetNumbKeys() : -1);
      }
    return counts;
  };
  const std::vector<int> secondKeys = keyCounts();
  auto secondKept = [&] {
    for (const Keys& k : kept)
      for (int f = 0; f < 2; ++f) EXPECT_FLOAT_EQ(value(k.actor, k.channel, f), k.values[f]) << k.actor->GetInternalName();
    EXPECT_EQ(keyCounts(), secondKeys);
  };
  scene.RememberForUndo();
  import(fixture);
  EXPECT_EQ(scene.fMovie->GetNumbFrames(), 4);
  const Keys imported[] = {{hip, "yrot", {1, 5, 6, 7}}, {lShin, "zrot", {3, 10, 20, -30}}, {rShin, "xrot", {-3, 40, -15, 5}}};
  for (const Keys& k : imported)
    for (int f = 0; f < 4; ++f)
      EXPECT_NEAR(value(k.actor, k.channel, f), k.values[f], 1e-3f) << k.actor->GetInternalName() << " " << f;
  // The knee's own translations move no shin.
  EXPECT_FLOAT_EQ(value(lShin, "xtran", 2), 0.0f);
  secondKept();
  scene.UndoParms();
  EXPECT_EQ(scene.fMovie->GetNumbFrames(), 2);
  for (const Keys& k : before)
    for (int f = 0; f < 2; ++f) EXPECT_FLOAT_EQ(value(k.actor, k.channel, f), k.values[f]) << k.actor->GetInternalName();
  secondKept();
  for (size_t cut = 0; cut < fixture.size(); ++cut) {
    import(fixture.substr(0, cut));
    for (DEActor3D* a : {hip, lShin, rShin})
      for (const char* channel : {"xrot", "yrot", "zrot", "xtran", "ytran", "ztran"})
        for (int f = 0; f < 4; ++f) ASSERT_TRUE(std::isfinite(value(a, channel, f))) << cut;
  }
  secondKept();
}

// Every figure written under a world root and read back in the file's
// units: each figure's hip takes back its own turn and its own move, and
// every part its own scales, on both frames, whichever figure the file is
// applied to. Before, each joint's values were taken about its origin once
// more, so a turned hip wrote a move of its origin's turn in place of its
// own, and the scales, left out of the matrix, were written as 1.
TEST_F(BVHScene, EveryFigureWrittenKeepsItsOwnMovesAndScales) {
  for (DEActor3D* a : {hip, lShin, rShin}) a->AddStandardParms("zxy");
  ASSERT_EQ(scene.NewFigure(), 1);
  DEFigure* second = scene.CurrentFigure();
  DEActor3D *body2, *hip2, *lShin2, *rShin2;
  SecondFigure(second, &body2, &hip2, &lShin2, &rShin2);
  const struct {
    DEActor3D* actor;
    const char* channel;
    float values[2];
    float cleared;
  } keys[] = {{hip, "zrot", {30, 60}, 0},           {hip, "xtran", {0.25f, 0}, 0},     {hip, "ytran", {0, -0.1f}, 0},
              {lShin, "xrot", {20, -10}, 0},        {lShin, "xScale", {1.5f, 2}, 1},   {rShin, "zScale", {3, 1}, 1},
              {hip2, "xrot", {-40, 15}, 0},         {hip2, "ztran", {0.5f, 0.3f}, 0},  {hip2, "yScale", {0.5f, 1}, 1},
              {lShin2, "zrot", {-15, 25}, 0},       {lShin2, "yScale", {1, 0.75f}, 1}};
  for (const auto& k : keys) {
    DEParm* parm = k.actor->FindParmByInternalName(k.channel);
    ASSERT_NE(parm, nullptr) << k.channel;
    for (int f = 0; f < 2; ++f) {
      parm->Interp()->AddKey(f);
      parm->SetValueFrame(k.values[f], f);
    }
  }
  const std::string out = Export(2);
  for (DEFigure* target : {figure, second}) {
    SCOPED_TRACE(target->RootActor()->GetInternalName());
    for (const auto& k : keys)
      if (k.actor->Figure() == target)
        for (int f = 0; f < 2; ++f) k.actor->FindParmByInternalName(k.channel)->SetValueFrame(k.cleared, f);
    std::unique_ptr<DEBVHData> d = ReadBVH(out);
    d->scaleMode = 2;
    scene.fMovie->SetCurrentFrame(0, false, false, false);
    target->UseBVHData(d.get(), true, false);
    // Both figures' keys as they were set: the one applied to takes its own
    // back, the other is untouched.
    for (const auto& k : keys)
      for (int f = 0; f < 2; ++f)
        EXPECT_NEAR(k.actor->FindParmByInternalName(k.channel)->GetValueFrame(float(f)), k.values[f], 1e-3f)
            << k.actor->GetInternalName() << " " << k.channel << " " << f;
    // No move that was never keyed.
    const struct {
      DEActor3D* actor;
      const char* channel;
    } still[] = {{hip, "ztran"}, {hip2, "xtran"}, {hip2, "ytran"}};
    for (const auto& k : still)
      for (int f = 0; f < 2; ++f)
        EXPECT_NEAR(k.actor->FindParmByInternalName(k.channel)->GetValueFrame(float(f)), 0.0f, 1e-4f)
            << k.actor->GetInternalName() << " " << k.channel << " " << f;
  }
}
