// Props, zone props (falloff, groups, placing, their lines), sphere zones of
// props and of deformer channels, the wave deformer and the magnet's paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "BAcmSpline.h"
#include "BDravoPath.h"
#include "BFile.h"
#include "DEActor3D.h"
#include "DEBaseProp.h"
#include "DEDeformerProp.h"
#include "DEDeformerZone.h"
#include "DEIOFlags.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "DEWeightMap.h"
#include "DEngineTestSupport.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"
#include "MAT.h"
#include "MEMaterial.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// Creates an object by its type id and hands ownership to the caller. The dynamic_cast gives null
// when the id does not produce a T, so a wrong id shows up as a null pointer and not as a wrongly
// typed object.
template <class T>
std::unique_ptr<T> Make(DEScene& scene, int id) {
  return std::unique_ptr<T>(dynamic_cast<T*>(DEScene::CreateObject(id, &scene, nullptr)));
}

// Poses an actor directly, without going through its channels. Both world matrices are set to the
// same value, and CalcInverse comes last so that the inverse belongs to the new placement and not
// to the previous one.
void Place(DEActor3D* a, const float m[4][4]) {
  memcpy(a->fWorldMat, m, sizeof a->fWorldMat);
  memcpy(a->fVertexWorldMat, m, sizeof a->fVertexWorldMat);
  a->CalcInverse();
}

// Matrices here carry the translation in the last row, so a point is multiplied as a row vector
// and m[3][0..2] is the offset.
void Translation(float m[4][4], float x, float y, float z) {
  MAT_Identity(m);
  m[3][0] = x;
  m[3][1] = y;
  m[3][2] = z;
}

// Text written through a BFile into a temporary file.
template <class Write>
std::string Written(Write write) {
  testsupport::TempFolder folder;
  const std::string path = folder.Path() + "/out.txt";
  {
    // The file is closed, and its scope ended, before the text is read back, since buffered output
    // might otherwise be missing. The text is returned by value and so does not depend on the
    // temporary folder.
    BFile file(path.c_str(), "w");
    EXPECT_TRUE(file.IsOpen());
    write(&file);
    file.Close();
  }
  return testsupport::ReadBytes(path);
}

// An actor with a mesh read from OBJ text.
std::unique_ptr<DEActor3D> MeshActor(DEScene& scene, const std::string& obj) {
  // The OBJ text goes through a real file because the mesh reader takes a path. CalcBounds has to
  // follow SetGeom, as the bounds come from the new mesh; PositionToParent relies on them later.
  testsupport::TempFolder folder;
  const std::string path = folder.Path() + "/mesh.obj";
  testsupport::WriteBytes(path, obj);
  std::unique_ptr<DEActor3D> a(dynamic_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &scene, nullptr)));
  a->SetGeom(GEOM_ReadWavefront(path.c_str(), nullptr), nullptr, true, nullptr);
  a->CalcBounds();
  return a;
}

// Two separate quads: vertices 1 to 4 at z -0.25 in group hip and 5 to 8 at z 0.25 in group
// abdomen. The extents are 2, 1 and 0.5 and the centre is (0, 0.5, 0), numbers which the placing
// and group tests below depend on.
const char kBox[] =
    "v -1 0 -0.25\nv 1 0 -0.25\nv 1 1 -0.25\nv -1 1 -0.25\nv -1 0 0.25\nv 1 0 0.25\nv 1 1 0.25\nv -1 1 0.25\n"
    "g hip\nf 1 2 3 4\ng abdomen\nf 5 6 7 8\n";

}  // namespace

// ---- props ----

TEST(Props, NewPropsOwnTheirMaterialsAndAreNotSmart) {
  detest::ReadingScene s;
  auto prop = Make<DEProp>(s.scene, DESceneObject::kProp);
  ASSERT_NE(prop, nullptr);
  // Both settings are first given the opposite of the expected result, so the checks after IProp
  // show that it resets them and does not just find them right.
  prop->SetSmartProp(true);
  prop->SetFlag(DEActor3D::kFlagOwnMaterials, false);
  prop->IProp();
  EXPECT_TRUE(prop->Flags() & DEActor3D::kFlagOwnMaterials);
  EXPECT_FALSE(prop->IsSmartProp());
  EXPECT_EQ(prop->GetMaterialPtr(), nullptr);
  MEMaterial* m = prop->AddMaterial("Preview");
  prop->SetFlag(DEActor3D::kFlagOwnMaterials, false);
  EXPECT_EQ(prop->GetMaterialPtr(), m) << "its own list whatever the flag says";
  EXPECT_TRUE(prop->CanBeCloned());
  float r = 0, g = 0, b = 0;
  prop->GetKd(&r, &g, &b);
  EXPECT_EQ(r + g + b, 3.0f);
  EXPECT_EQ(prop->GetNs(), 10.0f);
  // Selection-only writes leave out props that are not selected.
  prop->SetInternalName("box", false, false);
  // DoSave takes no selection argument; it reads the global gIOFlags, which therefore has to be
  // set before each write. The prop was left unselected by the SetInternalName and creation steps,
  // so this write yields no text at all.
  gIOFlags = kIOSelectedOnly;
  EXPECT_EQ(Written([&](BFile* f) { prop->DoSave(f); }), "");
  gIOFlags = 0;
  // rfind with position 0 can only match at the start, so a result of 0 means the text begins with
  // this header. What follows the opening brace is left unchecked.
  EXPECT_EQ(Written([&](BFile* f) { prop->DoSave(f); }).rfind("\nprop box\n\t{\n", 0), 0u);
  // The global outlives this test, so leaving it at 0 would carry over into tests that run later
  // in the same process.
  gIOFlags = 0x21;
}

// ---- zone props ----

