#pragma once

// Lights and the light manager: which lights contribute, the five-float4
// light records, the sampling distribution over emissive triangles and
// lights, and the background importance map.

#include "scene/node.h"
#include "util/util_types.h"

namespace zav {

class Device;
class DeviceScene;
class Progress;
class Scene;
class Shader;

enum LightType {
	LIGHT_POINT = 0,
	LIGHT_DISTANT = 1,
	LIGHT_BACKGROUND = 2,
	LIGHT_AREA = 3,
	LIGHT_SPOT = 4,
	LIGHT_TRIANGLE = 5,
};

/* Flag bits of the shader word in light records and the distribution. */
enum {
	SHADER_LIGHT_CAST_SHADOW = 0x40000000,
	SHADER_LIGHT_AREA = 0x20000000,
	SHADER_LIGHT_USE_MIS = 0x10000000,
	SHADER_LIGHT_EXCLUDE_DIFFUSE = 0x08000000,
	SHADER_LIGHT_EXCLUDE_GLOSSY = 0x04000000,
	SHADER_LIGHT_EXCLUDE_TRANSMIT = 0x02000000,
	SHADER_LIGHT_EXCLUDE_SCATTER = 0x00800000,
};

/* float4 elements per light record */
enum { LIGHT_SIZE = 5 };

class Light : public Node {
public:
	NODE_DECLARE

	Light();

	int type;
	float3 co;

	float3 dir;
	float size;

	float3 axisu;
	float sizeu;
	float3 axisv;
	float sizev;

	int map_resolution;

	float spot_angle;
	float spot_smooth;

	bool cast_shadow;
	bool use_mis;
	bool use_diffuse;
	bool use_glossy;
	bool use_transmission;
	bool use_scatter;

	bool is_portal;
	bool is_enabled;

	Shader* shader;
	int samples;
	int max_bounces;

	void tag_update(Scene* scene);

	/* Whether the light adds anything to the scene. */
	bool has_contribution(Scene* scene);
};

class LightManager {
public:
	bool use_light_visibility;
	bool need_update;

	LightManager();
	~LightManager();

	void device_update(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress);
	void device_free(Device* device, DeviceScene* dscene);

	void tag_update(Scene* scene);

	void disable_ineffective_light(Device* device, Scene* scene);
	void device_update_points(Device* device, DeviceScene* dscene, Scene* scene);
	void device_update_distribution(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress);
	void device_update_background(Device* device, DeviceScene* dscene, Scene* scene, Progress& progress);
};

}  // namespace zav
