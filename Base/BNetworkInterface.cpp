#include "BNetworkInterface.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

#include "CPB_MemBlock.h"
#include "PB_Assert.h"
#include "PB_Memory.h"

namespace {

const unsigned kHeader = BNetworkMessage::kHeaderSize;

uint32_t HeaderChecksum(const void* wire) {
  return static_cast<uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), static_cast<const Bytef*>(wire), BNetworkMessage::kCheckedSize));
}

uint32_t BigEndianWord(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The payload length a header may declare for sending: a negative one sends
// the header alone; one the datagram cannot carry, or one without payload
// bytes to send, sends nothing. -1 means do not send.
long SendablePayload(const BNetworkMessage* message, const void* payload) {
  const long length = message->payloadLength;
  if (length <= 0) {
    if (length < 0) PB_CallAssert_(__FILE__, __LINE__);
    return 0;
  }
  if (length > BNetworkInterface::kMaxPayload || payload == nullptr) {
    PB_CallAssert_(__FILE__, __LINE__);
    return -1;
  }
  return length;
}

bool SendDatagram(int fd, const sockaddr_in& to, const BNetworkMessage& wire, const void* payload,
                  long payloadLength) {
  iovec parts[2];
  parts[0].iov_base = const_cast<BNetworkMessage*>(&wire);
  parts[0].iov_len = kHeader;
  parts[1].iov_base = const_cast<void*>(payload);
  parts[1].iov_len = static_cast<size_t>(payloadLength);
  msghdr msg;
  std::memset(&msg, 0, sizeof msg);
  msg.msg_name = const_cast<sockaddr_in*>(&to);
  msg.msg_namelen = sizeof to;
  msg.msg_iov = parts;
  msg.msg_iovlen = payloadLength > 0 ? 2 : 1;
  ssize_t sent;
  do {
    sent = sendmsg(fd, &msg, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(kHeader + payloadLength);
}

sockaddr_in SocketAddress(uint32_t address, unsigned short port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  return a;
}

bool Suitable(const ifaddrs* entry) {
  const unsigned flags = entry->ifa_flags;
  return (flags & IFF_UP) && (flags & IFF_BROADCAST) && !(flags & IFF_LOOPBACK) &&
         !(flags & IFF_POINTOPOINT) && entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET &&
         entry->ifa_netmask && entry->ifa_netmask->sa_family == AF_INET;
}

uint32_t HostAddress(const sockaddr* a) {
  return ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr);
}

ssize_t Receive(int fd, void* buffer, size_t size, int flags, uint32_t* source = nullptr) {
  ssize_t n;
  sockaddr_in from;
  socklen_t length;
  do {
    std::memset(&from, 0, sizeof from);
    length = sizeof from;
    n = recvfrom(fd, buffer, size, flags | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
  } while (n < 0 && errno == EINTR);
  if (source != nullptr && n >= 0) *source = from.sin_family == AF_INET ? ntohl(from.sin_addr.s_addr) : 0;
  return n;
}

}  // namespace

BNetworkInterface::BNetworkInterface() : BNetworkInterface(kDefaultPort) {}

BNetworkInterface::BNetworkInterface(unsigned long port)
    : fUsable(true),
      fConnected(false),
      fMessageDelivered(false),
      fBindWanted(true),
      fInterface(new CPB_MemBlock(sizeof(_connectionInfo))),
      fSendBuffer(new CPB_MemBlock(kHeader)),
      fReceiveBuffer(new CPB_MemBlock(kHeader)),
      fReceivedCount(0),
      fSentCount(0),
      fDroppedCount(0),
      fPort(port),
      fSocket(-1) {}

BNetworkInterface::~BNetworkInterface() {
  if (fConnected) Disconnect();
  CloseSocket();  // a socket that was never bound is closed too
  delete fInterface;
  delete fSendBuffer;
  delete fReceiveBuffer;
}

void BNetworkInterface::CloseSocket() {
  if (fSocket >= 0) close(fSocket);
  fSocket = -1;
}

_connectionInfo* BNetworkInterface::InterfaceInfo() const {
  if (!fInterface || !fInterface->fValid) return nullptr;
  return static_cast<_connectionInfo*>(fInterface->fData);
}

uint32_t BNetworkInterface::Address() const {
  const _connectionInfo* info = InterfaceInfo();
  return info ? static_cast<uint32_t>(info->address) : 0;
}

uint32_t BNetworkInterface::BroadcastAddress() const {
  const _connectionInfo* info = InterfaceInfo();
  return info ? static_cast<uint32_t>(info->broadcast) : 0;
}

void BNetworkInterface::UpdateInterface() {
  if (!fUsable) return;
  fUsable = false;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  const ifaddrs* chosen = nullptr;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (Suitable(entry)) {
      chosen = entry;
      break;
    }
  }
  if (!chosen) {
    freeifaddrs(list);
    return;
  }
  fUsable = true;
  const uint64_t address = HostAddress(chosen->ifa_addr);
  const uint64_t netmask = HostAddress(chosen->ifa_netmask);
  const uint64_t broadcast = ~netmask | address;
  freeifaddrs(list);

  _connectionInfo* info = InterfaceInfo();
  if (info && fConnected && info->address == address && info->netmask == netmask &&
      info->broadcast == broadcast)
    return;
  if (fConnected) Disconnect();
  if (!info) return;
  info->address = address;
  info->netmask = netmask;
  info->broadcast = broadcast;
  OpenPort(broadcast, static_cast<unsigned short>(fPort));
}

void BNetworkInterface::OpenPort(unsigned long address, unsigned short port, NetworkFlags) {
  _connectionInfo* info = InterfaceInfo();
  if (!fUsable || !info) return;
  // A socket left from an earlier opening is replaced, not leaked.
  CloseSocket();
  fConnected = false;

  const uint32_t destination = static_cast<uint32_t>(address);
  info->destination = SocketAddress(destination, port);
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    fUsable = false;
    return;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    close(fd);
    fUsable = false;
    return;
  }
  // Only the low 32 bits of the stored broadcast address are an address.
  if (destination == static_cast<uint32_t>(info->broadcast)) {
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
      close(fd);
      fUsable = false;
      return;
    }
  } else if (connect(fd, reinterpret_cast<const sockaddr*>(&info->destination),
                     sizeof info->destination) != 0) {
    close(fd);
    fUsable = false;
    return;
  }
  info->local = SocketAddress(INADDR_ANY, port);
  fSocket = fd;
  if (fBindWanted) Bind();
}

