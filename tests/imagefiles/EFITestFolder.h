#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "TempFolder.h"
#include "TestFiles.h"

// A fresh folder under the temporary folder, removed with its files when the
// object goes away.
using EFITestFolder = testsupport::TempFolder;

using testsupport::PathExists;

inline bool EFITestWriteBytes(const std::string& path, const void* bytes, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}
