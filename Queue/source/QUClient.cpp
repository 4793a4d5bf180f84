#include "QUClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <XmlRpc.h>

#include "BNetworkInterface.h"
#include "QUServer.h"
#include "QUServerCommands.h"

namespace {

// An XML-RPC server that listens on the loopback address only.
class QULoopbackRpcServer : public QURpcServer {
 public:
  QULoopbackRpcServer() : QURpcServer(BRequestServer::Limits(), kQUBadParameterFaultCode) {}
  bool Listen(int port, int* bound) {
    if (!QURpcServer::Listen("127.0.0.1", port)) return false;
    if (bound != nullptr) *bound = Port();
    return true;
  }
};

}  // namespace

// Serves "ServerBusy" on the loopback address for as long as the client runs.
class QUClientCommandThread {
 public:
  QUClientCommandThread(QUClient* client, int port);
  ~QUClientCommandThread();
  void ClearClient() { fClient = nullptr; }
  bool BindFailed() const { return fBindFailed; }
  int Port() const { return fPort; }
  void Busy(const std::string& text) {
    if (QUClient* c = fClient) c->OnBusy(BString(text.c_str()));
  }

 private:
  class ServerBusyMethod : public XmlRpc::XmlRpcServerMethod {
   public:
    ServerBusyMethod(QUClientCommandThread* thread, XmlRpc::XmlRpcServer* server)
        : XmlRpc::XmlRpcServerMethod("ServerBusy", server), fThread(thread) {}
    void execute(XmlRpc::XmlRpcValue& params, XmlRpc::XmlRpcValue& result) override {
      result.setSize(1);
      result[0] = 1;
      std::string text;
      if (params.getType() == XmlRpc::XmlRpcValue::TypeArray && params.size() > 0 &&
          params[0].getType() == XmlRpc::XmlRpcValue::TypeString)
        text = static_cast<std::string&>(params[0]);
      fThread->Busy(text);
    }
    std::string help() override { return "This is called when a queue tells us its busy"; }

   private:
    QUClientCommandThread* fThread;
  };

  std::atomic<QUClient*> fClient;
  QULoopbackRpcServer fServer;
  ServerBusyMethod fMethod{this, &fServer};
  std::atomic<bool> fStop{false};
  bool fBindFailed = false;
  int fPort;
  std::thread fThread;
};


QUClientCommandThread::QUClientCommandThread(QUClient* client, int port) : fClient(client), fPort(port) {
  fBindFailed = !fServer.Listen(port, &fPort);
  fServer.enableIntrospection(true);
  if (fBindFailed) return;
  fThread = std::thread([this] {
    while (!fStop) fServer.Requests().Serve(0.2);
  });
}

QUClientCommandThread::~QUClientCommandThread() {
  fStop = true;
  fServer.Requests().Wake();
  if (fThread.joinable()) fThread.join();
  fServer.removeMethod(&fMethod);
  fServer.shutdown();
}

// ---- the client -------------------------------------------------------------------------

QUClient::QUClient() : mPreparedJob(1, 1, 1, 640, 480) {}

QUClient::~QUClient() { Shutdown(); }

int QUClient::InitClient(int busyPort) {
  mSubmitFailed = false;
  mSubmitting = false;
  delete mCommandThread;
  mCommandThread = new QUClientCommandThread(this, busyPort);
  delete mNetworkInterface;
  mNetworkInterface = new BNetworkInterface(kQUClientProbePort);
  mNetworkInterface->UpdateInterface();
  if (mPreparedJob.mCommand != nullptr) {
    mPreparedJob.mCommand->DeleteFiles();
    delete mPreparedJob.mCommand;
  }
  mCommand = new QUDravoRenderCommand();
  mPreparedJob.mCommand = mCommand;
  return 0;
}

int QUClient::BusyPort() const { return mCommandThread != nullptr ? mCommandThread->Port() : -1; }

