// The base prop: a platform under its parent actor.
#include "DEBaseProp.h"

#include <algorithm>
#include <cstdio>

#include "BError.h"
#include "BFile.h"
#include "DEGeomHandler.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DEParm.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "MEMaterial.h"

// IProp runs first, so the settings below are made on a prop that is already set up. The deformer
// link starts empty, which makes DoSave leave out its line.
void DEBaseProp::IBaseProp() {
  IProp();
  IncludeInDepthCalc(false);
  SetFlag(kFlagInBounds, false);
  SetDynamicsChainStop(true);
  SetFlag(kFlagOwnMaterials, true);
  fDeformerProp = nullptr;
}

void DEBaseProp::BuildGeom() {
  // Detaching the old mesh first means that a failed read leaves the prop empty instead of showing
  // the mesh of an earlier call.
  SetGeom(nullptr, nullptr, false, nullptr);
  BString found;
  GEOM* mesh = Dravo_FindAndReadWavefront(MeshPath(), nullptr, &found);
  if (!mesh) {
    DEShowMissingGeometryWarning(MeshPath());
  } else {
    SetGeom(mesh, nullptr, true, nullptr);
  }
  // Only a geometry that was read is named in the scene file.
  if (mesh) SetStorageInfo(6, 0, nullptr, MeshPath());
  SetEndPoint(0.0f, 0.1f, 0.0f);
  SetConformEndPoint(0.0f, 0.1f, 0.0f);
  MEMaterial* base = FindMaterial("base");
  // A material is added only when a mesh was read; one that already exists is recoloured either
  // way.
  if (!base && mesh) base = AddMaterial("base");
  if (base) {
    base->fKdColor = MEMaterialColor4(0.819989f, 0.792615f, 0.0f, 1.0f);
    base->fKsColor = MEMaterialColor4(0.339971f, 0.305959f, 0.0f, 1.0f);
  }
}

// Makes one channel per table row, named from string list 1028 or, when that entry is empty, by
// the fallback. PositionToParent looks channels up by the codes 10, 4, 5 and 6, so the codes must
// agree in both places.
void DEBaseProp::AddBaseParms() {
  static const struct {
    int id;
    int code;
    short entry;
    const char* fallback;
    float minimum;
    bool hasMinimum;
    float tracking;
  } kChannels[] = {{55, 10, 5, "Scale", 0.001f, true, 0.004f},   {68, 2, 10, "yRotate", 0, false, 1.0f},
                   {67, 1, 9, "xRotate", 0, false, 1.0f},        {69, 3, 11, "zRotate", 0, false, 1.0f},
                   {73, 4, 12, "xTran", 0, false, 0.002f},       {74, 5, 13, "yTran", 0, false, 0.002f},
                   {75, 6, 14, "zTran", 0, false, 0.002f}};
  for (const auto& c : kChannels) {
    DEParm* p = static_cast<DEParm*>(DEScene::CreateObject(c.id, fScene, nullptr));
    if (!p) continue;
    BString name;
    DEParser::GetMacOrWinIndBString(name, 1028, c.entry);
    if (name.empty()) name = c.fallback;
    p->IParm(name.c_str(), 1, c.code, this, 0);
    AddParm(p, false);
    // Code 10 is the scale and rests at 1; rotations and translations rest at 0.
    const float value = c.code == 10 ? 1.0f : 0.0f;
    p->SetInitValue(value, false);
    p->SetValueAllKeys(value);
    if (c.hasMinimum) p->SetMinValue(c.minimum);
    p->SetTrackingScale(c.tracking);
  }
}

// Works through the channels of AddBaseParms, so those must exist; a code that is not found is
// skipped. A parent box from (0, 0.5, -2) to (2, 5.5, 2) has sides 2, 5 and 4, which gives scale 8
// and the translation (1, 0.5, 0).
void DEBaseProp::PositionToParent() {
  if (!fParent) return;
  // Measured in the parent's own frame, where the base's channels place it:
  // the parent's box in the world would put the base as far again from
  // where the parent stands.
  float box[6];
  DEOwnMeshBox(fParent, box);
  const float* mn = box;
  const float* mx = box + 3;
  const double size = std::max({static_cast<double>(mx[0]) - mn[0], static_cast<double>(mx[1]) - mn[1],
                                static_cast<double>(mx[2]) - mn[2]});
  const struct {
    int code;
    float value;
  } placed[] = {{10, static_cast<float>(size * 1.6)},
                {4, (mn[0] + mx[0]) * 0.5f},
                {5, mn[1]},
                {6, (mn[2] + mx[2]) * 0.5f}};
  for (const auto& p : placed)
    if (DEParm* channel = FindParmByCode(p.code)) {
      channel->SetValueAllKeys(p.value);
      channel->SetInitValue(p.value, false);
    }
  Interpolate();
}

bool DEBaseProp::MakeTrackingGeom() { return TrackWithCopyOfGeom(); }

bool DEBaseProp::DoSave(BFile* file) {
  if (!file) return false;
  // An object left out of a selected-only save is no failure, hence true.
  if ((gIOFlags & kIOSelectedOnly) && !InSelection()) return true;
  bool ok = file->printf("\nbaseProp %s\n\t{\n", DEWriteSafeText(GetInternalName()).c_str());
  WriteActorBlock(file);
  if (fDeformerProp)
    ok = file->printf("\tdeformerProp %s\n", DEWriteSafeText(fDeformerProp->GetInternalName()).c_str()) && ok;
  // The printf stands left of "&& ok", so the closing brace is still attempted after an earlier
  // write failed, while ok stays false.
  ok = file->printf("\t}\n") && ok;
  if (!ok) gSaveDiskProblem = 1;
  return ok;
}
