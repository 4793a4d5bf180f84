/*
 * Runs the BFile readers and writers against real, gzip and in-memory content and compares the
 * bytes, counts and positions they give back. The reader tests take a Kind as parameter: Open
 * stores the given bytes in that form and returns a BFile pointer, so one set of expected values
 * has to hold for the four forms. LinesOf builds on Open and drains bfgets into a vector for
 * comparison. The later tests work on files in a scratch folder, on /dev/full and on a child
 * process, where the result of Close and the order of write, close and read back matter. The hook
 * test changes global function pointers and the locale tests change the calling thread's locale,
 * so both have to put the old state back.
 */
#include "BFile.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BFileTestHelpers.h"
#include "BPath.h"
#include "BProcess.h"
#include "BSFile.h"
#include "BZFile.h"

using bfiletest::ReadBytes;
using bfiletest::TempDir;
using bfiletest::WriteBytes;
using bfiletest::WriteGzip;

namespace {

// A memory file holding exactly the given bytes (byte 0 included).
class LoadedMemoryFile : public BSFile {
 public:
  // The length goes in explicitly because a bare C string would end at the first zero byte.
  explicit LoadedMemoryFile(const std::string& bytes) : BSFile("r", 0) {
    fText.InitWith(bytes.data(), 0, bytes.size());
  }
};

// kGzip and kPlainThroughGzip are both read by BZFile; the second holds uncompressed bytes, which
// zlib passes through unchanged. A new kind needs a case in Open and in KindName and an entry in
// the instantiation below the reader tests.
enum class Kind { kDisk, kGzip, kPlainThroughGzip, kMemory };

// The result becomes part of the test name, where GoogleTest wants unique names of letters and
// digits. The "?" is reached for a value outside the enum and would not make a valid name.
const char* KindName(Kind k) {
  switch (k) {
    case Kind::kDisk:
      return "Disk";
    case Kind::kGzip:
      return "Gzip";
    case Kind::kPlainThroughGzip:
      return "PlainThroughGzip";
    case Kind::kMemory:
      return "Memory";
  }
  return "?";
}

// Every reader runs on each kind of file: they share one implementation over
// getc and ungetc, and the gzip file reads lines its own way.
class BFileReaders : public ::testing::TestWithParam<Kind> {
 protected:
  // Gives null when the scratch folder or the gzip file could not be made, which callers check
  // before use. A disk file that fails to open still comes back as an object, so LinesOf also asks
  // IsOpen. The counter gives a new name per call: tests that hold f and g open together would
  // otherwise overwrite the first file with the second.
  std::unique_ptr<BFile> Open(const std::string& bytes) {
    if (!dir_.Ok()) return nullptr;
    std::string path = dir_.File("f" + std::to_string(count_++));
    switch (GetParam()) {
      case Kind::kDisk:
        WriteBytes(path, bytes);
        return std::make_unique<BFile>(path.c_str(), "rb");
      case Kind::kGzip:
        if (!WriteGzip(path, {bytes})) return nullptr;
        return std::make_unique<BZFile>(path.c_str(), "rb");
      case Kind::kPlainThroughGzip:
        WriteBytes(path, bytes);
        return std::make_unique<BZFile>(path.c_str(), "rb");
      case Kind::kMemory:
        return std::make_unique<LoadedMemoryFile>(bytes);
    }
    return nullptr;
  }

  // All logical lines bfgets hands out, with the buffer size given.
  std::vector<std::string> LinesOf(const std::string& bytes, int size = 256) {
    std::vector<std::string> lines;
    std::unique_ptr<BFile> f = Open(bytes);
    // The marker text makes a failed open show up in the comparison; an empty vector would look
    // the same as an empty file.
    if (!f || !f->IsOpen()) return {"<not open>"};
    std::vector<char> buf(static_cast<size_t>(size));
    while (f->bfgets(buf.data(), size)) {
      lines.emplace_back(buf.data());
      // A reader that never reports the end would loop forever here; the limit turns that into a
      // failed comparison.
      if (lines.size() > 1000) break;
    }
    return lines;
  }

