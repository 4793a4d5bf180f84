#pragma once

// The scene camera. Its record of the constant block is written by the
// camera update; here the camera keeps its update flags.

namespace zav {

class Device;
class DeviceScene;
class Scene;

class Camera {
public:
	bool need_update;
	bool need_device_update;
	bool need_flags_update;

	Camera();
	~Camera();

	void device_update(Device* device, DeviceScene* dscene, Scene* scene);
	void device_update_volume(Device* device, DeviceScene* dscene, Scene* scene);
	void device_free(Device* device, DeviceScene* dscene, Scene* scene);

	void tag_update();
};

}  // namespace zav
