#pragma once

#include <cstdint>

#include "HostCatalogIterator.h"
#include "HostFileRef.h"

// Called for each item of a folder-tree walk: whether the container changed
// (never set by this walk), the depth of the item (1 for the direct items of
// the start folder), its catalogue facts, its reference, its name (null when
// names were not asked for) and the client data. The result is not
// consulted: the walk goes on whatever it returns.
typedef bool (*BIterateFilterProc)(bool containerChanged, uint32_t currentLevel,
                                   const HostCatalogInfo* info, const HostFileRef* ref,
                                   const char* name, void* clientData);

// Walks the tree below the container folder, folders entered as they are
// met, down to maxLevels levels (0: no limit). Symbolic links are items, not
// folders. A folder that cannot be opened stops the walk at every level above
// it; a folder the user may not read still counts as success. Returns 0 or
// the status of the failure.
int16_t FSIterateContainer(const HostFileRef& container, uint32_t maxLevels, uint32_t infoMask,
                           bool wantName, BIterateFilterProc callback, void* clientData);

// The same walk from a folder path, asking for the node flags only and no
// names. True when the walk ended without error; false also when nothing
// exists at the path.
bool RecursiveMacDir(const char* path, uint32_t maxLevels, BIterateFilterProc callback,
                     void* clientData);
