// Writing actor blocks: the head, the body the actor block reader takes
// back, the geometry-only block and the display style line.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "BFile.h"
#include "BVertGroupProperty.h"
#include "DEActor3D.h"
#include "DEChannelWriters.h"
#include "DEFigure.h"
#include "DEGeomBlock.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DEMapInfo.h"
#include "DEMaterialBlock.h"
#include "DEMorphCreationModeData.h"
#include "DEParm.h"
#include "DEPath.h"
#include "BPropertyRegistery.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"
#include "MEMaterial.h"

namespace {

// Props, deformer, zone and base props that a figure-prop selection writes in
// full.
bool FigurePropSelected(DEActor3D* a) {
  if (!a->Figure()) return false;
  if ((gIOFlags & kIOFigurePropsFull) && a->IsA(DESceneObject::kPropKind)) return true;
  return (gIOFlags & kIODeformerInclusion) &&
         (a->IsA(DESceneObject::kDeformerPropKind) || a->IsA(DESceneObject::kZonePropKind) ||
          a->IsA(DESceneObject::kBaseProp));
}

bool FullData(DEActor3D* a) { return !(gIOFlags & kIOPoseWrite) || FigurePropSelected(a); }

const char* OnOff(bool on) { return on ? "1" : "0"; }

// The text written for a name: a string-table reference when the name is
// one of the standard names, else the name itself.
std::string WrittenActorName(const char* name) {
  for (short table : {1024, 1025, 1026, 1027, 1052}) {
    const int index = DEParser::FindMatchingStringRes(name, table);
    if (index > 0) return "GetStringRes(" + std::to_string(table) + "," + std::to_string(index) + ")";
  }
  return DEWriteSafeLineName(name);
}

// The OBJ file as the scene being saved names it. A relative name that was
// found beside the scene read stays as it is while it names the same file
// from the folder saved into; a file below that folder is named from it.
// A file outside it keeps the name as read: a full path there would be
// refused when the scene is read, and the mesh can still be copied along.
std::string WrittenObjFile(const DEActor3D& actor) {
  const BString& name = actor.StorageExtraName();
  const BString& beside = actor.StorageFileBesideScene();
  const std::string& folder = DEWritingSceneFolder();
  if (beside.IsEmpty() || folder.empty()) return name.c_str();
  struct stat was, now;
  if (stat(beside.c_str(), &was) != 0) return name.c_str();
  if (stat((folder + "/" + name.c_str()).c_str(), &now) == 0 && was.st_dev == now.st_dev && was.st_ino == now.st_ino)
    return name.c_str();
  char* real = realpath(beside.c_str(), nullptr);
  std::string file = real ? real : beside.c_str();
  free(real);
  const std::string under = folder == "/" ? folder : folder + "/";
  if (file.size() > under.size() && file.compare(0, under.size(), under) == 0) return file.substr(under.size());
  return name.c_str();
}

}  // namespace

const char* DEDisplayStyleWord(int style) {
  switch (style) {
    case 1: return "WIREFRAME";
    case 2: return "EDGESONLY";
    case 3: return "SILHOUETTE";
    case 4: return "HIDLINE";
    case 5: return "SHADED";
    case 6: return "SHADEDOUTLINE";
    case 7: return "SKETCHSHADED";
    case 8: return "FLATSHADED";
    case 9: return "USEPARENT";
    case 10: return "TEXTURESHADED";
    case 14: return "SMOOTHLINED";
    case 15: return "FLATLINED";
    case 16: return "CARTOONNOLINE";
    case 17: return "TEXTURELINED";
    default: return nullptr;
  }
}

void DEWriteDisplayStyle(BFile* file, int style) {
  if (const char* word = DEDisplayStyleWord(style)) file->printf("\tdisplayMode %s\n", word);
}

