// A prop's render subdivision read from a scene file reaches the faces the
// scanline front end hands to the engine, and the subdivided mesh stands
// where the actor's transform puts it in both renderers' descriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "DECamera.h"
#include "DEFigure.h"
#include "DEHaloriftInterface.h"
#include "DEKesmireInterface.h"
#include "FigureTestSupport.h"
#include "FileScene.h"
#include "GEOM_EdgeList.h"
#include "DEBendable.h"
#include "KesmireRecorder.h"
#include "scene/mesh.h"
#include "scene/object.h"

namespace {

TEST(ActorRenderSubdivision, ReadLevelSubdividesTheRenderedMesh) {
  struct Case {
    const char* line;
    size_t polygons;
  } cases[] = {{"", 1}, {"subdivRenderLevels 1\n", 4}, {"subdivRenderLevels 2\n", 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FileScene s;
    ASSERT_EQ(s.Read(std::string("{\nprop panel\n{\ngeomCustom\n{\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                 "usemtl skin\nf 1 2 3 4\n}\n") +
                     c.line + "}\n}\n"),
              0);
    DEActor3D* panel = s.scene.GetActorByInternalName("panel");
    ASSERT_NE(panel, nullptr);
    DEKesmireInterface::AddStdShaderNodes();
    DEKesmireInterface* front = s.scene.fKesmire;
    detest::RiRecorder rec;
    front->SetRenderCalls(&rec);
    std::unique_ptr<DECamera> camera(
        static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &s.scene, nullptr)));
    s.scene.fCurrentCamera = camera.get();
    panel->AddMaterial("skin");
    front->KesmireOptionsPtr()->autoMode = 1;
    ASSERT_EQ(front->AddDravoActor(panel), 0);
    EXPECT_EQ(rec.Of("Polygon").size(), c.polygons);
    front->SetRenderCalls(nullptr);
    s.scene.fCurrentCamera = nullptr;
  }
}

// The box around a set of points, in scene units.
struct Box {
  float lo[3] = {1e30f, 1e30f, 1e30f};
  float hi[3] = {-1e30f, -1e30f, -1e30f};
  void Add(float x, float y, float z) {
    const float p[3] = {x, y, z};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  bool Empty() const { return lo[0] > hi[0]; }
  float Centre(int k) const { return (lo[k] + hi[k]) / 2; }
  float Size(int k) const { return hi[k] - lo[k]; }
  // Every point of this box lies in outer (within tolerance).
  bool Inside(const Box& outer, float tolerance) const {
    for (int k = 0; k < 3; ++k)
      if (lo[k] < outer.lo[k] - tolerance || hi[k] > outer.hi[k] + tolerance) return false;
    return true;
  }
};

std::string Text(const Box& b) {
  std::string s;
  for (int k = 0; k < 3; ++k) s += "[" + std::to_string(b.lo[k]) + ", " + std::to_string(b.hi[k]) + "] ";
  return s;
}

// The points one actor gives each renderer: the scanline engine's polygon
// points (in its units of 1/1032 scene unit) and the path tracer's mesh
// vertices (in its units of 1/2.6212802), both brought back to scene units.
struct Described {
  Box scanline, traced;
  size_t scanlinePolygons = 0, tracedTriangles = 0;
};

// An actor, or with figure set a figure's combined skin.
Described Describe(DEScene& scene, DEActor3D* actor, DEFigure* figure = nullptr) {
  Described d;
  DEKesmireInterface::AddStdShaderNodes();
  DEKesmireInterface* front = scene.fKesmire;
  detest::RiRecorder rec;
  front->SetRenderCalls(&rec);
  std::unique_ptr<DECamera> camera(
      static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &scene, nullptr)));
  scene.fCurrentCamera = camera.get();
  front->KesmireOptionsPtr()->autoMode = 1;
  if (figure)
    EXPECT_EQ(front->AddDravoFigure(figure), 0);
  else
    EXPECT_EQ(front->AddDravoActor(actor), 0);
  for (const detest::RiCall* polygon : rec.Of("Polygon")) {
    ++d.scanlinePolygons;
    const detest::RiValue* p = polygon->Find("P");
    if (!p) continue;
    for (size_t i = 0; i + 2 < p->floats.size(); i += 3)
      d.scanline.Add(p->floats[i] / 1032.0f, p->floats[i + 1] / 1032.0f, p->floats[i + 2] / 1032.0f);
  }
  front->SetRenderCalls(nullptr);
  scene.fCurrentCamera = nullptr;

  DEHaloriftInterface iface;
  iface.mRenderState = new DEDidoviWrapper();
  iface.mRenderState->scene =
      new zav::Scene(iface.mRenderState->sceneParams, iface.mRenderState->sessionParams.device);
  DEHaloriftOptions options;
  if (figure)
    iface.AddFigure(figure, iface.mRenderState->scene, options);
  else
    iface.AddActor(actor, iface.mRenderState->scene, options);
  for (zav::Mesh* mesh : iface.mRenderState->scene->meshes) {
    d.tracedTriangles += mesh->triangles.size();
    for (const zav::float3& v : mesh->verts)
      d.traced.Add(v.x / kSceneUnitScale, v.y / kSceneUnitScale, v.z / kSceneUnitScale);
  }
  return d;
}

