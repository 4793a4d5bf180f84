// Render world: begin and end, defaults, tokens, errors and clones.

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <string>

#include "SanitizedBuild.h"
#include "ScanlineTestWorld.h"
#include "TR_Objects.h"
#include "TR_Platform.h"
#include "TR_Ray.h"
#include "TR_Stores.h"

using scanlinetest::Printed;
using scanlinetest::WorldTest;

namespace {

// Comparing the whole table with a zeroed one covers each slot without naming it. Begin also
// registers the world as the process-wide one, and end has to clear that pointer again.
TEST(WorldBegin, NullHostTableLeavesEverySlotEmptyAndPrintsToStandardOutput) {
  TR_World* world = nullptr;
  TR_RiBegin(&world, nullptr);
  ASSERT_NE(world, nullptr);
  TR_HostFuncs empty{};
  EXPECT_EQ(memcmp(&world->hostFuncs, &empty, sizeof(empty)), 0);
  EXPECT_EQ(TR_platform_getWorldPtr(), world);
  // With no print function in the table the text goes to standard output, so capturing starts just
  // before the one report that is compared.
  testing::internal::CaptureStdout();
  TR_RiErrorPrint(world, 1, 1, "hello");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: hello\n");
  TR_RiEnd(world);
  EXPECT_EQ(TR_platform_getWorldPtr(), nullptr);
}

// Counts calls through a slot that receives only the world, hence a global that the test resets
// before it begins.
int sComponentLoads = 0;
void CountComponentLoad(TR_World*) { ++sComponentLoads; }
void IgnorePrint(char const*) {}

// A world ended after its world block began but before its frame ended (a
// render state loaded and then abandoned) gives back the picture buffers
// the world block made, as a frame end does: the ray tracer's running sums
// of a 2000 x 2000 frame are 80 MB. Under the sanitizers their own
// allocator counts apart, and their leak check at the end holds this.
TEST(WorldEnd, AWorldEndedBeforeItsFrameEndGivesBackItsPictureBuffers) {
  // Both hiders are run because each keeps its picture in a different buffer: a nonzero hider
  // fills rayTracePixMap, and 0 makes aBuf.
  for (int hider : {1, 0}) {
    SCOPED_TRACE(hider ? "ray-traced" : "scanline");
    // hblkhd is the number of bytes glibc holds in blocks mapped directly with mmap, where very
    // large allocations go. Reading it before the begin makes the later comparison independent of
    // what earlier tests left mapped.
    const size_t before = mallinfo2().hblkhd;
    TR_World* world = nullptr;
    TR_HostFuncs host{};
    host.print = IgnorePrint;
    TR_RiBegin(&world, &host);
    ASSERT_NE(world, nullptr);
    TR_RiFrameBegin(world, 1);
    TR_RiFormat(world, 2000, 2000, 1.0f);
    // Has to be set before the world block begins, because that call chooses which picture buffer
    // to make.
    world->hider = hider;
    TR_RiWorldBegin(world);
    // Proves that the buffer was really made; without it the memory check below would also pass
    // when nothing had been allocated.
    EXPECT_TRUE(hider ? world->rayTracePixMap.data != nullptr : world->aBuf != nullptr);
    TR_RiEnd(world);
    if (!testsupport::kSanitizedBuild) {
      // Allows 1 MiB of unrelated growth. The ray tracer's sums take 80 MB, 20 bytes for each of
      // 4,000,000 pixels, so keeping them would go far past that margin.
      EXPECT_LT(mallinfo2().hblkhd, before + (1u << 20));
    }
  }
}

// Only its address matters: the test below expects this slot to be dropped, not called.
int LoadNoImage(TR_World*, void**, char*) { return 1; }

// Being taken over differs by slot. print and drawBucketData are kept, loadImage and hostOwn end
// up null although the host filled them, and loadShaderComponents is called once during the begin.
TEST(WorldBegin, HostSlotsAreTakenOverAsListed) {
  TR_HostFuncs host{};
  int data = 0;
  host.print = IgnorePrint;
  host.drawBucketData = &data;
  host.loadShaderComponents = CountComponentLoad;
  host.loadImage = LoadNoImage;
  host.hostOwn = &data;
  TR_World* world = nullptr;
  sComponentLoads = 0;
  TR_RiBegin(&world, &host);
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(world->hostFuncs.print, &IgnorePrint);
  EXPECT_EQ(world->hostFuncs.drawBucketData, &data);
  EXPECT_EQ(world->hostFuncs.loadImage, nullptr);
  EXPECT_EQ(world->hostFuncs.hostOwn, nullptr);
  EXPECT_EQ(sComponentLoads, 1);
  // Beginning again on the same world re-initialises it in place.
  TR_World* same = world;
  // A non-null world pointer makes begin reuse that world, so the address stays the same. The null
  // table replaces the earlier one, which is why print is null afterwards instead of still being
  // IgnorePrint.
  TR_RiBegin(&world, nullptr);
  EXPECT_EQ(world, same);
  EXPECT_EQ(world->hostFuncs.print, nullptr);
  TR_RiEnd(world);
}

class WorldDefaults : public WorldTest {};

TEST_F(WorldDefaults, InitOptionsSetsTheDocumentedValues) {
  EXPECT_FLOAT_EQ(world->apiVersion, 3.03f);
  EXPECT_EQ(world->rayAccelerator, 2);
  EXPECT_EQ(world->gridSize, 256);
  EXPECT_EQ(world->motionSamples, 1);
  EXPECT_EQ(world->objectGrowthStep, 32768);
  EXPECT_EQ(world->filter, 5);
  EXPECT_FLOAT_EQ(world->filterWidth[0], 2.0f);
  EXPECT_STREQ(world->displayName, "Untitled");
  EXPECT_EQ(world->sides, 1);
  EXPECT_EQ(world->colorQuantizer.one, 255);
  EXPECT_FLOAT_EQ(world->maxError, 0.8f);
  EXPECT_EQ(world->bucketsTotal, 80);
  EXPECT_FLOAT_EQ(world->samplingRate[0], 3.0f);
  TR_Camera const& camera = *world->camera;
  EXPECT_FLOAT_EQ(camera.rasterResolution[0], 640.0f);
  EXPECT_FLOAT_EQ(camera.rasterResolution[1], 480.0f);
  // The default crop window is the whole image.
  EXPECT_FLOAT_EQ(camera.cropWindow.left, 0.0f);
  EXPECT_FLOAT_EQ(camera.cropWindow.top, 0.0f);
  EXPECT_FLOAT_EQ(camera.cropWindow.right, 1.0f);
  EXPECT_FLOAT_EQ(camera.cropWindow.bottom, 1.0f);
  EXPECT_FLOAT_EQ(camera.screenWindow.bottom, -0.666f);
  EXPECT_EQ(camera.worldToCamera.samples, 1);
  // The indices are motion sample, row and column, so this is the last diagonal element of an
  // identity matrix in the first sample.
  EXPECT_FLOAT_EQ(camera.worldToCamera.mat[0][3][3], 1.0f);
  EXPECT_FLOAT_EQ(camera.fov, 60.0f);
  EXPECT_FLOAT_EQ(camera.farClipping, 100000.0f);
}

TEST_F(WorldDefaults, TheRootAttributeRecordHasItsInitialValues) {
  ASSERT_EQ(world->attributes->count, 1);
  TR_Attribute const& root = *Current();
  // 0x1C7 sets bits 0, 1, 2, 6, 7 and 8, and the exact comparison also requires the other bits to
  // be clear.
  EXPECT_EQ(root.flags, 0x1C7u);
  EXPECT_EQ(root.shadingInterpolation, 2);
  EXPECT_EQ(root.surface.ownsNodes, 1);
  EXPECT_EQ(root.uBasis, 4);
  // -1/6 is the first entry of the cubic B-spline basis matrix.
  EXPECT_FLOAT_EQ(root.cbMat_u[0], -1.0f / 6);
  EXPECT_EQ(root.objectToWorld.samples, 1);
  // Looks at the second motion sample, although a single sample is in use for objectToWorld: the
  // matrix there must already be set up too.
  EXPECT_FLOAT_EQ(root.objectToScreen.mat[1][2][2], 1.0f);
  EXPECT_EQ(root.gridFlags, 1u);
  EXPECT_FLOAT_EQ(root.shadingRate, 1.0f);
}

TEST_F(WorldDefaults, StandardTokensArePredeclared) {
  // Scans only the first tokenCount entries, the ones in use. A missing name gives -1, because 0
  // is a real class, the one of float tokens such as fov.
  auto find = [this](char const* name) -> int {
    for (int i = 0; i < world->tokenCount; ++i)
      if (strcmp(world->tokenTable[i].name, name) == 0) return world->tokenTable[i].typeClass;
    return -1;
  };
  EXPECT_EQ(find("framebuffer"), 3);
  EXPECT_EQ(find("P"), 1);
  EXPECT_EQ(find("Cs"), 2);
  EXPECT_EQ(find("fov"), 0);
  EXPECT_EQ(find("numThreads"), 0);
  EXPECT_STREQ(world->tokenTable[0].name, "framebuffer");
  // The standard tokens went in without a single report.
  EXPECT_EQ(Printed(), "");
}

// ---- Tokens ----

class WorldTokens : public WorldTest {};

// The order of the substring tests shows where a type matches twice: "float point" gives 0, so
// float wins over point, and "uniform float" gives 0 too. "uniform string" is class 3, while a
// bare "string" is refused in the next test.
TEST_F(WorldTokens, DeclarationTypesClassifyBySubstring) {
  struct Case {
    char const* type;
    int typeClass;
  } cases[] = {
      {"color", 2}, {"uniform float", 0}, {"varying point", 1}, {"uniform string", 3}, {"float point", 0},
  };
  for (Case const& c : cases) {
    char const* copy = TR_RiDeclare(world, "Tip_Color", c.type);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "Tip_Color");
    // A repeated name gets a new entry at the end instead of replacing the old one, so the last
    // entry is the one just declared.
    EXPECT_EQ(world->tokenTable[world->tokenCount - 1].typeClass, c.typeClass) << c.type;
  }
  EXPECT_EQ(Printed(), "");
}

