#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BNetworkInterface.h"
#include "BNetworkMessage.h"
#include "CPB_MemBlock.h"
#include "LoopbackPort.h"
#include "PB_Memory.h"

// Everything here stays on the loopback interface: datagrams go to 127.0.0.1
// on a port the system just handed out, never to a network broadcast address.

namespace {

const uint32_t kLoopback = testsupport::kLoopbackAddress;
const uint32_t kHostMask = 0xFFFFFFFF;  // makes the "broadcast" address 127.0.0.1 itself

// Bitwise IEEE CRC-32, written independently of the library's.
uint32_t ReferenceCrc32(const unsigned char* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

uint32_t ReadBE(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

_connectionInfo LoopbackRecord() {
  _connectionInfo info{};
  info.address = kLoopback;
  info.netmask = kHostMask;
  info.broadcast = ~info.netmask | info.address;
  return info;
}

BNetworkMessage SampleMessage() {
  BNetworkMessage m{};
  m.type = 1;
  m.parameter = 2;
  std::strcpy(m.text, "abc");
  m.aux0 = 0x01020304;
  m.aux1 = 0xA0B0C0D0;
  m.aux2 = 7;
  return m;
}

// The wire image of a header with a correct checksum, built by the test.
std::vector<unsigned char> WireHeader(const BNetworkMessage& m) {
  std::vector<unsigned char> w(BNetworkMessage::kHeaderSize);
  std::memcpy(w.data(), &m, w.size());
  const size_t words[] = {0, 4, 8, 12, 272, 276, 280, 284};
  for (size_t off : words) {
    uint32_t v;
    std::memcpy(&v, w.data() + off, 4);
    testsupport::PutBigEndian32(w.data() + off, v);
  }
  testsupport::PutBigEndian32(w.data() + 288, ReferenceCrc32(w.data(), BNetworkMessage::kCheckedSize));
  return w;
}

int OpenFileCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

// A receiving object bound to a fresh loopback port, plus a plain socket for
// sending hand-made datagrams to it.
class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int attempt = 0; attempt < 20 && !(rx_ && rx_->IsConnected()); ++attempt) {
      port_ = testsupport::EphemeralLoopbackPort();
      rx_ = std::make_unique<BNetworkInterface>(port_);
      _connectionInfo info = LoopbackRecord();
      rx_->InitializeConnection(&info);
      rx_->OpenPort(kLoopback, port_);
    }
    ASSERT_TRUE(rx_->IsConnected());
    raw_ = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(raw_, 0);
  }
  void TearDown() override {
    if (raw_ >= 0) close(raw_);
  }

  void SendRaw(const std::vector<unsigned char>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(kLoopback);
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              sendto(raw_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
  }

  // Polls until a header is delivered or a datagram is dropped; bounded.
  bool Receive(BNetworkMessage* m, CPB_MemBlock* block) {
    const unsigned long long dropped = rx_->DroppedCount();
    for (int i = 0; i < 5000; ++i) {
      if (rx_->DataReady(m, block)) return true;
      if (rx_->DroppedCount() != dropped) return false;
      usleep(1000);
    }
    ADD_FAILURE() << "nothing arrived";
    return false;
  }

  unsigned short port_ = 0;
  std::unique_ptr<BNetworkInterface> rx_;
  int raw_ = -1;
};

}  // namespace

TEST(BNetworkMessage, MangleGivesBigEndianWordsAndUnMangleUndoesIt) {
  BNetworkMessage m = SampleMessage();
  m.senderAddress = 0x0A000001;
  m.broadcastAddress = 0x0A0000FF;
  m.payloadLength = 1000;
  m.checksum = 0xDEADBEEF;
  for (int i = 4; i < BNetworkMessage::kTextSize; ++i) m.text[i] = static_cast<char>(i);
  const BNetworkMessage original = m;

  BNetworkInterface::MangleMessage(&m);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&m);
  const struct {
    size_t offset;
    uint32_t value;
  } fields[] = {{0, 1},           {4, 0x0A000001}, {8, 0x0A0000FF}, {12, 2},         {272, 0x01020304},
                {276, 0xA0B0C0D0}, {280, 1000},     {284, 7},        {288, 0xDEADBEEF}};
  for (const auto& f : fields) EXPECT_EQ(f.value, ReadBE(bytes + f.offset)) << "offset " << f.offset;
  EXPECT_EQ(0, std::memcmp(original.text, m.text, sizeof m.text)) << "text is carried as it is";

  BNetworkInterface::UnMangleMessage(&m);
  EXPECT_EQ(0, std::memcmp(&original, &m, sizeof m));
  BNetworkInterface::MangleMessage(nullptr);
  BNetworkInterface::UnMangleMessage(nullptr);
}

