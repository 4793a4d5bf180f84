// Force-field props: the uniform and the cone field prop and their
// amplitude channel.
#include "DEForceProp.h"

#include <cmath>
#include <cstring>

#include "BFile.h"
#include "BPixMap.h"
#include "CPB_Context3d.h"
#include "DECamera.h"
#include "DEActor3D.h"
#include "DEChannelWriters.h"
#include "DEForceField.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "DESimpleFloatParm.h"
#include "GEOM.h"
#include "GEOM_Measure.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"

namespace {

const char* const kUniformGeometry = ":Runtime:geometries:props:cone.obj";
const char* const kConeGeometry = ":Runtime:geometries:props:coneforcefield.obj";

typedef DEForceFieldProp::ChannelRow Row;

// Channel-name table entries: 9-11 x, y, z rotation, 5 scale, 12-14 x, y, z
// translation (string table 1028).
const Row kUniformRows[] = {
    {67, 1, 9, 0, 0, false, "xRotate", 0, false, false, 0, 0, false, 1, 1, 0},
    {68, 2, 10, 0, 0, false, "yRotate", 0, false, false, 0, 0, false, 1, 1, 0},
    {69, 3, 11, 0, 0, false, "zRotate", 0, false, false, 0, 0, false, 1, 1, 0},
    {73, 4, 12, 0, 0, false, "xTran", 0, false, false, 0, 0, false, 0.002f, 0.002f, 0},
    {74, 5, 13, 0, 0, false, "yTran", 0, false, false, 0, 0, false, 0.002f, 0.002f, 0},
    {75, 6, 14, 0, 0, false, "zTran", 0, false, false, 0, 0, false, 0.002f, 0.002f, 0},
    {140, 94, 0, 3019, 2, true, "Amplitude", 1, true, true, -100000, 100000, true, 0.002f, 0.004f, 0},
};

// The last column is the only thing that tells the three rows of object 151 apart: the cone's
// IProp looks for 1 as the spread angle, 2 as the range and 3 as the turbulence, so a change here
// must be matched there. Unlike the uniform prop's amplitude, which may go down to -100000, this
// one starts at 0, so the cone cannot be made to pull by its channel's limits.
const Row kConeRows[] = {
    {68, 2, 10, 0, 0, false, "yRotate", 0, false, false, 0, 0, false, 1, 1, 0},
    {69, 3, 11, 0, 0, false, "zRotate", 0, false, false, 0, 0, false, 1, 1, 0},
    {67, 1, 9, 0, 0, false, "xRotate", 0, false, false, 0, 0, false, 1, 1, 0},
    {56, 10, 5, 0, 0, false, "Scale", 1, true, false, 0.001f, 0, false, 0.004f, 0.004f, 0},
    {73, 4, 12, 0, 0, false, "xTran", 0, false, false, 0, 0, false, 0.002f, 0.002f, 0},
    {74, 5, 13, 0, 0, false, "yTran", 0, false, false, 0, 0, false, 0.002f, 0.002f, 0},
    {75, 6, 14, 0, 0, false, "zTran", 0, false, false, 0, 0, false, 0.002f, 0.002f, 0},
    {140, 94, 0, 3019, 2, true, "Amplitude", 1, true, true, 0, 100000, true, 0.002f, 0.004f, 0},
    {151, 103, 0, 85, 61, false, "Spread Angle", 45, true, true, 0, 90, true, 1, 1, 1},
    {151, 103, 0, 85, 59, false, "Range", 0.1f, true, true, 0, 100000, true, 0.01f, 0.01f, 2},
    {151, 103, 0, 85, 60, false, "Turbulence", 0, true, true, 0, 1, true, 0.001f, 0.001f, 3},
};

// Sources are tried in order: the entry of the channel-name table, then the string resource, then
// the internal name. Amplitude has nameEntry 0 and major 3019, so it takes the second way.
BString DisplayName(const Row& r) {
  if (r.nameEntry) return XMLStringResGetLocStr(1028, r.nameEntry, r.internalName);
  BString out;
  if (r.major && gXMLStringRes) {
    if (r.indexed)
      GetIndStringAsBString(&out, static_cast<short>(r.major), static_cast<short>(r.minor));
    else
      gXMLStringRes->GetStringRes(r.major, r.minor, out, true, true);
  }
  // Catches a row without a resource, an absent string table and an empty string alike.
  if (out.empty()) out = r.internalName;
  return out;
}

bool SkippedBySelection(DEActor3D* a) { return (gIOFlags & kIOSelectedOnly) && !a->InSelection(); }

VERTEX Apply(const float m[4][4], float x, float y, float z) {
  return VERTEX{x * m[0][0] + y * m[1][0] + z * m[2][0] + m[3][0], x * m[0][1] + y * m[1][1] + z * m[2][1] + m[3][1],
                x * m[0][2] + y * m[1][2] + z * m[2][2] + m[3][2]};
}

// Transforms the origin and the axis point and subtracts, so the translation drops out; dividing
// by the length then removes the scale. With a scale of 2 and a translation of (5, 0, 0), local +Y
// gives (5, 2, 0) - (5, 0, 0) = (0, 2, 0), hence (0, 1, 0). A matrix that flattens the axis to
// nothing gives a zero vector.
VERTEX UnitAxis(const float m[4][4], float x, float y, float z) {
  const VERTEX o = Apply(m, 0, 0, 0);
  const VERTEX p = Apply(m, x, y, z);
  VERTEX d{p.x - o.x, p.y - o.y, p.z - o.z};
  const float n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  if (n > 0.0f) d = VERTEX{d.x / n, d.y / n, d.z / n};
  return d;
}

// The object made for the id must be a T, or the cast gives null and nothing is added to the
// scene. IProp has to come before ApplyParms, because it is what creates the channels to apply.
template <class T>
T* CreateForceProp(DEScene* scene, DESceneObject::ID id) {
  if (!scene) return nullptr;
  T* prop = dynamic_cast<T*>(DEScene::CreateObject(id, scene, scene->Handler()));
  if (!prop) return nullptr;
  prop->IProp();
  prop->ApplyParms();
  scene->AddActorToFront(prop, false, false);
  scene->NotifyHandler(1038, nullptr);
  scene->SelectActor(prop, false, true);
  scene->NotifyHandler(1072, nullptr);
  return prop;
}

}  // namespace

