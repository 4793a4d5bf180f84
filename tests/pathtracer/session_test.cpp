// The render session: batch and interactive runs with the stand-in kernel,
// tiles to the caller, the output file, pause, reset and cancel, kernel
// loading, requested features, and the tile hand-out and status texts.

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "AddressSpaceCap.h"
#include "SanitizedBuild.h"
#include "StandInKernel.h"
#include "TempFolder.h"
#include "device/device_kernel.h"
#include "render/session.h"
#include "scene/camera.h"
#include "scene/integrator.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "util/util_hash.h"
#include "util/util_path.h"
#include "util/util_thread.h"
#include "util/util_time.h"

namespace zav {
namespace {

// Opens the protected parts of a session to the tests.
class SessionProbe : public Session {
public:
	using Session::Session;
	using Session::last_update_time;
	using Session::tile_buffers;
	using Session::update_progressive_refine;
	using Session::update_status_time;
};

// The stand-in kernel with a path-trace entry that adds the frame row + 1
// per sample, so an image shows which way up it is.
void path_trace_by_row(KernelGlobals*, float* buffer, unsigned int* rng_state, int, int x, int y, int offset,
                       int stride)
{
	int index = offset + x + y * stride;
	buffer[index] += (float)(y + 1);
	if (rng_state) rng_state[index]++;
}

void install(void (*path_trace)(KernelGlobals*, float*, unsigned int*, int, int, int, int, int) = nullptr)
{
	KernelFunctions f = testing_kernel::functions();
	if (path_trace) f.path_trace = path_trace;
	kernel_functions_register(KERNEL_BUILD_PORTABLE, f);
	kernel_functions_register(KERNEL_BUILD_NATIVE, f);
}

// Waits for a condition the session thread brings about; gives up after a
// long while so a broken session fails instead of hanging.
bool eventually(const std::function<bool()>& condition)
{
	for (int i = 0; i < 30000; i++) {
		if (condition()) return true;
		time_sleep(0.001);
	}
	return condition();
}

std::pair<std::string, std::string> status_of(Session& session)
{
	std::string status, substatus;
	session.progress.get_status(status, substatus);
	return {status, substatus};
}

// The pixels of an image file written from a frame rendered by
// path_trace_by_row whose first channel does not read its row: row y (from
// the bottom) is y + 1, and the file's first row is the top one. -1 when
// the file cannot be read as a w x h picture.
int pixels_off_their_row(const std::string& path, int w, int h)
{
	auto in = OIIO::ImageInput::open(path);
	if (!in || in->spec().width != w || in->spec().height != h) return -1;
	std::vector<uchar> pixels((size_t)w * h * 4);
	if (!in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, pixels.data())) return -1;
	int wrong = 0;
	for (int row = 0; row < h; row++)
		for (int x = 0; x < w; x++)
			if (pixels[((size_t)row * w + x) * 4] != h - row) wrong++;
	return wrong;
}

BufferParams frame(int w, int h)
{
	BufferParams params;
	params.width = params.full_width = w;
	params.height = params.full_height = h;
	return params;
}

// Renders a 32 x 16 frame of four samples that the caller cancels, after
// cancel_after_tiles tiles are handed over or once cancel_at tile-samples
// are rendered (each 0 for none), and gives the sample count each tile was
// last handed over with.
std::multiset<int> cancelled_tile_samples(Session& session, int cancel_after_tiles, int cancel_at)
{
	Progress& progress = session.progress;
	std::mutex mutex;
	std::map<std::pair<int, int>, int> last;
	int handed = 0;
	session.write_render_tile_cb = [&](RenderTile& tile) {
		std::lock_guard<std::mutex> lock(mutex);
		last[{tile.x, tile.y}] = tile.sample;
		if (++handed == cancel_after_tiles) progress.set_cancel("Stopped by the caller");
	};
	if (cancel_at > 0)
		progress.set_cancel_callback([&progress, cancel_at] {
			if (progress.get_sample() >= cancel_at) progress.set_cancel("Stopped by the caller");
		});
	BufferParams buffer_params = frame(32, 16);
	session.reset(buffer_params, 4);
	session.start();
	session.wait();
	// The callbacks hold this function's locals: they go with them.
	session.write_render_tile_cb = nullptr;
	progress.set_cancel_callback(nullptr);
	std::multiset<int> held;
	for (const auto& tile : last) held.insert(tile.second);
	return held;
}

class PtSessionTest : public ::testing::Test {
protected:
	void SetUp() override { install(); }
	void TearDown() override { install(); }

	std::unique_ptr<SessionProbe> make(const SessionParams& params)
	{
		std::unique_ptr<SessionProbe> session(new SessionProbe(params));
		session->scene = new Scene(SceneParams(), params.device);
		return session;
	}
};

/* Batch renders */

TEST_F(PtSessionTest, BatchRenderHandsEveryTileOverOnce)
{
	SessionParams params;
	params.background = true;
	params.samples = 4;
	params.tile_size = make_int2(16, 16);
	params.threads = 0;
	auto session = make(params);
	EXPECT_EQ(session->buffers, nullptr);  // no output path: no frame buffers
	EXPECT_EQ(session->display, nullptr);

	std::mutex mutex;
	std::map<std::pair<int, int>, int> written;
	std::set<std::pair<int, int>> started;
	std::vector<std::string> faults;
	session->update_render_tile_cb = [&](RenderTile& tile) {
		std::lock_guard<std::mutex> lock(mutex);
		started.insert({tile.x, tile.y});
	};
	session->write_render_tile_cb = [&](RenderTile& tile) {
		std::lock_guard<std::mutex> lock(mutex);
		written[{tile.x, tile.y}]++;
		if (tile.sample != 4 || tile.w != 16 || tile.h != 16) faults.push_back("tile record");
		// Each pixel holds 1 + 2 + 3 + 4, and its seed moved on once per sample.
		RenderBuffers* b = tile.buffers;
		for (int i = 0; i < tile.w * tile.h; i++) {
			if (b->buffer[i] != 10.0f) faults.push_back("sum");
			int x = tile.x + i % tile.w, y = tile.y + i / tile.w;
			if (b->rng_state[i] != hash_int_2d(x, y) + 4) faults.push_back("seed");
		}
	};

	BufferParams buffer_params = frame(96, 64);
	session->reset(buffer_params, 4);
	session->start();
	session->wait();

	EXPECT_EQ(written.size(), 24u);
	for (const auto& tile : written) EXPECT_EQ(tile.second, 1);
	EXPECT_EQ(started.size(), 24u);
	EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
	EXPECT_EQ(status_of(*session), std::make_pair(std::string("Finished"), std::string("")));
	EXPECT_EQ(session->progress.get_sample(), 24 * 4);
	EXPECT_FALSE(session->progress.get_cancel());
}

// A progressive batch render without progressive refinement (as a scene
// description may ask for) renders one sample a pass, each tile into buffers
// of its own made for that pass: the caller gets every tile after every
// pass, with the count of the samples those buffers hold, so each reads the
// same as the first and not darker pass by pass.
TEST_F(PtSessionTest, ProgressiveBatchTilesComeWithTheSamplesTheirBuffersHold)
{
	install(path_trace_by_row);
	SessionParams params;
	params.background = true;
	params.progressive = true;
	params.samples = 3;
	params.tile_size = make_int2(8, 8);
	auto session = make(params);
	std::mutex mutex;
	std::map<std::pair<int, int>, int> writes;
	int wrong = 0, updates_off = 0;
	session->update_render_tile_cb = [&](RenderTile& tile) {
		std::lock_guard<std::mutex> lock(mutex);
		// a tile starts with nothing in its buffers
		if (tile.sample != 0) updates_off++;
	};
	session->write_render_tile_cb = [&](RenderTile& tile) {
		std::lock_guard<std::mutex> lock(mutex);
		writes[{tile.x, tile.y}]++;
		const BufferParams& p = tile.buffers->params;
		for (int y = 0; y < p.height; y++)
			for (int x = 0; x < p.width; x++)
				if (tile.sample < 1 || tile.buffers->buffer[y * p.width + x] / tile.sample != p.full_y + y + 1)
					wrong++;
	};
	BufferParams buffer_params = frame(20, 13);
	session->reset(buffer_params, 3);
	session->start();
	session->wait();
	session->update_render_tile_cb = nullptr;
	session->write_render_tile_cb = nullptr;

	EXPECT_EQ(status_of(*session).first, "Finished");
	ASSERT_EQ(writes.size(), 6u);  // 3 x 2 tiles
	for (const auto& tile : writes) EXPECT_EQ(tile.second, 3) << "once a pass";
	EXPECT_EQ(wrong, 0);
	EXPECT_EQ(updates_off, 0);
}

TEST_F(PtSessionTest, OutputPathWritesTheImageTopRowFirst)
{
	testsupport::TempFolder folder("pt_session");
	ASSERT_TRUE(folder.Ok());
	install(path_trace_by_row);

	SessionParams params;
	params.background = true;
	params.samples = 3;
	params.tile_size = make_int2(16, 16);
	params.output_path = folder.File("frame.png");
	{
		auto session = make(params);
		ASSERT_NE(session->buffers, nullptr);
		BufferParams buffer_params = frame(48, 32);
		session->reset(buffer_params, 3);
		session->start();
		session->wait();
		EXPECT_EQ(session->buffers->buffer[0], 3.0f);  // row 0, three samples of 1
	}

	auto in = OIIO::ImageInput::open(params.output_path);
	ASSERT_TRUE(in);
	ASSERT_EQ(in->spec().width, 48);
	ASSERT_EQ(in->spec().height, 32);
	ASSERT_EQ(in->spec().nchannels, 4);
	std::vector<uchar> pixels(48 * 32 * 4);
	ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, pixels.data()));
	// The sums divided by the three samples: row y reads y + 1; the file's
	// first row is the top row.
	for (int row = 0; row < 32; row++) {
		int y = 31 - row;
		ASSERT_EQ(pixels[(row * 48 + 7) * 4], y + 1) << "file row " << row;
	}
	EXPECT_EQ(pixels[3], 255);
}

