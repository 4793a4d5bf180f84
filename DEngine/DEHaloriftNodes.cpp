// Path-tracer node kinds of scene-engine materials: the inputs mirroring
// the sockets, the extra menus and settings of the kinds that have them, the
// path-tracer node each builds back, and their registration.
#include "DEHaloriftNodes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "BFileSearch.h"
#include "DEKesmireInterface.h"
#include "DEMapInfo.h"
#include "DETextureHandler.h"
#include "PB_Assert.h"
#include "scene/graph.h"
#include "scene/nodes.h"

namespace {

// The kinds in registration order: class, visible name, group.
#define DIDOVI_NODE_KINDS(X)                                   \
  X(AnisotropicBsdfNode, "AnisotropicBsdf", "Shader")          \
  X(DiffuseBsdfNode, "DiffuseBsdf", "Shader")                  \
  X(TranslucentBsdfNode, "TranslucentBsdf", "Shader")          \
  X(TransparentBsdfNode, "TransparentBsdf", "Shader")          \
  X(VelvetBsdfNode, "VelvetBsdf", "Shader")                    \
  X(GlossyBsdfNode, "GlossyBsdf", "Shader")                    \
  X(GlassBsdfNode, "GlassBsdf", "Shader")                      \
  X(RefractionBsdfNode, "RefractionBsdf", "Shader")            \
  X(ToonBsdfNode, "ToonBsdf", "Shader")                        \
  X(SubsurfaceScatteringNode, "SubsurfaceScattering", "Shader") \
  X(EmissionNode, "Emission", "Shader")                        \
  X(HoldoutNode, "Holdout", "Shader")                          \
  X(AmbientOcclusionNode, "AmbientOcclusion", "Shader")        \
  X(AbsorptionVolumeNode, "AbsorptionVolume", "Shader")        \
  X(ScatterVolumeNode, "ScatterVolume", "Shader")              \
  X(HairBsdfNode, "HairBsdf", "Shader")                        \
  X(GeometryNode, "Geometry", "Input")                         \
  X(TextureCoordinateNode, "TextureCoordinate", "Input")       \
  X(UVMapNode, "UVMap", "Input")                               \
  X(LightPathNode, "LightPath", "Input")                       \
  X(LightFalloffNode, "LightFalloff", "Color")                 \
  X(ObjectInfoNode, "ObjectInfo", "Input")                     \
  X(HairInfoNode, "HairInfo", "Input")                         \
  X(ValueNode, "Value", "Input")                               \
  X(ColorNode, "Color", "Input")                               \
  X(AddClosureNode, "AddClosure", "Shader")                    \
  X(MixClosureNode, "MixClosure", "Shader")                    \
  X(InvertNode, "Invert", "Color")                             \
  X(MixNode, "Mix", "Color")                                   \
  X(CombineRGBNode, "CombineRGB", "Converter")                 \
  X(CombineHSVNode, "CombineHSV", "Converter")                 \
  X(CombineXYZNode, "CombineXYZ", "Converter")                 \
  X(GammaNode, "Gamma", "Color")                               \
  X(BrightContrastNode, "BrightContrast", "Color")             \
  X(SeparateRGBNode, "SeparateRGB", "Converter")               \
  X(SeparateHSVNode, "SeparateHSV", "Converter")               \
  X(SeparateXYZNode, "SeparateXYZ", "Converter")               \
  X(HSVNode, "HSV", "Color")                                   \
  X(CameraNode, "Camera", "Input")                             \
  X(FresnelNode, "Fresnel", "Input")                           \
  X(LayerWeightNode, "LayerWeight", "Input")                   \
  X(WireframeNode, "Wireframe", "Input")                       \
  X(WavelengthNode, "Wavelength", "Converter")                 \
  X(BlackbodyNode, "Blackbody", "Converter")                   \
  X(MathNode, "Math", "Converter")                             \
  X(NormalNode, "Normal", "Vector")                            \
  X(VectorMathNode, "VectorMath", "Converter")                 \
  X(VectorTransformNode, "VectorTransform", "Vector")          \
  X(BumpNode, "Bump", "Vector")                                \
  X(NormalMapNode, "NormalMap", "Vector")                      \
  X(TangentNode, "Tangent", "Input")                           \
  X(ImageTextureNode, "ImageTexture", "Texture")               \
  X(EnvironmentTextureNode, "EnvironmentTexture", "Texture")   \
  X(SkyTextureNode, "SkyTexture", "Texture")                   \
  X(GradientTextureNode, "GradientTexture", "Texture")         \
  X(NoiseTextureNode, "NoiseTexture", "Texture")               \
  X(VoronoiTextureNode, "VoronoiTexture", "Texture")           \
  X(MusgraveTextureNode, "MusgraveTexture", "Texture")         \
  X(WaveTextureNode, "WaveTexture", "Texture")                 \
  X(MagicTextureNode, "MagicTexture", "Texture")               \
  X(CheckerTextureNode, "CheckerTexture", "Texture")           \
  X(BrickTextureNode, "BrickTexture", "Texture")               \
  X(MappingNode, "Mapping", "Vector")

// Neither pointer may be null, because strcmp reads both. Callers that take text from a ustring
// replace a null c_str() with an empty string first.
bool Is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

bool OneOf(const char* name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (Is(name, n)) return true;
  return false;
}

// Three floats bound for fValues[0] to fValues[2]. Their meaning depends on the input type: value,
// minimum and maximum for a float or integer, the three components for a colour or vector.
struct Triple {
  float a, b, c;
};

// Value, minimum and maximum of a float socket's input.
Triple FloatDefaults(const char* type, const char* socket, float value) {
  // The tests run from top to bottom and the first match wins, so rules tied to a node type have
  // to stay above the general IOR rule and the fallback. A match ignores the socket's own value:
  // Scale of a wave_texture gives 5 in the range 0 to 5 whatever was passed in.
  if (OneOf(type, {"noise_texture", "voronoi_texture", "wave_texture", "checker_texture", "musgrave_texture"}) &&
      Is(socket, "Scale"))
    return {5.0f, 0.0f, 5.0f};
  if (Is(type, "hair") && Is(socket, "RoughnessU")) return {0.1f, 0.0f, 1.0f};
  // These two settings work in both directions from a neutral 0, hence the negative minimum.
  if (Is(type, "brightness") && OneOf(socket, {"Bright", "Contrast"})) return {0.0f, -1.0f, 1.0f};
  if (Is(type, "hair") && Is(socket, "RoughnessV")) return {1.0f, 0.0f, 1.0f};
  if (Is(type, "emission") && Is(socket, "Strength")) return {1.0f, 0.0f, 1.0f};
  if (Is(type, "gamma") && Is(socket, "Gamma")) return {1.0f, 0.0f, 1.0f};
  if (Is(type, "hsv") && OneOf(socket, {"Saturation", "Value", "Fac"})) return {1.0f, 0.0f, 1.0f};
  // Answers for every float socket of this type, so no later rule can apply to it. Scale starts at
  // 0.01 and the others at 0.
  if (Is(type, "subsurface_scattering")) return Is(socket, "Scale") ? Triple{0.01f, 0.0f, 1.0f} : Triple{0.0f, 0.0f, 1.0f};
  if (Is(type, "hsv") && Is(socket, "Hue")) return {0.5f, 0.0f, 1.0f};
  if (Is(type, "math")) return {0.5f, 0.0f, 1.0f};
  // Reached when none of the type rules above has matched. The default is also the maximum, so the
  // range ends at 1.45.
  if (Is(socket, "IOR")) return {1.45f, 0.0f, 1.45f};
  if (Is(type, "wavelength")) return {500.0f, 375.0f, 780.0f};
  if (Is(type, "blackbody")) return {1500.0f, 960.0f, 12000.0f};
  // The fallback keeps the socket's own default and widens the maximum to hold it: a default of 3
  // gives the range 0 to 3, a default of 0.2 the range 0 to 1.
  return {value, 0.0f, 1.0f > value ? 1.0f : value};
}

// Returns colour components, not a value with its range. Node types listed here get fixed start
// colours. All other sockets, including further ones of the checker and brick textures, keep the
// colour the path tracer's node was constructed with.
Triple ColorDefaults(const char* type, const char* socket, const zav::float3& v) {
  if (OneOf(type, {"gamma", "brightness"})) return {1.0f, 1.0f, 1.0f};
  if (OneOf(type, {"separate_rgb", "separate_hsv"})) return {0.8f, 0.8f, 0.8f};
  if (OneOf(type, {"checker_texture", "brick_texture"}) && Is(socket, "Color1")) return {0.8f, 0.8f, 0.8f};
  if (Is(type, "mix")) return {0.5f, 0.5f, 0.5f};
  if (OneOf(type, {"checker_texture", "brick_texture"}) && Is(socket, "Color2")) return {0.2f, 0.2f, 0.2f};
  // This is the flat colour of a tangent-space normal map: scaling each component by 2 and
  // subtracting 1 gives (0, 0, 1), a normal that is not tilted.
  if (Is(type, "normal_map")) return {0.5f, 0.5f, 1.0f};
  return {v.x, v.y, v.z};
}

// Also serves normals and points, since each socket type without a case of its own in
// AddInputsFromDidoviNode ends up here.
Triple VectorDefaults(const char* type, const zav::float3& v) {
  if (OneOf(type, {"subsurface_scattering", "gamma", "brightness"})) return {1.0f, 1.0f, 1.0f};
  return {v.x, v.y, v.z};
}

// Tells which sockets get no input in the scene's material. Most rules match the node type as well
// as the socket name, so Normal is dropped for hair but stays on the other shaders. A new rule
// should be just as narrow, or it hides sockets of unrelated kinds.
bool SkipInput(const char* type, const zav::ShaderInput* in) {
  const char* name = in->name;
  if (in->type == zav::SOCKET_STRING) return true;
  if (OneOf(name, {"SurfaceMixWeight", "VolumeMixWeight"})) return true;
  if (Is(name, "NormalIn") &&
      OneOf(type, {"geometry", "normal_map", "tangent", "texture_coordinate", "ambient_occlusion"}))
    return true;
  if (Is(name, "Normal") && Is(type, "hair")) return true;
  if (OneOf(name, {"SampleCenter", "SampleX", "SampleY"}) && Is(type, "bump")) return true;
  return false;
}

// The codes agree with those AddInputsFromDidoviNode gives inputs, except for closures: an output
// has code 6, while a closure input is a colour, code 1, with the closure flag set. Code 6 on an
// input means a menu.
int OutputType(int socketType) {
  switch (socketType) {
    case zav::SOCKET_FLOAT: return 0;
    case zav::SOCKET_INT: return 5;
    case zav::SOCKET_COLOR: return 1;
    case zav::SOCKET_CLOSURE: return 6;
    default: return 2;
  }
}

// Makes an input that belongs to no node yet, so the caller has to hand it to AddInput or
// AddNamed. The type codes used here are 0 float, 1 colour, 2 vector, 3 file name, 4 switch, 5
// integer and 6 menu. The internal name matters later, as AddNamed uses it as the lookup key.
DEKesmireInput* NewInput(const char* name, int type, float a, float b, float c) {
  auto* in = new DEKesmireInput();
  DEDidoviInputFlags::SetDidovi(in, true);
  in->SetInternalName(name);
  in->SetName(name);
  in->fType = type;
  in->fValues[0] = a;
  in->fValues[1] = b;
  in->fValues[2] = c;
  return in;
}

// A null input reads as 0. Builders therefore test Named() first when the node's own default
// should survive a missing input, as 0 would otherwise overwrite it.
float ValueOf(DEKesmireInput* in) {
  float v = 0.0f;
  if (in) in->GetValue(&v);
  return v;
}

// Reads vector inputs as well as colours: Location, Rotation, Scale and Sun Direction all come
// through here as three plain components.
zav::float3 ColorOf(DEKesmireInput* in) {
  float r = 0, g = 0, b = 0;
  if (in) in->GetColor(&r, &g, &b);
  return zav::make_float3(r, g, b);
}

// The item a menu selects, counted from 1; a value outside the item list
// selects the nearest item, so no stored value can reach past the list.
long MenuItem(DEKesmireInput* in) {
  // A missing input or an empty menu gives 0, which is no valid item; MenuText relies on this to
  // tell that there is nothing to select.
  const long count = in ? in->fMenuEntries.GetCount() : 0;
  if (count == 0) return 0;
  const float v = ValueOf(in);
  // The value is limited before the cast because converting a float that does not fit into a long
  // is undefined. NaN and infinities become item 1. The fraction is dropped, so with four entries
  // 2.7 selects item 2, 9 selects item 4 and -3 selects item 1.
  long item = std::isfinite(v) ? static_cast<long>(std::max(-1.0e9f, std::min(1.0e9f, v))) : 1;
  return std::max(1L, std::min(count, item));
}

// When there is no item to select, the target is left untouched and false is returned. Builders
// that ignore the result depend on this: the field then keeps the default set by the node's
// constructor.
bool MenuText(DEKesmireInput* in, zav::ustring* out) {
  const long item = MenuItem(in);
  if (item < 1) return false;
  *out = zav::ustring(in->fMenuEntries[item - 1].c_str());
  return true;
}

// On means exactly 1. Any other stored value, such as 0.5 or 2, counts as off, and so does a null
// input.
bool Switch(DEKesmireInput* in) { return in && ValueOf(in) == 1.0f; }

// Limits the value to plus or minus 2,000,000,000, which fits a 32-bit int, before a cast that
// would otherwise be undefined. The fraction is cut toward zero: 2.9 gives 2 and -2.9 gives -2.
// Null and non-finite values give 0.
int Integer(DEKesmireInput* in) {
  const float v = ValueOf(in);
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::max(-2.0e9f, std::min(2.0e9f, v)));
}

