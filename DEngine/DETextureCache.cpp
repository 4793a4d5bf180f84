#include "DETextureCache.h"

#include "BString.h"

BPath DETextureCache::GetCachePathForTexture(const BPath& texture) {
  BString name;
  texture.GetFileName(&name, true);
  name += ".exr";
  BPath path = BPath::TempPath("DravoTextureCache");
  path.AppendPath(name.c_str(), BPath::kPosixPath);
  return path;
}
