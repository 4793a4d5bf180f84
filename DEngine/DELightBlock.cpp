// A light in the scene text: the "light" block, its reader and writer, and
// the light-set files that hold only the lights of a scene.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BFile.h"
#include "BPath.h"
#include "BString.h"
#include "DEActorBlock.h"
#include "DECamera.h"
#include "DEChannelSnapshot.h"
#include "DEChannelWriters.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DEKesmireShaderTree.h"
#include "DEKesmireStdShaderNodes.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESceneLibraries.h"
#include "DESceneReader.h"
#include "DESceneWriter.h"
#include "DEUniverse.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "XMLStringRes.h"

namespace {

DELight* Light(DEParser* parser) {
  DESceneObject* item = static_cast<DESceneObject*>(parser->Data());
  return item && item->IsA(DESceneObject::kLight) ? static_cast<DELight*>(item) : nullptr;
}

void* Cmd_depthMapSize(BFile* f, DEParser* parser, char*, char*, void*) {
  int v = 0;
  if (f->getint(&v))
    if (DELight* l = Light(parser)) l->SetDepthMapSize(v);
  return nullptr;
}

void* Cmd_previewDepthMapSize(BFile* f, DEParser* parser, char*, char*, void*) {
  int v = 0;
  if (f->getint(&v))
    if (DELight* l = Light(parser)) l->SetPreviewDepthMapSize(v);
  return nullptr;
}

void* Cmd_doShadow(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  int v = 0;
  if (!f->getint(&v)) return nullptr;
  DELight* l = Light(parser);
  if (!l) return nullptr;
  if (strcmp(keyword, "doShadow") == 0)
    l->SetDoShadow(static_cast<unsigned char>(v));
  else if (strcmp(keyword, "rayTraceShadows") == 0)
    l->ShadowSettings().rayTraced = v != 0;
  else if (strcmp(keyword, "depthMapShadows") == 0)
    l->ShadowSettings().rayTraced = v == 0;
  return nullptr;
}

void* Cmd_lightOn(BFile* f, DEParser* parser, char*, char*, void*) {
  long v = 0;
  if (f->getlong(&v))
    if (DELight* l = Light(parser)) l->SetLightOn(static_cast<unsigned char>(v));
  return nullptr;
}

void* Cmd_lightType(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  long v = 0;
  if (!f->getlong(&v)) return nullptr;
  DELight* l = Light(parser);
  if (!l) return nullptr;
  // Kept as written; both engines draw a type no light has as a spot.
  if (v < DELight::kInfinite || v > DELight::kArea)
    DEWarnValue(f, keyword,
                BString::Format("%ld of the light \"%s\" is no light type (0 infinite, 1 spot, 2 point, "
                                "3 image-based, 4 area); the light is drawn as a spot",
                                v, l->GetName())
                    .c_str());
  l->SetLightType(static_cast<int>(v));
  return nullptr;
}

void* Cmd_attenType(BFile* f, DEParser* parser, char*, char*, void*) {
  long v = 0;
  if (f->getlong(&v))
    if (DELight* l = Light(parser)) l->SetAttenType(static_cast<int>(v));
  return nullptr;
}

void* Cmd_shadowInt(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  int v = 0;
  if (!f->getint(&v)) return nullptr;
  DELight* l = Light(parser);
  if (!l) return nullptr;
  if (strcmp(keyword, "shadowBlurRadius") == 0)
    l->ShadowSettings().blurRadius = v;
  else if (strcmp(keyword, "shadowSamples") == 0)
    l->ShadowSettings().samples = v;
  return nullptr;
}

// An infinite or NaN shadow, occlusion or atmosphere setting would spoil
// every picture the light is in: it is refused with a warning and the light
// keeps its setting.
void* Cmd_shadowFloat(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float v = 0.0f;
  DELight* l = Light(parser);
  const BString owner = l ? BString::Format("of the light \"%s\"", l->GetInternalName()) : BString();
  if (!DEReadFiniteFloat(f, keyword, &v, owner.c_str())) return nullptr;
  if (!l) return nullptr;
  if (strcmp(keyword, "shadowRaytraceSoftness") == 0)
    l->ShadowSettings().softness = v;
  else if (strcmp(keyword, "shadowBiasMin") == 0)
    l->ShadowSettings().biasMin = v;
  else if (strcmp(keyword, "shadowBiasMax") == 0)
    l->ShadowSettings().biasMax = v;
  else if (strcmp(keyword, "ambientOcDist") == 0)
    l->SetAoDist(v);
  else if (strcmp(keyword, "ambientOcBias") == 0)
    l->SetAoBias(v);
  else if (strcmp(keyword, "ambientOcStrength") == 0)
    l->SetAmbientOcStrength(v);
  return nullptr;
}

void* Cmd_atmosphereStrength(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float v = 0.0f;
  DELight* l = Light(parser);
  const BString owner = l ? BString::Format("of the light \"%s\"", l->GetInternalName()) : BString();
  if (DEReadFiniteFloat(f, keyword, &v, owner.c_str()) && l) l->SetAtmosphereStrength(v);
  return nullptr;
}

void* Cmd_optionBool(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  int v = 0;
  if (!f->getint(&v)) return nullptr;
  DELight* l = Light(parser);
  if (!l) return nullptr;
  if (strcmp(keyword, "doAmbientOc") == 0)
    l->SetDoAmbientOc(v != 0);
  else if (strcmp(keyword, "includeInOpenGL") == 0)
    l->SetIncludeInOpenGL(v != 0);
  return nullptr;
}

void* Cmd_depthCamera(BFile* f, DEParser* parser, char*, char*, void*) {
  BString name;
  f->readUntilEOLBStr(name, true);
  DELight* light = Light(parser);
  if (!light) return nullptr;
  DEScene* scene = parser->Scene();
  DECamera* camera = nullptr;
  if (scene && scene->fParser)
    camera = dynamic_cast<DECamera*>(static_cast<DESceneObject*>(scene->fParser->GetNamedItem("camera", name.c_str())));
  // Of the scene's own cameras only a light's shadow camera is taken: a
  // light set naming the main or another view camera would otherwise make
  // it the light's, moved for every shadow render and deleted with the
  // light when the next set replaces the scene's lights.
  if (!camera && scene)
    for (long i = 0; i < scene->NumActors() && !camera; ++i) {
      DEActor3D* a = scene->ActorAt(i);
      if (a && a->IsA(DESceneObject::kCamera) && strcmp(a->GetInternalName(), name.c_str()) == 0 &&
          static_cast<DECamera*>(a)->IsLightCamera())
        camera = static_cast<DECamera*>(a);
    }
  // A camera that belongs to another light stays with it.
  if (camera && camera->Parent() && camera->Parent() != light && camera->Parent()->IsA(DESceneObject::kLight))
    camera = nullptr;
  if (!camera) {
    camera = DENewDepthCamera(scene, light, name.c_str(), 0);
    if (!camera) return nullptr;
    // A light or prop of the scene may hold the name already: the new camera
    // takes another, as a new camera of a camera block does, so that the
    // scene's own actor keeps its name when the names are made unique after
    // the read. A camera of that name (another light's) is left to that
    // step, as before.
    DEActor3D* holder = scene ? scene->GetActorByExtactInternalName(name.c_str()) : nullptr;
    if (holder && holder != camera && !holder->IsA(DESceneObject::kCamera))
      DEScene::ForceUniqueActorName(camera, false);
    camera->ApplyParms();
  }
  if (DESceneObject* pending = light->PendingLightReference()) {
    if (DELight* other = dynamic_cast<DELight*>(pending)) other->SetDepthCamera(camera);
  } else {
    light->SetDepthCamera(camera);
  }
  return nullptr;
}

// A light that casts a depth-map shadow renders its map through a camera of
// its own. A block that asks for the shadow without naming one
// ("depthCamera") gets one made as that keyword makes one, under a name no
// actor of the scene has yet; without it the shadow would be lost silently.
void GiveDepthCameraWhenMissing(DEScene* scene, DELight* light) {
  if (!scene || light->DepthCamera() || light->PendingLightReference()) return;
  const int type = light->LightType();
  // Image-based lights cast no shadow; point and area lights trace theirs.
  const bool mapped = type == DELight::kInfinite || type == DELight::kSpot || type > DELight::kArea;
  if (!light->DoShadow() || light->ShadowSettings().rayTraced || !mapped) return;
  const std::string base = std::string("SHADOW_CAM_") + light->GetInternalName();
  std::string name = base;
  for (int n = 2; scene->GetActorByInternalName(name.c_str()) && n < 10000; ++n) name = base + " " + std::to_string(n);
  DECamera* camera = DENewDepthCamera(scene, light, name.c_str(), 0);
  if (!camera) {
    DravoWarnUser(
        BString::Format("The light \"%s\" casts no depth-map shadow: its shadow camera could not be made.",
                        light->GetName())
            .c_str());
    return;
  }
  camera->ApplyParms();
  light->SetDepthCamera(camera);
}

void RegisterLightKeywords(DEParser& p) {
  DERegisterActorBlockKeywords(p);
  p.AddCommand("depthMapSize", Cmd_depthMapSize, false);
  p.AddCommand("previewDepthMapSize", Cmd_previewDepthMapSize, false);
  p.AddCommand("depthCamera", Cmd_depthCamera, false);
  p.AddCommand("doShadow", Cmd_doShadow, false);
  p.AddCommand("lightOn", Cmd_lightOn, false);
  p.AddCommand("lightType", Cmd_lightType, false);
  p.AddCommand("attenType", Cmd_attenType, false);
  p.AddCommand("rayTraceShadows", Cmd_doShadow, false);
  p.AddCommand("depthMapShadows", Cmd_doShadow, false);
  for (const char* k : {"shadowBlurRadius", "shadowSamples"}) p.AddCommand(k, Cmd_shadowInt, false);
  for (const char* k : {"shadowRaytraceSoftness", "shadowBiasMin", "shadowBiasMax", "ambientOcDist", "ambientOcBias",
                        "ambientOcStrength"})
    p.AddCommand(k, Cmd_shadowFloat, false);
  p.AddCommand("atmosphereStrength", Cmd_atmosphereStrength, false);
  for (const char* k : {"doAmbientOc", "inHardwarePreview", "includeInOpenGL"}) p.AddCommand(k, Cmd_optionBool, false);
  for (const char* k : {"dynamicsLock", "addToMenu", "dynamicParent"}) p.AddCommand(k, varnikDocCmd_skipThisCmd, false);
}

}  // namespace