TEST(BNetworkMessage, ReferenceChecksumIsTheIeeeCrc) {
  const char text[] = "123456789";
  EXPECT_EQ(0xCBF43926u, ReferenceCrc32(reinterpret_cast<const unsigned char*>(text), 9));
}

TEST_F(LoopbackTest, BroadcastWireFormat) {
  // Listen with a plain socket to see the exact bytes.
  const int listener = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(kLoopback);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

  BNetworkMessage m = SampleMessage();
  m.payloadLength = 5;
  m.senderAddress = 99;  // replaced by the sender
  const BNetworkMessage before = m;
  BNetworkInterface::SendBroadcastOn(&m, ntohs(a.sin_port), "hello", kLoopback, kHostMask);
  EXPECT_EQ(0, std::memcmp(&before, &m, sizeof m)) << "the caller's message is not changed";

  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, 5000));
  unsigned char wire[400];
  const ssize_t n = recv(listener, wire, sizeof wire, 0);
  close(listener);
  ASSERT_EQ(292 + 5, n);
  EXPECT_EQ(1u, ReadBE(wire + 0));
  EXPECT_EQ(kLoopback, ReadBE(wire + 4));
  EXPECT_EQ(kLoopback, ReadBE(wire + 8));
  EXPECT_EQ(2u, ReadBE(wire + 12));
  EXPECT_STREQ("abc", reinterpret_cast<const char*>(wire + 16));
  EXPECT_EQ(0x01020304u, ReadBE(wire + 272));
  EXPECT_EQ(5u, ReadBE(wire + 280));
  EXPECT_EQ(7u, ReadBE(wire + 284));
  EXPECT_EQ(ReferenceCrc32(wire, 284), ReadBE(wire + 288));
  EXPECT_EQ(0, std::memcmp(wire + 292, "hello", 5));
}

TEST_F(LoopbackTest, BroadcastRoundTrips) {
  const int sizes[] = {0, 1, 1000, BNetworkInterface::kMaxPayload};
  for (int size : sizes) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> payload(static_cast<size_t>(size));
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<unsigned char>(i * 7 + 3);
    BNetworkMessage sent = SampleMessage();
    sent.payloadLength = size;
    BNetworkInterface::SendBroadcastOn(&sent, port_, payload.data(), kLoopback, kHostMask);

    CPB_MemBlock block(4);
    std::memset(block.fData, 0xEE, 4);
    BNetworkMessage got;
    std::memset(&got, 0xCC, sizeof got);
    ASSERT_TRUE(Receive(&got, &block));
    EXPECT_TRUE(rx_->MessageDelivered());
    EXPECT_EQ(sent.type, got.type);
    EXPECT_EQ(sent.parameter, got.parameter);
    EXPECT_STREQ("abc", got.text);
    EXPECT_EQ(sent.aux0, got.aux0);
    EXPECT_EQ(sent.aux1, got.aux1);
    EXPECT_EQ(sent.aux2, got.aux2);
    EXPECT_EQ(size, got.payloadLength);
    EXPECT_EQ(kLoopback, got.senderAddress);
    EXPECT_EQ(kLoopback, got.broadcastAddress);
    if (size == 0) {
      EXPECT_EQ(4u, block.fSize) << "no payload leaves the block alone";
      EXPECT_EQ(0xEE, static_cast<unsigned char*>(block.fData)[0]);
    } else {
      ASSERT_EQ(static_cast<uint32_t>(size), block.fSize);
      EXPECT_EQ(static_cast<unsigned long>(size), PB_PtrGetSize(block.fData));
      EXPECT_EQ(0, std::memcmp(payload.data(), block.fData, payload.size()));
    }
  }
  EXPECT_EQ(4u, rx_->ReceivedCount());
  EXPECT_EQ(0u, rx_->DroppedCount());
}

TEST_F(LoopbackTest, NothingWaitingReturnsFalseAtOnce) {
  BNetworkMessage m{};
  EXPECT_FALSE(rx_->DataReady(&m, nullptr));
  EXPECT_FALSE(rx_->MessageDelivered());
  EXPECT_EQ(0u, rx_->DroppedCount());

  BNetworkInterface closed(port_);  // never opened
  EXPECT_FALSE(closed.DataReady(&m, nullptr));
}

