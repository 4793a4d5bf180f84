// The scanline front end's scene content: props, body parts and combined
// skins as polygons, hair as curves and lights, seen through a recording
// set of render calls, and the render description the real world writes.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "BPath.h"
#include "BPixMap.h"
#include "DECamera.h"
#include "DEChannelFactory.h"
#include "DEDisplayGlobals.h"
#include "DEDocBlock.h"
#include "DEFigure.h"
#include "DEHairGrowthGroup.h"
#include "DEHairProp.h"
#include "DEInterp.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderTree.h"
#include "DELight.h"
#include "DEParm.h"
#include "DEScene.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_OBJ.h"
#include "KesmireRecorder.h"
#include "MEGeom.h"
#include "MEMaterial.h"
#include "MEObject.h"
#include "MEMaterialLayer.h"
#include "TR_World.h"
#include "TempFolder.h"

namespace {

using detest::RiCall;
using detest::RiRecorder;

const float kUnits = 1032.0f;

// A scene with one prop of the faces fixture, its two materials, a
// camera, and the scene's front end calling a recorder.
struct PropScene {
  PropScene() : scene(nullptr, DEScene::NewMovie, nullptr), front(scene.fKesmire) {
    DEKesmireInterface::AddStdShaderNodes();
    front->SetRenderCalls(&rec);
    prop.reset(static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &scene, nullptr)));
    prop->SetInternalName("panel", false, false);
    prop->SetGeom(GEOM_ReadWavefront(figtest::Fixture("frontend_faces.obj").c_str(), nullptr));
    prop->InitDList();
    prop->SetFlag(DEActor3D::kFlagCastsShadows, true);
    camera.reset(static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &scene, nullptr)));
    scene.fCurrentCamera = camera.get();
    skin = prop->AddMaterial("skin");
    cloth = prop->AddMaterial("cloth");
    DEKesmireOptions* o = front->KesmireOptionsPtr();
    o->autoMode = 1;  // the record's own values
    o->minShadingRate = 0.1f;
  }
  ~PropScene() {
    front->SetRenderCalls(nullptr);
    prop.reset();
    scene.fCurrentCamera = nullptr;
    camera.reset();
  }
  std::vector<const RiCall*> Polygons() const { return rec.Of("Polygon"); }

  DEScene scene;
  DEKesmireInterface* front;
  RiRecorder rec;
  std::unique_ptr<DEActor3D> prop;
  std::unique_ptr<DECamera> camera;
  MEMaterial* skin;
  MEMaterial* cloth;
};

// The corners of a recorded polygon as indexes of the fixture's points.
std::vector<int> Corners(const RiCall* polygon, const GEOM* geom) {
  std::vector<int> out;
  const detest::RiValue* p = polygon->Find("P");
  for (size_t c = 0; p && c + 2 < p->floats.size(); c += 3)
    for (long v = 0; v < geom->numbVerts; ++v)
      if (p->floats[c] == geom->verts[v].x * kUnits && p->floats[c + 1] == geom->verts[v].y * kUnits &&
          p->floats[c + 2] == geom->verts[v].z * kUnits) {
        out.push_back(static_cast<int>(v));
        break;
      }
  return out;
}

}  // namespace

