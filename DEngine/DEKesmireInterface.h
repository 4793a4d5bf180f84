#pragma once

// Owned by the scene; its content belongs to its own subsystem.
class DEKesmireInterface {
 public:
  DEKesmireInterface() {}
  virtual ~DEKesmireInterface() {}
  // Pulls the values of the renderer's special shader nodes back into the scene.
  virtual void UpdateDravoFromSpecialNodes() {}
};