const char* const kCube =
    "geomCustom\n{\n"
    "v -0.2 -0.2 -0.2\nv -0.2 -0.2 0.2\nv -0.2 0.2 -0.2\nv -0.2 0.2 0.2\n"
    "v 0.2 -0.2 -0.2\nv 0.2 -0.2 0.2\nv 0.2 0.2 -0.2\nv 0.2 0.2 0.2\n"
    "usemtl Cube\nf 2 6 8 4\nf 5 1 3 7\nf 6 5 7 8\nf 1 2 4 3\nf 4 8 7 3\nf 1 5 6 2\n}\n";

std::string Channel(const char* kind, const char* name, float value) {
  return std::string("\t\t") + kind + " " + name + "\n\t\t\t{\n\t\t\tname " + name + "\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 " +
         std::to_string(value) + "\n\t\t\t\t}\n\t\t\t}\n";
}

// A cube subdivided for rendering lies where its channels put it, in both
// renderers: centred on its translation, inside the box of its own corners
// there, and as large as a subdivided cube of side 0.4 (the corners come
// in by the limit surface's rounding, but by well under a fifth).
TEST(ActorRenderSubdivision, SubdividedPropStandsWhereItsTransformPutsIt) {
  struct Case {
    float x, y, z;
    float turn;  // about y, degrees
    const char* what;
  } cases[] = {{0, 0, 0, 0, "in place"},
               {0.5f, 0, 0, 0, "moved along x"},
               {0, 0.3f, 0, 0, "moved up"},
               {-1.25f, 0.75f, 0.5f, 45, "moved and turned"}};
  for (const Case& c : cases) {
    for (int levels : {0, 2}) {
      SCOPED_TRACE(std::string(c.what) + ", render levels " + std::to_string(levels));
      FileScene s;
      const std::string text = std::string("{\nprop cube\n{\n") + kCube + "name Cube\non\nchannels\n\t{\n" +
                               Channel("rotateY", "yRotate", c.turn) + Channel("translateX", "xTran", c.x) +
                               Channel("translateY", "yTran", c.y) + Channel("translateZ", "zTran", c.z) +
                               "\t}\nsubdivRenderLevels " + std::to_string(levels) + "\n}\n}\n";
      ASSERT_EQ(s.Read(text), 0);
      DEActor3D* cube = s.scene.GetActorByInternalName("cube");
      ASSERT_NE(cube, nullptr);
      cube->AddMaterial("Cube");
      cube->ApplyParms();
      const Described d = Describe(s.scene, cube);
      ASSERT_FALSE(d.scanline.Empty());
      ASSERT_FALSE(d.traced.Empty());
      EXPECT_EQ(d.scanlinePolygons, levels ? 6u * 16u : 6u);
      EXPECT_EQ(d.tracedTriangles, levels ? 2u * 6u * 16u : 2u * 6u);
      // The cube's corners where the transform puts them.
      const float r = 0.2f * (std::fabs(std::cos(c.turn * 3.14159265f / 180)) +
                              std::fabs(std::sin(c.turn * 3.14159265f / 180)));
      Box corners;
      corners.Add(c.x - r, c.y - 0.2f, c.z - r);
      corners.Add(c.x + r, c.y + 0.2f, c.z + r);
      for (const Box* b : {&d.scanline, &d.traced}) {
        const char* engine = b == &d.scanline ? "scanline" : "path tracer";
        EXPECT_NEAR(b->Centre(0), c.x, 1e-3) << engine << ": " << Text(*b);
        EXPECT_NEAR(b->Centre(1), c.y, 1e-3) << engine << ": " << Text(*b);
        EXPECT_NEAR(b->Centre(2), c.z, 1e-3) << engine << ": " << Text(*b);
        EXPECT_TRUE(b->Inside(corners, 1e-3f)) << engine << ": " << Text(*b) << " outside " << Text(corners);
        EXPECT_GT(b->Size(1), 0.4f * 0.8f) << engine << ": " << Text(*b);
      }
    }
  }
}

