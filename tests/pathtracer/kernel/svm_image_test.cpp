// Image lookups: slot kinds, the three filters with clamped and periodic
// addressing, alpha and sRGB, and the image, box and environment opcodes
// (their texture coordinates read back from an image that stores them).

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ShadingFixture.h"
#include "SvmProgram.h"
#include "kernel/svm/svm_image.h"

namespace zav {
namespace {

using namespace testing_kernel;

template<typename T>
void bind_slot(KernelImageSlot<T>& s, const std::vector<T>& data, uint w, uint h, InterpolationType interp)
{
	s.data = data.data();
	s.interpolation = interp;
	s.extension = EXTENSION_REPEAT;
	s.width = w;
	s.height = h;
	s.depth = 1;
}

// A 4 x 4 float4 image whose texel (x, y) is (x, y, 10 x + y, 1).
std::vector<float4> grid4()
{
	std::vector<float4> t;
	for (int y = 0; y < 4; y++)
		for (int x = 0; x < 4; x++) t.push_back(make_float4((float)x, (float)y, (float)(10 * x + y), 1));
	return t;
}

void expect4(float4 want, float4 got, float tol = 1e-6f)
{
	EXPECT_NEAR(want.x, got.x, tol);
	EXPECT_NEAR(want.y, got.y, tol);
	EXPECT_NEAR(want.z, got.z, tol);
	EXPECT_NEAR(want.w, got.w, tol);
}

TEST(ImageLookup, ClosestAndRanges)
{
	auto kg = make_globals();
	const auto img = grid4();
	bind_slot(kg->texture_float4_images[5], img, 4, 4, INTERPOLATION_CLOSEST);
	expect4(make_float4(3, 3, 33, 1), svm_image_texture_p(kg.get(), 5, 1.0f, 1.0f, 0, 0, false));
	expect4(make_float4(0, 0, 0, 0), svm_image_texture_p(kg.get(), 5, 1.0001f, 1.0f, 0, 0, false));
	expect4(make_float4(0, 0, 0, 0), svm_image_texture_p(kg.get(), 5, NAN, 0.5f, 0, 0, false));
	/* Periodic: x = -0.5 on width 4 is -2, whose integer part is -3: column 1. */
	EXPECT_EQ(1.0f, svm_image_texture_p(kg.get(), 5, -0.5f, 0.1f, 0, 0, true).x);
	EXPECT_EQ(2.0f, svm_image_texture_p(kg.get(), 5, 2.6f, 0.1f, 0, 0, true).x);
	/* Empty slots and numbers outside 0-4095 read zero. */
	for (int slot : {6, 1030, 2050, 3080, -1, 4096, 1 << 30})
		expect4(make_float4(0, 0, 0, 0), svm_image_texture_p(kg.get(), slot, 0.5f, 0.5f, 0, 0, false));
}

TEST(ImageLookup, LinearAndCubicEdges)
{
	auto kg = make_globals();
	const auto img = grid4();
	bind_slot(kg->texture_float4_images[0], img, 4, 4, INTERPOLATION_LINEAR);
	/* x = 0: column 0 with both weights when clamped; last and first mixed
	 * equally when periodic. */
	EXPECT_NEAR(0.0f, svm_image_texture_p(kg.get(), 0, 0.0f, 0.375f, 0, 0, false).x, 1e-6f);
	EXPECT_NEAR(1.5f, svm_image_texture_p(kg.get(), 0, 0.0f, 0.375f, 0, 0, true).x, 1e-6f);
	/* Between texel centres 1 and 2. */
	EXPECT_NEAR(1.25f, svm_image_texture_p(kg.get(), 0, 0.4375f, 0.375f, 0, 0, false).x, 1e-6f);
	/* Cubic and the fourth choice filter alike; a linear ramp stays linear
	 * away from the edges under the B-spline. */
	kg->texture_float4_images[0].interpolation = INTERPOLATION_CUBIC;
	const float4 cubic = svm_image_texture_p(kg.get(), 0, 0.45f, 0.55f, 0, 0, false);
	kg->texture_float4_images[0].interpolation = INTERPOLATION_ADAPTIVE;
	expect4(cubic, svm_image_texture_p(kg.get(), 0, 0.45f, 0.55f, 0, 0, false), 0);
	EXPECT_NEAR(0.45f * 4 - 0.5f, cubic.x, 1e-5f);
	EXPECT_NEAR(1.0f, cubic.w, 1e-6f);
	float w[4];
	cubic_bspline_weights(0.3f, w);
	EXPECT_NEAR(1.0f, w[0] + w[1] + w[2] + w[3], 1e-6f);
}

// A tiled lookup far from the origin (a tiny tiling scale, a coordinate
// that ran off to infinity) or at a coordinate that is not a number (a
// mesh's texture coordinate read as "nan") keeps its filter weights in
// [0, 1], so it reads a value between the image's texels rather than a
// huge or undefined one.
TEST(ImageLookup, FarPeriodicCoordinatesReadTexelValues)
{
	auto kg = make_globals();
	const auto img = grid4();
	for (InterpolationType interp : {INTERPOLATION_LINEAR, INTERPOLATION_CUBIC}) {
		SCOPED_TRACE(interp);
		bind_slot(kg->texture_float4_images[5], img, 4, 4, interp);
		for (float x : {6e8f, -6e8f, 1e30f, -1e30f, INFINITY, -INFINITY, NAN}) {
			SCOPED_TRACE(x);
			const float4 r = svm_image_texture_p(kg.get(), 5, x, std::isnan(x) ? x : 0.3f, 0, 0, true);
			EXPECT_GE(r.x, 0.0f);
			EXPECT_LE(r.x, 3.0f);
			EXPECT_GE(r.z, 0.0f);
			EXPECT_LE(r.z, 33.0f);
			EXPECT_NEAR(1.0f, r.w, 1e-5f);
		}
	}
}

TEST(ImageLookup, AlphaAndColourSpace)
{
	auto kg = make_globals();
	const std::vector<uchar4> bytes = {make_uchar4(255, 0, 0, 128)};
	const std::vector<float4> floats = {make_float4(1, 0, 0, 128.0f / 255.0f)};
	const std::vector<float4> opaque = {make_float4(0.3f, 0.2f, 0.1f, 1.0f)};
	bind_slot(kg->texture_byte4_images[0], bytes, 1, 1, INTERPOLATION_CLOSEST);
	bind_slot(kg->texture_float4_images[0], floats, 1, 1, INTERPOLATION_CLOSEST);
	bind_slot(kg->texture_float4_images[1], opaque, 1, 1, INTERPOLATION_CLOSEST);
	const float4 b = svm_image_texture_p(kg.get(), KERNEL_IMAGE_BYTE4_FIRST, 0.5f, 0.5f, 0, 1, false);
	EXPECT_EQ(1.0f, b.x); /* clamped */
	EXPECT_NEAR(0.50196f, b.w, 1e-5f);
	EXPECT_NEAR(1.99219f, svm_image_texture_p(kg.get(), 0, 0.5f, 0.5f, 0, 1, false).x, 1e-4f);
	EXPECT_EQ(1.0f, svm_image_texture_p(kg.get(), 0, 0.5f, 0.5f, 0, 0, false).x); /* alpha unused */
	expect4(opaque[0], svm_image_texture_p(kg.get(), 1, 0.5f, 0.5f, 0, 1, false), 0);
	/* sRGB */
	EXPECT_EQ(0.0f, srgb_to_linear_fast(0.0f));
	EXPECT_NEAR(1.0f, srgb_to_linear_fast(1.0f), 2e-6f);
	EXPECT_NEAR(0.0031308f, srgb_to_linear_fast(0.04045f), 1e-6f);
	EXPECT_EQ(0.0f, srgb_to_linear_fast(-0.5f));
	EXPECT_EQ(0.0f, srgb_to_linear_fast(NAN));
	EXPECT_NEAR(powf((0.5f + 0.055f) / 1.055f, 2.4f), srgb_to_linear_fast(0.5f), 1e-6f);
}

/* sRGB texels are blended in linear light: half way between a white and a
 * black texel the value is half the light (0.5), not the linear value of the
 * half-way display value (0.214); alpha is blended as stored. */
TEST(ImageLookup, SrgbTexelsBlendInLinearLight)
{
	auto kg = make_globals();
	const std::vector<uchar4> bytes = {make_uchar4(255, 255, 0, 255), make_uchar4(0, 0, 0, 51)};
	bind_slot(kg->texture_byte4_images[0], bytes, 2, 1, INTERPOLATION_LINEAR);
	const float4 mid = svm_image_texture_p(kg.get(), KERNEL_IMAGE_BYTE4_FIRST, 0.5f, 0.5f, 1, 0, false);
	EXPECT_NEAR(0.5f, mid.x, 1e-5f);
	EXPECT_NEAR(0.5f, mid.y, 1e-5f);
	EXPECT_NEAR(0.0f, mid.z, 1e-6f);
	EXPECT_NEAR(0.6f, mid.w, 1e-5f);
	/* A quarter of the way from the first texel's centre: three quarters of
	 * its light. */
	EXPECT_NEAR(0.75f, svm_image_texture_p(kg.get(), KERNEL_IMAGE_BYTE4_FIRST, 0.375f, 0.5f, 1, 0, false).x, 1e-5f);
	/* At a texel centre the texel's own linear value. */
	EXPECT_NEAR(1.0f, svm_image_texture_p(kg.get(), KERNEL_IMAGE_BYTE4_FIRST, 0.25f, 0.5f, 1, 0, false).x, 2e-6f);
}

// A picture of one colour reads that colour wherever the lookup may read
// (inside the unit square, or anywhere when periodic) and nothing where it
// may not, whatever the kind, the filter and the size (one texel, a width or
// height of 1, sizes that are not powers of two), at coordinates on the
// edges, far beyond them, infinite or not a number: a filter whose weights
// left [0, 1], or an index that left the picture, would show here.
TEST(ImageLookup, OneColourReadsItsColourEverywhereItMay)
{
	auto kg = make_globals();
	const float coords[] = {0.0f, 1.0f, -0.0f, 0.5f, 0.99999994f, 1e-40f, -0.25f, 1.5f, 3e9f, -3e9f,
	                        1e30f, -1e30f, INFINITY, -INFINITY, NAN};
	const uint sizes[][2] = {{1, 1}, {3, 5}, {7, 1}, {1, 6}};
	for (const auto& size : sizes) {
		const size_t n = (size_t)size[0] * size[1];
		const std::vector<float4> f4(n, make_float4(0.25f, 0.5f, 0.75f, 0.5f));
		const std::vector<uchar4> b4(n, make_uchar4(64, 128, 192, 128));
		const std::vector<float> f1(n, 0.5f);
		const std::vector<uchar> b1(n, 128);
		const struct {
			int slot;
			float4 texel;
		} kinds[] = {
		    {2, f4[0]},
		    {KERNEL_IMAGE_BYTE4_FIRST + 2, make_float4(64 / 255.0f, 128 / 255.0f, 192 / 255.0f, 128 / 255.0f)},
		    {2 * KERNEL_IMAGE_SLOTS + 2, make_float4(0.5f, 0.5f, 0.5f, 1.0f)},
		    {3 * KERNEL_IMAGE_SLOTS + 2, make_float4(128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1.0f)},
		};
		for (InterpolationType interp :
		     {INTERPOLATION_LINEAR, INTERPOLATION_CLOSEST, INTERPOLATION_CUBIC, INTERPOLATION_ADAPTIVE}) {
			bind_slot(kg->texture_float4_images[2], f4, size[0], size[1], interp);
			bind_slot(kg->texture_byte4_images[2], b4, size[0], size[1], interp);
			bind_slot(kg->texture_float_images[2], f1, size[0], size[1], interp);
			bind_slot(kg->texture_byte_images[2], b1, size[0], size[1], interp);
			for (const auto& k : kinds)
				for (uint srgb : {0u, 1u})
					for (bool periodic : {false, true})
						for (float x : coords)
							for (float y : coords) {
								SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " filter " << interp
								                                << " slot " << k.slot << " srgb " << srgb << " periodic "
								                                << periodic << " at (" << x << ", " << y << ")");
								const bool inside = x >= 0.0f && x <= 1.0f && y >= 0.0f && y <= 1.0f;
								float4 want = make_float4(0, 0, 0, 0);
								if (periodic || inside) {
									want = k.texel;
									if (srgb) {
										want.x = srgb_to_linear_fast(want.x);
										want.y = srgb_to_linear_fast(want.y);
										want.z = srgb_to_linear_fast(want.z);
									}
								}
								expect4(want, svm_image_texture_p(kg.get(), k.slot, x, y, srgb, 0, periodic), 1e-5f);
							}
		}
	}
}

// A 1000 x 1000 image storing its own texel coordinates: reading it back
// gives the (u, v) an opcode looked up.
struct CoordinateImage {
	std::vector<float4> texels;
	std::unique_ptr<KernelGlobals> kg = make_globals();
	CoordinateImage()
	{
		for (int y = 0; y < 1000; y++)
			for (int x = 0; x < 1000; x++) texels.push_back(make_float4((x + 0.5f) / 1000, (y + 0.5f) / 1000, 0, 1));
		bind_slot(kg->texture_float4_images[0], texels, 1000, 1000, INTERPOLATION_CLOSEST);
	}
	float3 lookup(uint op, float3 co, uint w, ShaderData* sd = nullptr)
	{
		return run(
		    [&](Program& p) {
			    p.value3(0, co).node(op, 0, pack(0, 10, NONE, 0), w);
		    },
		    {10}, sd, kg.get())[0];
	}
};

TEST(ImageOpcodes, ProjectionsAndEnvironment)
{
	CoordinateImage img;
	auto uv = [](float3 r) { return make_float2(r.x, r.y); };
	const float tol = 1e-3f;
	/* Sphere: the centre maps to (0, 0), the top to (0, 1). */
	float2 s = uv(img.lookup(SVM_TEX_IMAGE, make_float3(0.5f, 0.5f, 0.5f), 2));
	EXPECT_NEAR(0.0f, s.x, tol);
	EXPECT_NEAR(0.0f, s.y, tol);
	s = uv(img.lookup(SVM_TEX_IMAGE, make_float3(0.5f, 0.5f, 1.0f), 2));
	EXPECT_NEAR(0.0f, s.x, tol);
	EXPECT_NEAR(1.0f, s.y, tol);
	/* Flat and tube. */
	s = uv(img.lookup(SVM_TEX_IMAGE, make_float3(0.25f, 0.75f, 0.0f), 0));
	EXPECT_NEAR(0.25f, s.x, tol);
	EXPECT_NEAR(0.75f, s.y, tol);
	s = uv(img.lookup(SVM_TEX_IMAGE, make_float3(1.0f, 0.5f, 0.3f), 3));
	EXPECT_NEAR(0.5f - 0.25f, s.x, tol); /* atan2(1, 0) = pi / 2 */
	EXPECT_NEAR(0.3f, s.y, tol);
	/* Environment, equirectangular with y up. */
	EXPECT_NEAR(1.0f, uv(img.lookup(SVM_TEX_ENVIRONMENT, make_float3(0, 1, 0), 0)).y, tol);
	EXPECT_NEAR(0.0f, uv(img.lookup(SVM_TEX_ENVIRONMENT, make_float3(0, -1, 0), 0)).y, tol);
	EXPECT_NEAR(0.5f, uv(img.lookup(SVM_TEX_ENVIRONMENT, make_float3(1, 0, 0), 0)).x, tol);
	EXPECT_NEAR(0.25f, uv(img.lookup(SVM_TEX_ENVIRONMENT, make_float3(0, 0, 1), 0)).x, tol);
	/* Mirror ball. */
	s = uv(img.lookup(SVM_TEX_ENVIRONMENT, make_float3(0, 1, 0), 1));
	EXPECT_NEAR(0.5f, s.x, tol);
	EXPECT_NEAR(0.5f, s.y, tol);
	s = uv(img.lookup(SVM_TEX_ENVIRONMENT, make_float3(1, 0, 0), 1));
	EXPECT_NEAR(0.5f + 0.5f / sqrtf(2.0f), s.x, tol);
	/* A zero vector has no direction and reads zero. */
	EXPECT_EQ(0.0f, img.lookup(SVM_TEX_ENVIRONMENT, make_float3(0, 0, 0), 0).x);
}

TEST(ImageOpcodes, BoxFaces)
{
	CoordinateImage img;
	auto sd = make_record();
	sd->object_index = -1;
	const float3 co = make_float3(0.2f, 0.4f, 0.6f);
	auto box = [&](float3 n, float blend) {
		sd->shading_normal = normalize(n);
		return img.lookup(SVM_TEX_IMAGE_BOX, co, fbits(blend), sd.get());
	};
	const float tol = 1e-3f;
	/* Blend 0: +x and (1, 1, 0) both use the x face at (co.y, co.z). */
	for (float3 n : {make_float3(1, 0, 0), make_float3(1, 1, 0)}) {
		const float3 r = box(n, 0.0f);
		EXPECT_NEAR(0.4f, r.x, tol);
		EXPECT_NEAR(0.6f, r.y, tol);
	}
	/* +z uses (co.y, co.x). */
	const float3 z = box(make_float3(0, 0, -1), 0.0f);
	EXPECT_NEAR(0.4f, z.x, tol);
	EXPECT_NEAR(0.2f, z.y, tol);
	/* Blend 0.5 at the corner (1, 1, 1): a third of each face. */
	const float3 c = box(make_float3(1, 1, 1), 0.5f);
	EXPECT_NEAR((0.4f + 0.2f + 0.4f) / 3, c.x, tol);
	EXPECT_NEAR((0.6f + 0.6f + 0.2f) / 3, c.y, tol);
	/* An instanced point uses its object-space normal: an object whose
	 * transform swaps x and y sees the world's +x normal as its +y. */
	sd->object_index = 0;
	sd->object_to_world = make_transform(0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
	const float3 o = box(make_float3(1, 0, 0), 0.0f);
	EXPECT_NEAR(0.2f, o.x, tol); /* the y face at (co.x, co.z) */
	EXPECT_NEAR(0.6f, o.y, tol);
}

}  // namespace
}  // namespace zav
