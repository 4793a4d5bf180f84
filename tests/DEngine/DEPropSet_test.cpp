// Prop set files: a prop with the deformers and zones acting on it, written
// whole or not at all, and read back into another scene.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DEActor3D.h"
#include "DEBulletSimulation.h"
#include "DEBulletSimulationManager.h"
#include "DEDeformerProp.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEngineTestSupport.h"
#include "DEProp.h"
#include "DEPropSet.h"
#include "DEScene.h"
#include "DEWeightMap.h"
#include "BSFile.h"
#include "ChannelScene.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"
#include "MEMaterial.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";
constexpr unsigned kPropText = 0x70723254;  // "pr2T"
constexpr unsigned kHairText = 0x68693254;  // "hi2T"

struct SetScene {
  SetScene() : owned(new DEScene(nullptr, DEScene::NewMovie, nullptr)), scene(*owned) {
    universe = globals.Install(scene, handler);
  }
  ~SetScene() {
    owned.reset();
    globals.Restore();
  }
  DEProp* Quad(const char* name) {
    DEProp* p = dynamic_cast<DEProp*>(
        scene.CreatePropFromGeom(GEOM_ReadWavefront((kData + "prop_quad.obj").c_str(), nullptr), name));
    if (p) p->SetInternalName(name, false, false);
    return p;
  }
  std::set<std::string> Names() {
    std::set<std::string> names;
    for (long i = 0; i < scene.NumActors(); ++i)
      if (DEActor3D* a = scene.ActorAt(i))
        if (a != universe) names.insert(std::string(a->GetInternalName()) + "/" + std::to_string(a->ObjectID()));
    return names;
  }
  detest::SceneGlobals globals;
  DEGeomHandler handler;
  std::unique_ptr<DEScene> owned;
  DEScene& scene;
  DEActor3D* universe;
  testsupport::TempFolder folder;
};

}  // namespace

