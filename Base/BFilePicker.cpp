/*
 * Moves the process's working folder and puts it back: the constructor records it, the destructor
 * returns to it, and both setters pick a base path that ChangeTo adjusts and enters.
 */
#include "BFilePicker.h"

#include <unistd.h>

#include "BDravoPath.h"
#include "BPath.h"

namespace {

// base, replaced by an absolute name or with a relative name appended.
int32_t ChangeTo(BPath& base, const char* name) {
  if (name && name[0] == '/')
    base.SetPath(name, BPath::kPosixPath);
  else if (name)
    base.AppendPath(name, BPath::kPosixPath);
  const char* full = base.GetFullPath();
  if (!*full) return -1;
  return chdir(full) == 0 ? 0 : -1;
}

}  // namespace

BFilePicker::BFilePicker() { SaveDir(); }

BFilePicker::~BFilePicker() { RestoreDir(); }

int64_t BFilePicker::SaveDir() {
  // A failure, such as a path over 1023 bytes, also drops the folder saved earlier; RestoreDir
  // then returns -1 without moving.
  if (!getcwd(fSavedDir, sizeof fSavedDir)) fSavedDir[0] = '\0';
  return 0;
}

int32_t BFilePicker::RestoreDir() {
  if (!fSavedDir[0]) return -1;
  return chdir(fSavedDir) == 0 ? 0 : -1;
}

int32_t BFilePicker::SetRelativeDocFolder(const char* name) {
  BPath base(BGetUserHomeDirectory().c_str(), BPath::kPosixPath, nullptr);
  return ChangeTo(base, name);
}

int32_t BFilePicker::SetRelativeAppFolder(const char* name) {
  BDravoPath base;
  return ChangeTo(base, name);
}