void QUClient::Shutdown() {
  if (mCommandThread != nullptr) {
    mCommandThread->ClearClient();
    delete mCommandThread;
    mCommandThread = nullptr;
  }
  delete mNetworkInterface;
  mNetworkInterface = nullptr;
}

bool QUClient::Call(const BString& host, const char* method, XmlRpc::XmlRpcValue& params, double timeout,
                    XmlRpc::XmlRpcValue* result, std::string* refused) {
  try {
    QURpcClient client(host.c_str(), mQueuePort);
    const bool ok = client.execute(method, params, *result, timeout) && !client.isFault();
    if (!ok && refused != nullptr) *refused = client.Refused();
    client.close();
    return ok;
  } catch (const XmlRpc::XmlRpcException&) {
    return false;
  }
}

namespace {

// The command server's "NewQueueEntry" list: scene, document, frames, size.
XmlRpc::XmlRpcValue NewEntryParams(const BString& scene, const QUEntry& job, int start, int end, int increment) {
  XmlRpc::XmlRpcValue params;
  params.setSize(7);
  params[0] = std::string(scene.c_str());
  params[1] = std::string(job.mDocumentFile.empty() ? scene.c_str() : job.mDocumentFile.c_str());
  params[2] = start;
  params[3] = end;
  params[4] = increment;
  params[5] = static_cast<int>(job.mWidth);
  params[6] = static_cast<int>(job.mHeight);
  return params;
}

}  // namespace

int QUClient::SubmitLocalRender(const BString& scene, int start, int end, int increment) {
  if (mCommand == nullptr) return -1;
  XmlRpc::XmlRpcValue params = NewEntryParams(scene, mPreparedJob, start, end, increment);
  XmlRpc::XmlRpcValue result;
  if (!Call(MyIP(), "NewQueueEntry", params, 30.0, &result)) return -1;
  const int id = QUFirstInt(result, -1);
  return id < 0 ? -1 : id;
}

int QUClient::OnSubmitRemoteRender(const BString& host) {
  if (mCommand == nullptr) return -1;
  const QUFrameRange& r = mPreparedJob.mFrameRange;
  XmlRpc::XmlRpcValue params = NewEntryParams(mCommand->FileName(), mPreparedJob, r.mStartFrame, r.mEndFrame,
                                              r.mIncrement);
  XmlRpc::XmlRpcValue result;
  int id = -1;
  if (Call(host, "NewQueueEntry", params, 20.0, &result)) id = QUFirstInt(result, -1);
  SubmittingRenderDone(id);
  return id;
}

void QUClient::SubmittingRenderDone(int entryId) {
  mSubmitting = false;
  if (entryId < 0) {
    mSubmitFailed = true;
    DoQueueMsg(BString("  ...but failed creating Queue Entry") + ".\n");
  } else {
    DoQueueMsg(BString("  ... new Queue Entry ID ") + BString::Format("%d", entryId) + ".\n");
  }
}

BString QUClient::MyIP() {
  if (mOwnAddress.empty()) FindMyIP();
  return mOwnAddress;
}

BString QUClient::FindMyIP() {
  if (mNetworkInterface != nullptr) {
    const uint32_t a = mNetworkInterface->Address();
    mOwnAddress = BString::Format("%d.%d.%d.%d", static_cast<int>(a >> 24), static_cast<int>((a >> 16) & 255),
                                  static_cast<int>((a >> 8) & 255), static_cast<int>(a & 255));
  }
  return mOwnAddress;
}

bool QUClient::QueueIsSuspended() {
  XmlRpc::XmlRpcValue params;
  XmlRpc::XmlRpcValue result;
  return Call(MyIP(), "QueueIsSuspended", params, 20.0, &result) && QUFirstInt(result, 0) != 0;
}

bool QUClient::SuspendResumeQueue(bool resume) {
  XmlRpc::XmlRpcValue params;
  params.setSize(1);
  params[0] = resume ? 1 : 0;
  XmlRpc::XmlRpcValue result;
  return Call(MyIP(), "SuspendResumeQueue", params, 20.0, &result) && QUFirstInt(result, 0) != 0;
}

