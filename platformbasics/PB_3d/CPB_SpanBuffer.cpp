// Scanline span buffers: depth-sorted span lines and coverage trees.

#include "CPB_SpanBuffer.h"

#include <new>

namespace {

// Going through unsigned makes overflowing depths wrap instead of being undefined behaviour.
int32_t Add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t Mul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
int32_t Sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

// The link -1 as the unsigned spanNext stores it; it ends a chain.
const uint32_t kEnd = 0xFFFFFFFFu;

}  // namespace

CPB_SpanLine::CPB_SpanLine() : head(-1), tail(-1), freeHead(-1), used(0), outCount(0), out{} {}

CPB_SpanLine::~CPB_SpanLine() { Free(); }

bool CPB_SpanLine::Alloc(unsigned int n) {
  Free();
  const int step = n > 0x1fffffffu ? 0 : static_cast<int>(n);
  if (!spanStart.ArrayAlloc(0, 0, step, 0) || !spanEnd.ArrayAlloc(0, 0, step, 0) ||
      !spanDepth.ArrayAlloc(0, 0, step, 0) || !spanSlope.ArrayAlloc(0, 0, step, 0) ||
      !spanNext.ArrayAlloc(0, 0, step, 0)) {
    Free();
    return false;
  }
  Clear();
  if (!SetSpace(step)) {
    Free();
    return false;
  }
  return true;
}

void CPB_SpanLine::Free() {
  spanStart.Release();
  spanEnd.Release();
  spanDepth.Release();
  spanSlope.Release();
  spanNext.Release();
}

void CPB_SpanLine::Clear() {
  head = tail = freeHead = -1;
  used = 0;
  outCount = 0;
}

// spanStart's count stands for all five arrays. A negative n looks huge in the unsigned
// comparison, so it reaches the sign test and fails there.
bool CPB_SpanLine::SetSpace(int n) {
  if (static_cast<uint32_t>(spanStart.mCount) >= static_cast<uint32_t>(n)) return true;
  if (n < 0) return false;
  return spanStart.SetCount(n) && spanEnd.SetCount(n) && spanDepth.SetCount(n) && spanSlope.SetCount(n) &&
         spanNext.SetCount(n);
}

int CPB_SpanLine::DepthAt(int s, int x) const {
  return Add(spanDepth.mData[s], Mul(Sub(x, spanStart.mData[s]), spanSlope.mData[s]));
}

// Freed slots are chained through spanNext from freeHead and are reused before `used` advances.
int CPB_SpanLine::TakeSlot() {
  if (freeHead >= 0) {
    const int s = freeHead;
    freeHead = static_cast<int32_t>(spanNext.mData[s]);
    return s;
  }
  if (used == INT32_MAX || !SetSpace(used + 1)) return -1;
  return used++;
}

// The slot is taken before any link changes, so a failure leaves the chain as it was. Order is not
// checked: the caller must pick `after` and `next` so that the chain stays sorted by x.
int CPB_SpanLine::AddSpan(int depth, int slope, int x0, int x1, int after, int next) {
  const int s = TakeSlot();
  if (s < 0) return -1;
  spanStart.mData[s] = x0;
  spanEnd.mData[s] = x1;
  spanDepth.mData[s] = depth;
  spanSlope.mData[s] = slope;
  spanNext.mData[s] = static_cast<uint32_t>(next);
  if (after < 0)
    head = s;
  else
    spanNext.mData[after] = static_cast<uint32_t>(s);
  return s;
}

void CPB_SpanLine::Report(int a, int b) {
  // The output holds 32 pieces; later pieces are not reported.
  if (outCount + 2 > static_cast<uint32_t>(kOutValues)) return;
  out[outCount++] = a;
  out[outCount++] = b;
}

