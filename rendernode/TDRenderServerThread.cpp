/*
 * Runs the render node's XML-RPC methods on a thread of their own. DoBegin registers the methods
 * and opens the port, DoRepeatedly serves in short slices and passes on a cancel, and DoDone
 * closes the server and deletes the methods. The method classes touch just the shared state, so a
 * call such as "CancelRendering" leaves a flag that the thread loop or the main thread acts on
 * later. The render interface is used under fInterfaceMutex, which lets the owner take it back at
 * a known moment.
 */
#include "TDRenderServerThread.h"

#include <signal.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <XmlRpc.h>

#include "TDInterface.h"
#include "TDRenderNodeState.h"
#include "TDRenderRpcServer.h"

using XmlRpc::XmlRpcException;
using XmlRpc::XmlRpcServerMethod;
using XmlRpc::XmlRpcValue;

namespace {

// Server() builds its static object on first call, so this reference is valid during static
// initialization. The method constructors below register themselves with that server.
TDRenderRpcServer& sXmlRpcServer = TDRenderServerThread::Server();

class GoForItMethod : public XmlRpcServerMethod {
 public:
  GoForItMethod() : XmlRpcServerMethod("GoForIt", &sXmlRpcServer) {}
  void execute(XmlRpcValue& /*params*/, XmlRpcValue& result) override {
    sGoodToGo = true;
    // In parse mode "AssetsReady" answers 0 after this, until the main thread publishes again or
    // if no failure stands.
    TDClearAssetsReady();
    result.setSize(2);
    result[0] = 1;
    result[1] = 1;
  }
  std::string help() override { return "GoForIt"; }
};

class HelloMethod : public XmlRpcServerMethod {
 public:
  HelloMethod() : XmlRpcServerMethod("Hello", &sXmlRpcServer) {}
  void execute(XmlRpcValue& /*params*/, XmlRpcValue& result) override { result = "Hi Dravo."; }
  std::string help() override { return "Say hello"; }
};

class PercentDoneMethod : public XmlRpcServerMethod {
 public:
  PercentDoneMethod() : XmlRpcServerMethod("PercentDone", &sXmlRpcServer) {}
  void execute(XmlRpcValue& /*params*/, XmlRpcValue& result) override {
    // Read before the progress values, so that an answer saying finished cannot carry numbers
    // older than the finish.
    bool finished = sIsFinished;
    result.setSize(6);
    {
      std::lock_guard<std::mutex> progress(sProgressMutex);
      result[0] = static_cast<double>(sPctDone.load());
      result[1] = sBucketSize.load();
      result[2] = sBucketNum.load();
      result[3] = sNumbBuckets.load();
    }
    // A render that failed is over too: -1, with the reason as the text;
    // one that was cancelled -2, "Render cancelled".
    result[4] = finished ? (sRenderFailed ? -1 : sRenderCancelled ? -2 : 1) : 0;
    result[5] = std::string(TDStatusString().c_str());
    // Tests the copy, not the flag again: a finish that comes while the answer is being built was
    // not in it and is left for the next call to report. Once set, this makes DoRepeatedly close
    // the server.
    if (finished) sNotifiedCompletion = true;
  }
  std::string help() override { return "Get precentage done."; }
};

class CancelRenderingMethod : public XmlRpcServerMethod {
 public:
  CancelRenderingMethod() : XmlRpcServerMethod("CancelRendering", &sXmlRpcServer) {}
  void execute(XmlRpcValue& /*params*/, XmlRpcValue& result) override {
    // Just a flag, so the answer does not wait for the render to stop; DoRepeatedly makes the
    // actual call to the interface.
    sCancelRendering = true;
    result = "Cancelling.";
  }
  std::string help() override { return "Cancel the render."; }
};

class AssetsReadyMethod : public XmlRpcServerMethod {
 public:
  AssetsReadyMethod() : XmlRpcServerMethod("AssetsReady", &sXmlRpcServer) {}
  void execute(XmlRpcValue& /*params*/, XmlRpcValue& result) override {
    BString bom, xml, reason;
    // Ready files are asked for first and so win over a failure. The first element and the length
    // tell the three answers apart: three values for ready, two for failed, one for not yet.
    if (TDFrameAssets(&bom, &xml)) {
      result.setSize(3);
      result[0] = 1;
      result[1] = std::string(bom.c_str());
      result[2] = std::string(xml.c_str());
    } else if (TDFrameFailure(&reason)) {
      // The frame will not come: -1 and why. A reader that knows only 1
      // (ready) and 0 (not yet) never takes it for ready.
      result.setSize(2);
      result[0] = -1;
      result[1] = std::string(reason.c_str());
    } else {
      result.setSize(1);
      result[0] = 0;
    }
  }
  std::string help() override { return "Check assets ready status."; }
};

class SetRequestedFrameMethod : public XmlRpcServerMethod {
 public:
  SetRequestedFrameMethod() : XmlRpcServerMethod("SetRequestedFrame", &sXmlRpcServer) {}
  void execute(XmlRpcValue& params, XmlRpcValue& result) override {
    // A missing parameter reads as frame 0; anything but an int is refused.
    // A call inside a multicall may give its parameters as a bare value,
    // not a list of them: that is no missing frame.
    int frame = 0;
    // A list [7] gives frame 7, an empty list or no value gives 0, and a bare 7 or a list ["7"] is
    // refused. Values after the first are ignored.
    if (params.getType() == XmlRpcValue::TypeArray && params.size() > 0) {
      if (params[0].getType() != XmlRpcValue::TypeInt) throw XmlRpcException("type error");
      frame = static_cast<int>(params[0]);
    } else if (params.getType() != XmlRpcValue::TypeArray && params.getType() != XmlRpcValue::TypeInvalid) {
      throw XmlRpcException("type error");
    }
    // The files take the number frame + 1, which must stay an int.
    if (frame < 0 || frame == INT_MAX) throw XmlRpcException("frame out of range");
    TDRequestFrame(frame);
    result.setSize(1);
    result[0] = frame;
  }
  std::string help() override { return "Check assets ready status."; }
};

class SetQueueEntryDoneMethod : public XmlRpcServerMethod {
 public:
  SetQueueEntryDoneMethod() : XmlRpcServerMethod("SetQueueEntryDone", &sXmlRpcServer) {}
  void execute(XmlRpcValue& /*params*/, XmlRpcValue& /*result*/) override { sQueueEntryDone = true; }
  std::string help() override { return "Tell us the queue entry is finished."; }
};

// Created in DoBegin and deleted in DoDone. The last three stay null unless the extended methods
// are on.
XmlRpcServerMethod* sGoForItMethod = nullptr;
XmlRpcServerMethod* sHelloMethod = nullptr;
XmlRpcServerMethod* sPercentDoneMethod = nullptr;
XmlRpcServerMethod* sCancelRenderingMethod = nullptr;
XmlRpcServerMethod* sAssetsReadyMethod = nullptr;
XmlRpcServerMethod* sSetRequestedFrameMethod = nullptr;
XmlRpcServerMethod* sSetQueueEntryDoneMethod = nullptr;

// The library's destructor takes the method off its server. Deleting null does nothing, so methods
// that were not created need no check.
void DeleteMethod(XmlRpcServerMethod*& method) {
  delete method;
  method = nullptr;
}

// Just the exact text "any" opens the node to other machines; an unset variable, "ANY" or "1"
// keeps it on loopback.
bool ListenOnEveryInterface() {
  const char* value = getenv("DRAVO_RENDER_NODE_LISTEN");
  return value && strcmp(value, "any") == 0;
}

}  // namespace

