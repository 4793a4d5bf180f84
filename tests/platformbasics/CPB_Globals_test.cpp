/*
 * Checks how the process-wide globals record and its OS part are created, shared, counted and
 * released. A creation makes the record or adds one to its count, and a destruction takes one off
 * until the last removes it; settings passed in apply only when the record is new. The OS part
 * hangs off the record, has a count of its own and needs the record to exist first. The last tests
 * cover context creation and the assertion calls, which work without a record.
 */
#include <gtest/gtest.h>

#include "CPB_Context3d.h"
#include "CPB_FileSpec.h"
#include "CPB_Globals.h"
#include "HostBundle.h"
#include "PB_Assert.h"

namespace {

unsigned char PurgeA(unsigned long) { return 0; }
void BusyA() {}
void CursorA(HostUIObject*, CPB_Point*) {}

// Every test starts and ends with no globals record in the process.
class GlobalsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(nullptr, CPB_Globals::Get_()); }
  void TearDown() override {
    // Cleans up after a test that stopped early with counts still open. Setting a count to 1 makes
    // the next Destroy the last one. The OS part goes first because it is reached through the
    // record, and each pass asks Get_ again because the earlier pointer is dead by then.
    while (CPB_GlobalsData* g = CPB_Globals::Get_()) {
      if (g->mOS) {
        g->mOS->mRefCount = 1;
        CPB_InitializeOS::Destroy();
      }
      g->mRefCount = 1;
      CPB_Globals::Destroy();
    }
  }

  static int AppEntries() {
    int n = 0;
    // The comparison adds 1 or 0 per table slot, so a duplicate entry would show as 2.
    for (const CPB_RezEntry& e : CPB_Globals::Get_()->mOS->mRezTable) n += e.mID == kPB_AppRezID;
    return n;
  }
};

TEST_F(GlobalsTest, CreateNestsAndDestroyCounts) {
  EXPECT_FALSE(PlatformBasics_Initialized());
  ASSERT_TRUE(PlatformBasics_Create());
  CPB_GlobalsData* g = CPB_Globals::Get_();
  ASSERT_TRUE(PlatformBasics_Create());
  EXPECT_EQ(g, CPB_Globals::Get_()) << "a second creation shares the record";
  EXPECT_EQ(2u, g->mRefCount);
  EXPECT_EQ(1, CPB_Globals::gThreadDataStack[0].state);
  EXPECT_EQ(0, CPB_Globals::gThreadDataStack[1].state);

  EXPECT_TRUE(PlatformBasics_Destroy());
  EXPECT_TRUE(PlatformBasics_Initialized());
  EXPECT_EQ(1u, CPB_Globals::Get_()->mRefCount);
  EXPECT_TRUE(PlatformBasics_Destroy());
  EXPECT_FALSE(PlatformBasics_Initialized());
  EXPECT_EQ(nullptr, CPB_Globals::gThreadDataStack[0].data);
  EXPECT_FALSE(PlatformBasics_Destroy());
  EXPECT_FALSE(CPB_Globals::Destroy());
}

TEST_F(GlobalsTest, FreshRecordIsZero) {
  ASSERT_TRUE(CPB_InitializePB::Create(0, nullptr, nullptr));
  CPB_GlobalsData* g = CPB_Globals::Get_();
  EXPECT_EQ(nullptr, g->mOS);
  EXPECT_EQ(0, g->mMemoryAllocated);
  EXPECT_EQ(0u, g->mMemoryLimit);
  EXPECT_EQ(nullptr, g->mPurgeProc);
  EXPECT_EQ(nullptr, g->mBusyProc);
  for (const CPB_TlsEntry& e : g->mTls) {
    EXPECT_EQ(0, e.mAllocated);
    EXPECT_EQ(nullptr, e.mValue);
  }
  EXPECT_TRUE(CPB_InitializePB::Destroy());
  EXPECT_FALSE(CPB_InitializePB::Destroy());
}

