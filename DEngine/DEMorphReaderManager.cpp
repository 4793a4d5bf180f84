// Binary morph data: bracketing of reads and the missing reader.
#include "DEMorphReaderManager.h"

#include <cstdio>

#include "BString.h"
#include "DETargetParm.h"
#include "DEUniverse.h"

int DEMorphReaderManager::sDepth = 0;

// A null parm still logs the line, with nothing after the text.
bool DEMorphReaderManager::ReadMorphParmData(DETargetParm* parm) {
  BString text("Binary morph data not available for ");
  text += parm ? parm->GetInternalName() : "";
  DravoLogMessage("Warning", text.c_str());
  return false;
}

DEMorphReaderManager* DEMorphReaderManager::Inst() {
  // Built on the first call and kept until the process ends; callers share it and must not delete
  // it.
  static DEMorphReaderManager manager;
  return &manager;
}

void DEMorphReaderManager::CreateCustomReader(const char* path) {
  // A longer path is cut to 1023 characters and still ends in a zero. A null path empties the
  // buffer, and GetDMDFileNames then adds nothing.
  snprintf(fCustomPath, sizeof fCustomPath, "%s", path ? path : "");
}

long DEMorphReaderManager::LoadAllCustomMorphs() { return 0; }

bool DEMorphWriter::msForceAllMorphsText = false;

long DEMorphWriter::SaveFile(DEScene*, const char*) { return 0; }
bool DEMorphWriter::msForceAllMorphsBuiltin = false;
bool DEMorphWriter::msSaveFigForUndo = false;
long DEMorphWriter::SaveFile(DEActor3D*, const char*) { return 0; }
long DEMorphWriter::SaveFile(BArray<DEActor3D*>&, const char*) { return 0; }
