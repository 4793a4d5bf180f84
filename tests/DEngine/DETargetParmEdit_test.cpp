// Morphs rewritten as a whole: converted across the deformers, split into a
// left and a right half, transferred onto another mesh; with offsets the
// mesh does not have, halves whose names are taken and offsets that are not
// numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "BString.h"
#include "ChannelScene.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "DETargetParm.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"

namespace {

std::vector<VERTEX> Posed(DEActor3D* root, DEActor3D* a) {
  root->ApplyParms();
  a->SetFlag(DEActor3D::kFlagWorldVertsStale, true);
  const VERTEX* w = a->WorldSpaceVerts();
  return std::vector<VERTEX>(w, w + a->Geom()->numbVerts);
}

void ExpectSameShape(const std::vector<VERTEX>& a, const std::vector<VERTEX>& b, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR(a[i].x, b[i].x, 1e-4) << what << " " << i;
    EXPECT_NEAR(a[i].y, b[i].y, 1e-4) << what << " " << i;
    EXPECT_NEAR(a[i].z, b[i].z, 1e-4) << what << " " << i;
  }
}

}  // namespace

// An entry naming a vertex past the end of the mesh moves nothing when the
// morph is posed; converting the morph across the deformers must neither
// read past the posed vertices for it nor rewrite it from what lies there.
TEST(DETargetParmEdit, ConversionLeavesEntriesPastTheMeshAlone) {
  figtest::BendScene s;  // the chest bends 30 degrees about x at the hip
  ASSERT_EQ(s.owned->ReadScript(figtest::Fixture("figure_bend.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
  DEFigure* figure = s.owned->CurrentFigure();
  DEActor3D* hip = figure->FindBodyPartByInternalName("hip:1");
  DEActor3D* chest = figure->FindBodyPartByInternalName("chest:1");
  ASSERT_TRUE(hip && chest && chest->Geom());
  GEOM* target = GEOM_Clone(chest->Geom());
  target->verts[0].z += 0.2f;
  target->verts[2].z += 0.2f;
  target->verts[3].y += 0.1f;
  auto* m = static_cast<DETargetParm*>(DEScene::CreateObject(DESceneObject::kTargetParm, s.owned.get(), nullptr));
  m->ITargetParm("Push", 1, 42, chest, 0, target);
  GEOM_Free(target);
  chest->PrependParm(m);
  const int past[] = {4, 40000};
  const VERTEX stray{0.3f, -0.2f, 0.1f};
  for (int v : past) m->AddDelta(v, &stray, 0, false);
  m->SetValue(0.5f);
  const std::vector<VERTEX> before = Posed(hip, chest);

  struct Step {
    const char* what;
    bool post;
  } steps[] = {{"after the deformers", true}, {"back before them", false}};
  for (const Step& step : steps) {
    EXPECT_EQ(step.post ? m->SetPostTransform(true) : m->SetPreTransform(true), 0);
    EXPECT_EQ(m->IsPostTransform(), step.post) << step.what;
    ExpectSameShape(Posed(hip, chest), before, step.what);
    for (int v : past) {
      const VERTEX* d = m->GetDelta(v, 0, false);
      ASSERT_NE(d, nullptr) << step.what << " " << v;
      EXPECT_EQ(d->x, stray.x) << step.what << " " << v;
      EXPECT_EQ(d->y, stray.y) << step.what << " " << v;
      EXPECT_EQ(d->z, stray.z) << step.what << " " << v;
    }
  }
}
