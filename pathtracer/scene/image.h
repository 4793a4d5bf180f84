#pragma once

// The image manager: image textures of the scene in flat slots per data
// type, loaded from files through OpenImageIO or from builtin images through
// callbacks, converted and handed to the device per slot or packed.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/device_memory.h"
#include "util/util_image_io.h"
#include "util/util_thread.h"
#include "util/util_types.h"


namespace zav {

class Device;
class DeviceInfo;
class DeviceScene;
class Progress;

class ImageManager {
public:
	enum ImageDataType {
		IMAGE_DATA_TYPE_FLOAT4 = 0,
		IMAGE_DATA_TYPE_BYTE4 = 1,
		IMAGE_DATA_TYPE_FLOAT = 2,
		IMAGE_DATA_TYPE_BYTE = 3,

		IMAGE_DATA_NUM_TYPES
	};

	struct Image {
		std::string filename;
		void* builtin_data;

		bool use_alpha;
		bool needs_load;
		bool animated;
		float frame;
		InterpolationType interpolation;
		ExtensionType extension;

		int user_count;
	};

	bool need_update;

	std::function<void(const std::string& filename, void* data, bool& is_float, int& width, int& height,
	                   int& depth, int& channels)>
	    builtin_info_callback;
	std::function<bool(const std::string& filename, void* data, uchar* pixels)> builtin_byte_pixels_callback;
	std::function<bool(const std::string& filename, void* data, float* pixels)> builtin_float_pixels_callback;

	explicit ImageManager(const DeviceInfo& info);
	~ImageManager();

	ImageManager(const ImageManager&) = delete;
	ImageManager& operator=(const ImageManager&) = delete;

	void set_pack_images(bool pack_images_);
	void set_osl_texture_system(void* texture_system);
	bool set_animation_frame_update(int frame);

	// Folders whose regular files may be read as images: file paths come
	// from scene files that may arrive from another machine.
	void set_allowed_folders(const std::vector<std::string>& folders);

	ImageDataType get_image_metadata(const std::string& filename, void* builtin_data, bool& is_linear);

	int add_image(const std::string& filename, void* builtin_data, bool animated, float frame, bool& is_float,
	              bool& is_linear, InterpolationType interpolation, ExtensionType extension, bool use_alpha);
	void remove_image(int flat_slot);
	void remove_image(const std::string& filename, void* builtin_data, InterpolationType interpolation,
	                  ExtensionType extension);
	void tag_reload_image(const std::string& filename, void* builtin_data, InterpolationType interpolation,
	                      ExtensionType extension);

	int type_index_to_flattened_slot(int index, ImageDataType type) const;
	int flattened_slot_to_type_index(int flat_slot, ImageDataType* type) const;
	static std::string name_from_type(int type);

	void device_update(Device* device, DeviceScene* dscene, Progress& progress);
	void device_update_slot(Device* device, DeviceScene* dscene, int flat_slot, Progress* progress);
	void device_free(Device* device, DeviceScene* dscene);
	void device_free_builtin(Device* device, DeviceScene* dscene);

	void tag_update();

	/* the image record of a flat slot, null for an empty or unknown slot */
	const Image* image_at(int flat_slot) const;

	int slot_limit[IMAGE_DATA_NUM_TYPES];
	int first_slot[IMAGE_DATA_NUM_TYPES];

	bool pack_images;

	// Largest image accepted, in pixels; larger ones get the placeholder.
	static const size_t MAX_IMAGE_PIXELS = (size_t)1 << 28;

private:
	thread_mutex device_lock;
	int current_frame;
	std::vector<Image*> images[IMAGE_DATA_NUM_TYPES];
	void* osl_texture_system;
	std::vector<std::string> allowed_folders;

	bool file_allowed(const std::string& filename) const;
	bool file_load_image_generic(Image* img, ImageFileReader& in, int& width, int& height,
	                             int& depth, int& components);
	template<typename T>
	bool file_load_byte_image(Image* img, ImageDataType type, device_vector<T>& tex_img);
	template<typename T>
	bool file_load_float_image(Image* img, ImageDataType type, device_vector<T>& tex_img);

	void device_load_image(Device* device, DeviceScene* dscene, ImageDataType type, int index,
	                       Progress* progress);
	void device_free_image(Device* device, DeviceScene* dscene, ImageDataType type, int index);
	void device_pack_images(Device* device, DeviceScene* dscene, Progress& progress);
};

}  // namespace zav
