#include "scene/light.h"

#include "util/util_progress.h"

namespace zav {

Light::Light() {}

Light::~Light() {}

LightManager::LightManager() : need_update(true) {}

LightManager::~LightManager() {}

void LightManager::device_update(Device* /*device*/, DeviceScene* /*dscene*/, Scene* /*scene*/, Progress& progress)
{
	if (!need_update) return;
	if (progress.get_cancel()) return;

	need_update = false;
}

void LightManager::device_free(Device* /*device*/, DeviceScene* /*dscene*/) {}

void LightManager::tag_update(Scene* /*scene*/)
{
	need_update = true;
}

}  // namespace zav
