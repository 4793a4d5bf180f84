#pragma once

// The integrators' test scene: a diffuse quad under a background, seen from
// above, rendered pixel by pixel through the kernel build's path-trace entry.

#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "SvmProgram.h"
#include "TopDownCamera.h"
#include "TraversalScene.h"
#include "device/device_kernel.h"
#include "kernel/kernel_build.h"
#include "kernel/shading/shader_data.h"

namespace zav {
namespace testing_kernel {

const int SIZE = 64;

// Bounce limits of a plain scene, no clamping or glossy filter, a fixed seed.
inline void plain_integrator(IntegratorConstants& in)
{
	in.min_bounce = 1;
	in.max_bounce = in.max_diffuse_bounce = in.max_glossy_bounce = in.max_transmission_bounce = 5;
	in.max_volume_bounce = 1;
	in.transparent_min_bounce = in.transparent_max_bounce = 9;
	in.inv_filter_glossy = FLT_MAX;
	in.sample_clamp_direct = in.sample_clamp_indirect = FLT_MAX;
	in.seed = 0x1234567u;
}

// A 10 x 10 quad at z = 0 with a diffuse shader of albedo rho (shader 0),
// a background of the given strength (shader 1) and an orthographic camera
// ten units above it looking straight down over a 12 x 12 window.
struct DiffusePlane {
	TestScene scene;
	Program program{2};
	KernelGlobals* kg = nullptr;
	std::vector<float> table;
	KernelFunctions functions = {};

	// glossy and transparent add a mirror and a transparent closure of those
	// weights to the quad's diffuse one.
	DiffusePlane(float rho, float strength, int sampling_pattern = SAMPLING_PATTERN_CMJ, uint object_flags = 0,
	             float glossy = 0.0f, float transparent = 0.0f)
	{
		TestMesh quad;
		quad.verts = {make_float3(-5, -5, 0), make_float3(5, -5, 0), make_float3(5, 5, 0), make_float3(-5, 5, 0)};
		quad.tris = {{{0, 1, 2}}, {{0, 2, 3}}};
		quad.shader = 0;
		scene.meshes.push_back(quad);
		TestObject object;
		object.flags = object_flags;
		scene.objects.push_back(object);
		scene.shader_flags = {0, 0};
		kg = scene.pack(false, false, false, false);

		const int surface = program.here();
		program.weight(rho, rho, rho).bsdf(KIND_DIFFUSE, 0.0f, 0.0f);
		if (glossy > 0.0f) program.weight(glossy, glossy, glossy).bsdf(KIND_SHARP_REFLECT, 0.0f, 0.0f);
		if (transparent > 0.0f) program.weight(transparent, transparent, transparent).bsdf(KIND_TRANSPARENT, 0.0f, 0.0f);
		program.end();
		const int background = program.here();
		program.weight(strength, strength, strength).node(SVM_CLOSURE_BACKGROUND, NONE).end();
		program.entry(0, surface, surface, surface);
		program.entry(1, background, background, background);
		program.bind(kg);

		testing_kernel::setup_top_down_render(kg, &table, SIZE, 12.0f);

		KernelConstants& d = kg->data;
		d.background.surface_shader = 1;

		IntegratorConstants& in = d.integrator;
		plain_integrator(in);
		in.sampling_pattern = sampling_pattern;

		EXPECT_TRUE(zav_kernel_portable_functions(&functions));
	}

	// Renders samples 0 .. n - 1 of every pixel through the path-trace
	// entry; returns the buffer.
	std::vector<float> render(int n)
	{
		kg->data.integrator.aa_samples = n;
		std::vector<float> buffer((size_t)SIZE * SIZE * 4, -7.0f);
		std::vector<uint> rng(SIZE * SIZE);
		for (int i = 0; i < SIZE * SIZE; i++) rng[i] = (uint)i * 2654435761u;
		for (int s = 0; s < n; s++)
			for (int y = 0; y < SIZE; y++)
				for (int x = 0; x < SIZE; x++) functions.path_trace(kg, buffer.data(), rng.data(), s, x, y, 0, SIZE);
		EXPECT_EQ(kg->traversal_stack, nullptr);
		EXPECT_EQ(kg->shader_data_scratch, nullptr);
		return buffer;
	}
};

// Pixel (x, y) sees the quad: its window point lies well inside it.
inline bool on_quad(int x, int y)
{
	return x >= 8 && x < 56 && y >= 8 && y < 56;
}
inline bool off_quad(int x, int y)
{
	return (x < 4 || x >= 60) || (y < 4 || y >= 60);
}

}  // namespace testing_kernel
}  // namespace zav
