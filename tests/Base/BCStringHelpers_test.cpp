#include "BCStringHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// --- length-prefixed texts ----------------------------------------------------

TEST(PascalText, CToPCutsAt255) {
  std::string text(300, 'q');
  unsigned char p[300] = {};
  p[256] = 0xEE;
  ASSERT_EQ(CToPstrcpy(p, text.c_str()), 0);
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(p[255], 'q');
  EXPECT_EQ(p[256], 0xEE);  // nothing beyond the 255 bytes
  EXPECT_EQ(CToPstrcpy(nullptr, "a"), -1);
  EXPECT_EQ(CToPstrcpy(p, nullptr), -1);
}

TEST(PascalText, PToCAndBack) {
  const unsigned char p[] = {3, 'a', 'b', 'c', 'X'};
  char c[8];
  memset(c, 'Z', sizeof c);
  ASSERT_EQ(PToCstrcpy(c, p), 0);
  EXPECT_STREQ(c, "abc");
  EXPECT_EQ(PToCstrcpy(nullptr, p), -1);
  EXPECT_EQ(PToCstrcpy(c, nullptr), -1);
  memset(c, 'Z', sizeof c);
  BCopyPtoC(c, p);
  EXPECT_STREQ(c, "abc");
}

TEST(PascalText, CopyCtoPInPlace) {
  unsigned char buf[16];
  memcpy(buf, "hello", 6);
  EXPECT_EQ(BCopyCtoP(buf, reinterpret_cast<char*>(buf)), buf);
  EXPECT_EQ(buf[0], 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 1), 5), "hello");

  std::string longText(400, 'w');
  std::string room(401, '\0');
  memcpy(&room[0], longText.c_str(), 401);
  auto* raw = reinterpret_cast<unsigned char*>(&room[0]);
  BCopyCtoP(raw, &room[0]);
  EXPECT_EQ(raw[0], 255);  // cut, not the length modulo 256
  EXPECT_EQ(raw[255], 'w');
}

// --- C texts --------------------------------------------------------------------

TEST(CText, ReplaceInPlace) {
  char a[] = "a b c";
  EXPECT_EQ(SpacesToUnderscores(a), a);
  EXPECT_STREQ(a, "a_b_c");
  EXPECT_STREQ(UnderscoresToSpaces(a), "a b c");
  EXPECT_STREQ(bReplaceCharInString('b', 'X', a), "a X c");
  EXPECT_EQ(bReplaceCharInString('a', 'b', nullptr), nullptr);
  EXPECT_EQ(SpacesToUnderscores(nullptr), nullptr);
}