void BNetworkInterface::Bind() {
  _connectionInfo* info = InterfaceInfo();
  if (!fUsable || !fBindWanted || !info || fSocket < 0) return;
  if (bind(fSocket, reinterpret_cast<const sockaddr*>(&info->local), sizeof info->local) == 0)
    fConnected = true;
}

bool BNetworkInterface::OpenUnicast(uint32_t localAddress) {
  _connectionInfo* info = InterfaceInfo();
  if (!info) return false;
  if (fConnected) Disconnect();
  CloseSocket();
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
  if (fd < 0) return false;
  const sockaddr_in local = SocketAddress(localAddress, static_cast<unsigned short>(fPort));
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return false;
  }
  std::memset(info, 0, sizeof *info);
  info->address = localAddress;
  info->netmask = 0xFFFFFFFFu;
  info->broadcast = localAddress;
  info->local = local;
  fSocket = fd;
  fUsable = true;
  fConnected = true;
  return true;
}

bool BNetworkInterface::SendTo(const BNetworkMessage* message, const void* payload, uint32_t address, int port) {
  const _connectionInfo* info = InterfaceInfo();
  if (!message || !info || fSocket < 0 || port <= 0 || port > 65535) return false;
  const long payloadLength = SendablePayload(message, payload);
  if (payloadLength < 0) return false;
  BNetworkMessage wire = *message;
  MangleMessage(&wire);
  wire.senderAddress = htonl(static_cast<uint32_t>(info->address));
  wire.broadcastAddress = htonl(address);
  wire.checksum = htonl(HeaderChecksum(&wire));
  if (!SendDatagram(fSocket, SocketAddress(address, static_cast<unsigned short>(port)), wire, payload, payloadLength))
    return false;
  ++fSentCount;
  return true;
}

void BNetworkInterface::Disconnect() {
  if (!fConnected) return;
  CloseSocket();
  if (_connectionInfo* info = InterfaceInfo()) std::memset(info, 0, sizeof *info);
  fConnected = false;
}

bool BNetworkInterface::InterfaceChanged(_connectionInfo* info) {
  const _connectionInfo* stored = InterfaceInfo();
  if (!info) {
    PB_CallAssert_(__FILE__, __LINE__);
    return true;
  }
  if (!stored || !fConnected) return true;
  if (info->address != stored->address || info->netmask != stored->netmask) return true;
  return info->broadcast != stored->broadcast;
}

void BNetworkInterface::InitializeConnection(_connectionInfo* info) {
  _connectionInfo* stored = InterfaceInfo();
  if (!fUsable || !stored || !info) return;
  std::memcpy(stored, info, sizeof *stored);
}

void BNetworkInterface::MangleMessage(BNetworkMessage* message) {
  if (!message) return;
  message->type = htonl(message->type);
  message->senderAddress = htonl(message->senderAddress);
  message->broadcastAddress = htonl(message->broadcastAddress);
  message->parameter = htonl(message->parameter);
  message->aux0 = htonl(message->aux0);
  message->aux1 = htonl(message->aux1);
  message->payloadLength = static_cast<int32_t>(htonl(static_cast<uint32_t>(message->payloadLength)));
  message->aux2 = htonl(message->aux2);
  message->checksum = htonl(message->checksum);
}

void BNetworkInterface::UnMangleMessage(BNetworkMessage* message) {
  // Host and network order differ by a plain byte swap, so the conversion is
  // its own inverse.
  MangleMessage(message);
}

void BNetworkInterface::SendBroadcast(BNetworkMessage* message, int port, const void* payload) {
  if (!message) return;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (Suitable(entry))
      SendBroadcastOn(message, port, payload, HostAddress(entry->ifa_addr), HostAddress(entry->ifa_netmask));
  }
  freeifaddrs(list);
}

