// The scene's factory operations that build ready-to-use objects: props
// from meshes, OBJ files and text; magnet and wave deformers with their base
// and zone props; the full-body morph; showing deformer props; group editing
// and the temporary per-actor bending it needs.
#include "DESceneCreate.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "BPath.h"
#include "BVertGroupProperty.h"
#include "DEActor3D.h"
#include "DEBaseProp.h"
#include "DEControlProp.h"
#include "DECurveProp.h"
#include "DEDeformerProp.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEJointZoneActor.h"
#include "DEKesmireInterface.h"
#include "DEMiscParms.h"
#include "DEParm.h"
#include "DETextureHandler.h"
#include "DEScene.h"
#include "DEValueOperation.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_GroupEdit.h"
#include "GEOM_Measure.h"
#include "GEOM_Repair.h"
#include "GEOM_Weld.h"
#include "MAT.h"
#include "MEM.h"
#include "MEMaterial.h"
#include "DEMaterialFile.h"
#include "MEFTFace.h"
#include "MEGeom.h"
#include "MEMaterial.h"
#include "MEScene.h"
#include "Material_Clone.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"

// Builds props, deformers and channels and puts them into the scene, and keeps the state of group
// editing. Mesh props go through FinishProp, in some cases by way of SetUpMeshProp, which expect
// the name to be set already; the parts of a deformer share NameDeformerPart and AttachWithTarget.
// Group editing runs on fEditGroupActor, fCurGroupName and the group bit fields:
// StartGroupPickMode sets them, CreatePropFromCurrentGroup reads them and EndGroupEditing clears
// them. While an actor is edited, its figure may have its skin type set to 0, and
// RestoreFigureTypes must run to bring the old type back.
bool DEScene::smSkipObjectsForAddedDeleted = false;

namespace {

// The table's text is taken whole: it is copied without a bound.
std::string LocalString(short list, short entry, const char* fallback) {
  BString text;
  GetIndStringAsBString(&text, list, entry);
  // The characters are copied into the returned string before the local text is destroyed, so the
  // result stays valid for the caller.
  return !text.empty() ? text.c_str() : fallback;
}

// An object through the factory hook, else built as the scene builds it;
// the object-created hook hears of it either way.
DESceneObject* NewObject(DEScene* scene, int id) {
  DESceneObject* object = nullptr;
  if (DEScene::msObjectFactoryFunc)
    object = DEScene::msObjectFactoryFunc(static_cast<DESceneObject::ID>(id), scene, nullptr);
  if (!object) return DEScene::CreateObject(id, scene, nullptr);
  if (DESceneObject::msObjectCreatedFunc)
    DESceneObject::msObjectCreatedFunc(object, DESceneObject::msObjectCreatedFuncCustomData);
  return object;
}

// The steps every plain prop shares after its mesh and name.
void FinishProp(DEActor3D* prop) {
  // A scene file names a prop by its internal name, which a prop made here
  // has not been given: it takes its name, made unique. Without one, two
  // such props were written as props of no name and read back as one.
  if (prop->InternalName().empty() && prop->GetName() && *prop->GetName())
    prop->SetInternalName(prop->GetName(), false, true);
  prop->SetParentByName("UNIVERSE");
  prop->SetOnOff(true, true, true);
}

// The channels and place of a prop made from a mesh: the standard
// propagating channels, an end point at the origin, locked against
// dynamics, at the front of the scene's actors.
void SetUpMeshProp(DEScene* scene, DEActor3D* prop) {
  // The mesh and the name must be on the prop before this call, because FinishProp derives the
  // internal name from the name. A prop without a name goes into the scene with its internal name
  // still empty.
  FinishProp(prop);
  prop->SetStorageInfo(5, 0, nullptr, nullptr);
  prop->AddStandardPropagatingParms("yxz");
  prop->AddOriginEndPoint();
  prop->SetDynamicsLock(true);
  prop->ApplyParms();
  scene->AddActorToFront(prop, true, false);
}

// A prop brought in from outside is announced and becomes the selection.
void AnnounceImportedProp(DEScene* scene, DEActor3D* prop) {
  scene->NotifyHandler(1038, nullptr);
  scene->SelectActor(prop, false, false);
  scene->NotifyHandler(1072, nullptr);
}

// "<name> <word> 1" style names; internal names of a figure's deformers
// carry the figure's number after a colon.
void NameDeformerPart(DEActor3D* prop, DEActor3D* target, const char* name, const char* word) {
  // With name "Mag", word "Base" and a target in figure 2, the display name is "Mag Base 1" and
  // the internal name "Mag Base 1:2". A long name is cut to 511 bytes here, before the figure
  // number is appended, so the number is never lost.
  char display[512];
  if (word)
    snprintf(display, sizeof display, "%s %s %s", name, word, "1");
  else
    snprintf(display, sizeof display, "%s %s", name, "1");
  std::string internal(display);
  if (target->Figure()) internal += ":" + std::to_string(target->Figure()->FigureNumber());
  prop->SetInternalName(internal.c_str(), false, false);
  prop->SetName(display, false, true);
}

// Where the target is: in its figure, or at the end of the scene's actors.
void AttachWithTarget(DEScene* scene, DEActor3D* prop, DEActor3D* target) {
  // Membership is recorded on both sides: the prop learns its figure and the figure lists the
  // prop. Such a prop is not also added to the scene's own actors here.
  if (DEFigure* figure = target->Figure()) {
    prop->SetFigure(figure);
    figure->AppendActor(prop);
  } else {
    scene->AddActorToEnd(prop, true, false);
  }
}

// The material's image maps registered with the texture handler; colour
// maps (texture, ambient) take the scene's gamma, the others are linear.
// A map the material does not name keeps its index.
void RegisterMapFiles(MEMaterial* material) {
  struct Map {
    char* MEMaterial::*file;
    int32_t MEMaterial::*index;
    bool linear;
  };
  // Each row pairs the member that holds a file name with the member that receives its index, so a
  // further map needs only a new row. An empty file name counts as no name.
  static const Map kMaps[] = {{&MEMaterial::fTextureMapFile, &MEMaterial::fTextureMapIndex, false},
                              {&MEMaterial::fAmbientMapFile, &MEMaterial::fAmbientMapIndex, false},
                              {&MEMaterial::fReflectionMapFile, &MEMaterial::fReflectionMapIndex, true},
                              {&MEMaterial::fTransparencyMapFile, &MEMaterial::fTransparencyMapIndex, true},
                              {&MEMaterial::fBumpMapFile, &MEMaterial::fBumpMapIndex, true},
                              {&MEMaterial::fSpecularMapFile, &MEMaterial::fSpecularMapIndex, true}};
  for (const Map& m : kMaps) {
    const char* file = material->*m.file;
    if (file && *file) material->*m.index = static_cast<int32_t>(AddDravoMapFile(file, m.linear));
  }
}

}  // namespace

