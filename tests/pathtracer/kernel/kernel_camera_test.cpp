// Camera rays: the table read of the pixel filter and shutter curve, the
// camera's random numbers, shutter time and rolling shutter, the aperture,
// orthographic, perspective and panorama rays with motion, stereo, clipping
// and differentials, and the panorama projections.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <vector>

#include "KernelFixture.h"
#include "kernel/kernel_camera.h"
#include "kernel/kernel_panorama.h"
#include "kernel/kernel_random.h"
#include "util/util_transform.h"

namespace zav {
namespace {

using testing_kernel::bind_lookup_table;
using testing_kernel::make_globals;

const float PI = 3.14159265358979f;
const float EPS = 1e-5f;

#define EXPECT_FLOAT3_NEAR(a, b, tol)            \
	do {                                          \
		float3 a_ = (a), b_ = (b);                 \
		EXPECT_NEAR(a_.x, b_.x, tol) << "x";       \
		EXPECT_NEAR(a_.y, b_.y, tol) << "y";       \
		EXPECT_NEAR(a_.z, b_.z, tol) << "z";       \
	} while (0)

void expect_same_float3(const float3& a, const float3& b)
{
	EXPECT_EQ(a.x, b.x);
	EXPECT_EQ(a.y, b.y);
	EXPECT_EQ(a.z, b.z);
}

void expect_same_ray(const Ray& a, const Ray& b)
{
	expect_same_float3(a.P, b.P);
	expect_same_float3(a.D, b.D);
	EXPECT_EQ(a.t, b.t);
	EXPECT_EQ(a.time, b.time);
	expect_same_float3(a.dP.dx, b.dP.dx);
	expect_same_float3(a.dP.dy, b.dP.dy);
	expect_same_float3(a.dD.dx, b.dD.dx);
	expect_same_float3(a.dD.dy, b.dD.dy);
}

bool finite3(const float3& a)
{
	return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z);
}

// A camera of 4 by 2 pixels whose pixel filter maps the filter number u to
// the offset u - 0.5 (exactly 0 at the centre) and whose shutter curve is
// the identity. The perspective raster-to-camera transform puts pixel (2, 1)
// on the optical axis at z = 1, one raster pixel being one unit.
struct CameraRig {
	std::unique_ptr<KernelGlobals> kg = make_globals();
	std::vector<float> table = std::vector<float>(1024 + 256);

	CameraRig()
	{
		for (int i = 0; i < 1024; i++) table[i] = ((float)i - 511.5f) / 1023.0f;
		for (int i = 0; i < 256; i++) table[1024 + i] = (float)i / 255.0f;
		bind_lookup_table(kg.get(), table);

		kg->data.film.filter_table_offset = 0;
		kg->data.integrator.aa_samples = 16;
		CameraConstants& c = cam();
		c.type = CAMERA_PERSPECTIVE;
		c.shutter_table_offset = 1024;
		c.shuttertime = -1.0f;
		c.pole_merge_angle_from = -1.0f;
		c.pole_merge_angle_to = -1.0f;
		c.convergence_distance = FLT_MAX;
		c.nearclip = 0.0f;
		c.cliplength = 100.0f;
		c.inv_aperture_ratio = 1.0f;
		c.focaldistance = 2.0f;
		c.width = 4.0f;
		c.height = 2.0f;
		c.camera_to_world = transform_identity();
		c.raster_to_camera = make_transform(1, 0, 0, -2, 0, 1, 0, -1, 0, 0, 0, 1, 0, 0, 0, 1);
		c.dx = make_float4(1, 0, 0, 1);
		c.dy = make_float4(0, 1, 0, 1);
	}

	CameraConstants& cam() { return kg->data.cam; }

