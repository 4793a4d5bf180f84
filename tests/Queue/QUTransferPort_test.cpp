// The queue's file-transfer port and its farm key tags as a hostile peer
// meets them, against queues running as separate processes: peers that
// trickle their bytes, files that end short of their size, and tags
// captured on their way to one queue and shown to another or to the same
// one after it started again.

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BNetworkInterface.h"
#include "BNetworkMessage.h"
#include "QUFarmKey.h"
#include "QUServerCommands.h"
#include "QueueProcesses.h"
#include "TempFolder.h"

namespace {

using qunet::BigEndian;
using qunet::QueueProcess;

// Another machine: the test network's address outside the loopback network.
const char kOtherHost[] = "192.0.2.1";

bool OtherHostUsable() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, kOtherHost, &a.sin_addr);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Every file below folder whose name contains part, with its path.
void FindNamed(const std::string& folder, const std::string& part, std::vector<std::string>* found) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    if (name.find(part) != std::string::npos) found->push_back(path);
    if (e->d_type == DT_DIR) FindNamed(path, part, found);
  }
  closedir(dir);
}

class TransferPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qunet::LoopbackAddressesUsable()) GTEST_SKIP() << "no loopback address but 127.0.0.1 can be bound";
    ASSERT_TRUE(fRoot.Ok());
    fSettings = qunet::TestQueueSettings(DRAVO_QUEUE_TEST_HOST_EXE, DRAVO_FAKE_QUEUE_NODE_EXE);
    fRoot.WriteFile("scene.dv3", "scene\n");
  }
  QueueProcess* Add(int k, int n, const std::vector<std::string>& behaviour = {}) {
    return qunet::AddPeerQueue(fQueues, fRoot.File("q" + std::to_string(k)), k, n, fSettings, behaviour);
  }

  testsupport::TempFolder fRoot{"dravo_transfer_port"};
  qunet::QueueSettings fSettings;
  qunet::QueueList fQueues;
};

// Eight final-image conversations from one outside address, each sending a
// byte a second (the kind byte, the frame's header, then its answer to the
// challenge), once held every place that address has on the port for as
// long as they liked: the time-out was per read. Each is ended by the
// deadline of a peer that has not answered the challenge, and a ninth from
// the same address is served afterwards.
TEST_F(TransferPortTest, TricklingConversationsAreEndedByTheirDeadline) {
  if (!OtherHostUsable()) GTEST_SKIP() << "no address " << kOtherHost << " for another host";
  QueueProcess* a = Add(0, 1);
  ASSERT_TRUE(a->Start()) << a->Log();

  struct Trickler {
    int fd;
    double since;
    size_t sent;
    double ended;  // when the queue closed it, -1 while open
  };
  std::vector<Trickler> tricklers;
  for (size_t i = 0; i < QUFileTransferHandler::kMaxConnectionsPerPeer; ++i) {
    const int fd = QUConnectTcp(a->Address(), kQUFileTransferPort, kOtherHost, 5.0);
    ASSERT_GE(fd, 0);
    const char kind = static_cast<char>(kQUKindFinalImage);
    ASSERT_EQ(1, send(fd, &kind, 1, MSG_NOSIGNAL));
    tricklers.push_back(Trickler{fd, qunet::Seconds(), 1, -1.0});
  }
  // Header (entry 2, frame 1) and then an answer that is never right.
  const std::string rest = BigEndian(2, 4) + BigEndian(1, 4) + std::string(kQUHmacBytes, 'x');
  const double start = qunet::Seconds();
  double nextByte = start + 1.0;
  size_t open = tricklers.size();
  while (open > 0 && qunet::Seconds() - start < 30.0) {
    std::vector<pollfd> polls;
    for (const Trickler& t : tricklers)
      if (t.ended < 0) polls.push_back(pollfd{t.fd, POLLIN, 0});
    const int wait = static_cast<int>(std::max(0.0, nextByte - qunet::Seconds()) * 1000.0) + 1;
    poll(polls.data(), polls.size(), wait);
    for (Trickler& t : tricklers) {
      if (t.ended >= 0) continue;
      char buffer[256];
      const ssize_t n = recv(t.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      // The challenge comes after the header; the end comes as 0 (or a reset).
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        t.ended = qunet::Seconds();
        --open;
      }
    }
    if (qunet::Seconds() >= nextByte) {
      for (Trickler& t : tricklers)
        if (t.ended < 0 && t.sent - 1 < rest.size() && send(t.fd, &rest[t.sent - 1], 1, MSG_NOSIGNAL) == 1) ++t.sent;
      nextByte += 1.0;
    }
  }
  for (const Trickler& t : tricklers) {
    EXPECT_GE(t.ended, 0.0) << "a conversation sending a byte a second was held for "
                            << qunet::Seconds() - t.since << " s\n"
                            << a->Log();
    if (t.ended >= 0) {
      // Held for the few seconds a peer gets to answer, no less, no more.
      EXPECT_GE(t.ended - t.since, kQUChallengeSeconds - 0.5);
      EXPECT_LE(t.ended - t.since, kQUChallengeSeconds + 5.0);
    }
    close(t.fd);
  }
  // The address gets its places again: a ninth conversation is served.
  const int ninth = QUConnectTcp(a->Address(), kQUFileTransferPort, kOtherHost, 5.0);
  ASSERT_GE(ninth, 0);
  QUSocketStream stream(ninth, 5.0);
  const std::string opening = std::string(1, static_cast<char>(kQUKindFinalImage)) + BigEndian(2, 4) + BigEndian(1, 4);
  ASSERT_EQ(opening.size(), stream.Write(opening.data(), opening.size()));
  std::string challenge(kQUChallengeBytes, '\0');
  EXPECT_EQ(kQUChallengeBytes, stream.Read(&challenge[0], challenge.size())) << "the ninth got no challenge\n"
                                                                              << a->Log();
}