void* varnikDocCmd_lightBlock(BFile* file, DEParser* parser, char*, char* name, void* item) {
  DEScene* scene = parser->Scene();
  DEParser sub;
  sub.SetScene(scene);
  const char* itemName = name && *name ? name : "camWithNoName";
  sub.SetItemName(itemName);
  DELight* light = item ? dynamic_cast<DELight*>(static_cast<DESceneObject*>(item)) : nullptr;
  if (!light) {
    light = dynamic_cast<DELight*>(DEScene::CreateObject(DESceneObject::kLight, scene, scene ? scene->Handler() : nullptr));
    if (!light) {
      DEParser::IgnoreNextBlock(file);
      return nullptr;
    }
    light->ILight();
    light->SetInternalName(itemName, false, false);
    light->SetName(itemName, false, false);
    sub.SetItemName(light->GetInternalName());
  }
  sub.SetData(light);
  RegisterLightKeywords(sub);
  sub.ParseAsciiStream(file);
  GiveDepthCameraWhenMissing(scene, light);
  // Channels and geometry follow the type that was read.
  light->SetLightType(light->LightType());
  if ((gIOFlags & kIOAddLights) && scene && !(scene->fLights && scene->fLights->Includes(light))) {
    // The root of each of the light's shader trees belongs to this light.
    for (long i = 0; i < light->NumOwnMaterials(); ++i) {
      MEMaterial* material = light->OwnMaterial(i);
      MEMaterialLayer* layer = material ? material->Layer(0) : nullptr;
      auto* tree = layer ? static_cast<DEKesmireShaderTree*>(layer->fShaderTree) : nullptr;
      if (tree && tree->NumNodes() > 0)
        if (auto* root = dynamic_cast<DEKesmireShaderNode_Light*>(tree->Node(0))) root->fLightActor = light;
    }
    scene->AddLightActor(light, true);
    light->ApplyParms();
  }
  return light;
}

