// Fitting a frame's render descriptions to this queue's folders: shadow
// maps, caches and textures of scanline render states, and the companion
// file, threads and image files of path-tracer scenes.

#include <gtest/gtest.h>

#include <fstream>
#include <vector>
#include <memory>
#include <string>

#include "BArray.h"
#include "BPath.h"
#include "CXML_Tree.h"
#include "QUFrameTaskRun.h"
#include "TempFolder.h"

namespace {

class QUDescriptionEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fContext.mQueueTempFolder = BPath(fHome.File("temp").c_str(), BPath::kPosixPath);
    fContext.mEntryTempFolder = BPath(fHome.File("entrytemp").c_str(), BPath::kPosixPath);
    fContext.mRenderThreads = 6;
  }

  // Writes the description, edits it and reads it back.
  std::unique_ptr<CXML_Tree> Edit(const std::string& text, bool ok = true) {
    const std::string path = fHome.File("desc 3.xml");
    std::ofstream(path) << text;
    EXPECT_EQ(ok, QUEditRenderDescription(BPath(path.c_str(), BPath::kPosixPath), fContext, fTempFiles));
    return std::unique_ptr<CXML_Tree>(CPB_ReadXMLFile(path.c_str()));
  }

  static std::string Val(CXML_Tree& tree, const char* element, const char* attribute = "val") {
    IXML_TreeNode* n = TR_XmlFindNamedNode(tree.Root()->GetFirstChildNode(), element);
    if (n == nullptr) return "<missing>";
    const char* v = n->GetAttr(attribute).GetText();
    return v != nullptr ? v : "";
  }

  // The values of every element of that name, in document order.
  static std::vector<std::string> Vals(CXML_Tree& tree, const char* element) {
    std::vector<std::string> out;
    IXML_TreeNode* doc = tree.Root()->GetFirstChildNode();
    unsigned depth = 0;
    for (IXML_TreeNode* n = doc->GetFirstChildNode(); n != nullptr; n = n->GetNextNode(doc, &depth)) {
      const char* tag = n->GetText().GetText();
      if (tag != nullptr && std::string(tag) == element) out.push_back(n->GetAttr("val").GetText());
    }
    return out;
  }

  std::string Temp(const std::string& name) const { return fHome.File("temp/" + name); }

  testsupport::TempFolder fHome{"dravo_queue_edit"};
  QUDescriptionContext fContext;
  BArray<BPath> fTempFiles{8, 4};
};

std::string Scanline(const std::string& display, const std::string& input, const std::string& value) {
  return "<?xml version=\"1.0\"?>\n<TindrelRender>\n <displayName val=\"" + display +
         "\"/>\n <numThreads val=\"1\"/>\n <node>\n  <inputName val=\"" + input + "\"/>\n  <theString val=\"" + value +
         "\"/>\n </node>\n</TindrelRender>\n";
}

// Texture values of a job of this queue and of one from another queue.
TEST_F(QUDescriptionEditTest, TextureValuesTable) {
  const struct {
    const char* input;
    const char* value;
    bool remoted;
    std::string expected;
  } cases[] = {
      {"Image_Source", "NO_MAP", false, "NO_MAP"},
      {"Image_Source", "NO_MAP", true, "NO_MAP"},
      {"Image_Source", "/tex/wood.png", false, Temp("DravoTextureCache/wood.png")},
      {"Image_Source", "C:\\tex\\stone.tif", false, Temp("DravoTextureCache/stone.tif")},
      {"Video_Source", "/movies/clip.mov", false, "/movies/clip.mov"},
      {"Video_Source", "/movies/frames.EXR", false, Temp("DravoTextureCache/frames.EXR")},
      {"Video_Source", "/movies/clip.mov", true, Temp("DravoTextureCache/clip.mov")},
      {"Image_Source", "/maps/Light 1.SHM", false, Temp("Light 1.SHM")},
      {"Image_Source", "/tex/wood.png", true, Temp("DravoTextureCache/wood.png")},
      // A name from another machine never climbs out of the folder.
      {"Image_Source", "/tex/..", true, Temp("DravoTextureCache/_")},
  };
  for (const auto& c : cases) {
    fContext.mRemoted = c.remoted;
    auto tree = Edit(Scanline("/out/display.tif", c.input, c.value));
    ASSERT_NE(nullptr, tree);
    EXPECT_EQ(c.expected, Val(*tree, "theString")) << c.input << " " << c.value << " " << c.remoted;
  }
}

