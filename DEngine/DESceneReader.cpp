// The top-level keywords of a scene document and the figure block.
#include "DESceneReader.h"
#include "DESceneWriter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BFile.h"
#include "BString.h"
#include "DEActor3D.h"
#include "DEBulletSimulation.h"
#include "DEFittingSimulation.h"
#include "DEAnimationLayerManager.h"
#include "DECameraBlock.h"
#include "DEDocBlock.h"
#include "DELight.h"
#include "DEActorBlock.h"
#include "DEChannelsBlock.h"
#include "DEClothSimulator.h"
#include "DEFaceRoomStatus.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEHairGrowthGroup.h"
#include "DEIllustrationSettings.h"
#include "DEDocCommands.h"
#include "DEIOFlags.h"
#include "DEMaterialBlock.h"
#include "DEMaterialCollection.h"
#include "DEInkyChain.h"
#include "DEMovie.h"
#include "DEUniverse.h"
#include "DEParm.h"
#include "DETranParm.h"
#include "DEPaletteBlocks.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESkinWeights.h"
#include "DETextureHandler.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"
#include "BError.h"
#include "GEOM.h"

char gFigureScriptName[PATH_MAX] = "none";
char gFigureMissingName[PATH_MAX] = "";
int16_t gFigureResFile = -1;
bool gReadingPoseForFigureChange = false;

void DESceneReadWarning(const char* text, const char* argument) {
  BString line = BString::Format("%s %s", text ? text : "", argument ? argument : "");
  DravoLogMessage("Warning", line.c_str());
}

namespace {

void CopyName(char* out, size_t size, const char* text) {
  const size_t n = strnlen(text ? text : "", size - 1);
  memcpy(out, text ? text : "", n);
  out[n] = '\0';
}

DEFigure* Figure(DEParser* parser) { return static_cast<DEFigure*>(parser->Data()); }

// The actor a figure block names: one the file has read (a named item),
// else the scene's actor of that internal name (named false).
DEActor3D* FindActor(DEParser* parser, const char* name, bool* named = nullptr) {
  DEScene* scene = parser->Scene();
  if (named) *named = true;
  if (DEActor3D* a = DE_FindAnyNamedActorItem(scene, name)) return a;
  if (named) *named = false;
  return scene ? scene->GetActorByInternalName(name) : nullptr;
}

// Moves an actor out of the scene's own list into the figure.
void Adopt(DEFigure* figure, DEActor3D* actor) {
  if (!figure || !actor || actor->Figure() == figure) return;
  if (DEScene* scene = actor->Scene())
    if (scene->ActorList()) scene->ActorList()->Remove(actor);
  figure->AppendActor(actor);
}

void* Fig_onOff(BFile*, DEParser* parser, char* keyword, char*, void*) {
  if (DEFigure* f = Figure(parser)) f->SetDisplay(strcmp(keyword, "on") == 0);
  return nullptr;
}
void* Fig_name(BFile* file, DEParser* parser, char*, char*, void*) {
  BString line;
  file->readUntilEOLBStr(line, true);
  DEFigure* f = Figure(parser);
  if (f && !(gIOFlags & kIOMergeIntoExisting) && !line.IsEmpty()) f->SetName(line.c_str(), false);
  return nullptr;
}
// The parts of other figures that the figure block being read names (its
// root or its children), told once the block is read.
struct ForeignParts {
  int count = 0;
  BString first;
  BString owner;
  bool rootCopied = false;
};
ForeignParts sForeignParts;

void NoteForeignPart(DEActor3D* part) {
  if (sForeignParts.count++ > 0) return;
  sForeignParts.first = part->GetInternalName();
  sForeignParts.owner = part->Figure() ? part->Figure()->GetName() : "";
}

// A body part of its own for a figure whose block names another figure's
// part as its root: the same names and the placing channels (turns, scales,
// moves and origin offsets) with their values of the first frame. The other
// figure keeps its part.
DEActor3D* CopyBodyPartForFigure(DEScene* scene, DEActor3D* from) {
  DEActor3D* copy = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, scene,
                                                                  scene ? scene->Handler() : nullptr));
  if (!copy) return nullptr;
  copy->SetInternalName(from->GetInternalName(), false, true);
  copy->SetName(from->GetName(), false, true);
  for (long i = 0; i < from->NumParms(); ++i) {
    DEParm* old = from->Parms().GetAt(static_cast<int>(i));
    if (!old) continue;
    const int id = old->ObjectID();
    const bool offset = id >= 61 && id <= 63;
    const bool placing = offset || (id >= 64 && id <= 75) || id == 55 || id == 56;
    if (!placing) continue;
    DEParm* parm = static_cast<DEParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(id), scene, nullptr));
    if (!parm) continue;
    parm->IParm(old->GetInternalName(), offset ? old->Tag() : 1, old->TypeCode(), copy, offset ? 1 : 0);
    if (id >= 73 && id <= 75) {
      DETranParm* to = dynamic_cast<DETranParm*>(parm);
      DETranParm* was = dynamic_cast<DETranParm*>(old);
      if (to && was) to->SetTrackingScaleMultiplier(was->GetTrackingScaleMultiplier());
    }
    parm->SetInternalName(old->GetInternalName());
    parm->SetName(old->GetName());
    parm->SetHidden(old->IsHidden());
    parm->SetInitValue(old->InitialValue(), false);
    parm->SetStaticValue(old->StaticValue());
    parm->SetMinValue(old->MinValue());
    parm->SetMaxValue(old->MaxValue());
    parm->SetTrackingScale(old->GetTrackingScale(nullptr));
    parm->SetValue(old->GetValueFrame(0.0f));
    copy->AddParm(parm, true);
  }
  if (scene) scene->AddActorToEnd(copy, false, false);
  return copy;
}

