#include "DEAnimSet.h"

#include <cstring>

#include "BFile.h"

DEAnimSet::DEAnimSet(const char* name) {
  fName[0] = '\0';
  if (name) {
    strncpy(fName, name, 128);
    fName[128] = '\0';
  }
}

int DEAnimSet::WriteAnimSet(BFile* file) {
  if (!file->printf("\t\tanimSet %s\n\t\t\t{\n", fName)) return -1;
  return file->printf("\t\t\t}\n") ? 0 : -1;
}
