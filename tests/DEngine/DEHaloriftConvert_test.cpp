// The path tracer's front end converting posed scenes: props, hair, figures
// of combined skins, the camera, and a whole scene rendered through the
// path tracer into a tiled EXR file.

#include <gtest/gtest.h>

#include <OpenEXR/ImfArray.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfTiledRgbaFile.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BPath.h"
#include "CPB_PixelBucket.h"
#include "DEBendable.h"
#include "DECamera.h"
#include "DEChannelFactory.h"
#include "DEFigure.h"
#include "DEMovie.h"
#include "DEHairProp.h"
#include "DEHaloriftInterface.h"
#include "DELight.h"
#include "DEParm.h"
#include "DERenderOptions.h"
#include "DEScene.h"
#include "DESceneModes.h"
#include "MAT.h"
#include "DEUniverse.h"
#include "DEngineTestSupport.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Elements.h"
#include "GEOM_GroupEdit.h"
#include "scene/integrator.h"
#include "GEOM_OBJ.h"
#include "MEGeom.h"
#include "MEMaterial.h"
#include "MEObject.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "didovi_xml.h"
#include "scene/camera.h"
#include "scene/mesh.h"
#include "scene/object.h"
#include "scene/shader.h"

namespace {

// A front end holding an empty path-tracer scene to convert into.
struct Converter {
  Converter() {
    iface.mRenderState = new DEDidoviWrapper();
    iface.mRenderState->scene = new zav::Scene(iface.mRenderState->sceneParams, iface.mRenderState->sessionParams.device);
  }
  zav::Scene* Scene() { return iface.mRenderState->scene; }
  zav::Mesh* Mesh(size_t i = 0) { return i < Scene()->meshes.size() ? Scene()->meshes[i] : nullptr; }
  DEHaloriftInterface iface;
  DEHaloriftOptions options;
};

struct PropScene {
  PropScene() : scene(nullptr, DEScene::NewMovie, nullptr) {
    prop.reset(static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &scene, nullptr)));
    prop->SetInternalName("panel", false, false);
    prop->SetGeom(GEOM_ReadWavefront(figtest::Fixture("frontend_faces.obj").c_str(), nullptr));
    prop->InitDList();
    skin = prop->AddMaterial("skin");
    cloth = prop->AddMaterial("cloth");
  }
  DEScene scene;
  std::unique_ptr<DEActor3D> prop;
  MEMaterial* skin;
  MEMaterial* cloth;
};

void ExpectPoint(const zav::float3& p, float x, float y, float z, const char* what) {
  EXPECT_NEAR(p.x, x, 1e-5f) << what;
  EXPECT_NEAR(p.y, y, 1e-5f) << what;
  EXPECT_NEAR(p.z, z, 1e-5f) << what;
}

}  // namespace

// Fans of every polygon that is drawn, in element order, with the slots'
// shaders and the default surface last; positions in path-tracer units.
TEST(HaloriftGeometry, PropBecomesATriangleMesh) {
  PropScene s;
  Converter c;
  c.iface.AddActor(s.prop.get(), c.Scene(), c.options);
  ASSERT_EQ(c.Scene()->objects.size(), 1u);
  zav::Mesh* mesh = c.Mesh();
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(c.Scene()->objects[0]->mesh, mesh);
  EXPECT_STREQ(mesh->name.c_str(), "panel");
  ASSERT_GE(mesh->verts.size(), 7u);
  ExpectPoint(mesh->verts[1], 2.6212802f, 0, 0, "(1, 0, 0)");
  // Pentagon: three triangles around its first corner; quad: two marked
  // triangles; the two-corner face and the line give nothing.
  ASSERT_EQ(mesh->triangles.size(), 5u);
  const int expected[5][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 1, 2}, {0, 2, 4}};
  for (int t = 0; t < 5; ++t)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(mesh->triangles[t].v[k], expected[t][k]) << t;
  EXPECT_FALSE(mesh->quad_with_next[0]);
  EXPECT_TRUE(mesh->quad_with_next[3]);
  EXPECT_EQ(mesh->shader[0], 0u);
  EXPECT_EQ(mesh->shader[4], 1u);
  ASSERT_EQ(mesh->used_shaders.size(), 3u);
  EXPECT_EQ(mesh->used_shaders[2], c.Scene()->default_surface);
  EXPECT_NE(mesh->used_shaders[0], mesh->used_shaders[1]);
  EXPECT_EQ(mesh->displacement_method, zav::Mesh::DISPLACE_TRUE);
  for (zav::AttributeStandard std : {zav::STD_N, zav::STD_TANGENT, zav::STD_TANGENT_SIGN, zav::STD_UNDEFORMED})
    EXPECT_NE(mesh->attributes.find(std), nullptr) << std;
  EXPECT_EQ(mesh->attributes.find(zav::STD_UV), nullptr) << "no texture record";
  EXPECT_EQ(mesh->attributes.find(zav::STD_MOTION_P), nullptr);
  ExpectPoint(mesh->attributes.find(zav::STD_UNDEFORMED)->data_float3()[1], 2.6212802f, 0, 0, "rest");
}

TEST(HaloriftGeometry, VisibilityFromTheRenderFlags) {
  struct Case {
    uint32_t flags;
    bool shadow;
    int objects;
    unsigned visibility;
  } cases[] = {{0x0, true, 0, 0},     {0x9, false, 1, 0x601}, {0xF, true, 1, 0x7BF},
               {0x5, false, 1, 0x600}, {0x3, false, 1, 0x626}, {0x7, true, 1, 0x7BE}};
  for (const Case& k : cases) {
    PropScene s;
    s.prop->RenderAttributes().visibility = k.flags;
    s.prop->SetFlag(DEActor3D::kFlagCastsShadows, k.shadow);
    Converter c;
    c.iface.AddActor(s.prop.get(), c.Scene(), c.options);
    ASSERT_EQ(static_cast<int>(c.Scene()->objects.size()), k.objects) << k.flags;
    if (k.objects) {
      EXPECT_EQ(c.Scene()->objects[0]->visibility, k.visibility) << k.flags;
    }
  }
}

// A slot without a material keeps its place with the default surface, so
// the triangles of the later slots keep their shaders.
TEST(HaloriftGeometry, EmptySlotKeepsItsIndex) {
  PropScene s;
  s.prop->Geom()->SetMaterialName(0, "");
  s.prop->Geom()->SetMaterialMtl(0, nullptr);
  Converter c;
  c.iface.AddActor(s.prop.get(), c.Scene(), c.options);
  zav::Mesh* mesh = c.Mesh();
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->used_shaders.size(), 3u);
  EXPECT_EQ(mesh->used_shaders[0], c.Scene()->default_surface);
  EXPECT_NE(mesh->used_shaders[1], c.Scene()->default_surface);
}

TEST(HaloriftGeometry, MotionPositionsFromTheNeighbouringFrame) {
  PropScene s;
  VERTEX* world = s.prop->WorldSpaceVerts();
  ASSERT_NE(world, nullptr);
  const long n = s.prop->Geom()->numbVerts;
  for (bool full : {true, false}) {
    std::vector<VERTEX>& previous = s.prop->PreviousWorldPoints();
    previous.assign(world, world + n);
    for (VERTEX& v : previous) v.z += 1.0f;
    if (!full) previous.pop_back();
    Converter c;
    c.iface.AddActor(s.prop.get(), c.Scene(), c.options);
    zav::Mesh* mesh = c.Mesh();
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(mesh->use_motion_blur);
    EXPECT_EQ(mesh->motion_steps, 3u);
    zav::Attribute* motion = mesh->attributes.find(zav::STD_MOTION_P);
    ASSERT_NE(motion, nullptr);
    const zav::float3* P = motion->data_float3();
    const size_t count = mesh->verts.size();
    const float z = full ? kSceneUnitScale : 0.0f;
    ExpectPoint(P[1], kSceneUnitScale, 0, z, "step 0");
    ExpectPoint(P[count + 1], kSceneUnitScale, 0, z, "step 1");
  }
  s.prop->PreviousWorldPoints().clear();
}

