#pragma once

// Adaptive splitting: for every edge of a patch region an edge factor (the
// number of segments that makes each about dicing_rate long, on screen when
// a camera is given) is estimated; an edge whose length is spread too
// unevenly is non-uniform, and regions with such an edge are split
// recursively until every edge has a plain count. The regions are then
// diced into the parameters' mesh.

#include "scene/subd_dice.h"
#include "util/util_types.h"
#include "util/util_vector.h"

namespace zav {

class Patch;

/* the edge factor of an edge that must be split */
#define DSPLIT_NON_UNIFORM -1

// Limits the factors of a region's edges to max_t times their parametric
// length; an edge whose limit is below 2 gets factor 1.
void limit_edge_factors(const QuadDice::SubPatch& sub, QuadDice::EdgeFactors& ef, int max_t);

class DiagSplit {
public:
	vector<QuadDice::SubPatch> quad_subpatches;
	vector<QuadDice::EdgeFactors> quad_edge_factors;
	vector<TriangleDice::SubPatch> triangle_subpatches;
	vector<TriangleDice::EdgeFactors> triangle_edge_factors;
	SubdParams params;
	// Set when a patch was left out because dicing it would have taken the
	// mesh past the parameters' max_verts.
	bool over_budget;

	explicit DiagSplit(const SubdParams& params);

	void split_quad(Patch* patch);
	void split_triangle(Patch* patch);

	void dispatch(QuadDice::SubPatch& sub, QuadDice::EdgeFactors& ef);
	void dispatch(TriangleDice::SubPatch& sub, TriangleDice::EdgeFactors& ef);

	float3 to_world(Patch* patch, float2 uv);
	int T(Patch* patch, float2 Pstart, float2 Pend);
	void partition_edge(Patch* patch, float2* P, int* t0, int* t1, float2 Pstart, float2 Pend, int t);

	void split(TriangleDice::SubPatch& sub, TriangleDice::EdgeFactors& ef, int depth = 0);
	void split(QuadDice::SubPatch& sub, QuadDice::EdgeFactors& ef, int depth = 0);

private:
	// 2 to the power of the level limit.
	int max_edge_factor() const;
	// Dices the waiting quad regions (factors raised to at least 1) and
	// empties their lists.
	void dice_waiting_quads();
	// True, with every waiting region dropped and over_budget set, when
	// the waiting regions would take the mesh past max_verts.
	bool drop_over_budget();
	// Adds a waiting region's vertices to the patch's count.
	void weigh_waiting(uint64_t verts);
	// The limit a patch's vertices are weighed against.
	uint64_t vertex_limit() const;

	// The vertices the regions dispatched for the current patch dice into,
	// and whether they would take the mesh past the limit: then splitting
	// and dispatching stop, the patch being left out anyway.
	uint64_t waiting_verts;
	bool waiting_over_budget;
};

}  // namespace zav
