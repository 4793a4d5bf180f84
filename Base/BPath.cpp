#include "BPath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "BCStringHelpers.h"
#include "BDir.h"
#include "BFileNameUtils.h"
#include "BStringUtils.h"
#include "BTextEncoding.h"
#include "HostPathStyles.h"
#include "HostKnownFolders.h"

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

namespace {
// A text of a path's own. A path's copy shares no string buffer with its
// source: paths are copied on one thread and handed to another (a frame's
// files to the render and transfer threads, received files to the window
// thread), and the counts of a shared buffer are plain integers that both
// threads would change when their copies go.
std::unique_ptr<BString> OwnCopy(const std::unique_ptr<BString>& s) {
  if (!s) return std::unique_ptr<BString>();
  std::unique_ptr<BString> copy(new BString);
  copy->InitWith(s->c_str(), 0, s->length());
  return copy;
}
}  // namespace

BPath::BPath(const BPath& other) : fRelative(true) {
  fRoot = OwnCopy(other.fRoot);
  SetPath(other.GetPath(), kPosixPath);
}

BPath& BPath::operator=(const BPath& other) {
  if (this == &other) return *this;
  fRoot = OwnCopy(other.fRoot);
  fRelative = other.fRelative;
  fPath = OwnCopy(other.fPath);
  fMacPath = OwnCopy(other.fMacPath);
  fFullPath = OwnCopy(other.fFullPath);
  fResolvedPath = OwnCopy(other.fResolvedPath);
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
  // The text may be one of this path's own derived texts (its full path, to
  // make it absolute), which go before the new text is read.
  const BString given(text ? text : "");
  fMacPath.reset();
  fFullPath.reset();
  fResolvedPath.reset();
  ConvertAndStore(given.c_str(), type);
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
    // The trailing slashes go all at once, as cutting them one by one and
    // starting again would leave it: one pass, not a pass (and a copy of
    // the whole text) per slash.
    size_t m = n - 1;
    while (m > 1 && text[m - 1] == '/') --m;
    SetPath(text.Left(m).c_str(), kPosixPath);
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
  // An item of the root folder has an empty folder part; it stays there.
  if (folder.empty() && source.length() > 0 && source[0] == '/') folder = "/";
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

// =============================================================================
// The item on disk and the special folders
// =============================================================================

BString BPath::sAppGroupName;
BString BPath::sSharedGroupFolder;

namespace {

// Seconds between 1970-01-01 and 2001-01-01, both GMT.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

bool StatIs(const char* path, bool wantDir) {
  struct stat st;
  if (!path || !*path || stat(path, &st) != 0) return false;
  return S_ISDIR(st.st_mode) == wantDir;
}

// Makes one folder; with exact its permission bits are set to mode whatever
// the umask (without touching the umask). False when it cannot be made and
// does not exist already.
bool MakeOneFolder(const char* path, int mode, bool exact) {
  if (mkdir(path, static_cast<mode_t>(mode)) != 0) return errno == EEXIST;
  if (!exact) return true;
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, static_cast<mode_t>(mode) & 07777) == 0;
  close(fd);
  return ok;
}

// Makes the folder and its missing parents.
bool MakeFolders(const BString& fullPath, int mode, bool exact) {
  if (StatIs(fullPath.c_str(), true)) return true;
  BString path(fullPath);
  if (path.length() > 1 && path.Last() == '/') path.SetLength(path.length() - 1);
  for (size_t i = 1; i < path.length(); ++i) {
    if (path[i] != '/') continue;
    BString parent = path.Left(i);
    if (access(parent.c_str(), F_OK) == 0) continue;
    if (!MakeOneFolder(parent.c_str(), mode, exact)) return false;
  }
  if (access(path.c_str(), F_OK) == 0) return true;
  return MakeOneFolder(path.c_str(), mode, exact);
}

// Removes the item and, for a folder, everything in it; links are removed,
// never followed.
bool RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
  bool ok = true;
  if (DIR* d = opendir(path.c_str())) {
    while (struct dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      ok = RemoveTree(path + "/" + e->d_name) && ok;
    }
    closedir(d);
  }
  return rmdir(path.c_str()) == 0 && ok;
}

bool CopyFileData(const std::string& from, const std::string& to, const struct stat& st) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = copyFileBytes(in, out);
  if (ok) ok = fchmod(out, st.st_mode & 07777) == 0;
  if (ok) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
  }
  close(in);
  if (close(out) != 0) ok = false;
  return ok;
}

