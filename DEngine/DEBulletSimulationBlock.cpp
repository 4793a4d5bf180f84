// Reading the "physics" block of scene files: one simulation with its
// participants, their body settings and their constraints.
#include <cmath>
#include <cstring>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEBulletConstraintParm.h"
#include "DEBulletSimulation.h"
#include "DEBulletSimulationManager.h"
#include "DEIOFlags.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "DESimulationText.h"
#include "DEWeightMap.h"
#include "PB_Assert.h"

namespace {

using desim::ReadFloat;
using desim::ReadFloats;
using desim::ReadInt;
using desim::RestOfLine;


const char* const kSource = "DEngine/DEBulletSimulationBlock";
// With this bit of the second option set a block updates the simulation of
// its internal name instead of making a new one.
const int64_t kIO2UpdateSimulations = 0x100;
// Most simulations a scene takes from files: far more than any scene uses,
// while making each new one's names unique among the others stays cheap.
const long kMaxSimulations = 1024;

DEScene* SceneOf(DEParser* p) { return p ? p->Scene() : nullptr; }

// ---------------------------------------------------------------------------
// Constraint block

// A distance of the file in scene units, kept in physics units. One near the
// float range would become infinite on the way and be saved as "inf", which
// reads back as no number: it is refused as an unreadable one is.
void ScaleInto(const char* keyword, float v, float scale, float* out) {
  const float scaled = v * scale;
  if (std::isfinite(scaled))
    *out = scaled;
  else
    desim::WarnUnreadable(keyword);
}

struct ConstraintRead {
  DEBulletConstraint* constraint;
  DEBulletParticipant* participant;
};

void* Con_keyword(BFile* f, DEParser* p, char* k, char*, void*) {
  auto* read = static_cast<ConstraintRead*>(p->Data());
  DEBulletConstraint* c = read->constraint;
  float m[4][4];
  if (strcmp(k, "type") == 0) {
    int v = c->fType;
    if (ReadInt(f, k, &v)) c->fType = v;
  } else if (strcmp(k, "name") == 0) {
    c->fName = RestOfLine(f);
  } else if (strcmp(k, "weightMap") == 0) {
    c->fWeightMapName = RestOfLine(f);
    DEActor3D* actor = c->DravoActor();
    DEWeightMap* map = actor ? actor->GetWeightMapByName(c->fWeightMapName.c_str()) : nullptr;
    if (!map) {
      PB_CallAssert_(kSource, __LINE__);
    } else if (map != c->fWeightMap) {
      // The constraint holds one use of the map, given back when it goes.
      if (c->fWeightMap) actor->WeightMapRelease(c->fWeightMap->Name().c_str());
      actor->WeightMapAddRef(c->fWeightMapName.c_str());
      c->fWeightMap = map;
    }
  } else if (strcmp(k, "baseTransform") == 0) {
    if (ReadFloats(f, k, &m[0][0], 16)) {
      c->SetInitialTransform(m);
      // A transform object made by this reader stands where the matrix says.
      if (c->fTransformMadeByReader && c->fTransformActor) {
        c->fTransformActor->AbsorbNewWorldSpaceMat(m);
        c->fTransformMadeByReader = false;
      }
    }
  } else if (strcmp(k, "otherTransform") == 0) {
    if (ReadFloats(f, k, &m[0][0], 16)) c->SetInitialOtherTransform(m);
  } else if (strcmp(k, "initialTransform") == 0) {
    if (ReadFloats(f, k, &m[0][0], 16)) c->SetInitialTransformInv(m);
  } else if (strcmp(k, "transformActor") == 0 || strcmp(k, "otherActor") == 0) {
    const bool transform = k[0] == 't';
    const BString name = RestOfLine(f);
    DEActor3D* actor = DE_FindAnyNamedActorItem(SceneOf(p), name.c_str());
    // A read that updates the scene's simulations (an undo read) names
    // actors that are in the scene already, outside its file.
    const bool update = (gIOFlags2 & kIO2UpdateSimulations) != 0;
    if (!actor && update && SceneOf(p) && !name.IsEmpty())
      actor = SceneOf(p)->GetActorByExtactInternalName(name.c_str());
    if (transform) {
      // A name that no item of the file carries gets a transform object of
      // its own. Only that object is placed by the base transform: the mark
      // goes with each new transform actor, so that an actor of the file
      // named after it keeps its place. An undo read makes none: the body
      // comes back before its children, and a transform object among them
      // is linked again by the deletion record when it is back (the name is
      // kept till then).
      bool made = false;
      if (!actor && !update && c->DravoActor() && !name.IsEmpty()) {
        actor = AddConstraintObject(c->DravoActor(), name.c_str(), nullptr);
        made = actor != nullptr;
      }
      c->fTransformMadeByReader = made;
      c->SetTransformActor(actor);
      c->fTransformActorName = actor ? BString() : name;
    } else {
      c->SetOtherActor(actor);
      c->fOtherActorName = actor ? BString() : name;
    }
  } else if (strcmp(k, "breakingImpulse") == 0) {
    ReadFloat(f, k, &c->fBreakingImpulse);
  } else if (strcmp(k, "angularLimits") == 0) {
    ReadFloats(f, k, c->fAngularLimits, 6);
  } else if (strcmp(k, "linearLimits") == 0) {
    ReadFloats(f, k, c->fLinearLimits, 6);
  }
  return nullptr;
}

void* Item_constraint(BFile* f, DEParser* p, char*, char* name, void*) {
  auto* participant = static_cast<DEBulletParticipant*>(p->Data());
  if (!SceneOf(p) || !participant) {
    DEParser::IgnoreNextBlock(f);
    return nullptr;
  }
  DEBulletActor* owner = participant->BulletActor();
  auto* c = new DEBulletConstraint(DEBulletConstraint::kSelf);
  c->fInternalName = name ? name : "";
  c->fOwner = owner;
  ConstraintRead read{c, participant};
  DEParser sub;
  sub.SetScene(SceneOf(p));
  sub.SetData(&read);
  for (const char* k : {"type", "name", "weightMap", "baseTransform", "otherTransform", "initialTransform",
                        "transformActor", "otherActor", "breakingImpulse", "angularLimits", "linearLimits"})
    sub.AddCommand(k, Con_keyword, false);
  sub.ParseAsciiStream(f);
  // The strength channel was read with the actor's channels, before this
  // block. A channel serves one constraint: a file that names one
  // constraint twice (in two simulations, or twice in an item) leaves it to
  // the first, since a constraint deletes its channel when it goes, and the
  // other's constraint with it.
  if (DEActor3D* actor = participant->DravoActor())
    if (auto* parm = dynamic_cast<DEBulletConstraintParm*>(actor->FindParmByInternalName(c->fInternalName.c_str())))
      if (!parm->Constraint()) c->SetParm(parm);
  // The body may have changed while the block was read (a "type" line of the
  // item cannot, but the check costs nothing); without one the constraint
  // has no home.
  if (owner && owner == participant->BulletActor())
    owner->AddConstraint(c);
  else
    delete c;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Item block

// Drops the bodies "type" made for the participant's earlier actor. They
// let go of that actor first, so that it keeps its soft-body channel (as a
// participant that is cleared leaves it).
void DropBodies(DEBulletParticipant* participant) {
  for (DEBulletActor* body : {static_cast<DEBulletActor*>(participant->fRigid),
                              static_cast<DEBulletActor*>(participant->fSoft),
                              static_cast<DEBulletActor*>(participant->fChoreo)})
    if (body) body->fActor = nullptr;
  participant->ClearBulletActors();
}

void* Item_keyword(BFile* f, DEParser* p, char* k, char*, void*) {
  auto* participant = static_cast<DEBulletParticipant*>(p->Data());
  if (strcmp(k, "actor") == 0) {
    const BString name = RestOfLine(f);
    DEActor3D* actor = DE_FindAnyNamedActorItem(SceneOf(p), name.c_str());
    if (!actor) PB_CallAssert_(kSource, __LINE__);
    // A body holds the actor it was made for, and the participant watches
    // only its own actor: an item naming another actor after its "type" has
    // its body made again for the new one, instead of keeping one bound to
    // an actor that may be deleted without it knowing.
    const bool remake = actor != participant->DravoActor() &&
                        (participant->fRigid || participant->fSoft || participant->fChoreo);
    if (remake) DropBodies(participant);
    participant->SetDravoActor(actor);
    if (remake) {
      const DEBulletParticipant::Type type = participant->GetType();
      participant->fType = DEBulletParticipant::kNone;
      participant->SetType(type);
    }
    return nullptr;
  }
  if (strcmp(k, "type") == 0) {
    int v = participant->GetType();
    if (ReadInt(f, k, &v)) participant->SetType(v);
    return nullptr;
  }
  if (strcmp(k, "active") == 0) {
    int v = participant->fActive ? 1 : 0;
    if (ReadInt(f, k, &v)) participant->fActive = v != 0;
    return nullptr;
  }
  DEBulletActor* body = participant->BulletActor();
  if (strcmp(k, "applyVel") == 0 || strcmp(k, "animatingMesh") == 0) {
    int v = 0;
    if (ReadInt(f, k, &v) && body) (k[0] == 'a' && k[1] == 'p' ? body->applyVel : body->animatingMesh) = v != 0;
    return nullptr;
  }
  float v = 0.0f;
  if (!ReadFloat(f, k, &v) || !body) return nullptr;  // settings without a body are dropped
  if (strcmp(k, "mass") == 0)
    body->mass = body->Kind() == DEBulletActor::kSoft && v < 0.000001f ? 0.000001f : v;
  else if (strcmp(k, "friction") == 0)
    body->friction = v;
  else if (strcmp(k, "linearDamping") == 0)
    body->linearDamping = v;
  else if (strcmp(k, "angularDamping") == 0)
    body->angularDamping = v;
  else if (strcmp(k, "restitution") == 0)
    body->restitution = v;
  else if (strcmp(k, "linearStiffness") == 0)
    body->linearStiffness = v;
  else if (strcmp(k, "pressure") == 0)
    body->pressure = v;
  else if (strcmp(k, "collisionDist") == 0)
    ScaleInto(k, v, DEBulletWorld::mDravoToBulletScale, &body->collisionDist);
  else if (strcmp(k, "collisionMargin") == 0)
    body->collisionDist = v;
  // "angularStiffness" and "volumeStiffness": read and ignored.
  return nullptr;
}

void* Sim_item(BFile* f, DEParser* p, char*, char*, void*) {
  auto* sim = static_cast<DEBulletSimulation*>(p->Data());
  auto* participant = new DEBulletParticipant(nullptr, sim);
  DEParser sub;
  sub.SetScene(SceneOf(p));
  sub.SetData(participant);
  for (const char* k : {"actor", "type", "active", "applyVel", "animatingMesh", "mass", "friction", "linearDamping",
                        "angularDamping", "restitution", "linearStiffness", "pressure", "collisionDist",
                        "collisionMargin", "angularStiffness", "volumeStiffness"})
    sub.AddCommand(k, Item_keyword, false);
  sub.AddCommand("constraint", Item_constraint, true);
  sub.ParseAsciiStream(f);
  if (!participant->DravoActor()) {
    PB_CallAssert_(kSource, __LINE__);
    delete participant;  // leaves the simulation's list first
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Physics block

void* Sim_keyword(BFile* f, DEParser* p, char* k, char*, void*) {
  auto* sim = static_cast<DEBulletSimulation*>(p->Data());
  DEBulletSimulationSettings& s = sim->fSettings;
  const float toPhysics = DEBulletWorld::mDravoToBulletScale;
  if (strcmp(k, "name") == 0) {
    BString name = RestOfLine(f);
    DEScene* scene = SceneOf(p);
    // A name the file wrote with a blank for a line break is the same name:
    // an undo read keeps the simulation's own.
    if (name.c_str() != DEWriteSafeText(sim->fName.c_str())) {
      if (scene && scene->BulletSimulationManager()) {
        sim->fName = "";
        scene->BulletSimulationManager()->GetUniqueSimulationName(name);
      }
      sim->fName = name;
    }
  } else if (strcmp(k, "frameRange") == 0) {
    int range[2] = {sim->fStartFrame, sim->fEndFrame};
    if (ReadInt(f, k, &range[0]) && ReadInt(f, k, &range[1])) {
      sim->fStartFrame = range[0];
      sim->fEndFrame = range[1];
    }
  } else if (strcmp(k, "iterations") == 0) {
    ReadInt(f, k, &s.iterations);
  } else if (strcmp(k, "stepsPerSec") == 0) {
    if (ReadInt(f, k, &s.stepsPerSec) && s.stepsPerSec > 10000) s.stepsPerSec = 10000;
  } else if (strcmp(k, "useClusters") == 0) {
    int v = 0;
    if (ReadInt(f, k, &v)) s.useClusters = v > 0;
  } else if (strcmp(k, "gravity") == 0) {
    ReadFloats(f, k, s.gravity, 3);
  } else if (strcmp(k, "damping") == 0) {
    ReadFloat(f, k, &s.damping);
  } else if (strcmp(k, "airDensity") == 0) {
    ReadFloat(f, k, &s.airDensity);
  } else if (strcmp(k, "softMargin") == 0) {
    ReadFloat(f, k, &s.softCollisionMargin);
  } else if (strcmp(k, "rigidMargin") == 0) {
    ReadFloat(f, k, &s.rigidCollisionMargin);
  } else if (strcmp(k, "softCollisionMargin") == 0 || strcmp(k, "rigidCollisionMargin") == 0) {
    float v = 0.0f;
    if (ReadFloat(f, k, &v)) ScaleInto(k, v, toPhysics, k[0] == 's' ? &s.softCollisionMargin : &s.rigidCollisionMargin);
  } else if (strcmp(k, "softCollisionQuality") == 0) {
    float ignored = 0.0f;
    ReadFloat(f, k, &ignored);
  }
  sim->UpdateAllSettings();
  return nullptr;
}

}  // namespace

void* varnikDocCmd_physicsBlock(BFile* file, DEParser* parser, char*, char* name, void*) {
  DEScene* scene = SceneOf(parser);
  DEBulletSimulationManager* manager = scene ? scene->BulletSimulationManager() : nullptr;
  DEBulletSimulation* sim = nullptr;
  const bool update = (gIOFlags2 & kIO2UpdateSimulations) != 0;
  if (manager && !update && manager->NumSimulations() >= kMaxSimulations) {
    DEParser::IgnoreNextBlock(file);  // a crafted file's surplus blocks
    return nullptr;
  }
  if (manager)
    sim = update ? manager->FindSimulationByInternalName(name ? name : "") : manager->CreateNewSimulation(name ? name : "");
  if (!sim) {
    if (scene) PB_CallAssert_(kSource, __LINE__);
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  DEParser sub;
  sub.SetScene(scene);
  sub.SetData(sim);
  for (const char* k : {"name", "frameRange", "iterations", "stepsPerSec", "useClusters", "gravity", "damping",
                        "airDensity", "softMargin", "rigidMargin", "softCollisionMargin", "rigidCollisionMargin",
                        "softCollisionQuality"})
    sub.AddCommand(k, Sim_keyword, false);
  sub.AddCommand("item", Sim_item, false);
  sub.ParseAsciiStream(file);
  // The actors' channels were read before the block: the soft bodies' caches
  // can be taken up now.
  sim->TryTurnOnCaches();
  return nullptr;
}