void writeAltBlock(ALTERNATE_ACTOR_GEOM* alt, BFile* file) {
  if (!alt || !file) return;
  const int index = DEParser::FindMatchingStringRes(alt->name, 1037);
  const std::string name = index > 0 ? "GetStringRes(1037," + std::to_string(index) + ")" : DEWriteSafeText(alt->name);
  file->printf("\talternateGeom    %s\n", DEWriteSafeText(alt->internalName).c_str());
  file->printf("\t\t{\n");
  file->printf("\t\tname %s\n", name.c_str());
  if (alt->objFile[0])
    file->printf("\t\tobjFile %ld %s\n", static_cast<long>(alt->objFileNumber), DEWriteSafeText(alt->objFile).c_str());
  file->printf("\t\t}\n");
}

void DEActor3D::WriteAlternateGeomBlock(BFile* file) {
  for (long i = 1; i <= NumAltGeoms(); ++i) writeAltBlock(AltGeomAt(i), file);
  if (!fDefaultGeomName.empty()) {
    const int index = DEParser::FindMatchingStringRes(fDefaultGeomName.c_str(), 1037);
    if (index > 0)
      file->printf("defaultGeomName  GetStringRes(1037,%ld)\n\n", static_cast<long>(index));
    else
      file->printf("defaultGeomName  %s\n\n", DEWriteSafeText(fDefaultGeomName.c_str()).c_str());
  }
}

void DEActor3D::WriteGeomInfoBlock(BFile* file) {
  if (!file) return;
  if ((gIOFlags & kIOSelectedOnly) && !InSelection()) return;
  // The morph file the actor's targets come from. The attribute that names
  // it stays, so the next save writes it again.
  for (const BString& a : fAttributes) {
    const char* text = a.c_str();
    if (const char* at = strstr(text, "_morphDmdFile")) {
      if (strlen(at) > 13) file->printf("\tmorphDmdFile %s\n", DEWriteSafeText(at + 13).c_str());
      break;
    }
    if (const char* at = strstr(text, "cmdMorphDmdFile:")) {
      if (strlen(at) > 16) file->printf("\tmorphDmdFile %s\n", DEWriteSafeText(at + 16).c_str());
      break;
    }
  }
  const std::string stored = DEWriteSafeText(fStorageName.c_str());
  // A geometry file inside a content runtime is written below the runtime.
  const BString file_ =
      DravoMakeContentFileNameForWrite(fStorageKind == 6 ? BString(WrittenObjFile(*this).c_str()) : fStorageExtraName);
  const std::string storedFile = DEWriteSafeText(file_.c_str());
  const VERTEX& o = fGeomOffset;
  auto offset = [&]() {
    file->printf("\tstorageOffset %g %g %g\n", static_cast<double>(o.x), static_cast<double>(o.y),
                 static_cast<double>(o.z));
  };
  switch (fStorageKind) {
    case 2:
      offset();
      file->printf("\tgeomHandlerGeom %ld %s  ", static_cast<long>(fStorageOffset), stored.c_str());
      break;
    case 3:
      offset();
      file->printf("\tgeomResource %ld  ", static_cast<long>(fStorageOffset));
      break;
    case 4:
      offset();
      file->printf("\tgeomGroupFromFile %ld %ld %s\n\t\t%s", 0L, 0L, storedFile.c_str(), stored.c_str());
      break;
    case 5:
      if (const GEOM* g = fCurAltGeom != 0 && fSavedDefaultGeom ? fSavedDefaultGeom : fGeom; g && g->numbVerts > 0) {
        file->printf("\tgeomCustom \n");
        file->printf("\t\t{ \n");
        WriteCustomGeomBody(file);
        file->printf("\t\t} \n");
      }
      break;
    case 6:
      offset();
      file->printf("\tobjFileGeom %ld %ld %s", 0L, 0L, storedFile.c_str());
      break;
    default:
      break;
  }
}

