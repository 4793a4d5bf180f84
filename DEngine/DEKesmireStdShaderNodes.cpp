#include "DEKesmireStdShaderNodes.h"

#include <cmath>
#include <cstring>

#include "DEKesmireShaderTree.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "PB_Assert.h"
#include "TR_Platform.h"
#include "TR_Shading.h"
#include "XMLStringRes.h"

namespace {

const char* const kSourceFile = "DEngine/DEKesmireStdShaderNodes";

void Assert(unsigned line) { PB_CallAssert_(kSourceFile, line); }

bool Same(const char* a, const char* b) { return strcmp(a ? a : "", b ? b : "") == 0; }

}  // namespace

BArray<int32_t> SMPInputIndexToDravoSurfaceInputIndex(8, 4);
bool SMPInputIndexToDravoSurfaceInputIndexBuilt = false;
MEMaterialLayer* gParsingMaterialLayer = nullptr;
int DEKesmireShaderNode_DravoSurface::sNextToonId = 1;

BString DEKesmireLookupName(XMLStringRes* table, int major, int minor, int fallbackKind, const char* fallback,
                            const char* internalName, bool global) {
  if (global) return XMLStringResGetLocStr(major, minor, fallbackKind == 1 ? fallback : nullptr);
  BString text;
  if (fallbackKind == 2) text = internalName;
  if (table && !table->GetStringRes(major, minor, text, true, true) && fallbackKind == 1) text = fallback;
  if (!table && fallbackKind == 1) text = fallback;
  if (text.IsEmpty() && fallbackKind != 1) Assert(__LINE__);
  return text;
}

void DEKesmireDeclareNode(DEKesmireShaderNode* node, const DEKesmireKindDecl& kind, XMLStringRes* table) {
  if (kind.outputType == 6) {
    if (DEKesmireOutput* out = node->Output(0)) out->SetType(6);
  }
  node->fStringRes = table;
  node->SetComponentName(kind.componentName);
  node->SetInternalName(kind.internalName);
  node->fDisplayName = DEKesmireLookupName(table, kind.major, kind.minor, kind.fallback ? 1 : 0, kind.fallback,
                                           kind.internalName, false);
  for (int i = 0; i < kind.numInputs; ++i) {
    const DEKesmireInputDecl& d = kind.inputs[i];
    DEKesmireInput* input = new DEKesmireInput();
    input->SetInternalName(d.internalName);
    input->SetName(DEKesmireLookupName(table, d.major, d.minor, d.fallbackKind, d.fallback, d.internalName, d.global)
                       .c_str());
    input->fType = d.type;
    input->SetTheColor(d.a, d.b, d.c);
    for (int l = 0; l < d.numLabels; ++l) {
      const DEKesmireLabelDecl& label = d.labels[l];
      input->fMenuEntries.Append(
          DEKesmireLookupName(table, label.major, label.minor, 1, label.fallback, nullptr, d.labelsGlobal));
    }
    if (d.length) input->fIsDistance = 1;
    node->AddInput(input);
  }
}

namespace {
const DEKesmireInputDecl kObjectInputs[] = {
    {"Color", 1, 1.0f, 1.0f, 1.0f, 82, 76, 1, "Color", false, false, 0, nullptr, false},
    {"Opacity", 1, 1.0f, 1.0f, 1.0f, 82, 77, 1, "Opacity", false, false, 0, nullptr, false},
    {"Bump", 0, 0.0f, 0.0f, 10.0f, 82, 78, 1, "Bump", false, false, 0, nullptr, false},
    {"Displacement", 0, 0.0f, 0.0f, 10.0f, 82, 79, 1, "Displacement", false, false, 0, nullptr, false},
};
}  // namespace

