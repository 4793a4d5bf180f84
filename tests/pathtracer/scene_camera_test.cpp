// The scene camera: view plane, transform chain, the constant block's camera
// record, the shutter table and the geometric queries.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>

#include "RecordingDevice.h"
#include "device/device.h"
#include "kernel/kernel_data.h"
#include "scene/camera.h"
#include "scene/film.h"
#include "scene/integrator.h"
#include "scene/mesh.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/tables.h"

namespace zav {
namespace {

using testing_device::RecordingDevice;

// Each test gets a fresh Scene and RecordingDevice. Tests set fields on the scene's camera, call
// device_update(), which runs the camera's own update against that device, and read the outcome
// back through record(), the camera part of the constant block.
class PtCameraTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		scene.reset(new Scene(params, info));
		device.reset(new RecordingDevice(info, stats));
		// A borrowed pointer: the camera comes with the scene, and the fixture never deletes it.
		cam = scene->camera;
	}

	void device_update() { cam->device_update(device.get(), &scene->dscene, scene.get()); }

	const CameraConstants& record() const { return scene->dscene.data.cam; }

	static void expect_near(const float3& a, const float3& b, float eps = 1e-4f)
	{
		EXPECT_NEAR(a.x, b.x, eps);
		EXPECT_NEAR(a.y, b.y, eps);
		EXPECT_NEAR(a.z, b.z, eps);
	}

	static void expect_near(const Transform& a, const Transform& b, float eps = 1e-3f)
	{
		// The rows of a Transform lie one after another from x on, so (&a.x)[r][c] is component c
		// of row r. The bottom row is compared too, since projective transforms use it.
		for (int r = 0; r < 4; r++)
			for (int c = 0; c < 4; c++) EXPECT_NEAR((&a.x)[r][c], (&b.x)[r][c], eps) << r << "," << c;
	}

	SceneParams params;
	DeviceInfo info;
	// Members are destroyed in reverse order, so the device goes first, then the scene, and the
	// stats and info they were built from outlast both.
	Stats stats;
	std::unique_ptr<Scene> scene;
	std::unique_ptr<RecordingDevice> device;
	Camera* cam = nullptr;
};

TEST_F(PtCameraTest, AutoViewplane)
{
	struct Case {
		int type, width, height;
		float left, right, bottom, top;
	};
	// The shorter side spans -1 to 1 and the longer one is stretched by the aspect: 640 / 480 =
	// 1.33333 on x, and the same on y for a tall frame. A panorama takes 0 to 1 whatever its size.
	const Case cases[] = {
	    {CAMERA_PERSPECTIVE, 640, 480, -1.33333f, 1.33333f, -1.0f, 1.0f},
	    {CAMERA_ORTHOGRAPHIC, 480, 640, -1.0f, 1.0f, -1.33333f, 1.33333f},
	    {CAMERA_PERSPECTIVE, 100, 100, -1.0f, 1.0f, -1.0f, 1.0f},
	    {CAMERA_PANORAMA, 640, 480, 0.0f, 1.0f, 0.0f, 1.0f},
	};
	for (const Case& c : cases) {
		cam->type = c.type;
		cam->width = c.width;
		cam->height = c.height;
		cam->compute_auto_viewplane();
		EXPECT_NEAR(c.left, cam->viewplane.left, 1e-4f) << c.width << "x" << c.height;
		EXPECT_NEAR(c.right, cam->viewplane.right, 1e-4f);
		EXPECT_NEAR(c.bottom, cam->viewplane.bottom, 1e-4f);
		EXPECT_NEAR(c.top, cam->viewplane.top, 1e-4f);
	}
}

TEST_F(PtCameraTest, DefaultsAreDefined)
{
	EXPECT_EQ(cam->width, cam->full_width);
	EXPECT_EQ(cam->height, cam->full_height);
	EXPECT_FALSE(cam->use_spherical_stereo);
	EXPECT_EQ(-1, cam->previous_need_motion);
	// The cast gives both sides the type of the field, so the comparison is not between mixed
	// integer types.
	EXPECT_EQ((size_t)TABLE_OFFSET_INVALID, cam->shutter_table_offset);
}

