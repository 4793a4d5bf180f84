#include "BPath.h"

#include <climits>
#include <cstdlib>
#include <string>

#include "BCStringHelpers.h"
#include "BStringUtils.h"
#include "HostPathStyles.h"

namespace {

// Texts made by the path-style conversions and the resolution are limited to
// this many bytes with the terminator; a longer result counts as a failure.
constexpr size_t kMaxConvertedPath = 1024;

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Text of a length-prefixed string.
BString PascalText(const unsigned char* p) {
  if (!p) return BString();
  return BString(p + 1, p + 1 + p[0]);
}

const char* TextOf(const std::unique_ptr<BString>& s) { return s ? s->c_str() : ""; }

// Which spelling a non-empty text has.
BPath::ePathType DetectType(const char* t) {
  size_t n = strlen(t);
  if (n >= 3 && IsAsciiLetter(t[0]) && t[1] == ':' && t[2] == '\\') return BPath::kWindowsPath;
  if (t[0] == ':') return BPath::kMacPath;
  if (strchr(t, '\\')) return BPath::kWindowsPath;
  if (!strchr(t, ':')) return BPath::kPosixPath;
  if (n >= 3 && t[0] == '/' && IsAsciiLetter(t[1]) && t[2] == ':') return BPath::kPosixPath;
  return BPath::kMacPath;
}

}  // namespace

BPath::BPath() : fRelative(true), fPath(new BString()) { HandleNewPath(false); }

BPath::BPath(const char* text, ePathType type, const char* root) : fRelative(true) {
  SetRootPath(root);
  SetPath(text, type);
}

BPath::BPath(BString* text, ePathType type, const char* root) : fRelative(true) {
  SetRootPath(root);
  SetPath(text, type);
}

BPath::BPath(const unsigned char* text, ePathType type, const char* root) : fRelative(true) {
  SetRootPath(root);
  SetPath(text, type);
}

BPath::BPath(const BPath& other) : fRelative(true) {
  if (other.fRoot) fRoot.reset(new BString(*other.fRoot));
  SetPath(other.GetPath(), kPosixPath);
}

BPath& BPath::operator=(const BPath& other) {
  if (this == &other) return *this;
  auto copy = [](const std::unique_ptr<BString>& s) {
    return s ? std::unique_ptr<BString>(new BString(*s)) : std::unique_ptr<BString>();
  };
  fRoot = copy(other.fRoot);
  fRelative = other.fRelative;
  fPath = copy(other.fPath);
  fMacPath = copy(other.fMacPath);
  fFullPath = copy(other.fFullPath);
  fResolvedPath = copy(other.fResolvedPath);
  return *this;
}

BPath::~BPath() = default;

// --- setting ------------------------------------------------------------------

void BPath::ConvertAndStore(const char* text, ePathType type) {
  fPath.reset(new BString(text ? text : ""));
  BString& t = *fPath;
  switch (type) {
    case kDetectPath:
      if (t.empty()) {
        ConvertAndStore("", kPosixPath);
      } else {
        BString copy(t);
        ConvertAndStore(copy.c_str(), DetectType(copy.c_str()));
      }
      return;
    case kWindowsPath: {
      if (t.length() < 2)
        fRelative = true;
      else if (t[0] == '\\')
        fRelative = false;
      else if (t[1] == ':')
        fRelative = !IsAsciiLetter(t[0]);
      else
        fRelative = true;
      if (!t.empty()) {
        t.Replace("\\", "/");
        if (!fRelative) t = "/" + t;
      }
      return;
    }
    case kMacPath: {
      fRelative = t.empty() || t[0] == ':';
      if (t.empty()) return;
      if (fRelative) {
        // The separators swap roles: ":folder:file" gives "folder/file".
        BString rest = t.Mid(1);
        std::string swapped(rest.c_str());
        for (char& c : swapped) c = (c == '/') ? ':' : (c == ':') ? '/' : c;
        t = swapped.c_str();
      } else {
        std::string posix = HostHFSPathToPOSIXPath(t.c_str());
        if (!posix.empty() && posix.size() < kMaxConvertedPath) t = posix.c_str();
      }
      return;
    }
    case kPosixPath:
      fRelative = t.empty() || t[0] != '/';
      return;
  }
  // Any other value: stored as given, the relative flag keeps its value.
}

void BPath::SetPath(const char* text, ePathType type) {
  fMacPath.reset();
  fFullPath.reset();
  fResolvedPath.reset();
  ConvertAndStore(text, type);
  HandleNewPath(true);
}

void BPath::SetPath(BString* text, ePathType type) {
  if (!text) return;
  BString copy(*text);  // text may be one of this path's own strings
  SetPath(copy.c_str(), type);
}