TEST(CText, StringEqualIgnoresCaseByUnicodeRules) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Hello", "hELLO", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true},      // Été / éTÉ
      {"STRASSE", "stra\xC3\x9F" "e", true},                   // full folding: ß = ss
      {"\xCE\xA3\xCE\xB9", "\xCF\x83\xCE\xB9", true},          // Greek sigma
      {"\xD0\x96", "\xD0\xB6", true},                          // Cyrillic zhe
      {"e\xCC\x81", "\xC3\xA9", false},                        // literal: no normalisation
      {"abc\xFF", "ABC\xFF", false},                           // not UTF-8
      {"abc", "AB\xC3", false},
      {"\xED\x41\x90", "\xED\x41\x90", false},           // ASCII in a continuation's place
      {"x\xF4\x41\x90\x8F", "X\xF4\x41\x90\x8F", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(StringEqual(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_FALSE(StringEqual(nullptr, ""));
  EXPECT_FALSE(StringEqual("", nullptr));
}

TEST(CText, StringToLowerIsAHeapCopy) {
  const char* text = "MiXeD 123";
  char* low = StringToLower(text);
  ASSERT_NE(low, nullptr);
  EXPECT_STREQ(low, "mixed 123");
  EXPECT_STREQ(text, "MiXeD 123");
  free(low);
  EXPECT_EQ(StringToLower(nullptr), nullptr);
}

TEST(CText, SmallValues) {
  BRect r{};
  SetBRect(&r, 1, -2, 3, 4);
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.top, -2);
  EXPECT_EQ(r.right, 3);
  EXPECT_EQ(r.bottom, 4);
  EXPECT_EQ(ASI_SetFlags(1, 2, 3, 4), 0);
  EXPECT_TRUE(Foo(7));
}

// --- Bfgets -----------------------------------------------------------------------

class BfgetsTest : public ::testing::Test {
 protected:
  void Open(const std::string& content) {
    file_ = tmpfile();
    ASSERT_NE(file_, nullptr);
    fwrite(content.data(), 1, content.size(), file_);
    rewind(file_);
  }
  void TearDown() override {
    if (file_) fclose(file_);
  }
  // The lines as Bfgets returns them; the last one (null result) gets a "|".
  std::string ReadAll(int size = 64) {
    std::string all;
    char buf[128];
    for (int i = 0; i < 20; ++i) {
      char* r = Bfgets(buf, size, file_);
      all += buf;
      if (!r) return all + "|";
      all += "^";
    }
    return all + "<too many>";
  }
  FILE* file_ = nullptr;
};

TEST_F(BfgetsTest, CrLfSplitsOnce) {
  Open("a\r\nb");
  char buf[16];
  EXPECT_EQ(Bfgets(buf, sizeof buf, file_), buf);
  EXPECT_STREQ(buf, "a\n");
  EXPECT_EQ(Bfgets(buf, sizeof buf, file_), nullptr);
  EXPECT_STREQ(buf, "b\n");
}

TEST_F(BfgetsTest, LineEndForms) {
  struct Case {
    const char* name;
    std::string content;
    std::string lines;
  } cases[] = {
      {"lf", "a\nb\n", "a\n^b\n^\n|"},
      {"cr", "a\rb", "a\n^b\n|"},
      {"lf cr", "a\n\rb", "a\n^b\n|"},
      {"blank windows lines", "a\r\n\r\nb", "a\n^\n^b\n|"},
      {"continuation", "one \\\ntwo\nx", "one   two\n^x\n|"},
      {"continuation crlf", "a\\\r\nb\r\n", "a  b\n^\n|"},
      {"continuation at end", "a\\", "a  \n|"},
      {"byte ff kept", "\xFF\n", "\xFF\n^\n|"},
      {"empty file", "", "\n|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.content);
    EXPECT_EQ(ReadAll(), c.lines);
    fclose(file_);
    file_ = nullptr;
  }
}

TEST_F(BfgetsTest, FullBufferLosesNothing) {
  Open("abcdef\n");
  char buf[4];
  EXPECT_EQ(Bfgets(buf, 4, file_), buf);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(Bfgets(buf, 4, file_), buf);
  EXPECT_STREQ(buf, "def");  // the line end does not fit: it stays for the next call
  EXPECT_EQ(Bfgets(buf, 4, file_), buf);
  EXPECT_STREQ(buf, "\n");
  EXPECT_EQ(Bfgets(buf, 4, file_), nullptr);
}

TEST_F(BfgetsTest, ContinuationFillingTheBufferStaysOneLine) {
  // The backslash lands on the last place of the buffer: the continued line
  // goes on in the next call, with no blank line between and no backslash.
  struct Case {
    const char* name;
    std::string content;
    std::string lines;
  } cases[] = {
      {"lf", "abc\\\nxy\nz", "abc ^xy\n^z\n|"},
      {"crlf", "abc\\\r\nxy\r\nz", "abc ^xy\n^z\n|"},
      {"lfcr", "abc\\\n\rxy\n", "abc ^xy\n^\n|"},
      {"twice", "abc\\\nxyz\\\nw\n", "abc ^xyz ^w\n^\n|"},
      {"at end of file", "abc\\", "abc\\|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.content);
    EXPECT_EQ(ReadAll(5), c.lines);
    fclose(file_);
    file_ = nullptr;
  }
}

TEST_F(BfgetsTest, AnotherFileClearsLineEndState) {
  Open("a\r");
  FILE* first = file_;
  char buf[16];
  EXPECT_EQ(Bfgets(buf, sizeof buf, first), buf);
  EXPECT_STREQ(buf, "a\n");
  FILE* second = tmpfile();
  ASSERT_NE(second, nullptr);
  fputs("\nb", second);
  rewind(second);
  EXPECT_EQ(Bfgets(buf, sizeof buf, second), buf);  // its LF is a line end of its own
  EXPECT_STREQ(buf, "\n");
  EXPECT_EQ(Bfgets(buf, sizeof buf, second), nullptr);
  EXPECT_STREQ(buf, "b\n");
  fclose(second);
}

TEST_F(BfgetsTest, NullArguments) {
  char buf[4] = "xy";
  EXPECT_EQ(Bfgets(buf, 4, nullptr), nullptr);
  EXPECT_STREQ(buf, "xy");
  Open("a\n");
  EXPECT_EQ(Bfgets(buf, 0, file_), nullptr);
}

// --- colon paths -----------------------------------------------------------------

TEST(ColonPath, Unix2Mac) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"./a/b", ":a:b"},   {"/Volume/a", "Volume:a"}, {"a/../b", "a::b"}, {"/", ""},
      {"a\\b", "a:b"},     {"a/..", "a:.."},          {"plain", "plain"}, {"", ""},
  };
  for (const auto& c : cases) {
    char buf[32];
    strcpy(buf, c.in);
    bsUnix2MacFilename(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  bsUnix2MacFilename(nullptr);
}

TEST(ColonPath, PcToMac) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\Folder\\file.txt", "Folder:file.txt"},
      {"sub\\file", ":sub:file"},
      {"file", "file"},
      {"\\Vol\\a", "Vol:a"},
      {"C::a\\b", ":a:b"},
  };
  for (const auto& c : cases) {
    std::string out(strlen(c.in) + 2, '#');
    ASSERT_EQ(PcToMacPath(c.in, &out[0]), 0) << c.in;
    EXPECT_STREQ(out.c_str(), c.out) << c.in;
  }
  char out[4];
  EXPECT_EQ(PcToMacPath("", out), -1);
  EXPECT_EQ(PcToMacPath(nullptr, out), -1);
  EXPECT_EQ(PcToMacPath("a", nullptr), -1);
}

