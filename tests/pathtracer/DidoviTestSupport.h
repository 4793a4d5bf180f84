#pragma once

// What the scene-file tests share.

#include <memory>

#include "device/device.h"
#include "scene/scene.h"

namespace zav {

// A fresh scene with its four built-in shaders, for the CPU device.
inline std::unique_ptr<Scene> NewDidoviTestScene()
{
	SceneParams params;
	DeviceInfo info;
	return std::unique_ptr<Scene>(new Scene(params, info));
}

}  // namespace zav
