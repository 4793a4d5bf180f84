/* The path tracer's image plug-in: reads and writes image files with
 * OpenImageIO. Loaded by util_image_io.cpp the first time an image is used. */

#include <OpenImageIO/imageio.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "BRasterLimits.h"
#include "EFIExrFits.h"
#include "util/util_image_io.h"

namespace {

void copy_text(char* to, size_t size, const std::string& text)
{
	snprintf(to, size, "%s", text.c_str());
}

bool is_float_type(const OIIO::TypeDesc& t)
{
	return t.basesize() >= 2;
}

void* open_image(const char* path, int unassociated_alpha, zav_image_header* header)
{
	/* The library sizes its tile and line buffers by an OpenEXR file's
	 * headers as it opens it: those are checked against the file first, as
	 * for every other reader of the system's. */
	if (isOpenExrFile(path) && !EFIExrFitsFile(path, false)) return nullptr;
	std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::create(path, false, nullptr, "");
	if (!in) return nullptr;
	OIIO::ImageSpec stored;
	OIIO::ImageSpec config;
	if (unassociated_alpha) config.attribute("oiio:UnassociatedAlpha", 1);
	if (!in->open(path, stored, config)) return nullptr;
	/* The picture's pixels are allocated by the header's numbers, here and
	 * by the caller: they must make a picture a render takes and one that
	 * could come out of a file of this size. */
	struct stat info;
	if (stat(path, &info) != 0 || !BRasterSizeRenderable(stored.width, stored.height) || stored.depth < 1 ||
	    stored.nchannels < 1 ||
	    (uint64_t)stored.image_bytes(true) / kEFIMaxPixelBytesPerFileByte > (uint64_t)info.st_size) {
		in->close();
		return nullptr;
	}
	header->width = stored.width;
	header->height = stored.height;
	header->depth = stored.depth;
	header->channels = stored.nchannels;
	header->is_float = is_float_type(stored.format) ? 1 : 0;
	for (const OIIO::TypeDesc& f : stored.channelformats)
		if (is_float_type(f)) header->is_float = 1;
	copy_text(header->format_name, sizeof header->format_name, in->format_name());
	copy_text(header->colorspace, sizeof header->colorspace, stored.get_string_attribute("oiio:ColorSpace"));
	return in.release();
}

int read_image(void* image, int channels, int as_float, void* first, long long ystride)
{
	OIIO::ImageInput* in = static_cast<OIIO::ImageInput*>(image);
	const OIIO::TypeDesc format = as_float ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::UINT8;
	const bool read = ystride == 0 ? in->read_image(0, 0, 0, channels, format, first)
	                               : in->read_image(0, 0, 0, channels, format, first, OIIO::AutoStride,
	                                                (OIIO::stride_t)ystride, OIIO::AutoStride);
	/* The library keeps the reason of a failed read until it is asked for;
	 * the caller says the picture cannot be read, and the text is let go. */
	if (!read) (void)in->geterror();
	return read ? 1 : 0;
}

void close_image(void* image)
{
	std::unique_ptr<OIIO::ImageInput> in(static_cast<OIIO::ImageInput*>(image));
	in->close();
}

int write_rgba8(const char* path, int width, int height, const unsigned char* first, long long ystride, char* message,
                int message_size)
{
	std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path);
	if (!out) {
		copy_text(message, (size_t)message_size, OIIO::geterror());
		return 0;
	}
	OIIO::ImageSpec layout(width, height, 4, OIIO::TypeDesc::UINT8);
	if (!out->open(path, layout)) {
		copy_text(message, (size_t)message_size, out->geterror());
		return 0;
	}
	const bool written =
	    out->write_image(OIIO::TypeDesc::UINT8, first, OIIO::AutoStride, (OIIO::stride_t)ystride, OIIO::AutoStride);
	const bool closed = out->close();
	if (!written || !closed) {
		copy_text(message, (size_t)message_size, out->geterror());
		return 0;
	}
	return 1;
}

const zav_image_plugin kPlugin = {ZAV_IMAGE_PLUGIN_VERSION, open_image, read_image, close_image, write_rgba8};

}  // namespace

extern "C" __attribute__((visibility("default"))) const zav_image_plugin* zav_image_plugin_v1(void)
{
	return &kPlugin;
}
