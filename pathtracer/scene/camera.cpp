/*
 * Turns camera settings into the chain of matrices between raster, screen, camera and world space,
 * and writes them with the lens, shutter and clipping values into the device's camera record.
 * Setters change fields and call tag_update; update then rebuilds the matrices, and device_update,
 * which calls it first, fills the record. device_update_volume has to follow, since it finds out
 * whether the camera touches a volume and clears the flags the other two leave set. The remaining
 * methods compare cameras or use the finished matrices to place raster points and measure pixels
 * in the world.
 */
#include "scene/camera.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "device/device.h"
#include "kernel/kernel_data.h"
#include "scene/mesh.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/tables.h"
#include "util/util_math_cdf.h"
#include "util/util_vector.h"

namespace zav {

namespace {

const float PI = (float)M_PI;

BoundBox2D make_viewplane(float left, float right, float bottom, float top)
{
	BoundBox2D b;
	b.left = left;
	b.right = right;
	b.bottom = bottom;
	b.top = top;
	return b;
}

// Maps camera depth n to 0 and f to 1 after the division by w, which is the camera z: at z = f the
// row gives f * (f - n) / (f - n) = f, and f / f = 1. x and y are scaled so that a point at half
// the angle fov off the axis lands on 1. n and f must differ, and fov is in radians.
Transform perspective_projection(float fov, float n, float f)
{
	const Transform persp = make_transform(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, f / (f - n), -f * n / (f - n), 0, 0, 1, 0);
	const float inv_angle = 1.0f / tanf(0.5f * fov);
	return transform_scale(inv_angle, inv_angle, 1) * persp;
}

// Depth runs linearly from 0 at n to 1 at f, and w stays 1. x and y pass unchanged, so the
// viewplane of an orthographic camera is measured in camera units.
Transform orthographic_projection(float n, float f)
{
	return make_transform(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.0f / (f - n), -n / (f - n), 0, 0, 0, 1);
}

float4 direction_w1(const float3& d)
{
	return make_float4(d.x, d.y, d.z, 1.0f);
}

/* Ordered comparison: a NaN never counts as a difference. */
bool differ(float a, float b)
{
	return a < b || a > b;
}

}  // namespace

// Reads the curve at x from 0 to 1 by linear interpolation between neighbouring entries. Entry i
// sits at i / size, so from the last entry up to x = 1 there is no right neighbour and the last
// value is held; this also keeps index + 1 inside the array.
float shutter_curve_eval(float x, const float curve[Camera::SHUTTER_TABLE_SIZE])
{
	const int size = Camera::SHUTTER_TABLE_SIZE;
	x *= (float)size;
	const int index = (int)x;
	const float frac = x - (float)index;
	if (index < size - 1) return curve[index] * (1.0f - frac) + curve[index + 1] * frac;
	return curve[size - 1];
}

// Sets up a 45 degree perspective camera at the origin with a pinhole aperture and no motion. All
// update flags start set, so the first update and device_update do their full work.
Camera::Camera()
{
	shuttertime = 1.0f;
	// A flat curve weighs every moment of the shutter interval alike.
	for (int i = 0; i < SHUTTER_TABLE_SIZE; i++) shutter_curve[i] = 1.0f;
	// Marks that no shutter table is held yet; device_update and device_free pass this offset to
	// remove_table.
	shutter_table_offset = (size_t)TABLE_OFFSET_INVALID;
	rolling_shutter_type = 0;
	rolling_shutter_duration = 0.1f;

	focaldistance = 10.0f;
	aperturesize = 0.0f;
	blades = 0;
	bladesrotation = 0.0f;

	type = CAMERA_PERSPECTIVE;
	fov = PI / 4.0f;

	panorama_type = PANORAMA_EQUIRECTANGULAR;
	fisheye_fov = PI;
	fisheye_lens = 10.5f;
	latitude_min = -PI / 2.0f;
	latitude_max = PI / 2.0f;
	longitude_min = -PI;
	longitude_max = PI;

	stereo_eye = 0;
	use_spherical_stereo = false;
	interocular_distance = 0.065f;
	convergence_distance = 1.95f;
	use_pole_merge = false;
	pole_merge_angle_from = PI / 3.0f;
	pole_merge_angle_to = PI * 5.0f / 12.0f;

	aperture_ratio = 1.0f;

	sensorwidth = 0.036f;
	sensorheight = 0.024f;

	nearclip = 1e-5f;
	farclip = 1e5f;

	width = 1024;
	height = 512;
	resolution = 1;
	// The same viewplane compute_auto_viewplane gives for 1024 x 512, where the aspect is 2.
	viewplane = make_viewplane(-2.0f, 2.0f, -1.0f, 1.0f);
	/* the full frame is the frame unless a caller says otherwise */
	full_width = width;
	full_height = height;

	border = make_viewplane(0.0f, 1.0f, 0.0f, 1.0f);
	ndc_border = make_viewplane(0.0f, 1.0f, 0.0f, 1.0f);

	matrix = transform_identity();

	memset((void*)&motion, 0, sizeof(motion));
	motion.pre = transform_identity();
	motion.mid = transform_identity();
	motion.post = transform_identity();
	use_motion = false;
	use_perspective_motion = false;
	// Equal angles at both ends of the shutter mean no zoom.
	fov_pre = fov_post = fov;

	raster_to_camera_pre = raster_to_camera_post = transform_identity();
	screen_to_world = raster_to_world = ndc_to_world = camera_to_world = transform_identity();
	world_to_raster = world_to_screen = world_to_ndc = world_to_camera = transform_identity();
	raster_to_camera = camera_to_raster = transform_identity();

	dx = dy = full_dx = full_dy = make_float3(0.0f, 0.0f, 0.0f);

	need_update = true;
	need_device_update = true;
	need_flags_update = true;
	previous_need_motion = -1;
}

Camera::~Camera() {}

// Fits the viewplane to the frame's shape with the shorter side spanning -1 to 1, so fov is the
// angle across the shorter side. 1024 x 512 gives -2 to 2 by -1 to 1, and 512 x 1024 gives -1 to 1
// by -2 to 2. Panoramas use the unit square instead. height must not be 0, and the matrices follow
// only after tag_update and update.
void Camera::compute_auto_viewplane()
{
	if (type == CAMERA_PANORAMA) {
		viewplane = make_viewplane(0.0f, 1.0f, 0.0f, 1.0f);
		return;
	}
	const float aspect = (float)width / (float)height;
	if (width < height) viewplane = make_viewplane(-1.0f, 1.0f, -1.0f / aspect, 1.0f / aspect);
	else viewplane = make_viewplane(-aspect, aspect, -1.0f, 1.0f);
}

// Rebuilds all derived matrices from the settings, each product applying its rightmost factor
// first. It returns at once unless tag_update or the constructor set need_update, and afterwards
// marks the device record as out of date.
void Camera::update()
{
	if (!need_update) return;

	/* the NDC border */
	const Transform fulltoborder = transform_from_viewplane(ndc_border);
	const Transform bordertofull = transform_inverse(fulltoborder);

	/* NDC to raster */
	const Transform ndctoraster = transform_scale((float)width, (float)height, 1.0f) * bordertofull;
	const Transform full_ndctoraster = transform_scale((float)full_width, (float)full_height, 1.0f) * bordertofull;
	(void)full_ndctoraster;

	/* screen to NDC */
	const Transform screentondc = transform_from_viewplane(viewplane);

	/* screen to raster, without the border */
	const Transform screentoraster = transform_scale((float)width, (float)height, 1.0f) * screentondc;
	const Transform rastertoscreen = transform_inverse(screentoraster);
	// The full-frame variants differ only in the raster size. They feed full_dx and full_dy, the
	// pixel steps world_to_raster_size measures with.
	const Transform full_screentoraster = transform_scale((float)full_width, (float)full_height, 1.0f) * screentondc;
	const Transform full_rastertoscreen = transform_inverse(full_screentoraster);

	/* camera to screen */
	Transform cameratoscreen;
	if (type == CAMERA_PERSPECTIVE) cameratoscreen = perspective_projection(fov, nearclip, farclip);
	else if (type == CAMERA_ORTHOGRAPHIC) cameratoscreen = orthographic_projection(nearclip, farclip);
	else cameratoscreen = transform_identity();

	const Transform screentocamera = transform_inverse(cameratoscreen);

	// Raster to camera undoes the two steps of camera_to_raster in reverse order: first back to
	// screen, then back through the projection.
	raster_to_camera = screentocamera * rastertoscreen;
	const Transform full_rastertocamera = screentocamera * full_rastertoscreen;
	camera_to_raster = screentoraster * cameratoscreen;

	camera_to_world = matrix;
	screen_to_world = camera_to_world * screentocamera;
	raster_to_world = camera_to_world * raster_to_camera;
	ndc_to_world = raster_to_world * ndctoraster;

	/* world to raster: the inverse of the camera matrix is computed afresh */
	world_to_camera = transform_inverse(matrix);
	world_to_screen = cameratoscreen * world_to_camera;
	world_to_ndc = fulltoborder * screentondc * world_to_screen;
	world_to_raster = ndctoraster * world_to_ndc;

	/* differentials */
	if (type == CAMERA_ORTHOGRAPHIC) {
		// An orthographic projection is linear, so one raster step is the same vector everywhere
		// and can be transformed as a direction. A viewplane 4 units wide over 1024 pixels gives a
		// dx of 4 / 1024, about 0.0039.
		dx = transform_direction(&raster_to_camera, make_float3(1, 0, 0));
		dy = transform_direction(&raster_to_camera, make_float3(0, 1, 0));
		full_dx = transform_direction(&full_rastertocamera, make_float3(1, 0, 0));
		full_dy = transform_direction(&full_rastertocamera, make_float3(0, 1, 0));
	}
	else if (type == CAMERA_PERSPECTIVE) {
		// The perspective divide makes the mapping depend on position, so the step is the
		// difference of two transformed points. Both have raster depth 0, which is the near plane,
		// so the step holds for every pixel on that plane.
		const float3 p0 = transform_perspective(&raster_to_camera, make_float3(0, 0, 0));
		dx = transform_perspective(&raster_to_camera, make_float3(1, 0, 0)) - p0;
		dy = transform_perspective(&raster_to_camera, make_float3(0, 1, 0)) - p0;
		const float3 f0 = transform_perspective(&full_rastertocamera, make_float3(0, 0, 0));
		full_dx = transform_perspective(&full_rastertocamera, make_float3(1, 0, 0)) - f0;
		full_dy = transform_perspective(&full_rastertocamera, make_float3(0, 1, 0)) - f0;
	}
	else {
		dx = dy = full_dx = full_dy = make_float3(0.0f, 0.0f, 0.0f);
	}

	// Up to here the steps are in camera space; the camera matrix turns them into world
	// directions. This has to come after camera_to_world is set above.
	dx = transform_direction(&camera_to_world, dx);
	dy = transform_direction(&camera_to_world, dy);
	full_dx = transform_direction(&camera_to_world, full_dx);
	full_dy = transform_direction(&camera_to_world, full_dy);

	/* zoom during the shutter interval */
	if (type == CAMERA_PERSPECTIVE) {
		// Only the angle differs from the current projection; clipping and viewplane are shared
		// with it. Other camera types leave these two matrices as they were.
		raster_to_camera_pre = transform_inverse(perspective_projection(fov_pre, nearclip, farclip)) * rastertoscreen;
		raster_to_camera_post =
		    transform_inverse(perspective_projection(fov_post, nearclip, farclip)) * rastertoscreen;
	}

	need_update = false;
	need_device_update = true;
	need_flags_update = true;
}

// Writes the camera record when the camera or the kind of motion the scene needs has changed.
// need_device_update stays set on return, because device_update_volume still has to see it.
void Camera::device_update(Device* device, DeviceScene* dscene, Scene* scene)
{
	const Scene::MotionType need_motion = scene->need_motion(device->info.advanced_shading);

	// Must run before the flag is tested, since a rebuild is what sets need_device_update.
	update();

	// A switch between motion blur and motion pass changes the record even for an untouched
	// camera. Setting the flag here also makes device_update_volume run again, which it must
	// because is_inside_volume is reset below.
	if (previous_need_motion != (int)need_motion) need_device_update = true;
	else if (!need_device_update) return;

	CameraConstants* kcam = &dscene->data.cam;

	/* the transform chain */
	kcam->screen_to_world = screen_to_world;
	kcam->raster_to_world = raster_to_world;
	kcam->world_to_raster = world_to_raster;
	kcam->world_to_ndc = world_to_ndc;
	kcam->world_to_screen = world_to_screen;
	kcam->raster_to_camera = raster_to_camera;
	kcam->camera_to_world = camera_to_world;
	kcam->world_to_camera = world_to_camera;

	kcam->dx = direction_w1(dx);
	kcam->dy = direction_w1(dy);

	// Cleared first so that a record written earlier with motion does not keep it after motion is
	// turned off.
	kcam->have_motion = 0;
	kcam->have_perspective_motion = 0;

	if (need_motion == Scene::MOTION_BLUR) {
		if (use_motion) {
			transform_motion_decompose(&kcam->motion_decomp, &motion, &matrix);
			kcam->have_motion = 1;
		}
		if (use_perspective_motion) {
			kcam->perspective_motion_pre = raster_to_camera_pre;
			kcam->perspective_motion_post = raster_to_camera_post;
			kcam->have_perspective_motion = 1;
		}
	}
	else if (need_motion == Scene::MOTION_PASS) {
		// A panorama has no matrix from camera to raster, so its motion pass gets world to camera
		// only; the other types get the whole way to raster. Without camera motion both ends
		// receive the current matrix, so the camera itself adds no movement.
		if (type == CAMERA_PANORAMA) {
			if (use_motion) {
				kcam->motion.pre = transform_inverse(motion.pre);
				kcam->motion.post = transform_inverse(motion.post);
			}
			else {
				kcam->motion.pre = world_to_camera;
				kcam->motion.post = world_to_camera;
			}
		}
		else {
			if (use_motion) {
				kcam->motion.pre = camera_to_raster * transform_inverse(motion.pre);
				kcam->motion.post = camera_to_raster * transform_inverse(motion.post);
			}
			else {
				kcam->motion.pre = world_to_raster;
				kcam->motion.post = world_to_raster;
			}
		}
	}

	/* depth of field */
	kcam->aperturesize = aperturesize;
	kcam->focaldistance = focaldistance;
	// Fewer than three blades form no polygon and are passed as 0: 2 becomes 0, 5 stays 5.
	kcam->blades = (blades < 3) ? 0.0f : (float)blades;
	kcam->bladesrotation = bladesrotation;

	/* motion blur */
	kcam->shuttertime = (need_motion == Scene::MOTION_BLUR) ? shuttertime : -1.0f;

	// The old table is given back before a new one is added, so repeated updates do not pile up
	// tables. This also runs without motion blur, which releases the table once blur is turned
	// off.
	scene->lookup_tables->remove_table(&shutter_table_offset);
	if (need_motion == Scene::MOTION_BLUR) {
		vector<float> shutter_table;
		// The table holds the inverted cumulative distribution of the shutter curve, so evenly
		// spread random numbers looked up in it give times in proportion to the curve's height.
		util_cdf_inverted(
		    SHUTTER_TABLE_SIZE, 0.0f, 1.0f, [this](float x) { return shutter_curve_eval(x, shutter_curve); }, false,
		    shutter_table);
		shutter_table_offset = scene->lookup_tables->add_table(dscene, shutter_table);
		kcam->shutter_table_offset = (int)shutter_table_offset;
	}

	/* type */
	kcam->type = type;

	/* anamorphic lens */
	kcam->inv_aperture_ratio = 1.0f / aperture_ratio;

	/* panorama */
	kcam->panorama_type = panorama_type;
	kcam->fisheye_fov = fisheye_fov;
	kcam->fisheye_lens = fisheye_lens;
	// A scale and an offset for longitude, then the same for latitude. With the default limits
	// they are -2 pi, pi, -pi and pi, so a horizontal position from 0 to 1 runs from pi down to
	// -pi.
	kcam->equirectangular_range = make_float4(longitude_min - longitude_max, -longitude_min,
	                                          latitude_min - latitude_max, -latitude_min + PI / 2.0f);

	// The eyes lie half the distance to either side of the centre: with 0.065, eye 1 gets -0.0325
	// and eye 2 gets 0.0325. Any other value renders from the centre.
	switch (stereo_eye) {
		case 1: kcam->interocular_offset = -interocular_distance * 0.5f; break;
		case 2: kcam->interocular_offset = interocular_distance * 0.5f; break;
		default: kcam->interocular_offset = 0.0f; break;
	}
	kcam->convergence_distance = convergence_distance;
	if (use_pole_merge) {
		kcam->pole_merge_angle_from = pole_merge_angle_from;
		kcam->pole_merge_angle_to = pole_merge_angle_to;
	}
	else {
		// Negative angles mark pole merging as off.
		kcam->pole_merge_angle_from = -1.0f;
		kcam->pole_merge_angle_to = -1.0f;
	}

	/* sensor */
	kcam->sensorwidth = sensorwidth;
	kcam->sensorheight = sensorheight;

	/* render size */
	kcam->width = (float)width;
	kcam->height = (float)height;
	kcam->resolution = resolution;

	/* clipping */
	kcam->nearclip = nearclip;
	// FLT_MAX means no far limit and is passed on as it is; otherwise the length counts from the
	// near plane.
	kcam->cliplength = (farclip == FLT_MAX) ? FLT_MAX : farclip - nearclip;

	/* rolling shutter */
	kcam->rolling_shutter_type = rolling_shutter_type;
	kcam->rolling_shutter_duration = rolling_shutter_duration;

	/* set by device_update_volume */
	kcam->is_inside_volume = 0;

	previous_need_motion = (int)need_motion;
}

// Sets is_inside_volume when the box around the camera's near plane overlaps the bounds of an
// object whose mesh has a volume. It belongs after device_update, which resets that value and
// supplies current matrices, and object bounds must be up to date. Clearing both flags here ends
// the update cycle.
void Camera::device_update_volume(Device* /*device*/, DeviceScene* dscene, Scene* scene)
{
	if (!need_device_update && !need_flags_update) return;

	const BoundBox viewplane_boundbox = viewplane_bounds_get();
	const float3 vp_center = viewplane_boundbox.center2() * 0.5f;
	const float3 vp_size = viewplane_boundbox.max - viewplane_boundbox.min;

	for (Object* object : scene->objects) {
		if (object->mesh == nullptr || !object->mesh->has_volume) continue;
		const BoundBox& ob = object->bounds;
		const float3 ob_center = ob.center2() * 0.5f;
		const float3 ob_size = ob.max - ob.min;
		// Boxes overlap on an axis when twice the distance of their centres is at most the sum of
		// their sizes: centres 3 apart with sizes 2 and 4 give 6 <= 6, which just touches. All
		// three axes must pass.
		const float3 d = ob_center - vp_center;
		/* touching boxes count as overlapping */
		if (fabsf(d.x) * 2.0f <= vp_size.x + ob_size.x && fabsf(d.y) * 2.0f <= vp_size.y + ob_size.y &&
		    fabsf(d.z) * 2.0f <= vp_size.z + ob_size.z) {
			dscene->data.cam.is_inside_volume = 1;
			// One overlapping volume settles the answer.
			break;
		}
	}

	need_device_update = false;
	need_flags_update = false;
}

// The shutter table is the only device data released here, so the scene's lookup tables must still
// exist.
void Camera::device_free(Device* /*device*/, DeviceScene* /*dscene*/, Scene* scene)
{
	scene->lookup_tables->remove_table(&shutter_table_offset);
}

bool Camera::modified(const Camera& cam)
{
	// Both arrays are compared by index, so a field added to one must be added to the other at the
	// same place.
	const float a[] = {shuttertime,    aperturesize,  (float)blades,  bladesrotation, focaldistance,
	                   (float)type,    fov,           nearclip,       farclip,        sensorwidth,
	                   sensorheight,   viewplane.left, viewplane.right, viewplane.bottom, viewplane.top,
	                   border.left,    border.right,  border.bottom,  border.top};
	const float b[] = {cam.shuttertime,    cam.aperturesize,    (float)cam.blades,    cam.bladesrotation,
	                   cam.focaldistance,  (float)cam.type,     cam.fov,              cam.nearclip,
	                   cam.farclip,        cam.sensorwidth,     cam.sensorheight,     cam.viewplane.left,
	                   cam.viewplane.right, cam.viewplane.bottom, cam.viewplane.top,   cam.border.left,
	                   cam.border.right,   cam.border.bottom,   cam.border.top};
	for (size_t i = 0; i < sizeof(a) / sizeof(a[0]); i++)
		if (differ(a[i], b[i])) return true;
	// Compared again as integers because a float cannot tell all large integers apart: 16777217
	// becomes 16777216.
	if (blades != cam.blades || type != cam.type) return true;
	// The matrix is compared by its bytes, so 0.0 against -0.0 counts as a change, unlike in the
	// float comparisons above.
	if (memcmp(&matrix, &cam.matrix, sizeof(matrix)) != 0) return true;
	if (differ(aperture_ratio, cam.aperture_ratio)) return true;
	if (panorama_type != cam.panorama_type) return true;
	const float c[] = {fisheye_fov, fisheye_lens, latitude_min, latitude_max, longitude_min, longitude_max};
	const float d[] = {cam.fisheye_fov,   cam.fisheye_lens,    cam.latitude_min,
	                   cam.latitude_max,  cam.longitude_min,   cam.longitude_max};
	for (size_t i = 0; i < sizeof(c) / sizeof(c[0]); i++)
		if (differ(c[i], d[i])) return true;
	return stereo_eye != cam.stereo_eye;
}

// Kept apart from modified, which does not look at motion. The matrices at both ends of the
// interval are compared by their bytes.
bool Camera::motion_modified(const Camera& cam)
{
	return memcmp(&motion.pre, &cam.motion.pre, sizeof(Transform)) != 0 ||
	       memcmp(&motion.post, &cam.motion.post, sizeof(Transform)) != 0 || use_motion != cam.use_motion;
}

// Only marks the camera; the matrices keep their old values until update runs.
void Camera::tag_update()
{
	need_update = true;
}

// Gives the world position where the ray through a raster point starts. It relies on
// raster_to_camera and camera_to_world, so update must have run since the last change.
float3 Camera::transform_raster_to_world(float raster_x, float raster_y)
{
	float3 D, P;
	if (type == CAMERA_PERSPECTIVE) {
		D = transform_perspective(&raster_to_camera, make_float3(raster_x, raster_y, 0.0f));
		const float3 Pclip = normalize(D);
		P = make_float3(0.0f, 0.0f, 0.0f);
		/* the ray starts on the near clipping surface */
		P = transform_point(&camera_to_world, P);
		D = normalize(transform_direction(&camera_to_world, D));
		// Dividing by the z of the unit direction turns depth into distance along the ray: with
		// nearclip 0.1 and z 0.8 the start is 0.125 along the ray, at depth 0.1. The camera matrix
		// is taken to have no scale.
		P += nearclip * D / Pclip.z;
	}
	else {
		/* orthographic; panorama cameras are not passed here */
		P = transform_perspective(&raster_to_camera, make_float3(raster_x, raster_y, 0.0f));
		P = transform_point(&camera_to_world, P);
	}
	return P;
}

// Builds the world box in which camera rays can start, as used for the volume test. A panorama has
// a single origin, so its box is a point unless spherical stereo spreads it.
BoundBox Camera::viewplane_bounds_get()
{
	BoundBox bounds = BoundBox::empty;

	if (type == CAMERA_PANORAMA) {
		// The camera's position is the translation column of its matrix.
		const float3 position = make_float3(camera_to_world.x.w, camera_to_world.y.w, camera_to_world.z.w);
		if (!use_spherical_stereo) {
			bounds.grow(position);
		}
		else {
			// The eye offset turns with the viewing direction, so the box takes half the eye
			// distance both ways along x and y.
			const float half_eye_distance = interocular_distance * 0.5f;
			bounds.grow(position + make_float3(-half_eye_distance, 0.0f, 0.0f));
			bounds.grow(position + make_float3(half_eye_distance, 0.0f, 0.0f));
			bounds.grow(position + make_float3(0.0f, -half_eye_distance, 0.0f));
			bounds.grow(position + make_float3(0.0f, half_eye_distance, 0.0f));
		}
	}
	else {
		// The corners of the raster, placed on the near plane for a perspective camera.
		bounds.grow(transform_raster_to_world(0.0f, 0.0f));
		bounds.grow(transform_raster_to_world(0.0f, (float)height));
		bounds.grow(transform_raster_to_world((float)width, (float)height));
		bounds.grow(transform_raster_to_world((float)width, 0.0f));
		if (type == CAMERA_PERSPECTIVE)
			bounds.grow(transform_raster_to_world(0.5f * (float)width, 0.5f * (float)height));
	}
	return bounds;
}

// Returns how large one full-frame pixel is in world units at P. For an orthographic camera this
// is the shorter pixel side whatever P is, and panoramas get a fixed 1.
float Camera::world_to_raster_size(float3 P)
{
	if (type == CAMERA_ORTHOGRAPHIC) return fminf(len(full_dx), len(full_dy));
	if (type != CAMERA_PERSPECTIVE) return 1.0f;

	/* the pixel's angular size at the frame centre, scaled to the distance of P */
	const float3 Pcamera =
	    transform_perspective(&raster_to_camera, make_float3(0.5f * (float)width, 0.5f * (float)height, 0.0f));
	const float3 Ddiff = transform_direction(&camera_to_world, Pcamera);
	// The shorter pixel side is taken, so the result is the finer of the two sizes.
	const float3 d = (dot(full_dx, full_dx) < dot(full_dy, full_dy)) ? full_dx : full_dy;
	const float3 dDdx = normalize(Ddiff + d) - normalize(Ddiff);
	const float dist = len(transform_point(&world_to_camera, P));
	const float3 D = normalize(Ddiff);
	const float3 v = dist * dDdx;
	// Removes the part along the viewing direction, leaving the width across it. With P 10 units
	// away and a change of direction of 0.001 across the view, the result is 0.01; at the camera
	// itself it is 0.
	return len(v - dot(v, D) * D);
}

}  // namespace zav
