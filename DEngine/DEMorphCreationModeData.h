#pragma once

#include "BString.h"
#include "DEVertexPaintModeData.h"

class DEActor3D;

// The brush of morph creation: the vertex-paint brush with the morph being
// made. While the mode is on, the actor being edited shows only that morph
// unless the host switches the filter off.
class DEMorphCreationModeData : public DEVertexPaintModeData {
 public:
  DEMorphCreationModeData() {}
  ~DEMorphCreationModeData() override;

  // Whether object is the object being edited when actor is the brush
  // actor: the same actor, or two body parts of one figure (a figure's
  // parts are edited together).
  bool IsSameMorphEditingObj(DEActor3D* object, DEActor3D* actor) const;
  // The internal name of the morph being made; empty for none.
  const BString& CustomMorphName() const { return fCustomMorphName; }
  void SetCustomMorphName(const char* name) { fCustomMorphName = name ? name : ""; }
  bool FilterOff() const { return fFilterOff != 0; }
  void SetFilterOff(bool off) { fFilterOff = off ? 1 : 0; }

 private:
  BString fCustomMorphName;
  unsigned char fFilterOff = 0;
};
