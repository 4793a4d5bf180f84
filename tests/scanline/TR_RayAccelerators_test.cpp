// The four ray accelerators (grid, hierarchy, kd-tree, library) against a
// brute-force loop over every primitive, on a scene of two props of their
// own in two materials: a thin plate with a box standing through it (inside
// the plate's bounds) and a second box far away, so the scene's bounds are
// lopsided. Rays from many origins and directions, along the axes (zero
// components of both signs), starting on the planes the structures split
// at, through the edges the plate's triangles share; shadow rays with a
// distance limit; the props at other sizes and far from the origin; odd
// scenes (none, one primitive, all in one point, degenerate and numberless
// primitives) and odd rays.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TR_Ray.h"

namespace {

TRAX_Vector3 V(float x, float y, float z) { return TRAX_Vector3{x, y, z}; }

constexpr int kPlateMaterial = 3, kBoxMaterial = 5;
constexpr int kPlate = 21, kBox = 22, kFarBox = 23;

struct Scene {
  std::vector<std::unique_ptr<TRAX_Intersectable>> owned;
  std::vector<TRAX_Intersectable const*> prims;

  void add(std::unique_ptr<TRAX_Intersectable> p) {
    prims.push_back(p.get());
    owned.push_back(std::move(p));
  }
  // Where the corners of the triangles made from now on go (the props'
  // own places unless a test moves or scales them).
  std::function<TRAX_Vector3(TRAX_Vector3)> place = [](TRAX_Vector3 p) { return p; };

  void tri(TRAX_Vector3 a, TRAX_Vector3 b, TRAX_Vector3 c, int material, int object) {
    a = place(a), b = place(b), c = place(c);
    const TRAX_Vector3 n = V(0, 0, 1);
    add(std::make_unique<TRAX_Triangle>(a, b, c, TRAX_Vector2{0, 0}, TRAX_Vector2{1, 0}, TRAX_Vector2{0, 1}, n, n, n,
                                        a, b, c, material, object));
  }
  // A plate of 8 x 8 squares of 0.5 (corners exact in float) in the plane
  // z = 0, each square cut into two triangles along its diagonal.
  void plate(float x0, float y0, int object) {
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 8; ++i) {
        const float x = x0 + 0.5f * float(i), y = y0 + 0.5f * float(j);
        tri(V(x, y, 0), V(x + 0.5f, y, 0), V(x + 0.5f, y + 0.5f, 0), kPlateMaterial, object);
        tri(V(x, y, 0), V(x + 0.5f, y + 0.5f, 0), V(x, y + 0.5f, 0), kPlateMaterial, object);
      }
  }
  void box(TRAX_Vector3 lo, TRAX_Vector3 hi, int object) {
    TRAX_Vector3 c[8];
    for (int i = 0; i < 8; ++i) c[i] = V(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
    const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    for (auto const& f : faces) {
      tri(c[f[0]], c[f[1]], c[f[2]], kBoxMaterial, object);
      tri(c[f[0]], c[f[2]], c[f[3]], kBoxMaterial, object);
    }
  }
  unsigned size() const { return unsigned(prims.size()); }
};

// The two props (and the far box) every test starts from.
void TwoProps(Scene& s) {
  s.plate(-2, -2, kPlate);
  s.box(V(-0.5f, -0.5f, -0.75f), V(0.5f, 0.5f, 0.25f), kBox);
  s.box(V(400, 250, -150), V(401.5f, 251, -149), kFarBox);
}

bool BruteForce(Scene const& s, TRAX_RayIntersection& hit) {
  bool any = false;
  for (TRAX_Intersectable const* p : s.prims) any = p->rayIntersect(hit) || any;
  return any;
}

struct Query {
  TRAX_Ray ray;
  TRAX_RayIntersection hit;
  Query(TRAX_Vector3 o, TRAX_Vector3 d, float limit = 1e9f) {
    const float oo[3] = {o.x, o.y, o.z}, dd[3] = {d.x, d.y, d.z};
    ray.set(oo, dd);
    hit.reset(&ray, nullptr, -1);
    hit.t = limit;
  }
};

// Every accelerator over one scene, built as the frame driver builds them
// (the grid over the union of the primitives' boxes).
struct Accelerators {
  TRAX_VoxelScene grid;
  TRAX_HBVO hierarchy;
  TRAX_KdTree kd;
  std::unique_ptr<TRAX_embree2> library;
  bool kdBuilt = false;

