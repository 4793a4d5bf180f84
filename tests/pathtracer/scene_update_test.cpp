// The scene: construction, the device update sequence, freeing and the
// scene-wide needs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "RecordingDevice.h"
#include "device/device.h"
#include "scene/background.h"
#include "scene/bake.h"
#include "scene/camera.h"
#include "scene/curves.h"
#include "scene/film.h"
#include "scene/image.h"
#include "scene/integrator.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/object.h"
#include "scene/particles.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "scene/tables.h"
#include "util/util_progress.h"

namespace zav {
namespace {

using testing_device::RecordingDevice;

class PtSceneTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		scene.reset(new Scene(params, info));
		device.reset(new RecordingDevice(info, stats));
	}

	// One triangle mesh with the default surface, one object placing it.
	void fill()
	{
		Mesh* mesh = new Mesh();
		mesh->verts.push_back(make_float3(0.0f, 0.0f, 0.0f));
		mesh->verts.push_back(make_float3(1.0f, 0.0f, 0.0f));
		mesh->verts.push_back(make_float3(0.0f, 1.0f, 0.0f));
		mesh->add_triangle(0, 1, 2, 0, false, false);
		mesh->used_shaders.push_back(scene->default_surface);
		scene->meshes.push_back(mesh);

		Object* ob = new Object();
		ob->mesh = mesh;
		scene->objects.push_back(ob);
	}

	// Statuses in the order they were set.
	std::vector<std::string> record_statuses()
	{
		std::vector<std::string> statuses;
		progress.set_update_callback([&]() {
			std::string status, substatus;
			progress.get_status(status, substatus);
			if (statuses.empty() || statuses.back() != status) statuses.push_back(status);
		});
		scene->device_update(device.get(), progress);
		progress.set_update_callback(nullptr);
		return statuses;
	}

	bool has_call(const std::string& call)
	{
		return std::find(device->calls.begin(), device->calls.end(), call) != device->calls.end();
	}

	SceneParams params;
	DeviceInfo info;
	Stats stats;
	Progress progress;
	/* the scene frees its device data on destruction: the device outlives it */
	std::unique_ptr<RecordingDevice> device;
	std::unique_ptr<Scene> scene;
};

TEST_F(PtSceneTest, Construction)
{
	EXPECT_EQ(params.shadingsystem, 1);
	EXPECT_EQ(params.bvh_type, SceneParams::BVH_DYNAMIC);
	EXPECT_FALSE(params.use_qbvh);

	EXPECT_EQ(scene->device, nullptr);
	ASSERT_EQ(scene->shaders.size(), 4u);
	EXPECT_EQ(scene->default_empty, scene->shaders[3]);
	EXPECT_TRUE(scene->objects.empty());
	EXPECT_NE(scene->camera, nullptr);
	EXPECT_NE(scene->bake_manager, nullptr);
	// The constant block starts out zeroed, every byte of it.
	const char* block = (const char*)&scene->dscene.data;
	EXPECT_TRUE(std::all_of(block, block + sizeof(scene->dscene.data), [](char c) { return c == 0; }));

	EXPECT_TRUE(scene->need_update());
	EXPECT_TRUE(scene->need_reset());
}

