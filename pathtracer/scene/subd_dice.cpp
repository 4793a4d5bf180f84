/*
 * Turns one region of a patch into triangles, writing positions and normals straight into the
 * mesh's arrays. A dice call first makes room for its vertices, then evaluates the patch at the
 * corners, along the edges and inside, and ties the edge vertices to the inside with bands of
 * triangles. Both dicers share one writer, whose running index numbers the new vertices. The quad
 * dicer computes indices ahead from that numbering, so its vertices must be added in exactly the
 * sequence it assumes. Regions share no vertices: each adds its own, even along a common edge.
 */
#include "scene/subd_dice.h"

#include <algorithm>
#include <cmath>

#include "scene/mesh.h"
#include "scene/subd_patch.h"

namespace zav {

namespace {

float2 lerp2(const float2& a, const float2& b, float t)
{
	return a + (b - a) * t;
}

}  // namespace

/* Edge dice */

EdgeDice::EdgeDice(const SubdParams& params_)
    : params(params_), vertex_positions(nullptr), vertex_normals(nullptr), next_vertex(0), next_triangle(0)
{
	params.mesh->attributes.add(STD_N);
	if (params.ptex) {
		params.mesh->attributes.add(STD_PTEX_UV);
		params.mesh->attributes.add(STD_PTEX_FACE_ID);
	}
}

// Starts a new run at the mesh's present end, so what earlier regions wrote stays. The array
// pointers are null until this has run and are fetched after mesh->reserve, which may move the
// arrays; a dicer therefore comes through here before it adds a vertex.
void EdgeDice::reserve(int num_verts, int num_triangles)
{
	Mesh* mesh = params.mesh;

	// Read before mesh->reserve, which may change the sizes: the old sizes are the first free
	// indices.
	next_vertex = mesh->verts.size();
	next_triangle = mesh->triangles.size();

	/* The mesh's curves stay: dicing adds triangles only. */
	mesh->reserve((int)next_vertex + num_verts, (int)next_triangle + num_triangles, (int)mesh->curves.size(),
	              (int)mesh->curve_keys.size());

	Attribute* attr_vN = mesh->attributes.add(STD_N);
	vertex_positions = mesh->verts.data();
	vertex_normals = attr_vN->data_float3();
}

// Takes uv in the patch's own parameters, not the region's. Returns the index written, which the
// dicers collect into rows for stitching.
int EdgeDice::add_vert(Patch* patch, float2 uv)
{
	Mesh* mesh = params.mesh;

	/* The reservations count every vertex; should one ever fall short the
	 * arrays grow instead of being overrun. */
	if (next_vertex >= mesh->verts.size()) {
		mesh->verts.resize(next_vertex + 1);
		// The attributes have to follow the new vertex count before a normal is written at this
		// index, and both pointers may be stale after the growth.
		mesh->attributes.reserve();
		vertex_positions = mesh->verts.data();
		vertex_normals = mesh->attributes.add(STD_N)->data_float3();
	}

	float3 P, N;
	patch->eval(&P, nullptr, nullptr, &N, uv.x, uv.y);

	vertex_positions[next_vertex] = P;
	if (vertex_normals) vertex_normals[next_vertex] = N;

	if (params.ptex) {
		mesh->attributes.reserve();
		Attribute* attr_ptex_uv = mesh->attributes.add(STD_PTEX_UV);
		attr_ptex_uv->data_float3()[next_vertex] = make_float3(uv.x, uv.y, 0.0f);
		/* re-sizing may have moved the normals */
		vertex_normals = mesh->attributes.add(STD_N)->data_float3();
	}

	return (int)next_vertex++;
}

void EdgeDice::add_triangle(Patch* patch, int v0, int v1, int v2)
{
	Mesh* mesh = params.mesh;
	mesh->add_triangle(v0, v1, v2, params.shader, params.smooth, false);

	if (params.ptex) {
		mesh->attributes.reserve();
		Attribute* attr_ptex_face_id = mesh->attributes.add(STD_PTEX_FACE_ID);
		// A patch that does not override ptex_face_id stores -1. next_triangle has to advance in
		// step with the mesh's triangles, or the ids would land on the wrong ones.
		attr_ptex_face_id->data_float()[next_triangle] = (float)patch->ptex_face_id();
		vertex_normals = mesh->attributes.add(STD_N)->data_float3();
	}

	next_triangle++;
}

// Walks both rows at once. Each pass advances one row by one vertex, so the band gets
// (inner.size() - 1) + (outer.size() - 1) triangles: rows of 2 and 4 vertices give 1 + 3 = 4. Both
// rows must run in the same direction and hold vertices already written, because the choice of
// diagonal reads their positions.
void EdgeDice::stitch_triangles(Patch* patch, vector<int>& outer, vector<int>& inner)
{
	// A row of a single vertex is fine: the other row then fans out around it, as happens with a
	// quad grid of one inner vertex.
	if (inner.size() == 0 || outer.size() == 0) return;

	const float3* P = params.mesh->verts.data();
	size_t i = 0, j = 0;

	while (i + 1 < inner.size() || j + 1 < outer.size()) {
		const int v0 = inner[i], v1 = outer[j];
		int v2;

		// Once a row is used up only the other can advance. Testing this first also keeps the
		// reads at i + 1 and j + 1 below inside the rows.
		if (j + 1 == outer.size()) {
			v2 = inner[++i];
		}
		else if (i + 1 == inner.size()) {
			v2 = outer[++j];
		}
		else {
			/* the shorter diagonal; one that is not a number counts as longer */
			const float3 a = P[inner[i]] - P[outer[j + 1]];
			const float3 b = P[outer[j]] - P[inner[i + 1]];
			// d1 belongs to the edge that a step along outer would create, d2 to that of a step
			// along inner; equal lengths advance inner.
			const float d1 = dot(a, a), d2 = dot(b, b);
			if (d1 >= d2)
				v2 = inner[++i];
			else
				v2 = outer[++j];
		}

		add_triangle(patch, v0, v1, v2);
	}
}

/* Quad dice */

QuadDice::QuadDice(const SubdParams& params_) : EdgeDice(params_) {}

// An edge adds one vertex fewer than its factor, and the four left over are the corners. Factors
// 3, 2, 4, 4 give Mu = 3, Mv = 4 and 13 + 2 * 3 = 19 vertices: 4 corners, 2 + 1 + 3 + 3 on the
// edges and 6 inside.
void QuadDice::reserve(EdgeFactors& ef, int Mu, int Mv)
{
	EdgeDice::reserve(ef.u_edge0 + ef.u_edge1 + ef.v_edge0 + ef.v_edge1 + (Mu - 1) * (Mv - 1), 0);
}

// Bilinear in the four corners, so a region need not be a rectangle in parameter space; the quads
// cut from a triangle are not.
float2 QuadDice::map_uv(SubPatch& sub, float u, float v)
{
	/* map (u, v) of the region to the patch's parameters */
	const float2 d0 = lerp2(sub.uv00, sub.uv01, v);
	const float2 d1 = lerp2(sub.uv10, sub.uv11, v);
	return lerp2(d0, d1, u);
}

int QuadDice::add_vert(SubPatch& sub, float u, float v)
{
	return EdgeDice::add_vert(sub.patch, map_uv(sub, u, v));
}

// The order is fixed: uv00, uv10, uv01, uv11 become offset + 0 to offset + 3, and the side
// functions name the corners by these numbers.
void QuadDice::add_corners(SubPatch& sub)
{
	EdgeDice::add_vert(sub.patch, sub.uv00);
	EdgeDice::add_vert(sub.patch, sub.uv10);
	EdgeDice::add_vert(sub.patch, sub.uv01);
	EdgeDice::add_vert(sub.patch, sub.uv11);
}

void QuadDice::add_grid(SubPatch& sub, int Mu, int Mv, int offset)
{
	/* grid vertex (i, j) for 0 < i < Mu and 0 < j < Mv */
	const float du = 1.0f / (float)Mu;
	const float dv = 1.0f / (float)Mv;
	// Row by row behind the four corners. With Mu = 3, (1, 1) is offset + 4, (2, 1) is offset + 5
	// and (1, 2) is offset + 6.
	auto g = [&](int i, int j) { return offset + 4 + (i - 1) + (j - 1) * (Mu - 1); };

	for (int j = 1; j < Mv; j++) {
		for (int i = 1; i < Mu; i++) {
			add_vert(sub, (float)i * du, (float)j * dv);

			// The last column and row start no cell. The triangles name vertices of the next row
			// before these are added, which works because the indices follow from the formula
			// alone.
			if (i < Mu - 1 && j < Mv - 1) {
				add_triangle(sub.patch, g(i, j), g(i + 1, j), g(i + 1, j + 1));
				add_triangle(sub.patch, g(i, j), g(i + 1, j + 1), g(i, j + 1));
			}
		}
	}
}

// Collects the edge at v = 0 (side 0) or v = 1 (side 1) and the grid row next to it, both by
// rising u. Corners and grid vertices exist already and are only named; the tu - 1 points between
// the corners are new. tu may differ from Mu, and stitch_triangles evens that out.
void QuadDice::add_side_u(SubPatch& sub, vector<int>& outer, vector<int>& inner, int Mu, int Mv, int tu, int side,
                          int offset)
{
	outer.clear();
	inner.clear();

	/* set verts on the edge of the patch */
	outer.push_back(offset + ((side) ? 2 : 0));

	const float dx = 1.0f / (float)tu;
	for (int i = 1; i < tu; i++) {
		const float u = (float)i * dx;
		const float v = (side) ? 1.0f : 0.0f;
		outer.push_back(add_vert(sub, u, v));
	}

	outer.push_back(offset + ((side) ? 3 : 1));

	/* and the row of the grid beside it */
	const int j = (side) ? Mv - 1 : 1;
	for (int i = 1; i < Mu; i++) inner.push_back(offset + 4 + (i - 1) + (j - 1) * (Mu - 1));
}

// The same for the edge at u = 0 or u = 1. The grid vertices beside it form a column, so their
// indices lie Mu - 1 apart.
void QuadDice::add_side_v(SubPatch& sub, vector<int>& outer, vector<int>& inner, int Mu, int Mv, int tv, int side,
                          int offset)
{
	outer.clear();
	inner.clear();

	outer.push_back(offset + ((side) ? 1 : 0));

	const float dy = 1.0f / (float)tv;
	for (int j = 1; j < tv; j++) {
		const float u = (side) ? 1.0f : 0.0f;
		const float v = (float)j * dy;
		outer.push_back(add_vert(sub, u, v));
	}

	outer.push_back(offset + ((side) ? 3 : 2));

	const int i = (side) ? Mu - 1 : 1;
	for (int j = 1; j < Mv; j++) inner.push_back(offset + 4 + (i - 1) + (j - 1) * (Mu - 1));
}

// The sum that reserve makes, in 64 bits so that large factors do not wrap it. Mu and Mv must be
// chosen exactly as in dice, or the count and the vertices really added drift apart.
uint64_t QuadDice::vertex_count(const EdgeFactors& ef)
{
	const uint64_t Mu = (uint64_t)std::max(2, std::max(ef.u_edge0, ef.u_edge1));
	const uint64_t Mv = (uint64_t)std::max(2, std::max(ef.v_edge0, ef.v_edge1));
	return (uint64_t)ef.u_edge0 + (uint64_t)ef.u_edge1 + (uint64_t)ef.v_edge0 + (uint64_t)ef.v_edge1 +
	       (Mu - 1) * (Mv - 1);
}

// The lower bound of 2 gives the grid at least one vertex to stitch the sides to: factors of 1 all
// round make four corners, one inner vertex and four triangles.
void QuadDice::dice(SubPatch& sub, EdgeFactors& ef)
{
	/* the grid inside is as fine as the finer of each pair of edges */
	const int Mu = std::max(2, std::max(ef.u_edge0, ef.u_edge1));
	const int Mv = std::max(2, std::max(ef.v_edge0, ef.v_edge1));

	// Read before reserve, so it equals the next_vertex that reserve sets; the index arithmetic of
	// the grid and the sides rests on it.
	const int offset = (int)params.mesh->verts.size();
	reserve(ef, Mu, Mv);

	add_corners(sub);
	add_grid(sub, Mu, Mv, offset);

	vector<int> outer, inner;

	add_side_u(sub, outer, inner, Mu, Mv, ef.u_edge0, 0, offset);
	stitch_triangles(sub.patch, outer, inner);

	add_side_u(sub, outer, inner, Mu, Mv, ef.u_edge1, 1, offset);
	// The rows are swapped for the v = 1 and u = 0 sides, where the grid lies on the other hand of
	// the walking direction. The swap keeps these triangles oriented like the grid's.
	stitch_triangles(sub.patch, inner, outer);

	add_side_v(sub, outer, inner, Mu, Mv, ef.v_edge0, 0, offset);
	stitch_triangles(sub.patch, inner, outer);

	add_side_v(sub, outer, inner, Mu, Mv, ef.v_edge1, 1, offset);
	stitch_triangles(sub.patch, outer, inner);
}

/* Triangle dice */

TriangleDice::TriangleDice(const SubdParams& params_) : EdgeDice(params_) {}

// A ring at m has three corners and m - 1 vertices on each side, 3 m in all, and an even M ends in
// a centre vertex. M = 4 gives one ring of 6 plus the centre, besides the edge vertices.
void TriangleDice::reserve(EdgeFactors& ef, int M)
{
	int num_verts = ef.edge_u + ef.edge_v + ef.edge_w;

	for (int m = M - 2; m > 0; m -= 2) num_verts += 3 + (m - 1) * 3;

	if (!(M & 1)) num_verts++;

	EdgeDice::reserve(num_verts, 0);
}

float2 TriangleDice::map_uv(SubPatch& sub, float2 uv)
{
	/* map barycentric (u, v) of the region to the patch's parameters */
	const float w = 1.0f - uv.x - uv.y;
	return sub.corner_u * uv.x + sub.corner_v * uv.y + sub.corner_w * w;
}

int TriangleDice::add_vert(SubPatch& sub, float2 uv)
{
	return EdgeDice::add_vert(sub.patch, map_uv(sub, uv));
}

// Works inwards: each round builds a smaller ring, stitches it to the one outside and takes its
// place. The sides run head to tail, v to w, w to u, u to v, so unlike the quad's sides they all
// stitch with the same argument order.
void TriangleDice::add_grid(SubPatch& sub, EdgeFactors& ef, int M)
{
	/* outer corners */
	vector<int> outer_u, outer_v, outer_w;

	const int corner_u = add_vert(sub, make_float2(1.0f, 0.0f));
	const int corner_v = add_vert(sub, make_float2(0.0f, 1.0f));
	const int corner_w = add_vert(sub, make_float2(0.0f, 0.0f));

	/* outer edges */
	outer_u.push_back(corner_v);
	outer_v.push_back(corner_w);
	outer_w.push_back(corner_u);

	// Edge points follow each edge's own factor, not M; a factor of 1 adds none and leaves the two
	// corners.
	for (int i = 1; i < ef.edge_u; i++)
		outer_u.push_back(add_vert(sub, lerp2(make_float2(0.0f, 1.0f), make_float2(0.0f, 0.0f),
		                                      (float)i / (float)ef.edge_u)));
	for (int i = 1; i < ef.edge_v; i++)
		outer_v.push_back(add_vert(sub, lerp2(make_float2(0.0f, 0.0f), make_float2(1.0f, 0.0f),
		                                      (float)i / (float)ef.edge_v)));
	for (int i = 1; i < ef.edge_w; i++)
		outer_w.push_back(add_vert(sub, lerp2(make_float2(1.0f, 0.0f), make_float2(0.0f, 1.0f),
		                                      (float)i / (float)ef.edge_w)));

	outer_u.push_back(corner_w);
	outer_v.push_back(corner_u);
	outer_w.push_back(corner_v);

	/* inner rings */
	int m = M - 2;
	for (; m > 0; m -= 2) {
		vector<int> inner_u, inner_v, inner_w;

		// For M = 5 the rings m = 3 and m = 1 have their corners at 0.6 and 0.2 of the way from
		// the centre to the region's corners.
		const float t0 = (float)m * (1.0f / (float)M);
		const float2 center = make_float2(1.0f / 3.0f, 1.0f / 3.0f);

		/* 3 corner vertices */
		const float2 p_u = lerp2(center, make_float2(1.0f, 0.0f), t0);
		const float2 p_v = lerp2(center, make_float2(0.0f, 1.0f), t0);
		const float2 p_w = lerp2(center, make_float2(0.0f, 0.0f), t0);

		const int corner_u_ = add_vert(sub, p_u);
		const int corner_v_ = add_vert(sub, p_v);
		const int corner_w_ = add_vert(sub, p_w);

		/* 3 sides */
		inner_u.push_back(corner_v_);
		inner_v.push_back(corner_w_);
		inner_w.push_back(corner_u_);

		for (int i = 1; i < m; i++) {
			/* add vertices between corners */
			const float t1 = (float)i * (1.0f / (float)m);

			inner_u.push_back(add_vert(sub, lerp2(p_v, p_w, t1)));
			inner_v.push_back(add_vert(sub, lerp2(p_w, p_u, t1)));
			inner_w.push_back(add_vert(sub, lerp2(p_u, p_v, t1)));
		}

		inner_u.push_back(corner_w_);
		inner_v.push_back(corner_u_);
		inner_w.push_back(corner_v_);

		/* stitch together inner/outer with triangles */
		stitch_triangles(sub.patch, outer_u, inner_u);
		stitch_triangles(sub.patch, outer_v, inner_v);
		stitch_triangles(sub.patch, outer_w, inner_w);

		outer_u = inner_u;
		outer_v = inner_v;
		outer_w = inner_w;
	}

	/* fill up last part */
	if (m == -1) {
		/* single triangle */
		add_triangle(sub.patch, outer_w[0], outer_u[0], outer_v[0]);
	}
	else {
		/* center vertex + up to 6 triangles */
		const int center = add_vert(sub, make_float2(1.0f / 3.0f, 1.0f / 3.0f));

		// M is even here and a side has at most three vertices: the last ring had m = 2, or with M
		// = 2 the sides are the region's edges, whose factors are then 1 or 2.
		add_triangle(sub.patch, outer_w[0], outer_w[1], center);
		/* a ring of edge factor 1 has only two vertices per side */
		if (outer_w.size() > 2) add_triangle(sub.patch, outer_w[1], outer_w[2], center);

		add_triangle(sub.patch, outer_u[0], outer_u[1], center);
		if (outer_u.size() > 2) add_triangle(sub.patch, outer_u[1], outer_u[2], center);

		add_triangle(sub.patch, outer_v[0], outer_v[1], center);
		if (outer_v.size() > 2) add_triangle(sub.patch, outer_v[1], outer_v[2], center);
	}
}

int TriangleDice::ring_count(const EdgeFactors& ef)
{
	/* The ring count follows the longest edge, scaled so that the rings'
	 * triangles come out about as large as the edge steps. */
	const float S = 0.75983566f;
	// A longest edge of 5 gives 3.8, so M = 4; factors of 1 all round give M = 1, the single
	// triangle.
	return std::max(1, (int)std::ceil(S * (float)std::max(ef.edge_u, std::max(ef.edge_v, ef.edge_w))));
}

uint64_t TriangleDice::vertex_count(const EdgeFactors& ef)
{
	/* as reserve counts them, without its int sums */
	const uint64_t M = (uint64_t)ring_count(ef);
	uint64_t count = (uint64_t)ef.edge_u + (uint64_t)ef.edge_v + (uint64_t)ef.edge_w;
	/* rings m = M - 2, M - 4, ... > 0 hold 3 m vertices each */
	if (M > 2) {
		// M = 7 has 3 rings from m = 5 down to m = 1: 3 * 3 * (5 + 1) / 2 = 27, the same as 15 + 9
		// + 3. Without the guard, M - 2 would wrap for M = 1.
		const uint64_t rings = (M - 1) / 2;
		const uint64_t m_first = M - 2, m_last = M - 2 * rings;
		count += 3 * rings * (m_first + m_last) / 2;
	}
	if (!(M & 1)) count++;
	return count;
}

// Needs no offset, unlike the quad dicer: add_grid works with the indices that add_vert returns.
void TriangleDice::dice(SubPatch& sub, EdgeFactors& ef)
{
	const int M = ring_count(ef);

	reserve(ef, M);
	add_grid(sub, ef, M);
}

}  // namespace zav
