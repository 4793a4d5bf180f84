// Render buffers: buffer parameters and pass layout, per-pixel seeds, pass
// read-back with scaling and division, and the display buffer's image file.

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <memory>
#include <vector>

#include "StandInKernel.h"
#include "TempFolder.h"
#include "device/device.h"
#include "render/buffers.h"
#include "util/util_hash.h"

namespace zav {
namespace {

// Checks how pixel storage is laid out, filled and read back. frame() describes a rectangle whose
// far edges are those of the whole frame, so frame(3, 2, 5, 7) lies in a frame of 8 by 9. reset()
// allocates for such parameters and has to come before pixels are stored; get_pass_rect() then
// turns stored sums into final values. A display buffer needs draw_set() after reset() before it
// can be drawn or written. Memory is followed through the stats handed to the device.
BufferParams frame(int w, int h, int x = 0, int y = 0)
{
	BufferParams params;
	params.width = w;
	params.height = h;
	params.full_x = x;
	params.full_y = y;
	params.full_width = x + w;
	params.full_height = y + h;
	return params;
}

class PtRenderBuffersTest : public ::testing::Test {
protected:
	PtRenderBuffersTest() : device(Device::create(info, stats, true)) {}

	DeviceInfo info;
	Stats stats;
	// Declared last on purpose: members are built in this order, so info and stats exist when the
	// device is created, and the device is destroyed before the stats it counts into.
	std::unique_ptr<Device> device;
};

/* Buffer parameters */

TEST(PtBufferParamsTest, DefaultHoldsTheCombinedPass)
{
	BufferParams params;
	EXPECT_EQ(params.width + params.height + params.full_x + params.full_y, 0);
	ASSERT_EQ(params.passes.size(), 1u);
	EXPECT_EQ(params.passes[0].type, PASS_COMBINED);
	EXPECT_EQ(params.get_passes_size(), 4);
}

TEST(PtBufferParamsTest, OffsetStrideAddressesTheRectangle)
{
	BufferParams params = frame(100, 50, 20, 10);
	int offset, stride;
	params.get_offset_stride(offset, stride);
	// The offset is -(20 + 10 * 100) = -1020. With it, offset + x + y * stride takes frame
	// coordinates and gives an index into the rectangle's own storage.
	EXPECT_EQ(offset, -1020);
	EXPECT_EQ(stride, 100);
	// Frame pixel (20, 10) is element 0; (21, 11) is one row and one pixel on.
	EXPECT_EQ(offset + 20 + 10 * stride, 0);
	EXPECT_EQ(offset + 21 + 11 * stride, 101);
}

TEST(PtBufferParamsTest, PassStrideRoundsUpToFour)
{
	BufferParams params;
	Pass::add(PASS_DEPTH, params.passes);
	EXPECT_EQ(params.get_passes_size(), 8);  // 4 + 1, rounded up
	Pass::add(PASS_MIST, params.passes);
	Pass::add(PASS_OBJECT_ID, params.passes);
	Pass::add(PASS_MATERIAL_ID, params.passes);
	EXPECT_EQ(params.get_passes_size(), 8);  // 4 + 4 ones
	Pass::add(PASS_MOTION_WEIGHT, params.passes);
	// 4 + 5 ones is 9, which rounds up to 12.
	EXPECT_EQ(params.get_passes_size(), 12);
}

TEST(PtBufferParamsTest, ModifiedComparesEveryFieldAndThePasses)
{
	const BufferParams base = frame(10, 20, 1, 2);
	struct {
		const char* what;
		void (*change)(BufferParams&);
	} cases[] = {
	    {"width", [](BufferParams& p) { p.width++; }},
	    {"height", [](BufferParams& p) { p.height++; }},
	    {"full_x", [](BufferParams& p) { p.full_x++; }},
	    {"full_y", [](BufferParams& p) { p.full_y++; }},
	    {"full_width", [](BufferParams& p) { p.full_width++; }},
	    {"full_height", [](BufferParams& p) { p.full_height++; }},
	    {"passes", [](BufferParams& p) { Pass::add(PASS_DEPTH, p.passes); }},
	};
	BufferParams same = base;
	// An unchanged copy must compare equal first; otherwise the cases below would prove nothing.
	// Each of them changes one thing in a new copy.
	EXPECT_FALSE(same.modified(base));
	for (const auto& c : cases) {
		BufferParams changed = base;
		c.change(changed);
		EXPECT_TRUE(changed.modified(base)) << c.what;
	}
}

/* Render buffers */

TEST_F(PtRenderBuffersTest, ResetAllocatesZeroedPassesAndFramePositionSeeds)
{
	RenderBuffers buffers(device.get());
	BufferParams params = frame(3, 2, 5, 7);
	Pass::add(PASS_DEPTH, params.passes);
	buffers.reset(device.get(), params);

	// Each pixel takes 8 floats: 4 for combined and 1 for depth, rounded up.
	ASSERT_EQ(buffers.buffer.size(), 3u * 2u * 8u);
	for (size_t i = 0; i < buffers.buffer.size(); i++) EXPECT_EQ(buffers.buffer[i], 0.0f);
	EXPECT_NE(buffers.buffer.device_pointer, 0u);
	// 48 floats take 192 bytes and 6 seeds take 24, so the device holds 216 bytes and nothing
	// else.
	EXPECT_EQ(stats.mem_used.load(), (3u * 2u * 8u) * sizeof(float) + 3u * 2u * sizeof(uint));

	// Seeds follow the frame position: the pixel at frame (6, 8) has the same
	// seed in a rectangle that starts there.
	ASSERT_EQ(buffers.rng_state.size(), 6u);
	// Index 4 is column 1 of row 1 in the rectangle, which is (5 + 1, 7 + 1) = (6, 8) in the
	// frame. Seeds tied to the frame make the noise of a pixel independent of how the picture is
	// cut into rectangles.
	EXPECT_EQ(buffers.rng_state[1 * 3 + 1], hash_int_2d(6, 8));
	RenderBuffers other(device.get());
	BufferParams corner = frame(1, 1, 6, 8);
	other.reset(device.get(), corner);
	EXPECT_EQ(other.rng_state[0], buffers.rng_state[4]);
	EXPECT_NE(buffers.rng_state[0], buffers.rng_state[1]);

	// A second reset frees before it allocates again.
	BufferParams smaller = frame(1, 1);
	buffers.reset(device.get(), smaller);
	EXPECT_EQ(buffers.buffer.size(), 4u);
}

TEST(PtHashTest, IsTheLookup3WordHash)
{
	// The final mix of two words with initial value 13, worked by hand.
	EXPECT_EQ(hash_int_2d(0, 0), 0xdc3d74f9u);
	// The order of the coordinates counts. If it did not, pixels mirrored about the diagonal would
	// share a seed.
	EXPECT_NE(hash_int_2d(1, 0), hash_int_2d(0, 1));
}

// One row of the read-back table. The list of passes starts with combined, so the first four
// floats of pixel belong to it; pixel may be shorter than the stride, and the rest stays 0.
struct PassCase {
	const char* what;
	PassType type;
	std::vector<PassType> also;  // further passes in the list
	float exposure;
	int sample;
	int components;
	std::vector<float> pixel;   // the pixel's stored floats, pass by pass in list order
	std::vector<float> expect;  // what get_pass_rect writes
};

TEST_F(PtRenderBuffersTest, PassRectScalesAndDividesByTable)
{
	// In the first case the colour scale is 2 / 4 = 0.5, so 1, 2, 3 become 0.5, 1, 1.5; alpha
	// ignores exposure, and 6 / 4 = 1.5 is clamped to 1. In the diffuse case only green has a
	// divisor: 2 / 2 * 3 = 3, and red and blue take that value instead of dividing by 0. A shadow
	// count of 0 leaves the sums undivided, whereas a motion weight of 0 gives zeros.
	const PassCase cases[] = {
	    {"combined: colour by exposure / samples, alpha by 1 / samples, clamped",
	     PASS_COMBINED, {}, 2.0f, 4, 4, {1, 2, 3, 6}, {0.5f, 1.0f, 1.5f, 1.0f}},
	    {"combined alpha below 1", PASS_COMBINED, {}, 2.0f, 4, 4, {1, 2, 3, 2}, {0.5f, 1.0f, 1.5f, 0.5f}},
	    {"combined as three components", PASS_COMBINED, {}, 1.0f, 2, 3, {1, 2, 3, 4}, {0.5f, 1.0f, 1.5f}},
	    {"depth 0 means no hit", PASS_DEPTH, {}, 1.0f, 4, 1, {0, 0, 0, 0, 0}, {1e10f}},
	    {"depth is not divided", PASS_DEPTH, {}, 1.0f, 4, 1, {0, 0, 0, 0, 3}, {3.0f}},
	    {"mist is clamped", PASS_MIST, {}, 1.0f, 2, 1, {0, 0, 0, 0, 5}, {1.0f}},
	    {"mist inside", PASS_MIST, {}, 1.0f, 2, 1, {0, 0, 0, 0, 1}, {0.5f}},
	    {"object id as is", PASS_OBJECT_ID, {}, 1.0f, 8, 1, {0, 0, 0, 0, 7}, {7.0f}},
	    {"shadow divided by its count", PASS_SHADOW, {}, 1.0f, 1, 3, {0, 0, 0, 0, 2, 4, 6, 2}, {1, 2, 3}},
	    {"shadow with count 0", PASS_SHADOW, {}, 1.0f, 1, 4, {0, 0, 0, 0, 2, 4, 6, 0}, {2, 4, 6, 1}},
	    {"divided by its colour, a zero divisor keeps grey", PASS_DIFFUSE_DIRECT, {}, 3.0f, 1, 3,
	     // combined, diffuse colour (0, 2, 0), diffuse direct (1, 2, 5)
	     {0, 0, 0, 0, 0, 2, 0, 0, 1, 2, 5, 0}, {3, 3, 3}},
	    {"motion by its weight", PASS_MOTION, {}, 1.0f, 1, 4, {0, 0, 0, 0, 2, 4, 6, 8, 2}, {1, 2, 3, 4}},
	    {"motion with weight 0", PASS_MOTION, {}, 1.0f, 1, 4, {0, 0, 0, 0, 2, 4, 6, 8, 0}, {0, 0, 0, 0}},
	};
	for (const PassCase& c : cases) {
		SCOPED_TRACE(c.what);
		BufferParams params = frame(1, 1);
		// Adding a pass also adds the one it is divided by. Diffuse direct alone is named in its
		// case, yet its colour pass fills floats 4 to 7 and its own values follow at 8 to 11.
		Pass::add(c.type, params.passes);
		for (PassType t : c.also) Pass::add(t, params.passes);
		RenderBuffers buffers(device.get());
		buffers.reset(device.get(), params);
		ASSERT_LE(c.pixel.size(), buffers.buffer.size());
		for (size_t i = 0; i < c.pixel.size(); i++) buffers.buffer[i] = c.pixel[i];

		// No case expects -1, so a component that is never written shows up.
		std::vector<float> out(c.components, -1.0f);
		ASSERT_TRUE(buffers.get_pass_rect(c.type, c.exposure, c.sample, c.components, out.data()));
		for (int i = 0; i < c.components; i++) EXPECT_FLOAT_EQ(out[i], c.expect[i]) << "component " << i;
	}
}

TEST_F(PtRenderBuffersTest, PassRectWalksEveryPixel)
{
	BufferParams params = frame(2, 2);
	Pass::add(PASS_DEPTH, params.passes);
	RenderBuffers buffers(device.get());
	buffers.reset(device.get(), params);
	// With 8 floats to a pixel and depth behind the four of combined, the values go to indices 4,
	// 12, 20 and 28. A walk with the wrong stride would read zeros, which come back as 1e10.
	for (int i = 0; i < 4; i++) buffers.buffer[i * 8 + 4] = (float)(i + 1);
	float depth[4];
	ASSERT_TRUE(buffers.get_pass_rect(PASS_DEPTH, 1.0f, 1, 1, depth));
	EXPECT_EQ(std::vector<float>(depth, depth + 4), (std::vector<float>{1, 2, 3, 4}));
}

TEST_F(PtRenderBuffersTest, PassRectRefusesMissingPasses)
{
	BufferParams params = frame(1, 1);
	RenderBuffers buffers(device.get());
	// The -1 values show whether a refused call has written anything.
	float out[4] = {-1, -1, -1, -1};

	// Nothing allocated yet: no pass data to read.
	EXPECT_FALSE(buffers.get_pass_rect(PASS_COMBINED, 1.0f, 1, 4, out));

	buffers.reset(device.get(), params);
	EXPECT_FALSE(buffers.get_pass_rect(PASS_DEPTH, 1.0f, 1, 1, out));
	EXPECT_EQ(out[0], -1.0f);

	// A divided pass whose divisor is missing, and a divisor of one value.
	BufferParams odd = frame(1, 1);
	// The list is built by hand because Pass::add() would bring the divisor along. Copying the
	// combined entry fills the other fields, including the count of components, before type and
	// divisor are replaced.
	odd.passes.resize(2);
	odd.passes[1] = odd.passes[0];
	odd.passes[1].type = PASS_DIFFUSE_DIRECT;
	odd.passes[1].divide_type = PASS_DIFFUSE_COLOR;
	buffers.reset(device.get(), odd);
	EXPECT_FALSE(buffers.get_pass_rect(PASS_DIFFUSE_DIRECT, 1.0f, 1, 3, out));
	odd.passes[1].divide_type = PASS_COMBINED;
	// Now the divisor is in the list but holds a single value, too few to divide a colour channel
	// by channel, so the read is refused as well.
	odd.passes[0].type = PASS_MIST;
	odd.passes[0].components = 1;
	odd.passes[1].divide_type = PASS_MIST;
	buffers.reset(device.get(), odd);
	EXPECT_FALSE(buffers.get_pass_rect(PASS_DIFFUSE_DIRECT, 1.0f, 1, 3, out));

	// Motion without its weight pass is refused too; this list also has to be made by hand to
	// leave the weight out.
	BufferParams motion = frame(1, 1);
	motion.passes.resize(2);
	motion.passes[1] = motion.passes[0];
	motion.passes[1].type = PASS_MOTION;
	buffers.reset(device.get(), motion);
	EXPECT_FALSE(buffers.get_pass_rect(PASS_MOTION, 1.0f, 1, 4, out));
	EXPECT_EQ(out[0], -1.0f);
}

TEST_F(PtRenderBuffersTest, FreeingReturnsTheBytes)
{
	{
		RenderBuffers buffers(device.get());
		BufferParams params = frame(4, 4);
		buffers.reset(device.get(), params);
		EXPECT_GT(stats.mem_used.load(), 0u);
	}
	EXPECT_EQ(stats.mem_used.load(), 0u);
	{
		// The second argument selects half-float storage. Only that array is allocated, and
		// rgba_data() returns it; the byte array stays empty.
		DisplayBuffer display(device.get(), true);
		BufferParams params = frame(4, 4);
		display.reset(device.get(), params);
		EXPECT_EQ(display.rgba_half.size(), 16u);
		EXPECT_EQ(display.rgba_byte.size(), 0u);
		EXPECT_EQ(&display.rgba_data(), &display.rgba_half);
		// 16 pixels of four 16-bit halves are 128 bytes. Unlike render buffers, a display buffer
		// holds no seeds.
		EXPECT_EQ(stats.mem_used.load(), 16u * sizeof(half4));
	}
	EXPECT_EQ(stats.mem_used.load(), 0u);
}

/* Display buffer */

TEST_F(PtRenderBuffersTest, DisplayDrawsOnlyAfterDrawSet)
{
	DisplayBuffer display(device.get());
	EXPECT_TRUE(display.transparent);
	BufferParams params = frame(4, 2);
	display.reset(device.get(), params);
	EXPECT_EQ(&display.rgba_data(), &display.rgba_byte);
	EXPECT_FALSE(display.draw_ready());
	// A width without rows is not enough; both sizes must be above 0.
	display.draw_set(4, 0);
	EXPECT_FALSE(display.draw_ready());
	display.draw_set(4, 2);
	EXPECT_TRUE(display.draw_ready());
	// Even a reset to the same size withdraws the picture, so old pixels are not shown as if they
	// were new.
	display.reset(device.get(), params);
	EXPECT_FALSE(display.draw_ready());
}

TEST_F(PtRenderBuffersTest, WritePutsTheTopRowFirst)
{
	testsupport::TempFolder folder("pt_display");
	ASSERT_TRUE(folder.Ok());

	DisplayBuffer display(device.get());
	BufferParams params = frame(3, 2);
	display.reset(device.get(), params);
	// Row 0 (bottom) dark, row 1 (top) bright.
	for (int x = 0; x < 3; x++) {
		// The array holds three pixels to a row, so index x is in the bottom row and 3 + x in the
		// top one. The blue value of the top row is its column, which would reveal a picture
		// mirrored sideways.
		display.rgba_byte[x] = make_uchar4(10, 20, 30, 255);
		display.rgba_byte[3 + x] = make_uchar4(200, 100, (uchar)x, 255);
	}
	display.draw_set(3, 2);

	const std::string path = folder.File("frame.png");
	std::string error;
	ASSERT_TRUE(display.write(device.get(), path, &error)) << error;

	auto in = OIIO::ImageInput::open(path);
	ASSERT_TRUE(in);
	const OIIO::ImageSpec& spec = in->spec();
	EXPECT_EQ(spec.width, 3);
	EXPECT_EQ(spec.height, 2);
	// This must stop the test on failure, since the array below has room for exactly four
	// channels.
	ASSERT_EQ(spec.nchannels, 4);
	std::vector<uchar> pixels(3 * 2 * 4);
	ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, pixels.data()));
	// A row is 3 * 4 = 12 bytes. The first 8 are two pixels of the bright row, in column order,
	// and the dark row starts at byte 12.
	EXPECT_EQ(std::vector<uchar>(pixels.begin(), pixels.begin() + 8),
	          (std::vector<uchar>{200, 100, 0, 255, 200, 100, 1, 255}));
	EXPECT_EQ(std::vector<uchar>(pixels.begin() + 12, pixels.begin() + 16), (std::vector<uchar>{10, 20, 30, 255}));
}

