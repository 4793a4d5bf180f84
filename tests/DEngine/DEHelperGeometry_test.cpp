// Helper geometry: colour names and scaling, the element cache and its
// upload, the builder's adders and the generated shapes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ChannelScene.h"
#include "DEActor3D.h"
#include "DEPath.h"
#include "DEPathGeometry.h"
#include "DEScene.h"
#include "BGeomMaterial.h"
#include "GEOM.h"
#include "MEMaterial.h"

namespace {

DEGColor C(double r, double g, double b, double a) {
  DEGColor c;
  c.r = r, c.g = g, c.b = b, c.a = a;
  return c;
}

// Makes an object of type id 11 for the test's scene and names it. It is not added to the scene
// here, so the calling test owns it and deletes it at its end.
DEActor3D* Helper(ChannelScene& s) {
  DEActor3D* a = static_cast<DEActor3D*>(DEScene::CreateObject(11, &s.scene, nullptr));
  a->SetInternalName("helper", false, false);
  return a;
}

// Sums over the element sets, since a cache splits its faces by colour and one set alone may hold
// only part of a shape.
int Faces(const DEGElementCache& cache) {
  int n = 0;
  for (const DEGElements& e : cache.elementSets) n += static_cast<int>(e.faces.size());
  return n;
}

}  // namespace

TEST(DEHelperGeometry, ColourNamesAndScaling) {
  struct Case {
    DEGColor color;
    const char* name;
  };
  // Each component is scaled to 255, truncated and written in hex without padding: 0.5 gives
  // 127.5, so 127 or "7f", and 0 gives a single "0". That is why two of the names are shorter than
  // six digits. Alpha is appended only when it is not 1, as in the last case.
  const Case names[] = {{C(1, 1, 1, 1), "ffffff"},
                        {C(1, 0.5, 0, 1), "ff7f0"},
                        {C(1, 0, 0, 1), "ff00"},
                        {C(1, 1, 1, 0.5), "ffffff7f"}};
  for (const Case& c : names) EXPECT_EQ(c.color.toString(), c.name);
  DEGColor c = C(1, 0.6, 0.2, 0.8);
  // With false, alpha is left out of the scaling and stays 0.8.
  c.Multiply(0.5, false);
  EXPECT_DOUBLE_EQ(c.r, 0.5);
  EXPECT_DOUBLE_EQ(c.g, 0.3);
  EXPECT_DOUBLE_EQ(c.b, 0.1);
  EXPECT_DOUBLE_EQ(c.a, 0.8);
  c = C(1, 0.6, 0.2, 0.8);
  // With true, alpha is scaled too, and results are held to the range 0 to 1: 0.6 * 2 = 1.2
  // becomes 1, 0.2 * 2 stays 0.4, and 0.8 * 2 = 1.6 becomes 1.
  c.Multiply(2, true);
  EXPECT_DOUBLE_EQ(c.g, 1.0);
  EXPECT_DOUBLE_EQ(c.b, 0.4);
  EXPECT_DOUBLE_EQ(c.a, 1.0);
  // A negative factor stops at 0 in the same way. Unclamped, the four components would add up to
  // -3.4.
  c.Multiply(-1, true);
  EXPECT_DOUBLE_EQ(c.r + c.g + c.b + c.a, 0.0);
}

TEST(DEHelperGeometry, RotationOrderXThenZThenY) {
  DEGVertex v;
  v.y = 1.0;
  v.Rotate(90, 0, 0);  // about x only: y goes to z
  EXPECT_NEAR(v.x, 0.0, 1e-6);
  EXPECT_NEAR(v.y, 0.0, 1e-6);
  EXPECT_NEAR(v.z, 1.0, 1e-6);
  DEGVertex w;
  w.y = 1.0;
  // Were the y turn made first, it would leave a vertex on the y axis in place, and the x turn
  // would then end it at z = 1. Ending at x = 1 shows that x is turned before y. Angles are in
  // degrees.
  w.Rotate(90, 90, 0);  // then about y: z goes to x
  EXPECT_NEAR(w.x, 1.0, 1e-6);
  EXPECT_NEAR(w.z, 0.0, 1e-6);
}

