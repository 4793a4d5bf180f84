#pragma once

// Shared helpers of the scene engine tests.

#include <gtest/gtest.h>

#include <OpenEXR/ImfArray.h>
#include <OpenEXR/ImfRgbaFile.h>

#include <unistd.h>

#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "BDravoPath.h"
#include "BError.h"
#include "BFile.h"
#include "CPB_PixelBucket.h"
#include "DEActor3D.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEKesmireInterface.h"
#include "DEScene.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "XMLStringRes.h"

namespace detest {

// An RGBA OpenEXR picture read whole, top row first; good tells whether it
// could be read, error why not.
struct ExrPicture {
  explicit ExrPicture(const std::string& path) {
    try {
      Imf::RgbaInputFile file(path.c_str());
      const Imath::Box2i box = file.dataWindow();
      width = box.max.x - box.min.x + 1;
      height = box.max.y - box.min.y + 1;
      pixels.resizeErase(height, width);
      file.setFrameBuffer(&pixels[0][0] - box.min.x - box.min.y * width, 1, width);
      file.readPixels(box.min.y, box.max.y);
      good = true;
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  bool good = false;
  std::string error;
  int width = 0, height = 0;
  Imf::Array2D<Imf::Rgba> pixels;
};

// Collects the warnings shown while it is installed.
class RecordingAlert : public BAlert {
 public:
  RecordingAlert() : fPrevious(BError::msAlert) { BError::SetAlertObject(this); }
  ~RecordingAlert() override { BError::msAlert = fPrevious; }
  BError::RESPONSE Show(BError::TYPE, long, const char* text) override {
    warnings.push_back(text ? text : "");
    return BError::kResponseYesOk;
  }
  using BAlert::Show;
  std::vector<std::string> warnings;

 private:
  BAlert* fPrevious;
};

// Loads the program's English string resources and the standard names for
// the life of a test.
class StringTableScope {
 public:
  StringTableScope() : fPrevious(gXMLStringRes) {
    gXMLStringRes = &fTable;
    const std::string file = std::string(DRAVO_TEST_DATA_DIR) + "/../../resources/Runtime/ui/languages.xml";
    EXPECT_TRUE(fTable.OpenResFile(file.c_str()));
    fTable.SetLang("English");
    ReadGlobalStrings();
  }
  ~StringTableScope() { gXMLStringRes = fPrevious; }
  XMLStringRes& Table() { return fTable; }

 private:
  XMLStringRes fTable;
  XMLStringRes* fPrevious;
};

// A string table of the given texts (major, minor, English text), in force
// while it lives.
class OwnStringTable {
 public:
  struct Text {
    short major, minor;
    std::string text;
  };
  explicit OwnStringTable(const std::vector<Text>& texts) : fPrevious(gXMLStringRes) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<strings>\n";
    for (const Text& t : texts)
      xml += "<row><major>" + std::to_string(t.major) + "</major><minor>" + std::to_string(t.minor) +
             "</minor><item><language>English</language><content>" + t.text + "</content></item></row>\n";
    xml += "</strings>\n";
    const std::string file = fFolder.Path() + "/languages.xml";
    EXPECT_TRUE(testsupport::WriteBytes(file, xml));
    EXPECT_TRUE(fTable.OpenResFile(file.c_str()));
    fTable.SetLang("English");
    gXMLStringRes = &fTable;
  }
  ~OwnStringTable() { gXMLStringRes = fPrevious; }

 private:
  testsupport::TempFolder fFolder;
  XMLStringRes fTable;
  XMLStringRes* fPrevious;
};

// A scene to read files into, with a geometry cache of its own for the
// life of the test; the read flags go back to their resting value after.
struct ReadingScene {
  ReadingScene() : owned(new DEScene(nullptr, DEScene::NewMovie, nullptr)), scene(*owned) {
    gIOFlags = 0;
    saved = gGeomHandler;
    gGeomHandler = &handler;
  }
  ~ReadingScene() {
    owned.reset();  // actors give their geometry back to the cache first
    gIOFlags = 0x21;
    gGeomHandler = saved;
  }
  DEGeomHandler* saved;
  DEGeomHandler handler;
  std::unique_ptr<DEScene> owned;
  DEScene& scene;
};

// The engine globals a test's own scene takes over: Install() clears the
// read flags, puts the test's geometry cache in place, makes the scene the
// current one and gives it the universe that new actors are parented to;
// Restore() puts the cache and the current scene back and clears the read
// flags and the selection. The owner calls Restore() once its scene is in
// the state it wants to be torn down in, or gone. A scene makes itself
// current when it is made, so the one found current at Install() may be the
// test's own: that one is never put back, it may be gone by then.
struct SceneGlobals {
  DEActor3D* Install(DEScene& scene, DEGeomHandler& handler) {
    gIOFlags = 0;
    gIOFlags2 = 0;
    savedHandler = gGeomHandler;
    gGeomHandler = &handler;
    previousScene = DEScene::msCurrentScene == &scene ? nullptr : DEScene::msCurrentScene;
    DEScene::msCurrentScene = &scene;
    DEActor3D* universe = new DEActor3D(DESceneObject::kActor, &scene, nullptr);
    universe->SetInternalName("UNIVERSE", false, false);
    scene.AddActorToEnd(universe, false, false);
    scene.fUniverseActor = universe;
    return universe;
  }
  void Restore() {
    DEScene::msCurrentScene = previousScene;
    gIOFlags = 0;
    gGeomHandler = savedHandler;
    gSelectedActor = nullptr;
  }
  DEGeomHandler* savedHandler = nullptr;
  DEScene* previousScene = nullptr;
};

// The events a scene hands its handler, in order.
struct SceneEventLog : DESceneObjectHandler {
  long HandleEvent(DEScene*, long event) override {
    events.push_back(event);
    return 0;
  }
  using DESceneObjectHandler::HandleEvent;
  std::vector<long> events;
};

// A prop made in the scene and put at its end, named `name` (shown and
// internal alike), with the standard channels and its origin at `origin`.
inline DEActor3D* AddPlainProp(DEScene& scene, const char* name, const VERTEX& origin) {
  DEActor3D* a = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &scene, nullptr));
  a->SetInternalName(name, false, false);
  a->SetName(name, false, false);
  scene.AddActorToEnd(a, false, false);
  a->AddStandardParms(nullptr);
  a->SetOrigin(origin.x, origin.y, origin.z);
  return a;
}

