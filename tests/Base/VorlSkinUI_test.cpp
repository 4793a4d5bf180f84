#include "VorlSkinUI.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "BFileSearch.h"
#include "BPath.h"
#include "CPB_Globals.h"

namespace {

// References held on the platform globals and on their OS half; 0 when the
// record does not exist.
uint64_t GlobalsRefs() {
  CPB_GlobalsData* g = CPB_Globals::Get_();
  return g ? g->mRefCount : 0;
}

uint64_t OSRefs() {
  CPB_GlobalsData* g = CPB_Globals::Get_();
  return g && g->mOS ? g->mOS->mRefCount : 0;
}

TEST(VorlSkinUI, StartUpAndShutdownPairsNestAndCount) {
  const uint64_t globalsBefore = GlobalsRefs();
  const uint64_t osBefore = OSRefs();

  VorlSkinUI_Initialize();
  ASSERT_NE(CPB_Globals::Get_(), nullptr);
  ASSERT_NE(CPB_Globals::Get_()->mOS, nullptr);
  EXPECT_EQ(GlobalsRefs(), globalsBefore + 1);
  EXPECT_EQ(OSRefs(), osBefore + 1);
  CPB_GlobalsData* first = CPB_Globals::Get_();

  // A second start-up only adds a reference to the same records.
  VorlSkinUI_Initialize();
  EXPECT_EQ(CPB_Globals::Get_(), first);
  EXPECT_EQ(GlobalsRefs(), globalsBefore + 2);
  EXPECT_EQ(OSRefs(), osBefore + 2);

  VorlSkinUI_Shutdown();
  EXPECT_EQ(CPB_Globals::Get_(), first);
  EXPECT_EQ(GlobalsRefs(), globalsBefore + 1);
  EXPECT_EQ(OSRefs(), osBefore + 1);

  VorlSkinUI_Shutdown();
  EXPECT_EQ(GlobalsRefs(), globalsBefore);
  EXPECT_EQ(OSRefs(), osBefore);
  if (globalsBefore == 0) {
    EXPECT_EQ(CPB_Globals::Get_(), nullptr);
  }
}

TEST(VorlSkinUI, FailedPlatformStartUpIsReportedAndStartUpContinues) {
  // Mark every slot of the globals stack as neither free nor current, so the
  // platform layer has nowhere to put its record.
  CPB_Globals::Slot saved[kPB_GlobalsSlots];
  std::memcpy(saved, CPB_Globals::gThreadDataStack, sizeof(saved));
  for (CPB_Globals::Slot& s : CPB_Globals::gThreadDataStack) s = {2, nullptr};

  testing::internal::CaptureStderr();
  VorlSkinUI_Initialize();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CPB_Globals::Get_(), nullptr);
  EXPECT_NE(err.find("VorlSkinUI_Initialize"), std::string::npos) << err;

  VorlSkinUI_Shutdown();  // nothing to give back; must not fail
  std::memcpy(CPB_Globals::gThreadDataStack, saved, sizeof(saved));
}

TEST(VorlSkinUI, BaseShutdownReleasesTheFileSearchLog) {
  BASE_Startup();
  FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  BFileSearch::smDebugFileSearchLog = log;
  BFileSearch::smWriteLogFilePath = new BPath("/tmp/debugBFileSearch.log", BPath::kPosixPath);

  BASE_Shutdown();
  EXPECT_EQ(BFileSearch::smDebugFileSearchLog, nullptr);
  EXPECT_EQ(BFileSearch::smWriteLogFilePath, nullptr);

  BASE_Shutdown();  // a second shutdown finds nothing left to free
  EXPECT_EQ(BFileSearch::smDebugFileSearchLog, nullptr);
}

}  // namespace
