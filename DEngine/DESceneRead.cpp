// Reading a scene text file into the scene.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BFile.h"
#include "BZFile.h"
#include "DEActor3D.h"
#include "DEChannelsBlock.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DELight.h"
#include "DEMorphReaderManager.h"
#include "DEMovie.h"
#include "DEParser.h"
#include "DEPath.h"
#include "DEScene.h"
#include "DEMaterialBlock.h"
#include "DEDeformerProp.h"
#include "DESceneReader.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "MEM.h"

namespace {

void RaiseZoneScaleLimits(DEActor3D* actor) {
  if (!actor || !actor->IsA(DESceneObject::kZonePropKind)) return;
  for (long i = 0; i < actor->NumParms(); ++i) {
    DEParm* p = actor->Parms().GetAt(static_cast<int>(i));
    if (!p) continue;
    const int id = static_cast<int>(p->ObjectID());
    if (id != 55 && id != 56 && !(id >= 64 && id <= 66) && !(id >= 70 && id <= 72)) continue;
    if (p->MinValue() < 0.0f) p->SetMinValue(0.0001f);
    p->SetFlags(p->Flags() | kParmForceLimits);
  }
}

void RaiseLegacyZoneScaleLimits(DEScene* scene) {
  for (long i = 0; i < scene->NumActors(); ++i) RaiseZoneScaleLimits(scene->ActorAt(i));
  for (long f = 0; f < scene->NumFigures(); ++f)
    if (DEFigure* figure = scene->FigureAt(f))
      for (long i = 0; i < figure->NumActors(); ++i) RaiseZoneScaleLimits(figure->ActorAt(i));
}

}  // namespace

namespace {

unsigned char sReadingScriptFile = 0;

// Lights the read made but did not add to the scene (a read without the
// add-lights option) belong to nothing else: the scene keeps them until it
// goes, so that other actors may still refer to them meanwhile.
void KeepUnplacedLights(DEScene* scene, DEParser& parser) {
  PARSE_COMMAND* lights = parser.FindCommand("light");
  if (!lights) return;
  BDynamicArray<DEActor3D*>* actors = scene->ActorList();
  for (int i = 0; i < lights->numNamedItems; ++i) {
    DELight* light = static_cast<DELight*>(lights->namedItems[i].data);
    if (!light) continue;
    if (actors && actors->Includes(light)) continue;
    if (scene->fLights && scene->fLights->Includes(light)) continue;
    bool inFigure = false;
    for (long f = 0; f < scene->NumFigures() && !inFigure; ++f)
      if (DEFigure* figure = scene->FigureAt(f)) inFigure = figure->Actors()->Includes(light);
    if (!inFigure) scene->KeepUnplacedActor(light);
  }
}

bool NameIs(const char* internal, const char* base) {
  const char* colon = strrchr(internal, ':');
  const size_t n = colon ? static_cast<size_t>(colon - internal) : strlen(internal);
  return strlen(base) == n && strncmp(internal, base, n) == 0;
}

}  // namespace

void DEScene::AddParsedParmRename(DEActor3D* actor, const char* oldName, const char* newName) {
  if (!actor || !oldName) return;
  fParsedParmRenameMaps[actor][oldName] = newName ? newName : "";
}

void DEScene::ClearParsedParmRenames() { fParsedParmRenameMaps.clear(); }

bool DEScene::LookupParsedParmRename(DEActor3D* actor, const char* oldName, BString& newName) const {
  auto a = fParsedParmRenameMaps.find(actor);
  if (a == fParsedParmRenameMaps.end() || !oldName) return false;
  auto r = a->second.find(oldName);
  if (r == a->second.end()) return false;
  newName = r->second.c_str();
  return true;
}

void validateFigActorName(DEActor3D* actor, long figureIndex) {
  if (!actor) return;
  std::string name(actor->GetInternalName());
  const size_t colon = name.rfind(':');
  if (colon != std::string::npos) name.resize(colon);
  name += ":" + std::to_string(figureIndex);
  if (name != actor->GetInternalName()) actor->SetInternalName(name.c_str(), false, false);
}

