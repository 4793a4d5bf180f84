#pragma once

// Test doubles for the three builtin-image callbacks of the image manager:
// a table of named in-memory images answers the size, byte and float pixel
// queries, and counts the calls. The image manager loads its images in
// parallel, so the calls may come from several threads at once.

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "scene/image.h"

namespace zav {
namespace testing_images {

struct BuiltinImage {
	int width = 1, height = 1, depth = 1, channels = 4;
	bool is_float = false;
	std::vector<uchar> bytes;  /* packed with `channels` values per pixel, bottom row first */
	std::vector<float> floats; /* the same for float images */
};

class BuiltinImages {
public:
	std::map<std::string, BuiltinImage> images;
	std::atomic<int> info_calls{0}, byte_calls{0}, float_calls{0};

	// Installs the doubles; leave_out_float leaves the float callback empty.
	void install(ImageManager& manager, bool leave_out_float = false)
	{
		manager.builtin_info_callback = [this](const std::string& name, void*, bool& is_float, int& width,
		                                       int& height, int& depth, int& channels) {
			info_calls++;
			const BuiltinImage& img = images.at(name);
			is_float = img.is_float;
			width = img.width;
			height = img.height;
			depth = img.depth;
			channels = img.channels;
		};
		manager.builtin_byte_pixels_callback = [this](const std::string& name, void*, uchar* pixels) {
			byte_calls++;
			const BuiltinImage& img = images.at(name);
			memcpy(pixels, img.bytes.data(), img.bytes.size());
			return true;
		};
		if (!leave_out_float) {
			manager.builtin_float_pixels_callback = [this](const std::string& name, void*, float* pixels) {
				float_calls++;
				const BuiltinImage& img = images.at(name);
				memcpy(pixels, img.floats.data(), img.floats.size() * sizeof(float));
				return true;
			};
		}
	}
};

}  // namespace testing_images
}  // namespace zav