  // GoogleTest builds a new fixture for each test, so the folder is empty and the counter is 0 at
  // the start. The files are locals of the test bodies and are closed before the folder goes.
  TempDir dir_;
  int count_ = 0;
};

using Lines = std::vector<std::string>;

// A continuation keeps the length of the text: the backslash and the bytes of its line end become
// one space each. So "a\", LF, "b" gives two spaces between a and b, and the CR LF form gives
// three. The \xFF case guards against taking that byte, which is -1 as a signed char, for the end
// of the file.
TEST_P(BFileReaders, LogicalLinesEndWithOneLFWhateverTheLineEnd) {
  struct Case {
    const char* name;
    std::string in;
    Lines out;
  } cases[] = {
      {"LF", "a\nb\n", {"a\n", "b\n"}},
      {"CR", "a\rb\r", {"a\n", "b\n"}},
      {"CRLF", "a\r\nb\r\n", {"a\n", "b\n"}},
      {"mixed", "a\rb\nc\r\nd\n", {"a\n", "b\n", "c\n", "d\n"}},
      {"empty CRLF lines", "\r\n\r\nx\r\n", {"\n", "\n", "x\n"}},
      {"LF CR is two line ends", "a\n\rb\n", {"a\n", "\n", "b\n"}},
      {"CRLF then an empty LF line", "a\r\n\nb\n", {"a\n", "\n", "b\n"}},
      {"last line without a line end", "a\nlast", {"a\n", "last"}},
      {"only a last line", "only", {"only"}},
      {"empty file", "", {}},
      {"every byte value is a byte", std::string("\xFF\x01 x\n", 5), {std::string("\xFF\x01 x\n", 5)}},
      {"continuation with LF", "a\\\nb\n", {"a  b\n"}},
      {"continuation with CR", "a\\\rb\r", {"a  b\n"}},
      {"continuation with CRLF", "a\\\r\nb\r\n", {"a   b\n"}},
      {"two continuations", "a\\\nb\\\nc\nd\n", {"a  b  c\n", "d\n"}},
      {"continuation at the end", "a\\\n", {"a  "}},
      {"a lone backslash continues too", "\\\nx\n", {"  x\n"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, LinesOf(c.in)) << c.name;
}

// A size of 4 leaves room for three bytes and the terminator, so "abcdef" and its LF come as
// "abc", "def" and a lone LF. A caller can therefore tell a finished line by the LF at the end of
// the piece. With size 1 the three bytes of the input take three calls, each handing out an empty
// string.
TEST_P(BFileReaders, OverlongLinesComeInPiecesWithoutLosingBytes) {
  EXPECT_EQ((Lines{"abc", "def", "\n", "gh\n"}), LinesOf("abcdef\ngh\n", 4));
  // A CR LF pair split by the full buffer is still one line end.
  EXPECT_EQ((Lines{"abc", "\n", "d\n"}), LinesOf("abc\r\nd\n", 4));
  // Size 1 holds no byte but still moves on.
  EXPECT_EQ(3u, LinesOf("ab\n", 1).size());

  std::unique_ptr<BFile> f = Open("x\n");
  ASSERT_TRUE(f);
  char buf[4] = "zz";
  EXPECT_TRUE(f->bfgets(buf, 0));
  EXPECT_STREQ("zz", buf) << "size 0 stores nothing";
}

TEST_P(BFileReaders, LineEndPairAcrossTheReadAheadBlock) {
  // The CR is the last byte of the first 64 KiB block and the LF the first
  // of the next, so the pair straddles a refill.
  std::string first(BFile::kReadAheadSize - 1, 'x');
  std::string text = first + "\r\ny\r\n";
  // The buffer is larger than the line, so the refill is what separates CR from LF, not a full
  // buffer. If the LF were missed, an extra empty line would stand between the two.
  EXPECT_EQ((Lines{first + "\n", "y\n"}), LinesOf(text, BFile::kReadAheadSize + 16));
}

// Unlike bfgets, gets leaves CR, LF and CR LF as they are and returns the number of bytes stored,
// line end included: "one" with CR LF counts 5. At the end it returns 0 and empties the buffer.
TEST_P(BFileReaders, GetsKeepsTheLineEnd) {
  std::unique_ptr<BFile> f = Open("one\r\ntwo\rthree\nfour");
  ASSERT_TRUE(f);
  char buf[64];
  EXPECT_EQ(5, f->gets(buf, sizeof buf));
  EXPECT_STREQ("one\r\n", buf);
  EXPECT_EQ(4, f->gets(buf, sizeof buf));
  EXPECT_STREQ("two\r", buf);
  EXPECT_EQ(6, f->gets(buf, sizeof buf));
  EXPECT_STREQ("three\n", buf);
  EXPECT_EQ(4, f->gets(buf, sizeof buf));
  EXPECT_STREQ("four", buf) << "the last line comes without a line end";
  EXPECT_EQ(0, f->gets(buf, sizeof buf));
  EXPECT_STREQ("", buf);
}

TEST_P(BFileReaders, GetsInASmallBuffer) {
  std::unique_ptr<BFile> f = Open("a\r\nb\nlonger\n");
  ASSERT_TRUE(f);
  char buf[8];
  // Size 1 has room for the terminator alone. The 0 it returns does not mean the end of the file,
  // and no byte is used up, as the next call still starts at 'a'.
  EXPECT_EQ(0, f->gets(buf, 1));
  EXPECT_EQ(2, f->gets(buf, 3));
  EXPECT_STREQ("a\r", buf) << "no room for the LF: the buffer stays terminated";
  EXPECT_EQ(2, f->gets(buf, 3));
  EXPECT_STREQ("b\n", buf) << "and the LF of the pair was used up";
  EXPECT_EQ(3, f->gets(buf, 4));
  EXPECT_STREQ("lon", buf);

  BString s;
  // The growing string takes up right where the small buffer stopped: "lon" was handed out, so
  // "ger" and the LF remain.
  EXPECT_EQ(4, f->getsBStr(s));
  EXPECT_STREQ("ger\n", s.c_str());
  EXPECT_EQ(0, f->getsBStr(s));
  EXPECT_TRUE(s.empty());
}

// Blanks at both ends go first and quotes after them, so a quoted text with spaces around it still
// loses its quotes, while the double space inside "hello  world" stays. The return value is the
// length after trimming. A lone quote, a blank line and the end of the file all give 0, so a
// caller can't find the end by this value.
TEST_P(BFileReaders, ReadUntilEOLTrimsAndUnquotes) {
  std::unique_ptr<BFile> f = Open("  \t hello  world \t \r\n\"quoted text\"\r\n\"open only\n\"\n  last line  ");
  ASSERT_TRUE(f);
  char buf[64];
  EXPECT_EQ(12, f->readUntilEOL(buf, sizeof buf, false));
  EXPECT_STREQ("hello  world", buf);
  EXPECT_EQ(11, f->readUntilEOL(buf, sizeof buf, true));
  EXPECT_STREQ("quoted text", buf);
  EXPECT_EQ(9, f->readUntilEOL(buf, sizeof buf, true));
  EXPECT_STREQ("open only", buf);
  EXPECT_EQ(0, f->readUntilEOL(buf, sizeof buf, true));
  EXPECT_STREQ("", buf) << "a lone quote";
  EXPECT_EQ(9, f->readUntilEOL(buf, sizeof buf, true));
  EXPECT_STREQ("last line", buf);
  EXPECT_EQ(0, f->readUntilEOL(buf, sizeof buf, true));

  std::unique_ptr<BFile> g = Open("  \"a b\"  \r\nplain \"x\"\n\n");
  ASSERT_TRUE(g);
  BString s;
  EXPECT_EQ(3, g->readUntilEOLBStr(s, true));
  EXPECT_STREQ("a b", s.c_str());
  EXPECT_EQ(9, g->readUntilEOLBStr(s, true));
  EXPECT_STREQ("plain \"x\"", s.c_str()) << "only a leading quote opens";
  EXPECT_EQ(0, g->readUntilEOLBStr(s, true));
  EXPECT_STREQ("", s.c_str());
}

TEST_P(BFileReaders, ReadUntilEOLPassesLinesThroughTheHooks) {
  // The hooks are global, so a destructor resets them. That also covers the early return of a
  // failed ASSERT, after which later tests would otherwise get altered lines.
  struct Restore {
    ~Restore() {
      gBZFileSpecialFunctionsProc = nullptr;
      gBZFileSpecialFunctionsBStrProc = nullptr;
    }
  } restore;
  gBZFileSpecialFunctionsProc = [](char* line, int size) {
    if (size > 0) line[0] = '#';
  };
  gBZFileSpecialFunctionsBStrProc = [](BString& line) { line += "!"; };
  std::unique_ptr<BFile> f = Open("abc\ndef\n");
  ASSERT_TRUE(f);
  char buf[16];
  EXPECT_EQ(3, f->readUntilEOL(buf, sizeof buf, false));
  EXPECT_STREQ("#bc", buf);
  BString s;
  // The count is taken after the hook has run: "def" has three bytes and the "!" makes it four.
  EXPECT_EQ(4, f->readUntilEOLBStr(s, false));
  EXPECT_STREQ("def!", s.c_str());
}

// An empty quoted name returns true with an empty buffer, so the end of the file has to be read
// from the return value and not from the text. A quote opens a name when it comes first; in
// next"word"x it is an ordinary byte.
TEST_P(BFileReaders, WordsAndQuotedNames) {
  std::unique_ptr<BFile> f = Open("  \"two words\" third\n\"\" \"cut\nnext\"word\"x");
  ASSERT_TRUE(f);
  char buf[32];
  EXPECT_TRUE(f->getword(buf, sizeof buf));
  EXPECT_STREQ("two words", buf);
  EXPECT_TRUE(f->getword(buf, sizeof buf));
  EXPECT_STREQ("third", buf);
  EXPECT_TRUE(f->getword(buf, sizeof buf));
  EXPECT_STREQ("", buf) << "an empty quoted name";
  EXPECT_TRUE(f->getword(buf, sizeof buf));
  EXPECT_STREQ("cut", buf) << "a line end ends an open quote; no byte of the name is lost";
  EXPECT_TRUE(f->getword(buf, sizeof buf));
  EXPECT_STREQ("next\"word\"x", buf) << "quotes inside a word are bytes";
  EXPECT_FALSE(f->getword(buf, sizeof buf));
  EXPECT_STREQ("", buf);
}

TEST_P(BFileReaders, WordsLongerThanTheBufferComeInPieces) {
  std::unique_ptr<BFile> f = Open("abcdef gh");
  ASSERT_TRUE(f);
  char buf[4];
  EXPECT_TRUE(f->getword(buf, sizeof buf));
  EXPECT_STREQ("abc", buf);
  EXPECT_TRUE(f->getword(buf, sizeof buf));
  EXPECT_STREQ("def", buf);
  EXPECT_TRUE(f->getword(buf, sizeof buf));
  EXPECT_STREQ("gh", buf);
  EXPECT_FALSE(f->getword(buf, 1));
  EXPECT_FALSE(f->getword(buf, 0));
  EXPECT_FALSE(f->getword(nullptr, 4));

  // The BString reader has no caller's buffer to fill, so a word of 5000 bytes and a quoted name
  // of 10001, space included, must come in one piece.
  std::string big(5000, 'w');
  std::unique_ptr<BFile> g = Open(big + " \"" + big + " " + big + "\" end");
  ASSERT_TRUE(g);
  BString s;
  EXPECT_TRUE(g->getwordBStr(s));
  EXPECT_EQ(big, s.c_str());
  EXPECT_TRUE(g->getwordBStr(s));
  EXPECT_EQ(big + " " + big, s.c_str());
  EXPECT_TRUE(g->getwordBStr(s));
  EXPECT_STREQ("end", s.c_str());
  EXPECT_FALSE(g->getwordBStr(s));
}

// A number ends at the first byte that doesn't fit, and that byte stays in the file. A caller that
// meets x gets false and would get it again and again until it takes the byte with getc, as done
// here. The call with a null pointer must not use up the 7 that the following getint expects.
TEST_P(BFileReaders, Integers) {
  std::unique_ptr<BFile> f = Open(" -12x 34\n- 99999999999999 -99999999999999 7");
  ASSERT_TRUE(f);
  long v = 0;
  EXPECT_TRUE(f->getlong(&v));
  EXPECT_EQ(-12, v);
  EXPECT_FALSE(f->getlong(&v)) << "x is no number";
  EXPECT_EQ('x', f->getc()) << "and stays unread";
  int i = 0;
  EXPECT_TRUE(f->getint(&i));
  EXPECT_EQ(34, i);
  EXPECT_TRUE(f->getlong(&v));
  EXPECT_EQ(0, v) << "a lone minus sign";
  EXPECT_TRUE(f->getlong(&v));
  EXPECT_EQ(INT_MAX, v) << "the value has the range of an int";
  EXPECT_TRUE(f->getlong(&v));
  EXPECT_EQ(INT_MIN, v);
  EXPECT_FALSE(f->getlong(nullptr));
  EXPECT_TRUE(f->getint(&i));
  EXPECT_EQ(7, i);
  EXPECT_FALSE(f->getint(&i));
}

TEST_P(BFileReaders, Reals) {
  // A sign counts at the start or right after the e, and a second point or a second e ends the
  // number. So "7e8e9" gives 7e8 and leaves 'e', and "1e2-" gives 100 and leaves '-'.
  struct Case {
    const char* in;
    double value;
    int next;  // the byte left unread, -1 for the end
  } cases[] = {
      {"1.5e-3,", 0.0015, ','},   {"  -2.25 ", -2.25, ' '}, {"2.5E+2x", 250.0, 'x'},
      {"1e5", 100000.0, -1},      {"3.", 3.0, -1},          {".5.6", 0.5, '.'},
      {"7e8e9", 7e8, 'e'},        {"1e2-", 100.0, '-'},     {"12abc", 12.0, 'a'},
      {"0.1\n", 0.1, '\n'},
  };
  for (const Case& c : cases) {
    std::unique_ptr<BFile> f = Open(c.in);
    ASSERT_TRUE(f);
    double d = -1;
    EXPECT_TRUE(f->getdouble(&d)) << c.in;
    EXPECT_DOUBLE_EQ(c.value, d) << c.in;
    EXPECT_EQ(c.next, f->getc()) << c.in;
  }

  // The first call collects the first minus alone, since the second one can't follow it, and
  // returns true with 0, replacing the 5. The second call then reads "-1". At x the read fails and
  // leaves the byte in place.
  std::unique_ptr<BFile> f = Open("--1 x");
  ASSERT_TRUE(f);
  double d = 5;
  EXPECT_TRUE(f->getdouble(&d));
  EXPECT_EQ(0.0, d) << "the collected text is a lone minus sign";
  float fl = 0;
  EXPECT_TRUE(f->getfloat(&fl));
  EXPECT_EQ(-1.0f, fl) << "the second minus sign was left unread";
  EXPECT_FALSE(f->getdouble(&d));
  EXPECT_EQ('x', f->getc());
}

TEST_P(BFileReaders, NumbersLongerThanTheScratchBufferStayBounded) {
  std::string digits(3 * BFile::kScratchSize, '1');
  std::unique_ptr<BFile> f = Open(digits + " 5");
  ASSERT_TRUE(f);
  long v = 0;
  // Four pieces mean that one piece holds fewer than kScratchSize digits: with one place taken by
  // the terminator, three pieces cover 3 * kScratchSize - 3 digits and the fourth has the last 3.
  // No piece can equal 5, as they consist of ones or are cut to INT_MAX, so the loop runs until
  // the separate 5.
  int pieces = 0;
  while (f->getlong(&v) && v != 5) ++pieces;
  EXPECT_EQ(4, pieces) << "a full scratch buffer ends a piece; the next read goes on";
  EXPECT_EQ(5, v);

  std::unique_ptr<BFile> g = Open("0." + digits + " 2.5");
  ASSERT_TRUE(g);
  double d = 0;
  EXPECT_TRUE(g->getdouble(&d));
  // One call reads the first piece. The digits cut off lie far below the tolerance, so the value
  // doesn't depend on where the buffer ends.
  EXPECT_NEAR(0.1111111, d, 1e-6);
}

// getspaces takes the six white-space bytes in one call and is also true at the end of an open
// file. ungetc has room for a single byte; once getc has handed it out again, reading goes on with
// the file's own 'b'.
TEST_P(BFileReaders, PushBackAndSpaces) {
  std::unique_ptr<BFile> f = Open(" \t\r\n\v\fab");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->getspaces());
  EXPECT_EQ('a', f->getc());
  EXPECT_TRUE(f->ungetc('a'));
  EXPECT_FALSE(f->ungetc('z')) << "one byte only";
  EXPECT_FALSE(f->ungetc(-1));
  EXPECT_EQ('a', f->getc());
  EXPECT_EQ('b', f->getc());
  EXPECT_EQ(-1, f->getc());
  EXPECT_FALSE(f->ungetc(-1)) << "pushing back the end has no effect";
  EXPECT_EQ(-1, f->getc());
  EXPECT_TRUE(f->getspaces());
}

// A byte pushed back belongs to the old position: after a move it would be
// read in place of the file's own byte.
TEST_P(BFileReaders, MovesDropAPushedBackByte) {
  std::unique_ptr<BFile> f = Open("abc");
  ASSERT_TRUE(f);
  EXPECT_EQ('a', f->getc());
  // The byte pushed back needn't be the one read. A 'z' is used because a leftover 'a' would look
  // just like the file's first byte.
  EXPECT_TRUE(f->ungetc('z'));
  EXPECT_TRUE(f->rewind());
  EXPECT_EQ('a', f->getc());
  EXPECT_EQ('b', f->getc());
}

TEST_P(BFileReaders, ClosedFilesFailEveryRead) {
  std::unique_ptr<BFile> f = Open("text 1 2.5\n");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->Close());
  EXPECT_FALSE(f->IsOpen());
  EXPECT_TRUE(f->Close()) << "closing twice is harmless";
  // A closed file mostly answers like one at its end: -1 from getc, 0 from the readers that count,
  // false from the others. getspaces differs: it is true at the end of an open file but false
  // here.
  char buf[16] = "zz";
  BString s("keep");
  long l;
  double d;
  EXPECT_EQ(-1, f->getc());
  EXPECT_FALSE(f->ungetc('a'));
  EXPECT_EQ(0, f->gets(buf, sizeof buf));
  EXPECT_EQ(0, f->getsBStr(s));
  EXPECT_EQ(0, f->readUntilEOL(buf, sizeof buf, true));
  EXPECT_FALSE(f->getword(buf, sizeof buf));
  EXPECT_FALSE(f->getwordBStr(s));
  EXPECT_FALSE(f->getlong(&l));
  EXPECT_FALSE(f->getdouble(&d));
  EXPECT_FALSE(f->getspaces());
  EXPECT_FALSE(f->bfgets(buf, sizeof buf));
  EXPECT_FALSE(f->printf("x"));
  EXPECT_FALSE(f->rewind());
}

TEST_P(BFileReaders, NumbersReadWithAPointUnderADecimalCommaLocale) {
  locale_t comma = bfiletest::LoadCommaLocale();
  if (comma == nullptr) GTEST_SKIP() << "the decimal-comma locale could not be loaded";
  auto check = [&] {
    locale_t previous = uselocale(comma);
    char probe[16];
    // Without this probe the test could pass with a locale that has no effect. With the comma in
    // force, a plain strtod would stop at the point and read 1.25 as 1.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ("1,5", probe) << "the locale is in effect";
    std::unique_ptr<BFile> f = Open("1.25 -0.5e1 word 3\n");
    ASSERT_TRUE(f);
    double d = 0;
    float fl = 0;
    EXPECT_TRUE(f->getdouble(&d));
    EXPECT_EQ(1.25, d);
    EXPECT_TRUE(f->getfloat(&fl));
    EXPECT_EQ(-5.0f, fl);
    char word[16];
    EXPECT_TRUE(f->getword(word, sizeof word));
    EXPECT_STREQ("word", word);
    int i = 0;
    EXPECT_TRUE(f->getint(&i));
    EXPECT_EQ(3, i);
    // The file is closed before the second probe, so that a locale left changed by either the
    // opening or the closing would show.
    f.reset();
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ("1,5", probe) << "opening and closing changed no locale";
    uselocale(previous);
  };
  check();
  // uselocale acts on the calling thread alone, so the second run covers a thread that sets the
  // locale for itself. The join has to come before freelocale, as a locale must not be freed while
  // a thread uses it.
  std::thread(check).join();
  freelocale(comma);
}

// The kind's name ends the test name, as in AllKinds/BFileReaders.Integers/Gzip, which lets a
// filter pick one kind.
INSTANTIATE_TEST_SUITE_P(AllKinds, BFileReaders,
                         ::testing::Values(Kind::kDisk, Kind::kGzip, Kind::kPlainThroughGzip, Kind::kMemory),
                         [](const ::testing::TestParamInfo<Kind>& info) { return KindName(info.param); });

// ---------------------------------------------------------------------------
// Opening

TEST(BFileOpen, FlagsGiveTheMode) {
  // Bit 0x002 selects writing: alone it gives "a", together with 0x200 it gives "w". Without it
  // the mode is "r" even when 0x200 is set. Bit 0x100 turns the b into a t, and 0x001 changes
  // nothing in these cases, so 0x203 is "wb" just like 0x202.
  struct Case {
    uint32_t flags;
    const char* mode;
  } cases[] = {
      {0x000, "rb"}, {0x001, "rb"}, {0x002, "ab"}, {0x202, "wb"}, {0x200, "rb"}, {0x203, "wb"},
      {0x003, "ab"}, {0x100, "rt"}, {0x101, "rt"}, {0x102, "at"}, {0x302, "wt"},
  };
  for (const Case& c : cases) {
    char mode[BFile::kModeSize];
    BFile::ModeForFlags(static_cast<BFile::BFileOpenFlags>(c.flags), mode);
    EXPECT_STREQ(c.mode, mode) << std::hex << c.flags;
  }
}

class BFileOpenDisk : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can use dir_ without
  // checking it again.
  void SetUp() override { ASSERT_TRUE(dir_.Ok()); }
  TempDir dir_;
};

