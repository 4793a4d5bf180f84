// The image manager: slot layouts, registration and reuse, metadata, loading
// through OpenImageIO and the builtin callbacks, pixel conversion, the
// placeholder, per-slot and packed upload, and the allowed folders.

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "AllocationWatch.h"
#include "BuiltinImageDoubles.h"
#include "RecordingDevice.h"
#include "TempFolder.h"
#include "device/device.h"
#include "kernel/KernelFixture.h"
#include "kernel/svm/svm_image.h"
#include "kernel/svm/svm_volume.h"
#include "scene/image.h"
#include "scene/scene.h"
#include "util/util_progress.h"

namespace zav {
namespace {

using testing_device::RecordingDevice;
using testing_images::BuiltinImage;
using testing_images::BuiltinImages;
typedef ImageManager IM;

// Writes an image file of the given pixels (top row first).
void write_image(const std::string& path, int width, int height, int channels, OIIO::TypeDesc format,
                 const void* pixels, int quality = 0)
{
	std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path);
	ASSERT_TRUE(out) << path;
	OIIO::ImageSpec spec(width, height, channels, format);
	if (quality) spec.attribute("CompressionQuality", quality);
	ASSERT_TRUE(out->open(path, spec)) << out->geterror();
	ASSERT_TRUE(out->write_image(format, pixels));
	out->close();
}

class PtImageTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		scene.reset(new Scene(params, info));
		device.reset(new RecordingDevice(info, stats));
		images = scene->image_manager;
		images->set_allowed_folders({folder.Path()});
	}

	int add(const std::string& file, void* builtin = nullptr, ExtensionType ext = EXTENSION_REPEAT,
	        bool use_alpha = true, float frame = 0.0f)
	{
		bool is_float = false, is_linear = false;
		return images->add_image(file, builtin, false, frame, is_float, is_linear, INTERPOLATION_LINEAR, ext,
		                         use_alpha);
	}

	void update() { images->device_update(device.get(), &scene->dscene, progress); }

	testsupport::TempFolder folder{"pt_image"};
	SceneParams params;
	DeviceInfo info;
	Stats stats;
	Progress progress;
	std::unique_ptr<Scene> scene;
	std::unique_ptr<RecordingDevice> device;
	ImageManager* images = nullptr;
};

TEST_F(PtImageTest, SlotLayoutsPerDevice)
{
	struct Case {
		DeviceType type;
		bool bindless, pack;
		int limits[4];
		int firsts[4];
	};
	const Case cases[] = {
	    {DEVICE_CPU, false, false, {1024, 1024, 1024, 1024}, {0, 1024, 2048, 3072}},
	    {DEVICE_CUDA, true, false, {1024, 1024, 1024, 1024}, {0, 1024, 2048, 3072}},
	    {DEVICE_CUDA, false, false, {5, 88, 0, 0}, {0, 5, 93, 93}},
	    {DEVICE_MULTI, false, false, {5, 88, 0, 0}, {0, 5, 93, 93}},
	    {DEVICE_OPENCL, false, true, {1024, 1024, 0, 0}, {0, 1024, 2048, 2048}},
	    {DEVICE_NETWORK, false, false, {0, 0, 0, 0}, {0, 0, 0, 0}},
	};
	for (const Case& c : cases) {
		DeviceInfo di;
		di.type = c.type;
		di.has_bindless_textures = c.bindless;
		di.pack_images = c.pack;
		ImageManager m(di);
		for (int t = 0; t < 4; t++) {
			EXPECT_EQ(c.limits[t], m.slot_limit[t]) << c.type << " " << t;
			EXPECT_EQ(c.firsts[t], m.first_slot[t]) << c.type << " " << t;
		}
	}

	DeviceInfo cuda;
	cuda.type = DEVICE_CUDA;
	ImageManager m(cuda);
	IM::ImageDataType type;
	EXPECT_EQ(0, m.flattened_slot_to_type_index(93, &type));
	EXPECT_EQ(IM::IMAGE_DATA_TYPE_BYTE, type);
	EXPECT_EQ(1066, images->type_index_to_flattened_slot(42, IM::IMAGE_DATA_TYPE_BYTE4));
	EXPECT_EQ("byte4", IM::name_from_type(9));
	EXPECT_EQ("float", IM::name_from_type(2));
}

