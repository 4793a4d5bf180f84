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

// Name given to the startup volume (the root folder) in colon paths.
extern const char* const kHostStartupVolumeName;

// Converts a POSIX path of this host into a classic colon path; the inverse
// of HostHFSPathToPOSIXPath for paths it produces.
//
// - A relative path gets a leading ":" and its components joined by ":"
//   ("a/b" gives ":a:b"); a ".." component becomes an empty one ("../a"
//   gives "::a"), a "." component is dropped; "" and "." give ":".
// - An absolute path inside a mount folder whose name leads back to that
//   same folder starts with that name ("/media/me/Backup/a" gives
//   "Backup:a"); any other absolute path starts with the startup volume name
//   ("/a/b" gives "Startup:a:b", "/" gives "Startup:").
// - A ":" inside a component becomes "/"; a trailing "/" becomes a trailing
//   ":"; repeated slashes count as one.
std::string HostPOSIXPathToHFSPath(const char* posixPath);