// Texture corners per triangle corner; elements whose texture corners do
// not match are reported once and get stand-in coordinates. Tangents follow
// the texture by either method; a normal of no length points up.
TEST(HaloriftGeometry, TextureCoordinatesTangentsAndNormals) {
  for (int method : {1, 0}) {
    DEScene scene(nullptr, DEScene::NewMovie, nullptr);
    std::unique_ptr<DEActor3D> prop(static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &scene, nullptr)));
    prop->SetInternalName("quads", false, false);
    prop->SetGeom(GEOM_ReadWavefront(figtest::Fixture("rib_quads.obj").c_str(), nullptr));
    prop->InitDList();
    ASSERT_NE(prop->DList(), nullptr);
    ASSERT_NE(prop->DList()->vnormals, nullptr);
    prop->WorldSpaceVerts();
    // The normals the conversion reads: the creased ones of a mesh split
    // along creases (its own vertices come first), else the list's.
    const VERTEX* creased = prop->CreasedVertexNormals(prop->MeObject()->Geom());
    VERTEX* normals = creased ? const_cast<VERTEX*>(creased) : prop->DList()->vnormals;
    normals[5] = VERTEX{0, 0, 0};
    Converter c;
    c.options.Find(DEHaloriftOptions::kTangentSpace)->value = method;
    testing::internal::CaptureStdout();
    c.iface.AddActor(prop.get(), c.Scene(), c.options);
    const std::string out = testing::internal::GetCapturedStdout();
    zav::Mesh* mesh = c.Mesh();
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->triangles.size(), 5u);
    EXPECT_NE(out.find("geometry/teture mismatch at element 1 in actor quads, using dummy uv coordinates\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("at element 2 in actor quads"), std::string::npos) << out;
    EXPECT_EQ(out.find("at element 0 "), std::string::npos) << out;
    zav::Attribute* uv = mesh->attributes.find(zav::STD_UV);
    ASSERT_NE(uv, nullptr);
    const zav::float3* UV = uv->data_float3();
    ExpectPoint(UV[1], 1, 0, 0, "first quad, second corner");
    ExpectPoint(UV[5], 0, 1, 0, "first quad, second triangle, last corner");
    ExpectPoint(UV[6], 0, 0, 0, "stand-in");
    ExpectPoint(UV[7], 0, 1, 0, "stand-in");
    ExpectPoint(UV[8], 0, 0, 1, "stand-in");
    const zav::float3* T = mesh->attributes.find(zav::STD_TANGENT)->data_float3();
    const float* S = mesh->attributes.find(zav::STD_TANGENT_SIGN)->data_float();
    for (int k = 0; k < 6; ++k) {
      EXPECT_NEAR(T[k].x, 1.0f, 1e-4f) << method << " corner " << k;
      EXPECT_EQ(S[k], 1.0f) << method << " corner " << k;
    }
    ExpectPoint(mesh->attributes.find(zav::STD_N)->data_float3()[5], 0, 1, 0, "a normal of no length");
  }
}

// Two strands of four keys without a growth group: radii narrow from root
// to tip per strand, intercepts run 0 to 1 per strand.
TEST(HaloriftGeometry, HairBecomesCurves) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  std::unique_ptr<DEHairProp> hair(static_cast<DEHairProp*>(DEScene::CreateObject(DESceneObject::kHairProp, &scene, nullptr)));
  hair->SetInternalName("hair", false, false);
  hair->SetGeom(GEOM_ReadWavefront(figtest::Fixture("frontend_hair.obj").c_str(), nullptr));
  hair->InitDList();
  Converter c;
  c.iface.AddActor(hair.get(), c.Scene(), c.options);
  zav::Mesh* mesh = c.Mesh();
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->curves.size(), 2u);
  ASSERT_EQ(mesh->curve_keys.size(), 8u);
  EXPECT_TRUE(mesh->triangles.empty());
  const float radii[4] = {0.000254f, 0.00022225f, 0.0001905f, 0.00015875f};
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(mesh->curve_keys[k].w, radii[k % 4], 1e-9f) << k;
  EXPECT_NEAR(mesh->curve_keys[5].x, kSceneUnitScale, 1e-5f);
  EXPECT_NEAR(mesh->curve_keys[5].y, kSceneUnitScale, 1e-5f);
  EXPECT_EQ(mesh->curves[1].first_key, 4);
  EXPECT_EQ(mesh->curves[1].num_keys, 4);
  zav::Attribute* intercept = mesh->curve_attributes.find(zav::STD_CURVE_INTERCEPT);
  ASSERT_NE(intercept, nullptr);
  const float expected[4] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(intercept->data_float()[k], expected[k % 4], 1e-6f) << k;
}

// A figure of skin type 1 is converted once from its combined skin.
TEST(HaloriftGeometry, SimpleSkinFigure) {
  figtest::FigureScene f;
  f.Pose();
  for (DEActor3D* part : {f.hip, f.chest, f.head}) f.figure->IncludeActorMaterials(part);
  GEOM* skin = GEOM_ReadWavefront(figtest::Fixture("figure_hcb.obj").c_str(), nullptr);
  ASSERT_NE(skin, nullptr);
  EDGELIST* edges = EDGE_BuildEdgeList(skin);
  auto* object = new MEObject();
  object->AdoptGeom(new MEGeom(skin));
  f.figure->SetSimpleSkinGeom(skin);
  f.figure->SetSimpleSkinEdgeList(edges);
  f.figure->SetSimpleSkinObject(object);
  f.figure->SetSkinTypeValue(1);
  Converter c;
  c.iface.AddFigure(f.figure, c.Scene(), c.options);
  zav::Mesh* mesh = c.Mesh();
  ASSERT_NE(mesh, nullptr);
  EXPECT_STREQ(mesh->name.c_str(), f.figure->GetInternalName());
  EXPECT_EQ(mesh->verts.size(), static_cast<size_t>(skin->numbVerts));
  EXPECT_EQ(mesh->triangles.size(), 6u) << "three quads";
  EXPECT_EQ(mesh->used_shaders.size(), static_cast<size_t>(skin->NumMaterials())) << "no default surface appended";
  EXPECT_EQ(c.Scene()->objects[0]->visibility, ~0u);
  f.figure->SetSkinTypeValue(0);
  Converter none;
  none.iface.AddFigure(f.figure, none.Scene(), none.options);
  EXPECT_TRUE(none.Scene()->meshes.empty()) << "skin type 0 is converted part by part";
  f.figure->SetSimpleSkinObject(nullptr);
  f.figure->SetSimpleSkinEdgeList(nullptr);
  f.figure->SetSimpleSkinGeom(nullptr);
  EDGE_FreeEdgeList(edges);
  GEOM_Free(skin);
}

// A simple skin whose groups bear its body parts' names leaves out the
// triangles of a part kept out of the render, as the part is left out drawn
// on its own; a polygon also in a drawn part's group, or in no part's group
// at all (a skin grouped otherwise), stays, and a part of the same name in
// another figure changes nothing. The skin's quads stand one above the
// other (hip, chest, head), so a triangle is told by its top.
TEST(HaloriftGeometry, SimpleSkinLeavesOutThePartsKeptOutOfTheRender) {
  const struct {
    const char* what;
    std::vector<const char*> named;  // groups given their part's name
    const char* alsoInHead;          // a group whose quad joins the head's group too
    const char* keptOut;             // the part kept out of the render, "chest2": the other figure's
    std::multiset<int> tops;         // the tops of the triangles left
  } cases[] = {
      {"every part in the render", {"hip", "chest", "head"}, nullptr, nullptr, {1, 1, 2, 2, 3, 3}},
      {"the chest kept out", {"hip", "chest", "head"}, nullptr, "chest", {1, 1, 3, 3}},
      {"the head kept out", {"hip", "chest", "head"}, nullptr, "head", {1, 1, 2, 2}},
      {"the chest kept out, its quad in the head's group too", {"hip", "chest", "head"}, "chest", "chest",
       {1, 1, 2, 2, 3, 3}},
      {"the chest kept out, its group of no part's name", {"hip", "head"}, nullptr, "chest", {1, 1, 2, 2, 3, 3}},
      {"the other figure's chest kept out", {"hip", "chest", "head"}, nullptr, "chest2", {1, 1, 2, 2, 3, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    figtest::FigureScene f;
    DEFigure* other = f.AddSecondFigure("Other Hip");
    f.Pose();
    for (DEActor3D* part : {f.hip, f.chest, f.head}) f.figure->IncludeActorMaterials(part);
    GEOM* skin = GEOM_ReadWavefront(figtest::Fixture("figure_hcb.obj").c_str(), nullptr);
    ASSERT_NE(skin, nullptr);
    if (c.alsoInHead) {
      long word = 0;
      const unsigned long bit = GEOM_GetGroupBit(skin, c.alsoInHead, &word);
      for (long e = 0; e < skin->numbElems; ++e)
        if (skin->ElemAt(e)->groups[word] & bit) GEOM_GroupAddElem(skin, "head", static_cast<int>(e), nullptr);
    }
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
    if (c.keptOut) {
      DEActor3D* part = std::string(c.keptOut) == "chest"  ? f.chest
                        : std::string(c.keptOut) == "head" ? f.head
                                                            : figtest::FigureScene::PartNamed(other, "Chest");
      ASSERT_NE(part, nullptr);
      part->RenderAttributes().visibility &= ~0x1u;
    }
    Converter conv;
    conv.iface.AddFigure(f.figure, conv.Scene(), conv.options);
    zav::Mesh* mesh = conv.Mesh();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->verts.size(), static_cast<size_t>(skin->numbVerts));
    std::multiset<int> tops;
    for (const auto& t : mesh->triangles) {
      float top = -1.0f;
      for (int k = 0; k < 3; ++k) top = std::max(top, mesh->verts[t.v[k]].y / kSceneUnitScale);
      tops.insert(static_cast<int>(std::lround(top)));
    }
    EXPECT_EQ(tops, c.tops);
    f.figure->SetSimpleSkinObject(nullptr);
    f.figure->SetSimpleSkinEdgeList(nullptr);
    f.figure->SetSimpleSkinGeom(nullptr);
    EDGE_FreeEdgeList(edges);
    GEOM_Free(skin);
  }
}

// A skin split along creases takes its edge list's creased normals at every
// vertex: each triangle of a cube of shared corners is flat.
TEST(HaloriftGeometry, SimpleSkinTakesTheCreasedNormalsOfEveryVertex) {
  figtest::FigureScene f;
  f.Pose();
  GEOM* skin = nullptr;
  EDGELIST* edges = nullptr;
  ASSERT_NO_FATAL_FAILURE(figtest::GiveCreasedSimpleSkin(f.figure, &skin, &edges));
  Converter c;
  c.iface.AddFigure(f.figure, c.Scene(), c.options);
  zav::Mesh* mesh = c.Mesh();
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->triangles.size(), 12u);
  const zav::float3* N = mesh->attributes.find(zav::STD_N)->data_float3();
  for (size_t t = 0; t < mesh->triangles.size(); ++t)
    for (int k = 1; k < 3; ++k) {
      const zav::float3 a = N[mesh->triangles[t].v[0]], b = N[mesh->triangles[t].v[k]];
      EXPECT_NEAR(a.x, b.x, 1e-5f) << t;
      EXPECT_NEAR(a.y, b.y, 1e-5f) << t;
      EXPECT_NEAR(a.z, b.z, 1e-5f) << t;
    }
  figtest::ReleaseCreasedSimpleSkin(f.figure, skin, edges);
}

