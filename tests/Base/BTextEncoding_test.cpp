#include "BTextEncoding.h"

#include <gtest/gtest.h>

#include "BUnicodeCaseFold.h"

namespace {

TEST(BIntStr, NullAndCopies) {
  BIntStr i(nullptr);
  ASSERT_NE(i.str, nullptr);
  EXPECT_STREQ(i.str, "");
  BSysStr s(nullptr);
  ASSERT_NE(s.str, nullptr);
  EXPECT_STREQ(s.str, "");

  const char* text = "na\xC3\xAFve";
  BIntStr a(text);
  EXPECT_STREQ(a.str, text);
  EXPECT_NE(a.str, text);  // an owned copy
  EXPECT_STREQ(a.SetFromIntRepStr("other"), "other");
  a.Set(a.str);  // its own text: copied before the old array goes
  EXPECT_STREQ(a.str, "other");
  a.EmptyStr();
  EXPECT_EQ(a.str, nullptr);
  EXPECT_STREQ(a.Set(nullptr), "");

  BSysStr b("x");
  b.Set(b.str);
  EXPECT_STREQ(b.str, "x");
  EXPECT_STREQ(b.Set(nullptr), "");
  b.EmptyStr();
  EXPECT_EQ(b.str, nullptr);
}

TEST(BIntStr, BoundaryConversionsCopyBytes) {
  EXPECT_TRUE(SysEncodedStrToUTF8Str(nullptr).empty());
  EXPECT_EQ(SysEncodedStrToUTF8Str(nullptr).c_str(), kEmptyString);
  EXPECT_EQ(UTF8StrToSysEncodedStr(nullptr).c_str(), kEmptyString);
  const char* text = "\xE2\x82\xAC/\xFF";  // bytes pass unchanged, valid or not
  EXPECT_STREQ(UTF8StrToSysEncodedStr(text).c_str(), text);
  EXPECT_STREQ(SysEncodedStrToUTF8Str(text).c_str(), text);
}

TEST(DBCSSearch, MatchesStrchr) {
  const char* text = "a/b\xC3\xA9/c";
  const char* probes = "/a\xA9zc";
  for (const char* p = probes; *p; ++p) {
    EXPECT_EQ(DBCSStrchr(text, *p), strchr(text, *p)) << int(*p);
    EXPECT_EQ(DBCSStrrchr(text, *p), strrchr(text, *p)) << int(*p);
  }
  EXPECT_EQ(DBCSStrchr(text, 0), text + strlen(text));
  EXPECT_EQ(DBCSStrchr(static_cast<const char*>(nullptr), 'a'), nullptr);
}

TEST(DBCSSearch, BStringFreqWithFlagSet) {
  BString s("a:b:c");
  s += '\0';
  s += ":d";
  unsigned char saved = BaseEnvironment::bsMBCS;
  BaseEnvironment::bsMBCS = 1;
  EXPECT_EQ(s.Freq_MBSafe(':'), 3u);  // past the embedded NUL too
  EXPECT_EQ(s.Freq_MBSafe('\0'), 1u);
  EXPECT_EQ(s.Freq_MBSafe('z'), 0u);
  BaseEnvironment::bsMBCS = saved;
  EXPECT_EQ(s.Freq_MBSafe(':'), 3u);
  EXPECT_STREQ(s.AfterLast_MBSafe(':').c_str(), "d");
}

struct CharsetPair {
  unsigned char mac;
  unsigned char ansi;
};

TEST(MacAnsi, TableEntries) {
  // Shared characters, and stand-ins for characters without a counterpart.
  const CharsetPair both[] = {
      {0x80, 0xC4},  // A diaeresis
      {0x8E, 0xE9},  // e acute
      {0xA5, 0x95},  // bullet
      {0xDB, 0xA4},  // currency sign
      {0xD0, 0x96},  // en dash
      {0xB1, 0xB1},  // plus-minus
  };
  for (const auto& p : both) {
    char m = static_cast<char>(p.mac), a = static_cast<char>(p.ansi), out = 0;
    EXPECT_EQ(BMacToAnsiBuf(&m, &out, 1), 1);
    EXPECT_EQ(static_cast<unsigned char>(out), p.ansi) << std::hex << int(p.mac);
    EXPECT_EQ(BAnsiToMacBuf(&a, &out, 1), 1);
    EXPECT_EQ(static_cast<unsigned char>(out), p.mac) << std::hex << int(p.ansi);
  }
  const CharsetPair macOnly[] = {{0xAD, 0x80}, {0xC6, 0xB1}, {0xFF, 0xB9}, {0xF0, 0xAD}};
  for (const auto& p : macOnly) {
    char m = static_cast<char>(p.mac), out = 0;
    BMacToAnsiBuf(&m, &out, 1);
    EXPECT_EQ(static_cast<unsigned char>(out), p.ansi) << std::hex << int(p.mac);
  }
  const CharsetPair ansiOnly[] = {{0xAD, 0x80}, {0xFF, 0xFD}, {0xFF, 0xB9}, {0xB9, 0xFE}};
  for (const auto& p : ansiOnly) {
    char a = static_cast<char>(p.ansi), out = 0;
    BAnsiToMacBuf(&a, &out, 1);
    EXPECT_EQ(static_cast<unsigned char>(out), p.mac) << std::hex << int(p.ansi);
  }
}

TEST(MacAnsi, CountsAndLimits) {
  char out[8];
  memset(out, 'Z', sizeof out);
  EXPECT_EQ(BMacToAnsiBuf("ab\x8E" "cd", out, 3), 3);
  EXPECT_EQ(std::string(out, 4), "ab\xE9Z");  // no terminator written
  EXPECT_EQ(BMacToAnsiBuf("ab", out, 8), 2);   // stops at the terminator
  EXPECT_EQ(BMacToAnsiBuf("ab", out, 0), 0);
  EXPECT_EQ(BAnsiToMacBuf("ab", out, -1), 0);
  // Every Mac byte that has a Windows counterpart comes back unchanged.
  for (int b = 0x80; b < 0x100; ++b) {
    char m = static_cast<char>(b), a = 0, back = 0;
    BMacToAnsiBuf(&m, &a, 1);
    BAnsiToMacBuf(&a, &back, 1);
    if (b == 0xC6) continue;  // increment sign borrows the plus-minus byte
    EXPECT_EQ(static_cast<unsigned char>(back), b) << std::hex << b;
  }
}

TEST(CaseFold, FullFolding) {
  uint32_t out[3];
  EXPECT_EQ(UnicodeCaseFold('A', out), 1);
  EXPECT_EQ(out[0], uint32_t('a'));
  EXPECT_EQ(UnicodeCaseFold('a', out), 1);
  EXPECT_EQ(out[0], uint32_t('a'));
  ASSERT_EQ(UnicodeCaseFold(0xDF, out), 2);  // sharp s
  EXPECT_EQ(out[0], uint32_t('s'));
  EXPECT_EQ(out[1], uint32_t('s'));
  EXPECT_EQ(UnicodeCaseFold(0x3A3, out), 1);  // capital sigma
  EXPECT_EQ(out[0], 0x3C3u);
  EXPECT_EQ(UnicodeCaseFold(0x10400, out), 1);  // Deseret
  EXPECT_EQ(out[0], 0x10428u);
}

}  // namespace