// Undoes a display gamma of 2.2. Negative components become 0 first, because pow with a negative
// base and a fractional exponent yields NaN. 0 and 1 stay as they are.
float Linear(float c) { return c < 0.0f ? 0.0f : std::pow(c, 2.2f); }

}  // namespace

// ---- DEDidoviShaderNode ----

void DEDidoviShaderNode::RewireNewNodeForClone(DEKesmireShaderNode* clone) {
  DEKesmireShaderNode::RewireNewNodeForClone(clone);
}

// ---- the template ----

template <class T>
BString DEDidoviShaderNodeImpl<T>::msVisbleName;
// Each kind T has its own pair of these names. The constructor copies both into the node, so they
// have to be filled before the first node of a kind is made.
template <class T>
BString DEDidoviShaderNodeImpl<T>::msComponentName;

template <class T>
DEDidoviShaderNodeImpl<T>::DEDidoviShaderNodeImpl(XMLStringRes* table) {
  fStringRes = table;
  fDisplayName = msVisbleName;
  SetInternalName(msComponentName.c_str());
  SetComponentName(msComponentName.c_str());
  // This node serves just as a pattern for sockets and defaults and is destroyed when the
  // constructor ends. The node that goes to the path tracer is a separate one, made by
  // CreateDidoviNode.
  std::unique_ptr<T> source(new T());
  AddInputsFromDidoviNode(source.get());
}