// A job file whose frame ends (its 0-length chunk) after fewer bytes than
// its header announced was landed as if whole. It is refused and nothing of
// it is kept; the frame's files did not arrive, so the frame goes back to
// the queue that sent it.
TEST_F(TransferPortTest, AJobFileThatEndsShortOfItsSizeIsNotKept) {
  fSettings.key.clear();
  QueueProcess* b = Add(0, 1);
  ASSERT_TRUE(b->Start()) << b->Log();
  // This test is the queue that hands B a frame, from 127.0.0.1.
  std::string why;
  const int fd = qunet::OpenFrameTransfer(b->Address(), fRoot.File("scene.dv3"), &why);
  ASSERT_GE(fd, 0) << why << "\n" << b->Log();
  QUSocketStream stream(fd, 10.0);
  qunet::Conversation peer(stream);
  const std::string name = "shortened_frame.xml";
  ASSERT_TRUE(peer.Send(std::string(1, static_cast<char>(kQUKindJobFiles)) + static_cast<char>(kQUJobFileRequest)));
  ASSERT_EQ(kQUReadySameFile, peer.Next());
  ASSERT_TRUE(peer.Send(std::string(1, static_cast<char>(kQUFileFollows)) + BigEndian(name.size(), 4) + name +
                        BigEndian(10, 8)));
  ASSERT_EQ(kQUSendData, peer.Next());
  ASSERT_TRUE(peer.Send(BigEndian(4, 4) + "<x/>"));
  ASSERT_EQ(kQUChunkReceived, peer.Next());
  ASSERT_TRUE(peer.Send(BigEndian(0, 4)));
  // Whatever the queue says now, the file is not whole. What it kept is
  // looked for once it has said what became of the file.
  if (peer.Next() == kQUReadySameFile) peer.Send(std::string(1, static_cast<char>(kQUNoMoreFiles)));
  const double start = qunet::Seconds();
  while (b->Log().find("refused: it ended") == std::string::npos &&
         b->Log().find("done receiving file") == std::string::npos && qunet::Seconds() - start < 10.0)
    usleep(5000);
  std::vector<std::string> kept;
  FindNamed(fRoot.File("q0"), name, &kept);
  FindNamed(fRoot.File("q0"), ".qurecv-", &kept);
  EXPECT_TRUE(kept.empty()) << kept.front();
  EXPECT_TRUE(b->WaitForLog("refused: it ended after 4 of its 10 bytes", 10.0)) << b->Log();
  EXPECT_TRUE(b->WaitForLog("Could not receive the files of frame 1", 10.0)) << b->Log();
}

