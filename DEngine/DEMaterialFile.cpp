// Material files and the copying of whole materials.
#include "DEMaterialFile.h"

#include <cstring>
#include <string>

#include "BFile.h"
#include "BFileNameUtils.h"
#include "DEInterp.h"
#include "DEIOFlags.h"
#include "DEKesmireCompoundNodes.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderTree.h"
#include "DEMaterialBlock.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESceneLibraries.h"
#include "DESceneReader.h"
#include "DESceneWriter.h"
#include "DEUniverse.h"
#include "Material_Clone.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"

namespace {

const char kSource[] = "DEMaterialFile.cpp";

DEKesmireShaderTree* TreeOf(MEMaterialLayer* layer) {
  return layer ? static_cast<DEKesmireShaderTree*>(layer->fShaderTree) : nullptr;
}

// A copy of the source layer's tree for the target layer, owned by actor.
void GiveClonedTree(MEMaterialLayer* target, MEMaterialLayer* source, DEActor3D* actor) {
  DEKesmireShaderTree* tree = TreeOf(source);
  if (!tree) return;
  DEKesmireShaderTree* clone = tree->CloneTree(nullptr, nullptr);
  if (!clone) return;
  clone->fActor = actor;
  clone->fLayer = target;
  // A copy's compound nodes must not name the source's material.
  for (long i = 0; i < clone->NumNodes(); ++i) GiveCompoundTreesLayer(clone->Node(i), target);
  target->fShaderTree = clone;
}

// Joins folder and name with one '/'; either may be empty.
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (name.empty()) return folder;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

struct MaterialFileWrite {
  MEMaterial* material;
  DENodeSelection* selection;
};

bool WriteMaterialFileText(BFile* file, void* data) {
  MEMaterial* m = static_cast<MaterialFileWrite*>(data)->material;
  DENodeSelection* selection = static_cast<MaterialFileWrite*>(data)->selection;
  if (!file->printf("{\n\n") || varnikDocCmd_writeVersionBlock(file) != 0) return false;
  if (!file->printf("actor $CURRENT\n\t{\n")) return false;
  BArray<MEMaterial*> materials;
  materials.Append(m);
  writeShaderParms(file, materials, selection);
  if (!file->printf("\tmaterial %s\n\t\t{\n", DEWriteSafeText(m->InternalName().c_str()).c_str())) return false;
  if (writeMaterial(file, m, selection) != 0 || gSaveDiskProblem) return false;
  return file->printf("\t\t}\n\t}\n}\n");
}

bool HasMaterialExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = path.substr(dot);
  return ext == ".ma5" || ext == ".MA5" || ext == ".maz" || ext == ".MAZ";
}

// The scene's selected layer, when it was one of material's layers that are
// gone now, becomes material's layer at the same place, or its first layer,
// or none: the selection must not name a deleted layer.
void KeepSelectedLayerOf(DEScene* scene, MEMaterial* material, long place) {
  if (!scene || !material || place < 0) return;
  auto* selected = static_cast<MEMaterialLayer*>(scene->fSelectedMaterialLayer);
  if (selected && material->FindLayerIndex(selected) >= 0) return;
  scene->fSelectedMaterialLayer = material->Layer(place < material->NumLayers() ? place : 0);
}

// Where the scene's selected layer sits in material, or -1.
long SelectedLayerPlace(DEScene* scene, MEMaterial* material) {
  auto* selected = scene ? static_cast<MEMaterialLayer*>(scene->fSelectedMaterialLayer) : nullptr;
  return material && selected ? material->FindLayerIndex(selected) : -1;
}

}  // namespace

void CloneKesmireShaderTree(MEMaterialLayer* target, MEMaterialLayer* source) {
  if (!target) return;
  DEActor3D* actor = nullptr;
  if (DEKesmireShaderTree* old = TreeOf(target)) {
    actor = old->fActor;
    delete old;
  }
  target->fShaderTree = nullptr;
  if (source) GiveClonedTree(target, source, actor);
}