  explicit Accelerators(Scene const& s) {
    TRAX_Intersectable const** prims = const_cast<TRAX_Intersectable const**>(s.prims.data());
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (TRAX_Intersectable const* p : s.prims) {
      const TRAX_AABox b = p->boundingBox();
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], b.minimum(a));
        hi[a] = std::max(hi[a], b.maximum(a));
      }
    }
    grid.init(prims, s.size(), TRAX_AABox(lo, hi));
    hierarchy.init(prims, s.size());
    kdBuilt = kd.Build(prims, s.size());
    library = std::make_unique<TRAX_embree2>(prims, s.size(), true);
  }
  std::vector<std::pair<std::string, TRAX_Intersectable const*>> all() const {
    return {{"grid", &grid}, {"hierarchy", &hierarchy}, {"kd-tree", &kd}, {"library", library.get()}};
  }
};

// Compares one ray through every accelerator with the loop: the same
// answer, the same distance (to a tolerance) and, when the primitives
// differ, one that its own routine finds at that distance (two triangles
// sharing the edge the ray goes through, or overlapping ones), reported
// with its own object. Returns the number of mismatches reported.
int Compare(Accelerators const& acc, Scene const& s, TRAX_Vector3 o, TRAX_Vector3 d, float limit,
            std::string const& what) {
  Query loop(o, d, limit);
  const bool want = BruteForce(s, loop.hit);
  int wrong = 0;
  for (auto const& a : acc.all()) {
    Query q(o, d, limit);
    const bool got = a.second->rayIntersect(q.hit);
    bool same = got == want;
    if (same && got) {
      const float tol = 1e-5f * std::max(1.0f, std::fabs(loop.hit.t));
      same = q.hit.primitive && q.hit.objectId == q.hit.primitive->getObjectId() &&
             std::fabs(q.hit.t - loop.hit.t) <= tol;
      if (same && q.hit.primitive != loop.hit.primitive) {
        Query alone(o, d, limit);
        same = q.hit.primitive && q.hit.primitive->rayIntersect(alone.hit) &&
               std::fabs(alone.hit.t - loop.hit.t) <= tol;
      }
    }
    if (!same) {
      ++wrong;
      ADD_FAILURE() << a.first << ", " << what << ": ray from (" << o.x << ", " << o.y << ", " << o.z << ") along ("
                    << d.x << ", " << d.y << ", " << d.z << ") limit " << limit << ": the loop " << want << " (object "
                    << loop.hit.objectId << ", t " << loop.hit.t << "), the accelerator " << got << " (object "
                    << q.hit.objectId << ", t " << q.hit.t << ")";
    }
  }
  return wrong;
}

