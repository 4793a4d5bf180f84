// The mesh-engine object delegates: pairs of mesh-engine objects and their
// owners, the prepare and end calls, and owners going away.
#include <gtest/gtest.h>

#include <memory>

#include "BDependentProvider.h"
#include "ChannelScene.h"
#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "DravoMEObjectDelegate.h"
#include "GEOM.h"
#include "GEOM_Primitives.h"
#include "MEObject.h"

namespace {

// The actor is not added to the scene here, so each test deletes the actors it makes, and does so
// while the scene still lives.
DEActor3D* NewActor(DEScene* scene) {
  return static_cast<DEActor3D*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(11), scene, nullptr));
}

// Counts entries instead of stopping at the first match, so that a dependent listed twice shows up
// as 2. An owner without a list counts as 0.
int TimesListed(const BDependentProvider* owner, BDependentProvider* dependent) {
  const BDependentProvider::List* list = owner->Dependents();
  int n = 0;
  if (list)
    for (long i = 0; i < list->GetCount(); ++i)
      if (list->GetAt(static_cast<int>(i)) == dependent) ++n;
  return n;
}

}  // namespace

// Two keys share owner a and one belongs to b. Deleting a has to take out both of its pairs in one
// go and leave b's alone.
TEST(DravoMEObjectDelegate, DestroyingAnOwnerDropsAllItsPairsAndOnlyThose) {
  ChannelScene s;
  DEScene& scene = s.scene;
  DEMeObjectDelegateForActor* d = TheDEMeObjectDelegateForActor();
  MEObject a1, a2, b1;
  DEActor3D* a = NewActor(&scene);
  DEActor3D* b = NewActor(&scene);
  d->AddPair(&a1, a);
  d->AddPair(&a2, a);
  d->AddPair(&b1, b);
  // Two pairs with the same owner still make one entry in its dependents list.
  EXPECT_EQ(TimesListed(a, d), 1);
  EXPECT_EQ(d->FindDravoObjectForMEObject(&a2), a);
  delete a;
  EXPECT_FALSE(d->HasKey(&a1));
  EXPECT_FALSE(d->HasKey(&a2));
  EXPECT_EQ(d->FindDravoObjectForMEObject(&b1), b);
  delete b;
  EXPECT_FALSE(d->HasKey(&b1));
}

// Pairing a known key again replaces its owner, so a lookup gives the latest one.
TEST(DravoMEObjectDelegate, RepairingAKeyKeepsTheSecondOwner) {
  ChannelScene s;
  DEScene& scene = s.scene;
  DEMeObjectDelegateForActor* d = TheDEMeObjectDelegateForActor();
  MEObject o;
  DEActor3D* first = NewActor(&scene);
  DEActor3D* second = NewActor(&scene);
  d->AddPair(&o, first);
  d->AddPair(&o, first);  // listed once however often paired
  EXPECT_EQ(TimesListed(first, d), 1);
  d->AddPair(&o, second);
  EXPECT_EQ(d->FindDravoObjectForMEObject(&o), second);
  // Still a dependent of the first owner until it goes.
  EXPECT_EQ(TimesListed(first, d), 1);
  // The first owner is still listed with the delegate, so its going is noticed, but the key now
  // belongs to the second. Removal must go by the present owner of a key, not by who once had it.
  delete first;
  EXPECT_EQ(d->FindDravoObjectForMEObject(&o), second);
  delete second;
  EXPECT_FALSE(d->HasKey(&o));
}