// The name is stored and counted before its type is judged, so the caller still gets its copy
// back. The 3 read at the end is the error code, kept apart from the severity, which has its own
// array.
TEST_F(WorldTokens, AnUnknownTypeIsSevereButTheNameStaysCounted) {
  const int before = world->tokenCount;
  char const* copy = TR_RiDeclare(world, "label", "string");
  EXPECT_EQ(world->tokenCount, before + 1);
  EXPECT_STREQ(copy, "label");
  EXPECT_EQ(world->abortRender, 1);
  EXPECT_NE(Printed().find("SEVERE ERROR: Unknown declaration type\n"), std::string::npos);
  EXPECT_EQ(world->errorCodes[world->errorIndex - 1], 3);
}

// The limit is 31 characters: 31 are accepted and 32 refused, which fits a 32-byte field with its
// terminator. A refusal returns null and leaves the count alone, both for a long name and for a
// full table.
TEST_F(WorldTokens, OverlongNamesAndAFullTableAreRefused) {
  const std::string longName(32, 'x');
  const int before = world->tokenCount;
  EXPECT_EQ(TR_RiDeclare(world, longName.c_str(), "float"), nullptr);
  EXPECT_EQ(world->tokenCount, before);
  EXPECT_NE(TR_RiDeclare(world, std::string(31, 'y').c_str(), "float"), nullptr);
  while (world->tokenCount < TR_MAX_TOKENS) ASSERT_NE(TR_RiDeclare(world, "fill", "float"), nullptr);
  // Drops what the overlong name printed, so that the error found below can only come from the
  // full table.
  Printed().clear();
  EXPECT_EQ(TR_RiDeclare(world, "one_too_many", "float"), nullptr);
  EXPECT_EQ(world->tokenCount, TR_MAX_TOKENS);
  EXPECT_NE(Printed().find("ERROR: "), std::string::npos);
}

