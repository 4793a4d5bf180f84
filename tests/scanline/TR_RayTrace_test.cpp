// Ray tracing: rays and hit records, boxes, triangles and ribbons, the
// primitives made from render objects, the hierarchy against a brute-force
// loop, and the ray-traced queries of the shading built-ins.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AddressSpaceCap.h"
#include "SanitizedBuild.h"
#include "ScanlineTestWorld.h"
#include "TR_Matrix.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Platform.h"
#include "TR_Ray.h"
#include "TR_World.h"

using scanlinetest::WorldTest;

namespace {

TRAX_Vector3 V(float x, float y, float z) { return TRAX_Vector3{x, y, z}; }

std::unique_ptr<TRAX_Triangle> Tri(TRAX_Vector3 a, TRAX_Vector3 b, TRAX_Vector3 c, int object = 1,
                                   TRAX_Vector2 s0 = {0, 0}, TRAX_Vector2 s1 = {1, 0}, TRAX_Vector2 s2 = {0, 1}) {
  const TRAX_Vector3 n = V(0, 0, 1);
  return std::make_unique<TRAX_Triangle>(a, b, c, s0, s1, s2, n, n, n, a, b, c, 0, object);
}

struct Query {
  TRAX_Ray ray;
  TRAX_RayIntersection hit;
  Query(TRAX_Vector3 o, TRAX_Vector3 d, int skip = -1) {
    const float oo[3] = {o.x, o.y, o.z}, dd[3] = {d.x, d.y, d.z};
    ray.set(oo, dd);
    hit.reset(&ray, nullptr, skip);
  }
};

// ---- Rays and hit records ----

TEST(Ray, InverseDirectionOfNearZeroComponentsIsPlusAMillion) {
  struct Case {
    float d, inv;
  } cases[] = {{5e-7f, 1e6f}, {-5e-7f, 1e6f}, {1e-6f, 1e6f}, {-1e-6f, 1e6f}, {2.0f, 0.5f}, {-4.0f, -0.25f}};
  for (Case const& c : cases) {
    Query q(V(0, 0, 0), V(c.d, 1, 1));
    EXPECT_FLOAT_EQ(q.ray.invDirection[0], c.inv) << c.d;
  }
  Query q(V(0, 0, 0), V(1, 0, 0));
  EXPECT_FLOAT_EQ(q.hit.t, 1e9f);
  EXPECT_FLOAT_EQ(q.hit.duv[0], 1e-5f);
  EXPECT_EQ(q.hit.primitive, nullptr);
}

TEST(Ray, AcceptedHitDoesNotHideANearerPrimitiveOfTheSameObject) {
  // Both triangles belong to object 7; the far one is tested first. The
  // object id to skip stays -1 for the whole query, so the near one still
  // counts.
  auto far = Tri(V(-1, -1, 0), V(1, -1, 0), V(0, 1, 0), 7);
  auto nearer = Tri(V(-1, -1, 5), V(1, -1, 5), V(0, 1, 5), 7);
  Query q(V(0, 0, 10), V(0, 0, -1));
  EXPECT_TRUE(far->rayIntersect(q.hit));
  EXPECT_EQ(q.hit.objectId, 7);
  EXPECT_TRUE(nearer->rayIntersect(q.hit));
  EXPECT_FLOAT_EQ(q.hit.t, 5.0f);
  EXPECT_EQ(q.hit.primitive, nearer.get());
}

TEST(Ray, TheObjectAndThePrimitiveTheRayLeavesAreNeverHit) {
  auto tri = Tri(V(-1, -1, 0), V(1, -1, 0), V(0, 1, 0), 3);
  Query skipObject(V(0, 0, 10), V(0, 0, -1), 3);
  EXPECT_FALSE(tri->rayIntersect(skipObject.hit));
  Query leaving(V(0, 0, 10), V(0, 0, -1), 4);
  leaving.hit.originPrimitive = tri.get();
  EXPECT_FALSE(tri->rayIntersect(leaving.hit));
}

TEST(Ray, DifferentialsOnATriangleGiveFootprintLengths) {
  auto tri = Tri(V(0, 0, 0), V(2, 0, 0), V(0, 2, 0), 1, {0, 0}, {1, 0}, {0, 1});
  Query q(V(0.5f, 0.5f, 4), V(0, 0, -1));
  q.ray.hasDifferentials = 1;
  q.ray.dOdx[0] = 0.1f;
  q.ray.dOdy[1] = 0.2f;
  ASSERT_TRUE(tri->rayIntersect(q.hit));
  tri->postIntersect(q.hit);
  // Texture coordinates run over two units of space: dPdu = (2, 0, 0).
  EXPECT_FLOAT_EQ(q.hit.dPdu[0], 2.0f);
  q.hit.calcDifferentials();
  EXPECT_NEAR(q.hit.dPdu[0], 0.1f, 1e-6);
  EXPECT_NEAR(q.hit.dPdv[1], 0.2f, 1e-6);
  EXPECT_FLOAT_EQ(q.hit.duv[0], 1.0f);
  EXPECT_NEAR(q.hit.dst[0], 0.05f, 1e-6);
  EXPECT_NEAR(q.hit.dst[1], 0.1f, 1e-6);

  // A ribbon hit is no polygon: calcDifferentials leaves the record alone.
  TRAX_Ribbon ribbon(V(0, -1, 0), V(0, 1, 0), 0.5f, 0.5f, 0, 1, V(0, 0, 0), V(0, 0, 1), 0, 0, 0, 2);
  Query r(V(0, 0, 4), V(0, 0, -1));
  r.ray.hasDifferentials = 1;
  ASSERT_TRUE(ribbon.rayIntersect(r.hit));
  ribbon.postIntersect(r.hit);
  const float before = r.hit.dPdv[1];
  r.hit.calcDifferentials();
  EXPECT_FLOAT_EQ(r.hit.dPdv[1], before);
  EXPECT_FLOAT_EQ(r.hit.dPdv[1], 2.0f);
}

// ---- Boxes ----

TEST(AABoxRays, EmptyBoxesAndUnion) {
  TRAX_AABox flat(1, 1, 0, 1, 0, 1);
  EXPECT_TRUE(flat.empty);
  EXPECT_FALSE(flat.inside(V(1, 0.5f, 0.5f)));
  EXPECT_FALSE(flat.boxIntersect(TRAX_AABox(0, 2, 0, 2, 0, 2)));
  Query q(V(-5, 0.5f, 0.5f), V(1, 0, 0));
  EXPECT_FALSE(flat.testRayIntersect(q.hit));
  EXPECT_FALSE(flat.rayIntersect(q.hit));

  TRAX_AABox a;
  a.unify(TRAX_AABox(0, 1, 0, 1, 0, 1));
  EXPECT_FALSE(a.empty);
  EXPECT_FLOAT_EQ(a.maximum(0), 1.0f);
  a.unify(TRAX_AABox(5, 5, 0, 1, 0, 1));  // empty, but its bounds still widen
  EXPECT_FLOAT_EQ(a.maximum(0), 5.0f);

  struct Case {
    float gap;
    bool overlaps;
  } gaps[] = {{0.0f, true}, {5e-7f, true}, {2e-6f, false}};
  for (Case const& c : gaps)
    EXPECT_EQ(TRAX_AABox(0, 1, 0, 1, 0, 1).boxIntersect(TRAX_AABox(1 + c.gap, 2, 0, 1, 0, 1)), c.overlaps) << c.gap;
}

TEST(AABoxRays, CrossingsStrictlyBeforeTheRecordsDistance) {
  TRAX_AABox box(0, 2, 0, 2, 0, 2);
  struct Case {
    TRAX_Vector3 o, d;
    float t;
    bool hit;
    float tOut;
  } cases[] = {
      {{-1, 1, 1}, {1, 0, 0}, 1e9f, true, 1.0f},  // enters at x = 0
      {{1, 1, 1}, {0, 0, 1}, 1e9f, true, 1.0f},   // from inside: the exit face
      {{-1, 1, 1}, {1, 0, 0}, 0.5f, false, 0.5f}, // box beyond the limit
      {{-1, 3, 1}, {1, 0, 0}, 1e9f, false, 1e9f}, // passes beside
      {{-1, 2, 1}, {1, 0, 0}, 1e9f, false, 1e9f}, // along a face: not strictly inside
  };
  for (Case const& c : cases) {
    Query q(c.o, c.d);
    q.hit.t = c.t;
    EXPECT_EQ(box.testRayIntersect(q.hit), c.hit);
    EXPECT_EQ(box.rayIntersect(q.hit), c.hit);
    EXPECT_FLOAT_EQ(q.hit.t, c.tOut);
  }
  EXPECT_TRUE(box.inside(V(2 + 5e-10f, 1, 1)));
  EXPECT_FALSE(box.inside(V(2.001f, 1, 1)));
}

// ---- Triangles and ribbons ----

TEST(TriangleRays, TableOfRays) {
  auto tri = Tri(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0));
  struct Case {
    char const* what;
    TRAX_Vector3 o, d;
    float tMin, t;
    bool hit;
  } cases[] = {
      {"front", {0.25f, 0.25f, 2}, {0, 0, -1}, 0, 1e9f, true},
      {"back face", {0.25f, 0.25f, -2}, {0, 0, 1}, 0, 1e9f, true},
      {"outside", {0.75f, 0.75f, 2}, {0, 0, -1}, 0, 1e9f, false},
      {"parallel", {-1, 0.25f, 0}, {1, 0, 0}, 0, 1e9f, false},
      {"through a corner", {1, 0, 2}, {0, 0, -1}, 0, 1e9f, true},
      {"hit at exactly t", {0.25f, 0.25f, 2}, {0, 0, -1}, 0, 2.0f, false},
      {"hit at exactly tMin", {0.25f, 0.25f, 2}, {0, 0, -1}, 2.0f, 1e9f, false},
      {"behind the origin", {0.25f, 0.25f, -2}, {0, 0, -1}, 0, 1e9f, false},
  };
  for (Case const& c : cases) {
    Query q(c.o, c.d);
    q.hit.tMin = c.tMin;
    q.hit.t = c.t;
    EXPECT_EQ(tri->rayIntersect(q.hit), c.hit) << c.what;
  }
  Query q(V(0.25f, 0.5f, 2), V(0, 0, -1));
  ASSERT_TRUE(tri->rayIntersect(q.hit));
  EXPECT_FLOAT_EQ(q.hit.t, 2.0f);
  EXPECT_FLOAT_EQ(q.hit.uv[0], 0.25f);
  EXPECT_FLOAT_EQ(q.hit.uv[1], 0.5f);
  const TRAX_Vector3 P = q.hit.P();
  EXPECT_FLOAT_EQ(P.y, 0.5f);
  EXPECT_FLOAT_EQ(q.hit.st().y, 0.5f);
}

// A triangle naming shared corners must answer as the triangle of its own
// made from the same corners, to the bit: hits, parameters, normals,
// texture coordinates, reference positions, differentials and corners, on
// corners whose edges round (large offsets, signed zeros, a sliver).
TEST(TriangleRays, ATriangleOfSharedCornersAnswersAsOneOfItsOwn) {
  auto same = [](void const* a, void const* b, size_t n) { return memcmp(a, b, n) == 0; };
  struct Corner {
    TRAX_Vector3 P;
    TRAX_Vector2 st;
    TRAX_Vector3 N, PRef;
  };
  auto inTable = [](Corner const& c) {
    TRAX_MeshCorner m;
    memcpy(m.P, &c.P, sizeof(m.P));
    memcpy(m.PRef, &c.PRef, sizeof(m.PRef));
    memcpy(m.N, &c.N, sizeof(m.N));
    m.s = c.st.x;
    m.t = c.st.y;
    return m;
  };
  struct Case {
    char const* name;
    Corner corners[3];
  };
  const Case cases[] = {
      {"unit corners", {{V(0, 0, 0), {0, 0}, V(0, 0, 1), V(0, 0, 0)},
                        {V(1, 0, 0), {1, 0}, V(0, 0, 1), V(1, 0, 0)},
                        {V(0, 1, 0), {0, 1}, V(0, 0, 1), V(0, 1, 0)}}},
      {"far from the origin", {{V(1000.1f, -3.3f, 7.7f), {0.1f, 0.3f}, V(0.1f, 0.2f, 0.97f), V(3.1f, 0.2f, -0.0f)},
                               {V(1001.7f, -2.9f, 7.1f), {0.9f, 0.2f}, V(0.0f, 0.3f, 0.95f), V(3.3f, -0.0f, 0.1f)},
                               {V(1000.3f, -1.1f, 8.3f), {0.2f, 0.8f}, V(-0.2f, 0.1f, 0.97f), V(2.9f, 0.4f, 0.3f)}}},
      {"a sliver with signed zeros", {{V(-0.0f, 0.0f, 1.0f), {0, -0.0f}, V(0, 1, 0), V(-0.0f, 0, 0)},
                                      {V(1e-3f, -0.0f, 1.0f), {1e-3f, 0}, V(0, 1, 0), V(1, 0, 0)},
                                      {V(2.0f, 0.01f, 1.0f), {2, 0.01f}, V(0, 0.7071f, 0.7071f), V(2, 0, 0)}}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // The corners sit among others in the table, in another order.
    const TRAX_MeshCorner table[5] = {inTable(c.corners[2]), inTable(c.corners[0]), TRAX_MeshCorner{},
                                      inTable(c.corners[1]), inTable(c.corners[2])};
    TRAX_MeshTriangle mesh(table, 1, 3, 4, 7, 9);
    TRAX_Triangle own(c.corners[0].P, c.corners[1].P, c.corners[2].P, c.corners[0].st, c.corners[1].st,
                      c.corners[2].st, c.corners[0].N, c.corners[1].N, c.corners[2].N, c.corners[0].PRef,
                      c.corners[1].PRef, c.corners[2].PRef, 7, 9);
    EXPECT_TRUE(mesh.isTriangle() && mesh.isPoly());
    EXPECT_EQ(mesh.getAttributeStackIndex(), 7);
    EXPECT_EQ(mesh.getObjectId(), 9);
    const TRAX_AABox a = mesh.boundingBox(), b = own.boundingBox();
    EXPECT_TRUE(same(a.halfSize, b.halfSize, sizeof(a.halfSize)) && same(a.centre, b.centre, sizeof(a.centre)));
    for (int k = 0; k < 3; ++k) {
      const TRAX_Vector3 p = mesh.getCoord(k), q = own.getCoord(k), m = mesh.getNormal(k), n = own.getNormal(k);
      const TRAX_Vector2 s = mesh.getTexCoord(k), t = own.getTexCoord(k);
      EXPECT_TRUE(same(&p, &q, sizeof(p)) && same(&m, &n, sizeof(m)) && same(&s, &t, sizeof(s))) << k;
      TRAX_Vector2 i, j;
      mesh.boundingInterval(unsigned(k), i);
      own.boundingInterval(unsigned(k), j);
      EXPECT_TRUE(same(&i, &j, sizeof(i))) << k;
    }
    int hits = 0;
    for (int r = 0; r < 25; ++r) {
      const TRAX_Vector2 uv{0.04f * float(r % 5) + 0.01f, 0.05f * float(r / 5) + 0.02f};
      const TRAX_Vector3 at = own.surfacePoint(uv), at2 = mesh.surfacePoint(uv);
      EXPECT_TRUE(same(&at, &at2, sizeof(at)));
      const TRAX_Vector3 d = V(0.01f * float(r % 3), -0.02f, -1.0f);
      const TRAX_Vector3 from = V(at.x - 3 * d.x, at.y - 3 * d.y, at.z - 3 * d.z);
      Query m(from, d), o(from, d);
      m.ray.hasDifferentials = o.ray.hasDifferentials = 1;
      m.ray.dOdx[0] = o.ray.dOdx[0] = 0.01f;
      m.ray.dDdy[1] = o.ray.dDdy[1] = 0.002f;
      const bool hm = mesh.rayIntersect(m.hit), ho = own.rayIntersect(o.hit);
      ASSERT_EQ(hm, ho) << r;
      if (!hm) continue;
      ++hits;
      EXPECT_EQ(m.hit.primitive, &mesh);
      EXPECT_EQ(m.hit.objectId, 9);
      EXPECT_TRUE(same(&m.hit.t, &o.hit.t, sizeof(float)) && same(m.hit.uv, o.hit.uv, sizeof(m.hit.uv))) << r;
      mesh.postIntersect(m.hit);
      own.postIntersect(o.hit);
      m.hit.calcDifferentials();
      o.hit.calcDifferentials();
      EXPECT_TRUE(same(m.hit.dPdu, o.hit.dPdu, sizeof(m.hit.dPdu)) &&
                  same(m.hit.dNdv, o.hit.dNdv, sizeof(m.hit.dNdv)) && same(m.hit.duv, o.hit.duv, sizeof(m.hit.duv)) &&
                  same(m.hit.dst, o.hit.dst, sizeof(m.hit.dst)))
          << r;
      const TRAX_Vector3 N1 = m.hit.N(), N2 = o.hit.N(), G1 = m.hit.Ng(), G2 = o.hit.Ng(), R1 = m.hit.PRef(),
                         R2 = o.hit.PRef();
      const TRAX_Vector2 S1 = m.hit.st(), S2 = o.hit.st();
      EXPECT_TRUE(same(&N1, &N2, sizeof(N1)) && same(&G1, &G2, sizeof(G1)) && same(&R1, &R2, sizeof(R1)) &&
                  same(&S1, &S2, sizeof(S1)))
          << r;
      // The object the ray leaves from is never hit.
      Query skip(from, d, 9);
      EXPECT_FALSE(mesh.rayIntersect(skip.hit));
    }
    EXPECT_GT(hits, 0);
    const TRAX_AABox box(-1e4f, 1e4f, -1e4f, 1e4f, -1e4f, 1e4f), small(0.2f, 0.3f, 0.2f, 0.3f, 0, 2);
    EXPECT_EQ(mesh.boxIntersect(box), own.boxIntersect(box));
    EXPECT_EQ(mesh.boxIntersect(small), own.boxIntersect(small));
    EXPECT_EQ(mesh.checkInside(TRAX_Vector2{0.2f, 0.2f}), own.checkInside(TRAX_Vector2{0.2f, 0.2f}));
  }
}

TEST(TriangleRays, BoxOverlapAndCollinearTextureCoordinates) {
  auto tri = Tri(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0));
  EXPECT_TRUE(tri->boxIntersect(TRAX_AABox(0.1f, 0.2f, 0.1f, 0.2f, -1, 1)));
  EXPECT_FALSE(tri->boxIntersect(TRAX_AABox(0.6f, 0.9f, 0.6f, 0.9f, -1, 1)));  // beyond the hypotenuse
  EXPECT_FALSE(tri->boxIntersect(TRAX_AABox(0.1f, 0.2f, 0.1f, 0.2f, 0.5f, 1)));
  EXPECT_TRUE(tri->boxIntersect(TRAX_AABox(1, 2, -1, 1, -1, 1)));  // touches a corner

  auto flatST = Tri(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), 1, {0, 0}, {1, 1}, {2, 2});
  Query q(V(0.25f, 0.25f, 1), V(0, 0, -1));
  q.ray.hasDifferentials = 1;
  ASSERT_TRUE(flatST->rayIntersect(q.hit));
  flatST->postIntersect(q.hit);
  EXPECT_FLOAT_EQ(q.hit.dPdu[0], 1.0f);
  EXPECT_FLOAT_EQ(q.hit.dPdv[1], 1.0f);
}

