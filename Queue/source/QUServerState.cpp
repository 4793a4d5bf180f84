// The queue's files: the state file that keeps the jobs across runs, the job
// file that hands jobs in before the queue runs, and the temporary folder
// with its texture cache.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <wx/intl.h>

#include "BDir.h"
#include "BRasterLimits.h"
#include "BThread.h"
#include "CPB_FileSpec.h"
#include "CXML_Tree.h"
#include "HostFork.h"
#include "QUFarmKey.h"
#include "QUServer.h"

namespace {

// The system's reason for the call that just failed (saves run on more than
// one thread, so not through strerror's shared buffer).
std::string SystemReason(int error) {
  if (error == 0) return "the system gave no reason";
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);
}

// Writes the bytes beside the file at path and puts them in its place only
// once they are whole and on the disk; with createMissing a file that is not
// there yet is made, but nothing is made before that. When it fails, *why
// (when given) says why, as the user can act on it: a full disk, a
// read-only folder and a folder in the file's place each need another cure.
bool ReplaceWhole(const char* path, const char* bytes, size_t size, bool createMissing, std::string* why = nullptr) {
  std::string reason;
  if (why == nullptr) why = &reason;
  struct stat info;
  if (stat(path, &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      *why = "it is a folder, not a file";
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      *why = "it is not a regular file";
      return false;
    }
  } else if (errno != ENOENT || !createMissing) {
    *why = SystemReason(errno);
    return false;
  }
  int32_t fork = 0;
  std::string temp;
  errno = 0;
  if (!HostFork_BeginReplace(path, &fork, &temp, createMissing)) {
    *why = SystemReason(errno);
    return false;
  }
  unsigned done = 0;
  errno = 0;
  if (size > 0 && !HostFork_Write(fork, bytes, static_cast<unsigned>(size), &done)) {
    *why = errno != 0 ? SystemReason(errno) : "the write stopped short";
    HostFork_AbandonReplace(fork, temp);
    return false;
  }
  errno = 0;
  if (!HostFork_CommitReplace(fork, temp, path)) {
    *why = SystemReason(errno);
    return false;
  }
  return true;
}

constexpr const char* kGroupFolder = "K3T8WQ1ZP5.dravo";
constexpr const char* kTextureCacheName = "DravoTextureCache";

// Appends one folder level and makes it (private to the user) when missing.
bool AppendFolder(BPath& path, const char* name, bool create) {
  path.AppendPath(name, BPath::kPosixPath, true);
  if (create && !path.DirExists()) return path.CreateDir(0700);
  return true;
}

std::string Text(const CXPString& s) { return s.GetText() != nullptr ? s.GetText() : ""; }

bool IsElement(IXML_TreeNode* node, const char* name) {
  return node != nullptr && node->GetHandlerType() == kXMLElementNode && Text(node->GetText()) == name;
}

// The first element of that name below root, in document order.
IXML_TreeNode* FindElement(IXML_TreeNode* root, const char* name) {
  unsigned depth = 0;
  for (IXML_TreeNode* n = root->GetFirstChildNode(); n != nullptr; n = n->GetNextNode(root, &depth))
    if (IsElement(n, name)) return n;
  return nullptr;
}

// Whether text is a whole number as the queue writes them: digits with an
// optional sign, blanks around them allowed; *value gets it, kept in 32 bits.
bool WholeNumber(const char* text, int* value) {
  if (text == nullptr) return false;
  const char* c = text;
  while (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r') ++c;
  const char* digits = (*c == '+' || *c == '-') ? c + 1 : c;
  if (*digits < '0' || *digits > '9') return false;
  errno = 0;
  char* end = nullptr;
  long long read = std::strtoll(c, &end, 10);
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
  if (*end != '\0') return false;
  // A number past 32 bits stays as far out as it was written instead of
  // wrapping into another one (a frame 4294967298 is no frame 2), so the
  // checks of the job refuse it.
  if (read > INT_MAX) read = INT_MAX;
  if (read < INT_MIN) read = INT_MIN;
  *value = static_cast<int>(read);
  return true;
}

// Reads the integer attributes of one element, and keeps the first whose
// text is not a whole number: read as the tree reads numbers, "9e9" would
// be 9 and "640px" 640, another job than the one written.
struct IntReader {
  IXML_TreeNode* node;
  std::string notWhole;  // the first such attribute and its text, for the log

  int operator()(const char* name, int fallback) {
    char* raw = nullptr;
    if (!node->GetAttValue(name, &raw)) return fallback;
    const char* text = node->GetAttr(name).GetText();
    int value = fallback;
    if (!WholeNumber(text, &value) && notWhole.empty())
      notWhole = std::string(name) + " \"" + (text != nullptr ? text : "") + "\"";
    return value;
  }
};

BString StringAtt(IXML_TreeNode* node, const char* name) {
  char* value = nullptr;
  if (!node->GetAttValue(name, &value) || value == nullptr) return BString();
  return BString(value);
}

void SetTimeAtts(IXML_TreeNode* node, const char* hi, const char* lo, int64_t t) {
  node->SetAtt(hi, static_cast<int>(static_cast<uint64_t>(t) >> 32));
  node->SetAtt(lo, static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(t))));
}

int64_t TimeAtts(IntReader& read, const char* hi, const char* lo) {
  const int high = read(hi, 0);
  const int low = read(lo, 0);
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                              static_cast<uint32_t>(low));
}

// What a state or job file says about one job.
struct JobDescription {
  BString commandFile;
  BString documentFile;
  BString outputFile;
  int outputCompression = -1;
  int start = 1;
  int end = 15;
  int increment = 1;
  int width = 512;
  int height = 512;
};

JobDescription ReadJobAtts(IXML_TreeNode* node, IntReader& read) {
  JobDescription d;
  d.commandFile = StringAtt(node, "CommandFile");
  d.documentFile = StringAtt(node, "DocumentFile");
  d.outputFile = StringAtt(node, "OutputFile");
  d.outputCompression = read("OutputCompression", -1);
  d.start = read("StartFrame", 1);
  d.end = read("EndFrame", 15);
  d.increment = read("Increment", 1);
  d.width = read("Width", 512);
  d.height = read("Height", 512);
  return d;
}