// A figure of skin type 3 at render level 1 gives the subdivided skin.
TEST(HaloriftGeometry, SubdividedSkinFigure) {
  figtest::FigureScene f;
  f.figure->SetSkinTypeValue(kSkinSubdivUnimesh);
  f.figure->SetSubdivRenderLevels(1);
  f.Pose();
  f.figure->BendUnimesh();
  DEBendable* b = f.figure->GetSubdivBendable();
  ASSERT_NE(b, nullptr);
  Converter c;
  c.iface.AddFigure(f.figure, c.Scene(), c.options);
  zav::Mesh* mesh = c.Mesh();
  ASSERT_NE(mesh, nullptr);
  EXPECT_GT(mesh->verts.size(), static_cast<size_t>(b->BendGeom()->numbVerts)) << "the level-1 points";
  EXPECT_GT(mesh->triangles.size(), 4u);
  for (const zav::Mesh::Triangle& t : mesh->triangles)
    for (int v : t.v) ASSERT_LT(static_cast<size_t>(v), mesh->verts.size());
  EXPECT_EQ(f.figure->CurSubdivLevel(), 0) << "the display level comes back";
}

// ---------------------------------------------------------------------------
// camera

namespace {

struct CameraScene {
  CameraScene() : scene(nullptr, DEScene::NewMovie, nullptr) {
    camera = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &scene, nullptr));
    camera->ICamera(2, 2);
    camera->SetInternalName("cam", false, false);
    scene.AddActorToEnd(camera, true, false);
  }
  void Set(const char* name, float value) {
    DEParm* p = camera->FindParmByInternalName(name);
    ASSERT_NE(p, nullptr) << name;
    p->SetValue(value);
  }
  zav::Camera& Convert(int width, int height, bool dof = false, bool blur = false) {
    camera->ApplyParms();
    options.Find(DEHaloriftOptions::kDepthOfField)->value = dof;
    options.Find(DEHaloriftOptions::kMotionBlur)->value = blur;
    c.iface.SetupCamera(camera, width, height, options);
    return *c.Scene()->camera;
  }
  DEScene scene;
  DECamera* camera;
  DEHaloriftOptions options;
  Converter c;
};

}  // namespace

TEST(HaloriftCamera, DepthOfFieldAndFieldOfView) {
  CameraScene s;
  s.Set("focal", 50.0f);
  s.Set("fStop", 2.8f);
  s.Set("focusDistance", 2.0f);
  zav::Camera& C = s.Convert(480, 640, true);
  EXPECT_NEAR(C.aperturesize, 0.01842857f, 1e-7f);
  EXPECT_NEAR(C.focaldistance, 5.2425604f, 1e-5f);
  EXPECT_NEAR(C.fov, s.camera->GetFieldOfView() * M_PI / 180.0, 1e-6) << "taller than wide";
  EXPECT_EQ(C.type, 0);
  EXPECT_NEAR(C.nearclip, s.camera->Hither() * kSceneUnitScale, 1e-6f);
  zav::Camera& wide = s.Convert(640, 480, false);
  float focal = 0;
  s.camera->GetFocalLength(&focal);
  EXPECT_NEAR(wide.fov, 2.0f * std::atan(s.camera->GetAperture() * 0.5f / focal * 0.75f), 1e-6f);
}

TEST(HaloriftCamera, ShutterTimes) {
  struct Case {
    float open, close;
    bool blur;
    float time;
  } cases[] = {{0.2f, 0.7f, true, 0.5f}, {0.7f, 0.2f, true, 0.0f}, {0.0f, 1.0f, false, 0.0f}};
  for (const Case& k : cases) {
    CameraScene s;
    s.camera->SetShutterOpen(k.open);
    s.camera->SetShutterClose(k.close);
    s.c.iface.SetupCamera(s.camera, 64, 64, [&] {
      DEHaloriftOptions o;
      o.Find(DEHaloriftOptions::kMotionBlur)->value = k.blur;
      return o;
    }());
    EXPECT_NEAR(s.c.Scene()->camera->shuttertime, k.time, 1e-6f) << k.open << " " << k.close;
  }
}

// A camera at (0, 1, 5) without rotation: its path-tracer position is
// scaled and its Y and Z axes are flipped.
TEST(HaloriftCamera, PlacementAndBlades) {
  CameraScene s;
  s.camera->AddParm(DEMakeChannel(74, s.camera, "ytran", 5, 1.0f, 0.01f, 0), true);
  s.camera->AddParm(DEMakeChannel(75, s.camera, "ztran", 6, 5.0f, 0.01f, 0), true);
  s.Set("apertureBlades", 5.7f);
  zav::Camera& C = s.Convert(64, 64);
  float W[4][4];
  s.camera->GetWorldMatrix(W);
  EXPECT_NEAR(W[3][1], 1.0f, 1e-6f);
  EXPECT_NEAR(C.matrix.x.w, 0.0f, 1e-5f);
  EXPECT_NEAR(C.matrix.y.w, 2.6212802f, 1e-5f);
  EXPECT_NEAR(C.matrix.z.w, W[3][2] * kSceneUnitScale, 1e-4f);
  EXPECT_NEAR(C.matrix.y.y, -1.0f, 1e-6f);
  EXPECT_NEAR(C.matrix.z.z, -1.0f, 1e-6f);
  EXPECT_EQ(C.blades, 5u);
  EXPECT_TRUE(C.need_update);
}

// A hither at the camera's eye or behind it gives the path tracer no near
// clip of its own: a near clip there has no projection and the picture held
// nothing but the background, where the scanline engine shows the scene.
// The path tracer's near clip stays; a hither of 0 is the nearest the lens
// channel keeps.
TEST(HaloriftCamera, HitherAtOrBehindTheEyeKeepsThePathTracersNearClip) {
  struct Case {
    float hither, nearclip;
  } cases[] = {{-0.5f, 1e-5f}, {-1e-30f, 1e-5f}, {0.0f, 1e-6f * kSceneUnitScale}, {0.093f, 0.093f * kSceneUnitScale}};
  for (const Case& k : cases) {
    CameraScene s;
    s.Set("hither", k.hither);
    s.Set("yon", 40.0f);
    zav::Camera& C = s.Convert(64, 48);
    ASSERT_EQ(C.type, 0);
    EXPECT_NEAR(C.nearclip, k.nearclip, k.nearclip * 1e-5f) << k.hither;
    EXPECT_NEAR(C.farclip, 40.0f * kSceneUnitScale, 1e-4f) << k.hither;
  }
}

