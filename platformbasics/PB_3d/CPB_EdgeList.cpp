/*
 * Builds a table of edges keyed by vertex pair and strokes single edges onto the context's
 * surface. Begin sizes the per-vertex chain heads, AddEdge then fills records, values and links,
 * and End trims the storage. Records and values share one index, and chains are followed by index,
 * so growing an array does not break them. The drawing methods do not read the table: they take
 * vertices or points, cut and project them, then hand a thin line or a filled polygon to the
 * context's scanners.
 */
#include "CPB_EdgeList.h"

#include <climits>
#include <cmath>

#include "CPB_Context3d.h"

namespace {

// Growth steps of the arrays; 0 doubles, which keeps appends cheap.
const int kGrowDouble = 0;

// Callers here pass temporaries, so the item cannot refer into the storage that SetCount may
// replace.
template <class T>
bool AppendItem(CPB_Array<T>& array, const T& item) {
  const int n = array.mCount;
  if (n == INT_MAX || !array.SetCount(n + 1)) return false;
  array.mData[n] = item;
  return true;
}

}  // namespace

// Starts with widths of 1 and style 2. Without a context the drawing methods return at once.
CPB_EdgeList::CPB_EdgeList()
    : mNumEdges(0),
      faceCount(0),
      offsetX(0),
      offsetY(0),
      widthX(1),
      widthY(1),
      widthZ(1),
      color{0, 0, 0},
      style(2),
      context(nullptr),
      corners{} {
  // Identity order, so ScanPlane takes the corners in the order DrawFatLine wrote them.
  for (unsigned i = 0; i < 8; ++i) cornerIndices[i] = i;
}

CPB_EdgeList::~CPB_EdgeList() {}

bool CPB_EdgeList::Begin(unsigned int n) {
  // A larger n would turn negative in the casts to int below.
  if (n > static_cast<unsigned int>(INT_MAX)) return false;
  mNumEdges = 0;
  faceCount = 0;
  if (!mLinks.ArrayAlloc(0, 0, kGrowDouble, 0) || !mEdges.ArrayAlloc(0, 0, kGrowDouble, 0) ||
      !mValues.ArrayAlloc(0, 0, kGrowDouble, 0) ||
      !mFirstLinks.ArrayAlloc(0, static_cast<int>(n), kGrowDouble, 0) ||
      !mFirstLinks.SetCount(static_cast<int>(n)))
    return false;
  // Link 0 is a valid link, so an empty chain needs -1.
  for (int v = 0; v < static_cast<int>(n); ++v) mFirstLinks.mData[v] = -1;
  return true;
}

int32_t CPB_EdgeList::FirstLink(unsigned int v) const {
  // The unsigned comparison also turns away negative numbers converted by a caller.
  if (v >= static_cast<unsigned int>(mFirstLinks.mCount)) return -1;
  return mFirstLinks.mData[v];
}

