#pragma once

#include "BArray.h"

#include "BArrayString.h"

class DEScene;
class DETargetParm;

// Brackets every scene read for the binary morph files a scene may name.
// The layout of those files is not known to this program: morphs whose
// offsets live only there keep none, and a log line says so; offsets given
// in the scene text serve as they are.
class DEMorphReaderManager {
 public:
  static void BeginReadScriptFile() { ++sDepth; }
  static void EndReadScriptFile() {
    if (sDepth > 0) --sDepth;
  }
  // Reads in progress, outermost included.
  static int ReadDepth() { return sDepth; }
  // Loads a morph's offsets from its binary morph file: logs that binary
  // morph data is not available; false.
  static bool ReadMorphParmData(DETargetParm* parm);

  // The manager of the process.
  static DEMorphReaderManager* Inst();
  // Names the morph-data file that goes with the scene file being read.
  void CreateCustomReader(const char* path);
  const char* CustomReaderPath() const { return fCustomPath; }
  // Appends the paths of the morph-data files open for reading (the custom
  // reader's, when it names one).
  void GetDMDFileNames(BArrayString& names) const {
    if (fCustomPath[0]) names.Add(BString(fCustomPath));
  }
  // Loads the morphs of the named morph-data file into the scene read;
  // their layout is not known here, so nothing is loaded. 0.
  long LoadAllCustomMorphs();

 private:
  static int sDepth;
  char fCustomPath[1024] = "";
};

// Writes the binary morph data of a scene beside the scene file.
class DEActor3D;

class DEMorphWriter {
 public:
  // Every morph is written into the scene text instead when set.
  static bool msForceAllMorphsText;
  // While on, channel writers would mark every morph target as stored in
  // the morph-data file; set only after that file was written.
  static bool msForceAllMorphsBuiltin;
  // On while an undo record saves.
  static bool msSaveFigForUndo;
  // The layout of morph-data files is not known here: no file is written,
  // and 0 says that nothing failed.
  long SaveFile(DEScene* scene, const char* path);
  // The same for one prop's or a list of actors' morph targets: nothing is
  // written (0), so their deltas stay in the scene text.
  long SaveFile(DEActor3D* prop, const char* path);
  long SaveFile(BArray<DEActor3D*>& actors, const char* path);
};
