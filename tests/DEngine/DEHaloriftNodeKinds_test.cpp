// The scanline engine's lighting, texture, pattern, blend, colour, math and
// variable nodes converted into path-tracer nodes, compared node by node:
// each case builds one scanline node (with its links), converts its output
// and reads back the path-tracer nodes behind the result.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "BFileSearch.h"
#include "DEMapInfo.h"
#include "DERenderOptions.h"
#include "DEScene.h"
#include "DETextureCache.h"
#include "DETextureHandler.h"
#include "DEVideoShaderNode.h"
#include "DEngineTestSupport.h"
#include "HaloriftConversionFixture.h"
#include "TR_Subsurface.h"
#include "TempFolder.h"
#include "kernel/svm/svm.h"
#include "scene/integrator.h"
#include "scene/svm.h"

namespace {

using Setup = std::function<void(DEKesmireShaderNode*)>;
using Check = std::function<void(const zav::ShaderOutput*)>;

// One row of a conversion table. The expected text names only linked inputs, as
// kind[variant]{Input=upstream}, with the output's name added when it is not the first. An input
// holding a plain value is absent from it, so such values are read back in check. Both setup and
// check may be null: a null setup converts the node with its defaults, and a null check leaves the
// description as the whole test.
struct KindCase {
  const char* kind;
  Setup setup;
  const char* expected;  // the description of the result
  Check check;
};

zav::float3 Grey(float v) { return zav::make_float3(v, v, v); }

// Compares channel by channel with an absolute tolerance, not a relative one. At the default 1e-5
// a wrong value that is itself near zero can pass, so small numbers need a smaller eps. A failure
// is recorded without stopping the case.
void ExpectNear(const zav::float3& a, const zav::float3& b, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// The input's upstream output (through the graph's socket conversions), or
// null.
const zav::ShaderOutput* Feeder(const zav::ShaderOutput* out, const char* input) {
  // A null output or an input the node does not have gives null rather than a crash, so calls can
  // be nested to walk several links and a break anywhere in the chain comes out as null.
  const zav::ShaderInput* in = out ? out->parent->input(input) : nullptr;
  const zav::ShaderOutput* up = in ? in->link : nullptr;
  // Connecting sockets of different types puts a conversion node between them, such as colour to
  // float. Stepping over these lets the tests name the node that really supplies the value.
  // Reading inputs[0] needs the check for empty inputs, and a conversion node with nothing linked
  // ends the loop with null.
  while (up && dynamic_cast<const zav::ConvertNode*>(up->parent) && !up->parent->inputs.empty())
    up = up->parent->inputs[0]->link;
  return up;
}

// The decoding expected for the nodes' own colours: a plain 2.2 power, not the piecewise sRGB
// curve. For example 0.8 becomes about 0.612 and 0.5 about 0.2176.
float Linear(float c) { return std::pow(c, 2.2f); }

// Adds the steps shared by the cases to the conversion fixture, which supplies the shader, the
// converting interface and the scanline nodes. Only the graph, the memo and the coordinate mode
// are renewed for each conversion; other interface settings, such as the file mode or the pass ID,
// keep their value until a test changes them.
class NodeKinds : public MaterialConversion {
 protected:
  // A fresh graph and memo, then the node's first output converted.
  const zav::ShaderOutput* Convert(DEKesmireShaderNode* node, const zav::float3* scale = nullptr,
                                   const char* mode = "UV") {
    // A result belongs to the graph it was converted into, and this replaces that graph. Outputs
    // from an earlier call must therefore be read before the next conversion.
    shader->set_graph(new zav::ShaderGraph());
    // The memo is keyed by node name and output name and holds outputs of the previous graph.
    // Without clearing it, converting the same node twice would return an output that is not in
    // the new graph.
    iface.mConvertedOutputs.RemoveAll();
    // Set on each call, so a mode asked for by one conversion does not carry over into the next
    // one, which falls back to "UV" unless it names another.
    iface.mTexCoordMode = mode;
    return iface.ProcessShaderOutputRecursive(Graph(), node->Output(0), scale);
  }
  // Looks an input up by its internal name, which differs between kinds even for the same idea:
  // wood has "Global_Coordinates" and cellular "Global_coordinates". The name is added to the
  // failure message when nothing is found.
  DEKesmireInput* In(DEKesmireShaderNode* node, const char* name) {
    DEKesmireInput* in = node->InputByInternalName(name);
    EXPECT_NE(in, nullptr) << name;
    return in;
  }
  // Takes each row through the same order: make the node, apply setup, convert, compare the
  // description, then run check. The optional scale is handed to each conversion of the table.
  void Run(const std::vector<KindCase>& cases, const zav::float3* scale = nullptr) {
    int serial = 0;
    for (const KindCase& c : cases) {
      // The same kind appears in several rows, so the trace gives both the kind and the expected
      // text to tell which row failed.
      SCOPED_TRACE(std::string(c.kind) + " -> " + c.expected);
      // Rows get the names Case_1, Case_2 and so on, counted afresh in each call. The name matters
      // because it is the first part of the memo key.
      DEKesmireShaderNode* node = Node(c.kind, ("Case_" + std::to_string(++serial)).c_str());
      ASSERT_NE(node, nullptr);
      if (c.setup) c.setup(node);
      const zav::ShaderOutput* out = Convert(node, scale);
      // A wrong description does not stop the row, so the values are still checked and reported. A
      // null result is compared too, but its check is skipped because it would have nothing to
      // read.
      EXPECT_EQ(DescribeHaloriftOutput(out), c.expected);
      if (out && c.check) c.check(out);
    }
  }
  // Links a scanline input to a new node of a kind; returns that node.
  DEKesmireShaderNode* LinkTo(DEKesmireShaderNode* node, const char* input, const char* kind) {
    // The suffix keeps upstream nodes apart when one setup links two inputs, as the blender rows
    // do. With equal names and equal output names the two would share a memo key, and the second
    // input could receive the first one's closure.
    DEKesmireShaderNode* up = Node(kind, ("Up_" + std::to_string(nodes.size())).c_str());
    In(node, input)->SetNodeOutputViaIncomingNode(up);
    return up;
  }
};

}  // namespace

// Most rows leave the node at its defaults, so the numbers below also pin those defaults. A
// lighting node with a weight becomes a mix_closure with the light in Closure2 and the weight in
// Fac; Closure1 stays unlinked, so a smaller Fac simply dims the result.
TEST_F(NodeKinds, LightingKindsBecomeClosures) {
  const std::vector<KindCase> cases = {
      {"diffuse", nullptr, "mix_closure{Closure2=diffuse_bsdf}",
       [](const zav::ShaderOutput* out) {
         // Fac 1 takes Closure2 whole, so the diffuse light passes at full strength although it
         // sits behind a mix.
         EXPECT_FLOAT_EQ(HaloriftInputValue(out, "Fac").x, 1.0f);
         ExpectNear(HaloriftInputValue(Feeder(out, "Closure2"), "Color"), Grey(1.0f));
       }},
      {"toon", nullptr, "toon_bsdf",
       [](const zav::ShaderOutput* out) { EXPECT_FLOAT_EQ(HaloriftInputValue(out, "Smooth").x, 0.2f); }},
      {"fresnel", nullptr, "glass_bsdf[Sharp]",
       [](const zav::ShaderOutput* out) { EXPECT_FLOAT_EQ(HaloriftInputValue(out, "IOR").x, 1.2f); }},
      {"refract", [this](DEKesmireShaderNode* n) { In(n, "Diffusion")->SetValue(0.3f); }, "refraction_bsdf[GGX]",
       [](const zav::ShaderOutput* out) {
         // A Diffusion of 0.3 is passed on as the roughness and selects the GGX form. With
         // Diffusion left alone the same kind gives the Sharp form, as the caustics test shows.
         EXPECT_FLOAT_EQ(HaloriftInputValue(out, "Roughness").x, 0.3f);
         EXPECT_FLOAT_EQ(HaloriftInputValue(out, "IOR").x, 1.2f);
       }},
      {"reflect", nullptr, "glossy_bsdf[Sharp]", nullptr},
      {"clay", nullptr, "mix_closure{Closure2=diffuse_bsdf}",
       [](const zav::ShaderOutput* out) {
         EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(out, "Closure2"), "Roughness").x, 0.1f);
       }},
      {"ks_microfacet", nullptr, "mix_closure{Closure2=glossy_bsdf[GGX]}",
       [](const zav::ShaderOutput* out) {
         // The weight and the roughness land on different nodes: 0.15 is the share of the glossy
         // closure in the mix, while 0.2 belongs to the closure itself and is found one link
         // further up.
         EXPECT_FLOAT_EQ(HaloriftInputValue(out, "Fac").x, 0.15f);
         EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(out, "Closure2"), "Roughness").x, 0.2f);
       }},
      {"phong", nullptr, "mix_closure{Closure2=glossy_bsdf[Phong]}",
       [](const zav::ShaderOutput* out) {
         EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(out, "Closure2"), "Roughness").x, 0.05f);
       }},
      {"blinn", nullptr, "mix_closure{Closure2=blinn_bsdf}",
       [](const zav::ShaderOutput* out) {
         EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(out, "Closure2"), "Eccentricity").x, 0.5f);
         EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(out, "Closure2"), "SpecularRollOff").x, 0.1f);
       }},
      {"specular", nullptr, "mix_closure{Closure2=dravo_specular_bsdf}",
       [](const zav::ShaderOutput* out) {
         ExpectNear(HaloriftInputValue(Feeder(out, "Closure2"), "Specular"), Grey(1.0f));
         EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(out, "Closure2"), "Highlight_Size").x, 0.05f);
       }},
      // A weight at half; a weight linked to a texture follows the texture.
      {"glossy", [this](DEKesmireShaderNode* n) { In(n, "Ks")->SetValue(0.5f); },
       "mix_closure{Closure2=glossy_bsdf[GGX]}",
       [](const zav::ShaderOutput* out) { EXPECT_FLOAT_EQ(HaloriftInputValue(out, "Fac").x, 0.5f); }},
      {"glossy",
       [this](DEKesmireShaderNode* n) {
         // With both a value and a link on Ks, the weight becomes a Multiply whose Value2 is the
         // linked node. Compare the row above, where the value alone goes straight into Fac and no
         // math node is made.
         In(n, "Ks")->SetValue(0.5f);
         LinkTo(n, "Ks", "zav_Value");
       },
       "mix_closure{Fac=math[Multiply]{Value2=value},Closure2=glossy_bsdf[GGX]}", nullptr},
      {"ambient_occlusion", nullptr, "ambient_occlusion",
       [](const zav::ShaderOutput* out) { ExpectNear(HaloriftInputValue(out, "Color"), Grey(1.0f)); }},
      {"hair", nullptr,
       "mix_closure{Closure1=hair[Transmission],Closure2=hair[Reflection]{Color=mix[Mix]{Fac=hair_info.Intercept}}}",
       [](const zav::ShaderOutput* out) {
         // Hair needs two closures, so neither side of the mix is empty: transmission is Closure1,
         // reflection is Closure2, and Fac 0.5 gives them equal shares.
         const zav::ShaderOutput* transmission = Feeder(out, "Closure1");
         // The node's 0.8 is decoded on the way, giving about 0.612. The roughnesses below are
         // plain numbers and pass unchanged.
         EXPECT_NEAR(HaloriftInputValue(transmission, "Color").x, Linear(0.8f), 1e-5f);
         EXPECT_FLOAT_EQ(HaloriftInputValue(transmission, "RoughnessU").x, 0.04f);
         EXPECT_FLOAT_EQ(HaloriftInputValue(transmission, "RoughnessV").x, 1.0f);
         EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(out, "Closure2"), "RoughnessU").x, 1.0f);
         EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(out, "Closure2"), "RoughnessV").x, 0.3f);
         EXPECT_FLOAT_EQ(HaloriftInputValue(out, "Fac").x, 0.5f);
       }},
      {"velvet", nullptr,
       "add_closure{Closure1=diffuse_bsdf{Color=mix[Add,clamp]{Color1=mix[Multiply]{Color1=math[Power]{Value1="
       "dravo_edgeblend}},Color2=mix[Multiply]}},Closure2=velvet_bsdf{Color=mix[Multiply]}}",
       [](const zav::ShaderOutput* out) {
         // Walks from the final sum to the diffuse closure, to the clamped Add that makes its
         // colour, and to the Multiply holding the edge sheen. The next step up from there is the
         // Power node.
         const zav::ShaderOutput* sheen = Feeder(Feeder(Feeder(out, "Closure1"), "Color"), "Color1");
         const zav::ShaderOutput* power = Feeder(sheen, "Color1");
         // Value2 is the exponent. Raising the edge blend to 10 confines the sheen to the rim: a
         // blend of 0.5 drops to about 0.001, while 1.0 stays 1.0.
         EXPECT_FLOAT_EQ(HaloriftInputValue(power, "Value2").x, 10.0f);
         EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(power, "Value1"), "Attenuation").x, 1.0f);
         EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(out, "Closure2"), "Sigma").x, 0.05f);
       }},
      {"aniso", nullptr, "anisotropic_bsdf[Dravo]{Color=mix[Multiply],Tangent=tangent[UV Map]}",
       [](const zav::ShaderOutput* out) {
         EXPECT_FLOAT_EQ(HaloriftInputValue(out, "Roughness").x, 0.05f);
         EXPECT_FLOAT_EQ(HaloriftInputValue(out, "Anisotropy").x, 0.05f);
       }},
      {"custom_scatter", nullptr, "subsurface_scattering[36]{Scale=math[Multiply],Texture Blur=math[Subtract]}",
       [](const zav::ShaderOutput* out) {
         // The scale is a product made in the graph, here 0.1 x 1.0 = 0.1, so both factors are
         // checked rather than one finished number.
         EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(out, "Scale"), "Value1").x, 0.1f);
         EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(out, "Scale"), "Value2").x, 1.0f);
         // The blur is a Subtract and this is the amount taken away. It is 0 here, so nothing is
         // removed; the measured material further down subtracts 0.5.
         EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(out, "Texture Blur"), "Value2").x, 0.0f);
         EXPECT_NEAR(HaloriftInputValue(out, "Color").x, Linear(0.7f), 1e-5f);
       }},
      {"skin", nullptr,
       "add_closure{Closure1=dravo_specular_bsdf{Color=mix[Multiply]},Closure2=dravo_diffuse_bsdf{Color=mix["
       "Multiply]}}",
       [](const zav::ShaderOutput* out) {
         ExpectNear(HaloriftInputValue(Feeder(out, "Closure1"), "Specular"), Grey(0.04f));
         EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(out, "Closure1"), "Highlight_Size").x, 0.25f);
         // The weight of the diffuse part sits in Color1 of the Multiply in front of its colour.
         // At 2.0 it doubles that colour, so this input is not confined to the range 0 to 1.
         EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(Feeder(out, "Closure2"), "Color"), "Color1").x, 2.0f);
       }},
      {"fastscatter", [this](DEKesmireShaderNode* n) { In(n, "Attenuate")->SetValue(3.0f); },
       "subsurface_scattering[36]",
       [](const zav::ShaderOutput* out) { EXPECT_FLOAT_EQ(HaloriftInputValue(out, "Scale").x, 0.01f); }},
      {"fastscatter", [this](DEKesmireShaderNode* n) { In(n, "Attenuate")->SetValue(0.0f); },
       "subsurface_scattering[36]",
       [](const zav::ShaderOutput* out) { EXPECT_NEAR(HaloriftInputValue(out, "Scale").x, 0.2008554f, 1e-6f); }},
  };
  Run(cases);
}

