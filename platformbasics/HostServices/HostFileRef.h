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

// Whether the object at the reference's path can be looked up now.
bool HostFileRef_Exists(const HostFileRef& ref);

// True when the reference names an existing regular file.
bool HostFileRef_IsFile(const HostFileRef& ref);

// The folder that contains the referenced object; false for the root or an
// empty reference (`out` unchanged).
bool HostFileRef_Parent(const HostFileRef& ref, HostFileRef* out);

// The existing item `name` inside the referenced folder (links followed);
// false, `out` unchanged, when there is none.
bool HostFileRef_Child(const HostFileRef& folder, const char* name, HostFileRef* out);

// Creates an empty file `name` in the referenced folder and takes its
// reference. Never truncates or follows a link: false when anything already
// has that name or the file cannot be made.
bool HostFileRef_CreateFile(const HostFileRef& folder, const char* name, HostFileRef* out);

// The current user's private temporary folder (HostUserTemporaryFolder:
// mode 0700 inside $TMPDIR or /tmp), created when missing.
bool HostFileRef_TempFolder(HostFileRef* out);

// Removes the referenced file or empty folder.
bool HostFileRef_Delete(const HostFileRef& ref);

// Finder-style flags of an object: invisible 0x4000, name locked 0x1000.
// An object whose name starts with "." is always invisible; other flags are
// kept in an extended attribute of the file. Get answers false when the
// object cannot be looked up; Set when the flags cannot be stored.
enum : uint16_t { kHostFlagInvisible = 0x4000, kHostFlagNameLocked = 0x1000 };
bool HostFileRef_GetFlags(const HostFileRef& ref, uint16_t* flags);
bool HostFileRef_SetFlags(const HostFileRef& ref, uint16_t flags);
