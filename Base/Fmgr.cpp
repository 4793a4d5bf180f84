/*
 * Manages a heap of blocks inside one stdio file. Create or Open must succeed first; from then on
 * the file header lives in fHeader, where Alloc and Free change it in memory until Flush or a
 * writing Close puts it back in the file. Block access passes through Fetch and Store, which seek,
 * track the last operation and refuse to run once the good flag is clear. That flag stays clear
 * until the next Create or Open, so one check after several calls is enough.
 */
#include "Fmgr.h"

#include <sys/stat.h>

#include <cstring>

#include "BPath.h"

const char Fmgr::sg[4] = {'D', 'V', 'C', 'F'};

namespace {
const char kClosedName[] = "closed-file";
}

Fmgr::Fmgr() : fFile(nullptr), fLastOp(kLastSeek), fFlags(kGood) {
  SetName(kClosedName);
  std::memset(&fHeader, 0, sizeof(fHeader));
}

Fmgr::~Fmgr() { Close(1); }

void Fmgr::SetName(const char* name) { std::snprintf(fName, sizeof(fName), "%s", name); }

void Fmgr::Throw(BCacheFileExceptionCode, const char*, int, const char*) { fFlags &= ~kGood; }

bool Fmgr::Create(const char* path, long userHeaderSize) {
  Close(1);
  fFlags = kGood | kWritable;
  if (path == nullptr || userHeaderSize < 0) {
    Throw(kCacheFileWrongState, __FILE__, __LINE__, "bad create arguments");
    return false;
  }
  fFile = Bfopen(path, "w+b");
  if (fFile == nullptr) {
    Throw(kCacheFileIOError, __FILE__, __LINE__, "cannot create");
    return false;
  }
  fFlags |= kOpen;
  fLastOp = kLastSeek;
  SetName(path);
  std::memset(&fHeader, 0, sizeof(fHeader));
  // With userHeaderSize 100 the block area starts at 132, and the single byte stored at offset 131
  // makes the file 132 bytes long. InitHdr needs start to be set, since it copies it into end.
  fHeader.start = kHeaderSize + userHeaderSize;
  InitHdr();
  if (userHeaderSize > 0) {
    // The file covers the caller's header area from the start.
    const char zero = 0;
    Store(&zero, 1, fHeader.start - 1);
  }
  // The header sits in the stream's buffer until it is handed to the file;
  // a file that cannot take it (a full disk) is not a block file.
  if (IsGood() && std::fflush(fFile) != 0) Throw(kCacheFileIOError, __FILE__, __LINE__, "header not stored");
  fLastOp = kLastSeek;
  return IsGood();
}

bool Fmgr::Open(const char* path, AccessMode mode) {
  Close(1);
  fFlags = kGood | (mode == kReadOnly ? 0 : kWritable);
  if (path == nullptr) {
    Throw(kCacheFileWrongState, __FILE__, __LINE__, "no path");
    return false;
  }
  fFile = Bfopen(path, mode == kReadOnly ? "rb" : "r+b");
  if (fFile == nullptr) {
    Throw(kCacheFileIOError, __FILE__, __LINE__, "cannot open");
    return false;
  }
  fFlags |= kOpen;
  fLastOp = kLastSeek;
  SetName(path);
  ReadHdr();
  if (!IsGood()) {
    Close(0);
    return false;
  }
  if (std::memcmp(fHeader.signature, sg, 4) != 0) {
    // The good flag is still set here, so Close(1) would write a header into a foreign file opened
    // for update; 0 leaves its contents alone.
    Close(0);
    Throw(kCacheFileBadSignature, __FILE__, __LINE__, "not a block file");
    return false;
  }
  // The offsets come from the file: they must fit it before any is used.
  struct stat st;
  if (fstat(fileno(fFile), &st) != 0 || !HeaderFits(static_cast<long>(st.st_size))) {
    Close(0);
    Throw(kCacheFileBadHeader, __FILE__, __LINE__, "damaged header");
    return false;
  }
  return true;
}

