#pragma once

// A stream that counts the bytes its side writes, for measuring what a
// transfer puts on the wire; as an older receiver it says plain "ready"
// where this one says it takes "same file" records.

#include <cstdint>

#include "QUFileTransfer.h"

class QUCountingStream : public QUByteStream {
 public:
  explicit QUCountingStream(QUByteStream& inner, bool olderReceiver = false) : fInner(inner), fOlder(olderReceiver) {}
  size_t Read(void* buffer, size_t n) override { return fInner.Read(buffer, n); }
  size_t Write(const void* buffer, size_t n) override {
    fWritten += n;
    if (fOlder && n == 1 && *static_cast<const uint8_t*>(buffer) == kQUReadySameFile) {
      const uint8_t ready = kQUReady;
      return fInner.Write(&ready, 1);
    }
    return fInner.Write(buffer, n);
  }
  uint64_t Written() const { return fWritten; }

 private:
  QUByteStream& fInner;
  bool fOlder;
  uint64_t fWritten = 0;
};