// The description the stand-in render node renders: text is what its
// scene file said.
std::string StandInDescription(const std::string& text) {
  return "<?xml version=\"1.0\"?>\n<TindrelRender>\n  <displayName val=\"/display/out.tif\"/>\n"
         "  <numThreads val=\"1\"/>\n  <sceneText val=\"" +
         text + "\"/>\n</TindrelRender>\n";
}

// A frame's files that travel slowly (a big scene over a slow network, here
// a description sent a few bytes at a time) for longer than the queue gives
// a peer whose files do not come at all, but well within the conversation's
// own deadlines: the job was dropped under the running transfer, its render
// slot given to the next, and the files thrown away when they had all come.
// The frame renders once its files are here.
TEST_F(TransferPortTest, AFramesFilesThatTravelSlowlyAreWaitedForAndRendered) {
  fSettings.key.clear();
  QueueProcess* b = Add(0, 1);
  ASSERT_TRUE(b->Start()) << b->Log();
  std::string why;
  const int fd = qunet::OpenFrameTransfer(b->Address(), fRoot.File("slow.dv3"), &why);
  ASSERT_GE(fd, 0) << why << "\n" << b->Log();
  const double start = qunet::Seconds();
  QUSocketStream stream(fd, 10.0);
  qunet::Conversation peer(stream);
  const std::string name = "slow 0.xml";
  const std::string description = StandInDescription("red");
  ASSERT_TRUE(peer.Send(std::string(1, static_cast<char>(kQUKindJobFiles)) + static_cast<char>(kQUJobFileRequest)));
  ASSERT_EQ(kQUReadySameFile, peer.Next());
  ASSERT_TRUE(peer.Send(std::string(1, static_cast<char>(kQUFileFollows)) + BigEndian(name.size(), 4) + name +
                        BigEndian(description.size(), 8)));
  ASSERT_EQ(kQUSendData, peer.Next());
  // Twice the peer time (5 s in these tests) for the whole file.
  const double spread = 2.0 * static_cast<double>(fSettings.peerTimeout);
  const size_t pieces = 20;
  const size_t piece = (description.size() + pieces - 1) / pieces;
  for (size_t at = 0; at < description.size(); at += piece) {
    const std::string chunk = description.substr(at, piece);
    ASSERT_TRUE(peer.Send(BigEndian(chunk.size(), 4) + chunk));
    ASSERT_EQ(kQUChunkReceived, peer.Next()) << b->Log();
    usleep(static_cast<useconds_t>(spread / pieces * 1e6));
  }
  ASSERT_TRUE(peer.Send(BigEndian(0, 4)));
  ASSERT_EQ(kQUReadySameFile, peer.Next()) << b->Log();
  ASSERT_TRUE(peer.Send(std::string(1, static_cast<char>(kQUNoMoreFiles))));
  ASSERT_GT(qunet::Seconds() - start, static_cast<double>(fSettings.peerTimeout));
  EXPECT_TRUE(b->WaitForLog("render done", 30.0, true)) << b->Log() << b->NodeLog();
  EXPECT_EQ(std::string::npos, b->Log().find("did not come")) << b->Log();
}