TEST_F(LoopbackTest, DamagedDatagramsAreDroppedAndCounted) {
  const BNetworkMessage good = SampleMessage();
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  };
  std::vector<Case> cases;
  {
    auto w = WireHeader(good);
    w[100] ^= 0x40;
    cases.push_back({"byte 100 changed", w});
  }
  {
    auto w = WireHeader(good);
    w[288] ^= 1;
    cases.push_back({"checksum changed", w});
  }
  {
    auto w = WireHeader(good);
    w.resize(291);
    cases.push_back({"one byte short of a header", w});
  }
  cases.push_back({"empty datagram", {}});
  {
    BNetworkMessage m = good;
    m.payloadLength = 500;
    auto w = WireHeader(m);
    w.resize(w.size() + 100, 0x11);
    cases.push_back({"payload shorter than declared", w});
  }
  {
    BNetworkMessage m = good;
    m.payloadLength = 0x7FFFFFFF;
    cases.push_back({"huge declared payload", WireHeader(m)});
  }
  {
    BNetworkMessage m = good;
    m.payloadLength = BNetworkInterface::kMaxPayload + 1;
    auto w = WireHeader(m);
    w.resize(w.size() + 10, 0x22);
    cases.push_back({"more payload than any datagram holds", w});
  }

  unsigned long long dropped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendRaw(c.bytes);
    BNetworkMessage follower = good;
    follower.parameter = 42;
    SendRaw(WireHeader(follower));

    BNetworkMessage got{};
    CPB_MemBlock block(1);
    EXPECT_FALSE(Receive(&got, &block));
    EXPECT_FALSE(rx_->MessageDelivered());
    EXPECT_EQ(++dropped, rx_->DroppedCount());
    EXPECT_EQ(1u, block.fSize);
    ASSERT_TRUE(Receive(&got, &block)) << "the next datagram still comes through";
    EXPECT_EQ(42u, got.parameter);
  }
  EXPECT_EQ(cases.size(), rx_->ReceivedCount());
}

TEST_F(LoopbackTest, AcceptedOddities) {
  const BNetworkMessage good = SampleMessage();
  {
    SCOPED_TRACE("aux2 lies outside the checksum");
    auto w = WireHeader(good);
    w[285] ^= 0x01;
    SendRaw(w);
    BNetworkMessage got{};
    ASSERT_TRUE(Receive(&got, nullptr));
    EXPECT_EQ(good.aux2 ^ 0x00010000u, got.aux2);
  }
  {
    SCOPED_TRACE("text without a terminator");
    BNetworkMessage m = good;
    std::memset(m.text, 'x', sizeof m.text);
    SendRaw(WireHeader(m));
    BNetworkMessage got{};
    ASSERT_TRUE(Receive(&got, nullptr));
    EXPECT_EQ(std::string(BNetworkMessage::kTextSize - 1, 'x'), std::string(got.text));
  }
  {
    SCOPED_TRACE("negative payload length means none");
    BNetworkMessage m = good;
    m.payloadLength = -5;
    auto w = WireHeader(m);
    w.resize(w.size() + 20, 0x33);
    SendRaw(w);
    CPB_MemBlock block(3);
    BNetworkMessage got{};
    ASSERT_TRUE(Receive(&got, &block));
    EXPECT_EQ(-5, got.payloadLength);
    EXPECT_EQ(3u, block.fSize);
  }
  {
    SCOPED_TRACE("bytes past the declared payload are ignored");
    BNetworkMessage m = good;
    m.payloadLength = 4;
    auto w = WireHeader(m);
    const unsigned char tail[] = {1, 2, 3, 4, 9, 9, 9};
    w.insert(w.end(), tail, tail + sizeof tail);
    SendRaw(w);
    CPB_MemBlock block(1);
    BNetworkMessage got{};
    ASSERT_TRUE(Receive(&got, &block));
    ASSERT_EQ(4u, block.fSize);
    EXPECT_EQ(0, std::memcmp(tail, block.fData, 4));
  }
  {
    SCOPED_TRACE("a block without memory gets no payload; a null message still counts as delivered");
    BNetworkMessage m = good;
    m.payloadLength = 8;
    auto w = WireHeader(m);
    w.resize(w.size() + 8, 0x44);
    SendRaw(w);
    CPB_MemBlock empty;
    const unsigned long long received = rx_->ReceivedCount();
    ASSERT_TRUE(Receive(nullptr, &empty));
    EXPECT_TRUE(rx_->MessageDelivered());
    EXPECT_FALSE(empty.fValid);
    EXPECT_EQ(received, rx_->ReceivedCount());
  }
  EXPECT_EQ(0u, rx_->DroppedCount());
}