// TR_RiGetTokensAndParms takes a va_list, so this wrapper turns a written-out argument list into
// one. Each list has to end with a null token, as the reader has no other way to know where it
// stops.
int CollectPairs(TR_World* world, int* count, char const** tokens, void** values, ...) {
  va_list args;
  va_start(args, values);
  const int result = TR_RiGetTokensAndParms(world, count, tokens, values, args);
  va_end(args);
  return result;
}

// In the second list the null after "b" stops the reading with result 2. Only the pair "a" counts,
// so count is 1, yet "b" already stands in tokens[1], beyond the counted range; "c" is not
// reached.
TEST_F(WorldTokens, TokenListsEndAtANullTokenOrAfterANullValue) {
  float a = 1, b = 2;
  char const* tokens[8];
  void* values[8];
  int count = -1;
  EXPECT_EQ(CollectPairs(world, &count, tokens, values, "a", &a, "b", &b, nullptr), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(TR_parse_getParmFromToken("b", count, tokens, values), &b);
  // Token names are compared with regard to case.
  EXPECT_EQ(TR_parse_getParmFromToken("B", count, tokens, values), nullptr);
  EXPECT_EQ(CollectPairs(world, &count, tokens, values, "a", &a, "b", nullptr, "c", &b, nullptr), 2);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(tokens[1], "b");
}

// With duplicates the earlier value is returned. A count of 0 finds nothing even though the arrays
// hold matching names, so the count alone limits the search.
TEST_F(WorldTokens, TheFirstMatchingTokenWins) {
  float a = 1, b = 2;
  char const* tokens[] = {"x", "x"};
  void* values[] = {&a, &b};
  EXPECT_EQ(TR_parse_getParmFromToken("x", 2, tokens, values), &a);
  EXPECT_EQ(TR_parse_getParmFromToken("x", 0, tokens, values), nullptr);
}

// ---- Errors ----

class WorldErrors : public WorldTest {};

TEST_F(WorldErrors, MessagesAreFormattedBySeverity) {
  struct Case {
    int severity;
    char const* text;
  } cases[] = {
      {0, "msg\n"},
      {1, "Warning: msg\n"},
      {2, "ERROR: msg\n"},
      {3, "SEVERE ERROR: msg\nThe process will now terminate.\n"},
  };
  for (Case const& c : cases) {
    Printed().clear();
    // Each case starts without the abort flag, since an aborted world would swallow the lower
    // severities. The last case is the severe one, which is why the flag reads 1 after the loop.
    world->abortRender = 0;
    TR_RiErrorPrint(world, 5, c.severity, "msg");
    EXPECT_EQ(Printed(), c.text);
  }
  EXPECT_EQ(world->abortRender, 1);
}

// Printing and recording are separate: the two silenced reports still take history entries 0 and
// 1, and the severe one makes the index 3.
TEST_F(WorldErrors, AfterAnAbortOnlySevereErrorsPrint) {
  world->abortRender = 1;
  TR_RiErrorPrint(world, 1, 1, "warning");
  TR_RiErrorPrint(world, 1, 2, "error");
  EXPECT_EQ(Printed(), "");
  TR_RiErrorPrint(world, 1, 3, "severe");
  EXPECT_EQ(Printed(), "SEVERE ERROR: severe\nThe process will now terminate.\n");
  // Silent errors are still recorded.
  EXPECT_EQ(world->errorIndex, 3);
  EXPECT_EQ(world->errorSeverities[1], 2);
}

// The history is a ring of 1024 entries and errorIndex is the next one to write. After 1024
// reports it is back at 0, where code 10 from the first report still stands until report 1025
// replaces it with 99.
TEST_F(WorldErrors, The1025thErrorOverwritesTheFirstHistoryEntry) {
  // Keeps the warnings that follow from being printed; they are recorded all the same.
  world->abortRender = 1;
  for (int i = 0; i < 1024; ++i) TR_RiErrorPrint(world, i + 10, 1, "x");
  EXPECT_EQ(world->errorIndex, 0);
  EXPECT_EQ(world->errorCodes[0], 10);
  TR_RiErrorPrint(world, 99, 2, "x");
  EXPECT_EQ(world->errorCodes[0], 99);
  EXPECT_EQ(world->errorSeverities[0], 2);
  EXPECT_EQ(world->errorIndex, 1);
}

// The ignoring handler neither prints nor records, not even at severity 3. The aborting one adds
// the code to the text and prints the termination line already at severity 2, where
// TR_RiErrorPrint would leave it out.
TEST_F(WorldErrors, IgnoreAndAbortHandlers) {
  TR_RiErrorIgnore(world, 1, 3, "ignored");
  EXPECT_EQ(Printed(), "");
  EXPECT_EQ(world->errorIndex, 0);
  TR_RiErrorAbort(world, 7, 2, "stop");
  EXPECT_EQ(Printed(), "ERROR: stop (#7)\nThe process will now terminate.\n");
  EXPECT_EQ(world->errorCodes[0], 7);
  // Without a world a report is printed, nothing recorded.
  testing::internal::CaptureStdout();
  // Now neither the argument nor the process-wide pointer names a world, so the report has no host
  // print function and goes to standard output.
  TR_platform_setWorldPtr(nullptr);
  TR_RiErrorPrint(nullptr, 1, 3, "RiBegin failed!");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "SEVERE ERROR: RiBegin failed!\nThe process will now terminate.\n");
}

