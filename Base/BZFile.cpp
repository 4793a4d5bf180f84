#include "BZFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "CXPString.h"

namespace {

constexpr long kSizeUnknown = -2;

// Counts the bytes zlib's reader would hand out for the file open at fd,
// reading with pread so that the open stream's position stays where it is:
// the file's length when it is not gzip data, the decompressed length of its
// gzip members otherwise (bytes after the last member that do not start a
// new one are ignored, as the reader does). -1 for damaged data.
long UncompressedSize(int fd) {
  unsigned char in[16384];
  unsigned char out[65536];
  ssize_t got = pread(fd, in, 2, 0);
  if (got < 0) return -1;
  if (got < 2 || in[0] != 0x1F || in[1] != 0x8B) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    return static_cast<long>(st.st_size);
  }

  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return -1;
  long total = 0;
  off_t offset = 0;
  bool memberEnded = false;
  long result = -1;
  for (;;) {
    if (zs.avail_in == 0) {
      got = pread(fd, in, sizeof in, offset);
      if (got < 0) break;
      if (got == 0) {
        // The end of the data: complete when the last member was.
        if (memberEnded) result = total;
        break;
      }
      offset += got;
      zs.next_in = in;
      zs.avail_in = static_cast<uInt>(got);
    }
    if (memberEnded) {
      // Another member follows only when its magic bytes do.
      if (zs.avail_in < 2 && zs.next_in != in) {
        std::memmove(in, zs.next_in, zs.avail_in);
        got = pread(fd, in + zs.avail_in, sizeof in - zs.avail_in, offset);
        if (got < 0) break;
        offset += got;
        zs.next_in = in;
        zs.avail_in += static_cast<uInt>(got);
      }
      if (zs.avail_in < 2 || zs.next_in[0] != 0x1F || zs.next_in[1] != 0x8B) {
        result = total;
        break;
      }
      if (inflateReset(&zs) != Z_OK) break;
      memberEnded = false;
    }
    zs.next_out = out;
    zs.avail_out = sizeof out;
    int rc = inflate(&zs, Z_NO_FLUSH);
    total += static_cast<long>(sizeof out - zs.avail_out);
    if (rc == Z_STREAM_END) {
      memberEnded = true;
    } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && zs.avail_in == 0)) {
      break;
    }
  }
  inflateEnd(&zs);
  return result;
}

}  // namespace

bool BZFile::StartsAsGzip(const char* path) {
  FILE* f = path ? fopen(path, "rbe") : nullptr;
  if (!f) return false;
  unsigned char head[2] = {0, 0};
  const bool compressed = fread(head, 1, 2, f) == 2 && head[0] == 0x1F && head[1] == 0x8B;
  fclose(f);
  return compressed;
}

BZFile::BZFile() : BFile(), fGzFile(nullptr), fFd(-1), fKnownSize(kSizeUnknown), fReadFailed(false) {}

BZFile::BZFile(const char* path, const char* mode) : BZFile() {
  BSysStr sysPath(path);
  Open(sysPath, mode);
}

BZFile::~BZFile() { BZFile::Close(); }