// Copies the item (not following a link at from) to to, which must not
// exist. Folders are copied with their contents.
bool CopyItem(const std::string& from, const std::string& to) {
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    ssize_t n = readlink(from.c_str(), &target[0], target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return false;
    target.resize(static_cast<size_t>(n));
    return symlink(target.c_str(), to.c_str()) == 0;
  }
  if (S_ISREG(st.st_mode)) return CopyFileData(from, to, st);
  if (!S_ISDIR(st.st_mode)) return false;
  if (mkdir(to.c_str(), 0700) != 0) return false;
  bool ok = true;
  DIR* d = opendir(from.c_str());
  if (!d) return false;
  while (struct dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (!CopyItem(from + "/" + e->d_name, to + "/" + e->d_name)) {
      ok = false;
      break;
    }
  }
  closedir(d);
  if (ok) ok = chmod(to.c_str(), st.st_mode & 07777) == 0;
  return ok;
}

// Puts the finished item at temp in place at to unless something is there.
bool PlaceWithoutReplacing(const std::string& temp, const std::string& to) {
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename.
  struct stat st;
  if (lstat(temp.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    if (link(temp.c_str(), to.c_str()) != 0) return false;
    unlink(temp.c_str());
    return true;
  }
  if (lstat(to.c_str(), &st) == 0) return false;
  return rename(temp.c_str(), to.c_str()) == 0;
}

// Copies from to a new item at to, made whole under a temporary name beside
// it first so that no half copy ever shows at to.
bool CopyWhole(const std::string& from, const std::string& to) {
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string temp = temporaryNameBeside(to);
    if (lstat(temp.c_str(), &st) == 0) continue;
    if (!CopyItem(from, temp)) {
      RemoveTree(temp);
      return false;
    }
    if (PlaceWithoutReplacing(temp, to)) return true;
    RemoveTree(temp);
    return false;
  }
  return false;
}

std::string FolderAndName(const BPath& destination) {
  BString folder, name;
  const char* full = destination.GetFullPath();
  bsSplitPath(full, &folder, nullptr, nullptr);
  destination.GetFileName(&name, true);
  // A bare name (no folder at all, not even the root's) lies in the current
  // folder; joined to its empty folder part it would name an item of the
  // root folder.
  if (folder.empty() && strchr(full, '/') == nullptr) return name.c_str();
  std::string result = folder.c_str();
  result += '/';
  result += name.c_str();
  return result;
}

double ToAbsoluteTime(const struct timespec& t) {
  return static_cast<double>(t.tv_sec) - kSecondsFrom1970To2001 + t.tv_nsec / 1e9;
}

}  // namespace

// --- class-wide -------------------------------------------------------------------

void BPath::UseAppGroupForTempFolder(const char* groupName) {
  sAppGroupName = groupName ? groupName : "";
  sSharedGroupFolder = BGetSharedGroupFolder(groupName);
}

BString BPath::SpecialPathString(eSpecialPathType kind) {
  std::string folder;
  switch (static_cast<int>(kind)) {
    case kTempFolder:
      if (!sSharedGroupFolder.empty()) return sSharedGroupFolder;
      folder = HostUserTemporaryFolder();
      break;
    case kAppSupportFolder:
    case kUserAppSupportFolder:
    case kAppDataFolder:
      folder = HostUserDataFolder();
      break;
    case kPreferencesFolder:
      folder = HostUserConfigFolder();
      break;
    case kDocumentsFolder:
      folder = HostUserDocumentsFolder();
      break;
    case kLocalAppSupportFolder:
      folder = HostLocalDataFolder();
      break;
    case kLocalDocumentsFolder:
      folder = HostLocalDocumentsFolder();
      break;
    case kSharedAppSupportFolder: {
      // The shared data folder with the last component of the user's
      // application data folder.
      std::string shared = HostSharedUserDataFolder();
      std::string support = HostUserDataFolder();
      size_t slash = support.find_last_of('/');
      if (!shared.empty() && slash != std::string::npos && slash + 1 < support.size())
        folder = shared + "/" + support.substr(slash + 1);
      break;
    }
    case kSharedVendorFolder: {
      std::string shared = HostSharedUserDataFolder();
      if (!shared.empty()) folder = shared + "/Pixologic";
      break;
    }
    default:
      break;
  }
  BIntStr text(folder.c_str());
  return BString(text.str);
}

namespace {

BPath FolderPathWithName(BPath::eSpecialPathType kind, const char* name) {
  BString folder = BPath::SpecialPathString(kind);
  BPath path(folder.c_str(), BPath::kPosixPath, nullptr);
  if (!name) return path;
  path.AppendPath(name, BPath::kPosixPath, true);
  // The system's own state: private to the user.
  if (!path.DirExists()) path.CreateDir(0700);
  return path;
}

}  // namespace

BPath BPath::TempPath(const char* name) { return FolderPathWithName(kTempFolder, name); }

BPath BPath::UserPrefsPath(const char* name, bool preferences) {
  return FolderPathWithName(preferences ? kPreferencesFolder : kUserAppSupportFolder, name);
}