// Does nothing, so a report sent only to this slot would vanish and the test below would see no
// text.
void IgnoreThreadError(char const*) {}

TEST_F(WorldErrors, SevereErrorsWithAThreadErrorSlotStillReachTheHost) {
  // No render threads run, so the text is printed rather than lost.
  world->hostFuncs.threadError = IgnoreThreadError;
  TR_RiErrorPrint(world, 1, 3, "severe");
  EXPECT_EQ(Printed(), "SEVERE ERROR: severe\nThe process will now terminate.\n");
  EXPECT_EQ(world->abortRender, 1);
}

// 1025 token/value pairs.
#define PAIR1 "t", &sValue
// The arguments of a variadic call must be written out in the source, so the list is built up in
// fourfold steps of 4, 16, 64 and 256 pairs. The last macro has 4 * 256 + 1 = 1025, one pair more
// than the limit.
#define PAIR4 PAIR1, PAIR1, PAIR1, PAIR1
#define PAIR16 PAIR4, PAIR4, PAIR4, PAIR4
#define PAIR64 PAIR16, PAIR16, PAIR16, PAIR16
#define PAIR256 PAIR64, PAIR64, PAIR64, PAIR64
#define PAIR1025 PAIR256, PAIR256, PAIR256, PAIR256, PAIR1
float sValue = 1.0f;

