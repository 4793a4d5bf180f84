#pragma once

// Scratch folders, file contents and a decimal-comma locale for the file tests.

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <zlib.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TempFolder.h"
#include "TestFiles.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace bfiletest {

// A private scratch folder, removed with everything in it.
using TempDir = testsupport::TempFolder;

using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Writes a gzip file with zlib itself, one member per piece.
inline bool WriteGzip(const std::string& path, const std::initializer_list<std::string>& members) {
  bool first = true;
  for (const std::string& m : members) {
    gzFile gz = gzopen(path.c_str(), first ? "wb" : "ab");
    if (gz == nullptr) return false;
    if (!m.empty() && gzwrite(gz, m.data(), static_cast<unsigned>(m.size())) != static_cast<int>(m.size())) {
      gzclose(gz);
      return false;
    }
    if (gzclose(gz) != Z_OK) return false;
    first = false;
  }
  return true;
}

// Reads a gzip (or plain) file with zlib itself.
inline std::string ReadGzip(const std::string& path) {
  gzFile gz = gzopen(path.c_str(), "rb");
  if (gz == nullptr) return "<cannot open>";
  std::string text;
  char buf[4096];
  int n;
  while ((n = gzread(gz, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  gzclose(gz);
  return text;
}

// A numeric locale with a decimal comma, compiled by the build into
// DRAVO_TEST_LOCALE_DIR; null when it cannot be loaded. Free with freelocale.
inline locale_t LoadCommaLocale() {
  setenv("LOCPATH", DRAVO_TEST_LOCALE_DIR, 1);
  locale_t base = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (base == nullptr) return nullptr;
  locale_t comma;
  {
#if defined(__SANITIZE_ADDRESS__)
    // The C library keeps a little of the search-path text for good when a
    // locale comes from LOCPATH; that is not ours to report.
    __lsan_disable();
#endif
    comma = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", base);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
  }
  unsetenv("LOCPATH");
  if (comma == nullptr) freelocale(base);
  return comma;
}

}  // namespace bfiletest