TEST_F(PtSceneTest, FullUpdateUploadsTheConstantBlock)
{
	fill();
	std::vector<std::string> statuses = record_statuses();

	std::vector<std::string> expected = {
	    "Updating Shaders",       "Updating Background",   "Updating Camera",        "Updating Meshes Flags",
	    "Updating Objects",       "Updating Meshes",
	    // the mesh upload's own steps: arrays, the per-mesh and the scene BVH
	    "Updating Mesh",          "Updating Mesh BVH 1/1", "Updating Scene BVH",
	    "Updating Objects Flags", "Updating Images",
	    "Updating Camera Volume", "Updating Hair Systems", "Updating Hair settings", "Updating Lookup Tables",
	    "Updating Lights",        "Updating Integrator",   "Updating Film",          "Updating Lookup Tables",
	    "Updating Baking",        "Updating Device",
	};
	// The objects step sets its own status with a substatus, which repeats
	// "Updating Objects".
	EXPECT_EQ(statuses, expected);

	EXPECT_EQ(scene->device, device.get());
	ASSERT_EQ(device->constants.count("__data"), 1u);
	const std::vector<uint8_t>& data = device->constants["__data"];
	ASSERT_EQ(data.size(), 1408u);
	EXPECT_EQ(memcmp(data.data(), &scene->dscene.data, 1408), 0);
	EXPECT_EQ(device->calls.back(), "const_copy_to __data");

	std::string status, substatus;
	progress.get_status(status, substatus);
	EXPECT_EQ(status, "Updating Device");
	EXPECT_EQ(substatus, "Writing constant memory");

	// Fields the kernel reads, by their byte position in the uploaded block.
	auto word = [&](size_t pos) {
		int v;
		memcpy(&v, data.data() + pos, 4);
		return v;
	};
	const int bg_id = (int)scene->shader_manager->get_shader_id(scene->default_background);
	EXPECT_EQ(word(992 + 4), 1);                           // pass_flag
	EXPECT_EQ(word(992 + 8), 4);                           // pass_stride
	EXPECT_EQ(word(1004), 0);                              // light passes
	EXPECT_EQ(word(1136), bg_id | 0xf800000);              // background surface shader
	EXPECT_EQ(word(1140), -1);                             // world volume shader
	EXPECT_EQ(word(1168 + 44), 3);                         // min bounce
	EXPECT_EQ(word(1232), 8);                              // max volume bounce
	EXPECT_EQ(word(1240), 8);                              // transparent max bounce
	EXPECT_EQ(word(1244), 0);                              // transparent shadows
	EXPECT_EQ(word(1316), 0);                              // aa samples
	EXPECT_EQ(word(1324), 1024);                           // volume max steps
	EXPECT_EQ(word(1356), 1);                              // instancing
	EXPECT_EQ(word(1372), 0x12);                           // curve flags
	EXPECT_EQ(word(1376), 3);                              // curve subdivisions
	EXPECT_EQ(word(992 + 120), (int)scene->film->filter_table_offset);

	ASSERT_NE(device->texture("__objects"), nullptr);
	ASSERT_NE(device->texture("__object_flag"), nullptr);
	ASSERT_NE(device->texture("__lookup_table"), nullptr);
	EXPECT_EQ(device->texture("__particles"), nullptr);  // the particle manager has no step

	// The particle manager has no step, yet its flag counts.
	EXPECT_TRUE(scene->particle_system_manager->need_update);
	EXPECT_TRUE(scene->need_update());
	scene->particle_system_manager->need_update = false;
	EXPECT_FALSE(scene->need_update());
}

TEST_F(PtSceneTest, CancelDuringMeshesLeavesTheRestUndone)
{
	fill();
	progress.set_cancel_callback([&]() {
		std::string status, substatus;
		progress.get_status(status, substatus);
		if (status == "Updating Meshes") progress.set_cancel("stop");
	});
	scene->device_update(device.get(), progress);

	std::string status, substatus;
	progress.get_status(status, substatus);
	EXPECT_EQ(status, "Updating Meshes");
	EXPECT_EQ(device->constants.count("__data"), 0u);
	EXPECT_FALSE(has_call("tex_alloc __object_flag"));
	EXPECT_FALSE(has_call("tex_alloc __lookup_table"));
	EXPECT_TRUE(has_call("tex_alloc __objects"));  // earlier steps stay
	EXPECT_TRUE(scene->mesh_manager->need_update);
	EXPECT_TRUE(scene->integrator->need_update);
	EXPECT_TRUE(scene->film->need_update);
	EXPECT_FALSE(scene->background->need_update);
}

TEST_F(PtSceneTest, DeviceErrorStopsTheUpdate)
{
	fill();
	device->set_error("device lost");
	scene->device_update(device.get(), progress);
	std::string status, substatus;
	progress.get_status(status, substatus);
	EXPECT_EQ(status, "Updating Shaders");
	EXPECT_EQ(device->constants.count("__data"), 0u);
}