TEST_F(WorldErrors, TokenListsOfMoreThan1024PairsAreRefused) {
  // 5 is a marker: a refused call must leave it, whereas a hider request that was carried out
  // would change it.
  world->hider = 5;
  TR_RiHider(world, "raytrace", PAIR1025, nullptr);
  EXPECT_EQ(world->hider, 5);
  EXPECT_NE(Printed().find("ERROR: "), std::string::npos);
  char const* tokens[TR_MAX_TOKENS];
  void* values[TR_MAX_TOKENS];
  int count = 0;
  Printed().clear();
  // Calls the reader directly with the same list. The arrays hold exactly TR_MAX_TOKENS entries,
  // so the count must stop there and pair 1025 must not be written.
  CollectPairs(world, &count, tokens, values, PAIR1025, nullptr);
  EXPECT_EQ(count, TR_MAX_TOKENS);
  EXPECT_NE(Printed().find("ERROR: "), std::string::npos);
}

// Either flag alone is enough to stop, so each is tried with the other at 0.
TEST_F(WorldErrors, CantContinueFollowsTheStopFlags) {
  EXPECT_EQ(TR_RiCantContinue(world), 0);
  world->cannotContinue = 1;
  EXPECT_EQ(TR_RiCantContinue(world), 1);
  world->cannotContinue = 0;
  world->abortRender = 1;
  EXPECT_EQ(TR_RiCantContinue(world), 1);
}

// ---- Clones ----

class WorldClones : public WorldTest {};

TEST_F(WorldClones, ACloneSharesTheSceneAndBuildsItsOwnBuffers) {
  // The bucket position is set on the parent before the clone is made, because the clone places
  // its sample buffer from it.
  world->bucketX = 64;
  world->bucketY = 32;
  {
    // The scene stores are compared by address: camera, lights, objects, attributes, random table
    // and frame lock are the parent's own. The ray cache is the opposite case and must be a
    // separate one.
    TR_World clone(world, 3);
    EXPECT_EQ(clone.threadIndex, 3);
    EXPECT_EQ(clone.camera, world->camera);
    EXPECT_EQ(clone.lights, world->lights);
    EXPECT_EQ(clone.objects, world->objects);
    EXPECT_EQ(clone.attributes, world->attributes);
    EXPECT_EQ(clone.randomTable, world->randomTable);
    EXPECT_EQ(clone.frameLock, world->frameLock);
    EXPECT_NE(clone.rayCache, nullptr);
    EXPECT_NE(clone.rayCache, world->rayCache);
    EXPECT_EQ(clone.rayCache->Capacity(), 1000u);
    // A parent without these has clones without them.
    EXPECT_EQ(clone.floatBucketBuffer, nullptr);
    EXPECT_EQ(clone.hzb, nullptr);
    EXPECT_EQ(clone.textureCache, nullptr);
    EXPECT_EQ(clone.lightCache, nullptr);
    ASSERT_NE(clone.aBuf, nullptr);
    // Samples times (bucket plus filter width each side), at the bucket.
    EXPECT_EQ(clone.aBuf->right - clone.aBuf->left, 3 * (32 + 4));
    EXPECT_EQ(clone.aBuf->left, 3 * (64 - 2));
    EXPECT_EQ(clone.renderStatistics.raysTraced, 0u);
  }
  // The clone's end freed nothing shared: the world still works.
  EXPECT_FLOAT_EQ(world->camera->fov, 60.0f);
  // Adding a light after the clone has gone uses the shared light store, which would fail if the
  // clone had freed it.
  TR_RiLightSource(world, "pointlight", nullptr);
  EXPECT_EQ(world->lights->count, 1);
}