TEST(TriangleRays, CompressedNormals) {
  const short c = TRAX_Triangle::compressNormal(V(0, 0, 1));
  EXPECT_EQ((c >> 8) & 0xFF, 128);
  EXPECT_EQ(c & 0xFF, 0);
  const TRAX_Vector3 n = TRAX_Triangle::uncompressNormal(c);
  EXPECT_FLOAT_EQ(n.x, 0.0f);
  EXPECT_FLOAT_EQ(n.y, 0.0f);
  EXPECT_FLOAT_EQ(n.z, 1.0f);
  const TRAX_Vector3 x = TRAX_Triangle::uncompressNormal(TRAX_Triangle::compressNormal(V(1, 0, 0)));
  EXPECT_NEAR(x.x, 1.0f, 1e-3);
}

TEST(RibbonRays, EndDiscsAndTheFarLimit) {
  TRAX_Ribbon ribbon(V(0, 0, 0), V(0, 2, 0), 0.5f, 0.25f, 0.0f, 1.0f, V(0, 0, 0), V(0, 0, 1), 0.3f, 0.7f, 0, 5);
  struct Case {
    char const* what;
    float y;
    bool hit;
    float s;
  } cases[] = {
      {"middle", 1.0f, true, 0.5f},
      {"beyond p1 within radius1", 2.2f, true, 1.0f},
      {"beyond p1 outside radius1", 2.3f, false, 0},
      {"before p0 within radius0", -0.4f, true, 0.0f},
  };
  for (Case const& c : cases) {
    Query q(V(0, c.y, 5), V(0, 0, -1));
    EXPECT_EQ(ribbon.rayIntersect(q.hit), c.hit) << c.what;
    if (c.hit) {
      EXPECT_FLOAT_EQ(q.hit.uv[1], c.s) << c.what;
    }
  }
  Query atLimit(V(0, 1, 5), V(0, 0, -1));
  atLimit.hit.t = 5.0f;
  EXPECT_TRUE(ribbon.rayIntersect(atLimit.hit));
  EXPECT_FLOAT_EQ(ribbon.st(TRAX_Vector2{0.5f, 0.25f}).x, 0.25f);
  EXPECT_TRUE(ribbon.isPipe());
  EXPECT_FLOAT_EQ(ribbon.getsRef(), 0.3f);
  EXPECT_TRUE(ribbon.boxIntersect(TRAX_AABox(-1, 1, 5, 6, -1, 1)));  // the half-line goes on past p1
  EXPECT_FALSE(ribbon.boxIntersect(TRAX_AABox(3, 4, 0, 1, 0, 1)));
}

// ---- The hierarchy against a brute-force loop ----

struct Soup {
  std::vector<std::unique_ptr<TRAX_Intersectable>> owned;
  std::vector<TRAX_Intersectable const*> prims;
  void add(std::unique_ptr<TRAX_Intersectable> p) {
    prims.push_back(p.get());
    owned.push_back(std::move(p));
  }
};

bool BruteForce(Soup const& soup, TRAX_RayIntersection& hit) {
  bool any = false;
  for (TRAX_Intersectable const* p : soup.prims) any = p->rayIntersect(hit) || any;
  return any;
}

TEST(Accelerators, SameNearestHitsAsABruteForceLoop) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> pos(-10, 10), off(-1, 1);
  Soup soup;
  for (int i = 0; i < 300; ++i) {
    const TRAX_Vector3 c = V(pos(rng), pos(rng), pos(rng));
    soup.add(Tri(c, V(c.x + off(rng), c.y + off(rng), c.z + off(rng)), V(c.x + off(rng), c.y + off(rng), c.z + off(rng)),
                 i / 3));
  }
  for (int i = 0; i < 40; ++i) {
    const TRAX_Vector3 c = V(pos(rng), pos(rng), pos(rng));
    soup.add(std::make_unique<TRAX_Ribbon>(c, V(c.x + off(rng), c.y + off(rng), c.z + 2), 0.1f, 0.05f, 0, 1, c,
                                           V(0, 0, 1), 0, 0, 0, 1000 + i));
  }
  // A flat group: every primitive in the plane z = 20.
  for (int i = 0; i < 6; ++i)
    soup.add(Tri(V(float(i), 0, 20), V(float(i) + 1, 0, 20), V(float(i), 1, 20), 2000 + i));
  TRAX_HBVO bvh;
  bvh.init(soup.prims.data(), unsigned(soup.prims.size()));
  ASSERT_NE(bvh.rootNode(), nullptr);
  TRAX_embree2 library(soup.prims.data(), unsigned(soup.prims.size()), true);
  TRAX_VoxelScene grid;
  grid.init(soup.prims.data(), unsigned(soup.prims.size()), bvh.boundingBox());
  TRAX_KdTree kd;
  ASSERT_TRUE(kd.Build(soup.prims.data(), unsigned(soup.prims.size())));
  EXPECT_GT(kd.nodeCount(), 1u);
  ASSERT_TRUE(library.valid());
  EXPECT_TRUE(library.boundingBox().empty);
  int hits = 0;
  for (int i = 0; i < 400; ++i) {
    TRAX_Vector3 o = V(pos(rng) * 2, pos(rng) * 2, pos(rng) * 2), d = V(off(rng), off(rng), off(rng));
    if (i < 20) o = V(0.3f + float(i % 6), 0.3f, 30), d = V(0, 0, -1);
    Query a(o, d), b(o, d), c(o, d), v(o, d);
    const bool ha = bvh.rayIntersect(a.hit), hb = BruteForce(soup, b.hit), hc = library.rayIntersect(c.hit);
    const bool hv = grid.rayIntersect(v.hit);
    Query k(o, d);
    const bool hk = kd.rayIntersect(k.hit);
    ASSERT_EQ(hk, hb) << i;
    if (hk) {
      EXPECT_EQ(k.hit.primitive, b.hit.primitive) << i;
      EXPECT_FLOAT_EQ(k.hit.t, b.hit.t) << i;
    }
    ASSERT_EQ(ha, hb) << i;
    ASSERT_EQ(hc, hb) << i;
    ASSERT_EQ(hv, hb) << i;
    if (hv) {
      EXPECT_EQ(v.hit.primitive, b.hit.primitive) << i;
      EXPECT_FLOAT_EQ(v.hit.t, b.hit.t) << i;
    }
    if (ha) {
      ++hits;
      EXPECT_EQ(a.hit.primitive, b.hit.primitive) << i;
      EXPECT_FLOAT_EQ(a.hit.t, b.hit.t) << i;
      EXPECT_EQ(c.hit.primitive, b.hit.primitive) << i;
      EXPECT_FLOAT_EQ(c.hit.t, b.hit.t) << i;
    } else {
      EXPECT_FLOAT_EQ(c.hit.t, 1e9f) << i;
      EXPECT_EQ(c.hit.primitive, nullptr) << i;
    }
  }
  EXPECT_GT(hits, 20);
}


// A wavy sheet of triangles whose corners lie on the lines x = -1 + k / 8
// (exact in float, as their edges are), and rays that run along those
// lines' planes (no x component, as a light turned about the x axis alone
// sends them) as well as between them: the hierarchy, the kd-tree and the
// grid find the hit the brute-force loop finds for every ray, the ones
// whose plane holds the faces where node boxes meet, a split plane, or a
// side face of the grid, included.
TEST(Accelerators, RaysInThePlanesOfAMeshsCornersHitAsTheLoopDoes) {
  Soup soup;
  const int n = 16;
  auto P = [&](int i, int j) {
    const float x = -1.0f + 2.0f * float(i) / n, y = -1.0f + 2.0f * float(j) / n;
    return V(x, y, 0.15f * std::sin(6 * x) * std::cos(5 * y));
  };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      soup.add(Tri(P(i, j), P(i + 1, j), P(i + 1, j + 1), 7));
      soup.add(Tri(P(i, j), P(i + 1, j + 1), P(i, j + 1), 7));
    }
  TRAX_HBVO bvh;
  bvh.init(soup.prims.data(), unsigned(soup.prims.size()));
  TRAX_KdTree kd;
  ASSERT_TRUE(kd.Build(soup.prims.data(), unsigned(soup.prims.size())));
  // The grid over the mesh's own box: the rays in the planes x = -1 and
  // x = 1 run in the planes of its side faces.
  TRAX_VoxelScene grid;
  grid.init(soup.prims.data(), unsigned(soup.prims.size()), kd.boundingBox());
  const struct {
    const char* name;
    std::function<bool(TRAX_RayIntersection&)> trace;
  } accelerators[] = {{"hierarchy", [&](TRAX_RayIntersection& h) { return bvh.rayIntersect(h); }},
                      {"kd-tree", [&](TRAX_RayIntersection& h) { return kd.rayIntersect(h); }},
                      {"grid", [&](TRAX_RayIntersection& h) { return grid.rayIntersect(h); }}};
  for (const auto& accelerator : accelerators) {
    SCOPED_TRACE(accelerator.name);
    int hits = 0, missed = 0;
    for (int k = 0; k <= 2 * n; ++k) {
      const float x = -1.0f + float(k) / n;  // on the corners' lines and between them
      for (int r = 0; r < 40; ++r) {
        const float y = -0.95f + 1.9f * float(r) / 40;
        const TRAX_Vector3 o = V(x, y - 2.0f, -3.0f), d = V(0, 2.0f, 3.0f);
        Query loop(o, d), tree(o, d);
        const bool want = BruteForce(soup, loop.hit), got = accelerator.trace(tree.hit);
        hits += want;
        if (got != want && ++missed <= 5) ADD_FAILURE() << "the ray at x = " << x << ", y = " << y << " hit " << got;
        // On an edge both triangles are hit at one distance: either may
        // answer.
        if (got && want) {
          EXPECT_FLOAT_EQ(tree.hit.t, loop.hit.t) << x << " " << y;
        }
      }
    }
    EXPECT_EQ(missed, 0) << "rays the accelerator lost";
    EXPECT_GT(hits, 1200);
  }
}

TEST(Accelerators, AllHitsAlongARayNearestFirst) {
  // Five parallel triangles at z = 0 .. 4, one object each.
  Soup soup;
  for (int i = 0; i < 5; ++i)
    soup.add(Tri(V(-1, -1, float(i)), V(1, -1, float(i)), V(0, 1, float(i)), 10 + i));
  TRAX_HBVO bvh;
  bvh.init(soup.prims.data(), 5);
  TRAX_VoxelScene grid;
  grid.init(soup.prims.data(), 5, bvh.boundingBox());
  struct Case {
    char const* what;
    float limit;
    int skipObject;
    std::vector<float> distances;
  } cases[] = {
      {"every hit", 1e9f, -1, {6, 7, 8, 9, 10}},
      {"up to a distance", 8.5f, -1, {6, 7, 8}},
      {"skipping an object", 1e9f, 12, {6, 7, 9, 10}},
  };
  for (TRAX_RayAccelerator* accelerator : {static_cast<TRAX_RayAccelerator*>(&bvh),
                                           static_cast<TRAX_RayAccelerator*>(&grid)})
    for (Case const& c : cases) {
      Query q(V(0, 0, 10), V(0, 0, -1), c.skipObject);
      q.hit.t = c.limit;
      accelerator->allRayIntersectInit(&q.hit);
      std::vector<float> got;
      std::vector<int> objects;
      while (accelerator->next()) {
        got.push_back(q.hit.t);
        objects.push_back(q.hit.objectId);
        ASSERT_LT(got.size(), 10u) << c.what;
      }
      ASSERT_EQ(got.size(), c.distances.size()) << c.what;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i], c.distances[i], 1e-5) << c.what;
        EXPECT_EQ(objects[i], 20 - int(c.distances[i])) << c.what;  // z = 10 - distance
      }
    }
  // The walk starts past a primitive the ray leaves from.
  Query from(V(0, 0, 4), V(0, 0, -1));
  from.hit.originPrimitive = soup.prims[4];
  grid.allRayIntersectInit(&from.hit);
  ASSERT_TRUE(grid.next());
  EXPECT_NEAR(from.hit.t, 1.0f, 1e-6);
  EXPECT_EQ(from.hit.primitive, soup.prims[3]);
}