// Faces of five corners become a fan of triangles, quads stay whole, lines
// and two-corner faces give nothing; one attribute block per material.
TEST(KesmireActors, PolygonsFansAndMaterialBlocks) {
  PropScene s;
  ASSERT_EQ(s.front->AddDravoActor(s.prop.get()), 0);
  const std::vector<const RiCall*> polygons = s.Polygons();
  ASSERT_EQ(polygons.size(), 4u);
  const GEOM* geom = s.prop->Geom();
  EXPECT_EQ(Corners(polygons[0], geom), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Corners(polygons[1], geom), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(Corners(polygons[2], geom), (std::vector<int>{0, 3, 4}));
  EXPECT_EQ(Corners(polygons[3], geom), (std::vector<int>{0, 1, 2, 4}));
  for (const RiCall* p : polygons) {
    ASSERT_NE(p->Find("st"), nullptr);
    const detest::RiValue& P = *p->Find("P");
    const detest::RiValue& st = *p->Find("st");
    ASSERT_EQ(st.floats.size() * 3, P.floats.size() * 2);
    // Without texture coordinates every corner looks its maps up at (0, 0), as
    // the path tracer's corners do.
    for (size_t c = 0; c < st.floats.size() / 2; ++c) {
      EXPECT_EQ(st.floats[c * 2], 0.0f) << "st without texture coordinates";
      EXPECT_EQ(st.floats[c * 2 + 1], 0.0f);
    }
    std::vector<std::string> tokens;
    for (const auto& v : p->values) tokens.push_back(v.token);
    EXPECT_EQ(tokens, (std::vector<std::string>{"P", "N", "st", "PRef"}));
    EXPECT_FALSE(p->smooth);
  }
  EXPECT_EQ(s.rec.Of("AttributeBegin").size(), 2u);
  EXPECT_EQ(s.rec.Of("AttributeEnd").size(), 2u);
  EXPECT_EQ(s.rec.calls.front().call, "ObjectBegin");
  EXPECT_EQ(s.rec.calls.back().call, "ObjectEnd");
  ASSERT_FALSE(s.rec.Of("SeedRandom").empty());
  EXPECT_EQ(s.rec.Of("SeedRandom")[0]->count, 1);
  EXPECT_EQ(s.rec.allocations, 2);
  EXPECT_EQ(s.rec.frees, s.rec.allocations) << "buffers are given back";
  // Every block names its material and gets a surface shader made for it.
  EXPECT_EQ(s.rec.Of("SurfaceShader").size(), 2u);
  for (const RiCall* shader : s.rec.Of("SurfaceShader")) EXPECT_FALSE(shader->defaultSurface);
}

// The attribute block of a material under each render mode and setting.
TEST(KesmireActors, AttributeBlocksByModeAndSetting) {
  struct Case {
    const char* what;
    bool shadowRender, indirect, subsurface, castsShadow;
    float actorRate;
    bool allowDisplacement;
    float expectRate;
    const char* interpolation;
    int camera;  // -1: no camera attribute
    float bound;
  } cases[] = {
      {"plain", false, false, false, true, 0.2f, true, 0.2f, "smooth", 1, 0.0f},
      {"minimum raises the rate", false, false, false, true, 0.05f, true, 0.1f, "smooth", 1, 0.0f},
      {"indirect pre-pass 0.2 becomes 1.0", false, true, false, true, 0.2f, true, 1.0f, "constant", 1, 0.0f},
      {"indirect pre-pass 0.4 becomes 1.8", false, true, false, true, 0.4f, true, 1.8f, "constant", 1, 0.0f},
      {"shadow map", true, false, false, true, 0.2f, true, 1.0f, "smooth", -1, 0.0f},
      {"subsurface pre-pass: the later camera value holds", false, false, true, true, 0.2f, true, 0.2f, "constant", 1,
       0.0f},
      {"displacement off", false, false, false, true, 0.2f, false, 0.2f, "smooth", 1, 0.0f},
  };
  for (const Case& c : cases) {
    PropScene s;
    DEKesmireOptions* o = s.front->KesmireOptionsPtr();
    o->giMaxError = 0.8f;
    o->minDisplacementBounds = c.allowDisplacement ? 0.0f : 0.5f;
    o->allowDisplacement = c.allowDisplacement;
    s.front->SetShadowRender(c.shadowRender, nullptr, 64);
    s.front->SetIndirectLightPrepass(c.indirect);
    s.front->SetSubsurfacePrepass(c.subsurface);
    s.prop->RenderAttributes().shadingRate = c.actorRate;
    ASSERT_EQ(s.front->AddDravoActor(s.prop.get()), 0) << c.what;
    ASSERT_FALSE(s.rec.Of("ShadingRate").empty()) << c.what;
    EXPECT_NEAR(s.rec.Of("ShadingRate")[0]->number, c.expectRate, 1e-5f) << c.what;
    EXPECT_EQ(s.rec.Of("ShadingInterpolation")[0]->name, c.interpolation) << c.what;
    const RiCall* camera = s.rec.AttributeWith("visibility", "camera");
    if (c.camera < 0) {
      EXPECT_EQ(camera, nullptr) << c.what;
    } else {
      ASSERT_NE(camera, nullptr) << c.what;
      EXPECT_EQ(camera->Float("camera"), static_cast<float>(c.camera)) << c.what;
    }
    if (c.subsurface) {
      int hidden = 0;
      for (const RiCall* a : s.rec.Of("Attribute")) hidden += a->name == "visibility" && a->Float("camera") == 0.0f;
      EXPECT_EQ(hidden, 2) << "a material without scatter nodes is first hidden from the camera";
    }
    const RiCall* bound = s.rec.AttributeWith("bound", "displacement");
    ASSERT_NE(bound, nullptr) << c.what;
    EXPECT_EQ(bound->Float("displacement"), c.bound) << c.what;
    const RiCall* reflections = s.rec.AttributeWith("raytracer", "visibleinreflections");
    ASSERT_NE(reflections, nullptr) << "ray tracing is off";
    EXPECT_EQ(reflections->Float("visibleinreflections"), 0.0f);
    const RiCall* name = s.rec.AttributeWith("identifier", "name");
    ASSERT_NE(name, nullptr);
    s.front->SetShadowRender(false, nullptr, 64);
    s.front->SetIndirectLightPrepass(false);
    s.front->SetSubsurfacePrepass(false);
  }
}

// Objects that do not cast shadows stay out of shadow maps; objects not
// visible in renders stay out altogether; smoothing needs both switches.
TEST(KesmireActors, WhatIsLeftOutAndSmoothing) {
  struct Case {
    const char* what;
    bool shadowRender, casts, visibleInRender, settingsSmooth, actorSmooth;
    size_t polygons;
    bool smooth;
  } cases[] = {
      {"shadow map, no shadow", true, false, true, false, true, 0, false},
      {"shadow map, casts", true, true, true, false, true, 4, false},
      {"not in render", false, true, false, false, true, 0, false},
      {"smooth by both", false, true, true, true, true, 4, true},
      {"smooth by settings only", false, true, true, true, false, 4, false},
  };
  for (const Case& c : cases) {
    PropScene s;
    s.front->SetShadowRender(c.shadowRender, nullptr, 64);
    s.prop->SetFlag(DEActor3D::kFlagCastsShadows, c.casts);
    s.prop->RenderAttributes().visibility = c.visibleInRender ? 0xF : 0xE;
    s.prop->RenderAttributes().smoothPolys = c.actorSmooth;
    s.front->KesmireOptionsPtr()->smoothPolys = c.settingsSmooth;
    EXPECT_EQ(s.front->AddDravoActor(s.prop.get()), 0);
    ASSERT_EQ(s.Polygons().size(), c.polygons) << c.what;
    if (c.polygons) {
      EXPECT_EQ(s.Polygons()[0]->smooth, c.smooth) << c.what;
    }
    EXPECT_EQ(s.rec.frees, s.rec.allocations) << c.what;
    s.front->SetShadowRender(false, nullptr, 64);
  }
}

// Two motion samples when the shutter opens: the previous points, or the
// current ones again when their count differs; equal shutter values or a
// failed allocation turn blur off.
TEST(KesmireActors, MotionSamples) {
  struct Case {
    const char* what;
    float close;
    long previousCount;
    int failFrom;
    int samples;
    bool moved;
  } cases[] = {
      {"blur", 0.5f, 7, -1, 2, true},
      {"count differs", 0.5f, 3, -1, 2, false},
      {"shutter closed", 0.0f, 7, -1, 1, false},
      {"no memory for the sample", 0.5f, 7, 2, 1, false},
  };
  for (const Case& c : cases) {
    PropScene s;
    DECamera* camera = s.scene.fCurrentCamera;
    ASSERT_NE(camera, nullptr);
    camera->SetShutterOpen(0.0f);
    camera->SetShutterClose(c.close);
    s.front->KesmireOptionsPtr()->motionBlur = true;
    s.prop->WorldSpaceVerts();
    std::vector<VERTEX>& previous = s.prop->PreviousWorldPoints();
    previous.assign(static_cast<size_t>(c.previousCount), VERTEX{5, 5, 5});
    s.rec.failFrom = c.failFrom;
    EXPECT_EQ(s.front->AddDravoActor(s.prop.get()), 0);
    const auto motion = s.rec.Of("MotionBegin");
    ASSERT_FALSE(motion.empty()) << c.what;
    EXPECT_EQ(motion[0]->count, c.samples) << c.what;
    const auto polygons = s.Polygons();
    ASSERT_EQ(polygons.size(), c.samples == 2 ? 8u : 4u) << c.what;
    if (c.samples == 2) {
      const float second = polygons[1]->Find("P")->floats[0];
      EXPECT_EQ(second == 5.0f * kUnits, c.moved) << c.what;
      EXPECT_EQ(s.rec.Of("MotionEnd").size(), 1u);
    }
    EXPECT_EQ(s.rec.frees, s.rec.allocations) << c.what;
  }
}

// Body parts take the figure's materials by slot name unless they keep
// their own; a figure of skin type 0 adds nothing itself.
TEST(KesmireActors, FigureMaterialsAndOwnMaterials) {
  figtest::FigureScene f;
  f.Pose();
  for (DEActor3D* part : {f.hip, f.chest, f.head}) f.figure->IncludeActorMaterials(part);
  MEMaterial* figureSkin = f.figure->FindMaterialByInternalName("skin");
  ASSERT_NE(figureSkin, nullptr);
  DEKesmireInterface* front = f.scene.fKesmire;
  RiRecorder rec;
  front->SetRenderCalls(&rec);
  MEMaterial* own = f.hip->AddMaterial("skin");
  f.hip->Geom()->SetMaterialMtl(0, nullptr);
  ASSERT_EQ(front->AddDravoActor(f.hip), 0);
  EXPECT_EQ(f.hip->Geom()->Material(0)->fMtl, figureSkin) << "rebound to the figure's material";
  f.hip->SetFlag(DEActor3D::kFlagOwnMaterials, true);
  ASSERT_EQ(front->AddDravoActor(f.hip), 0);
  EXPECT_EQ(f.hip->Geom()->Material(0)->fMtl, own) << "a part with its own materials keeps them";
  rec.calls.clear();
  f.figure->SetSkinTypeValue(0);
  EXPECT_EQ(front->AddDravoFigure(f.figure), 0);
  EXPECT_TRUE(rec.calls.empty());
  front->SetRenderCalls(nullptr);
}

// A figure drawn as one simple skin: the skin's polygons under the
// figure's materials, all in one object.
TEST(KesmireActors, SimpleSkinFigure) {
  figtest::FigureScene f;
  f.Pose();
  for (DEActor3D* part : {f.hip, f.chest, f.head}) f.figure->IncludeActorMaterials(part);
  GEOM* skin = GEOM_ReadWavefront(figtest::Fixture("figure_hcb.obj").c_str(), nullptr);
  ASSERT_NE(skin, nullptr);
  EDGELIST* edges = EDGE_BuildEdgeList(skin);
  ASSERT_NE(edges, nullptr);
  auto* object = new MEObject();
  object->AdoptGeom(new MEGeom(skin));
  f.figure->SetSimpleSkinGeom(skin);
  f.figure->SetSimpleSkinEdgeList(edges);
  f.figure->SetSimpleSkinObject(object);
  f.figure->SetSkinTypeValue(1);
  DEKesmireInterface* front = f.scene.fKesmire;
  RiRecorder rec;
  front->SetRenderCalls(&rec);
  EXPECT_EQ(front->AddDravoFigure(f.figure), 0);
  EXPECT_EQ(rec.Of("Polygon").size(), 3u);
  EXPECT_EQ(rec.Of("AttributeBegin").size(), 2u) << "skin and face";
  EXPECT_EQ(skin->Material(0)->fMtl, f.figure->FindMaterialByInternalName(skin->Material(0)->Name()));
  EXPECT_EQ(rec.frees, rec.allocations);
  front->SetRenderCalls(nullptr);
  f.figure->SetSimpleSkinObject(nullptr);
  f.figure->SetSimpleSkinEdgeList(nullptr);
  f.figure->SetSimpleSkinGeom(nullptr);
  EDGE_FreeEdgeList(edges);
  GEOM_Free(skin);
}

// A simple skin whose groups bear its body parts' names shows each part
// under that part's switches: a part kept out of the render leaves its
// polygon out, a part that casts no shadow is left out of a depth map.
// Polygons of no part's group (a skin grouped otherwise) are the skin's
// own and come whatever the parts say.
TEST(KesmireActors, SimpleSkinPartsKeepTheirSwitches) {
  const struct {
    const char* what;
    std::vector<const char*> named;  // groups given their part's name
    bool shadowMap;
    size_t polygons;
  } cases[] = {
      {"grouped by part, in the picture", {"hip", "chest", "head"}, false, 2},
      {"grouped by part, in a depth map", {"hip", "chest", "head"}, true, 1},
      {"the chest's and head's groups of no part, in the picture", {"hip"}, false, 3},
      {"no group of a part's name, in a depth map", {}, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    figtest::FigureScene f;
    f.Pose();
    for (DEActor3D* part : {f.hip, f.chest, f.head}) f.figure->IncludeActorMaterials(part);
    GEOM* skin = GEOM_ReadWavefront(figtest::Fixture("figure_hcb.obj").c_str(), nullptr);
    ASSERT_NE(skin, nullptr);
    for (const char* group : c.named) {
      const long k = skin->FindGroupByName(group);
      ASSERT_GE(k, 0) << group;
      skin->SetGroupName(k, (std::string(group) + ":1").c_str());
    }
    EDGELIST* edges = EDGE_BuildEdgeList(skin);
    ASSERT_NE(edges, nullptr);
    auto* object = new MEObject();
    object->AdoptGeom(new MEGeom(skin));
    f.figure->SetSimpleSkinGeom(skin);
    f.figure->SetSimpleSkinEdgeList(edges);
    f.figure->SetSimpleSkinObject(object);
    f.figure->SetSkinTypeValue(1);
    // The chest is kept out of the render, the head casts no shadow.
    f.chest->RenderAttributes().visibility &= ~0x1u;
    f.head->SetFlag(DEActor3D::kFlagCastsShadows, false);
    DEKesmireInterface* front = f.scene.fKesmire;
    front->SetShadowRender(c.shadowMap, nullptr, 64);
    RiRecorder rec;
    front->SetRenderCalls(&rec);
    EXPECT_EQ(front->AddDravoFigure(f.figure), 0);
    EXPECT_EQ(rec.Of("Polygon").size(), c.polygons);
    EXPECT_EQ(rec.frees, rec.allocations);
    front->SetRenderCalls(nullptr);
    front->SetShadowRender(false, nullptr, 512);
    f.figure->SetSimpleSkinObject(nullptr);
    f.figure->SetSimpleSkinEdgeList(nullptr);
    f.figure->SetSimpleSkinGeom(nullptr);
    EDGE_FreeEdgeList(edges);
    GEOM_Free(skin);
  }
}

// A simple skin whose mesh engine splits it along creases hands its edge
// list the creased normals of every vertex: each face of a cube of shared
// corners gets one normal at all its corners.
TEST(KesmireActors, SimpleSkinTakesTheCreasedNormalsOfEveryVertex) {
  figtest::FigureScene f;
  f.Pose();
  GEOM* skin = nullptr;
  EDGELIST* edges = nullptr;
  ASSERT_NO_FATAL_FAILURE(figtest::GiveCreasedSimpleSkin(f.figure, &skin, &edges));
  DEKesmireInterface* front = f.scene.fKesmire;
  RiRecorder rec;
  front->SetRenderCalls(&rec);
  EXPECT_EQ(front->AddDravoFigure(f.figure), 0);
  const std::vector<const RiCall*> polygons = rec.Of("Polygon");
  ASSERT_EQ(polygons.size(), 6u);
  for (size_t p = 0; p < polygons.size(); ++p) {
    const detest::RiValue* N = polygons[p]->Find("N");
    ASSERT_NE(N, nullptr);
    ASSERT_EQ(N->floats.size(), 12u);
    for (size_t c = 3; c < 12; ++c) EXPECT_NEAR(N->floats[c], N->floats[c % 3], 1e-5f) << "face " << p << " value " << c;
  }
  front->SetRenderCalls(nullptr);
  figtest::ReleaseCreasedSimpleSkin(f.figure, skin, edges);
}

// A material whose tree has no engine form gets the default surface, not
// the shader of the block before it, and the fault is reported; corner
// lists that leave the points end the object cleanly.
TEST(KesmireActors, FaultsEndOrMendCleanly) {
  {
    PropScene s;
    ASSERT_NE(s.skin->Layer(0), nullptr);
    auto* tree = new DEKesmireShaderTree(s.skin->Layer(0));
    DEKesmireShaderNode* root = DEKesmireInterface::CreateShaderNode("dravo");
    ASSERT_NE(root, nullptr);
    tree->AddNode(root);
    tree->SetRootNode(BRenderEngines::kScanline, root);
    delete static_cast<DEKesmireShaderTree*>(s.skin->Layer(0)->fShaderTree);
    s.skin->Layer(0)->fShaderTree = tree;
    // Without a world the update cannot make the tree's engine form.
    s.front->ClearWorld();
    const long before = DEKesmireInconsistencyCount();
    ASSERT_EQ(s.front->AddDravoActor(s.prop.get()), 0);
    EXPECT_GT(DEKesmireInconsistencyCount(), before);
    const auto shaders = s.rec.Of("SurfaceShader");
    ASSERT_EQ(shaders.size(), 1u) << "the material without a tree gets no shader call";
    EXPECT_TRUE(shaders[0]->defaultSurface);
    EXPECT_EQ(s.Polygons().size(), 4u) << "the polygons are still emitted";
  }
  {
    PropScene s;
    ASSERT_NE(s.prop->WorldSpaceVerts(), nullptr);
    GEOM* geom = s.prop->MeObject()->Geom()->mGeom;
    const long saved = geom->sets[0];
    geom->sets[0] = 1000;  // past every point
    const long before = DEKesmireInconsistencyCount();
    ASSERT_EQ(s.front->AddDravoActor(s.prop.get()), 0);
    geom->sets[0] = saved;
    EXPECT_GT(DEKesmireInconsistencyCount(), before);
    EXPECT_TRUE(s.Polygons().empty());
    EXPECT_EQ(s.rec.frees, s.rec.allocations);
    EXPECT_EQ(s.rec.calls.back().call, "ObjectEnd");
    EXPECT_EQ(s.rec.Of("AttributeBegin").size(), s.rec.Of("AttributeEnd").size());
  }
  {
    PropScene s;
    s.rec.failFrom = 0;
    ASSERT_EQ(s.front->AddDravoActor(s.prop.get()), 0);
    EXPECT_TRUE(s.Polygons().empty()) << "no memory for the points ends the object";
    EXPECT_EQ(s.rec.calls.back().call, "ObjectEnd");
  }
}

// The displacement a material's tree feeds in raises the bound.
TEST(KesmireActors, DisplacementBoundFromTheTree) {
  PropScene s;
  ASSERT_TRUE(s.front->PrepareMaterialTree(s.skin));
  auto* tree = static_cast<DEKesmireShaderTree*>(s.skin->Layer(0)->fShaderTree);
  DEKesmireShaderNode* root = tree->RootNodeForCurrentRenderEngine(true);
  ASSERT_NE(root, nullptr);
  DEKesmireInput* input = root->InputByInternalName("Displacement");
  ASSERT_NE(input, nullptr);
  s.front->SetMaxDisplacement(0.0f);
  autoDispForMtl(s.front, s.skin);
  EXPECT_EQ(s.front->MaxDisplacement(), 0.0f) << "an unlinked input does not count";
  DEKesmireShaderNode* feed = DEKesmireInterface::CreateShaderNode("image_map");
  ASSERT_NE(feed, nullptr);
  tree->AddNode(feed);
  input->SetNodeOutputViaIncomingNode(feed);
  input->SetValue(0.3f);
  autoDispBoundsActorMtls(s.prop.get(), s.front);
  EXPECT_FLOAT_EQ(s.front->MaxDisplacement(), 0.3f);
  s.front->KesmireOptionsPtr()->minDisplacementBounds = 0.1f;
  ASSERT_EQ(s.front->AddDravoActor(s.prop.get()), 0);
  const RiCall* bound = nullptr;
  for (const RiCall* c : s.rec.Of("Attribute"))
    if (c->name == "bound" && !bound) bound = c;
  ASSERT_NE(bound, nullptr);
  EXPECT_FLOAT_EQ(bound->Float("displacement"), 3.0f);
  // A displacement that sinks the surface needs as wide a bound as one that
  // raises it as far.
  input->SetValue(-0.45f);
  s.front->SetMaxDisplacement(0.0f);
  autoDispForMtl(s.front, s.skin);
  EXPECT_FLOAT_EQ(s.front->MaxDisplacement(), 0.45f);
}

namespace {

// A hair prop of the two-strand fixture in a scene whose front end calls
// a recorder.
struct HairScene {
  HairScene() : scene(nullptr, DEScene::NewMovie, nullptr), front(scene.fKesmire) {
    front->SetRenderCalls(&rec);
    hair.reset(static_cast<DEHairProp*>(DEScene::CreateObject(DESceneObject::kHairProp, &scene, nullptr)));
    hair->SetInternalName("hair", false, false);
    hair->SetGeom(GEOM_ReadWavefront(figtest::Fixture("frontend_hair.obj").c_str(), nullptr));
    hair->InitDList();
    hair->SetFlag(DEActor3D::kFlagCastsShadows, true);
  }
  ~HairScene() {
    front->SetRenderCalls(nullptr);
    hair.reset();
  }
  const RiCall* Curves() const {
    const auto all = rec.Of("Curves");
    return all.empty() ? nullptr : all[0];
  }
  DEScene scene;
  DEKesmireInterface* front;
  RiRecorder rec;
  std::unique_ptr<DEHairProp> hair;
};

}  // namespace

// One cubic, non-periodic curve per strand with the growth group's widths
// (1.0 and 0.5 without one), the first point as reference and its (x, y)
// as texture coordinate; per-hair records give the reference points when
// there is one per strand.
TEST(KesmireHair, CurvesWidthsReferencesAndTextureCoordinates) {
  struct Case {
    const char* what;
    bool group;
    int records;
    float root, tip;
    float refX;  // of the second strand, scene units
  } cases[] = {
      {"no group", false, 0, 1.0f, 0.5f, 1.0f},
      {"group", true, 0, 0.3f, 0.1f, 1.0f},
      {"records for every strand", false, 2, 1.0f, 0.5f, 7.0f},
      {"fewer records than strands", false, 1, 1.0f, 0.5f, 1.0f},
  };
  for (const Case& c : cases) {
    // The group outlives the hair prop that names it, as the scene's do.
    DEHairGrowthGroup group;
    HairScene s;
    group.SetHairWidth(0.1f, 0.3f);
    if (c.group) s.hair->SetGrowthGroup(&group);
    for (int r = 0; r < c.records; ++r) {
      DEPerHairData record;
      record.point[0] = 7.0f * static_cast<float>(r);
      record.point[1] = 8.0f;
      s.hair->PerHairData().Append(record);
    }
    ASSERT_EQ(s.front->AddDravoActor(s.hair.get()), 0) << c.what;
    const RiCall* curves = s.Curves();
    ASSERT_NE(curves, nullptr) << c.what;
    EXPECT_EQ(curves->name, "cubic");
    EXPECT_EQ(curves->Text("wrap"), "nonperiodic");
    EXPECT_EQ(curves->counts, (std::vector<int>{4, 4}));
    EXPECT_EQ(curves->Find("P")->floats.size(), 24u);
    EXPECT_EQ(curves->Find("P")->floats[4], 1.0f * kUnits) << "points are scaled";
    EXPECT_EQ(curves->Find("rootwidth")->floats, (std::vector<float>{c.root, c.root})) << c.what;
    EXPECT_EQ(curves->Find("tipwidth")->floats, (std::vector<float>{c.tip, c.tip})) << c.what;
    const std::vector<float>& ref = curves->Find("PRef")->floats;
    // One reference point per point, as "P" (the engine reads them so):
    // every point of a strand carries the strand's reference point.
    ASSERT_EQ(ref.size(), 24u);
    for (int point = 4; point < 8; ++point)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(ref[point * 3 + k], ref[12 + k]) << c.what << " point " << point;
    EXPECT_EQ(ref[12], c.refX * kUnits) << c.what;
    const std::vector<float>& st = curves->Find("stref")->floats;
    ASSERT_EQ(st.size(), 4u);
    EXPECT_EQ(st[2], ref[12]) << "texture coordinate is the reference point's (x, y)";
    EXPECT_EQ(st[3], ref[13]);
    ASSERT_FALSE(s.rec.Of("Surface").empty()) << c.what;
    EXPECT_EQ(s.rec.Of("Surface")[0]->name, "hair.smp");
    EXPECT_EQ(s.rec.Of("Surface")[0]->Find("Root_Color")->floats, (std::vector<float>{0.16f, 0.12f, 0.12f}));
    EXPECT_EQ(s.rec.Of("SeedRandom")[0]->count, 64);
    EXPECT_EQ(s.rec.frees, s.rec.allocations) << c.what;
    EXPECT_EQ(s.rec.calls.back().call, "ObjectEnd");
  }
}

// Shading rate of hair by pass; strand counts that do not fit the points
// end the prop with nothing emitted.
TEST(KesmireHair, ShadingRatesAndCountsThatDoNotFit) {
  struct Case {
    float rate;
    bool indirect, depth;
    float expect;
  } cases[] = {{0.1f, true, false, 1.0f}, {0.4f, true, false, 2.0f}, {0.3f, false, true, 1.0f}, {0.3f, false, false, 0.3f}};
  for (const Case& c : cases) {
    HairScene s;
    s.hair->RenderAttributes().shadingRate = c.rate;
    s.front->SetIndirectLightPrepass(c.indirect);
    gDoingDepthRender = c.depth ? 1 : 0;
    ASSERT_EQ(s.front->AddDravoActor(s.hair.get()), 0);
    gDoingDepthRender = 0;
    ASSERT_FALSE(s.rec.Of("ShadingRate").empty());
    EXPECT_FLOAT_EQ(s.rec.Of("ShadingRate")[0]->number, c.expect) << c.rate << " " << c.indirect << " " << c.depth;
  }
  HairScene s;
  ASSERT_NE(s.hair->WorldSpaceVerts(), nullptr);
  GEOM* geom = s.hair->Geom();
  geom->ElemAt(1)->numbSets = 400;  // more points than the mesh holds
  EXPECT_EQ(s.front->AddHairActor(s.hair.get()), 0);
  geom->ElemAt(1)->numbSets = 4;
  EXPECT_EQ(s.Curves(), nullptr);
  EXPECT_EQ(s.rec.frees, s.rec.allocations);
  EXPECT_EQ(s.rec.Of("AttributeBegin").size(), s.rec.Of("AttributeEnd").size());
  EXPECT_EQ(s.rec.calls.back().call, "ObjectEnd");
  std::unique_ptr<DEActor3D> bare(static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kHairProp, &s.scene, nullptr)));
  EXPECT_EQ(s.front->AddHairActor(bare.get()), -1) << "no mesh";
}

