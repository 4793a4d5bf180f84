#include "TDRenderDriver.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <XmlRpc.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "BFreeImageLibrary.h"
#include "BRasterLimits.h"
#include "EFIExrTileRows.h"
#include "EFIPsdWriter.h"
#include "BXmlRpcClient.h"
#include "EFISaveReplacing.h"
#include "EzImage.h"
#include "HostChildProcess.h"

extern char** environ;

namespace {

// The group folder the render node keeps its temporary files in, below its
// data folder.
const char kAppGroup[] = "K3T8WQ1ZP5.dravo";

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t sInterrupted = 0;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The processor time a child has used so far, in clock ticks (user and
// system, its threads included), from the kernel's process table; -1 when
// it cannot be read.
long long ProcessorTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return -1;
  // The command name in parentheses may hold blanks: the fields count from
  // its closing one. utime and stime are fields 14 and 15.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  long long utime = -1, stime = -1;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// Whether a child is at work: the processor time it uses grows. A node
// that reads or exports a heavy scene may take far longer than the stall
// time and still be on its way; one that waits for nothing uses none.
class WorkWatch {
 public:
  explicit WorkWatch(pid_t pid) : fPid(pid), fTicks(ProcessorTicks(pid)), fSince(Clock::now()) {}
  // Seconds since the child last did any work (since the watch began
  // when its processor time cannot be read).
  double Idle() {
    const long long ticks = ProcessorTicks(fPid);
    if (ticks >= 0 && ticks != fTicks) {
      fTicks = ticks;
      fSince = Clock::now();
    }
    return Since(fSince);
  }

 private:
  pid_t fPid;
  long long fTicks;
  Clock::time_point fSince;
};

// Every wait on a child or on an answer looks again this often: the stages
// follow one another, so each look that comes late is time the frame loses.
constexpr int kPollMs = 20;

// Whether a listener's local address, as the kernel's tables give it (hex,
// in the machine's byte order), takes the calls the driver makes to
// localhost (IPv4's 127.0.0.1): that address, or every address.
bool TakesLocalhost(const std::string& address) {
  return address.find_first_not_of('0') == std::string::npos || strcasecmp(address.c_str(), "0100007F") == 0 ||
         strcasecmp(address.c_str(), "0000000000000000FFFF00000100007F") == 0;
}

// The socket inodes of the TCP listeners that take a connection to a port
// of localhost, from the kernel's tables (IPv4 and IPv6); false when
// neither table can be read.
bool ListenerInodes(int port, std::vector<std::string>* inodes) {
  bool readable = false;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    if (!in) continue;
    readable = true;
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      char local[128] = {0}, remote[128] = {0};
      unsigned state = 0;
      unsigned long inode = 0;
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      if (sscanf(line.c_str(), "%*s %127s %127s %x %*s %*s %*s %*s %*s %lu", local, remote, &state, &inode) != 4)
        continue;
      const char* colon = strrchr(local, ':');
      if (state != 0x0A || !colon || strtol(colon + 1, nullptr, 16) != port ||
          !TakesLocalhost(std::string(local, static_cast<size_t>(colon - local))))
        continue;
      inodes->push_back("socket:[" + std::to_string(inode) + "]");
    }
  }
  return readable;
}

// The sockets process pid holds ("socket:[inode]"); false when its table
// of open files cannot be read.
bool SocketsOf(const std::string& pid, std::vector<std::string>* sockets) {
  std::error_code error;
  std::filesystem::directory_iterator fds("/proc/" + pid + "/fd", error);
  if (error) return false;
  for (const auto& fd : fds) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (!error && target.compare(0, 7, "socket:") == 0) sockets->push_back(target);
  }
  return true;
}

// The processes pid started that still live, and theirs, as far as the
// kernel tells them.
void AddDescendants(pid_t pid, std::vector<std::string>* pids, int depth = 0) {
  if (depth > 16) return;
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
  if (error) return;
  for (const auto& task : tasks) {
    std::ifstream in(task.path() / "children");
    for (long child; in >> child;) {
      pids->push_back(std::to_string(child));
      AddDescendants(static_cast<pid_t>(child), pids, depth + 1);
    }
  }
}

// Who holds the listeners on the local port the driver calls its node on.
enum class PortHolder {
  kNone,     // nothing listens there
  kOwn,      // the node (or a process it started), or this program itself
  kOther,    // some other process: its answers are not the node's
  kUnknown,  // the kernel's tables cannot be read
};

// The sockets of the node and of the processes it started, and of this
// program itself: a program that runs the driver may put a relay of its own
// in front of the node, and a node run through a wrapper that does not
// replace itself listens in a process of its own. False when the node's
// table of open files cannot be read.
bool OwnSockets(pid_t node, std::vector<std::string>* own) {
  const bool readable = SocketsOf(std::to_string(node), own);
  std::vector<std::string> pids = {std::to_string(getpid())};
  AddDescendants(node, &pids);
  for (const std::string& pid : pids) SocketsOf(pid, own);
  return readable;
}

