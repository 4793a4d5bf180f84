/*
 * Takes XML-RPC calls for the render queue on a port, decides who may make them, runs them against
 * the queue, and makes the same kind of call to other queues. A connection thread only collects
 * calls into a pending list; Work runs them one after another through the command methods and
 * sends the answers. Methods that control this queue pass CallerMayControl, which wants an address
 * of this machine, and those used between queues pass CallerMayAct, which wants a farm key tag
 * when a key is set. An accepted new job is answered only after the queue state is saved, from the
 * saver's callback. DoBegin must come before Work or ExecuteFrom has any effect, and DoDone waits
 * for outstanding saves before it stops the thread and frees the methods. At the end, QUCallPeer
 * builds and sends the outgoing calls with a matching tag.
 */
#include "QUServerCommands.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "BNetworkInterface.h"
#include "BRequestServer.h"
#include "QUAppSupport.h"
#include "QUFarmKey.h"
#include "QUFileTransfer.h"
#include "QUFrameTaskRun.h"
#include "QULocStr.h"
#include "QUServer.h"

// The pieces join to "11.3.818", the text ServerAvailable compares with the caller's version. The
// string is static, so the pointer stays valid after the return.
const char* QUProtocolVersion() {
  static const std::string version = std::string("11") + ".3" + ".818";
  return version.c_str();
}

namespace {

// Messages are dropped when there is no server, so callers need no check of their own, even after
// DoDone has cleared it.
void Log(QUServer* server, const BString& text) {
  if (server != nullptr) server->DoServerMsg(text);
}

BRequestServer::Limits CommandLimits() {
  BRequestServer::Limits limits;
  limits.maxConnections = QUServerCommands::kMaxConnections;
  limits.maxPerPeer = QUServerCommands::kMaxConnectionsPerPeer;
  limits.loopbackReserve = QUServerCommands::kLoopbackReserve;
  limits.maxHeaderBytes = QUServerCommands::kMaxHeaderBytes;
  limits.maxBodyBytes = QUServerCommands::kMaxBodyBytes;
  return limits;
}

}  // namespace

// The server: each request runs with its caller's address handed to the
// commands object.
class QUCommandRpcServer : public QURpcServer {
 public:
  explicit QUCommandRpcServer(QUServerCommands* commands)
      : QURpcServer(CommandLimits(), kQUBadParameterFaultCode), fCommands(commands) {}

 protected:
  // Sets the caller's address just for the run of one request and clears it on both ways out. The
  // permission checks read the address from the commands object, so one left behind would be
  // credited to whatever is checked next; an empty one does not count as local.
  std::string Execute(const std::string& caller, const std::string& body) override {
    fCommands->SetCaller(caller);
    std::string response;
    try {
      response = executeRequest(body);
    } catch (...) {
      fCommands->SetCaller(std::string());
      throw;
    }
    fCommands->SetCaller(std::string());
    return response;
  }

 private:
  // Not owned: the commands object creates this server in DoBegin and deletes it in DoDone, so it
  // outlives the server.
  QUServerCommands* fCommands;
};

// ---- the methods -------------------------------------------------------------

class QUCommandMethod : public XmlRpc::XmlRpcServerMethod {
 public:
  QUCommandMethod(const char* name, const char* help, QUServerCommands* commands, XmlRpc::XmlRpcServer* server)
      : XmlRpc::XmlRpcServerMethod(name, server), fHelp(help), fCommands(commands) {}
  void execute(XmlRpc::XmlRpcValue& params, XmlRpc::XmlRpcValue& result) override {
    Execute(params, result, fCommands->Caller());
  }
  std::string help() override { return fHelp; }
  virtual void Execute(XmlRpc::XmlRpcValue& params, XmlRpc::XmlRpcValue& result, const std::string& caller) = 0;

 protected:
  // Asked anew in each call instead of being kept, because DoDone clears the server while the
  // method objects still exist. The methods check it for null before they use it.
  QUServer* Queue() const { return fCommands != nullptr ? fCommands->Server() : nullptr; }
  // Only the pointer is kept, so the text must live as long as the method; the subclasses pass
  // string literals.
  const char* fHelp;
  QUServerCommands* fCommands;
};

namespace {

// The parameter count of a call (0 for no parameters at all).
int Count(XmlRpc::XmlRpcValue& params) {
  return params.getType() == XmlRpc::XmlRpcValue::TypeArray ? params.size() : 0;
}

// Typed access as the library gives it: a missing parameter reads as 0 or
// an empty text, one of another type ends the call with a fault.
int IntParam(XmlRpc::XmlRpcValue& params, int i) {
  if (i >= Count(params)) return 0;
  return static_cast<int>(params[i]);
}
std::string StringParam(XmlRpc::XmlRpcValue& params, int i) {
  if (i >= Count(params)) return std::string();
  return static_cast<std::string&>(params[i]);
}
double DoubleParam(XmlRpc::XmlRpcValue& params, int i) {
  if (i >= Count(params)) return 0.0;
  return static_cast<double>(params[i]);
}

// Makes the answer an array holding one integer, the form QUFirstInt reads back on the calling
// side. It may be called again on the same result: many methods first store a default answer and
// replace it once the work has succeeded.
void One(XmlRpc::XmlRpcValue& result, int value) {
  result.setSize(1);
  result[0] = value;
}

}  // namespace

