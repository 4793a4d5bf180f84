#include "BCStringHelpers.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BUnicodeCaseFold.h"
#include "BUnicodeConvert.h"
#include "HostPathStyles.h"

// ---------------------------------------------------------------------------
// Length-prefixed texts

int CToPstrcpy(unsigned char* dst, const char* src) {
  if (!dst || !src) return -1;
  size_t n = strlen(src);
  if (n > 255) n = 255;
  memmove(dst + 1, src, n);
  dst[0] = static_cast<unsigned char>(n);
  return 0;
}

int PToCstrcpy(char* dst, const unsigned char* src) {
  if (!dst || !src) return -1;
  size_t n = src[0];
  memmove(dst, src + 1, n);
  dst[n] = '\0';
  return 0;
}

void BCopyPtoC(char* dst, const unsigned char* src) { PToCstrcpy(dst, src); }

unsigned char* BCopyCtoP(unsigned char* dst, const char* src) {
  if (!dst) return dst;
  if (!src) {
    dst[0] = 0;
    return dst;
  }
  size_t n = strlen(src);
  if (n > 255) n = 255;
  // From the last byte backwards: each byte moves one place up, so dst may
  // be the buffer src lies in.
  for (size_t i = n; i > 0; --i) dst[i] = static_cast<unsigned char>(src[i - 1]);
  dst[0] = static_cast<unsigned char>(n);
  return dst;
}

// ---------------------------------------------------------------------------
// C texts

char* bReplaceCharInString(char from, char to, char* text) {
  if (!text) return nullptr;
  for (char* p = text; *p; ++p)
    if (*p == from) *p = to;
  return text;
}

char* SpacesToUnderscores(char* text) { return bReplaceCharInString(' ', '_', text); }

char* UnderscoresToSpaces(char* text) { return bReplaceCharInString('_', ' ', text); }

namespace {

// Yields the case-folded code points of a valid UTF-8 text one by one.
class FoldedReader {
 public:
  explicit FoldedReader(const char* text)
      : p_(reinterpret_cast<const UTF8*>(text)), end_(p_ + strlen(text)) {}

  // Next folded code point; false at the end of the text.
  bool Next(uint32_t* cp) {
    if (pos_ == count_) {
      if (p_ >= end_) return false;
      UTF32 decoded = 0;
      UTF32* target = &decoded;
      ConvertUTF8toUTF32(&p_, end_, &target, &decoded + 1, strictConversion);
      count_ = UnicodeCaseFold(static_cast<uint32_t>(decoded), pending_);
      pos_ = 0;
    }
    *cp = pending_[pos_++];
    return true;
  }

 private:
  const UTF8* p_;
  const UTF8* end_;
  uint32_t pending_[3] = {0, 0, 0};
  int count_ = 0;
  int pos_ = 0;
};

}  // namespace

bool StringEqual(const char* a, const char* b) {
  if (!IsLegalUTF8String(a) || !IsLegalUTF8String(b)) return false;
  FoldedReader ra(a), rb(b);
  for (;;) {
    uint32_t ca = 0, cb = 0;
    bool moreA = ra.Next(&ca);
    bool moreB = rb.Next(&cb);
    if (moreA != moreB) return false;
    if (!moreA) return true;
    if (ca != cb) return false;
  }
}

