#pragma once

#include <cstdint>

#include "BString.h"

// Text is UTF-8 inside the system (the internal encoding). Text handed to or
// taken from the operating system is in the system encoding, UTF-8 on this
// platform as well, so the conversions below copy the bytes unchanged; code
// still converts at every boundary so that the two stay apart.

// An owned copy of a text in the internal encoding. The text is read through
// the public field; it is null only after EmptyStr.
class BIntStr {
 public:
  explicit BIntStr(const char* sysText = nullptr);
  virtual ~BIntStr();
  BIntStr(const BIntStr&) = delete;
  BIntStr& operator=(const BIntStr&) = delete;

  // Replace the text by a copy of text (null: empty); return the new text.
  const char* Set(const char* text);
  const char* SetFromIntRepStr(const char* text);
  // Frees the text and leaves the field null.
  void EmptyStr();

  char* str;
};

// An owned copy of a text in the system encoding. The text is never null
// after construction or Set; it is null only after EmptyStr.
class BSysStr {
 public:
  explicit BSysStr(const char* intText = nullptr);
  virtual ~BSysStr();
  BSysStr(const BSysStr&) = delete;
  BSysStr& operator=(const BSysStr&) = delete;

  const char* Set(const char* text);
  void EmptyStr();

  char* str;
};

// Copies of a text across the internal/system boundary; null gives "".
BString UTF8StrToSysEncodedStr(const char* text);
BString SysEncodedStrToUTF8Str(const char* text);

// First and last occurrence of ch in the NUL-terminated text, exactly as
// strchr and strrchr (ch 0 finds the terminator); null text gives null.
// Used in place of those when BaseEnvironment::bsMBCS is set. UTF-8 never
// uses a byte below 0x80 inside a multibyte character, so a byte search is
// already multibyte-safe here.
const char* DBCSStrchr(const char* text, int ch);
const char* DBCSStrrchr(const char* text, int ch);
inline char* DBCSStrchr(char* text, int ch) {
  return const_cast<char*>(DBCSStrchr(static_cast<const char*>(text), ch));
}
inline char* DBCSStrrchr(char* text, int ch) {
  return const_cast<char*>(DBCSStrrchr(static_cast<const char*>(text), ch));
}

// Convert bytes between Mac OS Roman (currency sign at 0xDB) and Windows-1252.
// Conversion stops at the source terminator or after n bytes; n is a signed
// 16-bit count and 0 or below converts nothing. No terminator is written.
// Returns the number of bytes converted.
int BMacToAnsiBuf(const char* src, char* dst, int16_t n);
int BAnsiToMacBuf(const char* src, char* dst, int16_t n);
