#pragma once

// A small scene for channel, timeline and transform tests: a scene document
// with a timeline of a given length and helpers that add actors and channels
// the way the scene reader does.
#include <memory>
#include <string>

#include "BSFile.h"

#include "DEActor3D.h"
#include "DEInterp.h"
#include "DEIOFlags.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"

class ChannelScene {
 public:
  explicit ChannelScene(int frames = 100) : scene(nullptr, DEScene::NewMovie, nullptr) {
    scene.fMovie->SetNumbFrames(frames);
    gIOFlags = 0;
    gUseLimits = 1;
    gLoopInterp = 0;
  }
  ~ChannelScene() { gSelectedActor = nullptr; }

  DEMovie* movie() { return scene.fMovie; }

  // A prop of the scene's actor list.
  DEActor3D* AddActor(const char* name, DEActor3D* parent = nullptr) {
    DEActor3D* a = static_cast<DEActor3D*>(DEScene::CreateObject(11, &scene, nullptr));
    Adopt(a, name, parent);
    return a;
  }
  // An actor made by the caller (a test subclass) joins the scene.
  DEActor3D* Adopt(DEActor3D* a, const char* name, DEActor3D* parent = nullptr) {
    a->SetName(name, false, false);
    a->SetInternalName(name, false, false);
    scene.AddActorToEnd(a, false, false);
    if (parent) a->SetParentByActor(parent);
    return a;
  }
  // A channel of the object id, initialised with the type code.
  DEParm* AddParm(DEActor3D* actor, int id, const char* name, int code, int flags = 0) {
    DEParm* p = static_cast<DEParm*>(DEScene::CreateObject(id, &scene, nullptr));
    actor->AddParm(p, false);
    p->IParm(name, 1, code, actor, flags);
    return p;
  }
  void GoTo(float frame) { movie()->SetCurrentFrame(frame, false, false, false); }
  static float Value(DEParm* p) {
    float v = 0.0f;
    p->GetValue(&v);
    return v;
  }

  DEScene scene;
};

// Everything printed into a memory file.
inline std::string MemoryFileText(BSFile& f) {
  std::string s;
  f.rewind();
  for (int c; (c = f.getc()) >= 0;) s.push_back(static_cast<char>(c));
  return s;
}

// Counts the value operations deleted while it lives.
class DeletedValueOps {
 public:
  DeletedValueOps()
      : fSavedHook(DESceneObject::msObjectDeletedFunc), fSavedData(DESceneObject::msObjectDeletedFuncCustomData) {
    DESceneObject::msObjectDeletedFunc = [](DESceneObject* o, void* data) {
      if (o->IsA(DESceneObject::kValueOperationKind)) ++static_cast<DeletedValueOps*>(data)->count;
    };
    DESceneObject::msObjectDeletedFuncCustomData = this;
  }
  ~DeletedValueOps() {
    DESceneObject::msObjectDeletedFunc = fSavedHook;
    DESceneObject::msObjectDeletedFuncCustomData = fSavedData;
  }
  int count = 0;

 private:
  DESceneObject::ObjectHookFunc fSavedHook;
  void* fSavedData;
};
