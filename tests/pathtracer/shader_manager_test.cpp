// Shaders and the shader manager: the default shaders, kernel shader ids,
// the "__shader_flag" words, the Beckmann table, attribute ids, requested
// features and what tag_update records.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "RecordingDevice.h"
#include "device/device.h"
#include "scene/integrator.h"
#include "scene/light.h"
#include "scene/mesh.h"
#include "scene/nodes.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "scene/tables.h"
#include "util/util_progress.h"
#include "util/util_stats.h"

namespace zav {
namespace {

using testing_device::RecordingDevice;

// Builds a new scene and device for each test, so changed flags stay inside it. The Beckmann rows
// are shared between scenes through static functions, so their build count has a test of its own
// below.
class ShaderManagerTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		scene.reset(new Scene(SceneParams(), DeviceInfo()));
		device.reset(new RecordingDevice(info, stats));
	}

	// The shader words of shader i: regular flag, pass id, bump flag, pass id.
	std::vector<uint> flags_of(size_t i)
	{
		// The table holds four words per shader in scene order, so shader 5 starts at word 20. It
		// is filled by update_common, and i must be below the number of shaders.
		const uint* table = scene->dscene.shader_flag.get_data();
		return {table[4 * i], table[4 * i + 1], table[4 * i + 2], table[4 * i + 3]};
	}

	void update_common()
	{
		// This pass gives the shaders their ids and used flags, so it runs before the pass that
		// writes the words.
		scene->shader_manager->device_update_shaders_used(scene.get());
		scene->shader_manager->device_update_common(device.get(), &scene->dscene, scene.get(), progress);
	}

	Shader* add_shader()
	{
		Shader* shader = new Shader();
		shader->graph = new ShaderGraph();
		// The scene gets the raw pointer, and callers keep the returned one just to set fields.
		// The id is not valid until device_update_shaders_used has run.
		scene->shaders.push_back(shader);
		return shader;
	}

	DeviceInfo info;
	Stats stats;
	Progress progress;
	std::unique_ptr<Scene> scene;
	std::unique_ptr<RecordingDevice> device;
};

TEST_F(ShaderManagerTest, DefaultShadersAreNumberedAndUsed)
{
	ASSERT_EQ(scene->shaders.size(), 4u);
	const char* names[] = {"default_surface", "default_light", "default_background", "default_empty"};
	scene->shader_manager->device_update_shaders_used(scene.get());
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(scene->shaders[i]->name, ustring(names[i]));
		EXPECT_EQ(scene->shaders[i]->id, i);
		EXPECT_TRUE(scene->shaders[i]->used);
	}

	/* the surface graph: a grey diffuse BSDF feeding "Surface" */
	ShaderNode* surface = scene->default_surface->graph->output()->input("Surface")->link->parent;
	EXPECT_EQ(surface->name, ustring("diffuse_bsdf"));
	EXPECT_EQ(surface->input("Color")->value.x, 0.8f);
	/* the light graph: an emission of strength 0 */
	ShaderNode* light = scene->default_light->graph->output()->input("Surface")->link->parent;
	EXPECT_EQ(light->name, ustring("emission"));
	EXPECT_EQ(light->input("Strength")->value.x, 0.0f);
	EXPECT_EQ(light->input("Color")->value.z, 0.8f);

	/* an extra shader nobody uses */
	Shader* extra = add_shader();
	scene->shader_manager->device_update_shaders_used(scene.get());
	EXPECT_EQ(extra->id, 4);
	EXPECT_FALSE(extra->used);
	// Both flags are cleared first, so finding them raised proves that tag_used did it.
	extra->need_update = false;
	scene->shader_manager->need_update = false;
	extra->tag_used(scene.get());
	EXPECT_TRUE(extra->need_update);
	EXPECT_TRUE(scene->shader_manager->need_update);
}

