// The queue's files: the state file that keeps the jobs across runs, the job
// file that hands jobs in before the queue runs, and the temporary folder
// with its texture cache.

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include <wx/intl.h>

#include "BDir.h"
#include "BThread.h"
#include "CPB_FileSpec.h"
#include "CXML_Tree.h"
#include "QUFarmKey.h"
#include "QUServer.h"

namespace {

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

int IntAtt(IXML_TreeNode* node, const char* name, int fallback) {
  int value = fallback;
  node->GetAttValue(name, &value);
  return value;
}

BString StringAtt(IXML_TreeNode* node, const char* name) {
  char* value = nullptr;
  if (!node->GetAttValue(name, &value) || value == nullptr) return BString();
  return BString(value);
}

void SetTimeAtts(IXML_TreeNode* node, const char* hi, const char* lo, int64_t t) {
  node->SetAtt(hi, static_cast<int>(static_cast<uint64_t>(t) >> 32));
  node->SetAtt(lo, static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(t))));
}

int64_t TimeAtts(IXML_TreeNode* node, const char* hi, const char* lo) {
  const int high = IntAtt(node, hi, 0);
  const int low = IntAtt(node, lo, 0);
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

JobDescription ReadJobAtts(IXML_TreeNode* node) {
  JobDescription d;
  d.commandFile = StringAtt(node, "CommandFile");
  d.documentFile = StringAtt(node, "DocumentFile");
  d.outputFile = StringAtt(node, "OutputFile");
  d.outputCompression = IntAtt(node, "OutputCompression", -1);
  d.start = IntAtt(node, "StartFrame", 1);
  d.end = IntAtt(node, "EndFrame", 15);
  d.increment = IntAtt(node, "Increment", 1);
  d.width = IntAtt(node, "Width", 512);
  d.height = IntAtt(node, "Height", 512);
  return d;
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

// Reads and parses a whole XML file. Null (and why in *problem) when it
// cannot be opened, is empty or does not parse.
std::unique_ptr<CXML_Tree> ReadTree(const BPath& path) {
  FILE* f = fopen(path.GetFullPath(), "rb");
  if (f == nullptr) return nullptr;
  std::string data;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, got);
  const bool readError = ferror(f) != 0;
  fclose(f);
  if (readError || data.empty() || data.size() >= 0xFFFFFFFFu) return nullptr;
  std::unique_ptr<CXML_Tree> tree(new CXML_Tree);
  if (!tree->IsValid()) return nullptr;
  if (!tree->ParseXML(data.c_str(), static_cast<unsigned>(data.size()), path.GetFullPath(), 1)) return nullptr;
  return tree;
}

}  // namespace

// ---- folders ---------------------------------------------------------------------------

BPath QueueStateAndPrefsBasePath() {
  BPath path = BPath::UserPrefsPath("Quorvel", false);
  AppendFolder(path, "11", true);
  return path;
}

BPath QueueStatePath() {
  BPath path = QueueStateAndPrefsBasePath();
  path.AppendPath("QueueState.xml", BPath::kPosixPath, true);
  return path;
}

BPath QueuePrefsPath() {
  BPath path = QueueStateAndPrefsBasePath();
  path.AppendPath("QueuePrefs.xml", BPath::kPosixPath, true);
  return path;
}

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

BPath QueueJobPath() {
  BPath path = QUServerTempPath(true, nullptr);
  path.AppendPath("NewJob.xml", BPath::kPosixPath, true);
  return path;
}

// ---- state file -----------------------------------------------------------------------

