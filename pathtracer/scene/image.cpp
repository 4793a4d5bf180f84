/*
 * Keeps the list of image textures a scene uses, one vector of records per data type, and loads,
 * replaces or frees their pixels on the device. Adding or removing an image only edits records,
 * counts users and raises need_update; file reading and device work wait for device_update or
 * device_update_slot. A slot's position in its vector is also its index in the matching
 * DeviceScene array, so records never move while they live. Loads run in parallel on a task pool,
 * one task per slot, and share device_lock around their texture calls. An image that cannot be
 * read becomes a single white pixel rather than an error.
 */
#include "scene/image.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "device/device.h"
#include "scene/scene.h"
#include "util/util_image_io.h"
#include "util/util_path.h"
#include "util/util_progress.h"
#include "util/util_string.h"
#include "util/util_task.h"

namespace zav {

namespace {

/* The canonical form of a path, empty when it does not resolve. */
std::string real_path(const std::string& path)
{
	// With a null buffer realpath allocates the result with malloc, so it is copied into a string
	// and released with free. Symbolic links and ".." parts are resolved, which the prefix
	// comparison in file_allowed relies on.
	char* resolved = realpath(path.c_str(), nullptr);
	if (resolved == nullptr) return std::string();
	std::string result(resolved);
	free(resolved);
	return result;
}

// Bounds an index to the fixed DeviceScene arrays of TEX_NUM_MAX entries. Loading and freeing
// treat a null result as nothing to do.
template<typename T>
device_vector<T>* slot_array(device_vector<T>* arrays, int index)
{
	return (index >= 0 && index < TEX_NUM_MAX) ? &arrays[index] : nullptr;
}

}  // namespace

// Chooses how many slots each data type gets on this device and lays the types end to end in one
// flat numbering. A limit of 0 means add_image widens single-channel images to the four-channel
// type, or refuses the image if that type has no slots either.
ImageManager::ImageManager(const DeviceInfo& info)
{
	// Starts raised so that the first device_update does a full pass.
	need_update = true;
	pack_images = false;
	osl_texture_system = nullptr;
	current_frame = 0;

	const bool gpu = info.type == DEVICE_CUDA || info.type == DEVICE_MULTI;
	if (info.type == DEVICE_CPU || (gpu && info.has_bindless_textures)) {
		for (int t = 0; t < IMAGE_DATA_NUM_TYPES; t++) slot_limit[t] = 1024;
	}
	else if (gpu) {
		slot_limit[IMAGE_DATA_TYPE_FLOAT4] = 5;
		slot_limit[IMAGE_DATA_TYPE_BYTE4] = 88;
		slot_limit[IMAGE_DATA_TYPE_FLOAT] = 0;
		slot_limit[IMAGE_DATA_TYPE_BYTE] = 0;
	}
	else if (info.pack_images) {
		slot_limit[IMAGE_DATA_TYPE_FLOAT4] = 1024;
		slot_limit[IMAGE_DATA_TYPE_BYTE4] = 1024;
		slot_limit[IMAGE_DATA_TYPE_FLOAT] = 0;
		slot_limit[IMAGE_DATA_TYPE_BYTE] = 0;
	}
	else {
		for (int t = 0; t < IMAGE_DATA_NUM_TYPES; t++) slot_limit[t] = 0;
	}

	// Each type starts where the one before it ends. With limits of 5, 88, 0 and 0 the starts are
	// 0, 5, 93 and 93; with 1024 for each they are 0, 1024, 2048 and 3072. These must follow the
	// limits, since flat slot numbers already handed out depend on them.
	first_slot[IMAGE_DATA_TYPE_FLOAT4] = 0;
	first_slot[IMAGE_DATA_TYPE_BYTE4] = slot_limit[IMAGE_DATA_TYPE_FLOAT4];
	first_slot[IMAGE_DATA_TYPE_FLOAT] = first_slot[IMAGE_DATA_TYPE_BYTE4] + slot_limit[IMAGE_DATA_TYPE_BYTE4];
	first_slot[IMAGE_DATA_TYPE_BYTE] = first_slot[IMAGE_DATA_TYPE_FLOAT] + slot_limit[IMAGE_DATA_TYPE_FLOAT];
}

ImageManager::~ImageManager()
{
	/* records left when the device data was never freed are host memory only */
	for (int type = 0; type < IMAGE_DATA_NUM_TYPES; type++)
		for (Image* img : images[type]) delete img;
}

void ImageManager::set_pack_images(bool pack_images_)
{
	// Decides whether loaded pixels go to the device one texture per slot or stay in host memory
	// for device_pack_images. Images already loaded are not converted by this call.
	pack_images = pack_images_;
}

void ImageManager::set_osl_texture_system(void* texture_system)
{
	// Only tested for null here. While it is set, images from files are neither loaded nor
	// released on the device by this class; builtin images still are.
	osl_texture_system = texture_system;
}

// Replaces the whole list. Folders are resolved once, at this call, and one that does not resolve
// at that moment is dropped. With an empty list file_allowed refuses every file.
void ImageManager::set_allowed_folders(const std::vector<std::string>& folders)
{
	allowed_folders.clear();
	for (const std::string& f : folders) {
		const std::string real = real_path(f);
		if (!real.empty()) allowed_folders.push_back(real);
	}
}

// Accepts a name only if it resolves to a regular file whose canonical path lies below one of the
// allowed folders, at any depth.
bool ImageManager::file_allowed(const std::string& filename) const
{
	const std::string real = real_path(filename);
	if (real.empty()) return false;
	struct stat st;
	if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
	for (const std::string& folder : allowed_folders) {
		// The added slash keeps the match on whole folder names: "/data/tex" must not admit
		// "/data/textures/a.png". The root already ends in a slash, and adding another would match
		// nothing.
		const std::string prefix = (folder == "/") ? folder : folder + "/";
		if (real.compare(0, prefix.size(), prefix) == 0) return true;
	}
	return false;
}

// Returns whether the frame change matters, that is, whether some record is animated. It marks
// nothing for loading: pixels are read again once add_image is called with the new frame.
bool ImageManager::set_animation_frame_update(int frame)
{
	if (frame == current_frame) return false;
	current_frame = frame;
	for (int type = 0; type < IMAGE_DATA_NUM_TYPES; type++)
		for (const Image* img : images[type])
			if (img && img->animated) return true;
	return false;
}

// Picks the slot type from the header or the info callback, without reading pixels. One channel
// maps to a single-channel type and two or more to a four-channel type, so grey with alpha is
// stored as four values. is_linear stays false for byte images.
ImageManager::ImageDataType ImageManager::get_image_metadata(const std::string& filename, void* builtin_data,
                                                             bool& is_linear)
{
	bool is_float = false;
	is_linear = false;
	int channels = 4;

	if (builtin_data) {
		// Without the callback the defaults stand, and the image is classed as a four-channel byte
		// image. The sizes are asked for again at load time, so they are dropped here.
		if (builtin_info_callback) {
			int width, height, depth;
			builtin_info_callback(filename, builtin_data, is_float, width, height, depth, channels);
		}
		if (is_float) {
			is_linear = true;
			return (channels < 2) ? IMAGE_DATA_TYPE_FLOAT : IMAGE_DATA_TYPE_FLOAT4;
		}
		return (channels < 2) ? IMAGE_DATA_TYPE_BYTE : IMAGE_DATA_TYPE_BYTE4;
	}

	// A file that is refused or does not open still gets a type, so that add_image can give it a
	// slot; the load then fails in the same way and fills that slot with the white pixel.
	if (!file_allowed(filename)) return IMAGE_DATA_TYPE_BYTE4;

	ImageFileReader in;
	if (!in.open(filename, false)) return IMAGE_DATA_TYPE_BYTE4;

	if (in.header().is_float) is_float = true;
	channels = in.header().channels;

	// Float pixels count as linear unless the file says otherwise or, with no colour space given,
	// its format is one that usually holds display-encoded values. An untagged float PNG is thus
	// not linear, while an untagged format not listed here is.
	if (is_float) {
		const std::string colorspace = in.header().colorspace;
		const std::string format = in.header().format_name;
		if (colorspace == "sRGB" || colorspace == "GammaCorrected" ||
		    (colorspace.empty() && (format == "png" || format == "tiff" || format == "dpx" || format == "jpeg2000")))
			is_linear = false;
		else
			is_linear = true;
	}

	in.close();

	if (is_float) return (channels < 2) ? IMAGE_DATA_TYPE_FLOAT : IMAGE_DATA_TYPE_FLOAT4;
	return (channels < 2) ? IMAGE_DATA_TYPE_BYTE : IMAGE_DATA_TYPE_BYTE4;
}

int ImageManager::type_index_to_flattened_slot(int index, ImageDataType type) const
{
	// With limits of 5 and 88 for the first two types, index 3 of BYTE4 becomes flat slot 8.
	return index + first_slot[type];
}

// Reverses type_index_to_flattened_slot. The upper end is not checked, so a number past the last
// slot gives a large index of the BYTE type; callers compare the index with the size of the list
// before using it.
int ImageManager::flattened_slot_to_type_index(int flat_slot, ImageDataType* type) const
{
	// Tested from the highest start down, so the first start not above the slot wins. With starts
	// 0, 5, 93 and 93, slot 8 fails both tests against 93, passes the one against 5 and gives
	// BYTE4 with index 3.
	if (flat_slot >= first_slot[IMAGE_DATA_TYPE_BYTE]) *type = IMAGE_DATA_TYPE_BYTE;
	else if (flat_slot >= first_slot[IMAGE_DATA_TYPE_FLOAT]) *type = IMAGE_DATA_TYPE_FLOAT;
	else if (flat_slot >= first_slot[IMAGE_DATA_TYPE_BYTE4]) *type = IMAGE_DATA_TYPE_BYTE4;
	else *type = IMAGE_DATA_TYPE_FLOAT4;
	return flat_slot - first_slot[*type];
}

std::string ImageManager::name_from_type(int type)
{
	if (type == IMAGE_DATA_TYPE_FLOAT4) return "float4";
	if (type == IMAGE_DATA_TYPE_FLOAT) return "float";
	if (type == IMAGE_DATA_TYPE_BYTE) return "byte";
	return "byte4";
}

// The record stays owned by the manager, and the pointer ends with it: a later device update may
// delete a record that has no users left.
const ImageManager::Image* ImageManager::image_at(int flat_slot) const
{
	if (flat_slot < 0) return nullptr;
	ImageDataType type;
	const int index = flattened_slot_to_type_index(flat_slot, &type);
	if (index < 0 || (size_t)index >= images[type].size()) return nullptr;
	return images[type][(size_t)index];
}

// Compares what identifies an image to its users. Frame and alpha use are left out, so add_image
// checks those itself, while removal and reload by name match both alpha variants.
static bool image_equals(const ImageManager::Image* img, const std::string& filename, void* builtin_data,
                         InterpolationType interpolation, ExtensionType extension)
{
	return img->filename == filename && img->builtin_data == builtin_data && img->interpolation == interpolation &&
	       img->extension == extension;
}

// Returns the flat slot of a new or shared record, or -1 when the type is full. Each successful
// call counts as one use and needs one remove_image. is_float is only ever raised here, never
// lowered, so for byte images it keeps the value the caller passed in.
int ImageManager::add_image(const std::string& filename, void* builtin_data, bool animated, float frame,
                            bool& is_float, bool& is_linear, InterpolationType interpolation,
                            ExtensionType extension, bool use_alpha)
{
	// Runs before the search for an existing record because the type decides which list to search.
	// The file header is therefore read even when the image turns out to be shared already.
	ImageDataType type = get_image_metadata(filename, builtin_data, is_linear);
	if (type == IMAGE_DATA_TYPE_FLOAT || type == IMAGE_DATA_TYPE_FLOAT4) is_float = true;

	/* data types without slots fall back to their four-channel form */
	if (type == IMAGE_DATA_TYPE_BYTE && slot_limit[type] == 0) type = IMAGE_DATA_TYPE_BYTE4;
	else if (type == IMAGE_DATA_TYPE_FLOAT && slot_limit[type] == 0) type = IMAGE_DATA_TYPE_FLOAT4;

	std::vector<Image*>& list = images[type];

	/* reuse. The alpha use decides how the pixels are read (premultiplied
	 * or not, alpha kept or made opaque), so an image read one way is not
	 * handed to a user that wants it read the other: reloading the shared
	 * slot would change the picture of every earlier user. */
	for (size_t slot = 0; slot < list.size(); slot++) {
		Image* img = list[slot];
		if (img && image_equals(img, filename, builtin_data, interpolation, extension) &&
		    img->use_alpha == use_alpha) {
			/* a changed frame needs the pixels read again */
			if (img->frame != frame) {
				// The record is shared, so the new frame applies to all of its users, not just the
				// caller.
				img->frame = frame;
				img->needs_load = true;
				need_update = true;
			}
			// This also revives a record whose count had dropped to 0 but which no update has
			// freed yet; with a count of 1 again the next update keeps it.
			img->user_count++;
			return type_index_to_flattened_slot((int)slot, type);
		}
	}

	/* a free slot */
	size_t slot = 0;
	// Holes left by freed images are filled first. Lists are not compacted, because slot numbers
	// are held by the users of the images.
	for (; slot < list.size(); slot++)
		if (list[slot] == nullptr) break;

	if (slot == list.size()) {
		// Two bounds apply: the limit of the device for this type and the length of the
		// DeviceScene arrays, which the index must also fit.
		if (slot >= (size_t)slot_limit[type] || slot >= (size_t)TEX_NUM_MAX) {
			printf("ImageManager::add_image: Reached %s image limit (%d), skipping '%s'\n",
			       name_from_type(type).c_str(), slot_limit[type], filename.c_str());
			// remove_image, image_at and device_update_slot ignore negative slots, so callers may
			// pass this value on unchecked.
			return -1;
		}
		list.push_back(nullptr);
	}

	Image* img = new Image();
	img->filename = filename;
	img->builtin_data = builtin_data;
	img->animated = animated;
	img->frame = frame;
	img->interpolation = interpolation;
	img->extension = extension;
	img->use_alpha = use_alpha;
	img->needs_load = true;
	img->user_count = 1;
	list[slot] = img;

	need_update = true;

	return type_index_to_flattened_slot((int)slot, type);
}

void ImageManager::remove_image(int flat_slot)
{
	if (flat_slot < 0) return;
	ImageDataType type;
	const int index = flattened_slot_to_type_index(flat_slot, &type);
	if (index < 0 || (size_t)index >= images[type].size()) return;
	Image* img = images[type][(size_t)index];
	// One removal too many is ignored, so the count never falls below 0 and a waiting record is
	// not disturbed.
	if (img == nullptr || img->user_count <= 0) return;

	img->user_count--;
	/* the record goes at the next device update, which may be in the middle
	 * of rendering: deleting it here could pull data from under the device */
	if (img->user_count == 0) need_update = true;
}

// Drops a single use, from the first live match, then stops. An image added three times needs
// three calls.
void ImageManager::remove_image(const std::string& filename, void* builtin_data, InterpolationType interpolation,
                                ExtensionType extension)
{
	for (int type = 0; type < IMAGE_DATA_NUM_TYPES; type++) {
		for (size_t slot = 0; slot < images[type].size(); slot++) {
			Image* img = images[type][slot];
			/* a record whose last use is gone only waits for the next update
			 * to be freed; the use to drop is another record's of the name
			 * (the same file read with or without its alpha) */
			if (img && img->user_count > 0 && image_equals(img, filename, builtin_data, interpolation, extension)) {
				remove_image(type_index_to_flattened_slot((int)slot, (ImageDataType)type));
				return;
			}
		}
	}
}

// Only marks the records; the pixels are read at the next device update. Slot, user count and the
// data type chosen by add_image stay as they are.
void ImageManager::tag_reload_image(const std::string& filename, void* builtin_data,
                                    InterpolationType interpolation, ExtensionType extension)
{
	for (int type = 0; type < IMAGE_DATA_NUM_TYPES; type++) {
		for (Image* img : images[type]) {
			/* every read of the file: with and without its alpha */
			if (img && image_equals(img, filename, builtin_data, interpolation, extension)) {
				img->needs_load = true;
				/* without it the reload would wait for an unrelated change */
				need_update = true;
			}
		}
	}
}

namespace {

/* Every picture that cannot be read, from a file or from the host, gets the
 * white placeholder with this one warning. */
void warn_unreadable(const char* filename)
{
	fprintf(stderr, "Warning: image '%s' cannot be read; using a white pixel.\n", filename);
}

}  // namespace

// Finds the size and channel count of an image and leaves the pixels to the caller. On success the
// reader is open for a file and unopened for a builtin image, and the two loaders test it to tell
// these cases apart.
bool ImageManager::file_load_image_generic(Image* img, ImageFileReader& in, int& width,
                                           int& height, int& depth, int& components)
{
	if (img->filename.empty()) return false;

	if (!img->builtin_data) {
		if (!file_allowed(img->filename)) {
			fprintf(stderr, "Warning: image '%s' is not a file inside the allowed folders; using a white pixel.\n",
			        img->filename.c_str());
			return false;
		}

		if (!in.open(img->filename, !img->use_alpha)) {
			warn_unreadable(img->filename.c_str());
			return false;
		}

		width = in.header().width;
		height = in.header().height;
		depth = in.header().depth;
		components = in.header().channels;
	}
	else {
		/* load image using builtin images callbacks */
		if (!builtin_info_callback || !builtin_byte_pixels_callback) return false;

		bool is_float;
		// Zeroed first, so a callback that fills in nothing is turned down by the size check
		// below.
		width = height = depth = components = 0;
		builtin_info_callback(img->filename, img->builtin_data, is_float, width, height, depth, components);
	}

	/* sizes come from the file: check them before they size memory */
	const bool size_ok = width > 0 && height >= 0 && depth >= 0 &&
	                     (size_t)width * (size_t)std::max(height, 1) <= MAX_IMAGE_PIXELS &&
	                     (size_t)width * (size_t)std::max(height, 1) * (size_t)std::max(depth, 1) <= MAX_IMAGE_PIXELS;
	// A height or depth of 0 counts as 1. Width times height is checked before depth is multiplied
	// in, so with a 64-bit size_t neither product can wrap: the first is below 2^62, and the
	// second is at most 2^28 times an int. An image of 16384 by 16384 is exactly 2^28 pixels and
	// passes. At most four channels fit the widest slot type.
	if (components < 1 || components > 4 || !size_ok) {
		in.close();
		return false;
	}

	return true;
}

namespace {

/* Expands pixels read with `components` channels to four, in place, from
 * the last pixel down; cmyk takes a four-channel JPEG's channels as CMYK. */
template<typename T>
void expand_to_four(T* pixels, size_t num_pixels, int components, bool cmyk, T one)
{
	// Four channels without cmyk match no branch and stay as read.
	if (components == 4 && cmyk) {
		for (size_t i = num_pixels; i-- > 0;) {
			T* p = &pixels[i * 4];
			// Scales each colour by the fourth channel: 200 with 128 gives 25600 / 255 = 100. A
			// fourth value of 255 leaves the colour unchanged and 0 makes it black. The products
			// are taken in int because they exceed the range of a byte.
			p[0] = (T)(((int)p[0] * (int)p[3]) / 255);
			p[1] = (T)(((int)p[1] * (int)p[3]) / 255);
			p[2] = (T)(((int)p[2] * (int)p[3]) / 255);
			p[3] = one;
		}
	}
	else if (components == 3) {
		// The target of a pixel never starts before its source, so going downwards overwrites only
		// pixels already moved. Pixel 1 is read from 3 to 5 and written to 4 to 7, while pixel 0
		// still sits untouched at 0 to 2. The locals matter where the two ranges overlap.
		for (size_t i = num_pixels; i-- > 0;) {
			const T r = pixels[i * 3 + 0], g = pixels[i * 3 + 1], b = pixels[i * 3 + 2];
			pixels[i * 4 + 3] = one;
			pixels[i * 4 + 2] = b;
			pixels[i * 4 + 1] = g;
			pixels[i * 4 + 0] = r;
		}
	}
	else if (components == 2) {
		for (size_t i = num_pixels; i-- > 0;) {
			// Two channels are taken as grey and alpha, so the second goes to the alpha place and
			// is not replaced by one.
			const T g = pixels[i * 2 + 0], a = pixels[i * 2 + 1];
			pixels[i * 4 + 3] = a;
			pixels[i * 4 + 2] = g;
			pixels[i * 4 + 1] = g;
			pixels[i * 4 + 0] = g;
		}
	}
	else if (components == 1) {
		for (size_t i = num_pixels; i-- > 0;) {
			const T g = pixels[i];
			pixels[i * 4 + 3] = one;
			pixels[i * 4 + 2] = g;
			pixels[i * 4 + 1] = g;
			pixels[i * 4 + 0] = g;
		}
	}
}

// Expects four values per pixel, so it must run after expand_to_four.
template<typename T>
void make_opaque(T* pixels, size_t num_pixels, T one)
{
	for (size_t i = 0; i < num_pixels; i++) pixels[i * 4 + 3] = one;
}

}  // namespace

// Fills a byte slot with the pixels of a file or builtin image. T is the element of the slot,
// uchar4 or uchar, but the pixels are handled as a plain run of uchar. False means no usable
// picture, and device_load_image then puts in the white pixel.
template<typename T>
bool ImageManager::file_load_byte_image(Image* img, ImageDataType type, device_vector<T>& tex_img)
{
	ImageFileReader in;
	int width, height, depth, components;
	if (!file_load_image_generic(img, in, width, height, depth, components)) return false;

	/* single-channel slots hold exactly one value per pixel */
	const bool four = type == IMAGE_DATA_TYPE_BYTE4;
	// The array is sized for one value per pixel here, so reading more channels would run past its
	// end.
	if (!four && components != 1) {
		in.close();
		return false;
	}

	// Sized for the final format, so a four-channel slot has room for the expansion in place after
	// a narrower read.
	uchar* pixels = (uchar*)tex_img.resize((size_t)width, (size_t)height, (size_t)depth);
	const size_t num_pixels = (size_t)width * (size_t)std::max(height, 1) * (size_t)std::max(depth, 1);
	if (pixels == nullptr || num_pixels == 0) {
		tex_img.clear();
		in.close();
		return false;
	}

	bool cmyk = false;
	if (in) {
		bool read = false;
		if (depth > 1) {
			read = in.read(components, false, pixels, 0);
		}
		else {
			// Flat images are stored bottom row first: reading starts at the last row and steps
			// backwards. With width 4, 3 channels and height 10 a row is 12 bytes, so the first
			// row of the file lands at offset 108 and the next at 96. Volumes are read forwards
			// from the start.
			const long long scanlinesize = (long long)width * components;
			read = in.read(components, false, pixels + (size_t)(std::max(height, 1) - 1) * (size_t)scanlinesize,
			               -scanlinesize);
		}
		// Only a four-channel JPEG carries CMYK; in other formats the fourth channel is kept as
		// alpha.
		cmyk = strcmp(in.header().format_name, "jpeg") == 0 && components == 4;
		in.close();
		/* a file cut short or damaged past its header leaves pixels unread */
		if (!read) {
			warn_unreadable(img->filename.c_str());
			return false;
		}
	}
	else {
		/* the array is new memory: pixels the callback leaves unwritten (a
		 * picture it cannot read after all, rows it cannot convert) read
		 * as black instead of whatever the memory held */
		memset((void*)pixels, 0, tex_img.memory_size());
		/* a picture the host could size but not read (a file damaged past
		 * its header) gets the placeholder, as a file read here does */
		if (!builtin_byte_pixels_callback(img->filename, img->builtin_data, pixels)) {
			warn_unreadable(img->filename.c_str());
			tex_img.clear();
			return false;
		}
	}

	if (four) {
		expand_to_four<uchar>(pixels, num_pixels, components, cmyk, 255);
		if (!img->use_alpha) make_opaque<uchar>(pixels, num_pixels, 255);
	}
	return true;
}

// Follows the same steps as file_load_byte_image, with float4 or float elements handled as a plain
// run of floats.
template<typename T>
bool ImageManager::file_load_float_image(Image* img, ImageDataType type, device_vector<T>& tex_img)
{
	ImageFileReader in;
	int width, height, depth, components;
	if (!file_load_image_generic(img, in, width, height, depth, components)) return false;

	const bool four = type == IMAGE_DATA_TYPE_FLOAT4;
	/* a float builtin image needs its own pixel callback */
	if ((!four && components != 1) || (!in && !builtin_float_pixels_callback)) {
		in.close();
		return false;
	}

	float* pixels = (float*)tex_img.resize((size_t)width, (size_t)height, (size_t)depth);
	const size_t num_pixels = (size_t)width * (size_t)std::max(height, 1) * (size_t)std::max(depth, 1);
	if (pixels == nullptr || num_pixels == 0) {
		tex_img.clear();
		in.close();
		return false;
	}

	if (in) {
		bool read = false;
		if (depth > 1) {
			read = in.read(components, true, pixels, 0);
		}
		else {
			// Counted in bytes, not floats: width 4 with 3 channels gives 48. The start address
			// below is therefore worked out on a uchar pointer.
			const long long scanlinesize = (long long)width * components * (long long)sizeof(float);
			read = in.read(components, true,
			               (uchar*)pixels + (size_t)(std::max(height, 1) - 1) * (size_t)scanlinesize, -scanlinesize);
		}
		in.close();
		if (!read) {
			warn_unreadable(img->filename.c_str());
			return false;
		}
	}
	else {
		// All bits zero is 0.0f, so values the callback leaves out read as black.
		memset((void*)pixels, 0, tex_img.memory_size());
		if (!builtin_float_pixels_callback(img->filename, img->builtin_data, pixels)) {
			warn_unreadable(img->filename.c_str());
			tex_img.clear();
			return false;
		}
	}

	if (four) {
		// The CMYK path is never used for floats, since its integer product divided by 255 only
		// suits byte values.
		expand_to_four<float>(pixels, num_pixels, components, false, 1.0f);
		if (!img->use_alpha) make_opaque<float>(pixels, num_pixels, 1.0f);
	}
	return true;
}

// Loads one slot and, unless images are packed, hands it to the device. It may run on several pool
// threads at once, which works because each call touches only its own record and array. File
// reading stays outside device_lock; only the device calls take it.
void ImageManager::device_load_image(Device* device, DeviceScene* dscene, ImageDataType type, int index,
                                     Progress* progress)
{
	// Returns with needs_load still set, so a cancelled image is picked up again by a later
	// update.
	if (progress->get_cancel()) return;

	Image* img = images[type][(size_t)index];
	if (img == nullptr) return;
	if (osl_texture_system && !img->builtin_data) return;

	progress->set_status("Updating Images", "Loading " + path_filename(img->filename));

	const int flat_slot = type_index_to_flattened_slot(index, type);
	std::string name;
	// Pads the flat slot to three digits, so byte4 slot 8 is named "__tex_image_byte4_008" and
	// slot 93 ends in "_093". The name uses the flat slot rather than the index within the type.
	if (flat_slot >= 100) name = string_printf("__tex_image_%s_%d", name_from_type(type).c_str(), flat_slot);
	else if (flat_slot >= 10) name = string_printf("__tex_image_%s_0%d", name_from_type(type).c_str(), flat_slot);
	else name = string_printf("__tex_image_%s_00%d", name_from_type(type).c_str(), flat_slot);

	// One body serves the four element types: it takes the array, the white value in that type and
	// the loader to call.
	auto load = [&](auto* arrays, auto white, auto loader) {
		auto* tex_img = slot_array(arrays, index);
		if (tex_img == nullptr) return;
		// On a reload the old device copy goes first, before the host array behind it is resized.
		if (tex_img->device_pointer) {
			thread_scoped_lock device_lock_(device_lock);
			device->tex_free(*tex_img);
		}
		bool loaded = false;
		try {
			loaded = loader(*tex_img);
		}
		catch (const std::bad_alloc&) {
			// Caught here so that the exception does not leave the pool task. needs_load stays set
			// because the picture was never loaded.
			tex_img->clear();
			progress->set_error("Out of memory");
			return;
		}
		if (!loaded) {
			// A slot in use must hold some texture, so a failed load leaves a 1 by 1 white image.
			auto* pixel = tex_img->resize(1, 1);
			if (pixel == nullptr) return;
			pixel[0] = white;
		}
		if (!pack_images) {
			thread_scoped_lock device_lock_(device_lock);
			device->tex_alloc(name.c_str(), *tex_img, img->interpolation, img->extension);
		}
		// Also cleared for the placeholder, so an unreadable file is not tried again at every
		// update but only after tag_reload_image or a changed frame.
		img->needs_load = false;
	};

	switch (type) {
		case IMAGE_DATA_TYPE_FLOAT4:
			load(dscene->tex_image_float4, make_float4(1.0f, 1.0f, 1.0f, 1.0f),
			     [&](device_vector<float4>& t) { return file_load_float_image(img, type, t); });
			break;
		case IMAGE_DATA_TYPE_FLOAT:
			load(dscene->tex_image_float, 1.0f,
			     [&](device_vector<float>& t) { return file_load_float_image(img, type, t); });
			break;
		case IMAGE_DATA_TYPE_BYTE4:
			load(dscene->tex_image_byte4, make_uchar4(255, 255, 255, 255),
			     [&](device_vector<uchar4>& t) { return file_load_byte_image(img, type, t); });
			break;
		case IMAGE_DATA_TYPE_BYTE:
			load(dscene->tex_image_byte, (uchar)255,
			     [&](device_vector<uchar>& t) { return file_load_byte_image(img, type, t); });
			break;
		default: break;
	}
}

// Releases the device and host pixels of a slot, then deletes its record. Unlike remove_image it
// does not look at the user count.
void ImageManager::device_free_image(Device* device, DeviceScene* dscene, ImageDataType type, int index)
{
	if (index < 0 || (size_t)index >= images[type].size()) return;
	Image* img = images[type][(size_t)index];
	if (img == nullptr) return;

	if (!osl_texture_system || img->builtin_data) {
		auto release = [&](auto* arrays) {
			auto* tex_img = slot_array(arrays, index);
			if (tex_img == nullptr) return;
			if (tex_img->device_pointer) {
				thread_scoped_lock device_lock_(device_lock);
				device->tex_free(*tex_img);
			}
			tex_img->clear();
		};
		switch (type) {
			case IMAGE_DATA_TYPE_FLOAT4: release(dscene->tex_image_float4); break;
			case IMAGE_DATA_TYPE_FLOAT: release(dscene->tex_image_float); break;
			case IMAGE_DATA_TYPE_BYTE4: release(dscene->tex_image_byte4); break;
			case IMAGE_DATA_TYPE_BYTE: release(dscene->tex_image_byte); break;
			default: break;
		}
	}

	delete img;
	// The entry is emptied, not erased, since erasing would shift the later images away from their
	// array index and flat slot.
	images[type][(size_t)index] = nullptr;
}

// Brings the device in line with the records: frees images without users, loads those marked, then
// packs if asked to. It does nothing unless need_update is raised.
void ImageManager::device_update(Device* device, DeviceScene* dscene, Progress& progress)
{
	if (!need_update) return;

	TaskPool pool;
	for (int type = 0; type < IMAGE_DATA_NUM_TYPES; type++) {
		for (size_t slot = 0; slot < images[type].size(); slot++) {
			Image* img = images[type][slot];
			if (img == nullptr) continue;

			if (img->user_count == 0) {
				// Runs on this thread while loads of other slots may already be under way, hence
				// the lock around tex_free in device_free_image. The list itself keeps its length,
				// so the tasks can index it meanwhile.
				device_free_image(device, dscene, (ImageDataType)type, (int)slot);
			}
			else if (img->needs_load && (!osl_texture_system || img->builtin_data)) {
				// The task runs later, when the loop has moved on, so it captures its own copies
				// of type and index.
				const ImageDataType t = (ImageDataType)type;
				const int index = (int)slot;
				Progress* prog = &progress;
				pool.push([this, device, dscene, t, index, prog](int) {
					device_load_image(device, dscene, t, index, prog);
				});
			}
		}
	}

	// Packing reads the host arrays the tasks fill, so each load must have ended first.
	pool.wait_work();

	if (pack_images) device_pack_images(device, dscene, progress);

	/* a cancelled update leaves loads behind: they happen at the next one */
	if (progress.get_cancel()) return;

	need_update = false;
}

// Handles a single slot on the calling thread. It neither lowers need_update nor packs, so a full
// device_update is still due for other changes.
void ImageManager::device_update_slot(Device* device, DeviceScene* dscene, int flat_slot, Progress* progress)
{
	if (flat_slot < 0) return;
	ImageDataType type;
	const int index = flattened_slot_to_type_index(flat_slot, &type);
	if (index < 0 || (size_t)index >= images[type].size()) return;
	Image* img = images[type][(size_t)index];
	if (img == nullptr) return;

	if (img->user_count == 0) {
		device_free_image(device, dscene, type, index);
	}
	else if (img->needs_load && (!osl_texture_system || img->builtin_data)) {
		device_load_image(device, dscene, type, index, progress);
	}
}

// Joins the four-channel images of each type into one buffer, plus a table telling where each
// image lies. Single-channel types are not packed. The host arrays must already be loaded, as
// device_update ensures.
void ImageManager::device_pack_images(Device* device, DeviceScene* dscene, Progress& /*progress*/)
{
	// The table is indexed by flat slot, and BYTE4 and FLOAT4 come first in that numbering, so
	// their two limits together cover it.
	const int info_size = slot_limit[IMAGE_DATA_TYPE_FLOAT4] + slot_limit[IMAGE_DATA_TYPE_BYTE4];
	uint4* info = dscene->tex_image_packed_info.resize((size_t)info_size);
	if (info == nullptr && info_size > 0) return;

	// The first pass adds up the sizes and the second copies, because the buffer must have its
	// full length before pixels go in. Offsets count elements, not bytes: images of 4 by 4 and 8
	// by 8 need 80 elements and start at 0 and 16.
	auto pack = [&](ImageDataType type, auto* arrays, auto& packed) {
		size_t size = 0;
		for (size_t i = 0; i < images[type].size() && i < (size_t)TEX_NUM_MAX; i++)
			if (images[type][i]) size += arrays[i].size();

		auto* pixels = packed.resize(size);
		size_t offset = 0;
		for (size_t i = 0; i < images[type].size() && i < (size_t)TEX_NUM_MAX; i++) {
			if (!images[type][i]) continue;
			auto& tex_img = arrays[i];
			// The interpolation value moves up one bit and the lowest bit is always set, so a
			// value of 1 is stored as 3.
			const uint options = (uint)((2 * (int)images[type][i]->interpolation + 1) & 0xff);
			const size_t entry = (size_t)first_slot[type] + i;
			if (entry < (size_t)info_size)
				info[entry] = make_uint4((uint)tex_img.data_width, (uint)tex_img.data_height, (uint)offset, options);
			// A record whose pixels were not loaded has size 0: it gets a table entry but adds
			// nothing to the buffer.
			if (tex_img.size() != 0 && pixels != nullptr)
				memcpy((void*)(pixels + offset), (const void*)tex_img.get_data(), tex_img.memory_size());
			offset += tex_img.size();
		}
	};

	pack(IMAGE_DATA_TYPE_BYTE4, dscene->tex_image_byte4, dscene->tex_image_byte4_packed);
	pack(IMAGE_DATA_TYPE_FLOAT4, dscene->tex_image_float4, dscene->tex_image_float4_packed);

	// Replaces the device copy of a packed buffer. An empty buffer is skipped before any device
	// call.
	auto upload = [&](const char* name, device_memory& mem, size_t size) {
		if (size == 0) return;
		if (mem.device_pointer) {
			thread_scoped_lock device_lock_(device_lock);
			device->tex_free(mem);
		}
		device->tex_alloc(name, mem, INTERPOLATION_NONE, EXTENSION_REPEAT);
	};
	upload("__tex_image_byte4_packed", dscene->tex_image_byte4_packed, dscene->tex_image_byte4_packed.size());
	upload("__tex_image_float4_packed", dscene->tex_image_float4_packed, dscene->tex_image_float4_packed.size());
	upload("__tex_image_packed_info", dscene->tex_image_packed_info, dscene->tex_image_packed_info.size());
}

// Frees the builtin images whatever their user count. The lists keep their length, so the slots of
// file images stay valid.
void ImageManager::device_free_builtin(Device* device, DeviceScene* dscene)
{
	for (int type = 0; type < IMAGE_DATA_NUM_TYPES; type++)
		for (size_t slot = 0; slot < images[type].size(); slot++)
			if (images[type][slot] && images[type][slot]->builtin_data)
				device_free_image(device, dscene, (ImageDataType)type, (int)slot);
}

// Frees every image and the packed buffers. All flat slots handed out before become invalid, and
// images must be added again.
void ImageManager::device_free(Device* device, DeviceScene* dscene)
{
	for (int type = 0; type < IMAGE_DATA_NUM_TYPES; type++) {
		for (size_t slot = 0; slot < images[type].size(); slot++)
			device_free_image(device, dscene, (ImageDataType)type, (int)slot);
		images[type].clear();
	}

	device_memory* const packed[] = {&dscene->tex_image_byte4_packed, &dscene->tex_image_float4_packed,
	                                 &dscene->tex_image_packed_info};
	// The device copies are released before the host arrays are cleared below.
	for (device_memory* mem : packed)
		if (mem->device_pointer) device->tex_free(*mem);
	dscene->tex_image_byte4_packed.clear();
	dscene->tex_image_float4_packed.clear();
	dscene->tex_image_packed_info.clear();
}

// Makes the next device_update run its pass, which repacks when packing is on. It marks no image
// for loading; tag_reload_image does that.
void ImageManager::tag_update()
{
	need_update = true;
}

}  // namespace zav
