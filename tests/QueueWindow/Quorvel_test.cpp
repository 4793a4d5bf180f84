// The Quorvel program itself: one copy per user, its preferences kept
// however it is ended (and on a full disk), and hostile peers (another machine's requests, a peer
// queue's answers) that leave it running.

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <XmlRpc.h>

#include "BNetworkInterface.h"
#include "FullFolder.h"
#include "QuorvelEnvironment.h"
#include "QUServer.h"
#include "TempFolder.h"
#include "support/OtherMachine.h"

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

bool Running(pid_t pid);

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
    quorveltest::QuorvelEnvironment env(fHome.File("data"), fHome.File(runtime));
    std::string exe = DRAVO_QUORVEL_EXE;
    char* argv[] = {&exe[0], nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, env.Entries()) != 0) return -1;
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

  // Whether pid ends by itself within 30 s, its status in *status; one that
  // does not is killed, so that no copy outlives the test.
  static bool EndsByItself(pid_t pid, int* status) {
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid, status, WNOHANG) == pid) return true;
      usleep(100000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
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
    const bool ended = EndsByItself(second, &status);
    EXPECT_TRUE(ended && WIFEXITED(status)) << "the second copy ended by itself";
    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the first copy still runs";
    EXPECT_TRUE(EndWith(first, SIGTERM));
  }
}

// A second copy ends before it touches the running copy's preferences: it
// read them first, and finding none (or damaged ones) it put them aside and
// saved its own farm key over the running copy's, whose key then differed
// from the file's until its own clean-up (for good, were it killed). Two
// copies started at once on a new home did that one time in four.
TEST_F(QuorvelProgramTest, ASecondCopyLeavesTheRunningCopysPreferencesAlone) {
  const std::string folder = fHome.File("data/Quorvel/11");
  const std::string prefs = folder + "/QueuePrefs.xml";
  const pid_t first = StartAndWait();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(Hello());
  const std::string key = FarmKeyIn(prefs);
  ASSERT_EQ(64u, key.size());
  const struct {
    const char* what;
    const char* text;  // null: no preferences file
  } cases[] = {
      {"no file", nullptr},
      {"a damaged file", "<QuorvelPrefs FrameWidth=\"800 FarmKey=\"12\"/>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(prefs.c_str());
    if (c.text != nullptr) std::ofstream(prefs, std::ios::binary) << c.text;
    const pid_t second = Start();
    ASSERT_GT(second, 0);
    int status = 0;
    const bool ended = EndsByItself(second, &status);
    ASSERT_TRUE(ended) << "the second copy ended by itself";
    struct stat st;
    if (c.text == nullptr)
      EXPECT_NE(0, stat(prefs.c_str(), &st)) << "the second copy wrote " << ReadAll(prefs);
    else
      EXPECT_EQ(c.text, ReadAll(prefs));
    EXPECT_NE(0, stat((folder + "/QueuePrefs-damaged.xml").c_str(), &st)) << "the second copy put them aside";
  }
  EXPECT_TRUE(EndWith(first, SIGTERM));
  EXPECT_EQ(key, FarmKeyIn(prefs)) << "the running copy's key is kept";
}

// A window size in the preferences larger than the display (a damaged or
// hand-edited file) is no window the X server can make: the program ended
// with an X error at every start until the file was mended. It starts, and
// keeps a size the display holds.
TEST_F(QuorvelProgramTest, AWindowSizeLargerThanTheDisplayStillStarts) {
  const std::string folder = fHome.File("data/Quorvel/11");
  const std::string prefs = folder + "/QueuePrefs.xml";
  ASSERT_EQ(0, system(("mkdir -p '" + folder + "'").c_str()));
  const std::string key(64, 'b');
  for (const char* size : {"FrameWidth=\"40000\" FrameHeight=\"40000\"",
                           "FrameWidth=\"2000000000\" FrameHeight=\"2000000000\""}) {
    SCOPED_TRACE(size);
    std::ofstream(prefs, std::ios::binary | std::ios::trunc)
        << "<QuorvelPrefs " << size << " FarmKey=\"" << key << "\" Language=\"English\"/>\n";
    const pid_t pid = StartAndWait();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Hello());
    ASSERT_TRUE(Running(pid)) << "the program ended";
    EXPECT_TRUE(EndWith(pid, SIGTERM));
    std::smatch m;
    const std::string saved = ReadAll(prefs);
    ASSERT_TRUE(std::regex_search(saved, m, std::regex("FrameWidth=\"([0-9]+)\"  FrameHeight=\"([0-9]+)\""))) << saved;
    EXPECT_LT(std::stol(m[1].str()), 32768) << saved;
    EXPECT_LT(std::stol(m[2].str()), 32768) << saved;
    EXPECT_EQ(key, FarmKeyIn(prefs));
  }
}

