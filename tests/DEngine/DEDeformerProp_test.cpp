// Deformer props: the channel each deformed actor carries, its zone weights,
// the local and world-space passes, the scene-file block and the
// diagnostics.
#include "DEDeformerProp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../TestSupport/TempFolder.h"
#include "../TestSupport/TestFiles.h"
#include "BFile.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEIOFlags.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "DETargetParm.h"
#include "DEUniverse.h"
#include "DEWeightMap.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_OBJ.h"
#include "MAT.h"

namespace {

using figtest::FigureScene;

void Translation(float m[4][4], float x, float y, float z) {
  MAT_Identity(m);
  m[3][0] = x;
  m[3][1] = y;
  m[3][2] = z;
}

// Places an actor at m (no scale): its world and vertex matrices and their
// inverses.
void Place(DEActor3D* a, const float m[4][4]) {
  memcpy(a->fWorldMat, m, sizeof a->fWorldMat);
  memcpy(a->fVertexWorldMat, m, sizeof a->fVertexWorldMat);
  a->CalcInverse();
}

// The default falloff curve's value at d, as a fresh zone gives it.
float Falloff(float d) {
  DESphereZoneProp zone(static_cast<DESceneObject::ID>(21), nullptr, nullptr);
  zone.IZoneProp();
  return zone.GetFalloffValue(d);
}

template <class T>
T* Make(DEScene& scene, int id) {
  return dynamic_cast<T*>(DEScene::CreateObject(id, &scene, nullptr));
}

// A magnet (with base) and a zone prop in the figure scene; the magnet is
// lifted by (0, 1, 0) above its base.
struct MagnetScene : FigureScene {
  MagnetScene() {
    magnet = Make<DEMagnetDeformerProp>(scene, 18);
    magnet->SetInternalName("mag", false, false);
    magnet->SetName("Magnet", false, false);
    base = Make<DEProp>(scene, 16);
    magnet->SetBase(base);
    float m[4][4];
    Translation(m, 0, 1, 0);
    magnet->SetWorldMatrix(m, 0);
    Place(magnet, m);
    Translation(m, 0, 0, 0);
    base->SetWorldMatrix(m, 0);
    Place(base, m);
  }
  ~MagnetScene() {
    // The props go before the figure's body parts, whose channels they own a
    // link to.
    delete magnet;
    delete base;
    for (DESceneObject* z : zones) delete z;
  }
  // A sphere zone about the origin whose surface lies at radius.
  DESphereZoneProp* AddSphereZone(const char* name, float radius) {
    DESphereZoneProp* z = Make<DESphereZoneProp>(scene, 21);
    z->SetInternalName(name, false, false);
    float m[4][4];
    MAT_Identity(m);
    for (int k = 0; k < 3; ++k) m[k][k] = radius;
    Place(z, m);
    zones.push_back(z);
    return z;
  }
  std::vector<VERTEX> Rest(DEActor3D* a) { return std::vector<VERTEX>(a->Geom()->verts, a->Geom()->verts + 4); }

