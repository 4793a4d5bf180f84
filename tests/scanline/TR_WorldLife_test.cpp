// A whole description between begin and end: nothing leaks, nothing is
// freed twice (the sanitizer build checks both), and reports from several
// render threads at once stay intact.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "TR_Objects.h"
#include "TR_Platform.h"
#include "TR_Ri.h"
#include "TR_Shading.h"
#include "TR_Stores.h"

namespace {

// Atomic because the print slot is called from several render threads at once in the second test.
// The host slot is a plain function pointer without a context argument, so the counter has to be a
// global shared by both tests.
std::atomic<int> sMessages{0};
void CountMessage(char const*) { ++sMessages; }

// Runs on a world whose attributes are already initialised, and runs twice on the same world in
// the first test, so it must leave no local memory behind. The floats, counts and indices it
// passes live on the stack or in this frame only.
void DescribeScene(TR_World* world) {
  TR_RiFormat(world, 320, 240, 1.0f);
  float fov = 45.0f;
  TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
  TR_RiDisplay(world, "frame.exr", "file", "rgba", nullptr);
  TR_RiDisplay(world, "+N", "file", "rgb", nullptr);
  int threads = 4;
  TR_RiOption(world, "settings", "numThreads", &threads, nullptr);
  TR_RiPixelFilter(world, 2, 2.0f, 2.0f);
  TR_RiAllocPostFilter(world);

  char map[] = "light.shadow";
  TR_RiLightSource(world, "shadowspot", "shadowfile", map, nullptr);
  TR_RiLightSource(world, "uberlight", nullptr);
  TR_RiLightSource(world, "missing_light_shader", nullptr);

  // The tree is built on the heap with ownsNodes set, handed to three shader calls and then
  // disposed here, long before the world ends. A world that still leaned on these nodes would read
  // freed memory or free them twice, which the sanitizer build reports.
  TR_shaderTree_ tree{};
  tree.numNodes = 1;
  tree.ownsNodes = 1;
  tree.nodes = static_cast<SMP_node*>(calloc(1, sizeof(SMP_node)));
  tree.nodes[0].inputSize = 1;
  tree.nodes[0].inputs = static_cast<SMP_input*>(calloc(1, sizeof(SMP_input)));
  tree.nodes[0].inputs[0].inputName = strdup("Diffuse_Color");
  TR_RiSurfaceShader(world, &tree, 0);
  TR_RiBackgroundShader(world, &tree);
  TR_RiAtmosphereShader(world, &tree);
  SMP_disposeShader2(&tree);

  // Eight points: enough for every primitive below.
  const float P[24] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  const float N[24] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  TR_RiAttributeBegin(world);
  TR_RiMotionBegin(world, 2, 0.0f, 1.0f);
  TR_RiTranslate(world, 0, 0, 1);
  TR_RiTranslate(world, 0, 0, 2);
  TR_RiMotionEnd(world);
  TR_RiPolygon(world, 3, "P", P, "N", N, nullptr);
  TR_RiSmoothPolygon(world, 4, "P", P, "N", N, nullptr);
  TR_RiSphere(world, 1.0f, -1.0f, 1.0f, 360.0f, nullptr);
  // The two curves take 3 + 4 = 7 of the eight points in P.
  const int counts[2] = {3, 4};
  TR_RiCurves(world, "cubic", 2, counts, "nonperiodic", "P", P, nullptr);
  TR_RiPoints(world, 2, "P", P, nullptr);
  TR_RiAttributeEnd(world);
  const int polygonCounts[1] = {4};
  const int indices[4] = {0, 1, 2, 3};
  TR_RiPointsPolygons(world, 1, polygonCounts, indices, "P", P, "N", N, nullptr);
  TR_RiPatchMesh(world, "bicubic", 2, "nonperiodic", 2, "nonperiodic", "P", P, nullptr);
  TR_RiBoundingBox(world, "P", P, nullptr);
  const int guides[2] = {0, 1};
  const int perGroup[1] = {2};
  TR_RiGuideCurves(world, "cubic", 0, 2, 1, 2, guides, perGroup, "nonperiodic", "P", P, nullptr);
}

TEST(WorldLife, BeginDescribeEndLeavesNothingBehind) {
  TR_HostFuncs host{};
  host.print = CountMessage;
  TR_World* world = nullptr;
  TR_RiBegin(&world, &host);
  ASSERT_NE(world, nullptr);
  TR_RiInitAttributes(world);
  DescribeScene(world);
  // Objects are checked against a lower bound only, but lights exactly: the three light calls must
  // give three lights, even though one names a missing shader.
  EXPECT_GE(world->objects->count, 10);
  EXPECT_EQ(world->lights->count, 3);
  EXPECT_EQ(world->numThreads, 4);
  EXPECT_EQ(TR_RiCantContinue(world), 0);
  {
    // The inner scope ends the clone while its parent is still alive and before the world is begun
    // again.
    TR_World clone(world, 1);
    EXPECT_EQ(clone.objects->count, world->objects->count);
  }
  // A new scene re-creates the world in place.
  TR_RiBegin(&world, &host);
  TR_RiInitAttributes(world);
  DescribeScene(world);
  TR_RiEnd(world);
}

TEST(WorldLife, ReportsFromSeveralRenderThreadsAtOnce) {
  TR_HostFuncs host{};
  host.print = CountMessage;
  TR_World* world = nullptr;
  TR_RiBegin(&world, &host);
  ASSERT_NE(world, nullptr);
  // Messages from the other test or from the begin above must not count towards the total below.
  sMessages = 0;
  std::vector<TR_World*> clones;
  for (int i = 1; i <= 4; ++i) clones.push_back(new TR_World(world, i));
  std::vector<std::thread> threads;
  for (TR_World* clone : clones)
    threads.emplace_back([clone] {
      // Severity 1 is a warning, so no clone sets its abort flag and silences its later reports.
      // Four clones with 200 reports each make 800 messages, and 200 stays below the 1024 history
      // entries, so errorIndex does not wrap.
      for (int i = 0; i < 200; ++i) TR_RiErrorPrint(clone, 1, 1, "busy");
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(sMessages.load(), 800);
  // Each clone records into its own history, so the parent's index stays 0. The clones are deleted
  // before the parent they were made from ends.
  for (TR_World* clone : clones) {
    EXPECT_EQ(clone->errorIndex, 200);
    delete clone;
  }
  EXPECT_EQ(world->errorIndex, 0);
  TR_RiEnd(world);
}

}  // namespace
