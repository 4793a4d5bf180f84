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
