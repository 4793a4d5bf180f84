// The edge list of a mesh, however it is built, is the list as defined: one
// record per element side in element order, each side with both vertices in
// the mesh registered in the vertex-pair table in that order, and the two
// records a table entry joins each other's twins.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CPB_EdgeList.h"
#include "EdgeListMeshes.h"
#include "GEOM_EdgeList.h"
#include "MEM.h"

namespace {

// One expected edge record, with the corners in walking order, the element it comes from and
// whether that element is a line.
struct Side {
  long a, b, elem;
  bool line;
};

// Works the records out from the element definitions alone, without the library's edge code. An
// element with c corners gives c - 1 sides between neighbours, and a polygon adds the closing one:
// four corners give 4 sides as a polygon but 3 as a line. A polygon with a single corner still
// gives the side (v, v).
std::vector<Side> SidesAsDefined(const GEOM* g) {
  std::vector<Side> out;
  for (long i = 0; i < g->numbElems; ++i) {
    const ELEMENT* e = g->ElemAt(i);
    const long c = e->numbSets;
    // Elements whose corners don't lie wholly inside the sets are passed over. Comparing start
    // with numbSets - c, rather than start + c with numbSets, keeps a huge start from overflowing,
    // and c is known to be positive by then.
    if (e->type == GEOM_ELEM_POINTS || c <= 0 || e->start < 0 || e->start > g->numbSets - c) continue;
    const long* v = g->sets + e->start;
    const bool line = e->type == GEOM_ELEM_LINE;
    for (long k = 0; k + 1 < c; ++k) out.push_back({v[k], v[k + 1], i, line});
    if (e->type == GEOM_ELEM_POLY || e->type == GEOM_ELEM_POLY_O) out.push_back({v[c - 1], v[0], i, false});
  }
  return out;
}

// Compares raw bytes, so entries must agree in every field. A failed ASSERT leaves just this
// helper; the caller carries on with its next check.
template <class A>
void ExpectSameArray(const A& got, const A& want, const char* what) {
  ASSERT_EQ(want.mCount, got.mCount) << what;
  for (int i = 0; i < want.mCount; ++i)
    ASSERT_EQ(0, std::memcmp(&want.mData[i], &got.mData[i], sizeof(want.mData[i]))) << what << " " << i;
}

TEST(EdgeListBuild, EveryMeshKindGivesTheListAsDefined) {
  for (const edgelisttest::MeshCase& c : edgelisttest::Cases()) {
    SCOPED_TRACE(c.name);
    geomtest::Mesh m;
    c.build(m.g);
    if (c.damage) c.damage(m.g);
    const std::vector<Side> sides = SidesAsDefined(m.g);
    const long nv = m.g->numbVerts;
    CPB_EdgeList table;
    ASSERT_TRUE(table.Begin(static_cast<unsigned>(nv)));
    // r counts skipped sides too, so the number stored in the table stays equal to the record's
    // index even after a side with a vertex outside the mesh.
    for (size_t r = 0; r < sides.size(); ++r) {
      const Side& s = sides[r];
      if (s.a >= 0 && s.a < nv && s.b >= 0 && s.b < nv) {
        ASSERT_TRUE(table.AddEdge(static_cast<unsigned>(s.a), static_cast<unsigned>(s.b),
                                  static_cast<unsigned>(s.elem), static_cast<unsigned>(r)));
      }
    }
    table.End();
    std::vector<int32_t> twin(sides.size(), -1);
    for (int k = 0; k < table.mValues.mCount; ++k) {
      const CPB_EdgeList::SValue& v = table.mValues.mData[k];
      // A negative second means that one side alone uses the pair. Both its records keep -1, and
      // the value must not be used as an index.
      if (v.second < 0) continue;
      twin[static_cast<size_t>(v.first)] = v.second;
      twin[static_cast<size_t>(v.second)] = v.first;
    }

    EDGELIST* l = EDGE_BuildEdgeList(m.g);
    ASSERT_NE(nullptr, l);
    // The count has to be right while the list still holds no records.
    EXPECT_EQ(static_cast<long>(sides.size()), EDGE_RecordCount(l, m.g)) << "before the records are made";
    ASSERT_TRUE(EDGE_MakeRecords(l, m.g));
    ASSERT_EQ(static_cast<long>(sides.size()), l->numbEdges);
    EXPECT_EQ(l->numbEdges, MEM_NumbBlocks(l->edges));
    for (int32_t i = 0; i < l->numbEdges; ++i) {
      const EDGE& e = l->edges[i];
      const Side& s = sides[static_cast<size_t>(i)];
      ASSERT_EQ(static_cast<int32_t>(s.a), e.a) << i;
      ASSERT_EQ(static_cast<int32_t>(s.b), e.b) << i;
      ASSERT_EQ(static_cast<int32_t>(s.elem), e.elem) << i;
      ASSERT_EQ(s.line ? EDGE_FLAG_LINE : 0u, e.flags) << i;
      ASSERT_EQ(i, e.index);
      ASSERT_EQ(twin[static_cast<size_t>(i)], e.twinIndex) << i;
      ASSERT_EQ(e.twinIndex >= 0 ? &l->edges[e.twinIndex] : nullptr, e.twin) << i;
      ASSERT_EQ(i > 0 ? &l->edges[i - 1] : nullptr, e.prev) << i;
      ASSERT_EQ(i + 1 < l->numbEdges ? &l->edges[i + 1] : nullptr, e.next) << i;
    }
    ExpectSameArray(l->pairTable->mEdges, table.mEdges, "pair records");
    ExpectSameArray(l->pairTable->mValues, table.mValues, "pair values");
    ExpectSameArray(l->pairTable->mLinks, table.mLinks, "pair links");
    ExpectSameArray(l->pairTable->mFirstLinks, table.mFirstLinks, "first links");
    EDGE_FreeEdgeList(l);
  }
}

}  // namespace