bool QUClient::SuspendResumeQueueEntry(int entryId, bool resume) {
  XmlRpc::XmlRpcValue params;
  params.setSize(2);
  params[0] = entryId;
  params[1] = resume ? 1 : 0;
  XmlRpc::XmlRpcValue result;
  return Call(MyIP(), "SuspendResumeQueueEntry", params, 20.0, &result) && QUFirstInt(result, 0) != 0;
}

int QUClient::GetInfo(std::vector<QUEntryInfo>* list) {
  list->clear();
  XmlRpc::XmlRpcValue params;
  XmlRpc::XmlRpcValue result;
  std::string refused;
  if (Call(MyIP(), "GetInfo", params, 20.0, &result, &refused) && result.getType() == XmlRpc::XmlRpcValue::TypeString)
    QUParseQueueInfo(static_cast<std::string&>(result), list);
  // A job list that could not be read (one larger than an answer may be,
  // say) is not an empty queue: the user is told.
  if (!refused.empty()) DoQueueMsg(BString("Cannot read the queue's job list: ") + refused.c_str() + ".\n");
  return 0;
}

void QUClient::OnBusy(const BString& text) { DoQueueMsg(BString("Busy message from ") + text + "\n"); }

// ---- the queue description ------------------------------------------------------------------

namespace {

// The content of the next <tag>...</tag> at or after *at within the limit;
// *at moves past it. False when there is none. Only the text up to the
// limit is searched: a tag missing from every entry would otherwise send
// each entry's search through the rest of the description, and a long one
// would take minutes.
bool Content(const std::string& text, const char* tag, size_t* at, size_t limit, std::string* out) {
  const std::string open = std::string("<") + tag + ">";
  const std::string close = std::string("</") + tag + ">";
  const std::string_view within = std::string_view(text).substr(0, limit);
  const size_t b = within.find(open, *at);
  if (b == std::string_view::npos) return false;
  const size_t c = within.find(close, b + open.size());
  if (c == std::string_view::npos) return false;
  *out = text.substr(b + open.size(), c - b - open.size());
  *at = c + close.size();
  return true;
}

void IntField(const std::string& text, const char* tag, size_t* at, size_t limit, int32_t* field) {
  std::string value;
  if (!Content(text, tag, at, limit, &value) || value.empty()) return;
  const long v = strtol(value.c_str(), nullptr, 10);
  *field = static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}

void TextField(const std::string& text, const char* tag, size_t* at, size_t limit, BString* field) {
  std::string value;
  if (!Content(text, tag, at, limit, &value) || value.empty()) return;
  *field = QUUnescapeInfoText(BString(value.c_str()));
}

}  // namespace

void QUParseQueueInfo(const std::string& text, std::vector<QUEntryInfo>* out, size_t limit) {
  size_t at = text.find("<queueInfo>");
  if (at == std::string::npos) return;
  while (out->size() < limit) {
    const size_t b = text.find("<queueEntry>", at);
    if (b == std::string::npos) return;
    size_t e = text.find("</queueEntry>", b);
    if (e == std::string::npos) e = text.size();
    QUEntryInfo info;
    info.mEntryID = 0;
    info.mStartFrame = info.mCurrentFrame = info.mEndFrame = info.mIncrement = info.mPriority = 0;
    size_t p = b;
    IntField(text, "entryID", &p, e, &info.mEntryID);
    TextField(text, "cmdString", &p, e, &info.mCmdString);
    TextField(text, "status", &p, e, &info.mStatus);
    IntField(text, "startFrame", &p, e, &info.mStartFrame);
    IntField(text, "currentFrame", &p, e, &info.mCurrentFrame);
    IntField(text, "endFrame", &p, e, &info.mEndFrame);
    IntField(text, "inc", &p, e, &info.mIncrement);
    IntField(text, "priority", &p, e, &info.mPriority);
    out->push_back(info);
    at = e;
  }
}
