#include "QUFileTransfer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "BConnectionPlaces.h"
#include "BFileBytes.h"
#include "BNetworkInterface.h"
#include "BRequestServer.h"
#include "QUFarmKey.h"
#include "QUFrameTaskRun.h"
#include "QULocStr.h"
#include "QUServer.h"

namespace {

BString Loc(int id, const char* english) { return QUGetLocStrBStr(1, id, english); }

bool WaitFor(int fd, short events, double timeout) {
  pollfd p = {fd, events, 0};
  const int ms = timeout < 0 ? -1 : static_cast<int>(timeout * 1000.0);
  for (;;) {
    const int r = poll(&p, 1, ms);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool ReadU8(QUByteStream& s, uint8_t* v) { return s.Read(v, 1) == 1; }
bool ReadU32(QUByteStream& s, uint32_t* v) {
  unsigned char b[4];
  if (s.Read(b, 4) != 4) return false;
  *v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
  return true;
}
bool ReadU64(QUByteStream& s, uint64_t* v) {
  uint32_t hi = 0, lo = 0;
  if (!ReadU32(s, &hi) || !ReadU32(s, &lo)) return false;
  *v = (uint64_t(hi) << 32) | lo;
  return true;
}
bool WriteU8(QUByteStream& s, uint8_t v) { return s.Write(&v, 1) == 1; }
bool WriteU32(QUByteStream& s, uint32_t v) {
  const unsigned char b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  return s.Write(b, 4) == 4;
}
bool WriteU64(QUByteStream& s, uint64_t v) { return WriteU32(s, uint32_t(v >> 32)) && WriteU32(s, uint32_t(v)); }

std::string Extension(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return std::string();
  std::string e = name.substr(dot + 1);
  for (char& c : e) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return e;
}

std::string LastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A job's "objs" files travel with every whole 32-bit word byte-reversed.
void ReverseWords(unsigned char* data, size_t n) {
  for (size_t i = 0; i + 4 <= n; i += 4) {
    std::swap(data[i], data[i + 3]);
    std::swap(data[i + 1], data[i + 2]);
  }
}

// The start of a name for the log, at most bytes long and cut only between
// characters: a name cut inside one shows as a broken character, and the
// log's readers take the line for text of no encoding.
std::string Shown(const std::string& name, size_t bytes) {
  BString shown(name.c_str());
  shown.TruncateUtf8(bytes + 1);
  return shown.c_str();
}

std::string Join(const BPath& folder, const std::string& name) {
  std::string f = folder.GetFullPath();
  if (!f.empty() && f.back() != '/') f += '/';
  return f + name;
}

// The per-file seal: HMAC of challenge, file number, name, size and bytes.
class FileSeal {
 public:
  FileSeal(const std::string& key, const std::string& challenge, uint32_t number, const std::string& name,
           uint64_t size)
      : fOn(!key.empty()), fMac(key) {
    if (!fOn) return;
    fMac.Add(challenge.data(), challenge.size());
    fMac.AddU32(number);
    fMac.AddU32(static_cast<uint32_t>(name.size()));
    fMac.Add(name.data(), name.size());
    fMac.AddU64(size);
  }
  void Add(const void* data, size_t n) {
    if (fOn) fMac.Add(data, n);
  }
  bool On() const { return fOn; }
  std::string Final() { return fMac.Final(); }

 private:
  bool fOn;
  QUHmac fMac;
};

// The receiver's challenge after the kind bytes, when there is a key. Once
// it is answered (or at once without a key) the conversation has its own
// deadline instead of the short one of a peer not yet known.
bool ChallengeSender(QUByteStream& s, const QUTransferSettings& settings, std::string* challenge) {
  challenge->clear();
  if (settings.key.empty()) {
    s.SetDeadline(kQUConversationSeconds);
    return true;
  }
  std::string c(kQUChallengeBytes, '\0');
  if (!QURandomBytes(&c[0], c.size())) return false;
  if (s.Write(c.data(), c.size()) != c.size()) return false;
  std::string answer(kQUHmacBytes, '\0');
  if (s.Read(&answer[0], answer.size()) != answer.size() || !QUSameBytes(answer, QUHmacOf(settings.key, c))) {
    settings.Log("File transfer refused: the peer does not know the farm key.\n");
    return false;
  }
  *challenge = c;
  s.SetDeadline(kQUConversationSeconds);
  return true;
}

bool AnswerChallenge(QUByteStream& s, const QUTransferSettings& settings, std::string* challenge) {
  challenge->clear();
  if (settings.key.empty()) return true;
  std::string c(kQUChallengeBytes, '\0');
  if (s.Read(&c[0], c.size()) != c.size()) return false;
  const std::string answer = QUHmacOf(settings.key, c);
  if (s.Write(answer.data(), answer.size()) != answer.size()) return false;
  *challenge = c;
  return true;
}

bool CheckSeal(QUByteStream& s, FileSeal& seal, const QUTransferSettings& settings, const std::string& name) {
  if (!seal.On()) return true;
  std::string tag(kQUHmacBytes, '\0');
  if (s.Read(&tag[0], tag.size()) != tag.size() || !QUSameBytes(tag, seal.Final())) {
    settings.Log(BString::Format("File %s refused: its farm key seal is wrong.\n", name.c_str()));
    return false;
  }
  return true;
}

bool SendSeal(QUByteStream& s, FileSeal& seal) {
  if (!seal.On()) return true;
  const std::string tag = seal.Final();
  return s.Write(tag.data(), tag.size()) == tag.size();
}

// A private file in the folder that nothing else names; -1 on failure.
int MakePrivateFile(const BPath& folder, std::string* path) {
  std::string pattern = Join(folder, ".qurecv-XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd >= 0) *path = buffer.data();
  return fd;
}

// A new empty file of a name nothing else in the folder has, for a received
// final image to take the place of; false when none can be made.
bool MakeFinalImageName(const BPath& folder, std::string* path) {
  std::string pattern = Join(folder, "quReceived XXXXXX.exr");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkostemps(buffer.data(), 4, O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  *path = buffer.data();
  return true;
}

bool WriteAll(int fd, const unsigned char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Where a job's file of this name goes: the texture cache for textures
// (made, private, when missing), else the folder.
std::string JobTarget(const QUTransferSettings& settings, const std::string& name) {
  const bool texture = settings.textureCache.GetFullPath()[0] != '\0' && QUIsJobTextureFile(name);
  if (texture) mkdir(settings.textureCache.GetFullPath(), 0700);
  return texture ? Join(settings.textureCache, name) : Join(settings.folder, settings.framePrefix + name);
}

enum FrameMode { kJobFrame, kFinalFrame };

struct FrameOutcome {
  std::string name;   // the usable name ("" when refused)
  BPath target;       // where it landed
  bool landed = false;
  bool received = false;  // its bytes came in this conversation (not skipped)
  dev_t device = 0;       // the file it landed as, when received
  ino_t inode = 0;

  // The frame's bytes arrived whole as the file path (file: what it is now).
  void Landed(const std::string& usable, const std::string& path, const struct stat& file) {
    name = usable;
    target = BPath(path.c_str(), BPath::kPosixPath);
    landed = true;
    received = true;
    device = file.st_dev;
    inode = file.st_ino;
  }
};

// One file frame after the "file follows" byte. kQUTransferOk when the frame
// was read whole (landed, skipped or refused by name); in a job-file
// conversation kQUTransferCannotCreate says the file could not be kept but
// the frame was read to its end (or skipped before its first chunk), so the
// stream is in step. Any other result leaves the stream out of step and ends
// the conversation.
// allowance: what is left of the time the conversation's files may add
// besides that of their sizes.
int ReceiveFrame(QUByteStream& s, const QUTransferSettings& settings, FrameMode mode, const std::string& challenge,
                 uint32_t number, double* allowance, FrameOutcome* outcome) {
  uint32_t nameLength = 0;
  if (!ReadU32(s, &nameLength)) return kQUTransferLost;
  if (nameLength == 0 || nameLength > kQUMaxNameLength) {
    settings.Log(BString::Format("File transfer: name length %u refused, ending the transfer.\n", nameLength));
    return kQUTransferBadName;
  }
  std::string received(nameLength, '\0');
  if (s.Read(&received[0], nameLength) != nameLength) return kQUTransferLost;
  uint64_t size = 0;
  if (!ReadU64(s, &size)) return kQUTransferLost;
  FileSeal seal(settings.key, challenge, number, received, size);

  std::string name;
  const bool usable = QUReceivedFileName(received, &name);
  if (!usable) {
    settings.Log("File transfer: a file without a usable name was skipped.\n");
    if (mode == kFinalFrame) return kQUTransferBadName;
    if (!WriteU8(s, kQUSkipFile)) return kQUTransferLost;
    return CheckSeal(s, seal, settings, "(unnamed)") ? kQUTransferOk : kQUTransferNotAuthentic;
  }
  // A frame's image is never empty: an empty one is refused at once, which
  // ends the conversation, and the sender learns that it was not taken.
  if (mode == kFinalFrame && size == 0) {
    settings.Log(BString::Format("File transfer: final image %s refused: it is empty.\n", name.c_str()));
    return kQUTransferProtocol;
  }
  if (mode == kJobFrame && name == kQUJobFileName) {
    settings.Log(BString::Format("File transfer: file %s refused: the queue keeps that name for its job file.\n",
                                 name.c_str()));
    if (!WriteU8(s, kQUSkipFile)) return kQUTransferLost;
    return CheckSeal(s, seal, settings, name) ? kQUTransferCannotCreate : kQUTransferNotAuthentic;
  }
  // Plain text: a path object would resolve a link standing in the folder.
  // A job's textures go where its descriptions name them: the texture
  // cache folder (made, private, when missing). A final image is kept under
  // a name of this queue's own making (below), not the sender's: helpers
  // number their jobs alike, so two of them send the same name, and a file
  // of the folder (a frame rendering here) must not be replaced either.
  // Only the conversion reads it.
  std::string targetPath = mode == kJobFrame ? JobTarget(settings, name) : std::string();
  const std::string extension = Extension(name);

  if (mode == kJobFrame) {
    if (extension == "xml") settings.Log(BString::Format(Loc(138, "XML file will be %s\n").c_str(), targetPath.c_str()));
    if (extension == "bom") settings.Log(BString::Format(Loc(139, "BOM file will be  %s\n").c_str(), targetPath.c_str()));
    struct stat st;
    bool have = lstat(targetPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == size;
    if (!have && settings.textureCache.GetFullPath()[0] != '\0') {
      const std::string cached = Join(settings.textureCache, name + ".exr");
      have = lstat(cached.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (have) {
      settings.Log(BString::Format(Loc(140, "File %s already here, skipping transfer.\n").c_str(), targetPath.c_str()));
      if (!WriteU8(s, kQUSkipFile)) return kQUTransferLost;
      if (!CheckSeal(s, seal, settings, name)) return kQUTransferNotAuthentic;
      outcome->name = name;
      outcome->target = BPath(targetPath.c_str(), BPath::kPosixPath);
      outcome->landed = true;
      return kQUTransferOk;
    }
  }

  // A name the folder's file system cannot hold is refused before a byte is
  // taken: the file could never get it, and the sender learns at once.
  const long nameMax = pathconf(settings.folder.GetFullPath(), _PC_NAME_MAX);
  const size_t landing = mode == kJobFrame ? LastComponent(targetPath).size() : name.size();
  if (nameMax > 0 && landing > static_cast<size_t>(nameMax)) {
    const BString kept =
        landing == name.size() ? BString() : BString::Format(" (%u as kept here)", static_cast<unsigned>(landing));
    settings.Log(BString::Format("File transfer: file %s... refused: its name has %u bytes%s, more than the %ld the "
                                 "file system of %s allows.\n",
                                 Shown(name, 64).c_str(), static_cast<unsigned>(name.size()), kept.c_str(), nameMax,
                                 settings.folder.GetFullPath()));
    if (mode == kFinalFrame) return kQUTransferCannotCreate;
    if (!WriteU8(s, kQUSkipFile)) return kQUTransferLost;
    return CheckSeal(s, seal, settings, name) ? kQUTransferCannotCreate : kQUTransferNotAuthentic;
  }

  // A declared size the folder has no room for is refused before a byte
  // is taken: the file could never be whole.
  struct statvfs room;
  if (statvfs(settings.folder.GetFullPath(), &room) == 0) {
    const uint64_t roomBytes = uint64_t(room.f_bavail) * uint64_t(room.f_frsize);
    if (size > roomBytes) {
      settings.Log(BString::Format("File transfer: file %s refused: it has %llu bytes and %s has room for %llu.\n",
                                   name.c_str(), static_cast<unsigned long long>(size), settings.folder.GetFullPath(),
                                   static_cast<unsigned long long>(roomBytes)));
      if (mode == kFinalFrame) return kQUTransferCannotCreate;
      if (!WriteU8(s, kQUSkipFile)) return kQUTransferLost;
      return CheckSeal(s, seal, settings, name) ? kQUTransferCannotCreate : kQUTransferNotAuthentic;
    }
  }

  if (mode == kFinalFrame && !MakeFinalImageName(settings.folder, &targetPath)) {
    settings.Log(BString::Format("File transfer: file %s refused: no file can be made in %s (%s).\n", name.c_str(),
                                 settings.folder.GetFullPath(), strerror(errno)));
    return kQUTransferCannotCreate;
  }
  settings.Log(BString::Format(Loc(141, "Receiving file: %s\n").c_str(), targetPath.c_str()));
  std::string temporary;
  const int fd = MakePrivateFile(settings.folder, &temporary);
  if (fd < 0) {
    settings.Log(BString::Format("File transfer: file %s refused: no file can be made in %s (%s).\n", name.c_str(),
                                 settings.folder.GetFullPath(), strerror(errno)));
    if (mode == kFinalFrame) {
      unlink(targetPath.c_str());
      return kQUTransferCannotCreate;
    }
    if (!WriteU8(s, kQUSkipFile)) return kQUTransferLost;
    return CheckSeal(s, seal, settings, name) ? kQUTransferCannotCreate : kQUTransferNotAuthentic;
  }
  if (mode == kJobFrame && !WriteU8(s, kQUSendData)) {
    close(fd);
    unlink(temporary.c_str());
    return kQUTransferLost;
  }

  // The file's bytes may take their time, within the conversation's
  // deadline; that grows with the size declared, which the room checked
  // above bounds, and with a time for the file itself out of what is left
  // for the conversation's files, which bounds the number of files.
  const double extra = std::max(0.0, std::min(settings.fileSeconds, *allowance));
  *allowance -= extra;
  s.ExtendDeadline(extra + static_cast<double>(size) / kQUSlowestBytesPerSecond);

  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kQUReceiveBuffer]);
  size_t buffered = 0;
  uint64_t total = 0;
  int result = kQUTransferOk;
  // A write that fails (the disk filled meanwhile) ends the file, not the
  // frame: the rest of its chunks is still read and acknowledged, and its
  // seal, so the stream stays in step; nothing of it is kept.
  int writeError = 0;
  // Only a job's objects file is word-reversed; a final image is kept as sent.
  const bool objs = mode == kJobFrame && extension == "objs";
  for (;;) {
    uint32_t length = 0;
    if (!ReadU32(s, &length)) {
      result = kQUTransferLost;
      break;
    }
    if (length == 0) {
      // The end of the frame: a file that ends short of its declared size
      // is not the file that was announced.
      if (total != size) {
        settings.Log(BString::Format("File transfer: file %s refused: it ended after %llu of its %llu bytes.\n",
                                     name.c_str(), static_cast<unsigned long long>(total),
                                     static_cast<unsigned long long>(size)));
        result = kQUTransferProtocol;
      }
      break;
    }
    if (length > kQUMaxChunk) {
      settings.Log(Loc(142, "Unexpected packet size in file transfer, aborting file transfer.\n"));
      result = kQUTransferTooMuch;
      break;
    }
    if (total + length > size) {
      settings.Log(Loc(144, "received more data than expected, aborting file transfer.\n"));
      result = kQUTransferTooMuch;
      break;
    }
    unsigned char* chunk = buffer.get() + buffered;
    if (s.Read(chunk, length) != length) {
      settings.Log(Loc(143, "lost connection while receiving file.\n"));
      result = kQUTransferLost;
      break;
    }
    if (objs) ReverseWords(chunk, length);
    seal.Add(chunk, length);
    total += length;
    buffered += length;
    if (buffered > kQUReceiveFlushAt) {
      if (writeError == 0 && !WriteAll(fd, buffer.get(), buffered)) writeError = errno != 0 ? errno : EIO;
      buffered = 0;
    }
    if (!WriteU8(s, kQUChunkReceived)) {
      result = kQUTransferLost;
      break;
    }
  }
  if (result == kQUTransferOk && writeError == 0 && !WriteAll(fd, buffer.get(), buffered))
    writeError = errno != 0 ? errno : EIO;
  struct stat landed;
  if (result == kQUTransferOk && writeError == 0 && fstat(fd, &landed) != 0) writeError = errno;
  close(fd);
  if (result == kQUTransferOk && !CheckSeal(s, seal, settings, name)) result = kQUTransferNotAuthentic;
  if (result == kQUTransferOk && writeError != 0) {
    settings.Log(BString::Format("File transfer: file %s could not be written: %s.\n", targetPath.c_str(),
                                 strerror(writeError)));
    result = kQUTransferCannotCreate;
  }
  // The file gets its name only now; rename replaces a link, never follows it.
  if (result == kQUTransferOk && rename(temporary.c_str(), targetPath.c_str()) != 0) {
    settings.Log(BString::Format("File transfer: file %s could not be kept: %s.\n", targetPath.c_str(), strerror(errno)));
    result = kQUTransferCannotCreate;
  }
  if (result != kQUTransferOk) {
    unlink(temporary.c_str());
    if (mode == kFinalFrame) unlink(targetPath.c_str());
    return result;
  }
  if (mode == kJobFrame) settings.Log(Loc(145, "...done receiving file.\n\n"));
  outcome->Landed(name, targetPath, landed);
  return kQUTransferOk;
}

// The seal of a "same file" record. The word after the number is never a
// file frame's name length (1 to 1023), so no seal of one is the other's.
std::string SameFileSeal(const std::string& key, const std::string& challenge, uint32_t number,
                         const std::string& name, uint64_t size, const std::string& earlier) {
  QUHmac mac(key);
  mac.Add(challenge.data(), challenge.size());
  mac.AddU32(number);
  mac.AddU32(0xFFFFFFFFu);
  mac.AddU32(static_cast<uint32_t>(name.size()));
  mac.Add(name.data(), name.size());
  mac.AddU64(size);
  mac.AddU32(static_cast<uint32_t>(earlier.size()));
  mac.Add(earlier.data(), earlier.size());
  return mac.Final();
}

// A file received whole in this conversation, by its name.
struct ReceivedFile {
  std::string path;
  dev_t device;
  ino_t inode;
};

// Gives path, a fresh name in folder, the file earlier (opened as fd, the
// file received as device:inode): a hard link when the file system makes
// one, else a copy. False when neither can be made.
bool MakeFromEarlier(const QUTransferSettings& settings, const ReceivedFile& earlier, int fd, std::string* path) {
  std::string temporary;
  const int made = MakePrivateFile(settings.folder, &temporary);
  if (made < 0) return false;
  close(made);
  // The link takes the private name; what it names is checked afterwards,
  // since the earlier name could have been changed meanwhile.
  if (unlink(temporary.c_str()) == 0 && link(earlier.path.c_str(), temporary.c_str()) == 0) {
    struct stat st;
    if (lstat(temporary.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == earlier.device &&
        st.st_ino == earlier.inode) {
      *path = temporary;
      return true;
    }
    unlink(temporary.c_str());
  }
  const int copy = MakePrivateFile(settings.folder, &temporary);
  if (copy < 0) return false;
  std::vector<unsigned char> buffer(kQUReceiveBuffer);
  bool ok = true;
  for (off_t at = 0; ok;) {
    const ssize_t n = pread(fd, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = WriteAll(copy, buffer.data(), static_cast<size_t>(n));
    at += n;
  }
  if (close(copy) != 0) ok = false;
  if (!ok) {
    unlink(temporary.c_str());
    return false;
  }
  *path = temporary;
  return true;
}

// A "same file" record after its control byte. kQUTransferOk when the name
// was made; any other result ends the conversation (a record the sender
// should never have sent, or a broken stream).
int ReceiveSameFile(QUByteStream& s, const QUTransferSettings& settings, const std::string& challenge,
                    uint32_t number, const std::map<std::string, ReceivedFile>& received, FrameOutcome* outcome) {
  auto readName = [&](std::string* text) {
    uint32_t length = 0;
    if (!ReadU32(s, &length)) return kQUTransferLost;
    if (length == 0 || length > kQUMaxNameLength) {
      settings.Log(BString::Format("File transfer: name length %u refused, ending the transfer.\n", length));
      return kQUTransferBadName;
    }
    text->assign(length, '\0');
    return s.Read(&(*text)[0], length) == length ? kQUTransferOk : kQUTransferLost;
  };
  std::string name, earlier;
  uint64_t size = 0;
  int r = readName(&name);
  if (r != kQUTransferOk) return r;
  if (!ReadU64(s, &size)) return kQUTransferLost;
  r = readName(&earlier);
  if (r != kQUTransferOk) return r;
  if (!settings.key.empty()) {
    std::string tag(kQUHmacBytes, '\0');
    if (s.Read(&tag[0], tag.size()) != tag.size()) return kQUTransferLost;
    if (!QUSameBytes(tag, SameFileSeal(settings.key, challenge, number, name, size, earlier))) {
      settings.Log("File transfer: a record naming an earlier file refused: its farm key seal is wrong.\n");
      return kQUTransferNotAuthentic;
    }
  }
  // Both are plain names of this conversation's files: a sender sends the
  // last part of its path, so anything else is not a sender's.
  std::string plain, plainEarlier;
  if (!QUReceivedFileName(name, &plain) || plain != name || !QUReceivedFileName(earlier, &plainEarlier) ||
      plainEarlier != earlier) {
    settings.Log("File transfer: a record naming an earlier file refused: a name is not a plain file name.\n");
    return kQUTransferBadName;
  }
  if (name == kQUJobFileName) {
    settings.Log(BString::Format("File transfer: file %s refused: the queue keeps that name for its job file.\n",
                                 name.c_str()));
    return kQUTransferBadName;
  }
  const auto found = received.find(earlier);
  if (found == received.end()) {
    settings.Log(BString::Format("File transfer: file %s refused: %s was not received in this transfer.\n",
                                 Shown(name, 200).c_str(), Shown(earlier, 200).c_str()));
    return kQUTransferProtocol;
  }
  const ReceivedFile& from = found->second;
  const std::string targetPath = JobTarget(settings, name);
  const std::string extension = Extension(name);
  if (extension == "xml") settings.Log(BString::Format(Loc(138, "XML file will be %s\n").c_str(), targetPath.c_str()));
  if (extension == "bom") settings.Log(BString::Format(Loc(139, "BOM file will be  %s\n").c_str(), targetPath.c_str()));
  // The earlier file must still be the one received, of the size named.
  const int fd = open(from.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  const bool same = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == from.device &&
                    st.st_ino == from.inode && uint64_t(st.st_size) == size;
  std::string made;
  int result = kQUTransferOk;
  if (!same) {
    settings.Log(BString::Format("File transfer: file %s refused: %s is no longer the file received.\n",
                                 Shown(name, 200).c_str(), Shown(earlier, 200).c_str()));
    result = kQUTransferProtocol;
  } else if (targetPath != from.path) {
    // The name gets the file only now; rename replaces a link, never follows it.
    if (!MakeFromEarlier(settings, from, fd, &made) || rename(made.c_str(), targetPath.c_str()) != 0) {
      settings.Log(BString::Format("File transfer: file %s could not be made from %s: %s.\n", targetPath.c_str(),
                                   earlier.c_str(), strerror(errno)));
      if (!made.empty()) unlink(made.c_str());
      result = kQUTransferCannotCreate;
    }
  }
  struct stat now;
  if (result == kQUTransferOk && (lstat(targetPath.c_str(), &now) != 0 || !S_ISREG(now.st_mode))) result = kQUTransferCannotCreate;
  if (fd >= 0) close(fd);
  if (result != kQUTransferOk) return result;
  settings.Log(BString::Format("File %s has the bytes of %s, received once.\n", targetPath.c_str(), earlier.c_str()));
  outcome->Landed(name, targetPath, now);
  return kQUTransferOk;
}

// Sends one file frame: 0 sent or skipped; negative when the file cannot be
// read (nothing was sent then) or the connection failed (-9). taken (when
// given) says whether the receiver took all its bytes. opened: the file,
// already open (the caller's, left open), or -1 to open path here.
int SendFrame(QUByteStream& s, const std::string& path, FrameMode mode, const QUTransferSettings& settings,
              const std::string& challenge, uint32_t number, bool* taken = nullptr, int opened = -1) {
  if (taken != nullptr) *taken = false;
  const int fd = opened >= 0 ? opened : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -3;
  auto done = [&] {
    if (opened < 0) close(fd);
  };
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    done();
    return -3;
  }
  const std::string name = LastComponent(path);
  if (name.empty() || name.size() > kQUMaxNameLength) {
    done();
    return -4;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  settings.Log(BString::Format((mode == kJobFrame ? Loc(148, "Sending file: %s\n") : Loc(136, "Sending file: %s\n")).c_str(),
                               name.c_str()));
  FileSeal seal(settings.key, challenge, number, name, size);
  bool ok = WriteU32(s, static_cast<uint32_t>(name.size())) && s.Write(name.data(), name.size()) == name.size() &&
            WriteU64(s, size);
  if (ok && mode == kJobFrame) {
    uint8_t answer = 0;
    ok = ReadU8(s, &answer);
    if (ok && answer == kQUSkipFile) {
      done();
      settings.Log(Loc(149, "skipped file, receiver has it already.\n"));
      return SendSeal(s, seal) ? 0 : kQUTransferLost;
    }
  }
  const bool objs = mode == kJobFrame && Extension(name) == "objs";
  std::vector<unsigned char> chunk(kQUMaxChunk);
  uint64_t sent = 0;
  while (ok && sent < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kQUMaxChunk, size - sent));
    const ssize_t got = pread(fd, chunk.data(), want, static_cast<off_t>(sent));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    seal.Add(chunk.data(), static_cast<size_t>(got));
    if (objs) ReverseWords(chunk.data(), static_cast<size_t>(got));
    uint8_t ack = 0;
    ok = WriteU32(s, static_cast<uint32_t>(got)) && s.Write(chunk.data(), static_cast<size_t>(got)) == size_t(got) &&
         ReadU8(s, &ack);
    sent += static_cast<uint64_t>(got);
  }
  done();
  ok = ok && WriteU32(s, 0) && SendSeal(s, seal);
  if (!ok) return kQUTransferLost;
  if (taken != nullptr) *taken = sent == size;
  // A final image is sent only once its receiver has taken it (its caller
  // says so then).
  if (mode == kJobFrame) settings.Log(Loc(150, "...file sent successfully.\n"));
  return 0;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// ---- sockets ----------------------------------------------------------------------

QUSocketStream::~QUSocketStream() {
  if (fFd >= 0) close(fFd);
}

namespace {

double MonotonicSeconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

void QUSocketStream::SetDeadline(double seconds) { fDeadline = MonotonicSeconds() + seconds; }

void QUSocketStream::ExtendDeadline(double seconds) {
  if (fDeadline >= 0.0) fDeadline += seconds;
}

double QUSocketStream::WaitSeconds() const {
  if (fDeadline < 0.0) return fTimeout;
  const double left = fDeadline - MonotonicSeconds();
  if (left <= 0.0) return -1.0;
  return fTimeout < 0.0 || left < fTimeout ? left : fTimeout;
}

size_t QUSocketStream::Read(void* buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    const double wait = WaitSeconds();
    if (fDeadline >= 0.0 && wait < 0.0) break;
    if (!WaitFor(fFd, POLLIN, wait)) break;
    const ssize_t r = recv(fFd, static_cast<char*>(buffer) + done, n - done, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

size_t QUSocketStream::Write(const void* buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    const double wait = WaitSeconds();
    if (fDeadline >= 0.0 && wait < 0.0) break;
    if (!WaitFor(fFd, POLLOUT, wait)) break;
    // Without waiting: a blocking send of more than the socket takes would
    // wait past both the time-out and the deadline for a peer that reads
    // nothing.
    const ssize_t w = send(fFd, static_cast<const char*>(buffer) + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  return done;
}

int QUConnectTcp(const std::string& host, int port, const std::string& source, double timeoutSeconds) {
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  bool ok = fd >= 0;
  if (ok && !source.empty()) {
    sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    ok = inet_pton(AF_INET, source.c_str(), &local.sin_addr) == 1 &&
         bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  }
  if (ok) {
    const int r = connect(fd, found->ai_addr, found->ai_addrlen);
    if (r != 0) {
      int error = 0;
      socklen_t length = sizeof error;
      ok = errno == EINPROGRESS && WaitFor(fd, POLLOUT, timeoutSeconds) &&
           getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  freeaddrinfo(found);
  if (ok) ok = fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
  if (!ok) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

std::string QUJobFilePrefix(int entryId, int frame) {
  return BString::Format("quJob %d %d ", entryId, frame).c_str();
}

bool QUReceivedFileName(const std::string& received, std::string* name) {
  if (received.find('\0') != std::string::npos) return false;
  const std::string last = LastComponent(received);
  if (last.empty() || last == "." || last == "..") return false;
  *name = last;
  return true;
}

// ---- job files -----------------------------------------------------------------------

int QUReceiveJobFiles(QUByteStream& s, const QUTransferSettings& settings, QUReceivedJobFiles* out) {
  *out = QUReceivedJobFiles();
  uint8_t request = 0;
  if (!ReadU8(s, &request) || request != kQUJobFileRequest) {
    settings.Log("File transfer: communication with peer failed, unexpected request\n");
    return kQUTransferProtocol;
  }
  std::string challenge;
  if (!ChallengeSender(s, settings, &challenge)) return kQUTransferNotAuthentic;
  // What came whole in this conversation, for the records that name it.
  std::map<std::string, ReceivedFile> received;
  // Whether a file could not be kept: the frame's files are not all here.
  bool missing = false;
  double allowance = settings.filesSecondsLimit;
  for (uint32_t number = 0;; ++number) {
    // A connection that is gone before the sender said there are no more
    // files is no end of the files either (see below): the sender's own
    // ready byte or "no more files" then fails as well, it takes the
    // transfer for failed and gives the frame out again, and a frame
    // rendered here from the files that came would be a second render from
    // part of its files.
    if (!WriteU8(s, kQUReadySameFile)) {
      settings.Log("File transfer: connection lost before the peer sent all files.\n");
      return kQUTransferLost;
    }
    // No answer to the ready byte is no end of the files: a sender that
    // goes now has not said that they all came, and itself takes the
    // transfer for failed and gives the frame out again.
    uint8_t control = 0;
    const bool answered = ReadU8(s, &control);
    if (answered && control == kQUNoMoreFiles) return missing ? kQUTransferCannotCreate : kQUTransferOk;
    if (!answered || (control != kQUFileFollows && control != kQUSameFile)) {
      settings.Log("File transfer: communication with peer failed, did not acknowledge\n");
      return kQUTransferProtocol;
    }
    FrameOutcome outcome;
    const int r = control == kQUSameFile
                      ? ReceiveSameFile(s, settings, challenge, number, received, &outcome)
                      : ReceiveFrame(s, settings, kJobFrame, challenge, number, &allowance, &outcome);
    if (outcome.received && !QUIsJobTextureFile(outcome.name)) out->frameFiles.push_back(outcome.target);
    if (outcome.received)
      received[outcome.name] = ReceivedFile{outcome.target.GetFullPath(), outcome.device, outcome.inode};
    else if (outcome.landed)
      received.erase(outcome.name);  // skipped: what stands under the name was not received here
    if (outcome.landed) {
      ++out->files;
      const std::string extension = Extension(outcome.name);
      // A description that comes again (sent twice, or named again by a
      // "same file" record) is still one file: each listed one is a render
      // pass, which deletes its file when done, so a second listing would
      // find it gone and fail the frame.
      if (extension == "xml" &&
          std::none_of(out->renderFiles.begin(), out->renderFiles.end(), [&](const BPath& listed) {
            return std::strcmp(listed.GetFullPath(), outcome.target.GetFullPath()) == 0;
          }))
        out->renderFiles.push_back(outcome.target);
      if (extension == "bom") out->assetList = outcome.target;
    }
    // A file that could not be kept (no room for it, no file could be made,
    // a write failed) was read to the end of its frame or skipped before its
    // first chunk, so the stream is in step and the conversation goes on;
    // anything else leaves it out of step and ends it.
    if (r == kQUTransferCannotCreate) missing = true;
    if (r != kQUTransferOk && r != kQUTransferCannotCreate) return r == kQUTransferBadName ? kQUTransferProtocol : r;
  }
}

int QUSendJobFiles(QUByteStream& s, const BPath& assetList, const QUTransferSettings& settings) {
  FILE* list = fopen(assetList.GetFullPath(), "r");
  if (list == nullptr) return -1;
  std::vector<std::string> lines;
  char line[4096];
  while (fgets(line, sizeof line, list) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) lines.push_back(text);
  }
  fclose(list);

  // The sender's deadlines are the receiver's and a little more: a receiver
  // that takes its files slowly (or stops answering) holds the frame no
  // longer than a queue would, and a failed transfer gives it out again.
  s.SetDeadline(kQUChallengeSeconds + kQUConversationSeconds);
  bool ok = WriteU8(s, kQUKindJobFiles) && WriteU8(s, kQUJobFileRequest);
  std::string challenge;
  ok = ok && AnswerChallenge(s, settings, &challenge);
  uint32_t number = 0;
  // Files the receiver took whole, held open: one with the same bytes goes
  // as a record naming it (the open file keeps a sent and deleted file's
  // bytes, and its inode number from being reused).
  struct SentFile {
    std::string name;
    int fd;
    dev_t device;
    ino_t inode;
    uint64_t size;
  };
  std::vector<SentFile> sentFiles;
  auto forget = [&](const std::string& name) {
    for (size_t i = 0; i < sentFiles.size(); ++i)
      if (sentFiles[i].name == name) {
        close(sentFiles[i].fd);
        sentFiles.erase(sentFiles.begin() + static_cast<long>(i));
        return;
      }
  };
  auto sendOne = [&](const std::string& path, bool remove) {
    const std::string name = LastComponent(path);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    const bool known = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // A file that cannot be read (no permission, no descriptor left, gone
    // since the list was read) is not announced, as one that is missing:
    // announced, it left the receiver waiting for a file frame that never
    // came, and both ends waited out their deadlines for a transfer that
    // then failed, on every hand-out of the frame.
    if (!known || name.empty() || name.size() > kQUMaxNameLength) {
      settings.Log(Loc(151, "could not send file\n"));
      if (fd >= 0) close(fd);
      if (remove) unlink(path.c_str());
      return;
    }
    uint8_t ready = 0;
    ok = ReadU8(s, &ready);
    // Each file adds to the conversation's time what the receiver's side
    // gives it, so an honest receiver ends it first.
    s.ExtendDeadline(kQUFileSeconds + (known ? static_cast<double>(st.st_size) / kQUSlowestBytesPerSecond : 0.0));
    const bool candidate = known && uint64_t(st.st_size) >= kQUSameFileMinimum && !name.empty() &&
                           name.size() <= kQUMaxNameLength;
    const SentFile* same = nullptr;
    if (candidate && ready == kQUReadySameFile)
      for (const SentFile& f : sentFiles)
        if (f.name != name && f.size == uint64_t(st.st_size) &&
            ((f.device == st.st_dev && f.inode == st.st_ino) || BSameFileBytes(f.fd, fd))) {
          same = &f;
          break;
        }
    if (ok && same != nullptr) {
      settings.Log(BString::Format(Loc(148, "Sending file: %s\n").c_str(), name.c_str()));
      const uint64_t size = uint64_t(st.st_size);
      const std::string& earlier = same->name;
      ok = WriteU8(s, kQUSameFile) && WriteU32(s, static_cast<uint32_t>(name.size())) &&
           s.Write(name.data(), name.size()) == name.size() && WriteU64(s, size) &&
           WriteU32(s, static_cast<uint32_t>(earlier.size())) &&
           s.Write(earlier.data(), earlier.size()) == earlier.size();
      if (ok && !settings.key.empty()) {
        const std::string tag = SameFileSeal(settings.key, challenge, number, name, size, earlier);
        ok = s.Write(tag.data(), tag.size()) == tag.size();
      }
      if (ok) settings.Log(BString::Format("...sent as the bytes of %s, sent before.\n", earlier.c_str()));
      ++number;
      forget(name);
    } else if (ok) {
      ok = WriteU8(s, kQUFileFollows);
      if (ok) {
        bool taken = false;
        const int r = SendFrame(s, path, kJobFrame, settings, challenge, number, &taken, fd);
        ++number;
        if (r == kQUTransferLost) ok = false;
        forget(name);
        if (ok && taken && candidate && sentFiles.size() < kQUSameFileCandidates) {
          sentFiles.push_back(SentFile{name, fd, st.st_dev, st.st_ino, uint64_t(st.st_size)});
          fd = -1;
        }
      }
    }
    if (fd >= 0) close(fd);
    if (remove) unlink(path.c_str());
  };
  for (size_t i = 0; ok && i < lines.size(); ++i) {
    const std::string& path = lines[i];
    const std::string extension = Extension(path);
    if (FileExists(path)) {
      sendOne(path, extension == "xml" || extension == "objs");
    } else if (extension != "shm") {
      settings.Log(Loc(151, "could not send file\n"));
    } else {
      std::string base = LastComponent(path);
      base = base.substr(0, base.find_last_of('.'));
      bool exists = false;
      const BPath temp = QUServerTempPath(false, &exists);
      for (const char* e : {"xml", "objs"}) {
        const std::string candidate = Join(temp, base + "." + e);
        if (ok && exists && FileExists(candidate)) sendOne(candidate, true);
      }
    }
  }
  for (const SentFile& f : sentFiles) close(f.fd);
  uint8_t ready = 0;
  if (ok && ReadU8(s, &ready) && WriteU8(s, kQUNoMoreFiles)) return 0;
  // The frame must not count as handed over: the caller gives it out again.
  settings.Log("File transfer failed, connection lost.\n");
  return kQUTransferLost;
}

// ---- final images ---------------------------------------------------------------------

int QUReceiveFinalImage(QUByteStream& s, const QUTransferSettings& settings,
                        const std::function<bool(int, int)>& accept, int* entryId, int* frame, BPath* received) {
  uint32_t id = 0, number = 0;
  if (!ReadU32(s, &id) || !ReadU32(s, &number)) return kQUTransferProtocol;
  *entryId = static_cast<int32_t>(id);
  *frame = static_cast<int32_t>(number);
  std::string challenge;
  if (!ChallengeSender(s, settings, &challenge)) return kQUTransferNotAuthentic;
  if (!accept(*entryId, *frame)) {
    WriteU8(s, 0);
    settings.Log(BString::Format(
        Loc(123, "Incoming final file transfer rejected: no frame %d of entry ID %d in queue.\n").c_str(), *frame,
        *entryId));
    return kQUTransferProtocol;
  }
  settings.Log(BString::Format(
      Loc(124, "Incoming final file transfer accepted for frame %d of entry ID %d in queue.\n").c_str(), *frame,
      *entryId));
  bool have = false;
  double allowance = settings.filesSecondsLimit;
  // A conversation that does not end as it should takes no image: one that
  // came whole before is the caller's to convert only on success, so it
  // goes here, or each broken conversation would leave a picture behind.
  auto failed = [&](int result) {
    if (have) unlink(received->GetFullPath());
    *received = BPath();
    return result;
  };
  for (uint32_t n = 0;; ++n) {
    if (!WriteU8(s, kQUReady)) return failed(kQUTransferProtocol);
    uint8_t control = 0;
    if (!ReadU8(s, &control)) return failed(kQUTransferProtocol);
    if (control == kQUNoMoreFiles) return have ? kQUTransferOk : kQUTransferProtocol;
    if (control != kQUFileFollows) return failed(kQUTransferProtocol);
    FrameOutcome outcome;
    const int r = ReceiveFrame(s, settings, kFinalFrame, challenge, n, &allowance, &outcome);
    if (r != kQUTransferOk) return failed(r);
    settings.Log(BString::Format(Loc(130, "File %s received successfully.\n").c_str(), outcome.target.GetFullPath()));
    // One image per frame: a second one replaces the first.
    if (have && !(received->GetFullPath() == std::string(outcome.target.GetFullPath()))) unlink(received->GetFullPath());
    *received = outcome.target;
    have = true;
  }
}

int QUSendFinalImage(QUByteStream& s, const BPath& image, int entryId, int frame, const QUTransferSettings& settings) {
  // The receiver's deadlines, as for job files: a receiver that takes the
  // image slowly holds the frame's end (and this queue's render slot) no
  // longer than a queue would give it, and the frame counts as not sent.
  s.SetDeadline(kQUChallengeSeconds + kQUConversationSeconds);
  if (!WriteU8(s, kQUKindFinalImage) || !WriteU32(s, static_cast<uint32_t>(entryId)) ||
      !WriteU32(s, static_cast<uint32_t>(frame))) {
    settings.Log(Loc(134, "connection failed\n"));
    return -2;
  }
  std::string challenge;
  uint8_t answer = 0;
  if (!AnswerChallenge(s, settings, &challenge) || !ReadU8(s, &answer)) {
    settings.Log(Loc(134, "connection failed\n"));
    return -2;
  }
  if (answer != kQUReady) {
    settings.Log(Loc(135, "peer rejected file\n"));
    return -2;
  }
  struct stat st;
  const bool known = stat(image.GetFullPath(), &st) == 0 && S_ISREG(st.st_mode);
  s.ExtendDeadline(kQUFileSeconds + (known ? static_cast<double>(st.st_size) / kQUSlowestBytesPerSecond : 0.0));
  if (!WriteU8(s, kQUFileFollows) || SendFrame(s, image.GetFullPath(), kFinalFrame, settings, challenge, 0) != 0) {
    settings.Log(Loc(135, "peer rejected file\n"));
    return -3;
  }
  if (!ReadU8(s, &answer) || answer != kQUReady || !WriteU8(s, kQUNoMoreFiles)) {
    settings.Log(Loc(135, "peer rejected file\n"));
    return -3;
  }
  const std::string name = LastComponent(image.GetFullPath());
  settings.Log(BString::Format(Loc(137, "File %s sent successfully\n").c_str(), name.c_str()));
  return 0;
}

// ---- the listening side ------------------------------------------------------------------

QUFileTransferHandler::QUFileTransferHandler(QUServer* server, int port, const std::string& bindAddress)
    : fServer(server), fPort(port), fBindAddress(bindAddress) {}

QUFileTransferHandler::~QUFileTransferHandler() { Shutdown(); }

int QUFileTransferHandler::InitFileReceiver() {
  const int fd = BListenTcp(fBindAddress.c_str(), fPort, false, &fBoundPort);
  if (fd < 0) return -1;
  // A burst of connections (another host's idle ones among them) must not
  // leave a queue's connect waiting out the retries of a full backlog.
  listen(fd, SOMAXCONN);
  fListenFd = fd;
  fStop = false;
  fAcceptThread = std::thread([this] { AcceptLoop(); });
  return 0;
}

void QUFileTransferHandler::Shutdown() {
  fStop = true;
  if (fAcceptThread.joinable()) fAcceptThread.join();
  if (fListenFd >= 0) close(fListenFd);
  fListenFd = -1;
  std::list<Worker> threads;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    for (int fd : fOpen) shutdown(fd, SHUT_RDWR);
    threads.swap(fThreads);
  }
  for (Worker& w : threads)
    if (w.thread.joinable()) w.thread.join();
}

void QUFileTransferHandler::ReserveTransfer(const BString& host, int entryId, int frame) {
  std::lock_guard<std::mutex> lock(fMutex);
  fReservations[host.c_str()] = Reservation{entryId, frame, QUNow()};
}

bool QUFileTransferHandler::HasReservation(const BString& host) {
  std::lock_guard<std::mutex> lock(fMutex);
  auto it = fReservations.find(host.c_str());
  return it != fReservations.end() && QUNow() - it->second.time <= kReservationSeconds;
}

void QUFileTransferHandler::StartThread(std::function<void()> fn) {
  // Threads that ended are joined here, so that their number stays that of
  // the conversations running.
  std::list<Worker> ended;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    for (auto it = fThreads.begin(); it != fThreads.end();) {
      auto next = std::next(it);
      if (it->done->load()) ended.splice(ended.end(), fThreads, it);
      it = next;
    }
    if (!fStop) {
      auto done = std::make_shared<std::atomic<bool>>(false);
      fThreads.push_back(Worker{std::thread([fn = std::move(fn), done] {
                                  fn();
                                  done->store(true);
                                }),
                                done});
    }
  }
  for (Worker& w : ended) w.thread.join();
}

size_t QUFileTransferHandler::ConnectionCount() {
  std::lock_guard<std::mutex> lock(fMutex);
  return fPlaces.size();
}

size_t QUFileTransferHandler::BusyCount() {
  std::lock_guard<std::mutex> lock(fMutex);
  size_t busy = 0;
  for (const Place& p : fPlaces) busy += p.busy ? 1 : 0;
  return busy;
}

uint64_t QUFileTransferHandler::Admit(int fd, const std::string& peer, bool loopback) {
  BPlaceLimits limits;
  limits.total = kMaxConnections;
  limits.perPeer = kMaxConnectionsPerPeer;
  limits.loopbackReserve = kLoopbackReserve;
  std::lock_guard<std::mutex> lock(fMutex);
  std::vector<BPlace> places;
  for (const Place& p : fPlaces) {
    BPlace b;
    b.id = p.id;
    b.peer = p.peer;
    b.loopback = p.loopback;
    b.since = p.since;
    b.kept = p.busy;  // a running conversation is never broken off for a newcomer
    places.push_back(b);
  }
  std::vector<uint64_t> drop;
  if (!BMakeRoom(limits, std::move(places), peer, loopback, &drop)) return 0;
  for (uint64_t id : drop)
    for (size_t i = 0; i < fPlaces.size(); ++i)
      if (fPlaces[i].id == id) {
        // Its thread closes the descriptor once it has seen the end.
        shutdown(fPlaces[i].fd, SHUT_RDWR);
        fPlaces.erase(fPlaces.begin() + static_cast<long>(i));
        break;
      }
  const uint64_t id = fNextPlace++;
  fPlaces.push_back(Place{id, fd, peer, loopback, false, static_cast<double>(QUNow())});
  return id;
}

void QUFileTransferHandler::Track(int fd, bool on) {
  std::lock_guard<std::mutex> lock(fMutex);
  if (on) {
    if (fStop) shutdown(fd, SHUT_RDWR);
    fOpen.push_back(fd);
  } else {
    for (size_t i = 0; i < fOpen.size(); ++i)
      if (fOpen[i] == fd) {
        fOpen.erase(fOpen.begin() + static_cast<long>(i));
        break;
      }
  }
}

QUTransferSettings QUFileTransferHandler::Settings() const {
  QUTransferSettings settings;
  settings.folder = QUServerTempPath(true, nullptr);
  settings.textureCache = QUTextureCachePath(settings.folder);
  if (fServer != nullptr) {
    settings.key = fServer->FarmKeyBytes();
    QUServer* server = fServer;
    settings.log = [server](const BString& text) { server->DoServerMsg(text); };
  }
  return settings;
}

void QUFileTransferHandler::AcceptLoop() {
  while (!fStop) {
    if (!WaitFor(fListenFd, POLLIN, 0.1)) continue;
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    const int fd = accept4(fListenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      if (fServer != nullptr)
        fServer->DoServerMsg(Loc(125, "Accept() failed, could not establish connection with peer.\n"));
      // Out of descriptors (or memory): rest a moment instead of trying
      // again and again.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    const sockaddr* a = reinterpret_cast<const sockaddr*>(&peer);
    const std::string address = BSocketAddressText(a, length);
    const uint64_t place = Admit(fd, address, BIsLoopbackAddress(a, length));
    if (place == 0) {
      close(fd);
      continue;
    }
    if (fServer != nullptr) fServer->DoServerMsg(Loc(122, "Incoming file transfer.\n"));
    Track(fd, true);
    StartThread([this, fd, address, place] { Serve(fd, address, place); });
  }
}

void QUFileTransferHandler::Serve(int fd, const std::string& peer, uint64_t place) {
  {
    QUSocketStream stream(fd, 60.0);
    // Until it has answered the challenge the peer is nobody known: it gets
    // a few seconds, however it spaces its bytes.
    stream.SetDeadline(kQUChallengeSeconds);
    uint8_t kind = 0;
    const bool spoke = ReadU8(stream, &kind);
    bool admitted = false;
    {
      std::lock_guard<std::mutex> lock(fMutex);
      for (Place& p : fPlaces)
        if (p.id == place) {
          p.busy = true;
          admitted = true;
        }
    }
    // A connection closed for a newcomer may still have had its byte.
    if (spoke && admitted) {
      if (kind == kQUKindJobFiles)
        ServeJobFiles(stream, peer);
      else if (kind == kQUKindFinalImage)
        ServeFinalImage(stream, peer);
      // Any other kind is closed unanswered.
    }
    {
      std::lock_guard<std::mutex> lock(fMutex);
      for (size_t i = 0; i < fPlaces.size(); ++i)
        if (fPlaces[i].id == place) {
          fPlaces.erase(fPlaces.begin() + static_cast<long>(i));
          break;
        }
    }
    Track(fd, false);
  }
}

void QUFileTransferHandler::ServeJobFiles(QUSocketStream& stream, const std::string& peer) {
  Reservation reservation{0, 0, 0};
  bool reserved = false;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    auto it = fReservations.find(peer);
    if (it != fReservations.end() && QUNow() - it->second.time <= kReservationSeconds) {
      reservation = it->second;
      reserved = true;
    }
    if (it != fReservations.end()) fReservations.erase(it);
  }
  if (!reserved) {
    if (fServer != nullptr)
      fServer->DoServerMsg(BString::Format("File transfer from %s refused: no transfer was reserved.\n", peer.c_str()));
    return;
  }
  const QUFrameTaskId task(reservation.entryId, reservation.frame);
  if (fServer != nullptr) fServer->JobFilesArriving(task);
  QUReceivedJobFiles files;
  QUTransferSettings settings = Settings();
  // Whatever names the peer sends, they land among the reserved frame's
  // own: another frame's files (one rendering here, or waiting for it) keep
  // theirs.
  settings.framePrefix = QUJobFilePrefix(reservation.entryId, reservation.frame);
  const int result = QUReceiveJobFiles(stream, settings, &files);
  if (fServer == nullptr) return;
  fServer->JobFilesReceived(task, result, files);
}

void QUFileTransferHandler::ServeFinalImage(QUSocketStream& stream, const std::string& peer) {
  if (fServer == nullptr) return;
  QUServer* server = fServer;
  bool arriving = false;
  auto accept = [server, &peer, &arriving](int id, int frame) {
    arriving = server->FinalImageArriving(id, frame, BString(peer.c_str()));
    return arriving;
  };
  int id = 0, frame = 0;
  BPath received;
  const int result = QUReceiveFinalImage(stream, Settings(), accept, &id, &frame, &received);
  if (result == kQUTransferOk)
    server->FinalImageReceived(QUFrameTaskId(id, frame), received);
  else if (arriving && result == kQUTransferCannotCreate)
    server->FinalImageNotKept(QUFrameTaskId(id, frame));
  else if (arriving)
    server->FinalImageLost(QUFrameTaskId(id, frame));
}
