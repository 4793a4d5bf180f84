/*
 * Runs the timeline of a scene: it holds the current frame and the frame ranges, plays them
 * against the clock, finds, edits and retimes keys, and writes the movieInfo block. Navigation and
 * playback go through SetCurrentFrame, which clamps the frame and refreshes animated nodes, while
 * some key searches write fCurrentFrame for a moment and put it back. Playback is PreLoop, which
 * sets the clock base and the sound range, then repeated Step calls until Stop clears fPlaying.
 * Key work reaches the channels through ForEachCurve and often starts from the global
 * gSelectedActor.
 */
#include "DEMovie.h"

#include "DEKesmireNodePaste.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "BError.h"
#include "BFile.h"
#include "BSound.h"
#include "DEActor3D.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DEInterp.h"
#include "DEKesmireInterface.h"
#include "DEParm.h"
#include "DERenderOptions.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "DEVideoShaderNode.h"
#include "DESceneListProcs.h"
#include "MEM.h"
#include "PB_Assert.h"
#include "PB_Services.h"
#include "XMLStringRes.h"

// Set by IMovie and cleared by the destructor of the movie it points to. It is not owned here, and
// it may be null.
DEMovie* gMovie = nullptr;

namespace {

const char kSource[] = "DEngine/DEMovie";

// Every channel of the actor that has a curve.
template <class Fn>
void ForEachCurve(DEActor3D* actor, Fn fn) {
  if (!actor) return;
  BDynamicArray<DEParm*>& parms = actor->Parms();
  for (long i = 0; i < parms.GetCount(); ++i) {
    DEParm* p = parms.GetAt(static_cast<int>(i));
    // Callbacks call p->Interp() without a test of their own and rely on this one. A channel
    // without its own curve is passed over even if it has curves in animation layers.
    if (p && p->Interp()) fn(p);
  }
}

template <class Fn>
void ForEachFigureActor(DEFigure* figure, Fn fn) {
  // Callers hand over the result of KeyedFigure or FigureAt unchecked, so a null figure has to
  // mean no visits.
  if (!figure) return;
  for (long i = 0; i < figure->NumActors(); ++i)
    if (DEActor3D* a = figure->ActorAt(i)) fn(a);
}

// The curve a channel's key steps walk: its curve in the scene's current
// layer, whose frames count from the layer's start, else its own curve.
DEInterp* KeyStepCurve(DEParm* p, int* offset) {
  *offset = 0;
  DEActor3D* actor = p->Actor();
  DEScene* scene = actor ? actor->Scene() : nullptr;
  if (DEAnimationLayer* layer = scene ? scene->CurrentLayer() : nullptr)
    if (DELayerInterp* curve = p->FindLayerInterp(layer)) {
      *offset = static_cast<int>(layer->StartFrame());
      return curve;
    }
  return p->Interp();
}

// The next (previous) key of a channel relative to the current frame; the
// running result is replaced by a nearer candidate.
void ParmNextKey(DEParm* p, int now, int* result) {
  int offset = 0;
  DEInterp* curve = KeyStepCurve(p, &offset);
  // The curve is asked in its own frames and the answer is turned back into a timeline frame. With
  // a layer starting at 10 and the current frame 12, the curve is asked for the key after 2, and
  // its answer 5 becomes 15. Without a layer curve the offset is 0.
  int k = curve->NextKey(now - offset) + offset;
  if (k < *result && k != now) *result = k;
}

void ParmPrevKey(DEParm* p, int now, int* result) {
  int offset = 0;
  DEInterp* curve = KeyStepCurve(p, &offset);
  int k = curve->PrevKey(now - offset) + offset;
  // The mirror of ParmNextKey: the larger frame is the nearer one, so callers start the result at
  // 0. An answer equal to the current frame is dropped, because it would not move the search.
  if (k > *result && k != now) *result = k;
}

const char* TrueFalse(bool b) { return b ? "true" : "false"; }

// Length of a sound in timeline frames.
int SoundFrames(BSound* sound, int fps) {
  // A sound without a sample rate counts as 0 frames, which also keeps the division below from a
  // zero divisor. Part of a frame counts as a whole one: at 30 frames and 44100 samples a second,
  // 66150 samples give 45 frames and 66151 give 46.
  if (sound->fSampleRate == 0.0f) return 0;
  return static_cast<int>(
      std::ceil(static_cast<double>(fps) * sound->fTotalSampleFrames / static_cast<double>(sound->fSampleRate)));
}

}  // namespace

// ---------------------------------------------------------------------------
// Vector-export settings

DEFlashExportParms::DEFlashExportParms()
    : defaultColors(1),
      numColors(4),
      quantOptions(1),
      quantFrame(1),
      overlapColors(1),
      outerLines(1),
      innerLines(0),
      lineWidth(1.0f),
      autoPlay(1),
      customColors(0),
      colors{} {
  // The default palette of a new movie: black, white and two greys.
  colors[0] = 0x000000;
  colors[1] = 0xFFFFFF;
  colors[2] = 0x808080;
  colors[3] = 0xC0C0C0;
}

void DEFlashExportParms::CopyTo(DEFlashExportParms* out) const {
  if (!out || out == this) return;
  out->defaultColors = defaultColors;
  out->numColors = numColors;
  out->quantOptions = quantOptions;
  out->quantFrame = quantFrame;
  out->overlapColors = overlapColors;
  out->outerLines = outerLines;
  out->innerLines = innerLines;
  out->lineWidth = lineWidth;
  out->autoPlay = autoPlay;
  out->customColors = customColors;
  // With defaultColors on, the palette of out stays as it was. Otherwise just the first numColors
  // entries are replaced, held to kMaxColors so that the copy stays inside both arrays.
  if (numColors >= 1 && !defaultColors) {
    int n = std::min(numColors, static_cast<int32_t>(kMaxColors));
    std::memcpy(out->colors, colors, sizeof(uint32_t) * static_cast<size_t>(n));
  }
}

void DEFlashExportParms::WriteData(BFile* file) {
  if (!file) return;
  // The block's lines are checked like the movie block's: the first failed
  // print stops the writer and reports the failure.
  bool ok = file->printf("\tflashInfo\n") && file->printf("\t\t{\n") &&
            file->printf("\t\tnumColors %d\n", static_cast<int>(numColors)) &&
            file->printf("\t\tcustomColors %s\n", TrueFalse(customColors));
  // Holds the loop inside the colors array whatever numColors says; a negative count writes no
  // color lines.
  const int n = std::max(0, std::min(numColors, static_cast<int32_t>(kMaxColors)));
  for (int i = 0; ok && i < n; ++i) {
    // A color is packed as 0xRRGGBB and written as three fractions of 255: 0x808080 gives 128 /
    // 255, printed as 0.501961, three times.
    uint32_t c = colors[i];
    ok = file->printf("\t\tcolor %g %g %g\n", ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                      (c & 0xFF) / 255.0);
  }
  ok = ok && file->printf("\t\tquantOptions %s\n", quantOptions == 2 ? "all" : "one") &&
       file->printf("\t\tquantFrame %d\n", static_cast<int>(quantFrame)) &&
       file->printf("\t\toverlapColors %s\n", TrueFalse(overlapColors)) &&
       file->printf("\t\touterLines %s\n", TrueFalse(outerLines)) &&
       file->printf("\t\tinnerLines %s\n", TrueFalse(innerLines)) &&
       file->printf("\t\tlineWidth %s\n", DEWriteFloatText(lineWidth, "%g").c_str()) &&
       file->printf("\t\tautoPlay %s\n", TrueFalse(autoPlay)) && file->printf("\t\t}\n");
  // The flag is raised here and never lowered. WriteMovieData looks at it after this call to
  // decide whether its own block may still be closed.
  if (!ok) gSaveDiskProblem = 1;
}

