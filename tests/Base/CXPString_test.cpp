/*
 * Checks CXPString and the free parsing functions that come with it. The string tests look at the
 * text, the buffer size and the size word, which packs the size together with the read-only and
 * not-owned flags. Within a test the same string is usually carried from line to line, so a step's
 * expected text depends on the steps before it. Many cases pass a string its own text as the
 * source or use a buffer that belongs to the caller, since there the order of copying and freeing
 * matters. The later tests cover number formatting under another locale and the limits of the
 * integer, real and power functions.
 */
#include <gtest/gtest.h>

#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "CXPString.h"

#include "LeakCheckOff.h"

namespace {

// The "<null>" marker tells a string without a buffer from one that holds an empty text.
std::string Text(const CXPString& s) { return s.GetText() != nullptr ? s.GetText() : "<null>"; }

// As a byte count this means the source up to its terminator.
const unsigned kAll = CXPString::kWhole;

using testsupport::LeakCheckOff;

}  // namespace

// ---- buffers and flags ----

TEST(CXPStringBuffer, GrowthDoublesFromTheCurrentSize) {
  CXPString s;
  EXPECT_EQ(nullptr, s.GetText());
  EXPECT_EQ(0u, s.GetSizeWord());

  // The buffer size includes the terminator, so three characters take 4 bytes.
  EXPECT_TRUE(s.Set("abc"));
  EXPECT_EQ(4u, s.GetBufferSize());
  // The third argument is the offset to write at. The new size is the larger of twice the old one
  // and the new length, plus one: max(8, 5) + 1 = 9.
  EXPECT_TRUE(s.Set("de", kAll, 3));
  EXPECT_EQ(9u, s.GetBufferSize());
  EXPECT_EQ("abcde", Text(s));
  EXPECT_TRUE(s.Set("fgh", kAll, 5));  // 8 bytes still fit
  EXPECT_EQ(9u, s.GetBufferSize());
  EXPECT_TRUE(s.Set("0123456789012345678"));  // max(18, 19) + 1
  EXPECT_EQ(20u, s.GetBufferSize());

  EXPECT_TRUE(s.Set("xyz", 2, 1));  // first n bytes, text ends behind them
  EXPECT_EQ("0xy", Text(s));
  // A null source writes nothing but still ends the text at the offset.
  EXPECT_TRUE(s.Set(static_cast<const char*>(nullptr), kAll, 1));
  EXPECT_EQ("0", Text(s));
  // The character form takes the character, a repeat count and the offset.
  EXPECT_TRUE(s.Set('-', 3, 1));
  EXPECT_EQ("0---", Text(s));
  // A repeat count of 0 changes nothing; unlike the null source above, it does not cut the text at
  // the offset.
  EXPECT_TRUE(s.Set('+', 0, 0));
  EXPECT_EQ("0---", Text(s));

  CXPString f;
  // Format starts with a large buffer however short the result is.
  EXPECT_TRUE(f.Format("%d", 7));
  EXPECT_EQ(1025u, f.GetBufferSize());
  EXPECT_EQ("7", Text(f));
}

TEST(CXPStringBuffer, AllocSizesExactly) {
  CXPString s;
  EXPECT_TRUE(s.Set("abcdef"));
  // The buffer gets len + 1 bytes, here 4. With true the text is kept as far as it fits; with
  // false, as further down, it is emptied.
  EXPECT_TRUE(s.Alloc(3, true));
  EXPECT_EQ(4u, s.GetBufferSize());
  EXPECT_EQ("abc", Text(s));
  EXPECT_TRUE(s.Alloc(10, true));
  EXPECT_EQ("abc", Text(s));
  EXPECT_TRUE(s.Alloc(5, false));
  EXPECT_EQ(6u, s.GetBufferSize());
  EXPECT_EQ("", Text(s));

  char buf[] = "hello";
  CXPString a;
  // The attached buffer counts as 6 bytes, "hello" and its terminator.
  a.Attach(buf, false);
  EXPECT_TRUE(a.Alloc(2, true)) << "text longer than len";
  // This would need 10 bytes, and a buffer the string does not own cannot be replaced by a larger
  // one.
  EXPECT_FALSE(a.Alloc(9, true));
  EXPECT_EQ(buf, a.GetText()) << "attached buffer left alone";
}

TEST(CXPStringBuffer, ReadOnlyStringsRefuseEveryChange) {
  static const char text[] = "fixed text";
  {
    CXPString s;
    s.Attach(text);
    // Attaching a constant text sets both flags; 11 is the ten characters and the terminator.
    EXPECT_EQ(CXPString::kReadOnly | CXPString::kNotOwned | 11u, s.GetSizeWord());
    EXPECT_FALSE(s.Set("x"));
    EXPECT_FALSE(s.Set('x', 1, 0));
    EXPECT_FALSE(s.Delete(0, 1));
    EXPECT_FALSE(s.Insert(1, "x"));
    EXPECT_FALSE(s.Prepend("x"));
    EXPECT_FALSE(s.Remove("f"));
    EXPECT_FALSE(s.RemoveStr("f"));
    EXPECT_FALSE(s.TrimLeft("f"));
    EXPECT_FALSE(s.TrimRight("t"));
    EXPECT_FALSE(s.ToUpperCase());
    EXPECT_FALSE(s.Strip());
    EXPECT_FALSE(s.Replace("a", "a", "b"));
    EXPECT_FALSE(s.Format("%d", 1));
    EXPECT_FALSE(s.AppendFormat("%d", 1));
    CXPString src;
    src.Set("abc");
    // The source is valid, so the refusal comes from the read-only target.
    EXPECT_FALSE(s.Extract(src, 0));
    EXPECT_EQ(text, s.GetText());
    EXPECT_STREQ("fixed text", text);
    int n = 0;
    CXPString num;
    // Parsing needs no write access and works on a read-only string.
    num.Attach("42");
    EXPECT_TRUE(num.ToInt32(n));  // reading is fine
    EXPECT_EQ(42, n);
  }  // destruction must not free the static text (ASan would report it)
}