void DEActor3D::WriteCustomGeomBody(BFile* file) {
  // While an alternate mesh is shown, the block still describes the actor's
  // own mesh, put aside until it comes back; the shown one is read again
  // from its record's file. The weld pairs number the shown mesh's
  // vertices, so they do not apply to the own one.
  if (fCurAltGeom != 0 && fSavedDefaultGeom) {
    if (fSavedDefaultGeom->verts && !WriteCustomGeomBlock(file, fSavedDefaultGeom)) gSaveDiskProblem = 1;
    return;
  }
  if (!fGeom || !fGeom->verts) return;
  // Welded vertices are written on their goals; the actor's own vertices
  // are put back afterwards, so only the text changes.
  std::vector<std::pair<long, VERTEX>> saved;
  for (long i = 0; i < NumWeldGoalActors(); ++i) {
    DEActor3D* goal = WeldGoalActor(i);
    const std::map<long, long>* pairs = WeldGoalMap(i);
    if (!goal || !pairs || pairs->empty() || !goal->Geom() || !goal->Geom()->verts || goal->Geom()->numbVerts <= 0)
      continue;
    for (const auto& pr : *pairs)
      if (pr.first >= 0 && pr.first < fGeom->numbVerts && pr.second >= 0 && pr.second < goal->Geom()->numbVerts) {
        saved.push_back({pr.first, fGeom->verts[pr.first]});
        fGeom->verts[pr.first] = goal->Geom()->verts[pr.second];
      }
  }
  if (!WriteCustomGeomBlock(file, fGeom)) gSaveDiskProblem = 1;
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) fGeom->verts[it->first] = it->second;
}

