#pragma once

#include "BString.h"

class GEOM;

// The name of a text prop: the text, or its first 29 glyphs and "..." when
// it has more than 32.
BString DETextPropName(const BString& text);
// Glyph meshes of a text; none are made in this program (null).
GEOM* DEBuildStrGlyphs(const BString& text, void* face, float depth, const char* material, bool, bool);