// A window place in the preferences off every display (a display unplugged
// since, or a hand-edited file) put the window where it could not be seen,
// and the end saved it there again (the display server wraps what it cannot
// hold: 40000 came back as -25536). Such a place gives way to the first
// start's; a place on the display, even in part, is kept.
TEST_F(QuorvelProgramTest, AWindowPlaceOffEveryDisplayComesBackOnOne) {
  const std::string folder = fHome.File("data/Quorvel/11");
  const std::string prefs = folder + "/QueuePrefs.xml";
  ASSERT_EQ(0, system(("mkdir -p '" + folder + "'").c_str()));
  const struct {
    const char* place;
    int x, y;
  } cases[] = {
      {"FramePosX=\"40000\" FramePosY=\"40000\"", 100, 100},
      {"FramePosX=\"-30000\" FramePosY=\"30\"", 100, 100},
      {"FramePosX=\"30\" FramePosY=\"-30000\"", 100, 100},
      {"FramePosX=\"30\" FramePosY=\"40\"", 30, 40},
      {"FramePosX=\"-200\" FramePosY=\"50\"", -200, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    std::ofstream(prefs, std::ios::binary | std::ios::trunc)
        << "<QuorvelPrefs FrameWidth=\"500\" FrameHeight=\"400\" " << c.place << " FarmKey=\"" << std::string(64, 'b')
        << "\" Language=\"English\"/>\n";
    const pid_t pid = StartAndWait();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Hello());
    EXPECT_TRUE(EndWith(pid, SIGTERM));
    std::smatch m;
    const std::string saved = ReadAll(prefs);
    ASSERT_TRUE(std::regex_search(saved, m, std::regex("FramePosX=\"(-?[0-9]+)\"  FramePosY=\"(-?[0-9]+)\""))) << saved;
    EXPECT_EQ(c.x, std::stoi(m[1].str())) << saved;
    EXPECT_EQ(c.y, std::stoi(m[2].str())) << saved;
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

// A message naming a file whose name is not UTF-8 (a scene saved by a
// program in another encoding) still reaches the log file, as a record of
// its own line, as a message with a plain name does.
TEST_F(QuorvelProgramTest, MessagesNamingFilesOutsideUtf8ReachTheLog) {
  const std::string log = fHome.File("data/Quorvel/11/log.txt");
  const std::string missing = fHome.File("gone");
  const pid_t pid = StartAndWait();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Hello());
  const std::string scenes[] = {missing + "/sc\xe8ne.dv3", missing + "/caf\xc3\xa9 \xff\xfe.dv3", missing + "/plain.dv3"};
  for (const std::string& scene : scenes)
    EXPECT_FALSE(Call("NewQueueEntry", {scene, scene, 1, 2, 1, 64, 48, fHome.File("out.png")})) << "refused";
  ASSERT_TRUE(FileShows(log, "plain.dv3\" does not exist")) << ReadAll(log);
  EXPECT_TRUE(EndWith(pid, SIGTERM));

  std::vector<std::string> refusals;
  std::istringstream lines(ReadAll(log));
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("NewQueueEntry refused");
    if (at == std::string::npos) continue;
    EXPECT_EQ(at, line.find(": ") + 2) << "one record a line: " << line;
    refusals.push_back(line.substr(at));
  }
  ASSERT_EQ(3u, refusals.size()) << ReadAll(log);
  EXPECT_NE(std::string::npos, refusals[0].find(missing + "/sc")) << refusals[0];
  EXPECT_NE(std::string::npos, refusals[0].find("ne.dv3\" is not UTF-8 text")) << refusals[0];
  EXPECT_NE(std::string::npos, refusals[1].find(missing + "/caf\xc3\xa9 ")) << "the valid part as it was: " << refusals[1];
  EXPECT_NE(std::string::npos, refusals[1].find(".dv3\" is not UTF-8 text")) << refusals[1];
  EXPECT_NE(std::string::npos, refusals[2].find(missing + "/plain.dv3\" does not exist")) << refusals[2];
}

