/*
 * Builds and takes apart path names, finds the program's and the user's folders, and reads,
 * writes, hashes and removes files. path_get() and path_user_get() join a name to two base
 * folders, which path_init() sets or which are worked out on first use and then kept in unguarded
 * globals. Failures are reported through return values: false, an empty string, 0 or (size_t)-1.
 * Writing a file creates its parent folders first; hashing and cache clearing both walk folders
 * with directory_iterator.
 */
#include "util/util_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "util/util_md5.h"
#include "util/util_string.h"

namespace zav {

namespace {

// Empty means not yet known: path_get() and path_user_get() then fill in their defaults.
string cached_path = "";
string cached_user_path = "";

// Folders the path tracer creates are private to the user.
const mode_t kFolderMode = 0700;

// Lists a folder sorted by name, without "." and "..".
class directory_iterator {
public:
	// The whole listing is read here, so files removed during the walk do not disturb it. A folder
	// that cannot be read counts as empty, and done() is true at once. cur_entry_ starts at -1
	// because skip_dots() advances before it looks.
	explicit directory_iterator(const string& path) : path_(path), name_list_(nullptr), num_entries_(-1), cur_entry_(-1)
	{
		num_entries_ = scandir(path.c_str(), &name_list_, nullptr, alphasort);
		if (num_entries_ < 0) {
			perror("scandir");
			num_entries_ = 0;
		}
		skip_dots();
	}

	~directory_iterator() { release(); }

	// The destructor frees the list, so a copy would free it twice.
	directory_iterator(const directory_iterator&) = delete;
	directory_iterator& operator=(const directory_iterator&) = delete;

	bool done() const { return cur_entry_ >= num_entries_; }
	// Valid while done() is false; past the end there is no entry to read.
	string name() const { return name_list_[cur_entry_]->d_name; }
	string path() const { return path_join(path_, name()); }

	void next()
	{
		skip_dots();
	}

private:
	void skip_dots()
	{
		for (++cur_entry_; cur_entry_ < num_entries_; ++cur_entry_) {
			const char* n = name_list_[cur_entry_]->d_name;
			if (strcmp(n, ".") != 0 && strcmp(n, "..") != 0) break;
		}
	}

	// scandir() allocates each entry and the array separately, so the entries go first and the
	// array last.
	void release()
	{
		if (name_list_ != nullptr) {
			for (int i = 0; i < num_entries_; ++i) free(name_list_[i]);
			free(name_list_);
			name_list_ = nullptr;
		}
	}

