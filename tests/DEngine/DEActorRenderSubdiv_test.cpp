// A prop's render subdivision read from a scene file reaches the faces the
// scanline front end hands to the engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DECamera.h"
#include "DEKesmireInterface.h"
#include "FileScene.h"
#include "KesmireRecorder.h"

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

}  // namespace
