/*
 * Turns movies into textures that a shader node can show. A movie is either a run of numbered
 * pictures or a media file whose frames are decoded into a pixmap and written to the cache folder
 * as PNG files. Movies are shared through a table keyed by file name and live as long as their
 * reference count is above zero. When a material is updated, the node maps the scene frame to a
 * movie frame, has that frame's picture file made ready, and stores its texture index in the
 * source input. For rendering, the node hands over the path of the converted texture instead. The
 * order matters: a media frame has to be checked before its file can be named.
 */
#include "DEVideoShaderNode.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BFileNameUtils.h"
#include "BFileSearch.h"
#include "BMediaPlugin.h"
#include "BMediaPluginManager.h"
#include "BMutex.h"
#include "BPixMap.h"
#include "CPB_Globals.h"
#include "CPB_Offscreen.h"
#include "DEGeomHandler.h"
#include "DEKesmireShaderTree.h"
#include "DEKesmireStdShaderNodes.h"
#include "DEMapInfo.h"
#include "DEMaterialBlock.h"
#include "DEMovie.h"
#include "DETextureCache.h"
#include "DETextureHandler.h"
#include "DEUniverse.h"
#include "EFIImageFormats.h"
#include "EzImage.h"
#include "MEMaterial.h"
#include "TR_Objects.h"
#include "TR_Platform.h"
#include "TR_Threads.h"
#include "TR_World.h"
#include "TR_Xml.h"

// Maps a file name to its live movie without counting as a reference; the movie's own count
// decides when it goes, and its destructor clears what still names it.
std::unordered_map<std::string, DEVideoShaderMovie*> DEVideoShaderNode::smMovieTable;
// Names that opened neither as a sequence nor as a media file. Create refuses them at once, so a
// broken file isn't reopened at each update.
std::unordered_map<std::string, bool> DEVideoShaderNode::smBadMovieTable;
// For each movie and frame, the cache file this process wrote. CheckFrame trusts a file on disk
// only if it is recorded here.
std::map<DEVideoShaderMovie*, std::map<int, BString>> DEVideoShaderNode::smMovieFrames;
DEVideoShaderMovie* DEVideoShaderNode::smLastMovie = nullptr;

