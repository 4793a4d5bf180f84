// The repose tool and the questions a pose file answers before it is read.
#include "DERepose.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "BFile.h"
#include "BString.h"
#include "DEActor3D.h"
#include "DEAnimationLayerManager.h"
#include "DEFigure.h"
#include "DEIOFlags.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESceneLibraries.h"
#include "DEUniverse.h"
#include "XMLStringRes.h"

namespace {

// The program's default figure: string table 1032, entry 41.
const short kDefaultFigureEntry = 41;

// The statements sit at the start of a pose file; a few hundred lines are
// enough.
const int kHeadLines = 400;

// The word after a keyword that opens the line (after white space).
bool LineValue(const char* line, const char* keyword, std::string* value) {
  while (*line == ' ' || *line == '\t') ++line;
  const size_t n = strlen(keyword);
  // The character after the keyword must be a space or tab, so a longer word that merely begins
  // with the keyword does not match, and neither does a keyword that ends its line with no blank
  // after it.
  if (strncmp(line, keyword, n) != 0 || (line[n] != ' ' && line[n] != '\t')) return false;
  line += n;
  while (*line == ' ' || *line == '\t') ++line;
  std::string text(line);
  // Only the end is trimmed. Blanks inside the value stay, so a path with spaces comes back whole.
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  *value = text;
  return true;
}

// Tries the internal names of all parts first and falls back to the displayed names, compared with
// the text of the given entry in string table 1024.
DEActor3D* PartByName(DEFigure* figure, const char* internal, short entry) {
  for (long i = 0; i < figure->NumActors(); ++i)
    if (DEFigure::figureActorInternalNameMatch(figure->ActorAt(i), internal)) return figure->ActorAt(i);
  // The table's text is taken whole: it is copied without a bound.
  BString local;
  GetIndStringAsBString(&local, 1024, entry);
  // An empty text would match a part that has an empty name.
  if (local.empty()) return nullptr;
  for (long i = 0; i < figure->NumActors(); ++i)
    if (DEActor3D* a = figure->ActorAt(i))
      if (strcmp(a->GetName(), local.c_str()) == 0) return a;
  return nullptr;
}

}  // namespace

// A null path or a file that does not open gives the info as constructed. Reading stops as soon as
// both statements are found.
DEPoseFileInfo DEReadPoseFileInfo(const char* path) {
  DEPoseFileInfo info;
  if (!path) return info;
  std::unique_ptr<BFile> file(BFile::OpenFile(path, BFile::kOpenRead, false));
  if (!file) return info;
  BString line;
  std::string value;
  bool haveFrames = false;
  for (int i = 0; i < kHeadLines && file->getsBStr(line) > 0; ++i) {
    if (!haveFrames && LineValue(line.c_str(), "clearFigureKeys", &value)) {
      // The first such line counts even when its value is no number: strtol then gives 0.
      info.frames = strtol(value.c_str(), nullptr, 10);
      haveFrames = true;
    } else if (!info.hasFigureType && LineValue(line.c_str(), "figureResFile", &value)) {
      info.figureType = DEFigureTypeOfResFile(value.c_str());
      // A line that yields an empty type leaves the flag off, so a later figureResFile line can
      // still supply it.
      info.hasFigureType = !info.figureType.empty();
    }
    if (haveFrames && info.hasFigureType) break;
  }
  return info;
}

