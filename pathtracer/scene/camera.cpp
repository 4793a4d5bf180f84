#include "scene/camera.h"

namespace zav {

Camera::Camera() : need_update(true), need_device_update(true), need_flags_update(true) {}

Camera::~Camera() {}

void Camera::device_update(Device* /*device*/, DeviceScene* /*dscene*/, Scene* /*scene*/)
{
	if (!need_update && !need_device_update) return;

	need_update = false;
	need_device_update = false;
}

void Camera::device_update_volume(Device* /*device*/, DeviceScene* /*dscene*/, Scene* /*scene*/)
{
	if (!need_device_update && !need_flags_update) return;

	need_device_update = false;
	need_flags_update = false;
}

void Camera::device_free(Device* /*device*/, DeviceScene* /*dscene*/, Scene* /*scene*/) {}

void Camera::tag_update()
{
	need_update = true;
}

}  // namespace zav