bool Among(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

PortHolder HolderOf(pid_t node, int port) {
  std::vector<std::string> inodes, own;
  if (!ListenerInodes(port, &inodes)) return PortHolder::kUnknown;
  if (inodes.empty()) return PortHolder::kNone;
  if (!OwnSockets(node, &own)) return PortHolder::kUnknown;
  for (const std::string& inode : inodes)
    if (!Among(own, inode)) return PortHolder::kOther;
  return PortHolder::kOwn;
}

// The process that holds a listener on port and is none of the run's own,
// for messages: "process N (name)", or "" when it cannot be found (one of
// another user, say).
std::string OtherHolder(pid_t node, int port) {
  std::vector<std::string> inodes, own;
  ListenerInodes(port, &inodes);
  OwnSockets(node, &own);
  std::error_code error;
  std::filesystem::directory_iterator processes("/proc", error);
  if (error) return std::string();
  for (const auto& entry : processes) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::vector<std::string> sockets;
    if (!SocketsOf(pid, &sockets)) continue;
    for (const std::string& inode : inodes)
      if (!Among(own, inode) && Among(sockets, inode)) {
        std::string name;
        std::getline(std::ifstream("/proc/" + pid + "/comm"), name);
        return "process " + pid + (name.empty() ? std::string() : " (" + name + ")");
      }
  }
  return std::string();
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The private folders of runs, and the lock a run holds in its own for as
// long as it lives.
const char kRunFolderStart[] = "dravo-render-";
const char kRunLock[] = "driver.lock";

// Removes the private folders that runs ended without removing (a driver
// killed outright leaves its folder, with whatever its nodes wrote): the
// kernel lets go of a run's lock however the run ends, so a lock that can
// be taken is that of a run that is over. A folder without the lock (or of
// another user) is left as it is.
void RemoveEndedRuns(const std::string& base) {
  DIR* folder = opendir(base.c_str());
  if (folder == nullptr) return;
  while (const struct dirent* entry = readdir(folder)) {
    if (strncmp(entry->d_name, kRunFolderStart, strlen(kRunFolderStart)) != 0) continue;
    const std::string run = base + "/" + entry->d_name;
    struct stat info;
    if (lstat(run.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) continue;
    const int lock = open((run + "/" + kRunLock).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (lock < 0) continue;
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
      std::error_code error;
      std::filesystem::remove_all(run, error);
    }
    close(lock);
  }
  closedir(folder);
}

std::string FileName(const std::string& path) {
  // Descriptions may come with either separator.
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWithNoCase(const std::string& text, const char* tail) {
  const size_t n = strlen(tail);
  if (text.size() < n) return false;
  return strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

// One call to the node. An answer that cannot be read safely is not read;
// why is kept in refused (its first such answer), which ends the run: the
// node, or whatever else holds its port, is not one to wait for. A call
// that only ran out of time is no such answer: the node may be busy or
// stopped, which the caller judges by the work it does.
bool Call(BXmlRpcClient& client, const char* method, const XmlRpc::XmlRpcValue& params,
          XmlRpc::XmlRpcValue& result, double timeout, std::string* refused) {
  result.clear();
  const bool ok = client.execute(method, params, result, timeout) && !client.isFault();
  if (!ok && refused->empty() && !client.Refused().empty() && !client.TimedOut())
    *refused = "the answer to \"" + std::string(method) + "\" cannot be read (" + client.Refused() + ")";
  client.close();
  return ok;
}

bool NonEmpty(XmlRpc::XmlRpcValue& value) {
  return value.valid() && value.getType() == XmlRpc::XmlRpcValue::TypeArray && value.size() > 0;
}

}  // namespace

void TDRenderDriver::Interrupt() { sInterrupted = 1; }

bool TDRenderDriver::Interrupted() {
  if (sInterrupted) return true;
  // A stop the program holds back (see BlockStops) waits in the kernel
  // until it is looked for here.
  sigset_t pending;
  if (sigpending(&pending) == 0 && (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1))
    sInterrupted = 1;
  return sInterrupted != 0;
}

bool TDRenderDriver::BlockStops() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  return sigprocmask(SIG_BLOCK, &stops, nullptr) == 0;
}

TDRenderDriver::TDRenderDriver(const Settings& settings, FILE* log) : fSettings(settings), fLog(log) {}

TDRenderDriver::~TDRenderDriver() {
  for (pid_t& pid : fChildren) End(pid);
  for (const NodeOutput& o : fOutputs) close(o.fd);
  if (!fRoot.empty()) {
    std::error_code error;
    std::filesystem::remove_all(fRoot, error);
    if (error) fprintf(stderr, "cannot remove %s: %s\n", fRoot.c_str(), error.message().c_str());
  }
  // Held until the folder is gone: a folder left over is a later run's to remove.
  if (fLock >= 0) close(fLock);
}

std::string TDRenderDriver::FrameFileName(const std::string& output, int frame) {
  const size_t slash = output.find_last_of('/');
  const size_t dot = output.find_last_of('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = hasExtension ? output.substr(0, dot) : output;
  const std::string extension = hasExtension ? output.substr(dot) : std::string();
  char number[32];
  snprintf(number, sizeof number, "_%04d", frame);
  return stem + number + extension;
}

std::string TDRenderDriver::FrameOutputPath() const { return FrameFileName(fSettings.outputFile, fSettings.frame); }

bool TDRenderDriver::Fail(const std::string& message) {
  fError = message;
  for (pid_t& pid : fChildren) End(pid);
  return false;
}

bool TDRenderDriver::MakeTempFolder() {
  const char* base = getenv("TMPDIR");
  const std::string folder = base && *base ? base : "/tmp";
  RemoveEndedRuns(folder);
  std::string pattern = folder + "/" + kRunFolderStart + "XXXXXX";
  if (!mkdtemp(&pattern[0])) return false;
  fRoot = pattern;
  // The lock is taken before it has the name other runs look for: a run
  // never finds the lock of a live run free.
  const std::string lock = fRoot + "/." + kRunLock;
  fLock = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fLock < 0 || flock(fLock, LOCK_EX) != 0 || rename(lock.c_str(), (fRoot + "/" + kRunLock).c_str()) != 0)
    return false;
  const std::string data = fRoot + "/data";
  fQueueTemp = data + "/" + kAppGroup;
  return mkdir(data.c_str(), 0700) == 0 && mkdir(fQueueTemp.c_str(), 0700) == 0;
}

pid_t TDRenderDriver::Spawn(const std::vector<std::string>& args) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (strncmp(*e, "XDG_DATA_HOME=", 14) != 0) env.push_back(*e);
  // The node's temporary folder is the group folder of its data folder:
  // this run's own.
  env.push_back("XDG_DATA_HOME=" + fRoot + "/data");
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // The node's standard output comes back through a pipe: its warnings and
  // errors are the user's clue to what went wrong (its standard error is
  // the driver's own).
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  // The nodes end with the driver, however it ends: a parse run left
  // behind would wait for requests on its port for ever.
  HostSpawnOptions options;
  options.stdoutFd = out[1];
  // They start with no stop held back (this program holds its own back)
  // and the default end on SIGTERM.
  options.resetSignals = true;
  options.endsWithParent = true;
  pid_t pid = -1;
  const int failed = HostSpawn(&pid, args[0].c_str(), argv.data(), envp.data(), options);
  close(out[1]);
  if (failed != 0) {
    close(out[0]);
    return -1;
  }
  fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
  fOutputs.push_back({pid, out[0], std::string()});
  fChildren.push_back(pid);
  return pid;
}

bool TDRenderDriver::ShowsNodeLine(const std::string& line) {
  std::string lower(line);
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"warning", "error", "cannot", "could not", "not found", "refused", "failed", "missing"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

void TDRenderDriver::DrainOutputs(pid_t ended) {
  for (size_t i = 0; i < fOutputs.size();) {
    NodeOutput& o = fOutputs[i];
    char buffer[4096];
    bool open = true;
    for (;;) {
      const ssize_t n = read(o.fd, buffer, sizeof buffer);
      if (n > 0) {
        o.pending.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) open = false;
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    // A child that has ended has said all it will; its last line may lack
    // its line end.
    if (o.pid == ended) open = false;
    if (!open && !o.pending.empty() && o.pending.back() != '\n') o.pending += '\n';
    for (size_t end; (end = o.pending.find('\n')) != std::string::npos;) {
      std::string line = o.pending.substr(0, end);
      o.pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!ShowsNodeLine(line)) continue;
      fprintf(fLog, "%s%s\n", line.compare(0, 9, "TDRender:") == 0 ? "" : "TDRender: ", line.c_str());
      fflush(fLog);
    }
    if (open) {
      ++i;
      continue;
    }
    close(o.fd);
    fOutputs.erase(fOutputs.begin() + static_cast<long>(i));
  }
}

bool TDRenderDriver::Running(pid_t pid, int* status) {
  if (pid <= 0) return false;
  int s = 0;
  const pid_t done = waitpid(pid, &s, WNOHANG);
  if (done == 0) {
    DrainOutputs(-1);
    return true;
  }
  if (done == pid) {
    if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + (WIFSIGNALED(s) ? WTERMSIG(s) : 0);
    fChildren.erase(std::remove(fChildren.begin(), fChildren.end(), pid), fChildren.end());
  }
  DrainOutputs(pid);
  return false;
}

void TDRenderDriver::End(pid_t& pid) {
  if (pid <= 0) return;
  if (waitpid(pid, nullptr, WNOHANG) == 0) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 3000 / kPollMs && waitpid(pid, nullptr, WNOHANG) == 0; ++i) Sleep(kPollMs);
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  DrainOutputs(pid);
  pid = -1;
}

bool TDRenderDriver::EditRenderState(const std::string& path, const std::string& tempFolder, int threads) {
  pugi::xml_document doc;
  if (!doc.load_file(path.c_str(), pugi::parse_default | pugi::parse_declaration)) return false;
  pugi::xml_node root = doc.find_node([](pugi::xml_node n) { return strcmp(n.name(), "TindrelRender") == 0; });
  if (!root) {
    // A path-tracer scene (its mesh companion is found beside it): this
    // machine's thread count. The images it names are where the parse run
    // put them, the texture cache of the temporary folder both runs share.
    pugi::xml_node scene = doc.child("didovi");
    if (!scene) return false;
    if (pugi::xml_node session = scene.find_node([](pugi::xml_node n) { return strcmp(n.name(), "session") == 0; })) {
      if (!session.attribute("threads")) session.append_attribute("threads");
      session.attribute("threads").set_value(threads);
    }
    return doc.save_file(path.c_str(), "\t", pugi::format_default, pugi::encoding_utf8);
  }
  auto first = [&](const char* name) {
    return root.find_node([name](pugi::xml_node n) { return strcmp(n.name(), name) == 0; });
  };
  if (pugi::xml_node display = first("displayName")) {
    const std::string value = display.attribute("val").value();
    if (EndsWithNoCase(FileName(value), ".shm")) display.attribute("val").set_value((tempFolder + "/" + FileName(value)).c_str());
  }
  for (const char* name : {"irradianceCacheFile", "pointCloudFile"}) {
    pugi::xml_node node = first(name);
    const std::string value = node ? node.attribute("val").value() : "";
    if (!value.empty()) node.attribute("val").set_value((tempFolder + "/" + FileName(value)).c_str());
  }
  if (pugi::xml_node count = first("numThreads")) count.attribute("val").set_value(threads);
  // Every element below the top one, in document order.
  std::vector<pugi::xml_node> all;
  for (pugi::xml_node n = root.first_child(); n;) {
    if (n.type() == pugi::node_element) all.push_back(n);
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling() && n != root) n = n.parent();
    if (!n || n == root) break;
    n = n.next_sibling();
  }
  // Shadow maps are rendered into the temporary folder. Textures are named
  // where the parse run converted them, the texture cache of the temporary
  // folder the render runs are given too, so they stay as they are.
  for (pugi::xml_node node : all) {
    if (strcmp(node.name(), "theString") != 0 && strcmp(node.name(), "path") != 0) continue;
    const std::string value = node.attribute("val").value();
    if (!EndsWithNoCase(value, ".shm")) continue;
    node.attribute("val").set_value((tempFolder + "/" + FileName(value)).c_str());
  }
  return doc.save_file(path.c_str(), "\t", pugi::format_default, pugi::encoding_utf8);
}