TEST_F(PtImageTest, MetadataOfFiles)
{
	const uint16_t grey16[4] = {0, 1000, 20000, 65535};
	write_image(folder.File("deep.png"), 2, 2, 1, OIIO::TypeDesc::UINT16, grey16);
	const float rgba[4] = {0.5f, 0.25f, 1.0f, 1.0f};
	write_image(folder.File("hdr.exr"), 1, 1, 4, OIIO::TypeDesc::FLOAT, rgba);
	const uchar rgb[3] = {1, 2, 3};
	write_image(folder.File("plain.png"), 1, 1, 3, OIIO::TypeDesc::UINT8, rgb);

	struct Case {
		const char* file;
		IM::ImageDataType type;
		bool linear;
	};
	const Case cases[] = {
	    {"deep.png", IM::IMAGE_DATA_TYPE_FLOAT, false},
	    {"hdr.exr", IM::IMAGE_DATA_TYPE_FLOAT4, true},
	    {"plain.png", IM::IMAGE_DATA_TYPE_BYTE4, false},
	    {"missing.png", IM::IMAGE_DATA_TYPE_BYTE4, false},
	};
	for (const Case& c : cases) {
		bool is_linear = true;
		EXPECT_EQ(c.type, images->get_image_metadata(folder.File(c.file), nullptr, is_linear)) << c.file;
		EXPECT_EQ(c.linear, is_linear) << c.file;
	}
}

TEST_F(PtImageTest, ReuseAndRemove)
{
	const uchar rgb[3] = {1, 2, 3};
	write_image(folder.File("a.png"), 1, 1, 3, OIIO::TypeDesc::UINT8, rgb);
	const std::string a = folder.File("a.png");

	const int s0 = add(a);
	EXPECT_EQ(1024, s0);
	EXPECT_EQ(s0, add(a));
	EXPECT_EQ(2, images->image_at(s0)->user_count);
	const int s1 = add(a, nullptr, EXTENSION_CLIP);
	EXPECT_EQ(1025, s1);

	/* another frame reloads the same slot */
	update();
	EXPECT_FALSE(images->need_update);
	EXPECT_EQ(s0, add(a, nullptr, EXTENSION_REPEAT, true, 2.0f));
	EXPECT_TRUE(images->image_at(s0)->needs_load);
	EXPECT_TRUE(images->need_update);
	update();
	EXPECT_FALSE(images->image_at(s0)->needs_load);

	/* read without its alpha, the file is another image: the slot read
	 * with its alpha is neither changed nor reloaded */
	const int opaque = add(a, nullptr, EXTENSION_REPEAT, false);
	EXPECT_EQ(1026, opaque);
	EXPECT_TRUE(images->image_at(s0)->use_alpha);
	EXPECT_FALSE(images->image_at(s0)->needs_load);
	EXPECT_EQ(3, images->image_at(s0)->user_count);
	update();
	images->tag_reload_image(a, nullptr, INTERPOLATION_LINEAR, EXTENSION_REPEAT);
	EXPECT_TRUE(images->image_at(s0)->needs_load);
	EXPECT_TRUE(images->image_at(opaque)->needs_load);
	EXPECT_FALSE(images->image_at(s1)->needs_load);
	update();

	images->tag_reload_image(a, nullptr, INTERPOLATION_LINEAR, EXTENSION_CLIP);
	EXPECT_TRUE(images->image_at(s1)->needs_load);
	EXPECT_TRUE(images->need_update);
	update();

	/* three uses of s0: removing all frees the slot at the next update */
	images->remove_image(s0);
	images->remove_image(a, nullptr, INTERPOLATION_LINEAR, EXTENSION_REPEAT);
	EXPECT_FALSE(images->need_update);
	images->remove_image(s0);
	EXPECT_TRUE(images->need_update);
	update();
	EXPECT_EQ(nullptr, images->image_at(s0));
	EXPECT_EQ(nullptr, device->texture("__tex_image_byte4_1024"));
	EXPECT_NE(nullptr, device->texture("__tex_image_byte4_1025"));

	/* empty and unknown slots are left alone */
	images->remove_image(s0);
	images->remove_image(-3);
	images->remove_image(99999);
	images->device_update_slot(device.get(), &scene->dscene, s0, &progress);
	images->device_update_slot(device.get(), &scene->dscene, 99999, &progress);

	/* the freed slot is taken again */
	EXPECT_EQ(1024, add(folder.File("other.png")));
}

