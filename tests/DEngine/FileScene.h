#pragma once

// A scene to read scene files into and save them from, in a scratch folder
// of its own: a universe actor, a geometry cache for the life of the scene,
// and the read flags, the cache and the movie put back afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DEActor3D.h"
#include "DEGeomHandler.h"
#include "DEIOFlags.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "GEOM.h"
#include "TempFolder.h"
#include "TestFiles.h"

// Puts scene's universe, the actor new actors are parented to, in it.
inline DEActor3D* AddUniverse(DEScene& scene) {
  DEActor3D* universe = new DEActor3D(DESceneObject::kActor, &scene, nullptr);
  universe->SetInternalName("UNIVERSE", false, false);
  scene.AddActorToEnd(universe, false, false);
  scene.fUniverseActor = universe;
  return universe;
}

// Writes text as the file name in folder and reads it into scene; the read's
// result.
inline int ReadSceneText(DEScene& scene, const testsupport::TempFolder& folder, const std::string& text,
                         const char* name) {
  const std::string path = folder.Path() + "/" + name;
  EXPECT_TRUE(testsupport::WriteBytes(path, text));
  return scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1);
}

// Saves scene as the file name in folder; the text written.
inline std::string SaveSceneText(DEScene& scene, const testsupport::TempFolder& folder, const char* name) {
  const std::string path = folder.Path() + "/" + name;
  std::string error;
  EXPECT_TRUE(DESaveSceneFile(&scene, path.c_str(), false, &error)) << error;
  return testsupport::ReadBytes(path);
}

// The first line where two texts part, as "line N: <a> | <b>"; empty when
// they are the same.
inline std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t start = 0;
  for (int line = 1;; ++line) {
    const size_t endA = a.find('\n', start), endB = b.find('\n', start);
    const std::string la = a.substr(start, endA == std::string::npos ? std::string::npos : endA - start);
    const std::string lb = b.substr(start, endB == std::string::npos ? std::string::npos : endB - start);
    if (la != lb || endA != endB) return "line " + std::to_string(line) + ": " + la + " | " + lb;
    if (endA == std::string::npos) return std::string();
    start = endA + 1;
  }
}

// The actor block a scene file holds for the prop of that internal name (the
// second block of its name, after the geometry one), without its closing
// brace; empty when there is none.
inline std::string PropActorBlock(const std::string& text, const std::string& name) {
  const std::string head = "prop " + name + "\n";
  const size_t geometry = text.find(head);
  const size_t at = geometry == std::string::npos ? geometry : text.find(head, geometry + 1);
  if (at == std::string::npos) return std::string();
  return text.substr(at, text.find("\n\t}\n", at) - at);
}

// The vertex count and bounds of a prop's mesh, for telling one mesh from
// another.
struct MeshShape {
  long verts = -1;
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
};

inline MeshShape ShapeOf(DEActor3D* prop) {
  MeshShape shape;
  GEOM* geom = prop ? prop->Geom() : nullptr;
  if (!geom || geom->numbVerts <= 0) return shape;
  shape.verts = geom->numbVerts;
  for (long i = 0; i < geom->numbVerts; ++i) {
    const float v[3] = {geom->verts[i].x, geom->verts[i].y, geom->verts[i].z};
    for (int k = 0; k < 3; ++k) {
      if (i == 0 || v[k] < shape.lo[k]) shape.lo[k] = v[k];
      if (i == 0 || v[k] > shape.hi[k]) shape.hi[k] = v[k];
    }
  }
  return shape;
}

struct FileScene {
  // The movie current before the scene: the scene's own movie becomes the
  // current one and is gone with the scene.
  FileScene() : savedMovie(gMovie), owned(new DEScene(nullptr, DEScene::NewMovie, nullptr)), scene(*owned) {
    gIOFlags = 0;
    gIOFlags2 = 0;
    saved = gGeomHandler;
    gGeomHandler = &handler;
    // The universe that new actors are parented to.
    universe = AddUniverse(scene);
  }
  ~FileScene() {
    gSelectedActor = nullptr;
    owned.reset();
    gIOFlags = 0;
    gGeomHandler = saved;
    gMovie = savedMovie;
  }
  int Read(const std::string& text, const char* name = "scene.dv3") { return ReadSceneText(scene, folder, text, name); }
  // A fixture of tests/data/dengine with the geometry files it names copied
  // beside it and "@FOLDER@" standing for the scratch folder.
  std::string Fixture(const char* name) {
    const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";
    for (const char* obj : {"prop_quad.obj", "figure_bend.obj", "figure_curve.obj"})
      testsupport::WriteBytes(folder.Path() + "/" + obj, testsupport::ReadBytes(data + obj));
    std::string text = testsupport::ReadBytes(data + name);
    for (size_t at; (at = text.find("@FOLDER@")) != std::string::npos;) text.replace(at, 8, folder.Path());
    return text;
  }
  std::string Save(const char* name) { return SaveSceneText(scene, folder, name); }
  DEGeomHandler* saved;
  DEMovie* savedMovie;
  DEActor3D* universe;
  DEGeomHandler handler;
  std::unique_ptr<DEScene> owned;
  DEScene& scene;
  testsupport::TempFolder folder;
};