bool DELight::DoSave(BFile* file) {
  if (!file) return false;
  if ((gIOFlags & kIOSelectedOnly) && !InSelection()) return true;
  // Line breaks in the name are written as blanks, as in the light's
  // geometry block and in every line naming it: the block reads back into
  // that same light.
  file->printf("\nlight %s\n\t{\n", DEWriteSafeText(GetInternalName()).c_str());
  WriteGeomInfoBlock(file);
  file->printf("\n");
  file->printf("\tlightType %ld \n", static_cast<long>(fLightType));
  // The whole actor block: materials, render options and the other actor
  // keywords the light's reader takes back.
  WriteActorBlock(file);
  file->printf("\tdepthMapSize %ld \n", static_cast<long>(fDepthMapSize));
  file->printf("\tpreviewDepthMapSize %ld \n", static_cast<long>(fPreviewDepthMapSize));
  if (fDepthCamera) file->printf("\tdepthCamera %s \n", DEWriteSafeText(fDepthCamera->GetInternalName()).c_str());
  file->printf("\tdoShadow %ld \n", static_cast<long>(fDoShadow));
  file->printf("\tlightOn %ld \n", static_cast<long>(IsLightOn() ? 1 : 0));
  file->printf(fShadow.rayTraced ? "\trayTraceShadows 1\n" : "\trayTraceShadows 0\n");
  file->printf(fShadow.rayTraced ? "\tdepthMapShadows 0\n" : "\tdepthMapShadows 1\n");
  file->printf("\tshadowBlurRadius %d\n", fShadow.blurRadius < 0 ? 0 : fShadow.blurRadius);
  file->printf("\tshadowRaytraceSoftness %f\n", static_cast<double>(fShadow.softness < 0.0f ? 0.0f : fShadow.softness));
  file->printf("\tshadowSamples %d\n", fShadow.samples);
  file->printf("\tshadowBiasMin %f\n", static_cast<double>(fShadow.biasMin));
  // The reader takes the maximum too; without it every save would lose it.
  file->printf("\tshadowBiasMax %f\n", static_cast<double>(fShadow.biasMax));
  file->printf("\tatmosphereStrength %f\n", static_cast<double>(fAtmosphereStrength));
  file->printf(fIncludeInOpenGL ? "\tincludeInOpenGL 1\n" : "\tincludeInOpenGL 0\n");
  file->printf(fDoAmbientOc ? "\tdoAmbientOc 1\n" : "\tdoAmbientOc 0\n");
  file->printf("\tambientOcDist %f\n", static_cast<double>(AoDist()));
  file->printf("\tambientOcBias %f\n", static_cast<double>(AoBias()));
  file->printf("\tambientOcStrength %f\n", static_cast<double>(fAmbientOcStrength));
  file->printf("\tattenType %d\n", fAttenType);
  if (!file->printf("\t}\n")) {
    gSaveDiskProblem = 1;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// light-set files

namespace {

// Where a light set lives: the full path as given, or the name (in a
// folder) below the light-set folder. Writing and reading build the same
// form.
BString WithLightSetExtension(const char* path, BPath::ePathType type) {
  BPath resolved(path, type);
  resolved.ForceExtension(BFile::CompressOutputFiles() ? "liz" : "li2", true);
  return BString(resolved.GetFullPath());
}

// The file of a light set: the name itself as a path, or the name in the
// folder below the light library.
BString LightSetPath(const char* name, const char* folder, bool fullPath) {
  if (fullPath) return WithLightSetExtension(name ? name : "", BPath::kDetectPath);
  const BString prefix = XMLStringResGetLocStr(1032, 49, ":Runtime:libraries:light").c_str();
  return WithLightSetExtension(DELibrarySetPath(prefix.c_str(), folder, name).c_str(), BPath::kPosixPath);
}

// Where an earlier build kept a light set of the library: the prefix, the
// folder and the name joined by colons, taken in the spelling of the prefix
// and below the working folder. Only a name without a colon or a backslash
// was read where it was written; empty for any other.
std::string EarlierLightSetPath(const char* name, const char* folder, bool fullPath) {
  if (fullPath) return "";
  std::string joined = XMLStringResGetLocStr(1032, 49, ":Runtime:libraries:light").c_str();
  if (folder && *folder) joined += std::string(":") + folder;
  joined += std::string(":") + (name ? name : "");
  const std::string earlier = WithLightSetExtension(joined.c_str(), BPath::kDetectPath).c_str();
  return earlier.find_first_of(":\\") == std::string::npos ? earlier : "";
}

std::vector<DELight*> SceneLights(DEScene* scene) {
  std::vector<DELight*> lights;
  for (long i = 0; i < scene->NumLights(); ++i)
    if (DELight* l = scene->GetLight(i)) lights.push_back(l);
  return lights;
}

void KeyLightChannels(DELight* light) {
  const int frame = gMovie ? static_cast<int>(gMovie->GetCurrentFrame()) : 0;
  for (long i = 0; i < light->NumParms(); ++i)
    if (DEParm* p = light->Parms().GetAt(static_cast<int>(i))) p->AddKey(frame);
}

// What a light set read changes besides the lights it makes: the names the
// reader makes unique at its end, the scene's occlusion settings the light
// blocks carry, and the current and the selected actor a document block may
// pick. Put back when the read fails; an actor gone meanwhile is not.
class LightSetReadKept {
 public:
  explicit LightSetReadKept(DEScene* scene)
      : fScene(scene),
        fAoDist(scene->fAoDist),
        fAoBias(scene->fAoBias),
        fCurrent(scene->fCurrentActor),
        fSelected(gSelectedActor) {
    std::unique_ptr<BDynamicArray<DEActor3D*>> actors(scene->CreateAllActorList());
    for (long i = 0; actors && i < actors->GetCount(); ++i)
      if (DEActor3D* a = actors->GetAt(static_cast<int>(i))) fNames.push_back({a, a->InternalName(), a->Name()});
  }
  void PutBack() {
    std::unique_ptr<BDynamicArray<DEActor3D*>> actors(fScene->CreateAllActorList());
    for (long i = 0; actors && i < actors->GetCount(); ++i) {
      DEActor3D* a = actors->GetAt(static_cast<int>(i));
      const auto kept = std::find_if(fNames.begin(), fNames.end(), [a](const Names& n) { return n.actor == a; });
      if (kept == fNames.end()) continue;
      if (strcmp(a->GetInternalName(), kept->internalName.c_str()) != 0)
        a->DESceneObject::SetInternalName(kept->internalName.c_str());
      if (strcmp(a->GetName(), kept->name.c_str()) != 0) a->DESceneObject::SetName(kept->name.c_str());
    }
    fScene->fAoDist = fAoDist;
    fScene->fAoBias = fAoBias;
    const auto present = [this](DEActor3D* a) { return a == nullptr || fScene->ActorIsInScene(a); };
    if (present(fCurrent)) fScene->fCurrentActor = fCurrent;
    if (present(fSelected)) gSelectedActor = fSelected;
  }

 private:
  struct Names {
    DEActor3D* actor;
    BString internalName;
    BString name;
  };
  DEScene* fScene;
  float fAoDist;
  float fAoBias;
  DEActor3D* fCurrent;
  DEActor3D* fSelected;
  std::vector<Names> fNames;
};

// Takes a light (and its depth camera) out of the scene and deletes them.
void DeleteLight(DEScene* scene, DELight* light) {
  std::vector<DEActor3D*> doomed;
  if (DECamera* camera = light->DepthCamera()) doomed.push_back(camera);
  doomed.push_back(light);
  DEDeleteSceneActors(scene, doomed);
}

constexpr int64_t kLightSetWriteFlags = 0x21;
constexpr int64_t kLightSetReadFlags = 0x4000425;

}  // namespace

bool WriteLightSet(DEScene* scene, const char* name, const char* folder, bool selectionOnly, bool fullPath,
                   bool skipRangeQuery, bool setFlags) {
  if (!scene || !name) return false;
  gSaveDiskProblem = 0;
  const BString path = LightSetPath(name, folder, fullPath);
  // Written beside the target and put in its place only when complete, so a
  // failed write keeps the set that was there.
  BString temporary = path;
  temporary += ".tmp";
  BFile* file = BFile::OpenFile(temporary.c_str(), BFile::kOpenWrite, BFile::CompressOutputFiles());
  if (file && !file->IsOpen()) {
    delete file;
    file = nullptr;
  }
  if (!file) return false;
  if (setFlags) gIOFlags = selectionOnly ? 0x200021 : kLightSetWriteFlags;
  long first = 0, last = 0;
  if (scene->fMovie && scene->fMovie->GetNumbFrames() > 1) last = scene->fMovie->GetNumbFrames() - 1;
  (void)skipRangeQuery;  // no range query is asked of a render node: the whole movie

  bool ok = file->printf("{\n\n");
  ok = ok && file->printf("version\n\t{\n\tnumber %g\n\tbuild %d\n\t}\n", 11.0, 818);
  if (ok && !(gIOFlags & kIONoClearFigureKeys)) ok = file->printf("\nclearFigureKeys %ld\n", last - first + 1);
  const std::vector<DELight*> lights = SceneLights(scene);
  // Geometry blocks first, so that every block of the second pass finds its
  // item (and a depth camera its light) already named; each light's depth
  // camera goes before the light.
  for (DELight* light : lights) {
    if (!ok || gSaveDiskProblem) break;
    if (DECamera* camera = light->DepthCamera()) {
      camera->IncludeInSelection(!(gIOFlags & kIOSelectedOnly) || light->InSelection());
      actorDoWriteGeomBlock(camera, file);
    }
    actorDoWriteGeomBlock(light, file);
  }
  for (DELight* light : lights) {
    if (!ok || gSaveDiskProblem) break;
    if (DECamera* camera = light->DepthCamera()) camera->DoSave(file);
    light->DoSave(file);
  }
  if (ok && !gSaveDiskProblem && (gIOFlags2 & (kIO2WriteDialPalettes | kIO2WriteGraphPalettes))) {
    BDynamicArray<DEActor3D*> included;
    for (DELight* light : lights) included.Append(light);
    if (gIOFlags2 & kIO2WriteDialPalettes) scene->WriteCustomDialPaletteBlock(file, &included);
    if (gIOFlags2 & kIO2WriteGraphPalettes) scene->WriteGraphPaletteBlock(file, &included);
  }
  if (ok && !gSaveDiskProblem) ok = file->printf("}\n");
  const bool closed = file->Close();
  delete file;
  gIOFlags = kLightSetWriteFlags;
  if (!ok || gSaveDiskProblem || !closed) {
    remove(temporary.c_str());
    return false;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    remove(temporary.c_str());
    return false;
  }
  BPath written(path.c_str(), BPath::kDetectPath);
  written.SetMacTypeAndCreator(BFile::CompressOutputFiles() ? 0x6C69325A : 0x6C693254, 0x44563341);
  return true;
}

int ReadLightSet(DEScene* scene, const char* name, const char* folder, bool fullPath, int mode) {
  if (!scene || !name) return 0;
  gSaveDiskProblem = 0;
  const std::string path =
      DELibrarySetReadPath(LightSetPath(name, folder, fullPath).c_str(), EarlierLightSetPath(name, folder, fullPath));
  const std::vector<DELight*> before = SceneLights(scene);
  std::vector<DEActor3D*> actorsBefore;
  for (long i = 0; i < scene->NumActors(); ++i) actorsBefore.push_back(scene->ActorAt(i));
  // A set that fails part-way leaves every channel as it was, the keys made
  // here for the read and the values the read gave the lights included.
  DEChannelSnapshot channels(scene);
  LightSetReadKept kept(scene);
  for (DELight* light : before) KeyLightChannels(light);
  gIOFlags = kLightSetReadFlags;
  int result = 0;
  {
    // Lights about to be replaced stay until the read has worked, but their
    // names are the file's to take: while the file is read they (and their
    // depth cameras) go nameless, so the new lights are not renamed away
    // from the names they are saved under.
    std::vector<std::pair<DEActor3D*, BString>> lent;
    if (mode == 1)
      for (DELight* light : before)
        for (DEActor3D* a : {static_cast<DEActor3D*>(light), static_cast<DEActor3D*>(light->DepthCamera())})
          if (a) {
            lent.emplace_back(a, a->InternalName());
            a->DESceneObject::SetInternalName("");
          }
    const bool outermost = DEOpenScriptDepth() == 0;
    result = scene->ReadScript(path.c_str(), 0, nullptr, 1, 0, 1);
    // A damaged or cut-short file reads as far as it goes: that part is no
    // light set to put in place of the scene's lights.
    if (!DELibraryFileReadWhole(result, outermost, "light set", path.c_str(), "the lights are left as they were"))
      result = -3;
    for (auto& [a, name] : lent) a->DESceneObject::SetInternalName(name.c_str());
  }
  gIOFlags = kLightSetWriteFlags;
  if (result != 0) {
    // The lights stay as they were; those the read had added go again, and
    // so do depth cameras whose light the read did not reach.
    for (DELight* light : SceneLights(scene))
      if (std::find(before.begin(), before.end(), light) == before.end()) DeleteLight(scene, light);
    std::vector<DEActor3D*> strays;
    for (long i = 0; i < scene->NumActors(); ++i) {
      DEActor3D* actor = scene->ActorAt(i);
      if (actor && actor->IsA(DESceneObject::kCamera) &&
          std::find(actorsBefore.begin(), actorsBefore.end(), actor) == actorsBefore.end())
        strays.push_back(actor);
    }
    if (!strays.empty()) DEDeleteSceneActors(scene, strays);
    kept.PutBack();
    channels.PutBack();
    return 0;
  }
  if (mode == 1) {
    for (auto it = before.rbegin(); it != before.rend(); ++it) DeleteLight(scene, *it);
  } else if (mode == 2) {
    for (DELight* light : before) light->SetLightOn(0);
  }
  return 1;
}
