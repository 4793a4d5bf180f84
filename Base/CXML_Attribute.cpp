#include "CXML_Attribute.h"

#include <cstring>

namespace {

// The references that an "&" may already begin; such an "&" stays as it is.
bool BeginsPredefinedReference(const char* afterAmpersand) {
  static const char* const kNames[] = {"amp;", "apos;", "gt;", "lt;", "quot;"};
  for (const char* name : kNames) {
    if (std::strncmp(afterAmpersand, name, std::strlen(name)) == 0) return true;
  }
  return false;
}

}  // namespace

CXML_Attribute::~CXML_Attribute() {}

bool CXML_Attribute::SetName(const char* name) { return cxml_memory::Own(fName) && fName.Set(name); }

bool CXML_Attribute::SetParsed(CXML_TreeArena& arena, const char* name, const char* value) {
  uint32_t nameLength = 0;
  char* n = arena.CopyName(name, &nameLength);
  if (n == nullptr) return false;
  fName.AttachWithLength(n, nameLength, false);
  // Stored as SetValue stores it, in the arena: the value, escaped where an
  // "&" stands alone, and then the value as given beside it.
  if (value == nullptr) value = "";
  const std::size_t length = std::strlen(value);
  if (length >= CXPString::kSizeMask) return false;
  std::size_t lone = 0;
  for (const char* p = static_cast<const char*>(std::memchr(value, '&', length)); p != nullptr;
       p = static_cast<const char*>(std::memchr(p + 1, '&', length - static_cast<std::size_t>(p + 1 - value)))) {
    if (!BeginsPredefinedReference(p + 1)) ++lone;
  }
  if (lone == 0) {
    char* v = arena.CopyText(value, length);
    if (v == nullptr) return false;
    fValue.AttachWithLength(v, static_cast<unsigned>(length), false);
    return true;
  }
  static const char kAmp[] = "amp;";
  const std::size_t escapedLength = length + lone * (sizeof kAmp - 1);
  if (escapedLength >= CXPString::kSizeMask) return false;
  char* escaped = static_cast<char*>(arena.Allocate(escapedLength + 1));
  char* raw = arena.CopyText(value, length);
  if (escaped == nullptr || raw == nullptr) return false;
  char* out = escaped;
  for (const char* p = value; *p != '\0'; ++p) {
    *out++ = *p;
    if (*p == '&' && !BeginsPredefinedReference(p + 1)) {
      std::memcpy(out, kAmp, sizeof kAmp - 1);
      out += sizeof kAmp - 1;
    }
  }
  *out = '\0';
  fValue.AttachWithLength(escaped, static_cast<unsigned>(escapedLength), false);
  fUnescapedValue.AttachWithLength(raw, static_cast<unsigned>(length), false);
  return true;
}

bool CXML_Attribute::SetValue(const char* value) {
  if (value == nullptr) value = "";
  // The value may lie in an arena string of this attribute: that stays
  // readable while the attribute lives.
  if (!cxml_memory::Own(fValue) || !cxml_memory::Own(fUnescapedValue)) return false;
  // Built aside first: value may point into this attribute's own strings.
  CXPString escaped;
  bool changed = false;
  const char* runStart = value;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p != '&' || BeginsPredefinedReference(p + 1)) continue;
    const unsigned run = static_cast<unsigned>(p - runStart) + 1;  // up to and with the "&"
    if (!escaped.Insert(static_cast<int>(escaped.GetLength()), runStart, run) ||
        !escaped.Insert(static_cast<int>(escaped.GetLength()), "amp;"))
      return false;
    runStart = p + 1;
    changed = true;
  }
  if (!changed) {
    CXPString copy;
    if (!copy.Set(value)) return false;
    // An empty value still gets storage, so that a present attribute is never
    // mistaken for a missing one (whose text pointer is null).
    if (copy.GetText() == nullptr && !copy.Alloc(0, false)) return false;
    if (!fValue.Swap(copy)) return false;
    return fUnescapedValue.Set(static_cast<const char*>(nullptr));
  }
  if (!escaped.Insert(static_cast<int>(escaped.GetLength()), runStart)) return false;
  CXPString raw;
  if (!raw.Set(value)) return false;
  return fValue.Swap(escaped) && fUnescapedValue.Swap(raw);
}
