#pragma once

// The scene camera: the settings the front end and the scene reader write,
// the transform chain between raster, NDC, screen, camera and world space
// with the pixel differentials, and the camera record of the constant block.

#include <cstddef>

#include "util/util_boundbox.h"
#include "util/util_transform.h"
#include "util/util_types.h"

namespace zav {

class Device;
class DeviceScene;
class Scene;

class Camera {
public:
	enum { SHUTTER_TABLE_SIZE = 256 };

	/* motion blur */
	float shuttertime;
	float shutter_curve[SHUTTER_TABLE_SIZE];
	size_t shutter_table_offset;
	int rolling_shutter_type;
	float rolling_shutter_duration;

	/* depth of field */
	float focaldistance;
	float aperturesize;
	uint blades;
	float bladesrotation;

	/* projection */
	int type;
	float fov;

	/* panorama */
	int panorama_type;
	float fisheye_fov;
	float fisheye_lens;
	float latitude_min;
	float latitude_max;
	float longitude_min;
	float longitude_max;

	/* stereo */
	int stereo_eye;
	bool use_spherical_stereo;
	float interocular_distance;
	float convergence_distance;
	bool use_pole_merge;
	float pole_merge_angle_from;
	float pole_merge_angle_to;

	/* anamorphic lens */
	float aperture_ratio;

	/* sensor */
	float sensorwidth;
	float sensorheight;

	/* clipping */
	float nearclip;
	float farclip;

	/* screen */
	int width, height;
	int resolution;
	BoundBox2D viewplane;
	/* full frame size, for the full-frame differentials only */
	int full_width, full_height;

	/* border */
	BoundBox2D border;
	BoundBox2D ndc_border;

	/* transformation */
	Transform matrix;

	/* motion; the middle entry is unused, matrix serves as the middle */
	MotionTransform motion;
	bool use_motion, use_perspective_motion;
	float fov_pre, fov_post;

	/* computed camera parameters */
	Transform raster_to_camera_pre;
	Transform raster_to_camera_post;

	Transform screen_to_world;
	Transform raster_to_world;
	Transform ndc_to_world;
	Transform camera_to_world;

	Transform world_to_raster;
	Transform world_to_screen;
	Transform world_to_ndc;
	Transform world_to_camera;

	Transform raster_to_camera;
	Transform camera_to_raster;

	float3 dx;
	float3 dy;

	float3 full_dx;
	float3 full_dy;

	bool need_update;
	bool need_device_update;
	bool need_flags_update;
	int previous_need_motion;

	Camera();
	~Camera();

	void compute_auto_viewplane();

	void update();

	void device_update(Device* device, DeviceScene* dscene, Scene* scene);
	void device_update_volume(Device* device, DeviceScene* dscene, Scene* scene);
	void device_free(Device* device, DeviceScene* dscene, Scene* scene);

	bool modified(const Camera& cam);
	bool motion_modified(const Camera& cam);
	void tag_update();

	BoundBox viewplane_bounds_get();
	float3 transform_raster_to_world(float raster_x, float raster_y);
	float world_to_raster_size(float3 P);
};

// The shutter opening at x in 0..1, interpolated from the 256-entry curve.
float shutter_curve_eval(float x, const float curve[Camera::SHUTTER_TABLE_SIZE]);

}  // namespace zav
