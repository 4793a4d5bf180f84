// Output names off the usual road, for the tests of every program that
// writes rendered frames: blanks, letters beyond ASCII, dots in the name and
// a frame number of five digits, each with the file it must be written as.
#pragma once

namespace testsupport {

// The folders the names use, made by the test under its output folder.
inline const char* const kUnusualOutputFolders[] = {"my renders", "r\xC3\xA9sultats"};

struct UnusualOutputName {
  const char* output;
  int frame;
  const char* written;
};
inline const UnusualOutputName kUnusualOutputNames[] = {
    {"my renders/shot one.png", 1, "my renders/shot one_0001.png"},
    {"r\xC3\xA9sultats/pr\xC3\xBC" "fung.tif", 2, "r\xC3\xA9sultats/pr\xC3\xBC" "fung_0002.tif"},
    {"take.v2.final.png", 3, "take.v2.final_0003.png"},
    {"long.png", 12345, "long_12345.png"}};

}  // namespace testsupport
