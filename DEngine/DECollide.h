#pragma once

// Owned by the scene; its content belongs to its own subsystem.
class DECollide {
 public:
  DECollide() {}
  virtual ~DECollide() {}
};
