// The scene's hierarchy cache and the figure and actor wrappers' queries.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESmoothScaleParm.h"
#include "DvrActor.h"
#include "DvrFigure.h"
#include "DvrGeom.h"
#include "DvrMaterial.h"
#include "DvrParm.h"
#include "DEMouseTask.h"
#include "GEOM.h"
#include "SdkTestSupport.h"
#include "TempFolder.h"

namespace {

class HierarchyTest : public sdktest::UniverseTest {
 protected:
  void TearDown() override {
    sdkQueryMode = 0;
    UniverseTest::TearDown();
  }
};

TEST_F(HierarchyTest, QueryBuildsOneObjectPerActorWithLinksAndWrappers) {
  ASSERT_EQ(Open("sample.dv3"), 0);
  // Outside query mode an actor wrapper has no channel wrappers.
  char hip[] = "hip";
  DvrActor* loose = nullptr;
  std::string figureName = fScene->Scene()->FigureAt(0)->GetInternalName();
  ASSERT_EQ(fScene->GetActorByInternalName(&figureName[0], hip, &loose), 0);
  EXPECT_TRUE(loose->Parms().empty());
  DvrActor::Dispose(loose);

  for (int round = 0; round < 2; ++round) {  // a second query releases the first (ASan)
    fScene->QuerySceneHierarchy();
    ASSERT_EQ(fScene->CachedFigures().size(), 1u);
    DvrFigure* walker = fScene->CachedFigures()[0];
    ASSERT_EQ(walker->BodyParts().size(), 3u);
    ASSERT_NE(walker->RootObject(), nullptr);
    EXPECT_STREQ(walker->RootObject()->InternalName(), "hip:1");
    DvrActor* chest = walker->BodyParts()[1];
    EXPECT_STREQ(chest->InternalName(), "chest:1");
    EXPECT_EQ(chest->Type(), DvrSceneObject::kBodyPart);
    EXPECT_EQ(chest->ParentObject(), walker->RootObject());
    ASSERT_EQ(chest->ChildObjects().size(), 1u);
    EXPECT_STREQ(chest->ChildObjects()[0]->InternalName(), "head:1");
    EXPECT_EQ(walker->RootObject()->Parms().size(), size_t(walker->RootObject()->Actor()->NumParms()));
    EXPECT_NE(walker->RootObject()->QueryFirstParmByCode(walker->RootObject()->Parms()[0]->GetCode()), nullptr);

    // Props, cameras and lights outside figures; never the universe.
    std::set<std::string> names;
    for (DvrActor* a : fScene->CachedActors()) names.insert(a->InternalName());
    EXPECT_TRUE(names.count("box_1"));
    EXPECT_TRUE(names.count("LIGHT_1"));
    EXPECT_TRUE(names.count("MAIN_CAMERA"));
    EXPECT_FALSE(names.count("UNIVERSE"));
  }
  // In query mode every later wrapper carries its channels.
  ASSERT_EQ(fScene->GetActorByInternalName(&figureName[0], hip, &loose), 0);
  EXPECT_FALSE(loose->Parms().empty());
  std::vector<DvrParm*> all;
  loose->QueryAllParmsByCode(loose->Parms()[0]->GetCode(), all);
  EXPECT_FALSE(all.empty());
  EXPECT_LE(loose->NumParms(), long(loose->Parms().size()));
  DvrActor::Dispose(loose);

  fScene->SetCurrentActor(fScene->CachedFigures()[0]->BodyParts()[2]);
  EXPECT_STREQ(fScene->Scene()->ItsCurrentActor()->GetInternalName(), "head:1");
}

TEST_F(HierarchyTest, OpeningAnotherFileReleasesTheCacheOfTheSceneItReplaces) {
  ASSERT_EQ(Open("sample.dv3"), 0);
  fScene->QuerySceneHierarchy();
  ASSERT_EQ(fScene->CachedFigures().size(), 1u);
  // The engine figure's own combined mesh: releasing the cache gives it back
  // to the figure, which must still be there to take it.
  ASSERT_NE(fScene->CachedFigures()[0]->CreateUnimesh(false), nullptr);

  ASSERT_EQ(fScene->OpenFile(sdktest::Fixture("two_walkers.dv3").c_str(), nullptr, false), 0);
  DEScene* now = fScene->Scene();
  // Nothing in the cache may name a figure or actor of the scene that went.
  for (DvrFigure* figure : fScene->CachedFigures()) {
    bool found = false;
    for (long f = 0; f < now->NumFigures(); ++f) found |= now->FigureAt(f) == figure->Figure();
    EXPECT_TRUE(found) << figure->InternalName();
    for (DvrActor* part : figure->BodyParts()) EXPECT_TRUE(now->ActorIsInScene(part->Actor())) << part->InternalName();
  }
  for (DvrActor* actor : fScene->CachedActors()) EXPECT_TRUE(now->ActorIsInScene(actor->Actor())) << actor->InternalName();
  ASSERT_FALSE(HasFailure());

  // The next query shows the new scene: two figures of three parts each and
  // two props, the lamp under the crate, each object under its own name.
  fScene->QuerySceneHierarchy();
  ASSERT_EQ(fScene->CachedFigures().size(), 2u);
  const char* parts[2][3] = {{"hip:1", "chest:1", "head:1"}, {"hip:2", "chest:2", "head:2"}};
  const char* owners[2] = {"Marta", "Ivo"};
  for (int f = 0; f < 2; ++f) {
    DvrFigure* figure = fScene->CachedFigures()[f];
    ASSERT_EQ(figure->BodyParts().size(), 3u);
    EXPECT_EQ(figure->RootObject(), figure->BodyParts()[0]);
    for (int p = 0; p < 3; ++p) {
      DvrActor* part = figure->BodyParts()[p];
      EXPECT_STREQ(part->InternalName(), parts[f][p]);
      EXPECT_NE(strstr(part->Name(), owners[f]), nullptr) << part->Name();
      EXPECT_EQ(part->ParentObject(), p == 0 ? nullptr : figure->BodyParts()[p - 1]);
    }
    std::string figureName = figure->Figure()->GetInternalName();
    EXPECT_EQ(fScene->QueryActorByInternalName(figureName.c_str(), "head"), figure->BodyParts()[2]);
  }
  DvrActor* crate = fScene->QueryActorByInternalName(nullptr, "crate_A");
  DvrActor* lamp = fScene->QueryActorByInternalName(nullptr, "lamp_B");
  ASSERT_NE(crate, nullptr);
  ASSERT_NE(lamp, nullptr);
  EXPECT_STREQ(crate->Name(), "Crate");
  EXPECT_STREQ(lamp->Name(), "Lamp");
  EXPECT_EQ(lamp->ParentObject(), crate);
  ASSERT_EQ(crate->ChildObjects().size(), 1u);
  EXPECT_EQ(crate->ChildObjects()[0], lamp);
  EXPECT_EQ(fScene->NumFigures(), 2);
  EXPECT_EQ(fScene->NumBodyParts(), 6);
  EXPECT_EQ(fScene->NumProps(), 2);
}

// Props, a camera and a light parented to body parts of two figures and to
// each other: every actor has one object, outside the figures, linked to the
// object of its own parent, and each body part lists its own children only.
TEST_F(HierarchyTest, ActorsUnderBodyPartsOfTwoFiguresLinkToTheirOwnParents) {
  ASSERT_EQ(Open("hats_on_two_walkers.dv3"), 0);
  fScene->QuerySceneHierarchy();
  auto name = [](DvrActor* a) { return a ? std::string(a->InternalName()) : std::string("-"); };
  auto children = [&](DvrActor* a) {
    std::string out;
    for (DvrActor* c : a->ChildObjects()) out += name(c) + " ";
    return out;
  };
  ASSERT_EQ(fScene->CachedFigures().size(), 2u);
  const struct {
    const char* parent;
    const char* children;
  } parts[2][3] = {{{"-", "chest:1 "}, {"hip:1", "head:1 "}, {"chest:1", "hat_M "}},
                   {{"-", "chest:2 "}, {"hip:2", "head:2 CHEST_LIGHT "}, {"chest:2", "hat_I "}}};
  std::map<std::string, int> seen;
  for (int f = 0; f < 2; ++f) {
    DvrFigure* figure = fScene->CachedFigures()[f];
    ASSERT_EQ(figure->BodyParts().size(), 3u);
    for (int p = 0; p < 3; ++p) {
      DvrActor* part = figure->BodyParts()[p];
      ++seen[name(part)];
      EXPECT_EQ(name(part->ParentObject()), parts[f][p].parent) << name(part);
      EXPECT_EQ(children(part), parts[f][p].children) << name(part);
    }
  }
  const struct {
    const char* actor;
    DvrSceneObject::E_SO_TYPE kind;
    const char* parent;
    const char* children;
  } actors[] = {{"crate_A", DvrSceneObject::kProp, "-", "lamp_B "},
                {"lamp_B", DvrSceneObject::kProp, "crate_A", ""},
                {"hat_M", DvrSceneObject::kProp, "head:1", "HAT_CAM "},
                {"hat_I", DvrSceneObject::kProp, "head:2", "feather_I "},
                {"feather_I", DvrSceneObject::kProp, "hat_I", ""},
                {"CHEST_LIGHT", DvrSceneObject::kLight, "chest:2", ""},
                {"HAT_CAM", DvrSceneObject::kCamera, "hat_M", ""},
                {"VIEW_CAM", DvrSceneObject::kCamera, "-", ""}};
  ASSERT_EQ(fScene->CachedActors().size(), std::size(actors));
  for (size_t i = 0; i < std::size(actors); ++i) {
    DvrActor* actor = fScene->CachedActors()[i];
    ++seen[name(actor)];
    EXPECT_EQ(name(actor), actors[i].actor);
    EXPECT_EQ(actor->Type(), actors[i].kind) << actors[i].actor;
    EXPECT_EQ(name(actor->ParentObject()), actors[i].parent) << actors[i].actor;
    EXPECT_EQ(children(actor), actors[i].children) << actors[i].actor;
  }
  for (const auto& s : seen) EXPECT_EQ(s.second, 1) << s.first;
  // Each hat has its own materials, in the order of its chain: the two
  // named alike keep their own colours.
  const struct {
    const char* hat;
    std::vector<std::string> materials;  // name and red, green, blue
  } hats[] = {{"hat_M", {"Preview 1 0 0"}}, {"hat_I", {"Preview 0 0 1", "Band 0 1 0"}}};
  for (const auto& h : hats) {
    std::vector<std::string> got;
    for (DvrMaterial* m : fScene->QueryActorByInternalName(nullptr, h.hat)->Materials()) {
      const DvrColor c = m->KdColor();
      char text[64];
      snprintf(text, sizeof text, "%s %g %g %g", m->InternalName(), c.Red(), c.Green(), c.Blue());
      got.push_back(text);
    }
    EXPECT_EQ(got, h.materials) << h.hat;
  }
  // The links are to the cached objects themselves.
  DvrActor* head2 = fScene->CachedFigures()[1]->BodyParts()[2];
  EXPECT_EQ(fScene->QueryActorByInternalName(nullptr, "hat_I")->ParentObject(), head2);
  EXPECT_EQ(head2->ChildObjects()[0], fScene->QueryActorByInternalName(nullptr, "hat_I"));
}

// Two figures whose body parts share their names: with a figure name each
// lookup answers from that figure only (a figure number in the name does
// not reach into another figure), and the three lookups agree. Names no
// actor holds (empty, very long, a figure name of 10,000 characters) are
// failures, never another actor.
TEST_F(HierarchyTest, LookupsByASharedNameAnswerFromTheFigureNamed) {
  ASSERT_EQ(Open("two_walkers.dv3"), 0);
  fScene->QuerySceneHierarchy();
  std::string marta = fScene->Scene()->FigureAt(0)->GetInternalName();
  std::string ivo = fScene->Scene()->FigureAt(1)->GetInternalName();
  const std::string huge(10000, 'h');
  const struct {
    const std::string* figure;
    std::string actor;
    long result;
    const char* found;
  } cases[] = {
      {&marta, "hip", 0, "hip:1"},      {&ivo, "hip", 0, "hip:2"},     {&ivo, "head", 0, "head:2"},
      {&marta, "chest:1", 0, "chest:1"}, {&ivo, "chest:1", 0, "chest:2"}, {nullptr, "lamp_B", 0, "lamp_B"},
      {&ivo, "lamp_B", -5, nullptr},     {nullptr, "", -5, nullptr},    {&marta, "", -5, nullptr},
      {nullptr, huge, -5, nullptr},      {&marta, huge, -5, nullptr},   {&huge, "hip", -4, nullptr},
  };
  for (const auto& c : cases) {
    std::string figure = c.figure ? *c.figure : std::string();
    std::string actor = c.actor;
    char* figureName = c.figure ? &figure[0] : nullptr;
    const std::string label = (c.figure ? figure.substr(0, 20) : "-") + " / " + actor.substr(0, 20);
    DvrActor* object = reinterpret_cast<DvrActor*>(1);
    EXPECT_EQ(fScene->GetActorByInternalName(figureName, &actor[0], &object), c.result) << label;
    DEActor3D* engine = fScene->FindActorByInternalName(figureName, &actor[0]);
    DvrActor* cached = fScene->QueryActorByInternalName(figureName, actor.c_str());
    if (!c.found) {
      EXPECT_EQ(object, nullptr) << label;
      EXPECT_EQ(engine, nullptr) << label;
      EXPECT_EQ(cached, nullptr) << label;
      continue;
    }
    ASSERT_NE(object, nullptr) << label;
    EXPECT_STREQ(object->InternalName(), c.found) << label;
    EXPECT_EQ(object->Actor(), engine) << label;
    ASSERT_NE(cached, nullptr) << label;
    EXPECT_EQ(cached->Actor(), engine) << label;
    DvrActor::Dispose(object);
  }
}

// A long chain of props, each parented to the one before.
TEST_F(HierarchyTest, ALongParentChainIsLinkedLinkByLink) {
  testsupport::TempFolder folder("dvr_chain");
  folder.WriteFile("box.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  const int n = 1000;
  std::string text = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n";
  for (int i = 0; i < n; ++i) {
    text += "prop link_" + std::to_string(i) + "\n\t{\n\tobjFileGeom 0 0 box.obj\n\tname Link " + std::to_string(i) +
            "\n\ton\n";
    if (i > 0) text += "\tparent link_" + std::to_string(i - 1) + "\n";
    text += "\t}\n";
  }
  folder.WriteFile("chain.dv3", text + "}\n");
  Start();
  fScene = DvrScene::Create(fUniverse);
  ASSERT_EQ(fScene->OpenFile(folder.File("chain.dv3").c_str(), nullptr, false), 0);
  for (int round = 0; round < 2; ++round) {
    fScene->QuerySceneHierarchy();
    const std::vector<DvrActor*>& chain = fScene->CachedActors();
    ASSERT_EQ(chain.size(), size_t(n));
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(std::string(chain[i]->InternalName()), "link_" + std::to_string(i));
      ASSERT_EQ(chain[i]->ParentObject(), i > 0 ? chain[i - 1] : nullptr) << i;
      ASSERT_EQ(chain[i]->ChildObjects().size(), i + 1 < n ? 1u : 0u) << i;
      if (i + 1 < n) {
        ASSERT_EQ(chain[i]->ChildObjects()[0], chain[i + 1]) << i;
      }
    }
  }
}

TEST_F(HierarchyTest, CombinedMeshAndPolygonLookup) {
  ASSERT_EQ(Open("sample.dv3"), 0);
  fScene->QuerySceneHierarchy();
  DvrFigure* walker = fScene->CachedFigures()[0];
  DEFigure* engine = walker->Figure();
  DvrGeom* view = walker->CreateUnimesh(true);
  ASSERT_NE(view, nullptr);
  GEOM* mesh = view->PrivateGeom();
  ASSERT_NE(mesh, nullptr);
  long verts = 0, elems = 0;
  for (long i = 0; i < engine->NumActors(); ++i) {
    GEOM* g = engine->ActorAt(i)->TrackingGeom();
    if (!g || !engine->ActorAt(i)->GetOnOff()) continue;
    verts += g->numbVerts;
    elems += g->numbElems;
  }
  EXPECT_EQ(mesh->numbVerts, verts);
  EXPECT_EQ(mesh->numbElems, elems);
  // Every corner names a vertex of the combined mesh: each part's corners
  // are its own, raised by the vertices of the parts before it, and each
  // polygon starts at its corners there.
  for (long c = 0; c < mesh->numbSets; ++c) {
    EXPECT_GE(mesh->sets[c], 0);
    EXPECT_LT(mesh->sets[c], mesh->numbVerts);
  }
  long vertexBase = 0, cornerBase = 0, polygonBase = 0;
  for (long i = 0; i < engine->NumActors(); ++i) {
    GEOM* g = engine->ActorAt(i)->TrackingGeom();
    if (!g || !engine->ActorAt(i)->GetOnOff()) continue;
    SCOPED_TRACE(engine->ActorAt(i)->GetInternalName());
    for (long c = 0; c < g->numbSets; ++c) ASSERT_EQ(mesh->sets[cornerBase + c], g->sets[c] + vertexBase) << c;
    for (long e = 0; e < g->numbElems; ++e) {
      EXPECT_EQ(mesh->ElemAt(polygonBase + e)->start, g->ElemAt(e)->start + cornerBase);
      EXPECT_EQ(mesh->ElemAt(polygonBase + e)->numbSets, g->ElemAt(e)->numbSets);
    }
    for (long v = 0; v < g->numbVerts; ++v) ASSERT_EQ(mesh->verts[vertexBase + v].y, g->verts[v].y) << v;
    vertexBase += g->numbVerts;
    cornerBase += g->numbSets;
    polygonBase += g->numbElems;
  }
  ASSERT_GT(vertexBase, 0);
  walker->UpdateUnimesh();

  // Polygons map back by their first corner against the stored offsets.
  const long blocks[3] = {0, 8, 16};
  for (long i = 0; i < 3; ++i) engine->ActorAt(i)->SetUnimeshVertOffset(blocks[i] + 4);
  struct Case {
    long firstVertex;
    const char* actor;
  };
  for (const Case c : {Case{12, "chest:1"}, Case{11, "hip:1"}, Case{0, "hip:1"}, Case{20, "head:1"}}) {
    SCOPED_TRACE(c.firstVertex);
    ASSERT_GT(mesh->numbVerts, c.firstVertex);
    mesh->sets[mesh->ElemAt(0)->start] = c.firstVertex;
    EXPECT_STREQ(walker->QueryActorInternalNameFromPolyId(view, 0), c.actor);
  }
  EXPECT_EQ(walker->QueryActorInternalNameFromPolyId(view, mesh->numbElems), nullptr);
  EXPECT_EQ(walker->QueryActorInternalNameFromPolyId(nullptr, 0), nullptr);
  walker->FreeUnimesh();

  // Every body part switched off: a view of no mesh.
  for (long i = 0; i < engine->NumActors(); ++i) engine->ActorAt(i)->SetOnOff(false, false, false);
  DvrGeom* empty = walker->CreateUnimesh(true);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->PrivateGeom(), nullptr);
  walker->FreeUnimesh();
}

