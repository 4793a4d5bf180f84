/*
 * Checks helpers that rewrite file names and paths, mostly by running a table of inputs through
 * each one and comparing the text that comes back. Many helpers write into a buffer the caller
 * supplies, so the tests pre-fill it to tell an untouched buffer from an empty answer. The tests
 * that need real files work in a temporary folder. The URL test with a memory cap runs in a child
 * process, because the cap could not be shared with the other tests.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AddressSpaceCap.h"
#include "BFileNameUtils.h"
#include "SanitizedBuild.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// ForceExtension edits its argument in place, so the literal is first copied to a writable buffer.
// The 64 bytes must hold the name and the new extension together; snprintf would silently shorten
// a longer name.
std::string Forced(const char* name, const char* ext) {
  char buf[64];
  snprintf(buf, sizeof buf, "%s", name);
  ForceExtension(buf, ext);
  return buf;
}

TEST(ForceExtension, ReplacesAddsAndRemoves) {
  struct Case {
    const char* name;
    const char* ext;
    const char* expected;
  } cases[] = {
      {"figure.fg2", "fgz", "figure.fgz"},
      {"figure.fgz", "fgz", "figure.fgz"},
      {"figure.FGZ", "fgz", "figure.fgz"},  // compared exactly
      {"a.b/figure", "fg2", "a.b/figure.fg2"},
      {"figure", "obj", "figure.obj"},
      {"figure.fg2", nullptr, "figure"},
      {"a:b.c/x", nullptr, "a:b.c/x"},
      {"a:b.c", nullptr, "a:b"},  // a colon is not looked at
      {"", "obj", ".obj"},
  };
  for (const Case& c : cases) EXPECT_EQ(Forced(c.name, c.ext), c.expected) << c.name;
  ForceExtension(nullptr, "obj");  // no effect, no crash
  EXPECT_STREQ(ForceExtensionBString("pose.dv2", "d2v").c_str(), "pose.d2v");
  // Room is made for whatever extension is given.
  EXPECT_STREQ(ForceExtensionBString("x", "longextension").c_str(), "x.longextension");
}

// A name with a tag or an extension added must still fit in a folder: it
// is cut at its end, at the start of the character the cut would split, and
// only when it does not fit.
TEST(FileNames, CutToFitNeverSplitsACharacter) {
  auto repeat = [](const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
  };
  // One character each of two, three and four bytes in UTF-8, so a cut can land at different
  // places inside a character.
  const std::string a = "\xc3\xa4", euro = "\xe2\x82\xac", smile = "\xf0\x9f\x98\x80";
  // The limit is 255 bytes for name and addition together. With 9 added, 246 remain: "x" and 122
  // two-byte characters take 245, and a 123rd would need 247. With 1 added, 85 three-byte
  // characters make 256, so 84 stay, which is 252 bytes.
  const struct {
    std::string name;
    size_t added;
    std::string cut;
  } cases[] = {
      {"wood.png", 9, "wood.png"},
      {std::string(246, 'w'), 9, std::string(246, 'w')},  // 255 bytes with the tag: fits
      {std::string(247, 'w'), 9, std::string(246, 'w')},
      {"x" + repeat(a, 125), 9, "x" + repeat(a, 122)},  // 246 would end inside the 123rd
      {repeat(euro, 85), 1, repeat(euro, 84)},
      {repeat(smile, 64), 0, repeat(smile, 63)},
      {std::string(300, 'w'), 255, ""},
      {"wood.png", 400, ""},
  };
  for (const auto& c : cases) {
    const std::string got = CutFileNameToFit(c.name, c.added);
    EXPECT_EQ(got, c.cut) << c.name.size() << " bytes and " << c.added;
    // An addition of more than 255 bytes cannot fit even with an empty name, so the bound then
    // becomes the addition itself: 0 + 400 against 400.
    EXPECT_LE(got.size() + c.added, c.added > 255 ? c.added : 255u);
  }
}

TEST(FileExtension, GetExtension) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {{"x.JPG", "JPG"}, {"a/b.c:d", ""}, {"a.b/c", ""}, {"noext", ""}, {"a.tar.gz", "gz"}, {"x.", ""}};
  for (const Case& c : cases) {
    // Filled beforehand, so a name without an extension passes only if an empty string is really
    // written.
    char out[32] = "garbage";
    dravoGetExtension(c.name, out);
    EXPECT_STREQ(out, c.expected) << c.name;
  }
  // Unlike a name with no extension, a null name leaves the output as it was.
  char out[8] = "keep";
  dravoGetExtension(nullptr, out);
  EXPECT_STREQ(out, "keep");
  dravoGetExtension("x.y", nullptr);
}

TEST(FileExtension, CompressionSwap) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"x.Obj", "x.obz"},      {"x.obz", "x.obj"},      {"BODY.FG2", "BODY.fgz"}, {"pose.d2v", "pose.dv2"},
      {"a.dv2", "a.d2v"},      {"h.hn2", "h.hnz"},      {"h.HIZ", "h.hi2"},       {"m.ma5", "m.maz"},
      {"m.mkz", "m.mk6"},      {"c.caz", "c.ca2"},      {"l.li2", "l.liz"},       {"f.faz", "f.fa2"},
      {"p.pr2", "p.prz"},      {"x.dv3", "x.dv3"},      {"folder.obj/x", "folder.obj/x"},
      {"a:b.obj", "a:b.obz"},  {"vol.obj:x", "vol.obj:x"}, {"noext", "noext"},   {"x.objx", "x.objx"},
  };
  for (const Case& c : cases) {
    char out[64];
    SwapCompressionExtension(c.name, out);
    EXPECT_STREQ(out, c.expected) << c.name;
    // Swapping back gives the name again, up to the case of the extension.
    char back[64];
    // Results come out in lower case, so "x.Obj" goes to "x.obz" and back to "x.obj": same length,
    // equal only when case is ignored. Names without a twin, such as "x.dv3", pass through both
    // calls unchanged.
    SwapCompressionExtension(out, back);
    EXPECT_EQ(strlen(back), strlen(c.name));
    EXPECT_EQ(strcasecmp(back, c.name), 0) << c.name;
  }
  // Input and output may be the same array; the swapped extension has the same length, so the
  // array needs no spare room.
  char inPlace[] = "scene.fgz";
  SwapCompressionExtension(inPlace, inPlace);
  EXPECT_STREQ(inPlace, "scene.fg2");
}

TEST(FileExtension, ImageAlternatives) {
  struct Case {
    const char* name;
    std::vector<std::string> expected;
  } cases[] = {
      {"tex.TIF", {"tex.pict", "tex.pct"}},  {"tex.tiff", {"tex.pct", "tex.pict"}},
      {"tex.pct", {"tex.tiff", "tex.tif"}},  {"d/tex.Pict", {"d/tex.tif", "d/tex.tiff"}},
      {"tex", {"tex.pict", "tex.bum"}},      {"tex.png", {}},
      {"a.b/tex", {}},  // the last dot of the whole name counts
  };
  for (const Case& c : cases) {
    BArrayString got = SwapImageExtension(c.name);
    std::vector<std::string> names;
    for (size_t i = 0; i < got.GetSize(); ++i) names.push_back(got[i].c_str());
    // The comparison includes order: "tex.TIF" offers pict before pct, "tex.tiff" the reverse.
    EXPECT_EQ(names, c.expected) << c.name;
  }
}

TEST(FileExtension, MatchesTypeCode) {
  // Packs four characters with the first in the highest byte. The uint8_t casts keep a negative
  // char from spreading its sign bits over the other bytes.
  auto code = [](const char* c) {
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
           uint32_t(uint8_t(c[3]));
  };
  EXPECT_TRUE(ExtensionMatchesType(".fg2", code("fg2T")));
  EXPECT_FALSE(ExtensionMatchesType(".FG2", code("fg2T")));
  EXPECT_TRUE(ExtensionMatchesType(".d2v", code("dv2Z")));
  EXPECT_TRUE(ExtensionMatchesType(".dvs", code("DV4S")));
  EXPECT_FALSE(ExtensionMatchesType(".fgz", code("fg2T")));
  EXPECT_FALSE(ExtensionMatchesType(".obj", code("objT")));
  EXPECT_FALSE(ExtensionMatchesType(nullptr, code("fg2T")));
}

TEST(FileExtension, DeleteExistingVersionsRemovesOnlyTheTwin) {
  testsupport::TempFolder tmp("bfnu_test");
  ASSERT_TRUE(tmp.Ok());
  const std::string dir = tmp.Path();
  auto exists = [](const std::string& p) { return access(p.c_str(), F_OK) == 0; };
  testsupport::Touch(dir + "/pose.dv2");
  testsupport::Touch(dir + "/pose.d2v");
  testsupport::Touch(dir + "/scene.dv3");
  DeleteExistingVersions((dir + "/pose.dv2").c_str());
  EXPECT_TRUE(exists(dir + "/pose.dv2"));
  EXPECT_FALSE(exists(dir + "/pose.d2v"));
  // No twin exists for dv3, and the swapped name equals the given one, so this checks that the
  // file does not delete itself.
  DeleteExistingVersions((dir + "/scene.dv3").c_str());
  EXPECT_TRUE(exists(dir + "/scene.dv3"));
  DeleteExistingVersions((dir + "/pose.dv2").c_str());  // twin already gone: no error
  EXPECT_TRUE(exists(dir + "/pose.dv2"));
}

TEST(FileNames, PascalCopy) {
  // The first byte is the length: 3 means four bytes are copied in all. The 'X' lies past the end,
  // and the 0xEE filler at index 4 shows that it was not copied.
  const unsigned char src[] = {3, 'a', 'b', 'c', 'X'};
  unsigned char dst[8];
  memset(dst, 0xEE, sizeof dst);
  safe_pstrcpy(dst, src);
  EXPECT_EQ(memcmp(dst, src, 4), 0);
  EXPECT_EQ(dst[4], 0xEE);
}

TEST(FileNames, LaunchUrlRefusesWhatIsNoUrl) {
  const unsigned char empty[] = {0};
  const unsigned char option[] = {6, '-', '-', 'h', 'e', 'l', 'p'};
  EXPECT_NE(LaunchURLC(nullptr), 0);
  EXPECT_NE(LaunchURLC(empty), 0);
  EXPECT_NE(LaunchURLC(option), 0);
}

// The opener is started and its end is collected on a thread of its own;
// when no thread can be started (no room for its stack) the call still
// answers instead of ending the program.
TEST(FileNames, LaunchUrlAnswersWhenNoThreadCanStart) {
  if (testsupport::kSanitizedBuild) GTEST_SKIP() << "no address space cap under a sanitizer";
  testsupport::TempFolder bin("launchurl");
  ASSERT_TRUE(bin.Ok());
  bin.WriteFile("xdg-open", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod(bin.File("xdg-open").c_str(), 0755), 0);
  const std::string path = bin.Path();
  auto launchWithoutRoomForAThread = [&path] {
    // These changes, and the cap below, stay in the child process that EXPECT_EXIT starts. PATH
    // holds just the temporary folder, so a lookup of xdg-open by name finds the stub.
    setenv("PATH", path.c_str(), 1);
    setenv("DISPLAY", ":99", 1);
    const unsigned char url[] = {17, 'h', 't', 't', 'p', ':', '/', '/', 'e', 'x', 'a', 'm', 'p', 'l', 'e', '/', 'a', 'b'};
    // Leaves 256 KiB of further address space. Exit code 2 means the cap could not be set and 3
    // that the launch reported failure, so neither can pass for the expected 0.
    if (!testsupport::CapAddressSpaceAbove(256 << 10)) _exit(2);
    _exit(LaunchURLC(url) == 0 ? 0 : 3);
  };
  EXPECT_EXIT(launchWithoutRoomForAThread(), ::testing::ExitedWithCode(0), "");
}

TEST(FileNames, ColonPathsToBackslashPaths) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"Disk:Folder:file.txt", "Disk\\Folder\\file.txt"},
      {":a:b:", "a\\b"},
      {":Runtime:Textures:skin.jpg", "Runtime\\Textures\\skin.jpg"},
      {"C:/x", "C:/x"},
      {"C:\\x", "C:\\x"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_EQ(PathMacToPc(c.path, out), 0);
    EXPECT_STREQ(out, c.expected) << c.path;
    EXPECT_STREQ(ConvertPathAbsPosixOrHFSToPc(c.path).c_str(), c.expected) << c.path;
  }
  // A leading slash marks the path as a slash path, so its colon is an ordinary character and
  // stays.
  EXPECT_STREQ(ConvertPathAbsPosixOrHFSToPc("/Users/a:b/c").c_str(), "\\Users\\a:b\\c");
}

TEST(FileNames, ColonPathToSlashPath) {
  char out[1024];
  // The first part, "Disk", is the volume name and is dropped; the rest is placed below "/".
  EXPECT_EQ(MacFilePathToDarwinPath("Disk:tmp:x.obj", out, 0, 0), 0);
  EXPECT_STREQ(out, "/tmp/x.obj");
}

// A colon name whose slash form is longer than the output buffer, while its
// first 1023 bytes are the path of another file that exists: the answer
// must not name that file.
TEST(FileNames, ColonPathTooLongForTheBufferNamesNothing) {
  testsupport::TempFolder tmp("bfilename_long");
  ASSERT_TRUE(tmp.Ok());
  std::string folder = tmp.Path();
  // Each turn adds 61 bytes, so a start below 900 ends between 900 and 960. That leaves 62 to 122
  // bytes for the last name, well within the 255 a single name may have.
  while (folder.size() < 900) {
    folder += "/" + std::string(60, 'f');
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  }
  const std::string other = folder + "/" + std::string(1023 - folder.size() - 1, 'b');
  ASSERT_EQ(other.size(), 1023u);
  testsupport::Touch(other);
  // Eleven bytes more than the buffer can hold as text: cut at 1023, it would be exactly the
  // existing file's path.
  const std::string wanted = other + "_wanted.obj";
  std::string classic = "Disk" + wanted;
  for (char& c : classic)
    if (c == '/') c = ':';

  std::vector<char> out(1024, 'x');
  // The return value is 0 here too, so the empty text is the sign that nothing was named.
  EXPECT_EQ(MacFilePathToDarwinPath(classic.c_str(), out.data(), 0, 0), 0);
  EXPECT_STREQ(out.data(), "");

  // One that just fits is written whole.
  std::string fits = "Disk" + other;
  for (char& c : fits)
    if (c == '/') c = ':';
  // 1023 bytes and the terminating null fill the 1024-byte buffer exactly.
  EXPECT_EQ(MacFilePathToDarwinPath(fits.c_str(), out.data(), 0, 0), 0);
  EXPECT_EQ(std::string(out.data()), other);
}

}  // namespace
