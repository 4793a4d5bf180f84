// Writing whole scenes: the document frame, the round trip through the
// reader, saving that never costs the old file, and the blocks the writer
// adds (actor, figure, doc, animation layers and sets).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEAnimSet.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DEDocBlock.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

// A scene of its own with the geometry handler the reader needs.
struct WriterScene {
  WriterScene() : owned(new DEScene(nullptr, DEScene::NewMovie, nullptr)), scene(*owned) {
    gIOFlags = 0;
    gIOFlags2 = 0;
    saved = gGeomHandler;
    gGeomHandler = &handler;
  }
  ~WriterScene() {
    owned.reset();
    gIOFlags = 0;
    gGeomHandler = saved;
  }
  int Read(const std::string& path) { return scene.ReadScript(path.c_str(), 0, nullptr, 1, 0, 1); }
  DEGeomHandler* saved;
  DEGeomHandler handler;
  std::unique_ptr<DEScene> owned;
  DEScene& scene;
};

std::string Save(DEScene& scene, const std::string& path) {
  std::string error;
  EXPECT_TRUE(DESaveSceneFile(&scene, path.c_str(), false, &error)) << error;
  return testsupport::ReadBytes(path);
}

// Copies a fixture next to its geometry files under a new name in folder.
std::string CopyFixture(const testsupport::TempFolder& folder, const char* name) {
  for (const char* file : {"figure_bend.obj", "prop_quad.obj", "material_quad.obj"})
    testsupport::WriteBytes(folder.Path() + "/" + file, testsupport::ReadBytes(kData + file));
  const std::string path = folder.Path() + "/" + name;
  testsupport::WriteBytes(path, testsupport::ReadBytes(kData + name));
  return path;
}

size_t FilesIn(const std::string& folder) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    (void)e;
    ++n;
  }
  return n;
}

}  // namespace

TEST(SceneDocument, StartsWithTheVersionBlockAndEndsWithTheOffset) {
  testsupport::TempFolder folder;
  WriterScene s;
  const std::string text = Save(s.scene, folder.Path() + "/empty.dv3");
  EXPECT_EQ(text.rfind("{\n\nversion\n\t{\n\tnumber 11\n\tbuild 818\n\t}\n", 0), 0u) << text;
  const std::string tail = "setGeomHandlerOffset 0 0.3487 0\n}\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

  WriterScene again;
  gGeomHandlerOffset[1] = 0.0f;
  ASSERT_EQ(again.Read(folder.Path() + "/empty.dv3"), 0);
  EXPECT_FLOAT_EQ(gFileVersion, 11.0f);
  EXPECT_EQ(gFileBuildNumber, 818);
  EXPECT_FLOAT_EQ(gGeomHandlerOffset[0], 0.0f);
  EXPECT_FLOAT_EQ(gGeomHandlerOffset[1], 0.3487f);
  EXPECT_FLOAT_EQ(gGeomHandlerOffset[2], 0.0f);
}

TEST(SceneDocument, ReadWriteReadGivesTheSameSceneAndTheSameText) {
  testsupport::TempFolder folder;
  const std::string source = CopyFixture(folder, "writer_scene.dv3");
  std::string first;
  {
    WriterScene s;
    ASSERT_EQ(s.Read(source), 0);
    first = Save(s.scene, folder.Path() + "/first.dv3");
  }
  WriterScene s;
  ASSERT_EQ(s.Read(folder.Path() + "/first.dv3"), 0);
  const std::string second = Save(s.scene, folder.Path() + "/second.dv3");
  EXPECT_EQ(first, second);
  std::printf("%s", second.c_str());
}
