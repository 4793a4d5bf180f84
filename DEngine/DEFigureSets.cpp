// Figure set files: pose, face, hand, scale and character library files,
// each one top-level block of the scene text format written and read under
// the I/O flags that select its content.
#include <cstring>
#include <string>
#include <vector>

#include "BDravoPath.h"
#include "BFile.h"
#include "BFileNameUtils.h"
#include "BPath.h"
#include "DEActor3D.h"
#include "DEBulletSimulation.h"
#include "DEBulletSimulationManager.h"
#include "DEChannelSnapshot.h"
#include "DEChannelsBlock.h"
#include "DEFigure.h"
#include "DEDisplayGlobals.h"
#include "DEGlobals.h"
#include "DEHairGrowthGroup.h"
#include "DEHairProp.h"
#include "DEInterp.h"
#include "DEIOFlags.h"
#include "DEKesmireInterface.h"
#include "DEMovie.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESceneLibraries.h"
#include "DESceneListProcs.h"
#include "DESceneSetupMode.h"
#include "DESceneWriter.h"
#include "DEUniverse.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"

namespace {

constexpr int64_t kRestingIOFlags = 33;
constexpr unsigned kCreator = 0x44563341;  // "DV3A"

unsigned FourCC(const char* c) {
  return (unsigned(uint8_t(c[0])) << 24) | (unsigned(uint8_t(c[1])) << 16) | (unsigned(uint8_t(c[2])) << 8) |
         unsigned(uint8_t(c[3]));
}

// The library path of a set: the name as given with nameIsPath, else the
// library folder (string table 1032), the sub-folder and the name, each of
// them a single name. Empty when that cannot be.
std::string SetFilePath(short entry, const char* name, const char* subFolder, bool nameIsPath) {
  if (nameIsPath) return name ? name : "";
  if (!DEPlainFileName(name)) return "";
  if (subFolder && *subFolder && !DEPlainFileName(subFolder)) return "";
  BString prefix;
  DEParser::GetMacOrWinIndBString(prefix, 1032, entry);
  return DELibrarySetPath(prefix.c_str(), subFolder, name);
}

// Where an earlier build read a set without a sub-folder from: the library
// prefix and the name run together as one classic path. Empty with a
// sub-folder or a path.
std::string EarlierSetFilePath(short entry, const char* name, const char* subFolder, bool nameIsPath) {
  if (nameIsPath || (subFolder && *subFolder) || !DEPlainFileName(name)) return "";
  BString prefix;
  DEParser::GetMacOrWinIndBString(prefix, 1032, entry);
  return BDravoPath((std::string(prefix.c_str()) + name).c_str(), BPath::kMacPath).GetFullPath();
}

bool EndsWithAny(const std::string& s, std::initializer_list<const char*> endings) {
  for (const char* e : endings) {
    const size_t n = strlen(e);
    if (s.size() >= n && s.compare(s.size() - n, n, e) == 0) return true;
  }
  return false;
}

std::string WithExtension(const std::string& path, const char* extension, std::initializer_list<const char*> kept,
                          bool append) {
  if (path.empty() || EndsWithAny(path, kept)) return path;
  if (append) return path + "." + extension;
  return ForceExtensionBString(BString(path.c_str()), extension).c_str();
}

std::string TempScalePath() {
  return std::string(DEUniverse::DravoTempPath().GetFullPath()) + "/_DRAVO_SCALE_TMP_.tmp";
}

// What one set writer puts between the opening lines and the close.
struct SetWrite {
  DEFigure* figure = nullptr;
  bool clearKeysLine = true;
  long frames = 1;
  bool (*content)(SetWrite& w, BFile* file) = nullptr;
  DEActor3D* actor = nullptr;
  bool withAttached = false;
};

bool WriteSetText(BFile* file, void* data) {
  SetWrite& w = *static_cast<SetWrite*>(data);
  if (!file->printf("{\n\n") || varnikDocCmd_writeVersionBlock(file) != 0) return false;
  if (w.clearKeysLine && !(gIOFlags & kIONoClearFigureKeys) && !file->printf("\nclearFigureKeys %ld\n", w.frames))
    return false;
  if (!w.content(w, file) || gSaveDiskProblem) return false;
  return file->printf("}\n");
}

// Writes the set through a temporary file that replaces the target only
// when whole; the type and creator codes follow on success.
bool SaveSet(const std::string& path, SetWrite& w, const char* type, const char* compressedType) {
  gSaveDiskProblem = 0;
  if (path.empty()) return false;
  const bool compress = BFile::CompressOutputFiles();
  std::string error;
  if (!DESaveFileAtomically(path.c_str(), compress, WriteSetText, &w, &error)) return false;
  // The other compression's twin of the file is out of date now.
  DeleteExistingVersions(path.c_str());
  BPath(path.c_str(), BPath::kPosixPath).SetMacTypeAndCreator(FourCC(compress ? compressedType : type), kCreator);
  return true;
}

long SaveRangeFrames(DEScene* scene, bool askRange, bool* cancelled) {
  *cancelled = false;
  DEMovie* movie = scene ? scene->fMovie : nullptr;
  const long frames = movie ? movie->GetNumbFrames() : 1;
  gIOStartFrame = 0;
  gIOEndFrame = frames > 0 ? frames - 1 : 0;
  if (askRange && scene && frames > 1 && scene->GetAniRangeToSave(&gIOStartFrame, &gIOEndFrame) != 0)
    *cancelled = true;
  return gIOEndFrame - gIOStartFrame + 1;
}

bool WriteFaceContent(SetWrite& w, BFile* file) {
  DEActor3D* head = w.actor;
  gIOFlags |= kIOFaceSetWrite;
  if (!head->DoSave(file)) gSaveDiskProblem = 1;
  for (long i = 0; i < head->Children().GetCount(); ++i) {
    gIOFlags &= ~int64_t(kIOFaceSetWrite);
    peActorDoRecursiveWrite(head->Children().GetAt(static_cast<int>(i)), file);
    gIOFlags |= kIOFaceSetWrite;
  }
  return !gSaveDiskProblem;
}

bool WriteHandContent(SetWrite& w, BFile* file) {
  peActorDoRecursiveWrite(w.actor, file);
  return !gSaveDiskProblem;
}

bool WriteFigureContent(SetWrite& w, BFile* file) {
  figureDoWriteGeomBlocks(w.figure, file);
  figureDoWriteActors(w.figure, file);
  return !gSaveDiskProblem;
}

// The figures a character file holds: this one, or the whole group it is
// joined to, in scene order.
std::vector<DEFigure*> CharacterFigures(DEFigure* figure, bool withAttached) {
  std::vector<DEFigure*> figures;
  DEScene* scene = figure->Scene();
  if (!withAttached || !scene) {
    figures.push_back(figure);
    return figures;
  }
  DEFigure* base = figure->CompoundBaseFigure();
  for (long i = 0; i < scene->NumFigures(); ++i) {
    DEFigure* f = scene->FigureAt(i);
    if (f && (f == base || f->IsAttachedTo(base))) figures.push_back(f);
  }
  if (figures.empty()) figures.push_back(figure);
  return figures;
}

bool WriteCharacterContent(SetWrite& w, BFile* file) {
  const std::vector<DEFigure*> figures = CharacterFigures(w.figure, w.withAttached);
  for (DEFigure* f : figures) figureDoWriteGeomBlocks(f, file);
  for (DEFigure* f : figures) figureDoWriteActors(f, file);
  if (gSaveDiskProblem) return false;
  DEScene* scene = w.figure->Scene();
  for (DEFigure* f : figures)
    for (long i = 0; i < f->NumActors(); ++i) {
      DEActor3D* a = f->ActorAt(i);
      if (!a || !a->IsA(DESceneObject::kHairProp)) continue;
      DEHairGrowthGroup* g = static_cast<DEHairProp*>(a)->GrowthGroup();
      if (g && g->BaseActor()) WriteHairGrowthGroups(file, scene, g->BaseActor());
    }
  // Every simulation in which the figures take part, with their items only.
  DEBulletSimulationManager* physics =
      DEScene::msCurrentScene ? DEScene::msCurrentScene->BulletSimulationManager() : nullptr;
  for (long s = 0; physics && s < physics->NumSimulations(); ++s) {
    DEBulletSimulation* sim = physics->SimulationAt(s);
    bool takesPart = false;
    for (DEFigure* f : figures)
      for (long i = 0; sim && !takesPart && i < f->NumActors(); ++i)
        takesPart = f->ActorAt(i) && sim->FindParticipantByActor(f->ActorAt(i));
    if (takesPart && !sim->WriteBlock(file, true)) return false;
  }
  if ((gIOFlags2 & (kIO2WriteDialPalettes | kIO2WriteGraphPalettes)) && scene) {
    BDynamicArray<DEActor3D*> actors;
    for (DEFigure* f : figures)
      for (long i = 0; i < f->NumActors(); ++i) actors.Append(f->ActorAt(i));
    if (gIOFlags2 & kIO2WriteDialPalettes) scene->WriteCustomDialPaletteBlock(file, &actors);
    if (gIOFlags2 & kIO2WriteGraphPalettes) scene->WriteGraphPaletteBlock(file, &actors);
  }
  return file->printf("\tsetGeomHandlerOffset 0 0.3487 0\n") && !gSaveDiskProblem;
}

// The common frame of the set readers: redrawing off, the path read under
// the flags, the flags back at rest. A file that cannot be read whole
// (missing, cut short, its compressed data damaged) is told by its name and
// leaves the scene's channels as the snapshot holds them, keys the reader
// added before the read included. Whether it was read whole.
bool ReadSet(DEFigure* figure, const std::string& path, int64_t flags, int readArg, const char* kind,
             DEChannelSnapshot& before) {
  DEScene* scene = figure->Scene();
  if (!scene || path.empty()) return false;
  const bool redraw = gReDrawOff;
  gReDrawOff = true;
  gIOFlags = flags;
  const bool outermost = DEOpenScriptDepth() == 0;
  const int read = scene->ReadScript(path.c_str(), readArg, nullptr, 1, 0, 1);
  gIOFlags = kRestingIOFlags;
  const bool whole = DELibraryFileReadWhole(read, outermost, kind, path.c_str(), "the figure is left as it was");
  if (!whole) before.PutBack();
  figure->NotifyHandler(1288, nullptr);
  gReDrawOff = redraw;
  return whole;
}

// A face, hand or scale set's parts are found by name through the scene's
// current figure: the figure read into is the current one for the read, so
// its own parts take the set, and the figure current before is current
// again after.
bool ReadSetIntoFigure(DEFigure* figure, const std::string& path, int64_t flags, const char* kind,
                       DEChannelSnapshot& before, int readArg = 1) {
  DEScene* scene = figure->Scene();
  if (!scene) return false;
  DEFigure* current = scene->fCurrentFigure;
  scene->fCurrentFigure = figure;
  const bool whole = ReadSet(figure, path, flags, readArg, kind, before);
  if (scene->fCurrentFigure == figure) scene->fCurrentFigure = current;
  return whole;
}

void KeySubtree(DEActor3D* actor) {
  if (!actor) return;
  actor->AddKey(false);
  for (long i = 0; i < actor->Children().GetCount(); ++i) KeySubtree(actor->Children().GetAt(static_cast<int>(i)));
}

// The hand a figure's hand set is made from or read into: the figure's own
// (with two figures the scene's lookup finds the current figure's hand
// first), else an actor of that name in no figure. Another figure's hand
// is none of this figure's: a set made from it would be that figure's
// pose, and reading into it would key that figure's hand.
DEActor3D* HandOf(DEFigure* figure, bool leftHand) {
  const char* name = leftHand ? "lHand" : "rHand";
  for (long i = 0; i < figure->NumActors(); ++i)
    if (DEActor3D* part = figure->ActorAt(i))
      if (strInternalNameMatch(part->GetInternalName(), name)) return part;
  DEActor3D* found = figure->Scene() ? figure->Scene()->GetActorByInternalName(name) : nullptr;
  return found && (!found->Figure() || found->Figure() == figure) ? found : nullptr;
}

}  // namespace

