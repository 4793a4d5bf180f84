#include "BStringUtils.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "HostUUID.h"

int bsStricmp(const char* a, const char* b) {
  if (!a) a = "";
  if (!b) b = "";
  for (;; ++a, ++b) {
    signed char la = static_cast<signed char>(tolower(static_cast<unsigned char>(*a)));
    signed char lb = static_cast<signed char>(tolower(static_cast<unsigned char>(*b)));
    if (la != lb || *a == '\0') return la - lb;
  }
}

void bsSplitPath(const char* path, BString* folder, BString* name, BString* extension) {
  if (!path) return;
  // Pieces are made before any output is written: an output may hold path.
  const char* slash = strrchr(path, '/');
  const char* dot = strrchr(path, '.');
  if (dot == path || (dot && slash && dot < slash)) dot = nullptr;
  const char* nameStart = slash ? slash + 1 : path;
  const char* end = path + strlen(path);
  BString f = slash ? BString(path, slash) : BString();
  BString n(nameStart, dot ? dot : end);
  BString e = dot ? BString(dot + 1, end) : BString();
  if (folder) *folder = f;
  if (name) *name = n;
  if (extension) *extension = e;
}

BString bsCompactFloat(const char* text, const int& maxDecimals) {
  BString result(text);
  if (!text || !*text) return result;
  char* stop = nullptr;
  strtod(text, &stop);
  if (stop == text || *stop != '\0') return result;
  const char* point = strrchr(text, '.');
  if (!point) return result;
  // Only digits may follow the point: a trailing zero of an exponent
  // ('1.5e10') or of a hexadecimal number is part of the value.
  for (const char* p = point + 1; *p; ++p)
    if (!isdigit(static_cast<unsigned char>(*p))) return result;
  size_t pointPos = static_cast<size_t>(point - text);
  for (;;) {
    size_t len = result.length();
    if (len == 0) break;
    size_t decimals = len - pointPos - 1;
    if (maxDecimals >= 0 && static_cast<size_t>(maxDecimals) >= decimals) break;
    char last = result[len - 1];
    if (last == '0') {
      result.SetLength(len - 1);
    } else {
      if (last == '.') result.SetLength(len - 1);
      break;
    }
  }
  return result;
}

BString BStringUtils::MakeFileStr(const BString& folder, const BString& name) {
  bool nameColon = !name.empty() && name[0] == ':';
  if (folder.empty()) return nameColon ? name.Mid(1) : name;
  bool folderColon = folder[folder.length() - 1] == ':';
  if (name.empty()) return folderColon ? folder : folder + ':';
  if (folderColon && nameColon) return folder + name.Mid(1);
  if (folderColon || nameColon) return folder + name;
  return folder + ':' + name;
}

BString MakeUuidString() {
  char text[kHostUUIDTextLength + 1];
  if (!HostNewUUIDString(text)) return BString();
  BString result(text);
  result.MakeUpper();
  return result;
}

BString BMakeShortUUID() {
  // Atomic so that names made on several threads at once never repeat.
  static std::atomic<int> counter{0};
  int n = counter.fetch_add(1, std::memory_order_relaxed);
  return BString::Format("%lu_%d", static_cast<unsigned long>(time(nullptr)), n);
}
