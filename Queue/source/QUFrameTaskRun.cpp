#include "QUFrameTaskRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "BString.h"
#include "CPB_FileSpec.h"
#include "CXML_Tree.h"
#include "CXML_TreeNode.h"
#include "EFIImageFormats.h"
#include "EFIOpenEXR.h"
#include "EFIPsdWriter.h"
#include "EFISaveReplacing.h"
#include "EzImage.h"
#include "QUEntry.h"
#include "QULocStr.h"
#include "QUOutputConversion.h"
#include "QURenderFrameThread.h"
#include "QUServer.h"

namespace {

// Attributes of a path-tracer scene that name files to read; those of a job
// from another queue are moved into the texture cache folder, where the
// job's files from that queue are received.
const char* const kPathTracerFileAttributes[] = {"src", "filename"};

bool EndsWithNoCase(const std::string& text, const char* ending) {
  const size_t n = std::strlen(ending);
  return text.size() >= n && bsStricmp(text.c_str() + text.size() - n, ending) == 0;
}

std::string ValueOf(IXML_TreeNode* node, const char* attribute = "val") {
  const char* text = node->GetAttr(attribute).GetText();
  return text != nullptr ? text : "";
}

bool HasAttribute(IXML_TreeNode* node, const char* attribute) {
  char* raw = nullptr;
  return node->GetAttValue(attribute, &raw);
}

// The last component of a stored path, whatever machine wrote it. A name
// that could climb out of a folder is replaced, so the result always stays
// inside the folder it is appended to.
std::string FileNameOf(const std::string& value) {
  BPath path(value.c_str(), BPath::kDetectPath);
  BString name;
  path.GetFileName(&name, true);
  std::string out = name.c_str();
  if (out.empty() || out == "." || out == ".." || out.find('/') != std::string::npos) out = "_";
  return out;
}

// The name a file a description names gets in the queue temporary folder:
// its own, unless the queue keeps that name for a file of its own there (a
// description could otherwise have the render write over the job file, or
// another frame's image or files, and the frame's end delete it).
std::string TempFileNameOf(const std::string& value) {
  const std::string name = FileNameOf(value);
  return QUIsQueueOwnFileName(name) ? "_" + name : name;
}

std::string InFolder(const BPath& folder, const std::string& name) {
  BPath path(folder);
  path.AppendPath(name.c_str(), BPath::kPosixPath, false);
  return path.GetFullPath();
}

void EditScanlineState(IXML_TreeNode* document, IXML_TreeNode* state, const QUDescriptionContext& context,
                       BArray<BPath>& tempFiles) {
  if (IXML_TreeNode* display = TR_XmlFindNamedNode(state, "displayName")) {
    const std::string value = ValueOf(display);
    const std::string name = TempFileNameOf(value);
    const bool shadowMap = EndsWithNoCase(name, ".shm");
    if (shadowMap || (context.mRemoted && !value.empty())) {
      const std::string moved = InFolder(context.mQueueTempFolder, name);
      display->SetAtt("val", moved.c_str());
      if (shadowMap) tempFiles.Append(BPath(moved.c_str(), BPath::kPosixPath));
    }
  }
  for (const char* cache : {"irradianceCacheFile", "pointCloudFile"}) {
    IXML_TreeNode* node = TR_XmlFindNamedNode(state, cache);
    if (node == nullptr) continue;
    const std::string value = ValueOf(node);
    if (value.empty()) continue;
    const std::string moved = InFolder(context.mEntryTempFolder, TempFileNameOf(value));
    node->SetAtt("val", moved.c_str());
    tempFiles.Append(BPath(moved.c_str(), BPath::kPosixPath));
  }
  if (IXML_TreeNode* threads = TR_XmlFindNamedNode(state, "numThreads"))
    threads->SetAtt("val", context.mRenderThreads);

  unsigned depth = 0;
  for (IXML_TreeNode* n = document->GetFirstChildNode(); n != nullptr; n = n->GetNextNode(document, &depth)) {
    if (n->GetHandlerType() != kXMLElementNode) continue;
    const char* tag = n->GetText().GetText();
    if (tag == nullptr) continue;
    const bool isString = std::strcmp(tag, "theString") == 0;
    if (!isString && std::strcmp(tag, "path") != 0) continue;
    const std::string value = ValueOf(n);
    if (value.empty() || value == "NO_MAP") continue;
    const bool shadowMap = EndsWithNoCase(value, ".shm");
    bool rewrite = context.mRemoted;
    if (!rewrite && !isString) rewrite = shadowMap;
    if (!rewrite && isString) {
      // A movie used as a video source stays where it is (unless it is an
      // image sequence the texture cache holds).
      bool videoSource = false;
      for (IXML_TreeNode* s = n->GetFirstSiblingNode(); s != nullptr; s = s->GetNextSiblingNode()) {
        const char* sibling = s->GetText().GetText();
        if (s->GetHandlerType() != kXMLElementNode || sibling == nullptr || std::strcmp(sibling, "inputName") != 0)
          continue;
        videoSource = ValueOf(s) == "Video_Source";
        break;
      }
      rewrite = !(videoSource && !EndsWithNoCase(value, ".exr"));
    }
    if (!rewrite) continue;
    // Shadow maps are rendered into the queue temporary folder; every other
    // file a description names is a texture of the job, in the texture
    // cache folder.
    const BPath folder = shadowMap ? context.mQueueTempFolder : QUTextureCachePath(context.mQueueTempFolder);
    n->SetAtt("val", InFolder(folder, shadowMap ? TempFileNameOf(value) : FileNameOf(value)).c_str());
  }
}

void EditPathTracerScene(IXML_TreeNode* document, const BPath& description, const QUDescriptionContext& context) {
  if (IXML_TreeNode* session = TR_XmlFindNamedNode(document, "session")) session->SetAtt("threads", context.mRenderThreads);
  // The binary mesh companion lies beside the scene file.
  BPath companion(description);
  companion.ForceExtension(BString("objs"), true);
  unsigned depth = 0;
  for (IXML_TreeNode* n = document; n != nullptr; n = n->GetNextNode(document, &depth)) {
    if (n->GetHandlerType() != kXMLElementNode) continue;
    const char* tag = n->GetText().GetText();
    if (tag != nullptr && std::strcmp(tag, "didovi") == 0) n->SetAtt("binary", companion.GetFullPath());
    if (!context.mRemoted) continue;
    for (const char* attribute : kPathTracerFileAttributes) {
      if (!HasAttribute(n, attribute)) continue;
      const std::string value = ValueOf(n, attribute);
      if (value.empty()) continue;
      n->SetAtt(attribute, InFolder(QUTextureCachePath(context.mQueueTempFolder), FileNameOf(value)).c_str());
    }
  }
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string ExtensionOf(const BPath& path) {
  BString extension;
  path.GetExtension(&extension);
  std::string out = extension.c_str();
  if (!out.empty() && out[0] == '.') out.erase(0, 1);
  return out;
}

}  // namespace

bool QUEditRenderDescription(const BPath& description, const QUDescriptionContext& context,
                             BArray<BPath>& tempFiles) {
  std::unique_ptr<CXML_Tree> tree(CPB_ReadXMLFile(description.GetFullPath()));
  if (tree == nullptr || tree->Root() == nullptr) return false;
  IXML_TreeNode* document = tree->Root()->GetFirstChildNode();
  if (document == nullptr) return false;
  // A description from another queue gets both kinds' file values moved:
  // which renderer reads it is not up to the sender's choice of elements.
  IXML_TreeNode* state = TR_XmlFindNamedNode(document, "TindrelRender");
  if (state != nullptr) EditScanlineState(document, state, context, tempFiles);
  if (state == nullptr || context.mRemoted) EditPathTracerScene(document, description, context);
  CPB_FileSpec file(description.GetFullPath(), true);
  return tree->Save(&file, document, 0);
}

BPath QUFrameOutputPath(const BPath& output, int frame) {
  const std::string full = output.GetFullPath();
  const size_t slash = full.find_last_of('/');
  const size_t dot = full.find_last_of('.');
  std::string base = full, extension;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    base = full.substr(0, dot);
    extension = full.substr(dot);
  }
  const BString named = BString::Format("%s_%04d", base.c_str(), frame);
  return BPath((std::string(named.c_str()) + extension).c_str(), BPath::kPosixPath);
}