// The caller of a conversion can pass a colour to multiply into the result. These rows show where
// it ends up when the node's own colour is white or when it has no colour input at all.
TEST_F(NodeKinds, LightingColoursTakeTheRequestsScale) {
  // Three different channels, so a swapped channel or one channel copied to the others would show.
  const zav::float3 scale = zav::make_float3(0.2f, 0.3f, 0.4f);
  const std::vector<KindCase> cases = {
      {"diffuse", nullptr, "mix_closure{Closure2=diffuse_bsdf}",
       [&](const zav::ShaderOutput* out) { ExpectNear(HaloriftInputValue(Feeder(out, "Closure2"), "Color"), scale); }},
      // The closures without a colour input of their own take the scale.
      {"reflect", nullptr, "glossy_bsdf[Sharp]",
       [&](const zav::ShaderOutput* out) { ExpectNear(HaloriftInputValue(out, "Color"), scale); }},
      {"fresnel", nullptr, "glass_bsdf[Sharp]",
       [&](const zav::ShaderOutput* out) { ExpectNear(HaloriftInputValue(out, "Color"), scale); }},
      {"ambient_occlusion", nullptr, "ambient_occlusion",
       [&](const zav::ShaderOutput* out) { ExpectNear(HaloriftInputValue(out, "Color"), scale); }},
      // The velvet ignores it.
      {"velvet", nullptr,
       "add_closure{Closure1=diffuse_bsdf{Color=mix[Add,clamp]{Color1=mix[Multiply]{Color1=math[Power]{Value1="
       "dravo_edgeblend}},Color2=mix[Multiply]}},Closure2=velvet_bsdf{Color=mix[Multiply]}}",
       [](const zav::ShaderOutput* out) {
         // The sheen colour stays at its own 0.25 decoded, about 0.0474. Had the scale's 0.2 been
         // applied, this would read about 0.0095.
         const zav::ShaderOutput* sheen = Feeder(Feeder(out, "Closure2"), "Color");
         EXPECT_NEAR(HaloriftInputValue(sheen, "Color1").x, Linear(0.25f), 1e-5f);
       }},
  };
  // Without the pointer to the scale the rows would convert unscaled. The checks capture the scale
  // by reference, which holds because they run inside this call.
  Run(cases, &scale);
}

