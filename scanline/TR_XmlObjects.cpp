// The objects file beside the render-state document, and the naming,
// writing and loading of a whole render state.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CXML_Tree.h"
#include "CPB_FileSpec.h"
#include "TR_Objects.h"
#include "TR_Platform.h"
#include "TR_Ray.h"
#include "TR_Ri.h"
#include "TR_Stores.h"
#include "TR_World.h"
#include "TR_Xml.h"

char sXmlFilename[kTRXmlFileNameSize];
char sObjFilename[kTRXmlFileNameSize];

namespace {

enum { kBufferSize = 1 << 20, kCVBytes = 108, kPolyCVBytes = 56, kCurveBytes = 120 };

FILE* sObjFile = nullptr;
uint8_t* sBuffer = nullptr;
size_t sBufferIndex = 0;
long sBytesLeft = 0;  // unread bytes of the objects file being read

// The objects file of a world that writes its objects as they are made
// (TR_XmlBeginObjectsStream): the world, the objects already written and
// whether a write failed.
TR_World* sStreamWorld = nullptr;
int sStreamed = 0;
bool sStreamFailed = false;
char sStreamFilename[kTRXmlFileNameSize];

// A polygon call of a streamed world whose object followed it alone in the
// file: its key and where its object ends.
struct PolygonCall {
  uint64_t key;
  uint64_t end;
};

// What of a world beside its calls decides the objects its polygon calls
// make: the camera (projection, screen, clipping, depth of field), the
// culling and the filter's widening of it, the eye split, the display mode
// and the motion block.
struct WorldState {
  bool hasCamera = false;
  TR_Camera camera;
  uint8_t frustumCulling = 0;
  float filterWidth[2] = {0, 0};
  float eyeSplit = 0;
  int32_t displayMode = 0;
  int32_t motionSamples = 0;
};

void takeState(TR_World const* world, WorldState& state) {
  state.hasCamera = world->camera != nullptr;
  if (world->camera)
    memcpy(&state.camera, world->camera, sizeof(TR_Camera));
  else
    memset(&state.camera, 0, sizeof(TR_Camera));
  state.frustumCulling = world->frustumCulling;
  memcpy(state.filterWidth, world->filterWidth, sizeof(state.filterWidth));
  state.eyeSplit = world->eyeSplit;
  state.displayMode = world->displayMode;
  state.motionSamples = world->motionSamples;
}

// Byte for byte: a value the same in another spelling (0 and -0) counts as
// a difference, which only costs the reuse.
bool sameState(TR_World const* world, WorldState const& state) {
  if ((world->camera != nullptr) != state.hasCamera) return false;
  if (world->camera && memcmp(world->camera, &state.camera, sizeof(TR_Camera)) != 0) return false;
  return world->frustumCulling == state.frustumCulling &&
         memcmp(world->filterWidth, state.filterWidth, sizeof(state.filterWidth)) == 0 &&
         memcmp(&world->eyeSplit, &state.eyeSplit, sizeof(float)) == 0 && world->displayMode == state.displayMode &&
         world->motionSamples == state.motionSamples;
}

// The objects file the last streamed world wrote whole. The worlds of one
// frame often write the same bytes (a pre-pass and the frame see the same
// objects from the same camera): a streamed world compares what it makes
// with that file instead of writing it, and when the two end equal its
// file is made a second name of that one. At the first difference the
// equal part is copied from that file and the world writes on as usual.
// Writing a quarter of a gigabyte costs as many fresh page-cache pages;
// comparing reads pages already there.
struct Reference {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  // The polygon calls that made the file's first objects, one object each,
  // in the state the world had; none when its first objects were others.
  bool hasCalls = false;
  WorldState state;
  std::vector<PolygonCall> calls;
};
Reference sReference;
bool sHaveReference = false;
int sReferenceFd = -1;        // open while a stream is compared with it
uint8_t* sCompare = nullptr;  // the reference's bytes for one buffer
off_t sMatched = 0;           // bytes of the stream equal to the reference's first ones, not written yet
// Whether the stream is still equal to the reference. Whoever writes the
// buffers (the writer thread while it has one) clears it at the first
// difference; the reference stays open until the thread that began the
// comparison ends it, after waiting for the writer.
bool sComparing = false;

// Bytes of the stream before the write buffer's (handed to the writer,
// written, compared, or the reference's taken for calls that made nothing).
uint64_t sFlushed = 0;
uint64_t streamPosition();

// The polygon calls of the stream, for when its file becomes the reference:
// kept while each call's object follows it alone and the state stays the
// one the world began with.
bool sLogging = false;
WorldState sState;
std::vector<PolygonCall> sCalls;
bool sPending = false;  // the last call's entry waits for its object to be written
uint64_t sPendingKey = 0;
bool sPolygonMade = false;  // the last polygon call made an object, numbered sPolygonId
int sPolygonId = 0;

// While the stream's polygon calls are the reference's, in order: nothing
// is made or written, and the reference's bytes up to sReplayEnd stand for
// the stream's. The first call that differs (or any object made otherwise)
// ends it: the stream is then those bytes, equal to the reference's, and
// goes on being compared from there.
bool sReplaying = false;
size_t sReplayIndex = 0;
uint64_t sReplayEnd = 0;
int sReused = 0;

void noteWriteError(char const* doing, char const* path, int error);

// The render-state file and the objects file named after a description's
// path (its ".xml" dropped). A name too long to be a path names neither
// (and says so): cut, it would name other files, in another folder even.
void nameFiles(char const* name) {
  std::string base(name);
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos && (base.compare(dot + 1, std::string::npos, "xml") == 0 ||
                                   base.compare(dot + 1, std::string::npos, "XML") == 0))
    base.resize(dot);
  if (base.size() + strlen(".objs") >= sizeof(sObjFilename)) {
    sObjFilename[0] = sXmlFilename[0] = 0;
    noteWriteError("naming", name, ENAMETOOLONG);
    return;
  }
  snprintf(sObjFilename, sizeof(sObjFilename), "%s.objs", base.c_str());
  snprintf(sXmlFilename, sizeof(sXmlFilename), "%s.xml", base.c_str());
}

// ---- Folder limits of the running load ----

struct LoadLimits {
  bool active = false;
  std::string writeFolder;
  std::vector<std::string> readFolders;
};
LoadLimits sLimits;
std::string sLastError;
// The first failure of a description's writing since the last clear: what
// was done, to which file, and the system's reason.
std::string sWriteError;

void noteWriteError(char const* doing, char const* path, int error) {
  if (!sWriteError.empty()) return;
  sWriteError = std::string(doing) + " " + (path ? path : "") + ": " + (error != 0 ? strerror(error) : "failed");
}

