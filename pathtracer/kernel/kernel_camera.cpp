#include "kernel/kernel_camera.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "kernel/kernel_panorama.h"
#include "kernel/kernel_random.h"
#include "util/util_transform.h"

namespace zav {

namespace {

const float PI_F = 3.14159265358979323846f;

float3 lerp(const float3& a, const float3& b, float t)
{
	return a * (1.0f - t) + b * t;
}

// Zero stays zero instead of becoming not-a-number.
float3 safe_normalize(const float3& a)
{
	float l = len(a);
	return (l != 0.0f) ? a / l : a;
}

bool is_zero(const float3& a)
{
	return a.x == 0.0f && a.y == 0.0f && a.z == 0.0f;
}

// The direction from a lens point to the point in focus, to_focus. A focus
// so far (an infinite focal distance, or one beyond about 1e19) that the
// length of to_focus is no finite number is the focus at infinity: every
// lens point looks along `far`, the direction of the pinhole ray.
float3 direction_to_focus(const float3& to_focus, float focal_distance, const float3& far)
{
	const float l = len(to_focus);
	if (focal_distance > 0.0f && !(l < FLT_MAX)) return far;
	return to_focus / l;
}

float2 concentric_sample_disk(float u, float v)
{
	float a = 2.0f * u - 1.0f;
	float b = 2.0f * v - 1.0f;
	if (a == 0.0f && b == 0.0f) return make_float2(0.0f, 0.0f);

	float r, phi;
	if (a * a > b * b) {
		r = a;
		phi = (PI_F / 4.0f) * (b / a);
	}
	else {
		r = b;
		phi = PI_F / 2.0f - (PI_F / 4.0f) * (a / b);
	}
	return make_float2(r * cosf(phi), r * sinf(phi));
}

// A point of the regular polygon of `corners` corners turned by `rotation`:
// a corner triangle is picked by u and sampled uniformly.
float2 regular_polygon_sample(float corners, float rotation, float u, float v)
{
	float corner = floorf(u * corners);
	u = u * corners - corner;
	float w = sqrtf(u);
	v = v * w;
	u = 1.0f - w;

	float half_angle = PI_F / corners;
	float px = (u + v) * cosf(half_angle);
	float py = (u - v) * sinf(half_angle);

	float angle = rotation + 2.0f * corner * half_angle;
	float c = cosf(angle), s = sinf(angle);
	return make_float2(px * c - py * s, px * s + py * c);
}

// The ray time of a time number and a pixel row.
float camera_ray_time(const KernelGlobals* kg, const CameraConstants& cam, float time, int y)
{
	if (cam.shuttertime == -1.0f) return FLT_MAX;

	time = lookup_table_read(kg, time, cam.shutter_table_offset, 256);

	if (cam.rolling_shutter_type != 0) {
		float row = (float)y / cam.height;
		float duration = cam.rolling_shutter_duration;
		if (duration == 0.0f) {
			time = 1.0f - row;
		}
		else {
			time = (time - 0.5f) * duration + (0.5f - row) * (1.0f - duration) + 0.5f;
		}
	}
	return time;
}

// What every camera type needs of one sample: the camera-to-world transform
// at the ray time, the lens point and whether motion applies.
struct CameraSample {
	Transform camera_to_world;
	float2 lens;
	bool use_lens;
	bool motion_blur;
	float time;
};

// The camera-space point of a raster position; 0 when its w is 0.
float3 raster_to_camera(const CameraConstants& cam, const CameraSample& cs, float rx, float ry)
{
	float3 raster = make_float3(rx, ry, 0.0f);
	float3 Pcamera = transform_perspective(&cam.raster_to_camera, raster);

	if (cs.motion_blur && cam.have_perspective_motion && cam.type == CAMERA_PERSPECTIVE) {
		if (cs.time < 0.5f) {
			float3 Pmotion = transform_perspective(&cam.perspective_motion_pre, raster);
			Pcamera = lerp(Pmotion, Pcamera, cs.time * 2.0f);
		}
		else {
			float3 Pmotion = transform_perspective(&cam.perspective_motion_post, raster);
			Pcamera = lerp(Pcamera, Pmotion, cs.time * 2.0f - 1.0f);
		}
	}
	return Pcamera;
}

void to_world(const CameraSample& cs, float3* P, float3* D)
{
	*P = transform_point(&cs.camera_to_world, *P);
	*D = normalize(transform_direction(&cs.camera_to_world, *D));
}

void camera_sample_orthographic(const KernelGlobals* kg, const CameraSample& cs, float rx, float ry, Ray* ray)
{
	const CameraConstants& cam = kernel_data(kg).cam;
	float3 Pcamera = raster_to_camera(cam, cs, rx, ry);

	float3 P, D;
	if (cs.use_lens) {
		P = Pcamera + make_float3(cs.lens.x, cs.lens.y, 0.0f);
		D = direction_to_focus(make_float3(-cs.lens.x, -cs.lens.y, cam.focaldistance), cam.focaldistance,
		                       make_float3(0.0f, 0.0f, 1.0f));
	}
	else {
		P = Pcamera;
		D = make_float3(0.0f, 0.0f, 1.0f);
	}
	to_world(cs, &P, &D);

	ray->P = P;
	ray->D = D;
	ray->dP.dx = float4_to_float3(cam.dx);
	ray->dP.dy = float4_to_float3(cam.dy);
	ray->dD.dx = make_float3(0.0f);
	ray->dD.dy = make_float3(0.0f);
	ray->t = cam.cliplength;
}

// The world-space perspective ray through a camera-space point, stereo offset
// included.
void perspective_ray(const CameraConstants& cam, const CameraSample& cs, const float3& Pcamera, float3* P, float3* D)
{
	if (cs.use_lens) {
		float3 Pfocus = Pcamera * (cam.focaldistance / Pcamera.z);
		*P = make_float3(cs.lens.x, cs.lens.y, 0.0f);
		*D = direction_to_focus(Pfocus - *P, cam.focaldistance, normalize(Pcamera));
	}
	else {
		*P = make_float3(0.0f);
		*D = Pcamera;
	}
	to_world(cs, P, D);

	if (cam.interocular_offset != 0.0f) camera_stereo_offset(cam, P, D);
}

void camera_sample_perspective(const KernelGlobals* kg, const CameraSample& cs, float rx, float ry, Ray* ray)
{
	const CameraConstants& cam = kernel_data(kg).cam;
	float3 Pcamera = raster_to_camera(cam, cs, rx, ry);

	perspective_ray(cam, cs, Pcamera, &ray->P, &ray->D);

	if (cam.interocular_offset == 0.0f) {
		float3 Dcenter = transform_direction(&cs.camera_to_world, Pcamera);
		float3 Dnormal = normalize(Dcenter);
		ray->dP.dx = make_float3(0.0f);
		ray->dP.dy = make_float3(0.0f);
		ray->dD.dx = normalize(Dcenter + float4_to_float3(cam.dx)) - Dnormal;
		ray->dD.dy = normalize(Dcenter + float4_to_float3(cam.dy)) - Dnormal;
	}
	else {
		// The eyes' offset changes with the direction, so the differentials
		// come from the stereo rays of the next pixel in x and in y.
		float3 Px, Dx, Py, Dy;
		perspective_ray(cam, cs, raster_to_camera(cam, cs, rx + 1.0f, ry), &Px, &Dx);
		perspective_ray(cam, cs, raster_to_camera(cam, cs, rx, ry + 1.0f), &Py, &Dy);
		ray->dP.dx = Px - ray->P;
		ray->dP.dy = Py - ray->P;
		ray->dD.dx = Dx - ray->D;
		ray->dD.dy = Dy - ray->D;
	}

	// Start on the near clipping plane and end on the far one.
	float z_inv = 1.0f / normalize(Pcamera).z;
	float nearclip = cam.nearclip * z_inv;
	ray->P = ray->P + nearclip * ray->D;
	ray->dP.dx = ray->dP.dx + nearclip * ray->dD.dx;
	ray->dP.dy = ray->dP.dy + nearclip * ray->dD.dy;
	ray->t = (cam.cliplength == FLT_MAX) ? FLT_MAX : cam.cliplength * z_inv;
}

// The world-space panorama ray through a raster position; false when the
// position lies outside the lens.
bool panorama_ray(const KernelGlobals* kg, const CameraSample& cs, float rx, float ry, float3* P, float3* D)
{
	const CameraConstants& cam = kernel_data(kg).cam;
	float3 Pcamera = raster_to_camera(cam, cs, rx, ry);

	*D = panorama_to_direction(kg, Pcamera.x, Pcamera.y);
	if (is_zero(*D)) return false;

	*P = make_float3(0.0f);
	if (cs.use_lens) {
		float3 F = normalize(*D);
		float3 Pfocus = F * cam.focaldistance;
		float3 U = make_float3(1.0f, 0.0f, 0.0f) - F.x * F;
		// Along the x axis the lens plane is spanned from the y axis.
		if (is_zero(U)) U = make_float3(0.0f, 1.0f, 0.0f) - F.y * F;
		U = normalize(U);
		float3 V = normalize(cross(F, U));
		*P = U * cs.lens.x + V * cs.lens.y;
		*D = direction_to_focus(Pfocus - *P, cam.focaldistance, F);
	}
	to_world(cs, P, D);

	if (cam.interocular_offset != 0.0f) camera_stereo_offset(cam, P, D);
	return true;
}

void camera_sample_panorama(const KernelGlobals* kg, const CameraSample& cs, float rx, float ry, Ray* ray)
{
	const CameraConstants& cam = kernel_data(kg).cam;

	if (!panorama_ray(kg, cs, rx, ry, &ray->P, &ray->D)) {
		ray->t = 0.0f;
		return;
	}

	ray->dP.dx = make_float3(0.0f);
	ray->dP.dy = make_float3(0.0f);

	// A neighbour outside the lens gives no change rather than a direction
	// difference against nothing.
	float3 Pn, Dn;
	ray->dD.dx = panorama_ray(kg, cs, rx + 1.0f, ry, &Pn, &Dn) ? Dn - ray->D : make_float3(0.0f);
	ray->dD.dy = panorama_ray(kg, cs, rx, ry + 1.0f, &Pn, &Dn) ? Dn - ray->D : make_float3(0.0f);

	ray->t = cam.cliplength;
}

}  // namespace

float lookup_table_read(const KernelGlobals* kg, float x, int offset, int size)
{
	// Written so that a value that is not a number reads the first entry.
	x = (x > 0.0f) ? std::min(x, 1.0f) : 0.0f;
	x *= (float)(size - 1);

	int index = std::min((int)x, size - 1);
	float t = x - (float)index;
	float data0 = kg->lookup_table[(size_t)(index + offset)];
	if (t == 0.0f) return data0;

	int next = std::min(index + 1, size - 1);
	float data1 = kg->lookup_table[(size_t)(next + offset)];
	return (1.0f - t) * data0 + t * data1;
}

float2 camera_sample_aperture(const CameraConstants& cam, float u, float v)
{
	float2 bokeh = (cam.blades == 0.0f) ? concentric_sample_disk(u, v)
	                                     : regular_polygon_sample(cam.blades, cam.bladesrotation, u, v);
	bokeh.x *= cam.inv_aperture_ratio;
	return bokeh * cam.aperturesize;
}

void camera_stereo_offset(const CameraConstants& cam, float3* P, float3* D)
{
	float offset = cam.interocular_offset;

	if (cam.pole_merge_angle_to > 0.0f) {
		float altitude = fabsf(asinf(std::min(std::max(safe_normalize(*D).z, -1.0f), 1.0f)));
		if (altitude > cam.pole_merge_angle_to) {
			offset = 0.0f;
		}
		else if (altitude > cam.pole_merge_angle_from) {
			float fac = (altitude - cam.pole_merge_angle_from) /
			            (cam.pole_merge_angle_to - cam.pole_merge_angle_from);
			offset *= cosf(fac * PI_F / 2.0f);
		}
	}

	// Straight up or down the eyes have no side; the offset has merged away
	// there when pole merging is on.
	float3 side = cross(*D, make_float3(0.0f, 0.0f, 1.0f));
	if (offset == 0.0f || is_zero(side)) return;
	side = normalize(side);

	*P = *P + side * offset;
	if (cam.convergence_distance != FLT_MAX) {
		*D = normalize(cam.convergence_distance * *D - side * offset);
	}
}

void camera_sample(const KernelGlobals* kg, int x, int y, float filter_u, float filter_v, float lens_u, float lens_v,
                   float time, Ray* ray)
{
	const KernelConstants& data = kernel_data(kg);
	const CameraConstants& cam = data.cam;

	float raster_x = (float)x + lookup_table_read(kg, filter_u, data.film.filter_table_offset, 1024);
	float raster_y = (float)y + lookup_table_read(kg, filter_v, data.film.filter_table_offset, 1024);

	CameraSample cs;
	cs.time = camera_ray_time(kg, cam, time, y);
	cs.motion_blur = cam.shuttertime != -1.0f;
	cs.use_lens = cam.aperturesize > 0.0f;
	cs.lens = cs.use_lens ? camera_sample_aperture(cam, lens_u, lens_v) : make_float2(0.0f, 0.0f);
	cs.camera_to_world = cam.camera_to_world;
	if (cs.motion_blur && cam.have_motion) {
		transform_motion_interpolate(&cs.camera_to_world, &cam.motion_decomp, cs.time);
	}

	ray->time = cs.time;

	switch (cam.type) {
		case CAMERA_PERSPECTIVE: camera_sample_perspective(kg, cs, raster_x, raster_y, ray); break;
		case CAMERA_ORTHOGRAPHIC: camera_sample_orthographic(kg, cs, raster_x, raster_y, ray); break;
		default: camera_sample_panorama(kg, cs, raster_x, raster_y, ray); break;
	}
}

void camera_generate_ray(const KernelGlobals* kg, uint* rng, int sample, int x, int y, Ray* ray)
{
	const CameraConstants& cam = kernel_data(kg).cam;
	int num_samples = kernel_data(kg).integrator.aa_samples;

	float filter_u = 0.5f, filter_v = 0.5f;
	if (sample != 0) path_rng_2D(kg, rng, sample, num_samples, PRNG_FILTER_U, &filter_u, &filter_v);

	float lens_u = 0.0f, lens_v = 0.0f;
	if (cam.aperturesize > 0.0f) path_rng_2D(kg, rng, sample, num_samples, PRNG_LENS_U, &lens_u, &lens_v);

	float time = 0.0f;
	if (cam.shuttertime != -1.0f) time = path_rng_1D(kg, rng, sample, num_samples, PRNG_TIME) * cam.shuttertime;

	camera_sample(kg, x, y, filter_u, filter_v, lens_u, lens_v, time, ray);
}

}  // namespace zav
