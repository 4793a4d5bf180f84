// A peer's bytes on the queue's file-transfer port: the receiving side of a
// job-file conversation or of a final image, as they run after the kind byte.
// Every file that lands must be directly inside the target folder (or, for a
// job's texture, the texture cache in it), and a name that a "same file"
// record makes (control byte 3) may share its bytes only with another name
// there: no file has a link outside. What stood in the folder before the
// conversation (a link to a file outside, a folder under a file's name, a
// file of some size) is never written through: the file outside keeps its
// bytes.
//
// Byte 0: bit 0 final image (else job files), bit 1 with a farm key, bit 2
// (with a key) the peer answers the challenge from the input instead of
// with the key. The rest is what the peer sends; what the queue answers is
// thrown away, but for the challenge: a peer holding the key answers it
// right, so the conversation gets past it to the file frames.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "QUFarmKey.h"
#include "QUFileTransfer.h"

namespace {

const std::string kKey(32, 'k');

// The peer: the input's bytes, with the answer to the challenge put in
// where the queue reads it when the peer knows the key.
class PeerStream : public QUByteStream {
 public:
  PeerStream(const uint8_t* data, size_t size, const std::string& key) : fData(data), fSize(size), fKey(key) {}
  size_t Read(void* buffer, size_t n) override {
    size_t done = 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    while (done < n && fAnswerAt < fAnswer.size()) out[done++] = static_cast<unsigned char>(fAnswer[fAnswerAt++]);
    const size_t take = std::min(n - done, fSize - fAt);
    if (take > 0) std::memcpy(out + done, fData + fAt, take);
    fAt += take;
    return done + take;
  }
  size_t Write(const void* buffer, size_t n) override {
    // The queue's first words of its own are the challenge.
    if (!fKey.empty() && !fChallenged && n == kQUChallengeBytes) {
      fChallenged = true;
      fAnswer = QUHmacOf(fKey, std::string(static_cast<const char*>(buffer), n));
    }
    return n;
  }

 private:
  const uint8_t* fData;
  size_t fSize;
  size_t fAt = 0;
  std::string fKey;
  bool fChallenged = false;
  std::string fAnswer;
  size_t fAnswerAt = 0;
};

// What stands in the folder before every conversation: a link under a
// file's name to a file outside, a folder under another, and a file of 5
// bytes (a frame of that size and name is skipped as already here).
const char kLinkName[] = "planted.xml";
const char kFolderName[] = "planted.bom";
const char kPresentName[] = "present.xml";
const char kOutsideBytes[] = "outside";

void Plant(const std::string& folder, const std::string& outside) {
  symlink(outside.c_str(), (folder + "/" + kLinkName).c_str());
  mkdir((folder + "/" + kFolderName).c_str(), 0700);
  FILE* f = std::fopen((folder + "/" + kPresentName).c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fputs("12345", f);
  std::fclose(f);
}

bool IsPlanted(const std::string& name) {
  return name == kLinkName || name == kFolderName || name == kPresentName;
}

// Only plain files directly in the folder (and its texture cache), each
// linked only from there, besides what was planted; every one is removed
// again, and what was planted is put back.
void CheckAndReset(const std::string& folder, const std::string& cache, const std::string& outside) {
  std::map<ino_t, std::pair<nlink_t, nlink_t>> links;  // inode: names here, links
  std::vector<std::string> found;
  for (const std::string& dirName : {folder, cache}) {
    DIR* dir = opendir(dirName.c_str());
    if (dir == nullptr) continue;
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = dirName + "/" + name;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) std::abort();
      // The cache, and the link and folder planted (unless a received file
      // replaced them), are the only entries that are no plain file.
      if (!S_ISREG(st.st_mode)) {
        if (dirName != folder || !(name == "textures" || IsPlanted(name))) std::abort();
        found.push_back(path);
        continue;
      }
      auto& l = links[st.st_ino];
      ++l.first;
      l.second = st.st_nlink;
      found.push_back(path);
    }
    closedir(dir);
  }
  for (const auto& l : links)
    if (l.second.first != l.second.second) std::abort();
  // The file outside was never written through the link.
  FILE* f = std::fopen(outside.c_str(), "rb");
  if (f == nullptr) std::abort();
  char bytes[sizeof kOutsideBytes] = {0};
  const size_t n = std::fread(bytes, 1, sizeof bytes, f);
  std::fclose(f);
  if (n != sizeof kOutsideBytes - 1 || std::memcmp(bytes, kOutsideBytes, n) != 0) std::abort();
  for (const std::string& path : found) {
    if (path == folder + "/textures") continue;
    // A replaced link or folder is made again below.
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());
  }
  Plant(folder, outside);
}

bool Inside(const BPath& path, const std::string& folder) {
  return std::strncmp(path.GetFullPath(), (folder + "/").c_str(), folder.size() + 1) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::string folder = fuzz::ScratchFolder() + "/received";
  static const std::string cache = folder + "/textures";
  static const std::string outside = fuzz::ScratchFolder() + "/outside";
  static const bool made = [] {
    mkdir(folder.c_str(), 0700);
    FILE* f = std::fopen(outside.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fputs(kOutsideBytes, f);
    std::fclose(f);
    Plant(folder, outside);
    return true;
  }();
  (void)made;
  QUTransferSettings settings;
  settings.folder = BPath(folder.c_str(), BPath::kPosixPath);
  settings.textureCache = BPath(cache.c_str(), BPath::kPosixPath);
  if (data[0] & 2) settings.key = kKey;
  PeerStream stream(data + 1, size - 1, (data[0] & 4) ? std::string() : settings.key);
  if (data[0] & 1) {
    int id = 0, frame = 0;
    BPath received;
    QUReceiveFinalImage(stream, settings, [](int id, int) { return id % 2 == 0; }, &id, &frame, &received);
    if (received.GetFullPath()[0] != '\0' && !Inside(received, folder)) std::abort();
  } else {
    QUReceivedJobFiles files;
    QUReceiveJobFiles(stream, settings, &files);
    for (const BPath& p : files.renderFiles)
      if (!Inside(p, folder)) std::abort();
    if (files.assetList.GetFullPath()[0] != '\0' && !Inside(files.assetList, folder)) std::abort();
  }
  CheckAndReset(folder, cache, outside);
  return 0;
}
