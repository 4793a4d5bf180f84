#pragma once

#include <string>
#include <vector>

// Writes the asset list of a render description: one path per line ("%s\n"),
// the description first, then its objects file, its pre-pass descriptions
// with their objects files, and the texture files it names. The render queue
// transfers every file the list names.
//
// Texture paths come from the description, so they are listed only when they
// are absolute, shorter than PATH_MAX bytes (the longest path the system
// opens), hold no line break and lie in one of allowedFolders (after
// "." and ".." are resolved, and, for existing files, after links are
// followed too; a path through a link that leads nowhere is left out) and,
// when they are there, name a regular file; every path left out is named on
// standard error. Without allowedFolders, the description's own folder and
// the temporary folder are allowed.
//
// Returns 0 when the list was written whole; -1 when the description cannot
// be read or parsed or its name holds a line break (no list is made) or the
// list cannot be written whole (no list is left), with why in *why when
// given: the system's reason for a list that cannot be written.
int MakeBOM(char* descriptionPath, const char* bomPath,
            const std::vector<std::string>* allowedFolders = nullptr, std::string* why = nullptr);

// True when path is absolute, shorter than PATH_MAX, holds no line break,
// lies in one of the folders and names a regular file or nothing yet, as
// MakeBOM requires of texture paths.
bool TDAssetPathAllowed(const std::string& path, const std::vector<std::string>& folders);