void validateFigureActorNames(DEFigure* figure) {
  if (!figure) return;
  for (long i = 0; i < figure->NumActors(); ++i) validateFigActorName(figure->ActorAt(i), figure->FigureNumber());
  // The combined skin is rebuilt under the new names.
  figure->DeleteDravoUnimesh();
}

bool DESplitStringNumberSuffix(const char* text, BString& prefix, BString& separator, long& number) {
  if (!text) return false;
  const size_t n = strlen(text);
  size_t first = n;
  while (first > 0 && text[first - 1] >= '0' && text[first - 1] <= '9') --first;
  if (first == n || first == 0) return false;
  number = strtol(text + first, nullptr, 10);
  const char before = text[first - 1];
  if (before == ' ' || before == '_') {
    separator = std::string(1, before).c_str();
    prefix = std::string(text, first - 1).c_str();
  } else {
    separator = "";
    prefix = std::string(text, first).c_str();
  }
  return true;
}

void DEConnectPrimaryDeformerParms(DEFigure* figure) {
  if (!figure) return;
  for (long i = 0; i < figure->NumActors(); ++i) {
    DEActor3D* part = figure->ActorAt(i);
    if (!part) continue;
    for (long k = 0; k < part->NumParms(); ++k) {
      DEDeformerParm* d = dynamic_cast<DEDeformerParm*>(part->Parms().GetAt(static_cast<int>(k)));
      if (!d || d->PrimaryDeformer() || d->PrimaryName().empty()) continue;
      const bool smoothScale = d->IsA(77);
      // A pair's other half names the primary it follows.
      if (!smoothScale && (!(d->Flags() & kParmFlipped) || d->OtherActors().size() != 1)) continue;
      for (DEActor3D* other : d->OtherActors()) {
        DEParm* primary = other ? other->FindParmByInternalName(d->PrimaryName().c_str()) : nullptr;
        if (!primary || primary == d) continue;
        // The primary is a pair's own half, of the same kind; a half that
        // names the wrong one follows the primary of its code on that actor.
        if (!smoothScale && ((primary->Flags() & kParmFlipped) || primary->Code() != d->Code())) {
          DEFindAndFixBadPrimaryParm(d, dynamic_cast<DEDeformerParm*>(primary));
          break;
        }
        d->SetPrimaryDeformer(primary);
        break;
      }
    }
    // Weight maps follow the body part's vertex count. Each vertex keeps
    // the value the map holds for it: only values past the mesh go, and
    // vertices the map did not reach start at 0.
    if (part->Geom() && part->Geom()->numbVerts > 0)
      for (long m = 0; m < part->NumWeightMaps(); ++m)
        if (DEWeightMap* map = part->GetWeightMapByIndex(static_cast<int>(m)))
          if (map->NumValues() != part->Geom()->numbVerts) map->Allocate(part->Geom()->numbVerts, 0.0f);
  }
}

void DECleanupEndpoints(DEActor3D* actor) {
  if (!actor || !actor->Figure() || actor->ObjectID() != DESceneObject::kBodyPart) return;
  for (const char* fixed : {"chest", "hip", "head", "lHand", "rHand", "BODY"})
    if (NameIs(actor->GetInternalName(), fixed)) return;
  if (actor->Children().GetCount() != 1) return;
  DEActor3D* child = actor->Children().GetAt(0);
  if (!child || child->ObjectID() != DESceneObject::kBodyPart) return;
  const float* o = child->Origin();
  actor->SetEndPoint(o[0], o[1], o[2]);
}

namespace {
std::string& LastReadProblem() {
  static std::string problem;
  return problem;
}
}  // namespace

const char* DELastScriptReadProblem() { return LastReadProblem().c_str(); }

