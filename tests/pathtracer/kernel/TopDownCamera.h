#pragma once

// Render set-up for scenes seen from above: an orthographic camera at
// height 10 looking straight down on a square window centred on the z
// axis, one pixel column per raster step, the filter and shutter lookup
// tables it reads, and a combined-only film.

#include <cfloat>
#include <vector>

#include "KernelFixture.h"
#include "kernel/kernel_pass_type.h"

namespace zav {
namespace testing_kernel {

// table must outlive the renders: it is bound as the lookup table.
inline void setup_top_down_render(KernelGlobals* kg, std::vector<float>* table, int size, float window)
{
	table->assign(1024 + 256, 0.0f);
	for (int i = 0; i < 1024; i++) (*table)[i] = ((float)i - 511.5f) / 1023.0f;
	for (int i = 0; i < 256; i++) (*table)[1024 + i] = (float)i / 255.0f;
	bind_lookup_table(kg, *table);

	KernelConstants& d = kg->data;
	CameraConstants& c = d.cam;
	c.type = CAMERA_ORTHOGRAPHIC;
	c.shutter_table_offset = 1024;
	c.shuttertime = -1.0f;
	c.pole_merge_angle_from = c.pole_merge_angle_to = -1.0f;
	c.convergence_distance = FLT_MAX;
	c.cliplength = 100.0f;
	c.inv_aperture_ratio = 1.0f;
	c.focaldistance = 10.0f;
	c.width = c.height = (float)size;
	const float step = window / (float)size, half = -0.5f * window;
	c.raster_to_camera = make_transform(step, 0, 0, half, 0, step, 0, half, 0, 0, 1, 0, 0, 0, 0, 1);
	c.camera_to_world = make_transform(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 10, 0, 0, 0, 1);
	c.dx = make_float4(step, 0, 0, 0);
	c.dy = make_float4(0, -step, 0, 0);

	d.film.exposure = 1.0f;
	d.film.pass_flag = PASS_COMBINED;
	d.film.pass_stride = 4;
	d.film.filter_table_offset = 0;
}

}  // namespace testing_kernel
}  // namespace zav
