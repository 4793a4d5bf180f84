#pragma once

#include <functional>

// Writes a file through a temporary file beside it that is renamed over the
// target once written whole, so that a reader never meets half a picture.
// Every call gets a temporary name of its own (process and call), because
// several render nodes on one machine can save the same file at once (the
// black stand-in texture of the shared temporary folder, for one): with one
// shared temporary name a writer could truncate another's file under it and
// a finished rename could publish someone else's half-written bytes.
// write gets the temporary path and says whether it wrote the file; the
// temporary file is removed when it did not or when the rename fails.
bool EFISaveReplacing(const char* path, const std::function<bool(const char* temp)>& write);