// Why a stored job is not restored: the queue never writes one like it.
// Empty when it may come back. A stored range from frame 0 (older queues
// kept one) begins at its first frame from 1 on: frame 0 is no frame a
// render makes (the range holds no task for it), and counted, the job
// never reached 100 %. A range with no frame from 1 on (0..0) said "Done"
// and never finished: it is refused. A missing scene is no reason: such a
// job comes back failed, until its scene is there again.
BString StoredJobRefusal(JobDescription* d, const std::string& notWhole) {
  if (!notWhole.empty()) return BString::Format("%s is not a whole number", notWhole.c_str());
  if (d->start < 1) {
    const int start = d->start;
    d->start = d->increment > 0 ? d->increment : 1;
    if (d->end < d->start)
      return BString::Format("its frame range %d to %d holds no frame from 1 on", start, d->end);
  }
  if (!QUFrameRange::FrameNumbersAcceptable(d->start, d->end))
    return BString::Format("frame numbers above %d", kQUMaxFrameNumber);
  return BString();
}

// Why a stored job's frames can never render: its picture is one no render
// node renders (job files and commands refuse such a job). Empty when they
// can.
BString StoredSizeProblem(const JobDescription& d) {
  if (BRasterSizeRenderable(d.width, d.height)) return BString();
  return BString::Format("Width %d and Height %d make no picture the render node renders (1 to %d pixels on a "
                         "side and at most %lld in all)",
                         d.width, d.height, kBMaxRasterSide, static_cast<long long>(kBMaxRasterPixels));
}

// A new job from a description (the frame range refused above the limit
// before anything is built); null when refused.
QUEntry* MakeEntry(const JobDescription& d) {
  if (!QUFrameRange::FrameNumbersAcceptable(d.start, d.end)) return nullptr;
  QUEntry* entry = new QUEntry(d.start, d.end, d.increment, d.width, d.height);
  entry->mCommand = new QUDravoRenderCommand(d.commandFile);
  if (!d.documentFile.empty()) entry->mDocumentFile = d.documentFile;
  if (!d.outputFile.empty()) {
    entry->mOutputFile.SetPath(d.outputFile.c_str(), BPath::kPosixPath);
  } else {
    entry->mOutputFile = BPath::TempPath(nullptr);
    entry->mOutputFile.AppendPath("queueRender.png", BPath::kPosixPath, true);
  }
  entry->mOutputCompression = d.outputCompression;
  return entry;
}

// Reads a whole file into *data; false when it cannot be opened or read.
bool ReadFileText(const BPath& path, std::string* data) {
  FILE* f = fopen(path.GetFullPath(), "rb");
  if (f == nullptr) return false;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) data->append(buffer, got);
  const bool readError = ferror(f) != 0;
  fclose(f);
  return !readError;
}

// Parses XML text; null when it is empty or does not parse.
std::unique_ptr<CXML_Tree> ParseTree(const std::string& data, const char* name) {
  if (data.empty() || data.size() >= 0xFFFFFFFFu) return nullptr;
  std::unique_ptr<CXML_Tree> tree(new CXML_Tree);
  if (!tree->IsValid()) return nullptr;
  if (!tree->ParseXML(data.c_str(), static_cast<unsigned>(data.size()), name, 1)) return nullptr;
  return tree;
}

// Reads and parses a whole XML file. Null when it cannot be opened, is empty
// or does not parse.
std::unique_ptr<CXML_Tree> ReadTree(const BPath& path) {
  std::string data;
  if (!ReadFileText(path, &data)) return nullptr;
  return ParseTree(data, path.GetFullPath());
}

// What can still be read of a state file that does not parse as a whole:
// each "Entry" element on its own, inside a root of its own. An entry that
// was cut off or damaged does not parse and is left out.
std::vector<std::unique_ptr<CXML_Tree>> SalvageEntries(const std::string& data, const char* name) {
  std::vector<std::unique_ptr<CXML_Tree>> trees;
  size_t at = data.find("<Entry");
  while (at != std::string::npos) {
    const size_t next = data.find("<Entry", at + 6);
    const size_t close = data.find("</Entry>", at);
    size_t end = next;
    if (close != std::string::npos && (next == std::string::npos || close < next)) end = close + 8;
    const std::string chunk = data.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::unique_ptr<CXML_Tree> tree = ParseTree("<DravoQueueServer>" + chunk + "</DravoQueueServer>", name);
    if (tree) trees.push_back(std::move(tree));
    at = next;
  }
  return trees;
}

// Copies an element with its attributes (not its children) below parent.
IXML_TreeNode* CopyElement(IXML_TreeNode* parent, IXML_TreeNode* node) {
  IXML_TreeNode* copy = CXML_Tree::AddXMLChildNode(parent, Text(node->GetText()).c_str(), kXMLElementNode);
  if (copy == nullptr) return nullptr;
  for (unsigned i = 0; i < node->GetNumOfAtts(); ++i) {
    const std::string attName = Text(node->GetAttName(i));
    char* value = nullptr;
    if (!attName.empty() && node->GetAttValue(attName.c_str(), &value) && value != nullptr)
      copy->SetAtt(attName.c_str(), value);
  }
  return copy;
}

}  // namespace

BPath QUKeepFileAside(const BPath& file, const char* stem) {
  const std::string from = file.GetFullPath();
  const BPath folder = QueueStateAndPrefsBasePath();
  if (BString(folder.GetFullPath()).empty()) return BPath();
  for (int n = 1; n < 10000; ++n) {
    BPath kept(folder);
    const std::string name = n == 1 ? std::string(stem) + ".xml" : std::string(stem) + "-" + std::to_string(n) + ".xml";
    kept.AppendPath(name.c_str(), BPath::kPosixPath, true);
    const std::string to = kept.GetFullPath();
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return kept;
    if (errno == EEXIST) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS) return BPath();
    // Another file system, or one that cannot rename without replacing: a
    // copy made under a name nobody holds, then the file is removed.
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
      if (errno == EEXIST) continue;
      return BPath();
    }
    std::string data;
    bool ok = ReadFileText(file, &data);
    for (size_t done = 0; ok && done < data.size();) {
      const ssize_t w = write(out, data.data() + done, data.size() - done);
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += static_cast<size_t>(w);
    }
    ok = close(out) == 0 && ok;
    if (!ok) {
      unlink(to.c_str());
      return BPath();
    }
    unlink(from.c_str());
    return kept;
  }
  return BPath();
}

// ---- folders ---------------------------------------------------------------------------

BPath QueueStateAndPrefsBasePath() {
  // A data folder that cannot be found or made gives no path of its own, and
  // appended to nothing the state folder would be relative: made, read and
  // written in the folder the program was started in until it moves to its
  // resources folder, and then there, so that the preferences, the state and
  // the one-copy lock went a different place with every start.
  if (BPath::SpecialPathString(BPath::kUserAppSupportFolder).empty()) return BPath();
  BPath path = BPath::UserPrefsPath("Quorvel", false);
  AppendFolder(path, "11", true);
  return path;
}

BPath QueueStateFilePath(const char* name) {
  BPath path = QueueStateAndPrefsBasePath();
  if (BString(path.GetFullPath()).empty()) return path;
  path.AppendPath(name, BPath::kPosixPath, true);
  return path;
}