TEST(ColonPath, MacToPosix) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {":a:b", "a/b"},
      {"::a", "../a"},
      {":", "."},
      {"name", "name"},
      {"NoSuchVolumeXyz:Folder:file.txt", "/Folder/file.txt"},
      {"NoSuchVolumeXyz:", "/"},
      {"NoSuchVolumeXyz:a/b:", "/a:b"},
  };
  for (const auto& c : cases) {
    char out[kMacToPosixPathMax];
    ASSERT_EQ(MacToPosixPath(c.in, out), 0) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
  char out[kMacToPosixPathMax];
  EXPECT_EQ(MacToPosixPath(nullptr, out), -1);
  EXPECT_EQ(MacToPosixPath("a", nullptr), -1);
}

TEST(ColonPath, MacToPosixFindsMountedVolume) {
  // Any mounted file system other than the root serves as a named volume.
  FILE* mounts = fopen("/proc/self/mounts", "r");
  if (!mounts) GTEST_SKIP() << "no mount table";
  char dev[512], dir[512];
  std::string mountDir;
  while (fscanf(mounts, "%511s %511s %*[^\n]", dev, dir) == 2) {
    if (strcmp(dir, "/") != 0 && strchr(dir, '\\') == nullptr) {
      mountDir = dir;
      break;
    }
  }
  fclose(mounts);
  if (mountDir.empty()) GTEST_SKIP() << "no mount besides the root";
  std::string volume = mountDir.substr(mountDir.rfind('/') + 1);
  char out[kMacToPosixPathMax];
  ASSERT_EQ(MacToPosixPath((volume + ":x:y").c_str(), out), 0);
  EXPECT_EQ(std::string(out), mountDir + "/x/y");
}

TEST(ColonPath, MacToPosixCutsAtCharacterBoundary) {
  std::string path = ":";
  for (int i = 0; i < 600; ++i) path += "\xC3\xA9";  // 1200 bytes of é
  char out[kMacToPosixPathMax + 8];
  memset(out, 'Z', sizeof out);
  ASSERT_EQ(MacToPosixPath(path.c_str(), out), 0);
  EXPECT_EQ(strlen(out), 1022u);  // 1023 would split a character
  EXPECT_EQ(out[kMacToPosixPathMax], 'Z');
}

TEST(ColonPath, CheckLegal) {
  std::string name31(31, 'n'), name32(32, 'n');
  EXPECT_EQ(CheckLegalMacPath("Disk:Folder:"), 1);
  EXPECT_EQ(CheckLegalMacPath(("Disk:" + name31).c_str()), 1);
  EXPECT_EQ(CheckLegalMacPath(("Disk:" + name32).c_str()), 0);
  EXPECT_EQ(CheckLegalMacPath((name32 + ":short").c_str()), 1);
  EXPECT_EQ(CheckLegalMacPath(name32.c_str()), 0);
  EXPECT_EQ(CheckLegalMacPath(""), 1);
  EXPECT_EQ(CheckLegalMacPath(nullptr), 0);
}

}  // namespace