std::string resolvedFolder(char const* folder) {
  if (!folder || !folder[0]) return std::string();
  char buffer[PATH_MAX];
  if (!realpath(folder, buffer)) return std::string();
  std::string resolved(buffer);
  if (resolved.empty() || resolved.back() != '/') resolved += '/';
  return resolved;
}

bool startsWith(std::string const& text, std::string const& prefix) {
  return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

// The real path of a file that may not exist yet: its folder resolved, its
// name kept; empty when the folder does not resolve or the name is no name.
std::string resolvedTarget(char const* path) {
  char buffer[PATH_MAX];
  if (realpath(path, buffer)) return buffer;
  std::string text(path);
  const size_t slash = text.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : text.substr(0, slash));
  const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::string();
  struct stat info;
  if (lstat(path, &info) == 0) return std::string();  // a dangling link
  const std::string resolved = resolvedFolder(folder.c_str());
  return resolved.empty() ? std::string() : resolved + name;
}

// ---- Comparing with the last streamed file ----

bool stopWriter();

// What writes the buffers (the writer thread, or the world's when it has
// none) notes its first failure here, under the name the file was opened
// with: the world may name its next files meanwhile. The world takes it
// into the description's failure once the writer has no buffer.
std::string sBlockFilename;
std::string sBlockError;
// The objects file last opened for writing since a render state was last
// written whole: its earlier content is gone.
std::string sReplacedObjects;

void noteBlockError(char const* doing, char const* path, int error) {
  if (!sBlockError.empty()) return;
  sBlockError = std::string(doing) + " " + (path ? path : "") + ": " + (error != 0 ? strerror(error) : "failed");
}

void takeBlockError() {
  if (sBlockError.empty()) return;
  if (sWriteError.empty()) sWriteError.swap(sBlockError);
  sBlockError.clear();
}

// Reads up to size bytes at offset; fewer only at the end of the file, -1
// on an error.
ssize_t readAt(int fd, uint8_t* data, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, data + done, size - done, offset + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += size_t(n);
  }
  return ssize_t(done);
}

bool sameFile(struct stat const& info, Reference const& reference) {
  return S_ISREG(info.st_mode) && info.st_dev == reference.device && info.st_ino == reference.inode &&
         info.st_size == reference.size && info.st_mtim.tv_sec == reference.modified.tv_sec &&
         info.st_mtim.tv_nsec == reference.modified.tv_nsec;
}

// Only once the writer has no buffer: the replay and the stream's failure
// are the world's, and the reference may be in the writer's hands.
void endComparing() {
  // Calls that made nothing stand on the reference's bytes: without it the
  // stream has lost them.
  if (sReplaying && sReplayIndex > 0) sStreamFailed = true;
  sReplaying = false;
  if (sReferenceFd >= 0) close(sReferenceFd);
  sReferenceFd = -1;
  free(sCompare);
  sCompare = nullptr;
  sMatched = 0;
  sComparing = false;
}

void forgetReference() {
  stopWriter();
  endComparing();
  sHaveReference = false;
  sReference = Reference();
}

// The file just written whole becomes the one the next stream compares with.
// With calls, the stream's polygon calls go with it.
void rememberReference(char const* path, bool withCalls = false) {
  forgetReference();
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return;
  sReference.path = path;
  sReference.device = info.st_dev;
  sReference.inode = info.st_ino;
  sReference.size = info.st_size;
  sReference.modified = info.st_mtim;
  if (withCalls) {
    sReference.hasCalls = true;
    sReference.state = sState;
    sReference.calls.swap(sCalls);
  }
  sHaveReference = true;
}

// Ends the stream's reuse of the reference: its bytes so far are the
// reference's first sReplayEnd, and its calls so far the reference's first
// ones, which the stream takes over (the reference is only compared with
// from here on).
void endReplay() {
  if (!sReplaying) return;
  sReplaying = false;
  sMatched = off_t(sReplayEnd);
  sFlushed = sReplayEnd;
  if (sLogging) {
    sCalls.swap(sReference.calls);
    sCalls.resize(sReplayIndex);
  }
  std::vector<PolygonCall>().swap(sReference.calls);
  sReference.hasCalls = false;
}

// The entry of the last polygon call, now that the objects made since are
// written: kept when its object was the only one.
void closeEntry(bool alone) {
  if (!sPending) return;
  sPending = false;
  if (sLogging && alone)
    sCalls.push_back(PolygonCall{sPendingKey, streamPosition()});
  else
    sLogging = false;
}

// Whether the objects held are the last polygon call's one object alone.
bool onlyThePolygonsObject(TR_ObjectStore const* store) {
  return sPolygonMade && store && store->count == 1 && store->array[0]->objectId == sPolygonId;
}

void stopLogging() {
  sLogging = false;
  sPending = false;
  sPolygonMade = false;
  std::vector<PolygonCall>().swap(sCalls);
}

