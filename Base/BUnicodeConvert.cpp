#include "BUnicodeConvert.h"

#include <cstring>

namespace {

constexpr UTF32 kMaxBMP = 0xFFFF;
constexpr UTF32 kMaxLegalUTF32 = 0x10FFFF;
constexpr UTF32 kHighSurrogateFirst = 0xD800;
constexpr UTF32 kHighSurrogateLast = 0xDBFF;
constexpr UTF32 kLowSurrogateFirst = 0xDC00;
constexpr UTF32 kLowSurrogateLast = 0xDFFF;

inline bool IsSurrogate(UTF32 ch) { return ch >= kHighSurrogateFirst && ch <= kLowSurrogateLast; }
inline bool IsHighSurrogate(UTF32 ch) { return ch >= kHighSurrogateFirst && ch <= kHighSurrogateLast; }
inline bool IsLowSurrogate(UTF32 ch) { return ch >= kLowSurrogateFirst && ch <= kLowSurrogateLast; }

// Trailing bytes that follow a lead byte. The 5- and 6-byte forms are counted
// so that they are consumed as one (illegal) sequence.
inline int TrailingBytes(UTF8 lead) {
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF8) return 3;
  if (lead < 0xFC) return 4;
  if (lead < 0xFE) return 5;
  return 0;
}

// Marks or-ed into the first byte of an encoded sequence, by byte count.
constexpr UTF8 kFirstByteMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};

// Whether the length bytes at source form one legal UTF-8 character.
bool IsLegalUTF8(const UTF8* source, int length) {
  if (length < 1 || length > 4) return false;
  UTF8 lead = source[0];
  if (length >= 4 && (source[3] < 0x80 || source[3] > 0xBF)) return false;
  if (length >= 3 && (source[2] < 0x80 || source[2] > 0xBF)) return false;
  if (length >= 2) {
    // Every second byte is a continuation byte; some lead bytes narrow the
    // range further. A byte below 0x80 is never part of a longer character,
    // so an ASCII character such as a control byte or a slash cannot hide
    // inside one.
    UTF8 second = source[1];
    if (second < 0x80 || second > 0xBF) return false;
    switch (lead) {
      case 0xE0: if (second < 0xA0) return false; break;
      case 0xED: if (second > 0x9F) return false; break;
      case 0xF0: if (second < 0x90) return false; break;
      case 0xF4: if (second > 0x8F) return false; break;
      default: break;
    }
  }
  if (lead >= 0x80 && lead < 0xC2) return false;
  return lead <= 0xF4;
}

// Decodes one legal sequence of extra + 1 bytes.
UTF32 DecodeUTF8(const UTF8* s, int extra) {
  static constexpr UTF8 kLeadMask[4] = {0x7F, 0x1F, 0x0F, 0x07};
  UTF32 ch = s[0] & kLeadMask[extra];
  for (int i = 1; i <= extra; ++i) ch = (ch << 6) | (s[i] & 0x3F);
  return ch;
}

// Bytes the UTF-8 form of ch takes; values beyond the Unicode range are
// replaced (ch changes) and *illegal is set.
int UTF8Length(UTF32& ch, bool* illegal) {
  if (ch < 0x80) return 1;
  if (ch < 0x800) return 2;
  if (ch < 0x10000) return 3;
  if (ch <= kMaxLegalUTF32) return 4;
  ch = kUnicodeReplacementChar;
  *illegal = true;
  return 3;
}

// Reads one code point (a surrogate pair counts as one) and advances source.
// On sourceExhausted or sourceIllegal nothing is consumed. Lenient mode passes
// unpaired surrogates through as they are.
ConversionResult ReadUTF16(const UTF16*& source, const UTF16* sourceEnd, ConversionFlags flags, UTF32& ch) {
  const UTF16* next = source;
  ch = *next++;
  if (IsHighSurrogate(ch)) {
    if (next >= sourceEnd) return sourceExhausted;
    const UTF32 low = *next;
    if (IsLowSurrogate(low)) {
      ch = ((ch - kHighSurrogateFirst) << 10) + (low - kLowSurrogateFirst) + 0x10000;
      ++next;
    } else if (flags == strictConversion) {
      return sourceIllegal;
    }
  } else if (flags == strictConversion && IsLowSurrogate(ch)) {
    return sourceIllegal;
  }
  source = next;
  return conversionOK;
}

// Checks and decodes the UTF-8 sequence at source without consuming it;
// length receives its byte count.
ConversionResult ReadUTF8(const UTF8* source, const UTF8* sourceEnd, UTF32& ch, int& length) {
  const int extra = TrailingBytes(*source);
  if (extra >= sourceEnd - source) return sourceExhausted;
  if (!IsLegalUTF8(source, extra + 1)) return sourceIllegal;
  ch = DecodeUTF8(source, extra);
  length = extra + 1;
  return conversionOK;
}

// Writes ch as one or two UTF-16 units and advances target. Nothing is
// written on targetExhausted (no room) or sourceIllegal: a surrogate value or
// one beyond the Unicode range in strict mode; lenient mode writes U+FFFD
// for those. Strict mode rejects an out-of-range value before looking for
// room.
ConversionResult WriteUTF16(UTF32 ch, UTF16*& target, UTF16* targetEnd, ConversionFlags flags) {
  if (ch <= kMaxBMP) {
    if (target >= targetEnd) return targetExhausted;
    if (IsSurrogate(ch)) {
      if (flags == strictConversion) return sourceIllegal;
      ch = kUnicodeReplacementChar;
    }
    *target++ = static_cast<UTF16>(ch);
  } else if (ch > kMaxLegalUTF32) {
    if (flags == strictConversion) return sourceIllegal;
    if (target >= targetEnd) return targetExhausted;
    *target++ = static_cast<UTF16>(kUnicodeReplacementChar);
  } else {
    if (targetEnd - target < 2) return targetExhausted;
    ch -= 0x10000;
    *target++ = static_cast<UTF16>((ch >> 10) + kHighSurrogateFirst);
    *target++ = static_cast<UTF16>((ch & 0x3FF) + kLowSurrogateFirst);
  }
  return conversionOK;
}