// Walks the chain from the left; [c, d) is the part of the new span still undecided and z its
// depth at c. A present span that overlaps it shortens that part, or is itself shortened, removed
// or split. Depths are compared at one point per overlap, so spans that cross are not cut at the
// crossing. On a line holding only a nearer [3, 5), a new [0, 10) is reported as (0, 3) and (5,
// 10).
bool CPB_SpanLine::SpanInsert(int z, int k, int c, int d) {
  outCount = 0;
  if (c >= d) return true;
  // Captures z and c by reference, so z has to be advanced to its new value before c moves.
  auto N = [&](int x) { return Add(z, Mul(Sub(x, c), k)); };
  auto nextOf = [&](int s) { return spanNext.mData[s] == kEnd ? -1 : static_cast<int>(spanNext.mData[s]); };
  auto linkAfter = [&](int prev) { return prev < 0 ? head : static_cast<int>(spanNext.mData[prev]); };
  int prev = -1;
  int s = head;
  while (s >= 0) {
    const int l = spanStart.mData[s], o = spanEnd.mData[s];
    const int nextS = nextOf(s);
    if (l >= d) break;
    if (c <= l) {
      // S starts inside N: compared at one point.
      const int x = l == c ? l + 1 : l;
      // Strictly greater, so at equal depth the present span stays.
      if (N(x) > DepthAt(s, x)) {
        if (o <= d) {
          if (prev < 0)
            head = nextS;
          else
            spanNext.mData[prev] = static_cast<uint32_t>(nextS);
          // This overwrites the link, which is why nextS was read beforehand. prev stays, since
          // nextS now follows it.
          spanNext.mData[s] = static_cast<uint32_t>(freeHead);
          freeHead = s;
          s = nextS;
          continue;
        }
        // Must precede the change of spanStart, from which DepthAt measures.
        spanDepth.mData[s] = DepthAt(s, d);
        spanStart.mData[s] = d;
        break;
      }
      if (o < d) {
        if (c < l) {
          const int t = AddSpan(z, k, c, l, prev, s);
          if (t < 0) return false;
          Report(c, l);
        }
        z = N(o);
        c = o;
        prev = s;
        s = nextS;
        continue;
      }
      // The nearer present span reaches d or beyond, so only [c, l) is left, which is empty when
      // both start together.
      d = l;
      if (c >= d) return true;
      break;
    }
    if (c < o) {
      if (o <= d) {
        // S ends inside N.
        const int x = o == d ? o - 2 : o;
        if (N(x) > DepthAt(s, x)) {
          spanEnd.mData[s] = c;
        } else {
          z = N(o);
          c = o;
          if (c >= d) return true;
        }
        prev = s;
        s = nextS;
        continue;
      }
      // S contains N.
      if (DepthAt(s, c) >= z) return true;
      // The left part gets a new slot and s becomes the right part. A present [0, 20) around a
      // nearer [5, 8) leaves t = [0, 5) and s = [8, 20), its depth advanced by 8 slopes; prev = t
      // then puts the new span between them.
      const int t = AddSpan(spanDepth.mData[s], spanSlope.mData[s], l, c, prev, s);
      if (t < 0) return false;
      spanDepth.mData[s] = DepthAt(s, d);
      spanStart.mData[s] = d;
      prev = t;
      break;
    }
    prev = s;
    s = nextS;
  }
  if (c < d) {
    if (AddSpan(z, k, c, d, prev, prev < 0 ? head : linkAfter(prev)) < 0) return false;
    Report(c, d);
  }
  return true;
}

CPB_SpanLineList::CPB_SpanLineList() : mLines(nullptr), mCount(0) {}

CPB_SpanLineList::~CPB_SpanLineList() { FreeLines(); }

void CPB_SpanLineList::FreeLines() {
  delete[] mLines;
  mLines = nullptr;
  mCount = 0;
}

bool CPB_SpanLineList::SetSize(int n) {
  // An unchanged count keeps the lines and the spans in them; any other count discards them.
  if (n == mCount) return true;
  FreeLines();
  if (n < 0) return false;
  if (n == 0) return true;
  mLines = new (std::nothrow) CPB_SpanLine[static_cast<size_t>(n)];
  if (!mLines) return false;
  mCount = n;
  for (int i = 0; i < n; ++i)
    if (!mLines[i].Alloc(1000)) return false;
  return true;
}

// ---- coverage ----

CPB_SpanMgr::CPB_SpanMgr() : used(0), outCount(0), out{} {}

CPB_SpanMgr::~CPB_SpanMgr() { Free(); }

bool CPB_SpanMgr::SetSize(int n) {
  if (n == roots.mCount) return true;
  if (n < 0 || !roots.SetCount(n)) return false;
  used = 0;
  for (int i = 0; i < n; ++i) roots.mData[i] = nullptr;
  return true;
}

// The roots point into the record pool, so a new pool must be followed by Clear. On failure the
// roots are released too.
bool CPB_SpanMgr::Alloc(unsigned int n) {
  edges.Release();
  const int m = n > 0x1fffffffu ? -1 : static_cast<int>(n);
  if (!edges.ArrayAlloc(m, m, m < 0 ? 0 : m, 0)) {
    Free();
    return false;
  }
  Clear();
  return true;
}