TEST_F(LoopbackTest, UnsendablePayloadsSendNothing) {
  BNetworkMessage m = SampleMessage();
  m.payloadLength = BNetworkInterface::kMaxPayload + 1;
  std::vector<unsigned char> big(static_cast<size_t>(m.payloadLength));
  BNetworkInterface::SendBroadcastOn(&m, port_, big.data(), kLoopback, kHostMask);
  m.payloadLength = 10;
  BNetworkInterface::SendBroadcastOn(&m, port_, nullptr, kLoopback, kHostMask);
  BNetworkInterface::SendBroadcastOn(nullptr, port_, nullptr, kLoopback, kHostMask);

  BNetworkMessage last = SampleMessage();
  last.parameter = 77;
  BNetworkInterface::SendBroadcastOn(&last, port_, nullptr, kLoopback, kHostMask);
  BNetworkMessage got{};
  ASSERT_TRUE(Receive(&got, nullptr));
  EXPECT_EQ(77u, got.parameter) << "the first datagram to arrive is the last one sent";
}

TEST_F(LoopbackTest, SendDataKeepsTheCallersChecksum) {
  BNetworkInterface tx(port_);
  tx.SetBindWanted(false);
  _connectionInfo info = LoopbackRecord();
  info.broadcast = ~0ull;  // so OpenPort connects to the loopback address
  tx.InitializeConnection(&info);
  tx.OpenPort(kLoopback, port_);
  ASSERT_TRUE(tx.IsUsable());
  EXPECT_FALSE(tx.IsConnected()) << "a send-only object is not bound";

  BNetworkMessage m = SampleMessage();
  m.senderAddress = 0x01020304;
  m.payloadLength = 3;
  const auto wire = WireHeader(m);
  m.checksum = ReadBE(wire.data() + 288);
  ASSERT_TRUE(tx.SendData(&m, "xyz"));
  BNetworkMessage got{};
  CPB_MemBlock block(1);
  ASSERT_TRUE(Receive(&got, &block));
  EXPECT_EQ(0x01020304u, got.senderAddress) << "addresses stay as the caller set them";
  EXPECT_EQ(m.checksum, got.checksum);
  ASSERT_EQ(3u, block.fSize);
  EXPECT_EQ(0, std::memcmp("xyz", block.fData, 3));

  m.checksum ^= 1;
  ASSERT_TRUE(tx.SendData(&m, "xyz"));
  EXPECT_FALSE(Receive(&got, nullptr));
  EXPECT_EQ(1u, rx_->DroppedCount());
  EXPECT_EQ(2u, tx.SentCount());

  BNetworkInterface unbound(port_);  // wants binding, never bound
  EXPECT_FALSE(unbound.SendData(&m, "xyz"));
  EXPECT_EQ(0u, unbound.SentCount());
}

TEST_F(LoopbackTest, InterfaceChangedComparesTheRecord) {
  _connectionInfo same = LoopbackRecord();
  EXPECT_FALSE(rx_->InterfaceChanged(&same));
  struct Case {
    const char* name;
    uint64_t _connectionInfo::*field;
    uint64_t value;
  } cases[] = {{"address", &_connectionInfo::address, 0x7F000002},
               {"netmask", &_connectionInfo::netmask, 0xFF000000},
               {"broadcast", &_connectionInfo::broadcast, 0x7F0000FF}};
  for (const Case& c : cases) {
    _connectionInfo other = same;
    other.*c.field = c.value;
    EXPECT_TRUE(rx_->InterfaceChanged(&other)) << c.name;
  }
  EXPECT_EQ(kLoopback, rx_->Address());
  EXPECT_EQ(kLoopback, rx_->BroadcastAddress());

  rx_->Disconnect();
  EXPECT_FALSE(rx_->IsConnected());
  EXPECT_EQ(0u, rx_->Address()) << "the record is cleared";
  EXPECT_TRUE(rx_->InterfaceChanged(&same)) << "not connected";
}

TEST_F(LoopbackTest, ReopeningDoesNotLeakSockets) {
  BNetworkInterface tx(port_);
  tx.SetBindWanted(false);
  _connectionInfo info = LoopbackRecord();
  tx.InitializeConnection(&info);
  tx.OpenPort(kLoopback, port_);
  const int open = OpenFileCount();
  for (int i = 0; i < 10; ++i) tx.OpenPort(kLoopback, port_);
  EXPECT_EQ(open, OpenFileCount());
  {
    BNetworkInterface other(port_);
    other.SetBindWanted(false);
    other.InitializeConnection(&info);
    other.OpenPort(kLoopback, port_);
    EXPECT_EQ(open + 1, OpenFileCount());
  }
  EXPECT_EQ(open, OpenFileCount()) << "an unbound socket is closed with its object";
}

