#pragma once

// Owned by the scene; its content belongs to its own subsystem.
class DEMeasuringModeData {
 public:
  DEMeasuringModeData() {}
  virtual ~DEMeasuringModeData() {}
};
