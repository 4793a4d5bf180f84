#include "scene/subd_patch.h"

#include <cmath>

namespace zav {

namespace {

float3 lerp3(const float3& a, const float3& b, float t)
{
	return a + t * (b - a);
}

// n scaled to unit length; false when n has no usable direction (zero, or
// not finite). Scaling by the largest component first keeps very small and
// very large vectors from underflowing or overflowing on the way.
bool unit_vector(const float3& n, float3* unit)
{
	if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) return false;
	const float m = fmaxf(fabsf(n.x), fmaxf(fabsf(n.y), fabsf(n.z)));
	if (!(m > 0.0f)) return false;
	/* per component: a reciprocal of a tiny m would overflow */
	const float3 s = make_float3(n.x / m, n.y / m, n.z / m);
	*unit = s / len(s);
	return true;
}

// The unit normal n, or when n has no direction that of the tangents, or
// (1, 0, 0) when the patch is degenerate at this point.
float3 unit_normal(const float3& n, const float3& dPdu, const float3& dPdv)
{
	float3 unit;
	if (unit_vector(n, &unit)) return unit;
	if (unit_vector(cross(dPdu, dPdv), &unit)) return unit;
	return make_float3(1.0f, 0.0f, 0.0f);
}

// The point of the cubic Bezier curve p[0..3] at t and its tangent (a
// third of the derivative), by repeated linear interpolation.
void decasteljau_cubic(float3* P, float3* dt, const float3 p[4], float t)
{
	const float3 a = lerp3(p[0], p[1], t), b = lerp3(p[1], p[2], t), c = lerp3(p[2], p[3], t);
	const float3 d = lerp3(a, b, t), e = lerp3(b, c, t);
	*P = lerp3(d, e, t);
	if (dt) *dt = e - d;
}

BoundBox points_bound(const float3* points, int count)
{
	BoundBox bbox(BoundBox::empty);
	for (int i = 0; i < count; i++) bbox.grow(points[i]);
	return bbox;
}

}  // namespace

/* Linear quad patch */

void LinearQuadPatch::eval(float3* P, float3* dPdu, float3* dPdv, float3* N, float u, float v)
{
	const float3 d0 = lerp3(corners[0], corners[1], u);
	const float3 d1 = lerp3(corners[2], corners[3], u);
	*P = lerp3(d0, d1, v);

	const float3 du = lerp3(corners[1] - corners[0], corners[3] - corners[2], v);
	const float3 dv = lerp3(corners[2] - corners[0], corners[3] - corners[1], u);
	if (dPdu && dPdv) {
		*dPdu = du;
		*dPdv = dv;
	}

	if (N) {
		const float3 n = lerp3(lerp3(corner_normals[0], corner_normals[1], u),
		                       lerp3(corner_normals[2], corner_normals[3], u), v);
		*N = unit_normal(n, du, dv);
	}
}

BoundBox LinearQuadPatch::bound()
{
	return points_bound(corners, 4);
}

/* Linear triangle patch */

void LinearTrianglePatch::eval(float3* P, float3* dPdu, float3* dPdv, float3* N, float u, float v)
{
	const float w = 1.0f - u - v;
	*P = u * corners[0] + v * corners[1] + w * corners[2];

	const float3 du = corners[0] - corners[2];
	const float3 dv = corners[1] - corners[2];
	if (dPdu && dPdv) {
		*dPdu = du;
		*dPdv = dv;
	}

	if (N) *N = unit_normal(u * corner_normals[0] + v * corner_normals[1] + w * corner_normals[2], du, dv);
}

BoundBox LinearTrianglePatch::bound()
{
	return points_bound(corners, 3);
}

/* Bicubic patch */

void BicubicPatch::eval(float3* P, float3* dPdu, float3* dPdv, float3* N, float u, float v)
{
	float3 rows[4], row_tangents[4];
	for (int j = 0; j < 4; j++) decasteljau_cubic(&rows[j], &row_tangents[j], &control_points[4 * j], u);

	float3 du, dv;
	decasteljau_cubic(P, &dv, rows, v);
	decasteljau_cubic(&du, nullptr, row_tangents, v);

	if (dPdu) *dPdu = du;
	if (dPdv) *dPdv = dv;
	if (N) *N = unit_normal(cross(du, dv), du, dv);
}

BoundBox BicubicPatch::bound()
{
	return points_bound(control_points, 16);
}

}  // namespace zav
