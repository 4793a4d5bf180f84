// Film and passes, pixel filter tables, and the shared lookup tables.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>

#include "RecordingDevice.h"
#include "device/device.h"
#include "scene/film.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "scene/tables.h"

namespace zav {
namespace {

using testing_device::RecordingDevice;

// Builds a scene from default parameters and device info. Each test owns its scene, so tags and
// tables do not carry over to another test.
std::unique_ptr<Scene> make_scene()
{
	return std::unique_ptr<Scene>(new Scene(SceneParams(), DeviceInfo()));
}

/* Passes */

TEST(PtPassTest, OrderAndDividePasses)
{
	array<Pass> passes;
	Pass::add(PASS_COMBINED, passes);
	Pass::add(PASS_DEPTH, passes);
	Pass::add(PASS_NORMAL, passes);
	ASSERT_EQ(passes.size(), 3u);
	// The list is sorted as passes are added: more components first, then the lower type. Normal
	// was added last but goes ahead of depth, which has a single component.
	EXPECT_EQ(passes[0].type, PASS_COMBINED);
	EXPECT_EQ(passes[1].type, PASS_NORMAL);
	EXPECT_EQ(passes[2].type, PASS_DEPTH);
	EXPECT_FALSE(passes[2].filter);

	// The divide pass comes along; adding again changes nothing.
	Pass::add(PASS_MOTION, passes);
	Pass::add(PASS_MOTION, passes);
	// Three passes plus motion and its weight make five; the second add finds motion already
	// there.
	EXPECT_EQ(passes.size(), 5u);
	EXPECT_TRUE(Pass::contains(passes, PASS_MOTION_WEIGHT));
	EXPECT_EQ(passes[4].type, PASS_MOTION_WEIGHT);  // 1 component, higher type than depth

	array<Pass> direct;
	Pass::add(PASS_DIFFUSE_DIRECT, direct);
	// One call gives two entries, since the direct light is divided by the colour pass. Their
	// component counts tie, so the lower type, the colour, comes first.
	ASSERT_EQ(direct.size(), 2u);
	EXPECT_EQ(direct[0].type, PASS_DIFFUSE_COLOR);
	EXPECT_EQ(direct[1].type, PASS_DIFFUSE_DIRECT);
	EXPECT_TRUE(direct[1].exposure);
	EXPECT_EQ(direct[1].divide_type, PASS_DIFFUSE_COLOR);

	// Unknown types: no components, filtered.
	array<Pass> odd;
	Pass::add((PassType)(1 << 28), odd);
	EXPECT_EQ(odd[0].components, 0);
	EXPECT_TRUE(odd[0].filter);
}

TEST(PtPassTest, ListGrowsByAFifth)
{
	// Capacity becomes the needed size times 1.2, truncated. One pass gives 1.2, so 1; three give
	// 3.6, so 3; four give 4.8, so 4. Five give 6, the first time a spare place is left. Each pass
	// used here adds a single entry, so the sizes go up one by one.
	array<Pass> passes;
	Pass::add(PASS_COMBINED, passes);
	EXPECT_EQ(passes.capacity(), 1u);
	Pass::add(PASS_DEPTH, passes);
	EXPECT_EQ(passes.capacity(), 2u);  // 2 x 1.2 truncated
	Pass::add(PASS_NORMAL, passes);
	EXPECT_EQ(passes.capacity(), 3u);
	Pass::add(PASS_UV, passes);
	EXPECT_EQ(passes.capacity(), 4u);
	Pass::add(PASS_AO, passes);
	EXPECT_EQ(passes.capacity(), 6u);
}

TEST(PtPassTest, EqualsComparesTypesOnly)
{
	array<Pass> a, b;
	Pass::add(PASS_COMBINED, a);
	Pass::add(PASS_COMBINED, b);
	// The same type with another component count still compares equal; only the types, and below
	// the length of the list, decide.
	b[0].components = 3;
	EXPECT_TRUE(Pass::equals(a, b));
	Pass::add(PASS_DEPTH, b);
	EXPECT_FALSE(Pass::equals(a, b));
}

/* Film */

TEST(PtFilmTest, NewFilmRecord)
{
	auto scene = make_scene();
	Film& film = *scene->film;
	EXPECT_FLOAT_EQ(film.exposure, 0.8f);
	EXPECT_FLOAT_EQ(film.pass_alpha_threshold, 0.5f);
	EXPECT_EQ(film.filter_type, FILTER_BOX);
	EXPECT_FLOAT_EQ(film.filter_width, 1.0f);
	EXPECT_FLOAT_EQ(film.mist_depth, 100.0f);
	EXPECT_EQ(film.filter_table_offset, (size_t)TABLE_OFFSET_INVALID);
	// A new film already holds one pass, the combined one.
	ASSERT_EQ(film.passes.size(), 1u);

	// The film tests pass a null device: what they look at is the constants and the lookup array
	// in the DeviceScene, which are filled on the host.
	film.device_update(nullptr, &scene->dscene, scene.get());
	const FilmConstants& k = scene->dscene.data.film;
	// The flag word is the OR of the pass types in the list, so the combined pass alone gives 1.
	EXPECT_EQ(k.pass_flag, 1);
	EXPECT_EQ(k.pass_combined, 0);
	EXPECT_EQ(k.pass_stride, 4);
	EXPECT_EQ(k.use_light_pass, 0);
	EXPECT_FLOAT_EQ(k.exposure, 0.8f);
	EXPECT_FLOAT_EQ(k.mist_inv_depth, 0.01f);
	EXPECT_EQ(k.filter_table_offset, 0);
	EXPECT_EQ(film.filter_table_offset, 0u);
	EXPECT_FALSE(film.need_update);
	// The filter table takes 1024 floats and is the first one stored, hence its offset of 0.
	EXPECT_EQ(scene->dscene.lookup_table.size(), 1024u);
}

TEST(PtFilmTest, PassOffsetsAndStride)
{
	auto scene = make_scene();
	Film& film = *scene->film;
	Pass::add(PASS_DEPTH, film.passes);
	Pass::add(PASS_NORMAL, film.passes);
	film.device_update(nullptr, &scene->dscene, scene.get());

	const FilmConstants& k = scene->dscene.data.film;
	// Offsets follow the sorted list, not the order of adding: combined takes 0 to 3, normal 4 to
	// 7 and depth 8. That makes 9 floats, and the stride is rounded up to a multiple of four, 12.
	EXPECT_EQ(k.pass_combined, 0);
	EXPECT_EQ(k.pass_normal, 4);
	EXPECT_EQ(k.pass_depth, 8);
	EXPECT_EQ(k.pass_stride, 12);
	EXPECT_EQ(k.pass_flag, PASS_COMBINED | PASS_DEPTH | PASS_NORMAL);
	EXPECT_EQ(k.use_light_pass, 0);
}

TEST(PtFilmTest, LightPassesAndEmptyList)
{
	// Each case starts from the default combined pass, 4 floats. Mist adds one, and 5 rounds up to
	// 8. A light pass has no components of its own, so the stride stays 4 and only the flag
	// changes.
	struct {
		const char* what;
		PassType add;
		bool clear;
		int stride;
		int light;
	} cases[] = {
	    {"light pass takes no space", PASS_LIGHT, false, 4, 1},
	    {"mist is a light pass", PASS_MIST, false, 8, 1},
	    {"uv is not", PASS_UV, false, 8, 0},
	    {"empty list", PASS_NONE, true, 0, 0},
	};
	for (const auto& c : cases) {
		auto scene = make_scene();
		Film& film = *scene->film;
		// In the empty case the list is cleared and PASS_NONE is never added; it only fills the
		// field.
		if (c.clear)
			film.passes.clear();
		else
			Pass::add(c.add, film.passes);
		film.device_update(nullptr, &scene->dscene, scene.get());
		EXPECT_EQ(scene->dscene.data.film.pass_stride, c.stride) << c.what;
		EXPECT_EQ(scene->dscene.data.film.use_light_pass, c.light) << c.what;
	}

	// Light visibility or sample clamping switch light passes on as well.
	auto scene = make_scene();
	scene->film->use_sample_clamp = true;
	scene->film->device_update(nullptr, &scene->dscene, scene.get());
	EXPECT_EQ(scene->dscene.data.film.use_light_pass, 1);
	// Reads the same flag by its byte offset in the constant block, which pins the layout: a field
	// added or resized ahead of it makes this line fail.
	EXPECT_EQ(*(const int*)((const char*)&scene->dscene.data + 1004), 1);
}

TEST(PtFilmTest, MistAndUnchangedOffsets)
{
	auto scene = make_scene();
	Film& film = *scene->film;
	// The record holds the inverse of the depth. A depth of 0 must give 0, not infinity, and so
	// must a negative one.
	film.mist_depth = 0.0f;
	// A marker value that the update could only change by writing an offset for a pass that is not
	// in the list.
	scene->dscene.data.film.pass_ao = 77;
	film.device_update(nullptr, &scene->dscene, scene.get());
	EXPECT_EQ(scene->dscene.data.film.mist_inv_depth, 0.0f);
	EXPECT_EQ(scene->dscene.data.film.pass_ao, 77);  // not in the list: untouched

	film.mist_depth = -5.0f;
	// The first update cleared need_update, so without this tag the new depth would not reach the
	// record.
	film.tag_update(scene.get());
	film.device_update(nullptr, &scene->dscene, scene.get());
	EXPECT_EQ(scene->dscene.data.film.mist_inv_depth, 0.0f);
}

TEST(PtFilmTest, FilterTablesSpanTheEffectiveWidth)
{
	// With width 1 the table samples positions within W/2 of the pixel
	// centre: 0.5 for box, 1.5 for gaussian, 1 for Blackman-Harris. Out of
	// range types filter as a box.
	struct {
		int type;
		float half_width;
	} cases[] = {{FILTER_BOX, 0.5f}, {FILTER_GAUSSIAN, 1.5f}, {FILTER_BLACKMAN_HARRIS, 1.0f}, {7, 0.5f}, {-1, 0.5f}};
	for (const auto& c : cases) {
		auto scene = make_scene();
		scene->film->filter_type = c.type;
		scene->film->device_update(nullptr, &scene->dscene, scene.get());
		// The film's table is a slice of the array shared by all lookup tables, so it is found
		// through the film's offset.
		const float* table = scene->dscene.lookup_table.get_data() + scene->film->filter_table_offset;

		float lo = FLT_MAX, hi = -FLT_MAX;
		for (int i = 0; i < 1024; i++) {
			// Checked before the minimum and maximum are taken, because fminf and fmaxf skip a NaN
			// and would hide it.
			ASSERT_TRUE(std::isfinite(table[i])) << c.type;
			lo = fminf(lo, table[i]);
			hi = fmaxf(hi, table[i]);
		}
		// Positions are stored relative to the pixel, whose centre is 0.5. A gaussian of half
		// width 1.5 therefore runs from -1 to 2, and both ends are checked against the centre.
		EXPECT_NEAR(hi - 0.5f, c.half_width, 1e-3f) << c.type;
		EXPECT_NEAR(0.5f - lo, c.half_width, 1e-3f) << c.type;
	}
}

// Widths off the road: 0 or one too small to step through samples the pixel
// centre only; a width below 0 spans the same range as its size (the table
// is mirrored), for every filter, never a position of no number.
TEST(PtFilmTest, FilterWidthsOfZeroTinyOrBelowZeroGiveFiniteTables)
{
	struct {
		float width;
		// Indexed by the filter type itself further down, so the three entries must stay in the
		// order of the filter constants. Gaussian reaches 1.5 times the width and Blackman-Harris
		// 1 times, so a width of -2 gives 3 and 2.
		float half_width[3]; /* box, gaussian, Blackman-Harris */
	} cases[] = {{0.0f, {0, 0, 0}},
	             {1e-30f, {0, 0, 0}},
	             {1e-45f, {0, 0, 0}},
	             {-1.0f, {0.5f, 1.5f, 1.0f}},
	             {-2.0f, {1.0f, 3.0f, 2.0f}}};
	for (const auto& c : cases) {
		for (int type : {FILTER_BOX, FILTER_GAUSSIAN, FILTER_BLACKMAN_HARRIS}) {
			// A new scene for each pair of width and filter, so each table is built by a first
			// update and no tag is needed.
			auto scene = make_scene();
			scene->film->filter_type = type;
			scene->film->filter_width = c.width;
			scene->film->device_update(nullptr, &scene->dscene, scene.get());
			const float* table = scene->dscene.lookup_table.get_data() + scene->film->filter_table_offset;
			float lo = FLT_MAX, hi = -FLT_MAX;
			for (int i = 0; i < 1024; i++) {
				ASSERT_TRUE(std::isfinite(table[i])) << c.width << " " << type << " " << i;
				lo = fminf(lo, table[i]);
				hi = fmaxf(hi, table[i]);
			}
			EXPECT_NEAR(hi - 0.5f, c.half_width[type], 1e-3f) << c.width << " " << type;
			EXPECT_NEAR(0.5f - lo, c.half_width[type], 1e-3f) << c.width << " " << type;
		}
	}
}

TEST(PtFilmTest, FilterFunctions)
{
	EXPECT_EQ(filter_func_box(0.3f, 1.0f), 1.0f);
	EXPECT_FLOAT_EQ(filter_func_gaussian(0.0f, 3.0f), 1.0f);
	// 3 is the effective width of a gaussian film filter of width 1, which puts the edge at 1.5. A
	// third of the way there the weight has already dropped to exp(-2), about 0.135.
	EXPECT_FLOAT_EQ(filter_func_gaussian(0.5f, 3.0f), expf(-2.0f));
	// Blackman-Harris peaks at the centre and falls to nearly 0 at w/2.
	EXPECT_NEAR(filter_func_blackman_harris(0.0f, 2.0f), 1.0f, 1e-4f);
	// At the edge the window's four terms nearly cancel: 0.35875 - 0.48829 + 0.14128 - 0.01168 =
	// 0.00006.
	EXPECT_NEAR(filter_func_blackman_harris(1.0f, 2.0f), 0.00006f, 1e-4f);
}

TEST(PtFilmTest, UpdatesReuseTheirTableAndFreeIt)
{
	auto scene = make_scene();
	Film& film = *scene->film;
	film.device_update(nullptr, &scene->dscene, scene.get());
	film.filter_type = FILTER_GAUSSIAN;
	film.tag_update(scene.get());
	film.device_update(nullptr, &scene->dscene, scene.get());
	// The second update gives up the old table before it adds the new one, so the new one lands at
	// 0 again. Were the old one kept, the offset would be 1024 and the list would hold two
	// records.
	EXPECT_EQ(film.filter_table_offset, 0u);
	EXPECT_EQ(scene->lookup_tables->lookup_tables.size(), 1u);

	film.device_free(nullptr, &scene->dscene, scene.get());
	EXPECT_EQ(film.filter_table_offset, (size_t)TABLE_OFFSET_INVALID);
	EXPECT_TRUE(scene->lookup_tables->lookup_tables.empty());
}

TEST(PtFilmTest, PassListChangesTagMeshes)
{
	auto scene = make_scene();
	Film& film = *scene->film;

	array<Pass> with_uv;
	Pass::add(PASS_COMBINED, with_uv);
	Pass::add(PASS_UV, with_uv);

	// Everything is cleared first, so that a flag found set afterwards can only come from
	// tag_passes_update().
	for (Shader* s : scene->shaders) s->need_update_attributes = false;
	scene->mesh_manager->need_update = false;
	film.need_update = false;
	film.tag_passes_update(scene.get(), with_uv);
	EXPECT_TRUE(scene->mesh_manager->need_update);
	// UV has entered the list, and the meshes must then supply an attribute they did not need
	// before, so the shaders are tagged along with the mesh manager.
	EXPECT_TRUE(scene->default_surface->need_update_attributes);
	EXPECT_TRUE(Pass::contains(film.passes, PASS_UV));
	EXPECT_FALSE(film.need_update);  // callers tag the film themselves

	// Built from with_uv, so that motion and its weight are the only change. Motion needs the
	// meshes updated but leaves the shaders' attributes alone.
	array<Pass> with_motion = with_uv;
	Pass::add(PASS_MOTION, with_motion);
	for (Shader* s : scene->shaders) s->need_update_attributes = false;
	scene->mesh_manager->need_update = false;
	film.tag_passes_update(scene.get(), with_motion);
	EXPECT_TRUE(scene->mesh_manager->need_update);
	EXPECT_FALSE(scene->default_surface->need_update_attributes);

	scene->mesh_manager->need_update = false;
	// The film's own list is passed in, so nothing differs and no mesh work may be triggered.
	film.tag_passes_update(scene.get(), film.passes);
	EXPECT_FALSE(scene->mesh_manager->need_update);

	// A default film differs from the one above by its pass list; two default films are equal
	// until the exposure is changed.
	Film other;
	EXPECT_TRUE(film.modified(other));
	Film same;
	EXPECT_FALSE(other.modified(same));
	same.exposure = 2.0f;
	EXPECT_TRUE(other.modified(same));
}

/* Lookup tables */

TEST(PtLookupTablesTest, FirstFitInChunks)
{
	auto scene = make_scene();
	// A table set of its own, separate from the scene's; only the DeviceScene with the shared
	// array is borrowed.
	LookupTables tables;
	DeviceScene& dscene = scene->dscene;

	vector<float> big(1024, 1.0f), small(256, 2.0f);
	// Sizes are rounded up to chunks of 256. These two are exact multiples, so big covers 0 to
	// 1023 and small 1024 to 1279.
	size_t a = tables.add_table(&dscene, big);
	size_t b = tables.add_table(&dscene, small);
	EXPECT_EQ(a, 0u);
	EXPECT_EQ(b, 1024u);
	EXPECT_EQ(dscene.lookup_table.size(), 1280u);
	EXPECT_EQ(dscene.lookup_table[1024], 2.0f);

	// The freed place is reused without growing the array.
	tables.remove_table(&a);
	EXPECT_EQ(a, (size_t)TABLE_OFFSET_INVALID);
	vector<float> thousand(1000, 3.0f);
	// 1000 floats round up to 1024 and exactly fill the gap at the front, ahead of the table at
	// 1024.
	EXPECT_EQ(tables.add_table(&dscene, thousand), 0u);
	EXPECT_EQ(dscene.lookup_table.size(), 1280u);

	// 300 floats reserve 512.
	vector<float> odd(300, 4.0f);
	// No gap is left, so the table goes behind the last one, and the array grows to 1280 + 512 =
	// 1792.
	EXPECT_EQ(tables.add_table(&dscene, odd), 1280u);
	EXPECT_EQ(dscene.lookup_table.size(), 1792u);
	EXPECT_EQ(tables.lookup_tables.back().size, 512u);
}

TEST(PtLookupTablesTest, EmptyTablesAndUnknownOffsets)
{
	auto scene = make_scene();
	LookupTables tables;
	vector<float> none;
	// An empty table rounds to a size of 0. It still gets a record, and since it takes no room,
	// the next table may start at the same offset.
	EXPECT_EQ(tables.add_table(&scene->dscene, none), 0u);
	EXPECT_EQ(scene->dscene.lookup_table.size(), 0u);
	EXPECT_EQ(tables.add_table(&scene->dscene, none), 0u);  // first record starts at 0

	size_t invalid = TABLE_OFFSET_INVALID;
	// Cleared by hand, because the adds above set it; removing an invalid offset must not set it
	// again.
	tables.need_update = false;
	tables.remove_table(&invalid);
	EXPECT_FALSE(tables.need_update);

	size_t unknown = 512;
	tables.remove_table(&unknown);
	// No record starts at 512, so the caller's offset is left as it was and both records stay.
	EXPECT_EQ(unknown, 512u);
	EXPECT_EQ(tables.lookup_tables.size(), 2u);
}

TEST(PtLookupTablesTest, DeviceUpdateUploadsOnlyWithTables)
{
	auto scene = make_scene();
	DeviceInfo info;
	Stats stats;
	RecordingDevice device(info, stats);
	LookupTables tables;

	vector<float> data(10, 0.5f);
	size_t offset = tables.add_table(&scene->dscene, data);
	tables.device_update(&device, &scene->dscene);
	const RecordingDevice::Texture* tex = device.texture("__lookup_table");
	ASSERT_NE(tex, nullptr);
	// The upload covers the reserved size, not the data: 10 floats take one chunk of 256.
	EXPECT_EQ(tex->width, 256u);
	EXPECT_EQ(tex->interpolation, INTERPOLATION_NONE);
	EXPECT_FALSE(tables.need_update);

	// Clear flag: nothing happens.
	size_t calls = device.calls.size();
	tables.device_update(&device, &scene->dscene);
	EXPECT_EQ(device.calls.size(), calls);

	// Removing the last table sets the flag again. The next update then frees the old texture and,
	// with no tables left, uploads nothing, so the free is the last call recorded.
	tables.remove_table(&offset);
	tables.device_update(&device, &scene->dscene);
	EXPECT_EQ(device.texture("__lookup_table"), nullptr);
	EXPECT_EQ(device.calls.back(), "tex_free");

	// Unlike an update without tables, this also drops the array on the host.
	tables.device_free(&device, &scene->dscene);
	EXPECT_EQ(scene->dscene.lookup_table.size(), 0u);
	EXPECT_EQ(scene->dscene.lookup_table.data_pointer, 0u);
}

}  // namespace
}  // namespace zav

