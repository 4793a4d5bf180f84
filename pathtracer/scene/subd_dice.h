#pragma once

// Dicing of patch regions into triangles: each edge of a region is cut into
// as many equal parameter steps as its edge factor says, so regions sharing
// an edge with equal factors place their vertices at the same points; the
// inside is a grid (quads) or concentric rings (triangles), stitched to the
// edge vertices.

#include <climits>
#include <cstddef>
#include <cstdint>

#include "util/util_transform.h"
#include "util/util_types.h"
#include "util/util_vector.h"

namespace zav {

class Camera;
class Mesh;
class Patch;

struct SubdParams {
	Mesh* mesh;
	int shader;
	bool smooth;
	bool ptex;

	int edge_samples;
	int split_limit;
	float dicing_rate;
	int level_limit;
	Camera* camera;
	Transform object_to_world;
	// The most vertices the mesh may hold once a patch is diced into it; a
	// patch that would take it past this is left out. The mesh's triangles
	// name their vertices by int, so it never holds more than INT_MAX.
	size_t max_verts;

	SubdParams(Mesh* mesh_, int shader_, bool smooth_ = true, bool ptex_ = false)
	    : mesh(mesh_),
	      shader(shader_),
	      smooth(smooth_),
	      ptex(ptex_),
	      edge_samples(3),
	      split_limit(1),
	      dicing_rate(0.1f),
	      level_limit(12),
	      camera(nullptr),
	      object_to_world(transform_identity()),
	      max_verts((size_t)INT_MAX)
	{
	}
};

// The output side of both dicers: vertices, triangles and the optional
// "ptex" attributes written straight into the mesh.
class EdgeDice {
public:
	SubdParams params;
	float3* vertex_positions;
	float3* vertex_normals;
	size_t next_vertex;
	size_t next_triangle;

	explicit EdgeDice(const SubdParams& params);

	// Makes room for the given number of new vertices (and triangles) and
	// points the writers at the mesh's arrays.
	void reserve(int num_verts, int num_triangles);

	int add_vert(Patch* patch, float2 uv);
	void add_triangle(Patch* patch, int v0, int v1, int v2);

	// Fills the band between two rows of vertices with triangles; which row
	// comes first decides their orientation.
	void stitch_triangles(Patch* patch, vector<int>& outer, vector<int>& inner);
};

class QuadDice : public EdgeDice {
public:
	struct SubPatch {
		Patch* patch;
		float2 uv00, uv10, uv01, uv11;
	};

	struct EdgeFactors {
		int u_edge0, u_edge1; /* uv00-uv10, uv01-uv11 */
		int v_edge0, v_edge1; /* uv00-uv01, uv10-uv11 */
	};

	explicit QuadDice(const SubdParams& params);

	void reserve(EdgeFactors& ef, int Mu, int Mv);
	float2 map_uv(SubPatch& sub, float u, float v);
	int add_vert(SubPatch& sub, float u, float v);

	void add_corners(SubPatch& sub);
	void add_grid(SubPatch& sub, int Mu, int Mv, int offset);

	void add_side_u(SubPatch& sub, vector<int>& outer, vector<int>& inner, int Mu, int Mv, int tu, int side,
	                int offset);
	void add_side_v(SubPatch& sub, vector<int>& outer, vector<int>& inner, int Mu, int Mv, int tv, int side,
	                int offset);

	void dice(SubPatch& sub, EdgeFactors& ef);

	// The vertices dice adds for these factors (each at least 1).
	static uint64_t vertex_count(const EdgeFactors& ef);
};

class TriangleDice : public EdgeDice {
public:
	struct SubPatch {
		Patch* patch;
		float2 corner_u, corner_v, corner_w; /* in the patch's parameters */
	};

	struct EdgeFactors {
		int edge_u; /* corner_v to corner_w */
		int edge_v; /* corner_w to corner_u */
		int edge_w; /* corner_u to corner_v */
	};

	explicit TriangleDice(const SubdParams& params);

	void reserve(EdgeFactors& ef, int M);
	float2 map_uv(SubPatch& sub, float2 uv);
	int add_vert(SubPatch& sub, float2 uv);

	void add_grid(SubPatch& sub, EdgeFactors& ef, int M);
	void dice(SubPatch& sub, EdgeFactors& ef);

	// The rings' count M for these factors, and the vertices dice adds
	// (each factor at least 1).
	static int ring_count(const EdgeFactors& ef);
	static uint64_t vertex_count(const EdgeFactors& ef);
};

}  // namespace zav
