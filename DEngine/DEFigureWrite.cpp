// Writing figures: geometry reference lines, body-part blocks and the
// figure block, and the per-object steps of the scene writer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEIOFlags.h"
#include "DEInkyChain.h"
#include "BPath.h"
#include "DEGlobals.h"
#include "DEInterp.h"
#include "GEOM_OBJ.h"
#include "DEMapInfo.h"
#include "DEMaterialBlock.h"
#include "DESkinWeights.h"
#include "MEMaterial.h"
#include "DEParm.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESceneReader.h"
#include "DESceneWriter.h"
#include "XMLStringRes.h"

namespace {

// Writes a figure to a scene file as text, in a geometry pass and an actor pass. The geometry pass
// names the figure's geometry file, exporting a custom skin first if need be, and then writes a
// block for each actor that passes its tests. The actor pass writes the actors and then the figure
// block, whose lines refer to those actors by internal name. The global gIOFlags decides what is
// left out of either pass, and failed writes are reported through gSaveDiskProblem. This pointer
// tells the helpers which figure is being written, so it has to be set before writeAddChilds is
// called.
DEFigure* gWritingFigure = nullptr;

std::string WrittenName(DESceneObject* o) { return DEWriteSafeText(o ? o->GetInternalName() : ""); }

bool Kind(DEActor3D* a, DESceneObject::ID id) { return a && a->IsA(id); }

bool DeformerLike(DEActor3D* a) {
  return Kind(a, DESceneObject::kDeformerPropKind) || Kind(a, DESceneObject::kZonePropKind) ||
         Kind(a, DESceneObject::kBaseProp);
}

// Returns true when there is nothing to write, so false means a failed write and nothing else. The
// root of the figure being written gets no line even if it has a parent. When both inclusion flags
// are set, kIOFigurePropsFull wins and only props that belong to a figure are listed.
bool writeAddChilds(DEActor3D* a, BFile* file) {
  if (!a || !a->Parent() || (gWritingFigure && a == gWritingFigure->RootActor())) return true;
  if (gIOFlags & kIOFigurePropsFull) {
    if (!(a->IsA(DESceneObject::kPropKind) && a->Figure())) return true;
  } else if (gIOFlags & kIODeformerInclusion) {
    if (!DeformerLike(a)) return true;
  }
  return file->printf("\taddChild    %s \n\t\t\t %s\n", WrittenName(a).c_str(), WrittenName(a->Parent()).c_str());
}

bool writeLinkedParms(DEActor3D* a, BFile* file) {
  bool ok = true;
  for (long i = 0; a && i < a->NumParms(); ++i) {
    DEParm* p = a->Parms().GetAt(static_cast<int>(i));
    DEParm* linked = p ? p->LinkedParm() : nullptr;
    if (!linked) continue;
    // The write stands before "&& ok", so later links are still attempted after one has failed,
    // while the failure is remembered. Two channels linked to each other give two lines, one from
    // each end.
    ok = file->printf("\tlinkParms    %s\n\t\t\t %s\n\t\t\t %s\n\t\t\t %s\n", WrittenName(p->Actor()).c_str(),
                      WrittenName(p).c_str(), WrittenName(linked->Actor()).c_str(), WrittenName(linked).c_str()) &&
         ok;
  }
  return ok;
}

bool writeWelds(DEActor3D* a, BFile* file) {
  bool ok = true;
  for (long i = 0; a && i < a->NumWeldGoalActors(); ++i)
    if (DEActor3D* goal = a->WeldGoalActor(i))
      ok = file->printf("\tweld    %s  \n\t\t\t %s\n", WrittenName(a).c_str(), WrittenName(goal).c_str()) && ok;
  return ok;
}

// The figure's name as written: the localised word for "figure" goes back
// to "Figure".
std::string DEFigureWriteName(DEFigure* figure) {
  if (!figure) return "";
  std::string name = figure->GetName();
  // The localised word for "figure" is written in its native form.
  const char* word = gStrArray[61];
  const size_t n = strlen(word);
  // The word has to be followed by a space: if it is "Figur", then "Figur 2" becomes "Figure 2",
  // but "Figurine" and a bare "Figur" stay as they are. The test on n keeps an empty word from
  // matching a name that begins with a space.
  if (n > 0 && name.compare(0, n, word) == 0 && name.size() > n && name[n] == ' ') name = "Figure" + name.substr(n);
  return DEWriteSafeLineName(name.c_str());
}

}  // namespace