TEST_F(PtSessionTest, ProgressiveRefineHandsAllTileBuffersOverAtTheEnd)
{
	SessionParams params;
	params.background = true;
	params.progressive = true;
	params.progressive_refine = true;
	params.samples = 3;
	params.tile_size = make_int2(8, 8);
	auto session = make(params);

	std::vector<RenderTile> writes;
	int updates = 0;
	session->update_render_tile_cb = [&](RenderTile& tile) {
		updates++;
		EXPECT_NE(tile.buffers, nullptr);
	};
	session->write_render_tile_cb = [&](RenderTile& tile) { writes.push_back(tile); };

	BufferParams buffer_params = frame(16, 8);
	session->reset(buffer_params, 3);
	session->start();
	session->wait();

	// The first pass goes out as an update, the last one as the write; the
	// tile callbacks see no single tiles.
	EXPECT_EQ(updates, 2);
	ASSERT_EQ(writes.size(), 2u);
	for (const RenderTile& tile : writes) {
		EXPECT_EQ(tile.sample, 3);
		EXPECT_EQ(tile.x + tile.w + tile.num_samples, 0);
		ASSERT_NE(tile.buffers, nullptr);
		EXPECT_EQ(tile.buffers->buffer[0], 6.0f);  // 1 + 2 + 3, one sample a pass
	}
}

TEST_F(PtSessionTest, CancelEndsTheRender)
{
	SessionParams params;
	params.background = true;
	params.samples = 4;
	params.tile_size = make_int2(8, 8);
	params.threads = 2;
	auto session = make(params);
	std::atomic<int> written(0);
	session->write_render_tile_cb = [&](RenderTile&) { written++; };
	Progress& progress = session->progress;
	progress.set_cancel_callback([&progress] {
		if (progress.get_sample() >= 8) progress.set_cancel("Stopped by the caller");
	});

	BufferParams buffer_params = frame(128, 128);
	session->reset(buffer_params, 4);
	session->start();
	session->wait();

	EXPECT_EQ(status_of(*session), std::make_pair(std::string("Cancel"), std::string("Stopped by the caller")));
	EXPECT_FALSE(progress.get_error());
	EXPECT_LT(written.load(), 256);
}

TEST_F(PtSessionTest, KernelLoadingFailureEndsWithTheMessage)
{
	KernelFunctions none = {};
	kernel_functions_register(KERNEL_BUILD_PORTABLE, none);
	kernel_functions_register(KERNEL_BUILD_NATIVE, none);

	SessionParams params;
	params.background = true;
	params.samples = 1;
	auto session = make(params);
	std::vector<std::string> statuses;
	session->progress.set_update_callback([&] { statuses.push_back(status_of(*session).first); });
	BufferParams buffer_params = frame(8, 8);
	session->reset(buffer_params, 1);
	session->start();
	session->wait();

	EXPECT_TRUE(session->progress.get_error());
	const std::string message = session->progress.get_error_message();
	EXPECT_FALSE(message.empty());
	EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Error"), statuses.end());
	EXPECT_EQ(status_of(*session), std::make_pair(std::string("Cancel"), message));
}

TEST_F(PtSessionTest, NoDeviceMeansNothingRuns)
{
	SessionParams params;
	params.device.type = DEVICE_CUDA;
	auto session = make(params);
	EXPECT_EQ(session->device, nullptr);
	EXPECT_EQ(session->buffers, nullptr);
	EXPECT_TRUE(session->progress.get_error());
	EXPECT_EQ(session->progress.get_error_message(), "No render device");

	BufferParams buffer_params = frame(8, 8);
	session->reset(buffer_params, 1);
	session->start();
	session->wait();
	DeviceDrawParams draw_params;
	EXPECT_FALSE(session->draw(buffer_params, draw_params));
}

TEST_F(PtSessionTest, WithoutAResetTheDefaultFrameIsApplied)
{
	SessionParams params;
	params.background = true;
	auto session = make(params);
	int written = 0;
	session->write_render_tile_cb = [&](RenderTile& tile) {
		written++;
		EXPECT_EQ(tile.w * tile.h, 1);  // an empty frame renders as one pixel
		EXPECT_EQ(tile.num_samples, 0);
	};
	session->start();
	session->wait();
	EXPECT_EQ(written, 1);
	EXPECT_EQ(status_of(*session).first, "Finished");
	EXPECT_EQ(session->progress.get_sample(), 0);
}

// An interactive render on a device made of two (here two processor
// devices) runs the loop that waits for the display after each pass: every
// pass is rendered, the last one too, before it shows "Done".
TEST_F(PtSessionTest, InteractiveRenderOnACombinedDeviceRendersEveryPass)
{
	install(path_trace_by_row);
	for (bool progressive : {false, true}) {
		SCOPED_TRACE(progressive ? "progressive" : "one pass");
		SessionParams params;
		params.progressive = progressive;
		params.samples = 3;
		params.tile_size = make_int2(4, 4);
		const DeviceInfo cpu = params.device;
		params.device.type = DEVICE_MULTI;
		params.device.id = "MULTI_CPU";
		params.device.multi_devices.push_back(cpu);
		params.device.multi_devices.push_back(cpu);
		auto session = make(params);
		BufferParams buffer_params = frame(13, 9);
		session->reset(buffer_params, 3);
		session->start();
		DeviceDrawParams draw_params;
		// The display is converted by draw, on this thread.
		ASSERT_TRUE(eventually([&] {
			session->draw(buffer_params, draw_params);
			return status_of(*session).first == "Done";
		})) << "status " << status_of(*session).first << " / " << status_of(*session).second;
		EXPECT_TRUE(session->draw(buffer_params, draw_params));
		EXPECT_EQ(session->progress.get_sample(), 12 * 3);  // 4 x 3 tiles, three samples each
		int wrong = 0;
		for (int y = 0; y < 9; y++)
			for (int x = 0; x < 13; x++)
				if (session->display->rgba_byte[y * 13 + x].x != y + 1) wrong++;
		EXPECT_EQ(wrong, 0);
	}
}

