#include "DEMaterialCollection.h"

#include <cstring>
#include <string>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderTree.h"
#include "DEMaterialBlock.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESceneLibraries.h"
#include "DEUniverse.h"
#include "MEMaterial.h"

namespace {

// The actor whose materials a collection read supplies; null outside one.
DESceneObject* sMtlSetActor = nullptr;

// Paths are limited to this many bytes with the terminator.
constexpr size_t kPathRoom = 2048;

bool HasCollectionExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = path.substr(dot);
  return ext == ".mk6" || ext == ".MK6" || ext == ".mkz" || ext == ".MKZ";
}

bool TreeNeedsParms(BShaderTree* base) {
  auto* tree = static_cast<DEKesmireShaderTree*>(base);
  if (!tree) return false;
  for (long n = 0; n < tree->NumNodes(); ++n)
    if (needShaderParmsForNode(tree->Node(n))) return true;
  return false;
}

bool MaterialNeedsParms(MEMaterial* material) {
  for (long layer = 0; layer < material->NumLayers(); ++layer)
    if (TreeNeedsParms(material->KesmireShaderTree(layer))) return true;
  return false;
}

}  // namespace

bool needShaderParmsForNode(DEKesmireShaderNode* node) {
  if (!node) return false;
  for (int i = 0; i < node->NumInputs(); ++i) {
    const DEKesmireInput* input = node->Input(i);
    if (input && (input->ParmR() || input->ParmG() || input->ParmB())) return true;
  }
  return false;
}

bool needShaderParmsForActor(DEActor3D* actor) {
  if (!actor) return false;
  // An actor's materials are its own when it keeps its own, else its
  // figure's: materials a body part was given without keeping its own are
  // not the ones its polygons show.
  if (actor->Flags() & DEActor3D::kFlagOwnMaterials) {
    for (long i = 0; i < actor->NumOwnMaterials(); ++i)
      if (MaterialNeedsParms(actor->OwnMaterial(i))) return true;
    return false;
  }
  DEFigure* figure = actor->Figure();
  for (MEMaterial* m = figure ? figure->Materials() : nullptr; m; m = m->fNext)
    if (MaterialNeedsParms(m)) return true;
  return false;
}

void* varnikDocCmd_mtlCollectionBlock(BFile* file, DEParser* parser, char*, char*, void*) {
  DEScene* scene = parser ? parser->Scene() : nullptr;
  auto* actor = static_cast<DEActor3D*>(sMtlSetActor);
  DESceneObject* target = nullptr;
  if (scene && actor) {
    if (actor->Figure() && actor->IsA(DESceneObject::kBodyPart) && !(actor->Flags() & DEActor3D::kFlagOwnMaterials))
      target = actor->Figure();
    else if (actor->IsA(DESceneObject::kPropKind))
      target = actor;
  }
  if (!target) {
    // Not read: skipped whole, so its materials are not taken for scene
    // commands.
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  DEParser sub;
  sub.SetScene(scene);
  sub.SetData(target);
  sub.AddCommand("material", mtlBlockCmd_mtlBlock, true);
  sub.AddCommand("presetMaterial", mtlBlockCmd_presetMtlBlock, true);
  sub.ParseAsciiStream(file);
  return nullptr;
}

int DEScene::ReadMaterialCollection(char* path, const char*, DEActor3D* actor) {
  if (!path) return -1;
  std::string file(path);
  if (!HasCollectionExtension(file)) file += ".mk6";
  if (file.size() >= kPathRoom) {
    DravoLogMessage("Error", ("Material collection path too long: " + file.substr(0, 64) + "...").c_str());
    return -1;
  }
  const bool redrawWas = gReDrawOff;
  const int64_t flagsWere = gIOFlags;
  gReDrawOff = true;
  gSaveDiskProblem = 0;
  gIOFlags = 0x60000025;
  sMtlSetActor = actor;
  const bool outermost = DEOpenScriptDepth() == 0;
  int result = ReadScript(file.c_str(), 0, nullptr, 1, 0, 1);
  // A collection cut short or with damaged compressed data is read as far
  // as it goes, but is no collection read whole.
  if (!DELibraryFileReadWhole(result, outermost, "material collection", file.c_str(),
                              "what was read before the damage is kept") &&
      result == 0)
    result = -3;
  sMtlSetActor = nullptr;
  gIOFlags = flagsWere;
  gReDrawOff = redrawWas;
  NotifyHandler(1072, nullptr);
  return result;
}

int DEScene::WriteMaterialCollection(char*, const char*, const char*, unsigned int, DEActor3D*) { return 0; }