// The caller owns the mesh returned. StealGeom takes it out of the local MEGeom, which would
// otherwise be destroyed with it on return. Null comes back for a missing face or empty text.
GEOM* DEBuildStrGlyphs(const BString& text, void* face, float size, const char* material, bool twoSided,
                      bool alignLeft) {
  if (!face || text.IsEmpty()) return nullptr;
  MEGeom glyphs;
  glyphs.BuildStrGlyphs(text.c_str(), static_cast<MEFTFace*>(face), size, material, twoSided, alignLeft);
  return glyphs.StealGeom();
}

BString DETextPropName(const BString& text) {
  // Glyphs are the text's UTF-8 characters.
  std::vector<size_t> starts;
  const std::string s = text.c_str();
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (starts.size() <= 32) return text;
  // The entry starts[29] is the byte offset of the thirtieth character, so the cut keeps 29 whole
  // characters and never splits one. A text of 32 characters is returned unchanged, while one of
  // 33 becomes 29 characters and three dots, again 32 long.
  return BString((s.substr(0, starts[29]) + "...").c_str());
}

// On a null return the mesh has not been handed to any prop, so the caller still holds it and must
// free it, as AddTextProp does.
DEActor3D* DEScene::CreatePropFromGeom(GEOM* geom, const char* name) {
  const bool skip = smSkipObjectsForAddedDeleted;
  // The flag is raised only around CreateObject, and its former value is put back, so a caller
  // that had already raised it finds it still raised.
  smSkipObjectsForAddedDeleted = true;
  auto* prop = static_cast<DEActor3D*>(CreateObject(kProp, this, fHandler));
  smSkipObjectsForAddedDeleted = skip;
  if (!prop) return nullptr;
  prop->SetGeom(geom, nullptr, true, nullptr);
  if (name) prop->SetName(name, false, true);
  SetUpMeshProp(this, prop);
  return prop;
}