// Attaching a text of known length gives the string Attach gives, for a
// writable and a read-only buffer, and replaces an owned text.
TEST(CXPStringBuffer, AttachWithLengthMatchesAttach) {
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly);
    // Two separate buffers with equal text let the size words be compared while each string keeps
    // its own pointer.
    char mine[] = "measured";
    char theirs[] = "measured";
    CXPString measured, known;
    // Gives the string a buffer of its own, which the attach below has to release.
    ASSERT_TRUE(known.Set("an owned text that must be freed"));
    measured.Attach(theirs, readOnly);
    // The length is given without the terminator, yet the size word must match the one Attach
    // works out by measuring.
    known.AttachWithLength(mine, 8, readOnly);
    EXPECT_EQ(measured.GetSizeWord(), known.GetSizeWord());
    EXPECT_EQ(mine, known.GetText());
    EXPECT_EQ(8u, known.GetLength());
    EXPECT_EQ(!readOnly, known.Set("m"));
    // A null pointer clears the string whatever length comes with it.
    known.AttachWithLength(nullptr, 3, readOnly);
    EXPECT_EQ(nullptr, known.GetText());
    EXPECT_EQ(0u, known.GetSizeWord());
  }  // neither buffer is freed (ASan would report it)
}

TEST(CXPStringBuffer, WritableAttachedBufferChangesInPlaceWhileItFits) {
  char buf[16] = "hello world";
  CXPString s;
  s.Attach(buf, false);
  // Attach measures the text and knows nothing of the array: 11 characters and a terminator make
  // 12, although the array has 16 bytes.
  EXPECT_EQ(CXPString::kNotOwned | 12u, s.GetSizeWord());
  EXPECT_TRUE(s.Set("HELLO"));
  EXPECT_STREQ("HELLO", buf);
  EXPECT_TRUE(s.Insert(2, "--"));
  EXPECT_STREQ("HE--LLO", buf);
  EXPECT_TRUE(s.Delete(0, 2));
  EXPECT_STREQ("--LLO", buf);
  EXPECT_FALSE(s.Set("this does not fit")) << "a not-owned buffer never grows";
  // 9 characters in front of 5 need 15 bytes with the terminator. The array would hold them, but
  // the string counts 12.
  EXPECT_FALSE(s.Prepend("123456789"));
  EXPECT_STREQ("--LLO", buf);
  EXPECT_EQ(buf, s.GetText());
  EXPECT_TRUE(s.Format("%d", 12345));  // fits the caller's buffer
  EXPECT_STREQ("12345", buf);
  // After this failure the text may have changed; the checks just require the same buffer and a
  // terminator within the 12 bytes.
  EXPECT_FALSE(s.Format("%s", "a long text that cannot fit"));
  EXPECT_EQ(buf, s.GetText());
  EXPECT_LT(std::strlen(buf), 12u) << "never written past the buffer";

  // The cast picks the overload for writable buffers. A null buffer leaves the string as if newly
  // made.
  s.Attach(static_cast<char*>(nullptr), false);
  EXPECT_EQ(nullptr, s.GetText());
  EXPECT_EQ(0u, s.GetSizeWord());
}

TEST(CXPStringBuffer, DetachAndCopyTo) {
  CXPString s;
  s.Set("text");
  char small[4], fits[5];
  // "text" needs 5 bytes with its terminator, so an array of 4 is refused instead of receiving a
  // cut text.
  EXPECT_FALSE(s.CopyTo(small, sizeof small));
  EXPECT_FALSE(s.CopyTo(static_cast<char*>(nullptr), 100));
  EXPECT_TRUE(s.CopyTo(fits, sizeof fits));
  EXPECT_STREQ("text", fits);

  char* copy = nullptr;
  // Given the address of a pointer, CopyTo allocates a copy that the caller must release with
  // free.
  EXPECT_TRUE(s.CopyTo(&copy));
  EXPECT_STREQ("text", copy);
  EXPECT_NE(s.GetText(), copy);
  std::free(copy);

  CXPString empty;
  // Starts as a valid pointer to show that copying from a string without text really stores null.
  char* none = fits;
  EXPECT_TRUE(empty.CopyTo(&none));
  EXPECT_EQ(nullptr, none);

  // Detach hands the buffer over to the caller, who must free it, and leaves the string empty.
  char* taken = s.Detach();
  EXPECT_EQ(nullptr, s.GetText());
  EXPECT_EQ(0u, s.GetSizeWord());
  EXPECT_STREQ("text", taken);
  std::free(taken);
}