// A huge primitive beside small ones stretches the scene box far beyond the
// small geometry: a ground plane of 1e30, two distant props at -3e38 and
// +3e38, whose box is wider than the float range, or corners at infinity,
// which widen the scene box to infinity. Every accelerator still
// finds the nearest hit the loop finds, primitive and object included, and
// the kd-tree still splits the small ones apart instead of keeping all of
// them in one leaf that every ray tests through.
TEST(Accelerators, AHugePrimitiveBesideSmallOnesLosesNoHit) {
  const float inf = std::numeric_limits<float>::infinity(), largest = std::numeric_limits<float>::max();
  struct Case {
    const char* what;
    std::vector<std::array<TRAX_Vector3, 3>> huge;
    bool kdSplits;
  } cases[] = {
      {"a ground plane of 1e30", {{V(-1e30f, -1e30f, 15), V(1e30f, -1e30f, 15), V(0, 1e30f, 15)}}, true},
      {"two props near the ends of the float range",
       {{V(3e38f, -1e37f, 0), V(3e38f, 1e37f, 0), V(3e38f, 0, 1e37f)},
        {V(-3e38f, -1e37f, 0), V(-3e38f, 1e37f, 0), V(-3e38f, 0, 1e37f)}},
       true},
      // A box spanning the whole float range, and an infinite one: the
      // kd-tree keeps one leaf (which finds every hit).
      {"two props at the very ends of the float range",
       {{V(largest, -1e37f, 0), V(largest, 1e37f, 0), V(largest, 0, 1e37f)},
        {V(-largest, -1e37f, 0), V(-largest, 1e37f, 0), V(-largest, 0, 1e37f)}},
       false},
      {"corners at infinity", {{V(inf, 0, 3), V(1, 0, 3), V(0, 1, 3)}, {V(0, -inf, 2), V(1, 0, inf), V(0, 1, 2)}}, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> pos(-10, 10), off(-1, 1);
    Soup soup;
    // The small ones alternate between two objects of their own; the huge
    // ones are objects of their own as well.
    for (int i = 0; i < 300; ++i) {
      const TRAX_Vector3 p = V(pos(rng), pos(rng), pos(rng));
      soup.add(Tri(p, V(p.x + off(rng), p.y + off(rng), p.z + off(rng)),
                   V(p.x + off(rng), p.y + off(rng), p.z + off(rng)), 31 + i % 2));
    }
    for (size_t i = 0; i < c.huge.size(); ++i) soup.add(Tri(c.huge[i][0], c.huge[i][1], c.huge[i][2], 40 + int(i)));
    const unsigned n = unsigned(soup.prims.size());
    TRAX_HBVO bvh;
    bvh.init(soup.prims.data(), n);
    TRAX_KdTree kd;
    ASSERT_TRUE(kd.Build(soup.prims.data(), n));
    if (c.kdSplits) {
      EXPECT_GT(kd.nodeCount(), 100u);
    }
    // The grid over the box of the primitives, as the frame driver makes it.
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (TRAX_Intersectable const* p : soup.prims)
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], p->boundingBox().minimum(a));
        hi[a] = std::max(hi[a], p->boundingBox().maximum(a));
      }
    TRAX_VoxelScene grid;
    grid.init(soup.prims.data(), n, TRAX_AABox(lo, hi));
    const struct {
      const char* name;
      std::function<bool(TRAX_RayIntersection&)> trace;
    } accelerators[] = {{"hierarchy", [&](TRAX_RayIntersection& h) { return bvh.rayIntersect(h); }},
                        {"kd-tree", [&](TRAX_RayIntersection& h) { return kd.rayIntersect(h); }},
                        {"grid", [&](TRAX_RayIntersection& h) { return grid.rayIntersect(h); }}};
    for (const auto& accelerator : accelerators) {
      SCOPED_TRACE(accelerator.name);
      int hits = 0, wrong = 0;
      for (int i = 0; i < 600; ++i) {
        // From around the small ones towards a point among them.
        const TRAX_Vector3 o = V(2 * pos(rng), 2 * pos(rng), 2 * pos(rng)), aim = V(pos(rng), pos(rng), pos(rng));
        const TRAX_Vector3 d = V(aim.x - o.x, aim.y - o.y, aim.z - o.z);
        Query loop(o, d), q(o, d);
        const bool want = BruteForce(soup, loop.hit), got = accelerator.trace(q.hit);
        hits += want;
        const bool same = got == want && (!want || (q.hit.primitive == loop.hit.primitive &&
                                                    q.hit.objectId == loop.hit.objectId && q.hit.t == loop.hit.t));
        if (!same && ++wrong <= 3)
          ADD_FAILURE() << "ray " << i << ": the loop hit " << want << " (object " << loop.hit.objectId << ", t "
                        << loop.hit.t << "), the accelerator " << got << " (object " << q.hit.objectId << ", t "
                        << q.hit.t << ")";
      }
      EXPECT_EQ(wrong, 0);
      EXPECT_GT(hits, 50);
    }
  }
}

TEST(HBVO, EmptyAndSmallHierarchies) {
  TRAX_HBVO empty;
  empty.init(nullptr, 0);
  Query q(V(0, 0, 5), V(0, 0, -1));
  EXPECT_FALSE(empty.rayIntersect(q.hit));
  EXPECT_TRUE(empty.boundingBox().empty);

  Soup soup;
  soup.add(Tri(V(-1, -1, 0), V(1, -1, 0), V(0, 1, 0)));
  TRAX_HBVO one;
  one.init(soup.prims.data(), 1);
  ASSERT_NE(one.rootNode(), nullptr);
  EXPECT_EQ(one.rootNode()->objectCount, 1u);
  EXPECT_TRUE(one.rayIntersect(q.hit));
  // The origin lies inside the root box: the root is entered although no
  // face crossing lies before t.
  for (int i = 0; i < 4; ++i) soup.add(Tri(V(-1, -1, 1), V(1, -1, 1), V(0, 1, -1)));
  TRAX_HBVO small;
  small.init(soup.prims.data(), 5);
  EXPECT_EQ(small.rootNode()->childCount + small.rootNode()->objectCount > 0, true);
  Query inside(V(0, -0.5f, 0.5f), V(0, 0, -1));
  EXPECT_TRUE(small.rayIntersect(inside.hit));
}

// A reference split that sorts every range afresh along each axis (ties in
// input order) and keeps the primitives under every group of even depth:
// those are the groups the two-level flattening keeps as nodes.
struct RefBox {
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  bool empty = true;
  void unite(RefBox const& b) {
    if (empty) {
      *this = b;
      return;
    }
    int flat = 0;
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], b.lo[i]);
      hi[i] = std::max(hi[i], b.hi[i]);
      flat += hi[i] - lo[i] <= 1e-20f;
    }
    empty = flat >= 2;
  }
  double area() const {
    const double x = hi[0] - lo[0], y = hi[1] - lo[1], z = hi[2] - lo[2];
    return 2.0 * (x * y + y * z + z * x);
  }
};

void ReferenceGroups(std::vector<RefBox> const& boxes, std::vector<unsigned> idx, unsigned depth,
                     std::vector<std::vector<unsigned>>& groups) {
  const size_t m = idx.size();
  if (m == 1) {
    if (depth == 0) groups.push_back(idx);
    return;
  }
  if (depth % 2 == 0) groups.push_back(idx);
  if (depth >= 50 || m <= 4) return;
  double best = 1e20;
  size_t bestPos = 1;
  std::vector<unsigned> bestOrder = idx;
  for (int axis = 0; axis < 3; ++axis) {
    std::vector<unsigned> order = idx;
    std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) {
      return boxes[a].lo[axis] + boxes[a].hi[axis] < boxes[b].lo[axis] + boxes[b].hi[axis];
    });
    std::vector<double> left(m), right(m);
    RefBox l, r;
    for (size_t i = 0; i < m; ++i) {
      l.unite(boxes[order[i]]);
      r.unite(boxes[order[m - 1 - i]]);
      left[i] = float(l.area()) * double(i + 1);
      right[i] = float(r.area()) * double(i + 1);
    }
    for (size_t k = 0; k + 1 < m; ++k)
      if (left[k] + right[m - 2 - k] < best) {
        best = left[k] + right[m - 2 - k];
        bestPos = k + 1;
        bestOrder = order;
      }
  }
  std::vector<unsigned> l(bestOrder.begin(), bestOrder.begin() + long(bestPos));
  std::vector<unsigned> r(bestOrder.begin() + long(bestPos), bestOrder.end());
  std::sort(l.begin(), l.end());
  std::sort(r.begin(), r.end());
  ReferenceGroups(boxes, l, depth + 1, groups);
  ReferenceGroups(boxes, r, depth + 1, groups);
}

std::vector<unsigned> NodeGroups(TRAX_HBVO::trax_hbvo_node const* node, Soup const& soup,
                                 std::vector<std::vector<unsigned>>& groups) {
  std::vector<unsigned> under;
  for (unsigned i = 0; i < node->objectCount; ++i)
    under.push_back(unsigned(std::find(soup.prims.begin(), soup.prims.end(), node->objects[i]) - soup.prims.begin()));
  for (unsigned i = 0; i < node->childCount; ++i) {
    std::vector<unsigned> child = NodeGroups(node->children[i], soup, groups);
    under.insert(under.end(), child.begin(), child.end());
  }
  std::sort(under.begin(), under.end());
  groups.push_back(under);
  return under;
}

TEST(HBVO, SplitsEveryRangeAsASortOfThatRangeWould) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(-10, 10), size(0.05f, 2);
  struct Case {
    char const* what;
    std::function<std::unique_ptr<TRAX_Triangle>(int)> make;
    int count;
  } cases[] = {
      {"scattered", [&](int) {
         const TRAX_Vector3 c = V(pos(rng), pos(rng), pos(rng));
         const float s = size(rng);
         return Tri(c, V(c.x + s, c.y, c.z + s * 0.5f), V(c.x, c.y + s, c.z - s));
       }, 300},
      // Many equal centres on every axis: the order of equal keys decides.
      {"lattice", [](int i) {
         const TRAX_Vector3 c = V(float(i % 5), float(i / 5 % 5), float(i / 25));
         return Tri(c, V(c.x + 0.5f, c.y, c.z + 0.5f), V(c.x, c.y + 0.5f, c.z - 0.5f));
       }, 125},
      {"identical", [](int) { return Tri(V(0, 0, 0), V(1, 0, 1), V(0, 1, -1)); }, 40},
      {"five identical", [](int) { return Tri(V(0, 0, 0), V(1, 0, 1), V(0, 1, -1)); }, 5},
  };
  for (Case const& c : cases) {
    Soup soup;
    for (int i = 0; i < c.count; ++i) soup.add(c.make(i));
    std::vector<RefBox> boxes(soup.prims.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
      const TRAX_AABox b = soup.prims[i]->boundingBox();
      int flat = 0;
      for (int k = 0; k < 3; ++k) {
        boxes[i].lo[k] = b.minimum(k);
        boxes[i].hi[k] = b.maximum(k);
        flat += boxes[i].hi[k] - boxes[i].lo[k] <= 1e-20f;
      }
      boxes[i].empty = flat >= 2;
    }
    std::vector<unsigned> all(boxes.size());
    for (unsigned i = 0; i < all.size(); ++i) all[i] = i;
    std::vector<std::vector<unsigned>> expected, got;
    ReferenceGroups(boxes, all, 0, expected);
    TRAX_HBVO bvh;
    bvh.init(soup.prims.data(), unsigned(soup.prims.size()));
    ASSERT_NE(bvh.rootNode(), nullptr) << c.what;
    NodeGroups(bvh.rootNode(), soup, got);
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << c.what;
  }
}

// A primitive whose box has no numbers (a degenerate or broken mesh) must not
// upset the presorted lists: the rest of the tree still finds its hits.
TEST(HBVO, BoxesWithoutNumbersLeaveTheOtherHitsAlone) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Soup soup;
  for (int i = 0; i < 60; ++i) {
    if (i % 7 == 3) soup.add(Tri(V(nan, 0, 0), V(1, nan, 0), V(0, 1, nan), 500 + i));
    const float x = float(i % 10) * 3, y = float(i / 10) * 3;
    soup.add(Tri(V(x, y, 0), V(x + 2, y, 0), V(x, y + 2, 0), i));
  }
  TRAX_HBVO bvh;
  bvh.init(soup.prims.data(), unsigned(soup.prims.size()));
  ASSERT_NE(bvh.rootNode(), nullptr);
  for (int i = 0; i < 60; ++i) {
    const float x = float(i % 10) * 3, y = float(i / 10) * 3;
    Query q(V(x + 0.5f, y + 0.5f, 5), V(0, 0, -1));
    ASSERT_TRUE(bvh.rayIntersect(q.hit)) << i;
    EXPECT_EQ(q.hit.objectId, i) << i;
  }
}