class HelloMethod : public QUCommandMethod {
 public:
  HelloMethod(QUServerCommands* c, XmlRpc::XmlRpcServer* s) : QUCommandMethod("Hello", "Say hello with Hello", c, s) {}
  void Execute(XmlRpc::XmlRpcValue&, XmlRpc::XmlRpcValue& result, const std::string&) override {
    // Set before the check, yet a caller from another machine does not get this text:
    // CallerMayControl throws for it, and the fault replaces the result.
    result = std::string("Hi, client.");
    if (!fCommands->CallerMayControl("Hello")) return;
    if (Queue() != nullptr) Queue()->DoHello();
  }
};

class BringToFrontMethod : public QUCommandMethod {
 public:
  BringToFrontMethod(QUServerCommands* c, XmlRpc::XmlRpcServer* s)
      : QUCommandMethod("BringToFront", "Bring queue to front", c, s) {}
  void Execute(XmlRpc::XmlRpcValue&, XmlRpc::XmlRpcValue& result, const std::string&) override {
    result = std::string("Bringing queue to front");
    if (!fCommands->CallerMayControl("BringToFront")) return;
    // Only leaves a request with the queue; the window is not raised from within this call.
    if (Queue() != nullptr) Queue()->SetBringToFrontRequested(true);
  }
};

class NewEntryMethod : public QUCommandMethod {
 public:
  NewEntryMethod(QUServerCommands* c, XmlRpc::XmlRpcServer* s)
      : QUCommandMethod("NewQueueEntry", "NewQueueEntry: OLD Entry Method", c, s) {}
  // Reads and checks all parameters before it creates the entry, so a fault from a wrong type or a
  // refusal leaves nothing behind. The count decides the optional ones: with 7 the output path is
  // the default and the compression -1, with 8 the path is the caller's and the compression still
  // -1, with 9 both come from the caller.
  void Execute(XmlRpc::XmlRpcValue& params, XmlRpc::XmlRpcValue& result, const std::string&) override {
    if (Queue() == nullptr || !fCommands->CallerMayControl("NewQueueEntry")) return;
    const int n = Count(params);
    // A job without its size or range would be guessed and fail for ever.
    if (n < 7) {
      Refuse(BString::Format("NewQueueEntry needs at least 7 parameters (scene file, document, start frame, end "
                             "frame, increment, width, height); it got %d",
                             n));
    }
    const std::string command = StringParam(params, 0);
    const std::string document = StringParam(params, 1);
    const int start = IntParam(params, 2);
    const int end = IntParam(params, 3);
    const int increment = IntParam(params, 4);
    const int width = IntParam(params, 5);
    const int height = IntParam(params, 6);
    BPath output;
    if (n > 7) {
      output = BPath(StringParam(params, 7).c_str(), BPath::kPosixPath);
    } else {
      // Without an output file the frames go under one fixed name where a
      // job file's job without one writes them: not into the queue
      // temporary folder, which every start and end of the queue empties.
      output = BPath::TempPath(nullptr);
      output.AppendPath("queueRender.png", BPath::kPosixPath, true);
    }
    const int compression = n >= 9 ? IntParam(params, 8) : -1;
    static const QUJobFieldNames kNames = {"scene file (parameter 1)", "start frame (parameter 3)",
                                           "end frame (parameter 4)",  "width (parameter 6)",
                                           "height (parameter 7)",     "output file (parameter 8)"};
    // The output file is judged only when the caller named one; for the default path a null
    // pointer is passed.
    const BString why =
        QUJobRefusal(kNames, BString(command.c_str()), start, end, width, height, n > 7 ? &output : nullptr);
    if (!why.empty()) Refuse("NewQueueEntry refused: " + why);
    if (!QUStateFileCanKeep(document.c_str()))
      Refuse(BString::Format("NewQueueEntry refused: document (parameter 2) \"%s\" is not UTF-8 text without "
                             "control characters; the queue could not keep the job across a restart",
                             document.c_str()));
    QUEntry* entry = new QUEntry(start, end, increment, width, height);
    entry->mCommand = new QUDravoRenderCommand(BString(command.c_str()));
    entry->mState = kQUEntryQueued;
    entry->mDocumentFile = document.c_str();
    entry->mOutputFile = output;
    entry->mOutputCompression = compression;
    if (!Queue()->CanAddNewEntry(entry, false)) {
      // The queue has not taken the entry yet, so it is freed here, and before Refuse, which
      // throws and does not come back.
      delete entry;
      Refuse("NewQueueEntry refused: the queue takes no job now");
    }
    // The job is on the list now; the answer that it was taken waits until
    // the state that holds it is on disk, so no crash loses a job that was
    // answered as taken.
    const int id = Queue()->AddNewEntry(entry, false);
    if (id < 0) Refuse("NewQueueEntry refused: the job could not be queued");
    // Marks the id as waiting for a save. Work and ExecuteFrom look for such ids once the call has
    // run and hold back the answer set below until the state is written.
    fCommands->AnswerAfterSave(id);
    One(result, 1);
  }

 private:
  // Logs why and answers it as a fault.
  [[noreturn]] void Refuse(const BString& why) {
    Log(Queue(), why + "\n");
    throw XmlRpc::XmlRpcException(why.c_str(), kQUBadParameterFaultCode);
  }
};

class QueueIsSuspendedMethod : public QUCommandMethod {
 public:
  QueueIsSuspendedMethod(QUServerCommands* c, XmlRpc::XmlRpcServer* s)
      : QUCommandMethod("QueueIsSuspended", "QueueIsSuspendedMethod: query queue for suspended status", c, s) {}
  void Execute(XmlRpc::XmlRpcValue&, XmlRpc::XmlRpcValue& result, const std::string&) override {
    // The default, 0 for not suspended, is also the answer when there is no queue.
    One(result, 0);
    if (Queue() == nullptr || !fCommands->CallerMayControl("QueueIsSuspended")) return;
    One(result, Queue()->QueueSuspended() ? 1 : 0);
  }
};

