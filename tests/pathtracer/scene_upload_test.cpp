// A whole scene reaches the device: geometry, objects, the camera, lights
// with their distribution, and an image texture, in one scene update.

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <memory>
#include <string>

#include "RecordingDevice.h"
#include "TempFolder.h"
#include "bvh/bvh.h"
#include "device/device.h"
#include "kernel/kernel_data.h"
#include "scene/camera.h"
#include "scene/image.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/nodes.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "util/util_progress.h"

namespace zav {
namespace {

using testing_device::RecordingDevice;

TEST(PtSceneUploadTest, MeshObjectsLightsCameraAndTexture)
{
	testsupport::TempFolder folder("pt_upload");
	{
		const unsigned char px[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
		std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(folder.File("tex.png"));
		ASSERT_TRUE(out);
		OIIO::ImageSpec spec(2, 2, 3, OIIO::TypeDesc::UINT8);
		ASSERT_TRUE(out->open(folder.File("tex.png"), spec));
		ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, px));
		out->close();
	}

	SceneParams params;
	DeviceInfo info;
	Stats stats;
	Progress progress;
	/* the scene frees its device data on destruction: the device outlives it */
	RecordingDevice device(info, stats);
	Scene scene(params, info);
	/* lights shine through their compiled shaders: the default light's
	 * emission (strength 0 by default) gets a strength */
	ShaderNode* light_emission = scene.default_light->graph->output()->input("Surface")->link->parent;
	light_emission->input("Strength")->value.x = 1.0f;

	/* a unit quad of two triangles, used by two objects */
	Mesh* quad = new Mesh();
	quad->verts = {make_float3(0, 0, 0), make_float3(1, 0, 0), make_float3(1, 1, 0), make_float3(0, 1, 0)};
	quad->add_triangle(0, 1, 2, 0, false, false);
	quad->add_triangle(0, 2, 3, 0, false, false);
	quad->used_shaders.push_back(scene.default_surface);
	scene.meshes.push_back(quad);

	/* one emissive triangle of area 2 */
	Shader* emissive = new Shader();
	emissive->use_mis = true;
	ShaderGraph* emissive_graph = new ShaderGraph();
	ShaderNode* emission = emissive_graph->add(new EmissionNode());
	emissive_graph->connect(emission->output("Emission"), emissive_graph->output()->input("Surface"));
	emissive->set_graph(emissive_graph);
	scene.shaders.push_back(emissive);
	Mesh* lamp = new Mesh();
	lamp->verts = {make_float3(0, 0, 5), make_float3(2, 0, 5), make_float3(0, 2, 5)};
	lamp->add_triangle(0, 1, 2, 0, false, false);
	lamp->used_shaders.push_back(emissive);
	scene.meshes.push_back(lamp);

	const Transform tfms[3] = {transform_identity(), transform_translate(3, 0, 0), transform_identity()};
	Mesh* meshes[3] = {quad, quad, lamp};
	for (int i = 0; i < 3; i++) {
		Object* ob = new Object();
		ob->mesh = meshes[i];
		ob->transform = tfms[i];
		scene.objects.push_back(ob);
	}

	Light* point = new Light();
	point->size = 0.5f;
	point->use_mis = true;
	scene.lights.push_back(point);

	scene.camera->width = 640;
	scene.camera->height = 480;
	scene.camera->compute_auto_viewplane();

	scene.image_manager->set_allowed_folders({folder.Path()});
	bool is_float = false, is_linear = false;
	const int slot = scene.image_manager->add_image(folder.File("tex.png"), nullptr, false, 0.0f, is_float, is_linear,
	                                                INTERPOLATION_LINEAR, EXTENSION_REPEAT, true);
	ASSERT_EQ(1024, slot);

	scene.device_update(&device, progress);
	ASSERT_FALSE(progress.get_cancel()) << progress.get_cancel_message();
	/* the shader update may rework shader flags; the checks below need these */
	ASSERT_TRUE(emissive->has_surface_emission);

	/* geometry */
	const char* names[] = {"__tri_shader",   "__tri_vnormal",  "__tri_verts",      "__tri_vindex",
	                       "__bvh_nodes",    "__prim_type",    "__prim_index",     "__prim_object",
	                       "__objects",      "__light_data",   "__light_distribution", "__tex_image_byte4_1024"};
	for (const char* n : names) EXPECT_NE(nullptr, device.texture(n)) << n;
	EXPECT_EQ(nullptr, device.texture("__curves"));
	EXPECT_EQ(7u, device.texture("__tri_verts")->width);
	EXPECT_EQ(3u, device.texture("__tri_vindex")->width);
	EXPECT_EQ(2u * 2u, device.texture("__tex_image_byte4_1024")->width * device.texture("__tex_image_byte4_1024")->height);

	/* the constant block as uploaded */
	ASSERT_EQ(1u, device.constants.count("__data"));
	KernelConstants data;
	memcpy(&data, device.constants["__data"].data(), sizeof(data));

	/* camera: the 640x480 view plane gives a 2.6667 x 2 screen window */
	EXPECT_NEAR(-1.33333f, scene.camera->viewplane.left, 1e-4f);
	EXPECT_EQ(640.0f, data.cam.width);
	EXPECT_EQ(480.0f, data.cam.height);
	EXPECT_EQ(-1.0f, data.cam.shuttertime);
	EXPECT_NEAR(1e5f - 1e-5f, data.cam.cliplength, 1e-2f);

	/* lights: one enabled point light and one emissive triangle */
	EXPECT_EQ(5u, device.texture("__light_data")->width);
	EXPECT_EQ(1, data.integrator.num_all_lights);
	EXPECT_EQ(2, data.integrator.num_distribution);
	EXPECT_FLOAT_EQ(0.25f, data.integrator.pdf_triangles);
	EXPECT_FLOAT_EQ(0.5f, data.integrator.pdf_lights);
	EXPECT_EQ(1, data.integrator.use_direct_light);
	EXPECT_EQ(1, data.integrator.use_lamp_mis);
	const float4* dist = scene.dscene.light_distribution.get_data();
	EXPECT_EQ(2, __float_as_int(dist[0].y)); /* lamp's triangle after the quad's two */
	EXPECT_FLOAT_EQ(0.5f, dist[1].x);
	EXPECT_NEAR(1.27324f, scene.dscene.light_data[1].z, 1e-4f);

	/* hierarchy */
	ASSERT_NE(nullptr, scene.mesh_manager->bvh);
	EXPECT_EQ(scene.mesh_manager->bvh->pack.root_index, data.bvh.root);
	EXPECT_EQ(0, data.bvh.use_qbvh);
	EXPECT_FALSE(scene.mesh_manager->need_update);
	EXPECT_FALSE(scene.light_manager->need_update);
	EXPECT_FALSE(scene.image_manager->need_update);
}

}  // namespace
}  // namespace zav
