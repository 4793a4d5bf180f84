// A render queue without a window, for tests and benchmarks that run several
// queues as separate processes on one machine. Each queue binds its own
// loopback address (command and transfer ports, its render nodes, the
// connections it makes) and sends discovery queries to the other queues'
// addresses one by one, as loopback cannot broadcast.
//
//   dravo_queue_test_host --address 127.0.0.2 --home DIR --app DIR
//                         [--peer 127.0.0.3]... [--peer-timeout SECONDS]
//                         [--probe-pulses N] [--key HEX]
//                         [--no-answer-seconds SECONDS]
//                         [--hold-conversions FILE]
//
// DIR of --home holds the queue's per-user data (state, temporary folders);
// --app is the application folder with the render node. Every log line of
// the queue goes to standard output at once, after the time it was written
// (seconds of the monotonic clock). SIGTERM or SIGINT shut the queue down,
// as they do the queue program. While the file of --hold-conversions
// exists, a final image received from another queue waits before it is
// converted (as a huge frame's conversion takes long), and FILE.waiting is
// made while one waits.

#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/timer.h>

#include "BDravoPath.h"
#include "QUAppSupport.h"
#include "QUFarmKey.h"
#include "QURenderFrameThread.h"
#include "QUServer.h"
#include "QUServerLauncherThread.h"

namespace {

volatile sig_atomic_t gStop = 0;

void OnTerm(int) { gStop = 1; }

std::string gHoldConversions;

void HoldConversion(const QUFrameTaskId&) {
  const std::string waiting = gHoldConversions + ".waiting";
  if (FILE* f = std::fopen(waiting.c_str(), "w")) std::fclose(f);
  struct stat st;
  // Bounded: a test that ends without letting go leaves no host behind.
  for (int i = 0; i < 6000 && stat(gHoldConversions.c_str(), &st) == 0; ++i) {
    struct timespec step = {0, 20 * 1000 * 1000};
    nanosleep(&step, nullptr);
  }
}

class HostServer : public QUServer {
 public:
  bool DoServerPulse() override {
    QueueEvent(new wxThreadEvent(wxEVT_QUEUE_SERVER_EVENT, kQUEventPulse));
    return true;
  }
  bool DoServerMsg(const BString& text) override {
    std::lock_guard<std::mutex> lock(fMutex);
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    std::fprintf(stdout, "[%ld.%03ld] ", static_cast<long>(t.tv_sec), t.tv_nsec / 1000000);
    std::fputs(text.c_str(), stdout);
    const size_t n = std::strlen(text.c_str());
    if (n == 0 || text.c_str()[n - 1] != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
    return true;
  }

 private:
  std::mutex fMutex;
};

struct Options {
  std::string address, home, app, key, strings, holdConversions;
  std::vector<std::string> peers;
  long peerTimeout = 0;
  int probePulses = 15;
  double noAnswerSeconds = 0.0;
};

bool ReadOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--address")
      o->address = value;
    else if (name == "--home")
      o->home = value;
    else if (name == "--app")
      o->app = value;
    else if (name == "--peer")
      o->peers.push_back(value);
    else if (name == "--peer-timeout")
      o->peerTimeout = std::atol(value.c_str());
    else if (name == "--probe-pulses")
      o->probePulses = std::atoi(value.c_str());
    else if (name == "--key")
      o->key = value;
    else if (name == "--no-answer-seconds")
      o->noAnswerSeconds = std::atof(value.c_str());
    else if (name == "--strings")
      o->strings = value;
    else if (name == "--hold-conversions")
      o->holdConversions = value;
    else
      return false;
  }
  return (argc % 2) == 1 && !o->address.empty() && !o->home.empty() && !o->app.empty();
}

// Ends the event loop once SIGTERM came.
class StopWatch : public wxTimer {
 public:
  void Notify() override {
    if (gStop && wxTheApp != nullptr) wxTheApp->ExitMainLoop();
  }
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ReadOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: %s --address A --home DIR --app DIR [--peer B]... [--peer-timeout S] [--probe-pulses N] "
                 "[--key HEX] [--no-answer-seconds S] [--hold-conversions FILE]\n",
                 argv[0]);
    return 2;
  }
  const std::string data = options.home + "/data";
  mkdir(data.c_str(), 0700);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  BDravoPath::SetAppFolder(options.app.c_str());
  signal(SIGTERM, OnTerm);
  signal(SIGINT, OnTerm);
  signal(SIGPIPE, SIG_IGN);

  wxInitializer init;
  if (!init.IsOk()) return 3;
  wxAppConsole* app = wxAppConsole::GetInstance();
  if (app == nullptr) return 3;

  HostServer server;
  server.SetNetworkBindAddress(options.address);
  server.SetQueueName(BString(options.address.c_str()));
  // A queue without peers asks itself (and ignores its own query): it stays
  // off the machine's real network all the same.
  if (options.peers.empty()) options.peers.push_back(options.address);
  server.SetDiscoveryPeers(options.peers);
  if (options.peerTimeout > 0) server.SetPeerTimeouts(options.peerTimeout, options.probePulses);
  // How long a render or parse node may stay silent before it is ended.
  if (options.noAnswerSeconds > 0.0) {
    QURenderFrameThread::smNoAnswerSeconds = options.noAnswerSeconds;
    QUServerLauncherThread::smNoAnswerSeconds = options.noAnswerSeconds;
  }
  if (!options.holdConversions.empty()) {
    gHoldConversions = options.holdConversions;
    QUServer::smBeforeFinalImageConversion = HoldConversion;
  }
  std::string raw;
  if (!options.key.empty()) {
    if (!QUParseFarmKey(options.key, &raw)) return 2;
    server.SetFarmKeyBytes(raw);
  }
  // The program's own string table, as the program installs it.
  if (!options.strings.empty() && !QUInstallStringTable(BPath(options.strings.c_str(), BPath::kPosixPath), "English"))
    return 5;
  if (server.InitServer() != 0) return 4;
  server.DoServerMsg(BString::Format("Queue host ready on %s\n", options.address.c_str()));
  StopWatch watch;
  watch.Start(100);
  app->MainLoop();
  watch.Stop();
  server.Shutdown();
  return 0;
}
