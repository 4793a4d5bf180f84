#pragma once

// Owned by the scene; its content belongs to its own subsystem.
class DEKesmireInterface {
 public:
  DEKesmireInterface() {}
  virtual ~DEKesmireInterface() {}
};