  DEMagnetDeformerProp* magnet;
  DEProp* base;
  std::vector<DESceneObject*> zones;
};

TEST(DeformerPropChannel, AttachingMakesOneChannelPerActor) {
  MagnetScene s;
  DEDeformerPropParm* c = s.magnet->AttachToActor(s.chest, false);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(s.magnet->AttachToActor(s.chest, false), c);
  EXPECT_EQ(s.magnet->Channels().size(), 1u);
  EXPECT_EQ(c->Code(), 49);
  EXPECT_EQ(c->Deformer(), s.magnet);
  EXPECT_STREQ(c->GetInternalName(), "mag");
  EXPECT_FLOAT_EQ(c->Value(), 1.0f);
  EXPECT_TRUE(c->IsUserDeletable());
  EXPECT_EQ(s.chest->FindParmByCode(49), c);
  EXPECT_EQ(s.magnet->ParmForAttachedToActor(s.chest), c);
  EXPECT_EQ(s.magnet->ParmForAttachedToActor(s.head), nullptr);
  EXPECT_EQ(s.magnet->LastAttachedActor(), s.chest);
  std::unique_ptr<std::vector<DEActor3D*>> targets(s.magnet->MakeTargetActorList());
  ASSERT_EQ(targets->size(), 1u);
  EXPECT_EQ((*targets)[0], s.chest);
}

TEST(DeformerPropChannel, ZoneRecordsAreAddedOnce) {
  MagnetScene s;
  DEDeformerPropParm* c = s.magnet->AttachToActor(s.chest, false);
  DESphereZoneProp* z = s.AddSphereZone("zone:1", 1);
  s.magnet->AddZone(z);
  s.magnet->AddZone(z);
  EXPECT_EQ(s.magnet->Zones().size(), 1u);
  EXPECT_EQ(z->UseCount(), 1);
  ASSERT_EQ(c->NumZoneRecords(), 1);
  EXPECT_EQ(c->ZoneRecord(0)->combineStyle, 1);
  EXPECT_EQ(c->ZoneRecord(0)->weights.size(), 4u);
  // The same zone from another figure's copy adds no record.
  DESphereZoneProp* twin = s.AddSphereZone("zone:2", 1);
  s.magnet->AddZone(twin);
  EXPECT_EQ(s.magnet->Zones().size(), 2u);
  EXPECT_EQ(c->NumZoneRecords(), 1);
  // A channel attached later gets every zone.
  DEDeformerPropParm* h = s.magnet->AttachToActor(s.head, false);
  EXPECT_EQ(h->NumZoneRecords(), 1);
  s.magnet->RemoveZone(z);
  EXPECT_EQ(c->NumZoneRecords(), 0);
  EXPECT_EQ(z->UseCount(), 0);
  EXPECT_TRUE(z->UsedBy().empty());
}

TEST(DeformerPropChannel, LocalPassMovesByTheMagnetAndTheWeights) {
  struct Case {
    const char* what;
    float value;
    bool zone;
    float lift[4];  // y moved of the chest's four vertices
  };
  // Chest vertices: (1,1,0) (0,1,0) (0,2,0) (1,2,0). The zone's surface
  // lies at 2.4 from the origin: the falloff curve at distance / 2.4.
  const float r = 2.4f;
  const Case cases[] = {
      {"no zone: every vertex weight 1", 1.0f, false, {1, 1, 1, 1}},
      {"half the value", 0.5f, false, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"a value below 1e-5 does nothing", 0.000005f, false, {0, 0, 0, 0}},
      {"sphere zone",
       1.0f,
       true,
       {Falloff(std::sqrt(2.0f) / r), Falloff(1 / r), Falloff(2 / r), Falloff(std::sqrt(5.0f) / r)}},
  };
  for (const Case& k : cases) {
    MagnetScene s;
    s.figure->SetUsesWorldSpaceMagnets(false);
    DEDeformerPropParm* c = s.magnet->AttachToActor(s.chest, false);
    if (k.zone) s.magnet->AddZone(s.AddSphereZone("zone", r));
    c->SetValue(k.value);
    std::vector<VERTEX> v = s.Rest(s.chest);
    const std::vector<VERTEX> rest = v;
    VERTEX offset{0, 0, 0};
    c->DoVertMunge(v.data(), 4, &offset);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(v[i].y - rest[i].y, k.lift[i], 1e-5) << k.what << " vertex " << i;
      EXPECT_FLOAT_EQ(v[i].x, rest[i].x) << k.what;
    }
    // Not in world space: the world-space pass has nothing to do.
    EXPECT_EQ(c->DoWorldVertMunge(v.data(), 4), 0) << k.what;
  }
}

