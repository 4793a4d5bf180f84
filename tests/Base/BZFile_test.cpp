#include "BZFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "BFileTestHelpers.h"

using bfiletest::ReadBytes;
using bfiletest::ReadGzip;
using bfiletest::TempDir;
using bfiletest::WriteBytes;
using bfiletest::WriteGzip;

namespace {

class BZFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.Ok()); }

  static std::string ReadAll(BFile& f) {
    std::string text;
    for (int c = f.getc(); c >= 0; c = f.getc()) text += static_cast<char>(c);
    return text;
  }

  TempDir dir_;
};

TEST_F(BZFileTest, RoundTripThroughGzip) {
  std::string path = dir_.File("scene.dvz");
  // Long enough for several read-ahead blocks, with every byte value.
  std::string expected;
  {
    BZFile w(path.c_str(), "wb");
    ASSERT_TRUE(w.IsOpen());
    for (int i = 0; i < 20000; ++i) {
      ASSERT_TRUE(w.printf("vertex %d %.3f %s\n", i, i * 0.5, "name"));
      expected += "vertex " + std::to_string(i) + " " + std::to_string(i / 2) + (i % 2 ? ".500" : ".000") + " name\n";
    }
    EXPECT_TRUE(w.printf("%s", "")) << "an empty text counts as written";
    EXPECT_EQ(static_cast<long>(expected.size()), w.size()) << "the bytes written so far";
    EXPECT_EQ(static_cast<long>(expected.size()), w.tell());
    EXPECT_EQ(Z_OK, w.flush());
    EXPECT_TRUE(w.Close());
  }
  std::string raw = ReadBytes(path);
  ASSERT_GE(raw.size(), 2u);
  EXPECT_EQ("\x1f\x8b", raw.substr(0, 2));
  EXPECT_LT(raw.size(), expected.size() / 4) << "the text was compressed";
  EXPECT_EQ(expected, ReadGzip(path)) << "zlib reads what BZFile wrote";

  BZFile r(path.c_str(), "rb");
  ASSERT_TRUE(r.IsOpen());
  EXPECT_TRUE(r.VerifyChecksum());
  EXPECT_EQ(static_cast<long>(expected.size()), r.size()) << "the real uncompressed size";
  char line[64];
  ASSERT_TRUE(r.bfgets(line, sizeof line));
  EXPECT_STREQ("vertex 0 0.000 name\n", line);
  EXPECT_EQ(20, r.tell()) << "the position in the text, not where zlib stands";
  EXPECT_EQ(static_cast<long>(expected.size()), r.size()) << "asking again changes nothing";
  EXPECT_EQ(expected.substr(20), ReadAll(r));
  EXPECT_TRUE(r.rewind());
  EXPECT_EQ(0, r.tell());
  EXPECT_EQ(expected, ReadAll(r));
  EXPECT_TRUE(r.Close());
  EXPECT_EQ(-1, r.size());
  EXPECT_EQ(0, r.tell());
}

TEST_F(BZFileTest, ReadsGzipMadeByZlibAndPlainFiles) {
  std::string gz = dir_.File("two-members.gz");
  ASSERT_TRUE(WriteGzip(gz, {"first member\n", "", "second\nthird"}));
  {
    BZFile f(gz.c_str(), "rb");
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(25, f.size());
    char line[32];
    EXPECT_TRUE(f.bfgets(line, sizeof line));
    EXPECT_STREQ("first member\n", line);
    EXPECT_TRUE(f.bfgets(line, sizeof line));
    EXPECT_STREQ("second\n", line) << "the next member follows on";
    EXPECT_TRUE(f.bfgets(line, sizeof line));
    EXPECT_STREQ("third", line) << "the last line without a line end";
    EXPECT_FALSE(f.bfgets(line, sizeof line));
    EXPECT_FALSE(f.fillBuffer()) << "the stream is at its end";
  }

  std::string plain = dir_.File("plain.txt");
  WriteBytes(plain, "just text\n");
  BZFile p(plain.c_str(), "rb");
  ASSERT_TRUE(p.IsOpen());
  EXPECT_EQ(10, p.size());
  EXPECT_EQ("just text\n", ReadAll(p));

  std::string empty = dir_.File("empty");
  WriteBytes(empty, "");
  BZFile e(empty.c_str(), "rb");
  ASSERT_TRUE(e.IsOpen());
  EXPECT_EQ(0, e.size());
  EXPECT_EQ(-1, e.getc());
}

TEST_F(BZFileTest, DamagedGzipHasNoKnownSize) {
  std::string path = dir_.File("cut.gz");
  ASSERT_TRUE(WriteGzip(path, {std::string(5000, 'a') + "tail"}));
  std::string raw = ReadBytes(path);
  WriteBytes(path, raw.substr(0, raw.size() - 6));
  BZFile f(path.c_str(), "rb");
  ASSERT_TRUE(f.IsOpen());
  EXPECT_EQ(-1, f.size());
}

