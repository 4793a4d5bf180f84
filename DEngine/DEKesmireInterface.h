#pragma once

#include "DEKesmireOptions.h"
#include "DEKesmireShaderNode.h"

// Owned by the scene; its content belongs to its own subsystem.
class DEKesmireInterface {
 public:
  DEKesmireInterface() {}
  virtual ~DEKesmireInterface() {}
  // Pulls the values of the renderer's special shader nodes back into the scene.
  virtual void UpdateDravoFromSpecialNodes() {}

  // Adds one creation-table row per standard node kind, once per process
  // (only while the table holds at most one row).
  static void AddStdShaderNodes();

  // The kinds shader nodes can be created by.
  static DEKesmireNodeCreationTable msNodeCreationTable;

  // The scanline renderer's settings records.
  DEKesmireSettingsList& Settings() { return fSettings; }

 private:
  DEKesmireSettingsList fSettings;
};
