// Reading the render settings block of a scene document.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <string>

#include "BFile.h"
#include "BString.h"
#include "DEActor3D.h"
#include "DECamera.h"
#include "DEDisplayGlobals.h"
#include "DEGlobals.h"
#include "DEKesmireStdShaderNodes.h"
#include "DEMaterialBlock.h"
#include "DEKesmireInterface.h"
#include "DEParm.h"
#include "DEParser.h"
#include "DERenderOptions.h"
#include "DEScene.h"
#include "DESceneBackground.h"
#include "DESceneReader.h"
#include "DETextureHandler.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "MEScene.h"
#include "MESceneDelegate.h"
#include "XMLStringRes.h"

namespace {

DERenderOptions* Options(DEParser* parser) { return parser->Scene() ? parser->Scene()->fRenderOptions : nullptr; }
DEKesmireInterface* Interface(DEParser* parser) { return parser->Scene() ? parser->Scene()->fKesmire : nullptr; }
DEKesmireOptions* Selected(DEParser* parser) {
  DEKesmireInterface* k = Interface(parser);
  return k ? k->Settings().Selected() : nullptr;
}

// The main camera's channel of a code, set at every key.
void SetCameraChannel(int code, float v) {
  DEScene* scene = DEScene::msCurrentScene;
  DEActor3D* camera = scene ? scene->GetActorByInternalName("MAIN_CAMERA") : nullptr;
  if (DEParm* p = camera ? camera->FindParmByCode(code) : nullptr) p->SetValueAllKeys(v);
}

bool CameraKeyword(const char* k, float v) {
  static const struct {
    const char* word;
    int code;
  } kCamera[] = {{"fStop", 106}, {"focalDistance", 105}, {"shutterOpen", 107}, {"shutterClose", 108}};
  for (const auto& c : kCamera)
    if (strcmp(k, c.word) == 0) {
      SetCameraChannel(c.code, v);
      return true;
    }
  return false;
}

// Settings of the selected record that are reals.
bool IsRealSetting(const char* k) {
  for (const char* r : {"shadowRenderShadingRate", "minShadingRate", "hairShadingRate", "minDisplacementBounds",
                        "maxError", "maxICSampleSize", "gamma", "giIntensity", "giMaxError", "giPassScale",
                        "toneGain", "toneExposure"})
    if (strcmp(k, r) == 0) return true;
  return false;
}

// Whether a record's quality level is one of the presets' (0 to 8 when cut to
// a whole number); a level written past them, or one that is no number, is
// not.
bool IsPresetLevel(double level) { return level > -1.0 && level < 9.0; }

void SetRecordValue(DEKesmireOptions* o, const char* k, double v) {
  if (!o) return;
  if (strcmp(k, "autoValue") == 0) {
    // A level is taken while the record's own is one of the presets'; a
    // level past them is kept as written, so that the record renders with
    // its own values (no preset has that level), is written back unchanged
    // and holds against later levels.
    if (!IsPresetLevel(o->Get("autoValue"))) return;
  } else if (strcmp(k, "giPassScale") == 0) {
    v = std::min(1.0, std::max(0.1, v));
  } else if (strcmp(k, "occlusionCulling") == 0) {
    v = 1;
  } else if (strcmp(k, "useGI") == 0) {
    v = v > 0 ? 1 : 0;
  } else if (strcmp(k, "hider") == 0) {
    v = v != 0 ? 1 : 0;
  } else if (strcmp(k, "gamma") == 0) {
    // Colours, textures and the output are raised to powers of the gamma:
    // zero, a negative or a non-number would turn them white, infinite or
    // undefined, so such a value keeps the gamma the record has.
    if (!std::isfinite(v) || v <= 0) return;
  }
  o->Set(k, v);
}

// A real of a settings record or of the path tracer's options. A value past
// the float range would be written back as "inf", which the reader takes
// for no number: it is refused, told, and the record keeps its value.
bool ReadFiniteSetting(BFile* f, const char* k, float* out) {
  float v = 0.0f;
  if (!f->getfloat(&v)) return false;
  if (!std::isfinite(v)) {
    DEWarnValue(f, k, "is no finite number; the value is not taken");
    return false;
  }
  *out = v;
  return true;
}

void* Kesmire_value(BFile* f, DEParser* parser, char* k, char*, void*) {
  if (IsRealSetting(k)) {
    float v = 0.0f;
    if (ReadFiniteSetting(f, k, &v)) SetRecordValue(Selected(parser), k, v);
    return nullptr;
  }
  long v = 0;
  if (f->getlong(&v)) SetRecordValue(Selected(parser), k, static_cast<double>(static_cast<int32_t>(v)));
  return nullptr;
}

void* Camera_value(BFile* f, DEParser*, char* k, char*, void*) {
  float v = 0.0f;
  if (f->getfloat(&v)) CameraKeyword(k, v);
  return nullptr;
}

void* UseRenderer(BFile* f, DEParser* parser, char*, char*, void*) {
  char word[256];
  if (!DEReadWordInto(f, word, sizeof word)) return nullptr;
  DEScene* scene = DEScene::msCurrentScene ? DEScene::msCurrentScene : parser->Scene();
  DERenderOptions* o = scene ? scene->fRenderOptions : nullptr;
  if (!o) return nullptr;
  // The scanline flag is cleared for every word and set again only when
  // the scanline engine is chosen.
  if (auto* resolver = static_cast<DEHidLineResolver*>(gHidLineResolver)) resolver->fScanlineRenderer = 0;
  if (strcmp(word, "d5") == 0 || strcmp(word, "d4") == 0) o->SetRenderer(1);
  else if (strcmp(word, "sketch") == 0) o->SetRenderer(3);
  else if (strcmp(word, "preview") == 0) o->SetRenderer(0);
  else if (strcmp(word, "halorift") == 0) o->SetRenderer(4);
  return nullptr;
}

// Whether the host's own depth maps give the shadows when the scanline
// engine's settings do not decide: the low byte of the number.
void* CastShadows(BFile* f, DEParser*, char*, char*, void*) {
  long v = 0;
  if (!f->getlong(&v)) return nullptr;
  if (auto* resolver = static_cast<DEHidLineResolver*>(gHidLineResolver))
    resolver->fHostShadows = static_cast<unsigned char>(v & 0xFF);
  return nullptr;
}

// The illustration renderer's shading: its factors and strengths are reals,
// its switches the low byte of a number.
void* HidLineValue(BFile* f, DEParser*, char* k, char*, void*) {
  auto* resolver = static_cast<DEHidLineResolver*>(gHidLineResolver);
  static const struct {
    const char* word;
    void (DEHidLineResolver::*set)(float);
  } kReals[] = {{"Kd", &DEHidLineResolver::SetKd},
                {"Ks", &DEHidLineResolver::SetKs},
                {"Ns", &DEHidLineResolver::SetNs},
                {"textureStrength", &DEHidLineResolver::SetTextureStrength},
                {"bumpStrength", &DEHidLineResolver::SetBumpStrength}};
  for (const auto& r : kReals)
    if (strcmp(k, r.word) == 0) {
      float v = 0.0f;
      if (f->getfloat(&v) && resolver) (resolver->*r.set)(v);
      return nullptr;
    }
  long v = 0;
  if (!f->getlong(&v) || !resolver) return nullptr;
  const unsigned char low = static_cast<unsigned char>(v & 0xFF);
  if (strcmp(k, "antialiasing") == 0)
    resolver->SetAntialiasing(low);
  else if (strcmp(k, "useTexture") == 0)
    resolver->UseTexture(low);
  else if (strcmp(k, "useBump") == 0)
    resolver->UseBump(low);
  return nullptr;
}

// A stored render never opens a window of its own: the switch is cleared
// whatever number was written.
void* ToNewWindow(BFile* f, DEParser*, char*, char*, void*) {
  float v = 0.0f;
  f->getfloat(&v);
  if (auto* resolver = static_cast<DEHidLineResolver*>(gHidLineResolver)) resolver->fToNewWindow = 0;
  return nullptr;
}

// Hands the engine to the current mesh-engine scene's delegate, when both
// exist.
void DESetPreviewRenderRoot(BRenderEngines::E_Renderer engine) {
  MEScene* scene = MEScene::CurrentScene();
  if (scene && scene->fDelegate) scene->fDelegate->SetCurrentPreviewRootRenderType(engine);
}

// The engine whose root nodes the preview shows; other words change nothing.
void* UsePreviewRoot(BFile* f, DEParser*, char*, char*, void*) {
  char word[256];
  if (!DEValueFollows(f) || !DEReadWordInto(f, word, sizeof word)) return nullptr;
  if (strcmp(word, "tindrel") == 0)
    DESetPreviewRenderRoot(BRenderEngines::kScanline);
  else if (strcmp(word, "halorift") == 0)
    DESetPreviewRenderRoot(BRenderEngines::kPathTracer);
  return nullptr;
}

// What renders are made over; kept by the render display settings.
void* RenderOver(BFile* f, DEParser*, char*, char*, void*) {
  char word[256];
  if (!DEValueFollows(f) || !DEReadWordInto(f, word, sizeof word)) return nullptr;
  auto* resolver = static_cast<DEHidLineResolver*>(gHidLineResolver);
  if (!resolver) return nullptr;
  if (strcmp(word, "bgpic") == 0)
    resolver->SetRenderOnBGPict();
  else if (strcmp(word, "black") == 0)
    resolver->SetRenderOnBlack();
  else if (strcmp(word, "bgShader") == 0)
    resolver->SetRenderOnBGShader();
  else
    resolver->SetRenderOnBGColor();
  return nullptr;
}

// The shader tree of the background or atmosphere holder.
void* HolderShaderTree(BFile* f, DEParser* parser, char* keyword, char* item, void* data) {
  DEScene* scene = DEScene::msCurrentScene;
  DEKesmireInterface* front = scene ? scene->fKesmire : nullptr;
  if (!front) {
    DEParser::IgnoreNextBlock(f);
    return nullptr;
  }
  front->UpdateBGShaderFromDravo();
  const bool background = strcmp(keyword, "bgShaderTree") == 0;
  DEActor3D* holder = background ? front->BackgroundHolder() : front->AtmosphereHolder();
  MEMaterial* material = holder ? holder->OwnMaterial(0) : nullptr;
  MEMaterialLayer* layer = material ? material->Layer(0) : nullptr;
  if (!layer) {
    DEParser::IgnoreNextBlock(f);
    return nullptr;
  }
  MEMaterialLayer* saved = gParsingMaterialLayer;
  DESceneObject* savedObject = gLastParsedSceneObject;
  // The holder is the object whose tree is read; whatever was parsed last
  // may belong to a scene that is gone.
  gParsingMaterialLayer = layer;
  gLastParsedSceneObject = holder;
  void* result = mtlBlockCmd_readShaderTreeBlock(nullptr, nullptr, f, parser, keyword, item, data);
  gParsingMaterialLayer = saved;
  gLastParsedSceneObject = savedObject;
  return result;
}

void* ReadKesmireBlock(BFile* f, DEParser* parser);

void* SettingsBlock(BFile* f, DEParser* parser, char* keyword, char* name, void*) {
  DEKesmireInterface* k = Interface(parser);
  BString recordName;
  if (strcmp(keyword, "settings") == 0) {
    // The name as a record holds it: a longer one would never be found
    // again, and each of its blocks would add a record of its own.
    recordName = name ? name : "";
    const size_t held = sizeof(DEKesmireOptions::name) - 1;
    if (recordName.length() > held) recordName = recordName.Left(held);
  } else {
    const bool draft = strcmp(keyword, "draftSettings") == 0;
    recordName = XMLStringResGetLocStr(58, draft ? 6 : 9, draft ? "Draft" : "Production");
  }
  if (!k) {
    DEParser::IgnoreNextBlock(f);
    return nullptr;
  }
  DEKesmireSettingsList& list = k->Settings();
  const int remembered = list.SelectedIndex();
  // A preset being loaded goes into the record selected for it.
  int index = k->LoadingPreset() ? static_cast<int>(list.SelectedIndex()) : list.FindByName(recordName.c_str());
  if (index < 0) index = list.Add(recordName.c_str());
  list.Select(index);
  ReadKesmireBlock(f, parser);
  if (strcmp(keyword, "settings") != 0) {
    DEKesmireOptions* o = list.Record(index);
    if (IsPresetLevel(o->Get("autoValue")))
      o->Set("autoValue", strcmp(keyword, "draftSettings") == 0 ? 1 : 7);
    o->Set("auto", 1);
  }
  list.Select(remembered);
  return nullptr;
}

void* RenderQuality(BFile* f, DEParser* parser, char*, char*, void*) {
  long q = 0;
  if (!f->getlong(&q)) return nullptr;
  DEKesmireInterface* k = Interface(parser);
  if (!k || (q != 0 && q != 1) || k->Settings().NumRecords() < q + 2) return nullptr;
  const int from = k->Settings().FindByName(q == 0 ? "Draft" : "Production");
  DEKesmireOptions* target = k->Settings().Selected();
  if (from < 0 || !target) return nullptr;
  target->CopySettingsFrom(*k->Settings().Record(from));
  return nullptr;
}

void* RenderInt(BFile* f, DEParser* parser, char* k, char*, void*) {
  long lv = 0;
  if (!f->getlong(&lv)) return nullptr;
  const int32_t v = static_cast<int32_t>(lv);
  DERenderOptions* o = Options(parser);
  if (!o) return nullptr;
  // The output size and scale reach the size frames are rendered at.
  if (strcmp(k, "newWinWidth") == 0) {
    gOutputResX = gOrigOutputResX = v;
    o->SetOutputResX(v);
  } else if (strcmp(k, "newWinHeight") == 0) {
    gOutputResY = gOrigOutputResY = v;
    o->SetOutputResY(v);
  } else if (strcmp(k, "autoScaleToView") == 0) o->fAutoScaleToView = v;
  else if (strcmp(k, "resScale") == 0 && v >= 0 && v <= 2) o->SetResScale(static_cast<DERenderOptions::E_ResScale>(v));
  else if (strcmp(k, "reuseShadowMaps") == 0) o->fReuseShadowMaps = v != 0;
  else if (strcmp(k, "doRealtimeAO") == 0) o->fRealtimeAO = v != 0;
  else if (strcmp(k, "doPreviewMultisample") == 0) o->fPreviewMultisample = v != 0;
  else if (strcmp(k, "realtimeShowBackfaces") == 0) o->fRealtimeShowBackfaces = v != 0;
  else if (strcmp(k, "realtimeAOBlurRadius") == 0) o->fRealtimeAOBlurRadius = v;
  else if (strcmp(k, "doPostFilter") == 0) o->fPostFilter = v == 2 ? "Comic Book Color" : v == 1 ? "Comic Book" : "";
  else if (strcmp(k, "hardwareShading") == 0) o->fHardwareShading = v > 0;
  else if (strcmp(k, "hardwareShadingOptimization") == 0) o->fHardwareShadingOptimization = v > 0;
  else if (strcmp(k, "hardwareShadows") == 0) o->fHardwareShadows = v > 0;
  else if (strcmp(k, "previewTextureSize") == 0) {
    o->fPreviewTextureSize = v;
    if (gTextureHandler) gTextureHandler->SetGLPreviewRes(v, false, false);
  }
  else if (strcmp(k, "previewAASamples") == 0) o->fPreviewAASamples = v;
  else if (strcmp(k, "previewTransLimitOn") == 0) o->fPreviewTransLimitOn = v > 0;
  else if (strcmp(k, "transparencySort") == 0) o->fTransparencySort = std::min(2, std::max(0, v));
  else if (strcmp(k, "previewMipMaps") == 0) o->fPreviewMipMaps = v > 0;
  else if (strcmp(k, "geometricEdgeLinesOn") == 0) o->fGeometricEdgeLinesOn = v != 0;
  else if (strcmp(k, "geometricEdgeLinesWelded") == 0) o->fGeometricEdgeLinesWelded = v != 0;
  return nullptr;
}

void* RenderReal(BFile* f, DEParser* parser, char* k, char*, void*) {
  float v = 0.0f;
  if (!f->getfloat(&v)) return nullptr;
  if (CameraKeyword(k, v)) return nullptr;
  DERenderOptions* o = Options(parser);
  if (!o) return nullptr;
  if (strcmp(k, "newWinDPI") == 0) gBgHRes = v;
  else if (strcmp(k, "realtimeAORes") == 0) o->fRealtimeAORes = v;
  else if (strcmp(k, "realtimeAOStrength") == 0) o->fRealtimeAOStrength = v;
  else if (strcmp(k, "postFilterParm1") == 0) o->fPostFilterParm1 = v;
  else if (strcmp(k, "sihouetteOutlineWidth") == 0) o->fSilhouetteOutlineWidth = v;
  else if (strcmp(k, "wireframeLineEdge") == 0) o->fWireframeLineWidth = v;
  else if (strcmp(k, "toonEdgeLineWidth") == 0) o->fToonEdgeLineWidth = v;
  else if (strcmp(k, "previewTransLimit") == 0) o->fPreviewTransLimit = v;
  else if (strcmp(k, "previewDepthBufferOffset") == 0) o->fPreviewDepthBufferOffset = v;
  else if (strcmp(k, "geometricEdgeDistance") == 0) o->fGeometricEdgeDistance = v;
  return nullptr;
}

// Hidden-line resolver settings: this program renders no hidden-line
// images, so their values are read past.
void* ReadNumber(BFile* f, DEParser*, char*, char*, void*) {
  float v = 0.0f;
  f->getfloat(&v);
  return nullptr;
}

void* HaloriftOption(BFile* f, DEParser* parser, char* k, char*, void*) {
  DERenderOptions* o = Options(parser);
  if (!o) return nullptr;
  DEHaloriftOptions::Option* option = o->fHalorift.Find(k);
  if (!option) {
    char text[256];
    DEReadLineInto(f, text, sizeof text, true);
    if (strcmp(k, "deviceID") == 0) o->fHalorift.deviceID = text;
    return nullptr;
  }
  if (option->kind == DEHaloriftOptions::kReal) {
    float v = 0.0f;
    if (ReadFiniteSetting(f, k, &v)) option->value = v;
  } else {
    long v = 0;
    if (f->getlong(&v)) option->value = option->kind == DEHaloriftOptions::kFlag ? (v > 0 ? 1 : 0) : v;
  }
  return nullptr;
}

void* HaloriftBlock(BFile* f, DEParser* parser, char*, char*, void*) {
  DERenderOptions* o = Options(parser);
  if (!o) {
    DEParser::IgnoreNextBlock(f);
    return nullptr;
  }
  DEParser sub;
  sub.SetScene(parser->Scene());
  for (const auto& entry : o->fHalorift.Options()) sub.AddCommand(entry.first.c_str(), HaloriftOption, false);
  sub.AddCommand("deviceID", HaloriftOption, false);
  sub.ParseAsciiStream(f);
  return nullptr;
}

const char* const kKesmireKeywords[] = {
    "auto", "autoValue", "shadowRenderShadingRate", "minShadingRate", "maxTextureRes", "hairShadingRate",
    "maxRayDepth", "filterSize", "filterType", "pixelSamples", "bucketSize", "motionSamples", "allowRayTracing",
    "doShadows", "smoothPolys", "backfaceCull", "allowDisplacement", "drawToonOutline", "toonOutlineStyle",
    "drawZOutline", "shadowOnlyRender", "giOnlyRender", "useD5renderer", "motionBlur", "useDOF",
    "useSumAreaTables", "minDisplacementBounds", "useTextureCache", "zipTextureCache", "rayAccelerator",
    "maxError", "maxICSampleSize", "occlusionCulling", "hdriOutput", "gamma", "useGamma"};
const char* const kIndirectKeywords[] = {"giIntensity", "giNumSamples", "giBounces", "giMaxError",
                                         "useGI",       "giPassScale",  "useIrradianceCache"};
const char* const kToneKeywords[] = {"toneMapper", "toneGain",  "toneExposure",           "passNormal",
                                     "passToonID", "passZDepth", "passPoint",             "passTextureCoordinates",
                                     "passCustom1", "passCustom2", "passCustom3",          "subsurface",
                                     "hider"};

void* ReadKesmireBlock(BFile* f, DEParser* parser) {
  DEKesmireOptions* o = Selected(parser);
  if (!o) {
    DEParser::IgnoreNextBlock(f);
    return nullptr;
  }
  o->sceneRecord = true;
  o->namedSettings = false;
  o->Set("useGamma", 0);
  DEParser sub;
  sub.SetScene(parser->Scene());
  for (const char* k : kKesmireKeywords) sub.AddCommand(k, Kesmire_value, false);
  for (const char* k : {"fStop", "focalDistance", "shutterOpen", "shutterClose"}) sub.AddCommand(k, Camera_value, false);
  sub.AddCommand("useRenderer", UseRenderer, false);
  sub.AddCommand("usePreviewRoot", UsePreviewRoot, false);
  for (const char* k : {"bgShaderTree", "atmosShaderTree"}) sub.AddCommand(k, HolderShaderTree, false);
  if (gFileVersion >= 8.0f)
    for (const char* k : kIndirectKeywords) sub.AddCommand(k, Kesmire_value, false);
  for (const char* k : kToneKeywords) sub.AddCommand(k, Kesmire_value, false);
  if (gImportingFile)
    DEParser::IgnoreNextBlock(f);
  else
    sub.ParseAsciiStream(f);
  return nullptr;
}

// The block's parser: the path-tracer keyword is matched without regard to
// letter case (it is written in one spelling).
class RenderDefaultsParser : public DEParser {
 public:
  PARSE_COMMAND* FindCommand(const char* keyword) override {
    if (keyword && strcasecmp(keyword, "haloriftOptions") == 0) return DEParser::FindCommand("haloriftOptions");
    return DEParser::FindCommand(keyword);
  }
};

}  // namespace