// Answers every XML-RPC call that comes to listener with an array of one
// integer, answer(method), until stop is set; connections that say nothing
// (a queue's probe of the port) are closed.
void AnswerCalls(int listener, const std::function<int(const std::string&)>& answer, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, 100) != 1) continue;
    const int call = accept(listener, nullptr, nullptr);
    if (call < 0) continue;
    QUSocketStream in(call, 5.0);
    std::string request;
    char byte;
    while (request.find("</methodCall>") == std::string::npos && in.Read(&byte, 1) == 1) request += byte;
    const size_t name = request.find("<methodName>");
    if (name == std::string::npos) continue;
    const std::string method = request.substr(name + 12, request.find("</methodName>") - name - 12);
    const std::string body =
        "<?xml version=\"1.0\"?><methodResponse><params><param><value><array><data><value><i4>" +
        std::to_string(answer(method)) + "</i4></value></data></array></value></param></params></methodResponse>";
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
    in.Write(reply.data(), reply.size());
  }
}

// A peer that declares a file of many gigabytes, sends one chunk of it and
// falls silent holds up nothing else: while it is silent the queue answers
// its callers at once, and another peer's conversation on the transfer port
// is answered (a final image for a frame the queue does not have is
// rejected with 0 at once); nothing of the file is kept under its name.
TEST_F(TransferPortTest, AStalledTransferHoldsUpNeitherThePortNorTheCommands) {
  fSettings.key.clear();
  QueueProcess* b = Add(0, 1);
  ASSERT_TRUE(b->Start()) << b->Log();
  std::string why;
  const int fd = qunet::OpenFrameTransfer(b->Address(), fRoot.File("stall.dv3"), &why);
  ASSERT_GE(fd, 0) << why << "\n" << b->Log();
  QUSocketStream stream(fd, 10.0);
  qunet::Conversation peer(stream);
  const std::string name = "stall 0.objs";
  ASSERT_TRUE(peer.Send(std::string(1, static_cast<char>(kQUKindJobFiles)) + static_cast<char>(kQUJobFileRequest)));
  ASSERT_EQ(kQUReadySameFile, peer.Next());
  const uint64_t huge = uint64_t(4) << 30;
  ASSERT_TRUE(peer.Send(std::string(1, static_cast<char>(kQUFileFollows)) + BigEndian(name.size(), 4) + name +
                        BigEndian(huge, 8)));
  const int answer = peer.Next();
  if (answer != kQUSendData) GTEST_SKIP() << "no room here for " << huge << " bytes\n" << b->Log();
  ASSERT_TRUE(peer.Send(BigEndian(kQUMaxChunk, 4) + std::string(kQUMaxChunk, 'o')));
  ASSERT_EQ(kQUChunkReceived, peer.Next());
  // Silent from here on.
  for (int i = 0; i < 3; ++i) {
    const double before = qunet::Seconds();
    EXPECT_FALSE(b->Info().empty()) << b->Log();
    EXPECT_LT(qunet::Seconds() - before, 1.0) << "GetInfo waited on the silent peer";
    const int other = QUConnectTcp(b->Address(), kQUFileTransferPort, "127.0.0.7", 5.0);
    ASSERT_GE(other, 0);
    QUSocketStream otherStream(other, 5.0);
    qunet::Conversation second(otherStream);
    const double asked = qunet::Seconds();
    ASSERT_TRUE(second.Send(std::string(1, static_cast<char>(kQUKindFinalImage)) + BigEndian(99, 4) +
                            BigEndian(1, 4)));
    EXPECT_EQ(0, second.Next()) << b->Log();
    EXPECT_LT(qunet::Seconds() - asked, 1.0) << "the second conversation waited on the silent peer";
  }
  std::vector<std::string> kept;
  FindNamed(fRoot.File("q0"), name, &kept);
  EXPECT_TRUE(kept.empty()) << kept.front();
}

