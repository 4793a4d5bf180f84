#pragma once

// The movie texture node: a material maps a movie or a numbered image
// sequence frame by frame. The movie objects are shared by file name
// between nodes; for each scene frame the node picks the movie frame, makes
// sure it exists as an image file and registers that file as an ordinary
// texture.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "BPath.h"
#include "BString.h"
#include "DEKesmireShaderNode.h"

class BMediaFile;
class BMutex;
class BPixMap;
class XMLStringRes;
struct SMP_node;
struct TR_pixMap;

// A movie whose frames a movie node shows. Made by Create with a reference
// count of 0; nodes and tables hold it through Increment and Decrement.
class DEVideoShaderMovie {
 public:
  // A valid movie for the name (an image sequence first, then a movie file
  // of the media plug-ins), or null. Names that neither kind opens are
  // remembered and never tried again.
  static DEVideoShaderMovie* Create(const char* name);
  // The shared movie for the name (from the movie table, else made and
  // entered there) with one reference taken for the caller; null when no
  // movie opens.
  static DEVideoShaderMovie* Acquire(const char* name);

  virtual ~DEVideoShaderMovie();
  DEVideoShaderMovie(const DEVideoShaderMovie&) = delete;
  DEVideoShaderMovie& operator=(const DEVideoShaderMovie&) = delete;

  virtual BString FileName() const { return mFileName; }
  virtual bool Valid() const { return mValid != 0; }
  virtual void Increment();
  // Drops one reference; the last one removes the movie from the movie
  // table and destroys it.
  virtual void Decrement();
  virtual int64_t Width() const { return mWidth; }
  virtual int64_t Height() const { return mHeight; }
  virtual int32_t FramesPerSecond() const { return mFramesPerSecond; }
  virtual int32_t NumFrames() const { return mNumFrames; }
  virtual bool HasAlpha() const { return false; }
  // True when the image of the scene frame's movie frame is available.
  virtual bool CheckFrame(int frame, bool loop);
  // Copies the current frame into a 32-bit pixel map (resized to the frame).
  virtual bool CurrentFrameImage(BPixMap* map);
  // The image file of a movie frame; empty when not known.
  virtual BString FrameFile(int index);
  // "<movie file name>.<index, six digits at least>.png" in the mip-map
  // cache folder (made when missing).
  virtual BString CacheFileName(int index);
  // The movie frame shown at a scene frame (from 1), or -1.
  virtual int FrameNumber(int frame, bool loop);
  virtual bool CreateKesmirePixmap(void* buffer);
  virtual bool DestroyKesmirePixmap();
  // Writes the current frame's pixels as PNG unless the file exists.
  virtual void SaveFrameFile(const BString& path);
  // Brings the frame's pixels into the engine pixel map.
  virtual bool GotoFrame(int index) = 0;

  int32_t RefCount() const { return mRefCount; }
  TR_pixMap* PixMap() const { return mPixMap; }

 protected:
  explicit DEVideoShaderMovie(const char* name);

  TR_pixMap* mPixMap = nullptr;
  int64_t mWidth = 256;
  int64_t mHeight = 256;
  uint8_t mExternalBuffer = 0;
  int32_t mNumFrames = 0;
  uint8_t mValid = 0;
  int32_t mRefCount = 0;
  int32_t mFramesPerSecond = 30;
  BString mFileName;
  BMutex* mLock;
};

// Numbered image files: "<prefix><number>.<extension>", the number with a
// fixed count of digits.
class DEVideoShaderImageSequence : public DEVideoShaderMovie {
 public:
  explicit DEVideoShaderImageSequence(const char* name);
  ~DEVideoShaderImageSequence() override;

  bool CheckFrame(int frame, bool loop) override;
  BString FrameFile(int index) override;
  bool GotoFrame(int index) override;
  // The file of a frame number (not a movie frame index).
  virtual BString FrameSourceFile(int number);

  int32_t FirstFrame() const { return mFirstFrame; }
  int32_t DigitCount() const { return mDigitCount; }

  // Splits a path into prefix, frame number, digit count and extension;
  // false when it names no sequence frame (no extension, no trailing
  // digits, or a number beyond an int).
  static bool SplitFrameName(const std::string& path, std::string* prefix, int* number, int* digits,
                             std::string* extension);

 private:
  bool Exists(int number);

  BString mPrefix;
  BPath mCacheFolder;
  BString mExtension;
  int32_t mDigitCount = 0;
  int32_t mFirstFrame = 0;
};

// A movie file opened by a media plug-in.
class DEVideoShaderMPMovie : public DEVideoShaderMovie {
 public:
  explicit DEVideoShaderMPMovie(const char* name);
  ~DEVideoShaderMPMovie() override;

  BString FileName() const override;
  bool GotoFrame(int index) override;

 private:
  BMediaFile* mMediaFile = nullptr;
};

// The movie node of the scanline material graph (component "movie").
class DEVideoShaderNode : public DEKesmireShaderNode {
 public:
  explicit DEVideoShaderNode(XMLStringRes* res);
  static DEKesmireShaderNode* Create(XMLStringRes* res);
  ~DEVideoShaderNode() override;

  DEKesmireShaderNode* Clone() override;
  BShaderInput* ImageSourceInput() override;
  // The shown frame's image file, or the black default texture.
  BString ImageSourceTexture() override;
  SMP_node* MakeSMP_nodes(SMP_node* node, float gamma) override;
  // Follows the scene frame: chooses the movie, picks the frame and
  // registers its image as the node's texture.
  void UpdateDravoMaterial() override;
  bool HasAnimatedInput() override { return fMovie != nullptr; }
  virtual void ClearMovie();
  virtual DEVideoShaderMovie* Movie() { return fMovie; }
  virtual BString DefaultTextureFile();

  int32_t LastSceneFrame() const { return fLastSceneFrame; }
  int32_t LastMovieFrame() const { return fLastMovieFrame; }
  int64_t FrameTextureIndex() const { return fFrameTextureIndex; }

  // Makes the movie named by an engine node's first input current.
  static void Touch(SMP_node* node);

  static void AddCachedMovieFrame(DEVideoShaderMovie* movie, int index, const BString& file);
  static BString CachedFrameFile(DEVideoShaderMovie* movie, int index);
  static void RemoveCachedMovie(DEVideoShaderMovie* movie);
  // True when the input is fed by node, directly or further up its tree.
  static bool InputDependsOnNode(DEKesmireInput* input, DEKesmireShaderNode* node);

  // Live movies by file name, names that could not be opened, the frame
  // files per movie, and the movie last made current.
  static std::unordered_map<std::string, DEVideoShaderMovie*> smMovieTable;
  static std::unordered_map<std::string, bool> smBadMovieTable;
  static std::map<DEVideoShaderMovie*, std::map<int, BString>> smMovieFrames;
  static DEVideoShaderMovie* smLastMovie;

 private:
  void ReleaseMovie();

  int32_t fLastSceneFrame = -1;
  int32_t fLastMovieFrame = -1;
  int64_t fFrameTextureIndex = -1;
  DEVideoShaderMovie* fMovie = nullptr;
};

// Forwards to DEVideoShaderNode::Touch; the render-state reader calls it.
void DEVideoShaderNodeTouch(SMP_node* node);
