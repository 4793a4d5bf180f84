#pragma once

class BFile;
class DEScene;

// Created by the scene on first use and owned by it.
class DEFittingSimulationManager {
 public:
  explicit DEFittingSimulationManager(DEScene* scene) : fScene(scene) {}
  virtual ~DEFittingSimulationManager() {}
  DEScene* Scene() const { return fScene; }
  // Writers of the fitting simulations' actors and blocks; this program keeps
  // no fitting simulations, so they write nothing. 0.
  virtual int WriteActorGeomBlocks(BFile*) { return 0; }
  virtual int WriteActors(BFile*) { return 0; }
  virtual int WriteSimulations(BFile*) { return 0; }

 private:
  DEScene* fScene;
};