const char TDRenderDriver::kOutputExtensions[] = "png, tif, tiff, bmp, jpg, jpeg, tga, hdr, psd";

namespace {
// The output's extension without its dot, lower case; empty when it has none.
std::string OutputExtension(const std::string& output) {
  const std::string name = FileName(output);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return std::string();
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return extension;
}
}  // namespace

bool TDRenderDriver::WritesOutput(const std::string& output) {
  // The queue's own test of an output format, less "exr": the driver makes
  // 8-bit pictures only.
  const std::string extension = OutputExtension(output);
  return !extension.empty() && EzImage::CanSaveARGBAs(extension.c_str());
}

bool TDRenderDriver::ConvertBeauty(const std::string& exrPath, const std::string& destination, std::string* why) {
  auto fail = [why](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  if (!WritesOutput(destination)) return fail(std::string("not a picture format the driver writes (") + kOutputExtensions + ")");
  try {
    Imf::RgbaInputFile file(exrPath.c_str());
    const Imath::Box2i window = file.dataWindow();
    const int width = std::max(1, window.max.x - window.min.x + 1);
    const int height = std::max(1, window.max.y - window.min.y + 1);
    float power = 1.0f;
    if (const Imf::FloatAttribute* gamma = file.header().findTypedAttribute<Imf::FloatAttribute>("dravoGamma"))
      if (gamma->value() > 0.0f) power = 1.0f / gamma->value();
    // Bytes blue, green, red, alpha, rows from the top.
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    std::vector<Imf::Rgba> row(static_cast<size_t>(width));
    auto byte = [](float v) {
      const float scaled = std::floor(v * 255.0f + 0.5f);
      return static_cast<unsigned char>(scaled < 0.0f ? 0 : (scaled > 255.0f ? 255 : scaled));
    };
    // Made when a row first fails.
    std::unique_ptr<EFIExrTileRows> tiles;
    std::vector<Imf::Rgba> tileRow;
    std::vector<unsigned char> present;
    for (int y = 0; y < height; ++y) {
      // One row at a time into the same buffer. A row that cannot be read
      // fails the picture: a damaged render is not a frame. But the library
      // reads no row of a tiled file unless every tile across it is there,
      // and a render through a crop window skips the tiles outside it: its
      // rows keep the tiles it wrote, the others clear.
      try {
        file.setFrameBuffer(row.data() - window.min.x - static_cast<long>(window.min.y + y) * width, 1, width);
        file.readPixels(window.min.y + y);
      } catch (const std::exception& error) {
        if (tiles == nullptr) {
          tileRow.assign(static_cast<size_t>(width), Imf::Rgba(0.0f, 0.0f, 0.0f, 0.0f));
          tiles = std::make_unique<EFIExrTileRows>(file.header(), exrPath.c_str(), window.min.x, window.min.y,
                                                   static_cast<unsigned>(width),
                                                   EFIExrTileRows::RgbaChannels(file.header(), tileRow.data()));
        }
        if (!tiles->Partial())
          return fail("row " + std::to_string(y) + " of the rendered image cannot be read (" + error.what() + ")");
        std::fill(row.begin(), row.end(), Imf::Rgba(0.0f, 0.0f, 0.0f, 0.0f));
        if (tiles->Read(static_cast<unsigned>(y), present))
          for (size_t x = 0; x < row.size(); ++x)
            if (present[x]) row[x] = tileRow[x];
      }
      unsigned char* out = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
      for (int x = 0; x < width; ++x) {
        const Imf::Rgba& p = row[static_cast<size_t>(x)];
        out[0] = byte(std::pow(std::max(0.0f, float(p.b)), power));
        out[1] = byte(std::pow(std::max(0.0f, float(p.g)), power));
        out[2] = byte(std::pow(std::max(0.0f, float(p.r)), power));
        out[3] = byte(float(p.a));
        out += 4;
      }
    }
    // Written beside the destination and renamed over it once whole, so a
    // failed save leaves no file. A PNG keeps the colours as rendered (the
    // queue's saver would un-premultiply them); every other format goes
    // through the queue's saver, which converts to what the format stores
    // (24 bits where it has no alpha).
    const std::string format = OutputExtension(destination);
    const BFreeImageFunctions* fi = BFreeImage();
    if (fi == nullptr) return fail(BFreeImageLibrary::Shared().Reason());
    int saved = EzImage::kWriteFailed;
    if (format == "png") {
      FIBITMAP* bitmap = fi->ConvertFromRawBits(pixels.data(), width, height, width * 4, 32, FI_RGBA_RED_MASK,
                                                FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, TRUE);
      FIMEMORY* memory = bitmap ? fi->OpenMemory(nullptr, 0) : nullptr;
      BYTE* bytes = nullptr;
      DWORD size = 0;
      if (memory && fi->SaveToMemory(FIF_PNG, bitmap, memory, 0) && fi->AcquireMemory(memory, &bytes, &size) &&
          EFISaveReplacing(destination.c_str(), [&](FILE* file) { return fwrite(bytes, 1, size, file) == size; }))
        saved = EzImage::kOk;
      if (memory) fi->CloseMemory(memory);
      if (bitmap) fi->Unload(bitmap);
    } else {
      // The rows are from the top; the saver's PSD writer reads its flag the
      // other way round (set, the first row is the bottom).
      const bool topDown = format != "psd";
      // JPEG files as a queued job that names no compression gets them; the
      // other formats' flags are the saver's own.
      const int flags = EzImage::IsJpegFormat(format.c_str()) ? EzImage::kJpegQualityGood : 0;
      saved = EzImage::SaveARGBAs(destination.c_str(), format.c_str(), pixels.data(), static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), static_cast<unsigned>(width) * 4, topDown, false,
                                  flags, false, 72.0f, 72.0f, false);
    }
    if (saved == EzImage::kOk) return true;
    if (saved != EzImage::kWriteFailed) return fail("the picture could not be made into a " + format + " file");
    // The saver does not say why the disk refused; what can be seen is.
    std::error_code error;
    const std::filesystem::path target(destination);
    if (std::filesystem::is_directory(target, error)) return fail("a folder of that name is in the way");
    if (!std::filesystem::is_directory(target.parent_path(), error)) return fail("its folder does not exist");
    return fail("the " + format + " file could not be written (disk full, or its folder not writable?)");
  } catch (const std::exception& error) {
    return fail(std::string("the rendered image cannot be read (") + error.what() + ")");
  } catch (...) {
    return fail("the rendered image cannot be read");
  }
}

