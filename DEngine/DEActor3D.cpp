#include "DEActor3D.h"

#include <cstring>

#include "DEParm.h"
#include "DEScene.h"
#include "GEOM.h"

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
      fGeom(nullptr) {}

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
