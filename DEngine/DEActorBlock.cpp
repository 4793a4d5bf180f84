// Reading actor blocks.
#include "DEActorBlock.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "BAcmSpline.h"
#include "BFile.h"
#include "BFileSearch.h"
#include "BSFile.h"
#include "BStitchProperties.h"
#include "BVertGroupProperty.h"
#include "BString.h"
#include "CatmullRomSpline.h"
#include "DEActor3D.h"
#include "DEControlProp.h"
#include "DEBaseProp.h"
#include "DEChannelsBlock.h"
#include "DEDeformerProp.h"
#include "DEDocCommands.h"
#include "DEDynamicParentsManager.h"
#include "DEFigure.h"
#include "DEGeomBlock.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEGluePoint.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DEMaterialBlock.h"
#include "DEMeasurement.h"
#include "DEInkyChain.h"
#include "DEUniverse.h"
#include "DEParm.h"
#include "DECurveProp.h"
#include "DEParser.h"
#include "DEPath.h"
#include "DEMorphCreationModeData.h"
#include "DEMorphPuttyProperty.h"
#include "DEScene.h"
#include "DESceneReader.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"
#include "MEM.h"
#include "PB_Assert.h"

namespace {

// Room for any file name the system can open: a name cut shorter could
// name another file, which would be read, or saved in its place.
constexpr int kPathRoom = PATH_MAX + 8;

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
  } else if (strcmp(keyword, "dynamicsLock") == 0) {
    a->SetDynamicsLock(v != 0);
  }
  return nullptr;
}
// A point of the actor (origin, end point, orientation and the like). One
// with a coordinate that is no finite number ("1e400") is refused with a
// warning and the actor keeps the point it had: an infinite origin bends
// the figure's geometry out of shape, and it is written as a word the
// reader takes for no number, so the saved scene would read back otherwise.
// The three coordinates stand on the keyword's line: a line one short
// would take the next line's keyword for the last of them ("endPoint" reads
// as 0, its "e" an exponent), and that line's point would be lost. A word
// that is no number ("nan", "-nan") is refused the same way.
bool ReadPoint(BFile* f, const char* keyword, float p[3]) {
  float read[3];
  for (float& v : read) {
    if (!DEValueFollows(f)) {
      DEWarnValue(f, keyword, "has fewer than three coordinates; the point is not taken");
      return false;
    }
    const int c = f->getc();
    f->ungetc(c);
    double value = 0.0;
    char word[64] = "";
    const bool number = (isdigit(c) || c == '-' || c == '.') && DEReadNumber(f, &value, word, sizeof word);
    if (!number) {
      if (!*word && !f->getword(word, sizeof word)) word[0] = '\0';
      DEWarnValue(f, keyword,
                  BString::Format("has the coordinate %s, which is not a number; the point is not taken", word).c_str());
      return false;
    }
    v = static_cast<float>(value);
    if (!std::isfinite(value) || !std::isfinite(v)) {
      DEWarnValue(f, keyword, "has a coordinate that is not a finite number; the point is not taken");
      return false;
    }
  }
  p[0] = read[0], p[1] = read[1], p[2] = read[2];
  return true;
}

// The origin a file gives the actor. A static origin's channels, read
// before it, take it too, as they do when the origin is moved in the
// program: a file whose channels hold another origin would otherwise have
// them take the origin back when they apply, and move the end point, which
// follows those channels from the original origin, off by the difference.
// Channels keyed without a static curve keep their keys.
void TakeOrigin(DEActor3D* a, const VERTEX& v) {
  static const int kCodes[3] = {17, 19, 21};
  if (!a->AnimatableOrigin())
    for (int axis = 0; axis < 3; ++axis) {
      DEParm* channel = a->FindParmByCode(kCodes[axis]);
      if (!channel || !channel->Interp() || !channel->Interp()->GetStaticStatus()) continue;
      channel->SetInitValue((&v.x)[axis], false);
      channel->SetValue((&v.x)[axis]);
    }
  a->SetOrigin(v.x, v.y, v.z);
  a->SetOriginalOrigin(&v);
  a->SetResetOrigin(&v);
}

void* Cmd_point(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float p[3];
  if (!ReadPoint(f, keyword, p)) return nullptr;
  DEActor3D* a = Actor(parser);
  if (!a) return nullptr;
  const VERTEX v = {p[0], p[1], p[2]};
  if (strcmp(keyword, "origin") == 0) {
    TakeOrigin(a, v);
  } else if (strcmp(keyword, "endPoint") == 0) {
    a->SetEndPoint(p[0], p[1], p[2]);
    // The writer leaves the conforming end point out where it is the end
    // point; a "conformEndPoint" line, written after this one, overrides.
    a->SetConformEndPoint(p[0], p[1], p[2]);
  }
  return nullptr;
}
DEActor3D* ParentLookup(DEParser* parser, const char* text);
void* Cmd_parent(BFile* f, DEParser* parser, char*, char*, void*) {
  BString line;
  f->readUntilEOLBStr(line, true);
  DEActor3D* a = Actor(parser);
  if (!a) return nullptr;
  DEActor3D* target = ParentLookup(parser, line.c_str());
  if (target && target != a && !a->LiesAbove(target)) a->SetParentByActor(target);
  return nullptr;
}
// Resolved as "parent" is; only a control handle prop takes it.
void* Cmd_actorToControl(BFile* f, DEParser* parser, char*, char*, void*) {
  BString line;
  f->readUntilEOLBStr(line, true);
  DEActor3D* a = Actor(parser);
  if (!a || a->ObjectID() != DESceneObject::kControlHandleProp) return nullptr;
  DEActor3D* target = ParentLookup(parser, line.c_str());
  if (target) static_cast<DEControlHandleProp*>(a)->SetActorToControl(target);
  return nullptr;
}
void* Cmd_displayMode(BFile* f, DEParser* parser, char*, char*, void*) {
  char word[64];
  if (!DEReadWordInto(f, word, sizeof word)) return nullptr;
  if (DEActor3D* a = Actor(parser)) a->SetDisplayStyleValue(DEReadDisplayStyle(word));
  return nullptr;
}

// Gives the actor a mesh of the geometry cache, with the use the caller took
// of it. An actor that shows that mesh already holds a use of it, so the one
// just taken goes back: a block naming the same mesh twice leaves one use.
int SetCachedGeom(DEActor3D* a, GEOM* geom) {
  const bool shown = geom == a->Geom();
  const int result = a->SetGeom(geom, nullptr, true, nullptr);
  if (shown) gGeomHandler->DecrementUseOfGeom(geom);
  return result;
}

