/*
 * Sets up, saves and moves the helper props: control props, handles that follow another actor, and
 * wireframe grouping objects. A helper gets its state from its own init method, called by Make for
 * a new grouping object or by DEInitReadHelperProp for one created while reading a scene. A handle
 * registers as a dependent of the actor it controls, which is how its pointer is cleared when that
 * actor goes away. Saving obeys the global IO flags, and a prop left out on purpose reports
 * success.
 */
#include "DEControlProp.h"

#include "BFile.h"
#include "DECurveProp.h"
#include "DEGeomHandler.h"
#include "DEIOFlags.h"
#include "DEMeasurement.h"
#include "DEMeasuringModeData.h"
#include "DEInterp.h"
#include "DEParm.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "GEOM.h"
#include "MAT.h"
#include "MEMaterial.h"

const char* const kGroupingGeometryPath = ":Runtime:geometries:props:grouping.obj";

namespace {

bool SkippedBySelection(DEActor3D* a) { return (gIOFlags & kIOSelectedOnly) && !a->InSelection(); }

}  // namespace

// --- control prop ---

void DEControlProp::IControlProp() {
  // IProp runs first because it gives the general prop state; the lines after it then replace
  // single settings. Only one visibility bit is cleared and the rest are kept.
  IProp();
  SetFlag(kFlagCastsShadows, false);
  RenderAttributes().visibility &= ~0x2u;
  IncludeInDepthCalc(false);
  SetUseZBuffer(false);
}

bool DEControlProp::DoSave(BFile* file) {
  if (!file) return false;
  // True here means nothing went wrong, not that something was written; false would look like a
  // failed save to the caller.
  if (gIOFlags2 & kIO2WriteReposing) return true;
  return DEProp::DoSave(file);
}

// --- control handle prop ---

void DEControlHandleProp::IControlHandleProp() {
  // Starts from IProp and not from IControlProp, so the depth, z-buffer and visibility settings of
  // a plain control prop are not applied to a handle.
  IProp();
  SetFlag(kFlagOwnMaterials, true);
  SetFlag(kFlagCastsShadows, false);
}

// The old actor is released before the pointer changes, so at most one actor holds this handle as
// a dependent through this path. Null unbinds the handle; passing the same actor again removes and
// re-adds it.
void DEControlHandleProp::SetActorToControl(DEActor3D* actor) {
  if (fActorToControl) fActorToControl->RemoveDependent(this);
  fActorToControl = actor;
  if (fActorToControl) fActorToControl->AddDependent(this);
}

// Only forgets the pointer, with no RemoveDependent, since the provider itself is being deleted.
// The base class still has to hear of it for its own links.
void DEControlHandleProp::DeletingProvider(BDependentProvider* provider) {
  if (fActorToControl && provider == static_cast<BDependentProvider*>(fActorToControl)) fActorToControl = nullptr;
  DEControlProp::DeletingProvider(provider);
}

// Adds the controlled actor's displacement to the ordinary local matrix. An origin loaded at (0,
// 1, 0) and now at (0, 1.5, 0) shifts the handle by (0, 0.5, 0); an actor that has not moved adds
// nothing.
void DEControlHandleProp::CalcLocalMat() {
  DEActor3D::CalcLocalMat();
  if (!fActorToControl) return;
  const float* now = fActorToControl->Origin();
  const float* loaded = fActorToControl->OriginalOrigin();
  MAT_ConcatTranPost(fLocalMat, fLocalMat, now[0] - loaded[0], now[1] - loaded[1], now[2] - loaded[2]);
}