BString BPath::SanitizeFolderName(const char* name) {
  BString out(name ? name : "");
  if (out.empty()) return out;
  std::string s(out.c_str());
  for (char& c : s)
    if (strchr("\"*./:<>?\\|", c)) c = '_';
  if (!s.empty() && s.back() == '_') s.pop_back();
  out = s.c_str();
  out.Trim(true);
  return out;
}

bool BPathCreateDirErrNoIsOk() { return errno == EEXIST; }

// --- per path -----------------------------------------------------------------------

bool BPath::FileExists() const { return StatIs(GetFullPath(), false); }

bool BPath::DirExists() const { return StatIs(GetFullPath(), true); }

bool BPath::CreateDir(int mode) { return MakeFolders(BString(GetFullPath()), mode, true); }

void BPath::DeleteThisFile(bool useFullPath) {
  // An absolute full path has its links resolved; the item to delete is the
  // one the path names, so a link goes rather than what it points at.
  const char* target = (useFullPath && fRelative) ? GetFullPath() : GetPath();
  if (!target || !*target) return;
  struct stat st;
  if (lstat(target, &st) != 0) return;
  if (S_ISDIR(st.st_mode))
    rmdir(target);
  else
    unlink(target);
}

void BPath::DeleteFilesInDir() {
  if (!DirExists()) return;
  std::vector<std::string> names;
  BDir dir{BString(GetFullPath())};
  BString name;
  for (bool ok = dir.GetFirst(&name, BString(), kBDirFiles | kBDirHidden); ok; ok = dir.GetNext(&name))
    names.push_back(name.c_str());
  for (const std::string& n : names) {
    BPath item(GetPath(), kPosixPath, GetRootPath());
    item.AppendPath(n.c_str(), kPosixPath, true);
    item.DeleteThisFile(true);
  }
}

bool BPath::MoveToPath(const BPath& destination, bool moveTarget) {
  const std::string to = FolderAndName(destination);
  struct stat st;
  if (!moveTarget && !fRelative && lstat(GetPath(), &st) == 0 && S_ISLNK(st.st_mode))
    return moveFile(GetPath(), to.c_str());
  return moveFile(GetFullPath(), to.c_str());
}

bool BPath::CopyTo(const BPath& destination) {
  return copyFile(GetFullPath(), FolderAndName(destination).c_str());
}

bool BPath::CreateLink(BPath* linkPath) const {
  return linkPath && createFileSystemLink(linkPath->GetFullPath(), GetFullPath());
}

void BPath::ShowInFinder() const { showInFinder(GetFullPath(), DirExists()); }

unsigned BPath::GetMacType() const { return 0; }
unsigned BPath::GetMacCreator() const { return 0; }
void BPath::SetMacTypeAndCreator(const unsigned&, const unsigned&) {}
void BPath::SetExtensionHidden(bool) {}

bool BPath::GetMacFSRef(HostFileRef* ref) const { return ref && HostFileRef_FromPath(GetPath(), ref); }

bool BPath::GetTime(eWhichTime which, double& value) const {
  const char* path = GetFullPath();
  if (!*path) return false;
  struct statx sx;
  if (statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  struct statx_timestamp t;
  switch (static_cast<int>(which)) {
    case kCreationTime:
      if (!(sx.stx_mask & STATX_BTIME)) return false;
      t = sx.stx_btime;
      break;
    case kModificationTime:
      t = sx.stx_mtime;
      break;
    case kAccessTime:
      t = sx.stx_atime;
      break;
    default:
      return false;
  }
  struct timespec ts;
  ts.tv_sec = t.tv_sec;
  ts.tv_nsec = t.tv_nsec;
  value = ToAbsoluteTime(ts);
  return true;
}

bool BPath::SetTime(eWhichTime which, const double& value) {
  const char* path = GetFullPath();
  if (!*path || !std::isfinite(value)) return false;
  struct timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  const double unixTime = value + kSecondsFrom1970To2001;
  struct timespec t;
  t.tv_sec = static_cast<time_t>(std::floor(unixTime));
  t.tv_nsec = static_cast<long>((unixTime - std::floor(unixTime)) * 1e9);
  if (t.tv_nsec >= 1000000000L) t.tv_nsec = 999999999L;
  if (which == kModificationTime)
    times[1] = t;
  else if (which == kAccessTime)
    times[0] = t;
  else
    return false;  // the creation date is kept by the file system alone
  return utimensat(AT_FDCWD, path, times, 0) == 0;
}

// --- free functions -------------------------------------------------------------------

bool createFileSystemLink(const char* linkPath, const char* target) {
  if (!linkPath || !*linkPath || !target || !*target) return false;
  return symlink(target, linkPath) == 0;
}

bool moveFile(const char* from, const char* to) {
  if (!from || !*from || !to || !*to) return false;
  struct stat st;
  if (lstat(from, &st) != 0) return false;
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS) {
    if (lstat(to, &st) == 0) return false;
    if (rename(from, to) == 0) return true;
  }
  if (errno != EXDEV) return false;
  // Another file system: the copy is made whole first, then the source goes.
  if (!CopyWhole(from, to)) return false;
  RemoveTree(from);
  return true;
}

