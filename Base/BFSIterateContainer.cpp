#include "BFSIterateContainer.h"

#include <string>
#include <vector>

namespace {

struct WalkState {
  BIterateFilterProc callback;
  uint32_t infoMask;
  HostFileRef ref;  // the container of the level being walked
  HostCatalogInfo info;
  bool wantName;
  std::string name;
  void* clientData;
  uint32_t maxLevels;
  uint32_t currentLevel;
  int16_t status;
  bool containerChanged;
  bool quit;
};

// One item of a folder, as the catalogue gave it.
struct LevelItem {
  HostFileRef ref;
  HostCatalogInfo info;
  std::string name;
};

void WalkLevel(WalkState& s) {
  if (s.maxLevels != 0 && s.currentLevel >= s.maxLevels) return;
  HostCatalogIterator* it = nullptr;
  s.status = HostCatalogIterator_Open(s.ref, &it);
  if (s.status != kHostCatNoErr) {
    s.quit = true;
    return;
  }
  // The folder's items are read, and its iterator closed, before the first
  // descent: an iterator kept open on every level below would hold one open
  // folder per level, and in a deep tree the process would run out of them
  // and the walk would fail half-way. The status that ended the reading
  // ends the walk of this level after its items, as it would have.
  std::vector<LevelItem> items;
  int16_t ended = kHostCatNoErr;
  for (;;) {
    LevelItem item;
    ended = HostCatalogIterator_Next(it, s.infoMask, &item.info, &item.ref, s.wantName ? &item.name : nullptr);
    if (ended != kHostCatNoErr) break;  // no more items, or a read error
    items.push_back(item);
  }
  HostCatalogIterator_Close(it);

  ++s.currentLevel;
  s.status = kHostCatNoErr;
  for (const LevelItem& item : items) {
    s.info = item.info;
    if (s.wantName) s.name = item.name;
    if (s.callback)
      s.callback(s.containerChanged, s.currentLevel, &s.info, &item.ref,
                 s.wantName ? s.name.c_str() : nullptr, s.clientData);
    s.quit = false;
    if (s.info.nodeFlags & kHostNodeIsDirectory) {
      s.ref = item.ref;
      WalkLevel(s);
    }
    if (s.status != kHostCatNoErr || s.quit) break;
  }
  if (s.status == kHostCatNoErr && !s.quit) s.status = ended;
  if (s.status == kHostCatNoMoreItems || s.status == kHostCatAccessDenied) s.status = kHostCatNoErr;
  --s.currentLevel;
}

}  // namespace

int16_t FSIterateContainer(const HostFileRef& container, uint32_t maxLevels, uint32_t infoMask,
                           bool wantName, BIterateFilterProc callback, void* clientData) {
  WalkState s;
  s.callback = callback;
  s.infoMask = infoMask | kHostCatInfoNodeFlags;
  s.ref = container;
  s.info = HostCatalogInfo{0, 0};
  s.wantName = wantName;
  s.clientData = clientData;
  s.maxLevels = maxLevels;
  s.currentLevel = 0;
  s.status = kHostCatNoErr;
  s.containerChanged = false;
  s.quit = false;
  WalkLevel(s);
  return s.status;
}

bool RecursiveMacDir(const char* path, uint32_t maxLevels, BIterateFilterProc callback,
                     void* clientData) {
  HostFileRef ref;
  if (!HostFileRef_FromPath(path, &ref)) return false;
  return FSIterateContainer(ref, maxLevels, kHostCatInfoNodeFlags, false, callback, clientData) ==
         kHostCatNoErr;
}
