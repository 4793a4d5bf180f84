/*
 * Formatting retries with a larger buffer until the text fits, while the other helpers scan or
 * edit byte strings directly. Trademark removal is built from string_replace and string_strip.
 */
#include "util/util_string.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zav {

string string_printf(const char* format, ...)
{
	vector<char> str(128, 0);

	while (true) {
		va_list args;
		// Restarted on each pass, because vsnprintf uses up the argument list.
		va_start(args, format);
		int result = vsnprintf(&str[0], str.size(), format, args);
		va_end(args);

		if (result == -1) {
			// Some C libraries report -1 when the buffer is too small; grow
			// within a limit so a format that cannot be rendered ends.
			if (str.size() > 65536) return string();
			// Sizes double from 128 to 131072, the first above the limit; -1 at that size ends the
			// loop.
			str.resize(str.size() * 2, 0);
			continue;
		}
		// The result excludes the terminator: 128 characters do not fit in 128 bytes, so the next
		// pass uses 129.
		if (result >= (int)str.size()) {
			str.resize(result + 1, 0);
			continue;
		}
		return string(&str[0]);
	}
}

bool string_iequals(const string& a, const string& b)
{
	if (a.size() != b.size()) return false;
	for (size_t i = 0; i < a.size(); i++) {
		// The casts matter: toupper is undefined for negative char values other than EOF.
		if (toupper((unsigned char)a[i]) != toupper((unsigned char)b[i])) return false;
	}
	return true;
}

void string_split(vector<string>& tokens, const string& str, const string& separators)
{
	size_t token_start = 0, token_length = 0;
	for (size_t i = 0; i < str.size(); ++i) {
		if (separators.find(str[i]) == string::npos) {
			if (token_length == 0) token_start = i;
			++token_length;
		}
		else if (token_length > 0) {
			// With "a,,b" and ",", the second comma finds length 0 and adds nothing, leaving "a"
			// and "b".
			tokens.push_back(str.substr(token_start, token_length));
			token_length = 0;
		}
	}
	if (token_length > 0) tokens.push_back(str.substr(token_start, token_length));
}

bool string_startswith(const string& s, const char* start)
{
	size_t len = strlen(start);
	if (len > s.size()) return false;
	return strncmp(s.c_str(), start, len) == 0;
}

bool string_endswith(const string& s, const char* end)
{
	size_t len = strlen(end);
	if (len > s.size()) return false;
	return strncmp(s.c_str() + s.size() - len, end, len) == 0;
}

string string_strip(const string& s)
{
	size_t first = s.find_first_not_of(' ');
	if (first == string::npos) return string();
	size_t last = s.find_last_not_of(' ');
	return s.substr(first, last - first + 1);
}

void string_replace(string& haystack, const string& needle, const string& other)
{
	// An empty needle matches everywhere, so the loop might never end.
	if (needle.empty()) return;
	size_t i = 0;
	while ((i = haystack.find(needle, i)) != string::npos) {
		haystack.replace(i, needle.size(), other);
		i += other.size();
	}
}

string string_remove_trademark(const string& s)
{
	string result = s;
	string_replace(result, "(TM)", "");
	string_replace(result, "(R)", "");
	// Stripping comes last, since "CPU (TM)" leaves "CPU " once the mark is gone.
	return string_strip(result);
}

string string_from_bool(bool var)
{
	return var ? "True" : "False";
}

}  // namespace zav