// One file read with and without its alpha holds two records under one
// name. Once the first has lost its last use it waits for the next update
// to go; a removal by name in between must take the use from the record
// that still has one, or that record is never freed.
TEST_F(PtImageTest, RemovalByNamePassesOverRecordsAlreadyGivenUp)
{
	const uchar rgba[8] = {10, 20, 30, 40, 50, 60, 70, 80};
	write_image(folder.File("two.png"), 2, 1, 4, OIIO::TypeDesc::UINT8, rgba);
	const std::string two = folder.File("two.png");

	const int with_alpha = add(two);
	const int opaque = add(two, nullptr, EXTENSION_REPEAT, false);
	ASSERT_NE(with_alpha, opaque);
	update();

	images->remove_image(with_alpha);
	images->remove_image(two, nullptr, INTERPOLATION_LINEAR, EXTENSION_REPEAT);
	EXPECT_EQ(0, images->image_at(with_alpha)->user_count);
	EXPECT_EQ(0, images->image_at(opaque)->user_count);
	update();
	EXPECT_EQ(nullptr, images->image_at(with_alpha));
	EXPECT_EQ(nullptr, images->image_at(opaque));
	EXPECT_EQ(nullptr, device->texture("__tex_image_byte4_1024"));
	EXPECT_EQ(nullptr, device->texture("__tex_image_byte4_1025"));
}

TEST_F(PtImageTest, LimitOnSmallLayouts)
{
	DeviceInfo cuda;
	cuda.type = DEVICE_CUDA;
	ImageManager m(cuda);
	BuiltinImages builtins;
	builtins.install(m);
	static int keys[100];
	for (int i = 0; i < 89; i++) {
		const std::string name = "grey" + std::to_string(i);
		builtins.images[name].channels = 1; /* byte falls back to byte4 */
		bool f = false, l = false;
		const int slot = m.add_image(name, &keys[i], false, 0.0f, f, l, INTERPOLATION_LINEAR, EXTENSION_REPEAT, true);
		if (i < 88) EXPECT_EQ(5 + i, slot);
		else EXPECT_EQ(-1, slot);
	}
	m.device_free(device.get(), &scene->dscene);
}

TEST_F(PtImageTest, ByteConversions)
{
	/* grey-alpha, top row (10, 255), bottom row (30, 128) */
	const uchar ga[4] = {10, 255, 30, 128};
	write_image(folder.File("ga.png"), 1, 2, 2, OIIO::TypeDesc::UINT8, ga);
	const uchar rgb[3] = {7, 8, 9};
	write_image(folder.File("rgb.png"), 1, 1, 3, OIIO::TypeDesc::UINT8, rgb);
	const int ga_slot = add(folder.File("ga.png"));
	const int ga_opaque = add(folder.File("ga.png"), nullptr, EXTENSION_CLIP, false);
	const int rgb_slot = add(folder.File("rgb.png"));
	update();

	const uchar4* p = scene->dscene.tex_image_byte4[ga_slot - 1024].get_data();
	/* stored bottom-up: the file's bottom row comes first */
	EXPECT_EQ(128, p[0].w);
	EXPECT_EQ(10, p[1].x);
	EXPECT_EQ(10, p[1].y);
	EXPECT_EQ(10, p[1].z);
	EXPECT_EQ(255, p[1].w);
	/* without alpha: read unassociated (not premultiplied), made opaque */
	const uchar4* q = scene->dscene.tex_image_byte4[ga_opaque - 1024].get_data();
	EXPECT_EQ(q[0].x, q[0].y);
	EXPECT_EQ(q[0].x, q[0].z);
	EXPECT_GT(q[0].x, p[0].x);
	EXPECT_EQ(255, q[0].w);
	const uchar4* r = scene->dscene.tex_image_byte4[rgb_slot - 1024].get_data();
	EXPECT_EQ(7, r[0].x);
	EXPECT_EQ(9, r[0].z);
	EXPECT_EQ(255, r[0].w);

	const RecordingDevice::Texture* t = device->texture("__tex_image_byte4_1024");
	ASSERT_NE(nullptr, t);
	EXPECT_EQ(INTERPOLATION_LINEAR, t->interpolation);
	EXPECT_EQ(1u, t->width);
	EXPECT_EQ(2u, t->height);
}