	// Panorama film coordinates: pixel (x, y) of a 4 by 4 film at (x / 4, y / 4).
	void panorama(int kind)
	{
		cam().type = CAMERA_PANORAMA;
		cam().panorama_type = kind;
		cam().width = cam().height = 4.0f;
		cam().raster_to_camera = make_transform(0.25f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
	}

	// The ray through the centre of pixel (x, y) at a given time number.
	Ray ray(int x, int y, float lens_u = 0.5f, float lens_v = 0.5f, float time = 0.0f)
	{
		Ray r;
		memset(&r, 0, sizeof(r));
		camera_sample(kg.get(), x, y, 0.5f, 0.5f, lens_u, lens_v, time, &r);
		return r;
	}
};

/* Table read */

TEST(PtKernelCameraTest, TableReadClampsAndBlends)
{
	auto kg = make_globals();
	std::vector<float> table = {100, 0, 10, 20, 30, 40};
	bind_lookup_table(kg.get(), table);

	struct {
		float x;
		int offset, size;
		float expected;
	} cases[] = {
	    {0.0f, 1, 5, 0.0f},    {1.0f, 1, 5, 40.0f},  {0.5f, 1, 5, 20.0f},  {0.125f, 1, 5, 5.0f},
	    {-3.0f, 1, 5, 0.0f},   {7.0f, 1, 5, 40.0f},  {NAN, 1, 5, 0.0f},    {0.25f, 1, 5, 10.0f},
	    {0.5f, 0, 1, 100.0f},  {0.9f, 0, 2, 10.0f},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << "x " << c.x << " offset " << c.offset << " size " << c.size);
		EXPECT_FLOAT_EQ(lookup_table_read(kg.get(), c.x, c.offset, c.size), c.expected);
	}
}

/* Random numbers of the camera */

TEST(PtKernelCameraTest, FirstSampleLooksThroughTheFilterCentreWithoutDrawing)
{
	CameraRig rig;
	rig.kg->data.integrator.sampling_pattern = SAMPLING_PATTERN_LCG;
	uint rng = 77;
	Ray ray;
	camera_generate_ray(rig.kg.get(), &rng, 0, 2, 1, &ray);
	EXPECT_EQ(rng, 77u);
	EXPECT_FLOAT3_NEAR(ray.D, make_float3(0, 0, 1), EPS);
	EXPECT_EQ(ray.time, FLT_MAX);

	// Later samples draw the two filter numbers.
	uint expected = 77;
	float fu = lcg_step_float(&expected);
	float fv = lcg_step_float(&expected);
	camera_generate_ray(rig.kg.get(), &rng, 1, 2, 1, &ray);
	EXPECT_EQ(rng, expected);
	Ray direct;
	camera_sample(rig.kg.get(), 2, 1, fu, fv, 0, 0, 0, &direct);
	expect_same_ray(ray, direct);
}

// Filter, lens and time draw in that order; the time number is scaled by
// the shutter time.
TEST(PtKernelCameraTest, CameraDrawsFollowThePattern)
{
	for (int pattern : {SAMPLING_PATTERN_LCG, SAMPLING_PATTERN_CMJ}) {
		SCOPED_TRACE(pattern);
		CameraRig rig;
		rig.kg->data.integrator.sampling_pattern = pattern;
		rig.cam().aperturesize = 0.1f;
		rig.cam().shuttertime = 0.5f;

		const uint start = 0x1234;
		float n[5];
		uint state = start;
		if (pattern == SAMPLING_PATTERN_LCG) {
			for (float& v : n) v = lcg_step_float(&state);
		}
		else {
			cmj_sample_2D(3, 16, start + PRNG_FILTER_U, &n[0], &n[1]);
			cmj_sample_2D(3, 16, start + PRNG_LENS_U, &n[2], &n[3]);
			n[4] = cmj_sample_1D(3, 16, start + PRNG_TIME);
		}

		uint rng = start;
		Ray ray, direct;
		camera_generate_ray(rig.kg.get(), &rng, 3, 1, 0, &ray);
		camera_sample(rig.kg.get(), 1, 0, n[0], n[1], n[2], n[3], n[4] * 0.5f, &direct);
		EXPECT_EQ(rng, state);
		expect_same_ray(ray, direct);
	}
}

/* Shutter time */

TEST(PtKernelCameraTest, RayTimeFromShutterCurveAndRollingShutter)
{
	struct {
		int rolling;
		float duration, time_number;
		int y;
		float expected;
	} cases[] = {
	    {0, 0.0f, 0.25f, 3, 0.25f},
	    {0, 0.0f, 1.0f, 0, 1.0f},
	    // Duration 0: the top row opens at 1, falling to 0 at the bottom.
	    {1, 0.0f, 0.9f, 0, 1.0f},
	    {1, 0.0f, 0.9f, 1, 0.75f},
	    {1, 0.0f, 0.1f, 3, 0.25f},
	    {1, 0.5f, 0.25f, 1, 0.5f},
	    {1, 0.5f, 0.75f, 0, 0.875f},
	    {1, 1.0f, 0.75f, 3, 0.75f},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << "rolling " << c.rolling << " duration " << c.duration << " y " << c.y);
		CameraRig rig;
		rig.cam().shuttertime = 1.0f;
		rig.cam().height = 4.0f;
		rig.cam().rolling_shutter_type = c.rolling;
		rig.cam().rolling_shutter_duration = c.duration;
		EXPECT_NEAR(rig.ray(1, c.y, 0.5f, 0.5f, c.time_number).time, c.expected, 1e-6);
	}
}

