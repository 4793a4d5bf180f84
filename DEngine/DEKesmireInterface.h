#pragma once

#include "DEKesmireOptions.h"

// Owned by the scene; its content belongs to its own subsystem.
class DEKesmireInterface {
 public:
  DEKesmireInterface() {}
  virtual ~DEKesmireInterface() {}
  // Pulls the values of the renderer's special shader nodes back into the scene.
  virtual void UpdateDravoFromSpecialNodes() {}
  // The scanline renderer's settings records.
  DEKesmireSettingsList& Settings() { return fSettings; }

 private:
  DEKesmireSettingsList fSettings;
};
