#pragma once

#include "DvrActor.h"

class DEActor3D;
class DEBodyPart;
class DECamera;
class DEHairProp;
class DELight;
class DEProp;
class DvrColor;

// The actor wrappers of the scene SDK by kind. None owns its engine object.

class DvrBodyPart : public DvrActor {
 public:
  static DvrBodyPart* Create(DEBodyPart* part);
  static void Dispose(DvrBodyPart* part);
  explicit DvrBodyPart(DEBodyPart* part);
  DEBodyPart* BodyPart() const { return mBodyPart; }

 private:
  DEBodyPart* mBodyPart;
};

class DvrProp : public DvrActor {
 public:
  static DvrProp* Create(DEProp* prop, E_SO_TYPE type = kProp);
  static void Dispose(DvrProp* prop);
  DvrProp(DEProp* prop, E_SO_TYPE type = kProp);
  DEProp* Prop() const { return mProp; }

 private:
  DEProp* mProp;
};

class DvrHairProp : public DvrProp {
 public:
  static DvrHairProp* Create(DEHairProp* prop);
  static void Dispose(DvrHairProp* prop);
  explicit DvrHairProp(DEHairProp* prop);
  DEHairProp* HairProp() const { return mHairProp; }

  // The hair widths of the growth group: the greater and the smaller of its
  // width range, and its maximum and minimum width scales. 0 without a hair
  // prop or growth group.
  float RootWidth() const;
  float TipWidth() const;
  float RootWidthScale();
  float TipWidthScale();
  // 0; -1 without a hair prop, -2 without a growth group.
  long SetRootWidthScale(float scale);
  long SetTipWidthScale(float scale);
  // The number of populated hairs; 0 without a hair prop or growth group.
  long NumbPopHairs() const;
  // The root or tip colour of the "Hair" node of the prop's "Hair"
  // material: 0; -1 without a hair prop, -2 without a growth group, -3
  // without the material, -4 without its shader tree, -5 without the node,
  // -6 without the input, -7 for an input that is not a colour. The colour
  // is left as it was on failure.
  long GetRootColor(DvrColor& color);
  long GetTipColor(DvrColor& color);

 private:
  long HairColor(const char* input, DvrColor& color);
  DEHairProp* mHairProp;
};

class DvrCamera : public DvrActor {
 public:
  static DvrCamera* Create(DECamera* camera);
  static void Dispose(DvrCamera* camera);
  // A camera wrapper; null gives one with empty names and no camera.
  explicit DvrCamera(DECamera* camera = nullptr);
  DECamera* Camera() const { return mCamera; }

 private:
  DECamera* mCamera;
};

class DvrLight : public DvrActor {
 public:
  static DvrLight* Create(DELight* light);
  static void Dispose(DvrLight* light);
  explicit DvrLight(DELight* light);
  DELight* Light() const { return mLight; }

  // The engine light's type number; -1 without a light.
  int LightType() const;
  // The translation of the world matrix taken when the wrapper was built.
  void LightPosition(float& x, float& y, float& z) const;
  // The light's colour and intensity: 0, -1 without a light.
  long GetLightColor(float* red, float* green, float* blue, float* intensity) const;
  // The current values of the light's falloff and attenuation channels; 0
  // without a light or without that channel.
  float FalloffStart() const;
  float FalloffEnd() const;
  float AttenStart() const;
  float AttenEnd() const;

 private:
  float ChannelValue(int code) const;
  DELight* mLight;
};
