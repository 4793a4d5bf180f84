// Smaller scene services: memory checks before a figure load, the genitals
// option, library and prompt settings, the startup-script setting, the
// auto-save folder test, channel sensitivity and the interaction modes the
// scene keeps.
#include "DESceneModes.h"

#include <cstring>
#include <strings.h>
#include <string>
#include <utility>

#include "BError.h"
#include "BPath.h"
#include "DEActor3D.h"
#include "DECamera.h"
#include "DEDisplayGlobals.h"
#include "DEDocBlock.h"
#include "DEKesmireInterface.h"
#include "DEKesmireOptions.h"
#include "DELight.h"
#include "DEMorphReaderManager.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DETranParm.h"
#include "MEM.h"
#include "MEMaterial.h"
#include "PB_Assert.h"

// Static, as are the auto-save strings below: one value serves all scenes.
bool DEScene::smFittingModeOn = false;
BString DEScene::smAutoSaveFolderSuffix("-autosave");
// Must keep the shape of smAutoSaveDateFormat below: eight characters for year, month and day, an
// underscore, then four for hour and minute. If only one of the two changes,
// DMDPathMatchesAutoSave no longer recognises folders named by the format.
BString DEScene::smAutoSaveDatePattern("????????_????");
BString DEScene::smAutoSaveDateFormat("%Y%m%d_%H%M");

// Two type codes share each row: 1078 and 1120 both give 1,300,000.
long FigureMemNeeded(long type) {
  static const struct {
    long a, b, bytes;
  } kTable[] = {{1313, 1329, 3800000}, {1314, 1330, 1500000}, {1315, 1331, 3350000}, {1316, 1332, 1500000},
                {1317, 1333, 3800000}, {1318, 1334, 1500000}, {1319, 1335, 3600000}, {1320, 1336, 1500000},
                {1321, 1337, 4100000}, {1322, 1338, 1500000}, {1323, 1339, 4000000}, {1324, 1340, 1600000},
                {1325, 1341, 3100000}, {1326, 1342, 1600000}, {1327, 1343, 3300000}, {1328, 1344, 1600000},
                {1104, 1128, 1000000}, {1078, 1120, 1300000}, {1217, 1218, 1400000}, {1077, 1121, 3900000},
                {1102, 1122, 1000000}, {1080, 1123, 1300000}, {1079, 1124, 3900000}};
  // The rows are not sorted by code, so the whole table is scanned until either code of a row
  // fits.
  for (const auto& row : kTable)
    if (type == row.a || type == row.b) return row.bytes;
  return 4000000;
}

bool DravoCheckMem(long bytes) {
  if (MEM_Available(bytes)) return true;
  BError::Show(BError::kNote, 141, 148, 3);
  return false;
}

float GetDravoParmSensitivity(DEParm* parm) {
  if (!parm) return 1.0f;
  const int code = parm->TypeCode();
  // Both the type code and the class must fit. A channel with code 4, 5 or 6 that is not a
  // DETranParm falls through to the ordinary tracking scale.
  if (code == 4 || code == 5 || code == 6) {
    if (auto* tran = dynamic_cast<DETranParm*>(parm)) return tran->GetTrackingScaleMultiplier();
  }
  // Preset to 1, which is the result if GetTrackingScale leaves the value untouched.
  float value = 1.0f;
  parm->GetTrackingScale(&value);
  return value;
}

void SetDravoParmSensitivity(DEParm* parm, const float& value) {
  if (!parm) return;
  // The same choice as in GetDravoParmSensitivity. The two must stay alike, or a value set here
  // would be read back from a different place.
  const int code = parm->TypeCode();
  if (code == 4 || code == 5 || code == 6) {
    if (auto* tran = dynamic_cast<DETranParm*>(parm)) {
      tran->SetTrackingScaleMultiplier(value);
      return;
    }
  }
  parm->SetTrackingScale(value);
}

// --- genitals option ------------------------------------------------------------------

void DEScene::DisableGenitalCmd(unsigned char disable) {
  fDisableGenitals = disable;
  // Disabling hides at once. Enabling only clears the flag and shows nothing by itself; that takes
  // a separate SetGenitalia call.
  if (disable) SetGenitalia(false);
}