// Whether two paths name one existing file.
bool SameFile(const char* a, const char* b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The figure geometry file named by "figureResFile", as read.
void* Cmd_geomHandlerGeom(BFile* f, DEParser* parser, char*, char*, void*) {
  long n = 0;
  if (!f->getlong(&n)) return nullptr;
  // Group names, like file names, are read whole (kPathRoom): cut, a name
  // could be another group's or file's, whose mesh would be taken.
  char name[kPathRoom];
  DEReadLineInto(f, name, sizeof name, true);
  DEActor3D* a = Actor(parser);
  if (!gGeomHandler || !a) return nullptr;
  const char* file = gFigureScriptName;
  if (!*file || strcmp(file, "none") == 0) {
    // The figure's file is missing: the part keeps naming its geometry, so
    // that a save writes the line again and the mesh comes back with the file.
    if (gFigureMissingName[0]) a->SetStorageInfo(2, n, name, gFigureMissingName);
    return nullptr;
  }
  if (!gGeomHandler->FileLoaded(gDefaultVolumeRefNum, gDefaultDirID, file) &&
      !gGeomHandler->LoadFigureGeomsFromObjFile(file, false)) {
    DESceneReadWarning("The geometry file could not be read:", file);
    return nullptr;
  }
  GEOM* geom = gGeomHandler->FindGeomByNameAndType(name, 0, 0, true, true, file, gDefaultVolumeRefNum, gDefaultDirID);
  if (!geom) {
    // The actor keeps what it had (mostly nothing): a body part the
    // picture lacks is told, with the name the file does not hold.
    DravoWarnUser(BString::Format("The figure geometry file %s holds no group %s that %s names (\"geomHandlerGeom\"); "
                                  "that actor gets no mesh from it.",
                                  file, name, a->GetInternalName())
                      .c_str());
    // An actor left without a mesh keeps naming the geometry, so that a save
    // writes the line again and the right file gives the mesh back.
    if (!a->Geom()) a->SetStorageInfo(2, n, name, file);
    return nullptr;
  }
  if (SetCachedGeom(a, geom) == -1) return nullptr;
  a->SetStorageInfo(2, n, name, file);
  return nullptr;
}
void* Cmd_objFileGeom(BFile* f, DEParser* parser, char*, char*, void*) {
  long volume = 0, folder = 0;
  if (!f->getlong(&volume) || !f->getlong(&folder)) return nullptr;
  char name[kPathRoom];
  DEReadLineInto(f, name, sizeof name, true);
  DEActor3D* a = Actor(parser);
  if (!a) return nullptr;
  BString found;
  // The file search keeps to the content, application and scene folders.
  DEObjReadNotes notes;
  GEOM* geom = Dravo_FindAndReadWavefront(name, nullptr, &found, &notes);
  DEWarnObjRead(name, notes);
  if (geom) a->SetGeom(geom, nullptr, true, nullptr);
  // The file stays named even when it could not be read, so that a save
  // keeps the reference and the mesh comes back once the file is there.
  a->SetStorageInfo(6, 0, nullptr, name);
  // A relative name read beside the scene names a file of that folder only:
  // the file is kept, so that a save elsewhere still names it.
  BString beside;
  if (geom && DEFindBesideScene(name, BFileSearch::kFileTypeGeom, beside) && SameFile(beside.c_str(), found.c_str()))
    a->SetStorageFileBesideScene(beside.c_str());
  return nullptr;
}

// A named geometry of a geometry bundle file: the file on the keyword's
// line, the geometry's name on the next.
void* Cmd_geomGroupFromFile(BFile* f, DEParser* parser, char*, char*, void*) {
  long volume = 0, folder = 0;
  if (!f->getlong(&volume) || !f->getlong(&folder)) return nullptr;
  char file[kPathRoom], name[kPathRoom];
  DEReadLineInto(f, file, sizeof file, true);
  DEReadLineInto(f, name, sizeof name, true);
  DEActor3D* a = Actor(parser);
  if (!a || !gGeomHandler) return nullptr;
  const int64_t vol = volume ? volume : gDefaultVolumeRefNum;
  const int64_t dir = folder ? folder : gDefaultDirID;
  if (gIOFlags & kIOScriptNameFromRead) a->SetStorageInfo(1, 0, nullptr, nullptr);
  // Bundles outside the scene's, content and application folders are refused.
  BString full;
  // An actor left without a mesh keeps naming the bundle as read and its
  // geometry, so that a save writes them again; the name is not opened.
  const auto keep = [&]() {
    if (!a->Geom()) a->SetStorageInfo(4, 0, name, file);
  };
  if (!ResolveIncludedScript(file, full)) {
    DESceneReadWarning("The geometry bundle is refused or missing:", file);
    keep();
    return nullptr;
  }
  if (!gGeomHandler->LoadFigureGeomsFromDVXFile(vol, dir, full.c_str(), false)) {
    keep();
    return nullptr;
  }
  // The actor keeps the mesh however the name is read, so it takes a use.
  GEOM* geom = gGeomHandler->FindGeomByNameAndType(name, 0, 0, true, true, full.c_str(), vol, dir);
  if (geom && SetCachedGeom(a, geom) == 0)
    a->SetStorageInfo(4, 0, name, full.c_str());
  else if (!geom)
    keep();
  return nullptr;
}

// The binary morph file of the actor, kept as an attribute that the writer
// turns back into its line; a second one replaces the first.
void* Cmd_morphDmdFile(BFile* f, DEParser* parser, char*, char*, void*) {
  char text[kPathRoom];
  DEReadLineInto(f, text, sizeof text, true);
  DEActor3D* a = Actor(parser);
  if (!a) return nullptr;
  static const char kMorphFile[] = "cmdMorphDmdFile:";
  if (a->RemoveAttributeContaining(kMorphFile)) PB_CallAssert_("DEngine/DEActorBlock", __LINE__);
  a->AddAttribute(BString::Format("%s%s", kMorphFile, text).c_str());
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
  DEActor3D* a = Actor(parser);
  if (!a) {
    DEParser::IgnoreNextBlock(f);
    return nullptr;
  }
  DEReadCustomDataBlock(f, parser, a, [](void* target, const char* key, const BString& value, bool first,
                                         bool second) {
    static_cast<DEActor3D*>(target)->SetCustomData(key, value.c_str(), first, second);
  });
  return nullptr;
}

// ---- vertex groups --------------------------------------------------------------

// A vertex group block's parsers carry the actor and the group.
struct StitchContext {
  DEActor3D* actor;
  BVertGroupProperty* group;
};

BVertGroupProperty* CurrentGroup(DEParser* parser) {
  StitchContext* c = static_cast<StitchContext*>(parser->Data());
  return c ? c->group : nullptr;
}

// The most vertices a group of an actor without a mesh keeps.
constexpr long kMaxMeshlessGroupVerts = 50000000;

void* VertsGroup_v(BFile* f, DEParser* parser, char*, char*, void*) {
  long i = 0;
  BVertGroupProperty* g = CurrentGroup(parser);
  if (!f->getlong(&i) || !g || i < 0) return nullptr;
  // An actor whose mesh is missing (its file is not there) has no vertex
  // count to size the group by: the group keeps the vertices it lists, so
  // that a save writes them again and the mesh finds its group once the
  // file is back. With a mesh, vertices past it are ignored.
  const StitchContext* c = static_cast<const StitchContext*>(parser->Data());
  if (c && c->actor && !c->actor->Geom() && i >= g->fVertBits.GetSize() && i < kMaxMeshlessGroupVerts)
    g->fVertBits.SetSize(static_cast<int>(i + 1));
  if (i < g->fVertBits.GetSize()) g->fVertBits.SetBit(static_cast<int>(i));
  return nullptr;
}

struct StitchField {
  const char* keyword;
  float BStitchProperties::*real;
};
const StitchField kStitchReals[] = {
    {"U_Bend_Resistance", &BStitchProperties::uBendResistance},
    {"V_Bend_Resistance", &BStitchProperties::vBendResistance},
    {"U_Stretch_Resistance", &BStitchProperties::uStretchResistance},
    {"V_Stretch_Resistance", &BStitchProperties::vStretchResistance},
    {"Shear_Resistance", &BStitchProperties::shearResistance},
    {"U_Scale", &BStitchProperties::uScale},
    {"V_Scale", &BStitchProperties::vScale},
    {"Density", &BStitchProperties::density},
    {"Thickness", &BStitchProperties::thickness},
    {"Spring_Resistance", &BStitchProperties::springResistance},
    {"Air_Damping", &BStitchProperties::airDamping},
    {"Dynamic_Friction", &BStitchProperties::dynamicFriction},
    {"Static_Friction", &BStitchProperties::staticFriction},
    {"Friction_Velocity_Cutoff", &BStitchProperties::frictionVelocityCutoff},
    {"Cloth_Cloth_Force", &BStitchProperties::clothClothForce},
    {"U_Bend_Rate", &BStitchProperties::uBendRate},
    {"V_Bend_Rate", &BStitchProperties::vBendRate},
    {"Cloth_Cloth_Friction", &BStitchProperties::clothClothFriction},
    {"Damping_Stretch", &BStitchProperties::dampingStretch},
};

void* Stitch_real(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  StitchContext* c = static_cast<StitchContext*>(parser->Data());
  BStitchProperties* p = c ? c->actor->VertsGroupStitch(c->group) : nullptr;
  float v = 0.0f;
  // A setting past the float range would feed the cloth solver infinity
  // and be saved as a word the reader takes for no number: it is refused,
  // told, and the setting kept.
  if (!p || !DEReadFiniteFloat(f, keyword, &v)) return nullptr;
  for (const StitchField& field : kStitchReals)
    if (strcmp(field.keyword, keyword) == 0) p->*field.real = v;
  return nullptr;
}
void* Stitch_int(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  StitchContext* c = static_cast<StitchContext*>(parser->Data());
  BStitchProperties* p = c ? c->actor->VertsGroupStitch(c->group) : nullptr;
  int v = 0;
  if (!p || !f->getint(&v)) return nullptr;
  if (strcmp(keyword, "get_friction_from_solid") == 0) p->frictionFromSolid = v != 0;
  if (strcmp(keyword, "anisotropic") == 0) p->anisotropic = v != 0;
  if (strcmp(keyword, "Use_Edge_Springs") == 0) p->edgeSprings = v;
  return nullptr;
}

void* Cmd_vertsGroup(BFile* f, DEParser* parser, char*, char* name, void*) {
  struct Local {
    static void* stitch(BFile* file, DEParser* p, char*, char*, void*) {
      DEParser sub;
      sub.SetScene(p->Scene());
      sub.SetData(p->Data());
      for (const StitchField& field : kStitchReals) sub.AddCommand(field.keyword, Stitch_real, false);
      for (const char* k : {"get_friction_from_solid", "Use_Edge_Springs", "anisotropic"})
        sub.AddCommand(k, Stitch_int, false);
      sub.ParseAsciiStream(file);
      return nullptr;
    }
  };
  DEActor3D* a = Actor(parser);
  if (!a) {
    DEParser::IgnoreNextBlock(f);
    return nullptr;
  }
  char groupName[32];
  const size_t n = strnlen(name ? name : "", sizeof groupName - 1);
  memcpy(groupName, name ? name : "", n);
  groupName[n] = '\0';
  if (!groupName[0]) {
    DravoLogMessage("Warning", "Warning; creating a vertex group with no name!");
    strcpy(groupName, "groupWithNoName");
  }
  BVertGroupProperty* g = a->AddVertsGroupByName(groupName);
  if (!g) {
    DEParser::IgnoreNextBlock(f);
    return nullptr;
  }
  if (a->Geom() && a->Geom()->numbVerts >= 0 && a->Geom()->numbVerts <= 0x7fffffff)
    g->fVertBits.SetSize(static_cast<int>(a->Geom()->numbVerts));
  StitchContext context = {a, g};
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetData(&context);
  sub.AddCommand("v", VertsGroup_v, false);
  sub.AddCommand("stitchVertsGroupProperties", Local::stitch, false);
  sub.ParseAsciiStream(f);
  return nullptr;
}

// ---- prop, deformer, measurement and path keywords ------------------------------
// Each setting goes to the class that uses it; a keyword meant for another
// kind of actor changes nothing.

void* Prop_curve(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  // The count is not used: the "pt" lines that follow make the curve.
  DECurveProp* curve = dynamic_cast<DECurveProp*>(Actor(parser));
  if (strcmp(keyword, "numControlPts") == 0) {
    long n = 0;
    if (f->getlong(&n) && curve) curve->EmptyCurve();
  } else if (strcmp(keyword, "pt") == 0) {
    float v[3];
    for (float& x : v) {
      // A point short of a coordinate would take the next line's keyword
      // or the block's brace for it.
      if (!DEValueFollows(f) || !f->getfloat(&x)) {
        DEWarnValue(f, keyword, "is short of a coordinate; the point is not taken");
        return nullptr;
      }
    }
    // A point that is not finite would be saved as a word the reader takes
    // for no number, and the curve through it is no curve: it is left out.
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
      DEWarnValue(f, keyword, "has a coordinate that is not a finite number; the point is not taken");
      return nullptr;
    }
    const VERTEX p{v[0], v[1], v[2]};
    if (curve) curve->AddPoint(&p);
  } else if (curve) {  // "calcCurve"
    curve->BuildGeomFromSpline();
    if (!curve->Geom() && curve->Curve() && curve->Curve()->samples->fCount > 0)
      DEWarnValue(f, keyword, "makes a curve beyond the range of numbers; the path is not shown");
  }
  return nullptr;
}