int DEScene::ReadScript(const char* path, unsigned char showSkipped, const BPath* sourcePath, unsigned char warn,
                        unsigned char, unsigned char) {
  const bool outermost = DEOpenScriptDepth() == 0;
  if (outermost) {
    gFigureResFile = -1;
    strcpy(gFigureScriptName, "none");
    gFigureMissingName[0] = '\0';
    LastReadProblem().clear();
  }
  BFile* file = OpenScript(path, 0, sourcePath, warn != 0, true);
  if (!file) {
    if (outermost) {
      // The system's reason when the file itself is what cannot be had.
      LastReadProblem() = "it cannot be opened";
      struct stat info;
      if (path && (stat(path, &info) != 0 || access(path, R_OK) != 0))
        LastReadProblem() += std::string(": ") + strerror(errno);
    }
    return -1;
  }
  // An empty file reads as nothing, silently.
  const int first = file->getc();
  if (first < 0) {
    // Compressed data that ends whole holding no text is an empty file.
    const BZFile* packed = dynamic_cast<const BZFile*>(file);
    const bool streamFailed = packed != nullptr && packed->ReadFailed();
    file->Close();
    delete file;
    // A folder opens, but reads as nothing: it is no empty scene. Nor is a
    // file that holds bytes of which nothing reads (compressed data whose
    // check fails, a disk that gives no data).
    struct stat info;
    const bool exists = path && stat(path, &info) == 0;
    const bool folder = exists && S_ISDIR(info.st_mode);
    const bool compressed = BZFile::StartsAsGzip(path);
    const bool unreadable = exists && !folder && info.st_size > 0 && (!compressed || streamFailed);
    if (outermost)
      LastReadProblem() = folder       ? "it is a folder, not a scene file"
                          : unreadable ? (compressed ? "its compressed data is damaged" : "nothing of it can be read")
                                       : "it is empty";
    return -2;
  }
  file->ungetc(first);
  if (!DEPushOpenScript(path)) {
    file->Close();
    delete file;
    return -1;
  }
  char savedName[sizeof gScriptName];
  memcpy(savedName, gScriptName, sizeof savedName);
  strncpy(gScriptName, path, sizeof gScriptName - 1);
  gScriptName[sizeof gScriptName - 1] = '\0';
  const unsigned char wasReading = sReadingScriptFile;
  if (outermost) {
    // Every outermost read starts from the oldest version until its own
    // version block says otherwise.
    gFileVersion = 0.0f;
    gFileBuildNumber = 0;
    gReadFrameMin = gReadFrameMax = 0;
    ClearParsedParmRenames();
    ResetAddNewMtlsQuestion();
    gZonePropCreated = false;
    DEPathReadBudgetReset();
    // Geometry files named by the scene may come from its own folder.
    std::string folder(path);
    const size_t slash = folder.rfind('/');
    DESetSceneFolderForGeometry(slash == std::string::npos ? "." : folder.substr(0, slash ? slash : 1).c_str());
  }
  if (showSkipped) gSkippedChannel = 0;
  sReadingScriptFile = 1;

  DEMorphReaderManager::BeginReadScriptFile();
  DEParser parser;
  parser.SetScene(this);
  DEParser* outer = fParser;
  fParser = &parser;
  InitParser(&parser);
  parser.ParseAsciiStream(file);
  // A file that is no block of the scene text (random bytes, an image) or
  // that ends inside its block (cut short) is read as far as it goes, with
  // a warning; the problem is kept for a caller that must not take what
  // was read for the file's content (a scene opened to be rendered).
  const auto tellUnreadable = [&](const char* problem) {
    if (outermost) LastReadProblem() = problem;
    DESceneReadWarning(BString::Format("%s cannot be read: %s.", path, problem).c_str(), nullptr);
  };
  const char* const kCutShort = "it ends before its block is closed (the file is cut short)";
  // Compressed data that is damaged or cut short ends the text early, as
  // the true end would; the file tells which it was. Its reason stands for
  // what the parser makes of the early end.
  const BZFile* packed = dynamic_cast<const BZFile*>(file);
  const auto streamFailed = [packed] { return packed != nullptr && packed->ReadFailed(); };
  const DEParser::BlockEnd end = parser.LastBlockEnd();
  const bool unreadable = end == DEParser::kBlockNotABlock || end == DEParser::kBlockCutShort;
  if (unreadable && !streamFailed())
    tellUnreadable(end == DEParser::kBlockNotABlock ? "it is not a scene text file (it does not begin with \"{\")"
                                                    : kCutShort);
  // Files of two top-level blocks, one after the other. The second one cut
  // short has lost its end as the first would have.
  if (!unreadable && !gMemAllocFailed && (gIOFlags & kIOIKChannels)) {
    parser.ParseAsciiStream(file);
    if (parser.LastBlockEnd() == DEParser::kBlockCutShort && !streamFailed()) tellUnreadable(kCutShort);
  }
  if (streamFailed()) tellUnreadable("its compressed data is damaged");
  // A file of nothing but blanks, line ends or a byte-order mark holds no
  // text, as a file of no bytes holds none, and is told as empty.
  const bool noText = end == DEParser::kBlockNoWords && !streamFailed();
  if (noText && outermost) LastReadProblem() = "it is empty";
  DEResolvePendingWelds(this, &parser);
  fParser = outer;
  KeepUnplacedLights(this, parser);

  if (outermost && !gMemAllocFailed) {
    gClearKeysStart = gClearKeysEnd = 0;
    if (gGeomHandler) gGeomHandler->PurgeUnused();
    if (fMovie) fMovie->InterpolateEverything();
    for (long f = 0; f < NumFigures(); ++f) {
      validateFigureActorNames(FigureAt(f));
      // Full-body dials read as plain value channels become morph targets.
      if (FigureAt(f)) FigureAt(f)->ConvertFullBodyMorphValueParmsToTargetParms();
    }
    FixDuplicateNames();
    // A conforming figure follows the figure its first fitted body part
    // names.
    for (long f = 0; f < NumFigures(); ++f) {
      DEFigure* figure = FigureAt(f);
      if (!figure || !(figure->FigureFlags() & DEFigure::kConforming)) continue;
      for (long i = 0; i < figure->NumActors(); ++i) {
        DEActor3D* target = figure->ActorAt(i) ? figure->ActorAt(i)->ConformingTargetActor() : nullptr;
        if (target && target->Figure() && target->Figure() != figure) {
          figure->SetConformingTargetFigure(target->Figure());
          break;
        }
      }
    }
    DEGiveMissingMaterials(this);
    // A body part's end point meets its only child body part.
    for (long f = 0; f < NumFigures(); ++f) {
      DEFigure* figure = FigureAt(f);
      DEConnectPrimaryDeformerParms(figure);
      for (long i = 0; figure && i < figure->NumActors(); ++i) {
        DEActor3D* actor = figure->ActorAt(i);
        // Body parts share the figure's materials; props and parts with
        // their own keep theirs.
        if (actor && !actor->IsA(kProp) && !(actor->Flags() & DEActor3D::kFlagOwnMaterials))
          figure->IncludeActorMaterials(actor);
        DECleanupEndpoints(actor);
      }
      // A single skin the file's skin weights had made earlier takes the
      // materials its parts have now.
      if (figure) figure->RemakeSingleSkinFromParts();
    }
    // Zone props of files from older builds may carry scale channels that
    // go below zero: their lower limits are raised and enforced.
    if (gZonePropCreated && gFileBuildNumber <= 28577) RaiseLegacyZoneScaleLimits(this);
    DEBuildMissingMaterialTrees(this);
    RecomputeSceneTransforms();
    ClearParsedParmRenames();
  }
  DEMorphReaderManager::EndReadScriptFile();
  file->Close();
  delete file;
  DEPopOpenScript();
  memcpy(gScriptName, savedName, sizeof gScriptName);
  sReadingScriptFile = wasReading;
  if (showSkipped && gSkippedChannel) DESceneReadWarning("Some channels of the file were skipped.", nullptr);
  return gMemAllocFailed || noText ? -2 : 0;
}
