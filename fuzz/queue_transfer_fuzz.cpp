// A peer's bytes on the queue's file-transfer port: the receiving side of a
// job-file conversation or of a final image, as they run after the kind byte.
// Every file that lands must be directly inside the target folder, and a
// name that a "same file" record makes (control byte 3) may share its bytes
// only with another name in it: no file there has a link outside.
//
// Byte 0: bit 0 final image (else job files), bit 1 with a farm key. The
// rest is what the peer sends; what the queue answers is thrown away.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "QUFileTransfer.h"

namespace {

class MemoryStream : public QUByteStream {
 public:
  MemoryStream(const uint8_t* data, size_t size) : fData(data), fSize(size) {}
  size_t Read(void* buffer, size_t n) override {
    const size_t take = std::min(n, fSize - fAt);
    if (take > 0) std::memcpy(buffer, fData + fAt, take);
    fAt += take;
    return take;
  }
  size_t Write(const void*, size_t n) override { return n; }

 private:
  const uint8_t* fData;
  size_t fSize;
  size_t fAt = 0;
};

// Only plain files directly in the folder, each linked only from there;
// every one is removed again.
void CheckAndEmpty(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) std::abort();
  std::map<ino_t, std::pair<nlink_t, nlink_t>> links;  // inode: names here, links
  std::vector<std::string> found;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const std::string path = folder + "/" + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) std::abort();
    auto& l = links[st.st_ino];
    ++l.first;
    l.second = st.st_nlink;
    found.push_back(path);
  }
  closedir(dir);
  for (const auto& l : links)
    if (l.second.first != l.second.second) std::abort();
  for (const std::string& path : found) unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::string folder = fuzz::ScratchFolder() + "/received";
  static const bool made = mkdir(folder.c_str(), 0700) == 0;
  (void)made;
  QUTransferSettings settings;
  settings.folder = BPath(folder.c_str(), BPath::kPosixPath);
  if (data[0] & 2) settings.key = std::string(32, 'k');
  MemoryStream stream(data + 1, size - 1);
  if (data[0] & 1) {
    int id = 0, frame = 0;
    BPath received;
    QUReceiveFinalImage(stream, settings, [](int id, int) { return id % 2 == 0; }, &id, &frame, &received);
  } else {
    QUReceivedJobFiles files;
    QUReceiveJobFiles(stream, settings, &files);
    for (const BPath& p : files.renderFiles)
      if (std::strncmp(p.GetFullPath(), (folder + "/").c_str(), folder.size() + 1) != 0) std::abort();
    if (files.assetList.GetFullPath()[0] != '\0' &&
        std::strncmp(files.assetList.GetFullPath(), (folder + "/").c_str(), folder.size() + 1) != 0)
      std::abort();
  }
  CheckAndEmpty(folder);
  return 0;
}
