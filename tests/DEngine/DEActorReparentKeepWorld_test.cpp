// Re-parenting an actor with its world placement kept leaves every point of
// it where it was, also under a new parent whose own scale channels scale
// the place its children hang from.
#include <gtest/gtest.h>

#include <cmath>

#include "DEActor3D.h"
#include "DEParm.h"
#include "DEngineTestSupport.h"
#include "DEScene.h"
#include "MAT.h"

namespace {

struct Channels {
  float xrot, yrot, zrot, scale, xScale, yScale, zScale, xtran, ytran, ztran;
};

void Set(DEActor3D* a, const Channels& c) {
  const float v[10] = {c.xrot, c.yrot, c.zrot, c.xtran, c.ytran, c.ztran, c.xScale, c.yScale, c.zScale, c.scale};
  for (int code = 1; code <= 10; ++code)
    if (DEParm* p = a->FindParmByCode(code)) p->SetValue(v[code - 1]);
}

class Props {
 public:
  Props() : scene(nullptr, DEScene::NewMovie, nullptr) {}
  ~Props() {
    for (DEActor3D* a : made) a->SetParentByActor(nullptr);
    for (DEActor3D* a : made) {
      scene.ActorList()->Remove(a);
      delete a;
    }
  }
  DEActor3D* Prop(const char* name, const VERTEX& origin) {
    DEActor3D* a = detest::AddPlainProp(scene, name, origin);
    a->SetEndPoint(origin.x, origin.y + 0.5f, origin.z);
    made.push_back(a);
    return a;
  }
  DEScene scene;
  std::vector<DEActor3D*> made;
};

// Points of the actor's own space, off its origin and off every axis.
const VERTEX kPoints[] = {{0, 0, 0}, {0.4f, 1.3f, -0.7f}, {-1.1f, 0.2f, 0.9f}};

void ExpectSamePlace(DEActor3D* a, const float before[4][4]) {
  float now[4][4];
  a->GetVertexWorldMat(now);
  for (const VERTEX& p : kPoints) {
    VERTEX w0, w1;
    MAT_VertTransform(&p, &w0, 1, before);
    MAT_VertTransform(&p, &w1, 1, now);
    EXPECT_NEAR(w1.x, w0.x, 2e-4f) << p.x << " " << p.y << " " << p.z;
    EXPECT_NEAR(w1.y, w0.y, 2e-4f) << p.x << " " << p.y << " " << p.z;
    EXPECT_NEAR(w1.z, w0.z, 2e-4f) << p.x << " " << p.y << " " << p.z;
  }
}

TEST(ActorReparentKeepWorld, EveryPointStaysUnderAScaledNewParent) {
  const Channels none{0, 0, 0, 1, 1, 1, 1, 0, 0, 0};
  const struct {
    const char* what;
    Channels shelf;  // the new parent
    Channels lamp;   // the actor moved
  } cases[] = {
      {"plain parent", {0, 40, 0, 1, 1, 1, 1, 0, 0, 2}, {20, 0, 0, 1, 2, 1, 1, 0.5f, 0, 0}},
      {"parent scaled along z", {0, 0, 0, 1, 1, 1, 3, 0, 0, 0}, none},
      {"parent scaled evenly, turned and moved", {10, 40, -25, 2, 1, 1, 1, 0.3f, -1, 2}, {20, 0, 15, 1, 2, 1, 1, 0.5f, 0, 0}},
      {"parent scaled unevenly and turned", {0, 30, 0, 1, 0.5f, 2, 3, 0, 1, 0}, {-35, 60, 10, 1, 1, 1.5f, 1, 0.2f, 0.1f, -0.4f}},
      {"parent mirrored", {0, 0, 20, 1, -1, 1, 1, 0, 0, 0}, {0, 45, 0, 1, 1, 1, 1, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Props s;
    DEActor3D* table = s.Prop("table", {0.3f, 0.2f, 0});
    DEActor3D* lamp = s.Prop("lamp", {0, 1, 0.5f});
    DEActor3D* shelf = s.Prop("shelf", {1, 1, 1});
    lamp->SetParentByActor(table);
    // The old parent scales its children's place as well.
    Set(table, {0, 0, 0, 1, 1, 2, 1, 0, 0, 0});
    Set(shelf, c.shelf);
    Set(lamp, c.lamp);
    shelf->ApplyParms();
    table->ApplyParms();
    float before[4][4];
    lamp->GetVertexWorldMat(before);
    lamp->SetParentByActor(shelf, true, false, false, nullptr, false, false, false, -1);
    ASSERT_EQ(lamp->Parent(), shelf);
    ExpectSamePlace(lamp, before);
    // Evaluated afresh from its channels, it is still there.
    shelf->ApplyParms();
    ExpectSamePlace(lamp, before);
  }
}

}  // namespace
