#pragma once

// The host's side of the mesh engine: the host derives from it and installs
// it on the scene. Every caller tolerates a scene without a delegate.
class MESceneDelegate {
 public:
  virtual ~MESceneDelegate() {}
  // Bracketing of long work: true before, false after.
  virtual void SetBusyCursor(bool) {}
  // Whether subdivision results may get crease vertices.
  virtual bool AllowCreaseVertsForSubdiv() { return false; }
};
