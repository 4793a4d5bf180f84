#include "TDRenderNode.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "BAppStartup.h"
#include "BFileNameUtils.h"
#include "BMediaPluginManager.h"
#include "BPath.h"
#include "BRasterLimits.h"
#include "BThread.h"
#include "BUnicodeConvert.h"
#include "CPB_Globals.h"
#include "CPB_FileSpec.h"
#include "CXML_Tree.h"
#include "DvrHalorift.h"
#include "DEKesmireInterface.h"
#include "DETextureCache.h"
#include "DvrUniverse.h"
#include "EFISaveReplacing.h"
#include "MakeBOM.h"
#include "TDDravoSDKInstance.h"
#include "TDRenderNodeState.h"
#include "TDRenderServerThread.h"
#include "TDSharedFiles.h"

char tileFileName[1024] = "c:/tdRender.exr";

namespace {

// The shared group folder the render queue also uses for its files.
const char kAppGroup[] = "K3T8WQ1ZP5.dravo";
// Used when parse mode gets no scene: the installation the node belongs to.
const char kDefaultAppFolder[] = "/opt/dravo";
const char* const kPrepasses[] = {" subsurfacePrepass", " indirectLightPrepass"};

BString TempFolder() { return BPath::SpecialPathString(BPath::kTempFolder); }

BString Joined(const BString& folder, const BString& name) {
  BString out(folder);
  if (!out.empty() && out.Last() != '/') out += "/";
  out += name;
  return out;
}

bool FileExists(const BString& path) { return access(path.c_str(), F_OK) == 0; }

// Starts the server thread, without an interface to pass a cancel to yet;
// null (reported) when it cannot listen.
TDRenderServerThread* StartServer(int port, int extended) {
  TDRenderServerThread* server = new TDRenderServerThread(nullptr, port, extended);
  server->Run();
  if (server->WaitUntilListening()) return server;
  fprintf(stderr, "TDRender: cannot listen for XML-RPC calls on port %d.\n", port);
  server->StopAndJoin();
  delete server;
  return nullptr;
}

void StopServer(TDRenderServerThread*& server) {
  if (!server) return;
  server->StopAndJoin();
  delete server;
  server = nullptr;
}

// Waits in steps until flag is set, at most polls steps. Render mode's
// waits also end when told to cancel: a node whose queue has gone (and a new
// run of the queue wants the port) does not sit out its full wait.
void WaitForOrCancel(const std::atomic<bool>& flag, int polls) {
  for (int i = 0; i < polls && !flag && !sCancelRendering; ++i) BThread::Sleep(TDRenderNodeConfig().renderPollMs);
}

// A cancelled render: "PercentDone" says so (finished -2, "Render
// cancelled"), and a caller that polls it gets a short while to see that
// before the node ends with its own status. Nobody waits for its picture.
int EndCancelled(TDRenderServerThread*& server, const std::string& description, const char* when) {
  printf("TDRender: the render of %s was cancelled%s.\n", description.c_str(), when);
  fflush(stdout);
  TDSetStatusString("Render cancelled");
  sRenderCancelled = true;
  sIsFinished = true;
  if (server) {
    const unsigned pollMs = TDRenderNodeConfig().renderPollMs;
    for (unsigned waited = 0; waited < 2000 && !sNotifiedCompletion; waited += pollMs) BThread::Sleep(pollMs);
  }
  StopServer(server);
  return kTDRenderCancelled;
}

// Replaces an existing file; reports a failure (and gives it in *why).
bool RenameReplacing(const BString& from, const BString& to, std::string* why = nullptr) {
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  const std::string reason = std::string("cannot rename ") + from.c_str() + " to " + to.c_str() + ": " + strerror(errno);
  fprintf(stderr, "TDRender: %s\n", reason.c_str());
  if (why) *why = reason;
  return false;
}

// The endings of the files a frame's export writes under one name.
const char* const kExportEndings[] = {".xml", ".objs", ".bom", ".bom.partial", " subsurfacePrepass.xml",
                                      " subsurfacePrepass.objs", " indirectLightPrepass.xml",
                                      " indirectLightPrepass.objs"};

// Whether one of the files a frame's export writes under the name would
// take a name the render queue keeps for its own files in the folder it
// gives parse mode (its job file, a frame's rendered image, received files
// and images): writing there would destroy them.
bool TakesQueueFileName(const std::string& name) {
  for (const char* ending : kExportEndings) {
    const std::string file = name + ending;
    if (file == "NewJob.xml") return true;
    for (const char* own : {"quRender ", "quRender.exr", "quReceived ", "quJob ", ".qurecv-"})
      if (file.compare(0, strlen(own), own) == 0) return true;
  }
  return false;
}

// Whether stem is the name a frame's files take before their endings: the
// scene name, a blank and a frame number, with or without the leading "_"
// such a name is given beside the queue's files.
bool IsFrameStem(const std::string& stem, const std::string& scene) {
  for (const std::string& start : {scene + " ", "_" + scene + " "}) {
    if (stem.size() <= start.size() || stem.compare(0, start.size(), start) != 0) continue;
    size_t at = start.size();
    if (stem[at] == '-') ++at;
    if (at < stem.size() && stem.find_first_not_of("0123456789", at) == std::string::npos) return true;
  }
  return false;
}

// Whether one of the files a frame's export writes under the name would
// take the name of a file of some frame of the scene: exporting frame 2
// under a camera named "Walk 1" would clear and write over the files of
// frame 1, which the queue may not have taken yet.
bool TakesFrameFileName(const std::string& name, const std::string& scene) {
  for (const char* ending : kExportEndings) {
    const std::string file = name + ending;
    for (const char* frameEnding : kExportEndings) {
      const size_t length = strlen(frameEnding);
      if (file.size() > length && file.compare(file.size() - length, length, frameEnding) == 0 &&
          IsFrameStem(file.substr(0, file.size() - length), scene))
        return true;
    }
  }
  return false;
}

// A folder the node made for itself: it goes with the files in it however
// the frame ends.
struct OwnFolder {
  BString path;
  ~OwnFolder() {
    if (path.empty()) return;
    if (DIR* d = opendir(path.c_str())) {
      while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) unlink(Joined(path, e->d_name).c_str());
      closedir(d);
    }
    rmdir(path.c_str());
  }
};