void* varnikDocCmd_renderInfoBlock(BFile* file, DEParser* parser, char*, char*, void*) {
  if (!parser->Scene() || !parser->Scene()->fKesmire || gImportingFile) {
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  RenderDefaultsParser sub;
  sub.SetScene(parser->Scene());
  for (const char* k : {"Kd", "Ks", "Ns", "textureStrength", "bumpStrength", "antialiasing", "useTexture", "useBump"})
    sub.AddCommand(k, HidLineValue, false);
  sub.AddCommand("renderOptionsIndex", ReadNumber, false);
  sub.AddCommand("castShadows", CastShadows, false);
  sub.AddCommand("renderOver", RenderOver, false);
  sub.AddCommand("toNewWindow", ToNewWindow, false);
  for (const char* k : {"newWinWidth", "newWinHeight", "autoScaleToView", "resScale", "reuseShadowMaps", "doRealtimeAO",
                        "doPreviewMultisample", "realtimeShowBackfaces", "realtimeAOBlurRadius", "doPostFilter",
                        "hardwareShading", "hardwareShadingOptimization", "hardwareShadows", "previewTextureSize",
                        "previewAASamples", "previewTransLimitOn", "transparencySort", "previewMipMaps",
                        "geometricEdgeLinesOn", "geometricEdgeLinesWelded"})
    sub.AddCommand(k, RenderInt, false);
  for (const char* k : {"newWinDPI", "fStop", "focalDistance", "shutterOpen", "shutterClose", "realtimeAORes", "realtimeAOStrength",
                        "postFilterParm1", "sihouetteOutlineWidth", "wireframeLineEdge", "toonEdgeLineWidth",
                        "previewTransLimit", "previewDepthBufferOffset", "geometricEdgeDistance"})
    sub.AddCommand(k, RenderReal, false);
  sub.AddCommand("draftSettings", SettingsBlock, false);
  sub.AddCommand("productionSettings", SettingsBlock, false);
  sub.AddCommand("settings", SettingsBlock, true);
  for (const char* k : {"auto", "autoValue", "shadowRenderShadingRate", "maxRayDepth", "filterSize", "filterType",
                        "pixelSamples", "bucketSize", "motionSamples", "allowRayTracing"})
    sub.AddCommand(k, Kesmire_value, false);
  sub.AddCommand("useRenderer", UseRenderer, false);
  sub.AddCommand("usePreviewRoot", UsePreviewRoot, false);
  for (const char* k : {"bgShaderTree", "atmosShaderTree"}) sub.AddCommand(k, HolderShaderTree, false);
  sub.AddCommand("renderQuality", RenderQuality, false);
  sub.AddCommand("haloriftOptions", HaloriftBlock, false);
  sub.ParseAsciiStream(file);
  return nullptr;
}
