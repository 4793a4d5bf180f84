#include "MEScene.h"

#include "MEGeom.h"
#include "MEObject.h"

MEScene* MEScene::mCurrentScene = nullptr;

MEScene::MEScene()
    : fObjects(8, 4), fDrawEngine(nullptr), fFlags(0x190), fDelegate(nullptr) {
  mCurrentScene = this;
}

MEScene::~MEScene() {
  for (long i = 0; i < fObjects.fCount; ++i) delete fObjects.fItems[i];
  fObjects.fCount = 0;
  fDrawEngine = nullptr;
  if (mCurrentScene == this) mCurrentScene = nullptr;
}

MEScene* MEScene::CurrentScene() { return mCurrentScene; }

void MEScene::SetCurrentScene(MEScene* scene) { mCurrentScene = scene; }

int MEScene::AddObject(MEObject* object) {
  if (!object) return -1;
  fObjects.Append(object);
  fFlags |= kChanged | kNeedsShadowRedraw;
  return 0;
}

void MEScene::SetNeedsShadowRedraw(bool on) {
  if (on) {
    fFlags |= kNeedsShadowRedraw;
  } else {
    fFlags &= ~static_cast<uint64_t>(kNeedsShadowRedraw);
  }
}

int MEScene::AddWavefront(const char* path, bool creasing) {
  MEGeom* geom = new MEGeom();
  if (creasing) {
    geom->mFlags |= MEGeom::kCreasingEnabled;
  } else {
    geom->mFlags &= ~static_cast<uint64_t>(MEGeom::kCreasingEnabled);
  }
  geom->ReadWavefront(path, nullptr);
  MEObject* object = new MEObject();
  object->AdoptGeom(geom);
  AddObject(object);
  return 0;
}
