#pragma once

// 4x4 row-major float transforms. Row i gives output component i; A * B
// applies B first. The type and its inline operations are shared with the
// render kernel (header only); the inverse, decomposition and view-plane
// mapping are host functions.

#include <cmath>

#include "util/util_boundbox.h"
#include "util/util_types.h"

namespace zav {

struct alignas(16) Transform {
	float4 x, y, z, w; /* rows */

	float4 operator[](int i) const { return *(&x + i); }
	float4& operator[](int i) { return *(&x + i); }
};

static_assert(sizeof(Transform) == 64, "Transform occupies 64 bytes");

// A decomposed transform, stored in a Transform:
//   x: rotation quaternion (x, y, z, w), w the real part
//   y: translation (x, y, z) and the scale element (0,0)
//   z: scale elements (0,1), (0,2), (1,0), (1,1)
//   w: scale elements (1,2), (2,0), (2,1), (2,2)
// where M = R * S.
typedef struct MotionTransform {
	Transform pre;
	Transform mid;
	Transform post;
} MotionTransform;

// The middle decomposition in full; pre and post keep only rotation and
// translation (the w of pre_y and post_y is the middle's scale (0,0)).
typedef struct DecompMotionTransform {
	Transform mid;
	float4 pre_x, pre_y;
	float4 post_x, post_y;
} DecompMotionTransform;

static_assert(sizeof(DecompMotionTransform) == 128, "DecompMotionTransform occupies 128 bytes");

/* Construction */

inline Transform make_transform(float a, float b, float c, float d, float e, float f, float g, float h, float i,
                                float j, float k, float l, float m, float n, float o, float p)
{
	Transform t;
	t.x = make_float4(a, b, c, d);
	t.y = make_float4(e, f, g, h);
	t.z = make_float4(i, j, k, l);
	t.w = make_float4(m, n, o, p);
	return t;
}

inline Transform transform_identity()
{
	return make_transform(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

inline Transform transform_translate(float x, float y, float z)
{
	return make_transform(1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1);
}

inline Transform transform_translate(const float3& t)
{
	return transform_translate(t.x, t.y, t.z);
}

inline Transform transform_scale(float x, float y, float z)
{
	return make_transform(x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1);
}

inline Transform transform_scale(const float3& s)
{
	return transform_scale(s.x, s.y, s.z);
}

// Right-handed rotation of angle radians about axis.
inline Transform transform_rotate(float angle, float3 axis)
{
	float s = sinf(angle);
	float c = cosf(angle);
	float t = 1.0f - c;

	axis = normalize(axis);

	return make_transform(axis.x * axis.x * t + c, axis.x * axis.y * t - s * axis.z, axis.x * axis.z * t + s * axis.y,
	                      0.0f,

	                      axis.y * axis.x * t + s * axis.z, axis.y * axis.y * t + c, axis.y * axis.z * t - s * axis.x,
	                      0.0f,

	                      axis.z * axis.x * t - s * axis.y, axis.z * axis.y * t + s * axis.x, axis.z * axis.z * t + c,
	                      0.0f,

	                      0.0f, 0.0f, 0.0f, 1.0f);
}

inline Transform transform_transpose(const Transform& a)
{
	Transform t;
	t.x = make_float4(a.x.x, a.y.x, a.z.x, a.w.x);
	t.y = make_float4(a.x.y, a.y.y, a.z.y, a.w.y);
	t.z = make_float4(a.x.z, a.y.z, a.z.z, a.w.z);
	t.w = make_float4(a.x.w, a.y.w, a.z.w, a.w.w);
	return t;
}

/* Products and application */

inline Transform operator*(const Transform& a, const Transform& b)
{
	Transform c = transform_transpose(b);
	Transform t;
	t.x = make_float4(dot(a.x, c.x), dot(a.x, c.y), dot(a.x, c.z), dot(a.x, c.w));
	t.y = make_float4(dot(a.y, c.x), dot(a.y, c.y), dot(a.y, c.z), dot(a.y, c.w));
	t.z = make_float4(dot(a.z, c.x), dot(a.z, c.y), dot(a.z, c.z), dot(a.z, c.w));
	t.w = make_float4(dot(a.w, c.x), dot(a.w, c.y), dot(a.w, c.z), dot(a.w, c.w));
	return t;
}

inline bool operator==(const Transform& A, const Transform& B)
{
	return memcmp(&A, &B, sizeof(Transform)) == 0;
}

inline bool operator!=(const Transform& A, const Transform& B)
{
	return !(A == B);
}

inline float3 transform_point(const Transform* t, const float3 a)
{
	return make_float3(a.x * t->x.x + a.y * t->x.y + a.z * t->x.z + t->x.w,
	                   a.x * t->y.x + a.y * t->y.y + a.z * t->y.z + t->y.w,
	                   a.x * t->z.x + a.y * t->z.y + a.z * t->z.z + t->z.w);
}

inline float3 transform_direction(const Transform* t, const float3 a)
{
	return make_float3(a.x * t->x.x + a.y * t->x.y + a.z * t->x.z, a.x * t->y.x + a.y * t->y.y + a.z * t->y.z,
	                   a.x * t->z.x + a.y * t->z.y + a.z * t->z.z);
}

// Projective point transform; the zero vector when w is 0.
inline float3 transform_perspective(const Transform* t, const float3 a)
{
	float4 b = make_float4(a.x, a.y, a.z, 1.0f);
	float3 c = make_float3(dot(t->x, b), dot(t->y, b), dot(t->z, b));
	float w = dot(t->w, b);
	return (w != 0.0f) ? c / w : make_float3(0.0f);
}

/* Quaternions and motion */

// The rotation matrix of a unit quaternion (x, y, z, w), w the real part.
inline Transform transform_quat(float4 q)
{
	const float qda = 2.0f * q.w * q.x, qdb = 2.0f * q.w * q.y, qdc = 2.0f * q.w * q.z;
	const float qaa = 2.0f * q.x * q.x, qab = 2.0f * q.x * q.y, qac = 2.0f * q.x * q.z;
	const float qbb = 2.0f * q.y * q.y, qbc = 2.0f * q.y * q.z, qcc = 2.0f * q.z * q.z;

	return make_transform(1.0f - qbb - qcc, qab - qdc, qac + qdb, 0.0f,
	                      qab + qdc, 1.0f - qaa - qcc, qbc - qda, 0.0f,
	                      qac - qdb, qbc + qda, 1.0f - qaa - qbb, 0.0f,
	                      0.0f, 0.0f, 0.0f, 1.0f);
}

// Rebuilds rotation * scale with the translation of a decomposed transform.
inline void transform_compose(Transform* tfm, const Transform* decomp)
{
	Transform rot = transform_quat(decomp->x);
	Transform scale = make_transform(decomp->y.w, decomp->z.x, decomp->z.y, 0.0f,
	                                 decomp->z.z, decomp->z.w, decomp->w.x, 0.0f,
	                                 decomp->w.y, decomp->w.z, decomp->w.w, 0.0f,
	                                 0.0f, 0.0f, 0.0f, 1.0f);
	*tfm = rot * scale;
	tfm->x.w = decomp->y.x;
	tfm->y.w = decomp->y.y;
	tfm->z.w = decomp->y.z;
	tfm->w = make_float4(0.0f, 0.0f, 0.0f, 1.0f);
}

// The transform at shutter time t in [0, 1]: before the middle, pre and mid
// are blended with u = 2t; after it mid and post with u = 2t - 1. Rotations
// are blended per lane and normalised, translations blended; the scale is
// the middle's.
inline void transform_motion_interpolate(Transform* tfm, const DecompMotionTransform* motion, float t)
{
	Transform decomp;
	decomp.z = motion->mid.z;
	decomp.w = motion->mid.w;

	if (t < 0.5f) {
		float u = t * 2.0f;
		decomp.x = normalize(motion->pre_x * (1.0f - u) + motion->mid.x * u);
		decomp.y = motion->pre_y * (1.0f - u) + motion->mid.y * u;
	}
	else {
		float u = t * 2.0f - 1.0f;
		decomp.x = normalize(motion->mid.x * (1.0f - u) + motion->post_x * u);
		decomp.y = motion->mid.y * (1.0f - u) + motion->post_y * u;
	}

	transform_compose(tfm, &decomp);
}

/* Host functions */

// Maps the view-plane rectangle onto the unit square.
Transform transform_from_viewplane(const BoundBox2D& viewplane);
// Gauss-Jordan inverse; a singular matrix gets its diagonal nudged once and
// otherwise inverts to the identity.
Transform transform_inverse(const Transform& tfm);
// The quaternion of the upper-left 3x3 rotation.
float4 transform_to_quat(const Transform& tfm);
void transform_motion_decompose(DecompMotionTransform* decomp, const MotionTransform* motion, const Transform* mid);

}  // namespace zav