TEST(ZoneProps, DefaultFalloffCurve) {
  detest::ReadingScene s;
  auto zone = Make<DESphereZoneProp>(s.scene, DESceneObject::kSphereZoneProp);
  ASSERT_NE(zone, nullptr);
  const struct {
    float x, want;
  } cases[] = {{0.0f, 1.0f}, {0.2f, 0.93f}, {0.8f, 0.07f}, {1.0f, 0.0f}, {1.01f, 0.0f}, {5.0f, 0.0f}, {-0.3f, 1.0f}};
  for (const auto& c : cases) EXPECT_NEAR(zone->GetFalloffValue(c.x), c.want, 1e-5) << c.x;
  EXPECT_GT(zone->GetFalloffValue(0.5f), 0.07f);
  EXPECT_LT(zone->GetFalloffValue(0.5f), 0.93f);
  // A curve read with points outside 0..1 gives values outside it.
  BAcmSpline* curve = zone->FalloffCurve();
  // Spline points are numbered from 1, and deleting goes from the last to the first so that the
  // numbers still to be deleted do not shift.
  for (short n = curve->GetNumberOfSplinePoints(); n >= 1; --n) curve->DeleteSplinePoint(n);
  curve->AddSplinePoint(0.0f, 2.0f, 0);
  curve->AddSplinePoint(1.0f, -1.0f, 0);
  // The coefficients are rebuilt after the points change and before the curve is evaluated. A
  // straight line from 2 to -1 would give -0.7 at 0.9, so the negative result shows that the zone
  // clamps the input position but not the curve's output.
  curve->CreateCoefficients();
  EXPECT_NEAR(zone->GetFalloffValue(0.0f), 2.0f, 1e-5);
  EXPECT_LT(zone->GetFalloffValue(0.9f), 0.0f);
  EXPECT_EQ(zone->UseCount(), 0);
  EXPECT_FALSE(zone->UsingGroups());
  EXPECT_FALSE(zone->Flags() & DEActor3D::kFlagCastsShadows);
}

TEST(ZoneProps, PlacedOverTheParentsBox) {
  detest::ReadingScene s;
  std::unique_ptr<DEActor3D> parent = MeshActor(s.scene, kBox);
  auto zone = Make<DESphereZoneProp>(s.scene, DESceneObject::kSphereZoneProp);
  zone->AddZoneParms();
  ASSERT_EQ(zone->NumParms(), 10);
  const int codes[10] = {10, 7, 8, 9, 2, 1, 3, 4, 5, 6};
  for (int k = 0; k < 10; ++k) EXPECT_EQ(zone->Parms().GetAt(k)->Code(), codes[k]) << k;
  zone->PositionToParent();
  // Without a parent there is no box to measure, so the scale channel stays at 1. The same call
  // after SetParentByActor changes it, which makes the parent the only difference between the two
  // checks.
  EXPECT_FLOAT_EQ(zone->FindParmByCode(10)->Value(), 1.0f) << "no parent, no change";
  zone->SetParentByActor(parent.get(), false, false, false, nullptr, false, false, false, -1);
  zone->PositionToParent();
  EXPECT_FLOAT_EQ(zone->FindParmByCode(10)->Value(), 1.6f) << "0.8 times the largest extent 2";
  // Codes 4, 5 and 6 receive the centre of the parent's box: x from -1 to 1 gives 0, y from 0 to 1
  // gives 0.5, and z from -0.25 to 0.25 gives 0.
  EXPECT_FLOAT_EQ(zone->FindParmByCode(4)->Value(), 0.0f);
  EXPECT_FLOAT_EQ(zone->FindParmByCode(5)->Value(), 0.5f);
  EXPECT_FLOAT_EQ(zone->FindParmByCode(6)->Value(), 0.0f);
  // The zone is detached while both actors still exist, so neither is destroyed with a link to the
  // other in place.
  zone->SetParentByActor(nullptr, false, false, false, nullptr, false, false, false, -1);
}

