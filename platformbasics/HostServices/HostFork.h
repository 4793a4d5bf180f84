#pragma once

#include <cstdint>
#include <string>

// The data of a file, opened for reading and writing at a position. A fork is
// named by a positive number (0 means "none"). Failures answer false.

// Permissions: 1 read, 2 write, 3 read and write. The file must exist.
bool HostFork_Open(const char* path, int permission, int32_t* fork);

// Transfers up to `n` bytes at the current position and stores the count
// moved; true only when all `n` bytes were moved.
bool HostFork_Read(int32_t fork, void* buf, unsigned int n, unsigned int* done);
bool HostFork_Write(int32_t fork, const void* buf, unsigned int n, unsigned int* done);

bool HostFork_GetPosition(int32_t fork, uint64_t* pos);
bool HostFork_SetPosition(int32_t fork, uint64_t pos);
bool HostFork_GetSize(int32_t fork, uint64_t* size);
// Cuts or extends (with zero bytes) the data to `size` bytes.
bool HostFork_SetSize(int32_t fork, uint64_t size);
// Writes everything of the fork through to the disk.
bool HostFork_Flush(int32_t fork);
// False when the data could not be written out completely.
bool HostFork_Close(int32_t fork);

// The descriptor of a fork, -1 for none. It stays the fork's: whoever needs
// it longer than the fork lives takes a duplicate.
int HostFork_Descriptor(int32_t fork);

// Replacing a file without losing it: the new contents go to a temporary
// file beside `target` (same folder, so the final rename stays on one
// volume). The temporary file gets a name nobody can guess, is created anew
// (never through a link or onto anything already there) with mode 0600 and
// then takes the target's permission bits, or those of a new file (0666
// less the umask) when `target` is missing and `createMissing` allows that.
// Everything is written through the fork. Commit writes it through and
// renames it over the target; Abandon removes it. The target is untouched
// until a successful commit.
bool HostFork_BeginReplace(const char* target, int32_t* fork, std::string* tempPath,
                           bool createMissing = false);
bool HostFork_CommitReplace(int32_t fork, const std::string& tempPath, const char* target);
void HostFork_AbandonReplace(int32_t fork, const std::string& tempPath);

// The file that saving under `path` should replace: `path` itself or, when
// it is a symbolic link, the file the link leads to (link after link, named
// even when it does not exist yet), so that the link stays and the file it
// names gets the new contents. Renaming over the link itself would leave a
// plain file in its place and the named file as it was. In a folder that
// everyone writes to and only owners delete from (such as /tmp) only a link
// of this user or of the folder's owner is followed, as the system does.
std::string HostFork_LinkedFile(const char* path);