TEST(PtKernelCameraTest, HalfShutterCoversTheFirstHalfOfTheCurve)
{
	CameraRig rig;
	rig.kg->data.integrator.sampling_pattern = SAMPLING_PATTERN_CMJ;
	rig.cam().shuttertime = 0.5f;
	float latest = 0.0f;
	for (int s = 0; s < 16; s++) {
		uint rng = 99;
		Ray ray;
		camera_generate_ray(rig.kg.get(), &rng, s, 2, 1, &ray);
		EXPECT_LE(ray.time, 0.5f);
		latest = std::max(latest, ray.time);
	}
	EXPECT_GT(latest, 0.4f);
}

// Without motion blur the ray time is the largest float and neither camera
// nor zoom motion is used, whatever the record holds.
TEST(PtKernelCameraTest, MotionIsUnusedWithoutMotionBlur)
{
	CameraRig rig;
	Ray still = rig.ray(3, 1);
	rig.cam().have_motion = 1;
	rig.cam().have_perspective_motion = 1;
	rig.cam().motion_decomp.mid = transform_translate(50, 50, 50);
	rig.cam().perspective_motion_pre = transform_scale(9, 9, 9);
	rig.cam().perspective_motion_post = transform_scale(9, 9, 9);
	Ray ray = rig.ray(3, 1);
	EXPECT_EQ(ray.time, FLT_MAX);
	expect_same_ray(ray, still);
}

/* Aperture */

TEST(PtKernelCameraTest, AperturePoints)
{
	const float h = 0.70710678f;
	struct {
		float blades, rotation, ratio, size, u, v;
		float2 expected;
	} cases[] = {
	    // Round: the concentric disk.
	    {0, 0, 1, 1, 0.5f, 0.5f, {0, 0}},
	    {0, 0, 1, 1, 1.0f, 0.5f, {1, 0}},
	    {0, 0, 1, 1, 0.5f, 1.0f, {0, 1}},
	    {0, 0, 1, 1, 0.0f, 0.0f, {-h, -h}},
	    {0, 0, 1, 1, 0.75f, 0.5f, {0.5f, 0}},
	    // Scaled by the aperture ratio (x only) and the size.
	    {0, 0, 2, 0.5f, 1.0f, 0.5f, {1, 0}},
	    {0, 0, 2, 0.5f, 0.5f, 1.0f, {0, 0.5f}},
	    // Four blades: u picks the corner triangle, the corners lie at
	    // 45 degrees plus the rotation.
	    {4, 0, 1, 1, 0.0f, 0.0f, {h, h}},
	    {4, 0, 1, 1, 0.25f, 0.0f, {-h, h}},
	    {4, PI / 4, 1, 1, 0.0f, 0.0f, {0, 1}},
	    {4, 0, 1, 1, 0.125f, 1.0f, {h, -0.29289322f}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << "blades " << c.blades << " u " << c.u << " v " << c.v);
		CameraConstants cam;
		memset(&cam, 0, sizeof(cam));
		cam.blades = c.blades;
		cam.bladesrotation = c.rotation;
		cam.inv_aperture_ratio = c.ratio;
		cam.aperturesize = c.size;
		float2 p = camera_sample_aperture(cam, c.u, c.v);
		EXPECT_NEAR(p.x, c.expected.x, 1e-5);
		EXPECT_NEAR(p.y, c.expected.y, 1e-5);
	}
}

/* Orthographic */

TEST(PtKernelCameraTest, OrthographicRays)
{
	CameraRig rig;
	rig.cam().type = CAMERA_ORTHOGRAPHIC;
	rig.cam().camera_to_world = transform_translate(0, 0, -5);
	rig.cam().nearclip = 1.0f;

	Ray ray = rig.ray(3, 0);
	EXPECT_FLOAT3_NEAR(ray.P, make_float3(1, -1, -4), EPS);
	EXPECT_FLOAT3_NEAR(ray.D, make_float3(0, 0, 1), EPS);
	EXPECT_FLOAT3_NEAR(ray.dP.dx, make_float3(1, 0, 0), EPS);
	EXPECT_FLOAT3_NEAR(ray.dP.dy, make_float3(0, 1, 0), EPS);
	EXPECT_FLOAT3_NEAR(ray.dD.dx, make_float3(0, 0, 0), EPS);
	EXPECT_FLOAT3_NEAR(ray.dD.dy, make_float3(0, 0, 0), EPS);
	EXPECT_EQ(ray.t, 100.0f);

	// With an aperture the origin moves on the lens and the ray leans back
	// towards the axis at the focal distance.
	rig.cam().aperturesize = 0.5f;
	ray = rig.ray(3, 0, 1.0f, 0.5f);
	EXPECT_FLOAT3_NEAR(ray.P, make_float3(1.5f, -1, -4), EPS);
	EXPECT_FLOAT3_NEAR(ray.D, normalize(make_float3(-0.5f, 0, 2)), EPS);
}

/* Perspective */

