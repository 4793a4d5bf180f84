#pragma once

#include "BString.h"

class DEActor3D;

// The mirror name of a left or right name: a leading 'l' and 'r' swap, and
// the leading words "right"/"Right" and "left"/"Left" swap. Empty for a null
// or empty name.
void makeSymmetryName(BString& out, const char* name);
// Whether other is the mirror name of name (lower-case words only; a name
// that begins with neither 'l' nor 'r' is its own mirror name).
bool isSymmetryName(const char* name, const char* other);
// Kept for callers of the symmetry copy; dependencies are not mirrored.
void SymmetrifyDependencies(DEActor3D*, DEActor3D*);