TEST(CXPStringBuffer, SwapByFlags) {
  static const char ro1[] = "ro one";
  static const char ro2[] = "ro two";
  char big[32] = "attach";  // buffer of 7 bytes as attached
  char tiny[4] = "abc";

  CXPString a, b;
  a.Set("first");
  b.Set("second");
  // Kept to show that the buffer itself changed hands and not a copy of the text.
  const char* aText = a.GetText();
  EXPECT_TRUE(a.Swap(b));
  EXPECT_EQ(aText, b.GetText()) << "plain strings exchange their buffers";
  EXPECT_EQ("second", Text(a));

  CXPString r1, r2;
  r1.Attach(ro1);
  r2.Attach(ro2);
  // Two read-only strings can swap, because exchanging the pointers writes to neither text.
  EXPECT_TRUE(r1.Swap(r2));
  EXPECT_EQ(ro2, r1.GetText());
  // Read-only against owned fails from either side.
  EXPECT_FALSE(r1.Swap(a));
  EXPECT_FALSE(a.Swap(r1));

  CXPString at;
  at.Attach(big, false);
  // The attached string must keep its caller's buffer, so the texts cross over instead. "second"
  // needs 7 bytes, exactly what "attach" was counted as.
  EXPECT_TRUE(at.Swap(a));  // texts copied across
  EXPECT_EQ(big, at.GetText());
  EXPECT_STREQ("second", big);
  EXPECT_EQ("attach", Text(a));
  // 15 characters no longer fit into those 7 bytes, and the failed swap must not have touched the
  // attached text.
  a.Set("too long to fit");
  EXPECT_FALSE(at.Swap(a));
  EXPECT_STREQ("second", big);

  CXPString t;
  t.Attach(tiny, false);
  CXPString longer;
  longer.Set("much longer");
  // The attached side has 4 bytes and would need 12. Both texts have to be intact afterwards, so
  // the fit must be known before anything is copied.
  EXPECT_FALSE(t.Swap(longer));
  EXPECT_STREQ("abc", tiny);
  EXPECT_EQ("much longer", Text(longer));
}

// ---- editing ----

TEST(CXPStringEdit, SetFromItsOwnText) {
  CXPString s;
  s.Set("abcdef");
  // Source and target overlap in the same buffer.
  EXPECT_TRUE(s.Set(s.GetText() + 2));
  EXPECT_EQ("cdef", Text(s));
  // Growing replaces the buffer the source points into, so the old text has to be read before it
  // is freed.
  EXPECT_TRUE(s.Set(s, kAll, 4));  // append itself (the buffer grows)
  EXPECT_EQ("cdefcdef", Text(s));
  EXPECT_TRUE(s.Set(s.GetText(), 3, 0));
  EXPECT_EQ("cde", Text(s)) << "n bytes of the own text, not all of it";
  EXPECT_TRUE(s.Set(s.GetText()));
  EXPECT_EQ("cde", Text(s));
}

TEST(CXPStringEdit, InsertAndPrepend) {
  struct Case {
    const char* start;
    // Below 0 it counts as 0; beyond the end the gap is filled with blanks, so "abc" with "XY" at
    // 5 gives "abc  XY".
    int pos;
    const char* insert;
    // Number of bytes taken from insert: with 2, "XYZ" adds just "XY".
    unsigned n;
    const char* expected;
  };
  const Case cases[] = {
      {"abc", 0, "XY", kAll, "XYabc"},   {"abc", -5, "XY", kAll, "XYabc"}, {"abc", 1, "XY", kAll, "aXYbc"},
      {"abc", 3, "XY", kAll, "abcXY"},   {"abc", 5, "XY", kAll, "abc  XY"}, {"abc", 1, "XYZ", 2, "aXYbc"},
      {"abc", 1, "", kAll, "abc"},       {"", 2, "X", kAll, "  X"},
  };
  for (const Case& c : cases) {
    CXPString s;
    s.Set(c.start);
    EXPECT_TRUE(s.Insert(c.pos, c.insert, c.n)) << c.start << " @" << c.pos;
    EXPECT_EQ(c.expected, Text(s)) << c.start << " @" << c.pos;
  }

  CXPString s;
  // Inserting nothing succeeds and does not create a buffer.
  EXPECT_TRUE(s.Insert(0, static_cast<const char*>(nullptr)));
  EXPECT_EQ(nullptr, s.GetText());
  s.Set("abc");
  EXPECT_TRUE(s.Insert(1, '*', 3));
  EXPECT_EQ("a***bc", Text(s));
  // The text "a***bc" goes in behind its own first two characters: "a*", then all six, then
  // "**bc". The source must not be read after the tail has been shifted.
  EXPECT_TRUE(s.Insert(2, s));  // insert the string into itself
  EXPECT_EQ("a*a***bc**bc", Text(s));
  EXPECT_TRUE(s.Prepend('<', 2));
  // The count applies here too, so "[]" contributes just the "[".
  EXPECT_TRUE(s.Prepend("[]", 1));
  EXPECT_TRUE(s.Prepend(""));
  EXPECT_EQ("[<<a*a***bc**bc", Text(s));
  CXPString other;
  other.Set("x");
  EXPECT_TRUE(s.Prepend(other));
  EXPECT_EQ("x[<<a*a***bc**bc", Text(s));
}