void* Fig_root(BFile* file, DEParser* parser, char*, char*, void*) {
  BString line;
  file->readUntilEOLBStr(line, true);
  DEFigure* f = Figure(parser);
  bool named = false;
  DEActor3D* a = FindActor(parser, line.c_str(), &named);
  if (!f || !a) return nullptr;
  // A part of a figure read before stays with that figure (a file whose two
  // figures name their parts alike reads both into the first's parts). A
  // part this file did not read is no root of this figure at all.
  if (a->Figure() && a->Figure() != f) {
    NoteForeignPart(a);
    a = named ? CopyBodyPartForFigure(parser->Scene(), a) : nullptr;
    sForeignParts.rootCopied = a != nullptr;
  }
  if (!a) return nullptr;
  Adopt(f, a);
  f->SetRootActor(a);
  return nullptr;
}
void* Fig_addChild(BFile* file, DEParser* parser, char*, char*, void*) {
  BString child, parent;
  file->readUntilEOLBStr(child, true);
  file->readUntilEOLBStr(parent, true);
  DEFigure* f = Figure(parser);
  DEActor3D* c = FindActor(parser, child.c_str());
  DEActor3D* p = FindActor(parser, parent.c_str());
  if (!f || !c || !p || c == p || c->LiesAbove(p)) return nullptr;
  // Another figure's part is not taken from it.
  if (c->Figure() && c->Figure() != f) {
    NoteForeignPart(c);
    return nullptr;
  }
  // A saved scene holds its props ahead of the figures, so a prop riding
  // on a body part is read before the part's own child parts. A child part
  // goes in ahead of such props: a part's first child is the next bone
  // along the limb, which the part's curve channel bends through, as it
  // was before the save.
  long at = -1, index = 0;
  for (long i = 0; i < p->Children().GetCount(); ++i) {
    DEActor3D* sibling = p->Children().GetAt(static_cast<int>(i));
    if (sibling == c) continue;
    const bool part = sibling && sibling->ObjectID() == DESceneObject::kBodyPart &&
                      (sibling->Figure() == f || !sibling->Figure());
    if (!part) {
      at = index;
      break;
    }
    ++index;
  }
  c->SetParentByActor(p, false, false, false, nullptr, false, false, false, at);
  Adopt(f, c);
  return nullptr;
}
// Vertices of the actor lying where vertices of the goal lie are welded to
// them.
void WeldByPosition(DEActor3D* actor, DEActor3D* goal) {
  GEOM* ga = actor->Geom();
  GEOM* gb = goal->Geom();
  if (!ga || !gb) return;
  std::map<long, long> pairs;
  for (long i = 0; i < ga->numbVerts; ++i)
    for (long j = 0; j < gb->numbVerts; ++j)
      if (ga->verts[i].x == gb->verts[j].x && ga->verts[i].y == gb->verts[j].y && ga->verts[i].z == gb->verts[j].z) {
        pairs[i] = j;
        break;
      }
  actor->SetWeldGoalPairs(goal, pairs);
}

// Weld lines naming actors the file has not given yet, by the parser of the
// file: a part welded to a part of a figure written after its own is
// written in its own figure's block, ahead of the other figure's parts.
struct PendingWeld {
  const DEParser* parser;
  std::string actor, goal;
};
thread_local std::vector<PendingWeld> sPendingWelds;

