#pragma once

// Material files (one material of one actor as a small scene text) and the
// copying of whole materials with their layers and shader trees.

#include <cstdint>

class MEMaterial;
class MEMaterialLayer;

// Classic type codes of material files: plain ".ma5" and compressed ".maz".
constexpr uint32_t kMaterialFileType = 0x6d613554;            // 'ma5T'
constexpr uint32_t kCompressedMaterialFileType = 0x6d61355a;  // 'ma5Z'

// Copies source into target: classic values, then every layer with an
// independent copy of its tree. Nothing when either is null.
void copyMaterial(MEMaterial* source, MEMaterial* target);
// Replaces the target's layers (and their trees) by copies of the source's.
void CloneMaterialLayers(MEMaterial* target, MEMaterial* source);
// Replaces the target layer's tree by a copy of the source layer's tree.
void CloneKesmireShaderTree(MEMaterialLayer* target, MEMaterialLayer* source);