BPath QueueStatePath() { return QueueStateFilePath("QueueState.xml"); }

BPath QueuePrefsPath() { return QueueStateFilePath("QueuePrefs.xml"); }

BPath QUServerTempPath(bool create, bool* exists) {
  BPath path(BGetSharedGroupFolder(kGroupFolder).c_str(), BPath::kPosixPath);
  if (BString(path.GetFullPath()).empty()) {
    if (exists != nullptr) *exists = false;
    return path;
  }
  AppendFolder(path, "Quorvel", create);
  AppendFolder(path, "11", create);
  if (exists != nullptr) *exists = path.DirExists();
  return path;
}

const char kQUJobFileName[] = "NewJob.xml";

BPath QueueJobPath() {
  BPath path = QUServerTempPath(true, nullptr);
  path.AppendPath(kQUJobFileName, BPath::kPosixPath, true);
  return path;
}

// ---- state file -----------------------------------------------------------------------

namespace {

// What the state file keeps of a job, copied under the entries lock so that
// the file's text is made without holding it.
struct SavedTask {
  int frame;
  int status;
  int failures;
};
struct SavedEntry {
  std::string command, document, output;
  int64_t started, completed;
  int compression, start, end, increment, width, height, priority;
  bool suspended, failed;
  std::vector<SavedTask> tasks;
};

}  // namespace

bool QUServer::StateSnapshot(std::string* text, uint64_t* order) {
  std::vector<SavedEntry> entries;
  bool suspended = false;
  {
    BCriticalSectionLocker lock(mEntriesSection);
    *order = mNextSnapshotOrder++;
    suspended = mQueueSuspended;
    for (QUEntry* e = mFirstEntry; e != nullptr; e = e->mNext) {
      if (e->mIsRemoted) continue;
      SavedEntry s;
      // Read in place, not through a BString copy: a copy shares its
      // buffer's count with the main thread's copies.
      s.command = e->mCommand != nullptr ? e->mCommand->mCmdString.c_str() : "";
      s.document = e->mDocumentFile.c_str();
      s.output = e->mOutputFile.GetFullPath();
      s.started = e->mTimeStarted;
      s.completed = e->mTimeCompleted;
      s.compression = static_cast<int>(e->mOutputCompression);
      s.start = static_cast<int>(e->mFrameRange.mStartFrame);
      s.end = static_cast<int>(e->mFrameRange.mEndFrame);
      s.increment = static_cast<int>(e->mFrameRange.mIncrement);
      s.width = static_cast<int>(e->mWidth);
      s.height = static_cast<int>(e->mHeight);
      s.priority = static_cast<int>(e->mPriority);
      s.suspended = e->mState == kQUEntrySuspended;
      s.failed = e->mState == kQUEntryFailed;
      const BArray<QUFrameTask*>& all = e->mFrameRange.mTasks;
      s.tasks.reserve(static_cast<size_t>(all.GetCount()));
      for (long i = 0; i < all.GetCount(); ++i) {
        const QUFrameTask* task = all[i];
        if (task == nullptr) continue;
        // A frame cut off by the end of the run renders again next time.
        s.tasks.push_back({static_cast<int>(task->mFrame),
                           static_cast<int>(task->mState == kQUTaskRunning ? kQUTaskWaiting : task->mState),
                           static_cast<int>(task->mFailures)});
      }
      entries.push_back(std::move(s));
    }
  }
  CXML_Tree tree;
  if (!tree.IsValid()) return false;
  IXML_TreeNode* root = CXML_Tree::AddXMLChildNode(tree.Root(), "DravoQueueServer", kXMLElementNode);
  if (root == nullptr) return false;
  root->SetAtt("Version", 1.0f);
  // Written only when set, so older readers see the file they know.
  if (suspended) root->SetAtt("Suspended", 1);
  for (const SavedEntry& e : entries) {
    IXML_TreeNode* node = CXML_Tree::AddXMLChildNode(root, "Entry", kXMLElementNode);
    if (node == nullptr) continue;
    node->SetAtt("CommandFile", e.command.c_str());
    node->SetAtt("DocumentFile", e.document.c_str());
    SetTimeAtts(node, "TimeStarted_Hi", "TimeStarted_Lo", e.started);
    SetTimeAtts(node, "TimeCompleted_Hi", "TimeCompleted_Lo", e.completed);
    node->SetAtt("OutputFile", e.output.c_str());
    node->SetAtt("OutputCompression", e.compression);
    node->SetAtt("StartFrame", e.start);
    node->SetAtt("EndFrame", e.end);
    node->SetAtt("Increment", e.increment);
    node->SetAtt("Width", e.width);
    node->SetAtt("Height", e.height);
    node->SetAtt("Priority", e.priority);
    // Written only when set, so older readers see the file they know.
    if (e.suspended) node->SetAtt("Suspended", 1);
    if (e.failed) node->SetAtt("Failed", 1);
    IXML_TreeNode* tasks = CXML_Tree::AddXMLChildNode(node, "FrameTasks", kXMLElementNode);
    if (tasks == nullptr) continue;
    // Put in front of the ones made so far, from the last frame back: an
    // element added at the end walks all its siblings first, which made a
    // job of many frames take hours to save.
    for (auto it = e.tasks.rbegin(); it != e.tasks.rend(); ++it) {
      const SavedTask& task = *it;
      IXML_TreeNode* t = tasks->AddNode(tasks, "FrameTask", 9, kXMLElementNode, nullptr, 0);
      if (t == nullptr) continue;
      t->SetAtt("Frame", task.frame);
      t->SetAtt("Status", task.status);
      if (task.failures > 0) t->SetAtt("Failures", task.failures);
    }
  }
  pb::TAry<char> bytes;
  if (!tree.Save(tree.Root(), 0, bytes)) return false;
  text->assign(bytes.Data() != nullptr ? bytes.Data() : "", static_cast<size_t>(bytes.Count()));
  return true;
}

