#pragma once

class DEScene;

// Made with the scene and owned by it.
class DEDynamicParentsManager {
 public:
  explicit DEDynamicParentsManager(DEScene* scene) : fScene(scene) {}
  virtual ~DEDynamicParentsManager() {}
  DEScene* Scene() const { return fScene; }
  // Moves the actors with dynamic parents to their parents at the frame.
  virtual void SolveDynamics(int) {}

 private:
  DEScene* fScene;
};
