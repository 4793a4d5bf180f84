#include "HostKnownFolders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::string WithoutTrailingSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// An environment folder; only absolute values count (as the XDG rules say).
std::string EnvFolder(const char* name) {
  const char* v = getenv(name);
  if (!v || v[0] != '/') return std::string();
  return WithoutTrailingSlashes(v);
}

bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string UnderHome(const char* rest) {
  std::string home = HostHomeFolder();
  if (home.empty()) return home;
  if (home != "/") home += '/';
  return home + rest;
}

// The folder when it exists or could be made privately; empty otherwise.
std::string Made(const std::string& p) {
  return (!p.empty() && HostMakePrivateFolder(p)) ? p : std::string();
}

}  // namespace

bool HostMakePrivateFolder(const std::string& path) {
  if (path.empty()) return false;
  if (IsDir(path)) return true;
  std::string p = WithoutTrailingSlashes(path);
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '/') continue;
    std::string part = p.substr(0, i);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return IsDir(p);
}

std::string HostHomeFolder() {
  std::string home = EnvFolder("HOME");
  if (!home.empty()) return home;
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return WithoutTrailingSlashes(found->pw_dir);
  return std::string();
}

std::string HostUserTemporaryFolder() {
  std::string base = EnvFolder("TMPDIR");
  if (base.empty() || !IsDir(base)) base = "/tmp";
  // The temporary folder is often shared: accept only our own real folder.
  return HostPrivateFolder((base == "/" ? std::string() : base) + "/dravo-" + std::to_string(geteuid()));
}

std::string HostPrivateFolder(const std::string& dir) {
  if (dir.empty()) return std::string();
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::string();
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
  if (ok && (st.st_mode & 07777) != 0700) ok = fchmod(fd, 0700) == 0;
  close(fd);
  return ok ? dir : std::string();
}

std::string HostUserDataFolder() {
  std::string p = EnvFolder("XDG_DATA_HOME");
  return Made(p.empty() ? UnderHome(".local/share") : p);
}

std::string HostUserConfigFolder() {
  std::string p = EnvFolder("XDG_CONFIG_HOME");
  return Made(p.empty() ? UnderHome(".config") : p);
}

std::string HostUserDocumentsFolder() { return Made(UnderHome("Documents")); }

std::string HostUserDesktopFolder() { return UnderHome("Desktop"); }

std::string HostLocalDataFolder() { return "/usr/local/share"; }

std::string HostLocalDocumentsFolder() { return "/usr/local/share/doc"; }

std::string HostSharedUserDataFolder() { return "/usr/local/share"; }

std::string HostAppGroupFolder(const char* groupIdentifier) {
  if (!groupIdentifier || !*groupIdentifier || strchr(groupIdentifier, '/') ||
      strcmp(groupIdentifier, ".") == 0 || strcmp(groupIdentifier, "..") == 0)
    return std::string();
  std::string data = HostUserDataFolder();
  if (data.empty()) return data;
  return Made(data + "/" + groupIdentifier);
}