bool Fmgr::HeaderFits(long fileSize) const {
  if (fHeader.start < kHeaderSize || fHeader.end < fHeader.start || fHeader.end > fileSize) return false;
  return fHeader.freeHead == 0 || FreeBlockFits(fHeader.freeHead);
}

// Offsets need no alignment, since Alloc(17) makes a block of 17 bytes. With start 32 and end 64
// the range is 32 to 48, which leaves room for the free block header.
bool Fmgr::FreeBlockFits(long offset) const {
  return offset >= fHeader.start && offset <= fHeader.end - kMinBlock;
}

void Fmgr::Close(int writeHeader) {
  if (IsOpen()) {
    // The header goes out even when the file is still shared: losing it
    // would hand out allocated space again.
    if (writeHeader && IsWritable() && IsGood()) WriteHdr();
    // This has to follow the header write, because Throw clears the good flag and Store then
    // refuses. The file is closed even so.
    if (fRefCount > 1) Throw(kCacheFileWrongState, __FILE__, __LINE__, "closed while shared");
    if (std::fclose(fFile) != 0) Throw(kCacheFileIOError, __FILE__, __LINE__, "close failed");
    fFile = nullptr;
    SetName(kClosedName);
  }
  fFlags &= ~kOpen;
}

void Fmgr::Flush() {
  if (!IsUsable(true)) return;
  WriteHdr();
  if (std::fflush(fFile) != 0) Throw(kCacheFileIOError, __FILE__, __LINE__, "flush failed");
  // Marks the stream as just positioned, so the next call may read or write. After the header
  // write the position is 32, which is where a call with offset -1 continues.
  Seek(0, SEEK_CUR);
}

void Fmgr::InitHdr() {
  fHeader.freeHead = 0;
  fHeader.end = fHeader.start;
  std::memcpy(fHeader.signature, sg, 4);
  fHeader.reserved = 0;
  WriteHdr();
}

void Fmgr::WriteHdr() { Store(&fHeader, sizeof(fHeader), 0); }

void Fmgr::ReadHdr() { Fetch(&fHeader, sizeof(fHeader), 0); }

bool Fmgr::Seek(long offset, int whence) {
  if (fFile == nullptr || std::fseek(fFile, offset, whence) != 0) {
    Throw(kCacheFileIOError, __FILE__, __LINE__, "seek failed");
    return false;
  }
  fLastOp = kLastSeek;
  return true;
}

bool Fmgr::Fetch(void* buffer, unsigned length, long offset) {
  if (!IsUsable(false) || buffer == nullptr) {
    Throw(kCacheFileWrongState, __FILE__, __LINE__, "fetch");
    return false;
  }
  // C requires a positioning call between writing and reading on an update stream. An explicit
  // offset provides it; at -1 a seek to the current position is made only when the last operation
  // was a write.
  if (offset != -1) {
    if (!Seek(offset, SEEK_SET)) return false;
  } else if (fLastOp == kLastWrite && !Seek(0, SEEK_CUR)) {
    return false;
  }
  fLastOp = kLastRead;
  if (std::fread(buffer, 1, length, fFile) != length) {
    Throw(kCacheFileIOError, __FILE__, __LINE__, "short read");
    return false;
  }
  return true;
}

bool Fmgr::Store(const void* data, unsigned length, long offset) {
  // Storing to a read-only file clears the good flag as well, so later fetches fail until the file
  // is opened again.
  if (!IsUsable(true) || data == nullptr) {
    Throw(kCacheFileWrongState, __FILE__, __LINE__, "store");
    return false;
  }
  if (offset != -1) {
    if (!Seek(offset, SEEK_SET)) return false;
  } else if (fLastOp == kLastRead && !Seek(0, SEEK_CUR)) {
    return false;
  }
  fLastOp = kLastWrite;
  if (std::fwrite(data, 1, length, fFile) != length) {
    Throw(kCacheFileIOError, __FILE__, __LINE__, "short write");
    return false;
  }
  return true;
}

bool Fmgr::FetchFBlkHdr(FBlkHeader& header, long offset) {
  if (!Fetch(&header, sizeof(header), offset)) return false;
  if (header.check != kFreeCheck) {
    Throw(kCacheFileBadFreeBlock, __FILE__, __LINE__, "bad free block");
    return false;
  }
  return true;
}

