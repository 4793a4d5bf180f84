#pragma once

#include "BFile.h"
#include "GEOM.h"

// Wavefront OBJ text for the polygon mesh record.
//
// Reading makes two passes over a file: a statistics pass that counts what
// the file holds, so that every mesh array is reserved once at its final
// size, then the reading pass proper. Lines of any length are read whole
// (a line ending in a backslash goes on with the next one), and a last line
// without a line end is read like any other. Numbers are read and written
// with "." as the decimal mark whatever locale the caller has chosen.
//
// Index numbers count from 1; a negative number counts back from the end of
// what has been read so far. Normal numbers refer to the "vn" lines of the
// file: a mesh starts with one default normal at index 0 (the normal of
// corners without one), so "vn" line k lands at normal index k. Index 0 and
// out-of-range indices end up at index 0. On an element line a word that
// begins with "#" starts a comment: the corners end before it.
//
// Element types by keyword: "fo" 0, "l" 1, "f" 2, "p" 3; written back as
// "f", "l", "f", "p".

// Progress callback: receives the fraction of the file read (0 to 1) and
// returns 1 to cancel the reading, any other value to go on.
typedef int (*GEOM_ProgressProc)(float fraction);

// The statistics pass: counts vertices ("v..." words other than "vn"/"vt"),
// corners, elements ("f...", "l...", "p..." words), normals ("vn...") and
// texture vertices ("vt..."). These are capacities only. All five counts are
// 0 for a null file; a count too large for an int stays at INT_MAX. Leaves
// the file at its end. Null count pointers are skipped.
void GEOM_FileStats(BFile* file, int* numbVerts, int* numbSets, int* numbElems, int* numbVNormals,
                    int* numbTVerts);

// Reads OBJ text from an open file into a new mesh owned by the caller
// (GEOM_Free). The progress callback may be null; it is called each time the
// reading has advanced by more than a tenth of the file. Null for a null
// file, a file that cannot be rewound, compressed data that is damaged or
// cut short (BZFile::ReadFailed), memory exhaustion, cancellation, or an
// element of a material past the 65,536 an element can name.
GEOM* GEOM_ReadObjFile(BFile* file, GEOM_ProgressProc progress);
// As above; the elements left out because a corner names no vertex of the
// file are counted into droppedElements (when not null) instead of being
// reported in a warning without the file's name, so that the caller can
// name it.
GEOM* GEOM_ReadObjFile(BFile* file, GEOM_ProgressProc progress, long* droppedElements);

// Opens the file by path (plain or gzip-compressed; a missing ".obj" is
// looked for as ".obz" and the reverse) and reads it as above. A mesh
// without materials gets the material "Preview"; unused materials are
// dropped. Reads by path run one after another. Null on failure.
GEOM* GEOM_ReadWavefront(const char* path, GEOM_ProgressProc progress);
GEOM* GEOM_ReadWavefront(const char* path, GEOM_ProgressProc progress, long* droppedElements);

// Writes the mesh to the path, gzip-compressed when output compression is on
// (BFile::msUseCompression). The text goes to a temporary file beside the
// target that replaces it only once it is whole; a file of the same name with
// the other compression extension (".obz" for ".obj" and the reverse) is then
// deleted. A texture record without texture vertices is removed from the
// mesh. False for a null mesh, a file that cannot be made, or any failed
// write; the target is then left as it was.
bool GEOM_WriteWavefrontObjFile(const char* path, GEOM* geom);
// Writes the mesh as OBJ text into an open file (inline meshes of scene
// files). False for a null argument or a failed write.
bool GEOM_WriteObjText(BFile* file, GEOM* geom);