void* Prop_line(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  BString line;
  f->readUntilEOLBStr(line, true);
  DEActor3D* a = Actor(parser);
  if (!a) return nullptr;
  if (strcmp(keyword, "deformerProp") == 0) {
    // Only a deformer prop: the base is deleted with it and it with the base.
    DEActor3D* deformer = DE_FindAnyNamedActorItem(parser->Scene(), line.c_str());
    if (DEBaseProp* base = dynamic_cast<DEBaseProp*>(a))
      if (deformer && deformer->IsA(DESceneObject::kDeformerPropKind)) base->SetDeformerProp(deformer);
  } else if (strcmp(keyword, "zoneMap") == 0) {
    if (DEZoneProp* zone = dynamic_cast<DEZoneProp*>(a)) zone->SetWeightMapName(line);
  } else if (strcmp(keyword, "zoneGroups") == 0) {
    DEZoneProp* zone = dynamic_cast<DEZoneProp*>(a);
    if (!zone) return nullptr;
    // The whole line: every name between blanks, tabs and line ends, added
    // at once, so a forged line of very many names is not compared name by
    // name with all those before it.
    const std::string text(line.c_str());
    std::vector<std::string> names;
    size_t i = 0;
    while (i < text.size()) {
      const size_t start = text.find_first_not_of(" \t\r\n", i);
      if (start == std::string::npos) break;
      size_t end = text.find_first_of(" \t\r\n", start);
      if (end == std::string::npos) end = text.size();
      names.push_back(text.substr(start, end - start));
      i = end;
    }
    zone->AddZoneGroups(names);
    zone->SetUsingGroups(true);
  } else if (strcmp(keyword, "extLineScaleParm") == 0) {
    if (DEMeasurement* m = dynamic_cast<DEMeasurement*>(a)) m->SetExtLineScaleParm(a->FindParmByInternalName(line.c_str()));
  } else if (strcmp(keyword, "morphEditingParm") == 0) {
    if (DEParm* channel = a->FindParmByInternalName(line.c_str()))
      DEScene::smMorphCreationModeData.SetObjParmMapEntry(a, channel);
  }
  return nullptr;
}