// Where a point given in a camera's own frame lands in the picture depends
// on the lens and the image only, not on how the camera is placed: a
// parent that scales and shears it moves the point with the camera. Two
// cameras of their own, a perspective and an orthographic one; the camera
// written into a description and read back puts the points in the same
// places.
TEST(HaloriftCamera, KnownPointsLandWhereTheLensPutsThem) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  auto makeCamera = [&](const char* name, float focal) {
    auto* camera = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, &scene, nullptr));
    camera->ICamera(2, 2);
    camera->SetInternalName(name, false, false);
    scene.AddActorToEnd(camera, true, false);
    camera->FindParmByInternalName("focal")->SetValue(focal);
    camera->AddParm(DEMakeChannel(74, camera, "ytran", 5, 0.4f, 0.01f, 0), true);
    camera->AddParm(DEMakeChannel(75, camera, "ztran", 6, 3.0f, 0.01f, 0), true);
    camera->AddParm(DEMakeChannel(68, camera, "yrot", 2, 30.0f, 1.0f, 0), true);
    return camera;
  };
  DECamera* lens = makeCamera("lensA", 50.0f);
  DECamera* ortho = makeCamera("orthoB", 0.005f);
  // A parent scaled unevenly and sheared, away from the origin.
  DEActor3D holder(DESceneObject::kProp, &scene, nullptr);
  const float parent[4][4] = {{2.0f, 0.0f, 0.0f, 0.0f}, {0.5f, 0.7f, 0.0f, 0.0f}, {0.0f, 0.3f, 1.5f, 0.0f},
                              {1.0f, -2.0f, 4.0f, 1.0f}};
  memcpy(holder.fWorldMat, parent, sizeof parent);
  testsupport::TempFolder folder("halorift_camera");

  struct Case {
    bool orthographic, parented;
    int width, height;
  } cases[] = {{false, false, 640, 480}, {false, false, 480, 640}, {false, true, 640, 480}, {false, true, 300, 300},
               {true, false, 640, 480}, {true, false, 480, 640}, {true, true, 640, 480}, {true, true, 300, 300}};
  // Points in the camera's frame, which looks along its -z.
  const VERTEX local[] = {{0.0f, 0.0f, -3.0f}, {0.12f, -0.07f, -2.0f}, {-0.2f, 0.15f, -5.0f}};
  for (const Case& k : cases) {
    DECamera* camera = k.orthographic ? ortho : lens;
    actorSetParent(camera, k.parented ? &holder : nullptr);
    camera->ApplyParms();
    ASSERT_EQ(camera->PerspectiveThird() == 0.0f, k.orthographic);
    Converter c;
    DEHaloriftOptions options;
    c.iface.SetupCamera(camera, k.width, k.height, options);
    zav::Camera& C = *c.Scene()->camera;
    C.update();
    // The camera written into a description and read back.
    const std::string file = folder.File("camera.xml");
    ASSERT_TRUE(zav::xml_write_file(c.Scene(), nullptr, nullptr, file.c_str(), nullptr, nullptr));
    Converter back;
    ASSERT_TRUE(zav::xml_read_file(back.Scene(), nullptr, nullptr, file.c_str()));
    zav::Camera& R = *back.Scene()->camera;
    R.update();
    float f = 0.0f;
    camera->GetFocalLength(&f);
    // The scene's field of view spans the image width; an orthographic
    // camera's width spans one scene unit.
    const float unitsAcross = k.orthographic ? 1.0f : camera->GetAperture() / f;
    for (const VERTEX& L : local) {
      VERTEX world;
      MAT_VertTransform(&L, &world, 1, camera->CamWorldMat());
      const zav::float3 P = zav::make_float3(world.x, world.y, world.z) * kSceneUnitScale;
      const zav::float3 raster = zav::transform_perspective(&C.world_to_raster, P);
      const float depth = k.orthographic ? 1.0f : -L.z;
      const float x = k.width * 0.5f + L.x / depth / unitsAcross * k.width;
      const float y = k.height * 0.5f - L.y / depth / unitsAcross * k.width;
      EXPECT_NEAR(raster.x, x, 0.01f) << camera->GetInternalName() << " " << k.width << "x" << k.height
                                      << (k.parented ? " parented " : " ") << L.x;
      EXPECT_NEAR(raster.y, y, 0.01f) << camera->GetInternalName() << " " << k.width << "x" << k.height
                                      << (k.parented ? " parented " : " ") << L.y;
      const zav::float3 read = zav::transform_perspective(&R.world_to_raster, P);
      EXPECT_NEAR(read.x, x, 0.05f) << "read back: " << camera->GetInternalName() << " " << k.width << "x"
                                    << k.height << (k.parented ? " parented " : " ") << L.x;
      EXPECT_NEAR(read.y, y, 0.05f) << "read back: " << camera->GetInternalName() << " " << k.width << "x"
                                    << k.height << (k.parented ? " parented " : " ") << L.y;
    }
  }
  actorSetParent(lens, nullptr);
  actorSetParent(ortho, nullptr);
}

// A camera of focal length 0 is orthographic: its matrix scales by half the
// unit factor, by the aspect too when wider than tall.
TEST(HaloriftCamera, Orthographic) {
  struct Case {
    int width, height;
    float scale;
  } cases[] = {{64, 64, 1.3106401f}, {800, 400, 0.65532005f}};
  for (const Case& k : cases) {
    CameraScene s;
    s.Set("focal", 0.005f);
    const float nearclip = s.c.Scene()->camera->nearclip;
    zav::Camera& C = s.Convert(k.width, k.height);
    ASSERT_EQ(s.camera->PerspectiveThird(), 0.0f);
    EXPECT_EQ(C.type, 1) << k.width;
    EXPECT_NEAR(C.matrix.x.x, k.scale, 1e-6f) << k.width;
    EXPECT_NEAR(C.matrix.y.y, -k.scale, 1e-6f) << k.width;
    EXPECT_EQ(C.nearclip, nearclip) << "clipping left alone";
  }
}

// ---------------------------------------------------------------------------
// whole scenes

namespace {

const std::string kSample = std::string(DRAVO_TEST_DATA_DIR) + "/../../samples/sample.dv3";

struct SampleScene : detest::ReadingScene {
  SampleScene() {
    ok = scene.ReadScript(kSample.c_str(), 0, nullptr, 1, 0, 1) == 0;
    DEHaloriftOptions& o = scene.fRenderOptions->fHalorift;
    o.Find(DEHaloriftOptions::kAaSamples)->value = 2;
    o.Find(DEHaloriftOptions::kTileSize)->value = 32;
    // A transparent background, so that coverage shows in the alpha; the
    // wall behind everything is switched off to leave background open.
    o.Find(DEHaloriftOptions::kTransparentBackground)->value = 1;
    if (DEActor3D* wall = scene.GetActorByInternalName("backdrop")) wall->SetOnOff(false, true, false);
  }
  DEHaloriftOptions& Options() { return scene.fRenderOptions->fHalorift; }
  bool ok = false;
};

struct Picture : detest::ExrPicture {
  using ExrPicture::ExrPicture;
  // The sample camera's view: scene (x, y) on the plane z = 0.
  const Imf::Rgba& At(double x, double y) const {
    const int px = static_cast<int>(width / 2 + width / 4 * x);
    const int py = static_cast<int>(height / 2 - width / 4 * (y - 0.6));
    return pixels[py][px];
  }
};

void ExpectSampleCoverage(const Picture& p) {
  ASSERT_TRUE(p.good) << p.error;
  ASSERT_EQ(p.width, 160);
  ASSERT_EQ(p.height, 120);
  // The figure's chest and hip and the panel are opaque; open background
  // is transparent.
  for (auto xy : {std::make_pair(-0.6, 0.7), std::make_pair(-0.6, 0.2), std::make_pair(0.85, 0.85),
                  std::make_pair(1.35, 0.35)})
    EXPECT_GT(float(p.At(xy.first, xy.second).a), 0.99f) << xy.first << " " << xy.second;
  EXPECT_LT(float(p.At(0.2, 0.5).a), 0.01f);
  EXPECT_LT(float(p.pixels[5][5].a), 0.01f);
  EXPECT_LT(float(p.pixels[115][155].a), 0.01f);
}

// A front end that counts the refreshes it is told about and cancels once
// that many different tiles have been refreshed.
class CountingInterface : public DEHaloriftInterface {
 public:
  explicit CountingInterface(int cancelAfter) : mCancelAfter(cancelAfter) {}
  void DoRefreshRect(int x, int y, int, int) override {
    std::lock_guard<std::mutex> hold(lock);
    tilesRefreshed.emplace(x, y);
    ++refreshed;
  }
  void CheckCancel() override {
    std::lock_guard<std::mutex> hold(lock);
    if (mCancelAfter >= 0 && static_cast<int>(tilesRefreshed.size()) >= mCancelAfter && mRenderState &&
        mRenderState->session)
      mRenderState->session->progress.set_cancel("Cancel");
  }
  void UpdateUIStatus(float fraction, const char* text, int, bool done) override {
    std::lock_guard<std::mutex> hold(lock);
    texts.push_back(text ? text : "");
    if (fraction > largest) largest = fraction;
    if (done) finished = texts.back();
  }
  // Lets the next run on this front end go to its end.
  void StopCancelling() {
    std::lock_guard<std::mutex> hold(lock);
    mCancelAfter = -1;
  }
  std::atomic<int> refreshed{0};
  std::set<std::pair<int, int>> tilesRefreshed;
  std::mutex lock;
  std::vector<std::string> texts;
  std::string finished;
  float largest = 0.0f;

 private:
  int mCancelAfter;
};

}  // namespace

TEST(HaloriftRender, SampleSceneInProcess) {
  SampleScene s;
  ASSERT_TRUE(s.ok);
  testsupport::TempFolder folder("halorift_render");
  CountingInterface iface(-1);
  ASSERT_TRUE(iface.RenderScene(&s.scene, 160, 120, s.Options()));
  ASSERT_NE(iface.mRenderState, nullptr);
  EXPECT_EQ(iface.mRenderState->sessionParams.samples, 4);
  EXPECT_EQ(iface.mRenderState->sessionParams.tile_order, zav::TILE_HILBERT_SPIRAL);
  EXPECT_GE(iface.mRenderState->scene->objects.size(), 4u) << "props, body parts";
  EXPECT_EQ(iface.texts.front(), "Render Scene Begin");
  EXPECT_EQ(iface.texts.back(), "Rendering");
  const BString tiles(folder.File("frame.exr").c_str());
  ASSERT_TRUE(iface.Go(nullptr, &tiles, true, nullptr, true));
  EXPECT_EQ(iface.mRenderState, nullptr);
  EXPECT_EQ(iface.refreshed.load() >= 20, true) << "20 tiles of 32 pixels, updated and written";
  ExpectSampleCoverage(Picture(folder.File("frame.exr")));
  EXPECT_FALSE(iface.Go(nullptr, &tiles, true, nullptr, true)) << "nothing left to render";
  // Progress: every sample of every tile counted, the last status text.
  EXPECT_NEAR(iface.largest, 1.0f, 1e-6f);
  EXPECT_EQ(iface.finished.compare(0, 7, "Sample "), 0) << iface.finished;
  EXPECT_NE(iface.finished.find("   Finished"), std::string::npos) << iface.finished;
}