TEST_F(PtSceneTest, KeepsItsFirstDevice)
{
	scene->device_update(device.get(), progress);
	RecordingDevice other(info, stats);
	scene->film->tag_update(scene.get());
	scene->device_update(&other, progress);
	EXPECT_EQ(scene->device, device.get());
	EXPECT_TRUE(other.calls.empty());
	EXPECT_EQ(std::count(device->calls.begin(), device->calls.end(), "const_copy_to __data"), 2);
}

TEST_F(PtSceneTest, DeviceFreeEmptiesTheListsAndKeepsTheSettings)
{
	// Never updated: lists emptied, no device data freed.
	fill();
	Film* film = scene->film;
	scene->device_free();
	EXPECT_TRUE(scene->shaders.empty());
	EXPECT_TRUE(scene->meshes.empty());
	EXPECT_TRUE(scene->objects.empty());
	EXPECT_EQ(scene->film, film);
	EXPECT_EQ(scene->device, nullptr);
	EXPECT_TRUE(device->calls.empty());

	// After an update the device data goes too; the device stays bound.
	scene->reset();
	fill();
	scene->device_update(device.get(), progress);
	ASSERT_NE(device->texture("__lookup_table"), nullptr);
	scene->device_free();
	EXPECT_EQ(scene->device, device.get());
	EXPECT_EQ(device->texture("__lookup_table"), nullptr);
	EXPECT_EQ(device->texture("__objects"), nullptr);
	EXPECT_TRUE(scene->lookup_tables->lookup_tables.empty());
	EXPECT_EQ(scene->film->filter_table_offset, (size_t)TABLE_OFFSET_INVALID);
	EXPECT_EQ(device->textures.size(), 0u);
}

TEST_F(PtSceneTest, ResetAddsDefaultsAndTagsEverything)
{
	scene->device_update(device.get(), progress);
	scene->particle_system_manager->need_update = false;
	EXPECT_FALSE(scene->need_update());
	scene->device_free();
	scene->reset();
	EXPECT_EQ(scene->shaders.size(), 4u);
	EXPECT_EQ(scene->default_surface, scene->shaders[0]);
	EXPECT_TRUE(scene->camera->need_update);
	EXPECT_TRUE(scene->film->need_update);
	EXPECT_TRUE(scene->background->need_update);
	EXPECT_TRUE(scene->integrator->need_update);
	EXPECT_TRUE(scene->object_manager->need_update);
	EXPECT_TRUE(scene->mesh_manager->need_update);
	EXPECT_TRUE(scene->light_manager->need_update);
	EXPECT_TRUE(scene->particle_system_manager->need_update);
	EXPECT_TRUE(scene->curve_system_manager->need_update);
	EXPECT_TRUE(scene->need_update());
}

// A reset brings four new default shaders, never numbered nor compiled; a
// device_free before it also took the shader programs and the Beckmann
// table off the device. The next update must rebuild both, and the mesh
// must reach the new default surface, not an id the kernel has no program
// for.
TEST_F(PtSceneTest, UpdateAfterResetCompilesTheNewDefaults)
{
	for (bool free_first : {false, true}) {
		SCOPED_TRACE(free_first ? "device_free, then reset" : "reset alone");
		SetUp();
		fill();
		scene->device_update(device.get(), progress);
		if (free_first) scene->device_free();
		scene->reset();
		fill();  // its mesh uses the new default surface
		scene->device_update(device.get(), progress);

		Shader* surface = scene->default_surface;
		const int index = (int)(std::find(scene->shaders.begin(), scene->shaders.end(), surface) -
		                        scene->shaders.begin());
		EXPECT_EQ(index, free_first ? 0 : 4);
		EXPECT_EQ(surface->id, index);

		// Every shader has its jump entries in the uploaded programs.
		const RecordingDevice::Texture* svm = device->texture("__svm_nodes");
		ASSERT_NE(svm, nullptr);
		EXPECT_GE(svm->width, scene->shaders.size() * 2);

		// The last mesh's triangle names the new default surface.
		Mesh* mesh = scene->meshes.back();
		ASSERT_GT(scene->dscene.tri_shader.size(), mesh->tri_offset);
		EXPECT_EQ(scene->dscene.tri_shader[mesh->tri_offset] & ~(uint)SHADER_ID_SMOOTH,
		          scene->shader_manager->get_shader_id(surface, mesh, false) & ~(uint)SHADER_ID_SMOOTH);

		// The Beckmann table is back in the shared array, apart from the
		// film's filter table.
		const RecordingDevice::Texture* tables = device->texture("__lookup_table");
		ASSERT_NE(tables, nullptr);
		const size_t beckmann = (size_t)scene->dscene.data.tables.beckmann_offset;
		const size_t filter = scene->film->filter_table_offset;
		EXPECT_EQ(scene->lookup_tables->lookup_tables.size(), 2u);
		EXPECT_LE(beckmann + BECKMANN_TABLE_SIZE * BECKMANN_TABLE_SIZE, tables->width);
		EXPECT_TRUE(filter >= beckmann + BECKMANN_TABLE_SIZE * BECKMANN_TABLE_SIZE || beckmann >= filter + 256)
		    << "beckmann " << beckmann << ", filter " << filter;
	}
}