// --- common part ---

DEForceFieldProp::~DEForceFieldProp() {
  // The field is null when SetUp never ran or could not read the geometry; there is then nothing
  // to release.
  if (fField) {
    if (fScene && fScene->ForceFieldManager()) fScene->ForceFieldManager()->RemoveForceField(fField);
    delete fField;
    fField = nullptr;
  }
}

// Takes over the field in every case: it is deleted when the geometry cannot be read and otherwise
// kept in fField until the destructor. A caller must not use its own pointer after a failure.
bool DEForceFieldProp::SetUp(const char* colonPath, const ChannelRow* rows, int count, bool internalNames,
                             DEIForceField* field) {
  GEOM* geom = DEReadContentGeometry(colonPath);
  if (!geom) {
    PB_CallAssert_(__FILE__, __LINE__);
    delete field;
    return false;
  }
  SetGeom(geom, nullptr, true, nullptr);
  SetStorageInfo(6, 0, nullptr, colonPath);
  float lo[3], hi[3], centre[3];
  GEOM_Stats(geom, &lo[0], &lo[1], &lo[2], &hi[0], &hi[1], &hi[2], &centre[0], &centre[1], &centre[2]);
  const VERTEX origin{centre[0], centre[1], centre[2]};
  SetOrigin(&origin);
  SetOriginalOrigin(&origin);
  SetResetOrigin(&origin);
  // The end point lies straight above the centre, at the mesh's highest y.
  SetEndPoint(centre[0], hi[1], centre[2]);

  BString display;
  if (gXMLStringRes) gXMLStringRes->GetStringRes(85, 74, display, true, true);
  if (display.empty()) {
    PB_CallAssert_(__FILE__, __LINE__);
    display = "ForceField";
  }
  SetName(display.c_str(), false, true);
  // With internalNames false, a prop that already has an internal name keeps it.
  if (internalNames || !GetInternalName() || !*GetInternalName()) SetInternalName("ForceField", false, true);
  // Every prop of this kind names itself alike: a second one in the scene
  // takes a name of its own, or a save would hold two blocks of one name
  // and a read would make one prop of them.
  DEScene::ForceUniqueActorName(this, false);
  SetParentByName("UNIVERSE");
  SetOnOff(true, false, false);

  for (int i = 0; i < count; ++i) {
    const ChannelRow& r = rows[i];
    // A channel that cannot be made is left out and the rest still follow, so the pointers to
    // single channels may stay null and are tested wherever they are used.
    DEParm* p = dynamic_cast<DEParm*>(DEScene::CreateObject(r.objectId, fScene, nullptr));
    if (!p) continue;
    p->IParm(DisplayName(r).c_str(), 1, r.code, this, 0);
    // The uniform prop passes false, so of its rows only Amplitude, which has no table entry, has
    // its internal name set here; the cone prop sets all of them.
    if (internalNames || !r.nameEntry) p->SetInternalName(r.internalName);
    AddParm(p, false);
    p->SetValueAllKeys(r.value);
    p->SetInitValue(r.value, false);
    // Each limit is switched on separately: Scale has a minimum of 0.001 but no maximum, and the
    // rotations have neither.
    if (r.hasMin) {
      p->SetMinValue(r.minimum);
      p->UseMinValue(1);
    }
    if (r.hasMax) {
      p->SetMaxValue(r.maximum);
      p->UseMaxValue(1);
    }
    if (r.forceLimits) p->SetFlags(p->Flags() | kParmForceLimits);
    p->SetTrackingScale(r.tracking);
    p->SetInitTrackingScale(r.initTracking);
    if (r.subType)
      if (DESimpleFloatParm* simple = dynamic_cast<DESimpleFloatParm*>(p)) simple->SetSubType(r.subType);
    if (r.objectId == 140) fAmplitudeParm = p;
  }

  // The owner is set before the field is registered, since a cone field asked for a force at a new
  // time without an owner fires a check and gives no force.
  field->SetOwnerProp(this);
  fField = field;
  // Without a manager the prop is still set up and owns its field, but the field takes no part in
  // the scene's sum.
  if (fScene && fScene->ForceFieldManager())
    fScene->ForceFieldManager()->AddForceField(field);
  else
    PB_CallAssert_(__FILE__, __LINE__);
  return true;
}