TEST_F(PtCameraTest, RecordFields)
{
	struct Case {
		uint blades;
		float farclip;
		float expected_blades;
		float expected_cliplength;
	};
	// Fewer than three blades make no polygon and are stored as 0; 3 is the first count kept. The
	// clip length is the far clip less the near clip of 1e-5, except that a far clip of FLT_MAX is
	// kept as it is.
	const Case cases[] = {
	    {0, 100.0f, 0.0f, 100.0f - 1e-5f},
	    {1, 100.0f, 0.0f, 100.0f - 1e-5f},
	    {2, FLT_MAX, 0.0f, FLT_MAX},
	    {3, 50.0f, 3.0f, 50.0f - 1e-5f},
	};
	for (const Case& c : cases) {
		cam->blades = c.blades;
		cam->farclip = c.farclip;
		// The previous round's update cleared the flags, so a changed field has to be tagged
		// before the next update will pick it up.
		cam->tag_update();
		device_update();
		EXPECT_EQ(c.expected_blades, record().blades) << c.blades;
		EXPECT_EQ(c.expected_cliplength, record().cliplength) << c.blades;
	}

	cam->stereo_eye = 1;
	cam->use_pole_merge = true;
	cam->aperture_ratio = 2.0f;
	cam->width = 640;
	cam->height = 480;
	cam->tag_update();
	device_update();
	const CameraConstants& k = record();
	// Half the eye distance of 0.065, negative for eye 1.
	EXPECT_FLOAT_EQ(-0.0325f, k.interocular_offset);
	EXPECT_FLOAT_EQ(cam->pole_merge_angle_from, k.pole_merge_angle_from);
	EXPECT_FLOAT_EQ(0.5f, k.inv_aperture_ratio);
	EXPECT_EQ(640.0f, k.width);
	EXPECT_EQ(480.0f, k.height);
	EXPECT_EQ(-1.0f, k.shuttertime);
	// The camera holds dx as a float3; widened to four components in the record, it gets a w of 1.
	EXPECT_EQ(1.0f, k.dx.w);
	EXPECT_EQ(0, k.is_inside_volume);
	/* default ranges: (-2 pi, pi, -pi, pi) */
	EXPECT_NEAR(-2.0f * (float)M_PI, k.equirectangular_range.x, 1e-5f);
	EXPECT_NEAR((float)M_PI, k.equirectangular_range.y, 1e-5f);
	EXPECT_NEAR(-(float)M_PI, k.equirectangular_range.z, 1e-5f);
	EXPECT_NEAR((float)M_PI, k.equirectangular_range.w, 1e-5f);

	// With pole merging off the record holds -1 instead of an angle, whatever the camera's own
	// angle fields say.
	cam->use_pole_merge = false;
	cam->tag_update();
	device_update();
	EXPECT_EQ(-1.0f, record().pole_merge_angle_to);
}

