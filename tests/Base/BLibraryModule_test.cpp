/*
 * Checks how BLibraryModule loads and initialises a module folder, and how
 * HostLoadableModule_UnsafeReason turns down code that other users could change. The folder tests
 * build modules below the fixture's plugins_, construct a record on the path, call LoadLib before
 * InitLib, and then compare return codes, fields and Plugin(index). The refusal tests first alter
 * a mode, owner or link, and take the reason from captured stderr or from the returned string. A
 * last group works on a bare record, without any folder, to check text limits and which plug-ins
 * the record deletes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "BLibraryModule.h"
#include "HostLoadableModule.h"
#include "PluginTestSupport.h"

using plugintest::MakeDirs;
using plugintest::PluginFolderTest;
using plugintest::RealPath;
using plugintest::StateOf;
using plugintest::WriteBytes;

namespace {

using LibraryModuleTest = PluginFolderTest;

TEST_F(LibraryModuleTest, LoadAndInitReportEachKindOfModule) {
  MakeModule(plugins_, "good");
  MakeModule(plugins_, "fail");
  MakeModule(plugins_, "noentry", DRAVO_TEST_NOENTRY_PLUGIN);
  ASSERT_TRUE(MakeDirs(plugins_ + "/empty.dmp"));  // a folder without code
  WriteBytes(plugins_ + "/plain.dmp", "not a module");

  struct Case {
    const char* name;
    // A module can load and still fail to initialise: "fail" gives 0 and then 7, "noentry" gives 0
    // and then -2. Where loading gives -1, InitLib is expected to give -1 too.
    int32_t load;
    int64_t init;
    bool hasPlugin;
  };
  const Case cases[] = {
      {"good.dmp", 0, 0, true},     {"fail.dmp", 0, 7, false},      {"noentry.dmp", 0, -2, false},
      {"empty.dmp", -1, -1, false}, {"plain.dmp", -1, -1, false},   {"missing.dmp", -1, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = plugins_ + "/" + c.name;
    BLibraryModule module(path.c_str());
    // GoogleTest allows one stderr capture at a time, so each turn ends its capture before the
    // next one starts.
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.load, module.LoadLib());
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.load == -1) {
      EXPECT_NE(std::string::npos, err.find("Error -1 loading " + path)) << err;
      EXPECT_EQ(nullptr, module.fBundle);
      EXPECT_EQ(nullptr, module.fEntry);
    }
    EXPECT_EQ(c.init, module.InitLib());
    // fLoaded follows InitLib, not LoadLib: "fail" loads with 0 but initialises with 7, so it
    // stays 0.
    EXPECT_EQ(c.init == 0 ? 1 : 0, module.fLoaded);
    EXPECT_EQ(c.hasPlugin, module.Plugin(0) != nullptr);
  }
}

TEST_F(LibraryModuleTest, EntryFunctionDescribesTheModuleAndRegistersPlugins) {
  const std::string path = MakeModule(plugins_, "good");
  BLibraryModule module(path.c_str());
  ASSERT_EQ(0, module.LoadLib());
  ASSERT_EQ(0, module.InitLib());
  EXPECT_STREQ("Test media module", module.fModuleText1);
  EXPECT_STREQ("without table", module.fModuleText2);
  EXPECT_EQ(1, module.fModuleNumber1);
  EXPECT_EQ(1, module.fModuleNumber2);
  ASSERT_EQ(3, module.fPlugins.fCount);
  EXPECT_EQ(BPlugin::kPluginMedia, module.Plugin(0)->fKind);
  EXPECT_EQ(BPlugin::kPluginShaderNode, module.Plugin(1)->fKind);
  ASSERT_NE(nullptr, StateOf(&module, 2));
  EXPECT_EQ("second", StateOf(&module, 2)->name);
  // Index 1 holds the shader plug-in, for which the helper has no state to give; the media
  // plug-ins sit at 0 and 2.
  EXPECT_EQ(nullptr, StateOf(&module, 1));
  EXPECT_EQ(0, module.Plugin(2)->fOffer);
  // With three plug-ins the valid indexes are 0 to 2, so 3 and -1 test both sides of the range.
  EXPECT_EQ(nullptr, module.Plugin(3));
  EXPECT_EQ(nullptr, module.Plugin(-1));
  // The module deletes the two media plug-ins it owns and leaves the
  // module's own shader plug-in alone (the sanitizer checks both).
}

TEST_F(LibraryModuleTest, RecordWithoutUsablePathLoadsNothing) {
  const std::string tooLong = plugins_ + "/" + std::string(1100, 'x') + ".dmp";
  // The cast gives the list one element type; a bare nullptr beside the text pointers would not
  // let the compiler deduce it.
  for (const char* path : {static_cast<const char*>(nullptr), "", tooLong.c_str()}) {
    BLibraryModule module(path);
    EXPECT_STREQ("", module.fPath);
    // A record without a path is no load failure: LoadLib returns 0, and only InitLib tells the
    // caller that there is no module.
    EXPECT_EQ(0, module.LoadLib());
    EXPECT_EQ(-1, module.InitLib());
    EXPECT_EQ(nullptr, module.Plugin(0));
  }
}

// Counts its deletions; deleted by the module only when flagged.
class CountedPlugin : public BPlugin {
 public:
  // The flags decide ownership: with kPluginDeletedByModule the module deletes the object, with 0
  // the caller keeps it.
  explicit CountedPlugin(uint32_t flags) : BPlugin(kPluginShaderNode, 1, flags) {}
  ~CountedPlugin() override { ++sDeleted; }
  static int sDeleted;
};
int CountedPlugin::sDeleted = 0;

TEST(LibraryModuleRecord, InfoIsCutToFieldsAndOwnedPluginsAreDeleted) {
  // Lives on the stack and outside the inner block, so it outlives the module, which must never
  // delete it.
  CountedPlugin kept(0);
  CountedPlugin::sDeleted = 0;
  {
    BLibraryModule module("/nowhere/x.dmp");
    const std::string longText(400, 'a');
    module.SetModuleInfo(longText.c_str(), nullptr, "three", -5, 1LL << 40);
    // Of the 400 characters 255 remain. A null text becomes an empty one, and 1 << 40 shows that
    // the second number keeps more than 32 bits.
    EXPECT_EQ(255u, strlen(module.fModuleText1));
    EXPECT_STREQ("", module.fModuleText2);
    EXPECT_STREQ("three", module.fModuleText3);
    EXPECT_EQ(-5, module.fModuleNumber1);
    EXPECT_EQ(1LL << 40, module.fModuleNumber2);

    module.AddPlugin(new CountedPlugin(BPlugin::kPluginDeletedByModule));
    module.AddPlugin(nullptr);
    module.AddPlugin(&kept);
    module.AddPlugin(&kept);  // no duplicate check
    // The null plug-in is not counted: one owned entry plus the same kept pointer twice makes
    // three.
    EXPECT_EQ(3, module.fPlugins.fCount);
    EXPECT_EQ(nullptr, module.Plugin(0));  // not initialised
  }
  // The block's end destroyed the module and with it the flagged plug-in. The kept one is still
  // alive here, so any count above 1 means that the module deleted it as well.
  EXPECT_EQ(1, CountedPlugin::sDeleted);
}

// Code that another user could have changed is refused.
TEST_F(LibraryModuleTest, RefusesCodeWritableOrOwnedByOthers) {
  struct Case {
    const char* name;
    const char* relative;  // below the module folder; "" the module folder
    mode_t mode;
    const char* reason;
  };
  const Case cases[] = {
      {"groupfile", "Contents/Linux/groupfile.so", 0775, "the file is writable by group or others"},
      {"worldfile", "Contents/Linux/worldfile.so", 0757, "the file is writable by group or others"},
      {"groupdir", "", 0775, "is writable by group or others"},
      {"worlddir", "Contents/Linux", 0777, "is writable by group or others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bundle = MakeModule(plugins_, c.name);
    const std::string target = *c.relative ? bundle + "/" + c.relative : bundle;
    // chmod sets the exact mode, whereas a mode given at creation would be cut by the umask.
    ASSERT_EQ(0, chmod(target.c_str(), c.mode));
    BLibraryModule module(bundle.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, module.LoadLib());
    const std::string err = testing::internal::GetCapturedStderr();
    // The message names the executable even when the fault lies in a folder above it.
    EXPECT_NE(std::string::npos, err.find("Refusing to load " + ExecutableOf(bundle, c.name))) << err;
    EXPECT_NE(std::string::npos, err.find(c.reason)) << err;
    EXPECT_EQ(-1, module.InitLib());
  }
  // The plug-in folder itself counts too.
  const std::string bundle = MakeModule(plugins_, "inopenfolder");
  // Only the parent is opened here, 0770 adding group write; the module's own folders stay as they
  // were made.
  ASSERT_EQ(0, chmod(plugins_.c_str(), 0770));
  BLibraryModule module(bundle.c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, module.LoadLib());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("folder " + plugins_ + " is writable by group or others")) << err;
}

TEST_F(LibraryModuleTest, RefusesCodeReachedThroughALinkIntoAnOpenFolder) {
  const std::string open = app_ + "/open";
  ASSERT_TRUE(MakeDirs(open, 0777));
  const std::string elsewhere = MakeModule(open, "real");
  const std::string bundle = plugins_ + "/linked.dmp";
  ASSERT_TRUE(MakeDirs(bundle + "/Contents/Linux"));
  // The folder in plugins_ is left closed; just the executable inside it is a link, and its target
  // lies in the open folder.
  ASSERT_EQ(0, symlink(ExecutableOf(elsewhere, "real").c_str(), ExecutableOf(bundle, "linked").c_str()));

  std::string resolved;
  const std::string reason = HostLoadableModule_UnsafeReason(ExecutableOf(bundle, "linked").c_str(), &resolved);
  // The reason names the target's folder, not the link's, so the check has to follow the link. On
  // refusal the resolved path stays empty.
  EXPECT_EQ("folder " + open + " is writable by group or others", reason);
  EXPECT_EQ("", resolved);

  BLibraryModule module(bundle.c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, module.LoadLib());
  testing::internal::GetCapturedStderr();
}

TEST_F(LibraryModuleTest, RefusesCodeOwnedByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  const std::string bundle = MakeModule(plugins_, "foreign");
  // The test runs as user 0 here, so any other owner id makes the file foreign.
  ASSERT_EQ(0, chown(ExecutableOf(bundle, "foreign").c_str(), 65534, 65534));
  std::string resolved;
  EXPECT_EQ("the file is owned by another user",
            HostLoadableModule_UnsafeReason(ExecutableOf(bundle, "foreign").c_str(), &resolved));

  const std::string other = MakeModule(plugins_, "foreignfolder");
  // The executable keeps its owner and one folder on its path changes hands, which must be enough
  // for a refusal.
  ASSERT_EQ(0, chown((other + "/Contents").c_str(), 65534, 65534));
  EXPECT_EQ("folder " + other + "/Contents is owned by another user",
            HostLoadableModule_UnsafeReason(ExecutableOf(other, "foreignfolder").c_str(), &resolved));
}

TEST_F(LibraryModuleTest, SafeCodeResolvesToItsRealPath) {
  const std::string bundle = MakeModule(plugins_, "good");
  std::string resolved;
  // An empty reason means the code may be loaded, and only then is the resolved path of use.
  EXPECT_EQ("", HostLoadableModule_UnsafeReason(ExecutableOf(bundle, "good").c_str(), &resolved));
  EXPECT_EQ(RealPath(ExecutableOf(bundle, "good")), resolved);
  EXPECT_EQ("not a regular file", HostLoadableModule_UnsafeReason(bundle.c_str(), &resolved));
}

}  // namespace
