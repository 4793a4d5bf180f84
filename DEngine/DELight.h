#pragma once

#include <cstdint>
#include <cstdio>

#include "DEActor3D.h"

class BFile;
class DECamera;
class MELight;

// Shadow settings of a light as the light block stores them.
struct DELightShadowSettings {
  unsigned char rayTraced = 0;  // 0: depth-map shadows
  int32_t blurRadius = 2;
  float biasMin = 0.8f;
  float biasMax = 0.8f;
  float softness = 0.0f;
  int32_t samples = 19;
};

// A light of the scene: an actor whose channels carry colour, intensity,
// placement, cone and attenuation, and whose own fields carry the light
// type, the shadow and depth-map settings, the image-based-light
// coefficients and the ambient-occlusion switches the renderers read.
class DELight : public DEActor3D {
 public:
  enum DELightType : int32_t { kInfinite = 0, kSpot = 1, kPoint = 2, kImageBased = 3, kArea = 4 };
  // A map of one texel holds no shadow; one of 8192 texels a side already
  // takes a quarter of a gigabyte, and the scanline engine renders it whole.
  static constexpr int32_t kMinDepthMapSize = 2;
  static constexpr int32_t kMaxDepthMapSize = 8192;

  DELight(ID id, DEScene* scene, DESceneObjectHandler* handler);
  // Removes the mesh-engine mirror from its scene and frees the depth maps.
  ~DELight() override;

  // Fields to their starting values; an infinite light shown as edges with a
  // "Preview" material.
  void ILight();

  bool CanBeCloned() const { return true; }
  class MEMaterial* GetMaterialPtr() const override { return OwnMaterial(0); }
  long NotifyHandler(long event, float (*matrix)[4]) override;
  void ValuesChanged() override;
  void InitParms() override;
  void DeletingProvider(BDependentProvider* p) override;

  // ---- type ------------------------------------------------------------------------
  int LightType() const { return fLightType; }
  bool IsDistant() const { return fLightType == kInfinite || fLightType == kImageBased; }
  // Sets up the type's channels, shadows and display geometry.
  void SetLightType(int type);

  // ---- on, shadows, depth maps -------------------------------------------------------
  virtual void SetLightOn(unsigned char on) { fLightOn = on; }
  virtual bool IsLightOn() const { return fLightOn != 0; }
  virtual void SetDoShadow(unsigned char on) { fDoShadow = on; }
  bool DoShadow() const { return fDoShadow != 0; }
  // On, with a shadow strength above 0 and shadows asked for.
  virtual bool WantsShadow() const { return fLightOn && fShadowStrength > 0.0f && fDoShadow; }
  // Sides from kMinDepthMapSize to kMaxDepthMapSize are taken; a smaller one
  // keeps the side the light has, a larger one is cut to the largest, each
  // with a warning.
  virtual void SetDepthMapSize(int size);
  int DepthMapSize() const { return fDepthMapSize; }
  void SetPreviewDepthMapSize(int size) { fPreviewDepthMapSize = size; }
  int PreviewDepthMapSize() const { return fPreviewDepthMapSize; }
  float ShadowStrength() const { return fShadowStrength; }
  void SetShadowStrength(float s) { fShadowStrength = s; }
  DELightShadowSettings& ShadowSettings() { return fShadow; }
  const DELightShadowSettings& ShadowSettings() const { return fShadow; }
  DECamera* DepthCamera() const { return fDepthCamera; }
  virtual void SetDepthCamera(DECamera* camera);
  // The transform of world points into (u, v, depth, w) of the depth map,
  // filled by the depth camera while the map renders.
  void SetShadowProjection(const float m[4][4]);
  const float (*ShadowProjection() const)[4] { return fShadowProjection; }