TEST_F(BFileOpenDisk, WritingMakesPlainOrGzipFilesAndReadingTakesBoth) {
  std::string plain = dir_.File("sub/plain.dv3");
  std::string packed = dir_.File("packed.dvz");

  std::unique_ptr<BFile> w(BFile::OpenFile(plain.c_str(), BFile::kOpenWrite, false));
  ASSERT_TRUE(w) << "writing makes the missing folder";
  EXPECT_EQ(nullptr, dynamic_cast<BZFile*>(w.get()));
  EXPECT_TRUE(w->printf("line %d\n", 1));
  EXPECT_TRUE(w->Close());
  std::unique_ptr<BFile> a(BFile::OpenFile(plain.c_str(), BFile::kOpenAppend, false));
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->printf("line %d\n", 2));
  // Destroying the object closes the file, which has to happen before ReadBytes looks for the
  // appended line on disk.
  a.reset();
  EXPECT_EQ("line 1\nline 2\n", ReadBytes(plain));

  std::unique_ptr<BFile> z(BFile::OpenFile(packed.c_str(), BFile::kOpenWrite, true));
  ASSERT_TRUE(z);
  EXPECT_NE(nullptr, dynamic_cast<BZFile*>(z.get()));
  EXPECT_TRUE(z->printf("packed %s\n", "text"));
  EXPECT_TRUE(z->Close());
  std::string raw = ReadBytes(packed);
  ASSERT_GE(raw.size(), 2u);
  // These two bytes start every gzip file. They are compared as char on both sides, so the sign of
  // \x8b makes no difference.
  EXPECT_EQ('\x1f', raw[0]);
  EXPECT_EQ('\x8b', raw[1]);

  for (const std::string& path : {plain, packed}) {
    // The last argument is false for the packed file too: it picks the format for writing, while a
    // read finds the format from the content.
    std::unique_ptr<BFile> r(BFile::OpenFile(path.c_str(), BFile::kOpenRead, false));
    ASSERT_TRUE(r) << path;
    EXPECT_NE(nullptr, dynamic_cast<BZFile*>(r.get())) << "every read goes through the gzip reader";
    char buf[64];
    EXPECT_TRUE(r->bfgets(buf, sizeof buf));
    EXPECT_EQ(0, std::strncmp(buf, path == plain ? "line 1\n" : "packed text\n", sizeof buf));
  }

  std::unique_ptr<BFile> t(BFile::OpenFile(plain.c_str(), BFile::kOpenRead | BFile::kOpenText, false));
  ASSERT_TRUE(t);
  char word[16];
  EXPECT_TRUE(t->getword(word, sizeof word));
  EXPECT_STREQ("line", word);
}