TEST_F(PtCameraTest, ChainMapsWorldToRasterAndBack)
{
	cam->width = 640;
	cam->height = 480;
	cam->compute_auto_viewplane();
	// The matrix takes camera space to world space, so the camera sits at (1, 2, 3) and looks
	// along +z.
	cam->matrix = transform_translate(1.0f, 2.0f, 3.0f);
	cam->update();

	/* a point straight ahead lands in the frame centre */
	const float3 ahead = make_float3(1.0f, 2.0f, 13.0f);
	const float3 r = transform_perspective(&cam->world_to_raster, ahead);
	EXPECT_NEAR(320.0f, r.x, 1e-3f);
	EXPECT_NEAR(240.0f, r.y, 1e-3f);

	/* the centre pixel's world point lies on the near clip plane ahead */
	const float3 p = cam->transform_raster_to_world(320.0f, 240.0f);
	expect_near(make_float3(1.0f, 2.0f, 3.0f + 1e-5f), p);

	/* dx spans one pixel of the 2.6667-wide plane, taken at the near clip */
	const float half = tanf((float)M_PI / 8.0f);
	// Dividing by the near clip brings dx to distance 1. With half = tan(pi / 8) = 0.41421, a
	// pixel there is 2 x 0.41421 x 1.33333 / 640 = 0.001726 wide.
	EXPECT_NEAR(2.0f * half * 1.33333f / 640.0f, cam->dx.x / cam->nearclip, 1e-6f);
	EXPECT_NEAR(0.0f, cam->dx.z, 1e-7f);
	// update() recomputes the transforms on the host only, so it clears its own flag and leaves
	// the one for the device set.
	EXPECT_FALSE(cam->need_update);
	EXPECT_TRUE(cam->need_device_update);
}

TEST_F(PtCameraTest, NdcBorderMovesOnlyTheNdcTransforms)
{
	cam->width = 640;
	cam->height = 480;
	cam->compute_auto_viewplane();
	cam->update();
	// Taken by value, because the second update() overwrites the camera's fields.
	const Transform ndc_to_world = cam->ndc_to_world;
	const Transform world_to_ndc = cam->world_to_ndc;
	const Transform world_to_raster = cam->world_to_raster;
	const Transform camera_to_raster = cam->camera_to_raster;
	const Transform raster_to_camera = cam->raster_to_camera;

	cam->ndc_border.left = 0.25f;
	cam->ndc_border.top = 0.5f;
	cam->tag_update();
	cam->update();
	EXPECT_NE(ndc_to_world, cam->ndc_to_world);
	EXPECT_NE(world_to_ndc, cam->world_to_ndc);
	// Only a tolerance is asked of world_to_raster here, while the two transforms between camera
	// and raster must come out identical.
	expect_near(world_to_raster, cam->world_to_raster);
	EXPECT_EQ(camera_to_raster, cam->camera_to_raster);
	EXPECT_EQ(raster_to_camera, cam->raster_to_camera);
}

TEST_F(PtCameraTest, FullFrameSizeChangesOnlyTheFullDifferentials)
{
	cam->update();
	const float3 dx = cam->dx;
	const float size = cam->world_to_raster_size(make_float3(0.0f, 0.0f, 10.0f));
	// Doubling the full frame at an unchanged width halves full_dx and leaves dx alone.
	// world_to_raster_size() follows the full differentials, so its result halves as well.
	cam->full_width = cam->width * 2;
	cam->full_height = cam->height * 2;
	cam->tag_update();
	cam->update();
	EXPECT_EQ(dx.x, cam->dx.x);
	EXPECT_NEAR(0.5f * len(dx), len(cam->full_dx), 1e-7f);
	const float half_size = cam->world_to_raster_size(make_float3(0.0f, 0.0f, 10.0f));
	EXPECT_NEAR(0.5f * size, half_size, 1e-5f);
	/* about one pixel's width at distance 10 (dx is taken at the near clip) */
	EXPECT_NEAR(10.0f * len(dx) / cam->nearclip, size, 1e-3f * size);
}

TEST_F(PtCameraTest, RasterSizeForOtherProjections)
{
	cam->type = CAMERA_ORTHOGRAPHIC;
	cam->update();
	// An orthographic pixel has the same size at every depth: a plane 4 units wide over 1024
	// pixels gives 0.0039, and the point's distance of 5 plays no part.
	EXPECT_NEAR(4.0f / 1024.0f, cam->world_to_raster_size(make_float3(0, 0, 5)), 1e-6f);
	cam->type = CAMERA_PANORAMA;
	// The first update() cleared need_update, so the new type must be tagged. The earlier change
	// needed no tag because a new camera has yet to be updated.
	cam->tag_update();
	cam->update();
	EXPECT_EQ(1.0f, cam->world_to_raster_size(make_float3(0, 0, 5)));
}

