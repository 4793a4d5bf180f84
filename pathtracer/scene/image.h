#pragma once

// The image manager: image slots of the scene and their device arrays. Its
// loading and upload are built on the flags and entry points kept here.

namespace zav {

class Device;
class DeviceInfo;
class DeviceScene;
class Progress;

class ImageManager {
public:
	bool need_update;

	explicit ImageManager(const DeviceInfo& info);
	~ImageManager();

	void set_pack_images(bool pack_images_);
	void remove_image(int flat_slot);

	void device_update(Device* device, DeviceScene* dscene, Progress& progress);
	void device_free(Device* device, DeviceScene* dscene);
	void device_free_builtin(Device* device, DeviceScene* dscene);

	void tag_update();

	bool pack_images;
};

}  // namespace zav