class SuspendResumeQueueMethod : public QUCommandMethod {
 public:
  SuspendResumeQueueMethod(QUServerCommands* c, XmlRpc::XmlRpcServer* s)
      : QUCommandMethod("SuspendResumeQueue", "SuspendResumeEntryMethod: suspend/resume entire queue", c, s) {}
  void Execute(XmlRpc::XmlRpcValue& params, XmlRpc::XmlRpcValue& result, const std::string&) override {
    One(result, 0);
    if (Queue() == nullptr || !fCommands->CallerMayControl("SuspendResumeQueue")) return;
    // Zero suspends and any other number resumes. A call without a parameter reads as 0 and
    // therefore suspends the queue. The answer stays 0 in both cases, so it does not tell the new
    // state.
    Queue()->SetQueueSuspended(IntParam(params, 0) == 0);
  }
};

class SuspendResumeQueueEntryMethod : public QUCommandMethod {
 public:
  SuspendResumeQueueEntryMethod(QUServerCommands* c, XmlRpc::XmlRpcServer* s)
      : QUCommandMethod("SuspendResumeQueueEntry", "SuspendResumeQueueEntryMethod: suspend/resume an entry", c, s) {}
  void Execute(XmlRpc::XmlRpcValue& params, XmlRpc::XmlRpcValue& result, const std::string&) override {
    One(result, 0);
    if (Queue() == nullptr || !fCommands->CallerMayControl("SuspendResumeQueueEntry")) return;
    const int id = IntParam(params, 0);
    // Same sense as for the whole queue: nonzero resumes, while zero or a missing parameter
    // suspends. Here the answer does tell whether the queue carried it out, 1 or 0.
    const bool resume = IntParam(params, 1) != 0;
    One(result, Queue()->SuspendResumeEntry(id, resume, true) ? 1 : 0);
  }
};

class GetInfoMethod : public QUCommandMethod {
 public:
  GetInfoMethod(QUServerCommands* c, XmlRpc::XmlRpcServer* s)
      : QUCommandMethod("GetInfo", "GetInfo: returns list of Queue entries", c, s) {}
  void Execute(XmlRpc::XmlRpcValue&, XmlRpc::XmlRpcValue& result, const std::string&) override {
    if (Queue() == nullptr || !fCommands->CallerMayControl("GetInfo")) {
      result = std::string("No Queue Server Information Available");
      return;
    }
    result = std::string(QUQueueInfoText(Queue()).c_str());
  }
};

class RequestRemoteQueueEntryMethod : public QUCommandMethod {
 public:
  RequestRemoteQueueEntryMethod(QUServerCommands* c, XmlRpc::XmlRpcServer* s)
      : QUCommandMethod("RequestRemoteQueueEntry", "RequestRemoteQueueEntry: Reserves Entry on remote server", c, s) {}
  // Takes over one frame from another queue and answers with what AcceptRemoteFrame returns. A bad
  // frame number or name is logged and answered with -1, while a parameter of the wrong type ends
  // the call with a fault.
  void Execute(XmlRpc::XmlRpcValue& params, XmlRpc::XmlRpcValue& result, const std::string& caller) override {
    One(result, -1);
    QUServer* queue = Queue();
    if (queue == nullptr || !fCommands->CallerMayAct("RequestRemoteQueueEntry", params, 7)) return;
    // Parameters first: a fault on one leaves no lock held and no slot taken.
    const std::string command = StringParam(params, 0);
    const std::string document = StringParam(params, 1);
    const int frame = IntParam(params, 2);
    const int requesterId = IntParam(params, 3);
    const int width = IntParam(params, 4);
    const int height = IntParam(params, 5);
    const int pathStyle = IntParam(params, 6);
    // Frame numbers start at 1 and the upper limit itself is allowed, so 0, which a missing
    // parameter would give, is refused.
    if (frame < 1 || frame > kQUMaxFrameNumber) {
      Log(queue, BString::Format("RequestRemoteQueueEntry refused: frame %d out of range\n", frame));
      return;
    }
    // The queue's description and its job list show both names: as XML
    // text, which holds UTF-8 without control characters only.
    if (!QUStateFileCanKeep(command.c_str()) || !QUStateFileCanKeep(document.c_str())) {
      Log(queue, BString::Format("RequestRemoteQueueEntry refused: the scene file or document name of frame %d from "
                                 "%s is not UTF-8 text without control characters\n",
                                 frame, caller.c_str()));
      return;
    }
    One(result, queue->AcceptRemoteFrame(command, document, frame, requesterId, width, height, pathStyle, caller));
  }
};

