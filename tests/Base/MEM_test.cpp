/*
 * Exercises the MEM block allocator through its public calls, checking results with its query
 * functions and by reading the raw bytes around the element pointer. A fixture installs counting
 * allocator functions and an alert handler before each test and puts the earlier ones back
 * afterwards. Tests make the allocator fail through the spy, then compare returned pointers,
 * allocator calls and alert codes. The spy's statics and gMemAllocFailed are shared state: once
 * the flag is set, allocating calls are refused until it is put back to 0, so tests that cause a
 * failure must clear it before they allocate again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MEM.h"

namespace {

// Allocator that counts calls and fails on demand, with a record of the codes
// the alert handler received.
struct AllocSpy {
  // These are static because the library takes plain function pointers with no context argument,
  // so the hooks have nowhere else to keep state.
  static int mallocCalls;
  static int callocCalls;
  static int reallocCalls;
  // Makes the three allocating hooks return null. Free ignores it, so blocks can be released while
  // it is set.
  static bool fail;
  static std::vector<int> alerts;

  static void Free(void* p) { std::free(p); }
  static void* Malloc(size_t n) {
    // Counted before the fail check, so a failed attempt still shows up in Calls().
    ++mallocCalls;
    return fail ? nullptr : std::malloc(n);
  }
  static void* Calloc(size_t n, size_t s) {
    ++callocCalls;
    return fail ? nullptr : std::calloc(n, s);
  }
  static void* Realloc(void* p, size_t n) {
    ++reallocCalls;
    // A null result leaves p allocated, as a failing std::realloc does, so the old block can still
    // be used.
    return fail ? nullptr : std::realloc(p, n);
  }
  static int Alert(char code) {
    alerts.push_back(code);
    // A distinctive nonzero value, which lets a test tell the handler's own result from the 0 that
    // MEM_Alert gives with no handler.
    return 7;
  }
  static int Calls() { return mallocCalls + callocCalls + reallocCalls; }
};
int AllocSpy::mallocCalls = 0;
int AllocSpy::callocCalls = 0;
int AllocSpy::reallocCalls = 0;
bool AllocSpy::fail = false;
std::vector<int> AllocSpy::alerts;

// Runs each test against AllocSpy with counters at zero, no recorded alerts and the failure flag
// clear, so the expected counts in a test cover that test's own calls only.
class MemBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AllocSpy::mallocCalls = AllocSpy::callocCalls = AllocSpy::reallocCalls = 0;
    AllocSpy::fail = false;
    AllocSpy::alerts.clear();
    // Initialised by position: free, malloc, calloc, realloc. The first member differs in order
    // from the usual listing, so keep it when editing.
    const MEM_MallocFuncs spy = {AllocSpy::Free, AllocSpy::Malloc, AllocSpy::Calloc,
                                 AllocSpy::Realloc};
    // The second argument receives the functions in force until now, which TearDown installs
    // again.
    ASSERT_EQ(0, MEM_SetMallocFuncs(&spy, &saved_));
    previousHandler_ = MEM_SetAlertHandler(AllocSpy::Alert);
    gMemAllocFailed = 0;
  }
  void TearDown() override {
    gMemAllocFailed = 0;
    MEM_SetMallocFuncs(&saved_, nullptr);
    MEM_SetAlertHandler(previousHandler_);
    MEM_FreeSafetyBlock();
  }

  // Element i of a block of ints.
  static void FillInts(int* p, long n, int base) {
    // Nothing checks n against the block's count, so a caller may write into the spare elements on
    // purpose, as long as n stays within the capacity.
    for (long i = 0; i < n; ++i) p[i] = base + static_cast<int>(i);
  }

  MEM_MallocFuncs saved_{};
  MEM_AlertProc previousHandler_ = nullptr;
};

// Copies the bytes instead of casting the pointer, so the address needs no particular alignment
// and no aliasing rule is broken. The value is in the machine's own byte order.
uint32_t ReadU32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

TEST_F(MemBlockTest, AllocWritesHeaderAndTrailerLayout) {
  char* d = static_cast<char*>(MEM_Alloc(10, 12, 5));
  ASSERT_NE(nullptr, d);
  EXPECT_TRUE(MEM_IsMemBlock(d));
  EXPECT_EQ(10, MEM_NumbBlocks(d));
  EXPECT_EQ(15, MEM_GetTotalNumbBlocks(d));
  EXPECT_EQ(5, MEM_DesiredExtra(d));
  // Header: magic, then four 64-bit fields count, spare, element size, extra.
  const char* h = d - 40;
  EXPECT_EQ(0xF1F2F3F4u, ReadU32(h));
  int64_t fields[4];
  // The fields start at offset 8 although the magic is read as 4 bytes. 8 + 4 * 8 = 40, which is
  // where the elements begin.
  std::memcpy(fields, h + 8, sizeof fields);
  EXPECT_EQ(10, fields[0]);
  EXPECT_EQ(5, fields[1]);
  EXPECT_EQ(12, fields[2]);
  EXPECT_EQ(5, fields[3]);
  // Trailer right behind the 15 * 12 = 180 element bytes.
  EXPECT_EQ(0xF4F3F2F1u, ReadU32(d + 180));
  MEM_Free(d);
}

// Null is accepted throughout: queries answer false or 0, while emptying and freeing do nothing
// that a test could trip over.
TEST_F(MemBlockTest, NullBlockQueries) {
  EXPECT_FALSE(MEM_IsMemBlock(nullptr));
  EXPECT_EQ(0, MEM_NumbBlocks(nullptr));
  EXPECT_EQ(0, MEM_DesiredExtra(nullptr));
  MEM_Empty(nullptr);
  MEM_Free(nullptr);
  EXPECT_EQ(nullptr, MEM_Copy(nullptr, nullptr));
  EXPECT_EQ(0, MEM_HeapCompact());
}

TEST_F(MemBlockTest, CallocZeroesElements) {
  int* d = static_cast<int*>(MEM_Calloc(6, sizeof(int), 2));
  ASSERT_NE(nullptr, d);
  // Runs to 8, not 6, because the 2 spare elements must be zero as well.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(0, d[i]);
  EXPECT_EQ(1, AllocSpy::callocCalls);
  MEM_Free(d);
}

// Both sides of the capacity limit, starting from 10 used and 5 spare. Adding 3 gives 13 of 15 and
// the block stays put. Adding 6 needs 16, so the block grows to 16 + 5 = 21 and has its full
// desired spare again.
TEST_F(MemBlockTest, AppendWithinSpareKeepsAddressAndGrowthLeavesDesiredExtra) {
  int* d = static_cast<int*>(MEM_Alloc(10, sizeof(int), 5));
  ASSERT_NE(nullptr, d);
  FillInts(d, 10, 0);
  const int three[3] = {100, 101, 102};
  // Starts at neither 0 nor 1, so an append that never wrote its result would be noticed.
  short failed = 9;
  int* same = static_cast<int*>(MEM_Append(d, three, 3, &failed));
  EXPECT_EQ(0, failed);
  EXPECT_EQ(d, same);
  EXPECT_EQ(13, MEM_NumbBlocks(d));
  EXPECT_EQ(15, MEM_GetTotalNumbBlocks(d));
  EXPECT_EQ(102, d[12]);
  MEM_Free(d);

  d = static_cast<int*>(MEM_Alloc(10, sizeof(int), 5));
  FillInts(d, 10, 0);
  int six[6];
  FillInts(six, 6, 50);
  int* grown = static_cast<int*>(MEM_Append(d, six, 6, &failed));
  EXPECT_EQ(0, failed);
  ASSERT_NE(nullptr, grown);
  EXPECT_EQ(16, MEM_NumbBlocks(grown));
  EXPECT_EQ(21, MEM_GetTotalNumbBlocks(grown));
  EXPECT_EQ(5, MEM_DesiredExtra(grown));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(i, grown[i]);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(50 + i, grown[10 + i]);
  // Pointer arithmetic on int, so this is 21 elements past the start: the trailer has to move
  // along with the capacity.
  EXPECT_EQ(0xF4F3F2F1u, ReadU32(grown + 21));
  MEM_Free(grown);
}

TEST_F(MemBlockTest, AppendZeroReturnsBlockUnchanged) {
  void* d = MEM_Alloc(2, 4, 0);
  short failed = 1;
  // With a count of 0 the source may be null, and failed is still written, going from 1 to 0.
  EXPECT_EQ(d, MEM_Append(d, nullptr, 0, &failed));
  EXPECT_EQ(0, failed);
  EXPECT_EQ(2, MEM_NumbBlocks(d));
  MEM_Free(d);
}

// The source is the block being grown. With no spare, growth may move the elements, so the append
// must not go on reading through the old address.
TEST_F(MemBlockTest, AppendOfItsOwnElementsSurvivesGrowth) {
  int* d = static_cast<int*>(MEM_Alloc(4, sizeof(int), 0));
  FillInts(d, 4, 1);
  short failed = 0;
  int* grown = static_cast<int*>(MEM_Append(d, d, 4, &failed));
  ASSERT_EQ(0, failed);
  ASSERT_EQ(8, MEM_NumbBlocks(grown));
  const int expected[8] = {1, 2, 3, 4, 1, 2, 3, 4};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(expected[i], grown[i]);
  MEM_Free(grown);
}

TEST_F(MemBlockTest, EmptyThenTotalSizeRestoresContentsInPlace) {
  int* d = static_cast<int*>(MEM_Alloc(8, sizeof(int), 2));
  FillInts(d, 8, 20);
  // Only the count drops to 0. The old elements become spare, so capacity stays 8 + 2 = 10 and
  // raising the count within it brings them back unmoved and uncleared.
  MEM_Empty(d);
  EXPECT_EQ(0, MEM_NumbBlocks(d));
  EXPECT_EQ(10, MEM_GetTotalNumbBlocks(d));
  EXPECT_EQ(d, MEM_TotalSize(d, 8));
  EXPECT_EQ(8, MEM_NumbBlocks(d));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(20 + i, d[i]);
  MEM_Free(d);
}

TEST_F(MemBlockTest, TotalSizeBeyondCapacityZeroesNewElements) {
  int* d = static_cast<int*>(MEM_Alloc(3, sizeof(int), 1));
  // Fills the one spare element too, with 10, so the zero check at index 3 can tell whether growth
  // copied the spare along with the 3 counted elements.
  FillInts(d, 4, 7);
  MEM_SetDesiredExtra(d, 6);
  int* grown = static_cast<int*>(MEM_TotalSize(d, 10));
  ASSERT_NE(nullptr, grown);
  EXPECT_EQ(10, MEM_NumbBlocks(grown));
  // The new size 10 plus the desired extra of 6 set above, not the 1 given at allocation.
  EXPECT_EQ(16, MEM_GetTotalNumbBlocks(grown));
  EXPECT_EQ(6, MEM_DesiredExtra(grown));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(7 + i, grown[i]);
  for (int i = 3; i < 16; ++i) EXPECT_EQ(0, grown[i]) << i;  // old spare not carried over
  MEM_Free(grown);
}

// This call raises the capacity and leaves the count alone. Only a lower bound is checked, so the
// exact growth is left open.
TEST_F(MemBlockTest, TotalSizeGrowExtraKeepsCount) {
  int* d = static_cast<int*>(MEM_Alloc(10, sizeof(int), 0));
  FillInts(d, 10, 0);
  int* r = static_cast<int*>(MEM_TotalSizeGrowExtra(d, 100));
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(10, MEM_NumbBlocks(r));
  EXPECT_GE(MEM_GetTotalNumbBlocks(r), 100);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(i, r[i]);
  // Asking for less than the count changes nothing.
  EXPECT_EQ(r, MEM_TotalSizeGrowExtra(r, 4));
  EXPECT_EQ(10, MEM_NumbBlocks(r));
  EXPECT_GE(MEM_GetTotalNumbBlocks(r), 100);
  MEM_Free(r);
}

// Unlike MEM_TotalSize, this drops all spare: 5 used and 7 spare become exactly 3 used, and the
// desired extra falls from 7 to 0.
TEST_F(MemBlockTest, TotalSizeReallocGivesExactCapacity) {
  int* d = static_cast<int*>(MEM_Alloc(5, sizeof(int), 7));
  FillInts(d, 5, 40);
  int* r = static_cast<int*>(MEM_TotalSizeRealloc(d, 3));
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(3, MEM_NumbBlocks(r));
  EXPECT_EQ(3, MEM_GetTotalNumbBlocks(r));
  EXPECT_EQ(0, MEM_DesiredExtra(r));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(40 + i, r[i]);
  EXPECT_EQ(0xF4F3F2F1u, ReadU32(r + 3));
  MEM_Free(r);
}

TEST_F(MemBlockTest, ReAllocRewritesHeaderKeepsPrefix) {
  int* d = static_cast<int*>(MEM_Alloc(4, sizeof(int), 0));
  FillInts(d, 4, 1);
  // Count, spare and extra all come from the new arguments, giving 6 + 2 = 8. Elements past the
  // old 4 are not checked, as their contents are not promised here.
  int* r = static_cast<int*>(MEM_ReAlloc(d, 6, sizeof(int), 2));
  ASSERT_NE(nullptr, r);
  EXPECT_TRUE(MEM_IsMemBlock(r));
  EXPECT_EQ(6, MEM_NumbBlocks(r));
  EXPECT_EQ(8, MEM_GetTotalNumbBlocks(r));
  EXPECT_EQ(2, MEM_DesiredExtra(r));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(1 + i, r[i]);
  EXPECT_EQ(0xF4F3F2F1u, ReadU32(r + 8));
  MEM_Free(r);
}

TEST_F(MemBlockTest, CopyIntoNewAndExistingBlocks) {
  void* empty = MEM_Alloc(0, 8, 3);
  // Copying an empty block yields a real block, not null, and the source's 3 spare elements and
  // desired extra are not carried over.
  void* c = MEM_Copy(empty, nullptr);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(0, MEM_NumbBlocks(c));
  EXPECT_EQ(0, MEM_GetTotalNumbBlocks(c));
  EXPECT_EQ(0, MEM_DesiredExtra(c));
  MEM_Free(c);
  MEM_Free(empty);

  double* src = static_cast<double*>(MEM_Alloc(5, sizeof(double), 0));
  for (int i = 0; i < 5; ++i) src[i] = i * 1.5;
  double* copy = static_cast<double*>(MEM_Copy(src, nullptr));
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(5, MEM_NumbBlocks(copy));
  EXPECT_EQ(0, std::memcmp(src, copy, 5 * sizeof(double)));

  // An existing destination loses its old contents; a small one grows.
  double* small = static_cast<double*>(MEM_Alloc(2, sizeof(double), 0));
  small[0] = small[1] = -1;
  // Use only the returned pointer from here on, since growing from 2 to 5 elements may have moved
  // the destination.
  double* into = static_cast<double*>(MEM_Copy(src, small));
  ASSERT_NE(nullptr, into);
  EXPECT_EQ(5, MEM_NumbBlocks(into));
  EXPECT_EQ(0, std::memcmp(src, into, 5 * sizeof(double)));
  MEM_Free(into);
  MEM_Free(copy);
  MEM_Free(src);
}

TEST_F(MemBlockTest, FailureAlertsOnceThenEveryCallRefusesWithoutAllocating) {
  AllocSpy::fail = true;
  EXPECT_EQ(nullptr, MEM_Alloc(4, 4, 0));
  EXPECT_EQ(1, gMemAllocFailed);
  ASSERT_EQ(std::vector<int>{1}, AllocSpy::alerts);
  // The allocator works again, so the nulls below can come only from the flag.
  AllocSpy::fail = false;
  const int callsAfterFailure = AllocSpy::Calls();

  EXPECT_EQ(nullptr, MEM_Alloc(4, 4, 0));
  EXPECT_EQ(nullptr, MEM_Calloc(4, 4, 0));
  EXPECT_FALSE(MEM_Available(10));
  EXPECT_TRUE(MEM_Available(0));  // not even a refusal
  EXPECT_EQ(callsAfterFailure, AllocSpy::Calls());
  // Code 1 is the real failure; each 0 is a refusal, from MEM_Alloc, MEM_Calloc and
  // MEM_Available(10) in turn.
  EXPECT_EQ((std::vector<int>{1, 0, 0, 0}), AllocSpy::alerts);

  gMemAllocFailed = 0;
  void* d = MEM_Alloc(4, 4, 0);
  EXPECT_NE(nullptr, d);
  MEM_Free(d);
}

// A copy into a destination too small, whose growth fails, is a failed copy:
// null, as for a new block, not the emptied destination passed off as a copy
// of nothing. The destination stays a valid block of the caller's. Two
// sources of their own, so a half-done copy would show.
TEST_F(MemBlockTest, CopyIntoADestinationThatCannotGrowFails) {
  double* first = static_cast<double*>(MEM_Alloc(5, sizeof(double), 0));
  double* second = static_cast<double*>(MEM_Alloc(2, sizeof(double), 0));
  for (int i = 0; i < 5; ++i) first[i] = 1.5 * i;
  second[0] = -7;
  second[1] = -8;

  // Fits without growing: copied even while the allocator fails.
  double* dest = static_cast<double*>(MEM_Alloc(3, sizeof(double), 0));
  AllocSpy::fail = true;
  ASSERT_EQ(dest, MEM_Copy(second, dest));
  EXPECT_EQ(2, MEM_NumbBlocks(dest));
  EXPECT_EQ(-8, dest[1]);
  EXPECT_EQ(0, gMemAllocFailed);

  // Five elements do not fit the capacity of 3, so this copy has to grow. Its failure leaves the
  // destination emptied but with its capacity of 3.
  EXPECT_EQ(nullptr, MEM_Copy(first, dest));
  EXPECT_EQ(1, gMemAllocFailed);
  EXPECT_EQ(std::vector<int>{1}, AllocSpy::alerts);
  ASSERT_TRUE(MEM_IsMemBlock(dest));
  EXPECT_EQ(0, MEM_NumbBlocks(dest));
  EXPECT_EQ(3, MEM_GetTotalNumbBlocks(dest));

  AllocSpy::fail = false;
  gMemAllocFailed = 0;
  double* grown = static_cast<double*>(MEM_Copy(first, dest));
  ASSERT_NE(nullptr, grown);
  EXPECT_EQ(5, MEM_NumbBlocks(grown));
  EXPECT_EQ(0, std::memcmp(first, grown, 5 * sizeof(double)));
  MEM_Free(grown);
  MEM_Free(second);
  MEM_Free(first);
}

// What each allocating function hands back when the flag is already set.
TEST_F(MemBlockTest, RefusalResults) {
  int* d = static_cast<int*>(MEM_Alloc(3, sizeof(int), 0));
  FillInts(d, 3, 5);
  // Set by hand with no failed allocation behind it, so no alert with code 1 is expected, only
  // refusals.
  gMemAllocFailed = 1;
  short failed = 0;
  const int one = 1;
  // Null here, whereas an append whose own allocation fails returns the old block. In both cases
  // the caller still owns d.
  EXPECT_EQ(nullptr, MEM_Append(d, &one, 1, &failed));
  EXPECT_EQ(1, failed);
  EXPECT_EQ(nullptr, MEM_Copy(d, nullptr));
  // Refused even though 2 elements would fit the existing block.
  EXPECT_EQ(nullptr, MEM_TotalSize(d, 2));
  EXPECT_EQ(d, MEM_TotalSizeGrowExtra(d, 50));
  EXPECT_EQ(d, MEM_TotalSizeRealloc(d, 50));
  EXPECT_EQ(nullptr, MEM_ReAlloc(d, 50, sizeof(int), 0));
  EXPECT_EQ(0, AllocSpy::Calls() - 1);  // only the first MEM_Alloc
  EXPECT_EQ(3, MEM_NumbBlocks(d));
  EXPECT_EQ(3, MEM_GetTotalNumbBlocks(d));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(5 + i, d[i]);
  // One alert for each of the six refused calls above.
  EXPECT_EQ(6u, AllocSpy::alerts.size());
  for (int code : AllocSpy::alerts) EXPECT_EQ(0, code);
  gMemAllocFailed = 0;
  MEM_Free(d);
}

// What each allocating function hands back when the allocator fails: the old
// block stays valid and unchanged wherever one is passed in.
TEST_F(MemBlockTest, FailedGrowthLeavesBlockUnchanged) {
  struct Case {
    const char* name;
    void* (*grow)(void* block);
    // True if the failed call returns the block it was given, false if it returns null. Null does
    // not mean that the block was freed.
    bool returnsOld;
  };
  // Static so that the lambda below can use it without a capture, since only a lambda without
  // captures converts to the plain function pointer in Case.
  static const int src[8] = {};
  const Case cases[] = {
      {"Append",
       [](void* b) {
         short f = 0;
         void* r = MEM_Append(b, src, 8, &f);
         EXPECT_EQ(1, f);
         return r;
       },
       true},
      {"TotalSize", [](void* b) { return MEM_TotalSize(b, 9); }, true},
      {"TotalSizeGrowExtra", [](void* b) { return MEM_TotalSizeGrowExtra(b, 9); }, true},
      {"TotalSizeRealloc", [](void* b) { return MEM_TotalSizeRealloc(b, 9); }, true},
      {"ReAlloc", [](void* b) { return MEM_ReAlloc(b, 9, sizeof(int), 0); }, false},
      {"Copy", [](void* b) { return MEM_Copy(b, nullptr); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the flag left by the previous case would make the MEM_Alloc below refuse.
    gMemAllocFailed = 0;
    AllocSpy::alerts.clear();
    AllocSpy::fail = false;
    // Capacity is 3 + 1 = 4, and the resizing cases ask for 9 or more elements, so none can
    // succeed in place.
    int* d = static_cast<int*>(MEM_Alloc(3, sizeof(int), 1));
    FillInts(d, 3, 11);
    AllocSpy::fail = true;
    void* r = c.grow(d);
    EXPECT_EQ(c.returnsOld ? static_cast<void*>(d) : nullptr, r);
    EXPECT_EQ(1, gMemAllocFailed);
    EXPECT_EQ(std::vector<int>{1}, AllocSpy::alerts);
    EXPECT_EQ(3, MEM_NumbBlocks(d));
    EXPECT_EQ(4, MEM_GetTotalNumbBlocks(d));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(11 + i, d[i]);
    AllocSpy::fail = false;
    MEM_Free(d);
  }
  gMemAllocFailed = 0;
}

TEST_F(MemBlockTest, OversizedRequestFailsInsteadOfWrapping) {
  // About 2^62 elements of 16 bytes is 2^66 bytes, more than 64 bits hold. A wrapped product could
  // pass for a small request.
  EXPECT_EQ(nullptr, MEM_Alloc(INT64_MAX / 2, 16, 0));
  EXPECT_EQ(1, gMemAllocFailed);
  gMemAllocFailed = 0;
  EXPECT_EQ(nullptr, MEM_Alloc(-1, 4, 0));
  gMemAllocFailed = 0;
  void* d = MEM_Alloc(1, 4, 0);
  short failed = 0;
  // 1 + INT64_MAX overflows the count. The source has a single element, so the call must fail
  // before it copies anything.
  EXPECT_EQ(d, MEM_Append(d, d, INT64_MAX, &failed));
  EXPECT_EQ(1, failed);
  EXPECT_EQ(1, MEM_NumbBlocks(d));
  gMemAllocFailed = 0;
  MEM_Free(d);
}

TEST_F(MemBlockTest, AvailableProbesAndAlertReturnsHandlerResult) {
  // The answer comes from one trial allocation through the malloc hook.
  EXPECT_TRUE(MEM_Available(1000));
  EXPECT_EQ(1, AllocSpy::mallocCalls);
  EXPECT_EQ(7, MEM_Alert(1));
  MEM_SetAlertHandler(nullptr);
  EXPECT_EQ(0, MEM_Alert(1));
}

TEST_F(MemBlockTest, SetMallocFuncsReportsCurrentFunctions) {
  MEM_MallocFuncs current{};
  // Passing null for the new functions returns -1, yet the current ones are still reported through
  // the second argument.
  EXPECT_EQ(-1, MEM_SetMallocFuncs(nullptr, &current));
  EXPECT_EQ(&AllocSpy::Malloc, current.mallocFunc);
  EXPECT_EQ(&AllocSpy::Free, current.freeFunc);
  EXPECT_EQ(&AllocSpy::Calloc, current.callocFunc);
  EXPECT_EQ(&AllocSpy::Realloc, current.reallocFunc);
}

}  // namespace