DEActor3D* DEScene::CreatePropFromImportedGeom(GEOM* geom, const char* name) {
  if (!geom) return nullptr;
  auto* prop = static_cast<DEActor3D*>(CreateObject(kProp, this, fHandler));
  if (!prop) return nullptr;
  // The importer keeps its mesh; the prop gets a copy without the elements
  // the import marked deleted.
  GEOM* copy = GEOM_Clone(geom);
  if (!copy) {
    delete prop;
    return nullptr;
  }
  GEOM_PurgeDeletedElems(copy);
  // Each mesh material becomes a material of the prop's own, a copy of the
  // importer's material bound to that slot.
  for (long i = 0; i < copy->NumMaterials(); ++i) {
    BGeomMaterial* slot = copy->Material(i);
    const char* materialName = slot ? slot->Name() : "";
    MEMaterial* material = prop->AddMaterial(materialName);
    if (!material) {
      PB_CallAssert_(__FILE__, __LINE__);
      break;
    }
    material->SetSupervisor(prop);
    // Slot i of the copy is paired with slot i of the importer's mesh, so the steps between the
    // clone and this loop must not reorder or drop materials. An index past the importer's
    // materials, or a slot without a material, leaves the new one unfilled.
    BGeomMaterial* imported = i < geom->NumMaterials() ? geom->Material(i) : nullptr;
    if (imported && imported->fMtl) Material_Clone(material, static_cast<MEMaterial*>(imported->fMtl), nullptr);
    // The names are set after the clone, so they are the slot's name whatever the clone brought
    // along.
    material->SetInternalName(materialName);
    material->SetExternalName(materialName);
    // This must follow the clone, since it reads the map file names that the clone copies in.
    RegisterMapFiles(material);
    if (fKesmire) fKesmire->UpdateMaterial(material, true, prop);
  }
  prop->SetGeom(copy, nullptr, true, nullptr);
  prop->SetName(name ? name : "", false, true);
  SetUpMeshProp(this, prop);
  AnnounceImportedProp(this, prop);
  return prop;
}

DEActor3D* DEScene::CreatePropFromObjFile(const char* path, int (*progress)(float)) {
  if (!path) return nullptr;
  GEOM* mesh = Dravo_FindAndReadWavefront(path, progress, nullptr);
  if (!mesh) return nullptr;
  auto* prop = static_cast<DEActor3D*>(CreateObject(kProp, this, fHandler));
  if (!prop) {
    GEOM_Free(mesh);
    return nullptr;
  }
  prop->SetGeom(mesh, nullptr, true, nullptr);
  // Only the part after the last '/' becomes the name, with its extension: "props/chair.obj" gives
  // "chair.obj". A path without a slash is used whole, and the name is cut to 255 bytes.
  const char* slash = strrchr(path, '/');
  char name[256];
  snprintf(name, sizeof name, "%s", slash ? slash + 1 : path);
  prop->SetName(name, false, true);
  // The steps of SetUpMeshProp are spelled out here because this prop differs in two of them: its
  // storage info records the path it was read from, and its end point lies 0.3 above the origin.
  FinishProp(prop);
  prop->SetStorageInfo(5, 0, nullptr, path);
  prop->AddStandardPropagatingParms("yxz");
  VERTEX origin{0.0f, 0.0f, 0.0f};
  prop->AddOffset(&origin);
  prop->SetEndPoint(0.0f, 0.3f, 0.0f);
  prop->SetDynamicsLock(true);
  prop->ApplyParms();
  AddActorToFront(prop, true, false);
  AnnounceImportedProp(this, prop);
  return prop;
}