// ---------------------------------------------------------------------------
// Construction and lifetime

DEMovie::DEMovie(DEScene* scene)
    : fLoopMode(1),
      fFramesPerSecond(30),
      fOutputFramesPerSecond(30),
      fOutputStartFrame(0),
      fOutputEndFrame(0),
      fUseCustomFramesPerSec(0),
      fMovieName{},
      fRenderStyle(0),
      fOutputType(0),
      fBackgroundMovie(nullptr),
      fBackgroundMovieRef(0),
      fBackgroundMovieStart(0),
      fBackgroundMovieTimeScale(0),
      fBackgroundMovieDuration(0),
      fBackgroundMovieIndex(0),
      fBackgroundMovieOn(0),
      fBackgroundMovieFile{},
      fRealTimeMode(1),
      fAntiAlias(0),
      fMotionBlur(0),
      fMotionBlurAmount(0.5f),
      fOutputWidth(640),
      fOutputHeight(480),
      fResolutionScale(1.0f),
      fLooping(0),
      fPlaying(0),
      fNumFrames(0),
      fLoopStart(0),
      fLoopEnd(0),
      fPlaybackStartFrame(0),
      fFrameEvent(0),
      fClockMark(0),
      fClockBase(0),
      fScene(scene),
      fCurrentFrame(0.0f),
      fInterpOn(true),
      fStopByte(0),
      fFrameFlags(0),
      fSound(nullptr),
      fSoundStartFrame(0),
      fSoundLength(0),
      fSoundFileName(nullptr) {
  GetIndStringAsCString(fMovieName, 1032, 8);
  // Ends the name inside the buffer however long the string resource is.
  fMovieName[sizeof fMovieName - 1] = '\0';
}

DEMovie::~DEMovie() {
  // Runs while fScene is still set, because the scene's background tree has to drop its movie node
  // too.
  FreeBackgroundMovie();
  // The scene and the global let go of this movie only if they point to it, so deleting a spare
  // movie leaves the installed one in place.
  if (fScene && fScene->fMovie == this) fScene->fMovie = nullptr;
  if (gMovie == this) gMovie = nullptr;
  delete fSound;
  // The name comes from strdup, so it is released with free and not with delete.
  std::free(fSoundFileName);
}

void DEMovie::IMovie(int frameCount, long frameEvent) {
  // The count is stored directly, without the changes to loop range, layers, curves and sound that
  // SetNumbFrames makes. frameEvent is the code SendFrameEvent later passes to the scene's
  // handler.
  fNumFrames = frameCount;
  fFrameEvent = frameEvent;
  gMovie = this;
  fBackgroundMovie = nullptr;
  fBackgroundMovieRef = 0;
  fBackgroundMovieFile[0] = '\0';
  fBackgroundMovieIndex = -1;
  fOutputType = 0;
  fInterpOn = true;
  fStopByte = 0;
  fFrameFlags = 0;
  fSound = nullptr;
}

void DEMovie::SendFrameEvent() {
  if (fScene) fScene->NotifyHandler(fFrameEvent, nullptr);
}

// ---------------------------------------------------------------------------
// Frame and range

void DEMovie::SetCurrentFrame(float frame, bool flagChange, bool, bool) {
  const float old = fCurrentFrame;
  // The stored frame is at least 0 and below fNumFrames. With 100 frames, 120 and 100 both become
  // 99, 99.5 stays as it is, and -1 becomes 0.
  fCurrentFrame = frame;
  if (frame >= static_cast<float>(fNumFrames))
    fCurrentFrame = static_cast<float>(fNumFrames - 1);
  else if (!(frame >= 0.0f))  // below the first frame, or no number at all
    fCurrentFrame = 0.0f;
  // This test takes the requested frame, the node update below takes the clamped one. At frame 99
  // of 100, a request for 120 marks a change but leaves the nodes alone, since their values would
  // be the same.
  if (flagChange && old != frame) MarkFrameChanged();
  // Nodes driven by animated channels take the new frame's values.
  if (fScene && old != fCurrentFrame) {
    for (long i = 0; i < fScene->NumActors(); ++i) updateAnimatedMtlsActor(fScene->ActorAt(i), nullptr);
    for (long i = 0; i < fScene->NumFigures(); ++i) updateAnimatedMtlsFigure(fScene->FigureAt(i), nullptr);
  }
}

int DEMovie::SetNumbFrames(int count, bool, bool) {
  // Returns 0 when the length changed, -1 when it is already count, -2 for a count below 1 and -5
  // when memory ran out. The first two refusals happen before anything is touched.
  if (count == fNumFrames) return -1;
  if (count < 1) return -2;
  const int old = fNumFrames;
  fNumFrames = count;
  // A loop end that sat on the last frame moves with it: going from 30 to 60 frames turns 29 into
  // 59. Any other loop end stays unless it no longer fits, which the lines below handle.
  if (fLoopEnd == old - 1) fLoopEnd = count - 1;
  if (fLoopStart >= count) SetLoopStart(0);
  if (fLoopEnd >= count) SetLoopEnd(count - 1);
  if (fCurrentFrame >= static_cast<float>(count)) SetCurrentFrame(0.0f, false, false, false);
  // No animation layer runs past the last frame.
  if (DEAnimationLayerManager* layers = fScene ? fScene->AnimationLayerManager() : nullptr)
    for (long i = 0; i < layers->NumLayers(); ++i)
      if (DEAnimationLayer* layer = layers->LayerAt(i))
        if (layer->EndFrame() >= count) layer->SetEndFrame(count - 1);
  if (fScene) {
    // The curves must have their new length before InterpolateEverything fills in values for the
    // frames of the new range.
    auto trim = [count](DEActor3D* a) { ForEachCurve(a, [count](DEParm* p) { p->Interp()->TotalFrames(count); }); };
    for (long i = 0; i < fScene->NumActors(); ++i) trim(fScene->ActorAt(i));
    for (long i = 0; i < fScene->NumFigures(); ++i) ForEachFigureActor(fScene->FigureAt(i), trim);
  }
  // The sound's end is limited by fNumFrames, so it is worked out again once the new count is
  // stored.
  if (fSound) ResetSoundEnd();
  if (fScene) fScene->NotifyHandler(1177, nullptr);
  if (gMemAllocFailed) {
    // If growing the movie failed, the old count comes back and the handler is told a second time.
    // gMemAllocFailed is lowered for that call and raised again after it, so the caller still sees
    // the failure. When the movie was being shortened, the new count stays.
    if (count > old) {
      fNumFrames = old;
      gMemAllocFailed = 0;
      if (fScene) fScene->NotifyHandler(1177, nullptr);
      gMemAllocFailed = 1;
    }
    return -5;
  }
  InterpolateEverything();
  if (fOutputStartFrame >= count) fOutputStartFrame = 0;
  // The output range is stretched or cut to the new last frame, whatever its end was before.
  fOutputEndFrame = count - 1;
  return 0;
}