namespace {

void SetGeomChannel(DEParm* parm, float v) {
  // Keys and initial value are both set, so neither keeps the old choice. Interpolate comes last,
  // once the keys hold the new value.
  parm->SetValueAllKeys(v);
  parm->SetInitValue(v, false);
  parm->Interpolate();
}

}  // namespace

// Works through the figures by making each one current in turn, because the actor look-ups by
// internal name take no figure argument. The current figure and the current scene are borrowed for
// the walk and put back afterwards.
void DEScene::SetGenitalia(unsigned char show) {
  DEFigure* remembered = fCurrentFigure;
  // The geometry channels run the other way from the argument: 0 when showing, 1 when hiding.
  const float v = show ? 0.0f : 1.0f;
  DEScene* previous = msCurrentScene;
  msCurrentScene = this;
  for (long i = 0; i < NumFigures(); ++i) {
    DEFigure* figure = FigureAt(i);
    SetCurrentFigure(figure);
    DEActor3D* hip = GetActorByInternalName("hip");
    // The look-up may return an actor of another figure; the comparison keeps that one from being
    // changed on this figure's turn.
    if (hip && hip->Figure() == figure)
      if (DEParm* geom = hip->FindParmByCode(43)) SetGeomChannel(geom, v);
    DEActor3D* chest = GetActorByInternalName("chest");
    if (chest && chest->NumAltGeoms() > 0 && chest->Figure() == figure) {
      DEParm* geom = chest->FindParmByCode(43);
      const ALTERNATE_ACTOR_GEOM* first = chest->AltGeomAt(1);
      // The chest is switched only when this alternate geometry is the one named "no_nipples". A
      // chest whose alternate has another name keeps its setting.
      if (geom && first && strcmp(first->name, "no_nipples") == 0) SetGeomChannel(geom, v);
    }
    DEActor3D* genital = GetActorByInternalName("genital");
    if (genital && genital->Figure() == figure) genital->SetOnOff(show != 0, true, true);
  }
  // The figure is restored while this scene is still the current one, the scene after it. The
  // handler is told last and once, so it sees the restored selection and all figures done.
  SetCurrentFigure(remembered);
  msCurrentScene = previous;
  NotifyHandler(1072, nullptr);
}

// --- settings -------------------------------------------------------------------------------

bool DEScene::SetLibPreviewsEnabled(bool on) { return std::exchange(fLibPreviewsEnabled, on); }

// The setters built on std::exchange return the previous value, so a caller can change a setting
// for a while and then put it back.
bool DEScene::SetClearFigKeysAsk(bool on) { return std::exchange(fClearFigKeysAsk, on); }

bool DEScene::SetAddNewMtlsAsk(bool on) { return std::exchange(fAddNewMtlsAsk, on); }

bool DEScene::SetSaveAsSmartPropAsk(bool on) { return std::exchange(fSaveAsSmartPropAsk, on); }

int DEScene::SetClearFigKeysResponse(int response) { return std::exchange(fClearFigKeysResponse, response); }

int DEScene::SetAddNewMtlsResponse(int response) { return std::exchange(fAddNewMtlsResponse, response); }

// Asks the user at most once for as long as fAddNewMtlsAsked stays set. A no clears
// fAddNewMtlsYes, so later calls stop at the first test; a yes leaves it set, and they return at
// the second.
bool DEScene::MayAddNewMaterial() {
  if (!fAddNewMtlsYes) return false;
  if (fAddNewMtlsAsked) return true;
  // With asking turned off, the stored response decides without a prompt. A prompted answer
  // replaces the stored one.
  int answer = fAddNewMtlsResponse;
  if (fAddNewMtlsAsk) {
    answer = BError::SimpleYesNo(83, 44);
    SetAddNewMtlsResponse(answer);
  }
  fAddNewMtlsYes = answer == BError::kResponseYesOk;
  fAddNewMtlsAsked = true;
  return fAddNewMtlsYes;
}

int DEScene::SetSaveAsSmartPropResponse(int response) { return std::exchange(fSaveAsSmartPropResponse, response); }

void DEScene::SelectMaterial(MEMaterial* material) {
  // Selecting a material means selecting its layer 0; null clears the selection.
  fSelectedMaterialLayer = material ? material->Layer(0) : nullptr;
}