long Fmgr::Alloc(unsigned size) {
  if (!IsUsable(true)) {
    Throw(kCacheFileWrongState, __FILE__, __LINE__, "alloc");
    return 0;
  }
  if (size <= kMinBlock) size = kMinBlock;
  long offset = Reclaim(size);
  if (offset != 0) return offset;
  // Reclaim gives 0 both for no fit and for an error; after an error the file must not grow.
  if (!IsGood()) return 0;
  offset = fHeader.end;
  // With end 32, Alloc(40) returns 32, moves end to 72 and writes byte 71, so the file is long
  // enough for HeaderFits at the next Open.
  fHeader.end += size;
  // The file covers the new block.
  const char zero = 0;
  if (!Store(&zero, 1, offset + size - 1)) {
    fHeader.end = offset;
    return 0;
  }
  return offset;
}

long Fmgr::Reclaim(unsigned size) {
  if (!IsUsable(true)) return 0;
  if (size <= kMinBlock) size = kMinBlock;
  long previous = 0;
  FBlkHeader previousHeader;
  long offset = fHeader.freeHead;
  // A damaged list could loop: it cannot hold more blocks than fit the area.
  long steps = (fHeader.end - fHeader.start) / kMinBlock + 1;
  while (offset != 0) {
    FBlkHeader header;
    if (steps-- <= 0 || !FreeBlockFits(offset)) {
      Throw(kCacheFileBadFreeBlock, __FILE__, __LINE__, "free list leaves the block area");
      return 0;
    }
    if (!FetchFBlkHdr(header, offset)) return 0;
    long blockSize = static_cast<long>(header.length) + kMinBlock;
    if (offset + blockSize > fHeader.end || (header.next != 0 && !FreeBlockFits(header.next))) {
      Throw(kCacheFileBadFreeBlock, __FILE__, __LINE__, "free block leaves the block area");
      return 0;
    }
    long replacement = -1;  // what takes this block's place in the list
    // A block is taken when it fits exactly or leaves at least 16 bytes for a header. For size 40,
    // a 64-byte block leaves 24 bytes at offset + 40 with length 8, while a 50-byte block is
    // passed over.
    if (blockSize == static_cast<long>(size)) {
      replacement = header.next;
    } else if (blockSize >= static_cast<long>(size) + kMinBlock) {
      FBlkHeader rest = {kFreeCheck, static_cast<uint32_t>(blockSize - size - kMinBlock), header.next};
      if (!Store(&rest, sizeof(rest), offset + size)) return 0;
      replacement = offset + size;
    }
    if (replacement != -1) {
      // A new list head is changed in fHeader alone, while any later link sits in the previous
      // block and has to be rewritten in the file.
      if (previous == 0) {
        fHeader.freeHead = replacement;
      } else {
        previousHeader.next = replacement;
        if (!Store(&previousHeader, sizeof(previousHeader), previous)) return 0;
      }
      return offset;
    }
    previous = offset;
    previousHeader = header;
    offset = header.next;
  }
  return 0;
}

void Fmgr::Free(unsigned size, long offset) {
  if (!IsUsable(true)) {
    Throw(kCacheFileWrongState, __FILE__, __LINE__, "free");
    return;
  }
  // size must be the one given to Alloc, which raises small sizes the same way. Neighbouring free
  // blocks are not merged.
  long blockSize = size <= kMinBlock ? kMinBlock : static_cast<long>(size);
  // A block outside the block area would overwrite the file header or lie
  // past the allocated space.
  if (offset < fHeader.start || offset > fHeader.end - blockSize) {
    Throw(kCacheFileWrongState, __FILE__, __LINE__, "free outside the block area");
    return;
  }
  FBlkHeader header = {kFreeCheck, static_cast<uint32_t>(blockSize - kMinBlock), fHeader.freeHead};
  if (!Store(&header, sizeof(header), offset)) return;
  // Linked only after its header is written, so a failed write leaves the list as it was.
  fHeader.freeHead = offset;
}
