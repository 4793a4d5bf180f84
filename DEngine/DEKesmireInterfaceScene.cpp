// Materials of scene content into the render world: the shader trees that
// shade an object's polygons, with the textures they read.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "BPath.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderTree.h"
#include "DELight.h"
#include "DEScene.h"
#include "DETextureCache.h"
#include "EFIMipMap.h"
#include "GEOM.h"
#include "MAT.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "TR_Ri.h"
#include "TR_World.h"

namespace {

// The scene file's folder.
BString SceneFolder(DEScene* scene) {
  BString folder;
  if (scene && scene->fDocumentPath) scene->fDocumentPath->GetFolderFullPath(&folder);
  return folder;
}

// The image file a texture name refers to, found like the scene's other
// content files (beside the scene, in the content roots or the application
// folder, an absolute name only inside those), else by its file name there;
// empty when there is none.
BString ResolveTexture(DEScene* scene, const char* name) {
  if (!name || !*name || strcmp(name, "NO_MAP") == 0) return BString();
  const BString folder = SceneFolder(scene);
  if (!folder.empty()) DESetSceneFolderForGeometry(folder.c_str());
  BString found;
  if (DEFindAllowedContentFile(name, found)) return found;
  BString fileName;
  BPath(name, BPath::kDetectPath).GetFileName(&fileName, true);
  if (!fileName.empty() && DEFindAllowedContentFile(fileName.c_str(), found)) return found;
  return BString();
}

// Makes the mip-mapped cache file of every image a tree reads.
void ResolveTreeTextures(DEScene* scene, DEKesmireShaderTree* tree, float gamma) {
  for (long i = 0; i < tree->NumNodes(); ++i) {
    DEKesmireShaderNode* node = tree->Node(i);
    if (!node) continue;
    for (int k = 0; k < node->NumInputs(); ++k) {
      DEKesmireInput* input = node->Input(k);
      if (!input || input->BaseInputType() != SMP_InputString) continue;
      const char* text = input->GetTheString();
      const BString source = ResolveTexture(scene, text);
      if (source.empty()) continue;
      BPath cached = DETextureCache::GetCachePathForTexture(BPath(text, BPath::kDetectPath));
      // A cache file older than its image is made again.
      struct stat image, converted;
      if (stat(cached.GetFullPath(), &converted) == 0 && stat(source.c_str(), &image) == 0 &&
          converted.st_mtime >= image.st_mtime)
        continue;
      BString folder;
      cached.GetFolderFullPath(&folder);
      mkdir(folder.c_str(), 0700);
      // The file keeps linear colour: the image's values raised to the gamma.
      delete EFIMipMap::ConvertFromImage(source.c_str(), cached.GetFullPath(), false, gamma > 0.0f ? 1.0f / gamma : 1.0f);
    }
  }
}

}  // namespace

void DEResolveTreeTextures(DEScene* scene, DEKesmireShaderTree* tree, float gamma) {
  if (tree) ResolveTreeTextures(scene, tree, gamma);
}

bool DEKesmireInterface::PrepareMaterialTree(MEMaterial* material, DEActor3D* owner) {
  if (!mWorld || !material) return false;
  UpdateMaterial(material, true, owner);
  MEMaterialLayer* layer = material->Layer(0);
  auto* tree = layer ? static_cast<DEKesmireShaderTree*>(layer->fShaderTree) : nullptr;
  if (!tree) return false;
  DEKesmireOptions* options = KesmireOptionsPtr();
  const float gamma = options->useGamma ? options->gamma : 1.0f;
  ResolveTreeTextures(mScene, tree, gamma);
  return tree->RenderTree() != nullptr;
}

bool DEKesmireInterface::ApplyMaterial(MEMaterial* material, DEActor3D* owner) {
  if (!PrepareMaterialTree(material, owner)) return false;
  auto* tree = static_cast<DEKesmireShaderTree*>(material->Layer(0)->fShaderTree);
  TR_RiSurfaceShader(mWorld, tree->RenderTree(), tree->RootSlot());
  return true;
}
