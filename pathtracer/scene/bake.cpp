#include "scene/bake.h"

#include "util/util_progress.h"

namespace zav {

BakeManager::BakeManager() : need_update(true), baking(false) {}

BakeManager::~BakeManager() {}

void BakeManager::device_update(Device* /*device*/, DeviceScene* /*dscene*/, Scene* /*scene*/, Progress& progress)
{
	if (!need_update) return;
	if (progress.get_cancel()) return;

	need_update = false;
}

void BakeManager::device_free(Device* /*device*/, DeviceScene* /*dscene*/) {}

}  // namespace zav
