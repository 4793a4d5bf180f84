#pragma once

#include <string>

// Converts a classic colon path into a POSIX path of this host.
//
// - A path that starts with ":" or holds no ":" at all is relative: ":a:b"
//   gives "a/b", "name" gives "name"; each further ":" in a row steps up one
//   folder ("::a" gives "../a"); a lone ":" gives ".".
// - Otherwise the first component names a volume. When a mounted file system
//   has a mount folder of that name, the path continues from there
//   ("Backup:a" with a mount at /media/me/Backup gives "/media/me/Backup/a");
//   any other name is the startup volume, the root folder ("Disk:a" gives
//   "/a").
// - A "/" inside a component becomes ":" (the two separators swap roles); a
//   trailing ":" is dropped.
// The result is UTF-8 like the input; an empty path gives "".
std::string HostHFSPathToPOSIXPath(const char* hfsPath);