TEST(DeformerPropChannel, PassesOfAMismatchedCountLeaveTheVertices) {
  MagnetScene s;
  DEDeformerPropParm* c = s.magnet->AttachToActor(s.chest, false);
  std::vector<VERTEX> v = s.Rest(s.chest);
  const std::vector<VERTEX> rest = v;
  c->DoVertMunge(v.data(), 3, nullptr);
  EXPECT_EQ(c->DoWorldVertMunge(v.data(), 3), 0);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(v[i].y, rest[i].y);
  // Without the bend flag nothing moves either.
  s.chest->SetFlag(DEActor3D::kFlagBends, false);
  c->DoVertMunge(v.data(), 4, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(v[i].y, rest[i].y);
}

TEST(DeformerPropChannel, WorldSpaceFollowsTheFigureSetting) {
  for (bool worldMagnets : {true, false}) {
    MagnetScene s;
    s.figure->SetUsesWorldSpaceMagnets(worldMagnets);
    DEDeformerPropParm* c = s.magnet->AttachToActor(s.chest, false);
    std::vector<VERTEX> local = s.Rest(s.chest);
    c->DoVertMunge(local.data(), 4, nullptr);
    EXPECT_EQ(c->WorldSpace(), worldMagnets);
    EXPECT_EQ(c->DoInWorldSpace(), worldMagnets);
    std::vector<VERTEX> world = s.Rest(s.chest);
    const int moved = c->DoWorldVertMunge(world.data(), 4);
    EXPECT_EQ(moved, worldMagnets ? 1 : 0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ(local[i].y - s.chest->Geom()->verts[i].y, worldMagnets ? 0.0f : 1.0f) << worldMagnets;
      EXPECT_FLOAT_EQ(world[i].y - s.chest->Geom()->verts[i].y, worldMagnets ? 1.0f : 0.0f) << worldMagnets;
    }
    // The world-space pass runs once per local pass.
    EXPECT_EQ(c->DoWorldVertMunge(world.data(), 4), 0);
  }
}

TEST(DeformerPropChannel, SeveralZonesCombineByTheirStyles) {
  MagnetScene s;
  DEDeformerPropParm* c = s.magnet->AttachToActor(s.chest, false);
  DESphereZoneProp* a = s.AddSphereZone("a", 2.4f);
  DESphereZoneProp* b = s.AddSphereZone("b", 1000.0f);  // about 1 everywhere
  c->AddZone(a, 0, false);
  c->AddZone(b, 0, false);
  c->SetWeights(s.chest->Geom());
  ASSERT_EQ(c->Count(), 4);
  const float* w = c->CombinedWeights();
  ASSERT_NE(w, nullptr);
  // Products starting from 1: zone a's weights times zone b's.
  const float d[4] = {std::sqrt(2.0f), 1, 2, std::sqrt(5.0f)};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(w[i], Falloff(d[i] / 2.4f) * Falloff(d[i] / 1000.0f), 1e-5) << i;
}

TEST(DeformerPropChannel, UsesTheZoneWeightMapWhenAsked) {
  MagnetScene s;
  DESphereZoneProp* z = s.AddSphereZone("zone", 1000.0f);
  z->SetUsesWeightMap(true);
  z->SetWeightMapName(BString("paint"));
  s.magnet->AddZone(z);
  DEDeformerPropParm* c = s.magnet->AttachToActor(s.chest, true);
  DEWeightMap* map = s.chest->GetWeightMapByName("paint");
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(c->WeightMap(), map);
  const float painted[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  map->SetValues(painted, 4);
  c->SetWeights(s.chest->Geom());
  const float d[4] = {std::sqrt(2.0f), 1, 2, std::sqrt(5.0f)};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(c->CombinedWeights()[i], painted[i] * Falloff(d[i] / 1000.0f), 1e-6);
  EXPECT_STREQ(s.magnet->WeightMapName()->c_str(), "paint");
  c->ReleaseWeightMap();
  EXPECT_EQ(c->WeightMap(), nullptr);
  EXPECT_EQ(s.chest->GetWeightMapByName("paint"), nullptr);
}

TEST(DeformerPropChannel, DeletingTheZoneOrThePropUnlinks) {
  MagnetScene s;
  DEDeformerPropParm* c = s.magnet->AttachToActor(s.chest, false);
  DESphereZoneProp* z = s.AddSphereZone("zone", 1);
  s.magnet->AddZone(z);
  ASSERT_EQ(c->NumZoneRecords(), 1);
  s.zones.clear();
  delete z;
  EXPECT_EQ(c->NumZoneRecords(), 0);
  EXPECT_TRUE(s.magnet->Zones().empty());
  delete s.magnet;
  s.magnet = nullptr;
  EXPECT_EQ(s.chest->FindParmByCode(49), nullptr);
}

TEST(DeformerPropChannel, DeletingTheChannelLeavesTheProp) {
  MagnetScene s;
  DEDeformerPropParm* c = s.magnet->AttachToActor(s.chest, false);
  s.chest->DeleteParm(c, true);
  EXPECT_TRUE(s.magnet->Channels().empty());
}

TEST(DeformerPropChannel, WritesItsBlockUnlessTheFlagsSayNo) {
  MagnetScene s;
  DEDeformerPropParm* c = s.magnet->AttachToActor(s.chest, false);
  s.magnet->AddZone(s.AddSphereZone("zoneA", 1));
  testsupport::TempFolder folder;
  struct Case {
    int64_t flags;
    bool written;
  };
  const Case cases[] = {{0, true}, {0x2000, false}, {0x10000, false}, {0x4, false}, {0x100004, true}};
  for (const Case& k : cases) {
    const std::string path = folder.Path() + "/chan.txt";
    {
      BFile f(path.c_str(), "w");
      gIOFlags = k.flags;
      c->DoSave(&f);
      gIOFlags = 0;
    }
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!k.written) {
      EXPECT_TRUE(text.empty()) << k.flags;
      continue;
    }
    EXPECT_EQ(text.rfind("\t\tdeformerPropChan mag\n\t\t\t{\n", 0), 0u) << text;
    EXPECT_NE(text.find("\t\t\taddZone 1 zoneA\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\t\t\tdeformerProp mag\n\t\t\t}\n"), std::string::npos) << text;
  }
}

TEST(DeformerProp, OwnChannelsInTheirOrder) {
  MagnetScene s;
  s.magnet->AddDeformerParms();
  const int codes[10] = {10, 7, 8, 9, 2, 1, 3, 4, 5, 6};
  ASSERT_GE(s.magnet->NumParms(), 10);
  const long first = s.magnet->NumParms() - 10;
  for (int k = 0; k < 10; ++k) {
    DEParm* p = s.magnet->Parms().GetAt(static_cast<int>(first + k));
    EXPECT_EQ(p->Code(), codes[k]) << k;
    EXPECT_FLOAT_EQ(p->Value(), k < 4 ? 1.0f : 0.0f) << k;
    if (k < 4) {
      EXPECT_FLOAT_EQ(p->MinValue(), 0.001f);
    }
  }
}

TEST(DeformerProp, DiagnosticsNameBrokenLinks) {
  MagnetScene s;
  DEDeformerPropParm* c = s.magnet->AttachToActor(s.chest, false);
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  ValidateParmMagnets(c, f);
  s.magnet->SetBase(nullptr);
  ValidateActorMagnets(s.chest, f);
  fclose(f);
  EXPECT_EQ(std::string(text), "deformerPropChan mag missing base \r\n ");
  free(text);
}

TEST(DeformerProp, FigureCheckLogReplacesWhatStoodAtItsName) {
  MagnetScene s;
  s.magnet->AttachToActor(s.chest, false);
  s.magnet->SetBase(nullptr);
  testsupport::TempFolder folder;
  const std::string victim = folder.Path() + "/victim.txt";
  { std::ofstream(victim) << "keep"; }
  const std::string log = folder.Path() + "/checkFigureMagnets.log";
  ASSERT_EQ(symlink(victim.c_str(), log.c_str()), 0);
  DEUniverse::SetDravoTempPath(BPath(folder.Path().c_str(), BPath::kPosixPath));
  ValidateFigureMagnets(s.figure);
  DEUniverse::InitDravoTempPath();
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "deformerPropChan mag missing base \r\n ");
  struct stat st;
  ASSERT_EQ(lstat(log.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  std::ifstream kept(victim);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "keep");
}

}  // namespace

