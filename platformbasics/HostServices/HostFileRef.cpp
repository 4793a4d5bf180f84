/*
 * Turns paths into fixed-size references and back. Making a reference resolves the path, looks the
 * object up and enters the path in a process-wide table; operations such as deletion and flag
 * access fetch that path again and act on whatever stands there now, while comparison uses the
 * stored device and inode alone. Table entries are never removed or renumbered, so an index stays
 * valid for the life of the process.
 */
#include "HostFileRef.h"

#include "HostKnownFolders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

std::mutex gPathsLock;

std::vector<std::string>& Paths() {
  static std::vector<std::string> paths;
  return paths;
}

// Where each path stands in Paths(). Every reference made adds its path, and
// a folder walk makes one per item: comparing each new path with all those
// before it made a walk of n items take time growing with n squared.
std::unordered_map<std::string, uint32_t>& PathIndex() {
  static std::unordered_map<std::string, uint32_t> index;
  return index;
}

// Returns the table index of p, adding it only when new: the first path gets 0, the next distinct
// one 1, a repeated one its earlier index. One lock covers search and insertion, so two threads
// cannot add the same path twice.
uint32_t InternPath(const std::string& p) {
  std::lock_guard<std::mutex> lock(gPathsLock);
  std::vector<std::string>& paths = Paths();
  std::unordered_map<std::string, uint32_t>& index = PathIndex();
  const auto known = index.find(p);
  if (known != index.end()) return known->second;
  paths.push_back(p);
  const uint32_t at = static_cast<uint32_t>(paths.size() - 1);
  index.emplace(p, at);
  return at;
}

}  // namespace

bool HostFileRef_FromPath(const char* path, HostFileRef* out) {
  if (!path || !*path || !out) return false;
  char resolved[PATH_MAX];
  if (!realpath(path, resolved)) return false;
  struct stat st;
  if (stat(resolved, &st) != 0) return false;
  HostFileRef ref;
  // Clears the reserved bytes as well, so that no stray stack contents travel with the record.
  std::memset(&ref, 0, sizeof(ref));
  ref.tag = kHostFileRefTag;
  ref.index = InternPath(resolved);
  ref.device = static_cast<uint64_t>(st.st_dev);
  ref.inode = static_cast<uint64_t>(st.st_ino);
  *out = ref;
  return true;
}

std::string HostFileRef_Path(const HostFileRef& ref) {
  if (ref.tag != kHostFileRefTag) return std::string();
  std::lock_guard<std::mutex> lock(gPathsLock);
  const std::vector<std::string>& paths = Paths();
  // The string is copied while the lock is held, since a push_back in another thread may
  // reallocate the vector.
  return ref.index < paths.size() ? paths[ref.index] : std::string();
}

// Two hard links to one file compare equal although their paths and table entries differ.
bool HostFileRef_Same(const HostFileRef& a, const HostFileRef& b) {
  return a.tag == kHostFileRefTag && b.tag == kHostFileRefTag && a.device == b.device &&
         a.inode == b.inode;
}

bool HostFileRef_Exists(const HostFileRef& ref) {
  const std::string p = HostFileRef_Path(ref);
  struct stat st;
  return !p.empty() && stat(p.c_str(), &st) == 0;
}

bool HostFileRef_IsFile(const HostFileRef& ref) {
  const std::string p = HostFileRef_Path(ref);
  struct stat st;
  return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HostFileRef_Parent(const HostFileRef& ref, HostFileRef* out) {
  if (!out) return false;
  const std::string p = HostFileRef_Path(ref);
  if (p.empty() || p == "/") return false;
  const size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return false;
  // For /usr/lib this looks up /usr; for /usr, whose only slash is at 0, the root.
  return HostFileRef_FromPath(slash == 0 ? "/" : p.substr(0, slash).c_str(), out);
}

namespace {

std::string ChildPath(const HostFileRef& folder, const char* name) {
  std::string p = HostFileRef_Path(folder);
  if (p.empty() || !name || !*name) return std::string();
  if (p.back() != '/') p += '/';
  return p + name;
}

}  // namespace

bool HostFileRef_Child(const HostFileRef& folder, const char* name, HostFileRef* out) {
  const std::string p = ChildPath(folder, name);
  return !p.empty() && HostFileRef_FromPath(p.c_str(), out);
}

bool HostFileRef_CreateFile(const HostFileRef& folder, const char* name, HostFileRef* out) {
  if (!out) return false;
  const std::string p = ChildPath(folder, name);
  if (p.empty()) return false;
  // O_EXCL makes the test for an existing name and the creation one atomic step.
  const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool closed = close(fd) == 0;
  if (!closed || !HostFileRef_FromPath(p.c_str(), out)) {
    unlink(p.c_str());
    return false;
  }
  return true;
}

bool HostFileRef_TempFolder(HostFileRef* out) {
  // The shared temporary folder itself is open to every user; files made in
  // it could be read, replaced or linked by others.
  const std::string folder = HostUserTemporaryFolder();
  return !folder.empty() && HostFileRef_FromPath(folder.c_str(), out);
}

bool HostFileRef_Delete(const HostFileRef& ref) {
  const std::string p = HostFileRef_Path(ref);
  // remove takes files and empty folders alike. The path stays in the table, so the reference can
  // still be asked for it.
  return !p.empty() && remove(p.c_str()) == 0;
}

namespace {

const char kFlagsAttr[] = "user.dravo.finderflags";

}  // namespace

bool HostFileRef_GetFlags(const HostFileRef& ref, uint16_t* flags) {
  if (!flags) return false;
  const std::string p = HostFileRef_Path(ref);
  struct stat st;
  if (p.empty() || stat(p.c_str(), &st) != 0) return false;
  unsigned char stored[2] = {0, 0};
  uint16_t f = 0;
  // An attribute that is missing, unreadable or not exactly two bytes long counts as no stored
  // flags, not as a failure. The high byte comes first: 0x40, 0x00 gives 0x4000.
  if (getxattr(p.c_str(), kFlagsAttr, stored, sizeof(stored)) == 2)
    f = static_cast<uint16_t>(stored[0] << 8 | stored[1]);
  const size_t slash = p.find_last_of('/');
  // Only the last component counts: /home/.cache is invisible by name, /home/.cache/x is not.
  if (slash != std::string::npos && slash + 1 < p.size() && p[slash + 1] == '.')
    f |= kHostFlagInvisible;
  *flags = f;
  return true;
}

bool HostFileRef_SetFlags(const HostFileRef& ref, uint16_t flags) {
  const std::string p = HostFileRef_Path(ref);
  if (p.empty()) return false;
  // The whole stored value is replaced, so a flag left out of the argument is cleared.
  const unsigned char stored[2] = {static_cast<unsigned char>(flags >> 8),
                                   static_cast<unsigned char>(flags & 0xff)};
  return setxattr(p.c_str(), kFlagsAttr, stored, sizeof(stored), 0) == 0;
}