TEST(VoxelGrid, BudgetSearchSizesTheGrid) {
  struct Case {
    double e[3];
    long budget;
    int n[3];
  } cases[] = {
      {{1, 1, 1}, 8, {2, 2, 2}},
      {{1, 1, 1}, 100, {4, 4, 4}},
      {{1, 1, 1}, 1, {1, 1, 1}},
      {{2, 1, 1}, 8, {2, 1, 1}},  // m = 3 is never tried once the interval is [2, 3]
      {{1, 1, 1e-9}, 16, {4, 4, 1}},  // a flat box still gets a grid
  };
  for (Case const& c : cases) {
    int n[3];
    TRAX_VoxelScene::computeExtends(c.e[0], c.e[1], c.e[2], n[0], n[1], n[2], c.budget, 1, c.budget);
    EXPECT_EQ(n[0], c.n[0]) << c.budget;
    EXPECT_EQ(n[1], c.n[1]) << c.budget;
    EXPECT_EQ(n[2], c.n[2]) << c.budget;
  }
  // Eight small triangles, one near each corner of a cube: one per voxel.
  Soup soup;
  for (int i = 0; i < 8; ++i) {
    const float x = (i & 1) ? 0.7f : 0.1f, y = (i & 2) ? 0.7f : 0.1f, z = (i & 4) ? 0.7f : 0.1f;
    soup.add(Tri(V(x, y, z), V(x + 0.2f, y, z), V(x, y + 0.2f, z + 0.2f), i));
  }
  TRAX_VoxelScene grid;
  grid.init(soup.prims.data(), 8, TRAX_AABox(0, 1, 0, 1, 0, 1));
  EXPECT_EQ(grid.cellCount[0], 2);
  EXPECT_EQ(grid.voxelCount, 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(grid.listSize(i & 1, (i >> 1) & 1, (i >> 2) & 1), 1u) << i;
  // A ray parallel to x through the near corner triangles; one that misses
  // the grid box misses at once.
  Query q(V(-1, 0.15f, 0.12f), V(1, 0, 0));
  EXPECT_FALSE(grid.rayIntersect(q.hit));
  Query down(V(0.15f, 0.15f, 5), V(0, 0, -1));
  ASSERT_TRUE(grid.rayIntersect(down.hit));
  EXPECT_EQ(down.hit.primitive, soup.prims[4]);
  Query away(V(5, 5, 5), V(1, 0, 0));
  EXPECT_FALSE(grid.rayIntersect(away.hit));
  TRAX_VoxelScene none;
  none.init(nullptr, 0, TRAX_AABox(0, 1, 0, 1, 0, 1));
  EXPECT_EQ(none.voxelCount, 0u);
  EXPECT_FALSE(none.rayIntersect(down.hit));
}

TEST(KdTree, DepthLimitsAndSmallTrees) {
  struct Case {
    unsigned count;
    int depth;
  } cases[] = {{1000, 19}, {1000000000u, 45}, {1, 8}, {4000000000u, 48}};
  for (Case const& c : cases) EXPECT_EQ(TRAX_KdTree::depthLimit(c.count), c.depth) << c.count;
  TRAX_KdTree empty;
  EXPECT_FALSE(empty.Build(nullptr, 0));
  Query q(V(0, 0, 5), V(0, 0, -1));
  EXPECT_FALSE(empty.rayIntersect(q.hit));
  Soup soup;
  soup.add(Tri(V(-1, -1, 0), V(1, -1, 0), V(0, 1, 0)));
  soup.add(Tri(V(-1, -1, -1), V(1, -1, -1), V(0, 1, -1), 2));
  TRAX_KdTree two;
  ASSERT_TRUE(two.Build(soup.prims.data(), 2));
  EXPECT_EQ(two.nodeCount(), 1u);  // a single leaf
  EXPECT_TRUE(two.rayIntersect(q.hit));
  EXPECT_FLOAT_EQ(q.hit.t, 5.0f);
  Query none(V(0, 0, 5), V(0, 0, -1));
  none.hit.t = 0.0f;  // t not beyond tMin
  EXPECT_FALSE(two.rayIntersect(none.hit));
}

// A node of 512 primitives or more is split by buckets over its extent; a
// primitive with an infinite, huge or missing corner (a displacement gone
// wrong) reaches far beyond every bucket and still gets one, and the tree
// finds what the loop finds among the others.
// A box without numbers (corners that have none) lies on neither side of
// any plane. Kept on both sides of every split, such a primitive went into
// every leaf of the tree, and a few thousand of them filled memory; now each
// sits in one leaf, so a ray that crosses many leaves tests it once at most.
// Both build paths: the sorted sweep of small nodes and the buckets of
// large ones.
TEST(KdTree, ABoxWithoutNumbersSitsInOneLeafOnly) {
  class WithoutNumbers : public TRAX_Intersectable {
   public:
    TRAX_AABox boundingBox() const override {
      const float nan = std::numeric_limits<float>::quiet_NaN();
      return TRAX_AABox(nan, 1, 0, nan, 0, 1);
    }
    bool rayIntersect(TRAX_RayIntersection&) const override {
      ++tests;
      return false;
    }
    mutable int tests = 0;
  };
  for (int small : {300, 3000}) {
    SCOPED_TRACE(small);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(-10, 10), off(-0.3f, 0.3f);
    Soup soup;
    std::vector<WithoutNumbers*> odd;
    for (int i = 0; i < small; ++i) {
      const TRAX_Vector3 c = V(pos(rng), pos(rng), pos(rng));
      soup.add(Tri(c, V(c.x + off(rng), c.y + off(rng), c.z), V(c.x, c.y + off(rng), c.z + off(rng)), 51));
      if (i % 50 == 0) {
        auto w = std::make_unique<WithoutNumbers>();
        odd.push_back(w.get());
        soup.add(std::move(w));
      }
    }
    TRAX_KdTree kd;
    ASSERT_TRUE(kd.Build(soup.prims.data(), unsigned(soup.prims.size())));
    // Rays along the diagonals of the scene, through many leaves; nothing
    // stops them (the triangles' object is skipped), so they cross the
    // whole tree.
    for (int i = 0; i < 8; ++i) {
      const TRAX_Vector3 o = V(i & 1 ? 11.f : -11.f, i & 2 ? 11.f : -11.f, i & 4 ? 11.f : -11.f);
      Query q(o, V(-o.x, -o.y, -o.z), 51);
      for (WithoutNumbers* w : odd) w->tests = 0;
      kd.rayIntersect(q.hit);
      for (WithoutNumbers* w : odd) EXPECT_LE(w->tests, 1) << i;
    }
  }
}

TEST(KdTree, BucketsTakePrimitivesReachingAnyDistance) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    char const* what;
    TRAX_Vector3 a, b, c;
  } cases[] = {
      {"an infinite corner", V(inf, 0, 0), V(1, 0, 0), V(0, 1, 0)},
      {"a corner at minus infinity", V(-inf, 0, 0), V(1, 0, 0), V(0, 1, 0)},
      {"corners near the largest float", V(3e38f, 0, 0), V(-3e38f, 0, 0), V(0, 1, 0)},
      {"a corner without numbers", V(nan, nan, nan), V(1, 0, 0), V(0, 1, 0)},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Soup soup;
    for (int i = 0; i < 600; ++i) soup.add(Tri(V(float(i), 0, 0), V(float(i) + 1, 0, 0), V(float(i), 1, 1), i));
    soup.add(Tri(c.a, c.b, c.c, 700));
    TRAX_KdTree kd;
    ASSERT_TRUE(kd.Build(soup.prims.data(), unsigned(soup.prims.size())));
    for (int i = 0; i < 600; i += 37) {
      Query loop(V(float(i) + 0.3f, 0.2f, 5), V(0, 0, -1)), tree(V(float(i) + 0.3f, 0.2f, 5), V(0, 0, -1));
      ASSERT_EQ(kd.rayIntersect(tree.hit), BruteForce(soup, loop.hit)) << i;
      EXPECT_EQ(tree.hit.primitive, loop.hit.primitive) << i;
      EXPECT_EQ(tree.hit.t, loop.hit.t) << i;
    }
  }
}

// Two boxes of triangles (objects 7 and 8) and a sheet across them (object
// 42): the kd-tree splits at the boxes' faces, so their edges and corners lie
// where split planes meet. Rays aimed at points of the edges and at the
// corners from every side cross two planes at one distance (to rounding)
// and find the hit the loop finds.
TEST(KdTree, RaysThroughTheEdgesWhereSplitPlanesMeetHitAsTheLoopDoes) {
  Soup soup;
  auto box = [&](TRAX_Vector3 lo, TRAX_Vector3 hi, int object) {
    TRAX_Vector3 c[8];
    for (int i = 0; i < 8; ++i) c[i] = V(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
    const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    for (auto const& f : faces) {
      soup.add(Tri(c[f[0]], c[f[1]], c[f[2]], object));
      soup.add(Tri(c[f[0]], c[f[2]], c[f[3]], object));
    }
  };
  box(V(-1, -1, -1), V(1, 1, 1), 7);
  box(V(2, -0.5f, -0.5f), V(3, 0.5f, 0.5f), 8);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      const float x = -2 + 0.75f * float(i), z = -2 + 0.5f * float(j);
      soup.add(Tri(V(x, 0.5f, z), V(x + 0.75f, 0.5f, z), V(x + 0.75f, 0.5f, z + 0.5f), 42));
      soup.add(Tri(V(x, 0.5f, z), V(x + 0.75f, 0.5f, z + 0.5f), V(x, 0.5f, z + 0.5f), 42));
    }
  TRAX_KdTree kd;
  ASSERT_TRUE(kd.Build(soup.prims.data(), unsigned(soup.prims.size())));
  std::mt19937 rng(112);
  std::uniform_real_distribution<float> u(-1, 1), w(0, 1);
  int missed = 0, hits = 0;
  for (int r = 0; r < 3000; ++r) {
    // A point on an edge of one of the boxes (a corner every fourth ray).
    const bool first = r % 2 == 0;
    const TRAX_Vector3 lo = first ? V(-1, -1, -1) : V(2, -0.5f, -0.5f), hi = first ? V(1, 1, 1) : V(3, 0.5f, 0.5f);
    const int along = int(rng() % 3);
    float p[3] = {rng() % 2 ? hi.x : lo.x, rng() % 2 ? hi.y : lo.y, rng() % 2 ? hi.z : lo.z};
    const float l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    if (r % 4 >= 2) p[along] = l[along] + w(rng) * (h[along] - l[along]);
    const TRAX_Vector3 d = V(u(rng), u(rng), u(rng)), o = V(p[0] - 12 * d.x, p[1] - 12 * d.y, p[2] - 12 * d.z);
    Query loop(o, d), tree(o, d);
    const bool want = BruteForce(soup, loop.hit), got = kd.rayIntersect(tree.hit);
    hits += want;
    if (got != want || (got && std::fabs(tree.hit.t - loop.hit.t) > 1e-5f * loop.hit.t)) {
      if (++missed <= 5)
        ADD_FAILURE() << "ray " << r << " from (" << o.x << ", " << o.y << ", " << o.z << ") hit " << got << " at "
                      << tree.hit.t << ", the loop " << want << " at " << loop.hit.t;
    }
  }
  EXPECT_EQ(missed, 0);
  EXPECT_GT(hits, 1000);
}

// Two props of their own at a ten-billionth of a unit (a plate of 8 x 8
// squares, object 7, with a box through it, object 8), where the
// distances along a ray are smaller than the rounding the walk allows for
// at a split plane: the kd-tree finds the nearest hit the loop finds, from
// any side. A crossing just beyond a range's end, visited on both sides
// for the rounding, used to widen the near side's range to that crossing
// (a hit found there ended the walk before the nearer side on the stack was
// looked at) and to end the walk at a region on the stack beginning beyond
// the hit, though one below it began nearer: a farther surface came back.
TEST(KdTree, ATinySceneHitsAsTheLoopDoes) {
  const float k = 1e-10f;
  auto P = [k](float x, float y, float z) { return V(k * x, k * y, k * z); };
  Soup soup;
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      const float x = -2 + 0.5f * float(i), y = -2 + 0.5f * float(j);
      soup.add(Tri(P(x, y, 0), P(x + 0.5f, y, 0), P(x + 0.5f, y + 0.5f, 0), 7));
      soup.add(Tri(P(x, y, 0), P(x + 0.5f, y + 0.5f, 0), P(x, y + 0.5f, 0), 7));
    }
  TRAX_Vector3 c[8];
  for (int i = 0; i < 8; ++i) c[i] = P(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.25f : -0.75f);
  const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
  for (auto const& f : faces) {
    soup.add(Tri(c[f[0]], c[f[1]], c[f[2]], 8));
    soup.add(Tri(c[f[0]], c[f[2]], c[f[3]], 8));
  }
  TRAX_KdTree kd;
  ASSERT_TRUE(kd.Build(soup.prims.data(), unsigned(soup.prims.size())));
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> pos(-3, 3);
  int wrong = 0, hits = 0;
  for (int r = 0; r < 20000; ++r) {
    const TRAX_Vector3 o = P(2 * pos(rng), 2 * pos(rng), 2 * pos(rng));
    const TRAX_Vector3 aim = P(pos(rng) / 2, pos(rng) / 2, pos(rng) / 6);
    const TRAX_Vector3 d = V(aim.x - o.x, aim.y - o.y, aim.z - o.z);
    const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const TRAX_Vector3 unit = V(d.x / l, d.y / l, d.z / l);
    Query loop(o, unit), tree(o, unit);
    const bool want = BruteForce(soup, loop.hit), got = kd.rayIntersect(tree.hit);
    hits += want;
    if (got != want || tree.hit.t != loop.hit.t) {
      if (++wrong <= 5)
        ADD_FAILURE() << "ray " << r << ": the tree " << got << " (object " << tree.hit.objectId << " at " << tree.hit.t
                      << "), the loop " << want << " (object " << loop.hit.objectId << " at " << loop.hit.t << ")";
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(hits, 15000);
}

namespace {
// A scene for the kd-tree that used to fill memory, the most nodes its tree
// may have, and rays it must answer as the loop does.
struct KdTreeScene {
  std::function<void(Soup&)> make;
  size_t maxNodes;
  std::vector<std::array<TRAX_Vector3, 2>> rays;  // origin, direction
};

// Builds the kd-tree over the scene with `room` bytes of address space left
// to the process beyond what it holds (no cap when room is 0), and says
// whether the tree was built within its nodes and finds what the loop finds.
bool KdTreeBuildsSmall(KdTreeScene const& scene, rlim_t room, std::string* report) {
  Soup soup;
  scene.make(soup);
  if (room && !testsupport::CapAddressSpaceAbove(room)) {
    *report = "no cap";
    return false;
  }
  TRAX_KdTree kd;
  const bool built = kd.Build(soup.prims.data(), unsigned(soup.prims.size()));
  *report = "built: " + std::to_string(int(built)) + ", nodes: " + std::to_string(kd.nodeCount());
  if (!built || kd.nodeCount() > scene.maxNodes) return false;
  for (auto const& r : scene.rays) {
    Query loop(r[0], r[1]), tree(r[0], r[1]);
    const bool want = BruteForce(soup, loop.hit);
    if (kd.rayIntersect(tree.hit) != want || tree.hit.t != loop.hit.t) {
      *report += ", a ray finds what the loop does not";
      return false;
    }
  }
  return true;
}

// In a child process with 1 GB of address space to spare (in this one
// under a sanitizer, where no cap can be set).
void ExpectASmallKdTree(KdTreeScene const& scene) {
  std::string report;
  if (testsupport::kSanitizedBuild) {
    EXPECT_TRUE(KdTreeBuildsSmall(scene, 0, &report)) << report;
    return;
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool ok = KdTreeBuildsSmall(scene, rlim_t(1) << 30, &report);
        fprintf(stderr, "%s\n", report.c_str());
        exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "built: 1");
}
}  // namespace

// A great many triangles lying on one another (300,000 copies of one, two
// decals of their own, objects 61 and 62): every plane cuts them all, so
// splitting their node gains nothing and the tree keeps them in a few
// leaves. The cost of the leaf used to swallow the traversal step in float
// rounding, so such a split cost no more than the leaf, never counted as a
// bad one, and the node was split again and again with every triangle on
// both sides: the build took all the memory there was and then failed.
TEST(KdTreeDeathTest, AGreatManyTrianglesLyingOnOneAnotherBuildASmallTree) {
  ExpectASmallKdTree({[](Soup& soup) {
                        for (int i = 0; i < 300000; ++i)
                          soup.add(Tri(V(-1, -1, 0), V(1, -1, 0), V(0, 1, 0), i % 2 ? 62 : 61));
                      },
                      1000,
                      {{V(0, -0.5f, 2), V(0.1f, 0.2f, -1)},
                       {V(-0.3f, 0, -3), V(0, -0.1f, 1)},
                       {V(0.9f, -0.9f, 5), V(0, 0, -1)},
                       {V(0.9f, 0.9f, 5), V(0, 0, -1)},
                       {V(-5, -5, 0.5f), V(8.5f, 8.6f, -0.6f)}}});
}

// Two props scaled to nothing across y and z (objects 71 and 72, in two
// materials), each with a hair of no width along the same line: every
// primitive lies on the x axis, where no ray can hit one. The tree is one
// leaf, of the sorted sweep's size and of the buckets'. Such a node has no
// area and every split cost the same, less than the leaf; with the
// primitives crossing each plane kept on both sides it was split down to
// the depth limit, into a tree of 120,000 nodes for these 6,000 primitives
// (a million of them filled memory).
TEST(KdTreeDeathTest, PrimitivesAllOnOneLineMakeOneLeaf) {
  for (int each : {200, 3000}) {
    SCOPED_TRACE(each);
    auto make = [each](Soup& soup) {
      for (int k = 0; k < 2; ++k) {
        const int object = k ? 72 : 71, material = k ? 5 : 3;
        const float start = 3.0f * float(k);
        for (int i = 0; i < each; ++i) {
          const float x = start + float(i) * (3.0f / float(each));
          soup.add(std::make_unique<TRAX_Triangle>(V(x, 0, 0), V(x + 1.5f, 0, 0), V(x + 0.5f, 0, 0),
                                                   TRAX_Vector2{0, 0}, TRAX_Vector2{1, 0}, TRAX_Vector2{0, 1},
                                                   V(0, 0, 1), V(0, 0, 1), V(0, 0, 1), V(x, 0, 0), V(x + 1, 0, 0),
                                                   V(x, 1, 0), material, object));
        }
        soup.add(std::make_unique<TRAX_Ribbon>(V(start, 0, 0), V(start + 3, 0, 0), 0.0f, 0.0f, 0, 1, V(0, 0, 0),
                                               V(0, 0, 1), 0, 0, material, object));
      }
    };
    ExpectASmallKdTree({make,
                        1,
                        {{V(1, 0, 5), V(0, 0, -1)},
                         {V(4.25f, -3, 0), V(0, 1, 0)},
                         {V(-1, 0, 0), V(1, 0, 0)},
                         {V(2, 1, 1), V(0.1f, -1, -1)}}});
  }
}

TEST(EmbreeAccelerator, LibraryLivesWhileAnyWrapperDoesAndSkipsTheOriginObject) {
  Soup soup;
  soup.add(Tri(V(-1, -1, 0), V(1, -1, 0), V(0, 1, 0), 4));
  soup.add(Tri(V(-1, -1, -2), V(1, -1, -2), V(0, 1, -2), 4));
  soup.add(Tri(V(-1, -1, -4), V(1, -1, -4), V(0, 1, -4), 9));
  EXPECT_FALSE(TRAX_Embree2Alive());
  auto first = std::make_unique<TRAX_embree2>(soup.prims.data(), 3u, false);
  auto second = std::make_unique<TRAX_embree2>(soup.prims.data(), 3u, true);
  first.reset();
  EXPECT_TRUE(TRAX_Embree2Alive());
  // Leaving a primitive of object 4: no primitive of object 4 is hit.
  Query q(V(0, 0, 5), V(0, 0, -1));
  q.hit.originPrimitive = soup.prims[0];
  ASSERT_TRUE(second->rayIntersect(q.hit));
  EXPECT_EQ(q.hit.primitive, soup.prims[2]);
  EXPECT_FLOAT_EQ(q.hit.t, 9.0f);
  second.reset();
  EXPECT_FALSE(TRAX_Embree2Alive());
}

namespace {
// Builds the library over 20,000 scattered triangles for a render of two
// threads, with 256 MB of address space left to the process, and ends the
// process saying whether the structure was made.
[[noreturn]] void BuildWithLittleAddressSpace() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(-10, 10), off(-1, 1);
  Soup soup;
  for (int i = 0; i < 20000; ++i) {
    const TRAX_Vector3 c = V(pos(rng), pos(rng), pos(rng));
    soup.add(Tri(c, V(c.x + off(rng), c.y + off(rng), c.z), V(c.x, c.y + off(rng), c.z + off(rng)), i));
  }
  if (!testsupport::CapAddressSpaceAbove(rlim_t(256) << 20)) exit(3);
  TRAX_embree2 library(soup.prims.data(), unsigned(soup.prims.size()), true, 2);
  const bool built = library.valid();
  fprintf(stderr, "built: %d\n", int(built));
  exit(built ? 0 : 1);
}
}  // namespace

