/*
 * Declares the curve settings as public fields that callers write directly, plus two flags for
 * pending work. Writing a field raises neither flag, so device_update picks up a change only while
 * need_update is set.
 */
#pragma once

// Scene-wide settings of hair curves and the curve record of the constant
// block.

#include "kernel/kernel_layout.h"

namespace zav {

class Device;
class DeviceScene;
class Progress;
class Scene;

class CurveSystemManager {
public:
	int primitive;
	int shape;
	int line_mode;
	int triangle_mode;
	int resolution;
	int subdivisions;

	float min_width;
	float max_width;

	bool enabled;
	bool encasing;
	bool backfacing;
	bool tangent_normal;

	bool need_update;
	// Raised by tag_update_mesh; device_update neither reads nor clears it.
	bool need_mesh_update;

	CurveSystemManager();
	~CurveSystemManager();

	void device_update(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress);
	void device_free(Device* device, DeviceScene* dscene);
	bool modified(const CurveSystemManager& CurveSystemManager);
	bool modified_mesh(const CurveSystemManager& CurveSystemManager);

	void tag_update(Scene* scene);
	void tag_update_mesh();
};

}  // namespace zav
