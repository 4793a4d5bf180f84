// Reading actor blocks.
#include "DEActorBlock.h"

#include <cstring>
#include <string>

#include "BFile.h"
#include "BString.h"
#include "DEActor3D.h"
#include "DEChannelsBlock.h"
#include "DEDocCommands.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEInkyChain.h"
#include "DEUniverse.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESceneReader.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "MEM.h"

namespace {

DEActor3D* Actor(DEParser* parser) { return static_cast<DEActor3D*>(parser->Data()); }

struct KindRow {
  const char* keyword;
  int id;
};
const KindRow kKinds[] = {{"sphereZoneProp", 21},    {"baseProp", 16},         {"measurementLine", 34},
                          {"measurementAngle", 35},  {"measurementCircle", 36}, {"measurementPolyline", 37},
                          {"groupingObject", 29},    {"magnetDeformerProp", 18}, {"waveDeformerProp", 19},
                          {"prop", 12},              {"curveProp", 13},        {"hairProp", 23},
                          {"controlProp", 26},       {"controlHandleProp", 28}, {"uniformForceFieldProp", 24},
                          {"coneForceFieldProp", 25}};

bool OneOf(const char* word, std::initializer_list<const char*> list) {
  for (const char* w : list)
    if (strcmp(word, w) == 0) return true;
  return false;
}

void WarnNoActor() { DravoLogMessage("Warning", "Warning: cannot process commands if actor data is NULL"); }

void* Cmd_onOff(BFile*, DEParser* parser, char* keyword, char*, void*) {
  if (DEActor3D* a = Actor(parser))
    a->SetOnOff(strcmp(keyword, "on") == 0, false, false);
  else
    WarnNoActor();
  return nullptr;
}
void* Cmd_name(BFile* f, DEParser* parser, char*, char*, void*) {
  BString line;
  f->readUntilEOLBStr(line, true);
  DEActor3D* a = Actor(parser);
  if (!a) {
    WarnNoActor();
    return nullptr;
  }
  a->SetName(line.c_str(), false, strchr(a->GetInternalName(), ':') == nullptr);
  return nullptr;
}
void* Cmd_int(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  int v = 0;
  if (!f->getint(&v)) return nullptr;
  DEActor3D* a = Actor(parser);
  if (!a) return nullptr;
  if (strcmp(keyword, "hidden") == 0) {
    a->SetFlag(DEActor3D::kFlagHidden, v != 0);
  } else if (strcmp(keyword, "customMaterial") == 0) {
    if (v != 0 || !(a->IsA(DESceneObject::kProp) || a->IsA(DESceneObject::kLight)))
      a->SetFlag(DEActor3D::kFlagOwnMaterials, v != 0);
  } else if (strcmp(keyword, "bend") == 0) {
    a->SetFlag(DEActor3D::kFlagBends, v != 0);
  } else if (strcmp(keyword, "castsShadow") == 0) {
    a->SetFlag(DEActor3D::kFlagCastsShadows, v != 0);
  } else if (strcmp(keyword, "locked") == 0) {
    a->SetLocked(v != 0);
  } else if (strcmp(keyword, "includeInDepthCue") == 0) {
    a->IncludeInDepthCalc(v != 0);
  }
  return nullptr;
}
bool ReadPoint(BFile* f, float p[3]) { return f->getfloat(&p[0]) && f->getfloat(&p[1]) && f->getfloat(&p[2]); }
void* Cmd_point(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float p[3];
  if (!ReadPoint(f, p)) return nullptr;
  DEActor3D* a = Actor(parser);
  if (!a) return nullptr;
  const VERTEX v = {p[0], p[1], p[2]};
  if (strcmp(keyword, "origin") == 0) {
    a->SetOrigin(p[0], p[1], p[2]);
    a->SetOriginalOrigin(&v);
    a->SetResetOrigin(&v);
  } else if (strcmp(keyword, "endPoint") == 0) {
    a->SetEndPoint(p[0], p[1], p[2]);
  }
  return nullptr;
}
void* Cmd_parent(BFile* f, DEParser* parser, char*, char*, void*) {
  BString line;
  f->readUntilEOLBStr(line, true);
  DEActor3D* a = Actor(parser);
  if (!a) return nullptr;
  DEActor3D* target = DE_FindAnyNamedActorItem(parser->Scene(), line.c_str());
  if (!target && (gIOFlags & kIOAddLights) && parser->Scene()) target = parser->Scene()->GetActorByInternalName(line.c_str());
  if (!target && strcmp(line.c_str(), "UNIVERSE") == 0 && parser->Scene()) target = parser->Scene()->GetActorByInternalName("UNIVERSE");
  if (target && target != a && !target->IsDescendentOf(a)) a->SetParentByActor(target);
  return nullptr;
}
void* Cmd_displayMode(BFile* f, DEParser* parser, char*, char*, void*) {
  char word[64];
  if (!f->getword(word, sizeof word)) return nullptr;
  if (DEActor3D* a = Actor(parser)) a->SetDisplayStyleValue(DEReadDisplayStyle(word));
  return nullptr;
}

// The figure geometry file named by "figureResFile", as read.
void* Cmd_geomHandlerGeom(BFile* f, DEParser* parser, char*, char*, void*) {
  long n = 0;
  if (!f->getlong(&n)) return nullptr;
  char name[256];
  f->readUntilEOL(name, sizeof name, true);
  DEActor3D* a = Actor(parser);
  if (!gGeomHandler || !a) return nullptr;
  const char* file = gFigureScriptName;
  if (!*file || strcmp(file, "none") == 0) return nullptr;
  if (!gGeomHandler->FileLoaded(gDefaultVolumeRefNum, gDefaultDirID, file) &&
      !gGeomHandler->LoadFigureGeomsFromObjFile(file, false)) {
    DESceneReadWarning("The geometry file could not be read:", file);
    return nullptr;
  }
  GEOM* geom = gGeomHandler->FindGeomByNameAndType(name, 0, 0, true, true, file, gDefaultVolumeRefNum, gDefaultDirID);
  if (!geom) return nullptr;
  if (a->SetGeom(geom, nullptr, true, nullptr) == -1) return nullptr;
  a->SetStorageInfo(2, n, name, file);
  return nullptr;
}
void* Cmd_objFileGeom(BFile* f, DEParser* parser, char*, char*, void*) {
  long volume = 0, folder = 0;
  if (!f->getlong(&volume) || !f->getlong(&folder)) return nullptr;
  char name[1024];
  f->readUntilEOL(name, sizeof name, true);
  DEActor3D* a = Actor(parser);
  if (!a) return nullptr;
  BString found;
  // The file search keeps to the content, application and scene folders.
  GEOM* geom = Dravo_FindAndReadWavefront(name, nullptr, &found);
  if (!geom) {
    DESceneReadWarning("The geometry file could not be read:", name);
    return nullptr;
  }
  a->SetGeom(geom, nullptr, true, nullptr);
  a->SetStorageInfo(6, 0, nullptr, name);
  return nullptr;
}

void* Cmd_weightMap(BFile* f, DEParser* parser, char*, char* name, void*) {
  DEActor3D* a = Actor(parser);
  if (!a) {
    DEParser::IgnoreNextBlock(f);
    return nullptr;
  }
  DEWeightMap* map = a->AddWeightMap(name ? name : "");
  DEReadWeightMapBlock(f, parser, map);
  if (map && a->Geom() && a->Geom()->numbVerts > map->NumValues()) map->Allocate(a->Geom()->numbVerts, 0.0f);
  return nullptr;
}

void* Cmd_customData(BFile* f, DEParser* parser, char*, char*, void*) {
  struct Local {
    static void* data(BFile* file, DEParser* p, char*, char*, void*) {
      char key[256];
      int a = 0, b = 0;
      BString value;
      if (!file->getword(key, sizeof key) || !file->getint(&a) || !file->getint(&b)) return nullptr;
      file->readUntilEOLBStr(value, false);
      if (DEActor3D* actor = static_cast<DEActor3D*>(p->Data())) actor->SetCustomData(key, value.c_str(), a != 0, b != 0);
      return nullptr;
    }
  };
  DEActor3D* a = Actor(parser);
  if (!a) {
    DEParser::IgnoreNextBlock(f);
    return nullptr;
  }
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetData(a);
  sub.AddCommand("data", Local::data, false);
  // Values are kept exactly as written: no text expansion while reading.
  BZFileSpecialFunctionsBStrProc saved = gBZFileSpecialFunctionsBStrProc;
  gBZFileSpecialFunctionsBStrProc = nullptr;
  sub.ParseAsciiStream(f);
  gBZFileSpecialFunctionsBStrProc = saved;
  return nullptr;
}

void* Cmd_vertexItem(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  char name[32];
  if (!f->getword(name, sizeof name)) return nullptr;
  DEActor3D* a = Actor(parser);
  DEParser* top = parser->Scene() ? parser->Scene()->fParser : nullptr;
  const float* v = top ? static_cast<const float*>(top->GetNamedItem("vertex", name)) : nullptr;
  if (!a || !v) return nullptr;
  if (strcmp(keyword, "endPointVertex") == 0) {
    a->SetEndPoint(v[0], v[1], v[2]);
  } else {
    const VERTEX p = {v[0], v[1], v[2]};
    a->SetOrigin(p.x, p.y, p.z);
    a->SetOriginalOrigin(&p);
    a->SetResetOrigin(&p);
  }
  return nullptr;
}

void RegisterActorKeywords(DEParser& p) {
  p.AddCommand("off", Cmd_onOff, false);
  p.AddCommand("on", Cmd_onOff, false);
  p.AddCommand("name", Cmd_name, false);
  for (const char* k : {"hidden", "customMaterial", "bend", "castsShadow", "locked", "includeInDepthCue"})
    p.AddCommand(k, Cmd_int, false);
  for (const char* k : {"origin", "endPoint", "conformEndPoint"}) p.AddCommand(k, Cmd_point, false);
  p.AddCommand("channels", actorBlockCmd_channelsBlock, false);
  p.AddCommand("ikchannels", actorBlockCmd_channelsBlock, false);
  p.AddCommand("parent", Cmd_parent, false);
  p.AddCommand("displayMode", Cmd_displayMode, false);
  p.AddCommand("geomHandlerGeom", Cmd_geomHandlerGeom, false);
  p.AddCommand("objFileGeom", Cmd_objFileGeom, false);
  p.AddCommand("weightMap", Cmd_weightMap, true);
  p.AddCommand("customData", Cmd_customData, false);
  for (const char* k : {"endPointVertex", "setOffsetVertex"}) p.AddCommand(k, Cmd_vertexItem, false);
  for (const char* k : {"vertsGroup", "alternateGeom", "geomCustom"}) p.AddCommand(k, varnikDocCmd_skipBlock, true);
}

bool InEnabledChains(DEActor3D* a) {
  DEInkyChain* link = a->IKChain();
  DEInkyChain* goal = a->GoalChain();
  if (!link && !goal) return false;
  if (link && !link->GetOnOff()) return false;
  if (goal && !goal->GetOnOff()) return false;
  return true;
}

}  // namespace