int QUServer::SaveState() {
  const BPath statePath = QueueStatePath();
  if (BString(statePath.GetFullPath()).empty()) return -1;

  CXML_Tree tree;
  if (!tree.IsValid()) return false;
  {
    BCriticalSectionLocker lock(mEntriesSection);
    IXML_TreeNode* root = CXML_Tree::AddXMLChildNode(tree.Root(), "DravoQueueServer", kXMLElementNode);
    if (root == nullptr) return false;
    root->SetAtt("Version", 1.0f);
    for (QUEntry* e = mFirstEntry; e != nullptr; e = e->mNext) {
      if (e->mIsRemoted) continue;
      IXML_TreeNode* node = CXML_Tree::AddXMLChildNode(root, "Entry", kXMLElementNode);
      if (node == nullptr) continue;
      node->SetAtt("CommandFile", e->mCommand != nullptr ? e->mCommand->FileName().c_str() : "");
      node->SetAtt("DocumentFile", e->mDocumentFile.c_str());
      SetTimeAtts(node, "TimeStarted_Hi", "TimeStarted_Lo", e->mTimeStarted);
      SetTimeAtts(node, "TimeCompleted_Hi", "TimeCompleted_Lo", e->mTimeCompleted);
      node->SetAtt("OutputFile", e->mOutputFile.GetFullPath());
      node->SetAtt("OutputCompression", static_cast<int>(e->mOutputCompression));
      node->SetAtt("StartFrame", static_cast<int>(e->mFrameRange.mStartFrame));
      node->SetAtt("EndFrame", static_cast<int>(e->mFrameRange.mEndFrame));
      node->SetAtt("Increment", static_cast<int>(e->mFrameRange.mIncrement));
      node->SetAtt("Width", static_cast<int>(e->mWidth));
      node->SetAtt("Height", static_cast<int>(e->mHeight));
      node->SetAtt("Priority", static_cast<int>(e->mPriority));
      // Written only when set, so older readers see the file they know.
      if (e->mState == kQUEntrySuspended) node->SetAtt("Suspended", 1);
      if (e->mState == kQUEntryFailed) node->SetAtt("Failed", 1);
      IXML_TreeNode* tasks = CXML_Tree::AddXMLChildNode(node, "FrameTasks", kXMLElementNode);
      if (tasks == nullptr) continue;
      const BArray<QUFrameTask*>& all = e->mFrameRange.mTasks;
      for (long i = 0; i < all.GetCount(); ++i) {
        const QUFrameTask* task = all[i];
        if (task == nullptr) continue;
        IXML_TreeNode* t = CXML_Tree::AddXMLChildNode(tasks, "FrameTask", kXMLElementNode);
        if (t == nullptr) continue;
        t->SetAtt("Frame", static_cast<int>(task->mFrame));
        // A frame cut off by the end of the run renders again next time.
        t->SetAtt("Status", static_cast<int>(task->mState == kQUTaskRunning ? kQUTaskWaiting : task->mState));
        if (task->mFailures > 0) t->SetAtt("Failures", static_cast<int>(task->mFailures));
      }
    }
  }
  CPB_FileSpec stateFile(statePath.GetFullPath(), true);
  return tree.Save(&stateFile, tree.Root(), 0) ? 1 : 0;
}

int QUServer::ReadState() {
  const BPath statePath = QueueStatePath();
  if (!statePath.FileExists()) return 0;
  std::unique_ptr<CXML_Tree> tree = ReadTree(statePath);
  if (!tree) {
    DoServerMsg(BString("Queue state file could not be read: ") + statePath.GetFullPath() + "\n");
    return -1;
  }
  IXML_TreeNode* top = FindElement(tree->Root(), "DravoQueueServer");
  if (top == nullptr) return 0;
  for (IXML_TreeNode* node = top->GetFirstChildNode(); node != nullptr; node = node->GetNextSiblingNode()) {
    if (!IsElement(node, "Entry")) continue;
    char* command = nullptr;
    if (!node->GetAttValue("CommandFile", &command)) continue;
    const JobDescription d = ReadJobAtts(node);
    BPath scene(d.commandFile.c_str(), BPath::kPosixPath);
    if (d.commandFile.empty() || !scene.FileExists()) continue;
    QUEntry* entry = MakeEntry(d);
    if (entry == nullptr) {
      DoServerMsg(BString::Format("Queue state entry refused: frame numbers above %d in %s\n", kQUMaxFrameNumber,
                                  d.commandFile.c_str()));
      continue;
    }
    entry->mPriority = IntAtt(node, "Priority", 0);
    entry->mState = entry->mPriority < 0 ? kQUEntryFinished : kQUEntryQueued;
    if (entry->mState == kQUEntryQueued && IntAtt(node, "Failed", 0) != 0)
      entry->mState = kQUEntryFailed;
    else if (entry->mState == kQUEntryQueued && IntAtt(node, "Suspended", 0) != 0)
      entry->mState = kQUEntrySuspended;
    entry->mTimeStarted = TimeAtts(node, "TimeStarted_Hi", "TimeStarted_Lo");
    entry->mTimeCompleted = TimeAtts(node, "TimeCompleted_Hi", "TimeCompleted_Lo");
    if (AddNewEntry(entry, true) < 0) continue;
    for (IXML_TreeNode* group = node->GetFirstChildNode(); group != nullptr; group = group->GetNextSiblingNode()) {
      if (!IsElement(group, "FrameTasks")) continue;
      for (IXML_TreeNode* t = group->GetFirstChildNode(); t != nullptr; t = t->GetNextSiblingNode()) {
        if (!IsElement(t, "FrameTask")) continue;
        int frame = -1;
        int status = 0;
        if (!t->GetAttValue("Frame", &frame) || !t->GetAttValue("Status", &status)) continue;
        // Only a frame the job's range renders takes a stored state: one
        // before the start, past the end or between the steps is ignored.
        const QUFrameRange& range = entry->mFrameRange;
        if (frame < range.mStartFrame || frame > range.mEndFrame || (frame - range.mStartFrame) % range.mIncrement != 0)
          continue;
        if (status < kQUTaskNotInRange || status > kQUTaskResultsSent) continue;
        QUFrameTask* task = range.Task(frame);
        if (task == nullptr) continue;
        task->mState = status == kQUTaskRunning ? kQUTaskWaiting : status;
        const int failures = IntAtt(t, "Failures", 0);
        task->mFailures = failures < 0 ? 0 : (failures > kQUMaxFrameAttempts ? kQUMaxFrameAttempts : failures);
      }
    }
  }
  return 0;
}