// The state file is XML, which holds UTF-8 text without control characters
// only: a job with another name is refused with a fault when it is handed
// in, instead of being taken and then making the whole state file unreadable
// at the next start (which lost that job and reported the file damaged), or
// coming back under another name. A name with a line end is kept; the other
// jobs are kept across the restart.
TEST_F(QuorvelProgramTest, JobsNamedOutsideUtf8AreRefusedAndTheStateStaysReadable) {
  const std::string latin = fHome.File("sc\xe8ne.dv3");
  const std::string control = fHome.File("a\x01z.dv3");
  const std::string lines = fHome.File("two\nlines.dv3");
  const std::string plain = fHome.File("plain.dv3");
  for (const std::string& scene : {latin, control, lines, plain}) std::ofstream(scene) << "scene\n";
  pid_t pid = StartAndWait();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Hello());
  ASSERT_TRUE(Call("SetLocalLaunching", {0}));
  ASSERT_TRUE(Call("SetRemoteLaunching", {0}));
  const struct {
    const char* what;
    std::string scene, document, output;
  } refused[] = {
      {"scene", latin, plain, fHome.File("a.png")},
      {"document", plain, fHome.File("d\xe9.doc"), fHome.File("b.png")},
      {"output", plain, plain, fHome.File("r\xe9sultat.png")},
      {"a control character", control, control, fHome.File("c.png")},
  };
  for (const auto& c : refused)
    EXPECT_FALSE(Call("NewQueueEntry", {c.scene, c.document, 1, 2, 1, 64, 48, c.output})) << c.what;
  ASSERT_TRUE(Call("NewQueueEntry", {plain, fHome.File("caf\xc3\xa9.doc"), 1, 2, 1, 64, 48, fHome.File("plain.png")}));
  ASSERT_TRUE(Call("NewQueueEntry", {lines, lines, 1, 2, 1, 64, 48, fHome.File("lines.png")}));
  EXPECT_TRUE(EndWith(pid, SIGTERM));
  const std::string log = fHome.File("data/Quorvel/11/log.txt");
  EXPECT_NE(std::string::npos, ReadAll(log).find("is not UTF-8 text")) << ReadAll(log);

  pid = StartAndWait();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Hello());
  ASSERT_TRUE(FileShows(log, "Talking to Dravo."));
  EXPECT_TRUE(EndWith(pid, SIGTERM));
  EXPECT_EQ(std::string::npos, ReadAll(log).find("could not be read")) << ReadAll(log);
  const std::string state = ReadAll(fHome.File("data/Quorvel/11/QueueState.xml"));
  EXPECT_NE(std::string::npos, state.find("caf\xc3\xa9.doc")) << "the job is kept: " << state;
  EXPECT_NE(std::string::npos, state.find("two&#10;lines.dv3")) << "a line end is kept: " << state;
  EXPECT_EQ(std::string::npos, state.find("\xe8")) << state;
  EXPECT_EQ(std::string::npos, state.find("a\x01z")) << state;
  EXPECT_EQ(std::string::npos, state.find("/az.dv3")) << state;
  EXPECT_EQ(std::string::npos, state.find("\xe9")) << state;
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