TEST_F(QUDescriptionEditTest, ShadowMapsAndCachesMoveIntoTemporaryFolders) {
  const std::string text =
      "<TindrelRender>\n <displayName val=\"/maps/Key Light.SHM\"/>\n"
      " <irradianceCacheFile val=\"/caches/irr.cache\"/>\n <pointCloudFile val=\"\"/>\n"
      " <numThreads val=\"1\"/>\n <node><path val=\"/maps/Fill.shm\"/></node>\n"
      " <node><path val=\"/tex/local.png\"/></node>\n</TindrelRender>\n";
  auto tree = Edit(text);
  ASSERT_NE(nullptr, tree);
  EXPECT_EQ(Temp("Key Light.SHM"), Val(*tree, "displayName"));
  EXPECT_EQ(fHome.File("entrytemp/irr.cache"), Val(*tree, "irradianceCacheFile"));
  EXPECT_EQ("", Val(*tree, "pointCloudFile"));
  EXPECT_EQ("6", Val(*tree, "numThreads"));
  // "path" values of a local job move only when they are shadow maps.
  EXPECT_EQ((std::vector<std::string>{Temp("Fill.shm"), "/tex/local.png"}), Vals(*tree, "path"));
  // The shadow map and the cache are deleted after the frame's renders.
  ASSERT_EQ(2, fTempFiles.GetCount());
  EXPECT_STREQ(Temp("Key Light.SHM").c_str(), fTempFiles[0].GetFullPath());
  EXPECT_STREQ(fHome.File("entrytemp/irr.cache").c_str(), fTempFiles[1].GetFullPath());

  // A job from another queue has its textures where the peer's files are
  // received: the texture cache folder; shadow maps stay beside the
  // descriptions.
  fContext.mRemoted = true;
  auto remote = Edit(text);
  ASSERT_NE(nullptr, remote);
  EXPECT_EQ((std::vector<std::string>{Temp("Fill.shm"), Temp("DravoTextureCache/local.png")}), Vals(*remote, "path"));
}

TEST_F(QUDescriptionEditTest, DisplayOutputMovesOnlyForJobsFromAnotherQueue) {
  auto local = Edit(Scanline("/out/display.tif", "Image_Source", "NO_MAP"));
  ASSERT_NE(nullptr, local);
  EXPECT_EQ("/out/display.tif", Val(*local, "displayName"));
  fContext.mRemoted = true;
  auto remote = Edit(Scanline("/out/display.tif", "Image_Source", "NO_MAP"));
  ASSERT_NE(nullptr, remote);
  EXPECT_EQ(Temp("display.tif"), Val(*remote, "displayName"));
  EXPECT_EQ(0, fTempFiles.GetCount());
}

