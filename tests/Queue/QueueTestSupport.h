#pragma once

// Helpers of the queue tests: the toolkit set up once per test program, a
// private per-user data folder (state and temporary folders live below it),
// an application folder with or without the render-node folder, scene files,
// and a server that records what it logs and broadcasts.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>

#include "BDravoPath.h"
#include "QUEntry.h"
#include "QUServer.h"
#include "TempFolder.h"

namespace qutest {

// The toolkit's console set-up, once for the whole test program.
class WxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { fInit.reset(new wxInitializer()); }
  void TearDown() override { fInit.reset(); }

 private:
  std::unique_ptr<wxInitializer> fInit;
};

// A local moment (month 1 to 12), daylight saving left to the system.
inline struct tm LocalMoment(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return t;
}

// Delivers every posted event, as the program's event loop would.
inline void Drain() {
  for (int i = 0; i < 10000 && wxTheApp != nullptr && wxTheApp->HasPendingEvents(); ++i)
    wxTheApp->ProcessPendingEvents();
}

// Delivers every posted event until the frame on offer to another queue has
// its answer: the call runs on a thread of its own, which posts the answer.
inline void DrainOffer(const QUServer& server) {
  Drain();
  while (server.OfferInFlight()) {
    usleep(1000);
    Drain();
  }
}

// A queue server that keeps its log lines and counts its discovery queries
// instead of broadcasting them. The launcher and render threads log too, so
// the lines are kept under a lock.
class RecordingServer : public QUServer {
 public:
  // Test queues listen on free ports, never on the program's fixed ones.
  RecordingServer() { SetListenPorts(0, 0); }
  bool DoServerMsg(const BString& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(text.c_str());
    return true;
  }
  int DiscoverRemoteQueueAvailability() override {
    ++queries;
    return QUServer::DiscoverRemoteQueueAvailability();
  }
  // Whether the job starts its next frame here, asked as the pulse asks:
  // under the entries lock, which comes before a job's own.
  bool RunNextFrameLocal(QUEntry* job) {
    EnterEntriesCriticalSection();
    const bool started = job->RunNextFrameLocal();
    LeaveEntriesCriticalSection();
    return started;
  }
  bool Logged(const std::string& part) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& m : messages)
      if (m.find(part) != std::string::npos) return true;
    return false;
  }
  int CountLogged(const std::string& part) const {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const std::string& m : messages)
      if (m.find(part) != std::string::npos) ++n;
    return n;
  }
  std::string LastMessage() const {
    std::lock_guard<std::mutex> lock(mutex);
    return messages.empty() ? std::string() : messages.back();
  }

  mutable std::mutex mutex;
  std::vector<std::string> messages;
  int queries = 0;
};

// Every test gets its own per-user data folder and application folder.
class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fHome.Ok());
    const std::string data = fHome.File("data");
    mkdir(data.c_str(), 0700);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    const std::string app = fHome.File("app");
    mkdir(app.c_str(), 0700);
    mkdir((app + "/Runtime").c_str(), 0700);
    // A parse program that starts and never answers: the launcher holds the
    // frame it is given, as while a parse run prepares it, and leaves what
    // becomes of the frame to the test (a program that cannot be started
    // fails the frame at once).
    fHome.WriteFile("app/TDRender", "#!/bin/sh\nexec sleep 600\n");
    chmod((app + "/TDRender").c_str(), 0700);
    BDravoPath::SetAppFolder(app.c_str());
    const std::string scenes = fHome.File("scenes");
    mkdir(scenes.c_str(), 0700);
  }

  // A scene file (any content) in the scenes folder; its full path.
  std::string Scene(const std::string& name) {
    const std::string path = fHome.File("scenes/" + name);
    fHome.WriteFile("scenes/" + name, "scene\n");
    return path;
  }

  // A queued job over the given frames of an existing scene file.
  QUEntry* Job(const std::string& scene, int start, int end, int increment = 1) {
    QUEntry* e = new QUEntry(start, end, increment, 64, 48);
    e->mCommand = new QUDravoRenderCommand(BString(scene.c_str()));
    e->mOutputFile = BPath(fHome.File("render.png").c_str(), BPath::kPosixPath);
    e->mState = kQUEntryQueued;
    return e;
  }

  // A one-frame job received from the queue at host, where it has that id.
  QUEntry* Received(const std::string& scene, int frame, int remoteId, const char* host) {
    QUEntry* e = Job(scene, frame, frame);
    e->SetRemotedEntryInfo(remoteId, host);
    return e;
  }

  std::string StateFile() const { return fHome.File("data/Quorvel/11/QueueState.xml"); }
  std::string TempFolderPath() const { return fHome.File("data/K3T8WQ1ZP5.dravo/Quorvel/11"); }

  testsupport::TempFolder fHome{"dravo_queue"};
};

}  // namespace qutest
