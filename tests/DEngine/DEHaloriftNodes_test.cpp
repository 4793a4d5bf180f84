// Path-tracer node kinds in scene-engine materials: registry, inputs
// mirrored from the sockets, menus and settings, clones and the path-tracer
// nodes they build back.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DEHaloriftNodes.h"
#include "DEKesmireInterface.h"
#include "scene/graph.h"
#include "scene/nodes.h"

namespace {

// A null C string becomes an empty one, because building a std::string from null is undefined.
// Null and empty therefore compare equal in every check that goes through here.
std::string Str(const char* s) { return s ? s : ""; }

// One expected registry row. `name` serves both as the display name and, with the "zav_" prefix,
// as the internal name. `typeName` is the name carried by the path-tracer node that gets built,
// and it does not always follow from `name`: HairBsdf gives "hair" and BrightContrast gives
// "brightness".
struct Kind {
  const char* name;
  const char* group;
  const char* typeName;
  // True when the kind has settings that are not sockets, so its node must have more inputs than
  // the sockets account for. Math is true because of its Type and Clamp inputs; DiffuseBsdf is
  // false.
  bool hooks;
};

// The registry as a material author sees it, in registration order.
const Kind kKinds[] = {
    {"AnisotropicBsdf", "Shader", "anisotropic_bsdf", true},
    {"DiffuseBsdf", "Shader", "diffuse_bsdf", false},
    {"TranslucentBsdf", "Shader", "translucent_bsdf", false},
    {"TransparentBsdf", "Shader", "transparent_bsdf", false},
    {"VelvetBsdf", "Shader", "velvet_bsdf", false},
    {"GlossyBsdf", "Shader", "glossy_bsdf", true},
    {"GlassBsdf", "Shader", "glass_bsdf", true},
    {"RefractionBsdf", "Shader", "refraction_bsdf", true},
    {"ToonBsdf", "Shader", "toon_bsdf", true},
    {"SubsurfaceScattering", "Shader", "subsurface_scattering", true},
    {"Emission", "Shader", "emission", false},
    {"Holdout", "Shader", "holdout", false},
    {"AmbientOcclusion", "Shader", "ambient_occlusion", false},
    {"AbsorptionVolume", "Shader", "absorption_volume", false},
    {"ScatterVolume", "Shader", "scatter_volume", false},
    {"HairBsdf", "Shader", "hair", true},
    {"Geometry", "Input", "geometry", false},
    {"TextureCoordinate", "Input", "texture_coordinate", false},
    {"UVMap", "Input", "uvmap", false},
    {"LightPath", "Input", "light_path", false},
    {"LightFalloff", "Color", "light_falloff", false},
    {"ObjectInfo", "Input", "object_info", false},
    {"HairInfo", "Input", "hair_info", false},
    {"Value", "Input", "value", true},
    {"Color", "Input", "color", true},
    {"AddClosure", "Shader", "add_closure", false},
    {"MixClosure", "Shader", "mix_closure", false},
    {"Invert", "Color", "invert", false},
    {"Mix", "Color", "mix", true},
    {"CombineRGB", "Converter", "combine_rgb", false},
    {"CombineHSV", "Converter", "combine_hsv", false},
    {"CombineXYZ", "Converter", "combine_xyz", false},
    {"Gamma", "Color", "gamma", false},
    {"BrightContrast", "Color", "brightness", false},
    {"SeparateRGB", "Converter", "separate_rgb", false},
    {"SeparateHSV", "Converter", "separate_hsv", false},
    {"SeparateXYZ", "Converter", "separate_xyz", false},
    {"HSV", "Color", "hsv", false},
    {"Camera", "Input", "camera", false},
    {"Fresnel", "Input", "fresnel", false},
    {"LayerWeight", "Input", "layer_weight", false},
    {"Wireframe", "Input", "wireframe", true},
    {"Wavelength", "Converter", "wavelength", false},
    {"Blackbody", "Converter", "blackbody", false},
    {"Math", "Converter", "math", true},
    {"Normal", "Vector", "normal", false},
    {"VectorMath", "Converter", "vector_math", true},
    {"VectorTransform", "Vector", "vector_transform", true},
    {"Bump", "Vector", "bump", true},
    {"NormalMap", "Vector", "normal_map", true},
    {"Tangent", "Input", "tangent", true},
    {"ImageTexture", "Texture", "image_texture", true},
    {"EnvironmentTexture", "Texture", "environment_texture", true},
    {"SkyTexture", "Texture", "sky_texture", true},
    {"GradientTexture", "Texture", "gradient_texture", true},
    {"NoiseTexture", "Texture", "noise_texture", false},
    {"VoronoiTexture", "Texture", "voronoi_texture", true},
    {"MusgraveTexture", "Texture", "musgrave_texture", true},
    {"WaveTexture", "Texture", "wave_texture", true},
    {"MagicTexture", "Texture", "magic_texture", true},
    {"CheckerTexture", "Texture", "checker_texture", false},
    {"BrickTexture", "Texture", "brick_texture", true},
    {"Mapping", "Vector", "mapping", true},
};
// Taken from the table so the two cannot drift apart. The per-group totals in the registry test
// are written by hand, though, so a new row also needs its group's number raised.
constexpr int kNumKinds = sizeof(kKinds) / sizeof(kKinds[0]);

class DidoviNodes : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. Make() depends on it, since it finds kinds only
  // through the creation table.
  static void SetUpTestSuite() { DEDidoviNodes::RegisterKesmireNodes(); }

