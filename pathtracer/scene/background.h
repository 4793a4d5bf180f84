#pragma once

// World settings of a scene: the background shader, ambient occlusion, ray
// visibility and film transparency, written into the background record.

#include "scene/node.h"

namespace zav {

class Device;
class DeviceScene;
class Scene;
class Shader;

class Background : public Node {
public:
	NODE_DECLARE

	float ao_factor;
	float ao_distance;

	bool use_shader;
	bool use_ao;

	uint visibility;
	Shader* shader;

	bool transparent;
	bool need_update;

	Background();
	~Background();

	void device_update(Device* device, DeviceScene* dscene, Scene* scene);
	void device_free(Device* device, DeviceScene* dscene);

	void tag_update(Scene* scene);
};

}  // namespace zav