TDRenderRpcServer& TDRenderServerThread::Server() {
  static TDRenderRpcServer server;
  return server;
}

TDRenderServerThread::TDRenderServerThread(TDInterface* iface, int port, int extendedMethods)
    : BThread(false, kStackSize, false), fInterface(iface), fPort(port), fExtendedMethods(extendedMethods) {}

TDRenderServerThread::~TDRenderServerThread() = default;

// The mutex is not recursive, so code reached from the interface's CancelRendering on the server
// thread must not call this: it would wait for itself.
void TDRenderServerThread::SetInterface(TDInterface* iface) {
  std::lock_guard<std::mutex> lock(fInterfaceMutex);
  fInterface = iface;
}

void TDRenderServerThread::SetListenState(ListenState state) {
  // The state changes under the mutex, so a waiter cannot miss the notification between testing
  // the state and going to sleep.
  std::lock_guard<std::mutex> lock(fListenMutex);
  fListenState = state;
  fListenChanged.notify_all();
}

bool TDRenderServerThread::WaitUntilListening() {
  std::unique_lock<std::mutex> lock(fListenMutex);
  // A thread that could not even start never reports.
  fListenChanged.wait_for(lock, std::chrono::seconds(10), [this] { return fListenState != kPending; });
  // False covers both a port that could not be bound and a thread that has not reported within the
  // ten seconds.
  return fListenState == kListening;
}