// Rows of an odd width (three channels of 8 bits, two of 16) are turned
// bottom-up whole: every texel of the first file row lands in the last row.
TEST_F(PtImageTest, OddSizedImagesKeepTheirRowsWhole)
{
	/* 3 x 2, 8-bit RGB: top row 1..9, bottom row 11..19 */
	const uchar rgb[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19};
	write_image(folder.File("odd.png"), 3, 2, 3, OIIO::TypeDesc::UINT8, rgb);
	/* 3 x 1 then 1 x 3, 16-bit grey-alpha */
	const unsigned short ga[6] = {0, 65535, 32768, 0, 65535, 16384};
	write_image(folder.File("row16.png"), 3, 1, 2, OIIO::TypeDesc::UINT16, ga);
	write_image(folder.File("col16.png"), 1, 3, 2, OIIO::TypeDesc::UINT16, ga);
	const int odd = add(folder.File("odd.png"));
	const int row = add(folder.File("row16.png"), nullptr, EXTENSION_REPEAT, false);
	const int col = add(folder.File("col16.png"), nullptr, EXTENSION_REPEAT, false);
	EXPECT_EQ(1024, odd);
	EXPECT_EQ(0, row);
	EXPECT_EQ(1, col);
	update();

	const uchar4* p = scene->dscene.tex_image_byte4[0].get_data();
	const uchar want[6][3] = {{11, 12, 13}, {14, 15, 16}, {17, 18, 19}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
	for (int i = 0; i < 6; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(want[i][0], p[i].x);
		EXPECT_EQ(want[i][1], p[i].y);
		EXPECT_EQ(want[i][2], p[i].z);
		EXPECT_EQ(255, p[i].w);
	}
	for (int slot : {row, col}) {
		SCOPED_TRACE(slot);
		const device_vector<float4>& a = scene->dscene.tex_image_float4[slot];
		ASSERT_EQ(3u, a.size());
		const float4* f = scene->dscene.tex_image_float4[slot].get_data();
		/* the row keeps its order; the column is turned over */
		const float grey[3] = {0.0f, 0.5f, 1.0f};
		for (int i = 0; i < 3; i++) {
			const float g = grey[slot == row ? i : 2 - i];
			EXPECT_NEAR(g, f[i].x, 1e-4f);
			EXPECT_NEAR(g, f[i].z, 1e-4f);
			EXPECT_EQ(1.0f, f[i].w);
		}
	}
}

TEST_F(PtImageTest, FloatImagesAndNames)
{
	const float rgb[6] = {0.5f, 2.0f, -1.0f, 0.25f, 0.0f, 3.0f};
	write_image(folder.File("f.exr"), 2, 1, 3, OIIO::TypeDesc::FLOAT, rgb);
	const float grey[1] = {0.75f};
	write_image(folder.File("g.exr"), 1, 1, 1, OIIO::TypeDesc::FLOAT, grey);
	for (int i = 0; i < 5; i++) add("missing" + std::to_string(i) + ".exr"); /* byte4 placeholders */
	const int f = add(folder.File("f.exr"));
	const int g = add(folder.File("g.exr"));
	EXPECT_EQ(0, f);
	EXPECT_EQ(2048, g);
	update();

	const float4* p = scene->dscene.tex_image_float4[0].get_data();
	EXPECT_EQ(2.0f, p[0].y);
	EXPECT_EQ(-1.0f, p[0].z);
	EXPECT_EQ(1.0f, p[0].w);
	EXPECT_EQ(3.0f, p[1].z);
	EXPECT_EQ(0.75f, scene->dscene.tex_image_float[0].get_data()[0]);
	EXPECT_NE(nullptr, device->texture("__tex_image_float4_000"));
	EXPECT_NE(nullptr, device->texture("__tex_image_float_2048"));
	EXPECT_NE(nullptr, device->texture("__tex_image_byte4_1028"));

	/* float4 index 5 */
	for (int i = 0; i < 5; i++) {
		const float px[3] = {0, 0, 0};
		write_image(folder.File("h" + std::to_string(i) + ".exr"), 1, 1, 3, OIIO::TypeDesc::FLOAT, px);
		add(folder.File("h" + std::to_string(i) + ".exr"));
	}
	update();
	EXPECT_NE(nullptr, device->texture("__tex_image_float4_005"));
}

TEST_F(PtImageTest, PlaceholderForWhatCannotBeRead)
{
	const uchar rgb[3] = {1, 2, 3};
	testsupport::TempFolder outside("pt_image_outside");
	write_image(outside.File("o.png"), 1, 1, 3, OIIO::TypeDesc::UINT8, rgb);
	write_image(folder.File("ok.png"), 1, 1, 3, OIIO::TypeDesc::UINT8, rgb);
	folder.WriteFile("junk.png", "not an image at all");
	/* a picture whose file is cut off halfway through its pixels: its
	 * header opens, its pixels cannot all be read */
	std::vector<uchar> noise(64 * 64 * 3);
	for (size_t i = 0; i < noise.size(); i++) noise[i] = (uchar)((i * 7919u) >> 3);
	write_image(folder.File("whole.png"), 64, 64, 3, OIIO::TypeDesc::UINT8, noise.data());
	{
		std::ifstream whole(folder.File("whole.png"), std::ios::binary);
		const std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
		folder.WriteFile("cut.png", bytes.substr(0, bytes.size() / 2));
	}

	struct Case {
		std::string file;
	};
	const std::vector<std::string> files = {
	    folder.File("missing.png"),           /* missing */
	    outside.File("o.png"),                /* outside the allowed folders */
	    folder.File("../") + "pt_image_x/../" + "ok.png", /* does not resolve inside */
	    folder.Path(),                        /* a folder, not a file */
	    folder.File("junk.png"),              /* unreadable */
	    folder.File("cut.png"),               /* cut short */
	};
	std::vector<int> slots;
	for (const std::string& f : files) slots.push_back(add(f));
	update();
	for (size_t i = 0; i < files.size(); i++) {
		const int index = slots[i] - 1024;
		const std::string name = "__tex_image_byte4_" + std::to_string(slots[i]);
		const RecordingDevice::Texture* t = device->texture(name);
		ASSERT_NE(nullptr, t) << files[i];
		EXPECT_EQ(1u, t->width);
		EXPECT_EQ(1u, t->height);
		const uchar4 px = scene->dscene.tex_image_byte4[index].get_data()[0];
		EXPECT_EQ(255, px.x) << files[i];
		EXPECT_EQ(255, px.w) << files[i];
		EXPECT_FALSE(images->image_at(slots[i])->needs_load);
	}
}

/* Image files whose headers claim far more than a file of their size could
 * hold, by which the image library and the manager would size their
 * buffers: a 64 x 64 OpenEXR texture claiming tiles of 2,097,152 x 32 pixels
 * (hundreds of megabytes of tile buffers) and a Radiance file of 60 bytes
 * claiming 77,777,777 x 3 pixels (about 3 GB of floats) get the placeholder
 * without a buffer of that size, while the same kinds of file as written
 * load. */
TEST_F(PtImageTest, ImageFilesClaimingFarMoreThanTheyHoldAreNotOpened)
{
	const int side = 64;
	std::vector<float> rgba((size_t)side * side * 4, 0.5f);
	const std::string plain_exr = folder.File("plain.exr"), plain_hdr = folder.File("plain.hdr");
	{
		std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(plain_exr);
		ASSERT_TRUE(out);
		OIIO::ImageSpec tiled(side, side, 4, OIIO::TypeDesc::HALF);
		tiled.tile_width = tiled.tile_height = 32;
		ASSERT_TRUE(out->open(plain_exr, tiled)) << out->geterror();
		ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, rgba.data()));
		out->close();
	}
	write_image(plain_hdr, side, side, 3, OIIO::TypeDesc::FLOAT, std::vector<float>(side * side * 3, 0.5f).data());

	std::ifstream in(plain_exr, std::ios::binary);
	std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	const std::string key("tiles\0tiledesc\0", 15);
	auto at = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
	ASSERT_NE(bytes.end(), at);
	const uint32_t tile[2] = {2097152, 32};
	std::memcpy(&*at + key.size() + 4, tile, sizeof tile);
	std::ofstream(folder.File("claimed.exr"), std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
	folder.WriteFile("claimed.hdr", std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 3 +X 77777777\n") +
	                                    std::string(8, '\x80'));

	/* the first two float images; the refused files are not even taken for
	 * float images. The plain files load first, outside the watch: the
	 * library reads any picture's lines through a buffer of 64 MB. */
	EXPECT_EQ(0, add(plain_exr));
	EXPECT_EQ(1, add(plain_hdr));
	update();
	testsupport::AllocationWatch watch;
	const int refused_exr = add(folder.File("claimed.exr"));
	const int refused_hdr = add(folder.File("claimed.hdr"));
	update();
	EXPECT_NO_BLOCK_OVER(watch, 1 << 24);
	EXPECT_EQ(1024, refused_exr);
	EXPECT_EQ(1025, refused_hdr);
	for (const char* name : {"__tex_image_float4_000", "__tex_image_float4_001"}) {
		const RecordingDevice::Texture* loaded = device->texture(name);
		ASSERT_NE(nullptr, loaded) << name;
		EXPECT_EQ((uint)side, loaded->width) << name;
	}
	EXPECT_EQ(0.5f, scene->dscene.tex_image_float4[0].get_data()[0].x);
	for (int slot : {refused_exr, refused_hdr}) {
		const RecordingDevice::Texture* placeholder = device->texture("__tex_image_byte4_" + std::to_string(slot));
		ASSERT_NE(nullptr, placeholder) << slot;
		EXPECT_EQ(1u, placeholder->width);
		EXPECT_EQ(1u, placeholder->height);
	}
}