// Fac is the sum of two ray flags. For a camera ray both are 0 and the mix gives the refracting
// closure in Closure1; for a shadow or a diffuse ray one of them is 1 and the mix gives the
// transparent closure in Closure2.
TEST_F(NodeKinds, RefractionWithoutCausticsIsSeeThroughForShadowAndDiffuseRays) {
  // This flag alone brings in the mix: the lighting table converts the same fresnel and refract
  // kinds without it. The reflect row shows that a purely reflecting node is left as it was.
  iface.mRenderState->scene->integrator->caustics_refractive = false;
  // The transparent side carries this colour too, so the surface still tints what is seen through
  // it for those rays.
  const zav::float3 scale = zav::make_float3(0.5f, 0.5f, 0.5f);
  Run({{"fresnel", nullptr,
        "mix_closure{Fac=math[Add]{Value1=light_path.Is Shadow Ray,Value2=light_path.Is Diffuse Ray},Closure1="
        "glass_bsdf[Sharp],Closure2=transparent_bsdf}",
        [&](const zav::ShaderOutput* out) { ExpectNear(HaloriftInputValue(Feeder(out, "Closure2"), "Color"), scale); }},
       {"refract", nullptr,
        "mix_closure{Fac=math[Add]{Value1=light_path.Is Shadow Ray,Value2=light_path.Is Diffuse Ray},Closure1="
        "refraction_bsdf[Sharp],Closure2=transparent_bsdf}",
        nullptr},
       {"reflect", nullptr, "glossy_bsdf[Sharp]", nullptr}},
      &scale);
}

TEST_F(NodeKinds, MeasuredAndLayeredSkinScattering) {
  // A measured material: radius and colour from the dipole model.
  DEKesmireShaderNode* scatter = Node("scatter", "Scatter");
  // The material menu counts from 1 and the dipole table from 0, so item 3 here must match index 2
  // in the reference below.
  In(scatter, "Material")->SetValue(3.0f);
  In(scatter, "Scatter_Group")->SetValue(4.0f);
  const zav::ShaderOutput* out = Convert(scatter);
  EXPECT_EQ(DescribeHaloriftOutput(out), "subsurface_scattering[37]{Scale=math[Divide],Texture Blur=math[Subtract]}");
  TR_BSSRDF_Dipole dipole;
  // The reference is computed here with the same model class rather than stored as numbers. The
  // test thus checks that the right entry and arguments are chosen and that the results reach the
  // right inputs, not the model's own arithmetic.
  dipole.Set(2, 1.3f, 66.580513f);
  ExpectNear(HaloriftInputValue(out, "Radius"),
             zav::make_float3(dipole.meanFreePath.r, dipole.meanFreePath.g, dipole.meanFreePath.b));
  ExpectNear(HaloriftInputValue(out, "Color"), zav::make_float3(dipole.brdf.r, dipole.brdf.g, dipole.brdf.b));
  EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(out, "Texture Blur"), "Value2").x, 0.5f);
  // The scatter group is not an input of the path-tracer node. The conversion leaves it on the
  // interface, so it is read from there.
  EXPECT_EQ(iface.mPassID, 4);
  // Only exactly 1 uses the material's colour.
  In(scatter, "Use_Material_Color")->SetValue(0.5f);
  ExpectNear(HaloriftInputValue(Convert(scatter), "Color"), Grey(1.0f));

  // Six Gaussian profiles summed in order, under a GGX coat by Fresnel 1.4.
  DEKesmireShaderNode* skin = Node("skin2", "Skin2");
  out = Convert(skin);
  // The sum leans to the left, because add_closure takes two inputs: five of them join six
  // profiles, with the first profile innermost and the last in the outermost Closure2.
  const std::string sum6 =
      "add_closure{Closure1=add_closure{Closure1=add_closure{Closure1=add_closure{Closure1=add_closure{Closure1="
      "subsurface_scattering[37]{Color=mix[Multiply]},Closure2=subsurface_scattering[37]{Color=mix[Multiply]}},"
      "Closure2=subsurface_scattering[37]{Color=mix[Multiply]}},Closure2=subsurface_scattering[37]{Color=mix["
      "Multiply]}},Closure2=subsurface_scattering[37]{Color=mix[Multiply]}},Closure2=subsurface_scattering[37]{"
      "Color=mix[Multiply]}}";
  // The scattering is Closure1 and the coat Closure2, so the Fresnel factor strengthens the glossy
  // coat towards grazing angles and lets the scattering through when seen head on.
  EXPECT_EQ(DescribeHaloriftOutput(out), "mix_closure{Fac=fresnel,Closure1=" + sum6 + ",Closure2=glossy_bsdf[GGX]}");
  EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(out, "Fac"), "IOR").x, 1.4f);
  // Listed in the order of the profiles, not by size: 4.84 follows 1.87. The position ties each
  // size to the weight with the same index in the skin table, so sorting this array would break
  // the pairing.
  const float sizes[6] = {74.1f, 19.9f, 5.67f, 1.87f, 4.84f, 0.064f};
  // The comparison by index relies on the nodes being collected in the order in which the profiles
  // were made.
  std::vector<zav::SubsurfaceScatteringNode*> profiles = Nodes<zav::SubsurfaceScatteringNode>();
  // The loop below indexes six entries, so a wrong count has to stop the test here.
  ASSERT_EQ(profiles.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    // Only the green channel of the radius is compared, and it is the listed size divided by 25.4:
    // the first profile gives 74.1 / 25.4, about 2.917.
    EXPECT_FLOAT_EQ(profiles[i]->input("Radius")->value.y, sizes[i] / 25.4f) << i;
    // The link is read from the profile itself, as there is no output to start from. It leads to
    // the Multiply whose Color1 holds the profile's weight.
    const zav::ShaderOutput* weight = profiles[i]->input("Color")->link;
    EXPECT_FLOAT_EQ(HaloriftInputValue(weight, "Color1").x, TR_BSSRDF_GaussianSkin::mC[i].r) << i;
    EXPECT_FLOAT_EQ(HaloriftInputValue(weight, "Color1").z, TR_BSSRDF_GaussianSkin::mC[i].b) << i;
  }
}