// Without a tile file the tiles reach only the caller's bucket.
TEST(HaloriftRender, BucketWithoutTileFile) {
  SampleScene s;
  ASSERT_TRUE(s.ok);
  detest::Bucket held(160, 120, 0x55);
  std::vector<unsigned char>& pixels = held.pixels;
  CPB_PixelBucket& bucket = held.bucket;
  DEHaloriftInterface iface;
  ASSERT_TRUE(iface.RenderScene(&s.scene, 160, 120, s.Options()));
  ASSERT_TRUE(iface.Go(&bucket, nullptr, true, nullptr, false));
  auto alpha = [&](int x, int y) { return pixels[(static_cast<size_t>(y) * 160 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(5, 5), 0) << "cleared, then background";
  EXPECT_EQ(alpha(80 + 40 * 0.85, static_cast<int>(60 - 40 * (0.85 - 0.6))), 255) << "the panel";
}

// Renders on one thread while it lives.
struct OneRenderThread {
  OneRenderThread() : saved(gDravoPrefs.renderThreadCount) { gDravoPrefs.renderThreadCount = 1; }
  ~OneRenderThread() { gDravoPrefs.renderThreadCount = saved; }
  int32_t saved;
};

// One render thread works on one tile at a time, in a fixed order: the
// two top right tiles (background), then the one below them, which holds
// the panel. The cancel, given when that third tile is first refreshed
// (written, or updated while it renders), stops the render with that tile
// written as far as it got, however fast the machine: the tile file holds
// the tiles done and lacks the others.
TEST(HaloriftRender, CancelKeepsTheTilesDone) {
  SampleScene s;
  ASSERT_TRUE(s.ok);
  testsupport::TempFolder folder("halorift_cancel");
  OneRenderThread oneThread;
  CountingInterface iface(3);
  s.Options().Find(DEHaloriftOptions::kAaSamples)->value = 6;
  ASSERT_TRUE(iface.RenderScene(&s.scene, 160, 120, s.Options()));
  const BString tiles(folder.File("frame.exr").c_str());
  EXPECT_TRUE(iface.Go(nullptr, &tiles, true, nullptr, true));
  EXPECT_LT(iface.largest, 1.0f) << "samples left undone";
  std::set<std::pair<int, int>> present;
  int missing = 0, opaque = 0;
  try {
    Imf::TiledRgbaInputFile file(folder.File("frame.exr").c_str());
    const Imath::Box2i box = file.dataWindow();
    const int width = box.max.x - box.min.x + 1, height = box.max.y - box.min.y + 1;
    Imf::Array2D<Imf::Rgba> pixels(height, width);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) pixels[y][x] = Imf::Rgba(0, 0, 0, 0);
    file.setFrameBuffer(&pixels[0][0] - box.min.x - box.min.y * width, 1, width);
    for (int ty = 0; ty < file.numYTiles(); ++ty)
      for (int tx = 0; tx < file.numXTiles(); ++tx) {
        try {
          file.readTile(tx, ty);
          present.emplace(tx, ty);
        } catch (const std::exception&) {
          ++missing;
        }
      }
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) opaque += float(pixels[y][x].a) > 0.99f;
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  EXPECT_EQ(present, (std::set<std::pair<int, int>>{{3, 0}, {4, 0}, {3, 1}})) << "the tiles done";
  EXPECT_EQ(missing, 17);
  EXPECT_GT(opaque, 0) << "the panel, in the tile the cancel came to";
}

// A render cancelled part way leaves the front end ready for the next: a
// second render on it, of the same scene into another tile file, is whole.
TEST(HaloriftRender, ARenderAfterACancelledOneIsWhole) {
  SampleScene s;
  ASSERT_TRUE(s.ok);
  testsupport::TempFolder folder("halorift_again");
  CountingInterface iface(2);
  {
    // One thread in its fixed order: the cancel comes before the end.
    OneRenderThread oneThread;
    s.Options().Find(DEHaloriftOptions::kAaSamples)->value = 6;
    ASSERT_TRUE(iface.RenderScene(&s.scene, 160, 120, s.Options()));
    const BString first(folder.File("first.exr").c_str());
    EXPECT_TRUE(iface.Go(nullptr, &first, true, nullptr, true));
    EXPECT_LT(iface.largest, 1.0f) << "samples left undone";
    EXPECT_EQ(iface.mRenderState, nullptr);
  }
  s.Options().Find(DEHaloriftOptions::kAaSamples)->value = 2;

  iface.StopCancelling();
  iface.largest = 0.0f;
  iface.finished.clear();
  ASSERT_TRUE(iface.RenderScene(&s.scene, 160, 120, s.Options()));
  const BString second(folder.File("second.exr").c_str());
  ASSERT_TRUE(iface.Go(nullptr, &second, true, nullptr, true)) << iface.RenderFailure();
  EXPECT_EQ(iface.mRenderState, nullptr);
  EXPECT_NEAR(iface.largest, 1.0f, 1e-6f) << "every sample of every tile";
  EXPECT_NE(iface.finished.find("   Finished"), std::string::npos) << iface.finished;
  ExpectSampleCoverage(Picture(folder.File("second.exr")));
}

// Tiles larger than the picture, of one pixel, and of a size that does not
// divide it: the tile file and the bucket hold the whole picture each time.
TEST(HaloriftRender, TileSizesOffThePicturesGridCoverIt) {
  SampleScene s;
  ASSERT_TRUE(s.ok);
  testsupport::TempFolder folder("halorift_tiles");
  for (const int size : {500, 7, 1}) {
    SCOPED_TRACE(size);
    s.Options().Find(DEHaloriftOptions::kTileSize)->value = size;
    s.Options().Find(DEHaloriftOptions::kAaSamples)->value = 1;
    detest::Bucket held(160, 120, 0x55);
    DEHaloriftInterface iface;
    ASSERT_TRUE(iface.RenderScene(&s.scene, 160, 120, s.Options()));
    const BString tiles(folder.File("frame" + std::to_string(size) + ".exr").c_str());
    ASSERT_TRUE(iface.Go(&held.bucket, &tiles, true, nullptr, false)) << iface.RenderFailure();
    const Picture picture(tiles.c_str());
    ExpectSampleCoverage(picture);
    if (!picture.good) continue;
    // The bucket got every tile the file got: their coverage agrees.
    int differ = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x)
        differ += std::fabs(held.pixels[(static_cast<size_t>(y) * 160 + x) * 4 + 3] / 255.0f -
                            float(picture.pixels[y][x].a)) > 0.02f;
    EXPECT_EQ(differ, 0);
  }
}

// The shared-memory block named after the tile file receives the picture
// when it has the picture's size; any other size is left alone and the
// file is still written.
TEST(HaloriftRender, SharedMemoryImage) {
  SampleScene s;
  ASSERT_TRUE(s.ok);
  testsupport::TempFolder folder("halorift_shm");
  const std::string name = "halorift test " + std::to_string(getpid());
  std::string shmName = "/" + name;
  for (char& ch : shmName)
    if (ch == ' ') ch = '_';
  for (size_t bytes : {size_t(160 * 120 * 4), size_t(100)}) {
    shm_unlink(shmName.c_str());
    const int fd = shm_open(shmName.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
    auto* block = static_cast<unsigned char*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(block, MAP_FAILED);
    memset(block, 0xAB, bytes);
    DEHaloriftInterface iface;
    ASSERT_TRUE(iface.RenderScene(&s.scene, 160, 120, s.Options()));
    const BString tiles(folder.File(name + ".exr").c_str());
    ASSERT_TRUE(iface.Go(nullptr, &tiles, true, nullptr, true));
    EXPECT_TRUE(BPath(tiles.c_str(), BPath::kPosixPath, nullptr).FileExists());
    if (bytes == 100) {
      EXPECT_EQ(block[0], 0xAB) << "a block of another size is not touched";
    } else {
      EXPECT_EQ(block[(5 * 160 + 5) * 4 + 3], 0) << "background: transparent";
      const int px = 80 + 40 * 0.85, py = static_cast<int>(60 - 40 * (0.85 - 0.6));
      EXPECT_EQ(block[(py * 160 + px) * 4 + 3], 255) << "the panel";
    }
    munmap(block, bytes);
    close(fd);
    shm_unlink(shmName.c_str());
  }
}

// A render whose thread cannot be created (every new thread here asks for
// a stack larger than the machine can give, as under a tight address-space
// limit) fails with the reason: it rendered no tile, and the caller must
// not take the empty tile file for the picture.
TEST(HaloriftRenderDeathTest, ARenderThatCannotStartItsThreadFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testsupport::TempFolder folder("halorift_no_thread");
  const std::string description = std::string(DRAVO_TEST_DATA_DIR) + "/pathtracer/quad.xml";
  const std::string tileFile = folder.File("frame.exr");
  EXPECT_EXIT(
      {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, static_cast<size_t>(1) << 46);
        if (pthread_setattr_default_np(&attr) != 0) exit(3);
        DEHaloriftInterface iface;
        if (!iface.RenderXML(description.c_str(), DEHaloriftOptions())) exit(4);
        const BString tiles(tileFile.c_str());
        const bool rendered = iface.Go(nullptr, &tiles, true, nullptr, true);
        fprintf(stderr, "failure: %s\n", iface.RenderFailure().c_str());
        exit(rendered ? 1 : 0);
      },
      testing::ExitedWithCode(0), "failure: .*render thread");
}

