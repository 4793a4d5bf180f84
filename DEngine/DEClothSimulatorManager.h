#pragma once

#include <memory>
#include <vector>

class BFile;
class BString;
class BArrayString;
class DEActor3D;
class DEClothSimulator;
struct DEClothActorLink;
class DEFigure;
class DEFigureSubUnimesh;
class DEScene;

// The scene's cloth simulators. Created by the scene on first use and owned
// by it.
class DEClothSimulatorManager {
 public:
  explicit DEClothSimulatorManager(DEScene* scene);
  virtual ~DEClothSimulatorManager();
  DEScene* Scene() const { return fScene; }
  // Writes every simulator's block in list order. 0, or -1 when one failed.
  virtual int WriteSimulators(BFile* file);

  // An empty name becomes "Sim_1"; on a clash the text before the last
  // underscore gets "_1", "_2", ... until the name is unique.
  void GiveUniqueSimulatorName(BString& name) const;
  DEClothSimulator* FindSimulator(const char* name) const;
  // Takes ownership.
  void AddSimulator(DEClothSimulator* simulator);
  void SetCurSimulator(DEClothSimulator* simulator) { fCurrent = simulator; }
  DEClothSimulator* CurSimulator() const { return fCurrent; }
  const std::vector<std::unique_ptr<DEClothSimulator>>& Simulators() const { return fSimulators; }
  // Drops every simulator's references to an actor that is going away.
  void ForgetActor(DEActor3D* actor);
  // The same for a figure that is going away: its cloth object and its
  // sub-meshes go.
  void ForgetFigure(DEFigure* figure);
  // Every simulator's entries of an actor about to be deleted, and those
  // entries given back to it when its deletion is undone (in simulators
  // that still stand).
  std::vector<DEClothActorLink> LinksOf(DEActor3D* actor) const;
  void Relink(DEActor3D* actor, const std::vector<DEClothActorLink>& links);
  // The same for a figure: its own cloth objects and the entries of each of
  // its body parts (by internal name), given back to the figure read again.
  std::vector<DEClothActorLink> LinksOfFigure(DEFigure* figure) const;
  void RelinkFigure(DEFigure* figure, const std::vector<DEClothActorLink>& links);

  // The listed sub-mesh of the figure without the named parts (keep mark
  // set again), or a new one built and listed.
  DEFigureSubUnimesh* FindOrCreateSubUnimesh(DEFigure* figure, const BArrayString& names);
  // Refreshes every listed sub-mesh that matches.
  void UpdateSubUniMeshData(DEFigure* figure, const BArrayString& names);
  // Keeps the sub-meshes the simulators' added figures still use and deletes
  // the others.
  void SyncFigUnimeshes();
  void FreeSubUnimeshData();
  const std::vector<std::unique_ptr<DEFigureSubUnimesh>>& SubUnimeshes() const { return fSubUnimeshes; }

 private:
  DEScene* fScene;
  std::vector<std::unique_ptr<DEClothSimulator>> fSimulators;
  DEClothSimulator* fCurrent = nullptr;
  std::vector<std::unique_ptr<DEFigureSubUnimesh>> fSubUnimeshes;
};
