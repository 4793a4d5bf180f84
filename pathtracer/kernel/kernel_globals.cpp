/*
 * Connects host memory to the kernel's globals by name and manages the blocks a render thread
 * caches in its own copy. A bind request is tried against the array names first and then against
 * the image prefixes, and it stores the host's pointer and sizes without reading the data. The
 * constant block is the exception, as its bytes are copied. A thread's copy goes through the init
 * function before use and through the free function at its end.
 */
#include "kernel/kernel_globals.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace zav {

// A name's position selects the record that bind_array writes, so a new array needs its name and
// its member at the same place. Two swapped names would still compile and bind each other's data.
const char* const kernel_array_names[KERNEL_ARRAY_COUNT] = {
	"__bvh_nodes",
	"__bvh_leaf_nodes",
	"__tri_storage",
	"__prim_type",
	"__prim_visibility",
	"__prim_index",
	"__prim_object",
	"__object_node",
	"__objects",
	"__objects_vector",
	"__tri_shader",
	"__tri_vnormal",
	"__tri_vindex",
	"__tri_verts",
	"__curves",
	"__curve_keys",
	"__attributes_map",
	"__attributes_float",
	"__attributes_float3",
	"__attributes_uchar4",
	"__light_distribution",
	"__light_data",
	"__light_background_marginal_cdf",
	"__light_background_conditional_cdf",
	"__svm_nodes",
	"__shader_flag",
	"__object_flag",
	"__lookup_table",
	"__tr_noise",
	"__tr_noise1d",
	"__tex_image_byte4_packed",
	"__tex_image_float4_packed",
	"__tex_image_packed_info",
};

namespace {

// Every named array record has the same shape whatever its element type, so
// a record is addressed by its position after the first one and written
// through its bytes.
static_assert(sizeof(KernelArray<float4>) == sizeof(KernelArray<uchar>), "array records share one shape");
static_assert(offsetof(KernelGlobals, tex_image_packed_info) - offsetof(KernelGlobals, bvh_nodes) ==
                  (KERNEL_ARRAY_COUNT - 1) * sizeof(KernelArray<float4>),
              "the named arrays lie in name order without gaps");

void bind_array(KernelGlobals* kg, int index, uint64_t host, size_t width)
{
	// Index 3, "__prim_type", lands three records after bvh_nodes, on prim_type.
	char* record = reinterpret_cast<char*>(&kg->bvh_nodes) + index * sizeof(KernelArray<float4>);
	const void* data = reinterpret_cast<const void*>(host);
	// The record's width is a 32-bit field, so the count is narrowed before its bytes are copied.
	uint count = (uint)width;
	memcpy(record + offsetof(KernelArray<float4>, data), &data, sizeof(data));
	memcpy(record + offsetof(KernelArray<float4>, width), &count, sizeof(count));
}

// The image number written after the kind's prefix and one separator, or -1
// when the name is too short or has no digits there.
int image_number(const char* name, size_t skip)
{
	// Checked first so that digits cannot start past the terminator. A name of exactly skip
	// characters passes and yields -1 below for want of digits.
	if (strlen(name) < skip) return -1;
	const char* digits = name + skip;
	int number = 0;
	int count = 0;
	while (digits[count] >= '0' && digits[count] <= '9') {
		// Beyond every slot already; stop before the value could overflow.
		if (number < KERNEL_IMAGE_NUMBERS) number = number * 10 + (digits[count] - '0');
		// Counting goes on after the number stops growing, so a long run of digits still ends the
		// loop.
		count++;
	}
	return (count > 0) ? number : -1;
}

template<typename T>
void bind_image(KernelImageSlot<T>* slots, int number, int first, uint64_t host, size_t width, size_t height,
                size_t depth, InterpolationType interpolation, ExtensionType extension)
{
	// This also drops the -1 of a name without a number. Byte4 image 1030 goes to slot 1030 - 1024
	// = 6.
	if (number < first || number >= first + KERNEL_IMAGE_SLOTS) return;
	KernelImageSlot<T>& slot = slots[number - first];
	slot.data = reinterpret_cast<const T*>(host);
	slot.interpolation = interpolation;
	slot.extension = extension;
	slot.width = (uint)width;
	slot.height = (uint)height;
	slot.depth = (uint)depth;
}

}  // namespace

void kernel_const_copy(KernelGlobals* kg, const char* name, const void* host, size_t size)
{
	if (strcmp(name, "__data") != 0) return;
	// A smaller size is accepted and leaves the rest of the block as it was.
	if (size > sizeof(kg->data)) return;
	memcpy(&kg->data, host, size);
}

void kernel_tex_copy(KernelGlobals* kg, const char* name, uint64_t host, size_t width, size_t height, size_t depth,
                     InterpolationType interpolation, ExtensionType extension)
{
	// Exact names must come first: "__tex_image_float4_packed" also contains an image prefix and
	// would otherwise be taken for an image without a number, leaving its array unbound.
	for (int i = 0; i < KERNEL_ARRAY_COUNT; i++) {
		if (strcmp(name, kernel_array_names[i]) == 0) {
			bind_array(kg, i, host, width);
			return;
		}
	}

	// The float4 test precedes the float test, and byte4 precedes byte, because the shorter prefix
	// is found in the longer name too. The skip is the prefix length plus one separator, here 18 +
	// 1.
	if (strstr(name, "__tex_image_float4")) {
		bind_image(kg->texture_float4_images, image_number(name, 19), KERNEL_IMAGE_FLOAT4_FIRST, host, width, height,
		           depth, interpolation, extension);
	}
	else if (strstr(name, "__tex_image_float")) {
		bind_image(kg->texture_float_images, image_number(name, 18), KERNEL_IMAGE_FLOAT_FIRST, host, width, height,
		           depth, interpolation, extension);
	}
	else if (strstr(name, "__tex_image_byte4")) {
		bind_image(kg->texture_byte4_images, image_number(name, 18), KERNEL_IMAGE_BYTE4_FIRST, host, width, height,
		           depth, interpolation, extension);
	}
	else if (strstr(name, "__tex_image_byte")) {
		bind_image(kg->texture_byte_images, image_number(name, 17), KERNEL_IMAGE_BYTE_FIRST, host, width, height,
		           depth, interpolation, extension);
	}
}

void kernel_globals_thread_init(KernelGlobals* kg)
{
	// Pointers are dropped without being freed, since a fresh copy still holds those of the record
	// it came from. Calling this on a copy that already owns cached blocks would leak them.
	kg->traversal_stack = nullptr;
	kg->shader_data_scratch = nullptr;
	kg->shadow_hit_buffer = nullptr;
	kg->shadow_hit_capacity = 0;
	kg->volume_step_buffers[0] = nullptr;
	kg->volume_step_buffers[1] = nullptr;
	kg->volume_step_depth = 0;
}

void kernel_globals_thread_free(KernelGlobals* kg)
{
	// Blocks that were never allocated are null, which free accepts. Clearing the pointers and
	// counts afterwards makes a second call harmless.
	free(kg->shadow_hit_buffer);
	free(kg->volume_step_buffers[0]);
	free(kg->volume_step_buffers[1]);
	kg->shadow_hit_buffer = nullptr;
	kg->shadow_hit_capacity = 0;
	kg->volume_step_buffers[0] = nullptr;
	kg->volume_step_buffers[1] = nullptr;
	kg->volume_step_depth = 0;
}

}  // namespace zav