void EncodeUTF8(UTF32 ch, int bytes, UTF8* target) {
  for (int i = bytes - 1; i > 0; --i) {
    target[i] = static_cast<UTF8>((ch & 0x3F) | 0x80);
    ch >>= 6;
  }
  target[0] = static_cast<UTF8>(ch | kFirstByteMark[bytes]);
}

}  // namespace

bool isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd) {
  if (!source || source >= sourceEnd) return false;
  int length = TrailingBytes(*source) + 1;
  if (length > sourceEnd - source) return false;
  return IsLegalUTF8(source, length);
}

bool IsLegalUTF8String(const char* text) {
  if (!text) return false;
  const UTF8* s = reinterpret_cast<const UTF8*>(text);
  const UTF8* end = s + strlen(text);
  while (s < end) {
    if (!isLegalUTF8Sequence(s, end)) return false;
    s += TrailingBytes(*s) + 1;
  }
  return true;
}

ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd, UTF16** targetStart,
                                    UTF16* targetEnd, ConversionFlags flags) {
  ConversionResult result = conversionOK;
  const UTF8* source = *sourceStart;
  UTF16* target = *targetStart;
  while (source < sourceEnd) {
    UTF32 ch;
    int length;
    const ConversionResult read = ReadUTF8(source, sourceEnd, ch, length);
    if (read != conversionOK) { result = read; break; }
    const ConversionResult written = WriteUTF16(ch, target, targetEnd, flags);
    if (written != conversionOK) { result = written; break; }
    source += length;
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}

ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd, UTF32** targetStart,
                                    UTF32* targetEnd, ConversionFlags flags) {
  ConversionResult result = conversionOK;
  const UTF8* source = *sourceStart;
  UTF32* target = *targetStart;
  while (source < sourceEnd) {
    UTF32 ch;
    int length;
    const ConversionResult read = ReadUTF8(source, sourceEnd, ch, length);
    if (read != conversionOK) { result = read; break; }
    if (target >= targetEnd) { result = targetExhausted; break; }
    if (ch <= kMaxLegalUTF32) {
      if (IsSurrogate(ch)) {
        if (flags == strictConversion) { result = sourceIllegal; break; }
        ch = kUnicodeReplacementChar;
      }
    } else {
      // Out of range: replaced and reported, and the conversion goes on.
      result = sourceIllegal;
      ch = kUnicodeReplacementChar;
    }
    *target++ = ch;
    source += length;
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}

ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags) {
  ConversionResult result = conversionOK;
  const UTF16* source = *sourceStart;
  UTF8* target = *targetStart;
  while (source < sourceEnd) {
    const UTF16* start = source;
    UTF32 ch;
    const ConversionResult read = ReadUTF16(source, sourceEnd, flags, ch);
    if (read != conversionOK) { result = read; break; }
    bool illegal = false;
    int bytes = UTF8Length(ch, &illegal);
    if (bytes > targetEnd - target) { source = start; result = targetExhausted; break; }
    EncodeUTF8(ch, bytes, target);
    target += bytes;
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}

ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd, UTF32** targetStart,
                                     UTF32* targetEnd, ConversionFlags flags) {
  ConversionResult result = conversionOK;
  const UTF16* source = *sourceStart;
  UTF32* target = *targetStart;
  while (source < sourceEnd) {
    const UTF16* start = source;
    UTF32 ch;
    const ConversionResult read = ReadUTF16(source, sourceEnd, flags, ch);
    if (read != conversionOK) { result = read; break; }
    if (target >= targetEnd) { source = start; result = targetExhausted; break; }
    *target++ = ch;
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}

ConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd, UTF16** targetStart,
                                     UTF16* targetEnd, ConversionFlags flags) {
  ConversionResult result = conversionOK;
  const UTF32* source = *sourceStart;
  UTF16* target = *targetStart;
  while (source < sourceEnd) {
    const UTF32 ch = *source;
    const ConversionResult written = WriteUTF16(ch, target, targetEnd, flags);
    if (written == sourceIllegal && ch > kMaxLegalUTF32) {
      result = sourceIllegal;  // reported; the value is skipped and the conversion goes on
    } else if (written != conversionOK) {
      result = written;
      break;
    }
    ++source;
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}

ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags) {
  ConversionResult result = conversionOK;
  const UTF32* source = *sourceStart;
  UTF8* target = *targetStart;
  while (source < sourceEnd) {
    UTF32 ch = *source;
    if (flags == strictConversion && IsSurrogate(ch)) { result = sourceIllegal; break; }
    // Lenient mode encodes a surrogate value as it is.
    bool illegal = false;
    int bytes = UTF8Length(ch, &illegal);
    if (bytes > targetEnd - target) { result = targetExhausted; break; }
    if (illegal) result = sourceIllegal;  // out of range: U+FFFD written, conversion goes on
    EncodeUTF8(ch, bytes, target);
    target += bytes;
    ++source;
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}
