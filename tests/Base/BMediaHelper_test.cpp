#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "BMediaHelper.h"

namespace {

std::vector<std::string> Names(const BArrayString& list) {
  std::vector<std::string> names;
  for (size_t i = 0; i < list.GetSize(); ++i) names.push_back(list[i].c_str());
  return names;
}

TEST(MediaHelper, ExtensionLists) {
  using V = std::vector<std::string>;
  const auto audio = BMediaFile::eMediaAudio;
  const auto video = BMediaFile::eMediaVideo;
  const auto unknown = static_cast<BMediaFile::E_MEDIATYPE>(7);
  EXPECT_EQ((V{"aac", "adts", "aif", "aiff", "ape", "asf", "au", "avi", "flac", "m4a", "midi",
               "mov", "mp2", "mp3", "mp4", "mpeg", "mpg", "ogg", "snd", "wav", "wma", "wmv"}),
            Names(BMediaHelper::ReadExtensions(audio)));
  EXPECT_EQ((V{"asf", "avi", "m4v", "mov", "mp4", "mpeg", "mpg", "wmv"}), Names(BMediaHelper::ReadExtensions(video)));
  EXPECT_EQ((V{"aiff", "asf", "au", "avi", "midi", "mpg", "snd", "wav", "wma"}),
            Names(BMediaHelper::WriteExtensions(audio)));
  EXPECT_EQ((V{"asf", "avi", "mpg", "wmv"}), Names(BMediaHelper::WriteExtensions(video)));
  EXPECT_TRUE(Names(BMediaHelper::ReadExtensions(unknown)).empty());
  EXPECT_TRUE(Names(BMediaHelper::WriteExtensions(unknown)).empty());
}

TEST(MediaHelper, FrameworksAndVersion) {
  struct utsname names;
  ASSERT_EQ(0, uname(&names));
  char* end = nullptr;
  const long major = strtol(names.release, &end, 10);
  const long minor = *end == '.' ? strtol(end + 1, nullptr, 10) : 0;
  EXPECT_EQ((major << 16) | minor, BMediaHelper::GetOSVersion());

  for (int f = 0; f <= 3; ++f) EXPECT_FALSE(BMediaHelper::IsPluginAvailable(static_cast<BMediaHelper::E_MEDIAPLUGIN>(f)));
  EXPECT_TRUE(BMediaHelper::IsPluginAvailable(BMediaHelper::eQTKit));
  EXPECT_FALSE(BMediaHelper::IsPluginAvailable(static_cast<BMediaHelper::E_MEDIAPLUGIN>(6)));
  // Only a system numbered 10.7 or later has the newest framework.
  EXPECT_EQ(major == 10 && minor > 6, BMediaHelper::IsPluginAvailable(BMediaHelper::eAVFoundation));
  EXPECT_EQ(major == 10 && minor > 6, IsAVFoundationAvailable());
  EXPECT_FALSE(IsWindowsMediaFoundationAvailable() || IsDirectShowAvailable() || IsVideoForWindowsAvailable() ||
               IsQuickTimeAvailable());
  EXPECT_TRUE(IsQTKitAvailable());
}

}  // namespace
