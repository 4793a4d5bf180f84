#pragma once

#include "BArray.h"
#include "BDependentProvider.h"
#include "BString.h"

class BArrayString;
class BFile;
class DEBulletSimulation;
class DEScene;

// Created by the scene on first use and owned by it; owns its simulations.
class DEBulletSimulationManager : public BDependentProvider {
 public:
  explicit DEBulletSimulationManager(DEScene* scene);
  ~DEBulletSimulationManager() override;
  DEScene* Scene() const { return fScene; }

  // Makes both names unique and appends; false for null.
  bool AddSimulation(DEBulletSimulation* sim);
  // Takes sim out of the list without deleting it; false when not listed.
  bool RemoveSimulation(DEBulletSimulation* sim);
  void GetUniqueSimulationName(BString& name) const;
  void GetUniqueSimulationInternalName(BString& name) const;
  bool SetCurSimulation(DEBulletSimulation* sim);
  DEBulletSimulation* CurSimulation() const { return fCurrent; }
  bool SetCurSimulationByName(const char* name);
  DEBulletSimulation* FindSimulationByName(const char* name) const;
  // The live simulation's live mode goes off (and it stops); sim's goes on.
  void SetLiveSimulation(DEBulletSimulation* sim);
  DEBulletSimulation* LiveSimulation() const { return fLive; }
  void SimulationNames(BArrayString& names) const;
  DEBulletSimulation* FindSimulationByInternalName(const char* name) const;
  long NumSimulations() const { return fSimulations.GetCount(); }
  DEBulletSimulation* SimulationAt(long i) const { return fSimulations[i]; }
  // A new simulation with a world, named from name (made unique), listed and
  // current.
  DEBulletSimulation* CreateNewSimulation(const char* name);
  // Every simulation's physics block, in list order. 0, or -1 when the file
  // refused a line.
  int WriteSimulations(BFile* file);

 private:
  DEScene* fScene;
  BArray<DEBulletSimulation*> fSimulations;
  DEBulletSimulation* fCurrent;
  DEBulletSimulation* fLive;
};
