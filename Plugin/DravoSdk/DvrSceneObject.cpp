/*
 * Fills the SDK's wrappers from scene-engine objects and answers questions through them. A wrapper
 * keeps a plain engine pointer beside copies of names, origins and matrices taken by
 * SetInternalsFromDEActor; these copies do not follow later engine changes, while the mesh view,
 * light channels and hair values are looked up on request. The constructors of the actor kinds run
 * through DvrActor's, which also builds channel and material wrappers while sdkQueryMode is set.
 * The actor owns those lists until ReleaseWrappers. Failed lookups give a negative code or a
 * neutral value such as 0.
 */
#include "DvrSceneObject.h"

#include <cstdio>
#include <cstring>

#include "BGeomMaterial.h"
#include "BPath.h"
#include "DEActor3D.h"
#include "DEBodyPart.h"
#include "DECamera.h"
#include "DEFigure.h"
#include "DEHairGrowthGroup.h"
#include "DEHairProp.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderNodeParm.h"
#include "DEKesmireShaderTree.h"
#include "DELight.h"
#include "DEParm.h"
#include "DEProp.h"
#include "DvrActor.h"
#include "DvrActorKinds.h"
#include "DvrColor.h"
#include "DvrFigure.h"
#include "DvrGeom.h"
#include "DvrMaterial.h"
#include "DvrParm.h"
#include "GEOM.h"
#include "MEMaterial.h"

namespace {

// Channel type codes read here.
constexpr int kClothDynamicsCode = 91;
constexpr int kSoftBodyDynamicsCode = 116;
constexpr int kFalloffStartCode = 59;
constexpr int kFalloffEndCode = 60;
constexpr int kAttenStartCode = 61;
constexpr int kAttenEndCode = 67;
// Shader input types that hold colours.
constexpr int kColorInput = 1;
constexpr int kUnscaledColorInput = 2;

// The array reference lets sizeof give 256, so a 300-character text keeps its first 255 characters
// and a terminator. Null becomes an empty name.
void CopyName(char (&out)[256], const char* text) { snprintf(out, sizeof out, "%s", text ? text : ""); }

}  // namespace

// ---- the base ----------------------------------------------------------------------

DvrSceneObject::DvrSceneObject(E_SO_TYPE type) : mType(type) {
  mInternalName[0] = '\0';
  mName[0] = '\0';
}

DvrSceneObject* DvrSceneObject::Create(E_SO_TYPE type) { return new DvrSceneObject(type); }

void DvrSceneObject::Dispose(DvrSceneObject* object) { delete object; }

void DvrSceneObject::SetNames(const char* internalName, const char* name) {
  CopyName(mInternalName, internalName);
  CopyName(mName, name);
}

// Within the prop branch the later tests override the earlier ones: a hair prop that has a
// cloth-dynamics channel goes from kProp (32) to kHairProp (33) and ends as kDynamicProp (34). An
// object matching no branch becomes kUnknown.
void DvrSceneObject::SetTypeByDEType(DESceneObject* object) {
  if (!object) return;
  if (object->IsA(DESceneObject::kBodyPart)) {
    mType = kBodyPart;
  } else if (object->IsA(DESceneObject::kPropKind)) {
    mType = kProp;
    if (object->IsA(DESceneObject::kHairProp)) mType = kHairProp;
    if (object->IsA(DESceneObject::kControlProp)) mType = kControlProp;
    DEActor3D* prop = static_cast<DEActor3D*>(object);
    if (prop->FindParmByCode(kClothDynamicsCode) || prop->FindParmByCode(kSoftBodyDynamicsCode))
      mType = kDynamicProp;
  } else if (object->IsA(DESceneObject::kCamera)) {
    mType = kCamera;
  } else if (object->IsA(DESceneObject::kLight)) {
    mType = kLight;
  } else if (object->IsA(DESceneObject::kParmKind)) {
    mType = kParm;
  } else {
    mType = kUnknown;
  }
}

// ---- channels ----------------------------------------------------------------------

// ---- actors ------------------------------------------------------------------------

uint8_t sdkQueryMode = 0;

DvrActor* DvrActor::Create(DEActor3D* actor, E_SO_TYPE type) { return new DvrActor(actor, type); }

void DvrActor::Dispose(DvrActor* actor) { delete actor; }

DvrActor::DvrActor()
    : DvrSceneObject(kUnknown),
      mNumChildren(0),
      mCurrentOrigin{0, 0, 0},
      mOrigin{0, 0, 0},
      mGimbal{0, 1, 2},
      mActor(nullptr),
      mEngineParent(nullptr),
      mParent(nullptr),
      mGeom(nullptr),
      mGeomView(nullptr),
      mWeldMaps{} {
  // Zeroed matrices let a wrapper without an engine actor answer with zeros, as in LightPosition.
  memset(mMatrices, 0, sizeof mMatrices);
}

