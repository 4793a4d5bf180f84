// Writing a group chosen per polygon of a figure's combined mesh back into
// the body parts' own meshes, and the figure's grouping of unseen polygons.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BBitArray.h"
#include "BString.h"
#include "BoneFigureSupport.h"
#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_OBJ.h"

namespace {

using bonetest::BoneFigure;

struct Trio : BoneFigure {
  Trio() : BoneFigure("figure_hcb.obj") {
    hip = Part("hip", nullptr, {}, {});
    chest = Part("chest", hip, {}, {});
    head = Part("head", chest, {}, {});
    // The combined mesh is made from the parts, so this comes after all three have been added. The
    // result may be null, which the tests check before using it.
    bendable = figure->CreateSubdivBendable();
  }
  // Whether polygon i of the part is in the group (false without the group).
  static bool InGroup(DEActor3D* part, const char* name, long i) {
    GEOM* g = part->Geom();
    const long at = g->FindGroupByName(name);
    if (at < 0) return false;
    // Group membership is kept in 32-bit words, one bit per group: group 35 is bit 3 of word 1.
    return (g->ElemAt(i)->groups[at / 32] >> (at % 32)) & 1;
  }
  DEActor3D *hip, *chest, *head;
  DEBendable* bendable = nullptr;
};

enum class Bits { kAlternate, kNone };

struct UnseenCase {
  const char* name;
  long shortBy;  // the bit array is this much shorter than the combined mesh
  Bits bits;
};

class UnseenGroup : public ::testing::TestWithParam<UnseenCase> {};

TEST_P(UnseenGroup, FollowsTheBitsOfEachPartsPolygons) {
  const UnseenCase& c = GetParam();
  Trio f;
  ASSERT_NE(f.bendable, nullptr);
  const std::vector<DEActor3D*> parts{f.hip, f.chest, f.head};
  long total = 0;
  for (DEActor3D* p : parts) {
    // The offset is the index of the part's first polygon in the combined mesh. A negative one
    // would mean that the part is not in it, and the index sums below would be wrong.
    ASSERT_GE(f.bendable->ActorPolyOffset(p), 0);
    total += p->Geom()->numbElems;
  }
  // Every polygon starts in the group, so a cleared bit must take it out and
  // a polygon without a bit must keep it.
  for (DEActor3D* p : parts) {
    // The groups are written directly into the mesh, so the part first needs a mesh that it shares
    // with no one.
    p->UnshareGeom();
    long word = -1;
    BString cleaned;
    // The call gives the bit as a mask and the index of its word through the pointer. The cast to
    // 32 bits keeps a mask with bit 31 set from carrying set bits into the upper half of a longer
    // type.
    const unsigned long mask = static_cast<uint32_t>(p->Geom()->AddGroupName("unseen", &word, cleaned));
    for (long i = 0; i < p->Geom()->numbElems; ++i) p->Geom()->ElemAt(i)->groups[word] |= mask;
  }
  // When shortBy is larger than the polygon count, the size is negative. No bit is then set, and
  // the check below expects every polygon to stay in the group.
  const long size = total - c.shortBy;
  BBitArray bits(static_cast<int>(size));
  if (c.bits == Bits::kAlternate)
    for (long i = 0; i < size; i += 2) bits.SetBit(static_cast<int>(i));
  f.bendable->CreateUnseenGroupFromUnimeshBitArray("unseen", bits);
  for (DEActor3D* p : parts) {
    const long offset = f.bendable->ActorPolyOffset(p);
    for (long i = 0; i < p->Geom()->numbElems; ++i) {
      const long at = offset + i;
      // The index is compared with the size first, so GetBit is not asked for a bit past the end.
      // With shortBy 1 only the last polygon of the combined mesh has no bit and keeps its group.
      const bool expected = at >= size ? true : bits.GetBit(static_cast<int>(at));
      EXPECT_EQ(Trio::InGroup(p, "unseen", i), expected) << p->GetInternalName() << " polygon " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnseenGroup,
                         ::testing::Values(UnseenCase{"AlternateBits", 0, Bits::kAlternate},
                                           UnseenCase{"NoBits", 0, Bits::kNone},
                                           UnseenCase{"ShortArray", 1, Bits::kAlternate},
                                           UnseenCase{"EmptyArray", 1 << 20, Bits::kNone}),
                         [](const ::testing::TestParamInfo<UnseenCase>& info) { return std::string(info.param.name); });

TEST(UnseenGroupNew, AddsTheGroupAndMarksTheMeshesLocal) {
  Trio f;
  ASSERT_NE(f.bendable, nullptr);
  long total = 0;
  // The bit array needs one bit for each polygon of the combined mesh, which has as many as the
  // three parts together.
  for (DEActor3D* p : {f.hip, f.chest, f.head}) total += p->Geom()->numbElems;
  BBitArray bits(static_cast<int>(total));
  bits.SetAllBits();
  f.bendable->CreateUnseenGroupFromUnimeshBitArray("hidden", bits);
  for (DEActor3D* p : {f.hip, f.chest, f.head}) {
    EXPECT_GE(p->Geom()->FindGroupByName("hidden"), 0);
    EXPECT_EQ(p->StorageKind(), 5) << p->GetInternalName();
    for (long i = 0; i < p->Geom()->numbElems; ++i) EXPECT_TRUE(Trio::InGroup(p, "hidden", i));
  }
  f.bendable->CreateUnseenGroupFromUnimeshBitArray(nullptr, bits);  // nothing happens
}

}  // namespace

namespace {

// A scene that searches for unseen polygons and finds every other polygon of
// the single skin.
class SearchingScene : public DEScene {
 public:
  explicit SearchingScene(bool answer) : DEScene(nullptr, DEScene::NewMovie, nullptr), fAnswer(answer) {}
  using DEScene::FindUnseenPolygons;
  bool FindUnseenPolygons(DEFigure* figure, BBitArray& bits) override {
    DEBendable* b = figure->FindBendable(DEFigure::SubdivBendableName());
    // The bits are numbered by the polygons of the combined mesh, not by those of a single part.
    // Without a bendable or its mesh the array is empty.
    const int size = b && b->BendGeom() ? static_cast<int>(b->BendGeom()->numbElems) : 0;
    bits.SetSize(size);
    for (int i = 0; i < size; i += 2) bits.SetBit(i);
    // The bits are filled in whatever the answer is, so the cases that return true show that the
    // figure goes by the answer and ignores the bits.
    return fAnswer;
  }

 private:
  bool fAnswer;
};

struct FigureCase {
  const char* name;
  bool sceneAnswers;  // true: the scene made no search
  bool deleteGroup;
  bool grouped;
  bool deleted;  // the group's polygons are gone
};

class GroupUnseenPolygons : public ::testing::TestWithParam<FigureCase> {};

TEST_P(GroupUnseenPolygons, GroupsOnlyWhatTheSceneFound) {
  const FigureCase& c = GetParam();
  SearchingScene scene(c.sceneAnswers);
  scene.NewFigure();
  DEFigure* figure = scene.CurrentFigure();
  figure->SetFigureFlag(DEFigure::kAllowsBending, true);
  GEOM* full = GEOM_ReadWavefront(bonetest::Fixture("figure_hcb.obj").c_str(), nullptr);
  ASSERT_NE(full, nullptr);
  std::vector<DEActor3D*> parts;
  for (const char* name : {"hip", "chest", "head"}) {
    auto* part = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
    part->SetInternalName(name, false, false);
    // Each part hangs under the one before it, giving the chain hip, chest, head, and the first
    // becomes the root.
    if (!parts.empty()) part->SetParentByActor(parts.back());
    figure->AppendActor(part);
    part->AddStandardParms(nullptr);
    part->SetGeom(GEOM_GetGroup(full, name, 0));
    if (!figure->RootActor()) figure->SetRootActor(part);
    parts.push_back(part);
  }
  // The full mesh can go now because each part holds the group taken from it as its own mesh.
  GEOM_Free(full);
  DEBendable* bendable = figure->CreateSubdivBendable();
  ASSERT_NE(bendable, nullptr);
  // Offsets and polygon counts must be noted before the grouping: it can remove the single skin,
  // after which the bendable pointer may not be used, and deleting polygons changes the counts.
  std::vector<long> offsets;
  std::vector<long> elems;
  for (DEActor3D* p : parts) {
    offsets.push_back(bendable->ActorPolyOffset(p));
    elems.push_back(p->Geom()->numbElems);
  }
  // The redraw flag is global, so the figure must leave it as it was, whether or not it grouped
  // anything.
  const bool redraw = gReDrawOff;
  figure->GroupUnseenPolygons("unseen", c.deleteGroup);
  EXPECT_EQ(gReDrawOff, redraw);
  // The single skin is dropped only when the parts were changed. If the scene made no search, it
  // has to stay.
  EXPECT_EQ(figure->FindBendable(DEFigure::SubdivBendableName()) == nullptr, c.grouped || c.deleted)
      << "the single skin is rebuilt from the regrouped parts";
  for (size_t k = 0; k < parts.size(); ++k) {
    GEOM* g = parts[k]->Geom();
    ASSERT_NE(g, nullptr);
    if (c.deleted) {
      // Only the polygons outside the group are left.
      long kept = 0;
      // The scene marks the even polygons of the combined mesh, so the odd ones survive. A part
      // with offset 3 and 4 polygons covers 3 to 6 and keeps 3 and 5, which makes two.
      for (long i = 0; i < elems[k]; ++i) kept += (offsets[k] + i) % 2 != 0;
      EXPECT_EQ(g->numbElems, kept) << k;
      for (long i = 0; i < g->numbElems; ++i) EXPECT_FALSE(Trio::InGroup(parts[k], "unseen", i)) << k << " " << i;
      EXPECT_EQ(parts[k]->StorageKind(), 5);
      continue;
    }
    // Without a search the group must not even be added by name, also when deletion was asked for.
    EXPECT_EQ(g->FindGroupByName("unseen") >= 0, c.grouped);
    if (!c.grouped) continue;
    EXPECT_EQ(parts[k]->StorageKind(), 5);
    for (long i = 0; i < g->numbElems; ++i)
      EXPECT_EQ(Trio::InGroup(parts[k], "unseen", i), (offsets[k] + i) % 2 == 0) << k << " " << i;
  }
}

// The two cases without a search differ only in the deletion request and expect the same result:
// no group, no polygon removed and the skin still there.
INSTANTIATE_TEST_SUITE_P(Cases, GroupUnseenPolygons,
                         ::testing::Values(FigureCase{"Found", false, false, true, false},
                                           FigureCase{"NoSearch", true, false, false, false},
                                           FigureCase{"NoSearchDeleting", true, true, false, false},
                                           FigureCase{"FoundAndDeleted", false, true, false, true}),
                         [](const ::testing::TestParamInfo<FigureCase>& info) { return std::string(info.param.name); });

}  // namespace