namespace {

// A light with colour channels in a scene whose front end calls a recorder.
struct LightScene {
  LightScene() : scene(nullptr, DEScene::NewMovie, nullptr), front(scene.fKesmire) {
    DEKesmireInterface::AddStdShaderNodes();
    front->SetRenderCalls(&rec);
    light.reset(static_cast<DELight*>(DEScene::CreateObject(DESceneObject::kLight, &scene, nullptr)));
    light->ILight();
    light->SetName("Spot 1", false, false);
    static const char* const kColour[4] = {"KdRed", "KdGreen", "KdBlue", "KdIntensity"};
    static const int kIds[4] = {53, 52, 51, 54}, kCodes[4] = {23, 24, 25, 29};
    for (int c = 0; c < 4; ++c)
      light->AddParm(DEMakeChannel(kIds[c], light.get(), kColour[c], kCodes[c], 1.0f, 0.01f, 0), true);
    light->SetLightOn(1);
    light->SetLightColor(1.7f, 0.5f, 0.25f, 2.5f, false, true);
    light->SetShadowStrength(1.0f);
    scene.fDocumentPath = new BPath("/tmp/Beach.dv3", BPath::kPosixPath, nullptr);
    DEKesmireOptions* o = front->KesmireOptionsPtr();
    o->autoMode = 1;
    o->doShadows = true;
  }
  ~LightScene() {
    front->SetRenderCalls(nullptr);
    light.reset();
  }
  const RiCall* Source() const {
    const auto all = rec.Of("LightSource");
    return all.empty() ? nullptr : all[0];
  }
  DEScene scene;
  DEKesmireInterface* front;
  RiRecorder rec;
  std::unique_ptr<DELight> light;
};

}  // namespace

