#pragma once

// A small rig of directional lights that draws a lit sphere, seen head-on,
// into a 32-bit image. The software 3D context draws it into its
// environment image, so these lights are what environment-mapped surfaces
// reflect. The pipeline: the sphere, an optional blend image deformed by a
// magnifying lens and screen-blended over it, colour quantisation into a
// few diffuse and specular levels, then an optional wrapping blur.

#include <cstdint>

#include "CPB_Array.h"
#include "CPB_PixelBucket.h"
#include "CPB_Point3d.h"
#include "CPB_Rect.h"

class IPB_LightMap_Light {
 public:
  virtual void SetColor(int r, int g, int b) = 0;
  virtual void SetLight(CPB_Point3d const& position) = 0;
  virtual void SetSpec(float c, float i) = 0;
  virtual CPB_Point3d GetTrackLight() const = 0;
  virtual int Color() const = 0;
  virtual float GetC() const = 0;
  virtual float GetI() const = 0;
  virtual bool IsLightOn() const = 0;
  virtual int Lx() const = 0;
  virtual int Ly() const = 0;
  virtual int Lz() const = 0;
  virtual const unsigned char* SpecTable() const = 0;
  virtual int LightRed() const = 0;
  virtual int LightGreen() const = 0;
  virtual int LightBlue() const = 0;
  virtual void Release() = 0;
  virtual ~IPB_LightMap_Light() = default;
};

class CPB_LightMap_Light : public IPB_LightMap_Light {
 public:
  enum { kSpecEntries = 2049 };
  CPB_LightMap_Light();
  void SetColor(int r, int g, int b) override;
  // Keeps the position; the direction's z comes from how far (x, y) lies
  // from the centre, the position's z only picks the hemisphere.
  void SetLight(CPB_Point3d const& position) override;
  // Specular response by the reflected ray's z: a rational power curve,
  // broader for larger c, scaled by 4i.
  void SetSpec(float c, float i) override;
  CPB_Point3d GetTrackLight() const override { return mTrackLight; }
  int Color() const override { return (mLightRed << 16) | (mLightGreen << 8) | mLightBlue; }
  float GetC() const override { return mC; }
  float GetI() const override { return mI; }
  bool IsLightOn() const override { return Color() != 0 || mI > 0.0f; }
  int Lx() const override { return mLx; }
  int Ly() const override { return mLy; }
  int Lz() const override { return mLz; }
  const unsigned char* SpecTable() const override { return mSpecTable; }
  int LightRed() const override { return mLightRed; }
  int LightGreen() const override { return mLightGreen; }
  int LightBlue() const override { return mLightBlue; }
  void Release() override { delete this; }
  // Copies another light's position, colour, c, i, direction and table.
  void CopyLightData(IPB_LightMap_Light const& other);

  float mC, mI;
  CPB_Point3d mTrackLight;
  int32_t mLightRed, mLightGreen, mLightBlue;
  int32_t mLx, mLy, mLz;  // unit direction, 1024 = 1.0
  unsigned char mSpecTable[kSpecEntries];
};

class IPB_LightMap {
 public:
  virtual void DrawTrackBall(CPB_PixelBucket* bucket, int cx, int cy) = 0;
  virtual void DrawTrackBallFill(CPB_PixelBucket* bucket, int cx, int cy) = 0;
  virtual CPB_Rect GetRect(int x, int y) const = 0;
  virtual void SetSize(int size) = 0;
  virtual int GetSize() const = 0;
  virtual void SetBlur(float blur) = 0;
  virtual float GetBlur() const = 0;
  virtual void SetClampDiffuse(int clamp) = 0;
  virtual int GetClampDiffuse() const = 0;
  virtual void SetNumDiffuseColors(int n) = 0;
  virtual int GetNumDiffuseColors() const = 0;
  virtual void SetNumSpecularColors(int n) = 0;
  virtual int GetNumSpecularColors() const = 0;
  virtual void SetForceLowBlack(unsigned char on) = 0;
  virtual unsigned char GetForceLowBlack() const = 0;
  virtual void DeleteAllLights() = 0;
  virtual bool AddLight(uint32_t colour, CPB_Point3d const& position, float c, float i) = 0;
  virtual void CopyLightMap(IPB_LightMap const& source, unsigned char litOnly) = 0;
  virtual void SetBlendBucket(CPB_PixelBucket* bucket) = 0;
  virtual CPB_PixelBucket* GetBlendBucket() const = 0;
  virtual void SetLoopCoeff(float coefficient) = 0;
  virtual float GetLoopCoeff() const = 0;
  virtual void LoopDeformation(CPB_PixelBucket* dst, CPB_PixelBucket* src, float coefficient) = 0;
  virtual bool IntensityBlend(CPB_PixelBucket* dst, CPB_PixelBucket* src) = 0;
  virtual void QuantizeColor(CPB_PixelBucket& bucket, int diffuseColors, int specularColors,
                             unsigned char forceLowBlack) = 0;
  virtual const CPB_Array<IPB_LightMap_Light*>* GetLightsArr() const = 0;
  virtual bool Release() = 0;
  virtual ~IPB_LightMap() = default;
};