bool DEFigure::WriteFaceSet(const char* name, const char* subFolder, DEActor3D* head, int ioChoice, bool nameIsPath,
                            bool skipRangeQuestion) {
  if (!head) return false;
  const std::string path = WithExtension(SetFilePath(58, name, subFolder, nameIsPath), "fa2",
                                         {".fa2", ".FA2", ".faz", ".FAZ"}, false);
  gIOFlags = ioChoice ? 0x210025 : 0x10025;
  const int64_t savedFlags2 = gIOFlags2;
  gIOFlags2 |= 0x2000;
  bool cancelled = false;
  SetWrite w;
  w.figure = this;
  w.actor = head;
  w.content = WriteFaceContent;
  w.frames = SaveRangeFrames(Scene(), !skipRangeQuestion, &cancelled);
  const bool ok = !cancelled && SaveSet(path, w, "fa2T", "fa2Z");
  gIOFlags = kRestingIOFlags;
  gIOFlags2 = savedFlags2;
  DEMovie* movie = Scene() ? Scene()->fMovie : nullptr;
  gIOStartFrame = 0;
  gIOEndFrame = movie && movie->GetNumbFrames() > 0 ? movie->GetNumbFrames() - 1 : 0;
  return ok;
}

bool DEFigure::ReadFaceSet(const char* name, const char* subFolder, bool nameIsPath) {
  const auto named = [](const std::string& file) {
    return WithExtension(file, "fa2", {".fa2", ".FA2", ".faz", ".FAZ"}, true);
  };
  const std::string path = DELibrarySetReadPath(named(SetFilePath(58, name, subFolder, nameIsPath)),
                                                named(EarlierSetFilePath(58, name, subFolder, nameIsPath)));
  DEChannelSnapshot before(Scene());
  return ReadSetIntoFigure(this, path, 0x35, "face set", before);
}