TEST(CXPStringEdit, DeleteRemoveAndTrim) {
  CXPString s;
  EXPECT_FALSE(s.Delete(0, 1)) << "no text";
  s.Set("abcdef");
  // Position 6 is the terminator of a six-character text; there is nothing to delete.
  EXPECT_FALSE(s.Delete(6, 1));
  EXPECT_TRUE(s.Delete(1, 2));
  EXPECT_EQ("adef", Text(s));
  EXPECT_TRUE(s.Delete(2, 100));  // clipped at the end
  EXPECT_EQ("ad", Text(s));

  s.Set("a-b_c-d");
  // The argument is a set of single characters, whereas RemoveStr looks for a whole substring.
  EXPECT_TRUE(s.Remove("-_"));
  EXPECT_EQ("abcd", Text(s));
  EXPECT_TRUE(s.Remove(""));
  // Remove refuses a null set, while RemoveStr below accepts null as nothing to do.
  EXPECT_FALSE(s.Remove(nullptr));
  CXPString empty;
  EXPECT_FALSE(empty.Remove("a"));

  s.Set("xabyab");
  EXPECT_TRUE(s.RemoveStr("ab"));
  EXPECT_EQ("xy", Text(s));
  s.Set("aaa");
  EXPECT_TRUE(s.RemoveStr("aa"));  // left to right, no overlap
  EXPECT_EQ("a", Text(s));
  EXPECT_TRUE(s.RemoveStr(""));
  EXPECT_TRUE(s.RemoveStr(nullptr));

  s.Set("\t \tx \t");
  EXPECT_TRUE(s.TrimLeft(" \t"));
  EXPECT_EQ("x \t", Text(s));
  EXPECT_TRUE(s.TrimRight(" \t"));
  EXPECT_EQ("x", Text(s));
  EXPECT_FALSE(s.TrimLeft(nullptr));
  EXPECT_FALSE(s.TrimRight(nullptr));
  // The set covers the whole text, so trimming from either side has to stop at an empty string.
  s.Set(" \t ");
  EXPECT_TRUE(s.TrimLeft(" \t"));
  EXPECT_EQ("", Text(s));
  s.Set(" \t ");
  EXPECT_TRUE(s.TrimRight(" \t"));
  EXPECT_EQ("", Text(s));
}

TEST(CXPStringEdit, StripDropsTrailingZerosOfNumbers) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Zeros go only behind a decimal point: "100" stays and "10.05" keeps its inner zero. A point
  // with no digit behind it goes as well, even between letters, and of the two ".0" in "1.0.0" one
  // is left.
  const Case cases[] = {
      {"1.500 2.000", "1.5 2"}, {"3.", "3"},           {"a.b", "ab"},     {"10.05", "10.05"}, {"100", "100"},
      {"0.0,-7.250", "0,-7.25"}, {"x=1.10;y=2.", "x=1.1;y=2"}, {"1.0.0", "1.0"},
  };
  for (const Case& c : cases) {
    CXPString s;
    s.Set(c.in);
    EXPECT_TRUE(s.Strip());
    EXPECT_EQ(c.out, Text(s)) << c.in;
  }
}

TEST(CXPStringEdit, CaseAndReplace) {
  CXPString s;
  // The last two bytes are an accented letter in UTF-8. The case functions change ASCII letters
  // and must pass such bytes through.
  s.Set("az AZ 09 \xc3\xa9");
  EXPECT_TRUE(s.ToUpperCase());
  EXPECT_EQ("AZ AZ 09 \xc3\xa9", Text(s));
  EXPECT_TRUE(s.ToLowerCase());
  EXPECT_EQ("az az 09 \xc3\xa9", Text(s));
  s.Set("aBc");
  EXPECT_TRUE(s.ReverseCase());
  EXPECT_EQ("AbC", Text(s));

  // The result is built from the first argument, not from the text the string held before.
  EXPECT_TRUE(s.Replace("a.b.c", ".", "::"));
  EXPECT_EQ("a::b::c", Text(s));
  // The source is the string's own buffer, so the result must be complete before that buffer is
  // replaced.
  EXPECT_TRUE(s.Replace(s.GetText(), "::", ""));  // its own text as the source
  EXPECT_EQ("abc", Text(s));
  // Percent signs are plain characters here and are not treated as a format.
  EXPECT_TRUE(s.Replace("%f and %f", "%f", "%.2f"));
  EXPECT_EQ("%.2f and %.2f", Text(s));
}

// ---- extracting ----

