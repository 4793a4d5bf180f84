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
  // 0 no fallback, 1 the fallback text, 2 the internal name.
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

// The declaration tables of the kinds built here, for tests and tools.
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