// The map holds plain pointers to inputs that were handed over through AddInput, so clearing it
// deletes none of them.
template <class T>
DEDidoviShaderNodeImpl<T>::~DEDidoviShaderNodeImpl() {
  mInputsByName.clear();
}

template <class T>
DEKesmireShaderNode* DEDidoviShaderNodeImpl<T>::Create(XMLStringRes* /*table*/) {
  return new DEDidoviShaderNodeImpl<T>(nullptr);
}

// The constructor already gives the copy a full set of default inputs and its own name map;
// RewireNewNodeForClone then carries this node's state over.
template <class T>
DEKesmireShaderNode* DEDidoviShaderNodeImpl<T>::Clone() {
  auto* clone = new DEDidoviShaderNodeImpl<T>(nullptr);
  RewireNewNodeForClone(clone);
  return clone;
}

template <class T>
void DEDidoviShaderNodeImpl<T>::RewireNewNodeForClone(DEKesmireShaderNode* clone) {
  // A clone of another kind gives null here. It still gets the base class's rewiring, but its name
  // map is left alone.
  auto* same = dynamic_cast<DEDidoviShaderNodeImpl<T>*>(clone);
  std::map<std::string, int> indices;
  if (same)
    for (const auto& entry : same->mInputsByName) indices[entry.first] = InputIndex(entry.second);
  DEKesmireShaderNode::RewireNewNodeForClone(clone);
  if (!same) return;
  for (auto& entry : same->mInputsByName) {
    auto found = indices.find(entry.first);
    if (found == indices.end() || found->second == -1) {
      PB_CallAssert_("DEngine/DEHaloriftNodes", __LINE__);
      continue;
    }
    entry.second = same->Input(found->second);
  }
}