std::string temporaryNameBeside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  const std::string suffix = ".part-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  const size_t slash = path.rfind('/');
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const size_t name = path.size() - nameAt;
  const std::string folder = nameAt == 0 ? std::string(".") : path.substr(0, nameAt);
  long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
  if (longest <= 0) longest = NAME_MAX;
  if (name + suffix.size() <= size_t(longest)) return path + suffix;
  const size_t keep = size_t(longest) > suffix.size() ? size_t(longest) - suffix.size() : 0;
  return path.substr(0, nameAt + (keep < name ? keep : name)) + suffix;
}

bool copyFile(const char* from, const char* to) {
  if (!from || !*from || !to || !*to) return false;
  struct stat st;
  if (lstat(from, &st) != 0) return false;
  return CopyWhole(from, to);
}

bool copyFileBytes(int in, int out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

void showInFinder(const char* path, bool isDirectory) {
  if (!path || !*path) return;
  if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) return;
  std::string folder = path;
  if (!isDirectory) {
    size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos) return;
    folder = slash == 0 ? "/" : folder.substr(0, slash);
  }
  BStartOpener(folder);
}

void CocoaCopyToClipboard(const char*) {}

BString BGetUserHomeDirectory() { return BString(HostHomeFolder().c_str()); }

BString BGetSharedGroupTempFolder(const char* groupIdentifier) {
  return BString(HostAppGroupFolder(groupIdentifier).c_str());
}

BString BGetSharedGroupFolder(const char* groupIdentifier) {
  return BGetSharedGroupTempFolder(groupIdentifier);
}

void BMakeParentFolders(const char* path) {
  if (!path) return;
  BPath folder(path, BPath::kPosixPath, nullptr);
  folder.MoveUpOneFolder(nullptr);
  // Ordinary folders for the caller's file: the umask applies.
  if (!folder.DirExists()) MakeFolders(BString(folder.GetFullPath()), 0777, false);
}

FILE* BOpenPrivateFile(const BPath& path, bool append) {
  const char* given = path.GetPath();
  const char* file = given && given[0] == '/' ? given : path.GetFullPath();
  if (!file || !*file) return nullptr;
  // Opened without waiting: a pipe in the file's place would otherwise hold
  // the caller until someone reads it. Only a plain file is taken, and it is
  // emptied once it is known to be one.
  const int fd = open(file, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : 0), 0600);
  if (fd < 0) return nullptr;
  struct stat st;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      (!append && ftruncate(fd, 0) != 0)) {
    close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, append ? "a" : "w");
  if (!f) close(fd);
  return f;
}

FILE* Bfopen(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  if (mode[0] == 'w') BMakeParentFolders(path);
  // Close-on-exec, as every other descriptor of the system: a child started
  // meanwhile from another thread (a render node) would otherwise keep the
  // file open for as long as it runs.
  std::string closing(mode);
  const size_t options = closing.find(',');
  if (closing.find('e') >= options) closing.insert(options == std::string::npos ? closing.size() : options, "e");
  return fopen(path, closing.c_str());
}

bool BAppendWhole(FILE* file, const char* data, size_t length) {
  if (!file || (length > 0 && !data)) return false;
  // Written past the stream's buffer, so that no part of a failed record is
  // left in it to reach the file later.
  if (fflush(file) != 0) {
    clearerr(file);
    return false;
  }
  const int fd = fileno(file);
  const off_t before = lseek(fd, 0, SEEK_END);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool whole = done == length;
  if (!whole && before >= 0 && ftruncate(fd, before) == 0) lseek(fd, before, SEEK_SET);
  // The stream takes up the file's position again.
  fseek(file, 0, SEEK_END);
  return whole;
}

bool fileTimes(const char* path, long* created, long* modified) {
  if (!path || !*path) return false;
  struct statx sx;
  if (statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  if (created && (sx.stx_mask & STATX_BTIME)) *created = static_cast<long>(sx.stx_btime.tv_sec);
  if (modified && (sx.stx_mask & STATX_MTIME)) *modified = static_cast<long>(sx.stx_mtime.tv_sec);
  return true;
}

bool fileModTime(const char* path, long& modified) { return fileTimes(path, nullptr, &modified); }

bool fileSize(const char* path, unsigned long long& size) {
  struct stat st;
  if (!path || !*path || stat(path, &st) != 0) return false;
  size = static_cast<unsigned long long>(st.st_size);
  return true;
}