// Patterns fall into two groups by the coordinates they read. The flat ones, such as brick and
// weave, take the UV coordinates; the solid ones take a vector attribute, or the geometry node
// when global coordinates are switched on. The wave3d row reads the geometry without any switch.
TEST_F(NodeKinds, ImagesAndPatterns) {
  const std::string image = std::string(DRAVO_TEST_DATA_DIR) + "/textures/wood.png";
  // The path is captured by value, so the setup can be copied into the table and into another
  // setup without depending on the local string.
  auto named = [this, image](DEKesmireShaderNode* n) { In(n, "Image_Source")->SetTheString(image.c_str()); };
  const std::vector<KindCase> cases = {
      // Texture-cache files: linear, and the last interpolation entry.
      {"image_map", named, "dravo_image_texture{Vector=texture_coordinate.UV}",
       [image](const zav::ShaderOutput* out) {
         auto* node = static_cast<const zav::DravoImageTextureNode*>(out->parent);
         // In the file mode the node names the converted file in the texture cache, not the image
         // the user picked. With the file mode off, as in the coordinate mode test, the picked
         // path itself is kept.
         EXPECT_EQ(std::string(node->filename.c_str()),
                   DETextureCache::GetCachePathForTexture(BPath(image.c_str(), BPath::kPosixPath)).GetFullPath());
         EXPECT_TRUE(node->is_linear);
         EXPECT_EQ(node->interpolation, 3);
         EXPECT_EQ(node->image_mapped, 3);
         EXPECT_EQ(node->texCoords, 0);
         EXPECT_FLOAT_EQ(HaloriftInputValue(out, "U_Scale").x, 1.0f);
         ExpectNear(HaloriftInputValue(out, "Background"), Grey(1.0f));
       }},
      // The scanline menus count from 1.
      {"image_map",
       [this, named](DEKesmireShaderNode* n) {
         named(n);
         // Item 1 arrives as 0, the first entry on the path-tracer side. The row above, with its
         // menus untouched, arrives with a mapping of 3 instead.
         In(n, "Image_Mapped")->SetValue(1.0f);
         In(n, "Texture_Coords")->SetValue(1.0f);
         In(n, "Mirror_U")->SetValue(1.0f);
       },
       "dravo_image_texture{Vector=texture_coordinate.UV}",
       [](const zav::ShaderOutput* out) {
         auto* node = static_cast<const zav::DravoImageTextureNode*>(out->parent);
         EXPECT_EQ(node->image_mapped, 0);
         EXPECT_EQ(node->texCoords, 0);
         // Only the U switch was set, so a V that also mirrors would mean the two inputs are mixed
         // up.
         EXPECT_TRUE(node->mirrorU);
         EXPECT_FALSE(node->mirrorV);
       }},
      {"wave2d", nullptr, "dravo_wave2d{Vector=texture_coordinate.UV}",
       [](const zav::ShaderOutput* out) {
         EXPECT_FLOAT_EQ(HaloriftInputValue(out, "U_Offset").x, 0.5f);
         EXPECT_FLOAT_EQ(HaloriftInputValue(out, "Frequency").x, 2.0f);
       }},
      {"brick", nullptr, "dravo_brick{Vector=texture_coordinate.UV}",
       [](const zav::ShaderOutput* out) {
         EXPECT_FLOAT_EQ(HaloriftInputValue(out, "Brick_Width").x, 0.25f);
         ExpectNear(HaloriftInputValue(out, "Mortar_Color"), Grey(1.0f));
       }},
      {"weave", nullptr, "dravo_weave{Vector=texture_coordinate.UV}", nullptr},
      {"tile",
       [this](DEKesmireShaderNode* n) {
         // The two shapes are set to different items in descending order, so reading one input for
         // both, or swapping them, would change the expected "Circle,Square".
         In(n, "Tile_Shape_1")->SetValue(2.0f);
         In(n, "Tile_Shape_2")->SetValue(1.0f);
       },
       "dravo_tile[Circle,Square]{Vector=texture_coordinate.UV}", nullptr},
      {"fractal_sum", nullptr, "dravo_fractal_sum{Vector=attribute.Vector}", nullptr},
      {"fbm", nullptr, "dravo_fBm{Vector=attribute.Vector}",
       [](const zav::ShaderOutput* out) { EXPECT_EQ(static_cast<const zav::DravoFBMNode*>(out->parent)->is_signed, 1); }},
      {"turbulence", nullptr, "dravo_turbulence{Vector=attribute.Vector}", nullptr},
      {"noise", nullptr, "dravo_noise{Vector=attribute.Vector}", nullptr},
      {"wave3d", nullptr, "dravo_wave3d{Vector=geometry}", nullptr},
      {"wood", nullptr, "dravo_wood{Vector=attribute.Vector}",
       [](const zav::ShaderOutput* out) { EXPECT_NEAR(HaloriftInputValue(out, "Light_Wood").x, Linear(0.438f), 1e-5f); }},
      {"wood", [this](DEKesmireShaderNode* n) { In(n, "Global_Coordinates")->SetValue(1.0f); },
       "dravo_wood{Vector=geometry}", nullptr},
      {"marble", nullptr, "dravo_marble{Vector=attribute.Vector}", nullptr},
      {"spots", nullptr, "dravo_spots{Vector=attribute.Vector}", nullptr},
      {"granite", nullptr, "dravo_granite{Vector=attribute.Vector}", nullptr},
      {"clouds", [this](DEKesmireShaderNode* n) { In(n, "Global_Coordinates")->SetValue(1.0f); },
       "dravo_clouds{Vector=geometry}", nullptr},
      {"cellular",
       [this](DEKesmireShaderNode* n) {
         // Moves the lookup from the vector attribute to the geometry node, as it does for wood
         // and clouds.
         In(n, "Global_coordinates")->SetValue(1.0f);
         // Unlike the image menus, this mode is not shifted by one: 2 is expected as 2.
         In(n, "cellMode")->SetValue(2.0f);
         In(n, "RandomColor")->SetValue(1.0f);
       },
       "dravo_cellular{Vector=geometry}",
       [](const zav::ShaderOutput* out) {
         auto* node = static_cast<const zav::DravoCellularNode*>(out->parent);
         EXPECT_EQ(node->cell_mode, 2);
         EXPECT_TRUE(node->random_color);
       }},
  };
  Run(cases);
}