bool CPB_EdgeList::AddEdge(unsigned int a, unsigned int b, unsigned int face,
                           unsigned int value) {
  const unsigned int nv = static_cast<unsigned int>(mFirstLinks.mCount);
  if (a >= nv || b >= nv) return false;
  const int32_t va = static_cast<int32_t>(a), vb = static_cast<int32_t>(b);
  // Excludes faces from INT_MAX up, so the + 1 cannot overflow. Adding face 7 first gives a count
  // of 8.
  if (face < static_cast<unsigned int>(INT_MAX) && static_cast<int32_t>(face) + 1 > faceCount)
    faceCount = static_cast<int32_t>(face) + 1;
  // Walking a's chain alone is enough, because a record hangs in the chains of both its ends. With
  // faces 0, 1 and 2 on vertices 3 and 5, face 0 opens a record, face 1 closes it even when given
  // as (5, 3), and face 2 finds no open record and starts another.
  for (int32_t l = mFirstLinks.mData[a]; l >= 0; l = mLinks.mData[l].next) {
    SEdge& e = mEdges.mData[mLinks.mData[l].edge];
    const bool same = (e.v1 == va && e.v2 == vb) || (e.v1 == vb && e.v2 == va);
    if (same && e.face2 == -1) {
      e.face2 = static_cast<int32_t>(face);
      mValues.mData[mLinks.mData[l].edge].second = static_cast<int32_t>(value);
      return true;
    }
  }
  // Room for everything first, so that a failure leaves no half-added record.
  const int linksNeeded = a == b ? 1 : 2;
  if (mEdges.mCount == INT_MAX || mLinks.mCount > INT_MAX - linksNeeded ||
      !mEdges.SetSpace(mEdges.mCount + 1, 1) || !mValues.SetSpace(mValues.mCount + 1, 1) ||
      !mLinks.SetSpace(mLinks.mCount + linksNeeded, 1))
    return false;
  const int32_t index = mEdges.mCount;
  // The results of these appends can be ignored because the space was reserved above. Edge and
  // value must be added together to keep their indices equal.
  AppendItem(mEdges, SEdge{static_cast<int32_t>(face), -1, va, vb, 0});
  AppendItem(mValues, SValue{static_cast<int32_t>(value), -1});
  // The new link goes in front of the old head, which must be read before the next line replaces
  // it. This makes chains run from newest to oldest.
  AppendItem(mLinks, SEdgeLink{index, mFirstLinks.mData[a]});
  mFirstLinks.mData[a] = mLinks.mCount - 1;
  // An edge from a vertex to itself gets one link; a second would list the record twice in the
  // same chain.
  if (a != b) {
    AppendItem(mLinks, SEdgeLink{index, mFirstLinks.mData[b]});
    mFirstLinks.mData[b] = mLinks.mCount - 1;
  }
  mNumEdges = mEdges.mCount;
  return true;
}

void CPB_EdgeList::End() {
  mLinks.SetSpace(mLinks.mCount, 0);
  mEdges.SetSpace(mEdges.mCount, 0);
  mValues.SetSpace(mValues.mCount, 0);
  mFirstLinks.SetSpace(mFirstLinks.mCount, 0);
}

// For two different vertices, testing both ends against other suffices, since each record in v's
// chain already has v at one end.
int32_t CPB_EdgeList::FindEdge(unsigned int v, unsigned int other) const {
  const int32_t o = static_cast<int32_t>(other);
  for (int32_t l = FirstLink(v); l >= 0; l = mLinks.mData[l].next) {
    const SEdge& e = mEdges.mData[mLinks.mData[l].edge];
    if (e.v1 == o || e.v2 == o) return mLinks.mData[l].edge;
  }
  return -1;
}

namespace {

// 0x00RRGGBB of a colour (1.0 full).
uint32_t ColorWord(const CPB_Point3d& c) { return PB_TranslateColor(32, c); }

}  // namespace

void CPB_EdgeList::DrawEdge(int a, int b) {
  if (!context) return;
  CPB_Point3d* v = context->TransformedVertices();
  const int limit = static_cast<int>(context->GetVertexCount());
  // Both indices must lie inside the transformed array before the references below are formed.
  if (!v || a < 0 || b < 0 || a >= limit || b >= limit) return;
  DrawEdge(v[a], v[b], 1);
}

void CPB_EdgeList::DrawEdge(CPB_Point3d& p, CPB_Point3d& q, unsigned char clip) {
  if (!context) return;
  CPB_LineScanner* lines = context->GetScannerLines();
  if (style == 0) lines->SetColor(ColorWord(color));
  // Cutting and projecting work on copies, which keeps the context's vertex array intact when the
  // index overload passes its elements.
  CPB_Point3d a = p, b = q;
  if (clip) {
    const float c = context->GetClipZ();
    if (!(p.z >= c && q.z >= c)) {
      if (p.z <= c && q.z <= c) return;
      // Only the end behind the clip depth moves. With c = 1, p.z = 0 and q.z = 4, t is 0.25 and
      // the copy of p slides a quarter of the way to q, landing at z = 1.
      CPB_Point3d& near = p.z <= c ? a : b;
      const CPB_Point3d& from = p.z <= c ? p : q;
      const CPB_Point3d& to = p.z <= c ? q : p;
      const float t = to.z == from.z ? 0.0f : (c - from.z) / (to.z - from.z);
      near = CPB_Point3d{from.x + t * (to.x - from.x), from.y + t * (to.y - from.y), from.z + t * (to.z - from.z)};
    }
    // Projection follows the cut, so an end behind the clip depth has been moved onto it first.
    context->ProjectTranslate(&a, offsetX, offsetY, &a);
    context->ProjectTranslate(&b, offsetX, offsetY, &b);
  }
  if (style == 0)
    lines->RealLineTo(a.x, a.y, b.x, b.y);
  else
    DrawFatLine(a, b, color, style);
}