  // Creates a node by its short name, the way the editor's table would, and hands ownership to the
  // caller. The result is null when the name is not registered, the row has no create function, or
  // the object is not a path-tracer node, so callers that cannot be sure assert on it first.
  static std::unique_ptr<DEDidoviShaderNode> Make(const std::string& name) {
    // The table is keyed by internal name, so "Math" is looked up as "zav_Math".
    DEKesmireNodeCreationTableItem* row = DEKesmireInterface::msNodeCreationTable.ItemByName(("zav_" + name).c_str());
    if (!row || !row->fCreate) return nullptr;
    return std::unique_ptr<DEDidoviShaderNode>(dynamic_cast<DEDidoviShaderNode*>(row->fCreate(nullptr)));
  }
  // Compares the three raw floats of an input. Their meaning depends on the input: a scalar holds
  // value, minimum and maximum, while a colour or vector holds its three components. The ASSERT
  // leaves only this helper, so the calling test carries on after a missing input.
  static void ExpectTriple(DEKesmireInput* in, float a, float b, float c) {
    ASSERT_NE(in, nullptr);
    EXPECT_FLOAT_EQ(in->fValues[0], a) << in->GetInternalName();
    EXPECT_FLOAT_EQ(in->fValues[1], b) << in->GetInternalName();
    EXPECT_FLOAT_EQ(in->fValues[2], c) << in->GetInternalName();
  }
  // Copies the menu texts in order. A null input yields an empty list, so a missing menu shows up
  // as a failed comparison rather than a crash. Positions here count from 0, while the menu's
  // stored value counts from 1.
  static std::vector<std::string> Items(DEKesmireInput* in) {
    std::vector<std::string> out;
    for (long i = 0; in && i < in->fMenuEntries.GetCount(); ++i) out.push_back(in->fMenuEntries[i].c_str());
    return out;
  }
  // Builds the path-tracer node with the given inputs set first.
  template <class T>
  static std::unique_ptr<T> Build(DEDidoviShaderNode* node) {
    // Every call builds a new node from the inputs as they stand at that moment, so a test must
    // set values before calling and build again after changing them. The result is null if the
    // node built is not a T.
    return std::unique_ptr<T>(dynamic_cast<T*>(node->CreateDidoviNode()));
  }
};

}  // namespace