TEST_F(NodeKinds, ImageSourcesFollowTheCoordinateMode) {
  const std::string image = std::string(DRAVO_TEST_DATA_DIR) + "/textures/wood.png";
  DEKesmireShaderNode* map = Node("image_map", "Map");
  In(map, "Image_Source")->SetTheString(image.c_str());

  // Images through the host callbacks: the marker handle, the file found.
  iface.mFileTextureMode = false;
  const zav::ShaderOutput* out = Convert(map);
  ASSERT_EQ(DescribeHaloriftOutput(out), "dravo_image_texture{Vector=texture_coordinate.UV}");
  auto* node = static_cast<const zav::DravoImageTextureNode*>(out->parent);
  // The handle is a marker here rather than a pointer to follow. When the texture handler has an
  // entry for the file, as in the gamma test below, the node carries that entry instead.
  EXPECT_EQ(node->builtin_data, reinterpret_cast<void*>(static_cast<uintptr_t>(255)));
  EXPECT_EQ(std::string(node->filename.c_str()), image);
  EXPECT_FALSE(node->is_linear);
  // The background window's coordinates.
  EXPECT_EQ(DescribeHaloriftOutput(Convert(map, nullptr, "DravoWindow")),
            "dravo_image_texture{Vector=texture_coordinate.DravoWindow}");
  // Inside a volume an image gives nothing; the 3-D patterns read the
  // generated coordinates.
  EXPECT_EQ(Convert(map, nullptr, "Generated"), nullptr);
  // The same wood node reads a vector attribute in the UV mode. The generated coordinates are the
  // first output of their node, so the description gives no output name.
  EXPECT_EQ(DescribeHaloriftOutput(Convert(Node("wood", "Wood"), nullptr, "Generated")),
            "dravo_wood{Vector=texture_coordinate}");

  // Behind a sphere map: an environment lookup in the reflection direction
  // that diffuse rays do not see; the mode is restored afterwards.
  DEKesmireShaderNode* sphere = Node("sphere_map", "Sphere");
  // The sphere map does not load an image itself. It changes the mode in which the node linked to
  // its colour is converted, so the same image node as above now becomes an environment texture.
  In(sphere, "Color")->SetNodeOutputViaIncomingNode(map);
  out = Convert(sphere);
  // For diffuse rays Fac is 1 and the mix gives Color2, which is not linked to the image; other
  // rays have Fac 0 and see the lookup in Color1.
  EXPECT_EQ(DescribeHaloriftOutput(out),
            "mix[Mix]{Fac=light_path.Is Diffuse Ray,Color1=environment_texture[Equirectangular]{Vector=texture_"
            "coordinate.Reflection}}");
  // A mode left at the reflection setting would make whatever is converted next in the same
  // material read the wrong coordinates.
  EXPECT_EQ(std::string(iface.mTexCoordMode.c_str()), "UV");
  auto* environment = static_cast<const zav::EnvironmentTextureNode*>(Feeder(out, "Color1")->parent);
  EXPECT_EQ(environment->builtin_data, reinterpret_cast<void*>(static_cast<uintptr_t>(255)));
  EXPECT_EQ(std::string(environment->filename.c_str()), image);
}

