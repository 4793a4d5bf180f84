#pragma once

#include <cstdint>
#include <string>

// Reference to an existing file-system object, small enough to be copied by
// value inside fixed-size records. It names the object by its resolved path,
// kept in a process-wide table (the record holds the table index), and by its
// device and inode numbers for identity.
struct HostFileRef {
  uint32_t tag;    // kHostFileRefTag when set, 0 for an empty reference
  uint32_t index;  // entry of the path table
  uint64_t device;
  uint64_t inode;
  unsigned char reserved[56];
};
static_assert(sizeof(HostFileRef) == 80, "a file reference fits 80 bytes");

enum : uint32_t { kHostFileRefTag = 0x46524546u };

// Fills `out` for the existing object at `path` (symbolic links followed);
// false, `out` unchanged, when nothing exists there.
bool HostFileRef_FromPath(const char* path, HostFileRef* out);

// Resolved absolute path of the reference; empty for an empty reference.
std::string HostFileRef_Path(const HostFileRef& ref);

// Both references are set and name the same object.
bool HostFileRef_Same(const HostFileRef& a, const HostFileRef& b);