TEST_F(WorldClones, ACloneMakesWhatItsParentHas) {
  // Room for one bucket of 32 by 32 pixels at 16 bytes each, four floats. The clone makes its own
  // buffer only because the parent has one at the moment of cloning.
  world->floatBucketBuffer = static_cast<float*>(calloc(32 * 32, 16));
  world->extraOutputs[4].buffer = calloc(32 * 32, 8);
  snprintf(world->extraOutputs[4].name, sizeof(world->extraOutputs[4].name), "UV");
  world->lightCache = new TR_LCache(0);
  // Comes after the parent's cache was made for 0 lights. The clone's cache must count 1, so it
  // follows the lights in the scene.
  TR_RiLightSource(world, "pointlight", nullptr);
  {
    TR_World clone(world, 1);
    EXPECT_NE(clone.floatBucketBuffer, nullptr);
    EXPECT_NE(clone.floatBucketBuffer, world->floatBucketBuffer);
    EXPECT_NE(clone.extraOutputs[4].buffer, nullptr);
    EXPECT_NE(clone.extraOutputs[4].buffer, world->extraOutputs[4].buffer);
    // Outputs are matched slot by slot: only slot 4 has a buffer in the parent, so slot 0 stays
    // empty in the clone.
    EXPECT_EQ(clone.extraOutputs[0].buffer, nullptr);
    EXPECT_STREQ(clone.extraOutputs[4].name, "UV");
    ASSERT_NE(clone.lightCache, nullptr);
    EXPECT_EQ(clone.lightCache->count, 1);
  }
}

// A clone whose thread builds its own buffers owns none until then, and
// afterwards the same as a clone made whole.
TEST_F(WorldClones, ACloneLeftToItsThreadBuildsTheSameBuffersLater) {
  world->bucketX = 64;
  world->bucketY = 32;
  world->floatBucketBuffer = static_cast<float*>(calloc(32 * 32, 16));
  world->extraOutputs[4].buffer = calloc(32 * 32, 8);
  world->lightCache = new TR_LCache(0);
  TR_RiLightSource(world, "pointlight", nullptr);
  // The reference clone. Both are made from the same parent state, which must not change before
  // MakeThreadState, or the two would differ for reasons outside the test.
  TR_World whole(world, 2);
  // The tag argument selects the constructor that shares the scene but leaves the per-thread
  // buffers null until MakeThreadState is called with the same parent.
  TR_World later(world, 2, TR_World::DeferThreadState{});
  EXPECT_EQ(later.threadIndex, 2);
  EXPECT_EQ(later.objects, world->objects);
  EXPECT_EQ(later.aBuf, nullptr);
  EXPECT_EQ(later.rayCache, nullptr);
  EXPECT_EQ(later.floatBucketBuffer, nullptr);
  EXPECT_EQ(later.extraOutputs[4].buffer, nullptr);
  EXPECT_EQ(later.lightCache, nullptr);
  later.MakeThreadState(world);
  ASSERT_NE(later.aBuf, nullptr);
  EXPECT_EQ(later.aBuf->left, whole.aBuf->left);
  EXPECT_EQ(later.aBuf->top, whole.aBuf->top);
  EXPECT_EQ(later.aBuf->right, whole.aBuf->right);
  EXPECT_EQ(later.aBuf->bottom, whole.aBuf->bottom);
  ASSERT_NE(later.rayCache, nullptr);
  EXPECT_EQ(later.rayCache->Capacity(), whole.rayCache->Capacity());
  EXPECT_NE(later.floatBucketBuffer, nullptr);
  EXPECT_NE(later.floatBucketBuffer, world->floatBucketBuffer);
  EXPECT_NE(later.extraOutputs[4].buffer, nullptr);
  EXPECT_EQ(later.extraOutputs[0].buffer, nullptr);
  ASSERT_NE(later.lightCache, nullptr);
  EXPECT_EQ(later.lightCache->count, whole.lightCache->count);
  // Compares presence only, so the check holds whether or not the parent has these.
  EXPECT_EQ(later.hzb == nullptr, whole.hzb == nullptr);
  EXPECT_EQ(later.textureCache == nullptr, whole.textureCache == nullptr);
}

