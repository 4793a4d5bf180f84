#pragma once

// What a render produces: the rectangle and pass list of a render buffer,
// the accumulated pass values of its pixels with one random-number seed per
// pixel, the display image converted from them, and the tile record handed
// between the session, the devices and the caller's tile callbacks.
//
// Pixel rows count from the bottom of the image: row 0 is the bottom row.

#include <string>

#include "device/device_memory.h"
#include "scene/film.h"
#include "util/util_array.h"
#include "util/util_types.h"

namespace zav {

class Device;
class DeviceDrawParams;

class BufferParams {
public:
	/* size of the rectangle */
	int width;
	int height;
	/* its lower-left pixel in the full frame */
	int full_x;
	int full_y;
	/* size of the full frame */
	int full_width;
	int full_height;

	/* passes stored per pixel, in storage order */
	array<Pass> passes;

	// All sizes 0 and the combined pass alone.
	BufferParams();

	// Frame pixel (x, y) is element offset + x + y * stride of the buffer.
	void get_offset_stride(int& offset, int& stride) const;
	bool modified(const BufferParams& params) const;
	// Floats per pixel: the passes' components, rounded up to a multiple of 4.
	int get_passes_size() const;
};

class RenderBuffers {
public:
	BufferParams params;

	/* width * height * pass stride floats */
	device_vector<float> buffer;
	/* one seed per pixel */
	device_vector<uint> rng_state;

	explicit RenderBuffers(Device* device);
	~RenderBuffers();

	RenderBuffers(const RenderBuffers&) = delete;
	RenderBuffers& operator=(const RenderBuffers&) = delete;

	void reset(Device* device, BufferParams& params);

	bool copy_from_device();
	// One pass as components floats per pixel, divided by the sample count
	// and scaled by exposure where the pass asks for it. False when the pass
	// (or a pass it needs) is not stored.
	bool get_pass_rect(PassType type, float exposure, int sample, int components, float* pixels);

protected:
	void device_free();

	Device* device;
};

class DisplayBuffer {
public:
	BufferParams params;
	/* size of the image last converted; 0 and 0 mean nothing to draw */
	int draw_width, draw_height;
	bool transparent;
	/* half-float display instead of bytes */
	bool half_float;
	device_vector<uchar4> rgba_byte;
	device_vector<half4> rgba_half;

	DisplayBuffer(Device* device, bool linear = false);
	~DisplayBuffer();

	DisplayBuffer(const DisplayBuffer&) = delete;
	DisplayBuffer& operator=(const DisplayBuffer&) = delete;

	void reset(Device* device, BufferParams& params);

	void draw_set(int width, int height);
	void draw(Device* device, const DeviceDrawParams& draw_params);
	bool draw_ready();

	device_memory& rgba_data();

	// Writes the converted image as 8-bit RGBA, top row first; the format
	// follows the file name's extension. False, with the reason in error,
	// when there is nothing to write or the file cannot be written.
	bool write(Device* device, const std::string& filename, std::string* error = nullptr);

protected:
	void device_free();

	Device* device;
};

class RenderTile {
public:
	/* lower-left pixel in the full frame and size */
	int x, y, w, h;
	int start_sample;
	int num_samples;
	/* samples finished so far */
	int sample;
	int resolution;
	/* frame pixel (x, y) is element offset + x + y * stride */
	int offset;
	int stride;

	device_ptr buffer;
	device_ptr rng_state;

	/* not owned */
	RenderBuffers* buffers;

	RenderTile();
};

}  // namespace zav
