#pragma once

#include <cstdint>
#include <string>

#include "HostFileRef.h"

// Flat listing of one folder by references, one item at a time, with the
// catalogue facts a tree walk needs. Items are every entry of the folder
// except "." and "..", hidden ones included, in the order the file system
// gives them. A symbolic link is an item of its own and never a folder, so a
// walk that descends into folders cannot run round a link cycle.

// Which catalogue facts are wanted; the node flags are always filled in.
enum : uint32_t { kHostCatInfoNodeFlags = 0x00000002u, kHostCatInfoDataSizes = 0x00004000u };

// Node flags.
enum : uint16_t { kHostNodeIsDirectory = 0x0010u };

// Status codes of the catalogue calls.
enum : int16_t {
  kHostCatNoErr = 0,
  kHostCatIOErr = -36,
  kHostCatFileNotFound = -43,
  kHostCatNoMoreItems = -1417,
  kHostCatAccessDenied = -5000
};

struct HostCatalogInfo {
  uint16_t nodeFlags;   // kHostNodeIsDirectory for a folder
  uint64_t dataLength;  // bytes of a file (with kHostCatInfoDataSizes), else 0
};

struct HostCatalogIterator;

// Opens a listing of the referenced folder. kHostCatNoErr with *out set, or
// kHostCatAccessDenied / kHostCatFileNotFound / kHostCatIOErr.
int16_t HostCatalogIterator_Open(const HostFileRef& folder, HostCatalogIterator** out);

// The next item: kHostCatNoErr with info, ref and (when name is not null)
// name filled in; kHostCatNoMoreItems at the end. An entry that vanished
// while listing is passed over.
int16_t HostCatalogIterator_Next(HostCatalogIterator* it, uint32_t infoMask, HostCatalogInfo* info,
                                 HostFileRef* ref, std::string* name);

void HostCatalogIterator_Close(HostCatalogIterator* it);
