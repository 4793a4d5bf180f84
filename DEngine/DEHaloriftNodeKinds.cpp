// The scanline engine's lighting, texture, pattern, blend, colour, math and
// shading-variable nodes rebuilt from path-tracer nodes. Lighting nodes
// become closures (their colour inputs take the colour scale of the request);
// images become image or environment textures; the procedural patterns have
// path-tracer twins whose inputs carry the same names; blends and sums work
// on colours and closures alike.

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "BFileSearch.h"
#include "BPath.h"
#include "DEHaloriftGraph.h"
#include "DEActor3D.h"
#include "DEGeomHandler.h"
#include "DEHaloriftInterface.h"
#include "DEKesmireShaderNode.h"
#include "DEMapInfo.h"
#include "DEScene.h"
#include "DETextureCache.h"
#include "DETextureHandler.h"
#include "TR_Subsurface.h"
#include "scene/integrator.h"
#include "scene/scene.h"

namespace dehalorift {

namespace {

// One conversion of a node: its inputs by name, fed into path-tracer inputs.
struct Kind {
  // Held by reference, so state changed through a Kind, such as mPassID, lands in the caller's
  // interface even though the methods here are const.
  DEHaloriftInterface& fe;
  zav::ShaderGraph* graph;
  DEKesmireShaderNode* node;