namespace {

// Frames larger than this on a side are not taken from a media file.
const int64_t kMaxFrameSide = 32767;

// Held while a movie is made, so that two threads never build the same one.
BMutex& CreationLock() {
  // Allocated once and never deleted, so the lock stays usable even while other static objects are
  // being destroyed.
  static BMutex* lock = new BMutex();
  return *lock;
}

// Locks for the length of a scope and accepts a null mutex. Copying is forbidden because each copy
// would unlock the mutex once more. Methods holding mLock call others that take it again, so
// BMutex has to allow repeated locking by one thread.
class Hold {
 public:
  explicit Hold(BMutex* m) : fMutex(m) {
    if (fMutex) fMutex->Lock();
  }
  ~Hold() {
    if (fMutex) fMutex->Unlock();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  BMutex* fMutex;
};

// False for null, an empty path, a folder or anything else that is not a regular file; a link is
// followed to its target.
bool FileExists(const char* path) {
  struct stat info;
  return path && *path && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// Fills 16 floats as a 4x4 matrix. The diagonal sits at indices 0, 5, 10 and 15, which are the
// multiples of 5.
void SetIdentity(float* m) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// The mip-map cache folder, made (private to this user) when missing.
BPath CacheFolder() {
  // The name "probe" stands for no real texture: only the folder part of the answer is used.
  const BPath probe = DETextureCache::GetCachePathForTexture(BPath("probe", BPath::kPosixPath));
  BString folder;
  probe.GetFolderFullPath(&folder);
  BPath path(folder.c_str(), BPath::kPosixPath);
  if (!path.DirExists()) mkdir(path.GetFullPath(), 0700);
  return path;
}

// The scene timeline's whole-number frame rate; 30 when there is none.
int SceneFramesPerSecond() {
  const int fps = gMovie ? gMovie->FramesPerSecond() : 0;
  return fps > 0 ? fps : 30;
}

}  // namespace

// ---- movies ----------------------------------------------------------------------------

DEVideoShaderMovie::DEVideoShaderMovie(const char* name) : mFileName(name ? name : ""), mLock(new BMutex()) {}

// The inner scope releases the lock before mLock is deleted at the end. The frame records go by
// the movie's address, so they must be erased here, or a later movie allocated at the same address
// would inherit them.
DEVideoShaderMovie::~DEVideoShaderMovie() {
  {
    Hold hold(mLock);
    DEVideoShaderNode::RemoveCachedMovie(this);
    DestroyKesmirePixmap();
    if (DEVideoShaderNode::smLastMovie == this) DEVideoShaderNode::smLastMovie = nullptr;
    mValid = 0;
  }
  // No table entry may outlive the movie it names.
  for (auto it = DEVideoShaderNode::smMovieTable.begin(); it != DEVideoShaderNode::smMovieTable.end();)
    it = it->second == this ? DEVideoShaderNode::smMovieTable.erase(it) : std::next(it);
  delete mPixMap;
  delete mLock;
}

// Returns null when nothing can play the name. An existing file is tried as a picture sequence
// first, then as a media file; a lone picture fails the first test because a sequence needs two
// frames. A name that is no file is searched for, and the path found goes through the same steps.
DEVideoShaderMovie* DEVideoShaderMovie::Create(const char* name) {
  if (!name) return nullptr;
  if (FileExists(BPath(name, BPath::kPosixPath).GetFullPath())) {
    Hold hold(&CreationLock());
    // Looked up under the lock, so a thread that waited while another failed on the same name sees
    // that result.
    if (DEVideoShaderNode::smBadMovieTable.count(name)) return nullptr;
    DEVideoShaderMovie* movie = new DEVideoShaderImageSequence(name);
    if (!movie->Valid()) {
      delete movie;
      movie = new DEVideoShaderMPMovie(name);
      if (!movie->Valid()) {
        delete movie;
        movie = nullptr;
        DEVideoShaderNode::smBadMovieTable[name] = true;
      }
    }
    return movie;
  }
  if (EmptyMapFilePath(name)) return nullptr;
  BString found(name);
  if (!BFileSearch::FindFile(found, BFileSearch::kFileTypeAll, true, nullptr, true, true)) return nullptr;
  // Only a file that is really there is tried, so the search cannot recurse.
  if (!FileExists(BPath(found.c_str(), BPath::kPosixPath).GetFullPath())) return nullptr;
  return Create(found.c_str());
}

// The caller receives one reference and gives it back with Decrement. The table entry is made
// under the movie's own file name, which can differ from the name asked for when the file was
// found by a search.
DEVideoShaderMovie* DEVideoShaderMovie::Acquire(const char* name) {
  if (!name) return nullptr;
  auto hit = DEVideoShaderNode::smMovieTable.find(name);
  DEVideoShaderMovie* movie = hit != DEVideoShaderNode::smMovieTable.end() ? hit->second : Create(name);
  if (!movie) return nullptr;
  DEVideoShaderNode::smMovieTable[movie->FileName().c_str()] = movie;
  movie->Increment();
  return movie;
}

void DEVideoShaderMovie::Increment() {
  Hold hold(mLock);
  ++mRefCount;
}

// The lock is released before the deletion, since the destructor takes the same mutex and then
// deletes it. Callers must not touch the movie after this call.
void DEVideoShaderMovie::Decrement() {
  {
    Hold hold(mLock);
    --mRefCount;
    if (mRefCount > 0) return;
  }
  auto it = DEVideoShaderNode::smMovieTable.find(FileName().c_str());
  // The entry may by now belong to another movie made for the same file name; that one has to stay
  // in the table.
  if (it != DEVideoShaderNode::smMovieTable.end() && it->second == this) DEVideoShaderNode::smMovieTable.erase(it);
  delete this;
}

// Converts a scene frame counted from 1 into a movie frame counted from 0, or -1 when there is
// nothing to show. With a movie of 24 and a scene of 30 frames per second, scene frame 31 gives 30
// * 24 / 30 + 0.5 = 24.5, so movie frame 24; scene frames 3 and 4 both give movie frame 2.
int DEVideoShaderMovie::FrameNumber(int frame, bool loop) {
  if (frame <= 0) return -1;
  // Double precision keeps every product of two ints exact enough and
  // free of overflow.
  const double n = std::trunc((static_cast<double>(frame) - 1.0) * mFramesPerSecond / SceneFramesPerSecond() + 0.5);
  if (!(n >= 0.0)) return -1;
  if (n < static_cast<double>(mNumFrames)) return static_cast<int>(n);
  // Past the end a looping movie starts over: position 50 of a movie with 48 frames shows frame 2.
  if (loop && mNumFrames > 0) return static_cast<int>(std::fmod(n, static_cast<double>(mNumFrames)));
  return -1;
}

BString DEVideoShaderMovie::CacheFileName(int index) {
  BString name;
  BPath(FileName().c_str(), BPath::kPosixPath).GetFileName(&name, true);
  // Movies of one file name in two folders, both in use, would write their
  // frames to one file, and each card would show the frame written last:
  // while another such movie is live, each names its frames after the file
  // it plays as well.
  for (const auto& entry : DEVideoShaderNode::smMovieTable) {
    DEVideoShaderMovie* other = entry.second;
    if (!other || other == this || other->FileName().Cmp(FileName().c_str()) == 0) continue;
    BString otherName;
    BPath(other->FileName().c_str(), BPath::kPosixPath).GetFileName(&otherName, true);
    if (otherName.Cmp(name.c_str()) != 0) continue;
    name = BString(DETextureCache::SourceTag(FileName().c_str()).c_str()) + name;
    break;
  }
  char number[32];
  // Pads the frame index to six digits, so frame 7 ends in ".000007.png"; larger indices simply
  // take more digits.
  snprintf(number, sizeof number, ".%6.6ld.png", static_cast<long>(index));
  // A movie's name may take (nearly) all the room a folder gives a name:
  // with the frame number after it no folder would take the frame file, and
  // the card would show no frame. Such a name is cut (never inside a
  // character) behind the tag of the file it plays, which tells two movies
  // apart whose names differ only where the cut falls.
  const size_t added = strlen(number);
  if (strlen(name.c_str()) + added > NAME_MAX) {
    const std::string tag = DETextureCache::SourceTag(FileName().c_str());
    std::string full = name.c_str();
    // The tag may already have been put in front because of another movie with the same name; it
    // is not added twice.
    if (full.compare(0, tag.size(), tag) != 0) full = tag + full;
    name = BString(CutFileNameToFit(full, added).c_str());
  }
  name += number;
  BPath path = CacheFolder();
  path.AppendPath(name.c_str(), BPath::kPosixPath, false);
  return BString(path.GetFullPath());
}

BString DEVideoShaderMovie::FrameFile(int index) { return DEVideoShaderNode::CachedFrameFile(this, index); }

// Makes sure the frame is both in the pixmap and in its cache file. A recorded cache file is
// loaded back to save decoding; otherwise the media file is moved to the frame and the picture is
// written out. False means the movie has no such frame or could not go to it.
bool DEVideoShaderMovie::CheckFrame(int frame, bool loop) {
  const int index = FrameNumber(frame, loop);
  if (index < 0) return false;
  const BString cache = CacheFileName(index);
  // Equal movie names in two folders share cache names: only a file this
  // process wrote for this very movie is taken back.
  const bool ours = FileExists(cache.c_str()) && strcmp(DEVideoShaderNode::CachedFrameFile(this, index).c_str(), cache.c_str()) == 0;
  if (ours && mPixMap && mPixMap->data) {
    EzImage image;
    const double width = static_cast<double>(mPixMap->bounds.right) - mPixMap->bounds.left;
    const double height = static_cast<double>(mPixMap->bounds.bottom) - mPixMap->bounds.top;
    // The size is compared before copying, because the pixels go straight into the pixmap's
    // existing memory.
    if (image.Load(cache.c_str()) == 0 && image.Width() == width && image.Height() == height &&
        image.CopyToARGB32(mPixMap->data, static_cast<unsigned>(mPixMap->rowBytes), true) == 0)
      return true;
  }
  if (!GotoFrame(index)) return false;
  // SaveFrameFile leaves an existing file alone, so a stale one has to be removed first.
  if (FileExists(cache.c_str())) unlink(cache.c_str());
  SaveFrameFile(cache);
  // Recorded even if no file could be written, which is why the reuse test above also asks whether
  // the file exists.
  DEVideoShaderNode::AddCachedMovieFrame(this, index, cache);
  return true;
}

// Does nothing if the file exists or there are no pixels. The negated comparisons also turn away
// sizes that are not numbers.
void DEVideoShaderMovie::SaveFrameFile(const BString& path) {
  if (FileExists(path.c_str()) || !mPixMap || !mPixMap->data) return;
  const double width = static_cast<double>(mPixMap->bounds.right) - mPixMap->bounds.left;
  const double height = static_cast<double>(mPixMap->bounds.bottom) - mPixMap->bounds.top;
  if (!(width > 0) || !(height > 0)) return;
  EzImage::SaveARGBAs(path.c_str(), "png", mPixMap->data, static_cast<unsigned>(width), static_cast<unsigned>(height),
                      static_cast<unsigned>(mPixMap->rowBytes), false, false, 0, !HasAlpha(), 72.0f, 72.0f, false);
}

// Copies the decoded frame into the caller's map, resizing it if needed. False if there are no
// pixels yet, as with a picture sequence, whose pixmap gets no memory in its constructor, or if
// the map could not take the size.
bool DEVideoShaderMovie::CurrentFrameImage(BPixMap* map) {
  if (!map) return false;
  Hold hold(mLock);
  if (!mPixMap || !mPixMap->data) return false;
  const int width = static_cast<int>(mPixMap->bounds.right - mPixMap->bounds.left);
  const int height = static_cast<int>(mPixMap->bounds.bottom - mPixMap->bounds.top);
  CPB_Rect bounds = {0, 0, 0, 0};
  map->GetBounds(&bounds);
  if (bounds.right - bounds.left != width || bounds.bottom - bounds.top != height)
    map->ChangeSize(static_cast<short>(width), static_cast<short>(height));
  if (!map->Valid() || !map->Bits()) return false;
  map->GetBounds(&bounds);
  // The resize may have failed, and it takes shorts, so the bounds are read again before any row
  // is written.
  if (bounds.right - bounds.left != width || bounds.bottom - bounds.top != height) return false;
  const size_t rowBytes = static_cast<size_t>(map->RowBytes());
  // Rows in the map can be longer than the picture; clearing everything leaves zeros in that
  // padding. The copy below reverses the rows: for a height of 3, row 0 receives source row 2.
  memset(map->Bits(), 0, rowBytes * static_cast<size_t>(height));
  // The engine keeps the bottom row first.
  for (int y = 0; y < height; ++y)
    memcpy(map->Bits() + rowBytes * static_cast<size_t>(y),
           mPixMap->data + static_cast<size_t>(mPixMap->rowBytes) * static_cast<size_t>(height - 1 - y),
           static_cast<size_t>(width) * 4);
  return true;
}

// With a buffer, the pixmap borrows it: the caller keeps ownership, and it must hold at least
// width * height * 4 bytes. Without one, the pixmap allocates its own memory. mWidth and mHeight
// must be set beforehand.
bool DEVideoShaderMovie::CreateKesmirePixmap(void* buffer) {
  Hold hold(mLock);
  // Old pixels have to be released before the assignment below overwrites the pointer to them.
  DestroyKesmirePixmap();
  if (!mPixMap) mPixMap = new TR_pixMap();
  *mPixMap = TR_pixMap();
  SetIdentity(mPixMap->worldToLocal);
  SetIdentity(mPixMap->localToParam);
  mPixMap->bounds = {0.0f, 0.0f, static_cast<float>(mWidth), static_cast<float>(mHeight)};
  mPixMap->flags = TR_PIXMAP_COLOR8;
  if (buffer) {
    mExternalBuffer = 1;
    mPixMap->components = 4;
    mPixMap->pixelStride = 4;
    mPixMap->rowBytes = static_cast<int32_t>(mWidth * 4);
    mPixMap->gammaExponent = 1.0f;
    mPixMap->data = static_cast<uint8_t*>(buffer);
    // Every byte gets 128, so until a frame is decoded the picture is an even mid grey.
    memset(buffer, 128, static_cast<size_t>(mWidth) * static_cast<size_t>(mHeight) * 4);
    return true;
  }
  mExternalBuffer = 0;
  return TR_pixMap_createPixMap(nullptr, mPixMap, 0) == 0;
}

// Releases the pixels but keeps the TR_pixMap itself, which the destructor deletes. Borrowed
// memory is merely forgotten, because freeing it would free the media file's buffer.
bool DEVideoShaderMovie::DestroyKesmirePixmap() {
  Hold hold(mLock);
  if (!mPixMap) return false;
  if (mExternalBuffer)
    mPixMap->data = nullptr;
  else
    TR_pixMap_destroyPixMap(mPixMap);
  mExternalBuffer = 0;
  return true;
}

// ---- image sequences ------------------------------------------------------------------

bool DEVideoShaderImageSequence::SplitFrameName(const std::string& path, std::string* prefix, int* number,
                                                int* digits, std::string* extension) {
  // As an example, "/a/shot_0012.png" splits into prefix "/a/shot_", number 12, digit count 4 and
  // extension "png". The outputs are optional and are written only on success.
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot inside a folder name is no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  const std::string stem = path.substr(0, dot);
  size_t start = stem.size();
  while (start > 0 && stem[start - 1] >= '0' && stem[start - 1] <= '9') --start;
  const size_t count = stem.size() - start;
  if (count == 0) return false;
  long long value = 0;
  for (size_t i = start; i < stem.size(); ++i) {
    value = value * 10 + (stem[i] - '0');
    // Tested after each digit, so the value stays far below the range of long long however many
    // digits follow.
    if (value > INT_MAX) return false;
  }
  if (count > 64) return false;
  if (prefix) *prefix = stem.substr(0, start);
  if (number) *number = static_cast<int>(value);
  if (digits) *digits = static_cast<int>(count);
  if (extension) *extension = path.substr(dot + 1);
  return true;
}

// Any early return leaves the sequence unfinished and mValid unset, and Create then tries the name
// as a media file.
DEVideoShaderImageSequence::DEVideoShaderImageSequence(const char* name) : DEVideoShaderMovie(name) {
  mPrefix = name ? name : "";
  BString found(mPrefix);
  if (!BFileSearch::FindFile(found, BFileSearch::kFileTypeImage, false, nullptr, false, true)) return;
  std::string prefix, extension;
  int seed = 0, digits = 0;
  if (!SplitFrameName(found.c_str(), &prefix, &seed, &digits, &extension)) return;
  mPrefix = prefix.c_str();
  mExtension = extension.c_str();
  mDigitCount = digits;
  // Neighbours count only where the frame files are, in the found folder.
  int first = seed;
  while (first > 0 && Exists(first - 1)) --first;
  int last = seed;
  while (last < INT_MAX && Exists(last + 1)) ++last;
  // Counted in long long because a run from 0 to INT_MAX would overflow an int by one.
  const long long count = static_cast<long long>(last) - first + 1;
  if (count < 2 || count > INT_MAX) return;
  mFirstFrame = first;
  mNumFrames = static_cast<int32_t>(count);
  // Only the named picture is measured, and its size stands for the whole run.
  if (EFImageSource* source = EFImageWorld::World()->SourceFromFile(found.c_str())) {
    unsigned width = 0, height = 0, bits = 0;
    if (source->ImageSize(0, width, height, bits) == 0 && width > 0 && height > 0) {
      mWidth = width;
      mHeight = height;
    }
    delete source;
  }
  {
    Hold hold(mLock);
    // Describes size and format only. No pixels are allocated, since each frame is shown from its
    // own file.
    mPixMap = new TR_pixMap();
    SetIdentity(mPixMap->worldToLocal);
    SetIdentity(mPixMap->localToParam);
    mPixMap->bounds = {0.0f, 0.0f, static_cast<float>(mWidth), static_cast<float>(mHeight)};
    mPixMap->flags = TR_PIXMAP_COLOR8;
  }
  mCacheFolder = CacheFolder();
  mValid = 1;
}

DEVideoShaderImageSequence::~DEVideoShaderImageSequence() = default;

// Nothing is decoded or cached here: a frame is ready as soon as its number falls within the run.
bool DEVideoShaderImageSequence::CheckFrame(int frame, bool loop) { return FrameNumber(frame, loop) >= 0; }

BString DEVideoShaderImageSequence::FrameSourceFile(int number) {
  // The first call only measures, so a path of any length fits the buffer. The digit count acts as
  // a minimum: 12 with four digits gives "0012", and 10 after a one-digit 9 gives "10".
  const int size = snprintf(nullptr, 0, "%s%*.*d.%s", mPrefix.c_str(), mDigitCount, mDigitCount, number,
                            mExtension.c_str());
  if (size < 0) return BString();
  std::vector<char> text(static_cast<size_t>(size) + 1);
  snprintf(text.data(), text.size(), "%s%*.*d.%s", mPrefix.c_str(), mDigitCount, mDigitCount, number,
           mExtension.c_str());
  return BString(text.data());
}

// Movie frames count from 0 and files from mFirstFrame, so index 7 of a run starting at 10 is file
// 17. A negative index, which FrameNumber gives for no frame, yields an empty path.
BString DEVideoShaderImageSequence::FrameFile(int index) {
  const long long number = static_cast<long long>(index) + mFirstFrame;
  if (index < 0 || number > INT_MAX) return BString();
  return FrameSourceFile(static_cast<int>(number));
}

bool DEVideoShaderImageSequence::GotoFrame(int) { return true; }

bool DEVideoShaderImageSequence::Exists(int number) { return FileExists(FrameSourceFile(number).c_str()); }

// ---- media movies ----------------------------------------------------------------------

DEVideoShaderMPMovie::DEVideoShaderMPMovie(const char* name) : DEVideoShaderMovie(name) {
  // The movie becomes valid only after the last step, so a missing file, a file without video or
  // an unusable format leaves it invalid.
  mMediaFile = BMediaPluginManager::OpenMediaFile(name, BMediaPlugin::eOpenForReading, 0);
  if (!mMediaFile || mMediaFile->NumVideoTracks() < 1) return;
  mMediaFile->SelectTrack(0);
  BMediaFile::TrackFormat format;
  if (!mMediaFile->Track(-1, &format)) return;
  // The plug-in's sizes size our memory: they are checked first.
  if (format.width <= 0 || format.height <= 0 || format.width > kMaxFrameSide || format.height > kMaxFrameSide ||
      format.frameCount < 0 || format.frameCount > INT_MAX || !(format.frameRate > 0.0) ||
      !(format.frameRate < 10000.0))
    return;
  mWidth = format.width;
  mHeight = format.height;
  mNumFrames = static_cast<int32_t>(format.frameCount);
  // Rounded to the nearest whole rate: 29.97 becomes 30 and 23.976 becomes 24.
  mFramesPerSecond = static_cast<int32_t>(format.frameRate + 0.5);
  // The output format is set before the buffer is asked for, because CreateKesmirePixmap treats
  // that buffer as four bytes per pixel at exactly this size.
  mMediaFile->SetOutputFormat(static_cast<long>(mWidth), static_cast<long>(mHeight), 32, 514);
  if (CreateKesmirePixmap(mMediaFile->OutputBuffer())) mValid = 1;
}

// The pixmap may point into the media file's buffer, so it lets go of it before the file is
// deleted.
DEVideoShaderMPMovie::~DEVideoShaderMPMovie() {
  DestroyKesmirePixmap();
  delete mMediaFile;
}

// The name the media file reports wins over the one it was opened with, so it is also the name the
// movie table and the node's input end up with.
BString DEVideoShaderMPMovie::FileName() const {
  const char* own = mMediaFile ? mMediaFile->Name() : nullptr;
  return own && *own ? BString(own) : mFileName;
}

bool DEVideoShaderMPMovie::GotoFrame(int index) { return mMediaFile && mMediaFile->GotoFrame(index); }

// ---- tables ---------------------------------------------------------------------------------

void DEVideoShaderNode::AddCachedMovieFrame(DEVideoShaderMovie* movie, int index, const BString& file) {
  smMovieFrames[movie][index] = file;
}

// An empty string means no file has been recorded for this frame; for media movies that is also
// the answer for index -1.
BString DEVideoShaderNode::CachedFrameFile(DEVideoShaderMovie* movie, int index) {
  auto m = smMovieFrames.find(movie);
  if (m == smMovieFrames.end()) return BString();
  auto f = m->second.find(index);
  return f == m->second.end() ? BString() : f->second;
}

void DEVideoShaderNode::RemoveCachedMovie(DEVideoShaderMovie* movie) { smMovieFrames.erase(movie); }

// ---- the node ----------------------------------------------------------------------------------

namespace {

const DEKesmireLabelDecl kCoordsLabels[] = {
    {82, 512, nullptr}, {82, 513, nullptr}, {82, 514, nullptr}, {82, 515, nullptr}, {82, 516, nullptr}, {82, 517, nullptr},
};
const DEKesmireLabelDecl kMappedLabels[] = {
    {82, 519, nullptr}, {82, 520, nullptr}, {82, 521, nullptr}, {82, 522, nullptr},
};
// Video_Source has to stay first, since MakeSMP_nodes writes the texture path into input 0. The
// label counts 6 and 4 in the rows below must match the two label tables above.
const DEKesmireInputDecl kMovieInputs[] = {
    {"Video_Source", 3, -1.0f, 0.0f, 0.0f, 82, 506, 0, nullptr, false, false, 0, nullptr, false},
    {"Auto_Fit", 4, 0.0f, 0.0f, 0.0f, 87, 1, 0, nullptr, false, false, 0, nullptr, false},
    {"U_Scale", 0, 1.0f, 0.0f, 1.0f, 82, 507, 0, nullptr, false, false, 0, nullptr, false},
    {"V_Scale", 0, 1.0f, 0.0f, 1.0f, 82, 508, 0, nullptr, false, false, 0, nullptr, false},
    {"U_Offset", 0, 0.0f, 0.0f, 1.0f, 82, 509, 0, nullptr, false, false, 0, nullptr, false},
    {"V_Offset", 0, 0.0f, 0.0f, 1.0f, 82, 510, 0, nullptr, false, false, 0, nullptr, false},
    {"Texture_Coords", 6, 1.0f, 0.0f, 0.0f, 82, 511, 0, nullptr, false, false, 6, kCoordsLabels, false},
    {"Image_Mapped", 6, 4.0f, 0.0f, 0.0f, 82, 518, 0, nullptr, false, false, 4, kMappedLabels, false},
    {"Background", 1, 1.0f, 1.0f, 1.0f, 82, 523, 0, nullptr, false, false, 0, nullptr, false},
    {"Global_Coordinates", 4, 0.0f, 0.0f, 1.0f, 82, 524, 0, nullptr, false, false, 0, nullptr, false},
    {"Mirror_U", 4, 0.0f, 0.0f, 0.0f, 82, 525, 0, nullptr, false, false, 0, nullptr, false},
    {"Mirror_V", 4, 0.0f, 0.0f, 0.0f, 82, 526, 0, nullptr, false, false, 0, nullptr, false},
    {"Texture_Strength", 0, 1.0f, 0.0f, 1.0f, 82, 527, 0, nullptr, false, false, 0, nullptr, false},
    {"Frame_Number", 5, 1.0f, 1.0f, 1.0f, 82, 528, 0, nullptr, false, false, 0, nullptr, false},
    {"Loop_Movie", 4, 1.0f, 0.0f, 0.0f, 82, 529, 0, nullptr, false, false, 0, nullptr, false},
};
// The 15 is the number of rows in kMovieInputs and must change with it.
const DEKesmireKindDecl kMovieDecl = {"DEVideoShaderNode", "movie", "Movie", 82, 505, nullptr, 1,
                                      "SMP_shadernode_image", 15, kMovieInputs};

// The remembered path of the black default texture.
BString& BlackTexturePath() {
  static BString* path = new BString();
  return *path;
}

}  // namespace

DEVideoShaderNode::DEVideoShaderNode(XMLStringRes* res) : DEKesmireShaderNode(true) {
  DEKesmireDeclareNode(this, kMovieDecl, res);
}

DEKesmireShaderNode* DEVideoShaderNode::Create(XMLStringRes* res) { return new DEVideoShaderNode(res); }

DEVideoShaderNode::~DEVideoShaderNode() { ClearMovie(); }

DEKesmireShaderNode* DEVideoShaderNode::Clone() {
  auto* clone = new DEVideoShaderNode(fStringRes);
  RewireNewNodeForClone(clone);
  return clone;
}

BShaderInput* DEVideoShaderNode::ImageSourceInput() { return InputByInternalName("Video_Source"); }

// Falls back to the black picture when there is no movie or the last frame lies outside it, so the
// surface has a texture to show.
BString DEVideoShaderNode::ImageSourceTexture() {
  if (fMovie && fLastMovieFrame >= 0 && fLastMovieFrame < fMovie->NumFrames()) return fMovie->FrameFile(fLastMovieFrame);
  return DefaultTextureFile();
}

BString DEVideoShaderNode::DefaultTextureFile() {
  BString& remembered = BlackTexturePath();
  // The path is remembered only after a successful save, so a failed write is tried again at the
  // next call. All nodes share the one file.
  if (remembered.IsEmpty()) {
    std::vector<uint32_t> black(128 * 128, 0xFF000000u);
    BPath path = DEUniverse::DravoTempPath();
    path.AppendPath("BlackTexture.png", BPath::kPosixPath, false);
    if (EzImage::SaveARGBAs(path.GetFullPath(), "png", black.data(), 128, 128, 128 * 4, true, false, 0, false, 72.0f,
                            72.0f, false) == EzImage::kOk)
      remembered = path.GetFullPath();
  }
  return remembered;
}

// The member is cleared first because Decrement may delete the movie.
void DEVideoShaderNode::ReleaseMovie() {
  if (!fMovie) return;
  DEVideoShaderMovie* movie = fMovie;
  fMovie = nullptr;
  movie->Decrement();
}

void DEVideoShaderNode::ClearMovie() {
  ReleaseMovie();
  if (BShaderInput* source = ImageSourceInput()) source->SetTheString("");
}

// True if node feeds the input directly or through any chain of nodes behind it; false for an
// input with nothing connected.
bool DEVideoShaderNode::InputDependsOnNode(DEKesmireInput* input, DEKesmireShaderNode* node) {
  if (!input || !node) return false;
  DEKesmireShaderNode* feeder = input->IncomingNode(false);
  if (!feeder) return false;
  if (feeder == node) return true;
  DEKesmireShaderTree* tree = feeder->Tree();
  return tree && tree->NodeDependsOnNode(feeder, node, 0);
}

// Runs in four steps: match the held movie to the source name, switch off classic maps the movie
// replaces, work out the movie frame, and register its picture as a texture. Steps are skipped
// when the scene frame or the movie frame has not changed.
void DEVideoShaderNode::UpdateDravoMaterial() {
  if (NumInputs() < 1) return;
  auto* source = static_cast<DEKesmireInput*>(ImageSourceInput());
  if (!source) return;
  const BString name(source->GetTheString());
  if (EmptyMapFilePath(name.c_str())) {
    ReleaseMovie();
    return;
  }
  if (fMovie && strcasecmp(fMovie->FileName().c_str(), name.c_str()) != 0) ReleaseMovie();
  if (!fMovie) {
    if (DEVideoShaderMovie* made = DEVideoShaderMovie::Acquire(name.c_str())) {
      // The movie's own name is written back so that the comparison above matches next time;
      // otherwise the movie would be released and reopened at every update.
      if (strcasecmp(made->FileName().c_str(), name.c_str()) != 0) source->SetTheString(made->FileName().c_str());
      fMovie = made;
    } else {
      // The surface shows black instead: the user is told why, as for a
      // picture of an image map that is not there.
      BString found(name);
      const bool there = FileExists(BPath(name.c_str(), BPath::kPosixPath).GetFullPath()) ||
                         BFileSearch::FindFile(found, BFileSearch::kFileTypeAll, false, nullptr, false, true);
      const std::string shown = "Movie " + std::string(name.c_str());
      DEWarnUserOnce((there ? shown + " is neither a movie the system reads nor one of two or more numbered pictures."
                            : shown + " not found.")
                         .c_str());
    }
    // Forgetting both frames keeps the early returns below from taking a new movie's frame for one
    // already handled.
    fLastSceneFrame = -1;
    fLastMovieFrame = -1;
  }
  if (!fMovie) return;

  // Classic maps give way to the movie where it feeds their role.
  DEKesmireShaderTree* rootTree = Tree() ? Tree()->RootTree() : nullptr;
  DEKesmireShaderNode* root = rootTree ? rootTree->RootNodeForCurrentRenderEngine(false) : nullptr;
  if (MEMaterial* material = root ? root->DravoMaterial() : nullptr) {
    const struct {
      int32_t* index;
      const char* input;
    } roles[] = {{&material->fTextureMapIndex, "Diffuse_Color"},       {&material->fAmbientMapIndex, "Ambient_Color"},
                 {&material->fReflectionMapIndex, "Reflection_Color"}, {&material->fTransparencyMapIndex, "Translucence_Color"},
                 {&material->fBumpMapIndex, "Bump"},                    {&material->fSixthMapIndex, "Gradient_Bump"}};
    // Only indices above 1 are reset, and only if this node feeds the input of that role, directly
    // or through others.
    for (const auto& role : roles)
      if (*role.index > 1 && InputDependsOnNode(root->InputByInternalName(role.input), this)) *role.index = 0;
  }

  DEKesmireInput* loopInput = InputByInternalName("Loop_Movie");
  const bool loop = loopInput && loopInput->fValues[0] != 0.0f;
  const float current = gMovie ? gMovie->GetCurrentFrame() : 0.0f;
  // The timeline counts from 0 while FrameNumber expects 1 for the first frame, so timeline frame
  // 0 shows movie frame 0.
  int frame = static_cast<int>(current) + 1;
  if (frame == fLastSceneFrame) return;
  fLastSceneFrame = frame;
  // A node connected to Frame_Number overrides the scene frame. Its value is obtained by rendering
  // a single pixel; if that fails, or nothing is connected, the scene frame stands.
  if (DEKesmireInput* number = InputByInternalName("Frame_Number")) {
    if (DEKesmireShaderNode* feeder = number->IncomingNode(true)) {
      CPB_Offscreen offscreen(1, 1, 32, 0, 0);
      float value[3] = {0.0f, 0.0f, 0.0f};
      if (feeder->RenderPreviewOffscreen(&offscreen, static_cast<long>(current), true, false, value) == 0) {
        // A value beyond an int names no frame.
        if (value[0] >= static_cast<float>(INT_MIN) && value[0] <= static_cast<float>(INT_MAX - 128))
          frame = static_cast<int>(value[0]);
      }
    }
  }
  const int movieFrame = fMovie->FrameNumber(frame, loop);
  // Several scene frames can fall on one movie frame when the movie runs slower; its texture then
  // stays in place.
  if (movieFrame == fLastMovieFrame) return;
  if (fFrameTextureIndex > 0 && gTextureHandler)
    if (DEMapInfo* info = gTextureHandler->GetTextureByIndex(static_cast<unsigned long>(fFrameTextureIndex)))
      info->FreeTexture();
  fFrameTextureIndex = -1;
  // Marks the input as having no texture before the new one is known, so a return below cannot
  // leave the index of the old frame behind.
  source->SetTheColor(-1.0f, -1.0f, -1.0f);
  fLastMovieFrame = movieFrame;
  // Has to come before FrameFile: a media movie can only name a frame file that CheckFrame has
  // recorded.
  fMovie->CheckFrame(frame, loop);
  const BString file = fMovie->FrameFile(movieFrame);
  if (file.IsEmpty() || !gTextureHandler) return;
  const long index = gTextureHandler->AddTextureMap(file.c_str(), nullptr);
  if (index == 0) return;
  fFrameTextureIndex = index;
  // The input carries the texture index as a colour. A float holds whole numbers exactly up to
  // 16777216, so the index survives the conversion within that range.
  const float value = static_cast<float>(index);
  source->SetTheColor(value, value, value);
  SetModified(true, 3, true);
}

// Lets the base class build the render node, then replaces the string of input 0 with the cache
// path of the current frame's picture. If the base gives no node or one without inputs, it is
// returned unchanged.
SMP_node* DEVideoShaderNode::MakeSMP_nodes(SMP_node* node, float gamma) {
  SMP_node* out = DEKesmireShaderNode::MakeSMP_nodes(node, gamma);
  if (!out || out->inputSize < 1 || !out->inputs) return out;
  BString texture = ImageSourceTexture();
  // A frame's picture that is no image the system reads (a damaged file of
  // the sequence) names no converted file, as a damaged picture of an image
  // map does: nothing could ever convert it, and the frame would be refused
  // for a texture it cannot have. The user is told which file it is.
  if (!texture.IsEmpty() && FileExists(BPath(texture.c_str(), BPath::kPosixPath).GetFullPath()) &&
      !DETextureReadable(texture.c_str(), nullptr))
    texture = BString();
  BString path;
  if (!texture.IsEmpty())
    path = DETextureCache::GetCachePathForTexture(BPath(texture.c_str(), BPath::kPosixPath)).GetFullPath();
  // The copy is made before the old string is freed, so if it fails the node keeps a valid string.
  // The new string then belongs to the render node.
  char* text = DERenderCopy(path.c_str());
  if (!text) return out;
  TR_platform_free(nullptr, out->inputs[0].theString);
  out->inputs[0].theString = text;
  return out;
}

// Makes the movie named by the render node's first input the last used one, opening it if the
// table lacks it. An unchanged name returns early without a table search, and a name that cannot
// be opened leaves smLastMovie as it was.
void DEVideoShaderNode::Touch(SMP_node* node) {
  if (!node || node->inputSize < 1 || !node->inputs) return;
  const char* text = node->inputs[0].theString;
  if (!text || !*text) return;
  if (smLastMovie && strcmp(smLastMovie->FileName().c_str(), text) == 0) return;
  auto hit = smMovieTable.find(text);
  if (hit != smMovieTable.end()) {
    smLastMovie = hit->second;
    return;
  }
  DEVideoShaderMovie* made = DEVideoShaderMovie::Create(text);
  if (!made) return;
  smMovieTable[made->FileName().c_str()] = made;
  // This reference stands for the table's use of the movie, so a node releasing its own reference
  // does not delete it.
  made->Increment();
  smLastMovie = made;
}

void DEVideoShaderNodeTouch(SMP_node* node) { DEVideoShaderNode::Touch(node); }
