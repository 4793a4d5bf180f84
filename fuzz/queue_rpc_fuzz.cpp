// XML-RPC requests to the queue's command server, as a local program or
// another queue sends them: every method of the server runs on whatever the
// request carries, against a queue with one free render slot.
//
// Byte 0: bit 0 the caller is another machine (else this one), bit 1 the
// queue has a farm key. The rest is the request body, up to the largest the
// server takes (QUServerCommands::kMaxBodyBytes).

#include <cstdint>
#include <cstdlib>
#include <string>

#include <wx/debug.h>
#include <wx/init.h>

#include "FuzzSupport.h"
#include "QUServer.h"
#include "QUServerCommands.h"

// The XML-RPC library itself loses a few bytes on some malformed values
// (its own parser, not the queue's code); those are not findings here.
extern "C" const char* __lsan_default_suppressions() { return "leak:libflxmlrpc.so\n"; }

namespace {

struct Queue {
  wxInitializer toolkit;
  QUServer server;
  QUServerCommands commands{&server, 0};
  Queue() {
    // Processing with no event waiting only asserts.
    wxSetAssertHandler(nullptr);
    // The queue's folders live in the scratch folder.
    setenv("XDG_DATA_HOME", fuzz::ScratchFolder().c_str(), 1);
    commands.SetBindAddress("127.0.0.1");
    commands.DoBegin();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bodies up to the size the command server itself takes.
  if (size < 1 || size - 1 > QUServerCommands::kMaxBodyBytes) return 0;
  static Queue* queue = new Queue;
  QUServer& server = queue->server;
  server.SetFarmKeyBytes(data[0] & 2 ? std::string(32, 'k') : std::string());
  server.SetNumAvailableLocalProcs(1);
  const std::string caller = data[0] & 1 ? "192.0.2.1" : "127.0.0.1";
  queue->commands.ExecuteFrom(caller, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  // New jobs arrive as events; then the list is emptied for the next input.
  server.ProcessPendingEvents();
  while (QUEntry* e = server.FirstEntry()) server.RemoveEntry(e, true);
  return 0;
}
