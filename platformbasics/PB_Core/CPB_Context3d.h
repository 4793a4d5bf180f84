#pragma once

// The software 3D context. It is always usable; hardware contexts, which
// could fail to start, are not provided by this system.
class CPB_Context3d {
 public:
  CPB_Context3d();
  virtual ~CPB_Context3d();

  virtual bool IsValid();
};