TEST(PtKernelCameraTest, PerspectiveRaysAndClipping)
{
	CameraRig rig;
	rig.cam().nearclip = 0.5f;
	rig.cam().cliplength = 10.0f;

	Ray centre = rig.ray(2, 1);
	EXPECT_FLOAT3_NEAR(centre.D, make_float3(0, 0, 1), EPS);
	EXPECT_FLOAT3_NEAR(centre.P, make_float3(0, 0, 0.5f), EPS);
	EXPECT_NEAR(centre.t, 10.0f, EPS);

	// Off the axis the ray starts on the near plane and ends on the far one.
	Ray side = rig.ray(3, 1);
	const float s = std::sqrt(2.0f);
	EXPECT_FLOAT3_NEAR(side.D, make_float3(1 / s, 0, 1 / s), EPS);
	EXPECT_FLOAT3_NEAR(side.P, make_float3(0.5f, 0, 0.5f), EPS);
	EXPECT_NEAR(side.t, 10.0f * s, 1e-4);
	EXPECT_NEAR(side.P.z + side.t * side.D.z, 10.5f, 1e-4);

	// An unbounded far clip stays unbounded.
	rig.cam().cliplength = FLT_MAX;
	EXPECT_EQ(rig.ray(3, 1).t, FLT_MAX);
}

TEST(PtKernelCameraTest, PerspectiveDifferentialsDescribeTheNextPixel)
{
	CameraRig rig;
	for (int x : {0, 2, 3}) {
		SCOPED_TRACE(x);
		Ray ray = rig.ray(x, 0);
		Ray right = rig.ray(x + 1, 0);
		Ray down = rig.ray(x, 1);
		EXPECT_FLOAT3_NEAR(ray.dD.dx, right.D - ray.D, EPS);
		EXPECT_FLOAT3_NEAR(ray.dD.dy, down.D - ray.D, EPS);
		EXPECT_FLOAT3_NEAR(ray.dP.dx, make_float3(0, 0, 0), EPS);
		EXPECT_FLOAT3_NEAR(ray.dP.dy, make_float3(0, 0, 0), EPS);
	}
}

TEST(PtKernelCameraTest, PerspectiveApertureFocusesAtTheFocalDistance)
{
	CameraRig rig;
	rig.cam().aperturesize = 0.25f;
	rig.cam().focaldistance = 3.0f;
	rig.cam().blades = 6.0f;
	const float lens[][2] = {{0.1f, 0.9f}, {0.5f, 0.2f}, {0.99f, 0.5f}, {0.3f, 0.3f}};
	for (int x : {2, 3}) {
		// The pinhole ray's point at the focal plane.
		Ray pinhole = rig.ray(x, 1);
		float3 focus = pinhole.P + pinhole.D * (3.0f / pinhole.D.z);
		for (const auto& l : lens) {
			Ray ray = rig.ray(x, 1, l[0], l[1]);
			EXPECT_NEAR(ray.P.z, 0.0f, EPS);
			EXPECT_GT(len(ray.P), 0.0f);
			float3 hit = ray.P + ray.D * ((3.0f - ray.P.z) / ray.D.z);
			EXPECT_FLOAT3_NEAR(hit, focus, 1e-4);
		}
	}
}

// A lens focused very far (at 1e20, at the largest float, at infinity) looks
// along the pinhole ray from every lens point, as a lens focused at infinity
// does, for the perspective, orthographic and panorama cameras; a focus just
// near enough to reckon with (1e6) is still met exactly. (The length from the
// lens point to the focus overflowed: every ray's direction was zero or no
// number, and the picture went black.)
TEST(PtKernelCameraTest, ALensFocusedAtInfinityLooksAlongThePinholeRay)
{
	struct Kind {
		const char* what;
		std::function<void(CameraRig&)> set;
		int x, y;
	} kinds[] = {
	    {"perspective", [](CameraRig&) {}, 3, 1},
	    {"orthographic", [](CameraRig& r) { r.cam().type = CAMERA_ORTHOGRAPHIC; }, 3, 0},
	    {"fisheye", [](CameraRig& r) {
		     r.panorama(PANORAMA_FISHEYE_EQUIDISTANT);
		     r.cam().fisheye_fov = PI;
	     }, 3, 2},
	};
	for (const Kind& k : kinds)
		for (float focal : {1e6f, 1e20f, FLT_MAX, INFINITY}) {
			SCOPED_TRACE(testing::Message() << k.what << ", focal distance " << focal);
			CameraRig rig;
			k.set(rig);
			const Ray pinhole = rig.ray(k.x, k.y);
			rig.cam().aperturesize = 0.25f;
			rig.cam().focaldistance = focal;
			for (float lu : {0.1f, 0.8f}) {
				const Ray ray = rig.ray(k.x, k.y, lu, 0.3f);
				ASSERT_TRUE(finite3(ray.P) && finite3(ray.D));
				EXPECT_GT(len(ray.P - pinhole.P), 0.01f);
				EXPECT_FLOAT3_NEAR(ray.D, pinhole.D, 1e-5);
				EXPECT_NEAR(len(ray.D), 1.0f, 1e-6);
			}
		}
}

