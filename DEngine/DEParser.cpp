#include "DEParser.h"

#include <cctype>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "BDravoPath.h"
#include "BError.h"
#include "BFile.h"
#include "BUnicodeConvert.h"
#include "BZFile.h"
#include "DEActor3D.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEScene.h"
#include "DEUniverse.h"
#include "MEM.h"
#include "XMLStringRes.h"

BMapStringToPtr DEParser::smPreParseFuncs(10);
BMapStringToPtr DEParser::smPreParseFuncsData(10);
BMapStringToPtr DEParser::smPostParseFuncs(10);
BMapStringToPtr DEParser::smPostParseFuncsData(10);

namespace {

constexpr int kCommandGrowth = 5;
constexpr int kItemGrowth = 2;

std::vector<std::string>& OpenScripts() {
  static std::vector<std::string> scripts;
  return scripts;
}

void CopyText(char* out, size_t size, const char* text) {
  // Cut to the field, always terminated; a name longer than the field is held
  // cut, never written past it.
  const char* from = text ? text : "";
  const size_t n = strnlen(from, size - 1);
  memcpy(out, from, n);
  out[n] = '\0';
}

// Reads one word of a block being skipped and tells its brace: +1 for "{",
// -1 for "}", 0 for any other word. A quoted word is a name, never a brace,
// and a word is one word however long: a block is skipped whole, whatever
// the names it holds. False at the end of the file.
bool SkipWord(BFile* file, int* brace) {
  *brace = 0;
  if (!file->getspaces()) return false;
  int c = file->getc();
  if (c == -1) return false;
  const bool quoted = c == '"';
  const int first = c;
  long length = 1;
  if (quoted) {
    // Blanks inside the quotes belong to the word; a line end ends it.
    for (c = file->getc(); c != -1 && c != '"' && c != '\n' && c != '\r'; c = file->getc()) {
    }
    if (c == '"') c = file->getc();
  } else {
    c = file->getc();
  }
  for (; c != -1 && !isspace(c); c = file->getc()) ++length;
  file->ungetc(c);
  if (!quoted && length == 1) *brace = first == '{' ? 1 : first == '}' ? -1 : 0;
  return true;
}

void WarnString(short table, short entry, const char* fallback, const char* argument) {
  BString format = XMLStringResGetLocStr(table, entry, fallback);
  BString text = argument ? BString::Format("%s %s", format.c_str(), argument) : format;
  bWarning(text.c_str());
}

// MacRoman bytes 0x80..0xFF as Unicode.
const uint16_t kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

std::string MacRomanToUTF8(const char* text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    unsigned c = *p < 0x80 ? *p : kMacRoman[*p - 0x80];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The "GetStringRes(table, entry)" form: its text, when the resources hold it.
bool ExpandStringRes(const char* text, BString& out) {
  std::string line(text);
  size_t pos = line.find_first_not_of(" \t\n(");
  if (pos == std::string::npos) return false;
  size_t end = line.find_first_of(" \t\n(", pos);
  std::string token = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
  if (token != "GetStringRes") return false;
  auto next = [&](size_t from, const char* delims, std::string& word) {
    size_t start = line.find_first_not_of(delims, from);
    if (start == std::string::npos) return std::string::npos;
    size_t stop = line.find_first_of(delims, start);
    word = line.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
    return stop == std::string::npos ? line.size() : stop;
  };
  std::string tableText;
  std::string entryText;
  size_t after = end == std::string::npos ? line.size() : end;
  after = next(after, " \t,(", tableText);
  if (after == std::string::npos) return false;
  if (next(after, " \t,)\n", entryText) == std::string::npos) return false;
  short table = static_cast<short>(atoi(tableText.c_str()));
  short entry = static_cast<short>(atoi(entryText.c_str()));
  BString found;
  if (!gXMLStringRes || !gXMLStringRes->GetStringRes(table, entry, found, true, true)) return false;
  out = found;
  return true;
}

bool NeedsMacRomanConversion(const char* text) { return gFileVersion < 7.0f && !IsLegalUTF8String(text); }

// A full path with links and ".." resolved, or empty text.
std::string RealPath(const char* path) {
  char resolved[PATH_MAX];
  if (!path || !*path || !realpath(path, resolved)) return std::string();
  return resolved;
}

bool Inside(const std::string& file, const std::string& folder) {
  if (folder.empty() || file.size() <= folder.size()) return false;
  if (file.compare(0, folder.size(), folder) != 0) return false;
  return folder == "/" || file[folder.size()] == '/';
}

// Files that qualify wherever they lie (DEScopedTrustedFile), innermost
// scope last.
std::vector<std::string>& TrustedFiles() {
  static std::vector<std::string> files;
  return files;
}

}  // namespace

namespace {

// The line of the file being read that its read position lies on,
// counted from 1 by reading the file again up to that position; 0 when the
// file cannot be read again. The byte just read (the end of a value, which
// may be the line's end) still counts to the line.
long LineOfReadPosition(BFile* file) {
  const long position = file ? file->tell() : -1;
  if (position <= 0 || strcmp(gScriptName, "none") == 0) return 0;
  // The file opened for the read, found where the read found it: an
  // included file's name is as its includer wrote it, relative to that
  // file's folder, not to the program's.
  const std::string path = OpenScripts().empty() ? std::string(gScriptName) : OpenScripts().back();
  BFile* again = BFile::OpenFile(path.c_str(), BFile::kOpenRead, false);
  if (!again) return 0;
  // A line ends at LF, CR LF or a lone CR, as the reader takes them.
  long line = 1;
  for (long i = 0; i < position - 1; ++i) {
    const int c = again->getc();
    if (c < 0) break;
    if (c == '\n') {
      ++line;
    } else if (c == '\r') {
      const int next = again->getc();
      again->ungetc(next);
      if (next != '\n') ++line;
    }
  }
  again->Close();
  delete again;
  return line;
}

}  // namespace

void DEWarnValue(BFile* file, const char* keyword, const char* problem) {
  const std::string where = strcmp(gScriptName, "none") == 0 ? std::string("the scene") : std::string(gScriptName);
  // A file full of damage is told of a few times, not once for each value:
  // each message reads the file again up to its place.
  constexpr int kMostTold = 20;
  static const BFile* toldFile = nullptr;
  static std::string toldPath;
  static int told = 0;
  if (file != toldFile || where != toldPath) {
    toldFile = file;
    toldPath = where;
    told = 0;
  }
  if (++told > kMostTold) {
    if (told == kMostTold + 1)
      DravoWarnUser((where + ": more values that are not taken as they stand are not told").c_str());
    return;
  }
  const long line = LineOfReadPosition(file);
  BString text = line > 0 ? BString::Format("%s, line %ld: \"%s\" %s", where.c_str(), line, keyword ? keyword : "",
                                            problem ? problem : "")
                          : BString::Format("%s: \"%s\" %s", where.c_str(), keyword ? keyword : "",
                                            problem ? problem : "");
  DravoWarnUser(text.c_str());
}

bool DEValueFollows(BFile* file) {
  int c = file->getc();
  while (c == ' ' || c == '\t') c = file->getc();
  file->ungetc(c);
  return !(c < 0 || c == '\n' || c == '\r' || c == '}');
}

bool DEReadNumber(BFile* file, double* out, char* word, int size) {
  if (word && size > 0) *word = '\0';
  if (!file || !file->getspaces()) return false;
  const int first = file->getc();
  file->ungetc(first);
  double value = 0.0;
  if (!file->getdouble(&value)) return false;
  // The sign alone converts to a plain zero; "-0" and the like to a negative one.
  if (first == '-' && value == 0.0 && !std::signbit(value)) {
    const int next = file->getc();
    file->ungetc(next);
    if (isalpha(next)) {
      char rest[64];
      if (!file->getword(rest, sizeof rest)) rest[0] = '\0';
      if (word && size > 0) snprintf(word, static_cast<size_t>(size), "-%s", rest);
      return false;
    }
  }
  if (out) *out = value;
  return true;
}

int DEReadLineInto(BFile* file, char* buf, int size, bool quoteFlag) {
  if (!buf || size < 1) return 0;
  *buf = '\0';
  if (!file || !file->IsOpen()) return 0;
  // The steps of readUntilEOL, with the rest of a line too long for the
  // buffer read and dropped; the memory used stays that of the buffer.
  int c;
  do c = file->getc();
  while (c == ' ' || (c >= '\t' && c <= '\r' && c != '\n' && c != '\r'));
  file->ungetc(c);
  file->gets(buf, size);
  size_t len = strlen(buf);
  if (static_cast<int>(len) == size - 1 && len > 0 && buf[len - 1] != '\n' && buf[len - 1] != '\r') {
    for (c = file->getc(); c != -1 && c != '\n' && c != '\r' && c != 0; c = file->getc()) {
    }
    if (c == '\r') {
      const int next = file->getc();
      if (next != '\n') file->ungetc(next);
    }
  }
  while (len > 0 && (buf[len - 1] == '\t' || buf[len - 1] == '\n' || buf[len - 1] == '\r' || buf[len - 1] == ' '))
    buf[--len] = '\0';
  if (quoteFlag && len > 0 && buf[0] == '"') {
    if (len > 1 && buf[len - 1] == '"') buf[--len] = '\0';
    memmove(buf, buf + 1, len);
    --len;
  }
  if (gBZFileSpecialFunctionsProc) {
    gBZFileSpecialFunctionsProc(buf, size);
    buf[size - 1] = '\0';
    len = strlen(buf);
  }
  return static_cast<int>(len);
}

bool DEReadWordInto(BFile* file, char* buf, int size) {
  if (size <= 0 || !buf || !file || !file->IsOpen()) return false;
  file->getspaces();
  buf[0] = '\0';
  if (size == 1) return false;
  // The steps of getword, with the bytes that do not fit read and dropped.
  int n = 0;
  bool quoted = false, inQuotes = false, any = false;
  for (;;) {
    const int c = file->getc();
    if (c < 0 || c == '\n' || c == '\r' || (!inQuotes && (c == ' ' || (c >= '\t' && c <= '\r')))) {
      file->ungetc(c);
      break;
    }
    if (c == '"') {
      if (!any)
        quoted = inQuotes = true;
      else if (inQuotes)
        inQuotes = false;
    }
    any = true;
    if (n < size - 1) buf[n++] = static_cast<char>(c);
  }
  buf[n] = '\0';
  if (quoted && n >= 2) {
    if (buf[n - 1] == '"') buf[--n] = '\0';
    memmove(buf, buf + 1, static_cast<size_t>(n));
  }
  return any;
}

bool DEReadFiniteFloat(BFile* file, const char* keyword, float* out, const char* owner) {
  const std::string of = owner && *owner ? std::string(owner) + " " : std::string();
  if (!DEValueFollows(file)) {
    DEWarnValue(file, keyword, (of + "has no number; the value is not taken").c_str());
    return false;
  }
  const int c = file->getc();
  file->ungetc(c);
  double value = 0.0;
  if (!isdigit(c) && c != '-' && c != '.') {
    // "nan", "inf" and the like are no numbers to the reader.
    char word[64];
    if (!file->getword(word, sizeof word)) word[0] = 0;
    DEWarnValue(file, keyword,
                BString::Format("%shas the value %s, which is not a number; the value is not taken", of.c_str(), word)
                    .c_str());
    return false;
  }
  char signedWord[64];
  if (!DEReadNumber(file, &value, signedWord, sizeof signedWord)) {
    if (*signedWord)
      DEWarnValue(file, keyword,
                  BString::Format("%shas the value %s, which is not a number; the value is not taken", of.c_str(),
                                  signedWord)
                      .c_str());
    return false;
  }
  const float narrowed = static_cast<float>(value);
  if (!std::isfinite(value) || !std::isfinite(narrowed)) {
    DEWarnValue(file, keyword,
                BString::Format("%shas the value %g, which is not a finite number a channel can hold; the value is not "
                                "taken",
                                of.c_str(), value)
                    .c_str());
    return false;
  }
  if (out) *out = narrowed;
  return true;
}

bool DEIsTrustedFile(const char* path) {
  const std::string real = path && *path ? RealPath(path) : std::string();
  if (real.empty()) return false;
  for (const std::string& trusted : TrustedFiles())
    if (real == trusted) return true;
  return false;
}

DEScopedTrustedFile::DEScopedTrustedFile(const char* path) : fAdded(false) {
  const std::string real = RealPath(path);
  if (real.empty()) return;
  TrustedFiles().push_back(real);
  fAdded = true;
}

DEScopedTrustedFile::~DEScopedTrustedFile() {
  if (fAdded && !TrustedFiles().empty()) TrustedFiles().pop_back();
}

bool DEPushOpenScript(const char* fullPath) {
  std::string path = RealPath(fullPath);
  if (path.empty()) path = fullPath ? fullPath : "";
  std::vector<std::string>& scripts = OpenScripts();
  if (static_cast<int>(scripts.size()) > DEParser::kMaxIncludeDepth) return false;
  for (const std::string& open : scripts)
    if (open == path) return false;
  scripts.push_back(path);
  return true;
}

void DEPopOpenScript() {
  if (!OpenScripts().empty()) OpenScripts().pop_back();
}

int DEOpenScriptDepth() { return static_cast<int>(OpenScripts().size()); }

bool ResolveIncludedScript(const char* name, BString& fullPath, bool* refused) {
  if (refused) *refused = false;
  if (!name || !*name) return false;
  std::vector<std::string> roots;
  if (!OpenScripts().empty()) {
    std::string outer = OpenScripts().front();
    size_t slash = outer.rfind('/');
    if (slash != std::string::npos) roots.push_back(outer.substr(0, slash == 0 ? 1 : slash));
  } else if (DEScene::msCurrentScene && DEScene::msCurrentScene->fDocumentPath) {
    BString folder;
    DEScene::msCurrentScene->fDocumentPath->GetFolderFullPath(&folder);
    roots.push_back(folder.c_str());
  }
  if (DravoContentRootPath()[0]) roots.push_back(DravoContentRootPath());
  roots.push_back(BDravoPath::DravoRootPathStr().c_str());

  for (const std::string& rootText : roots) {
    std::string root = RealPath(rootText.c_str());
    if (root.empty()) continue;
    BPath candidate(name, BPath::kDetectPath, root.c_str());
    std::string file = RealPath(candidate.GetFullPath());
    if (file.empty()) continue;
    if (!Inside(file, root)) {
      if (refused) *refused = true;
      continue;
    }
    fullPath = file.c_str();
    return true;
  }
  const std::string file = RealPath(name);
  for (const std::string& trusted : TrustedFiles())
    if (!file.empty() && file == trusted) {
      fullPath = file.c_str();
      return true;
    }
  if (refused && name[0] == '/' && !file.empty()) *refused = true;
  return false;
}

BFile* OpenScript(const char* name, int mode, const BPath* base, bool warn, bool) {
  if (!name || !*name) return nullptr;
  BPath path(name, BPath::kDetectPath, base ? base->GetFullPath() : nullptr);
  BFile* file = BFile::OpenFile(path.GetFullPath(), mode == 1 ? BFile::kOpenWrite : BFile::kOpenRead, false);
  if (file && !file->IsOpen()) {
    delete file;
    file = nullptr;
  }
  if (!file && warn) WarnString(1031, 38, "The file could not be opened:", path.GetFullPath());
  return file;
}

// --- DEParser ------------------------------------------------------------------------------

DEParser::DEParser()
    : fCommands(nullptr),
      fCapCommands(0),
      fScene(nullptr),
      fData(nullptr),
      fNumCommands(0),
      fContinue(0),
      fSavedContinue(0) {
  fBlockKeyword[0] = '\0';
  fCommands = static_cast<PARSE_COMMAND*>(calloc(kCommandGrowth, sizeof(PARSE_COMMAND)));
  if (fCommands) fCapCommands = kCommandGrowth;
  gBZFileSpecialFunctionsProc = EvalSpecialFunctions;
  gBZFileSpecialFunctionsBStrProc = EvalSpecialFunctionsBStr;
}

DEParser::~DEParser() {
  if (PARSE_COMMAND* vertex = FindCommand("vertex"))
    for (int i = 0; i < vertex->numNamedItems; ++i) {
      MEM_Free(vertex->namedItems[i].data);
      vertex->namedItems[i].data = nullptr;
    }
  FreeNamedItemData("matrix");
  if (gMemAllocFailed && gCleanupOnFailure) FreeUnattachedActors(this);
  for (int i = 0; i < fNumCommands; ++i) free(fCommands[i].namedItems);
  free(fCommands);
  fCommands = nullptr;
  fNumCommands = 0;
}

int16_t DEParser::AddCommand(const char* keyword, ParseCommandFunc handler, bool named) {
  if (fNumCommands >= fCapCommands) {
    void* grown = realloc(fCommands, (fCapCommands + kCommandGrowth) * sizeof(PARSE_COMMAND));
    if (!grown) return 0;
    fCommands = static_cast<PARSE_COMMAND*>(grown);
    fCapCommands += kCommandGrowth;
  }
  PARSE_COMMAND& command = fCommands[fNumCommands];
  memset(&command, 0, sizeof command);
  if (named) {
    command.namedItems = static_cast<PARSE_NAMED_ITEM*>(calloc(kItemGrowth, sizeof(PARSE_NAMED_ITEM)));
    if (!command.namedItems) return 0;
    command.capNamedItems = kItemGrowth;
  }
  CopyText(command.keyword, sizeof command.keyword, keyword);
  command.handler = handler;
  command.preParse = PreParseFunc(command.keyword);
  command.postParse = PostParseFunc(command.keyword);
  command.named = named ? 1 : 0;
  ++fNumCommands;
  return 1;
}

int16_t DEParser::AddNamedItem(PARSE_COMMAND* command, const char* name, void* item) {
  if (!command) return 0;
  if (command->numNamedItems >= command->capNamedItems) {
    void* grown = realloc(command->namedItems, (command->capNamedItems + kItemGrowth) * sizeof(PARSE_NAMED_ITEM));
    if (!grown) return 0;
    command->namedItems = static_cast<PARSE_NAMED_ITEM*>(grown);
    command->capNamedItems += kItemGrowth;
  }
  PARSE_NAMED_ITEM& entry = command->namedItems[command->numNamedItems++];
  CopyText(entry.name, sizeof entry.name, name);
  entry.data = item;
  // A later item of a name already listed is never the one found.
  if (command >= fCommands && command < fCommands + fNumCommands) {
    const size_t at = static_cast<size_t>(command - fCommands);
    if (fNamedItemIndex.size() <= at) fNamedItemIndex.resize(at + 1);
    fNamedItemIndex[at].emplace(entry.name, command->numNamedItems - 1);
  }
  return 1;
}

void* DEParser::GetNamedItem(const char* keyword, const char* name) {
  PARSE_COMMAND* command = FindCommand(keyword);
  if (!command) return nullptr;
  // Names are stored cut to the record's size; look them up the same way.
  char key[sizeof(PARSE_NAMED_ITEM::name)];
  CopyText(key, sizeof key, name);
  const size_t at = static_cast<size_t>(command - fCommands);
  if (at >= fNamedItemIndex.size()) return nullptr;
  auto found = fNamedItemIndex[at].find(key);
  return found == fNamedItemIndex[at].end() ? nullptr : command->namedItems[found->second].data;
}

PARSE_COMMAND* DEParser::FindCommand(const char* keyword) {
  if (!keyword) return nullptr;
  for (int i = 0; i < fNumCommands; ++i)
    if (strcmp(fCommands[i].keyword, keyword) == 0) return &fCommands[i];
  return nullptr;
}

void DEParser::FreeNamedItemData(const char* keyword) {
  PARSE_COMMAND* command = FindCommand(keyword);
  if (!command) return;
  for (int i = 0; i < command->numNamedItems; ++i) {
    MEM_Free(command->namedItems[i].data);
    command->namedItems[i].data = nullptr;
  }
}

void DEParser::ParseAsciiStream(BFile* file) {
  char word[64];
  if (!file->getword(word, sizeof word)) {
    fLastBlockEnd = kBlockNoWords;
    return;
  }
  // A UTF-8 byte-order mark, which some editors write at the start of a
  // file, is no part of the text before the opening brace.
  static const char kByteOrderMark[] = "\xEF\xBB\xBF";
  if (strncmp(word, kByteOrderMark, 3) == 0) {
    memmove(word, word + 3, strlen(word + 3) + 1);
    if (!*word && !file->getword(word, sizeof word)) {
      fLastBlockEnd = kBlockNoWords;
      return;
    }
  }
  if (strcmp(word, "{") != 0) {
    WarnString(1031, 39, "A block of the file does not begin with \"{\".", nullptr);
    fLastBlockEnd = kBlockNotABlock;
    return;
  }
  // The blocks being read, across parsers: a block handler reads its
  // block through a parser of its own, so nesting in the file is nesting of
  // calls.
  static thread_local int depth = 0;
  if (depth >= kMaxBlockDepth) {
    DEWarnValue(file, "{", BString::Format("opens a block nested more than %d deep; that block is not read",
                                           kMaxBlockDepth)
                               .c_str());
    int open = 1, brace = 0;
    bool more = true;
    while (open > 0 && (more = SkipWord(file, &brace))) open += brace;
    fLastBlockEnd = more ? kBlockClosed : kBlockCutShort;
    return;
  }
  struct Nesting {
    int& depth;
    explicit Nesting(int& d) : depth(d) { ++depth; }
    ~Nesting() { --depth; }
  } nesting(depth);
  fSavedContinue = fContinue;
  fContinue = 1;
  fLastBlockEnd = kBlockClosed;
  bool firstEntry = true;
  do {
    const bool more = file->getword(word, sizeof word);
    const bool opensTheBlock = firstEntry;
    firstEntry = false;
    if (!more || strcmp(word, "}") == 0) {
      // The file ended inside the block: it was cut short.
      fLastBlockEnd = more ? kBlockClosed : kBlockCutShort;
      fContinue = fSavedContinue;
      return;
    }
    PARSE_COMMAND* command = FindCommand(word);
    if (command) {
      // Copies: the table may move while a handler registers items.
      const ParseCommandFunc handler = command->handler;
      const ParseHookFunc pre = command->preParse;
      const ParseHookFunc post = command->postParse;
      const bool named = command->named != 0;
      BString itemName;
      void* existing = nullptr;
      if (named) {
        file->readUntilEOLBStr(itemName, true);
        existing = GetNamedItem(word, itemName.c_str());
      }
      std::string nameBuffer(itemName.c_str());
      char* namePointer = named ? &nameBuffer[0] : nullptr;
      if (pre) pre(file, this, word, namePointer, existing, PreParseFuncCustomData(word));
      void* result = handler ? handler(file, this, word, namePointer, existing) : nullptr;
      if (gMemAllocFailed) return;
      if (post) {
        post(file, this, word, namePointer, existing, PostParseFuncCustomData(word));
        if (gMemAllocFailed) return;
      }
      if (!existing && named && result) AddNamedItem(FindCommand(word), itemName.c_str(), result);
    } else if (strcmp(word, "{") == 0) {
      // A block where a keyword is expected is skipped whole. One right
      // after the block's own "{" (a "{" written twice) belongs to no
      // keyword at all: the entries it holds are lost, and the user is told.
      if (opensTheBlock) DEWarnValue(file, "{", "opens a block without a keyword; its entries are not read");
      int depth = 1, brace = 0;
      while (depth > 0 && SkipWord(file, &brace)) depth += brace;
    } else if (strcmp(word, "readScript") == 0) {
      ReadInclusion(file);
    } else if (word[0] == '#' || (word[0] == '/' && word[1] == '/')) {
      BString rest;
      file->readUntilEOLBStr(rest, false);
    }
    // "runPythonScript", "runPythonScriptEx" and unknown words: nothing,
    // but the first unknown word is kept for the block's reader to tell.
    else if (fFirstUnknownWord.empty() && isalpha(static_cast<unsigned char>(word[0])) &&
             strcmp(word, "runPythonScript") != 0 && strcmp(word, "runPythonScriptEx") != 0)
      fFirstUnknownWord = word;
  } while (fContinue);
  // A handler ended the block (a block read on this parser may have said
  // otherwise meanwhile).
  fLastBlockEnd = kBlockClosed;
}

namespace {

// What a "readScript" entry could not bring in is told to the user as well
// as to a host's alert: the render node has no alert, and a scene that
// renders without the entries of a file it names must not look whole.
void TellInclusionProblem(const char* name, const char* problem, const char* outcome = "its entries are not read") {
  const std::string where = strcmp(gScriptName, "none") == 0 ? std::string("the scene") : std::string(gScriptName);
  DravoWarnUser(BString::Format("%s reads the file %s (\"readScript\"), which %s; %s.", where.c_str(), name,
                                problem, outcome)
                    .c_str());
}

bool IsFolder(const char* path) {
  struct stat info;
  return path && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

void DEParser::ReadInclusion(BFile* file) {
  // Room for any name the system can open: one cut shorter could name
  // another file, and that file would be read in its place.
  char name[PATH_MAX + 8];
  DEReadLineInto(file, name, sizeof name, true);
  if (strcmp(name, gScriptName) == 0) return;  // a file does not include itself

  char savedName[sizeof gScriptName];
  memcpy(savedName, gScriptName, sizeof savedName);
  const int16_t savedResFile = gLastResFile;

  // Only files under the scene's folder, the content root or the application
  // folder are read; anything else is refused, and told.
  BString fullPath;
  bool refused = false;
  if (!ResolveIncludedScript(name, fullPath, &refused)) {
    WarnString(1031, 38, "The file could not be opened:", name);
    TellInclusionProblem(name, refused ? "lies outside the folders the scene may read" : "is not found");
    if (gIOFlags2 == kIO2ReposeSecondPass) gReposeMissingScript = true;
    return;
  }
  // The file being read, named by another spelling: it does not include itself.
  if (!OpenScripts().empty() && OpenScripts().back() == fullPath.c_str()) return;
  if (IsFolder(fullPath.c_str())) {
    WarnString(1031, 38, "The file could not be opened:", name);
    TellInclusionProblem(name, "is a folder, not a file");
    return;
  }
  if (!DEPushOpenScript(fullPath.c_str())) {
    // Already being read further up, or nested too deep.
    WarnString(1031, 38, "The file could not be opened:", name);
    TellInclusionProblem(name, DEOpenScriptDepth() > kMaxIncludeDepth
                                   ? BString::Format("is nested more than %d files deep", kMaxIncludeDepth).c_str()
                                   : "is being read already (the files read each other)");
    return;
  }
  CopyText(gScriptName, sizeof gScriptName, name);
  if (BFile* included = OpenScript(fullPath.c_str(), 0, nullptr, true, false)) {
    ParseAsciiStream(included);
    // Compressed data that is damaged or cut short ends the text early, as
    // the true end would; only the file tells the two apart.
    const BZFile* packed = dynamic_cast<const BZFile*>(included);
    const bool damaged = packed != nullptr && packed->ReadFailed();
    included->Close();
    delete included;
    // The entries up to the damage are read; the user learns that the rest
    // of that file is not.
    const BlockEnd end = fLastBlockEnd;
    fLastBlockEnd = kBlockClosed;
    memcpy(gScriptName, savedName, sizeof gScriptName);
    if (damaged)
      TellInclusionProblem(name, "has damaged compressed data (it is cut short or corrupted)",
                           "the entries before the damage are read");
    else if (end == kBlockNotABlock)
      TellInclusionProblem(name, "is not a scene text file (it does not begin with \"{\")");
    else if (end == kBlockCutShort)
      TellInclusionProblem(name, "ends before its block is closed (the file is cut short)",
                           "the entries before its end are read");
  } else {
    memcpy(gScriptName, savedName, sizeof gScriptName);
    TellInclusionProblem(name, "cannot be opened");
    if (gIOFlags2 == kIO2ReposeSecondPass) gReposeMissingScript = true;
  }
  DEPopOpenScript();
  memcpy(gScriptName, savedName, sizeof gScriptName);
  gLastResFile = savedResFile;
}

void DEParser::AbortCurrentBlock(BFile* file) {
  int depth = 1, brace = 0;
  while (depth > 0 && SkipWord(file, &brace)) depth += brace;
}

void DEParser::IgnoreNextBlock(BFile* file) {
  int brace = 0;
  do {
    if (!SkipWord(file, &brace)) return;
  } while (brace != 1);
  int depth = 1;
  while (depth > 0 && SkipWord(file, &brace)) depth += brace;
}

// --- hook registries --------------------------------------------------------------------

void DEParser::AddPreParseFunc(const char* keyword, ParseHookFunc hook, void* customData) {
  smPreParseFuncs[keyword] = reinterpret_cast<void*>(hook);
  smPreParseFuncsData[keyword] = customData;
}

void DEParser::AddPostParseFunc(const char* keyword, ParseHookFunc hook, void* customData) {
  smPostParseFuncs[keyword] = reinterpret_cast<void*>(hook);
  smPostParseFuncsData[keyword] = customData;
}

void DEParser::RemovePreParseFunc(const char* keyword) {
  smPreParseFuncs.RemoveKey(keyword);
  smPreParseFuncsData.RemoveKey(keyword);
}

void DEParser::RemovePostParseFunc(const char* keyword) {
  smPostParseFuncs.RemoveKey(keyword);
  smPostParseFuncsData.RemoveKey(keyword);
}

void DEParser::RemoveAllPreParseFuncs() {
  smPreParseFuncs.RemoveAll();
  smPreParseFuncsData.RemoveAll();
}

void DEParser::RemoveAllPostParseFuncs() {
  smPostParseFuncs.RemoveAll();
  smPostParseFuncsData.RemoveAll();
}

ParseHookFunc DEParser::PreParseFunc(const char* keyword) {
  void* hook = nullptr;
  return smPreParseFuncs.Lookup(keyword, hook) ? reinterpret_cast<ParseHookFunc>(hook) : nullptr;
}

ParseHookFunc DEParser::PostParseFunc(const char* keyword) {
  void* hook = nullptr;
  return smPostParseFuncs.Lookup(keyword, hook) ? reinterpret_cast<ParseHookFunc>(hook) : nullptr;
}

void* DEParser::PreParseFuncCustomData(const char* keyword) {
  void* data = nullptr;
  return smPreParseFuncsData.Lookup(keyword, data) ? data : nullptr;
}

void* DEParser::PostParseFuncCustomData(const char* keyword) {
  void* data = nullptr;
  return smPostParseFuncsData.Lookup(keyword, data) ? data : nullptr;
}

// --- special functions -------------------------------------------------------------------

void DEParser::EvalSpecialFunctions(char* text, int capacity) {
  if (!text || capacity <= 0 || strlen(text) > 4096) return;
  BString replaced;
  if (ExpandStringRes(text, replaced)) {
    CopyText(text, static_cast<size_t>(capacity), replaced.c_str());
    return;
  }
  if (NeedsMacRomanConversion(text)) CopyText(text, static_cast<size_t>(capacity), MacRomanToUTF8(text).c_str());
}

void DEParser::EvalSpecialFunctionsBStr(BString& text) {
  BString replaced;
  if (ExpandStringRes(text.c_str(), replaced)) {
    text = replaced;
    return;
  }
  if (NeedsMacRomanConversion(text.c_str())) text = MacRomanToUTF8(text.c_str()).c_str();
}

// --- helpers -------------------------------------------------------------------------------

void DEParser::FreeUnattachedActors(DEParser* parser) {
  if (!parser) return;
  PARSE_COMMAND* command = parser->FindCommand("actor");
  if (!command) return;
  DEScene* scene = parser->fScene;
  auto unattached = [&](void* data) {
    DESceneObject* object = static_cast<DESceneObject*>(data);
    if (!object || !object->IsA(DESceneObject::kActor)) return false;
    DEActor3D* actor = static_cast<DEActor3D*>(object);
    if (actor->Figure()) return false;
    if (scene)
      for (long i = 0; i < scene->NumActors(); ++i)
        if (exactInternalNameMatch(scene->ActorAt(i), actor->GetInternalName())) return false;
    return true;
  };
  for (int i = 0; i < command->numNamedItems; ++i)
    if (unattached(command->namedItems[i].data))
      static_cast<DEActor3D*>(command->namedItems[i].data)->SetParentByActor(nullptr);
  for (int i = 0; i < command->numNamedItems; ++i)
    if (unattached(command->namedItems[i].data)) {
      delete static_cast<DEActor3D*>(command->namedItems[i].data);
      command->namedItems[i].data = nullptr;
    }
}

bool DEParser::exactInternalNameMatch(DESceneObject* object, const char* name) {
  return object && name && strcmp(object->GetInternalName(), name) == 0;
}

void DEParser::GetMacOrWinIndString(char* buffer, short table, short entry) {
  if (buffer) GetIndStringAsCString(buffer, table, entry);
}

void DEParser::GetMacOrWinIndBString(BString& text, short table, short entry) {
  GetIndStringAsBString(&text, table, entry);
}

int DEParser::FindMatchingStringRes(const char* text, short table) {
  if (!gXMLStringRes || gXMLStringRes->getLang() == XMLStringRes::kLangUnknown || !text) return -1;
  for (int entry = 1; entry < SHRT_MAX; ++entry) {
    BString found;
    if (!gXMLStringRes->GetStringResNoAssert(table, entry, found, true, true) || found.empty()) return -1;
    if (strcmp(found.c_str(), text) == 0) return entry;
  }
  return -1;
}

bool DEParser::BeyondDravo2Resources(short table, short entry) {
  switch (table) {
    case 1024: return entry > 20;
    case 1025: return entry > 11;
    case 1026: return entry > 8;
    case 1027: return entry > 3;
    case 1028: return entry > 41;
    case 1029: return entry > 15;
    case 1032: return entry >= 53;
    case 1037: return entry > 20;
    default: return false;
  }
}
