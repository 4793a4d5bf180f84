#pragma once

#include <cstdint>

class DEScene;

// The scene's timeline: the frame count and the current frame. Setting the
// frame poses nothing; channels read it when they are evaluated.
class DEMovie {
 public:
  explicit DEMovie(DEScene* scene);
  // Clears the scene's movie pointer and gMovie when they point here.
  virtual ~DEMovie();
  DEMovie(const DEMovie&) = delete;
  DEMovie& operator=(const DEMovie&) = delete;

  // Stores the frame count and the scene event sent after navigation, and
  // makes this movie gMovie.
  void IMovie(int frameCount, long frameEvent);

  // Stores the frame clamped to 0 .. count - 1 (-1 with no frames); with
  // flagChange marks the frame changed.
  virtual void SetCurrentFrame(float frame, bool flagChange, bool interpolate, bool updateMaterials);
  virtual float GetCurrentFrame() { return fCurrentFrame; }
  virtual int GetNumbFrames() { return fNumFrames; }
  virtual int GetEndFrame() { return fNumFrames - 1; }

  bool CheckFrameChanged() const { return (fFrameFlags & 1) != 0; }
  void ClearFrameChanged() { fFrameFlags &= ~1u; }
  void MarkFrameChanged() { fFrameFlags |= 1u; }
  void MarkClean() { ClearFrameChanged(); }

  DEScene* Scene() const { return fScene; }
  long FrameEvent() const { return fFrameEvent; }

 protected:
  int32_t fNumFrames;
  int32_t fLoopStart;
  int32_t fLoopEnd;
  long fFrameEvent;
  DEScene* fScene;
  float fCurrentFrame;
  bool fInterpOn;
  uint32_t fFrameFlags;
};

// The movie of the active scene: the one initialised last.
extern DEMovie* gMovie;