TEST_F(PtRenderBuffersTest, WriteReportsWhatItCannotWrite)
{
	testsupport::TempFolder folder("pt_display");
	ASSERT_TRUE(folder.Ok());
	BufferParams params = frame(2, 2);
	std::string error;

	DisplayBuffer empty(device.get());
	// Reset but never given a size by draw_set(), so there is no picture to write.
	empty.reset(device.get(), params);
	EXPECT_FALSE(empty.write(device.get(), folder.File("empty.png"), &error));
	EXPECT_FALSE(error.empty());

	DisplayBuffer half(device.get(), true);
	half.reset(device.get(), params);
	half.draw_set(2, 2);
	error.clear();
	// Half-float pixels are refused although the size is set, and the message has to name the
	// reason.
	EXPECT_FALSE(half.write(device.get(), folder.File("half.png"), &error));
	EXPECT_NE(error.find("half-float"), std::string::npos) << error;

	DisplayBuffer bytes(device.get());
	bytes.reset(device.get(), params);
	bytes.draw_set(2, 2);
	// The first path lies in a folder that does not exist; the second has an extension that no
	// image format claims.
	const char* bad[] = {"no_such_folder/x.png", "unknown.extension_nobody_has"};
	for (const char* name : bad) {
		// Cleared each time, so that a message left by the previous call cannot pass for this
		// one's.
		error.clear();
		EXPECT_FALSE(bytes.write(device.get(), folder.File(name), &error)) << name;
		EXPECT_FALSE(error.empty()) << name;
	}
	// The refusal comes without leaving a file behind.
	EXPECT_FALSE(std::filesystem::exists(folder.File("half.png")));
}

}  // namespace
}  // namespace zav