// Sends the frame's one description, name, whole over stream as the queue
// that handed the frame over: whether the receiver took it to the end.
bool SendDescription(QUSocketStream& stream, const std::string& name, const std::string& description) {
  qunet::Conversation peer(stream);
  if (!peer.Send(std::string(1, static_cast<char>(kQUKindJobFiles)) + static_cast<char>(kQUJobFileRequest)) ||
      peer.Next() != kQUReadySameFile ||
      !peer.Send(std::string(1, static_cast<char>(kQUFileFollows)) + BigEndian(name.size(), 4) + name +
                 BigEndian(description.size(), 8)))
    return false;
  const int answer = peer.Next();
  if (answer == kQUSendData &&
      (!peer.Send(BigEndian(description.size(), 4) + description) || peer.Next() != kQUChunkReceived ||
       !peer.Send(BigEndian(0, 4))))
    return false;
  if (answer != kQUSendData && answer != kQUSkipFile) return false;
  return peer.Next() == kQUReadySameFile && peer.Send(std::string(1, static_cast<char>(kQUNoMoreFiles)));
}

// The queue that handed a frame over reserved a second transfer for it
// while it rendered and sent its files again: the frame was started a
// second time, over the render that was running. A frame whose files came
// takes no second transfer, and renders once.
TEST_F(TransferPortTest, AFrameWhoseFilesCameTakesNoSecondTransfer) {
  fSettings.key.clear();
  QueueProcess* b = Add(0, 1, {"wait_release"});
  ASSERT_TRUE(b->Start()) << b->Log();
  std::string why;
  const int fd = qunet::OpenFrameTransfer(b->Address(), fRoot.File("twice.dv3"), &why);
  ASSERT_GE(fd, 0) << why << "\n" << b->Log();
  const std::string name = "twice 0.xml";
  {
    QUSocketStream stream(fd, 10.0);
    ASSERT_TRUE(SendDescription(stream, name, StandInDescription("red"))) << b->Log();
  }
  ASSERT_TRUE(b->WaitForLog("render waiting", 30.0, true)) << b->Log() << b->NodeLog();
  XmlRpc::XmlRpcValue reserve, result;
  reserve[0] = 1;
  reserve[1] = 1;
  ASSERT_TRUE(QUCallPeer("", b->Address(), kQUCommandPort, "ReserveTransferThread", reserve, 10.0, &result,
                         "127.0.0.1"));
  EXPECT_EQ(0, QUFirstInt(result, -1)) << "a second transfer was reserved\n" << b->Log();
  const int again = QUConnectTcp(b->Address(), kQUFileTransferPort, "127.0.0.1", 5.0);
  ASSERT_GE(again, 0);
  {
    QUSocketStream stream(again, 10.0);
    EXPECT_FALSE(SendDescription(stream, name, StandInDescription("blue"))) << b->Log();
  }
  // The second set, had it been taken, starts its render at once.
  EXPECT_FALSE(b->WaitForLog("Render port 4415 is in use", 3.0)) << b->Log();
  { std::ofstream release(b->NodeFolder() + "/release"); }
  ASSERT_TRUE(b->WaitForLog("render done", 30.0, true)) << b->Log() << b->NodeLog();
  ASSERT_TRUE(b->WaitForLog("Returning Remoted result", 30.0)) << b->Log();
  EXPECT_EQ(1u, qunet::CountOf(b->NodeLog(), "render waiting")) << b->Log() << b->NodeLog();
  EXPECT_EQ(1u, qunet::CountOf(b->Log(), "Returning Remoted result")) << b->Log();
}

// This test as the queue at kHelper that a queue hands its frames to: it
// answers the queue's calls (takes the frame as its entry 5) and takes the
// frame's files on its own transfer port.
class TestAsHelper {
 public:
  static constexpr const char* kHelper = "127.0.0.20";
  TestAsHelper()
      : fCommands(BListenTcp(kHelper, kQUCommandPort, false, nullptr)),
        fTransfers(BListenTcp(kHelper, kQUFileTransferPort, false, nullptr)) {
    if (Ok())
      fAnswering = std::thread(AnswerCalls, fCommands,
                               [](const std::string& method) { return method == "RequestRemoteQueueEntry" ? 5 : 1; },
                               std::cref(fStop));
  }
  ~TestAsHelper() {
    fStop = true;
    if (fAnswering.joinable()) fAnswering.join();
    if (fCommands >= 0) close(fCommands);
    if (fTransfers >= 0) close(fTransfers);
  }
  bool Ok() const { return fCommands >= 0 && fTransfers >= 0; }