const DEKesmireKindDecl DEKesmireShaderNode_Object::kDecl = {"DEKesmireShaderNode_Object", "object", "Object", 82, 75, "Object", 1, "SMP_shadernode_object", 4, kObjectInputs};
namespace {
const DEKesmireInputDecl kAnisotropicInputs[] = {
    {"Specular_Color", 1, 1.0f, 1.0f, 1.0f, 82, 89, 0, nullptr, false, false, 0, nullptr, false},
    {"Specular_Value", 0, 1.0f, 0.0f, 1.0f, 82, 90, 0, nullptr, false, false, 0, nullptr, false},
    {"u_Roughness", 0, 0.05f, 0.0f, 1.0f, 82, 91, 0, nullptr, false, false, 0, nullptr, false},
    {"v_Roughness", 0, 0.05f, 0.0f, 1.0f, 82, 92, 0, nullptr, false, false, 0, nullptr, false},
    {"Rotation", 0, 0.0f, 0.0f, 1.0f, 10005, 4, 1, "Rotation", true, false, 0, nullptr, false},
    {"Normals_Forward", 4, 0.0f, 0.0f, 1.0f, 82, 560, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace

const DEKesmireKindDecl DEKesmireShaderNode_Anisotropic::kDecl = {"DEKesmireShaderNode_Anisotropic", "aniso", "Anisotropic", 82, 88, nullptr, 6, "SMP_shadernode_aniso", 6, kAnisotropicInputs};
namespace {
const DEKesmireInputDecl kPhongInputs[] = {
    {"Specular_Color", 1, 1.0f, 1.0f, 1.0f, 82, 97, 0, nullptr, false, false, 0, nullptr, false},
    {"Specular_Value", 0, 1.0f, 0.0f, 1.0f, 82, 98, 0, nullptr, false, false, 0, nullptr, false},
    {"Size", 0, 0.05f, 0.0f, 1.0f, 82, 99, 0, nullptr, false, false, 0, nullptr, false},
    {"Normals_Forward", 4, 0.0f, 0.0f, 1.0f, 82, 560, 2, nullptr, false, false, 0, nullptr, false},
};
}  // namespace

const DEKesmireKindDecl DEKesmireShaderNode_Phong::kDecl = {"DEKesmireShaderNode_Phong", "phong", "Phong", 82, 96, nullptr, 6, "SMP_shadernode_phong", 4, kPhongInputs};
namespace {
const DEKesmireInputDecl kGlossyInputs[] = {
    {"Specular_Color", 1, 1.0f, 1.0f, 1.0f, 82, 101, 0, nullptr, false, false, 0, nullptr, false},
    {"Ks", 0, 1.0f, 0.0f, 1.0f, 82, 102, 0, nullptr, false, false, 0, nullptr, false},
    {"Roughness", 0, 0.1f, 0.0f, 1.0f, 82, 103, 0, nullptr, false, false, 0, nullptr, false},
    {"Sharpness", 0, 0.1f, 0.0f, 1.0f, 82, 104, 0, nullptr, false, false, 0, nullptr, false},
    {"Normals_Forward", 4, 0.0f, 0.0f, 1.0f, 82, 560, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace

const DEKesmireKindDecl DEKesmireShaderNode_Glossy::kDecl = {"DEKesmireShaderNode_Glossy", "glossy", "Glossy", 82, 100, nullptr, 6, "SMP_shadernode_glossy", 5, kGlossyInputs};
namespace {
const DEKesmireInputDecl kBlinnInputs[] = {
    {"Specular_Color", 1, 1.0f, 1.0f, 1.0f, 82, 106, 0, nullptr, false, false, 0, nullptr, false},
    {"Eccentricity", 0, 0.5f, 0.0f, 1.0f, 82, 107, 0, nullptr, false, false, 0, nullptr, false},
    {"SpecularRollOff", 0, 0.1f, 0.0f, 1.0f, 82, 108, 0, nullptr, false, false, 0, nullptr, false},
    {"Reflectivity", 0, 1.0f, 0.0f, 1.0f, 82, 109, 0, nullptr, false, false, 0, nullptr, false},
    {"Normals_Forward", 4, 0.0f, 0.0f, 1.0f, 82, 560, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace

const DEKesmireKindDecl DEKesmireShaderNode_Blinn::kDecl = {"DEKesmireShaderNode_Blinn", "blinn", "Blinn", 82, 105, nullptr, 6, "SMP_shadernode_blinn", 5, kBlinnInputs};
namespace {
const DEKesmireInputDecl kSpecularInputs[] = {
    {"Specular_Color", 1, 1.0f, 1.0f, 1.0f, 82, 111, 0, nullptr, false, false, 0, nullptr, false},
    {"Specular_Value", 0, 1.0f, 0.0f, 1.0f, 82, 112, 0, nullptr, false, false, 0, nullptr, false},
    {"Roughness", 0, 0.05f, 0.0f, 1.0f, 82, 113, 0, nullptr, false, false, 0, nullptr, false},
    {"Normals_Forward", 4, 0.0f, 0.0f, 1.0f, 82, 560, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace

const DEKesmireKindDecl DEKesmireShaderNode_Specular::kDecl = {"DEKesmireShaderNode_Specular", "specular", "Specular", 82, 110, nullptr, 6, "SMP_shadernode_specular", 4, kSpecularInputs};
namespace {
const DEKesmireInputDecl kClayInputs[] = {
    {"Color", 1, 1.0f, 1.0f, 1.0f, 82, 193, 0, nullptr, false, false, 0, nullptr, false},
    {"Kd", 0, 1.0f, 0.0f, 1.0f, 82, 194, 0, nullptr, false, false, 0, nullptr, false},
    {"Roughness", 0, 0.1f, 0.0f, 1.0f, 82, 195, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace

const DEKesmireKindDecl DEKesmireShaderNode_Clay::kDecl = {"DEKesmireShaderNode_Clay", "clay", "Clay", 82, 192, nullptr, 6, "SMP_shadernode_clay", 3, kClayInputs};
namespace {
const DEKesmireInputDecl kDiffuseInputs[] = {
    {"Diffuse_Color", 1, 1.0f, 1.0f, 1.0f, 82, 197, 0, nullptr, false, false, 0, nullptr, false},
    {"Diffuse_Value", 0, 1.0f, 0.0f, 1.0f, 82, 198, 0, nullptr, false, false, 0, nullptr, false},
    {"Normals_Forward", 4, 0.0f, 0.0f, 1.0f, 82, 560, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace

const DEKesmireKindDecl DEKesmireShaderNode_Diffuse::kDecl = {"DEKesmireShaderNode_Diffuse", "diffuse", "Diffuse", 82, 196, nullptr, 6, "SMP_shadernode_diffuse", 3, kDiffuseInputs};
namespace {
const DEKesmireInputDecl kProbeLightInputs[] = {
    {"Exposure", 0, 4.0f, 0.0f, 16.0f, 82, 200, 0, nullptr, false, false, 0, nullptr, false},
    {"Saturation", 0, 1.0f, 0.0f, 2.0f, 82, 201, 0, nullptr, false, false, 0, nullptr, false},
    {"SurfaceColor", 1, 1.0f, 1.0f, 1.0f, 82, 202, 0, nullptr, false, false, 0, nullptr, false},
    {"L00", 2, 0.078908f, 0.04371f, 0.054161f, 82, 203, 0, nullptr, false, false, 0, nullptr, false},
    {"L1_1", 2, 0.039499f, 0.034989f, 0.060488f, 82, 204, 0, nullptr, false, false, 0, nullptr, false},
    {"L10", 2, -0.033974f, -0.018236f, -0.02694f, 82, 205, 0, nullptr, false, false, 0, nullptr, false},
    {"L11", 2, -0.029213f, -0.005562f, 0.000944f, 82, 206, 0, nullptr, false, false, 0, nullptr, false},
    {"L2_2", 2, -0.011141f, -0.00509f, -0.012231f, 82, 207, 0, nullptr, false, false, 0, nullptr, false},
    {"L2_1", 2, -0.02624f, -0.022401f, -0.047479f, 82, 208, 0, nullptr, false, false, 0, nullptr, false},
    {"L2_0", 2, -0.01557f, -0.009471f, -0.014733f, 82, 209, 0, nullptr, false, false, 0, nullptr, false},
    {"L21", 2, 0.056014f, 0.021444f, 0.013915f, 82, 210, 0, nullptr, false, false, 0, nullptr, false},
    {"L22", 2, 0.021205f, -0.005432f, -0.030374f, 82, 211, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace

const DEKesmireKindDecl DEKesmireShaderNode_ProbeLight::kDecl = {"DEKesmireShaderNode_ProbeLight", "probeLight", "ProbeLight", 82, 199, nullptr, 6, "SMP_shadernode_probelight", 12, kProbeLightInputs};
namespace {
const DEKesmireLabelDecl kToon_Outline_Mode_Labels[] = {{82, 570, "Original"}, {82, 571, "Improved"}};
const DEKesmireInputDecl kToonInputs[] = {
    {"LightColor", 1, 1.0f, 0.8f, 0.5f, 82, 213, 0, nullptr, false, false, 0, nullptr, false},
    {"DarkColor", 1, 0.5f, 0.2f, 0.0f, 82, 214, 0, nullptr, false, false, 0, nullptr, false},
    {"InkColor", 1, 0.2f, 0.1f, 0.0f, 82, 215, 0, nullptr, false, false, 0, nullptr, false},
    {"Spread", 0, 0.2f, 0.0f, 1.0f, 82, 216, 0, nullptr, false, false, 0, nullptr, false},
    {"LineWidth", 0, 1.0f, 0.0f, 10.0f, 82, 217, 0, nullptr, false, false, 0, nullptr, false},
    {"Normals_Forward", 4, 0.0f, 0.0f, 1.0f, 82, 560, 0, nullptr, false, false, 0, nullptr, false},
    {"Outline_Mode", 6, 1.0f, 1.0f, 2.0f, 82, 665, 1, "Outline Mode", true, false, 2, kToon_Outline_Mode_Labels, false},
};
}  // namespace

const DEKesmireKindDecl DEKesmireShaderNode_Toon::kDecl = {"DEKesmireShaderNode_Toon", "toon", "Toon", 82, 212, nullptr, 6, "SMP_shadernode_toon", 7, kToonInputs};
namespace {
const DEKesmireInputDecl kAtmosphereInputs[] = {
    {"DepthCue_On", 4, 0.0f, 0.0f, 1.0f, 82, 255, 0, nullptr, false, false, 0, nullptr, false},
    {"Volume_On", 4, 0.0f, 0.0f, 1.0f, 82, 256, 0, nullptr, false, false, 0, nullptr, false},
    {"DepthCue_Color", 1, 0.0f, 0.0f, 0.0f, 82, 257, 0, nullptr, false, false, 0, nullptr, false},
    {"DepthCue_StartDistance", 0, 300.0f, 0.0f, 1000.0f, 82, 258, 0, nullptr, false, true, 0, nullptr, false},
    {"DepthCue_EndDistance", 0, 1500.0f, 0.0f, 1000.0f, 82, 259, 0, nullptr, false, true, 0, nullptr, false},
    {"Volume_Color", 1, 1.0f, 1.0f, 1.0f, 82, 260, 0, nullptr, false, false, 0, nullptr, false},
    {"Volume_Density", 0, 0.025f, 0.0f, 1.0f, 82, 261, 0, nullptr, false, false, 0, nullptr, false},
    {"Volume_StepSize", 0, 10.0f, 0.0f, 100.0f, 82, 262, 0, nullptr, false, true, 0, nullptr, false},
    {"Volume_Noise", 0, 0.0f, 0.0f, 1.0f, 82, 263, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace

const DEKesmireKindDecl DEKesmireShaderNode_Atmosphere::kDecl = {"DEKesmireShaderNode_Atmosphere", "atmosphere", "Atmosphere", 82, 254, nullptr, 1, "SMP_shadernode_atmosphere", 9, kAtmosphereInputs};
namespace {
const DEKesmireInputDecl kSurfaceInputs[] = {
    {"Diffuse", 1, 0.35f, 0.5f, 0.75f, 82, 268, 0, nullptr, false, false, 0, nullptr, false},
    {"Specular", 1, 1.0f, 1.0f, 1.0f, 82, 269, 0, nullptr, false, false, 0, nullptr, false},
    {"Ambient", 1, 0.1f, 0.1f, 0.1f, 82, 270, 0, nullptr, false, false, 0, nullptr, false},
    {"Translucence", 1, 0.0f, 0.0f, 0.0f, 82, 271, 0, nullptr, false, false, 0, nullptr, false},
    {"Reflection", 1, 0.0f, 0.0f, 0.0f, 82, 272, 0, nullptr, false, false, 0, nullptr, false},
    {"Refraction", 1, 0.0f, 0.0f, 0.0f, 82, 273, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace

const DEKesmireKindDecl DEKesmireShaderNode_Surface::kDecl = {"DEKesmireShaderNode_Surface", "surface", "Surface", 82, 267, nullptr, 6, "SMP_shadernode_surface", 6, kSurfaceInputs};
namespace {
const DEKesmireInputDecl kSM3_SurfaceInputs[] = {
    {"Diffuse_Color", 1, 0.35f, 0.5f, 0.75f, 82, 275, 0, nullptr, false, false, 0, nullptr, false},
    {"Diffuse_Value", 0, 1.0f, 0.0f, 10.0f, 82, 276, 0, nullptr, false, false, 0, nullptr, false},
    {"Specular_Color", 1, 1.0f, 1.0f, 1.0f, 82, 277, 0, nullptr, false, false, 0, nullptr, false},
    {"Specular_Value", 0, 1.0f, 0.0f, 10.0f, 82, 278, 0, nullptr, false, false, 0, nullptr, false},
    {"Ambient_Color", 1, 0.1f, 0.1f, 0.1f, 82, 279, 0, nullptr, false, false, 0, nullptr, false},
    {"Ambient_Value", 0, 0.05f, 0.0f, 1000.0f, 82, 280, 0, nullptr, false, false, 0, nullptr, false},
    {"Translucence_Color", 1, 0.0f, 0.0f, 0.0f, 82, 281, 0, nullptr, false, false, 0, nullptr, false},
    {"Translucence_Value", 0, 1.0f, 0.0f, 10.0f, 82, 282, 0, nullptr, false, false, 0, nullptr, false},
    {"Reflection_Color", 1, 0.0f, 0.0f, 0.0f, 82, 283, 0, nullptr, false, false, 0, nullptr, false},
    {"Reflection_Value", 0, 0.1f, 0.0f, 10.0f, 82, 284, 0, nullptr, false, false, 0, nullptr, false},
    {"Refraction_Color", 1, 0.0f, 0.0f, 0.0f, 82, 285, 0, nullptr, false, false, 0, nullptr, false},
    {"Refraction_Value", 0, 0.05f, 0.0f, 10.0f, 82, 286, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace

const DEKesmireKindDecl DEKesmireShaderNode_SM3_Surface::kDecl = {"DEKesmireShaderNode_SM3_Surface", "sm3surface", "SM3_Surface", 82, 274, nullptr, 6, "SMP_shadernode_sm3surface", 12, kSM3_SurfaceInputs};
namespace {
const DEKesmireInputDecl kSkinInputs[] = {
    {"SkinColor", 1, 0.8862745f, 0.65882355f, 0.5764706f, 82, 288, 0, nullptr, false, false, 0, nullptr, false},
    {"SheenColor", 1, 1.0f, 0.9607843f, 0.92156863f, 82, 289, 0, nullptr, false, false, 0, nullptr, false},
    {"Ka", 0, 0.25f, 0.0f, 1.0f, 82, 290, 0, nullptr, false, false, 0, nullptr, false},
    {"Kd", 0, 2.0f, 0.0f, 10.0f, 82, 291, 0, nullptr, false, false, 0, nullptr, false},
    {"Ks", 0, 1.5f, 0.0f, 10.0f, 82, 292, 0, nullptr, false, false, 0, nullptr, false},
    {"Thickness", 0, 0.5f, 0.0f, 4.0f, 82, 293, 0, nullptr, false, false, 0, nullptr, false},
    {"eta", 0, 1.4f, 1.0f, 2.0f, 82, 294, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace

const DEKesmireKindDecl DEKesmireShaderNode_Skin::kDecl = {"DEKesmireShaderNode_Skin", "skin", "Skin", 82, 287, nullptr, 6, "SMP_shadernode_skin", 7, kSkinInputs};
namespace {
const DEKesmireInputDecl kSkin2Inputs[] = {
    {"Color", 1, 1.0f, 1.0f, 1.0f, 82, 578, 0, nullptr, false, false, 0, nullptr, false},
    {"Texture_Detail", 0, 0.5f, 0.0f, 1.0f, 82, 625, 2, nullptr, false, false, 0, nullptr, false},
    {"Specularity", 0, 1.0f, 0.0f, 10.0f, 82, 617, 0, nullptr, false, false, 0, nullptr, false},
    {"HighlightSize", 0, 0.3f, 0.0f, 1.0f, 82, 618, 0, nullptr, false, false, 0, nullptr, false},
    {"maxError", 0, 0.2f, 0.0f, 1.0f, 82, 619, 0, nullptr, false, false, 0, nullptr, false},
    {"Scatter_Group", 5, 1.0f, 0.0f, 32768.0f, 82, 634, 2, nullptr, false, false, 0, nullptr, false},
};
}  // namespace

const DEKesmireKindDecl DEKesmireShaderNode_Skin2::kDecl = {"DEKesmireShaderNode_Skin2", "skin2", "skin2", 82, 605, nullptr, 6, "SMP_shadernode_skin2", 6, kSkin2Inputs};
namespace {
const DEKesmireInputDecl kVelvetInputs[] = {
    {"Velvet_Color", 1, 0.0f, 0.25f, 1.0f, 82, 296, 0, nullptr, false, false, 0, nullptr, false},
    {"Velvet_Sheen", 1, 0.25f, 0.25f, 0.25f, 82, 297, 0, nullptr, false, false, 0, nullptr, false},
    {"Ka", 0, 0.0f, 0.0f, 1.0f, 82, 298, 0, nullptr, false, false, 0, nullptr, false},
    {"Kd", 0, 0.5f, 0.0f, 1.0f, 82, 299, 0, nullptr, false, false, 0, nullptr, false},
    {"Ks", 0, 0.1f, 0.0f, 1.0f, 82, 300, 0, nullptr, false, false, 0, nullptr, false},
    {"Roughness", 0, 0.05f, 0.0f, 1.0f, 82, 301, 0, nullptr, false, false, 0, nullptr, false},
    {"Edginess", 0, 10.0f, 0.0f, 20.0f, 82, 302, 0, nullptr, false, false, 0, nullptr, false},
    {"Normals_Forward", 4, 0.0f, 0.0f, 1.0f, 82, 560, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace

const DEKesmireKindDecl DEKesmireShaderNode_Velvet::kDecl = {"DEKesmireShaderNode_Velvet", "velvet", "Velvet", 82, 295, nullptr, 6, "SMP_shadernode_velvet", 8, kVelvetInputs};
namespace {
const DEKesmireInputDecl kHairInputs[] = {
    {"Root_Color", 1, 0.25f, 0.1f, 0.0f, 82, 326, 0, nullptr, false, false, 0, nullptr, false},
    {"Tip_Color", 1, 1.0f, 1.0f, 0.5f, 82, 327, 0, nullptr, false, false, 0, nullptr, false},
    {"Specular_Color", 1, 0.8f, 0.6f, 0.4f, 82, 328, 0, nullptr, false, false, 0, nullptr, false},
    {"Roughness", 0, 0.04f, 0.001f, 10.0f, 82, 427, 0, nullptr, false, false, 0, nullptr, false},
    {"Root_Transparency", 0, 0.1f, 0.0f, 1.0f, 82, 329, 0, nullptr, false, false, 0, nullptr, false},
    {"Opaque_In_Shadow", 4, 0.0f, 0.0f, 1.0f, 82, 563, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace

const DEKesmireKindDecl DEKesmireShaderNode_Hair::kDecl = {"DEKesmireShaderNode_Hair", "hair", "Hair", 82, 325, nullptr, 6, "SMP_shadernode_hair", 6, kHairInputs};
namespace {
}  // namespace

const DEKesmireKindDecl DEKesmireShaderNode_Frame_Number::kDecl = {"DEKesmireShaderNode_Frame_Number", "frame_number", "Frame_Number", 82, 187, nullptr, 1, "SMP_shadernode_framenumber", 0, nullptr};
namespace {
const DEKesmireLabelDecl kDravoSurface_Gradient_Mode_Labels[] = {{58, 495, "Gradient Bump"}, {58, 496, "Normal Map (tangent space)"}, {58, 497, "Normal Map (object space)"}};
const DEKesmireInputDecl kDravoSurfaceInputs[] = {
    {"Diffuse_Color", 1, 0.35f, 0.5f, 0.75f, 82, 423, 0, nullptr, false, false, 0, nullptr, false},
    {"Diffuse_Value", 0, 1.0f, 0.0f, 10.0f, 82, 424, 0, nullptr, false, false, 0, nullptr, false},
    {"Highlight_Color", 1, 1.0f, 1.0f, 1.0f, 82, 425, 0, nullptr, false, false, 0, nullptr, false},
    {"Highlight_Value", 0, 1.0f, 0.0f, 10.0f, 82, 426, 0, nullptr, false, false, 0, nullptr, false},
    {"Roughness", 0, 0.1f, 0.0f, 10.0f, 82, 427, 0, nullptr, false, false, 0, nullptr, false},
    {"Ambient_Color", 1, 0.0f, 0.0f, 0.0f, 82, 428, 0, nullptr, false, false, 0, nullptr, false},
    {"Ambient_Value", 0, 0.0f, 0.0f, 1000.0f, 82, 429, 0, nullptr, false, false, 0, nullptr, false},
    {"Transparency_Max", 0, 0.0f, 0.0f, 1.0f, 82, 430, 0, nullptr, false, false, 0, nullptr, false},
    {"Transparency_Min", 0, 0.0f, 0.0f, 1.0f, 82, 431, 0, nullptr, false, false, 0, nullptr, false},
    {"Transparency_Falloff", 0, 0.0f, 0.0f, 100.0f, 82, 432, 0, nullptr, false, false, 0, nullptr, false},
    {"Translucence_Color", 1, 0.0f, 0.0f, 0.0f, 82, 433, 0, nullptr, false, false, 0, nullptr, false},
    {"Translucence_Value", 0, 0.0f, 0.0f, 10.0f, 82, 434, 0, nullptr, false, false, 0, nullptr, false},
    {"Reflection_Color", 1, 1.0f, 1.0f, 1.0f, 82, 435, 0, nullptr, false, false, 0, nullptr, false},
    {"Reflection_Value", 0, 1.0f, 0.0f, 10.0f, 82, 436, 0, nullptr, false, false, 0, nullptr, false},
    {"Refraction_Color", 1, 1.0f, 1.0f, 1.0f, 82, 437, 0, nullptr, false, false, 0, nullptr, false},
    {"Refraction_Value", 0, 1.0f, 0.0f, 10.0f, 82, 438, 0, nullptr, false, false, 0, nullptr, false},
    {"Bump", 0, 1.0f, -10.0f, 10.0f, 82, 439, 0, nullptr, false, true, 0, nullptr, false},
    {"Displacement", 0, 1.0f, -10.0f, 10.0f, 82, 440, 0, nullptr, false, true, 0, nullptr, false},
    {"AlternateDiffuse", 1, 1.0f, 1.0f, 1.0f, 82, 441, 0, nullptr, false, false, 0, nullptr, false},
    {"AlternateSpecular", 1, 1.0f, 1.0f, 1.0f, 82, 442, 0, nullptr, false, false, 0, nullptr, false},
    {"ReflectionLiteMult", 4, 0.0f, 0.0f, 1.0f, 82, 443, 0, nullptr, false, false, 0, nullptr, false},
    {"ReflectionKdMult", 4, 0.0f, 0.0f, 1.0f, 82, 444, 0, nullptr, false, false, 0, nullptr, false},
    {"Gradient_Bump", 0, 1.0f, -1.0f, 1.0f, 82, 445, 0, nullptr, false, false, 0, nullptr, false},
    {"Gradient_Mode", 6, 1.0f, 0.0f, 0.0f, 82, 603, 1, "Gradient_Mode", true, false, 3, kDravoSurface_Gradient_Mode_Labels, true},
    {"ShadowCatchOnly", 4, 0.0f, 0.0f, 1.0f, 82, 543, 0, nullptr, false, false, 0, nullptr, false},
    {"ToonID", 5, 1.0f, 0.0f, 32768.0f, 82, 553, 0, nullptr, false, false, 0, nullptr, false},
    {"Normals_Forward", 4, 0.0f, 0.0f, 1.0f, 82, 560, 2, nullptr, false, false, 0, nullptr, false},
    {"Custom_output_1", 2, 1.0f, 1.0f, 1.0f, 82, 639, 1, "Custom_output_1", true, false, 0, nullptr, false},
    {"Custom_output_2", 2, 1.0f, 1.0f, 1.0f, 82, 640, 1, "Custom_output_2", true, false, 0, nullptr, false},
    {"Custom_output_3", 2, 1.0f, 1.0f, 1.0f, 82, 641, 1, "Custom_output_3", true, false, 0, nullptr, false},
    {"Volume", 2, 1.0f, 1.0f, 1.0f, 82, 666, 1, "Volume", true, false, 0, nullptr, false},
    {"Geometry_Edge_Dist", 0, 0.003f, 0.0f, 0.1f, 74, 24, 1, "Geometric_Edge", true, false, 0, nullptr, false},
    {"Geometry_Edge_Color", 1, 0.0f, 0.0f, 0.0f, 74, 25, 1, "Geometric_Edge_Color", true, false, 0, nullptr, false},
};
}  // namespace

const DEKesmireKindDecl DEKesmireShaderNode_DravoSurface::kDecl = {"DEKesmireShaderNode_DravoSurface", "dravo", "DravoSurface", 82, 422, nullptr, 6, "SMP_shadernode_dravo", 33, kDravoSurfaceInputs};
namespace {
}  // namespace

const DEKesmireKindDecl* const kDEKesmireStdKinds[] = {
    &DEKesmireShaderNode_Object::kDecl,
    &DEKesmireShaderNode_Anisotropic::kDecl,
    &DEKesmireShaderNode_Phong::kDecl,
    &DEKesmireShaderNode_Glossy::kDecl,
    &DEKesmireShaderNode_Blinn::kDecl,
    &DEKesmireShaderNode_Specular::kDecl,
    &DEKesmireShaderNode_Clay::kDecl,
    &DEKesmireShaderNode_Diffuse::kDecl,
    &DEKesmireShaderNode_ProbeLight::kDecl,
    &DEKesmireShaderNode_Toon::kDecl,
    &DEKesmireShaderNode_Atmosphere::kDecl,
    &DEKesmireShaderNode_Surface::kDecl,
    &DEKesmireShaderNode_SM3_Surface::kDecl,
    &DEKesmireShaderNode_Skin::kDecl,
    &DEKesmireShaderNode_Skin2::kDecl,
    &DEKesmireShaderNode_Velvet::kDecl,
    &DEKesmireShaderNode_Hair::kDecl,
    &DEKesmireShaderNode_Frame_Number::kDecl,
    &DEKesmireShaderNode_DravoSurface::kDecl,
};
const int kDEKesmireNumStdKinds = sizeof(kDEKesmireStdKinds) / sizeof(kDEKesmireStdKinds[0]);

#define DE_DEFINE_STD_NODE(Class)                                  \
  Class::Class(XMLStringRes* table) : DEKesmireShaderNode(true) {  \
    DEKesmireDeclareNode(this, kDecl, table);                      \
  }                                                                \
  DEKesmireShaderNode* Class::Clone() {                            \
    Class* clone = new Class(fStringRes);                          \
    RewireNewNodeForClone(clone);                                  \
    return clone;                                                  \
  }

DE_DEFINE_STD_NODE(DEKesmireShaderNode_Object)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Anisotropic)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Phong)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Glossy)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Blinn)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Specular)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Clay)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Diffuse)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_ProbeLight)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Toon)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Atmosphere)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Surface)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_SM3_Surface)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Skin)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Skin2)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Velvet)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Hair)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Frame_Number)

// ---- The "dravo" surface root ----

DEKesmireShaderNode_DravoSurface::DEKesmireShaderNode_DravoSurface(XMLStringRes* table) : DEKesmireShaderNode(true) {
  DEKesmireDeclareNode(this, kDecl, table);
  if (DEKesmireInput* toon = InputByInternalName("ToonID")) toon->fValues[0] = static_cast<float>(sNextToonId);
  ++sNextToonId;
}

DEKesmireShaderNode* DEKesmireShaderNode_DravoSurface::Clone() {
  auto* clone = new DEKesmireShaderNode_DravoSurface(fStringRes);
  RewireNewNodeForClone(clone);
  return clone;
}

namespace {

// The order in which the "dravo" evaluator reads its inputs.
const char* const kDravoSMPOrder[] = {
    "Diffuse_Color",     "Diffuse_Value",      "Highlight_Color",    "Highlight_Value",  "Roughness",
    "Ambient_Color",     "Ambient_Value",      "Transparency_Max",   "Transparency_Min", "Transparency_Falloff",
    "Translucence_Color", "Translucence_Value", "Reflection_Color",  "Reflection_Value", "Refraction_Color",
    "Refraction_Value",  "Bump",               "Displacement",       "AlternateDiffuse", "AlternateSpecular",
    "ReflectionLiteMult", "ReflectionKdMult",  "Gradient_Bump",      "ShadowCatchOnly",  "ToonID",
    "Normals_Forward",   "Gradient_Mode",      "Custom_output_1",    "Custom_output_2",  "Custom_output_3",
    "Volume",            "Geometry_Edge_Dist", "Geometry_Edge_Color"};

void BuildDravoOrderMap() {
  if (SMPInputIndexToDravoSurfaceInputIndexBuilt) return;
  DEKesmireShaderNode_DravoSurface probe(gXMLStringRes);
  for (const char* name : kDravoSMPOrder) {
    for (int i = 0; i < probe.NumInputs(); ++i) {
      if (Same(probe.InputInternalName(i), name)) {
        SMPInputIndexToDravoSurfaceInputIndex.Append(i);
        break;
      }
    }
  }
  SMPInputIndexToDravoSurfaceInputIndexBuilt = true;
}

// True when something is plugged into the input.
bool Connected(DEKesmireInput* input, bool throughCompounds) {
  if (!input) return false;
  return input->fLinkedNodeIndex != -1 || input->IncomingNode(throughCompounds) != nullptr;
}

float Value(DEKesmireInput* input) {
  float v = 0.0f;
  if (input) input->GetValue(&v);
  return v;
}

void ReadColor(DEKesmireInput* input, MEMaterialColor4& color) {
  if (!input) return;
  input->GetColor(&color.r, &color.g, &color.b);
}

}  // namespace

SMP_node* DEKesmireShaderNode_DravoSurface::MakeSMP_nodes(SMP_node* slots, float gammaExponent) {
  BuildDravoOrderMap();
  if (!slots) {
    Assert(__LINE__);
    return nullptr;
  }
  SMP_node* mine = slots + 1;
  mine->releaseFunc = TR_platform_free;

  DEKesmireShaderNode_Object object(nullptr);
  object.fWorld = fWorld;
  object.SetIndex(fIndex);
  if (!fWorld) {
    Assert(__LINE__);
  } else if (SMP_component* component = SMP_findComponent(fWorld, object.ComponentName())) {
    object.fEvaluator = component->evaluator;
  }
  SetIndex(fIndex + 1);

  if (DEKesmireInput* color = object.InputByInternalName("Color")) {
    color->fLink = Output(0);
  } else {
    Assert(__LINE__);
  }
  for (const char* name : {"Bump", "Displacement"}) {
    DEKesmireInput* own = InputByInternalName(name);
    DEKesmireInput* theirs = object.InputByInternalName(name);
    if (!own || !theirs) {
      Assert(__LINE__);
      continue;
    }
    theirs->SetNodeOutputViaIncomingNode(own->IncomingNode(true));
    if (theirs->IncomingNode(false)) {
      theirs->SetTheColor(own->fValues[0], own->fValues[1], own->fValues[2]);
    } else {
      theirs->SetTheColor(0.0f, 0.0f, 0.0f);
    }
  }

  mine->numNodes = 0;
  DEBoundedCopy(mine->componentName, sizeof(mine->componentName), ComponentName());
  mine->evaluator = fEvaluator;
  mine->customData = nullptr;
  mine->customDataSize = 0;
  mine->inputSize = NumInputs();
  mine->inputs = static_cast<SMP_input*>(TR_platform_calloc(nullptr, NumInputs(), sizeof(SMP_input)));
  if (!mine->inputs) {
    mine->inputSize = 0;
    return nullptr;
  }
  const long mapped = SMPInputIndexToDravoSurfaceInputIndex.GetCount();
  for (int i = 0; i < NumInputs() && i < mapped; ++i) {
    DEKesmireInput* in = Input(SMPInputIndexToDravoSurfaceInputIndex[i]);
    if (!in) continue;
    DEKesmireShaderNode* feeder = in->IncomingNode(true);
    FillSMPInput(mine->inputs[i], in, feeder ? feeder->Index() : -1, gammaExponent, in->GetTheString());
  }
  if (!AttachSMPData(mine)) return nullptr;

  object.DEKesmireShaderNode::MakeSMP_nodes(slots, gammaExponent);
  // The object record reports the object node, which is gone after this
  // call; it stands for this node.
  if (slots->customData) slots->customData->owner = this;
  return slots;
}

void DEKesmireShaderNode_DravoSurface::UpdateDravoMaterial() {
  MEMaterial* mtl = DravoMaterial();
  if (!mtl) {
    Assert(__LINE__);
    return;
  }
  if (gParsingMaterialLayer) {
    MEMaterialLayer* layer0 = mtl->Layer(0);
    if (gParsingMaterialLayer != layer0) return;
  }
  ReadColor(DiffuseColorInput(), mtl->fKdColor);
  mtl->fKdColor.a = Connected(AlternateDiffuseInput(), false) ? 1.0f : Value(DiffuseValueInput());
  mtl->fTextureColor = MEMaterialColor4(1.0f, 1.0f, 1.0f, 1.0f);
  for (int i = 0; i < NumInputs(); ++i) {
    DEKesmireInput* in = Input(i);
    DEKesmireShaderNode* feeder = in ? in->IncomingNode(true) : nullptr;
    if (feeder && Same(feeder->ComponentName(), "movie")) feeder->UpdateDravoMaterial();
  }
  if (DEKesmireInput* diffuse = DiffuseColorInput()) {
    DEKesmireShaderNode* feeder = diffuse->IncomingNode(true);
    if (feeder && Same(feeder->ComponentName(), "image_map")) {
      if (DEKesmireInput* strength = feeder->InputByInternalName("Texture_Strength"))
        mtl->fTextureColor.a = Value(strength);
    }
  }
  ReadColor(HighlightColorInput(), mtl->fKsColor);
  mtl->fKsColor.a = Connected(AlternateSpecularInput(), true) ? 1.0f : Value(HighlightValueInput());
  const float roughness = Value(HighlightSizeInput());
  if (roughness != 0.0f) mtl->fNsExponent = 1.0f / roughness;
  ReadColor(AmbientColorInput(), mtl->fKaColor);
  mtl->fKaColor.a = Value(AmbientValueInput());
  mtl->fTMin = Value(TransparencyEdgeInput());
  mtl->fTMax = Value(TransparencyInput());
  mtl->fTExpo = Value(TransparencyFalloffInput());
  ReadColor(ReflectionColorInput(), mtl->fReflectionColor);
  mtl->fReflectionStrength = Connected(ReflectionColorInput(), false) ? Value(ReflectionValueInput()) : 0.0f;
  mtl->fBumpStrength = Connected(GradientBumpInput(), false) ? Value(GradientBumpInput()) : Value(BumpInput());
  const auto setFlag = [mtl](uint64_t bit, bool on) { mtl->fFlags = on ? (mtl->fFlags | bit) : (mtl->fFlags & ~bit); };
  setFlag(MEMaterial::kReflectThruLights, Value(ReflectionLiteMultInput()) > 0.0f);
  setFlag(MEMaterial::kReflectThruKd, Value(ReflectionKdMultInput()) > 0.0f);
}