void DEScene::SelectMaterialLayer(MEMaterialLayer* layer) { fSelectedMaterialLayer = layer; }

// --- startup script ----------------------------------------------------------------------------

void DEScene::SetPythonStartupScript(int kind, char* text, const BPath* path, const char* argument) {
  fStartupScriptKind = kind;
  // Script text is not supported: only a script file is kept.
  if (text)
    PB_CallAssert_(__FILE__, __LINE__);
  else
    fStartupScriptIsText = false;
  fStartupScriptPath = path ? path->GetFullPath() : "";
  // Kept apart from the path text, because a null path is stored as an empty string.
  fHasStartupScript = path != nullptr;
  fStartupScriptArgs = argument ? argument : "";
}

// --- auto-save folder ----------------------------------------------------------------------------

bool DEScene::DMDPathMatchesAutoSave(const char* path) {
  if (!fDocumentPath || !path) return false;
  const std::string folder = std::string(fDocumentPath->GetFullPath()) + smAutoSaveFolderSuffix.c_str();
  const std::string pattern = folder + "/" + smAutoSaveDatePattern.c_str();
  return BString(path).Matches(pattern.c_str());
}

namespace {

// Folder and file name of a path, split at its last '/'.
void SplitPath(const char* path, std::string& folder, std::string& file) {
  const std::string s(path ? path : "");
  // /a/b.x splits into /a and b.x, the slash belonging to neither. Without a slash the folder is
  // empty and the whole text is the file name.
  const size_t slash = s.rfind('/');
  folder = slash == std::string::npos ? std::string() : s.substr(0, slash);
  file = slash == std::string::npos ? s : s.substr(slash + 1);
}

}  // namespace

// A conflict is a listed file with the same name in a different folder, ignoring case in both.
// Saving /a/run.x conflicts with /b/Run.x but not with /A/run.x, which counts as the same folder.
// Copies in this document's dated auto-save folders are exempt.
bool DEScene::SaveNameHasDmdConflicts(const char* name) {
  std::string folder, file;
  SplitPath(name, folder, file);
  DEMorphReaderManager* manager = DEMorphReaderManager::Inst();
  // Without a manager there are no names to compare with, so no conflict is reported.
  if (!manager) return false;
  BArrayString paths;
  manager->GetDMDFileNames(paths);
  for (size_t i = 0; i < paths.GetSize(); ++i) {
    std::string openFolder, openFile;
    SplitPath(paths[i].c_str(), openFolder, openFile);
    if (strcasecmp(openFile.c_str(), file.c_str()) == 0 && strcasecmp(openFolder.c_str(), folder.c_str()) != 0 &&
        !DMDPathMatchesAutoSave(openFolder.c_str()))
      return true;
  }
  return false;
}

// --- modes -------------------------------------------------------------------------------------------

void DEScene::SetFittingModeOn(bool on) { smFittingModeOn = on; }

// Only ever clears the int, so the caller must set it to nonzero before the walk. After an empty
// walk it still says that all are on.
void figuresAllOn(void* figure, void* all) {
  if (figure && all && !static_cast<DEFigure*>(figure)->DisplayOn()) *static_cast<int*>(all) = 0;
}

// Adds to what is already there; the caller sets the int to zero before the walk.
void figuresCountOn(void* figure, void* count) {
  if (figure && count && static_cast<DEFigure*>(figure)->DisplayOn()) ++*static_cast<int*>(count);
}

void figureResolveInky(void* figure) {
  if (figure) static_cast<DEFigure*>(figure)->ResolveInkyChains(nullptr);
}

void actorAddToList(void* actor, void* list) {
  // The casts from void* are unchecked: the caller must pass exactly a DEActor3D* and a
  // BDynamicArray<DEActor3D*>*.
  if (actor && list) static_cast<BDynamicArray<DEActor3D*>*>(list)->Append(static_cast<DEActor3D*>(actor));
}

void actorSetParent(void* actor, void* parent) {
  // Only the actor is tested. A null parent is passed on to SetParentByActor, where the procedures
  // above skip a null second argument.
  if (actor)
    static_cast<DEActor3D*>(actor)->SetParentByActor(static_cast<DEActor3D*>(parent), true, false, false, nullptr,
                                                     false, false, false, -1);
}
