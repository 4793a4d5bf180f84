#pragma once

#include <cstdint>

#include "DESceneRef.h"

class DvrActor;
class DvrBodyPart;
class DvrCamera;
class DvrFigure;
class DvrHairProp;
class DvrLight;
class DvrParm;
class DvrProp;
class DvrScene;

// The SDK user's callbacks of DvrScene::EnumerateScene. Each returns 0 to go
// on; any other value ends the walk and becomes its result. The objects
// handed in live for the one call only.
class DvrSceneEnumerator {
 public:
  virtual ~DvrSceneEnumerator() {}
  virtual int64_t BeginScene(DvrScene*) { return 0; }
  virtual int64_t EndScene(DvrScene*) { return 0; }
  virtual int64_t BeginFigure(DvrFigure*) { return 0; }
  virtual int64_t EndFigure(DvrFigure*) { return 0; }
  virtual int64_t BeginBodyPart(DvrBodyPart*) { return 0; }
  virtual int64_t EndBodyPart(DvrBodyPart*) { return 0; }
  virtual int64_t BeginHairProp(DvrHairProp*) { return 0; }
  virtual int64_t EndHairProp(DvrHairProp*) { return 0; }
  virtual int64_t BeginProp(DvrProp*) { return 0; }
  virtual int64_t EndProp(DvrProp*) { return 0; }
  virtual int64_t BeginControlProp(DvrProp*) { return 0; }
  virtual int64_t EndControlProp(DvrProp*) { return 0; }
  virtual int64_t BeginLight(DvrLight*) { return 0; }
  virtual int64_t EndLight(DvrLight*) { return 0; }
  virtual int64_t BeginCamera(DvrCamera*) { return 0; }
  virtual int64_t EndCamera(DvrCamera*) { return 0; }
  virtual int64_t BeginParms(DvrActor*) { return 0; }
  virtual int64_t Parm(DvrParm*) { return 0; }
  virtual int64_t EndParms(DvrActor*) { return 0; }
};

// Turns the reference-tree walk into calls of a user's enumerator with
// temporary wrapper objects.
class DvrSceneRefEnumerator : public DESceneRefEnumerator {
 public:
  DvrSceneRefEnumerator(DvrScene* scene, DvrSceneEnumerator* enumerator) : fScene(scene), fUser(enumerator) {}

  long BeginScene(DESceneRef* ref) override;
  long EndScene(DESceneRef* ref) override;
  long BeginFigure(DEFigureRef* ref) override;
  long EndFigure(DEFigureRef* ref) override;
  long BeginActor(DEActorRef* ref) override;
  long EndActor(DEActorRef* ref) override;
  long BeginParms(DEActorRef* ref) override;
  long Parm(DEParmRef* ref) override;
  long EndParms(DEActorRef* ref) override;

  int64_t LastResult() const { return fLastResult; }

 private:
  long Keep(int64_t result) {
    fLastResult = result;
    return static_cast<long>(result);
  }
  long Actor(DEActorRef* ref, bool begin);

  DvrScene* fScene;
  DvrSceneEnumerator* fUser;
  int64_t fLastResult = 0;
};
