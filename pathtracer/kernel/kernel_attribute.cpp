/*
 * Looks up an attribute's place in the object's map and evaluates it at a shading point. A caller
 * first gets element kind and offset from find_attribute and passes them to the float or float3
 * reader. Voxel grids on points that are neither triangle nor curve are sampled as a 3D image;
 * everything else goes through one interpolation template, which reads its arrays through small
 * bounds-checked accessors.
 */
#include "kernel/kernel_attribute.h"

#include "kernel/kernel_layout.h"
#include "kernel/kernel_triangle.h"
#include "kernel/svm/svm_types.h"
#include "kernel/svm/svm_volume.h"

namespace zav {

namespace {

const float BYTE_SCALE = 0.00392156886f;

// Reads values of one of the arrays; an index past the bound array reads 0
// rather than outside it.
struct FloatValues {
	const KernelGlobals* kg;
	float at(long long i) const
	{
		return (i >= 0 && (size_t)i < kg->attributes_float.width) ? kg->attributes_float.data[i] : 0.0f;
	}
};

struct Float3Values {
	const KernelGlobals* kg;
	bool bytes;
	float3 at(long long i) const
	{
		if (bytes) {
			if (i < 0 || (size_t)i >= kg->attributes_uchar4.width) return make_float3(0, 0, 0);
			const uchar4 c = kg->attributes_uchar4.data[i];
			// Maps a byte to the range 0 to 1, with 255 giving 1.
			return make_float3(c.x * BYTE_SCALE, c.y * BYTE_SCALE, c.z * BYTE_SCALE);
		}
		if (i < 0 || (size_t)i >= kg->attributes_float3.width) return make_float3(0, 0, 0);
		return float4_to_float3(kg->attributes_float3.data[i]);
	}
};

// Blends the values at the primitive's corners or keys with the point's parameters u and v.
// corner_byte_ok is false for the float reader, so byte colours give it 0.
template<typename T, typename Values>
T interpolate(const KernelGlobals* kg, const ShaderData* sd, KernelAttributeElement elem, int offset, const Values& A, T* dx,
              T* dy, bool corner_byte_ok)
{
	const T zero = T();
	auto set_d = [&](const T& x, const T& y) {
		if (dx) *dx = x;
		if (dy) *dy = y;
	};
	// Cleared first, so each early return below leaves the derivatives at 0.
	set_d(zero, zero);
	const int p = sd->prim_index;
	const float u = sd->param_u, v = sd->param_v, w = 1.0f - u - v;
	if (sd->prim_kind & PRIM_ALL_TRIANGLE) {
		T f0, f1, f2;
		if (elem == ATTR_ELEMENT_FACE) return A.at((long long)offset + p);
		if (elem == ATTR_ELEMENT_VERTEX || elem == ATTR_ELEMENT_VERTEX_MOTION) {
			// The three vertex indices are stored as integer bits in a float4.
			const int4 vi = kernel_float4_as_int4(kg->tri_vindex[(size_t)p]);
			f0 = A.at((long long)offset + vi.x);
			f1 = A.at((long long)offset + vi.y);
			f2 = A.at((long long)offset + vi.z);
		}
		else if (elem == ATTR_ELEMENT_CORNER || (elem == ATTR_ELEMENT_CORNER_BYTE && corner_byte_ok)) {
			// Corner values are stored three per triangle: triangle 4 reads offset + 12 to offset
			// + 14. The sum is done in 64 bits so that a large index can't overflow.
			const long long c = (long long)offset + 3LL * p;
			f0 = A.at(c);
			f1 = A.at(c + 1);
			f2 = A.at(c + 2);
		}
		else return zero;
		// The third weight is 1 - u - v, so it changes by minus the sum of the other two changes.
		set_d(sd->u_dif.dx * f0 + sd->v_dif.dx * f1 - (sd->u_dif.dx + sd->v_dif.dx) * f2,
		      sd->u_dif.dy * f0 + sd->v_dif.dy * f1 - (sd->u_dif.dy + sd->v_dif.dy) * f2);
		return u * f0 + v * f1 + w * f2;
	}
	if (sd->prim_kind & PRIM_ALL_CURVE) {
		if (elem == ATTR_ELEMENT_CURVE) return A.at((long long)offset + p);
		if (elem == ATTR_ELEMENT_CURVE_KEY || elem == ATTR_ELEMENT_CURVE_KEY_MOTION) {
			// The curve's first key plus the segment number from the upper 16 bits of prim_kind:
			// first key 40 and segment 2 blend keys 42 and 43.
			const long long k = (long long)__float_as_int(kg->curves[(size_t)p].x) + ((uint)sd->prim_kind >> 16);
			const T f0 = A.at(offset + k), f1 = A.at(offset + k + 1);
			// A curve attribute varies only along its length, so its change in y is reported as 0.
			set_d(sd->u_dif.dx * (f1 - f0), zero);
			return (1.0f - u) * f0 + u * f1;
		}
		return zero;
	}
	return zero;
}

float4 voxel(const KernelGlobals* kg, const ShaderData* sd, int offset)
{
	const float3 P = volume_normalized_position(kg, sd, sd->position);
	if (sd->flags & POINT_VOLUME_CUBIC)
		return kernel_tex_image_interp_3d_ex_impl(kg, offset, P.x, P.y, P.z, INTERPOLATION_CUBIC);
	return kernel_tex_image_interp_3d_impl(kg, offset, P.x, P.y, P.z);
}

bool is_voxel_point(const ShaderData* sd, KernelAttributeElement elem)
{
	return !(sd->prim_kind & (PRIM_ALL_TRIANGLE | PRIM_ALL_CURVE)) && elem == ATTR_ELEMENT_VOXEL && sd->object_index != -1;
}

}  // namespace

KernelAttributeElement find_attribute(const KernelGlobals* kg, const ShaderData* sd, uint id, int* offset, int* type)
{
	*offset = 0;
	if (type) *type = 0;
	if (sd->object_index == -1 || !kg->attributes_map.data) return ATTR_ELEMENT_NONE;
	const size_t stride = (size_t)kernel_data(kg).bvh.attributes_map_stride;
	// Triangle and curve rows alternate, hence the step of 2. Object 2 with a stride of 8 starts
	// at row 16, or at 17 for curves.
	size_t row = (size_t)sd->object_index * stride + ((sd->prim_kind & PRIM_ALL_CURVE) ? 1 : 0);
	for (; row < kg->attributes_map.width; row += 2) {
		const uint4 m = kg->attributes_map.data[row];
		// Ends the object's list; without this stop the search would run on into the next object's
		// rows.
		if (m.x == ATTR_STD_NONE) break;
		if (m.x != id) continue;
		*offset = (int)m.z;
		if (type) *type = (int)m.w;
		return (KernelAttributeElement)m.y;
	}
	return ATTR_ELEMENT_NONE;
}

float primitive_attribute_float(const KernelGlobals* kg, const ShaderData* sd, KernelAttributeElement elem, int offset,
                                float* dx, float* dy)
{
	if (is_voxel_point(sd, elem)) {
		if (dx) *dx = 0.0f;
		if (dy) *dy = 0.0f;
		const float4 r = voxel(kg, sd, offset);
		// A single value from a colour grid is the mean of its first three channels; the fourth is
		// ignored.
		return (r.x + r.y + r.z) * 0.333333343f;
	}
	return interpolate<float>(kg, sd, elem, offset, FloatValues{kg}, dx, dy, false);
}

float3 primitive_attribute_float3(const KernelGlobals* kg, const ShaderData* sd, KernelAttributeElement elem, int offset,
                                  float3* dx, float3* dy)
{
	if (is_voxel_point(sd, elem)) {
		if (dx) *dx = make_float3(0, 0, 0);
		if (dy) *dy = make_float3(0, 0, 0);
		const float4 r = voxel(kg, sd, offset);
		return make_float3(r.x, r.y, r.z);
	}
	return interpolate<float3>(kg, sd, elem, offset, Float3Values{kg, elem == ATTR_ELEMENT_CORNER_BYTE}, dx, dy, true);
}

}  // namespace zav