TEST_F(BFileOpenDisk, MissingFilesGiveNull) {
  std::string missing = dir_.File("missing.txt");
  EXPECT_EQ(nullptr, BFile::OpenFile(missing.c_str(), BFile::kOpenRead, false));
  EXPECT_EQ(nullptr, BFile::OpenFile(missing.c_str(), BFile::kOpenAppend, true))
      << "compressed appending needs an existing file";
  EXPECT_EQ(nullptr, BFile::OpenFile(nullptr, BFile::kOpenRead, false));
  // A file that was never opened answers the position calls and flush with -1.
  BFile closed;
  EXPECT_FALSE(closed.IsOpen());
  EXPECT_EQ(-1, closed.tell());
  EXPECT_EQ(-1, closed.size());
  EXPECT_EQ(-1, closed.seek(0, SEEK_SET));
  EXPECT_EQ(-1, closed.flush());
}

TEST_F(BFileOpenDisk, PositionsCountWhatTheCallerRead) {
  std::string path = dir_.File("pos.txt");
  WriteBytes(path, "0123456789\nabcdef\n");
  BFile f(path.c_str(), "rb");
  ASSERT_TRUE(f.IsOpen());
  EXPECT_EQ(18, f.size());
  char buf[32];
  EXPECT_TRUE(f.bfgets(buf, sizeof buf));
  EXPECT_EQ(11, f.tell()) << "not where the read-ahead stands";
  EXPECT_EQ(18, f.size());
  EXPECT_EQ('a', f.getc()) << "asking for the size left the position alone";
  // The 'a' was byte 11, so the caller stands at 12 and two further is 14, the 'd'. Counted from
  // the end of the read-ahead, the move would land past the text.
  EXPECT_EQ(0, f.seek(2, SEEK_CUR));
  EXPECT_EQ('d', f.getc()) << "a relative move starts where the caller is";
  EXPECT_EQ(0, f.seek(3, SEEK_SET));
  EXPECT_EQ('3', f.getc());
  EXPECT_TRUE(f.rewind());
  EXPECT_EQ(0, f.tell());
  EXPECT_EQ('0', f.getc());
  EXPECT_TRUE(f.Close());
}

