#pragma once

// The standard node kinds of the scanline engine. Each kind declares its
// inputs in a fixed order: scene files find them by internal name, the
// render evaluators by position.

#include "BArray.h"
#include "DEKesmireShaderNode.h"

struct DEKesmireLabelDecl {
  int major, minor;
  const char* fallback;
};

// One declared input of a kind. Name keys of major 0 mean "no key".
struct DEKesmireInputDecl {
  const char* internalName;
  int type;
  float a, b, c;
  int major, minor;
  // 0 no fallback, 1 the fallback text, 2 the internal name, 3 the fallback
  // text kept only without a string table.
  int fallbackKind;
  const char* fallback;
  bool global;
  bool length;
  // Menu labels: count, then (major, minor, fallback) per label.
  int numLabels;
  const DEKesmireLabelDecl* labels;
  bool labelsGlobal;
};

// One declared kind: its names, output type, evaluator name and inputs.
struct DEKesmireKindDecl {
  const char* className;
  const char* componentName;
  const char* internalName;
  int major, minor;
  const char* fallback;  // null: none
  int outputType;
  const char* evaluator;
  int numInputs;
  const DEKesmireInputDecl* inputs;
};

// Declares node as kind: names, output type and inputs.
void DEKesmireDeclareNode(DEKesmireShaderNode* node, const DEKesmireKindDecl& kind, XMLStringRes* table);
// The display text of a key by the declaration rules.
BString DEKesmireLookupName(XMLStringRes* table, int major, int minor, int fallbackKind, const char* fallback,
                            const char* internalName, bool global);

// The declaration tables of the kinds the creation table makes, for tests
// and tools.
extern const DEKesmireKindDecl* const kDEKesmireStdKinds[];
extern const int kDEKesmireNumStdKinds;

#define DE_DECLARE_STD_NODE(Class)                                                    \
  class Class : public DEKesmireShaderNode {                                          \
   public:                                                                            \
    explicit Class(XMLStringRes* table);                                              \
    static DEKesmireShaderNode* Create(XMLStringRes* table) { return new Class(table); } \
    DEKesmireShaderNode* Clone() override;                                            \
    static const DEKesmireKindDecl kDecl;

DE_DECLARE_STD_NODE(DEKesmireShaderNode_Object)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Anisotropic)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Phong)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Glossy)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Blinn)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Specular)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Clay)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Diffuse)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_ProbeLight)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Toon)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Atmosphere)
  DEKesmireInput* HighlightColorInput() override { return InputByInternalName("DepthCue_Color"); }
  DEKesmireInput* AmbientColorInput() override { return InputByInternalName("Volume_Color"); }
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Surface)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_SM3_Surface)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Skin)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Skin2)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Velvet)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Hair)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Frame_Number)
  bool HasAnimatedInput() override { return true; }
};

DE_DECLARE_STD_NODE(DEKesmireShaderNode_Fresnel_Blend)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Blender)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Edge_Blend)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_N)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_P)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Comp)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Math_Functions)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Fractal_Sum)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_fBm)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Turbulence)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Noise)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_u_Texture_Coordinate)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_v_Texture_Coordinate)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Color_Math)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_HSV)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_HSV2)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_User_Defined)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Clouds)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Spots)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Marble)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Granite)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Wood)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Tile)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Brick)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Reflect)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Refract)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_RaytraceFresnel)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Sphere_Map)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Weave)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Simple_Color)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_ColorRamp)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Cellular)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_AmbientOcclusion)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Gather)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_CustomScatter)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Scatter)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_FastScatter)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Posterize)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Wave2D)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Wave3D)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Du)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Dv)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_dPdu)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_dPdv)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_dNdu)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_dNdv)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Gamma)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Microfacet)
};
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Polygonhair)
};
// The root of a light's shader tree.
class DEActor3D;
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Light)
  DEKesmireInput* AmbientColorInput() override { return InputByInternalName("Color"); }
  DEKesmireInput* AmbientValueInput() override { return InputByInternalName("Intensity"); }
  void UpdateDravoMaterial() override {}
  // The light whose tree this node ends; set by the scanline front end.
  DEActor3D* fLightActor = nullptr;
};
// The root of the scene background's shader tree.
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Background)
  DEKesmireInput* DiffuseColorInput() override { return InputByInternalName("Diffuse_Color"); }
  DEKesmireInput* HighlightColorInput() override { return InputByInternalName("Highlight_Color"); }
  DEKesmireInput* HighlightSizeInput() override { return InputByInternalName("Roughness"); }
  DEKesmireInput* AmbientColorInput() override { return InputByInternalName("Color"); }
  DEKesmireInput* BumpInput() override { return InputByInternalName("Bump"); }
  SMP_node* MakeSMP_nodes(SMP_node* slots, float gammaExponent) override;
  int NumContainedNodes() override { return 2; }
  void UpdateDravoMaterial() override;
};

