#include "kernel/kernel_instance.h"

#include "kernel/kernel_triangle.h"

#include <cstring>

namespace zav {

Transform transform_fast_inverse(const Transform& tfm)
{
	float a00 = tfm.x.x, a01 = tfm.x.y, a02 = tfm.x.z;
	float a10 = tfm.y.x, a11 = tfm.y.y, a12 = tfm.y.z;
	float a20 = tfm.z.x, a21 = tfm.z.y, a22 = tfm.z.z;

	/* The cofactors and the determinant are formed in double: the determinant
	 * is the cube of a uniform scale, which leaves the float range for a
	 * scale past some 7e12 (or below some 1e-13) although the inverse itself
	 * is well within it; in float such an object's inverse came out all zero
	 * (or infinite), and a moving object that large or that small vanished. */
	double c[3][3];
	auto cofactors = [&]() {
		const double b00 = a00, b01 = a01, b02 = a02, b10 = a10, b11 = a11, b12 = a12, b20 = a20, b21 = a21,
		             b22 = a22;
		c[0][0] = b11 * b22 - b12 * b21;
		c[0][1] = b02 * b21 - b01 * b22;
		c[0][2] = b01 * b12 - b02 * b11;
		c[1][0] = b12 * b20 - b10 * b22;
		c[1][1] = b00 * b22 - b02 * b20;
		c[1][2] = b02 * b10 - b00 * b12;
		c[2][0] = b10 * b21 - b11 * b20;
		c[2][1] = b01 * b20 - b00 * b21;
		c[2][2] = b00 * b11 - b01 * b10;
		return b00 * c[0][0] + b10 * c[0][1] + b20 * c[0][2];
	};
	double det = cofactors();
	if (det == 0.0) {
		/* The nudge is a float one: where it is lost in rounding the
		 * matrix stays singular. */
		a00 += 1e-8f;
		a11 += 1e-8f;
		a22 += 1e-8f;
		det = cofactors();
	}
	const double inv = (det != 0.0) ? 1.0 / det : 0.0;

	Transform r;
	float4* rows[3] = {&r.x, &r.y, &r.z};
	for (int i = 0; i < 3; i++)
		*rows[i] = make_float4((float)(c[i][0] * inv), (float)(c[i][1] * inv), (float)(c[i][2] * inv), 0.0f);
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
