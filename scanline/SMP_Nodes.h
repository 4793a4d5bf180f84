#pragma once

// The evaluators of the standard shader nodes: each reads its inputs by
// position and returns a colour (a scalar as grey).

#include "TR_Pipeline.h"
#include "TR_Records.h"

class TR_World;

// Registers every evaluator of this library under its node name.
void SMP_registerNodeLibrary(TR_World* world);

// ---- Illumination models ----
TR_rgbColor SMP_shadernode_diffuse(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_clay(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_glossy(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_blinn(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_aniso(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_edgeblend(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_ambient_occlusion(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
// The Ward highlight summed over the lights.
TR_rgbColor WardAnisotropic(TR_point3f N, TR_point3f V, TR_point3f xdir, float xroughness, float yroughness,
                            TR_World* world, TR_Globals* globals);
// p turned by angle radians about axis (taken as given, not normalised).
TR_point3f rotate_around_axis(TR_point3f p, TR_point3f axis, float angle);
