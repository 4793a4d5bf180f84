/*
 * Exercises the small services: clock, value table, busy procedure, strings, checksum, rectangles,
 * bit and plain arrays, and the dialog item classes. Tests that need the globals record run on
 * GlobalsFixture under the names ValueTable and BusyProc; the others run without it. The rectangle
 * routines change their arguments in place, so their case tables hold input and expected result
 * side by side and SameRect compares them afterwards.
 */
#include <climits>

#include <gtest/gtest.h>

#include "PB_Memory.h"

namespace {

TEST(PB_Clock, MillisecondsFollowMicroseconds) {
  const uint32_t us = PB_Microseconds();
  const uint32_t ms = PB_Milliseconds();
  EXPECT_LE(ms, 4294967u) << "the 32-bit microsecond value divided by 1000";
  // Taken a moment apart; equal up to the wrap of the microsecond value.
  const uint32_t fromUs = us / 1000u;
  // Normally ms is equal to fromUs or slightly above it. If the microsecond value wraps between
  // the two reads, ms restarts near 0 while fromUs is near 4294967, and the second condition
  // accepts that.
  EXPECT_TRUE(ms - fromUs < 1000u || fromUs - ms > 4000000u);
  const uint32_t t0 = PB_Ticks();
  PB_Sleep(20);
  EXPECT_GE(PB_Ticks() - t0, 1u);
}

}  // namespace

#include <cstring>

#include "CPB_BitArray.h"
#include "CPB_DialogItem.h"
#include "CPB_Globals.h"
#include "CPB_Rect.h"

namespace {

class GlobalsFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(PlatformBasics_Create()); }
  void TearDown() override {
    // Repeats until no record is left, since EverythingRefused asserts that there is none.
    while (PlatformBasics_Destroy()) {
    }
  }
};

using ValueTable = GlobalsFixture;

// Entries run from 0 to 31, so 32 is the first number refused. A value can be stored only in an
// allocated entry, and a freed entry reads as null, even after it has been allocated again.
TEST_F(ValueTable, AllocSetFree) {
  int p = 0;
  EXPECT_TRUE(PB_TlsAlloc(3));
  EXPECT_FALSE(PB_TlsAlloc(3));
  EXPECT_TRUE(PB_TlsAllocated(3));
  // Without an argument the function counts the allocated entries instead of testing one.
  EXPECT_EQ(1, PB_TlsAllocated());
  EXPECT_FALSE(PB_TlsSetValue(4, &p)) << "entry 4 is free";
  EXPECT_TRUE(PB_TlsSetValue(3, &p));
  EXPECT_EQ(&p, PB_TlsGetValue(3));
  EXPECT_TRUE(PB_TlsFree(3));
  EXPECT_FALSE(PB_TlsFree(3));
  EXPECT_EQ(nullptr, PB_TlsGetValue(3));
  EXPECT_TRUE(PB_TlsAlloc(3));
  EXPECT_EQ(nullptr, PB_TlsGetValue(3)) << "freeing cleared the value";

  EXPECT_TRUE(PB_TlsAlloc(31));
  EXPECT_FALSE(PB_TlsAlloc(32));
  EXPECT_FALSE(PB_TlsAllocated(32));
  EXPECT_FALSE(PB_TlsSetValue(32, &p));
  EXPECT_EQ(nullptr, PB_TlsGetValue(32));
  EXPECT_FALSE(PB_TlsFree(32));
  // Entries 3 and 31 are still allocated.
  EXPECT_EQ(2, PB_TlsAllocated());
}

TEST(ValueTableNoGlobals, EverythingRefused) {
  ASSERT_EQ(nullptr, CPB_Globals::Get_());
  EXPECT_FALSE(PB_TlsAlloc(0));
  EXPECT_EQ(0, PB_TlsAllocated());
  EXPECT_FALSE(PB_CallBusyProc());
}

