// The Quorvel program killed (SIGKILL) at random moments while local
// programs submit jobs as fast as it takes them: every job it answered as
// taken is in its state after the restart, and a save cut off by the kill
// leaves nothing behind.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <XmlRpc.h>

#include "QUServerCommands.h"
#include "QuorvelEnvironment.h"
#include "TempFolder.h"

extern char** environ;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

double Seconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The answer of one call; 1 for "[1]", 0 for any other answer, -1 for none
// (a fault, or the program gone).
int CallInt(const char* method, XmlRpc::XmlRpcValue& params) {
  try {
    // Connected without the library's name lookup, which is not safe on
    // several threads at once.
    QUBoundRpcClient client("127.0.0.1", 4418, "127.0.0.1", 5.0);
    XmlRpc::XmlRpcValue result;
    const bool ok = client.execute(method, params, result, 10.0) && !client.isFault();
    client.close();
    if (!ok) return -1;
    if (result.getType() == XmlRpc::XmlRpcValue::TypeArray && result.size() == 1 &&
        result[0].getType() == XmlRpc::XmlRpcValue::TypeInt)
      return static_cast<int>(result[0]) == 1 ? 1 : 0;
    return 0;
  } catch (const XmlRpc::XmlRpcException&) {
    return -1;
  }
}

bool Answers() {
  XmlRpc::XmlRpcValue none;
  try {
    QUBoundRpcClient client("127.0.0.1", 4418, "127.0.0.1", 5.0);
    XmlRpc::XmlRpcValue result;
    const bool ok = client.execute("Hello", none, result, 5.0) && !client.isFault();
    client.close();
    return ok;
  } catch (const XmlRpc::XmlRpcException&) {
    return false;
  }
}

class QuorvelKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') GTEST_SKIP() << "no display";
    ASSERT_TRUE(fHome.Ok());
    mkdir(fHome.File("data").c_str(), 0700);
    mkdir(fHome.File("run").c_str(), 0700);
    mkdir(fHome.File("out").c_str(), 0700);
    fScene = fHome.File("shot.dv3");
    std::ofstream(fScene) << "scene\n";
  }
  void TearDown() override {
    if (fPid > 0) {
      kill(fPid, SIGKILL);
      waitpid(fPid, nullptr, 0);
    }
  }

  std::string StateFolder() { return fHome.File("data/Quorvel/11"); }

  // Starts the program and waits until its command port answers; the
  // queue neither renders nor hands frames out, so jobs only pile up.
  bool Start() {
    quorveltest::QuorvelEnvironment env(fHome.File("data"), fHome.File("run"));
    std::string exe = DRAVO_QUORVEL_EXE;
    char* argv[] = {&exe[0], nullptr};
    if (posix_spawn(&fPid, exe.c_str(), nullptr, nullptr, argv, env.Entries()) != 0) return false;
    const double start = Seconds();
    while (Seconds() - start < 60.0) {
      if (waitpid(fPid, nullptr, WNOHANG) == fPid) {
        fPid = -1;
        return false;
      }
      if (Answers()) {
        XmlRpc::XmlRpcValue off;
        off.setSize(1);
        off[0] = 0;
        return CallInt("SetLocalLaunching", off) >= 0 && CallInt("SetRemoteLaunching", off) >= 0;
      }
      usleep(50000);
    }
    return false;
  }

  void KillNow() {
    kill(fPid, SIGKILL);
    waitpid(fPid, nullptr, 0);
    fPid = -1;
  }

  // The job's output file, one of its own for each submission.
  std::string Output(int n) { return fHome.File("out/job_" + std::to_string(n) + ".png"); }

  testsupport::TempFolder fHome{"dravo_quorvel_kill"};
  std::string fScene;
  pid_t fPid = -1;
};

TEST_F(QuorvelKillTest, EveryJobAnsweredAsTakenOutlivesAKill) {
  constexpr int kSubmissions = 400;
  constexpr int kKills = 5;
  constexpr int kSubmitters = 8;
  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));

  ASSERT_TRUE(Start());
  std::atomic<int> next{0};
  std::atomic<int> answeredCount{0};
  std::mutex mutex;
  std::set<int> answered;
  std::atomic<bool> stop{false};
  // The submitters go on past the planned count until every kill has been
  // made: how far they get between two kills depends on the machine's load.
  std::atomic<bool> killsMade{false};
  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&] {
      while (!stop) {
        const int n = next.fetch_add(1);
        if (n >= kSubmissions && (killsMade || n >= 20 * kSubmissions)) break;
        XmlRpc::XmlRpcValue params;
        params.setSize(8);
        params[0] = fScene;
        params[1] = fScene;
        params[2] = 1;
        params[3] = 2;
        params[4] = 1;
        params[5] = 64;
        params[6] = 48;
        params[7] = Output(n);
        // A call the kill cut off is made again once the program is back
        // (the job may then be queued twice; only answers count).
        for (int tries = 0; tries < 500 && !stop; ++tries) {
          const int answer = CallInt("NewQueueEntry", params);
          if (answer == 1) {
            std::lock_guard<std::mutex> lock(mutex);
            answered.insert(n);
            ++answeredCount;
          }
          if (answer >= 0) break;
          usleep(20000);
        }
      }
    });
  }

  // Kills at random moments, each after a random number of answers.
  int kills = 0;
  std::uniform_int_distribution<int> gap(20, kSubmissions / (kKills + 1));
  int killAt = gap(random);
  const double start = Seconds();
  while (kills < kKills && Seconds() - start < 90.0) {
    if (answeredCount.load() < killAt) {
      usleep(1000);
      continue;
    }
    KillNow();
    ++kills;
    // A cut-off save's leftover as a kill at the wrong moment leaves it.
    if (kills == 1) std::ofstream(StateFolder() + "/.QueueState.xml.Xy12Zq") << "<DravoQueueServer";
    ASSERT_TRUE(Start()) << "restart " << kills;
    killAt = answeredCount.load() + gap(random);
  }
  killsMade = true;
  for (std::thread& t : submitters) t.join();
  KillNow();
  EXPECT_EQ(kKills, kills);

  // After the last kill, a start reads what the queue kept.
  ASSERT_TRUE(Start());
  const std::string state = ReadAll(StateFolder() + "/QueueState.xml");
  int lost = 0;
  std::string lostList;
  for (int n : answered) {
    if (state.find("OutputFile=\"" + Output(n) + "\"") != std::string::npos) continue;
    ++lost;
    if (lost <= 10) lostList += " " + std::to_string(n);
  }
  std::printf("%zu submissions answered as taken, %d kills, %d lost\n", answered.size(), kills, lost);
  EXPECT_EQ(0, lost) << "answered as taken but not in the state:" << lostList;
  EXPECT_GT(answered.size(), static_cast<size_t>(kSubmissions / 2));

  // No leftover of a save beside the state file.
  DIR* dir = opendir(StateFolder().c_str());
  ASSERT_NE(dir, nullptr);
  for (dirent* e = readdir(dir); e != nullptr; e = readdir(dir)) {
    const std::string name = e->d_name;
    EXPECT_NE(0u, name.rfind(".QueueState.xml.", 0)) << name;
  }
  closedir(dir);
}

}  // namespace
