// The measurement base: glued points, the value and its text in the user's
// length unit, the generated geometry and its materials, the extension-line
// scale channel and the measurement's block in scene files.
#include "DEMeasurement.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "BFile.h"
#include "BPath.h"
#include "BPixMap.h"
#include "DECamera.h"
#include "DEFigure.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DEKesmireInterface.h"
#include "DEMeasuringModeData.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "DEUniverse.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "GEOM_Elements.h"
#include "GEOM_Measure.h"
#include "GEOM_Normals.h"
#include "GEOM_Primitives.h"
#include "GEOM_UniMesh.h"
#include "MEFTFace.h"
#include "MEMaterial.h"
#include "XMLStringRes.h"

const char* const kMeasurementFontName = "Y14.5M-2009";

namespace {

// The technical-drawing font is not available here; DejaVu Sans (Debian's
// fonts-dejavu-core, which has the degree sign) stands in under its name.
const char* const kStandInFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

}  // namespace

namespace {

// The stand-in face registered here, let go of at exit unless the face list
// was torn down first.
struct StandInFace {
  ~StandInFace() {
    for (long i = 0; face && i < MEFTFace::smFaces.GetCount(); ++i)
      if (MEFTFace::smFaces[i] == face) {
        delete face;
        MEFTFace::smFaces[i] = nullptr;
      }
  }
  MEFTFace* face = nullptr;
};

}  // namespace

// Looks the face up by name first, so a face already registered under the font name wins and the
// file is touched only when there is none. Returns null when the font file is missing, so callers
// must cope with having no face.
MEFTFace* DEMeasurementFontFace() {
  if (MEFTFace* face = MEFTFace::GetFaceByName(kMeasurementFontName)) return face;
  BPath file(kStandInFontFile, BPath::kPosixPath);
  if (!file.FileExists()) return nullptr;
  // Being a function static, this holder comes into being only once the file has been found, and
  // its destructor then runs at program exit.
  static StandInFace standIn;
  standIn.face = MEFTFace::RegisterFace(kMeasurementFontName, file);
  return standIn.face;
}

// Works as a table lookup by the preference's unit number. The suffix becomes part of the printf
// format itself, so it must not contain a percent sign. Unit 1 with units gives "%.1f in"; without
// them, "%.1f".
BString DravoFormatStrForCurrentUnits(bool withUnits) {
  static const struct {
    const char* format;
    const char* suffix;
  } kUnits[] = {{"%.3f", ""}, {"%.1f", " in"}, {"%.2f", " ft"}, {"%.0f", " mm"}, {"%.1f", " cm"}, {"%.2f", " m"}};
  const int unit = gDravoPrefs.lengthUnit;
  // A unit number outside the table gets a plain three-decimal format, with no suffix even when
  // units were asked for.
  if (unit < 0 || unit > 5) return BString("%.3f");
  BString format(kUnits[unit].format);
  if (withUnits) format += kUnits[unit].suffix;
  return format;
}

// Multiplies by the preferences' scale first and rounds only in the formatting. If the scaled
// value is 12.34 and the unit is 1, the text is "12.3 in".
BString DravoDistInCurrentUnitsStr(float value, bool withUnits) {
  const BString format = DravoFormatStrForCurrentUnits(withUnits);
  char text[128];
  // The format comes from the table above, never from outside.
  snprintf(text, sizeof text, format.c_str(), static_cast<double>(value * gDravoPrefs.unitScale));
  return BString(text);
}

// --- anthropometric link ---

void DEMeasurementAnthroInfo::SetFigure(DEFigure* f) {
  // Setting the same figure again must do nothing, otherwise the dependency would be taken off and
  // registered anew for no change.
  if (figure == f) return;
  if (figure) figure->RemoveDependent(this);
  figure = f;
  if (figure) figure->AddDependent(this);
}

// Called while the provider is going away, so the pointer is just cleared and RemoveDependent is
// not called on it. Without this, the destructor's SetFigure(nullptr) would reach a deleted
// figure.
void DEMeasurementAnthroInfo::DeletingProvider(BDependentProvider* provider) {
  if (figure && provider == static_cast<BDependentProvider*>(figure)) figure = nullptr;
  BDependentProvider::DeletingProvider(provider);
}