void* Prop_number(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  DEActor3D* a = Actor(parser);
  if (strcmp(keyword, "slack") == 0) {
    float v = 0.0f;
    if (f->getfloat(&v))
      if (auto* poly = dynamic_cast<DEMeasurementPolyline*>(a)) poly->SetSlack(v);
    return nullptr;
  }
  if (strcmp(keyword, "waveType") == 0) {
    // The type is written as its unsigned 32-bit value and read back from
    // its low 32 bits, so a negative type comes back. Read as an int, the
    // unsigned value stopped at the int's top and the type was lost.
    double d = 0.0;
    if (!f->getdouble(&d) || !a) return nullptr;
    if (auto* wave = dynamic_cast<DEWaveDeformerProp*>(a))
      if (std::fabs(d) < 9.0e18)
        wave->SetWaveType(static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(d))));
    return nullptr;
  }
  long v = 0;
  if (!f->getlong(&v) || !a) return nullptr;
  DEWaveDeformerProp* wave = dynamic_cast<DEWaveDeformerProp*>(a);
  DEMagnetDeformerProp* magnet = dynamic_cast<DEMagnetDeformerProp*>(a);
  DEZoneProp* zone = dynamic_cast<DEZoneProp*>(a);
  if (strcmp(keyword, "alongNormals") == 0 && wave) wave->SetAlongNormals(v != 0 ? 1 : 0);
  // Only a magnet moves its vertices one by one; no other deformer uses it.
  if (strcmp(keyword, "transformPerVertex") == 0 && magnet)
    magnet->SetTransformPerVertex(static_cast<unsigned char>(v & 0xFF));
  if (strcmp(keyword, "usingGroups") == 0 && zone) zone->SetUsingGroups(v == 1);
  if (strcmp(keyword, "usesWeightMap") == 0 && zone) zone->SetUsesWeightMap(v == 1);
  DEMeasurement* m = dynamic_cast<DEMeasurement*>(a);
  DEMeasurementPolyline* poly = dynamic_cast<DEMeasurementPolyline*>(a);
  if (strcmp(keyword, "alignment") == 0 && m) m->SetAlignment(static_cast<int32_t>(v));
  if (strcmp(keyword, "calloutStyle") == 0 && m) m->SetCalloutStyle(static_cast<int32_t>(v));
  if (strcmp(keyword, "splineType") == 0 && poly) poly->fSplineType = static_cast<int32_t>(v);
  if (strcmp(keyword, "closed") == 0 && poly) poly->fClosed = v != 0;
  return nullptr;
}

void* Prop_falloff(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  DEActor3D* a = Actor(parser);
  BAcmSpline* curve = dynamic_cast<DEZoneProp*>(a) ? static_cast<DEZoneProp*>(a)->FalloffCurve() : nullptr;
  if (strcmp(keyword, "falloffCpt") == 0) {
    float x = 0.0f, y = 0.0f;
    if (!f->getfloat(&x) || !f->getfloat(&y)) return nullptr;
    // Points of a curve are few; a file may not grow one without bound.
    // The curve is made again with each point: a block whose points are not
    // followed by its end (cut short, or a point after the end) would
    // otherwise weigh by a curve that is not the one through its points,
    // and weigh otherwise once saved and read again. With the end read
    // last, the curve is the same.
    if (curve && std::isfinite(x) && std::isfinite(y) && curve->GetNumberOfSplinePoints() < 1000)
      curve->AddSplinePoint(x, y, 1);
    return nullptr;
  }
  if (!curve) return nullptr;
  if (strcmp(keyword, "newFalloffCurve") == 0) {
    for (short n = curve->GetNumberOfSplinePoints(); n >= 1; --n) curve->DeleteSplinePoint(n);
  } else {  // "endFalloffCurve"
    curve->CreateCoefficients();
  }
  return nullptr;
}

// Rebuilds the mesh of the props that make their own.
void* Prop_buildSphere(BFile*, DEParser* parser, char*, char*, void*) {
  DEActor3D* a = Actor(parser);
  if (DEBaseProp* base = dynamic_cast<DEBaseProp*>(a))
    base->BuildGeom();
  else if (DEDeformerProp* deformer = dynamic_cast<DEDeformerProp*>(a))
    deformer->BuildGeom();
  else if (DEZoneProp* zone = dynamic_cast<DEZoneProp*>(a))
    zone->BuildGeom();
  else if (DEGroupingObject* group = dynamic_cast<DEGroupingObject*>(a))
    group->BuildGeom();
  return nullptr;
}

void* Measurement_anthro(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  DEMeasurement* m = dynamic_cast<DEMeasurement*>(Actor(parser));
  if (strcmp(keyword, "anthroInfo_fig") == 0) {
    char word[256];
    if (DEReadWordInto(f, word, sizeof word) && m) m->AnthroInfo().figureName = word;
    return nullptr;
  }
  int v[2];
  if (f->getint(&v[0]) && f->getint(&v[1]) && m) {
    m->AnthroInfo().database[0] = v[0];
    m->AnthroInfo().database[1] = v[1];
  }
  return nullptr;
}

// Points a measurement keeps from a file: far more than any measurement
// glues, while every added point stays cheap to copy and link.
constexpr long kMaxReadPoints = 1000;

