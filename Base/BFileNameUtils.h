#pragma once

#include <cstdint>
#include <string>

#include "BArrayString.h"
#include "BString.h"

// Helpers around file names. The extension of a name is the text after its
// last dot. Names and paths are limited to 1024 bytes with the terminator;
// a caller's buffer must hold the result: strlen(name) + strlen(extension) +
// 2 bytes for ForceExtension, the length of the name for the swaps and
// conversions below.

// Replaces or adds the extension (given without dot); a null extension
// removes it. A dot followed by a "/" is inside a folder name and is not an
// extension dot (a colon is not looked at). A null name does nothing.
void ForceExtension(char* name, const char* extension);
// A copy of the name with ForceExtension applied.
BString ForceExtensionBString(const BString& name, const char* extension);

// The name, cut at its end where need be, so that `added` more bytes (a
// tag before it, an extension after it) still make a name a folder can
// hold (NAME_MAX bytes). The cut never falls inside a UTF-8 character; a
// name that fits is unchanged, and nothing is left when `added` itself
// takes all the room.
std::string CutFileNameToFit(const std::string& name, size_t added);

// The extension without dot, or an empty text when the name has no dot or a
// "/" or ":" follows its last dot. Nothing happens when a pointer is null.
void dravoGetExtension(const char* name, char* out);

// The name with a library file's extension swapped between its uncompressed
// and compressed form (fg2/fgz, dv2/d2v, ca2/caz, li2/liz, fa2/faz, hn2/hnz,
// pr2/prz, hi2/hiz, ma5/maz, mk6/mkz, obj/obz; matched without regard to
// case, written in lower case); an unchanged copy for any other name.
void SwapCompressionExtension(const char* name, char* out);

// The names an older image file may have in place of this one: .tif gives
// .pict and .pct, .tiff gives .pct and .pict, .pct gives .tiff and .tif,
// .pict gives .tif and .tiff, a name without any dot gets .pict and .bum
// appended; anything else has none.
BArrayString SwapImageExtension(const char* name);

// Whether the extension (with its dot, case counted) is the one of the
// library file kind with the four-character type code.
bool ExtensionMatchesType(const char* extension, uint32_t type);

// Deletes the compression twin of the file (a relative name is taken below
// the application folder); a missing twin is no error.
void DeleteExistingVersions(const char* name);

// Copies a length-prefixed byte string: the length byte and that many bytes.
void safe_pstrcpy(unsigned char* dst, const unsigned char* src);

// Starts the desktop's opener ("xdg-open") on one argument, never a command
// text; its end is collected in the background. 0 when it started, else the
// spawn's error.
int BStartOpener(const std::string& argument);

// Opens the URL (a length-prefixed byte string) with the user's default
// handler. 0 when the handler was started; non-zero when there is no URL,
// no desktop session or no handler.
int32_t LaunchURLC(const unsigned char* url);

// Writes the full slash path of a classic colon path to out (1024 bytes); a
// relative path is taken below the application folder; a full path longer
// than the buffer gives an empty text. Always 0.
int32_t MacFilePathToDarwinPath(const char* path, char* out, int32_t unused1, int32_t unused2);

// The backslash form of a classic colon path: a leading colon goes, a final
// colon goes, a colon before "/" or "\" stays, every other colon becomes a
// backslash. Always 0.
int32_t PathMacToPc(const char* path, char* out);

// The backslash form of an absolute slash path (each "/" becomes "\") or of
// a classic colon path (as PathMacToPc).
BString ConvertPathAbsPosixOrHFSToPc(const BString& path);