class ReserveTransferThreadMethod : public QUCommandMethod {
 public:
  ReserveTransferThreadMethod(QUServerCommands* c, XmlRpc::XmlRpcServer* s)
      : QUCommandMethod("ReserveTransferThread", "ReserveTransferThread: Reserves transfer thread on remote server",
                        c, s) {}
  // Second step after RequestRemoteQueueEntry: the handing queue asks for a place to send the
  // files of one frame. It answers 1 when the place is reserved and 0 otherwise.
  void Execute(XmlRpc::XmlRpcValue& params, XmlRpc::XmlRpcValue& result, const std::string& caller) override {
    One(result, 0);
    QUServer* queue = Queue();
    if (queue == nullptr || !fCommands->CallerMayAct("ReserveTransferThread", params, 2)) return;
    int id = IntParam(params, 0);
    const int frame = IntParam(params, 1);
    // Held to the end of the call, so the entry and its task cannot be removed between the lookup
    // and the reservation, and two calls for one frame cannot both pass the check on its files.
    BCriticalSectionLocker lock(queue->EntriesSection());
    if (id == 0) {
      Log(queue, "ReserveTransfer for Entry with ID 0 called - using the last received ID instead.\n");
      QUEntry* last = queue->LastAddedEntry();
      // The last added entry counts only if another queue handed it over; a local job added in
      // between gives 0 again. The host check below still applies to the entry found this way.
      id = last != nullptr && last->mIsRemoted ? last->mID : 0;
    }
    QUEntry* entry = queue->GetEntryByID(id);
    // Only the queue that handed the job over may send its files.
    if (entry == nullptr || !entry->mIsRemoted || entry->mRemoteHost.Cmp(caller.c_str()) != 0) {
      Log(queue, "Unable to find required Entry.\n");
      return;
    }
    QUFrameTask* task = entry->mFrameRange.Task(frame);
    if (task == nullptr) return;
    // One set of files per frame: a second would start the frame again over
    // its render, or land over the files it renders from.
    if (task->mFilesReady || task->mFilesTravelling) {
      Log(queue, BString::Format("ReserveTransferThread refused: the files of frame %d came already.\n", frame));
      return;
    }
    try {
      One(result, queue->ReserveIncomingTransfer(task, BString(caller.c_str())) ? 1 : 0);
    } catch (...) {
      // An exception here becomes the plain answer 0, which the caller reads as no place reserved,
      // instead of a fault.
      Log(queue, "Caught unkown exception when reserving file transfer thread.\n");
      One(result, 0);
    }
  }
};

class RemotedEntryCompleteMethod : public QUCommandMethod {
 public:
  RemotedEntryCompleteMethod(QUServerCommands* c, XmlRpc::XmlRpcServer* s)
      : QUCommandMethod("RemotedEntryComplete", "RemotedEntryCompleteMethod: sets result of remoted entry", c, s) {}
  void Execute(XmlRpc::XmlRpcValue& params, XmlRpc::XmlRpcValue&, const std::string& caller) override {
    QUServer* queue = Queue();
    if (queue == nullptr || !fCommands->CallerMayAct("RemotedEntryComplete", params, 3)) return;
    const int id = IntParam(params, 0);
    const int frame = IntParam(params, 1);
    const int code = IntParam(params, 2);
    // The caller's address goes along with the code, so the queue can tell which host reports the
    // frame as finished. No result is set here.
    queue->RemotedFrameComplete(id, frame, code, BString(caller.c_str()));
  }
};

class RemotedEntryProgressMethod : public QUCommandMethod {
 public:
  RemotedEntryProgressMethod(QUServerCommands* c, XmlRpc::XmlRpcServer* s)
      : QUCommandMethod("RemotedEntryProgress", "RemotedEntryProgressMethod: report progress of remoted entry", c,
                        s) {}
  // Stores the progress of a frame that is out on another host. Only the host the frame's task
  // names may report it; others get the same "not found" message as for an unknown frame.
  void Execute(XmlRpc::XmlRpcValue& params, XmlRpc::XmlRpcValue&, const std::string& caller) override {
    QUServer* queue = Queue();
    if (queue == nullptr || !fCommands->CallerMayAct("RemotedEntryProgress", params, 3)) return;
    const int id = IntParam(params, 0);
    const int frame = IntParam(params, 1);
    const double progress = DoubleParam(params, 2);
    // Keeps the entry and its task alive from the lookup until the progress is written.
    BCriticalSectionLocker lock(queue->EntriesSection());
    QUEntry* entry = queue->GetEntryByID(id);
    if (entry == nullptr) {
      Log(queue, BString::Format(
                     QUGetLocStrBStr(1, 158, "RemotedEntryProgressMethod called but Entry not found, entry: %d\n").c_str(),
                     id));
      return;
    }
    QUFrameTask* task = entry->mFrameRange.Task(frame);
    if (task == nullptr || task->mHost.Cmp(caller.c_str()) != 0) {
      Log(queue, BString::Format(
                     QUGetLocStrBStr(1, 159, "RemotedEntryProgressMethod called but Frame not found, frame:  %d\n\n")
                         .c_str(),
                     frame));
      return;
    }
    // Values outside 0 to 100 are ignored and the last progress stays. NaN fails both comparisons
    // and is dropped as well.
    if (progress >= 0.0 && progress <= 100.0) task->mProgress = static_cast<float>(progress);
  }
};

// Whether this queue still has a frame another queue handed it. The
// handing queue asks while the frame is out: one this queue lost (it was
// restarted meanwhile) is taken back there instead of waited for.
class RemotedEntryHeldMethod : public QUCommandMethod {
 public:
  RemotedEntryHeldMethod(QUServerCommands* c, XmlRpc::XmlRpcServer* s)
      : QUCommandMethod("RemotedEntryHeld", "RemotedEntryHeldMethod: whether a remoted entry is still here", c, s) {}
  void Execute(XmlRpc::XmlRpcValue& params, XmlRpc::XmlRpcValue& result, const std::string& caller) override {
    // Without a queue nothing can be said: no answer is taken for a no.
    One(result, -1);
    QUServer* queue = Queue();
    if (queue == nullptr || !fCommands->CallerMayAct("RemotedEntryHeld", params, 3)) return;
    const int id = IntParam(params, 0);
    const int frame = IntParam(params, 1);
    const int requesterId = IntParam(params, 2);
    // Three answers are possible: 1 for held, 0 for not held, and the -1 set above when there was
    // no queue to ask. The caller can thus tell a lost frame from a queue that is not ready.
    One(result, queue->HoldsRemotedFrame(id, frame, requesterId, BString(caller.c_str())) ? 1 : 0);
  }
};