// Rows are matched by index, so a kind registered in a different place fails even when its
// descriptor is right.
TEST_F(DidoviNodes, RegistryHoldsTheKindsInOrderWithTheirDescriptors) {
  std::vector<DEPluginShaderNode*> kinds = DEDidoviNodes::CreateKesmireNodes();
  // Has to stop the test on a mismatch, because the loop below indexes `kinds` by the table's
  // length.
  ASSERT_EQ(static_cast<int>(kinds.size()), kNumKinds);
  std::map<std::string, int> perGroup;
  for (int i = 0; i < kNumKinds; ++i) {
    // The caller owns the returned descriptors; each is released at the end of its pass.
    std::unique_ptr<DEPluginShaderNode> d(kinds[i]);
    SCOPED_TRACE(kKinds[i].name);
    EXPECT_EQ(Str(d->fInternalName), std::string("zav_") + kKinds[i].name);
    EXPECT_EQ(Str(d->fPluginName), kKinds[i].name);
    EXPECT_EQ(Str(d->fDescription), "Didovi native node");
    EXPECT_EQ(Str(d->MainCategoryName().c_str()), "Didovi");
    EXPECT_EQ(Str(d->SubCategoryName().c_str()), kKinds[i].group);
    EXPECT_EQ(d->fStringRes, nullptr);
    ASSERT_NE(d->fEvaluator, nullptr);
    // The descriptor's evaluator must cope with null arguments and give black. A created node's
    // own Evaluate() gives white instead, as the next test checks.
    const TR_rgbColor black = d->fEvaluator(nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(black.r + black.g + black.b, 0.0f);
    ++perGroup[kKinds[i].group];
  }
  // The six totals add up to 63, the number of rows in the table, so no kind can sit in a group
  // that is not listed here.
  EXPECT_EQ(perGroup["Shader"], 18);
  EXPECT_EQ(perGroup["Input"], 13);
  EXPECT_EQ(perGroup["Converter"], 10);
  EXPECT_EQ(perGroup["Texture"], 11);
  EXPECT_EQ(perGroup["Color"], 6);
  EXPECT_EQ(perGroup["Vector"], 5);
  // These names are static members of each template instantiation, so they can be read without
  // creating a node.
  EXPECT_EQ(Str(DEDidoviShaderNodeImpl<zav::GlossyBsdfNode>::msComponentName.c_str()), "zav_GlossyBsdf");
  EXPECT_EQ(Str(DEDidoviShaderNodeImpl<zav::GlossyBsdfNode>::msVisbleName.c_str()), "GlossyBsdf");
}

// Every kind from the creation table: names, white in the editor, inputs
// and outputs mirroring the sockets in order, extra inputs after them and
// found by name, and a default node back for kinds without settings.
TEST_F(DidoviNodes, EveryKindMirrorsItsSockets) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    std::unique_ptr<DEDidoviShaderNode> node = Make(kind.name);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Str(node->fDisplayName.c_str()), kind.name);
    EXPECT_EQ(Str(node->InternalName()), std::string("zav_") + kind.name);
    EXPECT_EQ(Str(node->ComponentName()), std::string("zav_") + kind.name);
    const TR_rgbColor white = node->Evaluate();
    EXPECT_EQ(white.r + white.g + white.b, 3.0f);

    // The built node supplies the reference list of sockets against which the editor node's inputs
    // and outputs are compared.
    std::unique_ptr<zav::ShaderNode> built(node->CreateDidoviNode());
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(Str(built->name.c_str()), kind.typeName);
    // Position of the next editor input to match. It moves only when a socket has a counterpart,
    // so after a skipped socket the next mirrored one must take the free position without a gap.
    int at = 0;
    for (zav::ShaderInput* socket : built->inputs) {
      const std::string name = socket->name;
      // String sockets and the two mix weights are not mirrored as socket inputs. A string choice
      // appears as a menu among the extra inputs instead, such as Distribution on GlossyBsdf.
      if (socket->type == zav::SOCKET_STRING || name == "SurfaceMixWeight" || name == "VolumeMixWeight") continue;
      if (node->InputByInternalName(name.c_str()) == nullptr) continue;  // skipped by a kind's rule
      // Guards the positional access on the next line when the node has fewer inputs than
      // expected.
      ASSERT_LT(at, node->NumInputs());
      DEKesmireInput* in = node->Input(at++);
      EXPECT_EQ(Str(in->GetInternalName()), name);
      EXPECT_EQ(Str(in->GetName()), name);
      EXPECT_TRUE(DEDidoviInputFlags::IsDidovi(in));
      // Input type codes: 0 for a float, 5 for an integer, 1 for a colour or closure, and 2 for
      // the remaining socket types, such as vectors and normals. Menus use 6, but they come from
      // settings and do not pass through this loop.
      const int expected = socket->type == zav::SOCKET_FLOAT ? 0
                           : socket->type == zav::SOCKET_INT ? 5
                           : (socket->type == zav::SOCKET_COLOR || socket->type == zav::SOCKET_CLOSURE) ? 1
                                                                                                         : 2;
      EXPECT_EQ(in->fType, expected) << name;
      // Closures share type code 1 with colours, so only this flag tells the two apart.
      EXPECT_EQ(DEDidoviInputFlags::IsClosure(in), socket->type == zav::SOCKET_CLOSURE) << name;
    }
    // Settings that are no sockets follow the socket inputs.
    EXPECT_EQ(node->NumInputs() > at, kind.hooks);
    long outs = 0;
    for (zav::ShaderOutput* socket : built->outputs) {
      if (socket->type == zav::SOCKET_STRING) continue;
      // Geometry leaves this output out, so it must not advance `outs`; otherwise each later name
      // would be compared with the wrong position.
      if (std::string(kind.typeName) == "geometry" && std::string(socket->name) == "Pointiness") continue;
      EXPECT_EQ(Str(node->Output(outs++)->fInternalName.c_str()), socket->name);
    }
    // Catches surplus outputs, which the loop over the sockets would not notice.
    EXPECT_EQ(node->NumOutputs(), outs);
  }
}

