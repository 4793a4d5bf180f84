#include "DEHairGrowthGroup.h"

#include <cmath>
#include <cstring>

#include "BError.h"
#include "BFile.h"
#include "DEActor3D.h"
#include "DEActorDeletionUndoData.h"
#include "DEHairProp.h"
#include "DEIOFlags.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "MATH_Random.h"

bool DEHairGrowthGroup::msForcePopulated = false;

DEHairProp::~DEHairProp() {
  // The group outlives its prop (an undo of the deletion reads the prop back
  // and looks the group up by the name the prop had when it went).
  if (fGrowthGroup && fGrowthGroup->HairProp() == this) fGrowthGroup->RememberHairPropName(GetInternalName());
  delete fDynamics;
  fDynamics = nullptr;
}

void DEHairProp::SetHasDynamicsData(bool with) {
  if (with && !fDynamics) fDynamics = new DEHairDynamicsData();
  if (!with) {
    delete fDynamics;
    fDynamics = nullptr;
  }
}

void DEHairProp::ClearPopulated(bool, bool) { fPerHairData.Resize(0, false); }

void DEHairProp::SetActiveVerts(long n) {
  fActiveVerts = n < 0 ? 0 : n;
  fPerVertex.Resize(fActiveVerts, true);
}

void DEHairProp::ResetGuidesFromGeom() {
  GEOM* geom = Geom();
  if (!geom) return;
  fActiveGuides = geom->numbElems;
  SetActiveVerts(geom->numbVerts);
}

DEHairGrowthGroup::~DEHairGrowthGroup() {
  // The link to the prop proves it alive: a prop that went first has
  // cleared fHairProp through DeletingProvider.
  if (fHairProp && fHairProp->GrowthGroup() == this) fHairProp->SetGrowthGroup(nullptr);
}

void DEHairGrowthGroup::DeletingProvider(BDependentProvider* p) {
  if (p == fHairProp) fHairProp = nullptr;
  if (p == fBaseActor) {
    fBaseActor = nullptr;
    fBaseGeom = nullptr;
  }
  BDependentProvider::DeletingProvider(p);
}

void DEHairGrowthGroup::SetBaseActor(DEActor3D* actor) {
  if (actor == fBaseActor) return;
  // One link stands for both roles when the prop is its own base.
  if (fBaseActor && static_cast<BDependentProvider*>(fBaseActor) != fHairProp) fBaseActor->RemoveDependent(this);
  fBaseActor = actor;
  if (actor) actor->AddDependent(this);
}

void DEHairGrowthGroup::SetHairProp(DEHairProp* prop) {
  if (prop == fHairProp) {
    if (prop) prop->SetGrowthGroup(this);
    return;
  }
  if (fHairProp) {
    if (fHairProp->GrowthGroup() == this) fHairProp->SetGrowthGroup(nullptr);
    if (static_cast<BDependentProvider*>(fHairProp) != fBaseActor) fHairProp->RemoveDependent(this);
  }
  fHairProp = prop;
  if (prop) {
    RememberHairPropName(prop->GetInternalName());
    prop->SetGrowthGroup(this);
    prop->AddDependent(this);
  }
}

void DEHairGrowthGroup::AttachGuides() {
  // The guides are the prop's own geometry, posed with the prop; all that
  // is kept here is which of them are in use.
  if (fHairProp && fHairProp->ActiveGuides() == 0) fHairProp->ResetGuidesFromGeom();
}