TEST_F(PtImageTest, BuiltinImages)
{
	BuiltinImages builtins;
	builtins.install(*images);
	BuiltinImage& b = builtins.images["bytes"];
	b.width = 2;
	b.channels = 3;
	b.bytes = {1, 2, 3, 4, 5, 6};
	BuiltinImage& f = builtins.images["floats"];
	f.is_float = true;
	f.channels = 1;
	f.floats = {0.5f};
	int key1 = 0, key2 = 0;

	bool is_float = false, is_linear = false;
	const int bs = images->add_image("bytes", &key1, false, 0.0f, is_float, is_linear, INTERPOLATION_LINEAR,
	                                 EXTENSION_REPEAT, true);
	EXPECT_FALSE(is_float);
	const int fs = images->add_image("floats", &key2, false, 0.0f, is_float, is_linear, INTERPOLATION_LINEAR,
	                                 EXTENSION_REPEAT, true);
	EXPECT_TRUE(is_float);
	EXPECT_TRUE(is_linear);
	EXPECT_EQ(2048, fs);
	update();

	const uchar4* p = scene->dscene.tex_image_byte4[bs - 1024].get_data();
	EXPECT_EQ(4, p[1].x);
	EXPECT_EQ(255, p[1].w);
	EXPECT_EQ(0.5f, scene->dscene.tex_image_float[0].get_data()[0]);
	EXPECT_EQ(1, builtins.float_calls.load());

	/* builtin images go, file images stay */
	images->device_free_builtin(device.get(), &scene->dscene);
	EXPECT_EQ(nullptr, images->image_at(bs));
	EXPECT_EQ(nullptr, images->image_at(fs));
}