  // Offers itself to the queue a until it is taken and takes the files of
  // the frame it is handed, waiting pause seconds before it asks for the
  // first file's bytes: how many files came (0 when the conversation broke).
  size_t TakeFrame(QueueProcess* a, double pause) {
    const double start = qunet::Seconds();
    while (!qunet::OfferItself(a->Address(), kHelper) && qunet::Seconds() - start < 60.0) usleep(100000);
    pollfd incoming{fTransfers, POLLIN, 0};
    if (poll(&incoming, 1, 60000) != 1) return 0;
    const int fd = accept(fTransfers, nullptr, nullptr);
    if (fd < 0) return 0;
    QUSocketStream stream(fd, 30.0);
    qunet::Conversation peer(stream);
    if (peer.Next() != kQUKindJobFiles || peer.Next() != kQUJobFileRequest) return 0;
    auto number = [&](int bytes) {
      uint64_t value = 0;
      for (int i = 0; i < bytes; ++i) value = (value << 8) | static_cast<uint64_t>(peer.Next() & 0xFF);
      return value;
    };
    size_t files = 0;
    for (;;) {
      if (!peer.Send(std::string(1, static_cast<char>(kQUReady)))) return 0;
      const int control = peer.Next();
      if (control == kQUNoMoreFiles) return files;
      if (control != kQUFileFollows) return 0;
      const uint64_t nameLength = number(4);
      if (nameLength == 0 || nameLength > kQUMaxNameLength) return 0;
      std::string name(nameLength, '\0');
      if (stream.Read(&name[0], nameLength) != nameLength) return 0;
      number(8);
      if (files++ == 0) usleep(static_cast<useconds_t>(pause * 1e6));
      if (!peer.Send(std::string(1, static_cast<char>(kQUSendData)))) return 0;
      for (uint64_t length = number(4); length != 0; length = number(4)) {
        if (length > kQUMaxChunk) return 0;
        std::string chunk(length, '\0');
        if (stream.Read(&chunk[0], length) != length || !peer.Send(std::string(1, static_cast<char>(kQUChunkReceived))))
          return 0;
      }
    }
  }

 private:
  int fCommands, fTransfers;
  std::atomic<bool> fStop{false};
  std::thread fAnswering;
};

// The files of a frame handed to a queue that takes them slowly (here this
// test: it waits twice the peer time before it asks for the first file's
// bytes, then takes them all) were taken for files that never go: the
// frame waited again while they were still being sent. It stays with that
// queue, and the transfer ends as done.
TEST_F(TransferPortTest, AFrameWhoseFilesAreStillBeingSentStaysWithItsQueue) {
  fSettings.key.clear();
  QueueProcess* a = Add(0, 1);
  ASSERT_TRUE(a->Start()) << a->Log();
  XmlRpc::XmlRpcValue off, result;
  off[0] = 0;
  ASSERT_TRUE(a->Call("SetLocalLaunching", off, &result)) << a->Log();
  TestAsHelper helper;
  ASSERT_TRUE(helper.Ok()) << "cannot listen on " << TestAsHelper::kHelper;
  ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 1, fRoot.File("handed.png")));
  EXPECT_GT(helper.TakeFrame(a, 2.0 * static_cast<double>(fSettings.peerTimeout) + 1.0), 0u) << a->Log();
  const std::string host = TestAsHelper::kHelper;
  EXPECT_TRUE(a->WaitForLog("Done with file transfer to " + host, 10.0)) << a->Log();
  EXPECT_EQ(std::string::npos, a->Log().find("were not sent to " + host)) << a->Log();
  EXPECT_EQ(std::string::npos, a->Log().find("waits again")) << a->Log();
}