// A first start on a full disk cannot keep the farm key it makes, and says
// so; it leaves no empty preferences file behind, which the next start
// would take for a damaged one (kept aside, reported, its settings lost).
// With room again, the next start makes its key without a word of damage
// and keeps it.
TEST_F(QuorvelProgramTest, AFirstStartOnAFullDiskLeavesNoPreferencesToCallDamaged) {
  const std::string folder = fHome.File("data/Quorvel/11");
  mkdir(fHome.File("data/Quorvel").c_str(), 0700);
  mkdir(fHome.File("lock").c_str(), 0700);
  testsupport::FullFolder disk(folder);
  if (!disk.Ok()) GTEST_SKIP() << "no mount namespace of its own (needs root): " << disk.Why();
  // The per-user lock lies in the same folder; it gets a disk with room, so
  // that the program starts at all.
  const std::string lock = LockFolder();
  ASSERT_EQ(0, mkdir(lock.c_str(), 0700));
  ASSERT_EQ(0, mount(fHome.File("lock").c_str(), lock.c_str(), nullptr, MS_BIND, nullptr)) << std::strerror(errno);
  pid_t pid = StartAndWait();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Hello());
  EXPECT_TRUE(EndWith(pid, SIGTERM));
  struct stat st;
  EXPECT_NE(0, stat((folder + "/QueuePrefs.xml").c_str(), &st))
      << "a preferences file of " << st.st_size << " bytes was left on the full disk";

  umount2(lock.c_str(), MNT_DETACH);
  unlink((folder + "/" + testsupport::FullFolder::kFiller).c_str());
  pid = StartAndWait();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Hello());
  ASSERT_TRUE(FileShows(folder + "/log.txt", "Talking to Dravo."));
  const std::string key = FarmKeyIn(folder + "/QueuePrefs.xml");
  EXPECT_EQ(64u, key.size()) << "the new key is kept at once";
  EXPECT_TRUE(EndWith(pid, SIGTERM));
  EXPECT_EQ(key, FarmKeyIn(folder + "/QueuePrefs.xml"));
  EXPECT_EQ(std::string::npos, ReadAll(folder + "/log.txt").find("The preferences file " + folder))
      << ReadAll(folder + "/log.txt");
  EXPECT_NE(0, stat((folder + "/QueuePrefs-damaged.xml").c_str(), &st)) << "nothing was damaged";
}

// A copy started on a full disk cannot write its process id into the lock
// file: the toolkit showed its error in a modal box before the window, which
// held off every quit, and ran without the lock, so a second copy ran beside
// it and both kept the same state. The second copy ends at once, and the
// first ends on a quit.
TEST_F(QuorvelProgramTest, ACopyStartedOnAFullDiskKeepsOutASecondAndQuits) {
  const std::string folder = fHome.File("data/Quorvel/11");
  mkdir(fHome.File("data/Quorvel").c_str(), 0700);
  testsupport::FullFolder disk(folder);
  if (!disk.Ok()) GTEST_SKIP() << "no mount namespace of its own (needs root): " << disk.Why();
  // No lock file to wait for: the first copy is up once it answers.
  const pid_t first = Start();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(Hello());
  const pid_t second = Start();
  ASSERT_GT(second, 0);
  int status = 0;
  const bool ended = EndsByItself(second, &status);
  EXPECT_TRUE(ended) << "the second copy ended by itself";
  EXPECT_TRUE(Running(first));
  EXPECT_TRUE(EndWith(first, SIGTERM)) << "a quit ends the first copy";
}