TEST(PtKernelCameraTest, PerspectiveZoomAndCameraMotion)
{
	CameraRig rig;
	rig.cam().shuttertime = 1.0f;

	// Zoom: at shutter open the camera-space point lies at z = 2.
	rig.cam().have_perspective_motion = 1;
	rig.cam().perspective_motion_pre = make_transform(1, 0, 0, -2, 0, 1, 0, -1, 0, 0, 0, 2, 0, 0, 0, 1);
	rig.cam().perspective_motion_post = make_transform(1, 0, 0, -2, 0, 1, 0, -1, 0, 0, 0, 0.5f, 0, 0, 0, 1);
	struct {
		float time, z;
	} zoom[] = {{0.0f, 2.0f}, {0.25f, 1.5f}, {0.5f, 1.0f}, {0.75f, 0.75f}, {1.0f, 0.5f}};
	for (const auto& c : zoom) {
		SCOPED_TRACE(c.time);
		Ray ray = rig.ray(3, 1, 0.5f, 0.5f, c.time);
		EXPECT_NEAR(ray.time, c.time, 1e-6);
		EXPECT_FLOAT3_NEAR(ray.D, normalize(make_float3(1, 0, c.z)), 1e-5);
	}

	// Camera motion: from x = -1 at open through 0 to x = 1 at close.
	rig.cam().have_perspective_motion = 0;
	rig.cam().have_motion = 1;
	MotionTransform motion = {transform_translate(-1, 0, 0), transform_identity(), transform_translate(1, 0, 0)};
	Transform mid = transform_identity();
	transform_motion_decompose(&rig.cam().motion_decomp, &motion, &mid);
	for (float t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
		SCOPED_TRACE(t);
		Ray ray = rig.ray(2, 1, 0.5f, 0.5f, t);
		EXPECT_FLOAT3_NEAR(ray.P, make_float3(2 * t - 1, 0, 0), 1e-5);
		EXPECT_FLOAT3_NEAR(ray.D, make_float3(0, 0, 1), 1e-5);
	}
}

/* Stereo */

// Looking along world +y (camera z turned up from the floor plane).
void look_along_y(CameraRig& rig)
{
	rig.cam().camera_to_world = transform_rotate(-PI / 2, make_float3(1, 0, 0));
}

TEST(PtKernelCameraTest, StereoOffsetMovesTheEye)
{
	CameraRig rig;
	look_along_y(rig);
	rig.cam().interocular_offset = 0.1f;
	Ray ray = rig.ray(2, 1);
	EXPECT_FLOAT3_NEAR(ray.P, make_float3(0.1f, 0, 0), EPS);
	EXPECT_FLOAT3_NEAR(ray.D, make_float3(0, 1, 0), EPS);

	// The left eye, converging at distance 2.
	rig.cam().interocular_offset = -0.1f;
	rig.cam().convergence_distance = 2.0f;
	ray = rig.ray(2, 1);
	EXPECT_FLOAT3_NEAR(ray.P, make_float3(-0.1f, 0, 0), EPS);
	EXPECT_FLOAT3_NEAR(ray.D, normalize(make_float3(0.1f, 2, 0)), EPS);
}

TEST(PtKernelCameraTest, StereoDifferentialsComeFromTheNextPixelsStereoRays)
{
	CameraRig rig;
	look_along_y(rig);
	rig.cam().interocular_offset = 0.3f;
	rig.cam().convergence_distance = 1.5f;
	rig.cam().aperturesize = 0.1f;
	for (int x : {0, 2, 3}) {
		SCOPED_TRACE(x);
		Ray ray = rig.ray(x, 0, 0.3f, 0.8f);
		Ray right = rig.ray(x + 1, 0, 0.3f, 0.8f);
		Ray down = rig.ray(x, 1, 0.3f, 0.8f);
		EXPECT_FLOAT3_NEAR(ray.dP.dx, right.P - ray.P, EPS);
		EXPECT_FLOAT3_NEAR(ray.dP.dy, down.P - ray.P, EPS);
		EXPECT_FLOAT3_NEAR(ray.dD.dx, right.D - ray.D, EPS);
		EXPECT_FLOAT3_NEAR(ray.dD.dy, down.D - ray.D, EPS);
		// The eye moves with the direction, so the origin changes too.
		EXPECT_GT(len(ray.dP.dx), 0.0f);
	}
}