void* Measurement_points(BFile* f, DEParser* parser, char*, char*, void*) {
  struct Local {
    static void* gluePoint(BFile* file, DEParser* p, char* keyword, char* name, void*) {
      DEMeasurement* m = static_cast<DEMeasurement*>(p->Data());
      DEGluePoint point;
      DEParser sub;
      sub.SetScene(p->Scene());
      sub.SetData(&point);
      varnikDocCmd_gluePointBlock(file, &sub, keyword, name, nullptr);
      if (!m || m->NumPoints() >= kMaxReadPoints || !m->CanAddMorePoints()) return nullptr;
      m->AddPoint(point);
      return nullptr;
    }
  };
  DEMeasurement* m = dynamic_cast<DEMeasurement*>(Actor(parser));
  if (!m) {
    DEParser::IgnoreNextBlock(f);
    return nullptr;
  }
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetData(m);
  sub.AddCommand("gluePoint", Local::gluePoint, false);
  sub.ParseAsciiStream(f);
  return nullptr;
}

void* Cmd_vertexItem(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  char name[32];
  if (!DEReadWordInto(f, name, sizeof name)) return nullptr;
  DEActor3D* a = Actor(parser);
  DEParser* top = parser->Scene() ? parser->Scene()->fParser : nullptr;
  const float* v = top ? static_cast<const float*>(top->GetNamedItem("vertex", name)) : nullptr;
  if (!a || !v) return nullptr;
  // A named vertex can leave the float range ("xMult" of a large value): the
  // point is refused as a point written out of range is.
  if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
    DEWarnValue(f, keyword, "names a vertex with a coordinate that is not a finite number; the point is not taken");
    return nullptr;
  }
  if (strcmp(keyword, "endPointVertex") == 0) {
    a->SetEndPoint(v[0], v[1], v[2]);
  } else {
    TakeOrigin(a, VERTEX{v[0], v[1], v[2]});
  }
  return nullptr;
}

// The actor a parent-like keyword names: an item of this file, or with
// bit 0x4000000 any actor of the scene.
DEActor3D* ParentLookup(DEParser* parser, const char* text) {
  DEScene* scene = parser->Scene();
  DEActor3D* target = DE_FindAnyNamedActorItem(scene, text);
  if (!target && scene && (gIOFlags & kIOAddLights)) {
    target = scene->GetActorByInternalName(text);
    if (!target) target = scene->GetActorByName(text);
  }
  if (!target && scene && strcmp(text, "UNIVERSE") == 0) target = scene->GetActorByInternalName("UNIVERSE");
  return target;
}

// The parent a "smartparent" line names. A prop set is read into a scene
// that may already hold that parent, so unlike the other parent keywords
// the scene's actors are searched too: those of the current figure only
// when the read is held to it, else by internal name and then by display
// name. A parent found nowhere is the universe.
DEActor3D* SmartParentLookup(DEParser* parser, const char* text) {
  DEScene* scene = parser->Scene();
  DEActor3D* target = DE_FindAnyNamedActorItem(scene, text);
  if (target || !scene) return target;
  if (gIOFlags & kIOCurrentFigureOnly) {
    if (DEFigure* figure = scene->CurrentFigure())
      for (long i = 0; i < figure->NumActors() && !target; ++i)
        if (DEActor3D* a = figure->ActorAt(i))
          if (actorInternalNameMatch(a, text)) target = a;
  } else {
    target = scene->GetActorByInternalName(text);
    if (!target) target = scene->GetActorByName(text);
  }
  return target ? target : scene->GetActorByInternalName("UNIVERSE");
}

void* Cmd_lineTarget(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  BString line;
  f->readUntilEOLBStr(line, true);
  DEActor3D* a = Actor(parser);
  if (!a) return nullptr;
  const bool smart = strcmp(keyword, "smartparent") == 0;
  DEActor3D* target = smart ? SmartParentLookup(parser, line.c_str()) : ParentLookup(parser, line.c_str());
  if (strcmp(keyword, "inkyParent") == 0) {
    // The parent an IK goal takes while its chain is on: without it a chain
    // read as on is never solved, its goal not being under its IK parent.
    if (target) a->SetIKParent(target);
  } else if (strcmp(keyword, "nonInkyParent") == 0) {
    if (target) a->SetNonInkyParent(target);
  } else if (strcmp(keyword, "conformingTarget") == 0) {
    if (target) a->SetConformingTarget(target, false, true);
  } else if (smart) {
    if ((gIOFlags & 0x800000) && !a->IsA(static_cast<DESceneObject::ID>(23))) return nullptr;
    a->SetFlag(0x10000000, true);
    if (target && target != a && !a->LiesAbove(target)) a->SetParentByActor(target);
  }
  return nullptr;
}

// ---- deformer and zone props ----------------------------------------------------------

// The named actor of the rest of the line, trimmed.
DEActor3D* NamedOnLine(BFile* f, DEParser* parser, std::string* nameOut = nullptr) {
  BString line;
  f->readUntilEOLBStr(line, true);
  std::string name = line.c_str();
  const size_t first = name.find_first_not_of(" \t\r");
  const size_t last = name.find_last_not_of(" \t\r");
  name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
  if (nameOut) *nameOut = name;
  return name.empty() ? nullptr : DE_FindAnyNamedActorItem(parser->Scene(), name.c_str());
}

// A magnet's base prop.
void* Cmd_baseProp(BFile* f, DEParser* parser, char*, char*, void*) {
  DEActor3D* base = NamedOnLine(f, parser);
  if (DEMagnetDeformerProp* magnet = dynamic_cast<DEMagnetDeformerProp*>(Actor(parser)))
    if (base) {
      magnet->SetBase(base);
      // The base names its magnet in turn.
      if (DEBaseProp* platform = dynamic_cast<DEBaseProp*>(base)) platform->SetDeformerProp(magnet);
    }
  return nullptr;
}

// A zone prop limiting a deformer prop.
void* Cmd_addZone(BFile* f, DEParser* parser, char*, char*, void*) {
  DEZoneProp* zone = dynamic_cast<DEZoneProp*>(NamedOnLine(f, parser));
  if (DEDeformerProp* prop = dynamic_cast<DEDeformerProp*>(Actor(parser)))
    if (zone) prop->AddZone(zone);
  return nullptr;
}

// An actor the deformer prop deforms.
void* Cmd_deformTarget(BFile* f, DEParser* parser, char*, char*, void*) {
  std::string name;
  DEActor3D* target = NamedOnLine(f, parser, &name);
  DEDeformerProp* prop = dynamic_cast<DEDeformerProp*>(Actor(parser));
  DEScene* scene = parser->Scene();
  if (!prop || name.empty()) return nullptr;
  if (!target && scene) target = scene->GetActorByInternalNameExactFirst(name.c_str());
  if (!target && scene) target = scene->GetActorByName(name.c_str());
  if (target) prop->AttachToActor(target, false);
  return nullptr;
}

