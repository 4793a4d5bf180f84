#pragma once

// A scene holding one figure made in code from a small OBJ fixture: three
// stacked body parts hip (root), chest and head, each one quad, sharing their
// seam vertices, welded to their parent part by position.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEIOFlags.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Elements.h"
#include "GEOM_OBJ.h"
#include "MEGeom.h"
#include "MEObject.h"

namespace figtest {

inline std::string Fixture(const char* name) { return std::string(DRAVO_TEST_DATA_DIR) + "/dengine/" + name; }

// A scene to read figure files into, with a geometry handler of its own
// installed while it lives.
struct BendScene {
  BendScene() : owned(new DEScene(nullptr, DEScene::NewMovie, nullptr)), scene(*owned) {
    gIOFlags = 0;
    saved = gGeomHandler;
    gGeomHandler = &handler;
  }
  ~BendScene() {
    owned.reset();
    gIOFlags = 0;
    gGeomHandler = saved;
  }
  DEGeomHandler* saved;
  DEGeomHandler handler;
  std::unique_ptr<DEScene> owned;
  DEScene& scene;
};

class FigureScene {
 public:
  FigureScene() : scene(nullptr, DEScene::NewMovie, nullptr) {
    EXPECT_EQ(scene.NewFigure(), 1);
    figure = scene.CurrentFigure();
    GEOM* full = GEOM_ReadWavefront(Fixture("figure_hcb.obj").c_str(), nullptr);
    EXPECT_NE(full, nullptr);
    hip = AddPart("hip", "Hip", full, nullptr);
    chest = AddPart("chest", "Chest", full, hip);
    head = AddPart("head", "Head", full, chest);
    GEOM_Free(full);
    figure->SetRootActor(hip);
    Weld(chest, hip);
    Weld(head, chest);
  }

  DEActor3D* AddPart(const char* base, const char* name, GEOM* full, DEActor3D* parent, DEFigure* into = nullptr) {
    if (!into) into = figure;
    DEActor3D* part = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
    part->SetInternalName((std::string(base) + ":" + std::to_string(into->FigureNumber())).c_str(), false, false);
    part->SetName(name, false, false);
    part->SetParentByActor(parent);
    into->AppendActor(part);
    part->AddStandardParms(nullptr);
    part->SetGeom(GEOM_GetGroup(full, base, 0));
    part->InitDList();
    return part;
  }

  // Vertices of a at the same place as vertices of b are welded to them.
  static void Weld(DEActor3D* a, DEActor3D* b) {
    std::map<long, long> pairs;
    GEOM* ga = a->Geom();
    GEOM* gb = b->Geom();
    for (long i = 0; i < ga->numbVerts; ++i)
      for (long j = 0; j < gb->numbVerts; ++j)
        if (ga->verts[i].x == gb->verts[j].x && ga->verts[i].y == gb->verts[j].y && ga->verts[i].z == gb->verts[j].z)
          pairs[i] = j;
    a->SetWeldGoalPairs(b, pairs);
  }

  // A second figure of the same three parts (internal names ending ":2").
  DEFigure* AddSecondFigure(const char* hipName = "Hip") {
    scene.NewFigure();
    DEFigure* second = scene.CurrentFigure();
    second->SetFigureNumber(2);
    GEOM* full = GEOM_ReadWavefront(Fixture("figure_hcb.obj").c_str(), nullptr);
    DEActor3D* h = AddPart("hip", hipName, full, nullptr, second);
    DEActor3D* c = AddPart("chest", "Chest", full, h, second);
    AddPart("head", "Head", full, c, second);
    GEOM_Free(full);
    second->SetRootActor(h);
    return second;
  }

  // A second figure welded like the first, and both made subdivided-unimesh
  // figures with their bendables; a bendable that cannot be made is fatal.
  void AddSubdivUnimeshTwin(DEFigure*& twin) {
    twin = AddSecondFigure();
    DEActor3D* chest2 = PartNamed(twin, "Chest");
    Weld(chest2, twin->RootActor());
    Weld(PartNamed(twin, "Head"), chest2);
    for (DEFigure* f : {figure, twin}) {
      f->SetSkinTypeValue(kSkinSubdivUnimesh);
      ASSERT_NE(f->CreateSubdivBendable(), nullptr);
    }
  }

  // The body part of figure f with that external name, or null.
  static DEActor3D* PartNamed(DEFigure* f, const char* name) {
    for (long i = 0; f && i < f->NumActors(); ++i)
      if (std::string(f->ActorAt(i)->GetName()) == name) return f->ActorAt(i);
    return nullptr;
  }

  void Pose() {
    hip->ApplyParms();
    for (DEActor3D* a : {hip, chest, head}) a->ComputeWorldSpaceVerts(false);
  }

  DEScene scene;
  DEFigure* figure;
  DEActor3D* hip;
  DEActor3D* chest;
  DEActor3D* head;
};

// Gives figure the cube of shared corners as its simple skin (type 1), split
// along creases by its mesh engine, which takes the edge list's normals as the
// figure hands its skin's arrays over. Call it under ASSERT_NO_FATAL_FAILURE;
// ReleaseCreasedSimpleSkin undoes it.
inline void GiveCreasedSimpleSkin(DEFigure* figure, GEOM** skinOut, EDGELIST** edgesOut) {
  GEOM* skin = GEOM_ReadWavefront(Fixture("crease_cube_shared.obj").c_str(), nullptr);
  ASSERT_NE(skin, nullptr);
  EDGELIST* edges = EDGE_BuildEdgeList(skin);
  ASSERT_NE(edges, nullptr);
  auto* object = new MEObject();
  auto* me = new MEGeom();
  ASSERT_EQ(me->SetGeom(skin, false), 0);
  object->AdoptGeom(me);
  // As the figure hands its skin's arrays over.
  me->SetUseExternalNormals(true);
  me->mVertNormals = edges->vnormals;
  me->mPolyNormals = edges->pnormals;
  ASSERT_EQ(me->GenerateCreaseData(edges), 0);
  ASSERT_GT(me->mNumCreaseVerts, 0);
  figure->AddMaterial(skin->Material(0));
  figure->SetSimpleSkinGeom(skin);
  figure->SetSimpleSkinEdgeList(edges);
  figure->SetSimpleSkinObject(object);
  figure->SetSkinTypeValue(1);
  *skinOut = skin;
  *edgesOut = edges;
}

// Takes the skin of GiveCreasedSimpleSkin off figure and frees it.
inline void ReleaseCreasedSimpleSkin(DEFigure* figure, GEOM* skin, EDGELIST* edges) {
  figure->SetSimpleSkinObject(nullptr);
  figure->SetSimpleSkinEdgeList(nullptr);
  figure->SetSimpleSkinGeom(nullptr);
  EDGE_FreeEdgeList(edges);
  GEOM_Free(skin);
}

}  // namespace figtest