DEActor3D* DEScene::CreatePropFromCurrentGroup(const char* name) {
  DEActor3D* actor = fEditGroupActor;
  // The mask comes from the polygon branch of StartGroupPickMode, so a polygon group must have
  // been chosen there before a prop can be made from it.
  if (!fGroupEditing || !fGroupBitMask || !actor || !actor->Geom() || fCurGroupName.IsEmpty()) return nullptr;
  GEOM* source = actor->Geom();
  // The actor's vertices as its deforming channels leave them.
  // A counted block like the mesh's own, so the mesh can read it as its
  // vertex array while the group is taken out.
  auto* buffer = static_cast<VERTEX*>(MEM_Copy(source->verts, nullptr));
  if (!buffer) return nullptr;
  VERTEX offset;
  actor->GetOffset(&offset);
  // The channels run in list order on one buffer, so each works on the shape the earlier ones
  // left. Channels of other kinds are passed over.
  for (long i = 0; i < actor->NumParms(); ++i) {
    DEParm* parm = actor->Parms().GetAt(static_cast<int>(i));
    const int id = parm ? static_cast<int>(parm->ObjectID()) : 0;
    if (id == 91 || id == kTargetParm || id == 113 || id == 136 || id == 137 || id == 138)
      parm->DoVertMunge(buffer, static_cast<int>(source->numbVerts), &offset);
  }
  // The source mesh borrows the buffer just while GEOM_GetGroup reads it. Its own array must be
  // back in place before the buffer is freed, or the actor's mesh would point at freed memory, so
  // no return may be placed between the two swaps.
  VERTEX* kept = source->verts;
  source->verts = buffer;
  GEOM* mesh = GEOM_GetGroup(source, fCurGroupName.c_str(), 1);
  source->verts = kept;
  MEM_Free(buffer);
  if (!mesh) return nullptr;
  if (mesh->numbVerts <= 0) {
    GEOM_Free(mesh);
    return nullptr;
  }
  // Materials the group does not use go first, so the material loop below gives the prop only
  // those its own polygons need.
  GEOM_PurgeUnusedMaterials(mesh);
  float world[4][4];
  // The vertices are moved into world space in place. The new prop hangs under UNIVERSE with no
  // transform of the actor's, so without this step it would appear at the actor's local
  // coordinates.
  actor->GetVertexWorldMat(world);
  MAT_VertTransform(mesh->verts, mesh->verts, mesh->numbVerts, world);

  auto* prop = static_cast<DEActor3D*>(CreateObject(kProp, this, fHandler));
  if (!prop) {
    GEOM_Free(mesh);
    return nullptr;
  }
  prop->SetGeom(mesh, nullptr, true, nullptr);
  float lo[3], hi[3], centre[3];
  // The extents are measured after the move to world space, so the origin and end point taken from
  // them are world positions too.
  GEOM_Stats(mesh, &lo[0], &lo[1], &lo[2], &hi[0], &hi[1], &hi[2], &centre[0], &centre[1], &centre[2]);
  if (name) prop->SetName(name, false, true);
  FinishProp(prop);
  prop->SetStorageInfo(5, 0, nullptr, nullptr);
  prop->AddStandardPropagatingParms("yxz");
  VERTEX origin{centre[0], centre[1], centre[2]};
  prop->AddOffset(&origin);
  prop->DisplayOrigin(false, false, false);
  // The end point normally sits above the centre at the group's top. In a flat group the top is
  // level with the centre, which would leave no direction. With x from 0 to 4, z from 0 to 1, y at
  // 2 and the centre at (2, 2, 0.5), the end point becomes (4, 2, 0.5).
  VERTEX end{centre[0], hi[1], centre[2]};
  // A group flat in y points along its longer extent (z on a tie).
  if (lo[1] == hi[1]) {
    if (hi[0] - lo[0] > hi[2] - lo[2])
      end = VERTEX{hi[0], centre[1], centre[2]};
    else
      end = VERTEX{centre[0], centre[1], hi[2]};
  }
  prop->SetEndPoint(end.x, end.y, end.z);
  prop->SetDynamicsLock(true);
  // The prop's materials start as the source's of the same name.
  for (long i = 0; i < mesh->materials.GetCount(); ++i) {
    const char* material = mesh->materials[i].Name();
    if (!material || !material[0]) continue;
    // A material already on the prop under this name is reused, so the name is not added a second
    // time.
    MEMaterial* made = prop->FindMaterial(material);
    if (!made) made = prop->AddMaterial(material);
    // An actor in a figure uses the figure's materials unless kFlagOwnMaterials is set, so the
    // lookup goes to whichever of the two holds them. When the source has none of that name, the
    // prop's material keeps its defaults.
    MEMaterial* from = actor->Figure() && !(actor->Flags() & DEActor3D::kFlagOwnMaterials)
                           ? actor->Figure()->FindMaterialByInternalName(material)
                           : actor->FindMaterial(material);
    if (made && from) copyMaterial(from, made);
  }
  prop->ApplyParms();
  AddActorToFront(prop, true, false);
  return prop;
}

