#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Writes a file through a temporary file beside it that is renamed over the
// target once written whole, so that a reader never meets half a picture.
// Every call gets a temporary name of its own (process and call), because
// several render nodes on one machine can save the same file at once (the
// black stand-in texture of the shared temporary folder, for one): with one
// shared temporary name a writer could truncate another's file under it and
// a finished rename could publish someone else's half-written bytes.
//
// write gets the temporary file, open for reading and writing at its start,
// and says whether it wrote the file; it must not close it. The file is only
// renamed into place when, beyond that, every buffered byte reached the disk:
// no write of the stream failed, flushing, syncing and closing succeeded and
// the file on disk is as long as what was written. A full disk therefore
// fails the save and leaves the target as it was. The temporary file is
// removed whenever the save fails.
//
// A target that is a symbolic link is followed to the file it names, which
// is replaced while the link stays; a file that is replaced keeps its
// permissions.
//
// A target that is a device or a pipe (not a plain file or a folder) is
// written straight into instead, opened for writing only; the save then
// fails when a write, the flush or the close fails.
bool EFISaveReplacing(const char* path, const std::function<bool(FILE* file)>& write);

// Creates, exclusively, the temporary file a save to path writes before it
// is renamed into place: a name of its own beside the target (its name
// followed by the process and a count, the target's name shortened where
// the folder could not hold it otherwise). Its descriptor, open for reading
// and writing, and its name in *temp; -1 when none can be made.
int EFICreateBeside(const char* path, std::string* temp);
