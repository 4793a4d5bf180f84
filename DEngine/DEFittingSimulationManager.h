#pragma once

#include "BArray.h"
#include "BDependentProvider.h"
#include "BString.h"

class BFile;
class DEFittingSimulation;
class DEScene;

// Created by the scene on first use and owned by it; owns its simulations.
class DEFittingSimulationManager : public BDependentProvider {
 public:
  explicit DEFittingSimulationManager(DEScene* scene);
  ~DEFittingSimulationManager() override;
  DEScene* Scene() const { return fScene; }

  // Makes both names unique and appends; false for null.
  bool AddSimulation(DEFittingSimulation* sim);
  // Takes sim out of the list without deleting it; false when not listed.
  bool RemoveSimulation(DEFittingSimulation* sim);
  void GetUniqueSimulationName(BString& name) const;
  void GetUniqueSimulationInternalName(BString& name) const;
  bool SetCurSimulation(DEFittingSimulation* sim);
  DEFittingSimulation* CurSimulation() const { return fCurrent; }
  DEFittingSimulation* FindSimulationByName(const char* name) const;
  DEFittingSimulation* FindSimulationByInternalName(const char* name) const;
  long NumSimulations() const { return fSimulations.GetCount(); }
  DEFittingSimulation* SimulationAt(long i) const { return fSimulations[i]; }
  // A new simulation named from name (made unique), listed and current.
  DEFittingSimulation* CreateNewSimulation(const char* name);

  // The working props' geometry and actor blocks, then the "fitSession"
  // blocks. 0, or -1 when the file refused a line.
  virtual int WriteActorGeomBlocks(BFile* file);
  virtual int WriteActors(BFile* file);
  virtual int WriteSimulations(BFile* file);

 private:
  DEScene* fScene;
  BArray<DEFittingSimulation*> fSimulations;
  DEFittingSimulation* fCurrent;
};