// The posed scene written as a description with its companion and rendered
// from them gives the same picture as the scene rendered in process.
TEST(HaloriftRender, ExportedDescriptionRendersTheScene) {
  SampleScene s;
  ASSERT_TRUE(s.ok);
  testsupport::TempFolder folder("halorift_export");
  const std::string xml = folder.File("Cam.xml");
  {
    DEHaloriftInterface iface;
    ASSERT_TRUE(iface.ExportSceneToXML(&s.scene, 160, 120, s.Options(), xml.c_str()));
    EXPECT_EQ(iface.mRenderState, nullptr);
  }
  EXPECT_TRUE(BPath(folder.File("Cam.objs").c_str(), BPath::kPosixPath, nullptr).FileExists());
  CountingInterface iface(-1);
  ASSERT_TRUE(iface.RenderXML(xml.c_str(), DEHaloriftOptions()));
  EXPECT_EQ(iface.mRenderState->sessionParams.samples, 4);
  EXPECT_TRUE(iface.mRenderState->sessionParams.background);
  const BString tiles(folder.File("frame.exr").c_str());
  ASSERT_TRUE(iface.Go(nullptr, &tiles, true, nullptr, true));
  ExpectSampleCoverage(Picture(folder.File("frame.exr")));
}

// A description is rendered with the scene parameters its scene gets when
// rendered in process (the render node's road): the static hierarchy,
// four-wide on the processor. Read with the render state's defaults it was
// a two-wide tree, a seventh more instructions a sample.
TEST(HaloriftRender, DescriptionGetsTheSceneRoadsHierarchy) {
  SampleScene s;
  ASSERT_TRUE(s.ok);
  testsupport::TempFolder folder("halorift_params");
  const std::string xml = folder.File("Cam.xml");
  DEHaloriftInterface direct;
  ASSERT_TRUE(direct.RenderScene(&s.scene, 160, 120, s.Options()));
  const zav::SceneParams expected = direct.mRenderState->scene->params;
  EXPECT_TRUE(expected.use_qbvh) << "the processor walks the four-wide tree";
  EXPECT_EQ(expected.bvh_type, zav::SceneParams::BVH_STATIC);
  direct.Dispose();
  {
    DEHaloriftInterface iface;
    ASSERT_TRUE(iface.ExportSceneToXML(&s.scene, 160, 120, s.Options(), xml.c_str()));
  }
  DEHaloriftInterface iface;
  ASSERT_TRUE(iface.RenderXML(xml.c_str(), DEHaloriftOptions()));
  for (const zav::SceneParams* params : {&iface.mRenderState->scene->params, &iface.mRenderState->sceneParams}) {
    EXPECT_EQ(params->use_qbvh, expected.use_qbvh);
    EXPECT_EQ(params->bvh_type, expected.bvh_type);
    EXPECT_EQ(params->use_bvh_spatial_split, expected.use_bvh_spatial_split);
    EXPECT_EQ(params->shadingsystem, expected.shadingsystem);
    EXPECT_EQ(params->persistent_data, expected.persistent_data);
  }
}

// Every option the integrator takes, away from its default (a negative
// bound and fractions of many digits among them), reaches the integrator of
// a description exported and read back as it reaches the integrator of a
// scene rendered in process: whole numbers and switches exactly, fractions
// to the six significant digits a description carries.
TEST(HaloriftRender, EveryIntegratorOptionSurvivesTheDescription) {
  SampleScene s;
  ASSERT_TRUE(s.ok);
  using O = DEHaloriftOptions;
  const struct {
    const char* key;
    double value;
  } settings[] = {
      {O::kMinBounce, 3},           {O::kMaxBounce, -2},           {O::kMaxDiffuseBounce, 5},
      {O::kMaxGlossyBounce, 6},     {O::kMaxTransmissionBounce, 7}, {O::kMaxVolumeBounce, 2},
      {O::kTransparentMinBounce, 9}, {O::kTransparentMaxBounce, 11}, {O::kTransparentShadows, 0},
      {O::kCausticsReflective, 1},  {O::kCausticsRefractive, 1},   {O::kFilterGlossy, 0.1234567},
      {O::kSampleClampDirect, 3.3333333}, {O::kSampleClampIndirect, 7.125}, {O::kMotionBlur, 1},
      {O::kBranchedPathTracing, 0}, {O::kDiffuseSamples, 2},       {O::kGlossySamples, 3},
      {O::kTransmissionSamples, 4}, {O::kAoSamples, 5},            {O::kMeshLightSamples, 6},
      {O::kSubsurfaceSamples, 7},   {O::kVolumeSamples, 8},        {O::kVolumeStepSize, 0.3},
      {O::kVolumeMaxSteps, 77},     {O::kSampleAllLightsDirect, 0}, {O::kSampleAllLightsIndirect, 0},
  };
  for (const auto& setting : settings) {
    DEHaloriftOptions::Option* option = s.Options().Find(setting.key);
    ASSERT_NE(option, nullptr) << setting.key;
    option->value = option->kind == DEHaloriftOptions::kReal ? static_cast<double>(static_cast<float>(setting.value))
                                                             : setting.value;
  }
  testsupport::TempFolder folder("halorift_integrator");
  const std::string xml = folder.File("Cam.xml");
  DEHaloriftInterface direct;
  ASSERT_TRUE(direct.RenderScene(&s.scene, 160, 120, s.Options()));
  const zav::Integrator want = *direct.mRenderState->scene->integrator;
  direct.Dispose();
  {
    DEHaloriftInterface iface;
    ASSERT_TRUE(iface.ExportSceneToXML(&s.scene, 160, 120, s.Options(), xml.c_str()));
  }
  DEHaloriftInterface iface;
  ASSERT_TRUE(iface.RenderXML(xml.c_str(), DEHaloriftOptions()));
  const zav::Integrator& got = *iface.mRenderState->scene->integrator;
  EXPECT_EQ(want.max_bounce, -2);
  EXPECT_EQ(want.method, zav::Integrator::PATH);
  EXPECT_EQ(got.method, want.method);
  EXPECT_EQ(got.min_bounce, want.min_bounce);
  EXPECT_EQ(got.max_bounce, want.max_bounce);
  EXPECT_EQ(got.max_diffuse_bounce, want.max_diffuse_bounce);
  EXPECT_EQ(got.max_glossy_bounce, want.max_glossy_bounce);
  EXPECT_EQ(got.max_transmission_bounce, want.max_transmission_bounce);
  EXPECT_EQ(got.max_volume_bounce, want.max_volume_bounce);
  EXPECT_EQ(got.transparent_min_bounce, want.transparent_min_bounce);
  EXPECT_EQ(got.transparent_max_bounce, want.transparent_max_bounce);
  EXPECT_EQ(got.transparent_shadows, want.transparent_shadows);
  EXPECT_EQ(got.caustics_reflective, want.caustics_reflective);
  EXPECT_EQ(got.caustics_refractive, want.caustics_refractive);
  EXPECT_NEAR(got.filter_glossy, want.filter_glossy, 1e-5 * std::fabs(want.filter_glossy));
  EXPECT_NEAR(got.sample_clamp_direct, want.sample_clamp_direct, 1e-5 * std::fabs(want.sample_clamp_direct));
  EXPECT_NEAR(got.sample_clamp_indirect, want.sample_clamp_indirect, 1e-5 * std::fabs(want.sample_clamp_indirect));
  EXPECT_EQ(got.motion_blur, want.motion_blur);
  EXPECT_EQ(got.diffuse_samples, want.diffuse_samples);
  EXPECT_EQ(got.glossy_samples, want.glossy_samples);
  EXPECT_EQ(got.transmission_samples, want.transmission_samples);
  EXPECT_EQ(got.ao_samples, want.ao_samples);
  EXPECT_EQ(got.mesh_light_samples, want.mesh_light_samples);
  EXPECT_EQ(got.subsurface_samples, want.subsurface_samples);
  EXPECT_EQ(got.volume_samples, want.volume_samples);
  EXPECT_NEAR(got.volume_step_size, want.volume_step_size, 1e-5 * std::fabs(want.volume_step_size));
  EXPECT_EQ(got.volume_max_steps, want.volume_max_steps);
  EXPECT_EQ(got.sample_all_lights_direct, want.sample_all_lights_direct);
  EXPECT_EQ(got.sample_all_lights_indirect, want.sample_all_lights_indirect);
  EXPECT_EQ(got.seed, want.seed);
  EXPECT_EQ(got.sampling_pattern, want.sampling_pattern);
  EXPECT_EQ(got.aa_samples, want.aa_samples);
  iface.Dispose();
}