TEST_F(GlobalsTest, OnlyTheFirstCreationAppliesSettings) {
  ASSERT_TRUE(CPB_InitializePB::Create(1000, PurgeA, BusyA));
  CPB_GlobalsData* g = CPB_Globals::Get_();
  EXPECT_EQ(1000u, g->mMemoryLimit);
  EXPECT_EQ(&PurgeA, g->mPurgeProc);
  EXPECT_EQ(&BusyA, g->mBusyProc);
  // One Destroy ends the record, so the plain creation that follows starts from zero settings. The
  // third creation then meets an existing record: it succeeds and is counted, but its arguments
  // are dropped.
  EXPECT_TRUE(CPB_Globals::Destroy());

  ASSERT_TRUE(PlatformBasics_Create());
  ASSERT_TRUE(CPB_InitializePB::Create(1000, PurgeA, BusyA));
  g = CPB_Globals::Get_();
  EXPECT_EQ(0u, g->mMemoryLimit) << "the record existed: nothing changes";
  EXPECT_EQ(nullptr, g->mPurgeProc);
  EXPECT_EQ(nullptr, g->mBusyProc);
  EXPECT_EQ(2u, g->mRefCount);
}

TEST_F(GlobalsTest, AttachSharesTheCurrentRecord) {
  EXPECT_FALSE(PB_Attach(nullptr));
  EXPECT_EQ(nullptr, CPB_Globals::Get_());

  // With nothing current the record is installed and counted.
  CPB_GlobalsData* mine = new CPB_GlobalsData;
  mine->mRefCount = 1;
  ASSERT_TRUE(PB_Attach(mine));
  EXPECT_EQ(mine, CPB_Globals::Get_());
  EXPECT_EQ(2u, mine->mRefCount);

  // A second record is not installed; the current one is counted, and so is
  // the OS part of the second.
  CPB_GlobalsData other;
  other.mOS = new CPB_GlobalsOSData;
  other.mOS->mRefCount = 1;
  ASSERT_TRUE(PB_Attach(&other));
  EXPECT_EQ(mine, CPB_Globals::Get_());
  EXPECT_EQ(3u, mine->mRefCount);
  EXPECT_EQ(0u, other.mRefCount);
  EXPECT_EQ(2u, other.mOS->mRefCount);

  EXPECT_TRUE(CPB_Globals::Destroy());
  EXPECT_TRUE(CPB_Globals::Destroy());
  EXPECT_EQ(mine, CPB_Globals::Get_());
  EXPECT_TRUE(CPB_Globals::Destroy());  // deletes `mine`
  EXPECT_EQ(nullptr, CPB_Globals::Get_());
}

TEST_F(GlobalsTest, OSPartNestsAndBundleEntryComesAndGoes) {
  EXPECT_FALSE(CPB_GlobalsOS::Create()) << "no globals record";
  EXPECT_FALSE(PB_Setup_CursorProc(CursorA));

  HostBundle bundle{"/tmp/app"};
  // One call makes the record and the OS part and enters the bundle at index 0 with a valid file
  // specification.
  ASSERT_TRUE(CPB_Initialize::Create(&bundle, 0xfeffff7fu, 0, nullptr, nullptr, CursorA));
  CPB_GlobalsOSData* os = CPB_Globals::Get_()->mOS;
  ASSERT_NE(nullptr, os);
  EXPECT_TRUE(PB_Initialized());
  EXPECT_EQ(&CursorA, os->mCursorProc);
  EXPECT_EQ(1, AppEntries());
  EXPECT_EQ(&bundle, os->mRezTable[0].mBundle);
  ASSERT_NE(nullptr, os->mRezTable[0].mFileSpec);
  EXPECT_EQ(1, os->mRezTable[0].mFileSpec->mValid);

  // Later creations only count: no second entry, cursor procedure unchanged.
  ASSERT_TRUE(CPB_Initialize::Create(&bundle, 0xffffffffu));
  EXPECT_EQ(1, AppEntries());
  EXPECT_EQ(&CursorA, os->mCursorProc);
  EXPECT_EQ(2u, os->mRefCount);

  // The count falls from 2 to 1, so the OS part and its table entry stay; the second call removes
  // the OS part and the record.
  EXPECT_TRUE(CPB_Initialize::Destroy());
  EXPECT_EQ(os, CPB_Globals::Get_()->mOS);
  EXPECT_EQ(1, AppEntries());
  EXPECT_TRUE(CPB_Initialize::Destroy());
  EXPECT_EQ(nullptr, CPB_Globals::Get_());
}

TEST_F(GlobalsTest, LastOSReferenceRemovesTheAppEntry) {
  HostBundle bundle{"/tmp/app"};
  ASSERT_TRUE(PlatformBasics_Create());
  ASSERT_TRUE(CPB_InitializeOS::Create(&bundle, 0, nullptr));
  ASSERT_EQ(1, AppEntries());
  // Releases the OS part alone; the globals record has its own count and lives on.
  CPB_InitializeOS::Destroy();
  EXPECT_EQ(nullptr, CPB_Globals::Get_()->mOS);
  EXPECT_TRUE(PlatformBasics_Initialized());
  EXPECT_FALSE(PlatformBasicsOS_Initialized());
  EXPECT_FALSE(PlatformBasicsOS_Destroy());
  // The file specification block went back to the allocator: ASan's leak
  // check at exit would report it otherwise.
}