// A body part of a posed figure that subdivides on its own (not with its
// figure) is subdivided from its posed world positions: the sample's bent
// forearm, raised and moved with the hip, keeps its place.
TEST(ActorRenderSubdivision, SubdividedBodyPartKeepsItsPose) {
  FileScene s;
  const std::string samples = std::string(DRAVO_TEST_DATA_DIR) + "/../../samples/";
  testsupport::WriteBytes(s.folder.Path() + "/figure.obj", testsupport::ReadBytes(samples + "figure.obj"));
  std::string text = testsupport::ReadBytes(samples + "sample.dv3");
  // The figure alone: everything up to the first prop.
  const size_t props = text.find("prop panel");
  ASSERT_NE(props, std::string::npos);
  text = text.substr(0, props) + "}\n";
  ASSERT_EQ(s.Read(text), 0);
  DEActor3D* forearm = s.scene.GetActorByInternalName("lForeArm:1");
  ASSERT_NE(forearm, nullptr);
  ASSERT_NE(forearm->Figure(), nullptr);
  forearm->SetSubdivideWithFigure(false);
  DEActor3D* hip = forearm->Figure()->RootActor();
  ASSERT_NE(hip, nullptr);
  hip->ApplyParms();
  const Described plain = Describe(s.scene, forearm);
  forearm->SetSubdivRenderLevel(2);
  const Described subdivided = Describe(s.scene, forearm);
  EXPECT_EQ(subdivided.scanlinePolygons, plain.scanlinePolygons * 16);
  // The unsubdivided forearm lies up and to the left of its rest place
  // (x 0.35 to 0.7 about y 0): the hip stands at (-0.35, 0.92).
  ASSERT_GT(plain.scanline.lo[1], 0.5f) << Text(plain.scanline);
  for (const Described* d : {&plain, &subdivided})
    for (const Box* b : {&d->scanline, &d->traced}) {
      const char* what = d == &plain ? "plain" : "subdivided";
      ASSERT_FALSE(b->Empty()) << what;
      EXPECT_TRUE(b->Inside(plain.scanline, 1e-3f)) << what << ": " << Text(*b) << " outside " << Text(plain.scanline);
      EXPECT_GT(b->Size(0), 0.8f * plain.scanline.Size(0)) << what << ": " << Text(*b);
      EXPECT_GT(b->Size(1), 0.8f * plain.scanline.Size(1)) << what << ": " << Text(*b);
    }
}