bool DEFigure::WriteHandSet(const char* name, const char* subFolder, bool leftHand, bool nameIsPath,
                            bool skipRangeQuestion) {
  DEActor3D* hand = HandOf(this, leftHand);
  if (!hand) return false;
  const std::string path = WithExtension(SetFilePath(57, name, subFolder, nameIsPath), "hn2",
                                         {".hn2", ".HN2", ".hnz", ".HNZ"}, false);
  gIOFlags = 0x25 | (leftHand ? 0x60000 : 0x40000);
  bool cancelled = false;
  SetWrite w;
  w.figure = this;
  w.actor = hand;
  w.content = WriteHandContent;
  w.frames = SaveRangeFrames(Scene(), !skipRangeQuestion, &cancelled);
  const bool ok = !cancelled && SaveSet(path, w, "hn2T", "hn2Z");
  gIOFlags = kRestingIOFlags;
  return ok;
}

bool DEFigure::ReadHandSet(const char* name, const char* subFolder, bool leftHand, bool nameIsPath) {
  DEActor3D* hand = HandOf(this, leftHand);
  if (!hand) return false;
  const auto named = [](const std::string& file) {
    return WithExtension(file, "hn2", {".hn2", ".HN2", ".hnz", ".HNZ"}, true);
  };
  const std::string path = DELibrarySetReadPath(named(SetFilePath(57, name, subFolder, nameIsPath)),
                                                named(EarlierSetFilePath(57, name, subFolder, nameIsPath)));
  DEChannelSnapshot before(Scene());
  KeySubtree(hand);
  return ReadSetIntoFigure(this, path, leftHand ? 0x20035 : 0x35, "hand set", before);
}

