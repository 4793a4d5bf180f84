/*
 * Exercises loading localized strings from XML files and reading them back by major number, minor
 * number and language. A test opens one or more fixture files into a table, picks a language, and
 * compares the text found or the miss reported. The C-style lookups take no table and go through
 * the global gXMLStringRes, leaving their outcome in gBResError, so a test must install a table
 * before calling them. That global and TMPDIR belong to the whole process, which is why two scope
 * guards put them back at the end of a test. Number parsing, decimal points, Pascal strings and
 * message output are covered by the smaller tests.
 */
#include "XMLStringRes.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "BPath.h"
#include "TempFolder.h"

namespace {

// Returns a temporary string, so a c_str() taken from it directly is valid only until the end of
// the full expression, which is long enough for the calls below that pass it as an argument.
std::string DataFile(const char* name) { return std::string(DRAVO_TEST_DATA_DIR) + "/strings/" + name; }

// Sets gXMLStringRes for the span of a test and puts the old value back.
class GlobalTable {
 public:
  // Holds a bare pointer and owns nothing: the table must outlive the guard. Guards must end in
  // the reverse order of their creation, since each one restores the value it found.
  explicit GlobalTable(XMLStringRes* table) : fSaved(gXMLStringRes) { gXMLStringRes = table; }
  ~GlobalTable() { gXMLStringRes = fSaved; }

 private:
  XMLStringRes* fSaved;
};

// Points the temporary folder at a fresh folder for the span of a test, so
// that files left behind in it can be counted.
class FreshTempFolder {
 public:
  // The members are built before this body runs, so fBase already has its path here. The old value
  // is copied into fOld because the pointer from getenv may no longer be valid once setenv changes
  // the variable.
  FreshTempFolder() {
    const char* old = getenv("TMPDIR");
    fHadOld = old != nullptr;
    if (old) fOld = old;
    setenv("TMPDIR", fBase.Path().c_str(), 1);
  }
  ~FreshTempFolder() {
    // A variable that was unset is removed again rather than set to an empty text, which a program
    // can tell apart. This body runs before fBase is destroyed, so TMPDIR no longer names that
    // folder by then.
    if (fHadOld) {
      setenv("TMPDIR", fOld.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  // Names in the folder where the repaired copies go.
  static std::vector<std::string> Entries() {
    std::vector<std::string> names;
    // Asks BPath for the folder instead of using fBase, so the listing looks where BPath resolves
    // the temporary folder. A folder that can't be opened gives an empty list, the same result as
    // one with nothing left in it.
    BString folder = BPath::SpecialPathString(BPath::kTempFolder);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* e = readdir(dir)) {
      // The two dot entries are present even in an empty folder; counting them would make the
      // empty() checks fail.
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(dir);
    return names;
  }

 private:
  bool fHadOld = false;
  std::string fOld;
  testsupport::TempFolder fBase{"strres_test"};
};

// Gives each test its own table freshly loaded from basic.xml, so entries added or languages
// chosen in one test can't affect another. If the load fails, the fatal assertion in SetUp keeps
// the test body from running.
class XMLStringResFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fTable.OpenResFile(DataFile("basic.xml").c_str(), false)); }

  // The text of (major, minor) in the language, or "<miss>".
  std::string Get(int major, int minor, int language, bool newlines = false, bool tabs = false) {
    // The language stays set on the shared table after the call, so a later direct lookup in the
    // same test uses it.
    fTable.SetLang(language);
    // Starts with text in the output so that a miss which forgot to clear it is caught by the
    // empty() check below.
    BString out("stale");
    bool found = fTable.GetStringRes(major, minor, out, newlines, tabs);
    if (!found) {
      EXPECT_TRUE(out.empty()) << major << ":" << minor;
      return "<miss>";
    }
    return out.c_str();
  }