DEActor3D* DEScene::AddTextProp(const BString& text, void* face) {
  if (text.IsEmpty()) return nullptr;
  // The material name "Text" given to the mesh here is the one looked up below to blacken it, so
  // both must change together.
  GEOM* mesh = DEBuildStrGlyphs(text, face, 0.5f, "Text", false, true);
  if (!mesh) return nullptr;
  // Glyph outlines meet at shared corners: weld them into one surface.
  GEOM_GroupAddAll(mesh, "weld", nullptr);
  GEOM_WeldGroup(mesh, nullptr, "weld");
  float minX, minY, minZ, maxX, maxY, maxZ, cX, cY, cZ;
  GEOM_Stats(mesh, &minX, &minY, &minZ, &maxX, &maxY, &maxZ, &cX, &cY, &cZ);
  // The text is shifted left by half its width and its lowest point is put at y = 0. Text from x 0
  // to 2 with its centre at 1 ends up between -1 and 1, and a minY of -0.1 raises it by 0.1.
  GEOM_Offset(mesh, minX - cX, -minY, 0.0f);
  DEActor3D* prop = CreatePropFromGeom(mesh, DETextPropName(text).c_str());
  if (!prop) {
    GEOM_Free(mesh);
    return nullptr;
  }
  prop->SetBackfaceBehavior(2);
  prop->SetFlag(DEActor3D::kFlagCastsShadows, false);
  const VERTEX origin = {0.0f, 0.0f, 0.0f};
  prop->SetOffset(&origin, true, true, false);
  // This replaces the end point that SetUpMeshProp left at the origin, so the text points along z.
  prop->SetEndPoint(0.0f, 0.0f, 0.1f);
  // Text is seen only by its own shading, not in reflections, indirect light
  // or the camera's ray-traced view.
  prop->RenderAttributes().visibility &= ~(0x2u | 0x4u | 0x8u);
  if (MEMaterial* material = prop->FindMaterialByInternalName("Text")) {
    const MEMaterialColor4 black(0.0f, 0.0f, 0.0f, 1.0f);
    material->fKdColor = black;
    material->fKsColor = black;
    material->fKaColor = black;
  }
  SelectActor(prop, false, false);
  return prop;
}

DEActor3D* DEScene::AddGroupingObject(const char* name, BString* geometryPath) {
  if (!name) return nullptr;
  char label[512];
  snprintf(label, sizeof label, "%s %s", name, "1");
  // The geometry path is optional, and null is passed on when there is none.
  DEGroupingObject* object = DEGroupingObject::Make(this, label, geometryPath ? geometryPath->c_str() : nullptr);
  if (!object) return nullptr;
  object->AddStandardParms(nullptr);
  AddActorToEnd(object, true, false);
  object->SetName(label, false, true);
  object->ApplyParms();
  SelectActor(object, false, false);
  NotifyHandler(1094, nullptr);
  return object;
}

DECurveProp* DEScene::CreateWalkPath() {
  // The factory hook may supply the object, so its type is checked before use, and anything but a
  // curve prop ends the call with null.
  auto* path = dynamic_cast<DECurveProp*>(NewObject(this, kCurvePropKind));
  if (!path) return nullptr;
  path->ICurveProp();
  path->SetName(LocalString(3011, 1, "Walk Path").c_str(), false, true);
  path->SetInternalName("Path_1", false, true);
  path->AddCurveParms();
  path->SetDynamicsLock(true);
  path->IncludeInDepthCalc(false);
  path->SetParentByName("UNIVERSE");
  path->SetEndPoint(0.0f, 0.0f, 1.0f);
  path->SetOnOff(true, true, true);
  AddActorToEnd(path, true, false);
  path->ApplyParms();
  // The path is first hung under BODY to take up its place, then moved under UNIVERSE with the
  // second argument true, which keeps that place. The order matters, since the last parent is the
  // one that stays. Without a BODY the path remains where it was made.
  if (DEActor3D* body = GetActorByInternalName("BODY"))
    path->SetParentByActor(body, false, false, false, nullptr, false, false, false, -1);
  // The path keeps its place in the world under the universe.
  if (DEActor3D* universe = GetActorByInternalName("UNIVERSE"))
    path->SetParentByActor(universe, true, false, false, nullptr, false, false, false, -1);
  path->SetStatic(true, true);
  SelectActor(path, false, false);
  NotifyHandler(1072, nullptr);
  return path;
}