// Begins comparing the stream about to be written to target with the
// remembered file, when that file is still the one written and is not the
// target itself.
void beginComparing(char const* target) {
  endComparing();
  if (!sHaveReference) return;
  const int fd = open(sReference.path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info, other;
  const bool usable = fd >= 0 && fstat(fd, &info) == 0 && sameFile(info, sReference) &&
                      !(stat(target, &other) == 0 && other.st_dev == info.st_dev && other.st_ino == info.st_ino);
  sCompare = usable ? static_cast<uint8_t*>(malloc(kBufferSize)) : nullptr;
  if (!sCompare) {
    if (fd >= 0) close(fd);
    forgetReference();
    return;
  }
  sReferenceFd = fd;
  sMatched = 0;
  sComparing = true;
}

// Stops comparing: the equal part so far goes into the file from the
// remembered one. False when it could not be read or written.
bool writeMatchedPart() {
  bool ok = true;
  for (off_t at = 0; ok && at < sMatched;) {
    const size_t part = size_t(std::min<off_t>(kBufferSize, sMatched - at));
    errno = 0;
    if (readAt(sReferenceFd, sCompare, part, at) != ssize_t(part)) {
      noteBlockError("reading", sReference.path.c_str(), errno);
      ok = false;
    } else if (fwrite(sCompare, 1, part, sObjFile) != part) {
      noteBlockError("writing", sBlockFilename.c_str(), errno);
      ok = false;
    }
    at += off_t(part);
  }
  sComparing = false;
  sMatched = 0;
  return ok;
}

// Whether the next bytes of the stream are the remembered file's next ones.
bool matchesReference(uint8_t const* data, size_t bytes) {
  if (sMatched + off_t(bytes) > sReference.size) return false;
  return readAt(sReferenceFd, sCompare, bytes, sMatched) == ssize_t(bytes) && memcmp(sCompare, data, bytes) == 0;
}

// At the close of a stream still equal to the remembered file: its name
// becomes a second name of that file when the two are the same length
// (a link made beside it and renamed over it); else the equal part is
// written. False when neither could be done.
bool finishComparing() {
  struct stat info;
  if (sMatched == sReference.size && stat(sReference.path.c_str(), &info) == 0 && sameFile(info, sReference)) {
    const std::string temporary = std::string(sObjFilename) + ".share";
    unlink(temporary.c_str());
    if (link(sReference.path.c_str(), temporary.c_str()) == 0) {
      if (rename(temporary.c_str(), sObjFilename) == 0) {
        endComparing();
        return true;
      }
      unlink(temporary.c_str());
    }
  }
  return writeMatchedPart();
}

// ---- Buffered writing ----

// One full buffer into the file (or compared with the remembered file);
// false when it failed.
bool writeBlock(uint8_t const* data, size_t bytes) {
  if (sComparing) {
    if (matchesReference(data, bytes)) {
      sMatched += off_t(bytes);
      return true;
    }
    if (!writeMatchedPart()) return false;
  }
  errno = 0;
  if (fwrite(data, 1, bytes, sObjFile) == bytes) return true;
  noteBlockError("writing", sBlockFilename.c_str(), errno);
  return false;
}

// Full buffers are written by a thread of their own while the next one
// fills: handing the file fresh page-cache pages is most of a big write's
// time, and the world goes on being made meanwhile. Only the writer touches
// the file and the comparison while a buffer is with it; everything else
// waits for it first.
struct Writer {
  std::mutex lock;
  std::condition_variable wake, idle;
  std::thread thread;
  bool running = false;
  uint8_t const* block = nullptr;
  size_t bytes = 0;
  bool pending = false, stop = false, failed = false;
};
// Never destroyed: a process that ends with a file open must not end on
// a running thread's destructor.
Writer& sWriter = *new Writer;
uint8_t* sSpare = nullptr;  // the buffer the writer has, or the next one

void writerLoop() {
  std::unique_lock<std::mutex> hold(sWriter.lock);
  for (;;) {
    sWriter.wake.wait(hold, [] { return sWriter.pending || sWriter.stop; });
    if (!sWriter.pending) return;
    uint8_t const* block = sWriter.block;
    const size_t bytes = sWriter.bytes;
    const bool skip = sWriter.failed;
    hold.unlock();
    const bool ok = skip || writeBlock(block, bytes);
    hold.lock();
    if (!ok) sWriter.failed = true;
    sWriter.pending = false;
    sWriter.idle.notify_all();
  }
}

void startWriter() {
  sWriter.pending = sWriter.stop = sWriter.failed = false;
  try {
    sWriter.thread = std::thread(writerLoop);
    sWriter.running = true;
  } catch (std::system_error const&) {
    sWriter.running = false;  // written in turn, then
  }
}

// Waits for the buffer the writer has; false when any it had failed.
bool waitWriter() {
  if (sWriter.running) {
    std::unique_lock<std::mutex> hold(sWriter.lock);
    sWriter.idle.wait(hold, [] { return !sWriter.pending; });
  }
  takeBlockError();
  return !sWriter.failed;
}

// Ends the writer after its last buffer; false when any buffer failed.
bool stopWriter() {
  const bool ok = waitWriter();
  if (sWriter.running) {
    {
      std::lock_guard<std::mutex> hold(sWriter.lock);
      sWriter.stop = true;
    }
    sWriter.wake.notify_all();
    sWriter.thread.join();
    sWriter.running = false;
  }
  sWriter.failed = false;
  return ok;
}

void flushBuffer() {
  if (!sObjFile || sBufferIndex == 0) return;
  const size_t wanted = sBufferIndex;
  sBufferIndex = 0;
  sFlushed += wanted;
  if (sWriter.running && sSpare) {
    if (!waitWriter()) throw TR_XmlWriteError{1};
    std::swap(sBuffer, sSpare);
    {
      std::lock_guard<std::mutex> hold(sWriter.lock);
      sWriter.block = sSpare;
      sWriter.bytes = wanted;
      sWriter.pending = true;
    }
    sWriter.wake.notify_all();
    return;
  }
  if (sWriter.failed || !writeBlock(sBuffer, wanted)) {
    takeBlockError();
    sWriter.failed = true;
    throw TR_XmlWriteError{1};
  }
}

void put(void const* data, size_t bytes) {
  if (!sObjFile || !sBuffer) return;
  if (sBufferIndex + bytes > kBufferSize) flushBuffer();
  memcpy(sBuffer + sBufferIndex, data, bytes);
  sBufferIndex += bytes;
}

uint64_t streamPosition() { return sFlushed + sBufferIndex; }

void putInt(int32_t value) { put(&value, 4); }
void putFloat(float value) { put(&value, 4); }

// ---- Checked reading ----

struct ObjectReadError {
  char const* what;
};

void get(void* data, size_t bytes) {
  if (!sObjFile || long(bytes) > sBytesLeft || fread(data, 1, bytes, sObjFile) != bytes)
    throw ObjectReadError{"the objects file ends inside it"};
  sBytesLeft -= long(bytes);
}

int32_t getInt() {
  int32_t value;
  get(&value, 4);
  return value;
}

float getFloat() {
  float value;
  get(&value, 4);
  return value;
}

int objectKind(TR_Object* object) {
  if (object->boundFunc == TR_smoothPolygon_bound) return 1;
  if (object->boundFunc == TR_polygon_bound) return 2;
  if (object->boundFunc == TR_pointsPolygons_bound) return 3;
  if (object->boundFunc == TR_curves_bound) return 4;
  if (object->boundFunc == TR_patchMesh_bound) return 5;
  return 2;
}

void setKindOperations(TR_Object* object, int kind) {
  switch (kind) {
    case 1:
      object->boundFunc = TR_smoothPolygon_bound;
      object->areaFunc = TR_smoothPolygon_area;
      object->splitFunc = TR_smoothPolygon_split;
      object->diceFunc = TR_smoothPolygon_dice;
      break;
    case 2:
      object->boundFunc = TR_polygon_bound;
      object->areaFunc = TR_polygon_area;
      object->splitFunc = TR_polygon_split;
      object->diceFunc = TR_polygon_dice;
      break;
    case 3:
      object->boundFunc = TR_pointsPolygons_bound;
      object->areaFunc = TR_pointsPolygons_area;
      object->splitFunc = TR_pointsPolygons_split;
      object->diceFunc = TR_pointsPolygons_dice;
      object->freeFunc = TR_pointsPolygons_free;
      break;
    case 4:
      object->boundFunc = TR_curves_bound;
      object->areaFunc = TR_curves_area;
      object->splitFunc = TR_curves_split;
      object->diceFunc = TR_curves_dice;
      object->freeFunc = TR_curves_free;
      break;
    default:
      object->boundFunc = TR_patchMesh_bound;
      object->areaFunc = TR_patchMesh_area;
      object->splitFunc = TR_patchMesh_split;
      object->diceFunc = TR_patchMesh_dice;
      object->freeFunc = TR_patchMesh_free;
      break;
  }
}

void writeCV(TR_CV const& cv) {
  // On file: P, N, st, Pref, the three further values, the two last ones
  // and the width.
  float values[27];
  float* out = values;
  auto add = [&out](float const* v, int n) {
    memcpy(out, v, sizeof(float) * size_t(n));
    out += n;
  };
  add(cv.P, 3);
  add(cv.N, 3);
  const float st[2] = {cv.s, cv.t};
  add(st, 2);
  add(cv.PRef, 3);
  add(cv.Ng, 3);
  add(cv.NgOrig, 3);
  add(cv.screenP, 3);
  add(cv.Ci, 3);
  add(cv.Oi, 3);
  add(&cv.shadeScalar, 1);
  put(values, sizeof(values));
}

void readCV(TR_CV& cv) {
  float values[27];
  get(values, sizeof(values));
  memset(&cv, 0, sizeof(cv));
  float const* in = values;
  auto take = [&in](float* v, int n) {
    memcpy(v, in, sizeof(float) * size_t(n));
    in += n;
  };
  take(cv.P, 3);
  take(cv.N, 3);
  cv.s = in[0];
  cv.t = in[1];
  in += 2;
  take(cv.PRef, 3);
  take(cv.Ng, 3);
  take(cv.NgOrig, 3);
  take(cv.screenP, 3);
  take(cv.Ci, 3);
  take(cv.Oi, 3);
  take(&cv.shadeScalar, 1);
}

// The flag pass: presence bits follow the object's fields.
void updateFlags(TR_Object* object) {
  int32_t flags = object->flags;
  if (object->hasOptionalPair) flags |= 0x200;
  if (object->motionSamples != 1) flags |= 0x400;
  if (object->screenMoveFactor != 1.0f) flags |= 0x800;
  if (object->dofFactor != 1.0f) flags |= 0x1000;
  if (!object->grids && (!(flags & TR_OBJ_POLY_DATA) || !object->primData)) flags &= ~TR_OBJ_POLY_DATA;
  object->flags = flags;
}

void writeRecord(TR_Object* object) {
  const int32_t flags = object->flags;
  putInt(flags);
  putInt(objectKind(object));
  if (flags & 0x200) {
    putFloat(object->optionalPair[0]);
    putFloat(object->optionalPair[1]);
  }
  putInt(int32_t(object->attributeIndex));
  if (flags & 0x400) putInt(object->motionSamples);
  if (flags & 0x800) putFloat(object->screenMoveFactor);
  if (flags & 0x1000) putFloat(object->dofFactor);
  const int samples = object->motionSamples > 0 ? object->motionSamples : 0;
  if (!object->grids && (flags & TR_OBJ_POLY_DATA) && object->primData) {
    // The corners are on file as they are in memory, one after the other.
    static_assert(sizeof(TR_polyCV) == kPolyCVBytes && offsetof(TR_polyCV, screenP) == 12 &&
                      offsetof(TR_polyCV, PRef) == 24 && offsetof(TR_polyCV, N) == 36 && offsetof(TR_polyCV, s) == 48 &&
                      offsetof(TR_polyCV, t) == 52,
                  "corner record layout");
    put(object->primData, size_t(4 * samples) * sizeof(TR_polyCV));
  } else if (!(flags & TR_OBJ_CULLED) && objectKind(object) != 2) {
    // A polygon without vertex blocks has no further data, as its reader
    // expects.
    for (int s = 0; s < samples; ++s) {
      TR_Grid const* grid = object->grids ? &object->grids[s] : nullptr;
      const int nu = grid && grid->cvs ? grid->nu : 0;
      const int nv = grid && grid->cvs ? grid->nv : 0;
      putInt(nu);
      putInt(nv);
      if (nu > 0 && nv > 0)
        for (int i = 0; i < nu * nv; ++i) TR_XmlWriteBinaryCV(grid->cvs[i]);
      // A curve segment follows with its segment record.
      if (objectKind(object) == 4) {
        static_assert(sizeof(TR_CurveSegment) == kCurveBytes, "segment record size");
        TR_CurveSegment blank{};
        put(object->primData ? static_cast<TR_CurveSegment const*>(object->primData) + s : &blank, kCurveBytes);
      }
    }
  }
  // The buffer goes out when it is full and when the file is closed: a
  // write call per record was about 60,000 system calls a million-polygon
  // file.
}

}  // namespace