void DEActor3D::WriteActorBlock(BFile* file) {
  if (!file) return;
  const int64_t F = gIOFlags;
  if ((F & kIOSelectedOnly) && !InSelection()) return;
  const bool full = FullData(this);
  const bool identity = full || ((F & kIOCustomGeomScale) && fStorageKind == 5);
  const bool body = IsA(kBodyPart);
  if (identity) {
    file->printf("\tname    %s\n", WrittenActorName(GetName()).c_str());
    file->printf(GetOnOff() ? "\ton\n" : "\toff\n");
    file->printf("\tbend %s\n", OnOff(fFlags & kFlagBends));
    if (AnimatableOrigin())
      file->printf("\tanimatableOrigin 1\n");
    else if (!(gIOFlags2 & kIO2MorphInjection))
      file->printf("\tanimatableOrigin 0\n");
    if (AnimatableOrientation())
      file->printf("\tanimatableOrientation 1\n");
    else if (!(gIOFlags2 & kIO2MorphInjection))
      file->printf("\tanimatableOrientation 0\n");
    file->printf("\tdynamicsLock\t\t%s\n", OnOff(fDynamicsLock != 0));
    if (fDynamicParentOn != 0) file->printf("\tdynamicParent\t\t1\n");
    if (fCollisionDetection) file->printf("\tcollisionDetection\t\t1\n");
  }
  if (full) {
    if (fFlags & kFlagHidden)
      file->printf("\thidden\t\t1\n\taddToMenu\t0\n");
    else
      file->printf("\thidden\t\t0\n\taddToMenu\t1\n");
    file->printf("\tcastsShadow\t\t%s\n", OnOff(fFlags & kFlagCastsShadows));
    file->printf("\tincludeInDepthCue\t\t%s\n", OnOff(fInDepthCalc));
    file->printf("\tuseZBuffer\t\t%s\n", OnOff(fUseZBuffer));
    if (fParent) {
      const bool smart = IsA(kPropKind) && (fFlags & kFlagSmartParent);
      file->printf(smart ? "\tsmartparent %s\n" : "\tparent %s\n", DEWriteSafeText(fParent->GetInternalName()).c_str());
    }
    if (fIKParent) file->printf("\tinkyParent %s\n", DEWriteSafeText(fIKParent->GetInternalName()).c_str());
    if (fNonInkyParent)
      file->printf("\tnonInkyParent %s\n", DEWriteSafeText(fNonInkyParent->GetInternalName()).c_str());
    if (fConformingTargetActor)
      file->printf("\tconformingTarget %s\n", DEWriteSafeText(fConformingTargetActor->GetInternalName()).c_str());
    WriteAlternateGeomBlock(file);
    file->printf("\tcreaseAngle %g\n", static_cast<double>(fCreaseAngle));
    file->printf("\tsubdivLevels %ld \n", static_cast<long>(CurSubdivLevel()));
    file->printf("\tsubdivRenderLevels %ld \n", static_cast<long>(fSubdivRenderLevel));
    if (body) file->printf("\tsubdivideWithFigure %ld \n", fSubdivideWithFigure ? 1L : 0L);
    file->printf("\tbackfaceBehavior %ld \n", static_cast<long>(fBackfaceBehavior));
    for (long i = 0; i < NumWeightMaps(); ++i) {
      DEWeightMap* map = GetWeightMapByIndex(static_cast<int>(i));
      if (!map || map->UseCount() <= 0) continue;
      // Read with surrounding quotes removed, as the zones' and prop sets'
      // lines naming maps are: a name that begins with a quote goes inside a
      // pair, or "\"paint" would come back as, and into, a map "paint".
      file->printf("\tweightMap\t%s\n", DEWriteSafeLineName(map->Name().c_str()).c_str());
      file->printf("\t\t{ \n");
      map->WriteValueLines(file, "\t\t\t");
      file->printf("\t\t} \n");
    }
  }
  // The channels go out in the list's order, which the reader restores by
  // matching the joints to the gimbal again; the list is left as it is.
  DEWriteChannelBlock(file, this);
  if (!full) return;
  file->printf("\tendPoint %g %g %g\n", static_cast<double>(fEndPoint[0]), static_cast<double>(fEndPoint[1]),
               static_cast<double>(fEndPoint[2]));
  if (fFigure && (fFigure->FigureFlags() & DEFigure::kUseConformPoints) &&
      (fConformEndPoint[0] != fEndPoint[0] || fConformEndPoint[1] != fEndPoint[1] ||
       fConformEndPoint[2] != fEndPoint[2]))
    file->printf("\tconformEndPoint %g %g %g\n", static_cast<double>(fConformEndPoint[0]),
                 static_cast<double>(fConformEndPoint[1]), static_cast<double>(fConformEndPoint[2]));
  file->printf("\torigin %g %g %g\n", static_cast<double>(fOrigin[0]), static_cast<double>(fOrigin[1]),
               static_cast<double>(fOrigin[2]));
  file->printf("\torientation %g %g %g\n", static_cast<double>(fOrientationAngles[0]),
               static_cast<double>(fOrientationAngles[1]), static_cast<double>(fOrientationAngles[2]));
  file->printf("\tdisplayOrigin\t\t%s\n", OnOff(DrawOriginTemporarily()));
  file->printf("\talwaysDisplayOrigin\t\t%s\n", OnOff(fAlwaysDisplayOrigin));
  DEWriteDisplayStyle(file, fDisplayStyle);
  file->printf("\tcustomMaterial\t%s\n", OnOff(fFlags & kFlagOwnMaterials));
  if (IsA(kPropKind) || (fFlags & kFlagOwnMaterials)) {
    for (long i = 0; i < NumOwnMaterials(); ++i) {
      MEMaterial* m = OwnMaterial(i);
      if (!m) continue;
      if (!file->printf("\tmaterial %s\n\t\t{\n", DEWriteSafeLineName(m->InternalName().c_str()).c_str()) || writeMaterial(file, m) == -1 ||
          !file->printf("\t\t}\n")) {
        gSaveDiskProblem = 1;
        return;
      }
    }
  }
  file->printf("\tlocked %s\n", OnOff(fFlags & kFlagLocked));
  const DEActorRenderAttributes& r = fRenderAttributes;
  file->printf("\tbackfaceCull %s\n", OnOff(r.backfaceCull));
  file->printf("\tvisibleInReflections %s\n", OnOff(r.visibility & 0x2));
  file->printf("\tvisibleInRender %s\n", OnOff(r.visibility & 0x1));
  file->printf("\tvisibleInCamera %s\n", OnOff(r.visibility & 0x8));
  file->printf("\tvisibleInIDL %s\n", OnOff(r.visibility & 0x4));
  file->printf("\tdisplacementBounds %g\n", static_cast<double>(r.displacementBounds));
  file->printf("\tshadingRate %g\n", static_cast<double>(r.shadingRate));
  file->printf("\tsmoothPolys %s\n", OnOff(r.smoothPolys));
  if (body) file->printf("\tfreeTranslates %ld \n", fFreeTranslates ? 1L : 0L);
  DEParm* editing = nullptr;
  if (DEScene::smMorphCreationModeData.GetObjParmMapEntry(this, &editing) && editing)
    file->printf("\tmorphEditingParm %s\n", DEWriteSafeText(editing->GetInternalName()).c_str());
  // The actor's registered properties (the morph putty's block among them).
  if (fPropertyRegistry) fPropertyRegistry->SaveAll(file, this);
  // The vertex groups, with their cloth settings.
  for (long i = 0; i < NumVertsGroups(); ++i)
    if (BVertGroupProperty* group = VertsGroupAt(i)) group->Write(file, nullptr);
  for (const BString& a : fAttributes)
    if (!strstr(a.c_str(), "cmdMorphDmdFile:")) file->printf("\tattribute\t%s\n", DEWriteSafeText(a.c_str()).c_str());
  // The actor's own motion paths (a body part's, not its figure root's).
  DEWritePathSection(file, this);
  if (!fCustomData.empty()) {
    file->printf("\tcustomData\n\t\t{\n");
    for (const auto& e : fCustomData)
      file->printf("\t\tdata %s %d %d %s\n", DEWriteSafeWord(e.first.c_str()).c_str(), e.second.flagA ? 1 : 0,
                   e.second.flagB ? 1 : 0, DEWriteSafeText(e.second.value.c_str()).c_str());
    file->printf("\t\t}\n");
  }
}

