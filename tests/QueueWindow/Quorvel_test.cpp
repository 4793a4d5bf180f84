// The Quorvel program itself: one copy per user, and its preferences kept
// however it is ended.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <XmlRpc.h>

#include "TempFolder.h"

extern char** environ;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A "Hello" to the running program, which logs "Talking to Dravo."; whether
// it answered.
bool Hello() {
  for (int i = 0; i < 100; ++i) {
    try {
      XmlRpc::XmlRpcClient client("127.0.0.1", 4418);
      XmlRpc::XmlRpcValue none, result;
      const bool ok = client.execute("Hello", none, result, 5.0) && !client.isFault();
      client.close();
      if (ok) return true;
    } catch (const XmlRpc::XmlRpcException&) {
    }
    usleep(100000);
  }
  return false;
}

// One call to the running program with the given parameters; whether it
// answered without a fault.
bool Call(const char* method, std::vector<XmlRpc::XmlRpcValue> params) {
  XmlRpc::XmlRpcValue array;
  array.setSize(static_cast<int>(params.size()));
  for (size_t i = 0; i < params.size(); ++i) array[static_cast<int>(i)] = params[i];
  try {
    XmlRpc::XmlRpcClient client("127.0.0.1", 4418);
    XmlRpc::XmlRpcValue result;
    const bool ok = client.execute(method, array, result, 10.0) && !client.isFault();
    client.close();
    return ok;
  } catch (const XmlRpc::XmlRpcException&) {
    return false;
  }
}

// Waits until the file holds part; false after 10 s.
bool FileShows(const std::string& path, const std::string& part) {
  for (int i = 0; i < 100; ++i) {
    if (ReadAll(path).find(part) != std::string::npos) return true;
    usleep(100000);
  }
  return false;
}

// Any file in the lock folder: its name carries the login name.
bool HasLockFile(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') found = true;
  closedir(dir);
  return found;
}

// The first file of that name below folder, "" when none.
std::string FindFile(const std::string& folder, const std::string& name) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return std::string();
  std::string found;
  while (dirent* e = readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry == "." || entry == ".." || !found.empty()) continue;
    const std::string path = folder + "/" + entry;
    if (entry == name)
      found = path;
    else if (e->d_type == DT_DIR)
      found = FindFile(path, name);
  }
  closedir(dir);
  return found;
}

// The farm key in a preferences file, "" when none.
std::string FarmKeyIn(const std::string& path) {
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::smatch m;
  return std::regex_search(text, m, std::regex("FarmKey=\"([0-9a-fA-F]{64})\"")) ? m[1].str() : std::string();
}

class QuorvelProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') GTEST_SKIP() << "no display";
    ASSERT_TRUE(fHome.Ok());
    mkdir(fHome.File("data").c_str(), 0700);
    mkdir(fHome.File("run").c_str(), 0700);
  }

  // The per-user lock folder, beside the state.
  std::string LockFolder() { return fHome.File("data/Quorvel/11/QuorvelSingleInstanceCheck"); }

  // Starts the program (with the given runtime folder, "run" by default).
  pid_t Start(const std::string& runtime = "run") {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
          entry.rfind("ASAN_OPTIONS=", 0) == 0)
        continue;
      env.push_back(entry);
    }
    env.push_back("XDG_DATA_HOME=" + fHome.File("data"));
    env.push_back("XDG_RUNTIME_DIR=" + fHome.File(runtime));
    // The program's exit is abrupt when it is stopped; its leaks are not checked here.
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string exe = DRAVO_QUORVEL_EXE;
    char* argv[] = {&exe[0], nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
  }

  // Starts the program and waits until it holds the per-user lock.
  pid_t StartAndWait() {
    const pid_t pid = Start();
    const std::string lock = LockFolder();
    for (int i = 0; i < 600 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
      if (HasLockFile(lock)) return pid;
      usleep(100000);
    }
    return -1;
  }
  // Sends the signal and waits for the end; whether it ended by itself.
  static bool EndWith(pid_t pid, int signal) {
    kill(pid, signal);
    int status = 0;
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status);
      usleep(100000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
  }

  testsupport::TempFolder fHome{"dravo_quorvel"};
};

// The farm key made at the first start is kept, whether the program ever
// gets to its window's clean-up or only ever gets SIGTERM or SIGINT.
TEST_F(QuorvelProgramTest, TheFarmKeyOutlivesSigtermAndSigint) {
  pid_t pid = StartAndWait();
  ASSERT_GT(pid, 0);
  // A job, held back, for the state file to keep.
  const std::string scene = fHome.File("held.dv3");
  std::ofstream(scene) << "scene\n";
  ASSERT_TRUE(Hello());  // the queue runs
  ASSERT_TRUE(Call("SetLocalLaunching", {0}));
  ASSERT_TRUE(Call("SetRemoteLaunching", {0}));
  ASSERT_TRUE(Call("NewQueueEntry", {scene, scene, 1, 2, 1, 64, 48, fHome.File("held.png")}));
  EXPECT_TRUE(EndWith(pid, SIGTERM)) << "SIGTERM ends the program through its own quit";
  const std::string state = ReadAll(fHome.File("data/Quorvel/11/QueueState.xml"));
  EXPECT_NE(std::string::npos, state.find("held.dv3")) << "the state is saved:\n" << state;
  const std::string prefs = FindFile(fHome.File("data"), "QueuePrefs.xml");
  ASSERT_FALSE(prefs.empty()) << "the preferences were saved";
  const std::string key = FarmKeyIn(prefs);
  ASSERT_EQ(64u, key.size());

  for (int signal : {SIGINT, SIGTERM}) {
    pid = StartAndWait();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(EndWith(pid, signal)) << signal;
    EXPECT_EQ(key, FarmKeyIn(prefs)) << "the same key after signal " << signal;
  }
}

