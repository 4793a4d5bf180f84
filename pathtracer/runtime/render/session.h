#pragma once

// One render of a path-tracer scene. The session owns the render device,
// the frame's render buffers, the display buffer and the tile manager, and
// runs a thread of its own that loads the kernels, then pass by pass brings
// the scene to the device, path-traces all tiles of the pass on the device
// and converts the result, until the samples are done or the render is
// cancelled (interactive renders wait for a reset instead).

#include <atomic>
#include <climits>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "device/device.h"
#include "render/buffers.h"
#include "render/tile.h"
#include "util/util_progress.h"
#include "util/util_stats.h"
#include "util/util_thread.h"
#include "util/util_vector.h"

namespace zav {

class Scene;

class SessionParams {
public:
	DeviceInfo device;
	/* batch render: no display, no waits; ends when the passes run out */
	bool background;
	bool progressive_refine;
	/* the display image is written here when the session ends */
	std::string output_path;

	bool progressive;
	bool experimental;
	/* INT_MAX means unbounded */
	int samples;
	int2 tile_size;
	TileOrder tile_order;
	int start_resolution;
	/* 0: one worker per processor */
	int threads;

	bool display_buffer_linear;

	double cancel_timeout;
	double reset_timeout;
	double text_timeout;
	double progressive_update_timeout;

	int shadingsystem;

	SessionParams()
	{
		background = false;
		progressive_refine = false;
		output_path = "";

		progressive = false;
		experimental = false;
		samples = INT_MAX;
		tile_size = make_int2(64, 64);
		tile_order = TILE_CENTER;
		start_resolution = INT_MAX;
		threads = 0;

		display_buffer_linear = false;

		cancel_timeout = 0.1;
		reset_timeout = 0.1;
		text_timeout = 1.0;
		progressive_update_timeout = 1.0;

		shadingsystem = 1;
	}
};

class Session {
public:
	/* owned; null when the device could not be created */
	Device* device;
	/* set by the caller after construction; deleted with the session */
	Scene* scene;
	/* frame-sized buffers; null in a batch render without output path */
	RenderBuffers* buffers;
	DisplayBuffer* display;
	Progress progress;
	SessionParams params;
	TileManager tile_manager;
	Stats stats;

	std::function<void(RenderTile&)> write_render_tile_cb;
	std::function<void(RenderTile&)> update_render_tile_cb;

	explicit Session(const SessionParams& params);
	~Session();

	Session(const Session&) = delete;
	Session& operator=(const Session&) = delete;

	void start();
	bool draw(BufferParams& params, DeviceDrawParams& draw_params);
	void wait();

	bool ready_to_reset();
	void reset(BufferParams& params, int samples);
	void set_samples(int samples);
	void set_pause(bool pause);

	void device_free();

	DeviceRequestedFeatures get_requested_device_features();
	int get_max_closure_count();

	/* tile callbacks of the path-trace task, run by the device's workers */
	bool acquire_tile(Device* tile_device, RenderTile& tile);
	void update_tile_sample(RenderTile& tile);
	void release_tile(RenderTile& tile);
	void update_progress_sample();

protected:
	// The tile as the caller's callbacks get it: with the samples its
	// buffers hold.
	RenderTile tile_as_held(const RenderTile& rtile) const;

	struct DelayedReset {
		thread_mutex mutex;
		bool do_reset;
		BufferParams params;
		int samples;
	} delayed_reset;

	void run();

	void update_status_time(bool show_pause = false, bool show_done = false);

	void tonemap(int sample);
	/* Converts again, each with its own count, the tiles of the frame-sized
	 * buffers that hold fewer samples than the frame's conversion assumed
	 * (those a cancel cut short). */
	void tonemap_short_tiles(int sample);
	int last_pass_sample() const;
	/* Whether the frame-sized buffers hold any pixel. */
	bool frame_holds_pixels() const;
	/* Whether every pixel of the frame can be found by an int offset. */
	bool offsets_fit(const BufferParams& frame) const;
	void path_trace();
	void reset_(BufferParams& params, int samples);

	// Plans the next pass (no_tiles: there is none); false when its tiles
	// do not fit in memory, which ends the render with an error.
	bool next_pass(bool& no_tiles);

	// Waits on pause_cond (pause_lock held) until woken while not paused,
	// keeping the status and the paused time up to date.
	void wait_for_wake_up(thread_scoped_lock& pause_lock, bool no_tiles);

	void run_cpu();
	bool draw_cpu(BufferParams& params, DeviceDrawParams& draw_params);
	void reset_cpu(BufferParams& params, int samples);

	void run_gpu();
	bool draw_gpu(BufferParams& params, DeviceDrawParams& draw_params);
	void reset_gpu(BufferParams& params, int samples);

	void update_scene();
	/* the same, with the scene's mutex held by the caller */
	void update_scene_locked();
	bool load_kernels();

	// Hands the per-tile buffers of progressive refinement to the tile
	// callbacks; true when they went out as finished.
	bool update_progressive_refine(bool cancel);

	bool device_use_gl;

	thread* session_thread;

	std::atomic<bool> display_outdated;

	std::atomic<bool> gpu_draw_ready;
	/* set and cleared under buffers_mutex; draw looks at it first without */
	std::atomic<bool> gpu_need_tonemap;
	thread_condition_variable gpu_need_tonemap_cond;

	bool pause;
	thread_condition_variable pause_cond;
	thread_mutex pause_mutex;
	thread_mutex tile_mutex;
	thread_mutex buffers_mutex;
	thread_mutex display_mutex;

	bool kernels_loaded;

	double start_time;
	std::atomic<double> reset_time;
	std::atomic<double> preview_time;
	double paused_time;

	double last_update_time;

	/* progressive refine: one render buffer per tile, by tile index */
	vector<RenderBuffers*> tile_buffers;
	/* the samples each of them holds, as its last pass left it: a pass
	 * cut short by a cancel leaves its later tiles a sample or more behind */
	std::unordered_map<const RenderBuffers*, int> tile_buffer_samples;

	/* the samples each tile of the frame-sized buffers holds, as its last
	 * pass left it, by the tile's frame position */
	struct FrameTile {
		int w, h;
		int sample;
		int resolution;
	};
	std::map<std::pair<int, int>, FrameTile> frame_tile_samples;

	int max_closure_global;

	/* resets applied (under buffers_mutex): run_gpu, whose resets
	 * come from the caller's thread, sees one that dropped its pass */
	int num_resets;
};

}  // namespace zav
