#pragma once

#include <cstdint>

#include "BArray.h"
#include "BDependentProvider.h"
#include "BString.h"

class BShaderTree;
class MEMaterialLayer;

// Colour of the mesh engine: red, green, blue, alpha.
struct MEMaterialColor4 {
  MEMaterialColor4() : r(0.0f), g(0.0f), b(0.0f), a(1.0f) {}
  MEMaterialColor4(float red, float green, float blue, float alpha)
      : r(red), g(green), b(blue), a(alpha) {}
  float r, g, b, a;
};

// The placement of one texture on a material (texture, reflection,
// transparency, bump): scale and offset of the texture coordinates, the
// image-mapped mode, mirroring and strength; copied whole with the material.
struct MEMaterialMapInfo {
  float uScale = 1.0f;
  float vScale = 1.0f;
  float uOffset = 0.0f;
  float vOffset = 0.0f;
  int32_t imageMapped = 0;
  bool mirrorU = false;
  bool mirrorV = false;
  float textureStrength = 1.0f;
};
typedef MEMaterialMapInfo TMapUVInfo;

// The mesh engine's material: the classic surface values, the preview
// display mode with its colours, and an ordered list of named layers, each
// holding a shader tree of the scene engine. The scene engine binds its
// address to the material entries of meshes (BGeomMaterial's host pointer);
// mesh code reads the classic surface values, sorts by the texture
// identifiers and copies the whole set from one material to another.
//
// The material depends on its supervisor (the object it belongs to) and
// forgets it when the supervisor goes. On destruction it leaves the current
// scene's material list.
class MEMaterial : public BDependentProvider {
 public:
  // Display flag bits.
  enum : uint64_t {
    kSmooth = 0x1,
    kFilled = 0x4,
    kLines = 0x8,
    kCullBackfaces = 0x10,
    kTextured = 0x40,
    kToon = 0x80,
    kOutline = 0x100,
    kPickPass = 0x200,
    kYieldsNameOnMerge = 0x800,    // takes the suffixed name when merged with an equally named one
    kKsIgnoreTexture = 0x1000,     // "ksIgnoreTexture"
    kReflectThruLights = 0x2000,   // "reflectThruLights"
    kReflectThruKd = 0x4000,       // "reflectThruKd"
    kInitialFlag = 0x40000,
    kFollowsScene = 0x100000,      // an object's display material: use the scene's default material
    kLined = 0x800000,             // set by the lined display modes
    kDepthDisplay = 0x1000000,
    kNormalsDisplay = 0x2000000,
    kModeBits = 0x32003EF          // cleared by every display-mode setter
  };

  // Map indices are 1 ("no map yet") when index is non-zero, -1 otherwise.
  // Starts with one layer, "Base", and depends on supervisor when given.
  explicit MEMaterial(int index = 1, BDependentProvider* supervisor = nullptr);
  ~MEMaterial() override;
  MEMaterial(const MEMaterial&) = delete;
  MEMaterial& operator=(const MEMaterial&) = delete;

  // Forgets the supervisor when p is it, then unlinks p.
  void DeletingProvider(BDependentProvider* p) override;

  virtual void SetInternalName(const char* name);
  virtual void SetExternalName(const char* name);
  virtual void SetInternalName(const BString& name);
  virtual void SetExternalName(const BString& name);

  const BString& InternalName() const { return fInternalName; }
  const BString& ExternalName() const { return fExternalName; }
  bool IsTranslucent() const { return fTransparency > 0.01f; }

  // Makes the material depend on supervisor (when not null) and stores it;
  // the old supervisor is not told.
  void SetSupervisor(BDependentProvider* supervisor);