DvrActor::DvrActor(DEActor3D* actor, E_SO_TYPE type) : DvrActor() {
  // Set before the fill, because SetInternalsFromDEActor works out the kind only while it is
  // kUnknown. A kind passed in therefore stands.
  mType = type;
  if (!actor) return;
  SetInternalsFromDEActor(actor);
  // Outside a hierarchy query the wrapper stays light: names, transforms and mesh view are filled,
  // but the channel and material lists remain empty.
  if (!sdkQueryMode) return;
  for (long i = 0; i < actor->NumParms(); ++i) mParms.push_back(DvrParm::Create(actor->GetParmList().GetAt(static_cast<int>(i))));
  for (long i = 0; i < actor->NumOwnMaterials(); ++i) {
    MEMaterial* m = actor->OwnMaterial(i);
    DvrMaterial* record = new DvrMaterial();
    record->Set(m->InternalName().c_str(), m, false);
    mMaterials.push_back(record);
  }
}

DvrActor::~DvrActor() {
  delete mGeomView;
  ReleaseWrappers();
  // Taken by reference so that the null is written back into the member array; entries never built
  // are null, and delete[] ignores them.
  for (long*& map : mWeldMaps) {
    delete[] map;
    map = nullptr;
  }
}

// Clearing the lists makes a second call harmless. That matters because ReleaseHierarchy calls
// this and then deletes the object, whose destructor calls it again.
void DvrActor::ReleaseWrappers() {
  for (DvrParm* p : mParms) DvrParm::Dispose(p);
  mParms.clear();
  for (DvrMaterial* m : mMaterials) DvrMaterial::Dispose(m);
  mMaterials.clear();
}

// A mesh of the geometry cache is shown by every actor made from its file
// (the same-named parts of figures made from one file among them), and its
// slots link the materials of whichever of them took them last: the view's
// records name this actor's own, or its figure's, by the slot's name.
void DvrActor::ViewOwnMaterials(DEActor3D* actor) const {
  if (!mGeomView || !mGeom) return;
  // An actor flagged as having its own materials is searched itself, and so is one without a
  // figure; any other actor uses its figure's materials.
  DEFigure* figure = actor->Flags() & DEActor3D::kFlagOwnMaterials ? nullptr : actor->Figure();
  for (long j = 0; j < mGeom->NumMaterials(); ++j) {
    BGeomMaterial* slot = mGeom->Material(j);
    DvrMaterial* record = mGeomView->Material(j);
    // Slots without a name cannot be matched and keep the record that the new view gave them, as
    // do names that find no material.
    if (!slot || !record || !slot->Name()[0]) continue;
    MEMaterial* own =
        figure ? figure->FindMaterialByInternalName(slot->Name()) : actor->FindMaterialByInternalName(slot->Name());
    if (own) record->Set(slot->Name(), own, false);
  }
}

void DvrActor::ViewMesh() const {
  // The old mesh is remembered before mGeom is replaced, as the comparison below decides whether
  // the view must let go of it before being deleted.
  GEOM* shown = mGeom;
  mGeom = mActor ? mActor->Geom() : nullptr;
  // A mesh the actor no longer shows may be freed already.
  if (mGeomView && shown != mGeom) mGeomView->ForgetMesh();
  delete mGeomView;
  mGeomView = mGeom ? new DvrGeom(mGeom, false, 100.0f) : nullptr;
  if (mActor) ViewOwnMaterials(mActor);
}

// Compares mesh pointers on each call and rebuilds the view when the engine actor shows another
// mesh. That deletes the former view, so callers should ask again rather than keep the pointer.
// The result is null when there is no mesh.
DvrGeom* DvrActor::Geom() const {
  if (mActor && mActor->Geom() != mGeom) ViewMesh();
  return mGeomView;
}

