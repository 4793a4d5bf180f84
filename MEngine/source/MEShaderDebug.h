#pragma once

#include "BPath.h"
#include "BString.h"

// The preview shader log: one plain-text file, opened, appended to and
// closed again on every call, so it stays readable while the program runs
// and loses nothing when it ends abruptly. Failures to open it are silent.
// By default the file is "debugShaderPreview.log" in the user's private data
// folder (the installation folder may not be writable).

// The log file becomes a copy of path.
void MEShaderDebugSetLogFile(const BPath& path);
// The log file now in use.
BPath MEShaderDebugLogFile();
// Writes one message when the current scene's delegate wants shader
// debugging; otherwise nothing.
void MEShaderDebug(const char* format, ...);
// Writes one message always.
void MEShaderFileDebug(const char* format, ...);
// Starts a new log: the header line with the local time, then the separator.
void MEShaderFileDebugReset();
// The local time in the C library's asctime form, ending in a line feed.
BString MEShaderFileDebugTime();
// Writes text through MEShaderDebug in plain pieces of n characters; n below
// 1 writes nothing.
void MEShaderDebugLong(const char* text, int n);

// 76 equals signs.
extern const char* const kMEShaderDebugSeparator;