void TDRenderServerThread::StopAndJoin() {
  // Cleared first, so that no cancel can reach the interface while the thread winds down and the
  // owner may destroy it afterwards. Join may have to wait for the current serving slice to end.
  SetInterface(nullptr);
  Stop();
  Join();
}

void TDRenderServerThread::DoBegin() {
  // Without this, writing to a connection the client has closed would end the process; now the
  // write fails with an error. The setting holds for the whole process.
  signal(SIGPIPE, SIG_IGN);
  // Cleared before the port opens, so a cancel or completion left from an earlier run has no
  // effect and one sent by a client of this run is kept. Values the owner sets before
  // WaitUntilListening returns may be wiped here.
  sCancelRendering = false;
  cancelledRender = false;
  sNotifiedCompletion = false;

  // Registered before Listen, so that the first client to connect already finds the methods.
  sGoForItMethod = new GoForItMethod();
  sHelloMethod = new HelloMethod();
  sPercentDoneMethod = new PercentDoneMethod();
  sCancelRenderingMethod = new CancelRenderingMethod();
  if (fExtendedMethods == 1) {
    sAssetsReadyMethod = new AssetsReadyMethod();
    sSetRequestedFrameMethod = new SetRequestedFrameMethod();
    sSetQueueEntryDoneMethod = new SetQueueEntryDoneMethod();
  }
  const bool any = ListenOnEveryInterface();
  bool listening = sXmlRpcServer.Listen(fPort, any, any);
  // Adds the library's own methods for listing methods and reading their help texts, which is
  // where the help() strings are served.
  if (listening) sXmlRpcServer.enableIntrospection(true);
  // Comes last because it wakes WaitUntilListening, whose caller may go on at once.
  SetListenState(listening ? kListening : kFailed);
}

bool TDRenderServerThread::DoRepeatedly() {
  if (fListenState == kFailed) return false;
  if (sNotifiedCompletion) {
    DoDone();
    return false;
  }
  // Serve for up to a second, in short slices so that a stop, a completion
  // or a cancel is noticed promptly.
  for (int slice = 0; slice < 10; ++slice) {
    if (!IsRunning() || sNotifiedCompletion) break;
    // Without an interface cancelledRender stays false, so the test is repeated each slice and the
    // cancel goes out once SetInterface supplies one.
    if (sCancelRendering && !cancelledRender) {
      std::lock_guard<std::mutex> lock(fInterfaceMutex);
      if (fInterface) {
        // Set before the call, so the flag is already true for code that looks at it while
        // CancelRendering runs. The lock ends with this block and is not held while serving.
        cancelledRender = true;
        fInterface->CancelRendering();
      }
    }
    sXmlRpcServer.Serve(0.1);
  }
  return IsRunning();
}

void TDRenderServerThread::DoDone() {
  // exchange returns the earlier value, so the first call goes on and later ones return.
  // DoRepeatedly calls this itself after a reported completion, and a further call must not repeat
  // the teardown.
  if (fDoneRan.exchange(true)) return;
  // Closed before the methods are deleted, so that no request can still be dispatched to one that
  // is gone.
  sXmlRpcServer.Shutdown();
  DeleteMethod(sGoForItMethod);
  DeleteMethod(sHelloMethod);
  DeleteMethod(sPercentDoneMethod);
  DeleteMethod(sCancelRenderingMethod);
  DeleteMethod(sAssetsReadyMethod);
  DeleteMethod(sSetRequestedFrameMethod);
  DeleteMethod(sSetQueueEntryDoneMethod);
}
