#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "BArray.h"
#include "BBitArray.h"
#include "BDependentProvider.h"
#include "BVoidPtrArray.h"
#include "BString.h"
#include "BVertex.h"

class DEActor3D;
class DEBendable;
class DEFigure;
class DEScene;
class DESceneObject;
class MEGeom;
class MEMaterial;
struct EDGELIST;
class GEOM;

// One vertex under the brush: the actor's internal name on the actor's first
// entry only, the vertex index (-1: not affected) and the brush strength.
struct DEVertexPaintModeVertData {
  BString actorName;
  int64_t vertex = -1;
  float value = 0.0f;
};

// The brush state of the modes that paint per-vertex values onto actors:
// which actor or figure lies under the brush, the brush centre (the magic
// point) and its closest vertex, the action with its radius and falloff, and
// an optional restriction of painting to one polygon group or one material.
// Its main service is the list of affected vertices with their strengths.
// Used on the scene's thread only.
class DEVertexPaintModeData : public BDependentProvider {
 public:
  enum { kNumActions = 12 };
  typedef int32_t E_Action;

  // One restriction: a polygon group of an actor, or a material.
  struct RestrictToData {
    RestrictToData() {}
    RestrictToData(DEActor3D* a, const char* group) : actor(a), groupName(group ? group : "") {}
    explicit RestrictToData(MEMaterial* m) : material(m) {}
    DEActor3D* actor = nullptr;
    BString groupName;
    MEMaterial* material = nullptr;
  };

  DEVertexPaintModeData();
  explicit DEVertexPaintModeData(DEScene* scene);
  ~DEVertexPaintModeData() override;

  // Back to the construction values (scene and actor too, links untouched).
  void Init();
  // A link to the scene, the actor or a restriction object going away.
  void DeletingProvider(BDependentProvider* p) override;

  DEScene* Scene() const { return fScene; }
  void SetScene(DEScene* scene);
  void SetActor(DEActor3D* actor);
  // In figure mode the brush actor is the figure's root actor.
  void SetFigure(DEFigure* figure);
  DEFigure* Figure() const { return fFigure; }
  DEBendable* Bendable() const { return fBendable; }
  // The skin is heard of as the figure is: it is deleted whenever the
  // figure rebuilds its skin, and with the figure.
  void SetBendable(DEBendable* b);
  // The actor, else the figure's root actor, else null.
  DEActor3D* Actor() const;
  // The scene's actor of that exact internal name; null for an empty name.
  DEActor3D* FindActor(const char* internalName) const;

  bool ModeOn() const { return fModeOn; }
  // Also the scene's paint-mode value: 4 while on, 1 otherwise.
  void SetModeOn(bool on);
  E_Action Action() const { return fAction; }
  void SetAction(E_Action a);
  void CalcRadiusSq();
  void SetRadius(const E_Action& a, float r);
  float Radius(E_Action a) const { return a >= 0 && a < kNumActions ? fRadius[a] : 0.0f; }
  float RadiusSq() const { return fRadiusSq; }
  int64_t Falloff(E_Action a) const { return a >= 0 && a < kNumActions ? fFalloff[a] : 0; }
  void SetFalloff(E_Action a, int64_t f) {
    if (a >= 0 && a < kNumActions) fFalloff[a] = f;
  }
  float Strength(E_Action a) const { return a >= 0 && a < kNumActions ? fStrength[a] : 0.0f; }
  const VERTEX& MagicPoint() const { return fMagicPoint; }
  int64_t ClosestVert() const { return fClosestVert; }
  bool Follow() const { return fFollow; }
  void SetFollow(bool on) { fFollow = on; }
  bool RestrictOn() const { return fRestrict; }
  void SetRestrictOn(bool on) { fRestrict = on; }
  const BBitArray& RestrictVerts() const { return fRestrictVerts; }

  virtual bool ActorIsAcceptable(DEActor3D* a);
  // With the follow flag the brush moves to a; without it a call for
  // another actor is ignored. Then the magic point and closest vertex.
  virtual void SetMagicAndClosestVert(DEActor3D* a, const VERTEX& p, long v);
  // The same by internal name; a figure of that name takes the brush when no
  // actor has it.
  virtual void SetMagicAndClosestVert(const char* name, const VERTEX& p, long v);
  // A new list owned by the caller: null in figure mode, empty without an
  // actor, the prop alone, or every body part of the actor's figure.
  virtual BDynamicArray<DEActor3D*>* MakeAcceptableActorList();
  // The actors a brush stroke on a walks: a alone (no figure, no actor list,
  // or a prop) in a new list; the figure's own list when all is set, the
  // figure has no subdivided single skin, or (without anyLevel) it is not
  // subdivided; else a new list of the root and the parts that do not
  // subdivide with the figure. The caller deletes what it receives.
  static void CreateActorListAndIterActors(DEActor3D* a, BDynamicArray<DEActor3D*>*& list,
                                           BVoidPtrArrayIterator*& it, bool all, bool anyLevel);
  // Whether vertex v of a (or of the bendable) may be painted.
  virtual bool VertIsAcceptable(DEActor3D* a, DEBendable* b, int v);