TEST(PtKernelCameraTest, StereoOffsetMergesAtThePoles)
{
	struct {
		float altitude, scale;
	} cases[] = {
	    {0.0f, 1.0f}, {0.4f, 1.0f}, {0.75f, 0.70710678f}, {0.999f, 0.0031416f}, {1.2f, 0.0f}, {-0.75f, 0.70710678f},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.altitude);
		CameraConstants cam;
		memset(&cam, 0, sizeof(cam));
		cam.interocular_offset = 0.2f;
		cam.convergence_distance = FLT_MAX;
		cam.pole_merge_angle_from = 0.5f;
		cam.pole_merge_angle_to = 1.0f;
		float3 P = make_float3(0, 0, 0);
		float3 D = make_float3(cosf(c.altitude), 0, sinf(c.altitude));
		float3 D0 = D;
		camera_stereo_offset(cam, &P, &D);
		// The side of a ray along +x is -y.
		EXPECT_FLOAT3_NEAR(P, make_float3(0, -0.2f * c.scale, 0), 1e-5);
		EXPECT_FLOAT3_NEAR(D, D0, 1e-6);
	}

	// Straight up without pole merging the eyes have no side: the ray stays
	// as it is instead of becoming not-a-number.
	CameraConstants cam;
	memset(&cam, 0, sizeof(cam));
	cam.interocular_offset = 0.2f;
	cam.convergence_distance = 3.0f;
	cam.pole_merge_angle_from = cam.pole_merge_angle_to = -1.0f;
	float3 P = make_float3(1, 2, 3), D = make_float3(0, 0, 1);
	camera_stereo_offset(cam, &P, &D);
	EXPECT_FLOAT3_NEAR(P, make_float3(1, 2, 3), 0);
	EXPECT_FLOAT3_NEAR(D, make_float3(0, 0, 1), 0);
}

/* A table of cameras */

// Rays worked by hand for each camera kind, with and without aperture,
// blades, motion and stereo.
TEST(PtKernelCameraTest, RaysOfATableOfCameras)
{
	const float r2 = 0.70710678f;
	struct Case {
		const char* name;
		void (*setup)(CameraRig&);
		int x, y;
		float lens_u, lens_v, time;
		float3 P, D;
		float t;
	} cases[] = {
	    {"perspective pinhole", [](CameraRig&) {}, 3, 1, 0.5f, 0.5f, 0.0f, {0, 0, 0, 0}, {r2, 0, r2, 0}, 100.0f * 1.4142135f},
	    {"perspective, four blades",
	     [](CameraRig& r) {
		     r.cam().aperturesize = 1.0f;
		     r.cam().blades = 4.0f;
	     },
	     2, 1, 0.0f, 0.0f, 0.0f, {r2, r2, 0, 0}, {-0.3162278f, -0.3162278f, 0.8944272f, 0}, 100.0f},
	    {"perspective, round aperture with ratio",
	     [](CameraRig& r) {
		     r.cam().aperturesize = 0.5f;
		     r.cam().inv_aperture_ratio = 2.0f;
	     },
	     2, 1, 1.0f, 0.5f, 0.0f, {1, 0, 0, 0}, {-0.4472136f, 0, 0.8944272f, 0}, 100.0f},
	    {"perspective, camera motion at 3/4",
	     [](CameraRig& r) {
		     r.cam().shuttertime = 1.0f;
		     r.cam().have_motion = 1;
		     MotionTransform m = {transform_translate(0, -2, 0), transform_identity(), transform_translate(0, 2, 0)};
		     Transform mid = transform_identity();
		     transform_motion_decompose(&r.cam().motion_decomp, &m, &mid);
	     },
	     2, 1, 0.5f, 0.5f, 0.75f, {0, 1, 0, 0}, {0, 0, 1, 0}, 100.0f},
	    {"perspective, right eye along +y",
	     [](CameraRig& r) {
		     r.cam().camera_to_world = transform_rotate(-PI / 2, make_float3(1, 0, 0));
		     r.cam().interocular_offset = 0.05f;
	     },
	     2, 1, 0.5f, 0.5f, 0.0f, {0.05f, 0, 0, 0}, {0, 1, 0, 0}, 100.0f},
	    {"orthographic", [](CameraRig& r) { r.cam().type = CAMERA_ORTHOGRAPHIC; }, 0, 0, 0.5f, 0.5f, 0.0f,
	     {-2, -1, 1, 0}, {0, 0, 1, 0}, 100.0f},
	    {"equirectangular",
	     [](CameraRig& r) {
		     r.panorama(PANORAMA_EQUIRECTANGULAR);
		     r.cam().equirectangular_range = make_float4(-2 * PI, PI, -PI, PI);
	     },
	     3, 2, 0.5f, 0.5f, 0.0f, {0, 0, 0, 0}, {0, -1, 0, 0}, 100.0f},
	    {"fisheye equidistant",
	     [](CameraRig& r) {
		     r.panorama(PANORAMA_FISHEYE_EQUIDISTANT);
		     r.cam().fisheye_fov = PI;
	     },
	     4, 2, 0.5f, 0.5f, 0.0f, {0, 0, 0, 0}, {0, -1, 0, 0}, 100.0f},
	    {"fisheye equisolid, aperture on the axis",
	     [](CameraRig& r) {
		     r.panorama(PANORAMA_FISHEYE_EQUISOLID);
		     r.cam().fisheye_fov = PI;
		     r.cam().fisheye_lens = 10.5f;
		     r.cam().sensorwidth = 32.0f;
		     r.cam().sensorheight = 18.0f;
		     r.cam().aperturesize = 1.0f;
		     r.cam().focaldistance = 2.0f;
	     },
	     2, 2, 1.0f, 0.5f, 0.0f, {0, 1, 0, 0}, {0.8944272f, -0.4472136f, 0, 0}, 100.0f},
	    {"mirror ball", [](CameraRig& r) { r.panorama(PANORAMA_MIRRORBALL); }, 3, 2, 0.5f, 0.5f, 0.0f,
	     {0, 0, 0, 0}, {0.8660254f, -0.5f, 0, 0}, 100.0f},
	    {"mirror ball outside the ball", [](CameraRig& r) { r.panorama(PANORAMA_MIRRORBALL); }, 0, 0, 0.5f, 0.5f,
	     0.0f, {0, 0, 0, 0}, {0, 0, 0, 0}, 0.0f},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		CameraRig rig;
		c.setup(rig);
		Ray ray = rig.ray(c.x, c.y, c.lens_u, c.lens_v, c.time);
		EXPECT_NEAR(ray.t, c.t, 1e-3);
		if (c.t == 0.0f) continue;
		EXPECT_FLOAT3_NEAR(ray.P, c.P, 1e-5);
		EXPECT_FLOAT3_NEAR(ray.D, c.D, 1e-5);
	}
}