// The loop that waits for the display takes its resets at once, on the
// caller's thread: they make the frame's buffers anew on the device and plan
// the passes again while the render thread plans its next pass and brings
// the scene (here of a new camera size each time) to the same device. Resets
// of many sizes while it renders leave it whole, and the last one is
// rendered right, every pass.
TEST_F(PtSessionTest, ResetsWhileACombinedDeviceRendersInteractivelyTakeTurnsWithThePasses)
{
	install(path_trace_by_row);
	SessionParams params;
	params.progressive = true;
	params.tile_size = make_int2(4, 4);
	const DeviceInfo cpu = params.device;
	params.device.type = DEVICE_MULTI;
	params.device.id = "MULTI_CPU";
	params.device.multi_devices.push_back(cpu);
	params.device.multi_devices.push_back(cpu);
	auto session = make(params);
	BufferParams first = frame(33, 21);
	session->reset(first, INT_MAX);
	session->start();
	DeviceDrawParams draw_params;
	for (int i = 0; i < 300; i++) {
		BufferParams next = frame(20 + i % 17, 10 + i % 13);
		session->reset(next, (i % 3) ? INT_MAX : 2);
		session->draw(next, draw_params);
	}
	BufferParams last = frame(15, 11);
	session->reset(last, 3);
	ASSERT_TRUE(eventually([&] {
		session->draw(last, draw_params);
		return status_of(*session) == std::make_pair(std::string("Done"), std::string("Path Tracing Sample 3/3"));
	})) << "status " << status_of(*session).first << " / " << status_of(*session).second;
	EXPECT_TRUE(session->draw(last, draw_params));
	EXPECT_FALSE(session->progress.get_error()) << session->progress.get_error_message();
	int wrong = 0;
	for (int y = 0; y < 11; y++)
		for (int x = 0; x < 15; x++)
			if (session->display->rgba_byte[y * 15 + x].x != y + 1) wrong++;
	EXPECT_EQ(wrong, 0);
}

// A frame of no pixels (the default one when no reset came, a viewport of
// no width or height) still gets a pass of one pixel; frame-sized buffers
// hold none, so nothing renders into them or converts them for display.
TEST_F(PtSessionTest, AFrameOfNoPixelsRendersNothingIntoTheFrameBuffers)
{
	struct Case {
		const char* what;
		bool background, progressive, reset;
		int width, height, samples;
	};
	const Case cases[] = {
	    {"interactive, no reset", false, false, false, 0, 0, 0},
	    {"interactive, no width", false, false, true, 0, 8, 4},
	    {"interactive progressive, no height", false, true, true, 8, 0, 3},
	    {"batch with an output file, no width", true, false, true, 0, 8, 2},
	};
	testsupport::TempFolder folder("pt_session_no_pixels");
	ASSERT_TRUE(folder.Ok());
	int n = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		SessionParams params;
		params.background = c.background;
		params.progressive = c.progressive;
		params.samples = c.samples;
		if (c.background) params.output_path = folder.File("frame" + std::to_string(n++) + ".png");
		int tiles = 0;
		{
			auto session = make(params);
			session->write_render_tile_cb = [&](RenderTile&) { tiles++; };
			BufferParams buffer_params = frame(c.width, c.height);
			if (c.reset) session->reset(buffer_params, c.samples);
			session->start();
			if (c.background) {
				session->wait();
				EXPECT_EQ(status_of(*session).first, "Finished");
			}
			else {
				EXPECT_TRUE(eventually([&] { return status_of(*session).first == "Done"; }));
				DeviceDrawParams draw_params;
				EXPECT_FALSE(session->draw(buffer_params, draw_params));
			}
			EXPECT_FALSE(session->progress.get_error()) << session->progress.get_error_message();
			EXPECT_EQ(session->progress.get_sample(), 0);
		}
		EXPECT_EQ(tiles, 0);
		if (c.background) {
			EXPECT_FALSE(path_exists(params.output_path));
		}
	}
}

/* Interactive renders */

TEST_F(PtSessionTest, InteractiveRenderPausesFinishesAndResets)
{
	SessionParams params;
	params.progressive = true;
	params.samples = 3;
	params.tile_size = make_int2(8, 8);
	auto session = make(params);
	ASSERT_NE(session->display, nullptr);

	BufferParams buffer_params = frame(16, 16);
	session->reset(buffer_params, 3);
	EXPECT_FALSE(session->ready_to_reset());  // for 0.1 s after a reset
	session->set_pause(true);
	session->start();

	ASSERT_TRUE(eventually([&] { return status_of(*session).first == "Paused"; }));
	EXPECT_EQ(status_of(*session).second, "Path Tracing Sample 1/3");
	EXPECT_EQ(session->progress.get_sample(), 0);

	session->set_pause(false);
	ASSERT_TRUE(eventually([&] { return status_of(*session).first == "Done"; }));
	EXPECT_EQ(status_of(*session).second, "Path Tracing Sample 3/3");
	EXPECT_EQ(session->progress.get_sample(), 3 * 4);

	// The converted image of the size asked for is drawn; another size is not.
	DeviceDrawParams draw_params;
	EXPECT_TRUE(session->draw(buffer_params, draw_params));
	BufferParams other = frame(8, 8);
	EXPECT_FALSE(session->draw(other, draw_params));
	// Every pixel got 1 + 2 + 3, converted with scale 1 / 3.
	EXPECT_EQ(session->display->rgba_byte[5].x, 2);

	// A reset while done wakes the thread, which renders the new size.
	session->reset(other, 2);
	ASSERT_TRUE(eventually([&] {
		return status_of(*session) == std::make_pair(std::string("Done"), std::string("Path Tracing Sample 2/2"));
	}));
	EXPECT_TRUE(session->draw(other, draw_params));
	EXPECT_FALSE(session->draw(buffer_params, draw_params));
	EXPECT_EQ(session->buffers->params.width, 8);
	// Destruction wakes the waiting thread and ends it.
}

TEST_F(PtSessionTest, OnlyTheLastOfQuickResetsIsApplied)
{
	SessionParams params;
	params.progressive = true;
	params.samples = 1;
	params.tile_size = make_int2(8, 8);
	auto session = make(params);
	BufferParams first = frame(32, 32), second = frame(24, 8);
	session->reset(first, 5);
	session->reset(second, 1);
	session->start();
	ASSERT_TRUE(eventually([&] { return status_of(*session).first == "Done"; }));
	EXPECT_EQ(session->buffers->params.width, 24);
	EXPECT_EQ(session->buffers->params.height, 8);
	EXPECT_EQ(session->progress.get_sample(), 3);  // three tiles, one sample
}

TEST_F(PtSessionTest, CancelWhilePausedWaitsForTheWakeUp)
{
	SessionParams params;
	params.progressive = true;
	params.tile_size = make_int2(8, 8);
	auto session = make(params);
	BufferParams buffer_params = frame(8, 8);
	session->reset(buffer_params, INT_MAX);
	session->set_pause(true);
	session->start();
	ASSERT_TRUE(eventually([&] { return status_of(*session).first == "Paused"; }));
	// Unbounded samples: no total in the text.
	EXPECT_EQ(status_of(*session).second, "Path Tracing Sample 1");

	session->progress.set_cancel("Cancelled");
	time_sleep(0.02);
	EXPECT_EQ(status_of(*session).first, "Paused");
	session->set_pause(false);
	session->wait();
	EXPECT_EQ(status_of(*session), std::make_pair(std::string("Cancel"), std::string("Cancelled")));
}