// ---- job file ----------------------------------------------------------------------------

int QUServer::ReadJob() {
  BPath jobPath = QueueJobPath();
  if (!jobPath.FileExists()) return 0;
  std::unique_ptr<CXML_Tree> tree = ReadTree(jobPath);
  int result = 0;
  bool refused = false;
  if (!tree) {
    DoServerMsg(BString("Job file could not be read, deleted: ") + jobPath.GetFullPath() + "\n");
    result = -1;
  } else if (IXML_TreeNode* first = FindElement(tree->Root(), "Entry")) {
    static const QUJobFieldNames kNames = {"CommandFile", "StartFrame", "EndFrame", "Width", "Height", "OutputFile"};
    for (IXML_TreeNode* node = first; node != nullptr; node = node->GetNextSiblingNode()) {
      if (!IsElement(node, "Entry")) continue;
      char* command = nullptr;
      if (!node->GetAttValue("CommandFile", &command)) continue;
      const JobDescription d = ReadJobAtts(node);
      const BPath output(d.outputFile.c_str(), BPath::kPosixPath);
      const BString why = QUJobRefusal(kNames, d.commandFile, d.start, d.end, d.width, d.height,
                                       d.outputFile.empty() ? nullptr : &output);
      if (!why.empty()) {
        DoServerMsg("Queue job refused: " + why + "\n");
        refused = true;
        continue;
      }
      QUEntry* entry = MakeEntry(d);
      if (entry == nullptr) continue;
      entry->mState = kQUEntryQueued;
      AddNewEntry(entry, false);
    }
  }
  if (refused) {
    // Kept for the user beside the state file (the temporary folder is
    // emptied at every start), so a refused job is not lost unseen.
    BPath aside = QueueStateAndPrefsBasePath();
    aside.AppendPath("NewJob-refused.xml", BPath::kPosixPath, true);
    if (rename(jobPath.GetFullPath(), aside.GetFullPath()) == 0) {
      DoServerMsg(BString("The job file is kept as ") + aside.GetFullPath() + "\n");
      return result;
    }
  }
  // Deleted in every other case, so a broken job file is not read twice.
  jobPath.DeleteThisFile(true);
  return result;
}

// ---- temporary folder and texture cache --------------------------------------------------

BPath QUTextureCachePath(const BPath& queueTemp) {
  BPath folder(queueTemp);
  folder.AppendPath(kTextureCacheName, BPath::kPosixPath, false);
  return folder;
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

void QUServer::ClearTextureCacheFolder() {
  BPath cache;
  if (!TextureCacheFolder(&cache, false)) return;
  cache.DeleteFilesInDir();
  cache.DeleteThisFile(true);
}

void QUServer::ClearTemp() {
  ClearTextureCache(nullptr);
  bool exists = false;
  BPath temp = QUServerTempPath(false, &exists);
  if (exists) temp.DeleteFilesInDir();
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
    if (needed.count(name.c_str()) == 0) stale.insert(name.c_str());
  for (const std::string& n : stale) {
    BPath item(cache);
    item.AppendPath(n.c_str(), BPath::kPosixPath, true);
    item.DeleteThisFile(true);
  }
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
  const int result = ReadPrefsFile();
  UseFarmKey();
  return result;
}

void MyQUServer::UseFarmKey() {
  std::string raw;
  if (mPrefs.mFarmKeyRead && !QUParseFarmKey(mPrefs.mFarmKey.c_str(), &raw)) {
    DoServerMsg("The farm key in the preferences is not 64 hex digits; a new key is made.\n");
    mPrefs.mFarmKeyRead = false;
  }
  if (!mPrefs.mFarmKeyRead) {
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

int MyQUServer::ReadPrefsFile() {
  const BPath prefsPath = QueuePrefsPath();
  if (!prefsPath.FileExists()) return 0;
  std::unique_ptr<CXML_Tree> tree = ReadTree(prefsPath);
  if (!tree) return -1;
  IXML_TreeNode* node = FindElement(tree->Root(), "QuorvelPrefs");
  if (node == nullptr) {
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

int MyQUServer::SavePrefs() {
  const BPath prefsPath = QueuePrefsPath();
  if (BString(prefsPath.GetFullPath()).empty()) return -1;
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
  CPB_FileSpec prefsFile(prefsPath.GetFullPath(), true);
  return tree.Save(&prefsFile, tree.Root(), 0) ? 1 : 0;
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