namespace {
// Why a parse run ended early, by its exit status.
std::string ParseEnd(int status, int port) {
  if (status == 253)
    return "the parse run could not listen on port " + std::to_string(port) + " (in use by another program?)";
  if (status == 254) return "the parse run could not open the scene";
  return "the parse run ended (status " + std::to_string(status) + ")";
}
}  // namespace

bool TDRenderDriver::ParseRun(std::vector<std::string>* renderFiles) {
  const Settings& s = fSettings;
  fprintf(fLog, "Launching TDRender for parsing %s ...\n", s.sceneFile.c_str());
  fflush(fLog);
  pid_t parser = Spawn({s.renderNode, s.appFolder, s.sceneFile, fQueueTemp, std::to_string(s.width),
                        std::to_string(s.height)});
  if (parser <= 0) return Fail("the render node " + s.renderNode + " cannot be started");
  BXmlRpcClient client("localhost", s.parsePort);
  std::string refused;
  XmlRpc::XmlRpcValue none, answer;
  none.setSize(0);

  // A node starting on a busy machine (or loading a heavy scene before it
  // listens) may take far longer than the stall time to answer: it fails
  // only once it stops using the processor for that long.
  WorkWatch starting(parser);
  int status = 0;
  bool toldHeld = false;
  for (;;) {
    if (Interrupted()) return Fail("interrupted");
    if (!Running(parser, &status)) {
      const std::string other = status == 253 ? OtherHolder(parser, s.parsePort) : std::string();
      if (!other.empty())
        return Fail("the parse run could not listen on port " + std::to_string(s.parsePort) + ": " + other +
                    " holds it");
      return Fail(ParseEnd(status, s.parsePort) + " before it answered");
    }
    // Only the run's own node is called: whatever else holds the port (the
    // node of another render on this machine, while this one still starts)
    // would take the calls as its own, drop the frame it has ready and
    // export this run's frame in place of its own. The node that cannot
    // have the port ends by itself; one that starts after the port is free
    // takes it.
    const PortHolder holder = HolderOf(parser, s.parsePort);
    if (holder == PortHolder::kOther && !toldHeld) {
      toldHeld = true;
      fprintf(fLog, "Port %d is held by another program; waiting for the parse run to take it\n", s.parsePort);
      fflush(fLog);
    }
    if (holder == PortHolder::kOwn || holder == PortHolder::kUnknown) {
      if (Call(client, "GoForIt", none, answer, 2.0, &refused) && NonEmpty(answer)) {
        if (holder == PortHolder::kOwn) break;
        // Where the kernel's tables cannot be read, a node that could not
        // listen ends at once: the node is watched for half a second.
        for (int i = 0; i < 500 / kPollMs; ++i) {
          Sleep(kPollMs);
          if (!Running(parser, &status)) return Fail(ParseEnd(status, s.parsePort));
        }
        break;
      }
      if (!refused.empty()) return Fail("the parse run's " + refused);
    }
    if (starting.Idle() > s.stallSeconds) {
      if (holder != PortHolder::kOther) return Fail("the parse run did not answer \"GoForIt\" in time");
      const std::string other = OtherHolder(parser, s.parsePort);
      return Fail("the parse run did not answer \"GoForIt\" in time: port " + std::to_string(s.parsePort) +
                  " is held by " + (other.empty() ? std::string("another program") : other));
    }
    Sleep(kPollMs);
  }
  fprintf(fLog, "Parser process is ready to talk\n");
  // The node exports no frame it was not asked for: a request that went
  // unanswered (its connection closed as the port changed hands, say) is
  // made again. Waiting for the frame without it would wait for ever, an
  // idle node using a little of the processor all the while. The node's
  // server answers whatever the node is busy with, so the request is given
  // the stall time, however much the node works.
  XmlRpc::XmlRpcValue frame;
  frame[0] = s.frame - 1;
  const Clock::time_point asked = Clock::now();
  for (;;) {
    if (Interrupted()) return Fail("interrupted");
    if (!Running(parser, &status))
      return Fail(ParseEnd(status, s.parsePort) + " before it took the request for frame " + std::to_string(s.frame));
    if (Call(client, "SetRequestedFrame", frame, answer, 2.0, &refused) && NonEmpty(answer)) break;
    if (!refused.empty()) return Fail("the parse run's " + refused);
    if (Since(asked) > s.stallSeconds)
      return Fail("the parse run did not take the request for frame " + std::to_string(s.frame));
    Sleep(kPollMs);
  }
  fprintf(fLog, "SetRequestedFrame OK\n");
  fflush(fLog);

  std::string assetList, description;
  WorkWatch work(parser);
  for (;;) {
    if (Interrupted()) return Fail("interrupted");
    if (!Running(parser, &status))
      return Fail(ParseEnd(status, s.parsePort) + " before the frame was ready");
    if (Call(client, "AssetsReady", none, answer, 2.0, &refused) && NonEmpty(answer) &&
        answer[0].getType() == XmlRpc::XmlRpcValue::TypeInt) {
      if (int(answer[0]) == 1 && answer.size() >= 3) {
        assetList = std::string(answer[1]);
        description = std::string(answer[2]);
        break;
      }
      // The node says the frame will not come, and why.
      if (int(answer[0]) == -1) {
        std::string reason = "no reason given";
        if (answer.size() >= 2 && answer[1].getType() == XmlRpc::XmlRpcValue::TypeString) reason = std::string(answer[1]);
        return Fail("the parse run could not export frame " + std::to_string(s.frame) + ": " + reason);
      }
    }
    if (!refused.empty()) return Fail("the parse run's " + refused);
    if (work.Idle() > s.stallSeconds)
      return Fail("the parse run stopped working on frame " + std::to_string(s.frame) + " (nothing done for " +
                  std::to_string(int(s.stallSeconds)) + " s)");
    Sleep(kPollMs);
  }
  // The files must be this run's own: they are edited, rendered and
  // deleted. A name that climbs out of the folder ("..") is not.
  auto inFolder = [this](const std::string& path) {
    if (path.compare(0, fQueueTemp.size() + 1, fQueueTemp + "/") != 0) return false;
    for (const std::filesystem::path& part : std::filesystem::path(path.substr(fQueueTemp.size() + 1)))
      if (part == "..") return false;
    return true;
  };
  if (!inFolder(description) || !inFolder(assetList))
    return Fail("the parse run answered with files outside its folder: " + description);
  fprintf(fLog, "Parser assets are ready: %s\n", description.c_str());
  fflush(fLog);

  renderFiles->push_back(description);
  const size_t dot = description.find_last_of('.');
  const std::string stem = dot == std::string::npos ? description : description.substr(0, dot);
  for (const char* prepass : {" subsurfacePrepass.xml", " indirectLightPrepass.xml"})
    if (Exists(stem + prepass)) renderFiles->push_back(stem + prepass);
  std::ifstream list(assetList);
  for (std::string line; std::getline(list, line);) {
    if (line.empty() || !EndsWithNoCase(line, ".shm")) continue;
    std::string name = FileName(line);
    name = name.substr(0, name.size() - 4) + ".xml";
    if (Exists(fQueueTemp + "/" + name)) renderFiles->push_back(fQueueTemp + "/" + name);
  }

  if (!Call(client, "SetQueueEntryDone", none, answer, 5.0, &refused) && !Call(client, "SetQueueEntryDone", none, answer, 5.0, &refused))
    End(parser);
  // The node takes up to a loop of its own to see the call and then frees
  // the scene; the renders need nothing of it, so it ends beside them.
  fParser = parser;
  return true;
}