struct ParseJob {
  TDInterface* iface;
  TDRenderServerThread* server;
  TDDravoSDKInstance* sdk;
  BString outFolder;
  BString sceneName;
  int width;
  int height;
  int renderer;
  std::vector<std::string> allowedFolders;
};

// Exports one requested frame, renames its files to the frame names, writes
// the asset list and publishes the result for "AssetsReady".
void ServeFrame(ParseJob& job, int frame, unsigned long ticket) {
  // Posing the frame may build what the export then needs (subdivided
  // levels among it): running out of memory there fails the frame as the
  // export's own would.
  bool outOfMemory = false;
  try {
    job.sdk->SetFrame(static_cast<float>(frame));
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  BString cam = TDCameraFileName(job.sdk->CurrentCameraName().c_str());
  // The export names its files after the camera. A camera whose files
  // would take one of the queue's names in the folder (a camera named
  // "NewJob" would write over the queue's job file) has them elsewhere:
  // the path tracer's, whose names the node gives, get a leading "_"; the
  // scanline engine's go into a folder of the node's own inside it, from
  // where they go to the frame's names as usual.
  // A camera whose files would take those of one of the scene's frames
  // is kept off them the same way.
  const std::string scene = job.sceneName.c_str();
  auto taken = [&scene](const BString& name) {
    return TakesQueueFileName(name.c_str()) || TakesFrameFileName(name.c_str(), scene);
  };
  const bool takesQueueName = TakesQueueFileName(cam.c_str());
  BString exportFolder = job.outFolder;
  OwnFolder ownFolder;
  if (taken(cam) && job.renderer == 4) {
    while (taken(cam)) cam = BString("_") + cam;
  } else if (taken(cam)) {
    std::string pattern = Joined(job.outFolder, ".tdexport-XXXXXX").c_str();
    if (mkdtemp(&pattern[0]) != nullptr) ownFolder.path = exportFolder = BString(pattern.c_str());
  }
  const BString camBase = Joined(exportFolder, cam);
  const int number = frame + 1;
  // A scene whose frame names would take one of the queue's names gets a
  // leading "_" before them, as the queue gives such names.
  BString frameName = BString::Format("%s %d", job.sceneName.c_str(), number);
  if (TakesQueueFileName(frameName.c_str())) frameName = BString("_") + frameName;
  const BString frameBase = Joined(job.outFolder, frameName);
  const BString xmlFile = frameBase + ".xml";
  const BString bomFile = frameBase + ".bom";

  // Without a folder of its own for such a camera, nothing is written
  // rather than the queue's file or a frame's.
  const bool noPlace = taken(cam) && ownFolder.path.empty();
  // A picture no render node renders (a size of 0 or below, which a size
  // that is no number gives too, or one past the largest) is not handed
  // out as a frame to render.
  const bool badSize = !BRasterSizeRenderable(job.width, job.height);

  // Files left under the camera name by an earlier failed frame must not
  // pass for this frame's. Under a name that is another's, they are not
  // the node's to clear.
  if (!noPlace) {
    for (const char* suffix : {".xml", ".objs"}) unlink((camBase + suffix).c_str());
    for (const char* prepass : kPrepasses)
      for (const char* suffix : {".xml", ".objs"}) unlink((camBase + prepass + suffix).c_str());
  }
  int exported = -1;
  try {
    if (outOfMemory || noPlace || badSize) {
      // Nothing to export: the frame could not be posed, its files have
      // nowhere to go, or its picture is of a size no node renders.
    } else if (job.renderer == 4) {
      exported = job.sdk->ExportPathTracerScene(job.width, job.height, (camBase + ".xml").c_str());
    } else {
      job.iface->SetCheckCancelCallback(TDKesmireInterfaceCancelProc);
      job.iface->SetErrorMessageCallback(TDKesmireInterfaceMessageProc);
      job.iface->SetMessageCallback(TDKesmireInterfaceMessageProc);
      job.iface->UseDravoScene(job.sdk->scene, TDInterface::kWholeScene);
      job.iface->WriteXMLToFolder(exportFolder.c_str());
      job.iface->BeginScene(job.width, job.height, frame);
      // A cancel reaches the interface only while the frame is exported: the
      // scene it goes through is set up for the frame by then, and stays so.
      job.server->SetInterface(job.iface);
      exported = job.iface->RenderFrame();
    }
  } catch (const std::bad_alloc&) {
    // What the export had made is freed on the way out; the node goes on
    // serving the queue's next request.
    outOfMemory = true;
    exported = -1;
  }
  job.server->SetInterface(nullptr);
  // A cancel is for the frame being exported (one that came while the node
  // waited, for the frame it exports next): that frame fails, and the
  // cancel is spent with it, the engine's own cancel request too, which
  // would otherwise fail every frame after it.
  const bool cancelled = sCancelRendering;
  if (cancelled) {
    sCancelRendering = false;
    cancelledRender = false;
    CancledRender = false;
  }
  // Why the frame has no files, for the caller of "AssetsReady".
  std::string why;
  bool ok = exported == 0 && !cancelled;
  if (outOfMemory) {
    why = "frame " + std::to_string(number) + " was not exported: out of memory";
  } else if (noPlace) {
    why = "frame " + std::to_string(number) + " was not exported: no folder could be made for the files of the camera " +
          cam.c_str() + (takesQueueName ? ", whose names the render queue keeps for its own files"
                                        : ", whose names the files of the scene's frames have");
  } else if (badSize) {
    why = "frame " + std::to_string(number) + " was not exported: " + BRasterSizeProblem(job.width, job.height);
  } else if (cancelled) {
    why = "frame " + std::to_string(number) + " was not exported: it was cancelled";
  } else if (!ok) {
    why = "frame " + std::to_string(number) + " was not exported (result " + std::to_string(exported) + ")";
    std::string detail =
        job.renderer == 4 ? std::string(DvrHalorift::LastRenderFailure()) : job.iface->RenderFailure();
    if (detail.empty() && job.sdk->CurrentCameraName().empty()) detail = "the scene has no camera";
    if (!detail.empty()) why += ": " + detail;
  }

  // Until its description is renamed over, whatever holds the frame's
  // names is an earlier run's export, whole, and a failure of this one
  // leaves it as it is.
  bool replaced = false;
  if (ok) {
    ok = replaced = RenameReplacing(camBase + ".xml", xmlFile, &why);
    ok = ok && RenameReplacing(camBase + ".objs", frameBase + ".objs", &why);
  }
  if (replaced) {
    // The frame's names hold this export now: a pre-pass left under them
    // by an earlier one (a scene of the same name, or this one before its
    // renderer or settings changed) is no part of it. The render queue
    // takes any pre-pass beside a description for the frame's own, and
    // would render it and hand it out with the frame.
    for (const char* prepass : kPrepasses)
      if (job.renderer != 1 || !FileExists(camBase + prepass + ".xml"))
        for (const char* suffix : {".xml", ".objs"}) unlink((frameBase + prepass + suffix).c_str());
  }
  if (ok && job.renderer == 1) {
    for (const char* prepass : kPrepasses) {
      if (!FileExists(camBase + prepass + ".xml")) continue;
      ok = ok && RenameReplacing(camBase + prepass + ".xml", frameBase + prepass + ".xml", &why) &&
           RenameReplacing(camBase + prepass + ".objs", frameBase + prepass + ".objs", &why);
      // A pre-pass whose objects are the frame's own keeps its name but
      // not a second copy on disk.
      if (ok) TDShareIdenticalFile((frameBase + ".objs").c_str(), (frameBase + prepass + ".objs").c_str());
    }
  }
  std::string rebind;
  if (ok && job.renderer == 4 &&
      !TDRenamePathTracerCompanion(xmlFile.c_str(), (cam + ".objs").c_str(), (frameName + ".objs").c_str(),
                                   &rebind)) {
    ok = false;
    why = std::string("cannot point ") + xmlFile.c_str() + " at its companion file";
    if (!rebind.empty()) why += ": " + rebind;
  }
  if (ok && job.renderer != 4) {
    // A texture whose converted file could not be written (a full disk, a
    // cache folder that cannot be made) would render as no texture at all:
    // such a frame is not handed out as ready.
    const std::string cache = DETextureCache::CacheFolder().GetFullPath();
    std::vector<BString> descriptions = {xmlFile};
    for (const char* prepass : kPrepasses)
      if (FileExists(frameBase + prepass + ".xml")) descriptions.push_back(frameBase + prepass + ".xml");
    for (const BString& description : descriptions) {
      std::string missing;
      if (ok && !TDConvertedTexturesPresent(description.c_str(), cache.c_str(), &missing)) {
        ok = false;
        // The description itself is what failed when it cannot be read
        // back (a render node would refuse it too).
        why = missing == description.c_str() ? "the description " + missing + " cannot be read back as XML"
                                             : "the converted texture " + missing + " could not be written";
      }
    }
  }
  if (ok && job.renderer == 4) {
    const BString cache = Joined(BString(DvrUniverse::DravoTempPath()), "DravoTextureCache");
    if (!TDGatherPathTracerImages(xmlFile.c_str(), cache.c_str(), job.allowedFolders)) {
      ok = false;
      why = std::string("cannot copy the images of ") + xmlFile.c_str() + " into " + cache.c_str();
    }
  }
  if (ok) {
    std::vector<char> description(xmlFile.c_str(), xmlFile.c_str() + xmlFile.length() + 1);
    std::string reason;
    if (MakeBOM(description.data(), bomFile.c_str(), &job.allowedFolders, &reason) != 0) {
      ok = false;
      why = std::string("cannot write the asset list ") + bomFile.c_str() + (reason.empty() ? "" : ": " + reason);
    }
  }
  if (ok) {
    TDPublishFrameAssets(ticket, xmlFile, bomFile, true);
  } else {
    fprintf(stderr, "TDRender: %s.\n", why.c_str());
    fflush(stderr);
    // What was written of the frame is no part of a render. Once the
    // frame's names hold some of it, an earlier asset list of the frame
    // names files that are no longer its own.
    std::vector<BString> written;
    if (!noPlace) written.push_back(camBase);
    if (replaced) written.push_back(frameBase);
    for (const BString& base : written) {
      for (const char* suffix : {".xml", ".objs"}) unlink((base + suffix).c_str());
      for (const char* prepass : kPrepasses)
        for (const char* suffix : {".xml", ".objs"}) unlink((base + prepass + suffix).c_str());
    }
    if (replaced) unlink(bomFile.c_str());
    TDPublishFrameFailure(ticket, BString(why.c_str()));
  }
  job.iface->EndScene();
}

std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

TDRenderNodeSettings& TDRenderNodeConfig() {
  static TDRenderNodeSettings settings;
  return settings;
}

bool TDSelectsRenderMode(const char* firstArgument) {
  return firstArgument && BString(firstArgument).IsNumber();
}

// The scanline engine names its files itself: the node's name for them is
// the engine's.
BString TDCameraFileName(const char* internalName) { return DEKesmireCameraFileName(internalName); }

namespace {

bool IsXmlSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads the file on up to and including the text end; false when the file
// ends first.
bool SkipPast(FILE* file, const char* end) {
  const size_t length = strlen(end);
  std::string last;
  for (int c; (c = getc(file)) != EOF;) {
    last += static_cast<char>(c);
    if (last.size() > length) last.erase(0, 1);
    if (last == end) return true;
  }
  return false;
}

// Reads a document type declaration on from just after "<!DOCTYPE" to its
// closing ">". Its quoted names and its internal subset (declarations,
// comments and processing instructions) may hold a ">" of their own.
bool SkipDocumentType(FILE* file) {
  bool inSubset = false;
  std::string last;  // the subset's last bytes outside quotes
  for (int c; (c = getc(file)) != EOF;) {
    if (c == '"' || c == '\'') {
      for (int q; (q = getc(file)) != c;)
        if (q == EOF) return false;
      last.clear();
      continue;
    }
    if (!inSubset) {
      if (c == '>') return true;
      if (c == '[') inSubset = true;
      continue;
    }
    if (c == ']') {
      inSubset = false;
      continue;
    }
    last += static_cast<char>(c);
    if (last.size() > 4) last.erase(0, 1);
    const bool comment = last == "<!--";
    const bool instruction = !comment && last.size() >= 2 && last.compare(last.size() - 2, 2, "<?") == 0;
    if (comment || instruction) {
      if (!SkipPast(file, comment ? "-->" : "?>")) return false;
      last.clear();
    }
  }
  return false;
}

// Whether the root element of the XML file is named name. What XML allows
// before the root is passed over: a UTF-8 byte-order mark, the declaration
// and other processing instructions, comments, a document type declaration
// and white space. Anything else there, or no root at all, answers false;
// the reader of the description judges the rest. Only the bytes up to the
// root's name are read.
bool RootElementIs(FILE* file, const char* name) {
  int c = getc(file);
  if (c == 0xEF) {
    if (getc(file) != 0xBB || getc(file) != 0xBF) return false;
    c = getc(file);
  }
  for (;; c = getc(file)) {
    if (IsXmlSpace(c)) continue;
    if (c != '<') return false;
    c = getc(file);
    if (c == '?') {
      if (!SkipPast(file, "?>")) return false;
      continue;
    }
    if (c != '!') break;
    c = getc(file);
    if (c == '-') {
      if (getc(file) != '-' || !SkipPast(file, "-->")) return false;
      continue;
    }
    for (const char* keyword = "DOCTYPE"; *keyword; ++keyword, c = getc(file))
      if (c != *keyword) return false;
    if (!IsXmlSpace(c) || !SkipDocumentType(file)) return false;
  }
  // The name ends at white space, "/" or ">" (or where a cut-short file
  // ends).
  for (const char* at = name; *at; ++at, c = getc(file))
    if (c != *at) return false;
  return c == EOF || c == '/' || c == '>' || IsXmlSpace(c);
}

}  // namespace

bool TDIsPathTracerDescription(const char* path) {
  FILE* file = path ? fopen(path, "rb") : nullptr;
  if (!file) return false;
  const bool found = RootElementIs(file, "didovi");
  fclose(file);
  return found;
}

bool TDRenamePathTracerCompanion(const char* descriptionPath, const char* oldName, const char* newName,
                                 std::string* why) {
  std::string text;
  {
    std::ifstream in(descriptionPath, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The stored value as the XML reader decodes it.
  CXML_Tree tree;
  if (!tree.ParseXML(text.c_str(), static_cast<unsigned>(text.size()), descriptionPath, 0) || !tree.Root())
    return false;
  IXML_TreeNode* didovi = CPB_FindNamedXMLNode(tree.Root()->GetFirstChildNode(), "didovi");
  // The tree keeps a lone "&" escaped in its stored form; the value the
  // reader decodes is the one given as it was set.
  char* decoded = nullptr;
  if (!didovi || !didovi->GetAttValue("binary", &decoded)) return true;
  std::string value = decoded ? decoded : "";
  size_t slash = value.rfind('/');
  std::string last = slash == std::string::npos ? value : value.substr(slash + 1);
  if (last != oldName) return true;
  // The reader opens the companion by the name as written, and a name that
  // is not UTF-8 would leave a description no XML reader takes.
  if (!IsLegalUTF8String(newName)) {
    if (why)
      *why = std::string("the companion name \"") + newName +
             "\" is not UTF-8 text, which a path-tracer description cannot hold: give the scene a UTF-8 name";
    return false;
  }

  // Rewrite the attribute in the text itself, so nothing else changes. The
  // tag is read attribute by attribute: another attribute's value may hold
  // a ">" or the text " binary=", which is no part of the tag's own.
  const char* const kSpace = " \t\r\n";
  size_t tag = text.find("<didovi");
  size_t at = tag == std::string::npos ? tag : tag + 7;
  size_t valueStart = std::string::npos, valueEnd = std::string::npos;
  while (at != std::string::npos) {
    at = text.find_first_not_of(kSpace, at);
    if (at == std::string::npos || text[at] == '>' || text[at] == '/') break;
    const size_t nameEnd = text.find_first_of(" \t\r\n=", at);
    const size_t eq = nameEnd == std::string::npos ? nameEnd : text.find_first_not_of(kSpace, nameEnd);
    if (eq == std::string::npos || text[eq] != '=') return false;
    const size_t quote = text.find_first_not_of(kSpace, eq + 1);
    if (quote == std::string::npos || (text[quote] != '"' && text[quote] != '\'')) return false;
    const size_t close = text.find(text[quote], quote + 1);
    if (close == std::string::npos) return false;
    if (text.compare(at, nameEnd - at, "binary") == 0) {
      valueStart = quote + 1;
      valueEnd = close;
      break;
    }
    at = close + 1;
  }
  if (valueEnd == std::string::npos) return false;
  std::string rawValue = text.substr(valueStart, valueEnd - valueStart);
  size_t rawSlash = rawValue.rfind('/');
  std::string replaced =
      (rawSlash == std::string::npos ? std::string() : rawValue.substr(0, rawSlash + 1)) + XmlEscaped(newName);
  text.replace(valueStart, valueEnd - valueStart, replaced);
  // What the reader will take from the new text (a "<didovi" in a comment
  // before the element would have been rewritten instead): a description
  // that does not name the new companion is not reported as pointed at it.
  {
    CXML_Tree check;
    char* now = nullptr;
    IXML_TreeNode* root = check.ParseXML(text.c_str(), static_cast<unsigned>(text.size()), descriptionPath, 0) &&
                                  check.Root()
                              ? CPB_FindNamedXMLNode(check.Root()->GetFirstChildNode(), "didovi")
                              : nullptr;
    if (!root || !root->GetAttValue("binary", &now) || !now ||
        std::string(now) != value.substr(0, value.size() - last.size()) + newName)
      return false;
  }

  std::string temporary = std::string(descriptionPath) + ".rebind";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      unlink(temporary.c_str());
      return false;
    }
  }
  return RenameReplacing(BString(temporary.c_str()), BString(descriptionPath));
}

namespace {

// Copies a file whole (an empty one too) through a temporary name of this
// call's own beside the target, so that nodes copying the same image at once
// never write through each other's half copy.
bool CopyFile(const std::string& from, const std::string& to) {
  FILE* in = fopen(from.c_str(), "rb");
  if (in == nullptr) return false;
  const bool copied = EFISaveReplacing(to.c_str(), [in](FILE* out) {
    char buffer[1 << 16];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;)
      if (fwrite(buffer, 1, n, out) != n) return false;
    return ferror(in) == 0;
  });
  fclose(in);
  return copied;
}

}  // namespace