bool DEForceFieldProp::SaveBlock(BFile* file, const char* keyword) {
  if (!file) return false;
  // An actor left out by the selection counts as success, so the save goes on.
  if (SkippedBySelection(this)) return true;
  bool ok = file->printf("\n%s %s\n\t{\n", keyword, DEWriteSafeText(GetInternalName()).c_str());
  WriteActorBlock(file);
  // The closing brace is tried even after a failed opening, and the earlier failure is kept in ok.
  ok = file->printf("\t}\n") && ok;
  if (!ok) gSaveDiskProblem = 1;
  return ok;
}

// --- uniform prop ---

DEUniformField* DEUniformFieldProp::UniformField() const { return static_cast<DEUniformField*>(fField); }

void DEUniformFieldProp::IProp() {
  DEProp::IProp();
  SetUp(kUniformGeometry, kUniformRows, static_cast<int>(sizeof kUniformRows / sizeof kUniformRows[0]), false,
        new DEUniformField());
}

void DEUniformFieldProp::GetForceDir(VERTEX& out) { out = UnitAxis(fWorldMat, 0.0f, 1.0f, 0.0f); }

// Copies the placement and amplitude into the field, which reads nothing from the prop by itself.
// Both overrides below may run while there is no field yet, hence the test.
void DEUniformFieldProp::FollowProp() {
  if (!fField) return;
  VERTEX up;
  GetForceDir(up);
  UniformField()->SetDirection(up);
  UniformField()->SetMagnitude(fAmplitude);
}

void DEUniformFieldProp::SetChanged(bool changed) {
  DEActor3D::SetChanged(changed);
  if (changed) FollowProp();
}

void DEUniformFieldProp::CalcWorldMat() {
  // The base must compute the matrix first, because the direction is taken from fWorldMat.
  DEForceFieldProp::CalcWorldMat();
  FollowProp();
}

bool DEUniformFieldProp::DoSave(BFile* file) { return SaveBlock(file, "uniformForceFieldProp"); }

// --- cone prop ---

DEConeForceField* DEConeForceFieldProp::ConeField() const { return static_cast<DEConeForceField*>(fField); }

void DEConeForceFieldProp::IProp() {
  DEProp::IProp();
  // After a failure the three channel pointers stay null; Refresh and OutlineEnds allow for that.
  if (!SetUp(kConeGeometry, kConeRows, static_cast<int>(sizeof kConeRows / sizeof kConeRows[0]), true,
             new DEConeForceField()))
    return;
  for (long i = 0; i < NumParms(); ++i) {
    DEParm* p = Parms().GetAt(static_cast<int>(i));
    DESimpleFloatParm* simple = dynamic_cast<DESimpleFloatParm*>(p);
    if (!simple) continue;
    if (simple->SubType() == 1) fSpreadParm = p;
    if (simple->SubType() == 2) fRangeParm = p;
    if (simple->SubType() == 3) fTurbulenceParm = p;
  }
}

void DEConeForceFieldProp::SetChanged(bool changed) {
  // Only marks the field as out of date; matrix and channels are read again when a force is next
  // asked for.
  if (changed && fField) ConeField()->Invalidate();
  DEActor3D::SetChanged(changed);
}

bool DEConeForceFieldProp::DoSave(BFile* file) { return SaveBlock(file, "coneForceFieldProp"); }