bool DEActor3D::DoSave(BFile* file) {
  if (!file) return false;
  if ((gIOFlags & kIOSelectedOnly) && !InSelection()) return true;
  const int64_t savedFlags2 = gIOFlags2;
  if ((gIOFlags & kIONoBodyActor) && strInternalNameMatch(GetInternalName(), "BODY")) {
    bool hasValueChannel = false;
    for (long i = 0; i < NumParms() && !hasValueChannel; ++i)
      if (DEParm* p = fParms.GetAt(static_cast<int>(i))) hasValueChannel = p->IsA(static_cast<ID>(111));
    if (!hasValueChannel) return true;
    gIOFlags2 |= kIO2ValueChannelsOnly;
  }
  std::string name = GetInternalName();
  if (gIOFlags & kIORightHandNames) {
    // The counterpart is never longer than the name, which has no bound of
    // its own.
    std::vector<char> right(name.size() + 1, '\0');
    if (!MakeRightHandName(GetInternalName(), right.data())) {
      gIOFlags2 = savedFlags2;
      return true;
    }
    name = right.data();
  }
  // A prop's block is headed as its geometry block was, so that the reader
  // finds the prop again by keyword and name.
  const char* keyword = (gIOFlags2 & kIO2WriteReposing) ? "refactor" : DEActorBlockKeyword(this);
  bool ok = file->printf("\n%s %s\n\t{\n", keyword, DEWriteSafeText(name.c_str()).c_str());
  WriteActorBlock(file);
  ok = file->printf("\t}\n") && ok;
  gIOFlags2 = savedFlags2;
  if (!ok) gSaveDiskProblem = 1;
  return ok;
}