// A gzip stream that is damaged or cut short ends the bytes early, as the
// true end would; the file says which it was, so that part of a file is not
// taken for all of it. It used to read as an ordinary end.
TEST_F(BZFileTest, DamagedOrCutStreamIsAReadErrorNotTheEnd) {
  // Several read-ahead blocks, so that part of the text comes before the
  // damage is met.
  std::string text;
  for (int i = 0; i < 30000; ++i) text += "line " + std::to_string(i * 7919 % 100003) + "\n";
  const std::string gz = dir_.File("whole.gz");
  ASSERT_TRUE(WriteGzip(gz, {text}));
  const std::string raw = ReadBytes(gz);
  for (const auto& c : testsupport::GzipFormsOf(raw, text)) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.File("case.gz");
    WriteBytes(path, c.bytes);
    BZFile f(path.c_str(), "rb");
    ASSERT_TRUE(f.IsOpen());
    EXPECT_FALSE(f.ReadFailed()) << "nothing read yet";
    const std::string got = ReadAll(f);
    EXPECT_EQ(c.damaged, f.ReadFailed());
    if (!c.damaged) {
      EXPECT_EQ(text, got);
    }
    // zlib does not go back over data it found damaged; the error stays
    // until a move succeeds.
    const bool moved = f.rewind();
    EXPECT_EQ(moved, !f.ReadFailed());
  }
}

TEST_F(BZFileTest, AppendingAddsAMemberToAnExistingFile) {
  std::string path = dir_.File("log.gz");
  {
    BZFile missing(path.c_str(), "ab");
    EXPECT_FALSE(missing.IsOpen()) << "appending does not create the file";
  }
  {
    BZFile w(path.c_str(), "wb");
    ASSERT_TRUE(w.IsOpen());
    EXPECT_TRUE(w.printf("one\n"));
  }
  {
    BZFile a(path.c_str(), "ab");
    ASSERT_TRUE(a.IsOpen());
    EXPECT_TRUE(a.printf("two %d\n", 2));
    EXPECT_EQ(-1, a.size()) << "the text already in the file is not known";
    EXPECT_TRUE(a.Close());
  }
  EXPECT_EQ("one\ntwo 2\n", ReadGzip(path));
}

TEST_F(BZFileTest, SeekCountsFromWhatWasRead) {
  std::string path = dir_.File("seek.gz");
  ASSERT_TRUE(WriteGzip(path, {"0123456789"}));
  BZFile f(path.c_str(), "rb");
  ASSERT_TRUE(f.IsOpen());
  EXPECT_EQ('0', f.getc());
  EXPECT_EQ(3, f.seek(2, SEEK_CUR));
  EXPECT_EQ('3', f.getc());
  EXPECT_EQ(7, f.seek(7, SEEK_SET));
  EXPECT_EQ('7', f.getc());
  EXPECT_TRUE(f.ungetc('x'));
  EXPECT_TRUE(f.rewind());
  EXPECT_EQ('0', f.getc()) << "a byte pushed back before a rewind is dropped";
  EXPECT_EQ('1', f.getc());
  f.clear();
}

// The gzip file hands out whole lines from its read-ahead buffer in one
// piece; every line must come out exactly as the plain file's byte-by-byte
// line reader gives it: line ends of every kind, continuations, byte 0,
// lines across the read-ahead boundary and pieces of long lines, mixed with
// single bytes taken and pushed back.
TEST_F(BZFileTest, LinesMatchTheByteByByteReaderAcrossReadAheadBlocks) {
  std::string text;
  const char* const ends[] = {"\n", "\r\n", "\r", "\\\n", "\\\r\n", "\n\n"};
  for (int i = 0; text.size() < 3 * BFile::kReadAheadSize; ++i) {
    text += "f " + std::to_string(i) + std::string(static_cast<size_t>(i * 37 % 150), 'x');
    if (i % 97 == 0) text += std::string(1, '\0') + "after zero";
    text += ends[i % 6];
  }
  text += "last line without an end";
  const std::string path = dir_.File("lines.obj");
  ASSERT_TRUE(WriteBytes(path, text));

  for (int size : {2, 5, 64, 4096}) {
    SCOPED_TRACE(size);
    BFile plain(path.c_str(), "rb");
    BZFile packed(path.c_str(), "rb");
    ASSERT_TRUE(plain.IsOpen() && packed.IsOpen());
    std::vector<char> a(static_cast<size_t>(size)), b(static_cast<size_t>(size));
    for (int n = 0;; ++n) {
      if (n % 11 == 5) {
        // A byte taken and pushed back goes out with the next line.
        const int c = plain.getc();
        ASSERT_EQ(c, packed.getc());
        plain.ungetc(c);
        packed.ungetc(c);
      }
      std::fill(a.begin(), a.end(), '#');
      std::fill(b.begin(), b.end(), '#');
      const bool gotA = plain.bfgets(a.data(), size);
      const bool gotB = packed.bfgets(b.data(), size);
      ASSERT_EQ(gotA, gotB) << "line " << n;
      if (!gotA) break;
      ASSERT_EQ(std::string(a.data(), a.size()), std::string(b.data(), b.size())) << "line " << n;
      ASSERT_EQ(plain.tell(), packed.tell()) << "line " << n;
    }
  }
}

TEST_F(BZFileTest, OpenFailures) {
  BZFile closed;
  EXPECT_FALSE(closed.IsOpen());
  EXPECT_EQ(-1, closed.getc());
  EXPECT_FALSE(closed.printf("x"));
  EXPECT_EQ(0, closed.seek(0, SEEK_SET));
  EXPECT_EQ(-1, closed.flush());
  EXPECT_FALSE(closed.rewind());
  EXPECT_TRUE(closed.Close());
  BSysStr none("");
  EXPECT_FALSE(closed.Open(none, "rb"));
  BSysStr missing((dir_.File("none/x.gz")).c_str());
  EXPECT_FALSE(closed.Open(missing, "wb")) << "the gzip writer makes no folders";
}

}  // namespace
