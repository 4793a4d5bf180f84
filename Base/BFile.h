#pragma once

#include <cstdint>
#include <cstdio>

#include "BString.h"

// A buffered file with a small tokeniser and a printer: the scene parser reads
// words, quoted names, lines and numbers through it, the scene writers print
// into it. The readers are written against the virtual getc and ungetc, so
// they work unchanged on disk files (BFile), gzip files (BZFile) and memory
// files (BSFile).
//
// Numbers are read and written with "." as the decimal mark whatever locale
// the user, the process or the calling thread has chosen; opening a file
// changes no locale.
//
// A file object is used by one thread at a time.
class BFile {
 public:
  // Open flags, a bit set. Writing needs both of its bits; 0x200 alone has
  // no effect.
  enum BFileOpenFlags : uint32_t {
    kOpenRead = 0x001,
    kOpenAppend = 0x002,
    kOpenWrite = 0x202,
    kOpenText = 0x100  // "t" instead of "b" in the mode
  };
  // A tag that callers keep with the file; the file itself does not use it.
  typedef uint32_t BFileEncoding;

  static constexpr int kScratchSize = 2048;
  static constexpr int kReadAheadSize = 65536;
  static constexpr int kModeSize = 8;

  // The file to open is the resolved path of path taken as a POSIX path of
  // the application (an absolute path is followed through links, a relative
  // one is opened as the C library resolves it). Writing and appending make a
  // plain disk file unless compress is set; every read and every compressed
  // write or append makes a gzip file, which reads plain files too. Null when
  // the file could not be opened. The caller deletes the object.
  static BFile* OpenFile(const char* path, BFileOpenFlags flags, bool compress);
  // As OpenFile, on a descriptor that is open already instead of a path: the
  // file object takes the descriptor over and closes it. Null, with the
  // descriptor closed, when it cannot be used.
  static BFile* OpenDescriptor(int fd, BFileOpenFlags flags, bool compress);
  // The mode text OpenFile passes for the flags ("rb", "wb", "ab", "rt"...);
  // out must hold kModeSize bytes.
  static void ModeForFlags(BFileOpenFlags flags, char* out);

  // A closed file.
  BFile();
  // Opens a disk file with Bfopen (writing makes the missing parent folders).
  BFile(const char* path, const char* mode);
  BFile(const BFile&) = delete;
  BFile& operator=(const BFile&) = delete;
  virtual ~BFile();

  virtual bool IsOpen() { return fOpen; }
  // Closes the stream. False when closing failed, which for a written file
  // means that buffered text could not be written.
  virtual bool Close();

  // Reads up to a line end (byte 0, LF, CR or CR LF, stored), the end of the
  // file or size - 1 bytes; returns the number of bytes stored. A CR LF pair
  // whose LF finds no room keeps only the CR but is used up whole.
  virtual int gets(char* buf, int size);
  virtual int getsBStr(BString& str);
  // The rest of the line without leading blanks and without trailing tabs,
  // CRs, LFs and spaces; with quoteFlag a line that starts with a double
  // quote loses it and a closing one. The line hook then rewrites the line.
  // Returns the length.
  virtual int readUntilEOL(char* buf, int size, bool quoteFlag);
  virtual int readUntilEOLBStr(BString& str, bool quoteFlag);
  // The next byte as 0..255, or -1 at the end or for a closed file.
  virtual int getc();
  // Pushes one byte back; false when one is pushed back already or the file
  // is closed. Pushing back -1 has no effect (and returns false).
  virtual bool ungetc(int byte);
  // A word: white space ends it unless it started with a double quote;
  // quotes around it are removed. True when a byte was read. A word longer
  // than the buffer comes in pieces.
  virtual bool getword(char* buf, int size);
  virtual bool getwordBStr(BString& str);
  virtual bool getint(int* out);
  // An optional "-" and decimal digits, as an int value.
  virtual bool getlong(long* out);
  virtual bool getfloat(float* out);
  // Digits, one ".", a leading "-" and one exponent with its sign.
  virtual bool getdouble(double* out);
  virtual bool getspaces();
  // One logical line: CR, LF or CR LF end it and are stored as one LF; a line
  // ending in a backslash goes on with the next (backslash and line end
  // become spaces). A line longer than size - 1 bytes comes in pieces, and a
  // last line without a line end comes without an LF. False at the end of
  // the file when nothing was read.
  virtual bool bfgets(char* buf, int size);
  virtual bool printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual long tell();
  virtual long size();
  virtual bool rewind();
  virtual int seek(long offset, int whence);
  virtual int flush();
  virtual void clear();

