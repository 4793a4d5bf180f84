#pragma once

#include <cstdint>

// Owned by the scene; its content belongs to its own subsystem.
class DERenderOptions {
 public:
  DERenderOptions() {}
  virtual ~DERenderOptions() {}
  // Size of the rendered image in pixels.
  int32_t fWidth = 640;
  int32_t fHeight = 480;
};
