// Two props read from mesh files and subdivided for rendering to levels of
// their own: the faces, texture coordinates and materials both renderers'
// front ends take from the subdivided meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DECamera.h"
#include "DEHaloriftInterface.h"
#include "DEKesmireInterface.h"
#include "DEUniverse.h"
#include "FigureTestSupport.h"
#include "FileScene.h"
#include "KesmireRecorder.h"
#include "scene/mesh.h"
#include "scene/object.h"

namespace {

std::string MeshFixture(const char* name) {
  return testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/mengine/subdiv/" + name);
}

// A prop of the mesh file at its render level, with its materials.
std::string Prop(const char* name, const char* file, int levels, const std::vector<const char*>& materials) {
  std::string text = std::string("prop ") + name + "\n{\nobjFileGeom 0 0 " + file + "\nname " + name +
                     "\non\nsubdivRenderLevels " + std::to_string(levels) + "\n";
  for (const char* m : materials) text += std::string("material ") + m + "\n{\nKdColor 0.5 0.5 0.5 1\n}\n";
  return text + "}\n";
}

// The strip's left half takes u in [0, 0.4], its right half u in [0.6, 1].
int Island(float u) { return u <= 0.4f + 1e-4f ? 0 : u >= 0.6f - 1e-4f ? 1 : -1; }

struct ScanlineFaces {
  size_t polygons = 0;
  std::map<int, size_t> perIsland;  // -1: a face whose corners left their island
  std::vector<size_t> perBlock;     // polygons of each material block
};

ScanlineFaces Scanline(DEScene& scene, DEActor3D* actor) {
  ScanlineFaces out;
  DEKesmireInterface::AddStdShaderNodes();
  DEKesmireInterface* front = scene.fKesmire;
  detest::RiRecorder rec;
  front->SetRenderCalls(&rec);
  std::unique_ptr<DECamera> camera(
      static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &scene, nullptr)));
  scene.fCurrentCamera = camera.get();
  front->KesmireOptionsPtr()->autoMode = 1;
  EXPECT_EQ(front->AddDravoActor(actor), 0);
  for (const detest::RiCall& call : rec.calls) {
    if (call.call == "AttributeBegin") out.perBlock.push_back(0);
    if (call.call != "Polygon") continue;
    ++out.polygons;
    if (!out.perBlock.empty()) ++out.perBlock.back();
    const detest::RiValue* st = call.Find("st");
    if (!st || st->floats.empty()) continue;
    int island = Island(st->floats[0]);
    for (size_t c = 0; c < st->floats.size(); c += 2)
      if (Island(st->floats[c]) != island) island = -1;
    ++out.perIsland[island];
  }
  front->SetRenderCalls(nullptr);
  scene.fCurrentCamera = nullptr;
  return out;
}

struct TracedFaces {
  size_t triangles = 0;
  std::map<int, size_t> perIsland;
  std::map<int, size_t> perShader;
};

TracedFaces Traced(DEActor3D* actor) {
  TracedFaces out;
  DEHaloriftInterface iface;
  iface.mRenderState = new DEDidoviWrapper();
  iface.mRenderState->scene = new zav::Scene(iface.mRenderState->sceneParams, iface.mRenderState->sessionParams.device);
  DEHaloriftOptions options;
  iface.AddActor(actor, iface.mRenderState->scene, options);
  for (zav::Mesh* mesh : iface.mRenderState->scene->meshes) {
    out.triangles += mesh->triangles.size();
    for (size_t t = 0; t < mesh->shader.size(); ++t) ++out.perShader[mesh->shader[t]];
    zav::Attribute* uv = mesh->attributes.find(zav::STD_UV);
    if (!uv) continue;
    const zav::float3* UV = uv->data_float3();
    for (size_t t = 0; t < mesh->triangles.size(); ++t) {
      int island = Island(UV[3 * t].x);
      for (int k = 1; k < 3; ++k)
        if (Island(UV[3 * t + k].x) != island) island = -1;
      ++out.perIsland[island];
    }
  }
  return out;
}

// A strip whose two halves take separate texture islands, subdivided once,
// beside a box of two materials subdivided twice: every face of the strip
// keeps the coordinates of one island in both renderers (none mixes the
// two across the seam), with crease vertices for subdivision allowed or
// not, and the box's faces keep their material blocks.
TEST(ActorSubdivisionMeshes, IslandsAndMaterialsReachBothRenderers) {
  const unsigned char saved = gDravoPrefs.creaseVertsForSubdiv;
  for (unsigned char crease : {0, 1}) {
    SCOPED_TRACE(crease ? "crease vertices allowed" : "no crease vertices");
    gDravoPrefs.creaseVertsForSubdiv = crease;
    FileScene s;
    testsupport::WriteBytes(s.folder.Path() + "/awning.obj", MeshFixture("seamed.obj"));
    testsupport::WriteBytes(s.folder.Path() + "/lantern.obj", MeshFixture("twotone.obj"));
    ASSERT_EQ(s.Read("{\n" + Prop("awning", "awning.obj", 1, {"Canvas"}) +
                           Prop("lantern", "lantern.obj", 2, {"Slate", "Brass"}) + "}\n"), 0);
    DEActor3D* awning = s.scene.GetActorByInternalName("awning");
    DEActor3D* lantern = s.scene.GetActorByInternalName("lantern");
    ASSERT_NE(awning, nullptr);
    ASSERT_NE(lantern, nullptr);

    ScanlineFaces a = Scanline(s.scene, awning);
    EXPECT_EQ(a.polygons, 8u * 4u);
    EXPECT_EQ(a.perIsland[0], 16u);
    EXPECT_EQ(a.perIsland[1], 16u);
    EXPECT_EQ(a.perIsland.count(-1), 0u) << "faces mixing both islands";
    ScanlineFaces l = Scanline(s.scene, lantern);
    EXPECT_EQ(l.polygons, 6u * 16u);
    std::vector<size_t> blocks = l.perBlock;
    std::sort(blocks.begin(), blocks.end());
    EXPECT_EQ(blocks, (std::vector<size_t>{2u * 16u, 4u * 16u}));

    TracedFaces ta = Traced(awning);
    EXPECT_EQ(ta.triangles, 2u * 8u * 4u);
    EXPECT_EQ(ta.perIsland[0], 32u);
    EXPECT_EQ(ta.perIsland[1], 32u);
    EXPECT_EQ(ta.perIsland.count(-1), 0u) << "triangles mixing both islands";
    TracedFaces tl = Traced(lantern);
    EXPECT_EQ(tl.triangles, 2u * 6u * 16u);
    std::vector<size_t> shaders;
    for (const auto& [shader, n] : tl.perShader) shaders.push_back(n);
    std::sort(shaders.begin(), shaders.end());
    EXPECT_EQ(shaders, (std::vector<size_t>{2u * 2u * 16u, 2u * 4u * 16u}));

  }
  gDravoPrefs.creaseVertsForSubdiv = saved;
}

}  // namespace