	string path_;
	struct dirent** name_list_;
	int num_entries_;
	int cur_entry_;
};

// The variables are read on the first call, and later changes to them are not seen. Only the exact
// names match: "shader" can be redirected, "shader/x" cannot.
const char* path_specials(const string& sub)
{
	static bool env_init = false;
	static const char* env_shader_path;
	static const char* env_kernel_path;
	if (!env_init) {
		env_shader_path = getenv("DIDOVI_SHADER_PATH");
		env_kernel_path = getenv("DIDOVI_KERNEL_PATH");
		env_init = true;
	}
	if (env_shader_path != nullptr && sub == "shader") return env_shader_path;
	if (env_kernel_path != nullptr && sub == "kernel") return env_kernel_path;
	return nullptr;
}

// The per-user cache folder: $XDG_CACHE_HOME (else ~/.cache) with a folder of
// our own, so caches never land beside the program or in another user's way.
string path_user_cache_default()
{
	const char* xdg = getenv("XDG_CACHE_HOME");
	string base;
	// A relative XDG_CACHE_HOME is ignored, as it would make the cache depend on the current
	// folder. Without a HOME the base becomes /tmp/.cache.
	if (xdg != nullptr && xdg[0] == '/') {
		base = xdg;
	}
	else {
		const char* home = getenv("HOME");
		base = path_join(home != nullptr && home[0] != '\0' ? home : "/tmp", ".cache");
	}
	return path_join(base, "halorift");
}

// Creates missing parents first: for "a/b" it recurses into "a", whose own parent is empty and
// ends the recursion. An existing path that is not a folder gives false.
bool create_directories_recursively(const string& path)
{
	if (path_is_directory(path)) return true;
	if (path_exists(path)) return false;

	string parent = path_dirname(path);
	if (!parent.empty() && parent != path) {
		if (!create_directories_recursively(parent)) return false;
	}

	// Another process may create the folder between the check and mkdir(), so EEXIST counts as
	// success when a folder is there now. This also covers "a/b/", whose parent "a/b" the
	// recursion has just made.
	return mkdir(path.c_str(), kFolderMode) == 0 || (errno == EEXIST && path_is_directory(path));
}

// The folders being hashed, from the top down to the current one.
typedef std::vector<std::pair<dev_t, ino_t>> FolderChain;

// Device and inode identify a folder whatever name or link led to it.
bool folder_in_chain(const FolderChain& chain, const struct stat& st)
{
	for (const auto& f : chain)
		if (f.first == st.st_dev && f.second == st.st_ino) return true;
	return false;
}

// Feeds the path and then the content of each file into hash, in the sorted order of the listing,
// so equal trees under the same path give equal digests.
void path_files_md5_hash_recursive(MD5Hash& hash, const string& dir, FolderChain& chain)
{
	struct stat st;
	if (stat(dir.c_str(), &st) != 0 || st.st_mode == 0) return;
	// A link back to a folder being hashed holds nothing new; entering it
	// would repeat the folder until the system refuses the path, doubling
	// the work at every level when there are two such links.
	if (S_ISDIR(st.st_mode)) {
		if (folder_in_chain(chain, st)) return;
		chain.emplace_back(st.st_dev, st.st_ino);
	}
	for (directory_iterator it(dir); !it.done(); it.next()) {
		string filepath = it.path();
		// This follows links, so linked folders are entered too; the chain is what stops a cycle.
		if (path_is_directory(filepath)) {
			path_files_md5_hash_recursive(hash, filepath, chain);
		}
		else {
			// The path is hashed with its leading dir, so renaming a file or naming the same
			// folder differently changes the digest.
			hash.append((const uint8_t*)filepath.c_str(), (int)filepath.size());
			hash.append_file(filepath);
		}
	}
	// Keeps just the ancestors in the chain. A folder reached twice side by side, say through two
	// links, is hashed under both names.
	if (S_ISDIR(st.st_mode)) chain.pop_back();
}

}  // namespace

void path_init(const string& path, const string& user_path)
{
	cached_path = path;
	cached_user_path = user_path;
}

string path_program_file()
{
	// The link's target length is not known before reading it: grow the
	// buffer until the whole name fits.
	std::vector<char> buffer(256);
	for (;;) {
		ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
		if (n < 0) return "";
		// readlink() cuts a long name short without an error, so a completely filled buffer may
		// hold a truncated one. Only a result shorter than the buffer is taken; otherwise it
		// doubles from 256 bytes up to 1 MiB.
		if (size_t(n) < buffer.size()) return string(buffer.data(), size_t(n));
		if (buffer.size() >= (1u << 20)) return "";
		buffer.resize(buffer.size() * 2);
	}
}

string path_get(const string& sub)
{
	const char* special = path_specials(sub);
	// An override from the environment replaces the whole path and is not joined to the base
	// folder.
	if (special != nullptr) return special;

	if (cached_path.empty()) cached_path = path_dirname(path_program_file());

	return path_join(cached_path, sub);
}

string path_user_get(const string& sub)
{
	if (cached_user_path.empty()) cached_user_path = path_user_cache_default();

	return path_join(cached_user_path, sub);
}

// "a/b" gives "b", "a/b/" gives ".", "/" gives "/", and a name without a slash comes back
// unchanged.
string path_filename(const string& path)
{
	size_t index = path.rfind('/');
	if (index != string::npos) {
		// Trailing slash: the name of the folder's "current entry".
		if (index + 1 == path.size()) {
			if (path.size() > 1) return ".";
			return path;
		}
		return path.substr(index + 1);
	}
	return path;
}

// "a/b" gives "a", "/a" gives "/", "a/b/" gives "a/b". Both "a" and "/" give an empty string,
// which create_directories_recursively() takes as the end of the parents.
string path_dirname(const string& path)
{
	size_t index = path.rfind('/');
	if (index == string::npos) return "";
	if (index == 0 && path.size() > 1) return "/";
	return path.substr(0, index);
}

// Adds a slash only where neither side has one. An absolute file does not replace dir: "/x" and
// "/y" give "/x/y". An empty side returns the other unchanged.
string path_join(const string& dir, const string& file)
{
	if (dir.empty()) return file;
	if (file.empty()) return dir;
	string result = dir;
	if (result.back() != '/' && file[0] != '/') result += '/';
	result += file;
	return result;
}

// Puts a backslash before each space; other characters special to a shell stay as they are.
string path_escape(const string& path)
{
	string result = path;
	string_replace(result, " ", "\\ ");
	return result;
}

bool path_is_relative(const string& path)
{
	return path.empty() || path[0] != '/';
}

size_t path_file_size(const string& path)
{
	struct stat st;
	// The largest size_t marks a failure, so that an empty file can still report 0.
	if (stat(path.c_str(), &st) != 0) return (size_t)-1;
	return st.st_size;
}

// stat() follows links, so a link whose target is gone counts as missing.
bool path_exists(const string& path)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0) return false;
	return st.st_mode != 0;
}

