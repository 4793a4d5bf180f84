/*
 * Queues bytes in a circular buffer between a writer and a reader that move different amounts.
 * Writes and put-backs first ask MakeRoom how much may go in, then copy in at most two pieces, up
 * to the end of the buffer and on from its start. Reads and skips are cut to what is waiting and
 * finish in AdvanceRead. The two positions and the capacity are the whole state, so code that
 * changes one must keep Waiting correct.
 */
#include "BytePipe.h"

#include <cstdlib>
#include <cstring>

namespace pb {

BytePipe::BytePipe(int size) : mBuffer(nullptr), mCapacity(0), mReadPos(0), mWritePos(0) {
  if (size > 0) {
    mBuffer = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
    if (mBuffer) mCapacity = size;
  }
}

BytePipe::~BytePipe() { std::free(mBuffer); }

// The old block is freed unless it is passed in again. The new one must suit realloc too, since
// Grow may resize it.
int BytePipe::SetBuf(void* buffer, int size, bool full) {
  if (buffer != mBuffer) std::free(mBuffer);
  mBuffer = static_cast<unsigned char*>(buffer);
  mCapacity = size;
  mReadPos = 0;
  mWritePos = full ? size : 0;
  return mWritePos;
}

void BytePipe::Reset() { mReadPos = mWritePos = 0; }

// A write position at the capacity stands for 0, except right after SetBuf of
// a full buffer, when all of it is waiting.
int BytePipe::Waiting() const {
  return mWritePos >= mReadPos ? mWritePos - mReadPos : mCapacity - mReadPos + mWritePos;
}

// Is -1 for a pipe without a buffer or one just filled by SetBuf. MakeRoom allows for that: 10
// bytes into a pipe of capacity 0 ask Grow for 11.
int BytePipe::FreeSpace() const { return mCapacity - 1 - Waiting(); }

bool BytePipe::Grow(int shortfall) {
  // At least doubles: capacity 16 with a shortfall of 5 becomes 32, with 40 it becomes 56. If
  // realloc fails, the old buffer and positions stay valid.
  const int64_t increase = mCapacity > shortfall ? mCapacity : shortfall;
  const int64_t newCapacity = static_cast<int64_t>(mCapacity) + increase;
  if (increase <= 0 || newCapacity > INT32_MAX) return false;
  auto* grown = static_cast<unsigned char*>(std::realloc(mBuffer, static_cast<size_t>(newCapacity)));
  if (!grown) return false;
  const int inc = static_cast<int>(increase);
  // With capacity 8, read 6 and write 2, bytes 6..7 move to 14..15 and the read position becomes
  // 14, so 4 bytes are still waiting.
  if (mWritePos < mReadPos) {
    // The waiting bytes wrap: move the part up to the old end to the new end.
    std::memmove(grown + mReadPos + inc, grown + mReadPos, static_cast<size_t>(mCapacity - mReadPos));
    mReadPos += inc;
  }
  mBuffer = grown;
  mCapacity = static_cast<int32_t>(newCapacity);
  return true;
}

bool BytePipe::Provide(int n) { return Grow(n); }

int BytePipe::MakeRoom(int len, bool grow) {
  if (len <= 0) return 0;
  const int space = FreeSpace();
  if (space >= len) return len;
  if (!grow) return space > 0 ? space : 0;
  if (!Grow(len - space)) return -1;
  return len;
}

int BytePipe::WriteToPipe(const void* src, int len, bool grow) {
  if (!src) return 0;
  len = MakeRoom(len, grow);
  if (len <= 0) return 0;
  const auto* s = static_cast<const unsigned char*>(src);
  const int start = mWritePos == mCapacity ? 0 : mWritePos;
  const int first = len < mCapacity - start ? len : mCapacity - start;
  std::memcpy(mBuffer + start, s, static_cast<size_t>(first));
  if (first < len) std::memcpy(mBuffer, s + first, static_cast<size_t>(len - first));
  // A write that ends exactly at the end leaves the position at the capacity; the next write
  // starts from 0.
  mWritePos = start + len > mCapacity ? start + len - mCapacity : start + len;
  return len;
}

int BytePipe::WriteToPipe(BytePipeWriter* w, int len, bool grow) {
  if (!w) return 0;
  len = MakeRoom(len, grow);
  if (len <= 0) return 0;
  const int start = mWritePos == mCapacity ? 0 : mWritePos;
  const int first = len < mCapacity - start ? len : mCapacity - start;
  // The position moves only after both calls, so the new bytes do not count as waiting while the
  // writer runs.
  w->WriteBytes(mBuffer + start, first);
  if (first < len) w->WriteBytes(mBuffer, len - first);
  mWritePos = start + len > mCapacity ? start + len - mCapacity : start + len;
  return len;
}

int BytePipe::PutBackToPipe(const void* src, int len, bool grow) {
  if (!src) return 0;
  len = MakeRoom(len, grow);
  if (len <= 0) return 0;
  const auto* s = static_cast<const unsigned char*>(src);
  if (mReadPos >= len) {
    std::memcpy(mBuffer + mReadPos - len, s, static_cast<size_t>(len));
    mReadPos -= len;
  } else {
    // Wrap backwards over index 0: the last mReadPos bytes go to the start,
    // the first ones to the end of the buffer.
    const int tail = mReadPos;
    // With capacity 8, read position 2 and 5 bytes, the last 2 go to 0..1, the first 3 to 5..7,
    // and reading resumes at 5.
    const int head = len - tail;
    std::memcpy(mBuffer, s + head, static_cast<size_t>(tail));
    std::memcpy(mBuffer + mCapacity - head, s, static_cast<size_t>(head));
    mReadPos = mCapacity - head;
  }
  return len;
}

void BytePipe::AdvanceRead(int len) {
  // Must come before the wrap. With capacity 8, read 3 and write 8, taking 5 bytes would wrap the
  // read position to 0 and make the empty pipe look full.
  if (len == Waiting()) {
    mReadPos = mWritePos;  // empty
    return;
  }
  mReadPos += len;
  if (mReadPos >= mCapacity) mReadPos -= mCapacity;
}

int BytePipe::ReadFromPipe(void* dst, int len) {
  if (!dst) return 0;
  const int waiting = Waiting();
  if (len > waiting) len = waiting;
  if (len <= 0) return 0;
  auto* d = static_cast<unsigned char*>(dst);
  const int first = len < mCapacity - mReadPos ? len : mCapacity - mReadPos;
  std::memcpy(d, mBuffer + mReadPos, static_cast<size_t>(first));
  if (first < len) std::memcpy(d + first, mBuffer, static_cast<size_t>(len - first));
  AdvanceRead(len);
  return len;
}

int BytePipe::ReadFromPipe(BytePipeReader* r, int len) {
  if (!r) return 0;
  const int waiting = Waiting();
  if (len > waiting) len = waiting;
  if (len <= 0) return 0;
  const int first = len < mCapacity - mReadPos ? len : mCapacity - mReadPos;
  // The length is 0 when the read position stands at the capacity; the bytes then all come from
  // the start.
  r->ReadBytes(mBuffer + mReadPos, first);
  if (first < len) r->ReadBytes(mBuffer, len - first);
  AdvanceRead(len);
  return len;
}

int BytePipe::Skip(int len) {
  const int waiting = Waiting();
  if (len > waiting) len = waiting;
  if (len <= 0) return 0;
  AdvanceRead(len);
  return len;
}

int BytePipe::Flush() {
  mReadPos = mWritePos;
  return mWritePos;
}

}  // namespace pb