void* Cmd_more(BFile* f, DEParser* parser, char* k, char*, void*) {
  long v = 0;
  if (!f->getlong(&v)) return nullptr;
  DEActor3D* a = Actor(parser);
  if (!a) return nullptr;
  DEActorRenderAttributes& r = a->RenderAttributes();
  auto bit = [&r](uint32_t b, bool on) { r.visibility = on ? (r.visibility | b) : (r.visibility & ~b); };
  if (strcmp(k, "useZBuffer") == 0) a->SetUseZBuffer(v != 0);
  else if (strcmp(k, "animatableOrigin") == 0) {
    if (v != 0 || !(gIOFlags & kIOPoseRead)) a->SetAnimatableOrigin(v != 0);
  } else if (strcmp(k, "animatableOrientation") == 0) {
    if (v != 0 || !(gIOFlags & kIOPoseRead)) a->SetAnimatableOrientation(v != 0);
  } else if (strcmp(k, "backfaceCull") == 0) r.backfaceCull = v != 0;
  else if (strcmp(k, "visibleInReflections") == 0) bit(0x2, v != 0);
  else if (strcmp(k, "visibleInRender") == 0) bit(0x1, v != 0);
  else if (strcmp(k, "visibleInCamera") == 0) bit(0x8, v != 0);
  else if (strcmp(k, "visibleInIDL") == 0) bit(0x4, v != 0);
  else if (strcmp(k, "smoothPolys") == 0) r.smoothPolys = v != 0;
  else if (strcmp(k, "subdivLevels") == 0 && v >= 0 && v <= 8) a->SetSubdivLevel(static_cast<int>(v));
  // Held to the levels "subdivLevels" takes: each level quadruples the
  // faces a render makes, so a damaged file may not ask for millions.
  else if (strcmp(k, "subdivRenderLevels") == 0 && v >= 0 && v <= 8) a->SetSubdivRenderLevel(static_cast<int>(v));
  else if (strcmp(k, "backfaceBehavior") == 0) a->SetBackfaceBehavior(static_cast<int>(v));
  else if (strcmp(k, "collisionDetection") == 0) a->fCollisionDetection = v != 0 ? 1 : 0;
  else if (strcmp(k, "dynamicParent") == 0) {
    a->SetDynamicParentOn(v != 0);
    // Registered whatever the value, so the scene's manager knows the actor.
    if (DEScene* scene = a->Scene() ? a->Scene() : parser->Scene())
      if (scene->fDynamicParents) scene->fDynamicParents->AddDynamicParentActor(a);
  } else if (strcmp(k, "addToMenu") == 0) {
    DEScene* scene = a->Scene() ? a->Scene() : parser->Scene();
    if (v != 0 && scene) scene->AddActorToMenu(a->GetName(), a);
  }
  else if (strcmp(k, "subdivideWithFigure") == 0) a->SetSubdivideWithFigure(v != 0);
  else if (strcmp(k, "freeTranslates") == 0) a->SetFreeTranslates(v != 0);
  else if (strcmp(k, "alwaysDisplayOrigin") == 0) a->SetAlwaysDisplayOrigin(v != 0);
  else if (strcmp(k, "displayOrigin") == 0 && !a->IsA(DESceneObject::kBodyPart)) a->SetAlwaysDisplayOrigin(v != 0);
  return nullptr;
}

void* Cmd_moreFloat(BFile* f, DEParser* parser, char* k, char*, void*) {
  float v = 0.0f;
  // One that is not finite would be saved as a word the reader takes for no
  // number: refused, and the actor keeps its value.
  if (!DEReadFiniteFloat(f, k, &v)) return nullptr;
  DEActor3D* a = Actor(parser);
  if (!a) return nullptr;
  if (strcmp(k, "creaseAngle") == 0) a->SetCreaseAngle(v);
  else if (strcmp(k, "displacementBounds") == 0) a->RenderAttributes().displacementBounds = v;
  else if (strcmp(k, "shadingRate") == 0) a->RenderAttributes().shadingRate = v;
  return nullptr;
}

void* Cmd_orientation(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float p[3];
  if (!ReadPoint(f, keyword, p)) return nullptr;
  if (DEActor3D* a = Actor(parser)) a->SetOrientation(p[0], p[1], p[2], false, false, false);
  return nullptr;
}

void* Cmd_conformEndPoint(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float p[3];
  if (!ReadPoint(f, keyword, p)) return nullptr;
  if (DEActor3D* a = Actor(parser)) a->SetConformEndPoint(p[0], p[1], p[2]);
  return nullptr;
}

void* Cmd_createValueParm(BFile* f, DEParser* parser, char*, char*, void*) {
  BString name;
  f->readUntilEOLBStr(name, true);
  DEActor3D* a = Actor(parser);
  if (!a || a->FindParmByInternalName(name.c_str())) return nullptr;
  DEParm* p = static_cast<DEParm*>(DEScene::CreateObject(111, nullptr, nullptr));
  if (!p) return nullptr;
  p->IParm(name.c_str(), 1, 65, a, 0);
  p->SetInternalName(name.c_str());
  a->AddParm(p, true);
  return nullptr;
}

// Colours, material numbers and such of old files: read past.
void* Cmd_readPast(BFile* f, DEParser*, char* k, char*, void*) {
  int n = 1;
  if (strcmp(k, "color") == 0) n = 3;
  else if (strstr(k, "Color")) n = 4;
  for (int i = 0; i < n; ++i) {
    float v = 0.0f;
    if (!f->getfloat(&v)) break;
  }
  return nullptr;
}

// A free attribute string, kept in order and written back.
void* Cmd_attribute(BFile* f, DEParser* parser, char*, char*, void*) {
  BString line;
  f->readUntilEOLBStr(line, false);
  if (DEActor3D* a = Actor(parser)) a->AddAttribute(line.c_str());
  return nullptr;
}

void* Cmd_storageOffset(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float p[3];
  if (!ReadPoint(f, keyword, p)) return nullptr;
  DEActor3D* a = Actor(parser);
  if (!a) return nullptr;
  const bool selected = a->Figure() && (((gIOFlags & kIOFigurePropsFull) && a->IsA(DESceneObject::kProp)) ||
                                        ((gIOFlags & kIODeformerInclusion) &&
                                         (a->IsA(static_cast<DESceneObject::ID>(17)) ||
                                          a->IsA(static_cast<DESceneObject::ID>(20)) ||
                                          a->IsA(static_cast<DESceneObject::ID>(16)))));
  if ((gIOFlags & kIOPoseRead) && !selected) return nullptr;
  gGeomHandlerOffset[0] = p[0], gGeomHandlerOffset[1] = p[1], gGeomHandlerOffset[2] = p[2];
  // The actor keeps the offset even when its geometry file cannot be read,
  // so that a save writes it back with the file's name.
  a->SetGeomOffset(VERTEX{p[0], p[1], p[2]});
  return nullptr;
}

