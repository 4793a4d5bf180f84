// Raw datagrams decoded into message headers and payloads by a receiving
// endpoint. Everything stays on the loopback interface: a plain socket sends
// each input to the endpoint's port on 127.0.0.1.
//
// Random bytes almost never carry a matching checksum or payload length, so
// the first byte can ask for them to be made right: bit 0 sets the payload
// length to the bytes that follow the header, bit 1 fixes the checksum.

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BNetworkInterface.h"
#include "BNetworkMessage.h"
#include "CPB_MemBlock.h"

namespace {

const uint32_t kLoopback = 0x7F000001;

void PutBigEndian(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// A port that was free a moment ago.
unsigned short EphemeralPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(kLoopback);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

struct Endpoint {
  BNetworkInterface* receiver = nullptr;
  int sender = -1;
  sockaddr_in to{};

  Endpoint() {
    for (int attempt = 0; attempt < 20 && !(receiver && receiver->IsConnected()); ++attempt) {
      delete receiver;
      const unsigned short port = EphemeralPort();
      receiver = new BNetworkInterface(port);
      _connectionInfo info{};
      info.address = kLoopback;
      info.netmask = 0xFFFFFFFF;
      info.broadcast = ~info.netmask | info.address;
      receiver->InitializeConnection(&info);
      receiver->OpenPort(kLoopback, port);
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(kLoopback);
    }
    sender = socket(AF_INET, SOCK_DGRAM, 0);
    if (!receiver->IsConnected() || sender < 0) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Endpoint endpoint;
  if (size == 0 || size - 1 > static_cast<size_t>(BNetworkInterface::kMaxDatagram)) return 0;
  const uint8_t mode = data[0];
  std::vector<unsigned char> datagram(data + 1, data + size);
  if (datagram.size() >= BNetworkMessage::kHeaderSize) {
    if (mode & 1) PutBigEndian(&datagram[280], static_cast<uint32_t>(datagram.size() - BNetworkMessage::kHeaderSize));
    if (mode & 2) {
      const uLong crc = crc32(crc32(0L, Z_NULL, 0), datagram.data(), BNetworkMessage::kCheckedSize);
      PutBigEndian(&datagram[288], static_cast<uint32_t>(crc));
    }
  }

  if (sendto(endpoint.sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&endpoint.to),
             sizeof endpoint.to) != static_cast<ssize_t>(datagram.size())) {
    return 0;
  }
  // A loopback datagram is queued by the time sendto returns; a few polls
  // take it (delivered or dropped) and leave the queue empty.
  BNetworkMessage message;
  CPB_MemBlock payload(1);
  const unsigned long long before = endpoint.receiver->ReceivedCount() + endpoint.receiver->DroppedCount();
  for (int i = 0; i < 100; ++i) {
    endpoint.receiver->DataReady(&message, &payload);
    if (endpoint.receiver->ReceivedCount() + endpoint.receiver->DroppedCount() != before) break;
    if (endpoint.receiver->MessageDelivered()) break;
  }
  if (endpoint.receiver->MessageDelivered() &&
      std::memchr(message.text, 0, BNetworkMessage::kTextSize) == nullptr) {
    std::abort();  // a delivered text always ends in NUL
  }
  return 0;
}
