// The passes a scanline frame is described in, one world after the other:
// a pass whose world fails is no pass the frame can take.

#include <gtest/gtest.h>

#include <string>

#include "BPath.h"
#include "DECamera.h"
#include "DEDisplayGlobals.h"
#include "DEKesmireInterface.h"
#include "DEScene.h"
#include "DEngineTestSupport.h"
#include "SampleSceneFront.h"
#include "TR_Ri.h"
#include "TR_World.h"
#include "TR_Xml.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// The sample scene's front end, no longer held to writing files once done.
struct SamplePasses : detest::SampleSceneFront {
  ~SamplePasses() {
    if (front) front->SetWantXMLFilesOnly(nullptr);
  }
};

// Two props of their own names joined to the world being described; the
// second given without its normals when broken, which the engine reports
// as a severe error.
void AddTwoProps(TR_World* world, bool broken) {
  const float P[12] = {0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0};
  const float N[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  for (const char* name : {"shelfBook", "shelfVase"}) {
    TR_RiAttributeBegin(world);
    TR_RiAttribute(world, "identifier", "name", name, nullptr);
    if (broken && std::string(name) == "shelfVase")
      TR_RiPolygon(world, 4, "P", P, nullptr);
    else
      TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
    TR_RiAttributeEnd(world);
  }
}

}  // namespace

// The indirect light's pre-pass is written before the frame, each in a
// world begun afresh, and the render interface fails the frame on the
// failure of any pass's description. A pre-pass whose world failed used to
// be written as whole and end as a success: the frame's own world, begun
// after it, forgot the failure, and the frame rendered its indirect light
// from a pass lacking props. The pass now fails, and its failure is the one
// the frame is told of; a pre-pass of whole props is written and passes.
TEST(ScanlinePasses, APrePassWhoseWorldFailedFailsAndIsToldAfterTheFrame) {
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "broken pre-pass" : "whole pre-pass");
    SamplePasses s;
    ASSERT_NE(s.front, nullptr);
    ASSERT_NE(s.reading.scene.fCurrentCamera, nullptr);
    testsupport::TempFolder folder("scanline_passes");
    BPath out(folder.Path().c_str(), BPath::kPosixPath, nullptr);
    s.front->SetWantXMLFilesOnly(&out);
    TR_XmlClearWriteFailure();

    s.front->SetIndirectLightPrepass(true);
    ASSERT_EQ(s.front->BeginRenderScene(&s.reading.scene, 16, 12), 0);
    const std::string prepass = s.front->XMLDescriptionPath(&s.reading.scene).c_str();
    AddTwoProps(s.front->World(), broken);
    EXPECT_EQ(s.front->RenderScene(&s.reading.scene, 16, 12, false), broken ? -1 : 0);
    s.front->SetIndirectLightPrepass(false);
    EXPECT_EQ(testsupport::PathExists(prepass), !broken) << prepass;

    // The frame itself is whole.
    ASSERT_EQ(s.front->BeginRenderScene(&s.reading.scene, 16, 12), 0);
    const std::string frame = s.front->XMLDescriptionPath(&s.reading.scene).c_str();
    AddTwoProps(s.front->World(), false);
    EXPECT_EQ(s.front->RenderScene(&s.reading.scene, 16, 12, false), 0);
    EXPECT_EQ(s.front->World()->abortRender, 0);
    EXPECT_TRUE(testsupport::PathExists(frame)) << frame;
    EXPECT_EQ(TR_XmlWriteFailure(), broken ? "describing " + prepass + ": Parameter missing" : "");
    TR_XmlClearWriteFailure();
  }
}