// A final image that is no picture (empty, or bytes that are no OpenEXR
// image) came back for a frame whose output is an OpenEXR file: it was
// copied into the output as it came, and the helper's report of the frame
// as rendered made it done. The frame is not done, and nothing stands for
// its output; nor when the helper vanishes in the middle of its image.
TEST_F(TransferPortTest, AFinalImageThatIsNoPictureLeavesItsFrameNotDone) {
  fSettings.key.clear();
  TestAsHelper helper;
  ASSERT_TRUE(helper.Ok()) << "cannot listen on " << TestAsHelper::kHelper;
  // The helper vanishes in the middle of the last one.
  const struct {
    const char* what;
    std::string bytes;
    uint64_t declared;
  } kImages[] = {{"an empty image", "", 0},
                 {"bytes that are no image", "these bytes are no picture at all\n", 34},
                 {"an image cut off halfway", std::string(512, 'x'), 1024}};
  int k = 0;
  for (const auto& image : kImages) {
    SCOPED_TRACE(image.what);
    QueueProcess* a = Add(k, 1);
    const std::string output = fRoot.File("out" + std::to_string(k++));
    ASSERT_TRUE(a->Start()) << a->Log();
    XmlRpc::XmlRpcValue off, result;
    off[0] = 0;
    ASSERT_TRUE(a->Call("SetLocalLaunching", off, &result)) << a->Log();
    ASSERT_TRUE(a->Submit(fRoot.File("scene.dv3"), 1, 1, output + ".exr"));
    ASSERT_GT(helper.TakeFrame(a, 0.0), 0u) << a->Log();
    {
      const int fd = QUConnectTcp(a->Address(), kQUFileTransferPort, TestAsHelper::kHelper, 5.0);
      ASSERT_GE(fd, 0);
      QUSocketStream stream(fd, 10.0);
      qunet::Conversation peer(stream);
      ASSERT_TRUE(peer.Send(std::string(1, static_cast<char>(kQUKindFinalImage)) + BigEndian(1, 4) + BigEndian(1, 4)));
      ASSERT_EQ(kQUReady, peer.Next()) << a->Log();
      const std::string name = "quRender 5 1.exr";
      ASSERT_TRUE(peer.Send(std::string(1, static_cast<char>(kQUFileFollows)) + BigEndian(name.size(), 4) + name +
                            BigEndian(image.declared, 8)));
      if (!image.bytes.empty()) {
        ASSERT_TRUE(peer.Send(BigEndian(image.bytes.size(), 4) + image.bytes));
        ASSERT_EQ(kQUChunkReceived, peer.Next()) << a->Log();
      }
      if (image.declared == image.bytes.size()) {
        peer.Send(BigEndian(0, 4));
        if (peer.Next() == kQUReady) peer.Send(std::string(1, static_cast<char>(kQUNoMoreFiles)));
      }
    }
    XmlRpc::XmlRpcValue done;
    done[0] = 1;
    done[1] = 1;
    done[2] = 0;
    ASSERT_TRUE(QUCallPeer("", a->Address(), kQUCommandPort, "RemotedEntryComplete", done, 10.0, &result,
                           TestAsHelper::kHelper))
        << a->Log();
    EXPECT_TRUE(a->WaitForLog("Remoted frame failed: frame 1", 10.0)) << a->Log();
    EXPECT_EQ(std::string::npos, a->Log().find("Remoted frame completed successfully")) << a->Log();
    EXPECT_NE(0, access(qunet::FrameOutput(output, 1, ".exr").c_str(), F_OK)) << "an output stands for the frame";
    EXPECT_EQ(std::string::npos, a->Info().find("<status>Done</status>")) << a->Info();
    a->Kill();
  }
}