TEST_F(GlobalsTest, PlainEntryPointsKeepShutdownOrder) {
  EXPECT_FALSE(PlatformBasicsOS_Create(0)) << "needs the globals record";
  EXPECT_FALSE(PB_Destroy());

  ASSERT_TRUE(PB_Create(0));
  EXPECT_TRUE(PB_Initialized());
  EXPECT_TRUE(PlatformBasicsOS_Initialized());
  EXPECT_TRUE(PB_Destroy());
  EXPECT_FALSE(PlatformBasics_Initialized());

  // Only the globals record: false, but the record is destroyed all the same.
  ASSERT_TRUE(PlatformBasics_Create());
  EXPECT_FALSE(PB_Destroy());
  EXPECT_FALSE(PlatformBasics_Initialized());
}

TEST_F(GlobalsTest, SettersNeedTheirRecords) {
  EXPECT_FALSE(PB_Setup_PurgeProc(PurgeA, 5));
  EXPECT_FALSE(PB_Setup_BusyProc(BusyA));
  ASSERT_TRUE(PlatformBasics_Create());
  EXPECT_TRUE(PB_Setup_PurgeProc(PurgeA, 0xffffffffu));
  EXPECT_EQ(4294967295u, CPB_Globals::Get_()->mMemoryLimit);
  EXPECT_EQ(&PurgeA, CPB_Globals::Get_()->mPurgeProc);
  EXPECT_TRUE(PB_Setup_BusyProc(BusyA));
  EXPECT_EQ(&BusyA, CPB_Globals::Get_()->mBusyProc);
  EXPECT_FALSE(PB_Setup_CursorProc(CursorA)) << "no OS part";
  ASSERT_TRUE(PlatformBasicsOS_Create(0));
  EXPECT_TRUE(PB_Setup_CursorProc(CursorA));
  EXPECT_EQ(&CursorA, CPB_Globals::Get_()->mOS->mCursorProc);
  // Null is accepted and clears the stored procedure; true only says that there was an OS part to
  // write to.
  EXPECT_TRUE(PB_Setup_CursorProc(nullptr));
  EXPECT_EQ(nullptr, CPB_Globals::Get_()->mOS->mCursorProc);
}

TEST_F(GlobalsTest, OSPartLeftBehindIsReleasedWithTheRecord) {
  HostBundle bundle{"/tmp/app"};
  ASSERT_TRUE(PlatformBasics_Create());
  ASSERT_TRUE(CPB_InitializeOS::Create(&bundle, 0, nullptr));
  CPB_FileSpec spec;
  ASSERT_TRUE(PB_RezAddHandle(&bundle, 25100, &spec));
  // The record's last reference takes the OS part with it, although that part still has a count of
  // 1 and entries in its table.
  EXPECT_TRUE(PlatformBasics_Destroy());  // OS part never destroyed first
  EXPECT_FALSE(PlatformBasics_Initialized());
}

TEST(PB_CreateContext, HardwareKindsAreRefused) {
  EXPECT_EQ(nullptr, PB_CreateContext(0x64336420u));  // "d3d "
  EXPECT_EQ(nullptr, PB_CreateContext(0x6f676c20u));  // "ogl "
  for (unsigned kind : {0u, 0x73667477u /* "sftw" */}) {
    CPB_Context3d* ctx = PB_CreateContext(kind);
    ASSERT_NE(nullptr, ctx) << kind;
    EXPECT_TRUE(ctx->IsValid());
    // The caller owns the context and has to delete it.
    delete ctx;
  }
}

TEST(PB_Assert, SinksHaveNoEffect) {
  PB_CallAssert_(__FILE__, __LINE__);
  char file[] = "x.cpp";
  PB_CallAssert_(file, 0u);
  PB_CallNotify_(__FILE__, __LINE__, "text");
  PB_ASSERT(1 + 1 == 3);
  char text[] = "hello";
  EXPECT_EQ(0, PB_Message(text, 3));
  PB_SetAssertionsOn(1);
  // Switching assertions on changes nothing: the query still answers false.
  EXPECT_FALSE(PB_AssertionsOn());
  EXPECT_EQ(nullptr, CPB_Globals::Get_());
}

}  // namespace