bool QUServer::WriteStateSnapshot(const std::string& text, uint64_t order, std::string* why) {
  const BPath statePath = QueueStatePath();
  std::lock_guard<std::mutex> hold(mStateFileMutex);
  // A newer state is on disk already: it holds all this one holds.
  if (order <= mWrittenSnapshotOrder) return true;
  // The new text goes beside the old file and takes its place only once it
  // is whole and on the disk. A first save makes no file before that: an
  // empty state file left by a save that failed (a full disk) or was cut
  // off would be taken for a damaged one at the next start.
  std::string reason;
  const bool saved = ReplaceWhole(statePath.GetFullPath(), text.data(), text.size(), true, &reason);
  if (!saved && why != nullptr) *why = reason;
  if (saved) {
    mWrittenSnapshotOrder = order;
    // Its jobs are in the state file now.
    struct stat info;
    const struct stat& was = mUnsavedJobFileInfo;
    bool settled = true;
    if (!mUnsavedJobFile.empty() && stat(mUnsavedJobFile.c_str(), &info) == 0 && info.st_dev == was.st_dev &&
        info.st_ino == was.st_ino && info.st_size == was.st_size && info.st_mtim.tv_sec == was.st_mtim.tv_sec &&
        info.st_mtim.tv_nsec == was.st_mtim.tv_nsec) {
      if (mUnsavedJobRefused.empty()) {
        unlink(mUnsavedJobFile.c_str());
      } else {
        // Its refused jobs, which could not be kept aside, stay in it
        // alone: read again at the next start, they are refused and kept
        // aside then, while the saved ones are not queued a second time.
        // Until that is written the file stays as it is, and the next save
        // tries again.
        settled = ReplaceWhole(mUnsavedJobFile.c_str(), mUnsavedJobRefused.data(), mUnsavedJobRefused.size(), false);
      }
    }
    if (settled) {
      mUnsavedJobFile.clear();
      mUnsavedJobRefused.clear();
    }
  }
  // The old file stays as it was: the jobs since then would be lost without
  // a word at the next start, so the user is told once, and again when a
  // save succeeds.
  if (mStateSaveFailing.exchange(!saved) != !saved)
    DoServerMsg(saved ? BString("Queue state saved again in ") + statePath.GetFullPath() + ".\n"
                      : BString("Queue state could not be saved in ") + statePath.GetFullPath() + ": " +
                            reason.c_str() +
                            "; the jobs queued or changed since its last save are lost if the queue ends now.\n");
  return saved;
}

int QUServer::SaveState(std::string* why) {
  std::string reason;
  if (why == nullptr) why = &reason;
  const BPath statePath = QueueStatePath();
  if (BString(statePath.GetFullPath()).empty()) {
    *why = "the state folder has no path";
    return -1;
  }
  // A damaged state file that could not be kept aside is never replaced.
  if (mKeepStateFile) {
    *why = "the damaged state file there could not be kept aside, so this run leaves it as it is";
    return 0;
  }
  std::string text;
  uint64_t order = 0;
  if (!StateSnapshot(&text, &order)) {
    *why = "its text could not be made";
    return 0;
  }
  return WriteStateSnapshot(text, order, why) ? 1 : 0;
}

void QUServer::RequestStateSave(std::function<void(bool saved, const std::string& why)> done) {
  {
    std::lock_guard<std::mutex> hold(mSaveMutex);
    if (mSaverRunning && !mSaverStop) {
      mSaveWaiters.push_back(std::move(done));
      mSaveWake.notify_one();
      return;
    }
  }
  std::string why;
  const bool saved = SaveState(&why) == 1;
  if (done) done(saved, why);
}

void QUServer::StartStateSaver() {
  std::lock_guard<std::mutex> hold(mSaveMutex);
  if (mSaverRunning) return;
  mSaverStop = false;
  mSaverRunning = true;
  mSaver = std::thread([this] { StateSaverLoop(); });
}

void QUServer::StopStateSaver() {
  {
    std::lock_guard<std::mutex> hold(mSaveMutex);
    if (!mSaverRunning) return;
    mSaverStop = true;
    mSaveWake.notify_one();
  }
  mSaver.join();
  std::lock_guard<std::mutex> hold(mSaveMutex);
  mSaverRunning = false;
}

void QUServer::StateSaverLoop() {
  for (;;) {
    std::vector<std::function<void(bool, const std::string&)>> waiters;
    {
      std::unique_lock<std::mutex> hold(mSaveMutex);
      mSaveWake.wait(hold, [this] { return mSaverStop || !mSaveWaiters.empty(); });
      // Everyone who asked so far is covered by the snapshot made next.
      waiters.swap(mSaveWaiters);
      if (waiters.empty() && mSaverStop) return;
    }
    std::string why;
    const bool saved = SaveState(&why) == 1;
    for (auto& done : waiters)
      if (done) done(saved, why);
  }
}

int QUServer::RemoveUnfinishedStateSaves() {
  int removed = 0;
  // The state file and the preferences beside it are both saved through a
  // temporary file of their own; a kill in the middle of either save leaves
  // that file behind.
  for (const BPath& target : {QueueStatePath(), QueuePrefsPath()}) {
    const std::string path = target.GetFullPath();
    const size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos) continue;
    const std::string folder = path.substr(0, slash);
    // The temporary name of a replacement of the file (HostFork_BeginReplace).
    const std::string prefix = "." + path.substr(slash + 1) + ".";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) continue;
    std::vector<std::string> leftovers;
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) leftovers.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : leftovers) {
      struct stat info;
      const std::string file = folder + "/" + name;
      if (lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && unlink(file.c_str()) == 0) ++removed;
    }
  }
  return removed;
}

int QUServer::ReadState() {
  mKeepStateFile = false;
  const BPath statePath = QueueStatePath();
  if (!statePath.FileExists()) {
    // Something else in the file's place (a folder made by hand or by
    // another program) is never removed; the user is told at once, not
    // only by the first save that fails.
    struct stat info;
    if (stat(statePath.GetFullPath(), &info) != 0) return 0;
    DoServerMsg(BString("Queue state file ") + statePath.GetFullPath() +
                (S_ISDIR(info.st_mode) ? " is a folder, not a file" : " is not a regular file") +
                "; it is left as it is, and the queue starts with no jobs. Its state cannot be saved until that is "
                "moved away.\n");
    return -1;
  }
  std::string data;
  const bool opened = ReadFileText(statePath, &data);
  std::unique_ptr<CXML_Tree> tree = opened ? ParseTree(data, statePath.GetFullPath()) : nullptr;
  IXML_TreeNode* top = tree ? FindElement(tree->Root(), "DravoQueueServer") : nullptr;
  if (top != nullptr) {
    int suspended = 0;
    if (top->GetAttValue("Suspended", &suspended)) mQueueSuspended = suspended != 0;
    ReadStateEntries(top);
    return 0;
  }

  // Damaged (cut short, overwritten, emptied, or not the queue's): kept
  // aside before anything can overwrite it, and what can be read of it is
  // restored.
  DoServerMsg(BString("Queue state file could not be read: ") + statePath.GetFullPath() + "\n");
  int restored = 0;
  if (opened) {
    for (const std::unique_ptr<CXML_Tree>& part : SalvageEntries(data, statePath.GetFullPath()))
      if (IXML_TreeNode* root = FindElement(part->Root(), "DravoQueueServer")) restored += ReadStateEntries(root);
    const size_t rootAt = data.find("<DravoQueueServer");
    const size_t rootEnd = rootAt == std::string::npos ? std::string::npos : data.find('>', rootAt);
    if (rootEnd != std::string::npos && data.substr(rootAt, rootEnd - rootAt).find("Suspended=\"1\"") != std::string::npos)
      mQueueSuspended = true;
  }
  const BPath kept = opened ? QUKeepFileAside(statePath, "QueueState-damaged") : BPath();
  if (!BString(kept.GetFullPath()).empty()) {
    DoServerMsg(BString::Format("The damaged queue state file is kept as %s; %d of its jobs could be read and "
                                "are restored.\n",
                                kept.GetFullPath(), restored));
  } else {
    mKeepStateFile = true;
    DoServerMsg(BString::Format("The damaged queue state file could not be kept aside; it is left as it is and "
                                "this run does not save the queue's state. %d of its jobs could be read and are "
                                "restored.\n",
                                restored));
  }
  return -1;
}