namespace {

// Area of the base geometry's polygons in the group named like the growth
// group; 0 when there is none.
double GroupArea(GEOM* geom, const char* name) {
  if (!geom || !geom->verts || !name || !*name) return 0.0;
  long word = 0;
  const unsigned long mask = GEOM_GetGroupBit(geom, name, &word);
  if (!mask) return 0.0;
  CompGroups inGroup{mask, word};
  double area = 0.0;
  for (long e = 0; e < geom->numbElems; ++e) {
    const ELEMENT* el = geom->ElemAt(e);
    if ((el->flags & GEOM_ELEM_DELETED) || el->numbSets < 3 || !inGroup(geom, el)) continue;
    if (el->start < 0 || el->start + el->numbSets > geom->numbSets) continue;
    double n[3] = {0, 0, 0};
    for (long c = 0; c < el->numbSets; ++c) {
      const long a = geom->sets[el->start + c], b = geom->sets[el->start + (c + 1) % el->numbSets];
      if (a < 0 || b < 0 || a >= geom->numbVerts || b >= geom->numbVerts) continue;
      const VERTEX& p = geom->verts[a];
      const VERTEX& q = geom->verts[b];
      n[0] += (double(p.y) - q.y) * (double(p.z) + q.z);
      n[1] += (double(p.z) - q.z) * (double(p.x) + q.x);
      n[2] += (double(p.x) - q.x) * (double(p.y) + q.y);
    }
    area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  }
  return area;
}

long GroupPolygonCount(GEOM* geom, const char* name) {
  if (!geom || !name) return 0;
  long word = 0;
  const unsigned long mask = GEOM_GetGroupBit(geom, name, &word);
  if (!mask) return 0;
  CompGroups inGroup{mask, word};
  long count = 0;
  for (long e = 0; e < geom->numbElems; ++e)
    if (inGroup(geom, geom->ElemAt(e))) ++count;
  return count;
}

}  // namespace

long DEHairGrowthGroup::NumbPopHairs(bool recompute) {
  if (recompute) {
    const double area = GroupArea(fBaseGeom, fName.c_str());
    if (area > 0.0) fTotalArea = area;
  }
  if (fTotalArea <= 0.0) return fNumbPopHairs;
  const double count = double(fPopulationDensity) * fTotalArea;
  return count >= 2147483647.0 ? 2147483647L : static_cast<long>(count);
}

void DEHairGrowthGroup::SetNumbPopHairs(long count) {
  fNumbPopHairs = count < 0 ? 0 : count;
  fPopulationDensity = fTotalArea > 0.0 ? static_cast<float>(double(fNumbPopHairs) / fTotalArea) : 0.0f;
}

void DEHairGrowthGroup::SetNumbVertsPerHair(long n, bool) { fVertsPerHair = n < 2 ? 2 : n; }

bool DEHairGrowthGroup::ShowPopulated() const { return fShowPopulated != 0 || msForcePopulated; }

#define HAIR_DYNAMICS_VALUE(Get, Set, field)                                         \
  float DEHairGrowthGroup::Get() const {                                             \
    const DEHairDynamicsData* d = fHairProp ? fHairProp->DynamicsData() : nullptr; \
    return d ? d->field : 0.0f;                                                      \
  }                                                                                  \
  void DEHairGrowthGroup::Set(float v) {                                             \
    if (DEHairDynamicsData* d = fHairProp ? fHairProp->DynamicsData() : nullptr) d->field = v; \
  }
HAIR_DYNAMICS_VALUE(GravityK, SetGravityK, gravityK)
HAIR_DYNAMICS_VALUE(MaxRotLengthDelta, SetMaxRotLengthDelta, maxRotLenDelta)
HAIR_DYNAMICS_VALUE(SpringK, SetSpringK, springK)
HAIR_DYNAMICS_VALUE(OverallDamping, SetOverallDamping, overallDamping)
HAIR_DYNAMICS_VALUE(SpringDamping, SetSpringDamping, springDamping)
HAIR_DYNAMICS_VALUE(SelfForce, SetSelfForce, selfForce)
HAIR_DYNAMICS_VALUE(StiffExpo, SetStiffExpo, stiffExpo)
HAIR_DYNAMICS_VALUE(WeightVertPct, SetWeightVertPct, weightVertPct)
#undef HAIR_DYNAMICS_VALUE