namespace {

// A new file for the figure's custom skin: beside the scene file when the
// scene has one, else in the temporary folder. The name is made unique and
// the file created exclusively, so no other file is ever written over.
std::string NewSkinFile(DEScene* scene, bool* inTemporaryFolder) {
  std::string base;
  *inTemporaryFolder = !(scene && scene->fDocumentPath);
  if (!*inTemporaryFolder) {
    base = scene->fDocumentPath->GetFullPath();
  } else {
    const BString temp = BPath::SpecialPathString(BPath::kTempFolder);
    if (temp.empty()) return "";
    // Only a starting name; the extension and the unique part are worked out in the loop below.
    base = std::string(temp.c_str()) + "/import.obj";
  }
  const char* ext = BFile::CompressOutputFiles() ? "obz" : "obj";
  for (int attempt = 0; attempt < 16; ++attempt) {
    BPath path(base.c_str(), BPath::kPosixPath, nullptr);
    path.ForceExtension(ext, true);
    path.ForceUniqueName();
    const std::string candidate = path.GetFullPath();
    // Another process can take the name between ForceUniqueName and this call. O_EXCL then fails
    // with EEXIST and the loop picks a new name, up to 16 times; other errors end the search at
    // once. Mode 0600 leaves the file to its owner alone.
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The empty file stays behind to hold the name. The caller either writes the skin over it or
      // has to unlink it.
      close(fd);
      return candidate;
    }
    if (errno != EEXIST) return "";
  }
  return "";
}

}  // namespace

// Four cases are told apart. A figure with no file and no custom skin repeats the name that could
// not be found, if there is one. A custom skin without a file is exported to a new one. A custom
// skin still marked as waiting is exported again once the scene has a path. Otherwise the known
// file is simply named. A pose writes none of this.
int DEFigure::WriteFigureGeomBlocks(BFile* file) {
  if (!file || (gIOFlags & kIOPoseWrite)) return 0;
  DEScene* scene = DEScene::msCurrentScene ? DEScene::msCurrentScene : fScene;
  const bool customSkin = fSimpleSkinGeom && (fFigureFlags & kCustomSimpleSkin);
  if (fResFileName.empty() && !customSkin) {
    // A file the scene named and the read did not find is named again as
    // read: dropped, the figure would lose its geometry for good.
    if (fMissingResFileName.empty()) return 0;
    WriteMorphBinaryFile(file);
    file->printf("figureResFile %s\n", DEWriteSafeText(fMissingResFileName.c_str()).c_str());
    return 0;
  }
  if (fResFileName.empty()) {
    bool inTemporary = false;
    const std::string target = NewSkinFile(scene, &inTemporary);
    if (target.empty() || !GEOM_WriteWavefrontObjFile(target.c_str(), fSimpleSkinGeom)) {
      // NewSkinFile has already created the file, so a failed export would leave an empty or
      // partial one behind.
      if (!target.empty()) unlink(target.c_str());
      return 0;
    }
    // Marks the skin as living in the temporary folder, so that a later write with a scene path
    // moves it out.
    if (inTemporary) SetFigureFlag(kCustomSkinToWrite, true);
    // Storing the name makes the next call take the branch for a known file, so the actor pass
    // does not export the same skin a second time.
    SetResFileName(target.c_str());
    file->printf("figureResFile %s\n", DEWriteSafeText(target.c_str()).c_str());
    return 0;
  }
  if (customSkin && (fFigureFlags & kCustomSkinToWrite) && scene && scene->fDocumentPath) {
    // The skin kept in the temporary folder moves beside the scene file.
    bool inTemporary = false;
    const std::string target = NewSkinFile(scene, &inTemporary);
    if (!target.empty() && GEOM_WriteWavefrontObjFile(target.c_str(), fSimpleSkinGeom)) {
      // The name and the flag change only after the export has succeeded. If it fails, the figure
      // goes on naming its earlier file and the move is tried again at the next write.
      SetResFileName(target.c_str());
      SetFigureFlag(kCustomSkinToWrite, false);
    } else if (!target.empty()) {
      unlink(target.c_str());
    }
  }
  WriteMorphBinaryFile(file);
  // A figure file inside a content runtime is written below the runtime.
  const BString written = DravoMakeContentFileNameForWrite(fResFileName);
  file->printf("figureResFile %s\n", DEWriteSafeText(written.c_str()).c_str());
  return 0;
}