void BPath::SetPath(const unsigned char* text, ePathType type) {
  if (type == kMacPath) {
    BString t = PascalText(text);
    SetPath(text ? t.c_str() : nullptr, type);
  } else {
    SetPath(reinterpret_cast<const char*>(text), type);
  }
}

void BPath::SetPath(BPath* other) {
  if (!other) return;
  BString copy(other->GetPath());
  SetPath(copy.c_str(), kPosixPath);
}

void BPath::SetMacPath(const unsigned char* pascalText) { SetPath(pascalText, kMacPath); }

void BPath::SetRootPath(const char* root) {
  if (!root) {
    fRoot.reset();
    return;
  }
  size_t n = strlen(root);
  while (n > 0 && root[n - 1] == '/') --n;
  fRoot.reset(new BString(root, root + n));
}

void BPath::ClearRootPath() { fRoot.reset(); }

const char* BPath::GetPath() const { return TextOf(fPath); }
const char* BPath::GetFullPath() const { return TextOf(fFullPath); }
const char* BPath::GetFullPathMacho() const { return TextOf(fFullPath); }
const char* BPath::GetResolvedPath() const { return fResolvedPath ? fResolvedPath->c_str() : nullptr; }
const char* BPath::GetRootPath() const { return fRoot ? fRoot->c_str() : nullptr; }

const char* BPath::GetMacPath() const {
  if (!fMacPath) {
    std::string hfs = HostPOSIXPathToHFSPath(GetPath());
    fMacPath.reset(new BString(hfs.size() < kMaxConvertedPath ? hfs.c_str() : ""));
  }
  return fMacPath->c_str();
}

size_t BPath::Length() const { return fPath ? fPath->length() : 0; }

void BPath::ClearPaths() {
  fPath.reset();
  fMacPath.reset();
  fFullPath.reset();
  fResolvedPath.reset();
}

void BPath::HandleNewPath(bool resolve) {
  fMacPath.reset();
  fFullPath.reset();
  fResolvedPath.reset();
  const BString text(GetPath());
  if (fRelative && text.empty()) fMacPath.reset(new BString(":"));

  fResolvedPath.reset(new BString(text));
  if (resolve && !text.empty()) {
    // Symbolic links are this system's aliases: an existing item resolves to
    // its canonical location, anything else keeps its text.
    char buf[PATH_MAX];
    if (realpath(text.c_str(), buf) && strlen(buf) < kMaxConvertedPath) *fResolvedPath = buf;
  }

  if (fRelative) {
    BString full(fRoot ? fRoot->c_str() : "");
    if (!text.empty()) {
      if (!full.empty() && full.Last() != '/' && text[0] != '/') full += '/';
      full += text;
    }
    fFullPath.reset(new BString(full));
  } else {
    fFullPath.reset(new BString(*fResolvedPath));
  }
}

// --- splitting ----------------------------------------------------------------

void BPath::GetFolder(BString* out) const {
  if (!out) return;
  out->clear();
  bsSplitPath(GetPath(), out, nullptr, nullptr);
}

void BPath::GetFolderFullPath(BString* out) const {
  if (!out) return;
  out->clear();
  bsSplitPath(fFullPath ? fFullPath->c_str() : GetPath(), out, nullptr, nullptr);
}

void BPath::GetFileName(BString* out, bool withExtension) const {
  if (!out) return;
  out->clear();
  if (!fPath) return;
  BString name, ext;
  bsSplitPath(fPath->c_str(), nullptr, &name, &ext);
  if (withExtension && !ext.empty()) name += "." + ext;
  *out = name;
}

void BPath::GetExtension(BString* out) const {
  if (!out) return;
  out->clear();
  bsSplitPath(GetPath(), nullptr, nullptr, out);
}

// --- changing -------------------------------------------------------------------

void BPath::AppendPath(const char* text, ePathType type, bool resolve) {
  if (!text || !*text) return;
  BString add;
  if (type == kMacPath) {
    char buf[kMacToPosixPathMax];
    if (MacToPosixPath(text, buf) != 0) return;
    add = buf;
  } else if (type == kWindowsPath) {
    add = text;
    add.Replace("\\", "/");
    add = "/" + add;
  } else {
    add = text;
  }
  if (add.empty()) return;

  BString joined(GetPath());
  if (!joined.empty()) {
    const bool endsInSlash = joined.Last() == '/';
    const bool startsWithSlash = add[0] == '/';
    if (endsInSlash && startsWithSlash)
      joined.SetLength(joined.length() - 1);
    else if (!endsInSlash && !startsWithSlash)
      joined += '/';
  }
  joined += add;
  fPath.reset(new BString(joined));
  HandleNewPath(resolve);
}

void BPath::AppendPath(BString* text, ePathType type, bool resolve) {
  if (!text) return;
  BString copy(*text);
  AppendPath(copy.c_str(), type, resolve);
}

