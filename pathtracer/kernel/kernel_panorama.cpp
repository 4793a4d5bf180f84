#include "kernel/kernel_panorama.h"

#include <algorithm>
#include <cmath>

namespace zav {

namespace {

const float PI_F = 3.14159265358979323846f;

float3 equirectangular_to_direction(float u, float v, const float4& range)
{
	float phi = range.x * u + range.y;
	float theta = range.z * v + range.w;
	return make_float3(sinf(theta) * cosf(phi), sinf(theta) * sinf(phi), cosf(theta));
}

// The angle of (a, b) on the film circle of radius r, measured from the
// film's x axis and negative below it.
float fisheye_phi(float a, float b, float r)
{
	float c = (r != 0.0f) ? a / r : 0.0f;
	float phi = acosf(std::min(std::max(c, -1.0f), 1.0f));
	return (b < 0.0f) ? -phi : phi;
}

// The optical axis is +x.
float3 fisheye_direction(float phi, float theta)
{
	return make_float3(cosf(theta), -cosf(phi) * sinf(theta), sinf(phi) * sinf(theta));
}

float3 fisheye_equidistant_to_direction(float u, float v, float fov)
{
	float a = 2.0f * u - 1.0f;
	float b = 2.0f * v - 1.0f;
	float r2 = a * a + b * b;
	float r = (r2 != 0.0f) ? sqrtf(r2) : 0.0f;
	if (r > 1.0f) return make_float3(0.0f);

	float phi = fisheye_phi(a, b, r);
	float theta = r * 0.5f * fov;
	return fisheye_direction(phi, theta);
}

float3 fisheye_equisolid_to_direction(float u, float v, float lens, float fov, float width, float height)
{
	float a = (u - 0.5f) * width;
	float b = (v - 0.5f) * height;
	float r2 = a * a + b * b;
	float r = (r2 != 0.0f) ? sqrtf(r2) : 0.0f;
	// The lens images at most the whole sphere, out to 2 lens: a field of
	// view past 360 degrees shows all of it. Taken as asked, its circle would
	// shrink again as the view widens, and vanish at 720 degrees.
	if (r > 2.0f * lens * sinf(std::min(fov, 2.0f * PI_F) * 0.25f)) return make_float3(0.0f);

	float phi = fisheye_phi(a, b, r);
	// Rounding can put r / (2 lens) just above 1 on the circle's edge. The
	// film's centre looks along the axis even for a lens of 0, whose circle
	// is that one point (or a film of no size, all of whose points are it),
	// where r / (2 lens) is 0 / 0.
	float theta = (r != 0.0f) ? 2.0f * asinf(std::min(r / (2.0f * lens), 1.0f)) : 0.0f;
	return fisheye_direction(phi, theta);
}

// A ray travelling along +y reflected off the unit sphere at (a, -s, b).
float3 mirrorball_to_direction(float u, float v)
{
	float a = 2.0f * u - 1.0f;
	float b = 2.0f * v - 1.0f;
	if (a * a + b * b > 1.0f) return make_float3(0.0f);

	float s = sqrtf(std::max(1.0f - a * a - b * b, 0.0f));
	return make_float3(2.0f * s * a, 1.0f - 2.0f * s * s, 2.0f * s * b);
}

// The film offset (a, b) at radius r and angle phi of a fisheye direction:
// phi is measured as the forward map measures it, from the film's x axis,
// which the directions carry as -y.
float2 fisheye_film_offset(const float3& d, float r)
{
	const float phi = atan2f(d.z, -d.y);
	return make_float2(r * cosf(phi), r * sinf(phi));
}

float2 direction_to_equirectangular(const float3& d, const float4& range)
{
	if (range.x == 0.0f || range.z == 0.0f) return make_float2(0.0f, 0.0f);
	const float l = len(d);
	const float theta = acosf(std::min(std::max(d.z / l, -1.0f), 1.0f));
	const float phi = atan2f(d.y, d.x);
	return make_float2((phi - range.y) / range.x, (theta - range.w) / range.z);
}

float2 direction_to_fisheye_equidistant(const float3& d, float fov)
{
	const float s2 = d.y * d.y + d.z * d.z;
	const float theta = atan2f(s2 != 0.0f ? sqrtf(s2) : 0.0f, d.x);
	const float r = (fov != 0.0f) ? 2.0f * theta / fov : 0.0f;
	const float2 ab = fisheye_film_offset(d, r);
	return make_float2(0.5f * (ab.x + 1.0f), 0.5f * (ab.y + 1.0f));
}

float2 direction_to_fisheye_equisolid(const float3& d, float lens, float width, float height)
{
	const float theta = acosf(std::min(std::max(d.x, -1.0f), 1.0f));
	const float r = 2.0f * lens * sinf(0.5f * theta);
	const float2 ab = fisheye_film_offset(d, r);
	return make_float2(width != 0.0f ? ab.x / width + 0.5f : 0.5f, height != 0.0f ? ab.y / height + 0.5f : 0.5f);
}

float2 direction_to_mirrorball(const float3& d)
{
	const float s = sqrtf(std::max(-0.5f * (d.y - 1.0f), 0.0f));
	float x = d.x, z = d.z;
	if (2.0f * s > 0.0f) {
		x /= 2.0f * s;
		z /= 2.0f * s;
	}
	return make_float2(0.5f * x + 0.5f, 0.5f * z + 0.5f);
}

}  // namespace

float2 direction_to_panorama(const KernelGlobals* kg, float3 dir)
{
	const CameraConstants& cam = kernel_data(kg).cam;
	switch (cam.panorama_type) {
		case PANORAMA_EQUIRECTANGULAR: return direction_to_equirectangular(dir, cam.equirectangular_range);
		case PANORAMA_FISHEYE_EQUIDISTANT: return direction_to_fisheye_equidistant(dir, cam.fisheye_fov);
		case PANORAMA_MIRRORBALL: return direction_to_mirrorball(dir);
		default: return direction_to_fisheye_equisolid(dir, cam.fisheye_lens, cam.sensorwidth, cam.sensorheight);
	}
}

float3 panorama_to_direction(const KernelGlobals* kg, float u, float v)
{
	const CameraConstants& cam = kernel_data(kg).cam;

	switch (cam.panorama_type) {
		case PANORAMA_EQUIRECTANGULAR: return equirectangular_to_direction(u, v, cam.equirectangular_range);
		case PANORAMA_FISHEYE_EQUIDISTANT: return fisheye_equidistant_to_direction(u, v, cam.fisheye_fov);
		case PANORAMA_MIRRORBALL: return mirrorball_to_direction(u, v);
		default:
			return fisheye_equisolid_to_direction(u, v, cam.fisheye_lens, cam.fisheye_fov, cam.sensorwidth,
			                                      cam.sensorheight);
	}
}

}  // namespace zav
