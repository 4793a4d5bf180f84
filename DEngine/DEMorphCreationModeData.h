#pragma once

#include <cstdint>

#include "BString.h"
#include "DEVertexPaintModeData.h"

class DEActor3D;
class DEParm;

// The brush of morph creation: the vertex-paint brush with the morph being
// made. While the mode is on, the actor being edited shows only that morph
// unless the host switches the filter off. Its mirror settings are read by
// morph copying too.
class DEMorphCreationModeData : public DEVertexPaintModeData {
 public:
  // Which plane a mirror crosses and which side is the source. 0 and 6 keep
  // the +x side, 3 and 7 the -x side, 1 and 4 the +y and -y sides, 2 and 5
  // the +z and -z sides; any other value mirrors nothing.
  enum E_MirrorType : int32_t {
    kMirrorNone = -1,
    kMirrorFromPositiveX = 0,
    kMirrorFromPositiveY = 1,
    kMirrorFromPositiveZ = 2,
    kMirrorFromNegativeX = 3,
    kMirrorFromNegativeY = 4,
    kMirrorFromNegativeZ = 5,
    kMirrorFromPositiveXAlt = 6,
    kMirrorFromNegativeXAlt = 7
  };

  // The axis a mirror value negates: 0 x, 1 y, 2 z, -1 none.
  static int MirrorAxis(int32_t mirror) {
    switch (mirror) {
      case 0: case 3: case 6: case 7: return 0;
      case 1: case 4: return 1;
      case 2: case 5: return 2;
      default: return -1;
    }
  }
  // Whether the source side is the positive one (values 0 to 7).
  static bool MirrorFromPositive(int32_t mirror) { return mirror == 0 || mirror == 6 || mirror == 1 || mirror == 2; }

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
  // The channel morph editing works on for an object, kept per object and
  // written with it. Get is false when the object has no entry or the
  // channel is no longer one of the object's.
  void SetObjParmMapEntry(DEActor3D* object, DEParm* channel);
  bool GetObjParmMapEntry(DEActor3D* object, DEParm** channel) const;
  // Drops the entries of an object that is going away. The entries outlive
  // every brush, so an actor deleted late at exit finds them still there.
  static void ForgetObject(DEActor3D* object);

 private:
  BString fCustomMorphName;
  unsigned char fFilterOff = 0;
};