// Takes a snapshot of the actor; call it again to pick up later movement. A null actor drops the
// engine link and the mesh view but leaves names, origins and matrices as they were.
void DvrActor::SetInternalsFromDEActor(DEActor3D* actor) {
  mActor = actor;
  mEngineParent = actor ? actor->Parent() : nullptr;
  ViewMesh();
  if (!actor) return;
  memcpy(mCurrentOrigin, actor->WorldOrigin(), sizeof mCurrentOrigin);
  memcpy(mOrigin, actor->Origin(), sizeof mOrigin);
  mNumChildren = actor->Children().GetCount();
  SetNames(actor->GetInternalName(), actor->GetName());
  // The slots have fixed meanings: 0 local, 1 orientation, 2 scale, 3 world, 4 vertex world.
  // LightPosition relies on slot 3.
  actor->GetLocalMatrix(mMatrices[0]);
  memcpy(mMatrices[1], actor->fOrientationMat, sizeof mMatrices[1]);
  actor->GetScaleMatrix(mMatrices[2]);
  actor->GetWorldMatrix(mMatrices[3]);
  memcpy(mMatrices[4], actor->fVertexWorldMat, sizeof mMatrices[4]);
  if (mType == kUnknown) SetTypeByDEType(actor);
  actor->GetGimbal(mGimbal);
}

// Points the caller's wrapper at the channel found. The codes tell apart a null argument (-1), a
// wrapper without an actor (-2) and an unknown name (-3).
long DvrActor::GetParmByInternalName(const char* name, DvrParm* parm) {
  if (!name || !parm) return -1;
  if (!mActor) return -2;
  DEParm* found = mActor->FindParmByInternalName(name);
  // A name the actor lacks leaves the wrapper as it was.
  if (!found) return -3;
  parm->SetParm(found);
  parm->SetTypeByDEType(found);
  return 0;
}

DvrBodyPart* DvrBodyPart::Create(DEBodyPart* part) { return new DvrBodyPart(part); }

void DvrBodyPart::Dispose(DvrBodyPart* part) { delete part; }

DvrBodyPart::DvrBodyPart(DEBodyPart* part) : DvrActor(part, kBodyPart), mBodyPart(part) {}

DvrProp* DvrProp::Create(DEProp* prop, E_SO_TYPE type) { return new DvrProp(prop, type); }

void DvrProp::Dispose(DvrProp* prop) { delete prop; }

DvrProp::DvrProp(DEProp* prop, E_SO_TYPE type) : DvrActor(prop, type), mProp(prop) {}

DvrHairProp* DvrHairProp::Create(DEHairProp* prop) { return new DvrHairProp(prop); }

void DvrHairProp::Dispose(DvrHairProp* prop) { delete prop; }

DvrHairProp::DvrHairProp(DEHairProp* prop) : DvrProp(prop, kHairProp), mHairProp(prop) {}

// Root and tip share one engine call, told apart by its argument: 1 for the root, 0 for the tip.
// Without a growth group the width reads 0.
float DvrHairProp::RootWidth() const {
  DEHairGrowthGroup* group = mHairProp ? mHairProp->GrowthGroup() : nullptr;
  return group ? group->HairWidth(1) : 0.0f;
}

float DvrHairProp::TipWidth() const {
  DEHairGrowthGroup* group = mHairProp ? mHairProp->GrowthGroup() : nullptr;
  return group ? group->HairWidth(0) : 0.0f;
}

// The root goes with the group's maximum scale and the tip with its minimum, here and in the
// setters; the pairs must stay matched for a set value to read back.
float DvrHairProp::RootWidthScale() {
  DEHairGrowthGroup* group = mHairProp ? mHairProp->GrowthGroup() : nullptr;
  return group ? group->HairWidthMaxScale() : 0.0f;
}

float DvrHairProp::TipWidthScale() {
  DEHairGrowthGroup* group = mHairProp ? mHairProp->GrowthGroup() : nullptr;
  return group ? group->HairWidthMinScale() : 0.0f;
}

// Unlike the getter, which gives 0 in both cases, this tells a missing prop (-1) from a missing
// growth group (-2).
long DvrHairProp::SetRootWidthScale(float scale) {
  if (!mHairProp) return -1;
  DEHairGrowthGroup* group = mHairProp->GrowthGroup();
  if (!group) return -2;
  group->SetHairWidthMaxScale(scale);
  return 0;
}

long DvrHairProp::SetTipWidthScale(float scale) {
  if (!mHairProp) return -1;
  DEHairGrowthGroup* group = mHairProp->GrowthGroup();
  if (!group) return -2;
  group->SetHairWidthMinScale(scale);
  return 0;
}

long DvrHairProp::NumbPopHairs() const {
  DEHairGrowthGroup* group = mHairProp ? mHairProp->GrowthGroup() : nullptr;
  return group ? group->NumbPopHairs(true) : 0;
}

long DvrHairProp::GetRootColor(DvrColor& color) { return HairColor("Root_Color", color); }

long DvrHairProp::GetTipColor(DvrColor& color) { return HairColor("Tip_Color", color); }

