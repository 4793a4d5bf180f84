// A scene brought to the device on the worker pool gives the kernel the
// same data, byte for byte and call for call, as the same scene brought up
// on the updating thread alone: normals, packed geometry, the hierarchy, the
// lookup tables and the constant block do not depend on how the work was
// shared out.

#include <gtest/gtest.h>

#include <cmath>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RecordingDevice.h"
#include "device/device.h"
#include "kernel/kernel_data.h"
#include "scene/camera.h"
#include "scene/mesh.h"
#include "scene/nodes.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "util/util_progress.h"
#include "util/util_task.h"

namespace zav {
namespace {

using testing_device::RecordingDevice;

struct Upload {
	std::vector<std::string> calls;
	std::map<std::string, std::vector<uint8_t>> arrays;
	std::vector<uint8_t> constants;
	std::string error;
};

/* A wavy grid of n x n quads, large enough that its elements are shared out
 * in chunks, with two shaders and smooth and flat faces. */
Mesh* wavy_grid(int n, Shader* a, Shader* b)
{
	Mesh* mesh = new Mesh();
	for (int j = 0; j <= n; j++)
		for (int i = 0; i <= n; i++)
			mesh->verts.push_back(make_float3((float)i, (float)j, 0.3f * sinf(0.37f * (float)i) * cosf(0.21f * (float)j)));
	for (int j = 0; j < n; j++)
		for (int i = 0; i < n; i++) {
			const int v = j * (n + 1) + i;
			const int shader = (i / 7 + j / 5) % 2;
			const bool smooth = (i + j) % 3 != 0;
			mesh->add_triangle(v, v + 1, v + n + 2, shader, smooth, false);
			mesh->add_triangle(v, v + n + 2, v + n + 1, shader, smooth, false);
		}
	mesh->used_shaders = {a, b};
	return mesh;
}

Upload upload_scene()
{
	SceneParams params;
	params.bvh_type = SceneParams::BVH_STATIC;
	params.use_qbvh = true;
	DeviceInfo info;
	Stats stats;
	Progress progress;
	Upload result;
	/* the scene frees its device data on destruction: the device outlives it */
	RecordingDevice device(info, stats);
	{
		std::unique_ptr<Scene> scene(new Scene(params, info));
		Shader* glossy = new Shader();
		ShaderGraph* graph = new ShaderGraph();
		ShaderNode* node = graph->add(new GlossyBsdfNode());
		graph->connect(node->output("BSDF"), graph->output()->input("Surface"));
		glossy->set_graph(graph);
		scene->shaders.push_back(glossy);

		/* two big meshes, moved (their transforms are applied to them, one
		 * mirrored), and a small one left in place with a triangle whose
		 * vertex lies outside it */
		Mesh* big = wavy_grid(200, scene->default_surface, glossy);
		Mesh* mirrored = wavy_grid(130, glossy, scene->default_surface);
		Mesh* small = new Mesh();
		small->verts = {make_float3(0, 0, 5), make_float3(2, 0, 5), make_float3(0, 2, 5)};
		small->add_triangle(0, 1, 2, 0, true, false);
		small->add_triangle(0, 1, 7, 0, false, false);
		small->used_shaders.push_back(glossy);
		const Transform tfms[3] = {transform_translate(3, -1, 2) * transform_rotate(0.4f, make_float3(0, 1, 1)),
		                           transform_scale(-1.0f, 2.0f, 1.5f), transform_identity()};
		Mesh* meshes[3] = {big, mirrored, small};
		for (int i = 0; i < 3; i++) {
			scene->meshes.push_back(meshes[i]);
			Object* ob = new Object();
			ob->mesh = meshes[i];
			ob->transform = tfms[i];
			scene->objects.push_back(ob);
		}
		scene->camera->width = 64;
		scene->camera->height = 48;
		scene->camera->compute_auto_viewplane();

		scene->device_update(&device, progress);
		result.error = progress.get_cancel_message();
		result.calls = device.calls;
		for (const auto& texture : device.textures) result.arrays[texture.second.name] = texture.second.bytes;
		result.constants = device.constants["__data"];
	}
	return result;
}

TEST(PtSceneUploadThreadsTest, PoolAndOneThreadGiveTheSameKernelData)
{
	/* the Beckmann table is built once per process: built here on this
	 * thread, and again on the pool below */
	ShaderManager::free_memory();
	ASSERT_EQ(0, TaskScheduler::num_threads());
	const Upload alone = upload_scene();
	ASSERT_EQ("", alone.error);

	ShaderManager::free_memory();
	TaskScheduler::init(8);
	const Upload pooled = upload_scene();
	TaskScheduler::exit();
	ASSERT_EQ("", pooled.error);

	EXPECT_EQ(alone.calls, pooled.calls);
	for (const char* name : {"__tri_verts", "__tri_vnormal", "__tri_vindex", "__tri_shader", "__bvh_nodes",
	                         "__tri_storage", "__prim_index", "__lookup_table"})
		EXPECT_EQ(1u, alone.arrays.count(name)) << name;
	ASSERT_EQ(alone.arrays.size(), pooled.arrays.size());
	for (const auto& array : alone.arrays) {
		const auto other = pooled.arrays.find(array.first);
		ASSERT_NE(other, pooled.arrays.end()) << array.first;
		EXPECT_TRUE(array.second == other->second) << array.first;
	}
	ASSERT_EQ(sizeof(KernelConstants), alone.constants.size());
	EXPECT_TRUE(alone.constants == pooled.constants);
}

}  // namespace
}  // namespace zav