bool QUOutputFormatSupported(const BPath& output) {
  const std::string extension = Lower(ExtensionOf(output));
  return extension == "exr" || extension == "psd" || EzImage::CanSaveARGBAs(extension.c_str());
}

bool QUOutputHoldsSize(const BPath& output, int width, int height) {
  if (Lower(ExtensionOf(output)) != "psd") return true;
  return width <= static_cast<int>(kEFIPsdMaxSide) && height <= static_cast<int>(kEFIPsdMaxSide);
}

int ConvertFile(const BPath& source, const BPath& destination, int compression) {
  const std::string extension = ExtensionOf(destination);
  const std::string format = Lower(extension);
  if (format == "exr") {
    // The copy is saved as every other output is, through a file beside the
    // output that then takes its place: a frame rendered again replaces
    // the output of the earlier run, and no output is ever left cut short.
    const int in = open(source.GetFullPath(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    const bool copied = EFISaveReplacing(destination.GetFullPath(), [in](FILE* out) {
      return std::fflush(out) == 0 && copyFileBytes(in, fileno(out));
    });
    close(in);
    return copied ? 0 : -1;
  }
  if (format == "hdr") {
    // A frame is an OpenEXR file, and may come from another queue: it is
    // read as one, never handed to the readers of other formats, which
    // would take whatever they recognise in a damaged file.
    EFIOpenEXRFormat exr;
    std::unique_ptr<EFImageSource> image(exr.SourceFromFile(source.GetFullPath()));
    if (image == nullptr) return -1;
    std::unique_ptr<EFImage> first(image->Image(0));
    if (first == nullptr) return -1;
    return EzImage::SaveHDR(destination.GetFullPath(), *first) == 0 ? 0 : -1;
  }
  if (format == "psd") return EFImageConvertEXR2PSD(source.GetFullPath(), destination.GetFullPath(), 72, 72);
  return EFImageConvertEXR2Images(source.GetFullPath(), destination.GetFullPath(), extension.c_str(), compression,
                                  72, 72);
}

// ---- frame tasks -------------------------------------------------------------------

BPath QUFrameTask::RenderImageFileName() const {
  BPath image = QUServerTempPath(true, nullptr);
  const BString name =
      mEntry != nullptr ? BString::Format("quRender %d %d.exr", static_cast<int>(mEntry->mID), static_cast<int>(mFrame))
                        : BString("quRender.exr");
  image.AppendPath(name.c_str(), BPath::kPosixPath, false);
  return image;
}

int QUFrameTask::DoRunCmd() {
  if (mAssetListFile.FileExists()) mAssetListFile.DeleteThisFile(true);
  mTempFiles = BArray<BPath>(0, 4);
  QUServer* server = mEntry != nullptr ? mEntry->mServer : nullptr;

  QUDescriptionContext context;
  context.mQueueTempFolder = QUServerTempPath(true, nullptr);
  context.mEntryTempFolder = mEntry != nullptr ? mEntry->mTempFolder : context.mQueueTempFolder;
  context.mRemoted = mEntry != nullptr && mEntry->mIsRemoted != 0;
  context.mRenderThreads = server != nullptr ? static_cast<int>(server->NumRenderThreads()) : 1;
  for (long i = 0; i < mRenderFiles.GetCount(); ++i) {
    if (QUEditRenderDescription(mRenderFiles[i], context, mTempFiles)) continue;
    // The frame cannot render: it fails (and gives its render slot back)
    // instead of holding the slot for ever.
    if (server != nullptr)
      server->DoServerMsg(BString::Format("Render description %s could not be used for frame %d\n",
                                          mRenderFiles[i].GetFullPath(), static_cast<int>(mFrame)));
    // Its files go as a rendered frame's do: left behind, they would pass
    // for the files of a later frame of the same names.
    for (long j = 0; j < mRenderFiles.GetCount(); ++j) QUDeleteRenderDescription(mRenderFiles[j]);
    for (long j = 0; j < mTempFiles.GetCount(); ++j) mTempFiles[j].DeleteThisFile(true);
    mTempFiles = BArray<BPath>(0, 4);
    PostToServer(kQUEventTaskCompleted, -1);
    return -1;
  }
  if (server != nullptr) server->SetCurrentRunningFrameTask(this);
  QURenderFrameThread* thread = new QURenderFrameThread(this);
  if (thread->Run()) return 0;
  // No thread could be made (the object is gone already): the frame fails
  // and gives its render slot back instead of waiting for a render that
  // never comes.
  if (server != nullptr) {
    server->DoServerMsg(
        BString::Format("The render thread for frame %d could not be started\n", static_cast<int>(mFrame)));
    server->ClearCurrentRunningFrameTask(Id());
  }
  for (long j = 0; j < mRenderFiles.GetCount(); ++j) QUDeleteRenderDescription(mRenderFiles[j]);
  DoRenderDone(false, -1);
  return -1;
}

void QUDeleteRenderDescription(const BPath& description) {
  BPath objects(description);
  objects.ForceExtension(BString("objs"), true);
  BPath(description).DeleteThisFile(true);
  objects.DeleteThisFile(true);
}

BString QUOutputNotWrittenText(const BPath& output, int frame, const BPath& image, const std::string& notKept) {
  BString text = BString::Format("Output file %s could not be written for frame %d; the render is kept in %s",
                                 output.GetFullPath(), frame, image.GetFullPath());
  const std::string path = output.GetFullPath();
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1);
  struct stat info;
  if (stat(folder.c_str(), &info) != 0)
    text += BString::Format(". Its folder %s does not exist", folder.c_str());
  else if (!S_ISDIR(info.st_mode))
    text += BString::Format(". %s is no folder", folder.c_str());
  else if (const char* why = QUFolderWriteFailure(folder))
    text += BString::Format(": %s", why);
  if (!notKept.empty())
    text += BString::Format(". The render could not be moved out of the temporary folder, which the queue empties "
                            "when it ends (%s)",
                            notKept.c_str());
  return text + "\n";
}

BPath QUKeptRenderPath(const BPath& output) {
  std::string base = QueueStatePath().GetFullPath();
  const size_t slash = base.rfind('/');
  base = (slash == std::string::npos ? std::string(".") : base.substr(0, slash)) + "/KeptRenders";
  // The output's own folders, so that outputs of one name in two folders
  // keep two renders; a name that could climb out of the folder is dropped.
  const std::string full = output.GetFullPath();
  std::string kept = base;
  for (size_t from = 0; from <= full.size();) {
    size_t end = full.find('/', from);
    if (end == std::string::npos) end = full.size();
    const std::string part = full.substr(from, end - from);
    if (!part.empty() && part != "." && part != "..") kept += "/" + part;
    from = end + 1;
  }
  if (!EndsWithNoCase(kept, ".exr")) kept += ".exr";
  return BPath(kept.c_str(), BPath::kPosixPath);
}

namespace {

// Makes the folders of path that are not there yet.
bool MakeFoldersOf(const std::string& path, std::string* why) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      *why = folder + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

BPath QUKeepRender(const BPath& image, const BPath& output, std::string* why) {
  std::string reason;
  if (why == nullptr) why = &reason;
  if (BString(QueueStatePath().GetFullPath()).empty()) {
    *why = "the queue has no folder for its state";
    return image;
  }
  const BPath kept = QUKeptRenderPath(output);
  const std::string to = kept.GetFullPath();
  if (!MakeFoldersOf(to, why)) return image;
  if (rename(image.GetFullPath(), to.c_str()) == 0) return kept;
  if (errno != EXDEV) {
    *why = to + ": " + std::strerror(errno);
    return image;
  }
  // Another disk: copied whole, then the image goes.
  const int in = open(image.GetFullPath(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *why = std::string(image.GetFullPath()) + ": " + std::strerror(errno);
    return image;
  }
  const bool copied =
      EFISaveReplacing(to.c_str(), [in](FILE* out) { return std::fflush(out) == 0 && copyFileBytes(in, fileno(out)); });
  close(in);
  if (!copied) {
    *why = to + ": it could not be written";
    return image;
  }
  BPath(image).DeleteThisFile(true);
  return kept;
}

const char* QUFolderWriteFailure(const std::string& folder) {
  // The converters do not hand their errno on, so the folder is tried the
  // way they use it: a file made, written and flushed to the disk.
  if (access(folder.c_str(), W_OK) != 0) return std::strerror(errno);
  std::string probe = folder + "/.quwrite-XXXXXX";
  const int fd = mkostemp(&probe[0], O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  const std::string block(64 * 1024, '\0');
  int failure = 0;
  for (size_t done = 0; done < block.size() && failure == 0;) {
    const ssize_t n = write(fd, block.data() + done, block.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failure = n < 0 ? errno : ENOSPC;
    else done += static_cast<size_t>(n);
  }
  if (failure == 0 && fsync(fd) != 0) failure = errno;
  if (close(fd) != 0 && failure == 0) failure = errno;
  unlink(probe.c_str());
  return failure != 0 ? std::strerror(failure) : nullptr;
}

namespace {

void ConvertRenderedFrame(const QUPendingFrameEnd& pending) {
  int code = 0;
  BPath rendered(pending.image);
  if (ConvertFile(pending.image, pending.output, pending.compression) != 0) {
    // The picture rendered but its output (a full disk, say) did not get
    // written: the frame fails, and the render is kept, to be converted by
    // hand or found again, where the queue's end does not take it.
    std::string notKept;
    const BPath kept = QUKeepRender(pending.image, pending.output, &notKept);
    pending.server->DoServerMsg(
        QUOutputNotWrittenText(pending.output, static_cast<int>(pending.task.mFrame), kept, notKept));
    code = -1;
  } else if (rendered.FileExists()) {
    rendered.DeleteThisFile(true);
  }
  QUFrameTaskCommandEvent* event = new QUFrameTaskCommandEvent(kQUEventTaskCompleted, pending.task);
  event->SetInt(code);
  pending.server->QueueEvent(event);
}

void SendBackRenderedFrame(const QUPendingFrameEnd& pending) {
  QUServer* server = pending.server;
  // A rendered image that does not reach the queue the frame came from is
  // a network fault there, no failed try of the frame.
  const int code = server->SendFinalImage(pending.image, pending.remoteHost, static_cast<int>(pending.task.mFrame),
                                          pending.remoteEntryId) != 0
                       ? kQUFrameNotRendered
                       : 0;
  server->EnterEntriesCriticalSection();
  QUFrameTask* task = server->FrameTaskById(pending.task);
  if (task != nullptr && task->mEntry != nullptr && task->mState == kQUTaskSendingResults)
    task->DoTransferDone(code);
  else
    // The job went while its image was on the way: only the render slot is
    // left to give back (when the frame still holds it).
    server->GiveBackLocalRenderSlot(pending.task);
  server->LeaveEntriesCriticalSection();
}

}  // namespace

void QUFinishRenderedFrame(const QUPendingFrameEnd& pending) {
  if (pending.server == nullptr) return;
  if (pending.kind == QUPendingFrameEnd::kConvert) ConvertRenderedFrame(pending);
  if (pending.kind == QUPendingFrameEnd::kSendBack) SendBackRenderedFrame(pending);
}

void QUFrameTask::DoRenderDone(bool cancelled, int code, QUPendingFrameEnd* pending) {
  for (long i = 0; i < mTempFiles.GetCount(); ++i) mTempFiles[i].DeleteThisFile(true);
  mTempFiles = BArray<BPath>(0, 4);
  if (mEntry == nullptr || mEntry->mServer == nullptr) return;
  QUServer* server = mEntry->mServer;
  const BPath image = RenderImageFileName();

  QUPendingFrameEnd end;
  end.server = server;
  end.task = Id();
  end.image = image;
  if (mEntry->mIsRemoted && mState != kQUTaskResultsSent) {
    if (cancelled)
      server->DoServerMsg(BString::Format("Render canceled on frame %d.\n", static_cast<int>(mFrame)));
    else if (code != 0)
      server->DoServerMsg(BString::Format("Render failed for frame %d with return code %d.\n",
                                          static_cast<int>(mFrame), code));
    else
      server->DoServerMsg(
          BString::Format("Render completed for frame %d.  Sending final image...\n", static_cast<int>(mFrame)));
    if (cancelled) return;
    // Only a finished render goes back: what a failed one left (a partial
    // tile file) must not reach the other queue as its frame.
    if (code == 0 && image.FileExists()) {
      SetSendingResults();
      end.kind = QUPendingFrameEnd::kSendBack;
      end.remoteHost = mEntry->mRemoteHost;
      end.remoteEntryId = mEntry->mRemoteEntryID;
      if (pending != nullptr)
        *pending = end;
      else
        QUFinishRenderedFrame(end);
      return;
    }
    if (image.FileExists()) BPath(image).DeleteThisFile(true);
    DoTransferDone(code);
    return;
  }

  // A failed render is not converted: no output stands for a frame that
  // did not render, and no frame is done without its output.
  if (!cancelled && code == 0) {
    end.kind = QUPendingFrameEnd::kConvert;
    end.output = QUFrameOutputPath(mEntry->mOutputFile, mFrame);
    end.compression = mEntry->mOutputCompression;
    if (pending != nullptr)
      *pending = end;
    else
      QUFinishRenderedFrame(end);
    return;
  }
  BPath rendered(image);
  if (rendered.FileExists()) rendered.DeleteThisFile(true);
  PostToServer(kQUEventTaskCompleted, code);
}

void QUFrameTask::DoTransferDone(int code) {
  if (mEntry == nullptr || mEntry->mServer == nullptr) return;
  if (code == 0)
    mEntry->mServer->DoServerMsg(BString::Format("Final image sent for frame %d\n", static_cast<int>(mFrame)));
  SetResultsSent();
  PostToServer(kQUEventTaskCompleted, code);
}
