// Creating scene objects by object id, and the starting content of a scene.
#include <cstring>

#include "BDravoPath.h"
#include "DEDynamicParentParm.h"
#include "DEHandParms.h"
#include "DEActor3D.h"
#include "DEBaseProp.h"
#include "DEBulletConstraintParm.h"
#include "DESoftDynamicsParm.h"
#include "DEBendable.h"
#include "DEBodyPart.h"
#include "DECamera.h"
#include "DEJointZoneActor.h"
#include "DECenterParm.h"
#include "DEChannelFactory.h"
#include "DEConformableScaleParm.h"
#include "DEControlProp.h"
#include "DECurveProp.h"
#include "DEFittingProp.h"
#include "DEDeformerProp.h"
#include "DEForceProp.h"
#include "DEOffsetParm.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DEHairProp.h"
#include "DEMeasurement.h"
#include "DEIOFlags.h"
#include "DEKesmireShaderNodeParm.h"
#include "DELight.h"
#include "DEMaterialParm.h"
#include "DEFaceRoomParm.h"
#include "DEParm.h"
#include "DEProp.h"
#include "DEPathProps.h"
#include "DEScene.h"
#include "DEMiscParms.h"
#include "DETargetParm.h"
#include "DEUniverse.h"
#include "DEValueOperation.h"
#include "GEOM_GroupEdit.h"
#include "GEOM_OBJ.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"

namespace {

// Channel ids in 39..167 that have no class of their own.
bool IsClasslessChannelId(int id) {
  // These ids fall inside the range that BuildForId turns into plain DEParm objects, so they are
  // listed here to be refused. Id 76, for example, gets null from BuildForId unless one of the
  // builders tried earlier takes it.
  switch (id) {
    case 76: case 77: case 79: case 80: case 82: case 83: case 85: case 86: case 88: case 90:
    case 113: case 114: case 141: case 142: case 143: case 144:
      return true;
    default:
      return false;
  }
}

// The built-in table: the class each id builds, or null for ids without one.
DESceneObject* BuildForId(DESceneObject::ID id, DEScene* scene, DESceneObjectHandler* handler) {
  typedef DESceneObject::ID ID;
  const int n = id;
  // Ids below 5 or from kNumIDs up are refused before any builder sees them.
  if (n < 5 || n >= DESceneObject::kNumIDs) return nullptr;
  switch (n) {
    case 5:
      return new DEFigure(scene, handler);
    case 7:
      return new DEBodyPart(id, scene, handler);
    case 8:
      return new DECamera(id, scene, handler);
    case 9:
      return new DELight(id, scene, handler);
    case 11:
      return new DEProp(DESceneObject::kProp, scene, handler);
    case 12:
      return new DEProp(id, scene, handler);
    case 13: case 14:
      // Both ids are built with kCurveProp, so an object asked for as 14 is constructed with the
      // same id as one asked for as 13.
      return new DECurveProp(DESceneObject::kCurveProp, scene, handler);
    case 26:
      return new DEControlProp(id, scene, handler);
    case 23:
      return new DEHairProp(id, scene, handler);
    case 16:
      return new DEBaseProp(scene, handler);
    case 18: case 19: case 21:
      return DENewDeformerPropObject(n, scene, handler);
    case 28:
      return new DEControlHandleProp(id, scene, handler);
    case 29:
      return new DEGroupingObject(id, scene, handler);
    case 24:
      return new DEUniformFieldProp(id, scene, handler);
    case 25:
      return new DEConeForceFieldProp(id, scene, handler);
    case 27:
      return new DEFittingProp(id, scene, handler);
    case 31:
      // The zone and measurement constructors get a null handler. The caller's handler still hears
      // of the object, because CreateObject notifies it afterwards.
      return new DESphereZoneActor(id, scene, nullptr);
    case 32:
      return new DECapsuleZoneActor(id, scene, nullptr);
    case 34: case 35: case 36: case 37:
      return DENewMeasurementObject(n, scene, nullptr);
    case 185: case 186: case 187: case 188:
      return DENewPathPropObject(n, scene, handler);
    case 184:
      return new DEBendable(scene, handler);
    default:
      break;
  }
  // From here each helper answers null for an id it does not build, and the next one is tried.
  // Order matters: the plain DEParm range further down, 39 to 167, also covers ids with their own
  // class, such as 60, 84, 91, 138, 140 and 161. Were that test moved up, id 84 would become a
  // bare DEParm instead of a DECenterParm.
  if (DEParm* transform = DENewTransformParm(n)) return transform;
  if (DEParm* lens = DENewCameraLightParm(n)) return lens;
  if (DEParm* offset = DENewOffsetParm(n)) return offset;
  if (n == 84) return new DECenterParm();
  if (n == 140) return new DEForceAmplitudeParm();
  if (n == 60) return new DETargetParm();
  if (n == DEFaceRoomParm::kObjectId) return new DEFaceRoomParm();
  if (n == DEKesmireShaderNodeParm::kShaderNodeParmID) return new DEKesmireShaderNodeParm();
  if (DEParm* special = DENewMiscParm(n)) return special;
  if (DEParm* hand = DENewHandParm(n)) return hand;
  if (DEParm* follower = DENewDynamicParentParm(n)) return follower;
  if (DEParm* material = DENewMaterialParm(n)) return material;
  if (DEParm* deformer = DENewDeformerParm(n)) return deformer;
  if (n == 91) return DENewDeformerPropObject(n, scene, handler);
  if (DEIsWaveParmId(n)) return new DEWaveParm(static_cast<ID>(n));
  if (n == 161) return new DEBulletConstraintParm();
  if (n == 138) return new DESoftDynamicsParm();
  // The catch-all for channels without a special class. An id that gets this far and lies outside
  // both this range and the next, such as 168, ends as null.
  if (n >= 39 && n <= 167 && !IsClasslessChannelId(n)) return new DEParm(static_cast<ID>(n));
  if (n >= 169 && n <= 175) return DENewValueOperation(n, scene, handler);
  return nullptr;
}

}  // namespace