bool TDGatherPathTracerImages(const char* descriptionPath, const char* cacheFolder,
                              const std::vector<std::string>& allowedFolders) {
  std::unique_ptr<CXML_Tree> tree(CPB_ReadXMLFile(descriptionPath));
  if (!tree || !tree->Root() || !tree->Root()->GetFirstChildNode()) return false;
  IXML_TreeNode* document = tree->Root()->GetFirstChildNode();
  const std::string folder(cacheFolder);
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) mkdir(folder.c_str(), 0700);
  std::map<std::string, std::string> copies;  // source -> copy
  std::map<std::string, std::string> owners;  // copy name -> source
  bool changed = false;
  unsigned depth = 0;
  for (IXML_TreeNode* n = document; n; n = n->GetNextNode(document, &depth)) {
    if (n->GetHandlerType() != kXMLElementNode) continue;
    for (const char* attribute : {"src", "filename"}) {
      // The path as the description gives it: the tree's stored form
      // would spell an "&" of the path as a reference.
      char* decoded = nullptr;
      if (!n->GetAttValue(attribute, &decoded)) continue;
      const std::string value = decoded ? decoded : "";
      if (value.empty() || value[0] != '/' || value.compare(0, folder.size() + 1, folder + "/") == 0) continue;
      if (stat(value.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // A scene may name any file: only those the node may hand out travel.
      if (!TDAssetPathAllowed(value, allowedFolders)) continue;
      std::string& copy = copies[value];
      if (copy.empty()) {
        // The copy is named after the image itself, so that one name never
        // stands for two images of one file name in the frames of a job: a
        // queue that has a file of that name and size does not take it again.
        const std::string tag = DETextureCache::SourceTag(value.c_str());
        const std::string file = value.substr(value.find_last_of('/') + 1);
        // An image's name may use (nearly) all the room a folder gives a
        // name: with the tag before it no folder would take the copy, and
        // the frame could never be exported. Such a name is cut (never
        // inside a character) before its extension, so that the copy is
        // still read as the kind of picture it is; the tag still tells the
        // images apart.
        const size_t dot = file.find_last_of('.');
        auto named = [&](const std::string& before) {
          const size_t extension = dot == std::string::npos || dot == 0 ? 0 : file.size() - dot;
          if (extension > 0 && before.size() + extension < NAME_MAX)
            return before + CutFileNameToFit(file.substr(0, dot), before.size() + extension) + file.substr(dot);
          return before + CutFileNameToFit(file, before.size());
        };
        std::string name = named(tag);
        for (int k = 1; owners.count(name) && owners[name] != value; ++k) name = named(std::to_string(k) + "_" + tag);
        owners[name] = value;
        const std::string target = folder + "/" + name;
        // A frame whose image did not travel would render without it.
        if (!CopyFile(value, target)) {
          fprintf(stderr, "TDRender: cannot copy the image %s into %s; the frame is not exported.\n",
                  value.c_str(), folder.c_str());
          return false;
        }
        copy = target;
      }
      n->SetAtt(attribute, copy.c_str());
      changed = true;
    }
  }
  if (!changed) return true;
  const std::string partial = std::string(descriptionPath) + ".images";
  {
    CPB_FileSpec file(partial.c_str(), true);
    if (!tree->Save(&file, document, 0)) {
      unlink(partial.c_str());
      return false;
    }
  }
  return RenameReplacing(BString(partial.c_str()), BString(descriptionPath));
}

bool TDConvertedTexturesPresent(const char* descriptionPath, const char* cacheFolder, std::string* missing) {
  std::unique_ptr<CXML_Tree> tree(CPB_ReadXMLFile(descriptionPath));
  if (!tree || !tree->Root() || !tree->Root()->GetFirstChildNode()) {
    if (missing) *missing = descriptionPath ? descriptionPath : "";
    return false;
  }
  IXML_TreeNode* document = tree->Root()->GetFirstChildNode();
  const std::string folder = std::string(cacheFolder) + "/";
  unsigned depth = 0;
  for (IXML_TreeNode* n = document; n; n = n->GetNextNode(document, &depth)) {
    if (n->GetHandlerType() != kXMLElementNode) continue;
    const char* tag = n->GetText().GetText();
    if (!tag || (strcmp(tag, "path") != 0 && strcmp(tag, "theString") != 0)) continue;
    char* value = nullptr;
    if (!n->GetAttValue("val", &value) || !value || strncmp(value, folder.c_str(), folder.size()) != 0) continue;
    struct stat st;
    if (stat(value, &st) == 0 && S_ISREG(st.st_mode)) continue;
    if (missing) *missing = value;
    return false;
  }
  return true;
}

bool TDTileFileUsable(const char* path, std::string* why) {
  const std::string file(path ? path : "");
  struct stat st;
  if (file.empty()) {
    *why = "no tile file is named";
    return false;
  }
  if (stat(file.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    *why = "cannot write the tile file " + file + (S_ISDIR(st.st_mode) ? ": it is a folder" : ": it is a pipe");
    return false;
  }
  const size_t slash = file.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : file.substr(0, slash);
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = "cannot write the tile file " + file + ": the folder " + folder + " does not exist";
    return false;
  }
  return true;
}

// --- callbacks ------------------------------------------------------------------

int TDRenderBlitProc(TDBucketInfo* info) {
  if (!info || cancelledRender) return 0;
  std::lock_guard<std::mutex> progress(sProgressMutex);
  sBucketSize = static_cast<int>(info->bucketSize);
  sNumbBuckets = info->bucketCount;
  sPctDone = info->percentDone > 100.0f ? 100.0f : info->percentDone;
  sBucketNum = info->bucketIndex - 1;
  return 0;
}

int HaloriftStatusProc(float fraction, const char* text, int tile) {
  {
    std::lock_guard<std::mutex> progress(sProgressMutex);
    sPctDone = fraction * 100.0f;
    sBucketNum = tile;
  }
  TDSetStatusString(text);
  return 0;
}

int TDKesmireInterfaceCancelProc(void*, float) { return 0; }

bool TDPathTracerCancelProc() { return sCancelRendering; }

int TDKesmireInterfaceMessageProc(char*) { return 0; }

bool emptyTextureLookupProc(void*, const double&, const double&, const double&, const double&, float&, float&,
                            float&) {
  return true;
}

void* emptyTextureLoadProc(const char*) { return nullptr; }

bool emptyTextureUnloadProc(void*) { return true; }

// --- parse mode -------------------------------------------------------------------

int GenerateXMLFromDravoFile(TDInterface* iface, int argc, char** argv) {
  if (!iface) return kTDNoInterface;
  const TDRenderNodeSettings& settings = TDRenderNodeConfig();
  TDClearAssetsReady();
  std::unique_ptr<TDDravoSDKInstance> sdk(settings.makeSDKInstance ? settings.makeSDKInstance()
                                                                    : new TDDravoSDKInstance());

  TDRenderServerThread* server = StartServer(settings.parsePort, 1);
  if (!server) return kTDParseServerFailed;
  iface->SetTextureCallbacks(emptyTextureLookupProc, emptyTextureLoadProc, emptyTextureUnloadProc);

  ParseJob job;
  job.iface = iface;
  job.server = server;
  job.sdk = sdk.get();
  job.width = 512;
  job.height = 512;
  BString appFolder, sceneFile;
  if (argc >= 4) {
    appFolder = argv[1];
    sceneFile = argv[2];
    job.outFolder = argv[3];
    if (argc >= 6) {
      job.width = atoi(argv[4]);
      job.height = atoi(argv[5]);
    }
  } else {
    appFolder = kDefaultAppFolder;
    sceneFile = Joined(TempFolder(), "Untitled.dv3");
    job.outFolder = TempFolder();
  }
  // The output folder is the node's temporary folder too: the converted
  // textures of the job go into its "DravoTextureCache", beside the
  // descriptions that name them, where the render node that renders them
  // (given the same folder as its temporary folder) reads them.
  if (argc >= 4) DvrUniverse::SetDravoTempPath(job.outFolder.c_str());
  // A scene larger than the memory there is opens no scene.
  bool outOfMemory = false;
  try {
    sdk->BeginDravoSDK(appFolder.c_str(), sceneFile.c_str());
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  DvrHalorift::Init();
  if (outOfMemory || !sdk->HasScene()) {
    const BString problem = outOfMemory ? BString("out of memory") : sdk->OpenProblem();
    const std::string reason = std::string("cannot open the scene ") + sceneFile.c_str() +
                               (problem.empty() ? std::string() : std::string(": ") + problem.c_str());
    fprintf(stderr, "TDRender: %s.\n", reason.c_str());
    fflush(stderr);
    // Every frame asked for fails with the reason; the caller following
    // "AssetsReady" gets a short while to learn it before the node goes.
    TDPublishFrameFailure(0, BString(reason.c_str()));
    for (int i = 0; i < settings.noScenePolls && !TDFrameFailureSeen() && !sQueueEntryDone; ++i)
      BThread::Sleep(settings.parsePollMs);
    StopServer(server);
    return kTDNoScene;
  }
  job.renderer = sdk->RenderEngine();
  BPath(sceneFile.c_str(), BPath::kPosixPath, nullptr).GetFileName(&job.sceneName, false);

  // Texture files may be handed out from the content root, the scene's
  // folder, the output folder and the node's temporary folder.
  BString sceneFolder;
  BPath(sceneFile.c_str(), BPath::kPosixPath, nullptr).GetFolderFullPath(&sceneFolder);
  for (const BString& folder : {BString(BPath(appFolder.c_str(), BPath::kPosixPath, nullptr).GetFullPath()),
                                sceneFolder, BString(BPath(job.outFolder.c_str(), BPath::kPosixPath, nullptr).GetFullPath()),
                                TempFolder(), BString(DvrUniverse::DravoTempPath())}) {
    if (!folder.empty()) job.allowedFolders.push_back(folder.c_str());
  }

  while (!sQueueEntryDone) {
    bool done = false;
    for (;;) {
      done = sQueueEntryDone;
      if (sNewFrameRequest || done) break;
      BThread::Sleep(settings.parsePollMs);
    }
    unsigned long ticket = 0;
    int frame = TDTakeFrameRequest(&ticket);
    if (done) break;
    try {
      ServeFrame(job, frame, ticket);
    } catch (const std::bad_alloc&) {
      // Past the export, only the frame's file names and lists are left to
      // make: the frame fails all the same, and the node stays.
      const std::string why = "frame " + std::to_string(frame + 1) + " was not exported: out of memory";
      fprintf(stderr, "TDRender: %s.\n", why.c_str());
      fflush(stderr);
      TDPublishFrameFailure(ticket, BString(why.c_str()));
    }
  }

  sdk->End();
  sdk.reset();
  StopServer(server);
  return kTDRenderOk;
}

// --- render mode ------------------------------------------------------------------

int RenderFromXMLFile(TDInterface* iface, int argc, char** argv) {
  if (!iface) return kTDRenderFailed;
  const TDRenderNodeSettings& settings = TDRenderNodeConfig();
  std::string portText = "4414";
  std::string description = Joined(TempFolder(), "tdRender.xml").c_str();
  snprintf(tileFileName, sizeof tileFileName, "%s", Joined(TempFolder(), "tdRender.exr").c_str());

  if (argc > 1) portText = argv[1];
  if (argc > 2) description = argv[2];
  if (argc > 3) {
    // A cut path would name another file.
    if (strlen(argv[3]) >= sizeof tileFileName) {
      fprintf(stderr, "TDRender: the tile file path is too long.\n");
      return kTDBadArguments;
    }
    snprintf(tileFileName, sizeof tileFileName, "%s", argv[3]);
  }
  if (argc > 4) DvrUniverse::SetDravoTempPath(argv[4]);
  if (argc <= 1) sGoodToGo = true;
  if (portText.size() > 31 || description.size() > 1023) {
    fprintf(stderr, "TDRender: the port or the render description path is too long.\n");
    return kTDBadArguments;
  }

  // An empty port or a lone sign holds no number: no server.
  long port = 0;
  if (portText.find_first_of("0123456789") != std::string::npos) port = strtol(portText.c_str(), nullptr, 10);
  if (port < 0 || port > 65535) {
    fprintf(stderr, "TDRender: %s is not a port.\n", portText.c_str());
    return kTDServerFailed;
  }

  // A tile file that cannot be made is known before anything renders.
  std::string tileProblem;
  if (!TDTileFileUsable(tileFileName, &tileProblem)) {
    fprintf(stderr, "TDRender: %s.\n", tileProblem.c_str());
    return kTDBadTileFile;
  }
  // Nor is the description itself, under its own name or another of the
  // same file: the render would write its picture over what it renders.
  struct stat tileInfo, descriptionInfo;
  if (stat(tileFileName, &tileInfo) == 0 && stat(description.c_str(), &descriptionInfo) == 0 &&
      tileInfo.st_dev == descriptionInfo.st_dev && tileInfo.st_ino == descriptionInfo.st_ino) {
    fprintf(stderr, "TDRender: cannot write the tile file %s: it is the render description %s.\n", tileFileName,
            description.c_str());
    return kTDBadTileFile;
  }

  iface->UseDravoScene(nullptr, TDInterface::kRenderDescription);
  TDRenderServerThread* server = nullptr;
  if (port != 0) {
    server = StartServer(static_cast<int>(port), 0);
    if (!server) return kTDServerFailed;
  } else {
    sGoodToGo = true;
    sNotifiedCompletion = true;
  }

  if (!BPath(description.c_str(), BPath::kPosixPath, nullptr).FileExists()) {
    printf("Could not open file %s\n.", description.c_str());
    fflush(stdout);
    StopServer(server);
    return kTDMissingDescription;
  }

  if (TDIsPipe(description.c_str())) {
    fprintf(stderr, "TDRender: cannot load the render description %s: it is a pipe, not a file.\n",
            description.c_str());
    StopServer(server);
    return kTDRenderFailed;
  }
  std::vector<char> path(description.begin(), description.end());
  path.push_back('\0');
  const bool pathTracer = TDIsPathTracerDescription(description.c_str());
  if (!pathTracer) {
    int loaded = -1;
    bool outOfMemory = false;
    try {
      loaded = iface->LoadFromXML(path.data(), tileFileName);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
    if (loaded != 0) {
      fprintf(stderr, "TDRender: cannot load the render description %s%s.\n", description.c_str(),
              outOfMemory ? ": out of memory" : "");
      StopServer(server);
      return kTDRenderFailed;
    }
    iface->SetBucketDrawCallback(TDRenderBlitProc);
    if (iface->GetWidth() < 1 || iface->GetHeight() < 1) {
      fprintf(stderr, "TDRender: the render description %s gives no image size.\n", description.c_str());
      StopServer(server);
      return kTDNoImageSize;
    }
    // The loaded world is in place: from here a cancel can go to the
    // interface (one that came before goes now). A path-tracer render has
    // no world in it: it asks for the cancel itself.
    if (server) server->SetInterface(iface);
  }

  WaitForOrCancel(sGoodToGo, settings.goForItPolls);
  // Cancelled before it was released (or as it was): nothing is rendered.
  if (sCancelRendering) return EndCancelled(server, description, " before it began");
  int rendered = -1;
  // A render that runs out of memory fails as any other failed render: the
  // caller following "PercentDone" is told why, and the node ends with its
  // failure status.
  bool outOfMemory = false;
  try {
    if (pathTracer)
      // A cancel reaches the path tracer through its own cancel checks: it
      // has no world for the server thread to hand the cancel to.
      rendered = settings.renderPathTracer
                     ? settings.renderPathTracer(path.data(), tileFileName, HaloriftStatusProc, TDPathTracerCancelProc)
                     : DvrHalorift::RenderSceneFromXML(path.data(), tileFileName, HaloriftStatusProc,
                                                       TDPathTracerCancelProc);
    else
      rendered = iface->RenderFrame();
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
    rendered = -1;
  }
  // A cancel that came while rendering leaves a picture that may lack
  // buckets or tiles (an engine that rendered on regardless included): it is
  // not a finished render.
  if (sCancelRendering) return EndCancelled(server, description, "");
  // Any other failure ends the node as soon as a "PercentDone" caller has
  // been told.
  const bool ok = rendered == 0;
  if (!ok) {
    const std::string reason = outOfMemory                 ? std::string("out of memory")
                               : !pathTracer               ? iface->RenderFailure()
                               : settings.renderPathTracer ? std::string()
                                                           : std::string(DvrHalorift::LastRenderFailure());
    fprintf(stderr, "TDRender: rendering %s failed (result %d)%s%s.\n", description.c_str(), rendered,
            reason.empty() ? "" : ": ", reason.c_str());
    fflush(stderr);
    // The caller following "PercentDone" learns of the failure and why
    // before the node goes.
    TDSetStatusString(("Render failed" + (reason.empty() ? std::string() : ": " + reason)).c_str());
    sRenderFailed = true;
    sIsFinished = true;
    WaitForOrCancel(sNotifiedCompletion, settings.completionPolls);
    StopServer(server);
    return kTDRenderFailed;
  }
  sIsFinished = true;
  // A cancel that comes while the finish waits to be seen leaves the
  // picture whole.
  WaitForOrCancel(sNotifiedCompletion, settings.completionPolls);
  StopServer(server);
  return kTDRenderOk;
}

// --- the program --------------------------------------------------------------------

int TDRenderMain(int argc, char** argv, TDInterface* (*create)(), void (*destroy)(TDInterface*)) {
  sGoodToGo = false;
  BInitCocoa();
  BThread::BThreadsStartup();
  PlatformBasics_Create();
  TDInterface* iface = create ? create() : nullptr;
  if (!iface) {
    fprintf(stderr, "TDRender: the render interface cannot be created.\n");
    PlatformBasics_Destroy();
    BThread::BThreadsShutdown();
    BFinishCocoa();
    return -1;
  }
  BMediaPluginManager::LoadPlugins(nullptr, nullptr, 0, BMediaPluginManager::DefaultLocalizationProc);
  BPath::UseAppGroupForTempFolder(kAppGroup);

  int result;
  if (argc > 1 && TDSelectsRenderMode(argv[1]))
    result = RenderFromXMLFile(iface, argc, argv);
  else
    result = GenerateXMLFromDravoFile(iface, argc, argv);

  PlatformBasics_Destroy();
  BThread::BThreadsShutdown();
  if (destroy) destroy(iface);
  BFinishCocoa();
  return result;
}
