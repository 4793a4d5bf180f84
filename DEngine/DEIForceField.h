#pragma once

// Owned by the scene; its content belongs to its own subsystem.
class DEIForceField {
 public:
  DEIForceField() {}
  virtual ~DEIForceField() {}
};