int DEReadDisplayStyle(const char* word) {
  static const struct {
    const char* word;
    int style;
  } kStyles[] = {{"WIREFRAME", 1},     {"BACKFACE", 1},      {"EDGESONLY", 2},      {"SILHOUETTE", 3},
                 {"HIDLINE", 4},       {"SHADED", 5},        {"SMOOTHSHADE", 5},    {"SHADEDOUTLINE", 6},
                 {"SKETCHSHADED", 7},  {"FLATSHADED", 8},    {"USEPARENT", 9},      {"TEXTURESHADED", 10},
                 {"SMOOTHLINED", 14},  {"FLATLINED", 15},    {"CARTOONNOLINE", 16}, {"TEXTURELINED", 17}};
  for (const auto& s : kStyles)
    if (word && strcmp(word, s.word) == 0) return s.style;
  return 1;
}

void* varnikDocCmd_actorBlock(BFile* file, DEParser* parser, char* keyword, char* name, void* data) {
  DEScene* scene = parser->Scene();
  const char* actorName = name ? name : "";
  if (!*actorName) DravoLogMessage("Warning", "Warning; creating an actor with no name!");
  DEActor3D* actor = static_cast<DEActor3D*>(data);
  const int64_t F = gIOFlags;
  // The IK gate: a read of IK chains only reads actors of switched-on
  // chains; it decides before anything is created.
  const bool ikGate = (F & kIOIKChannels) && !(gIOFlags2 & kIO2ReposeSecondPass);
  if (!actor && scene) {
    const bool fresh = !(F & kIOMergeIntoExisting) ||
                       (OneOf(keyword, {"prop", "controlProp", "controlHandleProp", "hairProp", "groupingObject"}) &&
                        (F & kIOPosePropChannels)) ||
                       (OneOf(keyword, {"curveProp", "baseProp", "magnetDeformerProp", "sphereZoneProp"}) &&
                        (F & kIODeformerPropChans));
    if (fresh) {
      DEActor3D* found = scene->GetActorByInternalName(actorName);
      if (found && (strcmp(found->GetInternalName(), "UNIVERSE") == 0 || strcmp(found->GetInternalName(), "GROUND") == 0))
        actor = found;
    } else {
      actor = scene->GetActorByInternalName(actorName);
      if (!actor && scene->CurrentFigure()) actor = scene->CurrentFigure()->FindBodyPartByInternalName(actorName);
      if (strcmp(actorName, "$CURRENT") == 0) actor = scene->ParsingDollarCurrentActor();
      if (actor && (F & kIOPoseRead) && actor->IsA(DESceneObject::kBodyPart) && actor->Figure() &&
          actor->Figure() != scene->CurrentFigure())
        actor = nullptr;
      if (!actor && (F & kIOPoseRead)) {
        DEParser::IgnoreNextBlock(file);
        return nullptr;
      }
    }
    if (!actor) {
      if (ikGate) {
        // A new actor is in no chain: nothing is made.
        DEParser::IgnoreNextBlock(file);
        return nullptr;
      }
      int id = DESceneObject::kBodyPart;
      for (const KindRow& row : kKinds)
        if (strcmp(keyword, row.keyword) == 0) {
          id = row.id;
          break;
        }
      actor = static_cast<DEActor3D*>(DEScene::CreateObject(id, scene, scene->Handler()));
      if (!actor) {
        DEParser::IgnoreNextBlock(file);
        return nullptr;
      }
      const bool unique = strchr(actorName, ':') == nullptr;
      actor->SetInternalName(actorName, false, unique);
      actor->SetName(actorName, false, unique);
      scene->AddActorToEnd(actor, false, false);
    }
  }
  if (!actor) {
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  if (ikGate && !InEnabledChains(actor)) {
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  DEParser sub;
  sub.SetScene(scene);
  sub.SetItemName(*actorName ? actorName : "actorWithNoName");
  sub.SetData(actor);
  RegisterActorKeywords(sub);
  sub.ParseAsciiStream(file);
  if (gMemAllocFailed) return nullptr;
  actor->MergeInterpWithParms();
  MatchJointsToGimbals(actor);
  if (scene) scene->AddOriginChangedActor(actor);
  return actor;
}