// A texture the scene decodes with gamma 1.0 is linear data: the image node
// says so (colour space "None"), and the compiled program reads its bytes
// as they are, while a texture with the scene's gamma is decoded from sRGB.
TEST_F(NodeKinds, ImageWithRenderGammaOneRendersLinearly) {
  testsupport::TempFolder allowed("h72_linear");
  const std::string image = allowed.Path() + "/linear.png";
  // The image is copied into a temporary folder so that exactly that folder can be registered as a
  // search root for this test and removed again at the end.
  std::filesystem::copy_file(std::string(DRAVO_TEST_DATA_DIR) + "/textures/wood.png", image);
  BFileSearch::AppendRootPathStr(BString(allowed.Path().c_str()));
  DETextureHandler handler(nullptr);
  // The handler and the current scene are globals, replaced here by objects local to this test.
  // The old pointers are kept so they can be put back before those objects go out of scope.
  DETextureHandler* savedHandler = gTextureHandler;
  gTextureHandler = &handler;
  DEScene* savedScene = DEScene::msCurrentScene;
  detest::ReadingScene reading;
  DEScene::msCurrentScene = &reading.scene;
  // Creates the render options, so it has to come before the renderer is set on them.
  reading.scene.InitRenderOptions();
  ASSERT_NE(reading.scene.fRenderOptions, nullptr);
  reading.scene.fRenderOptions->SetRenderer(4);
  // The texture must be registered under the same path as the node's image source, because the
  // conversion is expected to find this very record for that path.
  ASSERT_GT(handler.AddTextureMap(image.c_str(), nullptr), 0);
  // The lookup returns the address of a table entry, so both the address and the pointer stored
  // there are checked before use.
  DEMapInfo** entry = handler.GetTextureByName(image.c_str());
  ASSERT_TRUE(entry && *entry);
  DEMapInfo* record = *entry;

  DEKesmireShaderNode* map = Node("image_map", "Map");
  In(map, "Image_Source")->SetTheString(image.c_str());
  iface.mFileTextureMode = false;
  // Installed on the same scene whose image manager the compiler is given below, as the images are
  // meant to come through the host callbacks and not from cache files.
  iface.InstallImageCallbacks(iface.mRenderState->scene);

  struct Case {
    const char* what;
    float gamma;  // the record's own gamma, used instead of the scene's
    bool linear;
  };
  const Case cases[] = {{"gamma 1.0", 1.0f, true}, {"gamma 2.2", 2.2f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the scene's gamma would be used and the record's own value, set on the next
    // line, would have no effect.
    record->SetUseSceneGamma(false);
    record->SetGamma(c.gamma);
    // The render gamma is the reciprocal of the stored one: 2.2 gives about 0.4545 and 1.0 stays
    // 1.0. A render gamma of 1 is what marks the texture as linear data.
    ASSERT_FLOAT_EQ(record->RenderGamma(), 1.0f / c.gamma);
    const zav::ShaderOutput* out = Convert(map);
    ASSERT_EQ(DescribeHaloriftOutput(out), "dravo_image_texture{Vector=texture_coordinate.UV}");
    auto* node = static_cast<const zav::DravoImageTextureNode*>(out->parent);
    EXPECT_EQ(node->is_linear, c.linear);
    // The flag and the colour space name have to agree: "None" goes with linear data and "Color"
    // with a texture that still needs decoding.
    EXPECT_EQ(std::string(node->color_space.c_str()), c.linear ? "None" : "Color");
    EXPECT_EQ(node->builtin_data, static_cast<void*>(record));
    EXPECT_EQ(std::string(node->filename.c_str()), image);

    // As a diffuse colour, compiled: the texture's node holds a slot and its
    // flags decode sRGB only for the non-linear texture.
    zav::ShaderGraph* graph = Graph();
    // The converted image alone is a colour, so it needs a closure to feed before the material can
    // be compiled as a surface.
    zav::ShaderNode* diffuse = graph->add(new zav::DiffuseBsdfNode());
    // The conversion returns a const output, while connecting records the link on both ends. The
    // output lives in this same graph, so dropping the const is legitimate here.
    graph->connect(const_cast<zav::ShaderOutput*>(out), diffuse->input("Color"));
    // The compiler works backwards from the graph's output node. An image that does not lead to it
    // would be left out of the program, and the search below would find nothing.
    graph->connect(diffuse->output("BSDF"), graph->output()->input("Surface"));
    zav::Scene* scene = iface.mRenderState->scene;
    zav::SVMCompiler compiler(scene->shader_manager, scene->image_manager);
    shader->used = true;  // as the scene's objects would mark it
    zav::vector<zav::int4> program(2, zav::int4{0, 0, 0, 0});  // the shader's entry words
    compiler.compile(scene, shader, program, 0);
    int found = 0;
    for (const zav::int4& word : program) {
      // The program is a flat list of four-number words with the node type in x of a node's first
      // word, so the image node is found by scanning for its type.
      if (word.x != zav::SVM_DRAVO_IMAGE_TEXTURE) continue;
      ++found;
      EXPECT_GE(word.y, 0) << "the image has a slot";
      // The flags sit in the top byte of z. For example 0x04000000 gives 4. The cast to unsigned
      // comes before the shift so that a set top bit is not spread downwards as a sign.
      const unsigned flags = (static_cast<unsigned>(word.z) >> 24) & 0xffu;
      // Bit value 4 asks for sRGB decoding, so it must be set for gamma 2.2 and clear for gamma
      // 1.0. The other bits are masked off and not judged.
      EXPECT_EQ((flags & 4u) != 0, !c.linear) << "flags " << flags;
    }
    // Guards the loop above: with no image word in the program its checks would not run and the
    // case would pass without testing anything.
    EXPECT_EQ(found, 1);
  }

  // The globals go back to their earlier objects before the local scene and handler are destroyed
  // at the end of the test.
  DEScene::msCurrentScene = savedScene;
  gTextureHandler = savedHandler;
  BFileSearch::RemoveRootPathStr(BFileSearch::FindRootPathStrIndex(BString(allowed.Path().c_str())));
}

// For several kinds the form of the result depends on what is linked or chosen: closures on the
// inputs give closure nodes and plain colours give colour nodes, and a menu value selects the
// operation.
TEST_F(NodeKinds, BlendsColourAndMathKinds) {
  const std::vector<KindCase> cases = {
      {"blender",
       [this](DEKesmireShaderNode* n) {
         // Two closures make the blender a mix_closure. The row below, with nothing linked, gets a
         // colour mix from the same kind.
         LinkTo(n, "Input_1", "zav_DiffuseBsdf");
         LinkTo(n, "Input_2", "zav_GlossyBsdf");
       },
       "mix_closure{Closure1=diffuse_bsdf,Closure2=glossy_bsdf[GGX]}",
       [](const zav::ShaderOutput* out) { EXPECT_FLOAT_EQ(HaloriftInputValue(out, "Fac").x, 0.5f); }},
      {"blender", nullptr, "mix[Mix]", nullptr},
      // A colour beside a closure shows as light.
      {"blender",
       [this](DEKesmireShaderNode* n) {
         // A mix_closure cannot take a colour, so the colour is wrapped in an emission closure.
         // The closure side is linked directly, as in the row above.
         LinkTo(n, "Input_1", "zav_DiffuseBsdf");
         LinkTo(n, "Input_2", "zav_Color");
       },
       "mix_closure{Closure1=diffuse_bsdf,Closure2=emission{Color=mix[Multiply]{Color2=color}}}", nullptr},
      {"edge_blend", nullptr, "mix[Mix]{Fac=dravo_edgeblend}",
       [](const zav::ShaderOutput* out) {
         EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(out, "Fac"), "Attenuation").x, 0.4f);
       }},
      {"edge_blend",
       [this](DEKesmireShaderNode* n) { LinkTo(n, "Attenuation", "zav_Value"); },
       "mix[Mix]{Fac=dravo_edgeblend{Attenuation=math[Multiply]{Value2=value}}}", nullptr},
      {"fresnel_blend", nullptr, "mix[Mix]{Fac=fresnel}",
       [](const zav::ShaderOutput* out) { EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(out, "Fac"), "IOR").x, 1.4f); }},
      {"simple_color", nullptr, "mix[Mix]",
       [](const zav::ShaderOutput* out) { EXPECT_FLOAT_EQ(HaloriftInputValue(out, "Fac").x, 0.0f); }},
      {"hsv2", [this](DEKesmireShaderNode* n) { In(n, "Hue")->SetValue(1.0f); }, "hsv{Hue=math[Subtract]}",
       [](const zav::ShaderOutput* out) {
         // The hue is shifted by half a turn inside the graph: 1.0 - 0.5 = 0.5 reaches the hsv
         // node.
         EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(out, "Hue"), "Value1").x, 1.0f);
         EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(out, "Hue"), "Value2").x, 0.5f);
         EXPECT_FLOAT_EQ(HaloriftInputValue(out, "Fac").x, 1.0f);
       }},
      {"hsv", [this](DEKesmireShaderNode* n) { In(n, "Hue")->SetValue(0.5f); }, "dravo_hsv",
       [](const zav::ShaderOutput* out) { EXPECT_FLOAT_EQ(HaloriftInputValue(out, "Hue").x, 0.5f); }},
      {"math_functions", [this](DEKesmireShaderNode* n) { In(n, "Math_Argument")->SetValue(15.0f); },
       "math[Minimum]", nullptr},
      {"math_functions", [this](DEKesmireShaderNode* n) { In(n, "Math_Argument")->SetValue(0.0f); }, "math[Add]",
       nullptr},
      {"math_functions", [this](DEKesmireShaderNode* n) { In(n, "Math_Argument")->SetValue(30.0f); }, "math[Add]",
       nullptr},
      {"color_math",
       [this](DEKesmireShaderNode* n) {
         // The default operation is an addition, which for two closures becomes add_closure. The
         // same kind without closures gives a mix node, as the rows below show.
         LinkTo(n, "Value_1", "zav_DiffuseBsdf");
         LinkTo(n, "Value_2", "zav_GlossyBsdf");
         // White is the neutral factor for a linked colour, and the expected text has no Multiply
         // between the glossy closure and the sum.
         In(n, "Value_2")->SetTheColor(1, 1, 1);
       },
       "add_closure{Closure1=diffuse_bsdf,Closure2=glossy_bsdf[GGX]}", nullptr},
      {"color_math", [this](DEKesmireShaderNode* n) { In(n, "Math_Argument")->SetValue(3.0f); }, "mix[Multiply]",
       [](const zav::ShaderOutput* out) { EXPECT_FLOAT_EQ(HaloriftInputValue(out, "Fac").x, 1.0f); }},
      {"color_math", [this](DEKesmireShaderNode* n) { In(n, "Math_Argument")->SetValue(15.0f); }, "mix[Darken]",
       nullptr},
      {"colorramp", nullptr, "colorramp",
       [](const zav::ShaderOutput* out) {
         EXPECT_FLOAT_EQ(HaloriftInputValue(out, "Input").x, 1.0f);
         // Ramp colours are decoded like other colours: 0.9882353 becomes about 0.974.
         EXPECT_NEAR(HaloriftInputValue(out, "Color2").x, Linear(0.9882353f), 1e-5f);
       }},
      {"gamma",
       [this](DEKesmireShaderNode* n) {
         // With both switches off the exponent is the constant 1 / 2.2 = 0.4545, written straight
         // into the input. Inverse in the next row gives 2.2 itself.
         In(n, "Use_Custom_Gamma")->SetValue(0.0f);
         In(n, "Inverse")->SetValue(0.0f);
       },
       "gamma", [](const zav::ShaderOutput* out) { EXPECT_FLOAT_EQ(HaloriftInputValue(out, "Gamma").x, 0.45454544f); }},
      {"gamma", [this](DEKesmireShaderNode* n) { In(n, "Inverse")->SetValue(1.0f); }, "gamma",
       [](const zav::ShaderOutput* out) { EXPECT_FLOAT_EQ(HaloriftInputValue(out, "Gamma").x, 2.2f); }},
      {"gamma", nullptr, "gamma{Gamma=math[Divide]}",
       [](const zav::ShaderOutput* out) {
         // With the switches untouched the reciprocal is worked out in the graph, 1.0 / 2.2. The
         // result is the same number as in the first gamma row, but it comes from a Divide node.
         EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(out, "Gamma"), "Value1").x, 1.0f);
         EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(out, "Gamma"), "Value2").x, 2.2f);
       }},
      {"user_defined", nullptr, "combine_rgb",
       [](const zav::ShaderOutput* out) { EXPECT_FLOAT_EQ(HaloriftInputValue(out, "R").x, 1.0f); }},
      {"user_defined", [this](DEKesmireShaderNode* n) { In(n, "Color_Mode")->SetValue(2.0f); }, "dravo_combine_hsl",
       nullptr},
      {"user_defined", [this](DEKesmireShaderNode* n) { In(n, "Color_Mode")->SetValue(3.0f); }, "combine_hsv",
       nullptr},
      {"comp",
       [this](DEKesmireShaderNode* n) {
         // A linked colour is split by separate_rgb and an unlinked one by separate_xyz. The
         // default component is the second, hence the G. The rows below hold the index to the
         // three outputs: 2.7 ends at Z and -1 at the first output.
         LinkTo(n, "Color", "zav_Color");
         In(n, "Color")->SetTheColor(1, 1, 1);
       },
       "separate_rgb{Image=color}.G", nullptr},
      {"comp", [this](DEKesmireShaderNode* n) { In(n, "Component")->SetValue(2.7f); }, "separate_xyz.Z", nullptr},
      {"comp", [this](DEKesmireShaderNode* n) { In(n, "Component")->SetValue(-1.0f); }, "separate_xyz", nullptr},
      {"s", nullptr, "separate_xyz{Vector=texture_coordinate.UV}", nullptr},
      {"t", nullptr, "separate_xyz{Vector=texture_coordinate.UV}.Y", nullptr},
      {"N", nullptr, "dravo_n",
       [](const zav::ShaderOutput* out) { EXPECT_FLOAT_EQ(HaloriftInputValue(out, "Y").x, 1.0f); }},
      {"P", nullptr, "dravo_p{Point=geometry}", nullptr},
      {"dPdu", nullptr, "dravo_variable[dPdu]", nullptr},
      {"dPdv", nullptr, "dravo_variable[dPdv]", nullptr},
      {"Du", nullptr, "dravo_variable[du]", nullptr},
      {"Dv", nullptr, "dravo_variable[dv]", nullptr},
  };
  Run(cases);
}