  // Hands on whatever the lookup gives. Callers test for null where a missing input changes what
  // they build, and otherwise pass it straight on to ProcessInput.
  DEKesmireInput* In(const char* name) const { return node->InputByInternalName(name); }
  // target input <- the scanline input (skipped when the node lacks it).
  void Feed(zav::ShaderNode* target, const char* socket, const char* source,
            const zav::float3* scale = nullptr) const {
    // The first name belongs to the path-tracer node and the second to the scanline node. They
    // often differ, so the order of the two arguments matters.
    fe.ProcessInput(graph, target->input(socket), In(source), scale);
  }
  // The converted output that feeds a scanline input, or null.
  zav::ShaderOutput* Link(const char* source) const {
    DEKesmireOutput* up = Upstream(In(source));
    return up ? fe.ProcessShaderOutputRecursive(graph, up, nullptr) : nullptr;
  }
  // A mix set to multiply whose two colours come from scanline inputs.
  zav::ShaderOutput* Multiply(const char* a, const char* b, const zav::float3* scaleB = nullptr) const {
    // At factor 1 the mix gives the plain product, so 0.5 and 0.4 make 0.2; a lower factor would
    // let Color1 show through. Only the second operand takes a scale, since scaling both would
    // count it twice.
    zav::MixNode* mix = ColorMix(graph, "Multiply");
    SetValue(mix, "Fac", Gray(1.0f));
    Feed(mix, "Color1", a);
    Feed(mix, "Color2", b, scaleB);
    return mix->output("Color");
  }
  // The closure scaled toward black by the kind's weight input.
  zav::ShaderOutput* Weighted(zav::ShaderOutput* closure, const char* weight) const {
    // Closure1 stays unconnected and so adds no light: a weight of 0.3 leaves 30 percent of the
    // closure, and 0 leaves black.
    auto* mix = Add<zav::MixClosureNode>(graph);
    Connect(graph, closure, mix->input("Closure2"));
    Feed(mix, "Fac", weight);
    return mix->output("Closure");
  }
  // A math node with a constant first operand and a scanline second one.
  zav::ShaderOutput* MathOf(const char* type, float first, const char* second) const {
    // The constant goes first because Divide and Subtract depend on the order: callers get 1 / x
    // and 1 - x.
    zav::MathNode* math = Math(graph, type);
    SetValue(math, "Value1", Gray(first));
    // Without a second name, Value2 keeps the math node's own default.
    if (second) Feed(math, "Value2", second);
    return math->output("Value");
  }
  // The pass number lives on the interface, not on the closure being built, so a later scatter
  // node that has the group input overwrites it. A node without the input leaves the number as it
  // was.
  void SetPassFrom(const char* name) const {
    if (DEKesmireInput* group = In(name)) fe.mPassID = WholeOf(ValueOf(group));
  }
};

// "Diffusion" set: rough GGX by its value; 0: a sharp surface.
template <class B>
void Sharpness(const Kind& k, B* bsdf) {
  // Without this input the node keeps its default distribution and roughness.
  DEKesmireInput* diffusion = k.In("Diffusion");
  if (!diffusion) return;
  // Roughness is fed only on the non-zero branch; a value of exactly 0 selects the sharp
  // distribution and leaves the Roughness socket alone.
  if (ValueOf(diffusion) != 0.0f) {
    k.fe.ProcessInput(k.graph, bsdf->input("Roughness"), diffusion, nullptr);
    bsdf->distribution = zav::ustring("GGX");
  } else {
    bsdf->distribution = zav::ustring("Sharp");
  }
}

// Without refractive caustics, shadow and diffuse rays see a transparent
// surface instead of the refracting one.
zav::ShaderOutput* CausticsGuard(const Kind& k, zav::ShaderOutput* bsdf, const zav::float3* scale) {
  // Each pointer on the way to the integrator may be null. When the setting can't be read, the
  // closure is returned unchanged, just as when refractive caustics are on.
  zav::Scene* scene = k.fe.mRenderState ? k.fe.mRenderState->scene : nullptr;
  if (!scene || !scene->integrator || scene->integrator->caustics_refractive) return bsdf;
  auto* path = Add<zav::LightPathNode>(k.graph);
  // The ray flags are 0 or 1, so their sum works as the mix factor: a camera ray gives 0 and sees
  // Closure1, the refracting surface, while a shadow ray gives 1 and sees Closure2, the clear one.
  zav::MathNode* sum = Math(k.graph, "Add");
  Connect(k.graph, path->output("Is Shadow Ray"), sum->input("Value1"));
  Connect(k.graph, path->output("Is Diffuse Ray"), sum->input("Value2"));
  auto* mix = Add<zav::MixClosureNode>(k.graph);
  Connect(k.graph, sum->output("Value"), mix->input("Fac"));
  Connect(k.graph, bsdf, mix->input("Closure1"));
  auto* clear = Add<zav::TransparentBsdfNode>(k.graph);
  // The clear closure takes the same scale as the surface it stands in for, so light passing
  // straight through is dimmed alike. Without a scale it keeps its default colour.
  if (scale) SetValue(clear, "Color", *scale);
  Connect(k.graph, clear->output("BSDF"), mix->input("Closure2"));
  return mix->output("Closure");
}

// The distribution is a plain member rather than a socket, so it is assigned directly and can't be
// driven by a scanline input. The typed pointer lets callers go on to feed sockets of their own
// node type.
template <class B>
B* Glossy(const Kind& k, const char* distribution) {
  auto* glossy = Add<B>(k.graph);
  glossy->distribution = zav::ustring(distribution);
  return glossy;
}

// The six Gaussian profiles of the layered skin: sizes in millimetres.
const float kSkinProfileSizes[6] = {74.1f, 19.9f, 5.67f, 1.87f, 4.84f, 0.064f};

}  // namespace

// Picks a branch by the kind's name. An unknown kind returns false with the graph and *result
// untouched. A null scale means the colours are taken as they are.
bool TranslateLightingNode(DEHaloriftInterface& fe, zav::ShaderGraph* graph, DEKesmireShaderNode* node,
                           const std::string& kind, const zav::float3* scale, zav::ShaderOutput** result) {
  const Kind k{fe, graph, node};
  // An alias of the caller's pointer, so an assignment in any branch below is already the returned
  // result.
  zav::ShaderOutput*& out = *result;
  if (kind == "diffuse") {
    auto* d = Add<zav::DiffuseBsdfNode>(graph);
    // The scale goes on the colour and not on the weight below, so it is counted once.
    k.Feed(d, "Color", "Diffuse_Color", scale);
    out = k.Weighted(d->output("BSDF"), "Diffuse_Value");
  } else if (kind == "toon") {
    auto* t = Add<zav::ToonBsdfNode>(graph);
    k.Feed(t, "Color", "LightColor", scale);
    k.Feed(t, "Smooth", "Spread");
    out = t->output("BSDF");
  } else if (kind == "fresnel" || kind == "refract") {
    // Both nodes are kept through their common base so they can share the caustics step below.
    // They differ in the name of the index input and in that glass also reflects while the other
    // closure only transmits.
    zav::BsdfNode* b = nullptr;
    if (kind == "fresnel") {
      auto* glass = Add<zav::GlassBsdfNode>(graph);
      k.Feed(glass, "IOR", "Index_of_Reflection");
      if (scale) SetValue(glass, "Color", *scale);
      Sharpness(k, glass);
      b = glass;
    } else {
      auto* refraction = Add<zav::RefractionBsdfNode>(graph);
      k.Feed(refraction, "IOR", "Index_of_Refraction");
      if (scale) SetValue(refraction, "Color", *scale);
      Sharpness(k, refraction);
      b = refraction;
    }
    out = CausticsGuard(k, b->output("BSDF"), scale);
  } else if (kind == "reflect") {
    // A reflecting closure sends nothing through the surface, so it needs no CausticsGuard.
    auto* g = Add<zav::GlossyBsdfNode>(graph);
    if (scale) SetValue(g, "Color", *scale);
    Sharpness(k, g);
    out = g->output("BSDF");
  } else if (kind == "clay") {
    auto* d = Add<zav::DiffuseBsdfNode>(graph);
    k.Feed(d, "Color", "Color", scale);
    k.Feed(d, "Roughness", "Roughness");
    out = k.Weighted(d->output("BSDF"), "Kd");
  } else if (kind == "ks_microfacet" || kind == "glossy" || kind == "phong") {
    // Three kinds share one glossy closure and differ in distribution and input names. Keep the
    // exact spelling: "roughness" is lower case for ks_microfacet, while phong reads "Size" and
    // "Specular_Value".
    const bool phong = kind == "phong";
    auto* g = Glossy<zav::GlossyBsdfNode>(k, phong ? "Phong" : "GGX");
    k.Feed(g, "Color", "Specular_Color", scale);
    k.Feed(g, "Roughness", kind == "ks_microfacet" ? "roughness" : (phong ? "Size" : "Roughness"));
    out = k.Weighted(g->output("BSDF"), phong ? "Specular_Value" : "Ks");
  } else if (kind == "blinn") {
    auto* b = Add<zav::BlinnBsdfNode>(graph);
    k.Feed(b, "Color", "Specular_Color", scale);
    k.Feed(b, "Eccentricity", "Eccentricity");
    k.Feed(b, "SpecularRollOff", "SpecularRollOff");
    out = k.Weighted(b->output("BSDF"), "Reflectivity");
  } else if (kind == "specular") {
    auto* s = Add<zav::DravoSpecularBsdfNode>(graph);
    k.Feed(s, "Color", "Specular_Color", scale);
    k.Feed(s, "Highlight_Size", "Roughness");
    // Held at 1, so the strength of the highlight comes from the colour and from the weight
    // applied in the next step.
    SetValue(s, "Specular", Gray(1.0f));
    out = k.Weighted(s->output("BSDF"), "Specular_Value");
  } else if (kind == "ambient_occlusion") {
    auto* ao = Add<zav::AmbientOcclusionNode>(graph);
    // With no colour input read here, the scale itself becomes the colour, or white when there is
    // none.
    SetValue(ao, "Color", scale ? *scale : Gray(1.0f));
    out = ao->output("AO");
  } else if (kind == "hair") {
    // Hair is made of two lobes: a transmission lobe coloured by Specular_Color and a reflection
    // lobe coloured along the strand from root to tip.
    auto* transmission = Add<zav::HairBsdfNode>(graph);
    transmission->component = zav::ustring("Transmission");
    k.Feed(transmission, "Color", "Specular_Color", scale);
    k.Feed(transmission, "RoughnessU", "Roughness");
    SetValue(transmission, "RoughnessV", Gray(1.0f));
    auto* info = Add<zav::HairInfoNode>(graph);
    // Intercept runs from 0 at the root to 1 at the tip, so a quarter of the way up the colour is
    // 75 percent root and 25 percent tip.
    zav::MixNode* gradient = ColorMix(graph, "Mix");
    k.Feed(gradient, "Color1", "Root_Color", scale);
    k.Feed(gradient, "Color2", "Tip_Color", scale);
    Connect(graph, info->output("Intercept"), gradient->input("Fac"));
    auto* reflection = Add<zav::HairBsdfNode>(graph);
    reflection->component = zav::ustring("Reflection");
    Connect(graph, gradient->output("Color"), reflection->input("Color"));
    SetValue(reflection, "RoughnessU", Gray(1.0f));
    SetValue(reflection, "RoughnessV", Gray(0.3f));
    auto* mix = Add<zav::MixClosureNode>(graph);
    Connect(graph, transmission->output("BSDF"), mix->input("Closure1"));
    Connect(graph, reflection->output("BSDF"), mix->input("Closure2"));
    out = mix->output("Closure");
  } else if (kind == "velvet") {
    // The diffuse part gets the colour Velvet_Color * Kd plus a sheen that depends on the view
    // angle. A velvet closure coloured Velvet_Sheen * Ks is then added on top.
    auto* d = Add<zav::DiffuseBsdfNode>(graph);
    zav::ShaderOutput* base = k.Multiply("Velvet_Color", "Kd");
    auto* edge = Add<zav::DravoEdgeBlendNode>(graph);
    SetValue(edge, "Attenuation", Gray(1.0f));
    // The exponent shapes the sheen's falloff: an edge value of 0.5 with Edginess 2 drops to 0.25,
    // while 1 stays 1.
    zav::MathNode* power = Math(graph, "Power");
    Connect(graph, edge->output("Value"), power->input("Value1"));
    k.Feed(power, "Value2", "Edginess");
    zav::MixNode* sheen = ColorMix(graph, "Multiply");
    SetValue(sheen, "Fac", Gray(1.0f));
    Connect(graph, power->output("Value"), sheen->input("Color1"));
    k.Feed(sheen, "Color2", "Velvet_Sheen");
    zav::MixNode* sum = ColorMix(graph, "Add");
    SetValue(sum, "Fac", Gray(1.0f));
    // Base and sheen can add up to more than 1, for example 0.7 + 0.6. Clamping keeps the diffuse
    // colour from reflecting more light than it receives.
    sum->use_clamp = true;
    Connect(graph, sheen->output("Color"), sum->input("Color1"));
    Connect(graph, base, sum->input("Color2"));
    Connect(graph, sum->output("Color"), d->input("Color"));
    auto* v = Add<zav::VelvetBsdfNode>(graph);
    k.Feed(v, "Sigma", "Roughness");
    Connect(graph, k.Multiply("Velvet_Sheen", "Ks"), v->input("Color"));
    // Added rather than mixed, so neither lobe takes strength from the other; Kd and Ks alone set
    // their balance.
    auto* add = Add<zav::AddClosureNode>(graph);
    Connect(graph, d->output("BSDF"), add->input("Closure1"));
    Connect(graph, v->output("BSDF"), add->input("Closure2"));
    out = add->output("Closure");
  } else if (kind == "aniso") {
    auto* a = Glossy<zav::AnisotropicBsdfNode>(k, "Dravo");
    // The strength is multiplied into the colour here instead of going through Weighted, and the
    // scale rides on Specular_Color only.
    Connect(graph, k.Multiply("Specular_Value", "Specular_Color", scale), a->input("Color"));
    k.Feed(a, "Roughness", "u_Roughness");
    // The v roughness goes into the Anisotropy socket as it stands, with no conversion to a ratio
    // on this side.
    k.Feed(a, "Anisotropy", "v_Roughness");
    k.Feed(a, "Rotation", "Rotation");
    auto* tangent = Add<zav::TangentNode>(graph);
    // Taking the tangent from the UV map makes the stretched highlight follow the surface's
    // texture directions.
    tangent->direction_type = zav::ustring("UV Map");
    Connect(graph, tangent->output("Tangent"), a->input("Tangent"));
    out = a->output("BSDF");
  } else if (kind == "scatter") {
    auto* s = Add<zav::SubsurfaceScatteringNode>(graph);
    // The skin2 profiles set the same closure number; custom_scatter and fastscatter keep the
    // node's default.
    s->closure = 37;
    const float m = ValueOf(k.In("Material"), 0.0f);
    TR_BSSRDF_Dipole dipole;
    // The dipole is given one less than the Material value, so 3 becomes 2. Set has to run before
    // brdf and meanFreePath are read below.
    dipole.Set(WholeOf(m - 1.0f), 1.3f, 66.580513f);
    zav::float3 material = Gray(1.0f);
    // Only a value of exactly 1 brings in the material's own reflectance; otherwise the factor
    // stays white and the Color input decides alone.
    DEKesmireInput* useMaterial = k.In("Use_Material_Color");
    if (useMaterial && ValueOf(useMaterial) == 1.0f)
      material = zav::make_float3(dipole.brdf.r, dipole.brdf.g, dipole.brdf.b);
    // The socket takes the reciprocal of the scanline scale: an input of 4 becomes 0.25.
    Connect(graph, k.MathOf("Divide", 1.0f, "scale"), s->input("Scale"));
    // Feed accepts a single scale, so the material colour and the requested scale are multiplied
    // first: 0.8 and 0.5 become 0.4.
    const zav::float3 tint = scale ? Times(material, *scale) : material;
    k.Feed(s, "Color", "Color", &tint);
    // Detail and blur are opposites: a Texture_Detail of 0.3 gives a blur of 0.7.
    Connect(graph, k.MathOf("Subtract", 1.0f, "Texture_Detail"), s->input("Texture Blur"));
    SetValue(s, "Radius",
             zav::make_float3(dipole.meanFreePath.r, dipole.meanFreePath.g, dipole.meanFreePath.b));
    k.SetPassFrom("Scatter_Group");
    out = s->output("BSSRDF");
  } else if (kind == "custom_scatter") {
    auto* s = Add<zav::SubsurfaceScatteringNode>(graph);
    // The mean free path is taken at a tenth of its value, so 5 becomes a Scale of 0.5.
    Connect(graph, k.MathOf("Multiply", 0.1f, "meanFree"), s->input("Scale"));
    k.Feed(s, "Color", "Surface_Color", scale);
    k.Feed(s, "Radius", "Scatter_Color");
    Connect(graph, k.MathOf("Subtract", 1.0f, nullptr), s->input("Texture Blur"));
    k.SetPassFrom("Scatter_Group");
    out = s->output("BSSRDF");
  } else if (kind == "skin2") {
    // Null until the first profile is made. That profile becomes the sum as it is, and each later
    // one is added to it, so six scatter closures are joined by five add nodes.
    zav::ShaderOutput* sum = nullptr;
    for (int i = 0; i < 6; ++i) {
      auto* s = Add<zav::SubsurfaceScatteringNode>(graph);
      s->closure = 37;
      // Dividing by 25.4 turns millimetres into inches: 5.67 becomes about 0.223.
      SetValue(s, "Radius", Gray(kSkinProfileSizes[i] / 25.4f));
      // Weight i belongs to size i of kSkinProfileSizes, so the two tables must keep the same
      // length and order.
      const TR_rgbColor& w = TR_BSSRDF_GaussianSkin::mC[i];
      zav::MixNode* weight = ColorMix(graph, "Multiply");
      SetValue(weight, "Fac", Gray(1.0f));
      SetValue(weight, "Color1", zav::make_float3(w.r, w.g, w.b));
      k.Feed(weight, "Color2", "Color", scale);
      Connect(graph, weight->output("Color"), s->input("Color"));
      if (!sum) {
        sum = s->output("BSSRDF");
      } else {
        auto* add = Add<zav::AddClosureNode>(graph);
        Connect(graph, sum, add->input("Closure1"));
        Connect(graph, s->output("BSSRDF"), add->input("Closure2"));
        sum = add->output("Closure");
      }
    }
    auto* coat = Glossy<zav::GlossyBsdfNode>(k, "GGX");
    k.Feed(coat, "Color", "Specularity");
    k.Feed(coat, "Roughness", "HighlightSize");
    auto* mix = Add<zav::MixClosureNode>(graph);
    Connect(graph, sum, mix->input("Closure1"));
    Connect(graph, coat->output("BSDF"), mix->input("Closure2"));
    // The Fresnel term chooses between skin and coat. At an index of 1.4 a surface seen head on
    // reflects (0.4 / 2.4) squared, about 2.8 percent, so the skin dominates there and the coat
    // takes over towards grazing angles.
    auto* fresnel = Add<zav::FresnelNode>(graph);
    SetValue(fresnel, "IOR", Gray(1.4f));
    Connect(graph, fresnel->output("Fac"), mix->input("Fac"));
    out = mix->output("Closure");
  } else if (kind == "skin") {
    auto* d = Add<zav::DravoDiffuseBsdfNode>(graph);
    // Each lobe's strength is folded into its colour, so the two closures can simply be added
    // below.
    Connect(graph, k.Multiply("Kd", "SkinColor", scale), d->input("Color"));
    auto* p = Add<zav::DravoSpecularBsdfNode>(graph);
    Connect(graph, k.Multiply("Ks", "SheenColor"), p->input("Color"));
    SetValue(p, "Specular", Gray(0.04f));
    SetValue(p, "Highlight_Size", Gray(0.25f));
    auto* add = Add<zav::AddClosureNode>(graph);
    Connect(graph, p->output("BSDF"), add->input("Closure1"));
    Connect(graph, d->output("BSDF"), add->input("Closure2"));
    out = add->output("Closure");
  } else if (kind == "fastscatter") {
    auto* s = Add<zav::SubsurfaceScatteringNode>(graph);
    if (DEKesmireInput* attenuate = k.In("Attenuate")) {
      const double a = ValueOf(attenuate);
      // The scale shrinks exponentially as Attenuate grows: 0 gives about 0.2, 3 gives 0.01 and 5
      // gives about 0.00135. Without the input the node keeps its default scale.
      SetValue(s, "Scale", Gray(static_cast<float>(std::exp(3.0 - a) * 0.01)));
    }
    k.Feed(s, "Color", "Color", scale);
    out = s->output("BSSRDF");
  } else {
    return false;
  }
  return true;
}

namespace {

// A non-null marker for builtin_data when no map record is known. It points at no object, so it
// may be compared but never dereferenced.
void* const kImageMarker = reinterpret_cast<void*>(static_cast<uintptr_t>(255));

// The map record the texture handler keeps for an image, or null.
DEMapInfo* MapRecord(const BString& file) {
  if (!gTextureHandler || file.IsEmpty()) return nullptr;
  // The handler returns the address of a slot, and either the address or the slot's content may be
  // null. The record is not handed over to the caller, who must not free it.
  DEMapInfo** holder = gTextureHandler->GetTextureByName(file.c_str());
  return holder ? *holder : nullptr;
}

// The image file as found on disk: the name itself (or its compressed or
// uncompressed twin), else looked up as the scene's content files are;
// the name unchanged when there is none.
// A texture that is missing or cannot be read is told to the user by the
// name the scene gives it.
BString FoundOnDisk(DEHaloriftInterface& fe, const BString& path, bool* usable) {
  // The actor being converted decides the scene; the current scene serves when there is no actor
  // or the actor has none.
  DEScene* scene = fe.mCurActor && fe.mCurActor->Scene() ? fe.mCurActor->Scene() : DEScene::msCurrentScene;
  BString found;
  // A successful check counts only if it also gave a name; otherwise the scene's own lookup is
  // tried.
  if (!(BFileSearch::CheckFileFound(path, found, false) && !found.IsEmpty())) found = DEResolveTextureFile(scene, path.c_str());
  struct stat info;
  // The last resort, tried only after both searches came back empty: the name may already open as
  // it stands.
  if (found.IsEmpty() && stat(path.c_str(), &info) == 0) found = path;
  // Not being found does not by itself make the image unusable. The scene's texture state has the
  // last word, and states below kTextureMissing still pass.
  if (found.IsEmpty()) {
    *usable = DETextureState(scene, path.c_str(), nullptr, nullptr) < kTextureMissing;
    return path;
  }
  // Where it may be read from is the texture loader's to decide.
  *usable = DETextureReadable(found.c_str(), path.c_str());
  return found;
}

// The interface's current coordinate mode picks the node: UV and DravoWindow build an image
// texture, Reflection an environment texture. Any other mode gives null and adds nothing to the
// graph.
zav::ShaderOutput* ImageNode(const Kind& k) {
  DEHaloriftInterface& fe = k.fe;
  const std::string mode = fe.mTexCoordMode.c_str();
  const BString path = k.node->ImageSourceTexture();
  // Called only in file texture mode, where the texture cache's file replaces the source image.
  auto cached = [&path]() {
    return BString(DETextureCache::GetCachePathForTexture(BPath(path.c_str(), BPath::kPosixPath)).GetFullPath());
  };
  const bool mapped = mode == "UV" || mode == "DravoWindow";
  if (!mapped && mode != "Reflection") return nullptr;
  // A picture, mapped or a reflection map, is found where the scene's other
  // pictures are: its name as the scene gives it is seldom one the render
  // can open as it is.
  bool usable = true;
  const BString found = fe.mFileTextureMode || path.IsEmpty() ? path : FoundOnDisk(fe, path, &usable);
  if (!usable) {
    // An image that cannot be read shows white, as in the scanline engine;
    // the render is not sent looking for it.
    auto* white = Add<zav::ColorNode>(k.graph);
    white->value = zav::make_float3(1.0f, 1.0f, 1.0f);
    return white->output("Color");
  }
  if (mapped) {
    auto* image = Add<zav::DravoImageTextureNode>(k.graph);
    if (fe.mFileTextureMode) {
      // The cached file is marked linear and used without a map record, so neither the record's
      // path nor its gamma plays a part on this branch.
      image->filename = zav::ustring(cached().c_str());
      image->is_linear = true;
      image->interpolation = 3;
    } else {
      // The marker and the found name are set first as a fallback. When the handler knows the
      // image, its record replaces the marker, and its full path the name if that path is not
      // empty.
      image->builtin_data = kImageMarker;
      image->filename = zav::ustring(found.c_str());
      image->is_linear = false;
      if (DEMapInfo* record = MapRecord(found)) {
        if (record->FullPath() && *record->FullPath()) image->filename = zav::ustring(record->FullPath());
        // A render gamma of exactly 1 means the values are already linear, so colour conversion is
        // switched off as well.
        if (record->RenderGamma() == 1.0f) {
          image->is_linear = true;
          image->color_space = zav::ustring("None");
        }
        image->builtin_data = record;
      }
    }
    Connect(k.graph, fe.GetUVNode(k.graph), image->input("Vector"));
    for (const char* name : {"U_Scale", "V_Scale", "U_Offset", "V_Offset", "Texture_Strength", "Background"})
      k.Feed(image, name, name);
    // The menu value counts from 1 and the node's from 0, so item 1 becomes 0. Texture_Coords
    // below is shifted in the same way.
    if (DEKesmireInput* in = k.In("Image_Mapped")) image->image_mapped = WholeOf(ValueOf(in) - 1.0f);
    if (DEKesmireInput* in = k.In("Mirror_U")) image->mirrorU = ValueOf(in) > 0.0f;
    if (DEKesmireInput* in = k.In("Mirror_V")) image->mirrorV = ValueOf(in) > 0.0f;
    if (DEKesmireInput* in = k.In("Texture_Coords")) image->set_tex_coords(WholeOf(ValueOf(in) - 1.0f));
    if (DEKesmireInput* in = k.In("Auto_Fit")) image->autoFit = ValueOf(in) > 0.0f;
    return image->output("Color");
  }
  // Only Reflection mode gets this far, since the mapped modes have returned and the others were
  // turned away at the start.
  auto* environment = Add<zav::EnvironmentTextureNode>(k.graph);
  if (fe.mFileTextureMode) {
    environment->filename = zav::ustring(cached().c_str());
    environment->is_linear = true;
  } else {
    environment->builtin_data = kImageMarker;
    environment->filename = zav::ustring(found.c_str());
    DEMapInfo* record = MapRecord(found);
    if (record && record->FullPath() && *record->FullPath()) environment->filename = zav::ustring(record->FullPath());
    // Without a record the image is treated as not linear.
    environment->is_linear = record && record->RenderGamma() == 1.0f;
  }
  environment->projection = zav::ustring("Equirectangular");
  Connect(k.graph, fe.GetUVNode(k.graph), environment->input("Vector"));
  return environment->output("Color");
}

// The last two values differ only in the spelling of the input they look up, "Global_Coordinates"
// or "Global_coordinates".
enum class Coordinates { kUV, kP, kPRef, kGlobal, kGlobalLower };

// The coordinate source a pattern's "Vector" takes; null for none.
zav::ShaderOutput* CoordinateSource(const Kind& k, Coordinates c) {
  switch (c) {
    case Coordinates::kUV:
      return k.fe.GetUVNode(k.graph);
    case Coordinates::kP:
      return k.fe.GetPNode(k.graph);
    case Coordinates::kPRef:
      return k.fe.GetPRefNode(k.graph);
    case Coordinates::kGlobal:
    case Coordinates::kGlobalLower: {
      DEKesmireInput* global = k.In(c == Coordinates::kGlobal ? "Global_Coordinates" : "Global_coordinates");
      // A node without the switch gets no coordinate source. With it, a value of 1 selects the P
      // node and anything else the PRef node.
      if (!global) return nullptr;
      return ValueOf(global) == 1.0f ? k.fe.GetPNode(k.graph) : k.fe.GetPRefNode(k.graph);
    }
  }
  // Every enumerator returns inside the switch; this covers a value outside the enum.
  return nullptr;
}

// Every input of the pattern node from the scanline input of its name; the
// coordinate input fed in its place, or after the copy.
void CopyByName(const Kind& k, zav::ShaderNode* pattern, Coordinates c, bool coordinatesAfter) {
  // The loop runs over the path-tracer node's sockets, so a socket is filled only when the
  // scanline node has an input of exactly the same name. Renaming a socket on one side breaks the
  // link without any error here.
  for (zav::ShaderInput* socket : pattern->inputs) {
    if (std::string(socket->name) == "Vector") {
      // The flag changes only when the coordinate source is requested and connected, before or
      // after the remaining inputs; the socket it feeds is the same.
      if (!coordinatesAfter) Connect(k.graph, CoordinateSource(k, c), socket);
      continue;
    }
    k.fe.ProcessInput(k.graph, socket, k.In(socket->name), nullptr);
  }
  if (coordinatesAfter) Connect(k.graph, CoordinateSource(k, c), pattern->input("Vector"));
}

// Returns the node by its own type, so callers can set plain members that are not sockets, such as
// tile shapes or the cell mode, after the copy.
template <class N>
N* Pattern(const Kind& k, Coordinates c, bool coordinatesAfter = false) {
  N* pattern = Add<N>(k.graph);
  CopyByName(k, pattern, c, coordinatesAfter);
  return pattern;
}

}  // namespace

// True means that the kind was recognised, not that there is an output: an image in an unsupported
// coordinate mode still leaves *result null.
bool TranslateTextureNode(DEHaloriftInterface& fe, zav::ShaderGraph* graph, DEKesmireShaderNode* node,
                          const std::string& kind, zav::ShaderOutput** result) {
  const Kind k{fe, graph, node};
  zav::ShaderOutput*& out = *result;
  if (kind == "image_map" || kind == "movie") {
    out = ImageNode(k);
  } else if (kind == "sphere_map") {
    // The reflection map in Color1 shows for every ray but diffuse ones. For those the factor is 1
    // and Color2 is used, which is not fed and keeps its default.
    auto* path = Add<zav::LightPathNode>(graph);
    zav::MixNode* mix = ColorMix(graph, "Mix");
    Connect(graph, path->output("Is Diffuse Ray"), mix->input("Fac"));
    // The mode is shared by the whole conversion and is read by ImageNode when Feed reaches an
    // upstream image. It is copied first and put back right after, or images converted later would
    // become reflection maps too.
    const BString saved = fe.mTexCoordMode;
    fe.mTexCoordMode = "Reflection";
    k.Feed(mix, "Color1", "Color");
    fe.mTexCoordMode = saved;
    out = mix->output("Color");
  } else if (kind == "wave2d") {
    // The names differ on the two sides here, so the inputs are fed one by one instead of through
    // Pattern.
    auto* wave = Add<zav::DravoWave2DNode>(graph);
    k.Feed(wave, "U_Offset", "u_pos");
    k.Feed(wave, "V_Offset", "v_pos");
    k.Feed(wave, "Phase", "phase");
    k.Feed(wave, "Frequency", "frequency");
    Connect(graph, fe.GetUVNode(graph), wave->input("Vector"));
    out = wave->output("Fac");
  } else if (kind == "brick") {
    out = Pattern<zav::DravoBrickNode>(k, Coordinates::kUV, true)->output("Color");
  } else if (kind == "weave") {
    out = Pattern<zav::DravoWeaveNode>(k, Coordinates::kUV, true)->output("Color");
  } else if (kind == "tile") {
    auto* tile = Pattern<zav::DravoTileNode>(k, Coordinates::kUV, true);
    // Item 2 is a circle and any other value a square; without the input the node keeps its
    // default shape.
    auto shape = [&k](const char* name, zav::ustring* target) {
      if (DEKesmireInput* in = k.In(name)) *target = zav::ustring(ValueOf(in) == 2.0f ? "Circle" : "Square");
    };
    shape("Tile_Shape_1", &tile->tile_1_shape);
    shape("Tile_Shape_2", &tile->tile_2_shape);
    out = tile->output("Color");
  } else if (kind == "fractal_sum") {
    out = Pattern<zav::DravoFractalSumNode>(k, Coordinates::kPRef)->output("Fac");
  } else if (kind == "fbm") {
    auto* fbm = Pattern<zav::DravoFBMNode>(k, Coordinates::kPRef);
    float value = 0.0f;
    // The flag is set only if the value can really be read; otherwise the node's default stands.
    if (DEKesmireInput* in = k.In("Signed"))
      if (in->GetValue(&value)) fbm->set_is_signed(value == 1.0f ? 1 : 0);
    out = fbm->output("Fac");
  } else if (kind == "turbulence") {
    out = Pattern<zav::DravoTurbulenceNode>(k, Coordinates::kPRef)->output("Fac");
  } else if (kind == "noise") {
    out = Pattern<zav::DravoNoiseNode>(k, Coordinates::kPRef)->output("Fac");
  } else if (kind == "wave3d") {
    out = Pattern<zav::DravoWave3DNode>(k, Coordinates::kP)->output("Fac");
  } else if (kind == "wood") {
    // Wood, marble, spots, granite and clouds choose their coordinate space by the node's own
    // Global_Coordinates switch, unlike the noise kinds above, whose space is fixed.
    out = Pattern<zav::DravoWoodNode>(k, Coordinates::kGlobal)->output("Color");
  } else if (kind == "marble") {
    out = Pattern<zav::DravoMarbleNode>(k, Coordinates::kGlobal)->output("Color");
  } else if (kind == "spots") {
    out = Pattern<zav::DravoSpotsNode>(k, Coordinates::kGlobal)->output("Color");
  } else if (kind == "granite") {
    out = Pattern<zav::DravoGraniteNode>(k, Coordinates::kGlobal)->output("Color");
  } else if (kind == "clouds") {
    out = Pattern<zav::DravoCloudsNode>(k, Coordinates::kGlobal)->output("Color");
  } else if (kind == "cellular") {
    // This kind spells its switch with a lower-case c, hence the separate enumerator.
    auto* cellular = Pattern<zav::DravoCellularNode>(k, Coordinates::kGlobalLower);
    if (DEKesmireInput* in = k.In("cellMode")) cellular->cell_mode = WholeOf(ValueOf(in));
    if (DEKesmireInput* in = k.In("RandomColor")) cellular->random_color = ValueOf(in) > 0.0f;
    out = cellular->output("Color");
  } else {
    return false;
  }
  return true;
}

namespace {

// The math node's types by the scanline menu's items (1-based).
const char* const kMathTypes[24] = {"Add",    "Subtract", "Multiply",  "Divide",  "Sine",     "Cosine",
                                    "Tangent", "Sqrt",    "Power",     "Exp",     "Logarithm", "Modulo",
                                    "Absolute", "Sign",   "Minimum",   "Maximum", "Clamp",    "Ceil",
                                    "Floor",  "Round",    "Step",      "Smoothstep", "Bias",  "Gain"};
// The colour mix node's types for the same items.
const char* const kColorTypes[24] = {"Add",    "Subtract", "Multiply", "Divide",  "Sine",     "Cosine",
                                     "Tangent", "Sqrt",    "Power",    "Exp",     "Logarithm", "Modulo",
                                     "Absolute", "Sign",   "Darken",   "Lighten", "Clamp",    "Ceil",
                                     "Floor",  "Round",    "Step",     "Smoothstep", "Bias",  "Gain"};

// Moves what feeds a blend's factor onto another input, then feeds the
// factor from an output.
void MoveFactor(zav::ShaderGraph* graph, zav::ShaderOutput* blend, zav::ShaderInput* to, zav::ShaderOutput* from) {
  // The factor is found by name on the node that owns the output, so this works for a colour mix
  // and a closure mix alike. If the blend, its factor or the target is missing, nothing is
  // changed.
  zav::ShaderInput* fac = blend ? blend->parent->input("Fac") : nullptr;
  if (!fac || !to) return;
  // The link is kept in a local because disconnecting clears it from the socket.
  if (zav::ShaderOutput* link = fac->link) {
    graph->disconnect(fac);
    Connect(graph, link, to);
  } else {
    // An unlinked factor is a constant, so its value is copied: an Attenuation of 0.3 ends up on
    // the edge node.
    to->value = fac->value;
  }
  // This has to come last. Connected any earlier, the new source would be what gets moved, and its
  // node would feed its own input.
  Connect(graph, from, fac);
}

}  // namespace

// Works like the other two translators, but also reports through memoise whether the result may be
// kept for this node. It is set to true on entry, even for an unknown kind, and only two branches
// clear it.
bool TranslateMathNode(DEHaloriftInterface& fe, zav::ShaderGraph* graph, DEKesmireShaderNode* node,
                       const std::string& kind, const zav::float3* scale, zav::ShaderOutput** result,
                       bool* memoise) {
  const Kind k{fe, graph, node};
  zav::ShaderOutput*& out = *result;
  *memoise = true;
  if (kind == "blender") {
    out = fe.CreateSmartMixNode(graph, k.In("Input_1"), k.In("Input_2"), k.In("Blending"), scale);
  } else if (kind == "edge_blend") {
    auto* edge = Add<zav::DravoEdgeBlendNode>(graph);
    // Attenuation is first wired in as the blend factor, then MoveFactor shifts it to the edge
    // node and lets that node's output drive the blend.
    out = fe.CreateSmartMixNode(graph, k.In("Inner_Color"), k.In("Outer_Color"), k.In("Attenuation"), scale);
    MoveFactor(graph, out, edge->input("Attenuation"), edge->output("Value"));
  } else if (kind == "fresnel_blend") {
    // An index such as 1.5 makes no sense as a blend factor. It is moved to the Fresnel node's
    // IOR, and the resulting reflectance, between 0 and 1, drives the blend.
    auto* fresnel = Add<zav::FresnelNode>(graph);
    out = fe.CreateSmartMixNode(graph, k.In("Inner_Color"), k.In("Outer_Color"), k.In("Index_of_Refraction"), scale);
    MoveFactor(graph, out, fresnel->input("IOR"), fresnel->output("Fac"));
  } else if (kind == "simple_color") {
    zav::MixNode* mix = ColorMix(graph, "Mix");
    // Factor 0 passes Color1 through unchanged, so the node only serves to give the colour an
    // output that others can link to.
    SetValue(mix, "Fac", Gray(0.0f));
    k.Feed(mix, "Color1", "Color");
    out = mix->output("Color");
  } else if (kind == "hsv" || kind == "hsv2") {
    DEKesmireInput* color = k.In("Color");
    DEKesmireInput* hue = k.In("Hue");
    DEKesmireInput* saturation = k.In("Saturation");
    DEKesmireInput* value = k.In("Value");
    // With an input missing the kind still counts as handled, but *result is left as it was.
    if (!color || !hue || !saturation || !value) return true;
    // The shortcut needs all three adjustments unlinked and exactly 1. The colour must be linked,
    // because Link has no output to return for a constant.
    if (kind == "hsv" && !Upstream(hue) && !Upstream(saturation) && !Upstream(value) && Upstream(color) &&
        ValueOf(hue) == 1.0f && ValueOf(saturation) == 1.0f && ValueOf(value) == 1.0f) {
      // A neutral adjustment: the colour itself, kept under its own node.
      *memoise = false;
      out = k.Link("Color");
      return true;
    }
    zav::ShaderNode* adjust = nullptr;
    if (kind == "hsv2") {
      adjust = Add<zav::HSVNode>(graph);
      // This kind's hue is neutral at 1, the path tracer's at 0.5.
      zav::MathNode* shift = Math(graph, "Subtract");
      // Subtracting 0.5 moves the neutral point: 1 becomes 0.5, and 1.25 becomes 0.75.
      k.Feed(shift, "Value1", "Hue");
      SetValue(shift, "Value2", Gray(0.5f));
      Connect(graph, shift->output("Value"), adjust->input("Hue"));
    } else {
      adjust = Add<zav::DravoHSVNode>(graph);
      // This node takes the hue as it stands, with no shift.
      k.Feed(adjust, "Hue", "Hue");
    }
    k.Feed(adjust, "Color", "Color");
    k.Feed(adjust, "Saturation", "Saturation");
    k.Feed(adjust, "Value", "Value");
    SetValue(adjust, "Fac", Gray(1.0f));
    out = adjust->output("Color");
  } else if (kind == "math_functions") {
    zav::MathNode* math = Add<zav::MathNode>(graph);
    if (DEKesmireInput* argument = k.In("Math_Argument")) {
      // Menu item 1 is table entry 0, so item 3 gives Multiply. Items outside 1 to 24 fall back to
      // Add, which keeps the index inside the table.
      const int i = WholeOf(ValueOf(argument)) - 1;
      math->type = zav::ustring(kMathTypes[i >= 0 && i < 24 ? i : 0]);
    }
    k.Feed(math, "Value1", "Value_1");
    k.Feed(math, "Value2", "Value_2");
    out = math->output("Value");
  } else if (kind == "color_math") {
    DEKesmireInput* argument = k.In("Math_Argument");
    const int i = argument ? WholeOf(ValueOf(argument)) - 1 : -1;
    // A missing argument (-1), the first item, Add (0), and items out of range all become a sum
    // built by the interface, which can also add closures. The other items need the colour mix
    // node.
    if (i <= 0 || i >= 24) {
      out = fe.CreateSmartAddNode(graph, k.In("Value_1"), k.In("Value_2"), scale);
    } else {
      zav::MixNode* mix = ColorMix(graph, kColorTypes[i]);
      k.Feed(mix, "Color1", "Value_1");
      k.Feed(mix, "Color2", "Value_2");
      SetValue(mix, "Fac", Gray(1.0f));
      out = mix->output("Color");
    }
  } else if (kind == "colorramp") {
    auto* ramp = Add<zav::DravoColorRampNode>(graph);
    for (zav::ShaderInput* socket : ramp->inputs) fe.ProcessInput(graph, socket, k.In(socket->name), nullptr);
    out = ramp->output("Color");
  } else if (kind == "gamma") {
    auto* gamma = Add<zav::GammaNode>(graph);
    k.Feed(gamma, "Color", "Color");
    const bool inverse = ValueOf(k.In("Inverse")) > 0.0f;
    // Without this input the gamma node keeps its default exponent.
    if (DEKesmireInput* custom = k.In("Use_Custom_Gamma")) {
      // With the custom gamma off, the exponent is 1 / 2.2, about 0.4545, or 2.2 for the inverse.
      // With it on, a Gamma of 1.8 is used directly for the inverse and as 1 / 1.8, about 0.556,
      // otherwise.
      if (ValueOf(custom) < 1.0f)
        SetValue(gamma, "Gamma", Gray(inverse ? 2.2f : 0.45454544f));
      else if (inverse)
        k.Feed(gamma, "Gamma", "Gamma");
      else
        Connect(graph, k.MathOf("Divide", 1.0f, "Gamma"), gamma->input("Gamma"));
    }
    out = gamma->output("Color");
  } else if (kind == "user_defined") {
    DEKesmireInput* modeInput = k.In("Color_Mode");
    if (!modeInput) return true;
    const float mode = ValueOf(modeInput);
    zav::ShaderNode* combine = nullptr;
    // The sockets start out as HSV, and the other modes rename only what differs. The scanline
    // inputs are called Red, Green and Blue in every mode, whatever they carry.
    const char* names[3] = {"H", "S", "V"};
    // Values below 2 mean RGB, from 2 up to but not including 3 HSL, and 3 or more HSV.
    if (mode < 2.0f) {
      combine = Add<zav::CombineRGBNode>(graph);
      names[0] = "R", names[1] = "G", names[2] = "B";
    } else if (mode < 3.0f) {
      combine = Add<zav::DravoCombineHSLNode>(graph);
      names[2] = "L";
    } else {
      combine = Add<zav::CombineHSVNode>(graph);
    }
    k.Feed(combine, names[0], "Red");
    k.Feed(combine, names[1], "Green");
    k.Feed(combine, names[2], "Blue");
    // The RGB node calls its output "Image", the other two "Color".
    out = combine->output(mode < 2.0f ? "Image" : "Color");
  } else if (kind == "comp") {
    DEKesmireInput* component = k.In("Component");
    // A component that is linked, or absent, can't be resolved to a channel now, so a node that
    // picks it at render time is built.
    if (!component || Upstream(component)) {
      auto* pick = Add<zav::DravoComponentNode>(graph);
      k.Feed(pick, "Component", "Component");
      k.Feed(pick, "Color", "Color");
      k.Feed(pick, "Point", "Point");
      *memoise = false;
      out = pick->output("Value");
      return true;
    }
    const int whole = WholeOf(ValueOf(component));
    // Keeps the choice within the three channels: -1 becomes 0 and 5 becomes 2.
    const int c = whole < 0 ? 0 : (whole > 2 ? 2 : whole);
    DEKesmireInput* color = k.In("Color");
    // A linked colour is split as RGB, while a constant is fed into a vector split. Either way
    // component 1 takes the second part, G or Y.
    if (color && Upstream(color)) {
      auto* split = Add<zav::SeparateRGBNode>(graph);
      k.Feed(split, "Image", "Color");
      out = split->output(c == 0 ? "R" : (c == 1 ? "G" : "B"));
    } else {
      auto* split = Add<zav::SeparateXYZNode>(graph);
      k.Feed(split, "Vector", "Color");
      out = split->output(c == 0 ? "X" : (c == 1 ? "Y" : "Z"));
    }
  } else if (kind == "s" || kind == "t") {
    auto* split = Add<zav::SeparateXYZNode>(graph);
    // The two kinds are the first and second parts of the same UV vector.
    Connect(graph, fe.GetUVNode(graph), split->input("Vector"));
    out = split->output(kind == "s" ? "X" : "Y");
  } else if (kind == "N" || kind == "P") {
    zav::ShaderNode* variable = nullptr;
    if (kind == "N") variable = Add<zav::DravoNNode>(graph);
    else variable = Add<zav::DravoPNode>(graph);
    k.Feed(variable, "X", "x");
    k.Feed(variable, "Y", "y");
    k.Feed(variable, "Z", "z");
    // Only P takes the interface's point as well; N has just its three coordinates.
    if (kind == "P") Connect(graph, fe.GetPNode(graph), variable->input("Point"));
    out = variable->output("Vector");
  } else if (kind == "dPdu" || kind == "dPdv" || kind == "Du" || kind == "Dv") {
    auto* variable = Add<zav::DravoVariableNode>(graph);
    // Du and Dv are renamed to the lower-case names the node expects, while dPdu and dPdv go
    // through unchanged.
    variable->variable = zav::ustring(kind == "Du" ? "du" : (kind == "Dv" ? "dv" : kind.c_str()));
    out = variable->output("Vector");
  } else if (kind == "frame_number") {
    auto* value = Add<zav::ValueNode>(graph);
    // The frame number is written in as a constant during conversion, so the graph doesn't follow
    // a later change of mFrameNumber.
    value->value = static_cast<float>(fe.mFrameNumber);
    out = value->output("Value");
  } else {
    return false;
  }
  return true;
}

}  // namespace dehalorift
