// The render node's XML-RPC server as a client on its port reaches it: the
// HTTP request framing (header, Content-Length, several requests on one
// kept connection) and every method of both sets on whatever the body
// carries. Nothing is rendered: the methods only set the node's shared
// state, which is cleared between inputs. Each input is served on a thread
// with the stack the node's server thread has (TDRenderServerThread::
// kStackSize), not the fuzzer's larger main stack, so that nesting the
// server's stack cannot hold is found.

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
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

struct Input {
  const uint8_t* data;
  size_t size;
};

void* Serve(void* argument) {
  const Input* input = static_cast<const Input*>(argument);
  TDServeBufferedRequest(Served(), std::string(reinterpret_cast<const char*>(input->data), input->size));
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Served();
  TDResetRenderNodeState();
  Input input{data, size};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, TDRenderServerThread::kStackSize);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, Serve, &input) != 0) std::abort();
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  return 0;
}