bool DEFigure::WriteScaleSet(const char* name, const char* subFolder, bool allFrames, int64_t extraIOFlags, bool,
                             bool clearKeys) {
  (void)subFolder;  // scale sets are named by their full path
  const std::string path = name && *name ? std::string(name) : TempScalePath();
  gIOFlags = allFrames ? ((extraIOFlags & ~int64_t(0x2435)) | 0x2425) : (extraIOFlags | 0x2035);
  bool cancelled = false;
  SetWrite w;
  w.figure = this;
  w.content = WriteFigureContent;
  w.clearKeysLine = clearKeys;
  w.frames = SaveRangeFrames(Scene(), !allFrames, &cancelled);
  const bool ok = !cancelled && SaveSet(path, w, "scST", "scST");
  gIOFlags = kRestingIOFlags;
  return ok;
}

bool DEFigure::ReadScaleSet(const char* name, const char*, bool, bool) {
  const std::string path = name && *name ? std::string(name) : TempScalePath();
  DEChannelSnapshot before(Scene());
  for (long i = 0; i < NumActors(); ++i)
    if (ActorAt(i)) ActorAt(i)->AddKey(false);
  // Read through another figure's parts of the same names, the scales would
  // go to whichever figure is current.
  const bool whole = ReadSetIntoFigure(this, path, 0x2425, "scale set", before, 0);
  NotifyHandler(1072, nullptr);
  return whole;
}