TEST_F(NodeKinds, ShortCutsAndComponentPicksAreNotMemoised) {
  // A neutral hsv adds no node: its result is the colour's own output.
  DEKesmireShaderNode* hsv = Node("hsv", "Hsv");
  DEKesmireShaderNode* colour = Node("zav_Color", "Colour");
  // The hue, saturation and value stay at their defaults, so the node would not change the colour
  // and can hand on the upstream output itself.
  In(hsv, "Color")->SetNodeOutputViaIncomingNode(colour);
  const zav::ShaderOutput* out = Convert(hsv);
  EXPECT_EQ(DescribeHaloriftOutput(out), "color");
  void* known = nullptr;
  // Builds the key as the converter does: the node's name followed directly by the output's
  // internal name.
  const std::string hsvKey = std::string("Hsv") + hsv->Output(0)->fInternalName.c_str();
  // The shortcut leaves no entry for the hsv node, while the colour node, which did create
  // something, is found under its own key below.
  EXPECT_FALSE(iface.mConvertedOutputs.Lookup(hsvKey.c_str(), known));
  const std::string colourKey = std::string("Colour") + colour->Output(0)->fInternalName.c_str();
  EXPECT_TRUE(iface.mConvertedOutputs.Lookup(colourKey.c_str(), known));

  // A linked component picks at render time.
  DEKesmireShaderNode* comp = Node("comp", "Comp");
  // A number on this input is resolved during conversion to one output of a separate node. A link
  // has no value yet at that point, so a component node that takes the choice as an input is used.
  In(comp, "Component")->SetNodeOutputViaIncomingNode(Node("zav_Value", "Pick"));
  out = Convert(comp);
  EXPECT_EQ(DescribeHaloriftOutput(out), "dravo_component{Component=value}");
  const std::string compKey = std::string("Comp") + comp->Output(0)->fInternalName.c_str();
  EXPECT_FALSE(iface.mConvertedOutputs.Lookup(compKey.c_str(), known));

  // Kinds without a translation give nothing.
  DEKesmireShaderNode* gather = Node("gather", "Gather");
  // Makes sure the kind exists, so the null on the next line comes from the conversion and not
  // from a missing node.
  ASSERT_NE(gather, nullptr);
  EXPECT_EQ(Convert(gather), nullptr);

  // The frame number at render time.
  iface.mFrameNumber = 12;
  // The frame number is a plain value taken from the interface at conversion, so a new frame needs
  // a new conversion.
  out = Convert(Node("frame_number", "Frame"));
  ASSERT_EQ(DescribeHaloriftOutput(out), "value");
  EXPECT_FLOAT_EQ(static_cast<const zav::ValueNode*>(out->parent)->value, 12.0f);
}

// Covers the root's layout of specular, diffuse and transparency, then switches on scattering to
// see that only the way the diffuse slot is filled is replaced.
TEST_F(NodeKinds, PhysicalSurfaceRoot) {
  const char* const kSpecular = "burley_specular_bsdf{Specular=mix[Mix]{Color2=mix[Multiply]}}";
  const std::string plain =
      std::string("add_closure{Closure1=mix_closure{Fac=math[Multiply],Closure1=") + kSpecular +
      "},Closure2=mix_closure{Closure1=mix_closure{Closure1=burley_diffuse_bsdf{Color=mix[Mix],Specular=mix[Mix]{"
      "Color2=mix[Multiply]}},Closure2=burley_transparent_bsdf}}}";
  DEKesmireShaderNode* root = Node("PhysicalSurface", "Physical");
  In(root, "Metallic")->SetValue(1.0f);
  const zav::ShaderOutput* out = Convert(root);
  EXPECT_EQ(DescribeHaloriftOutput(out), plain);
  // Metallic: a black diffuse, a specular of 12.5 x the colour.
  const zav::ShaderOutput* tint = Feeder(Feeder(Feeder(out, "Closure1"), "Closure1"), "Specular");
  // Metallic is the mix factor: at 1 the result is Color2 alone.
  EXPECT_FLOAT_EQ(HaloriftInputValue(tint, "Fac").x, 1.0f);
  // With the colour's 0.8 decoded to about 0.612, the metallic specular comes to 12.5 x 0.612,
  // about 7.65. Values above 1 are therefore expected on this input.
  EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(tint, "Color2"), "Color1").x, 12.5f);
  EXPECT_NEAR(HaloriftInputValue(Feeder(tint, "Color2"), "Color2").x, Linear(0.8f), 1e-5f);
  const zav::ShaderOutput* diffuse = Feeder(Feeder(Feeder(out, "Closure2"), "Closure1"), "Closure1");
  // The same metallic factor turns the diffuse colour to black, so a full metal has no diffuse
  // light.
  ExpectNear(HaloriftInputValue(Feeder(diffuse, "Color"), "Color2"), Grey(0.0f));
  ExpectNear(HaloriftInputValue(Feeder(Feeder(Feeder(out, "Closure2"), "Closure1"), "Closure2"), "Color"), Grey(1.0f));

  // A scatter distance: Burley subsurface with the distances as radius.
  In(root, "ScatterDistR")->SetValue(1.0f);
  In(root, "Scatter_Group")->SetValue(3.0f);
  // Reset first, so that the 3 checked at the end must have been set by this conversion.
  iface.mPassID = -1;
  out = Convert(root);
  // The new graph needs the walk done again. The path is the same as before because scattering
  // takes the place of the Burley diffuse closure and leaves the layers around it alone.
  diffuse = Feeder(Feeder(Feeder(out, "Closure2"), "Closure1"), "Closure1");
  EXPECT_EQ(DescribeHaloriftOutput(diffuse), "subsurface_scattering[38]{Color=mix[Mix],Radius=combine_xyz}");
  EXPECT_FLOAT_EQ(HaloriftInputValue(diffuse, "Scale").x, 0.01f);
  // The distance of 1 goes into the radius unscaled, and the 0.01 is kept apart in Scale.
  EXPECT_FLOAT_EQ(HaloriftInputValue(Feeder(diffuse, "Radius"), "X").x, 1.0f);
  EXPECT_EQ(iface.mPassID, 3);
}

