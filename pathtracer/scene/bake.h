#pragma once

// Baking of surface points. The manager keeps its flags here; the bake
// itself is built on them.

namespace zav {

class Device;
class DeviceScene;
class Progress;
class Scene;

class BakeManager {
public:
	bool need_update;

	BakeManager();
	~BakeManager();

	bool get_baking() { return baking; }
	void set_baking(const bool value) { baking = value; }

	void device_update(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress);
	void device_free(Device* device, DeviceScene* dscene);

private:
	bool baking;
};

}  // namespace zav
