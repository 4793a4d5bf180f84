// Gathers what a batch render session hands over into one picture: each
// written tile's combined pass is copied to its place in an RGBA picture of
// the whole frame. Tiles come from the render threads, so the copy is locked.
// Also writes the small pictures the tests' shaders read.

#pragma once

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_kernel.h"
#include "didovi_xml.h"
#include "kernel/kernel_build.h"
#include "render/session.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/shader.h"

namespace zav {

// Writes 8-bit pixels (rows top first, channels interleaved) to a picture
// file of the kind its name gives, as they are: a picture a test's shader
// reads back pixel by pixel.
inline void WriteImage(const std::string& path, int width, int height, int channels, const unsigned char* pixels)
{
	std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path);
	ASSERT_TRUE(out) << path;
	OIIO::ImageSpec format(width, height, channels, OIIO::TypeDesc::UINT8);
	// the pixels are stored as given, not taken for premultiplied ones
	format.attribute("oiio:UnassociatedAlpha", 1);
	ASSERT_TRUE(out->open(path, format)) << out->geterror();
	ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels));
	out->close();
}

// rgba holds width * height * 4 floats; tiles and pixels, when given, count
// the tiles and pixels written. All three must outlive the session's render.
inline void GatherCombinedTiles(Session& session, std::vector<float>& rgba, int width, int* tiles = nullptr,
                                int* pixels = nullptr)
{
	auto lock = std::make_shared<std::mutex>();
	session.write_render_tile_cb = [lock, &rgba, width, tiles, pixels](RenderTile& tile) {
		std::lock_guard<std::mutex> guard(*lock);
		RenderBuffers* buffers = tile.buffers;
		if (!buffers) return;
		const BufferParams& p = buffers->params;
		std::vector<float> combined((size_t)p.width * p.height * 4);
		if (!buffers->get_pass_rect(PASS_COMBINED, 1.0f, tile.sample, 4, combined.data())) return;
		for (int y = 0; y < p.height; y++)
			for (int x = 0; x < p.width; x++)
				for (int c = 0; c < 4; c++)
					rgba[((size_t)(p.full_y + y) * width + p.full_x + x) * 4 + c] =
					    combined[((size_t)y * p.width + x) * 4 + c];
		if (tiles) ++*tiles;
		if (pixels) *pixels += p.width * p.height;
	};
}

// Renders a scene description file in a batch session on four threads and
// gathers the combined pass into an RGBA picture of width x height (the
// file's own size). `change`, when given, has its way with the scene as read
// and with the session's settings first. `complete` tells whether every
// pixel came.
inline std::vector<float> RenderDescription(const char* file, int width, int height,
                                            const std::function<void(Scene*, SessionParams&)>& change = {},
                                            bool* complete = nullptr)
{
	KernelFunctions f = {};
	EXPECT_TRUE(zav_kernel_portable_functions(&f));
	kernel_functions_register(KERNEL_BUILD_PORTABLE, f);
	kernel_functions_register(KERNEL_BUILD_NATIVE, f);

	std::vector<float> rgba((size_t)width * height * 4, 0.0f);
	if (complete) *complete = false;
	SessionParams params;
	BufferParams buffer;
	Scene* scene = new Scene(SceneParams(), params.device);
	if (!xml_read_file(scene, &params, &buffer, file)) {
		ADD_FAILURE() << "the scene file is not read";
		delete scene;
		return rgba;
	}
	params.background = true;
	params.threads = 4;
	if (change) change(scene, params);
	Session session(params);
	session.scene = scene;
	int pixels = 0;
	GatherCombinedTiles(session, rgba, width, nullptr, &pixels);
	session.reset(buffer, params.samples);
	session.start();
	session.wait();
	EXPECT_FALSE(session.progress.get_error()) << session.progress.get_error_message();
	if (complete) *complete = pixels == width * height;
	return rgba;
}

// Mean of one channel over the block [x0, x1) x [y0, y1) of an RGBA
// picture of the given width.
inline double BlockMean(const std::vector<float>& rgba, int width, int x0, int y0, int x1, int y1, int channel)
{
	double sum = 0;
	for (int y = y0; y < y1; y++)
		for (int x = x0; x < x1; x++) sum += rgba[((size_t)y * width + x) * 4 + channel];
	return sum / ((x1 - x0) * (y1 - y0));
}

// The scene's shader of that name; the default surface, with a failure, when
// there is none.
inline Shader* ShaderNamed(Scene* scene, const char* name)
{
	for (Shader* shader : scene->shaders)
		if (shader->name == name) return shader;
	ADD_FAILURE() << "no shader " << name;
	return scene->default_surface;
}

// An object of the mesh under the given name and transform, owned by the
// scene.
inline Object* AddObject(Scene* scene, Mesh* mesh, const std::string& name, const Transform& tfm = transform_identity())
{
	Object* object = new Object();
	object->mesh = mesh;
	object->name = ustring(name);
	object->transform = tfm;
	scene->objects.push_back(object);
	return object;
}

}  // namespace zav
