// The node names of the standard shader nodes and their evaluators.

#include "SMP_Nodes.h"

#include <cstring>

#include "TR_Shading.h"
#include "TR_World.h"

namespace {
// Binds node names to evaluator functions in one constant table, which both functions below scan
// from the top. One looks up a single name and returns its function; the other offers every row to
// a world and skips the names that world already knows. Adding a node therefore takes one new row
// here and a declaration in the header.
struct Row {
  // Points to a string literal, which lives as long as the program, so the pointer can be handed
  // on without a copy.
  char const* name;
  // Set in every row, so a null from the lookup can only mean that no name matched.
  SMP_evaluator evaluator;
};

// Names are compared whole and with case, so "skin" and "skin2" or "Du" and "du" are different
// keys. Keep each name unique: the lookup stops at the first match and would never reach a second
// row. Two names may share an evaluator, as "image_map" and "movie" do.
const Row kRows[] = {
    {"diffuse", SMP_shadernode_diffuse},
    {"clay", SMP_shadernode_clay},
    {"glossy", SMP_shadernode_glossy},
    {"blinn", SMP_shadernode_blinn},
    {"aniso", SMP_shadernode_aniso},
    {"edge_blend", SMP_shadernode_edgeblend},
    {"ambient_occlusion", SMP_shadernode_ambient_occlusion},
    {"fbm", SMP_shadernode_fbm},
    {"fractal_sum", SMP_shadernode_fractalsum},
    {"clouds", SMP_shadernode_clouds},
    {"granite", SMP_shadernode_granite},
    {"marble", SMP_shadernode_marble},
    {"brick", SMP_shadernode_brick},
    {"cellular", SMP_shadernode_cellular},
    {"turbulence", SMP_shadernode_turbulence},
    {"noise", SMP_shadernode_noise},
    {"spots", SMP_shadernode_spots},
    {"wood", SMP_shadernode_wood},
    {"tile", SMP_shadernode_tile},
    {"weave", SMP_shadernode_weave},
    {"wave2d", SMP_shadernode_wave2d},
    {"wave3d", SMP_shadernode_wave3d},
    {"blender", SMP_shadernode_blender},
    {"colorramp", SMP_shadernode_colorramp},
    {"comp", SMP_shadernode_comp},
    {"math_functions", SMP_shadernode_mathfunctions},
    {"color_math", SMP_shadernode_mathfunctions_color},
    {"Du", SMP_shadernode_du},
    {"Dv", SMP_shadernode_dv},
    {"dPdu", SMP_shadernode_dPdu},
    {"dPdv", SMP_shadernode_dPdv},
    {"dNdu", SMP_shadernode_dNdu},
    {"dNdv", SMP_shadernode_dNdv},
    {"frame_number", SMP_shadernode_framenumber},
    {"specular", SMP_shadernode_specular},
    {"velvet", SMP_shadernode_velvet},
    {"sphere_map", SMP_shadernode_reflect_spheremap},
    {"simple_color", SMP_shadernode_simplecolor},
    {"user_defined", SMP_shadernode_usercolor},
    {"hsv", SMP_shadernode_hsv},
    {"hsv2", SMP_shadernode_hsv2},
    {"s", SMP_shadernode_s},
    {"t", SMP_shadernode_t},
    {"surface", SMP_shadernode_surface},
    {"sm3surface", SMP_shadernode_sm3surface},
    {"PhysicalSurface", SMP_shadernode_burley2012},
    {"N", SMP_shadernode_N},
    {"P", SMP_shadernode_P},
    {"phong", SMP_shadernode_phong},
    {"toon", SMP_shadernode_toon},
    {"image_map", SMP_shadernode_image},
    {"movie", SMP_shadernode_image},
    {"background", SMP_shadernode_background},
    {"light", SMP_shadernode_light},
    {"gamma", SMP_shadernode_gamma},
    {"ks_microfacet", SMP_shadernode_microfacet},
    {"polygonhair", SMP_shadernode_polygonhair},
    {"fresnel_blend", SMP_shadernode_fresnel_blend},
    {"compound", SMP_shadernode_compound},
    {"compoundOutput", SMP_shadernode_compoundOutput},
    {"volume", SMP_shadernode_volume},
    {"skin2", SMP_shadernode_skin2},
    {"custom_scatter", SMP_shadernode_customScatter},
    {"scatter", SMP_shadernode_scatter},
    {"skin", SMP_shadernode_skin},
    {"fastscatter", SMP_shadernode_fastscatter},
    {"hair", SMP_shadernode_hair},
    {"gather", SMP_shadernode_gather},
    {"atmosphere", SMP_shadernode_atmosphere},
    {"probeLight", SMP_shadernode_probelight},
};
}  // namespace

SMP_evaluator SMP_libraryEvaluator(char const* name) {
  // strcmp must not be given a null pointer, so a null name is answered here, like an unknown one.
  if (!name) return nullptr;
  for (Row const& row : kRows)
    if (strcmp(row.name, name) == 0) return row.evaluator;
  return nullptr;
}

void SMP_registerNodeLibrary(TR_World* world) {
  // A component already found under a name is kept, so an evaluator that should replace a standard
  // one has to be registered before this call.
  for (Row const& row : kRows)
    if (!SMP_findComponent(world, row.name)) SMP_addComponent(world, row.name, row.evaluator);
}
