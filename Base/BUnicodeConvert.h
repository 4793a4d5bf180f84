#pragma once

#include <cstdint>

// Conversions between the three Unicode transformation formats. Each call
// takes a pointer to the source cursor, the source end, a pointer to the
// target cursor and the target end. On return both cursors stand behind the
// last character converted; when a character is not converted (any stop),
// both stand at its start.

typedef unsigned char UTF8;
typedef uint16_t UTF16;
// UTF-32 code points are held in 8-byte units; arrays are sized and counted
// in these units.
typedef uint64_t UTF32;

enum ConversionResult {
  conversionOK = 0,     // the whole source was converted
  sourceExhausted = 1,  // the source ends inside a character
  targetExhausted = 2,  // the next character does not fit
  sourceIllegal = 3     // the source holds an illegal sequence or value
};

enum ConversionFlags { strictConversion = 0, lenientConversion = 1 };

constexpr UTF32 kUnicodeReplacementChar = 0xFFFD;

ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd, UTF16** targetStart,
                                    UTF16* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd, UTF32** targetStart,
                                    UTF32* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd, UTF32** targetStart,
                                     UTF32* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd, UTF16** targetStart,
                                     UTF16* targetEnd, ConversionFlags flags);

// True when the sequence starting at source lies completely before sourceEnd
// and is legal UTF-8.
bool isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd);

// True when the NUL-terminated text is legal UTF-8 throughout (null: false).
bool IsLegalUTF8String(const char* text);