int QUServer::ReadStateEntries(IXML_TreeNode* top) {
  int added = 0;
  for (IXML_TreeNode* node = top->GetFirstChildNode(); node != nullptr; node = node->GetNextSiblingNode()) {
    if (!IsElement(node, "Entry")) continue;
    char* command = nullptr;
    if (!node->GetAttValue("CommandFile", &command)) continue;
    IntReader read{node, std::string()};
    JobDescription d = ReadJobAtts(node, read);
    if (d.commandFile.empty()) continue;
    const int priority = read("Priority", 0);
    const bool failed = read("Failed", 0) != 0;
    const bool suspended = read("Suspended", 0) != 0;
    const int64_t started = TimeAtts(read, "TimeStarted_Hi", "TimeStarted_Lo");
    const int64_t completed = TimeAtts(read, "TimeCompleted_Hi", "TimeCompleted_Lo");
    const BString why = StoredJobRefusal(&d, read.notWhole);
    QUEntry* entry = why.empty() ? MakeEntry(d) : nullptr;
    if (entry == nullptr) {
      DoServerMsg(BString::Format("Queue state entry refused: %s in %s\n", why.c_str(), d.commandFile.c_str()));
      continue;
    }
    entry->mPriority = priority;
    entry->mState = entry->mPriority < 0 ? kQUEntryFinished : kQUEntryQueued;
    if (entry->mState == kQUEntryQueued && failed)
      entry->mState = kQUEntryFailed;
    else if (entry->mState == kQUEntryQueued && suspended)
      entry->mState = kQUEntrySuspended;
    entry->mTimeStarted = started;
    entry->mTimeCompleted = completed;
    if (AddNewEntry(entry, true) < 0) continue;
    ++added;
    for (IXML_TreeNode* group = node->GetFirstChildNode(); group != nullptr; group = group->GetNextSiblingNode()) {
      if (!IsElement(group, "FrameTasks")) continue;
      for (IXML_TreeNode* t = group->GetFirstChildNode(); t != nullptr; t = t->GetNextSiblingNode()) {
        if (!IsElement(t, "FrameTask")) continue;
        // A frame or state that is not a whole number is no stored state:
        // the frame renders (again).
        IntReader readTask{t, std::string()};
        const int frame = readTask("Frame", -1);
        const int status = readTask("Status", -1);
        const int failures = readTask("Failures", 0);
        if (!readTask.notWhole.empty() || frame < 0 || status < 0) continue;
        // Only a frame the job's range renders takes a stored state: one
        // before the start, past the end or between the steps is ignored.
        const QUFrameRange& range = entry->mFrameRange;
        if (frame < range.mStartFrame || frame > range.mEndFrame || (frame - range.mStartFrame) % range.mIncrement != 0)
          continue;
        if (status < kQUTaskNotInRange || status > kQUTaskResultsSent) continue;
        // Sending a result back (5) and a result sent (6) are states of frames
        // taken from another queue, whose jobs are never saved: a job of this
        // queue kept in either would never render that frame, nor finish.
        if (status == kQUTaskSendingResults || status == kQUTaskResultsSent) continue;
        QUFrameTask* task = range.Task(frame);
        if (task == nullptr) continue;
        task->mState = status == kQUTaskRunning ? kQUTaskWaiting : status;
        task->mFailures = failures < 0 ? 0 : (failures > kQUMaxFrameAttempts ? kQUMaxFrameAttempts : failures);
      }
    }
    // A job whose scene has gone (a share not mounted yet) is kept, failed,
    // until the user resumes it.
    BPath scene(d.commandFile.c_str(), BPath::kPosixPath);
    if (!scene.FileExists() && (entry->mState == kQUEntryQueued || entry->mState == kQUEntrySuspended))
      entry->MarkFailed(BString::Format("its scene file %s is gone", d.commandFile.c_str()));
    // So is one of a size no render node renders (a damaged or forged
    // file, a queue from before such jobs were refused): each frame would
    // be parsed and rendered only to fail, here and on every queue it went
    // to.
    const BString sizeProblem = StoredSizeProblem(d);
    if (!sizeProblem.empty() && (entry->mState == kQUEntryQueued || entry->mState == kQUEntrySuspended))
      entry->MarkFailed(sizeProblem);
  }
  return added;
}

// ---- job file ----------------------------------------------------------------------------

