// The render node's XML-RPC server as a client on its port reaches it: the
// HTTP request framing (header, Content-Length, several requests on one
// kept connection) and every method of both sets on whatever the body
// carries. Nothing is rendered: the methods only set the node's shared
// state, which is cleared between inputs.

#include <cstdint>
#include <string>

#include "TDRenderNodeState.h"
#include "TDRenderRpcServer.h"
#include "TDRenderServerThread.h"

// The XML-RPC library itself loses a few bytes on some malformed values
// (its own parser, not ours); those are not findings here.
extern "C" const char* __lsan_default_suppressions() { return "leak:libflxmlrpc.so\n"; }

namespace {

TDRenderRpcServer& Served() {
  // The thread object only registers the methods and binds a free port;
  // its thread never runs.
  static TDRenderServerThread* thread = [] {
    TDRenderServerThread* t = new TDRenderServerThread(nullptr, 0, 1);
    t->DoBegin();
    return t;
  }();
  (void)thread;
  return TDRenderServerThread::Server();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDRenderRpcServer& server = Served();
  TDResetRenderNodeState();
  TDServeBufferedRequest(server, std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