TEST_F(DidoviNodes, InputDefaultsAndLimitsFollowTheKindRules) {
  struct Case {
    const char* kind;
    const char* input;
    // Value, minimum and maximum for scalar inputs; the three components for colours and vectors.
    // Wavelength reads as 500 within 375 to 780, while NormalMap's Color reads as the colour (0.5,
    // 0.5, 1).
    float a, b, c;
  };
  // Most scalars follow one rule: the minimum is 0 and the maximum is the default or 1, whichever
  // is larger. IOR 1.45 therefore gets maximum 1.45, Scale 5 gets 5, and the subsurface Scale 0.01
  // gets 1. Bright, Contrast, Wavelength and Temperature have ranges of their own.
  const Case cases[] = {
      {"GlassBsdf", "IOR", 1.45f, 0.0f, 1.45f},
      {"RefractionBsdf", "IOR", 1.45f, 0.0f, 1.45f},
      {"Fresnel", "IOR", 1.45f, 0.0f, 1.45f},
      {"NoiseTexture", "Scale", 5.0f, 0.0f, 5.0f},
      {"CheckerTexture", "Scale", 5.0f, 0.0f, 5.0f},
      {"Math", "Value1", 0.5f, 0.0f, 1.0f},
      {"Math", "Value2", 0.5f, 0.0f, 1.0f},
      {"HSV", "Hue", 0.5f, 0.0f, 1.0f},
      {"HSV", "Saturation", 1.0f, 0.0f, 1.0f},
      {"HSV", "Value", 1.0f, 0.0f, 1.0f},
      {"HSV", "Fac", 1.0f, 0.0f, 1.0f},
      {"SubsurfaceScattering", "Scale", 0.01f, 0.0f, 1.0f},
      {"SubsurfaceScattering", "Sharpness", 0.0f, 0.0f, 1.0f},
      {"SubsurfaceScattering", "Texture Blur", 0.0f, 0.0f, 1.0f},
      {"SubsurfaceScattering", "Radius", 1.0f, 1.0f, 1.0f},
      {"SubsurfaceScattering", "Normal", 1.0f, 1.0f, 1.0f},
      {"HairBsdf", "RoughnessU", 0.1f, 0.0f, 1.0f},
      {"HairBsdf", "RoughnessV", 1.0f, 0.0f, 1.0f},
      {"BrightContrast", "Bright", 0.0f, -1.0f, 1.0f},
      {"BrightContrast", "Contrast", 0.0f, -1.0f, 1.0f},
      {"BrightContrast", "Color", 1.0f, 1.0f, 1.0f},
      {"Gamma", "Gamma", 1.0f, 0.0f, 1.0f},
      {"Gamma", "Color", 1.0f, 1.0f, 1.0f},
      {"Emission", "Strength", 1.0f, 0.0f, 1.0f},
      {"Wavelength", "Wavelength", 500.0f, 375.0f, 780.0f},
      {"Blackbody", "Temperature", 1500.0f, 960.0f, 12000.0f},
      {"Mix", "Color1", 0.5f, 0.5f, 0.5f},
      {"SeparateRGB", "Image", 0.8f, 0.8f, 0.8f},
      {"CheckerTexture", "Color1", 0.8f, 0.8f, 0.8f},
      {"CheckerTexture", "Color2", 0.2f, 0.2f, 0.2f},
      {"BrickTexture", "Color1", 0.8f, 0.8f, 0.8f},
      {"BrickTexture", "Color2", 0.2f, 0.2f, 0.2f},
      {"NormalMap", "Color", 0.5f, 0.5f, 1.0f},
      {"MixClosure", "Fac", 0.5f, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.input);
    std::unique_ptr<DEDidoviShaderNode> node = Make(c.kind);
    ASSERT_NE(node, nullptr);
    ExpectTriple(node->InputByInternalName(c.input), c.a, c.b, c.c);
  }
  // Brick and magic scales keep the general rule: the socket's value and at
  // least 1 as maximum.
  for (const char* kind : {"MagicTexture", "BrickTexture"}) {
    std::unique_ptr<DEDidoviShaderNode> node = Make(kind);
    std::unique_ptr<zav::ShaderNode> built(node->CreateDidoviNode());
    // The expected default is read from the built node's socket, so the check holds whatever scale
    // the path tracer uses.
    const float v = built->input("Scale")->value.x;
    // A socket value of 0.5 would need maximum 1, and a value of 5 would need maximum 5.
    ExpectTriple(node->InputByInternalName("Scale"), v, 0.0f, v < 1.0f ? 1.0f : v);
  }
}