// A first start whose preferences save is cut off (here by the file-size
// limit, whose signal ends the program in the middle of the write) leaves
// the save's temporary file beside the preferences. The next start removes
// it, as it removes those of the state file, and leaves the user's own
// files of like names alone.
TEST_F(QuorvelProgramTest, APreferencesSaveCutOffByTheEndOfTheProgramLeavesNothingBehind) {
  const std::string folder = fHome.File("data/Quorvel/11");
  ASSERT_EQ(0, system(("mkdir -p '" + folder + "'").c_str()));
  std::ofstream(folder + "/.QueuePrefs.xml.mine") << "kept";
  std::ofstream(folder + "/QueuePrefs.xml.Ab12Cd") << "kept";
  quorveltest::QuorvelEnvironment env(fHome.File("data"), fHome.File("run"));
  std::string exe = DRAVO_QUORVEL_EXE;
  char* argv[] = {&exe[0], nullptr};
  const pid_t cut = fork();
  ASSERT_GE(cut, 0);
  if (cut == 0) {
    // Smaller than the preferences text: its write is the program's end.
    const struct rlimit limit = {16, 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    execve(exe.c_str(), argv, env.Entries());
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(cut, waitpid(cut, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
  auto leftovers = [&] {
    std::vector<std::string> found;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return found;
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name.rfind(".QueuePrefs.xml.", 0) == 0 && name != ".QueuePrefs.xml.mine") found.push_back(name);
    }
    closedir(dir);
    return found;
  };
  ASSERT_EQ(1u, leftovers().size()) << "the cut-off save left its temporary file";

  const pid_t pid = StartAndWait();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Hello());
  EXPECT_TRUE(leftovers().empty()) << leftovers()[0];
  EXPECT_EQ("kept", ReadAll(folder + "/.QueuePrefs.xml.mine"));
  EXPECT_EQ("kept", ReadAll(folder + "/QueuePrefs.xml.Ab12Cd"));
  EXPECT_EQ(64u, FarmKeyIn(folder + "/QueuePrefs.xml").size());
  EXPECT_TRUE(EndWith(pid, SIGTERM));
}

// A data folder that cannot be made (its name is taken by a file) leaves
// the queue without a folder for its state. Before, the state folder was
// then taken relative to the working folder: made where the program was
// started, read there, and written in the program's resources folder once
// the program moved there; a copy started from another folder had a lock of
// its own and ran beside the first. Now a second copy from another folder
// ends at once, and neither working folder nor the resources folder gets
// anything.
TEST_F(QuorvelProgramTest, WithoutADataFolderNothingIsKeptWhereTheProgramRuns) {
  std::ofstream(fHome.File("taken")) << "a file\n";
  mkdir(fHome.File("first").c_str(), 0700);
  mkdir(fHome.File("second").c_str(), 0700);
  std::string exe = DRAVO_QUORVEL_EXE;
  const std::string resources = exe.substr(0, exe.rfind('/')) + "/Runtime/ui";
  struct stat st;
  ASSERT_NE(0, stat((resources + "/Quorvel").c_str(), &st)) << "left by an earlier run";
  quorveltest::QuorvelEnvironment env(fHome.File("taken/data"), fHome.File("run"));
  char* argv[] = {&exe[0], nullptr};
  auto startIn = [&](const std::string& folder) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(folder.c_str()) == 0) execve(exe.c_str(), argv, env.Entries());
      _exit(127);
    }
    return pid;
  };
  auto made = [](const std::string& folder) {
    std::vector<std::string> found;
    if (DIR* dir = opendir(folder.c_str())) {
      while (dirent* e = readdir(dir))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") found.push_back(e->d_name);
      closedir(dir);
    }
    return found;
  };
  const pid_t first = startIn(fHome.File("first"));
  ASSERT_GT(first, 0);
  ASSERT_TRUE(Hello());
  const pid_t second = startIn(fHome.File("second"));
  ASSERT_GT(second, 0);
  int status = 0;
  EXPECT_TRUE(EndsByItself(second, &status)) << "the second copy ended by itself";
  EXPECT_TRUE(Running(first));
  EXPECT_TRUE(EndWith(first, SIGTERM));
  for (const std::string& folder : {fHome.File("first"), fHome.File("second")}) {
    const std::vector<std::string> found = made(folder);
    EXPECT_TRUE(found.empty()) << "made in " << folder << ": " << found[0];
  }
  EXPECT_NE(0, stat((resources + "/Quorvel").c_str(), &st)) << "state folder made in " << resources;
  std::error_code ignored;
  std::filesystem::remove_all(resources + "/Quorvel", ignored);
}

// ---- hostile peers ------------------------------------------------------------------------

// Another machine: the namespace's address outside the loopback network.
const char kOtherHost[] = "192.0.2.1";

// A TCP connection from source to 127.0.0.1:port, -1 when none.
int ConnectFrom(const char* source, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// What comes on fd until it closes, until until is in it, or for at most
// timeoutMs without a byte.
std::string ReceiveUntil(int fd, const std::string& until, int timeoutMs) {
  std::string in;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    in.append(buffer, static_cast<size_t>(n));
    if (!until.empty() && in.find(until) != std::string::npos) break;
  }
  return in;
}