int DEConeForceFieldProp::DrawDList() {
  // Picking and vertex painting leave the cone out altogether.
  if (!GetOnOff() || (Flags() & kFlagHidden) || (fScene && fScene->fDrawState.SpecialMode())) return 0;
  const int drawn = DEForceFieldProp::DrawDList();
  CPB_Context3d* context = gSreeDContext;
  // Without a software context only the geometry is handed over; that is
  // no failure.
  if (!context || !fScene) return drawn;
  // OutlineEnds reads fWorldMat, so the matrix is brought up to date first.
  CalcWorldMat();
  VERTEX apex, upper, lower;
  OutlineEnds(apex, upper, lower);
  CPB_Point3d points[3] = {{apex.x, apex.y, apex.z}, {upper.x, upper.y, upper.z}, {lower.x, lower.y, lower.z}};
  float focal = 0.0f;
  if (fScene->fCurrentCamera) fScene->fCurrentCamera->GetFocalLength(&focal);
  // No camera leaves focal at 0 and so gives 1, the same as a camera that reports 0; any other
  // focal length turns the sign of x and y.
  const float f = focal == 0.0f ? 1.0f : -1.0f;
  context->SetVerticesArray(points, 3, 3);
  float view[4][4];
  memcpy(view, fScene->fViewMatrix, sizeof view);
  context->TransformVertices(&view[0][0], CPB_Point3d{f, f, -1.0f}, CPB_Point3d{0.0f, 0.0f, 0.0f}, 0);
  // Index pairs: one line from the apex to the upper end and one to the lower. The 4 passed below
  // counts indices, not lines.
  const unsigned int segments[4] = {0, 1, 0, 2};
  CPB_Point3d grey = {0.8f, 0.8f, 0.8f};
  context->RenderLines(segments, 4, &grey);
  return drawn;
}

// The axes are unit vectors, so the prop's scale does not stretch the outline, just as the field
// compares its range with world distances. For an unmoved prop with a spread of 45 degrees and a
// range of 0.1, side is about 0.1, and the ends are (0, 0.1, -0.1) and (0, -0.1, -0.1).
void DEConeForceFieldProp::OutlineEnds(VERTEX& apex, VERTEX& upper, VERTEX& lower) {
  apex = Apply(fWorldMat, 0.0f, 0.0f, 0.0f);
  const VERTEX z = UnitAxis(fWorldMat, 0.0f, 0.0f, 1.0f);
  const VERTEX y = UnitAxis(fWorldMat, 0.0f, 1.0f, 0.0f);
  float spread = 0.65f;
  if (fSpreadParm) fSpreadParm->GetValue(&spread);
  float range = 0.1f;
  if (fRangeParm) fRangeParm->GetValue(&range);
  const float side = range * std::tan(spread * 0.0174533f);
  const VERTEX far{apex.x - z.x * range, apex.y - z.y * range, apex.z - z.z * range};
  upper = VERTEX{far.x + y.x * side, far.y + y.y * side, far.z + y.z * side};
  lower = VERTEX{far.x - y.x * side, far.y - y.y * side, far.z - y.z * side};
}

// --- amplitude channel ---

void DEForceAmplitudeParm::DoFunction(float weight) {
  // The base evaluates the channel first, so that GetValue gives the new value. The uniform field
  // takes the stored amplitude at its prop's next FollowProp; the cone field reads this channel
  // directly in Refresh.
  DEParm::DoFunction(weight);
  float v = 0.0f;
  GetValue(&v);
  if (DEForceFieldProp* prop = dynamic_cast<DEForceFieldProp*>(Actor())) prop->SetAmplitudeValue(v);
}

void DEForceAmplitudeParm::DoSave(BFile* file) {
  if (!file) return;
  if ((gIOFlags & kIOSelectedOnly) && !InSelection()) return;
  // Pose and face-set files carry no amplitude.
  if (gIOFlags & (kIOPoseWrite | kIOFaceSetWrite)) return;
  bool ok = file->printf("\t\tforceAmplitude %s\n\t\t\t{\n", DEWriteSafeText(GetInternalName()).c_str());
  DEWriteParmBlock(file, this);
  ok = file->printf("\t\t\t}\n") && ok;
  // The function returns nothing, so this flag is the only sign of a failed write.
  if (!ok) gSaveDiskProblem = 1;
}

// --- creation ---

DEUniformFieldProp* CreateUniformForceProp(char*, DEScene* scene) {
  // The id and the template type must name the same class, or the cast in CreateForceProp gives
  // null.
  return CreateForceProp<DEUniformFieldProp>(scene, DESceneObject::kUniformFieldProp);
}

DEConeForceFieldProp* CreateConeForceFieldProp(char*, DEScene* scene) {
  return CreateForceProp<DEConeForceFieldProp>(scene, DESceneObject::kConeForceFieldProp);
}