void* Fig_weld(BFile* file, DEParser* parser, char*, char*, void*) {
  BString a, b;
  file->readUntilEOLBStr(a, true);
  file->readUntilEOLBStr(b, true);
  DEScene* scene = parser->Scene();
  DEActor3D* actor = DE_FindAnyNamedActorItem(scene, a.c_str());
  DEActor3D* goal = DE_FindAnyNamedActorItem(scene, b.c_str());
  if (actor && goal) {
    if (actor != goal) WeldByPosition(actor, goal);
  } else if (scene && scene->fParser && a.length() > 0 && b.length() > 0 && sPendingWelds.size() < 100000) {
    sPendingWelds.push_back({scene->fParser, a.c_str(), b.c_str()});
  }
  return nullptr;
}
void* Fig_defaultPick(BFile* file, DEParser* parser, char*, char*, void*) {
  BString line;
  file->readUntilEOLBStr(line, true);
  DEFigure* f = Figure(parser);
  DEParser* top = parser->Scene() ? parser->Scene()->fParser : nullptr;
  DEActor3D* a = top ? static_cast<DEActor3D*>(top->GetNamedItem("actor", line.c_str())) : nullptr;
  if (!f || !a) return nullptr;
  f->SetSelectActor(a->Figure() == f ? a : f->RootActor());
  return nullptr;
}
void* Fig_flag(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  int v = 0;
  if (!file->getint(&v)) return nullptr;
  DEFigure* f = Figure(parser);
  if (!f) return nullptr;
  static const struct {
    const char* word;
    uint64_t bit;
  } kBits[] = {{"allowsBending", DEFigure::kAllowsBending},
               {"conforming", DEFigure::kConforming},
               {"conformScale", DEFigure::kConformScale},
               {"conformTranslations", DEFigure::kConformTranslations},
               {"conformMorphs", DEFigure::kConformMorphs},
               {"conformMagnets", DEFigure::kConformMagnets},
               {"conformForceEndPoint", DEFigure::kConformForceEndPoint},
               {"conformFollowOrigin", DEFigure::kConformFollowOrigin},
               {"useConformPoints", DEFigure::kUseConformPoints}};
  for (const auto& b : kBits)
    if (strcmp(keyword, b.word) == 0) f->SetFigureFlag(b.bit, v != 0);
  return nullptr;
}
void* Fig_long(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  long v = 0;
  if (!file->getlong(&v)) return nullptr;
  DEFigure* f = Figure(parser);
  if (!f) return nullptr;
  if (strcmp(keyword, "scaleLogic") == 0) f->SetScaleLogic(v);
  else if (strcmp(keyword, "subdivLevels") == 0 && v >= 0 && v <= 8) f->SetSubdivLevels(static_cast<int32_t>(v));
  else if (strcmp(keyword, "displayOn") == 0) f->SetDisplay((v & 0xFF) != 0);
  else if (strcmp(keyword, "usesWorldSpaceMagnets") == 0) {
    f->SetUsesWorldSpaceMagnets(v != 0);
    f->SetWorldSpaceMagnetsSet(true);
  }
  return nullptr;
}
void* Fig_linkParms(BFile* file, DEParser* parser, char*, char*, void*) {
  BString a1, c1, a2, c2;
  file->readUntilEOLBStr(a1, true);
  // The first name may stand on the keyword's line or on the next one.
  if (a1.IsEmpty()) file->readUntilEOLBStr(a1, true);
  file->readUntilEOLBStr(c1, true);
  file->readUntilEOLBStr(a2, true);
  file->readUntilEOLBStr(c2, true);
  DEActor3D* x = DE_FindAnyNamedActorItem(parser->Scene(), a1.c_str());
  DEActor3D* y = DE_FindAnyNamedActorItem(parser->Scene(), a2.c_str());
  DEParm* p1 = x ? x->FindParmByInternalName(c1.c_str()) : nullptr;
  DEParm* p2 = y ? y->FindParmByInternalName(c2.c_str()) : nullptr;
  if (p1 && p2 && p1 != p2) {
    p1->SetLinkedParm(p2);
    p2->SetLinkedParm(p1);
  }
  return nullptr;
}
void* Fig_more(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  long v = 0;
  if (!file->getlong(&v)) return nullptr;
  DEFigure* f = Figure(parser);
  if (!f) return nullptr;
  if (strcmp(keyword, "locked") == 0) f->SetFigureFlag(DEFigure::kLocked, v != 0);
  else if (strcmp(keyword, "enableLegacyWelding") == 0) f->SetFigureFlag(DEFigure::kLegacyWelding, v != 0);
  else if (strcmp(keyword, "subdivRenderLevels") == 0 && v >= 0 && v <= 8) f->SetSubdivRenderLevels(static_cast<int32_t>(v));
  else if (strcmp(keyword, "backfaceBehavior") == 0) f->SetBackfaceBehavior(static_cast<int32_t>(v));
  else if (strcmp(keyword, "skinType") == 0) f->SetSkinType(static_cast<int32_t>(v));
  return nullptr;
}
void* Fig_real(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  float v = 0.0f;
  if (!file->getfloat(&v)) return nullptr;
  // A real past the float range is refused, told, and the figure keeps its
  // value: a head count of infinity gives guides of infinite size and is
  // saved as a word the reader takes for no number.
  if (!std::isfinite(v)) {
    DEWarnValue(file, keyword, "is no finite number; the value is not taken");
    return nullptr;
  }
  DEFigure* f = Figure(parser);
  if (!f) return nullptr;
  if (strcmp(keyword, "NsExponent") == 0) f->SetNs(v);
  else if (strcmp(keyword, "bumpStrength") == 0) f->SetBumpStrength(v);
  else if (strcmp(keyword, "canonType") == 0) {
    // The head count as written (7.5 stays 7.5); the guides follow it.
    f->SetCanonType(v);
    f->MakeHeadGuides();
    f->MakeGeom();
  }
  return nullptr;
}
// Script lines are read past: scene files never run scripts here.
void* Fig_line(BFile* file, DEParser*, char*, char*, void*) {
  BString rest;
  file->readUntilEOLBStr(rest, false);
  return nullptr;
}
// The figure's viseme map file: the rest of the line, without the quotes
// the writer puts round it.
void* Fig_visemeMapFile(BFile* file, DEParser* parser, char*, char*, void*) {
  BString rest;
  file->readUntilEOLBStr(rest, true);
  if (DEFigure* figure = Figure(parser)) figure->SetVisemeMapFile(rest.c_str());
  return nullptr;
}
// The name the file's other blocks know the figure by (a palette's figure
// group names it): the figure is registered under it with the top-level
// "figure" command, so that they find this figure and not another.
void* Fig_parsedName(BFile* file, DEParser* parser, char*, char*, void*) {
  BString rest;
  file->readUntilEOLBStr(rest, true);
  DEFigure* figure = Figure(parser);
  DEParser* top = parser->Scene() ? parser->Scene()->fParser : nullptr;
  PARSE_COMMAND* command = top ? top->FindCommand("figure") : nullptr;
  if (figure && command && !rest.empty()) top->AddNamedItem(command, rest.c_str(), figure);
  return nullptr;
}
// The figure's custom data, as an actor's.
void* Fig_customData(BFile* file, DEParser* parser, char*, char*, void*) {
  DEFigure* figure = Figure(parser);
  if (!figure) {
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  DEReadCustomDataBlock(file, parser, figure, [](void* target, const char* key, const BString& value, bool first,
                                                 bool second) {
    static_cast<DEFigure*>(target)->SetCustomData(BString(key), value, first, second);
  });
  return nullptr;
}
// An attribute string of the figure: the rest of the line, kept in order.
void* Fig_attribute(BFile* file, DEParser* parser, char*, char*, void*) {
  BString rest;
  file->readUntilEOLBStr(rest, false);
  if (DEFigure* figure = Figure(parser)) figure->AddAttribute(rest);
  return nullptr;
}
void* Fig_number(BFile* file, DEParser*, char*, char*, void*) {
  long v = 0;
  file->getlong(&v);
  return nullptr;
}

void* Fig_color(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  float c[4];
  for (float& v : c)
    if (!file->getfloat(&v)) return nullptr;
  DEFigure* f = Figure(parser);
  // The fourth number is read and dropped: figure colours are opaque.
  if (!f) return nullptr;
  MEMaterial& m = f->FigureMaterial();
  MEMaterialColor4* colour = strcmp(keyword, "KaColor") == 0   ? &m.fKaColor
                             : strcmp(keyword, "KdColor") == 0 ? &m.fKdColor
                             : strcmp(keyword, "KsColor") == 0 ? &m.fKsColor
                                                               : &m.fTextureColor;
  *colour = MEMaterialColor4(c[0], c[1], c[2], 1.0f);
  return nullptr;
}
void* Fig_displayMode(BFile* file, DEParser* parser, char*, char*, void*) {
  char word[64];
  if (!DEReadWordInto(file, word, sizeof word)) return nullptr;
  if (DEFigure* f = Figure(parser)) f->SetDisplayStyleCode(DEReadDisplayStyle(word));
  return nullptr;
}

DEInkyChain* Chain(DEParser* parser) { return static_cast<DEInkyChain*>(parser->Data()); }

void* Inky_onOff(BFile*, DEParser* parser, char* keyword, char*, void*) {
  if (DEInkyChain* c = Chain(parser)) c->SetOnOff(strcmp(keyword, "on") == 0);
  return nullptr;
}
void* Inky_name(BFile* file, DEParser* parser, char*, char*, void*) {
  BString line;
  file->readUntilEOLBStr(line, true);
  if (DEInkyChain* c = Chain(parser)) c->SetName(line.c_str());
  return nullptr;
}
void* Inky_addLink(BFile* file, DEParser* parser, char*, char*, void*) {
  BString line;
  file->readUntilEOLBStr(line, true);
  DEInkyChain* c = Chain(parser);
  DEScene* scene = parser->Scene();
  DEActor3D* a = DE_FindAnyNamedActorItem(scene, line.c_str());
  DEFigure* figure = scene ? scene->CurrentFigure() : nullptr;
  if (!c || !a || !figure) return nullptr;
  const long i = figure->ChainAddInkyLink(c, a);
  if (i < 0) return nullptr;
  a->SetIKChain(c);
  if (i != 0) c->SetLinkParentStatus(i, i - 1, 1);
  return nullptr;
}
void* Inky_goal(BFile* file, DEParser* parser, char*, char*, void*) {
  BString line;
  file->readUntilEOLBStr(line, true);
  DEInkyChain* c = Chain(parser);
  DEActor3D* goal = DE_FindAnyNamedActorItem(parser->Scene(), line.c_str());
  if (!c || !goal) return nullptr;
  // A chain has one goal. The goal it had (read from an earlier block of
  // the chain's name) is a goal no more: left marked as one, it would have
  // its translations held at 0 while the chain is off, as a goal's are,
  // though no chain moves it.
  DEActor3D* old = static_cast<DEActor3D*>(c->GetGoalData());
  if (old && old != goal && old->GoalChain() == c) {
    old->SetGoalChain(nullptr);
    old->SetIKGoal(false);
  }
  c->SetGoalData(goal);
  goal->SetGoalChain(c);
  goal->SetIKGoal(true);
  const long n = c->GetNumberLinks();
  for (long i = 1; i < n; ++i) {
    DEActor3D* link = static_cast<DEActor3D*>(c->GetLinkData(i));
    for (long j = 0; j < i; ++j) {
      DEActor3D* earlier = static_cast<DEActor3D*>(c->GetLinkData(j));
      if (!earlier) continue;
      if (link) link->AddDependent(earlier);
      goal->AddDependent(earlier);
    }
  }
  if (n >= 2)
    if (DEActor3D* last = static_cast<DEActor3D*>(c->GetLinkData(n - 1))) goal->AddDependent(last);
  return nullptr;
}
void* Inky_linkWeight(BFile* file, DEParser* parser, char*, char*, void*) {
  long i = 0;
  float w = 0.0f;
  if (!file->getlong(&i) || !file->getfloat(&w)) return nullptr;
  // A weight past the float range is saved as a word the reader takes for
  // no number: it is refused, told, and the link keeps its weight.
  if (!std::isfinite(w)) {
    DEWarnValue(file, "linkWeight", "gives a weight that is no finite number; the value is not taken");
    return nullptr;
  }
  DEInkyChain* c = Chain(parser);
  // An index outside the links is ignored.
  if (c && i >= 0 && i < c->GetNumberLinks()) c->SetLinkWeight(i, w);
  return nullptr;
}

// The name a chain read without one takes: "inkyWithNoName", or with a
// number after it when the figure has a chain of that name already. The
// chain is saved under this name and found by it when the scene is read
// again, so a second nameless chain under the same name would be read back
// into the first one, its links added to the first one's.
BString NamelessChainName(DEFigure* figure) {
  BString candidate("inkyWithNoName");
  for (long n = 2; figure && figure->GetInkyChainByInternalName(candidate.c_str()); ++n)
    candidate = BString::Format("inkyWithNoName%ld", n);
  return candidate;
}

void* Fig_inkyChain(BFile* file, DEParser* parser, char*, char* name, void* existing) {
  DEFigure* f = Figure(parser);
  const bool named = name && *name;
  const BString itemName = named ? BString(name) : NamelessChainName(f);
  // A chain read without a name is not found again by that empty name: each
  // such block is a chain of its own.
  DEInkyChain* chain = named ? static_cast<DEInkyChain*>(existing) : nullptr;
  if (!chain && f) chain = f->GetInkyChainByInternalName(name ? name : "");
  if (!chain && f) {
    long index = 0;
    chain = f->NewInkyChain(&index);
    if (chain) {
      chain->SetInternalName(itemName.c_str());
      chain->SetName(itemName.c_str());
    }
  }
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetItemName(itemName.c_str());
  sub.SetData(chain);
  sub.AddCommand("off", Inky_onOff, false);
  sub.AddCommand("on", Inky_onOff, false);
  sub.AddCommand("name", Inky_name, false);
  sub.AddCommand("addLink", Inky_addLink, false);
  sub.AddCommand("goal", Inky_goal, false);
  sub.AddCommand("linkWeight", Inky_linkWeight, false);
  sub.ParseAsciiStream(file);
  return chain;
}

}  // namespace