int DEFigure::WriteMorphBinaryFile(BFile*) { return 0; }

int DEFigure::WriteSkinWeightsBlock(BFile* file) {
  Ostrand::SkinWeights* weights = SimpleSkinWeights();
  if (!file || !weights) return 0;
  // Pruning changes the figure's own weights, not a copy, and comes before the count so that a
  // skin left without weights writes no block.
  weights->PruneZeroWeights();
  size_t total = 0;
  for (const auto& v : weights->Weights()) total += v.size();
  if (total < 1 || (gIOFlags & kIOPoseWrite)) return 0;
  file->printf("\n\tskinWeights \n\t\t{\n");
  file->printf("\t\tnumbVerts %d\n", static_cast<int>(weights->Weights().size()));
  file->printf("\t\tvertexWeights\n");
  file->printf("\t\t\t{\n");
  for (const auto& v : weights->Weights()) {
    // A row is the number of weights followed by index and weight pairs: two weights give "2 3
    // 0.250000 7 0.750000". A vertex without weights still gets a row with 0, because the position
    // of the row is what identifies the vertex.
    file->printf("\t\t\t%d", static_cast<int>(v.size()));
    // A weight of great size in "%f" form runs past the longest word the
    // reader takes (31 characters): the rest of it would be read as the next
    // entry and put every later vertex out of step. Such a weight is written
    // in exponent form, which reads back as the same number.
    for (const auto& pair : v) {
      const double w = static_cast<double>(pair.second);
      // Just below the limit "%f" gives 15 digits, the point and 6 decimals, 22 characters or 23
      // with a sign, which fits the reader's word. At the limit "%.9g" gives "1e+15".
      file->printf(std::fabs(w) < 1e15 ? " %d %f" : " %d %.9g", pair.first, w);
    }
    file->printf("\n");
  }
  file->printf("\t\t\t}\n");
  file->printf("\t\t}\n");
  return 0;
}

int DEFigure::WriteBoneMapBlock(BFile* file) {
  Ostrand::SkinWeights* weights = SimpleSkinWeights();
  if (!file || !weights || (gIOFlags & kIOPoseWrite)) return 0;
  const long bones = static_cast<long>(weights->Bones().size());
  file->printf("\n\tboneIndexMap \n\t\t{\n");
  file->printf("\t\tnumBones %d\n", static_cast<int>(bones));
  file->printf("\t\tbonemap\n\t\t\t{\n");
  for (long i = 0; i < bones; ++i) {
    DEActor3D* bone = weights->GetBoneActor(i);
    // The name is written as it is, percent signs included.
    file->printf("\t\t\t%d %s\n", static_cast<int>(i), WrittenName(bone).c_str());
  }
  file->printf("\t\t\t}\n");
  file->printf("\t\t}\n");
  return 0;
}

int DEFigure::WriteAnthroBlock(BFile*) { return 0; }

int DEFigure::WriteCustomData(BFile* file) {
  // No data counts as success and leaves the block out; -1 is kept for failed writes.
  if (!file || fCustomData.empty()) return 0;
  if (!file->printf("\tcustomData\n\t\t{\n")) return -1;
  for (const auto& entry : fCustomData) {
    const FigureCustomData& d = entry.second;
    if (!file->printf("\t\tdata %s %d %d %s\n", DEWriteSafeWord(entry.first.c_str()).c_str(), d.first ? 1 : 0,
                      d.second ? 1 : 0, DEWriteSafeText(d.value.c_str()).c_str()))
      return -1;
  }
  return file->printf("\t\t}\n") ? 0 : -1;
}

