#pragma once

#include "BPath.h"

// Where converted (mip-mapped) copies of textures are kept.
class DETextureCache {
 public:
  // The texture's file name plus ".exr" in the folder "DravoTextureCache"
  // of the temporary folder.
  static BPath GetCachePathForTexture(const BPath& texture);
};
