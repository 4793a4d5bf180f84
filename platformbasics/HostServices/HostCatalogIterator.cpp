/*
 * Lists a folder with opendir and readdir, reporting errno values as catalogue status codes. Open
 * hands the caller a heap-allocated iterator, which Close must free. Next skips entries until one
 * can be both examined and turned into a reference.
 */
#include "HostCatalogIterator.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

struct HostCatalogIterator {
  DIR* dir;
  // Empty for the root, so that joining "/" and "etc" gives "/etc" and not "//etc".
  std::string folder;
};

namespace {

int16_t StatusOf(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return kHostCatAccessDenied;
    case ENOENT:
    case ENOTDIR:
      return kHostCatFileNotFound;
    default:
      return kHostCatIOErr;
  }
}

}  // namespace

int16_t HostCatalogIterator_Open(const HostFileRef& folder, HostCatalogIterator** out) {
  if (!out) return kHostCatIOErr;
  *out = nullptr;
  const std::string path = HostFileRef_Path(folder);
  if (path.empty()) return kHostCatFileNotFound;
  DIR* dir = opendir(path.c_str());
  if (!dir) return StatusOf(errno);
  *out = new HostCatalogIterator{dir, path == "/" ? std::string() : path};
  return kHostCatNoErr;
}

int16_t HostCatalogIterator_Next(HostCatalogIterator* it, uint32_t infoMask, HostCatalogInfo* info,
                                 HostFileRef* ref, std::string* name) {
  if (!it || !it->dir) return kHostCatNoMoreItems;
  for (;;) {
    // readdir returns null both at the end and on failure; only a cleared errno tells them apart.
    errno = 0;
    struct dirent* e = readdir(it->dir);
    if (!e) return errno == 0 ? static_cast<int16_t>(kHostCatNoMoreItems) : StatusOf(errno);
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    const std::string full = it->folder + "/" + e->d_name;
    struct stat st;
    // lstat describes a link itself, so a link to a folder never gets the directory flag.
    if (lstat(full.c_str(), &st) != 0) continue;
    HostFileRef itemRef;
    if (!HostFileRef_FromPath(full.c_str(), &itemRef)) continue;  // a link to nothing
    // Outputs are written only once the entry is accepted; skipped ones leave them untouched.
    if (info) {
      info->nodeFlags = S_ISDIR(st.st_mode) ? kHostNodeIsDirectory : 0;
      info->dataLength =
          (infoMask & kHostCatInfoDataSizes) && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    }
    if (ref) *ref = itemRef;
    if (name) *name = e->d_name;
    return kHostCatNoErr;
  }
}

void HostCatalogIterator_Close(HostCatalogIterator* it) {
  if (!it) return;
  if (it->dir) closedir(it->dir);
  delete it;
}
