#pragma once

#include "DEParm.h"

// Channels of a light: each copies its value, converted where needed, into
// a field of its light when the light's channels are applied. On an actor
// that is not a light they write nothing.

// Red, green or blue of the light colour; negative values are set as 0.
class DEKdColorParm : public DEParm {
 public:
  DEKdColorParm(ID id, int component) : DEParm(id), fComponent(component) {}
  void DoFunction(float weight) override;
  void SetValue(float v) override;

 private:
  int fComponent;
};
class DEKdRedParm : public DEKdColorParm {
 public:
  DEKdRedParm() : DEKdColorParm(static_cast<ID>(53), 0) {}
};
class DEKdGreenParm : public DEKdColorParm {
 public:
  DEKdGreenParm() : DEKdColorParm(static_cast<ID>(52), 1) {}
};
class DEKdBlueParm : public DEKdColorParm {
 public:
  DEKdBlueParm() : DEKdColorParm(static_cast<ID>(51), 2) {}
};

// Intensity, shown in percent; not clamped.
class DEKdIntensityParm : public DEParm {
 public:
  DEKdIntensityParm() : DEParm(static_cast<ID>(54)) {}
  void DoFunction(float weight) override;
  void SetValue(float v) override;
  float DisplayScale() override { return 100.0f; }
};

// The full cone angle in degrees; the light keeps the cosine of half of it.
class DELightFalloffParm : public DEParm {
 public:
  DELightFalloffParm(ID id, bool outer) : DEParm(id), fOuter(outer) {}
  void DoFunction(float weight) override;
  BString DefaultGroupName() override;

 private:
  bool fOuter;
};
class DELightFalloffStartParm : public DELightFalloffParm {
 public:
  DELightFalloffStartParm() : DELightFalloffParm(static_cast<ID>(105), false) {}
};
class DELightFalloffEndParm : public DELightFalloffParm {
 public:
  DELightFalloffEndParm() : DELightFalloffParm(static_cast<ID>(106), true) {}
};

// Start or end distance of the light's attenuation.
class DELightAttenParm : public DEParm {
 public:
  DELightAttenParm(ID id, bool end) : DEParm(id), fEnd(end) {}
  void DoFunction(float weight) override;
  float DisplayScale() override { return 1.0f; }
  BString DefaultGroupName() override;

 private:
  bool fEnd;
};
class DELightAttenStartParm : public DELightAttenParm {
 public:
  DELightAttenStartParm() : DELightAttenParm(static_cast<ID>(107), false) {}
};
class DELightAttenEndParm : public DELightAttenParm {
 public:
  DELightAttenEndParm() : DELightAttenParm(static_cast<ID>(108), true) {}
};

// Depth-map channels: their limit switches hold whether or not limits are
// in use elsewhere.
class DEDepthMapLimitedParm : public DEParm {
 public:
  explicit DEDepthMapLimitedParm(ID id) : DEParm(id) {}
  void SetValue(float v) override;
};
// Side of the light's depth map (truncated toward zero).
class DEDepthMapSizeParm : public DEDepthMapLimitedParm {
 public:
  DEDepthMapSizeParm() : DEDepthMapLimitedParm(static_cast<ID>(45)) {}
  void DoFunction(float weight) override;
};
// Shadow strength of the light.
class DEDepthMapStrengthParm : public DEDepthMapLimitedParm {
 public:
  DEDepthMapStrengthParm() : DEDepthMapLimitedParm(static_cast<ID>(46)) {}
  void DoFunction(float weight) override;
};