void DEMovie::SetFramesPerSecond(int fps) {
  fFramesPerSecond = fps;
  if (fScene) fScene->ParmChanged();
  if (fSound) {
    fSound->fFramesPerSecond = fps;
    // The length is counted in timeline frames, so it changes with the rate: a sound of two
    // seconds is 60 frames at 30 a second and 48 at 24.
    fSoundLength = SoundFrames(fSound, fps);
  }
}

// ---------------------------------------------------------------------------
// Navigation

void DEMovie::GoToFirst() {
  SetCurrentFrame(static_cast<float>(fLoopStart), true, fInterpOn, true);
  SendFrameEvent();
}

void DEMovie::GoToLast() {
  // Goes to the last frame of the movie, not to the loop end, whereas GoToFirst goes to the loop
  // start.
  SetCurrentFrame(static_cast<float>(fNumFrames - 1), true, fInterpOn, true);
  SendFrameEvent();
}

void DEMovie::GoToFrame(int frame) {
  // While gReDrawOff is on, the frame still moves and the event is still sent, but the change is
  // not marked.
  const bool flags = !gReDrawOff;
  SetCurrentFrame(static_cast<float>(frame), flags, fInterpOn, flags);
  SendFrameEvent();
}

void DEMovie::NextFrame() {
  // The blip belongs to the frame being left, and in PrevFrame to the frame arrived at. Stepping
  // from 5 to 6 and from 6 back to 5 therefore both sound frame 5. During playback no blip is
  // played.
  if (!fPlaying && fSound) fSound->PlayScrubBlip(static_cast<int>(fCurrentFrame), 0.0f);
  SetCurrentFrame(fCurrentFrame + 1.0f, false, fInterpOn, true);
  SendFrameEvent();
}

void DEMovie::PrevFrame() {
  SetCurrentFrame(fCurrentFrame - 1.0f, false, fInterpOn, true);
  if (!fPlaying && fSound) fSound->PlayScrubBlip(static_cast<int>(fCurrentFrame), 0.0f);
  SendFrameEvent();
}

int DEMovie::NextKeyOver(bool figureToo) {
  const int now = static_cast<int>(fCurrentFrame);
  // fNumFrames is one past the last frame and stands for "no key found"; a nearer key replaces it.
  int result = fNumFrames;
  auto visit = [&](DEActor3D* a) { ForEachCurve(a, [&](DEParm* p) { ParmNextKey(p, now, &result); }); };
  if (figureToo && fScene && fScene->CurrentFigure()) ForEachFigureActor(fScene->CurrentFigure(), visit);
  // The selected actor is searched even if it is outside the current figure. If it is inside, the
  // second visit changes nothing, as the nearest key is kept. With nothing selected, ForEachCurve
  // returns at once.
  visit(gSelectedActor);
  return result;
}

int DEMovie::PrevKeyOver(bool figureToo) {
  const int now = static_cast<int>(fCurrentFrame);
  // The search starts at 0, so a result of 0 can be a key on frame 0 or mean that there is no
  // earlier key. PrevKey treats both alike.
  int result = 0;
  auto visit = [&](DEActor3D* a) { ForEachCurve(a, [&](DEParm* p) { ParmPrevKey(p, now, &result); }); };
  if (figureToo && fScene && fScene->CurrentFigure()) ForEachFigureActor(fScene->CurrentFigure(), visit);
  visit(gSelectedActor);
  return result;
}

int DEMovie::GetNextKey(bool figureToo) {
  int k = NextKeyOver(figureToo);
  // With no later key the current frame is returned, and NextKey takes that as the sign to wrap.
  return k >= fNumFrames ? static_cast<int>(fCurrentFrame) : k;
}

int DEMovie::GetPrevKey(bool figureToo) {
  if (!gSelectedActor) return 0;
  return PrevKeyOver(figureToo);
}

int DEMovie::GetNextKeyActor(DEActor3D* actor) {
  // The frame searched from is that of the global movie when there is one, even if the call was
  // made on another movie. The limit for the result is still this movie's own length.
  const int now = gMovie ? static_cast<int>(gMovie->GetCurrentFrame()) : static_cast<int>(fCurrentFrame);
  if (!actor) return now;
  int result = fNumFrames;
  ForEachCurve(actor, [&](DEParm* p) { ParmNextKey(p, now, &result); });
  return result >= fNumFrames ? now : result;
}

int DEMovie::GetNextKeyAll() {
  const int now = static_cast<int>(fCurrentFrame);
  int result = fNumFrames;
  auto visit = [&](DEActor3D* a) { ForEachCurve(a, [&](DEParm* p) { ParmNextKey(p, now, &result); }); };
  if (fScene) {
    for (long i = 0; i < fScene->NumFigures(); ++i) ForEachFigureActor(fScene->FigureAt(i), visit);
    for (long i = 0; i < fScene->NumActors(); ++i) visit(fScene->ActorAt(i));
  }
  // As in GetNextKey, a search that found nothing answers with the current frame, which makes
  // NextKeyAll wrap to 0.
  return result >= fNumFrames ? now : result;
}

int DEMovie::GetPrevKeyAll() {
  const int now = static_cast<int>(fCurrentFrame);
  int result = 0;
  auto visit = [&](DEActor3D* a) { ForEachCurve(a, [&](DEParm* p) { ParmPrevKey(p, now, &result); }); };
  if (fScene) {
    for (long i = 0; i < fScene->NumFigures(); ++i) ForEachFigureActor(fScene->FigureAt(i), visit);
    for (long i = 0; i < fScene->NumActors(); ++i) visit(fScene->ActorAt(i));
  }
  return result;
}

void DEMovie::NextKey(bool figureToo) {
  int k = GetNextKey(figureToo);
  // An unchanged frame means there is no later key. With the last key on 40 and the movie standing
  // there, GetNextKey gives 40 and the movie goes to frame 0.
  GoToFrame(static_cast<float>(k) == fCurrentFrame ? 0 : k);
}

void DEMovie::NextKeyActor(DEActor3D* actor) {
  int k = GetNextKeyActor(actor);
  GoToFrame(static_cast<float>(k) == fCurrentFrame ? 0 : k);
}