int QUServer::ReadJob() {
  BPath jobPath = QueueJobPath();
  if (!jobPath.FileExists()) return 0;
  std::unique_ptr<CXML_Tree> tree = ReadTree(jobPath);
  if (!tree) {
    // Nothing of it can be queued: it is kept for the user, not read again.
    const BPath kept = QUKeepFileAside(jobPath, "NewJob-refused");
    if (!BString(kept.GetFullPath()).empty())
      DoServerMsg(BString("Job file could not be read; it is kept as ") + kept.GetFullPath() + "\n");
    else
      DoServerMsg(BString("Job file could not be read, nor kept aside; it is left as it is: ") +
                  jobPath.GetFullPath() + "\n");
    return -1;
  }
  // The refused entries alone are kept: a job file put back after its
  // mistakes are mended does not queue the accepted jobs a second time.
  CXML_Tree refusedTree;
  IXML_TreeNode* refusedRoot = refusedTree.IsValid()
                                   ? CXML_Tree::AddXMLChildNode(refusedTree.Root(), "QueueJobs", kXMLElementNode)
                                   : nullptr;
  int refused = 0;
  int accepted = 0;
  if (IXML_TreeNode* first = FindElement(tree->Root(), "Entry")) {
    static const QUJobFieldNames kNames = {"CommandFile", "StartFrame", "EndFrame", "Width", "Height", "OutputFile"};
    for (IXML_TreeNode* node = first; node != nullptr; node = node->GetNextSiblingNode()) {
      if (!IsElement(node, "Entry")) continue;
      char* command = nullptr;
      if (!node->GetAttValue("CommandFile", &command)) continue;
      IntReader read{node, std::string()};
      const JobDescription d = ReadJobAtts(node, read);
      const BPath output(d.outputFile.c_str(), BPath::kPosixPath);
      const BString why = !read.notWhole.empty()
                              ? BString::Format("%s is not a whole number", read.notWhole.c_str())
                              : QUJobRefusal(kNames, d.commandFile, d.start, d.end, d.width, d.height,
                                             d.outputFile.empty() ? nullptr : &output);
      if (!why.empty()) {
        DoServerMsg("Queue job refused: " + why + "\n");
        ++refused;
        if (refusedRoot != nullptr) CopyElement(refusedRoot, node);
        continue;
      }
      QUEntry* entry = MakeEntry(d);
      if (entry == nullptr) continue;
      entry->mState = kQUEntryQueued;
      if (AddNewEntry(entry, false) >= 0) ++accepted;
    }
  }
  // The accepted jobs are in the state file before the job file goes, so a
  // queue that is killed next loses none of them. When they cannot be saved
  // (a full disk), the job file is their only copy that outlives the run: it
  // stays, and is read again at the next start, until a save holds them.
  struct stat jobInfo;
  const bool identified = stat(jobPath.GetFullPath(), &jobInfo) == 0;
  const bool saved = accepted == 0 || SaveState() == 1;
  bool keptAside = false;
  if (refused > 0) {
    // Kept for the user beside the state file (the temporary folder is
    // emptied at every start), under a name no earlier refusal holds.
    BPath scratch =
        QueueStateFilePath(BString::Format(".NewJob-refused-%d.tmp", static_cast<int>(getpid())).c_str());
    if (refusedRoot != nullptr && !BString(scratch.GetFullPath()).empty()) {
      CPB_FileSpec scratchFile(scratch.GetFullPath(), true);
      if (refusedTree.Save(&scratchFile, refusedTree.Root(), 0)) {
        const BPath kept = QUKeepFileAside(scratch, "NewJob-refused");
        keptAside = !BString(kept.GetFullPath()).empty();
        if (keptAside) DoServerMsg(BString("The refused jobs of the job file are kept as ") + kept.GetFullPath() + "\n");
      }
      if (!keptAside) scratch.DeleteThisFile(true);
    }
    if (!keptAside) {
      // Left where it is, holding the refused jobs only (all of it while
      // its accepted jobs are not saved).
      CPB_FileSpec jobFile(jobPath.GetFullPath(), true);
      if (saved && refusedRoot != nullptr && refusedTree.Save(&jobFile, refusedTree.Root(), 0)) {
        DoServerMsg(BString("The refused jobs could not be kept aside; they stay in ") + jobPath.GetFullPath() + "\n");
        return 0;
      }
      DoServerMsg(BString("The refused jobs could not be kept aside; the job file is left as it is: ") +
                  jobPath.GetFullPath() + "\n");
      // Its accepted jobs are not saved yet: once a save holds them, the
      // file is left holding the refused ones alone, or the next start
      // would queue the accepted ones again.
      pb::TAry<char> refusedText;
      if (saved || !identified || refusedRoot == nullptr || !refusedTree.Save(refusedTree.Root(), 0, refusedText) ||
          refusedText.Count() <= 0)
        return 0;
      std::lock_guard<std::mutex> hold(mStateFileMutex);
      mUnsavedJobFile = jobPath.GetFullPath();
      mUnsavedJobFileInfo = jobInfo;
      mUnsavedJobRefused.assign(refusedText.Data(), static_cast<size_t>(refusedText.Count()));
      DoServerMsg(BString("The jobs of the job file could not be saved in the queue state; the job file ") +
                  jobPath.GetFullPath() + " stays until they are.\n");
      return 0;
    }
  }
  if (!saved) {
    if (identified) {
      std::lock_guard<std::mutex> hold(mStateFileMutex);
      mUnsavedJobFile = jobPath.GetFullPath();
      mUnsavedJobFileInfo = jobInfo;
      mUnsavedJobRefused.clear();
    }
    DoServerMsg(BString("The jobs of the job file could not be saved in the queue state; the job file ") +
                jobPath.GetFullPath() + " stays until they are.\n");
    return 0;
  }
  jobPath.DeleteThisFile(true);
  return 0;
}

// ---- temporary folder and texture cache --------------------------------------------------

BPath QUTextureCachePath(const BPath& queueTemp) {
  BPath folder(queueTemp);
  folder.AppendPath(kTextureCacheName, BPath::kPosixPath, false);
  return folder;
}

bool QUIsQueueOwnFileName(const std::string& name) {
  if (name == kQUJobFileName || name == kTextureCacheName) return true;
  for (const char* own : {"quRender ", "quRender.exr", "quReceived ", "quJob ", ".qurecv-"})
    if (name.compare(0, strlen(own), own) == 0) return true;
  return false;
}

bool QUIsJobTextureFile(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension != "xml" && extension != "objs" && extension != "bom" && extension != "shm";
}

bool QUServer::TextureCacheFolder(BPath* folder, bool create) {
  bool exists = false;
  const BPath temp = QUServerTempPath(create, &exists);
  if (!exists) return false;
  *folder = QUTextureCachePath(temp);
  return folder->DirExists();
}