void CloneMaterialLayers(MEMaterial* target, MEMaterial* source) {
  if (!target) return;
  const long selected = SelectedLayerPlace(DEScene::msCurrentScene, target);
  for (long i = target->NumLayers() - 1; i >= 0; --i) {
    MEMaterialLayer* layer = target->Layer(i);
    if (layer) {
      delete TreeOf(layer);
      layer->fShaderTree = nullptr;
    }
    target->RemoveLayer(i);
  }
  if (target->NumLayers() != 0) PB_CallAssert_(kSource, __LINE__);
  if (!source) return;
  for (long i = 0; i < source->NumLayers(); ++i) {
    MEMaterialLayer* from = source->Layer(i);
    if (!from) continue;
    MEMaterialLayer* to = target->Layer(target->CreateNewLayer(from->InternalName().c_str(),
                                                               from->ExternalName().c_str()));
    if (!to) {
      PB_CallAssert_(kSource, __LINE__);
      continue;
    }
    DEActor3D* actor = nullptr;
    if (DEKesmireShaderTree* fresh = TreeOf(to)) {
      actor = fresh->fActor;
      delete fresh;
      to->fShaderTree = nullptr;
    }
    GiveClonedTree(to, from, actor);
  }
  KeepSelectedLayerOf(DEScene::msCurrentScene, target, selected);
}

void copyMaterial(MEMaterial* source, MEMaterial* target) {
  if (!source || !target || source == target) return;
  Material_Clone(target, source, CloneMaterialLayers);
}

bool DEScene::WriteMaterial(const char* fileName, const char* folder, const char* root, uint32_t fileType,
                            MEMaterial* material, DENodeSelection* selection, std::string* error) {
  if (!material || !fileName) {
    PB_CallAssert_(kSource, __LINE__);
    return false;
  }
  const char* extension = fileType == kMaterialFileType ? "ma5" : fileType == kCompressedMaterialFileType ? "maz" : nullptr;
  if (!extension) {
    PB_CallAssert_(kSource, __LINE__);
    return false;
  }
  std::string path = Join(Join(root ? root : "", folder ? folder : ""), fileName);
  path = ForceExtensionBString(BString(path.c_str()), extension).c_str();
  gSaveDiskProblem = 0;
  gIOFlags = 0x20000033;
  MaterialFileWrite data{material, selection};
  // Written whole to a temporary file beside the target, or not at all.
  const bool ok = DESaveFileAtomically(path.c_str(), fileType == kCompressedMaterialFileType, WriteMaterialFileText,
                                       &data, error);
  if (ok) DeleteExistingVersions(path.c_str());
  gIOFlags = 33;
  return ok;
}

int DEScene::ReadMaterial(const char* path, const char* folder, MEMaterial*, bool fullPath, bool keepLayers) {
  if (!path) return -1;
  gSaveDiskProblem = 0;
  std::string name(path);
  if (!HasMaterialExtension(name)) name += ".ma5";
  std::string full = name;
  if (!fullPath) {
    BString prefix;
    GetIndStringAsBString(&prefix, 1032, 81);
    std::string library(prefix.c_str());
    if (!library.empty() && library[0] != '/') library = Join(DravoContentRootPath(), library);
    full = Join(library, folder ? Join(folder, name) : name);
  }
  const int64_t previousFlags2 = gIOFlags2;
  gIOFlags = 0x20000025;
  gIOFlags2 = keepLayers ? 0x40 : 0;
  void* layer = fSelectedMaterialLayer;
  MEMaterial* material = layer ? static_cast<MEMaterialLayer*>(layer)->fMaterial : nullptr;
  const long place = SelectedLayerPlace(this, material);
  const bool outermost = DEOpenScriptDepth() == 0;
  int result = ReadScript(full.c_str(), 0, nullptr, 1, 0, 1);
  // A damaged or cut-short file is read as far as it goes, but is no
  // material read whole.
  if (!DELibraryFileReadWhole(result, outermost, "material file", full.c_str(),
                              "what was read before the damage is kept") &&
      result == 0)
    result = -3;
  fSelectedMaterialLayer = layer;
  // Without kept layers the read removes every layer above the first: the
  // one that was selected may be gone.
  KeepSelectedLayerOf(this, material, place);
  gIOFlags = 33;
  NotifyHandler(1072, nullptr);
  gIOFlags2 = previousFlags2;
  // A file that is missing, damaged or cut short is a failure, not a success.
  return result == 0 ? 0 : -1;
}
