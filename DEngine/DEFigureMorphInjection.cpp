// Morph injection files: a pose file that adds a chosen set of morph and
// value channels, and the full-body morphs among them, to a figure.
#include <string>
#include <vector>

#include "BFile.h"
#include "BFileNameUtils.h"
#include "BPath.h"
#include "DEActor3D.h"
#include "DEChannelWriters.h"
#include "DEFigure.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DEMorphReaderManager.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "DEValueOperation.h"
#include "PB_Assert.h"

namespace {

constexpr unsigned kCreator = 0x44563341;     // "DV3A"
constexpr unsigned kInjectText = 0x64763254;  // "dv2T"
constexpr unsigned kInjectZip = 0x6476325A;   // "dv2Z"

// Writes one actor's block, or nothing for a null or unselected actor, so the caller can pass
// every actor of the figure. It returns no result; a failed write is left in gSaveDiskProblem,
// which WriteInjection tests after its loop.
void writeActorMorphInfo(DEActor3D* actor, BFile* file) {
  if (!actor || !file || !actor->InSelection()) return;
  bool ok = file->printf("\nactor %s\n\t{\n", DEWriteSafeText(actor->GetInternalName()).c_str());
  // With the injection flag set, an origin or orientation that is not animatable is left out
  // instead of being written as 0; a 1 is written either way.
  const bool quiet = (gIOFlags2 & kIO2MorphInjection) != 0;
  // The print stands before "&& ok" so that it still runs after an earlier failure, while ok keeps
  // that failure.
  if (actor->AnimatableOrigin()) ok = file->printf("\tanimatableOrigin 1\n") && ok;
  else if (!quiet) ok = file->printf("\tanimatableOrigin 0\n") && ok;
  if (actor->AnimatableOrientation()) ok = file->printf("\tanimatableOrientation 1\n") && ok;
  else if (!quiet) ok = file->printf("\tanimatableOrientation 0\n") && ok;
  DEWriteChannelBlock(file, actor);
  ok = file->printf("\t}\n") && ok;
  if (!ok) gSaveDiskProblem = 1;
}

// Carries the job through the void pointer of the save callback. It lives on WriteMorphInjection's
// stack and does not own the figure.
struct Injection {
  DEFigure* figure;
  std::string morphFile;  // written form; empty when no morph file was written
  std::vector<std::string> fullBodyMorphs;
};

// Save callback for DESaveFileAtomically; false makes the save fail. It relies on the selection
// marks set beforehand by WriteMorphInjection.
bool WriteInjection(BFile* file, void* data) {
  Injection& in = *static_cast<Injection*>(data);
  DEFigure* figure = in.figure;
  if (!file->printf("{\n\n") || varnikDocCmd_writeVersionBlock(file) != 0) return false;
  if (!in.morphFile.empty() && !file->printf("injectDMDFileMorphs %s\n", DEWriteSafeText(in.morphFile.c_str()).c_str()))
    return false;
  for (const std::string& name : in.fullBodyMorphs)
    if (!file->printf("createFullBodyMorph %s\n", DEWriteSafeText(name.c_str()).c_str())) return false;
  for (long i = 0; i < figure->NumActors(); ++i) writeActorMorphInfo(figure->ActorAt(i), file);
  if (gSaveDiskProblem) return false;
  const uint64_t f = figure->FigureFlags();
  bool ok = file->printf("\nfigure\n\t{\n");
  ok = file->printf("\tconformScale %d\n", (f & DEFigure::kConformScale) ? 1 : 0) && ok;
  ok = file->printf("\tconformMorphs %d\n", (f & DEFigure::kConformMorphs) ? 1 : 0) && ok;
  ok = file->printf("\tconformForceEndPoint %d\n", (f & DEFigure::kConformForceEndPoint) ? 1 : 0) && ok;
  ok = file->printf("\tconformFollowOrigin %d\n", (f & DEFigure::kConformFollowOrigin) ? 1 : 0) && ok;
  ok = file->printf("\tconformTranslations %d\n", (f & DEFigure::kConformTranslations) ? 1 : 0) && ok;
  ok = file->printf("\t}\n\n") && ok;
  DEScene* scene = figure->Scene();
  // Palettes need both an output flag and a scene, and get only the selected actors, the same ones
  // that had a block written above.
  if ((gIOFlags2 & (kIO2WriteDialPalettes | kIO2WriteGraphPalettes)) && scene) {
    BDynamicArray<DEActor3D*> included;
    for (long i = 0; i < figure->NumActors(); ++i)
      if (figure->ActorAt(i) && figure->ActorAt(i)->InSelection()) included.Append(figure->ActorAt(i));
    if (gIOFlags2 & kIO2WriteDialPalettes) scene->WriteCustomDialPaletteBlock(file, &included);
    if (gIOFlags2 & kIO2WriteGraphPalettes) scene->WriteGraphPaletteBlock(file, &included);
  }
  return file->printf("}\n") && ok;
}

}  // namespace

