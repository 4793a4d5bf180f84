#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BString.h"

class BFile;
class DEActor3D;
class DEFigure;
class DEParser;
class DEScene;

// One actor or figure that acts as cloth: its point-group names.
class DESimObject {
 public:
  DESimObject(DEActor3D* actor, DEFigure* figure) : fActor(actor), fFigure(figure) {}
  DEActor3D* Actor() const { return fActor; }
  DEFigure* Figure() const { return fFigure; }
  // Appends the name unless the list has it already.
  static void AddUnique(std::vector<std::string>& list, const std::string& name);

  std::vector<std::string> fixOnBodyGroups;
  std::vector<std::string> choreographedGroups;
  std::vector<std::string> transformGroups;
  std::vector<std::string> dynamicGroups;
  int32_t transitionFrames = 0;

 private:
  DEActor3D* fActor;
  DEFigure* fFigure;
};

// A figure the simulator collides cloth with, with the body parts it leaves out.
struct DEClothAddedFigure {
  BString name;
  std::vector<std::string> ignoredBodyParts;
  // The figure the name found when read, so that a renamed figure is still
  // the one added; null once it is deleted (until its deletion is undone).
  DEFigure* figure = nullptr;
};

// Where an actor stood in one simulator, for undoing its deletion: its
// cloth object with its groups, or its collision entry, by the simulator's
// name and the entry's place in its list.
struct DEClothActorLink {
  std::string simulator;
  bool collision = false;
  // For a figure's links: the cloth object of the figure itself, or the
  // internal name of the body part the entry is of.
  bool figure = false;
  std::string part;
  size_t place = 0;
  std::vector<std::string> fixOnBodyGroups, choreographedGroups, transformGroups, dynamicGroups;
  int32_t transitionFrames = 0;
};

// The solver settings the scene file carries.
struct DEClothSolverSettings {
  float userMaxStepSize = 0.0f;
  bool clothCollision = false;
  int32_t clothClothMethod = 0;
};

// A cloth simulator: which actors and figures are cloth, what they collide
// with, the frame range and the solver settings. The solver itself is not
// part of this program; the simulator keeps what the scene file says.
class DEClothSimulator {
 public:
  explicit DEClothSimulator(const char* name);
  ~DEClothSimulator();
  DEClothSimulator(const DEClothSimulator&) = delete;
  DEClothSimulator& operator=(const DEClothSimulator&) = delete;

  const BString& Name() const { return fName; }
  void SetName(const char* name) { fName = name ? name : ""; }
  DEScene* Scene() const { return fScene; }
  void SetScene(DEScene* scene) { fScene = scene; }

  bool CreateStitchEngine() { return true; }
  // A new cloth object, or null when the actor has no geometry or already
  // takes part.
  DESimObject* AddClothActor(DEActor3D* actor);
  // A new cloth object for the figure (keyed by its root actor), or null.
  DESimObject* AddClothFigure(DEFigure* figure);
  // Remembers the actor as a collision body so that the scene keeps it; no
  // cloth object is made for it.
  DESimObject* AddCollisionActor(DEActor3D* actor);
  DESimObject* SimObjectFromActor(DEActor3D* actor) const;
  void SetSimulatorProperty(const char* name, int value);
  // Gives every cloth object the point groups "_default_", "_choreographed_"
  // and "_constrained_" where missing.
  void Init();
  // Writes the "clothSimulator" block. 0, or -1 without a file.
  int WriteBlock(BFile* file) const;

  const std::vector<std::unique_ptr<DESimObject>>& ClothActors() const { return fClothActors; }
  const std::vector<std::unique_ptr<DESimObject>>& ClothFigures() const { return fClothFigures; }
  const std::vector<DEActor3D*>& CollisionActors() const { return fCollisionActors; }
  std::vector<DEClothAddedFigure>& AddedFigures() { return fAddedFigures; }
  // Drops every reference to the actor (it is going away).
  void ForgetActor(DEActor3D* actor);
  // The actor's cloth and collision entries here, each with the
  // simulator's name.
  std::vector<DEClothActorLink> LinksOf(DEActor3D* actor) const;
  // Puts the actor back as the link had it, at its place or at the end of a
  // shorter list; nothing when it takes part already.
  void Relink(DEActor3D* actor, const DEClothActorLink& link);
  // The figure's own cloth object, and the figure back as that link had it.
  std::vector<DEClothActorLink> FigureLinksOf(DEFigure* figure) const;
  void RelinkFigure(DEFigure* figure, const DEClothActorLink& link);

  int32_t startFrame = 0;
  int32_t endFrame = 0;
  float step = 0.0f;
  std::unique_ptr<DEClothSolverSettings> solver;
  bool useDefaultProperties = false;
  bool vertexFaceCollision = false;
  bool edgeEdgeCollision = false;
  int32_t transitionFrames = 0;
  DEActor3D* currentActor = nullptr;

 private:
  BString fName;
  DEScene* fScene = nullptr;
  std::vector<std::unique_ptr<DESimObject>> fClothActors;
  std::vector<std::unique_ptr<DESimObject>> fClothFigures;
  std::vector<DEActor3D*> fCollisionActors;
  std::vector<DEClothAddedFigure> fAddedFigures;
};

// Handler of the document keyword "clothSimulator".
void* varnikDocCmd_clothSimulator(BFile* file, DEParser* parser, char* keyword, char* name, void* data);
