#pragma once

#include <cstdint>

class BFile;
class BSound;
class BDravoPath;
class DEScene;
class DEActor3D;
class DEFigure;
class DEInterp;
struct BRect;

// The vector-export settings of a movie (the "flashInfo" block).
class DEFlashExportParms {
 public:
  static constexpr int kMaxColors = 256;

  DEFlashExportParms();
  virtual ~DEFlashExportParms() {}
  // Writes the block; the results of the prints are not checked.
  virtual void WriteData(BFile* file);
  // Copies every setting; the colours only when custom ones are set.
  void CopyTo(DEFlashExportParms* out) const;

  unsigned char defaultColors;
  int32_t numColors;  // at most kMaxColors
  int32_t quantOptions;
  int32_t quantFrame;
  unsigned char overlapColors;
  unsigned char outerLines;
  unsigned char innerLines;
  float lineWidth;
  unsigned char autoPlay;
  unsigned char customColors;
  uint32_t colors[kMaxColors];  // 0x00RRGGBB
};

// The scene's timeline: the frame count, the current frame, the loop range,
// playback with an optional sound track, key navigation over the channels'
// curves, keying and retiming, and the output settings of the movie block.
// Setting the frame poses nothing; channels read it when they are evaluated.
struct DEMovieInfoReader;

class DEMovie {
  // The "movieInfo" block of a scene document sets the output settings.
  friend struct DEMovieInfoReader;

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
  // flagChange marks the frame changed when it differs from the old one.
  virtual void SetCurrentFrame(float frame, bool flagChange, bool interpolate, bool updateMaterials);
  virtual void SetLoopStart(int frame) { fLoopStart = frame; }
  virtual void SetLoopEnd(int frame) { fLoopEnd = frame; }
  // 0, -1 (unchanged), -2 (below 1) or -5 (memory ran out).
  virtual int SetNumbFrames(int count, bool = false, bool = false);
  virtual float GetCurrentFrame() { return fCurrentFrame; }
  virtual int GetNumbFrames() { return fNumFrames; }
  virtual void AddFrame() {}
  virtual int GetEndFrame() { return fNumFrames - 1; }
  // Plays until Stop; blocks its caller.
  virtual void Loop();
  virtual void Stop(bool goBack);
  virtual void NextFrame();
  virtual void PrevFrame();
  virtual void NextKey(bool figureToo);
  virtual void PrevKey(bool figureToo);
  virtual void NextKeyActor(DEActor3D* actor);
  virtual int GetPrevKey(bool figureToo);
  virtual int GetNextKey(bool figureToo);
  virtual void GetCurrentKeyRange(bool figureToo, int* start, int* end);
  virtual DEInterp* GetCurrentInterp();
  virtual void SetRangeInterpParms(bool figureToo, int start, int end, int breakStart, int breakEnd, int type,
                                   float slack);
  virtual void GoToFirst();
  virtual void GoToLast();
  virtual void GoToFrame(int frame);
  virtual void GoToFrameFromThread(int) {}
  // One playback step.
  virtual void Step();
  virtual void WriteMovieData(BFile* file);
  // The movie section of files older than version 2; 0, or -1 when an
  // integer could not be read.
  virtual int ReadMovieData(BFile* file);
  virtual void ShowControls(bool) {}
  virtual void AddKey(DEActor3D* actor, bool figureToo);
  virtual void AddKeyAll();
  virtual void DelKey(bool figureToo);
  virtual void InterpolateActor();
  virtual void InterpolateFigure();
  virtual void InterpolateEverything();
  virtual void SetInterpOn(bool on) { fInterpOn = on; }
  virtual void DrawBackgroundMovieFrame(BRect*) {}
  virtual void FreeBackgroundMovie();
  virtual void SetOutputType(long type) { fOutputType = type; }
  virtual void DelFigureKeys(int from, int to);
  virtual void RetimeAnimationRange(int fromStart, int fromEnd, int toStart, int toEnd, bool allActors);
  virtual void SetSound(BSound* sound);
  virtual void ClearSound();