// A builtin image may give its height (or depth) as 0, which counts as 1:
// the slot is loaded with one row of pixels and keeps the 0 it was given.
// Bound to the kernel as the CPU device binds it, that row must be what
// both the image and the volume lookups read, not an empty slot's black.
TEST_F(PtImageTest, BuiltinImageOfHeightZeroReadsItsRow)
{
	BuiltinImages builtins;
	builtins.install(*images);
	BuiltinImage& row = builtins.images["row"];
	row.width = 3;
	row.height = 0;
	row.bytes = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
	BuiltinImage& strip = builtins.images["strip"];
	strip.is_float = true;
	strip.width = 2;
	strip.height = 0;
	strip.depth = 0;
	strip.channels = 1;
	strip.floats = {0.25f, 0.75f};
	int key1 = 0, key2 = 0;
	const int rs = add("row", &key1, EXTENSION_EXTEND);
	const int ss = add("strip", &key2, EXTENSION_EXTEND);
	ASSERT_EQ(1024, rs);
	ASSERT_EQ(2048, ss);
	update();

	auto kg = testing_kernel::make_globals();
	auto bind = [&](const char* name, device_memory& mem) {
		kernel_tex_copy(kg.get(), name, mem.data_pointer, mem.data_width, mem.data_height, mem.data_depth,
		                INTERPOLATION_CLOSEST, EXTENSION_EXTEND);
	};
	bind("__tex_image_byte4_1024", scene->dscene.tex_image_byte4[0]);
	bind("__tex_image_float_2048", scene->dscene.tex_image_float[0]);

	const float4 green = svm_image_texture_p(kg.get(), rs, 0.5f, 0.5f, 0, 0, false);
	EXPECT_EQ(0.0f, green.x);
	EXPECT_EQ(1.0f, green.y);
	EXPECT_EQ(1.0f, green.w);
	EXPECT_EQ(1.0f, svm_image_texture_p(kg.get(), rs, 0.9f, 0.1f, 0, 0, false).z);
	EXPECT_EQ(0.25f, svm_image_texture_p(kg.get(), ss, 0.2f, 0.5f, 0, 0, false).x);
	EXPECT_EQ(0.75f, kernel_tex_image_interp_3d_impl(kg.get(), ss, 0.8f, 0.5f, 0.5f).x);
	EXPECT_EQ(1.0f, kernel_tex_image_interp_3d_impl(kg.get(), rs, 0.1f, 0.5f, 0.5f).x);
}

