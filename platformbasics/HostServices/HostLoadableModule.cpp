#include "HostLoadableModule.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool OwnedByUserOrRoot(const struct stat& st) { return st.st_uid == geteuid() || st.st_uid == 0; }

bool WritableByOthers(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

}  // namespace

std::string HostLoadableModule_UnsafeReason(const char* path, std::string* resolved) {
  if (!path || !*path) return "no path";
  char real[PATH_MAX];
  if (!realpath(path, real)) return std::string("cannot resolve the path (") + strerror(errno) + ")";

  struct stat st;
  if (stat(real, &st) != 0) return std::string("cannot read its status (") + strerror(errno) + ")";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (!OwnedByUserOrRoot(st)) return "the file is owned by another user";
  if (WritableByOthers(st)) return "the file is writable by group or others";

  // Every folder above it, the resolved path having no links left.
  std::string folder(real);
  for (;;) {
    const size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos) break;
    folder.erase(slash == 0 ? 1 : slash);
    struct stat fs;
    if (stat(folder.c_str(), &fs) != 0)
      return "cannot read the status of folder " + folder + " (" + strerror(errno) + ")";
    if (!OwnedByUserOrRoot(fs)) return "folder " + folder + " is owned by another user";
    if (WritableByOthers(fs) && !(fs.st_mode & S_ISVTX))
      return "folder " + folder + " is writable by group or others";
    if (folder == "/") break;
  }
  if (resolved) *resolved = real;
  return std::string();
}

HostLoadableModule* HostLoadableModule::Create(const char* path) {
  if (!path || !*path) return nullptr;
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  std::string folder(path);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return new HostLoadableModule(folder);
}

HostLoadableModule::~HostLoadableModule() { UnloadExecutable(); }

std::string HostLoadableModule::ExecutablePath() const {
  const size_t slash = fPath.find_last_of('/');
  std::string name = slash == std::string::npos ? fPath : fPath.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return fPath + "/Contents/Linux/" + name + ".so";
}

bool HostLoadableModule::LoadExecutable() {
  if (fHandle) return true;
  const std::string executable = ExecutablePath();
  struct stat st;
  if (stat(executable.c_str(), &st) != 0) {
    fprintf(stderr, "Cannot load %s: %s\n", executable.c_str(), strerror(errno));
    return false;
  }
  std::string resolved;
  const std::string reason = HostLoadableModule_UnsafeReason(executable.c_str(), &resolved);
  if (!reason.empty()) {
    fprintf(stderr, "Refusing to load %s: %s\n", executable.c_str(), reason.c_str());
    return false;
  }
  fHandle = dlopen(resolved.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!fHandle) {
    const char* error = dlerror();
    fprintf(stderr, "Cannot load %s: %s\n", resolved.c_str(), error ? error : "unknown error");
    return false;
  }
  return true;
}

void* HostLoadableModule::FunctionNamed(const char* name) const {
  if (!fHandle || !name) return nullptr;
  return dlsym(fHandle, name);
}

void HostLoadableModule::UnloadExecutable() {
  if (!fHandle) return;
  dlclose(fHandle);
  fHandle = nullptr;
}