TEST(CXPStringExtract, Ranges) {
  CXPString src;
  src.Set("abcdef");
  struct Case {
    // Picks the method to call; a name other than Extract or LeftFrom means SubString.
    const char* op;
    // Extract takes a start and a count. LeftFrom takes the last position and a count of bytes
    // ending there, so 3 and 2 give "cd". SubString takes first and last position, both included,
    // so 2 and 2 give "c".
    unsigned a, b;
    bool ok;
    const char* expected;  // "keep" when the target must stay unchanged
  };
  // Ranges that run past the text are clipped. An empty range counts as success for Extract but as
  // failure for SubString, and the target keeps its old text in both.
  const Case cases[] = {
      {"Extract", 2, kAll, true, "cdef"},   {"Extract", 2, 2, true, "cd"},     {"Extract", 4, 10, true, "ef"},
      {"Extract", 6, kAll, true, "keep"},   {"Extract", 1, 0, true, "keep"},   {"LeftFrom", 3, 2, true, "cd"},
      {"LeftFrom", 3, kAll, true, "abcd"},  {"LeftFrom", 99, 2, true, "ef"},   {"LeftFrom", 1, 5, true, "ab"},
      {"SubString", 2, 2, true, "c"},       {"SubString", 1, 99, true, "bcdef"}, {"SubString", 3, 2, false, "keep"},
      {"SubString", 6, 7, false, "keep"},
  };
  for (const Case& c : cases) {
    // A fresh target in each round, so that "old" can show through where nothing was to change.
    CXPString t;
    t.Set("old");
    bool ok = std::string(c.op) == "Extract"    ? t.Extract(src, c.a, c.b)
              : std::string(c.op) == "LeftFrom" ? t.LeftFrom(src, c.a, c.b)
                                                : t.SubString(src, c.a, c.b);
    EXPECT_EQ(c.ok, ok) << c.op << " " << c.a << "," << c.b;
    EXPECT_EQ(std::string(c.expected) == "keep" ? "old" : c.expected, Text(t)) << c.op << " " << c.a << "," << c.b;
  }

  CXPString abc, t;
  abc.Set("abc");
  t.Set("old");
  EXPECT_TRUE(t.Extract(abc, 5));
  EXPECT_EQ("old", Text(t));
  EXPECT_TRUE(t.SubString(abc, 2, 2));
  EXPECT_EQ("c", Text(t));
  // RightFrom takes the text from the given position to the end.
  EXPECT_TRUE(t.RightFrom(abc, 1));
  EXPECT_EQ("bc", Text(t));
  EXPECT_TRUE(abc.Extract(abc, 1, 1));  // from itself
  EXPECT_EQ("b", Text(abc));
}

TEST(CXPStringExtract, TokensWithEscapedDelimiters) {
  CXPString src;
  // The C literal holds a single backslash. It keeps the comma behind it from ending the token,
  // and it stays in the result.
  src.Set("  one, two\\,three ,last");
  const char* delims = " ,";
  CXPString token;
  unsigned start = 0, next = 0;
  std::string got;
  // next tells where the following search has to begin and is fed back as start. Delimiters in
  // front of a token are skipped, so ", " between two tokens gives no empty one.
  while (token.ExtractToken(src, start, &next, delims)) {
    got += "[" + Text(token) + "]";
    start = next;
  }
  EXPECT_EQ("[one][two\\,three][last]", got);
  // The text has 23 characters and next is 24, so a further call starts beyond the text and ends
  // the loop.
  EXPECT_EQ(src.GetLength() + 1, next) << "the last token ran to the end";

  CXPString onlyDelims;
  onlyDelims.Set(" , ");
  // Delimiters alone give false, not an empty token.
  EXPECT_FALSE(token.ExtractToken(onlyDelims, 0, &next, delims));
  CXPString single;
  single.Set(",x");
  EXPECT_TRUE(token.ExtractToken(single, 0, &next, delims));
  EXPECT_EQ("x", Text(token));
  EXPECT_FALSE(token.ExtractToken(single, 2, &next, delims));
}

// ---- reading ----