TEST_F(ShaderManagerTest, KernelShaderIds)
{
	// The id starts from the shader's index doubled: 3 gives 6, and a mesh displaced by bump or by
	// both methods adds 1, giving 7. Smooth shading sets the top bit, which turns the leading 6
	// into E. True displacement and a missing mesh leave the value even.
	Shader* shader = scene->shaders[3];
	scene->shader_manager->device_update_shaders_used(scene.get());
	Mesh bump_mesh, true_mesh, both_mesh;
	bump_mesh.displacement_method = Mesh::DISPLACE_BUMP;
	true_mesh.displacement_method = Mesh::DISPLACE_TRUE;
	both_mesh.displacement_method = Mesh::DISPLACE_BOTH;
	struct {
		const char* what;
		Mesh* mesh;
		bool smooth;
		uint id;
	} cases[] = {
	    {"no mesh", nullptr, false, 0x60000006u},
	    {"bump mesh, smooth", &bump_mesh, true, 0xE0000007u},
	    {"true displacement", &true_mesh, false, 0x60000006u},
	    {"both", &both_mesh, false, 0x60000007u},
	};
	for (const auto& c : cases) EXPECT_EQ(scene->shader_manager->get_shader_id(shader, c.mesh, c.smooth), c.id) << c.what;
}

TEST_F(ShaderManagerTest, ShaderFlagWords)
{
	for (Shader* s : scene->shaders) {
		s->use_mis = false;
		s->use_transparent_shadow = false;
	}
	// use_mis stays at its default here, and 0x400 in the result shows that the default is on.
	// Shaders below that turn it off lose that bit.
	Shader* mis = add_shader();
	mis->pass_id = 7;
	Shader* bumped = add_shader();
	// A separate bump graph puts 0x80000 in both flag words but 0x8000 in the bump word alone, so
	// the two halves of shader 5 differ.
	bumped->graph_bump = new ShaderGraph();
	Shader* volume = add_shader();
	// A volume without a surface yields 0x3C00: 0x400 for MIS, 0x800 and 0x1000 for the volume,
	// and 0x2000 because no surface goes with it.
	volume->has_volume = true;
	Shader* surface_volume = add_shader();
	surface_volume->has_volume = true;
	surface_volume->has_surface = true;
	surface_volume->use_mis = false;
	// A surface beside the volume removes 0x2000, MIS being off removes 0x400, and spatial
	// variation adds 0x4000, so 0x1800 | 0x4000 remains.
	surface_volume->has_volume_spatial_varying = true;
	Shader* equiangular = add_shader();
	equiangular->use_mis = false;
	equiangular->volume_sampling_method = 1;
	equiangular->volume_interpolation_method = 1;
	Shader* multiple = add_shader();
	multiple->use_mis = false;
	multiple->volume_sampling_method = 2;
	Shader* transparent = add_shader();
	transparent->use_mis = false;
	transparent->has_surface_transparent = true;

	scene->integrator->transparent_shadows = true;
	update_common();

	// Shader 10 ends at word 43, so the size of 11 * 4 = 44 is asserted before any word is read.
	ASSERT_EQ(scene->dscene.shader_flag.size(), scene->shaders.size() * 4);
	EXPECT_EQ(flags_of(4), (std::vector<uint>{0x400, 7, 0x400, 7}));
	EXPECT_EQ(flags_of(5), (std::vector<uint>{0x400 | 0x80000, 0, 0x400 | 0x80000 | 0x8000, 0}));
	EXPECT_EQ(flags_of(6)[0], 0x3C00u);
	EXPECT_EQ(flags_of(7)[0], 0x1800u | 0x4000u);
	EXPECT_EQ(flags_of(8)[0], 0x10000u | 0x40000u);
	EXPECT_EQ(flags_of(9)[0], 0x20000u);
	EXPECT_EQ(flags_of(10)[0], 0x800u);
	EXPECT_EQ(flags_of(0)[0], 0u);
	EXPECT_EQ(scene->dscene.data.integrator.use_volumes, 1);
	EXPECT_EQ(scene->dscene.data.integrator.transparent_shadows, 1);
	ASSERT_NE(device->texture("__shader_flag"), nullptr);

	/* the Beckmann table joins the lookup tables, once per scene update */
	EXPECT_GE(scene->dscene.data.tables.beckmann_offset, 0);
	const float* table = scene->dscene.lookup_table.get_data() + scene->dscene.data.tables.beckmann_offset;
	EXPECT_GE(table[0], -6.0f);
	EXPECT_LE(table[BECKMANN_TABLE_SIZE * BECKMANN_TABLE_SIZE - 1], 6.0f);
	scene->shader_manager->device_free_common(device.get(), &scene->dscene, scene.get());
	EXPECT_EQ(scene->dscene.shader_flag.size(), 0u);
	EXPECT_TRUE(scene->lookup_tables->lookup_tables.empty());
}