TEST(DEHelperGeometry, CacheSetsMaterialsAndUploadOrder) {
  ChannelScene s;
  DEActor3D* actor = Helper(s);
  GEOM* geom = nullptr;
  DEG::Initialize(&geom);
  DEGElementCache cache;
  const DEGColor white = C(1, 1, 1, 1), red = C(1, 0, 0, 1), blue = C(0, 0, 1, 1);
  // Each face lies at a z of its own (0 and 1 white, 2 red, 3 blue), so its place in the uploaded
  // vertex array can be recognised below.
  cache.Face(actor, geom, white, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0);
  cache.Face(actor, geom, white, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1);
  cache.Face(actor, geom, red, 0, 0, 2, 1, 0, 2, 1, 1, 2, 0, 1, 2);
  cache.Line(actor, geom, white, 5, 5, 5, 6, 6, 6);
  // The second white face and the white line share the first white entry, so four calls leave two
  // sets and two materials.
  ASSERT_EQ(cache.elementSets.size(), 2u);
  ASSERT_EQ(geom->NumMaterials(), 2);
  EXPECT_STREQ(geom->Material(0)->Name(), "ffffff");
  EXPECT_STREQ(geom->Material(1)->Name(), "ff00");
  // A colour first met after the others takes the next material index and leaves the earlier ones
  // as they were.
  cache.Face(actor, geom, blue, 0, 0, 3, 1, 0, 3, 1, 1, 3, 0, 1, 3);
  EXPECT_EQ(cache.associations[0].materialIndex, 0);
  EXPECT_EQ(cache.associations[1].materialIndex, 1);
  EXPECT_EQ(cache.associations[2].materialIndex, 2);
  MEMaterial* m = actor->FindMaterial("ff00");
  ASSERT_NE(m, nullptr);
  EXPECT_FLOAT_EQ(m->fKdColor.r, 1.0f);
  EXPECT_FLOAT_EQ(m->fKsColor.a, 0.0f);
  // Set on purpose before the upload, which is expected to clear it again.
  actor->SetFlag(DEActor3D::kFlagCastsShadows, true);
  cache.Upload(actor, geom);
  EXPECT_EQ(cache.lineCount, 1);
  EXPECT_EQ(cache.faceCount, 4);
  // Two vertices for the line and four for each of the four faces.
  EXPECT_EQ(geom->numbVerts, 2 + 16);
  EXPECT_EQ(geom->numbElems, 5);
  // The line first, then the faces in set order.
  EXPECT_FLOAT_EQ(geom->verts[0].x, 5.0f);
  EXPECT_EQ(geom->ElemAt(0)->numbSets, 2);
  EXPECT_FLOAT_EQ(geom->verts[6].z, 1.0f) << "second white face before the red one";
  EXPECT_FLOAT_EQ(geom->verts[10].z, 2.0f);
  EXPECT_EQ(geom->ElemAt(3)->material, 1);
  EXPECT_FALSE(actor->Flags() & DEActor3D::kFlagCastsShadows);
  GEOM_Free(geom);
  delete actor;
}

TEST(DEHelperGeometry, RunTogetherNamesKeepTheirOwnMaterials) {
  ChannelScene s;
  DEActor3D* actor = Helper(s);
  GEOM* geom = nullptr;
  DEG::Initialize(&geom);
  DEGElementCache cache;
  // Truncated 1, 35, 0 and 18, 3, 0: both "1230".
  const DEGColor a = C(1.5 / 255, 35.5 / 255, 0, 1), b = C(18.5 / 255, 3.5 / 255, 0, 1);
  // In hex 1, 35, 0 are 1, 23, 0 and 18, 3, 0 are 12, 3, 0, which read the same without padding.
  // The added half keeps the truncation clear of rounding errors.
  EXPECT_EQ(a.toString(), b.toString());
  cache.Face(actor, geom, a, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0);
  cache.Face(actor, geom, b, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0);
  // Equal names must not merge different colours: the second colour gets its own association and
  // material, its name made unique by a suffix.
  ASSERT_EQ(cache.associations.size(), 2u);
  EXPECT_NE(cache.associations[0].materialIndex, cache.associations[1].materialIndex);
  EXPECT_EQ(cache.associations[1].name, "1230_1");
  GEOM_Free(geom);
  delete actor;
}