  // A zero-filled map of (size + 1)² depths; the map stays null on failure.
  virtual void AllocDepthMap();
  virtual void FreeDepthMap();
  void FreeMips();
  // One reduced map of the depth map (each texel the largest of four): 0,
  // or -1 without a map or when memory ran out.
  int CalculateShadowMips();
  float* DepthMap() const { return fDepthMap; }
  // Side of the map as allocated; lookups use it, so a size channel that
  // changes meanwhile cannot lead them outside the map.
  int DepthMapSide() const { return fDepthMapSide; }
  float* ShadowMip(int level) const { return level >= 0 && level < fMipCount ? fShadowMips[level] : nullptr; }
  int MipCount() const { return fMipCount; }
  virtual void RenderDepthMap();
  virtual void RenderPreviewDepthMap();
  // Puts the depth camera where the map is seen from: a distant light's far
  // back along its direction, looking at the scene without perspective; a
  // local light's at the light.
  void PlaceDepthCamera();
  // The lit fraction of a point already in depth-map coordinates (u, v,
  // depth); 1 is fully lit.
  virtual float GetShadowedStrength(VERTEX* p);
  // The lit fraction of a world point.
  virtual float GetWorldShadowedStrength(VERTEX* p);
  // Jittered, bilinearly blended 3x3 percentage-closer filter of map (side
  // n) at (u, v) for a point of depth z.
  static float DepthMapLookup(float* map, int n, float u, float v, float z);

  // ---- colour --------------------------------------------------------------------------
  // Each of the four is 1 unless its channel exists.
  void GetLightColor(float* r, float* g, float* b, float* intensity);
  void SetLightColor(float r, float g, float b, float intensity, bool keepIntensity, bool allKeys);
  void SetBriteness(float intensity);
  float GetBriteness();
  void UpdateSpotLiteMaterials();
  // The colour and intensity channels: by display name, internal name, code.
  DEParm* ColorChannel(int component);
  // Fields the colour and intensity channels write.
  void SetColorComponent(int component, float v) { fColor[component] = v; }
  const float* ColorCache() const { return fColor; }
  bool LightChanged() const { return fLightChanged != 0; }
  void SetLightChanged(bool on) { fLightChanged = on ? 1 : 0; }

  // ---- cone and attenuation --------------------------------------------------------------
  float ConeInnerCos() const { return fCone[0]; }
  float ConeOuterCos() const { return fCone[1]; }
  void SetConeInnerCos(float c) { fCone[0] = c; }
  void SetConeOuterCos(float c) { fCone[1] = c; }
  int AttenType() const { return fAttenType; }
  void SetAttenType(int kind) { fAttenType = kind; }
  float AttenStart() const { return fAtten[0]; }
  float AttenEnd() const { return fAtten[1]; }
  void SetAttenStart(float d) { fAtten[0] = d; }
  void SetAttenEnd(float d) { fAtten[1] = d; }

  // ---- direction ---------------------------------------------------------------------------
  void CalcLightVector(float (*view)[4]);
  const float* LightVector() const { return fLightVector; }
  const float* LightPosition() const { return fLightPosition; }
  const float* ScaledColor() const { return fScaledColor; }
  void GetLightDirection(float* x, float* y, float* z, int inCamera);
  void SetLightDirection(float x, float y, float z, int inCamera);
  bool KeepDistance() const { return fKeepDistance != 0; }

  // ---- image-based light and ambient occlusion --------------------------------------------
  void SetImageCoefficients(float (*c)[3]);
  void SetNoGammaCoefficients(float (*c)[3]);
  const float (*ImageCoefficients() const)[3] { return fImageCoefficients; }
  const float (*NoGammaCoefficients() const)[3] { return fNoGammaCoefficients; }
  // Set when the image-based coefficients must be computed again.
  unsigned char fCoefficientsOutOfDate = 1;
  float AtmosphereStrength() const { return fAtmosphereStrength; }
  void SetAtmosphereStrength(float s) { fAtmosphereStrength = s; }
  bool DoAmbientOc() const { return fDoAmbientOc != 0; }
  void SetDoAmbientOc(bool on) { fDoAmbientOc = on ? 1 : 0; }
  float AmbientOcStrength() const { return fAmbientOcStrength; }
  void SetAmbientOcStrength(float s) { fAmbientOcStrength = s; }
  bool IncludeInOpenGL() const { return fIncludeInOpenGL != 0; }
  void SetIncludeInOpenGL(bool on) { fIncludeInOpenGL = on ? 1 : 0; }
  // Scene-wide settings (0.35, 0.0035, 3 and false without a scene).
  float AoDist() const;
  float AoBias() const;
  int AoSamples() const;
  bool AoAndIDL() const;
  void SetAoDist(float v);
  void SetAoBias(float v);
  void SetAoSamples(int v);
  void SetAoAndIDL(bool v);