bool DEFigure::ReadPoseSet(const char* name, const char* subFolder, bool, bool useNonIkParents, int64_t extraIOFlags,
                           bool nameIsPath, int readArg) {
  DEScene* scene = Scene();
  if (!scene) return false;
  // A pose name from a caller is a single file name below the pose library.
  if (!nameIsPath && name && *name &&
      (!DEPlainFileName(name) || (subFolder && *subFolder && !DEPlainFileName(subFolder))))
    return false;
  std::string path = BuildPoseSetName(name, subFolder, nameIsPath).c_str();
  if (!nameIsPath && name && *name) {
    BString prefix;
    DEParser::GetMacOrWinIndBString(prefix, 1032, 47);
    const std::string file = BuildPoseSetName(name, nullptr, true).c_str();
    const std::string placed = DELibrarySetPath(prefix.c_str(), subFolder, file.c_str());
    // Without a sub-folder an earlier build ran the prefix and the name
    // together; a pose it read from there is still read.
    const std::string earlier = BDravoPath(path.c_str(), BPath::kMacPath).GetFullPath();
    path = subFolder && *subFolder ? placed : DELibrarySetReadPath(placed, earlier);
  }
  // A pose file that cannot be read whole leaves every channel as it was,
  // the keys made here for the pose included.
  DEChannelSnapshot before(scene);
  for (long i = 0; i < NumActors(); ++i) actorAddKey(ActorAt(i));
  DEMovie* movie = scene->fMovie;
  const int current = movie ? static_cast<int>(movie->GetCurrentFrame()) : 0;
  const int last = movie ? movie->GetNumbFrames() - 1 : 0;
  if (useNonIkParents) TempSetNonInkyParents(current, last, false, false, false);
  // The renderer's world must exist while materials are read.
  DEKesmireInterface* front = scene->fKesmire;
  const bool madeWorld = front && !front->World();
  if (madeWorld) front->InitWorld();
  const bool redraw = gReDrawOff;
  gReDrawOff = true;
  gIOFlags = extraIOFlags | 0x425;
  // The pose's parts are found by name through the current figure, as a
  // face or hand set's are.
  DEFigure* currentFigure = scene->fCurrentFigure;
  scene->fCurrentFigure = this;
  const bool outermost = DEOpenScriptDepth() == 0;
  const int read = scene->ReadScript(path.c_str(), readArg, nullptr, 1, 0, 1);
  if (scene->fCurrentFigure == this) scene->fCurrentFigure = currentFigure;
  gIOFlags = kRestingIOFlags;
  if (madeWorld) front->ClearWorld();
  if (useNonIkParents) TempRestoreInkyParents(current, last, false, false);
  const bool whole = DELibraryFileReadWhole(read, outermost, "pose file", path.c_str(), "the figure is left as it was");
  if (!whole) before.PutBack();
  NotifyHandler(1288, nullptr);
  gReDrawOff = redraw;
  NotifyHandler(1072, nullptr);
  return whole;
}

