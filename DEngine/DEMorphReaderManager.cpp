// Binary morph data: bracketing of reads and the missing reader.
#include "DEMorphReaderManager.h"

#include "BString.h"
#include "DETargetParm.h"
#include "DEUniverse.h"

int DEMorphReaderManager::sDepth = 0;

bool DEMorphReaderManager::ReadMorphParmData(DETargetParm* parm) {
  BString text("Binary morph data not available for ");
  text += parm ? parm->GetInternalName() : "";
  DravoLogMessage("Warning", text.c_str());
  return false;
}
