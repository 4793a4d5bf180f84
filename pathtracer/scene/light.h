#pragma once

// Lights and the light manager. The manager's update (light data, light
// distribution and background map) is built on the flags kept here.

namespace zav {

class Device;
class DeviceScene;
class Progress;
class Scene;

class Light {
public:
	Light();
	virtual ~Light();
};

class LightManager {
public:
	bool need_update;

	LightManager();
	~LightManager();

	void device_update(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress);
	void device_free(Device* device, DeviceScene* dscene);

	void tag_update(Scene* scene);
};

}  // namespace zav