TEST_F(DidoviNodes, SkippedSocketsAndClosureCombiners) {
  struct Missing {
    const char* kind;
    const char* name;
    // Selects which list is searched: true for outputs, false for inputs.
    bool output;
  };
  const Missing missing[] = {
      {"Geometry", "NormalIn", false},     {"Geometry", "Pointiness", true},
      {"HairBsdf", "Normal", false},       {"Bump", "SampleCenter", false},
      {"Bump", "SampleX", false},          {"Bump", "SampleY", false},
      {"TextureCoordinate", "NormalIn", false}, {"AmbientOcclusion", "NormalIn", false},
      {"NormalMap", "NormalIn", false},    {"Tangent", "NormalIn", false},
      {"DiffuseBsdf", "SurfaceMixWeight", false},
  };
  for (const Missing& m : missing) {
    SCOPED_TRACE(std::string(m.kind) + " " + m.name);
    std::unique_ptr<DEDidoviShaderNode> node = Make(m.kind);
    if (m.output)
      EXPECT_EQ(node->OutputByInternalName(m.name), nullptr);
    else
      EXPECT_EQ(node->InputByInternalName(m.name), nullptr);
  }
  std::unique_ptr<DEDidoviShaderNode> hair = Make("HairBsdf");
  // Hair drops its Normal input but must keep Tangent, as a vector input.
  EXPECT_EQ(hair->InputByInternalName("Tangent")->fType, 2);

  std::unique_ptr<DEDidoviShaderNode> mix = Make("MixClosure");
  // A closure input can only be fed by a connection. It has the type code of a colour, yet it must
  // not count as a value input, since it has no constant to edit.
  for (const char* name : {"Closure1", "Closure2"}) {
    DEKesmireInput* in = mix->InputByInternalName(name);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->fType, 1);
    EXPECT_TRUE(DEDidoviInputFlags::IsClosure(in));
    EXPECT_TRUE(DEDidoviInputFlags::IsLinkInput(in));
    EXPECT_FALSE(DEDidoviInputFlags::IsValueInput(in));
    EXPECT_TRUE(DEDidoviInputFlags::IsDidovi(in));
  }
  ASSERT_NE(mix->OutputByInternalName("Closure"), nullptr);
  // Output type codes do not match input ones: a closure is 6 as an output but 1 as an input,
  // where 6 means a menu.
  EXPECT_EQ(mix->OutputByInternalName("Closure")->Type(), 6);

  // The value node has no sockets of its own: its one input is its setting.
  std::unique_ptr<DEDidoviShaderNode> value = Make("Value");
  // Stops the test before Input(0) is read from a node that has no inputs.
  ASSERT_EQ(value->NumInputs(), 1);
  EXPECT_EQ(Str(value->Input(0)->GetInternalName()), "Value");
}

TEST_F(DidoviNodes, CreateDropsTheStringTable) {
  // The address is only a recognisable marker. It points at no object and is compared, never
  // dereferenced. The constructor keeps the pointer it is given, whereas Create() ignores its
  // argument and leaves null.
  DEDidoviShaderNodeImpl<zav::DiffuseBsdfNode> node(reinterpret_cast<XMLStringRes*>(0x10));
  EXPECT_EQ(node.fStringRes, reinterpret_cast<XMLStringRes*>(0x10));
  std::unique_ptr<DEKesmireShaderNode> made(
      DEDidoviShaderNodeImpl<zav::DiffuseBsdfNode>::Create(reinterpret_cast<XMLStringRes*>(0x10)));
  EXPECT_EQ(made->fStringRes, nullptr);
}