DESceneObject* DEScene::CreateObject(ID id, DEScene* scene, DESceneObjectHandler* handler) {
  if (!scene) scene = msCurrentScene;
  // An installed factory function has first say on every id; its null means the built-in table
  // decides.
  DESceneObject* object = msObjectFactoryFunc ? msObjectFactoryFunc(id, scene, handler) : nullptr;
  if (!object) {
    object = BuildForId(id, scene, handler);
    if (!object) {
      // An id nobody builds asserts and returns null, and neither the callback nor the handler is
      // told. Callers must be ready for null.
      PB_CallAssert_(__FILE__, __LINE__);
      return nullptr;
    }
  }
  // Objects from the factory function and from the table are both announced, to the global
  // callback first and then to the handler.
  if (DESceneObject::msObjectCreatedFunc)
    DESceneObject::msObjectCreatedFunc(object, DESceneObject::msObjectCreatedFuncCustomData);
  if (handler) handler->ObjectCreated(object);
  return object;
}

// Reads a starting script, the caller's or one chosen by flavor, then makes sure the scene has its
// focus distance control and forces that control into a fixed state. The result is that of the
// script read alone; a failed read does not stop the control from being set up.
int DEScene::SetupBasic3DEnviron(char* path) {
  // Put back at the end. There is no early return in between, and one added later would have to
  // restore it too.
  const bool savedRedrawOff = gReDrawOff;
  gReDrawOff = true;
  gIOFlags |= 0x2;

  int result;
  if (path) {
    result = ReadScript(path, 0, nullptr, 1, 0, 1);
  } else {
    BString relative;
    const char* flavor = DEUniverse::mDravoFlavorString.c_str();
    if (strcmp(flavor, "Dravo Sprig") == 0)
      relative = ":Runtime:scripts:camerasAndLightsSprig";
    else if (strcmp(flavor, "Dravo Altis") == 0)
      relative = ":Runtime:scripts:camerasAndLightsAltis";
    else
      relative = XMLStringResGetLocStr(1032, 44, "");
    // The whole path: below a long application folder a cut one would name
    // another file, read as the scene's start.
    const std::string full = BDravoPath(relative.c_str(), BPath::kDetectPath).GetFullPath();
    result = ReadScript(full.c_str(), 0, nullptr, 1, 0, 1);
  }

  // Looked up only after the script is read, since the script may already have brought the control
  // in; a new one is made only if it did not.
  DEActor3D* control = GetActorByInternalName("FocusDistanceControl");
  if (!control) {
    DESceneObject* made = msObjectFactoryFunc ? msObjectFactoryFunc(kControlProp, this, nullptr) : nullptr;
    control = made ? static_cast<DEActor3D*>(made) : new DEControlProp(kControlProp, this, nullptr);
    if (DESceneObject::msObjectCreatedFunc)
      DESceneObject::msObjectCreatedFunc(control, DESceneObject::msObjectCreatedFuncCustomData);
    fFocusDistanceControl = control;
    // The factory function may have answered with an object of another id, so the id is checked
    // before the downcast.
    if (control->ObjectID() == kControlProp) static_cast<DEControlProp*>(control)->IControlProp();
    control->SetFlag(0x2, true);
  }
  fFocusDistanceControl = control;

  // These settings apply to a control found in the scene as well as a new one, overriding whatever
  // name, parent, lock or on/off state the script gave it.
  control->SetInternalName("FocusDistanceControl", false, false);
  control->SetName(XMLStringResGetLocStr(147, 0, "FocusDistanceControl").c_str(), false, false);
  control->SetParentByActor(nullptr);
  control->SetFlag(0x10000, false);
  control->SetLocked(true);
  control->IncludeInDepthCalc(false);
  control->SetOnOff(false, true, true);
  control->SetFlag(DEActor3D::kFlagOwnMaterials, true);
  control->ApplyParms();
  control->SetFlag(0x2, true);
  control->SetUseZBuffer(true);

  // Geometry that came with the script is kept. If the file cannot be read, the control is still
  // added, just without geometry.
  if (!control->Geom()) {
    BDravoPath geometry("Runtime\\geometries\\Camera\\camtarget.obj", BPath::kWindowsPath);
    if (GEOM* geom = GEOM_ReadWavefront(geometry.GetFullPath(), nullptr))
      control->SetGeom(GEOM_RemoveTexturesAndNormals(geom));
  }
  AddActorToEnd(control, false, false);

  gReDrawOff = savedRedrawOff;
  return result;
}

int DEScene::SetupDefaultFigure(short index, const BPath* path) {
  // Assigned whole rather than or-ed in, so bits set earlier, such as the 0x2 from
  // SetupBasic3DEnviron, are dropped. After the read, 33 keeps the 32 bit and adds bit 0.
  gIOFlags = 32;
  // The whole path: cut short, it could name another scene, which would be
  // read in place of this one and saved over it.
  const std::string full = path ? path->GetFullPath() : DravoDefaultFigurePath(index).GetFullPath();
  int result = ReadScript(full.c_str(), 0, nullptr, 1, 0, 1);
  gIOFlags = 33;

  DoPythonStartupScript();
  // Taken after the scene's own startup script, so a current figure chosen by that script is the
  // one restored.
  DEFigure* previous = fCurrentFigure;
  for (long f = 0; f < NumFigures(); ++f) {
    DEFigure* figure = FigureAt(f);
    // Each figure is made current before its script runs. The figure count is read again on every
    // pass, so figures appended by a script are reached too.
    SetCurrentFigure(figure);
    if (figure) figure->DoPythonStartupScript();
  }
  SetCurrentFigure(previous);
  if (fCurrentFigure) fCurrentFigure->CheckIKGoalLimits();
  return result;
}
