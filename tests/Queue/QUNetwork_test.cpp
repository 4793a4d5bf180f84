// The queue network: the farm key, the file-transfer conversations as a
// peer that speaks only the wire bytes sees them, the transfer listener and
// the command server's methods. Everything runs over socket pairs or on
// ephemeral loopback ports.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <XmlRpc.h>

#include "BRequestServer.h"
#include "BNetworkMessage.h"
#include "QUFarmKey.h"
#include "QUCountingStream.h"
#include "QUFileTransfer.h"
#include "QUFrameTaskRun.h"
#include "QUServerCommands.h"
#include "ExrFixture.h"
#include "QueueTestSupport.h"
#include "TransferConversation.h"

namespace {

using qutest::RecordingServer;

// ---- bytes -------------------------------------------------------------------------

std::string U32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string U64(uint64_t v) { return U32(uint32_t(v >> 32)) + U32(uint32_t(v)); }
double MonotonicNow() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
// The bytes of the file at path ("" when it cannot be read).
std::string ReadPath(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

std::string Frame(const std::string& name, const std::string& data) {
  return U32(uint32_t(name.size())) + name + U64(data.size());
}

// One end of a socket pair driven byte by byte by the test.
class Peer {
 public:
  Peer() {
    int fds[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    fMine = fds[0];
    fTheirs = fds[1];
  }
  ~Peer() {
    if (fMine >= 0) close(fMine);
    if (fTheirs >= 0) close(fTheirs);
  }
  // The other end, handed to the code under test (which then owns it).
  int TakeTheirs() {
    const int fd = fTheirs;
    fTheirs = -1;
    return fd;
  }
  void Send(const std::string& bytes) { ASSERT_EQ(ssize_t(bytes.size()), write(fMine, bytes.data(), bytes.size())); }
  // Nothing more comes from this end; answers still go to it.
  void EndSending() { shutdown(fMine, SHUT_WR); }
  // Everything until the other end closes (or nothing comes for a while).
  std::string Rest() {
    std::string all;
    char buffer[65536];
    for (;;) {
      pollfd p = {fMine, POLLIN, 0};
      if (poll(&p, 1, 3000) <= 0) break;
      const ssize_t n = read(fMine, buffer, sizeof buffer);
      if (n <= 0) break;
      all.append(buffer, size_t(n));
    }
    return all;
  }
  void CloseMine() {
    close(fMine);
    fMine = -1;
  }

 private:
  int fMine = -1;
  int fTheirs = -1;
};

struct Received {
  int result = 99;
  QUReceivedJobFiles files;
  std::vector<std::string> log;
};

class TransferTest : public ::testing::Test {
 protected:
  QUTransferSettings Settings(const std::string& key = std::string()) {
    QUTransferSettings s;
    s.folder = BPath(fDir.Path().c_str(), BPath::kPosixPath);
    s.key = key;
    // Sender and receiver log from two threads in the pair tests.
    s.log = [this](const BString& text) {
      std::lock_guard<std::mutex> hold(fLogLock);
      fLog.push_back(text.c_str());
    };
    return s;
  }
  // The receiver runs over the whole scripted input, then its answers are read.
  Received Receive(const std::string& script, const std::string& key = std::string(),
                   const std::string& framePrefix = std::string()) {
    Peer peer;
    peer.Send(script);
    Received r;
    {
      QUSocketStream stream(peer.TakeTheirs(), 2.0);
      QUTransferSettings settings = Settings(key);
      settings.framePrefix = framePrefix;
      r.result = QUReceiveJobFiles(stream, settings, &r.files);
    }
    fAnswers = peer.Rest();
    return r;
  }
  bool Logged(const std::string& part) {
    std::lock_guard<std::mutex> hold(fLogLock);
    for (const std::string& m : fLog)
      if (m.find(part) != std::string::npos) return true;
    return false;
  }

  // A job-file conversation under a farm key, the sender's side scripted
  // by hand against a receiver on a thread of its own.
  struct Scripted {
    std::thread receiver;
    Received received;
    std::unique_ptr<QUSocketStream> sender;
    std::string key, challenge;
    char ready = 0;
    ~Scripted() {
      sender.reset();  // a receiver still waiting sees the end
      if (receiver.joinable()) receiver.join();
    }
  };
  // Starts the receiver, answers its challenge and reads its ready byte.
  void OpenKeyed(Scripted* c, const std::string& key) {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    c->key = key;
    c->receiver = std::thread([this, c, fd = fds[1]] {
      QUSocketStream stream(fd, 3.0);
      c->received.result = QUReceiveJobFiles(stream, Settings(c->key), &c->received.files);
    });
    c->sender = std::make_unique<QUSocketStream>(fds[0], 3.0);
    c->sender->Write("\xBE", 1);
    c->challenge.assign(16, '\0');
    ASSERT_EQ(16u, c->sender->Read(&c->challenge[0], 16));
    const std::string answer = QUHmacOf(key, c->challenge);
    c->sender->Write(answer.data(), answer.size());
    c->sender->Read(&c->ready, 1);
  }
  // Sends file frame 0 named name, sealed over sealed, with the bytes sent
  // (of sealed's length) in one chunk.
  static void SendSealedFile(Scripted& c, const std::string& name, const std::string& sealed, const std::string& sent) {
    QUHmac seal(c.key);
    seal.Add(c.challenge.data(), 16);
    seal.AddU32(0);
    seal.AddU32(static_cast<uint32_t>(name.size()));
    seal.Add(name.data(), name.size());
    seal.AddU64(sealed.size());
    seal.Add(sealed.data(), sealed.size());
    const std::string tag = seal.Final();
    const std::string head = std::string("\x01") + Frame(name, sealed);
    c.sender->Write(head.data(), head.size());
    char byte;
    c.sender->Read(&byte, 1);
    const std::string chunk = U32(static_cast<uint32_t>(sent.size())) + sent + U32(0);
    c.sender->Write(chunk.data(), 4 + sent.size());
    c.sender->Read(&byte, 1);
    c.sender->Write(chunk.data() + 4 + sent.size(), 4);
    c.sender->Write(tag.data(), tag.size());
  }

  testsupport::TempFolder fDir{"dravo_transfer"};
  std::mutex fLogLock;
  std::vector<std::string> fLog;
  std::string fAnswers;
};

// ---- farm key -------------------------------------------------------------------------

TEST(QUFarmKey, NewKeysAreHexAndParseBack) {
  const std::string a = QUMakeFarmKey();
  const std::string b = QUMakeFarmKey();
  ASSERT_EQ(64u, a.size());
  EXPECT_NE(a, b);
  std::string raw;
  ASSERT_TRUE(QUParseFarmKey("  " + a + "\n", &raw));
  EXPECT_EQ(32u, raw.size());
  EXPECT_EQ(a, QUHexBytes(raw));
  EXPECT_TRUE(QUParseFarmKey("", &raw));
  EXPECT_TRUE(raw.empty());
  for (const char* bad : {"abc", "zz", "0123"}) EXPECT_FALSE(QUParseFarmKey(bad, &raw)) << bad;
  EXPECT_FALSE(QUParseFarmKey(std::string(63, 'a') + "g", &raw));
}

TEST(QUFarmKey, TagsCheckOnceAndOnlyForTheirCall) {
  std::string key;
  ASSERT_TRUE(QUParseFarmKey(QUMakeFarmKey(), &key));
  XmlRpc::XmlRpcValue params;
  params[0] = 5;
  params[1] = std::string("11.3.818");
  const int64_t now = 1000000;
  const std::string target = QUCallTarget("10.0.0.7", 4418);
  QUCallTagChecker checker;
  std::string why;

  const std::string tag = QUMakeCallTag(key, "ServerAvailable", params, 2, now, target);
  EXPECT_TRUE(checker.Check(key, "ServerAvailable", params, 2, tag, now + 5, target, &why)) << why;
  EXPECT_FALSE(checker.Check(key, "ServerAvailable", params, 2, tag, now + 6, target, &why));
  EXPECT_EQ("replayed farm key tag", why);

  struct Case {
    const char* what;
    std::string method;
    int changedInt;
    std::string otherKey;
    int64_t when;
    std::string at;
    const char* reason;
  } cases[] = {
      {"other method", "RequestRemoteQueueEntry", 5, key, now, target, "wrong farm key tag"},
      {"altered parameter", "ServerAvailable", 6, key, now, target, "wrong farm key tag"},
      {"other key", "ServerAvailable", 5, std::string(32, 'k'), now, target, "wrong farm key tag"},
      {"stale", "ServerAvailable", 5, key, now + 121, target, "stale farm key tag"},
      // A tag is good only at the queue it was made for.
      {"another queue's address", "ServerAvailable", 5, key, now, QUCallTarget("10.0.0.8", 4418),
       "wrong farm key tag"},
      {"another port", "ServerAvailable", 5, key, now, QUCallTarget("10.0.0.7", 4419), "wrong farm key tag"},
  };
  for (const Case& c : cases) {
    const std::string fresh = QUMakeCallTag(key, "ServerAvailable", params, 2, now, target);
    XmlRpc::XmlRpcValue seen;
    seen[0] = c.changedInt;
    seen[1] = std::string("11.3.818");
    QUCallTagChecker own;
    EXPECT_FALSE(own.Check(c.otherKey, c.method, seen, 2, fresh, c.when, c.at, &why)) << c.what;
    EXPECT_EQ(c.reason, why) << c.what;
  }
  QUCallTagChecker own;
  EXPECT_FALSE(own.Check(key, "ServerAvailable", params, 2, "no tag", now, target, &why));
  // A parameter's type is part of what the tag covers.
  XmlRpc::XmlRpcValue retyped;
  retyped[0] = std::string("5");
  retyped[1] = std::string("11.3.818");
  EXPECT_FALSE(own.Check(key, "ServerAvailable", retyped, 2,
                         QUMakeCallTag(key, "ServerAvailable", params, 2, now, target), now, target, &why));
}

// The nonces taken outlive the checker through its store: a checker made
// again (the queue started again) refuses a tag the first took, and takes
// a new one. A store that cannot be kept refuses every tag made before the
// checker began instead.
TEST(QUFarmKey, TakenTagsAreRefusedAfterARestart) {
  testsupport::TempFolder folder{"dravo_tag_store"};
  std::string key;
  ASSERT_TRUE(QUParseFarmKey(QUMakeFarmKey(), &key));
  XmlRpc::XmlRpcValue params;
  params[0] = 7;
  const std::string target = QUCallTarget("10.0.0.7", 4418);
  const int64_t now = 2000000;
  const std::string store = folder.File("tags");
  const std::string taken = QUMakeCallTag(key, "ReserveTransferThread", params, 1, now, target);
  std::string why;
  {
    QUCallTagChecker first;
    ASSERT_TRUE(first.SetStore(store, now));
    EXPECT_TRUE(first.Check(key, "ReserveTransferThread", params, 1, taken, now, target, &why)) << why;
  }
  // Lines cut short or damaged are passed over.
  {
    FILE* f = fopen(store.c_str(), "a");
    ASSERT_NE(nullptr, f);
    fputs("12x 0123\n2000000 zz\n2000000 0123456789abcdef", f);
    fclose(f);
  }
  QUCallTagChecker again;
  ASSERT_TRUE(again.SetStore(store, now + 30));
  EXPECT_FALSE(again.Check(key, "ReserveTransferThread", params, 1, taken, now + 30, target, &why));
  EXPECT_EQ("replayed farm key tag", why);
  const std::string fresh = QUMakeCallTag(key, "ReserveTransferThread", params, 1, now + 30, target);
  EXPECT_TRUE(again.Check(key, "ReserveTransferThread", params, 1, fresh, now + 30, target, &why)) << why;

  QUCallTagChecker homeless;
  EXPECT_FALSE(homeless.SetStore(folder.File("missing/tags"), now + 40));
  EXPECT_FALSE(homeless.Check(key, "ReserveTransferThread", params, 1,
                              QUMakeCallTag(key, "ReserveTransferThread", params, 1, now + 39, target), now + 40,
                              target, &why));
  EXPECT_EQ("farm key tag made before this queue started", why);
  EXPECT_TRUE(homeless.Check(key, "ReserveTransferThread", params, 1,
                             QUMakeCallTag(key, "ReserveTransferThread", params, 1, now + 40, target), now + 40,
                             target, &why))
      << why;
}

// ---- received names ---------------------------------------------------------------------

TEST(QUReceivedFileName, KeepsOnlyAUsableLastPart) {
  struct {
    std::string received;
    bool usable;
    const char* name;
  } cases[] = {
      {"a/../../x", true, "x"}, {"frame.xml", true, "frame.xml"}, {"/etc/passwd", true, "passwd"},
      {"..", false, ""},        {".", false, ""},                 {"", false, ""},
      {"a/", false, ""},        {"dir/..", false, ""},            {std::string("a\0b", 3), false, ""},
  };
  for (const auto& c : cases) {
    std::string name;
    EXPECT_EQ(c.usable, QUReceivedFileName(c.received, &name)) << c.received;
    if (c.usable) {
      EXPECT_EQ(c.name, name);
    }
  }
}

// ---- deadlines ---------------------------------------------------------------------------

// A deadline ends a read however the peer spaces its bytes (each wait is
// far shorter than the time-out), and a deadline moved later lets the rest
// come. Writes into a peer that reads nothing end at it too.
TEST(QUSocketStreamDeadline, EndsReadsAndWritesHoweverThePeerSpacesItsBytes) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  QUSocketStream stream(fds[0], 60.0);
  std::atomic<bool> stop{false};
  // The peer: a byte every 50 ms until told to stop.
  std::thread peer([&] {
    for (int i = 0; i < 400 && !stop; ++i) {
      if (write(fds[1], "b", 1) != 1) break;
      usleep(50000);
    }
  });
  char buffer[1000];
  stream.SetDeadline(0.5);
  double start = MonotonicNow();
  const size_t first = stream.Read(buffer, sizeof buffer);
  double took = MonotonicNow() - start;
  EXPECT_LT(first, sizeof buffer);
  EXPECT_GE(took, 0.45);
  EXPECT_LT(took, 5.0) << "the per-wait time-out, not the deadline, ended the read";
  // Past the deadline nothing more is read at all.
  EXPECT_EQ(0u, stream.Read(buffer, 1));
  stream.SetDeadline(0.3);
  stream.ExtendDeadline(0.3);
  start = MonotonicNow();
  stream.Read(buffer, sizeof buffer);
  took = MonotonicNow() - start;
  EXPECT_GE(took, 0.55);
  EXPECT_LT(took, 5.0);
  stop = true;
  peer.join();

  const std::string lots(8 << 20, 'w');
  stream.SetDeadline(0.3);
  start = MonotonicNow();
  EXPECT_LT(stream.Write(lots.data(), lots.size()), lots.size());
  EXPECT_LT(MonotonicNow() - start, 5.0);
  close(fds[1]);
}

// ---- job files, receiving side -------------------------------------------------------------

TEST_F(TransferTest, AFileLandsInsideTheFolderUnderItsLastName) {
  const std::string script = std::string("\xBE", 1) + "\x01" + Frame("a/../../x.xml", "hello") + U32(5) + "hello" +
                             U32(0) + "\x02";
  Received r = Receive(script);
  EXPECT_EQ(0, r.result);
  EXPECT_EQ("hello", fDir.ReadFile("x.xml"));
  ASSERT_EQ(1u, r.files.renderFiles.size());
  EXPECT_EQ(fDir.File("x.xml"), r.files.renderFiles[0].GetFullPath());
  // ready, send, chunk received, ready.
  EXPECT_EQ(std::string("\xB2\x00\x01\xB2", 4), fAnswers);
  EXPECT_EQ(1, fDir.CountEntries());  // no temporary file stays behind
}

TEST_F(TransferTest, UnusableNamesAreSkippedAndTheConversationGoesOn) {
  std::string script = "\xBE";
  for (const char* name : {"..", ".", "a/"}) script += std::string("\x01") + Frame(name, "zz");
  script += std::string("\x01") + Frame("empty.objs", "") + U32(0) + "\x02";
  Received r = Receive(script);
  EXPECT_EQ(0, r.result);
  // Three skips, then the empty file is sent (answer 0) and ends at once.
  EXPECT_EQ(std::string("\xB2\x01\xB2\x01\xB2\x01\xB2\x00\xB2", 9), fAnswers);
  EXPECT_TRUE(Logged("without a usable name"));
  EXPECT_EQ("", fDir.ReadFile("empty.objs"));
  EXPECT_EQ(1, fDir.CountEntries());
}

// The queue's job file, which the next start reads and queues, is nothing
// a peer may send: a file of that name is skipped (the frame's files are
// then not all here), one already there stays as it was, and the
// conversation goes on.
TEST_F(TransferTest, AFileNamedLikeTheJobFileIsRefusedAndTheConversationGoesOn) {
  const std::string job = "<jobs><Entry CommandFile=\"/x.dv3\"/></jobs>";
  for (bool there : {false, true}) {
    SCOPED_TRACE(there ? "a job file is there" : "no job file");
    if (there) fDir.WriteFile("NewJob.xml", "<mine/>");
    const std::string script = std::string("\xBE\x01", 2) + Frame("../NewJob.xml", job) + "\x01" +
                               Frame("next.xml", "hello") + U32(5) + "hello" + U32(0) + "\x02";
    Received r = Receive(script);
    EXPECT_EQ(kQUTransferCannotCreate, r.result);
    // ready, skip, ready, send, chunk received, ready.
    EXPECT_EQ(std::string("\xB2\x01\xB2\x00\x01\xB2", 6), fAnswers);
    EXPECT_TRUE(Logged("NewJob.xml refused: the queue keeps that name for its job file"));
    EXPECT_EQ(there ? "<mine/>" : "", fDir.ReadFile("NewJob.xml"));
    EXPECT_EQ(there, access(fDir.File("NewJob.xml").c_str(), F_OK) == 0);
    EXPECT_EQ("hello", fDir.ReadFile("next.xml"));
    EXPECT_EQ(1u, r.files.renderFiles.size());
    unlink(fDir.File("next.xml").c_str());
  }
}

TEST_F(TransferTest, NameLengthsOutsideTheLimitEndTheConversation) {
  for (uint32_t length : {0u, 1024u}) {
    std::string script = std::string("\xBE\x01", 2) + U32(length) + std::string(length, 'n') + U64(1) + U32(1) + "x";
    Received r = Receive(script);
    EXPECT_NE(0, r.result) << length;
    EXPECT_EQ(std::string("\xB2"), fAnswers) << length;
    EXPECT_EQ(0, fDir.CountEntries());
  }
}

TEST_F(TransferTest, ANameTooLongForTheFileSystemIsRefusedBeforeAnyChunk) {
  const std::string name = std::string(300, 'n') + ".png";
  const std::string script = std::string("\xBE\x01", 2) + Frame(name, "abc") + "\x02";
  Receive(script);
  // Ready, skip, ready: no chunk is taken for a file that cannot be kept.
  EXPECT_EQ(std::string("\xB2\x01\xB2", 3), fAnswers);
  EXPECT_TRUE(Logged("refused: its name has 304 bytes"));
  EXPECT_EQ(0, fDir.CountEntries());
  // A name that fits only without the frame's mark is refused the same way.
  const std::string fits = std::string(247, 'f') + ".xml";
  const std::string prefix = QUJobFilePrefix(12, 3);
  Receive(std::string("\xBE\x01", 2) + Frame(fits, "abc") + "\x02", std::string(), prefix);
  EXPECT_EQ(std::string("\xB2\x01\xB2", 3), fAnswers);
  EXPECT_TRUE(Logged("refused: its name has 251 bytes (" + std::to_string(prefix.size() + 251) + " as kept here)"));
  EXPECT_EQ(0, fDir.CountEntries());
}

TEST_F(TransferTest, AnOversizedChunkAbandonsTheFile) {
  const std::string script = std::string("\xBE\x01", 2) + Frame("big.bin", std::string(40000, 'b')) + U32(32769);
  Received r = Receive(script);
  EXPECT_EQ(kQUTransferTooMuch, r.result);
  EXPECT_TRUE(Logged("Unexpected packet size"));
  EXPECT_EQ(std::string("\xB2\x00", 2), fAnswers);  // the chunk is not acknowledged
  EXPECT_EQ(0, fDir.CountEntries());
}

TEST_F(TransferTest, MoreDataThanAnnouncedAbandonsTheFile) {
  const std::string script = std::string("\xBE\x01", 2) + Frame("f.bin", "abc") + U32(4) + "abcd";
  Received r = Receive(script);
  EXPECT_EQ(kQUTransferTooMuch, r.result);
  EXPECT_EQ(0, fDir.CountEntries());
}

// A size the folder has no room for is refused before its first chunk (no
// byte of it is asked for), and the frame's files are then not all here.
TEST_F(TransferTest, ASizeBeyondTheFreeSpaceIsRefusedBeforeAnyChunk) {
  const std::string name = "huge.bin";
  const std::string script = std::string("\xBE\x01", 2) + U32(uint32_t(name.size())) + name + U64(uint64_t(1) << 62) +
                             "\x01" + Frame("next.xml", "hello") + U32(5) + "hello" + U32(0) + "\x02";
  Received r = Receive(script);
  EXPECT_EQ(kQUTransferCannotCreate, r.result);
  // Ready, skip, ready; then the next file is sent whole.
  EXPECT_EQ(std::string("\xB2\x01\xB2\x00\x01\xB2", 6), fAnswers);
  EXPECT_TRUE(Logged("huge.bin refused: it has 4611686018427387904 bytes"));
  EXPECT_EQ("hello", fDir.ReadFile("next.xml"));
  EXPECT_EQ(1, fDir.CountEntries());
}

// A frame that ends (its 0-length chunk) short of the size its header
// announced is refused, job file or final image, and nothing of it stays.
TEST_F(TransferTest, AFileThatEndsShortOfItsSizeIsRefusedAndNotKept) {
  const std::string shortFrame = Frame("short.xml", "hello") + U32(3) + "hel" + U32(0);
  {
    Received r = Receive(std::string("\xBE\x01", 2) + shortFrame + "\x02");
    EXPECT_EQ(kQUTransferProtocol, r.result);
    EXPECT_TRUE(r.files.renderFiles.empty());
  }
  {
    Peer peer;
    peer.Send(U32(4) + U32(1) + "\x01" + shortFrame + "\x02");
    int id = 0, frame = 0;
    BPath received;
    QUSocketStream stream(peer.TakeTheirs(), 2.0);
    EXPECT_NE(kQUTransferOk,
              QUReceiveFinalImage(stream, Settings(), [](int, int) { return true; }, &id, &frame, &received));
    EXPECT_STREQ("", received.GetFullPath());
  }
  EXPECT_TRUE(Logged("short.xml refused: it ended after 3 of its 5 bytes"));
  EXPECT_EQ(0, fDir.CountEntries());
}

// A write that fails in the middle of a file (here the file-size limit;
// a disk that filled meanwhile is the same) ends that file, not the
// stream: the rest of its chunks is still taken and acknowledged, the
// next file lands, and the result says a file is missing. Nothing of the
// failed file stays.
TEST_F(TransferTest, AWriteThatFailsMidFileKeepsTheStreamInStep) {
  rlimit before;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
  struct Restore {
    rlimit limit;
    void (*handler)(int);
    ~Restore() {
      setrlimit(RLIMIT_FSIZE, &limit);
      signal(SIGXFSZ, handler);
    }
  } restore{before, signal(SIGXFSZ, SIG_IGN)};
  rlimit small = before;
  small.rlim_cur = 500000;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));

  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  Received r;
  std::thread receiver([&] {
    QUSocketStream stream(fds[1], 3.0);
    r.result = QUReceiveJobFiles(stream, Settings(), &r.files);
  });
  const size_t chunks = 46;
  const std::string data(kQUMaxChunk, 'd');
  size_t acknowledged = 0;
  std::string after;
  {
    QUSocketStream sender(fds[0], 3.0);
    qunet::Conversation peer(sender);
    ASSERT_TRUE(peer.Send("\xBE"));
    ASSERT_EQ(0xB2, peer.Next());
    ASSERT_TRUE(peer.Send(std::string("\x01") + U32(8) + "big.data" + U64(chunks * data.size())));
    ASSERT_EQ(kQUSendData, peer.Next());
    for (size_t i = 0; i < chunks && peer.Send(U32(uint32_t(data.size())) + data) && peer.Next() == kQUChunkReceived; ++i)
      ++acknowledged;
    peer.Send(U32(0));
    const int ready = peer.Next();
    EXPECT_EQ(0xB2, ready);
    if (ready == 0xB2) {
      peer.Send(std::string("\x01") + Frame("after.xml", "hello") + U32(5) + "hello" + U32(0));
      for (int i = 0; i < 3; ++i) after += char(peer.Next());
      peer.Send("\x02");
    }
  }
  receiver.join();
  EXPECT_EQ(chunks, acknowledged) << "the chunks after the failed write were not taken";
  EXPECT_EQ(std::string("\x00\x01\xB2", 3), after);
  EXPECT_EQ(kQUTransferCannotCreate, r.result);
  EXPECT_TRUE(Logged("big.data could not be written: File too large"));
  EXPECT_EQ("hello", fDir.ReadFile("after.xml"));
  EXPECT_EQ(1, fDir.CountEntries());
}

