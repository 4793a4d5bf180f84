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
#include "CommaLocale.h"
#include "TestFiles.h"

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

using testsupport::LoadCommaLocale;

}  // namespace bfiletest