namespace {

// A scene to read texts into.
struct TextScene : figtest::BendScene {
  // Reads text as a scene file (with the read options flags); the result of
  // the read.
  int Read(const std::string& text, int64_t flags = 0) {
    const std::string path = folder.Path() + "/scene" + std::to_string(++count) + ".dv3";
    { std::ofstream(path) << text; }
    gIOFlags = flags;
    const int result = scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1);
    gIOFlags = 0;
    return result;
  }
  testsupport::TempFolder folder;
  int count = 0;
};

TEST(DeformerPropChannel, ReadFromASceneFile) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nmagnetDeformerProp mag\n{\n}\nsphereZoneProp zone\n{\n}\n"
           "actor a\n{\nchannels\n{\ndeformerPropChan mag\n{\naddZone 1 zone\naddZone 0 missing\n"
           "deformerProp mag\ndeformWorldSpace 1\n}\nrotateX r\n{\naddZone 1 zone\ndeformerProp mag\n}\n}\n}\n}\n"),
            0);
  DEMagnetDeformerProp* mag = dynamic_cast<DEMagnetDeformerProp*>(s.scene.GetActorByInternalName("mag"));
  DESphereZoneProp* zone = dynamic_cast<DESphereZoneProp*>(s.scene.GetActorByInternalName("zone"));
  DEActor3D* a = s.scene.GetActorByInternalName("a");
  ASSERT_TRUE(mag && zone && a);
  DEDeformerPropParm* c = dynamic_cast<DEDeformerPropParm*>(a->FindParmByInternalName("mag"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Code(), 49);
  EXPECT_EQ(c->Deformer(), mag);
  EXPECT_EQ(mag->ParmForAttachedToActor(a), c);
  ASSERT_EQ(c->NumZoneRecords(), 1);
  EXPECT_EQ(c->ZoneRecord(0)->zone, zone);
  EXPECT_EQ(c->ZoneRecord(0)->combineStyle, 1);
  EXPECT_TRUE(c->WorldSpace());
  // The same prop under another figure suffix keeps the binding; an unknown
  // one clears it.
  struct Case {
    const char* line;
    bool kept;
  };
  for (const Case& k : {Case{"mag:3", true}, Case{"nothing", false}}) {
    c->SetDeformer(mag);
    // Read in update mode: the actor and its channel are there already.
    ASSERT_EQ(s.Read(std::string("{\nactor a\n{\nchannels\n{\ndeformerPropChan mag\n{\ndeformerProp ") + k.line +
                         "\n}\n}\n}\n}\n",
                     1),
              0);
    DEDeformerPropParm* again = dynamic_cast<DEDeformerPropParm*>(a->FindParmByInternalName("mag"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Deformer() == mag, k.kept) << k.line;
  }
}

// A channel whose block names a second deformer after the one it was bound
// to (the last line wins) belongs to that one only: the first lets go of it,
// so deleting the first leaves the channel on its actor with the deformer it
// now has, and no deformer names the actor of another's channel as a target.
TEST(DeformerPropChannel, RebindingMovesTheChannelToTheOtherDeformer) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nmagnetDeformerProp heron\n{\n}\nwaveDeformerProp egret\n{\n}\n"
                   "actor a\n{\nchannels\n{\ndeformerPropChan pull\n{\ndeformerProp heron\n"
                   "deformerProp egret\n}\n}\n}\n"
                   "actor b\n{\nchannels\n{\ndeformerPropChan ripple\n{\ndeformerProp egret\n"
                   "deformerProp nothing\n}\n}\n}\n}\n"),
            0);
  auto* heron = dynamic_cast<DEDeformerProp*>(s.scene.GetActorByInternalName("heron"));
  auto* egret = dynamic_cast<DEDeformerProp*>(s.scene.GetActorByInternalName("egret"));
  DEActor3D* a = s.scene.GetActorByInternalName("a");
  DEActor3D* b = s.scene.GetActorByInternalName("b");
  ASSERT_TRUE(heron && egret && a && b);
  auto* pull = dynamic_cast<DEDeformerPropParm*>(a->FindParmByInternalName("pull"));
  auto* ripple = dynamic_cast<DEDeformerPropParm*>(b->FindParmByInternalName("ripple"));
  ASSERT_TRUE(pull && ripple);
  EXPECT_EQ(pull->Deformer(), egret);
  EXPECT_EQ(heron->ParmForAttachedToActor(a), nullptr);
  EXPECT_TRUE(heron->Channels().empty());
  std::unique_ptr<std::vector<DEActor3D*>> heronTargets(heron->MakeTargetActorList());
  EXPECT_TRUE(heronTargets->empty());
  EXPECT_EQ(egret->ParmForAttachedToActor(a), pull);
  // The channel that ends naming no deformer is no deformer's.
  EXPECT_EQ(ripple->Deformer(), nullptr);
  EXPECT_EQ(egret->ParmForAttachedToActor(b), nullptr);
  ASSERT_EQ(egret->Channels().size(), 1u);
  // Deleting the magnet takes no channel with it.
  s.scene.SelectActor(heron, false, false);
  s.scene.DeleteProp(0, false);
  ASSERT_EQ(s.scene.GetActorByInternalName("heron"), nullptr);
  EXPECT_EQ(a->FindParmByInternalName("pull"), pull);
  EXPECT_EQ(pull->Deformer(), egret);
  EXPECT_EQ(egret->ParmForAttachedToActor(a), pull);
  EXPECT_EQ(b->FindParmByInternalName("ripple"), ripple);
}

