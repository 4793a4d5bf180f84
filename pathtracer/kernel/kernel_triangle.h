#pragma once

// Ray-triangle tests of the kernel's queries: the per-ray shear set-up and
// the watertight test of still triangles, and the test of triangles whose
// vertices move over the shutter interval. Inline, since the queries run
// them for every primitive a ray reaches.

#include <emmintrin.h>
#ifdef __AVX512F__
#include <immintrin.h>
#endif

#include <cfloat>
#include <cmath>

#include "kernel/kernel_intersect.h"

namespace zav {

inline int4 kernel_float4_as_int4(const float4& f)
{
	return make_int4(__float_as_int(f.x), __float_as_int(f.y), __float_as_int(f.z), __float_as_int(f.w));
}

// Replaces every component whose magnitude is not above 2^-80 by 2^-80 with
// the component's sign (-0 becomes -2^-80), so no inverse is infinite.
inline float ray_direction_guard(float d)
{
	if (fabsf(d) > KERNEL_DIRECTION_GUARD) return d;
	return std::signbit(d) ? -KERNEL_DIRECTION_GUARD : KERNEL_DIRECTION_GUARD;
}

inline float3 ray_direction_guard(const float3& d)
{
	return make_float3(ray_direction_guard(d.x), ray_direction_guard(d.y), ray_direction_guard(d.z));
}

// Axis order and shear of the watertight triangle test for one direction.
struct TriangleRaySetup {
	int kx, ky, kz;
	float Sx, Sy, Sz;
};

inline TriangleRaySetup triangle_ray_setup(const float3& d)
{
	TriangleRaySetup s;
	const float ax = fabsf(d.x), ay = fabsf(d.y), az = fabsf(d.z);
	if (ax > ay) s.kz = (ax > az) ? 0 : 2;
	else s.kz = (ay > az) ? 1 : 2;
	s.kx = (s.kz + 1) % 3;
	s.ky = (s.kx + 1) % 3;
	if (d[s.kz] < 0.0f) {
		int k = s.kx;
		s.kx = s.ky;
		s.ky = k;
	}
	s.Sz = 1.0f / d[s.kz];
	s.Sx = d[s.kx] * s.Sz;
	s.Sy = d[s.ky] * s.Sz;
	return s;
}

// The rest of the watertight test once the edge functions U, V, W, their
// sum det and the scaled distance T are known: the sign test, the distance
// test against isect->t (a hit at exactly isect->t is accepted, so the
// triangle tested last wins ties), visibility, and the record.
__attribute__((always_inline)) inline bool triangle_accept(const KernelGlobals* kg, float U, float V, float W,
                                                           float det, float T, Intersection* isect, uint visibility,
                                                           int object, int prim, int type = PRIM_TRIANGLE)
{
	/* Mixed signs miss; a zero counts for either sign. */
	if ((U < 0.0f || V < 0.0f || W < 0.0f) && (U > 0.0f || V > 0.0f || W > 0.0f)) return false;
	if (!(det != 0.0f)) return false;

	const uint sign_det = __float_as_uint(det) & 0x80000000u;
	const float Tp = __uint_as_float(__float_as_uint(T) ^ sign_det);
	if (!(Tp >= 0.0f) || Tp > fabsf(det) * isect->t) return false;

	if (!(kg->prim_visibility[prim] & visibility)) return false;

	const float inv = 1.0f / det;
	const float t = T * inv;
	/* Corners some 1e19 or more from the origin overflow the edge products:
	 * det turns infinite and the distance comes out infinite or not a
	 * number. Recorded, such a distance would put the shading point nowhere
	 * and let every later triangle through the test above, so the test is
	 * refused. */
	if (!(fabsf(t) <= FLT_MAX)) return false;
	isect->prim = prim;
	isect->object = object;
	isect->type = type;
	isect->u = U * inv;
	isect->v = V * inv;
	isect->t = t;
	return true;
}

// a * b - c * d with both products rounded before the difference. Two
// triangles sharing an edge compute its function with the corners swapped;
// only plain rounded products make the two values exact negatives, so no ray
// slips between them. A fused multiply-add (which the native build's
// compiler would form) rounds once and breaks that, so the products are
// pinned in registers first.
__attribute__((always_inline)) inline float edge_function(float a, float b, float c, float d)
{
	float p = a * b, q = c * d;
	__asm__("" : "+x"(p), "+x"(q));
	return p - q;
}

__attribute__((always_inline)) inline __m128 edge_function(__m128 a, __m128 b, __m128 c, __m128 d)
{
	__m128 p = _mm_mul_ps(a, b), q = _mm_mul_ps(c, d);
	__asm__("" : "+x"(p), "+x"(q));
	return _mm_sub_ps(p, q);
}

// The watertight test of the triangle with corners V0, V1, V2, recorded as
// a hit of the given type.
__attribute__((always_inline)) inline bool intersect_triangle_corners(const KernelGlobals* kg,
                                                                      const TriangleRaySetup& s, Intersection* isect,
                                                                      float3 P, const float3& V0, const float3& V1,
                                                                      const float3& V2, uint visibility, int object,
                                                                      int prim, int type)
{
	const float3 A = make_float3(V0.x - P.x, V0.y - P.y, V0.z - P.z);
	const float3 B = make_float3(V1.x - P.x, V1.y - P.y, V1.z - P.z);
	const float3 C = make_float3(V2.x - P.x, V2.y - P.y, V2.z - P.z);

	const float Az = A[s.kz], Bz = B[s.kz], Cz = C[s.kz];
	const float Ax = A[s.kx] - s.Sx * Az, Ay = A[s.ky] - s.Sy * Az;
	const float Bx = B[s.kx] - s.Sx * Bz, By = B[s.ky] - s.Sy * Bz;
	const float Cx = C[s.kx] - s.Sx * Cz, Cy = C[s.ky] - s.Sy * Cz;

	const float U = edge_function(Cx, By, Cy, Bx);
	const float V = edge_function(Cy, Ax, Cx, Ay);
	const float W = edge_function(Ay, Bx, By, Ax);

	const float det = (V + W) + U;
	const float T = s.Sz * (U * Az + (V * Bz + W * Cz));
	return triangle_accept(kg, U, V, W, det, T, isect, visibility, object, prim, type);
}

// Still triangle at address prim, vertices from "__tri_storage".
__attribute__((always_inline)) inline bool intersect_triangle(const KernelGlobals* kg, const TriangleRaySetup& s,
                                                              Intersection* isect, float3 P, uint visibility,
                                                              int object, int prim)
{
	const float4* tri = &kg->tri_storage[(size_t)prim * 3];
	return intersect_triangle_corners(kg, s, isect, P, float4_to_float3(tri[0]), float4_to_float3(tri[1]),
	                                  float4_to_float3(tri[2]), visibility, object, prim, PRIM_TRIANGLE);
}

// The edge functions, determinants and scaled distances of up to four
// consecutive still triangles at once, each lane computed with the very
// operations of intersect_triangle, so triangle_accept over the lanes in
// order gives what testing them one by one gives. candidates has bit k set
// when lane k passes the sign and determinant tests; the lanes are written
// only when some lane is a candidate.
struct TriangleBatch {
	alignas(16) float U[4], V[4], W[4], det[4], T[4];
	int candidates;
};

// The ray's side of the batched test, broadcast once per ray: the origin,
// the shear and which of the six axis orders the set-up chose.
struct TriangleBatchSetup {
	__m128 Px, Py, Pz;
	__m128 Sx, Sy, Sz;
	int order;
#ifdef __AVX512F__
	__m512 P3; /* lanes 0-3 the origin on the sheared x axis, 4-7 on y, 8-11 on z */
#endif
};

#ifdef __AVX512F__
// The four triangles' twelve rows, read as three 16-float registers, are
// rearranged with one two-source permutation and one masked one-source
// permutation per vertex into (x, x, x, x, y, y, y, y, z, z, z, z, -) of the
// sheared axes of one of the six axis orders: the index of float lane L of
// vertex v is 12 k + 4 v + a for triangle k = L % 4 and axis a of group L / 4,
// and the lanes whose index is 32 or more come from the third register.
struct TriangleBatchPermutes {
	alignas(64) int index[6][3][16];
	unsigned short high[6][3];