// A sender of job files on a clock of its own: before each file it waits
// gap seconds, then sends a file of one byte; after files of them it ends.
class TricklingSender : public QUByteStream {
 public:
  TricklingSender(double gap, int files) : fGap(gap), fFiles(files) {}
  size_t Read(void* buffer, size_t n) override {
    size_t done = 0;
    while (done < n && fNext < fPending.size() && !Over()) static_cast<char*>(buffer)[done++] = fPending[fNext++];
    return done;
  }
  size_t Write(const void* buffer, size_t n) override {
    if (Over()) return 0;
    const uint8_t byte = *static_cast<const uint8_t*>(buffer);
    if (n == 1 && (byte == kQUReady || byte == kQUReadySameFile)) {
      fNow += fGap;
      if (fSent < fFiles) {
        const std::string name = "t" + std::to_string(fSent++) + ".xml";
        fPending += std::string("\x01") + Frame(name, "a") + U32(1) + "a" + U32(0);
      } else {
        fPending += "\x02";
      }
    }
    return n;
  }
  void SetDeadline(double seconds) override { fDeadline = fNow + seconds; }
  void ExtendDeadline(double seconds) override {
    if (fDeadline >= 0.0) fDeadline += seconds;
  }
  double Now() const { return fNow; }

 private:
  bool Over() const { return fDeadline >= 0.0 && fNow > fDeadline; }
  double fGap;
  int fFiles;
  int fSent = 0;
  std::string fPending = "\xBE";
  size_t fNext = 0;
  double fNow = 0.0;
  double fDeadline = -1.0;
};

// A peer could keep a job-file conversation (and the frame's render slot
// with it) for ever: every file added its own time to the conversation's
// deadline, so a tiny file sent just inside that time, again and again,
// never let it end. The files' own times now add up to a bound; a sender
// that sends its files at once still gets them all through.
TEST_F(TransferTest, ATricklingSenderIsEndedWithinTheBoundOfItsFiles) {
  const int files = 200;
  const struct {
    double gap;
    bool whole;
  } cases[] = {{0.0, true}, {0.5, true}, {29.0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap);
    testsupport::TempFolder folder{"dravo_trickle"};
    QUTransferSettings settings = Settings();
    settings.folder = BPath(folder.Path().c_str(), BPath::kPosixPath);
    settings.filesSecondsLimit = 3.0 * settings.fileSeconds;
    TricklingSender sender(c.gap, files);
    QUReceivedJobFiles received;
    const int result = QUReceiveJobFiles(sender, settings, &received);
    EXPECT_EQ(c.whole, result == kQUTransferOk) << result;
    EXPECT_EQ(c.whole, received.files == files) << received.files;
    EXPECT_LE(sender.Now(),
              kQUConversationSeconds + settings.filesSecondsLimit + files * 1.0 / kQUSlowestBytesPerSecond + c.gap);
  }
}

TEST_F(TransferTest, AWrongRequestByteIsRefused) {
  Received r = Receive("\x07");
  EXPECT_EQ(kQUTransferProtocol, r.result);
  EXPECT_EQ("", fAnswers);
}

// A sender that goes before it says there are no more files (it was ended,
// or gave up on its deadline and gives the frame out again) has not sent
// the frame's files: the files that came are not the frame's whole set, and
// the frame must not render from them.
TEST_F(TransferTest, ASenderGoneBeforeTheEndIsAFailedTransfer) {
  for (const std::string& sent : {std::string(), std::string("\x01") + Frame("f.xml", "<x/>") + U32(4) + "<x/>" + U32(0)}) {
    SCOPED_TRACE(sent.size());
    Peer peer;
    peer.Send("\xBE" + sent);
    peer.EndSending();
    QUReceivedJobFiles files;
    int result;
    {
      QUSocketStream stream(peer.TakeTheirs(), 2.0);
      result = QUReceiveJobFiles(stream, Settings(), &files);
    }
    EXPECT_EQ(kQUTransferProtocol, result);
    EXPECT_TRUE(Logged("did not acknowledge"));
  }
}

// The sender's bytes as scripted; the connection is gone (reset by the
// peer, or ended by the queue's shutdown) once the receiver has written
// writes answers: every later write moves nothing.
class BreakingStream : public QUByteStream {
 public:
  BreakingStream(std::string script, int writes) : fScript(std::move(script)), fWrites(writes) {}
  size_t Read(void* buffer, size_t n) override {
    const size_t done = std::min(n, fScript.size() - fNext);
    memcpy(buffer, fScript.data() + fNext, done);
    fNext += done;
    return done;
  }
  size_t Write(const void*, size_t n) override { return fWrites-- > 0 ? n : 0; }

 private:
  std::string fScript;
  size_t fNext = 0;
  int fWrites;
};