TEST_F(DidoviNodes, MenusAndSettingsOfTheKinds) {
  std::unique_ptr<DEDidoviShaderNode> glossy = Make("GlossyBsdf");
  DEKesmireInput* dist = glossy->InputByInternalName("Distribution");
  // The order of the texts is part of the contract, because the input stores a position and not
  // the text. Reordering the menu would change what an already stored value selects.
  EXPECT_EQ(Items(dist),
            (std::vector<std::string>{"Ashikhmin-Shirley", "Beckmann", "GGX", "Phong", "Sharp"}));
  // Menu values count from 1, so 3 is GGX.
  EXPECT_EQ(dist->fValues[0], 3.0f);
  EXPECT_EQ(dist->fType, 6);
  // Settings come after the mirrored sockets, which puts this one last.
  EXPECT_EQ(glossy->Input(glossy->NumInputs() - 1), dist);

  std::unique_ptr<DEDidoviShaderNode> aniso = Make("AnisotropicBsdf");
  EXPECT_EQ(Items(aniso->InputByInternalName("Distribution")),
            (std::vector<std::string>{"Ashikhmin-Shirley", "Beckmann", "GGX"}));

  std::unique_ptr<DEDidoviShaderNode> musgrave = Make("MusgraveTexture");
  std::vector<std::string> types = Items(musgrave->InputByInternalName("Type"));
  // Must stop the test on failure, because back() on an empty list is undefined.
  ASSERT_EQ(types.size(), 5u);
  EXPECT_EQ(types.back(), "fBM");
  // The default is the fifth and last entry, "fBM".
  EXPECT_EQ(musgrave->InputByInternalName("Type")->fValues[0], 5.0f);

  std::unique_ptr<DEDidoviShaderNode> mix = Make("Mix");
  DEKesmireInput* blend = mix->InputByInternalName("Blend Type");
  ASSERT_EQ(Items(blend).size(), 36u);
  // Index 19 in this list, counted from 0, is the entry that the stored value 20 selects, so the
  // default blend is "Mix".
  EXPECT_EQ(Items(blend)[19], "Mix");
  EXPECT_EQ(blend->fValues[0], 20.0f);
  EXPECT_EQ(mix->Input(mix->NumInputs() - 1), mix->InputByInternalName("Clamp"));
  EXPECT_EQ(mix->InputByInternalName("Clamp")->fValues[0], 0.0f);

  std::unique_ptr<DEDidoviShaderNode> math = Make("Math");
  ASSERT_EQ(Items(math->InputByInternalName("Type")).size(), 29u);
  EXPECT_EQ(Items(math->InputByInternalName("Type"))[1], "Add");

  std::unique_ptr<DEDidoviShaderNode> mapping = Make("Mapping");
  EXPECT_EQ(Items(mapping->InputByInternalName("Vector Type")),
            (std::vector<std::string>{"Normal", "Point", "Texture", "Vector"}));
  // Position 2 is "Point".
  EXPECT_EQ(mapping->InputByInternalName("Vector Type")->fValues[0], 2.0f);
  // Being a setting does not decide whether an input can be linked: this switch cannot, while the
  // Vector Type menu on the same node can.
  EXPECT_FALSE(DEDidoviInputFlags::IsLinkable(mapping->InputByInternalName("Use Min/Max")));
  EXPECT_TRUE(DEDidoviInputFlags::IsLinkable(mapping->InputByInternalName("Vector Type")));

  std::unique_ptr<DEDidoviShaderNode> image = Make("ImageTexture");
  // This menu is not alphabetical. Its order has to stay in step with the interpolation numbers of
  // the built node, which the settings test checks as position minus one.
  EXPECT_EQ(Items(image->InputByInternalName("Interpolation")),
            (std::vector<std::string>{"Linear", "Closest", "Bicubic", "Smart"}));
  EXPECT_EQ(Items(image->InputByInternalName("Projection")),
            (std::vector<std::string>{"Box", "Flat", "Sphere", "Tube"}));
  // The image slot does not carry the path-tracer flag, although the Projection setting on the
  // same node does.
  EXPECT_FALSE(DEDidoviInputFlags::IsDidovi(image->InputByInternalName("Image")));
  EXPECT_TRUE(DEDidoviInputFlags::IsDidovi(image->InputByInternalName("Projection")));

  std::unique_ptr<DEDidoviShaderNode> sky = Make("SkyTexture");
  // Stored in the editor's axis order; the built node receives y and z exchanged.
  ExpectTriple(sky->InputByInternalName("Sun Direction"), -0.564f, 0.423f, -0.709f);
  EXPECT_EQ(Items(sky->InputByInternalName("Sky Type")), (std::vector<std::string>{"Hosek / Wilkie", "Preetham"}));
}