TEST_F(PtSessionTest, OutdatedDisplayDrawsButSaysSo)
{
	SessionParams params;
	params.progressive = true;
	params.samples = 1;
	params.tile_size = make_int2(8, 8);
	params.text_timeout = 0.0;
	auto session = make(params);
	BufferParams buffer_params = frame(8, 8);
	session->reset(buffer_params, 1);
	session->start();
	ASSERT_TRUE(eventually([&] { return status_of(*session).first == "Done"; }));
	DeviceDrawParams draw_params;
	EXPECT_TRUE(session->draw(buffer_params, draw_params));

	// A reset while paused stays pending: the display shows the old image.
	session->set_pause(true);
	session->reset(buffer_params, 2);
	ASSERT_TRUE(eventually([&] { return status_of(*session).first == "Paused"; }));
	time_sleep(0.002);
	EXPECT_FALSE(session->draw(buffer_params, draw_params));
	EXPECT_TRUE(session->display->draw_ready());

	session->set_pause(false);
	ASSERT_TRUE(eventually([&] {
		return status_of(*session) == std::make_pair(std::string("Done"), std::string("Path Tracing Sample 2/2"));
	}));
	EXPECT_TRUE(session->draw(buffer_params, draw_params));
}

TEST_F(PtSessionTest, SceneUpdateSizesTheCameraAndCountsSamples)
{
	for (int pattern : {0, 1}) {
		SCOPED_TRACE(pattern);
		SessionParams params;
		params.background = true;
		params.progressive = true;
		params.samples = 3;
		params.start_resolution = 4;
		params.tile_size = make_int2(8, 8);
		auto session = make(params);
		session->scene->integrator->sampling_pattern = pattern;
		std::vector<std::pair<int, int>> sizes;  // camera size and divider per pass
		session->progress.set_update_callback([&] {
			Camera* camera = session->scene->camera;
			if (sizes.empty() || sizes.back() != std::make_pair(camera->width, camera->resolution))
				sizes.push_back({camera->width, camera->resolution});
		});
		BufferParams buffer_params = frame(16, 8);
		session->reset(buffer_params, 3);
		session->start();
		session->wait();

		// 16 x 8 with a bound of 4 x 4 pixels: divider 4, first pass at 2.
		EXPECT_EQ(sizes.back(), std::make_pair(16, 1));
		EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::make_pair(8, 2)), sizes.end());
		EXPECT_EQ(session->scene->camera->height, 8);
		// Multi-jitter sampling needs the sample count.
		EXPECT_EQ(session->scene->integrator->aa_samples, pattern == 1 ? 3 : 0);
	}
}

/* Kernel features */

TEST_F(PtSessionTest, RequestedFeaturesAreWidestForInteractiveRenders)
{
	for (bool background : {true, false}) {
		SessionParams params;
		params.background = background;
		params.experimental = true;
		auto session = make(params);
		DeviceRequestedFeatures features = session->get_requested_device_features();
		EXPECT_TRUE(features.experimental);
		EXPECT_EQ(features.max_closure, background ? 1 : 64);  // 1: never below the start value
		EXPECT_EQ(features.max_nodes_group, background ? 0 : 3);
		EXPECT_EQ(features.nodes_features, background ? 0 : 7);
		EXPECT_FALSE(features.use_hair);
		EXPECT_FALSE(features.use_baking);
		EXPECT_FALSE(features.use_integrator_branched);  // the default method is "path"
	}
}

/* Tiles and status */