// A connection that breaks between two files, before the sender said there
// are no more, is a failed transfer too: the sender fails on it as well and
// gives the frame out again, so the frame must not render here from the
// files that came (it was, from none or part of them).
TEST_F(TransferTest, AConnectionLostBetweenFilesIsAFailedTransfer) {
  const std::string file = std::string("\x01") + Frame("f.xml", "<x/>") + U32(4) + "<x/>" + U32(0);
  const struct {
    const char* what;
    std::string script;
    int writes;  // answers that get through: ready, send, chunk received, ...
  } cases[] = {
      {"before the first file", "\xBE" + file + "\x02", 0},
      {"after a whole file", "\xBE" + file + file + "\x02", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BreakingStream stream(c.script, c.writes);
    QUReceivedJobFiles files;
    EXPECT_EQ(kQUTransferLost, QUReceiveJobFiles(stream, Settings(), &files));
    EXPECT_TRUE(Logged("connection lost before the peer sent all files"));
  }
}

TEST_F(TransferTest, AFileOfTheSameSizeIsSkippedButStillCounts) {
  fDir.WriteFile("frame.xml", "12345");
  const std::string script = std::string("\xBE\x01", 2) + Frame("frame.xml", "abcde") + "\x02";
  Received r = Receive(script);
  EXPECT_EQ(0, r.result);
  EXPECT_EQ(std::string("\xB2\x01\xB2", 3), fAnswers);
  EXPECT_EQ("12345", fDir.ReadFile("frame.xml"));
  EXPECT_EQ(1u, r.files.renderFiles.size());
}

// A description that comes twice in one conversation (sent again, or named
// again by a "same file" record) is one file: listed twice, it was rendered
// as two passes, and the second found it deleted by the first and failed
// the frame.
TEST_F(TransferTest, ADescriptionThatComesTwiceIsRenderedOnce) {
  const std::string again = std::string("\x01", 1) + Frame("pass.xml", "second") + U32(6) + "second" + U32(0);
  const std::string named = std::string("\x03", 1) + U32(8) + "pass.xml" + U64(5) + U32(8) + "pass.xml";
  const struct {
    const char* what;
    std::string second;
    const char* bytes;
    const char* prefix;  // each case's files apart from the other's
  } cases[] = {{"sent again", again, "second", "quJob 4 2 "}, {"named again", named, "first", "quJob 4 3 "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string script = std::string("\xBE\x01", 2) + Frame("pass.xml", "first") + U32(5) + "first" + U32(0) +
                               std::string("\x01", 1) + Frame("main.xml", "main") + U32(4) + "main" + U32(0) +
                               c.second + "\x02";
    Received r = Receive(script, std::string(), c.prefix);
    EXPECT_EQ(0, r.result);
    EXPECT_EQ(2u, r.files.renderFiles.size());
    ASSERT_GE(r.files.renderFiles.size(), 2u);
    EXPECT_EQ(fDir.File(std::string(c.prefix) + "pass.xml"), r.files.renderFiles[0].GetFullPath());
    EXPECT_EQ(fDir.File(std::string(c.prefix) + "main.xml"), r.files.renderFiles[1].GetFullPath());
    EXPECT_EQ(c.bytes, fDir.ReadFile(std::string(c.prefix) + "pass.xml"));
    EXPECT_EQ(3, r.files.files);
  }
}

TEST_F(TransferTest, ALinkInTheFolderIsReplacedNotFollowed) {
  testsupport::TempFolder outside{"dravo_outside"};
  outside.WriteFile("victim", "keep");
  ASSERT_EQ(0, symlink(outside.File("victim").c_str(), fDir.File("scene.bom").c_str()));
  const std::string script = std::string("\xBE\x01", 2) + Frame("scene.bom", "new") + U32(3) + "new" + U32(0) + "\x02";
  Received r = Receive(script);
  EXPECT_EQ(0, r.result);
  EXPECT_EQ("keep", outside.ReadFile("victim"));
  EXPECT_EQ("new", fDir.ReadFile("scene.bom"));
  EXPECT_EQ(fDir.File("scene.bom"), r.files.assetList.GetFullPath());
}

// ---- both sides, over a socket pair ----------------------------------------------------------

class PairTest : public TransferTest {
 protected:
  // Sends the asset list's files to a receiver in another folder; wire
  // (when given) gets the bytes the sender wrote.
  int Transfer(const std::string& sendKey, const std::string& receiveKey, Received* r, uint64_t* wire = nullptr,
               bool olderReceiver = false) {
    int fds[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    std::thread receiver([&] {
      QUSocketStream socket(fds[1], 3.0);
      QUCountingStream stream(socket, olderReceiver);
      uint8_t kind = 0;
      stream.Read(&kind, 1);
      QUTransferSettings s = Settings(receiveKey);
      s.folder = BPath(fTarget.Path().c_str(), BPath::kPosixPath);
      r->result = QUReceiveJobFiles(stream, s, &r->files);
    });
    int sent;
    {
      QUSocketStream socket(fds[0], 3.0);
      QUCountingStream stream(socket);
      sent = QUSendJobFiles(stream, BPath(fDir.File("frame.bom").c_str(), BPath::kPosixPath), Settings(sendKey));
      if (wire != nullptr) *wire = stream.Written();
    }
    receiver.join();
    return sent;
  }
  void List(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) list += fDir.File(n) + "\n";
    fDir.WriteFile("frame.bom", list);
  }

  testsupport::TempFolder fTarget{"dravo_target"};
};

TEST_F(PairTest, AnAssetListWithoutFilesIsTheShortestConversation) {
  Peer peer;
  List({"missing.obj"});
  int sent;
  {
    QUSocketStream stream(peer.TakeTheirs(), 2.0);
    peer.Send("\xB1");
    sent = QUSendJobFiles(stream, BPath(fDir.File("frame.bom").c_str(), BPath::kPosixPath), Settings());
  }
  EXPECT_EQ(0, sent);
  EXPECT_EQ(std::string("\x02\xBE\x02", 3), peer.Rest());  // 2, 0xBE, (ready), 2
  EXPECT_TRUE(Logged("could not send file"));
}

// A listed file that is there but cannot be opened (here no descriptor is
// left for it; a file the queue may not read is the same) is not announced:
// announced, the receiver waited for its file frame and the sender for the
// next ready byte, until both deadlines ended the transfer, on every
// hand-out of the frame. It is passed over as a missing file is, and the
// files before it, still held open, travel whole.
TEST_F(PairTest, AListedFileThatCannotBeOpenedIsNotAnnounced) {
  const std::string first(2000, 'a');  // long enough to be held open once sent
  fDir.WriteFile("first.png", first);
  fDir.WriteFile("second.png", std::string(2000, 'b'));
  List({"first.png", "second.png"});
  Peer peer;
  peer.Send(std::string("\xB1\x00\x01\xB1", 4));  // ready, send, chunk received, ready
  int sent;
  // Under the sanitizers the first check of an object's type takes
  // descriptors of its own, which the limit below would refuse: the
  // settings, the list and a first conversation (with a peer already gone)
  // are made before it, so that those checks are made then.
  const QUTransferSettings settings = Settings();
  const BPath list(fDir.File("frame.bom").c_str(), BPath::kPosixPath);
  {
    Peer gone;
    QUSocketStream stream(gone.TakeTheirs(), 2.0);
    gone.CloseMine();
    EXPECT_EQ(kQUTransferLost, QUSendJobFiles(stream, list, settings));
  }
  {
    QUSocketStream stream(peer.TakeTheirs(), 2.0);
    // One descriptor more: the asset list's, then the first file's.
    rlimit before;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &before));
    const int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit tight = before;
    tight.rlim_cur = rlim_t(lowest) + 1;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
    sent = QUSendJobFiles(stream, list, settings);
    setrlimit(RLIMIT_NOFILE, &before);
  }
  EXPECT_EQ(0, sent);
  EXPECT_EQ(std::string("\x02\xBE\x01", 3) + Frame("first.png", first) + U32(2000) + first + U32(0) + "\x02",
            peer.Rest());
  EXPECT_TRUE(Logged("could not send file"));
}

// A receiver that goes away before the end: the files did not arrive, and
// the sender says so (its caller gives the frame out again).
TEST_F(PairTest, AReceiverGoneBeforeTheEndIsAFailedTransfer) {
  fDir.WriteFile("f.xml", "<x/>");
  List({"f.xml"});
  Peer peer;
  int sent;
  {
    QUSocketStream stream(peer.TakeTheirs(), 2.0);
    peer.Send("\xB1");  // ready for the first file, then gone
    peer.CloseMine();
    sent = QUSendJobFiles(stream, BPath(fDir.File("frame.bom").c_str(), BPath::kPosixPath), Settings());
  }
  EXPECT_EQ(kQUTransferLost, sent);
  EXPECT_TRUE(Logged("connection lost"));
}

TEST_F(PairTest, ObjsWordsTravelReversedAndLandIdentical) {
  fDir.WriteFile("mesh.objs", "ABCDEF");
  List({"mesh.objs"});
  Peer peer;
  {
    QUSocketStream stream(peer.TakeTheirs(), 2.0);
    // ready, send it, chunk received, ready.
    peer.Send(std::string("\xB1\x00\x01\xB1", 4));
    QUSendJobFiles(stream, BPath(fDir.File("frame.bom").c_str(), BPath::kPosixPath), Settings());
  }
  const std::string wire = peer.Rest();
  EXPECT_EQ(std::string("\x02\xBE\x01", 3) + Frame("mesh.objs", "ABCDEF") + U32(6) + "DCBAEF" + U32(0) + "\x02", wire);
  EXPECT_FALSE(fDir.ReadFile("mesh.objs") == "ABCDEF");  // sent "objs" files leave the sender

  fDir.WriteFile("mesh.objs", "ABCDEF");
  Received r;
  EXPECT_EQ(0, Transfer("", "", &r));
  EXPECT_EQ(0, r.result);
  EXPECT_EQ("ABCDEF", fTarget.ReadFile("mesh.objs"));
}

TEST_F(PairTest, ChunksSplitAtTheLimit) {
  const std::string big(32769, 'q');
  fDir.WriteFile("tex.png", big);
  fDir.WriteFile("empty.txt", "");
  List({"tex.png", "empty.txt"});
  Received r;
  EXPECT_EQ(0, Transfer("", "", &r));
  EXPECT_EQ(0, r.result);
  EXPECT_EQ(big, fTarget.ReadFile("tex.png"));
  EXPECT_EQ("", fTarget.ReadFile("empty.txt"));
  EXPECT_EQ(2, r.files.files);
}

TEST_F(PairTest, FarmKeysMustMatch) {
  std::string key, other;
  ASSERT_TRUE(QUParseFarmKey(QUMakeFarmKey(), &key));
  ASSERT_TRUE(QUParseFarmKey(QUMakeFarmKey(), &other));
  struct {
    std::string send, receive;
    bool lands;
  } cases[] = {{key, key, true}, {key, other, false}, {"", key, false}, {key, "", false}};
  for (const auto& c : cases) {
    fDir.WriteFile("f.xml", "<x/>");
    List({"f.xml"});
    unlink(fTarget.File("f.xml").c_str());
    Received r;
    Transfer(c.send, c.receive, &r);
    EXPECT_EQ(c.lands, fTarget.ReadFile("f.xml") == "<x/>");
    EXPECT_EQ(c.lands ? 1 : 0, r.files.files);
    if (c.lands) {
      EXPECT_EQ(0, r.result);
    }
  }
}

// A pre-pass's objects file that is the frame's own (a hard link, as the
// render node leaves it, or a copy of the same bytes) travels once: the
// receiver gets both names, the second made from the first. Files that
// only share a size, and every file for a receiver that does not take the
// record, travel whole.
TEST_F(PairTest, AFileWithTheBytesOfOneSentBeforeTravelsOnce) {
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7919) >> 3);
  std::string other = bytes;
  other[123457] ^= 1;
  std::string key;
  ASSERT_TRUE(QUParseFarmKey(QUMakeFarmKey(), &key));
  const std::string frame = "scene 1.objs", prepass = "scene 1 subsurfacePrepass.objs";
  const struct {
    const char* what;
    bool linked;           // the sender's two names share one file
    const std::string* second;
    std::string key;
    bool olderReceiver;
    bool once;
  } cases[] = {
      {"hard link", true, &bytes, "", false, true},
      {"same bytes, two files", false, &bytes, "", false, true},
      {"sealed with the farm key", true, &bytes, key, false, true},
      {"same size, other bytes", false, &other, "", false, false},
      {"a receiver that does not take the record", true, &bytes, "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fDir.WriteFile(frame, bytes);
    unlink(fDir.File(prepass).c_str());
    if (c.linked)
      ASSERT_EQ(0, link(fDir.File(frame).c_str(), fDir.File(prepass).c_str()));
    else
      fDir.WriteFile(prepass, *c.second);
    fDir.WriteFile("scene 1.xml", "<frame/>");
    List({"scene 1.xml", frame, prepass});
    for (const std::string& n : {frame, prepass, std::string("scene 1.xml")}) unlink(fTarget.File(n).c_str());
    Received r;
    uint64_t wire = 0;
    EXPECT_EQ(0, Transfer(c.key, c.key, &r, &wire, c.olderReceiver));
    EXPECT_EQ(0, r.result);
    EXPECT_EQ(3, r.files.files);
    EXPECT_EQ(bytes, fTarget.ReadFile(frame));
    EXPECT_EQ(*c.second, fTarget.ReadFile(prepass));
    if (c.once) {
      EXPECT_LT(wire, bytes.size() + 1000) << "one copy on the wire";
      struct stat a, b;
      ASSERT_EQ(0, lstat(fTarget.File(frame).c_str(), &a));
      ASSERT_EQ(0, lstat(fTarget.File(prepass).c_str(), &b));
      EXPECT_EQ(a.st_ino, b.st_ino) << "the second name is a link to the first";
      EXPECT_TRUE(Logged("sent as the bytes of " + frame));
    } else {
      EXPECT_GT(wire, 2 * bytes.size()) << "both travel whole";
    }
    // Sent "objs" files leave the sender, as before.
    EXPECT_NE(0, access(fDir.File(prepass).c_str(), F_OK));
  }
}

std::string SameFile(const std::string& name, uint64_t size, const std::string& earlier) {
  return std::string("\x03") + U32(uint32_t(name.size())) + name + U64(size) + U32(uint32_t(earlier.size())) + earlier;
}