// Adds the mirrored sockets first, in the order of the path tracer's node, then the outputs, and
// last the kind's extra inputs. Extras therefore follow the mirrored inputs in the index order.
// The type string is the node's own name, such as "noise_texture", which the default tables and
// SkipInput compare against.
template <class T>
void DEDidoviShaderNodeImpl<T>::AddInputsFromDidoviNode(T* source) {
  const char* type = source->name.c_str() ? source->name.c_str() : "";
  for (zav::ShaderInput* socket : source->inputs) {
    if (SkipInput(type, socket)) continue;
    const char* name = socket->name;
    Triple t{0, 0, 0};
    int inputType = 2;
    auto* in = new DEKesmireInput();
    DEDidoviInputFlags::SetDidovi(in, true);
    in->SetInternalName(name);
    in->SetName(name);
    switch (socket->type) {
      case zav::SOCKET_FLOAT:
        inputType = 0;
        t = FloatDefaults(type, name, socket->value.x);
        break;
      case zav::SOCKET_INT:
        inputType = 5;
        // Same range rule as the float fallback: an integer default of 4 gives 0 to 4, a default
        // of 0 gives 0 to 1.
        t = {socket->value.x, 0.0f, 1.0f > socket->value.x ? 1.0f : socket->value.x};
        break;
      case zav::SOCKET_CLOSURE:
      case zav::SOCKET_COLOR:
        // Closures share type 1 with colours, so this flag is what tells the two apart afterwards.
        if (socket->type == zav::SOCKET_CLOSURE) DEDidoviInputFlags::SetClosure(in, true);
        inputType = 1;
        t = ColorDefaults(type, name, socket->value);
        // The shaders being mixed or added have to come from other nodes, so these inputs take a
        // link and offer no value to edit. A float socket of the same kinds goes through the float
        // case and is not affected.
        if (OneOf(type, {"mix_closure", "add_closure"})) {
          DEDidoviInputFlags::SetValueInput(in, false);
          DEDidoviInputFlags::SetLinkInput(in, true);
        }
        break;
      default:
        inputType = 2;
        t = VectorDefaults(type, socket->value);
        break;
    }
    in->fType = inputType;
    in->fValues[0] = t.a;
    in->fValues[1] = t.b;
    in->fValues[2] = t.c;
    AddInput(in);
  }
  for (zav::ShaderOutput* socket : source->outputs) {
    // String outputs are left out just as SkipInput leaves out string inputs; OutputType has no
    // code for them and would report a vector.
    if (socket->type == zav::SOCKET_STRING) continue;
    if (Is(type, "geometry") && Is(socket->name, "Pointiness")) continue;
    auto* out = new DEKesmireOutput();
    out->SetType(OutputType(socket->type));
    out->fDisplayName = socket->name;
    out->fInternalName = socket->name;
    AddOutput(out);
  }
  // Runs the specialised version for kinds declared with DIDOVI_EXTRA and the empty general one
  // for the rest.
  AddNonStandardInputs(source);
}

// Files the input under its internal name, which must match the text the builder later passes to
// Named. A second input with the same name takes over the map entry, while the first stays in the
// node but can no longer be found by name.
template <class T>
DEKesmireInput* DEDidoviShaderNodeImpl<T>::AddNamed(DEKesmireInput* input) {
  AddInput(input);
  mInputsByName[input->GetInternalName()] = input;
  return input;
}

// Returns null for an unknown name. The helpers that read values accept that null, so a lookup can
// be passed straight to them.
template <class T>
DEKesmireInput* DEDidoviShaderNodeImpl<T>::Named(const char* name) const {
  auto found = mInputsByName.find(name);
  return found == mInputsByName.end() ? nullptr : found->second;
}

// Lists the entries in the order the table returns its names, not by their codes. The stored value
// is the position in that list counted from 1, so a new table entry can shift what a stored number
// or a default item means. The input is not put into the name map; AddMenu does that.
template <class T>
DEKesmireInput* DEDidoviShaderNodeImpl<T>::AddEnumInput(const zav::ShaderEnum& table, const char* name) {
  DEKesmireInput* in = NewInput(name, 6, 1.0f, 0.0f, 0.0f);
  for (const auto& entry : table.names()) {
    const char* item = entry.first.c_str() ? entry.first.c_str() : "";
    // The remaining entries close up, so an item number is a position in the menu and can differ
    // from the position in the table.
    if (Is(item, "Dravo")) continue;
    in->fMenuEntries.Append(BString(item));
  }
  AddInput(in);
  return in;
}