TEST_F(BFileOpenDisk, SizeOfAFileBeingWrittenCountsBufferedText) {
  std::string path = dir_.File("w.txt");
  BFile f(path.c_str(), "wb");
  ASSERT_TRUE(f.IsOpen());
  EXPECT_TRUE(f.printf("%s", "hello"));
  // The size is asked before the flush, when the five bytes may still sit in the stream's buffer.
  EXPECT_EQ(5, f.size());
  EXPECT_EQ(5, f.tell());
  EXPECT_EQ(0, f.flush());
  EXPECT_TRUE(f.Close());
}

TEST_F(BFileOpenDisk, FailedWritesAreReported) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  BFile plain("/dev/full", "wb");
  ASSERT_TRUE(plain.IsOpen());
  // /dev/full opens normally and fails when data is written out. The short text fits the buffer,
  // so printf may well succeed and its result isn't checked; the failure has to come out of Close.
  plain.printf("%s", "text that cannot be stored");
  EXPECT_FALSE(plain.Close()) << "the buffered text could not be written";

  BZFile packed("/dev/full", "wb");
  ASSERT_TRUE(packed.IsOpen());
  packed.printf("%s", "text that cannot be stored");
  EXPECT_FALSE(packed.Close());
}

// A child started while files are open (the queue starts render nodes from
// one thread while others read and write) gets none of them: each file is
// closed for it, whichever way it was opened.
TEST_F(BFileOpenDisk, OpenFilesAreNotPassedToChildProcesses) {
  const std::string plain = dir_.File("plain out.txt");
  const std::string packed = dir_.File("packed out.dvz");
  const std::string read = dir_.File("read in.txt");
  const std::string stream = dir_.File("sub/stream.txt");
  WriteBytes(read, "some text\n");
  std::unique_ptr<BFile> files[] = {
      std::unique_ptr<BFile>(BFile::OpenFile(plain.c_str(), BFile::BFileOpenFlags(0x202), false)),
      std::unique_ptr<BFile>(BFile::OpenFile(packed.c_str(), BFile::BFileOpenFlags(0x202), true)),
      std::unique_ptr<BFile>(BFile::OpenFile(read.c_str(), BFile::BFileOpenFlags(0x001), false)),
      std::unique_ptr<BFile>(BFile::OpenFile(plain.c_str(), BFile::BFileOpenFlags(0x002), false)),
  };
  for (const auto& f : files) ASSERT_NE(f, nullptr);
  FILE* bare = Bfopen(stream.c_str(), "w");
  ASSERT_NE(bare, nullptr);

  BPath shell("/bin/sh", BPath::kPosixPath, nullptr);
  // Descriptors left open pass from this process to the shell and on to ls, which lists its own as
  // links to their paths. The files and the bare stream stay open until the child has finished, so
  // a descriptor passed on would show up by name.
  const char* args[] = {"-c", "ls -l /proc/self/fd/"};
  std::unique_ptr<BProcess> child(BProcess::CreateBProcess(shell, 2, args, 1, false));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(0, child->WaitUntilFinished());
  const std::string seen = child->Output().c_str();
  fclose(bare);
  // ls has the listed folder open itself, so a working listing contains /proc/. Without this
  // check, empty output would pass the searches below.
  EXPECT_NE(std::string::npos, seen.find("/proc/")) << "the child listed its descriptors:\n" << seen;
  for (const std::string& path : {plain, packed, read, stream}) {
    EXPECT_EQ(std::string::npos, seen.find(path)) << path << " is open in the child:\n" << seen;
  }
}