TEST_F(PtCameraTest, ShutterTable)
{
	float curve[Camera::SHUTTER_TABLE_SIZE];
	// A curve whose values equal their indices makes the lookup position visible in the result:
	// 10.5 / 256 lands halfway between entries 10 and 11, and 1.0 is held at the last entry, 255.
	for (int i = 0; i < Camera::SHUTTER_TABLE_SIZE; i++) curve[i] = (float)i;
	EXPECT_EQ(255.0f, shutter_curve_eval(1.0f, curve));
	EXPECT_FLOAT_EQ(10.5f, shutter_curve_eval(10.5f / 256.0f, curve));

	/* without motion blur: no table, shuttertime -1 */
	device_update();
	EXPECT_EQ(-1.0f, record().shuttertime);
	EXPECT_EQ((size_t)TABLE_OFFSET_INVALID, cam->shutter_table_offset);

	/* switching the motion mode rewrites the record without a settings change */
	scene->integrator->motion_blur = true;
	cam->shuttertime = 0.5f;
	device_update();
	EXPECT_EQ(0.5f, record().shuttertime);
	ASSERT_NE((size_t)TABLE_OFFSET_INVALID, cam->shutter_table_offset);
	EXPECT_EQ((int)cam->shutter_table_offset, record().shutter_table_offset);
	const float* table = &scene->dscene.lookup_table[cam->shutter_table_offset];
	// For the default curve the table rises evenly: entry 100 is 255 x 100 / 65536 = 0.3891. By
	// the same formula the last entry would be 0.9922, but it is set to 1 so that samples reach
	// the end of the shutter.
	for (int i : {0, 1, 100, 254}) EXPECT_NEAR(255.0f * (float)i / 65536.0f, table[i], 1e-5f) << i;
	EXPECT_NEAR(1.0f, table[255], 1e-6f);

	cam->device_free(device.get(), &scene->dscene, scene.get());
	EXPECT_EQ((size_t)TABLE_OFFSET_INVALID, cam->shutter_table_offset);
	// The film was never updated here, so the camera's table was the only one, and freeing it must
	// leave the list empty.
	EXPECT_TRUE(scene->lookup_tables->lookup_tables.empty());
}

TEST_F(PtCameraTest, MotionBlurDecomposesAndZooms)
{
	// Blur has to be switched on in the integrator; use_motion alone does not set have_motion, as
	// the motion pass test shows.
	scene->integrator->motion_blur = true;
	cam->use_motion = true;
	cam->motion.pre = transform_translate(-1.0f, 0.0f, 0.0f);
	cam->motion.post = transform_translate(1.0f, 0.0f, 0.0f);
	cam->use_perspective_motion = true;
	cam->fov_pre = 0.5f;
	cam->fov_post = 1.0f;
	device_update();
	EXPECT_EQ(1, record().have_motion);
	EXPECT_EQ(1, record().have_perspective_motion);
	EXPECT_EQ(cam->raster_to_camera_post, record().perspective_motion_post);
	// The two fields of view differ, so equal matrices would mean that one end of the shutter was
	// used for both.
	EXPECT_NE(record().perspective_motion_pre, record().perspective_motion_post);
}

TEST_F(PtCameraTest, MotionPassWritesPreviousAndNextFrames)
{
	// Without motion blur, a motion pass in the film is what makes need_motion() report
	// MOTION_PASS.
	scene->film->passes.clear();
	Pass::add(PASS_MOTION, scene->film->passes);
	ASSERT_EQ(Scene::MOTION_PASS, scene->need_motion());
	device_update();
	// A camera that does not move has the current transform as both its previous and its next one.
	EXPECT_EQ(cam->world_to_raster, record().motion.pre);
	EXPECT_EQ(cam->world_to_raster, record().motion.post);

	cam->use_motion = true;
	cam->motion.pre = transform_translate(0.0f, 0.0f, -1.0f);
	cam->motion.post = transform_translate(0.0f, 0.0f, 1.0f);
	cam->tag_update();
	device_update();
	// The record needs world to camera, the inverse of motion.pre. A camera moved to z = -1 sees a
	// point at z = 5 at depth 6, hence the translation by +1.
	const Transform expected = cam->camera_to_raster * transform_translate(0.0f, 0.0f, 1.0f);
	expect_near(expected, record().motion.pre);
	EXPECT_EQ(0, record().have_motion);
}