int gBusyCalls = 0;
// Calls back into the routine that is running it. A true answer there would mean that the
// procedure had been entered again, without end.
void ReentrantBusy() {
  ++gBusyCalls;
  EXPECT_FALSE(PB_CallBusyProc()) << "already running";
}

using BusyProc = GlobalsFixture;

TEST_F(BusyProc, CalledOnceWithoutRecursion) {
  EXPECT_FALSE(PB_CallBusyProc()) << "no procedure";
  ASSERT_TRUE(PB_Setup_BusyProc(ReentrantBusy));
  gBusyCalls = 0;
  EXPECT_TRUE(PB_CallBusyProc());
  EXPECT_EQ(1, gBusyCalls);
  // The marker must be cleared after the call, or the second call below would be refused as well.
  EXPECT_EQ(0, CPB_Globals::Get_()->mInBusyProc);
  EXPECT_TRUE(PB_CallBusyProc());
  EXPECT_EQ(2, gBusyCalls);
}

TEST(PB_Threads, Placeholders) {
  EXPECT_EQ(1u, PB_GetCurrentThreadId());
  EXPECT_EQ(0, PB_BeginThread(nullptr, 0, nullptr));
  EXPECT_EQ(0, PB_EndThread());
}

TEST(PB_Strings, PascalConversions) {
  char ten[] = "0123456789";
  unsigned char p[256];
  // The size covers the length byte too, so 5 leaves room for 4 characters.
  ASSERT_TRUE(PB_CToPString(ten, p, 5));
  EXPECT_EQ(4, p[0]);
  EXPECT_EQ(0, std::memcmp(p + 1, "0123", 4));

  char c[8];
  ASSERT_TRUE(PB_CToPString(ten, p, 256));
  EXPECT_EQ(10, p[0]);
  // Here the size covers the terminator: 8 bytes hold 7 of the 10 characters. A size of 1 leaves
  // just the terminator, and 0 is refused because not even that fits.
  ASSERT_TRUE(PB_PToCString(p, c, 8));
  EXPECT_STREQ("0123456", c);
  ASSERT_TRUE(PB_PToCString(p, c, 1));
  EXPECT_STREQ("", c);

  EXPECT_FALSE(PB_CToPString(nullptr, p, 5));
  EXPECT_FALSE(PB_CToPString(ten, nullptr, 5));
  EXPECT_FALSE(PB_PToCString(nullptr, c, 5));
  EXPECT_FALSE(PB_PToCString(p, c, 0));
}

TEST(PB_Strings, NullTolerantRoutines) {
  char buf[16] = "ab";
  EXPECT_EQ(buf, PB_strcat(buf, "Cd"));
  EXPECT_STREQ("abCd", buf);
  EXPECT_EQ(nullptr, PB_strcat(nullptr, "x"));
  EXPECT_EQ(nullptr, PB_strcpy(buf, nullptr));
  EXPECT_EQ(buf, PB_strcpy(buf, "xY"));
  // Null compares as equal to anything, so a result of 0 does not prove that both strings exist.
  EXPECT_EQ(0, PB_strcmp(nullptr, "a"));
  EXPECT_LT(PB_strcmp("a", "b"), 0);
  EXPECT_EQ(0u, PB_strlen(nullptr));
  EXPECT_EQ(2u, PB_strlen(buf));
  EXPECT_TRUE(PB_toupper(buf));
  EXPECT_STREQ("XY", buf);
  EXPECT_TRUE(PB_tolower(buf));
  EXPECT_STREQ("xy", buf);
  EXPECT_FALSE(PB_tolower(nullptr));
  EXPECT_FALSE(PB_toupper(nullptr));
}

