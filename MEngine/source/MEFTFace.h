#pragma once

#include "BArray.h"
#include "BPath.h"
#include "BString.h"

struct FT_FaceRec_;

// One font file (TrueType or OpenType) of the font search folders. The file is
// opened with FreeType on first use and stays open until the face goes.
class MEFTFace {
 public:
  explicit MEFTFace(const BPath& file);
  virtual ~MEFTFace();
  MEFTFace(const MEFTFace&) = delete;
  MEFTFace& operator=(const MEFTFace&) = delete;

  // The name the face is listed under: the font file's name without its
  // extension, unless the face was registered under a name of its own.
  BString Name() const;
  // The open FreeType face, opened on first use; null when the file is
  // missing, cannot be opened or FreeType is not set up. A missing file is
  // remembered; a file FreeType refused is tried again next time.
  FT_FaceRec_* GetFTFace();

  // The first listed face whose name equals name exactly; null when none.
  static MEFTFace* GetFaceByName(const char* name);
  // Lists the font file under the given name (a stand-in for a font that is
  // not available); the new face.
  static MEFTFace* RegisterFace(const char* name, const BPath& file);
  // Appends a copy of folder to the search folders; true.
  static bool AddFontSearchPath(const BPath& folder);
  // Lists a face for every ".ttf" and ".otf" file (any case) directly in each
  // search folder, in folder order. Files are opened later. Calling it again
  // lists the same files again.
  static void SetupFaces();
  // Destroys every listed face and nulls its entry (the count stays).
  static void TearDownFaces();

  static BArray<MEFTFace*> smFaces;
  static BArray<BPath> smFontSearchPaths;

  BPath fFile;
  BString fListedName;  // empty: the file's name
  int fOpenState;  // -1 not tried yet, 0 the file is missing, 1 opened or tried
  FT_FaceRec_* fFace;
};