// A render of two threads in a process with little address space left: the
// library builds with the render's two threads and the structure is made.
// Its thread pool used to start a thread per processor, and when the
// system could start no more it ended the whole process.
TEST(EmbreeAcceleratorDeathTest, LibraryBuildsWithTheRendersThreadsWhenAddressSpaceIsShort) {
  if (testsupport::kSanitizedBuild) GTEST_SKIP() << "no address-space limit under a sanitizer";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(BuildWithLittleAddressSpace(), testing::ExitedWithCode(0), "built: 1");
}

TEST(EmbreeAccelerator, AMeshWhoseTrianglesShareCornersHitsAsEachTriangleAlone) {
  // A bumpy sheet of 2 x 16 x 16 triangles meeting at their corners, each
  // corner given to every triangle that has it; a zero with either sign
  // counts as its own position. Rays at every triangle's centre, from both
  // sides and slanted, find the triangle, distance and parameters that its
  // own routine finds.
  Soup soup;
  const int n = 16;
  auto at = [&](int i, int j) {
    const float x = float(i) - 8.0f, y = float(j) - 8.0f;
    return V(i == 8 && j % 2 ? -0.0f : x, y, 0.3f * std::sin(0.7f * x) * std::cos(0.5f * y));
  };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      soup.add(Tri(at(i, j), at(i + 1, j), at(i + 1, j + 1), 1));
      soup.add(Tri(at(i, j), at(i + 1, j + 1), at(i, j + 1), 1));
    }
  for (bool highQuality : {true, false}) {
    TRAX_embree2 library(soup.prims.data(), unsigned(soup.prims.size()), highQuality);
    ASSERT_TRUE(library.valid());
    for (size_t k = 0; k < soup.prims.size(); ++k) {
      TRAX_Triangle const* t = static_cast<TRAX_Triangle const*>(soup.prims[k]);
      const TRAX_Vector3 c = t->surfacePoint(TRAX_Vector2{1.0f / 3.0f, 1.0f / 3.0f});
      for (float side : {1.0f, -1.0f}) {
        const TRAX_Vector3 d = V(0.02f * side, -0.01f, -side);
        const TRAX_Vector3 o = V(c.x - 5.0f * d.x, c.y - 5.0f * d.y, c.z - 5.0f * d.z);
        Query alone(o, d), library_(o, d);
        ASSERT_TRUE(t->rayIntersect(alone.hit)) << k;
        ASSERT_TRUE(library.rayIntersect(library_.hit)) << k;
        EXPECT_EQ(library_.hit.primitive, soup.prims[k]) << k;
        EXPECT_FLOAT_EQ(library_.hit.t, alone.hit.t) << k;
        EXPECT_NEAR(library_.hit.uv[0], alone.hit.uv[0], 1e-5f) << k;
        EXPECT_NEAR(library_.hit.uv[1], alone.hit.uv[1], 1e-5f) << k;
      }
    }
  }
}

// Rays the library cannot take (a component that is not a number, infinite
// or beyond about 1.8e18, a limit that is not a number) hit what the
// primitives' own routines hit instead of stopping the program; the
// wrapper then still answers ordinary rays.
// The library leaves out every primitive whose bounds reach beyond about
// 1.8e18: a ground plane of 4e18 and a hair reaching 3e18 away were never
// hit through it, though their own routines (and the loop) hit them.
TEST(EmbreeAccelerator, PrimitivesReachingBeyondTheLibrarysRangeAreHit) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> pos(-5, 5), off(-1, 1);
  Soup soup;
  for (int i = 0; i < 200; ++i) {
    const TRAX_Vector3 p = V(pos(rng), pos(rng), pos(rng));
    soup.add(Tri(p, V(p.x + off(rng), p.y + off(rng), p.z + off(rng)), V(p.x + off(rng), p.y + off(rng), p.z + off(rng)),
                 61 + i % 2));
  }
  soup.add(Tri(V(-4e18f, -4e18f, 6), V(4e18f, -4e18f, 6), V(0, 4e18f, 6), 70));
  soup.add(std::make_unique<TRAX_Ribbon>(V(0, 0, -6), V(3e18f, 0, -6), 2.0f, 2.0f, 0, 1, V(0, 0, -6), V(0, 0, 1), 0, 0,
                                         0, 71));
  TRAX_embree2 library(soup.prims.data(), unsigned(soup.prims.size()), true);
  ASSERT_TRUE(library.valid());
  int far = 0, wrong = 0;
  for (int i = 0; i < 1000; ++i) {
    const TRAX_Vector3 o = V(2 * pos(rng), 2 * pos(rng), 2 * pos(rng)), aim = V(pos(rng), pos(rng), pos(rng));
    const TRAX_Vector3 d = V(aim.x - o.x, aim.y - o.y, aim.z - o.z);
    Query loop(o, d), q(o, d);
    const bool want = BruteForce(soup, loop.hit), got = library.rayIntersect(q.hit);
    far += want && loop.hit.objectId >= 70;
    const bool same = got == want && (!want || (q.hit.primitive == loop.hit.primitive &&
                                                q.hit.objectId == loop.hit.objectId &&
                                                std::fabs(q.hit.t - loop.hit.t) <= 1e-5f * loop.hit.t));
    if (!same && ++wrong <= 3)
      ADD_FAILURE() << "ray " << i << ": the loop hit " << want << " (object " << loop.hit.objectId << ", t "
                    << loop.hit.t << "), the library " << got << " (object " << q.hit.objectId << ", t " << q.hit.t
                    << ")";
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(far, 50);
}

TEST(EmbreeAccelerator, RaysTheLibraryCannotTakeHitAsTheLoopDoes) {
  Soup soup;
  soup.add(Tri(V(-1, -1, 0), V(1, -1, 0), V(0, 1, 0), 4));
  soup.add(std::make_unique<TRAX_Ribbon>(V(0, -1, -1), V(0, 1, -1), 0.1f, 0.1f, 0, 1, V(0, 0, 0), V(0, 0, 1), 0, 0,
                                         0, 5));
  TRAX_embree2 library(soup.prims.data(), unsigned(soup.prims.size()), true);
  ASSERT_TRUE(library.valid());
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    char const* what;
    TRAX_Vector3 o, d;
    float t;
    TRAX_Intersectable const* hits;
  } cases[] = {
      {"origin not a number", V(nan, 0, 5), V(0, 0, -1), 1e9f, nullptr},
      {"direction not a number", V(0, 0, 5), V(0, nan, -1), 1e9f, nullptr},
      {"infinite origin", V(0, 0, inf), V(0, 0, -1), 1e9f, nullptr},
      {"infinite direction", V(0, 0, 5), V(0, 0, -inf), 1e9f, nullptr},
      {"origin beyond the library's range", V(0, 0, 1e19f), V(0, 0, -1), 1e9f, nullptr},
      {"direction beyond the library's range", V(0, 0, 5), V(0, 0, -1e20f), 1e9f, soup.prims[0]},
      {"limit not a number", V(0, 0.5f, 5), V(0, 0, -1), nan, soup.prims[1]},
  };
  for (Case const& c : cases) {
    Query q(c.o, c.d), loop(c.o, c.d);
    q.hit.t = loop.hit.t = c.t;
    ASSERT_EQ(BruteForce(soup, loop.hit), c.hits != nullptr) << c.what;
    EXPECT_EQ(library.rayIntersect(q.hit), c.hits != nullptr) << c.what;
    EXPECT_EQ(q.hit.primitive, c.hits) << c.what;
    if (c.hits) {
      EXPECT_EQ(q.hit.t, loop.hit.t) << c.what;
    }
  }
  Query q(V(0, 0, 5), V(0, 0, -1));
  ASSERT_TRUE(library.rayIntersect(q.hit));
  EXPECT_EQ(q.hit.primitive, soup.prims[0]);
}

// A hit must lie strictly beyond the record's tMin through every
// accelerator, as for the primitives themselves: a ray that leaves a point
// lying on another object's surface (a decal polygon on a wall) goes
// through that surface to what lies behind it, and a triangle at exactly
// tMin is passed over.
TEST(Accelerators, AHitAtExactlyTheNearLimitIsPassedOver) {
  Soup soup;
  // A wall of object 21 at z = 0, a floor of object 22 at z = -3 behind it,
  // and a hair of object 23 beside them.
  soup.add(Tri(V(-4, -4, 0), V(4, -4, 0), V(-4, 4, 0), 21));
  soup.add(Tri(V(4, -4, 0), V(4, 4, 0), V(-4, 4, 0), 21));
  soup.add(Tri(V(-4, -4, -3), V(4, -4, -3), V(-4, 4, -3), 22));
  soup.add(Tri(V(4, -4, -3), V(4, 4, -3), V(-4, 4, -3), 22));
  soup.add(std::make_unique<TRAX_Ribbon>(V(6, -1, -1), V(6, 1, -1), 0.2f, 0.2f, 0, 1, V(0, 0, 0), V(0, 0, 1), 0, 0,
                                         0, 23));
  TRAX_HBVO bvh;
  bvh.init(soup.prims.data(), unsigned(soup.prims.size()));
  TRAX_VoxelScene grid;
  grid.init(soup.prims.data(), unsigned(soup.prims.size()), bvh.boundingBox());
  TRAX_KdTree kd;
  ASSERT_TRUE(kd.Build(soup.prims.data(), unsigned(soup.prims.size())));
  TRAX_embree2 library(soup.prims.data(), unsigned(soup.prims.size()), true);
  ASSERT_TRUE(library.valid());
  const struct {
    char const* name;
    TRAX_Intersectable const* accelerator;
  } accelerators[] = {{"hierarchy", &bvh}, {"grid", &grid}, {"kd-tree", &kd}, {"library", &library}};
  struct Case {
    char const* what;
    TRAX_Vector3 o, d;
    float tMin;
    int object;  // -1: no hit
    float t;
  } cases[] = {
      {"from a point on the wall", V(0.3f, 0.2f, 0), V(0, 0, -1), 0, 22, 3},
      {"slanted from a point on the wall", V(-1.5f, 0.5f, 0), V(0.5f, 0, -1), 0, 22, 3},
      {"from a point on the wall away from it", V(0.3f, 0.2f, 0), V(0, 0, 1), 0, -1, 1e9f},
      {"the wall at exactly the near limit", V(0.3f, 0.2f, 2), V(0, 0, -1), 2, 22, 5},
      {"the floor at exactly the near limit", V(0.3f, 0.2f, -1), V(0, 0, -1), 2, -1, 1e9f},
      {"the hair at exactly the near limit", V(6, 0, 4), V(0, 0, -1), 5, -1, 1e9f},
      {"the hair beyond the near limit", V(6, 0, 4), V(0, 0, -1), 3, 23, 5},
  };
  for (auto const& a : accelerators)
    for (Case const& c : cases) {
      SCOPED_TRACE(std::string(a.name) + ": " + c.what);
      Query loop(c.o, c.d), q(c.o, c.d);
      loop.hit.tMin = q.hit.tMin = c.tMin;
      const bool want = BruteForce(soup, loop.hit), got = a.accelerator->rayIntersect(q.hit);
      ASSERT_EQ(want, c.object >= 0);
      ASSERT_EQ(got, want);
      if (!got) continue;
      EXPECT_EQ(loop.hit.objectId, c.object);
      EXPECT_EQ(q.hit.objectId, c.object);
      EXPECT_NEAR(q.hit.t, c.t, 1e-5f);
    }
}

// ---- Ray-structure cache ----

int sDeleted = 0;
class Counted : public TRAX_Intersectable {
 public:
  ~Counted() override { ++sDeleted; }
  TRAX_AABox boundingBox() const override { return TRAX_AABox(); }
  bool rayIntersect(TRAX_RayIntersection&) const override { return false; }
};