bool DEHairGrowthGroup::CollisionsOn() const {
  const DEHairDynamicsData* d = fHairProp ? fHairProp->DynamicsData() : nullptr;
  return d && d->doCollisions;
}
void DEHairGrowthGroup::SetCollisionsOn(bool on) {
  if (DEHairDynamicsData* d = fHairProp ? fHairProp->DynamicsData() : nullptr) d->doCollisions = on;
}
bool DEHairGrowthGroup::KeepLengths() const {
  const DEHairDynamicsData* d = fHairProp ? fHairProp->DynamicsData() : nullptr;
  return d && d->keepLengths;
}
void DEHairGrowthGroup::SetKeepLengths(bool on) {
  if (DEHairDynamicsData* d = fHairProp ? fHairProp->DynamicsData() : nullptr) d->keepLengths = on;
}

namespace {

struct BulletField {
  const char* keyword;
  float DEHairDynamicsData::*field;
};
const BulletField kBulletFields[] = {
    {"bulletGravity", &DEHairDynamicsData::bulletGravity},
    {"bulletStiffness", &DEHairDynamicsData::bulletStiffness},
    {"bulletDamping", &DEHairDynamicsData::bulletDamping},
    {"bulletBendResistance", &DEHairDynamicsData::bulletBendResistance},
    {"bulletMass", &DEHairDynamicsData::bulletMass},
    {"bulletCollisionMargin", &DEHairDynamicsData::bulletCollisionMargin},
    {"bulletFriction", &DEHairDynamicsData::bulletFriction},
    {"bulletRestitution", &DEHairDynamicsData::bulletRestitution},
    {"bulletStiffnessFalloff", &DEHairDynamicsData::bulletStiffnessFalloff},
    {"bulletRootStiffness", &DEHairDynamicsData::bulletRootStiffness},
    {"bulletTipStiffness", &DEHairDynamicsData::bulletTipStiffness},
};

void WriteGroup(BFile* file, DEHairGrowthGroup* g) {
  // The group's name is read as the rest of its line with one pair of
  // quotes taken off: line breaks go as blanks, and a name beginning with a
  // quote inside one more pair. Actor names are written as their own blocks
  // write them.
  file->printf("\nhairGrowthGroup %s\n\t{\n",
               g->Name().IsEmpty() ? "unknown" : DEWriteSafeLineName(g->Name().c_str()).c_str());
  if (g->HairProp()) file->printf("\thairProp    %s\n", DEWriteSafeText(g->HairProp()->GetInternalName()).c_str());
  if (g->BaseActor()) file->printf("\tbaseActor    %s\n", DEWriteSafeText(g->BaseActor()->GetInternalName()).c_str());
  file->printf("\tpullDown\t\t\t%f\n", double(g->PullDown()));
  file->printf("\tpullBack\t\t\t%f\n", double(g->PullBack()));
  file->printf("\tpullLeft\t\t\t%f\n", double(g->PullLeft()));
  file->printf("\tpopulationCount\t%d\n", static_cast<int>(g->NumbPopHairs(true)));
  file->printf("\tpopulationDensity\t%f\n", double(g->PopulationDensity()));
  file->printf("\ttotalArea\t\t\t%f\n", g->TotalArea());
  file->printf("\tvertsPerHair\t\t%d\n", static_cast<int>(g->NumbVertsPerHair()));
  file->printf("\tturbStrength\t\t%f\n", double(g->TurbStrength()));
  file->printf("\tturbScale\t\t\t%f\n", double(g->TurbScale()));
  file->printf("\tturbDelay\t\t\t%f\n", double(g->TurbDelay()));
  file->printf("\tshowPopulated\t\t%d\n", g->ShowPopulated() ? 1 : 0);
  file->printf("\tdoCollisions\t\t%d\n", g->CollisionsOn() ? 1 : 0);
  file->printf("\twidthRange\t\t%f %f\n", double(g->HairWidth(0)), double(g->HairWidth(1)));
  file->printf("\tlengthRange\t\t%f %f\n", double(g->HairLength(0)), double(g->HairLength(1)));
  // One value stands for the range: a draw between its bounds.
  const float lo = g->Clumpiness(0), hi = g->Clumpiness(1);
  file->printf("\tclumpiness\t\t%f\n", lo == hi ? double(lo) : MATH_Random2Fast(lo, hi));
  file->printf("\tgravityK\t\t\t%f\n", double(g->GravityK()));
  file->printf("\tmaxRotLenDelta\t%f\n", double(g->MaxRotLengthDelta()));
  file->printf("\tspringK\t\t\t%f\n", double(g->SpringK()));
  file->printf("\toverallDamping\t%f\n", double(g->OverallDamping()));
  file->printf("\tspringDamping\t%f\n", double(g->SpringDamping()));
  file->printf("\tselfForce\t%f\n", double(g->SelfForce()));
  file->printf("\tstiffExpo\t%f\n", double(g->StiffExpo()));
  file->printf("\tkeepLengths\t%d\n", g->KeepLengths() ? 1 : 0);
  file->printf("\tweightVertPct\t%f\n", double(g->WeightVertPct()));
  if (const DEHairDynamicsData* d = g->HairProp() ? g->HairProp()->DynamicsData() : nullptr)
    for (const BulletField& f : kBulletFields) file->printf("\t%s %f\n", f.keyword, double(d->*f.field));
  file->printf("\t}\n");
}

DEHairGrowthGroup* Group(DEParser* parser) {
  return parser ? static_cast<DEHairGrowthGroup*>(parser->Data()) : nullptr;
}

// Reader state of the block being read: the group found under the block
// name before it, and whether the new group was handed on (to the scene's
// list or replaced by an existing group).
struct HairReadState {
  DEHairGrowthGroup* found = nullptr;
  DEHairGrowthGroup* created = nullptr;
  bool createdKept = false;
};
HairReadState* sHairRead = nullptr;

void* hairCommands_actor(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  DEHairGrowthGroup* g = Group(parser);
  BString name;
  file->readUntilEOLBStr(name, true);
  if (!g) {
    PB_ASSERT(false);
    return nullptr;
  }
  DEActor3D* actor = DE_FindAnyNamedActorItem(parser->Scene(), name.c_str());
  // While a deletion is undone the file holds only the actor deleted: the
  // hair prop or base prop a group names beside it is one of the scene's.
  if (!actor && gUndoingDelete && parser->Scene()) actor = parser->Scene()->GetActorByInternalName(name.c_str());
  if (!strcmp(keyword, "baseActor")) {
    DEHairProp* prop = g->HairProp();
    // A set read puts the hair on the actor it hangs under; the universe (or
    // any actor without a mesh) grows none, and the named one stays.
    if ((gIOFlags & ~int64_t(0x7fffffff)) && prop && prop->Parent() && prop->Parent()->Geom()) actor = prop->Parent();
    if (!actor) return nullptr;
    g->SetBaseActor(actor);
    g->SetBaseGeom(actor->Geom());
    return nullptr;
  }
  // "hairProp"
  if (!actor || !actor->IsA(DESceneObject::kHairProp)) {
    PB_ASSERT(actor != nullptr);
    return nullptr;
  }
  DEHairProp* prop = static_cast<DEHairProp*>(actor);
  DEScene* scene = parser->Scene();
  DEHairGrowthGroup* use = g;
  DEHairGrowthGroup* found = sHairRead ? sHairRead->found : nullptr;
  if (found && found != g && found->HairProp() == prop) {
    use = found;
  } else if (scene) {
    // A group of this name on this prop already in the scene (a block read
    // again, as when a deletion is undone) is reused, not doubled.
    for (long i = 0; i < scene->fHairGrowthGroups.GetCount(); ++i) {
      DEHairGrowthGroup* other = scene->fHairGrowthGroups[i];
      if (other == g || strcmp(other->Name().c_str(), g->Name().c_str()) != 0) continue;
      // While a deletion is undone the prop read back is a new actor: the
      // group its deleted namesake grew is its own.
      const bool namesake = gUndoingDelete && !other->HairProp() &&
                            strcmp(other->HairPropName().c_str(), prop->GetInternalName()) == 0;
      if (other->HairProp() == prop || namesake) use = other;
    }
  }
  if (use == g && sHairRead && g == sHairRead->created && !sHairRead->createdKept) {
    if (scene) scene->fHairGrowthGroups.Append(g);
    sHairRead->createdKept = scene != nullptr;
  }
  parser->SetData(use);
  use->SetHairProp(prop);
  if (prop->Geom()) prop->ResetGuidesFromGeom();
  return nullptr;
}

// A number past the float range would be kept as infinite, saved as "inf"
// (which reads back as no number) and carried into the hair count: such a
// line is refused with a warning and the value stays.
void* hairCommands_getReal(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  DEHairGrowthGroup* g = Group(parser);
  float v = 0;
  if (!DEReadFiniteFloat(file, keyword, &v)) return nullptr;
  if (!g) {
    PB_ASSERT(false);
    return nullptr;
  }
  const char* k = keyword;
  if (!strcmp(k, "pullDown")) g->SetPullDown(v);
  else if (!strcmp(k, "pullBack")) g->SetPullBack(v);
  else if (!strcmp(k, "pullLeft")) g->SetPullLeft(v);
  else if (!strcmp(k, "turbStrength")) g->SetTurbStrength(v);
  else if (!strcmp(k, "turbScale")) g->SetTurbScale(v);
  else if (!strcmp(k, "turbDelay")) g->SetTurbDelay(v);
  else if (!strcmp(k, "gravityK")) g->SetGravityK(v);
  else if (!strcmp(k, "maxRotLenDelta")) g->SetMaxRotLengthDelta(v);
  else if (!strcmp(k, "springK")) g->SetSpringK(v);
  else if (!strcmp(k, "overallDamping")) g->SetOverallDamping(v);
  else if (!strcmp(k, "springDamping")) g->SetSpringDamping(v);
  else if (!strcmp(k, "selfForce")) g->SetSelfForce(v);
  else if (!strcmp(k, "stiffExpo")) g->SetStiffExpo(v);
  else if (!strcmp(k, "weightVertPct")) g->SetWeightVertPct(v);
  else if (!strcmp(k, "clumpiness")) g->SetClumpiness(v, v);
  else if (!strcmp(k, "populationDensity")) g->SetPopulationDensity(v);
  else if (!strcmp(k, "totalArea")) g->SetTotalArea(v);
  else if (DEHairDynamicsData* d = g->HairProp() ? g->HairProp()->DynamicsData() : nullptr) {
    for (const BulletField& f : kBulletFields)
      if (!strcmp(k, f.keyword)) d->*f.field = v;
  }
  return nullptr;
}

// Most hairs or vertices per hair a block may ask for: both size memory
// when the hairs are grown.
constexpr long kMaxPopulation = 50000000;
constexpr long kMaxVertsPerHair = 10000;

void* hairCommands_getInt(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  DEHairGrowthGroup* g = Group(parser);
  long n = 0;
  if (!file->getlong(&n)) return nullptr;
  if (!g) {
    PB_ASSERT(false);
    return nullptr;
  }
  const char* k = keyword;
  if (!strcmp(k, "populationCount")) {
    if (n < 0 || n > kMaxPopulation) return nullptr;
    g->SetNumbPopHairs(n);
    DEHairProp* prop = g->HairProp();
    GEOM* hair = prop ? prop->Geom() : nullptr;
    GEOM* base = g->BaseActor() ? g->BaseActor()->Geom() : nullptr;
    if (hair && base && base->numbElems > 0) {
      const long polygons = GroupPolygonCount(base, g->Name().c_str());
      if (hair->numbElems > polygons) {
        const long perGuide = hair->numbElems > 0 ? hair->ElemAt(0)->numbSets : 0;
        prop->SetActiveGuides(polygons);
        // The guides in use hold no more vertices than the prop has, however
        // many corners a damaged first hair lists.
        const long verts = perGuide > 0 && polygons > hair->numbVerts / perGuide ? hair->numbVerts : polygons * perGuide;
        prop->SetActiveVerts(verts);
        prop->ClearPopulated(true, false);
      }
    }
  } else if (!strcmp(k, "vertsPerHair")) {
    if (n >= 0 && n <= kMaxVertsPerHair) g->SetNumbVertsPerHair(n, false);
  } else if (!strcmp(k, "showPopulated")) {
    g->SetShowPopulated(n != 0);
  } else if (!strcmp(k, "doCollisions")) {
    g->SetCollisionsOn(n != 0);
  } else if (!strcmp(k, "keepLengths")) {
    g->SetKeepLengths(n != 0);
  }
  // "bulletNumSteps": read and not used.
  return nullptr;
}

void* hairCommands_getRange(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  DEHairGrowthGroup* g = Group(parser);
  float lo = 0, hi = 0;
  if (!DEReadFiniteFloat(file, keyword, &lo) || !DEReadFiniteFloat(file, keyword, &hi)) return nullptr;
  if (!g) {
    PB_ASSERT(false);
    return nullptr;
  }
  if (!strcmp(keyword, "widthRange")) g->SetHairWidth(lo, hi);
  else g->SetHairLength(lo, hi);
  return nullptr;
}

}  // namespace

