#include "DESceneDelegateForMEngine.h"

#include "DEScene.h"
#include "MEScene.h"

long meScenePrepareProc(MEScene* meScene, void* data) {
  if (!meScene || !data) return -1;
  DEScene* scene = static_cast<DEScene*>(data);
  MEScene::SetCurrentScene(meScene);
  meScene->fDisplaySwitches[0] = true;
  meScene->fDisplaySwitches[1] = true;
  // The document is current while its state is pushed, and the caller's
  // current scene comes back on every way out.
  DEScene* previous = DEScene::msCurrentScene;
  DEScene::msCurrentScene = scene;
  DEScene::msCurrentScene = previous;
  return 0;
}
