#pragma once

// The path tracer's scene. For now the shader list with its four defaults
// and the shader manager that fills them.

#include "util/util_vector.h"

namespace zav {

class Shader;
class ShaderManager;

class Scene {
public:
	Scene();
	~Scene();

	Scene(const Scene&) = delete;
	Scene& operator=(const Scene&) = delete;

	/* owned shaders */
	vector<Shader*> shaders;

	/* default shaders, also in the list */
	Shader* default_surface;
	Shader* default_light;
	Shader* default_background;
	Shader* default_empty;

	ShaderManager* shader_manager;
};

}  // namespace zav
