#pragma once

class DEScene;

// Created by the scene on first use and owned by it.
class DEClothSimulatorManager {
 public:
  explicit DEClothSimulatorManager(DEScene* scene) : fScene(scene) {}
  virtual ~DEClothSimulatorManager() {}
  DEScene* Scene() const { return fScene; }

 private:
  DEScene* fScene;
};