  void PreLoop();
  void NextKeyAll();
  int GetNextKeyAll();
  int GetPrevKeyAll();
  int GetNextKeyActor(DEActor3D* actor);
  void CacheAllFrameValues();
  void ClearCachedFrameValues();
  void SetFramesPerSecond(int fps);
  int FramesPerSecond() const { return fFramesPerSecond; }
  void SetSoundFileName(const char* name);
  const char* SoundFileName() const { return fSoundFileName; }
  BSound* Sound() const { return fSound; }
  int SoundLengthFrames() const { return fSoundLength; }
  // Takes the movie at the path as the background movie (an image
  // sequence; movie files need a media plug-in). False, keeping the current
  // one, when nothing opens there.
  bool LoadBGMovieFromFullPath(const BDravoPath& path);
  long MovieTime();
  int OutputWidth() { return OutputSize(false); }
  int OutputHeight() { return OutputSize(true); }
  DEFlashExportParms* GetFlashParms(DEFlashExportParms* out);
  void SetFlashParms(DEFlashExportParms* in);

  bool CheckFrameChanged() const { return (fFrameFlags & 1) != 0; }
  void ClearFrameChanged() { fFrameFlags &= ~1u; }
  void MarkFrameChanged() { fFrameFlags |= 1u; }
  void MarkClean() { ClearFrameChanged(); }

  DEScene* Scene() const { return fScene; }
  long FrameEvent() const { return fFrameEvent; }
  int LoopStart() const { return fLoopStart; }
  int LoopEnd() const { return fLoopEnd; }
  bool Playing() const { return fPlaying != 0; }
  bool InterpOn() const { return fInterpOn; }

  // Settings of the movie block.
  unsigned char fLoopMode;
  int32_t fFramesPerSecond;
  int32_t fOutputFramesPerSecond;
  int32_t fOutputStartFrame;
  int32_t fOutputEndFrame;
  unsigned char fUseCustomFramesPerSec;
  char fMovieName[256];
  int32_t fRenderStyle;
  int64_t fOutputType;
  DEFlashExportParms fFlashParms;
  // The background movie (a DEVideoShaderMovie the background tree holds),
  // or null; its frame size as the timeline keeps it.
  void* fBackgroundMovie;
  int16_t fBackgroundMovieWidth = 0;
  int16_t fBackgroundMovieHeight = 0;
  int16_t fBackgroundMovieRef;
  int32_t fBackgroundMovieStart;
  int32_t fBackgroundMovieTimeScale;
  int32_t fBackgroundMovieDuration;
  int32_t fBackgroundMovieIndex;
  unsigned char fBackgroundMovieOn;
  char fBackgroundMovieFile[1024];
  unsigned char fRealTimeMode;
  unsigned char fAntiAlias;
  unsigned char fMotionBlur;
  float fMotionBlurAmount;
  int32_t fOutputWidth;
  int32_t fOutputHeight;
  float fResolutionScale;

 protected:
  void SendFrameEvent();
  // The figure keyed with the selected actor: the current figure when no
  // actor is selected or the selected actor belongs to it.
  DEFigure* KeyedFigure();
  // Keys of the current figure (when asked) and the selected actor.
  int NextKeyOver(bool figureToo);
  int PrevKeyOver(bool figureToo);
  void ResetSoundEnd();
  // The last timeline frame of the sound.
  int64_t SoundLastFrame() const;
  // Loops the sound from its start frame to its last frame or the loop end.
  void LoopSoundFromStartFrame();
  int OutputSize(bool height);
  void ForEachSceneCurve(void (*fn)(DEInterp*));

  unsigned char fLooping;
  unsigned char fPlaying;
  int32_t fNumFrames;
  int32_t fLoopStart;
  int32_t fLoopEnd;
  int32_t fPlaybackStartFrame;
  long fFrameEvent;
  int64_t fClockMark;
  uint64_t fClockBase;  // when frame 0 would have been shown (ms)
  DEScene* fScene;
  float fCurrentFrame;
  bool fInterpOn;
  unsigned char fStopByte;
  uint32_t fFrameFlags;
  BSound* fSound;
  int64_t fSoundStartFrame;
  int32_t fSoundLength;  // in timeline frames
  char* fSoundFileName;
};

// The movie of the active scene: the one initialised last.
extern DEMovie* gMovie;

// A rectangle of view pixels as the timeline's drawing code keeps it.
struct Rect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};

// Splits a frame number into hours, minutes, seconds and frames at the rate;
// all four are 0 for a rate of 0 or below.
void CalcTimeCode(int framesPerSecond, int frame, long* hours, long* minutes, long* seconds, long* frames);
// Sets box to the largest rectangle of box's aspect ratio that fits frame,
// centred in it.
void CalcMovieBox(Rect* frame, Rect* box);