// Every light type with each shadow kind, camera space and a light that
// is off: shader, shadow group and the values that go with them.
TEST(KesmireLights, TypesAndShadowKinds) {
  struct Case {
    const char* what;
    int type;
    bool casts, rayTrace, cameraSpace, on;
    int hider;
    const char* shader;     // "" for no light
    const char* shadowmap;  // "" for no shadow group, "file" for the map
    float softness;
    bool hostdata;
  } cases[] = {
      {"infinite, depth map", 0, true, false, false, true, 0, "uberlight", "file", 2.0f, true},
      {"infinite, ray traced", 0, true, true, false, true, 0, "uberlight", "raytraced", 2000.0f, true},
      {"infinite, progressive hider", 0, true, false, false, true, 1, "uberlight", "raytraced", 20000.0f, true},
      {"infinite, no shadow", 0, false, false, false, true, 0, "uberlight", "", 0, true},
      {"spot, depth map", 1, true, false, false, true, 0, "uberlight", "file", 2.0f, true},
      {"spot, ray traced", 1, true, true, false, true, 0, "uberlight", "raytraced", 2.0f, true},
      {"spot in camera space", 1, true, false, true, true, 0, "uberlight", "", 0, true},
      {"point keeps ray tracing only", 2, true, false, false, true, 0, "uberlight", "raytraced", 2.0f, true},
      {"image based, depth map", 3, true, false, false, true, 0, "imagelight", "file", 2.0f, true},
      {"image based in camera space", 3, true, false, true, true, 0, "imagelight", "", 0, true},
      {"area", 4, true, false, false, true, 0, "arealight", "", 0, false},
      {"off", 1, true, false, false, false, 0, "", "", 0, false},
  };
  for (const Case& c : cases) {
    LightScene s;
    s.light->SetLightType(c.type);
    s.light->SetLightOn(c.on ? 1 : 0);
    s.light->SetDoShadow(c.casts ? 1 : 0);
    DELightShadowSettings& shadow = s.light->ShadowSettings();
    shadow.rayTraced = c.rayTrace ? 1 : 0;
    shadow.softness = 0.2f;
    shadow.blurRadius = 2;
    shadow.biasMin = 0.5f;
    s.front->KesmireOptionsPtr()->hider = c.hider;
    s.front->AddDravoLight(s.light.get(), false, c.cameraSpace);
    const RiCall* source = s.Source();
    if (!*c.shader) {
      EXPECT_EQ(source, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(source, nullptr) << c.what;
    EXPECT_EQ(source->name, c.shader) << c.what;
    const std::string map = source->Text("shadowmap");
    if (std::string(c.shadowmap) == "file")
      EXPECT_NE(map.find(".shm"), std::string::npos) << c.what << " " << map;
    else
      EXPECT_EQ(map, c.shadowmap) << c.what;
    if (*c.shadowmap) {
      EXPECT_FLOAT_EQ(source->Float("shadowsoftness"), c.softness) << c.what;
      EXPECT_FLOAT_EQ(source->Float("shadowbias"), 5.0f) << c.what;
    }
    EXPECT_EQ(source->Find("hostdata") != nullptr, c.hostdata) << c.what;
    EXPECT_EQ(source->Find("ao") != nullptr, c.hostdata) << c.what;
    // An area light is coloured by a shader tree of its own, made for it:
    // the light source then carries white at intensity 1.
    const bool ownTree = c.type == 4;
    EXPECT_EQ(s.rec.Of("LightShader").size(), ownTree ? 1u : 0u) << c.what;
    EXPECT_FLOAT_EQ(source->Float("intensity"), ownTree ? 1.0f : 2.5f) << c.what;
    ASSERT_NE(source->Find("lightcolor"), nullptr);
    const std::vector<float> colour = ownTree ? std::vector<float>{1, 1, 1} : std::vector<float>{1.0f, 0.5f, 0.25f};
    EXPECT_EQ(source->Find("lightcolor")->floats, colour) << c.what;
    if (c.type == 4) {
      EXPECT_FLOAT_EQ(source->Float("usize"), 103.2f);
      EXPECT_EQ(source->Float("shadowsamples"), 19.0f);
    }
  }
}

// Placement, cone, falloff and occlusion values, and the light's own
// shader tree, which takes over intensity and colour.
TEST(KesmireLights, ConeFalloffOcclusionAndShaderTree) {
  {
    LightScene s;
    s.light->SetLightType(DELight::kSpot);
    s.light->SetAttenEnd(0.0f);
    s.light->SetDoAmbientOc(true);
    s.light->SetAoDist(0.5f);
    s.front->AddDravoLight(s.light.get(), false, false);
    const RiCall* source = s.Source();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Find("falloffstart"), nullptr) << "no falloff without an attenuation end";
    EXPECT_EQ(source->Find("falloffend"), nullptr);
    EXPECT_EQ(source->Text("ao"), "on");
    EXPECT_FLOAT_EQ(source->Float("ao_max_dist"), 0.5f * kUnits);
    EXPECT_EQ(source->Find("hostdata")->pointer, s.light.get());
    EXPECT_TRUE(s.rec.Of("LightShader").empty());
  }
  {
    LightScene s;
    s.light->SetLightType(DELight::kSpot);
    s.light->SetDoAmbientOc(true);
    s.front->KesmireOptionsPtr()->useGI = true;
    s.light->SetAoAndIDL(false);
    s.light->SetAttenEnd(2.0f);
    MEMaterial* preview = s.light->GetMaterialPtr();
    ASSERT_NE(preview, nullptr) << "every light has its \"Preview\" material";
    auto* tree = new DEKesmireShaderTree(preview->Layer(0));
    DEKesmireShaderNode* root = DEKesmireInterface::CreateShaderNode("dravo");
    ASSERT_NE(root, nullptr);
    tree->AddNode(root);
    tree->SetRootNode(BRenderEngines::kScanline, root);
    delete static_cast<DEKesmireShaderTree*>(preview->Layer(0)->fShaderTree);
    preview->Layer(0)->fShaderTree = tree;
    ASSERT_TRUE(s.front->PrepareMaterialTree(preview));
    s.front->AddDravoLight(s.light.get(), false, false);
    const RiCall* source = s.Source();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Text("ao"), "off") << "occlusion gives way to indirect light";
    EXPECT_FLOAT_EQ(source->Float("falloffend"), 2.0f * kUnits);
    EXPECT_FLOAT_EQ(source->Float("intensity"), 1.0f) << "the tree does the work";
    EXPECT_EQ(source->Find("lightcolor")->floats, (std::vector<float>{1, 1, 1}));
    ASSERT_EQ(s.rec.Of("LightShader").size(), 1u);
    EXPECT_FALSE(s.rec.Of("LightShader")[0]->defaultSurface);
  }
}