/* Panorama */

TEST(PtKernelPanoramaTest, ProjectionsToDirections)
{
	const float lens = 10.5f;
	const float theta = 2.0f * asinf(8.0f / 21.0f);
	struct {
		const char* name;
		int kind;
		float u, v;
		float3 expected; /* zero: outside the lens */
	} cases[] = {
	    {"equirect centre", PANORAMA_EQUIRECTANGULAR, 0.5f, 0.5f, {1, 0, 0, 0}},
	    {"equirect quarter", PANORAMA_EQUIRECTANGULAR, 0.75f, 0.5f, {0, -1, 0, 0}},
	    {"equirect top", PANORAMA_EQUIRECTANGULAR, 0.5f, 1.0f, {0, 0, 1, 0}},
	    {"equidistant centre", PANORAMA_FISHEYE_EQUIDISTANT, 0.5f, 0.5f, {1, 0, 0, 0}},
	    {"equidistant right edge", PANORAMA_FISHEYE_EQUIDISTANT, 1.0f, 0.5f, {0, -1, 0, 0}},
	    {"equidistant top edge", PANORAMA_FISHEYE_EQUIDISTANT, 0.5f, 1.0f, {0, 0, 1, 0}},
	    {"equidistant bottom edge", PANORAMA_FISHEYE_EQUIDISTANT, 0.5f, 0.0f, {0, 0, -1, 0}},
	    {"equidistant corner", PANORAMA_FISHEYE_EQUIDISTANT, 1.0f, 1.0f, {0, 0, 0, 0}},
	    {"equisolid centre", PANORAMA_FISHEYE_EQUISOLID, 0.5f, 0.5f, {1, 0, 0, 0}},
	    {"equisolid right", PANORAMA_FISHEYE_EQUISOLID, 0.75f, 0.5f, {cosf(theta), -sinf(theta), 0, 0}},
	    {"equisolid corner", PANORAMA_FISHEYE_EQUISOLID, 0.0f, 0.0f, {0, 0, 0, 0}},
	    {"other kinds are equisolid", 7, 0.75f, 0.5f, {cosf(theta), -sinf(theta), 0, 0}},
	    {"mirror ball centre", PANORAMA_MIRRORBALL, 0.5f, 0.5f, {0, -1, 0, 0}},
	    {"mirror ball rim", PANORAMA_MIRRORBALL, 1.0f, 0.5f, {0, 1, 0, 0}},
	    {"mirror ball half", PANORAMA_MIRRORBALL, 0.75f, 0.5f, {0.8660254f, -0.5f, 0, 0}},
	    {"mirror ball corner", PANORAMA_MIRRORBALL, 0.0f, 0.0f, {0, 0, 0, 0}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		auto kg = make_globals();
		CameraConstants& cam = kg->data.cam;
		cam.panorama_type = c.kind;
		cam.fisheye_fov = PI;
		cam.fisheye_lens = lens;
		cam.sensorwidth = 32.0f;
		cam.sensorheight = 18.0f;
		// Longitude -pi to pi, latitude -pi/2 to pi/2.
		cam.equirectangular_range = make_float4(-2 * PI, PI, -PI, PI);
		float3 D = panorama_to_direction(kg.get(), c.u, c.v);
		EXPECT_FLOAT3_NEAR(D, c.expected, 1e-5);
		if (len(c.expected) > 0.0f) {
			EXPECT_NEAR(len(D), 1.0f, 1e-5);
		}
	}
}

TEST(PtKernelPanoramaTest, PanoramaRays)
{
	CameraRig rig;
	rig.panorama(PANORAMA_FISHEYE_EQUIDISTANT);
	rig.cam().fisheye_fov = PI;
	rig.cam().camera_to_world = transform_translate(0, 0, 7);
	rig.cam().nearclip = 1.0f;
	rig.cam().cliplength = 50.0f;

	// The near clip does not move a panorama ray's origin.
	Ray centre = rig.ray(2, 2);
	EXPECT_FLOAT3_NEAR(centre.P, make_float3(0, 0, 7), EPS);
	EXPECT_FLOAT3_NEAR(centre.D, make_float3(1, 0, 0), EPS);
	EXPECT_EQ(centre.t, 50.0f);
	EXPECT_FLOAT3_NEAR(centre.dD.dx, rig.ray(3, 2).D - centre.D, EPS);
	EXPECT_FLOAT3_NEAR(centre.dD.dy, rig.ray(2, 3).D - centre.D, EPS);
	EXPECT_FLOAT3_NEAR(centre.dP.dx, make_float3(0, 0, 0), 0);

	// Outside the lens: a ray of length 0.
	EXPECT_EQ(rig.ray(4, 4).t, 0.0f);
	EXPECT_EQ(rig.ray(0, 0).t, 0.0f);

	// On the edge, with the next pixel to the right outside the lens: no
	// change across x rather than a difference against nothing.
	Ray edge = rig.ray(2, 0);
	EXPECT_EQ(edge.t, 50.0f);
	EXPECT_FLOAT3_NEAR(edge.D, make_float3(0, 0, -1), EPS);
	EXPECT_FLOAT3_NEAR(edge.dD.dx, make_float3(0, 0, 0), 0);
	EXPECT_FLOAT3_NEAR(edge.dD.dy, rig.ray(2, 1).D - edge.D, EPS);
	EXPECT_GT(len(edge.dD.dy), 0.0f);
}

TEST(PtKernelPanoramaTest, PanoramaApertureAndStereo)
{
	CameraRig rig;
	rig.panorama(PANORAMA_FISHEYE_EQUIDISTANT);
	rig.cam().fisheye_fov = PI;
	rig.cam().aperturesize = 0.2f;
	rig.cam().focaldistance = 4.0f;

	// Every lens point focuses on the pinhole ray's point at the focal
	// distance, also on the optical axis, where the lens plane is spanned
	// from the y axis.
	for (int x : {2, 3}) {
		SCOPED_TRACE(x);
		rig.cam().aperturesize = 0.0f;
		Ray pinhole = rig.ray(x, 2);
		float3 focus = pinhole.D * 4.0f;
		rig.cam().aperturesize = 0.2f;
		for (float lu : {0.1f, 0.6f, 0.95f}) {
			Ray ray = rig.ray(x, 2, lu, 0.7f);
			ASSERT_TRUE(finite3(ray.P) && finite3(ray.D));
			EXPECT_GT(len(ray.P), 0.0f);
			EXPECT_NEAR(dot(ray.P, pinhole.D), 0.0f, EPS);
			float3 to_focus = focus - ray.P;
			EXPECT_FLOAT3_NEAR(ray.D, normalize(to_focus), 1e-5);
		}
	}

	// Stereo: an equirectangular eye looking along -y sits to the -x side
	// for a positive offset.
	CameraRig eq;
	eq.panorama(PANORAMA_EQUIRECTANGULAR);
	eq.cam().equirectangular_range = make_float4(-2 * PI, PI, -PI, PI);
	eq.cam().interocular_offset = 0.1f;
	Ray ray = eq.ray(3, 2);
	EXPECT_FLOAT3_NEAR(ray.D, make_float3(0, -1, 0), EPS);
	EXPECT_FLOAT3_NEAR(ray.P, make_float3(-0.1f, 0, 0), EPS);
	Ray right = eq.ray(4, 2);
	EXPECT_FLOAT3_NEAR(ray.dD.dx, right.D - ray.D, EPS);
}

}  // namespace
}  // namespace zav
