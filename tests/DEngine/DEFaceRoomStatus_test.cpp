// The face room block: file names of its photos and texture.
#include <gtest/gtest.h>

#include <string>

#include "BSFile.h"
#include "ChannelScene.h"
#include "DEFaceRoomStatus.h"
#include "DEParser.h"

namespace {

void ReadFaceBlock(const std::string& body) {
  BSFile f;
  f.Open("w", 0);
  f.printf("\t{\n%s\t}\n", body.c_str());
  f.rewind();
  DEParser parser;
  varnikDocCmd_faceRoomBlock(&f, &parser, nullptr, nullptr, nullptr);
}

std::string FaceBlockText(const DEFaceRoomStatus& s) {
  BSFile f;
  f.Open("w", 0);
  DEWriteFaceRoomBlock(&f, s);
  return MemoryFileText(f);
}

}  // namespace

// A photo and a texture named by more than 1,023 characters: both are kept
// whole, the settings after them are still read, and the block written
// names them whole.
TEST(FaceRoomStatus, LongPhotoAndTextureNamesAreKeptWhole) {
  const std::string photo = "/photos/" + std::string(1100, 'p') + "/front view.png";
  const std::string texture = "/textures/" + std::string(1100, 't') + "/face.png";
  DEFaceRoomStatus::Inst()->Init();
  ReadFaceBlock("\ttextureInfo\n\t\t{\n\t\ttexturePhotoLineup\n\t\t\t{\n\t\t\tfrontImage\n\t\t\t\t{\n"
                "\t\t\t\tfile \"" + photo + "\"\n\t\t\t\tflipped 1\n\t\t\t\t}\n\t\t\t}\n"
                "\t\ttextureFile\n\t\t\t{\n\t\t\tfile \"" + texture + "\"\n\t\t\twarped 1\n\t\t\t}\n\t\t}\n");
  const DEFaceRoomStatus& s = *DEFaceRoomStatus::Inst();
  EXPECT_EQ(std::string(s.file[0].c_str()), photo);
  EXPECT_EQ(std::string(s.textureFile.c_str()), texture);
  EXPECT_EQ(s.flipped[0], 1);
  EXPECT_EQ(s.warped, 1);
  const std::string text = FaceBlockText(s);
  EXPECT_NE(text.find("file \"" + photo + "\"\n"), std::string::npos);
  EXPECT_NE(text.find("file \"" + texture + "\"\n"), std::string::npos);
  DEFaceRoomStatus::Inst()->Init();
}

