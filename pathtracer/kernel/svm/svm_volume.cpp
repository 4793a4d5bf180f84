/*
 * Samples voxel images and runs the opcode that reads one at a shading point. The opcode takes a
 * position from the stack, moves it into texture space by the object's attribute or by a matrix
 * stored after the node, filters the image there and writes alpha and colour to separate stack
 * slots. The layout check decodes the same bytes of the node word, so its word count and slot
 * ranges must change together with the code that runs the node.
 */
#include "kernel/svm/svm_volume.h"

#include "kernel/kernel_attribute.h"

#include "kernel/svm/svm.h"
#include "kernel/svm/svm_image.h"
#include "util/util_transform.h"

namespace zav {

namespace {

enum { ATTR_STD_GENERATED_TRANSFORM = 7 };

// The remainder keeps the sign of i, so -1 % 4 gives -1 and adding size yields 3. size must be
// positive.
long long wrap(long long i, long long size)
{
	long long r = i % size;
	return r < 0 ? r + size : r;
}

long long clamp_index(long long i, long long size)
{
	return i < 0 ? 0 : (i > size - 1 ? size - 1 : i);
}

float4 interp_3d(const KernelGlobals* kg, int slot, float x, float y, float z, int interp, bool use_slot_interp)
{
	uint W, H, D;
	int slot_interp, ext;
	const float4 zero = make_float4(0, 0, 0, 0);
	if (!image_slot_info(kg, slot, &W, &H, &D, &slot_interp, &ext)) return zero;
	if (use_slot_interp) interp = slot_interp;
	if (ext != EXTENSION_REPEAT && ext != EXTENSION_EXTEND && ext != EXTENSION_CLIP) return zero;
	// Written as a negated test so that a NaN coordinate, which fails each comparison, also reads
	// zero.
	if (ext == EXTENSION_CLIP &&
	    !(x >= 0.0f && x <= 1.0f && y >= 0.0f && y <= 1.0f && z >= 0.0f && z <= 1.0f))
		return zero;
	const bool periodic = ext == EXTENSION_REPEAT;
	const long long sw = W, sh = H, sdp = D;
	auto texel = [&](long long ix, long long iy, long long iz) {
		// x runs fastest, then y, then z: in a 4 x 3 x 2 grid, (1, 2, 1) is texel 1 + 4 * (2 + 3 *
		// 1) = 21.
		return image_texel(kg, slot, (size_t)(ix + sw * (iy + sh * iz)));
	};
	auto fix = [&](long long i, long long size) { return periodic ? wrap(i, size) : clamp_index(i, size); };

	if (interp == INTERPOLATION_CLOSEST) {
		return texel(fix(texel_floor(x * (float)W), sw), fix(texel_floor(y * (float)H), sh),
		             fix(texel_floor(z * (float)D), sdp));
	}
	// The half shift puts texel centres on whole numbers: x = 0.5 with W = 4 gives 1.5, an equal
	// blend of texels 1 and 2.
	const float f[3] = {x * (float)W - 0.5f, y * (float)H - 0.5f, z * (float)D - 0.5f};
	const long long size[3] = {sw, sh, sdp};
	long long base[3], wrapped[3];
	float t[3];
	for (int a = 0; a < 3; a++) {
		base[a] = texel_floor(f[a]);
		t[a] = texel_fraction(f[a]);
		wrapped[a] = fix(base[a], size[a]);
	}
	/* Neighbours of a wrapped index are taken from the wrapped one. */
	auto at = [&](int a, int k) {
		// Clamping starts from the unclamped base: with base -3, the neighbours -3 and -2 must
		// both land on texel 0. Counted from the clamped 0, the second would be texel 1 and the
		// border would no longer extend evenly.
		return periodic ? wrap(wrapped[a] + k, size[a]) : clamp_index(base[a] + k, size[a]);
	};
	float4 r = zero;
	if (interp == INTERPOLATION_LINEAR) {
		for (int k = 0; k < 2; k++)
			for (int j = 0; j < 2; j++)
				for (int i = 0; i < 2; i++) {
					const float w = (i ? t[0] : 1.0f - t[0]) * (j ? t[1] : 1.0f - t[1]) * (k ? t[2] : 1.0f - t[2]);
					r = r + w * texel(at(0, i), at(1, j), at(2, k));
				}
		return r;
	}
	// Reached by any filter other than closest and linear. The four weights of an axis belong to
	// offsets -1 to 2 from base, hence the i - 1 below.
	float wx[4], wy[4], wz[4];
	cubic_bspline_weights(t[0], wx);
	cubic_bspline_weights(t[1], wy);
	cubic_bspline_weights(t[2], wz);
	for (int k = 0; k < 4; k++)
		for (int j = 0; j < 4; j++)
			for (int i = 0; i < 4; i++)
				r = r + (wx[i] * wy[j] * wz[k]) * texel(at(0, i - 1), at(1, j - 1), at(2, k - 1));
	return r;
}

}  // namespace

float4 kernel_tex_image_interp_3d_impl(const KernelGlobals* kg, int slot, float x, float y, float z)
{
	// The 0 has no effect, since the slot's own filter replaces it.
	return interp_3d(kg, slot, x, y, z, 0, true);
}

float4 kernel_tex_image_interp_3d_ex_impl(const KernelGlobals* kg, int slot, float x, float y, float z,
                                          int interpolation)
{
	return interp_3d(kg, slot, x, y, z, interpolation, false);
}

float3 volume_normalized_position(const KernelGlobals* kg, const ShaderData* sd, float3 P)
{
	int offset = -1;
	if (sd->object_index != -1 && kg->attributes_map.data) {
		const int stride = kernel_data(kg).bvh.attributes_map_stride;
		// Curve entries sit on the odd rows of an object's block and the others on the even ones,
		// given an even stride; stepping by 2 keeps to one kind.
		size_t row = (size_t)sd->object_index * (size_t)stride + ((sd->prim_kind & PRIM_ALL_CURVE) ? 1 : 0);
		for (; row < kg->attributes_map.width; row += 2) {
			const uint4 m = kg->attributes_map[row];
			if (m.x == ATTR_STD_NONE) break;
			if (m.x != ATTR_STD_GENERATED_TRANSFORM) continue;
			if (m.y == ATTR_ELEMENT_NONE || (sd->prim_index == -1 && m.y != ATTR_ELEMENT_MESH)) break;
			offset = (int)m.z;
			break;
		}
	}
	/* A point of no object (the world's volume) holds no transforms of its
	 * own: its texture space is world space. */
	const float3 Q = sd->object_index != -1 ? transform_point(&sd->world_to_object, P) : P;
	// All three rows must fit in the array, otherwise the untransformed position is returned.
	if (offset < 0 || (size_t)offset + 3 > kg->attributes_float3.width) return Q;
	Transform t;
	t.x = kg->attributes_float3[(size_t)offset];
	t.y = kg->attributes_float3[(size_t)offset + 1];
	t.z = kg->attributes_float3[(size_t)offset + 2];
	t.w = make_float4(0, 0, 0, 1);
	return transform_point(&t, Q);
}

bool svm_volume_node(const KernelGlobals* kg, ShaderData* sd, float* stack, uint4 node, int* offset)
{
	if (node.x != SVM_POINT_DENSITY) return false;
	const float3 P = stack_load_float3(stack, svm_unpack_byte(node.z, 0));
	float3 Q;
	if (svm_unpack_byte(node.z, 3) == 0) {
		Q = volume_normalized_position(kg, sd, P);
	}
	else {
		// The matrix is read before the offset moves past its four words, which with the node
		// itself make the 5 words counted by the check.
		const Transform t = svm_node_transform(kg, *offset);
		Q = transform_point(&t, P);
		*offset += 4;
	}
	const float4 r = kernel_tex_image_interp_3d_impl(kg, (int)node.y, Q.x, Q.y, Q.z);
	const uint density = svm_unpack_byte(node.z, 1), colour = svm_unpack_byte(node.z, 2);
	if (density != SVM_SLOT_NONE) stack[density] = r.w;
	if (colour != SVM_SLOT_NONE) stack_store_float3(stack, colour, make_float3(r.x, r.y, r.z));
	return true;
}

int svm_volume_node_check(const uint4* w, size_t avail, const char** error)
{
	const uint4 n = w[0];
	if (n.x != SVM_POINT_DENSITY) return 0;
	const int words = svm_unpack_byte(n.z, 3) == 0 ? 1 : 5;
	if ((size_t)words > avail) {
		if (error) *error = "point density node runs past the end of the program array";
		return -1;
	}
	const uint in = svm_unpack_byte(n.z, 0), density = svm_unpack_byte(n.z, 1), colour = svm_unpack_byte(n.z, 2);
	// A float3 fills three consecutive slots, so its first slot plus 2 must still be on the stack.
	// Outputs may be SVM_SLOT_NONE, the input may not.
	if (!(in + 2 < SVM_STACK_SIZE && (density == SVM_SLOT_NONE || density < SVM_STACK_SIZE) &&
	      (colour == SVM_SLOT_NONE || colour + 2 < SVM_STACK_SIZE))) {
		if (error) *error = "point density node uses a stack slot out of range";
		return -1;
	}
	return words;
}

}  // namespace zav
