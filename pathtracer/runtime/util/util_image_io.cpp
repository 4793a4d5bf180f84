/*
 * Finds and loads the image plug-in, checks its function table and passes image reads and writes
 * on to it. image_plugin() does the loading once and keeps the outcome; ImageFileReader and
 * write_rgba8_image() both get the table from it, so without a plug-in they return false.
 */
#include "util/util_image_io.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <mutex>

namespace zav {

namespace {

const char kPluginName[] = "libHaloriftImageIO.so";

// readlink() writes no terminator, so one byte of the buffer is held back for it. An empty string
// means that the link could not be read or that the program lies directly in the root folder.
std::string executable_folder()
{
	char path[PATH_MAX];
	const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
	if (n <= 0) return std::string();
	path[n] = '\0';
	std::string folder(path);
	const size_t slash = folder.find_last_of('/');
	return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

struct Loaded {
	const zav_image_plugin* plugin = nullptr;
	std::string why;
};

Loaded load()
{
	Loaded result;
	/* Beside the program, one folder up (the test and benchmark programs
	 * live in a folder below the build), then by the loader's own search. */
	const std::string folder = executable_folder();
	std::string tried;
	void* library = nullptr;
	for (const std::string& candidate :
	     {folder + "/" + kPluginName, folder + "/../" + kPluginName, std::string(kPluginName)}) {
		// A missing file is passed over before dlopen(), so its error does not replace a more
		// useful one in tried. The bare name has no slash and must reach dlopen() for the loader's
		// search.
		if (candidate[0] == '/' && access(candidate.c_str(), F_OK) != 0) continue;
		library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
		if (library) break;
		const char* error = dlerror();
		tried = error ? error : candidate;
	}
	if (!library) {
		result.why = "the image plug-in " + std::string(kPluginName) + " cannot be loaded: " + tried;
		return result;
	}
	typedef const zav_image_plugin* (*Entry)(void);
	Entry entry = (Entry)dlsym(library, "zav_image_plugin_v1");
	const zav_image_plugin* plugin = entry ? entry() : nullptr;
	// The version is compared before the function pointers are looked at, since another version
	// may lay out the table differently.
	if (!plugin || plugin->version != ZAV_IMAGE_PLUGIN_VERSION || !plugin->open || !plugin->read ||
	    !plugin->close || !plugin->write_rgba8) {
		result.why = "the image plug-in " + std::string(kPluginName) + " is not of this version";
		return result;
	}
	/* The plug-in stays loaded for the life of the process. */
	result.plugin = plugin;
	return result;
}

}  // namespace

const zav_image_plugin* image_plugin(std::string* why)
{
	static std::once_flag once;
	static Loaded loaded;
	// Threads that arrive during the first load wait for it. A failure is kept as well: later
	// calls do not try again but still hand out the reason.
	std::call_once(once, [] {
		loaded = load();
		if (!loaded.plugin) fprintf(stderr, "Warning: %s; images cannot be read or written.\n", loaded.why.c_str());
	});
	if (!loaded.plugin && why) *why = loaded.why;
	return loaded.plugin;
}

bool ImageFileReader::open(const std::string& path, bool unassociated_alpha)
{
	// Reusing a reader closes its previous image first, while plugin and handle still belong
	// together.
	close();
	plugin = image_plugin();
	if (!plugin) return false;
	info = zav_image_header();
	handle = plugin->open(path.c_str(), unassociated_alpha ? 1 : 0, &info);
	return handle != nullptr;
}

bool ImageFileReader::read(int channels, bool as_float, void* first, long long ystride)
{
	return handle && plugin->read(handle, channels, as_float ? 1 : 0, first, ystride) != 0;
}

// Clearing the handle makes a second call harmless, such as the destructor's after an explicit
// close().
void ImageFileReader::close()
{
	if (handle) plugin->close(handle);
	handle = nullptr;
}

bool write_rgba8_image(const std::string& path, int width, int height, const unsigned char* first,
                       long long ystride, std::string* message)
{
	const zav_image_plugin* plugin = image_plugin(message);
	if (!plugin) return false;
	char reason[512] = {0};
	if (plugin->write_rgba8(path.c_str(), width, height, first, ystride, reason, (int)sizeof reason)) return true;
	if (message) *message = reason;
	return false;
}

}  // namespace zav