  void SetEncoding(const BFileEncoding& encoding) { fEncoding = encoding; }
  BFileEncoding GetEncoding() const { return fEncoding; }

  static bool CompressOutputFiles() { return msUseCompression; }
  static void SetCompressOutputFiles(bool compress) { msUseCompression = compress; }

  // Whether output files are to be written compressed; false at start.
  static bool msUseCompression;

 protected:
  // Copies at most kModeSize - 1 bytes of mode.
  void SetMode(const char* mode);
  // Bytes read ahead but not yet handed out.
  long UnreadBytes() const { return fBufPos < 0 ? 0 : static_cast<long>(fBufCount - fBufPos); }
  void EmptyBuffer() {
    fBufPos = -1;
    fBufCount = 0;
  }
  // The byte at the read-ahead position, -1 when the buffer is used up.
  int TakeBufferedByte() {
    if (fBufPos < 0) return -1;
    int c = fBuffer[fBufPos++];
    if (fBufPos >= fBufCount) EmptyBuffer();
    return c;
  }
  int TakePushedBack() {
    int c = fPushedBack;
    fPushedBack = -1;
    return c;
  }
  // The logical-line reader behind bfgets; next() yields bytes as getc does.
  template <class Next>
  bool ReadLogicalLine(char* buf, int size, Next next);

  unsigned char fScratch[kScratchSize];
  char fMode[kModeSize];
  bool fOpen;
  bool fCRFlag;
  int fPushedBack;
  unsigned char fBuffer[kReadAheadSize];
  int fBufPos;
  int fBufCount;
  FILE* fStream;
  BFileEncoding fEncoding;

 private:
  // Collects the bytes of a word; store(byte) keeps one and returns false
  // when no room is left after it.
  template <class Store>
  bool ReadWord(Store store, bool* quoted);
  // Collects a number into the scratch buffer; its length, 0 for none.
  int CollectNumber(bool decimal);
};

inline BFile::BFileOpenFlags operator|(BFile::BFileOpenFlags a, BFile::BFileOpenFlags b) {
  return static_cast<BFile::BFileOpenFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

// Hooks that rewrite every line readUntilEOL (buffer and its size) and
// readUntilEOLBStr return; null at start.
typedef void (*BZFileSpecialFunctionsProc)(char* line, int size);
typedef void (*BZFileSpecialFunctionsBStrProc)(BString& line);
extern BZFileSpecialFunctionsProc gBZFileSpecialFunctionsProc;
extern BZFileSpecialFunctionsBStrProc gBZFileSpecialFunctionsBStrProc;

template <class Next>
bool BFile::ReadLogicalLine(char* buf, int size, Next next) {
  if (size < 1) return true;
  if (buf == nullptr) return false;
  if (size == 1) {
    // No room for any byte: one is used up so that a reading loop advances.
    buf[0] = '\0';
    int c = next();
    fCRFlag = (c == '\r');
    return c >= 0;
  }
  int n = 0;
  bool continuedByCR = false;  // the last byte was a CR that continued the line
  for (;;) {
    if (n >= size - 1) {
      // Full: this piece goes out, the rest of the line stays for the next call.
      buf[n] = '\0';
      return true;
    }
    int c = next();
    if (c < 0) {
      // The end of the file: a begun last line is handed out as it is.
      buf[n] = '\0';
      fCRFlag = false;
      return n > 0;
    }
    if (c == '\n' && fCRFlag) {
      // The LF of a CR LF pair: a space after a continuation, else nothing.
      fCRFlag = false;
      if (continuedByCR) buf[n++] = ' ';
      continuedByCR = false;
      continue;
    }
    bool isCR = (c == '\r');
    fCRFlag = isCR;
    continuedByCR = false;
    if (isCR || c == '\n') {
      if (n > 0 && buf[n - 1] == '\\') {
        buf[n - 1] = ' ';
        buf[n++] = ' ';
        continuedByCR = isCR;
        continue;
      }
      buf[n++] = '\n';
      buf[n] = '\0';
      return true;
    }
    buf[n++] = static_cast<char>(c);
  }
}
