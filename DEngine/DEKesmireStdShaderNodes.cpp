/*
 * Builds the stock shader node kinds from constant tables, and turns surface roots into render
 * slots and classic material values. A kind's kDecl points at its input rows; the constructor
 * passes it to DEKesmireDeclareNode, which adds inputs in row order, so a row's position is the
 * input's index. Clone makes a new node with the same string table and then calls
 * RewireNewNodeForClone. For rendering, three roots share MakeObjectAndRootSlots, which fills two
 * neighbouring slots. UpdateDravoMaterial goes the other way and writes input values into an
 * MEMaterial. The dravo order map and the toon counter are shared by the whole program.
 */
#include "DEKesmireStdShaderNodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "DEKesmireInterface.h"
#include "DEKesmireMaterials.h"
#include "DEKesmireShaderTree.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "PB_Assert.h"
#include "TR_Platform.h"
#include "TR_Shading.h"
#include "XMLStringRes.h"

namespace {

const char* const kSourceFile = "DEngine/DEKesmireStdShaderNodes";

// Callers do not count on this stopping the program: after the call each of them still returns,
// skips the input or carries on without the missing piece. Keep that handling when adding a new
// check.
void Assert(unsigned line) { PB_CallAssert_(kSourceFile, line); }

// Null counts as the empty string, because strcmp must not be given a null pointer. The comparison
// is case-sensitive, which matters for component names: "image_map" matches the image node's
// component name, while its internal name "Image_Map" would not.
bool Same(const char* a, const char* b) { return strcmp(a ? a : "", b ? b : "") == 0; }

}  // namespace

// Position in this array is the evaluator's input number; the stored number is the node's input
// index. It stays empty until BuildDravoOrderMap has run, and an empty map would make the slot
// builder fill no inputs at all.
BArray<int32_t> SMPInputIndexToDravoSurfaceInputIndex(8, 4);
// Set once the map is complete. Without it every flattening of a dravo surface would append the
// whole order again behind the first one.
bool SMPInputIndexToDravoSurfaceInputIndexBuilt = false;
// While this is set, DEKesmireShaderNode_DravoSurface::UpdateDravoMaterial writes only if it
// equals layer 0 of the node's material. This file only reads it.
MEMaterialLayer* gParsingMaterialLayer = nullptr;
// Number the next dravo surface gets as its default ToonID. It counts constructions, not surfaces
// in a scene, so clones and temporary nodes use numbers up as well.
int DEKesmireShaderNode_DravoSurface::sNextToonId = 1;

// Finds the text shown for a node, input or menu entry. major and minor pick the string, and
// fallbackKind says what replaces a missing one: 0 nothing, 1 the fallback text after a failed
// lookup, 2 the internal name, 3 the fallback text as the starting value. Kind 0 without a table
// therefore ends with an empty text and an assert.
BString DEKesmireLookupName(XMLStringRes* table, int major, int minor, int fallbackKind, const char* fallback,
                            const char* internalName, bool global) {
  // A global name does not use the passed table, so it can be found even when table is null. Only
  // kind 1 hands its fallback on; the global rows in these tables are all of kind 1.
  if (global) return XMLStringResGetLocStr(major, minor, fallbackKind == 1 ? fallback : nullptr);
  BString text;
  // 2: the name starts as the internal name, 3: as the fallback text; either
  // survives only without a string table.
  if (fallbackKind == 2) text = internalName;
  // An example is the input "meanFree" of the custom scatter node: with no table its shown name is
  // "Mean_Free_Path_(mm)", not the internal name.
  if (fallbackKind == 3) text = fallback;
  // Kind 1 assigns its fallback after the lookup has failed, so anything the failed call left in
  // text is replaced. Setting it beforehand, as kinds 2 and 3 do, would not give that guarantee.
  if (table && !table->GetStringRes(major, minor, text, true, true) && fallbackKind == 1) text = fallback;
  if (!table && fallbackKind == 1) text = fallback;
  // Kind 1 is exempt since its fallback may itself be absent: the labels of the math menus have a
  // null fallback, and an untranslated entry there is accepted quietly.
  if (text.IsEmpty() && fallbackKind != 1) Assert(__LINE__);
  return text;
}

// Gives a freshly constructed node its names and inputs. It appends to whatever inputs the node
// has, so it must run once per node, from the constructor, and before any code that looks inputs
// up by name or position.
void DEKesmireDeclareNode(DEKesmireShaderNode* node, const DEKesmireKindDecl& kind, XMLStringRes* table) {
  // This 6 is an output type and has nothing to do with input type 6. The tables use 1 or 6; for 1
  // the output keeps the type the base constructor gave it.
  if (kind.outputType == 6) {
    if (DEKesmireOutput* out = node->Output(0)) out->SetType(6);
  }
  // Kept on the node because Clone passes it to the new node's constructor; without it a clone
  // would look its texts up in no table and lose its translated names.
  node->fStringRes = table;
  node->SetComponentName(kind.componentName);
  node->SetInternalName(kind.internalName);
  // The kind's own name goes through the passed table even when all its inputs are global. A null
  // fallback selects kind 0, so a missing string then raises the assert; any other fallback
  // selects kind 1.
  node->fDisplayName = DEKesmireLookupName(table, kind.major, kind.minor, kind.fallback ? 1 : 0, kind.fallback,
                                           kind.internalName, false);
  // Row order is a contract. The background node reads its material values by position, and the
  // slot builder copies inputs to the evaluator by position, so a row put in the middle shifts
  // what both of them see.
  for (int i = 0; i < kind.numInputs; ++i) {
    const DEKesmireInputDecl& d = kind.inputs[i];
    // The node receives this pointer through AddInput at the end of the loop body, and nothing
    // here deletes it.
    DEKesmireInput* input = new DEKesmireInput();
    input->SetInternalName(d.internalName);
    input->SetName(DEKesmireLookupName(table, d.major, d.minor, d.fallbackKind, d.fallback, d.internalName, d.global)
                       .c_str());
    input->fType = d.type;
    // All three numbers are stored whatever the type. In a colour row they are red, green and
    // blue; in a scalar row the first is the value, which the material updates read as fValues[0],
    // and the other two travel along with it.
    input->SetTheColor(d.a, d.b, d.c);
    // Labels are appended in row order, so their order is the menu's order. numLabels is trusted
    // as it stands: a count above the size of the label array would read past its end.
    for (int l = 0; l < d.numLabels; ++l) {
      // Labels are looked up as kind 1, so the null passed as internal name is never used.
      // labelsGlobal is separate from the input's own global flag: the toon node's Outline_Mode
      // takes its name globally and its labels from the table.
      const DEKesmireLabelDecl& label = d.labels[l];
      input->fMenuEntries.Append(
          DEKesmireLookupName(table, label.major, label.minor, 1, label.fallback, nullptr, d.labelsGlobal));
    }
    if (d.length) input->fIsDistance = 1;
    // Added last, when name, type, values and menu are all in place, so that AddInput sees a
    // finished input.
    node->AddInput(input);
  }
}

namespace {
// Each of these rows is of kind 1 with a fallback text. That lets MakeObjectAndRootSlots construct
// the object node with a null string table without raising the empty-name assert. The same
// function looks up "Color", "Bump" and "Displacement" by these spellings, so a renamed row would
// break the link to the real root.
const DEKesmireInputDecl kObjectInputs[] = {
    {"Color", 1, 1.0f, 1.0f, 1.0f, 82, 76, 1, "Color", false, false, 0, nullptr, false},
    {"Opacity", 1, 1.0f, 1.0f, 1.0f, 82, 77, 1, "Opacity", false, false, 0, nullptr, false},
    {"Bump", 0, 0.0f, 0.0f, 10.0f, 82, 78, 1, "Bump", false, false, 0, nullptr, false},
    {"Displacement", 0, 0.0f, 0.0f, 10.0f, 82, 79, 1, "Displacement", false, false, 0, nullptr, false},
};
}  // namespace

