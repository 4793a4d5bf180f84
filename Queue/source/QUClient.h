#pragma once

// The client side of a queue's command server, for a program on the same
// machine that submits render jobs and watches the queue: it submits with
// "NewQueueEntry", suspends and resumes, reads the job list ("GetInfo") back
// into records, and serves "ServerBusy" on port 11524 of the loopback
// address, so only programs of this machine can call it.

#include <string>
#include <vector>

#include <XmlRpcValue.h>

#include "BCriticalSection.h"
#include "BString.h"
#include "QUEntry.h"
#include "QUEntryInfo.h"

class BNetworkInterface;
class QUClientCommandThread;

// Ports of the client: its busy-notification server, its address probe.
constexpr int kQUClientBusyPort = 11524;
constexpr int kQUClientProbePort = 11529;

// Reads a queue description ("GetInfo") into records; entries past the
// first limit are not read. Texts are unescaped; an empty content leaves
// the field as it was.
void QUParseQueueInfo(const std::string& text, std::vector<QUEntryInfo>* out, size_t limit = 100000);

class QUClient {
 public:
  QUClient();
  virtual ~QUClient();
  QUClient(const QUClient&) = delete;
  QUClient& operator=(const QUClient&) = delete;

  virtual bool DoQueueMsg(const BString&) { return true; }
  virtual int OnSubmitRemoteRender(const BString& host);
  virtual void Shutdown();

  // Starts the busy server (busyPort 0: any free one; tests) and finds this
  // machine's address; 0.
  int InitClient(int busyPort = kQUClientBusyPort);
  // Submits the scene to the queue on this machine with the prepared job's
  // document, frames and size: the new job's answer, or -1.
  int SubmitLocalRender(const BString& scene, int start, int end, int increment);
  void SubmittingRenderDone(int entryId);
  BString MyIP();
  BString FindMyIP();
  bool QueueIsSuspended();
  bool SuspendResumeQueue(bool resume);
  bool SuspendResumeQueueEntry(int entryId, bool resume);
  int GetInfo(std::vector<QUEntryInfo>* list);
  void OnBusy(const BString& text);

  // Where the queue's command server is (tests); this machine's address by
  // default.
  void SetQueueAddress(const BString& host, int port) {
    mOwnAddress = host;
    mQueuePort = port;
  }
  int BusyPort() const;
  bool SubmitFailed() const { return mSubmitFailed; }
  QUEntry& PreparedJob() { return mPreparedJob; }

 private:
  // refused (when given) receives why an answer that came was not read.
  bool Call(const BString& host, const char* method, XmlRpc::XmlRpcValue& params, double timeout,
            XmlRpc::XmlRpcValue* result, std::string* refused = nullptr);

  QUClientCommandThread* mCommandThread = nullptr;
  BNetworkInterface* mNetworkInterface = nullptr;
  bool mSubmitFailed = false;
  bool mSubmitting = false;
  BString mOwnAddress;
  int mQueuePort = kQUCommandPort;
  BCriticalSection mSection;
  QUEntry mPreparedJob;
  QUDravoRenderCommand* mCommand = nullptr;
};
