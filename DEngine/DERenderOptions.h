#pragma once

// Owned by the scene; its content belongs to its own subsystem.
class DERenderOptions {
 public:
  DERenderOptions() {}
  virtual ~DERenderOptions() {}
};
