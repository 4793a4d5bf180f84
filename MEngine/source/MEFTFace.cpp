/*
 * Keeps a process-wide list of font faces, filled by scanning the search folders or by registering
 * a file under a chosen name. Search folders must be added before the scan, since it reads just
 * the folders listed at that moment. Listing opens no font: a face opens itself through FreeType
 * when its handle is first asked for, so the library has to be up by then.
 */
#include "MEFTFace.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <string.h>
#include <strings.h>

#include "BDir.h"
#include "MEGeom.h"

BArray<MEFTFace*> MEFTFace::smFaces(8, 4);
BArray<BPath> MEFTFace::smFontSearchPaths(8, 4);

MEFTFace::MEFTFace(const BPath& file) : fFile(file), fOpenState(-1), fFace(nullptr) {}

MEFTFace::~MEFTFace() {
  if (fFace) FT_Done_Face(fFace);
  fFace = nullptr;
}

BString MEFTFace::Name() const {
  if (!fListedName.IsEmpty()) return fListedName;
  BString name;
  fFile.GetFileName(&name, false);
  return name;
}

FT_FaceRec_* MEFTFace::GetFTFace() {
  // State 0 is final for this object: a file that turns up later is not noticed.
  if (fOpenState == 0) return nullptr;
  if (fFace) return fFace;
  if (!fFile.FileExists()) {
    fOpenState = 0;
    return nullptr;
  }
  fOpenState = 1;
  if (!MEGeom::smFTLibrary) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Face(MEGeom::smFTLibrary, fFile.GetFullPath(), 0, &face) != 0) return nullptr;
  fFace = face;
  return fFace;
}

MEFTFace* MEFTFace::GetFaceByName(const char* name) {
  if (!name) return nullptr;
  for (long i = 0; i < smFaces.GetCount(); ++i) {
    MEFTFace* face = smFaces[i];
    // TearDownFaces leaves null entries in the list, so they have to be passed over.
    if (face && strcmp(face->Name().c_str(), name) == 0) return face;
  }
  return nullptr;
}

MEFTFace* MEFTFace::RegisterFace(const char* name, const BPath& file) {
  MEFTFace* face = new MEFTFace(file);
  face->fListedName = name ? name : "";
  smFaces.Append(face);
  return face;
}

bool MEFTFace::AddFontSearchPath(const BPath& folder) {
  smFontSearchPaths.Append(folder);
  return true;
}

namespace {

bool IsFontFileName(const BString& name) {
  // The last dot decides: "a.TTF" is a font file, "a.ttf.bak" is not.
  const char* dot = strrchr(name.c_str(), '.');
  return dot && (strcasecmp(dot + 1, "ttf") == 0 || strcasecmp(dot + 1, "otf") == 0);
}

}  // namespace

void MEFTFace::SetupFaces() {
  for (long i = 0; i < smFontSearchPaths.GetCount(); ++i) {
    const BPath& folder = smFontSearchPaths[i];
    BDir dir;
    dir.Open(BString(folder.GetFullPath()));
    BString entry;
    for (bool more = dir.GetFirst(&entry, BString("*"), kBDirFiles); more; more = dir.GetNext(&entry)) {
      if (!IsFontFileName(entry)) continue;
      BPath file(folder);
      file.AppendPath(entry.c_str(), BPath::kPosixPath);
      smFaces.Append(new MEFTFace(file));
    }
  }
}

void MEFTFace::TearDownFaces() {
  for (long i = 0; i < smFaces.GetCount(); ++i) {
    delete smFaces[i];
    smFaces[i] = nullptr;
  }
}