// Two actors each deformed by a magnet of its own within a zone of its own,
// the magnets and zones renamed with line breaks: the saved scene reads back
// with each actor's channel bound to its own magnet and zone again, under
// their names with the breaks as blanks.
TEST(DeformerPropChannel, PropsNamedWithLineBreaksStayBound) {
  std::string saved;
  {
    TextScene s;
    ASSERT_EQ(s.Read("{\nmagnetDeformerProp magA\n{\n}\nmagnetDeformerProp magB\n{\n}\n"
                     "sphereZoneProp zoneA\n{\n}\nsphereZoneProp zoneB\n{\n}\n"
                     "actor a\n{\nchannels\n{\ndeformerPropChan pullA\n{\naddZone 1 zoneA\ndeformerProp magA\n}\n}\n}\n"
                     "actor b\n{\nchannels\n{\ndeformerPropChan pullB\n{\naddZone 0 zoneB\ndeformerProp magB\n}\n}\n}\n}\n"),
              0);
    const std::pair<const char*, const char*> renames[] = {
        {"magA", "mag\nA"}, {"magB", "mag\r\nB"}, {"zoneA", "zone\nA"}, {"zoneB", "zone\nB"}};
    for (const auto& r : renames) {
      DEActor3D* prop = s.scene.GetActorByInternalName(r.first);
      ASSERT_NE(prop, nullptr) << r.first;
      prop->SetInternalName(r.second, false, false);
    }
    const std::string path = s.folder.Path() + "/saved.dv3";
    std::string error;
    ASSERT_TRUE(DESaveSceneFile(&s.scene, path.c_str(), false, &error)) << error;
    saved = testsupport::ReadBytes(path);
  }
  TextScene s;
  ASSERT_EQ(s.Read(saved), 0);
  const struct {
    const char* actor;
    const char* channel;
    const char* magnet;
    const char* zone;
    int style;
  } bindings[] = {{"a", "pullA", "mag A", "zone A", 1}, {"b", "pullB", "mag  B", "zone B", 0}};
  for (const auto& b : bindings) {
    SCOPED_TRACE(b.channel);
    DEActor3D* a = s.scene.GetActorByInternalName(b.actor);
    ASSERT_NE(a, nullptr);
    auto* c = dynamic_cast<DEDeformerPropParm*>(a->FindParmByInternalName(b.channel));
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->Deformer(), nullptr);
    EXPECT_STREQ(c->Deformer()->GetInternalName(), b.magnet);
    ASSERT_EQ(c->NumZoneRecords(), 1);
    ASSERT_NE(c->ZoneRecord(0)->zone, nullptr);
    EXPECT_STREQ(c->ZoneRecord(0)->zone->GetInternalName(), b.zone);
    EXPECT_EQ(c->ZoneRecord(0)->combineStyle, b.style);
  }
}

}  // namespace