class ServerAvailableMethod : public QUCommandMethod {
 public:
  ServerAvailableMethod(QUServerCommands* c, XmlRpc::XmlRpcServer* s)
      : QUCommandMethod("ServerAvailable", "This is called when a queue tells us its available", c, s) {}
  void Execute(XmlRpc::XmlRpcValue& params, XmlRpc::XmlRpcValue& result, const std::string& caller) override {
    One(result, 0);
    if (Queue() == nullptr || !fCommands->CallerMayAct("ServerAvailable", params, 2)) return;
    const std::string version = StringParam(params, 1);
    // The versions must match exactly as text. A queue with another one gets the default answer 0
    // and is not announced to this queue, and it gets no fault.
    if (version != QUProtocolVersion()) return;
    if (Queue()->OnAvailable(BString(caller.c_str()))) One(result, 1);
  }
};

class SetLocalLaunchingMethod : public QUCommandMethod {
 public:
  SetLocalLaunchingMethod(QUServerCommands* c, XmlRpc::XmlRpcServer* s)
      : QUCommandMethod("SetLocalLaunching", "Set whether or not to allow Remote Launching of sasks", c, s) {}
  void Execute(XmlRpc::XmlRpcValue& params, XmlRpc::XmlRpcValue& result, const std::string&) override {
    One(result, 0);
    if (Queue() == nullptr || !fCommands->CallerMayControl("SetLocalLaunching")) return;
    // Nonzero allows and zero forbids; a missing parameter reads as 0 and so turns local launching
    // off. The answer is 0 whichever way it was set.
    Queue()->SetLocalLaunching(IntParam(params, 0) != 0);
  }
};

class SetRemoteLaunchingMethod : public QUCommandMethod {
 public:
  SetRemoteLaunchingMethod(QUServerCommands* c, XmlRpc::XmlRpcServer* s)
      : QUCommandMethod("SetRemoteLaunching", "Set whether or not to allow Remote Launching of sasks", c, s) {}
  void Execute(XmlRpc::XmlRpcValue& params, XmlRpc::XmlRpcValue& result, const std::string&) override {
    One(result, 0);
    if (Queue() == nullptr || !fCommands->CallerMayControl("SetRemoteLaunching")) return;
    // Same convention as for local launching: a missing parameter turns it off and the answer
    // stays 0.
    Queue()->SetRemoteLaunching(IntParam(params, 0) != 0);
  }
};

// The library's own introspection, answered to this machine only, as the
// other methods that tell or change what this queue is.
class ListMethodsMethod : public QUCommandMethod {
 public:
  ListMethodsMethod(QUServerCommands* c, XmlRpc::XmlRpcServer* s)
      : QUCommandMethod("system.listMethods", "List all methods available on a server as an array of strings", c,
                        s) {}
  void Execute(XmlRpc::XmlRpcValue&, XmlRpc::XmlRpcValue& result, const std::string&) override {
    if (!fCommands->CallerMayControl("system.listMethods")) return;
    _server->listMethods(result);
  }
};

class MethodHelpMethod : public QUCommandMethod {
 public:
  MethodHelpMethod(QUServerCommands* c, XmlRpc::XmlRpcServer* s)
      : QUCommandMethod("system.methodHelp", "Retrieve the help string for a named method", c, s) {}
  void Execute(XmlRpc::XmlRpcValue& params, XmlRpc::XmlRpcValue& result, const std::string&) override {
    if (!fCommands->CallerMayControl("system.methodHelp")) return;
    // Looks in the same server that runs this call, so the commands above are found by the names
    // they were registered under. An unknown name is answered as a fault.
    XmlRpc::XmlRpcServerMethod* method = _server->findMethod(StringParam(params, 0));
    if (method == nullptr) throw XmlRpc::XmlRpcException("Unknown method name");
    result = method->help();
  }
};

// ---- the commands object ---------------------------------------------------------

QUServerCommands::QUServerCommands(QUServer* server, int port)
    : fServer(server), fPort(port), fTags(new QUCallTagChecker) {}

QUServerCommands::~QUServerCommands() {
  // First, because it stops the connection thread and removes the methods, whose checks use the
  // tag checker deleted next. Calling DoDone earlier as well does no harm: the second run finds
  // nothing left to free.
  DoDone();
  delete fTags;
}

