#pragma once

#include "BArray.h"
#include "BKdTree.h"
#include "DEVertexPaintModeData.h"

class DEWeightMap;
class DEWeightPaintModeData;

// One painted map: its actor, the map (may be null) and, when the map
// belongs to a figure's single skin, that skin. Nothing is owned.
struct DEWeightMapOwnerData {
  DEActor3D* actor = nullptr;
  DEWeightMap* map = nullptr;
  DEBendable* bendable = nullptr;
};

// Lets a host decide which actors and which maps take part in weight
// painting. Not owned by the mode data.
class DEWeightPaintModeDataDelegate {
 public:
  virtual ~DEWeightPaintModeDataDelegate() {}
  // Any actor.
  virtual bool ActorIsAcceptable(DEWeightPaintModeData* mode, DEActor3D* a);
  // The scene's weight-paint brush actor alone (null in figure mode).
  virtual BDynamicArray<DEActor3D*>* MakeAcceptableActorList(DEWeightPaintModeData* mode);
  // The mode's current map.
  virtual DEWeightMap* GetMatchingWeightMap(DEWeightPaintModeData* mode, DEActor3D* a);
  virtual BArray<DEWeightMapOwnerData>* ActiveWeightMaps(DEWeightPaintModeData* mode);
  // Hooks around a brush stroke.
  virtual void BeginTracking() {}
  virtual void EndTracking() {}
  virtual void KeepTracking() {}
};

// A copy of painted maps as points carrying their values, ready to be
// carried by position onto other geometry.
class DEWeightPaintClipboardData {
 public:
  DEWeightPaintClipboardData() {}
  virtual ~DEWeightPaintClipboardData();
  DEWeightPaintClipboardData(const DEWeightPaintClipboardData&) = delete;
  DEWeightPaintClipboardData& operator=(const DEWeightPaintClipboardData&) = delete;
  // Fills the tree from the records' maps at their geometry's vertices;
  // called once per clipboard.
  void Set(const BArray<DEWeightMapOwnerData>& records);
  BKdTree<float>* Tree() const { return fTree; }

 private:
  BKdTree<float>* fTree = nullptr;
};

// The weight-painting brush: the vertex-paint brush with the map being
// painted, an optional host delegate and a clipboard of painted maps.
class DEWeightPaintModeData : public DEVertexPaintModeData {
 public:
  DEWeightPaintModeData();
  explicit DEWeightPaintModeData(DEScene* scene);
  ~DEWeightPaintModeData() override;
  DEWeightPaintModeData(const DEWeightPaintModeData&) = delete;
  DEWeightPaintModeData& operator=(const DEWeightPaintModeData&) = delete;

  // Every brush painting the map forgets it; called as the map is deleted.
  static void ForgetMap(const DEWeightMap* map);

  // Radius 0.03 and strength 0.2 for every action, action 6, no clipboard,
  // map or delegate.
  void InitMembers();

  // The brush actor's deletion frees its maps, the one being painted among
  // them: the brush forgets that map as it forgets the actor.
  void DeletingProvider(BDependentProvider* p) override;
  bool ActorIsAcceptable(DEActor3D* a) override;
  void SetMagicAndClosestVert(DEActor3D* a, const VERTEX& p, long v) override;
  void SetMagicAndClosestVert(const char* name, const VERTEX& p, long v) override;
  BDynamicArray<DEActor3D*>* MakeAcceptableActorList() override;

  DEWeightMap* GetMatchingWeightMap(DEActor3D* a);
  // A new list owned by the caller, sized exactly.
  BArray<DEWeightMapOwnerData>* ActiveWeightMaps();
  void CopyToClipboard();
  DEWeightPaintClipboardData* Clipboard() const { return fClipboard; }

  DEWeightMap* CurrentMap() const { return fCurrentMap; }
  void SetCurrentMap(DEWeightMap* map) { fCurrentMap = map; }
  DEWeightPaintModeDataDelegate* Delegate() const { return fDelegate; }
  void SetDelegate(DEWeightPaintModeDataDelegate* d) { fDelegate = d; }
  int32_t TargetKind() const { return fTargetKind; }
  void SetTargetKind(int32_t k) { fTargetKind = k; }

 private:
  // Drops the map being painted when the brush went from one actor to another.
  void ForgetMapIfMoved(const DEActor3D* from, const DEActor3D* to);

  DEWeightPaintClipboardData* fClipboard = nullptr;
  int32_t fTargetKind = 0;
  DEWeightMap* fCurrentMap = nullptr;
  DEWeightPaintModeDataDelegate* fDelegate = nullptr;
};
