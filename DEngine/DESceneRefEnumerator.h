#pragma once

#include <cstdint>
#include <vector>

class DEActor3D;
class DEFigure;
class DEParm;
class DEScene;

// One node of a scene search's reference tree: the scene at the root, then
// actors (a figure's root actor also names its figure) with their channels
// and child actors.
struct DESceneRef {
  DEScene* scene = nullptr;
  DEFigure* figure = nullptr;  // set on a figure's root actor
  DEActor3D* actor = nullptr;
  DEParm* parm = nullptr;
  std::vector<DESceneRef*> parms;     // owned
  std::vector<DESceneRef*> children;  // owned
  ~DESceneRef();
};

// A search over a scene that builds its reference tree. The flags choose
// the objects admitted: bit 0x4 body parts and figure root actors, 0x10
// props, 0x20 lights, 0x200 channels, 0x40 cameras, 0x80 grouping objects,
// 0x100 base, deformer and zone props.
class DESearch {
 public:
  enum : uint64_t {
    kBodyParts = 0x4,
    kProps = 0x10,
    kLights = 0x20,
    kCameras = 0x40,
    kGroupingObjects = 0x80,
    kHelperProps = 0x100,
    kParms = 0x200
  };
  DESearch(DEScene* scene, uint64_t flags, long criteria);
  // The tree the caller owns; null without a scene.
  DESceneRef* BuildRefTree() const;
  bool Admits(DEActor3D* actor) const;

 private:
  DESceneRef* ActorRef(DEActor3D* actor, DEFigure* figure) const;

  DEScene* fScene;
  uint64_t fFlags;
  long fCriteria;
};

// Walks a reference tree depth first. Every callback returns 0 to go on;
// any other value ends the walk and becomes its result.
class DESceneRefEnumerator {
 public:
  virtual ~DESceneRefEnumerator() {}
  virtual long BeginScene(DESceneRef*) { return 0; }
  virtual long EndScene(DESceneRef*) { return 0; }
  virtual long BeginFigure(DESceneRef*) { return 0; }
  virtual long EndFigure(DESceneRef*) { return 0; }
  virtual long BeginActor(DESceneRef*) { return 0; }
  virtual long EndActor(DESceneRef*) { return 0; }
  virtual long BeginBody(DESceneRef*) { return 0; }
  virtual long EndBody(DESceneRef*) { return 0; }
  virtual long BeginBodyPart(DESceneRef*) { return 0; }
  virtual long EndBodyPart(DESceneRef*) { return 0; }
  virtual long BeginProp(DESceneRef*) { return 0; }
  virtual long EndProp(DESceneRef*) { return 0; }
  virtual long BeginLight(DESceneRef*) { return 0; }
  virtual long EndLight(DESceneRef*) { return 0; }
  virtual long BeginCamera(DESceneRef*) { return 0; }
  virtual long EndCamera(DESceneRef*) { return 0; }
  virtual long BeginParms(DESceneRef*) { return 0; }
  virtual long Parm(DESceneRef*) { return 0; }
  virtual long EndParms(DESceneRef*) { return 0; }
  virtual long BeginIkChains(DESceneRef*) { return 0; }
  virtual long BeginIkChain(DESceneRef*) { return 0; }
  virtual long IkNode(DESceneRef*) { return 0; }
  virtual long EndIkChain(DESceneRef*) { return 0; }
  virtual long EndIkChains(DESceneRef*) { return 0; }
};

// Walks the tree: BeginScene, then for each actor in tree order
// (BeginFigure for a figure's root actor) BeginActor, the channels between
// BeginParms and EndParms, the child actors, EndActor (then the IK-chain
// callbacks and EndFigure for a root actor), and EndScene. -1 for a missing
// tree or enumerator.
long EnumerateSceneRef(DESceneRef* tree, DESceneRefEnumerator* enumerator);
