#pragma once

// Process-wide switches of the mesh engine.
class MEEngine {
 public:
  // Whether geometry may compute tangents and binormals (true at load).
  static bool TangentCalculationsEnabled();
  static void EnableTangentCalculations(bool on);
};