  // The brush strength of vertex v of the brush actor (or figure skin).
  float VertActionStrength(const long& v);
  // Every vertex of the actors (or the figure skin) in reach with its
  // strength; baseLevel reads the unsubdivided meshes.
  void GetAffectedVerts(BArray<DEVertexPaintModeVertData>& out, bool baseLevel);
  // Distance from vertex v to the nearest of the candidates (each read
  // through the split-vertex table); 0 for no mesh or no candidates.
  static float ClosestAdjacentDist(MEGeom* g, int v, BArray<unsigned>& adj);

  // ---- restriction --------------------------------------------------------------
  // The key of an actor's entry: its figure for a body part, else itself.
  static DESceneObject* ObjRestrictToMap_SceneObjectForActor(DEActor3D* a);
  DESceneObject* CurrentRestrictKey() const;
  void SetRestrictToGroup(DEActor3D* a, const char* group);
  void SetRestrictToMaterial(MEMaterial* m);
  void SetRestrictToGroupOrMaterial(DEActor3D* a, const char* group, MEMaterial* m);
  void SetObjRestrictToMapEntry(DESceneObject* key, DEActor3D* a, const char* group);
  void SetObjRestrictToMapEntry(DESceneObject* key, MEMaterial* m);
  bool GetObjRestrictToMapEntry(DESceneObject* key, RestrictToData** out) const;
  void DeleteObjRestrictToMapEntry(void* key);
  BString RestrictToGroupName() const;
  DEActor3D* RestrictToGroupActor() const;
  MEMaterial* RestrictToMaterial() const;
  void UpdateRestrictToGroupBitAndWord(GEOM* g);
  bool FindRestrictToMtlIndex(GEOM* g, unsigned short& index);
  // Marks the target vertices of the base polygons that pass the current
  // restriction (remap: target polygon to base polygon).
  void BuildRestrictToVertArray(GEOM* base, GEOM* target, BArray<int>* remap);

 protected:
  // The skin set, while it is the skin of the figure under the brush (the
  // figure, or the brush actor's): a skin left from another figure would
  // give that figure's surface under this one's name.
  DEBendable* BrushBendable() const;
  // Positions and count of the vertices the brush measures.
  bool BrushVerts(const VERTEX*& positions, long& count);

  DEScene* fScene = nullptr;
  DEActor3D* fActor = nullptr;
  DEFigure* fFigure = nullptr;
  DEBendable* fBendable = nullptr;
  EDGELIST* fEdgeList = nullptr;
  GEOM* fGeom = nullptr;
  bool fModeOn = false;
  int64_t fClosestVert = -1;
  VERTEX fMagicPoint = {0, 0, 0};
  E_Action fAction = 1;
  int64_t fFalloff[kNumActions];
  unsigned char fSpare = 0;
  float fRadius[kNumActions];
  float fRadiusSq = 0.015f * 0.015f;
  float fStrength[kNumActions];
  int64_t fToolCount = 50;
  unsigned char fOptions[4] = {1, 0, 1, 1};
  bool fRestrict = false;
  int64_t fRestrictGroupWord = 0;
  int64_t fRestrictGroupMask = 0;
  BBitArray fRestrictVerts{0};
  std::map<void*, std::unique_ptr<RestrictToData>> fRestrictMap;
  int16_t fShortValue = 1;
  bool fFollow = true;
  DEActor3D* fDerivedActor = nullptr;

 private:
  void ResetMembers();
  // Leaves figure mode, unlinking this object from the figure.
  void DropFigure();
  // Whether p is still the scene, the figure, the skin, the brush actor, or a
  // key, actor or material of a restriction entry.
  bool StillHeld(const BDependentProvider* p) const;
  // Unlinks this object from p unless p is still held for another use: a
  // link serves every use of p, so dropping it for one would leave the
  // others unaware of p's deletion.
  void LetGo(BDependentProvider* p);
  // Makes member hold next: next is heard of from now on, and the one held
  // before is let go of (unless it is still held for another use).
  template <class T>
  void Hold(T*& member, T* next) {
    if (next == member) return;
    T* old = member;
    member = next;
    if (next) next->AddDependent(this);
    LetGo(old);
  }
};

// True when the squared distance from c to the box (0 inside) is at most r².
bool SphereInAxisAlignedBBox(const VERTEX& c, const float& r, const float& minX, const float& maxX, const float& minY,
                             const float& maxY, const float& minZ, const float& maxZ);
