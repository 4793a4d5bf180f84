// A world that writes its objects as they are made (the parse node's
// export) against one written whole at its frame end.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "ScanlineTestWorld.h"
#include "TR_Objects.h"
#include "TR_Stores.h"
#include "TR_Xml.h"
#include "TempFolder.h"
#include "TestFiles.h"

using scanlinetest::WorldTest;

namespace {

const float kP[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
const float kN[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};

// A fresh world with its own host table; ended when it goes away.
struct FreshWorld {
  FreshWorld() {
    TR_HostFuncs host{};
    host.print = scanlinetest::CollectPrint;
    TR_RiBegin(&world, &host);
  }
  ~FreshWorld() { TR_RiEnd(world); }
  TR_World* world = nullptr;
};

class StreamedXmlWorld : public WorldTest {
 protected:
  // A motion block, 200 polygons (every third a triangle), a patch-mesh
  // object kept whole between them and a trailing polygon without vertex
  // blocks; with stream, the objects file is opened as the world begins.
  // Returns the most objects the world held after any polygon call.
  // polygons and changedAt (a polygon moved aside) make worlds of other
  // sizes and bytes.
  int Build(TR_World* w, bool stream, testsupport::TempFolder const& in, std::string const& name, int polygons = 200,
            int changedAt = -1) {
    TR_RiFrameBegin(w, 1);
    TR_RiFormat(w, 32, 32, 1.0f);
    TR_RiWorldBegin(w);
    if (stream) {
      EXPECT_TRUE(TR_XmlBeginObjectsStream(w, in.File(name).c_str()));
    }
    int most = 0;
    auto held = [&] { most = std::max(most, w->objects->count); };
    const float P1[12] = {5, 0, 0, 6, 0, 0, 6, 1, 0, 5, 1, 0};
    TR_RiMotionBegin(w, 2, 0.0f, 1.0f);
    TR_RiPolygon(w, 4, "P", kP, "N", kN, nullptr);
    held();
    TR_RiPolygon(w, 4, "P", P1, "N", kN, nullptr);
    TR_RiMotionEnd(w);
    held();
    for (int i = 0; i < polygons; ++i) {
      float P[12];
      for (int k = 0; k < 12; ++k) P[k] = kP[k] + float(i % 17) * (k % 3 == 0 ? 1.0f : 0.5f) + (i == changedAt ? 0.125f : 0.0f);
      TR_RiPolygon(w, i % 3 == 0 ? 3 : 4, "P", P, "N", kN, nullptr);
      held();
      if (i == 50) AddPatch(w);
    }
    TR_Object* bare = nullptr;
    EXPECT_EQ(TR_objects_add(w, &bare), 0);
    bare->boundFunc = TR_polygon_bound;
    bare->motionSamples = 1;
    return most;
  }

  // A 3 x 3 patch-mesh object kept whole.
  static void AddPatch(TR_World* w) {
    TR_Object* object = nullptr;
    ASSERT_EQ(TR_objects_add(w, &object), 0);
    object->attributeIndex = uint32_t(w->currentAttribute);
    object->flags = TR_OBJ_ALREADY_BEZIER;
    object->motionSamples = 1;
    object->grids = static_cast<TR_Grid*>(calloc(1, sizeof(TR_Grid)));
    object->grids[0] = TR_Grid{3, 3, static_cast<TR_CV*>(calloc(9, sizeof(TR_CV)))};
    for (int i = 0; i < 27; ++i) object->grids[0].cvs[i / 3].P[i % 3] = float(i) * 0.25f;
  }

  // The frame end of a written world: its result.
  static int Write(TR_World* w, testsupport::TempFolder const& in, std::string const& name) {
    TR_XmlInitTree(w, in.File(name).c_str());
    EXPECT_NE(w->xmlTree, nullptr);
    const int result = TR_RiFrameEnd(w);
    TR_XmlFreeTree(w);
    return result;
  }

  testsupport::TempFolder folder{"scanxmlstream"};
};

// The same objects file and document as a world written whole, while no
// finished object is held: each is written once the next polygon begins.
TEST_F(StreamedXmlWorld, WritesTheSameFilesAsAWholeWorldAndHoldsNoFinishedObject) {
  testsupport::TempFolder whole("scanxml_whole");
  EXPECT_EQ(Build(world, false, whole, "scene.xml"), 202);
  ASSERT_EQ(Write(world, whole, "scene.xml"), 0);

  EXPECT_EQ(Build(world, true, folder, "scene.xml"), 1);
  ASSERT_EQ(Write(world, folder, "scene.xml"), 0);
  const std::string objects = folder.ReadFile("scene.objs");
  // Header, 201 polygons of two samples each (this world keeps two from
  // its motion block on), the patch, the bare one.
  EXPECT_EQ(objects.size(), 8u + 201u * 464u + 20u + 9u * 108u + 12u);
  EXPECT_EQ(objects, whole.ReadFile("scene.objs"));
  // The documents differ only in the folder they name.
  std::string document = folder.ReadFile("scene.xml");
  for (size_t at; (at = document.find(folder.Path())) != std::string::npos;)
    document.replace(at, folder.Path().size(), whole.Path());
  EXPECT_EQ(document, whole.ReadFile("scene.xml"));

  FreshWorld fresh;
  std::string error;
  ASSERT_EQ(TR_XmlLoadRenderState(fresh.world, folder.File("scene.xml").c_str(), folder.Path().c_str(),
                                  {folder.Path()}, &error),
            0)
      << error;
  EXPECT_EQ(fresh.world->objects->count, 1 + 200 + 1 + 1);
}

TEST_F(StreamedXmlWorld, AFailedOrAbandonedStreamFailsTheFrameAndLeavesNoPartOfAFile) {
  // Writes that fail while the objects stream fail the frame.
  // The first failure is kept with the file and the system's reason.
  ASSERT_EQ(symlink("/dev/full", folder.File("full.objs").c_str()), 0);
  TR_XmlClearWriteFailure();
  Build(world, true, folder, "full.xml");
  EXPECT_NE(Write(world, folder, "full.xml"), 0);
  EXPECT_EQ(TR_XmlWriteFailure(), "writing " + folder.File("full.objs") + ": No space left on device");
  // A description that cannot be made at all says so too; the first
  // failure stays the one told.
  Build(world, false, folder, "gone/x.xml");
  EXPECT_NE(Write(world, folder, "gone/x.xml"), 0);
  EXPECT_EQ(TR_XmlWriteFailure(), "writing " + folder.File("full.objs") + ": No space left on device");
  TR_XmlClearWriteFailure();
  Build(world, false, folder, "gone/x.xml");
  EXPECT_NE(Write(world, folder, "gone/x.xml"), 0);
  EXPECT_EQ(TR_XmlWriteFailure(), "creating " + folder.File("gone/x.objs") + ": No such file or directory");
  TR_XmlClearWriteFailure();

  // A description named otherwise than the stream cannot take its objects.
  Build(world, true, folder, "one.xml");
  EXPECT_NE(Write(world, folder, "other.xml"), 0);
  // A failure of the stream's last write, at such a description's frame
  // end, names the file the stream wrote, not the description's.
  ASSERT_EQ(symlink("/dev/full", folder.File("full2.objs").c_str()), 0);
  TR_XmlClearWriteFailure();
  Build(world, true, folder, "full2.xml");
  EXPECT_NE(Write(world, folder, "other2.xml"), 0);
  EXPECT_EQ(TR_XmlWriteFailure(), "writing " + folder.File("full2.objs") + ": No space left on device");
  TR_XmlClearWriteFailure();

  // A world that ends before its frame end leaves no part of a file.
  {
    FreshWorld fresh;
    Build(fresh.world, true, folder, "cut.xml");
    EXPECT_TRUE(testsupport::PathExists(folder.File("cut.objs")));
  }
  EXPECT_FALSE(testsupport::PathExists(folder.File("cut.objs")));
  EXPECT_FALSE(testsupport::PathExists(folder.File("cut.xml")));
}

// Worlds streamed one after another that write the same bytes (a pre-pass
// and its frame) keep one copy: the second file is a second name of the
// first. One that differs anywhere, or ends sooner or later, gets its own
// file with its own bytes, as if written alone.
TEST_F(StreamedXmlWorld, AWorldWithTheBytesOfTheLastStreamedOneSharesItsFile) {
  struct stat first, info;
  // More than a write buffer (a megabyte) of polygons, so that a
  // difference can come after whole buffers that were equal.
  const int kPolygons = 5000;
  ASSERT_EQ(Build(world, true, folder, "first.xml", kPolygons), 1);
  ASSERT_EQ(Write(world, folder, "first.xml"), 0);
  ASSERT_EQ(stat(folder.File("first.objs").c_str(), &first), 0);
  ASSERT_GT(first.st_size, 1 << 21);

  struct Case {
    const char* what;
    int polygons, changedAt;
    bool shared;
  } cases[] = {{"the same world", kPolygons, -1, true},
               {"a world changed at its last polygon", kPolygons, kPolygons - 1, false},
               {"a world changed at its first polygon", kPolygons, 0, false},
               {"a world that ends sooner", kPolygons - 1, -1, false},
               {"a world that ends later", kPolygons + 1, -1, false}};
  for (const Case& c : cases) {
    testsupport::TempFolder whole("scanxml_whole");
    Build(world, false, whole, "alone.xml", c.polygons, c.changedAt);
    ASSERT_EQ(Write(world, whole, "alone.xml"), 0) << c.what;
    // The case's world follows the first one every time.
    ASSERT_EQ(Build(world, true, folder, "first.xml", kPolygons), 1);
    ASSERT_EQ(Write(world, folder, "first.xml"), 0);
    Build(world, true, folder, "next.xml", c.polygons, c.changedAt);
    ASSERT_EQ(Write(world, folder, "next.xml"), 0) << c.what;
    EXPECT_EQ(folder.ReadFile("next.objs"), whole.ReadFile("alone.objs")) << c.what;
    ASSERT_EQ(stat(folder.File("next.objs").c_str(), &info), 0);
    EXPECT_EQ(info.st_ino == first.st_ino, c.shared) << c.what;
    EXPECT_EQ(info.st_nlink, c.shared ? 2u : 1u) << c.what;
    EXPECT_FALSE(testsupport::PathExists(folder.File("next.objs.share"))) << c.what;
    FreshWorld fresh;
    std::string error;
    EXPECT_EQ(TR_XmlLoadRenderState(fresh.world, folder.File("next.xml").c_str(), folder.Path().c_str(),
                                    {folder.Path()}, &error),
              0)
        << c.what << ": " << error;
    unlink(folder.File("next.objs").c_str());
  }
  // The first file kept its bytes through all of it.
  testsupport::TempFolder whole("scanxml_whole");
  Build(world, false, whole, "alone.xml", kPolygons);
  ASSERT_EQ(Write(world, whole, "alone.xml"), 0);
  EXPECT_EQ(folder.ReadFile("first.objs"), whole.ReadFile("alone.objs"));

  // A world written again under a name that shares its bytes with another
  // file replaces that name: the other keeps its bytes.
  ASSERT_EQ(link(folder.File("first.objs").c_str(), folder.File("again.objs").c_str()), 0);
  Build(world, true, folder, "again.xml", 10);
  ASSERT_EQ(Write(world, folder, "again.xml"), 0);
  EXPECT_EQ(folder.ReadFile("first.objs"), whole.ReadFile("alone.objs"));
  EXPECT_LT(folder.ReadFile("again.objs").size(), whole.ReadFile("alone.objs").size());

  // A remembered file changed since is not compared with.
  ASSERT_EQ(Build(world, true, folder, "first.xml", kPolygons), 1);
  ASSERT_EQ(Write(world, folder, "first.xml"), 0);
  folder.WriteFile("first.objs", "changed");
  Build(world, true, folder, "next.xml", kPolygons);
  ASSERT_EQ(Write(world, folder, "next.xml"), 0);
  EXPECT_EQ(folder.ReadFile("next.objs"), whole.ReadFile("alone.objs"));
}

// A world of plain polygons (no motion block) whose options and calls can
// each be made to differ from the first world's.
struct PlainWorld {
  int polygons = 5000;
  int changedAt = -1;  // this polygon moved aside
  int patchAfter = -1;  // a patch-mesh object made after this polygon
  int width = 32;
  float filterWidth = 1.0f;
  bool moved = false;   // the polygons' attribute moved
  bool motionFirst = false;  // a motion block before the polygons
};

class ReusedXmlWorld : public StreamedXmlWorld {
 protected:
  void BuildPlain(TR_World* w, bool stream, testsupport::TempFolder const& in, std::string const& name,
                  PlainWorld const& plain) {
    TR_RiFrameBegin(w, 1);
    TR_RiFormat(w, plain.width, 32, 1.0f);
    TR_RiPixelFilter(w, 1, plain.filterWidth, plain.filterWidth);
    TR_RiWorldBegin(w);
    if (stream) {
      EXPECT_TRUE(TR_XmlBeginObjectsStream(w, in.File(name).c_str()));
    }
    if (plain.moved) TR_RiTranslate(w, 0.25f, 0.0f, 0.0f);
    if (plain.motionFirst) {
      TR_RiMotionBegin(w, 2, 0.0f, 1.0f);
      TR_RiPolygon(w, 4, "P", kP, "N", kN, nullptr);
      TR_RiPolygon(w, 4, "P", kP, "N", kN, nullptr);
      TR_RiMotionEnd(w);
    }
    for (int i = 0; i < plain.polygons; ++i) {
      float P[12];
      for (int k = 0; k < 12; ++k)
        P[k] = kP[k] + float(i % 23) * (k % 3 == 0 ? 1.0f : 0.5f) + (i == plain.changedAt ? 0.125f : 0.0f);
      TR_RiPolygon(w, i % 3 == 0 ? 3 : 4, "P", P, "N", kN, nullptr);
      if (i == plain.patchAfter) AddPatch(w);
    }
  }
};

// A world begun in the state of the last streamed one, whose polygon calls
// are that world's, makes none of their objects: the file is that world's,
// shared. Every difference of state (camera, filter), of a call, of an
// attribute's transform or of what else is made gets its own objects from
// there on, the same bytes as a world written alone.
TEST_F(ReusedXmlWorld, AWorldOfTheLastOnesCallsInItsStateTakesItsObjectsAndAnyOtherMakesItsOwn) {
  const PlainWorld first;
  struct Case {
    const char* what;
    PlainWorld world;
    int reused;
    bool shared;
  };
  auto with = [&first](auto change) {
    PlainWorld w = first;
    change(w);
    return w;
  };
  const int n = first.polygons;
  const Case cases[] = {
      {"the same world", first, n, true},
      {"a world changed at its last polygon", with([n](PlainWorld& w) { w.changedAt = n - 1; }), n - 1, false},
      {"a world changed in the middle", with([](PlainWorld& w) { w.changedAt = 2500; }), 2500, false},
      {"a world changed at its first polygon", with([](PlainWorld& w) { w.changedAt = 0; }), 0, false},
      {"a world that ends sooner", with([n](PlainWorld& w) { w.polygons = n - 1; }), n - 1, false},
      {"a world that ends later", with([n](PlainWorld& w) { w.polygons = n + 1; }), n, false},
      {"a world with a patch after polygon 50", with([](PlainWorld& w) { w.patchAfter = 50; }), 51, false},
      {"a wider picture", with([](PlainWorld& w) { w.width = 64; }), 0, false},
      // Made again: here every polygon is far enough inside the picture
      // for the wider filter to keep the same ones, so the bytes are equal.
      {"a wider filter", with([](PlainWorld& w) { w.filterWidth = 3.0f; }), 0, true},
      {"polygons moved by their attribute", with([](PlainWorld& w) { w.moved = true; }), 0, false},
      {"a motion block first", with([](PlainWorld& w) { w.motionFirst = true; }), 0, false},
  };
  struct stat firstInfo, info;
  for (const Case& c : cases) {
    testsupport::TempFolder whole("scanxml_whole");
    BuildPlain(world, false, whole, "alone.xml", c.world);
    ASSERT_EQ(Write(world, whole, "alone.xml"), 0) << c.what;
    // The case's world follows the first one every time.
    BuildPlain(world, true, folder, "first.xml", first);
    ASSERT_EQ(Write(world, folder, "first.xml"), 0);
    ASSERT_EQ(stat(folder.File("first.objs").c_str(), &firstInfo), 0);
    ASSERT_GT(firstInfo.st_size, 1 << 20);
    const int madeBefore = world->objectCounter;
    BuildPlain(world, true, folder, "next.xml", c.world);
    ASSERT_EQ(Write(world, folder, "next.xml"), 0) << c.what;
    EXPECT_EQ(TR_XmlReusedPolygonCalls(), c.reused) << c.what;
    // Numbered as if all were made.
    EXPECT_EQ(world->objectCounter - madeBefore, c.world.polygons + (c.world.motionFirst ? 1 : 0)) << c.what;
    const std::string objects = folder.ReadFile("next.objs");
    EXPECT_TRUE(objects == whole.ReadFile("alone.objs")) << c.what;
    EXPECT_EQ(objects == folder.ReadFile("first.objs"), c.shared) << c.what;
    ASSERT_EQ(stat(folder.File("next.objs").c_str(), &info), 0);
    EXPECT_EQ(info.st_ino == firstInfo.st_ino, c.shared) << c.what;
    FreshWorld fresh;
    std::string error;
    ASSERT_EQ(TR_XmlLoadRenderState(fresh.world, folder.File("next.xml").c_str(), folder.Path().c_str(),
                                    {folder.Path()}, &error),
              0)
        << c.what << ": " << error;
    EXPECT_EQ(fresh.world->objects->count, c.world.polygons + (c.world.patchAfter >= 0 ? 1 : 0) +
                                                 (c.world.motionFirst ? 1 : 0))
        << c.what;
    unlink(folder.File("next.objs").c_str());
  }

  // A world that keeps no calls (a shadow map's) gives the next one none
  // to take, only bytes to compare with.
  TR_RiFrameBegin(world, 1);
  TR_RiFormat(world, 32, 32, 1.0f);
  TR_RiPixelFilter(world, 1, 1.0f, 1.0f);
  TR_RiWorldBegin(world);
  ASSERT_TRUE(TR_XmlBeginObjectsStream(world, folder.File("first.xml").c_str(), false));
  for (int i = 0; i < first.polygons; ++i) {
    float P[12];
    for (int k = 0; k < 12; ++k) P[k] = kP[k] + float(i % 23) * (k % 3 == 0 ? 1.0f : 0.5f);
    TR_RiPolygon(world, i % 3 == 0 ? 3 : 4, "P", P, "N", kN, nullptr);
  }
  ASSERT_EQ(Write(world, folder, "first.xml"), 0);
  BuildPlain(world, true, folder, "next.xml", first);
  ASSERT_EQ(Write(world, folder, "next.xml"), 0);
  EXPECT_EQ(TR_XmlReusedPolygonCalls(), 0);
  ASSERT_EQ(stat(folder.File("first.objs").c_str(), &firstInfo), 0);
  ASSERT_EQ(stat(folder.File("next.objs").c_str(), &info), 0);
  EXPECT_EQ(info.st_ino, firstInfo.st_ino);

  // A remembered file changed since gives nothing to take.
  BuildPlain(world, true, folder, "first.xml", first);
  ASSERT_EQ(Write(world, folder, "first.xml"), 0);
  folder.WriteFile("first.objs", "changed");
  BuildPlain(world, true, folder, "next.xml", first);
  ASSERT_EQ(Write(world, folder, "next.xml"), 0);
  EXPECT_EQ(TR_XmlReusedPolygonCalls(), 0);
  testsupport::TempFolder whole("scanxml_whole");
  BuildPlain(world, false, whole, "alone.xml", first);
  ASSERT_EQ(Write(world, whole, "alone.xml"), 0);
  EXPECT_TRUE(folder.ReadFile("next.objs") == whole.ReadFile("alone.objs"));
}

}  // namespace
