// Reading the "fitSession" block of scene files: one fitting simulation with
// its "prefitSet" sub-blocks.
#include <cstring>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEFittingSimulation.h"
#include "DEFittingSimulationManager.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESceneObject.h"
#include "DESimulationText.h"
#include "PB_Assert.h"

namespace {

using desim::ReadFlag;
using desim::ReadFloat;
using desim::ReadInt;
using desim::RestOfLine;
using desim::WarnUnreadable;


const char* const kSource = "DEngine/DEFittingSimulationBlock";
// Most fitting sessions, and most prefit sets over all of them, that a scene
// takes from files: far more than any scene uses, while making each new
// one's names unique among the others stays cheap and a crafted file cannot
// make a handle prop for every few bytes it holds, nor a copy of a large
// garment's vertices and its weight maps for every session naming it.
const long kMaxSimulations = 64;
const long kMaxChoreoSets = 1024;

long ChoreoSetsOf(const DEFittingSimulationManager* manager) {
  long count = 0;
  for (long i = 0; manager && i < manager->NumSimulations(); ++i) count += manager->SimulationAt(i)->NumChoreoSets();
  return count;
}

DEActor3D* NamedActor(DEScene* scene, const char* name) {
  if (DEActor3D* item = DE_FindAnyNamedActorItem(scene, name)) return item;
  return scene ? scene->GetActorByInternalName(name) : nullptr;
}

// ---------------------------------------------------------------------------
// "prefitSet"

void* Set_name(BFile* f, DEParser* p, char* k, char*, void*) {
  auto* set = static_cast<DEFittingChoreoSet*>(p->Data());
  BString text = RestOfLine(f);
  if (strcmp(k, "name") == 0)
    set->fName = text;
  else
    set->fWeightMapName = text;
  return nullptr;
}

void* Set_int(BFile* f, DEParser* p, char* k, char*, void*) {
  auto* set = static_cast<DEFittingChoreoSet*>(p->Data());
  if (strcmp(k, "type") == 0)
    ReadInt(f, k, &set->fType);
  else
    ReadFlag(f, k, &set->fReverse);
  return nullptr;
}

void* Set_float(BFile* f, DEParser* p, char* k, char*, void*) {
  ReadFloat(f, k, &static_cast<DEFittingChoreoSet*>(p->Data())->fDirMagnitude);
  return nullptr;
}

void* Set_vert(BFile* f, DEParser* p, char* k, char*, void*) {
  float v[3];
  for (float& c : v)
    if (!ReadFloat(f, k, &c)) return nullptr;
  memcpy(static_cast<DEFittingChoreoSet*>(p->Data())->fDirVector, v, sizeof v);
  return nullptr;
}

void* Sim_directedSet(BFile* f, DEParser* p, char*, char* name, void*) {
  auto* sim = static_cast<DEFittingSimulation*>(p->Data());
  DEScene* scene = p->Scene();
  if (ChoreoSetsOf(scene ? scene->FittingSimulationManager() : nullptr) >= kMaxChoreoSets) {
    DEParser::IgnoreNextBlock(f);  // a crafted file's surplus sets
    return nullptr;
  }
  DEFittingChoreoSet* set = sim->CreateNewChoreoSet();
  // The set keeps the name it was saved under, made unique among the sets.
  if (name && *name) {
    set->fInternalName = "";
    BString internalName = name;
    sim->GetUniqueChoreoSetInternalName(internalName);
    set->fInternalName = internalName;
  }
  DEParser sub;
  sub.SetScene(p->Scene());
  sub.SetData(set);
  sub.AddCommand("name", Set_name, false);
  sub.AddCommand("weightMap", Set_name, false);
  sub.AddCommand("type", Set_int, false);
  sub.AddCommand("dirReverse", Set_int, false);
  sub.AddCommand("dirMagnitude", Set_float, false);
  sub.AddCommand("dirVector", Set_vert, false);
  sub.ParseAsciiStream(f);
  return nullptr;
}

// ---------------------------------------------------------------------------
// "fitSession"

void* Sim_name(BFile* f, DEParser* p, char* k, char*, void*) {
  auto* sim = static_cast<DEFittingSimulation*>(p->Data());
  DEScene* scene = p->Scene();
  const BString text = RestOfLine(f);
  if (strcmp(k, "name") == 0) {
    sim->fName = text;
  } else if (strcmp(k, "objectProp") == 0 || strcmp(k, "goalProp") == 0) {
    DEActor3D* actor = NamedActor(scene, text.c_str());
    if (actor && actor->IsA(DESceneObject::kPropKind))
      sim->SetFigure(k[0] == 'o' ? DEFittingSimulation::kSource : DEFittingSimulation::kTarget, actor);
    else if (!text.IsEmpty())
      PB_CallAssert_(kSource, __LINE__);
  } else if (strcmp(k, "objectRefActor") == 0 || strcmp(k, "goalRefActor") == 0) {
    DEActorNameTag& tag = k[0] == 'o' ? sim->fSourceActorTag : sim->fTargetActorTag;
    if (DEActor3D* actor = NamedActor(scene, text.c_str())) {
      if (k[0] == 'o')
        sim->FillOutSourceActorNameTag(scene, actor);
      else
        sim->FillOutTargetActorNameTag(scene, actor);
    } else {
      // The actor may come later or be gone; its name is kept so that a
      // save writes it back.
      tag.Empty();
      tag.fName = text;
    }
  } else if (strcmp(k, "tightenWeightMap") == 0) {
    sim->fTightenMapName = text;
  } else if (strcmp(k, "smoothWeightMap") == 0) {
    sim->fSmoothMapName = text;
  } else if (strcmp(k, "softFeatureWeightMap") == 0) {
    sim->fFeatureMapName = text;
  } else if (strcmp(k, "rigidFeatureWeightMap") == 0) {
    sim->fDetailMapName = text;
  } else if (strcmp(k, "tightenExclGoalGroupName") == 0) {
    sim->fGoalGroupName = text;
  }
  return nullptr;
}

void* Sim_int(BFile* f, DEParser* p, char* k, char*, void*) {
  auto* sim = static_cast<DEFittingSimulation*>(p->Data());
  if (strcmp(k, "iterations") == 0) {
    int v = sim->fIterations;
    if (!ReadInt(f, k, &v)) return nullptr;
    // Fewer than one step per phase would never end a phase.
    if (v < 1) {
      WarnUnreadable(k);
      return nullptr;
    }
    sim->fIterations = v;
    return nullptr;
  }
  struct Flag {
    const char* keyword;
    bool DEFittingSimulation::*member;
  };
  static const Flag kFlags[] = {{"objectRefActorIsFigRoot", &DEFittingSimulation::fSourceFromFigure},
                                {"goalRefActorIsFigRoot", &DEFittingSimulation::fTargetFromFigure},
                                {"prefitComponentOn", &DEFittingSimulation::fPrefitOn},
                                {"tightenComponentOn", &DEFittingSimulation::fTightenOn},
                                {"smoothComponentOn", &DEFittingSimulation::fSmoothOn},
                                {"softFeatureComponentOn", &DEFittingSimulation::fSoftFeatureOn},
                                {"rigidFeatureComponentOn", &DEFittingSimulation::fRigidFeatureOn},
                                {"tightenExclGoalGroup", &DEFittingSimulation::fExcludeGoalGroup}};
  for (const Flag& flag : kFlags)
    if (strcmp(k, flag.keyword) == 0) ReadFlag(f, k, &(sim->*flag.member));
  return nullptr;
}

void* Sim_float(BFile* f, DEParser* p, char* k, char*, void*) {
  auto* sim = static_cast<DEFittingSimulation*>(p->Data());
  struct Value {
    const char* keyword;
    float DEFittingSimulation::*member;
  };
  static const Value kValues[] = {{"prefitComponentWeight", &DEFittingSimulation::fPrefitWeight},
                                  {"tightenComponentWeight", &DEFittingSimulation::fTightenWeight},
                                  {"smoothComponentWeight", &DEFittingSimulation::fSmoothWeight},
                                  {"softFeatureComponentWeight", &DEFittingSimulation::fSoftFeatureWeight},
                                  {"rigidFeatureComponentWeight", &DEFittingSimulation::fRigidFeatureWeight},
                                  {"tightenPokethroughMargin", &DEFittingSimulation::fPokethroughMargin}};
  for (const Value& value : kValues)
    if (strcmp(k, value.keyword) == 0) ReadFloat(f, k, &(sim->*value.member));
  return nullptr;
}

}  // namespace