// Kinds without extra inputs: nothing to add, and the node built back is a
// default one.
template <class T>
void DEDidoviShaderNodeImpl<T>::AddNonStandardInputs(T* /*source*/) {}

template <class T>
zav::ShaderNode* DEDidoviShaderNodeImpl<T>::CreateDidoviNode() {
  return new T();
}

// ---- kinds with menus and settings ----

template <class T>
DEKesmireInput* DEDidoviShaderNodeImpl<T>::AddMenu(const zav::ShaderEnum& table, const char* name, int item) {
  DEKesmireInput* in = AddEnumInput(table, name);
  mInputsByName[name] = in;
  // AddEnumInput starts at item 1 already, so just the other defaults have to be set.
  if (item != 1) in->SetValue(static_cast<float>(item));
  return in;
}

// The three numbers go to fValues unchanged: a single setting uses the first, a colour or vector
// all three. With linkable false the setting can only be typed in, which suits values the builder
// reads as constants.
template <class T>
DEKesmireInput* DEDidoviShaderNodeImpl<T>::AddExtra(const char* name, int type, float a, float b, float c,
                                                    bool linkable) {
  DEKesmireInput* in = NewInput(name, type, a, b, c);
  DEDidoviInputFlags::SetLinkable(in, linkable);
  return AddNamed(in);
}

// Opens a full specialisation, which has to stand before the explicit instantiations near the end
// of the file. An extra input reaches the path tracer only if the kind's builder reads it, so the
// two macros are used in pairs with the same input names.
#define DIDOVI_EXTRA(Kind) \
  template <>              \
  void DEDidoviShaderNodeImpl<zav::Kind>::AddNonStandardInputs(zav::Kind* /*source*/)
// Each builder starts from a default-constructed node and overwrites what it finds inputs for. The
// new node is returned as a raw pointer that the builder does not keep.
#define DIDOVI_BUILD(Kind) \
  template <>              \
  zav::ShaderNode* DEDidoviShaderNodeImpl<zav::Kind>::CreateDidoviNode()

// Menus whose text goes straight into one field of the node.
#define DIDOVI_MENU_KIND(Kind, table, menu, item, field) \
  DIDOVI_EXTRA(Kind) { AddMenu(zav::Kind::table, menu, item); } \
  DIDOVI_BUILD(Kind) {                                  \
    auto* node = new zav::Kind();                       \
    MenuText(Named(menu), &node->field);                \
    return node;                                        \
  }

// The number is the default item, counted from 1 in the menu's order. It is a position and not a
// table code, so it has to be checked again whenever the entries of the table change.
DIDOVI_MENU_KIND(HairBsdfNode, component_enum, "Component", 1, component)
DIDOVI_MENU_KIND(ToonBsdfNode, component_enum, "Component", 1, component)
DIDOVI_MENU_KIND(GlassBsdfNode, distribution_enum, "Distribution", 1, distribution)
DIDOVI_MENU_KIND(RefractionBsdfNode, distribution_enum, "Distribution", 1, distribution)
DIDOVI_MENU_KIND(AnisotropicBsdfNode, distribution_enum, "Distribution", 3, distribution)
DIDOVI_MENU_KIND(GlossyBsdfNode, distribution_enum, "Distribution", 3, distribution)
DIDOVI_MENU_KIND(GradientTextureNode, type_enum, "Type", 1, type)
DIDOVI_MENU_KIND(WaveTextureNode, type_enum, "Type", 1, type)
DIDOVI_MENU_KIND(VectorMathNode, type_enum, "Type", 1, type)
DIDOVI_MENU_KIND(MusgraveTextureNode, type_enum, "Type", 5, type)
DIDOVI_MENU_KIND(VoronoiTextureNode, coloring_enum, "Coloring", 2, coloring)
DIDOVI_MENU_KIND(NormalMapNode, space_enum, "Space", 3, space)

DIDOVI_EXTRA(SubsurfaceScatteringNode) { AddMenu(zav::SubsurfaceScatteringNode::falloff_enum, "Falloff", 1); }
// Here the node stores a closure code instead of the menu text, so the text is looked up in the
// same table that filled the menu. The exists test keeps the constructor's closure if the text is
// unknown.
DIDOVI_BUILD(SubsurfaceScatteringNode) {
  auto* node = new zav::SubsurfaceScatteringNode();
  zav::ustring text;
  if (MenuText(Named("Falloff"), &text) && zav::SubsurfaceScatteringNode::falloff_enum.exists(text))
    node->closure = static_cast<decltype(node->closure)>(zav::SubsurfaceScatteringNode::falloff_enum[text]);
  return node;
}

DIDOVI_EXTRA(MixNode) {
  AddMenu(zav::MixNode::type_enum, "Blend Type", 20);
  AddExtra("Clamp", 4, 0.0f, 0.0f, 0.0f, true);
}
// The blend type is stored as text, so the menu position does not matter to the path tracer. Clamp
// is written only if its input exists, which keeps the constructor's setting otherwise.
DIDOVI_BUILD(MixNode) {
  auto* node = new zav::MixNode();
  MenuText(Named("Blend Type"), &node->type);
  if (Named("Clamp")) node->use_clamp = Switch(Named("Clamp"));
  return node;
}

