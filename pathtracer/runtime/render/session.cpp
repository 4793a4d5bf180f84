#include "render/session.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>

#include "scene/bake.h"
#include "scene/camera.h"
#include "scene/integrator.h"
#include "scene/mesh.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/shader.h"
#include "util/util_string.h"
#include "util/util_task.h"
#include "util/util_time.h"

namespace zav {

Session::Session(const SessionParams& params_)
    : params(params_),
      tile_manager(params.progressive, params.samples, params.tile_size, params.start_resolution,
                   params.background == false || params.progressive_refine, params.background, params.tile_order,
                   std::max((int)params.device.multi_devices.size(), 1))
{
	device_use_gl = ((params.device.type != DEVICE_CPU) && !params.background);

	TaskScheduler::init(params.threads);

	device = Device::create(params.device, stats, params.background);
	if (!device) {
		/* Nothing can render: the session only waits to be destroyed. */
		progress.set_error("No render device");
	}

	if ((params.background && params.output_path.empty()) || !device) {
		buffers = nullptr;
		display = nullptr;
	}
	else {
		buffers = new RenderBuffers(device);
		display = new DisplayBuffer(device, params.display_buffer_linear);
	}

	session_thread = nullptr;
	scene = nullptr;

	delayed_reset.do_reset = false;
	delayed_reset.samples = 0;

	display_outdated = false;
	gpu_draw_ready = false;
	gpu_need_tonemap = false;
	pause = false;
	kernels_loaded = false;

	start_time = 0.0;
	reset_time = 0.0;
	preview_time = 0.0;
	paused_time = 0.0;
	last_update_time = 0.0;

	max_closure_global = 1;
	num_resets = 0;
}

Session::~Session()
{
	if (session_thread) {
		/* wake the thread from any wait and let it end */
		progress.set_cancel("Exiting");

		{
			thread_scoped_lock buffers_lock(buffers_mutex);
			gpu_need_tonemap = false;
		}
		gpu_need_tonemap_cond.notify_all();

		{
			thread_scoped_lock pause_lock(pause_mutex);
			pause = false;
		}
		pause_cond.notify_all();

		wait();
	}

	if (!params.output_path.empty() && device && buffers) {
		/* the display image is converted once more, as bytes, and written */
		delete display;

		display = new DisplayBuffer(device, false);
		display->reset(device, buffers->params);

		/* scaled by the samples the frame holds: those of the passes the
		 * tile manager planned, which the last reset set, not the count
		 * the session was made with */
		tonemap(std::max(last_pass_sample(), 0));
		/* a cancelled render leaves tiles with fewer samples than the pass
		 * planned: each is scaled by what it holds, as the tiles handed to
		 * the caller are, or it is written darker than the rest */
		tonemap_short_tiles(std::max(last_pass_sample(), 0));

		progress.set_status("Writing Image", params.output_path);

		std::string error;
		if (!display->write(device, params.output_path, &error)) {
			fprintf(stderr, "Error: %s\n", error.c_str());
			fflush(stderr);
		}
	}

	for (RenderBuffers* tile_buffer : tile_buffers) delete tile_buffer;
	tile_buffers.clear();

	delete buffers;
	delete display;
	delete scene;
	delete device;

	TaskScheduler::exit();
}

/* Session thread */

void Session::start()
{
	if (!device || !scene || session_thread) return;
	session_thread = new thread([this] { run(); });
	if (!session_thread->started()) {
		/* Without its thread the session renders nothing; ending as if it
		 * had run would pass an empty picture for a finished one. */
		delete session_thread;
		session_thread = nullptr;
		progress.set_error("Cannot start the render thread");
		progress.set_status("Error", "Cannot start the render thread");
	}
}

void Session::wait()
{
	if (!session_thread) return;
	session_thread->join();
	delete session_thread;

	session_thread = nullptr;
}

void Session::run()
{
	load_kernels();

	progress.set_status("Waiting for render to start");

	if (!progress.get_cancel()) {
		progress.reset_sample();

		if (device_use_gl)
			run_gpu();
		else
			run_cpu();
	}

	if (progress.get_cancel())
		progress.set_status("Cancel", progress.get_cancel_message());
	else
		progress.set_update();
}

void Session::run_cpu()
{
	bool tiles_written = false;

	last_update_time = time_dt();

	{
		/* the first reset is applied whether or not one is pending */
		thread_scoped_lock reset_lock(delayed_reset.mutex);
		thread_scoped_lock buffers_lock(buffers_mutex);
		thread_scoped_lock display_lock(display_mutex);

		reset_(delayed_reset.params, delayed_reset.samples);
		delayed_reset.do_reset = false;
	}

	while (!progress.get_cancel()) {
		bool no_tiles = false;
		if (!next_pass(no_tiles)) break;

		if (params.background) {
			/* a batch render ends with its last pass */
			if (no_tiles) {
				progress.set_status("Finished");
				break;
			}
		}
		else {
			/* interactive: while paused or out of passes, wait to be woken */
			thread_scoped_lock pause_lock(pause_mutex);

			if (!pause && delayed_reset.do_reset) {
				/* a reset that arrived since the last pass */
				thread_scoped_lock reset_lock(delayed_reset.mutex);
				thread_scoped_lock buffers_lock(buffers_mutex);
				thread_scoped_lock display_lock(display_mutex);

				reset_(delayed_reset.params, delayed_reset.samples);
				delayed_reset.do_reset = false;
			}
			else if (pause || no_tiles) {
				wait_for_wake_up(pause_lock, no_tiles);
			}

			if (progress.get_cancel()) break;
		}

		bool need_tonemap = false;

		if (!no_tiles) {
			/* the buffers stay locked while the pass is set up; the wait for
			 * the device runs without it, so reset and draw get in between */
			thread_scoped_lock buffers_lock(buffers_mutex);

			update_scene();

			if (!device->error_message().empty()) progress.set_error(device->error_message());

			if (progress.get_cancel()) break;

			{
				thread_scoped_lock tile_lock(tile_mutex);
				update_status_time();
			}

			path_trace();

			{
				thread_scoped_lock tile_lock(tile_mutex);
				update_status_time();
			}

			if (!params.background) need_tonemap = true;

			if (!device->error_message().empty()) progress.set_error(device->error_message());
		}

		device->task_wait();

		{
			thread_scoped_lock reset_lock(delayed_reset.mutex);
			thread_scoped_lock buffers_lock(buffers_mutex);
			thread_scoped_lock display_lock(display_mutex);

			if (delayed_reset.do_reset) {
				/* a reset requested while the pass ran */
				delayed_reset.do_reset = false;
				reset_(delayed_reset.params, delayed_reset.samples);
			}
			else if (need_tonemap) {
				/* a pass cut short by a reset is never shown; one cut short
				 * by a cancel is, each tile scaled by what it holds */
				tonemap(last_pass_sample());
				tonemap_short_tiles(last_pass_sample());
			}

			if (!device->error_message().empty()) progress.set_error(device->error_message());

			tiles_written = update_progressive_refine(progress.get_cancel());
		}

		progress.set_update();
	}

	if (!tiles_written) update_progressive_refine(true);
}

void Session::run_gpu()
{
	bool tiles_written = false;

	{
		/* the caller's reset sets these too, under the pause lock */
		thread_scoped_lock pause_lock(pause_mutex);
		start_time = time_dt();
		reset_time = time_dt();
		paused_time = 0.0;
		last_update_time = time_dt();

		progress.set_render_start_time(start_time + paused_time);
	}

	while (!progress.get_cancel()) {
		bool no_tiles = false;
		int planned_resets;
		{
			/* The caller's reset replans the passes at once, under the
			 * buffers lock. */
			thread_scoped_lock buffers_lock(buffers_mutex);
			if (!next_pass(no_tiles)) break;
			planned_resets = num_resets;
		}

		{
			/* if paused or out of passes, wait for a wake-up; the tile
			 * manager counts as done as soon as it has planned its last
			 * pass, which is still to be rendered */
			thread_scoped_lock pause_lock(pause_mutex);

			if (pause || no_tiles) {
				wait_for_wake_up(pause_lock, no_tiles);
			}

			if (progress.get_cancel()) break;
		}

		if (no_tiles) continue;

		{
			/* The caller's reset makes the frame's buffers anew on the
			 * device and plans the passes again: the scene update and the
			 * pass take turns with it, so the buffers lock is held from
			 * the update through the pass and the wait for its display.
			 * The scene lock comes first, as the caller may hold it
			 * (changing the scene) while it resets or draws. */
			thread_scoped_lock scene_lock(scene->mutex);
			thread_scoped_lock buffers_lock(buffers_mutex);

			/* a reset during the wait dropped the pass planned before it */
			if (num_resets != planned_resets) continue;

			update_scene_locked();
			scene_lock.unlock();

			if (!device->error_message().empty()) progress.set_error(device->error_message());

			if (progress.get_cancel()) break;

			update_status_time();

			path_trace();

			device->task_wait();

			if (!device->error_message().empty()) progress.set_cancel(device->error_message());

			update_status_time();

			gpu_need_tonemap = true;
			gpu_draw_ready = true;
			progress.set_update();

			/* display memory of such devices is touched only by the
			 * caller's thread: wait until draw has converted the pass */
			while (gpu_need_tonemap) {
				if (progress.get_cancel()) break;

				gpu_need_tonemap_cond.wait(buffers_lock);
			}

			if (!device->error_message().empty()) progress.set_error(device->error_message());

			tiles_written = update_progressive_refine(progress.get_cancel());

			if (progress.get_cancel()) break;
		}
	}

	if (!tiles_written) update_progressive_refine(true);
}

bool Session::next_pass(bool& no_tiles)
{
	try {
		no_tiles = !tile_manager.next();
		return true;
	}
	catch (const std::bad_alloc&) {
		/* A pass of more tiles than memory holds (tiles of a pixel or so
		 * over a large frame) ends the render with an error, as a frame
		 * whose buffers cannot be made does, instead of the process; the
		 * tiles listed so far go at once. */
		tile_manager.state.tiles.clear();
		fprintf(stderr, "Error: run out of memory!\n");
		fflush(stderr);
		progress.set_error("Out of memory");
		return false;
	}
}

void Session::wait_for_wake_up(thread_scoped_lock& pause_lock, bool no_tiles)
{
	update_status_time(pause, no_tiles);

	while (1) {
		double pause_start = time_dt();
		pause_cond.wait(pause_lock);
		paused_time += time_dt() - pause_start;

		progress.set_start_time(start_time + paused_time);
		progress.set_render_start_time(start_time + paused_time);

		update_status_time(pause, no_tiles);
		progress.set_update();

		if (!pause) break;
	}
}

/* Drawing */

bool Session::draw_cpu(BufferParams& buffer_params, DeviceDrawParams& draw_params)
{
	thread_scoped_lock display_lock(display_mutex);

	/* only a converted image of the size asked for is drawn */
	if (display && display->draw_ready()) {
		if (!buffer_params.modified(display->params)) {
			display->draw(device, draw_params);

			if (display_outdated && (time_dt() - reset_time) > params.text_timeout) return false;

			return true;
		}
	}

	return false;
}

bool Session::draw_gpu(BufferParams& buffer_params, DeviceDrawParams& draw_params)
{
	thread_scoped_lock display_lock(display_mutex);

	/* only a converted image of the size asked for is drawn */
	if (gpu_draw_ready && display) {
		if (!buffer_params.modified(display->params)) {
			/* the conversion runs here, on the thread that owns the display */
			if (gpu_need_tonemap) {
				thread_scoped_lock buffers_lock(buffers_mutex);
				/* a reset or the end of the session may have let the
				 * session thread go meanwhile */
				if (gpu_need_tonemap) {
					tonemap(last_pass_sample());
					gpu_need_tonemap = false;
					gpu_need_tonemap_cond.notify_all();
				}
			}

			display->draw(device, draw_params);

			if (display_outdated && (time_dt() - reset_time) > params.text_timeout) return false;

			return true;
		}
	}

	return false;
}

bool Session::draw(BufferParams& buffer_params, DeviceDrawParams& draw_params)
{
	if (!device) return false;

	if (device_use_gl)
		return draw_gpu(buffer_params, draw_params);
	else
		return draw_cpu(buffer_params, draw_params);
}

bool Session::frame_holds_pixels() const
{
	return buffers && buffers->params.width > 0 && buffers->params.height > 0;
}

/* The conversion scales by one over the number of samples the buffers hold,
 * so it is given the last sample of the pass just rendered; a pass of many
 * samples (not progressive) holds all of them, not just its first. */
int Session::last_pass_sample() const
{
	return tile_manager.state.sample + std::max(tile_manager.state.num_samples, 1) - 1;
}

void Session::tonemap(int sample)
{
	DeviceTask task(DeviceTask::FILM_CONVERT);

	task.x = tile_manager.state.buffer.full_x;
	task.y = tile_manager.state.buffer.full_y;
	task.w = tile_manager.state.buffer.width;
	task.h = tile_manager.state.buffer.height;
	task.rgba_byte = display->rgba_byte.device_pointer;
	task.rgba_half = display->rgba_half.device_pointer;
	task.buffer = buffers->buffer.device_pointer;
	task.sample = sample;
	tile_manager.state.buffer.get_offset_stride(task.offset, task.stride);

	/* the pass of an empty frame is one pixel that no display holds */
	if (task.w > 0 && task.h > 0 && frame_holds_pixels()) {
		device->task_add(task);
		device->task_wait();

		display->draw_set(task.w, task.h);
	}

	display_outdated = false;
}

void Session::tonemap_short_tiles(int sample)
{
	if (!frame_holds_pixels() || !display->draw_ready()) return;

	const BufferParams& pass_buffer = tile_manager.state.buffer;
	const int pass_x0 = pass_buffer.full_x, pass_y0 = pass_buffer.full_y;
	const int pass_x1 = pass_x0 + pass_buffer.width, pass_y1 = pass_y0 + pass_buffer.height;

	for (const auto& held : frame_tile_samples) {
		const FrameTile& tile = held.second;
		/* tiles of a pass at a coarser resolution lie elsewhere in the
		 * buffers, and a tile with all its samples is right already */
		if (tile.resolution != tile_manager.state.resolution_divider || tile.sample > sample) continue;

		DeviceTask task(DeviceTask::FILM_CONVERT);
		task.x = std::max(held.first.first, pass_x0);
		task.y = std::max(held.first.second, pass_y0);
		task.w = std::min(held.first.first + tile.w, pass_x1) - task.x;
		task.h = std::min(held.first.second + tile.h, pass_y1) - task.y;
		if (task.w <= 0 || task.h <= 0) continue;
		task.rgba_byte = display->rgba_byte.device_pointer;
		task.rgba_half = display->rgba_half.device_pointer;
		task.buffer = buffers->buffer.device_pointer;
		/* the last sample it holds; one that holds none is all zeros */
		task.sample = std::max(tile.sample, 1) - 1;
		pass_buffer.get_offset_stride(task.offset, task.stride);

		device->task_add(task);
		device->task_wait();
	}
}

/* Resets */

/* A pixel is found at offset + x + y * stride of its buffer, with the offset
 * an int: the frame-sized buffers' offset is minus the row the frame starts
 * at times its width, and a tile buffer's minus the tile's row times the
 * tile's width. A frame whose offsets pass the int range (a crop low in a
 * very tall, wide frame) would be rendered outside its buffers. */
bool Session::offsets_fit(const BufferParams& frame) const
{
	const long long limit = INT_MAX;
	if (buffers) return (long long)frame.full_x + (long long)frame.full_y * frame.width <= limit;
	const long long tile_width = std::min(std::max(1, params.tile_size.x), std::max(frame.width, 1));
	return (long long)frame.full_x + frame.width + (long long)(frame.full_y + (long long)frame.height) * tile_width <=
	       limit;
}

void Session::reset_(BufferParams& buffer_params, int samples)
{
	BufferParams planned = buffer_params;

	if (!offsets_fit(buffer_params)) {
		fprintf(stderr, "Error: the frame is too large to render!\n");
		fflush(stderr);
		progress.set_error("Frame too large");
		planned = BufferParams();
		if (buffers) {
			buffers->reset(device, planned);
			display->reset(device, planned);
		}
	}
	else if (buffers && buffer_params.modified(buffers->params)) {
		gpu_draw_ready = false;
		try {
			buffers->reset(device, buffer_params);
			display->reset(device, buffer_params);
		}
		catch (const std::bad_alloc&) {
			/* A frame too large for memory (or of a negative size, which
			 * asks for as much) ends the render with an error instead of
			 * the process; the buffers hold an empty frame, so nothing
			 * later renders into or writes out the one that did not fit. */
			fprintf(stderr, "Error: run out of memory!\n");
			fflush(stderr);
			progress.set_error("Out of memory");
			planned = BufferParams();
			buffers->reset(device, planned);
			display->reset(device, planned);
		}
	}

	tile_manager.reset(planned, samples);
	num_resets++;

	/* The tiles of the frame before are dropped here, where the device is
	 * idle: the caller's reset cannot free them itself, since a pass may
	 * start between its cancel of the device and its taking the buffers,
	 * and that pass's workers render into them. */
	for (RenderBuffers* tile_buffer : tile_buffers) delete tile_buffer;
	tile_buffers.clear();
	tile_buffer_samples.clear();
	frame_tile_samples.clear();

	start_time = time_dt();
	preview_time = 0.0;
	paused_time = 0.0;

	if (!params.background) progress.set_start_time(start_time);
	progress.set_render_start_time(start_time);
}

void Session::reset_cpu(BufferParams& buffer_params, int samples)
{
	thread_scoped_lock pause_lock(pause_mutex);
	thread_scoped_lock reset_lock(delayed_reset.mutex);

	display_outdated = true;
	reset_time = time_dt();

	delayed_reset.params = buffer_params;
	delayed_reset.samples = samples;
	delayed_reset.do_reset = true;
	device->task_cancel();

	pause_cond.notify_all();
}

void Session::reset_gpu(BufferParams& buffer_params, int samples)
{
	thread_scoped_lock pause_lock(pause_mutex);

	/* applied at once, on the caller's thread, which owns the display */
	thread_scoped_lock display_lock(display_mutex);
	thread_scoped_lock buffers_lock(buffers_mutex);

	display_outdated = true;
	reset_time = time_dt();

	reset_(buffer_params, samples);

	gpu_need_tonemap = false;
	gpu_need_tonemap_cond.notify_all();

	pause_cond.notify_all();
}

void Session::reset(BufferParams& buffer_params, int samples)
{
	if (!device) return;

	if (device_use_gl)
		reset_gpu(buffer_params, samples);
	else
		reset_cpu(buffer_params, samples);
}

bool Session::ready_to_reset()
{
	double dt = time_dt() - reset_time;

	if (!display_outdated)
		return (dt > params.reset_timeout);
	else
		return (dt > params.cancel_timeout);
}

void Session::set_samples(int samples)
{
	if (samples != params.samples) {
		params.samples = samples;
		tile_manager.set_samples(samples);

		{
			thread_scoped_lock pause_lock(pause_mutex);
		}
		pause_cond.notify_all();
	}
}

void Session::set_pause(bool pause_)
{
	bool notify = false;

	{
		thread_scoped_lock pause_lock(pause_mutex);

		if (pause != pause_) {
			pause = pause_;
			notify = true;
		}
	}

	if (notify) pause_cond.notify_all();
}

void Session::device_free()
{
	if (scene) scene->device_free();

	for (RenderBuffers* tile_buffer : tile_buffers) delete tile_buffer;

	tile_buffers.clear();
	tile_buffer_samples.clear();
}

/* Scene and kernels */

void Session::update_scene()
{
	thread_scoped_lock scene_lock(scene->mutex);
	update_scene_locked();
}

void Session::update_scene_locked()
{
	/* the camera renders at the size of the current pass */
	Camera* cam = scene->camera;
	int width = tile_manager.state.buffer.full_width;
	int height = tile_manager.state.buffer.full_height;
	int resolution = tile_manager.state.resolution_divider;

	if (width != cam->width || height != cam->height) {
		cam->width = width;
		cam->height = height;
		cam->resolution = resolution;
		cam->tag_update();
	}

	/* multi-jitter sampling and baking need the sample count */
	Integrator* integrator = scene->integrator;
	BakeManager* bake_manager = scene->bake_manager;

	if (integrator->sampling_pattern == SAMPLING_PATTERN_CMJ || bake_manager->get_baking()) {
		int aa_samples = tile_manager.num_samples;

		if (aa_samples != integrator->aa_samples) {
			integrator->aa_samples = aa_samples;
			integrator->tag_update(scene);
		}
	}

	if (scene->need_update()) {
		progress.set_status("Updating Scene");

		try {
			scene->device_update(device, progress);
		}
		catch (const std::bad_alloc&) {
			fprintf(stderr, "Error: run out of memory!\n");
			fflush(stderr);
			progress.set_error("Out of memory");
		}
	}
}

bool Session::load_kernels()
{
	thread_scoped_lock scene_lock(scene->mutex);

	if (!kernels_loaded) {
		progress.set_status("Loading render kernels (may take a few minutes the first time)");

		DeviceRequestedFeatures requested_features = get_requested_device_features();

		if (!device->load_kernels(requested_features)) {
			std::string message = device->error_message();
			if (message.empty()) message = "Failed loading render kernel, see console for errors";

			progress.set_error(message);
			progress.set_status("Error", message);
			progress.set_update();
			return false;
		}

		kernels_loaded = true;
	}

	return true;
}

int Session::get_max_closure_count()
{
	int max_closures = 0;
	for (Shader* shader : scene->shaders) {
		int num_closures = shader->graph->get_num_closures();
		max_closures = std::max(max_closures, num_closures);
	}
	max_closure_global = std::max(max_closure_global, max_closures);
	return max_closure_global;
}

DeviceRequestedFeatures Session::get_requested_device_features()
{
	DeviceRequestedFeatures requested_features;
	requested_features.experimental = params.experimental;

	requested_features.max_closure = get_max_closure_count();
	scene->shader_manager->get_requested_features(scene, &requested_features);
	if (!params.background) {
		/* interactive renders ask for the widest kernel, so shader edits
		 * never need a kernel reload */
		requested_features.max_closure = 64;
		requested_features.max_nodes_group = 3;
		requested_features.nodes_features = 7;
	}

	/* hair and motion follow the scene's objects */
	requested_features.use_hair = false;
	requested_features.use_object_motion = false;
	requested_features.use_camera_motion = scene->camera->use_motion;
	for (Object* object : scene->objects) {
		Mesh* mesh = object->mesh;
		if (mesh && mesh->curves.size() > 0) requested_features.use_hair = true;
		requested_features.use_object_motion |= object->use_motion | (mesh && mesh->use_motion_blur);
		requested_features.use_camera_motion |= (mesh && mesh->use_motion_blur);
	}

	requested_features.use_baking = scene->bake_manager->get_baking();
	requested_features.use_integrator_branched = (scene->integrator->method == Integrator::BRANCHED_PATH);

	return requested_features;
}

void Session::path_trace()
{
	DeviceTask task(DeviceTask::PATH_TRACE);

	task.acquire_tile = [this](Device* tile_device, RenderTile& tile) { return acquire_tile(tile_device, tile); };
	task.release_tile = [this](RenderTile& tile) { release_tile(tile); };
	task.get_cancel = [this] { return progress.get_cancel(); };
	task.update_tile_sample = [this](RenderTile& tile) { update_tile_sample(tile); };
	task.update_progress_sample = [this] { update_progress_sample(); };
	task.need_finish_queue = false;
	task.integrator_branched = scene->integrator->method == Integrator::BRANCHED_PATH;
	task.requested_tile_size = params.tile_size;

	device->task_add(task);
}

/* Tiles */

bool Session::acquire_tile(Device* tile_device, RenderTile& rtile)
{
	if (progress.get_cancel()) {
		/* with progressive refine the pass is finished for every tile */
		if (params.progressive_refine == false) return false;
	}

	/* A frame of no pixels (the default one, a viewport of no size) still
	 * gets a pass of one pixel, which frame-sized buffers do not hold. */
	if (buffers && !frame_holds_pixels()) return false;

	thread_scoped_lock tile_lock(tile_mutex);

	Tile tile;
	int device_num = device->device_number(tile_device);

	if (!tile_manager.next_tile(tile, device_num)) return false;

	/* frame position of the pass's tile */
	const BufferParams& pass_buffer = tile_manager.state.buffer;
	rtile.x = pass_buffer.full_x + tile.x;
	rtile.y = pass_buffer.full_y + tile.y;
	rtile.w = tile.w;
	rtile.h = tile.h;
	rtile.start_sample = tile_manager.state.sample;
	rtile.num_samples = tile_manager.state.num_samples;
	/* a device thread reuses its tile record: the count of the tile it did
	 * before must not pass for this one's, or a tile cancelled before its
	 * first sample is shown and written as if rendered */
	rtile.sample = rtile.start_sample;
	rtile.resolution = tile_manager.state.resolution_divider;

	if (buffers) {
		/* the frame-sized buffers take every tile */
		pass_buffer.get_offset_stride(rtile.offset, rtile.stride);

		rtile.buffer = buffers->buffer.device_pointer;
		rtile.rng_state = buffers->rng_state.device_pointer;
		rtile.buffers = buffers;

		device->map_tile(tile_device, rtile);

		return true;
	}

	/* otherwise the tile gets render buffers of its own */
	BufferParams buffer_params = tile_manager.params;
	buffer_params.full_x = rtile.x;
	buffer_params.full_y = rtile.y;
	buffer_params.width = rtile.w;
	buffer_params.height = rtile.h;

	buffer_params.get_offset_stride(rtile.offset, rtile.stride);

	RenderBuffers* tilebuffers;

	if (params.progressive_refine) {
		/* kept for the whole render, one per tile index */
		if (tile_buffers.size() == 0) tile_buffers.resize(tile_manager.state.num_tiles, nullptr);
		/* a pass with more tiles than the first one grows the list */
		if ((size_t)tile.index >= tile_buffers.size()) tile_buffers.resize(tile.index + 1, nullptr);

		tilebuffers = tile_buffers[tile.index];
		/* a pass at another resolution numbers other tiles: a buffer kept
		 * for a tile of another place or size is made anew, or the tile
		 * would render past its end */
		if (tilebuffers != nullptr && tilebuffers->params.modified(buffer_params)) {
			tile_buffer_samples.erase(tilebuffers);
			delete tilebuffers;
			tilebuffers = nullptr;
			tile_buffers[tile.index] = nullptr;
		}
		if (tilebuffers == nullptr) {
			tilebuffers = new RenderBuffers(tile_device);
			tile_buffers[tile.index] = tilebuffers;

			tilebuffers->reset(tile_device, buffer_params);
		}
		tile_lock.unlock();
	}
	else {
		tile_lock.unlock();

		tilebuffers = new RenderBuffers(tile_device);
		tilebuffers->reset(tile_device, buffer_params);
	}

	rtile.buffer = tilebuffers->buffer.device_pointer;
	rtile.rng_state = tilebuffers->rng_state.device_pointer;
	rtile.buffers = tilebuffers;

	/* the caller sees the tile start */
	update_tile_sample(rtile);

	return true;
}

RenderTile Session::tile_as_held(const RenderTile& rtile) const
{
	RenderTile held = rtile;
	/* Buffers a tile gets for one pass hold the samples of that pass alone:
	 * a progressive pass starts past the first sample, and with the count
	 * of the whole render the caller would divide by samples they do not
	 * hold, each pass darker than the one before. */
	if (!params.progressive_refine && rtile.buffers && rtile.buffers != buffers) {
		held.sample = rtile.sample - rtile.start_sample;
		held.start_sample = 0;
	}
	return held;
}

void Session::update_tile_sample(RenderTile& rtile)
{
	thread_scoped_lock tile_lock(tile_mutex);

	if (update_render_tile_cb && !params.progressive_refine) {
		RenderTile held = tile_as_held(rtile);
		update_render_tile_cb(held);
	}

	update_status_time();
}

void Session::release_tile(RenderTile& rtile)
{
	thread_scoped_lock tile_lock(tile_mutex);

	if (write_render_tile_cb && !params.progressive_refine) {
		RenderTile held = tile_as_held(rtile);
		write_render_tile_cb(held);
	}

	/* a kept buffer holds the samples its tile got, which a cancel may have
	 * cut short of the pass's */
	if (params.progressive_refine && rtile.buffers && rtile.buffers != buffers)
		tile_buffer_samples[rtile.buffers] = rtile.sample;
	if (buffers && rtile.buffers == buffers)
		frame_tile_samples[std::make_pair(rtile.x, rtile.y)] = {rtile.w, rtile.h, rtile.sample, rtile.resolution};

	/* a tile's own buffers go once the tile is done, whether or not anyone
	 * took the result; progressive refinement keeps them for the render */
	if (!params.progressive_refine && rtile.buffers != buffers) {
		delete rtile.buffers;
		rtile.buffers = nullptr;
	}

	update_status_time();
}

void Session::update_progress_sample()
{
	progress.increment_sample();
}

bool Session::update_progressive_refine(bool cancel)
{
	/* the samples the tile buffers hold: one a pass when progressive, all of
	 * them when a single pass renders every sample (and none before the
	 * first pass) */
	int sample = tile_manager.state.sample + std::max(tile_manager.state.num_samples, 1);
	bool write = sample == tile_manager.num_samples || cancel;

	double current_time = time_dt();

	if (current_time - last_update_time < params.progressive_update_timeout) {
		/* the first pass and the last one always go out */
		if (!write && sample != 1) return false;
	}

	if (params.progressive_refine) {
		for (RenderBuffers* tile_buffer : tile_buffers) {
			RenderTile rtile;
			rtile.buffers = tile_buffer;
			rtile.sample = sample;
			/* a tile the cancelled pass did not finish is handed over with
			 * the samples it holds, or it would be averaged over more (one
			 * that got none holds zeros, which read as black over one) */
			auto held = tile_buffer_samples.find(tile_buffer);
			if (tile_buffer && held != tile_buffer_samples.end())
				rtile.sample = std::min(sample, std::max(held->second, 1));

			if (write) {
				if (write_render_tile_cb) write_render_tile_cb(rtile);
			}
			else {
				if (update_render_tile_cb) update_render_tile_cb(rtile);
			}
		}
	}

	last_update_time = current_time;

	return write;
}

/* Status */

void Session::update_status_time(bool show_pause, bool show_done)
{
	int progressive_sample = tile_manager.state.sample;
	int num_samples = tile_manager.get_num_effective_samples();

	int tile = tile_manager.state.num_rendered_tiles;
	int num_tiles = tile_manager.state.num_tiles;

	std::string status, substatus;

	if (!params.progressive) {
		const DeviceType type = params.device.type;
		const bool is_gpu = (type == DEVICE_CUDA || type == DEVICE_OPENCL) && params.device.multi_devices.size() <= 1;
		const bool is_cpu = type == DEVICE_CPU;

		/* 64 bits: an unbounded sample count times the tiles does not fit */
		const long long progress_sample = progress.get_sample();
		const long long remaining = (long long)num_samples * num_tiles - progress_sample;

		substatus = string_printf("Path Tracing Tile %d/%d", tile, num_tiles);

		if (is_gpu || (is_cpu && (num_tiles == 1 || num_samples > remaining))) {
			/* the sample count of the tile in progress */
			long long sample;
			if (tile < 2)
				sample = progress_sample;
			else if (num_tiles >= 2 && num_samples - remaining > 0 && is_cpu)
				sample = num_samples - remaining;
			else
				sample = progress_sample - (long long)num_samples * (tile - 1);

			substatus += string_printf(", Sample %lld/%d", sample, num_samples);
		}
	}
	else if (tile_manager.num_samples == INT_MAX)
		substatus = string_printf("Path Tracing Sample %d", progressive_sample + 1);
	else
		substatus = string_printf("Path Tracing Sample %d/%d", progressive_sample + 1, num_samples);

	if (show_pause) {
		status = "Paused";
	}
	else if (show_done) {
		status = "Done";
	}
	else {
		status = substatus;
		substatus.clear();
	}

	progress.set_status(status, substatus);

	/* seconds per sample since the first full-resolution pass */
	double current_time = time_dt();
	if (preview_time == 0.0 && tile_manager.state.resolution_divider == 1) preview_time = current_time;

	if (preview_time < 0.0) preview_time = 0.0;

	double tile_time = (tile == 0 || progressive_sample == 0)
	                       ? 0.0
	                       : (current_time - preview_time - paused_time) / progressive_sample;

	progress.set_tile(tile, tile_time);
}

}  // namespace zav