TRAX_CacheEntry* Entry(int items) {
  TRAX_CacheEntry* e = new TRAX_CacheEntry;
  e->structure = new Counted;
  e->items = new TRAX_Intersectable*[size_t(items)];
  for (int i = 0; i < items; ++i) e->items[i] = i == 0 ? nullptr : new Counted;
  e->itemCount = items;
  return e;
}

TEST(RayCache, LeastRecentlyUsedEntryIsEvictedWithAllItOwns) {
  sDeleted = 0;
  {
    TRAX_Cache cache(2);
    EXPECT_EQ(cache.cacheLookup(1), nullptr);
    EXPECT_EQ(cache.Misses(), 1u);
    TRAX_CacheEntry* one = Entry(3);
    cache.addCacheEntry(one, 1);
    cache.addCacheEntry(Entry(2), 2);
    EXPECT_EQ(cache.cacheLookup(1), one);
    EXPECT_EQ(cache.Hits(), 1u);
    cache.addCacheEntry(Entry(1), 3);  // evicts key 2: its structure and one item
    EXPECT_EQ(sDeleted, 2);
    EXPECT_EQ(cache.cacheLookup(2), nullptr);
    EXPECT_EQ(cache.cacheLookup(1), one);
    EXPECT_EQ(cache.Count(), 2u);
    // A key already held is replaced, its old entry deleted.
    cache.addCacheEntry(Entry(1), 3);
    EXPECT_EQ(sDeleted, 3);
    EXPECT_EQ(cache.Count(), 2u);
  }
  // The cache deletes what it still holds: key 1 (structure and two items)
  // and key 3 (structure).
  EXPECT_EQ(sDeleted, 3 + 3 + 1);
}

// ---- Primitives from render objects and ray queries ----

class RayScene : public WorldTest {
 protected:
  struct Surface {
    SMP_node root{};
    SMP_input inputs[4]{};
  };

