#include "DvrHalorift.h"

#include <cstdio>

namespace DvrHalorift {

void Init() {}

int ExportSceneToXML(DvrScene* /*scene*/, int /*width*/, int /*height*/, const char* path) {
  if (!path) return -1;
  fprintf(stderr, "The path tracer is not built yet: %s was not written.\n", path);
  return -1;
}

int RenderSceneFromXML(const char* path, const char* tileFile, int (*/*status*/)(float, const char*, int)) {
  if (!path || !tileFile) return -1;
  fprintf(stderr, "The path tracer is not built yet: %s was not rendered.\n", path);
  return -1;
}

}  // namespace DvrHalorift