// Two area lights whose colour and intensity channels are keyed, as the
// scene text keys them (a key, no value set by hand): each gets a shader
// tree whose light node shows its own colour and intensity, and the light
// source hands that tree to the render world.
TEST(KesmireLights, AnAreaLightIsColouredByATreeOfItsOwn) {
  struct Case {
    const char* name;
    float colour[3];
    float intensity;
  } cases[] = {{"Warm Panel", {1.0f, 0.8f, 0.6f}, 1.2f}, {"Cool Strip", {0.6f, 0.8f, 1.0f}, 0.9f}};
  for (const Case& c : cases) {
    LightScene s;
    s.light->SetName(c.name, false, false);
    s.light->SetLightType(DELight::kArea);
    static const char* const kChannels[4] = {"KdRed", "KdGreen", "KdBlue", "KdIntensity"};
    const float keyed[4] = {c.colour[0], c.colour[1], c.colour[2], c.intensity};
    for (int k = 0; k < 4; ++k) {
      DEParm* channel = s.light->FindParmByInternalName(kChannels[k]);
      ASSERT_NE(channel, nullptr) << kChannels[k];
      ASSERT_NE(channel->Interp(), nullptr) << kChannels[k];
      channel->Interp()->SetKeyFrame(0, keyed[k], nullptr);
    }
    s.front->AddDravoLight(s.light.get(), false, false);
    ASSERT_NE(s.Source(), nullptr) << c.name;
    EXPECT_EQ(s.Source()->name, "arealight") << c.name;
    ASSERT_EQ(s.rec.Of("LightShader").size(), 1u) << c.name;
    EXPECT_FALSE(s.rec.Of("LightShader")[0]->defaultSurface) << c.name;

    MEMaterial* preview = s.light->GetMaterialPtr();
    ASSERT_NE(preview, nullptr);
    ASSERT_NE(preview->Layer(0), nullptr);
    auto* tree = static_cast<DEKesmireShaderTree*>(preview->Layer(0)->fShaderTree);
    ASSERT_NE(tree, nullptr) << c.name;
    DEKesmireShaderNode* node = tree->Node("Light", false);
    ASSERT_NE(node, nullptr) << c.name;
    EXPECT_STREQ(node->ComponentName(), "light");
    DEKesmireInput* colour = node->InputByInternalName("Color");
    DEKesmireInput* intensity = node->InputByInternalName("Intensity");
    ASSERT_TRUE(colour && intensity);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(colour->fValues[k], c.colour[k]) << c.name << ", channel " << k;
    EXPECT_FLOAT_EQ(intensity->fValues[0], c.intensity) << c.name;
  }
}

