#pragma once

class DEScene;

// Created by the scene on first use and owned by it.
class DEFittingSimulationManager {
 public:
  explicit DEFittingSimulationManager(DEScene* scene) : fScene(scene) {}
  virtual ~DEFittingSimulationManager() {}
  DEScene* Scene() const { return fScene; }

 private:
  DEScene* fScene;
};