bool QUServerCommands::DoBegin() {
  // Begun already: reports whether the port was won the first time and does not try again. After a
  // failed Listen the server object and its methods stay, so ExecuteFrom still works without a
  // port until DoDone.
  if (fRpc != nullptr) return fBoundPort >= 0;
  fRpc = new QUCommandRpcServer(this);
  fMethods.push_back(new HelloMethod(this, fRpc));
  fMethods.push_back(new NewEntryMethod(this, fRpc));
  fMethods.push_back(new QueueIsSuspendedMethod(this, fRpc));
  fMethods.push_back(new SuspendResumeQueueMethod(this, fRpc));
  fMethods.push_back(new SuspendResumeQueueEntryMethod(this, fRpc));
  fMethods.push_back(new GetInfoMethod(this, fRpc));
  fMethods.push_back(new RequestRemoteQueueEntryMethod(this, fRpc));
  fMethods.push_back(new ReserveTransferThreadMethod(this, fRpc));
  fMethods.push_back(new RemotedEntryCompleteMethod(this, fRpc));
  fMethods.push_back(new RemotedEntryProgressMethod(this, fRpc));
  fMethods.push_back(new RemotedEntryHeldMethod(this, fRpc));
  fMethods.push_back(new ServerAvailableMethod(this, fRpc));
  fMethods.push_back(new SetLocalLaunchingMethod(this, fRpc));
  fMethods.push_back(new SetRemoteLaunchingMethod(this, fRpc));
  fMethods.push_back(new BringToFrontMethod(this, fRpc));
  fMethods.push_back(new ListMethodsMethod(this, fRpc));
  fMethods.push_back(new MethodHelpMethod(this, fRpc));
  const bool bound = fRpc->Listen(fBindAddress, fPort);
  fBoundPort = bound ? fRpc->Port() : -1;
  // The queue's own server remembers the farm key tags it took across a
  // restart, beside the queue's state.
  if (fServer != nullptr && fServer->CommandServer() == this) {
    const std::string store = std::string(QueueStateFilePath("SeenFarmKeyTags").GetFullPath());
    if (!fTags->SetStore(store, static_cast<int64_t>(time(nullptr))))
      Log(fServer, BString::Format("The farm key tags taken cannot be kept in %s (%s): tags made before now are "
                                   "refused.\n",
                                   store.empty() ? "the state folder" : store.c_str(),
                                   store.empty() ? "the queue has no folder for its state" : strerror(errno)));
  }
  if (!bound) return false;
  // The connection thread reads the calls and hands each whole one over;
  // the queue's main thread runs it in Work, woken by an event when this is
  // the queue's own command server (others are worked by their owners).
  QUServer* queue = fServer != nullptr && fServer->CommandServer() == this ? fServer : nullptr;
  fBusyResponse = fRpc->Fault("The queue is busy: too many calls wait for their answers; call again later.",
                              kQUBusyFaultCode);
  fRpc->Requests().SetHandler([this, queue](const BRequestServer::Request& request, std::string* response) {
    // Each waiting call keeps its connection (it never makes room for a
    // newcomer), so only so many wait: places always stay for newcomers,
    // and other hosts never take all of them from local programs.
    const bool full = fWaiting.load() >= kMaxWaitingCalls;
    if (full || (!request.loopback && fWaitingRemote.load() >= kMaxWaitingRemoteCalls)) {
      *response = fBusyResponse;
      return true;
    }
    ++fWaiting;
    if (!request.loopback) ++fWaitingRemote;
    {
      std::lock_guard<std::mutex> lock(fPendingMutex);
      fPending.push_back({request.id, request.peer, request.body, request.loopback, request.local});
    }
    // The call is on the list before the event goes out, so Work finds it. The flag lets one event
    // stand for several calls: three that arrive before Work runs post one event, and Work takes
    // all three.
    if (queue != nullptr && !fNotified.exchange(true))
      queue->QueueEvent(new wxThreadEvent(wxEVT_QUEUE_SERVER_EVENT, kQUEventCommands));
    return false;
  });
  fStop = false;
  fNotified = false;
  // Serve returns at least now and then, so the loop sees the stop flag; DoDone also wakes it to
  // end the wait early.
  fConnections = std::thread([this] {
    while (!fStop.load()) fRpc->Requests().Serve(0.5);
  });
  return true;
}

// Runs the waiting calls until the list is empty, including those that arrive meanwhile. The
// exchange on fWorking makes a nested or simultaneous Work return at once, which keeps the
// per-call state, such as the caller and the unsaved ids, to a single call.
bool QUServerCommands::Work() {
  if (fRpc == nullptr || fWorking.exchange(true)) return true;
  for (;;) {
    // Cleared before the list is taken. A call added after the swap then finds the flag down and
    // posts a new event; cleared afterwards, it could wipe out the notice of a call that this
    // round did not see.
    fNotified = false;
    std::vector<PendingCall> calls;
    {
      std::lock_guard<std::mutex> lock(fPendingMutex);
      // The list is taken in one swap, so the lock is not held while calls run and the connection
      // thread can go on adding.
      calls.swap(fPending);
    }
    if (calls.empty()) break;
    for (PendingCall& call : calls) {
      fAnswerAfterSave.clear();
      // The local address the call came in on. CallTarget needs it while the call runs, to check
      // that a farm key tag was made for this queue; it is cleared right after.
      fCalledAt = call.called;
      std::string response = fRpc->Respond(call.caller, call.body);
      fCalledAt.clear();
      std::vector<int> unsaved;
      unsaved.swap(fAnswerAfterSave);
      if (!unsaved.empty() && fServer != nullptr) {
        // The call keeps its connection and its place in the counters until the save is done,
        // while the loop goes on with the next call instead of waiting for the disk.
        AnswerWhenSaved(call, std::move(response), unsaved);
        continue;
      }
      // Counted off first: a caller that calls again at once finds its
      // place free.
      Answered(call.loopback);
      fRpc->Requests().Answer(call.id, std::move(response));
    }
  }
  fWorking = false;
  return true;
}

// Gives back the place the handler counted. It must get the same loopback value as was counted
// there, or the remote counter drifts, and it must run once per call.
void QUServerCommands::Answered(bool loopback) {
  --fWaiting;
  if (!loopback) --fWaitingRemote;
}