// Records a sender should never send: a name with a path, an earlier file
// that this conversation did not bring (one the folder had already, or a
// link standing there), a size that is not the earlier file's. Each ends
// the conversation, and nothing is made outside the folder or through a
// link.
TEST_F(TransferTest, SameFileRecordsNamingAnythingButAFileReceivedHereAreRefused) {
  testsupport::TempFolder outside{"dravo_outside"};
  outside.WriteFile("victim", "keep");
  const std::string data = "0123456789";
  const std::string first = std::string("\xBE\x01", 2) + Frame("a.bin", data) + U32(10) + data + U32(0);
  const struct {
    const char* what;
    std::string record;
    std::string made;  // a name that must not appear in the folder ("" none)
  } cases[] = {
      {"a name with a path", SameFile("../escape.bin", 10, "a.bin"), "escape.bin"},
      {"an earlier name with a path", SameFile("b.bin", 10, "../a.bin"), "b.bin"},
      {"an earlier name never received", SameFile("b.bin", 10, "never.bin"), "b.bin"},
      {"an earlier name the folder had already", SameFile("b.bin", 4, "had.bin"), "b.bin"},
      {"an earlier name that is a link outside", SameFile("b.bin", 4, "outside.bin"), "b.bin"},
      {"a size that is not the earlier file's", SameFile("b.bin", 11, "a.bin"), "b.bin"},
      {"an empty name", SameFile("", 10, "a.bin"), ""},
      {"the name of the queue's job file", SameFile("NewJob.xml", 10, "a.bin"), "NewJob.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fDir.WriteFile("had.bin", "have");
    unlink(fDir.File("outside.bin").c_str());
    ASSERT_EQ(0, symlink(outside.File("victim").c_str(), fDir.File("outside.bin").c_str()));
    Received r = Receive(first + c.record + "\x02");
    EXPECT_EQ(kQUTransferProtocol, r.result);
    EXPECT_EQ(data, fDir.ReadFile("a.bin"));
    if (!c.made.empty()) {
      EXPECT_NE(0, access(fDir.File(c.made).c_str(), F_OK));
    }
    EXPECT_NE(0, access((fDir.Path() + "/../escape.bin").c_str(), F_OK));
    EXPECT_EQ("keep", outside.ReadFile("victim"));
    EXPECT_EQ(1, r.files.files);
    unlink(fDir.File("a.bin").c_str());
  }
  // The record's name may stand as a link to outside: it is replaced, not
  // followed, as a received file's is.
  ASSERT_EQ(0, symlink(outside.File("victim").c_str(), fDir.File("b.bin").c_str()));
  Received r = Receive(first + SameFile("b.bin", 10, "a.bin") + "\x02");
  EXPECT_EQ(0, r.result);
  EXPECT_EQ(2, r.files.files);
  EXPECT_EQ("keep", outside.ReadFile("victim"));
  struct stat st;
  ASSERT_EQ(0, lstat(fDir.File("b.bin").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(data, fDir.ReadFile("b.bin"));
}

// Without the farm key's seal (or with another conversation's) a record
// makes nothing.
// A name too long to log whole is logged up to a character's end, never
// inside one: names of characters of two, three and four bytes, cut at
// the log's bound where it falls inside a character.
TEST_F(TransferTest, ANameTooLongToLogWholeIsCutBetweenCharacters) {
  const auto times = [](const std::string& part, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += part;
    return text;
  };
  const std::string wood = "\xe6\x9c\xa8";          // three bytes
  const std::string smile = "\xf0\x9f\x99\x82";    // four bytes
  const std::string oslash = "\xc3\xb8";            // two bytes
  // A name the file system cannot hold, logged by its first 64 bytes at
  // most: 21 whole characters are 63 bytes.
  Receive(std::string("\xBE\x01", 2) + Frame(times(wood, 100) + ".png", "abc") + "\x02");
  EXPECT_TRUE(Logged("file " + times(wood, 21) + "... refused: its name has 304 bytes"));
  // A record naming a file never received, both names logged by their
  // first 200 bytes at most.
  const std::string data = "0123456789";
  const std::string first = std::string("\xBE\x01", 2) + Frame("a.bin", data) + U32(10) + data + U32(0);
  const std::string name = "a" + times(smile, 60);    // 1 + 49 * 4 = 197 bytes kept
  const std::string earlier = "b" + times(oslash, 150);  // 1 + 99 * 2 = 199 bytes kept
  Received r = Receive(first + SameFile(name, 10, earlier) + "\x02");
  EXPECT_EQ(kQUTransferProtocol, r.result);
  EXPECT_TRUE(Logged("file a" + times(smile, 49) + " refused: b" + times(oslash, 99) +
                     " was not received in this transfer"));
}

TEST_F(TransferTest, AnUnsealedSameFileRecordMakesNothing) {
  std::string key;
  ASSERT_TRUE(QUParseFarmKey(QUMakeFarmKey(), &key));
  Scripted c;
  OpenKeyed(&c, key);
  EXPECT_EQ(char(kQUReadySameFile), c.ready);
  // A file, sealed right.
  SendSealedFile(c, "f.bin", "abc", "abc");
  char ready = 0;
  c.sender->Read(&ready, 1);
  // Then a record sealed as the file frame numbered 1 would be.
  const std::string record = SameFile("g.bin", 3, "f.bin");
  c.sender->Write(record.data(), record.size());
  const std::string wrong = QUHmacOf(key, c.challenge + "g.bin");
  c.sender->Write(wrong.data(), wrong.size());
  c.receiver.join();
  EXPECT_EQ(kQUTransferNotAuthentic, c.received.result);
  EXPECT_EQ("abc", fDir.ReadFile("f.bin"));
  EXPECT_NE(0, access(fDir.File("g.bin").c_str(), F_OK));
}

TEST_F(TransferTest, AnAlteredSealedFileGetsNoName) {
  std::string key;
  ASSERT_TRUE(QUParseFarmKey(QUMakeFarmKey(), &key));
  // A sender that knows the key but whose bytes were changed on the way.
  Scripted c;
  OpenKeyed(&c, key);
  SendSealedFile(c, "f.xml", "abc", "abX");
  c.receiver.join();
  EXPECT_EQ(kQUTransferNotAuthentic, c.received.result);
  EXPECT_TRUE(Logged("seal is wrong"));
  EXPECT_EQ(0, fDir.CountEntries());
}

// ---- final images ------------------------------------------------------------------------

TEST_F(TransferTest, AFinalImageTravelsOnlyForAFrameThatIsOut) {
  testsupport::TempFolder source{"dravo_image"};
  source.WriteFile("quRender 1 7.exr", "EXRDATA");
  for (bool expected : {true, false}) {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    int result = 99, id = 0, frame = 0;
    BPath received;
    std::thread receiver([&] {
      QUSocketStream stream(fds[1], 3.0);
      uint8_t kind = 0;
      stream.Read(&kind, 1);
      result = QUReceiveFinalImage(stream, Settings(), [&](int, int) { return expected; }, &id, &frame, &received);
    });
    int sent;
    {
      QUSocketStream stream(fds[0], 3.0);
      sent = QUSendFinalImage(stream, BPath(source.File("quRender 1 7.exr").c_str(), BPath::kPosixPath), 12, 7,
                              Settings());
    }
    receiver.join();
    EXPECT_EQ(12, id);
    EXPECT_EQ(7, frame);
    if (expected) {
      EXPECT_EQ(0, sent);
      EXPECT_EQ(0, result);
      EXPECT_EQ("EXRDATA", ReadPath(received.GetFullPath()));
    } else {
      EXPECT_EQ(-2, sent);
      EXPECT_TRUE(Logged("rejected: no frame 7 of entry ID 12"));
    }
  }
}

// A receiver that takes the bytes but not the file (its disk is full, it
// went away): the image is not sent, and the log never says it was.
TEST_F(TransferTest, AFinalImageTheReceiverDoesNotTakeIsNotLoggedAsSent) {
  testsupport::TempFolder source{"dravo_image"};
  source.WriteFile("quRender 1 7.exr", "ABCDEF");
  for (const std::string& answers : {std::string("\xB1\x01", 2), std::string("\xB1\x01\x00", 3)}) {
    Peer peer;
    int sent;
    {
      QUSocketStream stream(peer.TakeTheirs(), 2.0);
      peer.Send(answers);  // accepted, chunk received, then no "ready"
      sent = QUSendFinalImage(stream, BPath(source.File("quRender 1 7.exr").c_str(), BPath::kPosixPath), 12, 7,
                              Settings());
    }
    EXPECT_EQ(-3, sent);
    EXPECT_TRUE(Logged("peer rejected file"));
    EXPECT_FALSE(Logged("sent successfully"));
  }
}

// The queue a final image goes back to, as its sender meets it, on a clock
// of its own: every byte the sender waits for comes pace seconds after it
// is asked for (inside the time-out of a wait, so no single wait ends), and
// the conversation's deadline, when the sender sets one, is kept as a
// socket stream keeps it. Bytes written are taken at once.
class PacedImageReceiver : public QUByteStream {
 public:
  PacedImageReceiver(double pace, size_t chunks) : fPace(pace) {
    fAnswers = std::string(1, static_cast<char>(kQUReady)) +
               std::string(chunks, static_cast<char>(kQUChunkReceived)) + std::string(1, static_cast<char>(kQUReady));
  }
  size_t Read(void* buffer, size_t n) override {
    size_t done = 0;
    while (done < n && fNext < fAnswers.size()) {
      fNow += fPace;
      if (fDeadline >= 0.0 && fNow > fDeadline) break;
      static_cast<char*>(buffer)[done++] = fAnswers[fNext++];
      fLastAnswer = fNow;
    }
    return done;
  }
  size_t Write(const void*, size_t n) override { return n; }
  void SetDeadline(double seconds) override { fDeadline = fNow + seconds; }
  void ExtendDeadline(double seconds) override {
    if (fDeadline >= 0.0) fDeadline += seconds;
  }
  // When the last answer the sender took came.
  double LastAnswer() const { return fLastAnswer; }

 private:
  double fPace;
  std::string fAnswers;
  size_t fNext = 0;
  double fNow = 0.0;
  double fDeadline = -1.0;
  double fLastAnswer = 0.0;
};

// The queue a rendered frame goes back to once held the sender as long as
// it liked: it answered each byte just inside the time-out of a wait, and
// the sender kept no deadline for the whole (as it does for job files), so
// the frame's end, and with it this queue's render slot, waited for a
// peer that took an answer a minute for each of its chunks. A receiver
// that takes the image at the pace a queue accepts still gets it whole;
// a slower one is given up on within what a queue gives such a file.
TEST_F(TransferTest, AFinalImageSenderKeepsTheDeadlineOfItsReceiver) {
  testsupport::TempFolder source{"dravo_image"};
  const size_t chunks = 8;
  const std::string bytes(chunks * kQUMaxChunk, 'x');
  source.WriteFile("quRender 1 7.exr", bytes);
  const double allowed = kQUChallengeSeconds + kQUConversationSeconds + kQUFileSeconds +
                         static_cast<double>(bytes.size()) / kQUSlowestBytesPerSecond;
  const struct {
    double pace;
    bool sent;
  } cases[] = {{0.0, true}, {5.0, true}, {50.0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pace);
    PacedImageReceiver receiver(c.pace, chunks);
    const int result = QUSendFinalImage(receiver, BPath(source.File("quRender 1 7.exr").c_str(), BPath::kPosixPath),
                                        12, 7, Settings());
    EXPECT_EQ(c.sent, result == 0) << result;
    EXPECT_LE(receiver.LastAnswer(), allowed);
  }
}

// A final image is sent and kept byte for byte, whatever its extension:
// only a job's own "objs" files travel word-reversed.
TEST_F(TransferTest, AFinalImageTravelsUnreversedWhateverItsName) {
  testsupport::TempFolder source{"dravo_image"};
  for (const char* name : {"frame 7.objs", "frame 7.exr"}) {
    SCOPED_TRACE(name);
    source.WriteFile(name, "ABCDEF");
    Peer peer;
    int sent;
    {
      QUSocketStream stream(peer.TakeTheirs(), 2.0);
      // accepted, chunk received, ready again.
      peer.Send(std::string("\xB1\x01\xB1", 3));
      sent = QUSendFinalImage(stream, BPath(source.File(name).c_str(), BPath::kPosixPath), 12, 7, Settings());
    }
    EXPECT_EQ(0, sent);
    EXPECT_EQ(std::string("\x01", 1) + U32(12) + U32(7) + "\x01" + Frame(name, "ABCDEF") + U32(6) + "ABCDEF" + U32(0) +
                  "\x02",
              peer.Rest());

    Peer sender;
    sender.Send(U32(12) + U32(7) + "\x01" + Frame(name, "ABCDEF") + U32(6) + "ABCDEF" + U32(0) + "\x02");
    int id = 0, frame = 0;
    BPath received;
    {
      QUSocketStream stream(sender.TakeTheirs(), 2.0);
      EXPECT_EQ(0, QUReceiveFinalImage(stream, Settings(), [](int, int) { return true; }, &id, &frame, &received));
    }
    EXPECT_EQ("ABCDEF", ReadPath(received.GetFullPath()));
  }
}

// A final image lands inside the folder under a name of the receiver's own,
// whatever name it was sent under: a file of the folder that has the name
// (a frame rendering here, a job file for the next start, a folder) stays
// as it was, nothing is written outside, and two images sent under one
// name are two files.
TEST_F(TransferTest, AFinalImageNeverTakesTheNameOfAFileInTheFolder) {
  testsupport::TempFolder outside{"dravo_outside"};
  fDir.WriteFile("quRender 1 1.exr", "RENDERING HERE");
  fDir.WriteFile("NewJob.xml", "<jobs/>");
  mkdir((fDir.Path() + "/DravoTextureCache").c_str(), 0700);
  const std::string climbing = "../" + outside.Path().substr(outside.Path().rfind('/') + 1) + "/victim.exr";
  std::vector<std::string> landed;
  for (const std::string& name : {std::string("quRender 1 1.exr"), std::string("quRender 1 1.exr"),
                                  std::string("NewJob.xml"), std::string("DravoTextureCache"), climbing}) {
    SCOPED_TRACE(name);
    const std::string bytes = "IMAGE " + std::to_string(landed.size());
    Peer sender;
    sender.Send(U32(12) + U32(7) + "\x01" + Frame(name, bytes) + U32(uint32_t(bytes.size())) + bytes + U32(0) +
                "\x02");
    int id = 0, frame = 0;
    BPath received;
    {
      QUSocketStream stream(sender.TakeTheirs(), 2.0);
      EXPECT_EQ(0, QUReceiveFinalImage(stream, Settings(), [](int, int) { return true; }, &id, &frame, &received));
    }
    const std::string path = received.GetFullPath();
    EXPECT_EQ(fDir.Path() + "/", path.substr(0, fDir.Path().size() + 1));
    EXPECT_EQ(std::string::npos, path.find('/', fDir.Path().size() + 1)) << path;
    EXPECT_EQ(bytes, ReadPath(path));
    for (const std::string& earlier : landed) EXPECT_NE(earlier, path);
    landed.push_back(path);
  }
  EXPECT_EQ("RENDERING HERE", fDir.ReadFile("quRender 1 1.exr"));
  EXPECT_EQ("<jobs/>", fDir.ReadFile("NewJob.xml"));
  struct stat st;
  EXPECT_TRUE(stat((fDir.Path() + "/DravoTextureCache").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  EXPECT_EQ(0, outside.CountEntries());
  for (const std::string& path : landed) EXPECT_EQ(0, access(path.c_str(), F_OK)) << path;
}

// A final image conversation that breaks off after an image came whole (the
// sender went before saying it was done, sent a second image it did not
// finish, or sent a byte of no meaning) is a failed transfer: no image of
// it is converted, and none stays in the folder, where each broken
// conversation would leave a whole picture until the disk is full.
TEST_F(TransferTest, AFinalImageConversationThatBreaksOffLeavesNoImageBehind) {
  const std::string image = U32(12) + U32(7) + "\x01" + Frame("frame 7.exr", "EXRDATA") + U32(7) + "EXRDATA" + U32(0);
  struct {
    const char* what;
    std::string rest;
  } cases[] = {
      {"gone before the end", ""},
      {"a second image cut short", "\x01" + Frame("frame 7.exr", "EXRDATA") + U32(7) + "EXR"},
      {"a byte of no meaning", "\x03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Peer sender;
    sender.Send(image + c.rest);
    sender.EndSending();
    int id = 0, frame = 0;
    BPath received;
    int result;
    {
      QUSocketStream stream(sender.TakeTheirs(), 2.0);
      result = QUReceiveFinalImage(stream, Settings(), [](int, int) { return true; }, &id, &frame, &received);
    }
    EXPECT_NE(0, result);
    EXPECT_EQ(0, fDir.CountEntries());
  }
}

// ---- the listener ------------------------------------------------------------------------------

class HandlerTest : public qutest::QueueTest {
 protected:
  int Connect(int port) { return QUConnectTcp("127.0.0.1", port, "", 2.0); }
  // Sends the reserved frame one file, name, holding "ab", and ends the
  // conversation; the receiver answers each step and then hangs up.
  void SendOneFile(QUFileTransferHandler& handler, const std::string& name) {
    const int fd = Connect(handler.BoundPort());
    ASSERT_GE(fd, 0);
    QUSocketStream stream(fd, 3.0);
    const std::string script = std::string("\x02\xBE\x01", 3) + Frame(name, "ab") + U32(2) + "ab" + U32(0);
    stream.Write(script.data(), script.size());
    char answers[4];
    EXPECT_EQ(4u, stream.Read(answers, 4));  // ready, send, chunk, ready
    stream.Write("\x02", 1);
    char byte;
    EXPECT_EQ(0u, stream.Read(&byte, 1));  // the receiver ends the conversation
  }
};

TEST_F(HandlerTest, UnknownKindsAndUnreservedJobFilesAreClosedUnanswered) {
  RecordingServer server;
  QUFileTransferHandler handler(&server, 0, "127.0.0.1");
  ASSERT_EQ(0, handler.InitFileReceiver());
  for (const std::string& opening : {std::string("\x03"), std::string("\x02\xBE", 2)}) {
    const int fd = Connect(handler.BoundPort());
    ASSERT_GE(fd, 0);
    QUSocketStream stream(fd, 3.0);
    stream.Write(opening.data(), opening.size());
    char byte;
    EXPECT_EQ(0u, stream.Read(&byte, 1)) << int(opening[0]);
  }
  handler.Shutdown();
  EXPECT_TRUE(server.Logged("no transfer was reserved"));
}

TEST_F(HandlerTest, AReservedTransferDeliversTheFilesToItsFrame) {
  RecordingServer server;
  // The frame another queue handed over, waiting for its files.
  QUEntry* job = Received(Scene("s.dv3"), 1, 9, "127.0.0.1");
  const int id = server.AddNewEntry(job, false);
  QUFrameTask* task = job->mFrameRange.Task(1);
  ASSERT_NE(nullptr, task);
  task->SetRunning();
  task->mEntry = job;
  task->mEntryID = id;
  QUFileTransferHandler handler(&server, 0, "127.0.0.1");
  ASSERT_EQ(0, handler.InitFileReceiver());
  handler.ReserveTransfer(BString("127.0.0.1"), id, 1);
  EXPECT_TRUE(handler.HasReservation(BString("127.0.0.1")));
  EXPECT_FALSE(handler.HasReservation(BString("127.0.0.2")));
  SendOneFile(handler, "../f.xml");
  if (HasFatalFailure()) return;
  handler.Shutdown();
  const std::string landed = "data/K3T8WQ1ZP5.dravo/Quorvel/11/" + QUJobFilePrefix(id, 1) + "f.xml";
  EXPECT_EQ("ab", fHome.ReadFile(landed));
  EXPECT_TRUE(task->mFilesReady);
  ASSERT_EQ(1, task->mRenderFiles.GetCount());
  EXPECT_EQ(fHome.File(landed), task->mRenderFiles[0].GetFullPath());
  // One reservation, one connection.
  EXPECT_FALSE(handler.HasReservation(BString("127.0.0.1")));
}

// Files that arrive for a frame that is gone meanwhile (its job was
// dropped as late) are not kept: a later frame whose files have the same
// names and sizes would be rendered from them.
TEST_F(HandlerTest, FilesForAFrameThatIsGoneAreNotKept) {
  RecordingServer server;
  QUFileTransferHandler handler(&server, 0, "127.0.0.1");
  ASSERT_EQ(0, handler.InitFileReceiver());
  handler.ReserveTransfer(BString("127.0.0.1"), 3, 1);
  SendOneFile(handler, "g.xml");
  if (HasFatalFailure()) return;
  handler.Shutdown();
  EXPECT_NE(0, access(fHome.File("data/K3T8WQ1ZP5.dravo/Quorvel/11/" + QUJobFilePrefix(3, 1) + "g.xml").c_str(), F_OK));
}

// Two frames' files in flight never meet, whatever names their peers send:
// a peer that sends the names of another frame's files (here a frame whose
// job is gone, whose files are then removed) leaves that frame's files as
// they came.
TEST_F(HandlerTest, FilesOfTwoFramesInFlightKeepApartWhateverTheirNames) {
  RecordingServer server;
  QUEntry* first = Received(Scene("s.dv3"), 1, 9, "127.0.0.1");
  const int id = server.AddNewEntry(first, false);
  QUFrameTask* task = first->mFrameRange.Task(1);
  ASSERT_NE(nullptr, task);
  task->SetRunning();
  task->mEntry = first;
  task->mEntryID = id;
  QUFileTransferHandler handler(&server, 0, "127.0.0.1");
  ASSERT_EQ(0, handler.InitFileReceiver());
  handler.ReserveTransfer(BString("127.0.0.1"), id, 1);
  SendOneFile(handler, "s 2.xml");
  if (HasFatalFailure()) return;
  // The frame's files are handed over on the handler's thread: they are
  // read once it has ended.
  handler.Shutdown();
  ASSERT_EQ(1, task->mRenderFiles.GetCount());
  BString keptName;
  task->mRenderFiles[0].GetFileName(&keptName, true);
  const std::string kept = std::string("data/K3T8WQ1ZP5.dravo/Quorvel/11/") + keptName.c_str();
  EXPECT_EQ("ab", fHome.ReadFile(kept));
  // The same name for another frame (one of another job), with other bytes.
  QUFileTransferHandler next(&server, 0, "127.0.0.1");
  ASSERT_EQ(0, next.InitFileReceiver());
  next.ReserveTransfer(BString("127.0.0.1"), id + 7, 1);
  const int fd = Connect(next.BoundPort());
  ASSERT_GE(fd, 0);
  {
    QUSocketStream stream(fd, 3.0);
    const std::string script = std::string("\x02\xBE\x01", 3) + Frame("s 2.xml", "XYZ") + U32(3) + "XYZ" + U32(0);
    stream.Write(script.data(), script.size());
    char answers[4];
    EXPECT_EQ(4u, stream.Read(answers, 4));
    stream.Write("\x02", 1);
    char byte;
    EXPECT_EQ(0u, stream.Read(&byte, 1));
  }
  next.Shutdown();
  EXPECT_EQ("ab", fHome.ReadFile(kept));
}

// Idle connections from one outside host keep at most their share of the
// transfer port: each newcomer of that host closes the host's longest idle
// one, a connection in the middle of a conversation is never closed for
// it, and another host and this machine still get in. (Needs the address
// of another host, as in its own network namespace.)
TEST_F(HandlerTest, AnOutsideHostsIdleConnectionsKeepOnlyItsShare) {
  const char kOther[] = "192.0.2.1";
  {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, kOther, &a.sin_addr);
    const bool usable = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (!usable) GTEST_SKIP() << "no address " << kOther << " for another host";
  }
  RecordingServer server;
  QUFileTransferHandler handler(&server, 0, "");
  ASSERT_EQ(0, handler.InitFileReceiver());
  const int port = handler.BoundPort();
  auto settle = [&](size_t want) {
    for (int i = 0; i < 200 && handler.ConnectionCount() != want; ++i) usleep(10000);
    return handler.ConnectionCount();
  };
  // A conversation of that host under way: the kind byte of a final image
  // and two bytes of its eight-byte header; the queue waits for the rest.
  const int busy = QUConnectTcp("127.0.0.1", port, kOther, 2.0);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(3, write(busy, "\x01\x00\x00", 3));
  EXPECT_EQ(1u, settle(1));
  // Under way once the queue has its kind byte.
  for (int i = 0; i < 1000 && handler.BusyCount() != 1; ++i) usleep(10000);
  ASSERT_EQ(1u, handler.BusyCount());
  // The idle ones are taken in the order they come, each the newest.
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) {
    const int fd = QUConnectTcp("127.0.0.1", port, kOther, 2.0);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  EXPECT_EQ(QUFileTransferHandler::kMaxConnectionsPerPeer, settle(QUFileTransferHandler::kMaxConnectionsPerPeer));
  // The first idle ones were closed; the busy one and the last stay.
  auto closedByQueue = [](int fd) {
    pollfd p = {fd, POLLIN, 0};
    char byte;
    return poll(&p, 1, 2000) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
  };
  EXPECT_TRUE(closedByQueue(idle.front()));
  pollfd p = {busy, POLLIN, 0};
  EXPECT_EQ(0, poll(&p, 1, 200)) << "the conversation under way was kept";
  // This machine gets in beside them.
  const int local = QUConnectTcp("127.0.0.1", port, "", 2.0);
  ASSERT_GE(local, 0);
  EXPECT_EQ(QUFileTransferHandler::kMaxConnectionsPerPeer + 1, settle(QUFileTransferHandler::kMaxConnectionsPerPeer + 1));
  close(local);
  for (int fd : idle) close(fd);
  close(busy);
  handler.Shutdown();
  EXPECT_EQ(0u, handler.ConnectionCount());
}

// ---- the command server ---------------------------------------------------------------------------

std::string Call(const std::string& method, const std::string& params = std::string()) {
  return "<?xml version=\"1.0\"?><methodCall><methodName>" + method + "</methodName><params>" + params +
         "</params></methodCall>";
}
std::string Int(int v) { return "<param><value><i4>" + std::to_string(v) + "</i4></value></param>"; }
std::string Str(const std::string& v) { return "<param><value><string>" + v + "</string></value></param>"; }

class CommandsTest : public qutest::QueueTest {
 protected:
  void SetUp() override {
    qutest::QueueTest::SetUp();
    fCommands.SetBindAddress("127.0.0.1");
    ASSERT_TRUE(fCommands.DoBegin());
  }
  std::string Run(const std::string& body, const std::string& caller = "127.0.0.1") {
    return fCommands.ExecuteFrom(caller, body);
  }
  RecordingServer fServer;
  QUServerCommands fCommands{&fServer, 0};
};

TEST_F(CommandsTest, GetInfoOfAnEmptyQueueWithBothFlagsOff) {
  fServer.SetLocalLaunching(false);
  fServer.SetRemoteLaunching(false);
  const std::string response = Run(Call("GetInfo"));
  EXPECT_NE(std::string::npos,
            response.find("&lt;queueInfo&gt;&lt;launchLocal&gt;0&lt;/launchLocal&gt;&lt;launchRemote&gt;0&lt;/"
                          "launchRemote&gt;&lt;/queueInfo&gt;"))
      << response;
  EXPECT_EQ("<queueInfo><launchLocal>0</launchLocal><launchRemote>0</launchRemote></queueInfo>",
            std::string(QUQueueInfoText(&fServer).c_str()));
}

TEST_F(CommandsTest, GetInfoEscapesTextsAndTheClientGetsThemBack) {
  QUEntry* e = Job(Scene("a<b>&c.pz3"), 1, 3);
  ASSERT_GT(fServer.AddNewEntry(e, false), 0);
  const BString info = QUQueueInfoText(&fServer);
  EXPECT_NE(nullptr, strstr(info.c_str(), "a&lt;b&gt;&amp;c.pz3</cmdString>"));
  EXPECT_NE(nullptr, strstr(QUUnescapeInfoText(info).c_str(), "a<b>&c.pz3</cmdString>"));
}

// A job submitted without an output file (the queue client sends none)
// writes its frames where a job file's job without one does: outside the
// queue temporary folder, which every start and end of the queue empties,
// so the rendered frames outlive the run.
TEST_F(CommandsTest, AJobWithoutAnOutputFileKeepsItsFramesAcrossTheQueuesClearing) {
  BPath::UseAppGroupForTempFolder("K3T8WQ1ZP5.dravo");
  // The group setting is process-wide: later tests expect the plain folder.
  struct ForgetGroup {
    ~ForgetGroup() { BPath::UseAppGroupForTempFolder(""); }
  } forgetGroup;
  const std::string answer =
      Run(Call("NewQueueEntry", Str(Scene("s.dv3")) + Str("d") + Int(1) + Int(2) + Int(1) + Int(64) + Int(48)));
  ASSERT_EQ(std::string::npos, answer.find("faultCode")) << answer;
  QUEntry* e = fServer.FirstEntry();
  ASSERT_NE(nullptr, e);
  BPath expected = BPath::TempPath(nullptr);
  expected.AppendPath("queueRender.png", BPath::kPosixPath, true);
  EXPECT_STREQ(expected.GetFullPath(), e->mOutputFile.GetFullPath());
  std::vector<std::string> frames;
  for (int frame : {1, 2}) {
    frames.push_back(QUFrameOutputPath(e->mOutputFile, frame).GetFullPath());
    std::ofstream(frames.back()) << "picture " << frame;
  }
  fServer.ClearTemp();
  for (const std::string& f : frames) EXPECT_EQ(0, access(f.c_str(), F_OK)) << f << " was deleted";
}

TEST_F(CommandsTest, LocalControlAnswersOnlyThisMachine) {
  fServer.SetQueueSuspended(false);
  Run(Call("SuspendResumeQueue", Int(0)), "192.0.2.7");
  EXPECT_FALSE(fServer.QueueSuspended());
  EXPECT_TRUE(fServer.Logged("only programs on this machine"));
  Run(Call("SuspendResumeQueue", Int(0)));
  EXPECT_TRUE(fServer.QueueSuspended());
  EXPECT_NE(std::string::npos, Run(Call("QueueIsSuspended")).find("<i4>1</i4>"));
  Run(Call("SuspendResumeQueue", Int(1)), "::1");
  EXPECT_FALSE(fServer.QueueSuspended());
  EXPECT_NE(std::string::npos, Run(Call("Hello")).find("Hi, client."));
}

// Every call refused for a caller on another machine is a fault that says
// why, never an answer that looks like success.
TEST_F(CommandsTest, CallsFromAnotherMachineAreRefusedWithAFault) {
  const std::string job =
      Str(Scene("s.dv3")) + Str("d") + Int(1) + Int(2) + Int(1) + Int(64) + Int(48) + Str(fHome.File("o.png"));
  const struct {
    const char* method;
    std::string params;
  } cases[] = {
      {"Hello", ""},
      {"BringToFront", ""},
      {"NewQueueEntry", job},
      {"QueueIsSuspended", ""},
      {"SuspendResumeQueue", Int(0)},
      {"SuspendResumeQueueEntry", Int(1) + Int(0)},
      {"GetInfo", ""},
      {"SetLocalLaunching", Int(0)},
      {"SetRemoteLaunching", Int(0)},
      {"system.listMethods", ""},
      {"system.methodHelp", Str("Hello")},
  };
  for (const auto& c : cases) {
    const std::string answer = Run(Call(c.method, c.params), "192.0.2.7");
    EXPECT_NE(std::string::npos, answer.find("faultCode")) << c.method << ": " << answer;
    EXPECT_NE(std::string::npos, answer.find("only programs on this machine may call it")) << c.method << ": " << answer;
  }
  EXPECT_TRUE(fServer.LocalLaunching());
  EXPECT_TRUE(fServer.RemoteLaunching());
  // This machine still gets the methods and their help.
  const std::string methods = Run(Call("system.listMethods"));
  EXPECT_NE(std::string::npos, methods.find("<value>ServerAvailable</value>")) << methods;
  EXPECT_NE(std::string::npos, methods.find("<value>system.methodHelp</value>")) << methods;
  EXPECT_NE(std::string::npos, Run(Call("system.methodHelp", Str("BringToFront"))).find("Bring queue to front"));
}

// An integer outside 32 bits is refused, not wrapped into another number.
TEST_F(CommandsTest, IntegersOutsideThirtyTwoBitsAreRefused) {
  const std::string tooBig = "<param><value><i4>99999999999</i4></value></param>";
  const std::string answer =
      Run(Call("NewQueueEntry", Str(Scene("s.dv3")) + Str("d") + tooBig + Int(2) + Int(1) + Int(64) + Int(48)));
  EXPECT_NE(std::string::npos, answer.find("faultCode")) << answer;
  EXPECT_NE(std::string::npos, answer.find("99999999999 is outside the 32-bit range")) << answer;
  EXPECT_EQ(std::string::npos,
            Run(Call("SetLocalLaunching", "<param><value><int> -2147483648</int></value></param>")).find("faultCode"));
  std::string why;
  EXPECT_FALSE(BXmlRpcTextUsable("<value><int>-2147483649</int></value>", &why));
  EXPECT_TRUE(BXmlRpcTextUsable("<value><i4>2147483647</i4></value><string>&lt;i4&gt;9e99</string>", &why));
}

// A damaged base64 value made the library read through a null pointer: the
// queue died on one request. No call of the protocol carries base64.
TEST_F(CommandsTest, Base64ValuesAreRefusedBeforeTheLibraryReadsThem) {
  for (const std::string value : {"<base64/>aGZs", "<base64>aGZs", "<base64>aGVsbG8=</base64>"}) {
    const std::string answer = Run(Call("SetLocalLaunching", "<param><value>" + value + "</value></param>"));
    EXPECT_NE(std::string::npos, answer.find("base64 values are not taken")) << value << ": " << answer;
  }
  EXPECT_TRUE(fServer.LocalLaunching());
}

TEST_F(CommandsTest, ServerAvailableComparesTheVersion) {
  EXPECT_NE(std::string::npos, Run(Call("ServerAvailable", Str("B") + Str("11.3.819"))).find("<i4>0</i4>"));
  EXPECT_FALSE(fServer.Logged("Available message"));
  Run(Call("ServerAvailable", Str("B") + Str("11.3.818")));
  EXPECT_TRUE(fServer.Logged("Available message from 127.0.0.1"));
}

TEST_F(CommandsTest, RequestRemoteQueueEntryNeedsAFreeProcess) {
  const std::string request =
      Call("RequestRemoteQueueEntry", Str("/their/scene.pz3") + Str("doc") + Int(4) + Int(9) + Int(64) + Int(48) + Int(2));
  EXPECT_NE(std::string::npos, Run(request).find("<i4>-1</i4>"));
  EXPECT_EQ(nullptr, fServer.FirstEntry());
  fServer.SetNumAvailableLocalProcs(1);
  EXPECT_NE(std::string::npos, Run(request, "198.51.100.4").find("<i4>1</i4>"));
  ASSERT_NE(nullptr, fServer.FirstEntry());
  EXPECT_EQ(0u, fServer.NumAvailableLocalProcs());
  QUEntry* e = fServer.FirstEntry();
  EXPECT_TRUE(e->mIsRemoted);
  EXPECT_STREQ("198.51.100.4", e->mRemoteHost.c_str());
  EXPECT_EQ(9, e->mRemoteEntryID);
  // A parameter of the wrong type is a fault that leaves the slot free.
  fServer.GiveBackLocalRenderSlot(e->mFrameRange.Task(4));
  const std::string wrong =
      Call("RequestRemoteQueueEntry", Str("s") + Str("d") + Str("four") + Int(9) + Int(64) + Int(48) + Int(2));
  EXPECT_NE(std::string::npos, Run(wrong).find("faultCode"));
  EXPECT_EQ(1u, fServer.NumAvailableLocalProcs());
  // Transfers are reserved only for the queue that handed the job over.
  EXPECT_NE(std::string::npos, Run(Call("ReserveTransferThread", Int(0) + Int(4)), "203.0.113.9").find("<i4>0</i4>"));
}

// A transfer reserved for entry ID 0 belongs to the job most recently taken
// from another queue, wherever the list has moved it since: the completion of
// a frame of this queue's own job puts taken jobs first.
TEST_F(CommandsTest, ATransferForEntryZeroFindsTheLastTakenJobAfterTheListIsSorted) {
  QUEntry* own = Job(Scene("own.dv3"), 1, 3);
  ASSERT_EQ(1, fServer.AddNewEntry(own, false));
  fServer.SetNumAvailableLocalProcs(1);
  const std::string request =
      Call("RequestRemoteQueueEntry", Str("/their/scene.dv3") + Str("doc") + Int(4) + Int(9) + Int(64) + Int(48) + Int(2));
  ASSERT_NE(std::string::npos, Run(request, "198.51.100.4").find("<i4>2</i4>"));
  fServer.CleanupEntriesOrder();
  ASSERT_EQ(2, fServer.FirstEntry()->mID);
  ASSERT_EQ(1, fServer.LastEntry()->mID);
  Run(Call("ReserveTransferThread", Int(0) + Int(4)), "198.51.100.4");
  EXPECT_TRUE(fServer.Logged("using the last received ID instead"));
  EXPECT_FALSE(fServer.Logged("Unable to find required Entry."));
  // Once its files are reserved, a second reservation of the frame is refused
  // as one for that job.
  fServer.FirstEntry()->mFrameRange.Task(4)->mFilesReady = true;
  Run(Call("ReserveTransferThread", Int(0) + Int(4)), "198.51.100.4");
  EXPECT_TRUE(fServer.Logged("the files of frame 4 came already"));
  EXPECT_FALSE(fServer.Logged("Unable to find required Entry."));
}

// "Accept Jobs from Network" switched off after the queue offered itself:
// the frame that comes for the offer is declined and the render slot stays
// free; switched on again, the next queue's frame is taken.
TEST_F(CommandsTest, AFrameThatComesAfterAcceptingWasSwitchedOffIsDeclined) {
  fServer.SetNumAvailableLocalProcs(1);
  fServer.SetAcceptRemote(false);
  const std::string first =
      Call("RequestRemoteQueueEntry", Str("/their/alpha.pz3") + Str("doc") + Int(2) + Int(5) + Int(64) + Int(48) + Int(2));
  EXPECT_NE(std::string::npos, Run(first, "198.51.100.4").find("<i4>-1</i4>"));
  EXPECT_EQ(nullptr, fServer.FirstEntry());
  EXPECT_EQ(1u, fServer.NumAvailableLocalProcs());
  EXPECT_TRUE(fServer.Logged("Frame 2 from 198.51.100.4 is declined: this queue does not accept jobs from the network."));
  fServer.SetAcceptRemote(true);
  const std::string second =
      Call("RequestRemoteQueueEntry", Str("/their/beta.pz3") + Str("doc") + Int(3) + Int(6) + Int(64) + Int(48) + Int(2));
  EXPECT_NE(std::string::npos, Run(second, "198.51.100.5").find("<i4>1</i4>"));
  ASSERT_NE(nullptr, fServer.FirstEntry());
  EXPECT_STREQ("198.51.100.5", fServer.FirstEntry()->mRemoteHost.c_str());
  EXPECT_EQ(nullptr, fServer.FirstEntry()->mNext);
  EXPECT_EQ(0u, fServer.NumAvailableLocalProcs());
}

TEST_F(CommandsTest, WithAFarmKeyQueueCallsNeedTheirTag) {
  std::string key;
  ASSERT_TRUE(QUParseFarmKey(QUMakeFarmKey(), &key));
  fServer.SetFarmKeyBytes(key);
  fServer.SetNumAvailableLocalProcs(1);
  XmlRpc::XmlRpcValue p;
  p[0] = std::string("/s.pz3");
  p[1] = std::string("d");
  p[2] = 2;
  p[3] = 5;
  p[4] = 64;
  p[5] = 48;
  p[6] = 2;
  const std::string plain = Str("/s.pz3") + Str("d") + Int(2) + Int(5) + Int(64) + Int(48) + Int(2);
  // A refused call is a fault that says why, never an answer.
  const std::string untagged = Run(Call("RequestRemoteQueueEntry", plain));
  EXPECT_NE(std::string::npos, untagged.find("faultCode")) << untagged;
  EXPECT_NE(std::string::npos, untagged.find("no farm key tag")) << untagged;
  EXPECT_TRUE(fServer.Logged("no farm key tag"));
  const std::string tag = QUMakeCallTag(key, "RequestRemoteQueueEntry", p, 7, time(nullptr),
                                        QUCallTarget("127.0.0.1", fCommands.BoundPort()));
  // The same call made for another queue is refused here.
  const std::string elsewhere = QUMakeCallTag(key, "RequestRemoteQueueEntry", p, 7, time(nullptr),
                                              QUCallTarget("127.0.0.9", fCommands.BoundPort()));
  EXPECT_NE(std::string::npos,
            Run(Call("RequestRemoteQueueEntry", plain + Str(elsewhere))).find("wrong farm key tag"));
  const std::string tagged = Call("RequestRemoteQueueEntry", plain + Str(tag));
  EXPECT_NE(std::string::npos, Run(tagged).find("<i4>1</i4>"));
  fServer.GiveBackLocalRenderSlot(fServer.FirstEntry()->mFrameRange.Task(2));
  EXPECT_NE(std::string::npos, Run(tagged).find("replayed farm key tag"));
  EXPECT_TRUE(fServer.Logged("replayed farm key tag"));
}

TEST_F(CommandsTest, AResultForAFrameNotOutIsRefused) {
  Run(Call("RemotedEntryComplete", Int(42) + Int(1) + Int(0)));
  EXPECT_TRUE(fServer.Logged("Entry not found, entry:  42"));
  QUEntry* e = Job(Scene("s.pz3"), 1, 2);
  const int id = fServer.AddNewEntry(e, false);
  Run(Call("RemotedEntryComplete", Int(id) + Int(1) + Int(0)));
  EXPECT_TRUE(fServer.Logged("Frame not found, frame:  1"));
  EXPECT_NE(kQUTaskDone, e->mFrameRange.Task(1)->mState);
}

// A queue answers whether it still has a frame another queue handed it:
// yes only for that queue's own hand-off of that frame (its address, its
// job there), no for anything else.
TEST_F(CommandsTest, AQueueSaysWhetherItStillHasAHandedFrame) {
  fServer.SetNumAvailableLocalProcs(1);
  const int id = fServer.AcceptRemoteFrame("/their/s.pz3", "doc", 3, 8, 64, 48, 2, "127.0.0.7");
  ASSERT_GT(id, 0);
  const struct {
    const char* what;
    int entry, frame, requester;
    const char* caller;
    const char* answer;
  } cases[] = {
      {"the frame handed over", id, 3, 8, "127.0.0.7", "<i4>1</i4>"},
      {"another frame", id, 4, 8, "127.0.0.7", "<i4>0</i4>"},
      {"another job of the caller", id, 3, 9, "127.0.0.7", "<i4>0</i4>"},
      {"another caller", id, 3, 8, "127.0.0.8", "<i4>0</i4>"},
      {"no such entry", id + 1, 3, 8, "127.0.0.7", "<i4>0</i4>"},
  };
  for (const auto& c : cases) {
    const std::string answer =
        Run(Call("RemotedEntryHeld", Int(c.entry) + Int(c.frame) + Int(c.requester)),
            c.caller);
    EXPECT_NE(std::string::npos, answer.find(c.answer)) << c.what << ": " << answer;
  }
  // A job of this queue's own is no frame handed over.
  QUEntry* own = Job(Scene("s.pz3"), 1, 2);
  const int ownId = fServer.AddNewEntry(own, false);
  EXPECT_NE(std::string::npos, Run(Call("RemotedEntryHeld", Int(ownId) + Int(1) + Int(0)))
                                   .find("<i4>0</i4>"));
}

// ---- discovery and hand-off -------------------------------------------------------------------

BNetworkMessage Query(uint32_t type, const char* text) {
  BNetworkMessage m;
  memset(&m, 0, sizeof m);
  m.type = type;
  m.parameter = kQUCommandPort;
  snprintf(m.text, sizeof m.text, "%s", text);
  return m;
}

TEST_F(CommandsTest, DiscoveryIsAnsweredOnlyToTheQuerysSource) {
  fServer.SetNumAvailableLocalProcs(1);
  const uint32_t source = (10u << 24) | 5;
  BString address;
  struct {
    const char* what;
    BNetworkMessage message;
    uint32_t source;
    bool answered;
  } cases[] = {
      {"a query", Query(678, "Looking For Queue:99"), source, true},
      {"another type", Query(679, "Looking For Queue:99"), source, false},
      {"its own broadcast", Query(678, "Looking For Queue:0"), source, false},
      {"no source", Query(678, "Looking For Queue:99"), 0, false},
      {"a broadcast source", Query(678, "Looking For Queue:99"), 0xFFFFFFFFu, false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.answered, fServer.DiscoveryAnswerAddress(c.message, c.source, &address)) << c.what;
  }
  ASSERT_TRUE(fServer.DiscoveryAnswerAddress(cases[0].message, source, &address));
  EXPECT_STREQ("10.0.0.5", address.c_str());  // not the address written inside
  fServer.SetQueueSuspended(true);
  EXPECT_FALSE(fServer.DiscoveryAnswerAddress(cases[0].message, source, &address));
  fServer.SetQueueSuspended(false);
  ASSERT_GT(fServer.AddNewEntry(Job(Scene("q.pz3"), 1, 1), false), 0);
  EXPECT_FALSE(fServer.DiscoveryAnswerAddress(cases[0].message, source, &address));  // its own job first
}

// A job-file connection names no frame: it belongs to the last transfer its
// queue reserved here. So while a frame handed over by one queue waits for
// its files, this queue takes no second frame, from that queue or another,
// and answers no discovery query; the waiting frame's reservation is the
// sender's only one. Once that job is gone, frames are taken again.
TEST_F(CommandsTest, AFrameWaitingForItsFilesIsTheOnlyOneTakenFromOtherQueues) {
  fServer.SetNumAvailableLocalProcs(1);
  const std::string alpha =
      Call("RequestRemoteQueueEntry", Str("/their/alpha.dv3") + Str("doc") + Int(4) + Int(9) + Int(64) + Int(48) + Int(2));
  const std::string beta =
      Call("RequestRemoteQueueEntry", Str("/their/beta.dv3") + Str("doc") + Int(5) + Int(10) + Int(64) + Int(48) + Int(2));
  ASSERT_NE(std::string::npos, Run(alpha, "198.51.100.4").find("<i4>1</i4>"));
  QUEntry* first = fServer.FirstEntry();
  ASSERT_NE(nullptr, first);
  QUFrameTask* waiting = first->mFrameRange.Task(4);
  ASSERT_NE(nullptr, waiting);
  EXPECT_EQ(kQUTaskRunning, waiting->mState);
  EXPECT_FALSE(waiting->mFilesReady);
  const BNetworkMessage query = Query(678, "Looking For Queue:99");
  BString address;
  for (const char* sender : {"198.51.100.4", "198.51.100.5"}) {
    EXPECT_NE(std::string::npos, Run(beta, sender).find("<i4>-1</i4>")) << sender;
    EXPECT_FALSE(fServer.DiscoveryAnswerAddress(query, (198u << 24) | (51u << 16) | (100u << 8) | 4u, &address));
  }
  EXPECT_EQ(first, fServer.FirstEntry());
  EXPECT_EQ(nullptr, first->mNext);
  EXPECT_EQ(0u, fServer.NumAvailableLocalProcs());
  fServer.RemoveEntry(first, true);
  EXPECT_TRUE(fServer.DiscoveryAnswerAddress(query, (198u << 24) | (51u << 16) | (100u << 8) | 4u, &address));
  EXPECT_NE(std::string::npos, Run(beta, "198.51.100.4").find("<i4>2</i4>"));
  ASSERT_NE(nullptr, fServer.FirstEntry());
  EXPECT_EQ(10, fServer.FirstEntry()->mRemoteEntryID);
}

// Frame of job id, as a hand-off to host leaves it: running, out with
// host (where it has hostEntryId, when that is given). Null when the job
// has no such frame.
QUFrameTask* HandOut(QUEntry* job, int id, int frame, const char* host, int hostEntryId = -1) {
  QUFrameTask* t = job->mFrameRange.Task(frame);
  if (t == nullptr) return nullptr;
  t->SetRunning();
  t->mEntry = job;
  t->mEntryID = id;
  t->mHost = host;
  if (hostEntryId >= 0) t->mHostEntryID = hostEntryId;
  job->AddRemoteTask(t);
  return t;
}

class HandOffTest : public qutest::QueueTest {
 protected:
  void SetUp() override {
    qutest::QueueTest::SetUp();
    ASSERT_EQ(0, s.InitServer());
    QUEntry* e = Job(Scene("a.dv3"), 1, 2);
    fId = s.AddNewEntry(e, false);
    s.SetLocalLaunching(false);
    s.DoPulse();
    ASSERT_EQ(e, s.HandOffEntry());
    ASSERT_GE(s.AvailabilityWanted(), 1);
  }
  void TearDown() override { s.Shutdown(); }
  // A one-frame job of another scene named a.dv3, in a folder of its own;
  // its id in *id.
  QUEntry* SameNamedJob(int* id) {
    mkdir(fHome.File("other").c_str(), 0700);
    fHome.WriteFile("other/a.dv3", "scene\n");
    QUEntry* same = Job(fHome.File("other/a.dv3"), 1, 1);
    *id = s.AddNewEntry(same, false);
    return same;
  }
  // Frame of the job out with 127.0.0.9, its image on its way here (null
  // when that cannot be).
  QUFrameTask* HandOutWithImageArriving(int frame) {
    QUEntry* e = s.GetEntryByID(fId);
    QUFrameTask* t = e != nullptr ? HandOut(e, fId, frame, "127.0.0.9") : nullptr;
    if (t == nullptr || !s.FinalImageArriving(fId, frame, BString("127.0.0.9"))) return nullptr;
    return t;
  }
  RecordingServer s;
  int fId = 0;
};

TEST_F(HandOffTest, TheFirstOfferIsTakenAndAFailedHandOffLooksAgain) {
  // Nobody listens on 127.0.0.2's command port: the hand-off fails.
  EXPECT_TRUE(s.OnAvailable(BString("127.0.0.2")));
  EXPECT_TRUE(s.HandOffInProgress());
  EXPECT_FALSE(s.OnAvailable(BString("127.0.0.3")));
  EXPECT_TRUE(s.Logged(" ...availability REJECTED from 127.0.0.3"));
  qutest::DrainOffer(s);
  EXPECT_FALSE(s.HandOffInProgress());
  EXPECT_EQ(1, s.AvailabilityWanted());
  EXPECT_EQ(kQUTaskWaiting, s.GetEntryByID(fId)->mFrameRange.Task(1)->mState);
}

TEST_F(HandOffTest, AnAcceptedOfferWhoseJobWentAwayStillEndsTheHandOff) {
  EXPECT_TRUE(s.OnAvailable(BString("127.0.0.2")));
  // The job finished (or went) before the hand-off event came.
  s.ClearHandOffEntry(s.GetEntryByID(fId));
  qutest::DrainOffer(s);
  EXPECT_FALSE(s.HandOffInProgress());
}

// A frame's files are named after its scene file and number. While frame 1
// of the job of a.dv3 is prepared for another queue (its files not yet
// sent), no other job's frame 1 of a scene named a (in any folder, written
// the way any machine writes paths) is taken from another queue or rendered
// here; other frames and other names are, and so is that frame once the
// files have gone.
TEST_F(HandOffTest, AFrameWhoseFilesWouldTakeTheNamesOfAnotherJobsWaits) {
  QUEntry* e = s.GetEntryByID(fId);
  QUFrameTask* t = HandOut(e, fId, 1, "127.0.0.9", 4);
  const struct {
    const char* scene;
    int frame, pathStyle;
    bool taken;
  } cases[] = {
      {"/their/a.dv3", 1, 2, false},       {"C:\\shots\\a.dv3", 1, 1, false}, {"/their/a.dvz", 1, 2, false},
      {"/their/a.dv3", 2, 2, true},        {"/their/b.dv3", 1, 2, true},       {"/their/ab.dv3", 1, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scene) + " frame " + std::to_string(c.frame));
    const int id = s.AcceptRemoteFrame(c.scene, "doc", c.frame, 8, 64, 48, c.pathStyle, "127.0.0.7");
    EXPECT_EQ(c.taken, id > 0);
    if (id > 0) s.RemoveEntry(id, true);
  }
  EXPECT_EQ(3, s.CountLogged("Frame 1 from 127.0.0.7 is declined: frame 1 of queue entry id 1, whose scene has the "
                             "same file name"));
  EXPECT_EQ(1u, s.NumAvailableLocalProcs());

  int sameId = 0;
  QUEntry* same = SameNamedJob(&sameId);
  EXPECT_FALSE(s.RunNextFrameLocal(same));
  EXPECT_FALSE(s.RunNextFrameLocal(same));
  EXPECT_EQ(1, s.CountLogged("Frame 1 of queue entry id " + std::to_string(sameId) + " waits before it is rendered"));
  EXPECT_EQ(kQUTaskWaiting, same->mFrameRange.Task(1)->mState);

  t->mFilesSent = true;
  EXPECT_TRUE(s.RunNextFrameLocal(same));
}

// A job removed while its frame 1 renders here: the render goes on to its
// end and then removes the frame's files by their names. Until it has
// ended, no other job's frame 1 of a scene named a is taken from another
// queue, handed out or rendered here (its files would be removed under
// it); other frames and other names are, and so is that frame afterwards.
TEST_F(HandOffTest, TheFrameOfARemovedJobStillRenderingKeepsItsNamesUntilItsRenderEnds) {
  QUEntry* e = s.GetEntryByID(fId);
  QUFrameTask* rendering = e->mFrameRange.Task(1);
  // As a frame given out to render here has them.
  rendering->mEntry = e;
  rendering->mEntryID = fId;
  const QUFrameTaskId renderingId = rendering->Id();
  s.SetCurrentRunningFrameTask(rendering);
  s.RemoveEntry(fId, true);
  ASSERT_EQ(nullptr, s.GetEntryByID(fId));
  const struct {
    const char* scene;
    int frame;
    bool taken;
  } cases[] = {{"/their/a.dv3", 1, false}, {"/their/a.dv3", 2, true}, {"/their/b.dv3", 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scene) + " frame " + std::to_string(c.frame));
    const int id = s.AcceptRemoteFrame(c.scene, "doc", c.frame, 8, 64, 48, 2, "127.0.0.7");
    EXPECT_EQ(c.taken, id > 0);
    if (id > 0) s.RemoveEntry(id, true);
  }
  EXPECT_EQ(1, s.CountLogged("Frame 1 from 127.0.0.7 is declined: frame 1 of queue entry id " + std::to_string(fId) +
                             ", whose scene has the same file name"));

  int sameId = 0;
  QUEntry* same = SameNamedJob(&sameId);
  EXPECT_FALSE(s.RunNextFrameLocal(same));
  EXPECT_EQ(1, s.CountLogged("Frame 1 of queue entry id " + std::to_string(sameId) + " waits before it is rendered"));
  EXPECT_EQ(kQUTaskWaiting, same->mFrameRange.Task(1)->mState);

  s.ClearCurrentRunningFrameTask(renderingId);
  EXPECT_TRUE(s.RunNextFrameLocal(same));
}

// A send of a frame's files to another queue, held at its start until the
// test lets it go, as a slow network holds it. It lives as long as the
// program: the sending thread reads it until it has woken.
struct HeldSend {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, released = false;
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
};
HeldSend gHeldSend;
void HoldSend(const QUFrameTaskId&) {
  std::unique_lock<std::mutex> lock(gHeldSend.mutex);
  gHeldSend.started = true;
  gHeldSend.changed.notify_all();
  gHeldSend.changed.wait(lock, [] { return gHeldSend.released; });
}

// A job removed while its frame 1's files are on their way to another
// queue: the send goes on to its end and then removes the frame's files by
// their names. Until it has ended, no other job's frame 1 of a scene named
// a is taken from another queue or rendered here; other frames are, and so
// is that frame afterwards.
TEST_F(HandOffTest, AFrameOfARemovedJobStillBeingSentKeepsItsNamesUntilTheSendEnds) {
  QUServer::smBeforeSendingFrameFiles = HoldSend;
  // Whatever fails below, the send is let go before the queue shuts down
  // (which waits for it).
  struct LetGo {
    ~LetGo() {
      gHeldSend.Release();
      QUServer::smBeforeSendingFrameFiles = nullptr;
    }
  } letGo;
  QUEntry* e = s.GetEntryByID(fId);
  // Nobody listens on 127.0.0.9: the send, once let go, fails.
  QUFrameTask* t = HandOut(e, fId, 1, "127.0.0.9", 4);
  ASSERT_TRUE(s.ReserveFileTransferThread(t, QUServer::kTransferSend));
  {
    std::unique_lock<std::mutex> lock(gHeldSend.mutex);
    ASSERT_TRUE(gHeldSend.changed.wait_for(lock, std::chrono::seconds(30), [] { return gHeldSend.started; }));
  }
  s.RemoveEntry(fId, true);
  ASSERT_EQ(nullptr, s.GetEntryByID(fId));

  const struct {
    int frame;
    bool taken;
  } cases[] = {{1, false}, {2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("frame " + std::to_string(c.frame));
    const int id = s.AcceptRemoteFrame("/their/a.dv3", "doc", c.frame, 8, 64, 48, 2, "127.0.0.7");
    EXPECT_EQ(c.taken, id > 0);
    if (id > 0) s.RemoveEntry(id, true);
  }
  int sameId = 0;
  QUEntry* same = SameNamedJob(&sameId);
  EXPECT_FALSE(s.RunNextFrameLocal(same));
  EXPECT_EQ(1, s.CountLogged("Frame 1 of queue entry id " + std::to_string(sameId) + " waits before it is rendered"));

  gHeldSend.Release();
  bool ended = false;
  for (int i = 0; i < 3000 && !ended; ++i) {
    ended = s.Logged("File transfer to 127.0.0.9 failed; frame 1 waits again.");
    if (!ended) usleep(10000);
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(s.RunNextFrameLocal(same));
}

TEST_F(HandOffTest, AFrameOutWithAQueueThatIsFreeAgainWaitsAgain) {
  QUEntry* e = s.GetEntryByID(fId);
  QUFrameTask* t = HandOut(e, fId, 2, "127.0.0.9", 4);
  EXPECT_TRUE(s.FinalImageExpected(fId, 2, BString("127.0.0.9")));
  EXPECT_FALSE(s.FinalImageExpected(fId, 2, BString("127.0.0.8")));
  EXPECT_FALSE(s.FinalImageExpected(fId, 1, BString("127.0.0.9")));
  s.OnAvailable(BString("127.0.0.9"));
  // Nothing rendered: the frame waits again without a failed try.
  EXPECT_EQ(kQUTaskWaiting, t->mState);
  EXPECT_EQ(0, t->mFailures);
  EXPECT_EQ(0, e->mRemoteTasks.GetCount());
  // Its late result is refused.
  s.RemotedFrameComplete(fId, 2, 0, BString("127.0.0.9"));
  EXPECT_NE(kQUTaskDone, t->mState);
  EXPECT_FALSE(s.FinalImageExpected(fId, 2, BString("127.0.0.9")));
}

// A queue that has sent a frame's image and result offers itself as soon as
// it is free: an offer that overtakes the result's settling here (the image
// still being written) must not take the frame back, or the frame is handed
// to that queue again and the old result settles the new hand-out.
TEST_F(HandOffTest, AnOfferThatOvertakesTheFramesResultLeavesTheFrameOut) {
  QUEntry* e = s.GetEntryByID(fId);
  QUFrameTask* t = HandOut(e, fId, 2, "127.0.0.9", 4);
  ASSERT_TRUE(s.FinalImageArriving(fId, 2, BString("127.0.0.9")));
  s.RemotedFrameComplete(fId, 2, 0, BString("127.0.0.9"));
  s.OnAvailable(BString("127.0.0.9"));
  EXPECT_FALSE(s.Logged("which is free again"));
  EXPECT_EQ(kQUTaskRunning, t->mState);
  EXPECT_TRUE(s.FinalImageExpected(fId, 2, BString("127.0.0.9")));
  EXPECT_EQ(1, e->mRemoteTasks.GetCount());
  // An offer from a queue that has nothing of the frame on its way still
  // takes back what is out with it.
  QUFrameTask* other = HandOut(e, fId, 1, "127.0.0.8", 5);
  s.OnAvailable(BString("127.0.0.8"));
  EXPECT_EQ(kQUTaskWaiting, other->mState);
  EXPECT_EQ(kQUTaskRunning, t->mState);
}

// The two minutes a handed frame's files have start when the parse here
// has them ready; until then the frame is not reclaimed at all. A transfer
// that then fails (nobody takes the files) is no failed try either.
TEST_F(HandOffTest, AHandedFramesWindowStartsWhenItsFilesAreReady) {
  // The entry is driven as the queue's window thread drives it: under the
  // entries lock, which the transfer thread takes to look at the frame.
  s.EnterEntriesCriticalSection();
  QUEntry* e = s.GetEntryByID(fId);
  QUFrameTask* t = HandOut(e, fId, 1, "127.0.0.9", 4);
  t->mHandedAt = 1000;  // accepted long ago; the parse is slow
  e->RequestLaunch(t);
  s.LeaveEntriesCriticalSection();
  ASSERT_EQ(t, e->LauncherTask());
  s.CheckHandedFrames(1000 + 10 * kQULateFilesSeconds);
  s.EnterEntriesCriticalSection();
  EXPECT_EQ(kQUTaskRunning, t->mState) << "reclaimed while still being prepared here";
  const int64_t ready = static_cast<int64_t>(time(nullptr));
  e->DoFileNamesReady(t);
  EXPECT_GE(t->mHandedAt, ready);
  EXPECT_EQ(nullptr, e->LauncherTask());
  s.LeaveEntriesCriticalSection();
  // Nobody listens at 127.0.0.9: the transfer fails, which it tells the
  // window thread by an event; handled, the frame waits.
  const auto running = [&] {
    s.EnterEntriesCriticalSection();
    const bool out = t->mState == kQUTaskRunning;
    s.LeaveEntriesCriticalSection();
    return out;
  };
  for (int i = 0; i < 500 && running(); ++i) {
    usleep(10000);
    qutest::Drain();
  }
  EXPECT_EQ(kQUTaskWaiting, t->mState);
  EXPECT_EQ(0, t->mFailures);
  EXPECT_TRUE(s.Logged("File transfer to 127.0.0.9 failed; frame 1 waits again"));
  EXPECT_FALSE(s.Logged("Render failed for frame 1"));
}

// The parse run reports a handed frame's files ready from its own thread;
// the window thread holds their names for sending only when it handles that
// report. Until then the frame is still being prepared: a peer's frame that
// would give the texture cache to its job is declined, and the frame's
// texture stays for its send.
TEST_F(HandOffTest, APeersFrameWaitsUntilAPreparedFramesFilesAreHeldForSending) {
  s.EnterEntriesCriticalSection();
  QUEntry* e = s.GetEntryByID(fId);
  QUFrameTask* t = HandOut(e, fId, 1, "127.0.0.9", 4);
  e->RequestLaunch(t);
  s.LeaveEntriesCriticalSection();
  ASSERT_EQ(t, e->LauncherTask());
  bool exists = false;
  const BPath temp = QUServerTempPath(true, &exists);
  ASSERT_TRUE(exists);
  const std::string cache = QUTextureCachePath(temp).GetFullPath();
  ASSERT_EQ(0, mkdir(cache.c_str(), 0700));
  const std::string texture = cache + "/wood.png.exr", assets = std::string(temp.GetFullPath()) + "/a 1.bom";
  std::ofstream(texture) << "texture";
  std::ofstream(assets) << texture << "\n";
  // As the launcher thread reports it: the report waits for the window thread.
  s.EnterEntriesCriticalSection();
  t->SetFiles(BPath(assets.c_str(), BPath::kPosixPath), BArray<BPath>(1, 1));
  s.LeaveEntriesCriticalSection();
  EXPECT_LT(s.AcceptRemoteFrame("/their/b.dv3", "doc", 1, 8, 64, 48, 2, "127.0.0.7"), 0);
  EXPECT_TRUE(s.Logged("Frame 1 from 127.0.0.7 is declined: frame 1 of queue entry id 1 is being prepared for "
                       "127.0.0.9"));
  EXPECT_EQ("texture", ReadPath(texture));
  // Handled, the report holds the names and lets the launcher go.
  for (int i = 0; i < 500 && e->LauncherTask() != nullptr; ++i) qutest::Drain();
  EXPECT_EQ(nullptr, e->LauncherTask());
  const int taken = s.AcceptRemoteFrame("/their/b.dv3", "doc", 1, 8, 64, 48, 2, "127.0.0.7");
  EXPECT_GT(taken, 0);
  if (taken > 0) s.RemoveEntry(taken, true);
}

TEST_F(HandOffTest, AResultCountsOnlyFromTheQueueTheFrameIsOutWith) {
  QUEntry* e = s.GetEntryByID(fId);
  QUFrameTask* t = HandOut(e, fId, 1, "127.0.0.9");
  s.RemotedFrameComplete(fId, 1, 0, BString("127.0.0.8"));
  EXPECT_EQ(kQUTaskRunning, t->mState);
  // From the queue it is out with, once its image is written here.
  const std::string received = fHome.File("received.exr");
  qutest::ExrFixture().Write(received);
  ASSERT_TRUE(s.FinalImageArriving(fId, 1, BString("127.0.0.9")));
  s.FinalImageReceived(QUFrameTaskId(fId, 1), BPath(received.c_str(), BPath::kPosixPath));
  s.RemotedFrameComplete(fId, 1, 0, BString("127.0.0.9"));
  EXPECT_EQ(kQUTaskDone, t->mState);
  EXPECT_TRUE(s.Logged("Remoted frame completed successfully: frame 1"));
}

// The other queue reports its result as soon as its image is sent, which
// can be before that image is written here. The frame is done only when
// its output is: a success reported while the image is still being
// written waits for it, and fails when the output cannot be written or the
// image never came whole.
TEST_F(HandOffTest, AResultThatComesBeforeItsImageIsWrittenWaitsForIt) {
  enum class Image { kWritten, kUnreadable, kLost };
  const struct {
    Image image;
    bool done;
  } cases[] = {{Image::kWritten, true}, {Image::kUnreadable, false}, {Image::kLost, false}};
  s.GetEntryByID(fId)->mFrameRange.SetFrameRange(1, 3, 1);
  int frame = 0;
  for (const auto& c : cases) {
    ++frame;
    SCOPED_TRACE(frame);
    QUFrameTask* t = HandOutWithImageArriving(frame);
    ASSERT_NE(nullptr, t);
    s.RemotedFrameComplete(fId, frame, 0, BString("127.0.0.9"));
    EXPECT_EQ(kQUTaskRunning, t->mState) << "called done before its image was written";
    const std::string received = fHome.File("received " + std::to_string(frame) + ".exr");
    if (c.image == Image::kWritten) {
      qutest::ExrFixture().Write(received);
    } else {
      FILE* f = fopen(received.c_str(), "w");
      ASSERT_NE(nullptr, f);
      fputs("not an image", f);
      fclose(f);
    }
    if (c.image == Image::kLost)
      s.FinalImageLost(QUFrameTaskId(fId, frame));
    else
      s.FinalImageReceived(QUFrameTaskId(fId, frame), BPath(received.c_str(), BPath::kPosixPath));
    EXPECT_EQ(c.done, t->mState == kQUTaskDone);
    EXPECT_EQ(c.done ? 0 : 1, t->mFailures);
    const std::string output = QUFrameOutputPath(t->mEntry->mOutputFile, frame).GetFullPath();
    EXPECT_EQ(c.done, access(output.c_str(), F_OK) == 0) << output;
  }
  EXPECT_EQ(1, s.CountLogged("Remoted frame completed successfully"));
  EXPECT_EQ(2, s.CountLogged("Remoted frame failed"));
}

TEST_F(HandOffTest, AJobTakenFromAnotherQueueWhoseFilesAreLateIsDropped) {
  s.SetLocalLaunching(true);
  s.SetNumAvailableLocalProcs(1);
  const int id = s.AcceptRemoteFrame("/their/s.pz3", "doc", 3, 8, 64, 48, 2, "127.0.0.7");
  ASSERT_GT(id, 0);
  EXPECT_EQ(0u, s.NumAvailableLocalProcs());
  s.DropLateRemoteJobs();
  ASSERT_NE(nullptr, s.GetEntryByID(id));
  s.GetEntryByID(id)->mTimeStarted -= kQULateFilesSeconds + 1;
  s.DropLateRemoteJobs();
  EXPECT_EQ(nullptr, s.GetEntryByID(id));
  EXPECT_EQ(1u, s.NumAvailableLocalProcs());
}

TEST_F(HandOffTest, AFrameOutWithAQueueThatStoppedAnsweringWaitsAgain) {
  QUEntry* e = s.GetEntryByID(fId);
  QUFrameTask* t = HandOut(e, fId, 1, "127.0.0.9");
  const int64_t now = 1000000;
  s.NotePeerAnswer("127.0.0.9", false, now);
  s.NotePeerAnswer("127.0.0.9", false, now + 60);  // failing since the first failure
  s.CheckVanishedPeers(now + 119);
  EXPECT_EQ(kQUTaskRunning, t->mState);
  s.CheckVanishedPeers(now + 120);
  EXPECT_NE(kQUTaskRunning, t->mState);
  EXPECT_EQ(0, e->mRemoteTasks.GetCount());
  EXPECT_TRUE(s.Logged("has not answered for two minutes; frame 1 waits again"));
  // An answer in between forgives the failures.
  QUFrameTask* u = e->mFrameRange.Task(2);
  u->SetRunning();
  u->mEntry = e;
  u->mEntryID = fId;
  u->mHost = "127.0.0.9";
  e->AddRemoteTask(u);
  s.NotePeerAnswer("127.0.0.9", false, now);
  s.NotePeerAnswer("127.0.0.9", true, now + 100);
  s.CheckVanishedPeers(now + 500);
  EXPECT_EQ(kQUTaskRunning, u->mState);
}

// A queue that has not answered for two minutes while its image of a frame
// is still being received here (its result came before the image, or not
// yet): the frame stays out with it, its image is taken and the frame is
// done, with no try lost and without being given out again.
TEST_F(HandOffTest, AFrameOfAQueueThatFellSilentIsHeldWhileItsImageArrives) {
  const bool resultFirstCases[] = {false, true};
  s.GetEntryByID(fId)->mFrameRange.SetFrameRange(1, 2, 1);
  int frame = 0;
  for (const bool resultFirst : resultFirstCases) {
    ++frame;
    SCOPED_TRACE(frame);
    QUFrameTask* t = HandOutWithImageArriving(frame);
    ASSERT_NE(nullptr, t);
    if (resultFirst) s.RemotedFrameComplete(fId, frame, 0, BString("127.0.0.9"));
    const int64_t now = 1000000 * frame;
    s.NotePeerAnswer("127.0.0.9", false, now);
    s.CheckVanishedPeers(now + 120);
    EXPECT_EQ(kQUTaskRunning, t->mState);
    const std::string received = fHome.File("received " + std::to_string(frame) + ".exr");
    qutest::ExrFixture().Write(received);
    s.FinalImageReceived(QUFrameTaskId(fId, frame), BPath(received.c_str(), BPath::kPosixPath));
    if (!resultFirst) s.RemotedFrameComplete(fId, frame, 0, BString("127.0.0.9"));
    EXPECT_EQ(kQUTaskDone, t->mState);
    EXPECT_EQ(0, t->mFailures);
    const std::string output = QUFrameOutputPath(t->mEntry->mOutputFile, frame).GetFullPath();
    EXPECT_EQ(0, access(output.c_str(), F_OK)) << output;
  }
  EXPECT_FALSE(s.Logged("has not answered for two minutes"));
  EXPECT_EQ(2, s.CountLogged("Remoted frame completed successfully"));
}

// Two queues on their own loopback addresses: A hands frame 1 to B, reserves
// B's receiving side through B's command server and sends the frame's files
// to B's transfer port, where they reach B's one-frame job.
class TwoQueuesTest : public qutest::QueueTest {
 protected:
  void SetUp() override {
    qutest::QueueTest::SetUp();
    b.SetListenPorts(kQUCommandPort, kQUFileTransferPort);
    b.SetNetworkBindAddress("127.0.0.2");
    a.SetNetworkBindAddress("127.0.0.1");
    ASSERT_EQ(0, b.InitServer());
    ASSERT_EQ(0, a.InitServer());
  }
  void TearDown() override {
    a.Shutdown();
    b.Shutdown();
  }
  // B serves its calls and events until done or ten seconds.
  template <class Fn>
  bool Until(Fn done) {
    for (int i = 0; i < 1000 && !done(); ++i) {
      if (b.CommandServer() != nullptr) b.CommandServer()->Work();
      qutest::Drain();
      usleep(10000);
    }
    return done();
  }
  void SendFiles();
  RecordingServer a, b;
};

TEST_F(TwoQueuesTest, TheFramesFilesReachTheOtherQueuesJob) { SendFiles(); }

TEST_F(TwoQueuesTest, WithEqualFarmKeysTheFilesTravelToo) {
  std::string key;
  ASSERT_TRUE(QUParseFarmKey(QUMakeFarmKey(), &key));
  a.SetFarmKeyBytes(key);
  b.SetFarmKeyBytes(key);
  SendFiles();
  EXPECT_FALSE(b.Logged("Refused"));
}

void TwoQueuesTest::SendFiles() {
  const int remote = b.AcceptRemoteFrame("/a/scene.pz3", "doc", 1, 7, 64, 48, 2, "127.0.0.1");
  ASSERT_GT(remote, 0);
  QUEntry* job = Job(Scene("scene.pz3"), 1, 1);
  const int id = a.AddNewEntry(job, false);
  QUFrameTask* t = HandOut(job, id, 1, "127.0.0.2", remote);
  fHome.WriteFile("scenes/frame 1.xml", "<render/>");
  fHome.WriteFile("scenes/frame 1.bom", fHome.File("scenes/frame 1.xml") + "\n" + fHome.File("scenes/none.png") + "\n");
  t->mAssetListFile = BPath(fHome.File("scenes/frame 1.bom").c_str(), BPath::kPosixPath);

  ASSERT_TRUE(a.ReserveFileTransferThread(t, QUServer::kTransferSend));
  EXPECT_TRUE(Until([&] { return a.Logged("Done with file transfer to 127.0.0.2"); }));
  EXPECT_TRUE(Until([&] { return b.Logged("...done receiving file."); }));
  EXPECT_FALSE(a.Logged("did not accept file transfer"));
  EXPECT_TRUE(a.Logged("could not send file"));  // the listed image that does not exist
  // The sent description and the asset list left A's disk.
  EXPECT_NE(0, access(fHome.File("scenes/frame 1.xml").c_str(), F_OK));
  EXPECT_NE(0, access(fHome.File("scenes/frame 1.bom").c_str(), F_OK));
  // B's job got its files (and went on to render them).
  EXPECT_TRUE(Until([&] {
    // Read as the window thread reads the entries: under their lock, which
    // the receiving transfer holds while it hands the files over.
    BCriticalSectionLocker lock(b.EntriesSection());
    QUFrameTask* r = b.FrameTaskById(QUFrameTaskId(remote, 1));
    return r == nullptr || r->mFilesReady || r->mState != kQUTaskRunning;
  }));
  EXPECT_TRUE(b.Logged("XML file will be"));
}

TEST_F(TwoQueuesTest, WithDifferentFarmKeysNothingIsReservedOrTaken) {
  std::string key, other;
  ASSERT_TRUE(QUParseFarmKey(QUMakeFarmKey(), &key));
  ASSERT_TRUE(QUParseFarmKey(QUMakeFarmKey(), &other));
  a.SetFarmKeyBytes(key);
  b.SetFarmKeyBytes(other);
  XmlRpc::XmlRpcValue p;
  p[0] = std::string("A");
  p[1] = std::string(QUProtocolVersion());
  XmlRpc::XmlRpcValue result;
  bool answered = false;
  std::thread caller([&] { answered = QUCallPeer(key, "127.0.0.2", kQUCommandPort, "ServerAvailable", p, 5.0, &result, ""); });
  Until([&] { return b.Logged("Refused"); });
  caller.join();
  // The refusal is a fault: the caller never takes it for an answer.
  EXPECT_FALSE(answered);
  EXPECT_TRUE(b.Logged("Refused \"ServerAvailable\" from 127.0.0.1: wrong farm key tag."));
}

// A queue bound to one address calls from it: the called queue knows it by
// that address, not by the machine's default source.
TEST_F(TwoQueuesTest, ACallLeavesFromTheGivenSourceAddress) {
  XmlRpc::XmlRpcValue p;
  p[0] = std::string("C");
  p[1] = std::string(QUProtocolVersion());
  XmlRpc::XmlRpcValue result;
  bool answered = false;
  std::thread caller(
      [&] { answered = QUCallPeer("", "127.0.0.2", kQUCommandPort, "ServerAvailable", p, 5.0, &result, "127.0.0.3"); });
  Until([&] { return b.Logged("Available message from"); });
  caller.join();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(b.Logged("Available message from 127.0.0.3"));
  // A source address this machine does not have: no call is made.
  EXPECT_FALSE(QUCallPeer("", "127.0.0.2", kQUCommandPort, "ServerAvailable", p, 2.0, &result, "192.0.2.1"));
  EXPECT_EQ(1, b.CountLogged("Available message from"));
}

TEST_F(TwoQueuesTest, TheFinalImageComesBackAsTheJobsNumberedOutput) {
  a.Shutdown();
  a.SetListenPorts(kQUCommandPort, kQUFileTransferPort);
  ASSERT_EQ(0, a.InitServer());
  QUEntry* job = Job(Scene("scene.pz3"), 1, 9);
  const int id = a.AddNewEntry(job, false);
  ASSERT_NE(nullptr, HandOut(job, id, 7, "127.0.0.2"));
  qutest::ExrFixture exr;
  const std::string image = fHome.File("scenes/quRender 3 7.exr");
  exr.Write(image);
  // From a queue the frame is not out with, the image is refused.
  const std::string other = fHome.File("scenes/other.exr");
  exr.Write(other);
  EXPECT_EQ(-2, a.SendFinalImage(BPath(other.c_str(), BPath::kPosixPath), BString("127.0.0.1"), 7, id));
  EXPECT_NE(0, access(fHome.File("render_0007.png").c_str(), F_OK));
  // From B it lands as the job's output for frame 7.
  EXPECT_EQ(0, b.SendFinalImage(BPath(image.c_str(), BPath::kPosixPath), BString("127.0.0.1"), 7, id));
  EXPECT_TRUE(Until([&] { return access(fHome.File("render_0007.png").c_str(), F_OK) == 0; }));
  EXPECT_NE(0, access(image.c_str(), F_OK));  // the sender's copy is gone
}

// Two jobs whose outputs have the same name in two folders have frames 7
// and 9 out with B; their four images come back at once, their bytes
// interleaved on four connections. Each lands as its own job's output for
// its own frame, byte for byte, and nothing else lands.
TEST_F(TwoQueuesTest, ImagesOfTwoJobsSentAtOnceLandEachAsItsOwnJobsFrame) {
  a.Shutdown();
  a.SetListenPorts(kQUCommandPort, kQUFileTransferPort);
  ASSERT_EQ(0, a.InitServer());
  struct Out {
    const char* folder;
    int id = 0;
  } outs[] = {{"one"}, {"two"}};
  for (Out& o : outs) {
    ASSERT_EQ(0, mkdir(fHome.File(o.folder).c_str(), 0755));
    QUEntry* job = Job(Scene(std::string(o.folder) + ".pz3"), 1, 9);
    job->mOutputFile = BPath(fHome.File(std::string(o.folder) + "/shot.exr").c_str(), BPath::kPosixPath);
    o.id = a.AddNewEntry(job, false);
    for (int frame : {7, 9}) ASSERT_NE(nullptr, HandOut(job, o.id, frame, "127.0.0.2"));
  }
  struct Image {
    const Out* out;
    int frame;
    std::string bytes;
    int sent = 99;
  };
  std::vector<Image> images;
  for (const Out& o : outs)
    for (int frame : {7, 9}) images.push_back(Image{&o, frame, std::string()});
  for (size_t i = 0; i < images.size(); ++i) {
    qutest::ExrFixture exr;
    // Noise, a few chunks of it each, so that the conversations interleave.
    exr.width = 128;
    exr.height = 128;
    uint32_t noise = 2463534242u + uint32_t(i);
    for (std::vector<float>* plane : {&exr.r, &exr.g, &exr.b})
      for (unsigned j = 0; j < 128u * 128u; ++j) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        plane->push_back(float(noise % 4096u) / 4096.0f);
      }
    const std::string path = fHome.File("scenes/quRender " + std::to_string(i) + ".exr");
    exr.Write(path);
    images[i].bytes = ReadPath(path);
    ASSERT_GT(images[i].bytes.size(), size_t(kQUMaxChunk));
  }
  std::vector<std::thread> senders;
  for (size_t i = 0; i < images.size(); ++i)
    senders.emplace_back([&, i] {
      const std::string path = fHome.File("scenes/quRender " + std::to_string(i) + ".exr");
      images[i].sent = b.SendFinalImage(BPath(path.c_str(), BPath::kPosixPath), BString("127.0.0.1"),
                                        images[i].frame, images[i].out->id);
    });
  for (std::thread& t : senders) t.join();
  for (const Image& image : images) {
    const std::string output =
        fHome.File(std::string(image.out->folder) + "/shot_000" + std::to_string(image.frame) + ".exr");
    SCOPED_TRACE(output);
    EXPECT_EQ(0, image.sent);
    EXPECT_TRUE(Until([&] { return ReadPath(output) == image.bytes; }));
  }
  for (const Out& o : outs) {
    int entries = 0;
    if (DIR* dir = opendir(fHome.File(o.folder).c_str())) {
      while (dirent* e = readdir(dir)) entries += e->d_name[0] == '.' ? 0 : 1;
      closedir(dir);
    }
    EXPECT_EQ(2, entries) << o.folder;  // its two frames, no part file
  }
}

// Two jobs of A have their frame 7 out with B; the first is removed while
// B renders. Its image and its result, when they come, land nowhere: not
// in the other job's output, not as the removed job come back. Images
// naming frames and jobs that were never out are refused the same way.
// The other job's frame still comes back as its own.
TEST_F(TwoQueuesTest, TheImageOfARemovedJobsFrameLandsNowhere) {
  a.Shutdown();
  a.SetListenPorts(kQUCommandPort, kQUFileTransferPort);
  ASSERT_EQ(0, a.InitServer());
  QUEntry* alpha = Job(Scene("alpha.pz3"), 1, 9);
  alpha->mOutputFile = BPath(fHome.File("alpha.png").c_str(), BPath::kPosixPath);
  QUEntry* beta = Job(Scene("beta.pz3"), 1, 9);
  beta->mOutputFile = BPath(fHome.File("beta.png").c_str(), BPath::kPosixPath);
  const int alphaId = a.AddNewEntry(alpha, false);
  const int betaId = a.AddNewEntry(beta, false);
  ASSERT_NE(nullptr, HandOut(alpha, alphaId, 7, "127.0.0.2"));
  QUFrameTask* betaFrame = HandOut(beta, betaId, 7, "127.0.0.2");
  ASSERT_NE(nullptr, betaFrame);
  a.RemoveEntry(alphaId, true);

  qutest::ExrFixture exr;
  auto send = [&](int frame, int entryId) {
    const std::string image = fHome.File("scenes/quRender " + std::to_string(entryId) + ".exr");
    exr.Write(image);
    return b.SendFinalImage(BPath(image.c_str(), BPath::kPosixPath), BString("127.0.0.1"), frame, entryId);
  };
  const struct {
    int frame, entryId;
  } refused[] = {{7, alphaId}, {7, 0}, {7, -1}, {7, betaId + 1}, {-7, betaId}, {0, betaId}, {6, betaId},
                 {kQUMaxFrameNumber + 1, betaId}, {INT_MAX, betaId}};
  for (const auto& r : refused) {
    SCOPED_TRACE("frame " + std::to_string(r.frame) + " of entry " + std::to_string(r.entryId));
    EXPECT_NE(0, send(r.frame, r.entryId));
  }
  a.RemotedFrameComplete(alphaId, 7, 0, BString("127.0.0.2"));
  a.RemotedFrameComplete(alphaId, 7, 0, BString("127.0.0.2"));
  EXPECT_EQ(2, a.CountLogged("Entry not found, entry:  " + std::to_string(alphaId)));
  EXPECT_EQ(nullptr, a.GetEntryByID(alphaId));
  EXPECT_EQ(beta, a.FirstEntry());
  EXPECT_EQ(beta, a.LastEntry());
  EXPECT_NE(0, access(fHome.File("alpha_0007.png").c_str(), F_OK));
  EXPECT_NE(0, access(fHome.File("beta_0007.png").c_str(), F_OK));
  EXPECT_NE(0, access(fHome.File("beta_0006.png").c_str(), F_OK));
  EXPECT_EQ(kQUTaskRunning, betaFrame->mState);

  EXPECT_EQ(0, send(7, betaId));
  EXPECT_TRUE(Until([&] { return access(fHome.File("beta_0007.png").c_str(), F_OK) == 0; }));
  a.RemotedFrameComplete(betaId, 7, 0, BString("127.0.0.2"));
  // A result that came while the image was still being written waits for it.
  EXPECT_TRUE(Until([&] {
    BCriticalSectionLocker lock(a.EntriesSection());
    return betaFrame->mState == kQUTaskDone;
  }));
  EXPECT_NE(0, access(fHome.File("alpha_0007.png").c_str(), F_OK));
}

}  // namespace