void DEScene::AddSphereZoneActors() {
  static const struct {
    const char* name;
    int id;
    short entry;  // display name: list 1024 for spheres, 3012 for capsules
    bool coloured;
    float kd[4];
    float transparency;
    int displayMode;
    uint16_t rgb[3];
  } kActors[5] = {{"innerMatSphere", 31, 103, true, {0, 1, 0, 1}, 0.6f, 5, {0, 65535, 0}},
                  {"outerMatSphere", 31, 104, true, {1, 0, 0, 1}, 0.75f, 5, {65535, 0, 0}},
                  {"nullMatSphere", 31, 105, false, {0, 0, 0, 0}, 0.0f, 0, {0, 0, 65535}},
                  {"innerMatCapsule", 32, 56, true, {0, 1, 0, 1}, 0.6f, 2, {0, 65535, 0}},
                  {"outerMatCapsule", 32, 57, true, {1, 0, 0, 1}, 0.75f, 2, {65535, 0, 0}}};
  for (const auto& row : kActors) {
    // An actor already present is left alone, so the method can be called again and adds only the
    // ones that are missing.
    if (GetActorByInternalName(row.name)) continue;
    auto* zone = dynamic_cast<DEJointZoneActor*>(NewObject(this, row.id));
    if (!zone) continue;
    zone->IJointZoneActor();
    zone->SetInternalName(row.name, false, false);
    const std::string display = row.id == 31 ? LocalString(1024, row.entry, row.name)
                                             : std::string(XMLStringResGetLocStr(3012, row.entry, row.name).c_str());
    zone->SetName(display.c_str(), false, false);
    zone->CreateZoneGeom();
    zone->AddStandardParms("yxz");
    zone->SetDynamicsLock(true);
    // This comes before the colouring loop, which reaches only the materials the zone owns by
    // then.
    zone->ValidateGeomMaterials();
    // The uncoloured row, nullMatSphere, keeps its materials and display style as made; its zero
    // values in the table are not used. It still gets its blue from SetColor below.
    if (row.coloured) {
      for (long i = 0; i < zone->NumOwnMaterials(); ++i) {
        MEMaterial* m = zone->OwnMaterial(i);
        m->fKdColor = MEMaterialColor4(row.kd[0], row.kd[1], row.kd[2], row.kd[3]);
        m->fTMin = m->fTMax = row.transparency;
      }
      zone->SetDisplayStyleValue(row.displayMode);
    }
    zone->ApplyParms();
    zone->IncludeInDepthCalc(false);
    zone->SetParentByName("UNIVERSE");
    zone->SetColor(row.rgb[0], row.rgb[1], row.rgb[2]);
    zone->SetStatic(true, true);
    // The zones start hidden and switched off, and either state alone keeps them out of the
    // collision databases built by CreateCollisionDatabase.
    zone->SetFlag(DEActor3D::kFlagHidden | DEActor3D::kFlagOwnMaterials | DEActor3D::kFlagNotWritten, true);
    zone->SetOnOff(false, true, true);
    AddActorToFront(zone, true, false);
  }
}

void DEScene::AddDeformer(DEActor3D* target, char* name, ID deformerKind, ID zoneKind) {
  if (!target || !name) return;
  DEDeformerProp* deformer = nullptr;
  // Only the wave kind is tested, so every other deformerKind builds a magnet with its base. A
  // wave is a single part placed directly under the target.
  if (deformerKind == kWaveDeformerProp) {
    auto* wave = dynamic_cast<DEWaveDeformerProp*>(NewObject(this, kWaveDeformerProp));
    if (!wave) return;
    deformer = wave;
    NameDeformerPart(deformer, target, name, nullptr);
    deformer->BuildGeom();
    deformer->AddDeformerParms();
    deformer->SetParentByActor(target, false, false, false, nullptr, false, false, false, -1);
    deformer->AttachToActor(target, true);
    AttachWithTarget(this, deformer, target);
    wave->PositionToParent();
    deformer->ApplyParms();
  } else {
    auto* base = dynamic_cast<DEBaseProp*>(NewObject(this, kBaseProp));
    if (!base) return;
    base->IBaseProp();
    NameDeformerPart(base, target, name, LocalString(3017, 2, "Base").c_str());
    base->BuildGeom();
    // The base gets its own channels and stands under the target, so that it
    // can be moved, turned and scaled like the magnet above it.
    base->AddBaseParms();
    // The base is parented, placed and applied before the magnet is made, because the magnet hangs
    // under it and so starts from the base's final position. The magnet still deforms the target,
    // not its parent.
    base->SetParentByActor(target, false, false, false, nullptr, false, false, false, -1);
    AttachWithTarget(this, base, target);
    base->PositionToParent();
    base->ApplyParms();
    deformer = dynamic_cast<DEDeformerProp*>(NewObject(this, kMagnetDeformerProp));
    if (!deformer) return;
    NameDeformerPart(deformer, target, name, nullptr);
    deformer->BuildGeom();
    deformer->AddDeformerParms();
    deformer->SetParentByActor(base, false, false, false, nullptr, false, false, false, -1);
    deformer->AttachToActor(target, true);
    AttachWithTarget(this, deformer, target);
    deformer->ApplyParms();
    // Base and magnet are linked both ways. ChangeDeformerDisplays depends on the first link to
    // show and hide the base along with its magnet.
    deformer->SetBase(base);
    base->SetDeformerProp(deformer);
  }
  // Any other zoneKind means no zone, and a zone that cannot be made leaves the deformer in place
  // without one.
  if (zoneKind == kSphereZoneProp) {
    auto* zone = dynamic_cast<DEZoneProp*>(NewObject(this, kSphereZoneProp));
    if (zone) {
      NameDeformerPart(zone, target, name, LocalString(3017, 5, "Zone").c_str());
      zone->BuildGeom();
      zone->AddZoneParms();
      // The zone hangs under the target rather than the base or magnet, so moving either of those
      // does not carry the zone along.
      zone->SetParentByActor(target, false, false, false, nullptr, false, false, false, -1);
      AttachWithTarget(this, zone, target);
      zone->PositionToParent();
      zone->ApplyParms();
      deformer->AddZone(zone);
    }
  }
  SelectActor(deformer, false, false);
  NotifyHandler(1094, nullptr);
}