  // A square at height z facing +z, with a surface of colour c and opacity o.
  void Square(float z, TR_rgbColor c, float o, uint32_t flags = TR_ATTR_INITIAL_FLAGS, bool triangle = false) {
    TR_RiAttributeBegin(world);
    surfaces.push_back(std::make_unique<Surface>());
    Surface& s = *surfaces.back();
    for (auto& in : s.inputs) in = SMP_input{nullptr, SMP_InputColor, -1, 0, -1, {1, 1, 1}, nullptr};
    memcpy(s.inputs[0].theColor, &c, sizeof(c));
    s.inputs[1].theColor[0] = s.inputs[1].theColor[1] = s.inputs[1].theColor[2] = o;
    s.root.numNodes = 1;
    s.root.nodes = &s.root;
    s.root.inputSize = 4;
    s.root.inputs = s.inputs;
    s.root.evaluator = SMP_shadernode_object;
    Current()->surface = TR_shaderTree_{&s.root, 1, 0};
    Current()->surfaceStartNode = 0;
    Current()->flags = flags;
    const float N[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    if (triangle) {
      const float P[9] = {-5, -5, z, 5, -5, z, 0, 5, z};
      TR_RiPolygon(world, 3, "P", P, "N", N, nullptr);
    } else {
      const float P[12] = {-5, -5, z, 5, -5, z, 5, 5, z, -5, 5, z};
      TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
    }
    TR_RiAttributeEnd(world);
  }

  // Builds the ray scene with the accelerator option (2 hierarchy, 4 the
  // kernel library).
  void Build(int option = 2) {
    float bounds[2][3] = {{1e6f, 1e6f, 1e6f}, {-1e6f, -1e6f, -1e6f}};
    TR_TRAX_createTriangles(world, bounds);
    world->rayAccelerator = option;
    ASSERT_TRUE(TR_TRAX_buildAccelerator(world));
    world->maxRayDepth = 4;
    world->currentObjectId = -1;  // rays leave from no render object
  }

  void TearDown() override {
    if (world) {
      TR_TRAX_clearAccelerator(world);
      TR_TRAX_clearTriangles(world);
    }
    WorldTest::TearDown();
  }

  std::vector<std::unique_ptr<Surface>> surfaces;
};

TEST_F(RayScene, PolygonsBecomeOneOrTwoTrianglesOfTheRayScene) {
  Square(0, {1, 0, 0}, 1);                                           // quad: 2
  Square(1, {1, 0, 0}, 1, TR_ATTR_INITIAL_FLAGS, true);               // triangle: 1
  Square(2, {1, 0, 0}, 1, TR_ATTR_INITIAL_FLAGS & ~TR_ATTR_IN_RAY_SCENE);  // not ray-traced
  Square(3, {1, 0, 0}, 1);
  ASSERT_EQ(world->objects->count, 4);
  world->objects->array[3]->flags |= TR_OBJ_CULLED;  // done objects make nothing
  float bounds[2][3] = {{1e6f, 1e6f, 1e6f}, {-1e6f, -1e6f, -1e6f}};
  TR_TRAX_createTriangles(world, bounds);
  EXPECT_EQ(world->numRayPrimitives, 3u);
  EXPECT_FLOAT_EQ(bounds[0][0], -5.0f);
  EXPECT_FLOAT_EQ(bounds[1][2], 1.0f);
  for (uint32_t i = 0; i < world->numRayPrimitives; ++i) EXPECT_TRUE(world->rayPrimitives[i]->isTriangle());
  // The quad's two triangles name its four corners once each; the
  // triangle's three are its own.
  EXPECT_EQ(world->rayCornerTableUsed, 7u);
  TR_TRAX_clearTriangles(world);
  EXPECT_EQ(world->numRayPrimitives, 0u);
  EXPECT_EQ(world->rayPrimitives, nullptr);
}

TEST_F(RayScene, PatchMeshesGiveEighteenTrianglesPerWindow) {
  struct Case {
    int nu, nv;
    uint32_t triangles;
  } cases[] = {{4, 4, 18}, {7, 4, 36}, {4, 7, 36}, {7, 7, 72}, {3, 4, 0}, {4, 3, 0}, {5, 5, 18}};
  for (Case const& c : cases) {
    TR_TRAX_clearAccelerator(world);
    TR_TRAX_clearTriangles(world);
    TR_objects_freeAll(world);
    // A flat Bezier mesh over x in [0, nu - 1], y in [0, nv - 1], moved to
    // z = 2 by its transform.
    TR_RiAttributeBegin(world);
    TR_Attribute* a = Current();
    a->uBasis = a->vBasis = 3;
    a->uStep = a->vStep = 3;
    memcpy(a->cbMat_u, TR_BasisMatrix_Bezier, sizeof(a->cbMat_u));
    memcpy(a->cbMat_v, TR_BasisMatrix_Bezier, sizeof(a->cbMat_v));
    TR_RiTranslate(world, 0, 0, 2);
    std::vector<float> P;
    for (int j = 0; j < c.nv; ++j)
      for (int i = 0; i < c.nu; ++i) P.insert(P.end(), {float(i), float(j), 0.0f});
    TR_RiPatchMesh(world, "bicubic", c.nu, "nonperiodic", c.nv, "nonperiodic", "P", P.data(), nullptr);
    TR_RiAttributeEnd(world);
    float bounds[2][3] = {{1e6f, 1e6f, 1e6f}, {-1e6f, -1e6f, -1e6f}};
    TR_TRAX_createTriangles(world, bounds);
    ASSERT_EQ(world->numRayPrimitives, c.triangles) << c.nu << " x " << c.nv;
    if (c.triangles == 0) continue;
    EXPECT_NEAR(bounds[0][2], 2.0f, 1e-5);
    EXPECT_NEAR(bounds[1][2], 2.0f, 1e-5);
    EXPECT_NEAR(bounds[0][0], 0.0f, 1e-5);
    for (int option : {1, 2, 3, 4}) {
      world->rayAccelerator = option;
      ASSERT_TRUE(TR_TRAX_buildAccelerator(world));
      Query q(V(2.2f, 1.3f, 7), V(0, 0, -1));
      ASSERT_TRUE(world->accelerator->rayIntersect(q.hit)) << option;
      EXPECT_FLOAT_EQ(q.hit.t, 5.0f) << option;
      q.hit.primitive->postIntersect(q.hit);
      // Normals from the CV differences: (1, 0, 0) x (0, 1, 0).
      EXPECT_NEAR(q.hit.N().z, 1.0f, 1e-5) << option;
      // Texture coordinates of the mesh run from 0 to 1 across a window.
      EXPECT_TRUE(q.hit.primitive->isTriangle());
    }
  }
}

TR_rgbColor FirstInput(TR_World*, SMP_node* node, TR_Globals*, int) {
  return TR_rgbColor{node->inputs[0].theColor[0], node->inputs[0].theColor[1], node->inputs[0].theColor[2]};
}

TEST_F(RayScene, DisplacementMovesPatchAndPolygonPointsWhenAllowed) {
  // A surface whose displacement (and bump) input links to a node of
  // value 0.1: points move 10 x 0.1 along their unit normal.
  std::vector<SMP_node> nodes(2);
  std::vector<SMP_input> inputs(8, SMP_input{nullptr, SMP_InputColor, -1, 0, -1, {1, 1, 1}, nullptr});
  for (int n = 0; n < 2; ++n) {
    memset(&nodes[size_t(n)], 0, sizeof(SMP_node));
    nodes[size_t(n)].numNodes = 2;
    nodes[size_t(n)].nodes = nodes.data();
    nodes[size_t(n)].inputSize = 4;
    nodes[size_t(n)].inputs = &inputs[size_t(n) * 4];
  }
  nodes[0].evaluator = SMP_shadernode_object;
  nodes[1].evaluator = FirstInput;
  inputs[2].nodeIndex = inputs[3].nodeIndex = 1;
  inputs[2].theColor[1] = inputs[2].theColor[2] = inputs[3].theColor[1] = inputs[3].theColor[2] = 0;
  inputs[4].theColor[0] = inputs[4].theColor[1] = inputs[4].theColor[2] = 0.1f;
  for (bool allow : {false, true}) {
    for (bool patch : {true, false}) {
      TR_TRAX_clearAccelerator(world);
      TR_TRAX_clearTriangles(world);
      TR_objects_freeAll(world);
      TR_RiAttributeBegin(world);
      TR_Attribute* a = Current();
      a->surface = TR_shaderTree_{nodes.data(), 2, 0};
      a->surfaceStartNode = 0;
      a->uBasis = a->vBasis = 3;
      a->uStep = a->vStep = 3;
      memcpy(a->cbMat_u, TR_BasisMatrix_Bezier, sizeof(a->cbMat_u));
      memcpy(a->cbMat_v, TR_BasisMatrix_Bezier, sizeof(a->cbMat_v));
      TR_RiTranslate(world, 0, 0, 2);
      if (patch) {
        std::vector<float> P;
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) P.insert(P.end(), {float(i), float(j), 0.0f});
        TR_RiPatchMesh(world, "bicubic", 4, "nonperiodic", 4, "nonperiodic", "P", P.data(), nullptr);
      } else {
        const float P[12] = {0, 0, 0, 3, 0, 0, 3, 3, 0, 0, 3, 0};
        const float N[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
        TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
      }
      TR_RiAttributeEnd(world);
      world->allowDisplacement = allow ? 1 : 0;
      float bounds[2][3] = {{1e6f, 1e6f, 1e6f}, {-1e6f, -1e6f, -1e6f}};
      TR_TRAX_createTriangles(world, bounds);
      world->rayAccelerator = 2;
      ASSERT_TRUE(TR_TRAX_buildAccelerator(world));
      Query q(V(1.2f, 1.3f, 7), V(0, 0, -1));
      ASSERT_TRUE(world->accelerator->rayIntersect(q.hit)) << patch << allow;
      EXPECT_NEAR(q.hit.t, allow ? 4.0f : 5.0f, 1e-4) << patch << allow;
      EXPECT_NEAR(bounds[1][2], allow ? 3.0f : 2.0f, 1e-4) << patch << allow;
    }
  }
  world->allowDisplacement = 0;
  TR_TRAX_clearAccelerator(world);
  TR_TRAX_clearTriangles(world);
  TR_objects_freeAll(world);
}

// Polygons that name shared corners are displaced corner by corner as
// polygons of their own corners are, each by its own attribute's shader:
// here two quads of one attribute meet at an edge, and a third, of an
// attribute that displaces twice as far, lies on the first.
TEST_F(RayScene, SharedCornersAreDisplacedByEachPolygonsOwnShader) {
  struct Shader {
    std::vector<SMP_node> nodes = std::vector<SMP_node>(2);
    std::vector<SMP_input> inputs = std::vector<SMP_input>(8, SMP_input{nullptr, SMP_InputColor, -1, 0, -1, {1, 1, 1}, nullptr});
    explicit Shader(float amount) {
      for (int n = 0; n < 2; ++n) {
        memset(&nodes[size_t(n)], 0, sizeof(SMP_node));
        nodes[size_t(n)].numNodes = 2;
        nodes[size_t(n)].nodes = nodes.data();
        nodes[size_t(n)].inputSize = 4;
        nodes[size_t(n)].inputs = &inputs[size_t(n) * 4];
      }
      nodes[0].evaluator = SMP_shadernode_object;
      nodes[1].evaluator = FirstInput;
      inputs[2].nodeIndex = inputs[3].nodeIndex = 1;
      inputs[2].theColor[1] = inputs[2].theColor[2] = inputs[3].theColor[1] = inputs[3].theColor[2] = 0;
      inputs[4].theColor[0] = inputs[4].theColor[1] = inputs[4].theColor[2] = amount;
    }
  } near(0.1f), far(0.2f);
  auto corners = [&](bool share) {
    TR_TRAX_clearAccelerator(world);
    TR_TRAX_clearTriangles(world);
    TR_objects_freeAll(world);
    auto quad = [&](Shader& shader, float x0, float x1) {
      TR_RiAttributeBegin(world);
      TR_Attribute* a = Current();
      a->surface = TR_shaderTree_{shader.nodes.data(), 2, 0};
      a->surfaceStartNode = 0;
      TR_RiTranslate(world, 0, 0, 2);
      const float P[12] = {x0, 0, 0, x1, 0, 0, x1, 3, 0, x0, 3, 0};
      const float N[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
      TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
      TR_RiAttributeEnd(world);
    };
    quad(near, 0, 3);
    quad(near, 3, 6);
    quad(far, 0, 3);
    if (share) {
      TR_objects_shareCorners(world);
      for (int i = 0; i < world->objects->count; ++i)
        EXPECT_TRUE(TR_objects_sharesCorners(world, world->objects->array[i])) << i;
    }
    world->allowDisplacement = 1;
    float bounds[2][3] = {{1e6f, 1e6f, 1e6f}, {-1e6f, -1e6f, -1e6f}};
    TR_TRAX_createTriangles(world, bounds);
    std::vector<float> made(bounds[0], bounds[0] + 6);
    for (uint32_t k = 0; k < world->numRayPrimitives; ++k)
      for (int c = 0; c < 3; ++c) {
        const TRAX_Vector3 p = static_cast<TRAX_Polygon const*>(world->rayPrimitives[k])->getCoord(c);
        made.insert(made.end(), {p.x, p.y, p.z});
      }
    world->allowDisplacement = 0;
    return made;
  };
  const std::vector<float> own = corners(false), shared = corners(true);
  ASSERT_EQ(shared.size(), 6u + 6 * 9);
  EXPECT_EQ(shared, own);
  // The third quad's corners moved twice as far as the first's.
  EXPECT_NEAR(shared[6 + 2], 3.0f, 1e-4);
  EXPECT_NEAR(shared[6 + 4 * 9 + 2], 4.0f, 1e-4);
  TR_TRAX_clearTriangles(world);
  TR_objects_freeAll(world);
}

TEST_F(RayScene, PatchHelpersDiceAndPickCorners) {
  // A curved patch: z = x * y over the unit square.
  TR_CV cvs[16]{};
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      TR_CV& cv = cvs[j * 4 + i];
      cv.P[0] = float(i) / 3, cv.P[1] = float(j) / 3, cv.P[2] = cv.P[0] * cv.P[1];
      cv.s = cv.P[0], cv.t = cv.P[1];
    }
  TR_TRAX_calculateGeometricNormals(world, cvs);
  // Corner (0, 0): a = (1, 0, 0) direction, b = (0, 1, 0): N = +z; the last
  // column and row take the backward differences.
  EXPECT_NEAR(cvs[0].N[2], 1.0f, 1e-6);
  for (TR_CV const& cv : cvs) EXPECT_NEAR(cv.N[0] * cv.N[0] + cv.N[1] * cv.N[1] + cv.N[2] * cv.N[2], 1.0f, 1e-5);
  EXPECT_LT(cvs[15].N[0], 0.0f);
  TR_CV* grid = nullptr;
  ASSERT_EQ(TR_TRAX_dice(world, nullptr, cvs, &grid), 0);
  ASSERT_NE(grid, nullptr);
  // Bezier evaluation at the thirds; corners keep the control points.
  EXPECT_FLOAT_EQ(grid[15].P[0], 1.0f);
  EXPECT_NEAR(grid[5].P[0], 1.0f / 3, 1e-6);
  EXPECT_NEAR(grid[5].P[2], 1.0f / 9, 1e-6);
  // Normals blend the four corner normals.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(grid[15].N[k], cvs[15].N[k], 1e-6);
  TRAX_Vector3 P[3], N[3], R[3];
  TRAX_Vector2 st[3];
  TR_TRAX_getPatchTriangle1(grid, 5, P, st, N, R);
  EXPECT_FLOAT_EQ(P[1].x, grid[6].P[0]);
  EXPECT_FLOAT_EQ(P[2].y, grid[9].P[1]);
  TR_TRAX_getPatchTriangle2(grid, 5, P, st, N, R);
  EXPECT_FLOAT_EQ(P[0].x, grid[6].P[0]);
  EXPECT_FLOAT_EQ(P[1].x, grid[10].P[0]);
  EXPECT_FLOAT_EQ(st[2].y, grid[9].t);
  TR_platform_free(world, grid);
  // Zero vectors stay zero: a patch collapsed to a point.
  TR_CV point[16]{};
  TR_TRAX_calculateGeometricNormals(world, point);
  for (TR_CV const& cv : point) EXPECT_FLOAT_EQ(cv.N[0] * cv.N[0] + cv.N[1] * cv.N[1] + cv.N[2] * cv.N[2], 0.0f);

  TR_polyCV quad[4]{};
  for (int i = 0; i < 4; ++i) quad[i].P[0] = float(i), quad[i].s = float(i) * 10;
  TR_TRAX_getPolyTriangle1(quad, P, st, N, R);
  EXPECT_FLOAT_EQ(P[2].x, 3.0f);
  TR_TRAX_getPolyTriangle2(quad, P, st, N, R);
  EXPECT_FLOAT_EQ(P[1].x, 3.0f);
  EXPECT_FLOAT_EQ(st[2].x, 20.0f);
}

TEST_F(RayScene, HairSegmentsBecomeRibbonsInWorldSpace) {
  TR_RiAttributeBegin(world);
  TR_RiTranslate(world, 10, 0, 0);
  const int counts[1] = {4};
  const float P[12] = {0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0};
  const float width[1] = {5.0f};  // 1 after the curve's factor of 0.2
  TR_RiCurves(world, "cubic", 1, counts, "nonperiodic", "P", P, "width", width, nullptr);
  TR_RiAttributeEnd(world);
  // The curve's Bezier segment objects (three for four points with the
  // phantom end points); give each widths 1 and 0.5 and t from 0 to 1.
  std::vector<TR_Object*> segments;
  for (int i = 0; i < world->objects->count; ++i) {
    TR_Object* o = world->objects->array[i];
    if (!(o->flags & TR_OBJ_CULLED) && o->primData && o->freeFunc == TR_curves_free) segments.push_back(o);
  }
  ASSERT_EQ(segments.size(), 3u);
  for (TR_Object* o : segments) {
    TR_CurveSegment& r = static_cast<TR_CurveSegment*>(o->primData)[0];
    EXPECT_FLOAT_EQ(r.width0, 1.0f);
    r.width1 = 0.5f;
    r.st[0][1] = 0.0f;
    r.st[3][1] = 1.0f;
  }
  float bounds[2][3] = {{1e6f, 1e6f, 1e6f}, {-1e6f, -1e6f, -1e6f}};
  TR_TRAX_createTriangles(world, bounds);
  ASSERT_EQ(world->numRayPrimitives, 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(world->rayPrimitives[i]->isPipe());
    TRAX_Ribbon const* ribbon = static_cast<TRAX_Ribbon const*>(world->rayPrimitives[i]);
    EXPECT_FLOAT_EQ(ribbon->radius0, 0.5f);
    EXPECT_FLOAT_EQ(ribbon->radius1, 0.25f);
    EXPECT_FLOAT_EQ(ribbon->p0.x, 10.0f);
    EXPECT_FLOAT_EQ(ribbon->p1.x, 10.0f);
  }
  // The ribbons widen the scene bounds.
  EXPECT_LE(bounds[0][0], 9.75f);
  EXPECT_GE(bounds[1][0], 10.25f);
  world->rayAccelerator = 2;
  ASSERT_TRUE(TR_TRAX_buildAccelerator(world));
  Query q(V(10, 0.1f, 5), V(0, 0, -1));
  EXPECT_TRUE(world->accelerator->rayIntersect(q.hit));
  Query miss(V(9, 0.1f, 5), V(0, 0, -1));
  EXPECT_FALSE(world->accelerator->rayIntersect(miss.hit));
  // Hair the attribute keeps out of the ray scene makes nothing.
  TR_TRAX_clearAccelerator(world);
  TR_objects_attribute(world, int(segments[0]->attributeIndex))->flags &= ~TR_ATTR_IN_RAY_SCENE;
  TR_TRAX_createTriangles(world, bounds);
  EXPECT_EQ(world->numRayPrimitives, 0u);
}

TEST_F(RayScene, NoRayTracedObjectsMeanNoArray) {
  Square(0, {1, 0, 0}, 1, TR_ATTR_INITIAL_FLAGS & ~TR_ATTR_IN_RAY_SCENE);
  Build();
  EXPECT_EQ(world->numRayPrimitives, 0u);
  EXPECT_EQ(world->rayPrimitives, nullptr);
  EXPECT_EQ(world->accelerator, nullptr);
}

TEST_F(RayScene, HitGlobalsWithoutDifferentials) {
  Square(0, {1, 0, 0}, 1);
  Build();
  TR_point3 O = {1, 2, 5}, D = {0, 0, -1};
  TRAX_Ray ray;
  ray.set(O, D);
  TRAX_RayIntersection hit;
  hit.reset(&ray, nullptr, -1);
  ASSERT_TRUE(world->accelerator->rayIntersect(hit));
  TR_Globals g{};
  memcpy(g.P, O, sizeof(O));
  TR_TRAX_setupGlobals(world, g, hit);
  EXPECT_FLOAT_EQ(g.P[0], 1.0f);
  EXPECT_FLOAT_EQ(g.P[2], 0.0f);
  EXPECT_FLOAT_EQ(g.E[2], 5.0f);
  EXPECT_FLOAT_EQ(g.N[2], 1.0f);
  EXPECT_FLOAT_EQ(g.I[2], -1.0f);
  EXPECT_NEAR(std::sqrt(g.dPdu[0] * g.dPdu[0] + g.dPdu[1] * g.dPdu[1] + g.dPdu[2] * g.dPdu[2]), 1000.0, 1e-3);
  EXPECT_DOUBLE_EQ(g.gridDu, double(0.0001f));
  EXPECT_EQ(TR_TRAX_getAttribute(world, hit), TR_objects_attribute(world, hit.primitive->getAttributeStackIndex()));
  EXPECT_EQ(world->lightLoopRestart, 1);
}

TEST_F(RayScene, TraceCompositesATransparentSurfaceOverAnOpaqueOne) {
  const TR_rgbColor c{1, 0.5f, 0}, k{0, 0.2f, 1};
  Square(0, k, 1.0f);
  Square(2, c, 0.5f);
  TR_point3 D = {0, 0, -1};
  TR_rgbColor opacity{};
  for (int option : {4, 3, 2, 1}) {
    Build(option);
    TR_point3 P = {0, 0, 10};
    const TR_rgbColor got = trace(world, &P, D, nullptr, &opacity);
    EXPECT_NEAR(got.r, 0.5f * c.r + 0.5f * k.r, 1e-5) << option;
    EXPECT_NEAR(got.g, 0.5f * c.g + 0.5f * k.g, 1e-5) << option;
    EXPECT_NEAR(got.b, 0.5f * c.b + 0.5f * k.b, 1e-5) << option;
    EXPECT_NEAR(opacity.r, 1.0f, 1e-5) << option;
    EXPECT_EQ(world->rayLevel, 0);
  }

  // A miss moves the point far along the ray and gives black.
  TR_point3 away = {0, 0, 10}, up = {0, 0, 1};
  const TR_rgbColor none = trace(world, &away, up, nullptr, &opacity);
  EXPECT_FLOAT_EQ(none.r + none.g + none.b, 0.0f);
  EXPECT_FLOAT_EQ(opacity.r, 0.0f);
  TR_point3 again = {0, 0, 10};
  TR_rgbColor o2{}, col{};
  private_trace(world, &again, up, &o2, &col);
  EXPECT_FLOAT_EQ(again[2], 10.0f + 1e10f);

  // Depth-only display switches ray queries off.
  world->displayMode = 2;
  TR_point3 P2 = {0, 0, 10};
  const TR_rgbColor off = trace(world, &P2, D, nullptr, &opacity);
  EXPECT_FLOAT_EQ(off.r + off.g + off.b + opacity.r, 0.0f);
}

// With nothing behind them, two half-transparent layers of their own
// colours give each its weight once: 0.5 c1 + 0.25 c2 at opacity 0.75.
TEST_F(RayScene, TraceWeighsHalfTransparentLayersByTheirOpacityOnce) {
  const TR_rgbColor c1{1, 0.5f, 0}, c2{0, 0.4f, 1};
  Square(2, c1, 0.5f);
  Square(-1, c2, 0.5f);
  TR_point3 D = {0, 0, -1};
  for (int option : {4, 2}) {
    Build(option);
    TR_point3 P = {0, 0, 10};
    TR_rgbColor opacity{};
    const TR_rgbColor got = trace(world, &P, D, nullptr, &opacity);
    EXPECT_NEAR(got.r, 0.5f * c1.r + 0.25f * c2.r, 1e-5) << option;
    EXPECT_NEAR(got.g, 0.5f * c1.g + 0.25f * c2.g, 1e-5) << option;
    EXPECT_NEAR(got.b, 0.5f * c1.b + 0.25f * c2.b, 1e-5) << option;
    EXPECT_NEAR(opacity.g, 0.75f, 1e-5) << option;
  }
}

// The ray structure is made afresh from the objects as they are: after a
// square is taken out or moved, no accelerator shows it where it was, and
// each shows it where it is now.
TEST_F(RayScene, AStructureMadeAgainShowsObjectsMovedOrTakenOut) {
  const TR_rgbColor red{1, 0, 0}, blue{0, 0, 1};
  const float down = -1, up = 1;
  auto seen = [&](float x, float y, float z, float dz) {
    TR_point3 from = {x, y, z}, D = {0, 0, dz};
    TR_rgbColor opacity{};
    const TR_rgbColor c = trace(world, &from, D, nullptr, &opacity);
    return opacity.r > 0.5f ? (c.r > 0.5f ? 'r' : c.b > 0.5f ? 'b' : '?') : '-';
  };
  for (int option : {1, 2, 3, 4}) {
    SCOPED_TRACE(option);
    TR_TRAX_clearAccelerator(world);
    TR_TRAX_clearTriangles(world);
    TR_objects_freeAll(world);
    Square(3, red, 1.0f);
    Square(-2, blue, 1.0f);
    Build(option);
    EXPECT_EQ(seen(0.5f, 0.5f, 10, down), 'r');
    EXPECT_EQ(seen(0.5f, 0.5f, -10, up), 'b');
    // The red square taken out.
    world->objects->array[0]->flags |= TR_OBJ_CULLED;
    Build(option);
    EXPECT_EQ(seen(0.5f, 0.5f, 10, down), 'b');
    EXPECT_EQ(seen(0.5f, 0.5f, 2.5f, up), '-');
    // And put back below the blue one.
    TR_TRAX_clearAccelerator(world);
    TR_TRAX_clearTriangles(world);
    TR_objects_freeAll(world);
    Square(-2, blue, 1.0f);
    Square(-5, red, 1.0f);
    Build(option);
    EXPECT_EQ(seen(0.5f, 0.5f, 10, down), 'b');
    EXPECT_EQ(seen(0.5f, 0.5f, -10, up), 'r');
    EXPECT_EQ(seen(0.5f, 0.5f, -3, up), 'b');
    EXPECT_EQ(seen(0.5f, 0.5f, 2.5f, up), '-');
  }
}

TEST_F(RayScene, AFlatSceneFacingTheCameraIsHitThroughEveryAccelerator) {
  // One square in the plane z = 3: the scene's bounds have no depth (away
  // from z = 0, where a tiny margin would still be representable).
  const TR_rgbColor c{0.25f, 0.5f, 1};
  Square(3, c, 1.0f);
  TR_point3 D = {0, 0, -1};
  for (int option : {1, 2, 3, 4}) {
    Build(option);
    for (float x : {-4.5f, 0.0f, 3.0f}) {
      TR_point3 P = {x, 1, 10};
      TR_rgbColor opacity{};
      const TR_rgbColor got = trace(world, &P, D, nullptr, &opacity);
      EXPECT_NEAR(got.g, c.g, 1e-5) << option << " " << x;
      EXPECT_NEAR(opacity.r, 1.0f, 1e-5) << option << " " << x;
    }
    TR_point3 outside = {7, 0, 10};
    TR_rgbColor opacity{};
    trace(world, &outside, D, nullptr, &opacity);
    EXPECT_FLOAT_EQ(opacity.r, 0.0f) << option;
  }
}

// A shader that sends a ray from a point or along a direction without
// numbers (a displacement or a normal gone wrong) sees nothing through any
// accelerator, and the next ray sees the squares again.
TEST_F(RayScene, ARayWithoutNumbersSeesNothingThroughEveryAccelerator) {
  const TR_rgbColor near{0.25f, 0.5f, 1}, far{1, 0.5f, 0.25f};
  Square(3, near, 1.0f);
  Square(-2, far, 1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (int option : {1, 2, 3, 4}) {
    Build(option);
    struct Case {
      char const* what;
      TR_point3 P, D;
    } cases[] = {
        {"from a point without numbers", {nan, 1, 10}, {0, 0, -1}},
        {"along a direction without numbers", {0, 1, 10}, {nan, nan, nan}},
        {"from infinitely far", {0, 1, inf}, {0, 0, -1}},
    };
    for (Case& c : cases) {
      TR_rgbColor opacity{1, 1, 1};
      trace(world, &c.P, c.D, nullptr, &opacity);
      EXPECT_FLOAT_EQ(opacity.r, 0.0f) << option << ": " << c.what;
    }
    TR_point3 P = {0, 1, 10}, D = {0, 0, -1};
    TR_rgbColor opacity{};
    const TR_rgbColor got = trace(world, &P, D, nullptr, &opacity);
    EXPECT_NEAR(got.b, near.b, 1e-5) << option;
  }
}

TEST_F(RayScene, VisibilityThroughShadowCasters) {
  struct Case {
    char const* what;
    std::vector<float> opacities;
    uint32_t flags;
    float expected;
  } cases[] = {
      {"two casters of opacity 0.5", {0.5f, 0.5f}, TR_ATTR_INITIAL_FLAGS, 0.75f},
      {"an opaque caster", {1.0f}, TR_ATTR_INITIAL_FLAGS & ~TR_ATTR_CAN_BE_TRANSPARENT, 1.0f},
      {"not visible in shadows", {1.0f}, TR_ATTR_INITIAL_FLAGS & ~TR_ATTR_VISIBLE_IN_SHADOWS, 0.0f},
      {"nothing in the way", {}, TR_ATTR_INITIAL_FLAGS, 0.0f},
  };
  for (Case const& c : cases) {
    TR_TRAX_clearAccelerator(world);
    TR_TRAX_clearTriangles(world);
    TR_objects_freeAll(world);
    float z = 2;
    for (float o : c.opacities) Square(z++, {1, 1, 1}, o, c.flags);
    Build();
    const float from[3] = {0, 0, 10};
    TR_RiLightSource(world, "pointlight", "from", from, nullptr);
    world->lightLoopIndex = world->lights->count - 1;
    TR_Globals g{};
    TR_point3 P = {0, 0, 0}, L = {0, 0, 10};
    const TR_rgbColor v = visibility(world, &g, P, L);
    EXPECT_NEAR(v.r, c.expected, 1e-5) << c.what;
    EXPECT_NEAR(v.b, c.expected, 1e-5) << c.what;
    EXPECT_EQ(world->currentPrimitive, nullptr) << c.what;
  }
}

TEST_F(RayScene, RayTracedShadowsInTheLightLoop) {
  // A caster of opacity 0.5 between the shaded point and a light whose
  // shadows are ray traced; a second light without shadows stays unblocked.
  Square(5, {1, 1, 1}, 0.5f);
  Build();
  float white[3] = {1, 1, 1}, from[3] = {0, 0, 10}, from2[3] = {0, 0, 10};
  char omni[] = "omni", traced[] = "raytraced";
  TR_RiLightSource(world, "uberlight", "from", from, "lightcolor", white, "lighttype", omni, "shadowmap", traced,
                   nullptr);
  TR_RiLightSource(world, "uberlight", "from", from2, "lightcolor", white, "lighttype", omni, nullptr);
  world->lightLoopRestart = 1;
  TR_Globals g{};
  g.N[2] = 1.0f;
  std::vector<TR_Globals> lights;
  while (illuminance(world, &g, TR_point3f{0, 0, 0}, nullptr, 3.14159265f)) lights.push_back(g);
  ASSERT_EQ(lights.size(), 2u);
  EXPECT_NEAR(lights[0].lightVisibility[0], 0.5f, 1e-5);
  EXPECT_NEAR(lights[1].lightVisibility[0], 1.0f, 1e-6);
  EXPECT_GT(world->renderStatistics.shadowRays, 0u);
}

TEST_F(RayScene, HitTestDistances) {
  Square(2, {1, 1, 1}, 0.5f);
  Build();
  world->rayContinueBias = 0.01f;
  TR_Globals g{};
  TR_point3 O = {0, 0, 0}, D = {0, 0, 1}, hitP, hitN;
  const float shaded = rayhittest(world, &g, O, D, &hitP, &hitN, 10.0f, 0, true);
  const float d = 2.0f + 0.01f;
  // The average opacity is taken with the factor 0.3333, hence the tolerance.
  EXPECT_NEAR(shaded, d + 0.5f * (10.0f - d), 1e-3);
  EXPECT_FLOAT_EQ(hitP[2], 2.0f);
  EXPECT_FLOAT_EQ(hitN[2], 1.0f);
  // Unshaded: transparent surfaces are passed; nothing behind gives maxDist.
  const float passed = rayhittest(world, &g, O, D, &hitP, &hitN, 10.0f, 0, false);
  EXPECT_NEAR(passed, 10.0f + d, 1e-4);
  g.inLightLoop = 1;
  EXPECT_FLOAT_EQ(rayhittest(world, &g, O, D, &hitP, &hitN, 10.0f, 0, true), 10.0f);
  EXPECT_FLOAT_EQ(isshadowray(&g), 1.0f);
  EXPECT_FLOAT_EQ(raylevel(world), 0.0f);
}

// A "reflect" (inputs Background, Quality, Diffusion, RayBias) or "refract"
// node (Background, Index_of_Refraction, Quality, Diffusion, RayBias).
struct RayNode {
  SMP_node node{};
  SMP_input inputs[5]{};
  RayNode(bool reflect, TR_rgbColor background, float quality, float ior = 1.0f) {
    for (auto& in : inputs) in = SMP_input{nullptr, SMP_InputFloat, -1, 0, -1, {0, 0, 0}, nullptr};
    inputs[0].inputType = SMP_InputColor;
    memcpy(inputs[0].theColor, &background, sizeof(background));
    if (reflect) {
      inputs[1].theColor[0] = quality;
      inputs[3].theColor[0] = 0.3f;
    } else {
      inputs[1].theColor[0] = ior;
      inputs[2].theColor[0] = quality;
      inputs[4].theColor[0] = 0.85f;
    }
    node.numNodes = 1;
    node.nodes = &node;
    node.inputSize = 5;
    node.inputs = inputs;
  }
};

// Shading globals of a point at the origin facing +z, seen from above.
TR_Globals FacingUp() {
  TR_Globals g{};
  g.N[2] = g.Ng[2] = g.NgOrig[2] = 1.0f;
  g.I[2] = -1.0f;
  g.E[2] = 10.0f;
  g.ior = 1.0f;
  g.dPdu[0] = g.dPdv[1] = 1.0f;
  g.gridDu = g.gridDv = 0.1;
  g.Oi[0] = g.Oi[1] = g.Oi[2] = 0.7f;
  return g;
}

TEST_F(RayScene, ReflectAndRefractSeeTheSceneWithTheBackgroundBehind) {
  const TR_rgbColor above{0.9f, 0.1f, 0.1f}, below{0.1f, 0.8f, 0.2f}, Bg{0.2f, 0.3f, 0.4f};
  // Without ray-tracing primitives both nodes give their background.
  RayNode reflect(true, Bg, 0.2f), refract(false, Bg, 0.2f, 1.0f);
  TR_Globals g = FacingUp();
  world->rayAccelerator = 2;
  TR_rgbColor got = SMP_shadernode_raytrace_reflect(world, &reflect.node, &g, 0);
  EXPECT_FLOAT_EQ(got.g, 0.3f);
  got = SMP_shadernode_raytrace_refract(world, &refract.node, &g, 0);
  EXPECT_FLOAT_EQ(got.b, 0.4f);

  Square(5, above, 1.0f);
  Square(-5, below, 0.5f);
  Build();
  world->shadowSampleScale = 1.0f;
  // trace gives the half-transparent square weighed by its opacity (0.5 c),
  // and the background shows through the rest.
  const TR_rgbColor seen{0.5f * below.r + 0.5f * Bg.r, 0.5f * below.g + 0.5f * Bg.g, 0.5f * below.b + 0.5f * Bg.b};
  struct Case {
    char const* what;
    bool reflect;
    uint8_t superSample;
    float quality;
    TR_rgbColor expected;
    uint64_t rays;
  } cases[] = {
      {"reflection, one ray", true, 0, 0.2f, above, 1},
      {"reflection, quality 0.2 supersampled: four rays", true, 1, 0.2f, above, 4},
      {"reflection, quality 0: one ray", true, 1, 0.0f, above, 1},
      {"refraction straight through a half-transparent surface", false, 0, 0.2f,
       seen, 1},
      {"refraction supersampled", false, 1, 0.2f,
       seen, 4},
  };
  for (Case const& c : cases) {
    world->superSampleRays = c.superSample;
    RayNode n(c.reflect, Bg, c.quality, 1.0f);
    g = FacingUp();
    const uint64_t before = world->renderStatistics.raysTraced;
    got = c.reflect ? SMP_shadernode_raytrace_reflect(world, &n.node, &g, 0)
                    : SMP_shadernode_raytrace_refract(world, &n.node, &g, 0);
    EXPECT_NEAR(got.r, c.expected.r, 1e-5) << c.what;
    EXPECT_NEAR(got.g, c.expected.g, 1e-5) << c.what;
    EXPECT_NEAR(got.b, c.expected.b, 1e-5) << c.what;
    // A ray through the half-transparent square goes on below it: two hits.
    EXPECT_EQ(world->renderStatistics.raysTraced - before, c.rays * (c.reflect ? 1 : 2)) << c.what;
    EXPECT_FLOAT_EQ(g.Oi[0], 0.7f) << c.what;
    EXPECT_FLOAT_EQ(world->shadowSampleScale, 1.0f) << c.what;
    EXPECT_EQ(world->rayLevel, 0) << c.what;
  }

  // Total internal reflection: the ray goes on along I and sees the square
  // below.
  RayNode dense(false, Bg, 0.2f, 0.5f);
  g = FacingUp();
  g.ior = 1.0f;
  g.N[2] = g.Ng[2] = g.NgOrig[2] = -1.0f;  // the ray leaves the surface
  g.I[0] = 0.6f, g.I[2] = -0.8f;
  world->superSampleRays = 0;
  got = SMP_shadernode_raytrace_refract(world, &dense.node, &g, 0);
  EXPECT_NEAR(got.g, seen.g, 1e-5);

  // Fresnel with index 1: nothing reflects, the refracted ray sees the
  // half-transparent square and the background.
  RayNode fresnelNode(false, Bg, 0.2f, 1.0f);
  for (uint8_t superSample : {uint8_t(0), uint8_t(1)}) {
    world->superSampleRays = superSample;
    world->rayWeight = 1.0f;
    g = FacingUp();
    got = SMP_shadernode_raytrace_fresnel(world, &fresnelNode.node, &g, 0);
    EXPECT_NEAR(got.g, seen.g, 1e-4) << int(superSample);
    EXPECT_NEAR(got.b, seen.b, 1e-4) << int(superSample);
    EXPECT_FLOAT_EQ(world->rayWeight, 1.0f);
  }

  // Shading for opacity, indirect sample rays and the shading-point prepass
  // give black.
  for (int k = 0; k < 3; ++k) {
    g = FacingUp();
    if (k == 0) g.inLightLoop = 1;
    if (k == 1) world->noLightSpecular = 1;
    if (k == 2) world->isPrepass = 3;
    got = SMP_shadernode_raytrace_reflect(world, &reflect.node, &g, 0);
    EXPECT_FLOAT_EQ(got.r + got.g + got.b, 0.0f) << k;
    world->noLightSpecular = 0;
    world->isPrepass = 0;
  }
}

TEST_F(RayScene, FullTraceOfDiffuseRays) {
  // A miss without image light: -1, black, distance 1e38.
  Square(0, {0.2f, 0.4f, 0.6f}, 1.0f, TR_ATTR_INITIAL_FLAGS & ~TR_ATTR_CAN_BE_TRANSPARENT);
  Build();
  TR_point3 O = {0, 0, 4}, up = {0, 0, 1}, down = {0, 0, -1}, P, N;
  TR_rgbColor colour{1, 1, 1}, first{};
  float distance = 0;
  EXPECT_FLOAT_EQ(fulltrace(world, O, up, &colour, &first, &distance, &P, &N, nullptr, nullptr), -1.0f);
  EXPECT_FLOAT_EQ(colour.r + colour.g + colour.b, 0.0f);
  EXPECT_FLOAT_EQ(distance, 1e38f);
  // An opaque surface visible to indirect light: its colour, distance 4.
  EXPECT_FLOAT_EQ(fulltrace(world, O, down, &colour, &first, &distance, &P, &N, nullptr, nullptr), 1.0f);
  EXPECT_NEAR(colour.g, 0.4f, 1e-6);
  EXPECT_NEAR(distance, 4.0f, 1e-5);
  EXPECT_FLOAT_EQ(P[2], 0.0f);
  EXPECT_FLOAT_EQ(first.r, 1.0f);
  EXPECT_EQ(world->currentPrimitive, nullptr);
  EXPECT_EQ(world->rayLevel, 0);
}

TEST(RaySphere, Crossings) {
  float t0 = -1, t1 = -1;
  TR_point3 centre = {0, 0, 0}, x = {1, 0, 0}, left = {-3, 0, 0}, above = {0, 5, 0};
  EXPECT_FLOAT_EQ(raysphere(centre, x, 1, 0, &t0, &t1), 1.0f);
  EXPECT_FLOAT_EQ(t0, 1.0f);
  EXPECT_FLOAT_EQ(raysphere(left, x, 1, 0, &t0, &t1), 2.0f);
  EXPECT_FLOAT_EQ(t0, 2.0f);
  EXPECT_FLOAT_EQ(t1, 4.0f);
  EXPECT_FLOAT_EQ(raysphere(above, x, 1, 0, &t0, &t1), 0.0f);
}

}  // namespace

namespace {

// A diffused ray carries a footprint wider by (1 + Diffusion): the
// reflection and refraction nodes widen every ray's, the fresnel node only
// that of its reflected ray. The differentials left in the world are those
// of the last ray traced, the fresnel node's refracted ray of the last
// sample.
TEST_F(RayScene, DiffusionWidensTheFootprintOfTheFresnelNodesReflectedRayOnly) {
  Square(-5, TR_rgbColor{0.1f, 0.8f, 0.2f}, 1.0f);
  Build();
  world->shadowSampleScale = 1.0f;
  world->superSampleRays = 1;
  world->rayWeight = 1.0f;
  const struct {
    char const* what;
    float diffusion;
  } cases[] = {{"no diffusion", 0.0f}, {"diffusion 3", 3.0f}};
  for (auto const& c : cases) {
    // Index 1: the refracted ray goes straight on, its direction change
    // that of the eye ray, (0.05, 0, 0) over the distance 10 to the eye
    // (quality 0.2: grid step 0.5 of gridDu 0.1).
    RayNode fresnelNode(false, TR_rgbColor{0, 0, 0}, 0.2f, 1.0f);
    fresnelNode.inputs[3].theColor[0] = c.diffusion;
    TR_Globals g = FacingUp();
    SMP_shadernode_raytrace_fresnel(world, &fresnelNode.node, &g, 0);
    EXPECT_EQ(world->rayDifferentialsSet, 1) << c.what;
    EXPECT_NEAR(world->rayDirDu[0], 0.005f, 1e-6) << c.what;
    EXPECT_NEAR(world->rayDirDv[1], 0.005f, 1e-6) << c.what;
    // The refraction node widens its own.
    RayNode refract(false, TR_rgbColor{0, 0, 0}, 0.2f, 1.0f);
    refract.inputs[3].theColor[0] = c.diffusion;
    g = FacingUp();
    SMP_shadernode_raytrace_refract(world, &refract.node, &g, 0);
    EXPECT_NEAR(world->rayDirDu[0], 0.005f * (1 + c.diffusion), 1e-6) << c.what;
  }
}

}  // namespace
