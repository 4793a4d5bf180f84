// The queue client: submitting, suspending and reading the job list through
// a queue's command server on an ephemeral loopback port, the busy server,
// and reading a queue description.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <XmlRpc.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "QUClient.h"
#include "QUServerCommands.h"
#include "QueueTestSupport.h"

namespace {

class RecordingClient : public QUClient {
 public:
  bool DoQueueMsg(const BString& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(text.c_str());
    return true;
  }
  std::mutex mutex;
  std::vector<std::string> messages;
};

class ClientTest : public qutest::QueueTest {
 protected:
  void SetUp() override {
    qutest::QueueTest::SetUp();
    fCommands.SetBindAddress("127.0.0.1");
    ASSERT_TRUE(fCommands.DoBegin());
    fClient.InitClient(0);
    fClient.SetQueueAddress(BString("127.0.0.1"), fCommands.BoundPort());
  }
  void TearDown() override { fClient.Shutdown(); }
  // The queue serves calls while fn runs.
  template <class Fn>
  void Served(Fn fn) {
    std::atomic<bool> stop{false};
    std::thread server([&] {
      while (!stop) fCommands.Work();
    });
    fn();
    stop = true;
    server.join();
  }
  qutest::RecordingServer fServer;
  QUServerCommands fCommands{&fServer, 0};
  RecordingClient fClient;
};

TEST_F(ClientTest, SubmitsSuspendsAndReadsTheJobListBack) {
  const std::string scene = Scene("shot & co.pz3");
  int id = 0;
  Served([&] { id = fClient.SubmitLocalRender(BString(scene.c_str()), 2, 8, 3); });
  EXPECT_EQ(1, id);
  ASSERT_NE(nullptr, fServer.FirstEntry());
  EXPECT_EQ(640, fServer.FirstEntry()->mWidth);

  std::vector<QUEntryInfo> list;
  bool before = true, after = false;
  Served([&] {
    fClient.GetInfo(&list);
    before = fClient.QueueIsSuspended();
    fClient.SuspendResumeQueue(false);
    after = fClient.QueueIsSuspended();
  });
  ASSERT_EQ(1u, list.size());
  EXPECT_STREQ(scene.c_str(), list[0].mCmdString.c_str());
  EXPECT_EQ(2, list[0].mStartFrame);
  EXPECT_EQ(8, list[0].mEndFrame);
  EXPECT_EQ(3, list[0].mIncrement);
  EXPECT_FALSE(before);
  EXPECT_TRUE(after);
}

TEST_F(ClientTest, TheBusyServerAnswersOnLoopback) {
  ASSERT_GT(fClient.BusyPort(), 0);
  XmlRpc::XmlRpcClient call("127.0.0.1", fClient.BusyPort());
  XmlRpc::XmlRpcValue params;
  params[0] = std::string("queue B");
  XmlRpc::XmlRpcValue result;
  ASSERT_TRUE(call.execute("ServerBusy", params, result, 5.0));
  EXPECT_EQ(1, QUFirstInt(result, 0));
  std::lock_guard<std::mutex> lock(fClient.mutex);
  ASSERT_EQ(1u, fClient.messages.size());
  EXPECT_EQ("Busy message from queue B\n", fClient.messages[0]);
}

// A queue whose job list is larger than an answer may be (1 MiB) is not an
// empty queue: the client says the list could not be read, and why. A list
// within the limit reads as before. The queue is a stand-in on a loopback
// port that answers one "GetInfo" with a list of two jobs padded to a size.
TEST(QUClientJobList, AListTooLargeToReadIsToldNotShownAsEmpty) {
  const struct {
    size_t padding;
    size_t entries;
    const char* told;
  } cases[] = {{1000, 2, nullptr}, {(1u << 20) + 1000, 0, "too long"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.padding);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(listener, 1));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    const std::string list = "<queueInfo><queueEntry><entryID>7</entryID><cmdString>lamp one</cmdString></queueEntry>"
                             "<queueEntry><entryID>9</entryID><cmdString>lamp two</cmdString></queueEntry>" +
                             std::string(c.padding, ' ') + "</queueInfo>";
    const std::string body = "<?xml version=\"1.0\"?>\r\n<methodResponse><params><param>" +
                             XmlRpc::XmlRpcValue(list).toXml() + "</param></params></methodResponse>\r\n";
    std::thread queue([&] {
      const int peer = accept(listener, nullptr, nullptr);
      if (peer < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("</methodCall>") == std::string::npos) {
        const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
      for (size_t sent = 0; sent < answer.size();) {
        const ssize_t n = send(peer, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      close(peer);
    });
    RecordingClient client;
    client.SetQueueAddress(BString("127.0.0.1"), ntohs(address.sin_port));
    std::vector<QUEntryInfo> read;
    client.GetInfo(&read);
    queue.join();
    close(listener);
    ASSERT_EQ(c.entries, read.size());
    if (c.entries == 2) {
      EXPECT_EQ(7, read[0].mEntryID);
      EXPECT_STREQ("lamp two", read[1].mCmdString.c_str());
    }
    std::lock_guard<std::mutex> lock(client.mutex);
    if (c.told == nullptr) {
      EXPECT_TRUE(client.messages.empty());
    } else {
      ASSERT_EQ(1u, client.messages.size());
      EXPECT_NE(std::string::npos, client.messages[0].find("job list")) << client.messages[0];
      EXPECT_NE(std::string::npos, client.messages[0].find(c.told)) << client.messages[0];
    }
  }
}

TEST(QUParseQueueInfo, ReadsEntriesAndLeavesMissingFieldsAlone) {
  struct {
    const char* text;
    size_t entries;
    int firstId;
    const char* firstCommand;
    int firstEnd;
  } cases[] = {
      {"<queueInfo><launchLocal>0</launchLocal></queueInfo>", 0, 0, "", 0},
      {"no description", 0, 0, "", 0},
      {"<queueInfo><queueEntry><entryID>4</entryID><cmdString>a&lt;b&amp;c</cmdString><status>Waiting</status>"
       "<startFrame>1</startFrame><currentFrame>0</currentFrame><endFrame>9</endFrame><inc>1</inc>"
       "<priority>2</priority></queueEntry><queueEntry><entryID>5</entryID></queueEntry></queueInfo>",
       2, 4, "a<b&c", 9},
      {"<queueInfo><queueEntry><entryID>99999999999</entryID><endFrame></endFrame>", 1, 2147483647, "", 0},
      {"<queueInfo><queueEntry><endFrame>3</queueEntry><entryID>7</entryID></queueInfo>", 1, 0, "", 0},
  };
  for (const auto& c : cases) {
    std::vector<QUEntryInfo> list;
    QUParseQueueInfo(c.text, &list);
    ASSERT_EQ(c.entries, list.size()) << c.text;
    if (c.entries == 0) continue;
    EXPECT_EQ(c.firstId, list[0].mEntryID) << c.text;
    EXPECT_STREQ(c.firstCommand, list[0].mCmdString.c_str()) << c.text;
    EXPECT_EQ(c.firstEnd, list[0].mEndFrame) << c.text;
  }
}

}  // namespace