void DEScene::CreateFullBodyMorphTarget(DEFigure* figure, char* name) {
  if (!figure || !figure->RootActor()) return;
  DEActor3D* root = figure->RootActor();
  auto* channel = static_cast<DEParm*>(NewObject(this, 111));
  if (!channel) return;
  // The new channel sits on the figure's root actor and starts at 0. A null name gives "FBM".
  channel->IParm(name ? name : "FBM", 1, 65, root, 0);
  channel->SetValue(0.0f);
  channel->SetInitValue(0.0f, false);
  channel->SetTrackingScale(0.004f);
  channel->SetInitTrackingScale(0.004f);
  root->PrependParm(channel);
  BDynamicArray<DEActor3D*>* actors = CreateActorList();
  for (long i = 0; actors && i < actors->GetCount(); ++i) {
    DEActor3D* actor = actors->GetAt(static_cast<int>(i));
    for (long j = 0; actor && j < actor->NumParms(); ++j) {
      DEParm* morph = actor->Parms().GetAt(static_cast<int>(j));
      if (!morph || morph->ObjectID() != kTargetParm) continue;
      float v = 0.0f;
      // The morph's own dialled value is wanted here. Without the skip, GetValue would include
      // what other channels add through value operations, and that share would be built into the
      // new channel too. The skip must be lifted again at once so the morph goes back to normal
      // evaluation.
      morph->SetSkipParmValueOps(true);
      morph->GetValue(&v);
      morph->SetSkipParmValueOps(false);
      // Morphs within 0.00001 of zero get no link, which keeps the channel tied just to those that
      // shape the current pose.
      if (v > -0.00001f && v < 0.00001f) continue;
      auto* op = static_cast<DEValueOperation*>(NewObject(this, 174));
      if (!op) continue;
      op->SetOtherParm(channel);
      // The current value becomes the strength of the link, so a morph dialled to 0.5 follows the
      // new channel with strength 0.5.
      op->SetStrength(v);
      // The morph takes the operation over only when it accepts it; a refused one still belongs to
      // this loop and is deleted.
      if (!morph->AddValueOperation(op, false)) delete op;
    }
  }
  // The list was made for this call and is deleted here; the actors in it belong to the scene.
  delete actors;
}

bool DEScene::ChangeDeformerDisplays(int style) {
  fDeformerDisplayMode = std::min(style, 2);
  bool changed = false;
  BDynamicArray<DEActor3D*>* all = CreateAllActorList();
  for (long i = 0; all && i < all->GetCount(); ++i) {
    auto* deformer = dynamic_cast<DEDeformerProp*>(all->GetAt(static_cast<int>(i)));
    if (!deformer) continue;
    // The base and zones are switched together with their deformer, so the decision below is made
    // once per deformer and applied to all its parts.
    std::vector<DEActor3D*> parts{deformer};
    if (deformer->Base()) parts.push_back(deformer->Base());
    for (DEZoneProp* zone : deformer->Zones()) parts.push_back(zone);
    const bool visible = !(deformer->Flags() & DEActor3D::kFlagHidden);
    bool on;
    // Style 0 shows the parts, style 1 hides them, and style 2 shows only those of visible
    // deformers that act on the current actor.
    if (style == 0)
      on = true;
    else if (style == 1)
      on = false;
    else if (style == 2)
      on = deformer->OnCurrentActor() && visible;
    else
      continue;
    for (DEActor3D* part : parts) {
      // A hidden part is never switched on, but it can still be switched off.
      if (on && (part->Flags() & DEActor3D::kFlagHidden)) continue;
      const bool was = part->GetOnOff();
      part->SetOnOff(on, false, true);
      // Only style 2 reports a change, judged by the state read back after SetOnOff. Styles 0 and
      // 1 return false even when parts were switched.
      if (style == 2 && was != part->GetOnOff()) changed = true;
    }
  }
  delete all;
  return changed;
}

