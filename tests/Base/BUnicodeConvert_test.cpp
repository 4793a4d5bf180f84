/*
 * Checks converters between UTF-8, UTF-16 and UTF-32, and two UTF-8 validity checks, against
 * hand-written byte and unit sequences. Most conversion rows sit in tables that RunCases feeds one
 * by one through a converter into a fresh buffer, comparing the status, the source used and the
 * units written. Converters move the caller's source and target cursors, so the tests read those
 * cursors to see where a conversion stopped. Separate tests cover targets that are too small, a
 * round trip, and ASCII bytes in a continuation position.
 */
#include "BUnicodeConvert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One conversion: what goes in, what comes back, how much source was used
// and what was written.
template <typename From, typename To>
struct ConvertCase {
  const char* name;
  std::vector<From> src;
  ConversionFlags flags;
  ConversionResult result;
  // Counted in source units, not characters. Where a conversion stops on a bad character this is
  // the offset of that character's first unit; where the converter goes on past it, the bad unit
  // is counted too.
  size_t sourceUsed;
  std::vector<To> out;
};

// Source and target are passed as pointers to cursors, each followed by its exclusive end. From
// and To are deduced from the converter, so a table of the wrong unit types does not compile.
template <typename From, typename To>
using Converter = ConversionResult (*)(const From**, const From*, To**, To*, ConversionFlags);

// Runs every case into a target of Room units.
template <size_t Room, typename From, typename To, size_t N>
void RunCases(Converter<From, To> convert, const ConvertCase<From, To> (&cases)[N]) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Zeroed, so a unit the converter counts but does not write compares as 0 rather than as an
    // indeterminate value.
    To out[Room] = {};
    const From* s = c.src.data();
    To* t = out;
    EXPECT_EQ(convert(&s, c.src.data() + c.src.size(), &t, out + Room, c.flags), c.result);
    EXPECT_EQ(static_cast<size_t>(s - c.src.data()), c.sourceUsed);
    // Fatal because the loop below relies on both lengths agreeing. It returns from RunCases, so
    // the remaining rows are not run.
    ASSERT_EQ(static_cast<size_t>(t - out), c.out.size());
    for (size_t i = 0; i < c.out.size(); ++i) EXPECT_EQ(out[i], c.out[i]);
  }
}

TEST(ConvertUTF, Utf8ToUtf32Table) {
  // The mixed row uses 2 + 3 + 4 = 9 bytes for three code points; C3 A9, for example, gives (0x03
  // << 6) | 0x29 = 0xE9. A truncated character is sourceExhausted, not sourceIllegal, and its lead
  // byte stays unread. Lenient mode does not admit encoded surrogates here.
  const ConvertCase<UTF8, UTF32> cases[] = {
      {"ascii", {'a', 'b'}, strictConversion, conversionOK, 2, {'a', 'b'}},
      {"two three four", {0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}, strictConversion, conversionOK, 9,
       {0xE9, 0x20AC, 0x1F600}},
      {"lone continuation", {0x80}, strictConversion, sourceIllegal, 0, {}},
      {"lone continuation lenient", {'x', 0x80}, lenientConversion, sourceIllegal, 1, {'x'}},
      {"ends after lead byte", {'a', 0xC3}, strictConversion, sourceExhausted, 1, {'a'}},
      {"overlong", {0xC0, 0x80}, strictConversion, sourceIllegal, 0, {}},
      {"encoded surrogate", {0xED, 0xA0, 0x80}, lenientConversion, sourceIllegal, 0, {}},
      {"above F4", {0xF5, 0x80, 0x80, 0x80}, strictConversion, sourceIllegal, 0, {}},
      {"five-byte form", {0xF8, 0x88, 0x80, 0x80, 0x80}, strictConversion, sourceIllegal, 0, {}},
      {"F4 90 beyond range", {0xF4, 0x90, 0x80, 0x80}, strictConversion, sourceIllegal, 0, {}},
      {"largest code point", {0xF4, 0x8F, 0xBF, 0xBF}, strictConversion, conversionOK, 4, {0x10FFFF}},
      // An ASCII byte after a lead byte ends the character: it is never
      // taken in as a continuation, whatever the lead byte.
      {"ED then ASCII", {'x', 0xED, 'A', 0x90}, strictConversion, sourceIllegal, 1, {'x'}},
      {"ED then ASCII lenient", {0xED, 0x1B, 0x80}, lenientConversion, sourceIllegal, 0, {}},
      {"F4 then ASCII", {0xF4, 'A', 0x90, 0x8F}, strictConversion, sourceIllegal, 0, {}},
      {"F4 then DEL", {0xF4, 0x7F, 0xBF, 0xBF}, strictConversion, sourceIllegal, 0, {}},
      {"E1 then ASCII", {0xE1, '/', 0x80}, strictConversion, sourceIllegal, 0, {}},
  };
  // Room cannot be deduced and is given explicitly. The longest output here is three units, so
  // eight leave no row short of target space.
  ASSERT_NO_FATAL_FAILURE(RunCases<8>(ConvertUTF8toUTF32, cases));
}

