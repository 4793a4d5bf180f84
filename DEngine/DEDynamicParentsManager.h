#pragma once

class DEActor3D;
class DEScene;

// Made with the scene and owned by it.
class DEDynamicParentsManager {
 public:
  explicit DEDynamicParentsManager(DEScene* scene) : fScene(scene) {}
  virtual ~DEDynamicParentsManager() {}
  DEScene* Scene() const { return fScene; }
  // Moves the actors with dynamic parents to their parents at the frame.
  virtual void SolveDynamics(int) {}
  // An actor read with a dynamic-parent setting; a host's manager takes it
  // into its chains.
  virtual void AddDynamicParentActor(DEActor3D*) {}
  // Whether the actor takes part in dynamic parenting.
  virtual bool Includes(DEActor3D*) const { return false; }
  // The mark SolveDynamics sets when it solved chains.
  bool Solved() const { return fSolved; }
  void ClearSolved() { fSolved = false; }

 private:
  DEScene* fScene;

 protected:
  bool fSolved = false;
};
