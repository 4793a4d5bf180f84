// Volume lookups (extensions and filters over a 2 x 2 x 2 grid) and the
// point density opcode in object and world space.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ShadingFixture.h"
#include "SvmProgram.h"
#include "kernel/svm/svm_volume.h"

namespace zav {
namespace {

using namespace testing_kernel;

// Eight texels: value 1..8 at (x, y, z) = index bits.
struct Grid {
	std::vector<float> values = {1, 2, 3, 4, 5, 6, 7, 8};
	std::unique_ptr<KernelGlobals> kg = make_globals();
	explicit Grid(ExtensionType ext, InterpolationType interp = INTERPOLATION_LINEAR)
	{
		KernelImageSlot<float>& s = kg->texture_float_images[3];
		s.data = values.data();
		s.interpolation = interp;
		s.extension = ext;
		s.width = s.height = s.depth = 2;
	}
	float at(float x, float y, float z) const
	{
		return kernel_tex_image_interp_3d_impl(kg.get(), KERNEL_IMAGE_FLOAT_FIRST + 3, x, y, z).x;
	}
};

TEST(VolumeLookup, ExtensionsAndFilters)
{
	Grid clamp(EXTENSION_EXTEND);
	EXPECT_NEAR(4.5f, clamp.at(0.5f, 0.5f, 0.5f), 1e-6f);
	EXPECT_NEAR(1.0f, clamp.at(0, 0, 0), 1e-6f);
	Grid black(EXTENSION_CLIP);
	EXPECT_EQ(0.0f, black.at(0.5f, 0.5f, 1.0001f));
	EXPECT_NEAR((5 + 6 + 7 + 8) / 4.0f, black.at(0.5f, 0.5f, 1.0f), 1e-6f);
	Grid periodic(EXTENSION_REPEAT);
	EXPECT_NEAR(0.5f * (1 + 2), periodic.at(0, 0.25f, 0.25f), 1e-6f);
	Grid other((ExtensionType)3);
	EXPECT_EQ(0.0f, other.at(0.5f, 0.5f, 0.5f));
	/* The cubic lookup filters tricubically whatever the slot says; alpha
	 * of a single channel is the weight sum. */
	const float4 c = kernel_tex_image_interp_3d_ex_impl(clamp.kg.get(), KERNEL_IMAGE_FLOAT_FIRST + 3, 0.4f, 0.5f,
	                                                    0.6f, INTERPOLATION_CUBIC);
	EXPECT_NE(clamp.at(0.4f, 0.5f, 0.6f), c.x);
	EXPECT_NEAR(1.0f, c.w, 1e-6f);
	Grid closest(EXTENSION_EXTEND, INTERPOLATION_CLOSEST);
	EXPECT_EQ(8.0f, closest.at(0.9f, 0.9f, 0.9f));
	/* Empty and unknown slots read zero. */
	EXPECT_EQ(0.0f, kernel_tex_image_interp_3d_impl(clamp.kg.get(), 7, 0.5f, 0.5f, 0.5f).x);
	EXPECT_EQ(0.0f, kernel_tex_image_interp_3d_impl(clamp.kg.get(), 5000, 0.5f, 0.5f, 0.5f).x);
}

// Far outside the volume (a grid mapped onto a small box, sampled from a
// shading point well away from it) the filters still weigh texels by a
// fraction in [0, 1]: "clamp" continues its edge texels and "periodic"
// reads values of the grid, whatever the magnitude of the position.
TEST(VolumeLookup, FarPositionsStayWithinTheGrid)
{
	struct Case {
		const char* name;
		ExtensionType ext;
		InterpolationType interp;
	};
	const Case cases[] = {
	    {"clamp linear", EXTENSION_EXTEND, INTERPOLATION_LINEAR},
	    {"clamp cubic", EXTENSION_EXTEND, INTERPOLATION_CUBIC},
	    {"periodic linear", EXTENSION_REPEAT, INTERPOLATION_LINEAR},
	    {"periodic cubic", EXTENSION_REPEAT, INTERPOLATION_CUBIC},
	};
	const float far[] = {3e9f, -3e9f, 1e30f, -1e30f, INFINITY, -INFINITY};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Grid g(c.ext, c.interp);
		for (float z : far) {
			SCOPED_TRACE(z);
			const float4 r =
			    kernel_tex_image_interp_3d_impl(g.kg.get(), KERNEL_IMAGE_FLOAT_FIRST + 3, 0.3f, 0.6f, z);
			EXPECT_GE(r.x, 1.0f);
			EXPECT_LE(r.x, 8.0f);
			EXPECT_NEAR(1.0f, r.w, 1e-5f);
			/* Clamped, the far slice is the edge slice seen just outside. */
			if (c.ext == EXTENSION_EXTEND) {
				EXPECT_NEAR(g.at(0.3f, 0.6f, z > 0 ? 5.0f : -5.0f), r.x, 1e-5f);
			}
		}
	}
}

TEST(VolumeLookup, PointDensitySpaces)
{
	Grid grid(EXTENSION_CLIP, INTERPOLATION_CLOSEST);
	auto sd = make_record();
	sd->object_index = 0;
	sd->prim_index = -1;
	sd->prim_kind = PRIM_EMPTY;
	sd->world_to_object = transform_scale(0.5f, 0.5f, 0.5f);
	const uint slot = KERNEL_IMAGE_FLOAT_FIRST + 3;
	/* Object space: (1.8, 1.8, 1.8) maps to (0.9, 0.9, 0.9): texel 8, whose
	 * single channel gives density 1. */
	const auto obj = run(
	    [&](Program& p) {
		    p.value3(0, make_float3(1.8f, 1.8f, 1.8f)).node(SVM_POINT_DENSITY, slot, pack(0, 10, 20, 0));
		    p.value(11, 5.0f);
	    },
	    {10, 20}, sd.get(), grid.kg.get());
	EXPECT_EQ(1.0f, obj[0].x);
	EXPECT_EQ(5.0f, obj[0].y); /* the next node ran */
	EXPECT_EQ(8.0f, obj[1].x);
	/* World space with the identity rows: the raw position; five words. */
	const auto world = run(
	    [&](Program& p) {
		    p.value3(0, make_float3(0.1f, 0.9f, 0.1f)).node(SVM_POINT_DENSITY, slot, pack(0, NONE, 20, 1));
		    p.node(fbits(1), 0, 0, 0).node(0, fbits(1), 0, 0).node(0, 0, fbits(1), 0).node(0, 0, 0, fbits(1));
	    },
	    {20}, sd.get(), grid.kg.get());
	EXPECT_EQ(3.0f, world[0].x);
	/* Outside the cube under black: zero density. */
	const auto outside = run(
	    [&](Program& p) {
		    p.value3(0, make_float3(3, 0, 0)).node(SVM_POINT_DENSITY, slot, pack(0, 10, NONE, 0));
	    },
	    {10}, sd.get(), grid.kg.get());
	EXPECT_EQ(0.0f, outside[0].x);
}

TEST(VolumeLookup, NormalizedPositionUsesTheGeneratedTransform)
{
	ShadingScene scene;
	const int o = scene.add_object(transform_translate(10, 0, 0));
	/* "generated_transform" (7), per-mesh element (2), at offset 0. */
	scene.attributes_map[(size_t)o * scene.attribute_map_stride] = make_uint4(7, 2, 0, 0);
	const Transform g = transform_scale(0.25f, 0.5f, 1.0f);
	scene.attributes_float3 = {g.x, g.y, g.z};
	KernelGlobals* kg = scene.pack();
	auto sd = make_record();
	sd->object_index = o;
	sd->prim_index = -1;
	sd->prim_kind = PRIM_EMPTY;
	sd->world_to_object = transform_translate(-10, 0, 0);
	const float3 q = volume_normalized_position(kg, sd.get(), make_float3(14, 2, 3));
	EXPECT_FLOAT_EQ(1.0f, q.x);
	EXPECT_FLOAT_EQ(1.0f, q.y);
	EXPECT_FLOAT_EQ(3.0f, q.z);
	/* A per-vertex element does not serve a point off any primitive. */
	scene.attributes_map[(size_t)o * scene.attribute_map_stride].y = 1;
	kg = scene.pack();
	EXPECT_FLOAT_EQ(4.0f, volume_normalized_position(kg, sd.get(), make_float3(14, 2, 3)).x);
}

}  // namespace
}  // namespace zav
