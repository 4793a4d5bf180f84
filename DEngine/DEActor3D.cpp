#include "DEActor3D.h"

#include <cstring>

#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "GEOM.h"
#include "MAT.h"

DEActor3D::DEActor3D(ID id, DEScene* scene, DESceneObjectHandler* handler)
    : DESceneObject(id, scene, handler),
      fCollisionDetection(0),
      fFigure(nullptr),
      fParent(nullptr),
      fFlags(0),
      fChanged(false),
      fOn(true),
      fInDepthCalc(true),
      fLocked(false),
      fUseZBuffer(false),
      fGeomKind(0),
      fGeom(nullptr),
      fSkipParmValueOps(false),
      fOrientationInUse(false),
      fIKGoal(false),
      fInSelection(false),
      fTranslation{0.0f, 0.0f, 0.0f},
      fAppliedRotation{0.0f, 0.0f, 0.0f},
      fOrigin{0.0f, 0.0f, 0.0f},
      fConformingTargetActor(nullptr),
      fIKChain(nullptr),
      fGoalChain(nullptr),
      fSelectedParm(nullptr) {
  MAT_Identity(fLocalMat);
  MAT_Identity(fScaleMat);
  MAT_Identity(fWorldMat);
  MAT_Identity(fInverseMat);
}

DEActor3D::~DEActor3D() {
  if (fParent) fParent->fChildren.Remove(this);
  for (long i = 0; i < fChildren.GetCount(); ++i) fChildren.GetAt(static_cast<int>(i))->fParent = nullptr;
  for (long i = 0; i < fParms.GetCount(); ++i) delete fParms.GetAt(static_cast<int>(i));
  if (fGeom) GEOM_Free(fGeom);
}

void DEActor3D::SetName(const char* name, bool, bool) {
  if (strcmp(fName.c_str(), name ? name : "") != 0 && fScene) fScene->SetChangeFlag(DEScene::kNameChanged);
  DESceneObject::SetName(name);
}

void DEActor3D::SetInternalName(const char* name, bool, bool) {
  if (strcmp(fInternalName.c_str(), name ? name : "") != 0 && fScene) fScene->SetChangeFlag(DEScene::kNameChanged);
  DESceneObject::SetInternalName(name);
}

void DEActor3D::SetParentByActor(DEActor3D* parent, bool, bool, bool, void*, bool, bool, bool, long childIndex) {
  if (parent == fParent || parent == this) return;
  if (parent && parent->IsDescendentOf(this)) return;  // no cycles in the hierarchy
  if (fParent) fParent->fChildren.Remove(this);
  fParent = parent;
  if (parent) {
    if (childIndex < 0 || childIndex >= parent->fChildren.GetCount())
      parent->fChildren.Append(this);
    else
      parent->fChildren.BPtrArray::InsertAt(static_cast<int>(childIndex), this, 1);
  }
  if (fScene) fScene->SetChangeFlag(DEScene::kNameChanged);
}

bool DEActor3D::IsDescendentOf(DEActor3D* actor) const {
  for (DEActor3D* p = fParent; p; p = p->fParent)
    if (p == actor) return true;
  return false;
}

void DEActor3D::AddParm(DEParm* parm, bool) {
  if (!parm) return;
  fParms.Append(parm);
  parm->SetActor(this);
  parm->SetScene(fScene);
}

DEParm* DEActor3D::FindParmByCode(int code) {
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (fParms.GetAt(static_cast<int>(i))->Code() == code) return fParms.GetAt(static_cast<int>(i));
  return nullptr;
}

DEParm* DEActor3D::FindParmByInternalName(const char* name) {
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (fParms.GetAt(static_cast<int>(i))->InternalName().Cmp(name) == 0) return fParms.GetAt(static_cast<int>(i));
  return nullptr;
}

DEParm* DEActor3D::FindParmByName(const char* name) {
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (fParms.GetAt(static_cast<int>(i))->Name().Cmp(name) == 0) return fParms.GetAt(static_cast<int>(i));
  return nullptr;
}

