#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "CPB_SpanBuffer.h"

namespace {

typedef std::vector<std::pair<int, int>> Pieces;

Pieces Out(const int32_t* out, unsigned n) {
  Pieces p;
  for (unsigned i = 0; i + 1 < n; i += 2) p.push_back({out[i], out[i + 1]});
  return p;
}

// The spans of a line in list order as (start, end, depth at start).
std::vector<std::vector<int>> Spans(const CPB_SpanLine& l) {
  std::vector<std::vector<int>> v;
  for (int s = l.head; s >= 0;
       s = l.spanNext.mData[s] == 0xFFFFFFFFu ? -1 : static_cast<int>(l.spanNext.mData[s]))
    v.push_back({l.spanStart.mData[s], l.spanEnd.mData[s], l.spanDepth.mData[s]});
  return v;
}

TEST(CPB_SpanBuffer, DepthSpanInsertion) {
  struct Step {
    int depth, slope, x0, x1;
    Pieces out;
    std::vector<std::vector<int>> spans;
  };
  const std::vector<std::vector<Step>> cases = {
      // In front of nothing, then behind the first span's end.
      {{100, 0, 10, 20, {{10, 20}}, {{10, 20, 100}}},
       {50, 0, 15, 25, {{20, 25}}, {{10, 20, 100}, {20, 25, 50}}}},
      // Nearer inside: the old span is split around it.
      {{100, 0, 10, 20, {{10, 20}}, {{10, 20, 100}}},
       {200, 0, 12, 18, {{12, 18}}, {{10, 12, 100}, {12, 18, 200}, {18, 20, 100}}}},
      // Equal depth inside: hidden.
      {{100, 0, 10, 20, {{10, 20}}, {{10, 20, 100}}}, {100, 0, 12, 18, {}, {{10, 20, 100}}}},
      // Empty span.
      {{100, 0, 10, 20, {{10, 20}}, {{10, 20, 100}}}, {500, 0, 20, 20, {}, {{10, 20, 100}}}},
      // Nearer over a whole span and beyond it: the span goes away.
      {{100, 0, 10, 20, {{10, 20}}, {{10, 20, 100}}}, {300, 0, 5, 30, {{5, 30}}, {{5, 30, 300}}}},
      // Farther across a span: the pieces on both sides show.
      {{100, 0, 10, 20, {{10, 20}}, {{10, 20, 100}}},
       {50, 0, 5, 30, {{5, 10}, {20, 30}}, {{5, 10, 50}, {10, 20, 100}, {20, 30, 50}}}},
      // Sloped: the new span is nearer only where it rises above.
      {{100, 0, 0, 10, {{0, 10}}, {{0, 10, 100}}}, {0, 20, 5, 20, {{10, 20}}, {{0, 10, 100}, {10, 20, 100}}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    CPB_SpanLine line;
    ASSERT_TRUE(line.Alloc(4));
    for (const Step& s : cases[i]) {
      ASSERT_TRUE(line.SpanInsert(s.depth, s.slope, s.x0, s.x1));
      EXPECT_EQ(s.out, Out(line.out, line.outCount)) << "case " << i;
      EXPECT_EQ(s.spans, Spans(line)) << "case " << i;
    }
    line.Clear();
    EXPECT_EQ(-1, line.head);
  }
}

TEST(CPB_SpanBuffer, DepthOutputIsBounded) {
  CPB_SpanLine line;
  ASSERT_TRUE(line.Alloc(8));
  // Forty near spans with gaps, then one far span under all of them: 41
  // visible pieces, of which 32 are reported.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(line.SpanInsert(1000, 0, 10 * i + 5, 10 * i + 10));
  ASSERT_TRUE(line.SpanInsert(1, 0, 0, 400));
  EXPECT_EQ(64u, line.outCount);
  EXPECT_EQ(0, line.out[0]);
  EXPECT_EQ(5, line.out[1]);
  CPB_SpanLineList list;
  ASSERT_TRUE(list.SetSize(3));
  ASSERT_TRUE(list.SetSize(3));
  EXPECT_EQ(3, list.Count());
  EXPECT_EQ(-1, list.Line(2)->head);
  EXPECT_EQ(nullptr, list.Line(3));
  EXPECT_FALSE(list.SetSize(-1));
}

TEST(CPB_SpanBuffer, Coverage) {
  CPB_SpanMgr m;
  ASSERT_TRUE(m.SetSize(2));
  ASSERT_TRUE(m.Alloc(16));
  const struct {
    int x0, x1;
    Pieces out;
  } steps[] = {{10, 20, {{10, 20}}}, {5, 30, {{5, 10}, {20, 30}}}, {12, 18, {}}, {0, 40, {{0, 5}, {30, 40}}},
               {40, 40, {}}};
  for (const auto& s : steps) {
    ASSERT_TRUE(m.SpanInsert(s.x0, s.x1, 0, 1, 2));
    EXPECT_EQ(s.out, Out(reinterpret_cast<const int32_t*>(m.out), static_cast<unsigned>(m.outCount))) << s.x0;
  }
  // A range between two others: exactly its own piece, one record.
  m.Clear();
  m.SpanInsert(0, 10, 1, 0, 0);
  m.SpanInsert(40, 50, 1, 0, 0);
  const uint32_t before = m.used;
  m.SpanInsert(20, 30, 1, 0, 0);
  EXPECT_EQ((Pieces{{20, 30}}), Out(m.out, static_cast<unsigned>(m.outCount)));
  EXPECT_EQ(before + 1, m.used);
  // Pool full: still reported, not recorded.
  CPB_SpanMgr small;
  ASSERT_TRUE(small.SetSize(1));
  ASSERT_TRUE(small.Alloc(1));
  small.SpanInsert(0, 10, 0, 0, 0);
  small.SpanInsert(20, 30, 0, 0, 0);
  EXPECT_EQ((Pieces{{20, 30}}), Out(small.out, static_cast<unsigned>(small.outCount)));
  EXPECT_EQ(1u, small.used);
  EXPECT_EQ(0, small.EdgeInsert(1, 2, 0, 0, 0)) << "exhausted";
  // A line the manager does not have is ignored.
  EXPECT_TRUE(small.SpanInsert(0, 10, 5, 0, 0));
  EXPECT_EQ(0, small.outCount);
}

}  // namespace