// Asking for the size or flushing writes out the buffered text; when the disk
// is full that text is gone from the stream, and the close must still tell
// that the file is not whole.
TEST_F(BFileOpenDisk, TextLostBeforeTheCloseIsReportedByIt) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  struct Case {
    const char* what;
    void (*step)(BFile&);
  };
  const Case cases[] = {
      {"size", [](BFile& f) { f.size(); }},
      {"flush", [](BFile& f) { f.flush(); }},
      {"tell then size", [](BFile& f) {
         f.tell();
         f.size();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BFile* f = BFile::OpenFile("/dev/full", BFile::BFileOpenFlags(0x202), false);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->printf("%s %d\n", "short text", 1)) << "it fits the stream's buffer";
    c.step(*f);
    // The step may already have tried to write and emptied the buffer, leaving a plain fclose
    // nothing to fail on. Close therefore has to remember the earlier error.
    EXPECT_FALSE(f->Close()) << "the text never reached the file";
    delete f;
  }

  // A file that is only read closes as before, and a whole write closes well.
  const std::string path = dir_.File("whole.txt");
  BFile* w = BFile::OpenFile(path.c_str(), BFile::BFileOpenFlags(0x202), false);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->printf("%s", "kept"));
  // The same size call on a healthy file must not turn into a failed Close; otherwise a Close that
  // always failed would pass the cases above.
  EXPECT_EQ(4, w->size());
  EXPECT_TRUE(w->Close());
  delete w;
  BFile r(path.c_str(), "rb");
  ASSERT_TRUE(r.IsOpen());
  EXPECT_EQ('k', r.getc());
  EXPECT_TRUE(r.Close());
}