void TDRenderDriver::AwaitParser() {
  const Clock::time_point start = Clock::now();
  while (Running(fParser, nullptr)) {
    if (Interrupted() || Since(start) > fSettings.stallSeconds) {
      End(fParser);
      break;
    }
    Sleep(kPollMs);
  }
  fParser = -1;
}

bool TDRenderDriver::RenderFile(const std::string& description, const std::string& image, int index, int count) {
  const Settings& s = fSettings;
  fprintf(fLog, "Rendering %d of %d: %s\n", count - index, count, FileName(description).c_str());
  fflush(fLog);
  pid_t node = Spawn({s.renderNode, std::to_string(s.renderPort), description, image, fQueueTemp});
  if (node <= 0) return Fail("the render node " + s.renderNode + " cannot be started");
  BXmlRpcClient client("localhost", s.renderPort);
  std::string refused;
  XmlRpc::XmlRpcValue none, answer;
  none.setSize(0);
  bool released = false;
  double lastPercent = -1.0;
  int lastShown = -10;
  Clock::time_point progress = Clock::now();
  // Loading a heavy description shows no percentage for a long while; the
  // node at work uses the processor meanwhile.
  WorkWatch work(node);
  int status = 0;
  // Once the node has told its end (done, failed or cancelled) it stops its
  // server and ends: a call then may meet a connection it resets as it goes,
  // which is no answer of its. Its exit status says the rest.
  bool ended = false;
  // Why the node's render failed, as its last "PercentDone" answer told.
  std::string failure;
  while (Running(node, &status)) {
    if (Interrupted()) return Fail("interrupted");
    if (!released) {
      released = Call(client, "GoForIt", none, answer, 2.0, &refused);
    } else if (!ended && Call(client, "PercentDone", none, answer, 2.0, &refused) && NonEmpty(answer) &&
               answer[0].getType() == XmlRpc::XmlRpcValue::TypeDouble) {
      const double percent = double(answer[0]);
      // A percentage that is no finite number tells no progress: one that
      // never equals itself would pass for progress at every look.
      if (!std::isfinite(percent)) {
        refused = "the answer to \"PercentDone\" cannot be read (its percentage is not a finite number)";
      } else {
        ended = answer.size() >= 5 && answer[4].getType() == XmlRpc::XmlRpcValue::TypeInt && int(answer[4]) != 0;
        if (ended && int(answer[4]) == -1 && answer.size() >= 6 &&
            answer[5].getType() == XmlRpc::XmlRpcValue::TypeString) {
          failure = std::string(answer[5]);
          const std::string told = "Render failed";
          if (failure.compare(0, told.size(), told) == 0) failure.erase(0, told.size());
          if (failure.compare(0, 2, ": ") == 0) failure.erase(0, 2);
        }
        if (percent != lastPercent) {
          lastPercent = percent;
          progress = Clock::now();
        }
        const int shown = percent >= 100.0 ? 100 : percent <= 0.0 ? 0 : int(percent);
        if (shown >= lastShown + 10 || (percent >= 100.0 && lastShown < 100)) {
          lastShown = shown;
          fprintf(fLog, "  %3d%%\n", lastShown);
          fflush(fLog);
        }
      }
    }
    if (!refused.empty()) {
      // A node that ends as it answers (it refused its description, say)
      // can close the connection in the middle of its answer: when it ends
      // at once with a failure of its own, its status tells what happened.
      bool exited = false;
      for (int i = 0; i < 2000 / kPollMs && !exited; ++i) {
        exited = !Running(node, &status);
        if (!exited) Sleep(kPollMs);
      }
      if (exited && status != 0) break;
      return Fail("the render node's " + refused);
    }
    if (Since(progress) > s.stallSeconds && work.Idle() > s.stallSeconds)
      return Fail("the render of " + FileName(description) + " stalled");
    Sleep(kPollMs);
  }
  if (status == 4)
    return Fail("the render node could not serve port " + std::to_string(s.renderPort) + " (in use by another program?)");
  if (status != 0)
    return Fail("the render of " + FileName(description) + " failed (status " + std::to_string(status) + ")" +
                (failure.empty() ? std::string() : ": " + failure));
  unlink(description.c_str());
  const size_t dot = description.find_last_of('.');
  unlink(((dot == std::string::npos ? description : description.substr(0, dot)) + ".objs").c_str());
  return true;
}