TEST_F(HierarchyTest, JointEditorQueriesAndWeldGoals) {
  ASSERT_EQ(Open("sample.dv3"), 0);
  fScene->QuerySceneHierarchy();
  DvrFigure* walker = fScene->CachedFigures()[0];
  DvrActor* chest = walker->BodyParts()[1];

  DESmoothScaleParm smooth;
  smooth.SetZones(1, 2, 3, 4);
  DvrParm smoothView(&smooth);
  float a, b, c, d;
  ASSERT_TRUE(chest->QueryJESmoothScale(&smoothView, a, b, c, d));
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 4);
  EXPECT_EQ(c, 2);
  EXPECT_EQ(d, 1);
  DvrParm none(nullptr);
  EXPECT_FALSE(chest->QueryJESmoothScale(&none, a, b, c, d));
  EXPECT_FALSE(chest->QueryJETwist(&none, a, b));
  if (DvrParm* jointX = chest->QueryFirstParmByCode(30)) {
    EXPECT_FALSE(chest->QueryJETwist(jointX, a, b));
  }

  float x = 9, y = 9, z = 9;
  chest->QueryJEEndPoint(x, y, z);
  EXPECT_FLOAT_EQ(y, 2.0f);

  // Weld goals: the map from this actor's vertices to the goal's.
  EXPECT_EQ(chest->WeldGoalActorInternalName(8), nullptr);
  EXPECT_EQ(chest->WeldGoals(0), nullptr);
  DEActor3D* engineChest = chest->Actor();
  DEActor3D* engineHead = walker->BodyParts()[2]->Actor();
  ASSERT_GE(AddWeldGoalActor(engineChest, engineHead), 0);
  ASSERT_EQ(chest->NumWeldGoalActors(), 1);
  EXPECT_STREQ(chest->WeldGoalActorInternalName(0), "head:1");
  const long* map = chest->WeldGoals(0);
  ASSERT_NE(map, nullptr);
  for (long v = 0; v < engineChest->Geom()->numbVerts; ++v) {
    auto found = chest->WeldGoalsMap(0).find(v);
    EXPECT_EQ(map[v], found == chest->WeldGoalsMap(0).end() ? -1 : found->second);
  }
  EXPECT_TRUE(chest->WeldGoalsMap(8).empty());
}