// A farm key tag once worked at any queue of the farm and, after a
// restart, again at its own: it covered the call but not the queue it was
// for, and the nonces seen were in memory only. Here queue A's tagged
// "ServerAvailable" (its answer to a discovery query) is captured on its
// way to 127.0.0.5, delivered there late to the queue C that starts on that
// address, and shown to B and, after C was killed and started again, to C.
TEST_F(TransferPortTest, ACapturedTagIsRefusedByAnotherQueueAndAfterARestart) {
  QueueProcess* a = Add(0, 2);
  QueueProcess* b = Add(1, 2);
  ASSERT_TRUE(a->Start()) << a->Log();
  ASSERT_TRUE(b->Start()) << b->Log();
  const std::string cAddress = qunet::Address(3);
  in_addr cNumber, aNumber;
  ASSERT_EQ(1, inet_pton(AF_INET, cAddress.c_str(), &cNumber));
  ASSERT_EQ(1, inet_pton(AF_INET, a->Address().c_str(), &aNumber));

  // The capture: whoever holds C's command port while A answers a query
  // that C's address sent.
  std::string captured;
  {
    const int listener = BListenTcp(cAddress.c_str(), kQUCommandPort, false, nullptr);
    ASSERT_GE(listener, 0);
    BNetworkInterface discovery(kQUDiscoveryPort);
    ASSERT_TRUE(discovery.OpenUnicast(ntohl(cNumber.s_addr)));
    BNetworkMessage query;
    std::memset(&query, 0, sizeof query);
    query.type = kQUDiscoveryMessageType;
    query.parameter = kQUCommandPort;
    std::snprintf(query.text, sizeof query.text, "Looking For Queue:%ld", static_cast<long>(ntohl(cNumber.s_addr)));
    int call = -1;
    for (int tries = 0; tries < 20 && call < 0; ++tries) {
      ASSERT_TRUE(discovery.SendTo(&query, nullptr, ntohl(aNumber.s_addr), kQUDiscoveryPort));
      pollfd p = {listener, POLLIN, 0};
      if (poll(&p, 1, 1000) == 1) call = accept(listener, nullptr, nullptr);
    }
    close(listener);
    ASSERT_GE(call, 0) << "A never answered the query\n" << a->Log();
    QUSocketStream in(call, 5.0);
    std::string request;
    size_t bodyAt = std::string::npos, length = 0;
    char byte;
    while (in.Read(&byte, 1) == 1 && request.size() < 65536) {
      request += byte;
      if (bodyAt == std::string::npos && request.size() >= 4 && request.compare(request.size() - 4, 4, "\r\n\r\n") == 0) {
        bodyAt = request.size();
        std::string lower;
        for (char c : request) lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
        const size_t field = lower.find("content-length:");
        if (field != std::string::npos) length = std::strtoul(request.c_str() + field + 15, nullptr, 10);
      }
      if (bodyAt != std::string::npos && request.size() >= bodyAt + length) break;
    }
    ASSERT_NE(std::string::npos, bodyAt) << request;
    captured = request.substr(bodyAt);
    const std::string body =
        "<?xml version=\"1.0\"?><methodResponse><params><param><value><i4>0</i4></value></param></params>"
        "</methodResponse>";
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
    in.Write(answer.data(), answer.size());
  }
  ASSERT_NE(std::string::npos, captured.find("ServerAvailable")) << captured;

  QueueProcess* c = qunet::AddQueue(fQueues, fRoot.File("q3"), cAddress, {}, fSettings);
  ASSERT_TRUE(c->Start()) << c->Log();
  // Where it was meant to go, it is taken once.
  const std::string delivered = qunet::RawCall(cAddress, captured);
  EXPECT_NE(std::string::npos, delivered.find("methodResponse")) << delivered;
  EXPECT_EQ(std::string::npos, delivered.find("faultCode")) << delivered << c->Log();

  const std::string elsewhere = qunet::RawCall(b->Address(), captured);
  EXPECT_NE(std::string::npos, elsewhere.find("faultCode")) << "B took a tag made for C:\n" << elsewhere;
  EXPECT_NE(std::string::npos, elsewhere.find("wrong farm key tag")) << elsewhere;

  c->Kill();
  ASSERT_TRUE(c->Start()) << c->Log();
  const std::string again = qunet::RawCall(cAddress, captured);
  EXPECT_NE(std::string::npos, again.find("faultCode")) << "C took the tag again after its restart:\n" << again;
  EXPECT_NE(std::string::npos, again.find("replayed farm key tag")) << again;
}

}  // namespace