std::vector<std::string> QUServer::HoldNamesToSend(const BPath& assetList) {
  std::vector<std::string> names;
  std::ifstream in(assetList.GetFullPath(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    BString name;
    BPath(line.c_str(), BPath::kPosixPath).GetFileName(&name, true);
    if (!name.empty()) names.push_back(name.c_str());
  }
  std::lock_guard<std::mutex> lock(mSendingMutex);
  for (const std::string& n : names) mNamesBeingSent.insert(n);
  return names;
}

void QUServer::ReleaseSentNames(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(mSendingMutex);
  for (const std::string& n : names) {
    const auto it = mNamesBeingSent.find(n);
    if (it != mNamesBeingSent.end()) mNamesBeingSent.erase(it);
  }
}

bool QUServer::NameBeingSent(const std::string& name) {
  std::lock_guard<std::mutex> lock(mSendingMutex);
  return mNamesBeingSent.count(name) != 0;
}

void QUServer::ClearTextureCacheFolder() {
  BPath cache;
  if (!TextureCacheFolder(&cache, false)) return;
  bool sending;
  {
    std::lock_guard<std::mutex> lock(mSendingMutex);
    sending = !mNamesBeingSent.empty();
  }
  if (!sending) {
    cache.DeleteFilesInDir();
    cache.DeleteThisFile(true);
    return;
  }
  // Textures of a frame whose files are on their way to another queue stay
  // until they have gone; the rest goes.
  BDir dir{BString(cache.GetFullPath())};
  BString name;
  std::vector<std::string> stale;
  for (bool ok = dir.GetFirst(&name, BString(), kBDirFiles | kBDirHidden); ok; ok = dir.GetNext(&name))
    if (!NameBeingSent(name.c_str())) stale.push_back(name.c_str());
  for (const std::string& n : stale) {
    BPath item(cache);
    item.AppendPath(n.c_str(), BPath::kPosixPath, true);
    item.DeleteThisFile(true);
  }
}

void QUServer::ClearTemp() {
  ClearTextureCache(nullptr);
  bool exists = false;
  BPath temp = QUServerTempPath(false, &exists);
  if (!exists) return;
  // A job file is the next start's to read (one handed in during this run,
  // or one whose refused jobs could not be kept aside).
  std::vector<std::string> names;
  BDir dir{BString(temp.GetFullPath())};
  BString name;
  for (bool ok = dir.GetFirst(&name, BString(), kBDirFiles | kBDirHidden); ok; ok = dir.GetNext(&name))
    if (std::string(name.c_str()) != kQUJobFileName) names.push_back(name.c_str());
  for (const std::string& n : names) {
    BPath item(temp);
    item.AppendPath(n.c_str(), BPath::kPosixPath, true);
    item.DeleteThisFile(true);
  }
}

void QUServer::ClearTextureCache(QUEntry* entry) {
  if (entry == nullptr) {
    mTextureCacheOwnerId = -1;
    mTextureCacheOwnerHost = "";
    ClearTextureCacheFolder();
    return;
  }
  if (entry->mIsRemoted) {
    if (mTextureCacheOwnerId == entry->mRemoteEntryID && mTextureCacheOwnerHost.Cmp(entry->mRemoteHost.c_str()) == 0)
      return;
    mTextureCacheOwnerId = entry->mRemoteEntryID;
    mTextureCacheOwnerHost = entry->mRemoteHost;
    ClearTextureCacheFolder();
    return;
  }
  if (mTextureCacheOwnerId == entry->mID && mTextureCacheOwnerHost.Cmp("local") == 0) return;
  const bool wasLocal = mTextureCacheOwnerHost.Cmp("local") == 0;
  mTextureCacheOwnerId = entry->mID;
  mTextureCacheOwnerHost = "local";
  if (!wasLocal) ClearTextureCacheFolder();
}

void QUServer::ClearOldTextures(BPath* assetList) {
  if (assetList == nullptr || !assetList->FileExists()) return;
  std::ifstream in(assetList->GetFullPath(), std::ios::binary);
  if (!in) return;
  std::set<std::string> needed;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    BPath item(line.c_str(), BPath::kPosixPath);
    BString name;
    item.GetFileName(&name, true);
    // The list names a texture either by its picture, whose converted copy
    // is the name plus ".exr", or by the converted copy itself (what the
    // render node lists): both stay.
    needed.insert(std::string(name.c_str()) + ".exr");
    needed.insert(name.c_str());
  }
  BPath cache;
  if (!TextureCacheFolder(&cache, true)) return;
  BDir dir{BString(cache.GetFullPath())};
  BString name;
  std::set<std::string> stale;
  for (bool ok = dir.GetFirst(&name, BString("*.exr"), kBDirFiles | kBDirHidden); ok; ok = dir.GetNext(&name))
    // A texture of a frame whose files are on their way to another queue
    // is still needed.
    if (needed.count(name.c_str()) == 0 && !NameBeingSent(name.c_str())) stale.insert(name.c_str());
  for (const std::string& n : stale) {
    BPath item(cache);
    item.AppendPath(n.c_str(), BPath::kPosixPath, true);
    item.DeleteThisFile(true);
  }
}

void QUServer::SetQueueSuspended(bool on) {
  {
    // The state saver reads it under the entries lock.
    BCriticalSectionLocker lock(mEntriesSection);
    if (mQueueSuspended == on) return;
    mQueueSuspended = on;
  }
  // Kept across a restart, as a job's own suspension is.
  if (mRunning) SaveState();
}

// ---- preferences ------------------------------------------------------------------------

void MyQUServer::InitPrefs() {
  const int cpus = BThread::NumCPUs();
  SetNumRenderThreads(cpus > 0 ? static_cast<unsigned>(cpus) : 1u);
  mPrefs.mFrameWidth = 800;
  mPrefs.mFrameHeight = 600;
  mPrefs.mFramePosX = 100;
  mPrefs.mFramePosY = 100;
  UseSystemLanguage();
}

int MyQUServer::ReadPrefs() {
  mPrefs.mFarmKeyRead = false;
  mKeepPrefsFile = false;
  const BPath prefsPath = QueuePrefsPath();
  bool damaged = false;
  const int result = ReadPrefsFile(&damaged);
  std::string raw;
  const bool keyDamaged = mPrefs.mFarmKeyRead && !QUParseFarmKey(mPrefs.mFarmKey.c_str(), &raw);
  if (damaged || keyDamaged) {
    // Kept before the new key is saved over it: the old key can still be
    // copied out of it by hand.
    const BPath kept = QUKeepFileAside(prefsPath, "QueuePrefs-damaged");
    if (!BString(kept.GetFullPath()).empty()) {
      DoServerMsg(BString::Format("The preferences file %s could not be read; it is kept as %s.\n",
                                  prefsPath.GetFullPath(), kept.GetFullPath()));
    } else {
      mKeepPrefsFile = true;
      DoServerMsg(BString::Format("The preferences file %s could not be read, nor kept aside; this run does not "
                                  "replace it.\n",
                                  prefsPath.GetFullPath()));
    }
  }
  UseFarmKey(damaged || keyDamaged);
  return result;
}

void MyQUServer::UseFarmKey(bool unreadable) {
  std::string raw;
  if (mPrefs.mFarmKeyRead && !QUParseFarmKey(mPrefs.mFarmKey.c_str(), &raw)) {
    DoServerMsg("The farm key in the preferences is not 64 hex digits; a new key is made.\n");
    mPrefs.mFarmKeyRead = false;
  }
  if (!mPrefs.mFarmKeyRead) {
    // Peers that hold the key that could not be read refuse this queue
    // until they get the new one: the user is told, never left to guess.
    if (unreadable)
      DoServerMsg("The farm key could not be read from the damaged preferences; a new key is made. Queues "
                  "holding the old key refuse this one until the new key (Queue > Farm Key) is given to them, "
                  "or the old key is entered here.\n");
    // First run: a random key, so an open network gets nothing by answering.
    mPrefs.mFarmKey = BString(QUMakeFarmKey().c_str());
    mPrefs.mFarmKeyRead = true;
    QUParseFarmKey(mPrefs.mFarmKey.c_str(), &raw);
    SetFarmKeyBytes(raw);
    // Kept at once: peers given this key must still be let in after a run
    // that ends without the window's clean-up.
    if (SavePrefs() != 1) DoServerMsg("The preferences with the new farm key could not be saved.\n");
    return;
  }
  SetFarmKeyBytes(raw);
}

