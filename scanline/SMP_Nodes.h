#pragma once

// The evaluators of the standard shader nodes: each reads its inputs by
// position and returns a colour (a scalar as grey).

#include <cstdint>

#include "TR_Pipeline.h"
#include "TR_Records.h"

class TR_World;

// Registers every evaluator of this library under its node name.
void SMP_registerNodeLibrary(TR_World* world);
// The evaluator of this library bound to a node name, or null.
SMP_evaluator SMP_libraryEvaluator(char const* name);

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

// ---- Procedural patterns ----
TR_rgbColor SMP_shadernode_fbm(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_fractalsum(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_clouds(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_granite(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_marble(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_brick(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_cellular(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
// The cell permutation table: a permutation of 0 … 255.
extern const uint8_t rndLUT[256];
// A pseudo-random vector in [0, 255/256]³, constant per lattice point.
TR_point3f cellnoise(TR_point3f p);
// Distances to, and positions of, the nearest and second-nearest feature
// points around p (one feature per unit cell, moved by up to jitter / 2).
void voronoi_f1f2_3d(TR_point3f p, float jitter, float* f1, TR_point3f* pos1, float* f2, TR_point3f* pos2);

// ---- Patterns ----
TR_rgbColor SMP_shadernode_turbulence(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_noise(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_spots(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_wood(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_tile(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_weave(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_wave2d(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_wave3d(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
// The strength of one thread family at (x, y); z is not used.
float weaveWarp(float x, float z, float y, float bias, float gain);

// ---- Mixing, math and variables ----
TR_rgbColor SMP_shadernode_blender(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_colorramp(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_comp(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_mathfunctions(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_mathfunctions_color(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_du(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_dv(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_dPdu(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_dPdv(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_dNdu(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_dNdv(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_framenumber(TR_World* world, SMP_node* node, TR_Globals* globals, int output);

// ---- Highlights, environment, colours and coordinates ----
TR_rgbColor SMP_shadernode_specular(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_velvet(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_reflect_spheremap(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_simplecolor(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_usercolor(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_hsv(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_hsv2(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_s(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_t(TR_World* world, SMP_node* node, TR_Globals* globals, int output);

// ---- Surface models ----
TR_rgbColor SMP_shadernode_surface(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_sm3surface(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
// "PhysicalSurface": writes Oi, returns the lit colour.
TR_rgbColor SMP_shadernode_burley2012(TR_World* world, SMP_node* node, TR_Globals* globals, int output);

// ---- Normal, position and Phong ----
TR_rgbColor SMP_shadernode_N(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_P(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_phong(TR_World* world, SMP_node* node, TR_Globals* globals, int output);

// ---- Gamma, microfacet, polygon hair, Fresnel blend, compounds, volume ----
TR_rgbColor SMP_shadernode_gamma(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_microfacet(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_polygonhair(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_fresnel_blend(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
// A compound node leaves no flattened node of its own: always black.
TR_rgbColor SMP_shadernode_compound(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
// The colour of its first input; black without inputs.
TR_rgbColor SMP_shadernode_compoundOutput(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
// A path-tracer volume: the scanline engine renders it black.
TR_rgbColor SMP_shadernode_volume(TR_World* world, SMP_node* node, TR_Globals* globals, int output);

// ---- Toon ----
TR_rgbColor SMP_shadernode_toon(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
// The scene background's root: its colour, optionally lit.
TR_rgbColor SMP_shadernode_background(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
// The root of a light's tree: "Color" times "Intensity".
TR_rgbColor SMP_shadernode_light(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
// The ink amount near silhouettes, 0 (none) to 1 (full); mode 2 measures
// against the change of the facing ratio across the grid.
float CelOutline(TR_Globals* globals, SMP_node* node, float width, int mode);

// ---- Subsurface, skin, hair and gathered light ----
// "skin2" and "custom_scatter": subsurface scattering through the point
// cloud with a Gaussian skin or a dipole profile.
TR_rgbColor SMP_shadernode_skin2(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_customScatter(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
// "scatter": a measured material's dipole through the point cloud.
TR_rgbColor SMP_shadernode_scatter(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
// "skin": sheen and single scattering in a thin layer, per light.
TR_rgbColor SMP_shadernode_skin(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_fastscatter(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
TR_rgbColor SMP_shadernode_hair(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
// "gather": light reflected by the surroundings, through the irradiance cache.
TR_rgbColor SMP_shadernode_gather(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
// "atmosphere": depth cueing and a lit medium toward the eye over Ci.
TR_rgbColor SMP_shadernode_atmosphere(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
// "probeLight": a light probe's spherical-harmonic irradiance at N, exposed,
// saturated and tinted.
TR_rgbColor SMP_shadernode_probelight(TR_World* world, SMP_node* node, TR_Globals* globals, int output);
// The skin highlight (Beckmann distribution, Schlick Fresnel) over all lights.
TR_rgbColor ks_specular(TR_World* world, TR_Globals* globals, float m);
// Softened Fresnel weights and the refracted direction.
TR_point3f efresnel(TR_point3f I, TR_point3f N, float eta, float* Kr, float* Kt);
float singleScatter(TR_point3f wi, TR_point3f wo, TR_point3f n, float g, float albedo, float thickness);
TR_rgbColor subsurfaceSkin(TR_World* world, TR_Globals* globals, TR_point3f V, TR_point3f Nn, TR_rgbColor skinColor,
                           TR_rgbColor sheenColor, float eta, float thickness, float Kd, float Ks);