DIDOVI_EXTRA(MathNode) {
  AddMenu(zav::MathNode::type_enum, "Type", 2);
  AddExtra("Clamp", 4, 0.0f, 0.0f, 0.0f, true);
}
// Works like the MixNode builder: the operation goes over as text, the switch as a bool.
DIDOVI_BUILD(MathNode) {
  auto* node = new zav::MathNode();
  MenuText(Named("Type"), &node->type);
  if (Named("Clamp")) node->use_clamp = Switch(Named("Clamp"));
  return node;
}

DIDOVI_EXTRA(ValueNode) { AddExtra("Value", 0, 0.5f, 0.0f, 0.0f, false); }
DIDOVI_BUILD(ValueNode) {
  auto* node = new zav::ValueNode();
  if (DEKesmireInput* in = Named("Value")) node->value = ValueOf(in);
  return node;
}

DIDOVI_EXTRA(ColorNode) { AddExtra("Color", 1, 0.5f, 0.5f, 0.5f, false); }
DIDOVI_BUILD(ColorNode) {
  auto* node = new zav::ColorNode();
  if (DEKesmireInput* in = Named("Color")) {
    const zav::float3 c = ColorOf(in);
    // The scene's colour is treated as gamma-encoded and converted to linear for the path tracer.
    // The default grey of 0.5 arrives as about 0.218.
    node->value = zav::make_float3(Linear(c.x), Linear(c.y), Linear(c.z));
  }
  return node;
}

DIDOVI_EXTRA(WireframeNode) { AddExtra("Pixel Size", 4, 0.0f, 0.0f, 0.0f, true); }
DIDOVI_BUILD(WireframeNode) {
  auto* node = new zav::WireframeNode();
  if (Named("Pixel Size")) node->use_pixel_size = Switch(Named("Pixel Size"));
  return node;
}

DIDOVI_EXTRA(BumpNode) { AddExtra("Invert", 4, 0.0f, 0.0f, 0.0f, true); }
DIDOVI_BUILD(BumpNode) {
  auto* node = new zav::BumpNode();
  if (Named("Invert")) node->invert = Switch(Named("Invert"));
  return node;
}

DIDOVI_EXTRA(MagicTextureNode) { AddExtra("Depth", 5, 2.0f, 0.0f, 0.0f, false); }
DIDOVI_BUILD(MagicTextureNode) {
  auto* node = new zav::MagicTextureNode();
  // The input stores a float, so it is converted to a whole number before it goes through the
  // node's setter.
  if (Named("Depth")) node->set_depth(Integer(Named("Depth")));
  return node;
}

DIDOVI_EXTRA(TangentNode) {
  AddMenu(zav::TangentNode::direction_type_enum, "Direction", 1);
  AddMenu(zav::TangentNode::axis_enum, "Axis", 3);
}
DIDOVI_BUILD(TangentNode) {
  auto* node = new zav::TangentNode();
  MenuText(Named("Direction"), &node->direction_type);
  MenuText(Named("Axis"), &node->axis);
  return node;
}

// Both space menus are filled from one table and differ in name and default item. The names have
// to differ, since they are the keys by which the builder finds each menu.
DIDOVI_EXTRA(VectorTransformNode) {
  AddMenu(zav::VectorTransformNode::type_enum, "Vector Type", 3);
  AddMenu(zav::VectorTransformNode::convert_space_enum, "Convert From", 3);
  AddMenu(zav::VectorTransformNode::convert_space_enum, "Convert To", 2);
}
DIDOVI_BUILD(VectorTransformNode) {
  auto* node = new zav::VectorTransformNode();
  MenuText(Named("Vector Type"), &node->type);
  MenuText(Named("Convert From"), &node->convert_from);
  MenuText(Named("Convert To"), &node->convert_to);
  return node;
}

DIDOVI_EXTRA(MappingNode) {
  // The menu's own table: the mapping's types under the names the menu shows.
  zav::ShaderEnum types;
  // The menu uses just the names from this table and sorts them, so these codes never reach the
  // input. The builder works the code out again from the position.
  types.insert("Point", 0);
  types.insert("Texture", 1);
  types.insert("Vector", 2);
  types.insert("Normal", 3);
  // Item 2 is Point, because Normal sorts before it.
  AddMenu(types, "Vector Type", 2);
  AddExtra("Location", 2, 0.0f, 0.0f, 0.0f, false);
  AddExtra("Rotation", 2, 0.0f, 0.0f, 0.0f, false);
  AddExtra("Scale", 2, 1.0f, 1.0f, 1.0f, false);
  AddExtra("Use Min/Max", 4, 0.0f, 0.0f, 0.0f, false);
  AddExtra("Minimum", 2, 0.0f, 0.0f, 0.0f, false);
  AddExtra("Maximum", 2, 1.0f, 1.0f, 1.0f, false);
}
DIDOVI_BUILD(MappingNode) {
  auto* node = new zav::MappingNode();
  zav::TextureMapping& m = node->texture_mapping;
  if (DEKesmireInput* in = Named("Vector Type")) {
    // Items in name order: Normal 1, Point 2, Texture 3, Vector 4.
    const long type = MenuItem(in) - 2;
    // Taking 2 from the item gives Point 0, Texture 1 and Vector 2, which are the codes
    // themselves. Normal is item 1 and becomes -1, so it needs its own case to reach code 3.
    // Renaming or adding an entry changes the sort order and breaks this arithmetic.
    m.type = type == -1 ? 3 : static_cast<int>(type);
  }
  // The three vectors and the two limits are copied component by component; unlike the sun
  // direction of the sky texture, they get no change of axes.
  if (Named("Location")) m.translation = ColorOf(Named("Location"));
  if (Named("Rotation")) m.rotation = ColorOf(Named("Rotation"));
  if (Named("Scale")) m.scale = ColorOf(Named("Scale"));
  if (Named("Use Min/Max")) m.use_minmax = Switch(Named("Use Min/Max"));
  if (Named("Minimum")) m.min = ColorOf(Named("Minimum"));
  if (Named("Maximum")) m.max = ColorOf(Named("Maximum"));
  return node;
}