TEST(DEHelperGeometry, TwoSidedFacesAndThickLines) {
  DEGElementCache cache;
  const DEGColor white = C(1, 1, 1, 1);
  // No actor or mesh is needed to collect faces. The back face runs through the corners in
  // reverse, so it starts at the front's last corner, (0, 1), and it is set 0.0001 behind the
  // front so the two do not coincide.
  cache.Quad2(nullptr, nullptr, white, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0);
  ASSERT_EQ(Faces(cache), 2);
  const DEGElement& back = cache.elementSets[0].faces[1];
  EXPECT_DOUBLE_EQ(back[0].x, 0.0);
  EXPECT_DOUBLE_EQ(back[0].y, 1.0);
  EXPECT_DOUBLE_EQ(back[0].z, -0.0001);
  // A thick line adds four faces, 2 + 4 = 6. The 0.1 is a half width: the line runs along x = 0
  // and its first corner is at x = -0.1.
  cache.Line3D(nullptr, nullptr, white, 0.1, 0, 0, 0, 0, 0, 1);
  EXPECT_EQ(Faces(cache), 6);
  EXPECT_DOUBLE_EQ(cache.elementSets[0].faces[2][0].x, -0.1);
}

TEST(DEHelperGeometry, GeneratedShapeCounts) {
  struct Case {
    const char* what;
    int kind;
    int slices;
    int faces;
  };
  // A sphere of n slices has n * (n - 1) faces (16 * 15 = 240, and none for 1), a cone 4 * (n - 1)
  // (4 * 15 = 60). A line has four whatever its slices, and an unknown kind adds nothing.
  const Case cases[] = {{"sphere 16", DEGObject::kSphere, 16, 240}, {"sphere 2", DEGObject::kSphere, 2, 2},
                        {"sphere 1", DEGObject::kSphere, 1, 0},     {"cone 3", DEGObject::kCone, 3, 8},
                        {"cone 16", DEGObject::kCone, 16, 60},      {"line", DEGObject::kLine3D, 16, 4},
                        {"kind 0", 0, 16, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DEGObject o("");
    o.kind = c.kind;
    o.slices = c.slices;
    o.size = 0.01;
    o.size2 = 0.03;
    o.endPoint[2] = 1.0;
    DEGElementCache cache;
    o.Generate(nullptr, nullptr, &cache);
    EXPECT_EQ(Faces(cache), c.faces);
  }
}

TEST(DEHelperGeometry, SphereRingsAndFlippedCone) {
  DEGObject sphere("");
  sphere.kind = DEGObject::kSphere;
  sphere.slices = 16;
  sphere.size = 0.01;
  DEGElementCache cache;
  sphere.Generate(nullptr, nullptr, &cache);
  double lowest = 1, highest = -1;
  // Vertices on the z axis are the poles. They are skipped so that the extremes found are those of
  // the outermost rings.
  for (const DEGElement& f : cache.elementSets[0].faces)
    for (const DEGVertex& v : f)
      if (std::fabs(v.x) + std::fabs(v.y) > 1e-9) lowest = std::min(lowest, v.z), highest = std::max(highest, v.z);
  // Rings stand at equal steps in z, not in angle: 2 * 0.01 / 16 = 0.00125, so the outermost lie
  // one step inside the poles.
  EXPECT_NEAR(lowest, -(0.01 - 0.00125), 1e-6);
  EXPECT_NEAR(highest, 0.01 - 0.00125, 1e-6);
  DEGObject cone("");
  cone.kind = DEGObject::kCone;
  cone.slices = 8;
  cone.size = 0.015;
  cone.size2 = 0.03;
  cone.flipApex = true;
  cone.position[2] = 1.0;
  DEGElementCache c2;
  cone.Generate(nullptr, nullptr, &c2);
  // Face 0 belongs to the side and starts at the apex, face 2 to the base. The base stays at the
  // cone's position, and flipApex puts the apex size2 below it, at 0.97.
  const DEGElement& side = c2.elementSets[0].faces[0];
  EXPECT_NEAR(side[0].z, 1.0 - 0.03, 1e-6) << "apex below the base centre";
  const DEGElement& base = c2.elementSets[0].faces[2];
  EXPECT_DOUBLE_EQ(base[0].z, 1.0);
}

TEST(DEHelperGeometry, BuilderAddersAndBuild) {
  ChannelScene s;
  DEActor3D* actor = Helper(s);
  DEG& g = deG;
  // deG is shared by the tests, so objects and settings left in it must go first.
  g.Reset();
  g.color = C(1, 0, 0, 1);
  DEGObject* sphere = g.Sphere(0.01, "");
  EXPECT_EQ(sphere->kind, 4);
  EXPECT_EQ(sphere->slices, 16);
  EXPECT_DOUBLE_EQ(sphere->color.g, 0.0);
  // The typed null picks the overload. A curve ignores the builder's current colour.
  DEGObject* curve = g.Curve(static_cast<DEPathCurve*>(nullptr), "");
  EXPECT_DOUBLE_EQ(curve->color.g, 1.0) << "curves are generated in white";
  EXPECT_EQ(g.Tape(static_cast<DEPathCurves*>(nullptr), "")->kind, 21);
  // An object keeps the colour it was added with, so the first sphere stays red and the build has
  // three materials.
  g.color = C(0, 0, 1, 1);
  g.Sphere(0.02, "");
  GEOM* geom = nullptr;
  // The last argument says whether the objects are kept after the build. With false they are built
  // once more and then dropped.
  g.Build(actor, &geom, true);
  ASSERT_NE(geom, nullptr);
  EXPECT_EQ(geom->NumMaterials(), 3) << "red, white (curves), blue";
  EXPECT_EQ(g.objects.Count(), 4u) << "kept";
  const long faces = geom->numbElems;
  g.Build(actor, &geom, false);
  EXPECT_EQ(geom->numbElems, faces) << "a kept set builds the same again";
  EXPECT_EQ(g.objects.Count(), 0u);
  // The mesh of the earlier build is reused, so it must be emptied and not left with its old
  // faces.
  g.Build(actor, &geom, false);
  EXPECT_EQ(geom->numbVerts, 0) << "no objects: an empty mesh";
  GEOM* none = nullptr;
  DEG::Initialize(&none);
  EXPECT_NE(none, nullptr);
  // A null address must simply be let through.
  DEG::Initialize(nullptr);
  GEOM_Free(none);
  GEOM_Free(geom);
  delete actor;
}

// One set holding two spheres, two cones, two lines and two curves of their
// own sizes and counts, among shapes of absurd resolutions. Those are left
// out whole and the others are built as ever. Before, the spheres and cones
// of a count in the billions asked for rings of tens of gigabytes (a sphere
// of some ten thousand slices filled the memory face by face) and the build
// ended in an allocation failure.
TEST(DEHelperGeometry, ShapesOfAnAbsurdResolutionAreLeftOutWhole) {
  ChannelScene s;
  DEActor3D* actor = Helper(s);
  DEG& g = deG;
  g.Reset();
  struct Shape {
    const char* what;
    int kind;
    int slices;
    double size;
    DEGColor color;
    int faces;  // what the build holds of it
  };
  const int huge = 2147483647;
  // Kept shapes follow the counts n * (n - 1) for spheres and 4 * (n - 1) for cones and curves,
  // with 2 * (n - 1) for a tape: 240 + 20 + 28 + 8 + 4 + 4 + 44 + 6 = 354 in all. A sphere of 1100
  // would need 1,208,900.
  const Shape shapes[] = {
      {"sphere of 16", DEGObject::kSphere, 16, 0.01, C(1, 0, 0, 1), 240},
      {"sphere of 2^31 - 1", DEGObject::kSphere, huge, 0.01, C(1, 0, 0, 1), 0},
      {"sphere of 5", DEGObject::kSphere, 5, 0.03, C(0, 1, 0, 1), 20},
      {"sphere past the cache", DEGObject::kSphere, 1100, 0.02, C(0, 1, 0, 1), 0},
      {"cone of 8", DEGObject::kCone, 8, 0.02, C(0, 0, 1, 1), 28},
      {"cone of 2^31 - 1", DEGObject::kCone, huge, 0.02, C(0, 0, 1, 1), 0},
      {"cone of 3", DEGObject::kCone, 3, 0.05, C(1, 1, 0, 1), 8},
      {"line", DEGObject::kLine3D, 0, 0.004, C(1, 0, 1, 1), 4},
      {"line", DEGObject::kLine3D, 0, 0.006, C(0, 1, 1, 1), 4},
      {"curve of 12", DEGObject::kCurve, 12, 0.005, C(1, 1, 1, 1), 44},
      {"curve of 2^31 - 1", DEGObject::kCurve, huge, 0.005, C(1, 1, 1, 1), 0},
      {"tape of 4", DEGObject::kTape, 4, 0.007, C(1, 1, 1, 1), 6},
  };
  int expected = 0;
  for (const Shape& shape : shapes) {
    g.color = shape.color;
    g.slices = shape.slices;
    g.lineWidth = shape.size;
    DEGObject* o = nullptr;
    if (shape.kind == DEGObject::kSphere) o = g.Sphere(shape.size, "");
    if (shape.kind == DEGObject::kCone) o = g.Cone(2 * shape.size, shape.size, true, "", false, false);
    if (shape.kind == DEGObject::kLine3D) o = g.Line3D(1, 2, 3, "");
    if (shape.kind == DEGObject::kCurve) o = g.Curve(static_cast<DEPathCurve*>(nullptr), "");
    if (shape.kind == DEGObject::kTape) o = g.Tape(static_cast<DEPathCurve*>(nullptr), "");
    // Stops at a kind that none of the branches above adds, before o is used.
    ASSERT_NE(o, nullptr) << shape.what;
    o->slices = shape.slices;  // curves take their own count
    o->endPoint[0] = 1.0;
    expected += shape.faces;
  }
  GEOM* geom = nullptr;
  // Kept, because the loop below generates each object again by itself and matches it to the table
  // by its index.
  g.Build(actor, &geom, true);
  ASSERT_NE(geom, nullptr);
  EXPECT_EQ(geom->numbElems, expected);
  EXPECT_EQ(geom->numbVerts, 4 * expected);
  // Each kept shape is where the list puts it: the cache holds each one's
  // faces in the set of its colour, in the list's order.
  for (int i = 0; i < static_cast<int>(g.objects.Count()); ++i) {
    DEGElementCache one;
    static_cast<DEGObject*>(g.objects[i])->Generate(nullptr, nullptr, &one);
    EXPECT_EQ(Faces(one), shapes[i].faces) << shapes[i].what;
  }
  // A cache that is nearly full takes no shape that would bring it past its
  // bound, and still takes one that fits.
  DEGElementCache full;
  full.elementSets.resize(1);
  // Blank faces stand in for a real load and leave room for exactly ten more.
  full.elementSets[0].faces.resize(DEGElementCache::kMaxElements - 10);
  DEGObject cone("");
  cone.kind = DEGObject::kCone;
  cone.slices = 4;  // 12 faces
  // Twelve faces do not fit in ten places, so not even the first ten are added, and no new set is
  // opened.
  cone.Generate(nullptr, nullptr, &full);
  EXPECT_EQ(full.elementSets.size(), 1u);
  EXPECT_EQ(full.elementSets[0].faces.size(), DEGElementCache::kMaxElements - 10);
  cone.slices = 3;  // 8 faces
  // Eight faces fit, leaving two places free.
  cone.Generate(nullptr, nullptr, &full);
  EXPECT_EQ(full.elementSets[0].faces.size(), DEGElementCache::kMaxElements - 2);
  // The build above kept its objects in the shared builder, so they are dropped here.
  g.Reset();
  GEOM_Free(geom);
  delete actor;
}