// The second default light of a minimal scene.
TEST(KesmireMinimalScene, DefaultLightValues) {
  DEKesmireInterface front(nullptr);
  ASSERT_EQ(front.InitMinimalScene(32, 24, nullptr, true), 0);
  ASSERT_EQ(front.BeginMinimalScene(32, 24, nullptr, true, false), 0);
  TR_World* world = front.World();
  ASSERT_NE(world->lights, nullptr);
  ASSERT_EQ(world->lights->count, 3);
  EXPECT_FLOAT_EQ(world->lights->lights[1].params_f[1], 0.8185111f);
  EXPECT_FLOAT_EQ(world->lights->lights[2].params_f[1], 0.6699605f);
  EXPECT_EQ(front.EndMinimalScene(), 0);
}

// The mesh that stands for an actor: its own, its render-time subdivision
// (with reference points of the rest shape), or its tracking mesh.
TEST(KesmireActors, MeshChoice) {
  struct Case {
    const char* what;
    int subdivision;
    bool tracking;
  } cases[] = {{"own mesh", 0, false}, {"subdivided once", 1, false}, {"tracking mesh", 0, true}};
  for (const Case& c : cases) {
    PropScene s;
    s.prop->SetGeom(GEOM_ReadWavefront(figtest::Fixture("figure_hcb.obj").c_str(), nullptr), nullptr, c.tracking,
                    nullptr);
    s.prop->InitDList();
    s.prop->AddMaterial("face");
    s.prop->SetSubdivRenderLevel(c.subdivision);
    // Boxes always shown: the actor renders its tracking mesh.
    const bool boxes = gBoxesAlways;
    gBoxesAlways = c.tracking;
    EXPECT_EQ(s.prop->WantsTrackingDList(), c.tracking);
    const int added = s.front->AddDravoActor(s.prop.get());
    gBoxesAlways = boxes;
    ASSERT_EQ(added, 0) << c.what;
    const size_t polygons = s.Polygons().size();
    if (c.subdivision) {
      EXPECT_EQ(polygons, 12u) << "each quad becomes four";
    } else if (c.tracking) {
      ASSERT_NE(s.prop->TrackingGeom(), nullptr);
      ASSERT_NE(s.prop->TrackingGeom(), s.prop->Geom());
      EXPECT_GT(polygons, 0u) << c.what;
      EXPECT_NE(polygons, 3u) << "the tracking mesh's faces, not the mesh's";
    } else {
      EXPECT_EQ(polygons, 3u);
    }
    EXPECT_EQ(s.prop->CurSubdivLevel(), 0) << "the actor's own level is put back";
    EXPECT_EQ(s.rec.frees, s.rec.allocations) << c.what;
  }
}

