#pragma once

class BFile;
class DEScene;
class GEOM;

// The inline mesh of a scene file: a brace block of lines in the style of
// an OBJ file ("v", "vt", "f", "fo", "l", "p", "usemtl", "s", "g" and the
// count lines), as an actor's "geomCustom" block and a morph target's
// "sourceGeom" and "destGeom" blocks hold it.

// Reads one block, from its opening brace to the matching closing brace;
// the new mesh (null only when memory ran out). Corner numbers count from
// 1; negative ones count back from the last vertex or texture vertex read
// so far, as in OBJ files. Texture coordinates are kept to 6 decimals.
// When a face names a texture vertex the block does not give, every
// texture coordinate of the mesh is dropped with a warning.
// The smoothing group carries over from the block read before.
GEOM* ParseGeom(BFile* file, DEScene* scene);

// Writes the body of such a block (count lines, vertices, texture
// vertices, elements), every line with two leading tabs; nothing for a null
// mesh. false when the file could not be written.
bool WriteCustomGeomBlock(BFile* file, GEOM* geom);

// Frees the group bits the reader holds between lines.
void DE_ClearParserGroupBits();