TEST_F(NodeKinds, MoviesAndTheLightAndBackgroundRoots) {
  // A movie node maps its shown frame like an image (here the black stand-in
  // of a node without a movie).
  iface.mFileTextureMode = false;
  // The node is made directly rather than through the fixture, so this test owns it and must keep
  // it alive while it is converted.
  std::unique_ptr<DEKesmireShaderNode> movie(DEVideoShaderNode::Create(nullptr));
  ASSERT_NE(movie, nullptr);
  // Gives the node the name under which its output is remembered, as the fixture does for the
  // nodes it makes.
  movie->SetInternalName("Movie");
  const zav::ShaderOutput* out = Convert(movie.get());
  EXPECT_EQ(DescribeHaloriftOutput(out), "dravo_image_texture{Vector=texture_coordinate.UV}");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(static_cast<const zav::DravoImageTextureNode*>(out->parent)->filename.c_str()),
            movie->ImageSourceTexture().c_str());

  DEKesmireShaderNode* light = Node("light", "Light");
  // The intensity becomes the emission's strength and is not multiplied into its colour.
  In(light, "Intensity")->SetValue(2.0f);
  out = Convert(light);
  EXPECT_EQ(DescribeHaloriftOutput(out), "emission");
  EXPECT_FLOAT_EQ(HaloriftInputValue(out, "Strength").x, 2.0f);
  DEKesmireShaderNode* background = Node("background", "Background");
  In(background, "Color")->SetTheColor(0.5f, 0.5f, 0.5f);
  out = Convert(background);
  EXPECT_EQ(DescribeHaloriftOutput(out), "emission");
  EXPECT_FLOAT_EQ(HaloriftInputValue(out, "Strength").x, 1.0f);
  // This is 0.5 raised to 2.2: the background's colour is decoded like a surface colour, while its
  // strength stays 1.
  EXPECT_NEAR(HaloriftInputValue(out, "Color").x, 0.2176376f, 1e-6f);
}

// Menus, modes, materials and groups read from a scene file as whole
// numbers: a number past any an int holds, or no number at all, reads as
// an item past the last (or before the first), never as whatever a cast
// makes of it.
TEST_F(NodeKinds, WholeNumbersPastAnIntOrOfNoNumberStayInRange) {
  // 3.0e9 lies beyond the largest 32-bit int, 2147483647. Converting such a float, an infinity or
  // a NaN to int is undefined in C++, so the range has to be settled before the cast.
  const float huge = 3.0e9f, nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  // Returns a setup for one value. The value is copied into the inner function because that
  // outlives this call.
  auto argument = [this](float v) { return [this, v](DEKesmireShaderNode* n) { In(n, "Math_Argument")->SetValue(v); }; };
  auto component = [this](float v) { return [this, v](DEKesmireShaderNode* n) { In(n, "Component")->SetValue(v); }; };
  // Two rules show here. An operation outside the menu falls back to Add, whichever side it lies
  // on, while a component is held to the nearest end: huge gives Z, -huge and NaN the first
  // output.
  Run({{"math_functions", argument(huge), "math[Add]", nullptr},
       {"math_functions", argument(-huge), "math[Add]", nullptr},
       {"math_functions", argument(inf), "math[Add]", nullptr},
       {"math_functions", argument(nan), "math[Add]", nullptr},
       {"color_math", argument(huge), "mix[Add]", nullptr},
       {"color_math", argument(-inf), "mix[Add]", nullptr},
       {"color_math", argument(nan), "mix[Add]", nullptr},
       {"comp", component(huge), "separate_xyz.Z", nullptr},
       {"comp", component(-huge), "separate_xyz", nullptr},
       {"comp", component(nan), "separate_xyz", nullptr}});

  // The measured materials: past the last is the last, before the first
  // the first.
  struct Measured {
    float material;
    int index;
  };
  // Ten is the last index of the material table and 0 the first. NaN is neither above nor below
  // anything, and is expected to count as before the first.
  for (const Measured& m : {Measured{huge, 10}, Measured{inf, 10}, Measured{-huge, 0}, Measured{nan, 0}}) {
    SCOPED_TRACE(m.material);
    // Two rows share each name, for example Measured_10. That is harmless because the memo is
    // cleared before each conversion.
    DEKesmireShaderNode* scatter = Node("scatter", ("Measured_" + std::to_string(m.index)).c_str());
    In(scatter, "Material")->SetValue(m.material);
    // The group gets the same extreme number, so one conversion tests both the material and the
    // group.
    In(scatter, "Scatter_Group")->SetValue(m.material);
    // Any earlier group is wiped, so a positive number below must come from this row.
    iface.mPassID = -1;
    const zav::ShaderOutput* out = Convert(scatter);
    TR_BSSRDF_Dipole dipole;
    dipole.Set(m.index, 1.3f, 66.580513f);
    ExpectNear(HaloriftInputValue(out, "Radius"),
               zav::make_float3(dipole.meanFreePath.r, dipole.meanFreePath.g, dipole.meanFreePath.b));
    // Both the negative row and NaN fail this comparison, so the group is checked only for the two
    // large values, where a wrapped cast would typically give a negative number.
    if (m.material > 0.0f) {
      EXPECT_GT(iface.mPassID, 0);
    }
  }

  // The image's coordinate menu holds to its last item; the cell mode and
  // the gradient mode are read without a cast of a number no int holds.
  DEKesmireShaderNode* image = Node("image_map", "Far_Image");
  In(image, "Texture_Coords")->SetValue(huge);
  In(image, "Image_Mapped")->SetValue(nan);
  const zav::ShaderOutput* out = Convert(image);
  ASSERT_NE(out, nullptr);
  auto* node = dynamic_cast<const zav::DravoImageTextureNode*>(out->parent);
  ASSERT_NE(node, nullptr);
  // The last coordinate entry is 3, as entries count from 0. The NaN mapping set above has no
  // expected entry here; it only has to leave the conversion intact.
  EXPECT_EQ(node->texCoords, 3);
  DEKesmireShaderNode* cells = Node("cellular", "Far_Cells");
  In(cells, "cellMode")->SetValue(-huge);
  // The test asks just for a result here, without fixing which mode the number ends up as.
  EXPECT_NE(Convert(cells), nullptr);
  DEKesmireShaderNode* root = Node("dravo", "Far_Gradient");
  // Links a texture to the gradient bump, so that the root has a bump for which the mode matters.
  LinkTo(root, "Gradient_Bump", "wood");
  In(root, "Gradient_Mode")->SetValue(huge);
  EXPECT_NE(Convert(root), nullptr);
}