// A tail shorter than four bytes adds each byte and its position weight: for "abc" 0x61 + 0x62 +
// 0x63 is 0x126, and 0 + 1 + 2 make it 0x129. Four bytes are read as one little-endian word, so
// "abcd" gives 0x64636261 with 'a' lowest.
TEST(PB_Checksum, WorkedValues) {
  struct Case {
    const char* data;
    unsigned len;
    uint32_t want;
  } cases[] = {
      {"", 0, 0},
      {"abc", 3, 0x129},
      {"abcd", 4, 0x64636261},
      // Two words: (w0 + 1) + (w1 + 0); then one signed byte 0xff = -1 + 0.
      {"abcdabcd\xff", 9, 0x64636261u * 2 + 1 - 1},
  };
  for (const Case& c : cases) {
    char buf[16];
    std::memcpy(buf, c.data, c.len);
    EXPECT_EQ(c.want, PB_Checksum(buf, c.len)) << c.len;
  }
}

bool SameRect(const CPB_Rect& a, const CPB_Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The rectangle is moved, never resized. Left and top are put right first, then right and bottom,
// so the later move wins when it does not fit: top -3 and bottom 97 go to 0 and 100, then up by 50
// to -50 and 50.
TEST(PB_Rects, FitRectInRect) {
  struct Case {
    CPB_Rect r, bounds, want;
  } cases[] = {
      {{-10, 5, 20, 15}, {0, 0, 100, 100}, {0, 5, 30, 15}},
      {{90, 0, 120, 10}, {0, 0, 100, 100}, {70, 0, 100, 10}},
      {{10, 10, 20, 20}, {0, 0, 100, 100}, {10, 10, 20, 20}},
      {{5, -3, 15, 97}, {0, 0, 100, 50}, {5, -50, 15, 50}},  // taller: bottom edges meet
      {{-5, 0, 195, 10}, {0, 0, 100, 100}, {-100, 0, 100, 10}},  // wider: right edges meet
  };
  for (Case& c : cases) {
    FitRectInRect(&c.r, &c.bounds);
    EXPECT_TRUE(SameRect(c.want, c.r)) << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom;
  }
  // A null rectangle must simply be ignored.
  FitRectInRect(nullptr, &cases[0].bounds);
}

// What is cut from one rectangle is cut from the other at the blit's scale. In the first case 100
// source columns fill 200, so losing 10 on the left moves the destination's left edge by 20. In
// the second the scale is 1, and the 10 columns and 20 rows lost on the destination come off the
// source as well. In both refused cases the rectangles keep their values.
TEST(PB_Rects, AdjustBlitRects) {
  CPB_Rect unlimited{-1000000, -1000000, 1000000, 1000000};
  struct Case {
    CPB_Rect srcBounds, dstClip, src, dst;
    bool ok;
    CPB_Rect wantSrc, wantDst;
  } cases[] = {
      // Scaled 1:2, source clipped on the left.
      {{0, 0, 100, 100}, unlimited, {-10, 0, 90, 100}, {0, 0, 200, 200}, true, {0, 0, 90, 100}, {20, 0, 200, 200}},
      // Unscaled, destination clipped on the right and bottom.
      {{0, 0, 100, 100}, {0, 0, 50, 40}, {10, 10, 70, 70}, {0, 0, 60, 60}, true, {10, 10, 60, 50}, {0, 0, 50, 40}},
      // Nothing in the source bounds.
      {{0, 0, 100, 100}, unlimited, {200, 0, 300, 10}, {0, 0, 100, 10}, false, {200, 0, 300, 10}, {0, 0, 100, 10}},
      // Destination wholly outside the clip.
      {{0, 0, 100, 100}, {0, 0, 10, 10}, {0, 0, 10, 10}, {20, 20, 30, 30}, false, {0, 0, 10, 10}, {20, 20, 30, 30}},
  };
  for (Case& c : cases) {
    EXPECT_EQ(c.ok, PB_AdjustBlitRects(&c.srcBounds, &c.dstClip, &c.src, &c.dst));
    EXPECT_TRUE(SameRect(c.wantSrc, c.src)) << c.src.left << "," << c.src.top << "," << c.src.right << "," << c.src.bottom;
    EXPECT_TRUE(SameRect(c.wantDst, c.dst)) << c.dst.left << "," << c.dst.top << "," << c.dst.right << "," << c.dst.bottom;
  }
  CPB_Rect r{0, 0, 1, 1};
  EXPECT_FALSE(PB_AdjustBlitRects(nullptr, &r, &r, &r));
}

// Rectangles reaching the ends of the coordinate range: moves and scaled
// moves are worked out in full and edges stay within the range.
TEST(PB_Rects, RectanglesSpanningTheWholeRange) {
  // Its width is 2^32 - 1, which a 32-bit int cannot hold, so widths and moves need wider
  // arithmetic.
  const CPB_Rect everything{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
  // In the second case the top edge moves down by 2^31, more than an int can express, yet the
  // result, 0 to 5, is an ordinary one. In the third the right edge has to come back by INT_MAX to
  // meet 0.
  struct FitCase {
    CPB_Rect r, bounds, want;
  } fits[] = {
      // Moved right by 2^31, then back left so the right edges meet; the left
      // edge would lie below the range.
      {{INT_MIN, 0, INT_MAX, 10}, {0, 0, 100, 100}, {INT_MIN, 0, 100, 10}},
      {{0, INT_MIN, 10, INT_MIN + 5}, {0, 0, 100, 100}, {0, 0, 10, 5}},
      {{INT_MAX - 5, 0, INT_MAX, 10}, {-100, 0, 0, 100}, {-5, 0, 0, 10}},
  };
  for (FitCase& c : fits) {
    FitRectInRect(&c.r, &c.bounds);
    EXPECT_TRUE(SameRect(c.want, c.r)) << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom;
  }

  struct BlitCase {
    const char* name;
    CPB_Rect srcBounds, dstClip, src, dst;
    bool ok;
    CPB_Rect wantSrc, wantDst;
  } blits[] = {
      // The source loses all but its last column; the scaled destination
      // edge moves by (2^32 - 2) x (2^32 - 1) / (2^32 - 1).
      {"source clipped", {INT_MAX - 1, 0, INT_MAX, 1}, everything, {INT_MIN, 0, INT_MAX, 1}, {INT_MIN, 0, INT_MAX, 2},
       true, {INT_MAX - 1, 0, INT_MAX, 1}, {INT_MAX - 1, 0, INT_MAX, 2}},
      // The destination keeps two columns at its right end; the source edge
      // moves by (2^32 - 4) x (2^32 - 1) / (2^32 - 2).
      {"destination clipped", everything, {INT_MAX - 3, 0, INT_MAX, 1}, {INT_MIN, 0, INT_MAX, 1},
       {INT_MIN, 0, INT_MAX - 1, 1}, true, {INT_MAX - 3, 0, INT_MAX, 1}, {INT_MAX - 3, 0, INT_MAX - 1, 1}},
  };
  for (BlitCase& c : blits) {
    EXPECT_EQ(c.ok, PB_AdjustBlitRects(&c.srcBounds, &c.dstClip, &c.src, &c.dst)) << c.name;
    EXPECT_TRUE(SameRect(c.wantSrc, c.src))
        << c.name << ": " << c.src.left << "," << c.src.top << "," << c.src.right << "," << c.src.bottom;
    EXPECT_TRUE(SameRect(c.wantDst, c.dst))
        << c.name << ": " << c.dst.left << "," << c.dst.top << "," << c.dst.right << "," << c.dst.bottom;
  }
}

TEST(PB_Rects, SubtractRect) {
  CPB_Rect a{0, 0, 10, 10};
  // Four is the most pieces one subtraction yields in these cases, reached when the hole lies
  // strictly inside.
  CPB_Rect out[4];
  CPB_Rect hole{3, 3, 6, 6};
  ASSERT_EQ(4, PB_SubtractRect(&a, &hole, out));
  // The left and right strips take the full height, and the top and bottom ones just the hole's
  // columns, so no two overlap. Their areas 30 + 40 + 9 + 12 make 91, which is 100 less the hole's
  // 9.
  const CPB_Rect want[4] = {{0, 0, 3, 10}, {6, 0, 10, 10}, {3, 0, 6, 3}, {3, 6, 6, 10}};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameRect(want[i], out[i])) << i;

  CPB_Rect all{0, 0, 10, 10};
  EXPECT_EQ(0, PB_SubtractRect(&a, &all, out));
  CPB_Rect apart{20, 20, 30, 30};
  ASSERT_EQ(1, PB_SubtractRect(&a, &apart, out));
  EXPECT_TRUE(SameRect(a, out[0]));
  // Subtracting nothing leaves the whole rectangle as one piece.
  ASSERT_EQ(1, PB_SubtractRect(&a, nullptr, out));
  // It sticks out of a on three sides, so only the right strip remains.
  CPB_Rect leftHalf{-5, -5, 5, 15};
  ASSERT_EQ(1, PB_SubtractRect(&a, &leftHalf, out));
  EXPECT_TRUE(SameRect(CPB_Rect{5, 0, 10, 10}, out[0]));
}

TEST(CPB_BitArray, SizesInBytes) {
  CPB_BitArray bits;
  // Bits are rounded up to whole bytes: 9 need 2, and so do 16.
  ASSERT_TRUE(bits.SetSize(9));
  EXPECT_EQ(2, bits.mBytes.mCount);
  EXPECT_EQ(2, bits.mBytes.mCapacity);
  EXPECT_EQ(0, bits.mBytes.mData[0]);
  EXPECT_EQ(0, bits.mBytes.mData[1]);
  // Marks a byte to show that resizing keeps the old content.
  bits.mBytes.mData[1] = 0xff;
  ASSERT_TRUE(bits.SetSize(16));
  EXPECT_EQ(2, bits.mBytes.mCount);
  EXPECT_EQ(16u, bits.mBitCount);
  ASSERT_TRUE(bits.SetSize(40));
  EXPECT_EQ(5, bits.mBytes.mCount);
  EXPECT_EQ(0xff, bits.mBytes.mData[1]);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(0, bits.mBytes.mData[i]) << "grown bytes start clear";
  ASSERT_TRUE(bits.SetSize(1));
  EXPECT_EQ(1, bits.mBytes.mCount);

  SPB_BitArrayInfo info;
  bits.GetStruct(info);
  EXPECT_EQ(1, info.mCount);
  EXPECT_EQ(bits.mBytes.mCapacity, info.mCapacity);
  EXPECT_EQ(0u, info.mReserved);
  EXPECT_EQ(1, info.mElementSize);
  // The record points at the array's own bytes, not at a copy.
  EXPECT_EQ(bits.mBytes.mData, info.mBuffer);
  EXPECT_EQ(1u, info.mBitCount);
}

TEST(CPB_BitArray, AdoptedBufferIsFixed) {
  unsigned char storage[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CPB_BitArray bits;
  ASSERT_TRUE(bits.SetSize(100));  // owned storage, released on adoption
  // The first two numbers are 4 and 2, yet count and capacity both come out as 4, so the capacity
  // is not left below the count.
  SPB_BitArrayInfo info{4, 2, 0, 1, storage, 30};
  ASSERT_TRUE(bits.BuildFromStruct(info));
  EXPECT_EQ(4, bits.mBytes.mCount);
  EXPECT_EQ(4, bits.mBytes.mCapacity);
  EXPECT_EQ(30u, bits.mBitCount);
  // 30 and 26 bits both take 4 bytes, so nothing has to move. 64 bits would take 8; that is
  // refused and the bit count stays at 26.
  EXPECT_TRUE(bits.SetSize(26)) << "same byte length";
  EXPECT_FALSE(bits.SetSize(64)) << "a fixed buffer keeps its byte length";
  EXPECT_EQ(26u, bits.mBitCount);
  EXPECT_EQ(4, bits.mBytes.mCount);

  // Two elements of 4 bytes are taken over as 8 single bytes.
  SPB_BitArrayInfo words{2, 0, 0, 4, storage, 64};
  ASSERT_TRUE(bits.BuildFromStruct(words));
  EXPECT_EQ(8, bits.mBytes.mCount);
  EXPECT_EQ(8, bits.mBytes.mCapacity);

  SPB_BitArrayInfo bad{-1, 0, 0, 1, storage, 0};
  EXPECT_FALSE(bits.BuildFromStruct(bad));
  // The bit array never frees the adopted buffer (it lives on the stack here).
}

TEST(CPB_ArrayBase, SpaceAndGrowth) {
  CPB_Array<int> a;
  EXPECT_FALSE(a.SetSpace(-1, 1));
  ASSERT_TRUE(a.SetSpace(3, 1));
  EXPECT_EQ(3, a.mCapacity);
  // One element more than the 3 available; with no step set the capacity doubles to 6.
  ASSERT_TRUE(a.SetSpace(4, 1));
  EXPECT_EQ(6, a.mCapacity) << "doubles without a step";
  // The low bits of the flags hold the growth step, here 5, next to the zero-fill bit. Asking for
  // 7 then takes the capacity from 6 to 11 instead of 12.
  a.mFlags = 5 | CPB_Array<int>::kZeroFill;
  ASSERT_TRUE(a.SetSpace(7, 1));
  EXPECT_EQ(11, a.mCapacity) << "capacity + step";
  ASSERT_TRUE(a.ArrayAlloc(4, 0, 2, 0));
  EXPECT_EQ(4, a.Count());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0, a[i]);
  EXPECT_EQ(2u, a.mFlags & CPB_Array<int>::kStepMask);
  // With 0 as the second argument the capacity becomes exactly the number given, even below the
  // present count.
  ASSERT_TRUE(a.SetSpace(2, 0));
  EXPECT_EQ(2, a.mCapacity);
  EXPECT_EQ(2, a.Count()) << "an exact capacity cuts the count";
  // The refusal still changes the array: its four-element request from before, already cut to two,
  // is gone afterwards.
  EXPECT_FALSE(a.ArrayAlloc(-1, 5, 0, 0)) << "a negative count is refused";
  EXPECT_EQ(0, a.Count()) << "after emptying the array";
  ASSERT_TRUE(a.ArrayAlloc(0, 5, 0, 0));
  EXPECT_EQ(0, a.Count());
  EXPECT_EQ(5, a.mCapacity);
}

TEST(CPB_DialogItem, PlaceholdersAnswerNothing) {
  CPB_Rect r{1, 2, 3, 4};
  char text[] = "label";
  CPB_DialogItem_EditBox* edit = new CPB_DialogItem_EditBox(nullptr, 42, r, text, 0);
  ASSERT_NE(nullptr, edit);
  EXPECT_EQ(0u, edit->GetID()) << "the identifier is not kept";
  EXPECT_TRUE(SameRect(CPB_Rect{0, 0, 0, 0}, edit->GetRect()));
  // A value to recognise: the failing getter must leave the caller's variable alone.
  int v = 7;
  EXPECT_FALSE(edit->GetInt32(&v));
  EXPECT_EQ(7, v);
  EXPECT_FALSE(edit->SetReal(1.5f));
  EXPECT_FALSE(edit->SetRect(r));
  EXPECT_FALSE(edit->IsChecked());
  // Selecting answers true, unlike the setters above, although there is no control behind the
  // item.
  EXPECT_TRUE(edit->SelectAll(0, -1));
  EXPECT_TRUE(edit->SelectNone());
  delete edit;

  CPB_DialogItem_ListBox list(nullptr, 3);
  int n = 9;
  EXPECT_FALSE(list.GetStrlen(0, &n));
  EXPECT_EQ(9, n);
  EXPECT_FALSE(list.AddItem(text));

  CPB_DialogItem item;
  char* s = static_cast<char*>(PB_PtrAlloc(8, 1));
  // The pointer is taken by reference and set to null, so a second call finds nothing to delete
  // and answers false.
  EXPECT_TRUE(item.DeleteString(s));
  EXPECT_EQ(nullptr, s);
  EXPECT_FALSE(item.DeleteString(s));
}

}  // namespace
