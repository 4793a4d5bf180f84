#include "scene/scene.h"

#include "scene/shader.h"

namespace zav {

Scene::Scene()
    : default_surface(nullptr), default_light(nullptr), default_background(nullptr), default_empty(nullptr),
      shader_manager(nullptr)
{
	shader_manager = ShaderManager::create(this, 0);
}

Scene::~Scene()
{
	for (Shader* shader : shaders) delete shader;
	shaders.clear();
	delete shader_manager;
}

}  // namespace zav
