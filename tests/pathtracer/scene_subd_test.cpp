// Subdivision: patches, dicing of patch regions, adaptive splitting, the
// control mesh and the tessellation of meshes into the splitter's mesh.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "scene/camera.h"
#include "scene/mesh.h"
#include "scene/subd_dice.h"
#include "scene/subd_mesh.h"
#include "scene/subd_patch.h"
#include "scene/subd_split.h"

namespace zav {
namespace {

void expect_near3(const float3& a, const float3& b, float eps = 1e-5f)
{
	EXPECT_NEAR(a.x, b.x, eps);
	EXPECT_NEAR(a.y, b.y, eps);
	EXPECT_NEAR(a.z, b.z, eps);
}

bool finite3(const float3& a)
{
	return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z);
}

LinearQuadPatch unit_quad()
{
	LinearQuadPatch patch;
	patch.corners[0] = make_float3(0, 0, 0);
	patch.corners[1] = make_float3(1, 0, 0);
	patch.corners[2] = make_float3(0, 1, 0);
	patch.corners[3] = make_float3(1, 1, 0);
	for (float3& n : patch.corner_normals) n = make_float3(0, 0, 1);
	return patch;
}

// A patch that counts its evaluations and is a straight line along x of
// the given length, evenly parametrised in u.
class LinePatch : public Patch {
public:
	explicit LinePatch(float length_) : length(length_) {}
	void eval(float3* P, float3* dPdu, float3* dPdv, float3* N, float u, float v) override
	{
		*P = make_float3(u * length, v * length, 0.0f);
		if (dPdu && dPdv) {
			*dPdu = make_float3(length, 0, 0);
			*dPdv = make_float3(0, length, 0);
		}
		if (N) *N = make_float3(0, 0, 1);
	}
	BoundBox bound() override { return BoundBox(make_float3(0.0f), make_float3(length, length, 0.0f)); }
	float length;
};

// A patch whose u edge is sampled at points 0, 0.12 and 0.64 along x.
class UnevenPatch : public Patch {
public:
	void eval(float3* P, float3*, float3*, float3* N, float u, float v) override
	{
		/* piecewise: 0.12 over the first half of u, 0.52 over the second */
		const float x = (u <= 0.5f) ? 0.24f * u : 0.12f + 1.04f * (u - 0.5f);
		*P = make_float3(x, v * 0.1f, 0.0f);
		if (N) *N = make_float3(0, 0, 1);
	}
	BoundBox bound() override { return BoundBox(make_float3(0.0f), make_float3(0.64f, 0.1f, 0.0f)); }
};

/* Patches */

TEST(PtSubdPatchTest, LinearQuadInterpolatesCornersAndTangents)
{
	LinearQuadPatch patch = unit_quad();
	patch.corners[3] = make_float3(2, 2, 0);

	struct Case {
		float u, v;
		float3 P;
	} cases[] = {
	    {0, 0, make_float3(0, 0, 0)}, {1, 0, make_float3(1, 0, 0)},      {0, 1, make_float3(0, 1, 0)},
	    {1, 1, make_float3(2, 2, 0)}, {0.5f, 0.5f, make_float3(0.75f, 0.75f, 0)},
	};
	for (const Case& c : cases) {
		float3 P, dPdu, dPdv, N;
		patch.eval(&P, &dPdu, &dPdv, &N, c.u, c.v);
		expect_near3(P, c.P);
		expect_near3(dPdu, make_float3(1 + c.v, c.v, 0));
		expect_near3(dPdv, make_float3(c.u, 1 + c.u, 0));
		expect_near3(N, make_float3(0, 0, 1));
	}
	EXPECT_FALSE(patch.is_triangle());
	EXPECT_EQ(patch.ptex_face_id(), -1);
	const BoundBox b = patch.bound();
	expect_near3(b.min, make_float3(0, 0, 0));
	expect_near3(b.max, make_float3(2, 2, 0));
}

TEST(PtSubdPatchTest, TangentsAreWrittenOnlyWhenBothAreAsked)
{
	LinearQuadPatch patch = unit_quad();
	float3 P, dPdu = make_float3(7, 7, 7);
	patch.eval(&P, &dPdu, nullptr, nullptr, 0.5f, 0.5f);
	expect_near3(dPdu, make_float3(7, 7, 7));
}

TEST(PtSubdPatchTest, LinearTriangleCornersAreBarycentric)
{
	LinearTrianglePatch patch;
	patch.corners[0] = make_float3(1, 0, 0);
	patch.corners[1] = make_float3(0, 2, 0);
	patch.corners[2] = make_float3(0, 0, 3);
	for (float3& n : patch.corner_normals) n = make_float3(0, 1, 0);

	struct Case {
		float u, v;
		int corner;
	} cases[] = {{1, 0, 0}, {0, 1, 1}, {0, 0, 2}};
	for (const Case& c : cases) {
		float3 P, dPdu, dPdv, N;
		patch.eval(&P, &dPdu, &dPdv, &N, c.u, c.v);
		expect_near3(P, patch.corners[c.corner]);
		expect_near3(dPdu, make_float3(1, 0, -3));
		expect_near3(dPdv, make_float3(0, 2, -3));
		expect_near3(N, make_float3(0, 1, 0));
	}
	EXPECT_TRUE(patch.is_triangle());
	EXPECT_EQ(patch.ptex_face_id(), -1);
}

TEST(PtSubdPatchTest, BicubicEndsAndTangents)
{
	BicubicPatch patch;
	for (int j = 0; j < 4; j++)
		for (int i = 0; i < 4; i++)
			patch.control_points[4 * j + i] = make_float3((float)i, (float)j, (float)(i * j % 3));

	float3 P, dPdu, dPdv, N;
	patch.eval(&P, &dPdu, &dPdv, &N, 0, 0);
	expect_near3(P, patch.control_points[0]);
	expect_near3(dPdu, patch.control_points[1] - patch.control_points[0]);
	expect_near3(dPdv, patch.control_points[4] - patch.control_points[0]);
	expect_near3(N, normalize(cross(dPdu, dPdv)));

	patch.eval(&P, &dPdu, &dPdv, nullptr, 1, 1);
	expect_near3(P, patch.control_points[15]);

	// Without N each tangent asked for is written on its own.
	float3 only_u = make_float3(9, 9, 9);
	patch.eval(&P, &only_u, nullptr, nullptr, 0, 0);
	expect_near3(only_u, patch.control_points[1] - patch.control_points[0]);
	EXPECT_EQ(patch.ptex_face_id(), -1);
}

TEST(PtSubdPatchTest, BicubicOfABilinearGridEvaluatesLikeTheBilinearPatch)
{
	LinearQuadPatch quad = unit_quad();
	quad.corners[1] = make_float3(2, 0, 1);
	quad.corners[3] = make_float3(3, 2, -1);

	BicubicPatch cubic;
	for (int j = 0; j < 4; j++)
		for (int i = 0; i < 4; i++) {
			float3 P;
			quad.eval(&P, nullptr, nullptr, nullptr, i / 3.0f, j / 3.0f);
			cubic.control_points[4 * j + i] = P;
		}

	for (float u : {0.0f, 0.3f, 0.7f, 1.0f})
		for (float v : {0.0f, 0.5f, 0.9f}) {
			float3 a, b;
			quad.eval(&a, nullptr, nullptr, nullptr, u, v);
			cubic.eval(&b, nullptr, nullptr, nullptr, u, v);
			expect_near3(a, b, 1e-5f);
		}
}

TEST(PtSubdPatchTest, ZeroCornerNormalsGiveTheTangentNormal)
{
	LinearQuadPatch quad = unit_quad();
	for (float3& n : quad.corner_normals) n = make_float3(0, 0, 0);
	float3 P, N;
	quad.eval(&P, nullptr, nullptr, &N, 0.25f, 0.75f);
	expect_near3(N, make_float3(0, 0, 1));

	LinearTrianglePatch tri;
	tri.corners[0] = make_float3(0, 0, 0);
	tri.corners[1] = make_float3(0, 1, 0);
	tri.corners[2] = make_float3(0, 0, 1);
	for (float3& n : tri.corner_normals) n = make_float3(0, 0, 0);
	tri.eval(&P, nullptr, nullptr, &N, 0.2f, 0.2f);
	expect_near3(N, normalize(cross(tri.corners[0] - tri.corners[2], tri.corners[1] - tri.corners[2])));

	// Normals far below or above the float range's comfortable middle
	// still come out as unit vectors.
	for (float scale : {1e-21f, 1e-30f, 1e25f, 1e37f}) {
		for (float3& n : quad.corner_normals) n = make_float3(scale, scale, 0);
		quad.eval(&P, nullptr, nullptr, &N, 0.5f, 0.5f);
		EXPECT_NEAR(len(N), 1.0f, 1e-6f) << scale;
		expect_near3(N, make_float3(0.70710677f, 0.70710677f, 0));
	}
	BicubicPatch tiny;
	for (int k = 0; k < 16; k++)
		tiny.control_points[k] = make_float3((float)(k % 4) * 1e-21f, (float)(k / 4) * 1e-21f, 0);
	tiny.eval(&P, nullptr, nullptr, &N, 0.5f, 0.5f);
	expect_near3(N, make_float3(0, 0, 1));

	// Control points that are not numbers still give a finite normal.
	tiny.control_points[5] = make_float3(NAN, 0, 0);
	tiny.eval(&P, nullptr, nullptr, &N, 0.5f, 0.5f);
	EXPECT_TRUE(finite3(N));

	// A patch without area has no direction at all: still a finite normal.
	for (float3& c : tri.corners) c = make_float3(1, 1, 1);
	tri.eval(&P, nullptr, nullptr, &N, 0.2f, 0.2f);
	EXPECT_TRUE(finite3(N));
	EXPECT_NEAR(len(N), 1.0f, 1e-6f);
}

/* Control mesh */

class SubdMeshTest : public ::testing::Test {
protected:
	Mesh mesh;
};

TEST_F(SubdMeshTest, FacesOfThreeOrFourIndices)
{
	SubdMesh subd;
	for (int i = 0; i < 4; i++) EXPECT_EQ(subd.add_vert(make_float3((float)i, 0, 0))->index, i);

	const int five[5] = {0, 1, 2, 3, 0};
	EXPECT_EQ(subd.add_face(five, 5), nullptr);
	EXPECT_EQ(subd.add_face(five, 2), nullptr);
	EXPECT_EQ(subd.faces.size(), 0u);

	SubdFace* tri = subd.add_face(0, 1, 2);
	ASSERT_NE(tri, nullptr);
	EXPECT_EQ(tri->index, 0);
	EXPECT_EQ(tri->vertex_count, 3);
	SubdFace* quad = subd.add_face(0, 1, 2, 3);
	ASSERT_NE(quad, nullptr);
	EXPECT_EQ(quad->index, 1);
	EXPECT_EQ(quad->vertex_count, 4);
	EXPECT_EQ(quad->vertex_indices[3], 3);
	EXPECT_TRUE(subd.finish());
}

TEST_F(SubdMeshTest, QuadFaceCornersFollowTheOutline)
{
	// a, b, c, d: c lands at (1, 1) and d at (0, 1).
	SubdMesh subd;
	subd.add_vert(make_float3(0, 0, 0));  // a
	subd.add_vert(make_float3(1, 0, 0));  // b
	subd.add_vert(make_float3(1, 1, 0));  // c
	subd.add_vert(make_float3(0, 1, 0));  // d
	subd.add_face(0, 1, 2, 3);

	// Factors all 1: the region's four corners are the patch corners.
	SubdParams params(&mesh, 0);
	params.dicing_rate = 100.0f;
	DiagSplit split(params);
	subd.tessellate(&split);
	ASSERT_EQ(mesh.verts.size(), 5u);
	expect_near3(mesh.verts[0], make_float3(0, 0, 0));
	expect_near3(mesh.verts[1], make_float3(1, 0, 0));
	expect_near3(mesh.verts[2], make_float3(0, 1, 0));  // d at (0, 1)
	expect_near3(mesh.verts[3], make_float3(1, 1, 0));  // c at (1, 1)
	EXPECT_EQ(mesh.triangles.size(), 4u);
	EXPECT_TRUE(split.quad_subpatches.empty());
}

TEST_F(SubdMeshTest, FacesNamingMissingVerticesAreLeftOut)
{
	SubdMesh subd;
	subd.add_vert(make_float3(0, 0, 0));
	subd.add_vert(make_float3(1, 0, 0));
	subd.add_vert(make_float3(0, 1, 0));
	subd.add_face(0, 1, 7);
	subd.add_face(0, 1, -1, 2);
	subd.add_face(0, 1, 2);

	SubdParams params(&mesh, 0);
	params.dicing_rate = 100.0f;
	DiagSplit split(params);
	subd.tessellate(&split);
	EXPECT_EQ(mesh.verts.size(), 3u);
	EXPECT_EQ(mesh.triangles.size(), 1u);
}

/* Dicing */

struct DiceCount {
	size_t verts, triangles;
};

DiceCount dice_quad(Mesh& mesh, QuadDice::EdgeFactors ef, bool ptex = false)
{
	LinearQuadPatch patch = unit_quad();
	SubdParams params(&mesh, 3, true, ptex);
	QuadDice dice(params);
	QuadDice::SubPatch sub = {&patch, make_float2(0, 0), make_float2(1, 0), make_float2(0, 1), make_float2(1, 1)};
	const size_t v0 = mesh.verts.size(), t0 = mesh.triangles.size();
	dice.dice(sub, ef);
	EXPECT_EQ(dice.next_vertex, mesh.verts.size());
	return {mesh.verts.size() - v0, mesh.triangles.size() - t0};
}

DiceCount dice_triangle(Mesh& mesh, TriangleDice::EdgeFactors ef)
{
	LinearTrianglePatch patch;
	patch.corners[0] = make_float3(1, 0, 0);
	patch.corners[1] = make_float3(0, 1, 0);
	patch.corners[2] = make_float3(0, 0, 0);
	for (float3& n : patch.corner_normals) n = make_float3(0, 0, 1);
	SubdParams params(&mesh, 0);
	TriangleDice dice(params);
	TriangleDice::SubPatch sub = {&patch, make_float2(1, 0), make_float2(0, 1), make_float2(0, 0)};
	const size_t v0 = mesh.verts.size(), t0 = mesh.triangles.size();
	dice.dice(sub, ef);
	EXPECT_EQ(dice.next_vertex, mesh.verts.size());
	return {mesh.verts.size() - v0, mesh.triangles.size() - t0};
}

// Every triangle uses existing, distinct vertices and the diced area is
// the region's area (no holes, no overlaps) for a flat patch of area `area`.
void expect_watertight(const Mesh& mesh, float area)
{
	float sum = 0.0f;
	for (const Mesh::Triangle& t : mesh.triangles) {
		for (int k = 0; k < 3; k++) {
			ASSERT_GE(t.v[k], 0);
			ASSERT_LT((size_t)t.v[k], mesh.verts.size());
		}
		EXPECT_NE(t.v[0], t.v[1]);
		EXPECT_NE(t.v[1], t.v[2]);
		EXPECT_NE(t.v[0], t.v[2]);
		sum += 0.5f * len(cross(mesh.verts[t.v[1]] - mesh.verts[t.v[0]], mesh.verts[t.v[2]] - mesh.verts[t.v[0]]));
	}
	EXPECT_NEAR(sum, area, 1e-4f);
}

TEST(PtSubdDiceTest, QuadCounts)
{
	struct Case {
		int u0, u1, v0, v1;
		size_t verts, triangles;
	} cases[] = {
	    {1, 1, 1, 1, 5, 4},
	    // Mu 4, Mv 3: 4 corners, 6 grid vertices, 3 + 1 + 0 + 2 edge vertices.
	    {4, 2, 1, 3, 16, 0},
	    {2, 2, 2, 2, 9, 8},
	    {3, 3, 3, 3, 16, 18},
	};
	for (const Case& c : cases) {
		Mesh mesh;
		const DiceCount n = dice_quad(mesh, {c.u0, c.u1, c.v0, c.v1});
		EXPECT_EQ(n.verts, c.verts) << c.u0 << c.u1 << c.v0 << c.v1;
		if (c.triangles) {
			EXPECT_EQ(n.triangles, c.triangles) << c.u0 << c.u1 << c.v0 << c.v1;
		}
		expect_watertight(mesh, 1.0f);
		for (uint s : mesh.shader) EXPECT_EQ(s, 3u);
		for (uchar s : mesh.smooth) EXPECT_TRUE(s);
	}
}

TEST(PtSubdDiceTest, QuadBottomEdgeFollowsItsFactor)
{
	Mesh mesh;
	dice_quad(mesh, {4, 2, 1, 3});
	// After 4 corners and 6 grid vertices come the bottom edge's three.
	for (int k = 1; k <= 3; k++) expect_near3(mesh.verts[9 + k], make_float3(k * 0.25f, 0, 0));
	const Attribute* N = mesh.attributes.find(STD_N);
	ASSERT_NE(N, nullptr);
	for (size_t i = 0; i < mesh.verts.size(); i++)
		expect_near3(((Attribute*)N)->data_float3()[i], make_float3(0, 0, 1));
}

TEST(PtSubdDiceTest, TriangleCounts)
{
	struct Case {
		int u, v, w;
		size_t verts, triangles;
	} cases[] = {
	    {1, 1, 1, 3, 1},
	    {2, 2, 2, 7, 6},
	    {4, 4, 4, 12 + 6 + 1, 0},  // M = 4: one ring of m = 2, then a centre
	    {5, 1, 1, 7 + 6 + 1, 0},   // M = 4, the outer u side has six entries
	    {3, 3, 3, 9 + 3, 0},       // M = 3: a ring of m = 1 and a last triangle
	};
	for (const Case& c : cases) {
		Mesh mesh;
		const DiceCount n = dice_triangle(mesh, {c.u, c.v, c.w});
		EXPECT_EQ(n.verts, c.verts) << c.u << c.v << c.w;
		if (c.triangles) {
			EXPECT_EQ(n.triangles, c.triangles) << c.u << c.v << c.w;
		}
		expect_watertight(mesh, 0.5f);
	}
}

TEST(PtSubdDiceTest, SingleTriangleIsTheThreeCorners)
{
	Mesh mesh;
	dice_triangle(mesh, {1, 1, 1});
	ASSERT_EQ(mesh.triangles.size(), 1u);
	// (cu, cv, cw)
	EXPECT_EQ(mesh.triangles[0].v[0], 0);
	EXPECT_EQ(mesh.triangles[0].v[1], 1);
	EXPECT_EQ(mesh.triangles[0].v[2], 2);
}

TEST(PtSubdDiceTest, RegionsAppendToTheSameMesh)
{
	Mesh mesh;
	dice_quad(mesh, {1, 1, 1, 1});
	const DiceCount n = dice_quad(mesh, {2, 2, 2, 2});
	EXPECT_EQ(n.verts, 9u);
	EXPECT_EQ(mesh.verts.size(), 14u);
	for (const Mesh::Triangle& t : mesh.triangles)
		for (int k = 0; k < 3; k++) EXPECT_LT((size_t)t.v[k], mesh.verts.size());
}

TEST(PtSubdDiceTest, DicingKeepsTheMeshCurves)
{
	Mesh mesh;
	mesh.add_curve_key(make_float3(0, 0, 0), 0.1f);
	mesh.add_curve_key(make_float3(0, 0, 1), 0.1f);
	mesh.add_curve(0, 2, 0);
	dice_quad(mesh, {1, 1, 1, 1});
	EXPECT_EQ(mesh.curves.size(), 1u);
	EXPECT_EQ(mesh.curve_keys.size(), 2u);
}

TEST(PtSubdDiceTest, PtexAttributes)
{
	Mesh mesh;
	dice_quad(mesh, {1, 1, 1, 1}, true);
	Attribute* uv = mesh.attributes.find(STD_PTEX_UV);
	Attribute* face = mesh.attributes.find(STD_PTEX_FACE_ID);
	ASSERT_NE(uv, nullptr);
	ASSERT_NE(face, nullptr);
	const float3 expected[5] = {make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(0, 1, 0),
	                            make_float3(1, 1, 0), make_float3(0.5f, 0.5f, 0)};
	for (int i = 0; i < 5; i++) expect_near3(uv->data_float3()[i], expected[i]);
	for (size_t t = 0; t < mesh.triangles.size(); t++) EXPECT_EQ(face->data_float()[t], -1.0f);
}

TEST(PtSubdDiceTest, StitchingAnEmptyRowAddsNothing)
{
	Mesh mesh;
	SubdParams params(&mesh, 0);
	EdgeDice dice(params);
	LinearQuadPatch patch = unit_quad();
	vector<int> empty, row = {0, 1};
	dice.stitch_triangles(&patch, row, empty);
	dice.stitch_triangles(&patch, empty, row);
	EXPECT_TRUE(mesh.triangles.empty());
}

/* Splitting */

TEST(PtSubdSplitTest, EdgeFactorFromLength)
{
	Mesh mesh;
	SubdParams params(&mesh, 0);
	DiagSplit split(params);

	// A straight, even edge of length 0.95 at 3 samples: 10 segments.
	LinePatch line(0.95f);
	EXPECT_EQ(split.T(&line, make_float2(0, 0), make_float2(1, 0)), 10);
	// Steps of 0.12 and 0.52: t_min 7, t_max 11: non-uniform.
	UnevenPatch uneven;
	EXPECT_EQ(split.T(&uneven, make_float2(0, 0), make_float2(1, 0)), DSPLIT_NON_UNIFORM);
	split.params.split_limit = 4;
	EXPECT_EQ(split.T(&uneven, make_float2(0, 0), make_float2(1, 0)), 11);
	// A point-like edge needs no segment.
	EXPECT_EQ(split.T(&line, make_float2(0.5f, 0), make_float2(0.5f, 0)), 0);
	// Fewer than two samples measure nothing.
	split.params.edge_samples = 1;
	EXPECT_EQ(split.T(&line, make_float2(0, 0), make_float2(1, 0)), 0);
}

TEST(PtSubdSplitTest, UnusableRatesDoNotOverflow)
{
	Mesh mesh;
	SubdParams params(&mesh, 0);
	params.level_limit = 3;
	LinePatch line(1.0f);
	struct Case {
		float rate;
		int factor;     /* of a unit edge */
		size_t verts;   /* of the diced unit square */
	} cases[] = {
	    {0.0f, 1 << 30, 81},  // endless: saturates, then the level limit (8) holds
	    {1e-30f, 1 << 30, 81},
	    {-1.0f, 0, 5},        // nothing measurable: factor 1 when diced
	    {NAN, 0, 5},
	};
	for (const Case& c : cases) {
		params.dicing_rate = c.rate;
		DiagSplit split(params);
		EXPECT_EQ(split.T(&line, make_float2(0, 0), make_float2(1, 0)), c.factor) << c.rate;
		split.split_quad(&line);
		EXPECT_EQ(mesh.verts.size(), c.verts) << c.rate;
		mesh.clear();
	}
}

TEST(PtSubdSplitTest, PartitionEdge)
{
	Mesh mesh;
	SubdParams params(&mesh, 0);
	DiagSplit split(params);
	LinePatch line(0.95f);

	struct Case {
		int t;
		float at;
		int t0, t1;
	} cases[] = {{7, 3.0f / 7.0f, 3, 4}, {1, 0.0f, 0, 1}, {10, 0.5f, 5, 5}, {0, 0.0f, 0, 0}};
	for (const Case& c : cases) {
		float2 P;
		int t0, t1;
		split.partition_edge(&line, &P, &t0, &t1, make_float2(0, 0), make_float2(1, 0), c.t);
		EXPECT_FLOAT_EQ(P.x, c.at) << c.t;
		EXPECT_EQ(t0, c.t0) << c.t;
		EXPECT_EQ(t1, c.t1) << c.t;
	}

	// A non-uniform edge is cut in the middle and each half measured.
	float2 P;
	int t0, t1;
	split.partition_edge(&line, &P, &t0, &t1, make_float2(0, 0), make_float2(1, 0), DSPLIT_NON_UNIFORM);
	EXPECT_FLOAT_EQ(P.x, 0.5f);
	EXPECT_EQ(t0, 5);
	EXPECT_EQ(t1, 5);
}

TEST(PtSubdSplitTest, LimitEdgeFactors)
{
	LinePatch line(1.0f);
	struct Case {
		float2 uv10;
		int factor, max_t, expected;
	} cases[] = {
	    {make_float2(1, 0), 10000, 4096, 4096},                      // a unit edge: 4096 at most
	    {make_float2(1.0f / 4096.0f, 0), 5, 4096, 1},                // limit 1: factor 1
	    {make_float2(1.0f / 4096.0f, 0), DSPLIT_NON_UNIFORM, 4096, 1},  // and no more splitting
	    {make_float2(0.5f, 0), DSPLIT_NON_UNIFORM, 4096, DSPLIT_NON_UNIFORM},
	    {make_float2(0.5f, 0), 7, 4096, 7},
	};
	for (const Case& c : cases) {
		QuadDice::SubPatch sub = {&line, make_float2(0, 0), c.uv10, make_float2(0, 1), make_float2(1, 1)};
		QuadDice::EdgeFactors ef = {c.factor, 3, 3, 3};
		limit_edge_factors(sub, ef, c.max_t);
		EXPECT_EQ(ef.u_edge0, c.expected) << c.uv10.x << " " << c.factor;
		EXPECT_EQ(ef.u_edge1, 3);
	}

	// On a triangle patch the corners are mapped to an equilateral triangle
	// first: the diagonal (0, 0)-(1, 1) grows from sqrt(2) to sqrt(3).
	LinearTrianglePatch tri;
	QuadDice::SubPatch sub = {&tri, make_float2(0, 0), make_float2(1, 1), make_float2(0, 1), make_float2(1, 1)};
	QuadDice::EdgeFactors ef = {1000, 1000, 1000, 1000};
	limit_edge_factors(sub, ef, 64);
	EXPECT_EQ(ef.u_edge0, 110);  // int(64 x 1.732)
	sub.patch = &line;
	ef = {1000, 1000, 1000, 1000};
	limit_edge_factors(sub, ef, 64);
	EXPECT_EQ(ef.u_edge0, 90);  // int(64 x 1.414)
}

TEST(PtSubdSplitTest, NonUniformQuadIsCutAlongVFirst)
{
	Mesh mesh;
	SubdParams params(&mesh, 0);
	DiagSplit split(params);
	LinePatch line(1.0f);

	QuadDice::SubPatch sub = {&line, make_float2(0, 0), make_float2(1, 0), make_float2(0, 1), make_float2(1, 1)};
	QuadDice::EdgeFactors ef = {DSPLIT_NON_UNIFORM, 4, DSPLIT_NON_UNIFORM, 4};
	split.split(sub, ef, 0);
	// Depth 0 cuts along v (the left and right edges); only the lower half
	// keeps the non-uniform bottom edge and is cut along u at depth 1.
	ASSERT_EQ(split.quad_subpatches.size(), 3u);
	EXPECT_FLOAT_EQ(split.quad_subpatches[0].uv01.y, 0.5f);
	EXPECT_FLOAT_EQ(split.quad_subpatches[0].uv10.x, 0.5f);
	EXPECT_FLOAT_EQ(split.quad_subpatches[1].uv00.x, 0.5f);
	EXPECT_FLOAT_EQ(split.quad_subpatches[2].uv00.y, 0.5f);
	EXPECT_FLOAT_EQ(split.quad_subpatches[2].uv10.x, 1.0f);
	for (const QuadDice::EdgeFactors& f : split.quad_edge_factors) {
		EXPECT_GT(f.u_edge0, 0);
		EXPECT_GT(f.v_edge0, 0);
	}
}

TEST(PtSubdSplitTest, TooDeepRegionsAreDicedWithFactorOne)
{
	Mesh mesh;
	SubdParams params(&mesh, 0);
	DiagSplit split(params);
	LinePatch line(1.0f);

	QuadDice::SubPatch sub = {&line, make_float2(0, 0), make_float2(1, 0), make_float2(0, 1), make_float2(1, 1)};
	QuadDice::EdgeFactors ef = {DSPLIT_NON_UNIFORM, 4, 4, 4};
	split.split(sub, ef, 33);
	ASSERT_EQ(split.quad_subpatches.size(), 1u);
	EXPECT_EQ(split.quad_edge_factors[0].u_edge0, 1);
	EXPECT_EQ(split.quad_edge_factors[0].v_edge1, 1);

	TriangleDice::SubPatch tsub = {&line, make_float2(1, 0), make_float2(0, 1), make_float2(0, 0)};
	TriangleDice::EdgeFactors tef = {DSPLIT_NON_UNIFORM, 2, 2};
	split.split(tsub, tef, 33);
	ASSERT_EQ(split.triangle_subpatches.size(), 1u);
	EXPECT_EQ(split.triangle_edge_factors[0].edge_u, 1);
}

TEST(PtSubdSplitTest, NonUniformTriangleBecomesThreeQuads)
{
	Mesh mesh;
	SubdParams params(&mesh, 0);
	DiagSplit split(params);
	LinePatch line(1.0f);

	TriangleDice::SubPatch sub = {&line, make_float2(1, 0), make_float2(0, 1), make_float2(0, 0)};
	TriangleDice::EdgeFactors ef = {DSPLIT_NON_UNIFORM, 4, 6};
	split.split(sub, ef, 0);
	EXPECT_TRUE(split.triangle_subpatches.empty());
	ASSERT_EQ(split.quad_subpatches.size(), 3u);
	// All three meet at the centre of the cut points (0, 0.5), (0.5, 0), (0.5, 0.5).
	for (const QuadDice::SubPatch& q : split.quad_subpatches) {
		EXPECT_NEAR(q.uv11.x, 1.0f / 3.0f, 1e-6f);
		EXPECT_NEAR(q.uv11.y, 1.0f / 3.0f, 1e-6f);
	}
	EXPECT_EQ(split.quad_subpatches[0].uv00, make_float2(1, 0));
	EXPECT_EQ(split.quad_subpatches[1].uv00, make_float2(0, 0));
	EXPECT_EQ(split.quad_subpatches[2].uv00, make_float2(0, 1));
	// The cut edges keep their shares: edge_v (w to u, 4) splits 2 + 2.
	EXPECT_EQ(split.quad_edge_factors[0].v_edge0, 2);
	EXPECT_EQ(split.quad_edge_factors[1].u_edge0, 2);
}

TEST(PtSubdSplitTest, FactorsBelowOneAreRaisedBeforeDicing)
{
	Mesh mesh;
	SubdParams params(&mesh, 0);
	params.edge_samples = 1;  // every factor 0
	DiagSplit split(params);
	LinearQuadPatch quad = unit_quad();
	split.split_quad(&quad);
	EXPECT_EQ(mesh.verts.size(), 5u);
	EXPECT_EQ(mesh.triangles.size(), 4u);

	LinearTrianglePatch tri;
	tri.corners[0] = make_float3(1, 0, 0);
	tri.corners[1] = make_float3(0, 1, 0);
	tri.corners[2] = make_float3(0, 0, 0);
	split.split_triangle(&tri);
	EXPECT_EQ(mesh.verts.size(), 8u);
	EXPECT_EQ(mesh.triangles.size(), 5u);
}

// The vertex counts the splitter weighs a patch by before dicing it are
// the vertices the dicers then add.
TEST(PtSubdDiceTest, VertexCountsAreWhatDicingAdds)
{
	const QuadDice::EdgeFactors quads[] = {{1, 1, 1, 1}, {4, 2, 1, 3}, {7, 7, 1, 9}, {1, 16, 5, 2}};
	for (const QuadDice::EdgeFactors& ef : quads) {
		Mesh mesh;
		QuadDice::EdgeFactors f = ef;
		EXPECT_EQ(dice_quad(mesh, f).verts, QuadDice::vertex_count(ef)) << ef.u_edge0 << " " << ef.u_edge1;
	}
	const TriangleDice::EdgeFactors triangles[] = {{1, 1, 1}, {2, 2, 2}, {4, 4, 4}, {5, 1, 1}, {9, 3, 12}, {1, 1, 30}};
	for (const TriangleDice::EdgeFactors& ef : triangles) {
		Mesh mesh;
		EXPECT_EQ(dice_triangle(mesh, ef).verts, TriangleDice::vertex_count(ef)) << ef.edge_u << " " << ef.edge_w;
	}
}

// A patch that would take its mesh past the vertex limit is left out
// before anything of it is diced, and the splitter says so; the mesh's int
// vertex indices are the limit when none is given, so factors of a high
// level limit no longer make the reservation's sums wrap around.
TEST(PtSubdSplitTest, PatchesPastTheVertexLimitAreLeftOut)
{
	LinearQuadPatch quad = unit_quad();
	LinearTrianglePatch tri;
	tri.corners[0] = make_float3(1, 0, 0);
	tri.corners[1] = make_float3(0, 1, 0);
	tri.corners[2] = make_float3(0, 0, 0);
	struct Case {
		const char* name;
		int level_limit;
		size_t max_verts; /* 0: the default */
		bool triangle;
	} cases[] = {
	    {"quad over a given limit", 12, 1000, false},
	    {"triangle over a given limit", 12, 1000, true},
	    {"quad past int vertices", 30, 0, false},
	    {"triangle past int vertices", 30, 0, true},
	};
	for (const Case& c : cases) {
		Mesh mesh;
		SubdParams params(&mesh, 0);
		params.level_limit = c.level_limit;
		if (c.max_verts != 0) params.max_verts = c.max_verts;
		params.dicing_rate = 0.0f;  // every edge as fine as the level limit lets it be
		DiagSplit split(params);
		if (c.triangle)
			split.split_triangle(&tri);
		else
			split.split_quad(&quad);
		EXPECT_TRUE(split.over_budget) << c.name;
		EXPECT_EQ(mesh.verts.size(), 0u) << c.name;
		EXPECT_EQ(mesh.triangles.size(), 0u) << c.name;
		EXPECT_TRUE(split.quad_subpatches.empty() && split.triangle_subpatches.empty()) << c.name;

		/* a coarse patch still fits, up to the limit exactly */
		split.params.dicing_rate = 100.0f;
		split.params.max_verts = 5;
		split.split_quad(&quad);
		EXPECT_EQ(mesh.verts.size(), 5u) << c.name;
		EXPECT_EQ(mesh.triangles.size(), 4u) << c.name;
	}
}

// A patch whose parametrisation is uneven everywhere, (u^3, v^3), so that
// at a fine dicing rate every region it is split into is non-uniform again
// down to the level limit; it counts its evaluations.
class CubedPatch : public Patch {
public:
	explicit CubedPatch(bool triangle_) : triangle(triangle_) {}
	void eval(float3* P, float3* dPdu, float3* dPdv, float3* N, float u, float v) override
	{
		evaluations++;
		*P = make_float3(u * u * u, v * v * v, 0.0f);
		if (dPdu && dPdv) {
			*dPdu = make_float3(3.0f * u * u, 0, 0);
			*dPdv = make_float3(0, 3.0f * v * v, 0);
		}
		if (N) *N = make_float3(0, 0, 1);
	}
	bool is_triangle() override { return triangle; }
	BoundBox bound() override { return BoundBox(make_float3(0.0f), make_float3(1.0f, 1.0f, 0.0f)); }
	bool triangle;
	size_t evaluations = 0;
};

// Regions are weighed as they are found: once those waiting would take the
// mesh past the vertex limit the splitting stops, instead of first cutting
// the patch into every region down to the level limit (at the default
// limit, millions of them and a gigabyte before the patch is refused).
TEST(PtSubdSplitTest, SplittingStopsOnceTheWaitingRegionsPassTheVertexLimit)
{
	for (const bool triangle : {false, true}) {
		Mesh mesh;
		SubdParams params(&mesh, 0);
		params.dicing_rate = 1e-4f;
		params.level_limit = 10;  // without a stop, about a million regions
		params.max_verts = 1000;
		DiagSplit split(params);
		CubedPatch patch(triangle);
		if (triangle)
			split.split_triangle(&patch);
		else
			split.split_quad(&patch);
		EXPECT_TRUE(split.over_budget) << triangle;
		EXPECT_EQ(mesh.verts.size(), 0u) << triangle;
		EXPECT_TRUE(split.quad_subpatches.empty() && split.triangle_subpatches.empty()) << triangle;
		/* every split measures a few edges at three points; a region dices
		 * into at least five vertices, so the stop comes within about
		 * max_verts / 5 regions */
		EXPECT_LT(patch.evaluations, 20 * params.max_verts) << triangle;

		/* the splitter serves the next patch afresh: a coarse one is diced */
		split.params.dicing_rate = 100.0f;
		LinearQuadPatch quad = unit_quad();
		split.split_quad(&quad);
		EXPECT_EQ(mesh.verts.size(), 5u) << triangle;
		EXPECT_EQ(mesh.triangles.size(), 4u) << triangle;
	}
}

// Positions on the cube's edges, keyed by rounded coordinates.
typedef std::tuple<long, long, long> Key;
Key key_of(const float3& p)
{
	return Key(std::lround(p.x * 1e4), std::lround(p.y * 1e4), std::lround(p.z * 1e4));
}

TEST(PtSubdSplitTest, SubdividedCubeDicesWithoutCracks)
{
	SubdMesh subd;
	for (int i = 0; i < 8; i++) subd.add_vert(make_float3((i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f));
	subd.add_face(0, 1, 3, 2);  // z = -1
	subd.add_face(4, 6, 7, 5);  // z = +1
	subd.add_face(0, 4, 5, 1);  // y = -1
	subd.add_face(2, 3, 7);     // y = +1, as two triangles
	subd.add_face(2, 7, 6);
	subd.add_face(0, 2, 6, 4);  // x = -1
	subd.add_face(1, 5, 7, 3);  // x = +1

	Camera camera;
	camera.width = 64;
	camera.height = 48;
	camera.matrix = transform_translate(make_float3(0.3f, 0.2f, -6.0f));
	camera.update();

	Mesh mesh;
	SubdParams params(&mesh, 0);
	params.camera = &camera;
	params.dicing_rate = 1.5f;
	params.object_to_world = transform_rotate(0.4f, make_float3(0, 1, 0));
	DiagSplit split(params);
	subd.tessellate(&split);

	ASSERT_GT(mesh.triangles.size(), 50u);
	const Attribute* N = mesh.attributes.find(STD_N);
	ASSERT_NE(N, nullptr);
	for (size_t i = 0; i < mesh.verts.size(); i++) EXPECT_TRUE(finite3(((Attribute*)N)->data_float3()[i])) << i;

	// Every vertex on a cube edge (two coordinates at +-1) must be matched
	// by a vertex of the face on the other side of that edge: count the
	// faces each edge position appears in.
	std::map<Key, std::set<int>> faces_at;
	for (const Mesh::Triangle& t : mesh.triangles) {
		const float3 n = cross(mesh.verts[t.v[1]] - mesh.verts[t.v[0]], mesh.verts[t.v[2]] - mesh.verts[t.v[0]]);
		int axis = (std::fabs(n.x) > std::fabs(n.y)) ? ((std::fabs(n.x) > std::fabs(n.z)) ? 0 : 2)
		                                              : ((std::fabs(n.y) > std::fabs(n.z)) ? 1 : 2);
		const float c = (axis == 0) ? mesh.verts[t.v[0]].x : (axis == 1) ? mesh.verts[t.v[0]].y : mesh.verts[t.v[0]].z;
		const int side = axis * 2 + (c > 0 ? 1 : 0);
		for (int k = 0; k < 3; k++) {
			const float3& p = mesh.verts[t.v[k]];
			int sides = 0;
			for (float q : {p.x, p.y, p.z})
				if (std::fabs(std::fabs(q) - 1.0f) < 1e-5f) sides++;
			if (sides >= 2) faces_at[key_of(p)].insert(side);
		}
	}
	ASSERT_FALSE(faces_at.empty());
	for (const auto& it : faces_at)
		EXPECT_GE(it.second.size(), 2u) << std::get<0>(it.first) << " " << std::get<1>(it.first) << " "
		                                << std::get<2>(it.first);
}

// A triangle written as a quad with a repeated corner dices into a few
// triangles of no area along the collapsed side; the mesh's vertex normals
// made from the diced triangles (as the scene reader leaves them to the
// upload) are the plane's, also at the collapsed corner.
TEST(PtSubdSplitTest, RepeatedCornerKeepsThePlaneNormals)
{
	SubdMesh subd;
	subd.add_vert(make_float3(0, 0, 0));
	subd.add_vert(make_float3(1, 0, 0));
	subd.add_vert(make_float3(1, 1, 0));
	subd.add_face(0, 1, 2, 2);

	Mesh mesh;
	SubdParams params(&mesh, 0);
	params.dicing_rate = 0.25f;
	DiagSplit split(params);
	subd.tessellate(&split);
	ASSERT_GT(mesh.triangles.size(), 16u);
	mesh.attributes.remove(STD_N);
	mesh.add_face_normals();
	mesh.add_vertex_normals();

	const float3* N = mesh.attributes.find(STD_N)->data_float3();
	for (size_t i = 0; i < mesh.verts.size(); i++) {
		EXPECT_NEAR(N[i].x, 0.0f, 1e-5f) << i << " at " << mesh.verts[i].x << " " << mesh.verts[i].y;
		EXPECT_NEAR(std::fabs(N[i].z), 1.0f, 1e-5f) << i;
	}
}

/* Mesh tessellation */

// Tessellates source into target with every edge factor 1.
void tessellate_coarse(Mesh& source, Mesh& target)
{
	SubdParams params(&target, 0);
	params.dicing_rate = 100.0f;
	DiagSplit split(params);
	source.tessellate(&split);
}

TEST(PtMeshTessellateTest, QuadPairsBecomeOneQuadPatch)
{
	Mesh source;
	source.verts = {make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(1, 1, 0), make_float3(0, 1, 0),
	                make_float3(2, 0, 0)};
	source.add_triangle(0, 1, 2, 0, false, true);  // quad (0, 1, 2, 3) as two triangles
	source.add_triangle(0, 2, 3, 0, false, false);
	source.add_triangle(1, 4, 2, 0, true, false);
	// Vertex normals of its own: tilted, so smooth and flat triangles differ.
	Attribute* vN = source.attributes.add(STD_N);
	const float3 tilted = normalize(make_float3(0, 1, 1));
	for (size_t i = 0; i < source.verts.size(); i++) vN->data_float3()[i] = tilted;

	Mesh target;
	tessellate_coarse(source, target);

	// One quad region (5 vertices, 4 triangles) and one triangle (3, 1).
	ASSERT_EQ(target.verts.size(), 8u);
	EXPECT_EQ(target.triangles.size(), 5u);
	expect_near3(target.verts[2], make_float3(0, 1, 0));  // (0, 1): triangle i+1's third vertex
	expect_near3(target.verts[3], make_float3(1, 1, 0));  // (1, 1): triangle i's third vertex
	EXPECT_NE(source.attributes.find(STD_NG), nullptr);

	// The flat quad carries the face normal, the smooth triangle the
	// vertex normals.
	Attribute* N = target.attributes.find(STD_N);
	ASSERT_NE(N, nullptr);
	for (size_t i = 0; i < 5; i++) expect_near3(N->data_float3()[i], make_float3(0, 0, 1));
	for (size_t i = 5; i < 8; i++) expect_near3(N->data_float3()[i], tilted);
}

TEST(PtMeshTessellateTest, AQuadFlagOnTheLastTriangleDicesItAlone)
{
	Mesh single;
	single.verts = {make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(0, 1, 0)};
	single.add_triangle(0, 1, 2, 0, true, true);
	Mesh target;
	tessellate_coarse(single, target);
	EXPECT_EQ(target.verts.size(), 3u);
	EXPECT_EQ(target.triangles.size(), 1u);
	EXPECT_NE(single.attributes.find(STD_N), nullptr);  // the normals were made first
}

TEST(PtMeshTessellateTest, DicingIntoTheSameMeshReadsOnlyItsOwnTriangles)
{
	Mesh mesh;
	mesh.verts = {make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(0, 1, 0)};
	mesh.add_triangle(0, 1, 2, 0, true, false);

	SubdParams params(&mesh, 0);
	params.dicing_rate = 0.25f;
	DiagSplit split(params);
	mesh.tessellate(&split);
	EXPECT_GT(mesh.triangles.size(), 2u);
	for (const Mesh::Triangle& t : mesh.triangles)
		for (int k = 0; k < 3; k++) EXPECT_LT((size_t)t.v[k], mesh.verts.size());
}

}  // namespace
}  // namespace zav