bool path_is_directory(const string& path)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0) return false;
	return S_ISDIR(st.st_mode);
}

uint64_t path_modified_time(const string& path)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0) return 0;
	return st.st_mtime;
}

bool path_remove(const string& path)
{
	return remove(path.c_str()) == 0;
}

FILE* path_fopen(const string& path, const string& mode)
{
	return fopen(path.c_str(), mode.c_str());
}

// Treats what follows the last slash as a file name: "a/b/c.txt" creates "a" and "a/b". To create
// "a/b" itself, pass "a/b/".
bool path_create_directories(const string& filepath)
{
	string path = path_dirname(filepath);
	if (path.empty()) return true;
	return create_directories_recursively(path);
}

bool path_write_binary(const string& path, const vector<uint8_t>& binary)
{
	// The result is not tested here; if a folder is still missing, the fopen() below fails and
	// reports it.
	path_create_directories(path);

	FILE* f = path_fopen(path, "wb");
	if (!f) return false;

	bool ok = true;
	if (!binary.empty()) ok = fwrite(&binary[0], sizeof(uint8_t), binary.size(), f) == binary.size();
	// Buffered bytes may reach the file only at fclose(), so a full disk can show up here after a
	// successful fwrite().
	if (fclose(f) != 0) ok = false;
	return ok;
}

bool path_write_text(const string& path, string& text)
{
	vector<uint8_t> binary(text.begin(), text.end());
	return path_write_binary(path, binary);
}

// True only when the whole file was read. An empty file gives false with an empty binary, just
// like one that cannot be opened.
bool path_read_binary(const string& path, vector<uint8_t>& binary)
{
	FILE* f = path_fopen(path, "rb");
	if (!f) {
		binary.resize(0);
		return false;
	}

	// The size of the open file itself, so a name replaced meanwhile does not
	// size the buffer.
	struct stat st;
	size_t size = (fstat(fileno(f), &st) == 0) ? (size_t)st.st_size : 0;
	binary.resize(size);
	if (size == 0) {
		fclose(f);
		return false;
	}

	size_t n = fread(&binary[0], sizeof(uint8_t), size, f);
	fclose(f);
	return n == size;
}

bool path_read_text(const string& path, string& text)
{
	vector<uint8_t> binary;
	if (!path_exists(path) || !path_read_binary(path, binary)) return false;
	// binary has at least one byte here, because path_read_binary() returns false for an empty
	// file.
	const char* str = (const char*)&binary[0];
	text = string(str, binary.size());
	return true;
}

// A folder that is missing or holds no files gives the digest of an empty message, not an error.
string path_files_md5_hash(const string& dir)
{
	MD5Hash hash;
	FolderChain chain;
	path_files_md5_hash_recursive(hash, dir, chain);
	return hash.get_hex();
}

// Removes the files in the user's "cache" folder whose names start with name, apart from those
// listed in except. The entries of except are bare file names without a folder.
void path_cache_clear_except(const string& name, const std::set<string>& except)
{
	string dir = path_user_get("cache");
	if (!path_exists(dir)) return;

	for (directory_iterator it(dir); !it.done(); it.next()) {
		string filepath = it.path();
		string filename = path_filename(filepath);
		if (!string_startswith(filename, name.c_str()) || except.find(filename) != except.end()) continue;
		// Only regular files directly in the folder, never what a link points at.
		struct stat st;
		// lstat() looks at the entry itself, so links and subfolders are left in place.
		if (lstat(filepath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
		path_remove(filepath);
	}
}

}  // namespace zav
