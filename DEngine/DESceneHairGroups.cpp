// The scene's hair growth groups looked up by the actor they grow on.
#include "DEHairGrowthGroup.h"
#include "DEScene.h"

// Counting and indexed lookup walk the same list with the same test, so indices 0 to count - 1
// each yield a group, in list order.
DEHairGrowthGroup* DEScene::FindAnyHairGrowthGroupOfActor(DEActor3D* actor) {
  return GetHairGrowthGroupOfActor(actor, 0);
}

int DEScene::NumHairGrowthGroupOfActor(DEActor3D* actor) {
  int count = 0;
  for (long i = 0; i < fHairGrowthGroups.GetCount(); ++i)
    if (fHairGrowthGroups[i] && fHairGrowthGroups[i]->BaseActor() == actor) ++count;
  return count;
}

DEHairGrowthGroup* DEScene::GetHairGrowthGroupOfActor(DEActor3D* actor, int n) {
  if (n < 0) return nullptr;
  for (long i = 0; i < fHairGrowthGroups.GetCount(); ++i) {
    DEHairGrowthGroup* group = fHairGrowthGroups[i];
    // The && order lowers n only on a match: with n = 1 the first match is passed over and the
    // second returned.
    if (group && group->BaseActor() == actor && n-- == 0) return group;
  }
  return nullptr;
}