// The geometry reference and the actors come before the figure block, because its root, addChild
// and weld lines name actors by their internal names. Returns 0 when the block was completed and
// -1 when a checked write failed, which leaves the block unfinished in the file.
int DEFigure::WriteFigureBlocks(BFile* file) {
  if (!file) return -1;
  WriteFigureGeomBlocks(file);
  for (long i = 0; i < NumActors(); ++i) actorDoWrite(ActorAt(i), file);
  if (!file->printf("\nfigure \n\t{\n")) return -1;
  // With either inclusion flag the block holds only addChild lines. These flags are tested before
  // kIOPoseWrite, so a pose that includes props or deformers still records their parents, while a
  // pose without them gets an empty block.
  if (gIOFlags & (kIOFigurePropsFull | kIODeformerInclusion)) {
    gWritingFigure = this;
    for (long i = 0; i < NumActors(); ++i) writeAddChilds(ActorAt(i), file);
    return file->printf("\t}\n") ? 0 : -1;
  }
  if (gIOFlags & kIOPoseWrite) return file->printf("\t}\n") ? 0 : -1;
  const uint64_t f = FigureFlags();
  if (!file->printf("\tname    %s\n", DEFigureWriteName(this).c_str())) return -1;
  if (!file->printf("\tparsedName    %s\n", WrittenName(this).c_str())) return -1;
  if (RootActor() && !file->printf("\troot    %s\n", WrittenName(RootActor()).c_str())) return -1;
  gWritingFigure = this;
  for (long i = 0; i < NumActors(); ++i)
    if (!writeAddChilds(ActorAt(i), file)) return -1;
  for (long i = 0; i < NumInkyChains(); ++i) DEWriteInkyBlock(file, GetInkyChain(i));
  if (DefaultPick() && !file->printf("\tdefaultPick %s \n", WrittenName(DefaultPick()).c_str())) return -1;
  if (!file->printf("\tdisplayOn %ld \n", DisplayOn() ? 1L : 0L)) return -1;
  for (long i = 0; i < NumActors(); ++i)
    if (!writeLinkedParms(ActorAt(i), file)) return -1;
  if (!file->printf("\tenableLegacyWelding %d\n", (f & kLegacyWelding) ? 1 : 0)) return -1;
  gWritingFigure = this;
  for (long i = 0; i < NumActors(); ++i)
    if (!writeWelds(ActorAt(i), file)) return -1;
  if (!file->printf("\tallowsBending %ld \n", (f & kAllowsBending) ? 1L : 0L)) return -1;
  if (!file->printf("\tfigureType %ld \n", static_cast<long>(FigureType()))) return -1;
  if (!file->printf("\torigFigureType %ld \n", static_cast<long>(OrigFigureType()))) return -1;
  if ((f & kCustomSimpleSkin) && !file->printf("\tcustomSimpleSkin 1 \n")) return -1;
  if (!file->printf("\tcanonType %g \n", static_cast<double>(CanonType()))) return -1;
  if (!file->printf((f & kConforming) ? "\tconforming 1\n" : "\tconforming 0\n")) return -1;
  static const struct {
    uint64_t bit;
    const char* line;
  } kConformLines[] = {{kConformScale, "\tconformScale 1\n"},
                       {kConformMorphs, "\tconformMorphs 1\n"},
                       {kConformMagnets, "\tconformMagnets 1\n"},
                       {kConformForceEndPoint, "\tconformForceEndPoint 1\n"},
                       {kConformFollowOrigin, "\tconformFollowOrigin 1\n"},
                       {kUseConformPoints, "\tuseConformPoints 1\n"},
                       {kConformTranslations, "\tconformTranslations 1\n"}};
  // Unlike the conforming line, which is written as 1 or 0, these appear only when their bit is
  // set.
  for (const auto& c : kConformLines)
    if ((f & c.bit) && !file->printf("%s", c.line)) return -1;
  if (!file->printf("\tsubdivLevels %ld \n", static_cast<long>(CurSubdivLevel()))) return -1;
  // Render levels count only for a subdivided unimesh; other skin types write 0 whatever the
  // figure holds.
  if (!file->printf("\tsubdivRenderLevels %ld \n",
                    static_cast<long>(SkinType() == kSkinSubdivUnimesh ? SubdivRenderLevels() : 0)))
    return -1;
  if (!file->printf("\tbackfaceBehavior %ld \n", static_cast<long>(BackfaceBehavior()))) return -1;
  if (!fVisemeMapFile.IsEmpty() &&
      !file->printf("\tvisemeMapFile \"%s\"\n", DEWriteSafeText(fVisemeMapFile.c_str()).c_str()))
    return -1;
  for (MEMaterial* m = Materials(); m; m = m->fNext) {
    if (!file->printf("\tmaterial %s\n\t\t{\n", DEWriteSafeLineName(m->InternalName().c_str()).c_str())) return -1;
    if (writeMaterial(file, m) == -1) return -1;
    if (!file->printf("\t\t}\n")) return -1;
  }
  DEWriteDisplayStyle(file, DisplayStyleCode());
  if (!file->printf((f & kLocked) ? "\tlocked 1\n" : "\tlocked 0\n")) return -1;
  for (const BString& attribute : fAttributes)
    if (!file->printf("\tattribute\t%s\n", DEWriteSafeText(attribute.c_str()).c_str())) return -1;
  if (!file->printf("\tskinType %ld\n", static_cast<long>(SkinType()))) return -1;
  if (!file->printf("\tusesWorldSpaceMagnets %d\n", fUsesWorldSpaceMagnets ? 1 : 0)) return -1;
  if (WriteCustomData(file) != 0) return -1;
  WriteBoneMapBlock(file);
  WriteSkinWeightsBlock(file);
  return file->printf("\t}\n") ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Per-object steps of the scene writer

bool gWritingPoseForFigureChange = false;

namespace {
bool sSkipTransformBone = false;
}  // namespace

bool DESkipTransformBone() { return sSkipTransformBone; }
void DESetSkipTransformBone(bool on) { sSkipTransformBone = on; }
// The bone move reads the actor's own switch; this is the same one.
bool DEAutoLockEndPoints() { return DEActor3D::sAutoLockEndPoints; }
void DESetAutoLockEndPoints(bool on) { DEActor3D::sAutoLockEndPoints = on; }

// Tells whether an actor belongs in the current write; a null actor does not. The tests only ever
// reject, so an actor has to pass them all.
bool DEActorWriteFilter(DEActor3D* actor) {
  if (!actor || (actor->Flags() & DEActor3D::kFlagNotWritten)) return false;
  const int64_t F = gIOFlags;
  // While a pose for a figure change is written, props are dropped. Two exceptions remain:
  // kIOFigurePropsFull lets them all past this test, and kIODeformerInclusion lets past a
  // deformer-like prop that belongs to a figure.
  if (gWritingPoseForFigureChange && !(F & kIOFigurePropsFull) && actor->IsA(DESceneObject::kPropKind))
    if (!((F & kIODeformerInclusion) && DeformerLike(actor) && actor->Figure())) return false;
  if (F & kIOIKChannels) {
    DEInkyChain* chain = actor->IKChain();
    DEInkyChain* goal = actor->GoalChain();
    // An actor with a chain needs that chain switched on, and its goal chain too if it has one. An
    // actor without a chain passes only as the goal of a chain that is on.
    if (chain) {
      if (!chain->GetOnOff() || (goal && !goal->GetOnOff())) return false;
    } else if (!goal || !goal->GetOnOff()) {
      return false;
    }
  }
  return !(DeformerLike(actor) && (F & kIONoDeformerProps));
}

void actorDoWrite(DEActor3D* actor, BFile* file) {
  if (!file || !DEActorWriteFilter(actor)) return;
  // Being filtered out is no failure; only a save that returns false raises the flag.
  if (!actor->DoSave(file)) gSaveDiskProblem = 1;
}

void peActorDoRecursiveWrite(DEActor3D* actor, BFile* file) {
  if (!actor) return;
  // Returning here drops the camera's whole branch. An actor flagged as not written is treated
  // differently below: it is skipped itself, but its children are still visited.
  if ((gIOFlags & kIOHandSetWrite) && actor->IsA(DESceneObject::kCamera)) return;
  if (!(actor->Flags() & DEActor3D::kFlagNotWritten) && !actor->DoSave(file)) gSaveDiskProblem = 1;
  for (long i = 0; i < actor->Children().GetCount(); ++i) peActorDoRecursiveWrite(actor->Children().GetAt(static_cast<int>(i)), file);
}

// Cameras and lights are told apart first, and whatever else is not a prop is an "actor". A prop
// takes the keyword of the first table row it matches, by its own ID or through IsA, and stays
// "prop" if none does. The order of the rows therefore matters for an object that matches more
// than one.
const char* DEActorBlockKeyword(DEActor3D* a) {
  if (!a) return "actor";
  static const struct {
    DESceneObject::ID id;
    const char* keyword;
  } kHeads[] = {{DESceneObject::kCurvePropKind, "curveProp"},
                {DESceneObject::kBaseProp, "baseProp"},
                {DESceneObject::kMagnetDeformerProp, "magnetDeformerProp"},
                {DESceneObject::kWaveDeformerProp, "waveDeformerProp"},
                {DESceneObject::kSphereZoneProp, "sphereZoneProp"},
                {static_cast<DESceneObject::ID>(22), "spheres2ZoneProp"},
                {DESceneObject::kHairProp, "hairProp"},
                {DESceneObject::kUniformFieldProp, "uniformForceFieldProp"},
                {DESceneObject::kConeForceFieldProp, "coneForceFieldProp"},
                {DESceneObject::kControlHandleProp, "controlHandleProp"},
                {DESceneObject::kGroupingObject, "groupingObject"},
                {DESceneObject::kMeasurementLine, "measurementLine"},
                {static_cast<DESceneObject::ID>(35), "measurementAngle"},
                {static_cast<DESceneObject::ID>(36), "measurementCircle"},
                {DESceneObject::kMeasurementPolyline, "measurementPolyline"},
                {DESceneObject::kControlProp, "controlProp"}};
  const char* keyword = "prop";
  const bool prop = a->IsA(DESceneObject::kPropKind);
  if (a->IsA(DESceneObject::kCamera))
    keyword = "camera";
  else if (a->IsA(DESceneObject::kLight))
    keyword = "light";
  else if (!prop)
    keyword = "actor";
  else
    for (const auto& h : kHeads)
      if (a->ObjectID() == h.id || a->IsA(h.id)) {
        keyword = h.keyword;
        break;
      }
  return keyword;
}

// Writes one block with the actor's geometry, under the keyword DEActorBlockKeyword picks. The
// early returns are exclusions set by the flags, not failures, so they leave gSaveDiskProblem
// alone.
void actorDoWriteGeomBlock(DEActor3D* a, BFile* file) {
  if (!a || !file) return;
  const int64_t F = gIOFlags;
  if (((F & kIOSelectedOnly) && !a->InSelection()) || (a->Flags() & DEActor3D::kFlagNotWritten)) return;
  const bool pose = (F & kIOPoseWrite) != 0;
  if (DeformerLike(a) && ((F & kIONoDeformerProps) || (pose && !(F & kIODeformerInclusion)))) return;
  const bool prop = a->IsA(DESceneObject::kPropKind);
  if (pose && !(F & (kIODeformerInclusion | kIOFigurePropsFull)) && prop) return;
  const bool custom = a->StorageKind() == 5;
  // A pose leaves out the body parts of a figure, except those of storage kind 5 when
  // kIOCustomGeomScale is set. Props were dealt with by the test before.
  if (pose && a->Figure() && !prop && !((F & kIOCustomGeomScale) && custom)) return;
  if ((F & kIONoBodyActor) && strInternalNameMatch(a->GetInternalName(), "BODY")) return;
  const char* keyword = DEActorBlockKeyword(a);
  bool ok = file->printf("%s %s\n\t{\n", keyword, WrittenName(a).c_str());
  a->WriteGeomInfoBlock(file);
  // The closing brace is attempted even if the header failed, and either failure is reported.
  ok = file->printf("\n\t}\n") && ok;
  if (!ok) gSaveDiskProblem = 1;
}

// A figure without body parts is written too: its block reads back as a
// figure of its own, with its name, materials and settings.
void figureDoWriteGeomBlocks(DEFigure* figure, BFile* file) {
  if (!figure || !file || !figure->InSelection() || figure->IsReposingFigure()) return;
  if (figure->WriteFigureGeomBlocks(file) == -1) gSaveDiskProblem = 1;
  // Holds when kIOPoseWrite is the only one of the masked bits that is set, and such a pose gets
  // no actor geometry. With another masked bit set as well, the loop runs and each actor is tested
  // on its own.
  if ((gIOFlags & 0x101804) == kIOPoseWrite) return;
  for (long i = 0; i < figure->NumActors(); ++i) actorDoWriteGeomBlock(figure->ActorAt(i), file);
}

void figureDoWriteActors(DEFigure* figure, BFile* file) {
  if (!figure || !file || !figure->InSelection()) return;
  // The geometry pass always passes over a reposing figure; this one writes it when
  // kIO2WriteReposing is set in the second set of flags.
  if (figure->IsReposingFigure() && !(gIOFlags2 & kIO2WriteReposing)) return;
  if (figure->WriteFigureBlocks(file) == -1) gSaveDiskProblem = 1;
}