TEST_F(PtSessionTest, StatusTextOfTilesAndSamples)
{
	struct {
		const char* what;
		int counted;  // tile-samples counted so far
		const char* expect;
	} cases[] = {
	    {"remaining 15 is not below 10", 25, "Path Tracing Tile 3/4"},
	    {"remaining 5: the sample shows", 35, "Path Tracing Tile 3/4, Sample 5/10"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		SessionParams params;
		params.background = true;
		auto session = make(params);
		session->tile_manager.num_samples = 10;
		session->tile_manager.state.num_tiles = 4;
		session->tile_manager.state.num_rendered_tiles = 3;
		session->tile_manager.state.sample = 0;
		for (int i = 0; i < c.counted; i++) session->progress.increment_sample();
		session->update_status_time();
		EXPECT_EQ(status_of(*session), std::make_pair(std::string(c.expect), std::string("")));
	}
}

TEST_F(PtSessionTest, StatusTextOfPasses)
{
	struct {
		const char* what;
		bool progressive;
		int samples;
		int sample;
		int tiles, rendered;
		bool pause, done;
		std::pair<std::string, std::string> expect;
	} cases[] = {
	    {"unbounded progressive", true, INT_MAX, 4, 1, 1, false, false, {"Path Tracing Sample 5", ""}},
	    {"bounded progressive", true, 10, 4, 1, 1, false, false, {"Path Tracing Sample 5/10", ""}},
	    {"paused", true, 10, 4, 1, 1, true, false, {"Paused", "Path Tracing Sample 5/10"}},
	    {"done", true, 10, 9, 1, 1, false, true, {"Done", "Path Tracing Sample 10/10"}},
	    {"a single tile shows its sample", false, 10, 0, 1, 1, false, false,
	     {"Path Tracing Tile 1/1, Sample 0/10", ""}},
	    // An unbounded count over many tiles must not overflow.
	    {"unbounded tiles", false, INT_MAX, 0, 16, 2, false, false, {"Path Tracing Tile 2/16", ""}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		SessionParams params;
		params.progressive = c.progressive;
		auto session = make(params);
		session->tile_manager.num_samples = c.samples;
		session->tile_manager.state.sample = c.sample;
		session->tile_manager.state.num_tiles = c.tiles;
		session->tile_manager.state.num_rendered_tiles = c.rendered;
		session->update_status_time(c.pause, c.done);
		EXPECT_EQ(status_of(*session), c.expect);
	}
}

TEST_F(PtSessionTest, TileBuffersGrowForLargerPasses)
{
	SessionParams params;
	params.background = true;
	params.progressive_refine = true;
	params.tile_size = make_int2(8, 8);
	auto session = make(params);

	BufferParams small = frame(8, 8);
	session->tile_manager.reset(small, 1);
	ASSERT_TRUE(session->tile_manager.next());
	RenderTile tile;
	ASSERT_TRUE(session->acquire_tile(session->device, tile));
	ASSERT_EQ(session->tile_buffers.size(), 1u);

	// A larger pass without a reset: its last tile lies beyond the list.
	BufferParams large = frame(16, 16);
	session->tile_manager.reset(large, 1);
	ASSERT_TRUE(session->tile_manager.next());
	int acquired = 0;
	while (session->acquire_tile(session->device, tile)) {
		acquired++;
		ASSERT_NE(tile.buffers, nullptr);
		EXPECT_EQ(tile.buffers->params.width, 8);
		tile.sample = tile.start_sample + 1;  // as its worker leaves it
		session->release_tile(tile);  // kept for the render
	}
	EXPECT_EQ(acquired, 4);
	EXPECT_EQ(session->tile_buffers.size(), 4u);

	// Not yet time for an update: nothing goes out.
	int updates = 0;
	session->update_render_tile_cb = [&](RenderTile&) { updates++; };
	session->tile_manager.state.sample = 1;
	session->last_update_time = time_dt();
	EXPECT_FALSE(session->update_progressive_refine(false));
	// A cancel writes them all, each with the one sample it got (the pass
	// said to be next never ran).
	int writes = 0;
	session->write_render_tile_cb = [&](RenderTile& t) {
		writes++;
		EXPECT_EQ(t.sample, 1);
	};
	EXPECT_TRUE(session->update_progressive_refine(true));
	EXPECT_EQ(writes, 4);
	EXPECT_EQ(updates, 0);
}

TEST_F(PtSessionTest, FrameBuffersTakeTilesInInteractiveRenders)
{
	SessionParams params;
	params.tile_size = make_int2(8, 8);
	auto session = make(params);
	ASSERT_NE(session->buffers, nullptr);
	BufferParams buffer_params = frame(16, 8);
	session->buffers->reset(session->device, buffer_params);
	session->tile_manager.reset(buffer_params, 1);
	ASSERT_TRUE(session->tile_manager.next());

	std::vector<int> xs;
	RenderTile tile;
	while (session->acquire_tile(session->device, tile)) {
		EXPECT_EQ(tile.buffers, session->buffers);
		EXPECT_EQ(tile.buffer, session->buffers->buffer.device_pointer);
		EXPECT_EQ(tile.stride, 16);
		EXPECT_EQ(tile.num_samples, 1);
		xs.push_back(tile.x);
		session->release_tile(tile);
	}
	EXPECT_EQ(xs.size(), 2u);
	EXPECT_EQ(session->tile_buffers.size(), 0u);

	// After a cancel no further tiles are handed out.
	session->tile_manager.reset(buffer_params, 1);
	ASSERT_TRUE(session->tile_manager.next());
	session->progress.set_cancel("stop");
	EXPECT_FALSE(session->acquire_tile(session->device, tile));
}

TEST_F(PtSessionTest, ProgressiveRefineFinishesTheCancelledPass)
{
	SessionParams params;
	params.background = true;
	params.progressive_refine = true;
	params.tile_size = make_int2(8, 8);
	auto session = make(params);
	BufferParams buffer_params = frame(16, 8);
	session->tile_manager.reset(buffer_params, 1);
	ASSERT_TRUE(session->tile_manager.next());
	session->progress.set_cancel("stop");

	RenderTile tile;
	int acquired = 0;
	while (session->acquire_tile(session->device, tile)) acquired++;
	EXPECT_EQ(acquired, 2);

	// Entries of tiles never rendered go out as null.
	session->tile_buffers.push_back(nullptr);
	std::vector<RenderBuffers*> written;
	session->write_render_tile_cb = [&](RenderTile& t) { written.push_back(t.buffers); };
	EXPECT_TRUE(session->update_progressive_refine(true));
	ASSERT_EQ(written.size(), 3u);
	EXPECT_NE(written[0], nullptr);
	EXPECT_EQ(written[2], nullptr);
}

// A reset from the caller cancels the device's pass, but the session thread
// may start the next pass before the reset gets to the buffers; a tile of
// that pass is rendering into its kept buffers (here one taken, as a worker
// takes it, after the cancel). The reset must leave them to it: they go
// when the session applies the reset, with the device idle. The render
// afterwards starts over in buffers of its own.
TEST_F(PtSessionTest, AResetLeavesTheTileBuffersOfARenderingTileAlone)
{
	SessionParams params;
	params.background = true;
	params.progressive = true;
	params.progressive_refine = true;
	params.samples = 2;
	params.tile_size = make_int2(8, 8);
	auto session = make(params);
	BufferParams buffer_params = frame(16, 8);
	session->tile_manager.reset(buffer_params, 2);
	ASSERT_TRUE(session->tile_manager.next());
	RenderTile tile;
	ASSERT_TRUE(session->acquire_tile(session->device, tile));
	RenderBuffers* rendering = tile.buffers;
	ASSERT_NE(rendering, nullptr);

	session->reset(buffer_params, 2);
	ASSERT_EQ(session->tile_buffers.size(), 2u);
	EXPECT_NE(std::find(session->tile_buffers.begin(), session->tile_buffers.end(), rendering),
	          session->tile_buffers.end());
	// The worker goes on with its tile.
	rendering->buffer[0] += 1.0f;
	session->release_tile(tile);

	// The session applies the reset: the render starts over.
	std::vector<RenderTile> writes;
	session->write_render_tile_cb = [&](RenderTile& t) { writes.push_back(t); };
	session->start();
	session->wait();
	ASSERT_EQ(writes.size(), 2u);
	for (const RenderTile& t : writes) {
		ASSERT_NE(t.buffers, nullptr);
		EXPECT_EQ(t.sample, 2);
		EXPECT_EQ(t.buffers->buffer[0], 3.0f);  // 1 + 2, none of the pass before the reset
	}
}

// A cancel cuts the pass short for the tiles not done yet (with one worker,
// the tiles after the one the cancel came in): each kept tile is handed
// over with the samples it holds, so that its sum over its count is the
// picture, not a darker one averaged over samples it never got. The stand-in
// kernel adds s + 1 at sample s, so a tile of n samples holds n(n + 1) / 2.
TEST_F(PtSessionTest, ACancelledPassHandsEachTileOverWithTheSamplesItHolds)
{
	struct Case {
		const char* name;
		bool progressive;  // one sample a pass, or every sample in one pass
		int samples;
		int cancel_at;  // samples rendered over all tiles
		std::multiset<int> expected;  // the written tiles' sample counts
	};
	const Case cases[] = {
	    {"the second pass cut after its first tile", true, 3, 3, {1, 2}},
	    {"the single pass cut in its second tile", false, 4, 6, {2, 4}},
	    {"a pass that ends as the cancel comes", true, 3, 2, {1, 1}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		SessionParams params;
		params.background = true;
		params.progressive = c.progressive;
		params.progressive_refine = true;
		params.samples = c.samples;
		params.tile_size = make_int2(8, 8);
		params.threads = 1;
		auto session = make(params);
		Progress& progress = session->progress;
		const int cancel_at = c.cancel_at;
		progress.set_cancel_callback([&progress, cancel_at] {
			if (progress.get_sample() >= cancel_at) progress.set_cancel("Stopped by the caller");
		});
		std::multiset<int> counts;
		int inconsistent = 0;
		session->write_render_tile_cb = [&](RenderTile& t) {
			ASSERT_NE(t.buffers, nullptr);
			counts.insert(t.sample);
			const BufferParams& p = t.buffers->params;
			for (int i = 0; i < p.width * p.height; i++)
				if (t.buffers->buffer[i] != t.sample * (t.sample + 1) / 2.0f) inconsistent++;
		};
		BufferParams buffer_params = frame(16, 8);
		session->reset(buffer_params, c.samples);
		session->start();
		session->wait();
		EXPECT_EQ(counts, c.expected);
		EXPECT_EQ(inconsistent, 0);
	}
}

// What the screen shows is the sum divided by the samples the frame holds,
// whether they came one a pass or all in a single pass.
TEST_F(PtSessionTest, InteractiveDisplayIsScaledByTheSamplesItHolds)
{
	struct Case {
		bool progressive;
		int samples;
		int width, height;
	};
	const Case cases[] = {
	    {false, 4, 24, 17},  // one pass of four samples over several odd tiles
	    {false, 1, 1, 1},
	    {false, 3, 8, 8},
	    {true, 3, 24, 17},
	};
	install(path_trace_by_row);
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << (c.progressive ? "progressive " : "one pass ") << c.samples << " samples, "
		                                << c.width << "x" << c.height);
		SessionParams params;
		params.progressive = c.progressive;
		params.samples = c.samples;
		params.tile_size = make_int2(8, 8);
		auto session = make(params);
		BufferParams buffer_params = frame(c.width, c.height);
		session->reset(buffer_params, c.samples);
		session->start();
		ASSERT_TRUE(eventually([&] { return status_of(*session).first == "Done"; }));
		DeviceDrawParams draw_params;
		EXPECT_TRUE(session->draw(buffer_params, draw_params));
		ASSERT_EQ(session->display->rgba_byte.size(), (size_t)(c.width * c.height));
		// Row y adds y + 1 per sample, so every pixel of the row reads y + 1.
		int wrong = 0;
		for (int y = 0; y < c.height; y++)
			for (int x = 0; x < c.width; x++)
				if (session->display->rgba_byte[y * c.width + x].x != y + 1) wrong++;
		EXPECT_EQ(wrong, 0) << "row 0 reads " << (int)session->display->rgba_byte[0].x;
	}
}

// An interactive render cancelled part way through a pass shows every tile
// scaled by the samples it holds: the tile the last pass never reached, or
// cut short, reads as bright as its neighbour. One worker renders the two
// tiles of the frame one after the other; the cancel comes from the tile
// hand-over or from the sample count.
TEST_F(PtSessionTest, InteractiveDisplayOfACancelledPassScalesEachTileByItsOwnSamples)
{
	struct Case {
		const char* what;
		bool progressive;
		int cancel_after_tiles;  // tiles handed over when the caller cancels, or 0
		int cancel_at;           // or tile-samples rendered when it cancels, or 0
		int first, second;       // the samples the two tiles then hold
	};
	const Case cases[] = {
	    {"one sample a pass, cancelled after the first tile of the second pass", true, 3, 0, 2, 1},
	    {"one pass of four samples, cancelled half way through the second tile", false, 0, 6, 4, 2},
	};
	install(path_trace_by_row);
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		SessionParams params;
		params.progressive = c.progressive;
		params.samples = 4;
		params.threads = 1;
		params.tile_size = make_int2(16, 16);
		auto session = make(params);
		ASSERT_NE(session->display, nullptr);
		const std::multiset<int> held = cancelled_tile_samples(*session, c.cancel_after_tiles, c.cancel_at);
		EXPECT_EQ(status_of(*session).first, "Cancel");
		EXPECT_EQ(held, std::multiset<int>({c.first, c.second}));
		ASSERT_TRUE(session->display->draw_ready());
		ASSERT_EQ(session->display->rgba_byte.size(), (size_t)(32 * 16));
		// Row y adds y + 1 per sample, so every pixel of the row reads y + 1.
		int wrong = 0;
		for (int y = 0; y < 16; y++)
			for (int x = 0; x < 32; x++)
				if (session->display->rgba_byte[y * 32 + x].x != y + 1) wrong++;
		EXPECT_EQ(wrong, 0) << "the top right pixel reads " << (int)session->display->rgba_byte[15 * 32 + 31].x;
	}
}