void DEActor3D::SetGeom(GEOM* geom) {
  if (fGeom && fGeom != geom) GEOM_Free(fGeom);
  fGeom = geom;
}

void DEActor3D::ApplyParms() {
  SetChanged(true);
  CalcLocalMat();
  CalcWorldMat();
  CalcInverse();
  // Children inherit the new world matrix.
  for (long i = 0; i < fChildren.GetCount(); ++i)
    if (DEActor3D* child = fChildren.GetAt(static_cast<int>(i))) child->ApplyParms();
}

void DEActor3D::CalcLocalMat() {
  MAT_Identity(fLocalMat);
  MAT_Identity(fScaleMat);
  // A channel may delete itself while it applies, so the count is re-read.
  for (long i = 0; i < fParms.GetCount(); ++i) {
    DEParm* parm = fParms.GetAt(static_cast<int>(i));
    if (!parm) continue;
    parm->DoFunction(1.0f);
    if (i < fParms.GetCount() && fParms.GetAt(static_cast<int>(i)) != parm) --i;
  }
}

void DEActor3D::CalcWorldMat() {
  if (fParent)
    MAT_Concat4x4(fLocalMat, fParent->fWorldMat, fWorldMat);
  else
    MAT_Copy(fLocalMat, fWorldMat);
}

void DEActor3D::CalcInverse() {
  if (MAT_Inverse(4, fWorldMat, fInverseMat) != 0) MAT_Identity(fInverseMat);
}

void DEActor3D::GetVertexWorldMat(float out[4][4]) const { MAT_Concat4x4(fScaleMat, fWorldMat, out); }

void DEActor3D::GetGimbal(long gimbal[3]) {
  int n = 0;
  bool used[3] = {false, false, false};
  for (long i = 0; i < fParms.GetCount() && n < 3; ++i) {
    DEParm* parm = fParms.GetAt(static_cast<int>(i));
    int id = parm ? static_cast<int>(parm->ObjectID()) : 0;
    if (id >= 67 && id <= 69 && !used[id - 67]) {
      used[id - 67] = true;
      gimbal[n++] = id - 67;
    }
  }
  for (int axis = 0; axis < 3 && n < 3; ++axis)
    if (!used[axis]) gimbal[n++] = axis;
}

void DEActor3D::SelectParm(DEParm* parm) {
  if (parm == fSelectedParm) return;
  if (fSelectedParm) fSelectedParm->UnSelected();
  fSelectedParm = parm;
  if (parm) parm->Selected();
}

void DEActor3D::DeleteParm(DEParm* parm, bool destroy) {
  if (!parm) return;
  if (fSelectedParm == parm) SelectParm(nullptr);
  fParms.Remove(parm);
  if (fScene) fScene->SetChangeFlag(DEScene::kParmDeleted);
  if (destroy) delete parm;
}

void DEActor3D::KeysChanged() {
  fFlags |= kFlagKeysChanged;
  if (fScene) fScene->KeysChanged();
}

void DEActor3D::ValuesChanged() { fFlags |= kFlagValuesChanged; }

void DEActor3D::AddKey(int) {
  const int frame = gMovie ? static_cast<int>(gMovie->GetCurrentFrame()) : 0;
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DEParm* p = fParms.GetAt(static_cast<int>(i))) p->AddKey(frame);
  KeysChanged();
}

void DEActor3D::DeleteKey(int) {
  const int frame = gMovie ? static_cast<int>(gMovie->GetCurrentFrame()) : 0;
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DEParm* p = fParms.GetAt(static_cast<int>(i))) p->DeleteKey(frame);
  KeysChanged();
}

void DEActor3D::InterpolateAllFrames() {
  for (long i = 0; i < fParms.GetCount(); ++i)
    if (DEParm* p = fParms.GetAt(static_cast<int>(i))) p->InterpolateAllFrames();
}