  // ---- mesh-engine mirror and output ---------------------------------------------------------
  MELight* MeLight() const { return fMeLight; }
  // Creates the mirror and adds it to the mesh-engine scene, once.
  void SetUpMELight();
  int UpdateDlist(float (*view)[4]) override;
  int DrawDList();
  bool CalcZBounds(float (*view)[4], float* zMin, float* zMax) override;
  // The light's statement of a RIB-style scene description.
  void WriteRIB(FILE* file);
  // The light block of the scene text; false when a print failed.
  bool DoSave(BFile* file) override;

  // The object a read light hands its depth camera to instead of itself.
  DESceneObject* PendingLightReference() const { return fPendingLightRef; }
  void SetPendingLightReference(DESceneObject* ref) { fPendingLightRef = ref; }

 private:
  void LoadTypeGeometry(int type);

  float fColor[4];
  float fCone[2];
  int32_t fAttenType;
  float fAtten[2];
  float fLightVector[3];
  float fLightPosition[3];
  float fScaledColor[3];
  unsigned char fLightChanged;
  float* fDepthMap;
  int32_t fDepthMapSide = 0;
  float** fShadowMips;
  int32_t fMipCount;
  float fShadowStrength;
  DECamera* fDepthCamera;
  float fShadowProjection[4][4];
  int32_t fDepthMapSize;
  // The last side asked for and not taken, so that a channel asking for it
  // again at every pose warns once.
  int64_t fRefusedDepthMapSize = kNoRefusedDepthMapSize;
  static constexpr int64_t kNoRefusedDepthMapSize = INT64_MIN;
  int32_t fPreviewDepthMapSize;
  int32_t fLightType;
  int32_t fKeepDistance;
  float fAtmosphereStrength;
  float fImageCoefficients[9][3];
  float fNoGammaCoefficients[9][3];
  unsigned char fDoShadow;
  unsigned char fLightOn;
  unsigned char fDoAmbientOc;
  unsigned char fIncludeInOpenGL;
  float fAmbientOcStrength;
  MELight* fMeLight;
  DESceneObject* fPendingLightRef;
  DELightShadowSettings fShadow;
};

// The mesh engine's calls around drawing a light's mirror: 0, -1 without a
// mesh-engine light, -2 without a light.
int meEngineLightPrepareProc(MELight* meLight, DELight* light);
int meEngineLightEndProc(MELight* meLight, void* data);

// Writes the scene's lights (with their depth cameras) to a light-set file;
// true on success.
bool WriteLightSet(DEScene* scene, const char* name, const char* folder, bool selectionOnly, bool fullPath,
                   bool skipRangeQuery, bool setFlags);
// Reads a light-set file into the scene: mode 1 replaces the lights, mode 2
// switches the old ones off, other modes keep them. 1, or 0 when the file
// could not be read (the lights are then left as they were).
int ReadLightSet(DEScene* scene, const char* name, const char* folder, bool fullPath, int mode);

// A light's hidden shadow camera with its placement channels, parented to
// the light and added to the scene (not yet the light's depth camera).
DECamera* DENewDepthCamera(DEScene* scene, DELight* light, const char* internalName, int channelFlags);

// The scene reader's handler of a "light" block.
class DEParser;
void* varnikDocCmd_lightBlock(BFile* file, DEParser* parser, char* keyword, char* name, void* item);

// Depth-cue range of the preview and its switches.
extern float gZMin;
extern float gZMax;
extern bool gDepthCue;
extern bool gGroundShadows;
extern unsigned char gWritingQuickTime;

// Tells the user when none of the scene's lights is on (the picture then
// shows only the background and what glows by itself); says nothing when
// one is. Returns whether one is.
bool DEWarnWhenSceneIsUnlit(DEScene* scene);