	constexpr TriangleBatchPermutes() : index(), high()
	{
		constexpr int axes[6][3] = {{1, 2, 0}, {2, 1, 0}, {2, 0, 1}, {0, 2, 1}, {0, 1, 2}, {1, 0, 2}};
		for (int o = 0; o < 6; o++) {
			for (int v = 0; v < 3; v++) {
				high[o][v] = 0;
				for (int L = 0; L < 16; L++) {
					const int g = L / 4;
					const int a = axes[o][g < 3 ? g : 0];
					const int i = 12 * (L % 4) + 4 * v + a;
					index[o][v][L] = i;
					if (i >= 32) high[o][v] = (unsigned short)(high[o][v] | (1u << L));
				}
			}
		}
	}
};

inline constexpr TriangleBatchPermutes kTriangleBatchPermutes{};
#endif

inline TriangleBatchSetup triangle_batch_setup(const TriangleRaySetup& s, float3 P)
{
	TriangleBatchSetup r;
	r.Px = _mm_set1_ps(P.x);
	r.Py = _mm_set1_ps(P.y);
	r.Pz = _mm_set1_ps(P.z);
	r.Sx = _mm_set1_ps(s.Sx);
	r.Sy = _mm_set1_ps(s.Sy);
	r.Sz = _mm_set1_ps(s.Sz);
	const int kx_next = (s.kz == 2) ? 0 : s.kz + 1;
	r.order = s.kz * 2 + (s.kx != kx_next);
#ifdef __AVX512F__
	const float px = P[s.kx], py = P[s.ky], pz = P[s.kz];
	r.P3 = _mm512_setr_ps(px, px, px, px, py, py, py, py, pz, pz, pz, pz, px, px, px, px);
#endif
	return r;
}

// The edge functions onward for one axis order; vert holds the three
// vertices minus the ray origin, one row per axis.
template<int KX, int KY, int KZ>
__attribute__((always_inline)) inline void triangle_batch_edges(const __m128 (&vert)[3][3],
                                                                const TriangleBatchSetup& s, int count,
                                                                TriangleBatch& b)
{
	const __m128 Sx = s.Sx, Sy = s.Sy, Sz = s.Sz;
	const __m128 Az = vert[0][KZ], Bz = vert[1][KZ], Cz = vert[2][KZ];
	const __m128 Ax = _mm_sub_ps(vert[0][KX], _mm_mul_ps(Sx, Az));
	const __m128 Ay = _mm_sub_ps(vert[0][KY], _mm_mul_ps(Sy, Az));
	const __m128 Bx = _mm_sub_ps(vert[1][KX], _mm_mul_ps(Sx, Bz));
	const __m128 By = _mm_sub_ps(vert[1][KY], _mm_mul_ps(Sy, Bz));
	const __m128 Cx = _mm_sub_ps(vert[2][KX], _mm_mul_ps(Sx, Cz));
	const __m128 Cy = _mm_sub_ps(vert[2][KY], _mm_mul_ps(Sy, Cz));
	const __m128 U = edge_function(Cx, By, Cy, Bx);
	const __m128 V = edge_function(Cy, Ax, Cx, Ay);
	const __m128 W = edge_function(Ay, Bx, By, Ax);
	const __m128 det = _mm_add_ps(_mm_add_ps(V, W), U);

	const __m128 zero = _mm_setzero_ps();
	const __m128 negative = _mm_or_ps(_mm_or_ps(_mm_cmplt_ps(U, zero), _mm_cmplt_ps(V, zero)), _mm_cmplt_ps(W, zero));
	const __m128 positive = _mm_or_ps(_mm_or_ps(_mm_cmpgt_ps(U, zero), _mm_cmpgt_ps(V, zero)), _mm_cmpgt_ps(W, zero));
	const __m128 pass = _mm_andnot_ps(_mm_and_ps(negative, positive), _mm_cmpneq_ps(det, zero));
	b.candidates = _mm_movemask_ps(pass) & ((1 << count) - 1);
	/* Most batches have no candidate: their distances and lanes are never
	 * read. */
	if (b.candidates == 0) return;
	const __m128 T = _mm_mul_ps(Sz, _mm_add_ps(_mm_mul_ps(U, Az), _mm_add_ps(_mm_mul_ps(V, Bz), _mm_mul_ps(W, Cz))));
	_mm_store_ps(b.U, U);
	_mm_store_ps(b.V, V);
	_mm_store_ps(b.W, W);
	_mm_store_ps(b.det, det);
	_mm_store_ps(b.T, T);
}

__attribute__((always_inline)) inline void triangle_batch(const KernelGlobals* kg, const TriangleBatchSetup& s,
                                                          int first, int count, TriangleBatch& b)
{
	/* Lanes past count are masked off. A leaf's triangles are consecutive,
	 * so the four lanes read four consecutive triangles at fixed offsets,
	 * the ones past count from the neighbouring leaves; only where the
	 * array would end before the fourth do the lanes past count repeat the
	 * first triangle, from a copy. */
	const float4* rows = kg->tri_storage.data + (size_t)first * 3;
	alignas(16) float4 tail[12];
	if (__builtin_expect((size_t)first * 3 + 12 > kg->tri_storage.width, 0)) {
		for (int k = 0; k < 4; k++) {
			const int lane = (k < count) ? k : 0;
			for (int v = 0; v < 3; v++) tail[3 * k + v] = kg->tri_storage[(size_t)(first + lane) * 3 + v];
		}
		rows = tail;
	}
#ifdef __AVX512F__
	{
		/* the rows straight into the sheared axis order: no transposes,
		 * and one copy of the rest instead of one per order */
		const float* f = &rows[0].x;
		const __m512 z0 = _mm512_loadu_ps(f), z1 = _mm512_loadu_ps(f + 16), z2 = _mm512_loadu_ps(f + 32);
		__m128 vert[3][3]; /* [vertex][sheared axis] minus P */
		for (int v = 0; v < 3; v++) {
			const __m512i index = _mm512_load_si512(kTriangleBatchPermutes.index[s.order][v]);
			__m512 r = _mm512_permutex2var_ps(z0, index, z1);
			r = _mm512_mask_permutexvar_ps(r, (__mmask16)kTriangleBatchPermutes.high[s.order][v], index, z2);
			r = _mm512_sub_ps(r, s.P3);
			/* the merging forms with every lane taken: the plain ones leave
			 * GCC 12 warning of an undefined source */
			const __m128 none = _mm_setzero_ps();
			vert[v][0] = _mm512_mask_extractf32x4_ps(none, (__mmask8)0xf, r, 0);
			vert[v][1] = _mm512_mask_extractf32x4_ps(none, (__mmask8)0xf, r, 1);
			vert[v][2] = _mm512_mask_extractf32x4_ps(none, (__mmask8)0xf, r, 2);
		}
		triangle_batch_edges<0, 1, 2>(vert, s, count, b);
		return;
	}
#endif
	const float4* tri[4] = {rows, rows + 3, rows + 6, rows + 9};

	__m128 vert[3][3]; /* [vertex][axis] minus P */
	for (int v = 0; v < 3; v++) {
		__m128 r0 = _mm_loadu_ps(&tri[0][v].x), r1 = _mm_loadu_ps(&tri[1][v].x);
		__m128 r2 = _mm_loadu_ps(&tri[2][v].x), r3 = _mm_loadu_ps(&tri[3][v].x);
		_MM_TRANSPOSE4_PS(r0, r1, r2, r3);
		vert[v][0] = _mm_sub_ps(r0, s.Px);
		vert[v][1] = _mm_sub_ps(r1, s.Py);
		vert[v][2] = _mm_sub_ps(r2, s.Pz);
	}

	/* One copy of the rest for each axis order, the order fixed at compile
	 * time, so the rows are picked without a branch; the choice follows the
	 * ray's set-up. */
	switch (s.order) {
		case 0: triangle_batch_edges<1, 2, 0>(vert, s, count, b); break;
		case 1: triangle_batch_edges<2, 1, 0>(vert, s, count, b); break;
		case 2: triangle_batch_edges<2, 0, 1>(vert, s, count, b); break;
		case 3: triangle_batch_edges<0, 2, 1>(vert, s, count, b); break;
		case 4: triangle_batch_edges<0, 1, 2>(vert, s, count, b); break;
		default: triangle_batch_edges<1, 0, 2>(vert, s, count, b); break;
	}
}

/* Motion steps */

// Steps per side and the vertex and curve-key counts of an object's mesh.
struct ObjectMotionCounts {
	int steps;    /* n: motion steps on each side of the centre */
	int numverts; /* vertices of the mesh */
	int numkeys;  /* curve keys of the mesh */
};

inline ObjectMotionCounts object_motion_counts(const KernelGlobals* kg, int object)
{
	const float4 r9 = kg->objects[(size_t)object * OBJECT_SIZE + OBJECT_MOTION_COUNTS];
	const float4 r10 = kg->objects[(size_t)object * OBJECT_SIZE + OBJECT_MOTION_COUNTS + 1];
	ObjectMotionCounts c;
	c.numkeys = __float_as_int(r9.w);
	c.steps = __float_as_int(r10.z);
	c.numverts = __float_as_int(r10.w);
	return c;
}

// Offset of the values of motion attribute id (a standard attribute number)
// in "__attributes_float3" for the object's triangles (slot 0) or curves
// (slot 1); -1 when the object's attribute block has no such entry (the
// scan stops at the block's terminating entry or its end) or the entry has
// no element.
inline int motion_attribute_offset(const KernelGlobals* kg, int object, int slot, uint id)
{
	const int stride = kernel_data(kg).bvh.attributes_map_stride;
	const size_t first = (size_t)object * (size_t)stride;
	for (int i = slot; i < stride; i += 2) {
		const uint4 entry = kg->attributes_map[first + (size_t)i];
		if (entry.x == id) return entry.y == 0 ? -1 : (int)entry.z;
		if (entry.x == ATTR_STD_NONE) break;
	}
	return -1;
}

// Offset of the "motion_P" values.
inline int motion_position_offset(const KernelGlobals* kg, int object, int slot)
{
	return motion_attribute_offset(kg, object, slot, ATTR_STD_MOTION_VERTEX_POSITION);
}

// Rays of a render without motion blur carry the largest float as their
// time; they, and any time outside the shutter interval, see the shutter
// centre.
inline float motion_time_or_centre(float time)
{
	return (time >= 0.0f && time <= 1.0f) ? time : 0.5f;
}

// The motion step below time and the blend toward the next one:
// step = trunc(time * 2n) capped at 2n - 1, blend = time * 2n - step.
inline void motion_step_blend(float time, int steps, int* step, float* blend)
{
	const int maxstep = steps * 2;
	const float ft = motion_time_or_centre(time) * (float)maxstep;
	int s = (int)ft;
	if (s > maxstep - 1) s = maxstep - 1;
	if (s < 0) s = 0;
	*step = s;
	*blend = ft - (float)s;
}

// Row of "__attributes_float3" holding element i at a step other than the
// centre one.
inline size_t motion_step_index(int offset, int step, int steps, int count, int i)
{
	const int stored = (step > steps) ? step - 1 : step;
	return (size_t)(offset + stored * count + i);
}

inline float3 motion_vertex_at_step(const KernelGlobals* kg, int offset, int step, int steps, int numverts, int i)
{
	if (step == steps) return float4_to_float3(kg->tri_verts[(size_t)i]);
	return float4_to_float3(kg->attributes_float3[motion_step_index(offset, step, steps, numverts, i)]);
}

// The three vertices of triangle tri of object's mesh at time. Without
// steps or without "motion_P" data the centre positions serve every time.
inline void motion_vertices_at_time(const KernelGlobals* kg, int object, int tri, float time, float3 verts[3])
{
	const int4 vi = kernel_float4_as_int4(kg->tri_vindex[(size_t)tri]);
	const ObjectMotionCounts c = object_motion_counts(kg, object);
	const int offset = (c.steps > 0) ? motion_position_offset(kg, object, 0) : -1;
	if (offset == -1) {
		for (int k = 0; k < 3; k++) verts[k] = float4_to_float3(kg->tri_verts[(size_t)vi[k]]);
		return;
	}
	int step;
	float f;
	motion_step_blend(time, c.steps, &step, &f);
	for (int k = 0; k < 3; k++) {
		const float3 a = motion_vertex_at_step(kg, offset, step, c.steps, c.numverts, vi[k]);
		const float3 b = motion_vertex_at_step(kg, offset, step + 1, c.steps, c.numverts, vi[k]);
		verts[k] = (1.0f - f) * a + f * b;
	}
}

// Triangle with vertex motion at address prim, tested at its corners at the
// ray's time with the watertight test of still triangles: the corners a
// neighbour shares are blended alike, and the shared edge's function comes
// out as the exact negative, so no ray slips between the two. s is the set-up
// of the walk's guarded direction.
inline bool intersect_motion_triangle(const KernelGlobals* kg, const TriangleRaySetup& s, Intersection* isect,
                                      float3 P, float time, uint visibility, int object, int prim)
{
	const int owner = (object == -1) ? (int)kg->prim_object[prim] : object;
	float3 v[3];
	motion_vertices_at_time(kg, owner, (int)kg->prim_index[prim], time, v);
	return intersect_triangle_corners(kg, s, isect, P, v[0], v[1], v[2], visibility, object, prim,
	                                  PRIM_MOTION_TRIANGLE);
}

}  // namespace zav