// --- construction ---

DEMeasurement::DEMeasurement(ID id, DEScene* scene, DESceneObjectHandler* handler)
    : DEProp(id, scene, handler), fPoints(8, 4), fDatabaseDelegate(new DEMeasurementDatabaseDelegate) {
  SetFlag(kFlagCastsShadows, true);
}

DEMeasurement::~DEMeasurement() {
  DestroyComponentData();
  fPoints.Resize(0, false);
}

void DEMeasurement::IMeasurement() {
  IProp();
  SetFlag(kFlagOwnMaterials, true);
  // Measurements are helpers: the renderers do not shade them.
  SetFlag(kFlagCastsShadows, false);
}

// Puts the settings back to their defaults but leaves the points, the built components, the glyph
// text and the figure link alone. The scale channel is only forgotten here, not taken out of the
// actor's list.
void DEMeasurement::Init() {
  fAlignment = 0;
  fExtLineScaleParm = nullptr;
  fCalloutStyle = 0;
  fTextWidth = 0.0f;
  fShowUnits = true;
  fLineIter = -1;
  // A negative index means no run is under way: IterDisplayVert returns false until
  // ResetDisplayVertIter sets it to 0.
  fVertIter = -1;
  fDatabaseDelegate.reset(new DEMeasurementDatabaseDelegate);
  SetFlag(kFlagCastsShadows, true);
  fCustomRendered = false;
}

// Copies settings and points, but not the scale channel, the figure link or the generated
// components. The channel pointer must stay behind because ExtLineScaleParm accepts only a channel
// found in this actor's own list.
void DEMeasurement::CopyMeasurementInternals(DEMeasurement* src) {
  if (!src || src == this) return;
  fAlignment = src->fAlignment;
  fCalloutStyle = src->fCalloutStyle;
  fTextWidth = src->fTextWidth;
  fShowUnits = src->fShowUnits;
  fLineIter = src->fLineIter;
  fVertIter = src->fVertIter;
  // The delegate is held by a unique_ptr and belongs to one measurement, so the copy gets a fresh
  // one.
  fDatabaseDelegate.reset(new DEMeasurementDatabaseDelegate);
  if (fPoints.GetCapacity() < src->fPoints.GetCount()) fPoints.Resize(src->fPoints.GetCount(), true);
  fPoints = src->fPoints;
  SetOnOff(src->GetOnOff(), true, true);
}

void DEMeasurement::OnChangeValue(float v) {
  if (fDatabaseDelegate) fDatabaseDelegate->OnChangeValue(v);
}

// --- points ---

DEGluePoint* DEMeasurement::Point(int i) {
  if (i < 0 || i >= fPoints.GetCount()) return nullptr;
  return &fPoints[i];
}

int DEMeasurement::AddPoint(const DEGluePoint& p) {
  if (!CanAddMorePoints()) return -1;
  fPoints.Append(p);
  return static_cast<int>(fPoints.GetCount() - 1);
}

bool DEMeasurement::RemovePoint(int i) { return fPoints.Remove(i); }

void DEMeasurement::UpdateScreenVerts() {
  for (long i = 0; i < fPoints.GetCount(); ++i) fPoints[i].UpdateScreenVert();
}

// The first match in list order wins, so where points overlap on the screen the lowest index is
// reported. On a miss index is set to -1, overwriting whatever the caller had there.
bool DEMeasurement::PointForScreenPos(int x, int y, long& index) {
  for (long i = 0; i < fPoints.GetCount(); ++i)
    if (fPoints[i].ScreenPosIsOver(x, y)) {
      index = i;
      return true;
    }
  index = -1;
  return false;
}

bool DEMeasurement::PointPosition(long i, VERTEX* out) {
  DEGluePoint* p = Point(static_cast<int>(i));
  return p && p->GetWSVert(out);
}

// --- value and text ---