TEST(ZoneProps, GroupsWeightMapsAndTheirLines) {
  detest::ReadingScene s;
  auto zone = Make<DESphereZoneProp>(s.scene, DESceneObject::kSphereZoneProp);
  // Saving has a lasting effect on the zone: it has to write a map name, and the name it writes
  // stays in WeightMapName afterwards. The check below compares the two, so the zone must be saved
  // before its name is read.
  const std::string plain = Written([&](BFile* f) { zone->SaveZoneStuff(f); });
  EXPECT_EQ(plain.find("zoneGroups"), std::string::npos) << "no groups, no line";
  EXPECT_EQ(plain.rfind("\tnewFalloffCurve\n\tfalloffCpt 0 1\n\tfalloffCpt 0.2 0.93\n\tfalloffCpt 0.8 0.07\n"
                        "\tfalloffCpt 1 0\n\tendFalloffCurve\n\tusingGroups 0\n\tusesWeightMap 0\n\tzoneMap ",
                        0),
            0u)
      << plain;
  EXPECT_FALSE(zone->WeightMapName().IsEmpty()) << "the written map name is kept";
  EXPECT_NE(plain.find(std::string("\tzoneMap ") + zone->WeightMapName().c_str() + "\n"), std::string::npos);
  zone->AddZoneGroup("hip");
  zone->AddZoneGroup("abdomen");
  // Adding a name twice, or a null name, changes nothing: the saved line further down lists hip
  // and abdomen once each. Matching is case sensitive, so Hip is not found.
  zone->AddZoneGroup("hip");
  zone->AddZoneGroup(nullptr);
  int at = -1;
  EXPECT_TRUE(zone->IncludesZoneGroup("hip", &at));
  EXPECT_EQ(at, 0);
  EXPECT_FALSE(zone->IncludesZoneGroup("Hip", nullptr));
  const std::string grouped = Written([&](BFile* f) { zone->SaveZoneStuff(f); });
  EXPECT_NE(grouped.find("\tzoneGroups\t hip\t abdomen\n"), std::string::npos) << grouped;

  // Group weights: 1 for vertices of polygons in a zone group.
  std::unique_ptr<DEActor3D> body = MeshActor(s.scene, kBox);
  // The weights start at 0.5, a value the calculation does not produce, so a vertex that was
  // skipped would show up in the checks.
  std::vector<float> w(8, 0.5f);
  // With hip removed only abdomen is left, whose quad uses vertices 4 to 7 counted from 0. Those
  // get 1 and the first four get 0.
  zone->RemoveZoneGroup("hip");
  zone->CalcGroupWeight(body.get(), w.data(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(w[i], i < 4 ? 0.0f : 1.0f) << i;
  zone->RemoveZoneGroup("abdomen");
  zone->AddZoneGroup("nothing");
  zone->CalcGroupWeight(body.get(), w.data(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(w[i], 0.0f) << "no known group";
}

// A sphere zone prop scaled by 2 gives a vertex 1 unit from its centre the
// curve's value at 0.5; with groups only group vertices count; a painted
// map scales the factors.
TEST(ZoneProps, SphereZoneFactorsFromItsOwnSpace) {
  detest::ReadingScene s;
  std::unique_ptr<DEActor3D> body = MeshActor(s.scene, kBox);
  float identity[4][4];
  MAT_Identity(identity);
  Place(body.get(), identity);
  auto zone = Make<DESphereZoneProp>(s.scene, DESceneObject::kSphereZoneProp);
  float m[4][4];
  MAT_Identity(m);
  m[0][0] = m[1][1] = m[2][2] = 2.0f;
  Place(zone.get(), m);
  // In the zone's own space these distances are halved: 1 becomes 0.5, 0 stays at the centre, 3
  // becomes 1.5 and lies outside, and 2 becomes 1, the rim where the curve has dropped to 0.
  const std::vector<VERTEX> v = {{1, 0, 0}, {0, 0, 0}, {0, 3, 0}, {0, 0, 2}};
  std::vector<float> f(4, -1.0f);
  zone->CalcVertFactors(v.data(), 4, f.data(), body.get(), nullptr);
  EXPECT_NEAR(f[0], zone->GetFalloffValue(0.5f), 1e-6);
  EXPECT_NEAR(f[1], 1.0f, 1e-6);
  EXPECT_EQ(f[2], 0.0f);
  EXPECT_NEAR(f[3], 0.0f, 1e-6);
  std::vector<float> untouched(1, -1.0f);
  zone->CalcVertFactors(v.data(), 1, untouched.data(), body.get(), nullptr);
  EXPECT_EQ(untouched[0], -1.0f) << "fewer than two vertices: nothing written";

  DEWeightMap map("paint");
  // The map covers two of the four vertices. CalcVertFactors lengthens it in place to four, the
  // added entries being 0, so the centre vertex drops from 1 to 1 * 0.5 and the last vertex gets
  // 0.
  const float half[2] = {0.5f, 0.5f};
  map.SetValues(half, 2);
  zone->SetUsesWeightMap(true);
  zone->CalcVertFactors(v.data(), 4, f.data(), body.get(), &map);
  EXPECT_EQ(map.NumValues(), 4) << "a short map grows with zeros";
  EXPECT_NEAR(f[1], 0.5f, 1e-6);
  EXPECT_EQ(f[3], 0.0f);
  zone->SetUsesWeightMap(false);
  // No group was added to this zone, so switching groups on excludes each vertex, even those that
  // lie inside the sphere. The -1 prefill shows that zeros are really written and the array is not
  // just left alone.
  zone->SetUsingGroups(true);
  std::vector<float> g(8, -1.0f);
  std::vector<VERTEX> rest(body->Geom()->verts, body->Geom()->verts + 8);
  zone->CalcVertFactors(rest.data(), 8, g.data(), body.get(), nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g[i], 0.0f) << "using groups without a matching group";
}

TEST(ZoneProps, MissingBallFileWarnsOnceAndTheZoneStillWeights) {
  testsupport::TempFolder app("app");
  // The application folder is process-wide state, so the old path is copied into a string of its
  // own before SetAppFolder replaces it, and is put back at the end of the test.
  const std::string saved = BDravoPath::DravoRootPathStr().c_str();
  BDravoPath::SetAppFolder(app.Path().c_str());
  {
    detest::ReadingScene s;
    detest::RecordingAlert alert;
    auto zone = Make<DESphereZoneProp>(s.scene, DESceneObject::kSphereZoneProp);
    zone->BuildGeom();
    EXPECT_EQ(zone->Geom(), nullptr);
    ASSERT_EQ(alert.warnings.size(), 1u);
    EXPECT_NE(alert.warnings[0].find(app.Path() + "/Runtime/geometries/props/ball.obj"), std::string::npos)
        << alert.warnings[0];
    // Now with a ball of radius 0.05 standing on the origin.
    mkdir((app.Path() + "/Runtime").c_str(), 0755);
    mkdir((app.Path() + "/Runtime/geometries").c_str(), 0755);
    mkdir((app.Path() + "/Runtime/geometries/props").c_str(), 0755);
    testsupport::WriteBytes(app.Path() + "/Runtime/geometries/props/ball.obj",
                            "v 0.05 0.05 0\nv -0.05 0.05 0\nv 0 0.1 0\nv 0 0 0\nusemtl Preview\nf 1 3 2\nf 1 2 4\n");
    zone->BuildGeom();
    ASSERT_NE(zone->Geom(), nullptr);
    EXPECT_EQ(alert.warnings.size(), 1u);
    // The ball is lowered by 0.05 and scaled by 20: vertex 0 goes from (0.05, 0.05, 0) to (1, 0,
    // 0), and vertex 2 from (0, 0.1, 0) to (0, 1, 0).
    EXPECT_NEAR(zone->Geom()->verts[0].x, 1.0f, 1e-5);
    EXPECT_NEAR(zone->Geom()->verts[0].y, 0.0f, 1e-5) << "the unit sphere about the origin";
    EXPECT_NEAR(zone->Geom()->verts[2].y, 1.0f, 1e-5);
    MEMaterial* preview = zone->FindMaterial("Preview");
    ASSERT_NE(preview, nullptr);
    EXPECT_FLOAT_EQ(preview->fKdColor.g, 0.764965f);
  }
  BDravoPath::SetAppFolder(saved.c_str());
}

// ---- sphere zones of deformer channels ----

TEST(SphereZones, RampBetweenTheEllipsoids) {
  DEDeformerZone zone("spherezone");
  float inner[4][4], outer[4][4];
  MAT_Identity(inner);
  MAT_Identity(outer);
  outer[0][0] = outer[1][1] = outer[2][2] = 2.0f;
  zone.SetMatrices(inner, outer);
  // With math 2 the zone's value replaces the incoming 0.3, so the cases below show the bare ramp.
  // Mode 0 multiplies the incoming value by the zone and mode 1 adds the zone to it.
  zone.math = 2;
  const struct {
    VERTEX v;
    // The inner radius is 1 and the outer 2, so distance 1.25 gives a linear value of 0.75. The
    // smooth value is 3t² - 2t³, here 1.6875 - 0.84375 = 0.84375. At 0.5 both forms agree, so this
    // case is the one that tells them apart.
    float linear, smooth;
  } cases[] = {{{0.5f, 0, 0}, 1.0f, 1.0f},   {{1.5f, 0, 0}, 0.5f, 0.5f},         {{0, 1.25f, 0}, 0.75f, 0.84375f},
               {{3, 0, 0}, 0.0f, 0.0f},      {{1, 0, 0}, 1.0f, 1.0f}};
  for (const auto& c : cases) {
    EXPECT_NEAR(zone.ApplyZone(0.3f, &c.v, 0, false), c.linear, 1e-5) << c.v.x << " " << c.v.y;
    EXPECT_NEAR(zone.ApplyZone(0.3f, &c.v, 0, true), c.smooth, 1e-5) << c.v.x << " " << c.v.y;
  }
  // The ramp follows the distance from the centre, not one coordinate: the length is the root of
  // 0.25 + 2.25, about 1.581, which leaves about 0.419 of the ramp.
  const VERTEX offAxis{0.5f, 1.5f, 0};
  EXPECT_NEAR(zone.ApplyZone(0.3f, &offAxis, 0, false), 2.0f - std::sqrt(2.5f), 1e-4);
  zone.math = 0;
  const VERTEX inside{0.5f, 0, 0};
  EXPECT_EQ(zone.ApplyZone(0.0f, &inside, 0, false), 0.0f) << "nothing to multiply";
  zone.math = 1;
  EXPECT_EQ(zone.ApplyZone(0.8f, &inside, 0, false), 1.0f) << "added and clamped";
  // An inactive zone hands the incoming value back, although the vertex lies well inside it.
  zone.active = 0;
  EXPECT_EQ(zone.ApplyZone(0.8f, &inside, 0, false), 0.8f);
  // Mirroring twice gives the zone back.
  zone.active = 1;
  // An offset along x makes the mirroring visible, as concentric spheres at the origin look the
  // same on both sides. The outer matrix must return to its start after two mirrorings, so
  // InvertSide may not lose or accumulate anything.
  outer[3][0] = 0.3f;
  zone.SetMatrices(inner, outer);
  zone.InvertSide();
  EXPECT_NEAR(zone.outer[3][0], -0.3f, 1e-6);
  zone.InvertSide();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(zone.outer[r][c], outer[r][c]);
}

// ---- the wave ----

namespace {

// A wave at the origin as created (its channels applied) over an unscaled
// actor, with every weight 1 and strength 1 unless given.
struct WaveCase {
  WaveCase() : scene() {
    wave = Make<DEWaveDeformerProp>(scene.scene, DESceneObject::kWaveDeformerProp);
    wave->AddDeformerParms();
    // Channel values reach the prop's fields only when the channels are applied. Tests can then
    // overwrite a field such as phase or stretch directly, because Moves does not apply the
    // channels again.
    for (long i = 0; i < wave->NumParms(); ++i) wave->Parms().GetAt(static_cast<int>(i))->DoFunction(1.0f);
    float identity[4][4];
    MAT_Identity(identity);
    Place(wave.get(), identity);
    actor = Make<DEActor3D>(scene.scene, DESceneObject::kProp);
    Place(actor.get(), identity);
  }
  // The moves along y of points on the x axis at the given distances.
  std::vector<float> Moves(const std::vector<float>& at, float strength = 1.0f, float weight = 1.0f) {
    std::vector<VERTEX> v;
    for (float x : at) v.push_back(VERTEX{x, 0, 0});
    std::vector<float> w(at.size(), weight);
    wave->MungeVerts(v.data(), static_cast<long>(v.size()), strength, nullptr, w.data(), actor.get(), nullptr, false);
    std::vector<float> out;
    for (const VERTEX& p : v) out.push_back(p.y);
    return out;
  }
  // Declared first and therefore destroyed last, so the scene outlives the wave and the actor that
  // were created in it.
  detest::ReadingScene scene;
  std::unique_ptr<DEWaveDeformerProp> wave;
  std::unique_ptr<DEActor3D> actor;
};

}  // namespace

TEST(WaveDeformer, ChannelsAsCreated) {
  WaveCase c;
  const struct {
    int code;
    const char* name;
    float value;
  } rows[] = {{62, "Phase", 0}, {50, "Amplitude", 0.05f}, {52, "Wavelength", 0.25f}, {53, "Stretch", 0},
              {63, "Amp Noise", 0}, {51, "Freq Noise", 0}, {54, "Sinusoidal", 1}, {55, "Square", 0},
              {56, "Triangular", 0}, {57, "Turbulence", 0}, {64, "Offset", 0.5f}};
  // This is an ASSERT because the loop below reads the first eleven channels by position. Their
  // order is part of what is tested, not just their presence.
  ASSERT_EQ(c.wave->NumParms(), 19);
  for (int i = 0; i < 11; ++i) {
    DEParm* p = c.wave->Parms().GetAt(i);
    EXPECT_EQ(p->Code(), rows[i].code) << i;
    EXPECT_STREQ(p->GetInternalName(), rows[i].name);
    EXPECT_FLOAT_EQ(p->Value(), rows[i].value) << rows[i].name;
  }
  DEParm* zScale = c.wave->FindParmByCode(9);
  ASSERT_NE(zScale, nullptr);
  EXPECT_FLOAT_EQ(zScale->Value(), 0.6f);
  EXPECT_TRUE(zScale->IsHidden());
  EXPECT_EQ(c.wave->FindParmByCode(7), nullptr) << "no x scale";
  EXPECT_FLOAT_EQ(c.wave->amplitude, 0.05f) << "applying copies the channels into the prop";
  EXPECT_FLOAT_EQ(c.wave->waveLength, 0.25f);
  EXPECT_FALSE(c.wave->CanDoWorldSpace());
}

TEST(WaveDeformer, SinusoidalProfile) {
  WaveCase c;
  // The profile is -amplitude * cos(2 * pi * x / waveLength). With 0.05 and 0.25, x = 0 gives the
  // trough at -0.05, a quarter wave at 0.0625 gives 0, half a wave at 0.125 gives the crest, and a
  // full wave at 0.25 is a trough again.
  const std::vector<float> moves = c.Moves({0.0f, 0.0625f, 0.125f, 0.25f});
  EXPECT_NEAR(moves[0], -0.05f, 1e-6);
  EXPECT_NEAR(moves[1], 0.0f, 1e-6);
  EXPECT_NEAR(moves[2], 0.05f, 1e-6);
  EXPECT_NEAR(moves[3], -0.05f, 1e-6);
  EXPECT_NEAR(c.Moves({0.125f}, 0.5f)[0], 0.025f, 1e-6) << "strength 0.5 moves half-way";
  EXPECT_EQ(c.Moves({0.125f}, 1.0f, 0.0f)[0], 0.0f) << "weight 0 moves nothing";
  c.wave->phase = 1.0f;  // a phase channel of 0.5 shifts by one cell
  EXPECT_NEAR(c.Moves({0.0f})[0], 0.05f, 1e-6);
}

// The waves start where the prop stands, whatever the deformed actor's own
// placement: with the prop at x = 0.3 and the actor moved by -0.1, the
// point at the actor's x = 0.4 lies on the prop's origin and the one at
// 0.525 a cell further, for both ways of measuring.
TEST(WaveDeformer, MeasuredFromWhereThePropStands) {
  for (const int type : {0, 2}) {
    WaveCase c;
    c.wave->SetWaveType(type);
    float m[4][4];
    Translation(m, 0.3f, 0, 0);
    Place(c.wave.get(), m);
    Translation(m, -0.1f, 0, 0);
    Place(c.actor.get(), m);
    // The points lie 0, half and one cell of 0.125 from the prop. If distances were taken from the
    // actor's own origin, 0.4 would be 3.2 cells out and the first move would be about 0.04, not
    // -0.05.
    const std::vector<float> moves = c.Moves({0.4f, 0.4625f, 0.525f});
    EXPECT_NEAR(moves[0], -0.05f, 1e-5) << "type " << type;
    EXPECT_NEAR(moves[1], 0.0f, 1e-5) << "type " << type;
    EXPECT_NEAR(moves[2], 0.05f, 1e-5) << "type " << type;
  }
}

TEST(WaveDeformer, SquareStretchTypesAndNoise) {
  WaveCase c;
  c.wave->sinusoidalWeight = 0.0f;
  c.wave->rectangularWeight = 1.0f;
  // Cells are 0.125 long: first and second half of cell 0, then of cell 1.
  const std::vector<float> square = c.Moves({0.03f, 0.09f, 0.155f, 0.22f});
  EXPECT_NEAR(square[0], -0.05f, 1e-6);
  EXPECT_NEAR(square[1], 0.05f, 1e-6);
  EXPECT_NEAR(square[2], 0.05f, 1e-6);
  EXPECT_NEAR(square[3], -0.05f, 1e-6);
  // Triangular with stretch 0.5: u 0.25 becomes 0.4.
  c.wave->rectangularWeight = 0.0f;
  c.wave->triangularWeight = 1.0f;
  c.wave->stretch = 0.5f;
  // The triangular profile runs in a straight line from -amplitude to +amplitude over a rising
  // cell, so a u of 0.4 gives 0.05 * (2 * 0.4 - 1) = -0.01.
  EXPECT_NEAR(c.Moves({0.25f * 0.125f})[0], 0.05f * 2.0f * (0.4f - 0.5f), 1e-6);
  c.wave->stretch = -0.5f;
  // For a negative stretch s the position becomes u * (1 + s) / (1 + s * u): 0.25 * 0.5 / 0.875 is
  // about 0.143, so the move is about -0.036. At s = -1 and u = 1 this form turns into 0 / 0, the
  // case tested further down.
  EXPECT_NEAR(c.Moves({0.25f * 0.125f})[0], 0.05f * 2.0f * (0.25f * 0.5f / 0.875f - 0.5f), 1e-6);
  c.wave->stretch = 0.0f;
  // Turbulence: the same vertex always gets the same noise.
  c.wave->turbulence = 0.7f;
  EXPECT_EQ(c.Moves({0.3f})[0], c.Moves({0.3f})[0]);
  c.wave->turbulence = 0.0f;
  // Freq Noise above 1 lets boundaries cross: moves stay finite.
  c.wave->frequencyNoise = 5.0f;
  c.wave->amplitudeNoise = 3.0f;
  for (float y : c.Moves({0.01f, 0.2f, 0.33f, 0.41f, 1.7f})) EXPECT_TRUE(std::isfinite(y));
  c.wave->frequencyNoise = 0.0f;
  c.wave->amplitudeNoise = 0.0f;
  // Type 2 measures from the YZ plane: both sides alike; type 1 moves nothing.
  c.wave->SetWaveType(2);
  const std::vector<float> sides = c.Moves({-0.125f, 0.125f});
  EXPECT_FLOAT_EQ(sides[0], sides[1]);
  c.wave->SetWaveType(1);
  EXPECT_EQ(c.Moves({0.125f})[0], 0.0f);
  // Pins the noise value for 0, about 0.641. A change in the noise function would alter the shape
  // of saved waves that use it, even though repeated calls would still agree with each other.
  EXPECT_NEAR(DEWaveNoise(0), 1376312589.0 / 2147483648.0, 1e-12);
}

// The stretch channel goes down to -1, where the end of a falling cell is
// 0 / 0: a vertex there (distance 0.125, 0.375 from the prop, t an odd
// whole number) must move as it does for a stretch just above -1, not
// become no number at all.
TEST(WaveDeformer, StretchAtItsLowerLimitMovesEveryVertex) {
  WaveCase c;
  const std::vector<float> at = {0.0f, 0.03f, 0.125f, 0.2f, 0.25f, 0.375f};
  // The reference values come from a stretch close enough to the limit that they differ from it by
  // less than the 1e-5 tolerance, yet far enough away to keep the division defined.
  c.wave->stretch = -0.99999f;
  const std::vector<float> near = c.Moves(at);
  c.wave->stretch = -1.0f;
  const std::vector<float> limit = c.Moves(at);
  for (size_t i = 0; i < at.size(); ++i) {
    ASSERT_TRUE(std::isfinite(limit[i])) << at[i];
    EXPECT_NEAR(limit[i], near[i], 1e-5) << at[i];
  }
  EXPECT_NEAR(limit[2], 0.05f, 1e-6);
  // At distance 0.03 the vertex is 0.24 into a rising cell. A stretch of -1 pulls each position
  // before the cell's end back to 0, so the vertex sits in the trough at -0.05.
  EXPECT_NEAR(limit[1], -0.05f, 1e-6);
}

// ---- the magnet ----

namespace {

// The base stands at the origin and the magnet one unit above it, so a vertex with full weight and
// strength is lifted by exactly 1. Each smaller lift in the test can be read directly as the
// blended share.
struct MagnetCase {
  MagnetCase() {
    magnet = Make<DEMagnetDeformerProp>(scene.scene, DESceneObject::kMagnetDeformerProp);
    base = Make<DEBaseProp>(scene.scene, DESceneObject::kBaseProp);
    actor = Make<DEActor3D>(scene.scene, DESceneObject::kProp);
    float m[4][4];
    MAT_Identity(m);
    Place(base.get(), m);
    Place(actor.get(), m);
    Translation(m, 0, 1, 0);
    Place(magnet.get(), m);
    magnet->SetBase(base.get());
  }
  // Members are destroyed in reverse order, so the base goes before the magnet. Clearing the link
  // here, while both exist, keeps the magnet from being left with a pointer to a deleted base.
  ~MagnetCase() { magnet->SetBase(nullptr); }
  // Starts from a fresh vertex on each call and returns its height. x must stay at 0.5, since the
  // magnet differs from its base only along y.
  float Lift(bool world, unsigned char perVertex, float weight, float strength) {
    magnet->SetTransformPerVertex(perVertex);
    VERTEX v{0.5f, 0, 0};
    magnet->MungeVerts(&v, 1, strength, nullptr, &weight, actor.get(), nullptr, world);
    EXPECT_FLOAT_EQ(v.x, 0.5f);
    return v.y;
  }
  detest::ReadingScene scene;
  std::unique_ptr<DEMagnetDeformerProp> magnet;
  std::unique_ptr<DEBaseProp> base;
  std::unique_ptr<DEActor3D> actor;
};

}  // namespace

TEST(MagnetDeformer, FourPathsBlendByWeightAndStrength) {
  MagnetCase c;
  const struct {
    bool world;
    unsigned char perVertex;
  } paths[] = {{true, 1}, {true, 0}, {false, 1}, {false, 0}};
  for (const auto& p : paths) {
    EXPECT_NEAR(c.Lift(p.world, p.perVertex, 1.0f, 1.0f), 1.0f, 1e-6) << p.world << int(p.perVertex);
    EXPECT_NEAR(c.Lift(p.world, p.perVertex, 0.5f, 1.0f), 0.5f, 1e-6) << p.world << int(p.perVertex);
    EXPECT_EQ(c.Lift(p.world, p.perVertex, 0.0f, 1.0f), 0.0f) << p.world << int(p.perVertex);
    EXPECT_NEAR(c.Lift(p.world, p.perVertex, 1.0f, 0.5f), 0.5f, 1e-6)
        << "strength halves every path, the whole local one too";
    // A strength this small counts as none: the result must be exactly 0, where plain scaling
    // would leave a lift of about 0.000001.
    EXPECT_EQ(c.Lift(p.world, p.perVertex, 1.0f, 0.000001f), 0.0f);
  }
  // A base scaled to nothing cannot be inverted: world per-vertex moves nothing.
  float flat[4][4];
  MAT_Identity(flat);
  flat[0][0] = flat[1][1] = flat[2][2] = 0.0f;
  Place(c.base.get(), flat);
  EXPECT_EQ(c.Lift(true, 1, 1.0f, 1.0f), 0.0f);
  // Without a base nothing moves.
  c.magnet->SetBase(nullptr);
  EXPECT_EQ(c.Lift(false, 1, 1.0f, 1.0f), 0.0f);
  // The partial matrix blends toward the identity.
  float m[4][4], half[4][4];
  Translation(m, 2, 4, 6);
  m[0][0] = 3.0f;
  CalcPartialMat(m, half, 0.5f);
  // Half-way between 3 and the identity's 1 is 2, and the y offset goes from 4 to 2. The corner
  // element is 1 in both matrices and stays 1.
  EXPECT_FLOAT_EQ(half[0][0], 2.0f);
  EXPECT_FLOAT_EQ(half[3][1], 2.0f);
  EXPECT_FLOAT_EQ(half[3][3], 1.0f);
}

// ---- a scene with deformer props, written and read back ----

namespace {

// A 5 x 5 grid of 1 x 1 in the x-z plane.
std::string GridObj() {
  std::string obj;
  for (int z = 0; z < 5; ++z)
    for (int x = 0; x < 5; ++x) obj += "v " + std::to_string(x * 0.25) + " 0 " + std::to_string(z * 0.25) + "\n";
  obj += "g plane\nusemtl Preview\n";
  for (int z = 0; z < 4; ++z)
    for (int x = 0; x < 4; ++x) {
      // OBJ indexes start at 1, and a row holds five vertices, so the corner in the next row is a
      // + 5. The first cell is 1 2 7 6 and the last, at x = 3 and z = 3, is 19 20 25 24.
      const int a = z * 5 + x + 1;
      obj += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + 6) + " " +
             std::to_string(a + 5) + "\n";
    }
  return obj;
}

// The order matters: scene transforms first, then the plane's channels, which run the deformers,
// then the world-space vertices made from the result. The vertices are copied out, so they can be
// compared after the scene has gone. A missing plane or missing vertices give an empty list.
std::vector<VERTEX> PosedWorld(DEScene& scene) {
  scene.RecomputeSceneTransforms();
  DEActor3D* plane = scene.GetActorByInternalName("plane");
  EXPECT_NE(plane, nullptr);
  if (!plane) return {};
  plane->ApplyParms();
  plane->ComputeWorldSpaceVerts(false);
  const VERTEX* world = plane->WorldSpaceVerts();
  EXPECT_NE(world, nullptr);
  return world ? std::vector<VERTEX>(world, world + plane->Geom()->numbVerts) : std::vector<VERTEX>();
}

// A failed save is recorded as a test failure but does not stop the test. The file's bytes are
// returned so that two saves can be compared as text.
std::string Save(DEScene& scene, const std::string& path) {
  std::string error;
  EXPECT_TRUE(DESaveSceneFile(&scene, path.c_str(), false, &error)) << error;
  return testsupport::ReadBytes(path);
}

}  // namespace

TEST(DeformerScene, WrittenAndReadBackDeformsAlike) {
  testsupport::TempFolder folder;
  testsupport::WriteBytes(folder.Path() + "/grid.obj", GridObj());
  const std::string source = folder.Path() + "/source.dv3";
  testsupport::WriteBytes(source, "{\nversion\n{\nnumber 4.5\n}\nprop plane\n{\nobjFileGeom 0 0 " + folder.Path() +
                                      "/grid.obj\nname Plane\nbend 1\n}\n}\n");
  std::vector<VERTEX> before;
  std::string first;
  {
    detest::ReadingScene s;
    ASSERT_EQ(s.scene.ReadScript(source.c_str(), 0, nullptr, 0, 0, 1), 0);
    DEActor3D* plane = s.scene.GetActorByInternalName("plane");
    ASSERT_NE(plane, nullptr);
    char magnetName[] = "Mag";
    char waveName[] = "Wave";
    s.scene.AddDeformer(plane, magnetName, DESceneObject::kMagnetDeformerProp, DESceneObject::kSphereZoneProp);
    s.scene.AddDeformer(plane, waveName, DESceneObject::kWaveDeformerProp, DESceneObject::kPlainObject);
    // The props are looked up by the names AddDeformer made, the given name followed by a number.
    // The same names are expected in the saved lines below.
    auto* magnet = dynamic_cast<DEMagnetDeformerProp*>(s.scene.GetActorByInternalName("Mag 1"));
    auto* wave = dynamic_cast<DEWaveDeformerProp*>(s.scene.GetActorByInternalName("Wave 1"));
    ASSERT_TRUE(magnet && wave);
    ASSERT_NE(magnet->FindParmByCode(5), nullptr);
    // The change is made before both the posing and the saving, so the positions in before and the
    // text in first describe the same state.
    magnet->FindParmByCode(5)->SetValue(0.2f);
    wave->SetAlongNormals(0);
    before = PosedWorld(s.scene);
    first = Save(s.scene, folder.Path() + "/first.dv3");
  }
  ASSERT_FALSE(before.empty());
  float moved = 0.0f;
  for (const VERTEX& v : before) moved = std::max(moved, std::fabs(v.y));
  // Without this check the comparison after reading back would also pass for a flat plane on which
  // no deformer worked.
  EXPECT_GT(moved, 0.05f) << "the deformers move the plane";
  for (const char* line : {"\nmagnetDeformerProp Mag 1\n\t{\n", "\nwaveDeformerProp Wave 1\n\t{\n", "\tdeformTarget plane\n",
                           "\tbaseProp Mag Base 1\n", "\taddZone Mag Zone 1\n", "\ttransformPerVertex 1\n",
                           "\twaveType 0\n", "\talongNormals 0\n", "\nsphereZoneProp Mag Zone 1\n\t{\n",
                           "\tbuildSphere\n", "\tnewFalloffCurve\n", "\twaveAmplitude Amplitude\n"})
    EXPECT_NE(first.find(line), std::string::npos) << line;

  detest::ReadingScene s;
  ASSERT_EQ(s.scene.ReadScript((folder.Path() + "/first.dv3").c_str(), 0, nullptr, 0, 0, 1), 0);
  const std::vector<VERTEX> after = PosedWorld(s.scene);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_NEAR(after[i].x, before[i].x, 1e-5) << i;
    EXPECT_NEAR(after[i].y, before[i].y, 1e-5) << i;
    EXPECT_NEAR(after[i].z, before[i].z, 1e-5) << i;
  }
  const std::string second = Save(s.scene, folder.Path() + "/second.dv3");
  // The prop and deformer lines come back as they were written.
  const auto lines = [](const std::string& text) {
    std::string kept;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      for (const char* key : {"DeformerProp ", "sphereZoneProp ", "baseProp ", "deformTarget ", "addZone ",
                              "transformPerVertex ", "waveType ", "alongNormals ", "deformerProp ", "falloffCpt ",
                              "zoneMap ", "usingGroups ", "usesWeightMap ", "buildSphere"})
        if (line.find(key) != std::string::npos) {
          kept += line + "\n";
          break;
        }
      at = end + 1;
    }
    return kept;
  };
  // The first save comes from a scene built by calls and the second from one that was read, so
  // only the chosen lines have to match here. From then on both scenes come from files, and the
  // third save must equal the second in full.
  EXPECT_EQ(lines(second), lines(first));
  // Read once more: the whole text stays.
  detest::ReadingScene again;
  ASSERT_EQ(again.scene.ReadScript((folder.Path() + "/second.dv3").c_str(), 0, nullptr, 0, 0, 1), 0);
  EXPECT_EQ(Save(again.scene, folder.Path() + "/third.dv3"), second);
}

// Two zone props painting with maps named alike but for a leading quote:
// read back, each zone names its own map again (the quote kept), as the
// actors' weightMap blocks name the maps.
TEST(ZoneProps, MapNamesWithALeadingQuoteStayTheirOwn) {
  testsupport::TempFolder folder;
  const std::string source = folder.Path() + "/source.dv3";
  testsupport::WriteBytes(source, "{\nsphereZoneProp zoneA\n{\nusesWeightMap 1\n}\n"
                                  "sphereZoneProp zoneB\n{\nusesWeightMap 1\n}\n}\n");
  const struct {
    const char* zone;
    const char* map;
  } zones[] = {{"zoneA", "\"paint"}, {"zoneB", "paint"}};
  {
    detest::ReadingScene s;
    ASSERT_EQ(s.scene.ReadScript(source.c_str(), 0, nullptr, 0, 0, 1), 0);
    for (const auto& z : zones) {
      // The maps get their names through the zones after reading, because the source text only
      // switches weight maps on and names none. The names differ by one character: a reader that
      // stripped the leading quote would give both zones the map paint.
      auto* zone = dynamic_cast<DEZoneProp*>(s.scene.GetActorByInternalName(z.zone));
      ASSERT_NE(zone, nullptr) << z.zone;
      zone->SetWeightMapName(BString(z.map));
    }
    Save(s.scene, folder.Path() + "/first.dv3");
  }
  // A new scene is read here, so the names checked below can only have come from the file and not
  // from the zones set up above.
  detest::ReadingScene s;
  ASSERT_EQ(s.scene.ReadScript((folder.Path() + "/first.dv3").c_str(), 0, nullptr, 0, 0, 1), 0);
  for (const auto& z : zones) {
    auto* zone = dynamic_cast<DEZoneProp*>(s.scene.GetActorByInternalName(z.zone));
    ASSERT_NE(zone, nullptr) << z.zone;
    EXPECT_STREQ(zone->WeightMapName().c_str(), z.map) << z.zone;
  }
}

// A zone prop deleted while a wave uses it: the wave's channel drops it first,
// and the scene still poses and saves.
TEST(DeformerScene, ZoneDeletedWhileAWaveUsesIt) {
  testsupport::TempFolder folder;
  testsupport::WriteBytes(folder.Path() + "/grid.obj", GridObj());
  const std::string source = folder.Path() + "/source.dv3";
  testsupport::WriteBytes(source, "{\nprop plane\n{\nobjFileGeom 0 0 " + folder.Path() + "/grid.obj\nbend 1\n}\n}\n");
  detest::ReadingScene s;
  ASSERT_EQ(s.scene.ReadScript(source.c_str(), 0, nullptr, 0, 0, 1), 0);
  DEActor3D* plane = s.scene.GetActorByInternalName("plane");
  ASSERT_NE(plane, nullptr);
  char waveName[] = "Wave";
  s.scene.AddDeformer(plane, waveName, DESceneObject::kWaveDeformerProp, DESceneObject::kSphereZoneProp);
  auto* wave = dynamic_cast<DEWaveDeformerProp*>(s.scene.GetActorByInternalName("Wave 1"));
  ASSERT_NE(wave, nullptr);
  ASSERT_EQ(wave->Zones().size(), 1u);
  // This pointer is only good until DeleteProp. After that the test looks at the wave and its
  // channel, not at the zone.
  DEZoneProp* zone = wave->Zones()[0];
  DEDeformerPropParm* channel = wave->ParmForAttachedToActor(plane);
  ASSERT_NE(channel, nullptr);
  // The zone is held in two places, the wave's zone list and the channel attached to the plane.
  // Both must be emptied by the deletion, since posing would otherwise work with a deleted zone.
  ASSERT_EQ(channel->NumZoneRecords(), 1);
  // DeleteProp is not handed the zone itself, so the zone has to be selected first.
  s.scene.SelectActor(zone, false, false);
  s.scene.DeleteProp(0, false);
  EXPECT_TRUE(wave->Zones().empty());
  EXPECT_EQ(channel->NumZoneRecords(), 0);
  EXPECT_FALSE(PosedWorld(s.scene).empty());
  const std::string text = Save(s.scene, folder.Path() + "/saved.dv3");
  EXPECT_EQ(text.find("sphereZoneProp"), std::string::npos);
  // A leftover addZone line would name a prop that is no longer in the file.
  EXPECT_EQ(text.find("addZone"), std::string::npos);
}

// Zone props of files from older builds: scale channels with a negative
// lower limit get 0.0001 and enforced limits.
TEST(ZoneProps, OldFilesRaiseNegativeScaleLimits) {
  testsupport::TempFolder folder;
  const std::string path = folder.Path() + "/old.dv3";
  // Both files are the same apart from the build number, and both give the channel a lower limit
  // of -2. Build 818 has it raised to 0.0001 with limits enforced; build 30000 keeps -2 and is
  // left without enforcement, so the correction must depend on the build.
  for (const int build : {818, 30000}) {
    testsupport::WriteBytes(path, "{\nversion\n{\nnumber 4.5\nbuild " + std::to_string(build) +
                                      "\n}\nsphereZoneProp zone\n{\nchannels\n{\npropagatingScale scale\n{\n"
                                      "min -2\n}\n}\n}\n}\n");
    detest::ReadingScene s;
    ASSERT_EQ(s.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
    DEActor3D* zone = s.scene.GetActorByInternalName("zone");
    ASSERT_NE(zone, nullptr);
    DEParm* scale = zone->FindParmByInternalName("scale");
    ASSERT_NE(scale, nullptr) << build;
    EXPECT_FLOAT_EQ(scale->MinValue(), build == 818 ? 0.0001f : -2.0f) << build;
    EXPECT_EQ((scale->Flags() & kParmForceLimits) != 0, build == 818) << build;
  }
}
