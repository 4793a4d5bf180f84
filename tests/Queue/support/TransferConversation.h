#pragma once

// The other side of a file transfer, played byte by byte by a test: the
// protocol's numbers and a conversation over any byte stream.

#include <cstdint>
#include <string>

#include "QUFileTransfer.h"

namespace qunet {

// A number as the transfer protocol writes it: bytes wide, high byte first.
inline std::string BigEndian(uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// A transfer conversation played byte by byte from the other side.
class Conversation {
 public:
  explicit Conversation(QUByteStream& stream) : fStream(stream) {}
  // Sends bytes whole.
  bool Send(const std::string& bytes) { return fStream.Write(bytes.data(), bytes.size()) == bytes.size(); }
  // The next byte answered, or -1 once the other side has hung up.
  int Next() {
    unsigned char byte = 0xFF;
    return fStream.Read(&byte, 1) == 1 ? static_cast<int>(byte) : -1;
  }

 private:
  QUByteStream& fStream;
};

}  // namespace qunet