void DEScene::TempSetDravoFigureType(DEActor3D* actor) {
  DEFigure* figure = actor ? actor->Figure() : nullptr;
  if (!figure) return;
  const int32_t type = figure->SkinType();
  // Only types 1 and 3 are bent, and they go to lists 0 and 1. Since the type is 0 afterwards, a
  // second call for the same figure stops here and does not record it twice.
  if (type != 1 && type != 3) return;
  fFigureTypes[type == 1 ? 0 : 1].Add(BString(figure->GetInternalName()));
  figure->SetSkinTypeValue(0);
}

void DEScene::RestoreFigureTypes() {
  for (int list = 0; list < 2; ++list) {
    for (size_t i = 0; i < fFigureTypes[list].GetSize(); ++i)
      if (DEFigure* figure = GetFigureByInternalName(fFigureTypes[list][i].c_str()))
        figure->SetSkinTypeValue(list == 0 ? 1 : 3);
    fFigureTypes[list].Clear();
  }
}

void DEScene::EndGroupEditing() {
  if (fEditGroupActor) RestoreFigureTypes();
  fEditGroupActor = nullptr;
  if (fMEScene) fMEScene->SetEditGroupObject(nullptr);
  SetCurGroupName("");
  fGroupBitMask = 0;
  fGroupBitIndex = 0;
}

int DEScene::StartGroupPickMode(DEActor3D* actor, bool polygonGroups) {
  // Picking the actor already being edited keeps the chosen group and its bits untouched and
  // returns 1. Otherwise -1 means the actor is unsuitable, 0 that a group was chosen and 1 that
  // there is none to choose.
  if (actor && actor == fEditGroupActor) {
    fGroupEditing = 1;
    return 1;
  }
  const bool suitable = actor && actor->Geom() && !actor->IsA(kCamera) && !actor->IsA(kLight);
  if (!suitable) {
    // An unsuitable actor ends the editing only in polygon mode; for vertex groups the previous
    // actor stays under edit.
    if (polygonGroups) EndGroupEditing();
    return -1;
  }
  fGroupEditing = 1;
  // The previous figure gets its type back before the new one is bent. Moving between two actors
  // of one figure of type 1 sets it to 1, records it again and returns it to 0, so the record
  // always holds the true type.
  RestoreFigureTypes();
  TempSetDravoFigureType(actor);
  fEditGroupActor = actor;
  if (fMEScene) fMEScene->SetEditGroupObject(actor->GetInternalName());
  if (polygonGroups) {
    GEOM* geom = actor->Geom();
    const char* name = nullptr;
    // The current group name is kept when this mesh has a group so called, which lets the same
    // group be followed from actor to actor. Otherwise the first group with a name is taken.
    if (!fCurGroupName.IsEmpty() && GEOM_FindGroupByName(geom, fCurGroupName.c_str()) >= 0) {
      name = fCurGroupName.c_str();
    } else {
      for (long g = 0; g < geom->groupNames.GetCount(); ++g)
        if (!geom->groupNames[g].IsEmpty()) {
          name = geom->groupNames[g].c_str();
          break;
        }
    }
    if (!name) {
      SetCurGroupName("");
      fGroupBitMask = 0;
      fGroupBitIndex = 0;
      return 1;
    }
    // The name may point into fCurGroupName itself, which SetCurGroupName is about to rewrite, so
    // a copy is taken first.
    const BString chosen(name);
    SetCurGroupName(chosen.c_str());
    long word = 0;
    // The mask selects the group's bit within one word of the membership bits, and the index says
    // which word, so the two must be set together.
    fGroupBitMask = GEOM_GetGroupBit(geom, chosen.c_str(), &word);
    fGroupBitIndex = word;
    return 0;
  }
  BVertGroupProperty* group = actor->GetVertsGroupByName(fCurGroupName.c_str());
  // Vertex groups follow the same rule: the current name if the actor has it, else the first
  // group. With no groups the name is cleared and 1 is returned.
  if (!group && actor->NumVertsGroups() > 0) group = actor->VertsGroupAt(0);
  if (!group) {
    SetCurGroupName("");
    return 1;
  }
  SetCurGroupName(group->fName.c_str());
  return 0;
}