// The inline mesh of a "geomCustom" block.
void* Cmd_geomCustom(BFile* f, DEParser* parser, char*, char*, void*) {
  DEActor3D* a = Actor(parser);
  if (!a) {
    DEParser::IgnoreNextBlock(f);
    return nullptr;
  }
  GEOM* geom = ParseGeom(f, parser->Scene());
  if (!geom) return nullptr;
  VERTEX zero = {0.0f, 0.0f, 0.0f};
  a->SetGeom(geom, &zero, true, nullptr);
  a->SetStorageInfo(5, 0, nullptr, nullptr);
  return nullptr;
}

void CopyField(char* out, size_t size, const char* text) {
  const size_t n = strnlen(text ? text : "", size - 1);
  memcpy(out, text ? text : "", n);
  out[n] = '\0';
}

void* Alt_name(BFile* f, DEParser* parser, char*, char*, void*) {
  BString line;
  f->readUntilEOLBStr(line, true);
  ALTERNATE_ACTOR_GEOM* r = static_cast<ALTERNATE_ACTOR_GEOM*>(parser->Data());
  if (r) CopyField(r->name, sizeof r->name, line.c_str());
  return nullptr;
}
void* Alt_resIndex(BFile*, DEParser*, char*, char*, void*) {
  DESceneReadWarning("actorResIndex not supported any more", nullptr);
  return nullptr;
}
void* Alt_objFile(BFile* f, DEParser* parser, char*, char*, void*) {
  long n = 0;
  if (!f->getlong(&n)) return nullptr;
  BString line;
  f->readUntilEOLBStr(line, true);
  ALTERNATE_ACTOR_GEOM* r = static_cast<ALTERNATE_ACTOR_GEOM*>(parser->Data());
  if (!r) return nullptr;
  r->objFileNumber = static_cast<int32_t>(n);
  CopyField(r->objFile, sizeof r->objFile, line.c_str());
  return nullptr;
}

void* Cmd_alternateGeom(BFile* f, DEParser* parser, char*, char* name, void* existing) {
  DEActor3D* a = Actor(parser);
  if (!a) {
    DEParser::IgnoreNextBlock(f);
    return nullptr;
  }
  const char* itemName = (name && *name) ? name : "altBlkWithNoName";
  ALTERNATE_ACTOR_GEOM* r = static_cast<ALTERNATE_ACTOR_GEOM*>(existing);
  if (!r && (gIOFlags & kIOMergeIntoExisting)) r = a->FindAltGeomByInternalName(itemName);
  if (!r) {
    r = static_cast<ALTERNATE_ACTOR_GEOM*>(calloc(1, sizeof(ALTERNATE_ACTOR_GEOM)));
    if (!r) {
      DEParser::IgnoreNextBlock(f);
      return nullptr;
    }
    CopyField(r->name, sizeof r->name, itemName);
    CopyField(r->internalName, sizeof r->internalName, itemName);
    a->AddAltGeom(r);
  }
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetItemName(itemName);
  sub.SetData(r);
  sub.AddCommand("name", Alt_name, false);
  sub.AddCommand("actrResIndex", Alt_resIndex, false);
  sub.AddCommand("objFile", Alt_objFile, false);
  sub.ParseAsciiStream(f);
  return r;
}

// The alternate geometry the actor shows by default, kept (in its record's
// 31 characters) so that a save writes it back.
void* Cmd_defaultGeomName(BFile* f, DEParser* parser, char*, char*, void*) {
  char line[256];
  DEReadLineInto(f, line, sizeof line, true);
  DEActor3D* a = Actor(parser);
  if (!a) return nullptr;
  char name[32];
  CopyField(name, sizeof name, line);
  a->SetDefaultGeomName(name);
  return nullptr;
}

void* Cmd_geomResource(BFile* f, DEParser* parser, char*, char*, void*) {
  long v = 0;
  if (!f->getlong(&v)) return nullptr;
  if (DEActor3D* a = Actor(parser)) {
    if (gIOFlags & kIOScriptNameFromRead) a->SetStorageInfo(1, 0, nullptr, nullptr);
    a->GetGeomFromResource(static_cast<int>(v));
  }
  return nullptr;
}

void RegisterActorKeywords(DEParser& p) {
  p.AddCommand("off", Cmd_onOff, false);
  p.AddCommand("on", Cmd_onOff, false);
  p.AddCommand("name", Cmd_name, false);
  for (const char* k : {"hidden", "customMaterial", "bend", "castsShadow", "locked", "includeInDepthCue", "dynamicsLock"})
    p.AddCommand(k, Cmd_int, false);
  for (const char* k : {"origin", "endPoint"}) p.AddCommand(k, Cmd_point, false);
  p.AddCommand("conformEndPoint", Cmd_conformEndPoint, false);
  p.AddCommand("channels", actorBlockCmd_channelsBlock, false);
  p.AddCommand("ikchannels", actorBlockCmd_channelsBlock, false);
  p.AddCommand("parent", Cmd_parent, false);
  p.AddCommand("displayMode", Cmd_displayMode, false);
  p.AddCommand("geomHandlerGeom", Cmd_geomHandlerGeom, false);
  p.AddCommand("objFileGeom", Cmd_objFileGeom, false);
  p.AddCommand("weightMap", Cmd_weightMap, true);
  p.AddCommand("customData", Cmd_customData, false);
  for (const char* k : {"endPointVertex", "setOffsetVertex"}) p.AddCommand(k, Cmd_vertexItem, false);
  p.AddCommand("alternateGeom", Cmd_alternateGeom, true);
  p.AddCommand("geomResource", Cmd_geomResource, false);
  p.AddCommand("vertsGroup", Cmd_vertsGroup, true);
  p.AddCommand("stitchActorDynamicProperties", varnikDocCmd_skipBlock, true);
  p.AddCommand("material", mtlBlockCmd_mtlBlock, true);
  p.AddCommand("presetMaterial", mtlBlockCmd_presetMtlBlock, true);
  p.AddCommand("geomCustom", Cmd_geomCustom, false);
  // Curve, deformer, zone and measurement props and motion paths.
  for (const char* k : {"numControlPts", "pt", "calcCurve"}) p.AddCommand(k, Prop_curve, false);
  p.AddCommand("baseProp", Cmd_baseProp, false);
  p.AddCommand("addZone", Cmd_addZone, false);
  p.AddCommand("deformTarget", Cmd_deformTarget, false);
  for (const char* k : {"deformerProp", "zoneMap", "zoneGroups", "extLineScaleParm", "morphEditingParm"})
    p.AddCommand(k, Prop_line, false);
  for (const char* k : {"waveType", "alongNormals", "transformPerVertex", "usingGroups", "usesWeightMap",
                        "alignment", "calloutStyle", "splineType", "closed", "slack"})
    p.AddCommand(k, Prop_number, false);
  for (const char* k : {"newFalloffCurve", "falloffCpt", "endFalloffCurve"}) p.AddCommand(k, Prop_falloff, false);
  p.AddCommand("buildSphere", Prop_buildSphere, false);
  for (const char* k : {"anthroInfo_fig", "anthroInfo_dbMeasurement"}) p.AddCommand(k, Measurement_anthro, false);
  p.AddCommand("points", Measurement_points, false);
  p.AddCommand("path3DData", DEPathSectionCmd, false);
  p.AddCommand("morphPutty", actorBlockCmd_morphPutty, false);
  // Lines of settings this program does not keep are read past so that
  // their names are not taken for keywords.
  p.AddCommand("geomGroupFromFile", Cmd_geomGroupFromFile, false);
  p.AddCommand("attribute", Cmd_attribute, false);
  p.AddCommand("morphDmdFile", Cmd_morphDmdFile, false);
  p.AddCommand("actorToControl", Cmd_actorToControl, false);
  p.AddCommand("defaultGeomName", Cmd_defaultGeomName, false);
  p.AddCommand("morphPutty", varnikDocCmd_skipBlock, false);
  for (const char* k : {"smartparent", "inkyParent", "nonInkyParent", "conformingTarget"})
    p.AddCommand(k, Cmd_lineTarget, false);
  for (const char* k : {"useZBuffer", "animatableOrigin", "animatableOrientation", "backfaceCull",
                        "visibleInReflections", "visibleInRender", "visibleInCamera", "visibleInIDL", "smoothPolys",
                        "subdivLevels", "subdivRenderLevels", "subdivideWithFigure", "backfaceBehavior",
                        "collisionDetection", "dynamicParent", "addToMenu", "freeTranslates",
                        "alwaysDisplayOrigin", "displayOrigin"})
    p.AddCommand(k, Cmd_more, false);
  for (const char* k : {"creaseAngle", "displacementBounds", "shadingRate"}) p.AddCommand(k, Cmd_moreFloat, false);
  p.AddCommand("orientation", Cmd_orientation, false);
  p.AddCommand("createValueParm", Cmd_createValueParm, false);
  p.AddCommand("storageOffset", Cmd_storageOffset, false);
  for (const char* k : {"color", "KaColor", "KdColor", "KsColor", "TextureColor", "NsExponent", "bumpStrength",
                        "textureIndex", "bumpIndex", "ksIgnoreTexture"})
    p.AddCommand(k, Cmd_readPast, false);
}