bool DEFigure::WriteCharacterSet(const char* name, const char* subFolder, bool withAttached, bool nameIsPath,
                                 bool setIOFlags, bool noGeometry) {
  DEScene* scene = Scene();
  if (!scene) return false;
  // Custom geometry is rebuilt into the body parts by a pass through setup
  // mode before it is written.
  if (!noGeometry && HasCustomGeom() && DESetupModeSaveDataCount() < 0) {
    scene->SelectActor(RootActor(), true, false);
    scene->BeginSetupMode(1, false);
    scene->EndSetupMode(1);
    scene->SelectActor(RootActor(), true, false);
  }
  scene->MarkAllFiguresIncludedInSelection(true);
  const std::string path = SetFilePath(50, name, subFolder, nameIsPath);
  if (setIOFlags) gIOFlags = 0x33;
  SetWrite w;
  w.figure = this;
  w.withAttached = withAttached;
  w.content = WriteCharacterContent;
  bool cancelled = false;
  w.frames = SaveRangeFrames(scene, false, &cancelled);
  const bool ok = SaveSet(path, w, "fg2T", "fg2Z");
  gIOFlags = kRestingIOFlags;
  return ok;
}

void DEFigure::TempSetNonInkyParents(int, int, bool a, bool b, bool useNonIk) {
  if (!RootActor() || !gUseInky) return;
  for (long i = 0; i < NumInkyChains(); ++i) {
    DEInkyChain* chain = GetInkyChain(i);
    if (!chain) continue;
    const bool on = chain->GetOnOff();
    if (useNonIk) {
      UseNonInkyParents(chain, false);
    } else {
      DeactivateInkyChain(chain, a, false, b ? 1 : 0);
      chain->SetOnOff(on);
    }
  }
}

void DEFigure::TempRestoreInkyParents(int, int, bool a, bool useIk) {
  if (!RootActor() || !gUseInky) return;
  for (long i = 0; i < NumInkyChains(); ++i) {
    DEInkyChain* chain = GetInkyChain(i);
    if (!chain || !chain->GetOnOff()) continue;
    if (useIk) {
      UseInkyParents(chain);
    } else {
      chain->SetOnOff(false);
      ActivateInkyChain(chain, a);
    }
  }
}

DEFigure* DEFigure::CompoundBaseFigure() {
  DEFigure* f = this;
  DEScene* scene = Scene();
  const long limit = scene ? scene->NumFigures() + 1 : 1;
  for (long steps = 0; f && steps <= limit; ++steps) {
    if ((f->FigureFlags() & kConforming) && f->ConformingTarget()) {
      if (f->ConformingTarget() == f) {
        PB_ASSERT(f->ConformingTarget() != f);
        break;
      }
      f = f->ConformingTarget();
      continue;
    }
    DEFigure* owner = nullptr;
    for (DEActor3D* a = f->RootActor() ? f->RootActor()->Parent() : nullptr; a; a = a->Parent())
      if (a->Figure() && a->Figure() != f) {
        owner = a->Figure();
        break;
      }
    if (!owner) break;
    f = owner;
  }
  return f ? f : this;
}

bool DEFigure::IsCompoundFigure() {
  if (CompoundBaseFigure() != this) return true;
  DEScene* scene = Scene();
  if (!scene) return false;
  for (long i = 0; i < scene->NumFigures(); ++i) {
    DEFigure* other = scene->FigureAt(i);
    if (other && other != this && other->IsAttachedTo(this)) return true;
  }
  return false;
}