int WriteHairGrowthGroups(BFile* file, DEScene* scene, DEActor3D* actor) {
  if (!file || !scene) return 0;
  for (long i = 0; i < scene->fHairGrowthGroups.GetCount(); ++i) {
    DEHairGrowthGroup* g = scene->fHairGrowthGroups[i];
    if (g && (!actor || g->BaseActor() == actor)) WriteGroup(file, g);
  }
  return 0;
}

int WriteSelectedHairGrowthGroups(BFile* file, DEScene* scene) {
  if (!file || !scene) return 0;
  for (long i = 0; i < scene->fHairGrowthGroups.GetCount(); ++i) {
    DEHairGrowthGroup* g = scene->fHairGrowthGroups[i];
    if (g && ((g->HairProp() && g->HairProp()->InSelection()) || (g->BaseActor() && g->BaseActor()->InSelection())))
      WriteGroup(file, g);
  }
  return 0;
}

void* varnikDocCmd_hairGrowthGroup(BFile* file, DEParser* parser, char*, char* name, void* existing) {
  if (!file || !parser || !parser->Scene()) {
    if (file) DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  if (!name || !*name) bWarning("Warning; creating a hair group with no name!");
  HairReadState state;
  state.found = static_cast<DEHairGrowthGroup*>(existing);
  HairReadState* outer = sHairRead;
  sHairRead = &state;
  auto* group = new DEHairGrowthGroup();
  group->SetName(name);
  state.created = group;
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetItemName(name && *name ? name : "hairGroupWithNoName");
  sub.SetData(group);
  sub.AddCommand("baseActor", hairCommands_actor, false);
  sub.AddCommand("hairProp", hairCommands_actor, false);
  for (const char* k : {"pullDown", "pullBack", "pullLeft", "turbStrength", "turbScale", "turbDelay", "gravityK",
                        "maxRotLenDelta", "springK", "overallDamping", "springDamping", "selfForce", "stiffExpo",
                        "weightVertPct", "clumpiness", "populationDensity", "totalArea", "bulletGravity",
                        "bulletStiffness", "bulletDamping", "bulletBendResistance", "bulletMass",
                        "bulletCollisionMargin", "bulletFriction", "bulletRestitution", "bulletStiffnessFalloff",
                        "bulletRootStiffness", "bulletTipStiffness", "bulletCollisionQuality"})
    sub.AddCommand(k, hairCommands_getReal, false);
  for (const char* k : {"bulletNumSteps", "populationCount", "vertsPerHair", "showPopulated", "doCollisions",
                        "keepLengths"})
    sub.AddCommand(k, hairCommands_getInt, false);
  for (const char* k : {"widthRange", "lengthRange"}) sub.AddCommand(k, hairCommands_getRange, false);
  sub.ParseAsciiStream(file);
  sHairRead = outer;
  DEHairGrowthGroup* result = static_cast<DEHairGrowthGroup*>(sub.Data());
  // A group that no prop claimed belongs to nobody: it goes now rather
  // than leak when the read ends.
  if (!state.createdKept) {
    if (result == group) result = nullptr;
    delete group;
  }
  if (result && result->HairProp() && result->HairProp()->Geom()) result->AttachGuides();
  return result;
}