// A control prop is found again before anything else: among the scene's
// own actors, then (while a pose is read for a figure change) in the current
// figure, then among the actors this file named.
// Two names that both carry a figure number name the actors of two figures
// when the numbers differ (two figures' balance markers), however alike the
// names are before them.
bool SameFigureNumber(DEActor3D* a, const char* name) {
  const char* mine = strrchr(a->GetInternalName(), ':');
  const char* theirs = strrchr(name, ':');
  return !mine || !theirs || strcmp(mine, theirs) == 0;
}

DEActor3D* FindControlProp(DEScene* scene, const char* name) {
  if (BDynamicArray<DEActor3D*>* list = scene->ActorList())
    for (long i = 0; i < list->GetCount(); ++i)
      if (DEActor3D* a = list->GetAt(static_cast<int>(i)))
        if (actorInternalNameMatch(a, name) && SameFigureNumber(a, name)) return a;
  DEFigure* figure = scene->CurrentFigure();
  if (gReadingPoseForFigureChange && figure && !figure->IsReposingFigure())
    if (DEActor3D* a = FindActorInChildrenRecursive(figure->RootActor(), name)) return a;
  return DE_FindAnyNamedActorItem(scene, name);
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

void DERegisterActorBlockKeywords(DEParser& parser) { RegisterActorKeywords(parser); }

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
  if (!actor && scene && strcmp(keyword, "controlProp") == 0) actor = FindControlProp(scene, actorName);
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
    } else if ((F & kIOPoseRead) && OneOf(keyword, {"prop", "curveProp", "groupingObject"}) &&
               scene->CurrentFigure()) {
      // A pose's props are those of the figure it is read into (listed with
      // its actors, or riding on one of its parts, as a prop parented in a
      // scene file does): a prop of that name on another figure, or on
      // none, is not the pose's.
      DEFigure* figure = scene->CurrentFigure();
      for (long i = 0; i < figure->NumActors() && !actor; ++i)
        if (DEActor3D* a = figure->ActorAt(i))
          if (actorInternalNameMatch(a, actorName)) actor = a;
      if (!actor) actor = FindActorInChildrenRecursive(figure->RootActor(), actorName);
      if (!actor) {
        DEParser::IgnoreNextBlock(file);
        return nullptr;
      }
    } else {
      // A mirrored read (a hand set read into the left hand) names the
      // right side's parts: each block goes to its left counterpart, and a
      // name without one finds nothing.
      char leftName[256];
      const char* lookup = actorName;
      if (F & kIOMirrorRead)
        lookup = strlen(actorName) < sizeof leftName && MakeLeftHandName(actorName, leftName) ? leftName : nullptr;
      if (lookup) {
        actor = scene->GetActorByInternalName(lookup);
        if (!actor && scene->CurrentFigure()) actor = scene->CurrentFigure()->FindBodyPartByInternalName(lookup);
      }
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
      DEInitReadHelperProp(actor);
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
  // A prop read fresh that ends its block without a mesh is left out of
  // every picture: the user hears of it, and of a word that may be a
  // misspelt geometry keyword.
  if (strcmp(keyword, "prop") == 0 && !(F & (kIOMergeIntoExisting | kIOPoseRead)) && !actor->Geom()) {
    BString text = BString::Format("Prop %s has no geometry and is left out", actorName);
    if (!sub.FirstUnknownWord().empty())
      text += BString::Format(" (its block has the unknown keyword %s)", sub.FirstUnknownWord().c_str());
    DravoWarnUser((text + ".").c_str());
  }
  actor->MergeInterpWithParms();
  MatchJointsToGimbals(actor);
  if (scene) scene->AddOriginChangedActor(actor);
  return actor;
}

void DEReadCustomDataBlock(BFile* file, DEParser* parser, void* target, DECustomDataSetter set) {
  struct Reading {
    void* target;
    DECustomDataSetter set;
    static void* data(BFile* f, DEParser* p, char*, char*, void*) {
      // The writer puts out keys of any length; a fixed buffer would cut a
      // long one and leave its tail to be read as the flags.
      BString key;
      int first = 0, second = 0;
      BString value;
      if (!f->getwordBStr(key) || !f->getint(&first) || !f->getint(&second)) return nullptr;
      f->readUntilEOLBStr(value, false);
      const Reading* reading = static_cast<const Reading*>(p->Data());
      reading->set(reading->target, key.c_str(), value, first != 0, second != 0);
      return nullptr;
    }
  };
  Reading reading{target, set};
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetData(&reading);
  sub.AddCommand("data", Reading::data, false);
  // Values are kept exactly as written: no text expansion while reading.
  BZFileSpecialFunctionsBStrProc saved = gBZFileSpecialFunctionsBStrProc;
  gBZFileSpecialFunctionsBStrProc = nullptr;
  sub.ParseAsciiStream(file);
  gBZFileSpecialFunctionsBStrProc = saved;
}