namespace zav {
namespace {

// The shared array cannot always grow: a table that cannot be stored fails
// the update with out-of-memory, and no owner keeps an offset into the
// emptied array. (A record at an absurd offset makes the array too large to
// allocate.)
TEST(PtLookupTablesTest, ArrayThatCannotGrow)
{
	std::unique_ptr<Scene> scene(new Scene(SceneParams(), DeviceInfo()));
	DeviceScene& dscene = scene->dscene;
	LookupTables tables;
	vector<float> data(256, 1.0f);
	EXPECT_EQ(tables.add_table(&dscene, data), 0u);
	// The array has to reach the end of the last record. At four bytes a float, an offset of 2^58
	// asks for more than 2^60 bytes, which no allocation can provide.
	tables.lookup_tables.push_back({(size_t)1 << 58, 256});

	EXPECT_THROW(tables.add_table(&dscene, data), std::bad_alloc);
	// A failed growth leaves the array empty, so the first table's values are gone too, although
	// its record remains.
	EXPECT_EQ(dscene.lookup_table.size(), 0u);
	EXPECT_EQ(dscene.lookup_table.get_data(), nullptr);
	EXPECT_EQ(tables.lookup_tables.size(), 2u);  // the failed table is not recorded

	// A table that fits a gap of the emptied array grows it first.
	tables.lookup_tables.pop_back();
	// The records now cover 0 to 255 and 1024 to 1279. The new table fits the gap at 256, but the
	// array is sized for the last record, 1024 + 256 = 1280, and not just for the new table's end
	// at 512.
	tables.lookup_tables.push_back({1024, 256});
	EXPECT_EQ(tables.add_table(&dscene, data), 256u);
	EXPECT_EQ(dscene.lookup_table.size(), 1280u);
	EXPECT_EQ(dscene.lookup_table[256], 1.0f);

	// The film keeps no offset and stays to be updated.
	scene->lookup_tables->lookup_tables.push_back({(size_t)1 << 58, 256});
	EXPECT_THROW(scene->film->device_update(nullptr, &dscene, scene.get()), std::bad_alloc);
	EXPECT_EQ(scene->film->filter_table_offset, (size_t)TABLE_OFFSET_INVALID);
	// The flag is cleared only by an update that succeeds, so a later one will try again.
	EXPECT_TRUE(scene->film->need_update);
}

}  // namespace
}  // namespace zav