void CPB_SpanMgr::Free() {
  edges.Release();
  roots.Release();
  used = 0;
}

void CPB_SpanMgr::Clear() {
  used = 0;
  for (int i = 0; i < roots.mCount; ++i) roots.mData[i] = nullptr;
}

// Returns the last node on the search path, the parent a new key x would get, not necessarily a
// range containing x. With 10 at the root and 20 to its right, x = 15 yields 20. Null for an empty
// or invalid line.
CPB_SpanEdge* CPB_SpanMgr::FindSpan(int x, int line) {
  if (!ValidLine(line)) return nullptr;
  CPB_SpanEdge* n = roots.mData[line];
  CPB_SpanEdge* last = nullptr;
  while (n) {
    last = n;
    n = n->x0 < x ? n->right : n->left;
  }
  return last;
}

// Equal keys go left, as in FindSpan. The tree is not rebalanced, so ranges arriving in ascending
// x form a chain.
void CPB_SpanMgr::Insert(CPB_SpanEdge* e, int line) {
  if (!e || !ValidLine(line)) return;
  CPB_SpanEdge* p = FindSpan(e->x0, line);
  e->parent = p;
  if (!p)
    roots.mData[line] = e;
  else if (p->x0 < e->x0)
    p->right = e;
  else
    p->left = e;
}

// Nodes are linked by address, so the pool is not grown here. The first record also has index 0,
// so the result alone does not reveal exhaustion.
int CPB_SpanMgr::EdgeInsert(int x0, int x1, int line, int data1, int data2) {
  if (used >= static_cast<uint32_t>(edges.mCount)) return 0;
  const uint32_t i = used++;
  CPB_SpanEdge& e = edges.mData[i];
  e = CPB_SpanEdge{x0, x1, data1, data2, nullptr, nullptr, nullptr};
  Insert(&e, line);
  return static_cast<int>(i);
}

void CPB_SpanMgr::Fill(int a, int b, int line, int data1, int data2) {
  EdgeInsert(a, b, line, data1, data2);
  // The output holds 128 pieces; later pieces are not reported.
  if (outCount + 2 > kOutValues) return;
  out[outCount++] = a;
  out[outCount++] = b;
}

namespace {

// Without a right subtree, climbs until it leaves a left child; that parent is next in x order.
// Null after the last node.
CPB_SpanEdge* Successor(CPB_SpanEdge* n) {
  if (n->right) {
    n = n->right;
    while (n->left) n = n->left;
    return n;
  }
  CPB_SpanEdge* p = n->parent;
  while (p && n == p->right) {
    n = p;
    p = p->parent;
  }
  return p;
}

CPB_SpanEdge* Predecessor(CPB_SpanEdge* n) {
  if (n->left) {
    n = n->left;
    while (n->right) n = n->right;
    return n;
  }
  CPB_SpanEdge* p = n->parent;
  while (p && n == p->left) {
    n = p;
    p = p->parent;
  }
  return p;
}

}  // namespace

// Walks the covered ranges in x order and fills the gaps, so stored ranges never overlap. With
// [10, 20) and [30, 40) covered, [5, 35) yields (5, 10) and (20, 30).
bool CPB_SpanMgr::SpanInsert(int x0, int x1, int line, int data1, int data2) {
  outCount = 0;
  if (x1 <= x0 || !ValidLine(line)) return true;
  CPB_SpanEdge* node = FindSpan(x0, line);
  if (!node) {
    Fill(x0, x1, line, data1, data2);
    return true;
  }
  // The range before may reach past x0, so the walk starts there if one exists.
  if (node->x0 > x0)
    if (CPB_SpanEdge* p = Predecessor(node)) node = p;
  int s = x0;
  while (node) {
    // The new record sorts before node, so the walk onward from node does not meet it.
    if (s < node->x0) Fill(s, node->x0 < x1 ? node->x0 : x1, line, data1, data2);
    if (node->x1 >= x1) return true;
    if (node->x1 > s) s = node->x1;
    CPB_SpanEdge* next = Successor(node);
    if (next && next->x0 < x1) {
      node = next;
      continue;
    }
    if (next || x1 <= 65536) Fill(s, x1, line, data1, data2);
    return true;
  }
  return true;
}

bool SpanInsert(CPB_SpanEdge**, CPB_SpanEdge*) { return true; }