TEST_F(PtCameraTest, ViewplaneBoundsAndVolumeTest)
{
	cam->type = CAMERA_PANORAMA;
	cam->use_spherical_stereo = true;
	cam->matrix = transform_translate(1.0f, 2.0f, 3.0f);
	cam->update();
	// A panorama has no flat plane to bound. The box is the camera position widened by half the
	// eye distance on x and y, with no extent on z.
	BoundBox b = cam->viewplane_bounds_get();
	expect_near(make_float3(1.0f - 0.0325f, 2.0f - 0.0325f, 3.0f), b.min);
	expect_near(make_float3(1.0f + 0.0325f, 2.0f + 0.0325f, 3.0f), b.max);

	/* a volume object whose box touches the camera position */
	Mesh* mesh = new Mesh();
	mesh->has_volume = true;
	scene->meshes.push_back(mesh);
	Object* ob = new Object();
	ob->mesh = mesh;
	// The box begins at x = 1.0325, exactly where the viewplane bounds end, so this case checks
	// that touching counts as being inside.
	ob->bounds = BoundBox(make_float3(1.0325f, 0.0f, 0.0f), make_float3(5.0f, 5.0f, 5.0f));
	scene->objects.push_back(ob);

	device_update();
	// The bounds test runs after the record has been written and sets is_inside_volume in it. Once
	// both calls are done, neither flag is left set.
	cam->device_update_volume(device.get(), &scene->dscene, scene.get());
	EXPECT_EQ(1, record().is_inside_volume);
	EXPECT_FALSE(cam->need_device_update);
	EXPECT_FALSE(cam->need_flags_update);

	// Now the box starts at 1.1, beyond the bounds' 1.0325, and the earlier 1 must be replaced by
	// 0.
	ob->bounds = BoundBox(make_float3(1.1f, 0.0f, 0.0f), make_float3(5.0f, 5.0f, 5.0f));
	cam->tag_update();
	device_update();
	cam->device_update_volume(device.get(), &scene->dscene, scene.get());
	EXPECT_EQ(0, record().is_inside_volume);
}

TEST_F(PtCameraTest, ModifiedComparisons)
{
	Camera other;
	EXPECT_FALSE(cam->modified(other));
	other.fov = 1.0f;
	EXPECT_TRUE(cam->modified(other));
	// Each difference is undone before the next is made, so every check depends on one field
	// alone.
	other.fov = cam->fov;
	other.border.left = 0.5f;
	EXPECT_TRUE(cam->modified(other));
	other.border.left = 0.0f;
	other.stereo_eye = 2;
	EXPECT_TRUE(cam->modified(other));
	other.stereo_eye = 0;
	other.width = 7; /* the frame size is not compared */
	EXPECT_FALSE(cam->modified(other));
	// NaN is unequal to everything, so a plain != would report a change here; modified() must not.
	cam->fov = NAN;
	EXPECT_FALSE(cam->modified(other));

	// The NaN field of view and the different width are still in place, and motion_modified()
	// looks at neither.
	EXPECT_FALSE(cam->motion_modified(other));
	other.use_motion = true;
	EXPECT_TRUE(cam->motion_modified(other));
	other.use_motion = false;
	other.motion.post = transform_translate(0.0f, 1.0f, 0.0f);
	EXPECT_TRUE(cam->motion_modified(other));
}

}  // namespace
}  // namespace zav