void* varnikDocCmd_fitSession(BFile* file, DEParser* parser, char*, char* name, void*) {
  DEScene* scene = parser ? parser->Scene() : nullptr;
  DEFittingSimulationManager* manager = scene ? scene->FittingSimulationManager() : nullptr;
  if (manager && manager->NumSimulations() >= kMaxSimulations) {
    DEParser::IgnoreNextBlock(file);  // a crafted file's surplus blocks
    return nullptr;
  }
  DEFittingSimulation* sim = manager ? manager->CreateNewSimulation(name ? name : "") : nullptr;
  if (!sim) {
    if (scene) PB_CallAssert_(kSource, __LINE__);
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  DEParser sub;
  sub.SetScene(scene);
  sub.SetData(sim);
  for (const char* k : {"name", "objectProp", "goalProp", "objectRefActor", "goalRefActor", "tightenWeightMap",
                        "smoothWeightMap", "softFeatureWeightMap", "rigidFeatureWeightMap", "tightenExclGoalGroupName"})
    sub.AddCommand(k, Sim_name, false);
  for (const char* k : {"iterations", "objectRefActorIsFigRoot", "goalRefActorIsFigRoot", "prefitComponentOn",
                        "tightenComponentOn", "smoothComponentOn", "softFeatureComponentOn", "rigidFeatureComponentOn",
                        "tightenExclGoalGroup"})
    sub.AddCommand(k, Sim_int, false);
  for (const char* k : {"prefitComponentWeight", "tightenComponentWeight", "smoothComponentWeight",
                        "softFeatureComponentWeight", "rigidFeatureComponentWeight", "tightenPokethroughMargin"})
    sub.AddCommand(k, Sim_float, false);
  sub.AddCommand("prefitSet", Sim_directedSet, true);
  sub.ParseAsciiStream(file);
  if (sim->NumChoreoSets() > 0) sim->fCurChoreoSet = sim->ChoreoSetAt(0);
  // The maps named in the block are bound on the source prop, and made
  // there when it has none of that name, as a session made in the program
  // has them: a run counts the vertices its components weigh from them, and
  // a component without its map moves nothing.
  sim->SetupWeightMaps();
  return nullptr;
}