  XMLStringRes fTable;
};

struct LookupCase {
  int major;
  int minor;
  int language;
  const char* expected;
};

TEST_F(XMLStringResFile, LooksUpByKeyAndLanguageWithoutFallback) {
  // The literals are split before the final "e" because a hex escape takes in as many hex digits
  // as follow: "\x9Fe" would be read as one escape, not as the byte 9F and a letter.
  const LookupCase cases[] = {
      {12, 3, XMLStringRes::kLangEnglish, "Size"},
      {12, 3, XMLStringRes::kLangGerman, "Gr\xC3\xB6\xC3\x9F" "e"},
      // no French item: no fallback to English
      {12, 3, XMLStringRes::kLangFrench, "<miss>"},
      {12, 3, XMLStringRes::kLangJapanese, "<miss>"},
      // entities expanded by the parser, UTF-8 kept as it is
      {12, 4, XMLStringRes::kLangEnglish, "Fish & Chips <hot> \"now\" caf\xC3\xA9"},
      {12, 4, XMLStringRes::kLangJapanese, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD"
                                            "\xE3\x82\xB9\xE3\x83\x88"},
      // an item whose language is "english" stores nothing
      {13, 1, XMLStringRes::kLangEnglish, "<miss>"},
      // a content that ends before the row's minor stores nothing
      {13, 2, XMLStringRes::kLangEnglish, "<miss>"},
      {13, -1, XMLStringRes::kLangEnglish, "<miss>"},
      // "14 " is no number; " 14" is
      {14, 1, XMLStringRes::kLangEnglish, "<miss>"},
      {-1, 1, XMLStringRes::kLangEnglish, "<miss>"},
      {14, 2, XMLStringRes::kLangEnglish, "leading"},
      // key missing altogether
      {99, 99, XMLStringRes::kLangEnglish, "<miss>"},
  };
  for (const LookupCase& c : cases) {
    EXPECT_EQ(c.expected, Get(c.major, c.minor, c.language)) << c.major << ":" << c.minor << ":" << c.language;
  }
}

TEST_F(XMLStringResFile, UnknownLanguageMissesEverything) {
  // Language names are matched with their case, so "english" selects the unknown language and even
  // 12:3, which has an English text, is not found.
  fTable.SetLang("english");
  EXPECT_EQ(XMLStringRes::kLangUnknown, fTable.getLang());
  BString out;
  EXPECT_FALSE(fTable.GetStringRes(12, 3, out, false, false));
}

TEST_F(XMLStringResFile, ExpandsEscapesOnlyWhenAsked) {
  // The four combinations show that the flags work independently. With both off, the backslash and
  // letter come back as two characters, so the expansion belongs to the lookup and not to the
  // loading.
  const struct {
    bool newlines;
    bool tabs;
    const char* expected;
  } cases[] = {
      {false, false, "Line one\\nLine two\\tTabbed"},
      {true, false, "Line one\nLine two\\tTabbed"},
      {false, true, "Line one\\nLine two\tTabbed"},
      {true, true, "Line one\nLine two\tTabbed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, Get(21, 1, XMLStringRes::kLangEnglish, c.newlines, c.tabs));
  }
  EXPECT_EQ("Premi\xC3\xA8re\nDeuxi\xC3\xA8me\tcolonne", Get(12, 4, XMLStringRes::kLangFrench, true, true));
}

TEST_F(XMLStringResFile, SecondFileAddsAndReplaces) {
  ASSERT_TRUE(fTable.OpenResFile(DataFile("more.xml").c_str(), false));
  // Replacement goes by language within a key: the second file changes the English text of 12:3,
  // while the German text from basic.xml stays.
  EXPECT_EQ("Dimensions", Get(12, 3, XMLStringRes::kLangEnglish));
  EXPECT_EQ("Added", Get(30, 1, XMLStringRes::kLangEnglish));
  EXPECT_EQ("Gr\xC3\xB6\xC3\x9F" "e", Get(12, 3, XMLStringRes::kLangGerman));
}

TEST(XMLStringRes, RowStateOfOneFileDoesNotLeakIntoTheNext) {
  // The first file ends inside what would be a row; the second file's
  // content has no numbers of its own and must store nothing.
  XMLStringRes table;
  // The order of the two loads matters. If the row numbers of loose.xml survived its end, the
  // content in orphan.xml would be stored under 40:1 and the text checked below would change.
  ASSERT_TRUE(table.OpenResFile(DataFile("loose.xml").c_str(), false));
  ASSERT_TRUE(table.OpenResFile(DataFile("orphan.xml").c_str(), false));
  BString out;
  ASSERT_TRUE(table.GetStringRes(40, 1, out, false, false));
  EXPECT_STREQ("loose", out.c_str());
}

TEST(XMLStringRes, MalformedFileFailsAndKeepsEarlierEntries) {
  XMLStringRes table;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(table.OpenResFile(DataFile("malformed.xml").c_str(), false));
  std::string err = testing::internal::GetCapturedStderr();
  // Compares the whole captured text, so a second message or a different line number fails the
  // test too.
  EXPECT_EQ("mismatched tag at line 7\n", err);
  BString out;
  // A failed load is not rolled back: 1:1, read before the error, can still be looked up, while
  // 1:2 is absent.
  EXPECT_TRUE(table.GetStringRes(1, 1, out, false, false));
  EXPECT_STREQ("before error", out.c_str());
  EXPECT_FALSE(table.GetStringRes(1, 2, out, false, false));
}

TEST(XMLStringRes, NumbersPastTheIntRangeStoreNothing) {
  // A row number that does not fit an int must not be cut down onto the
  // number of another row and replace its texts, in any language.
  XMLStringRes table;
  ASSERT_TRUE(table.OpenResFile(DataFile("wrapping_ids.xml").c_str(), false));
  // The null rows check that an oversized number was neither held at an end of the int range nor
  // turned into -1. The French row shows that INT_MAX and INT_MIN themselves are still accepted as
  // numbers.
  const struct {
    int major;
    int minor;
    int language;
    const char* expected;
  } cases[] = {
      {12, 3, XMLStringRes::kLangEnglish, "Size"},
      {12, 3, XMLStringRes::kLangGerman, "Gr\xC3\xB6\xC3\x9F" "e"},
      {INT_MAX, 3, XMLStringRes::kLangEnglish, nullptr},
      {INT_MIN, 3, XMLStringRes::kLangEnglish, nullptr},
      {-1, 3, XMLStringRes::kLangEnglish, nullptr},
      {INT_MAX, INT_MIN, XMLStringRes::kLangFrench, "aux bornes"},
      {INT_MAX, INT_MIN, XMLStringRes::kLangEnglish, nullptr},
  };
  for (const auto& c : cases) {
    table.SetLang(static_cast<XMLStringRes::E_Language>(c.language));
    BString out("stale");
    const bool found = table.GetStringRes(c.major, c.minor, out, false, false);
    EXPECT_EQ(c.expected != nullptr, found) << c.major << ":" << c.minor << ":" << c.language;
    EXPECT_STREQ(c.expected ? c.expected : "", out.c_str()) << c.major << ":" << c.minor << ":" << c.language;
  }
}

TEST(XMLStringRes, MissingFileFailsAndLeavesTableEmpty) {
  // A constructor has no result to return, so the failed load shows only through the empty table;
  // the object stays usable, and the explicit calls that follow report false.
  XMLStringRes table(DataFile("no_such_file.xml").c_str(), false);
  EXPECT_FALSE(table.OpenResFile(DataFile("no_such_file.xml").c_str(), false));
  EXPECT_FALSE(table.OpenResFile(nullptr, false));
  BString out("x");
  EXPECT_FALSE(table.GetStringRes(12, 3, out, true, true));
  EXPECT_TRUE(out.empty());
}

TEST(XMLStringRes, Utf16FileWithBareAmpersandsIsRepairedAndCopyRemoved) {
  // Must come before the table opens the file, so that the repaired copy is written into the fresh
  // folder and anything left behind can be seen there.
  FreshTempFolder temp;
  XMLStringRes table;
  ASSERT_TRUE(table.OpenResFile(DataFile("utf16_ampersand.xml").c_str(), false));
  BString out;
  ASSERT_TRUE(table.GetStringRes(5, 1, out, false, false));
  EXPECT_STREQ("Salt & Pepper & Co <b> \"\xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9' &amp", out.c_str());
  EXPECT_TRUE(FreshTempFolder::Entries().empty());

  // A parse error in the repaired copy is reported; the copy goes as well.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(table.OpenResFile(DataFile("utf16_malformed.xml").c_str(), false));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("mismatched tag at line 3"));
  EXPECT_TRUE(FreshTempFolder::Entries().empty());
}

TEST(XMLStringRes, Utf8FileWithoutLowerCaseDeclarationSurvivesTheRepair) {
  // Taken for UTF-16 and copied unit by unit; the odd last byte must not be
  // lost on the way.
  FreshTempFolder temp;
  XMLStringRes table("", false);
  ASSERT_TRUE(table.OpenResFile(DataFile("utf8_odd_length.xml").c_str(), false));
  table.SetLang(XMLStringRes::kLangGerman);
  BString out;
  ASSERT_TRUE(table.GetStringRes(6, 1, out, false, false));
  EXPECT_STREQ("Gr\xC3\xBC\xC3\x9F" "e", out.c_str());
}

TEST(XMLStringRes, LongUtf16FileRepairedAcrossBlockBoundaries) {
  // Ampersands, entities and character references at every offset near the
  // handling limit of each 2048-byte block. A character reference stands for
  // its character; one the parser would refuse (a forbidden or too long
  // number, no digits) is a bare ampersand and is read as written.
  FreshTempFolder temp;
  // The UTF-16 input and the UTF-8 text it should read as are built side by side: plain[k] is the
  // reading of pieces[k].
  std::u16string content;
  std::string expected;
  const char* pieces[] = {"&",      "&amp;",  "&lt;",     "&quot;",   "x&y",        "&gt;",
                          "&apos;", "&#65;",  "&#x263A;", "&#X41;",   "&#000000065;", "&#1;",
                          "&#;",    "&#x;",   "&#xD800;", "&#12345678901;", "&#6a;"};
  const char* plain[] = {"&",      "&",       "<",              "\"",     "x&y",            ">",
                         "'",      "A",       "\xE2\x98\xBA",   "&#X41;", "A",              "&#1;",
                         "&#;",    "&#x;",    "&#xD800;",       "&#12345678901;", "&#6a;"};
  // Both arrays hold pointers, so equal sizes mean equal counts, and the index k stays valid for
  // both.
  static_assert(sizeof pieces == sizeof plain, "one reading per piece");
  const int kinds = static_cast<int>(sizeof pieces / sizeof pieces[0]);
  // One round of the 17 pieces with their separators takes 115 units. A block of 2048 bytes holds
  // 1024 units, or 8 rounds and 104 units more, so successive block ends fall at different places
  // in the round. At 5000 units the text runs across several blocks.
  for (int i = 0; content.size() < 5000; ++i) {
    const int k = i % kinds;
    // The pieces are plain ASCII, so widening each char gives exactly one UTF-16 unit.
    for (const char* p = pieces[k]; *p; ++p) content += static_cast<char16_t>(*p);
    expected += plain[k];
    // The separator keeps neighbouring pieces from joining into another reference. It is one unit
    // in UTF-16 but two bytes in UTF-8, so lengths differ between input and result.
    content += u"\u00e9";
    expected += "\xC3\xA9";
  }
  // The units are written to disk in the machine's own byte order, and the leading byte order mark
  // records which order that is.
  std::u16string doc = u"\ufeff<strings><row><major>7</major><minor>1</minor><item><language>English</language>"
                       u"<content>" +
                       content + u"</content></item></row></strings>";
  std::string path = BPath::SpecialPathString(BPath::kTempFolder).c_str();
  path += "/long_utf16_source.xml";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fwrite(doc.data(), sizeof(char16_t), doc.size(), f);
  // Closing flushes the buffered text; the table opens the file by its path and would otherwise
  // find it incomplete.
  fclose(f);

  XMLStringRes table;
  ASSERT_TRUE(table.OpenResFile(path.c_str(), false));
  BString out;
  ASSERT_TRUE(table.GetStringRes(7, 1, out, false, false));
  EXPECT_EQ(expected, out.c_str());
  // The source file lies in the same folder as the repaired copies, so it has to be removed before
  // the folder can be expected to be empty.
  unlink(path.c_str());
  EXPECT_TRUE(FreshTempFolder::Entries().empty());
}

TEST(XMLStringRes, ShippedLanguageFileIsReadable) {
  XMLStringRes table;
  EXPECT_TRUE(table.OpenResFile((std::string(DRAVO_TEST_DATA_DIR) + "/../../resources/Runtime/ui/languages.xml").c_str(),
                                false));
}

TEST(XMLStringRes, LanguageSelection) {
  XMLStringRes table;
  EXPECT_EQ(XMLStringRes::kLangEnglish, table.getLang());
  EXPECT_STREQ("English", table.getLangString());
  const struct {
    const char* name;
    XMLStringRes::E_Language expected;
    const char* expectedName;
  } byName[] = {
      {"Japanese", XMLStringRes::kLangJapanese, "Japanese"}, {"German", XMLStringRes::kLangGerman, "German"},
      {"French", XMLStringRes::kLangFrench, "French"},       {"English", XMLStringRes::kLangEnglish, "English"},
      {"german", XMLStringRes::kLangUnknown, "Unknown"},     {"Klingon", XMLStringRes::kLangUnknown, "Unknown"},
      {nullptr, XMLStringRes::kLangUnknown, "Unknown"},
  };
  for (const auto& c : byName) {
    // SetLang returns true even for an unknown or null name, so its result doesn't tell whether
    // the name was recognized; getLang does.
    EXPECT_TRUE(table.SetLang(c.name));
    EXPECT_EQ(c.expected, table.getLang()) << (c.name ? c.name : "null");
    EXPECT_STREQ(c.expectedName, table.getLangString());
  }
  const struct {
    int number;
    // Numbers outside 0 to 3 select English, unlike unknown names, which select kLangUnknown.
    XMLStringRes::E_Language expected;
  } byNumber[] = {{0, XMLStringRes::kLangEnglish}, {1, XMLStringRes::kLangJapanese}, {2, XMLStringRes::kLangGerman},
                  {3, XMLStringRes::kLangFrench},  {4, XMLStringRes::kLangEnglish},  {-7, XMLStringRes::kLangEnglish}};
  for (const auto& c : byNumber) {
    // Moves the table to the unknown language first, so a numeric call that changed nothing would
    // not pass as English.
    table.SetLang("Klingon");
    EXPECT_TRUE(table.SetLang(c.number));
    EXPECT_EQ(c.expected, table.getLang()) << c.number;
  }
}

TEST(XMLStringRes, ExtractStringIDs) {
  // The major number is taken from the first field and the minor from the last: "12:3:0" gives 12
  // and 0, and "7" serves as both. A field that is no number gives -1.
  const struct {
    const char* text;
    int major;
    int minor;
  } cases[] = {
      {"12:3:0", 12, 0}, {"12:3", 12, 3}, {"7", 7, 7}, {"a:5", -1, 5}, {"5:b", 5, -1}, {"", -1, -1}, {"1::2", 1, 2},
  };
  for (const auto& c : cases) {
    BString text(c.text);
    // Starting at 100 tells an output that was never written from one set to -1. In the last check
    // a null minor pointer leaves the major number untouched as well.
    int major = 100, minor = 100;
    XMLStringRes::ExtractStringIDs(&text, &major, &minor);
    EXPECT_EQ(c.major, major) << c.text;
    EXPECT_EQ(c.minor, minor) << c.text;
  }
  BString text("1:2");
  int major = 100;
  XMLStringRes::ExtractStringIDs(&text, &major, nullptr);
  EXPECT_EQ(100, major);
}

TEST(XMLStringRes, DecimalPoint) {
  XMLStringRes table;
  char c1[] = "1.50.5";
  BString b1("1.50.5");
  // With the decimal point a new table starts with, both overloads leave the text as it is.
  table.LocalizeFloatDec(c1);
  table.LocalizeFloatDec(b1);
  EXPECT_STREQ("1.50.5", c1);
  EXPECT_STREQ("1.50.5", b1.c_str());

  table.SetDecimalPoint(',');
  char c2[] = "1.50.5";
  BString b2("1.50.5");
  table.LocalizeFloatDec(c2);
  table.LocalizeFloatDec(b2);
  EXPECT_STREQ("1,50.5", c2);  // the C text: first point only
  EXPECT_STREQ("1,50,5", b2.c_str());
  // Going back follows the same split: the C text has its one comma turned into a point, and the
  // BString has both of its commas replaced.
  table.DeLocalizeFloatDec(c2);
  table.DeLocalizeFloatDec(b2);
  EXPECT_STREQ("1.50.5", c2);
  EXPECT_STREQ("1.50.5", b2.c_str());

  char c3[] = "1,50";
  table.DeLocalizeFloatDec(c3);
  EXPECT_STREQ("1.50", c3);
  // The cast selects the char* overload; a null text must simply be accepted.
  table.LocalizeFloatDec(static_cast<char*>(nullptr));

  // A NUL decimal point must not touch the terminator.
  table.SetDecimalPoint('\0');
  // The terminator sits at index 3 and the bytes after it are filled with 'z'. If the NUL were
  // taken for a decimal point and replaced, the array would hold no terminator and the text would
  // run on past "2.5".
  char c4[8] = "2.5";
  memset(c4 + 4, 'z', sizeof c4 - 4);
  table.DeLocalizeFloatDec(c4);
  EXPECT_STREQ("2.5", c4);
}

// Loads the table but does not install it; each test chooses with GlobalTable whether the free
// functions see it or find no table.
class XMLStringResGlobal : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fTable.OpenResFile(DataFile("basic.xml").c_str(), false)); }
  XMLStringRes fTable;
};