// Goes from the prop to its "Hair" material, that material's shader tree, the tree's "Hair" node
// and lastly the named input. Each failing step has its own code from -1 to -7, and the colour is
// written only on success.
long DvrHairProp::HairColor(const char* inputName, DvrColor& color) {
  if (!mHairProp) return -1;
  if (!mHairProp->GrowthGroup()) return -2;
  MEMaterial* material = mHairProp->FindMaterial("Hair");
  if (!material) return -3;
  DEKesmireShaderTree* tree = dynamic_cast<DEKesmireShaderTree*>(material->KesmireShaderTree(0));
  if (!tree) return -4;
  DEKesmireShaderNode* node = tree->Node(tree->NodeIndexMatchInternalName("Hair"));
  if (!node) return -5;
  DEKesmireInput* input = node->InputByInternalName(inputName);
  if (!input) return -6;
  if (input->fType != kColorInput && input->fType != kUnscaledColorInput) return -7;
  float rgb[3] = {input->fValues[0], input->fValues[1], input->fValues[2]};
  // The channels count only as a full set: with just red and green present, all three stored
  // values are used.
  if (input->ParmR() && input->ParmG() && input->ParmB()) {
    input->ParmR()->GetValue(&rgb[0]);
    input->ParmG()->GetValue(&rgb[1]);
    input->ParmB()->GetValue(&rgb[2]);
  }
  color.SetRed(rgb[0]);
  color.SetGreen(rgb[1]);
  color.SetBlue(rgb[2]);
  color.SetBrightness(1.0f);
  return 0;
}

DvrCamera* DvrCamera::Create(DECamera* camera) { return new DvrCamera(camera); }

void DvrCamera::Dispose(DvrCamera* camera) { delete camera; }

DvrCamera::DvrCamera(DECamera* camera) : DvrActor(camera, kCamera), mCamera(camera) {}

DvrLight* DvrLight::Create(DELight* light) { return new DvrLight(light); }

void DvrLight::Dispose(DvrLight* light) { delete light; }

DvrLight::DvrLight(DELight* light) : DvrActor(light, kLight), mLight(light) {}

int DvrLight::LightType() const { return mLight ? mLight->LightType() : -1; }

long DvrLight::GetLightColor(float* red, float* green, float* blue, float* intensity) const {
  if (!mLight) return -1;
  mLight->GetLightColor(red, green, blue, intensity);
  return 0;
}

// Reads the translation row of the world matrix copied at the last fill, so a light moved since
// then still gives its old place.
void DvrLight::LightPosition(float& x, float& y, float& z) const {
  x = mMatrices[3][3][0];
  y = mMatrices[3][3][1];
  z = mMatrices[3][3][2];
}

// A missing light or channel reads as 0, which a caller cannot tell from a channel whose value is
// 0.
float DvrLight::ChannelValue(int code) const {
  if (!mLight) return 0.0f;
  DEParm* parm = mLight->FindParmByCode(code);
  if (!parm) return 0.0f;
  float value = 0.0f;
  parm->GetValue(&value);
  return value;
}

float DvrLight::FalloffStart() const { return ChannelValue(kFalloffStartCode); }

float DvrLight::FalloffEnd() const { return ChannelValue(kFalloffEndCode); }

float DvrLight::AttenStart() const { return ChannelValue(kAttenStartCode); }

float DvrLight::AttenEnd() const { return ChannelValue(kAttenEndCode); }

// ---- figures -----------------------------------------------------------------------

DvrFigure* DvrFigure::Create(DEFigure* figure) { return new DvrFigure(figure); }

void DvrFigure::Dispose(DvrFigure* figure) { delete figure; }

DvrFigure::DvrFigure(DEFigure* figure)
    : DvrSceneObject(kFigure),
      mFigure(figure),
      mPolyTableBuilt(false),
      mRootActor(nullptr),
      mUnimesh(nullptr),
      mUnimeshView(nullptr),
      mOwnMesh(false) {
  // Only the names are taken here; the body part, material and root links are filled in by
  // DvrScene::QuerySceneHierarchy.
  if (figure) SetNames(figure->GetInternalName(), figure->GetName());
}

// Counts the engine figure's actors, not the wrappers in BodyParts(). The two can differ, as
// actors of kinds MakeObject does not know and those already listed elsewhere get no wrapper.
long DvrFigure::NumBodyParts() const { return mFigure ? mFigure->NumActors() : 0; }

// Refills the caller's own wrapper instead of returning a cached object, so it works without a
// hierarchy query.
long DvrFigure::GetRootActor(DvrActor* actor) const {
  if (!actor) return -1;
  if (!mFigure || !mFigure->RootActor()) return -2;
  actor->SetInternalsFromDEActor(mFigure->RootActor());
  return 0;
}