// A null owner is stored as a pair, yet the prepare and end calls answer -1 for it, just as for an
// object that was never paired.
TEST(DravoMEObjectDelegate, NullOwnerAndUnknownObjectsAreNeverPrepared) {
  DravoMEObjectDelegate* all[] = {TheDEMeObjectDelegateForActor(), TheDEMeObjectDelegateForFigure(),
                                  TheDEMeObjectDelegateForBendable()};
  MEObject paired, unknown;
  TheDEMeObjectDelegateForActor()->AddPair(&paired, static_cast<DEActor3D*>(nullptr));
  TheDEMeObjectDelegateForFigure()->AddPair(&paired, static_cast<DEFigure*>(nullptr));
  TheDEMeObjectDelegateForBendable()->AddPair(&paired, static_cast<DEBendable*>(nullptr));
  for (DravoMEObjectDelegate* d : all) {
    for (MEObject* o : {&paired, &unknown}) {
      SCOPED_TRACE(o == &paired ? "paired with null" : "unknown");
      EXPECT_EQ(d->PrepareForDrawing(o), -1);
      EXPECT_EQ(d->EndPrepareForDrawing(o), -1);
      EXPECT_EQ(d->PrepareForPicking(o), -1);
      EXPECT_EQ(d->EndPrepareForPicking(o), -1);
      // There is no result to check: the call just has to return when the object has no owner.
      d->MungeSubdividedVerts(o, 1, nullptr, 0);
    }
    // HasKey tells the two cases apart, and the calls above neither drop the null pair nor add the
    // unknown object.
    EXPECT_TRUE(d->HasKey(&paired));
    EXPECT_FALSE(d->HasKey(&unknown));
  }
  EXPECT_EQ(TheDEMeObjectDelegateForActor()->FindDravoObjectForMEObject(&paired), nullptr);
}

TEST(DravoMEObjectDelegate, PickingPreparesAsDrawing) {
  ChannelScene s;
  DEScene& scene = s.scene;
  MEObject o;  // no geometry: every kind's prepare answers 0
  DEActor3D* actor = NewActor(&scene);
  std::unique_ptr<DEFigure> figure(new DEFigure(&scene, nullptr));
  // One object is a key in both delegates, with a different owner in each, because each delegate
  // keeps its own pairs.
  TheDEMeObjectDelegateForActor()->AddPair(&o, actor);
  TheDEMeObjectDelegateForFigure()->AddPair(&o, figure.get());
  // The casts give both list elements one type, without which the loop's list could not be
  // deduced.
  for (DravoMEObjectDelegate* d :
       {static_cast<DravoMEObjectDelegate*>(TheDEMeObjectDelegateForActor()),
        static_cast<DravoMEObjectDelegate*>(TheDEMeObjectDelegateForFigure())}) {
    // An answer of 0 instead of -1 shows that the owner was found.
    EXPECT_EQ(d->PrepareForDrawing(&o), 0);
    EXPECT_EQ(d->PrepareForPicking(&o), d->PrepareForDrawing(&o));
    EXPECT_EQ(d->EndPrepareForPicking(&o), d->EndPrepareForDrawing(&o));
  }
  figure.reset();
  EXPECT_FALSE(TheDEMeObjectDelegateForFigure()->HasKey(&o));
  delete actor;
  EXPECT_FALSE(TheDEMeObjectDelegateForActor()->HasKey(&o));
}

// The test never calls AddPair: the pairing comes from the actor's own work in SetGeom and
// MeObject.
TEST(DravoMEObjectDelegate, AnActorsDrawObjectsArePairedWithIt) {
  ChannelScene s;
  DEScene& scene = s.scene;
  DEActor3D* actor = NewActor(&scene);
  VERTEX centre = {0.0f, 0.0f, 0.0f};
  actor->SetGeom(GEOM_Cube(centre, 1.0f), nullptr, false, nullptr);
  MEObject* object = actor->MeObject();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->fDelegate, TheDEMeObjectDelegateForActor());
  EXPECT_EQ(TheDEMeObjectDelegateForActor()->FindDravoObjectForMEObject(object), actor);
  EXPECT_EQ(object->PrepareForDrawing(), 0);
  object->EndDrawing();
  delete actor;
  EXPECT_EQ(TheDEMeObjectDelegateForActor()->FindDravoObjectForMEObject(object), nullptr);
}
