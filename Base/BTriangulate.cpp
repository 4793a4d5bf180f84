#include "BTriangulate.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "GEOM_Elements.h"

namespace {

bool IsCandidate(const GEOM* g, const ELEMENT* e) {
  if (e->flags & GEOM_ELEM_DELETED) return false;
  if (e->type != GEOM_ELEM_POLY_O && e->type != GEOM_ELEM_POLY) return false;
  if (e->numbSets < 3) return false;
  // Corners must lie inside the corner list.
  return e->start >= 0 && e->start <= g->numbSets - e->numbSets;
}

struct P2 {
  double x, y;
};

double Cross(const P2& o, const P2& a, const P2& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Cuts a polygon into n - 2 triangles (as corner positions 0 … n-1), in the
// polygon's winding: the fan from corner 0 when that is a valid cover of the
// polygon, ear clipping otherwise. Polygons whose corners cannot be placed
// (a vertex index outside the vertex array) or that have no area take the fan.
void CutPolygon(const GEOM* g, const long* corners, long n, std::vector<long>& out) {
  out.clear();
  auto fan = [&](long from) {
    for (long k = from; k + 1 < n; ++k) {
      out.push_back(0);
      out.push_back(k);
      out.push_back(k + 1);
    }
  };
  if (n == 3 || !g->verts) return fan(1);

  // Newell normal in double precision.
  std::vector<VERTEX> p(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) {
    if (corners[i] < 0 || corners[i] >= g->numbVerts) return fan(1);
    p[i] = g->verts[corners[i]];
  }
  double nx = 0, ny = 0, nz = 0;
  for (long i = 0; i < n; ++i) {
    const VERTEX& c = p[i];
    const VERTEX& q = p[i == 0 ? n - 1 : i - 1];
    nx += (static_cast<double>(q.z) + c.z) * (static_cast<double>(q.y) - c.y);
    ny += (static_cast<double>(q.x) + c.x) * (static_cast<double>(q.z) - c.z);
    nz += (static_cast<double>(q.y) + c.y) * (static_cast<double>(q.x) - c.x);
  }
  // Project onto the plane of the two other axes, keeping the orientation.
  const double ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
  std::vector<P2> q(static_cast<size_t>(n));
  double area2;  // twice the signed area of the projection, > 0
  for (long i = 0; i < n; ++i) {
    if (az >= ax && az >= ay) {
      q[i] = nz >= 0 ? P2{p[i].x, p[i].y} : P2{p[i].y, p[i].x};
    } else if (ax >= ay) {
      q[i] = nx >= 0 ? P2{p[i].y, p[i].z} : P2{p[i].z, p[i].y};
    } else {
      q[i] = ny >= 0 ? P2{p[i].z, p[i].x} : P2{p[i].x, p[i].z};
    }
  }
  area2 = 0;
  for (long i = 0; i < n; ++i) {
    const P2& a = q[i];
    const P2& b = q[(i + 1) % n];
    area2 += a.x * b.y - b.x * a.y;
  }
  if (!(area2 > 0)) return fan(1);
  const double tol = 1e-9 * area2;

  bool fanOk = true;
  for (long k = 1; k + 1 < n && fanOk; ++k) fanOk = Cross(q[0], q[k], q[k + 1]) >= -tol;
  if (fanOk) return fan(1);

  // Ear clipping over the remaining corners, on a ring of links. The walk
  // goes on from each cut instead of starting over, and only corners that
  // are not convex are tried against an ear: in a simple polygon, a corner
  // inside an ear means one of those lies inside it too. So glyph outlines of
  // thousands of points take milliseconds, not the cube of their size.
  std::vector<long> prev(static_cast<size_t>(n)), next(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) {
    prev[i] = i == 0 ? n - 1 : i - 1;
    next[i] = i + 1 == n ? 0 : i + 1;
  }
  std::vector<char> gone(static_cast<size_t>(n), 0), listed(static_cast<size_t>(n), 0);
  long left = n;
  // The tip of a spike of no width (its two neighbours at one place) is cut
  // first, as a triangle of no area: left in, the ears beside it would see
  // its base corners as their own and cover the outside of the polygon. So
  // is a corner at the place of the next one, which a spike of several
  // corners leaves when its tip is gone; each cut may make a new tip.
  {
    auto same = [&](long i, long j) { return q[i].x == q[j].x && q[i].y == q[j].y; };
    auto tip = [&](long i) { return same(prev[i], next[i]) || same(i, next[i]); };
    std::vector<long> work;
    for (long i = n - 1; i >= 0; --i) work.push_back(i);
    while (!work.empty() && left > 3) {
      const long i = work.back();
      work.pop_back();
      if (gone[i] || !tip(i)) continue;
      const long a = prev[i], c = next[i];
      out.push_back(a);
      out.push_back(i);
      out.push_back(c);
      gone[i] = 1;
      next[a] = c;
      prev[c] = a;
      --left;
      work.push_back(c);
      work.push_back(a);
    }
  }
  long at = 0;
  while (gone[at]) ++at;
  auto convex = [&](long i) { return Cross(q[prev[i]], q[i], q[next[i]]) > tol; };
  // Corners that may block an ear. A corner cut away or turned convex is
  // passed over, and the list is packed now and then; a neighbour of a cut
  // that is not convex joins it (in a polygon that crosses itself a convex
  // corner can turn).
  std::vector<long> blockers;
  // The blockers are kept in a grid of cells over the polygon's box too, so
  // that an ear is tried only against those near it: with every blocker
  // against every ear, an outline of thousands of corners that are not
  // convex (a jagged glyph of a damaged or hostile font) took seconds a
  // glyph. A corner passes the test below only inside the ear grown about
  // its centroid by 1 + 3 tol / (twice its area) (each side's tolerance is
  // that share of the height over it), so cells outside that box, and a
  // cell more on each side for rounding, hold none that could block it.
  double minX = q[0].x, maxX = q[0].x, minY = q[0].y, maxY = q[0].y;
  for (long i = 1; i < n; ++i) {
    minX = std::fmin(minX, q[i].x);
    maxX = std::fmax(maxX, q[i].x);
    minY = std::fmin(minY, q[i].y);
    maxY = std::fmax(maxY, q[i].y);
  }
  // About one cell per blocker, the cells about square (at most a million);
  // made again as the blockers are packed, so that an ear's box never spans
  // more cells than there are blockers.
  long columns = 1, rows = 1;
  double toCellX = 0, toCellY = 0;
  const double width = maxX - minX, height = maxY - minY;
  std::vector<std::vector<long>> cells;
  auto cellX = [&](double x) {
    const double c = (x - minX) * toCellX;
    return c > 0 ? (c < columns - 1 ? static_cast<long>(c) : columns - 1) : 0;
  };
  auto cellY = [&](double y) {
    const double c = (y - minY) * toCellY;
    return c > 0 ? (c < rows - 1 ? static_cast<long>(c) : rows - 1) : 0;
  };
  auto place = [&](long i) { cells[static_cast<size_t>(cellY(q[i].y) * columns + cellX(q[i].x))].push_back(i); };
  auto grid = [&](size_t count) {
    columns = rows = 1;
    if (std::isfinite(width) && std::isfinite(height)) {
      const double wanted = std::min<double>(static_cast<double>(std::max<size_t>(count, 1)), 1 << 20);
      const double w = std::max(width, 1e-300), h = std::max(height, 1e-300);
      columns = static_cast<long>(std::clamp(std::sqrt(wanted * w / h), 1.0, wanted));
      rows = static_cast<long>(std::clamp(wanted / static_cast<double>(columns), 1.0, wanted));
    }
    toCellX = width > 0 ? columns / width : 0;
    toCellY = height > 0 ? rows / height : 0;
    cells.assign(static_cast<size_t>(columns * rows), std::vector<long>());
  };
  {
    size_t reflex = 0;
    for (long i = 0; i < n; ++i) reflex += !gone[i] && !convex(i);
    grid(reflex);
  }
  auto list = [&](long i) {
    if (listed[i] || convex(i)) return;
    listed[i] = 1;
    blockers.push_back(i);
    place(i);
  };
  for (long i = 0; i < n; ++i)
    if (!gone[i]) list(i);
  size_t cutsSincePacked = 0;
  auto inside = [&](const P2& a, const P2& b, const P2& c, const P2& x) {
    return Cross(a, b, x) >= -tol && Cross(b, c, x) >= -tol && Cross(c, a, x) >= -tol;
  };
  auto isEar = [&](long b) {
    const long a = prev[b], c = next[b];
    if (!convex(b)) return false;  // reflex or flat corner
    const P2 &pa = q[a], &pb = q[b], &pc = q[c];
    const double grow = 1 + 3 * tol / Cross(pa, pb, pc);
    const double gx = (pa.x + pb.x + pc.x) / 3, gy = (pa.y + pb.y + pc.y) / 3;
    double loX = gx, hiX = gx, loY = gy, hiY = gy;
    for (const P2* v : {&pa, &pb, &pc}) {
      loX = std::fmin(loX, gx + grow * (v->x - gx));
      hiX = std::fmax(hiX, gx + grow * (v->x - gx));
      loY = std::fmin(loY, gy + grow * (v->y - gy));
      hiY = std::fmax(hiY, gy + grow * (v->y - gy));
    }
    const long x0 = std::max(0L, cellX(loX) - 1), x1 = std::min(columns - 1, cellX(hiX) + 1);
    const long y0 = std::max(0L, cellY(loY) - 1), y1 = std::min(rows - 1, cellY(hiY) + 1);
    for (long cy = y0; cy <= y1; ++cy)
      for (long cx = x0; cx <= x1; ++cx)
        for (long x : cells[static_cast<size_t>(cy * columns + cx)]) {
          if (gone[x] || x == a || x == b || x == c) continue;
          const P2& px = q[x];
          const bool atCorner =
              (px.x == pa.x && px.y == pa.y) || (px.x == pb.x && px.y == pb.y) || (px.x == pc.x && px.y == pc.y);
          if (!atCorner && inside(pa, pb, pc, px)) return false;
        }
    return true;
  };
  long misses = 0;
  while (left > 3 && misses < left) {
    if (!isEar(at)) {
      at = next[at];
      ++misses;
      continue;
    }
    const long a = prev[at], c = next[at];
    out.push_back(a);
    out.push_back(at);
    out.push_back(c);
    gone[at] = 1;
    next[a] = c;
    prev[c] = a;
    --left;
    list(a);
    list(c);
    if (++cutsSincePacked * 2 > blockers.size()) {
      std::vector<long> kept;
      for (long x : blockers) {
        listed[x] = !gone[x] && !convex(x);
        if (listed[x]) kept.push_back(x);
      }
      blockers.swap(kept);
      grid(blockers.size());
      for (long x : blockers) place(x);
      cutsSincePacked = 0;
    }
    at = a;
    misses = 0;
  }
  // Not a simple polygon when no ear is left: fan what is left.
  const long first = at;
  for (long k = next[first]; next[k] != first; k = next[k]) {
    out.push_back(first);
    out.push_back(k);
    out.push_back(next[k]);
  }
}

}  // namespace

bool BTriangulate::Triangulate(BTri** tris, long* count) {
  if (!tris || !count) return false;
  fCount = 0;
  fTris = nullptr;
  GEOM* g = fGeom;
  const bool usable = g && g->elems && g->sets;

  long word = 0;
  const unsigned long mask = usable ? GEOM_GetGroupBit(g, "backface", &word) : 0;
  auto isBackface = [&](const ELEMENT* e) {
    return mask != 0 && word < g->GroupWords() && (e->groups[word] & mask) != 0;
  };

  long total = 0;
  if (usable) {
    for (long i = 0; i < g->numbElems; ++i) {
      ELEMENT* e = g->ElemAt(i);
      if (!IsCandidate(g, e)) continue;
      if (isBackface(e)) {
        e->flags |= GEOM_ELEM_DELETED;
        continue;
      }
      total += e->numbSets - 2;
    }
  }

  fTris = new BTri[static_cast<size_t>(total)];
  std::vector<long> cut;
  if (usable) {
    for (long i = 0; i < g->numbElems && fCount < total; ++i) {
      const ELEMENT* e = g->ElemAt(i);
      if (!IsCandidate(g, e) || isBackface(e)) continue;
      const long* corners = g->sets + e->start;
      CutPolygon(g, corners, e->numbSets, cut);
      for (size_t k = 0; k + 2 < cut.size() && fCount < total; k += 3) {
        BTri& t = fTris[fCount];
        t.reserved = 0;
        t.v[0] = corners[cut[k]];
        t.v[1] = corners[cut[k + 1]];
        t.v[2] = corners[cut[k + 2]];
        t.elem = i;
        t.index = fCount;
        t.neighbor[0] = t.neighbor[1] = t.neighbor[2] = -1;
        ++fCount;
      }
    }
  }
  *tris = fTris;
  *count = fCount;
  return true;
}