std::string HttpPost(const std::string& body) {
  return "POST /RPC2 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string HttpAnswer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nServer: peer\r\nContent-Type: text/xml\r\nContent-length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Levels of nesting the XML-RPC library goes through, 30 per unit, that a
// count lowered at every closing tag never saw: 29 arrays, then a struct
// member whose name holds 93 "</>" (the library reads a name as text up
// to "</name>").
std::string HiddenNesting(int units) {
  std::string unit;
  for (int i = 0; i < 29; ++i) unit += "<value><array><data>";
  unit += "<value><struct><member><name>";
  for (int i = 0; i < 93; ++i) unit += "</>";
  unit += "</name>";
  std::string text;
  text.reserve(unit.size() * static_cast<size_t>(units));
  for (int i = 0; i < units; ++i) text += unit;
  return text;
}

// The process's peak resident memory in kB (VmHWM), -1 when unknown.
long PeakMemoryKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

bool Running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

// Posts body to the command port from another machine and reads the answer
// into *answer (empty when it could not be sent); false when that machine's
// address is missing here.
bool CallFromOtherHost(const std::string& body, std::string* answer) {
  const int fd = ConnectFrom(kOtherHost, kQUCommandPort);
  if (fd < 0) return false;
  *answer = SendAll(fd, HttpPost(body)) ? ReceiveUntil(fd, "</methodResponse>", 20000) : std::string();
  close(fd);
  return true;
}

// A request whose nesting the old check never saw, from another machine,
// without any key: the library's parse ran before the caller was checked
// and ended the program.
TEST_F(QuorvelProgramTest, NestingHiddenInAMembersNameFromAnotherMachineIsAFault) {
  const pid_t pid = StartAndWait();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Hello());
  // About 985 KB, 33,000 levels of the library's.
  const std::string body = "<?xml version=\"1.0\"?><methodCall><methodName>Hello</methodName><params><param>" +
                           HiddenNesting(1100) + "</param></params></methodCall>";
  ASSERT_LT(body.size(), 1024u * 1024u);
  std::string answer;
  if (!CallFromOtherHost(body, &answer)) {
    EndWith(pid, SIGTERM);
    GTEST_SKIP() << "no address " << kOtherHost << " to call from";
  }
  EXPECT_NE(std::string::npos, answer.find("faultCode")) << answer.substr(0, 300);
  EXPECT_NE(std::string::npos, answer.find("read otherwise than written")) << answer.substr(0, 300);
  ASSERT_TRUE(Running(pid)) << "the request ended the program";
  EXPECT_TRUE(Hello());
  EXPECT_TRUE(EndWith(pid, SIGTERM));
}

// A multicall that calls system.multicall, from another machine: the
// library ran the outer call again without end, and the stack ran out.
TEST_F(QuorvelProgramTest, AMulticallOfMulticallFromAnotherMachineIsAFault) {
  const pid_t pid = StartAndWait();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Hello());
  const std::string body =
      "<?xml version=\"1.0\"?><methodCall><methodName>system.multicall</methodName><params><param><value>"
      "<array><data><value><struct><member><name>methodName</name><value><string>system.multicall</string>"
      "</value></member><member><name>params</name><value><array><data></data></array></value></member>"
      "</struct></value></data></array></value></param></params></methodCall>";
  std::string answer;
  if (!CallFromOtherHost(body, &answer)) {
    EndWith(pid, SIGTERM);
    GTEST_SKIP() << "no address " << kOtherHost << " to call from";
  }
  EXPECT_NE(std::string::npos, answer.find("a multicall may not call system.multicall")) << answer.substr(0, 300);
  ASSERT_TRUE(Running(pid)) << "the request ended the program";
  EXPECT_TRUE(Hello());
  EXPECT_TRUE(EndWith(pid, SIGTERM));
}

// A peer queue on another machine of the LAN: it asks for queues with one
// discovery datagram, takes the queue's "ServerAvailable" call-back on its
// command port and answers it with answer, then (when streamBytes is set)
// goes on sending filler as fast as it is taken, up to streamBytes.
class PeerQueue {
 public:
  PeerQueue(const qunet::OtherMachine& machine, std::string answer, size_t streamBytes)
      : fMachine(machine), fAnswer(std::move(answer)), fStreamBytes(streamBytes) {
    fThread = std::thread([this] { Run(); });
  }
  ~PeerQueue() {
    fStop = true;
    if (fThread.joinable()) fThread.join();
  }
  // Waits for the peer to be done: the call answered and the connection
  // closed by the queue (or the peer gave up).
  void Finish() {
    if (fThread.joinable()) fThread.join();
  }
  bool Called() const { return fCalled; }
  // Answer bytes the queue took before it closed the connection.
  size_t Sent() const { return fSent; }
  const std::string& Trouble() const { return fTrouble; }