// A description of a file named in Latin-1 names its companion file as it
// is (the reader opens the name byte for byte): the export succeeds, as it
// does under the UTF-8 name.
TEST(HaloriftRender, ExportOfAFileNamedInLatinOneKeepsItsCompanionsName) {
  SampleScene s;
  ASSERT_TRUE(s.ok);
  testsupport::TempFolder folder("halorift_latin1");
  for (const char* name : {"Cam\xe9ra", "Cam\xc3\xa9ra"}) {
    SCOPED_TRACE(name);
    DEHaloriftInterface iface;
    const std::string xml = folder.File(std::string(name) + ".xml");
    EXPECT_TRUE(iface.ExportSceneToXML(&s.scene, 160, 120, s.Options(), xml.c_str()));
    EXPECT_EQ(iface.RenderFailure(), "");
    std::ifstream in(xml, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(std::string(name) + ".objs\""), std::string::npos) << "the companion named as it is";
    EXPECT_TRUE(BPath(folder.File(std::string(name) + ".objs").c_str(), BPath::kPosixPath, nullptr).FileExists());
  }
}

TEST(HaloriftRender, FailuresReportFalse) {
  SampleScene s;
  ASSERT_TRUE(s.ok);
  testsupport::TempFolder folder("halorift_fail");
  DEHaloriftInterface iface;
  EXPECT_FALSE(iface.ExportSceneToXML(nullptr, 160, 120, s.Options(), folder.File("a.xml").c_str()));
  EXPECT_FALSE(iface.ExportSceneToXML(&s.scene, 160, 120, s.Options(), "/dev/null/a.xml")) << "unwritable";
  EXPECT_EQ(iface.mRenderState, nullptr);
  folder.WriteFile("broken.xml", "<didovi binary=\"missing.objs\">\n");
  EXPECT_FALSE(iface.RenderXML(folder.File("broken.xml").c_str(), DEHaloriftOptions()));
  EXPECT_FALSE(iface.RenderXML(folder.File("none.xml").c_str(), DEHaloriftOptions()));
  EXPECT_EQ(iface.mRenderState, nullptr);
  EXPECT_FALSE(iface.RenderScene(nullptr, 160, 120, s.Options()));
}

// A session that would render nothing is not started: a tile under one
// pixel (which divided by zero in the tile manager) and a sample count below
// one (none asked for, or an "aaSamples" whose square would wrap past the
// largest int) make Go fail with the reason, free the render state and leave
// no tile file.
TEST(HaloriftRender, ASessionThatRendersNothingIsRefused) {
  const struct {
    const char* key;
    double value;
    int samples;
    const char* told;
  } cases[] = {
      {DEHaloriftOptions::kTileSize, 0, 4, "tile size 0 x 0 is refused"},
      {DEHaloriftOptions::kTileSize, -8, 4, "tile size -8 x -8 is refused"},
      {DEHaloriftOptions::kAaSamples, 0, 0, "sample count 0 is refused"},
      {DEHaloriftOptions::kAaSamples, 46341, 0, "sample count 0 is refused"},
      {DEHaloriftOptions::kAaSamples, -2000000000, 0, "sample count 0 is refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
    SampleScene s;
    ASSERT_TRUE(s.ok);
    s.Options().Find(c.key)->value = c.value;
    testsupport::TempFolder folder("halorift_nothing");
    DEHaloriftInterface iface;
    ASSERT_TRUE(iface.RenderScene(&s.scene, 64, 48, s.Options()));
    EXPECT_EQ(iface.mRenderState->sessionParams.samples, c.samples);
    const BString tiles(folder.File("frame.exr").c_str());
    EXPECT_FALSE(iface.Go(nullptr, &tiles, true, nullptr, true));
    EXPECT_NE(iface.RenderFailure().find(c.told), std::string::npos) << iface.RenderFailure();
    EXPECT_EQ(iface.mRenderState, nullptr);
    EXPECT_FALSE(BPath(folder.File("frame.exr").c_str(), BPath::kPosixPath, nullptr).FileExists());
  }
}

// A description that gives no sample count (no "samples" in its session,
// or no session at all) would leave the session's own count, the largest
// int, which a batch render never finishes: it is refused with the reason.
// One that gives a count renders it.
TEST(HaloriftRender, ADescriptionWithoutASampleCountIsRefused) {
  const std::string description = testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/pathtracer/quad.xml");
  const std::string session = "<session samples=\"1\" ";
  ASSERT_NE(description.find(session), std::string::npos);
  const size_t sessionEnd = description.find("/>", description.find(session)) + 2;
  const struct {
    const char* what;
    std::string text;
    bool refused;
  } cases[] = {
      {"no samples", std::string(description).replace(description.find(session), session.size(), "<session "), true},
      {"no session", std::string(description).erase(description.find(session), sessionEnd - description.find(session)),
       true},
      {"the largest int", std::string(description).replace(description.find(session), session.size(),
                                                           "<session samples=\"2147483647\" "),
       true},
      {"two samples", std::string(description).replace(description.find(session), session.size(),
                                                       "<session samples=\"2\" "),
       false},
  };
  testsupport::TempFolder folder("halorift_no_samples");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testsupport::WriteBytes(folder.File("quad.xml"), c.text));
    DEHaloriftInterface iface;
    EXPECT_EQ(iface.RenderXML(folder.File("quad.xml").c_str(), DEHaloriftOptions()), !c.refused);
    if (c.refused) {
      EXPECT_NE(iface.RenderFailure().find("no sample count"), std::string::npos) << iface.RenderFailure();
      EXPECT_EQ(iface.mRenderState, nullptr);
    } else {
      ASSERT_NE(iface.mRenderState, nullptr);
      EXPECT_EQ(iface.mRenderState->sessionParams.samples, 2);
      iface.Dispose();
    }
  }
}

// Every tile reaches the bucket through the sink's one tile-sized bitmap. A
// tile size whose bitmap cannot be made (its rows alone past 4 GB) rendered
// on and reported the untouched bucket as the picture; now the run fails
// with the reason and renders nothing.
TEST(HaloriftRender, ATileTooLargeToHoldFailsTheRun) {
  SampleScene s;
  ASSERT_TRUE(s.ok);
  s.Options().Find(DEHaloriftOptions::kTileSize)->value = 300000000;
  detest::Bucket held(40, 30, 0x55);
  CPB_PixelBucket& bucket = held.bucket;
  CountingInterface iface(-1);
  ASSERT_TRUE(iface.RenderScene(&s.scene, 40, 30, s.Options()));
  EXPECT_FALSE(iface.Go(&bucket, nullptr, true, nullptr, false));
  EXPECT_NE(iface.RenderFailure().find("300000000 x 300000000"), std::string::npos) << iface.RenderFailure();
  EXPECT_EQ(iface.refreshed.load(), 0) << "no tile was rendered";
  EXPECT_EQ(iface.mRenderState, nullptr);
}

// A description whose render region is empty or lies (partly) outside its
// picture rendered tiles the file has no place for and passed the picture
// with its holes, or with no tile at all, for a finished render. Such a
// region is refused with the reason and leaves no tile file.
TEST(HaloriftRender, ARegionOutsideThePictureIsRefused) {
  const std::string description = testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/pathtracer/quad.xml");
  const std::string whole = "full_x=\"0\" full_y=\"0\" width=\"64\" height=\"48\"";
  ASSERT_NE(description.find(whole), std::string::npos);
  const struct {
    const char* region;
    bool refused;
  } cases[] = {
      {"full_x=\"0\" full_y=\"0\" width=\"0\" height=\"48\"", true},
      {"full_x=\"0\" full_y=\"0\" width=\"64\" height=\"-3\"", true},
      {"full_x=\"-16\" full_y=\"0\" width=\"64\" height=\"48\"", true},
      {"full_x=\"0\" full_y=\"1000\" width=\"64\" height=\"48\"", true},
      {"full_x=\"16\" full_y=\"0\" width=\"64\" height=\"48\"", true},
      {"full_x=\"0\" full_y=\"0\" width=\"640\" height=\"480\"", true},
      {"full_x=\"16\" full_y=\"16\" width=\"48\" height=\"32\"", false},
      {"full_x=\"0\" full_y=\"0\" width=\"64\" height=\"48\"", false},
  };
  testsupport::TempFolder folder("halorift_region");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    std::string text = description;
    text.replace(text.find(whole), whole.size(), c.region);
    ASSERT_TRUE(testsupport::WriteBytes(folder.File("quad.xml"), text));
    const std::string tileFile = folder.File("frame.exr");
    remove(tileFile.c_str());
    DEHaloriftInterface iface;
    ASSERT_TRUE(iface.RenderXML(folder.File("quad.xml").c_str(), DEHaloriftOptions()));
    const BString tiles(tileFile.c_str());
    EXPECT_EQ(iface.Go(nullptr, &tiles, true, nullptr, true), !c.refused) << iface.RenderFailure();
    EXPECT_EQ(iface.mRenderState, nullptr);
    if (c.refused) {
      EXPECT_NE(iface.RenderFailure().find("does not lie within the 64 x 48 picture"), std::string::npos)
          << iface.RenderFailure();
      EXPECT_FALSE(BPath(tileFile.c_str(), BPath::kPosixPath, nullptr).FileExists());
    }
  }
}