TEST_F(DidoviNodes, BuiltNodesCarryTheSettings) {
  std::unique_ptr<DEDidoviShaderNode> glossy = Make("GlossyBsdf");
  struct MenuCase {
    float value;
    const char* text;
  };
  // Values outside the list select its nearest end.
  for (const MenuCase& c : {MenuCase{1, "Ashikhmin-Shirley"}, MenuCase{3, "GGX"}, MenuCase{5, "Sharp"},
                            MenuCase{99, "Sharp"}, MenuCase{-4, "Ashikhmin-Shirley"}, MenuCase{NAN, "Ashikhmin-Shirley"}}) {
    // The list has five entries, so 99 acts as 5 and -4 as 1. NaN fails every ordered comparison,
    // so a plain range check does not settle it; the first entry is expected.
    glossy->InputByInternalName("Distribution")->fValues[0] = c.value;
    EXPECT_EQ(Str(Build<zav::GlossyBsdfNode>(glossy.get())->distribution.c_str()), c.text) << c.value;
  }

  std::unique_ptr<DEDidoviShaderNode> sss = Make("SubsurfaceScattering");
  EXPECT_EQ(static_cast<int>(Build<zav::SubsurfaceScatteringNode>(sss.get())->closure), 38);

  std::unique_ptr<DEDidoviShaderNode> math = Make("Math");
  math->InputByInternalName("Clamp")->fValues[0] = 1.0f;
  EXPECT_TRUE(Build<zav::MathNode>(math.get())->use_clamp);
  // A switch is on at 1 and still off at 0.5, so a half value must not be rounded up.
  math->InputByInternalName("Clamp")->fValues[0] = 0.5f;
  EXPECT_FALSE(Build<zav::MathNode>(math.get())->use_clamp);
  EXPECT_EQ(Str(Build<zav::MathNode>(math.get())->type.c_str()), "Add");

  std::unique_ptr<DEDidoviShaderNode> color = Make("Color");
  // Colour settings are converted with a 2.2 power on the way to the built node: 0.5 to the power
  // 2.2 is about 0.2176. Negative components become 0; raising -0.1 to that power would give NaN.
  color->InputByInternalName("Color")->SetTheColor(0.5f, 0.5f, -0.1f);
  const zav::float3 c = Build<zav::ColorNode>(color.get())->value;
  EXPECT_NEAR(c.x, 0.2176376f, 1e-6f);
  EXPECT_NEAR(c.y, 0.2176376f, 1e-6f);
  EXPECT_EQ(c.z, 0.0f);

  std::unique_ptr<DEDidoviShaderNode> mapping = Make("Mapping");
  // The menu position is not the path tracer's type number, so the two need a translation. The
  // default position 2, "Point", gives 0; position 1, "Normal", gives 3; position 4, "Vector",
  // gives 2.
  EXPECT_EQ(Build<zav::MappingNode>(mapping.get())->texture_mapping.type, 0);
  mapping->InputByInternalName("Vector Type")->fValues[0] = 1.0f;
  EXPECT_EQ(Build<zav::MappingNode>(mapping.get())->texture_mapping.type, 3);
  mapping->InputByInternalName("Vector Type")->fValues[0] = 4.0f;
  EXPECT_EQ(Build<zav::MappingNode>(mapping.get())->texture_mapping.type, 2);
  // SetTheColor only stores three numbers here. A location is not a colour, so 2 must arrive as 2
  // without the power conversion.
  mapping->InputByInternalName("Location")->SetTheColor(1, 2, 3);
  mapping->InputByInternalName("Use Min/Max")->fValues[0] = 1.0f;
  auto m = Build<zav::MappingNode>(mapping.get());
  EXPECT_EQ(m->texture_mapping.translation.y, 2.0f);
  EXPECT_TRUE(m->texture_mapping.use_minmax);

  std::unique_ptr<DEDidoviShaderNode> sky = Make("SkyTexture");
  sky->InputByInternalName("Sun Direction")->SetTheColor(0.1f, 0.2f, 0.3f);
  // The input (0.1, 0.2, 0.3) must arrive as (0.1, 0.3, 0.2): y and z change places and the values
  // are otherwise untouched, again without the colour conversion.
  const zav::float3 sun = Build<zav::SkyTextureNode>(sky.get())->sun_direction;
  EXPECT_FLOAT_EQ(sun.x, 0.1f);
  EXPECT_FLOAT_EQ(sun.y, 0.3f);
  EXPECT_FLOAT_EQ(sun.z, 0.2f);
  EXPECT_EQ(Str(Build<zav::SkyTextureNode>(sky.get())->type.c_str()), "Hosek / Wilkie");

  std::unique_ptr<DEDidoviShaderNode> brick = Make("BrickTexture");
  // The fraction is cut off, not rounded: 2.9 gives 2.
  brick->InputByInternalName("Offset Frequency")->fValues[0] = 2.9f;
  EXPECT_EQ(Build<zav::BrickTextureNode>(brick.get())->offset_frequency, 2);

  std::unique_ptr<DEDidoviShaderNode> image = Make("ImageTexture");
  // Each pair is a menu value and the expected interpolation number, normally the value minus one.
  // Values below the list behave differently from the Distribution menu: 0 and -7 give 3, the last
  // choice, and not the first.
  for (const auto& c2 : {std::pair<float, int>{1, 0}, {3, 2}, {4, 3}, {0, 3}, {-7, 3}}) {
    image->InputByInternalName("Interpolation")->fValues[0] = c2.first;
    auto built = Build<zav::ImageTextureNode>(image.get());
    EXPECT_EQ(built->interpolation, c2.second) << c2.first;
    EXPECT_NE(built->builtin_data, nullptr);
    // Projection keeps its default on every pass, so changing the interpolation must not affect
    // other settings.
    EXPECT_EQ(Str(built->projection.c_str()), "Box");
    EXPECT_FALSE(built->is_linear);
  }

  // Kinds without settings give a default node whatever their inputs say.
  std::unique_ptr<DEDidoviShaderNode> diffuse = Make("DiffuseBsdf");
  diffuse->InputByInternalName("Color")->SetTheColor(0.1f, 0.2f, 0.3f);
  std::unique_ptr<zav::ShaderNode> plain(diffuse->CreateDidoviNode());
  // A directly constructed node gives the reference value, so the test does not need to know the
  // socket's default colour.
  std::unique_ptr<zav::DiffuseBsdfNode> fresh(new zav::DiffuseBsdfNode());
  EXPECT_EQ(plain->input("Color")->value.x, fresh->input("Color")->value.x);
}