TEST_F(ShaderManagerTest, SceneWithoutShadersPublishesNothing)
{
	for (Shader* s : scene->shaders) delete s;
	scene->shaders.clear();
	scene->default_surface = scene->default_light = scene->default_background = scene->default_empty = nullptr;
	// 1234 and 5 are marker values. Finding them unchanged shows that an update without shaders
	// leaves the scene data alone instead of writing zeros.
	scene->dscene.data.tables.beckmann_offset = 1234;
	scene->dscene.data.integrator.use_volumes = 5;
	update_common();
	EXPECT_EQ(scene->dscene.shader_flag.size(), 0u);
	EXPECT_EQ(scene->dscene.data.tables.beckmann_offset, 1234);
	EXPECT_EQ(scene->dscene.data.integrator.use_volumes, 5);
	EXPECT_TRUE(scene->lookup_tables->lookup_tables.empty());
}

TEST(BeckmannTableTest, EntriesLieInRangeAndBuildsAreIdentical)
{
	// The two buffers start with different values outside the range, so an entry that a build
	// skips fails the range check or the comparison.
	std::vector<float> a(BECKMANN_TABLE_SIZE * BECKMANN_TABLE_SIZE, 100.0f);
	std::vector<float> b(BECKMANN_TABLE_SIZE * BECKMANN_TABLE_SIZE, -100.0f);
	beckmann_table_rows(a.data(), 0, BECKMANN_TABLE_SIZE);
	// Splitting the work at row 128 must give the same bits. The last argument is an exclusive
	// end, and a row may depend on its own index but not on the rows built before it.
	beckmann_table_rows(b.data(), 0, 128);
	beckmann_table_rows(b.data(), 128, BECKMANN_TABLE_SIZE);
	for (float v : a) {
		ASSERT_GE(v, -6.0f);
		ASSERT_LE(v, 6.0f);
	}
	EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
	/* slopes grow with the random number along a row */
	for (int row : {0, 128, 255})
		for (int u = 1; u < BECKMANN_TABLE_SIZE; u++)
			EXPECT_GE(a[row * BECKMANN_TABLE_SIZE + u], a[row * BECKMANN_TABLE_SIZE + u - 1]) << row << " " << u;
}

/* One row of the table as the microfacet sampling defines it: per slope x
 * the Gaussian summed over 100 slopes y, weighted by the projected area; the
 * normalised running sum inverted at 256 random numbers. The table the
 * manager builds must match it to the bit, so that glossy renders do not
 * change with the way the rows are computed. */
void beckmann_row_by_definition(int row, float* out)
{
	const int n = 512;
	std::vector<double> slope(n, 0.0), cdf(n, 0.0);
	// Row 0 gives a cosine of 0 and the last row a cosine of 1.
	const float cos_theta = (float)row * (1.0f / (BECKMANN_TABLE_SIZE - 1));
	const float sin_theta = sqrtf(std::max(0.0f, 1.0f - cos_theta * cos_theta));
	slope[0] = -6.0;
	for (int j = 1; j < n; j++) {
		// The slope is computed in float and widened afterwards; summing in double would change
		// low bits and break the exact comparison.
		const float slope_x = -6.0f + (float)j * (12.0f / (n - 1));
		slope[j] = (double)slope_x;
		// In row 0 the weight is -slope_x, so positive slopes are clamped to 0. In the last row
		// the sine is 0 and all slopes weigh 1.
		const float weight = std::max(0.0f, cos_theta - slope_x * sin_theta);
		float p = 0.0f;
		for (int k = 0; k < 100; k++) {
			const float slope_y = -6.0f + (float)k * (12.0f / 99.0f);
			p += weight * expf(-(slope_x * slope_x + slope_y * slope_y));
		}
		cdf[j] = cdf[j - 1] + (double)p;
	}
	// The divisor is the last element, which the loop reaches last, so it keeps its value until
	// the others are divided and then becomes 1.
	for (int j = 1; j < n; j++) cdf[j] /= cdf[n - 1];
	int index = 0;
	for (int u = 0; u < BECKMANN_TABLE_SIZE; u++) {
		// U runs from 0.0000001 to 0.9999999 and rises with u, so the search below carries on from
		// the previous index and stops before it passes the final 1.
		const double U = 0.0000001 + (double)u * (0.9999998 / (BECKMANN_TABLE_SIZE - 1));
		while (index < n - 1 && cdf[index] <= U) index++;
		if (index < 1) index = 1;
		// t is the share of the lower slope: with sums 0.2 and 0.6 around U = 0.3, t is 0.75. The
		// search steps over equal sums, so the divisor is not 0.
		const double t = (cdf[index] - U) / (cdf[index] - cdf[index - 1]);
		out[u] = (float)(t * slope[index - 1] + (1.0 - t) * slope[index]);
	}
}