// ---- Stores ----

class WorldStores : public WorldTest {};

TEST_F(WorldStores, ObjectsAreAddedInitialisedAndNeverMove) {
  TR_Object* first = nullptr;
  ASSERT_EQ(TR_objects_add(world, &first), 0);
  EXPECT_EQ(first->motionSamples, 0);
  EXPECT_FLOAT_EQ(first->screenMoveFactor, 1.0f);
  EXPECT_EQ(first->boundFunc, &TR_patchMesh_bound);
  EXPECT_EQ(first->lockOwner, 0xFFFFFFFFu);
  EXPECT_FLOAT_EQ(first->screenRect.right, world->camera->rasterBounds.right);
  world->objects->array.SetWorld(world);
  EXPECT_EQ(world->objects->array[0], first);
  EXPECT_EQ(world->objects->count, 1);
}

// Storage grows by whole pages: 10 objects need one page, kPageSize + 1 need two, and 3 need one
// again. Growing adds a page beside the old one, so a pointer taken earlier stays valid. Asking
// for 0 succeeds only while there are no pages.
TEST_F(WorldStores, ObjectArrayPagesGrowAndShrink) {
  TR_ObjectArray array;
  EXPECT_FALSE(array.Valid());
  EXPECT_EQ(array.ReAlloc(0), 0);
  EXPECT_EQ(array.ReAlloc(10), 0);
  EXPECT_EQ(array.PageCount(), 1);
  TR_Object* kept = array[5];
  EXPECT_EQ(array.ReAlloc(TR_ObjectArray::kPageSize + 1), 0);
  EXPECT_EQ(array.PageCount(), 2);
  EXPECT_EQ(array[5], kept);
  EXPECT_EQ(array.ReAlloc(3), 0);
  EXPECT_EQ(array.PageCount(), 1);
  // Shrinking an array with pages to no objects fails.
  EXPECT_NE(array.ReAlloc(0), 0);
}

// A parent index of 0 copies that record but clears ownsNodes, so the shader nodes keep a single
// owner and are not freed twice. A parent of -1 gives a blank record, hence the shading rate of 0,
// and the object passed along is pointed at the new index.
TEST_F(WorldStores, NewAttributeCopiesItsParentWithoutOwnership) {
  Current()->shadingRate = 3.0f;
  const int index = TR_objects_newAttribute(world, 0, nullptr);
  ASSERT_EQ(index, 1);
  TR_Attribute const& copy = *world->attributes->array[1];
  EXPECT_FLOAT_EQ(copy.shadingRate, 3.0f);
  EXPECT_EQ(copy.surface.ownsNodes, 0);
  EXPECT_EQ(copy.parent, 0);
  TR_Object* object = nullptr;
  ASSERT_EQ(TR_objects_add(world, &object), 0);
  EXPECT_EQ(TR_objects_newAttribute(world, -1, object), 2);
  EXPECT_EQ(object->attributeIndex, 2u);
  EXPECT_FLOAT_EQ(world->attributes->array[2]->shadingRate, 0.0f);
}

// The table is built first and the generator seeded afterwards, so the next draw repeats the
// table's first one; the other order would let the table use up the sequence. Entry 624 repeats
// entry 0, which lets a reader at index 623 look one entry ahead without wrapping.
TEST(RandomTable, IsDrawnAfterSeedingWithOne) {
  TR_RandomLUT table;
  TR_platform_srandom(1);
  EXPECT_EQ(table.values[0], TR_platform_random());
  EXPECT_EQ(table.values[624], table.values[0]);
}

}  // namespace