int TDRenderDriver::Run() {
  // Known before anything is rendered: a picture that cannot be written is
  // not worth the render.
  if (!WritesOutput(fSettings.outputFile)) {
    Fail("the output " + fSettings.outputFile + " names no picture format the driver writes (give it one of the extensions " +
         kOutputExtensions + ")");
    return 1;
  }
  if (!BRasterSizeRenderable(fSettings.width, fSettings.height)) {
    Fail(BRasterSizeProblem(fSettings.width, fSettings.height));
    return 1;
  }
  if (OutputExtension(fSettings.outputFile) == "psd" &&
      (fSettings.width > static_cast<int>(kEFIPsdMaxSide) || fSettings.height > static_cast<int>(kEFIPsdMaxSide))) {
    Fail("a PSD file holds at most " + std::to_string(kEFIPsdMaxSide) + " pixels on a side, not " +
         std::to_string(fSettings.width) + " x " + std::to_string(fSettings.height));
    return 1;
  }
  // So is a picture whose name its folder cannot hold: the save would
  // fail for it once everything is rendered, and could only guess why.
  {
    const std::string output = FrameOutputPath();
    const std::string name = FileName(output);
    const std::filesystem::path parent = std::filesystem::path(output).parent_path();
    const long longest = pathconf(parent.empty() ? "." : parent.c_str(), _PC_NAME_MAX);
    if (longest > 0 && name.size() > static_cast<size_t>(longest)) {
      Fail("the output's file name " + name + " is " + std::to_string(name.size()) +
           " bytes long: its folder holds names of at most " + std::to_string(longest) + " bytes");
      return 1;
    }
  }
  // A picture saved under the scene's own name (a scene named like a
  // picture, or reached through another name of the same file) would
  // replace the scene it is rendered from.
  std::error_code sameError;
  if (std::filesystem::equivalent(FrameOutputPath(), fSettings.sceneFile, sameError)) {
    Fail("the output " + FrameOutputPath() + " is the scene file " + fSettings.sceneFile +
         " itself: give the picture another name");
    return 1;
  }
  if (!MakeTempFolder()) {
    Fail("cannot make a private temporary folder");
    return 1;
  }
  std::vector<std::string> files;
  if (!ParseRun(&files)) return 1;
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  const int threads = fSettings.renderThreads > 0 ? fSettings.renderThreads : int(std::max(1L, std::min(32L, processors)));
  for (const std::string& file : files)
    if (!EditRenderState(file, fQueueTemp, threads)) {
      Fail("the render description " + file + " cannot be used");
      return 1;
    }
  const std::string image = fQueueTemp + "/quRender.exr";
  for (int i = static_cast<int>(files.size()) - 1; i >= 0; --i)
    if (!RenderFile(files[static_cast<size_t>(i)], image, i, static_cast<int>(files.size()))) return 1;
  AwaitParser();
  if (Interrupted()) {
    Fail("interrupted");
    return 1;
  }
  if (!Exists(image)) {
    Fail("the render node wrote no image");
    return 1;
  }
  const std::string output = FrameOutputPath();
  std::string why;
  if (!ConvertBeauty(image, output, &why)) {
    Fail("cannot write " + output + ": " + why);
    return 1;
  }
  unlink(image.c_str());
  fprintf(fLog, "Wrote %s\n", output.c_str());
  return 0;
}
