#include "BFSIterateContainer.h"

#include <string>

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

void WalkLevel(WalkState& s) {
  if (s.maxLevels != 0 && s.currentLevel >= s.maxLevels) return;
  HostCatalogIterator* it = nullptr;
  s.status = HostCatalogIterator_Open(s.ref, &it);
  if (s.status != kHostCatNoErr) {
    s.quit = true;
    return;
  }
  ++s.currentLevel;
  do {
    HostFileRef item;
    s.status = HostCatalogIterator_Next(it, s.infoMask, &s.info, &item, s.wantName ? &s.name : nullptr);
    if (s.status != kHostCatNoErr) break;  // no more items, or a read error
    if (s.callback)
      s.callback(s.containerChanged, s.currentLevel, &s.info, &item,
                 s.wantName ? s.name.c_str() : nullptr, s.clientData);
    s.quit = false;
    if (s.info.nodeFlags & kHostNodeIsDirectory) {
      s.ref = item;
      WalkLevel(s);
    }
  } while (s.status == kHostCatNoErr && !s.quit);
  if (s.status == kHostCatNoMoreItems || s.status == kHostCatAccessDenied) s.status = kHostCatNoErr;
  --s.currentLevel;
  HostCatalogIterator_Close(it);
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