void BPath::AppendPath(const unsigned char* text, ePathType type, bool resolve) {
  AppendPath(reinterpret_cast<const char*>(text), type, resolve);
}

void BPath::AppendPath(BPath* other, bool resolve) {
  if (!other) return;
  BString copy(other->GetPath());
  AppendPath(copy.c_str(), kPosixPath, resolve);
}

void BPath::MoveUpOneFolder(BString* removedName) {
  if (removedName) removedName->clear();
  if (!fPath) return;
  const BString text(*fPath);
  const size_t n = text.length();
  const size_t p = text.rfind('/');

  if (p == BString::npos) {
    if (fRelative && text.Cmp(GetFullPath()) != 0) {
      BString full(GetFullPath());
      SetPath(full.c_str(), kPosixPath);
      // The full path now has a "/", so this does not come back here.
      MoveUpOneFolder(removedName);
    } else if (fRelative) {
      if (removedName) *removedName = text;
      SetPath("", kPosixPath);
    }
    return;
  }
  if (p == n - 1 && n > 1) {
    SetPath(text.Left(n - 1).c_str(), kPosixPath);
    MoveUpOneFolder(removedName);
    return;
  }
  if (removedName) *removedName = text.Mid(p + 1);
  BString parent;
  if (p == 0) {
    BString full(GetFullPath());
    size_t q = full.rfind('/');
    parent = q == BString::npos ? BString() : full.Left(q);
    if (parent.empty() && !fRelative) parent = "/";
  } else {
    parent = text.Left(p);
  }
  SetPath(parent.c_str(), kPosixPath);
}

void BPath::ForceExtension(const BString& extension, bool replace) {
  if (!fPath) return;
  BString current;
  bsSplitPath(fPath->c_str(), nullptr, nullptr, &current);
  if (current.length() == extension.length() && bsStricmp(current.c_str(), extension.c_str()) == 0)
    return;
  BString text(*fPath);
  if (replace) {
    // The dot that the splitting rule takes as the extension dot: the last
    // one behind the last "/", never the first byte of the text.
    const size_t slash = text.rfind('/');
    const size_t dot = text.rfind('.');
    if (dot != BString::npos && dot != 0 && (slash == BString::npos || dot > slash))
      text.SetLength(dot);
  }
  text += ".";
  text += extension;
  fPath.reset(new BString(text));
  HandleNewPath(true);
}

void BPath::ForceUniqueName() {
  const BString suffix = "_" + BMakeShortUUID();
  const BString source(fFullPath ? fFullPath->c_str() : GetPath());
  BString folder, name, ext;
  bsSplitPath(source.c_str(), &folder, &name, &ext);
  SetPath(folder.c_str(), kPosixPath);
  const BString leaf = name + suffix + "." + ext;
  AppendPath(leaf.c_str(), kPosixPath, true);
}

bool BPath::MakeRelative() {
  if (fRelative || !fRoot || fRoot->empty()) return false;
  const BString full(GetFullPath());
  const size_t r = fRoot->length();
  if (full.length() < r) return false;
  if (bsStricmp(full.Left(r).c_str(), fRoot->c_str()) != 0) return false;
  if (full.length() != r && full[r] != '/') return false;
  const BString rest = full.length() > r + 1 ? full.Mid(r + 1) : BString();
  SetPath(rest.c_str(), kPosixPath);
  return true;
}

// --- comparing ------------------------------------------------------------------

namespace {

BString WithoutTrailingSlash(const char* text) {
  BString s(text);
  if (s.length() > 1 && s.Last() == '/') s.SetLength(s.length() - 1);
  return s;
}

// Equal without regard to ASCII case (the comparison stops at the end of the
// first text, so it is made both ways).
bool SameNoCase(const BString& a, const BString& b) {
  return a.length() == b.length() && bsStricmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

bool BPath::SameAs(const BPath& other) const {
  return SameNoCase(WithoutTrailingSlash(GetFullPath()), WithoutTrailingSlash(other.GetFullPath()));
}

bool BPath::SameAs(const BPath* other) const { return other && SameAs(*other); }

const char* BPath::ComparedText(bool givenText) const {
  return (givenText && !fRelative) ? GetPath() : GetFullPath();
}

bool BPath::ChildOf(const BPath* folder, bool givenText) const {
  if (!folder) return false;
  BString folderText(folder->ComparedText(givenText));
  if (folderText.empty() || folderText.Last() != '/') folderText += '/';
  BString mine(ComparedText(givenText));
  if (mine.length() > folderText.length()) mine.SetLength(folderText.length());
  if (mine.length() + 1 == folderText.length() && (mine.empty() || mine.Last() != '/')) mine += '/';
  return SameNoCase(mine, folderText);
}