// A figure whose combined skin subdivides is subdivided from the bent
// skin, which stands in world space: moved with its hip, it moves too.
TEST(ActorRenderSubdivision, SubdividedSkinKeepsItsPose) {
  figtest::FigureScene f;
  for (DEActor3D* part : {f.hip, f.chest, f.head}) {
    part->AddMaterial("skin");
    part->AddMaterial("face");
    f.figure->IncludeActorMaterials(part);
  }
  f.figure->SetSkinTypeValue(kSkinSubdivUnimesh);
  f.figure->SetSubdivRenderLevels(1);
  f.hip->SetParmValue("xtran", 1.0f);
  f.hip->SetParmValue("ytran", 0.5f);
  f.Pose();
  f.figure->BendUnimesh();
  DEBendable* b = f.figure->GetSubdivBendable();
  ASSERT_TRUE(b && b->BendGeom() && b->BendEdges());
  Box bent;
  for (long i = 0; i < b->BendGeom()->numbVerts; ++i)
    bent.Add(b->BendEdges()->verts[i].x, b->BendEdges()->verts[i].y, b->BendEdges()->verts[i].z);
  ASSERT_GT(bent.lo[0], 0.5f) << "moved along x: " << Text(bent);
  const Described d = Describe(f.scene, nullptr, f.figure);
  for (const Box* box : {&d.scanline, &d.traced}) {
    ASSERT_FALSE(box->Empty());
    EXPECT_TRUE(box->Inside(bent, 1e-3f)) << Text(*box) << " outside " << Text(bent);
    EXPECT_GT(box->Size(1), 0.8f * bent.Size(1)) << Text(*box);
  }
}

// A morph's offsets for a subdivision level move that level's vertices in
// what both renderers are given: a flat panel subdivided once for rendering,
// whose morph lifts one vertex of the level along the panel's normal, rises
// by the morph's value and lies flat with the morph at 0.
TEST(ActorRenderSubdivision, LevelOffsetsOfAMorphReachTheRenderedMesh) {
  for (float value : {0.0f, 0.5f, 1.0f}) {
    SCOPED_TRACE(value);
    FileScene s;
    const std::string text =
        std::string("{\nprop panel\n{\ngeomCustom\n{\nv -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nusemtl skin\n"
                    "f 1 2 3 4\n}\nname Panel\non\nchannels\n\t{\n\t\ttargetGeom bulge\n\t\t\t{\n"
                    "\t\t\tname bulge\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 ") +
        std::to_string(value) +
        "\n\t\t\t\t}\n\t\t\tindexes 0\n\t\t\tnumbDeltas 4\n\t\t\tdeltas\n\t\t\t\t{\n\t\t\t\t}\n"
        "\t\t\ttargetExtendedInfo\n\t\t\t\t{\n\t\t\t\tsubdivDeltas 1\n\t\t\t\t\t{\n\t\t\t\t\tlevel 1\n"
        "\t\t\t\t\t\t{\n\t\t\t\t\t\tindexes 1\n\t\t\t\t\t\tnumbDeltas 9\n\t\t\t\t\t\td 4 1 0 0\n"
        "\t\t\t\t\t\t}\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t}\nsubdivRenderLevels 1\n}\n}\n";
    ASSERT_EQ(s.Read(text), 0);
    DEActor3D* panel = s.scene.GetActorByInternalName("panel");
    ASSERT_NE(panel, nullptr);
    panel->AddMaterial("skin");
    panel->ApplyParms();
    const Described d = Describe(s.scene, panel);
    for (const Box* b : {&d.scanline, &d.traced}) {
      const char* engine = b == &d.scanline ? "scanline" : "path tracer";
      ASSERT_FALSE(b->Empty()) << engine;
      EXPECT_NEAR(b->Size(2), value, 1e-3) << engine << ": " << Text(*b);
      EXPECT_NEAR(b->Size(0), 2.0f, 1e-3) << engine << ": " << Text(*b);
      EXPECT_NEAR(b->Size(1), 2.0f, 1e-3) << engine << ": " << Text(*b);
    }
  }
}

}  // namespace
