/*
 * Chooses how finely the edges of a patch are diced and cuts the patch into regions where an
 * edge's sampled steps are too uneven. Finished regions wait in queues, their factors in parallel
 * lists, while a running total of their vertices is kept. Once the patch is split, it is either
 * dropped whole for exceeding the vertex limit or handed to the dicers, which write into the mesh.
 * The queued regions point at the caller's patch, so the queues are emptied before a split call
 * returns. The two regions beside a new cut get the same factor for it, which makes their vertices
 * meet.
 */
#include "scene/subd_split.h"

#include <algorithm>
#include <cmath>

#include "scene/camera.h"
#include "scene/mesh.h"
#include "scene/subd_patch.h"
#include "util/util_transform.h"

namespace zav {

namespace {

/* splits nest no deeper than this */
const int SPLIT_MAX_DEPTH = 32;

float len2(const float2& a)
{
	return sqrtf(a.x * a.x + a.y * a.y);
}

// The right parameter triangle as an equilateral one, so that limits of a
// triangle's edges follow their real proportions.
float2 right_to_equilateral(float2 P)
{
	// (1, 0) stays put and (0, 1) goes to (0.5, 0.866), so all three edges of the unit triangle
	// get length 1. Unchanged, the slanted edge would measure 1.41 and get a higher limit than the
	// other two.
	const float2 A = make_float2(1.0f, 0.5f);
	const float2 B = make_float2(0.0f, 0.86602545f);
	return make_float2(A.x * P.x + A.y * P.y, B.x * P.x + B.y * P.y);
}

// A segment count from a float estimate: rounded up; a count too large to
// hold saturates (the limits cut it down), one that is not a number is 0.
int ceil_to_factor(float x)
{
	const float largest = (float)(1 << 30);
	// Both tests are negated so that a value that is not a number is caught here and never reaches
	// the cast.
	if (!(x > 0.0f)) return 0;
	if (!(x < largest)) return 1 << 30;
	return (int)ceilf(x);
}

// The limit is spread over parameter length: with max_t = 4096, an edge of length 0.25 may have
// 1024 segments. Limits thus shrink along with the regions.
int edge_limit(int max_t, float2 a, float2 b)
{
	const float l = (float)max_t * len2(b - a);
	if (!(l < (float)(1 << 30))) return 1 << 30;
	return (int)l;
}

// A limit below 2 replaces any factor by 1, DSPLIT_NON_UNIFORM included, so very short edges ask
// for no further cuts. With a higher limit a factor of 0 passes through and is raised to 1 before
// dicing.
int limited(int factor, int limit)
{
	return (limit < 2) ? 1 : std::min(factor, limit);
}

}  // namespace

// The converted corners serve only to measure lengths; the region itself keeps its own. A limit
// depends on nothing but max_t and the edge's length, so two regions sharing an edge cut it down
// alike.
void limit_edge_factors(const QuadDice::SubPatch& sub, QuadDice::EdgeFactors& ef, int max_t)
{
	float2 P00 = sub.uv00, P01 = sub.uv01, P10 = sub.uv10, P11 = sub.uv11;

	if (sub.patch->is_triangle()) {
		P00 = right_to_equilateral(P00);
		P01 = right_to_equilateral(P01);
		P10 = right_to_equilateral(P10);
		P11 = right_to_equilateral(P11);
	}

	const int tu0 = edge_limit(max_t, P00, P10);
	const int tu1 = edge_limit(max_t, P01, P11);
	const int tv0 = edge_limit(max_t, P00, P01);
	const int tv1 = edge_limit(max_t, P10, P11);

	ef.u_edge0 = limited(ef.u_edge0, tu0);
	ef.u_edge1 = limited(ef.u_edge1, tu1);
	ef.v_edge0 = limited(ef.v_edge0, tv0);
	ef.v_edge1 = limited(ef.v_edge1, tv1);
}

DiagSplit::DiagSplit(const SubdParams& params_)
    : params(params_), over_budget(false), waiting_verts(0), waiting_over_budget(false)
{
}

// max_verts may be set higher, but the dicers hand out vertex indices as int.
uint64_t DiagSplit::vertex_limit() const
{
	return (uint64_t)std::min(params.max_verts, (size_t)INT_MAX);
}

// Nothing is diced while a patch is being split, so the mesh's size plus the waiting total is what
// dicing would reach. Landing exactly on the limit is allowed.
void DiagSplit::weigh_waiting(uint64_t verts)
{
	waiting_verts += verts;
	if ((uint64_t)params.mesh->verts.size() + waiting_verts > vertex_limit()) waiting_over_budget = true;
}

// Has to run between splitting and dicing, also because it resets the running total for the next
// patch. Returns true when the patch was dropped: the queues are empty, the mesh is as it was, and
// over_budget is set and stays set for later patches.
bool DiagSplit::drop_over_budget()
{
	/* counted before anything is diced: a tiny dicing rate must not take
	 * the memory the regions would need first */
	const uint64_t limit = vertex_limit();
	uint64_t verts = (uint64_t)params.mesh->verts.size();
	bool over = waiting_over_budget || verts > limit;
	waiting_verts = 0;
	waiting_over_budget = false;

	for (size_t i = 0; i < quad_edge_factors.size() && !over; i++) {
		// A copy, raised to 1 just as the dicing loops do; a factor of 0 would count too few
		// vertices.
		QuadDice::EdgeFactors ef = quad_edge_factors[i];
		ef.u_edge0 = std::max(ef.u_edge0, 1);
		ef.u_edge1 = std::max(ef.u_edge1, 1);
		ef.v_edge0 = std::max(ef.v_edge0, 1);
		ef.v_edge1 = std::max(ef.v_edge1, 1);
		verts += QuadDice::vertex_count(ef);
		over = verts > limit;
	}
	for (size_t i = 0; i < triangle_edge_factors.size() && !over; i++) {
		TriangleDice::EdgeFactors ef = triangle_edge_factors[i];
		ef.edge_u = std::max(ef.edge_u, 1);
		ef.edge_v = std::max(ef.edge_v, 1);
		ef.edge_w = std::max(ef.edge_w, 1);
		verts += TriangleDice::vertex_count(ef);
		over = verts > limit;
	}

	if (!over) return false;

	quad_subpatches.clear();
	quad_edge_factors.clear();
	triangle_subpatches.clear();
	triangle_edge_factors.clear();
	over_budget = true;
	return true;
}

// The clamp to 0..30 keeps the shift within an int; the default level_limit of 12 gives 4096.
int DiagSplit::max_edge_factor() const
{
	return 1 << std::max(0, std::min(params.level_limit, 30));
}

// Weighs a region and queues it. The raised copy serves the count only: the queue keeps the
// factors as they came, and the dicing loop raises them itself. Region and factors must go in
// together because they are paired by index. Once the limit is passed nothing more is queued, as
// the patch will be dropped anyway.
void DiagSplit::dispatch(QuadDice::SubPatch& sub, QuadDice::EdgeFactors& ef)
{
	if (waiting_over_budget) return;
	QuadDice::EdgeFactors raised = ef;
	raised.u_edge0 = std::max(raised.u_edge0, 1);
	raised.u_edge1 = std::max(raised.u_edge1, 1);
	raised.v_edge0 = std::max(raised.v_edge0, 1);
	raised.v_edge1 = std::max(raised.v_edge1, 1);
	weigh_waiting(QuadDice::vertex_count(raised));
	quad_subpatches.push_back(sub);
	quad_edge_factors.push_back(ef);
}

// Splitting a triangle yields quads, so a triangle patch puts at most one region in this queue.
void DiagSplit::dispatch(TriangleDice::SubPatch& sub, TriangleDice::EdgeFactors& ef)
{
	if (waiting_over_budget) return;
	TriangleDice::EdgeFactors raised = ef;
	raised.edge_u = std::max(raised.edge_u, 1);
	raised.edge_v = std::max(raised.edge_v, 1);
	raised.edge_w = std::max(raised.edge_w, 1);
	weigh_waiting(TriangleDice::vertex_count(raised));
	triangle_subpatches.push_back(sub);
	triangle_edge_factors.push_back(ef);
}

// Only the camera needs world space; without one, lengths are measured in the patch's own space.
float3 DiagSplit::to_world(Patch* patch, float2 uv)
{
	float3 P;
	patch->eval(&P, nullptr, nullptr, nullptr, uv.x, uv.y);
	if (params.camera) P = transform_point(&params.object_to_world, P);
	return P;
}

// Estimates an edge's segment count from samples at equal parameter steps. tmin follows the summed
// length, tmax assumes every step were as long as the longest. With 3 samples, steps of 0.25 and
// 0.5 and a dicing_rate of 0.125, tmin is 6 and tmax 8; the gap of 2 exceeds a split_limit of 1,
// so the edge is DSPLIT_NON_UNIFORM. Two steps of 0.25 give 4 for both, and 4 is returned.
int DiagSplit::T(Patch* patch, float2 Pstart, float2 Pend)
{
	const int n = params.edge_samples;
	// Fewer than two samples span no length, and n - 1 below would divide by zero.
	if (n < 2) return 0;

	float3 Plast = make_float3(0.0f, 0.0f, 0.0f);
	float Lsum = 0.0f;
	float Lmax = 0.0f;

	for (int i = 0; i < n; i++) {
		const float t = (float)i / (float)(n - 1);
		const float3 P = to_world(patch, Pstart + (Pend - Pstart) * t);

		if (i > 0) {
			float L;
			if (!params.camera) {
				L = len(P - Plast);
			}
			else {
				// With a camera the step is measured in units of pixel_width, taken at the step's
				// midpoint.
				const float pixel_width = params.camera->world_to_raster_size((P + Plast) * 0.5f);
				L = len(P - Plast) / pixel_width;
			}
			Lsum += L;
			Lmax = std::max(L, Lmax);
		}

		Plast = P;
	}

	const int tmin = ceil_to_factor(Lsum * (1.0f / params.dicing_rate));
	const int tmax = ceil_to_factor((float)(n - 1) * Lmax * (1.0f / params.dicing_rate));

	if (tmax - tmin > params.split_limit) return DSPLIT_NON_UNIFORM;

	return tmax;
}

// Cuts an edge at *P and gives each part its factor. A non-uniform edge is halved and both halves
// are estimated afresh. A uniform one is cut at a vertex it would have anyway: t = 5 is cut at 2/5
// into 2 and 3 segments, so a neighbour that leaves the edge whole still has its vertices at the
// same points. With t of 0 or 1 the cut falls on Pstart.
void DiagSplit::partition_edge(Patch* patch, float2* P, int* t0, int* t1, float2 Pstart, float2 Pend, int t)
{
	if (t == DSPLIT_NON_UNIFORM) {
		*P = (Pstart + Pend) * 0.5f;
		*t0 = T(patch, Pstart, *P);
		*t1 = T(patch, *P, Pend);
	}
	else {
		/* cut on one of the edge's own segment boundaries */
		const int I = (int)floorf((float)t * 0.5f);
		*P = Pstart + (Pend - Pstart) * ((t == 0) ? 0.0f : (float)I / (float)t);
		*t0 = I;
		*t1 = t - I;
	}
}

// A triangle with uniform edges is queued whole. One non-uniform edge is enough to cut it into
// three quads, which from then on are split as quads.
void DiagSplit::split(TriangleDice::SubPatch& sub, TriangleDice::EdgeFactors& ef, int depth)
{
	/* the patch is left out already: its regions need not be found */
	if (waiting_over_budget) return;

	// Factors of 1 replace any DSPLIT_NON_UNIFORM still there, so the region can be diced and the
	// recursion ends.
	if (depth > SPLIT_MAX_DEPTH) {
		ef.edge_u = 1;
		ef.edge_v = 1;
		ef.edge_w = 1;
		dispatch(sub, ef);
		return;
	}

	if (ef.edge_u == DSPLIT_NON_UNIFORM || ef.edge_v == DSPLIT_NON_UNIFORM || ef.edge_w == DSPLIT_NON_UNIFORM) {
		/* three quads around the centre of the edges' cut points */
		QuadDice::EdgeFactors ef0, ef1, ef2;
		float2 Pu, Pv, Pw;

		// Each call fills factors of two quads: the first part of the edge belongs to the quad at
		// its start corner, the second to the one at its end corner.
		partition_edge(sub.patch, &Pu, &ef1.v_edge0, &ef2.u_edge0, sub.corner_w, sub.corner_v, ef.edge_u);
		partition_edge(sub.patch, &Pv, &ef0.v_edge0, &ef1.u_edge0, sub.corner_u, sub.corner_w, ef.edge_v);
		partition_edge(sub.patch, &Pw, &ef2.v_edge0, &ef0.u_edge0, sub.corner_v, sub.corner_u, ef.edge_w);

		const float2 Pcenter = (Pv + Pu + Pw) * 0.33333334f;

		// One estimate for each line to the centre, stored in both quads beside it; separate
		// factors could leave their vertices apart.
		const int tsplit01 = T(sub.patch, Pv, Pcenter);
		const int tsplit12 = T(sub.patch, Pu, Pcenter);
		const int tsplit20 = T(sub.patch, Pw, Pcenter);

		ef0.u_edge1 = tsplit01;
		ef0.v_edge1 = tsplit20;

		ef1.u_edge1 = tsplit12;
		ef1.v_edge1 = tsplit01;

		ef2.u_edge1 = tsplit20;
		ef2.v_edge1 = tsplit12;

		// uv00 is a corner of the triangle and uv11 the centre in all three. This order of the cut
		// points gives the quads the triangle's orientation.
		QuadDice::SubPatch sub0 = {sub.patch, sub.corner_u, Pw, Pv, Pcenter};
		QuadDice::SubPatch sub1 = {sub.patch, sub.corner_w, Pv, Pu, Pcenter};
		QuadDice::SubPatch sub2 = {sub.patch, sub.corner_v, Pu, Pw, Pcenter};

		const int max_t = max_edge_factor();
		limit_edge_factors(sub0, ef0, max_t);
		limit_edge_factors(sub1, ef1, max_t);
		limit_edge_factors(sub2, ef2, max_t);

		split(sub0, ef0, depth + 1);
		split(sub1, ef1, depth + 1);
		split(sub2, ef2, depth + 1);
	}
	else {
		dispatch(sub, ef);
	}
}

// Cuts the region in two across its non-uniform edges and recurses into both halves, until no edge
// asks for a cut, the depth runs out or the vertex limit is passed.
void DiagSplit::split(QuadDice::SubPatch& sub, QuadDice::EdgeFactors& ef, int depth)
{
	if (waiting_over_budget) return;

	if (depth > SPLIT_MAX_DEPTH) {
		ef.u_edge0 = 1;
		ef.u_edge1 = 1;
		ef.v_edge0 = 1;
		ef.v_edge1 = 1;
		dispatch(sub, ef);
		return;
	}

	bool split_u = (ef.u_edge0 == DSPLIT_NON_UNIFORM || ef.u_edge1 == DSPLIT_NON_UNIFORM);
	bool split_v = (ef.v_edge0 == DSPLIT_NON_UNIFORM || ef.v_edge1 == DSPLIT_NON_UNIFORM);

	/* both: alternate */
	if (split_u && split_v) {
		// Odd depths cut along u, even ones along v. The edges not cut now keep DSPLIT_NON_UNIFORM
		// and are seen again by the halves.
		split_u = depth % 2;
		split_v = !split_u;
	}

	if (!split_u && !split_v) {
		dispatch(sub, ef);
		return;
	}

	/* Along u the bottom and top edges are cut and the new edge runs from
	 * one cut to the other; along v the left and right edges. */
	typedef int QuadDice::EdgeFactors::*Edge;
	// Member pointers let one piece of code serve both directions: cut0 and cut1 are the edges
	// being cut, side0 and side1 the ones that stay whole.
	const Edge cut0 = split_u ? &QuadDice::EdgeFactors::u_edge0 : &QuadDice::EdgeFactors::v_edge0;
	const Edge cut1 = split_u ? &QuadDice::EdgeFactors::u_edge1 : &QuadDice::EdgeFactors::v_edge1;
	const Edge side0 = split_u ? &QuadDice::EdgeFactors::v_edge0 : &QuadDice::EdgeFactors::u_edge0;
	const Edge side1 = split_u ? &QuadDice::EdgeFactors::v_edge1 : &QuadDice::EdgeFactors::u_edge1;

	QuadDice::EdgeFactors ef0, ef1;
	float2 P0, P1;

	partition_edge(sub.patch, &P0, &(ef0.*cut0), &(ef1.*cut0), sub.uv00, split_u ? sub.uv10 : sub.uv01, ef.*cut0);
	partition_edge(sub.patch, &P1, &(ef0.*cut1), &(ef1.*cut1), split_u ? sub.uv01 : sub.uv10, sub.uv11, ef.*cut1);

	const int tsplit = T(sub.patch, P0, P1);
	// Each half keeps one old side and gets the new cut as its other; both take the same tsplit.
	ef0.*side0 = ef.*side0;
	ef0.*side1 = tsplit;
	ef1.*side0 = tsplit;
	ef1.*side1 = ef.*side1;

	QuadDice::SubPatch sub0, sub1;
	if (split_u) {
		sub0 = {sub.patch, sub.uv00, P0, sub.uv01, P1};
		sub1 = {sub.patch, P0, sub.uv10, P1, sub.uv11};
	}
	else {
		sub0 = {sub.patch, sub.uv00, sub.uv10, P0, P1};
		sub1 = {sub.patch, P0, P1, sub.uv01, sub.uv11};
	}

	const int max_t = max_edge_factor();
	limit_edge_factors(sub0, ef0, max_t);
	limit_edge_factors(sub1, ef1, max_t);

	split(sub0, ef0, depth + 1);
	split(sub1, ef1, depth + 1);
}

// Splits the whole unit square, then dices everything queued or nothing. The patch is not needed
// after the return, so it may live on the caller's stack.
void DiagSplit::split_quad(Patch* patch)
{
	QuadDice::SubPatch sub_split;
	QuadDice::EdgeFactors ef_split;

	sub_split.patch = patch;
	sub_split.uv00 = make_float2(0.0f, 0.0f);
	sub_split.uv10 = make_float2(1.0f, 0.0f);
	sub_split.uv01 = make_float2(0.0f, 1.0f);
	sub_split.uv11 = make_float2(1.0f, 1.0f);

	ef_split.u_edge0 = T(patch, sub_split.uv00, sub_split.uv10);
	ef_split.u_edge1 = T(patch, sub_split.uv01, sub_split.uv11);
	ef_split.v_edge0 = T(patch, sub_split.uv00, sub_split.uv01);
	ef_split.v_edge1 = T(patch, sub_split.uv10, sub_split.uv11);

	limit_edge_factors(sub_split, ef_split, max_edge_factor());

	split(sub_split, ef_split);

	if (drop_over_budget()) return;

	dice_waiting_quads();
}

void DiagSplit::dice_waiting_quads()
{
	QuadDice dice(params);

	for (size_t i = 0; i < quad_subpatches.size(); i++) {
		QuadDice::SubPatch& sub = quad_subpatches[i];
		QuadDice::EdgeFactors& ef = quad_edge_factors[i];

		// T may have returned 0, but the dicers divide by these factors and need at least 1.
		ef.u_edge0 = std::max(ef.u_edge0, 1);
		ef.u_edge1 = std::max(ef.u_edge1, 1);
		ef.v_edge0 = std::max(ef.v_edge0, 1);
		ef.v_edge1 = std::max(ef.v_edge1, 1);

		dice.dice(sub, ef);
	}

	// Regions left here would be diced again with the next patch, through a pointer to this one.
	quad_subpatches.clear();
	quad_edge_factors.clear();
}

// Ends with either one triangle region or a set of quads waiting, so both queues are diced.
void DiagSplit::split_triangle(Patch* patch)
{
	TriangleDice::SubPatch sub_split;
	TriangleDice::EdgeFactors ef_split;

	sub_split.patch = patch;
	sub_split.corner_u = make_float2(1.0f, 0.0f);
	sub_split.corner_v = make_float2(0.0f, 1.0f);
	sub_split.corner_w = make_float2(0.0f, 0.0f);

	ef_split.edge_u = T(patch, sub_split.corner_v, sub_split.corner_w);
	ef_split.edge_v = T(patch, sub_split.corner_w, sub_split.corner_u);
	ef_split.edge_w = T(patch, sub_split.corner_u, sub_split.corner_v);

	/* limit the factors like a quad region's, on the equilateral triangle */
	float2 Pu = sub_split.corner_u, Pv = sub_split.corner_v, Pw = sub_split.corner_w;
	// Done here because limit_edge_factors takes quad regions only; the measure is the same.
	if (patch->is_triangle()) {
		Pu = right_to_equilateral(Pu);
		Pv = right_to_equilateral(Pv);
		Pw = right_to_equilateral(Pw);
	}
	const int max_t = max_edge_factor();
	ef_split.edge_u = limited(ef_split.edge_u, edge_limit(max_t, Pv, Pw));
	ef_split.edge_v = limited(ef_split.edge_v, edge_limit(max_t, Pw, Pu));
	ef_split.edge_w = limited(ef_split.edge_w, edge_limit(max_t, Pu, Pv));

	split(sub_split, ef_split);

	if (drop_over_budget()) return;

	TriangleDice dice(params);

	for (size_t i = 0; i < triangle_subpatches.size(); i++) {
		TriangleDice::SubPatch& sub = triangle_subpatches[i];
		TriangleDice::EdgeFactors& ef = triangle_edge_factors[i];

		ef.edge_u = std::max(ef.edge_u, 1);
		ef.edge_v = std::max(ef.edge_v, 1);
		ef.edge_w = std::max(ef.edge_w, 1);

		dice.dice(sub, ef);
	}

	triangle_subpatches.clear();
	triangle_edge_factors.clear();

	/* the quads of split triangles */
	dice_waiting_quads();
}

}  // namespace zav
