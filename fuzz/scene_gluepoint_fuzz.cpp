// A "gluePoint" block read into a point of a scene whose reader knows one
// cube prop ("box"); the point is then evaluated (position, normal, screen)
// and written again.

#include <cstdint>
#include <memory>
#include <string>

#include "BSFile.h"
#include "DEActor3D.h"
#include "DEGluePoint.h"
#include "DEParser.h"
#include "DEScene.h"
#include "GEOM_Primitives.h"

namespace {
void* Ignore(BFile*, DEParser*, char*, char*, void*) { return nullptr; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<DEScene> scene(new DEScene(nullptr, DEScene::NewMovie, nullptr));
  DEActor3D* box = static_cast<DEActor3D*>(DEScene::CreateObject(11, scene.get(), nullptr));
  box->SetInternalName("box", false, false);
  VERTEX centre = {0.0f, 0.0f, 0.0f};
  box->SetGeom(GEOM_Cube(centre, 1.0f), nullptr, false, nullptr);
  DEParser top;
  top.AddCommand("prop", Ignore, true);
  top.AddNamedItem(top.FindCommand("prop"), "box", box);
  scene->fParser = &top;
  {
    BSFile in;
    in.Open("w", 0);
    in.printf("%s", std::string(reinterpret_cast<const char*>(data), size).c_str());
    in.rewind();
    DEGluePoint point;
    DEParser parser;
    parser.SetScene(scene.get());
    parser.SetData(&point);
    varnikDocCmd_gluePointBlock(&in, &parser, nullptr, nullptr, nullptr);
    VERTEX v;
    point.GetWSVert(&v);
    point.GetWSNormal(&v);
    point.UpdateScreenVert();
    BSFile out;
    out.Open("w", 0);
    point.DoSave(&out, 3);
  }
  scene->fParser = nullptr;
  delete box;
  return 0;
}
