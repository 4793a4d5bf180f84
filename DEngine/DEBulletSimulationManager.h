#pragma once

class DEScene;

// Created by the scene on first use and owned by it.
class DEBulletSimulationManager {
 public:
  explicit DEBulletSimulationManager(DEScene* scene) : fScene(scene) {}
  virtual ~DEBulletSimulationManager() {}
  DEScene* Scene() const { return fScene; }

 private:
  DEScene* fScene;
};