void DEWriteInkyBlock(BFile* file, DEInkyChain* chain) {
  if (!file || !chain) return;
  // Names are written as the figure block writes the names of its parts:
  // line breaks as blanks, so that the links name the parts as their own
  // blocks do, and a display name beginning with a quote inside one more
  // pair of quotes, which the reader takes off.
  file->printf("\tinkyChain     %s  \n\t\t{\n", DEWriteSafeText(chain->InternalName()).c_str());
  file->printf(chain->GetOnOff() ? "\t\ton\n" : "\t\toff\n");
  file->printf("\t\tname %s\n", DEWriteSafeLineName(chain->Name()).c_str());
  const long n = chain->GetNumberLinks();
  for (long i = 0; i < n; ++i)
    if (DEActor3D* a = static_cast<DEActor3D*>(chain->GetLinkData(i)))
      file->printf("\t\taddLink %s\n", DEWriteSafeText(a->GetInternalName()).c_str());
  if (DEActor3D* goal = static_cast<DEActor3D*>(chain->GetGoalData()))
    file->printf("\t\tgoal %s\n", DEWriteSafeText(goal->GetInternalName()).c_str());
  for (long i = 0; i < n; ++i)
    file->printf("\t\tlinkWeight %ld %g\n", i, static_cast<double>(chain->Link(i) ? chain->Link(i)->weight : 0.0f));
  file->printf("\t\t}\n");
}

