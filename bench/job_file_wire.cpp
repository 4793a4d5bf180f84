// The bytes a frame's job files put on the wire, sent from one queue to
// another (QUSendJobFiles to QUReceiveJobFiles over a socket pair), once to
// a receiver that takes "same file" records and once to one that does not
// (an older queue, and the conversation as it was before): a file with the
// bytes of one sent before travels once to the first, whole to the second.
//
//   job_file_wire FOLDER...
//
// Each FOLDER holds a frame's files (bench/job_file_wire.py keeps them: the
// render descriptions and objects files the parse node wrote, names that
// share a file kept as hard links). Every regular file in it is sent, in
// name order, from a copy (the sender deletes sent descriptions); names that
// share a file in FOLDER share one in the copy. The received files are
// compared with the sent ones. Prints, per folder, the bytes each way took
// and their ratio; exits 1 when a file did not arrive as sent.

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BFileBytes.h"
#include "QUCountingStream.h"
#include "QUFileTransfer.h"

namespace {

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      struct stat st;
      const std::string path = folder + "/" + e->d_name;
      if (e->d_name[0] != '.' && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(e->d_name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool Copy(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = in >= 0 && out >= 0;
  std::vector<char> buffer(1 << 20);
  while (ok) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = write(out, buffer.data(), size_t(n)) == n;
  }
  if (in >= 0) close(in);
  if (out >= 0 && close(out) != 0) ok = false;
  return ok;
}

bool SameFile(const std::string& a, const std::string& b) {
  const int x = open(a.c_str(), O_RDONLY | O_CLOEXEC), y = open(b.c_str(), O_RDONLY | O_CLOEXEC);
  const bool same = x >= 0 && y >= 0 && BSameFileBytes(x, y);
  if (x >= 0) close(x);
  if (y >= 0) close(y);
  return same;
}

// One conversation of the folder's files: the bytes the sender wrote, or -1.
long long Send(const std::string& folder, const std::vector<std::string>& names, bool older, bool* whole) {
  const char* tmp = getenv("TMPDIR");
  const std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  std::string outFolder = base + "/job_file_wire_XXXXXX", inFolder = outFolder;
  if (mkdtemp(&outFolder[0]) == nullptr || mkdtemp(&inFolder[0]) == nullptr) return -1;
  // The copy keeps which names share a file.
  std::map<std::pair<dev_t, ino_t>, std::string> copies;
  std::string list;
  for (const std::string& n : names) {
    struct stat st;
    if (stat((folder + "/" + n).c_str(), &st) != 0) return -1;
    const std::string to = outFolder + "/" + n;
    const auto key = std::make_pair(st.st_dev, st.st_ino);
    const auto found = copies.find(key);
    if (found != copies.end() ? link(found->second.c_str(), to.c_str()) != 0 : !Copy(folder + "/" + n, to)) return -1;
    copies.emplace(key, to);
    list += to + "\n";
  }
  const std::string listPath = outFolder + "/frame.bom.list";
  if (FILE* f = fopen(listPath.c_str(), "w")) {
    fputs(list.c_str(), f);
    fclose(f);
  }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
  QUReceivedJobFiles files;
  int received = -1;
  std::thread receiver([&] {
    QUSocketStream socket(fds[1], 60.0);
    QUCountingStream stream(socket, older);
    uint8_t kind = 0;
    stream.Read(&kind, 1);
    QUTransferSettings settings;
    settings.folder = BPath(inFolder.c_str(), BPath::kPosixPath);
    received = QUReceiveJobFiles(stream, settings, &files);
  });
  long long written = -1;
  {
    QUSocketStream socket(fds[0], 60.0);
    QUCountingStream stream(socket);
    QUTransferSettings settings;
    if (QUSendJobFiles(stream, BPath(listPath.c_str(), BPath::kPosixPath), settings) == 0)
      written = static_cast<long long>(stream.Written());
  }
  receiver.join();
  *whole = received == kQUTransferOk;
  for (const std::string& n : names) *whole = *whole && SameFile(folder + "/" + n, inFolder + "/" + n);
  for (const std::string& f : {outFolder, inFolder}) {
    for (const std::string& n : Names(f)) unlink((f + "/" + n).c_str());
    rmdir(f.c_str());
  }
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FOLDER...\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string folder = argv[i];
    const std::vector<std::string> names = Names(folder);
    unsigned long long size = 0;
    for (const std::string& n : names) {
      struct stat st;
      if (stat((folder + "/" + n).c_str(), &st) == 0) size += static_cast<unsigned long long>(st.st_size);
    }
    bool wholeBefore = false, wholeAfter = false;
    const long long before = Send(folder, names, true, &wholeBefore);
    const long long after = Send(folder, names, false, &wholeAfter);
    printf("%s: %zu files, %llu bytes on disk by name\n", folder.c_str(), names.size(), size);
    printf("  sender's bytes on the wire: before %lld, now %lld, ratio %.3f\n", before, after,
           before > 0 ? double(after) / double(before) : 0.0);
    if (before < 0 || after < 0 || !wholeBefore || !wholeAfter) {
      printf("  a file did not arrive as sent\n");
      status = 1;
    }
  }
  return status;
}