// A rigged figure: an IK chain hip, chest with the head as goal; the head's
// non-IK parent is the hip; the chest carries a twist, a bend and two
// simple-float channels of its own kinds.
TEST_F(HierarchyTest, IkChainsNonIkParentsAndJointChannelsOfARiggedFigure) {
  ASSERT_EQ(Open("rigged.dv3"), 0);
  std::string figureName = fScene->Scene()->FigureAt(0)->GetInternalName();
  // Before a query the cache answers nothing.
  EXPECT_EQ(fScene->QueryActorByInternalName(figureName.c_str(), "chest"), nullptr);
  fScene->QuerySceneHierarchy();
  ASSERT_EQ(fScene->CachedFigures().size(), 1u);
  DvrFigure* walker = fScene->CachedFigures()[0];
  ASSERT_EQ(walker->BodyParts().size(), 3u);
  DvrActor* hip = walker->BodyParts()[0];
  DvrActor* chest = walker->BodyParts()[1];
  DvrActor* head = walker->BodyParts()[2];

  // Lookups answer with the cache's own objects.
  struct Lookup {
    const char* figure;
    const char* actor;
    DvrActor* object;
  };
  const Lookup lookups[] = {{figureName.c_str(), "chest", chest},
                            {figureName.c_str(), "head:1", head},
                            {figureName.c_str(), "box_1", nullptr},  // not in the figure
                            {"NoFigure", "chest", nullptr},
                            {nullptr, "box_1", fScene->CachedActors().empty() ? nullptr : fScene->CachedActors()[0]},
                            {nullptr, "nothing", nullptr},
                            {nullptr, nullptr, nullptr}};
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(l.actor ? l.actor : "(null)");
    EXPECT_EQ(fScene->QueryActorByInternalName(l.figure, l.actor), l.object);
  }
  ASSERT_NE(fScene->QueryActorByInternalName(nullptr, "box_1"), nullptr);
  EXPECT_STREQ(fScene->QueryActorByInternalName(nullptr, "box_1")->InternalName(), "box_1");

  // The chain: its links in order, then its goal.
  ASSERT_EQ(walker->GetNumIkChains(), 1);
  EXPECT_STREQ(walker->GetIkChainName(0), "Reach");
  EXPECT_EQ(walker->GetIkChainName(1), nullptr);
  EXPECT_EQ(walker->GetIkChainName(-1), nullptr);
  std::vector<DvrActor*> links{hip};
  walker->GetIKChainActors(0, links);
  EXPECT_EQ(links, (std::vector<DvrActor*>{hip, chest, head}));
  walker->GetIKChainActors(1, links);
  EXPECT_TRUE(links.empty()) << "no such chain: emptied";

  // The non-IK parent, else the parent.
  struct Up {
    DvrActor* actor;
    DvrActor* parent;
  };
  for (const Up u : {Up{head, hip}, Up{chest, hip}, Up{hip, nullptr}, Up{nullptr, nullptr}})
    EXPECT_EQ(walker->QueryActorNonIKParent(u.actor), u.parent) << (u.actor ? u.actor->InternalName() : "(null)");

  // Joint-editor queries on the chest's channels.
  float a1 = -1, a2 = -1, a3 = -1, a4 = -1;
  ASSERT_TRUE(chest->QueryJEJointAngles(30, a1, a2, a3, a4));
  EXPECT_FLOAT_EQ(a1, 10);
  EXPECT_FLOAT_EQ(a2, 20);
  EXPECT_FLOAT_EQ(a3, 30);
  EXPECT_FLOAT_EQ(a4, 40);
  EXPECT_FALSE(chest->QueryJEJointAngles(32, a1, a2, a3, a4)) << "no jointZ";
  std::vector<float> weights{7.0f};
  ASSERT_TRUE(chest->QueryJEJointVertexWeights(30, weights));
  ASSERT_NE(chest->Actor()->Geom(), nullptr);
  EXPECT_EQ(long(weights.size()), chest->Actor()->Geom()->numbVerts) << "one weight a vertex";
  EXPECT_FALSE(chest->QueryJEJointVertexWeights(31, weights));
  EXPECT_TRUE(weights.empty());
  DvrParm* twist = chest->QueryFirstParmByCode(34);
  ASSERT_NE(twist, nullptr);
  float start = 0, end = 0;
  ASSERT_TRUE(chest->QueryJETwist(twist, start, end));
  EXPECT_FLOAT_EQ(start, 1.25f);
  EXPECT_FLOAT_EQ(end, 1.75f);
  float x = 9, y = 9, z = 9;
  chest->QueryJECenterPoint(x, y, z);
  EXPECT_FLOAT_EQ(y, 1.0f) << "the origin read from the file";
  chest->QueryJEOrientation(x, y, z);
  EXPECT_FLOAT_EQ(x, 5.0f);
  EXPECT_FLOAT_EQ(y, 15.0f);
  EXPECT_FLOAT_EQ(z, 25.0f);
  chest->Actor()->SetUnimeshVertOffset(24);
  EXPECT_EQ(chest->GetUnimeshVertsOffset(), 24);
  chest->SetCurrent();
  EXPECT_EQ(fScene->Scene()->ItsCurrentActor(), chest->Actor());

  // Simple-float channels by what they stand for.
  struct Special {
    int subType;
    const char* name;
  };
  for (const Special sp : {Special{1, "spread"}, Special{4, "damping"}, Special{2, nullptr}, Special{0, nullptr}}) {
    SCOPED_TRACE(sp.subType);
    DvrParm* found = chest->QuerySpecialSimpleParmByType(sp.subType);
    if (!sp.name) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_STREQ(found->InternalName(), sp.name);
    }
  }
  EXPECT_EQ(hip->QuerySpecialSimpleParmByType(1), nullptr);
}