void* varnikDocCmd_skipBlock(BFile* file, DEParser*, char* keyword, char*, void*) {
  DESceneReadWarning("Block not read by this program, skipped:", keyword);
  DEParser::IgnoreNextBlock(file);
  return nullptr;
}

void* varnikDocCmd_skipLine(BFile* file, DEParser*, char* keyword, char*, void*) {
  BString rest;
  file->readUntilEOLBStr(rest, false);
  DESceneReadWarning("Command not carried out by this program:", keyword);
  return nullptr;
}

void* varnikDocCmd_skipThisCmd(BFile* file, DEParser*, char*, char*, void*) {
  BString rest;
  file->readUntilEOLBStr(rest, false);
  return nullptr;
}

void* varnikDocCmd_versionBlock(BFile* file, DEParser* parser, char*, char*, void*) {
  struct Local {
    static void* number(BFile* f, DEParser*, char*, char*, void*) {
      float v = 0.0f;
      if (!f->getfloat(&v)) return nullptr;
      gFileVersion = v;
      // Shown to the user as the reader's other warnings are; reading goes on.
      if (v > 11.0f)
        bWarning(XMLStringResGetLocStr(1031, 41, "The file was written by a newer version; it is read as far as known.")
                     .c_str());
      return nullptr;
    }
    static void* build(BFile* f, DEParser*, char*, char*, void*) {
      long v = 0;
      if (f->getlong(&v) && v >= 0 && v < 100000000) gFileBuildNumber = static_cast<int32_t>(v);
      return nullptr;
    }
  };
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.AddCommand("number", Local::number, false);
  sub.AddCommand("build", Local::build, false);
  sub.ParseAsciiStream(file);
  return nullptr;
}

void* varnikDocCmd_figureResFile(BFile* file, DEParser*, char*, char*, void*) {
  // Room for any name the system can open: one cut shorter could name
  // another file, which would be read as the figure's geometry.
  char name[PATH_MAX + 8];
  DEReadLineInto(file, name, sizeof name, true);
  gFigureMissingName[0] = '\0';
  // Only files under the scene's folder, the content root or the
  // application folder are taken; any other name is refused.
  BString full;
  bool refused = false;
  bool found = ResolveIncludedScript(name, full, &refused);
  // A name none of those folders holds as it stands (a full path of the
  // machine the scene was saved on, below its content runtime) is looked
  // for as the scene's other geometry files are, through the content search.
  BString searched;
  if (!found && !refused && DEFindGeometryFile(name, searched)) {
    char real[PATH_MAX];
    found = realpath(searched.c_str(), real) != nullptr;
    if (found) full = real;
  }
  struct stat info;
  const bool folder = found && stat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  if (!found || folder) {
    // Without its geometry the figure has nothing to render: the user is
    // told, as for a prop whose geometry file is missing.
    DravoWarnUser(BString::Format("Figure geometry file %s %s; the figure is left out.", name,
                                  folder    ? "is a folder, not a file"
                                  : refused ? "lies outside the folders the scene may read"
                                            : "not found")
                      .c_str());
    strcpy(gFigureScriptName, "none");
    // The reference stays the user's: a save names the file as the scene
    // did. A name longer than any path was cut when read and names no file.
    if (strlen(name) < sizeof gFigureMissingName) strcpy(gFigureMissingName, name);
    return nullptr;
  }
  CopyName(gFigureScriptName, sizeof gFigureScriptName, full.c_str());
  return nullptr;
}

void* varnikDocCmd_clearFigKeys(BFile* file, DEParser* parser, char*, char*, void*) {
  long n = 0;
  if (!file->getlong(&n) || !parser->Scene() || !gMovie) return nullptr;
  if (n <= 0 || n > 10000000) return nullptr;
  const long first = static_cast<long>(gMovie->GetCurrentFrame());
  gClearKeysStart = first;
  gClearKeysEnd = first + n - 1;
  // Lengthening the timeline needs the user's yes, which a render node
  // never gives; the keys are cleared all the same.
  return nullptr;
}

