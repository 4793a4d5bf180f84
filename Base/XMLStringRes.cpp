#include "XMLStringRes.h"

#include <expat.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "BCStringHelpers.h"
#include "BPath.h"
#include "HostPlainAlert.h"
#include "HostKnownFolders.h"

XMLStringRes* gXMLStringRes = nullptr;
int16_t gBResError = 0;

namespace {

const char* const kLanguageNames[5] = {"English", "Japanese", "German", "French", "Unknown"};

// ---------------------------------------------------------------------------
// Reader of string-resource files. Its state is shared by all tables: the
// text collected since the last start tag and the row's numbers and language.

struct ReaderState {
  BString text;
  int major = -1;
  int minor = -1;
  int language = XMLStringRes::kLangUnknown;
};

ReaderState& Reader() {
  static ReaderState state;
  return state;
}

// A decimal number as the whole text (leading white space allowed); -1 when
// the text is anything else or does not fit an int.
int ParseNumber(const BString& text) {
  long value = 0;
  if (!text.ToLong(&value) || value < INT_MIN || value > INT_MAX) return -1;
  return static_cast<int>(value);
}

int LanguageFromName(const char* name) {
  if (!name) return XMLStringRes::kLangUnknown;
  for (int i = 0; i < XMLStringRes::kLangUnknown; ++i) {
    if (strcmp(name, kLanguageNames[i]) == 0) return i;
  }
  return XMLStringRes::kLangUnknown;
}

BString EntryKey(int major, int minor, int language) {
  return BString::Format("%d:%d:%d", major, minor, language);
}

void XMLCALL OnStartTag(void*, const XML_Char*, const XML_Char**) { Reader().text.clear(); }

void XMLCALL OnCharacterData(void*, const XML_Char* data, int len) {
  if (len > 0) Reader().text.ConcatSelf(static_cast<size_t>(len), data);
}

void XMLCALL OnEndTag(void* userData, const XML_Char* name) {
  ReaderState& st = Reader();
  if (strcmp(name, "major") == 0) {
    st.major = ParseNumber(st.text);
  } else if (strcmp(name, "minor") == 0) {
    st.minor = ParseNumber(st.text);
  } else if (strcmp(name, "language") == 0) {
    st.language = LanguageFromName(st.text.c_str());
  } else if (strcmp(name, "content") == 0) {
    if (st.language != XMLStringRes::kLangUnknown && st.major != -1 && st.minor != -1) {
      auto* entries = static_cast<BMapStringToString*>(userData);
      entries->SetAt(EntryKey(st.major, st.minor, st.language).c_str(), st.text.c_str());
    }
  } else if (strcmp(name, "item") == 0) {
    st.language = XMLStringRes::kLangUnknown;
  } else if (strcmp(name, "row") == 0) {
    st.major = -1;
    st.minor = -1;
  }
}

// ---------------------------------------------------------------------------
// Repair of UTF-16 files whose texts hold bare ampersands, which the parser
// would reject: a copy in the user's temporary folder in which every "&" that
// does not start one of the five predefined entities or a character reference
// becomes "&amp;".

struct Utf16Entity {
  const char* text;
  size_t units;
};
const Utf16Entity kEntities[] = {{"&amp;", 5}, {"&quot;", 6}, {"&apos;", 6}, {"&lt;", 4}, {"&gt;", 4}};
// The longest reference kept as it is: "&#x10FFFF;" with two leading zeros.
constexpr size_t kLongestEntity = 12;

uint16_t UnitAt(const unsigned char* bytes, size_t index) {
  uint16_t unit;
  memcpy(&unit, bytes + 2 * index, sizeof unit);
  return unit;
}

bool PutUnit(FILE* out, uint16_t unit) { return fwrite(&unit, sizeof unit, 1, out) == 1; }

bool PutAscii(FILE* out, const char* text, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    if (!PutUnit(out, static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

bool EntityAt(const unsigned char* bytes, size_t index, size_t available, const Utf16Entity& e) {
  if (e.units > available) return false;
  for (size_t k = 0; k < e.units; ++k) {
    if (UnitAt(bytes, index + k) != static_cast<unsigned char>(e.text[k])) return false;
  }
  return true;
}

// The length in units of the character reference ("&#" digits ";" or "&#x"
// hex digits ";") that starts at index, when it names a character a document
// may hold; 0 otherwise. Such a reference is already well-formed, and the
// parser turns it into its character.
size_t CharRefAt(const unsigned char* bytes, size_t index, size_t available) {
  const size_t n = available < kLongestEntity ? available : kLongestEntity;
  if (n < 4 || UnitAt(bytes, index) != '&' || UnitAt(bytes, index + 1) != '#') return 0;
  size_t k = 2;
  const bool hex = UnitAt(bytes, index + k) == 'x';
  if (hex) ++k;
  const size_t firstDigit = k;
  unsigned long value = 0;
  for (; k < n; ++k) {
    const uint16_t u = UnitAt(bytes, index + k);
    unsigned digit;
    if (u >= '0' && u <= '9') digit = u - '0';
    else if (hex && u >= 'a' && u <= 'f') digit = u - 'a' + 10;
    else if (hex && u >= 'A' && u <= 'F') digit = u - 'A' + 10;
    else break;
    value = value * (hex ? 16 : 10) + digit;
  }
  if (k == firstDigit || k >= n || UnitAt(bytes, index + k) != ';') return 0;
  const bool allowed = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                       (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
  return allowed ? k + 1 : 0;
}

// Copies src to out unit by unit, repairing ampersands. The source is read in
// blocks of 2048 bytes of which at most 1012 units are handled, so that an
// entity starting among them lies wholly in the block; the rest moves to the
// front of the next block. A final odd byte is copied as it is.
bool CopyRepairingAmpersands(FILE* src, FILE* out) {
  constexpr size_t kBlockBytes = 2048;
  constexpr size_t kUnitsPerBlock = kBlockBytes / 2 - kLongestEntity;
  unsigned char block[kBlockBytes];
  size_t have = 0;
  bool atEnd = false;
  for (;;) {
    if (!atEnd) {
      have += fread(block + have, 1, kBlockBytes - have, src);
      if (have < kBlockBytes) {
        if (ferror(src)) return false;
        atEnd = true;
      }
    }
    const size_t units = have / 2;
    const size_t limit = atEnd ? units : kUnitsPerBlock;
    size_t i = 0;
    while (i < limit) {
      const uint16_t unit = UnitAt(block, i);
      if (unit != '&') {
        if (!PutUnit(out, unit)) return false;
        ++i;
        continue;
      }
      const Utf16Entity* found = nullptr;
      for (const Utf16Entity& e : kEntities) {
        if (EntityAt(block, i, units - i, e)) {
          found = &e;
          break;
        }
      }
      const size_t refUnits = found ? 0 : CharRefAt(block, i, units - i);
      if (found) {
        if (!PutAscii(out, found->text, found->units)) return false;
        i += found->units;
      } else if (refUnits > 0) {
        for (size_t k = 0; k < refUnits; ++k) {
          if (!PutUnit(out, UnitAt(block, i + k))) return false;
        }
        i += refUnits;
      } else {
        if (!PutAscii(out, "&amp;", 5)) return false;
        ++i;
      }
    }
    const size_t used = 2 * i;
    memmove(block, block + used, have - used);
    have -= used;
    if (atEnd) {
      if (have > 0 && fwrite(block, 1, have, out) != have) return false;
      break;
    }
  }
  return fflush(out) == 0;
}

// The repaired copy of src, opened for reading and writing and rewound, with
// its path in copyPath; null (copyPath empty) when no copy could be made.
// The copy gets a name of its own, so that readers never share a file.
FILE* MakeRepairedCopy(FILE* src, BString& copyPath) {
  copyPath.clear();
  BString folder = BPath::SpecialPathString(BPath::kTempFolder);
  if (folder.empty()) folder = HostUserTemporaryFolder().c_str();
  if (folder.empty()) return nullptr;
  BString pattern = folder + "/_unicodefix_XXXXXX";
  std::vector<char> name(pattern.c_str(), pattern.c_str() + pattern.length() + 1);
  const int fd = mkstemp(name.data());
  if (fd < 0) return nullptr;
  FILE* copy = fdopen(fd, "w+b");
  if (!copy) {
    close(fd);
    unlink(name.data());
    return nullptr;
  }
  if (!CopyRepairingAmpersands(src, copy)) {
    fclose(copy);
    unlink(name.data());
    return nullptr;
  }
  rewind(copy);
  copyPath = name.data();
  return copy;
}

// Parses the open file into entries in blocks of 1024 bytes; the short block
// is the final one.
bool ParseResFile(FILE* file, BMapStringToString* entries) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) return false;
  XML_SetUserData(parser, entries);
  XML_SetElementHandler(parser, OnStartTag, OnEndTag);
  XML_SetCharacterDataHandler(parser, OnCharacterData);
  bool ok = true;
  char block[1024];
  for (;;) {
    const size_t n = fread(block, 1, sizeof block, file);
    if (n < sizeof block && ferror(file)) {
      ok = false;
      break;
    }
    const bool isFinal = n < sizeof block;
    if (XML_Parse(parser, block, static_cast<int>(n), isFinal) == XML_STATUS_ERROR) {
      fprintf(stderr, "%s at line %ld\n", XML_ErrorString(XML_GetErrorCode(parser)),
              static_cast<long>(XML_GetCurrentLineNumber(parser)));
      ok = false;
      break;
    }
    if (isFinal) break;
  }
  XML_ParserFree(parser);
  return ok;
}

// Replaces every two-byte sequence backslash + letter by ch.
void ExpandEscape(BString& text, const char* escape, const char* ch) {
  if (text.find(escape) != BString::npos) text.Replace(escape, ch, true);
}

void ReplaceChar(char* text, char from, char to, bool all) {
  // A NUL decimal point never matches inside a text, so the terminator stays.
  if (!text || from == '\0') return;
  for (char* p = text; *p; ++p) {
    if (*p == from) {
      *p = to;
      if (!all) return;
    }
  }
}

void ReplaceChar(BString& text, char from, char to) {
  if (from == '\0' || text.find(from) == BString::npos) return;
  const char f[2] = {from, '\0'};
  const char t[2] = {to, '\0'};
  text.Replace(f, t, true);
}

}  // namespace

// ---------------------------------------------------------------------------
// XMLStringRes

XMLStringRes::XMLStringRes()
    : fEntries(new (std::nothrow) BMapStringToString(6)), fLanguage(kLangEnglish), fDecimalPoint{'.', '\0'} {
  if (fEntries) fEntries->InitHashTable(1024, true);
  for (int i = 0; i < 5; ++i) fLanguageNames[i] = strdup(kLanguageNames[i]);
}

XMLStringRes::XMLStringRes(const char* path, bool flag) : XMLStringRes() { OpenResFile(path, flag); }

XMLStringRes::~XMLStringRes() {
  for (char*& name : fLanguageNames) {
    free(name);
    name = nullptr;
  }
  delete fEntries;
}

bool XMLStringRes::OpenResFile(const char* path, bool) {
  if (!fEntries || !path) return false;
  FILE* file = Bfopen(path, "r");
  if (!file) return false;

  // A new file starts with no row and no language, whatever an earlier file
  // left behind.
  ReaderState& st = Reader();
  st.text.clear();
  st.major = -1;
  st.minor = -1;
  st.language = kLangUnknown;

  // Files that do not declare UTF-8 are taken to be UTF-16 and repaired.
  static const char kUtf8Declaration[] = "encoding=\"utf-8\"";
  char head[1024];
  const size_t headLen = fread(head, 1, sizeof head, file);
  rewind(file);
  BString copyPath;
  if (!memmem(head, headLen, kUtf8Declaration, sizeof kUtf8Declaration - 1)) {
    FILE* copy = MakeRepairedCopy(file, copyPath);
    if (copy) {
      fclose(file);
      file = copy;
    } else {
      rewind(file);
    }
  }

  const bool ok = ParseResFile(file, fEntries);
  fclose(file);
  if (!copyPath.empty()) unlink(copyPath.c_str());
  st.text.clear();
  return ok;
}

bool XMLStringRes::SetLang(const char* name) {
  fLanguage = static_cast<E_Language>(LanguageFromName(name));
  return true;
}

bool XMLStringRes::SetLang(E_Language language) {
  switch (language) {
    case kLangJapanese:
    case kLangGerman:
    case kLangFrench:
      return SetLang(kLanguageNames[language]);
    default:
      return SetLang(kLanguageNames[kLangEnglish]);
  }
}

const char* XMLStringRes::getLangString() const {
  const int i = (fLanguage >= kLangEnglish && fLanguage <= kLangUnknown) ? fLanguage : kLangUnknown;
  return fLanguageNames[i] ? fLanguageNames[i] : kLanguageNames[i];
}

bool XMLStringRes::Lookup(int major, int minor, BString& out, bool expandNewlines, bool expandTabs) {
  if (!fEntries->Lookup(EntryKey(major, minor, fLanguage).c_str(), out)) {
    out.clear();
    return false;
  }
  if (expandNewlines) ExpandEscape(out, "\\n", "\n");
  if (expandTabs) ExpandEscape(out, "\\t", "\t");
  return true;
}

bool XMLStringRes::GetStringRes(int major, int minor, BString& out, bool expandNewlines, bool expandTabs) {
  PB_ASSERT(fEntries != nullptr);
  if (!fEntries) return false;
  return Lookup(major, minor, out, expandNewlines, expandTabs);
}

bool XMLStringRes::GetStringResNoAssert(int major, int minor, BString& out, bool expandNewlines,
                                        bool expandTabs) {
  if (!fEntries) return false;
  return Lookup(major, minor, out, expandNewlines, expandTabs);
}

void XMLStringRes::ExtractStringIDs(BString* text, int* major, int* minor) {
  if (!text || !major || !minor) return;
  *major = ParseNumber(text->BeforeFirst(':'));
  *minor = ParseNumber(text->AfterLast(':'));
}

void XMLStringRes::SetDecimalPoint(char point) {
  fDecimalPoint[0] = point;
  fDecimalPoint[1] = '\0';
}

void XMLStringRes::LocalizeFloatDec(char* text) const {
  if (fDecimalPoint[0] != '.') ReplaceChar(text, '.', fDecimalPoint[0], false);
}

void XMLStringRes::LocalizeFloatDec(BString& text) const {
  if (fDecimalPoint[0] != '.') ReplaceChar(text, '.', fDecimalPoint[0]);
}

void XMLStringRes::DeLocalizeFloatDec(char* text) const {
  if (fDecimalPoint[0] != '.') ReplaceChar(text, fDecimalPoint[0], '.', false);
}

void XMLStringRes::DeLocalizeFloatDec(BString& text) const {
  if (fDecimalPoint[0] != '.') ReplaceChar(text, fDecimalPoint[0], '.');
}

// ---------------------------------------------------------------------------
// C-style lookups

namespace {

// The entry of the process's table into text; sets gBResError.
bool LookupGlobal(short major, short minor, BString& text, bool expandNewlines, bool expandTabs) {
  const bool found =
      gXMLStringRes && gXMLStringRes->GetStringRes(major, minor, text, expandNewlines, expandTabs);
  gBResError = found ? 0 : -1;
  return found;
}

}  // namespace

int BResError() { return gBResError; }

void GetIndStringAsBString(BString* out, short major, short minor) {
  BString text;
  if (LookupGlobal(major, minor, text, true, true) && out) *out = text;
}

void GetIndStringAsCStringEx(void* out, short major, short minor, short expandNewlines, short expandTabs) {
  BString text;
  if (LookupGlobal(major, minor, text, expandNewlines != 0, expandTabs != 0) && out) {
    memcpy(out, text.c_str(), text.length() + 1);
  }
}

void GetIndStringAsCString(char* out, short major, short minor) { GetIndStringAsCStringEx(out, major, minor, 1, 1); }

int GetIndStringAsInt(short major, short minor) {
  BString text;
  if (!LookupGlobal(major, minor, text, true, true)) return 0;
  char digits[256];
  const size_t n = text.length() < sizeof digits - 1 ? text.length() : sizeof digits - 1;
  memcpy(digits, text.c_str(), n);
  digits[n] = '\0';
  // What atoi reads, but a number past the int range gives the nearest int
  // rather than an undefined value.
  const long value = strtol(digits, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

void XCopyCtoP(char* dst, const char* src) {
  if (!dst || !src) return;
  BCopyCtoP(reinterpret_cast<unsigned char*>(dst), src);
}

void GetIndPString(char* out, short major, short minor) {
  if (!out) return;
  GetIndStringAsCString(out, major, minor);
  if (gBResError == 0) XCopyCtoP(out, out);
}

BString XMLStringResGetLocStr(const int& major, const int& minor, const char* defaultText) {
  BString text;
  if (gXMLStringRes && gXMLStringRes->GetStringRes(major, minor, text, true, true)) return text;
  return BString(defaultText);
}

void ConsoleMessage(const char* format, ...) {
  if (!format) return;
  // 4095 characters at most, plus room for the line end.
  char message[4096 + 2];
  va_list args;
  va_start(args, format);
  const int written = vsnprintf(message, 4096, format, args);
  va_end(args);
  if (written < 0) return;
  size_t len = strlen(message);
  while (len > 0 && (message[len - 1] == ' ' || message[len - 1] == '\t' || message[len - 1] == '\n' ||
                     message[len - 1] == '\r' || message[len - 1] == '\v' || message[len - 1] == '\f')) {
    --len;
  }
  memcpy(message + len, "\r\n", 3);
  // No console is attached to this hook: the message goes nowhere.
}

bool PB_MessageDialog(objc_object*, const char* title, const char* message) {
  HostShowPlainAlert(title, message);
  return true;
}
