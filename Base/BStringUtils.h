#pragma once

#include "BString.h"

// bsStricmp, the ASCII case-blind comparison, is declared with BString,
// which compares through it.

// Splits a slash path into folder (text before the last "/"), name and
// extension (text after the last "." that lies behind the last "/" and is not
// the first byte). Each output may be null; a null path leaves them untouched.
// '/a/b.c/file.tar.gz' gives '/a/b.c', 'file.tar' and 'gz'.
void bsSplitPath(const char* path, BString* folder, BString* name, BString* extension);

// A copy of text with surplus trailing zeros of its decimal fraction dropped
// down to maxDecimals digits; the point goes too only when maxDecimals is
// negative. Anything that is not a plain decimal number comes back unchanged.
BString bsCompactFloat(const char* text, const int& maxDecimals);

class BStringUtils {
 public:
  // Joins two parts of a colon path with exactly one ":" between them.
  static BString MakeFileStr(const BString& folder, const BString& name);
};

// A new random UUID in its 36-character text form, upper-case; the empty text
// when the system gives none.
BString MakeUuidString();

// A name unique within this run of the process: the seconds since 1970, "_"
// and a process-wide counter, e.g. 1700000000_2 for the third call.
BString BMakeShortUUID();