std::string DEFigureTypeOfResFile(const char* path) {
  std::string name(path ? path : "");
  // The folders go before the dot is looked for, since a folder name may hold a dot itself:
  // "/lib.v2/Man" gives "Man", and ":Figures:Man.b.cr2" gives "Man.b".
  const size_t cut = name.find_last_of("/:\\");
  if (cut != std::string::npos) name.erase(0, cut + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

// The straight distance between the origins of the left thigh and the left shin. Zero means that a
// part was not found, and Apply then does not scale.
float DEFigure::CalcThighLength() {
  DEActor3D* thigh = PartByName(this, "lThigh", 7);
  DEActor3D* shin = PartByName(this, "lShin", 8);
  if (!thigh || !shin) return 0.0f;
  const float* a = thigh->Origin();
  const float* b = shin->Origin();
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

void ClearFigureKeysAllLayers(DEFigure* figure) {
  DEScene* scene = figure ? figure->Scene() : nullptr;
  if (!scene) return;
  // Frames count from 0, so a movie of 30 frames is cleared from 0 to 29. With no movie or no
  // frames, only frame 0 is cleared.
  const int last = scene->fMovie && scene->fMovie->GetNumbFrames() > 0 ? scene->fMovie->GetNumbFrames() - 1 : 0;
  DEAnimationLayerManager* layers = scene->AnimationLayerManager();
  for (long i = 0; i < figure->NumActors(); ++i) {
    DEActor3D* actor = figure->ActorAt(i);
    for (long p = 0; actor && p < actor->NumParms(); ++p) {
      DEParm* parm = actor->Parms().GetAt(static_cast<int>(p));
      if (!parm) continue;
      for (long l = 0; layers && l < layers->NumLayers(); ++l) parm->DeleteLayerKeyRange(layers->LayerAt(l), 0, last);
      parm->DeleteKeyRange(0, last);
    }
  }
}

DERepose* DERepose::Inst() {
  static DERepose tool;
  return &tool;
}

bool DERepose::LoadDefaultFig(DEScene* scene) {
  if (!scene) return false;
  // The remembered figure serves only while it is in this scene; otherwise it is forgotten and
  // read anew.
  if (fDefaultFig) {
    if (scene->FigureIsInScene(fDefaultFig)) return true;
    fDefaultFig = nullptr;
  }
  std::string path = fDefaultFigPath;
  if (path.empty()) path = DravoDefaultFigurePath(kDefaultFigureEntry).GetFullPath();
  if (path.empty()) return false;
  DEFigure* current = scene->CurrentFigure();
  const long before = scene->NumFigures();
  // The flags are global, so the caller's are put back right after the read, before any return.
  const int64_t flags = gIOFlags;
  gIOFlags = kIODefaultBits;
  const std::vector<DEActor3D*> actorsBefore = DESceneActors(scene);
  const bool outermost = DEOpenScriptDepth() == 0;
  const int result = scene->ReadScript(path.c_str(), 0, nullptr, 1, 0, 1);
  gIOFlags = flags;
  // The figure count tells whether the read made a figure; a new one is taken from the end of the
  // list.
  DEFigure* made = scene->NumFigures() > before ? scene->FigureAt(scene->NumFigures() - 1) : nullptr;
  // A figure file cut short or with damaged compressed data gives part of a
  // figure: no figure to repose through, and none to leave in the scene.
  const bool whole = DELibraryFileReadWhole(result, outermost, "reference figure file", path.c_str(),
                                            "poses of other figure types are read as they are");
  if (!whole && result == 0) {
    if (made) {
      // DeleteFigure is not told which figure to delete, so the partial one is selected first.
      scene->SelectFigure(made, false);
      scene->DeleteFigure(0, 0, 0);
      made = nullptr;
    }
    DEDeleteSceneActorsAddedSince(scene, actorsBefore);
  }
  scene->SelectFigure(current, false);
  if (!whole || !made) return false;
  made->SetAsReposingFigure(true);
  made->SetDisplay(false);
  fDefaultFig = made;
  return true;
}

// The pointers are only compared, not followed. One figure may fill several of the three slots, so
// each is tested on its own.
void DERepose::NullDefaultFig(BVoidPtrArray* figures) {
  for (long i = 0; figures && i < figures->GetCount(); ++i) {
    DEFigure* figure = static_cast<DEFigure*>(figures->GetAt(static_cast<int>(i)));
    if (figure == fDefaultFig) fDefaultFig = nullptr;
    if (figure == fRefFig) fRefFig = nullptr;
    if (figure == fTargetFig) fTargetFig = nullptr;
  }
}

bool DERepose::Apply() {
  DEScene* scene = fRefFig && fTargetFig ? fTargetFig->Scene() : nullptr;
  if (!scene || fRefFig == fTargetFig) return false;
  DEMovie* movie = scene->fMovie;
  const float refThigh = fRefFig->CalcThighLength();
  const float targetThigh = fTargetFig->CalcThighLength();
  const float scale = refThigh > 0.0f && targetThigh > 0.0f ? targetThigh / refThigh : 1.0f;
  DEActor3D* refRoot = fRefFig->RootActor();
  for (long frame = fFirst; frame <= fLast; ++frame) {
    // SetValue and AddKey below are given no frame, so the movie has to stand at the frame first.
    if (movie) movie->GoToFrame(static_cast<int>(frame));
    for (long i = 0; i < fRefFig->NumActors(); ++i) {
      DEActor3D* from = fRefFig->ActorAt(i);
      if (!from || from == refRoot) continue;
      DEActor3D* to = nullptr;
      for (long k = 0; k < fTargetFig->NumActors() && !to; ++k)
        if (DEActor3D* a = fTargetFig->ActorAt(k))
          if (strInternalNameMatch(a->GetInternalName(), from->GetInternalName())) to = a;
      if (!to) continue;
      // Rotations carry over as they are; the movement of the parts that
      // hang from the figure's root is scaled to the target's legs.
      const bool moves = refRoot && from->Parent() == refRoot;
      for (int code = 1; code <= (moves ? 6 : 3); ++code) {
        DEParm* source = from->FindParmByCode(code);
        DEParm* target = to->FindParmByCode(code);
        if (!source || !target) continue;
        const float v = source->GetValueFrame(static_cast<float>(frame));
        // With thighs of 0.2 and 0.3 the scale is 1.5, so a movement of 0.1 becomes 0.15, while a
        // rotation of 30 stays 30.
        target->SetValue(code > 3 ? v * scale : v);
      }
      to->AddKey(false);
    }
  }
  return true;
}
