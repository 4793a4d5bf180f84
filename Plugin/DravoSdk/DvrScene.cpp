#include "DvrScene.h"

#include <sys/stat.h>

#include <new>

#include "DECamera.h"
#include "DEGeomHandler.h"
#include "DEIOFlags.h"
#include "DEMovie.h"
#include "DERenderOptions.h"
#include "DEScene.h"
#include "DvrUniverse.h"

DvrScene* DvrScene::Create(DvrUniverse* universe) { return new (std::nothrow) DvrScene(universe); }

void DvrScene::Dispose(DvrScene* scene) { delete scene; }

DvrScene::~DvrScene() {
  if (DEScene::msCurrentScene == mScene) DEScene::msCurrentScene = nullptr;
  delete mScene;
}

long DvrScene::OpenFile(const char* path, FILE* /*stream*/, bool /*resetLights*/) {
  if (!fUniverse) return -1;
  if (!path || !*path) return -2;
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return -2;
  // Meshes read by the scene are shared through the process's geometry cache.
  static DEGeomHandler handler;
  if (!gGeomHandler) gGeomHandler = &handler;
  DEScene* scene = new (std::nothrow) DEScene(nullptr, DEScene::NewMovie, nullptr);
  if (!scene) return -2;
  DEScene::msCurrentScene = scene;
  scene->fDocumentPath = new BPath(path, BPath::kPosixPath, nullptr);
  // The file's lights join the scene.
  const int64_t savedFlags = gIOFlags;
  gIOFlags |= kIOAddLights;
  const int read = scene->ReadScript(path, 0, nullptr, 0, 0, 1);
  gIOFlags = savedFlags;
  if (read != 0) {
    DEScene::msCurrentScene = nullptr;
    delete scene;
    return read;
  }
  if (!scene->fCurrentCamera) {
    // The first camera of the file becomes the current one.
    for (long i = 0; i < scene->NumActors(); ++i)
      if (DEActor3D* actor = scene->ActorAt(i); actor && actor->IsA(DESceneObject::kCamera)) {
        scene->fCurrentCamera = static_cast<DECamera*>(actor);
        break;
      }
  }
  delete mScene;
  mScene = scene;
  fPath = path;
  fOpen = true;
  fFrame = 0.0f;
  return 0;
}

long DvrScene::SetFrame(float frame) {
  fFrame = frame < 0.0f ? 0.0f : frame;
  if (mScene && mScene->fMovie) mScene->fMovie->SetCurrentFrame(fFrame, false, false, true);
  return 0;
}

int DvrScene::RenderEngine() const {
  if (!mScene || !mScene->fRenderOptions) return 5;
  const int renderer = mScene->fRenderOptions->fRenderer;
  return renderer >= 0 && renderer <= 4 ? renderer : 5;
}

DvrCamera DvrScene::CurrentCamera() const {
  DECamera* camera = mScene ? mScene->fCurrentCamera : nullptr;
  return camera ? DvrCamera(camera->GetName(), camera->GetInternalName()) : DvrCamera();
}