void BNetworkInterface::SendBroadcastOn(BNetworkMessage* message, int port, const void* payload,
                                        uint32_t address, uint32_t netmask) {
  if (!message) return;
  const long payloadLength = SendablePayload(message, payload);
  if (payloadLength < 0) return;
  const uint32_t broadcast = ~netmask | address;

  BNetworkMessage wire = *message;
  MangleMessage(&wire);
  wire.senderAddress = htonl(address);
  wire.broadcastAddress = htonl(broadcast);
  wire.checksum = htonl(HeaderChecksum(&wire));

  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const unsigned short p = static_cast<unsigned short>(port);
  const sockaddr_in from = SocketAddress(address, p);
  (void)bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from);  // any port will do
  (void)SendDatagram(fd, SocketAddress(broadcast, p), wire, payload, payloadLength);
  close(fd);
}

bool BNetworkInterface::SendData(BNetworkMessage* message, const void* payload) {
  if (fBindWanted && !fConnected) return false;
  const _connectionInfo* info = InterfaceInfo();
  if (!message || !info || fSocket < 0) return false;
  const long payloadLength = SendablePayload(message, payload);
  if (payloadLength < 0) return false;

  BNetworkMessage local;
  BNetworkMessage* wire = fSendBuffer && fSendBuffer->fValid ? static_cast<BNetworkMessage*>(fSendBuffer->fData)
                                                             : &local;
  std::memcpy(wire, message, kHeader);
  MangleMessage(wire);
  if (!SendDatagram(fSocket, info->destination, *wire, payload, payloadLength)) return false;
  ++fSentCount;
  return true;
}

void BNetworkInterface::DropDatagram() {
  unsigned char byte;
  Receive(fSocket, &byte, 1, 0);  // a datagram goes as a whole, however short the buffer
  ++fDroppedCount;
}

bool BNetworkInterface::DataReady(BNetworkMessage* message, CPB_MemBlock* payloadBlock) {
  if (!fUsable) return false;
  fMessageDelivered = false;
  if (fSocket < 0) return false;

  // Look at the header and learn the datagram's real size, leaving it queued.
  unsigned char header[kHeader];
  const ssize_t size = Receive(fSocket, header, kHeader, MSG_PEEK | MSG_TRUNC);
  if (size < 0) return false;  // nothing waiting, or a failing read
  if (size < static_cast<ssize_t>(kHeader) || HeaderChecksum(header) != BigEndianWord(header + 288)) {
    DropDatagram();
    return false;
  }
  const int32_t declared = static_cast<int32_t>(BigEndianWord(header + 280));
  if (declared > 0 && (declared > kMaxPayload || size < static_cast<ssize_t>(kHeader) + declared)) {
    // Claims more payload than it carries: truncated or damaged.
    DropDatagram();
    return false;
  }

  unsigned char* payload = nullptr;
  if (declared > 0) payload = static_cast<unsigned char*>(PB_PtrAlloc(kHeader + declared, 0));
  ssize_t got;
  if (payload) {
    got = Receive(fSocket, payload, kHeader + declared, 0, &fLastSource);  // bytes past the payload are discarded
    if (got >= static_cast<ssize_t>(kHeader)) std::memcpy(header, payload, kHeader);
  } else {
    got = Receive(fSocket, header, kHeader, 0, &fLastSource);  // the header alone when there is no room for more
  }
  if (got < static_cast<ssize_t>(kHeader)) {
    PB_PtrFree(payload);
    return false;
  }
  const bool payloadComplete = payload && got == static_cast<ssize_t>(kHeader) + declared;
  if (fReceiveBuffer && fReceiveBuffer->fValid) std::memcpy(fReceiveBuffer->fData, header, kHeader);

  fMessageDelivered = true;
  if (message) {
    std::memcpy(message, header, kHeader);
    UnMangleMessage(message);
    message->text[BNetworkMessage::kTextSize - 1] = '\0';
    ++fReceivedCount;
  }
  if (payloadBlock && payloadComplete && payloadBlock->fValid) {
    void* resized = PB_PtrRealloc(payloadBlock->fData, static_cast<unsigned long>(declared), 0);
    if (resized) {
      payloadBlock->fData = resized;
      payloadBlock->fSize = static_cast<uint32_t>(declared);
      std::memcpy(resized, payload + kHeader, static_cast<size_t>(declared));
    }
  }
  PB_PtrFree(payload);
  return true;
}

int BListenTcp(const char* address, int port, bool nonBlocking, int* boundPort) {
  if (port < 0 || port > 65535) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  // A restarted server binds its port again while old connections linger.
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in where;
  memset(&where, 0, sizeof where);
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  where.sin_addr.s_addr = htonl(INADDR_ANY);
  if ((address && *address && inet_pton(AF_INET, address, &where.sin_addr) != 1) ||
      bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(fd, 5) != 0) {
    close(fd);
    return -1;
  }
  if (boundPort) {
    socklen_t length = sizeof where;
    *boundPort = getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) == 0 ? ntohs(where.sin_port) : port;
  }
  return fd;
}