// A spot light with depth-map shadows gets its shadow map described
// before the frame, named after the map; ray-traced shadows need none.
TEST(KesmireLights, DepthMapsAreDescribedBeforeTheFrame) {
  testsupport::TempFolder folder("kesmire_depth");
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DEKesmireInterface::AddStdShaderNodes();
  scene.fDocumentPath = new BPath("/tmp/Beach.dv3", BPath::kPosixPath, nullptr);
  std::unique_ptr<DECamera> camera(static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &scene, nullptr)));
  scene.fCurrentCamera = camera.get();
  DELight* light = scene.CreateSpotLight();
  ASSERT_NE(light, nullptr);
  ASSERT_NE(light->DepthCamera(), nullptr);
  light->SetName("Spot 1", false, false);
  light->SetLightOn(1);
  light->SetDoShadow(1);
  DEKesmireInterface* front = scene.fKesmire;
  front->KesmireOptionsPtr()->autoMode = 1;
  front->KesmireOptionsPtr()->doShadows = true;
  BPath out(folder.Path().c_str(), BPath::kPosixPath, nullptr);
  front->SetWantXMLFilesOnly(&out);
  EXPECT_TRUE(front->WantsDepthMap(light));
  // The scanline engine is the chosen renderer: its settings cast shadows.
  DEHidLineResolver resolver;
  resolver.fScanlineRenderer = 1;
  void* savedResolver = gHidLineResolver;
  gHidLineResolver = &resolver;
  EXPECT_EQ(scene.RenderDepthMaps(), 0);
  gHidLineResolver = savedResolver;
  const std::string description = folder.ReadFile("Beach_Spot1_0001.xml");
  EXPECT_NE(description.find("Beach_Spot1_0001.shm"), std::string::npos);
  EXPECT_EQ(scene.fCurrentCamera, camera.get()) << "the scene's camera is put back";
  EXPECT_FALSE(front->ShadowRenderMode());
  light->ShadowSettings().rayTraced = 1;
  EXPECT_FALSE(front->WantsDepthMap(light));
  front->SetWantXMLFilesOnly(nullptr);
  scene.fCurrentCamera = nullptr;
}

