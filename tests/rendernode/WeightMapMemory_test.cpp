// Weight maps whose declared counts ask for more memory than the render
// node has: the scene is refused with the node's own message instead of the
// node dying in the middle of the read.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "RenderedScene.h"
#include "TempFolder.h"

namespace {

// Two cards, each with weight maps of its own that declare fifty million
// values (200 MB each): twenty of them take more than the 3 GB the node is
// held to. A file of a few kilobytes.
std::string Scene() {
  std::string cards;
  const struct {
    const char* id;
    double x;
  } props[] = {{"Left", -1.0}, {"Right", 0.2}};
  for (const auto& p : props) {
    char card[512];
    snprintf(card, sizeof card,
             "prop %s\n\t{\n\tgeomCustom\n\t\t{\n\t\tv %g 0 0\n\t\tv %g 0 0\n\t\tv %g 0.8 0\n\t\tv %g 0.8 0\n"
             "\t\tf 1 2 3 4\n\t\t}\n\tname %s\n\ton\n",
             p.id, p.x, p.x + 0.8, p.x + 0.8, p.x, p.id);
    cards += card;
    for (int i = 0; i < 10; ++i)
      cards += std::string("\tweightMap ") + p.id + "Map" + std::to_string(i) +
               "\n\t\t{\n\t\tnumbVerts 50000000\n\t\tv 0 1\n\t\t}\n";
    cards += "\t}\n";
  }
  return "{\nversion\n\t{\n\tnumber 4.5\n\t}\nactor UNIVERSE\n\t{\n\tname UNIVERSE\n\ton\n\t}\n" + cards +
         "doc\n\t{\n\trootActor UNIVERSE\n\t}\n" +
         rendered::SunAndMainCamera(rendered::Channel("focal", "focal", 25.4) +
                                    rendered::Channel("translateZ", "zTran", 2.9)) +
         "renderDefaults\n\t{\n\tuseRenderer d5\n\tnewWinWidth 160\n\tnewWinHeight 120\n\tauto 1\n\t}\n}\n";
}

TEST(WeightMapMemory, MapsDeclaringMoreValuesThanTheNodeCanHoldRefuseTheScene) {
  if (!rendered::AddressSpaceCapUsable()) GTEST_SKIP() << "a sanitizer build cannot run under an address-space cap";
  testsupport::TempFolder folder("hugemaps");
  folder.WriteFile("maps.dv3", Scene());
  const TDRenderDriver::Settings settings =
      rendered::DriverSettings(folder.File("maps.dv3"), folder.File("maps.png"), 160, 120, 1,
                               rendered::HeldRenderNode(folder.File("held.sh"), 3000000));
  FILE* log = tmpfile();
  ASSERT_NE(log, nullptr);
  TDRenderDriver driver(settings, log);
  EXPECT_NE(driver.Run(), 0);
  fclose(log);
  // The node says which scene it could not open; a node that died would
  // leave the driver without an answer to read.
  EXPECT_NE(driver.Error().find("cannot open the scene"), std::string::npos) << driver.Error();
  EXPECT_EQ(driver.Error().find("could not be read"), std::string::npos) << driver.Error();
}

}  // namespace