TEST(PropSet, PropWithWaveAndSphereZoneReadsBackIntoAnEmptyScene) {
  SetScene s;
  DEProp* quad = s.Quad("Quad");
  ASSERT_NE(quad, nullptr);
  DEProp* other = s.Quad("Other");
  ASSERT_NE(other, nullptr);
  char name[] = "Wave";
  s.scene.AddDeformer(quad, name, DESceneObject::kWaveDeformerProp, DESceneObject::kSphereZoneProp);
  auto* wave = dynamic_cast<DEDeformerProp*>(s.scene.ItsCurrentActor());
  ASSERT_NE(wave, nullptr);
  ASSERT_EQ(wave->Zones().size(), 1u);
  const std::string path = s.folder.Path() + "/set.pr2";
  ASSERT_TRUE(quad->WritePropSet(path.c_str(), nullptr, nullptr, kPropText, false, true, false));
  EXPECT_EQ(gIOFlags, 33);
  const std::string text = testsupport::ReadBytes(path);
  EXPECT_EQ(text.rfind("{\n\nversion", 0), 0u);
  EXPECT_NE(text.find("doc\n\t{\n\taddActor Quad"), std::string::npos);
  EXPECT_EQ(text.find("Other"), std::string::npos) << "an actor outside the set is not written";
  std::set<std::string> expected = s.Names();
  expected.erase("Other/" + std::to_string(other->ObjectID()));
  EXPECT_EQ(quad->Parent(), s.universe) << "the parent is given back";

  SetScene t;
  ASSERT_EQ(t.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
  EXPECT_EQ(t.Names(), expected);
  DEActor3D* readWave = t.scene.GetActorByInternalName(wave->GetInternalName());
  ASSERT_NE(readWave, nullptr);
  EXPECT_EQ(readWave->Parent(), t.scene.GetActorByInternalName("Quad")) << "the wave keeps its smart parent";
}

// The current simulation in which a prop of the set takes part follows the
// document block once, with the items of the set's actors only, and reads
// back with the set.
TEST(PropSet, CurrentSimulationOfTheSetsActorsIsWrittenOnce) {
  const struct {
    const char* what;
    bool quadTakesPart;
  } cases[] = {{"the prop takes part", true}, {"only another prop takes part", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetScene s;
    DEProp* quad = s.Quad("Quad");
    DEProp* other = s.Quad("Other");
    ASSERT_TRUE(quad && other);
    DEBulletSimulation* sim = s.scene.BulletSimulationManager()->CreateNewSimulation("Sim_1");
    ASSERT_NE(sim, nullptr);
    s.scene.BulletSimulationManager()->SetCurSimulation(sim);
    if (c.quadTakesPart) (new DEBulletParticipant(quad, sim))->SetType(2);
    (new DEBulletParticipant(other, sim))->SetType(2);
    const std::string path = s.folder.Path() + "/set.pr2";
    ASSERT_TRUE(quad->WritePropSet(path.c_str(), nullptr, nullptr, kPropText, false, true, false));
    const std::string text = testsupport::ReadBytes(path);
    const size_t physics = text.find("\nphysics Sim_1\n");
    if (!c.quadTakesPart) {
      EXPECT_EQ(physics, std::string::npos);
      continue;
    }
    ASSERT_NE(physics, std::string::npos);
    EXPECT_EQ(text.find("\nphysics ", physics + 1), std::string::npos) << "once";
    EXPECT_LT(text.find("doc\n\t{\n"), physics) << "after the document block";
    EXPECT_NE(text.find("\t\tactor   Quad\n"), std::string::npos);
    EXPECT_EQ(text.find("Other"), std::string::npos) << "no item of an actor outside the set";

    SetScene t;
    ASSERT_EQ(t.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
    DEBulletSimulationManager* read = t.scene.BulletSimulationManager();
    ASSERT_EQ(read->NumSimulations(), 1);
    ASSERT_EQ(read->SimulationAt(0)->NumParticipants(), 1);
    EXPECT_EQ(read->SimulationAt(0)->ParticipantAt(0)->fActor, t.scene.GetActorByInternalName("Quad"));
  }
}

TEST(PropSet, AFailedWriteLeavesTheOldFile) {
  SetScene s;
  DEProp* quad = s.Quad("Quad");
  ASSERT_NE(quad, nullptr);
  const std::string path = s.folder.Path() + "/set.pr2";
  ASSERT_TRUE(testsupport::WriteBytes(path, "old set\n"));
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 600;
  setrlimit(RLIMIT_FSIZE, &small);
  const bool ok = quad->WritePropSet(path.c_str(), nullptr, nullptr, kPropText, false, true, false);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(ok);
  EXPECT_EQ(testsupport::ReadBytes(path), "old set\n");
  EXPECT_EQ(gIOFlags, 33);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(s.folder.Path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u) << "no temporary file stays";
  EXPECT_TRUE(quad->WritePropSet(path.c_str(), nullptr, nullptr, kPropText, false, true, false));
  EXPECT_NE(testsupport::ReadBytes(path), "old set\n");
}

TEST(PropSet, SmartPropAnswers) {
  struct Case {
    unsigned type;
    int answer;
    bool smart;
  } cases[] = {{kPropText, 1, true}, {kPropText, 0, false}, {kHairText, 1, false}};
  for (const Case& c : cases) {
    SetScene s;
    DEProp* holder = s.Quad("Holder");
    DEProp* first = s.Quad("First");
    DEProp* quad = s.Quad("Quad");
    ASSERT_TRUE(holder && first && quad);
    first->SetParentByActor(holder);
    quad->SetParentByActor(holder);
    ASSERT_EQ(holder->Children().GetAt(1), quad);
    s.scene.SetSaveAsSmartPropAsk(false);
    s.scene.SetSaveAsSmartPropResponse(c.answer);
    const std::string path = s.folder.Path() + "/set";
    ASSERT_TRUE(quad->WritePropSet(path.c_str(), nullptr, nullptr, c.type, false, true, false));
    const std::string written = testsupport::ReadBytes(path + (c.type == kHairText ? ".hi2" : ".pr2"));
    EXPECT_EQ(quad->IsSmartProp(), c.smart) << c.type << " " << c.answer;
    EXPECT_NE(written.find(c.smart ? "\tsmartparent Holder\n" : "\tparent UNIVERSE\n"), std::string::npos)
        << c.type << " " << c.answer;
    EXPECT_EQ(quad->Parent(), holder);
    EXPECT_EQ(holder->Children().GetAt(1), quad) << "back at its old place among its siblings";
  }
}

TEST(PropSet, RefusedWrites) {
  SetScene s;
  DEProp* quad = s.Quad("Quad");
  ASSERT_NE(quad, nullptr);
  const std::string folder = s.folder.Path() + "/";
  struct Case {
    const char* name;
    const char* subfolder;
  } cases[] = {{"../out", nullptr}, {"a/b", nullptr}, {"set", ".."}, {"set", "x/y"}, {"", nullptr}, {"..", nullptr}};
  for (const Case& c : cases)
    EXPECT_FALSE(quad->WritePropSet(c.name, c.subfolder, folder.c_str(), kPropText, false, false, false)) << c.name;
  EXPECT_FALSE(testsupport::PathExists(s.folder.Path() + "/../out.pr2"));
  // A plain name and subfolder are joined under the folder.
  std::filesystem::create_directory(folder + "lib");
  EXPECT_TRUE(quad->WritePropSet("set", "lib", folder.c_str(), kPropText, false, false, false));
  EXPECT_TRUE(testsupport::PathExists(folder + "lib/set.pr2"));
  // An attached deformer comes into the selection with its zone.
  char name[] = "Wave";
  s.scene.AddDeformer(quad, name, DESceneObject::kWaveDeformerProp, DESceneObject::kSphereZoneProp);
  auto* wave = dynamic_cast<DEDeformerProp*>(s.scene.ItsCurrentActor());
  ASSERT_NE(wave, nullptr);
  s.scene.MarkAllActorsIncludedInSelection(false);
  IncludeAttachedDeformers(quad, true);
  EXPECT_TRUE(wave->InSelection());
  EXPECT_TRUE(wave->Zones()[0]->InSelection());
  EXPECT_FALSE(quad->InSelection());
}

// A smart prop read from its set into a scene that already holds the
// actor its "smartparent" line names goes under that actor, found by
// internal name or else by display name; a set whose parent the scene does
// not have puts the prop under the universe.
TEST(PropSet, SmartPropFindsItsParentInTheSceneItIsReadInto) {
  SetScene s;
  DEProp* holder = s.Quad("Holder \"H\"");
  DEProp* kid = s.Quad("Kid");
  DEProp* other = s.Quad("Other Kid");
  ASSERT_TRUE(holder && kid && other);
  kid->SetParentByActor(holder);
  other->SetParentByActor(kid);
  s.scene.SetSaveAsSmartPropAsk(false);
  s.scene.SetSaveAsSmartPropResponse(1);
  const std::string path = s.folder.Path() + "/kid.pr2";
  ASSERT_TRUE(kid->WritePropSet(path.c_str(), nullptr, nullptr, kPropText, false, true, false));
  ASSERT_NE(testsupport::ReadBytes(path).find("\tsmartparent Holder \"H\"\n"), std::string::npos);

  const struct {
    const char* what;
    const char* internalName;  // of the actor the reading scene holds
    const char* displayName;
    bool underIt;  // the kid ends up under that actor, else the universe
  } cases[] = {{"the same internal name", "Holder \"H\"", "Something", true},
               {"another internal name and the display name", "holder_2", "Holder \"H\"", true},
               {"neither name", "holder_2", "Something", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetScene t;
    DEProp* stand = t.Quad("Decoy");
    DEProp* present = t.Quad(c.internalName);
    ASSERT_TRUE(stand && present);
    present->SetName(c.displayName, false, false);
    stand->SetParentByActor(present);
    ASSERT_EQ(t.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
    DEActor3D* read = t.scene.GetActorByInternalName("Kid");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->Parent(), c.underIt ? static_cast<DEActor3D*>(present) : t.universe);
    EXPECT_EQ(stand->Parent(), present) << "the scene's own actors stay where they were";
  }
}

// The weight map a set carries for an actor outside it, the actor named with
// a line break, the map with one or with a leading quote: read into a scene
// holding that actor, the map comes to it under the name the actor's own
// block gives the map (the break as a blank, the quote kept) with its
// values, for each of two actors its own.
TEST(PropSet, CarriedWeightMapsNamedWithLineBreaksOrQuotesReachTheirActors) {
  const struct {
    const char* actor;
    const char* actorRead;
    const char* map;
    const char* mapRead;
    float value;
  } maps[] = {{"Oth\ner", "Oth er", "zone\nmap", "zone map", 0.25f},
              {"Ano\r\nther", "Ano  ther", "\"zone map", "\"zone map", 0.75f}};
  std::string text = "{\n";
  {
    SetScene s;
    for (const auto& m : maps) {
      DEProp* quad = s.Quad(m.actor);
      ASSERT_NE(quad, nullptr);
      DEWeightMap* map = quad->AddWeightMap(m.map);
      ASSERT_NE(map, nullptr);
      map->Allocate(quad->Geom()->numbVerts, m.value);
      BSFile f("w", 0);
      map->WriteBlock(&f, quad);
      text += MemoryFileText(f);
    }
  }
  text += "}\n";
  SetScene t;
  for (const auto& m : maps) ASSERT_NE(t.Quad(m.actorRead), nullptr);
  const std::string path = t.folder.Path() + "/maps.dv3";
  ASSERT_TRUE(testsupport::WriteBytes(path, text));
  ASSERT_EQ(t.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
  for (const auto& m : maps) {
    SCOPED_TRACE(m.actorRead);
    DEWeightMap* map = t.scene.GetActorByInternalName(m.actorRead)->GetWeightMapByName(m.mapRead);
    ASSERT_NE(map, nullptr) << text;
    ASSERT_GE(map->NumValues(), 1);
    EXPECT_FLOAT_EQ(map->Values()[0], m.value);
  }
}

namespace {

// A prop of the scene from one of the two-prop set's meshes, its materials
// given their own diffuse colours (the red channel telling them apart).
DEProp* SetProp(SetScene& s, const char* obj, const char* name, std::initializer_list<std::pair<const char*, float>> materials) {
  DEProp* p = dynamic_cast<DEProp*>(
      s.scene.CreatePropFromGeom(GEOM_ReadWavefront((kData + obj).c_str(), nullptr), name));
  if (!p) return nullptr;
  p->SetInternalName(name, false, false);
  p->SetName(name, false, false);
  for (const auto& [material, red] : materials) p->AddMaterial(material)->fKdColor = MEMaterialColor4(red, 0.5f, 0.5f, 1.0f);
  return p;
}

// The prop's own materials as "name=red", in order.
std::string Materials(DEActor3D* a) {
  std::string s;
  for (long i = 0; a && i < a->NumOwnMaterials(); ++i)
    if (MEMaterial* m = a->OwnMaterial(i)) {
      if (strcmp(m->InternalName().c_str(), "Preview") == 0) continue;
      char text[64];
      snprintf(text, sizeof text, "%s%s=%.2f", s.empty() ? "" : " ", m->InternalName().c_str(), m->fKdColor.r);
      s += text;
    }
  return s;
}

std::string TwoPropSet(SetScene& s) {
  DEProp* stand = SetProp(s, "propset_stand.obj", "Stand", {{"Oak", 0.1f}});
  DEProp* lantern = SetProp(s, "propset_lantern.obj", "Lantern", {{"Glass", 0.2f}, {"Brass", 0.3f}});
  if (!stand || !lantern) return "";
  lantern->SetParentByActor(stand);
  s.scene.MarkAllActorsIncludedInSelection(false);
  s.scene.MarkAllParmsIncludedInSelection(true);
  stand->IncludeInSelection(true);
  lantern->IncludeInSelection(true);
  const std::string path = s.folder.Path() + "/two.pr2";
  if (!stand->WritePropSet(path.c_str(), nullptr, nullptr, kPropText, true, true, false)) return "";
  return testsupport::ReadBytes(path);
}

}  // namespace

// A set of two props, the lantern standing on the stand, each with materials
// of its own, read into scenes that already hold a prop of one of their
// names or of both: the scene's props stay as they were, and the set's props
// get names of their own and keep their parent, meshes and materials.
TEST(PropSet, TwoPropsReadBesidePropsOfTheirNamesGetNamesOfTheirOwn) {
  SetScene s;
  const std::string text = TwoPropSet(s);
  ASSERT_FALSE(text.empty());
  ASSERT_NE(text.find("\tsmartparent Stand\n"), std::string::npos);
  const struct {
    const char* what;
    std::vector<const char*> present;  // props of the scene before the read
    const char *stand, *lantern;       // the set's props' names after it
  } cases[] = {{"an empty scene", {}, "Stand", "Lantern"},
               {"a lantern", {"Lantern"}, "Stand", "Lantern 1"},
               {"a stand", {"Stand"}, "Stand 1", "Lantern"},
               {"both", {"Stand", "Lantern"}, "Stand 1", "Lantern 1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetScene t;
    std::vector<DEProp*> present;
    for (const char* name : c.present) present.push_back(SetProp(t, "prop_quad.obj", name, {{"Tin", 0.9f}}));
    const std::string path = t.folder.Path() + "/two.pr2";
    ASSERT_TRUE(testsupport::WriteBytes(path, text));
    ASSERT_EQ(t.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
    for (size_t i = 0; i < present.size(); ++i) {
      EXPECT_STREQ(present[i]->GetInternalName(), c.present[i]);
      EXPECT_EQ(present[i]->Parent(), t.universe);
      EXPECT_EQ(Materials(present[i]), "Tin=0.90");
      EXPECT_EQ(present[i]->Geom()->numbVerts, 4);
    }
    DEActor3D* stand = t.scene.GetActorByInternalName(c.stand);
    DEActor3D* lantern = t.scene.GetActorByInternalName(c.lantern);
    ASSERT_TRUE(stand && lantern);
    ASSERT_TRUE(std::find(present.begin(), present.end(), stand) == present.end());
    ASSERT_TRUE(std::find(present.begin(), present.end(), lantern) == present.end());
    EXPECT_EQ(stand->Parent(), t.universe);
    EXPECT_EQ(lantern->Parent(), stand) << "the lantern stands on the set's stand";
    EXPECT_EQ(stand->Geom()->numbVerts, 6);
    EXPECT_EQ(lantern->Geom()->numbVerts, 5);
    EXPECT_EQ(Materials(stand), "Oak=0.10");
    EXPECT_EQ(Materials(lantern), "Glass=0.20 Brass=0.30");
  }
}

// The set cut short anywhere reads as far as it goes: the scene's own prop of
// one of its names is left as it was, and whatever the set made has a mesh of
// its own or none.
TEST(PropSet, TwoPropSetCutShortLeavesTheScenesPropsAlone) {
  SetScene s;
  const std::string text = TwoPropSet(s);
  ASSERT_FALSE(text.empty());
  for (size_t cut = 0; cut < text.size(); cut += text.size() / 37 + 1) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    SetScene t;
    DEProp* lantern = SetProp(t, "prop_quad.obj", "Lantern", {{"Tin", 0.9f}});
    ASSERT_NE(lantern, nullptr);
    const std::string path = t.folder.Path() + "/cut.pr2";
    ASSERT_TRUE(testsupport::WriteBytes(path, text.substr(0, cut)));
    t.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1);
    EXPECT_EQ(t.scene.GetActorByInternalName("Lantern"), lantern);
    EXPECT_EQ(lantern->Parent(), t.universe);
    EXPECT_EQ(Materials(lantern), "Tin=0.90");
    EXPECT_EQ(lantern->Geom()->numbVerts, 4);
    for (long i = 0; i < t.scene.NumActors(); ++i) {
      DEActor3D* a = t.scene.ActorAt(i);
      if (a && a != lantern && a->Geom()) {
        EXPECT_NE(a->Geom(), lantern->Geom()) << a->GetInternalName();
      }
    }
  }
}