// An area render writes its tiles where the whole picture has them. The
// tile file's grid starts at the picture's corner and the path tracer's
// tiles at the area's: an area on that grid gives the whole render's pixels
// there; one off the grid put every tile beside its place (and lost those
// past the picture's last tile), so it is refused with the reason.
TEST(HaloriftRender, AreaTilesLandWhereThePictureHasThem) {
  struct AreaRender {
    explicit AreaRender(const float (&rect)[4]) : wasOn(gAreaRenderOn) {
      memcpy(saved, gAreaRenderRect, sizeof saved);
      memcpy(gAreaRenderRect, rect, sizeof saved);
      gAreaRenderOn = true;
    }
    ~AreaRender() {
      gAreaRenderOn = wasOn;
      memcpy(gAreaRenderRect, saved, sizeof saved);
    }
    bool wasOn;
    float saved[4];
  };
  testsupport::TempFolder folder("halorift_area");
  const BString whole(folder.File("whole.exr").c_str());
  {
    SampleScene s;
    ASSERT_TRUE(s.ok);
    DEHaloriftInterface iface;
    ASSERT_TRUE(iface.RenderScene(&s.scene, 160, 120, s.Options()));
    ASSERT_TRUE(iface.Go(nullptr, &whole, true, nullptr, true));
  }
  const Picture reference(whole.c_str());
  ASSERT_TRUE(reference.good) << reference.error;
  const struct {
    float rect[4];
    bool onGrid;
  } cases[] = {{{0.4f, 0.8f, 1.0f, 1.0f}, true}, {{0.2f, 0.0f, 0.8f, 0.5f}, true}, {{0.25f, 0.25f, 1.0f, 1.0f}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rect[0]);
    SampleScene s;
    ASSERT_TRUE(s.ok);
    const BString area(folder.File("area.exr").c_str());
    remove(area.c_str());
    AreaRender on(c.rect);
    DEHaloriftInterface iface;
    ASSERT_TRUE(iface.RenderScene(&s.scene, 160, 120, s.Options()));
    ASSERT_EQ(iface.Go(nullptr, &area, true, nullptr, true), c.onGrid) << iface.RenderFailure();
    if (!c.onGrid) {
      EXPECT_NE(iface.RenderFailure().find("(40, 30) does not start on the 32 x 32 tile grid"), std::string::npos)
          << iface.RenderFailure();
      continue;
    }
    Imf::TiledRgbaInputFile file(area.c_str());
    ASSERT_EQ(file.dataWindow(), Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(159, 119)));
    const int left = static_cast<int>(c.rect[0] * 160), top = static_cast<int>(c.rect[1] * 120);
    const int right = static_cast<int>(c.rect[2] * 160), bottom = static_cast<int>(c.rect[3] * 120);
    Imf::Array2D<Imf::Rgba> pixels(120, 160);
    file.setFrameBuffer(&pixels[0][0], 1, 160);
    file.readTiles(left / 32, (right - 1) / 32, top / 32, (bottom - 1) / 32);
    int differ = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x)
        differ += float(pixels[y][x].a) != float(reference.pixels[y][x].a) ||
                  float(pixels[y][x].g) != float(reference.pixels[y][x].g);
    EXPECT_EQ(differ, 0) << "of " << (right - left) * (bottom - top) << " pixels";
  }
}

// A light hidden in the scene (its actor switched off, its light switch
// still on) lights nothing: the picture is the one with that light
// switched off, block by block, and darker than the one it lights; this
// holds for either of the two lights.
TEST(HaloriftRender, AHiddenLightDrawsThePictureOfALightThatIsOff) {
  auto render = [](const char* hide, bool switchOff) {
    SampleScene s;
    EXPECT_TRUE(s.ok);
    // Names of their own, so that a mix-up of the two shows in the trace.
    auto* key = dynamic_cast<DELight*>(s.scene.GetActorByInternalName("LIGHT_1"));
    auto* rim = dynamic_cast<DELight*>(s.scene.GetActorByInternalName("LIGHT_2"));
    EXPECT_TRUE(key && rim);
    std::vector<unsigned char> none;
    if (!key || !rim) return none;
    key->SetName("Key Bulb", false, false);
    rim->SetName("Rim Spot", false, false);
    if (hide) {
      DELight* light = std::string(hide) == "Key Bulb" ? key : rim;
      if (switchOff)
        light->SetLightOn(0);
      else
        light->SetOnOff(false, true, false);
    }
    auto held = std::make_unique<detest::Bucket>(160, 120, 0x55);
    DEHaloriftInterface iface;
    EXPECT_TRUE(iface.RenderScene(&s.scene, 160, 120, s.Options()));
    EXPECT_TRUE(iface.Go(&held->bucket, nullptr, true, nullptr, false));
    return held->pixels;
  };
  // Mean brightness of a block of 16 x 16 pixels (red, green and blue).
  auto block = [](const std::vector<unsigned char>& p, int bx, int by) {
    double sum = 0.0;
    for (int y = by * 16; y < by * 16 + 16; ++y)
      for (int x = bx * 16; x < bx * 16 + 16; ++x)
        for (int c = 0; c < 3; ++c) sum += p[(static_cast<size_t>(y) * 160 + x) * 4 + c];
    return sum / (16.0 * 16.0 * 3.0);
  };
  const std::vector<unsigned char> both = render(nullptr, false);
  ASSERT_EQ(both.size(), 160u * 120u * 4u);
  for (const char* name : {"Key Bulb", "Rim Spot"}) {
    SCOPED_TRACE(name);
    const std::vector<unsigned char> off = render(name, true), hidden = render(name, false);
    ASSERT_EQ(off.size(), both.size());
    ASSERT_EQ(hidden.size(), both.size());
    int differing = 0, darker = 0;
    for (int by = 0; by < 120 / 16; ++by)
      for (int bx = 0; bx < 160 / 16; ++bx) {
        const double h = block(hidden, bx, by), o = block(off, bx, by), b = block(both, bx, by);
        if (std::fabs(h - o) > 0.5 && ++differing <= 5)
          ADD_FAILURE() << "block " << bx << ", " << by << ": hidden " << h << ", off " << o;
        if (o < b - 2.0) ++darker;
      }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(darker, 4) << "the light lights blocks of its own";
  }
}

// Progressive refinement hands whole tile buffers over: the file and the
// bucket still get the picture.
TEST(HaloriftRender, ProgressiveRefinement) {
  SampleScene s;
  ASSERT_TRUE(s.ok);
  testsupport::TempFolder folder("halorift_progressive");
  s.Options().Find(DEHaloriftOptions::kProgressiveRefine)->value = 1;
  detest::Bucket held(160, 120, 0x55);
  std::vector<unsigned char>& pixels = held.pixels;
  CPB_PixelBucket& bucket = held.bucket;
  DEHaloriftInterface iface;
  ASSERT_TRUE(iface.RenderScene(&s.scene, 160, 120, s.Options()));
  EXPECT_TRUE(iface.mRenderState->sessionParams.progressive);
  EXPECT_EQ(iface.mRenderState->sessionParams.tile_order, zav::TILE_BOTTOM_TO_TOP);
  const BString tiles(folder.File("frame.exr").c_str());
  ASSERT_TRUE(iface.Go(&bucket, &tiles, true, nullptr, false));
  ExpectSampleCoverage(Picture(folder.File("frame.exr")));
  EXPECT_EQ(pixels[(5 * 160 + 5) * 4 + 3], 0);
}

// With motion blur the actors keep their points of the neighbouring frame,
// and the converted meshes carry them; without it they are dropped.
TEST(HaloriftRender, MotionBlurKeepsTheNeighbouringFramesPoints) {
  SampleScene s;
  ASSERT_TRUE(s.ok);
  DEActor3D* panel = s.scene.GetActorByInternalName("panel");
  ASSERT_NE(panel, nullptr);
  s.Options().Find(DEHaloriftOptions::kMotionBlur)->value = 1;
  DEHaloriftInterface iface;
  ASSERT_TRUE(iface.RenderScene(&s.scene, 32, 24, s.Options()));
  EXPECT_FALSE(panel->PreviousWorldPoints().empty());
  EXPECT_EQ(s.scene.fMovie->GetCurrentFrame(), 0.0f) << "back at the frame";
  EXPECT_FALSE(s.scene.ChangeFlags() & DEScene::kMotionBlurCapture);
  bool moving = false;
  for (zav::Mesh* mesh : iface.mRenderState->scene->meshes)
    moving = moving || (mesh->use_motion_blur && mesh->attributes.find(zav::STD_MOTION_P));
  EXPECT_TRUE(moving);
  iface.Dispose();
  s.Options().Find(DEHaloriftOptions::kMotionBlur)->value = 0;
  iface.PrepareScene(&s.scene, false);
  EXPECT_TRUE(panel->PreviousWorldPoints().empty());
}