DIDOVI_EXTRA(SkyTextureNode) {
  AddMenu(zav::SkyTextureNode::type_enum, "Sky Type", 1);
  AddExtra("Turbidity", 0, 2.2f, 0.0f, 0.0f, false);
  AddExtra("Ground Albedo", 0, 0.3f, 0.0f, 0.0f, false);
  AddExtra("Sun Direction", 2, -0.564f, 0.423f, -0.709f, false);
}
DIDOVI_BUILD(SkyTextureNode) {
  auto* node = new zav::SkyTextureNode();
  MenuText(Named("Sky Type"), &node->type);
  if (Named("Turbidity")) node->turbidity = ValueOf(Named("Turbidity"));
  if (Named("Ground Albedo")) node->ground_albedo = ValueOf(Named("Ground Albedo"));
  // The scene's up axis is the second component, the path tracer's the third.
  if (DEKesmireInput* in = Named("Sun Direction")) {
    const zav::float3 d = ColorOf(in);
    // Swaps the second and third components. The default (-0.564, 0.423, -0.709) becomes (-0.564,
    // -0.709, 0.423), so the sun's height of 0.423 ends up on the path tracer's up axis. The
    // length is not changed or normalised here.
    node->sun_direction = zav::make_float3(d.x, d.z, d.y);
  }
  return node;
}

DIDOVI_EXTRA(BrickTextureNode) {
  AddExtra("Offset", 0, 0.5f, 0.0f, 0.0f, false);
  AddExtra("Offset Frequency", 5, 2.0f, 0.0f, 0.0f, false);
  AddExtra("Squash", 0, 1.0f, 0.0f, 0.0f, false);
  AddExtra("Squash Frequency", 5, 2.0f, 0.0f, 0.0f, false);
}
// Offset and squash are plain fields, while the two frequencies are whole numbers and go through
// setters.
DIDOVI_BUILD(BrickTextureNode) {
  auto* node = new zav::BrickTextureNode();
  if (Named("Offset")) node->offset = ValueOf(Named("Offset"));
  if (Named("Offset Frequency")) node->set_offset_frequency(Integer(Named("Offset Frequency")));
  if (Named("Squash")) node->squash = ValueOf(Named("Squash"));
  if (Named("Squash Frequency")) node->set_squash_frequency(Integer(Named("Squash Frequency")));
  return node;
}

namespace {

// The image input: a file name, without the path-tracer flag.
DEKesmireInput* NewImageInput() {
  DEKesmireInput* in = NewInput("Image", 3, -1.0f, 0.0f, 0.0f);
  // NewInput sets this flag for each input it makes, so it has to be cleared again here.
  DEDidoviInputFlags::SetDidovi(in, false);
  return in;
}

// Marks the node's image as one the front end supplies; with a texture the
// scene knows, the handle is its entry and its render gamma may make the
// image linear.
template <class Node>
void ResolveImage(Node* node, DEKesmireInput* image) {
  // This is a marker and not an address, so it must not be dereferenced or freed. It stays in
  // place if there is no texture handler or the texture is unknown to it.
  node->builtin_data = reinterpret_cast<void*>(static_cast<uintptr_t>(255));
  BString name(image ? image->GetTheString() : "");
  BString found = name;
  // The search may write to its output argument, so the name as entered is put back when the file
  // is not found. The node then still carries a usable name for the lookup below.
  if (!BFileSearch::CheckFileFound(name, found, false)) found = name;
  node->filename = zav::ustring(found.c_str());
  node->is_linear = false;
  if (!gTextureHandler) return;
  DEMapInfo** entry = gTextureHandler->GetTextureByName(found.c_str());
  // The handler returns the address of an entry that itself holds a pointer, so both levels are
  // tested before the map is used.
  if (!entry || !*entry) return;
  // A render gamma of exactly 1 means the pixels need no conversion. Color space "None" then
  // replaces the menu's choice, which is why the builders call this function after they have read
  // their menus; the other way round, the menu would overwrite it.
  if ((*entry)->RenderGamma() == 1.0f) {
    node->is_linear = true;
    node->color_space = zav::ustring("None");
  }
  // Stores the address of the handler's entry, not the map it points to, so the entry has to stay
  // in place for as long as the node uses the handle.
  node->builtin_data = entry;
}

}  // namespace

