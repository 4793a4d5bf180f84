// Arbitrary bytes opened as a zip archive, listed and extracted (with and
// without folders) into a folder two levels below the archive's own; then
// nothing may have appeared anywhere but in that folder.

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BString.h"
#include "BZipFile.h"
#include "FuzzSupport.h"

namespace {

// Names found in folder other than the allowed one.
bool OnlyHolds(const std::string& folder, const char* allowed1, const char* allowed2) {
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return false;
  bool only = true;
  while (dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (!std::strcmp(n, ".") || !std::strcmp(n, "..")) continue;
    if ((allowed1 && !std::strcmp(n, allowed1)) || (allowed2 && !std::strcmp(n, allowed2))) continue;
    only = false;
  }
  closedir(d);
  return only;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string root = fuzz::ScratchFolder() + "/zip";
  fuzz::RemoveTree(root);
  mkdir(root.c_str(), 0700);
  mkdir((root + "/a").c_str(), 0700);
  mkdir((root + "/a/b").c_str(), 0700);
  const std::string archive = root + "/archive.zip";
  fuzz::WriteScratchFile("zip/archive.zip", data, size);
  const BString kept((root + "/a/b/kept").c_str());
  const BString flat((root + "/a/b/flat").c_str());

  {
    BZipFile zip(BString(archive.c_str()));
    BString names = zip.ListFiles();
    zip.ExtractAll(kept, true);
    zip.ExtractAll(flat, false);
    // The first listed entry again by name.
    const char* text = names.c_str();
    const char* semicolon = text ? std::strchr(text, ';') : nullptr;
    if (semicolon) zip.ExtractFile(BString(std::string(text, semicolon).c_str()), kept, true);
  }

  if (!OnlyHolds(root, "archive.zip", "a") || !OnlyHolds(root + "/a", "b", nullptr) ||
      !OnlyHolds(root + "/a/b", "kept", "flat")) {
    std::abort();  // an entry was written outside the destination folder
  }
  return 0;
}