void DEMovie::NextKeyAll() {
  int k = GetNextKeyAll();
  GoToFrame(static_cast<float>(k) == fCurrentFrame ? 0 : k);
}

void DEMovie::PrevKey(bool figureToo) {
  if (!gSelectedActor) return;
  int k = GetPrevKey(figureToo);
  if (fCurrentFrame == static_cast<float>(k)) {
    // No earlier key: wrap to the last key of the animation (from frame 0
    // to the key on the last frame too).
    const float remembered = fCurrentFrame;
    // The frame is written directly here, without SetCurrentFrame, so that the search marks no
    // change, updates no nodes and sends no event.
    fCurrentFrame = static_cast<float>(fNumFrames - 1);
    k = GetPrevKey(figureToo);
    // The search back from the last frame leaves out a key on that frame itself, so a second
    // search runs forward from the key it found. With 100 frames and keys on 30 and 99, the first
    // gives 30 and the second 99. Without the key on 99, the second finds nothing and gives 30
    // back.
    if (static_cast<int>(remembered) == 0) {
      fCurrentFrame = static_cast<float>(k);
      k = GetNextKey(figureToo);
    }
    // The real frame has to be back before GoToFrame, because SetCurrentFrame compares against it
    // to see whether anything changed.
    fCurrentFrame = static_cast<float>(static_cast<int>(remembered));
  }
  GoToFrame(k);
}

void DEMovie::GetCurrentKeyRange(bool figureToo, int* start, int* end) {
  // With nothing selected, or with either pointer null, the outputs are left unwritten.
  if (!gSelectedActor || !start || !end) return;
  *end = GetNextKey(figureToo);
  // No later key: both ends of the range are the current frame.
  if (static_cast<float>(*end) == fCurrentFrame) {
    *start = *end;
    return;
  }
  const float remembered = fCurrentFrame;
  // The start is searched back from the end key, not from the current frame, so that a key under
  // the current frame counts. With keys on 10 and 20, both frame 10 and frame 15 give the range 10
  // to 20.
  fCurrentFrame = static_cast<float>(*end);
  *start = GetPrevKey(figureToo);
  fCurrentFrame = static_cast<float>(static_cast<int>(remembered));
}