namespace {

// The jobs of one request as the refusal names them: "queue entry id 3 is"
// or "queue entry ids 3, 4 are".
std::string QueuedJobsText(const std::vector<int>& entryIds) {
  std::string text = entryIds.size() == 1 ? "queue entry id " : "queue entry ids ";
  for (size_t i = 0; i < entryIds.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(entryIds[i]);
  return text + (entryIds.size() == 1 ? " is" : " are");
}

}  // namespace

void QUServerCommands::AnswerWhenSaved(const PendingCall& call, std::string response,
                                       const std::vector<int>& entryIds) {
  // Texts for the other thread as std::string: a BString copy shares its
  // buffer, whose count is not kept across threads.
  const std::string where = QUSavedInText(QueueStatePath().GetFullPath());
  const std::string jobs = QueuedJobsText(entryIds);
  {
    std::lock_guard<std::mutex> lock(fSavesMutex);
    // Counted before the save is requested, because the callback may run at any time after that
    // and DoDone must already know of it.
    ++fAnswersAwaitingSave;
  }
  QUServer* server = fServer;
  const uint64_t id = call.id;
  const bool loopback = call.loopback;
  // Everything the callback needs is captured by value or moved in, since the pending call belongs
  // to the loop in Work and is gone by the time the save ends.
  server->RequestStateSave([this, server, id, loopback, entryIds, where, jobs,
                            response = std::move(response)](bool saved, const std::string& reason) mutable {
    // The reason is known only once the save has failed: the caller gets it
    // as the log does (a full disk is for the user to mend, a folder that
    // is not there another matter). The fault is made on the saver's
    // thread; making one reads nothing the calls' thread changes.
    const std::string refusal = "NewQueueEntry refused: the queue state could not be saved" + where +
                                (reason.empty() ? std::string() : ": " + reason) + "; " + jobs +
                                " taken off the list again";
    if (!saved) {
      server->DoServerMsg(BString((refusal + "\n").c_str()));
      // The caller is told that none of its jobs was taken.
      for (const int entryId : entryIds) {
        // Removal is left to the queue's own thread, as this runs on the saver's. One event goes
        // out per job with its id; QueueEvent takes over ownership of the event.
        wxThreadEvent* drop = new wxThreadEvent(wxEVT_QUEUE_SERVER_EVENT, kQUEventDropUnsaved);
        drop->SetInt(entryId);
        server->QueueEvent(drop);
      }
    }
    Answered(loopback);
    fRpc->Requests().Answer(id, saved ? std::move(response) : fRpc->Fault(refusal, kQUNotSavedFaultCode));
    // The last step, after Answer, since DoDone may delete the server object as soon as the count
    // is 0. Notifying with the mutex held keeps the waiting thread from going on before this one
    // is finished with the members.
    std::lock_guard<std::mutex> lock(fSavesMutex);
    if (--fAnswersAwaitingSave == 0) fSavesDone.notify_all();
  });
}

void QUServerCommands::DoDone() {
  {
    // The saver hands over the answers it was given; they need this object.
    std::unique_lock<std::mutex> lock(fSavesMutex);
    fSavesDone.wait(lock, [this] { return fAnswersAwaitingSave == 0; });
  }
  // Only after the wait above.
  fServer = nullptr;
  if (fConnections.joinable()) {
    fStop = true;
    // The flag is set first, so the woken thread sees it and ends instead of going into another
    // wait.
    fRpc->Requests().Wake();
    fConnections.join();
  }
  {
    std::lock_guard<std::mutex> lock(fPendingMutex);
    // Calls not yet run are dropped without an answer. The connection thread has ended, so no new
    // ones can follow.
    fPending.clear();
  }
  if (fRpc == nullptr) return;
  for (QUCommandMethod* m : fMethods) {
    // Taken out of the server's table before it is deleted, and the server goes last, so the table
    // does not point to freed methods.
    fRpc->removeMethod(m);
    delete m;
  }
  fMethods.clear();
  delete fRpc;
  fRpc = nullptr;
}

// Runs one request directly for the given address and returns the response text, without the port,
// the pending list or the waiting limits. It gives an empty text when DoBegin has not run. Unlike
// Work, it saves the state itself and blocks until that is done.
std::string QUServerCommands::ExecuteFrom(const std::string& caller, const std::string& body) {
  if (fRpc == nullptr) return std::string();
  fAnswerAfterSave.clear();
  std::string response = fRpc->Respond(caller, body);
  std::vector<int> unsaved;
  unsaved.swap(fAnswerAfterSave);
  // A new job is answered once it is saved, as on the port.
  std::string why;
  if (!unsaved.empty() && fServer != nullptr && fServer->SaveState(&why) == 0) {
    // Saving returned 0, which means failure: the jobs just added are removed again, so the fault
    // that says they were refused is true.
    for (const int entryId : unsaved) fServer->RemoveEntry(entryId, true);
    return fRpc->Fault("NewQueueEntry refused: the queue state could not be saved: " + why, kQUNotSavedFaultCode);
  }
  return response;
}

// True for a loopback address or one that an interface of this machine carries now. Names are not
// looked up: text that is no numeric address, the empty one included, gives false.
bool QUServerCommands::IsLocalAddress(const std::string& address) {
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    if ((ntohl(v4.s_addr) >> 24) == 127) return true;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  } else {
    return false;
  }
  ifaddrs* list = nullptr;
  // When the interfaces cannot be read the address counts as foreign, so a call is refused rather
  // than let through.
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
    // An interface may have no address at all; getifaddrs then gives a null pointer here.
    if (i->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {0};
    if (i->ifa_addr->sa_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    else if (i->ifa_addr->sa_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, text, sizeof text);
    // Compared as text, so the address must be spelled as inet_ntop writes it. Interfaces of other
    // families leave the text empty, which cannot match an address that was parsed above.
    found = address == text;
  }
  freeifaddrs(list);
  return found;
}

// Returns true or throws; it does not return false, so work placed after the check runs only for
// local callers.
bool QUServerCommands::CallerMayControl(const char* method) {
  if (IsLocalAddress(fCaller)) return true;
  const BString why = BString::Format("Refused \"%s\" from %s: only programs on this machine may call it.", method,
                                      fCaller.c_str());
  Log(fServer, why + "\n");
  // A refusal is a fault, so the caller never takes it for an answer.
  throw XmlRpc::XmlRpcException(why.c_str(), kQURefusedFaultCode);
}

// Checks a call between queues. The count is the number of real parameters, and the tag must
// follow them as the last one: for RequestRemoteQueueEntry with 7, exactly 8 must arrive and the
// tag is params[7]. It returns false only without a server and throws on a missing or refused tag.
bool QUServerCommands::CallerMayAct(const char* method, XmlRpc::XmlRpcValue& params, int count) {
  if (fServer == nullptr) return false;
  const std::string key = fServer->FarmKeyBytes();
  // Without a farm key there is nothing to check a tag against, so the call passes whatever its
  // parameters are.
  if (key.empty()) return true;
  std::string why;
  const int n = Count(params);
  if (n == count + 1 && params[count].getType() == XmlRpc::XmlRpcValue::TypeString) {
    const std::string tag = params[count];
    if (fTags->Check(key, method, params, count, tag, static_cast<int64_t>(time(nullptr)), CallTarget(), &why))
      return true;
  } else {
    why = "no farm key tag";
  }
  const BString text = BString::Format("Refused \"%s\" from %s: %s.", method, fCaller.c_str(), why.c_str());
  Log(fServer, text + "\n");
  throw XmlRpc::XmlRpcException(text.c_str(), kQURefusedFaultCode);
}

std::string QUServerCommands::CallTarget() const {
  // The address the call reached, or the bind address when none is set, as in ExecuteFrom. It must
  // give the same text as the caller put into its tag, or the tag does not match.
  return QUCallTarget(fCalledAt.empty() ? fBindAddress : fCalledAt, fBoundPort);
}

// With no source address the library connects in its own way. Otherwise the connection is made
// from that address, so the called queue sees the host it knows.
bool QUBoundRpcClient::doConnect() {
  if (fSource.empty()) return QURpcClient::doConnect();
  const int fd = QUConnectTcp(_host, _port, fSource, fConnectSeconds);
  if (fd < 0) return false;
  // Handed to the client before anything else can fail, so that close() below also closes this
  // socket.
  setfd(fd);
  if (!XmlRpc::XmlRpcSocket::setNonBlocking(fd)) {
    close();
    return false;
  }
  return KeepConnection();
}

// Calls a method on another queue and returns true only when an answer without a fault came in
// time. A failed lookup, a fault, a timeout and an exception all give false; timedOut, when given,
// singles out the timeout. The result pointer must not be null.
bool QUCallPeer(const std::string& key, const std::string& host, int port, const char* method,
                XmlRpc::XmlRpcValue& params, double timeoutSeconds, XmlRpc::XmlRpcValue* result,
                const std::string& source, bool* timedOut) {
  if (timedOut != nullptr) *timedOut = false;
  // The tag names the queue called by the address connected to, so a name
  // is looked up once and that address is called.
  std::string address = host;
  in_addr numeric;
  if (inet_pton(AF_INET, host.c_str(), &numeric) != 1) {
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // IPv4 only, which is why the first address found can be read as a sockaddr_in below.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    address = text;
  }
  XmlRpc::XmlRpcValue call;
  const int n = Count(params);
  // One place more when there is a key. With 3 parameters the call has 4 and the tag sits at index
  // 3, which is where CallerMayAct looks for it when its count is 3.
  call.setSize(n + (key.empty() ? 0 : 1));
  for (int i = 0; i < n; ++i) call[i] = params[i];
  if (!key.empty())
    call[n] = QUMakeCallTag(key, method, params, n, static_cast<int64_t>(time(nullptr)), QUCallTarget(address, port));
  try {
    // Connecting always needs a limit, so zero or less becomes 10 seconds here; execute gets the
    // value as it was passed.
    QUBoundRpcClient client(address, port, source, timeoutSeconds > 0.0 ? timeoutSeconds : 10.0);
    const bool ok = client.execute(method, call, *result, timeoutSeconds) && !client.isFault();
    if (timedOut != nullptr) *timedOut = client.TimedOut();
    client.close();
    return ok;
  } catch (const XmlRpc::XmlRpcException&) {
    return false;
  }
}

// Reads the first integer of an answer, either from an array as One makes it or from a bare
// integer. An empty array or another type gives the fallback, so the caller should choose one that
// is no valid answer, or one it treats the same.
int QUFirstInt(XmlRpc::XmlRpcValue& result, int fallback) {
  if (result.getType() == XmlRpc::XmlRpcValue::TypeArray && result.size() > 0 &&
      result[0].getType() == XmlRpc::XmlRpcValue::TypeInt)
    return static_cast<int>(result[0]);
  if (result.getType() == XmlRpc::XmlRpcValue::TypeInt) return static_cast<int>(result);
  return fallback;
}