TEST_F(PtSceneTest, CameraAloneNeedsAReset)
{
	scene->device_update(device.get(), progress);
	scene->particle_system_manager->need_update = false;
	ASSERT_FALSE(scene->need_reset());
	scene->camera->tag_update();
	EXPECT_TRUE(scene->need_reset());
	EXPECT_TRUE(scene->need_update());
}

TEST_F(PtSceneTest, MotionAndGlobalAttributes)
{
	struct {
		const char* what;
		bool uv_pass, motion_pass, motion_blur, advanced;
		Scene::MotionType motion;
		bool uv, motion_p, motion_n;
	} cases[] = {
	    {"nothing", false, false, false, true, Scene::MOTION_NONE, false, false, false},
	    {"uv pass", true, false, false, true, Scene::MOTION_NONE, true, false, false},
	    {"uv pass and blur", true, false, true, true, Scene::MOTION_BLUR, true, true, true},
	    {"motion pass", false, true, false, true, Scene::MOTION_PASS, false, true, false},
	    {"blur without advanced shading", false, false, true, false, Scene::MOTION_NONE, false, true, true},
	};
	for (const auto& c : cases) {
		std::unique_ptr<Scene> s(new Scene(params, info));
		if (c.uv_pass) Pass::add(PASS_UV, s->film->passes);
		if (c.motion_pass) Pass::add(PASS_MOTION, s->film->passes);
		s->integrator->motion_blur = c.motion_blur;
		EXPECT_EQ(s->need_motion(c.advanced), c.motion) << c.what;
		EXPECT_EQ(s->need_global_attribute(STD_UV), c.uv) << c.what;
		EXPECT_EQ(s->need_global_attribute(STD_MOTION_P), c.motion_p) << c.what;
		EXPECT_EQ(s->need_global_attribute(STD_MOTION_N), c.motion_n) << c.what;
		EXPECT_FALSE(s->need_global_attribute(STD_N)) << c.what;

		AttributeRequestSet requests;
		s->need_global_attributes(requests);
		EXPECT_EQ(requests.size(), (size_t)(c.uv + c.motion_p + c.motion_n)) << c.what;
		if (c.uv && c.motion_p) {
			EXPECT_EQ(requests.requests[0].std, STD_UV);  // increasing order
			EXPECT_EQ(requests.requests[1].std, STD_MOTION_P);
		}
	}
}

TEST_F(PtSceneTest, ShaderManagerOfNonCpuDevices)
{
	DeviceInfo cuda;
	cuda.type = DEVICE_CUDA;
	params.shadingsystem = 0;
	std::unique_ptr<Scene> s(new Scene(params, cuda));
	EXPECT_FALSE(s->shader_manager->use_osl());
	EXPECT_EQ(s->shaders.size(), 4u);
	EXPECT_EQ(s->params.shadingsystem, 0);
}

}  // namespace
}  // namespace zav