float DEMeasurement::Value() {
  double sum = 0.0;
  for (long i = 1; i < NumPoints(); ++i) {
    VERTEX a, b;
    // A missing position drops both segments that touch it; its neighbours are not joined
    // directly. With point 1 of three missing, the sum is 0.
    if (!PointPosition(i - 1, &a) || !PointPosition(i, &b)) continue;
    double d[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    if (fAlignment >= 1 && fAlignment <= 3)
      for (int k = 0; k < 3; ++k)
        if (k != fAlignment - 1) d[k] = 0.0;
    sum += std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  }
  return static_cast<float>(sum);
}

BString DEMeasurement::DisplayInfoString(bool withUnits) {
  BString text(GetName());
  text += ": ";
  text += DravoDistInCurrentUnitsStr(Value(), withUnits);
  return text;
}

BString DEMeasurement::BuildGlyphString() { return DravoDistInCurrentUnitsStr(Value(), fShowUnits); }

// --- display iteration ---

bool DEMeasurement::IterDisplayVert(VERTEX& v) {
  if (NumPoints() <= 1 || fVertIter < 0 || fVertIter >= NumPoints()) return false;
  // A position that cannot be worked out ends the run here, and the index does not advance, so a
  // repeated call tries the same point again.
  if (!PointPosition(fVertIter, &v)) return false;
  ++fVertIter;
  return true;
}

bool DEMeasurement::IterDisplayLine(VERTEX& a, VERTEX& b) {
  // Advances before use, because a reset leaves the index at 0 and a line needs the point before
  // it. With three points the calls give 0-1, then 1-2, then false. Unlike the vertex run, the
  // index has moved on even when a position is missing.
  ++fLineIter;
  if (fLineIter < 1 || fLineIter >= NumPoints()) return false;
  return PointPosition(fLineIter - 1, &a) && PointPosition(fLineIter, &b);
}

bool DEMeasurement::IterDisplaySet(int& i) {
  if (fSetIter < 0 || fSetIter >= NumPoints()) return false;
  i = static_cast<int>(fSetIter++);
  return true;
}

// The geometry has to be brought up to date before the scene's handler is notified, so that
// whatever it redraws shows the current points.
void DEMeasurement::UpdateAndRedraw() {
  UpdateGeomFromPoints(false);
  ApplyParmsAsNeccessary();
  if (Scene()) Scene()->NotifyHandler(1032, nullptr);
}

// --- extension-line scale channel ---

DEParm* DEMeasurement::AddExtLineScaleParm() {
  DEParm* p = static_cast<DEParm*>(DEScene::CreateObject(static_cast<ID>(111), nullptr, nullptr));
  if (!p) return nullptr;
  p->IParm("ExtensionLineScale", 1, 65, this, 0);
  p->SetName(XMLStringResGetLocStr(73, 120, "Extension Line Scale").c_str());
  p->SetValueAllKeys(0.3f);
  p->SetInitValue(0.3f, false);
  p->SetTrackingScale(0.001f);
  // With this step a drag of 100 in x adds 0.1, taking the scale from 0.3 to 0.4.
  p->SetInitTrackingScale(0.001f);
  AddParm(p, false);
  fExtLineScaleParm = p;
  return p;
}

// Only compares addresses, so a remembered channel that has left the list is never dereferenced.
DEParm* DEMeasurement::ExtLineScaleParm() {
  if (!fExtLineScaleParm) return nullptr;
  // The channel belongs to the actor's list; one taken out of it is not used.
  for (long i = 0; i < NumParms(); ++i)
    if (fParms.GetAt(static_cast<int>(i)) == fExtLineScaleParm) return fExtLineScaleParm;
  return nullptr;
}

// Reads as 0 when there is no channel, which callers cannot tell from a channel set to 0.
float DEMeasurement::ExtVectScale() {
  DEParm* p = ExtLineScaleParm();
  if (!p) return 0.0f;
  float v = 0.0f;
  p->GetValue(&v);
  return v;
}

void DEMeasurement::SetExtVectScale(float v) {
  DEParm* p = ExtLineScaleParm();
  if (!p) return;
  // The earlier state is kept and put back, so a caller that had already switched value operations
  // off still has them off afterwards.
  const bool saved = SkipParmValueOps();
  SetSkipParmValueOps(true);
  p->SetValue(v);
  SetSkipParmValueOps(saved);
}

// The handle index and the vertical movement are ignored: dragging any handle sideways changes the
// one shared scale. The redraw happens even without a channel.
void DEMeasurement::OnDragAdjustmentPoint(long, int dx, int) {
  DEParm* p = ExtLineScaleParm();
  if (p) {
    float tracking = 0.0f;
    p->GetTrackingScale(&tracking);
    SetExtVectScale(ExtVectScale() + static_cast<float>(dx) * tracking);
  }
  UpdateAndRedraw();
}

// --- materials ---

namespace {

struct PreviewColours {
  MEMaterialColor4 first, diffuse, specular, ambient;
};

const PreviewColours kGreen = {{0, 1, 0, 1}, {0, 1, 0, 1}, {0, 1, 0, 0}, {0, 1, 0, 1}};
const PreviewColours kOrange = {{1, 0.5f, 0, 1}, {1, 0.5f, 0, 1}, {1, 0.5f, 0, 0}, {1, 0.5f, 0, 1}};
const PreviewColours kBlack = {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 1}};

// Links the mesh's materials (only the one named `only`, when given) to the
// actor's own ones; a material the actor does not have yet is made with
// the colours.
void SetupMaterials(DEActor3D* actor, GEOM* geom, const char* only, const PreviewColours& c, bool mark) {
  if (!geom) return;
  for (long i = 0; i < geom->NumMaterials(); ++i) {
    BGeomMaterial* gm = geom->Material(i);
    if (!gm || (only && strcmp(gm->Name(), only) != 0)) continue;
    MEMaterial* me = nullptr;
    // A material the actor already has is linked as it stands and its colours are not touched, so
    // changes made to it survive a rebuild of the mesh.
    if (actor->FindMaterial(gm, &me) && me) {
      gm->fMtl = me;
      continue;
    }
    actor->AddMaterial(gm);
    me = static_cast<MEMaterial*>(gm->fMtl);
    // The link is read back from the mesh material after AddMaterial; if none was set, there is
    // nothing to colour.
    if (!me) continue;
    me->fDisplayColor = c.first;
    me->fKdColor = c.diffuse;
    me->fKsColor = c.specular;
    me->fKaColor = c.ambient;
    if (mark) me->fFlags |= 0x20;
    DEScene* scene = actor->Scene();
    // Has to come after the colours are assigned, since the shader tree is updated from this
    // material.
    if (scene && scene->fKesmire) scene->fKesmire->UpdateShaderTreeFromDravoMtl(me, false, actor);
  }
}

}  // namespace