TEST(ConvertUTF, SurrogatePairToUtf8) {
  // The pair stands for 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four UTF-8 bytes,
  // exactly the size of out.
  const UTF16 src[] = {0xD83D, 0xDE00};
  UTF8 out[4] = {};
  const UTF16* s = src;
  UTF8* t = out;
  ASSERT_EQ(ConvertUTF16toUTF8(&s, src + 2, &t, out + 4, strictConversion), conversionOK);
  EXPECT_EQ(s, src + 2);
  EXPECT_EQ(t, out + 4);
  EXPECT_EQ(out[0], 0xF0);
  EXPECT_EQ(out[1], 0x9F);
  EXPECT_EQ(out[2], 0x98);
  EXPECT_EQ(out[3], 0x80);

  // Three bytes of room: nothing written, both cursors at the character.
  UTF8 small[4] = {0, 0, 0, 0x55};
  // The first call moved both cursors to their ends, so they are set anew.
  s = src;
  t = small;
  EXPECT_EQ(ConvertUTF16toUTF8(&s, src + 2, &t, small + 3, strictConversion), targetExhausted);
  EXPECT_EQ(s, src);
  EXPECT_EQ(t, small);
  EXPECT_EQ(small[0], 0);
  // This byte lies just past the end passed to the converter and guards against an overrun.
  EXPECT_EQ(small[3], 0x55);
}

TEST(ConvertUTF, Utf16SurrogateRules) {
  // A high surrogate at the end is sourceExhausted even when lenient, since its partner could
  // still follow. Lenient mode otherwise passes unpaired halves through unchanged.
  const ConvertCase<UTF16, UTF32> cases[] = {
      {"high at end", {'a', 0xD800}, lenientConversion, sourceExhausted, 1, {'a'}},
      {"high then non-low strict", {0xD800, 'b'}, strictConversion, sourceIllegal, 0, {}},
      {"high then non-low lenient", {0xD800, 'b'}, lenientConversion, conversionOK, 2, {0xD800, 'b'}},
      {"lone low strict", {'a', 0xDC00}, strictConversion, sourceIllegal, 1, {'a'}},
      {"lone low lenient", {0xDC00}, lenientConversion, conversionOK, 1, {0xDC00}},
      {"pair", {0xDBFF, 0xDFFF}, strictConversion, conversionOK, 2, {0x10FFFF}},
  };
  ASSERT_NO_FATAL_FAILURE(RunCases<4>(ConvertUTF16toUTF32, cases));
}

TEST(ConvertUTF, Utf32ToUtf16Values) {
  // Strict mode treats the two bad values differently: a surrogate stops the conversion with the
  // cursor on it, while a value above 0x10FFFF is dropped and 'b' is still converted, with
  // sourceIllegal as the final result.
  const ConvertCase<UTF32, UTF16> cases[] = {
      {"surrogate strict stops", {'a', 0xDC00, 'b'}, strictConversion, sourceIllegal, 1, {'a'}},
      {"surrogate lenient replaced", {0xDC00}, lenientConversion, conversionOK, 1, {0xFFFD}},
      {"too large strict skipped", {0x110000, 'b'}, strictConversion, sourceIllegal, 2, {'b'}},
      {"too large lenient replaced", {0x110000}, lenientConversion, conversionOK, 1, {0xFFFD}},
      {"supplementary", {0x1F600}, strictConversion, conversionOK, 1, {0xD83D, 0xDE00}},
  };
  ASSERT_NO_FATAL_FAILURE(RunCases<4>(ConvertUTF32toUTF16, cases));
  // A pair that does not fit as a whole is not split.
  const UTF32 src[] = {0x1F600};
  UTF16 out[1];
  const UTF32* s = src;
  UTF16* t = out;
  EXPECT_EQ(ConvertUTF32toUTF16(&s, src + 1, &t, out + 1, strictConversion), targetExhausted);
  EXPECT_EQ(s, src);
  EXPECT_EQ(t, out);
}

TEST(ConvertUTF, Utf32ToUtf8Values) {
  // Unlike the UTF-16 target, a too large value is replaced by U+FFFD even in strict mode, and
  // still reported. The boundary row straddles the length changes: 1 + 2 + 2 + 3 = 8 bytes.
  const ConvertCase<UTF32, UTF8> cases[] = {
      {"surrogate strict stops", {0xD800}, strictConversion, sourceIllegal, 0, {}},
      {"surrogate lenient as is", {0xD800}, lenientConversion, conversionOK, 1, {0xED, 0xA0, 0x80}},
      {"too large replaced, goes on", {0x110000, 'z'}, strictConversion, sourceIllegal, 2, {0xEF, 0xBF, 0xBD, 'z'}},
      {"boundaries", {0x7F, 0x80, 0x7FF, 0x800}, strictConversion, conversionOK, 4,
       {0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80}},
  };
  ASSERT_NO_FATAL_FAILURE(RunCases<16>(ConvertUTF32toUTF8, cases));
}

