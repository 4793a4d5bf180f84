#include "BFileNameUtils.h"

#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "BDravoPath.h"
#include "BPath.h"

extern char** environ;

namespace {

// Uncompressed and compressed extension of each library file kind, tested in
// this order.
const char* const kCompressionPairs[][2] = {
    {"fg2", "fgz"}, {"dv2", "d2v"}, {"ca2", "caz"}, {"li2", "liz"}, {"fa2", "faz"}, {"hn2", "hnz"},
    {"pr2", "prz"}, {"hi2", "hiz"}, {"ma5", "maz"}, {"mk6", "mkz"}, {"obj", "obz"}};

constexpr uint32_t FourCC(const char (&c)[5]) {
  return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
         (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

struct TypeExtension {
  uint32_t type;
  const char* extension;
};

const TypeExtension kTypeExtensions[] = {
    {FourCC("DV4S"), ".dvs"}, {FourCC("ca2T"), ".ca2"}, {FourCC("ca2Z"), ".caz"},
    {FourCC("fg2T"), ".fg2"}, {FourCC("fg2Z"), ".fgz"}, {FourCC("fa2T"), ".fa2"},
    {FourCC("fa2Z"), ".faz"}, {FourCC("hn2T"), ".hn2"}, {FourCC("hn2Z"), ".hnz"},
    {FourCC("hi2T"), ".hi2"}, {FourCC("hi2Z"), ".hiz"}, {FourCC("li2T"), ".li2"},
    {FourCC("li2Z"), ".liz"}, {FourCC("pr2T"), ".pr2"}, {FourCC("pr2Z"), ".prz"},
    {FourCC("dv2T"), ".dv2"}, {FourCC("dv2Z"), ".d2v"}};

// Image extensions and the alternatives an older file may have, in order.
const char* const kImageAlternatives[][3] = {
    {".tif", ".pict", ".pct"}, {".tiff", ".pct", ".pict"}, {".pct", ".tiff", ".tif"}, {".pict", ".tif", ".tiff"}};

bool SameNoCase(const char* a, const char* b) { return strlen(a) == strlen(b) && bsStricmp(a, b) == 0; }

// The extension after the last dot, unless a "/" or ":" follows that dot.
const char* ExtensionOf(const char* name) {
  const char* dot = strrchr(name, '.');
  if (!dot || strpbrk(dot, "/:")) return nullptr;
  return dot + 1;
}

// Classic colon path to backslash path.
std::string MacToPc(const char* path) {
  std::string out;
  const char* s = path[0] == ':' ? path + 1 : path;
  for (size_t i = 0; s[i]; ++i) {
    if (s[i] != ':') {
      out += s[i];
    } else if (s[i + 1] == '\0') {
      // a final colon is dropped
    } else if (s[i + 1] == '/' || s[i + 1] == '\\') {
      out += ':';
    } else {
      out += '\\';
    }
  }
  return out;
}

}  // namespace

void ForceExtension(char* name, const char* extension) {
  if (!name) return;
  char* dot = strrchr(name, '.');
  const bool extensionDot = dot && !strchr(dot, '/');
  if (!extension) {
    if (extensionDot) *dot = '\0';
    return;
  }
  if (dot && strcmp(dot + 1, extension) == 0) return;
  if (extensionDot) *dot = '\0';
  const size_t n = strlen(name);
  name[n] = '.';
  memcpy(name + n + 1, extension, strlen(extension) + 1);
}

BString ForceExtensionBString(const BString& name, const char* extension) {
  std::vector<char> buf(name.length() + (extension ? strlen(extension) : 0) + 2);
  memcpy(buf.data(), name.c_str(), name.length() + 1);
  ForceExtension(buf.data(), extension);
  return BString(buf.data());
}

std::string CutFileNameToFit(const std::string& name, size_t added) {
  const size_t room = added < NAME_MAX ? NAME_MAX - added : 0;
  if (name.size() <= room) return name;
  size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

void dravoGetExtension(const char* name, char* out) {
  if (!name || !out) return;
  const char* ext = ExtensionOf(name);
  if (!ext) {
    out[0] = '\0';
    return;
  }
  memmove(out, ext, strlen(ext) + 1);
}

void SwapCompressionExtension(const char* name, char* out) {
  if (!name || !out) return;
  if (out != name) memmove(out, name, strlen(name) + 1);
  const char* ext = ExtensionOf(out);
  if (!ext) return;
  for (const auto& pair : kCompressionPairs) {
    for (int side = 0; side < 2; ++side) {
      if (SameNoCase(ext, pair[side])) {
        // Both members have three letters: the text keeps its length.
        ForceExtension(out, pair[1 - side]);
        return;
      }
    }
  }
}

BArrayString SwapImageExtension(const char* name) {
  BArrayString alternatives;
  if (!name) return alternatives;
  const char* dot = strrchr(name, '.');
  if (!dot) {
    alternatives.Add(BString(name) + ".pict");
    alternatives.Add(BString(name) + ".bum");
    return alternatives;
  }
  const BString stem(name, dot);
  for (const auto& row : kImageAlternatives) {
    if (!SameNoCase(dot, row[0])) continue;
    alternatives.Add(stem + row[1]);
    alternatives.Add(stem + row[2]);
  }
  return alternatives;
}

bool ExtensionMatchesType(const char* extension, uint32_t type) {
  if (!extension) return false;
  for (const TypeExtension& t : kTypeExtensions)
    if (t.type == type) return strcmp(extension, t.extension) == 0;
  return false;
}

void DeleteExistingVersions(const char* name) {
  if (!name) return;
  std::vector<char> twin(strlen(name) + 1);
  SwapCompressionExtension(name, twin.data());
  if (strcmp(twin.data(), name) == 0) return;
  BDravoPath path(twin.data(), BPath::kPosixPath);
  path.DeleteThisFile(true);
}

void safe_pstrcpy(unsigned char* dst, const unsigned char* src) {
  if (!dst || !src) return;
  memmove(dst, src, static_cast<size_t>(src[0]) + 1);
}

int BStartOpener(const std::string& argument) {
  std::string text = argument;
  char opener[] = "xdg-open";
  char* argv[] = {opener, &text[0], nullptr};
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ);
  if (err != 0) return err;
  // The opener's end is collected on a thread of its own. When no thread can
  // be started the opener still runs; only its exit status is not collected.
  try {
    std::thread([pid] {
      int status = 0;
      waitpid(pid, &status, 0);
    }).detach();
  } catch (const std::system_error&) {
  }
  return 0;
}

int32_t LaunchURLC(const unsigned char* url) {
  if (!url || url[0] == 0) return -1;
  std::string text(reinterpret_cast<const char*>(url + 1), url[0]);
  // The opener takes a leading "-" as one of its options, and no URL
  // begins with one.
  if (text[0] == '-' || text.find('\0') != std::string::npos) return -1;
  if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) return -1;
  return BStartOpener(text);
}

int32_t MacFilePathToDarwinPath(const char* path, char* out, int32_t, int32_t) {
  if (!path || !out) return 0;
  const BDravoPath p(path, BPath::kMacPath);
  const char* full = p.GetFullPath();
  // A path too long for the 1024-byte buffer is given as no path: cut at the
  // end of the buffer it would name another file or folder.
  const size_t n = strnlen(full, 1024);
  if (n > 1023) {
    out[0] = '\0';
    return 0;
  }
  memcpy(out, full, n + 1);
  return 0;
}

int32_t PathMacToPc(const char* path, char* out) {
  if (!path || !out) return 0;
  const std::string pc = MacToPc(path);
  memcpy(out, pc.c_str(), pc.size() + 1);
  return 0;
}

BString ConvertPathAbsPosixOrHFSToPc(const BString& path) {
  if (!path.empty() && path[0] == '/') {
    BString pc(path);
    pc.Replace("/", "\\");
    return pc;
  }
  return BString(MacToPc(path.c_str()).c_str());
}