TEST_F(HierarchyTest, JointMatricesAreTakenAtTheZeroPose) {
  ASSERT_EQ(Open("sample.dv3"), 0);
  fScene->QuerySceneHierarchy();
  DvrFigure* walker = fScene->CachedFigures()[0];
  DEActor3D* hip = walker->RootObject()->Actor();
  DEParm* yRotate = hip->FindParmByInternalName("yRotate");
  ASSERT_NE(yRotate, nullptr);
  fScene->SetFrame(29);  // the hip turned 90 degrees
  fScene->Scene()->RecomputeSceneTransforms();
  float v = -1;
  yRotate->GetValue(&v);
  ASSERT_FLOAT_EQ(v, 90.0f);
  walker->BeginQueryJointMatrices();
  yRotate->GetValue(&v);
  EXPECT_FLOAT_EQ(v, 0.0f);
  const auto m = walker->RootObject()->Matrix(3);
  EXPECT_NEAR(m[0][0], 1.0f, 1e-5) << "the copy holds the zero pose";
  walker->EndQueryJointMatrices();
  yRotate->GetValue(&v);
  EXPECT_FLOAT_EQ(v, 90.0f) << "the figure is put back";
}

// The zero pose is taken through the goals' ordinary parents; afterwards
// only the goal of a chain that is on goes back under its IK parent. The
// fixture's right chain is on, its left chain off.
TEST_F(HierarchyTest, JointMatricesGiveBackEachGoalItsOwnParent) {
  Start();
  fScene = DvrScene::Create(fUniverse);
  ASSERT_EQ(fScene->OpenFile((std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/ik_arms/ik_arms.dv3").c_str(), nullptr,
                             false),
            0);
  fScene->QuerySceneHierarchy();
  ASSERT_EQ(fScene->CachedFigures().size(), 1u);
  DvrFigure* walker = fScene->CachedFigures()[0];
  DEFigure* figure = walker->Figure();
  DEActor3D* hip = figure->FindBodyPartByInternalName("hip:1");
  DEActor3D* rHand = figure->FindBodyPartByInternalName("rHand:1");
  DEActor3D* lHand = figure->FindBodyPartByInternalName("lHand:1");
  DEActor3D* rForeArm = figure->FindBodyPartByInternalName("rForeArm:1");
  DEActor3D* lForeArm = figure->FindBodyPartByInternalName("lForeArm:1");
  ASSERT_TRUE(hip && rHand && lHand && rForeArm && lForeArm);
  ASSERT_EQ(rHand->Parent(), hip);
  ASSERT_EQ(lHand->Parent(), lForeArm);
  walker->BeginQueryJointMatrices();
  EXPECT_EQ(rHand->Parent(), rForeArm) << "the zero pose is taken along the arm";
  EXPECT_EQ(lHand->Parent(), lForeArm);
  walker->EndQueryJointMatrices();
  EXPECT_EQ(rHand->Parent(), hip) << "the goal of the chain that is on is held by the root again";
  EXPECT_EQ(lHand->Parent(), lForeArm) << "the goal of the chain that is off stays on its arm";
}

}  // namespace