TEST_F(XMLStringResGlobal, GetLocStrFallsBackToDefaultText) {
  {
    // The inner block ends this guard before the next one is made, so the two don't overlap.
    GlobalTable none(nullptr);
    EXPECT_STREQ("default", XMLStringResGetLocStr(12, 3, "default").c_str());
    EXPECT_STREQ("", XMLStringResGetLocStr(12, 3, nullptr).c_str());
  }
  GlobalTable set(&fTable);
  EXPECT_STREQ("Size", XMLStringResGetLocStr(12, 3, "default").c_str());
  EXPECT_STREQ("Line one\nLine two\tTabbed", XMLStringResGetLocStr(21, 1, "default").c_str());
  EXPECT_STREQ("default", XMLStringResGetLocStr(99, 1, "default").c_str());
  // The global points at fTable itself, so changing its language takes effect in the next lookup.
  // 12:3 has no French text, which brings back the default.
  fTable.SetLang(XMLStringRes::kLangFrench);
  EXPECT_STREQ("default", XMLStringResGetLocStr(12, 3, "default").c_str());
}

TEST_F(XMLStringResGlobal, CStyleLookupsSetErrorAndLeaveOutputOnMiss) {
  {
    GlobalTable none(nullptr);
    BString out("keep");
    // Cleared first so that the -1 checked below can only come from this lookup.
    gBResError = 0;
    GetIndStringAsBString(&out, 12, 3);
    EXPECT_EQ(-1, BResError());
    EXPECT_STREQ("keep", out.c_str());
    EXPECT_EQ(0, GetIndStringAsInt(20, 1));
  }
  GlobalTable set(&fTable);

  BString out("keep");
  GetIndStringAsBString(&out, 12, 3);
  EXPECT_EQ(0, BResError());
  EXPECT_STREQ("Size", out.c_str());
  // A miss keeps the "Size" of the previous lookup, where GetStringRes would have emptied the
  // output; callers have to check the error value.
  GetIndStringAsBString(&out, 99, 3);
  EXPECT_EQ(-1, BResError());
  EXPECT_STREQ("Size", out.c_str());

  char buf[64] = "keep";
  GetIndStringAsCString(buf, 99, 1);
  EXPECT_EQ(-1, gBResError);
  EXPECT_STREQ("keep", buf);
  GetIndStringAsCString(buf, 21, 1);
  EXPECT_EQ(0, gBResError);
  EXPECT_STREQ("Line one\nLine two\tTabbed", buf);
  // The last two arguments switch newlines and tabs, in that order.
  GetIndStringAsCStringEx(buf, 21, 1, 0, 1);
  EXPECT_STREQ("Line one\\nLine two\tTabbed", buf);
  GetIndStringAsCStringEx(buf, 21, 1, 1, 0);
  EXPECT_STREQ("Line one\nLine two\\tTabbed", buf);

  EXPECT_EQ(42, GetIndStringAsInt(20, 1));
  EXPECT_EQ(0, gBResError);
  // Zero is also a possible number, so only gBResError tells a miss from a stored 0.
  EXPECT_EQ(0, GetIndStringAsInt(99, 1));
  EXPECT_EQ(-1, gBResError);
}

