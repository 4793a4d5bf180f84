#pragma once

#include "DvrSceneObject.h"

class DEFigure;
class DvrActor;

// The SDK's wrapper of a figure (kind 1). It does not own the engine figure.
class DvrFigure : public DvrSceneObject {
 public:
  static DvrFigure* Create(DEFigure* figure);
  static void Dispose(DvrFigure* figure);

  explicit DvrFigure(DEFigure* figure);
  ~DvrFigure() override {}
  DvrFigure(const DvrFigure&) = delete;
  DvrFigure& operator=(const DvrFigure&) = delete;

  DEFigure* Figure() const { return mFigure; }
  // The number of actors of the figure; 0 without a figure.
  long NumBodyParts() const;
  // Points actor at the figure's root actor and refreshes it: 0, -1 for a
  // null actor, -2 without a figure or actor list.
  virtual long GetRootActor(DvrActor* actor) const;

 private:
  DEFigure* mFigure;
};