DEInterp* DEMovie::GetCurrentInterp() {
  if (!gSelectedActor) return nullptr;
  BDynamicArray<DEParm*>& parms = gSelectedActor->Parms();
  // The first channel alone decides: if it has no curve the result is null, even when later
  // channels have one.
  if (parms.GetCount() > 0 && parms.GetAt(0)) return parms.GetAt(0)->Interp();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Playback

void DEMovie::PreLoop() {
  if (!fScene) return;
  fPlaying = 1;
  fLooping = fLoopMode;
  // Taken before GoToFirst may move the frame, so Stop(true) returns to where playback was asked
  // for, even if that lies outside the loop.
  fPlaybackStartFrame = static_cast<int32_t>(fCurrentFrame);
  if (fPlaybackStartFrame < fLoopStart || fPlaybackStartFrame > fLoopEnd) GoToFirst();
  // In loop mode this is the frame before the starting one, kept in a single byte; Step turns
  // fInterpOn off on reaching the frame equal to it. A start at 12 in a loop from 0 gives 11, and
  // a start on the loop start gives the loop end.
  if (fLooping)
    fStopByte = fCurrentFrame > static_cast<float>(fLoopStart) ? static_cast<unsigned char>(static_cast<int>(fCurrentFrame - 1.0f))
                                                               : static_cast<unsigned char>(fLoopEnd & 0xFF);
  fClockMark = -1;
  // The base is set back by the time the current frame stands for, so that the clock yields this
  // very frame now. At frame 60 and 30 frames a second it lies 2000 ms in the past. A rate of 0
  // uses no clock.
  if (fFramesPerSecond != 0)
    fClockBase = static_cast<uint64_t>(PB_Milliseconds()) -
                 static_cast<uint64_t>(fCurrentFrame * 1000.0f / static_cast<float>(fFramesPerSecond));
  if (fSound) {
    const int64_t soundStart = fSound->fStartTime.fFrameNumber;
    // The sound begins at the latest of loop start, current frame and its own start. If that is
    // past its last frame, the current frame is left out, so the sound is ready for the next pass
    // of the loop.
    fSoundStartFrame = std::max<int64_t>(fLoopStart, static_cast<int64_t>(std::max<double>(fCurrentFrame, soundStart)));
    if (fSoundStartFrame > SoundLastFrame()) fSoundStartFrame = std::max<int64_t>(fLoopStart, soundStart);
    // This sets the range the sound loops over; Step starts the sound when the timeline reaches
    // fSoundStartFrame.
    LoopSoundFromStartFrame();
  }
}

void DEMovie::Loop() {
  // Without a scene PreLoop returns before it sets fPlaying, so a movie that was not playing takes
  // no step. In loop mode Step never calls Stop itself; the call has to come from elsewhere, for
  // instance while a frame event is handled.
  PreLoop();
  gTrackingOn = true;
  while (fPlaying) Step();
  gTrackingOn = false;
  if (fScene) fScene->NotifyHandler(1072, nullptr);
}

void DEMovie::Step() {
  int n;
  float r = 0.0f;
  uint64_t now = PB_Milliseconds();
  if (fFramesPerSecond == 0) {
    // With no rate there is nothing to wait for: each call moves on by one frame.
    n = static_cast<int>(fCurrentFrame + 1.0f);
  } else if (fRealTimeMode) {
    // A clock behind the base would make the unsigned difference below wrap to a huge time, so the
    // base is pulled back to now.
    if (fClockBase > now) fClockBase = now;
    // Real time shows the frame that is due and may skip some. At 30 frames a second, 1050 ms give
    // t = 31.5, so n is 31 and r is 500, the leftover half frame in thousandths. If frame 31 is
    // already showing, the call returns and the caller tries again.
    float t = static_cast<float>(fFramesPerSecond) * static_cast<float>(now - fClockBase) / 1000.0f;
    n = static_cast<int>(t);
    if (fCurrentFrame >= static_cast<float>(n)) return;
    r = (t - static_cast<float>(n)) * 1000.0f;
  } else {
    if (fClockBase > now) {
      fClockBase = now;
      n = static_cast<int>(fCurrentFrame + 1.0f);
    } else {
      // Here the clock only holds playback back and never skips: with frame 31 showing and 40 due,
      // the next one is 32.
      int due = static_cast<int>(static_cast<float>(fFramesPerSecond) * static_cast<float>(now - fClockBase) / 1000.0f);
      if (fCurrentFrame >= static_cast<float>(due)) return;
      n = static_cast<int>(fCurrentFrame + 1.0f);
    }
  }
  // Starts the sound on the step that crosses its start frame. Going from 9 to 12 with a start at
  // 10 plays it; the next step, from 12 on, does not start it again.
  if (fSound && fSoundStartFrame < n && static_cast<float>(fSoundStartFrame) >= fCurrentFrame) fSound->Play(0);
  if (!fLooping) {
    fInterpOn = true;
    // The end is tested against the frame already showing, so the loop end frame stays up until
    // the next one is due. Stop then goes back to the frame playback began on.
    if (fCurrentFrame >= static_cast<float>(fLoopEnd)) {
      Stop(true);
      return;
    }
    SetCurrentFrame(static_cast<float>(n), true, fInterpOn, true);
    SendFrameEvent();
    return;
  }
  if (fCurrentFrame < static_cast<float>(fLoopEnd)) {
    SetCurrentFrame(static_cast<float>(n), true, fInterpOn, true);
    SendFrameEvent();
  } else {
    if (fSound) {
      fSound->Stop();
      // After the first pass the frame playback began on no longer matters: the sound restarts at
      // its own start or at the loop start, whichever is later.
      fSoundStartFrame = std::max<int64_t>(fLoopStart, fSound->fStartTime.fFrameNumber);
      LoopSoundFromStartFrame();
    }
    // Time lost at the wrap is carried into the new pass. With the loop end 99 showing, 102 due
    // and a loop start of 10, the result is 102 - 99 - 1 + 10 = 12.
    const float skipped = static_cast<float>(n) - fCurrentFrame - 1.0f + static_cast<float>(fLoopStart);
    uint64_t again = PB_Milliseconds();
    // The base is moved so that the clock yields the frame just worked out, with the leftover in r
    // taken along. For frame 12 at 30 frames a second it goes back 400 ms, and r = 500 adds
    // another 16 ms.
    if (fFramesPerSecond != 0)
      fClockBase = again - static_cast<uint64_t>(r / static_cast<float>(fFramesPerSecond)) -
                   static_cast<uint64_t>(skipped * 1000.0f / static_cast<float>(fFramesPerSecond));
    else
      fClockBase = again;
    int frame = static_cast<int>(skipped);
    // A delay longer than the loop itself would land past its end, so the pass begins at the loop
    // start instead.
    if (frame > fLoopEnd) frame = fLoopStart;
    SetCurrentFrame(static_cast<float>(frame), true, fInterpOn, true);
    // The wrap may land past the sound's start frame, which the crossing test above would then
    // never see, so the sound is started here. Landing exactly on that frame is left to the next
    // step.
    if (fSound && fCurrentFrame > static_cast<float>(fSoundStartFrame)) fSound->Play(0);
    SendFrameEvent();
  }
  if (static_cast<int>(fCurrentFrame) == fStopByte) fInterpOn = false;
}

void DEMovie::Stop(bool goBack) {
  fPlaying = 0;
  fLooping = 0;
  // Step may have turned interpolation off during looping; navigation after playback passes this
  // switch on, so it is turned on again.
  fInterpOn = true;
  if (fSound) fSound->Stop();
  if (goBack) SetCurrentFrame(static_cast<float>(fPlaybackStartFrame), true, true, true);
}

// ---------------------------------------------------------------------------
// Keys, interpolation, retiming

DEFigure* DEMovie::KeyedFigure() {
  // fScene is used untested, so callers check it first. A selected actor outside the current
  // figure gives null, and the figure part of AddKey and DelKey then does nothing.
  if (!gSelectedActor) return fScene->CurrentFigure();
  if (gSelectedActor->Figure() == fScene->CurrentFigure()) return gSelectedActor->Figure();
  return nullptr;
}

void DEMovie::AddKey(DEActor3D* actor, bool figureToo) {
  if (figureToo && fScene) {
    DEFigure* figure = KeyedFigure();
    ForEachFigureActor(figure, [](DEActor3D* a) { a->AddKey(false); });
  }
  // The given actor is keyed whether or not the figure was, which covers props and a null figure.
  if (actor) actor->AddKey(false);
}

void DEMovie::AddKeyAll() {
  if (!fScene) return;
  if (fScene->ActorList()) fScene->ActorList()->DoForEach(actorAddKey);
  for (long i = 0; i < fScene->NumFigures(); ++i)
    if (DEFigure* f = fScene->FigureAt(i)) f->Actors()->DoForEach(actorAddKey);
}

void DEMovie::DelKey(bool figureToo) {
  if (figureToo && fScene) {
    DEFigure* figure = KeyedFigure();
    ForEachFigureActor(figure, [](DEActor3D* a) { a->DeleteKey(false); });
    // Runs after the keys of the whole figure are gone, so that no actor is interpolated while
    // others still hold theirs.
    InterpolateFigure();
  }
  if (gSelectedActor) gSelectedActor->DeleteKey(false);
  if (fScene) fScene->NotifyHandler(1072, nullptr);
}

void DEMovie::DelFigureKeys(int from, int to) {
  if (!gSelectedActor || !fScene || !fScene->CurrentFigure()) return;
  const int remembered = static_cast<int>(fCurrentFrame);
  const bool redraw = gReDrawOff;
  // DeleteKey is given no frame, so the movie itself is moved through the range. Redrawing is held
  // off meanwhile, and the earlier value of gReDrawOff is put back at the end.
  gReDrawOff = true;
  // A range running past the movie is cut at the last frame. Without this, SetCurrentFrame would
  // clamp each further frame to the last one and delete there again and again.
  to = std::min(to, fNumFrames - 1);
  for (int f = from; f <= to; ++f) {
    SetCurrentFrame(static_cast<float>(f), false, true, false);
    ForEachFigureActor(fScene->CurrentFigure(), [](DEActor3D* a) { a->DeleteKey(false); });
  }
  SetCurrentFrame(static_cast<float>(remembered), false, true, false);
  fScene->NotifyHandler(1072, nullptr);
  gReDrawOff = redraw;
}

void DEMovie::InterpolateActor() {
  if (gSelectedActor) gSelectedActor->Interpolate();
}

void DEMovie::InterpolateFigure() {
  if (!fScene || !fScene->CurrentFigure()) return;
  ForEachFigureActor(fScene->CurrentFigure(), [](DEActor3D* a) { a->Interpolate(); });
  // The selected actor need not belong to the current figure, so it is interpolated on its own as
  // well.
  if (gSelectedActor) gSelectedActor->Interpolate();
}

void DEMovie::InterpolateEverything() {
  if (!fScene) return;
  // Works on all frames, unlike InterpolateActor and InterpolateFigure, because SetNumbFrames
  // calls it after the curves changed length.
  for (long i = 0; i < fScene->NumActors(); ++i)
    if (DEActor3D* a = fScene->ActorAt(i)) a->InterpolateAllFrames();
  for (long i = 0; i < fScene->NumFigures(); ++i)
    ForEachFigureActor(fScene->FigureAt(i), [](DEActor3D* a) { a->InterpolateAllFrames(); });
}

void DEMovie::ForEachSceneCurve(void (*fn)(DEInterp*)) {
  if (!fScene) {
    // A missing scene is reported here and not passed over quietly, so the two cache calls need a
    // movie that has one.
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  // The list is created for this call and deleted below, the actors in it are not. fn is a plain
  // function pointer, so a lambda passed in cannot capture anything.
  BDynamicArray<DEActor3D*>* list = fScene->CreateAllActorList();
  if (!list) return;
  for (long i = 0; i < list->GetCount(); ++i)
    ForEachCurve(list->GetAt(static_cast<int>(i)), [fn](DEParm* p) { fn(p->Interp()); });
  delete list;
}

void DEMovie::CacheAllFrameValues() {
  ForEachSceneCurve([](DEInterp* c) { c->CacheAllValues(); });
}

void DEMovie::ClearCachedFrameValues() {
  ForEachSceneCurve([](DEInterp* c) { c->ClearCachedValues(); });
}

void DEMovie::SetRangeInterpParms(bool figureToo, int start, int end, int breakStart, int breakEnd, int type,
                                  float slack) {
  if (!gSelectedActor) return;
  auto perChannel = [=](DEParm* p) {
    DEInterp* c = p->Interp();
    // The type goes to the whole range, while breaking or blending touches just its two end keys
    // and the slack just the start key.
    c->SetRangeInterpType(start, end, type);
    if (breakStart)
      c->BreakKeyFrame(start);
    else
      c->BlendKeyFrame(start);
    if (breakEnd)
      c->BreakKeyFrame(end);
    else
      c->BlendKeyFrame(end);
    c->SetFrameSlack(start, slack);
  };
  if (figureToo && fScene && fScene->CurrentFigure())
    ForEachFigureActor(fScene->CurrentFigure(), [&](DEActor3D* a) {
      ForEachCurve(a, perChannel);
      // Reported once for an actor, after all its curves are changed, and not after each curve.
      a->KeysChanged();
    });
  // Also covers a selected actor outside the current figure. One inside it gets the same values a
  // second time.
  ForEachCurve(gSelectedActor, perChannel);
  gSelectedActor->KeysChanged();
}

void DEMovie::RetimeAnimationRange(int fromStart, int fromEnd, int toStart, int toEnd, bool allActors) {
  if (!gSelectedActor) return;
  // A range that runs backwards brings a warning and changes nothing. A range of a single frame,
  // with both ends equal, is accepted.
  if (fromEnd < fromStart || toEnd < toStart) {
    char text[1024] = "";
    GetIndStringAsCString(text, 1031, 24);
    bWarning(text);
    return;
  }
  // A channel's curves in the animation layers move with its own curve:
  // their frames count from their layer's start, and the layer grows to
  // take in the keys moved past its end.
  auto prepare = [](DEActor3D* a) {
    ForEachCurve(a, [](DEParm* p) {
      // Preparing is kept apart from retiming so that callers can finish it for a whole group of
      // actors before the first key moves.
      p->Interp()->PrepareRetime();
      for (long i = 0; i < p->NumLayerInterps(); ++i) {
        if (DELayerInterp* curve = p->LayerInterpAt(i))
          curve->PrepareRetime();
        else
          PB_CallAssert_(kSource, __LINE__);
      }
    });
  };
  auto retime = [=](DEActor3D* a) {
    ForEachCurve(a, [=](DEParm* p) {
      p->Interp()->RetimeKeys(fromStart, fromEnd, toStart, toEnd);
      for (long i = 0; i < p->NumLayerInterps(); ++i) {
        DELayerInterp* curve = p->LayerInterpAt(i);
        if (!curve) {
          // A missing layer curve is reported and the remaining layers are still retimed.
          PB_CallAssert_(kSource, __LINE__);
          continue;
        }
        DEKeyFrameLayer* layer = curve->Layer();
        if (!layer) continue;
        const int start = static_cast<int>(layer->StartFrame());
        // All four frames are shifted into the layer's own count. For a layer starting at 10,
        // moving 20-40 to 20-60 on the timeline becomes 10-30 to 10-50 on its curve.
        curve->RetimeKeys(fromStart - start, fromEnd - start, toStart - start, toEnd - start);
        layer->AutoAdjustLength();
      }
    });
  };
  auto one = [&](DEActor3D* a) {
    prepare(a);
    a->KeysChanged();
    retime(a);
    a->KeysChanged();
  };
  DEFigure* figure = gSelectedActor->Figure();
  if (allActors) {
    // The scene asked is that of the selected actor, not fScene. Without a scene or a list nothing
    // is retimed.
    DEScene* scene = gSelectedActor->Scene();
    BDynamicArray<DEActor3D*>* list = scene ? scene->CreateAllActorList() : nullptr;
    if (list) {
      // Every curve is prepared before any is retimed: a curve that actors
      // share is then moved once, by the first of them, not once for each.
      for (long i = 0; i < list->GetCount(); ++i)
        if (DEActor3D* a = list->GetAt(static_cast<int>(i))) prepare(a);
      for (long i = 0; i < list->GetCount(); ++i)
        if (DEActor3D* a = list->GetAt(static_cast<int>(i))) {
          a->KeysChanged();
          retime(a);
          a->KeysChanged();
        }
      delete list;
    }
  } else if (figure) {
    // The same order as for the full list: the figure is prepared as a whole, then reported as
    // changed, and only then retimed actor by actor.
    ForEachFigureActor(figure, prepare);
    ForEachFigureActor(figure, [](DEActor3D* a) { a->KeysChanged(); });
    ForEachFigureActor(figure, [&](DEActor3D* a) {
      retime(a);
      a->KeysChanged();
    });
    InterpolateFigure();
  } else {
    // An actor without a figure, such as a prop, is retimed alone.
    one(gSelectedActor);
  }
}

// ---------------------------------------------------------------------------
// Sound and background movie

int64_t DEMovie::SoundLastFrame() const {
  // The earlier of the set end and the natural end: a sound of 45 frames that starts at 10 can
  // last no longer than frame 54. fSound must not be null; the callers test it.
  return std::min<int64_t>(fSound->fEndTime.fFrameNumber, fSound->fStartTime.fFrameNumber + fSoundLength - 1);
}

void DEMovie::LoopSoundFromStartFrame() {
  // Both frames are passed on one higher than on the timeline: a sound over frames 0 to 44 gives 1
  // and 45. A loop end before the sound's last frame cuts the range there.
  fSound->ChangeLoop(static_cast<int>(fSoundStartFrame + 1),
                     static_cast<int>(std::min<int64_t>(SoundLastFrame(), fLoopEnd) + 1));
}

void DEMovie::ResetSoundEnd() {
  const int64_t start = fSound->fStartTime.fFrameNumber;
  // A sound of 45 frames from frame 0 ends at 44 in a movie of 100 frames and at 29 in one of 30.
  // fSoundLength must be up to date before this is called.
  const int64_t end = std::min<int64_t>(std::min<int64_t>(fSoundLength, fNumFrames) - 1, start + fSoundLength - 1);
  fSound->fEndTime.SetByFrameNumber(static_cast<int>(end), fFramesPerSecond > 0 ? fFramesPerSecond : 30);
}

void DEMovie::SetSound(BSound* sound) {
  if (!sound) return;
  // The movie takes over the sound and deletes the one it had, unless the same pointer is passed
  // in again. Null is ignored above; ClearSound is the way to drop a sound.
  if (sound != fSound) delete fSound;
  fSound = sound;
  // A rate of 0 or less cannot turn frames into time, so 30 is used for the start time.
  const int rate = fFramesPerSecond > 0 ? fFramesPerSecond : 30;
  fSound->fFramesPerSecond = fFramesPerSecond;
  fSoundLength = SoundFrames(fSound, fFramesPerSecond);
  fSound->fStartTime.SetByFrameNumber(0, rate);
  fSoundStartFrame = fSound->fStartTime.fFrameNumber;
  // Comes last because it reads the length and the start time set just above.
  ResetSoundEnd();
}

void DEMovie::ClearSound() {
  delete fSound;
  fSound = nullptr;
}

void DEMovie::SetSoundFileName(const char* name) {
  std::free(fSoundFileName);
  // The movie keeps its own copy, and null clears the name. WriteMovieData falls back on this name
  // when no sound is loaded.
  fSoundFileName = name ? strdup(name) : nullptr;
}

void DEMovie::FreeBackgroundMovie() {
  fBackgroundMovieOn = 0;
  // The member is an untyped pointer, and LoadBGMovieFromFullPath stores this type in it. It is
  // read before the fields are cleared and let go once they no longer refer to it.
  auto* held = static_cast<DEVideoShaderMovie*>(fBackgroundMovie);
  fBackgroundMovie = nullptr;
  fBackgroundMovieRef = 0;
  fBackgroundMovieFile[0] = '\0';
  if (held) held->Decrement();
  // The background tree's movie node goes with it, so a render does not
  // show a movie the timeline no longer has.
  if (fScene && fScene->fKesmire) fScene->fKesmire->ClearBackgroundMovie();
}

bool DEMovie::LoadBGMovieFromFullPath(const BDravoPath& path) {
  const char* full = path.GetFullPath();
  if (!full || !*full) return false;
  DEVideoShaderMovie* movie = DEVideoShaderMovie::Acquire(full);
  if (!movie) return false;
  // The old movie is let go only after the new one was acquired, so a path that cannot be opened
  // leaves the current movie and its fields as they were.
  if (auto* held = static_cast<DEVideoShaderMovie*>(fBackgroundMovie)) held->Decrement();
  fBackgroundMovie = movie;
  fBackgroundMovieRef = 0;
  fBackgroundMovieIndex = 0;
  fBackgroundMovieTimeScale = movie->FramesPerSecond();
  fBackgroundMovieDuration =
      static_cast<int32_t>(static_cast<int64_t>(movie->FramesPerSecond()) * movie->NumFrames());
  fBackgroundMovieWidth = static_cast<int16_t>(movie->Width());
  fBackgroundMovieHeight = static_cast<int16_t>(movie->Height());
  const BString name = movie->FileName();
  strncpy(fBackgroundMovieFile, name.c_str(), sizeof fBackgroundMovieFile - 1);
  // strncpy writes no ending zero when the name fills the space it is given, so the last byte is
  // set by hand.
  fBackgroundMovieFile[sizeof fBackgroundMovieFile - 1] = '\0';
  return true;
}

long DEMovie::MovieTime() {
  // The background movie stands at 0 until its start frame, and also when there is no rate to
  // divide by.
  if (fCurrentFrame < static_cast<float>(fBackgroundMovieStart) || fFramesPerSecond == 0) return 0;
  // Frames since the start become seconds and then units of the time scale, rounded to the
  // nearest. With a start at 10, frame 40, a rate of 30 and a scale of 24 the result is 24, capped
  // by the duration below.
  long t = static_cast<long>((fCurrentFrame - static_cast<float>(fBackgroundMovieStart)) /
                                 static_cast<float>(fFramesPerSecond) * static_cast<float>(fBackgroundMovieTimeScale) +
                             0.5f);
  return std::min<long>(t, fBackgroundMovieDuration);
}

int DEMovie::OutputSize(bool height) {
  if (!fScene) return 0;
  // A scale other than 0 applies to the render options: 0.5 of a width of 640 is 320, and 0
  // without options. A scale of 0 selects the size of the view frame instead.
  if (fResolutionScale != 0.0f) {
    DERenderOptions* options = fScene->fRenderOptions;
    int size = options ? (height ? options->fHeight : options->fWidth) : 0;
    return static_cast<int>(fResolutionScale * static_cast<float>(size));
  }
  long left = 0, top = 0, bottom = 0, right = 0;
  fScene->GetViewFrame(&left, &top, &bottom, &right);
  return static_cast<int>(height ? bottom - top : right - left);
}

DEFlashExportParms* DEMovie::GetFlashParms(DEFlashExportParms* out) {
  // Null gives the caller the movie's own settings, so changes through the result take effect
  // directly. Otherwise out is filled by CopyTo, which leaves its palette alone while
  // defaultColors is on.
  if (!out || out == &fFlashParms) return &fFlashParms;
  fFlashParms.CopyTo(out);
  return out;
}

void DEMovie::SetFlashParms(DEFlashExportParms* in) {
  if (!in || in == &fFlashParms) return;
  in->CopyTo(&fFlashParms);
}

// ---------------------------------------------------------------------------
// The movie block

void DEMovie::WriteMovieData(BFile* file) {
  if (!file) return;
  // The prints are chained so that the first failure skips the rest. The current frame is written
  // as a whole number, its fraction dropped.
  bool ok = file->printf("\nmovieInfo\n\t{\n") && file->printf("\tnumFrames    %ld\n", static_cast<long>(fNumFrames)) &&
            file->printf("\tloopStart    %ld\n", static_cast<long>(fLoopStart)) &&
            file->printf("\tloopEnd      %ld\n", static_cast<long>(fLoopEnd)) &&
            file->printf("\tcurrentFrame %ld\n", static_cast<long>(fCurrentFrame)) &&
            file->printf("\tframesPerSec %ld\n", static_cast<long>(fFramesPerSecond)) &&
            file->printf("\toutputWidth %ld\n", static_cast<long>(fOutputWidth)) &&
            file->printf("\toutputHeight %ld\n", static_cast<long>(fOutputHeight)) &&
            file->printf("\toutputFramesPerSec %ld\n", static_cast<long>(fOutputFramesPerSecond)) &&
            file->printf("\toutputStartFrame %ld\n", static_cast<long>(fOutputStartFrame)) &&
            file->printf("\toutputEndFrame %ld\n", static_cast<long>(fOutputEndFrame)) &&
            file->printf("\tuseCustomFramesPerSec %ld\n", static_cast<long>(fUseCustomFramesPerSec ? 1 : 0)) &&
            file->printf("\trenderStyle %ld\n", static_cast<long>(fRenderStyle)) &&
            file->printf("\toutputType %ld\n", static_cast<long>(fOutputType)) &&
            file->printf("\tres %s\n", DEWriteFloatText(fResolutionScale, "%g").c_str()) &&
            file->printf("\trealTimeMode %d\n", fRealTimeMode ? 1 : 0) &&
            file->printf("\tloopMode %d\n", fLoopMode ? 1 : 0) &&
            // Read back as the rest of its line with surrounding quotes removed.
            file->printf("\tmovieName %s\n", DEWriteSafeLineName(fMovieName).c_str());
  // The file is named only while a background movie is loaded, but its on switch is written below
  // in either case.
  if (ok && fBackgroundMovie)
    ok = file->printf("\tmovieFile %s\n", DEWriteSafeText(fBackgroundMovieFile).c_str()) &&
         file->printf("\t\t%ld %ld\n", 0L, 0L);
  ok = ok && file->printf("\tbgMovieOn %d\n", fBackgroundMovieOn ? 1 : 0);
  if (ok && fSound)
    ok = file->printf("\tsoundFile %s\n", DEWriteSafeText(fSound->fPath.GetFullPath()).c_str()) &&
         file->printf("\t\t%ld %ld\n", 0L, 0L) &&
         file->printf("\tsoundMute %d\n", fSound->fMute ? 1 : 0) &&
         file->printf("\tsoundStartEnd  %ld   %ld\n", static_cast<long>(fSound->fStartTime.fFrameNumber),
                      static_cast<long>(fSound->fEndTime.fFrameNumber));
  else if (ok && fSoundFileName && *fSoundFileName)
    // A sound track known only by its file keeps being named.
    ok = file->printf("\tsoundFile %s\n", DEWriteSafeText(fSoundFileName).c_str()) &&
         file->printf("\t\t%ld %ld\n", 0L, 0L);
  // The movie's own anti-alias switch is written.
  ok = ok && file->printf("\tantiAlias\t%s\n", TrueFalse(fAntiAlias)) &&
       file->printf("\tmotionBlur\t%s\n", TrueFalse(fMotionBlur)) &&
       file->printf("\tmBlurAmount\t%s\n", DEWriteFloatText(fMotionBlurAmount, "%f").c_str());
  if (!ok) {
    gSaveDiskProblem = 1;
    // Returns before the flashInfo block, so nothing is added after a failed print.
    return;
  }
  // This block is nested inside movieInfo, so the closing brace of movieInfo comes after it. The
  // brace is left out if the flag is up, even if something earlier in the save raised it.
  fFlashParms.WriteData(file);
  if (gSaveDiskProblem) return;
  if (!file->printf("\t}\n")) gSaveDiskProblem = 1;
}

int DEMovie::ReadMovieData(BFile* file) {
  // Takes just the layout of files before version 2.0; for later ones it returns 0 without reading
  // a word.
  if (!file || static_cast<double>(gFileVersion) >= 2.0) return 0;
  char word[33];
  while (file->getword(word, sizeof word)) {
    if (std::strcmp(word, "END_MOVIE_DATA") == 0) return 0;
    const bool frames = std::strcmp(word, "FRAMES") == 0;
    // Each of these five keywords is followed by a number that must be readable, but only the one
    // after FRAMES is put to use. Other words are skipped, and a file that ends without
    // END_MOVIE_DATA also returns 0.
    if (frames || std::strcmp(word, "LOOP_START") == 0 || std::strcmp(word, "LOOP_END") == 0 ||
        std::strcmp(word, "CURRENT_FRAME") == 0 || std::strcmp(word, "END_FRAME") == 0) {
      int n = 0;
      // An unreadable number is the caller's to handle; its file stays open.
      if (!file->getint(&n)) return -1;
      // An import may lengthen the movie but not shorten it: importing 60 frames into a movie of
      // 100 leaves 100. An ordinary read takes the count as it stands.
      if (frames && (!gImportingFile || n > fNumFrames)) SetNumbFrames(n);
    }
  }
  return 0;
}

void CalcTimeCode(int framesPerSecond, int frame, long* hours, long* minutes, long* seconds, long* frames) {
  long h = 0, m = 0, s = 0, f = 0;
  // A rate of 0 or less leaves all four parts at 0. Any output pointer may be null.
  if (framesPerSecond > 0) {
    const long rate = framesPerSecond;
    long rest = frame;
    // Each part takes its share and passes on the remainder. At 30 frames a second, frame 109925
    // is 1 hour with 1925 left, 1 minute with 125 left, 4 seconds and 5 frames.
    h = rest / (rate * 3600);
    rest %= rate * 3600;
    m = rest / (rate * 60);
    rest %= rate * 60;
    s = rest / rate;
    f = rest % rate;
  }
  if (hours) *hours = h;
  if (minutes) *minutes = m;
  if (seconds) *seconds = s;
  if (frames) *frames = f;
}

namespace {

// Truncated, and held to the range a view coordinate can have.
int ViewLength(float v) {
  // Written as a negated test so that a value that is no number ends up here too; converting it,
  // or one beyond the range of int, would be undefined.
  if (!(v > -65536.0f)) return -65536;
  if (v > 65536.0f) return 65536;
  return static_cast<int>(v);
}

}  // namespace

void CalcMovieBox(Rect* frame, Rect* box) {
  if (!frame || !box) return;
  // On entry box matters only for its proportions; its position and size are replaced below. They
  // are read first because the same fields are written later.
  const int boxWidth = box->right - box->left, boxHeight = box->bottom - box->top;
  const int frameWidth = frame->right - frame->left, frameHeight = frame->bottom - frame->top;
  // A box or frame without height counts as square, which avoids dividing by zero.
  const float aspect = boxHeight != 0 ? static_cast<float>(boxWidth) / static_cast<float>(boxHeight) : 1.0f;
  const float frameAspect =
      frameHeight != 0 ? static_cast<float>(frameWidth) / static_cast<float>(frameHeight) : 1.0f;
  if (aspect < frameAspect) {
    // Narrower than the frame: full height, centred across.
    const int width = ViewLength(aspect * static_cast<float>(frameHeight) + 0.49f);
    // In a frame of 400 by 300 at the origin, a square box becomes 300 wide and runs from 50 to
    // 350.
    box->top = frame->top;
    box->bottom = frame->bottom;
    box->left = static_cast<int16_t>(frame->left + (frameWidth - width) / 2);
    box->right = static_cast<int16_t>(box->left + width);
  } else {
    // As wide as the frame, centred up and down.
    const int height = aspect != 0.0f ? ViewLength(static_cast<float>(frameWidth) / aspect + 0.49f) : frameHeight;
    // In the same frame, a box twice as wide as high becomes 200 high and runs from 50 to 250.
    box->left = frame->left;
    box->right = frame->right;
    box->top = static_cast<int16_t>(frame->top + (frameHeight - height) / 2);
    box->bottom = static_cast<int16_t>(box->top + height);
  }
}
