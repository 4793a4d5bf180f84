/*
 * Checks a string class that keeps a length byte in front of its text and a NUL behind it, and a
 * query string built on it that reads tokens from a moving cursor. Most string tests compare the
 * whole buffer with an expected image, so prefix, text and terminator are verified together, and
 * capacities or buffer addresses show when storage was replaced. Texts over 255 bytes are used
 * throughout, because the length byte stops at 255 while the real length goes on. The query tests
 * assign a text, read tokens in turn and move the cursor to read again.
 */
#include "BPString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "BFileTestHelpers.h"
#include "BQueryString.h"

namespace {

// The buffer from the prefix byte through the NUL behind the text.
std::string Bytes(const BPString& s) {
  // The size is passed explicitly, so zero bytes are kept: an empty string gives two bytes, its
  // prefix and its NUL.
  return std::string(reinterpret_cast<const char*>(s.Buffer()), static_cast<size_t>(s.Length()) + 2);
}

// Builds the expected image: "abc" becomes the byte 3, the three letters and a NUL. A text of 300
// bytes gets the prefix 255 and is still stored whole.
std::string Prefixed(const std::string& text) {
  return std::string(1, static_cast<char>(text.size() < 255 ? text.size() : 255)) + text + std::string(1, '\0');
}

// Capacity is the text length or requested size plus 2, for the prefix and the NUL: "abc" takes 5
// and a size of 10 takes 12. A negative size and a null text count as 0, and a default string has
// 32.
TEST(BPString, BufferLayouts) {
  const std::string longText(300, 'L');
  const struct {
    const char* what;
    BPString s;
    std::string text;
    int64_t capacity;
  } cases[] = {
      {"default", BPString(), "", 32},
      {"sized", BPString(10L), "", 12},
      {"negative size", BPString(-5L), "", 2},
      {"null text", BPString(static_cast<const char*>(nullptr)), "", 2},
      {"text", BPString("abc"), "abc", 5},
      {"long text", BPString(longText.c_str()), longText, 302},
      {"copy", BPString(BPString("copied")), "copied", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(static_cast<int64_t>(c.text.size()), c.s.Length());
    EXPECT_EQ(c.capacity, c.s.Capacity());
    EXPECT_EQ(Prefixed(c.text), Bytes(c.s));
    EXPECT_STREQ(c.text.c_str(), c.s.Text());
  }
  // The sized buffers are zeroed throughout.
  BQueryString q;
  EXPECT_EQ(257, q.Capacity());
  EXPECT_EQ(0, q.Length());
  EXPECT_EQ(std::string(257, '\0'), std::string(reinterpret_cast<const char*>(q.Buffer()), 257));
  // A 300-byte text: prefix 255, real length 300, whole from buffer + 1.
  BPString l(longText.c_str());
  EXPECT_EQ(255, l.Buffer()[0]);
  EXPECT_EQ(longText, reinterpret_cast<const char*>(l.Buffer() + 1));
}

// An index at or past the length is lowered to the last character, so s[3] on "abc" is 'c' and not
// the NUL. Character i lies at buffer + i + 1, so for an empty text the same rule lands on the
// prefix, which is 0.
TEST(BPString, IndexBeyondTheTextGivesItsLastByte) {
  BPString s("abc");
  EXPECT_EQ('a', s[0]);
  EXPECT_EQ('c', s[2]);
  EXPECT_EQ('c', s[3]);
  EXPECT_EQ('c', s[1000]);
  s[1] = 'B';
  EXPECT_STREQ("aBc", s.Text());
  const BPString empty;
  EXPECT_EQ('\0', empty[0]) << "the prefix byte of the empty text";
}

TEST(BPString, AssignmentsReuseOrReplaceTheBuffer) {
  BPString s("abcdef");
  unsigned char* before = s.Buffer();
  s = "xy";  // not longer than the current text: same buffer
  EXPECT_EQ(before, s.Buffer());
  EXPECT_EQ(8, s.Capacity());
  EXPECT_EQ(Prefixed("xy"), Bytes(s));
  s = "longer text";
  EXPECT_EQ(13, s.Capacity());
  EXPECT_EQ(Prefixed("longer text"), Bytes(s));
  s = static_cast<const char*>(nullptr);
  EXPECT_STREQ("longer text", s.Text());
  // The source lies in the buffer being replaced, so its bytes must be taken before that buffer is
  // overwritten or freed.
  s = s.Text() + 7;  // a text inside the string itself
  EXPECT_STREQ("text", s.Text());

  BPString t;
  t = s;
  // The 32-byte default buffer is not kept although "text" would fit: the new text is longer than
  // the empty one, so a buffer of 4 + 2 bytes takes its place.
  EXPECT_EQ(6, t.Capacity());
  EXPECT_EQ(Prefixed("text"), Bytes(t));
  t = t;
  EXPECT_STREQ("text", t.Text());

  t.CopyCStr("c text");
  EXPECT_EQ(Prefixed("c text"), Bytes(t));
  t.CopyCStr(nullptr);
  EXPECT_STREQ("c text", t.Text());
  // The count byte decides, not a NUL: three characters are taken and the 'z' is left out.
  const unsigned char pascal[] = {3, 'p', 'q', 'r', 'z'};
  t.CopyPStr(pascal);
  EXPECT_EQ(Prefixed("pqr"), Bytes(t));
  EXPECT_EQ(5, t.Capacity());
  // A string's buffer is itself a valid Pascal text, so this is a copy onto itself and must not
  // lose the bytes.
  t.CopyPStr(t.Buffer());  // its own buffer
  EXPECT_EQ(Prefixed("pqr"), Bytes(t));
  t.CopyPStr(nullptr);
  EXPECT_STREQ("pqr", t.Text());
}

// Unlike the assignments above, a change here goes by the room in the buffer. A null source or a
// negative count returns false and leaves the string as it was, which the final length of 400
// confirms.
TEST(BPString, CopyTextTakesAtMostNBytesUpToANul) {
  BPString s("0123456789");
  EXPECT_TRUE(s.CopyText("hello", 3));
  EXPECT_EQ(Prefixed("hel"), Bytes(s));
  EXPECT_EQ(12, s.Capacity()) << "room enough: the buffer stays";
  EXPECT_TRUE(s.CopyText("hi\0xx", 5));
  EXPECT_EQ(Prefixed("hi"), Bytes(s));
  const std::string longText(400, 'q');
  EXPECT_TRUE(s.CopyText(longText.c_str(), 400));
  EXPECT_EQ(Prefixed(longText), Bytes(s));
  EXPECT_EQ(255, s.Buffer()[0]);
  EXPECT_FALSE(s.CopyText(nullptr, 3));
  EXPECT_FALSE(s.CopyText("x", -1));
  EXPECT_EQ(400, s.Length());
}

TEST(BPString, JoiningTexts) {
  const std::string a(200, 'a');
  const std::string b(100, 'b');
  BPString sum = BPString(a.c_str()) + BPString(b.c_str());
  EXPECT_EQ(Prefixed(a + b), Bytes(sum));
  EXPECT_EQ(255, sum.Buffer()[0]);
  EXPECT_EQ(302, sum.Capacity());
  BPString withC = BPString("ab") + "cd";
  EXPECT_EQ(Prefixed("abcd"), Bytes(withC));
  EXPECT_EQ(6, withC.Capacity());
  EXPECT_EQ(Prefixed("ab"), Bytes(BPString("ab") + static_cast<const char*>(nullptr)));

  BPString s("abcdef");
  // Shortens the text but keeps the 8-byte buffer, leaving spare room for the append below.
  s = "ab";
  unsigned char* before = s.Buffer();
  s += "cd";  // fits the 8-byte buffer
  EXPECT_EQ(before, s.Buffer());
  EXPECT_EQ(Prefixed("abcd"), Bytes(s));
  // Four more characters need 8 + 2 = 10 bytes, more than the 8 there are, so the buffer is
  // replaced.
  s += "efgh";
  EXPECT_EQ(10, s.Capacity());
  EXPECT_EQ(Prefixed("abcdefgh"), Bytes(s));
  // Source and destination are one string: the length to add must be fixed before the text grows,
  // and the old bytes must outlive the move.
  s += s;
  EXPECT_EQ(Prefixed("abcdefghabcdefgh"), Bytes(s));
  s += s.Text() + 14;  // a text inside the string that moves
  EXPECT_EQ(Prefixed("abcdefghabcdefghgh"), Bytes(s));
  s += static_cast<const char*>(nullptr);
  EXPECT_EQ(18, s.Length());
  s += BPString(std::string(240, 'z').c_str());
  EXPECT_EQ(258, s.Length());
  EXPECT_EQ(255, s.Buffer()[0]);
}

TEST(BPString, Equality) {
  const std::string a(300, 'a');
  std::string b = a;
  // Both texts have the prefix 255, so comparing the prefix and the first 255 bytes would call
  // them equal. The empty pair in the table shows that a different capacity does not matter.
  b[280] = 'b';  // differs beyond what the prefix byte can tell
  const struct {
    BPString x, y;
    bool equal;
  } cases[] = {
      {BPString("abc"), BPString("abc"), true},
      {BPString(), BPString(40L), true},
      {BPString("abc"), BPString("abd"), false},
      {BPString("abc"), BPString("abcd"), false},
      {BPString(a.c_str()), BPString(a.c_str()), true},
      {BPString(a.c_str()), BPString(b.c_str()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.x.Text()).substr(0, 8) + " / " + std::string(c.y.Text()).substr(0, 8));
    EXPECT_EQ(c.equal, c.x == c.y);
    EXPECT_EQ(!c.equal, c.x != c.y);
  }
}

TEST(BQueryString, ReadsTokensInTurn) {
  BQueryString q;
  q = "x=12 y=3.5";
  char name[BQueryString::kTokenSize];
  int i = 0;
  float f = 0;
  ASSERT_TRUE(q.QueryName(name, "= "));
  EXPECT_STREQ("x", name);
  ASSERT_TRUE(q.QueryInt(&i, "= "));
  EXPECT_EQ(12, i);
  ASSERT_TRUE(q.QueryName(name, "= "));
  EXPECT_STREQ("y", name);
  ASSERT_TRUE(q.QueryFloat(&f, "= "));
  EXPECT_FLOAT_EQ(3.5f, f);
  EXPECT_FALSE(q.QueryToken("= "));
  EXPECT_FALSE(q.QueryName(name, "= "));
  EXPECT_STREQ("x=12 y=3.5", q.Text()) << "reading leaves the text alone";

  q.QueryStartAT(0);
  EXPECT_STREQ("", q.Token());
  ASSERT_TRUE(q.QueryToken("= "));
  EXPECT_STREQ("x", q.Token());
  // The cursor passes the delimiter that ended the token: "x" ends at 1, so reading goes on at 2.
  EXPECT_EQ(2u, q.Cursor());
  q.QueryStartAT(5);
  ASSERT_TRUE(q.QueryToken("="));
  EXPECT_STREQ("y", q.Token());
  q.QueryStartAT(1000);
  // A start beyond the text is lowered to its length, 10, where no token is left.
  EXPECT_EQ(10u, q.Cursor());
  EXPECT_FALSE(q.QueryToken("= "));
}

// A run of delimiters after a token is skipped as one, so "a  b  " has two tokens and no empty one
// at the end. A delimiter right at the cursor is not skipped and gives an empty token. Null
// delimiters make the whole text one token.
TEST(BQueryString, TokenEdges) {
  const struct {
    const char* text;
    const char* delims;
    std::vector<std::string> tokens;
  } cases[] = {
      {"x=1", "=", {"x", "1"}},  // a one-byte final token is read too
      {"a", " ", {"a"}},
      {"=5", "=", {"", "5"}},  // a delimiter at the cursor: an empty token
      {"a  b  ", " ", {"a", "b"}},
      {"whole text", nullptr, {"whole text"}},
      {"", " ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    BQueryString q;
    q = c.text;
    std::vector<std::string> got;
    while (q.QueryToken(c.delims)) got.push_back(q.Token());
    EXPECT_EQ(c.tokens, got);
  }
}

TEST(BQueryString, LongTokensAreCutButPassedWhole) {
  BQueryString q;
  const std::string text = std::string(300, 'a') + " b";
  q = text.c_str();
  std::unique_ptr<char[]> dst(new char[BQueryString::kTokenSize]);  // exactly what the caller promises
  ASSERT_TRUE(q.QueryName(dst.get(), " "));
  EXPECT_EQ(std::string(254, 'a'), dst.get());
  // The cursor moves by the token's full length plus its delimiter, 300 + 1, not by the 254
  // characters handed out. Otherwise the next call would return the rest of the a's.
  EXPECT_EQ(301u, q.Cursor());
  ASSERT_TRUE(q.QueryName(dst.get(), " "));
  EXPECT_STREQ("b", dst.get());
}

// A number is read from the start of the token and what follows is ignored, so "12abc" gives 12
// and "3.5" read as an integer gives 3. Without leading digits, or beyond the range of an int, the
// call returns false.
TEST(BQueryString, NumbersAreCheckedAndLocaleIndependent) {
  const struct {
    const char* token;
    bool intOk;
    int intValue;
    bool floatOk;
    float floatValue;
  } cases[] = {
      {"12", true, 12, true, 12.0f},        {"-7", true, -7, true, -7.0f},
      {"3.5", true, 3, true, 3.5f},         {"12abc", true, 12, true, 12.0f},
      {"abc", false, 0, false, 0.0f},       {"2147483647", true, 2147483647, true, 2147483647.0f},
      {"99999999999", false, 0, true, 99999999999.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    BQueryString q;
    q = c.token;
    int i = 0;
    EXPECT_EQ(c.intOk, q.QueryInt(&i, " "));
    if (c.intOk) {
      EXPECT_EQ(c.intValue, i);
    }
    // QueryInt has used up the token, so the cursor goes back for the float to read the same text.
    q.QueryStartAT(0);
    float f = 0;
    EXPECT_EQ(c.floatOk, q.QueryFloat(&f, " "));
    if (c.floatOk) {
      EXPECT_FLOAT_EQ(c.floatValue, f);
    }
  }

  // A decimal-comma locale on this thread does not change how "3.5" reads.
  locale_t comma = bfiletest::LoadCommaLocale();
  if (comma == nullptr) GTEST_SKIP() << "no decimal-comma locale";
  locale_t old = uselocale(comma);
  BQueryString q;
  q = "3.5";
  float f = 0;
  const bool ok = q.QueryFloat(&f, " ");
  // The old locale must be back before the other is freed, since freeing a locale still in use is
  // undefined. The checks wait until after that.
  uselocale(old);
  freelocale(comma);
  EXPECT_TRUE(ok);
  EXPECT_FLOAT_EQ(3.5f, f);
}

}  // namespace
