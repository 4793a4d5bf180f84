/*
 * Exercises a text file held in memory: formatted printing appends to the text, and word, number,
 * line and character reads take it from a separate read position. Rewinding moves only that
 * position back to the start, closing blocks access but keeps the text, and Init empties it. The
 * checks depend on their order, since each read continues where the one before stopped.
 */
#include "BSFile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BSFileTest, ReadsWhatWasPrinted) {
  BSFile f("w", 64);
  ASSERT_TRUE(f.IsOpen());
  EXPECT_EQ(0, f.size());
  EXPECT_TRUE(f.printf("name \"a b\" %d %.1f\n", 42, 2.5));
  EXPECT_TRUE(f.printf("%s", "second line"));
  // The first line is 18 characters with its line end, and "second line" adds 11.
  EXPECT_EQ(29, f.size());
  EXPECT_TRUE(f.rewind());
  char word[16];
  EXPECT_TRUE(f.getword(word, sizeof word));
  EXPECT_STREQ("name", word);
  EXPECT_TRUE(f.getword(word, sizeof word));
  EXPECT_STREQ("a b", word);
  int i = 0;
  double d = 0;
  EXPECT_TRUE(f.getint(&i));
  EXPECT_EQ(42, i);
  EXPECT_TRUE(f.getdouble(&d));
  EXPECT_EQ(2.5, d);
  EXPECT_EQ(18, f.tell()) << "the line end after the number was read and pushed back";
  char line[32];
  // The pushed-back line end is still delivered here, although tell already counted it.
  EXPECT_TRUE(f.bfgets(line, sizeof line));
  EXPECT_STREQ("\n", line);
  EXPECT_TRUE(f.bfgets(line, sizeof line));
  EXPECT_STREQ("second line", line);
  EXPECT_FALSE(f.bfgets(line, sizeof line));
}

TEST(BSFileTest, UsedUpUntilRewind) {
  BSFile f("w", 0);
  EXPECT_EQ(-1, f.getc()) << "an empty text";
  EXPECT_TRUE(f.printf("ab"));
  EXPECT_EQ('a', f.getc());
  EXPECT_EQ('b', f.getc());
  EXPECT_EQ(-1, f.getc());
  EXPECT_EQ(-1, f.getc());
  EXPECT_EQ(2, f.tell());
  // Text appended after the reads is read next.
  EXPECT_TRUE(f.printf("c"));
  // The earlier -1 results do not stick: the read position stayed at 2, where the new character
  // landed.
  EXPECT_EQ('c', f.getc());
  EXPECT_TRUE(f.rewind());
  EXPECT_EQ(0, f.tell());
  EXPECT_EQ('a', f.getc());
}

TEST(BSFileTest, CloseKeepsTheTextAndInitEmptiesIt) {
  BSFile f;
  EXPECT_FALSE(f.IsOpen());
  EXPECT_FALSE(f.printf("x"));
  EXPECT_EQ(0, f.tell());
  EXPECT_TRUE(f.Open("w", 1000));
  EXPECT_TRUE(f.printf("%s", "kept"));
  f.ShrinkMemory();
  EXPECT_TRUE(f.Close());
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(-1, f.getc());
  EXPECT_FALSE(f.rewind());
  EXPECT_EQ(4, f.size());
  // Reopening with size 0 does not discard the four characters printed before Close.
  EXPECT_TRUE(f.Open("r", 0));
  EXPECT_EQ('k', f.getc());
  f.Init();
  EXPECT_EQ(0, f.size());
  EXPECT_EQ(-1, f.getc());
  EXPECT_EQ(-1, f.seek(0, SEEK_SET)) << "no stream behind a memory file";
  EXPECT_EQ(-1, f.flush());
  f.clear();
}

TEST(BSFileTest, LongTexts) {
  BSFile f("w", 0);
  std::string big(10000, 'q');
  EXPECT_TRUE(f.printf("%s %s\n", big.c_str(), big.c_str()));
  // Two words of 10000, one space and one line end.
  EXPECT_EQ(20002, f.size());
  f.rewind();
  BString s;
  EXPECT_TRUE(f.getwordBStr(s));
  EXPECT_EQ(big, s.c_str());
  // The count covers the second word alone, without the separating space or the line end.
  EXPECT_EQ(10000, f.readUntilEOLBStr(s, false));
  EXPECT_EQ(big, s.c_str());
}

}  // namespace