// A description (one from another queue among them) could name a file of
// the queue's own in the temporary folder as its display output, a shadow
// map or a cache: the render would write over the job file, another
// frame's image or received files, and the frame's end delete them. Such a
// name gets a mark of its own there; every other name stays as it is.
TEST_F(QUDescriptionEditTest, NamesTheQueueKeepsForItsOwnFilesAreNotTaken) {
  fContext.mRemoted = true;
  const struct {
    const char* value;
    const char* kept;
  } cases[] = {
      {"/x/NewJob.xml", "_NewJob.xml"},
      {"C:\\x\\quRender 3 1.exr", "_quRender 3 1.exr"},
      {"quReceived 4bX9aa.exr", "_quReceived 4bX9aa.exr"},
      {"/x/quJob 2 1 other 0.xml", "_quJob 2 1 other 0.xml"},
      {"/x/.qurecv-Ab12Cd", "_.qurecv-Ab12Cd"},
      {"/x/DravoTextureCache", "_DravoTextureCache"},
      {"/x/newjob.xml", "newjob.xml"},
      {"/x/my quRender.exr", "my quRender.exr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    fTempFiles = BArray<BPath>(8, 4);
    const std::string text = std::string("<TindrelRender>\n <displayName val=\"") + c.value +
                             "\"/>\n <irradianceCacheFile val=\"" + c.value + "\"/>\n <pointCloudFile val=\"" +
                             c.value + "\"/>\n</TindrelRender>\n";
    auto tree = Edit(text);
    ASSERT_NE(nullptr, tree);
    EXPECT_EQ(Temp(c.kept), Val(*tree, "displayName"));
    EXPECT_EQ(fHome.File(std::string("entrytemp/") + c.kept), Val(*tree, "irradianceCacheFile"));
    EXPECT_EQ(fHome.File(std::string("entrytemp/") + c.kept), Val(*tree, "pointCloudFile"));
  }
  // A shadow map keeps the one name its own description and the frame's
  // description that reads it give it, a job of this queue's too.
  fContext.mRemoted = false;
  fTempFiles = BArray<BPath>(8, 4);
  auto map = Edit(
      "<TindrelRender>\n <displayName val=\"/m/quRender 1 1.shm\"/>\n"
      " <node><path val=\"/m/quRender 1 1.shm\"/></node>\n <node><path val=\"/m/key.shm\"/></node>\n"
      "</TindrelRender>\n");
  ASSERT_NE(nullptr, map);
  EXPECT_EQ(Temp("_quRender 1 1.shm"), Val(*map, "displayName"));
  EXPECT_EQ((std::vector<std::string>{Temp("_quRender 1 1.shm"), Temp("key.shm")}), Vals(*map, "path"));
  ASSERT_EQ(1, fTempFiles.GetCount());
  EXPECT_STREQ(Temp("_quRender 1 1.shm").c_str(), fTempFiles[0].GetFullPath());
}

TEST_F(QUDescriptionEditTest, PathTracerScenes) {
  const std::string text =
      "<?xml version=\"1.0\"?>\n<didovi binary=\"/elsewhere/Camera 1.objs\">\n <session threads=\"2\"/>\n"
      " <image_texture src=\"/tex/wood.png\"/>\n <dravo_image_texture src=\"\"/>\n"
      " <light filename=\"/ies/spot.ies\"/>\n</didovi>\n";
  auto local = Edit(text);
  ASSERT_NE(nullptr, local);
  EXPECT_EQ(fHome.File("desc 3.objs"), Val(*local, "didovi", "binary"));
  EXPECT_EQ("6", Val(*local, "session", "threads"));
  EXPECT_EQ("/tex/wood.png", Val(*local, "image_texture", "src"));
  EXPECT_EQ("/ies/spot.ies", Val(*local, "light", "filename"));

  fContext.mRemoted = true;
  auto remote = Edit(text);
  ASSERT_NE(nullptr, remote);
  EXPECT_EQ(fHome.File("desc 3.objs"), Val(*remote, "didovi", "binary"));
  // The files a peer sends for the job are received into the texture cache.
  EXPECT_EQ(Temp("DravoTextureCache/wood.png"), Val(*remote, "image_texture", "src"));
  EXPECT_EQ("", Val(*remote, "dravo_image_texture", "src"));
  EXPECT_EQ(Temp("DravoTextureCache/spot.ies"), Val(*remote, "light", "filename"));
}

TEST_F(QUDescriptionEditTest, UnreadableDescriptionsAreRefused) {
  Edit("", false);
  Edit("<TindrelRender><unclosed>", false);
  EXPECT_FALSE(QUEditRenderDescription(BPath(fHome.File("missing.xml").c_str(), BPath::kPosixPath), fContext,
                                       fTempFiles));
}

// A path-tracer scene from another queue that also holds a scanline element
// still gets its image files moved: the sender's choice of elements does
// not decide which values stay.
TEST_F(QUDescriptionEditTest, ARemoteSceneWithBothKindsOfElementsHasEveryFileMoved) {
  fContext.mRemoted = true;
  auto tree = Edit(
      "<didovi binary=\"/elsewhere/c.objs\">\n <TindrelRender><displayName val=\"/out/x.tif\"/></TindrelRender>\n"
      " <image_texture src=\"/home/someone/secret.png\"/>\n <light filename=\"/etc/spot.ies\"/>\n</didovi>\n");
  ASSERT_NE(nullptr, tree);
  EXPECT_EQ(Temp("DravoTextureCache/secret.png"), Val(*tree, "image_texture", "src"));
  EXPECT_EQ(Temp("DravoTextureCache/spot.ies"), Val(*tree, "light", "filename"));
  EXPECT_EQ(Temp("x.tif"), Val(*tree, "displayName"));
}

}  // namespace