// A second copy ends at once, also when it is started from another session
// (cron or su: another runtime folder) than the first.
TEST_F(QuorvelProgramTest, SecondCopyForTheSameUserEndsAtOnce) {
  mkdir(fHome.File("run2").c_str(), 0700);
  for (const char* runtime : {"run", "run2"}) {
    SCOPED_TRACE(runtime);
    const pid_t first = StartAndWait();
    ASSERT_GT(first, 0) << "the first copy took the lock";
    const pid_t second = Start(runtime);
    ASSERT_GT(second, 0);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 300 && !ended; ++i) {
      ended = waitpid(second, &status, WNOHANG) == second;
      if (!ended) usleep(100000);
    }
    if (!ended) {
      kill(second, SIGTERM);
      waitpid(second, &status, 0);
    }
    EXPECT_TRUE(ended && WIFEXITED(status)) << "the second copy ended by itself";
    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the first copy still runs";
    EXPECT_TRUE(EndWith(first, SIGTERM));
  }
}

// The log is kept beside the preferences: a quit leaves it, a crash leaves
// it, and the next start keeps the crashed run's log as the older copy.
TEST_F(QuorvelProgramTest, TheLogOutlivesAQuitAndACrash) {
  const std::string log = fHome.File("data/Quorvel/11/log.txt");
  const std::string older = fHome.File("data/Quorvel/11/log.old.txt");
  pid_t pid = StartAndWait();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Hello());
  EXPECT_TRUE(FileShows(log, "Talking to Dravo."));
  EXPECT_TRUE(EndWith(pid, SIGTERM));
  EXPECT_NE(std::string::npos, ReadAll(log).find("Talking to Dravo.")) << "the quit left the log";

  pid = StartAndWait();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Hello());  // the queue runs
  EXPECT_NE(std::string::npos, ReadAll(older).find("Talking to Dravo.")) << "the last run's log is kept";
  ASSERT_TRUE(FileShows(log, "Talking to Dravo."));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_NE(std::string::npos, ReadAll(log).find("Talking to Dravo.")) << "the crash left the log";
  std::ofstream(log, std::ios::app) << "the crashed run\n";

  pid = StartAndWait();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Hello());
  EXPECT_NE(std::string::npos, ReadAll(older).find("the crashed run")) << "the crashed run's log is kept";
  EXPECT_TRUE(EndWith(pid, SIGTERM));
}

// Damaged preferences are kept aside before anything replaces them, and the
// user is told in the log (through the window, which writes it) that the
// farm key was replaced, although the file is read before the window exists.
TEST_F(QuorvelProgramTest, DamagedPreferencesAreKeptAsideAndTheReplacedKeyIsReported) {
  const std::string folder = fHome.File("data/Quorvel/11");
  const std::string oldKey(64, 'c');
  const struct {
    const char* name;
    std::string text;
    const char* says;
  } cases[] = {
      {"one quote missing",
       "<?xml version=\"1.0\"?>\n<QuorvelPrefs Version=\"1.0\" FrameWidth=\"800 ShowLog=\"1\" FarmKey=\"" + oldKey +
           "\"/>\n",
       "The farm key could not be read"},
      {"a key that is not 64 hex digits", "<QuorvelPrefs FarmKey=\"12345\"/>\n", "is not 64 hex digits"},
  };
  int kept = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, system(("mkdir -p '" + folder + "'").c_str()));
    std::ofstream(folder + "/QueuePrefs.xml", std::ios::binary | std::ios::trunc) << c.text;
    const pid_t pid = StartAndWait();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(Hello());
    ++kept;
    const std::string keptPath =
        folder + (kept == 1 ? std::string("/QueuePrefs-damaged.xml") : "/QueuePrefs-damaged-2.xml");
    EXPECT_EQ(c.text, ReadAll(keptPath)) << "the damaged file is kept as it was";
    EXPECT_TRUE(FileShows(folder + "/log.txt", "it is kept as " + keptPath)) << ReadAll(folder + "/log.txt");
    EXPECT_TRUE(FileShows(folder + "/log.txt", c.says)) << ReadAll(folder + "/log.txt");
    const std::string key = FarmKeyIn(folder + "/QueuePrefs.xml");
    EXPECT_EQ(64u, key.size()) << "a new key is made and saved";
    EXPECT_NE(oldKey, key);
    EXPECT_TRUE(EndWith(pid, SIGTERM));
  }
}

}  // namespace