class CPB_LightMap : public IPB_LightMap {
 public:
  // Five default lights (none when the array cannot hold them).
  CPB_LightMap();
  ~CPB_LightMap() override;
  CPB_LightMap(const CPB_LightMap&) = delete;
  CPB_LightMap& operator=(const CPB_LightMap&) = delete;

  // The whole pipeline; nothing without a bucket.
  void DrawTrackBall(CPB_PixelBucket* bucket, int cx, int cy) override;
  // The lit sphere of radius cx around (cx, cy) over the square of side
  // mSize, in integer arithmetic; square-root guesses carry from pixel to
  // pixel in scan order. Only 32-bit buckets; nothing for a cx of 0 or less.
  void DrawTrackBallFill(CPB_PixelBucket* bucket, int cx, int cy) override;
  CPB_Rect GetRect(int x, int y) const override;
  void SetSize(int size) override { mSize = size; }
  int GetSize() const override { return mSize; }
  void SetBlur(float blur) override { mBlur = blur; }
  float GetBlur() const override { return mBlur; }
  void SetClampDiffuse(int clamp) override { mClampDiffuse = clamp; }
  int GetClampDiffuse() const override { return mClampDiffuse; }
  void SetNumDiffuseColors(int n) override { mNumDiffuseColors = n; }
  int GetNumDiffuseColors() const override { return mNumDiffuseColors; }
  void SetNumSpecularColors(int n) override { mNumSpecularColors = n; }
  int GetNumSpecularColors() const override { return mNumSpecularColors; }
  void SetForceLowBlack(unsigned char on) override { mForceLowBlack = on; }
  unsigned char GetForceLowBlack() const override { return mForceLowBlack; }
  void DeleteAllLights() override;
  // Colour 0xRRGGBB scaled by the diffuse clamp; false when it cannot grow.
  bool AddLight(uint32_t colour, CPB_Point3d const& position, float c, float i) override;
  void CopyLightMap(IPB_LightMap const& source, unsigned char litOnly) override;
  // Only a 32-bit image of at least 254 x 254 pixels is kept (the lens
  // samples reach that far); anything else clears the blend image.
  void SetBlendBucket(CPB_PixelBucket* bucket) override;
  CPB_PixelBucket* GetBlendBucket() const override { return mBlendBucket; }
  void SetLoopCoeff(float coefficient) override { mLoopCoeff = coefficient; }
  float GetLoopCoeff() const override { return mLoopCoeff; }
  // Copies src into dst composited by its alpha, then, for a positive
  // coefficient, rewrites the disc around (127, 127) through a magnifying
  // lens. Needs 32-bit images of at least 254 x 254.
  void LoopDeformation(CPB_PixelBucket* dst, CPB_PixelBucket* src, float coefficient) override;
  // Screen-blends src over dst (resampled when the sizes differ).
  bool IntensityBlend(CPB_PixelBucket* dst, CPB_PixelBucket* src) override;
  // Quantises the darker and brighter halves to their own palettes (a count
  // of 128 or more leaves a half alone); force-low-black then cuts the
  // sphere's disc out and blackens each channel's lowest level.
  void QuantizeColor(CPB_PixelBucket& bucket, int diffuseColors, int specularColors,
                     unsigned char forceLowBlack) override;
  const CPB_Array<IPB_LightMap_Light*>* GetLightsArr() const override { return &mLights; }
  bool Release() override;

  CPB_Array<IPB_LightMap_Light*> mLights;  // owned
  int32_t mSize;
  float mBlur;
  CPB_PixelBucket* mBlendBucket;  // not owned
  float mLoopCoeff;
  int32_t mClampDiffuse;
  int32_t mNumDiffuseColors;
  int32_t mNumSpecularColors;
  unsigned char mForceLowBlack;
};

// The screen blend of the light map: the destination unchanged where the
// source's colour is 0, else a + b - ab/256 per channel with the source's
// alpha.
unsigned int PBX_ChopIntensity(unsigned int src, unsigned int dst);