bool BZFile::Open(BSysStr& path, const char* mode) {
  Close();
  SetMode(mode);
  if (path.str == nullptr || *path.str == '\0') return false;
  int flags;
  switch (fMode[0]) {
    case 'w':
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = O_WRONLY | O_APPEND;
      break;
    default:
      flags = O_RDONLY;
      break;
  }
  // Close-on-exec: a child started meanwhile must not keep the file open.
  int fd = ::open(path.str, flags | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  return Adopt(fd);
}

bool BZFile::OpenDescriptor(int fd, const char* mode) {
  Close();
  SetMode(mode);
  if (fd < 0) return false;
  return Adopt(fd);
}

bool BZFile::Adopt(int fd) {
  gzFile gz = gzdopen(fd, fMode);
  if (gz == nullptr) {
    ::close(fd);
    return false;
  }
  fGzFile = gz;
  fFd = fd;
  fKnownSize = kSizeUnknown;
  fReadFailed = false;
  fOpen = true;
  return true;
}

bool BZFile::Close() {
  fCRFlag = false;
  fPushedBack = -1;
  EmptyBuffer();
  fKnownSize = kSizeUnknown;
  if (!fOpen) return true;
  fOpen = false;
  gzFile gz = fGzFile;
  fGzFile = nullptr;
  fFd = -1;
  // Closing writes what zlib still holds; its failure is a failed write.
  return gz == nullptr || gzclose(gz) == Z_OK;
}

bool BZFile::fillBuffer() {
  if (fGzFile == nullptr) return false;
  // zlib ends a damaged or cut-short stream as it ends a whole one, with no
  // more bytes; only its error state tells the two apart. A reader that
  // took the first for the second would take part of a file for all of it.
  const auto noteError = [this] {
    int code = Z_OK;
    gzerror(fGzFile, &code);
    if (code != Z_OK) fReadFailed = true;
  };
  if (gzeof(fGzFile)) {
    noteError();
    return false;
  }
  int got = gzread(fGzFile, fBuffer, sizeof fBuffer);
  // The error may come with the last bytes zlib could still give.
  noteError();
  if (got <= 0) {
    if (got < 0) fReadFailed = true;
    EmptyBuffer();
    return false;
  }
  fBufCount = got;
  fBufPos = 0;
  return true;
}

int BZFile::getc() {
  if (fPushedBack >= 0) return TakePushedBack();
  if (!fOpen) return -1;
  if (fBufPos < 0 && !fillBuffer()) return -1;
  return TakeBufferedByte();
}

bool BZFile::bfgets(char* buf, int size) {
  if (size >= 1 && (buf == nullptr || !fOpen)) return false;
  // The common line, whole in the read-ahead buffer and ended by a lone LF
  // without a continuation, is copied out in one piece; every other case
  // (CRs, continuations, lines across the buffer's end, pieces) goes byte by
  // byte below, from the same position.
  if (size > 1 && fPushedBack < 0 && !fCRFlag && fBufPos >= 0) {
    const unsigned char* start = fBuffer + fBufPos;
    const size_t room = static_cast<size_t>(size) - 2;  // bytes before the LF
    const size_t available = static_cast<size_t>(fBufCount - fBufPos);
    const size_t scan = available < room + 1 ? available : room + 1;
    const void* lf = std::memchr(start, '\n', scan);
    if (lf != nullptr) {
      const size_t k = static_cast<size_t>(static_cast<const unsigned char*>(lf) - start);
      if (std::memchr(start, '\r', k) == nullptr && (k == 0 || start[k - 1] != '\\')) {
        std::memcpy(buf, start, k + 1);
        buf[k + 1] = '\0';
        fBufPos += static_cast<int>(k + 1);
        if (fBufPos >= fBufCount) EmptyBuffer();
        return true;
      }
    }
  }
  // Straight from the read-ahead buffer: long motion files are read this way.
  return ReadLogicalLine(buf, size, [this] {
    if (fPushedBack >= 0) return TakePushedBack();
    if (fBufPos < 0 && !fillBuffer()) return -1;
    return TakeBufferedByte();
  });
}

bool BZFile::printf(const char* format, ...) {
  if (!fOpen || fGzFile == nullptr || format == nullptr) return false;
  BString text;
  va_list args;
  va_start(args, format);
  int n;
  {
    CXPCLocaleScope cLocale;
    n = text.PrintfV(format, args);
  }
  va_end(args);
  if (n < 0) return false;
  if (text.empty()) return true;
  return gzwrite(fGzFile, text.c_str(), static_cast<unsigned>(text.length())) == static_cast<int>(text.length());
}

long BZFile::tell() {
  if (!fOpen || fGzFile == nullptr) return 0;
  long pos = static_cast<long>(gztell(fGzFile));
  if (pos < 0) return -1;
  return pos - UnreadBytes();
}

long BZFile::size() {
  if (!fOpen || fGzFile == nullptr) return -1;
  switch (fMode[0]) {
    case 'w':
      return static_cast<long>(gztell(fGzFile));
    case 'a':
      return -1;
    default:
      if (fKnownSize == kSizeUnknown) fKnownSize = UncompressedSize(fFd);
      return fKnownSize;
  }
}

bool BZFile::rewind() {
  if (!fOpen || fGzFile == nullptr) return false;
  EmptyBuffer();
  fCRFlag = false;
  fPushedBack = -1;  // a byte pushed back before the move is stale after it
  // zlib refuses to go back over data it found damaged; the error stays.
  const bool moved = gzrewind(fGzFile) == 0;
  if (moved) fReadFailed = false;
  return moved;
}

int BZFile::seek(long offset, int whence) {
  if (!fOpen || fGzFile == nullptr) return 0;
  // zlib stands behind the bytes read ahead; a relative move counts from
  // what the caller has read.
  if (whence == SEEK_CUR) offset -= UnreadBytes();
  EmptyBuffer();
  fCRFlag = false;
  fPushedBack = -1;  // a byte pushed back before the move is stale after it
  const z_off_t moved = gzseek(fGzFile, static_cast<z_off_t>(offset), whence);
  if (moved >= 0) fReadFailed = false;
  return static_cast<int>(moved);
}

int BZFile::flush() {
  if (!fOpen || fGzFile == nullptr) return -1;
  return gzflush(fGzFile, Z_SYNC_FLUSH);
}

void BZFile::clear() {
  fReadFailed = false;
  if (fGzFile != nullptr) gzclearerr(fGzFile);
}
