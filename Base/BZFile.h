#pragma once

#include "BFile.h"
#include "BTextEncoding.h"

struct gzFile_s;

// A file read and written through zlib's gzip stream. Reading takes gzip
// files and plain files alike; writing ("w") makes a gzip file at zlib's
// default level, appending ("a") adds a gzip member to an existing file.
class BZFile : public BFile {
 public:
  // A closed file.
  BZFile();
  BZFile(const char* path, const char* mode);
  ~BZFile() override;

  bool Close() override;
  int getc() override;
  bool bfgets(char* buf, int size) override;
  bool printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  // The position in the uncompressed text.
  long tell() override;
  // The uncompressed size: for a file being read the length of the text it
  // holds (found once by decompressing it on the side), for a file being
  // written the bytes written so far; -1 when it cannot be known (a closed
  // file, a file being appended to, a damaged gzip stream).
  long size() override;
  bool rewind() override;
  // Returns gzseek's result: the new position, or -1.
  int seek(long offset, int whence) override;
  int flush() override;
  void clear() override;

  // "w..." creates or empties the file (mode 0666 less the umask), "a..."
  // appends to an existing one, anything else reads. The whole mode goes to
  // zlib.
  virtual bool Open(BSysStr& path, const char* mode);
  // As Open, on a descriptor opened for the mode; the file takes it over
  // and closes it, also when it cannot be used (false).
  bool OpenDescriptor(int fd, const char* mode);
  virtual bool VerifyChecksum() { return true; }

  // Reads the next block into the read-ahead buffer; false at the end of
  // the stream or when no byte came.
  bool fillBuffer();
  // Whether reading stopped at an error instead of the true end: gzip data
  // that is damaged (its check fails) or cut short, or a failed read. What
  // was read before it may be only part of the file. Cleared by a rewind
  // or seek that succeeds, by clear and by a new Open.
  bool ReadFailed() const { return fReadFailed; }
  // Whether the file at path begins as gzip data does (its two magic bytes).
  static bool StartsAsGzip(const char* path);

 private:
  // Opens the zlib stream on fd in the current mode; closes fd on failure.
  bool Adopt(int fd);

  gzFile_s* fGzFile;
  int fFd;            // the descriptor zlib reads or writes; -1 when closed
  long fKnownSize;    // the uncompressed size of a file being read; -2 until found
  bool fReadFailed;   // reading ended at an error, not at the end
};