bool DEControlHandleProp::DoSave(BFile* file) {
  if (!file) return false;
  if (SkippedBySelection(this)) return true;
  bool ok = file->printf("\ncontrolHandleProp %s\n\t{\n", DEWriteSafeText(GetInternalName()).c_str());
  if (fActorToControl)
    ok = file->printf("\tactorToControl %s\n", DEWriteSafeText(fActorToControl->GetInternalName()).c_str()) && ok;
  WriteActorBlock(file);
  // The call stands before "&& ok" so that the closing brace is written even after an earlier
  // failure, while ok still remembers that failure.
  ok = file->printf("\t}\n") && ok;
  if (!ok) gSaveDiskProblem = 1;
  return ok;
}

// --- grouping object ---

void DEGroupingObject::IGroupingObject() {
  IProp();
  SetDisplayStyleValue(1);
  SetFlag(kFlagOwnMaterials, true);
  SetFlag(kFlagCastsShadows, false);
}

// The path must be stored before BuildGeom, which reads it. When the mesh can't be loaded the
// object is still returned, just without geometry, so a non-null result does not prove there is a
// mesh.
DEGroupingObject* DEGroupingObject::Make(DEScene* scene, const char* internalName, const char* geometryPath) {
  if (!scene) return nullptr;
  auto* object = dynamic_cast<DEGroupingObject*>(DEScene::CreateObject(kGroupingObject, scene, nullptr));
  if (!object) return nullptr;
  object->IGroupingObject();
  object->SetInternalName(internalName ? internalName : "", false, true);
  if (geometryPath) object->fGeometryPath = geometryPath;
  object->BuildGeom();
  return object;
}

bool DEGroupingObject::MakeTrackingGeom() { return TrackWithCopyOfGeom(); }

void DEGroupingObject::BuildGeom() {
  // Drops the old geometry first, so a failed load below leaves the prop empty and not with its
  // previous mesh.
  SetGeom(nullptr, nullptr, false, nullptr);
  const char* path = fGeometryPath.empty() ? kGroupingGeometryPath : fGeometryPath.c_str();
  // The standard geometry lies under the install folder; a path of the
  // prop's own goes through the geometry search and its folder rules.
  BString found;
  // A leading colon selects the content folder reader; any other path goes through the search.
  GEOM* mesh = path[0] == ':' ? DEReadContentGeometry(path) : Dravo_FindAndReadWavefront(path, nullptr, &found);
  if (!mesh) {
    DEShowMissingGeometryWarning(DEContentGeometryPath(path).c_str());
    return;
  }
  SetGeom(mesh, nullptr, true, nullptr);
  // The prop's own materials for the mesh's material names.
  ValidateGeomMaterials();
  MakeTrackingGeom();
  SetLocalCenterOfMass(0.0f, 0.0f, 0.0f);
  CalcBounds();
  InitDList();
  SetStorageInfo(6, 0, nullptr, path);
  SetEndPoint(0.0f, 0.1f, 0.0f);
  SetConformEndPoint(0.0f, 0.1f, 0.0f);
  static const struct {
    const char* name;
    MEMaterialColor4 kd, ks;
  } kColours[] = {{"Preview", {1, 1, 1, 1}, {0.1f, 0.1f, 0.1f, 1}},
                  {"x", {1, 0, 0, 1}, {0, 0, 0, 1}},
                  {"y", {0, 1, 0, 1}, {0, 0, 0, 1}},
                  {"z", {0, 0, 1, 1}, {0, 0, 0, 1}}};
  // Looks the materials up by name after ValidateGeomMaterials has run. A mesh of the prop's own
  // may lack some of these names; those are skipped and its other materials keep their colours.
  for (const auto& c : kColours)
    if (MEMaterial* m = FindMaterial(c.name)) {
      m->fKdColor = c.kd;
      m->fKsColor = c.ks;
    }
}

