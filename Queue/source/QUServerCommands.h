#pragma once

// The queue's command server: XML-RPC on TCP port 4418. Its connections are
// served on a thread of their own; each call that has come in whole is
// handed to the queue's main thread (an event, and the queue's 100 ms timer
// as well), which runs the method as it runs everything else that touches
// the queue, and the answer goes back at once. Every method learns the
// network address of its caller.
//
// Who may call what: the methods that local programs use answer only callers
// on this machine (loopback or one of its own addresses); the methods that
// other queues call carry a farm key tag when the queue has a key, and a call
// whose tag is missing, wrong, stale or replayed is logged and refused.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <XmlRpc.h>

#include "QURpc.h"

class QUServer;
class QUCommandRpcServer;
class QUCommandMethod;
class QUCallTagChecker;

// The version text that "ServerAvailable" compares.
const char* QUProtocolVersion();

// Fault codes of the command server: a call refused for its caller (another
// machine, a missing or wrong farm key tag), and a call whose parameters
// describe something impossible (the fault text names the parameter).
constexpr int kQURefusedFaultCode = 403;
constexpr int kQUBadParameterFaultCode = 400;
// The fault of a call that came while too many others waited, and of a new
// job whose state could not be saved (it is not taken).
constexpr int kQUBusyFaultCode = 503;
constexpr int kQUNotSavedFaultCode = 507;

class QUServerCommands {
 public:
  // Requests and headers larger than these close the connection.
  static constexpr size_t kMaxHeaderBytes = 16 * 1024;
  static constexpr size_t kMaxBodyBytes = 1024 * 1024;
  // Clients kept at once: in all, from one address outside the loopback
  // network, and the places only programs on this machine (loopback) may
  // take. A newcomer makes room by dropping the connection idle longest
  // (BRequestServer), so idle connections from other hosts never keep a
  // local caller or another queue out.
  static constexpr size_t kMaxConnections = 64;
  static constexpr size_t kMaxConnectionsPerPeer = 8;
  static constexpr size_t kLoopbackReserve = 16;
  // Calls read and not yet answered, in all and from other hosts: fewer than
  // the places of each, so that a newcomer always finds a place.
  static constexpr size_t kMaxWaitingCalls = 48;
  static constexpr size_t kMaxWaitingRemoteCalls = 16;

  explicit QUServerCommands(QUServer* server, int port = 4418);
  virtual ~QUServerCommands();
  QUServerCommands(const QUServerCommands&) = delete;
  QUServerCommands& operator=(const QUServerCommands&) = delete;

  // Where the server listens (any address by default; tests give each queue
  // its own loopback address). Before DoBegin.
  void SetBindAddress(const std::string& address) { fBindAddress = address; }
  // Creates the server and its fourteen methods, listens and starts serving
  // connections; false when the port could not be bound (the queue then gets
  // no calls).
  bool DoBegin();
  // Runs the calls that have come in and sends their answers; true. On the
  // queue's main thread (or whichever thread stands for it); a call of Work
  // while another runs returns at once, the running one serves them all.
  bool Work();
  void DoDone();
  // The port actually bound (the given one, or the one chosen for 0).
  int BoundPort() const { return fBoundPort; }

  // Runs one request body as if it had come from caller; the whole response.
  std::string ExecuteFrom(const std::string& caller, const std::string& body);

  // For a method that queued the job entryId: its answer goes only once the
  // queue's state holding the job is on disk; when that save fails the
  // caller gets a fault and the job is taken off the list again. A request
  // that queues several jobs (a multicall) is answered by one fault for all
  // of them, so every one of them is taken off again.
  void AnswerAfterSave(int entryId) { fAnswerAfterSave.push_back(entryId); }
  // Calls read and not yet answered.
  size_t WaitingCalls() const { return fWaiting.load(); }

  QUServer* Server() const { return fServer; }
  const std::string& Caller() const { return fCaller; }
  void SetCaller(const std::string& caller) { fCaller = caller; }

  // Whether address (dotted IPv4, or an IPv6 text) is this machine: loopback
  // or an address of one of its interfaces.
  static bool IsLocalAddress(const std::string& address);
  // For methods that only local programs may call: logs and answers false
  // for any other caller.
  bool CallerMayControl(const char* method);
  // For methods that queues call: checks the farm key tag (the parameter
  // after the first count ones) when the queue has a key; logs and answers
  // false when the call is refused.
  bool CallerMayAct(const char* method, XmlRpc::XmlRpcValue& params, int count);

 private:
  QUServer* fServer;
  int fPort;
  int fBoundPort = -1;
  std::string fBindAddress;
  std::string fCaller;
  QUCommandRpcServer* fRpc = nullptr;
  std::vector<QUCommandMethod*> fMethods;
  QUCallTagChecker* fTags;

  // Calls read whole by the connection thread, waiting for Work.
  struct PendingCall {
    uint64_t id;
    std::string caller;
    std::string body;
    bool loopback;
    std::string called;  // the address the call came in on
  };
  // A waiting call was answered.
  void Answered(bool loopback);
  // Answers call once the state save that holds the jobs entryIds is written.
  void AnswerWhenSaved(const PendingCall& call, std::string response, const std::vector<int>& entryIds);
  // The jobs the request that runs queued, whose answer waits for a save.
  std::vector<int> fAnswerAfterSave;
  std::atomic<size_t> fWaiting{0};
  std::atomic<size_t> fWaitingRemote{0};
  // Answers waiting for a save (DoDone waits for them).
  std::mutex fSavesMutex;
  std::condition_variable fSavesDone;
  size_t fAnswersAwaitingSave = 0;
  std::string fBusyResponse;
  // The queue a running call was made to, for its farm key tag: the address
  // it came in on (the bound one when unknown) and the port.
  std::string CallTarget() const;
  std::string fCalledAt;
  std::mutex fPendingMutex;
  std::vector<PendingCall> fPending;
  std::atomic<bool> fNotified{false};
  std::atomic<bool> fWorking{false};
  std::atomic<bool> fStop{false};
  std::thread fConnections;
};

// An XML-RPC client whose connection leaves from one local address (source,
// dotted IPv4; "" lets the system choose): the queue it calls knows its
// caller by that address, so a queue bound to one address calls from it.
class QUBoundRpcClient : public QURpcClient {
 public:
  QUBoundRpcClient(const std::string& host, int port, const std::string& source, double connectSeconds)
      : QURpcClient(host, port), fSource(source), fConnectSeconds(connectSeconds) {}

 protected:
  bool doConnect() override;

 private:
  std::string fSource;
  double fConnectSeconds;
};

// Calls method on the queue at host:port as a queue calls another, from the
// local address source ("" any): with a farm key tag appended when key is
// set. True when an answer that is not a fault came within the time-out.
// With timedOut, whether the queue took the call and gave no whole answer
// within the time-out (it may be stopped; a fault is an answer).
bool QUCallPeer(const std::string& key, const std::string& host, int port, const char* method,
                XmlRpc::XmlRpcValue& params, double timeoutSeconds, XmlRpc::XmlRpcValue* result,
                const std::string& source, bool* timedOut = nullptr);
// The first element of an array answer (or the answer itself) as an integer;
// fallback for anything else.
int QUFirstInt(XmlRpc::XmlRpcValue& result, int fallback);
