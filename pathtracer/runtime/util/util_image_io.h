#pragma once

/* Image files are read and written by a plug-in of our own
 * (libHaloriftImageIO.so, over OpenImageIO), loaded the first time an image
 * is read or written: the image library and everything it links (video,
 * camera and geodata libraries among them) then costs a program only when
 * it uses images, not at every start. */

#include <string>

extern "C" {

#define ZAV_IMAGE_PLUGIN_VERSION 1

struct zav_image_header {
	int width, height, depth, channels;
	/* the pixel format or one of the channel formats is 16 bits or wider */
	int is_float;
	char format_name[32]; /* the reader's name: "png", "jpeg", "openexr", ... */
	char colorspace[64];  /* the file's "oiio:ColorSpace", empty when absent */
};

struct zav_image_plugin {
	int version;
	/* Opens path for reading (alpha as stored when unassociated_alpha);
	 * null when it cannot be opened. */
	void* (*open)(const char* path, int unassociated_alpha, struct zav_image_header* header);
	/* Reads the whole image as channels of 8-bit (as_float 0) or float values
	 * to first, rows ystride bytes apart (0: packed, negative: bottom up). */
	int (*read)(void* image, int channels, int as_float, void* first, long long ystride);
	void (*close)(void* image);
	/* Writes width x height 8-bit RGBA pixels, rows ystride bytes apart from
	 * first; on failure message gets the reason. */
	int (*write_rgba8)(const char* path, int width, int height, const unsigned char* first, long long ystride,
	                   char* message, int message_size);
};

/* The plug-in's one entry point. */
const struct zav_image_plugin* zav_image_plugin_v1(void);
}

namespace zav {

/* The loaded plug-in, loaded on the first call; null when it cannot be (the
 * reason is printed once and put in *why). */
const zav_image_plugin* image_plugin(std::string* why = nullptr);

/* An image file open for reading through the plug-in; closed when it goes. */
class ImageFileReader {
public:
	ImageFileReader() = default;
	~ImageFileReader() { close(); }
	ImageFileReader(const ImageFileReader&) = delete;
	ImageFileReader& operator=(const ImageFileReader&) = delete;

	bool open(const std::string& path, bool unassociated_alpha);
	bool read(int channels, bool as_float, void* first, long long ystride);
	void close();
	explicit operator bool() const { return handle != nullptr; }
	const zav_image_header& header() const { return info; }

private:
	const zav_image_plugin* plugin = nullptr;
	void* handle = nullptr;
	zav_image_header info = {};
};

/* Writes 8-bit RGBA pixels through the plug-in; false with the reason in
 * *message when it cannot. */
bool write_rgba8_image(const std::string& path, int width, int height, const unsigned char* first,
                       long long ystride, std::string* message);

}  // namespace zav
