#include "BFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "BDravoPath.h"
#include "BPath.h"
#include "BZFile.h"
#include "CXPString.h"

bool BFile::msUseCompression = false;
BZFileSpecialFunctionsProc gBZFileSpecialFunctionsProc = nullptr;
BZFileSpecialFunctionsBStrProc gBZFileSpecialFunctionsBStrProc = nullptr;

namespace {

// White space as the C locale has it, whatever locale is in force.
inline bool IsSpaceByte(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsDigitByte(int c) { return c >= '0' && c <= '9'; }

// Appends bytes to a string through a small local block, so that long texts
// do not grow the string one byte at a time.
class ChunkedAppender {
 public:
  explicit ChunkedAppender(BString& str) : fStr(str), fCount(0) {}
  ~ChunkedAppender() { Flush(); }
  void Put(char c) {
    fChunk[fCount++] = c;
    if (fCount == sizeof fChunk) Flush();
  }
  void Flush() {
    if (fCount > 0) fStr.ConcatSelf(fCount, fChunk);
    fCount = 0;
  }

 private:
  BString& fStr;
  char fChunk[256];
  size_t fCount;
};

}  // namespace

// ---------------------------------------------------------------------------
// Opening and closing

void BFile::ModeForFlags(BFileOpenFlags flags, char* out) {
  if (out == nullptr) return;
  std::strcpy(out, "rb");
  uint32_t f = flags;
  bool write = (f & kOpenWrite) == kOpenWrite;
  if ((f & kOpenRead) || (f & kOpenAppend) || write) out[0] = write ? 'w' : (f & kOpenAppend) ? 'a' : 'r';
  if (f & kOpenText) out[1] = 't';
}

BFile* BFile::OpenFile(const char* path, BFileOpenFlags flags, bool compress) {
  if (path == nullptr) return nullptr;
  BDravoPath where(path, BPath::kPosixPath);
  const char* resolved = where.GetResolvedPath();
  if (resolved == nullptr || *resolved == '\0') resolved = path;

  char mode[kModeSize];
  ModeForFlags(flags, mode);

  BFile* file;
  if ((static_cast<uint32_t>(flags) & kOpenWrite) != 0 && !compress)
    file = new BFile(resolved, mode);
  else
    file = new BZFile(resolved, mode);
  if (!file->IsOpen()) {
    delete file;
    return nullptr;
  }
  return file;
}

BFile* BFile::OpenDescriptor(int fd, BFileOpenFlags flags, bool compress) {
  if (fd < 0) return nullptr;
  char mode[kModeSize];
  ModeForFlags(flags, mode);

  BFile* file;
  if ((static_cast<uint32_t>(flags) & kOpenWrite) != 0 && !compress) {
    file = new BFile();
    file->SetMode(mode);
    file->fStream = fdopen(fd, file->fMode);
    file->fOpen = file->fStream != nullptr;
    if (!file->fOpen) ::close(fd);
  } else {
    BZFile* z = new BZFile();
    z->OpenDescriptor(fd, mode);
    file = z;
  }
  if (!file->IsOpen()) {
    delete file;
    return nullptr;
  }
  return file;
}

BFile::BFile()
    : fOpen(false),
      fCRFlag(false),
      fPushedBack(-1),
      fBufPos(-1),
      fBufCount(0),
      fStream(nullptr),
      fEncoding(0) {
  fMode[0] = '\0';
  fScratch[0] = 0;
}

BFile::BFile(const char* path, const char* mode) : BFile() {
  SetMode(mode);
  fStream = Bfopen(path, fMode);
  fOpen = fStream != nullptr;
}

BFile::~BFile() { BFile::Close(); }

void BFile::SetMode(const char* mode) {
  size_t n = 0;
  if (mode != nullptr)
    while (n < kModeSize - 1 && mode[n] != '\0') {
      fMode[n] = mode[n];
      ++n;
    }
  fMode[n] = '\0';
}

bool BFile::Close() {
  fCRFlag = false;
  fPushedBack = -1;
  EmptyBuffer();
  if (!fOpen) return true;
  fOpen = false;
  FILE* stream = fStream;
  fStream = nullptr;
  if (stream == nullptr) return true;
  // A failed flush on the way (asking for the size, say) drops the text it
  // could not write and leaves nothing for the close to fail on: the
  // stream's error mark is what still tells that the file is not whole.
  const bool writing = fMode[0] != 'r' || std::strchr(fMode, '+') != nullptr;
  const bool lostBefore = writing && std::ferror(stream) != 0;
  return std::fclose(stream) == 0 && !lostBefore;
}

// ---------------------------------------------------------------------------
// Bytes

int BFile::getc() {
  if (fPushedBack >= 0) return TakePushedBack();
  if (!fOpen || fStream == nullptr) return -1;
  if (fBufPos < 0) {
    if (std::feof(fStream)) return -1;
    size_t got = std::fread(fBuffer, 1, sizeof fBuffer, fStream);
    if (got == 0) return -1;
    fBufCount = static_cast<int>(got);
    fBufPos = 0;
  }
  return TakeBufferedByte();
}

bool BFile::ungetc(int byte) {
  if (byte < 0 || !IsOpen() || fPushedBack >= 0) return false;
  fPushedBack = byte & 0xFF;
  return true;
}

bool BFile::getspaces() {
  if (!IsOpen()) return false;
  int c;
  do c = getc();
  while (IsSpaceByte(c));
  ungetc(c);
  return true;
}

// ---------------------------------------------------------------------------
// Lines

int BFile::gets(char* buf, int size) {
  if (buf == nullptr || size < 1) return 0;
  buf[0] = '\0';
  if (!IsOpen() || size < 2) return 0;
  int n = 0;
  while (n < size - 1) {
    int c = getc();
    if (c < 0) break;
    buf[n++] = static_cast<char>(c);
    if (c == '\0' || c == '\n') break;
    if (c == '\r') {
      int next = getc();
      if (next == '\n') {
        // With no room left the LF is still used up: the pair is one line end.
        if (n < size - 1) buf[n++] = '\n';
      } else {
        ungetc(next);
      }
      break;
    }
  }
  buf[n] = '\0';
  return n;
}

int BFile::getsBStr(BString& str) {
  str.clear();
  if (!IsOpen()) return 0;
  int n = 0;
  ChunkedAppender out(str);
  for (;;) {
    int c = getc();
    if (c < 0) break;
    out.Put(static_cast<char>(c));
    ++n;
    if (c == '\0' || c == '\n') break;
    if (c == '\r') {
      int next = getc();
      if (next == '\n') {
        out.Put('\n');
        ++n;
      } else {
        ungetc(next);
      }
      break;
    }
  }
  return n;
}

namespace {

inline bool IsTrailingBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

}  // namespace

int BFile::readUntilEOL(char* buf, int size, bool quoteFlag) {
  if (size < 1 || buf == nullptr || !IsOpen()) return 0;
  int c;
  do c = getc();
  while (IsSpaceByte(c) && c != '\r' && c != '\n');
  ungetc(c);
  gets(buf, size);
  size_t len = std::strlen(buf);
  while (len > 0 && IsTrailingBlank(buf[len - 1])) buf[--len] = '\0';
  if (quoteFlag && len > 0 && buf[0] == '"') {
    if (len > 1 && buf[len - 1] == '"') buf[--len] = '\0';
    std::memmove(buf, buf + 1, len);  // the terminator moves along
    --len;
  }
  if (gBZFileSpecialFunctionsProc != nullptr) {
    gBZFileSpecialFunctionsProc(buf, size);
    buf[size - 1] = '\0';
    len = std::strlen(buf);
  }
  return static_cast<int>(len);
}

int BFile::readUntilEOLBStr(BString& str, bool quoteFlag) {
  str.clear();
  if (!IsOpen()) return 0;
  int c;
  do c = getc();
  while (IsSpaceByte(c) && c != '\r' && c != '\n');
  ungetc(c);
  getsBStr(str);
  // A byte 0 ends the line like a line end does.
  size_t len = std::strlen(str.c_str());
  while (len > 0 && IsTrailingBlank(str.c_str()[len - 1])) --len;
  size_t start = 0;
  if (quoteFlag && len > 0 && str.c_str()[0] == '"') {
    if (len > 1 && str.c_str()[len - 1] == '"') --len;
    start = 1;
  }
  if (start > 0 || len < str.length()) str = str.Mid(start, len - start);
  str.Shrink();
  if (gBZFileSpecialFunctionsBStrProc != nullptr) gBZFileSpecialFunctionsBStrProc(str);
  return static_cast<int>(str.length());
}

bool BFile::bfgets(char* buf, int size) {
  if (size >= 1 && (buf == nullptr || !IsOpen())) return false;
  return ReadLogicalLine(buf, size, [this] { return getc(); });
}

// ---------------------------------------------------------------------------
// Words and numbers

template <class Store>
bool BFile::ReadWord(Store store, bool* quoted) {
  *quoted = false;
  bool inQuotes = false;
  bool any = false;
  for (;;) {
    int c = getc();
    if (c < 0 || c == '\n' || c == '\r' || (!inQuotes && IsSpaceByte(c))) {
      ungetc(c);
      break;
    }
    if (c == '"') {
      if (!any) {
        *quoted = true;
        inQuotes = true;
      } else if (inQuotes) {
        inQuotes = false;
      }
    }
    any = true;
    // Full: the next read goes on after this byte.
    if (!store(static_cast<char>(c))) break;
  }
  return any;
}

bool BFile::getword(char* buf, int size) {
  if (size <= 0 || buf == nullptr || !IsOpen()) return false;
  getspaces();
  buf[0] = '\0';
  if (size == 1) return false;
  int n = 0;
  bool quoted;
  bool any = ReadWord(
      [&](char c) {
        buf[n++] = c;
        return n < size - 1;
      },
      &quoted);
  buf[n] = '\0';
  if (quoted && n >= 2) {
    // The opening quote goes; a closing one too (a word cut short keeps its
    // last byte).
    if (buf[n - 1] == '"') buf[--n] = '\0';
    std::memmove(buf, buf + 1, static_cast<size_t>(n));
  }
  return any;
}

bool BFile::getwordBStr(BString& str) {
  str.clear();
  if (!IsOpen()) return false;
  getspaces();
  bool quoted;
  bool any;
  {
    ChunkedAppender out(str);
    any = ReadWord(
        [&](char c) {
          out.Put(c);
          return true;
        },
        &quoted);
  }
  size_t n = str.length();
  if (quoted && n >= 2) {
    if (str[n - 1] == '"') --n;
    str = str.Mid(1, n - 1);
  }
  return any;
}

int BFile::CollectNumber(bool decimal) {
  getspaces();
  int n = 0;
  bool point = false;
  bool exponent = false;
  // The last byte stays free for the terminator; a number that fills the
  // scratch buffer ends there and the next read goes on after it.
  while (n < kScratchSize - 1) {
    int c = getc();
    bool take = IsDigitByte(c) || (c == '-' && n == 0);
    if (decimal && !take) {
      if (c == '.' && !point) {
        take = point = true;
      } else if ((c == 'e' || c == 'E') && !exponent) {
        exponent = true;
        fScratch[n++] = static_cast<unsigned char>(c);
        if (n >= kScratchSize - 1) break;
        int sign = getc();
        if (sign == '+' || sign == '-')
          fScratch[n++] = static_cast<unsigned char>(sign);
        else
          ungetc(sign);
        continue;
      }
    }
    if (!take) {
      ungetc(c);
      break;
    }
    fScratch[n++] = static_cast<unsigned char>(c);
  }
  fScratch[n] = 0;
  return n;
}

bool BFile::getlong(long* out) {
  if (out == nullptr || !IsOpen()) return false;
  if (CollectNumber(false) == 0) return false;
  // The value has the range of an int; longer runs of digits saturate.
  long v = std::strtol(reinterpret_cast<const char*>(fScratch), nullptr, 10);
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  *out = v;
  return true;
}

bool BFile::getint(int* out) {
  long v;
  if (out == nullptr || !getlong(&v)) return false;
  *out = static_cast<int>(v);
  return true;
}

bool BFile::getdouble(double* out) {
  if (!IsOpen()) return false;
  if (CollectNumber(true) == 0) return false;
  double v;
  {
    CXPCLocaleScope cLocale;
    v = std::strtod(reinterpret_cast<const char*>(fScratch), nullptr);
  }
  if (out != nullptr) *out = v;
  return true;
}

bool BFile::getfloat(float* out) {
  double v;
  if (!getdouble(&v)) return false;
  if (out != nullptr) *out = static_cast<float>(v);
  return true;
}

// ---------------------------------------------------------------------------
// Writing

bool BFile::printf(const char* format, ...) {
  if (!fOpen || fStream == nullptr || format == nullptr) return false;
  va_list args;
  va_start(args, format);
  int n;
  {
    CXPCLocaleScope cLocale;
    n = std::vfprintf(fStream, format, args);
  }
  va_end(args);
  return n >= 0;
}

// ---------------------------------------------------------------------------
// Positions

long BFile::tell() {
  if (!fOpen || fStream == nullptr) return -1;
  long pos = std::ftell(fStream);
  if (pos < 0) return -1;
  return pos - UnreadBytes();
}

long BFile::size() {
  if (!fOpen || fStream == nullptr) return -1;
  // Text still in the stream's buffer belongs to the file.
  if (fMode[0] != 'r' || std::strchr(fMode, '+') != nullptr) std::fflush(fStream);
  struct stat st;
  if (fstat(fileno(fStream), &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}

int BFile::seek(long offset, int whence) {
  if (!fOpen || fStream == nullptr) return -1;
  // The stream stands behind the bytes read ahead; a relative move counts
  // from what the caller has read.
  if (whence == SEEK_CUR) offset -= UnreadBytes();
  EmptyBuffer();
  fCRFlag = false;
  fPushedBack = -1;  // a byte pushed back before the move is stale after it
  return std::fseek(fStream, offset, whence);
}

bool BFile::rewind() {
  if (!fOpen || fStream == nullptr) return false;
  EmptyBuffer();
  fCRFlag = false;
  fPushedBack = -1;  // a byte pushed back before the move is stale after it
  return std::fseek(fStream, 0, SEEK_SET) == 0;
}

int BFile::flush() {
  if (!fOpen || fStream == nullptr) return -1;
  return std::fflush(fStream);
}

void BFile::clear() {
  if (fStream != nullptr) std::clearerr(fStream);
}
