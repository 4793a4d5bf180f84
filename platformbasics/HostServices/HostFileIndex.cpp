/*
 * Reads one file's metadata into a reference-counted record and formats numbers and dates as text;
 * the query half consists of stubs that ignore their arguments. A record is filled by a single
 * statx call before its pointer is handed out and is only read afterwards, so the getters take no
 * lock. The reference from creation and that of each retain need a release, and the last one
 * deletes the record.
 */
#include "HostFileIndex.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <ctime>

bool HostFileIndex_Available() { return false; }

// --- queries ---------------------------------------------------------------------
// No index runs on this host, so no query object ever exists: creation fails
// and every other operation has nothing to act on.

HostFileIndexQuery* HostFileIndexQuery_Create(const char*, const char*) { return nullptr; }
void HostFileIndexQuery_Release(HostFileIndexQuery*) {}
bool HostFileIndexQuery_GetBatching(const HostFileIndexQuery*, HostFileIndexBatching*) { return false; }
void HostFileIndexQuery_SetBatching(HostFileIndexQuery*, const HostFileIndexBatching&) {}
void HostFileIndexQuery_SetScope(HostFileIndexQuery*, const std::vector<std::string>&) {}
void HostFileIndexQuery_SetObserver(HostFileIndexQuery*, HostFileIndexObserver, void*) {}
bool HostFileIndexQuery_Execute(HostFileIndexQuery*, bool) { return false; }
void HostFileIndexQuery_Stop(HostFileIndexQuery*) {}
void HostFileIndexQuery_DisableUpdates(HostFileIndexQuery*) {}
void HostFileIndexQuery_EnableUpdates(HostFileIndexQuery*) {}
long HostFileIndexQuery_ResultCount(const HostFileIndexQuery*) { return 0; }
HostFileIndexItem* HostFileIndexQuery_ResultAt(const HostFileIndexQuery*, long) { return nullptr; }

// --- items -----------------------------------------------------------------------

// The attributes never change after creation, so only the count needs care
// between threads.
struct HostFileIndexItem {
  std::atomic<int> refs{1};
  std::string path;
  // Tells an empty regular file, which has a size of 0, from a folder, which has none.
  bool hasSize = false;
  int64_t size = 0;
  bool hasCreation = false;
  int64_t creation = 0;
};

HostFileIndexItem* HostFileIndexItem_CreateForPath(const char* path) {
  if (path == nullptr || *path == '\0') return nullptr;
  struct statx sx;
  // With no flags given, statx follows a symbolic link: the attributes are those of its target,
  // while path keeps the name as passed in.
  if (statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return nullptr;
  HostFileIndexItem* item = new HostFileIndexItem;
  item->path = path;
  if (S_ISREG(sx.stx_mode)) {
    item->hasSize = true;
    item->size = static_cast<int64_t>(sx.stx_size);
  }
  // Asking for the birth time does not guarantee it; this bit in the returned mask tells whether
  // it was filled in.
  if (sx.stx_mask & STATX_BTIME) {
    item->hasCreation = true;
    item->creation = sx.stx_btime.tv_sec;
  }
  return item;
}

void HostFileIndexItem_Retain(HostFileIndexItem* item) {
  if (item) item->refs.fetch_add(1, std::memory_order_relaxed);
}

void HostFileIndexItem_Release(HostFileIndexItem* item) {
  // fetch_sub returns the count before the subtraction, so 1 means the last reference. The
  // acquire-release order makes other threads' earlier use of the item happen before the delete.
  if (item && item->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete item;
}

bool HostFileIndexItem_Path(const HostFileIndexItem* item, std::string* out) {
  if (!item || !out) return false;
  *out = item->path;
  return true;
}

bool HostFileIndexItem_Size(const HostFileIndexItem* item, int64_t* out) {
  if (!item || !out || !item->hasSize) return false;
  *out = item->size;
  return true;
}

bool HostFileIndexItem_CreationDate(const HostFileIndexItem* item, int64_t* out) {
  if (!item || !out || !item->hasCreation) return false;
  *out = item->creation;
  return true;
}

bool HostFileIndexItem_Authors(const HostFileIndexItem*, std::vector<std::string>*) { return false; }

// --- display texts -----------------------------------------------------------------

std::string HostFormatInteger(int64_t value) {
  char buf[32];
  snprintf(buf, sizeof buf, "%" PRId64, value);
  return buf;
}

std::string HostFormatMediumDate(int64_t secondsSince1970) {
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t t = static_cast<time_t>(secondsSince1970);
  struct tm parts;
  // localtime_r fails when the year does not fit in tm, and the text is then empty.
  if (localtime_r(&t, &parts) == nullptr || parts.tm_mon < 0 || parts.tm_mon > 11) return std::string();
  char buf[64];
  // tm_year counts from 1900, so 124 gives 2024; adding in long long keeps a huge year from
  // overflowing int.
  snprintf(buf, sizeof buf, "%s %d, %lld", kMonths[parts.tm_mon], parts.tm_mday,
           static_cast<long long>(parts.tm_year) + 1900);
  return buf;
}