// A shadow map's description that runs out of memory part-way (the render
// calls throw, as the engine's allocations do): the scene's camera, the
// front end's shadow pass, the depth-render flag and the hidden ground
// were once left as the map had them, so the next frame was described from
// the light as a shadow pass without the ground. They are put back on the
// way out, and the next map is described whole.
TEST(KesmireLights, ADepthMapThatRunsOutOfMemoryPutsTheFrameBack) {
  struct ThrowingCalls : RiRecorder {
    bool fail = true;
    int checks = 0;
    bool CantContinue(TR_World* world) override {
      ++checks;
      if (fail) throw std::bad_alloc();
      return RiRecorder::CantContinue(world);
    }
  };
  testsupport::TempFolder folder("kesmire_depth_oom");
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DEKesmireInterface::AddStdShaderNodes();
  scene.fDocumentPath = new BPath("/tmp/Pier.dv3", BPath::kPosixPath, nullptr);
  std::unique_ptr<DECamera> camera(static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &scene, nullptr)));
  scene.fCurrentCamera = camera.get();
  auto* ground = new DEActor3D(DESceneObject::kActor, &scene, nullptr);
  ground->SetInternalName("GROUND", false, false);
  scene.AddActorToEnd(ground, false, false);
  ground->SetOnOff(true, true, true);
  gGround = 1;
  scene.fGroundDisplay = true;
  auto* panel = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &scene, nullptr));
  panel->SetInternalName("panel", false, false);
  panel->SetGeom(GEOM_ReadWavefront(figtest::Fixture("frontend_faces.obj").c_str(), nullptr));
  panel->InitDList();
  panel->SetFlag(DEActor3D::kFlagCastsShadows, true);
  panel->AddMaterial("skin");
  scene.AddActorToEnd(panel, false, false);
  DELight* light = scene.CreateSpotLight();
  ASSERT_NE(light, nullptr);
  light->SetName("Spot 2", false, false);
  light->SetLightOn(1);
  light->SetDoShadow(1);
  DEKesmireInterface* front = scene.fKesmire;
  ThrowingCalls calls;
  front->SetRenderCalls(&calls);
  front->KesmireOptionsPtr()->autoMode = 1;
  front->KesmireOptionsPtr()->doShadows = true;
  BPath out(folder.Path().c_str(), BPath::kPosixPath, nullptr);
  front->SetWantXMLFilesOnly(&out);
  DEHidLineResolver resolver;
  resolver.fScanlineRenderer = 1;
  void* savedResolver = gHidLineResolver;
  gHidLineResolver = &resolver;

  EXPECT_THROW(scene.RenderDepthMaps(), std::bad_alloc);
  EXPECT_GT(calls.checks, 0) << "the panel was described in the map";
  EXPECT_EQ(scene.fCurrentCamera, camera.get());
  EXPECT_FALSE(front->ShadowRenderMode());
  EXPECT_EQ(gDoingDepthRender, 0);
  EXPECT_TRUE(ground->GetOnOff());
  EXPECT_EQ(gGround, 1);
  EXPECT_TRUE(scene.fGroundDisplay);

  calls.fail = false;
  EXPECT_EQ(scene.RenderDepthMaps(), 0);
  EXPECT_NE(folder.ReadFile("Pier_Spot2_0001.xml").find("Pier_Spot2_0001.shm"), std::string::npos);
  EXPECT_EQ(scene.fCurrentCamera, camera.get());
  EXPECT_FALSE(front->ShadowRenderMode());

  gHidLineResolver = savedResolver;
  front->SetWantXMLFilesOnly(nullptr);
  front->SetRenderCalls(nullptr);
  scene.fCurrentCamera = nullptr;
}

// With the progressive hider a minimal scene keeps the bucket size as it
// is; the installers reach a world that exists at once.
TEST(KesmireMinimalScene, BucketSizeAndCallbackSlots) {
  DEKesmireInterface front(nullptr);
  DEKesmireOptions* o = front.KesmireOptionsPtr();
  o->autoMode = 1;
  o->pixelSamples = 16;
  struct Case {
    int hider, bucket, expect;
  } cases[] = {{0, 64, 32}, {1, 16, 16}, {1, 64, 64}};
  for (const Case& c : cases) {
    o->hider = c.hider;
    o->bucketSize = c.bucket;
    ASSERT_EQ(front.InitMinimalScene(32, 24, nullptr, true), 0);
    ASSERT_EQ(front.BeginMinimalScene(32, 24, nullptr, true, true), 0);
    EXPECT_EQ(front.World()->bucketSize[0], static_cast<float>(c.expect)) << c.hider << " " << c.bucket;
    EXPECT_EQ(front.EndMinimalScene(), 0);
  }
  int marker = 0;
  front.SetRayTraceCallback(nullptr, &marker);
  EXPECT_EQ(front.World()->hostFuncs.rayTraceData, &marker);
  front.SetIlluminanceCallback(nullptr, &marker);
  EXPECT_EQ(front.World()->hostFuncs.illuminanceData, &marker);
}

// An area light and a spot light of one scene, added in turn (the area
// light twice, as every pass adds the lights again): each light source
// carries its own light's values, the area light's tree shows its own
// colour, and only the area light hands a tree over, once each time.
TEST(KesmireLights, TwoLightsOfOneSceneKeepTheirOwnSettings) {
  LightScene s;
  s.light->SetName("Fill Panel", false, false);
  s.light->SetLightType(DELight::kArea);
  s.light->SetLightColor(0.2f, 0.4f, 0.6f, 0.7f, false, true);
  std::unique_ptr<DELight> spot(static_cast<DELight*>(DEScene::CreateObject(DESceneObject::kLight, &s.scene, nullptr)));
  spot->ILight();
  spot->SetName("Key Spot", false, false);
  static const char* const kColour[4] = {"KdRed", "KdGreen", "KdBlue", "KdIntensity"};
  static const int kIds[4] = {53, 52, 51, 54}, kCodes[4] = {23, 24, 25, 29};
  for (int c = 0; c < 4; ++c)
    spot->AddParm(DEMakeChannel(kIds[c], spot.get(), kColour[c], kCodes[c], 1.0f, 0.01f, 0), true);
  spot->SetLightOn(1);
  spot->SetLightType(DELight::kSpot);
  spot->SetLightColor(0.9f, 0.1f, 0.3f, 1.9f, false, true);

  s.front->AddDravoLight(s.light.get(), false, false);
  s.front->AddDravoLight(spot.get(), false, false);
  s.front->AddDravoLight(s.light.get(), false, false);
  const auto sources = s.rec.Of("LightSource");
  ASSERT_EQ(sources.size(), 3u);
  const char* const shaders[3] = {"arealight", "uberlight", "arealight"};
  const std::vector<float> white{1, 1, 1}, spotColour{0.9f, 0.1f, 0.3f};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sources[i]->name, shaders[i]) << i;
    ASSERT_NE(sources[i]->Find("lightcolor"), nullptr) << i;
    EXPECT_EQ(sources[i]->Find("lightcolor")->floats, i == 1 ? spotColour : white) << i;
    EXPECT_FLOAT_EQ(sources[i]->Float("intensity"), i == 1 ? 1.9f : 1.0f) << i;
  }
  EXPECT_EQ(sources[1]->Find("hostdata")->pointer, spot.get());
  // The tree goes with each area light source, never with the spot's.
  std::vector<std::string> order;
  for (const RiCall& c : s.rec.calls)
    if (c.call == "LightSource" || c.call == "LightShader") order.push_back(c.call == "LightShader" ? "tree" : c.name);
  EXPECT_EQ(order, (std::vector<std::string>{"arealight", "tree", "uberlight", "arealight", "tree"}));

  auto* tree = static_cast<DEKesmireShaderTree*>(s.light->GetMaterialPtr()->Layer(0)->fShaderTree);
  ASSERT_NE(tree, nullptr);
  DEKesmireShaderNode* node = tree->Node("Light", false);
  ASSERT_NE(node, nullptr);
  DEKesmireInput* colour = node->InputByInternalName("Color");
  ASSERT_NE(colour, nullptr);
  EXPECT_FLOAT_EQ(colour->fValues[0], 0.2f);
  EXPECT_FLOAT_EQ(colour->fValues[1], 0.4f);
  EXPECT_FLOAT_EQ(colour->fValues[2], 0.6f);
  EXPECT_FLOAT_EQ(node->InputByInternalName("Intensity")->fValues[0], 0.7f);
  EXPECT_EQ(spot->GetMaterialPtr()->Layer(0)->fShaderTree, nullptr) << "the spot gets no tree made for it";
}