// The image file is the sum divided by the samples the frame holds: those
// of the reset that planned it, whatever count the session was made with.
TEST_F(PtSessionTest, WrittenImageIsScaledByTheSamplesOfTheReset)
{
	struct Case {
		bool progressive;
		int made_with, reset_with;
	};
	const Case cases[] = {
	    {false, 2, 8},  // made for fewer: the picture would be four times too bright
	    {false, 8, 2},
	    {false, INT_MAX, 3},
	    {true, 2, 6},
	    {true, 5, 5},
	};
	testsupport::TempFolder folder("pt_session_reset_samples");
	ASSERT_TRUE(folder.Ok());
	install(path_trace_by_row);
	int n = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << (c.progressive ? "progressive, " : "one pass, ") << "made with "
		                                << c.made_with << " samples, reset with " << c.reset_with);
		SessionParams params;
		params.background = true;
		params.progressive = c.progressive;
		params.samples = c.made_with;
		params.tile_size = make_int2(8, 8);
		params.output_path = folder.File("frame" + std::to_string(n++) + ".png");
		{
			auto session = make(params);
			BufferParams buffer_params = frame(20, 12);
			session->reset(buffer_params, c.reset_with);
			session->start();
			session->wait();
			EXPECT_EQ(status_of(*session).first, "Finished");
		}
		EXPECT_EQ(pixels_off_their_row(params.output_path, 20, 12), 0);
	}
}

// A cancelled render leaves its last tiles with fewer samples than the pass
// planned: the image file scales every tile by the samples it holds, as the
// tiles handed to the caller are, so none of them is written darker. One
// worker renders the two tiles of the frame one after the other.
TEST_F(PtSessionTest, WrittenImageOfACancelledRenderScalesEachTileByItsOwnSamples)
{
	struct Case {
		const char* what;
		bool progressive;
		int cancel_at;        // tile-samples rendered when the caller cancels
		int first, second;    // the samples the two tiles then hold
	};
	const Case cases[] = {
	    {"one pass of four samples, cancelled half way through the second tile", false, 6, 4, 2},
	    {"one sample a pass, cancelled in the second pass", true, 3, 2, 1},
	};
	testsupport::TempFolder folder("pt_session_cancel_image");
	ASSERT_TRUE(folder.Ok());
	install(path_trace_by_row);
	int n = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		SessionParams params;
		params.background = true;
		params.progressive = c.progressive;
		params.samples = 4;
		params.threads = 1;
		params.tile_size = make_int2(16, 16);
		params.output_path = folder.File("frame" + std::to_string(n++) + ".png");
		std::multiset<int> held;
		{
			auto session = make(params);
			held = cancelled_tile_samples(*session, 0, c.cancel_at);
			EXPECT_EQ(status_of(*session).first, "Cancel");
		}
		EXPECT_EQ(held, std::multiset<int>({c.first, c.second}));
		EXPECT_EQ(pixels_off_their_row(params.output_path, 32, 16), 0);
	}
}

// A frame whose buffers cannot be made (larger than any address space, or
// of a negative width, which asks for as much) ends the render with the
// reason instead of ending the process; no image is written for it.
TEST_F(PtSessionTest, AFrameWhoseBuffersCannotBeMadeEndsTheRenderWithTheReason)
{
	struct Case {
		const char* what;
		bool background;
		int width, height;
	};
	const Case cases[] = {
	    {"batch, larger than any memory", true, 1 << 24, 1 << 24},
	    {"batch, a negative width", true, -5, 8},
	    {"interactive, larger than any memory", false, 1 << 24, 1 << 24},
	};
	testsupport::TempFolder folder("pt_session_no_memory");
	ASSERT_TRUE(folder.Ok());
	int n = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		SessionParams params;
		params.background = c.background;
		params.samples = 2;
		if (c.background) params.output_path = folder.File("frame" + std::to_string(n++) + ".png");
		std::atomic<int> tiles(0);
		{
			auto session = make(params);
			session->write_render_tile_cb = [&](RenderTile&) { tiles++; };
			BufferParams buffer_params = frame(c.width, c.height);
			buffer_params.full_width = std::abs(c.width);
			session->reset(buffer_params, 2);
			session->start();
			if (!c.background) {
				ASSERT_TRUE(eventually([&] { return session->progress.get_cancel(); }));
			}
			session->wait();
			EXPECT_TRUE(session->progress.get_error());
			EXPECT_EQ(session->progress.get_error_message(), "Out of memory");
			EXPECT_EQ(status_of(*session), std::make_pair(std::string("Cancel"), std::string("Out of memory")));
			EXPECT_EQ(session->buffers->buffer.size(), 0u);
		}
		EXPECT_EQ(tiles.load(), 0);
		if (c.background) {
			EXPECT_FALSE(path_exists(params.output_path));
		}
	}
}

// The lowest and highest buffer element the kernel was sent to, found as the
// render kernel finds a pixel (the offset widened before it is added).
std::atomic<long> sLowestIndex(0), sHighestIndex(0);