// A library file's text in the forms a reader meets: whole, cut short
// (plain and compressed), compressed with a damaged byte, and empty. Each
// form is written as `base` plus its own suffix; only the whole form
// reads whole.
struct LibraryFileForm {
  std::string what;
  std::string path;
  bool whole;
};

inline std::vector<LibraryFileForm> WriteLibraryFileForms(const std::string& base, const std::string& ext,
                                                          const std::string& text) {
  std::string packed;
  {
    const std::string gz = base + "-packed" + ext;
    std::unique_ptr<BFile> out(BFile::OpenFile(gz.c_str(), BFile::kOpenWrite, true));
    EXPECT_TRUE(out && out->IsOpen());
    if (out) {
      EXPECT_TRUE(out->printf("%s", text.c_str()));
      EXPECT_TRUE(out->Close());
    }
    packed = testsupport::ReadBytes(gz);
  }
  std::string damaged = packed;
  if (damaged.size() > 24) damaged[damaged.size() / 2] ^= 0x5A;
  const struct {
    const char* what;
    std::string bytes;
    bool whole;
  } forms[] = {{"whole", text, true},
               {"cut short", text.substr(0, text.size() * 2 / 3), false},
               {"compressed, cut short", packed.substr(0, packed.size() * 2 / 3), false},
               {"compressed, damaged", damaged, false},
               {"empty", "", false}};
  std::vector<LibraryFileForm> written;
  int n = 0;
  for (const auto& f : forms) {
    const std::string path = base + "-" + std::to_string(n++) + ext;
    EXPECT_TRUE(testsupport::WriteBytes(path, f.bytes));
    written.push_back({f.what, path, f.whole});
  }
  return written;
}

// A top-down 32-bit pixel bucket over pixels of its own, each byte `fill`.
struct Bucket {
  Bucket(int w, int h, unsigned char fill = 0x11) : pixels(static_cast<size_t>(w) * h * 4, fill) {
    memset(static_cast<void*>(&bucket), 0, sizeof bucket);
    bucket.mBaseAddr = pixels.data();
    bucket.mRowBytes = 4 * w;
    bucket.mWidth = w;
    bucket.mHeight = h;
    bucket.mPixelBits = 32;
    bucket.mBytesPerPixel = 4;
    bucket.mTopDown = 1;
    bucket.mValid = 1;
    bucket.UpdateDerived();
  }
  Bucket(const Bucket&) = delete;
  Bucket& operator=(const Bucket&) = delete;
  const unsigned char* At(int x, int y) const { return &pixels[(static_cast<size_t>(y) * bucket.mWidth + x) * 4]; }
  std::vector<unsigned char> pixels;
  CPB_PixelBucket bucket;
};

// The application folder is the test's own while this lives. The shader
// node rows keep the string table that is current when they are made: they
// are made first, so that they never keep a table of a test's own.
struct AppFolderBack {
  bool nodes = DEKesmireInterface::AddStdShaderNodes();
  bool had = BDravoPath::mAppFolder != nullptr;
  std::string saved = had ? BDravoPath::mAppFolder : "";
  ~AppFolderBack() {
    BDravoPath::SetAppFolder(saved.c_str());
    if (had) return;
    delete[] BDravoPath::mAppFolder;
    BDravoPath::mAppFolder = nullptr;
  }
};

// The process works in folder while this lives: a file named by a relative
// path that is below no root lands there and nowhere else.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::string& folder) {
    char here[PATH_MAX];
    if (getcwd(here, sizeof here)) fPrevious = here;
    EXPECT_EQ(chdir(folder.c_str()), 0) << folder;
  }
  ~WorkingFolder() {
    if (!fPrevious.empty()) {
      EXPECT_EQ(chdir(fPrevious.c_str()), 0) << fPrevious;
    }
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::string fPrevious;
};

}  // namespace detest