namespace {

const char* const kReaderSource = "DEngine/DESceneReader";

// The words of a figure's skin-weights or bone-map block, with the depth of
// its braces. A structural fault is reported and ends the reading of the
// block; what is left of it is passed over to its closing brace, so that
// the rest of the figure block is read as the figure's. Read from where the
// fault stood, the remaining lines and closing braces would end the figure
// block early and put its chains, its other keywords and every block after
// it (other figures included) out of step or out of the scene.
class SubBlockWords {
 public:
  SubBlockWords(BFile* f, size_t size) : fFile(f), fSize(size) {}

  // The next word; braces count towards the depth.
  bool Word(char* out, size_t size) {
    if (!fFile->getword(out, static_cast<int>(std::min(size, fSize)))) return false;
    if (strcmp(out, "{") == 0)
      ++fDepth;
    else if (strcmp(out, "}") == 0)
      --fDepth;
    return true;
  }

  // The next word must be the one given.
  bool Expect(const char* word) {
    char got[256];
    if (!Word(got, sizeof got)) return false;
    if (strcmp(got, word) == 0) return true;
    PB_CallAssert_(kReaderSource, __LINE__);
    return false;
  }

  // A number word (read as atoi reads it); a brace in its place means the
  // block ends sooner than its counts say.
  bool Long(long& v) {
    char word[256];
    if (!Word(word, sizeof word)) return false;
    if (IsBrace(word)) {
      PB_CallAssert_(kReaderSource, __LINE__);
      return false;
    }
    v = strtol(word, nullptr, 10);
    return true;
  }

  static bool IsBrace(const char* word) { return strcmp(word, "{") == 0 || strcmp(word, "}") == 0; }

  // Passes over what is left of the block, up to its closing brace.
  void* Leave() {
    char word[256];
    while (fDepth > 0 && Word(word, sizeof word)) {
    }
    return nullptr;
  }

 private:
  BFile* fFile;
  size_t fSize;
  int fDepth = 0;
};

// Reads the figure's skin weights: one list of (bone, weight) pairs per
// single-skin vertex. Storage grows with what the file holds, never with the
// counts it declares.
void* Fig_skinWeights(BFile* f, DEParser* parser, char*, char*, void*) {
  DEFigure* figure = Figure(parser);
  if (!figure) {
    DEParser::IgnoreNextBlock(f);
    return nullptr;
  }
  if (DEScene::msCurrentScene) DEScene::msCurrentScene->RecomputeSceneTransforms();
  figure->CreateUnimeshStructuresIfNeeded(true);
  SubBlockWords in(f, 32);
  char word[32];
  if (!in.Word(word, sizeof word)) return nullptr;
  if (strcmp(word, "{") != 0) {
    DESceneReadWarning(XMLStringResGetLocStr(1031, 39, "A block of the file does not begin with \"{\".").c_str(), nullptr);
    return nullptr;
  }
  long count = 0;
  if (!in.Expect("numbVerts") || !in.Long(count)) return in.Leave();
  if (count < 0) {
    PB_CallAssert_(kReaderSource, __LINE__);
    return in.Leave();
  }
  if (!figure->SimpleSkinWeights()) figure->SetSimpleSkinWeights(new Ostrand::SkinWeights(figure));
  Ostrand::SkinWeights* skin = figure->SimpleSkinWeights();
  std::vector<Ostrand::SkinWeights::VertexWeights>& lists = skin->Weights();
  if (!in.Expect("vertexWeights") || !in.Expect("{")) return in.Leave();
  for (long i = 0; i < count; ++i) {
    long pairs = 0;
    if (!in.Long(pairs)) return in.Leave();
    if (pairs < 0) {
      PB_CallAssert_(kReaderSource, __LINE__);
      return in.Leave();
    }
    if (static_cast<size_t>(i) >= lists.size()) lists.emplace_back();
    Ostrand::SkinWeights::VertexWeights& list = lists[static_cast<size_t>(i)];
    list.clear();
    for (long j = 0; j < pairs; ++j) {
      long bone = 0;
      char weight[32];
      if (!in.Long(bone) || !in.Word(weight, sizeof weight)) return in.Leave();
      if (SubBlockWords::IsBrace(weight)) {
        PB_CallAssert_(kReaderSource, __LINE__);
        return in.Leave();
      }
      std::vector<DEActor3D*>& bones = figure->BoneArray();
      // An index past what a stored bone can hold names no bone; it must
      // not wrap round onto one.
      long stored = std::clamp<long>(bone, INT32_MIN, INT32_MAX - 1) + 1;
      if (bone >= 0 && bone < static_cast<long>(bones.size()) && bones[static_cast<size_t>(bone)])
        stored = skin->FindBoneIndex(bones[static_cast<size_t>(bone)]);
      list.emplace_back(static_cast<int32_t>(stored), static_cast<float>(atof(weight)));
    }
  }
  // Lists beyond the declared count go.
  if (lists.size() > static_cast<size_t>(count)) lists.resize(static_cast<size_t>(count));
  if (!in.Expect("}")) return in.Leave();
  in.Expect("}");
  return in.Leave();
}

// Reads the figure's bone array: body parts by bone index.
void* Fig_boneIndexMap(BFile* f, DEParser* parser, char*, char*, void*) {
  DEFigure* figure = Figure(parser);
  if (!figure) {
    DEParser::IgnoreNextBlock(f);
    return nullptr;
  }
  SubBlockWords in(f, 256);
  long count = 0;
  if (!in.Expect("{") || !in.Expect("numBones") || !in.Long(count)) return in.Leave();
  if (count < 0) {
    PB_CallAssert_(kReaderSource, __LINE__);
    return in.Leave();
  }
  if (!in.Expect("bonemap") || !in.Expect("{")) return in.Leave();
  for (long i = 0; i < count; ++i) {
    long index = 0;
    BString name;
    if (!in.Long(index)) return in.Leave();
    f->readUntilEOLBStr(name, true);
    std::vector<DEActor3D*>& bones = figure->BoneArray();
    DEActor3D* actor = DE_FindAnyNamedActorItem(parser->Scene(), name.c_str());
    if (actor && index >= 0 && index <= static_cast<long>(bones.size())) bones.insert(bones.begin() + index, actor);
  }
  if (!in.Expect("}")) return in.Leave();
  in.Expect("}");
  return in.Leave();
}

}  // namespace