TEST(CXPStringRead, FindSkipAndHash) {
  CXPString s;
  EXPECT_EQ(nullptr, s.RevFind('a'));
  // A missing text and an empty one share the hash 0.
  EXPECT_EQ(0u, s.HashKey());
  s.Set("");
  EXPECT_EQ(0u, s.HashKey());

  s.Set("a/b/c");
  EXPECT_EQ(s.GetText() + 3, s.RevFind('/'));
  // The second argument limits how far right the search may begin; with 2 the slash at 3 is out of
  // reach.
  EXPECT_EQ(s.GetText() + 1, s.RevFind('/', 2));
  EXPECT_EQ(nullptr, s.RevFind('/', 0));
  EXPECT_EQ(nullptr, s.RevFind('x'));

  s.Set("ab \t\r\n cd  ");
  unsigned idx = 0;
  // Positions 2 to 6 are white space and c stands at 7. Where no white space is found at the
  // start, as at 0, the position itself comes back.
  EXPECT_EQ(s.GetText() + 7, s.SkipSpace(2, &idx));
  EXPECT_EQ(7u, idx);
  EXPECT_EQ(0u, s.SkipSpaceIdx(0));
  // From 9 on there are just blanks to the end, reported as null and kNotFound.
  EXPECT_EQ(nullptr, s.SkipSpace(9, &idx));
  EXPECT_EQ(CXPString::kNotFound, idx);
  EXPECT_EQ(CXPString::kNotFound, s.SkipSpaceIdx(50));

  s.Set("a");
  EXPECT_EQ(97u, s.HashKey());
  s.Set("abc");
  EXPECT_EQ(26499u, s.HashKey());  // (97 * 16 + 98) * 16 + 99
  // Long enough to fold the high bits back in, with bytes above 0x7F taken
  // as negative values.
  const char* long_text = "attribute_name_\xe9\xff_long";
  uint32_t h = 0;
  for (const char* p = long_text; *p; ++p) {
    // The cast to signed char makes the result independent of how the platform treats plain char:
    // 0xE9 counts as -23.
    h = (h << 4) + static_cast<uint32_t>(static_cast<int>(static_cast<signed char>(*p)));
    // The top four bits are folded into bits 4 to 7 and then cleared, since the next shift by four
    // would push them out.
    uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  s.Set(long_text);
  EXPECT_EQ(h, s.HashKey());
}

TEST(CXPStringRead, NumbersWithTheEndIndex) {
  CXPString s;
  s.Set("x -12 7 2.5e1 9z");
  int i = 0;
  unsigned u = 0, end = 0;
  float f = 0;
  // Each call starts where the one before stopped and skips the blank there: -12 ends at 5, 7 ends
  // at 7.
  EXPECT_TRUE(s.ToInt32(i, 1, &end));
  EXPECT_EQ(-12, i);
  EXPECT_EQ(5u, end);
  EXPECT_TRUE(s.ToUInt32(u, end, &end));
  EXPECT_EQ(7u, u);
  EXPECT_EQ(7u, end);
  EXPECT_TRUE(s.ToReal(f, end, &end));
  EXPECT_FLOAT_EQ(25.0f, f);
  EXPECT_TRUE(s.ToInt32(i, 14, &end));  // stops at the stray byte
  EXPECT_EQ(9, i);
  EXPECT_EQ(15u, end);
  EXPECT_FALSE(s.ToInt32(i, 14)) << "without an end index a stray byte fails";
  // 16 is the length of the text and 99 lies beyond it; neither leaves a digit to read.
  EXPECT_FALSE(s.ToInt32(i, 16));
  EXPECT_FALSE(s.ToInt32(i, 99));

  s.Set("42");
  EXPECT_TRUE(s.ToUInt32(u, 0, &end));
  // A number that reaches the end of the text reports kNotFound and not the length, so this index
  // cannot be used as the next start.
  EXPECT_EQ(CXPString::kNotFound, end) << "stopped at the end of the text";
  CXPString none;
  EXPECT_FALSE(none.ToReal(f));
}

// ---- formatting ----

TEST(CXPStringFormat, LongTextsAreWrittenWhole) {
  // Far more than the first buffer of 1025 bytes holds, so the text must not be cut there. 3003 is
  // the text, the two brackets and the terminator.
  std::string big(3000, 'x');
  CXPString s;
  EXPECT_TRUE(s.Format("<%s>", big.c_str()));
  EXPECT_EQ("<" + big + ">", Text(s));
  EXPECT_GE(s.GetBufferSize(), 3003u);

  CXPString a;
  a.Set("n=");
  EXPECT_TRUE(a.AppendFormat("%d", 5));
  EXPECT_EQ("n=5", Text(a));
  EXPECT_GE(a.GetBufferSize(), 1024u + 2);
  EXPECT_TRUE(a.AppendFormat("%s", big.c_str()));
  EXPECT_EQ("n=5" + big, Text(a));
  // A null format is refused.
  EXPECT_FALSE(a.Format(nullptr));
}

// The arguments may be the string's own text: formatting must read them
// before the buffer is replaced, grown or overwritten.
TEST(CXPStringFormat, ArgumentsMayBeTheOwnText) {
  // Longer than the first format buffer, so own text is also read while the string has to grow.
  const std::string big(2000, 'y');
  struct Case {
    std::string start;
    bool append;
  } cases[] = {{"abc", false}, {"abc", true}, {big, false}, {big, true}};
  for (const Case& c : cases) {
    CXPString s;
    ASSERT_TRUE(s.Set(c.start.c_str()));
    // The pointer is taken before the call and points into the buffer that the call may replace.
    const bool ok = c.append ? s.AppendFormat("-%s", s.GetText()) : s.Format("[%s]", s.GetText());
    EXPECT_TRUE(ok);
    EXPECT_EQ(c.append ? c.start + "-" + c.start : "[" + c.start + "]", Text(s)) << c.start.size() << c.append;
  }
  CXPString a;
  ASSERT_TRUE(a.Set("abc"));
  EXPECT_TRUE(a.AppendStripped(-1, "%s", a.GetText()));
  EXPECT_EQ("abcabc", Text(a));
}

TEST(CXPStringFormat, AppendStrippedFixesDecimalsThenStrips) {
  CXPString s;
  s.Set("v 1.50 ");
  // With 3 decimals the two reals are first written as 2.000 and 0.125, and the zeros are removed
  // afterwards. %d is not affected.
  EXPECT_TRUE(s.AppendStripped(3, "%f %f %d", 2.0, 0.125, 10));
  EXPECT_EQ("v 1.5 2 0.125 10", Text(s)) << "the whole string is stripped";
  CXPString t;
  // -1 leaves the precision in the format as it is.
  EXPECT_TRUE(t.AppendStripped(-1, "%.1f", 4.0));
  EXPECT_EQ("4", Text(t));
  CXPString u;
  // 2.25 is exact in binary, so this is a true tie between 2.2 and 2.3.
  EXPECT_TRUE(u.AppendStripped(1, "%f", 2.25));
  EXPECT_EQ("2.2", Text(u));  // 2.25 rounds to even in the C library
}

TEST(CXPStringFormat, NumbersUseThePointWhateverTheLocale) {
  // A numeric locale with a decimal comma (the build compiles it into
  // DRAVO_TEST_LOCALE_DIR), used on this thread and on another one.
  setenv("LOCPATH", DRAVO_TEST_LOCALE_DIR, 1);
  // LOCPATH has to be set before the locale is loaded and is removed right after, so that later
  // lookups do not see it.
  locale_t base = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  ASSERT_NE(nullptr, base);
  // Declared outside the block because the leak check is switched off just for the block that
  // loads it.
  locale_t comma;
  {
    // The C library keeps a little of the search-path text for good when a
    // locale comes from LOCPATH; that is not ours to report.
    LeakCheckOff quiet;
    // On success newlocale takes over base, which must then not be freed separately; after a
    // failure it still has to be.
    comma = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", base);
  }
  unsetenv("LOCPATH");
  if (comma == nullptr) {
    freelocale(base);
    GTEST_SKIP() << "the decimal-comma locale could not be loaded";
  }
  auto check = [comma] {
    // uselocale acts on the calling thread alone, so each thread that runs the check must set it.
    locale_t previous = uselocale(comma);
    char probe[16];
    // Without this proof the checks below would also pass if the comma had not taken effect.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ("1,5", probe) << "the locale is in effect";
    CXPString s;
    EXPECT_TRUE(s.Format("%.2f", 1.25));
    EXPECT_EQ("1.25", Text(s));
    CXPString t;
    EXPECT_TRUE(t.AppendStripped(2, "%f", 3.5));
    EXPECT_EQ("3.5", Text(t));
    float f = 0;
    // The three-argument atof declared with CXPString, not the one from the C library.
    EXPECT_TRUE(atof("2.5", &f, nullptr));
    EXPECT_EQ(2.5f, f);
    // The locale must not be in use on a thread when it is freed.
    uselocale(previous);
  };
  check();
  // A new thread starts with the global locale, so a setting remembered from the first thread
  // would show here. The join has to come before the locale is freed.
  std::thread(check).join();
  freelocale(comma);
}

// ---- free functions ----

TEST(CXPParse, SkipFunctions) {
  EXPECT_STREQ("x y", skipspace(" \t\r\nx y"));
  EXPECT_STREQ("", skipspace("  "));
  // Skips leading white space and then one word, stopping at the blank behind it.
  EXPECT_STREQ(" next", skipstring("  word next"));
  EXPECT_STREQ("", skipstring("word"));
  // Null means there was no word at all; a word that runs to the end gives a pointer to the
  // terminator, as in the line above.
  EXPECT_EQ(nullptr, skipstring(" \t "));
  char buf[] = " a b";
  char* p = skipstring(buf);
  EXPECT_EQ(buf + 2, p);
}

TEST(CXPParse, Integers) {
  struct Case {
    const char* in;
    // With an end pointer, bytes behind the number are allowed; without one they make the call
    // fail. The value read so far is stored either way, as "12abc" shows.
    bool withEnd;
    bool ok;
    int value;
    // Compared just in the cases that pass an end pointer.
    int stop;  // offset of the end pointer
  };
  // Several signs may follow each other: "--3" is -3, so two minus signs do not cancel out. Values
  // beyond 31 bits wrap: 4294967295 gives -1.
  const Case cases[] = {
      {"  -12", false, true, -12, 5}, {"12abc", false, false, 12, 2}, {"12abc", true, true, 12, 2},
      {"+7 rest", true, true, 7, 2},  {"--3", false, true, -3, 3},    {"+-+4", false, true, -4, 4},
      {"5-", true, true, 5, 1},       {"abc", true, false, 0, 0},     {"", false, false, 0, 0},
      {"  ", true, false, 0, 2},      {"-", false, false, 0, 1},      {"4294967295", false, true, -1, 10},
      {"2147483648", false, true, INT32_MIN, 10},
  };
  for (const Case& c : cases) {
    // A preset that no case expects, so a result of 0 proves that the function stored it.
    int value = 99;
    char* end = nullptr;
    bool ok = atoi(c.in, &value, c.withEnd ? &end : nullptr);
    EXPECT_EQ(c.ok, ok) << c.in;
    EXPECT_EQ(c.value, value) << c.in;
    if (c.withEnd) {
      EXPECT_EQ(c.in + c.stop, end) << c.in;
    }
  }
  // The value pointer may be null when only the verdict matters.
  EXPECT_TRUE(atoi("3", nullptr, nullptr));

  unsigned u = 0;
  char* end = nullptr;
  // Too large for a signed integer but within 32 unsigned bits.
  EXPECT_TRUE(atoui(" 4000000000", &u, nullptr));
  EXPECT_EQ(4000000000u, u);
  EXPECT_FALSE(atoui("-1", &u, nullptr));
  EXPECT_FALSE(atoui("+1", &u, &end)) << "no signs";
  EXPECT_TRUE(atoui("12;", &u, &end));
  EXPECT_EQ(';', *end);
}

TEST(CXPParse, Reals) {
  struct Case {
    const char* in;
    bool withEnd;
    bool ok;
    float value;
  };
  // A D works as exponent letter like E, and trailing white space is accepted. Two signs in a row
  // fail here, unlike in atoi. Too large a value becomes infinity, but "0e400" must stay 0, where
  // zero times infinity would give no number.
  const Case cases[] = {
      {"1.5", false, true, 1.5f},         {"-2.5e2", false, true, -250.0f},  {"12e3", false, true, 12000.0f},
      {".", false, false, 0.0f},          {"1.5x", false, false, 1.5f},      {"1.5x", true, true, 1.5f},
      {"  +0.25\t", false, true, 0.25f},  {"2.5D-1", false, true, 0.25f},    {"3E+2", false, true, 300.0f},
      {".5", false, true, 0.5f},          {"7.", false, true, 7.0f},         {"1.2.3", true, true, 1.2f},
      {"1e2e3", true, true, 100.0f},      {"+-1", false, false, 0.0f},       {"0.123456789123", false, true, 0.123456789f},
      {"123456789012", false, true, 123456789012.0f}, {"1e40", false, true, INFINITY},
      {"1e-50", false, true, 0.0f},       {"0e400", false, true, 0.0f},      {"-0e-400", false, true, -0.0f},
  };
  for (const Case& c : cases) {
    float value = 99.0f;
    char* end = nullptr;
    bool ok = atof(c.in, &value, c.withEnd ? &end : nullptr);
    EXPECT_EQ(c.ok, ok) << c.in;
    // This comparison treats -0.0 and 0.0 as equal, so the sign of a zero is not checked.
    EXPECT_FLOAT_EQ(c.value, value) << c.in;
  }
  float v = 0;
  char* end = nullptr;
  EXPECT_TRUE(atof("1.25e1,", &v, &end));
  EXPECT_EQ(',', *end);
  // A huge exponent on outside input finishes and saturates.
  EXPECT_TRUE(atof("1e999999999", &v, nullptr));
  EXPECT_TRUE(std::isinf(v));
  EXPECT_TRUE(atof("1e-999999999", &v, nullptr));
  EXPECT_EQ(0.0f, v);
}

// Zeros ahead of the first significant digit take none of a part's nine
// digits: a padded number keeps its value and its exponent.
TEST(CXPParse, LeadingZerosKeepTheDigitsBehindThem) {
  struct Case {
    const char* in;
    float value;
  };
  // "0.00000000015" has nine zeros behind the point; if they used up the nine digits, the 15 would
  // be lost and the value would be 0. The same holds for padded exponents such as "1e0000000002".
  const Case cases[] = {
      {"00000000012.5", 12.5f},         {"-0000000000000000000007", -7.0f},
      {"0.00000000015", 1.5e-10f},      {"0.000000000000123456789", 1.23456789e-13f},
      {"1e0000000002", 100.0f},         {"2.5E-00000000001", 0.25f},
      {"0000000000.0000000000", 0.0f},  {"000000000100000000000", 1.0e11f},
  };
  for (const Case& c : cases) {
    float value = 99.0f;
    EXPECT_TRUE(atof(c.in, &value, nullptr)) << c.in;
    EXPECT_FLOAT_EQ(c.value, value) << c.in;
  }
}

TEST(CXPParse, PowersOfTen) {
  EXPECT_EQ(1.0, pow10(0));
  EXPECT_EQ(1e8, pow10(8));
  // Compared exactly and written as a product, so the result must agree to the last bit.
  EXPECT_EQ(1e8 * 10.0 * 10.0, pow10(10));
  EXPECT_EQ(0.001, ipow10(3));
  // The long factor is the float nearest to 0.1 widened to double, so from here on the result is
  // slightly off from 1e-9, and the test holds it to that.
  EXPECT_EQ(1e-8 * 0.10000000149011612, ipow10(9));
  EXPECT_EQ(100000000u, pow10int(8));
  EXPECT_EQ(1000000000u, pow10int(9));
  // 10000000000 less twice 4294967296 leaves 1410065408.
  EXPECT_EQ(static_cast<uint32_t>(10000000000ull), pow10int(10)) << "wraps";
  // 10 to the 40th is divisible by 2 to the 40th, so its low 32 bits are zero.
  EXPECT_EQ(0u, pow10int(40));
  EXPECT_TRUE(std::isinf(pow10(400)));
  EXPECT_EQ(0.0, ipow10(400));
  // A negative exponent turns each function into the other.
  EXPECT_EQ(0.01, pow10(-2));
  EXPECT_EQ(100.0, ipow10(-2));
}

TEST(CXPParse, UitoaAndRepStrings) {
  // Ten digits and the terminator, the longest 32-bit value.
  char buf[11];
  char* end = nullptr;
  EXPECT_TRUE(uitoa(4294967295u, buf, &end));
  EXPECT_STREQ("4294967295", buf);
  // The end pointer lies behind the terminator, not on it.
  EXPECT_EQ(buf + 11, end);
  EXPECT_TRUE(uitoa(0, buf, nullptr));
  EXPECT_STREQ("0", buf);

  // There is no result to compare; the test just needs the call to return.
  CXPAlert("title", "message", 0);

  // Null is stored as an empty string, so fStr can be read right after construction.
  CXPSysRepStr sys(nullptr);
  EXPECT_STREQ("", sys.fStr);
  EXPECT_STREQ("h\xc3\xa9", sys.Set("h\xc3\xa9"));
  // The new text lies inside the old buffer, which therefore may not be freed before the copy is
  // made.
  EXPECT_STREQ("\xc3\xa9", sys.Set(sys.fStr + 1));  // from its own text
  // EmptyStr leaves a null pointer, not an empty text; a later Set makes the object usable again.
  sys.EmptyStr();
  EXPECT_EQ(nullptr, sys.fStr);
  EXPECT_STREQ("", sys.Set(nullptr));

  CXPIntRepStr in("abc");
  EXPECT_STREQ("abc", in.fStr);
  EXPECT_STREQ("xyz", in.SetFromIntRepStr("xyz"));
  EXPECT_STREQ("", in.Set(nullptr));
  in.EmptyStr();
  EXPECT_EQ(nullptr, in.fStr);
}
