#include "DvrScene.h"

#include <sys/stat.h>

#include <new>

#include "DvrUniverse.h"

DvrScene* DvrScene::Create(DvrUniverse* universe) { return new (std::nothrow) DvrScene(universe); }

void DvrScene::Dispose(DvrScene* scene) { delete scene; }

long DvrScene::OpenFile(const char* path, FILE* /*stream*/, bool /*resetLights*/) {
  if (!fUniverse) return -1;
  if (!path || !*path) return -2;
  // The scene reader is not part of the build yet: a scene opens when its
  // file can be read.
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return -2;
  FILE* file = fopen(path, "rb");
  if (!file) return -2;
  fclose(file);
  fPath = path;
  fOpen = true;
  fFrame = 0.0f;
  return 0;
}

long DvrScene::SetFrame(float frame) {
  fFrame = frame < 0.0f ? 0.0f : frame;
  return 0;
}

int DvrScene::RenderEngine() const {
  // No render options are read without the scene reader.
  return 5;
}

DvrCamera DvrScene::CurrentCamera() const { return DvrCamera(); }
