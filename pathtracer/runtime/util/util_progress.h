/*
 * Threads share one record here: progress_mutex guards the counters, texts and times, so a getter
 * that returns several values reads them from one moment. Elapsed times are computed when a tile
 * or a status is set, and the getters return those stored values. Status changes and
 * increment_sample_update also run the update callback, after progress_mutex is released. Long
 * work polls get_cancel; once cancel or error is set, no method clears it.
 */
#pragma once

// The thread-safe progress record of a render: status texts, sample and tile
// counters, times, cancel and error state, and the caller's callbacks.

#include <atomic>
#include <functional>
#include <string>

#include "util/util_thread.h"
#include "util/util_time.h"

namespace zav {

using std::string;

class Progress {
public:
	Progress()
	    : tile(0),
	      sample(0),
	      start_time(time_dt()),
	      render_start_time(start_time),
	      total_time(0.0),
	      render_time(0.0),
	      tile_time(0.0),
	      status("Initializing"),
	      substatus(""),
	      cancel(false),
	      cancel_message(""),
	      error(false),
	      error_message("")
	{
	}

	Progress(const Progress&) = delete;
	Progress& operator=(const Progress&) = delete;

	/* cancel */
	void set_cancel(const string& cancel_message_)
	{
		// Text and flag change under one lock, so a thread that sees cancel set and then asks for
		// the message waits until the text is in place.
		thread_scoped_lock lock(progress_mutex);
		cancel_message = cancel_message_;
		cancel = true;
	}

	// The polling point of long work: gives the cancel callback a chance to
	// cancel while not yet cancelled.
	bool get_cancel()
	{
		// Runs without progress_mutex, so the callback can call set_cancel, which takes that lock.
		// Once cancel is set the callback is not called again.
		if (!cancel && cancel_cb) cancel_cb();
		return cancel;
	}

	string get_cancel_message()
	{
		thread_scoped_lock lock(progress_mutex);
		return cancel_message;
	}

	void set_cancel_callback(std::function<void()> function) { cancel_cb = function; }

	/* error; always a cancel too */
	void set_error(const string& error_message_)
	{
		thread_scoped_lock lock(progress_mutex);
		error_message = error_message_;
		error = true;
		// The error text doubles as the cancel message, so code that only polls get_cancel stops
		// and can still report the cause.
		cancel_message = error_message_;
		cancel = true;
	}

	bool get_error()
	{
		thread_scoped_lock lock(progress_mutex);
		return error;
	}

	string get_error_message()
	{
		thread_scoped_lock lock(progress_mutex);
		return error_message;
	}

	/* times */
	void set_start_time(double start_time_)
	{
		thread_scoped_lock lock(progress_mutex);
		start_time = start_time_;
	}

	void set_render_start_time(double render_start_time_)
	{
		thread_scoped_lock lock(progress_mutex);
		render_start_time = render_start_time_;
	}

	void set_tile(int tile_, double tile_time_)
	{
		thread_scoped_lock lock(progress_mutex);
		tile = tile_;
		// With start_time 100 and render_start_time 110, a tile set at 130 stores a total of 30
		// and a render time of 20; both stay so until the next tile or status.
		total_time = time_dt() - start_time;
		render_time = time_dt() - render_start_time;
		tile_time = tile_time_;
	}

	void get_tile(int& tile_, double& total_time_, double& render_time_, double& tile_time_)
	{
		thread_scoped_lock lock(progress_mutex);
		tile_ = tile;
		// A start time set later than the clock makes the stored difference negative; it is
		// reported as 0 here.
		total_time_ = (total_time > 0.0) ? total_time : 0.0;
		render_time_ = (render_time > 0.0) ? render_time : 0.0;
		tile_time_ = tile_time;
	}

	void get_time(double& total_time_, double& render_time_)
	{
		thread_scoped_lock lock(progress_mutex);
		total_time_ = total_time;
		render_time_ = render_time;
	}

	/* samples */
	void reset_sample()
	{
		thread_scoped_lock lock(progress_mutex);
		sample = 0;
	}

	void increment_sample()
	{
		thread_scoped_lock lock(progress_mutex);
		sample++;
	}

	void increment_sample_update()
	{
		increment_sample();
		set_update();
	}

	/* 64 bits: an unbounded sample count times many tiles passes 2^31 */
	long long get_sample()
	{
		thread_scoped_lock lock(progress_mutex);
		return sample;
	}

	/* status messages */
	void set_status(const string& status_, const string& substatus_ = "")
	{
		{
			thread_scoped_lock lock(progress_mutex);
			status = status_;
			substatus = substatus_;
			total_time = time_dt() - start_time;
			render_time = time_dt() - render_start_time;
		}
		// Called outside the block above, so the callback can read this object through getters
		// that take progress_mutex.
		set_update();
	}

	void set_substatus(const string& substatus_)
	{
		{
			thread_scoped_lock lock(progress_mutex);
			substatus = substatus_;
			total_time = time_dt() - start_time;
			render_time = time_dt() - render_start_time;
		}
		set_update();
	}

	void get_status(string& status_, string& substatus_)
	{
		thread_scoped_lock lock(progress_mutex);
		status_ = status;
		substatus_ = substatus;
	}

	/* callback */
	void set_update()
	{
		if (update_cb) {
			// Keeps callbacks from different threads from overlapping; a slow callback holds up
			// the other threads that report.
			thread_scoped_lock lock(update_mutex);
			update_cb();
		}
	}

	void set_update_callback(std::function<void()> function) { update_cb = function; }

protected:
	thread_mutex progress_mutex;
	thread_mutex update_mutex;
	std::function<void()> update_cb;
	std::function<void()> cancel_cb;

	int tile;   /* tiles handed out in the current pass */
	long long sample; /* samples rendered, one per tile and sample */

	// Must stay declared before render_start_time: members are initialised in declaration order,
	// and the constructor copies this one into it.
	double start_time;
	double render_start_time;

	double total_time;
	double render_time;
	double tile_time;

	string status;
	string substatus;

	std::atomic<bool> cancel;
	string cancel_message;

	bool error;
	string error_message;
};

}  // namespace zav