// Marks the given channels and their actors as selected, then saves the pose file from those
// marks, so marking must come first. Null channels are skipped; an empty list still writes a file.
// Returns false for a null or empty path or a failed save.
bool DEFigure::WriteMorphInjection(const char* path, BArray<DEParm*>& channels) {
  gSaveDiskProblem = 0;
  if (!path || !*path) return false;
  Injection in;
  in.figure = this;
  // The morph deltas would go to a binary file beside the pose file; that
  // format is not written here, so the deltas stay with the channels.
  std::string morphPath = path;
  // Both extensions are four characters long, so one replace serves either: "pose.dv2" and
  // "pose.d2v" both give "pose.dmd". With neither in the path, no morph file is made.
  size_t at = morphPath.find(".dv2");
  if (at == std::string::npos) at = morphPath.find(".d2v");
  if (at == std::string::npos) {
    PB_ASSERT(at != std::string::npos);
  } else {
    morphPath.replace(at, 4, ".dmd");
    BArray<DEActor3D*> owners;
    for (long i = 0; i < channels.GetCount(); ++i) {
      DEParm* parm = channels[i];
      if (parm && parm->IsA(static_cast<DESceneObject::ID>(60)) && parm->Actor()) owners.Append(parm->Actor());
    }
    // During an undo save, or when SaveFile returns 0 or less, morphFile stays empty and the
    // injectDMDFileMorphs line is left out.
    if (owners.GetCount() > 0 && !DEMorphWriter::msSaveFigForUndo) {
      DEMorphWriter writer;
      if (writer.SaveFile(owners, morphPath.c_str()) > 0) in.morphFile = morphPath;
    }
  }
  for (long i = 0; i < channels.GetCount(); ++i) {
    DEParm* parm = channels[i];
    if (!parm) continue;
    parm->SetInSelection(true);
    DEActor3D* actor = parm->Actor();
    if (!actor) continue;
    // A channel on the figure's root actor counts as a full-body morph; its name is listed once
    // even if several channels share it.
    if (actor->Figure() && actor->Figure()->RootActor() == actor) {
      const std::string name = parm->GetInternalName();
      bool known = false;
      for (const std::string& n : in.fullBodyMorphs) known = known || n == name;
      if (!known) in.fullBodyMorphs.push_back(name);
    }
    actor->IncludeInSelection(true);
    // Other kinds of channel are already marked along with their actor, but bring no joined
    // channels with them.
    if (!parm->IsA(static_cast<DESceneObject::ID>(60)) && !parm->IsA(static_cast<DESceneObject::ID>(111))) continue;
    // Channels a value operation joins to this one go with it.
    if (const BDependentProvider::List* deps = parm->Dependents())
      for (long d = 0; d < deps->GetCount(); ++d) {
        if (!BDependentIsValueOp(deps->GetAt(static_cast<int>(d)))) continue;
        auto* op = dynamic_cast<DEValueOperation*>(deps->GetAt(static_cast<int>(d)));
        if (!op || !parm->InSelection()) continue;
        // Either end may be this channel itself, already marked, or null. Only one step is
        // followed: a joined channel's own operations are not searched unless it is in channels
        // too.
        for (DEParm* joined : {op->Parm(), op->OtherParm()})
          if (joined && !joined->InSelection()) joined->SetInSelection(true);
      }
  }
  std::string error;
  const bool compress = BFile::CompressOutputFiles();
  if (!DESaveFileAtomically(path, compress, WriteInjection, &in, &error)) return false;
  // Reached only after a successful save, so a failure leaves the existing versions alone.
  DeleteExistingVersions(path);
  BPath(path, BPath::kPosixPath).SetMacTypeAndCreator(compress ? kInjectZip : kInjectText, kCreator);
  return true;
}