bool MyQUServer::SetFarmKeyText(const BString& text) {
  std::string raw;
  if (!QUParseFarmKey(text.c_str(), &raw)) return false;
  mPrefs.mFarmKey = BString(QUHexBytes(raw).c_str());
  mPrefs.mFarmKeyRead = true;
  SetFarmKeyBytes(raw);
  return true;
}

int MyQUServer::ReadPrefsFile(bool* damaged) {
  const BPath prefsPath = QueuePrefsPath();
  if (!prefsPath.FileExists()) return 0;
  std::unique_ptr<CXML_Tree> tree = ReadTree(prefsPath);
  if (!tree) {
    *damaged = true;
    return -1;
  }
  IXML_TreeNode* node = FindElement(tree->Root(), "QuorvelPrefs");
  if (node == nullptr) {
    *damaged = true;
    UseSystemLanguage();
    return 0;
  }
  int value = 0;
  // Negative numbers are stored as they are read, as unsigned values.
  if (node->GetAttValue("FrameWidth", &value)) mPrefs.mFrameWidth = static_cast<uint32_t>(value);
  if (node->GetAttValue("FrameHeight", &value)) mPrefs.mFrameHeight = static_cast<uint32_t>(value);
  if (node->GetAttValue("FramePosX", &value)) mPrefs.mFramePosX = static_cast<uint32_t>(value);
  if (node->GetAttValue("FramePosY", &value)) mPrefs.mFramePosY = static_cast<uint32_t>(value);
  if (node->GetAttValue("Local", &value)) SetLocalLaunching(value != 0);
  if (node->GetAttValue("Remote", &value)) SetRemoteLaunching(value != 0);
  if (node->GetAttValue("RenderThreads", &value)) SetNumRenderThreads(value < 0 ? 0u : static_cast<unsigned>(value));
  if (node->GetAttValue("AcceptRemote", &value)) SetAcceptRemote(value != 0);
  if (node->GetAttValue("ShowLog", &value)) mPrefs.mShowLog = value != 0;
  if (node->GetAttValue("TimeStampLog", &value)) mPrefs.mTimeStampLog = value != 0;
  char* farmKey = nullptr;
  if (node->GetAttValue("FarmKey", &farmKey)) {
    mPrefs.mFarmKey = BString(farmKey);
    mPrefs.mFarmKeyRead = true;
  }
  char* language = nullptr;
  if (node->GetAttValue("Language", &language) && language != nullptr)
    mPrefs.mLanguage = BString(language);
  else
    UseSystemLanguage();
  return 0;
}

int MyQUServer::SavePrefs(std::string* why) {
  std::string reason;
  if (why == nullptr) why = &reason;
  const BPath prefsPath = QueuePrefsPath();
  if (BString(prefsPath.GetFullPath()).empty()) {
    *why = "the state folder has no path";
    return -1;
  }
  // Damaged preferences that could not be kept aside are never replaced.
  if (mKeepPrefsFile) {
    *why = "the damaged preferences file there could not be kept aside, so this run leaves it as it is";
    return 0;
  }
  *why = "their text could not be made";
  CXML_Tree tree;
  if (!tree.IsValid()) return 0;
  IXML_TreeNode* node = CXML_Tree::AddXMLChildNode(tree.Root(), "QuorvelPrefs", kXMLElementNode);
  if (node == nullptr) return 0;
  node->SetAtt("Version", 1.0f);
  node->SetAtt("FrameWidth", static_cast<int>(mPrefs.mFrameWidth));
  node->SetAtt("FrameHeight", static_cast<int>(mPrefs.mFrameHeight));
  node->SetAtt("FramePosX", static_cast<int>(mPrefs.mFramePosX));
  node->SetAtt("FramePosY", static_cast<int>(mPrefs.mFramePosY));
  node->SetAtt("Local", LocalLaunching() ? 1 : 0);
  node->SetAtt("Remote", RemoteLaunching() ? 1 : 0);
  node->SetAtt("RenderThreads", static_cast<int>(NumRenderThreads()));
  node->SetAtt("AcceptRemote", AcceptRemote() ? 1 : 0);
  node->SetAtt("ShowLog", mPrefs.mShowLog ? 1 : 0);
  node->SetAtt("TimeStampLog", mPrefs.mTimeStampLog ? 1 : 0);
  node->SetAtt("Language", mPrefs.mLanguage.c_str());
  node->SetAtt("FarmKey", mPrefs.mFarmKey.c_str());
  pb::TAry<char> text;
  if (!tree.Save(tree.Root(), 0, text)) return 0;
  // The new text goes beside the old file and takes its place only once it
  // is whole and on the disk. A first save makes no file before that: an
  // empty preferences file left by a save that failed (a full disk) or was
  // cut off would be taken for a damaged one at the next start, which
  // makes a new farm key and forgets the settings.
  why->clear();
  return ReplaceWhole(prefsPath.GetFullPath(), text.Data(), static_cast<size_t>(text.Count()), true, why) ? 1 : 0;
}

void MyQUServer::UpdatePrefs() {
  QUWindowGeometry geometry;
  if (mGeometrySource == nullptr || !mGeometrySource(mGeometryContext, &geometry)) geometry = QUWindowGeometry();
  mPrefs.mFramePosX = static_cast<uint32_t>(geometry.x);
  mPrefs.mFramePosY = static_cast<uint32_t>(geometry.y);
  mPrefs.mFrameWidth = static_cast<uint32_t>(geometry.width);
  mPrefs.mFrameHeight = static_cast<uint32_t>(geometry.height);
}

const char* MyQUServer::LanguageForCanonicalName(const char* name) {
  const std::string code = name != nullptr ? std::string(name).substr(0, 2) : std::string();
  if (code == "de") return "German";
  if (code == "fr") return "French";
  if (code == "ja") return "Japanese";
  return "English";
}

void MyQUServer::UseSystemLanguage() {
  const int language = wxLocale::GetSystemLanguage();
  const wxString name = language == wxLANGUAGE_UNKNOWN ? wxString() : wxLocale::GetLanguageCanonicalName(language);
  mPrefs.mLanguage = BString(LanguageForCanonicalName(name.utf8_str()));
}
