#pragma once

class DEScene;
class DEAnimationLayer;

// The scene's animation layers; the current layer is null for the base
// layer.
class DEAnimationLayerManager {
 public:
  explicit DEAnimationLayerManager(DEScene* scene) : fScene(scene), fCurrentLayer(nullptr) {}
  virtual ~DEAnimationLayerManager() {}

  DEAnimationLayer* CurrentLayer() const { return fCurrentLayer; }
  void SetCurrentLayer(DEAnimationLayer* layer) { fCurrentLayer = layer; }
  DEScene* Scene() const { return fScene; }

 private:
  DEScene* fScene;
  DEAnimationLayer* fCurrentLayer;
};
