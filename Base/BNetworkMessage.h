#pragma once

#include <cstddef>
#include <cstdint>

// The header of one network datagram, held in the machine's byte order. On the
// wire the same 292 bytes travel with every 32-bit field big-endian, followed
// by payloadLength bytes of payload; BNetworkInterface converts between the
// two. The checksum is a CRC-32 of the first 284 wire bytes (everything before
// aux2); it detects damage in transit, it does not prove who sent a datagram.
struct BNetworkMessage {
  enum { kTextSize = 256, kHeaderSize = 292, kCheckedSize = 284 };

  uint32_t type;              // message type, chosen by the protocol above
  uint32_t senderAddress;     // IPv4 address of the sending interface
  uint32_t broadcastAddress;  // IPv4 address the datagram was sent to
  uint32_t parameter;
  char text[kTextSize];       // carried unchanged; received text always ends in NUL
  uint32_t aux0;
  uint32_t aux1;
  int32_t payloadLength;      // payload bytes after the header; 0 for none
  uint32_t aux2;              // not covered by the checksum
  uint32_t checksum;
};

static_assert(sizeof(BNetworkMessage) == BNetworkMessage::kHeaderSize, "the header is 292 bytes");
static_assert(offsetof(BNetworkMessage, text) == 16, "text follows the four leading words");
static_assert(offsetof(BNetworkMessage, aux0) == 272, "aux0 follows the text");
static_assert(offsetof(BNetworkMessage, aux2) == 284, "aux2 starts where the checksum ends");
static_assert(offsetof(BNetworkMessage, checksum) == 288, "the checksum is the last word");
