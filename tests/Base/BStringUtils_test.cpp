/*
 * Tests the free string helpers: case-blind comparison, path splitting, trimming of decimals,
 * joining of colon-separated paths and generation of unique names. Most tests walk a table of
 * inputs and expected texts, with the odd inputs (null, empty, lone separators) in the same table
 * or checked right after it. The name generators have no fixed result, so their tests check the
 * format, the time range and uniqueness instead.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BString.h"
#include "BStringUtils.h"

// ---------------------------------------------------------------------------
// bsStricmp

TEST(BStringUtilsTest, StricmpComparesLoweredBytes) {
  struct Case {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"abc", "ABD", -1}, {"a", "A", 0}, {"ABC", "abc", 0}, {"ab", "a", 1},
      {"", "a", -1},      {"", "", 0},   {nullptr, "", 0},  {"x", nullptr, 1},
  };
  // A null pointer compares like an empty string. Only the sign is checked here, because the size
  // of the result depends on the bytes.
  for (const Case& c : cases) {
    int r = bsStricmp(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
  }
  // The result is the difference of the first unequal lowered bytes, here -2.
  EXPECT_EQ(bsStricmp("a", "c"), 'a' - 'c');
  // The string's case-blind comparison is the same function.
  EXPECT_EQ(BString("abc").CmpNoCase("ABD"), bsStricmp("abc", "ABD"));
  EXPECT_TRUE(BString("Hello").IsSameAs("hELLO", false));
}

// ---------------------------------------------------------------------------
// bsSplitPath

TEST(BStringUtilsTest, SplitPath) {
  // The folder ends at the last slash, and the extension starts at the last dot after it, so the
  // dot in "a.b/c" counts for nothing. A leading dot belongs to the name only when there is no
  // folder: ".profile" is all name, "dir/.profile" all extension.
  struct Case {
    const char *path, *folder, *name, *ext;
  } cases[] = {
      {"/a/b.c/file.tar.gz", "/a/b.c", "file.tar", "gz"},
      {".profile", "", ".profile", ""},
      {"dir/.profile", "dir", "", "profile"},
      {"file", "", "file", ""},
      {"/abs/name.", "/abs", "name", ""},
      {"/", "", "", ""},
      {"", "", "", ""},
      {"a.b/c", "a.b", "c", ""},
  };
  for (const Case& c : cases) {
    // Filled beforehand, so that an empty part must really be written and not just left alone.
    BString f("old"), n("old"), e("old");
    bsSplitPath(c.path, &f, &n, &e);
    EXPECT_STREQ(f.c_str(), c.folder) << c.path;
    EXPECT_STREQ(n.c_str(), c.name) << c.path;
    EXPECT_STREQ(e.c_str(), c.ext) << c.path;
  }
}

TEST(BStringUtilsTest, SplitPathNullInputsAndAliasedOutput) {
  BString f("keep"), n("keep"), e("keep");
  // A null path leaves the outputs as they were, whereas an empty path clears them.
  bsSplitPath(nullptr, &f, &n, &e);
  EXPECT_STREQ(f.c_str(), "keep");
  EXPECT_STREQ(n.c_str(), "keep");
  EXPECT_STREQ(e.c_str(), "keep");

  bsSplitPath("x/y.z", nullptr, &n, nullptr);
  EXPECT_STREQ(n.c_str(), "y");

  // The path may be the text of one of the outputs.
  BString p("some/dir/file.txt");
  // Writing the folder into p replaces the very text being split, so name and extension must not
  // be read from it afterwards.
  bsSplitPath(p.c_str(), &p, &n, &e);
  EXPECT_STREQ(p.c_str(), "some/dir");
  EXPECT_STREQ(n.c_str(), "file");
  EXPECT_STREQ(e.c_str(), "txt");
}

// ---------------------------------------------------------------------------
// bsCompactFloat

TEST(BStringUtilsTest, CompactFloat) {
  // maxDecimals limits only trailing zeros; other digits stay, as in "1.2345" with 2. With 0 the
  // point survives ("1."), with -1 it goes too ("1"). Text that is not a plain number comes back
  // unchanged.
  struct Case {
    const char* text;
    int maxDecimals;
    const char* want;
  } cases[] = {
      {"1.2500", 2, "1.25"},  {"1.2345", 2, "1.2345"}, {"1.000", 0, "1."},     {"1.000", -1, "1"},
      {"1.000", 1, "1.0"},    {"10.0", -1, "10"},      {"100", -1, "100"},     {"12.", -1, "12"},
      {"-0.500", 0, "-0.5"},  {"abc.0", -1, "abc.0"},  {"1.2.30", -1, "1.2.30"}, {"", -1, ""},
      {"1.0 ", -1, "1.0 "},   {"1.50e10", -1, "1.50e10"},  // exponent digits are part of the value
  };
  for (const Case& c : cases)
    EXPECT_STREQ(bsCompactFloat(c.text, c.maxDecimals).c_str(), c.want) << c.text << " " << c.maxDecimals;
  EXPECT_STREQ(bsCompactFloat(nullptr, 2).c_str(), "");
}

// ---------------------------------------------------------------------------
// MakeFileStr

TEST(BStringUtilsTest, MakeFileStrJoinsWithOneColon) {
  struct Case {
    const char *folder, *name, *want;
  } cases[] = {
      {"", ":file", "file"},         {"", "file", "file"},         {"", "", ""},
      {"Disk:", "", "Disk:"},        {"Disk", "", "Disk:"},        {"Disk:", ":file", "Disk:file"},
      {"Disk:", "file", "Disk:file"}, {"Disk", ":file", "Disk:file"}, {"Disk:Folder", "file", "Disk:Folder:file"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(BStringUtils::MakeFileStr(c.folder, c.name).c_str(), c.want) << c.folder << " + " << c.name;

  BString folder("Disk:");
  // Compares addresses, not characters: with nothing to append, the result shares the folder's
  // buffer.
  EXPECT_EQ(BStringUtils::MakeFileStr(folder, "").c_str(), folder.c_str());  // shared copy
}

// ---------------------------------------------------------------------------
// Unique names

TEST(BStringUtilsTest, MakeUuidStringIsUpperCaseVersion4) {
  BString a = MakeUuidString();
  BString b = MakeUuidString();
  ASSERT_EQ(a.length(), 36u);
  EXPECT_STRNE(a.c_str(), b.c_str());
  for (size_t i = 0; i < a.length(); ++i) {
    char c = a[i];
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(c, '-') << i;
    else
      EXPECT_TRUE(isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << a.c_str();
  }
  EXPECT_EQ(a[14], '4');
  // The digit at index 19 carries the variant, whose top two bits are 10, which leaves 8, 9, A or
  // B.
  EXPECT_NE(std::string("89AB").find(a[19]), std::string::npos);
}

TEST(BStringUtilsTest, ShortUUIDIsSecondsThenCounter) {
  // Taken before and after the calls, since the second may change in between.
  time_t before = time(nullptr);
  BString a = BMakeShortUUID();
  BString b = BMakeShortUUID();
  time_t after = time(nullptr);
  std::string sa(a.c_str()), sb(b.c_str());
  size_t ua = sa.find('_'), ub = sb.find('_');
  ASSERT_NE(ua, std::string::npos);
  ASSERT_NE(ub, std::string::npos);
  unsigned long secs = std::stoul(sa.substr(0, ua));
  EXPECT_GE(secs, static_cast<unsigned long>(before));
  EXPECT_LE(secs, static_cast<unsigned long>(after));
  // Holds only while no other thread asks for a name between the two calls.
  EXPECT_EQ(std::stoi(sb.substr(ub + 1)), std::stoi(sa.substr(ua + 1)) + 1);
}

TEST(BStringUtilsTest, ShortUUIDsFromManyThreadsAreUnique) {
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&names, t] {
      // Each thread appends only to its own vector, and names is sized beforehand, so no lock is
      // needed.
      for (int i = 0; i < kEach; ++i) names[t].emplace_back(BMakeShortUUID().c_str());
    });
  for (auto& th : threads) th.join();
  std::set<std::string> counters;
  // Only the counters are compared: whole names could differ by their seconds and hide a repeated
  // counter. 8 threads with 500 names each must give 4000 different ones.
  for (const auto& v : names)
    for (const auto& n : v) counters.insert(n.substr(n.find('_') + 1));
  EXPECT_EQ(counters.size(), static_cast<size_t>(kThreads * kEach));
}