TEST(XMLStringRes, IntLookupHoldsNumbersPastTheIntRangeAtItsEnds) {
  // A number text too large for an int gives the nearest int, never the
  // value cut to its low 32 bits (4294967308 is not 12).
  XMLStringRes table;
  ASSERT_TRUE(table.OpenResFile(DataFile("wrapping_ids.xml").c_str(), false));
  GlobalTable set(&table);
  const struct {
    int language;
    short minor;
    int expected;
  } cases[] = {
      {XMLStringRes::kLangEnglish, 1, INT_MAX},
      {XMLStringRes::kLangGerman, 1, INT_MIN},
      {XMLStringRes::kLangEnglish, 2, INT_MIN},
      {XMLStringRes::kLangGerman, 2, 12},
  };
  for (const auto& c : cases) {
    table.SetLang(static_cast<XMLStringRes::E_Language>(c.language));
    EXPECT_EQ(c.expected, GetIndStringAsInt(50, c.minor)) << c.language << ":" << c.minor;
    // A number held at the end of the int range still counts as found and sets no error.
    EXPECT_EQ(0, BResError());
  }
}

TEST_F(XMLStringResGlobal, PascalStrings) {
  GlobalTable set(&fTable);
  char buf[64];
  GetIndPString(buf, 20, 2);
  EXPECT_EQ(0, gBResError);
  // The first byte holds the length. It is read as unsigned because plain char may be signed, and
  // the 255 checked further down would then compare as -1.
  EXPECT_EQ(10, static_cast<unsigned char>(buf[0]));
  EXPECT_EQ(0, memcmp(buf + 1, "Ten bytes!", 10));

  char keep[8] = "abc";
  GetIndPString(keep, 99, 1);
  EXPECT_EQ(-1, gBResError);
  EXPECT_STREQ("abc", keep);

  // In place, and cut at 255 bytes rather than wrapping the length byte.
  std::vector<char> big(301, 'q');
  big[300] = '\0';
  // Source and destination are the same buffer, so the text has to move up one byte without
  // overwriting what is still to be copied. Its 300 bytes are cut to 255; a wrapped length byte
  // would read 300 - 256 = 44.
  XCopyCtoP(big.data(), big.data());
  EXPECT_EQ(255, static_cast<unsigned char>(big[0]));
  EXPECT_EQ('q', big[255]);
  char small[8];
  XCopyCtoP(small, "");
  EXPECT_EQ(0, small[0]);
}

// The hook has no console: messages of any length are formatted and
// dropped, and nothing reaches the program's output or error streams.
TEST(XMLStringRes, ConsoleMessageWritesNothingWhateverItsLength) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::string longText(5000, 'x');
  ConsoleMessage("%s", longText.c_str());
  ConsoleMessage("%s   \n\t", std::string(4094, 'y').c_str());
  ConsoleMessage("%d %s", 3, "short");
  ConsoleMessage(nullptr);
  // Pushes out text still held in the stream buffers while the captures are active, so that it
  // would count against the test.
  fflush(stdout);
  fflush(stderr);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST(XMLStringRes, MessageDialogShowsTitleAndMessage) {
  testing::internal::CaptureStderr();
  EXPECT_TRUE(PB_MessageDialog(nullptr, "Missing file", "The file is gone."));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("Missing file"));
  EXPECT_NE(std::string::npos, err.find("The file is gone."));
}

}  // namespace
