// The SDK's geometry, texture and material views over mesh records.
#include "DvrGeom.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "DvrMaterial.h"
#include "GEOM_Elements.h"
#include "MEM.h"
#include "MEMaterial.h"

namespace {

// A unit quad with two materials bound to host materials.
struct Quad {
  GEOM* mesh = GEOM_Alloc();
  MEMaterial red{0, nullptr};
  MEMaterial blue{0, nullptr};
  Quad() {
    // The sides are 2 long, so a scale of 50 percent brings them to exactly 1.
    static const VERTEX kVerts[4] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    mesh->numbVerts = 4;
    mesh->AllocMembers(true);
    for (int i = 0; i < 4; ++i) mesh->verts[i] = kVerts[i];
    long corners[4] = {0, 1, 2, 3};
    GEOM_AddElemAsSets(mesh, corners, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
    GEOM_AddMaterialName(mesh, "Red");
    GEOM_AddMaterialName(mesh, "Blue");
    mesh->SetMaterialMtl(0, &red);
    mesh->SetMaterialMtl(1, &blue);
  }
  // The destructor body runs before the members are destroyed, so the mesh is gone before the two
  // materials its slots point at.
  ~Quad() { GEOM_Free(mesh); }
};

TEST(DvrGeom, ScaledViewsWorkOnACopyUnlessTheyOwnTheMesh) {
  Quad q;
  {
    // Scale is a percentage: 50 turns the x of 2 into 1. The view does not own the mesh, so it has
    // to scale a copy.
    DvrGeom view(q.mesh, false, 50.0f);
    EXPECT_NE(view.PrivateGeom(), q.mesh);
    EXPECT_FLOAT_EQ(view.Vert(1)->x, 1.0f);
    EXPECT_FLOAT_EQ(q.mesh->verts[1].x, 2.0f) << "the caller's mesh is unchanged";
    // The records view the given mesh's materials, not owned.
    ASSERT_NE(view.Material(1), nullptr);
    EXPECT_STREQ(view.Material(1)->Name(), "Blue");
    EXPECT_EQ(view.Material(1)->Material(), &q.blue);
    EXPECT_EQ(view.Material(2), nullptr);
    EXPECT_EQ(view.Material(-1), nullptr);
  }  // the copy goes with the view (ASan would report it otherwise)
  // 100 changes nothing, and zero or a negative scale counts as no scaling, so no copy is made and
  // the view uses the given mesh itself.
  for (float scale : {100.0f, 0.0f, -5.0f}) {
    DvrGeom view(q.mesh, false, scale);
    EXPECT_EQ(view.PrivateGeom(), q.mesh);
  }
  GEOM* own = GEOM_Copy(q.mesh, 3);
  // Passing true hands the mesh to the view, which is why the test does not free it.
  DvrGeom owner(own, true, 50.0f);
  EXPECT_EQ(owner.PrivateGeom(), own);
  EXPECT_FLOAT_EQ(own->verts[2].y, 1.0f) << "an owned mesh is scaled in place";
}

TEST(DvrGeom, ElementSizeFollowsTheGroupCapacity) {
  struct Case {
    int capacity;
    long size;
  };
  // Together with the 31 below, the sizes fit 40 bytes plus 8 for each whole 32 groups: 31 gives
  // 40, 32 gives 48 and 64 gives 56.
  for (const Case c : {Case{32, 48}, Case{64, 56}}) {
    DvrGeom* view = DvrGeom::Create(c.capacity);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->ElementSize(), c.size) << c.capacity;
    DvrGeom::Dispose(view);
  }
  Quad q;
  q.mesh->numbGroups = 31;  // read only by the size rule
  DvrGeom odd(q.mesh, false, 100.0f);
  EXPECT_EQ(odd.ElementSize(), 40);
  q.mesh->numbGroups = 32;
  // A view without a mesh stays usable: counts are 0, pointers null, an index is -1, and setting
  // the material count does nothing. Its element size equals that of capacity 32.
  DvrGeom none(nullptr, false, 100.0f);
  EXPECT_EQ(none.ElementSize(), 48);
  EXPECT_EQ(none.NumVerts(), 0);
  EXPECT_EQ(none.Vert(0), nullptr);
  EXPECT_EQ(none.VertexSet(0), -1);
  EXPECT_EQ(none.GetTexture(true), nullptr);
  none.SetNumMaterials(3);
  EXPECT_EQ(none.NumMaterials(), 0);
}

TEST(DvrGeom, MaterialRecordsKeepTheirMaterialsAcrossResizes) {
  Quad q;
  DvrGeom view(q.mesh, false, 100.0f);
  // Growing from 2 to 4 creates a host material for each new slot; the record owns it and the mesh
  // slot points at it.
  view.SetNumMaterials(4);
  ASSERT_EQ(view.NumMaterials(), 4);
  EXPECT_STREQ(view.Material(0)->Name(), "Red");
  EXPECT_EQ(view.Material(1)->Material(), &q.blue);
  MEMaterial* third = view.Material(2)->Material();
  MEMaterial* fourth = view.Material(3)->Material();
  ASSERT_TRUE(third && fourth);
  EXPECT_EQ(q.mesh->Material(2)->fMtl, third);
  // Ownership has to pass to the enlarged set of records. A record that deleted its material
  // during the move would leave both the mesh slot and this test's pointer dangling.
  view.SetNumMaterials(6);
  EXPECT_EQ(view.Material(2)->Material(), third) << "owned materials move with their records";
  third->fKdColor.r = 0.5f;  // still alive (ASan)
  EXPECT_TRUE(view.Material(3)->Owns());
  // The first two materials belong to the host, so a record for them must not delete them.
  EXPECT_FALSE(view.Material(0)->Owns());

  // The count follows the mesh, whatever the records.
  q.mesh->SetNumMaterials(1);
  EXPECT_EQ(view.NumMaterials(), 1);
  // Lookup is bounded by the six records and not by the mesh's count, so index 5 still answers
  // although the count is 1.
  EXPECT_NE(view.Material(5), nullptr);
  view.SetMaterialName(0, "Crimson");
  EXPECT_STREQ(q.mesh->Material(0)->Name(), "Crimson");
  EXPECT_STREQ(view.Material(0)->Name(), "Red") << "the record keeps its own name";
}

// Materials a view made for a mesh it does not own go with the view (or
// with the records a smaller count drops); the mesh lives on and is
// rendered, so its slots must not keep naming them. The host's own
// materials stay where they were.
TEST(DvrGeom, AMeshOutlivingItsViewKeepsNoMaterialTheViewDeleted) {
  Quad q;
  {
    // The inner block ends the view while the mesh lives on; slots 2 and 3 are then checked for
    // leftover pointers.
    DvrGeom view(q.mesh, false, 100.0f);
    view.SetNumMaterials(4);
    ASSERT_NE(q.mesh->Material(3)->fMtl, nullptr);
  }
  ASSERT_EQ(q.mesh->NumMaterials(), 4);
  EXPECT_EQ(q.mesh->Material(0)->fMtl, &q.red);
  EXPECT_EQ(q.mesh->Material(1)->fMtl, &q.blue);
  EXPECT_EQ(q.mesh->Material(2)->fMtl, nullptr);
  EXPECT_EQ(q.mesh->Material(3)->fMtl, nullptr);

  // Dropped by a smaller count: the slots come back when the mesh's own
  // count grows again.
  q.mesh->SetNumMaterials(2);
  DvrGeom view(q.mesh, false, 100.0f);
  view.SetNumMaterials(4);
  MEMaterial* kept = view.Material(2)->Material();
  // Drops the record of slot 3 together with its material, while slot 2 keeps its own. Growing the
  // mesh directly afterwards, without the view, exposes what was left behind in slot 3.
  view.SetNumMaterials(3);
  q.mesh->SetNumMaterials(4);
  EXPECT_EQ(q.mesh->Material(2)->fMtl, kept);
  EXPECT_EQ(q.mesh->Material(3)->fMtl, nullptr);
  EXPECT_EQ(q.mesh->Material(1)->fMtl, &q.blue);
}

// A material count no records can be made for is refused: nothing is
// thrown at the caller, and the mesh keeps its materials, their names and
// host materials, as the view keeps its records.
TEST(DvrGeom, AMaterialCountPastMemoryIsRefused) {
  Quad q;
  DvrGeom view(q.mesh, false, 100.0f);
  // Sizes in bytes are where such counts go wrong. At 8 bytes an entry, 1L << 62 needs 2^65 bytes,
  // which wraps to 0 in 64 bits and would look like a small request. 1L << 57 wraps only from 128
  // bytes an entry upwards; below that it is a true size that no allocation can meet.
  for (long n : {1L << 57, 1L << 62, LONG_MAX}) {
    SCOPED_TRACE(n);
    EXPECT_NO_THROW(view.SetNumMaterials(n));
    ASSERT_EQ(view.NumMaterials(), 2);
    // Mesh and view are both checked, because a refusal that came after only one of them had
    // changed would leave the two disagreeing.
    EXPECT_STREQ(q.mesh->Material(1)->Name(), "Blue");
    EXPECT_EQ(q.mesh->Material(0)->fMtl, &q.red);
    ASSERT_NE(view.Material(1), nullptr);
    EXPECT_EQ(view.Material(1)->Material(), &q.blue);
    EXPECT_EQ(view.Material(2), nullptr);
  }
  view.SetNumMaterials(3);
  EXPECT_EQ(view.NumMaterials(), 3) << "a count that fits is still taken";
  EXPECT_EQ(q.mesh->Material(2)->fMtl, view.Material(2)->Material());
}

TEST(DvrGeom, MeshAccessAndGroups) {
  Quad q;
  DvrGeom view(q.mesh, false, 100.0f);
  view.SetVertex(3, 7, 8, 9);
  EXPECT_FLOAT_EQ(q.mesh->verts[3].y, 8.0f);
  // The quad was added with corners 0 to 3 in order, so entry 2 starts out naming vertex 2.
  EXPECT_EQ(view.VertexSets(2), 2);
  view.SetVertexSet(2, 1);
  EXPECT_EQ(q.mesh->sets[2], 1);
  EXPECT_EQ(view.Elem(0), static_cast<void*>(q.mesh->elems));
  view.SetNumVerts(5);
  EXPECT_EQ(q.mesh->numbVerts, 5) << "counts are stored, nothing allocated";
  // Only four vertices are allocated, so the count is put back before later calls could walk a
  // fifth.
  q.mesh->numbVerts = 4;

  long index = -1;
  // Room for three characters and the terminator, so "torso" arrives as "tor".
  char buffer[4];
  EXPECT_NE(view.AddGroupName("torso", &index, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "tor") << "cut to the buffer";
  EXPECT_GE(index, 0);
  EXPECT_EQ(view.MaxNumGroups(), q.mesh->numbGroups);
}

TEST(DvrTexture, RecordsAndSizes) {
  Quad q;
  DvrGeom view(q.mesh, false, 100.0f);
  GEOM_TexFree(q.mesh);
  DvrGeom bare(q.mesh, false, 100.0f);
  // Asking with false only looks. It has to come before the call with true, which creates the
  // missing record.
  EXPECT_EQ(bare.GetTexture(false), nullptr);
  DvrTexture* tex = bare.GetTexture(true);
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex->NumTVerts(), 0);

  ASSERT_NE(tex->SetNumTVerts(5), nullptr);
  ASSERT_NE(tex->SetNumTSets(4), nullptr);
  ASSERT_NE(tex->SetNumTElems(1), nullptr);
  EXPECT_EQ(tex->NumTVerts(), 5);
  tex->SetTSet(3, 0.5f, 0.25f);  // a texture vertex, not an index
  EXPECT_FLOAT_EQ(tex->TVert(3)->u, 0.5f);
  EXPECT_FLOAT_EQ(tex->TVert(3)->v, 0.25f);
  EXPECT_EQ(tex->TSet(3), 0);
  // This is the setter for an index: entry 3 now refers to texture vertex 4, the last of the five.
  tex->SetTVertSet(3, 4);
  EXPECT_EQ(tex->TSets(3), 4);
  tex->SetTElem(0, 0, 4);
  EXPECT_EQ(tex->TElem(0)->count, 4);
  // One element was allocated, so index 1 is already out of range and gives null.
  EXPECT_EQ(tex->TElem(1), nullptr);
  ASSERT_NE(tex->SetNumTVerts(8), nullptr);
  EXPECT_FLOAT_EQ(tex->TVert(3)->u, 0.5f) << "resizing keeps the contents";

  // Counts beyond 32 bits are refused: no array, count 0.
  for (long bad : {-1L, long(INT_MAX) + 1}) {
    EXPECT_EQ(tex->SetNumTSets(bad), nullptr);
    EXPECT_EQ(tex->NumTSets(), 0);
    EXPECT_EQ(tex->TSet(0), -1);
  }
}

// Allocation through the base library that fails while it is held.
struct FailingAllocation {
  static void* None(size_t) { return nullptr; }
  static void* NoneZeroed(size_t, size_t) { return nullptr; }
  static void* NoneAgain(void*, size_t) { return nullptr; }
  // Stands in for the alert handler, so the provoked failures raise no alert during the test.
  static int Quiet(char) { return 0; }
  MEM_MallocFuncs saved{};
  MEM_AlertProc alert = nullptr;
  FailingAllocation() {
    // Releasing stays real: blocks obtained before the failure began must still be freed properly
    // while it lasts.
    const MEM_MallocFuncs failing = {std::free, None, NoneZeroed, NoneAgain};
    // The functions in use are stored in saved, and the destructor puts them back even when the
    // scope is left early.
    MEM_SetMallocFuncs(&failing, &saved);
    alert = MEM_SetAlertHandler(Quiet);
  }
  ~FailingAllocation() {
    MEM_SetMallocFuncs(&saved, nullptr);
    MEM_SetAlertHandler(alert);
    // The failed attempts may leave this set, so it is cleared for the tests that follow.
    gMemAllocFailed = 0;
  }
};

// A texture array that cannot grow is not reported as grown: the count
// falls to 0 rather than claim elements beyond the array, for each of the
// three arrays.
TEST(DvrTexture, AnArrayThatCannotGrowCountsNothing) {
  Quad q;
  DvrGeom view(q.mesh, false, 100.0f);
  DvrTexture* tex = view.GetTexture(true);
  ASSERT_NE(tex, nullptr);
  const struct {
    const char* array;
    // Lambdas without captures convert to these plain function pointers, which lets one loop put
    // the three arrays through the same steps.
    bool (*grow)(DvrTexture*, long);
    long (*count)(DvrTexture*);
  } arrays[] = {{"vertices", [](DvrTexture* t, long n) { return t->SetNumTVerts(n) != nullptr; },
                 [](DvrTexture* t) { return t->NumTVerts(); }},
                {"indexes", [](DvrTexture* t, long n) { return t->SetNumTSets(n) != nullptr; },
                 [](DvrTexture* t) { return t->NumTSets(); }},
                {"elements", [](DvrTexture* t, long n) { return t->SetNumTElems(n) != nullptr; },
                 [](DvrTexture* t) { return t->NumTElems(); }}};
  for (const auto& a : arrays) {
    SCOPED_TRACE(a.array);
    // Starting from four elements shows that the count really falls to 0 and was not 0 all along.
    ASSERT_TRUE(a.grow(tex, 4));
    bool grew = true;
    {
      // Failure is confined to this block; the result is carried out in grew, and the checks and
      // the later resize run with allocation working again.
      FailingAllocation failing;
      grew = a.grow(tex, 100000);
    }
    EXPECT_FALSE(grew);
    EXPECT_EQ(a.count(tex), 0);
    EXPECT_TRUE(a.grow(tex, 2)) << "a later size that fits is taken";
    EXPECT_EQ(a.count(tex), 2);
  }
}

TEST(DvrMaterial, RecordsColoursAndSelectors) {
  DvrMaterial* m = DvrMaterial::Create();
  ASSERT_NE(m->Material(), nullptr);
  EXPECT_STREQ(m->Name(), "");
  const std::string longName(300, 'n');
  // 255 characters are kept, which with the terminator fill 256 bytes.
  EXPECT_EQ(std::string(m->SetName(longName.c_str())), longName.substr(0, 255));

  // The fourth value is the brightness, and a total is channel times brightness: 0.5 × 2 = 1, 1 ×
  // 2 = 2 and 0.25 × 2 = 0.5.
  m->SetKdColor(0.5f, 1.0f, 0.25f, 2.0f);
  const DvrColor kd = m->KdColor();
  EXPECT_FLOAT_EQ(kd.TotalRed(), 1.0f);
  EXPECT_FLOAT_EQ(kd.TotalGreen(), 2.0f);
  EXPECT_FLOAT_EQ(kd.TotalBlue(), 0.5f);
  m->SetSilhouetteColor(0.1f, 0.2f, 0.3f, 1.0f);
  EXPECT_FLOAT_EQ(DvrMaterialGetColor(m, kDvrSilhouetteColor).Green(), 0.2f);
  // These lie just outside 0 to 5, the range the texture loop below walks. A bad selector gives
  // black with brightness 1, and a texture index of -1.
  for (int bad : {6, -1}) {
    const DvrColor c = DvrMaterialGetColor(m, bad);
    EXPECT_EQ(c.Red() + c.Green() + c.Blue(), 0.0f);
    EXPECT_EQ(c.Brightness(), 1.0f);
    EXPECT_EQ(DvrMaterialGetTextureIndex(m, bad), -1);
  }
  // A value the other indexes do not hold, so finding it through a selector would mean the
  // specular index had leaked in there.
  m->Material()->fSpecularMapIndex = 9;
  EXPECT_EQ(m->SpecularIndex(), 9);
  for (int t = 0; t < 6; ++t) EXPECT_NE(DvrMaterialGetTextureIndex(m, t), 9) << "specular has only its own getter";

  m->SetTMin(0.1f);
  m->SetTMax(0.9f);
  m->SetTExpo(2.0f);
  float lo, hi, ex;
  DvrMaterialGetTransparency(m, lo, hi, ex);
  EXPECT_FLOAT_EQ(lo + hi + ex, 3.0f);

  EXPECT_STREQ(m->SetTextureMapFileName("skin.jpg"), "skin.jpg");
  // Null clears the path, so the getter has nothing to return afterwards.
  EXPECT_EQ(m->SetTextureMapFileName(nullptr), nullptr);
  EXPECT_EQ(m->TextureMapFileName(), nullptr);
  m->SetInternalName("inner");
  EXPECT_STREQ(DvrMaterialGetName(m, true), "inner");
  EXPECT_STREQ(DvrMaterialGetName(m, false), longName.substr(0, 255).c_str());

  DvrTextureUVInfo info;
  EXPECT_FALSE(m->GetDiffuseTextureUVInfo(info)) << "no placement record";
  m->Material()->fMapInfo[0] = new MEMaterialMapInfo();
  m->Material()->fMapInfo[0]->uScale = 3.0f;
  m->Material()->fMapInfo[0]->imageMapped = 7;
  // Preset so that an untouched mode can be recognised: the record's 7 is out of range and leaves
  // the 2 standing, while the scale is still copied and the call succeeds.
  info.mode = 2;
  EXPECT_TRUE(m->GetDiffuseTextureUVInfo(info));
  EXPECT_FLOAT_EQ(info.uScale, 3.0f);
  EXPECT_EQ(info.mode, 2) << "a mode outside 0-3 is not copied";
  DvrMaterial::Dispose(m);

  // Without a material: the defaults, and setters do nothing.
  DvrMaterial empty;
  EXPECT_EQ(empty.KdColor().Brightness(), 1.0f);
  EXPECT_EQ(empty.Ns(), 0.0f);
  EXPECT_EQ(empty.TextureIndex(), -1);
  EXPECT_EQ(empty.NormaMapType(), 2);
  EXPECT_EQ(empty.InternalName(), nullptr);
  EXPECT_EQ(empty.OutputShaderTree(), nullptr);
  empty.SetKsColor(1, 1, 1, 1);
  EXPECT_EQ(empty.SetBumpMapFileName("x"), nullptr);

  float h, s, v, r, g, b;
  // Hue is in degrees and the other values run from 0 to 1: pure red has hue 0, and 120 is pure
  // green.
  DvrRGBToHSV(1.0f, 0.0f, 0.0f, h, s, v);
  EXPECT_FLOAT_EQ(h, 0.0f);
  EXPECT_FLOAT_EQ(s, 1.0f);
  DvrHSVToRGB(120.0f, 1.0f, 1.0f, r, g, b);
  EXPECT_FLOAT_EQ(g, 1.0f);
  EXPECT_FLOAT_EQ(r, 0.0f);
}

// A map file set again from the text the material holds keeps that text,
// for each of the six maps.
TEST(DvrMaterial, AMapFileSetFromItsOwnTextKeepsIt) {
  using Getter = const char* (DvrMaterial::*)() const;
  using Setter = const char* (DvrMaterial::*)(const char*);
  const struct {
    const char* map;
    Getter get;
    Setter set;
  } maps[] = {{"texture", &DvrMaterial::TextureMapFileName, &DvrMaterial::SetTextureMapFileName},
              {"ambient", &DvrMaterial::AmbientMapFileName, &DvrMaterial::SetAmbientMapFileName},
              {"reflection", &DvrMaterial::ReflectionMapFileName, &DvrMaterial::SetReflectionMapFileName},
              {"transparency", &DvrMaterial::TransparencyMapFileName, &DvrMaterial::SetTransparencyMapFileName},
              {"bump", &DvrMaterial::BumpMapFileName, &DvrMaterial::SetBumpMapFileName},
              {"specular", &DvrMaterial::SpecularMapFileName, &DvrMaterial::SetSpecularMapFileName}};
  DvrMaterial* m = DvrMaterial::Create();
  for (const auto& map : maps) {
    const std::string file = std::string("/content/textures/") + map.map + "_map_of_the_skin.png";
    EXPECT_STREQ((m->*map.set)(file.c_str()), file.c_str()) << map.map;
    // The argument points into the text the setter is about to replace, so the new copy has to be
    // made before the old text is released.
    EXPECT_STREQ((m->*map.set)((m->*map.get)()), file.c_str()) << map.map;
    EXPECT_STREQ((m->*map.get)(), file.c_str()) << map.map;
  }
  DvrMaterial::Dispose(m);
}

}  // namespace
