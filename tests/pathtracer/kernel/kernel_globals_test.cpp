// The constant block layout as the host uploads it, and the binding of named
// arrays and images to the kernel globals.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "KernelFixture.h"
#include "kernel/kernel_data.h"
#include "kernel/kernel_globals.h"

namespace zav {
namespace {

using testing_kernel::make_globals;

// kernel_tex_copy takes the host address as a 64-bit integer, so the tests convert their pointers
// to uintptr_t and widen them here.
uint64_t address(uintptr_t value)
{
	return (uint64_t)value;
}

// The host writes the block as bytes; each field must read back what was
// written at its byte position.
TEST(PtKernelConstantBlockTest, UploadedBytesLandInTheirFields)
{
	// The block must be no larger than KernelConstants: an oversized upload is dropped whole, as
	// the next test checks, and the non-zero values expected below would then be missing.
	std::vector<unsigned char> block(1408, 0);
	// Positions are byte offsets into the block. memcpy stores each value without casting the byte
	// buffer to another type.
	auto put_int = [&](size_t at, int32_t v) { memcpy(&block[at], &v, 4); };
	auto put_float = [&](size_t at, float v) { memcpy(&block[at], &v, 4); };

	put_int(0, 2);            // camera type
	put_int(4, 3);            // panorama type
	put_float(16, -6.25f);    // equirectangular range x
	// Row x starts at byte 48 and holds four floats, so w, the fourth, lies 3 * 4 = 12 bytes
	// further on, at byte 60.
	put_float(48 + 12, 7.0f); // camera-to-world, row x, w
	put_float(224, 0.5f);     // shutter time
	put_int(268, 1);          // inside a volume
	put_float(720, 9.0f);     // motion, middle transform
	put_int(976, 1024);       // shutter table offset
	put_float(984, 0.25f);    // rolling shutter duration
	put_int(1004, 1);         // light passes
	put_int(1140, -1);        // background volume shader
	put_int(1168, 1);         // direct light
	put_int(1244, 1);         // transparent shadows
	put_int(1260, 0x5eed);    // seed
	// This field and the next two are adjacent ints holding 1, 16 and 1, so a layout shifted by
	// one int in either direction fails on the sample count.
	put_int(1312, 1);         // sampling pattern
	put_int(1316, 16);        // samples per pixel
	put_int(1320, 1);         // volumes in use
	put_float(1328, 0.125f);  // volume step size
	put_int(1340, -1);        // hierarchy root
	put_int(1360, 1);         // four-wide nodes
	put_int(1372, 18);        // curve flags
	put_float(1384, 2.5f);    // curve maximum width
	put_int(1388, 1280);      // Beckmann table

	auto kg = make_globals();
	kernel_const_copy(kg.get(), "__data", block.data(), block.size());
	const KernelConstants& data = kernel_data(kg.get());

	// The host wrote plain numbers, so comparing with the enumerators also fixes their values: 2
	// here, 3 for the mirror ball and 1 for the CMJ pattern below.
	EXPECT_EQ(data.cam.type, CAMERA_PANORAMA);
	EXPECT_EQ(data.cam.panorama_type, PANORAMA_MIRRORBALL);
	// Floats are compared exactly throughout, since the upload copies their bits and computes
	// nothing.
	EXPECT_EQ(data.cam.equirectangular_range.x, -6.25f);
	EXPECT_EQ(data.cam.camera_to_world.x.w, 7.0f);
	EXPECT_EQ(data.cam.shuttertime, 0.5f);
	EXPECT_EQ(data.cam.is_inside_volume, 1);
	EXPECT_EQ(data.cam.motion.mid.x.x, 9.0f);
	EXPECT_EQ(data.cam.shutter_table_offset, 1024);
	EXPECT_EQ(data.cam.rolling_shutter_duration, 0.25f);
	EXPECT_EQ(data.film.use_light_pass, 1);
	EXPECT_EQ(data.background.volume_shader, -1);
	EXPECT_EQ(data.integrator.use_direct_light, 1);
	EXPECT_EQ(data.integrator.transparent_shadows, 1);
	EXPECT_EQ(data.integrator.seed, 0x5eedu);
	EXPECT_EQ(data.integrator.sampling_pattern, SAMPLING_PATTERN_CMJ);
	EXPECT_EQ(data.integrator.aa_samples, 16);
	EXPECT_EQ(data.integrator.use_volumes, 1);
	EXPECT_EQ(data.integrator.volume_step_size, 0.125f);
	EXPECT_EQ(data.bvh.root, -1);
	EXPECT_EQ(data.bvh.use_qbvh, 1);
	EXPECT_EQ(data.curve.curveflags, 18);
	EXPECT_EQ(data.curve.max_width, 2.5f);
	EXPECT_EQ(data.tables.beckmann_offset, 1280);
}

// Rejected uploads must leave the globals untouched to the byte; the accepted one at the end shows
// that the loop does not pass merely because every upload is ignored.
TEST(PtKernelConstantBlockTest, OnlyTheDataNameAndAFittingSizeUpload)
{
	KernelConstants block;
	memset(&block, 0, sizeof(block));
	// A non-zero field makes a wrongly accepted upload visible in the byte comparison.
	block.integrator.aa_samples = 64;
	// 64 bytes too many, all 0xff, so that a copy cut down to the size of the struct would show up
	// as well as a full one.
	std::vector<unsigned char> oversized(sizeof(KernelConstants) + 64, 0xff);

	// The names are a bound array's name, near misses of "__data" with an underscore added or the
	// prefix missing, and the empty name. The last case has the right name and the wrong size.
	struct {
		const char* name;
		const void* host;
		size_t size;
	} ignored[] = {
	    {"__lookup_table", &block, sizeof(block)},
	    {"__data_", &block, sizeof(block)},
	    {"data", &block, sizeof(block)},
	    {"", &block, sizeof(block)},
	    {"__data", oversized.data(), oversized.size()},
	};
	for (const auto& c : ignored) {
		SCOPED_TRACE(c.name);
		auto kg = make_globals();
		auto before = make_globals();
		kernel_const_copy(kg.get(), c.name, c.host, c.size);
		// Comparing the whole struct catches a stray write anywhere in it. It relies on
		// make_globals giving the same bytes on each call, padding included.
		EXPECT_EQ(memcmp(kg.get(), before.get(), sizeof(KernelGlobals)), 0);
	}

	auto kg = make_globals();
	kernel_const_copy(kg.get(), "__data", &block, sizeof(block));
	EXPECT_EQ(kernel_data(kg.get()).integrator.aa_samples, 64);
}

// Each case builds the expected globals by hand next to the bound ones and compares all their
// bytes, so a right slot filled along with a wrong one fails too.
TEST(PtKernelTexCopyTest, ImageNamesFillTheSlotOfTheirKindOrNothing)
{
	enum Kind { NONE, FLOAT4, BYTE4, FLOAT, BYTE };
	// The number in a name counts across all kinds: float4 has 0 to 1023, byte4 1024 to 2047,
	// float 2048 to 3071 and byte 3072 to 4095. The slot is the number less the start of its
	// range, so byte4_2047 gives 2047 - 1024 = 1023, while byte4_005 lies in the float4 range and
	// binds nothing. The twenty-digit number does not fit 64 bits and must not wrap into a valid
	// slot.
	struct {
		const char* name;
		Kind kind;
		int slot;
	} cases[] = {
	    {"__tex_image_float_2048", FLOAT, 0},
	    {"__tex_image_float_3071", FLOAT, 1023},
	    {"__tex_image_float_2047", NONE, 0},
	    {"__tex_image_float_3072", NONE, 0},
	    {"__tex_image_float4_000", FLOAT4, 0},
	    {"__tex_image_float4_007", FLOAT4, 7},
	    {"__tex_image_float4_1023", FLOAT4, 1023},
	    {"__tex_image_float4_1024", NONE, 0},
	    {"__tex_image_byte4_005", NONE, 0},
	    {"__tex_image_byte4_1024", BYTE4, 0},
	    {"__tex_image_byte4_2047", BYTE4, 1023},
	    {"__tex_image_byte4_2048", NONE, 0},
	    {"__tex_image_byte_3072", BYTE, 0},
	    {"__tex_image_byte_4095", BYTE, 1023},
	    {"__tex_image_byte_4096", NONE, 0},
	    {"__tex_image_byte_99999999999999999999", NONE, 0},
	    // No number, or no room for one: nothing to bind.
	    {"__tex_image_float4_", NONE, 0},
	    {"__tex_image_float4", NONE, 0},
	    {"__tex_image_byte", NONE, 0},
	    {"__tex_image_float4_x12", NONE, 0},
	    {"__unknown_array", NONE, 0},
	    {"", NONE, 0},
	};

	// Only the address counts: the records are compared, and the test reads no pixel through them.
	static const float pixels[4] = {1, 2, 3, 4};
	const uint64_t host = address((uintptr_t)pixels);

	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		auto kg = make_globals();
		auto expected = make_globals();
		// Width, height and depth differ, so swapping any two of them is noticed.
		kernel_tex_copy(kg.get(), c.name, host, 4, 3, 2, INTERPOLATION_CLOSEST, EXTENSION_CLIP);

		// Generic because the image records point to different element types; decltype takes the
		// pointer type from the slot being filled.
		auto fill = [&](auto& slot) {
			slot.data = reinterpret_cast<decltype(slot.data)>(host);
			slot.interpolation = INTERPOLATION_CLOSEST;
			slot.extension = EXTENSION_CLIP;
			slot.width = 4;
			slot.height = 3;
			slot.depth = 2;
		};
		// NONE leaves the expected globals as they were made, which demands that the call changed
		// nothing.
		switch (c.kind) {
			case FLOAT4: fill(expected->texture_float4_images[c.slot]); break;
			case BYTE4: fill(expected->texture_byte4_images[c.slot]); break;
			case FLOAT: fill(expected->texture_float_images[c.slot]); break;
			case BYTE: fill(expected->texture_byte_images[c.slot]); break;
			case NONE: break;
		}
		EXPECT_EQ(memcmp(kg.get(), expected.get(), sizeof(KernelGlobals)), 0);
	}
}

TEST(PtKernelTexCopyTest, ArrayNamesBindTheirOwnArray)
{
	// A set drops repeats, so a name listed twice would make it smaller than the list.
	std::set<std::string> names(kernel_array_names, kernel_array_names + KERNEL_ARRAY_COUNT);
	EXPECT_EQ(names.size(), 33u);

	static const float values[8] = {};
	const uint64_t host = address((uintptr_t)values);

	// The arrays have different element types, so each case reads its own member through
	// captureless lambdas, which convert to plain function pointers with a common return type.
	struct {
		const char* name;
		const void* (*data)(const KernelGlobals&);
		uint (*width)(const KernelGlobals&);
	} cases[] = {
	    {"__bvh_nodes", [](const KernelGlobals& k) -> const void* { return k.bvh_nodes.data; },
	     [](const KernelGlobals& k) { return k.bvh_nodes.width; }},
	    {"__prim_object", [](const KernelGlobals& k) -> const void* { return k.prim_object.data; },
	     [](const KernelGlobals& k) { return k.prim_object.width; }},
	    {"__light_background_conditional_cdf",
	     [](const KernelGlobals& k) -> const void* { return k.light_background_conditional_cdf.data; },
	     [](const KernelGlobals& k) { return k.light_background_conditional_cdf.width; }},
	    {"__lookup_table", [](const KernelGlobals& k) -> const void* { return k.lookup_table.data; },
	     [](const KernelGlobals& k) { return k.lookup_table.width; }},
	    {"__tr_noise1d", [](const KernelGlobals& k) -> const void* { return k.tr_noise1d.data; },
	     [](const KernelGlobals& k) { return k.tr_noise1d.width; }},
	    // Packed image names are arrays and never reach the image rules.
	    {"__tex_image_float4_packed", [](const KernelGlobals& k) -> const void* { return k.tex_image_float4_packed.data; },
	     [](const KernelGlobals& k) { return k.tex_image_float4_packed.width; }},
	    {"__tex_image_byte4_packed", [](const KernelGlobals& k) -> const void* { return k.tex_image_byte4_packed.data; },
	     [](const KernelGlobals& k) { return k.tex_image_byte4_packed.width; }},
	    {"__tex_image_packed_info", [](const KernelGlobals& k) -> const void* { return k.tex_image_packed_info.data; },
	     [](const KernelGlobals& k) { return k.tex_image_packed_info.width; }},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		auto kg = make_globals();
		kernel_tex_copy(kg.get(), c.name, host, 8, 5, 6, INTERPOLATION_LINEAR, EXTENSION_EXTEND);
		EXPECT_EQ(c.data(*kg), (const void*)values);
		EXPECT_EQ(c.width(*kg), 8u);

		// Nothing else changed: clearing the bound record gives zeroes.
		auto blank = make_globals();
		// Clearing rewrites just the record of this name. Anything the first call wrote elsewhere
		// would remain and fail the comparison with fresh globals.
		kernel_tex_copy(kg.get(), c.name, 0, 0, 0, 0);
		EXPECT_EQ(memcmp(kg.get(), blank.get(), sizeof(KernelGlobals)), 0);
	}

	// Every name reaches a distinct record.
	auto kg = make_globals();
	// Entry i gets width i + 1 and an address 4 * i bytes on, so a record tells which name filled
	// it: width 9 in objects means index 8. Two names sharing a record would leave the later one's
	// values. The addresses are stored and compared, not read.
	for (int i = 0; i < KERNEL_ARRAY_COUNT; i++) {
		kernel_tex_copy(kg.get(), kernel_array_names[i], host + 4 * (uint64_t)i, (size_t)i + 1, 0, 0);
	}
	EXPECT_EQ(kg->bvh_nodes.width, 1u);
	EXPECT_EQ(kg->objects.width, 9u);
	EXPECT_EQ(kg->svm_nodes.width, 25u);
	EXPECT_EQ(kg->tex_image_packed_info.width, 33u);
	EXPECT_EQ((uint64_t)(uintptr_t)kg->tex_image_packed_info.data, host + 4 * 32);
}

// A freed texture is bound to null by its device, and the kernel can then
// reach nothing of the freed memory.
TEST(PtKernelTexCopyTest, BindingNullClearsTheSlot)
{
	auto kg = make_globals();
	std::vector<float> image(16, 1.0f);
	std::vector<float> array(16, 2.0f);
	// 2050 - 2048 puts this image in float slot 2.
	kernel_tex_copy(kg.get(), "__tex_image_float_2050", address((uintptr_t)image.data()), 4, 4, 1,
	                INTERPOLATION_LINEAR, EXTENSION_REPEAT);
	kernel_tex_copy(kg.get(), "__attributes_float", address((uintptr_t)array.data()), 16, 0, 0);
	// Fatal on failure, because the null checks below would prove nothing if the image had never
	// been bound.
	ASSERT_EQ(kg->texture_float_images[2].data, image.data());

	kernel_tex_copy(kg.get(), "__tex_image_float_2050", 0, 0, 0, 0, INTERPOLATION_LINEAR, EXTENSION_REPEAT);
	kernel_tex_copy(kg.get(), "__attributes_float", 0, 0, 0, 0);
	EXPECT_EQ(kg->texture_float_images[2].data, nullptr);
	EXPECT_EQ(kg->texture_float_images[2].width, 0u);
	EXPECT_EQ(kg->attributes_float.data, nullptr);
	EXPECT_EQ(kg->attributes_float.width, 0u);
}

// A render thread's copy starts without the device's cached blocks and frees
// its own when its task ends.
TEST(PtKernelGlobalsTest, ThreadCopyOwnsItsCachedBlocks)
{
	auto device = make_globals();
	int frame_stack[KERNEL_TRAVERSAL_STACK_SIZE];
	// These pointers stand for blocks the device owns. The ones below are made-up addresses, so
	// kernel_globals_thread_init may only forget them; freeing or reading them would fail.
	device->traversal_stack = frame_stack;
	device->shadow_hit_buffer = reinterpret_cast<Intersection*>(0x1000);
	device->volume_step_buffers[1] = reinterpret_cast<VolumeStep*>(0x2000);
	device->volume_step_depth = 1;
	// Marks the constants, which have to survive the reset of the cached pointers.
	device->data.integrator.aa_samples = 4;

	auto thread = make_globals();
	// The byte copy brings the device's pointers along, so the init must come after it; in the
	// other order the thread would share the device's blocks and later free them.
	memcpy(thread.get(), device.get(), sizeof(KernelGlobals));
	kernel_globals_thread_init(thread.get());
	EXPECT_EQ(thread->traversal_stack, nullptr);
	EXPECT_EQ(thread->shader_data_scratch, nullptr);
	EXPECT_EQ(thread->shadow_hit_buffer, nullptr);
	EXPECT_EQ(thread->volume_step_buffers[0], nullptr);
	EXPECT_EQ(thread->volume_step_buffers[1], nullptr);
	EXPECT_EQ(thread->volume_step_depth, 0);
	EXPECT_EQ(kernel_data(thread.get()).integrator.aa_samples, 4);

	// Blocks the kernel cached on the heap (the leak checker watches).
	thread->shadow_hit_buffer = static_cast<Intersection*>(malloc(64));
	// Taken from the heap because kernel_globals_thread_free is to release it. Slot 1 stays null,
	// so the free must also cope with an empty slot.
	thread->volume_step_buffers[0] = static_cast<VolumeStep*>(malloc(32));
	thread->volume_step_depth = 1;
	kernel_globals_thread_free(thread.get());
	// The pointers must be null after the free, or the second call below would release the same
	// blocks again.
	EXPECT_EQ(thread->shadow_hit_buffer, nullptr);
	EXPECT_EQ(thread->volume_step_buffers[0], nullptr);
	EXPECT_EQ(thread->volume_step_buffers[1], nullptr);
	EXPECT_EQ(thread->volume_step_depth, 0);

	// Freeing twice is harmless.
	kernel_globals_thread_free(thread.get());
}

// An entry lends its frame blocks for one call and takes them back.
TEST(PtKernelGlobalsTest, EntryFrameBlocksAreReleased)
{
	auto kg = make_globals();
	int stack[KERNEL_TRAVERSAL_STACK_SIZE];
	// Raw aligned storage in place of a ShaderData: none is constructed, since just the address is
	// bound and compared.
	alignas(16) unsigned char scratch[64];
	kernel_frame_bind(kg.get(), stack, reinterpret_cast<ShaderData*>(scratch));
	EXPECT_EQ(kg->traversal_stack, stack);
	EXPECT_EQ((void*)kg->shader_data_scratch, (void*)scratch);
	// Both blocks live in the caller's frame, so the release clears the pointers without freeing
	// memory. It has to run before that frame ends, or the globals would keep dangling pointers.
	kernel_frame_release(kg.get());
	EXPECT_EQ(kg->traversal_stack, nullptr);
	EXPECT_EQ(kg->shader_data_scratch, nullptr);
}

}  // namespace
}  // namespace zav