 private:
  void Run() {
    if (!fMachine.Enter()) return Fail("cannot enter the other machine");
    const int listener = BListenTcp(qunet::OtherMachine::kAddress, kQUCommandPort, false, nullptr);
    if (listener < 0) return Fail("cannot listen on the peer's command port");
    in_addr own;
    in_addr queue;
    inet_pton(AF_INET, qunet::OtherMachine::kAddress, &own);
    inet_pton(AF_INET, qunet::OtherMachine::kOwnAddress, &queue);
    BNetworkInterface discovery(kQUDiscoveryPort);
    BNetworkMessage query;
    memset(&query, 0, sizeof query);
    query.type = kQUDiscoveryMessageType;
    query.parameter = kQUCommandPort;
    snprintf(query.text, sizeof query.text, "Looking For Queue:%ld", static_cast<long>(ntohl(own.s_addr)));
    int fd = -1;
    // A datagram can be lost: one query a second until the call-back
    // comes, for at most 30 s.
    for (int i = 0; i < 30 && fd < 0 && !fStop; ++i) {
      if (!discovery.OpenUnicast(ntohl(own.s_addr)) ||
          !discovery.SendTo(&query, nullptr, ntohl(queue.s_addr), kQUDiscoveryPort)) {
        close(listener);
        return Fail("cannot send the discovery query");
      }
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, 1000) > 0) fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    close(listener);
    if (fd < 0) return Fail("no call-back came");
    const std::string request = ReceiveUntil(fd, "</methodCall>", 10000);
    fCalled = request.find("<methodName>ServerAvailable</methodName>") != std::string::npos;
    bool open = Send(fd, fAnswer);
    const std::string filler(1 << 20, ' ');
    size_t streamed = 0;
    while (open && streamed < fStreamBytes && !fStop) {
      open = Send(fd, filler);
      streamed += filler.size();
    }
    // The queue closes its end once it is done with the answer.
    if (open) ReceiveUntil(fd, "", 20000);
    close(fd);
  }
  bool Send(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
      fSent += static_cast<size_t>(n);
    }
    return true;
  }
  void Fail(const char* why) { fTrouble = why; }

  const qunet::OtherMachine& fMachine;
  std::string fAnswer;
  size_t fStreamBytes;
  std::atomic<bool> fStop{false};
  std::atomic<bool> fCalled{false};
  std::atomic<size_t> fSent{0};
  std::string fTrouble;
  std::thread fThread;
};

// The queue's own call-back to a peer that answered its discovery: answers
// nested past what the queue's stack holds, and an answer of 600 MB, once
// ended the program or took its memory; they are refused and it answers on.
TEST_F(QuorvelProgramTest, HostileAnswersToTheDiscoveryCallBackLeaveTheQueueRunning) {
  qunet::OtherMachine machine;
  if (!machine.Ok()) GTEST_SKIP() << "no second network namespace (needs root and ip)";
  const std::string start = "<?xml version=\"1.0\"?>\r\n<methodResponse><params><param>\r\n\t";
  const std::string end = "</param>\r\n</params>\r\n</methodResponse>\r\n";
  const struct {
    const char* what;
    std::string answer;
    size_t streamBytes;
  } cases[] = {
      // 60,000 levels, about 1.8 MB.
      {"60,000 levels", HttpAnswer(start + HiddenNesting(2000) + end), 0},
      // 34,000 levels within the 1 MiB an answer may have.
      {"34,000 levels in 1 MiB", HttpAnswer(start + HiddenNesting(1130) + end), 0},
      {"600 MB announced and sent",
       "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-length: 629145600\r\n\r\n" + start, 600u << 20},
  };
  const pid_t pid = StartAndWait();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Hello());
  const long before = PeakMemoryKb(pid);
  ASSERT_GT(before, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PeerQueue peer(machine, c.answer, c.streamBytes);
    peer.Finish();
    ASSERT_EQ("", peer.Trouble());
    EXPECT_TRUE(peer.Called()) << "the queue called \"ServerAvailable\" back";
    ASSERT_TRUE(Running(pid)) << "the answer ended the program";
    EXPECT_TRUE(Hello());
    // What the queue took of the answer: its header and what the sockets
    // hold, never the body.
    EXPECT_LT(peer.Sent(), c.answer.size() + (32u << 20)) << peer.Sent();
  }
  const long after = PeakMemoryKb(pid);
  EXPECT_LT(after - before, 128L * 1024) << before << " kB before, " << after << " kB after";
  EXPECT_TRUE(EndWith(pid, SIGTERM));
}

}  // namespace