TEST(BeckmannTableTest, RowsMatchTheirDefinitionToTheBit)
{
	std::vector<float> table(BECKMANN_TABLE_SIZE * BECKMANN_TABLE_SIZE, 100.0f);
	beckmann_table_rows(table.data(), 0, BECKMANN_TABLE_SIZE);
	std::vector<float> row(BECKMANN_TABLE_SIZE);
	/* grazing, steep and in between, and rows on both sides of a task's run of 8 */
	for (int r : {0, 1, 7, 8, 63, 100, 127, 128, 200, 254, 255}) {
		beckmann_row_by_definition(r, row.data());
		EXPECT_EQ(std::memcmp(row.data(), &table[(size_t)r * BECKMANN_TABLE_SIZE], row.size() * sizeof(float)), 0)
		    << "row " << r;
	}
}

TEST(BeckmannTableTest, TwoScenesUpdatingAtOnceBuildItOnce)
{
	// Dropping the shared table forces a new build. The count is compared as a difference because
	// earlier tests in the same process may have built the table too.
	ShaderManager::free_memory();
	const int before = ShaderManager::beckmann_table_builds();

	DeviceInfo info;
	Stats stats1, stats2;
	RecordingDevice d1(info, stats1), d2(info, stats2);
	std::unique_ptr<Scene> s1(new Scene(SceneParams(), DeviceInfo()));
	std::unique_ptr<Scene> s2(new Scene(SceneParams(), DeviceInfo()));
	auto run = [](Scene* scene, Device* device) {
		Progress progress;
		scene->shader_manager->device_update_shaders_used(scene);
		scene->shader_manager->device_update_common(device, &scene->dscene, scene, progress);
	};
	std::thread t1(run, s1.get(), &d1);
	std::thread t2(run, s2.get(), &d2);
	// The scenes and the counter are read after both threads have ended.
	t1.join();
	t2.join();
	EXPECT_EQ(ShaderManager::beckmann_table_builds(), before + 1);

	const float* t1_table = s1->dscene.lookup_table.get_data() + s1->dscene.data.tables.beckmann_offset;
	const float* t2_table = s2->dscene.lookup_table.get_data() + s2->dscene.data.tables.beckmann_offset;
	EXPECT_EQ(std::memcmp(t1_table, t2_table, BECKMANN_TABLE_SIZE * BECKMANN_TABLE_SIZE * sizeof(float)), 0);
	std::vector<float> direct(BECKMANN_TABLE_SIZE * BECKMANN_TABLE_SIZE);
	beckmann_table_rows(direct.data(), 0, BECKMANN_TABLE_SIZE);
	EXPECT_EQ(std::memcmp(t1_table, direct.data(), direct.size() * sizeof(float)), 0);

	/* a second update of the same scene adds no second table */
	s1->shader_manager->device_free_common(&d1, &s1->dscene, s1.get());
	// Freeing removed the scene's own entry but not the shared rows, so this run adds one table
	// again without another build.
	run(s1.get(), &d1);
	EXPECT_EQ(s1->lookup_tables->lookup_tables.size(), 1u);
	EXPECT_EQ(ShaderManager::beckmann_table_builds(), before + 1);
}

TEST_F(ShaderManagerTest, AttributeIds)
{
	ShaderManager* manager = scene->shader_manager;
	// Named attributes are numbered from 22 in order of first use, and a repeated name gets its
	// old number back. Standard attributes keep their own smaller ids.
	EXPECT_EQ(manager->get_attribute_id(ustring("A")), 22u);
	EXPECT_EQ(manager->get_attribute_id(ustring("B")), 23u);
	EXPECT_EQ(manager->get_attribute_id(ustring("A")), 22u);
	EXPECT_EQ(manager->get_attribute_id(STD_POINTINESS), 21u);
}

