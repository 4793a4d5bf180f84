#pragma once

#include <cstddef>
#include <string>

#include "DEActor3D.h"

class MEMaterial;

// A prop: a scene actor outside any figure, with its own geometry, channels
// and materials. Every special prop (base, deformer, zone, hair and path
// props) is one and runs IProp from its own initialisation. The object
// factory also builds it for the prop kinds without classes of their own;
// their ids keep the kind tests right.
class DEProp : public DEActor3D {
 public:
  DEProp(ID id, DEScene* scene, DESceneObjectHandler* handler = nullptr) : DEActor3D(id, scene, handler) {}
  ~DEProp() override {}

  // The actor initialisation, then: owns its materials (none yet), not a
  // smart prop.
  virtual void IProp();
  // The head of the prop's own material list, whatever the own-materials
  // flag says.
  MEMaterial* GetMaterialPtr() const override { return OwnMaterial(0); }
  virtual bool CanBeCloned() { return true; }
  // A smart prop keeps its parent when written ("smartparent").
  bool IsSmartProp() const { return (Flags() & kFlagSmartParent) != 0; }
  void SetSmartProp(bool on) { SetFlag(kFlagSmartParent, on); }
  // Writes a prop set file: this prop with what belongs to it (or, with
  // markedSelection, the actors already included in the selection), ready
  // to be read into another scene. The file is written whole or not at
  // all. fileType is "pr2T", "pr2Z", "hi2T" or "hi2Z" as a big-endian
  // number and chooses the extension. Without nameIsPath the file goes to
  // folder (and subfolder), name and subfolder being plain names. True when
  // the file was written.
  bool WritePropSet(const char* name, const char* subfolder, const char* folder, unsigned fileType,
                    bool markedSelection, bool nameIsPath, bool setIOFlags);
  // Legacy material queries with fixed answers.
  void GetKd(float* r, float* g, float* b) const { SetOnes(r, g, b); }
  void GetKs(float* r, float* g, float* b) const { SetOnes(r, g, b); }
  void GetTextureColor(float* r, float* g, float* b) const { SetOnes(r, g, b); }
  float GetNs() const { return 10.0f; }
  float GetBumpStrength() const { return 1.0f; }

  // Set to 0 by the object factory; nothing reads it.
  int32_t fFactoryValue = 0;

 private:
  static void SetOnes(float* r, float* g, float* b) {
    if (r) *r = 1.0f;
    if (g) *g = 1.0f;
    if (b) *b = 1.0f;
  }
};

// The warning of a helper prop whose preview geometry file is missing: the
// localised text with the path put in place of its one "%s" (the text is
// never used as a format).
void DEShowMissingGeometryWarning(const char* path);
std::string DEMissingGeometryText(const char* path);

class GEOM;
// A helper prop's preview geometry named in the classic colon form below the
// content runtime (":Runtime:geometries:..."), resolved under the
// application's install folder; nothing changes the working folder.
BString DEContentGeometryPath(const char* colonPath);
// A fresh (unshared) copy of that geometry read from its file; null when it
// cannot be read.
GEOM* DEReadContentGeometry(const char* colonPath);
// The ten placing channels of zone and deformer props: uniform, X, Y and Z
// scale (1, at least 0.001), Y, X and Z rotation, X, Y and Z translation.
void DEAddStandardPlacingParms(DEActor3D* actor);
// One placing channel: object id, channel code, entry of the localised
// channel names (string table 1028), value, tracking scale and, for the
// scales (codes 7 to 10), the minimum.
struct DEPlacingParmRow {
  int id, code, entry;
  float value, tracking, minimum;
};
// Appends the rows' channels to the actor in order.
void DEAddPlacingParms(DEActor3D* actor, const DEPlacingParmRow* rows, size_t count);

// Frees the prop's geometry and gives it the helper geometry of the colon
// path, named in the scene file only when it was read; a missing file shows
// the warning (as an alert when asked). The geometry, or null.
GEOM* DELoadHelperGeometry(DEActor3D* prop, const char* colonPath, bool asAlert);
// Diffuse and specular colours of a helper prop's preview material.
struct DEPreviewColour {
  const char* material;
  float kd[4];
  float ks[4];
};
// Colours the prop's materials of those names; missing ones are left alone.
void DEColourPreviewMaterials(DEActor3D* prop, const DEPreviewColour* colours, size_t count);

// The box (minimum x, y, z, then maximum x, y, z) of the actor's own mesh
// (its tracking mesh when it has no other), in the frame its children's
// channels place them in, a flat mesh kept flat; the actor's kept bounds
// may hold its posed box in the world instead. A helper placed over its
// parent measures the parent by this box; without a mesh it is the small
// box of 0.2 at the origin.
void DEOwnMeshBox(const DEActor3D* actor, float box[6]);