// A null name means every material of the mesh is set up, whereas the point and handle versions
// touch only the material with their own name.
void DEMeasurement::SetupDefaultMaterial(GEOM* g) { SetupMaterials(this, g, nullptr, kGreen, true); }
void DEMeasurement::SetupPointMaterial(GEOM* g) { SetupMaterials(this, g, "Points", kGreen, false); }
void DEMeasurement::SetupAdjustPointMaterial(GEOM* g) { SetupMaterials(this, g, "AdjustPoints", kOrange, false); }
void DEMeasurement::SetupTextBGMaterial(GEOM* g) { SetupMaterials(this, g, nullptr, kBlack, false); }

// --- generated geometry ---

void DEMeasurement::DestroyComponentData() { fComponents.clear(); }

// The plain case has no extra parts, so the line mesh itself becomes the geometry. Overrides may
// be handed a null base, as happens for kinds that report no display vertices.
void DEMeasurement::BuildAndMergeComponents(GEOM* base) { AdoptGeom(base); }

void DEMeasurement::AdoptGeom(GEOM* geom) {
  // A rebuild has let go of the old mesh already; the update that follows
  // refreshes what depends on the new one (bounds, edge lists) once.
  if (!fGeom) {
    fGeom = geom;
    return;
  }
  SetGeom(geom, nullptr, false, nullptr);
}

