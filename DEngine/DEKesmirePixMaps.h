#pragma once

#include "BString.h"

class BPixMap;
class CPB_PixelBucket;
class DEKesmireShaderNode;
class DEMapInfo;
class MEMaterial;
struct TR_pixMap;

// Engine pixel maps made from loaded textures, texture indexes for files
// that shader nodes name, and the write-back of a material's textures and
// placements from its shader tree.

// A new engine pixel map (four 8-bit components, rows top to bottom, no row
// padding) holding a copy of the bucket's 32-bit pixels; null on failure.
TR_pixMap* CreateKesmirePixMapFromBucket(CPB_PixelBucket* bucket);
// Builds the record's engine pixel map from its loaded pixel map, with the
// decode gamma and, when the settings ask for it, a summed-area table.
// With release set (while rendering) the loaded pixel map is dropped. 0,
// -1, or the summed-area conversion's error code.
int CreateKesmirePixMap(DEMapInfo* map, int release);
// Optionally loads the texture of the index; hands out its loaded pixel map
// and its record (either place may be null). False for index 0 or no
// handler.
bool DravoKesmireLoadTextureViaHandler(unsigned long index, bool load, bool bump, BPixMap** pixMap,
                                       DEMapInfo** record);
// The handler index of a texture path, registering the file when it is
// found by search or by the scene SDK's missing-file callback; -1 when none.
int FindDravoTextureIndex(const char* path, bool bump);
// Replaces the material's placement record of slot 0 to 3 with one read
// from the node's inputs.
void UpdateDravoMaterialTMapInfo(MEMaterial* material, long slot, DEKesmireShaderNode* node);

// From a node feeding a root input, the first upstream node with an image
// source gives the material's map index (and placement slot). True when a
// texture was found.
bool UpdateDravoKdTexture(MEMaterial* material, DEKesmireShaderNode* node);
bool UpdateDravoKsTexture(MEMaterial* material, DEKesmireShaderNode* node);
bool UpdateDravoAmbientTexture(MEMaterial* material, DEKesmireShaderNode* node);
bool UpdateDravoSceneReflection(MEMaterial* material, DEKesmireShaderNode* node);
bool UpdateDravoSceneTransparency(MEMaterial* material, DEKesmireShaderNode* node);
bool UpdateDravoSceneBump(MEMaterial* material, DEKesmireShaderNode* node);

// The scene SDK's missing-file question: the name asked for; true with the
// file's full path and root folder when the client named an existing file.
typedef bool (*DELocateMissingTextureProc)(const char* name, BString* fullPath, BString* rootPath);
extern DELocateMissingTextureProc gDELocateMissingTextureProc;