TEST_F(PtImageTest, FloatBuiltinWithoutItsCallbackGetsThePlaceholder)
{
	BuiltinImages builtins;
	builtins.install(*images, true);
	BuiltinImage& f = builtins.images["floats"];
	f.is_float = true;
	f.channels = 4;
	f.floats = {0.5f, 0.5f, 0.5f, 0.5f};
	int key = 0;
	const int slot = add("floats", &key);
	update();
	const float4 px = scene->dscene.tex_image_float4[slot].get_data()[0];
	EXPECT_EQ(1.0f, px.x);
	EXPECT_EQ(1.0f, px.w);
}

// A host that can size a picture but then cannot read its pixels (a file
// damaged past its header) says so: the image gets the placeholder a file
// that cannot be read gets, not a picture of nothing (black, see-through).
// A picture the host reads beside it keeps its own pixels.
TEST_F(PtImageTest, BuiltinPixelsTheHostCannotReadGetThePlaceholder)
{
	BuiltinImages builtins;
	builtins.install(*images);
	BuiltinImage& cutBytes = builtins.images["cut bytes"];
	cutBytes.width = 2;
	BuiltinImage& cutFloats = builtins.images["cut floats"];
	cutFloats.is_float = true;
	cutFloats.width = 2;
	cutFloats.channels = 3;
	BuiltinImage& good = builtins.images["good"];
	good.bytes = {10, 20, 30, 40};
	const auto bytes = images->builtin_byte_pixels_callback;
	const auto floats = images->builtin_float_pixels_callback;
	images->builtin_byte_pixels_callback = [bytes](const std::string& name, void* data, uchar* pixels) {
		if (name != "cut bytes") return bytes(name, data, pixels);
		pixels[0] = 7; /* what a reader may leave before it gives up */
		return false;
	};
	images->builtin_float_pixels_callback = [floats](const std::string& name, void* data, float* pixels) {
		if (name != "cut floats") return floats(name, data, pixels);
		pixels[0] = 0.25f;
		return false;
	};
	int keys[3] = {0, 0, 0};
	const int b = add("cut bytes", &keys[0]);
	const int f = add("cut floats", &keys[1]);
	const int g = add("good", &keys[2]);
	update();

	device_vector<uchar4>& byteSlot = scene->dscene.tex_image_byte4[b - 1024];
	ASSERT_EQ(1u, byteSlot.data_width);
	ASSERT_EQ(1u, byteSlot.data_height);
	const uchar4 white = byteSlot.get_data()[0];
	EXPECT_EQ(255, white.x);
	EXPECT_EQ(255, white.y);
	EXPECT_EQ(255, white.z);
	EXPECT_EQ(255, white.w);

	device_vector<float4>& floatSlot = scene->dscene.tex_image_float4[f];
	ASSERT_EQ(1u, floatSlot.data_width);
	ASSERT_EQ(1u, floatSlot.data_height);
	const float4 one = floatSlot.get_data()[0];
	EXPECT_EQ(1.0f, one.x);
	EXPECT_EQ(1.0f, one.y);
	EXPECT_EQ(1.0f, one.z);
	EXPECT_EQ(1.0f, one.w);

	const uchar4 own = scene->dscene.tex_image_byte4[g - 1024].get_data()[0];
	EXPECT_EQ(10, own.x);
	EXPECT_EQ(40, own.w);
	EXPECT_FALSE(images->image_at(b)->needs_load);
	EXPECT_FALSE(images->image_at(f)->needs_load);
}

