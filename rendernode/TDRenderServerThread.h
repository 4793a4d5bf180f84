#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "BThread.h"

class TDInterface;
class TDRenderRpcServer;

// The render node's XML-RPC server thread. In render mode it serves the basic
// methods "GoForIt", "Hello", "PercentDone" and "CancelRendering"; in parse
// mode also "AssetsReady", "SetRequestedFrame" and "SetQueueEntryDone". The
// methods only read and write the shared render-node state; the thread itself
// passes a requested cancel to the render interface, once, when it has one.
//
// The interface is the owner's to change: the owner hands it to the thread
// only while nothing changes what a cancel reaches in it (the scene, the
// render world), and takes it back before changing that. A cancel that comes
// while the thread has no interface is passed on when it gets one.
//
// The server listens on the loopback address; DRAVO_RENDER_NODE_LISTEN=any in
// the environment makes it listen on every interface and serve any peer.
//
// The owner constructs it, calls Run and then WaitUntilListening, and ends it
// with StopAndJoin before deleting it. In render mode the thread also ends by
// itself once the finished render has been reported.
class TDRenderServerThread : public BThread {
 public:
  static constexpr unsigned long kStackSize = 1048576;

  TDRenderServerThread(TDInterface* iface, int port, int extendedMethods);
  ~TDRenderServerThread() override;

  void DoBegin() override;
  bool DoRepeatedly() override;
  void DoDone() override;

  // The interface a cancel goes to; null stops passing cancels on. Returns
  // once a cancel under way to the interface before is over.
  void SetInterface(TDInterface* iface);
  // Waits until the thread has bound its port or failed to; true when it
  // listens.
  bool WaitUntilListening();
  // Clears the interface, asks the thread to stop and waits for it.
  void StopAndJoin();

  // The process's one server (also used by the tests to tune it).
  static TDRenderRpcServer& Server();

 private:
  enum ListenState { kPending, kListening, kFailed };
  void SetListenState(ListenState state);

  // Held while a cancel is passed to the interface and while it changes.
  std::mutex fInterfaceMutex;
  TDInterface* fInterface;
  int fPort;
  int fExtendedMethods;
  std::mutex fListenMutex;
  std::condition_variable fListenChanged;
  ListenState fListenState = kPending;
  std::atomic<bool> fDoneRan{false};
};
