#pragma once

// Materials for the scanline engine: classic values into shader trees and
// back, texture files into render-world slots, animated inputs and the
// light node's link to its light.

#include "BString.h"

class BPath;
class DEActor3D;
class DEKesmireInput;
class DEKesmireShaderNode;
class DEKesmireShaderNode_Light;
class DELight;
class DEMapInfo;
class MEMaterial;
struct TR_pixMap;

// Resolving treats every texture as a bump map while this is set.
extern bool sForceBump;

// Registers path with the texture handler as the material's texture map and
// points the tree's image nodes at it: 0, -1 without a path, -2 without a
// material, -3 without a texture handler.
int DESetMaterialTextureMap(MEMaterial* material, char* label, BPath* path, bool reset);
// The surface roughness a classic specular exponent gives: its inverse, or
// 0.02 for an exponent of 0.01 or less (which a classic value may hold: a
// number that does not read is stored as 0).
float DEClassicRoughness(float exponent);
// Writes the root node's textures back into its material's classic values.
void UpdateDravoTextures(DEKesmireShaderNode* root);
// The render-world slot of the texture at path (0 or more); 0 when it was
// only registered; -1 when it cannot be bound. outPath (2048 characters)
// receives the path the texture was found at.
int DravoKesmireTextureLoadProc(void* world, const char* path, bool loadNow, char* outPath, bool force);
// Makes the input's value follow channels of the tree's actor (made once),
// or hides them: 0, or -1 when the input has no node, tree, actor or
// material.
int SetInputAnimStatus(bool animated, DEKesmireInput* input);
// Links the light node's "Color" and "Intensity" channels to the light's own
// channels: 0, or -1 when either is missing.
int HookupLightParms(DELight* light, DEKesmireShaderNode_Light* node);
// Discards the shader trees of every material of the actor or figure.
void clearActorMtls(void* actor, void* frontEnd);
void clearFigureMtls(void* figure, void* frontEnd);

