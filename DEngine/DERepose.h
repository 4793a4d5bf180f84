#pragma once

#include <string>

#include "BVoidPtrArray.h"

class DEFigure;
class DEScene;

// What the head of a pose file tells before it is read: the frames its
// "clearFigureKeys" line clears (0 without one) and the figure it was made
// for, the base name of its "figureResFile" line (empty without one).
struct DEPoseFileInfo {
  long frames = 0;
  std::string figureType;
  bool hasFigureType = false;
};
DEPoseFileInfo DEReadPoseFileInfo(const char* path);

// The base name of a figure geometry file: after the last '/', ':' or '\\',
// before the last '.'.
std::string DEFigureTypeOfResFile(const char* path);

// Deletes the keys of every channel of the figure, on the channels' own
// curves and on every animation layer.
void ClearFigureKeysAllLayers(DEFigure* figure);

// The repose tool: carries a pose made for one figure type onto a figure of
// another type. The pose is read into a reference figure of the pose's own
// kind (the default figure, kept hidden in the scene and marked as the
// reposing figure); Apply then gives the target figure the reference
// figure's joint rotations over a frame range, body part by body part of the
// same name, and the reference figure's hip movement scaled by the ratio of
// the two figures' thigh lengths. One tool per process.
class DERepose {
 public:
  static DERepose* Inst();

  bool Enabled() const { return fEnabled; }
  void SetEnabled(bool on) { fEnabled = on; }
  // The default figure file; empty means the program's default figure
  // (string table 1032).
  void SetDefaultFigPath(const char* path) { fDefaultFigPath = path ? path : ""; }
  const std::string& DefaultFigPath() const { return fDefaultFigPath; }

  // Reads the default figure into the scene once, hidden and marked as the
  // reposing figure; the current figure stays current. False when the file
  // gives no figure.
  bool LoadDefaultFig(DEScene* scene);
  DEFigure* DefaultFig() const { return fDefaultFig; }
  // Forgets the default figure when it is one of the figures of the list,
  // before they are deleted.
  void NullDefaultFig(BVoidPtrArray* figures);

  void SetRefFig(DEFigure* figure) { fRefFig = figure; }
  void SetTargetFig(DEFigure* figure) { fTargetFig = figure; }
  DEFigure* RefFig() const { return fRefFig; }
  DEFigure* TargetFig() const { return fTargetFig; }
  void SetFrameRange(long first, long last) {
    fFirst = first;
    fLast = last < first ? first : last;
  }
  long FirstFrame() const { return fFirst; }
  long LastFrame() const { return fLast; }

  // Keys the target figure at every frame of the range; false without
  // both figures or without a scene.
  bool Apply();

 private:
  bool fEnabled = true;
  std::string fDefaultFigPath;
  DEFigure* fDefaultFig = nullptr;
  DEFigure* fRefFig = nullptr;
  DEFigure* fTargetFig = nullptr;
  long fFirst = 0;
  long fLast = 0;
};
