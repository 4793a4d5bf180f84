#include "scene/image.h"

#include "util/util_progress.h"

namespace zav {

ImageManager::ImageManager(const DeviceInfo& /*info*/) : need_update(true), pack_images(false) {}

ImageManager::~ImageManager() {}

void ImageManager::set_pack_images(bool pack_images_)
{
	pack_images = pack_images_;
}

void ImageManager::remove_image(int /*flat_slot*/)
{
	/* no image is held in a slot yet */
}

void ImageManager::device_update(Device* /*device*/, DeviceScene* /*dscene*/, Progress& progress)
{
	if (!need_update) return;
	if (progress.get_cancel()) return;

	need_update = false;
}

void ImageManager::device_free(Device* /*device*/, DeviceScene* /*dscene*/) {}

void ImageManager::device_free_builtin(Device* /*device*/, DeviceScene* /*dscene*/) {}

void ImageManager::tag_update()
{
	need_update = true;
}

}  // namespace zav