TEST(AcceleratorsOnTwoProps, NearestHitsFromManyOriginsAndDirections) {
  Scene s;
  TwoProps(s);
  Accelerators acc(s);
  ASSERT_TRUE(acc.kdBuilt);
  ASSERT_TRUE(acc.library->valid());
  std::mt19937 rng(2027);
  std::uniform_real_distribution<float> pos(-3, 3), dir(-1, 1);
  int wrong = 0, hits = 0;
  for (int i = 0; i < 3000 && wrong < 10; ++i) {
    const TRAX_Vector3 o = V(2 * pos(rng), 2 * pos(rng), 2 * pos(rng));
    const TRAX_Vector3 aim = V(pos(rng), pos(rng), 0.5f * pos(rng));
    TRAX_Vector3 d = V(aim.x - o.x, aim.y - o.y, aim.z - o.z);
    if (i % 3 == 0) d = V(dir(rng), dir(rng), dir(rng));
    Query loop(o, d);
    hits += BruteForce(s, loop.hit);
    wrong += Compare(acc, s, o, d, 1e9f, "random ray " + std::to_string(i));
  }
  // Rays towards the far box from around the props, and back.
  for (int i = 0; i < 200 && wrong < 10; ++i) {
    const TRAX_Vector3 o = V(pos(rng), pos(rng), pos(rng));
    const TRAX_Vector3 aim = V(400.2f + 1.1f * (pos(rng) + 3) / 6, 250.1f + 0.8f * (pos(rng) + 3) / 6, -149.5f);
    wrong += Compare(acc, s, o, V(aim.x - o.x, aim.y - o.y, aim.z - o.z), 1e9f, "towards the far box");
    wrong += Compare(acc, s, aim, V(o.x - aim.x, o.y - aim.y, o.z - aim.z), 1e9f, "from the far box");
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(hits, 600);
}

// Rays straight along the axes, with zero components of either sign, from
// points on the plate's corner lines (where its triangles share edges and
// the structures split) and between them: no ray slips through the edge
// two triangles share.
TEST(AcceleratorsOnTwoProps, AxisRaysThroughSharedEdgesAndSplitPlanes) {
  Scene s;
  TwoProps(s);
  Accelerators acc(s);
  ASSERT_TRUE(acc.kdBuilt);
  const float z = 0.0f, nz = -0.0f;
  const TRAX_Vector3 dirs[] = {V(z, z, -1), V(nz, nz, -1), V(z, nz, 1), V(nz, z, 1),
                               V(1, z, nz), V(-1, nz, z),  V(z, 1, nz), V(nz, -1, z)};
  int wrong = 0, plateHits = 0;
  for (TRAX_Vector3 const& d : dirs) {
    for (int i = 0; i <= 32 && wrong < 10; ++i)
      for (int j = 0; j <= 32 && wrong < 10; ++j) {
        // Every quarter step: on the corner lines, on the diagonals, between.
        const float a = -2.0f + 0.125f * float(i), b = -2.0f + 0.125f * float(j);
        TRAX_Vector3 o;
        if (d.z != 0)
          o = V(a, b, d.z < 0 ? 3.0f : -3.0f);
        else if (d.x != 0)
          o = V(d.x > 0 ? -3.0f : 3.0f, a, 0.5f * b - 0.25f);
        else
          o = V(a, d.y > 0 ? -3.0f : 3.0f, 0.5f * b - 0.25f);
        if (d.z != 0 && std::fabs(a) > 0.5f && std::fabs(b) > 0.5f) {
          Query loop(o, d);
          plateHits += BruteForce(s, loop.hit) && loop.hit.objectId == kPlate;
        }
        wrong += Compare(acc, s, o, d, 1e9f, "along an axis");
      }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(plateHits, 400);

  // Rays lying in the plate's plane and in the box's faces, and rays that
  // start exactly on a face of a box or on the plate.
  const TRAX_Vector3 starts[] = {V(-3, 0.25f, 0),   V(-3, 0.5f, 0.1f),   V(0.5f, -3, -0.2f), V(0.1f, 0.1f, 0),
                                 V(0.5f, 0.5f, 0.25f), V(0.25f, 0.5f, 1), V(-0.5f, 0, -0.75f), V(2, 2, 0)};
  for (TRAX_Vector3 const& o : starts)
    for (TRAX_Vector3 const& d : dirs) wrong += Compare(acc, s, o, d, 1e9f, "in a face's plane");
  EXPECT_EQ(wrong, 0);
}

// The two props at a thousandth and a millionth of their size, a thousand
// and a million times it, and a hundred thousand units from the world's
// origin (or a thousandth of their size beside it): rays with unit
// directions from around them find through every accelerator what the loop
// finds.
TEST(AcceleratorsOnTwoProps, PropsOfAnySizeAndFarFromTheOrigin) {
  const struct {
    float scale;
    TRAX_Vector3 offset;
  } cases[] = {{1e-6f, V(0, 0, 0)}, {1e-3f, V(0, 0, 0)},        {1e3f, V(0, 0, 0)},
               {1e6f, V(0, 0, 0)},  {1, V(1e5f, -1e5f, 1e5f)}, {1e-3f, V(0.5f, 0.5f, 0)}};
  for (auto const& c : cases) {
    SCOPED_TRACE("scale " + std::to_string(c.scale) + ", offset " + std::to_string(c.offset.x));
    auto place = [c](TRAX_Vector3 p) {
      return V(c.offset.x + c.scale * p.x, c.offset.y + c.scale * p.y, c.offset.z + c.scale * p.z);
    };
    Scene s;
    s.place = place;
    s.plate(-2, -2, kPlate);
    s.box(V(-0.5f, -0.5f, -0.75f), V(0.5f, 0.5f, 0.25f), kBox);
    Accelerators acc(s);
    ASSERT_TRUE(acc.kdBuilt);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-3, 3);
    int wrong = 0, hits = 0;
    for (int i = 0; i < 600 && wrong < 5; ++i) {
      const TRAX_Vector3 o = place(V(2 * pos(rng), 2 * pos(rng), 2 * pos(rng)));
      const TRAX_Vector3 aim = place(V(pos(rng) / 2, pos(rng) / 2, pos(rng) / 6));
      TRAX_Vector3 d = V(aim.x - o.x, aim.y - o.y, aim.z - o.z);
      const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      d = V(d.x / l, d.y / l, d.z / l);
      Query loop(o, d);
      hits += BruteForce(s, loop.hit);
      wrong += Compare(acc, s, o, d, 1e9f, "ray " + std::to_string(i));
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(hits, 400);
  }
}

// Every hit along a ray through two surfaces lying one on the other (a
// decal on a wall, two objects of their own) and a floor behind them: the
// walk through each accelerator reports every surface once, nearest first,
// and ends. It used to step from one of the pair to the other and back at
// distances of rounding, without end.
TEST(AcceleratorsOnTwoProps, AllHitsThroughSurfacesLyingOneOnTheOtherEnd) {
  Scene s;
  for (int k = 0; k < 2; ++k)
    s.tri(V(-1.3f, -1.1f, 0.37f), V(1.7f, -1.2f, 0.41f), V(0.1f, 1.3f, 0.33f), k ? kBoxMaterial : kPlateMaterial,
          k ? kBox : kPlate);
  s.tri(V(-1.3f, -1.1f, -2), V(1.7f, -1.2f, -2), V(0.1f, 1.3f, -2), kPlateMaterial, kFarBox);
  Accelerators acc(s);
  const struct {
    const char* name;
    TRAX_RayAccelerator* walk;
  } accelerators[] = {{"grid", &acc.grid}, {"hierarchy", &acc.hierarchy}, {"kd-tree", &acc.kd},
                      {"library", acc.library.get()}};
  for (auto const& a : accelerators)
    for (int r = 0; r < 30; ++r) {
      SCOPED_TRACE(std::string(a.name) + " ray " + std::to_string(r));
      const TRAX_Vector3 o = V(0.01f * float(r), 0.013f * float(r), 5), d = V(0.003f * float(r), -0.002f * float(r), -1);
      Query q(o, d);
      a.walk->allRayIntersectInit(&q.hit);
      std::vector<int> objects;
      float last = 0;
      while (a.walk->next() && objects.size() < 10) {
        objects.push_back(q.hit.objectId);
        EXPECT_GE(q.hit.t, last);
        last = q.hit.t;
      }
      // The pair is met first (the second of it may be lost, lying at no
      // distance from the first), then the floor when the ray reaches it.
      Query pair(o, d), floor(o, d);
      const bool reachesPair = s.prims[0]->rayIntersect(pair.hit), reachesFloor = s.prims[2]->rayIntersect(floor.hit);
      const size_t least = size_t(reachesPair) + size_t(reachesFloor);
      ASSERT_GE(objects.size(), least);
      ASSERT_LE(objects.size(), least + size_t(reachesPair));
      if (objects.empty()) continue;
      EXPECT_EQ(objects[0] == kFarBox, !reachesPair);
      EXPECT_EQ(objects.back() == kFarBox, reachesFloor);
      if (objects.size() == 3) {
        EXPECT_NE(objects[0], objects[1]);
      }
    }
}

// Shadow rays: a distance limit short of, at and beyond the nearest
// surface; every accelerator answers whether anything lies within it as
// the loop does.
TEST(AcceleratorsOnTwoProps, ShadowRaysWithAMaximumDistance) {
  Scene s;
  TwoProps(s);
  Accelerators acc(s);
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> pos(-2.5f, 2.5f), len(0.05f, 1.5f);
  int wrong = 0, blocked = 0;
  for (int i = 0; i < 2000 && wrong < 10; ++i) {
    // From a point above or below the props to a light beside them; the
    // limit is a fraction of the way there.
    const TRAX_Vector3 o = V(pos(rng), pos(rng), i % 2 ? 1.5f : -1.5f);
    const TRAX_Vector3 light = V(pos(rng), pos(rng), i % 2 ? -2.0f : 2.0f);
    const TRAX_Vector3 d = V(light.x - o.x, light.y - o.y, light.z - o.z);
    const float limit = i % 5 == 0 ? 1.0f : len(rng);
    Query loop(o, d, limit);
    blocked += BruteForce(s, loop.hit);
    wrong += Compare(acc, s, o, d, limit, "shadow ray");
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(blocked, 400);
  EXPECT_LT(blocked, 1900);
}

// Scenes off the usual road: every accelerator builds, answers and agrees
// with the loop, and no ray runs without end.
TEST(AcceleratorsOnOddScenes, AgreeWithTheLoop) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::function<void(Scene&)> make;
  } cases[] = {
      {"one triangle", [](Scene& s) { s.tri(V(-1, -1, 0), V(1, -1, 0), V(0, 1, 0), kPlateMaterial, kPlate); }},
      {"the props with degenerate triangles among them",
       [](Scene& s) {
         TwoProps(s);
         for (int i = 0; i < 40; ++i) {
           const float x = -2 + 0.1f * float(i);
           s.tri(V(x, 0, 0), V(x, 0, 0), V(x, 0, 0), kBoxMaterial, 30 + i);                    // a point
           s.tri(V(x, -1, 0.1f), V(x, 0, 0.1f), V(x, 1, 0.1f), kBoxMaterial, 30 + i);          // a line
           s.tri(V(x, -1, -0.1f), V(x, 1, -0.1f), V(x, -1, -0.1f), kBoxMaterial, 30 + i);      // a repeated corner
         }
       }},
      {"every primitive in one point",
       [](Scene& s) {
         for (int i = 0; i < 700; ++i) s.tri(V(1, 2, 3), V(1, 2, 3), V(1, 2, 3), kBoxMaterial, i);
       }},
      {"nothing but triangles of no number",
       [nan](Scene& s) {
         for (int i = 0; i < 50; ++i) s.tri(V(nan, nan, nan), V(nan, 0, 0), V(0, nan, 0), kBoxMaterial, i);
       }},
      {"nothing but triangles reaching infinity",
       [inf](Scene& s) {
         for (int i = 0; i < 50; ++i) s.tri(V(inf, inf, inf), V(-inf, 0, 0), V(0, inf, 0), kBoxMaterial, i);
       }},
      {"hundreds of copies of one triangle",
       [](Scene& s) {
         for (int i = 0; i < 700; ++i) s.tri(V(-1, -1, 0), V(1, -1, 0), V(0, 1, 0), kBoxMaterial, 100 + i % 2);
       }},
      {"the props with triangles of no number and infinite corners",
       [nan, inf](Scene& s) {
         TwoProps(s);
         for (int i = 0; i < 20; ++i) {
           s.tri(V(nan, 0, 0), V(1, 0, 0), V(0, 1, 0), kBoxMaterial, 60 + i);
           s.tri(V(nan, nan, nan), V(nan, nan, nan), V(nan, nan, nan), kBoxMaterial, 60 + i);
           s.tri(V(float(i), 0, inf), V(1, 0, 0), V(0, 1, 0), kBoxMaterial, 60 + i);
         }
       }},
      {"the props with hairs along the axes and across them",
       [](Scene& s) {
         TwoProps(s);
         for (int i = 0; i < 24; ++i) {
           const float c = -1.5f + 0.125f * float(i);
           const TRAX_Vector3 ends[3][2] = {{V(-2, c, 0.5f), V(2, c, 0.5f)},
                                            {V(c, -2, -0.5f), V(c, 2, -0.5f)},
                                            {V(c, c, -1), V(c + 0.5f, c - 0.25f, 1)}};
           for (auto const& e : ends)
             s.add(std::make_unique<TRAX_Ribbon>(e[0], e[1], 0.02f, 0.01f, 0, 1, e[0], V(0, 0, 1), 0, 0,
                                                 kBoxMaterial, 70 + i));
         }
       }},
      {"the props with hairs of no length, of no number and reaching infinity",
       [nan, inf](Scene& s) {
         TwoProps(s);
         for (int i = 0; i < 30; ++i) {
           const float c = -1.5f + 0.1f * float(i);
           const TRAX_Vector3 ends[5][2] = {{V(c, c, 0.5f), V(c, c, 0.5f)},
                                            {V(nan, c, 0.5f), V(2, c, 0.5f)},
                                            {V(nan, nan, nan), V(nan, nan, nan)},
                                            {V(c, -2, -0.5f), V(c, inf, -0.5f)},
                                            {V(-inf, c, 1), V(inf, c, 1)}};
           for (auto const& e : ends)
             s.add(std::make_unique<TRAX_Ribbon>(e[0], e[1], 0.05f, 0.05f, 0, 1, e[0], V(0, 0, 1), 0, 0,
                                                 kBoxMaterial, 100 + i));
           s.add(std::make_unique<TRAX_Ribbon>(V(c, 0, 0.25f), V(c, 1, 0.25f), nan, inf, 0, 1, V(0, 0, 0), V(0, 0, 1), 0,
                                               0, kBoxMaterial, 100 + i));
         }
       }},
      {"a thousand primitives in one plane that the structures split at",
       [](Scene& s) {
         for (int i = 0; i < 1000; ++i) {
           const float x = float(i % 40) * 0.25f, y = float(i / 40) * 0.25f;
           s.tri(V(x, y, 1), V(x + 0.25f, y, 1), V(x, y + 0.25f, 1), kPlateMaterial, kPlate);
         }
         s.plate(-2, -2, 40);
       }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    c.make(s);
    Accelerators acc(s);
    EXPECT_TRUE(acc.kdBuilt);
    EXPECT_TRUE(acc.library->valid());
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pos(-3, 3);
    int wrong = 0;
    for (int i = 0; i < 600 && wrong < 5; ++i) {
      const TRAX_Vector3 o = V(2 * pos(rng), 2 * pos(rng), 2 * pos(rng)), aim = V(pos(rng), pos(rng), pos(rng));
      wrong += Compare(acc, s, o, V(aim.x - o.x, aim.y - o.y, aim.z - o.z), 1e9f, "ray " + std::to_string(i));
    }
    for (int i = 0; i <= 20 && wrong < 5; ++i) {
      const float x = -2.0f + 0.25f * float(i);
      wrong += Compare(acc, s, V(x, 0.25f, 5), V(0, 0, -1), 1e9f, "straight down");
      wrong += Compare(acc, s, V(x, 0.25f, -5), V(-0.0f, 0, 1), 1e9f, "straight up");
    }
    EXPECT_EQ(wrong, 0);
  }
}

// No primitives at all: nothing is hit, and the kd-tree reports that it
// has nothing to build.
TEST(AcceleratorsOnOddScenes, NoPrimitives) {
  Scene s;
  Accelerators acc(s);
  EXPECT_FALSE(acc.kdBuilt);
  for (auto const& a : acc.all()) {
    Query q(V(0, 0, 5), V(0, 0, -1));
    EXPECT_FALSE(a.second->rayIntersect(q.hit)) << a.first;
    EXPECT_EQ(q.hit.primitive, nullptr) << a.first;
  }
}

// Rays of no use (no direction, a direction or origin without numbers or
// infinite, a limit without a number) come back at once without a hit
// through every accelerator, as through the loop; the structures then still
// answer ordinary rays.
TEST(AcceleratorsOnOddScenes, RaysWithoutAUsableDirectionOrOrigin) {
  Scene s;
  TwoProps(s);
  Accelerators acc(s);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    TRAX_Vector3 o, d;
    float limit;
  } cases[] = {
      {"no direction", V(0.1f, 0.1f, 3), V(0, 0, 0), 1e9f},
      {"no direction from inside the box", V(0.1f, 0.1f, -0.3f), V(-0.0f, 0, -0.0f), 1e9f},
      {"direction without numbers", V(0.1f, 0.1f, 3), V(nan, nan, nan), 1e9f},
      {"one component without a number", V(0.1f, 0.1f, 3), V(0, nan, -1), 1e9f},
      {"infinite direction", V(0.1f, 0.1f, 3), V(0, 0, -inf), 1e9f},
      {"infinite direction on every axis", V(0.1f, 0.1f, 3), V(inf, -inf, inf), 1e9f},
      {"origin without numbers", V(nan, 0.1f, 3), V(0, 0, -1), 1e9f},
      {"infinite origin", V(0.1f, -inf, 3), V(0, 1, -1), 1e9f},
      {"limit without a number", V(0.1f, 0.1f, 3), V(0, 0, -1), nan},
      {"a direction of 1e-30", V(0.1f, 0.1f, 3), V(1e-30f, 1e-30f, -1e-30f), 1e9f},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Query loop(c.o, c.d, c.limit);
    const bool want = BruteForce(s, loop.hit);
    for (auto const& a : acc.all()) {
      Query q(c.o, c.d, c.limit);
      EXPECT_EQ(a.second->rayIntersect(q.hit), want) << a.first;
    }
  }
  EXPECT_EQ(Compare(acc, s, V(0.1f, 0.1f, 3), V(0, 0, -1), 1e9f, "afterwards"), 0);
}

// Small triangles (a fine mesh whose squares are a thousandth of a unit,
// or less) are hit by rays through them from any side, with a short or a
// long direction, through every accelerator as through the loop; a ray in
// their plane still misses them.
TEST(AcceleratorsOnOddScenes, SmallTrianglesAreHit) {
  struct Case {
    const char* what;
    float size, dirLength;
  } cases[] = {
      {"a thousandth of a unit", 1e-3f, 1},
      {"a ten-thousandth of a unit", 1e-4f, 1},
      {"a hundredth, with a shadow ray's short direction", 1e-2f, 1e-3f},
      {"a unit, with a long direction", 1, 1e3f},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    // Two small plates of their own, one above the other, in two materials.
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) {
        const float x = c.size * float(i), y = c.size * float(j);
        s.tri(V(x, y, 0), V(x + c.size, y, 0), V(x + c.size, y + c.size, 0), kPlateMaterial, kPlate);
        s.tri(V(x, y, 0), V(x + c.size, y + c.size, 0), V(x, y + c.size, 0), kPlateMaterial, kPlate);
        s.tri(V(x, y, c.size), V(x + c.size, y, c.size), V(x, y + c.size, 2 * c.size), kBoxMaterial, kBox);
      }
    Accelerators acc(s);
    int hits = 0, wrong = 0;
    for (int k = 0; k < 50 && wrong < 5; ++k) {
      // Through a point inside each plate, straight and slanted, from both
      // sides.
      const float fx = 0.13f + 0.015f * float(k), fy = 0.71f - 0.011f * float(k);
      const TRAX_Vector3 aim = V(4 * c.size * fx, 4 * c.size * fy, k % 2 ? 0.0f : 1.2f * c.size);
      const TRAX_Vector3 unit = k % 4 < 2 ? V(0, 0, k % 3 == 0 ? -1.0f : 1.0f) : V(0.3f, -0.2f, k % 3 == 0 ? -0.93f : 0.93f);
      const TRAX_Vector3 d = V(unit.x * c.dirLength, unit.y * c.dirLength, unit.z * c.dirLength);
      const float back = 5 * c.size / c.dirLength;
      const TRAX_Vector3 o = V(aim.x - back * d.x, aim.y - back * d.y, aim.z - back * d.z);
      Query loop(o, d);
      hits += BruteForce(s, loop.hit);
      wrong += Compare(acc, s, o, d, 1e9f, "ray " + std::to_string(k));
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(hits, 50);
    // In the lower plate's plane: nothing.
    Query along(V(-c.size, 1.5f * c.size, 0), V(c.dirLength, 0, 0));
    EXPECT_FALSE(BruteForce(s, along.hit));
  }
}

// A great many primitives in one small spot beside a few elsewhere: the
// kd-tree's nodes and the grid's lists stay within a small multiple of the
// primitive count, and both still find what the loop finds.
TEST(AcceleratorsOnOddScenes, AGreatManyPrimitivesInOneCell) {
  Scene s;
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> jitter(0, 1e-4f);
  for (int i = 0; i < 20000; ++i) {
    const float x = jitter(rng), y = jitter(rng), z = jitter(rng);
    s.tri(V(x, y, z), V(x + 1e-3f, y, z), V(x, y + 1e-3f, z + 1e-4f), kBoxMaterial, i % 2 ? kBox : kPlate);
  }
  s.box(V(5, 5, 5), V(6, 6, 6), kFarBox);
  s.box(V(-6, -6, -6), V(-5, -5, -5), kFarBox + 1);
  Accelerators acc(s);
  ASSERT_TRUE(acc.kdBuilt);
  EXPECT_LT(acc.kd.nodeCount(), size_t(8) * s.size());
  uint64_t entries = 0;
  for (int z = 0; z < acc.grid.cellCount[2]; ++z)
    for (int y = 0; y < acc.grid.cellCount[1]; ++y)
      for (int x = 0; x < acc.grid.cellCount[0]; ++x) entries += acc.grid.listSize(x, y, z);
  EXPECT_LT(entries, uint64_t(8) * s.size());
  int wrong = 0;
  for (int i = 0; i < 100 && wrong < 5; ++i) {
    const float a = float(i) * 0.0628f;
    const TRAX_Vector3 o = V(3 * std::cos(a), 3 * std::sin(a), 1);
    wrong += Compare(acc, s, o, V(-o.x + 5e-4f, -o.y + 5e-4f, -o.z), 1e9f, "into the spot");
    wrong += Compare(acc, s, o, V(5.5f - o.x, 5.5f - o.y, 5.5f - o.z), 1e9f, "to the far box");
  }
  EXPECT_EQ(wrong, 0);
}

// A shadow ray whose limit lies exactly at a surface (a light on the
// plate, or on the box's top) is not blocked by it, through every
// accelerator as through the loop; one a step beyond is.
TEST(AcceleratorsOnTwoProps, ASurfaceAtExactlyTheLimitDoesNotBlock) {
  Scene s;
  TwoProps(s);
  Accelerators acc(s);
  int wrong = 0;
  for (float x : {1.3f, 1.5f, 0.3f, -0.25f})
    for (float y : {1.3f, 0.2f}) {
      const bool box = std::fabs(x) < 0.5f && std::fabs(y) < 0.5f;
      const float surface = box ? 2.75f : 3.0f;
      for (float limit : {surface, std::nextafter(surface, 4.0f), std::nextafter(surface, 0.0f)}) {
        Query loop(V(x, y, 3), V(0, 0, -1), limit);
        EXPECT_EQ(BruteForce(s, loop.hit), limit > surface);
        wrong += Compare(acc, s, V(x, y, 3), V(0, 0, -1), limit, "straight down");
        wrong += Compare(acc, s, V(x, y, 3), V(-0.0f, 0, -2), limit / 2, "straight down, twice as long");
        wrong += Compare(acc, s, V(x, y, 3), V(1e-4f, 2e-5f, -1), limit, "slanted");
      }
    }
  EXPECT_EQ(wrong, 0);
}

// Rays that start exactly on the planes between the grid's cells, in any
// direction (some with no component across the plane, or along it), with
// and without a near limit: every accelerator finds what the loop finds.
TEST(AcceleratorsOnTwoProps, RaysStartingOnTheGridsCellPlanes) {
  Scene s;
  s.plate(-2, -2, kPlate);
  s.box(V(-0.5f, -0.5f, -0.75f), V(0.5f, 0.5f, 0.25f), kBox);
  Accelerators acc(s);
  ASSERT_GT(acc.grid.voxelCount, 8u);
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-1, 1), w(0, 1);
  int wrong = 0;
  for (int a = 0; a < 3 && wrong < 10; ++a)
    for (int i = 0; i <= acc.grid.cellCount[a] && wrong < 10; ++i)
      for (int r = 0; r < 40 && wrong < 10; ++r) {
        float o[3], d[3] = {u(rng), u(rng), u(rng)};
        for (int k = 0; k < 3; ++k) o[k] = acc.grid.minimum(k) + w(rng) * 2 * acc.grid.halfSize[k];
        o[a] = acc.grid.getPlaneVal(a, i);
        if (r % 4 == 0) d[(a + 1) % 3] = 0;
        if (r % 4 == 1) d[a] = -0.0f;
        const TRAX_Vector3 O = V(o[0], o[1], o[2]), D = V(d[0], d[1], d[2]);
        wrong += Compare(acc, s, O, D, r % 3 ? 1e9f : 1.0f, "from a cell plane");
        Query loop(O, D);
        loop.hit.tMin = 0.3f;
        const bool want = BruteForce(s, loop.hit);
        for (auto const& ac : acc.all()) {
          Query q(O, D);
          q.hit.tMin = 0.3f;
          const bool got = ac.second->rayIntersect(q.hit);
          if (got != want || (got && std::fabs(q.hit.t - loop.hit.t) > 1e-5f)) {
            ++wrong;
            ADD_FAILURE() << ac.first << ": from a cell plane beyond a near limit, " << got << " for " << want;
          }
        }
      }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