// Adds the channels in a fixed sequence: scales, rotations in the order asked for, then
// translations. Each row supplies the object id, the channel code, the name and the starting
// values.
void DEGroupingObject::AddStandardParms(const char* rotationOrder) {
  struct Row {
    int id, code;
    short entry;
    const char* fallback;
    float value, minimum, tracking;
    bool hasMinimum;
  };
  // These ids are the propagating scales, whose factor goes into the local matrix, so actors
  // parented to the grouping object scale with it. The minimum of 0.001 keeps the factor away from
  // 0.
  static const Row kScales[] = {{55, 10, 5, "scale", 1, 0.001f, 0.004f, true},
                                {64, 7, 6, "xScale", 1, 0.001f, 0.004f, true},
                                {65, 8, 7, "yScale", 1, 0.001f, 0.004f, true},
                                {66, 9, 8, "zScale", 1, 0.001f, 0.004f, true}};
  static const Row kRotations[] = {{67, 1, 9, "xrot", 0, 0, 1, false},
                                   {68, 2, 10, "yrot", 0, 0, 1, false},
                                   {69, 3, 11, "zrot", 0, 0, 1, false}};
  static const Row kTranslations[] = {{73, 4, 12, "xtran", 0, 0, 0.002f, false},
                                      {74, 5, 13, "ytran", 0, 0, 0.002f, false},
                                      {75, 6, 14, "ztran", 0, 0, 0.002f, false}};
  auto add = [this](const Row& r) {
    DEParm* p = static_cast<DEParm*>(DEScene::CreateObject(r.id, fScene, nullptr));
    if (!p) return;
    BString name;
    DEParser::GetMacOrWinIndBString(name, 1028, r.entry);
    // An empty string from the resource list gives way to the built-in name, so the channel is
    // never nameless.
    if (name.empty()) name = r.fallback;
    p->IParm(name.c_str(), 1, r.code, this, 0);
    AddParm(p, false);
    p->SetValueAllKeys(r.value);
    // Only the scale rows have a minimum; rotations and translations must be free to go below 0.
    if (r.hasMinimum) p->SetMinValue(r.minimum);
    p->SetInitValue(r.value, false);
    p->SetTrackingScale(r.tracking);
    p->SetInitTrackingScale(r.tracking);
  };
  for (const Row& r : kScales) add(r);
  const char* order = rotationOrder ? rotationOrder : "yzx";
  // Reads at most three letters and uses each as an index from 'x': the default "yzx" adds rows 1,
  // 2, 0, that is yrot, zrot, xrot. Other characters, capitals included, are skipped, and a
  // shorter string adds fewer rotations.
  for (int i = 0; i < 3 && order[i]; ++i) {
    const char c = order[i];
    if (c >= 'x' && c <= 'z') add(kRotations[c - 'x']);
  }
  for (const Row& r : kTranslations) add(r);
}

// Dispatches on the object id, and the static casts rely on that id matching the actor's real
// class. Curves and measurements are checked with dynamic_cast instead. Actors of other kinds pass
// through unchanged.
void DEInitReadHelperProp(DEActor3D* actor) {
  if (!actor) return;
  switch (actor->ObjectID()) {
    case DESceneObject::kControlProp:
      static_cast<DEControlProp*>(actor)->IControlProp();
      break;
    case DESceneObject::kControlHandleProp:
      static_cast<DEControlHandleProp*>(actor)->IControlHandleProp();
      break;
    case DESceneObject::kGroupingObject:
      static_cast<DEGroupingObject*>(actor)->IGroupingObject();
      break;
    case DESceneObject::kUniformFieldProp:
    case DESceneObject::kConeForceFieldProp:
      // Geometry, channels and the field; the block then fills the channels.
      static_cast<DEProp*>(actor)->IProp();
      break;
    case DESceneObject::kCurveProp:
      if (DECurveProp* curve = dynamic_cast<DECurveProp*>(actor)) curve->ICurveProp();
      break;
    default:
      // A measurement also joins its scene's list, in the order of the file.
      if (DEMeasurement* m = dynamic_cast<DEMeasurement*>(actor)) {
        DEInitMeasurement(m);
        if (DEScene* scene = m->Scene()) scene->MeasuringModeData()->AddMeasurement(m);
      }
      break;
  }
}
