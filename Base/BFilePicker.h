#pragma once

#include <cstdint>

// Changes the process's working folder for a scope: made on the stack, it
// remembers the working folder and changes back to it when it goes out of
// scope. The working folder is process-wide, so pickers are used on one
// thread at a time.
class BFilePicker {
 public:
  BFilePicker();
  virtual ~BFilePicker();

  // Remembers the working folder again. Always 0.
  int64_t SaveDir();
  // Changes to the remembered folder: 0, or -1 when that fails.
  int32_t RestoreDir();
  // Changes the working folder to the user's home folder (null name), a
  // folder below it, or an absolute folder (a name beginning with "/").
  // 0, or -1 when the change fails.
  int32_t SetRelativeDocFolder(const char* name);
  // The same from the application folder.
  int32_t SetRelativeAppFolder(const char* name);

 protected:
  char fSavedDir[1024];  // empty when the working folder could not be read
};