// The second string is the component name, by which the world's evaluator is found and by which
// feeders are recognised; the third is the internal name. The count before the row array has to
// equal its number of rows, as in every kDecl below.
const DEKesmireKindDecl DEKesmireShaderNode_Object::kDecl = {"DEKesmireShaderNode_Object", "object", "Object", 82, 75, "Object", 1, "SMP_shadernode_object", 4, kObjectInputs};
namespace {
// Rotation is the one global row here, so its string is not sought in the node's own table. The
// other rows are of kind 0: they carry no replacement text, and a node built without a table
// asserts for each of them.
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
// Normals_Forward uses string 82, 560 here and in the other kinds that have it, so one text serves
// them all. In this table it is of kind 2 and can be shown as its internal name when there is no
// table; in most others it is of kind 0 and would assert.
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
// The rows from L00 to L22 have triples with negative parts, for example L10 with -0.033974,
// -0.018236, -0.02694. DEKesmireDeclareNode passes such defaults on as written and applies no
// lower bound.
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
// Strings 570 and 571 also label the Noise_Type menus further down, so a changed translation shows
// up in the toon menu and in the noise menus alike.
const DEKesmireLabelDecl kToon_Outline_Mode_Labels[] = {{82, 570, "Original"}, {82, 571, "Improved"}};
// Outline_Mode mixes two sources: its name is global, its two labels come from the node's table.
// With a null table the labels still appear, as "Original" and "Improved", because labels are
// looked up as kind 1.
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
// The start distance, end distance and step size have the length flag, which sets fIsDistance on
// the input. Density and noise are plain numbers and leave it unset. A new row that holds a length
// needs the flag too, or it will not be marked as one.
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
// Splits each of the six colours of the surface kind above into a colour and a separate value.
// Index n there becomes index 2n here: Reflection is input 4 in that table, and Reflection_Color
// is input 8 in this one. Code that works by position cannot be shared between the two.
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
// Texture_Detail and Scatter_Group are of kind 2, so without a table they show their internal
// names, while the four other rows assert. Scatter_Group's string 82, 634 is shared with both
// scatter kinds and the physical surface.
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

// The component name "hair" is tested by the dravo surface's material update: a black surface
// whose alternate diffuse is fed by such a node leaves the classic material alone. Changing the
// name here without changing it there would let that update blacken the material.
const DEKesmireKindDecl DEKesmireShaderNode_Hair::kDecl = {"DEKesmireShaderNode_Hair", "hair", "Hair", 82, 325, nullptr, 6, "SMP_shadernode_hair", 6, kHairInputs};
namespace {
}  // namespace

// With a count of zero the input loop never runs, so the null row pointer is not touched. The same
// holds for the other kinds without inputs.
const DEKesmireKindDecl DEKesmireShaderNode_Frame_Number::kDecl = {"DEKesmireShaderNode_Frame_Number", "frame_number", "Frame_Number", 82, 187, nullptr, 1, "SMP_shadernode_framenumber", 0, nullptr};
namespace {
// These labels are marked global in their row, so they are looked up under 58 outside the node's
// table; the texts given here appear when that lookup has nothing to offer.
const DEKesmireLabelDecl kDravoSurface_Gradient_Mode_Labels[] = {{58, 495, "Gradient Bump"}, {58, 496, "Normal Map (tangent space)"}, {58, 497, "Normal Map (object space)"}};
// This is the order in which the inputs sit on the node, and it differs from the order the
// evaluator reads. Gradient_Mode stands at index 23 here but comes 27th in kDravoSMPOrder, after
// Normals_Forward. A new row therefore needs three edits: the row, the count in kDecl and a place
// in kDravoSMPOrder.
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

// The count of 33 matches both the rows above and the names in kDravoSMPOrder. Since the slot
// builder stops at the shorter of input count and map length, an input without a name in that list
// would not reach the evaluator.
const DEKesmireKindDecl DEKesmireShaderNode_DravoSurface::kDecl = {"DEKesmireShaderNode_DravoSurface", "dravo", "DravoSurface", 82, 422, nullptr, 6, "SMP_shadernode_dravo", 33, kDravoSurfaceInputs};
namespace {
}  // namespace

namespace {
// Outer_Color is input 0 and Inner_Color input 1, the reverse of the edge blend below, although
// both use strings 86 and 85. Code that treats the two kinds alike has to go by internal name and
// not by position.
const DEKesmireInputDecl kFresnel_BlendInputs[] = {
    {"Outer_Color", 1, 1.0f, 1.0f, 1.0f, 82, 86, 0, nullptr, false, false, 0, nullptr, false},
    {"Inner_Color", 1, 1.0f, 1.0f, 1.0f, 82, 85, 0, nullptr, false, false, 0, nullptr, false},
    {"Index_of_Refraction", 0, 1.4f, 0.0f, 100.0f, 82, 403, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Fresnel_Blend::kDecl = {"DEKesmireShaderNode_Fresnel_Blend", "fresnel_blend", "Fresnel_Blend", 82, 623, nullptr, 1, "SMP_shadernode_fresnel_blend", 3, kFresnel_BlendInputs};
namespace {
const DEKesmireInputDecl kBlenderInputs[] = {
    {"Input_1", 1, 1.0f, 1.0f, 1.0f, 82, 81, 0, nullptr, false, false, 0, nullptr, false},
    {"Input_2", 1, 1.0f, 1.0f, 1.0f, 82, 82, 0, nullptr, false, false, 0, nullptr, false},
    {"Blending", 0, 0.5f, 0.0f, 1.0f, 82, 83, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Blender::kDecl = {"DEKesmireShaderNode_Blender", "blender", "Blender", 82, 80, nullptr, 1, "SMP_shadernode_blender", 3, kBlenderInputs};
namespace {
// Inner_Color comes first here. Unlike the Fresnel blend, whose two colours both start white, this
// one starts from white inside to black outside.
const DEKesmireInputDecl kEdge_BlendInputs[] = {
    {"Inner_Color", 1, 1.0f, 1.0f, 1.0f, 82, 85, 0, nullptr, false, false, 0, nullptr, false},
    {"Outer_Color", 1, 0.0f, 0.0f, 0.0f, 82, 86, 0, nullptr, false, false, 0, nullptr, false},
    {"Attenuation", 0, 0.4f, 0.0f, 20.0f, 82, 87, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Edge_Blend::kDecl = {"DEKesmireShaderNode_Edge_Blend", "edge_blend", "Edge_Blend", 82, 84, nullptr, 1, "SMP_shadernode_edgeblend", 3, kEdge_BlendInputs};
namespace {
// Uses the same three strings, 115 to 117, as the rows of the table after it, so the axis names of
// both kinds change together.
const DEKesmireInputDecl kNInputs[] = {
    {"x", 0, 1.0f, 0.0f, 1.0f, 82, 115, 0, nullptr, false, false, 0, nullptr, false},
    {"y", 0, 1.0f, 0.0f, 1.0f, 82, 116, 0, nullptr, false, false, 0, nullptr, false},
    {"z", 0, 1.0f, 0.0f, 1.0f, 82, 117, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_N::kDecl = {"DEKesmireShaderNode_N", "N", "N", 82, 114, nullptr, 1, "SMP_shadernode_N", 3, kNInputs};
namespace {
const DEKesmireInputDecl kPInputs[] = {
    {"x", 0, 1.0f, 0.0f, 1.0f, 82, 115, 0, nullptr, false, false, 0, nullptr, false},
    {"y", 0, 1.0f, 0.0f, 1.0f, 82, 116, 0, nullptr, false, false, 0, nullptr, false},
    {"z", 0, 1.0f, 0.0f, 1.0f, 82, 117, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_P::kDecl = {"DEKesmireShaderNode_P", "P", "P", 82, 118, nullptr, 1, "SMP_shadernode_P", 3, kPInputs};
namespace {
const DEKesmireInputDecl kCompInputs[] = {
    {"Component", 0, 1.0f, 1.0f, 3.0f, 82, 123, 0, nullptr, false, false, 0, nullptr, false},
    {"Color", 1, 0.0f, 0.0f, 0.0f, 82, 124, 0, nullptr, false, false, 0, nullptr, false},
    {"Point", 2, 0.0f, 0.0f, 0.0f, 82, 125, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Comp::kDecl = {"DEKesmireShaderNode_Comp", "comp", "Comp", 82, 122, nullptr, 1, "SMP_shadernode_comp", 3, kCompInputs};
namespace {
// The labels have no fallback text. With a string missing from the table the entry is still
// appended, which keeps the later entries at their places, and no assert is raised because labels
// are of kind 1.
const DEKesmireLabelDecl kMath_Functions_Math_Argument_Labels[] = {
    {82, 128, nullptr}, {82, 129, nullptr}, {82, 130, nullptr}, {82, 131, nullptr}, {82, 132, nullptr}, {82, 133, nullptr}, {82, 134, nullptr}, {82, 135, nullptr}, {82, 136, nullptr}, {82, 137, nullptr}, {82, 138, nullptr}, {82, 139, nullptr}, {82, 140, nullptr}, {82, 141, nullptr}, {82, 142, nullptr}, {82, 143, nullptr}, {82, 144, nullptr}, {82, 145, nullptr}, {82, 146, nullptr}, {82, 147, nullptr}, {82, 148, nullptr}, {82, 149, nullptr}, {82, 150, nullptr}, {82, 151, nullptr},
};
const DEKesmireInputDecl kMath_FunctionsInputs[] = {
    {"Math_Argument", 6, 1.0f, 0.0f, 0.0f, 82, 127, 0, nullptr, false, false, 24, kMath_Functions_Math_Argument_Labels, false},
    {"Value_1", 0, 1.0f, 0.0f, 100.0f, 82, 152, 0, nullptr, false, false, 0, nullptr, false},
    {"Value_2", 0, 0.0f, 0.0f, 100.0f, 82, 153, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Math_Functions::kDecl = {"DEKesmireShaderNode_Math_Functions", "math_functions", "Math_Functions", 82, 126, nullptr, 1, "SMP_shadernode_mathfunctions", 3, kMath_FunctionsInputs};
namespace {
// The three offset rows have a fallback that differs from the key: the text is "Offset X", the
// internal name "Offset_X". Lookups have to use the underscore form. Strings 675 to 677 are shared
// by each kind here that has these offsets.
const DEKesmireInputDecl kFractal_SumInputs[] = {
    {"x_Index", 0, 4.0f, 0.0f, 10.0f, 82, 155, 0, nullptr, false, false, 0, nullptr, false},
    {"y_Index", 0, 4.0f, 0.0f, 10.0f, 82, 156, 0, nullptr, false, false, 0, nullptr, false},
    {"z_Index", 0, 4.0f, 0.0f, 10.0f, 82, 157, 0, nullptr, false, false, 0, nullptr, false},
    {"Octaves", 0, 8.0f, 0.0f, 20.0f, 82, 158, 0, nullptr, false, false, 0, nullptr, false},
    {"Bottom", 0, 0.5f, 0.0f, 1.0f, 82, 159, 0, nullptr, false, false, 0, nullptr, false},
    {"Bias", 0, 0.5f, 0.0f, 1.0f, 82, 160, 0, nullptr, false, false, 0, nullptr, false},
    {"Gain", 0, 0.5f, 0.0f, 1.0f, 82, 161, 0, nullptr, false, false, 0, nullptr, false},
    {"Offset_X", 0, 0.0f, 0.0f, 1.0f, 82, 675, 1, "Offset X", false, false, 0, nullptr, false},
    {"Offset_Y", 0, 0.0f, 0.0f, 1.0f, 82, 676, 1, "Offset Y", false, false, 0, nullptr, false},
    {"Offset_Z", 0, 0.0f, 0.0f, 1.0f, 82, 677, 1, "Offset Z", false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Fractal_Sum::kDecl = {"DEKesmireShaderNode_Fractal_Sum", "fractal_sum", "Fractal_Sum", 82, 154, nullptr, 1, "SMP_shadernode_fractalsum", 10, kFractal_SumInputs};
namespace {
const DEKesmireLabelDecl kfBm_Noise_Type_Labels[] = {
    {82, 570, "Original"}, {82, 571, "Improved"},
};
// Noise_Type sits at index 10, ahead of the offsets, while the same input is at index 7 in the
// turbulence kind and at 8 in the clouds kind. Only its internal name is a stable way to find it
// across the noise kinds.
const DEKesmireInputDecl kfBmInputs[] = {
    {"Signed", 4, 1.0f, 0.0f, 0.0f, 82, 163, 0, nullptr, false, false, 0, nullptr, false},
    {"Fractal_Increment", 0, 0.5f, 0.0f, 4.0f, 82, 164, 0, nullptr, false, false, 0, nullptr, false},
    {"Frequency_Gap", 0, 2.186f, 0.0f, 4.0f, 82, 165, 0, nullptr, false, false, 0, nullptr, false},
    {"Octaves", 0, 8.0f, 0.0f, 20.0f, 82, 166, 0, nullptr, false, false, 0, nullptr, false},
    {"x_Index", 0, 4.0f, 0.0f, 10.0f, 82, 167, 0, nullptr, false, false, 0, nullptr, false},
    {"y_Index", 0, 4.0f, 0.0f, 10.0f, 82, 168, 0, nullptr, false, false, 0, nullptr, false},
    {"z_Index", 0, 4.0f, 0.0f, 10.0f, 82, 169, 0, nullptr, false, false, 0, nullptr, false},
    {"Bottom", 0, 0.0f, 0.0f, 1.0f, 82, 170, 0, nullptr, false, false, 0, nullptr, false},
    {"Bias", 0, 0.5f, 0.0f, 1.0f, 82, 171, 0, nullptr, false, false, 0, nullptr, false},
    {"Gain", 0, 0.5f, 0.0f, 1.0f, 82, 172, 0, nullptr, false, false, 0, nullptr, false},
    {"Noise_Type", 6, 1.0f, 0.0f, 2.0f, 82, 569, 0, nullptr, false, false, 2, kfBm_Noise_Type_Labels, false},
    {"Offset_X", 0, 0.0f, 0.0f, 1.0f, 82, 675, 1, "Offset X", false, false, 0, nullptr, false},
    {"Offset_Y", 0, 0.0f, 0.0f, 1.0f, 82, 676, 1, "Offset Y", false, false, 0, nullptr, false},
    {"Offset_Z", 0, 0.0f, 0.0f, 1.0f, 82, 677, 1, "Offset Z", false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_fBm::kDecl = {"DEKesmireShaderNode_fBm", "fbm", "fBm", 82, 162, nullptr, 1, "SMP_shadernode_fbm", 14, kfBmInputs};
namespace {
const DEKesmireLabelDecl kTurbulence_Noise_Type_Labels[] = {
    {82, 570, "Original"}, {82, 571, "Improved"},
};
const DEKesmireInputDecl kTurbulenceInputs[] = {
    {"x_Index", 0, 4.0f, 0.0f, 10.0f, 82, 174, 0, nullptr, false, false, 0, nullptr, false},
    {"y_Index", 0, 4.0f, 0.0f, 10.0f, 82, 175, 0, nullptr, false, false, 0, nullptr, false},
    {"z_Index", 0, 4.0f, 0.0f, 10.0f, 82, 176, 0, nullptr, false, false, 0, nullptr, false},
    {"Octaves", 0, 8.0f, 0.0f, 20.0f, 82, 177, 0, nullptr, false, false, 0, nullptr, false},
    {"Bottom", 0, 0.0f, 0.0f, 1.0f, 82, 178, 0, nullptr, false, false, 0, nullptr, false},
    {"Bias", 0, 0.5f, 0.0f, 1.0f, 82, 179, 0, nullptr, false, false, 0, nullptr, false},
    {"Gain", 0, 0.5f, 0.0f, 1.0f, 82, 180, 0, nullptr, false, false, 0, nullptr, false},
    {"Noise_Type", 6, 1.0f, 0.0f, 2.0f, 82, 569, 0, nullptr, false, false, 2, kTurbulence_Noise_Type_Labels, false},
    {"Offset_X", 0, 0.0f, 0.0f, 1.0f, 82, 675, 1, "Offset X", false, false, 0, nullptr, false},
    {"Offset_Y", 0, 0.0f, 0.0f, 1.0f, 82, 676, 1, "Offset Y", false, false, 0, nullptr, false},
    {"Offset_Z", 0, 0.0f, 0.0f, 1.0f, 82, 677, 1, "Offset Z", false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Turbulence::kDecl = {"DEKesmireShaderNode_Turbulence", "turbulence", "Turbulence", 82, 173, nullptr, 1, "SMP_shadernode_turbulence", 11, kTurbulenceInputs};
namespace {
const DEKesmireInputDecl kNoiseInputs[] = {
    {"x_Index", 0, 4.0f, 0.0f, 10.0f, 82, 182, 0, nullptr, false, false, 0, nullptr, false},
    {"y_Index", 0, 4.0f, 0.0f, 10.0f, 82, 183, 0, nullptr, false, false, 0, nullptr, false},
    {"z_Index", 0, 4.0f, 0.0f, 10.0f, 82, 184, 0, nullptr, false, false, 0, nullptr, false},
    {"min", 0, 0.0f, 0.0f, 1.0f, 82, 185, 0, nullptr, false, false, 0, nullptr, false},
    {"max", 0, 1.0f, 0.0f, 1.0f, 82, 186, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Noise::kDecl = {"DEKesmireShaderNode_Noise", "noise", "Noise", 82, 181, nullptr, 1, "SMP_shadernode_noise", 5, kNoiseInputs};
namespace {
}  // namespace
// The component name is the short "s", unlike the internal name; the partner kind below uses "t".
// Comparing component names with "u_Texture_Coordinate" would never match.
const DEKesmireKindDecl DEKesmireShaderNode_u_Texture_Coordinate::kDecl = {"DEKesmireShaderNode_u_Texture_Coordinate", "s", "u_Texture_Coordinate", 82, 190, nullptr, 1, "SMP_shadernode_s", 0, nullptr};
namespace {
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_v_Texture_Coordinate::kDecl = {"DEKesmireShaderNode_v_Texture_Coordinate", "t", "v_Texture_Coordinate", 82, 191, nullptr, 1, "SMP_shadernode_t", 0, nullptr};
namespace {
// As many entries as the scalar math menu has, 24, but with strings of their own, 220 to 243. The
// two lists are separate, so an entry added to one does not appear in the other, and each row's
// count has to be adjusted by itself.
const DEKesmireLabelDecl kColor_Math_Math_Argument_Labels[] = {
    {82, 220, nullptr}, {82, 221, nullptr}, {82, 222, nullptr}, {82, 223, nullptr}, {82, 224, nullptr}, {82, 225, nullptr}, {82, 226, nullptr}, {82, 227, nullptr}, {82, 228, nullptr}, {82, 229, nullptr}, {82, 230, nullptr}, {82, 231, nullptr}, {82, 232, nullptr}, {82, 233, nullptr}, {82, 234, nullptr}, {82, 235, nullptr}, {82, 236, nullptr}, {82, 237, nullptr}, {82, 238, nullptr}, {82, 239, nullptr}, {82, 240, nullptr}, {82, 241, nullptr}, {82, 242, nullptr}, {82, 243, nullptr},
};
const DEKesmireInputDecl kColor_MathInputs[] = {
    {"Math_Argument", 6, 1.0f, 0.0f, 0.0f, 82, 219, 0, nullptr, false, false, 24, kColor_Math_Math_Argument_Labels, false},
    {"Value_1", 1, 1.0f, 1.0f, 1.0f, 82, 244, 0, nullptr, false, false, 0, nullptr, false},
    {"Value_2", 1, 0.0f, 0.0f, 0.0f, 82, 245, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Color_Math::kDecl = {"DEKesmireShaderNode_Color_Math", "color_math", "Color_Math", 82, 218, nullptr, 1, "SMP_shadernode_mathfunctions_color", 3, kColor_MathInputs};
namespace {
// Has the same keys and strings as the second version below, but Hue starts at 1 here and at 0
// there. The component names "hsv" and "hsv2" keep the kinds apart, so the rows should not be
// merged into one table.
const DEKesmireInputDecl kHSVInputs[] = {
    {"Color", 1, 1.0f, 1.0f, 1.0f, 82, 417, 0, nullptr, false, false, 0, nullptr, false},
    {"Hue", 0, 1.0f, 0.0f, 1.0f, 82, 600, 1, "Hue", false, false, 0, nullptr, false},
    {"Saturation", 0, 1.0f, 0.0f, 1.0f, 82, 601, 1, "Saturation", false, false, 0, nullptr, false},
    {"Value", 0, 1.0f, 0.0f, 1.0f, 82, 602, 1, "Value", false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_HSV::kDecl = {"DEKesmireShaderNode_HSV", "hsv", "hsv", 82, 678, nullptr, 1, "SMP_shadernode_hsv", 4, kHSVInputs};
namespace {
const DEKesmireInputDecl kHSV2Inputs[] = {
    {"Color", 1, 1.0f, 1.0f, 1.0f, 82, 417, 0, nullptr, false, false, 0, nullptr, false},
    {"Hue", 0, 0.0f, 0.0f, 1.0f, 82, 600, 1, "Hue", false, false, 0, nullptr, false},
    {"Saturation", 0, 1.0f, 0.0f, 1.0f, 82, 601, 1, "Saturation", false, false, 0, nullptr, false},
    {"Value", 0, 1.0f, 0.0f, 1.0f, 82, 602, 1, "Value", false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_HSV2::kDecl = {"DEKesmireShaderNode_HSV2", "hsv2", "hsv2", 82, 561, nullptr, 1, "SMP_shadernode_hsv2", 4, kHSV2Inputs};
namespace {
const DEKesmireLabelDecl kUser_Defined_Color_Mode_Labels[] = {
    {82, 251, nullptr}, {82, 252, nullptr}, {82, 253, nullptr},
};
// The defaults of 1, 0 and 0 are three separate scalar inputs, not one colour, so each can be fed
// by its own node. Color_Mode's three labels have no fallback and appear empty if their strings
// are missing.
const DEKesmireInputDecl kUser_DefinedInputs[] = {
    {"Red", 0, 1.0f, 0.0f, 1.0f, 82, 247, 0, nullptr, false, false, 0, nullptr, false},
    {"Green", 0, 0.0f, 0.0f, 1.0f, 82, 248, 0, nullptr, false, false, 0, nullptr, false},
    {"Blue", 0, 0.0f, 0.0f, 1.0f, 82, 249, 0, nullptr, false, false, 0, nullptr, false},
    {"Color_Mode", 6, 1.0f, 1.0f, 3.0f, 82, 250, 0, nullptr, false, false, 3, kUser_Defined_Color_Mode_Labels, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_User_Defined::kDecl = {"DEKesmireShaderNode_User_Defined", "user_defined", "User_Defined", 82, 246, nullptr, 1, "SMP_shadernode_usercolor", 4, kUser_DefinedInputs};
namespace {
const DEKesmireLabelDecl kClouds_Noise_Type_Labels[] = {
    {82, 570, "Original"}, {82, 571, "Improved"},
};
// Noise_Type is followed by the three offsets, so it is not the last input as it is in the spots,
// marble, granite and wood kinds. Code that takes the last input for the noise menu would get
// Offset_Z here.
const DEKesmireInputDecl kCloudsInputs[] = {
    {"Sky_Color", 1, 0.0f, 0.0f, 1.0f, 82, 304, 0, nullptr, false, false, 0, nullptr, false},
    {"Cloud_Color", 1, 1.0f, 1.0f, 1.0f, 82, 305, 0, nullptr, false, false, 0, nullptr, false},
    {"Scale", 0, 1.0f, 0.0f, 10.0f, 82, 306, 0, nullptr, false, false, 0, nullptr, false},
    {"Complexity", 0, 6.0f, 0.0f, 10.0f, 82, 307, 0, nullptr, false, false, 0, nullptr, false},
    {"Bottom", 0, 0.2f, 0.0f, 1.0f, 82, 308, 0, nullptr, false, false, 0, nullptr, false},
    {"Bias", 0, 0.5f, 0.0f, 1.0f, 82, 309, 0, nullptr, false, false, 0, nullptr, false},
    {"Gain", 0, 0.6f, 0.0f, 1.0f, 82, 310, 0, nullptr, false, false, 0, nullptr, false},
    {"Global_Coordinates", 4, 0.0f, 0.0f, 1.0f, 82, 311, 0, nullptr, false, false, 0, nullptr, false},
    {"Noise_Type", 6, 1.0f, 0.0f, 2.0f, 82, 569, 0, nullptr, false, false, 2, kClouds_Noise_Type_Labels, false},
    {"Offset_X", 0, 0.0f, 0.0f, 1.0f, 82, 675, 1, "Offset X", false, false, 0, nullptr, false},
    {"Offset_Y", 0, 0.0f, 0.0f, 1.0f, 82, 676, 1, "Offset Y", false, false, 0, nullptr, false},
    {"Offset_Z", 0, 0.0f, 0.0f, 1.0f, 82, 677, 1, "Offset Z", false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Clouds::kDecl = {"DEKesmireShaderNode_Clouds", "clouds", "Clouds", 82, 303, nullptr, 1, "SMP_shadernode_clouds", 12, kCloudsInputs};
namespace {
const DEKesmireLabelDecl kSpots_Noise_Type_Labels[] = {
    {82, 570, "Original"}, {82, 571, "Improved"},
};
// Softness and Threshold are ordinary scalars without the length flag. Global_Coordinates has a
// string of its own in each pattern kind, 318 here and 324 for marble, so its translation can
// differ from node to node.
const DEKesmireInputDecl kSpotsInputs[] = {
    {"Base_Color", 1, 1.0f, 0.0f, 0.0f, 82, 313, 0, nullptr, false, false, 0, nullptr, false},
    {"Spot_Color", 1, 1.0f, 1.0f, 1.0f, 82, 314, 0, nullptr, false, false, 0, nullptr, false},
    {"Spot_Size", 0, 4.0f, 0.0f, 10.0f, 82, 315, 0, nullptr, false, false, 0, nullptr, false},
    {"Softness", 0, 0.0f, 0.0f, 1.0f, 82, 316, 0, nullptr, false, false, 0, nullptr, false},
    {"Threshold", 0, 0.25f, 0.0f, 1.0f, 82, 317, 0, nullptr, false, false, 0, nullptr, false},
    {"Global_Coordinates", 4, 0.0f, 0.0f, 1.0f, 82, 318, 0, nullptr, false, false, 0, nullptr, false},
    {"Noise_Type", 6, 1.0f, 0.0f, 2.0f, 82, 569, 0, nullptr, false, false, 2, kSpots_Noise_Type_Labels, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Spots::kDecl = {"DEKesmireShaderNode_Spots", "spots", "Spots", 82, 312, nullptr, 1, "SMP_shadernode_spots", 7, kSpotsInputs};
namespace {
const DEKesmireLabelDecl kMarble_Noise_Type_Labels[] = {
    {82, 570, "Original"}, {82, 571, "Improved"},
};
const DEKesmireInputDecl kMarbleInputs[] = {
    {"Base_Color", 1, 1.0f, 1.0f, 1.0f, 82, 320, 0, nullptr, false, false, 0, nullptr, false},
    {"Veins", 1, 0.0f, 0.0f, 0.0f, 82, 321, 0, nullptr, false, false, 0, nullptr, false},
    {"Scale", 0, 1.0f, 0.0f, 10.0f, 82, 322, 0, nullptr, false, false, 0, nullptr, false},
    {"Turbulence", 0, 1.0f, 0.0f, 4.0f, 82, 323, 0, nullptr, false, false, 0, nullptr, false},
    {"Global_Coordinates", 4, 0.0f, 0.0f, 1.0f, 82, 324, 0, nullptr, false, false, 0, nullptr, false},
    {"Noise_Type", 6, 1.0f, 0.0f, 2.0f, 82, 569, 0, nullptr, false, false, 2, kMarble_Noise_Type_Labels, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Marble::kDecl = {"DEKesmireShaderNode_Marble", "marble", "Marble", 82, 319, nullptr, 1, "SMP_shadernode_marble", 6, kMarbleInputs};
namespace {
const DEKesmireLabelDecl kGranite_Noise_Type_Labels[] = {
    {82, 570, "Original"}, {82, 571, "Improved"},
};
const DEKesmireInputDecl kGraniteInputs[] = {
    {"Base_Color", 1, 1.0f, 1.0f, 1.0f, 82, 331, 0, nullptr, false, false, 0, nullptr, false},
    {"Spot_Color", 1, 0.0f, 0.0f, 0.0f, 82, 332, 0, nullptr, false, false, 0, nullptr, false},
    {"Scale", 0, 1.0f, 0.0f, 10.0f, 82, 333, 0, nullptr, false, false, 0, nullptr, false},
    {"Shades", 0, 4.0f, 0.0f, 4.0f, 82, 334, 0, nullptr, false, false, 0, nullptr, false},
    {"Balance", 0, 0.5f, 0.0f, 1.0f, 82, 335, 0, nullptr, false, false, 0, nullptr, false},
    {"Global_Coordinates", 4, 0.0f, 0.0f, 1.0f, 82, 336, 0, nullptr, false, false, 0, nullptr, false},
    {"Noise_Type", 6, 1.0f, 0.0f, 2.0f, 82, 569, 0, nullptr, false, false, 2, kGranite_Noise_Type_Labels, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Granite::kDecl = {"DEKesmireShaderNode_Granite", "granite", "Granite", 82, 330, nullptr, 1, "SMP_shadernode_granite", 7, kGraniteInputs};
namespace {
const DEKesmireLabelDecl kWood_Noise_Type_Labels[] = {
    {82, 570, "Original"}, {82, 571, "Improved"},
};
const DEKesmireInputDecl kWoodInputs[] = {
    {"Light_Wood", 1, 0.438f, 0.23f, 0.126f, 82, 338, 0, nullptr, false, false, 0, nullptr, false},
    {"Dark_Wood", 1, 0.357f, 0.0f, 0.0f, 82, 339, 0, nullptr, false, false, 0, nullptr, false},
    {"Scale", 0, 1.0f, 0.0f, 10.0f, 82, 340, 0, nullptr, false, false, 0, nullptr, false},
    {"Turbulence", 0, 1.0f, 0.0f, 4.0f, 82, 341, 0, nullptr, false, false, 0, nullptr, false},
    {"Global_Coordinates", 4, 0.0f, 0.0f, 1.0f, 82, 342, 0, nullptr, false, false, 0, nullptr, false},
    {"Noise_Type", 6, 1.0f, 0.0f, 2.0f, 82, 569, 0, nullptr, false, false, 2, kWood_Noise_Type_Labels, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Wood::kDecl = {"DEKesmireShaderNode_Wood", "wood", "Wood", 82, 337, nullptr, 1, "SMP_shadernode_wood", 6, kWoodInputs};
namespace {
// The two shape menus have separate strings, 346 and 347 against 351 and 352, so translating the
// first menu leaves the second untranslated.
const DEKesmireLabelDecl kTile_Tile_Shape_1_Labels[] = {
    {82, 346, nullptr}, {82, 347, nullptr},
};
const DEKesmireLabelDecl kTile_Tile_Shape_2_Labels[] = {
    {82, 351, nullptr}, {82, 352, nullptr},
};
const DEKesmireLabelDecl kTile_Noise_Type_Labels[] = {
    {82, 570, "Original"}, {82, 571, "Improved"},
};
// Shape menus sit between the colours: Tile_1 is input 0, its shape input 1, Tile_2 input 2, its
// shape input 3. Tile_Shape_1 and Tile_Shape_2 take different label arrays, which is easy to miss
// when a row is copied.
const DEKesmireInputDecl kTileInputs[] = {
    {"Tile_1", 1, 0.0f, 0.0f, 1.0f, 82, 344, 0, nullptr, false, false, 0, nullptr, false},
    {"Tile_Shape_1", 6, 1.0f, 1.0f, 3.0f, 82, 345, 0, nullptr, false, false, 2, kTile_Tile_Shape_1_Labels, false},
    {"Tile_2", 1, 1.0f, 0.0f, 0.0f, 82, 349, 0, nullptr, false, false, 0, nullptr, false},
    {"Tile_Shape_2", 6, 1.0f, 1.0f, 3.0f, 82, 350, 0, nullptr, false, false, 2, kTile_Tile_Shape_2_Labels, false},
    {"Mortar_Color", 1, 1.0f, 1.0f, 1.0f, 82, 354, 0, nullptr, false, false, 0, nullptr, false},
    {"Tile_Width", 0, 0.1f, 0.0f, 1.0f, 82, 355, 0, nullptr, false, false, 0, nullptr, false},
    {"Tile_Height", 0, 0.1f, 0.0f, 1.0f, 82, 356, 0, nullptr, false, false, 0, nullptr, false},
    {"Mortar_Thickness", 0, 0.01f, 0.0f, 1.0f, 82, 357, 0, nullptr, false, false, 0, nullptr, false},
    {"Turbulence", 0, 0.0f, 0.0f, 1.0f, 82, 358, 0, nullptr, false, false, 0, nullptr, false},
    {"Softness", 0, 0.03f, 0.0f, 1.0f, 82, 359, 0, nullptr, false, false, 0, nullptr, false},
    {"Noise", 0, 0.0f, 0.0f, 1.0f, 82, 360, 0, nullptr, false, false, 0, nullptr, false},
    {"U_Offset", 0, 0.0f, -1.0f, 1.0f, 82, 361, 0, nullptr, false, false, 0, nullptr, false},
    {"V_Offset", 0, 0.0f, -1.0f, 1.0f, 82, 362, 0, nullptr, false, false, 0, nullptr, false},
    {"Noise_Type", 6, 1.0f, 0.0f, 2.0f, 82, 569, 0, nullptr, false, false, 2, kTile_Noise_Type_Labels, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Tile::kDecl = {"DEKesmireShaderNode_Tile", "tile", "Tile", 82, 343, nullptr, 1, "SMP_shadernode_tile", 14, kTileInputs};
namespace {
}  // namespace
namespace {
const DEKesmireLabelDecl kBrick_Noise_Type_Labels[] = {
    {82, 570, "Original"}, {82, 571, "Improved"},
};
// Has offsets named U_Offset and V_Offset, like the tile and image kinds, not Offset_X as in the
// noise kinds. The strings 395 and 396 are its own.
const DEKesmireInputDecl kBrickInputs[] = {
    {"Brick_Color", 1, 1.0f, 0.0f, 0.0f, 82, 387, 0, nullptr, false, false, 0, nullptr, false},
    {"Mortar_Color", 1, 1.0f, 1.0f, 1.0f, 82, 388, 0, nullptr, false, false, 0, nullptr, false},
    {"Brick_Width", 0, 0.25f, 0.0f, 1.0f, 82, 389, 0, nullptr, false, false, 0, nullptr, false},
    {"Brick_Height", 0, 0.08f, 0.0f, 1.0f, 82, 390, 0, nullptr, false, false, 0, nullptr, false},
    {"Mortar_Width", 0, 0.15f, 0.0f, 1.0f, 82, 391, 0, nullptr, false, false, 0, nullptr, false},
    {"Turbulence", 0, 0.0f, 0.0f, 1.0f, 82, 392, 0, nullptr, false, false, 0, nullptr, false},
    {"Softness", 0, 0.035f, 0.0f, 1.0f, 82, 393, 0, nullptr, false, false, 0, nullptr, false},
    {"Noise", 0, 0.0f, 0.0f, 1.0f, 82, 394, 0, nullptr, false, false, 0, nullptr, false},
    {"U_Offset", 0, 0.0f, 0.0f, 1.0f, 82, 395, 0, nullptr, false, false, 0, nullptr, false},
    {"V_Offset", 0, 0.0f, 0.0f, 1.0f, 82, 396, 0, nullptr, false, false, 0, nullptr, false},
    {"Noise_Type", 6, 1.0f, 0.0f, 2.0f, 82, 569, 0, nullptr, false, false, 2, kBrick_Noise_Type_Labels, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Brick::kDecl = {"DEKesmireShaderNode_Brick", "brick", "Brick", 82, 386, nullptr, 1, "SMP_shadernode_brick", 11, kBrickInputs};
namespace {
// RayBias is flagged as a length, and it is the one row here with a fallback text. Its string 551
// also serves the refraction, occlusion and gather kinds, while the defaults differ: 0.3 here and
// 0.85 for refraction.
const DEKesmireInputDecl kReflectInputs[] = {
    {"Background", 1, 0.0f, 0.0f, 0.0f, 82, 398, 0, nullptr, false, false, 0, nullptr, false},
    {"Quality", 0, 0.2f, 0.0f, 1.0f, 82, 399, 0, nullptr, false, false, 0, nullptr, false},
    {"Diffusion", 0, 0.0f, 0.0f, 10.0f, 82, 400, 0, nullptr, false, false, 0, nullptr, false},
    {"RayBias", 0, 0.3f, 0.0f, 1000000.0f, 82, 551, 1, "RayBias", false, true, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Reflect::kDecl = {"DEKesmireShaderNode_Reflect", "reflect", "Reflect", 82, 397, nullptr, 6, "SMP_shadernode_raytrace_reflect", 4, kReflectInputs};
namespace {
const DEKesmireInputDecl kRefractInputs[] = {
    {"Background", 1, 0.0f, 0.0f, 0.0f, 82, 402, 0, nullptr, false, false, 0, nullptr, false},
    {"Index_of_Refraction", 0, 1.2f, 1.0f, 4.0f, 82, 403, 0, nullptr, false, false, 0, nullptr, false},
    {"Quality", 0, 0.2f, 0.0f, 1.0f, 82, 404, 0, nullptr, false, false, 0, nullptr, false},
    {"Diffusion", 0, 0.0f, 0.0f, 10.0f, 82, 405, 0, nullptr, false, false, 0, nullptr, false},
    {"RayBias", 0, 0.85f, 0.0f, 1000000.0f, 82, 551, 1, "RayBias", false, true, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Refract::kDecl = {"DEKesmireShaderNode_Refract", "refract", "Refract", 82, 401, nullptr, 6, "SMP_shadernode_raytrace_refract", 5, kRefractInputs};
namespace {
// The key here is Index_of_Reflection, while the refraction kind has Index_of_Refraction. Both
// show string 403, so they look the same to a user, but a lookup by internal name needs the
// spelling of the kind at hand.
const DEKesmireInputDecl kRaytraceFresnelInputs[] = {
    {"Background", 1, 0.0f, 0.0f, 0.0f, 82, 402, 0, nullptr, false, false, 0, nullptr, false},
    {"Index_of_Reflection", 0, 1.2f, 1.0f, 4.0f, 82, 403, 0, nullptr, false, false, 0, nullptr, false},
    {"Quality", 0, 0.2f, 0.0f, 1.0f, 82, 404, 0, nullptr, false, false, 0, nullptr, false},
    {"Diffusion", 0, 0.0f, 0.0f, 100.0f, 82, 405, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_RaytraceFresnel::kDecl = {"DEKesmireShaderNode_RaytraceFresnel", "fresnel", "fresnel", 82, 562, nullptr, 6, "SMP_shadernode_raytrace_fresnel", 4, kRaytraceFresnelInputs};
namespace {
// Rotation holds three numbers in one input, whereas the anisotropic kind's Rotation is a single
// scalar. Equal names do not mean equal types across kinds.
const DEKesmireInputDecl kSphere_MapInputs[] = {
    {"Color", 1, 1.0f, 1.0f, 1.0f, 82, 408, 0, nullptr, false, false, 0, nullptr, false},
    {"Rotation", 2, 0.0f, 0.0f, 0.0f, 82, 409, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Sphere_Map::kDecl = {"DEKesmireShaderNode_Sphere_Map", "sphere_map", "Sphere_Map", 82, 406, nullptr, 1, "SMP_shadernode_reflect_spheremap", 2, kSphere_MapInputs};
namespace {
const DEKesmireInputDecl kWeaveInputs[] = {
    {"Color_1", 1, 1.0f, 1.0f, 1.0f, 82, 447, 0, nullptr, false, false, 0, nullptr, false},
    {"Color_2", 1, 1.0f, 1.0f, 1.0f, 82, 448, 0, nullptr, false, false, 0, nullptr, false},
    {"Base_Color", 1, 0.2f, 0.2f, 0.2f, 82, 449, 0, nullptr, false, false, 0, nullptr, false},
    {"U_Scale", 0, 1.0f, -100.0f, 100.0f, 82, 450, 0, nullptr, false, false, 0, nullptr, false},
    {"V_Scale", 0, 1.0f, -100.0f, 100.0f, 82, 451, 0, nullptr, false, false, 0, nullptr, false},
    {"Height", 0, 1.0f, -100.0f, 100.0f, 82, 452, 0, nullptr, false, false, 0, nullptr, false},
    {"Bias", 0, 0.65f, -10.0f, 10.0f, 82, 453, 0, nullptr, false, false, 0, nullptr, false},
    {"Gain", 0, 0.9f, -10.0f, 10.0f, 82, 454, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Weave::kDecl = {"DEKesmireShaderNode_Weave", "weave", "Weave", 82, 446, nullptr, 1, "SMP_shadernode_weave", 8, kWeaveInputs};
namespace {
const DEKesmireInputDecl kSimple_ColorInputs[] = {
    {"Color", 1, 1.0f, 1.0f, 1.0f, 82, 456, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Simple_Color::kDecl = {"DEKesmireShaderNode_Simple_Color", "simple_color", "Simple_Color", 82, 455, nullptr, 1, "SMP_shadernode_simplecolor", 1, kSimple_ColorInputs};
namespace {
// The four colours are inputs 0 to 3 and the scalar called Input is number 4, so a fifth colour
// placed after Color4 would move it.
const DEKesmireInputDecl kColorRampInputs[] = {
    {"Color1", 1, 0.5882353f, 0.20392157f, 0.0f, 82, 458, 0, nullptr, false, false, 0, nullptr, false},
    {"Color2", 1, 0.9882353f, 0.44705883f, 0.02745098f, 82, 459, 0, nullptr, false, false, 0, nullptr, false},
    {"Color3", 1, 1.0f, 0.84705883f, 0.15294118f, 82, 460, 0, nullptr, false, false, 0, nullptr, false},
    {"Color4", 1, 1.0f, 0.9764706f, 0.93333334f, 82, 461, 0, nullptr, false, false, 0, nullptr, false},
    {"Input", 0, 1.0f, 0.0f, 10.0f, 82, 462, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_ColorRamp::kDecl = {"DEKesmireShaderNode_ColorRamp", "colorramp", "ColorRamp", 82, 457, nullptr, 1, "SMP_shadernode_colorramp", 5, kColorRampInputs};
namespace {
const DEKesmireLabelDecl kCellular_cellMode_Labels[] = {
    {82, 471, nullptr}, {82, 472, nullptr}, {82, 473, nullptr}, {82, 474, nullptr}, {82, 475, nullptr},
};
const DEKesmireLabelDecl kCellular_Noise_Type_Labels[] = {
    {82, 570, "Original"}, {82, 571, "Improved"},
};
// The three scale rows share string 468 and would all show the same name. The constructor
// therefore renames them afterwards by adding the axis letter. Note also the small c in
// Global_coordinates: the other pattern kinds write Global_Coordinates, and a lookup has to use
// the spelling of the node it searches.
const DEKesmireInputDecl kCellularInputs[] = {
    {"Color1", 1, 1.0f, 1.0f, 1.0f, 82, 464, 0, nullptr, false, false, 0, nullptr, false},
    {"Intensity1", 0, 1.0f, 0.0f, 1.0f, 82, 465, 0, nullptr, false, false, 0, nullptr, false},
    {"Color2", 1, 0.0f, 0.0f, 0.0f, 82, 466, 0, nullptr, false, false, 0, nullptr, false},
    {"Intensity2", 0, 1.0f, 0.0f, 1.0f, 82, 467, 0, nullptr, false, false, 0, nullptr, false},
    {"ScaleX", 0, 1.0f, 0.0f, 1.0f, 82, 468, 0, nullptr, false, false, 0, nullptr, false},
    {"ScaleY", 0, 1.0f, 0.0f, 1.0f, 82, 468, 0, nullptr, false, false, 0, nullptr, false},
    {"ScaleZ", 0, 1.0f, 0.0f, 1.0f, 82, 468, 0, nullptr, false, false, 0, nullptr, false},
    {"RandomColor", 4, 0.0f, 0.0f, 1.0f, 82, 469, 0, nullptr, false, false, 0, nullptr, false},
    {"cellMode", 6, 1.0f, 0.0f, 0.0f, 82, 470, 0, nullptr, false, false, 5, kCellular_cellMode_Labels, false},
    {"Jitter", 0, 0.5f, 0.0f, 1.0f, 82, 476, 0, nullptr, false, false, 0, nullptr, false},
    {"Turbulence", 0, 0.0f, 0.0f, 1.0f, 82, 477, 0, nullptr, false, false, 0, nullptr, false},
    {"Global_coordinates", 4, 0.0f, 0.0f, 1.0f, 82, 478, 0, nullptr, false, false, 0, nullptr, false},
    {"Noise_Type", 6, 1.0f, 0.0f, 2.0f, 82, 569, 0, nullptr, false, false, 2, kCellular_Noise_Type_Labels, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Cellular::kDecl = {"DEKesmireShaderNode_Cellular", "cellular", "Cellular", 82, 463, nullptr, 1, "SMP_shadernode_cellular", 13, kCellularInputs};
namespace {
}  // namespace
namespace {
// For EvaluateInGI the shown fallback is "Evaluate in IDL", so the text on screen cannot be used
// as the key. MaxDist and RayBias are lengths; Samples and Strength are not.
const DEKesmireInputDecl kAmbientOcclusionInputs[] = {
    {"Samples", 0, 3.0f, 1.0f, 30.0f, 82, 541, 1, "Samples", false, false, 0, nullptr, false},
    {"MaxDist", 0, 7.74f, 0.0f, 100.0f, 82, 550, 1, "MaxDist", false, true, 0, nullptr, false},
    {"RayBias", 0, 0.20639999f, 0.0f, 100.0f, 82, 551, 1, "RayBias", false, true, 0, nullptr, false},
    {"Strength", 0, 1.0f, 0.0f, 10.0f, 82, 552, 1, "Strength", false, false, 0, nullptr, false},
    {"EvaluateInGI", 4, 0.0f, 0.0f, 1.0f, 82, 604, 1, "Evaluate in IDL", false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_AmbientOcclusion::kDecl = {"DEKesmireShaderNode_AmbientOcclusion", "ambient_occlusion", "ambient_occlusion", 82, 554, "Ambient_Occlusion", 6, "SMP_shadernode_ambient_occlusion", 5, kAmbientOcclusionInputs};
namespace {
// Shares strings 541 and 551 with the occlusion kind, but MaxDist has its own, 574 against 550.
// Three of the rows are of kind 2 and show their internal names without a table; RayBias is of
// kind 1.
const DEKesmireInputDecl kGatherInputs[] = {
    {"Samples", 0, 5.0f, 1.0f, 1000.0f, 82, 541, 2, nullptr, false, false, 0, nullptr, false},
    {"MaxDist", 0, 1032.0f, 0.0f, 1000000.0f, 82, 574, 2, nullptr, false, true, 0, nullptr, false},
    {"RayBias", 0, 0.4644f, 0.0f, 1000000.0f, 82, 551, 1, "RayBias", false, true, 0, nullptr, false},
    {"Angle", 0, 180.0f, 0.0f, 180.0f, 82, 575, 2, nullptr, false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Gather::kDecl = {"DEKesmireShaderNode_Gather", "gather", "gather", 82, 555, "Gather", 6, "SMP_shadernode_gather", 4, kGatherInputs};
namespace {
// The two rows of kind 3 start out with a readable text instead of the key: "meanFree" shows as
// "Mean_Free_Path_(mm)" and "IOR" as "Index_of_Refraction" when no table is given. The mm in that
// text is only a label: the row does not set the length flag.
const DEKesmireInputDecl kCustomScatterInputs[] = {
    {"Surface_Color", 1, 0.7f, 0.7f, 0.7f, 82, 627, 2, nullptr, false, false, 0, nullptr, false},
    {"Scatter_Color", 1, 1.0f, 1.0f, 1.0f, 82, 628, 2, nullptr, false, false, 0, nullptr, false},
    {"meanFree", 0, 1.0f, 0.0f, 100.0f, 82, 629, 3, "Mean_Free_Path_(mm)", false, false, 0, nullptr, false},
    {"IOR", 0, 1.4f, 1.0f, 10.0f, 82, 630, 3, "Index_of_Refraction", false, false, 0, nullptr, false},
    {"Pre_Scatter_Color", 1, 1.0f, 1.0f, 1.0f, 82, 631, 2, nullptr, false, false, 0, nullptr, false},
    {"Pre_Scatter_Ambient", 1, 0.0f, 0.0f, 0.0f, 82, 632, 2, nullptr, false, false, 0, nullptr, false},
    {"maxError", 0, 0.2f, 0.0f, 1.0f, 82, 580, 2, nullptr, false, false, 0, nullptr, false},
    {"Scatter_Group", 5, 1.0f, 0.0f, 32768.0f, 82, 634, 2, nullptr, false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_CustomScatter::kDecl = {"DEKesmireShaderNode_CustomScatter", "custom_scatter", "custom_scatter", 82, 626, "Custom_Scatter", 6, "SMP_shadernode_customScatter", 8, kCustomScatterInputs};
namespace {
// The position in this list is the choice itself, since only the texts are passed on to the input.
// Sorting the entries or putting one in the middle would give existing choices another meaning.
const DEKesmireLabelDecl kScatter_Material_Labels[] = {
    {82, 606, "Apple"}, {82, 607, "Chicken 1"}, {82, 608, "Chicken 2"}, {82, 609, "Cream"}, {82, 610, "Ketchup"}, {82, 611, "Marble"}, {82, 612, "Potato"}, {82, 613, "Skimmilk"}, {82, 614, "Skin 1"}, {82, 615, "Skin 2"}, {82, 616, "Wholemilk"},
};
const DEKesmireInputDecl kScatterInputs[] = {
    {"Material", 6, 1.0f, 0.0f, 5.0f, 82, 582, 2, nullptr, false, false, 11, kScatter_Material_Labels, false},
    {"Use_Material_Color", 4, 1.0f, 0.0f, 1.0f, 82, 624, 0, nullptr, false, false, 0, nullptr, false},
    {"Texture_Detail", 0, 0.5f, 0.0f, 1.0f, 82, 625, 2, nullptr, false, false, 0, nullptr, false},
    {"scale", 0, 1.0f, 0.0f, 10.0f, 82, 579, 2, nullptr, false, false, 0, nullptr, false},
    {"maxError", 0, 0.2f, 0.0f, 1.0f, 82, 580, 2, nullptr, false, false, 0, nullptr, false},
    {"Color", 1, 1.0f, 1.0f, 1.0f, 82, 577, 2, nullptr, false, false, 0, nullptr, false},
    {"Scatter_Group", 5, 1.0f, 0.0f, 32768.0f, 82, 634, 2, nullptr, false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Scatter::kDecl = {"DEKesmireShaderNode_Scatter", "scatter", "scatter", 82, 556, "Scatter", 6, "SMP_shadernode_scatter", 7, kScatterInputs};
namespace {
const DEKesmireLabelDecl kFastScatter_Attenuate_Labels[] = {
    {82, 583, "None"}, {82, 584, "Light"}, {82, 585, "Strong"},
};
// Attenuate shares string 582 with the Material input of the scatter kind, so both inputs change
// their shown name together.
const DEKesmireInputDecl kFastScatterInputs[] = {
    {"Color", 1, 1.0f, 1.0f, 1.0f, 82, 581, 2, nullptr, false, false, 0, nullptr, false},
    {"Attenuate", 6, 1.0f, 0.0f, 3.0f, 82, 582, 2, nullptr, false, false, 3, kFastScatter_Attenuate_Labels, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_FastScatter::kDecl = {"DEKesmireShaderNode_FastScatter", "fastscatter", "fastscatter", 82, 557, "Fastscatter", 6, "SMP_shadernode_fastscatter", 2, kFastScatterInputs};
namespace {
const DEKesmireInputDecl kPosterizeInputs[] = {
    {"Color", 1, 1.0f, 1.0f, 1.0f, 82, 587, 2, nullptr, false, false, 0, nullptr, false},
    {"Levels", 0, 4.0f, 0.0f, 100.0f, 82, 588, 2, nullptr, false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Posterize::kDecl = {"DEKesmireShaderNode_Posterize", "posterize", "posterize", 82, 586, "posterize", 1, nullptr, 2, kPosterizeInputs};
namespace {
// frequency and phase use strings 591 and 592, as in the three-axis version below, but stand at
// indices 2 and 3 here and at 3 and 4 there.
const DEKesmireInputDecl kWave2DInputs[] = {
    {"u_pos", 0, 0.5f, 0.0f, 1.0f, 82, 589, 2, nullptr, false, false, 0, nullptr, false},
    {"v_pos", 0, 0.5f, 0.0f, 1.0f, 82, 590, 2, nullptr, false, false, 0, nullptr, false},
    {"frequency", 0, 2.0f, 1.0f, 10.0f, 82, 591, 2, nullptr, false, false, 0, nullptr, false},
    {"phase", 0, 0.0f, 0.0f, 10.0f, 82, 592, 2, nullptr, false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Wave2D::kDecl = {"DEKesmireShaderNode_Wave2D", "wave2d", "wave2d", 82, 559, "Wave2d", 1, "SMP_shadernode_wave2d", 4, kWave2DInputs};
namespace {
const DEKesmireInputDecl kWave3DInputs[] = {
    {"x", 0, 1.0f, -10.0f, 10.0f, 82, 593, 2, nullptr, false, false, 0, nullptr, false},
    {"y", 0, 1.0f, -10.0f, 10.0f, 82, 594, 2, nullptr, false, false, 0, nullptr, false},
    {"z", 0, 1.0f, -10.0f, 10.0f, 82, 595, 2, nullptr, false, false, 0, nullptr, false},
    {"frequency", 0, 2.0f, 0.0f, 10.0f, 82, 591, 2, nullptr, false, false, 0, nullptr, false},
    {"phase", 0, 0.0f, 0.0f, 10.0f, 82, 592, 2, nullptr, false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Wave3D::kDecl = {"DEKesmireShaderNode_Wave3D", "wave3d", "wave3d", 82, 558, "Wave3d", 1, "SMP_shadernode_wave3d", 5, kWave3DInputs};
namespace {
}  // namespace
// The string numbers are 0 and 0, so the name rests on the fallback text when that lookup finds
// nothing. The following derivative kinds work the same way.
const DEKesmireKindDecl DEKesmireShaderNode_Du::kDecl = {"DEKesmireShaderNode_Du", "Du", "Du", 0, 0, "Du", 1, "SMP_shadernode_du", 0, nullptr};
namespace {
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Dv::kDecl = {"DEKesmireShaderNode_Dv", "Dv", "Dv", 0, 0, "Dv", 1, "SMP_shadernode_dv", 0, nullptr};
namespace {
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_dPdu::kDecl = {"DEKesmireShaderNode_dPdu", "dPdu", "dPdu", 0, 0, "dPdu", 1, "SMP_shadernode_dPdu", 0, nullptr};
namespace {
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_dPdv::kDecl = {"DEKesmireShaderNode_dPdv", "dPdv", "dPdv", 0, 0, "dPdv", 1, "SMP_shadernode_dPdv", 0, nullptr};
namespace {
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_dNdu::kDecl = {"DEKesmireShaderNode_dNdu", "dNdu", "dNdu", 0, 0, "dNdu", 1, "SMP_shadernode_dNdu", 0, nullptr};
namespace {
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_dNdv::kDecl = {"DEKesmireShaderNode_dNdv", "dNdv", "dNdv", 0, 0, "dNdv", 1, "SMP_shadernode_dNdv", 0, nullptr};
namespace {
// Use_Custom_Gamma is of kind 3, so its readable text appears without a table, while the three
// other rows, of kind 2, show their keys. Gamma's default of 2.2 is stored regardless of that
// switch.
const DEKesmireInputDecl kGammaInputs[] = {
    {"Color", 1, 1.0f, 1.0f, 1.0f, 82, 644, 2, nullptr, false, false, 0, nullptr, false},
    {"Inverse", 4, 0.0f, 0.0f, 1.0f, 82, 645, 2, nullptr, false, false, 0, nullptr, false},
    {"Use_Custom_Gamma", 4, 1.0f, 0.0f, 1.0f, 82, 646, 3, "Use Custom Gamma", false, false, 0, nullptr, false},
    {"Gamma", 0, 2.2f, 0.0005f, 1000.0f, 82, 647, 2, nullptr, false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Gamma::kDecl = {"DEKesmireShaderNode_Gamma", "gamma", "gamma", 82, 643, "gamma", 1, "SMP_shadernode_gamma", 4, kGammaInputs};
namespace {
// The strings are borrowed: 89 is also Specular_Color of the anisotropic kind, and 300 is also Ks
// of the velvet kind. They are looked up globally here, so they do not depend on the table the
// node was built with.
const DEKesmireInputDecl kMicrofacetInputs[] = {
    {"Specular_Color", 1, 1.0f, 1.0f, 1.0f, 82, 89, 1, "Specular_Color", true, false, 0, nullptr, false},
    {"roughness", 0, 0.2f, 0.0f, 1.0f, 82, 637, 1, "roughness", true, false, 0, nullptr, false},
    {"Ks", 0, 0.15f, 0.0f, 1.0f, 82, 300, 1, "Ks", true, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Microfacet::kDecl = {"DEKesmireShaderNode_Microfacet", "ks_microfacet", "ks_microfacet", 82, 638, "ks_microfacet", 6, "SMP_shadernode_microfacet", 3, kMicrofacetInputs};
namespace {
const DEKesmireLabelDecl kPolygonhair_Hair_Direction_Labels[] = {
    {82, 663, "u"}, {82, 664, "v"},
};
// Names and labels are all global, so the passed table matters only for the name of the node
// itself. Hair_Direction sets both flags; with only the first one set, its labels would be sought
// in the node's table.
const DEKesmireInputDecl kPolygonhairInputs[] = {
    {"specularshift", 0, 0.3f, 0.0f, 1.0f, 82, 655, 1, "specularshift", true, false, 0, nullptr, false},
    {"specular2shift", 0, 0.3f, 0.0f, 1.0f, 82, 656, 1, "specular2shift", true, false, 0, nullptr, false},
    {"roughness1", 0, 1.0f, 0.0f, 1000.0f, 82, 657, 1, "roughness1", true, false, 0, nullptr, false},
    {"roughness2", 0, 1.0f, 0.0f, 1000.0f, 82, 658, 1, "roughness2", true, false, 0, nullptr, false},
    {"Diffuse_Color", 1, 1.0f, 1.0f, 1.0f, 82, 659, 1, "Diffuse Color", true, false, 0, nullptr, false},
    {"Specular_Color_1", 1, 1.0f, 1.0f, 1.0f, 82, 660, 1, "Specular Color 1", true, false, 0, nullptr, false},
    {"Specular_Color_2", 1, 1.0f, 1.0f, 1.0f, 82, 661, 1, "Specular Color 2", true, false, 0, nullptr, false},
    {"Hair_Direction", 6, 1.0f, 0.0f, 2.0f, 82, 662, 1, "Hair Direction", true, false, 2, kPolygonhair_Hair_Direction_Labels, true},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Polygonhair::kDecl = {"DEKesmireShaderNode_Polygonhair", "polygonhair", "polygonhair", 82, 651, "polygonhair", 6, "SMP_shadernode_polygonhair", 8, kPolygonhairInputs};
namespace {
}  // namespace
namespace {
const DEKesmireLabelDecl kPhysicalSurface_TransparencyMode_Labels[] = {{82, 699, "Opacity"}, {82, 700, "Transparency"}};
// Bump is input 9 and Displacement input 11. MakeObjectAndRootSlots hands their feeders to the
// object node by these names, and passes the inputs to the evaluator in row order without a map,
// so both names and order are fixed points. Scatter_Group is the one row taken from the node's own
// table; the rest are global.
const DEKesmireInputDecl kPhysicalSurfaceInputs[] = {
    {"Color", 1, 0.8f, 0.8f, 0.8f, 82, 76, 1, "Color", true, false, 0, nullptr, false},
    {"Transparency", 0, 0.0f, 0.0f, 1.0f, 82, 684, 1, "Transparency", true, false, 0, nullptr, false},
    {"TransparencyMode", 6, 1.0f, 0.0f, 0.0f, 82, 698, 1, "TransparencyMode", true, false, 2, kPhysicalSurface_TransparencyMode_Labels, true},
    {"ColoredTransparency", 4, 0.0f, 0.0f, 1.0f, 82, 685, 1, "ColoredTransparency", true, false, 0, nullptr, false},
    {"Roughness", 0, 0.1f, 0.001f, 1.0f, 82, 686, 1, "Roughness", true, false, 0, nullptr, false},
    {"Specular", 1, 0.5f, 0.5f, 0.5f, 82, 687, 1, "Specular", true, false, 0, nullptr, false},
    {"Metallic", 0, 0.0f, 0.0f, 1.0f, 82, 688, 1, "Metallic", true, false, 0, nullptr, false},
    {"Emission", 1, 1.0f, 1.0f, 1.0f, 82, 689, 1, "Emission", true, false, 0, nullptr, false},
    {"EmissionStrength", 0, 0.0f, 0.0f, 100.0f, 82, 690, 1, "EmissionStrength", true, false, 0, nullptr, false},
    {"Bump", 0, 0.0f, -10.0f, 10.0f, 82, 691, 1, "Bump", true, true, 0, nullptr, false},
    {"NormalMap", 0, 1.0f, 1.0f, 1.0f, 82, 692, 1, "NormalMap", true, false, 0, nullptr, false},
    {"Displacement", 0, 0.0f, 0.0f, 1.0f, 82, 693, 1, "Displacement", true, true, 0, nullptr, false},
    {"Volume", 1, 0.3f, 0.0f, 1.0f, 82, 694, 1, "Volume", true, false, 0, nullptr, false},
    {"ScatterDistR", 0, 0.0f, 0.001f, 1.0f, 82, 695, 1, "ScatterDistR_mm", true, false, 0, nullptr, false},
    {"ScatterDistG", 0, 0.0f, 0.001f, 1.0f, 82, 696, 1, "ScatterDistG_mm", true, false, 0, nullptr, false},
    {"ScatterDistB", 0, 0.0f, 0.001f, 1.0f, 82, 697, 1, "ScatterDistB_mm", true, false, 0, nullptr, false},
    {"Scatter_Group", 5, 1.0f, 0.0f, 32768.0f, 82, 634, 2, nullptr, false, false, 0, nullptr, false},
};
// The string numbers are 0, and the constructor replaces the looked-up names with the internal
// ones anyway. It also finds "Surface" and "Volume" by name, so those two keys must stay as they
// are.
const DEKesmireInputDecl kDidoviSurfaceInputs[] = {
    {"Surface", 1, 1.0f, 1.0f, 1.0f, 0, 0, 1, "Surface", false, false, 0, nullptr, false},
    {"Volume", 1, 1.0f, 1.0f, 1.0f, 0, 0, 1, "Volume", false, false, 0, nullptr, false},
    {"Displacement", 0, 0.1f, 0.0f, 1.0f, 0, 0, 1, "Displacement", false, false, 0, nullptr, false},
};
// The keys contain spaces, as in "Absorption Color", unlike the underscored keys of most other
// kinds. A lookup written with an underscore would find nothing.
const DEKesmireInputDecl kVolumeInputs[] = {
    {"Absorption Color", 1, 0.8f, 0.8f, 0.8f, 82, 667, 1, "Absorption Color", true, false, 0, nullptr, false},
    {"Absorption Density", 0, 10.0f, 0.0f, 10000.0f, 82, 668, 1, "Absorption Density", true, false, 0, nullptr, false},
    {"Scatter Color", 1, 1.0f, 1.0f, 1.0f, 82, 669, 1, "Scatter Color", true, false, 0, nullptr, false},
    {"Scatter Density", 0, 10.0f, 0.0f, 10000.0f, 82, 670, 1, "Scatter Density", true, false, 0, nullptr, false},
    {"Scatter Anisotropy", 0, 0.0f, -1.0f, 1.0f, 82, 671, 1, "Scatter Anisotropy", true, false, 0, nullptr, false},
    {"Emission Color", 1, 1.0f, 1.0f, 1.0f, 82, 673, 1, "Emission Color", true, false, 0, nullptr, false},
    {"Emission Strength", 0, 0.0f, 0.0f, 1000.0f, 82, 674, 1, "Emission Strength", true, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEDidoviShaderNode_PhysicalSurface::kDecl = {"DEDidoviShaderNode_PhysicalSurface", "PhysicalSurface", "PhysicalSurface", 82, 683, "PhysicalSurface", 6, "SMP_shadernode_burley2012", 17, kPhysicalSurfaceInputs};
const DEKesmireKindDecl DEDidoviShaderNode_DidoviSurface::kDecl = {"DEDidoviShaderNode_DidoviSurface", "DidoviSurface", "DidoviSurface", 0, 0, "DidoviSurface", 1, "SMP_shadernode_dummy", 3, kDidoviSurfaceInputs};
// The component name is the lower-case "volume" and the internal name is "Volume". Since Same is
// case-sensitive, a check of the component name has to use the small letter.
const DEKesmireKindDecl DEDidoviShaderNode_Volume::kDecl = {"DEDidoviShaderNode_Volume", "volume", "Volume", 82, 666, "Volume", 6, "SMP_shadernode_volume", 7, kVolumeInputs};

namespace {
// Diffuse and Specular reuse strings 268 and 269 of the surface kind, but with a fallback of their
// own, so they have a name even when the table lacks those strings.
const DEKesmireInputDecl kLightInputs[] = {
    {"Color", 1, 1.0f, 1.0f, 1.0f, 82, 411, 0, nullptr, false, false, 0, nullptr, false},
    {"Intensity", 0, 1.0f, -10.0f, 10.0f, 82, 412, 0, nullptr, false, false, 0, nullptr, false},
    {"AngleStart", 0, 0.0f, 0.0f, 180.0f, 82, 413, 0, nullptr, false, false, 0, nullptr, false},
    {"AngleEnd", 0, 90.0f, 0.0f, 180.0f, 82, 414, 0, nullptr, false, false, 0, nullptr, false},
    {"AngleExpo", 0, 1.0f, 0.0f, 100.0f, 82, 415, 0, nullptr, false, false, 0, nullptr, false},
    {"Diffuse", 1, 1.0f, 1.0f, 1.0f, 82, 268, 1, "Diffuse", false, false, 0, nullptr, false},
    {"Specular", 1, 1.0f, 1.0f, 1.0f, 82, 269, 1, "Specular", false, false, 0, nullptr, false},
    {"ImageResolution", 5, 256.0f, 128.0f, 4096.0f, 82, 542, 1, "ImageResolution", false, false, 0, nullptr, false},
    {"ImageContrast", 0, 3.0f, 0.01f, 100.0f, 82, 564, 0, nullptr, false, false, 0, nullptr, false},
};
// UpdateDravoMaterial reads these rows by position: 0 for the colour, 2 for the highlight, 3 for
// the roughness and 4 for the bump. A row added before Cast_Light would shift those reads without
// any error, so new rows belong at the end. There is no Displacement, which is why the slot
// builder is given only "Bump" for this kind.
const DEKesmireInputDecl kBackgroundInputs[] = {
    {"Color", 1, 0.0f, 0.0f, 0.0f, 82, 417, 0, nullptr, false, false, 0, nullptr, false},
    {"Diffuse_Color", 1, 0.0f, 0.0f, 0.0f, 82, 418, 0, nullptr, false, false, 0, nullptr, false},
    {"Highlight_Color", 1, 0.0f, 0.0f, 0.0f, 82, 419, 0, nullptr, false, false, 0, nullptr, false},
    {"Roughness", 0, 0.1f, 0.0f, 10.0f, 82, 420, 0, nullptr, false, false, 0, nullptr, false},
    {"Bump", 0, 0.0f, -10.0f, 10.0f, 82, 421, 0, nullptr, false, false, 0, nullptr, false},
    {"Cast_Light", 4, 0.0f, 0.0f, 1.0f, 82, 682, 0, nullptr, false, false, 0, nullptr, false},
};
}  // namespace
const DEKesmireKindDecl DEKesmireShaderNode_Light::kDecl = {"DEKesmireShaderNode_Light", "light", "Light", 82, 410, nullptr, 6, "SMP_shadernode_light", 9, kLightInputs};
const DEKesmireKindDecl DEKesmireShaderNode_Background::kDecl = {"DEKesmireShaderNode_Background", "background", "Background", 82, 416, "", 6, "SMP_shadernode_background", 6, kBackgroundInputs};

namespace {
const DEKesmireLabelDecl kImage_Map_Texture_Coords_Labels[] = {
    {82, 370, nullptr}, {82, 371, nullptr}, {82, 372, nullptr}, {82, 373, nullptr}, {82, 374, nullptr}, {82, 375, nullptr},
};
// The first entry, string 377, is also the first entry of the filtering menu below, so its
// translation has to make sense in both.
const DEKesmireLabelDecl kImage_Map_Image_Mapped_Labels[] = {
    {82, 377, nullptr}, {82, 378, nullptr}, {82, 379, nullptr}, {82, 380, nullptr},
};
const DEKesmireLabelDecl kImage_Map_Filtering_Labels[] = {
    {82, 377, "None"}, {82, 598, "Fast"}, {82, 599, "Quality"}, {82, 620, "Crisp"},
};
// Menu choices count from 1: Image_Mapped starts at 4 and has four labels, so 4 is the last entry
// and not one past the end. Filtering starts at 3, the entry "Quality". Image_Source starts at -1,
// and its texture is read as a string by ImageSourceTexture. Texture_Strength is looked up by name
// in the material updates of the three surface roots.
const DEKesmireInputDecl kImage_MapInputs[] = {
    {"Image_Source", 3, -1.0f, 0.0f, 0.0f, 82, 364, 0, nullptr, false, false, 0, nullptr, false},
    {"Auto_Fit", 4, 0.0f, 0.0f, 0.0f, 87, 1, 0, nullptr, false, false, 0, nullptr, false},
    {"U_Scale", 0, 1.0f, -1.0f, 1.0f, 82, 365, 0, nullptr, false, false, 0, nullptr, false},
    {"V_Scale", 0, 1.0f, -1.0f, 1.0f, 82, 366, 0, nullptr, false, false, 0, nullptr, false},
    {"U_Offset", 0, 0.0f, 0.0f, 1.0f, 82, 367, 0, nullptr, false, false, 0, nullptr, false},
    {"V_Offset", 0, 0.0f, 0.0f, 1.0f, 82, 368, 0, nullptr, false, false, 0, nullptr, false},
    {"Texture_Coords", 6, 1.0f, 0.0f, 0.0f, 82, 369, 0, nullptr, false, false, 6, kImage_Map_Texture_Coords_Labels, false},
    {"Image_Mapped", 6, 4.0f, 0.0f, 0.0f, 82, 376, 0, nullptr, false, false, 4, kImage_Map_Image_Mapped_Labels, false},
    {"Background", 1, 1.0f, 1.0f, 1.0f, 82, 381, 0, nullptr, false, false, 0, nullptr, false},
    {"Global_Coordinates", 4, 0.0f, 0.0f, 1.0f, 82, 382, 0, nullptr, false, false, 0, nullptr, false},
    {"Mirror_U", 4, 0.0f, 0.0f, 0.0f, 82, 383, 0, nullptr, false, false, 0, nullptr, false},
    {"Mirror_V", 4, 0.0f, 0.0f, 0.0f, 82, 384, 0, nullptr, false, false, 0, nullptr, false},
    {"Texture_Strength", 0, 1.0f, 0.0f, 1.0f, 82, 385, 0, nullptr, false, false, 0, nullptr, false},
    {"Filtering", 6, 3.0f, 0.0f, 0.0f, 82, 597, 2, nullptr, false, false, 4, kImage_Map_Filtering_Labels, false},
};
}  // namespace

// The component name "image_map" is what the material updates compare a colour's feeder with
// before they take its Texture_Strength as the texture alpha. Another name here would leave that
// alpha unset without any message.
const DEKesmireKindDecl DEKesmireShaderNode_Image_Map::kDecl = {"DEKesmireShaderNode_Image_Map", "image_map", "Image_Map", 82, 363, nullptr, 1, "SMP_shadernode_image", 14, kImage_MapInputs};

// Makes the kinds available as data, for code that has to go through them without naming the
// classes. The entries point at the static declarations and copy nothing. Defining a class with
// the macro below does not enter it here; that is a separate step.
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
    &DEKesmireShaderNode_Fresnel_Blend::kDecl,
    &DEKesmireShaderNode_Blender::kDecl,
    &DEKesmireShaderNode_Edge_Blend::kDecl,
    &DEKesmireShaderNode_N::kDecl,
    &DEKesmireShaderNode_P::kDecl,
    &DEKesmireShaderNode_Comp::kDecl,
    &DEKesmireShaderNode_Math_Functions::kDecl,
    &DEKesmireShaderNode_Fractal_Sum::kDecl,
    &DEKesmireShaderNode_fBm::kDecl,
    &DEKesmireShaderNode_Turbulence::kDecl,
    &DEKesmireShaderNode_Noise::kDecl,
    &DEKesmireShaderNode_u_Texture_Coordinate::kDecl,
    &DEKesmireShaderNode_v_Texture_Coordinate::kDecl,
    &DEKesmireShaderNode_Color_Math::kDecl,
    &DEKesmireShaderNode_HSV::kDecl,
    &DEKesmireShaderNode_HSV2::kDecl,
    &DEKesmireShaderNode_User_Defined::kDecl,
    &DEKesmireShaderNode_Clouds::kDecl,
    &DEKesmireShaderNode_Spots::kDecl,
    &DEKesmireShaderNode_Marble::kDecl,
    &DEKesmireShaderNode_Granite::kDecl,
    &DEKesmireShaderNode_Wood::kDecl,
    &DEKesmireShaderNode_Tile::kDecl,
    &DEKesmireShaderNode_Brick::kDecl,
    &DEKesmireShaderNode_Reflect::kDecl,
    &DEKesmireShaderNode_Refract::kDecl,
    &DEKesmireShaderNode_RaytraceFresnel::kDecl,
    &DEKesmireShaderNode_Sphere_Map::kDecl,
    &DEKesmireShaderNode_Weave::kDecl,
    &DEKesmireShaderNode_Simple_Color::kDecl,
    &DEKesmireShaderNode_ColorRamp::kDecl,
    &DEKesmireShaderNode_Cellular::kDecl,
    &DEKesmireShaderNode_AmbientOcclusion::kDecl,
    &DEKesmireShaderNode_Gather::kDecl,
    &DEKesmireShaderNode_CustomScatter::kDecl,
    &DEKesmireShaderNode_Scatter::kDecl,
    &DEKesmireShaderNode_FastScatter::kDecl,
    &DEKesmireShaderNode_Wave2D::kDecl,
    &DEKesmireShaderNode_Wave3D::kDecl,
    &DEKesmireShaderNode_Du::kDecl,
    &DEKesmireShaderNode_Dv::kDecl,
    &DEKesmireShaderNode_dPdu::kDecl,
    &DEKesmireShaderNode_dPdv::kDecl,
    &DEKesmireShaderNode_dNdu::kDecl,
    &DEKesmireShaderNode_dNdv::kDecl,
    &DEKesmireShaderNode_Gamma::kDecl,
    &DEKesmireShaderNode_Microfacet::kDecl,
    &DEKesmireShaderNode_Polygonhair::kDecl,
    &DEKesmireShaderNode_Light::kDecl,
    &DEKesmireShaderNode_Background::kDecl,
    &DEDidoviShaderNode_PhysicalSurface::kDecl,
    &DEDidoviShaderNode_DidoviSurface::kDecl,
    &DEDidoviShaderNode_Volume::kDecl,
    &DEKesmireShaderNode_Image_Map::kDecl,
};
// Taken from the array itself, so adding an entry needs no second edit. It has to be computed
// here, where the array's bound is known; behind an extern declaration without a bound, sizeof
// would not compile.
const int kDEKesmireNumStdKinds = sizeof(kDEKesmireStdKinds) / sizeof(kDEKesmireStdKinds[0]);

// Defines constructor and Clone for a kind that needs nothing beyond its table. Inside the members
// kDecl means the class's own declaration, which is how one macro body serves them all. Clone
// builds the node with its default inputs first and then lets RewireNewNodeForClone work on it;
// the caller receives the new node. A kind with extra fields or extra setup must spell the two
// members out, since the macro would ignore them.
#define DE_DEFINE_STD_NODE(Class)                                  \
  Class::Class(XMLStringRes* table) : DEKesmireShaderNode(true) {  \
    DEKesmireDeclareNode(this, kDecl, table);                      \
  }                                                                \
  DEKesmireShaderNode* Class::Clone() {                            \
    Class* clone = new Class(fStringRes);                          \
    RewireNewNodeForClone(clone);                                  \
    return clone;                                                  \
  }

// Kinds with nothing to add to the macro. The classes with members written out by hand below must
// not be listed here as well, or their constructor would be defined twice.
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
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Image_Map)
DE_DEFINE_STD_NODE(DEDidoviShaderNode_PhysicalSurface)
DE_DEFINE_STD_NODE(DEDidoviShaderNode_Volume)

// Its names are its internal names, and two of its inputs take no channels.
DEDidoviShaderNode_DidoviSurface::DEDidoviShaderNode_DidoviSurface(XMLStringRes* table) : DEKesmireShaderNode(true) {
  // The names set by this call are replaced straight after it, but the call is still needed to
  // create the inputs on which the following lines work.
  DEKesmireDeclareNode(this, kDecl, table);
  // Replaces the result of the lookup for string 0, 0, so the node is called "DidoviSurface"
  // whatever the table holds.
  fDisplayName = kDecl.internalName;
  for (int i = 0; i < NumInputs(); ++i) Input(i)->SetName(Input(i)->GetInternalName());
  // Displacement is left out and keeps the setting its input was constructed with. An input that
  // is not found is passed over.
  for (const char* name : {"Surface", "Volume"})
    if (DEKesmireInput* in = InputByInternalName(name)) in->fCanBeAnimated = 0;
}
DEKesmireShaderNode* DEDidoviShaderNode_DidoviSurface::Clone() {
  // The constructor has already applied the fixed names and the two animation flags to the copy,
  // so they need no extra step here.
  DEDidoviShaderNode_DidoviSurface* clone = new DEDidoviShaderNode_DidoviSurface(fStringRes);
  RewireNewNodeForClone(clone);
  return clone;
}

DEKesmireShaderNode_Light::DEKesmireShaderNode_Light(XMLStringRes* table) : DEKesmireShaderNode(true) {
  DEKesmireDeclareNode(this, kDecl, table);
}
// Written out because the node has a field beyond its inputs. The macro's version would give a
// clone without the light actor.
DEKesmireShaderNode* DEKesmireShaderNode_Light::Clone() {
  DEKesmireShaderNode_Light* clone = new DEKesmireShaderNode_Light(fStringRes);
  RewireNewNodeForClone(clone);
  // Both nodes refer to the same light actor afterwards; no second actor is made.
  clone->fLightActor = fLightActor;
  return clone;
}

DEKesmireShaderNode_Background::DEKesmireShaderNode_Background(XMLStringRes* table) : DEKesmireShaderNode(true) {
  DEKesmireDeclareNode(this, kDecl, table);
  // Set after the inputs have been declared, and again for each clone because Clone goes through
  // this constructor.
  fShowPreview = 1;
  fInputsCollapsed = 0;
}
DEKesmireShaderNode* DEKesmireShaderNode_Background::Clone() {
  DEKesmireShaderNode_Background* clone = new DEKesmireShaderNode_Background(fStringRes);
  RewireNewNodeForClone(clone);
  return clone;
}
DE_DEFINE_STD_NODE(DEKesmireShaderNode_AmbientOcclusion)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Gather)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_CustomScatter)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Scatter)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_FastScatter)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Posterize)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Wave2D)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Wave3D)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Du)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Dv)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_dPdu)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_dPdv)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_dNdu)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_dNdv)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Gamma)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Microfacet)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Polygonhair)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Brick)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Reflect)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Refract)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_RaytraceFresnel)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Sphere_Map)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Weave)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Simple_Color)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_ColorRamp)

// The three scale names join two texts: "Scale" and the axis letter.
DEKesmireShaderNode_Cellular::DEKesmireShaderNode_Cellular(XMLStringRes* table) : DEKesmireShaderNode(true) {
  // Gives the three scale inputs the same base name at first; the loop below then tells them
  // apart.
  DEKesmireDeclareNode(this, kDecl, table);
  // Looked up once for the three axes. As kind 1 it falls back to "Scale" when the table lacks the
  // string.
  const BString scale = table ? DEKesmireLookupName(table, 82, 468, 1, "Scale", "ScaleX", false) : BString();
  // Pairs each input with the string of its axis letter. The strings 119 to 121 are used only for
  // this; the letters given here are their fallbacks.
  const struct {
    const char* input;
    int minor;
    const char* axis;
  } kAxes[] = {{"ScaleX", 119, "X"}, {"ScaleY", 120, "Y"}, {"ScaleZ", 121, "Z"}};
  for (const auto& a : kAxes) {
    DEKesmireInput* in = InputByInternalName(a.input);
    // A renamed or removed row is skipped, so the other axes still get their names.
    if (!in) continue;
    // Stays empty without a table, and SetName then gives the input an empty name.
    BString name;
    if (table) {
      // Joined without a separator: "Scale" and "X" give "ScaleX". A space, if one is wanted, has
      // to come from the translated strings.
      name = scale;
      name += DEKesmireLookupName(table, 82, a.minor, 1, a.axis, a.input, false);
    }
    in->SetName(name.c_str());
  }
}
// The axis names are made again by the constructor, from the same table, before the rewiring.
DEKesmireShaderNode* DEKesmireShaderNode_Cellular::Clone() {
  DEKesmireShaderNode_Cellular* clone = new DEKesmireShaderNode_Cellular(fStringRes);
  RewireNewNodeForClone(clone);
  return clone;
}
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Fresnel_Blend)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Blender)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Edge_Blend)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_N)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_P)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Comp)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Math_Functions)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Fractal_Sum)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_fBm)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Turbulence)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Noise)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_u_Texture_Coordinate)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_v_Texture_Coordinate)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Color_Math)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_HSV)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_HSV2)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_User_Defined)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Clouds)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Spots)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Marble)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Granite)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Wood)
DE_DEFINE_STD_NODE(DEKesmireShaderNode_Tile)

BString DEKesmireShaderNode_Image_Map::ImageSourceTexture() {
  // The texture is kept as the string of this input, not in its number. If the input is missing
  // the caller gets an empty string, so it need not check for null.
  DEKesmireInput* source = InputByInternalName("Image_Source");
  return source ? BString(source->GetTheString()) : BString();
}

// ---- The "dravo" surface root ----

DEKesmireShaderNode_DravoSurface::DEKesmireShaderNode_DravoSurface(XMLStringRes* table) : DEKesmireShaderNode(true) {
  // Has to come first: ToonID does not exist until the rows have been declared.
  DEKesmireDeclareNode(this, kDecl, table);
  // Replaces the table's default of 1. The first surface built gets 1, the next 2, so by default
  // no two surfaces constructed in one run start with the same ID. Only the first number is
  // changed; the other two keep the row's values.
  if (DEKesmireInput* toon = InputByInternalName("ToonID")) toon->fValues[0] = static_cast<float>(sNextToonId);
  // Counts up even when the input was not found, and is not reset anywhere in this file.
  ++sNextToonId;
}

// The constructor takes a new number from sNextToonId for the copy before RewireNewNodeForClone is
// called, so cloning moves the counter on.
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

// Translates the evaluator's order into input indices by name. Positions 0 to 22 map to
// themselves. Then ShadowCatchOnly, at position 23, gives 24, ToonID gives 25, Normals_Forward
// gives 26, and Gradient_Mode, at position 26, gives 23. From position 27 on the two orders agree
// again.
void BuildDravoOrderMap() {
  if (SMPInputIndexToDravoSurfaceInputIndexBuilt) return;
  // A throwaway node is the source of the real input order, so the map follows the table without a
  // second list of indices. Building it uses up one toon number. It needs the global string table,
  // because most of its rows are of kind 0 and would assert without one.
  DEKesmireShaderNode_DravoSurface probe(gXMLStringRes);
  // A name that matches no input adds nothing, and each later entry then sits one place too early.
  // The spellings in the list and in kDravoSurfaceInputs therefore have to agree exactly.
  for (const char* name : kDravoSMPOrder) {
    for (int i = 0; i < probe.NumInputs(); ++i) {
      if (Same(probe.InputInternalName(i), name)) {
        // The break takes the first match, so a name yields at most one entry and the map cannot
        // grow longer than the list of names.
        SMPInputIndexToDravoSurfaceInputIndex.Append(i);
        break;
      }
    }
  }
  SMPInputIndexToDravoSurfaceInputIndexBuilt = true;
}

// True when something is plugged into the input.
bool Connected(DEKesmireInput* input, bool throughCompounds) {
  // A missing input counts as not connected, so callers can pass the result of a lookup without
  // checking it.
  if (!input) return false;
  // Either sign is enough: a link recorded as a node index, where -1 means none, or an incoming
  // node that can be reached. throughCompounds affects only the second test.
  return input->fLinkedNodeIndex != -1 || input->IncomingNode(throughCompounds) != nullptr;
}

// A missing input reads as 0. Callers for which 0 is no usable value, as with the roughness
// divisor, have to test for it.
float Value(DEKesmireInput* input) {
  float v = 0.0f;
  if (input) input->GetValue(&v);
  return v;
}

// Changes red, green and blue only. The alpha of the target holds a separate classic value, which
// the callers set on their own, and a missing input leaves the whole colour as it was.
void ReadColor(DEKesmireInput* input, MEMaterialColor4& color) {
  if (!input) return;
  input->GetColor(&color.r, &color.g, &color.b);
}

}  // namespace

namespace {

// Roots that end in two render slots: a temporary "object" node in the first
// (the tree's root slot) whose Color is the root and whose listed inputs take
// the root's feeders, then the root itself. order maps render input i to the
// root's input; null: input i.
SMP_node* MakeObjectAndRootSlots(DEKesmireShaderNode* root, SMP_node* slots, float gammaExponent,
                                 std::initializer_list<const char*> objectInputs, const BArray<int32_t>* order) {
  // The caller provides room for two consecutive slots. A root that uses this function but was
  // given only one would have its second record written into the next node's slot.
  if (!slots) {
    Assert(__LINE__);
    return nullptr;
  }
  // The root itself goes into the second slot and is written first; the object's record follows at
  // the end. If something fails in between, the first slot has not been filled yet.
  SMP_node* mine = slots + 1;
  // Matches TR_platform_calloc below, so the input array is released by the allocator it came
  // from.
  mine->releaseFunc = TR_platform_free;

  // Lives on the stack for this call only. The null string table is fine because each of the
  // object's names has a fallback text.
  DEKesmireShaderNode_Object object(nullptr);
  object.fWorld = root->fWorld;
  // The object takes over the root's index, so whatever refers to the tree's root slot meets the
  // object first. This has to be read before the root is moved on below.
  object.SetIndex(root->fIndex);
  // Without a world, or when the world has no such component, the object keeps the evaluator it
  // was constructed with and the work goes on. Only the missing world is reported.
  if (!root->fWorld) {
    Assert(__LINE__);
  } else if (SMP_component* component = SMP_findComponent(root->fWorld, object.ComponentName())) {
    object.fEvaluator = component->evaluator;
  }
  // Moves the root to the slot after the object. With an index of 5 the object is 5 and the root
  // 6, and the object's Color then has to refer to 6, so this must happen before the object's
  // record is made. The change stays on the node: a second call without a new index would move the
  // root once more.
  root->SetIndex(root->fIndex + 1);

  if (DEKesmireInput* color = object.InputByInternalName("Color")) {
    // The one link that makes the pair work: the object's colour is the output of the real root.
    color->fLink = root->Output(0);
  } else {
    Assert(__LINE__);
  }
  for (const char* name : objectInputs) {
    DEKesmireInput* own = root->InputByInternalName(name);
    DEKesmireInput* theirs = object.InputByInternalName(name);
    // A name missing on either side is reported and skipped, so the remaining inputs are still
    // passed on. It points to a caller's list that does not fit the kind's rows.
    if (!own || !theirs) {
      Assert(__LINE__);
      continue;
    }
    // Takes the feeder found through compounds, so the object is linked to the node that really
    // delivers the value and not to the compound around it.
    theirs->SetNodeOutputViaIncomingNode(own->IncomingNode(true));
    // The root's number counts only when something feeds the input. An unconnected Bump of the
    // dravo surface holds 1, -10 and 10, yet the object gets 0, 0, 0; once a map is plugged in,
    // the object gets those three numbers. Copying them in both cases would hand the object a
    // constant bump of 1.
    if (theirs->IncomingNode(false)) {
      theirs->SetTheColor(own->fValues[0], own->fValues[1], own->fValues[2]);
    } else {
      theirs->SetTheColor(0.0f, 0.0f, 0.0f);
    }
  }

  // The number of inputs on the node, not the length of the map, sets the size of the array.
  // Inputs the map does not reach are present but stay zeroed.
  const int count = root->NumInputs();
  // The record's plain fields are given values before the first step that can fail, so an early
  // return leaves no stale custom data pointer behind.
  mine->numNodes = 0;
  // The record has a fixed-size name field; the copy is limited to its size, so a longer component
  // name cannot run over into the next field.
  DEBoundedCopy(mine->componentName, sizeof(mine->componentName), root->ComponentName());
  mine->evaluator = root->fEvaluator;
  mine->customData = nullptr;
  mine->customDataSize = 0;
  mine->inputSize = count;
  // Zeroed memory matters here, because the loop below skips missing inputs and leaves their
  // entries as they are.
  mine->inputs = static_cast<SMP_input*>(TR_platform_calloc(nullptr, count, sizeof(SMP_input)));
  // The count goes back to 0 along with the null array, so code that walks or releases the inputs
  // finds none. The null result tells the caller that memory ran out.
  if (!mine->inputs) {
    mine->inputSize = 0;
    return nullptr;
  }
  // Without a map the orders are the same. With one, its length is a second bound, so a map that
  // came out short is never read past its end.
  const long mapped = order ? order->GetCount() : count;
  for (int i = 0; i < count && i < mapped; ++i) {
    // i is the evaluator's position and the lookup gives the node's index: for the dravo surface,
    // i = 23 reads input 24, ShadowCatchOnly.
    DEKesmireInput* in = root->Input(order ? (*order)[i] : i);
    if (!in) continue;
    DEKesmireShaderNode* feeder = in->IncomingNode(true);
    // A feeder is passed as its slot index, with -1 for none. The feeders therefore need their
    // final indices before the root is flattened.
    DEKesmireShaderNode::FillSMPInput(mine->inputs[i], in, feeder ? feeder->Index() : -1, gammaExponent,
                                      in->GetTheString());
  }
  // On failure the input array stays in the slot, together with the release function set at the
  // start, and the object slot is left unfilled.
  if (!root->AttachSMPData(mine)) return nullptr;

  // The qualified call runs the base class version whatever the object's class may override. It
  // comes last, once the object's Color and the listed inputs are linked and the root has its new
  // index.
  object.DEKesmireShaderNode::MakeSMP_nodes(slots, gammaExponent);
  // The object record reports the object node, which is gone after this
  // call; it stands for the root.
  if (slots->customData) slots->customData->owner = root;
  return slots;
}

}  // namespace

SMP_node* DEKesmireShaderNode_DravoSurface::MakeSMP_nodes(SMP_node* slots, float gammaExponent) {
  // Must come first: the map is passed by address, and an unbuilt map has length 0, which would
  // leave all of the evaluator's inputs zeroed.
  BuildDravoOrderMap();
  return MakeObjectAndRootSlots(this, slots, gammaExponent, {"Bump", "Displacement"},
                                &SMPInputIndexToDravoSurfaceInputIndex);
}

SMP_node* DEKesmireShaderNode_Background::MakeSMP_nodes(SMP_node* slots, float gammaExponent) {
  // The evaluator reads the rows in table order here, so no map is given. Only "Bump" is listed,
  // since a name this kind lacks would raise the assert in the shared function.
  return MakeObjectAndRootSlots(this, slots, gammaExponent, {"Bump"}, nullptr);
}

// The background material's classic values, taken by input position.
void DEKesmireShaderNode_Background::UpdateDravoMaterial() {
  MEMaterial* mtl = DravoMaterial();
  if (!mtl) {
    Assert(__LINE__);
    return;
  }
  // Opaque in any case; a missing input gives opaque black.
  const auto colour = [this](int i) {
    DEKesmireInput* in = Input(i);
    return in ? MEMaterialColor4(in->fValues[0], in->fValues[1], in->fValues[2], 1.0f)
              : MEMaterialColor4(0.0f, 0.0f, 0.0f, 1.0f);
  };
  const auto value = [this](int i) { return Input(i) ? Input(i)->fValues[0] : 0.0f; };
  mtl->fKaColor = colour(0);
  // Reset to white with full alpha on each update, so a texture strength from a map that has since
  // been unplugged does not linger.
  mtl->fTextureColor = MEMaterialColor4(1.0f, 1.0f, 1.0f, 1.0f);
  if (DEKesmireInput* color = Input(0)) {
    // Looks through compounds, so an image node inside a compound still counts. A feeder of
    // another kind leaves the alpha at 1.
    DEKesmireShaderNode* feeder = color->IncomingNode(true);
    if (feeder && Same(feeder->ComponentName(), "image_map"))
      if (DEKesmireInput* strength = feeder->InputByInternalName("Texture_Strength"))
        mtl->fTextureColor.a = strength->fValues[0];
  }
  mtl->fKdColor = colour(0);
  mtl->fKsColor = colour(2);
  // The exponent is the reciprocal of the roughness: the default of 0.1 gives 10. Roughness 0
  // would divide by zero, so the old exponent is kept.
  if (value(3) != 0.0f) mtl->fNsExponent = 1.0f / value(3);
  mtl->fBumpStrength = value(4);
}

SMP_node* DEDidoviShaderNode_PhysicalSurface::MakeSMP_nodes(SMP_node* slots, float gammaExponent) {
  // The rows are already in the evaluator's order, so no map is needed. Bump and Displacement move
  // to the object node as for the dravo surface.
  return MakeObjectAndRootSlots(this, slots, gammaExponent, {"Bump", "Displacement"}, nullptr);
}

void DEDidoviShaderNode_PhysicalSurface::UpdateDravoMaterial() {
  MEMaterial* mtl = DravoMaterial();
  if (!mtl) {
    Assert(__LINE__);
    return;
  }
  // Copies the input's stored numbers directly and leaves alpha alone. A missing input keeps the
  // old colour, unlike in the background's version, where it gives black.
  const auto rgb = [](DEKesmireInput* in, MEMaterialColor4& c) {
    if (!in) return;
    c.r = in->fValues[0];
    c.g = in->fValues[1];
    c.b = in->fValues[2];
  };
  rgb(ColorInput(), mtl->fKdColor);
  // Stands before the movie and image steps, so that what they set in the texture colour is not
  // wiped out by the reset.
  mtl->fTextureColor = MEMaterialColor4(1.0f, 1.0f, 1.0f, 1.0f);
  // Goes through all inputs, not just the colour, so a movie node feeding any of them gets its
  // turn. One that feeds two inputs is updated twice.
  for (int i = 0; i < NumInputs(); ++i) {
    DEKesmireShaderNode* feeder = Input(i) ? Input(i)->IncomingNode(true) : nullptr;
    if (feeder && Same(feeder->ComponentName(), "movie")) feeder->UpdateDravoMaterial();
  }
  // Runs after the movie nodes. Only an image node on the colour input sets the alpha; images on
  // the other inputs have no effect on it.
  if (DEKesmireInput* color = ColorInput()) {
    DEKesmireShaderNode* feeder = color->IncomingNode(true);
    if (feeder && Same(feeder->ComponentName(), "image_map"))
      if (DEKesmireInput* strength = feeder->InputByInternalName("Texture_Strength"))
        mtl->fTextureColor.a = strength->fValues[0];
  }
  rgb(SpecularInput(), mtl->fKsColor);
  // The kind has no ambient input, so the classic ambient colour is cleared and no earlier value
  // shines through. Its alpha is not touched.
  mtl->fKaColor.r = mtl->fKaColor.g = mtl->fKaColor.b = 0.0f;
  const float transparency = TransparencyInput() ? TransparencyInput()->fValues[0] : 0.0f;
  // Minimum and maximum are made equal because the kind has one transparency for all viewing
  // angles. A missing input means opaque.
  mtl->fTMin = mtl->fTMax = transparency;
  mtl->fTExpo = 0.6f;
  DEKesmireInput* roughness = RoughnessInput();
  if (!roughness) return;
  // Roughness 1 or more gives 1, a smooth surface at most 128.
  const float r = roughness->fValues[0];
  // The test for not-a-number is needed because std::min would return r itself in that case.
  // Values above 1 are cut to 1.
  const float r1 = std::isnan(r) ? 1.0f : std::min(r, 1.0f);
  // The inner maximum keeps zero and negative values from dividing by zero or turning the sign.
  // Roughness 0.1 gives 10; 0.001 gives 1000, which is cut to 128; 0 becomes 0.00001 and also ends
  // at 128. From 1/128, about 0.0078, downwards the result no longer changes.
  mtl->fNsExponent = std::min(1.0f / std::max(r1, 0.00001f), 128.0f);
}

// The classic values the surface's inputs give. A classic value keeps what
// it holds where the tree has no say in it (the inputs that only count with
// a map fed into them, the ambient alpha while the ambient value is not
// converted, the texture tint, a hair prop's colours) or where it already
// converts to the input's value: a tree built from classic values gives
// exactly those values back.
void DEKesmireShaderNode_DravoSurface::UpdateDravoMaterial() {
  // The checks from here to the hair test come before any write, so a surface that has no say
  // leaves the material exactly as it was.
  MEMaterial* mtl = DravoMaterial();
  if (!mtl) {
    Assert(__LINE__);
    return;
  }
  // While a layer is being parsed, only layer 0 may set the material's classic values. A surface
  // updated while another layer is parsed returns here, so it cannot overwrite what the base layer
  // gave. With no parsing under way the test is skipped.
  if (gParsingMaterialLayer) {
    MEMaterialLayer* layer0 = mtl->Layer(0);
    if (gParsingMaterialLayer != layer0) return;
  }
  // A hair surface is black and coloured only through the hair node feeding
  // its alternate diffuse (as a hair prop's material is converted): the
  // classic values that coloured that node are not the surface's to give
  // back.
  DEKesmireInput* alternate = AlternateDiffuseInput();
  DEKesmireShaderNode* alternateFeeder = alternate ? alternate->IncomingNode(true) : nullptr;
  DEKesmireInput* own = DiffuseColorInput();
  // All conditions have to hold: a hair node on the alternate diffuse, nothing plugged into the
  // diffuse colour, and that colour exactly black. A hair-fed surface with a colour of its own is
  // handled like any other.
  if (alternateFeeder && Same(alternateFeeder->ComponentName(), "hair") && own && !Connected(own, true) &&
      own->fValues[0] == 0.0f && own->fValues[1] == 0.0f && own->fValues[2] == 0.0f)
    return;
  // Within the few significant digits scene text keeps of a number.
  const auto near = [](float a, float b) { return std::fabs(a - b) <= 1e-5f * std::max(std::fabs(a), std::fabs(b)); };
  ReadColor(DiffuseColorInput(), mtl->fKdColor);
  // Alpha carries the diffuse value. With an alternate diffuse plugged in it is 1, so the diffuse
  // value does not scale the classic colour in that case.
  mtl->fKdColor.a = Connected(AlternateDiffuseInput(), false) ? 1.0f : Value(DiffuseValueInput());
  // Comes after the diffuse colour has been written, so whatever a movie node sets on the material
  // is not overwritten by it.
  for (int i = 0; i < NumInputs(); ++i) {
    DEKesmireInput* in = Input(i);
    DEKesmireShaderNode* feeder = in ? in->IncomingNode(true) : nullptr;
    if (feeder && Same(feeder->ComponentName(), "movie")) feeder->UpdateDravoMaterial();
  }
  if (DEKesmireInput* diffuse = DiffuseColorInput()) {
    // Sets only the alpha, and only for an image node. Unlike in the two other surface kinds the
    // texture colour is not reset to white beforehand, so without such a feeder it keeps its old
    // value.
    DEKesmireShaderNode* feeder = diffuse->IncomingNode(true);
    if (feeder && Same(feeder->ComponentName(), "image_map")) {
      if (DEKesmireInput* strength = feeder->InputByInternalName("Texture_Strength"))
        mtl->fTextureColor.a = Value(strength);
    }
  }
  ReadColor(HighlightColorInput(), mtl->fKsColor);
  // Follows the same rule as the diffuse alpha, with the alternate specular as the switch; here a
  // feeder is also looked for through compounds.
  mtl->fKsColor.a = Connected(AlternateSpecularInput(), true) ? 1.0f : Value(HighlightValueInput());
  const float roughness = Value(HighlightSizeInput());
  // The old exponent is converted to a roughness first and kept if that already agrees with the
  // input, so repeated updates do not make it drift. Otherwise roughness 0.1 gives 10. Zero is
  // skipped because it has no reciprocal.
  if (roughness != 0.0f && !near(DEClassicRoughness(mtl->fNsExponent), roughness)) mtl->fNsExponent = 1.0f / roughness;
  ReadColor(AmbientColorInput(), mtl->fKaColor);
  // The ambient alpha follows the input only while this setting is on; otherwise the input's value
  // is not a conversion of it and the stored one stays.
  if (DEKesmireInterface::ProperAmbientColorHandling()) mtl->fKaColor.a = Value(AmbientValueInput());
  // The edge input gives the minimum and the plain transparency input the maximum; swapping the
  // two would turn the falloff round.
  mtl->fTMin = Value(TransparencyEdgeInput());
  mtl->fTMax = Value(TransparencyInput());
  mtl->fTExpo = Value(TransparencyFalloffInput());
  // With nothing plugged in, neither the reflection colour nor its strength is touched, so the
  // input's white default does not end up in the material.
  if (Connected(ReflectionColorInput(), false)) {
    // A reflection map's colour is the classic colour times its alpha.
    MEMaterialColor4 shown = mtl->fReflectionColor;
    // Read into a copy so that the material's own colour is still there for the comparison.
    ReadColor(ReflectionColorInput(), shown);
    const MEMaterialColor4& rc = mtl->fReflectionColor;
    // A stored colour of 1, 0.5, 0 with alpha 0.5 stands for 0.5, 0.25, 0. If the input shows
    // exactly that, the stored pair is kept; writing the product back would darken the colour by
    // its alpha again on each round. If one channel differs, red, green and blue are taken from
    // the input and alpha stays.
    if (!near(rc.r * rc.a, shown.r) || !near(rc.g * rc.a, shown.g) || !near(rc.b * rc.a, shown.b))
      ReadColor(ReflectionColorInput(), mtl->fReflectionColor);
    mtl->fReflectionStrength = Value(ReflectionValueInput());
  }
  // There is one classic bump strength for two inputs, and the gradient bump wins when both are
  // connected. With neither connected the stored strength stays, since the inputs' defaults of 1
  // mean nothing without a map.
  if (Connected(GradientBumpInput(), false))
    mtl->fBumpStrength = Value(GradientBumpInput());
  else if (Connected(BumpInput(), false))
    mtl->fBumpStrength = Value(BumpInput());
  // Changes the one bit given and keeps the other flags, which belong to other settings of the
  // material.
  const auto setFlag = [mtl](uint64_t bit, bool on) { mtl->fFlags = on ? (mtl->fFlags | bit) : (mtl->fFlags & ~bit); };
  // The switch inputs hold numbers; anything above 0 counts as on, and a missing input reads as 0
  // and so clears the flag.
  setFlag(MEMaterial::kReflectThruLights, Value(ReflectionLiteMultInput()) > 0.0f);
  setFlag(MEMaterial::kReflectThruKd, Value(ReflectionKdMultInput()) > 0.0f);
}