// The physically based surface root meant for the path tracer.
DE_DECLARE_STD_NODE(DEDidoviShaderNode_PhysicalSurface)
  DEKesmireInput* TransparencyInput() override { return InputByInternalName("Transparency"); }
  DEKesmireInput* BumpInput() override { return InputByInternalName("Bump"); }
  DEKesmireInput* DisplacementInput() override { return InputByInternalName("Displacement"); }
  SMP_node* MakeSMP_nodes(SMP_node* slots, float gammaExponent) override;
  int NumContainedNodes() override { return 2; }
  void UpdateDravoMaterial() override;
  virtual DEKesmireInput* ColorInput() { return InputByInternalName("Color"); }
  virtual DEKesmireInput* RoughnessInput() { return InputByInternalName("Roughness"); }
  virtual DEKesmireInput* SpecularInput() { return InputByInternalName("Specular"); }
  virtual DEKesmireInput* MetallicInput() { return InputByInternalName("Metallic"); }
  virtual DEKesmireInput* EmissionInput() { return InputByInternalName("Emission"); }
  virtual DEKesmireInput* EmissionStrengthInput() { return InputByInternalName("EmissionStrength"); }
  virtual DEKesmireInput* NormalMapInput() { return InputByInternalName("NormalMap"); }
  virtual DEKesmireInput* VolumeInput() { return InputByInternalName("Volume"); }
};
// The plain path-tracer root: surface, volume and displacement.
DE_DECLARE_STD_NODE(DEDidoviShaderNode_DidoviSurface)
};
// A volume: absorption, scattering and emission.
DE_DECLARE_STD_NODE(DEDidoviShaderNode_Volume)
};

// An image file mapped onto the surface; its "Image_Source" text is the
// file's path.
DE_DECLARE_STD_NODE(DEKesmireShaderNode_Image_Map)
  BShaderInput* ImageSourceInput() override { return InputByInternalName("Image_Source"); }
  BString ImageSourceTexture() override;
};

// The root node of an ordinary surface material for the scanline engine.
DE_DECLARE_STD_NODE(DEKesmireShaderNode_DravoSurface)
  DEKesmireInput* DiffuseColorInput() override { return InputByInternalName("Diffuse_Color"); }
  DEKesmireInput* DiffuseValueInput() override { return InputByInternalName("Diffuse_Value"); }
  DEKesmireInput* HighlightColorInput() override { return InputByInternalName("Highlight_Color"); }
  DEKesmireInput* HighlightValueInput() override { return InputByInternalName("Highlight_Value"); }
  DEKesmireInput* HighlightSizeInput() override { return InputByInternalName("Roughness"); }
  DEKesmireInput* AmbientColorInput() override { return InputByInternalName("Ambient_Color"); }
  DEKesmireInput* AmbientValueInput() override { return InputByInternalName("Ambient_Value"); }
  DEKesmireInput* TransparencyInput() override { return InputByInternalName("Transparency_Max"); }
  DEKesmireInput* TransparencyEdgeInput() override { return InputByInternalName("Transparency_Min"); }
  DEKesmireInput* TransparencyFalloffInput() override { return InputByInternalName("Transparency_Falloff"); }
  DEKesmireInput* ReflectionColorInput() override { return InputByInternalName("Reflection_Color"); }
  DEKesmireInput* ReflectionValueInput() override { return InputByInternalName("Reflection_Value"); }
  DEKesmireInput* BumpInput() override { return InputByInternalName("Bump"); }
  DEKesmireInput* DisplacementInput() override { return InputByInternalName("Displacement"); }
  DEKesmireInput* AlternateDiffuseInput() { return InputByInternalName("AlternateDiffuse"); }
  DEKesmireInput* AlternateSpecularInput() { return InputByInternalName("AlternateSpecular"); }
  DEKesmireInput* GradientBumpInput() { return InputByInternalName("Gradient_Bump"); }
  DEKesmireInput* ReflectionLiteMultInput() { return InputByInternalName("ReflectionLiteMult"); }
  DEKesmireInput* ReflectionKdMultInput() { return InputByInternalName("ReflectionKdMult"); }
  SMP_node* MakeSMP_nodes(SMP_node* slots, float gammaExponent) override;
  int NumContainedNodes() override { return 2; }
  void UpdateDravoMaterial() override;

  // The ToonID default of the next node.
  static int sNextToonId;
};

// Position i holds the declaration index of the input emitted at render
// input i of the "dravo" record; filled on the first conversion.
extern BArray<int32_t> SMPInputIndexToDravoSurfaceInputIndex;
extern bool SMPInputIndexToDravoSurfaceInputIndexBuilt;
// The material layer the scene reader is reading, or null.
class MEMaterialLayer;
extern MEMaterialLayer* gParsingMaterialLayer;