DIDOVI_EXTRA(ImageTextureNode) {
  AddMenu(zav::ImageTextureNode::color_space_enum, "Color Space", 1);
  AddMenu(zav::ImageTextureNode::projection_enum, "Projection", 1);
  // Listed in the order of the path tracer's interpolation codes.
  DEKesmireInput* in = NewInput("Interpolation", 6, 1.0f, 0.0f, 0.0f);
  // This list is written out by hand because AddEnumInput would follow a table's order, while the
  // builder turns positions directly into codes.
  for (const char* item : {"Linear", "Closest", "Bicubic", "Smart"}) in->fMenuEntries.Append(BString(item));
  AddNamed(in);
  AddNamed(NewImageInput());
}
DIDOVI_BUILD(ImageTextureNode) {
  auto* node = new zav::ImageTextureNode();
  MenuText(Named("Color Space"), &node->color_space);
  MenuText(Named("Projection"), &node->projection);
  if (Named("Interpolation")) {
    const int n = Integer(Named("Interpolation")) - 1;
    // Items 1 to 4 become codes 0 to 3. The number is read with Integer and not limited to the
    // menu, so anything outside, such as a stored 0 or 9, falls to 3, the code of Smart.
    node->interpolation = n >= 0 && n <= 2 ? n : 3;
  }
  ResolveImage(node, Named("Image"));
  return node;
}

// Offers the same menus and image input as the image texture, but no interpolation setting.
DIDOVI_EXTRA(EnvironmentTextureNode) {
  AddMenu(zav::EnvironmentTextureNode::color_space_enum, "Color Space", 1);
  AddMenu(zav::EnvironmentTextureNode::projection_enum, "Projection", 1);
  AddNamed(NewImageInput());
}
DIDOVI_BUILD(EnvironmentTextureNode) {
  auto* node = new zav::EnvironmentTextureNode();
  MenuText(Named("Color Space"), &node->color_space);
  MenuText(Named("Projection"), &node->projection);
  ResolveImage(node, Named("Image"));
  return node;
}

// ---- the instances and their registration ----

#define DIDOVI_INSTANCE(Kind, name, group) template class DEDidoviShaderNodeImpl<zav::Kind>;
// Instantiates the template for each kind in the list, so other source files can link against it.
// Kinds without specialisations get the general versions, with no extra inputs and a default node.
// A kind added to the list therefore works without further code as long as its sockets say
// everything.
DIDOVI_NODE_KINDS(DIDOVI_INSTANCE)

DEDidoviPluginShaderNode::DEDidoviPluginShaderNode(const char* name, const char* group, DEKesmireCreateFunc create)
    : DEPluginShaderNode((std::string("zav_") + name).c_str(), name, "Didovi native node", 0, kCustomMainCategory,
                         kCustomSubCategory, create, SMP_shadernode_dummy) {
  // The base class is given the custom category codes, so the names to show are supplied here:
  // "Didovi" above, the group such as "Shader" or "Input" below. The copies are bounded by the
  // size of the arrays.
  DEBoundedCopy(fCustomMainCategoryName, sizeof(fCustomMainCategoryName), "Didovi");
  DEBoundedCopy(fCustomSubCategoryName, sizeof(fCustomSubCategoryName), group);
}

DEDidoviPluginShaderNode::~DEDidoviPluginShaderNode() = default;

// Makes a new set of descriptors on each call, in list order, and leaves their ownership to the
// caller.
std::vector<DEPluginShaderNode*> DEDidoviNodes::CreateKesmireNodes() {
  std::vector<DEPluginShaderNode*> kinds;
#define DIDOVI_REGISTER(Kind, name, group) kinds.push_back(NewPluginShaderNode<zav::Kind>(name, group));
  DIDOVI_NODE_KINDS(DIDOVI_REGISTER)
  return kinds;
}

// Can be called repeatedly. The rows are made on the first call and reused later, and a row whose
// name is already in the creation table is not added again. If the table has been emptied in
// between, another call puts the same rows back.
void DEDidoviNodes::RegisterKesmireNodes() {
  // The rows and their descriptors live as long as the program.
  struct Rows {
    // Members are destroyed in reverse order, so the items go before the descriptors they were
    // made from. Keep this order.
    std::vector<std::unique_ptr<DEPluginShaderNode>> descriptors;
    std::vector<std::unique_ptr<DEKesmireNodeCreationTableItem>> items;
  };
  static Rows rows;
  if (rows.items.empty()) {
    for (DEPluginShaderNode* descriptor : CreateKesmireNodes()) {
      // The raw pointer goes into its owner before the item that refers to it is made.
      rows.descriptors.emplace_back(descriptor);
      rows.items.emplace_back(new DEKesmireNodeCreationTableItem(descriptor));
    }
  }
  // Runs before the loop, so a name that is in the table by then keeps its existing row. The table
  // receives plain pointers, while Rows keeps the ownership.
  DEKesmireInterface::AddPathTracerShaderNodes();
  for (auto& item : rows.items)
    if (!DEKesmireInterface::msNodeCreationTable.ItemByName(item->fName))
      DEKesmireInterface::msNodeCreationTable.AddItem(item.get());
}

// Fills the shader callback that the descriptor's constructor asks for. It ignores its arguments
// and returns black; what these kinds look like comes from the nodes that CreateDidoviNode builds.
TR_rgbColor SMP_shadernode_dummy(TR_World*, SMP_node*, TR_Globals*, int) { return TR_rgbColor{0.0f, 0.0f, 0.0f}; }
