/*
 * Opens a scene file in a universe of its own and passes queries, posing and export on to that
 * scene. BeginDravoSDK must come first; without a scene, the queries give defaults and SetFrame
 * does nothing.
 */
#include "TDDravoSDKInstance.h"

#include <unistd.h>

#include <climits>
#include <string>

#include "BPath.h"
#include "DvrHalorift.h"
#include "DvrScene.h"
#include "DvrUniverse.h"
#include "TDSharedFiles.h"

// The instancing code the render node gives the scene engine.
static const int kInstancedByRenderNode = 21;

TDDravoSDKInstance::~TDDravoSDKInstance() { End(); }

void TDDravoSDKInstance::End() {
  // Both pointers are cleared, so the destructor can run this again after an explicit call.
  DvrScene::Dispose(scene);
  scene = nullptr;
  DvrUniverse::Dispose(universe);
  universe = nullptr;
}

int TDDravoSDKInstance::BeginDravoSDK(const char* appFolder, const char* sceneFile) {
  BPath appPath(appFolder ? appFolder : "", BPath::kPosixPath, nullptr);
  // A relative scene path names a file of the folder the node was started
  // in; the scene engine would look for it below the application folder.
  std::string sceneText(sceneFile ? sceneFile : "");
  char here[PATH_MAX];
  // If the current folder cannot be read, the path stays relative.
  if (!sceneText.empty() && sceneText[0] != '/' && getcwd(here, sizeof here))
    sceneText = std::string(here) + "/" + sceneText;
  BPath scenePath(sceneText.c_str(), BPath::kPosixPath, nullptr);
  universe = DvrUniverse::Create(appPath.GetFullPath(), kInstancedByRenderNode);
  if (!universe) return -1;
  if (universe->BigBang() != 0) {
    DvrUniverse::Dispose(universe);
    universe = nullptr;
    return -2;
  }
  scene = DvrScene::Create(universe);
  if (!scene) {
    DvrUniverse::Dispose(universe);
    universe = nullptr;
    return -3;
  }
  // Tested before OpenFile, because opening a pipe can block until something writes to it. On
  // either failure End also drops the universe but leaves openProblem, so a caller must check
  // HasScene, not just the 0 returned.
  if (TDIsPipe(scenePath.GetFullPath())) {
    openProblem = "it is a pipe, not a scene file";
    End();
  } else if (scene->OpenFile(scenePath.GetFullPath(), nullptr, true) != 0) {
    openProblem = DvrScene::LastOpenProblem();
    End();
  }
  return 0;
}

// 5 stands in when no scene is open.
int TDDravoSDKInstance::RenderEngine() const { return scene ? scene->RenderEngine() : 5; }

void TDDravoSDKInstance::SetFrame(float frame) {
  if (scene) scene->SetFrame(frame);
}

BString TDDravoSDKInstance::CurrentCameraName() const {
  return scene ? BString(scene->CurrentCamera().InternalName()) : BString();
}

int TDDravoSDKInstance::ExportPathTracerScene(int width, int height, const char* path) {
  return DvrHalorift::ExportSceneToXML(scene, width, height, path);
}
