#pragma once

#include <cstdint>

namespace pb {

// Supplies bytes to a pipe: must store exactly `len` bytes at `dst`.
class BytePipeWriter {
 public:
  virtual ~BytePipeWriter() {}
  virtual void WriteBytes(void* dst, int len) = 0;
};

// Takes bytes from a pipe: consumes the `len` bytes at `src`.
class BytePipeReader {
 public:
  virtual ~BytePipeReader() {}
  virtual void ReadBytes(const void* src, int len) = 0;
};

// Ring buffer of bytes. The bytes waiting run from the read position to the
// write position, wrapping at the capacity; one byte always stays free so a
// full pipe differs from an empty one. Belongs to one thread at a time.
class BytePipe {
 public:
  explicit BytePipe(int size);
  ~BytePipe();

  // Adopts `buffer` (a malloc block the pipe releases later); with `full` its
  // contents count as written. Returns the new write position.
  int SetBuf(void* buffer, int size, bool full);
  void Reset();
  // Grows the buffer by max(capacity, n).
  bool Provide(int n);

  // Without `grow` only as many bytes as fit are taken. Return the count.
  int WriteToPipe(const void* src, int len, bool grow);
  int WriteToPipe(BytePipeWriter* w, int len, bool grow);
  // Places bytes in front of the unread ones; the next read returns them first.
  int PutBackToPipe(const void* src, int len, bool grow);
  int ReadFromPipe(void* dst, int len);
  int ReadFromPipe(BytePipeReader* r, int len);
  int Skip(int len);
  // Drops all unread bytes; returns the write position.
  int Flush();

  int Waiting() const;
  int FreeSpace() const;

  unsigned char* mBuffer;
  int32_t mCapacity;
  int32_t mReadPos;
  int32_t mWritePos;

 private:
  BytePipe(const BytePipe&) = delete;
  BytePipe& operator=(const BytePipe&) = delete;

  bool Grow(int shortfall);
  // Cuts `len` to the free space, or grows so that it fits. -1 on failure.
  int MakeRoom(int len, bool grow);
  void AdvanceRead(int len);
};

}  // namespace pb