namespace {

// The prop's own block names its base, zones and targets.
TEST(DeformerProp, ReadWithBaseZonesAndTargets) {
  TextScene s;
  ASSERT_EQ(s.Read("{\nactor a\n{\n}\nactor b\n{\nname Bee\n}\nbaseProp base\n{\n}\nsphereZoneProp zone\n{\n}\n"
           "magnetDeformerProp mag\n{\nbaseProp base\naddZone zone\naddZone a\ndeformTarget a\n"
           "deformTarget Bee\ndeformTarget nobody\n}\n}\n"),
            0);
  DEMagnetDeformerProp* mag = dynamic_cast<DEMagnetDeformerProp*>(s.scene.GetActorByInternalName("mag"));
  ASSERT_NE(mag, nullptr);
  EXPECT_EQ(mag->Base(), s.scene.GetActorByInternalName("base"));
  ASSERT_EQ(mag->Zones().size(), 1u);  // "a" is no zone prop
  EXPECT_EQ(mag->Zones()[0], s.scene.GetActorByInternalName("zone"));
  ASSERT_EQ(mag->Channels().size(), 2u);
  DEActor3D* a = s.scene.GetActorByInternalName("a");
  DEActor3D* b = s.scene.GetActorByInternalName("b");
  EXPECT_EQ(mag->Channels()[0]->Actor(), a);
  EXPECT_EQ(mag->Channels()[1]->Actor(), b);
  EXPECT_EQ(mag->Channels()[0]->NumZoneRecords(), 1);
  EXPECT_EQ(a->FindParmByCode(49), mag->Channels()[0]);
}

}  // namespace