// Builds topology only: vertex positions are filled in by UpdateGeomFromPoints, which calls this
// and then walks the vertex iterator. Three points give 3 vertices, 3 sets and one line element of
// length 3. A circle of 360 segments has 360 vertices but 361 sets, the extra one closing the
// loop.
void DEMeasurement::BuildGeomFromPoints() {
  // Remembers the mode this mesh was built for, so that the next update rebuilds it even if the
  // global mode has been switched off by then.
  fCustomRendered = gCustomRendered != 0;
  // Lets go of the old mesh first, which is what sends AdoptGeom down its short path for the new
  // one.
  SetGeom(nullptr, nullptr, false, nullptr);
  GEOM* base = nullptr;
  const long nv = NumDisplayVerts();
  const long ns = nv >= 2 ? NumDisplaySets() : 0;
  if (nv >= 2 && ns >= 2) {
    base = GEOM_Alloc();
    if (base) {
      base->numbVerts = nv;
      base->numbSets = ns;
      base->numbElems = 1;
      // A result other than 0 means the arrays were not allocated; the half-made mesh is dropped
      // and the build goes on with a null base.
      if (GEOM_AllocMembers(base) != 0) {
        GEOM_Free(base);
        base = nullptr;
      }
    }
    if (base) {
      ResetDisplaySetsIter();
      for (long k = 0; k < ns; ++k) {
        int i = 0;
        if (!IterDisplaySet(i)) break;
        // An index outside the vertex array is replaced by 0, so no set can point past the end.
        base->sets[k] = i >= 0 && i < nv ? i : 0;
      }
      ELEMENT* el = base->ElemAt(0);
      el->start = 0;
      const long length = DisplayElemLength();
      // The element may not claim more sets than were allocated, even if an override of
      // DisplayElemLength reports more.
      el->numbSets = length < ns ? length : ns;
      el->type = GEOM_ELEM_LINE;
      GEOM_MakeDefaultMaterial(base);
      SetupDefaultMaterial(base);
    }
  }
  BuildAndMergeComponents(base);
  if (Geom()) GEOM_VerifyAndFix(Geom());
}

// Runs in a fixed order: rebuild if needed, base vertices, component vertices, the solid form in
// custom rendering, then centre of mass and edge lists. Each later step reads the positions
// written by the earlier ones.
void DEMeasurement::UpdateGeomFromPoints(bool force) {
  const BString text = BuildGlyphString();
  // A changed text needs new glyph geometry, while moved points alone only need new positions. The
  // remembered custom flag also forces a rebuild, because the last update replaced the line mesh
  // with a merged solid whose vertices no longer match the iterator.
  const bool rebuild = gCustomRendered || fCustomRendered || force || strcmp(text.c_str(), fGlyphText.c_str()) != 0;
  if (rebuild) BuildGeomFromPoints();
  if (GEOM* g = Geom()) {
    g->mutex.Lock();
    ResetDisplayVertIter();
    VERTEX v;
    // Both limits matter: the mesh may hold component vertices beyond the base ones, and the
    // iterator may stop early at a missing position. Vertices not reached keep their old values.
    for (long k = 0; k < g->numbVerts && IterDisplayVert(v); ++k) g->verts[k] = v;
    g->mutex.Unlock();
  }
  UpdateComponentVerts();
  if (fCustomRendered && Geom()) {
    // Lines have no surface to render: they get a thin solid around them,
    // and every glued point and adjustment handle a small cube.
    GEOM* g = Geom();
    GEOM* solid = nullptr;
    g->mutex.Lock();
    GEOM_ExtrudePyramidal(g, 0.0035f, 0.0035f, 4, false, true, &solid, false, true);
    g->mutex.Unlock();
    std::vector<GEOM*> meshes;
    if (solid) meshes.push_back(solid);
    // The line mesh is merged in along with its solid, so the lines remain part of the result.
    meshes.push_back(g);
    std::vector<GEOM*> cubes;
    auto cube = [&](VERTEX at, const char* material) {
      GEOM* c = GEOM_Cube(at, 0.007f);
      if (!c) return;
      GEOM_AddMaterialName(c, material);
      if (strcmp(material, "Points") == 0)
        SetupPointMaterial(c);
      else
        SetupAdjustPointMaterial(c);
      cubes.push_back(c);
      meshes.push_back(c);
    };
    for (long i = 0; i < NumPoints(); ++i) {
      VERTEX p;
      if (PointPosition(i, &p)) cube(p, "Points");
    }
    for (long i = 0; i < NumAdjustmentPoints(); ++i) cube(AdjustmentPoint(i), "AdjustPoints");
    GEOM* merged = nullptr;
    const long result = GEOM_CreateUniMesh(static_cast<long>(meshes.size()), meshes.data(), &merged, nullptr,
                                           nullptr, nullptr, nullptr, 0, 1);
    if (merged && (result == 0 || result == 1 || result == 2)) {
      // Replaces the line mesh as the actor's geometry, so g must not be used after this point. If
      // the merge fails, the line mesh simply stays in place.
      SetGeom(merged, nullptr, false, nullptr);
    } else if (merged) {
      GEOM_Free(merged);
    }
    // The cubes and the solid are only inputs to the merge and are still owned here, whatever its
    // result. The line mesh is not freed with them because it belongs to the actor.
    for (GEOM* c : cubes) GEOM_Free(c);
    if (solid) GEOM_Free(solid);
  }
  if (GEOM* g = Geom()) {
    float mn[3], mx[3], c[3];
    GEOM_Stats(g, &mn[0], &mn[1], &mn[2], &mx[0], &mx[1], &mx[2], &c[0], &c[1], &c[2]);
    SetLocalCenterOfMass(c[0], c[1], c[2]);
  }
  // Builds the edge lists again as well (those of a rebuilt mesh too).
  UpdateChangedGeom(true, true, nullptr);
  if (fCustomRendered && Geom() && DList()) {
    // Comes before the back-face step, which reads the display list's polygon normals.
    RecalcVertexNormals(Geom(), DList(), false);
    // The solid form is rendered from the current camera: its back faces
    // are the ones turned away from that camera.
    DECamera* camera = Scene() ? Scene()->fCurrentCamera : nullptr;
    if (camera && DList()->pnormals) GEOM_SetBackfacingFromView(Geom(), DList()->pnormals, camera->CamWorldMat());
  }
}

