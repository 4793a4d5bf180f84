#pragma once

#include <string>

// A loadable module: a folder "<name>.<extension>" whose executable code is
// the shared object "<folder>/Contents/Linux/<name>.so". Loading takes the
// shared object by its resolved absolute path (no library search path is
// consulted) and refuses code that another user could have changed.
class HostLoadableModule {
 public:
  // A module for the folder at path; null when path is null or does not name
  // an existing folder. Nothing is loaded yet.
  static HostLoadableModule* Create(const char* path);
  // Unloads the executable when it is loaded.
  ~HostLoadableModule();
  HostLoadableModule(const HostLoadableModule&) = delete;
  HostLoadableModule& operator=(const HostLoadableModule&) = delete;

  const std::string& Path() const { return fPath; }
  // "<folder>/Contents/Linux/<name>.so", the name being the folder's last
  // component without its extension.
  std::string ExecutablePath() const;

  // Loads the executable (all symbols bound now, none shared with later
  // modules). True when it is loaded; false when it is missing, refused as
  // unsafe or cannot be loaded, the reason then written to the standard
  // error stream.
  bool LoadExecutable();
  bool IsLoaded() const { return fHandle != nullptr; }
  // The address of the exported symbol; null when not loaded or absent.
  void* FunctionNamed(const char* name) const;
  // Unloads the executable; nothing happens when it is not loaded.
  void UnloadExecutable();

 private:
  explicit HostLoadableModule(const std::string& path) : fPath(path), fHandle(nullptr) {}

  std::string fPath;
  void* fHandle;
};

// Checks that the file may be loaded as code of this process: it must be a
// regular file owned by the effective user or by root and writable by no one
// else, and so must every folder on its resolved path up to "/" (a folder
// with the sticky bit may be writable by others, since they cannot replace
// entries they do not own). On success resolved receives the file's
// resolved absolute path and the result is empty; otherwise the result is
// the reason for refusing it.
std::string HostLoadableModule_UnsafeReason(const char* path, std::string* resolved);