namespace {

// The fuzzing seed of deformer props: a channel naming its prop before the
// prop is read, and two props on two actors; the scene then goes away with
// its props and channels in whatever order it keeps them.
TEST(DeformerProp, SeedSceneReadsAndGoesAway) {
  const std::string bytes =
      testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/fuzz/scene_text/deformer-props.bin");
  ASSERT_GT(bytes.size(), 2u);
  TextScene s;
  ASSERT_EQ(s.Read(bytes.substr(2)), 0);
  DEDeformerProp* mag = dynamic_cast<DEDeformerProp*>(s.scene.GetActorByInternalName("mag"));
  DEDeformerProp* wave = dynamic_cast<DEDeformerProp*>(s.scene.GetActorByInternalName("wave"));
  ASSERT_TRUE(mag && wave);
  DEActor3D* a = s.scene.GetActorByInternalName("a");
  DEActor3D* b = s.scene.GetActorByInternalName("b");
  // The channel read before its prop stays unbound; the prop's own target
  // line then attaches it to a as well.
  EXPECT_EQ(mag->ParmForAttachedToActor(a)->Actor(), a);
  DEDeformerPropParm* onB = dynamic_cast<DEDeformerPropParm*>(b->FindParmByInternalName("wave"));
  ASSERT_NE(onB, nullptr);
  EXPECT_EQ(onB->Deformer(), wave);
  EXPECT_EQ(onB->NumZoneRecords(), 1);
  EXPECT_EQ(wave->Channels().size(), 2u);
}

}  // namespace

namespace {

// Posing the figure runs both passes: the magnet's lift lands exactly once,
// in world space or in the body part's own space as the figure says.
TEST(DeformerPropChannel, PosedFigureIsMovedOnce) {
  for (bool worldMagnets : {true, false}) {
    MagnetScene s;
    s.figure->SetUsesWorldSpaceMagnets(worldMagnets);
    s.magnet->AttachToActor(s.chest, false);
    s.Pose();
    const VERTEX* world = s.chest->WorldSpaceVerts();
    ASSERT_NE(world, nullptr);
    for (int i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ(world[i].y, s.chest->Geom()->verts[i].y + 1.0f) << worldMagnets << " vertex " << i;
      EXPECT_FLOAT_EQ(world[i].x, s.chest->Geom()->verts[i].x) << worldMagnets;
    }
  }
}

}  // namespace

namespace {

// A morph made from the current shape holds the magnet's pull whether the
// figure's magnets work in world space or in the actor's own space, and the
// magnet keeps its own setting afterwards.
TEST(DeformerPropChannel, MorphFromTheCurrentShapeHoldsThePull) {
  for (bool worldMagnets : {true, false}) {
    MagnetScene s;
    s.figure->SetUsesWorldSpaceMagnets(worldMagnets);
    DEDeformerPropParm* c = s.magnet->AttachToActor(s.chest, false);
    s.Pose();
    auto* t = dynamic_cast<DETargetParm*>(s.chest->CreateMorphTargetFromCurrentState("Pulled"));
    ASSERT_NE(t, nullptr) << worldMagnets;
    for (int i = 0; i < 4; ++i) {
      const VERTEX* d = t->GetDelta(i, 0, false);
      ASSERT_NE(d, nullptr) << worldMagnets << " vertex " << i;
      EXPECT_FLOAT_EQ(d->y, 1.0f) << worldMagnets << " vertex " << i;
      EXPECT_FLOAT_EQ(d->x, 0.0f) << worldMagnets << " vertex " << i;
    }
    EXPECT_EQ(c->DoInWorldSpace(), worldMagnets);
    // Posed again, the magnet moves the chest once more, as before.
    t->SetValue(0.0f);
    s.Pose();
    const VERTEX* world = s.chest->WorldSpaceVerts();
    ASSERT_NE(world, nullptr);
    for (int i = 0; i < 4; ++i)
      EXPECT_FLOAT_EQ(world[i].y, s.chest->Geom()->verts[i].y + 1.0f) << worldMagnets << " vertex " << i;
  }
}

TEST(DeformerPropChannel, FigureBlockSetsWorldSpaceMagnets) {
  for (int v : {0, 1}) {
    TextScene s;
    ASSERT_EQ(s.Read("{\nactor hip\n{\n}\nfigure\n{\nroot hip\nusesWorldSpaceMagnets " + std::to_string(v) + "\n}\n}\n"),
              0);
    ASSERT_NE(s.scene.CurrentFigure(), nullptr);
    EXPECT_EQ(s.scene.CurrentFigure()->UsesWorldSpaceMagnets(), v != 0);
  }
}

}  // namespace
