// The kernel's builds for different processors give the same numbers: a
// render node takes the native build where its processor allows and the
// portable one elsewhere, and the frames and previews of one job must not
// depend on which machine made them.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DiffusePlane.h"
#include "device/device_kernel.h"
#include "kernel/kernel_shader.h"

namespace zav {
namespace {

using testing_kernel::fbits;

// Both builds' own entries (not the device's table, which other tests fill
// with stand-ins); native is null where this processor cannot run it.
struct Builds {
	KernelFunctions portable_entries = {}, native_entries = {};
	const KernelFunctions* portable = nullptr;
	const KernelFunctions* native = nullptr;

	Builds()
	{
		if (zav_kernel_portable_functions(&portable_entries)) portable = &portable_entries;
		if (kernel_instruction_sets_usable(zav_kernel_native_instruction_sets) &&
		    zav_kernel_native_functions(&native_entries))
			native = &native_entries;
	}
};

TEST(PtKernelBuildsAgreeTest, FilmConversion)
{
	Builds b;
	ASSERT_NE(b.portable, nullptr);
	if (!b.native) GTEST_SKIP() << "the native build does not run on this processor";
	testing_kernel::DiffusePlane plane(0.5f, 1.0f);
	KernelGlobals* kg = plane.kg;
	kg->data.film.pass_stride = 4;
	/* A spread of sums, sample scales and exposures, the colour channels at
	 * different levels; among them sums whose sRGB value lands next to a
	 * byte step, where one rounding more or less changes the byte. */
	uint32_t x = 12345;
	int differ = 0;
	for (int n = 0; n < 2000000; n++) {
		x = x * 1664525u + 1013904223u;
		float v = (float)(x >> 8) / (float)(1u << 24) * 4.0f - 0.5f;
		if (n % 3 == 0) v *= 1e-4f;
		const float scale = 1.0f / (float)(1 + n % 17);
		kg->data.film.exposure = (n % 5 == 0) ? 1.0f : 0.3f + (float)(n % 7) * 0.37f;
		float buffer[4] = {v, v * 0.5f, v * 2.0f, v};
		uchar4 byte[2];
		half halves[2][4];
		b.portable->convert_to_byte(kg, &byte[0], buffer, scale, 0, 0, 0, 1);
		b.native->convert_to_byte(kg, &byte[1], buffer, scale, 0, 0, 0, 1);
		b.portable->convert_to_half_float(kg, (uchar4*)halves[0], buffer, scale, 0, 0, 0, 1);
		b.native->convert_to_half_float(kg, (uchar4*)halves[1], buffer, scale, 0, 0, 0, 1);
		if (memcmp(&byte[0], &byte[1], sizeof(uchar4)) != 0 || memcmp(halves[0], halves[1], sizeof(halves[0])) != 0) {
			if (differ++ < 5)
				ADD_FAILURE() << "sum " << v << " scale " << scale << " exposure " << kg->data.film.exposure
				              << ": bytes " << (int)byte[0].x << " " << (int)byte[0].y << " " << (int)byte[0].z
				              << " against " << (int)byte[1].x << " " << (int)byte[1].y << " " << (int)byte[1].z;
		}
	}
	EXPECT_EQ(differ, 0);
}

TEST(PtKernelBuildsAgreeTest, RenderAndBake)
{
	Builds b;
	ASSERT_NE(b.portable, nullptr);
	if (!b.native) GTEST_SKIP() << "the native build does not run on this processor";

	/* Path tracing: the diffuse quad under the sky, four samples a pixel. */
	testing_kernel::DiffusePlane plane(0.5f, 1.0f);
	plane.functions = *b.portable;
	const std::vector<float> portable = plane.render(4);
	plane.functions = *b.native;
	const std::vector<float> native = plane.render(4);
	ASSERT_EQ(portable.size(), native.size());
	int differ = 0;
	for (size_t i = 0; i < portable.size(); i++)
		if (memcmp(&portable[i], &native[i], sizeof(float)) != 0) differ++;
	EXPECT_EQ(differ, 0) << "of " << portable.size() << " render buffer values";

	/* Shader evaluation: bake points spread over both triangles of the
	 * quad, jittered over four samples. */
	KernelGlobals* kg = plane.kg;
	kg->data.integrator.aa_samples = 4;
	kg->data.film.use_light_pass = 1;
	std::vector<uint4> input;
	const int points = 32;
	for (int i = 0; i < points; i++) {
		input.push_back(make_uint4(0, (uint)(i & 1), fbits((float)(i % 8) / 9.0f), fbits((float)(i / 8) / 9.0f)));
		input.push_back(make_uint4(fbits(0.1f), fbits(0.05f), fbits(-0.02f), fbits(0.1f)));
	}
	const int types[] = {SHADER_EVAL_NORMAL,  SHADER_EVAL_EMISSION,    SHADER_EVAL_AO, SHADER_EVAL_COMBINED,
	                     SHADER_EVAL_DIFFUSE, SHADER_EVAL_ENVIRONMENT, 99};
	for (int type : types) {
		std::vector<float4> out[2] = {std::vector<float4>(points), std::vector<float4>(points)};
		const KernelFunctions* f[2] = {b.portable, b.native};
		for (int k = 0; k < 2; k++)
			for (int s = 0; s < 4; s++)
				for (int i = 0; i < points; i++) f[k]->shader(kg, input.data(), out[k].data(), nullptr, type, 0x1FF, i, 7, s);
		int d = 0;
		for (int i = 0; i < points; i++)
			if (memcmp(&out[0][(size_t)i], &out[1][(size_t)i], sizeof(float4)) != 0) d++;
		EXPECT_EQ(d, 0) << "type " << type << ": points whose results differ";
	}
}

}  // namespace
}  // namespace zav