// ---- Objects file ----

namespace {

// Opens the objects file named by sObjFilename for writing, with its write
// buffer and its header in it; false when either cannot be had.
bool OpenObjectsFileWithHeader() {
  TR_XmlCloseObjectsFile();
  // A file that is one of several names of its bytes (a pre-pass's that is
  // the frame's) is replaced, not written through.
  struct stat info;
  if (lstat(sObjFilename, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1) unlink(sObjFilename);
  errno = 0;
  sObjFile = TR_fopen(sObjFilename, "wb");
  if (!sObjFile) {
    noteWriteError("creating", sObjFilename, errno);
    return false;
  }
  sBuffer = static_cast<uint8_t*>(malloc(kBufferSize));
  sSpare = static_cast<uint8_t*>(malloc(kBufferSize));
  if (!sBuffer || !sSpare) {
    noteWriteError("writing", sObjFilename, ENOMEM);
    fclose(sObjFile);
    sObjFile = nullptr;
    free(sBuffer);
    free(sSpare);
    sBuffer = sSpare = nullptr;
    return false;
  }
  sBlockFilename = sObjFilename;
  sReplacedObjects = sObjFilename;
  sBlockError.clear();
  startWriter();
  const int32_t header[2] = {1, 0};
  memcpy(sBuffer, header, 8);
  sBufferIndex = 8;
  sFlushed = 0;
  return true;
}

}  // namespace

bool TR_XmlOpenObjectsFileForWrite(TR_World*, IXML_TreeNode* objects) {
  if (!sObjFilename[0] || !objects) return false;
  TR_XmlAddString(objects, "objectsFile", sObjFilename);
  return OpenObjectsFileWithHeader();
}

bool TR_XmlOpenObjectsFileForRead(TR_World*, IXML_TreeNode* objects, int* first, int* second) {
  if (first) *first = 0;
  if (second) *second = 0;
  if (!sObjFilename[0] || !TR_XmlFindChildNode(objects, "objectsFile")) return false;
  TR_XmlCloseObjectsFile();
  sObjFile = TR_fopen(sObjFilename, "rb");
  if (!sObjFile) return false;
  struct stat info;
  sBytesLeft = fstat(fileno(sObjFile), &info) == 0 ? long(info.st_size) : 0;
  try {
    const int a = getInt();
    const int b = getInt();
    if (first) *first = a;
    if (second) *second = b;
  } catch (ObjectReadError const&) {
  }
  return true;
}

void TR_XmlCloseObjectsFile() {
  if (!sObjFile) return;
  bool failed = false;
  if (sBuffer) {
    try {
      flushBuffer();
    } catch (TR_XmlWriteError const&) {
      failed = true;
    }
    if (!stopWriter()) failed = true;
    if (sComparing && !failed && !finishComparing()) failed = true;
    takeBlockError();
  }
  endComparing();
  // The stream's own buffer goes out first: a failure there is a write's.
  errno = 0;
  if (sBuffer && !failed && fflush(sObjFile) != 0) {
    noteWriteError("writing", sObjFilename, errno);
    failed = true;
  }
  errno = 0;
  if (fclose(sObjFile) != 0 && sBuffer) {
    noteWriteError("closing", sObjFilename, errno);
    failed = true;
  }
  sObjFile = nullptr;
  free(sBuffer);
  free(sSpare);
  sBuffer = sSpare = nullptr;
  sBufferIndex = 0;
  sFlushed = 0;
  sBytesLeft = 0;
  if (failed) throw TR_XmlWriteError{1};
}

void TR_XmlWriteBinaryCV(TR_CV const& cv) {
  if (sObjFile) writeCV(cv);
}

void TR_XmlWriteBinaryPolyCV(TR_polyCV const& cv) {
  if (!sObjFile) return;
  float values[14];
  memcpy(values, cv.P, 12);
  memcpy(values + 3, cv.screenP, 12);
  memcpy(values + 6, cv.PRef, 12);
  memcpy(values + 9, cv.N, 12);
  values[12] = cv.s;
  values[13] = cv.t;
  put(values, sizeof(values));
}

void TR_XmlAddObject(IXML_TreeNode*, TR_Object* object, int* sizeCounter) {
  if (!object) return;
  if (sizeCounter)
    updateFlags(object);
  else
    writeRecord(object);
}

void TR_XmlFillObjects(TR_World* world, IXML_TreeNode* root) {
  if (!world || !root || !world->objects) return;
  IXML_TreeNode* objects = TR_XmlAddChildNode(root, "Objects", false);
  if (!objects) return;
  TR_ObjectStore* store = world->objects;
  if (sStreamWorld == world) {
    // The objects written as they were made come first in the file; the
    // ones made since the last of them follow.
    sStreamWorld = nullptr;
    TR_XmlAddInt(objects, "numObjects", sStreamed + store->count);
    TR_XmlAddString(objects, "objectsFile", sObjFilename);
    const bool failed = sStreamFailed || !sObjFile;
    sStreamFailed = false;
    sStreamed = 0;
    // The calls that made nothing end here: the reference's bytes so far
    // are the file's, and what is held follows them.
    const bool alone = onlyThePolygonsObject(store);
    endReplay();
    try {
      if (failed) throw TR_XmlWriteError{1};
      int size = 0;
      for (int i = 0; i < store->count; ++i) TR_XmlAddObject(objects, store->array[i], &size);
      for (int i = 0; i < store->count; ++i) TR_XmlAddObject(objects, store->array[i], nullptr);
      closeEntry(alone);
    } catch (...) {
      stopLogging();
      forgetReference();
      try {
        TR_XmlCloseObjectsFile();
      } catch (...) {
      }
      throw TR_XmlWriteError{1};
    }
    try {
      TR_XmlCloseObjectsFile();
    } catch (...) {
      stopLogging();
      forgetReference();
      throw;
    }
    rememberReference(sObjFilename, sLogging);
    stopLogging();
    return;
  }
  TR_XmlAddInt(objects, "numObjects", store->count);
  // A description whose objects file cannot be made is no description.
  if (!TR_XmlOpenObjectsFileForWrite(world, objects)) {
    if (sObjFilename[0]) throw TR_XmlWriteError{1};
    return;
  }
  try {
    int size = 0;
    for (int i = 0; i < store->count; ++i) TR_XmlAddObject(objects, store->array[i], &size);
    for (int i = 0; i < store->count; ++i) TR_XmlAddObject(objects, store->array[i], nullptr);
  } catch (...) {
    try {
      TR_XmlCloseObjectsFile();
    } catch (...) {
    }
    throw TR_XmlWriteError{1};
  }
  TR_XmlCloseObjectsFile();
}

bool TR_XmlBeginObjectsStream(TR_World* world, char const* descriptionPath, bool keepCalls) {
  TR_XmlAbandonObjectsStream(sStreamWorld);
  if (!world || !descriptionPath || !descriptionPath[0] || world->xmlTree) return false;
  nameFiles(descriptionPath);
  snprintf(sStreamFilename, sizeof(sStreamFilename), "%s", sObjFilename);
  if (!OpenObjectsFileWithHeader()) {
    forgetReference();
    return false;
  }
  beginComparing(sObjFilename);
  sStreamWorld = world;
  sStreamed = 0;
  sStreamFailed = false;
  stopLogging();
  sLogging = keepCalls;
  takeState(world, sState);
  // A world of the reference's calls is most likely as long.
  if (keepCalls && sReference.hasCalls && !sameState(world, sReference.state)) sCalls.reserve(sReference.calls.size());
  sReused = 0;
  sReplaying = false;
  // A world begun in the state of the one that wrote the reference may take
  // the reference's objects for calls that are that world's.
  uint8_t header[8];
  const int32_t expected[2] = {1, 0};
  if (sComparing && sReference.hasCalls && !sReference.calls.empty() && sameState(world, sReference.state) &&
      readAt(sReferenceFd, header, 8, 0) == 8 && memcmp(header, expected, 8) == 0) {
    sReplaying = true;
    sReplayIndex = 0;
    sReplayEnd = 8;
    // The header is the reference's first bytes too.
    sBufferIndex = 0;
    sFlushed = 8;
  }
  return true;
}

bool TR_XmlWantsPolygonKeys(TR_World* world) { return world && world == sStreamWorld && (sLogging || sReplaying); }

bool TR_XmlStreamPolygon(TR_World* world, uint64_t key, bool single) {
  if (!world || world != sStreamWorld) return false;
  TR_ObjectStore* store = world->objects;
  // Objects made since the last polygon call by others end the reuse: they
  // follow the reference's bytes so far.
  if (store && store->count > 0) endReplay();
  const bool alone = onlyThePolygonsObject(store);
  TR_XmlStreamObjects(world);
  closeEntry(alone);
  sPolygonMade = false;
  // The file's calls count from its first object.
  if (sCalls.empty() && !sPending && sStreamed != 0 && !sReplaying) sLogging = false;
  const bool same = single && sameState(world, sState);
  if (!same) sLogging = false;
  if (sReplaying) {
    if (same && sReplayIndex < sReference.calls.size() && sReference.calls[sReplayIndex].key == key) {
      sReplayEnd = sReference.calls[sReplayIndex].end;
      ++sReplayIndex;
      ++sStreamed;
      ++sReused;
      // Numbered as if made.
      ++world->objectCounter;
      return true;
    }
    endReplay();
  }
  if (sLogging) {
    sPending = true;
    sPendingKey = key;
  }
  return false;
}

void TR_XmlNotePolygonObject(TR_World* world, TR_Object const* object) {
  if (!world || world != sStreamWorld || !object) return;
  sPolygonMade = true;
  sPolygonId = object->objectId;
}

int TR_XmlReusedPolygonCalls() { return sReused; }

void TR_XmlStreamObjects(TR_World* world) {
  if (!world || world != sStreamWorld || !world->objects || world->objects->count == 0) return;
  TR_ObjectStore* store = world->objects;
  if (!sStreamFailed) {
    try {
      for (int i = 0; i < store->count; ++i) {
        updateFlags(store->array[i]);
        writeRecord(store->array[i]);
      }
    } catch (TR_XmlWriteError const&) {
      // The frame end finds the failure and fails the description.
      sStreamFailed = true;
    }
  }
  sStreamed += store->count;
  // What is written is no one else's: an exported world is made on one
  // thread and never rendered, so each object is released as a cull would,
  // without the store's lock, its owner word and its reference count.
  for (int i = 0; i < store->count; ++i) {
    TR_Object* object = store->array[i];
    if (object->flags & TR_OBJ_RELEASED) continue;
    object->flags |= TR_OBJ_RELEASED | TR_OBJ_CULLED;
    TR_patchMesh_free(world, object);
    object->motionSamples = 0;
  }
  store->count = 0;
}

void TR_XmlAbandonObjectsStream(TR_World* world) {
  if (!world || world != sStreamWorld) return;
  sStreamWorld = nullptr;
  sStreamed = 0;
  sReplaying = false;
  stopLogging();
  stopWriter();
  endComparing();
  sStreamFailed = false;
  try {
    TR_XmlCloseObjectsFile();
  } catch (TR_XmlWriteError const&) {
  }
  // A part of an objects file names no description's objects.
  unlink(sStreamFilename);
}

void TR_XmlReadObject(TR_World* world, IXML_TreeNode*, TR_Object* object) {
  TR_InitObject(world, object);
  object->freeFunc = nullptr;
  object->flags = getInt();
  object->objectId = world->objectCounter++;
  const int kind = getInt();
  if (kind < 1 || kind > 5) throw ObjectReadError{"its kind is not 1 to 5"};
  setKindOperations(object, kind);
  if (object->flags & 0x200) {
    object->hasOptionalPair = 1;
    object->optionalPair[0] = getFloat();
    object->optionalPair[1] = getFloat();
  } else {
    object->hasOptionalPair = 0;
  }
  const int attribute = getInt();
  const int attributes = world->attributes ? world->attributes->count : 0;
  if (attribute < 0 || attribute >= attributes) throw ObjectReadError{"its attribute index names no loaded attribute"};
  object->attributeIndex = uint32_t(attribute);
  const int samples = (object->flags & 0x400) ? getInt() : 1;
  // A released object keeps no samples: its record ends after the header.
  const bool released = (object->flags & TR_OBJ_CULLED) && !(object->flags & TR_OBJ_POLY_DATA);
  if ((samples < 1 && !(released && samples == 0)) || samples > 2)
    throw ObjectReadError{"its time-sample count is not 1 or 2"};
  // A record's data is freed by the release it has not had yet: marked
  // released, data read for it would stay when the world goes. Released
  // objects are written without data.
  if ((object->flags & TR_OBJ_RELEASED) && !released) throw ObjectReadError{"it is marked released but holds data"};
  object->motionSamples = samples;
  object->screenMoveFactor = (object->flags & 0x800) ? getFloat() : 1.0f;
  object->dofFactor = (object->flags & 0x1000) ? getFloat() : 1.0f;

  if (object->flags & TR_OBJ_POLY_DATA) {
    // A points-polygons object keeps its polygons in a block of its own
    // that no record carries: corners read into it would be taken for that
    // block's counts and pointers.
    if (kind == 3) throw ObjectReadError{"its kind holds no polygon vertex blocks"};
    if (long(4 * samples * kPolyCVBytes) > sBytesLeft) throw ObjectReadError{"the objects file ends inside it"};
    TR_polyCV* cvs = static_cast<TR_polyCV*>(calloc(size_t(4 * samples), sizeof(TR_polyCV)));
    if (!cvs) throw ObjectReadError{"no memory for its vertices"};
    object->primData = cvs;
    for (int i = 0; i < 4 * samples; ++i) {
      float values[14];
      get(values, sizeof(values));
      memcpy(cvs[i].P, values, 12);
      memcpy(cvs[i].screenP, values + 3, 12);
      memcpy(cvs[i].PRef, values + 6, 12);
      memcpy(cvs[i].N, values + 9, 12);
      cvs[i].s = values[12];
      cvs[i].t = values[13];
    }
    return;
  }
  if (object->flags & TR_OBJ_CULLED) return;
  if (kind == 4) {
    object->primData = calloc(size_t(samples), kCurveBytes);
    if (!object->primData) throw ObjectReadError{"no memory for its curves"};
  }
  if (kind == 2) return;
  int firstNu = 0, firstNv = 0;
  for (int s = 0; s < samples; ++s) {
    const int nu = getInt();
    const int nv = getInt();
    if (nu < 0 || nv < 0) throw ObjectReadError{"its vertex counts are negative"};
    // Every sample is bounded and moved vertex by vertex with the first
    // one's count: a sample of another size would be read past its end.
    const bool patch = nu > 0 && nv > 0;
    if (s == 0) {
      firstNu = patch ? nu : 0;
      firstNv = patch ? nv : 0;
    } else if ((patch ? nu : 0) != firstNu || (patch ? nv : 0) != firstNv) {
      throw ObjectReadError{"its time samples differ in size"};
    }
    if (patch) {
      // A strand segment is drawn from its segment record alone: a grid read
      // for it would never be used, only held, and lost when it is diced.
      if (kind == 4) throw ObjectReadError{"its kind holds no vertex grid"};
      if (static_cast<long long>(nu) * nv > sBytesLeft / kCVBytes) throw ObjectReadError{"its vertex counts exceed the file"};
      if (!object->grids) {
        object->grids = static_cast<TR_Grid*>(calloc(size_t(samples), sizeof(TR_Grid)));
        if (!object->grids) throw ObjectReadError{"no memory for its patches"};
      }
      TR_Grid& grid = object->grids[s];
      grid.cvs = static_cast<TR_CV*>(calloc(size_t(nu) * size_t(nv), sizeof(TR_CV)));
      if (!grid.cvs) throw ObjectReadError{"no memory for its vertices"};
      grid.nu = nu;
      grid.nv = nv;
      for (int i = 0; i < nu * nv; ++i) readCV(grid.cvs[i]);
    }
    if (kind == 4) get(static_cast<uint8_t*>(object->primData) + size_t(s) * kCurveBytes, kCurveBytes);
  }
}

void TR_XmlParseObjects(TR_World* world, IXML_TreeNode* root) {
  if (!world || !root || !world->objects) return;
  IXML_TreeNode* objects = TR_XmlFindChildNode(root, "Objects");
  if (!objects) return;
  TR_ObjectStore* store = world->objects;
  int count = store->count;
  TR_XmlGetAttValue(world, objects, "numObjects", count);
  if (count < 0) throw TR_XmlLoadError("\"numObjects\" is negative");
  int first = 0, second = 0;
  if (!TR_XmlOpenObjectsFileForRead(world, objects, &first, &second)) {
    store->count = 0;
    throw TR_XmlLoadError(std::string("the objects file cannot be opened: ") + sObjFilename);
  }
  if (first != 1 || second != 0) {
    TR_XmlCloseObjectsFile();
    throw TR_XmlLoadError(std::string("the objects file has no valid header: ") + sObjFilename);
  }
  // Every record takes at least 12 bytes.
  if (static_cast<long long>(count) * 12 > sBytesLeft) {
    TR_XmlCloseObjectsFile();
    throw TR_XmlLoadError("\"numObjects\" exceeds what the objects file holds");
  }
  TR_objects_freeAll(world);
  if (count > 0 && store->array.ReAlloc(count) != 0) {
    store->count = store->capacity = 0;
    TR_XmlCloseObjectsFile();
    TR_RiErrorPrint(world, 1, 3, "RiBegin failed!");
    world->abortRender = 1;
    world->cannotContinue = 1;
    throw TR_XmlLoadError("no memory for the objects");
  }
  store->capacity = count;
  int index = 0;
  try {
    for (; index < count; ++index) {
      TR_Object* object = store->array[index];
      memset(object, 0, sizeof(*object));
      store->count = index + 1;
      TR_XmlReadObject(world, objects, object);
      object->refCount = 1;
    }
  } catch (ObjectReadError const& error) {
    TR_XmlCloseObjectsFile();
    TR_objects_freeAll(world);
    throw TR_XmlLoadError("object " + std::to_string(index) + " of the objects file is refused: " + error.what);
  }
  TR_XmlCloseObjectsFile();
}

// ---- Folder limits ----

void TR_XmlSetLoadFolders(char const* writeFolder, std::vector<std::string> const& readFolders) {
  sLimits.active = true;
  sLimits.writeFolder = resolvedFolder(writeFolder);
  sLimits.readFolders.clear();
  for (std::string const& folder : readFolders) {
    std::string resolved = resolvedFolder(folder.c_str());
    if (!resolved.empty()) sLimits.readFolders.push_back(resolved);
  }
}

void TR_XmlClearLoadFolders() { sLimits = LoadLimits(); }

std::string const& TR_XmlLastLoadError() { return sLastError; }

std::string const& TR_XmlWriteFailure() { return sWriteError; }

void TR_XmlClearWriteFailure() { sWriteError.clear(); }

void TR_XmlRefuseDescription(char const* reason) {
  // Written, it would load as a whole frame: the objects the world could not
  // make, and those it left out after it failed, would be missing from the
  // picture, or from a pass the frame takes its light or shadows from.
  if (sXmlFilename[0]) unlink(sXmlFilename);
  if (sObjFilename[0]) unlink(sObjFilename);
  if (sReference.path == sObjFilename) forgetReference();
  if (sWriteError.empty()) sWriteError = std::string("describing ") + sXmlFilename + ": " + (reason ? reason : "failed");
}

bool TR_XmlReadAllowed(char const* path) {
  if (!sLimits.active) return true;
  if (!path || !path[0]) return false;
  char buffer[PATH_MAX];
  if (!realpath(path, buffer)) return false;
  const std::string resolved(buffer);
  for (std::string const& folder : sLimits.readFolders)
    if (startsWith(resolved, folder)) return true;
  return false;
}

std::string TR_XmlUnreadableText(char const* element, char const* path) {
  struct stat info;
  const std::string shown = path ? path : "";
  if (!path || stat(path, &info) != 0) return std::string("\"") + element + "\" names a file that does not exist: " + shown;
  return std::string("\"") + element + "\" names a file outside the folders a render may read: " + shown;
}

void TR_XmlCheckWritePath(char const* path, char const* element) {
  if (!sLimits.active || !path || !path[0]) return;
  // A bare file name names no folder: the host puts it in the folder it
  // writes in, so it is judged there, as the file it names there: a link of
  // that name leads the write wherever the link points.
  const bool bare = !strchr(path, '/') && strcmp(path, ".") != 0 && strcmp(path, "..") != 0;
  const std::string inWriteFolder =
      sLimits.writeFolder + (sLimits.writeFolder.empty() || sLimits.writeFolder.back() != '/' ? "/" : "") + path;
  const std::string target = resolvedTarget(bare ? inWriteFolder.c_str() : path);
  if (target.empty() || !startsWith(target, sLimits.writeFolder))
    throw TR_XmlLoadError(std::string("\"") + element + "\" names a file outside the folder a render may write in");
}

void TR_XmlWarn(TR_World* world, std::string const& text) { TR_RiErrorPrint(world, 2, 1, text.c_str()); }

// ---- Naming, writing and loading ----

void TR_XmlInitTree(TR_World* world, char const* name) {
  if (!world || !name || !name[0] || world->xmlTree) return;
  nameFiles(name);
  // The objects a world streamed went into the file it began with: a
  // description of another name cannot take them.
  if (sStreamWorld == world && strcmp(sObjFilename, sStreamFilename) != 0) sStreamFailed = true;
  world->xmlTree = new (std::nothrow) CXML_Tree;
}

bool TR_XmlSaveToFile(CXML_Tree* tree) {
  if (!tree || !sXmlFilename[0]) return false;
  CPB_FileSpec file(sXmlFilename, true);
  if (!file.FullPathName() || !file.FullPathName()[0]) {
    noteWriteError("naming", sXmlFilename, errno);
    return false;
  }
  errno = 0;
  if (tree->Save(&file, tree->Root(), 0)) return true;
  noteWriteError("writing", sXmlFilename, errno);
  return false;
}

void TR_XmlFillTree(TR_World* world) {
  if (!world || !world->xmlTree) return;
  CXML_Tree* tree = world->xmlTree;
  IXML_TreeNode* root = tree->Root() ? TR_XmlAddChildNode(tree->Root(), "TindrelRender", false) : nullptr;
  if (!root) return;
  try {
    TR_XmlFillOptions(world, root);
    TR_XmlAddLights(root, "Lights", world->lights);
    TR_XmlFillAttributes(world, root);
    TR_XmlFillTextures(world, root);
    TR_XmlFillObjects(world, root);
    TR_XmlFillExtraOutputs(world, root);
    // A render state that is not on disk is a failed frame, not a written one.
    if (!TR_XmlSaveToFile(tree)) throw TR_XmlWriteError{1};
  } catch (TR_XmlWriteError const&) {
    // Once the objects file of this name is replaced, a render-state file
    // left from an earlier frame of the same name would load as whole with
    // another frame's objects, or with a part of them.
    struct stat info;
    if (sReplacedObjects == sObjFilename && lstat(sXmlFilename, &info) == 0 && S_ISREG(info.st_mode))
      unlink(sXmlFilename);
    sReplacedObjects.clear();
    throw;
  }
  sReplacedObjects.clear();
}

void TR_XmlFreeTree(TR_World* world) {
  if (!world || !world->xmlTree) return;
  delete world->xmlTree;
  world->xmlTree = nullptr;
}

namespace {

void loadSections(TR_World* world, IXML_TreeNode* root) {
  TR_RiFrameBegin(world, 1);
  TR_XmlParseOptions(world, root);
  TR_RiWorldBegin(world);
  TR_XmlParseLights(world->lights, world, root);
  TR_XmlParseAttributes(world, root);
  TR_XmlParseTextures(world, root);
  TR_XmlParseExtraOutputs(world, root);
  for (int i = 0; world->lights && i < world->lights->count; ++i) {
    TR_Light& light = world->lights->lights[i];
    TR_pixMap* map = TR_pixMap_getTexturePixMap(world, light.shadowmap);
    if (!map) continue;
    // A description exported before its depth maps were rendered carries no
    // shadow matrices (all zero): the map file written by the depth render
    // holds them.
    float const* stored = &light.worldToShadow.mat[0][0][0];
    if (std::all_of(stored, stored + 16, [](float v) { return v == 0.0f; })) {
      memcpy(&light.worldToShadow.mat[0][0][0], map->worldToLocal, sizeof(map->worldToLocal));
      memcpy(&light.shadowToParam.mat[0][0][0], map->localToParam, sizeof(map->localToParam));
      continue;
    }
    memcpy(map->worldToLocal, &light.worldToShadow.mat[0][0][0], sizeof(map->worldToLocal));
    memcpy(map->localToParam, &light.shadowToParam.mat[0][0][0], sizeof(map->localToParam));
  }
  TR_XmlParseObjects(world, root);
}

std::string folderOf(char const* path) {
  std::string text(path);
  const size_t slash = text.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : text.substr(0, slash);
}

}  // namespace

int TR_XmlLoadFromFile(TR_World* world, CXML_Tree* tree) {
  sLastError.clear();
  const bool ownLimits = !sLimits.active;
  if (ownLimits) {
    const std::string folder = folderOf(sXmlFilename);
    TR_XmlSetLoadFolders(folder.c_str(), std::vector<std::string>{folder});
  }
  int result = 0;
  char* text = nullptr;
  try {
    if (!world || !tree || !tree->IsValid()) throw TR_XmlLoadError("no world or tree to load the render state into");
    // The file is opened as it is: a missing description is an error and
    // is never created.
    FILE* file = TR_platform_fopen(sXmlFilename, "rb");
    if (!file) throw TR_XmlLoadError(std::string("the render-state file cannot be opened: ") + sXmlFilename);
    struct stat info;
    const long size = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) ? long(info.st_size) : -1;
    if (size <= 0 || size > INT_MAX - 1) {
      fclose(file);
      throw TR_XmlLoadError(std::string(size == 0 ? "the render-state file is empty: " : "the render-state file cannot be read: ") +
                            sXmlFilename);
    }
    text = static_cast<char*>(malloc(size_t(size) + 1));
    const bool read = text && fread(text, 1, size_t(size), file) == size_t(size);
    fclose(file);
    if (!read) throw TR_XmlLoadError(std::string("the render-state file cannot be read: ") + sXmlFilename);
    text[size] = 0;
    if (!tree->ParseXML(text, unsigned(size), sXmlFilename, 1))
      throw TR_XmlLoadError(std::string("the render-state file is not well-formed XML: ") + sXmlFilename);
    IXML_TreeNode* first = tree->Root() ? tree->Root()->GetFirstChildNode() : nullptr;
    IXML_TreeNode* root = first ? TR_XmlFindNamedNode(first, "TindrelRender") : nullptr;
    if (!root) throw TR_XmlLoadError(std::string("the file holds no \"TindrelRender\" element: ") + sXmlFilename);
    loadSections(world, root);
  } catch (TR_XmlLoadError const& error) {
    sLastError = error.what();
    result = -1;
  } catch (TR_XmlWriteError const&) {
    sLastError = "the objects file could not be closed";
    result = -1;
  }
  free(text);
  if (ownLimits) TR_XmlClearLoadFolders();
  if (result != 0 && world) {
    // Nothing of a refused description renders. The ray tracer's picture
    // buffer its world beginning made goes with the objects: only a frame
    // end frees it, and a refused world is ended without one.
    TR_objects_freeAll(world);
    TR_pixMap_destroyPixMap(&world->rayTracePixMap);
    world->cannotContinue = 1;
    world->abortRender = 1;
    TR_RiErrorPrint(world, 4, 2, sLastError.c_str());
  }
  return result;
}

int TR_XmlLoadRenderState(TR_World* world, char const* descriptionPath, char const* writeFolder,
                          std::vector<std::string> const& readFolders, std::string* error) {
  if (!world || !descriptionPath || !descriptionPath[0]) {
    if (error) *error = "no world or no description path";
    return -1;
  }
  TR_XmlFreeTree(world);
  TR_XmlInitTree(world, descriptionPath);
  if (!world->xmlTree) {
    if (error) *error = "no memory for the description tree";
    return -1;
  }
  TR_XmlSetLoadFolders(writeFolder, readFolders);
  const int result = TR_XmlLoadFromFile(world, world->xmlTree);
  TR_XmlClearLoadFolders();
  TR_XmlFreeTree(world);
  if (result != 0 && error) *error = TR_XmlLastLoadError();
  return result;
}