// Takes over base and all the parts, and leaves the list empty on either path. On success the
// inputs are freed and the merged mesh is adopted; on failure the parts are freed and base alone
// is adopted, so the measurement keeps its lines but loses the parts.
void DEMeasurement::MergeParts(GEOM* base, std::vector<GEOM*>& parts) {
  std::vector<GEOM*> meshes;
  if (base) meshes.push_back(base);
  for (GEOM* p : parts)
    if (p) meshes.push_back(p);
  GEOM* merged = nullptr;
  // With nothing to merge, -2 stands for failure and leads to a null mesh being adopted.
  const long result = meshes.empty() ? -2
                                     : GEOM_CreateUniMesh(static_cast<long>(meshes.size()), meshes.data(), &merged,
                                                          nullptr, nullptr, nullptr, nullptr, 0, 1);
  if (!merged || !(result == 0 || result == 1 || result == 2)) {
    if (merged) GEOM_Free(merged);
    for (GEOM* p : parts) GEOM_Free(p);
    parts.clear();
    AdoptGeom(base);
    return;
  }
  for (GEOM* m : meshes) GEOM_Free(m);
  parts.clear();
  AdoptGeom(merged);
}

// --- scene ---

DEMeasurement* DEMeasurement::NewOfSameKind(int type) {
  DEScene* scene = Scene() ? Scene() : DEScene::msCurrentScene;
  DEMeasuringModeData* data = scene ? scene->MeasuringModeData() : nullptr;
  DEMeasurement* m =
      data ? data->CreateNewMeasurement(static_cast<E_MeasurementType>(type), GetInternalName(), nullptr) : nullptr;
  if (m) m->CopyMeasurementInternals(this);
  return m;
}

bool DEMeasurement::InMeasuringMode2() const { return Scene() && Scene()->MeasuringMode() == 2; }

// Makes this the current measurement before the ordinary selection runs. One that is not in the
// current scene's list is still selected, but the current measurement stays as it was.
void DEMeasurement::Select() {
  DEScene* current = DEScene::msCurrentScene;
  if (current) {
    DEMeasuringModeData* data = current->MeasuringModeData();
    const long index = data ? data->FindMeasurementIndex(this) : -1;
    if (index >= 0) data->SetCurrentMeasurement(index);
  }
  DEActor3D::Select();
}