TEST_F(PtImageTest, CancelledUpdateKeepsTheLoadsPending)
{
	const uchar rgb[3] = {1, 2, 3};
	write_image(folder.File("a.png"), 1, 1, 3, OIIO::TypeDesc::UINT8, rgb);
	const int slot = add(folder.File("a.png"));
	progress.set_cancel("stop");
	update();
	EXPECT_TRUE(images->need_update);
	EXPECT_TRUE(images->image_at(slot)->needs_load);
}

TEST_F(PtImageTest, PackedUpload)
{
	images->set_pack_images(true);
	const uchar rgb[6] = {1, 2, 3, 4, 5, 6};
	write_image(folder.File("a.png"), 2, 1, 3, OIIO::TypeDesc::UINT8, rgb);
	write_image(folder.File("b.png"), 1, 1, 3, OIIO::TypeDesc::UINT8, rgb);
	add(folder.File("a.png"));
	add(folder.File("b.png"));
	update();

	EXPECT_EQ(nullptr, device->texture("__tex_image_byte4_1024"));
	ASSERT_NE(nullptr, device->texture("__tex_image_byte4_packed"));
	EXPECT_EQ(nullptr, device->texture("__tex_image_float4_packed"));
	ASSERT_NE(nullptr, device->texture("__tex_image_packed_info"));
	EXPECT_EQ(3u, scene->dscene.tex_image_byte4_packed.size());
	const uint4 i1 = scene->dscene.tex_image_packed_info[1025];
	EXPECT_EQ(1u, i1.x);
	EXPECT_EQ(2u, i1.z); /* after the two pixels of a */
	EXPECT_EQ((uint)(2 * INTERPOLATION_LINEAR + 1), i1.w);
	EXPECT_EQ(4, scene->dscene.tex_image_byte4_packed[1].x);
	EXPECT_EQ(1, scene->dscene.tex_image_byte4_packed[2].x);

	images->device_free(device.get(), &scene->dscene);
	EXPECT_TRUE(device->textures.empty());
	EXPECT_EQ(0u, scene->dscene.tex_image_byte4_packed.size());
}

TEST_F(PtImageTest, AnimationFrames)
{
	EXPECT_FALSE(images->set_animation_frame_update(0));
	bool f = false, l = false;
	images->add_image(folder.File("x.png"), nullptr, true, 0.0f, f, l, INTERPOLATION_LINEAR, EXTENSION_REPEAT, true);
	EXPECT_TRUE(images->set_animation_frame_update(3));
	EXPECT_FALSE(images->set_animation_frame_update(3));
}

}  // namespace
}  // namespace zav
