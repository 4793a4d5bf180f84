#pragma once

#include <cstddef>

#include "BArray.h"
#include "BArrayString.h"
#include "BMap.h"
#include "BVoidPtrArray.h"

class BFile;
class DEActor3D;
class DEAnimationLayer;
class DEFigure;
class DEKeyFrameLayer;
class DELayerInterp;
class DEParser;
class DEScene;

// The scene's animation layers in compositing order (index 0 at the bottom),
// the current layer (null: the channels' own curves), unique names, deleting
// and collapsing, and the order of every channel's layer curves.
class DEAnimationLayerManager {
 public:
  explicit DEAnimationLayerManager(DEScene* scene);
  virtual ~DEAnimationLayerManager();

  DEScene* Scene() const { return fScene; }
  long NumLayers() const { return fLayers.GetCount(); }
  DEAnimationLayer* LayerAt(long index) const {
    return index >= 0 && index < fLayers.GetCount() ? fLayers[index] : nullptr;
  }

  // ---- lookup and order ----
  DEAnimationLayer* FindLayer(const char* name) const;
  long GetLayerIndex(DEAnimationLayer* layer) const;
  bool IsLayerPrecede(DEAnimationLayer* a, DEAnimationLayer* b) const;
  DEAnimationLayer* GetLayerAbove(DEAnimationLayer* layer) const;
  long NextVisibleLayer(long index) const;
  long NumbHiddenLayers() const;
  long IndexFromTopVisibleRows(long row) const;
  DEAnimationLayer* CurrentLayer() const { return fCurrentLayer; }
  bool SetCurrentLayer(const char* name);
  bool SetCurrentLayer(DEAnimationLayer* layer) {
    fCurrentLayer = layer;
    return true;
  }
  // No current layer: edits go to the channels' own curves.
  bool SetCurrentLayer(std::nullptr_t) { return SetCurrentLayer(static_cast<DEAnimationLayer*>(nullptr)); }
  void SetMergeLayerName(const char* name);
  const char* MergeLayerName() const { return fMergeLayerName; }
  bool WriteBaseKeys() const { return fWriteBaseKeys != 0; }
  void SetWriteBaseKeys(bool on) { fWriteBaseKeys = on ? 1 : 0; }
  bool UseDuplicateNames() const { return fUseDuplicateNames != 0; }
  void SetUseDuplicateNames(bool on) { fUseDuplicateNames = on ? 1 : 0; }
  bool LayerRelativePoseKeys() const { return fLayerRelativePoseKeys != 0; }
  void SetLayerRelativePoseKeys(bool on) { fLayerRelativePoseKeys = on ? 1 : 0; }
  bool Saving() const { return fSaving; }

  // ---- creating and naming ----
  bool ForceUniqueName(DEAnimationLayer* layer);
  DEKeyFrameLayer* CreateNewLayer();
  bool InsertLayer(DEAnimationLayer* layer, long index);
  // Puts a layer on top; false for null or a layer already listed.
  bool AppendLayer(DEAnimationLayer* layer) { return InsertLayer(layer, NumLayers()); }
  void DuplicateLayers(BArrayString& names);
  DEAnimationLayer* FindDuplicatedLayer(const char* name) const;

  // ---- deleting and merging ----
  void DeleteCurLayer();
  bool CollapseLayer(DEAnimationLayer* layer, DEAnimationLayer* into, bool addEndKeys);
  bool CollapseLayerToBase(DEAnimationLayer* layer, bool deleteAfter, bool addKeysFirst);
  void CollapseAllLayersToBase();
  // Keys every channel of the scene at every frame of the layer (of the
  // whole timeline for null), into that layer.
  void AddKeyToAllFramesInLayer(DEAnimationLayer* layer);
  // Broken keys on the channel's own curve just before and after the layer.
  void AddKeyFramesForMerge(DEKeyFrameLayer* layer, long curveIndex);

  // ---- figures ----
  void FigureLayers(DEFigure* figure, BArrayString& names) const;
  void FigureSelectedLayers(DEFigure* figure, BArrayString& names) const;

  // ---- order of the channels' layer curves ----
  long InsertLayerInterp(BDynamicArray<DELayerInterp*>* list, DELayerInterp* curve) const;
  void ReorderLayerInterps(BDynamicArray<DELayerInterp*>* list) const;
  bool MoveLayer(long to, long from);
  void ReoderActorParmInterps(DEActor3D* actor);
  void ReoderFigureParmInterps(DEFigure* figure);

  // Before a save: the saving flag, cleared flag bits, weighted-add layers
  // re-derive their keys.
  void PrepareForSave();
  void SaveDone() { fSaving = false; }

 private:
  DEScene* fScene;
  BArray<DEAnimationLayer*> fLayers;
  BMapStringToString fDuplicateNames;
  DEAnimationLayer* fCurrentLayer;
  unsigned char fWriteBaseKeys;
  char fMergeLayerName[256];
  unsigned char fUseDuplicateNames;
  unsigned char fLayerRelativePoseKeys;
  bool fSaving;
};

// No animation layer is current for the life of the scope, so that what is
// set or read lands on the channels' own curves; the layer that was current
// is current again afterwards while the scene still lists it. (An undo file,
// for one, holds each channel's own keys unmarked and its layer keys after
// the lines naming their layers: read while the user works in a layer, the
// own keys would land in that layer.)
class DEOwnCurvesScope {
 public:
  explicit DEOwnCurvesScope(DEAnimationLayerManager* layers);
  ~DEOwnCurvesScope();
  DEOwnCurvesScope(const DEOwnCurvesScope&) = delete;
  DEOwnCurvesScope& operator=(const DEOwnCurvesScope&) = delete;

 private:
  DEAnimationLayerManager* fLayers;
  DEAnimationLayer* fLayer;
};

// "setAnimationLayer" and the "layer" line of a keys block: selects or
// creates the current layer.
void* varnikDocCmd_setAnimationLayer(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
// Reads a "keyLayer" block into the layer of that name, found or created.
void* DEReadKeyLayerBlock(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
