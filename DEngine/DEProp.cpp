// Props: the base of every special prop.
#include "DEProp.h"

#include <string>

#include "BDravoPath.h"
#include "BError.h"
#include "DEParm.h"
#include "DEScene.h"
#include "GEOM_OBJ.h"
#include "MEMaterial.h"
#include "XMLStringRes.h"
#include <sys/stat.h>
#include "DEParser.h"

void DEProp::IProp() {
  IActor3D();
  // Set after IActor3D, so these two values stand whatever the actor initialisation leaves in the
  // flags.
  SetFlag(kFlagOwnMaterials, true);
  SetFlag(kFlagSmartParent, false);
}

// Only the first "%s" is replaced, by plain text search, so percent signs in the path stay as they
// are. A localised text without "%s" gets a space and the path at its end, and a null path counts
// as empty.
std::string DEMissingGeometryText(const char* path) {
  BString format;
  DEParser::GetMacOrWinIndBString(format, 1031, 37);
  std::string text(format.empty() ? "The file %s could not be read." : format.c_str());
  const size_t at = text.find("%s");
  const std::string name(path ? path : "");
  if (at != std::string::npos)
    text.replace(at, 2, name);
  else
    text += " " + name;
  return text;
}

void DEShowMissingGeometryWarning(const char* path) { bWarning(DEMissingGeometryText(path).c_str()); }

// With the root "/Apps/Dravo/", ":Runtime:geometries:a.obj" becomes
// "/Apps/Dravo/Runtime/geometries/a.obj". Leading colons go first, since each would otherwise turn
// into an extra slash. An empty root leaves the path relative.
BString DEContentGeometryPath(const char* colonPath) {
  std::string relative(colonPath ? colonPath : "");
  while (!relative.empty() && relative.front() == ':') relative.erase(0, 1);
  for (char& c : relative)
    if (c == ':') c = '/';
  std::string root(BDravoPath::DravoRootPathStr().c_str());
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return BString((root.empty() ? relative : root + "/" + relative).c_str());
}

GEOM* DEReadContentGeometry(const char* colonPath) {
  const BString path = DEContentGeometryPath(colonPath);
  struct stat info;
  // A missing path or a folder ends here with null, so the reader is only given regular files.
  if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  return GEOM_ReadWavefront(path.c_str(), nullptr);
}

void DEAddPlacingParms(DEActor3D* actor, const DEPlacingParmRow* rows, size_t count) {
  if (!actor || !rows) return;
  static const char* const kFallback[15] = {"", "", "", "", "", "Scale", "xScale", "yScale", "zScale",
                                            "xRotate", "yRotate", "zRotate", "xTran", "yTran", "zTran"};
  for (size_t i = 0; i < count; ++i) {
    const DEPlacingParmRow& r = rows[i];
    // The row's id picks the class to create. A row whose object is not a channel is skipped, so
    // the actor can gain fewer than count channels.
    DEParm* p = dynamic_cast<DEParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(r.id), actor->Scene(), nullptr));
    if (!p) continue;
    // The table is indexed by string entry, not channel code: entry 10 gives "yRotate". The range
    // test keeps other entries from reading outside its 15 names.
    const char* fallback = r.entry >= 0 && r.entry < 15 ? kFallback[r.entry] : "";
    const BString name = XMLStringResGetLocStr(1028, static_cast<short>(r.entry), fallback);
    p->IParm(name.c_str(), 1, r.code, actor, 0);
    p->SetValueAllKeys(r.value);
    // Scales keep a small positive minimum.
    if (r.code >= 7 && r.code <= 10) p->SetMinValue(r.minimum);
    p->SetInitValue(r.value, false);
    p->SetTrackingScale(r.tracking);
    p->SetInitTrackingScale(r.tracking);
    actor->AddParm(p, false);
  }
}

void DEAddStandardPlacingParms(DEActor3D* actor) {
  // Row order is channel order, so Y rotation (code 2) comes before X (code 1). The zero minimum
  // of the rotation and translation rows is never applied, as their codes 1 to 6 lie outside 7 to
  // 10.
  static const DEPlacingParmRow kRows[10] = {{55, 10, 5, 1, 0.004f, 0.001f}, {64, 7, 6, 1, 0.004f, 0.001f},
                                             {65, 8, 7, 1, 0.004f, 0.001f},  {66, 9, 8, 1, 0.004f, 0.001f},
                                             {68, 2, 10, 0, 1, 0},           {67, 1, 9, 0, 1, 0},
                                             {69, 3, 11, 0, 1, 0},           {73, 4, 12, 0, 0.002f, 0},
                                             {74, 5, 13, 0, 0.002f, 0},      {75, 6, 14, 0, 0.002f, 0}};
  DEAddPlacingParms(actor, kRows, 10);
}

void DEOwnMeshBox(const DEActor3D* actor, float box[6]) {
  DEMeshBox(actor ? (actor->Geom() ? actor->Geom() : actor->TrackingGeom()) : nullptr, box);
}

GEOM* DELoadHelperGeometry(DEActor3D* prop, const char* colonPath, bool asAlert) {
  if (!prop) return nullptr;
  // The old geometry goes before the read, so a failed load leaves the prop without a mesh rather
  // than with the previous one.
  prop->SetGeom(nullptr, nullptr, false, nullptr);
  GEOM* geom = DEReadContentGeometry(colonPath);
  if (!geom) {
    const std::string text = DEMissingGeometryText(DEContentGeometryPath(colonPath).c_str());
    if (asAlert)
      BError::Show(BError::kWarning, 0, text.c_str());
    else
      bWarning(text.c_str());
  }
  prop->SetGeom(geom, nullptr, true, nullptr);
  // Records the colon path as given, not the resolved one, which keeps the install folder out of
  // the stored name.
  if (prop->Geom()) prop->SetStorageInfo(6, 0, nullptr, colonPath);
  return prop->Geom();
}

void DEColourPreviewMaterials(DEActor3D* prop, const DEPreviewColour* colours, size_t count) {
  // The pointer tests sit in the loop condition, so a null prop or table simply means no passes.
  for (size_t i = 0; prop && colours && i < count; ++i)
    if (MEMaterial* m = prop->FindMaterial(colours[i].material)) {
      const float* kd = colours[i].kd;
      const float* ks = colours[i].ks;
      m->fKdColor = MEMaterialColor4(kd[0], kd[1], kd[2], kd[3]);
      m->fKsColor = MEMaterialColor4(ks[0], ks[1], ks[2], ks[3]);
    }
}