void path_trace_noting_index(KernelGlobals*, float* buffer, unsigned int*, int, int x, int y, int offset, int stride)
{
	const long index = (long)offset + x + (long)y * stride;
	long seen = sLowestIndex.load();
	while (index < seen && !sLowestIndex.compare_exchange_weak(seen, index)) {
	}
	seen = sHighestIndex.load();
	while (index > seen && !sHighestIndex.compare_exchange_weak(seen, index)) {
	}
	if (index >= 0 && index < 64 * 64) buffer[index] += (float)(y + 1);
}

// A pixel is found by an int offset of its buffer: the row a frame (or a
// tile) starts at times its width. A crop low in a frame so large that this
// passes the int range would be rendered outside its buffers; it ends the
// render with the reason instead, while a crop whose offsets fit renders
// within its buffers.
TEST_F(PtSessionTest, ACropWhoseOffsetsPassTheIntRangeEndsTheRenderWithTheReason)
{
	struct Case {
		const char* what;
		bool frame_buffers;
		int full_width, full_height, full_y, width, height;
		bool fits;
	};
	const Case cases[] = {
	    {"frame buffers, a crop at row 32769 of a 65536-wide frame", true, 65536, 40000, 32769, 65536, 2, false},
	    {"frame buffers, a crop at row 32000 of a 65536-wide frame", true, 65536, 40000, 32000, 65536, 1, true},
	    {"tile buffers, a crop near the foot of a frame 40 million rows tall", false, 64, 40000000, 39999990, 64, 8,
	     false},
	    {"tile buffers, a crop 30 million rows down", false, 64, 40000000, 30000000, 64, 8, true},
	};
	install(path_trace_noting_index);
	testsupport::TempFolder folder("pt_session_offsets");
	ASSERT_TRUE(folder.Ok());
	int n = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		sLowestIndex = LONG_MAX;
		sHighestIndex = LONG_MIN;
		SessionParams params;
		params.background = true;
		params.samples = 1;
		params.tile_size = make_int2(64, 64);
		if (c.frame_buffers) params.output_path = folder.File("crop" + std::to_string(n++) + ".png");
		std::atomic<int> tiles(0);
		{
			auto session = make(params);
			session->write_render_tile_cb = [&](RenderTile&) { tiles++; };
			BufferParams buffer_params;
			buffer_params.full_width = c.full_width;
			buffer_params.full_height = c.full_height;
			buffer_params.full_y = c.full_y;
			buffer_params.width = c.width;
			buffer_params.height = c.height;
			session->reset(buffer_params, 1);
			session->start();
			session->wait();
			if (c.fits) {
				EXPECT_FALSE(session->progress.get_error()) << session->progress.get_error_message();
			}
			else {
				EXPECT_TRUE(session->progress.get_error());
				EXPECT_EQ(session->progress.get_error_message(), "Frame too large");
			}
		}
		if (c.fits) {
			// Every pixel lay inside the buffers it was rendered into.
			const long elements = c.frame_buffers ? (long)c.width * c.height : 64L * 64L;
			EXPECT_GE(sLowestIndex.load(), 0);
			EXPECT_LT(sHighestIndex.load(), elements);
			if (!c.frame_buffers) {
				EXPECT_GT(tiles.load(), 0);
			}
		}
		else {
			EXPECT_EQ(sHighestIndex.load(), LONG_MIN) << "nothing is rendered";
			EXPECT_EQ(tiles.load(), 0);
			if (c.frame_buffers) {
				EXPECT_FALSE(path_exists(params.output_path));
			}
		}
	}
}

// Whatever the count of worker threads, down to none at all (a count below
// zero from a settings file starts none), every tile is rendered once with
// all its samples and the image file holds them.
TEST_F(PtSessionTest, BatchRenderIsWholeWithAnyThreadCount)
{
	testsupport::TempFolder folder("pt_session_threads");
	ASSERT_TRUE(folder.Ok());
	install(path_trace_by_row);
	for (int threads : {-1, 1, 3}) {
		SCOPED_TRACE(testing::Message() << threads << " threads");
		SessionParams params;
		params.background = true;
		params.samples = 2;
		params.threads = threads;
		params.tile_size = make_int2(8, 8);
		params.output_path = folder.File("threads" + std::to_string(threads + 1) + ".png");
		std::vector<int> pixel_sums;
		{
			auto session = make(params);
			std::mutex mutex;
			std::map<std::pair<int, int>, int> written;
			session->write_render_tile_cb = [&](RenderTile& tile) {
				std::lock_guard<std::mutex> lock(mutex);
				written[{tile.x, tile.y}]++;
			};
			BufferParams buffer_params = frame(20, 13);
			session->reset(buffer_params, 2);
			session->start();
			session->wait();
			EXPECT_EQ(status_of(*session).first, "Finished");
			EXPECT_EQ(written.size(), 6u);  // 3 x 2 tiles
			for (const auto& tile : written) EXPECT_EQ(tile.second, 1);
			int wrong = 0;
			for (int y = 0; y < 13; y++)
				for (int x = 0; x < 20; x++)
					if (session->buffers->buffer[y * 20 + x] != 2.0f * (y + 1)) wrong++;
			EXPECT_EQ(wrong, 0);
		}
		EXPECT_EQ(pixels_off_their_row(params.output_path, 20, 13), 0);
	}
}

// Two batch renders at once, each with its own scene, frame, sample count,
// tile size, thread count and output file, share the worker threads and
// the kernel but nothing of what they render: each frame holds its own
// samples on every pixel and each file reads its own rows.
TEST_F(PtSessionTest, TwoRendersAtOnceKeepTheirFramesApart)
{
	testsupport::TempFolder folder("pt_session_two");
	ASSERT_TRUE(folder.Ok());
	install(path_trace_by_row);
	struct Render {
		int width, height, samples, tile, threads;
		std::string file;
	} renders[] = {{31, 17, 3, 4, 2, folder.File("first.png")}, {19, 29, 5, 5, 6, folder.File("second.png")}};
	{
		std::vector<std::unique_ptr<SessionProbe>> sessions;
		for (const Render& r : renders) {
			SessionParams params;
			params.background = true;
			params.samples = r.samples;
			params.threads = r.threads;
			params.tile_size = make_int2(r.tile, r.tile);
			params.output_path = r.file;
			sessions.push_back(make(params));
			BufferParams buffer_params = frame(r.width, r.height);
			sessions.back()->reset(buffer_params, r.samples);
		}
		for (auto& session : sessions) session->start();
		for (auto& session : sessions) session->wait();
		for (size_t i = 0; i < sessions.size(); i++) {
			const Render& r = renders[i];
			SCOPED_TRACE(r.file);
			EXPECT_EQ(status_of(*sessions[i]).first, "Finished");
			int wrong = 0;
			for (int y = 0; y < r.height; y++)
				for (int x = 0; x < r.width; x++)
					if (sessions[i]->buffers->buffer[y * r.width + x] != (float)r.samples * (y + 1)) wrong++;
			EXPECT_EQ(wrong, 0);
		}
	}
	for (const Render& r : renders) EXPECT_EQ(pixels_off_their_row(r.file, r.width, r.height), 0) << r.file;
}

// As the real kernel: the first sample stores, the others add the frame row
// + 1, so what a pass at another resolution left behind does not count.
void path_trace_by_row_stored(KernelGlobals*, float* buffer, unsigned int*, int sample, int x, int y, int offset,
                              int stride)
{
	int index = offset + x + y * stride;
	buffer[index] = (sample == 0 ? 0.0f : buffer[index]) + (float)(y + 1);
}

