#pragma once

// Small string helpers of the path tracer. Strings are byte strings; all
// comparisons are byte-wise unless said otherwise.

#include <string>

#include "util/util_vector.h"

namespace zav {

using std::string;

#ifdef __GNUC__
#define ZAV_PRINTF_ATTR(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ZAV_PRINTF_ATTR(fmt, args)
#endif

// printf-style formatting into a string; a format the C library cannot render
// gives the empty string.
string string_printf(const char* format, ...) ZAV_PRINTF_ATTR(1, 2);

// Same length and equal after toupper, character by character.
bool string_iequals(const string& a, const string& b);
// Appends to tokens the non-empty runs of str that contain no separator.
void string_split(vector<string>& tokens, const string& str, const string& separators);
bool string_startswith(const string& s, const char* start);
bool string_endswith(const string& s, const char* end);
// Strips ' ' (only spaces) at both ends.
string string_strip(const string& s);
// Replaces every needle, left to right; inserted text is not searched again.
void string_replace(string& haystack, const string& needle, const string& other);
// Removes "(TM)" and "(R)" and strips the result.
string string_remove_trademark(const string& s);
string string_from_bool(bool var);

}  // namespace zav
