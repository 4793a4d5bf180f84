#include "HostMachineId.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kStateSubfolder[] = "dravo";
const char kIdFileName[] = "machine-id";

// Reads at most max bytes of a small text file; false when it cannot be
// opened. Symbolic links are not followed.
bool ReadSmallFile(const std::string& path, std::string& out, size_t max) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  out.clear();
  char buf[128];
  while (out.size() < max) {
    ssize_t n = read(fd, buf, std::min(sizeof buf, max - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool AllZero(const unsigned char id[kHostMachineIdSize]) {
  for (int i = 0; i < kHostMachineIdSize; ++i)
    if (id[i] != 0) return false;
  return true;
}

// "aa:bb:cc:dd:ee:ff" with an optional line end; any other length (tunnels,
// InfiniBand) is not a six-byte hardware address.
bool ParseHardwareAddress(const std::string& text, unsigned char id[kHostMachineIdSize]) {
  std::string s = text;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  if (s.size() != 3 * kHostMachineIdSize - 1) return false;
  for (int i = 0; i < kHostMachineIdSize; ++i) {
    const int hi = HexDigit(s[3 * i]), lo = HexDigit(s[3 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    if (i + 1 < kHostMachineIdSize && s[3 * i + 2] != ':') return false;
    id[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

// Twelve hex digits with an optional line end.
bool ParseStoredId(const std::string& text, unsigned char id[kHostMachineIdSize]) {
  std::string s = text;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  if (s.size() != 2 * kHostMachineIdSize) return false;
  for (int i = 0; i < kHostMachineIdSize; ++i) {
    const int hi = HexDigit(s[2 * i]), lo = HexDigit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    id[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return !AllZero(id);
}

bool IdFromInterfaces(const char* netClassDir, unsigned char id[kHostMachineIdSize]) {
  DIR* dir = opendir(netClassDir);
  if (!dir) return false;
  struct Candidate {
    long index;
    std::string name;
    unsigned char address[kHostMachineIdSize];
  };
  std::vector<Candidate> found;
  const std::string base = netClassDir;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.' || name == "lo") continue;
    std::string text;
    Candidate c;
    if (!ReadSmallFile(base + "/" + name + "/address", text, 128) ||
        !ParseHardwareAddress(text, c.address) || AllZero(c.address))
      continue;
    // The kernel's interface index gives the order in which interfaces came
    // up, so that built-in adapters come before bridges made later.
    c.index = 0x7fffffffL;
    if (ReadSmallFile(base + "/" + name + "/ifindex", text, 32)) {
      char* end = nullptr;
      const long v = std::strtol(text.c_str(), &end, 10);
      if (end != text.c_str() && v > 0) c.index = v;
    }
    c.name = name;
    found.push_back(c);
  }
  closedir(dir);
  if (found.empty()) return false;
  const auto first = std::min_element(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return a.index != b.index ? a.index < b.index : a.name < b.name;
  });
  std::memcpy(id, first->address, kHostMachineIdSize);
  return true;
}

// Makes every missing folder of path with mode 0700 (as far as the umask
// allows; the umask itself is left alone).
bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DefaultStateFolder() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  std::string h;
  if (home && home[0] == '/') {
    h = home;
  } else {
    struct passwd pw;
    struct passwd* result = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/')
      h = result->pw_dir;
  }
  if (h.empty()) return std::string();
  return h + "/.local/state";
}

bool RandomId(unsigned char id[kHostMachineIdSize]) {
  size_t got = 0;
  while (got < kHostMachineIdSize) {
    const ssize_t n = getrandom(id + got, kHostMachineIdSize - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  id[0] = static_cast<unsigned char>((id[0] | 0x02) & ~0x01);
  return true;
}

bool WriteAll(int fd, const char* text, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    text += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool IdFromStateFolder(const std::string& stateDir, unsigned char id[kHostMachineIdSize]) {
  if (stateDir.empty() || !MakeFolders(stateDir)) return false;
  const std::string folder = stateDir + "/" + kStateSubfolder;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // Only a real folder of this user's is trusted with the identifier.
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;

  const std::string file = folder + "/" + kIdFileName;
  std::string text;
  if (ReadSmallFile(file, text, 64) && ParseStoredId(text, id)) return true;

  unsigned char fresh[kHostMachineIdSize];
  if (!RandomId(fresh)) return false;
  char line[2 * kHostMachineIdSize + 2];
  for (int i = 0; i < kHostMachineIdSize; ++i) std::snprintf(line + 2 * i, 3, "%02x", fresh[i]);
  line[2 * kHostMachineIdSize] = '\n';
  line[2 * kHostMachineIdSize + 1] = '\0';

  // Write a private file aside and link it into place, so that a reader never
  // sees half an identifier and two first runs agree on one of them.
  std::string temp = file + ".XXXXXX";
  std::vector<char> tempName(temp.begin(), temp.end());
  tempName.push_back('\0');
  const int fd = mkostemp(tempName.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, line, 2 * kHostMachineIdSize + 1) && fsync(fd) == 0;
  close(fd);
  bool ok = false;
  if (written) {
    if (link(tempName.data(), file.c_str()) == 0) {
      ok = true;
    } else if (errno == EEXIST) {
      if (ReadSmallFile(file, text, 64) && ParseStoredId(text, id)) {
        unlink(tempName.data());
        return true;  // another process was first
      }
      ok = rename(tempName.data(), file.c_str()) == 0;  // replaces a damaged file
    }
  }
  unlink(tempName.data());
  if (ok) std::memcpy(id, fresh, kHostMachineIdSize);
  return ok;
}

}  // namespace

bool HostMachineIdFrom(const char* netClassDir, const char* stateDir,
                       unsigned char id[kHostMachineIdSize]) {
  if (!id) return false;
  if (netClassDir && IdFromInterfaces(netClassDir, id)) return true;
  return stateDir && IdFromStateFolder(stateDir, id);
}

bool HostMachineId(unsigned char id[kHostMachineIdSize]) {
  if (!id) return false;
  if (IdFromInterfaces("/sys/class/net", id)) return true;
  return IdFromStateFolder(DefaultStateFolder(), id);
}