namespace {

// Drags through the scene's mouse task: a task exists from the dynamics
// call until it is cleared or the scene goes; without one, tracking calls
// change nothing.
TEST_F(HierarchyTest, MouseTrackingRunsThroughTheScenesDynamicsTask) {
  ASSERT_EQ(Open("sample.dv3"), 0);
  const bool trackingWas = gTrackingOn;
  const int x = 10, y = 12, x2 = 14, y2 = 12;
  fScene->BeginTracking(x, y);
  fScene->KeepTracking(x2, y2, x, y, x, y);
  fScene->EndTracking(x2, y2, x, y, x, y);
  EXPECT_FALSE(fScene->MouseTaskActive());
  EXPECT_EQ(gTrackingOn, trackingWas) << "no task, no tracking";

  DEMouseTaskHelper helper;
  fScene->SetTrackingTaskDynamics(&helper);
  EXPECT_TRUE(fScene->MouseTaskActive());
  fScene->SetTrackingTaskDynamics(&helper);  // the first task goes (ASan)
  EXPECT_TRUE(fScene->MouseTaskActive());
  // A drag of the selected body part makes it the dynamics actor.
  DEActor3D* chest = fScene->Scene()->GetActorByInternalName("chest:1");
  ASSERT_NE(chest, nullptr);
  DEActor3D* selectedWas = gSelectedActor;
  gSelectedActor = chest;
  fScene->BeginTracking(x, y);
  EXPECT_EQ(gDynamicsActor, chest);
  fScene->KeepTracking(x2, y2, x, y, x, y);
  fScene->EndTracking(x2, y2, x2, y2, x, y);
  gSelectedActor = selectedWas;
  fScene->ClearMouseTask();
  EXPECT_FALSE(fScene->MouseTaskActive());
  fScene->ClearMouseTask();
  // A task left at disposal is released with the scene (leak check).
  fScene->SetTrackingTaskDynamics(&helper);
  gTrackingOn = trackingWas;
}

TEST_F(HierarchyTest, AMouseTaskOutlivesTheSceneItDraggedInWithoutItsActor) {
  ASSERT_EQ(Open("sample.dv3"), 0);
  const bool trackingWas = gTrackingOn;
  DEMouseTaskHelper helper;
  fScene->SetTrackingTaskDynamics(&helper);
  DEActor3D* selectedWas = gSelectedActor;
  gSelectedActor = fScene->Scene()->GetActorByInternalName("chest:1");
  ASSERT_NE(gSelectedActor, nullptr);
  const int x = 10, y = 12, x2 = 14, y2 = 12;
  fScene->BeginTracking(x, y);
  fScene->KeepTracking(x2, y2, x, y, x, y);
  fScene->EndTracking(x2, y2, x2, y2, x, y);
  gSelectedActor = selectedWas;

  // Another file in the same scene: the task is still there, and a step
  // that no new drag began touches nothing of the scene that went (ASan).
  ASSERT_EQ(fScene->OpenFile(sdktest::Fixture("two_walkers.dv3").c_str(), nullptr, false), 0);
  EXPECT_TRUE(fScene->MouseTaskActive());
  fScene->KeepTracking(x, y, x2, y2, x, y);
  fScene->EndTracking(x, y, x2, y2, x, y);
  // A new drag takes the new scene's selection.
  DEActor3D* selectedNow = gSelectedActor;
  gSelectedActor = fScene->Scene()->GetActorByInternalName("lamp_B");
  ASSERT_NE(gSelectedActor, nullptr);
  fScene->BeginTracking(x, y);
  EXPECT_EQ(gDynamicsActor, gSelectedActor);
  fScene->EndTracking(x2, y2, x2, y2, x, y);
  gSelectedActor = selectedNow;
  fScene->ClearMouseTask();
  gTrackingOn = trackingWas;
}

// The box's shape channel switches it to its two-quad alternate mesh from
// frame 5 on; its own one-triangle mesh goes when it is switched away. A
// cached object and one the caller keeps view the mesh the box shows at the
// frame, never the one that went (ASan).
TEST_F(HierarchyTest, AnActorsMeshViewFollowsTheMeshItsShapeChannelSwitchesTo) {
  ASSERT_EQ(Open("shape_switch.dv3"), 0) << DvrScene::LastOpenProblem().c_str();
  fScene->QuerySceneHierarchy();
  DvrActor* cached = fScene->QueryActorByInternalName(nullptr, "box_1");
  ASSERT_NE(cached, nullptr);
  char boxName[] = "box_1";
  DvrActor* kept = nullptr;
  ASSERT_EQ(fScene->GetActorByInternalName(nullptr, boxName, &kept), 0);
  ASSERT_EQ(cached->Geom()->NumVerts(), 3);
  for (float frame : {5.0f, 0.0f, 9.0f}) {
    ASSERT_EQ(fScene->SetFrame(frame), 0);
    const long shown = frame < 5.0f ? 3 : 6;
    ASSERT_EQ(cached->Actor()->Geom()->numbVerts, shown) << "frame " << frame;
    for (DvrActor* object : {cached, kept}) {
      ASSERT_NE(object->Geom(), nullptr);
      EXPECT_EQ(object->Geom()->PrivateGeom(), object->Actor()->Geom()) << "frame " << frame;
      EXPECT_EQ(object->Geom()->NumVerts(), shown) << "frame " << frame;
      EXPECT_EQ(object->Geom()->NumElems(), shown / 3) << "frame " << frame;
    }
  }
  DvrActor::Dispose(kept);
}

}  // namespace
