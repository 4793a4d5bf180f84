#pragma once

class DEScene;

// Made with the scene and owned by it.
class DEDynamicParentsManager {
 public:
  explicit DEDynamicParentsManager(DEScene* scene) : fScene(scene) {}
  virtual ~DEDynamicParentsManager() {}
  DEScene* Scene() const { return fScene; }

 private:
  DEScene* fScene;
};
