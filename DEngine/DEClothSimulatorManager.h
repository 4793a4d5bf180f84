#pragma once

class BFile;
class DEScene;

// Created by the scene on first use and owned by it.
class DEClothSimulatorManager {
 public:
  explicit DEClothSimulatorManager(DEScene* scene) : fScene(scene) {}
  virtual ~DEClothSimulatorManager() {}
  DEScene* Scene() const { return fScene; }
  // Writes the scene's cloth simulator blocks; this program keeps no
  // simulators, so there is nothing to write. 0.
  virtual int WriteSimulators(BFile*) { return 0; }

 private:
  DEScene* fScene;
};
