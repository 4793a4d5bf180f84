#pragma once

// A single file kept as a heap of blocks: a 32-byte file header, an optional
// caller's header area, then blocks allocated and freed by file offset. Freed
// blocks carry a 16-byte header and form a list inside the file, reused
// first-fit. Numbers are stored in the machine's byte order.
//
// File header:  0 first free block (0: none)   8 end of the allocated space
//              16 start of the block area      24 "DVCF"   28 reserved (0)
// Free block:   0 check word 0xFEFE   4 block length - 16   8 next free block
//
// Nothing throws: every failure clears the good flag, which callers test.

#include <cstdint>
#include <cstdio>

#include "BRCObject.h"

enum BCacheFileExceptionCode {
  kCacheFileIOError = 1,       // a read, write, seek or close failed
  kCacheFileBadSignature = 2,  // the file header does not carry "DVCF"
  kCacheFileBadFreeBlock = 3,  // a free block header is damaged
  kCacheFileBadHeader = 4,     // the file header's offsets do not fit the file
  kCacheFileWrongState = 5     // closed, failed before, or not writable
};

// The header at the start of every free block.
struct FBlkHeader {
  uint32_t check;   // kFreeCheck
  uint32_t length;  // block length - 16
  int64_t next;     // next free block, 0 at the end of the list
};
static_assert(sizeof(FBlkHeader) == 16, "free block header is 16 bytes");

class Fmgr : public BRCObject {
 public:
  enum AccessMode { kUpdate = 0, kReadOnly = 1 };
  static const uint32_t kFreeCheck = 0xFEFE;
  static const long kHeaderSize = 32;
  static const long kMinBlock = 16;
  // The signature every file header carries.
  static const char sg[4];

  struct FileHeader {
    int64_t freeHead;
    int64_t end;
    int64_t start;
    char signature[4];
    uint32_t reserved;
  };
  static_assert(sizeof(FileHeader) == 32, "file header is 32 bytes");

  Fmgr();
  ~Fmgr() override;

  // Makes (or empties) the file with a caller's header area of
  // userHeaderSize bytes.
  virtual bool Create(const char* path, long userHeaderSize);
  // Opens an existing file; its header must carry the signature and offsets
  // that fit the file.
  virtual bool Open(const char* path, AccessMode mode);
  virtual void Close(int writeHeader);
  // Writes the header and flushes the stream.
  virtual void Flush();

  void InitHdr();
  void WriteHdr();
  void ReadHdr();
  bool Seek(long offset, int whence);
  // offset -1: at the current position. False on failure (the good flag is
  // then clear).
  bool Fetch(void* buffer, unsigned length, long offset);
  bool Store(const void* data, unsigned length, long offset);
  bool FetchFBlkHdr(FBlkHeader& header, long offset);

  // A block of at least 16 bytes; its offset, 0 on failure.
  long Alloc(unsigned size);
  // A free block of exactly size bytes (a larger one is split); 0 when none.
  long Reclaim(unsigned size);
  // Puts the block at offset on the free list.
  void Free(unsigned size, long offset);
  // Records an error: the good flag is cleared. Nothing is thrown.
  void Throw(BCacheFileExceptionCode code, const char* file, int line, const char* text);

  bool IsGood() const { return (fFlags & kGood) != 0; }
  bool IsOpen() const { return (fFlags & kOpen) != 0; }
  bool IsWritable() const { return (fFlags & kWritable) != 0; }
  // Open and good (and writable when asked).
  bool IsUsable(bool forWriting) const {
    return IsOpen() && IsGood() && (!forWriting || IsWritable());
  }
  const char* GetName() const { return fName; }
  const FileHeader& GetHeader() const { return fHeader; }

 private:
  enum { kGood = 1, kOpen = 2, kWritable = 4 };
  enum { kLastRead = 0, kLastWrite = 1, kLastSeek = 2 };

  void SetName(const char* name);
  // The header's offsets fit a file of fileSize bytes.
  bool HeaderFits(long fileSize) const;
  // A free block at offset lies inside the block area.
  bool FreeBlockFits(long offset) const;

  char fName[131];
  FileHeader fHeader;
  FILE* fFile;
  int32_t fLastOp;
  uint8_t fFlags;
};