// Measuring mode 0 hides measurements whatever their own visibility says, and so does not
// belonging to a scene.
bool DEMeasurement::IsActuallyVisible() {
  if (!Scene() || Scene()->MeasuringMode() == 0) return false;
  return DEActor3D::IsActuallyVisible();
}

int DEMeasurement::UpdateDlist(float (*m)[4]) {
  if (!ValidMeasurement()) return 0;
  // Done ahead of the helper test, so the geometry keeps following the measured actors even while
  // helpers are not displayed.
  UpdateGeomFromPoints(false);
  if (!Geom() || DEScene::HelperDisplayOff(Scene())) return 0;
  return DEActor3D::UpdateDlist(m);
}

// --- scene files ---

void DEMeasurement::SaveMeasurementStuff(BFile* file) {
  // The channel is written by its internal name, and only while the actor still holds it.
  if (DEParm* p = ExtLineScaleParm())
    file->printf("\textLineScaleParm %s\n", DEWriteSafeText(p->GetInternalName()).c_str());
  file->printf("\talignment %d\n", static_cast<int>(fAlignment));
  file->printf("\tpoints\n\t\t{\n");
  for (long i = 0; i < NumPoints(); ++i) {
    DEGluePoint* p = Point(static_cast<int>(i));
    if (!p) continue;
    file->printf("\t\tgluePoint\n\t\t\t{\n");
    p->DoSave(file, 3);
    file->printf("\t\t\t}\n");
  }
  file->printf("\t\t}\n");
  // A figure name read from a file is written back even though the figure
  // itself was not looked up.
  const DEFigure* figure = fAnthroInfo.Figure();
  if (figure || !fAnthroInfo.figureName.IsEmpty()) {
    BString name = fAnthroInfo.figureName;
    if (figure) {
      DEActor3D* root = figure->RootActor();
      // A linked figure overrides the stored name with its root actor's current one, so a rename
      // is picked up; with no root actor the name is written empty.
      name = root ? BString(root->GetInternalName()) : BString();
    }
    file->printf("\tanthroInfo_fig %s\n", DEWriteSafeText(name.c_str()).c_str());
    file->printf("\tanthroInfo_dbMeasurement %d %d\n", static_cast<int>(fAnthroInfo.database[0]),
                 static_cast<int>(fAnthroInfo.database[1]));
  }
}

bool DEMeasurement::DoSave(BFile* file) {
  if (!file) return false;
  // Leaving out an unselected measurement counts as success, so that a selection-only save is not
  // reported as failed.
  if ((gIOFlags & kIOSelectedOnly) && !InSelection()) return true;
  bool ok = file->printf("\n%s %s\n\t{\n", BlockKeyword(), DEWriteSafeText(GetInternalName()).c_str());
  WriteActorBlock(file);
  SaveMeasurementStuff(file);
  // The kind's own lines go inside the same braces, after the shared ones.
  SaveOwnLines(file);
  ok = file->printf("\t}\n") && ok;
  if (!ok) gSaveDiskProblem = 1;
  return ok;
}

// --- making measurements by kind ---

DEMeasurement* DENewMeasurementObject(int id, DEScene* scene, DESceneObjectHandler* handler) {
  switch (id) {
    case 34:
      return new DEMeasurementLine(scene, handler);
    case 35:
      return new DEMeasurementAngle(scene, handler);
    case 36:
      return new DEMeasurementCircle(scene, handler);
    case 37:
      return new DEMeasurementPolyline(scene, handler);
    default:
      return nullptr;
  }
}

// Finds the kind by casting. The four classes do not derive from one another, so at most one
// branch matches and their order does not matter. Null is ignored.
void DEInitMeasurement(DEMeasurement* m) {
  if (!m) return;
  if (auto* line = dynamic_cast<DEMeasurementLine*>(m))
    line->IMeasurementLine();
  else if (auto* angle = dynamic_cast<DEMeasurementAngle*>(m))
    angle->IMeasurementAngle();
  else if (auto* circle = dynamic_cast<DEMeasurementCircle*>(m))
    circle->IMeasurementCircle();
  else if (auto* poly = dynamic_cast<DEMeasurementPolyline*>(m))
    poly->IMeasurementPolyline();
}
