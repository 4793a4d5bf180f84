#include "DEMovie.h"

#include "DEScene.h"

DEMovie* gMovie = nullptr;

DEMovie::DEMovie(DEScene* scene)
    : fNumFrames(0),
      fLoopStart(0),
      fLoopEnd(0),
      fFrameEvent(0),
      fScene(scene),
      fCurrentFrame(0.0f),
      fInterpOn(true),
      fFrameFlags(0) {}

DEMovie::~DEMovie() {
  if (fScene && fScene->fMovie == this) fScene->fMovie = nullptr;
  if (gMovie == this) gMovie = nullptr;
}

void DEMovie::IMovie(int frameCount, long frameEvent) {
  fNumFrames = frameCount;
  fFrameEvent = frameEvent;
  gMovie = this;
  fInterpOn = true;
  fFrameFlags = 0;
}

void DEMovie::SetCurrentFrame(float frame, bool flagChange, bool, bool) {
  if (frame > static_cast<float>(fNumFrames - 1)) frame = static_cast<float>(fNumFrames - 1);
  if (frame < 0.0f && fNumFrames > 0) frame = 0.0f;
  fCurrentFrame = frame;
  if (flagChange) MarkFrameChanged();
}