TEST(BFileWrite, NumbersPrintWithAPointUnderADecimalCommaLocale) {
  locale_t comma = bfiletest::LoadCommaLocale();
  if (comma == nullptr) GTEST_SKIP() << "the decimal-comma locale could not be loaded";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  // The tag keeps the files of the two runs apart, so the second can't pass on what the first one
  // wrote.
  auto check = [&](const std::string& tag) {
    locale_t previous = uselocale(comma);
    std::string plainPath = dir.File(("plain" + tag));
    std::string gzPath = dir.File(("packed" + tag));
    {
      std::unique_ptr<BFile> plain(BFile::OpenFile(plainPath.c_str(), BFile::kOpenWrite, false));
      std::unique_ptr<BFile> packed(BFile::OpenFile(gzPath.c_str(), BFile::kOpenWrite, true));
      BSFile memory("w", 0);
      ASSERT_TRUE(plain && packed);
      // The cast gives the list one element type; with a BSFile pointer among BFile pointers it
      // could not be deduced.
      for (BFile* f : {plain.get(), packed.get(), static_cast<BFile*>(&memory)})
        EXPECT_TRUE(f->printf("%f %.2f %g\n", 1.5, -0.25, 2.5e-7));
      // The memory file is read back through the same object, so it has to return to the start
      // first.
      memory.rewind();
      char line[64];
      EXPECT_TRUE(memory.bfgets(line, sizeof line));
      EXPECT_STREQ("1.500000 -0.25 2.5e-07\n", line);
      // The closes come before the files are read back, since buffered text and the end of the
      // gzip data are written by then.
      EXPECT_TRUE(plain->Close());
      EXPECT_TRUE(packed->Close());
    }
    EXPECT_EQ("1.500000 -0.25 2.5e-07\n", ReadBytes(plainPath));
    // zlib reads the packed file directly, so a mistake shared by BZFile's writing and reading
    // can't hide here.
    EXPECT_EQ("1.500000 -0.25 2.5e-07\n", bfiletest::ReadGzip(gzPath));
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ("1,5", probe) << "the thread's locale is in force again";
    uselocale(previous);
  };
  check("main");
  std::thread([&] { check("other"); }).join();
  freelocale(comma);
}

}  // namespace