TEST(BNetworkInterface, UpdateInterfaceChoosesABroadcastInterface) {
  // Opens a socket on the chosen interface; sends nothing.
  bool expected = false;
  uint32_t address = 0, broadcast = 0;
  ifaddrs* list = nullptr;
  ASSERT_EQ(0, getifaddrs(&list));
  for (ifaddrs* e = list; e; e = e->ifa_next) {
    if ((e->ifa_flags & IFF_UP) && (e->ifa_flags & IFF_BROADCAST) &&
        !(e->ifa_flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) && e->ifa_addr &&
        e->ifa_addr->sa_family == AF_INET && e->ifa_netmask) {
      address = ntohl(reinterpret_cast<sockaddr_in*>(e->ifa_addr)->sin_addr.s_addr);
      broadcast = ~ntohl(reinterpret_cast<sockaddr_in*>(e->ifa_netmask)->sin_addr.s_addr) | address;
      expected = true;
      break;
    }
  }
  freeifaddrs(list);

  BNetworkInterface net(testsupport::EphemeralLoopbackPort());
  net.UpdateInterface();
  EXPECT_EQ(expected, net.IsUsable());
  if (!expected) return;
  EXPECT_EQ(address, net.Address());
  EXPECT_EQ(broadcast, net.BroadcastAddress());
  ASSERT_NE(nullptr, net.InterfaceInfo());
  EXPECT_EQ(0xFFFFFFFF00000000ull, net.InterfaceInfo()->broadcast & 0xFFFFFFFF00000000ull);
  if (!net.IsConnected()) return;  // the port was taken meanwhile
  const int open = OpenFileCount();
  net.UpdateInterface();  // nothing changed: the socket stays
  EXPECT_TRUE(net.IsConnected());
  EXPECT_EQ(open, OpenFileCount());
  EXPECT_FALSE(net.InterfaceChanged(net.InterfaceInfo()));
}

namespace {

// Two endpoints on one port, each on its own loopback address, as queues
// on one machine use them: a datagram goes to one of them alone and says
// (and shows) where it came from.
TEST(UnicastTest, EndpointsOnOnePortTalkFromTheirOwnAddresses) {
  const uint32_t two = 0x7F000002u, three = 0x7F000003u;
  std::unique_ptr<BNetworkInterface> a, b;
  unsigned short port = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    port = testsupport::EphemeralLoopbackPort();
    a = std::make_unique<BNetworkInterface>(port);
    b = std::make_unique<BNetworkInterface>(port);
    if (a->OpenUnicast(two) && b->OpenUnicast(three)) break;
    a.reset();
  }
  if (!a) GTEST_SKIP() << "127.0.0.2 and 127.0.0.3 cannot be bound here";
  EXPECT_EQ(two, a->Address());
  EXPECT_TRUE(a->IsConnected());

  BNetworkMessage sent = SampleMessage();
  sent.payloadLength = 3;
  ASSERT_TRUE(a->SendTo(&sent, "xyz", three, port));
  EXPECT_EQ(1u, a->SentCount());
  EXPECT_EQ(3, sent.payloadLength) << "the caller's message is not changed";
  BNetworkMessage got;
  CPB_MemBlock block(4);
  bool delivered = false;
  for (int i = 0; i < 2000 && !delivered; ++i) {
    delivered = b->DataReady(&got, &block);
    if (!delivered) usleep(1000);
  }
  ASSERT_TRUE(delivered);
  EXPECT_EQ(two, got.senderAddress);
  EXPECT_EQ(three, got.broadcastAddress);
  EXPECT_EQ(two, b->LastSourceAddress());
  EXPECT_STREQ("abc", got.text);
  ASSERT_EQ(3u, block.fSize);
  EXPECT_EQ(0, std::memcmp("xyz", block.fData, 3));
  EXPECT_FALSE(a->DataReady(&got, nullptr)) << "only the addressed endpoint gets it";
  EXPECT_EQ(0u, b->DroppedCount());

  EXPECT_FALSE(a->SendTo(&sent, "xyz", three, 0));
  EXPECT_FALSE(a->SendTo(nullptr, nullptr, three, port));
}

}  // namespace