TEST_F(DidoviNodes, CloneCarriesValuesAndRepointsTheNamedInputs) {
  std::unique_ptr<DEDidoviShaderNode> sky = Make("SkyTexture");
  // The map of named inputs is reached through the concrete template type, not through the base
  // pointer that Make() returns.
  auto* original = dynamic_cast<DEDidoviShaderNodeImpl<zav::SkyTextureNode>*>(sky.get());
  ASSERT_NE(original, nullptr);
  original->mInputsByName["Turbidity"]->SetValue(7.5f);
  // Position 2 is "Preetham". The default is "Hosek / Wilkie", so a clone that was merely created
  // afresh would be told apart from a real copy.
  original->mInputsByName["Sky Type"]->SetValue(2.0f);
  std::unique_ptr<DEKesmireShaderNode> copy(sky->Clone());
  auto* clone = dynamic_cast<DEDidoviShaderNodeImpl<zav::SkyTextureNode>*>(copy.get());
  ASSERT_NE(clone, nullptr);
  // The sizes must agree before the loop, since looking up a name the original lacks would insert
  // a null input, which is then dereferenced.
  ASSERT_EQ(clone->mInputsByName.size(), original->mInputsByName.size());
  for (const auto& entry : clone->mInputsByName) {
    SCOPED_TRACE(entry.first);
    // Each name in the clone's map must lead to the clone's own input. Copying the map as it
    // stands would leave pointers into the original, so edits would reach the wrong node and the
    // pointers would dangle once the original is gone.
    EXPECT_EQ(entry.second->Owner(), clone);
    DEKesmireInput* source = original->mInputsByName[entry.first];
    EXPECT_NE(entry.second, source);
    // Cloning must not take inputs away from the original either.
    EXPECT_EQ(source->Owner(), original);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(entry.second->fValues[k], source->fValues[k]);
  }
  EXPECT_EQ(Str(clone->InternalName()), "zav_SkyTexture");
  // Building from the clone shows that its settings are read through the repointed map, not just
  // that the stored numbers match.
  auto built = Build<zav::SkyTextureNode>(clone);
  EXPECT_FLOAT_EQ(built->turbidity, 7.5f);
  EXPECT_EQ(Str(built->type.c_str()), "Preetham");

  // A node of another kind takes only what every node copies.
  std::unique_ptr<DEDidoviShaderNode> other = Make("Mapping");
  // The target's type differs from the source's, so the step that repoints named inputs must leave
  // the target's map alone.
  original->RewireNewNodeForClone(other.get());
  auto* mapping = dynamic_cast<DEDidoviShaderNodeImpl<zav::MappingNode>*>(other.get());
  ASSERT_NE(mapping, nullptr);
  // Uses count() because operator[] would insert the very key whose absence is being checked.
  EXPECT_EQ(mapping->mInputsByName.count("Turbidity"), 0u);
}
