#pragma once

// The part of scanline shading the render world uses: shader-tree records,
// cloning and disposing trees, the shader-component registry and a few
// helpers.

#include "TR_Records.h"

class TR_World;

// Fills the world's component registry with the built-in evaluators.
void SMP_loadShaderComponents(TR_World* world);
void SMP_freeShaderComponents(TR_World* world);
// The first registered component of that name, or null.
SMP_component* SMP_findComponent(TR_World* world, char const* name);
// Registers one component; its index, or -1 when the registry is full.
int SMP_addComponent(TR_World* world, char const* name, SMP_evaluator evaluator);

// Reads the shader file of that name into tree; 0 on success.
int SMP_loadShader(TR_World* world, char const* name, TR_shaderTree_* tree, char const* folder);
// Cuts the links of a render shader tree that name a node without an
// evaluator or that lead back to a node they start from (evaluating such a
// tree would never end). Trees read from outside go through it.
void SMP_cutBadLinks(TR_shaderTree_& tree);
// True when name is a bare file name: no folder part and not "." or "..".
bool SMP_isShaderFileName(char const* name);

// 3 when either tree is null; else gives destination its own copy; 0.
int SMP_cloneShader(TR_World* world, TR_shaderTree_* source, TR_shaderTree_* destination);
// 3 for null; frees what the tree owns and empties it; 0.
int SMP_disposeShader2(TR_shaderTree_* tree);
// The same through a handle: 3 when the handle or the tree it holds is null.
// The tree record itself stays the caller's.
int SMP_disposeShader(TR_shaderTree_** tree);
void SMP_clearNodeCache(TR_World* world, SMP_node* node, int count);

// Rotates a point by angles in degrees: about y by ay, then z by az, then x by ax.
void rotatePoint(float point[3], float ax, float ay, float az);
// Builds the noise tables once.
void TR_init_noise();