void CPB_EdgeList::DrawFatLine(CPB_Point3d& p, CPB_Point3d& q, CPB_Point3d const& c, unsigned int s) {
  if (!context) return;
  const float dx = q.x - p.x, dy = q.y - p.y;
  const float dd = dx * dx + dy * dy;
  if (!(dd > 0.0f) || !std::isfinite(dd)) return;  // no direction to stroke along
  float r = 1.0f / std::sqrt(dd);
  // One Newton step sharpens the reciprocal length before it scales the direction.
  r = r * (3.0f - r * r * dd) * 0.5f;
  const float ux = dx * r, uy = dy * r, hx = dx * 0.5f, hy = dy * 0.5f;
  const float wx = widthX, wy = widthY;
  unsigned count = 4;
  if (s == 1 || s == 3) {
    const float nx = -0.85f * wy * uy, ny = 0.85f * wx * ux;
    corners[0] = CPB_Point3d{p.x + hx + nx, p.y + hy + ny, p.z};
    corners[1] = CPB_Point3d{q.x + hx - nx, q.y + hy - ny, q.z};
    corners[2] = CPB_Point3d{q.x - hx - nx, q.y - hy - ny, q.z};
    corners[3] = CPB_Point3d{p.x - hx + nx, p.y - hy + ny, p.z};
  } else if (s == 2) {
    // For p = (0, 0), q = (10, 0) and widths of 1, the corners are (0, -1), (8, -1), (10, 1) and
    // (-2, 1): a bar with slanted ends.
    const float mx = wy * uy, my = -wx * ux, sx = 2 * wx * wx * ux, sy = 2 * wy * wy * uy;
    corners[0] = CPB_Point3d{p.x + mx, p.y + my, p.z};
    corners[1] = CPB_Point3d{q.x + mx - sx, q.y + my - sy, q.z};
    corners[2] = CPB_Point3d{q.x - mx, q.y - my, q.z};
    corners[3] = CPB_Point3d{p.x - mx - sx, p.y - my - sy, p.z};
  } else {
    // Six corners give a bar with pointed ends. For the same points and widths of 2, the tips lie
    // at x = -0.9 and x = 10.9.
    const float tx = 0.45f * wx * ux, ty = 0.45f * wy * uy, nx = -0.45f * wy * uy, ny = 0.45f * wx * ux;
    corners[0] = CPB_Point3d{p.x + nx, p.y + ny, p.z};
    corners[1] = CPB_Point3d{p.x - tx, p.y - ty, p.z};
    corners[2] = CPB_Point3d{p.x - nx, p.y - ny, p.z};
    corners[3] = CPB_Point3d{q.x - nx, q.y - ny, q.z};
    corners[4] = CPB_Point3d{q.x + tx, q.y + ty, q.z};
    corners[5] = CPB_Point3d{q.x + nx, q.y + ny, q.z};
    count = 6;
  }
  // Style 3 shares the corners of style 1 but returns before the fill. Its lines take a 32-bit
  // colour word, while the fill below takes a colour translated for the context's depth.
  if (s == 3) {
    CPB_LineScanner* lines = context->GetScannerLines();
    lines->SetColor(ColorWord(c));
    lines->RealLineTo(corners[0].x, corners[0].y, corners[2].x, corners[2].y);
    lines->RealLineTo(corners[1].x, corners[1].y, corners[3].x, corners[3].y);
    return;
  }
  context->mScannerFlat.ScanPlane(corners, cornerIndices, count, PB_TranslateColor(context->Depth(), c));
}