char* StringToLower(const char* text) {
  if (!text) return nullptr;
  char* copy = strdup(text);
  if (!copy) return nullptr;
  for (char* p = copy; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  return copy;
}

void SetBRect(BRect* rect, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (!rect) return;
  rect->left = left;
  rect->top = top;
  rect->right = right;
  rect->bottom = bottom;
}

int ASI_SetFlags(int, int, int, int) { return 0; }

bool Foo(int) { return true; }

// ---------------------------------------------------------------------------
// Line reading

namespace {

// Line-end state of Bfgets: the file last read and whether its last byte was
// a LF or a CR (the other half of a CR LF / LF CR pair is then skipped).
FILE* sBfgetsFile = nullptr;
bool sBfgetsLastLF = false;
bool sBfgetsLastCR = false;

}  // namespace

char* Bfgets(char* buf, int size, FILE* file) {
  if (!file || !buf || size < 1) return nullptr;
  if (file != sBfgetsFile) {
    sBfgetsFile = file;
    sBfgetsLastLF = false;
    sBfgetsLastCR = false;
  }
  flockfile(file);
  int n = 0;  // bytes stored
  char* result = nullptr;
  for (;;) {
    int c = getc_unlocked(file);
    bool atEnd = (c == EOF);
    bool isLF = (c == '\n');
    bool isCR = (c == '\r');
    if ((isLF && sBfgetsLastCR) || (isCR && sBfgetsLastLF)) {
      // Second half of a two-byte line end: the pair is used up.
      sBfgetsLastLF = sBfgetsLastCR = false;
      continue;
    }
    sBfgetsLastLF = isLF;
    sBfgetsLastCR = isCR;
    if (atEnd || isLF || isCR) {
      if (n > 0 && buf[n - 1] == '\\' && n < size - 1) {
        // Continuation line: backslash and line end each become a space.
        buf[n - 1] = ' ';
        buf[n++] = ' ';
        continue;
      }
      if (n > 0 && buf[n - 1] == '\\' && !atEnd) {
        // A continuation whose backslash fills the buffer: the line end is
        // joined all the same, so the next call goes on with the continued
        // line instead of returning a blank line that is not in the file.
        buf[n - 1] = ' ';
        buf[n] = '\0';
        result = buf;
        break;
      }
      if (n == size - 1 && n > 0 && !atEnd) {
        // No room for the LF: the line end stays in the stream for the next call.
        ungetc(c, file);
        sBfgetsLastLF = sBfgetsLastCR = false;
        buf[n] = '\0';
        result = buf;
        break;
      }
      if (n < size - 1) buf[n++] = '\n';
      buf[n] = '\0';
      result = atEnd ? nullptr : buf;
      break;
    }
    if (n == size - 1) {
      // Full: the byte stays in the stream for the next call.
      ungetc(c, file);
      sBfgetsLastLF = sBfgetsLastCR = false;
      buf[n] = '\0';
      result = buf;
      break;
    }
    buf[n++] = static_cast<char>(c);
  }
  funlockfile(file);
  return result;
}

// ---------------------------------------------------------------------------
// Classic colon paths

void bsUnix2MacFilename(char* path) {
  if (!path) return;
  const char* src = path;
  if (*src == '/' || *src == '.') ++src;
  char* dst = path;
  while (*src) {
    char c = *src++;
    if (c == '/' || c == '\\') {
      *dst++ = ':';
      if (src[0] == '.' && src[1] == '.' && (src[2] == '/' || src[2] == '\\')) src += 2;
    } else {
      *dst++ = c;
    }
  }
  *dst = '\0';
}

int PcToMacPath(const char* winPath, char* out) {
  if (!winPath || !*winPath || !out) return -1;
  const char* p = winPath;
  if (p[1] == ':') p += 2;  // drive letter and colon
  std::string r;
  if (*p == '\\')
    ++p;  // absolute: the first component names the volume
  else if (strchr(p, '\\'))
    r = ":";  // relative
  for (const char* q = p; *q; ++q) r += (*q == '\\' && q != p) ? ':' : *q;
  if (r.compare(0, 2, "::") == 0) r.erase(0, 1);
  memcpy(out, r.c_str(), r.size() + 1);  // at most strlen(winPath) + 2 bytes
  return 0;
}

int MacToPosixPath(const char* colonPath, char* out) {
  if (!colonPath || !out) return -1;
  std::string posix = HostHFSPathToPOSIXPath(colonPath);
  size_t n = posix.size();
  if (n > kMacToPosixPathMax - 1) {
    n = kMacToPosixPathMax - 1;
    // Never leave half a UTF-8 character at the cut.
    while (n > 0 && (static_cast<unsigned char>(posix[n]) & 0xC0) == 0x80) --n;
  }
  memcpy(out, posix.data(), n);
  out[n] = '\0';
  return 0;
}

int CheckLegalMacPath(const char* path) {
  if (!path) return 0;
  const char* colon = strrchr(path, ':');
  const char* last = colon ? colon + 1 : path;
  return strlen(last) < 32 ? 1 : 0;
}
