#pragma once

// File and path helpers of the path tracer: the data and user folders,
// POSIX path strings, file queries, whole files, folder hashes and cache
// cleaning. No encoding conversion takes place.

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "util/util_vector.h"

namespace zav {

using std::string;

// Sets the data folder and the user (cache) folder.
void path_init(const string& path = "", const string& user_path = "");
// The running program's file, from /proc/self/exe; "" when it cannot be read.
string path_program_file();
// sub inside the data folder; "shader" and "kernel" follow DIDOVI_SHADER_PATH
// and DIDOVI_KERNEL_PATH when set.
string path_get(const string& sub = "");
// sub inside the user folder; without path_init the per-user cache folder.
string path_user_get(const string& sub = "");

string path_filename(const string& path);
string path_dirname(const string& path);
string path_join(const string& dir, const string& file);
string path_escape(const string& path);
bool path_is_relative(const string& path);

size_t path_file_size(const string& path);
bool path_exists(const string& path);
bool path_is_directory(const string& path);
uint64_t path_modified_time(const string& path);
bool path_remove(const string& path);
FILE* path_fopen(const string& path, const string& mode);

// Creates the folder that would hold the file path, with missing parents.
bool path_create_directories(const string& filepath);
bool path_write_binary(const string& path, const vector<uint8_t>& binary);
bool path_write_text(const string& path, string& text);
bool path_read_binary(const string& path, vector<uint8_t>& binary);
bool path_read_text(const string& path, string& text);

// Upper-case hexadecimal MD5 over the paths and contents below dir.
string path_files_md5_hash(const string& dir);
// Removes the regular files of the user cache folder whose names start with
// name and are not in except.
void path_cache_clear_except(const string& name, const std::set<string>& except);

}  // namespace zav
