/*
 * Holds the hair curve settings and packs them into the curve record of the constant block. The
 * comparison methods tell whether two managers differ and change nothing, while the tag methods
 * raise the update flags. device_update does its work only while need_update is set, and clears it
 * at the end.
 */
#include "scene/curves.h"

#include "scene/scene.h"
#include "util/util_progress.h"

namespace zav {

CurveSystemManager::CurveSystemManager()
{
	primitive = 1;
	shape = 1;
	line_mode = 1;
	triangle_mode = 0;
	resolution = 3;
	subdivisions = 3;

	min_width = 0.0f;
	max_width = 0.0f;

	enabled = true;
	encasing = true;
	backfacing = false;
	tangent_normal = false;

	need_update = true;
	need_mesh_update = false;
}

CurveSystemManager::~CurveSystemManager() {}

void CurveSystemManager::device_update(Device* /*device*/, DeviceScene* dscene, Scene* /*scene*/, Progress& progress)
{
	if (!need_update) return;

	progress.set_status("Updating Hair settings", "Copying Hair settings to device");

	CurveConstants* kcurve = &dscene->data.curve;

	// Flags are rebuilt from zero, so an option switched off leaves no stale bit. The
	// constructor's values give CURVE_INTERSECT_CORRECTION | CURVE_ENCLOSE_FILTER. With enabled
	// false the flags stay zero, and the widths and subdivisions in the record are not touched.
	kcurve->curveflags = 0;

	if (enabled) {
		if (primitive == 2 || primitive == 3) {
			kcurve->curveflags |= CURVE_INTERPOLATE;
			if (primitive == 3) kcurve->curveflags |= CURVE_RIBBONS;
		}
		if (line_mode == 0)
			kcurve->curveflags |= CURVE_ACCURATE;
		else if (line_mode == 1)
			kcurve->curveflags |= CURVE_INTERSECT_CORRECTION;
		if (tangent_normal) kcurve->curveflags |= CURVE_TRUE_TANGENT_NORMAL;
		if (backfacing) kcurve->curveflags |= CURVE_BACKFACING;
		if (encasing) kcurve->curveflags |= CURVE_ENCLOSE_FILTER;

		kcurve->min_width = min_width;
		kcurve->max_width = max_width;
		kcurve->subdivisions = subdivisions;
	}

	// A cancelled update leaves need_update set, so the next call writes the record again.
	if (progress.get_cancel()) return;

	need_update = false;
}

void CurveSystemManager::device_free(Device* /*device*/, DeviceScene* /*dscene*/) {}

bool CurveSystemManager::modified(const CurveSystemManager& other)
{
	// A new setting must be added to this comparison to be noticed; the two update flags are
	// deliberately not part of it.
	return !(shape == other.shape && line_mode == other.line_mode && primitive == other.primitive &&
	         encasing == other.encasing && tangent_normal == other.tangent_normal &&
	         min_width == other.min_width && max_width == other.max_width && backfacing == other.backfacing &&
	         triangle_mode == other.triangle_mode && resolution == other.resolution && enabled == other.enabled &&
	         subdivisions == other.subdivisions);
}

bool CurveSystemManager::modified_mesh(const CurveSystemManager& other)
{
	return !(primitive == other.primitive && shape == other.shape && triangle_mode == other.triangle_mode &&
	         resolution == other.resolution && enabled == other.enabled);
}

void CurveSystemManager::tag_update(Scene* /*scene*/)
{
	need_update = true;
}

void CurveSystemManager::tag_update_mesh()
{
	need_mesh_update = true;
}

}  // namespace zav
