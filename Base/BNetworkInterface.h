#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "BNetworkMessage.h"

class CPB_MemBlock;

// The interface a BNetworkInterface works on, and its socket addresses.
struct _connectionInfo {
  uint64_t address;    // IPv4 address, host order
  uint64_t netmask;    // IPv4 netmask, host order
  uint64_t broadcast;  // ~netmask | address over 64 bits; users take the low 32 bits
  sockaddr_in local;   // IPv4, the port, any local address
  sockaddr_in destination;
};

// A UDP endpoint for finding peers on the local network.
//
// An object opens one socket on its port, on the machine's first interface
// that is up, can broadcast and is neither loopback nor point-to-point, and
// hands each complete, undamaged datagram that arrives to DataReady. The static
// SendBroadcast sends one message on every such interface. An object is used
// by one thread; SendBroadcast keeps no state and may run on any thread.
//
// A damaged datagram (wrong checksum, shorter than a header, or shorter than
// its header says) is dropped and counted; DroppedCount tells how many. A
// datagram's payload length never sizes a buffer beyond the largest datagram.
class BNetworkInterface {
 public:
  enum NetworkFlags { kNetworkNoFlags = 0 };
  enum { kDefaultPort = 11423 };
  // The largest IPv4 UDP datagram, and what it leaves for a payload.
  enum { kMaxDatagram = 65507, kMaxPayload = kMaxDatagram - BNetworkMessage::kHeaderSize };

  BNetworkInterface();
  explicit BNetworkInterface(unsigned long port);
  virtual ~BNetworkInterface();
  BNetworkInterface(const BNetworkInterface&) = delete;
  BNetworkInterface& operator=(const BNetworkInterface&) = delete;

  // Chooses the interface and opens the socket on it; does nothing once the
  // object has become unusable.
  void UpdateInterface();
  // Opens the socket towards address (host order): with broadcasting allowed
  // when it is the stored broadcast address, else connected to it; then binds
  // it to any local address and port when binding is wanted.
  void OpenPort(unsigned long address, unsigned short port, NetworkFlags flags = kNetworkNoFlags);
  void Bind();
  void Disconnect();
  // Opens the socket on one local address (host order) and the object's
  // port, receiving from anyone and sending to single peers with SendTo;
  // the record's address becomes that address. For several endpoints on one
  // machine (loopback has no broadcast). False when it cannot be bound.
  bool OpenUnicast(uint32_t localAddress);

  bool InterfaceChanged(_connectionInfo* info);
  void InitializeConnection(_connectionInfo* info);
  // Host order; 0 without a record.
  uint32_t Address() const;
  uint32_t BroadcastAddress() const;
  _connectionInfo* InterfaceInfo() const;

  // Converts a header between host and wire byte order (each call undoes the
  // other). Null does nothing.
  static void MangleMessage(BNetworkMessage* message);
  static void UnMangleMessage(BNetworkMessage* message);

  // Sends message and its payloadLength bytes of payload as a broadcast on
  // every suitable interface, with the sender and broadcast addresses and the
  // checksum filled in. The caller's message is not changed.
  static void SendBroadcast(BNetworkMessage* message, int port, const void* payload);
  // The same for one interface, given by its address and netmask (host order).
  static void SendBroadcastOn(BNetworkMessage* message, int port, const void* payload,
                              uint32_t address, uint32_t netmask);

  // Sends one datagram to the record's destination through the object's own
  // socket, with the header as the caller filled it (checksum included).
  bool SendData(BNetworkMessage* message, const void* payload);
  // Sends message (and payload) through the object's own socket to one peer
  // (host order), with the sender address and checksum filled in as
  // SendBroadcast fills them. The caller's message is not changed.
  bool SendTo(const BNetworkMessage* message, const void* payload, uint32_t address, int port);
  // Takes one waiting datagram without blocking. True when a header was
  // delivered (into message when given, in host order); its payload goes to
  // payloadBlock when given, the block holds memory and the payload is whole.
  bool DataReady(BNetworkMessage* message, CPB_MemBlock* payloadBlock);

  bool IsUsable() const { return fUsable; }
  bool IsConnected() const { return fConnected; }
  bool MessageDelivered() const { return fMessageDelivered; }
  void ClearMessageDelivered() { fMessageDelivered = false; }
  void SetBindWanted(bool wanted) { fBindWanted = wanted; }
  unsigned long long ReceivedCount() const { return fReceivedCount; }
  unsigned long long SentCount() const { return fSentCount; }
  unsigned long long DroppedCount() const { return fDroppedCount; }
  unsigned long Port() const { return fPort; }
  // The IPv4 address (host order) the last delivered datagram came from, as
  // the network saw it (not what the datagram says of itself); 0 unknown.
  uint32_t LastSourceAddress() const { return fLastSource; }

 private:
  void CloseSocket();
  void DropDatagram();

  bool fUsable;
  bool fConnected;
  bool fMessageDelivered;
  bool fBindWanted;
  CPB_MemBlock* fInterface;  // one _connectionInfo
  CPB_MemBlock* fSendBuffer;
  CPB_MemBlock* fReceiveBuffer;
  unsigned long long fReceivedCount;
  unsigned long long fSentCount;
  unsigned long long fDroppedCount;
  unsigned long fPort;
  int fSocket;  // -1 when there is none
  uint32_t fLastSource = 0;
};

// A TCP socket (closed on exec) bound to the IPv4 address given as dotted
// text (null or empty for every interface) and port (0 for any free one),
// listening with a short backlog; with nonBlocking its accepts never wait.
// boundPort, when given, receives the port bound. -1 when the address is no
// IPv4 address or the socket cannot be bound or listen.
int BListenTcp(const char* address, int port, bool nonBlocking, int* boundPort);
