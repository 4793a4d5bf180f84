/*
 * Holds the pixel storage of a render, from accumulated pass floats on the device to an image on
 * screen or in a file. A rectangle with its pass list fixes the memory layout, and the reset calls
 * allocate device memory to match it. Pass values are copied back to the host when a caller asks
 * for one pass as plain floats. The display side keeps a separate converted image, which counts as
 * empty after a reset until a draw size is set. Both buffer classes release their memory through
 * the device they last allocated it on.
 */
#include "render/buffers.h"


#include <algorithm>

#include "device/device.h"
#include "util/util_hash.h"
#include "util/util_image_io.h"

namespace zav {

/* Buffer Params */

BufferParams::BufferParams()
{
	width = 0;
	height = 0;

	full_x = 0;
	full_y = 0;
	full_width = 0;
	full_height = 0;

	Pass::add(PASS_COMBINED, passes);
}

void BufferParams::get_offset_stride(int& offset, int& stride) const
{
	// Subtracting the rectangle's origin makes frame coordinates index the buffer directly. With
	// full_x 10, full_y 20 and width 100 the offset is -2010, so frame pixel (10, 20) lands on
	// -2010 + 10 + 2000 = 0.
	offset = -(full_x + full_y * width);
	stride = width;
}

bool BufferParams::modified(const BufferParams& params) const
{
	// The session reallocates its buffers and refuses to draw an old display on the strength of
	// this test, so a field that affects layout or position has to be compared here.
	return !(full_x == params.full_x && full_y == params.full_y && width == params.width &&
	         height == params.height && full_width == params.full_width && full_height == params.full_height &&
	         Pass::equals(passes, params.passes));
}

int BufferParams::get_passes_size() const
{
	int size = 0;

	for (size_t i = 0; i < passes.size(); i++) size += passes[i].components;

	// Adding 3 and clearing the low two bits rounds up: 7 components take 8 floats, while 4 stay
	// at 4.
	return (size + 3) & ~3;
}

/* Render Buffers */

namespace {

// Where the first pass of type starts within a pixel, -1 when not stored.
int pass_offset(const array<Pass>& passes, PassType type, const Pass** found = nullptr)
{
	// Offsets are running sums of the components stored before a pass: with sizes 4, 1 and 3 the
	// third pass starts at 5. When a type occurs twice the first one wins, and found is left
	// unwritten on a miss.
	int offset = 0;
	for (size_t i = 0; i < passes.size(); i++) {
		if (passes[i].type == type) {
			if (found) *found = &passes[i];
			return offset;
		}
		offset += passes[i].components;
	}
	return -1;
}

// Division that keeps a grey result where a divisor is zero.
void divide_even_color(const float a[3], const float d[3], float x[3])
{
	for (int i = 0; i < 3; i++) x[i] = (d[i] != 0.0f) ? a[i] / d[i] : 0.0f;

	// A channel without a divisor is filled from the channels that have one, so it does not tint
	// the result. For a = (2, 9, 3) and d = (4, 0, 2) the quotients are 0.5, 0 and 1.5, and the
	// middle one becomes their mean, 1.0. With a single usable channel its value is copied to the
	// other two, and with none the result is black.
	if (d[0] == 0.0f) {
		if (d[1] == 0.0f) {
			x[0] = x[2];
			x[1] = x[2];
		}
		else if (d[2] == 0.0f) {
			x[0] = x[1];
			x[2] = x[1];
		}
		else {
			x[0] = (x[1] + x[2]) * 0.5f;
		}
	}
	else if (d[1] == 0.0f) {
		if (d[2] == 0.0f) {
			x[1] = x[0];
			x[2] = x[0];
		}
		else {
			x[1] = (x[0] + x[2]) * 0.5f;
		}
	}
	else if (d[2] == 0.0f) {
		x[2] = (x[0] + x[1]) * 0.5f;
	}
}

float clamp01(float f)
{
	return std::min(std::max(f, 0.0f), 1.0f);
}

}  // namespace

RenderBuffers::RenderBuffers(Device* device_) : device(device_) {}

RenderBuffers::~RenderBuffers()
{
	device_free();
}

void RenderBuffers::device_free()
{
	if (buffer.device_pointer) {
		device->mem_free(buffer);
		buffer.clear();
	}

	if (rng_state.device_pointer) {
		device->mem_free(rng_state);
		rng_state.clear();
	}
}

void RenderBuffers::reset(Device* device_, BufferParams& params_)
{
	params = params_;

	// The old memory must go back to the device that allocated it, so this comes before device is
	// replaced.
	device_free();
	device = device_;

	/* the passes, zeroed */
	buffer.resize((size_t)params.width * params.height * params.get_passes_size());
	device->mem_alloc(buffer, MEM_READ_WRITE);
	// Samples are summed into the passes, so they have to start from zero.
	device->mem_zero(buffer);

	/* seeds depend only on the frame position of a pixel */
	uint* init_state = rng_state.resize(params.width, params.height);
	for (int y = 0; y < params.height; y++) {
		for (int x = 0; x < params.width; x++) {
			// Hashing frame coordinates gives a pixel the same seed whether it sits in a
			// frame-sized buffer or in a tile's own: x = 0 in a tile with full_x 64 matches x = 64
			// of the whole frame.
			init_state[(size_t)y * params.width + x] = hash_int_2d(params.full_x + x, params.full_y + y);
		}
	}

	device->mem_alloc(rng_state, MEM_READ_WRITE);
	device->mem_copy_to(rng_state);
}

bool RenderBuffers::copy_from_device()
{
	if (!buffer.device_pointer) return false;

	device->mem_copy_from(buffer, 0, params.width, params.height, params.get_passes_size() * sizeof(float));

	return true;
}

// Finds the pass, checks that its companion passes are stored, copies the buffer to the host and
// then converts pixel by pixel. The caller provides room for width * height * components floats;
// components selects the 1, 3 or 4 float conversion.
bool RenderBuffers::get_pass_rect(PassType type, float exposure, int sample, int components, float* pixels)
{
	const Pass* pass = nullptr;
	const int offset = pass_offset(params.passes, type, &pass);
	if (offset < 0) return false;

	/* passes whose values are read together with another pass need it */
	int divide_offset = -1;
	// Shadow is left out because it is normalised by the weight in its own fourth float.
	if (components == 3 && type != PASS_SHADOW && pass->divide_type != PASS_NONE) {
		const Pass* divide_pass = nullptr;
		divide_offset = pass_offset(params.passes, pass->divide_type, &divide_pass);
		/* three divisor values per pixel are read */
		if (divide_offset < 0 || divide_pass->components < 3) return false;
	}
	int weight_offset = -1;
	if (components == 4 && type == PASS_MOTION) {
		weight_offset = pass_offset(params.passes, PASS_MOTION_WEIGHT);
		if (weight_offset < 0) return false;
	}

	// Copying comes after the lookups, so a request for a pass that is not stored costs no
	// transfer.
	if (!copy_from_device()) return false;

	const float* buffer_data = buffer.get_data();
	const float* in = buffer_data + offset;
	const int pass_stride = params.get_passes_size();

	// Filtered passes hold sums, so sample must be the count the buffer really holds and above
	// zero. With 4 samples and exposure 2, scale is 0.25 and scale_exposure 0.5.
	const float scale = (pass->filter) ? 1.0f / (float)sample : 1.0f;
	const float scale_exposure = (pass->exposure) ? scale * exposure : scale;

	const int size = params.width * params.height;

	if (components == 1) {
		for (int i = 0; i < size; i++, in += pass_stride, pixels++) {
			float f = *in;
			// A stored depth of exactly 0 is reported as 1e10, so the pixel reads as very far away
			// instead of at distance zero.
			if (type == PASS_DEPTH)
				pixels[0] = (f == 0.0f) ? 1e10f : f * scale_exposure;
			else if (type == PASS_MIST)
				pixels[0] = clamp01(f * scale_exposure);
			else
				pixels[0] = f * scale_exposure;
		}
	}
	else if (components == 3) {
		if (type == PASS_SHADOW) {
			for (int i = 0; i < size; i++, in += pass_stride, pixels += 3) {
				// The fourth float is the accumulated weight, read even when three floats are
				// returned. It replaces the sample count: (2, 2, 2) with weight 4 gives 0.5. A
				// weight of 0 leaves the values as they are.
				float w = in[3] > 0.0f ? 1.0f / in[3] : 1.0f;
				pixels[0] = in[0] * w;
				pixels[1] = in[1] * w;
				pixels[2] = in[2] * w;
			}
		}
		else if (divide_offset >= 0) {
			const float* in_divide = buffer_data + divide_offset;
			for (int i = 0; i < size; i++, in += pass_stride, in_divide += pass_stride, pixels += 3) {
				// Neither side is divided by sample, since a count common to both cancels in the
				// quotient.
				const float a[3] = {in[0] * exposure, in[1] * exposure, in[2] * exposure};
				const float d[3] = {in_divide[0], in_divide[1], in_divide[2]};
				divide_even_color(a, d, pixels);
			}
		}
		else {
			for (int i = 0; i < size; i++, in += pass_stride, pixels += 3) {
				pixels[0] = in[0] * scale_exposure;
				pixels[1] = in[1] * scale_exposure;
				pixels[2] = in[2] * scale_exposure;
			}
		}
	}
	else if (components == 4) {
		if (type == PASS_SHADOW) {
			for (int i = 0; i < size; i++, in += pass_stride, pixels += 4) {
				float w = in[3] > 0.0f ? 1.0f / in[3] : 1.0f;
				pixels[0] = in[0] * w;
				pixels[1] = in[1] * w;
				pixels[2] = in[2] * w;
				pixels[3] = 1.0f;
			}
		}
		else if (type == PASS_MOTION) {
			const float* in_weight = buffer_data + weight_offset;
			for (int i = 0; i < size; i++, in += pass_stride, in_weight += pass_stride, pixels += 4) {
				float weight = in_weight[0];
				// Motion is averaged by its separate weight pass, and a pixel with no weight
				// yields zero motion.
				float w = (weight > 0.0f) ? 1.0f / weight : 0.0f;
				pixels[0] = in[0] * w;
				pixels[1] = in[1] * w;
				pixels[2] = in[2] * w;
				pixels[3] = in[3] * w;
			}
		}
		else {
			for (int i = 0; i < size; i++, in += pass_stride, pixels += 4) {
				pixels[0] = in[0] * scale_exposure;
				pixels[1] = in[1] * scale_exposure;
				pixels[2] = in[2] * scale_exposure;
				/* alpha is not exposed */
				pixels[3] = clamp01(in[3] * scale);
			}
		}
	}

	return true;
}

/* Display Buffer */

DisplayBuffer::DisplayBuffer(Device* device_, bool linear)
    : draw_width(0), draw_height(0), transparent(true), half_float(linear), device(device_)
{
}

DisplayBuffer::~DisplayBuffer()
{
	device_free();
}

void DisplayBuffer::device_free()
{
	if (rgba_byte.device_pointer) {
		device->pixels_free(rgba_byte);
		rgba_byte.clear();
	}
	if (rgba_half.device_pointer) {
		device->pixels_free(rgba_half);
		rgba_half.clear();
	}
}

void DisplayBuffer::reset(Device* device_, BufferParams& params_)
{
	// Zeroing the draw size stops draw and write from using the new memory before anything has
	// been converted into it.
	draw_width = 0;
	draw_height = 0;

	params = params_;

	device_free();
	device = device_;

	/* only the array of the chosen kind */
	if (half_float) {
		rgba_half.resize(params.width, params.height);
		device->pixels_alloc(rgba_half);
	}
	else {
		rgba_byte.resize(params.width, params.height);
		device->pixels_alloc(rgba_byte);
	}
}

void DisplayBuffer::draw_set(int width, int height)
{
	// The session sets this after converting a pass. The size is that of the pass, which can be
	// smaller than the rectangle in params, so draw hands both to the device.
	draw_width = width;
	draw_height = height;
}

void DisplayBuffer::draw(Device* device_, const DeviceDrawParams& draw_params)
{
	if (draw_width != 0 && draw_height != 0) {
		device_memory& rgba = rgba_data();

		device_->draw_pixels(rgba, 0, draw_width, draw_height, params.full_x, params.full_y, params.width,
		                     params.height, transparent, draw_params);
	}
}

bool DisplayBuffer::draw_ready()
{
	return (draw_width != 0 && draw_height != 0);
}

device_memory& DisplayBuffer::rgba_data()
{
	if (half_float)
		return rgba_half;
	else
		return rgba_byte;
}

bool DisplayBuffer::write(Device* device_, const std::string& filename, std::string* error)
{
	auto fail = [&](const std::string& message) {
		if (error) *error = message;
		return false;
	};

	// In this mode reset allocates only the half-float array, leaving no bytes to write; the
	// session builds a byte display before it writes its output.
	if (half_float) return fail("A half-float display cannot be written to an 8-bit image");
	if (draw_width == 0 || draw_height == 0) return fail("Nothing rendered to write");

	device_->pixels_copy_from(rgba_byte, 0, draw_width, draw_height);

	/* rows are stored bottom first; the file starts with the top row */
	const uchar* pixels = (const uchar*)rgba_byte.get_data();
	const long long row_stride = (long long)draw_width * 4;
	std::string why;
	// Starting at the last stored row with a negative stride walks the image upwards. For a 4 by 3
	// image the stride is 16 bytes and rows are read from byte 32, then 16, then 0. The check for
	// a zero size above keeps draw_height - 1 from going negative.
	if (!write_rgba8_image(filename, (int)draw_width, (int)draw_height, pixels + (draw_height - 1) * row_stride,
	                       -row_stride, &why))
		return fail("Cannot write image \"" + filename + "\": " + why);

	return true;
}

/* Render Tile */

RenderTile::RenderTile()
{
	// Progressive refinement fills in only buffers and sample before calling the tile callbacks,
	// so these zeros are what they see in the remaining fields.
	x = 0;
	y = 0;
	w = 0;
	h = 0;

	start_sample = 0;
	num_samples = 0;
	sample = 0;
	resolution = 0;
	offset = 0;
	stride = 0;

	buffer = 0;
	rng_state = 0;

	buffers = nullptr;
}

}  // namespace zav