  // Layers.
  long NumLayers() const { return fLayers.fCount; }
  // Null out of range.
  MEMaterialLayer* Layer(long i) const;
  // -1 when not a layer of this material.
  long FindLayerIndex(MEMaterialLayer* layer) const;
  // "Base" without layers, else the first free "Layer_<n>" external name.
  BString SuggestedNewLayerName() const;
  // Whether a layer has exactly this external (or internal) name.
  bool LayerNameExists(const char* name, bool external) const;
  // name when free; otherwise the first free of "Base_<n>", "Layer_<n>" or
  // "<name> <n>", counting from 1.
  BString UniqueLayerName(const char* name, bool external) const;
  // Appends a layer with both names made unique; its index.
  long CreateNewLayer(const char* internalName, const char* externalName);
  // Inserts a layer at index (0 to the count) with a unique internal name
  // and the external name as given. Null, and no layer made, for any other
  // index.
  MEMaterialLayer* InsertNewLayer(long index, const char* internalName, const char* externalName);
  // Removes and deletes a layer; false when absent.
  bool RemoveLayer(long index);
  bool RemoveLayer(MEMaterialLayer* layer);
  // Deletes every layer, the last first.
  void RemoveAllLayers();
  // Forgets every tree, deletes every layer and empties the list.
  void ClearLayers();
  BShaderTree* KesmireShaderTree(long index) const;
  // Nothing when there is no layer at index.
  void SetKesmireShaderTree(long index, void* tree);
  // Empty out of range.
  BString TreeHash(long index) const;
  // Asks the current scene's delegate to hash the layer trees.
  void ComputeShaderHash(bool flag);

  // Preview shader sources of a layer; empty without a compiled shader.
  BString GetVertexShaderSource(long index);
  BString GetFragmentShaderSource(long index);

  // Display modes: colours from the current scene, back-face culling from
  // its draw engine's options, then the mode bits.
  void SetSilhouetteMode();
  void SetOutlineMode();
  void SetSmoothOutlinedMode();
  void SetWireMode();
  void SetHidLineMode();
  void SetLitWireMode();
  void SetFlatMode();
  void SetFlatLinedMode();
  void SetSmoothMode();
  void SetSmoothLinedMode();
  void SetTexturedLinedMode();
  void SetSmoothTexturedMode();
  void SetDepthMode();
  void SetNormalsMode();
  void SetToonShadedMode();
  void SetToonShadedOutlinedMode();

  // Edge-line offset and colour from layer 0's tree.
  float TarnlineOffset() const;
  MEMaterialColor4 TarnlineColor() const;

  // Next material in the owner's chain.
  MEMaterial* fNext;
  // Owned, each null or made with new.
  MEMaterialMapInfo* fMapInfo[4];
  // Owned map file paths (strdup/free), null when unset.
  char* fTextureMapFile;
  char* fAmbientMapFile;
  char* fReflectionMapFile;
  char* fTransparencyMapFile;
  char* fBumpMapFile;
  char* fSpecularMapFile;
  BString fIdentifier;
  BArray<MEMaterialLayer*> fLayers;  // owned
  BString fInternalName;
  BString fExternalName;
  // Display flags.
  uint64_t fFlags;
  // Reserved.
  uint64_t fFlags2;
  MEMaterialColor4 fDisplayColor;
  MEMaterialColor4 fKdColor;
  MEMaterialColor4 fKsColor;
  MEMaterialColor4 fKaColor;
  MEMaterialColor4 fTextureColor;
  MEMaterialColor4 fReflectionColor;
  MEMaterialColor4 fLineColor;
  MEMaterialColor4 fFurtherColor1;
  MEMaterialColor4 fFurtherColor2;
  float fNsExponent;
  float fBumpStrength;
  float fReflectionStrength;
  float fTMin;
  float fTMax;
  float fTExpo;
  // Edge lines are drawn for this material.
  unsigned char fTarnline;
  // Texture, ambient, reflection, transparency, bump, a sixth and the
  // specular map; below 2 means no map.
  int32_t fTextureMapIndex;
  int32_t fAmbientMapIndex;
  int32_t fReflectionMapIndex;
  int32_t fTransparencyMapIndex;
  int32_t fBumpMapIndex;
  int32_t fSixthMapIndex;
  int32_t fSpecularMapIndex;
  int32_t fBumpGradientMode;
  // Not owned.
  BDependentProvider* fSupervisor;
  // Set when the material's preview shader must be rebuilt.
  unsigned char fShaderDirty;
  // Above 0.01 the material counts as translucent.
  float fTransparency;
  // 1 or less means none.
  int fTextureId;
  // Sorts translucent elements.
  int fTextureId2;
  // The label given with the texture map from outside; empty without one.
  BString fTextureLabel;
  // The two sizes of the marks a marker object (an actor's origin) is drawn
  // with, as a fraction of the view; 0 leaves the draw engine's own.
  float fMarkerSizes[2] = {0.0f, 0.0f};

 private:
  enum ColorSource { kFromForeground, kFromLine, kBlack };
  void ApplyDisplayMode(ColorSource display, ColorSource line, bool lined, uint64_t modeBits);
};