TEST(ConvertUTF, Utf8ToUtf16TargetStops) {
  const UTF8 src[] = {'a', 0xF0, 0x9F, 0x98, 0x80};
  // The 'a' takes one unit, leaving one where the surrogate pair needs two.
  UTF16 out[2];
  const UTF8* s = src;
  UTF16* t = out;
  EXPECT_EQ(ConvertUTF8toUTF16(&s, src + 5, &t, out + 2, strictConversion), targetExhausted);
  EXPECT_EQ(s, src + 1);
  EXPECT_EQ(t, out + 1);
  EXPECT_EQ(out[0], 'a');
}

TEST(ConvertUTF, RoundTripThroughAllForms) {
  // The letter e is written as \x65 because a plain e after \x9F would be read as another digit of
  // that escape.
  const char* text = "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC \xF0\x9F\x98\x80";
  const UTF8* s8 = reinterpret_cast<const UTF8*>(text);
  const UTF8* e8 = s8 + strlen(text);
  UTF16 u16[32];
  UTF16* t16 = u16;
  ASSERT_EQ(ConvertUTF8toUTF16(&s8, e8, &t16, u16 + 32, strictConversion), conversionOK);
  const UTF16* s16 = u16;
  UTF32 u32[32];
  UTF32* t32 = u32;
  // The source ends at t16, where the previous step stopped writing; the rest of u16 is
  // uninitialized.
  ASSERT_EQ(ConvertUTF16toUTF32(&s16, t16, &t32, u32 + 32, strictConversion), conversionOK);
  const UTF32* s32 = u32;
  UTF8 back[64];
  UTF8* tb = back;
  ASSERT_EQ(ConvertUTF32toUTF8(&s32, t32, &tb, back + 64, strictConversion), conversionOK);
  // Built with an explicit length, as the converter's output is not relied on to be
  // null-terminated.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), tb - back), text);
}

TEST(ConvertUTF, LegalSequence) {
  const UTF8 two[] = {0xC3, 0xA9};
  EXPECT_TRUE(isLegalUTF8Sequence(two, two + 2));
  EXPECT_FALSE(isLegalUTF8Sequence(two, two + 1));  // cut short
  const UTF8 bad[] = {0xE0, 0x80, 0x80};             // overlong
  EXPECT_FALSE(isLegalUTF8Sequence(bad, bad + 3));
  const UTF8 ff[] = {0xFF};
  EXPECT_FALSE(isLegalUTF8Sequence(ff, ff + 1));
  EXPECT_TRUE(IsLegalUTF8String("caf\xC3\xA9"));
  EXPECT_FALSE(IsLegalUTF8String("caf\xC3"));
  EXPECT_FALSE(IsLegalUTF8String(nullptr));
}

// A byte below 0x80 in the second place is no continuation byte, after any
// lead byte: each of these is refused by the check and by both decoders.
TEST(ConvertUTF, AsciiNeverContinuesACharacter) {
  // In the first text, masking 0x41 to six bits leaves 1, hence 0xD000 + (1 << 6) + 0x10 = 0xD050.
  // No text contains a zero byte, so strlen measures each in full.
  const char* const kTexts[] = {
      "\xED\x41\x90",      // would decode to U+D050, swallowing the A
      "\xED\x5C\x80",      // ... to U+D700, swallowing a backslash
      "\xED\x1B\x80",      // an escape byte
      "\xF4\x41\x90\x8F",  // beyond the Unicode range
      "\xF4\x0A\x80\x80",  // a line feed
      "\xC3\x41",          "\xE1\x2F\x80", "\xF1\x41\x80\x80",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    const UTF8* s = reinterpret_cast<const UTF8*>(text);
    const UTF8* end = s + std::strlen(text);
    EXPECT_FALSE(isLegalUTF8Sequence(s, end));
    EXPECT_FALSE(IsLegalUTF8String(text));
    UTF32 out32[8];
    UTF32* t32 = out32;
    const UTF8* from = s;
    EXPECT_EQ(ConvertUTF8toUTF32(&from, end, &t32, out32 + 8, strictConversion), sourceIllegal);
    EXPECT_EQ(from, s);
    UTF16 out16[8];
    UTF16* t16 = out16;
    // Rewound so that the second decoder starts at the lead byte even if the check above failed.
    from = s;
    EXPECT_EQ(ConvertUTF8toUTF16(&from, end, &t16, out16 + 8, lenientConversion), sourceIllegal);
    EXPECT_EQ(from, s);
  }
}

}  // namespace