void* varnikDocCmd_figureBlock(BFile* file, DEParser* parser, char*, char*, void* data) {
  DEScene* scene = parser->Scene();
  DEFigure* figure = static_cast<DEFigure*>(data);
  if (!figure && scene && (gIOFlags & kIOMergeIntoExisting)) figure = scene->CurrentFigure();
  bool created = false;
  if (!figure && scene && scene->NewFigure()) {
    figure = scene->CurrentFigure();
    created = true;
  }
  if (!figure) {
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  if (created && strcmp(gFigureScriptName, "none") != 0 && gFigureScriptName[0])
    figure->SetResFileName(gFigureScriptName);
  else if (created && gFigureMissingName[0])
    figure->SetMissingResFileName(gFigureMissingName);
  DEParser sub;
  sub.SetScene(scene);
  sub.SetData(figure);
  sub.AddCommand("off", Fig_onOff, false);
  sub.AddCommand("on", Fig_onOff, false);
  sub.AddCommand("name", Fig_name, false);
  sub.AddCommand("root", Fig_root, false);
  sub.AddCommand("addChild", Fig_addChild, false);
  sub.AddCommand("addChildProp", Fig_addChild, false);
  sub.AddCommand("weld", Fig_weld, false);
  sub.AddCommand("defaultPick", Fig_defaultPick, false);
  for (const char* k : {"allowsBending", "conforming", "conformScale", "conformTranslations", "conformMorphs",
                        "conformMagnets", "conformForceEndPoint", "conformFollowOrigin", "useConformPoints"})
    sub.AddCommand(k, Fig_flag, false);
  sub.AddCommand("inkyChain", Fig_inkyChain, true);
  for (const char* k : {"scaleLogic", "subdivLevels", "displayOn", "usesWorldSpaceMagnets"})
    sub.AddCommand(k, Fig_long, false);
  for (const char* k : {"KaColor", "KdColor", "KsColor", "TextureColor"}) sub.AddCommand(k, Fig_color, false);
  sub.AddCommand("displayMode", Fig_displayMode, false);
  sub.AddCommand("linkParms", Fig_linkParms, false);
  for (const char* k : {"locked", "enableLegacyWelding", "subdivRenderLevels", "backfaceBehavior", "skinType"})
    sub.AddCommand(k, Fig_more, false);
  for (const char* k : {"NsExponent", "bumpStrength", "canonType"}) sub.AddCommand(k, Fig_real, false);
  sub.AddCommand("attribute", Fig_attribute, false);
  sub.AddCommand("visemeMapFile", Fig_visemeMapFile, false);
  for (const char* k : {"pythonStartupScript", "pythonStartupScriptEx", "morphEditingParm"})
    sub.AddCommand(k, Fig_line, false);
  sub.AddCommand("parsedName", Fig_parsedName, false);
  for (const char* k : {"leftHandType", "rightHandType", "figureType", "origFigureType", "textureIndex",
                        "bumpIndex", "ksIgnoreTexture", "customSimpleSkin"})
    sub.AddCommand(k, Fig_number, false);
  sub.AddCommand("skinWeights", Fig_skinWeights, false);
  sub.AddCommand("boneIndexMap", Fig_boneIndexMap, false);
  sub.AddCommand("material", mtlBlockCmd_mtlBlock, true);
  sub.AddCommand("presetMaterial", mtlBlockCmd_presetMtlBlock, true);
  sub.AddCommand("customData", Fig_customData, false);
  const ForeignParts outer = sForeignParts;
  sForeignParts = ForeignParts();
  sub.ParseAsciiStream(file);
  if (sForeignParts.count > 0) {
    const char* name = figure->GetName();
    BString text = BString::Format("The figure %s names %d body part%s of the figure %s read before it (the first: "
                                   "%s); they stay with %s and are not parts of %s.",
                                   name, sForeignParts.count, sForeignParts.count == 1 ? "" : "s",
                                   sForeignParts.owner.c_str(), sForeignParts.first.c_str(),
                                   sForeignParts.owner.c_str(), name);
    if (sForeignParts.rootCopied)
      text += " Its root is a new part of that name, without a mesh.";
    text += " Each figure's parts need names of their own (the number after the colon).";
    DravoWarnUser(text.c_str());
  }
  sForeignParts = outer;
  // Files older than version 10 moved figures by their magnets in local
  // space; a figure whose block does not say otherwise keeps that.
  DEFigure* current = scene ? scene->CurrentFigure() : nullptr;
  if (current && current->RootActor() && !(gIOFlags & kIOPoseRead) && !current->WorldSpaceMagnetsSet())
    current->SetUsesWorldSpaceMagnets(gFileVersion >= 10.0f);
  return figure;
}

namespace {

struct DocBlockHook {
  const char* keyword;
  DEDocBlockReader reader;
};
DocBlockHook sDocBlockHooks[] = {{"light", nullptr}, {"camera", nullptr}, {"mtlCollection", nullptr}};

// Gives the hooked keywords of a freshly built table their subsystems' readers.
void ApplyDocBlockHooks(DEParser* parser) {
  for (const DocBlockHook& hook : sDocBlockHooks)
    if (hook.reader)
      if (PARSE_COMMAND* command = parser->FindCommand(hook.keyword)) command->handler = hook.reader;
}

}  // namespace

bool DESetDocBlockReader(const char* keyword, DEDocBlockReader reader) {
  for (DocBlockHook& hook : sDocBlockHooks)
    if (keyword && strcmp(hook.keyword, keyword) == 0) {
      hook.reader = reader;
      return true;
    }
  return false;
}

DEDocBlockReader DEGetDocBlockReader(const char* keyword) {
  for (const DocBlockHook& hook : sDocBlockHooks)
    if (keyword && strcmp(hook.keyword, keyword) == 0) return hook.reader;
  return nullptr;
}

void DEResolvePendingWelds(DEScene* scene, const DEParser* parser) {
  std::vector<PendingWeld> mine;
  for (auto it = sPendingWelds.begin(); it != sPendingWelds.end();)
    if (it->parser == parser) {
      mine.push_back(*it);
      it = sPendingWelds.erase(it);
    } else {
      ++it;
    }
  // Names the whole file has not given weld nothing.
  for (const PendingWeld& w : mine) {
    DEActor3D* actor = DE_FindAnyNamedActorItem(scene, w.actor.c_str());
    DEActor3D* goal = DE_FindAnyNamedActorItem(scene, w.goal.c_str());
    if (actor && goal && actor != goal) WeldByPosition(actor, goal);
  }
}

void DEScene::InitParser(DEParser* parser) {
  if (!parser) return;
  parser->SetScene(this);
  gClearKeysStart = gClearKeysEnd = 0;
  if (gIOFlags2 & kIO2WriteReposing) {
    parser->AddCommand("refactor", varnikDocCmd_skipBlock, true);
    parser->AddCommand("clearFigureKeys", varnikDocCmd_clearFigKeys, false);
    return;
  }
  parser->AddCommand("version", varnikDocCmd_versionBlock, false);
  for (const char* k : {"actor", "prop", "curveProp", "baseProp", "measurementLine", "measurementAngle",
                        "measurementCircle", "measurementPolyline", "groupingObject", "controlProp",
                        "controlHandleProp", "magnetDeformerProp", "waveDeformerProp", "sphereZoneProp",
                        "spheres2ZoneProp", "hairProp", "uniformForceFieldProp", "coneForceFieldProp"})
    parser->AddCommand(k, varnikDocCmd_actorBlock, true);
  parser->AddCommand("camera", varnikDocCmd_cameraBlock, true);
  parser->AddCommand("light", varnikDocCmd_lightBlock, true);
  parser->AddCommand("vertex", varnikDocCmd_vertexBlock, true);
  parser->AddCommand("figure", varnikDocCmd_figureBlock, false);
  parser->AddCommand("matrix", varnikDocCmd_matrixBlock, true);
  parser->AddCommand("doc", varnikDocCmd_docBlock, false);
  parser->AddCommand("movieInfo", varnikDocCmd_movieInfoBlock, false);
  parser->AddCommand("textureInfo", varnikDocCmd_textureInfoBlock, false);
  parser->AddCommand("renderDefaults", varnikDocCmd_renderInfoBlock, false);
  parser->AddCommand("customDialPalette", varnikDocCmd_customDialPaletteBlock, true);
  parser->AddCommand("graphPalette", varnikDocCmd_graphPaletteBlock, true);
  parser->AddCommand("setGeomHandlerOffset", varnikDocCmd_geomHandlerOffset, false);
  parser->AddCommand("useResFile", varnikDocCmd_useResFile, false);
  parser->AddCommand("figureResFile", varnikDocCmd_figureResFile, false);
  parser->AddCommand("clearFigureKeys", varnikDocCmd_clearFigKeys, false);
  parser->AddCommand("disableGenitals", varnikDocCmd_disableGenitals, false);
  parser->AddCommand("setChannelWarning", varnikDocCmd_setSkippedChanWarning, false);
  parser->AddCommand("illustrationParms", varnikDocCmd_illustrationBlock, false);
  for (const char* k : {"thighLength", "feetDistance", "hipHeight"})
    parser->AddCommand(k, varnikDocCmd_reposeLength, false);
  parser->AddCommand("setAnimationLayer", varnikDocCmd_setAnimationLayer, true);
  parser->AddCommand("keyLayer", varnikDocCmd_layerBlock, true);
  parser->AddCommand("hairGrowthGroup", varnikDocCmd_hairGrowthGroup, true);
  parser->AddCommand("faceRoom", varnikDocCmd_faceRoomBlock, false);
  parser->AddCommand("clothSimulator", varnikDocCmd_clothSimulator, false);
  for (const char* k : {"simulation", "physics"}) parser->AddCommand(k, varnikDocCmd_physicsBlock, true);
  parser->AddCommand("fitSession", varnikDocCmd_fitSession, true);
  parser->AddCommand("morphBinaryFile", varnikDocCmd_skipBlock, true);
  parser->AddCommand("createFullBodyMorph", varnikDocCmd_createFullBodyMorph, false);
  for (const char* k : {"injectDMDFileMorphs", "removeDMDFileMorphs", "attachFBMdial"})
    parser->AddCommand(k, varnikDocCmd_skipLine, false);
  parser->AddCommand("removeFullBodyMorph", varnikDocCmd_removeFullBodyMorph, false);
  parser->AddCommand("talkDesigner", varnikDocCmd_skipBlock, false);
  parser->AddCommand("mtlCollection", varnikDocCmd_mtlCollectionBlock, false);
  parser->AddCommand("refactor", varnikDocCmd_skipBlock, true);
  for (const char* k : {"targetFigure", "refFigure"}) parser->AddCommand(k, varnikDocCmd_skipThisCmd, false);
  parser->AddCommand("weightMap", varnikDocCmd_weightMap, true);
  ApplyDocBlockHooks(parser);
}
