#pragma once

// The render kernel's only view of the scene: the image slots, the named
// data arrays, the constant data block and a few members that one render
// thread uses while it runs the kernel. The host binds arrays and images by
// name (kernel_tex_copy) and uploads the constant block (kernel_const_copy);
// the kernel reads bound data in place through the host's pointers and
// never allocates or copies scene data.

#include <cassert>
#include <cstdint>

#include "device/device_memory.h"
#include "kernel/kernel_data.h"
#include "util/util_types.h"

namespace zav {

struct Intersection;
struct ShaderData;
struct VolumeStep;

// Image numbers of each image kind; a kind's slot is the number minus the
// kind's first number.
enum {
	KERNEL_IMAGE_SLOTS = 1024,
	KERNEL_IMAGE_FLOAT4_FIRST = 0,
	KERNEL_IMAGE_BYTE4_FIRST = 1024,
	KERNEL_IMAGE_FLOAT_FIRST = 2048,
	KERNEL_IMAGE_BYTE_FIRST = 3072,
	KERNEL_IMAGE_NUMBERS = 4096,
};

// Entries of the two-wide traversal stack that each entry lends the kernel.
enum { KERNEL_TRAVERSAL_STACK_SIZE = 192 };

// One image slot: the host's pixels and how to read them.
template<typename T>
struct KernelImageSlot {
	const T* data;
	InterpolationType interpolation;
	ExtensionType extension;
	uint width, height, depth;
};

// One named data array: the host's elements and their count.
template<typename T>
struct KernelArray {
	const T* data;
	uint width;

	// Unchecked in release builds: the host validates indices on upload.
	const T& operator[](size_t i) const
	{
		assert(i < width);
		return data[i];
	}
};

struct KernelGlobals {
	KernelImageSlot<uchar4> texture_byte4_images[KERNEL_IMAGE_SLOTS];
	KernelImageSlot<float4> texture_float4_images[KERNEL_IMAGE_SLOTS];
	KernelImageSlot<float> texture_float_images[KERNEL_IMAGE_SLOTS];
	KernelImageSlot<uchar> texture_byte_images[KERNEL_IMAGE_SLOTS];

	/* The named arrays, in the order of kernel_array_names. */
	KernelArray<float4> bvh_nodes;
	KernelArray<float4> bvh_leaf_nodes;
	KernelArray<float4> tri_storage;
	KernelArray<uint> prim_type;
	KernelArray<uint> prim_visibility;
	KernelArray<uint> prim_index;
	KernelArray<uint> prim_object;
	KernelArray<uint> object_node;
	KernelArray<float4> objects;
	KernelArray<float4> objects_vector;
	KernelArray<uint> tri_shader;
	KernelArray<float4> tri_vnormal;
	KernelArray<float4> tri_vindex;
	KernelArray<float4> tri_verts;
	KernelArray<float4> curves;
	KernelArray<float4> curve_keys;
	KernelArray<uint4> attributes_map;
	KernelArray<float> attributes_float;
	KernelArray<float4> attributes_float3;
	KernelArray<uchar4> attributes_uchar4;
	KernelArray<float4> light_distribution;
	KernelArray<float4> light_data;
	KernelArray<float2> light_background_marginal_cdf;
	KernelArray<float2> light_background_conditional_cdf;
	KernelArray<uint4> svm_nodes;
	KernelArray<uint> shader_flag;
	KernelArray<uint> object_flag;
	KernelArray<float> lookup_table;
	KernelArray<int> tr_noise;
	KernelArray<float> tr_noise1d;
	KernelArray<uchar4> tex_image_byte4_packed;
	KernelArray<float4> tex_image_float4_packed;
	KernelArray<uint4> tex_image_packed_info;

	// The constant block, "__data" to the host.
	KernelConstants data;

	/* Members of one render thread's copy, written only by that thread. */

	// A spare shading record in the running entry's frame; null outside an
	// entry call.
	ShaderData* shader_data_scratch;
	// Two-wide traversal node stack, KERNEL_TRAVERSAL_STACK_SIZE entries
	// in the running entry's frame; null outside an entry call.
	int* traversal_stack;
	// Hit records of transparent shadow rays, allocated with malloc on
	// first need and kept for the thread's task, and how many it holds.
	Intersection* shadow_hit_buffer;
	uint shadow_hit_capacity;
	// Step buffers of decoupled volume marching (malloc, kept like the hit
	// records) and how many of them are in use.
	VolumeStep* volume_step_buffers[2];
	int volume_step_depth;
};

// The host names of the named arrays, in member order.
enum { KERNEL_ARRAY_COUNT = 33 };
extern const char* const kernel_array_names[KERNEL_ARRAY_COUNT];

// Copies size bytes of host data over the constant block when name is
// "__data" (the host passes the whole block); any other name, and a size
// larger than the block, changes nothing.
void kernel_const_copy(KernelGlobals* kg, const char* name, const void* host, size_t size);

// Binds a named array or an image to the host memory at host (the data are
// not copied). An exact array name stores pointer and width. Otherwise the
// image kind is found by the name's prefix ("__tex_image_float4",
// "__tex_image_float", "__tex_image_byte4", "__tex_image_byte", tested in
// that order) and the image number read from the digits after the prefix
// and one separator; the image slot then receives pointer, interpolation,
// extension and the three sizes. Unknown names and image numbers outside
// their kind's range are ignored. Binding a null pointer clears the slot,
// which is what a freed texture must do.
void kernel_tex_copy(KernelGlobals* kg, const char* name, uint64_t host, size_t width, size_t height, size_t depth,
                     InterpolationType interpolation = INTERPOLATION_NONE,
                     ExtensionType extension = EXTENSION_REPEAT);

// Readies a render thread's own copy of the globals: the cached blocks and
// the frame pointers of the device's record do not belong to the thread.
void kernel_globals_thread_init(KernelGlobals* kg);
// Frees the cached heap blocks of a thread's copy when its task ends.
void kernel_globals_thread_free(KernelGlobals* kg);

// Lends the kernel the frame blocks of a running entry call: the node stack
// and the spare shading record.
inline void kernel_frame_bind(KernelGlobals* kg, int* traversal_stack, ShaderData* shader_data_scratch)
{
	kg->traversal_stack = traversal_stack;
	kg->shader_data_scratch = shader_data_scratch;
}

// Takes the frame blocks back before the entry returns, so that no pointer
// into a finished call's frame stays reachable.
inline void kernel_frame_release(KernelGlobals* kg)
{
	kg->traversal_stack = nullptr;
	kg->shader_data_scratch = nullptr;
}

// The constant block.
inline const KernelConstants& kernel_data(const KernelGlobals* kg)
{
	return kg->data;
}

}  // namespace zav