// Words that are no numbers ("nan", "-inf") and numbers past the float
// range are refused: each field keeps its value, a damaged weight or feature
// point is not stored and the next one takes its place, the block written
// holds only numbers, and a second read and write gives the same text. The
// front and side views keep their own values throughout.
TEST(FaceRoomStatus, RealsThatAreNoNumbersAreRefusedAndTheFieldsKept) {
  DEFaceRoomStatus& s = *DEFaceRoomStatus::Inst();
  s.Init();
  s.caricatureFactor = 1.25f;
  s.scaleX = 2.0f;
  s.scaleZ = 3.0f;
  for (int v = 0; v < 2; ++v)
    for (int k = 0; k < 4; ++k) s.cropRect[v][k] = 10.0f * (v + 1) + k;
  s.rotations[0][1] = 7.0f;
  s.rotationsOffset[0][1] = 8.0f;
  ReadFaceBlock(
      "\tmorphInfo\n\t\t{\n\t\tnumWeights 2\n\t\tweights\n\t\t\t{\n"
      "\t\t\tw 1 2 1e39\n\t\t\tw 3 4 0.5\n\t\t\tw 5 6 -nan\n\t\t\tw 7 8 0.25\n\t\t\t}\n"
      "\t\tcaricatureFactor 1e39\n\t\tscaleX nan\n\t\tscaleZ -inf\n\t\t}\n"
      "\ttextureInfo\n\t\t{\n\t\ttexturePhotoLineup\n\t\t\t{\n"
      "\t\t\tfrontImage\n\t\t\t\t{\n\t\t\t\tcropRect 1 2 1e39 4\n\t\t\t\trotations 5 -inf 6\n"
      "\t\t\t\trotationsOffset 1 nan 3\n\t\t\t\tnumFeaturePoints 2\n\t\t\t\tfeaturePoints\n\t\t\t\t\t{\n"
      "\t\t\t\t\tfp 1 nan 0.5\n\t\t\t\t\tfp 2 0.25 0.75\n\t\t\t\t\tfp 3 -1e39 0.5\n\t\t\t\t\tfp 4 0.125 0.375\n"
      "\t\t\t\t\t}\n\t\t\t\t}\n"
      "\t\t\tsideImage\n\t\t\t\t{\n\t\t\t\tcropRect 5 6 7 8\n\t\t\t\trotations 1 2 3\n"
      "\t\t\t\tnumFeaturePoints 1\n\t\t\t\tfeaturePoints\n\t\t\t\t\t{\n\t\t\t\t\tfp 9 0.5 0.625\n\t\t\t\t\t}\n"
      "\t\t\t\t}\n\t\t\t}\n\t\t}\n");

  ASSERT_EQ(s.weights.Count(), 2);
  EXPECT_EQ(s.weights.Items()[0].first, 3);
  EXPECT_FLOAT_EQ(s.weights.Items()[0].weight, 0.5f);
  EXPECT_EQ(s.weights.Items()[1].first, 7);
  EXPECT_FLOAT_EQ(s.weights.Items()[1].weight, 0.25f);
  EXPECT_FLOAT_EQ(s.caricatureFactor, 1.25f);
  EXPECT_FLOAT_EQ(s.scaleX, 2.0f);
  EXPECT_FLOAT_EQ(s.scaleZ, 3.0f);
  // The corners before the refused one are taken, the rest kept.
  const float front[4] = {1, 2, 12, 13};
  const float side[4] = {5, 6, 7, 8};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(s.cropRect[0][k], front[k]) << k;
    EXPECT_FLOAT_EQ(s.cropRect[1][k], side[k]) << k;
  }
  // A rotation line with a refused value changes nothing.
  EXPECT_FLOAT_EQ(s.rotations[0][0], 0.0f);
  EXPECT_FLOAT_EQ(s.rotations[0][1], 7.0f);
  EXPECT_FLOAT_EQ(s.rotations[0][2], 0.0f);
  EXPECT_FLOAT_EQ(s.rotationsOffset[0][0], 0.0f);
  EXPECT_FLOAT_EQ(s.rotationsOffset[0][1], 8.0f);
  EXPECT_FLOAT_EQ(s.rotations[1][2], 3.0f);
  ASSERT_EQ(s.featurePoints[0].Count(), 2);
  EXPECT_EQ(s.featurePoints[0].Items()[0].id, 2);
  EXPECT_FLOAT_EQ(s.featurePoints[0].Items()[0].y, 0.75f);
  EXPECT_EQ(s.featurePoints[0].Items()[1].id, 4);
  EXPECT_FLOAT_EQ(s.featurePoints[0].Items()[1].x, 0.125f);
  ASSERT_EQ(s.featurePoints[1].Count(), 1);
  EXPECT_EQ(s.featurePoints[1].Items()[0].id, 9);
  EXPECT_FLOAT_EQ(s.featurePoints[1].Items()[0].y, 0.625f);

  const std::string first = FaceBlockText(s);
  EXPECT_EQ(first.find("nan"), std::string::npos) << first;
  EXPECT_EQ(first.find("inf"), std::string::npos) << first;
  s.Init();
  for (auto& fps : s.featurePoints) fps.Free();
  // The written block begins with its keyword; the reader takes its body.
  const std::string head = "\nfaceRoom\n";
  ASSERT_EQ(first.compare(0, head.size(), head), 0);
  BSFile f;
  f.Open("w", 0);
  f.printf("%s", first.substr(head.size()).c_str());
  f.rewind();
  DEParser parser;
  varnikDocCmd_faceRoomBlock(&f, &parser, nullptr, nullptr, nullptr);
  EXPECT_EQ(FaceBlockText(s), first);
  s.Init();
  for (auto& fps : s.featurePoints) fps.Free();
}
