#include "kernel/kernel_instance.h"

#include "kernel/kernel_triangle.h"

#include <cstring>

namespace zav {

Transform transform_fast_inverse(const Transform& tfm)
{
	float a00 = tfm.x.x, a01 = tfm.x.y, a02 = tfm.x.z;
	float a10 = tfm.y.x, a11 = tfm.y.y, a12 = tfm.y.z;
	float a20 = tfm.z.x, a21 = tfm.z.y, a22 = tfm.z.z;

	auto determinant = [&]() {
		return a00 * (a11 * a22 - a21 * a12) + a10 * (a21 * a02 - a22 * a01) + a20 * (a12 * a01 - a11 * a02);
	};
	float det = determinant();
	if (det == 0.0f) {
		a00 += 1e-8f;
		a11 += 1e-8f;
		a22 += 1e-8f;
		det = determinant();
	}
	const float inv = (det != 0.0f) ? 1.0f / det : 0.0f;

	Transform r;
	r.x = make_float4((a11 * a22 - a12 * a21) * inv, (a02 * a21 - a01 * a22) * inv, (a01 * a12 - a02 * a11) * inv, 0);
	r.y = make_float4((a12 * a20 - a10 * a22) * inv, (a00 * a22 - a02 * a20) * inv, (a02 * a10 - a00 * a12) * inv, 0);
	r.z = make_float4((a10 * a21 - a11 * a20) * inv, (a01 * a20 - a00 * a21) * inv, (a00 * a11 - a01 * a10) * inv, 0);
	const float3 t = make_float3(tfm.x.w, tfm.y.w, tfm.z.w);
	r.x.w = -(r.x.x * t.x + r.x.y * t.y + r.x.z * t.z);
	r.y.w = -(r.y.x * t.x + r.y.y * t.y + r.y.z * t.z);
	r.z.w = -(r.z.x * t.x + r.z.y * t.y + r.z.z * t.z);
	r.w = make_float4(0.0f, 0.0f, 0.0f, 1.0f);
	return r;
}

Transform object_inverse_transform(const KernelGlobals* kg, int object, float time)
{
	if (kg->object_flag[object] & SD_OBJECT_MOTION) {
		DecompMotionTransform motion;
		memcpy(&motion, &kg->objects[(size_t)object * OBJECT_SIZE], sizeof(motion));
		Transform tfm;
		transform_motion_interpolate(&tfm, &motion, motion_time_or_centre(time));
		return transform_fast_inverse(tfm);
	}
	return object_fetch_inverse_transform(kg, object);
}

}  // namespace zav