// Progressive refinement from a reduced resolution: the first passes cut
// the smaller picture into tiles of other places and sizes under the same
// numbers; each tile of the full picture still gets buffers of its own
// size, and the last write hands over the full picture's tiles, each with
// every sample.
TEST_F(PtSessionTest, ProgressiveRefineFromAReducedStartKeepsBuffersOfTheFullTiles)
{
	install(path_trace_by_row_stored);
	SessionParams params;
	params.background = true;
	params.progressive = true;
	params.progressive_refine = true;
	params.samples = 3;
	params.start_resolution = 16;  // 40 x 40 starts at a quarter: 20 x 20, then full size
	params.tile_size = make_int2(16, 16);
	auto session = make(params);
	std::vector<RenderTile> writes;
	session->write_render_tile_cb = [&](RenderTile& tile) { writes.push_back(tile); };
	BufferParams buffer_params = frame(40, 40);
	session->reset(buffer_params, 3);
	session->start();
	session->wait();

	ASSERT_EQ(writes.size(), 9u);
	std::set<std::pair<int, int>> corners;
	int wrong = 0;
	for (RenderTile& t : writes) {
		ASSERT_NE(t.buffers, nullptr);
		EXPECT_EQ(t.sample, 3);
		const BufferParams& p = t.buffers->params;
		EXPECT_EQ(p.width, p.full_x == 32 ? 8 : 16);
		EXPECT_EQ(p.height, p.full_y == 32 ? 8 : 16);
		corners.insert({p.full_x, p.full_y});
		for (int y = 0; y < p.height; y++)
			for (int x = 0; x < p.width; x++)
				if (t.buffers->buffer[y * p.width + x] != 3.0f * (p.full_y + y + 1)) wrong++;
	}
	EXPECT_EQ(corners.size(), 9u);
	EXPECT_EQ(wrong, 0);
}

// An interactive render of one pass of all samples (not progressive) that
// is given more samples once done renders those still missing: the frame
// then holds each sample once and is shown divided by their number.
TEST_F(PtSessionTest, MoreSamplesForAnInteractiveRenderOfWholePassesAddTheRest)
{
	install(path_trace_by_row);
	SessionParams params;
	params.samples = 2;
	params.tile_size = make_int2(8, 8);
	auto session = make(params);
	BufferParams buffer_params = frame(16, 12);
	session->reset(buffer_params, 2);
	session->start();
	ASSERT_TRUE(eventually([&] { return status_of(*session).first == "Done"; }));
	EXPECT_EQ(session->progress.get_sample(), 4 * 2);  // 2 x 2 tiles, two samples each
	session->set_samples(5);
	ASSERT_TRUE(eventually([&] { return session->progress.get_sample() == 4 * 5; }))
	    << session->progress.get_sample();
	ASSERT_TRUE(eventually([&] { return status_of(*session).first == "Done"; }));
	DeviceDrawParams draw_params;
	EXPECT_TRUE(session->draw(buffer_params, draw_params));
	int wrong_sums = 0, wrong_shown = 0;
	for (int y = 0; y < 12; y++)
		for (int x = 0; x < 16; x++) {
			if (session->buffers->buffer[y * 16 + x] != 5.0f * (y + 1)) wrong_sums++;
			if (session->display->rgba_byte[y * 16 + x].x != y + 1) wrong_shown++;
		}
	EXPECT_EQ(wrong_sums, 0);
	EXPECT_EQ(wrong_shown, 0);
}

// A sample count set while the passes run (from the caller's thread, as the
// device's workers read it for the status) ends an unbounded render.
TEST_F(PtSessionTest, SamplesSetWhileRenderingEndTheRender)
{
	SessionParams params;
	params.progressive = true;
	params.tile_size = make_int2(8, 8);
	auto session = make(params);
	BufferParams buffer_params = frame(16, 16);
	session->reset(buffer_params, INT_MAX);
	session->start();
	ASSERT_TRUE(eventually([&] { return session->progress.get_sample() >= 8; }));  // two passes of four tiles
	session->set_samples(3);
	ASSERT_TRUE(eventually([&] { return status_of(*session).first == "Done"; }));
	const std::string text = status_of(*session).second;
	EXPECT_EQ(text.substr(text.size() - 2), "/3") << text;
}

// A session whose render thread cannot be created (here every new thread
// asks for a stack larger than the machine can give, as under a tight
// address-space limit) renders nothing: it says so, instead of ending as if
// the render had run and leaving the caller an empty picture for a finished
// one. The scheduler has no workers then either.
TEST(PtSessionDeathTest, ARenderThreadThatCannotStartIsAnError)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
	    {
		    install();
		    pthread_attr_t attr;
		    pthread_attr_init(&attr);
		    pthread_attr_setstacksize(&attr, (size_t)1 << 46);
		    if (pthread_setattr_default_np(&attr) != 0) exit(3);
		    thread probe([] {});
		    if (probe.started()) exit(4);  // the machine gave the stack after all

		    SessionParams params;
		    params.background = true;
		    params.samples = 2;
		    params.tile_size = make_int2(8, 8);
		    std::atomic<int> written(0);
		    bool ok;
		    {
			    Session session(params);
			    session.scene = new Scene(SceneParams(), params.device);
			    session.write_render_tile_cb = [&](RenderTile&) { written++; };
			    BufferParams buffer_params = frame(16, 8);
			    session.reset(buffer_params, 2);
			    session.start();
			    session.wait();
			    ok = session.progress.get_error() && session.progress.get_cancel() &&
			         !session.progress.get_error_message().empty() && written.load() == 0;
			    if (ok) fprintf(stderr, "%s\n", session.progress.get_error_message().c_str());
		    }
		    exit(ok ? 0 : 1);
	    },
	    testing::ExitedWithCode(0), "render thread");
}

// Whether an address-space limit can be set here.
bool address_space_cap_usable() { return !testsupport::kSanitizedBuild; }

// Renders a batch frame of the given size in tiles of the given size in a
// child process that may take 256 megabytes beyond what it holds at the
// start: the render must end with "Out of memory", no tile handed over,
// instead of ending the process.
void expect_batch_render_out_of_memory(int2 tile_size, int width, int height)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
	    {
		    install();
		    SessionParams params;
		    params.background = true;
		    params.samples = 1;
		    params.threads = 1;
		    params.tile_size = tile_size;
		    std::atomic<int> written(0);
		    bool ok;
		    {
			    Session session(params);
			    session.scene = new Scene(SceneParams(), params.device);
			    session.write_render_tile_cb = [&](RenderTile&) { written++; };
			    BufferParams buffer_params = frame(width, height);
			    session.reset(buffer_params, 1);
			    if (!testsupport::CapAddressSpaceAbove((rlim_t)256 << 20)) exit(3);
			    session.start();
			    session.wait();
			    ok = session.progress.get_error() && written.load() == 0;
			    fprintf(stderr, "error: %s\n", session.progress.get_error_message().c_str());
		    }
		    exit(ok ? 0 : 1);
	    },
	    testing::ExitedWithCode(0), "error: Out of memory");
}

// A tile whose own buffers cannot be made (a picture of one tile far larger
// than the memory the render may take: a gigabyte and more) fails the render
// with the reason: the tile was taken from the plan, so ending as if all went
// well would hand over a picture without it.
TEST(PtSessionDeathTest, ATileWhoseBuffersCannotBeMadeIsAnError)
{
	if (!address_space_cap_usable()) GTEST_SKIP() << "no address-space limit under a sanitizer";
	expect_batch_render_out_of_memory(make_int2(1 << 20, 1 << 20), 8192, 8192);
}

// A pass of more tiles than memory holds (sixteen million one-pixel tiles of
// a large frame in a batch render) ends the render with the reason, as a
// frame whose buffers cannot be made does, instead of ending the process.
TEST(PtSessionDeathTest, APassWhoseTilesCannotBeListedIsAnError)
{
	if (!address_space_cap_usable()) GTEST_SKIP() << "no address-space limit under a sanitizer";
	expect_batch_render_out_of_memory(make_int2(1, 1), 4096, 4096);
}

}  // namespace
}  // namespace zav