TEST_F(ShaderManagerTest, RequestedFeatures)
{
	DeviceRequestedFeatures features;
	// Leftover values must be reset by the call, since the later results are collected over all
	// shaders.
	features.max_nodes_group = 3;
	features.nodes_features = 7;
	scene->shader_manager->get_requested_features(scene.get(), &features);
	EXPECT_EQ(features.max_nodes_group, 0);
	EXPECT_EQ(features.nodes_features, 0);
	EXPECT_FALSE(features.use_subsurface);

	Shader* displaced = add_shader();
	ValueNode* height = static_cast<ValueNode*>(displaced->graph->add(new ValueNode()));
	displaced->graph->connect(height->output("Value"), displaced->graph->output()->input("Displacement"));
	Shader* rich = add_shader();
	ShaderGraph* g = rich->graph;
	g->add(new LightFalloffNode());
	g->add(new SubsurfaceScatteringNode());
	g->add(new HairInfoNode());
	rich->graph_bump = new ShaderGraph();
	rich->graph_bump->add(new WireframeNode());
	// This flag alone raises use_volume; no volume node is present, so FEATURE_VOLUME stays out of
	// nodes_features.
	rich->has_volume = true;
	scene->shader_manager->get_requested_features(scene.get(), &features);
	EXPECT_EQ(features.max_nodes_group, 3);
	EXPECT_EQ(features.nodes_features, FEATURE_BUMP | FEATURE_HAIR);
	EXPECT_TRUE(features.use_subsurface);
	EXPECT_TRUE(features.use_volume);

	/* a volume closure asks for the volume feature */
	ShaderGraph vg;
	vg.add(new ScatterVolumeNode());
	DeviceRequestedFeatures vf;
	scene->shader_manager->get_requested_graph_features(&vg, &vf);
	EXPECT_EQ(vf.nodes_features, FEATURE_VOLUME);
	EXPECT_EQ(vf.max_nodes_group, 1);
}

TEST_F(ShaderManagerTest, TagUpdateRecordsPresenceAndAttributes)
{
	Shader* shader = add_shader();
	ShaderGraph* g = shader->graph;
	AbsorptionVolumeNode* vol = static_cast<AbsorptionVolumeNode*>(g->add(new AbsorptionVolumeNode()));
	g->connect(vol->output("Volume"), g->output()->input("Volume"));
	AttributeNode* attr = static_cast<AttributeNode*>(g->add(new AttributeNode()));
	// No output of this node is linked. The request checked below, STD_GENERATED_TRANSFORM, comes
	// from the shader having a volume.
	attr->attribute = ustring("dirt");

	// All the flags are lowered first, so those found raised afterwards were set by tag_update.
	shader->need_update_attributes = false;
	scene->mesh_manager->need_update = false;
	scene->mesh_manager->need_flags_update = false;
	scene->object_manager->need_flags_update = false;
	scene->shader_manager->need_update = false;
	shader->tag_update(scene.get());

	EXPECT_TRUE(shader->has_volume);
	EXPECT_FALSE(shader->has_surface);
	EXPECT_TRUE(scene->shader_manager->need_update);
	EXPECT_TRUE(scene->mesh_manager->need_flags_update);
	EXPECT_TRUE(scene->object_manager->need_flags_update);
	EXPECT_TRUE(shader->need_update_attributes);
	EXPECT_TRUE(scene->mesh_manager->need_update);
	EXPECT_TRUE(shader->attributes.find(STD_GENERATED_TRANSFORM));

	/* nothing new: no attribute update, flags only rise */
	shader->need_update_attributes = false;
	scene->mesh_manager->need_flags_update = false;
	g->disconnect(g->output()->input("Volume"));
	shader->tag_update(scene.get());
	EXPECT_FALSE(shader->need_update_attributes);
	EXPECT_FALSE(scene->mesh_manager->need_flags_update);
	// The volume link is gone, yet the flag stays: tag_update raises presence flags but does not
	// lower them. As nothing changed, the mesh flags stay down too.
	EXPECT_TRUE(shader->has_volume);

	/* emission with MIS wakes the light manager */
	scene->light_manager->need_update = false;
	shader->has_surface_emission = true;
	shader->tag_update(scene.get());
	EXPECT_TRUE(scene->light_manager->need_update);

	/* set_graph takes the graph and drops the bump copy */
	shader->graph_bump = new ShaderGraph();
	ShaderGraph* fresh = new ShaderGraph();
	// The shader holds fresh from here on, so the test does not delete it.
	shader->set_graph(fresh);
	EXPECT_EQ(shader->graph, fresh);
	EXPECT_EQ(shader->graph_bump, nullptr);
}

}  // namespace
}  // namespace zav
