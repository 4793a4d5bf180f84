#pragma once

#include <cstdint>

#include "CPB_Array.h"

// The spans of one scanline, sorted by x and never overlapping, each with a
// depth linear in x (larger is nearer). Inserting a span clips it against
// the spans present and reports the pieces of it that are visible.
class CPB_SpanLine {
 public:
  enum { kOutValues = 64 };
  CPB_SpanLine();
  ~CPB_SpanLine();
  CPB_SpanLine(const CPB_SpanLine&) = delete;
  CPB_SpanLine& operator=(const CPB_SpanLine&) = delete;

  // Empty, with room for n spans (and growth by n).
  bool Alloc(unsigned int n);
  void Free();
  // Empty; storage kept.
  void Clear();
  bool SetSpace(int n);
  // Stores a span in a slot (free slots first) linked after `after` (the
  // head when negative) and before `next`; -1 when no slot can be had.
  int AddSpan(int depth, int slope, int x0, int x1, int after, int next);
  // Inserts [x0, x1) of depth `depth` at x0: the visible pieces go to out
  // as (start, end) pairs (at most 32 are reported). False only when a slot
  // cannot be had.
  bool SpanInsert(int depth, int slope, int x0, int x1);
  // Depth of slot s at x (wrapping arithmetic).
  int DepthAt(int s, int x) const;

  CPB_Array<int32_t> spanStart, spanEnd, spanDepth, spanSlope;
  CPB_Array<uint32_t> spanNext;
  int32_t head, tail, freeHead, used;
  uint32_t outCount;
  int32_t out[kOutValues];

 private:
  int TakeSlot();
  void Report(int a, int b);
};

// One span line per scanline.
class CPB_SpanLineList {
 public:
  CPB_SpanLineList();
  ~CPB_SpanLineList();
  CPB_SpanLineList(const CPB_SpanLineList&) = delete;
  CPB_SpanLineList& operator=(const CPB_SpanLineList&) = delete;
  // n lines, each with room for 1000 spans.
  bool SetSize(int n);
  int Count() const { return mCount; }
  CPB_SpanLine* Line(int i) { return i >= 0 && i < mCount ? &mLines[i] : nullptr; }

 private:
  void FreeLines();
  CPB_SpanLine* mLines;
  int mCount;
};

// One covered range of a coverage line: a node of the line's search tree
// keyed by x0.
struct CPB_SpanEdge {
  int32_t x0, x1;
  int32_t data1, data2;
  CPB_SpanEdge* left;
  CPB_SpanEdge* right;
  CPB_SpanEdge* parent;
};

// Front-to-back coverage per line without depth: inserting a range fills
// and reports only the parts of it not covered yet. Records come from a
// fixed pool; when it runs out ranges are still reported but not kept.
class CPB_SpanMgr {
 public:
  enum { kOutValues = 256 };
  CPB_SpanMgr();
  ~CPB_SpanMgr();
  CPB_SpanMgr(const CPB_SpanMgr&) = delete;
  CPB_SpanMgr& operator=(const CPB_SpanMgr&) = delete;

  bool SetSize(int n);
  bool Alloc(unsigned int n);
  void Free();
  void Clear();
  CPB_SpanEdge* FindSpan(int x, int line);
  void Insert(CPB_SpanEdge* e, int line);
  // Index of the record taken, or 0 when the pool is exhausted.
  int EdgeInsert(int x0, int x1, int line, int data1, int data2);
  // Uncovered pieces of [x0, x1) go to out (at most 128 are reported).
  bool SpanInsert(int x0, int x1, int line, int data1, int data2);
  // Whether `line` names a line of the manager.
  bool ValidLine(int line) const { return line >= 0 && line < roots.mCount; }

  CPB_Array<CPB_SpanEdge> edges;
  CPB_Array<CPB_SpanEdge*> roots;
  uint32_t used;
  int32_t outCount;
  int32_t out[kOutValues];

 private:
  void Fill(int a, int b, int line, int data1, int data2);
};

// Does nothing.
bool SpanInsert(CPB_SpanEdge** root, CPB_SpanEdge* edge);
