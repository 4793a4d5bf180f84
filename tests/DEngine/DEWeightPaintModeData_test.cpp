// The weight-paint brush between two props with maps of their own: the map
// being painted belongs to the brush actor and stays behind when the brush
// moves on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "BKdTree.h"
#include "ChannelScene.h"
#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "DEWeightMap.h"
#include "DEWeightPaintModeData.h"
#include "FigureTestSupport.h"
#include "FileScene.h"
#include "GEOM.h"
#include "GEOM_Elements.h"

namespace {

// A mesh of one quad over the given corners.
GEOM* QuadAt(float x) {
  GEOM* g = new GEOM(32);
  g->numbVerts = 4;
  EXPECT_EQ(g->AllocMembers(true), 0);
  const VERTEX v[4] = {{x, 0, 0}, {x + 0.05f, 0, 0}, {x, 0.1f, 0}, {x, 0, 0.15f}};
  for (int i = 0; i < 4; ++i) g->verts[i] = v[i];
  long quad[4] = {0, 1, 2, 3};
  GEOM_AddElemAsSets(g, quad, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  GEOM_MakeDefaultMaterial(g);
  return g;
}

// Two props side by side, each with a map of its own name and values.
struct TwoPadScene {
  TwoPadScene() {
    left = s.AddActor("leftPad");
    left->SetGeom(QuadAt(-1.0f), nullptr, false, nullptr);
    right = s.AddActor("rightPad");
    right->SetGeom(QuadAt(1.0f), nullptr, false, nullptr);
    leftMap = left->AddWeightMap("leftGlow");
    leftMap->Allocate(4, 0.75f);
    rightMap = right->AddWeightMap("rightDim");
    rightMap->Allocate(4, 0.25f);
  }
  ChannelScene s;
  DEActor3D* left;
  DEActor3D* right;
  DEWeightMap* leftMap;
  DEWeightMap* rightMap;
};

}  // namespace

// The brush paints the left pad's map, then moves to the right pad (by the
// actor, by its name, or through the plain delegate). The left map stays
// with the left pad: the right pad is not offered it, a copy to the
// clipboard carries none of its values onto the right pad's vertices, and
// once the left pad is deleted the brush holds no freed map. Before, the
// brush kept the left map and handed it out for the right pad.
TEST(WeightPaintTwoProps, TheMapBeingPaintedStaysWithItsActorWhenTheBrushMoves) {
  struct Case {
    const char* what;
    bool byName;
    bool delegate;
  };
  const Case cases[] = {{"by the actor", false, false},
                        {"by the actor's name", true, false},
                        {"by the actor through the plain delegate", false, true},
                        {"by the name through the plain delegate", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoPadScene p;
    // The scene's own brush, which the plain delegate consults for its
    // actors; it is put back to its first state before the scene goes.
    DEWeightPaintModeData& w = DEScene::smWeightPaintModeData;
    ASSERT_EQ(w.Scene(), &p.s.scene);
    // Declared first, so that it outlives the putting back, which asks it.
    DEWeightPaintModeDataDelegate plain;
    struct PutBack {
      DEWeightPaintModeData& w;
      ~PutBack() {
        w.SetMagicAndClosestVert(static_cast<DEActor3D*>(nullptr), VERTEX{0, 0, 0}, -1);
        w.InitMembers();
      }
    } putBack{w};
    if (c.delegate) w.SetDelegate(&plain);
    w.SetMagicAndClosestVert(p.left, VERTEX{-1, 0, 0}, 0);
    w.SetCurrentMap(p.leftMap);
    ASSERT_EQ(w.Actor(), p.left);
    ASSERT_EQ(w.GetMatchingWeightMap(p.left), p.leftMap);

    // Staying on the same actor keeps the map being painted.
    if (c.byName)
      w.SetMagicAndClosestVert("leftPad", VERTEX{-1, 0.1f, 0}, 2);
    else
      w.SetMagicAndClosestVert(p.left, VERTEX{-1, 0.1f, 0}, 2);
    EXPECT_EQ(w.CurrentMap(), p.leftMap);

    if (c.byName)
      w.SetMagicAndClosestVert("rightPad", VERTEX{1, 0, 0}, 0);
    else
      w.SetMagicAndClosestVert(p.right, VERTEX{1, 0, 0}, 0);
    ASSERT_EQ(w.Actor(), p.right);
    EXPECT_EQ(w.CurrentMap(), nullptr);
    EXPECT_EQ(w.GetMatchingWeightMap(p.right), nullptr);
    std::unique_ptr<BArray<DEWeightMapOwnerData>> records(w.ActiveWeightMaps());
    ASSERT_NE(records, nullptr);
    for (long i = 0; i < records->GetCount(); ++i) EXPECT_NE((*records)[i].map, p.leftMap) << "record " << i;

    gSelectedActor = p.left;
    p.s.scene.DeleteProp(true, false);
    ASSERT_EQ(p.s.scene.GetActorByInternalName("leftPad"), nullptr);
    ASSERT_EQ(w.Actor(), p.right);
    w.CopyToClipboard();
    ASSERT_NE(w.Clipboard(), nullptr);
    ASSERT_NE(w.Clipboard()->Tree(), nullptr);
    EXPECT_EQ(w.Clipboard()->Tree()->storedCount, 0u);

    // The right pad's own map is painted once the host chooses it, and its
    // values alone reach the clipboard.
    w.SetCurrentMap(p.rightMap);
    EXPECT_EQ(w.GetMatchingWeightMap(p.right), p.rightMap);
    w.CopyToClipboard();
    ASSERT_NE(w.Clipboard()->Tree(), nullptr);
    const BKdTree<float>* tree = w.Clipboard()->Tree();
    ASSERT_EQ(tree->storedCount, 4u);
    for (unsigned long i = 1; i <= tree->storedCount; ++i) {
      EXPECT_FLOAT_EQ(tree->items[i].payload, 0.25f) << "point " << i;
      EXPECT_GT(tree->items[i].pos[0], 0.5f) << "point " << i << " lies on the right pad";
    }
  }
}

// The map being painted is deleted by its last user while the brush stays on
// its actor (a zone or deformer letting go of it): every brush painting it
// forgets it, and a brush painting the other pad's map keeps that one.
// Before, the brush went on handing out the freed map and copying from it.
TEST(WeightPaintTwoProps, AMapDeletedByItsLastUserIsForgottenByTheBrushesPaintingIt) {
  TwoPadScene p;
  DEWeightPaintModeData first(&p.s.scene), second(&p.s.scene), other(&p.s.scene);
  for (DEWeightPaintModeData* w : {&first, &second}) {
    w->SetMagicAndClosestVert(p.left, VERTEX{-1, 0, 0}, 0);
    w->SetCurrentMap(p.leftMap);
  }
  other.SetMagicAndClosestVert(p.right, VERTEX{1, 0, 0}, 0);
  other.SetCurrentMap(p.rightMap);

  // A second user keeps the map alive through the first one's release.
  p.left->WeightMapAddRef("leftGlow");
  p.left->WeightMapRelease("leftGlow");
  ASSERT_EQ(p.left->GetWeightMapByName("leftGlow"), p.leftMap);
  EXPECT_EQ(first.CurrentMap(), p.leftMap);

  p.left->WeightMapRelease("leftGlow");
  ASSERT_EQ(p.left->GetWeightMapByName("leftGlow"), nullptr);
  for (DEWeightPaintModeData* w : {&first, &second}) {
    ASSERT_EQ(w->Actor(), p.left);
    EXPECT_EQ(w->CurrentMap(), nullptr);
    EXPECT_EQ(w->GetMatchingWeightMap(p.left), nullptr);
    w->CopyToClipboard();
    ASSERT_NE(w->Clipboard(), nullptr);
    ASSERT_NE(w->Clipboard()->Tree(), nullptr);
    EXPECT_EQ(w->Clipboard()->Tree()->storedCount, 0u);
  }
  EXPECT_EQ(other.CurrentMap(), p.rightMap);
  other.CopyToClipboard();
  ASSERT_NE(other.Clipboard()->Tree(), nullptr);
  EXPECT_EQ(other.Clipboard()->Tree()->storedCount, 4u);
}

// A vertex-paint brush holds the two pads for more than one use: the brush
// actor, the key of a restriction entry and the actor an entry names. The
// brush moving on, or an entry letting go of a pad, keeps it hearing of
// every pad it still holds, so deleting one leaves it no pointer to the
// freed pad. Before, the link dropped for one use was gone for all: the
// entry kept the freed pad as its actor (and changing the entry then wrote
// into the freed pad), or the brush kept it as the actor under the brush.
TEST(VertexPaintTwoProps, APadHeldForAnotherUseIsLetGoWhenDeleted) {
  struct Case {
    const char* what;
    bool entryLetsGo;
  };
  const Case cases[] = {{"the brush moves on from a pad an entry names", false},
                        {"an entry lets go of the pad under the brush", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoPadScene p;
    for (DEActor3D* a : {p.left, p.right}) {
      a->ApplyParms();
      a->ComputeWorldSpaceVerts(false);
    }
    MEMaterial* sheen = p.right->AddMaterial("rightSheen");
    DEVertexPaintModeData brush(&p.s.scene);
    brush.SetRadius(brush.Action(), 0.5f);
    // On the right pad, restricted to a group of the left pad's.
    brush.SetMagicAndClosestVert(p.right, VERTEX{1, 0, 0}, 0);
    brush.SetRestrictToGroup(p.left, "leftBand");
    brush.SetMagicAndClosestVert(p.left, VERTEX{-1, 0, 0}, 0);
    if (c.entryLetsGo)
      brush.SetRestrictToGroupOrMaterial(p.right, nullptr, sheen);
    else
      brush.SetMagicAndClosestVert(p.right, VERTEX{1, 0, 0}, 0);

    gSelectedActor = p.left;
    p.s.scene.DeleteProp(true, false);
    ASSERT_EQ(p.s.scene.GetActorByInternalName("leftPad"), nullptr);

    DEVertexPaintModeData::RestrictToData* entry = nullptr;
    BArray<DEVertexPaintModeVertData> out;
    if (c.entryLetsGo) {
      EXPECT_EQ(brush.Actor(), nullptr);
      ASSERT_TRUE(brush.GetObjRestrictToMapEntry(p.right, &entry));
      EXPECT_EQ(entry->actor, nullptr);
      EXPECT_EQ(entry->material, sheen);
      brush.GetAffectedVerts(out, true);
      EXPECT_EQ(out.GetCount(), 0);
    } else {
      ASSERT_EQ(brush.Actor(), p.right);
      // The entry named only the deleted pad and goes with it.
      EXPECT_FALSE(brush.GetObjRestrictToMapEntry(p.right, &entry));
      brush.SetRestrictToGroup(p.right, "rightBand");
      EXPECT_EQ(brush.RestrictToGroupActor(), p.right);
      EXPECT_STREQ(brush.RestrictToGroupName().c_str(), "rightBand");
      brush.GetAffectedVerts(out, true);
      ASSERT_EQ(out.GetCount(), 4);
      EXPECT_STREQ(out[0].actorName.c_str(), "rightPad");
      EXPECT_EQ(out[0].vertex, 0);
    }
  }
}


// A brush painting one of two figures whole (the brush named by the figure)
// while that figure is deleted leaves figure mode; the other figure can be
// painted next. Before, the brush kept the freed figure and read it for its
// actor and for the next stroke.
TEST(VertexPaintTwoFigures, AFigureDeletedUnderTheBrushEndsFigureMode) {
  FileScene s;
  ASSERT_EQ(s.Read(s.Fixture("figure_lr_two.dv3")), 0);
  ASSERT_EQ(s.scene.NumFigures(), 2);
  DEFigure* first = s.scene.FigureAt(0);
  DEFigure* second = s.scene.FigureAt(1);
  const std::string secondName = second->GetInternalName();
  DEVertexPaintModeData brush(&s.scene);
  brush.SetMagicAndClosestVert(first->GetInternalName(), VERTEX{0, 0, 0}, 0);
  ASSERT_EQ(brush.Figure(), first);
  ASSERT_EQ(brush.Actor(), first->RootActor());

  s.scene.SelectFigure(first, false);
  s.scene.DeleteFigure(0, 0, 0);
  ASSERT_EQ(s.scene.NumFigures(), 1);
  EXPECT_EQ(brush.Figure(), nullptr);
  EXPECT_EQ(brush.Actor(), nullptr);
  BArray<DEVertexPaintModeVertData> out;
  brush.GetAffectedVerts(out, true);
  EXPECT_EQ(out.GetCount(), 0);

  brush.SetMagicAndClosestVert(secondName.c_str(), VERTEX{0, 0, 0}, 0);
  EXPECT_EQ(brush.Figure(), second);
  EXPECT_EQ(brush.Actor(), second->RootActor());
}

// A brush whose centre or radius is at no place (NaN, as a pick that found
// no surface gives) reaches no pad and paints no vertex, whatever its
// falloff; the same brush at a real place paints its own pad's vertices.
// Before, a NaN centre counted as inside every pad's box and, like a NaN
// radius, gave every vertex of the pad full strength under the full-strength
// falloff.
TEST(VertexPaintTwoProps, ABrushAtNoPlacePaintsNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  TwoPadScene p;
  for (DEActor3D* a : {p.left, p.right}) {
    a->ApplyParms();
    a->ComputeWorldSpaceVerts(false);
  }
  struct Case {
    const char* what;
    bool nanCentre;
    bool nanRadius;
    bool paints;
  };
  const Case cases[] = {{"a real centre and radius", false, false, true},
                        {"a centre at no place", true, false, false},
                        {"a radius at no place", false, true, false},
                        {"both at no place", true, true, false}};
  for (DEActor3D* pad : {p.left, p.right}) {
    const VERTEX corner = pad->Geom()->verts[0];
    for (const Case& c : cases) {
      for (int falloff = 1; falloff <= 4; ++falloff) {
        SCOPED_TRACE(std::string(pad->GetInternalName()) + ", " + c.what + ", falloff " + std::to_string(falloff));
        DEVertexPaintModeData brush(&p.s.scene);
        brush.SetFalloff(brush.Action(), falloff);
        brush.SetRadius(brush.Action(), c.nanRadius ? nan : 0.5f);
        brush.SetMagicAndClosestVert(pad, c.nanCentre ? VERTEX{nan, corner.y, corner.z} : corner, 0);
        for (long v = 0; v < 4; ++v) {
          const float s = brush.VertActionStrength(v);
          EXPECT_FALSE(std::isnan(s)) << "vertex " << v;
          if (c.paints)
            EXPECT_GT(s, 0.0f) << "vertex " << v;
          else
            EXPECT_EQ(s, 0.0f) << "vertex " << v;
        }
        BArray<DEVertexPaintModeVertData> out;
        brush.GetAffectedVerts(out, true);
        if (!c.paints) {
          EXPECT_EQ(out.GetCount(), 0);
          continue;
        }
        ASSERT_EQ(out.GetCount(), 4);
        EXPECT_STREQ(out[0].actorName.c_str(), pad->GetInternalName());
        for (long i = 0; i < 4; ++i) EXPECT_EQ(out[i].vertex, i);
      }
    }
  }
  // The box test itself: a centre at no place is in no box, even an
  // unbounded brush's.
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(SphereInAxisAlignedBBox(VERTEX{0, 0, 0}, inf, -1, 1, -1, 1, -1, 1));
  EXPECT_FALSE(SphereInAxisAlignedBBox(VERTEX{nan, 0, 0}, inf, -1, 1, -1, 1, -1, 1));
  EXPECT_FALSE(SphereInAxisAlignedBBox(VERTEX{0, 0, nan}, 0.5f, -1, 1, -1, 1, -1, 1));
}

// A brush painting one of two figures' single skins hears of that skin's
// deletion: when the figure rebuilds its skin (as it does whenever a part's
// mesh changes) and when the figure itself is deleted. The brush is left
// without a skin and reads none; the other figure's skin is painted once it
// is set. Before, the brush kept the freed skin and read it for every
// strength and for the next stroke.
TEST(VertexPaintTwoFigures, ASkinDeletedUnderTheBrushIsLetGo) {
  struct Case {
    const char* what;
    bool deleteFigure;
  };
  const Case cases[] = {{"the figure rebuilds its skin", false}, {"the figure is deleted", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    figtest::FigureScene s;
    DEFigure* twin = nullptr;
    ASSERT_NO_FATAL_FAILURE(s.AddSubdivUnimeshTwin(twin));
    s.Pose();
    for (DEFigure* f : {s.figure, twin}) f->BendUnimesh();
    DEBendable* firstSkin = s.figure->GetSubdivBendable();
    DEBendable* twinSkin = twin->GetSubdivBendable();
    ASSERT_TRUE(firstSkin && twinSkin && firstSkin != twinSkin);
    const std::string twinName = twin->GetInternalName();

    DEVertexPaintModeData brush(&s.scene);
    brush.SetRadius(brush.Action(), 100.0f);
    brush.SetFalloff(brush.Action(), 4);
    brush.SetMagicAndClosestVert(s.figure->GetInternalName(), VERTEX{0, 0, 0}, 0);
    ASSERT_EQ(brush.Figure(), s.figure);
    brush.SetBendable(firstSkin);
    BArray<DEVertexPaintModeVertData> out;
    brush.GetAffectedVerts(out, true);
    ASSERT_EQ(out.GetCount(), firstSkin->BendEdges()->numbVerts);

    if (c.deleteFigure) {
      s.scene.SelectFigure(s.figure, false);
      s.scene.DeleteFigure(0, 0, 0);
      ASSERT_EQ(s.scene.NumFigures(), 1);
      EXPECT_EQ(brush.Figure(), nullptr);
    } else {
      ASSERT_TRUE(s.figure->DeleteDravoUnimesh());
      ASSERT_NE(s.figure->CreateSubdivBendable(), nullptr);
      EXPECT_EQ(brush.Figure(), s.figure);
    }
    EXPECT_EQ(brush.Bendable(), nullptr);
    for (long v = 0; v < 4; ++v) EXPECT_EQ(brush.VertActionStrength(v), c.deleteFigure ? 0.0f : 1.0f) << v;
    brush.GetAffectedVerts(out, true);
    EXPECT_EQ(out.GetCount(), 0) << "no skin: the figure has no simple skin either";

    brush.SetMagicAndClosestVert(twinName.c_str(), VERTEX{0, 0, 0}, 0);
    ASSERT_EQ(brush.Figure(), twin);
    brush.SetBendable(twinSkin);
    brush.GetAffectedVerts(out, true);
    ASSERT_EQ(out.GetCount(), twinSkin->BendEdges()->numbVerts);
    EXPECT_STREQ(out[0].actorName.c_str(), twinName.c_str());
    for (long i = 0; i < out.GetCount(); ++i) EXPECT_EQ(out[i].vertex, i) << i;
  }
}

// The skin set on a brush is the skin of one figure: the brush moved on to
// the other figure, or to a prop, paints that figure's or that prop's own
// vertices, and back on the skin's figure paints the skin again. Before, the
// first figure's skin stayed in use: a stroke over the second figure listed
// the first figure's skin under the second figure's name, and the prop's
// strengths were measured on the skin's vertices.
TEST(VertexPaintTwoFigures, TheSkinOfOneFigureIsNotPaintedForAnother) {
  figtest::FigureScene s;
  DEFigure* twin = nullptr;
  ASSERT_NO_FATAL_FAILURE(s.AddSubdivUnimeshTwin(twin));
  s.Pose();
  for (DEFigure* f : {s.figure, twin}) f->BendUnimesh();
  DEBendable* firstSkin = s.figure->GetSubdivBendable();
  ASSERT_NE(firstSkin, nullptr);
  const long skinVerts = firstSkin->BendEdges()->numbVerts;
  ASSERT_GT(skinVerts, 4);
  const std::string firstName = s.figure->GetInternalName(), twinName = twin->GetInternalName();
  // A pad far from both figures.
  DEActor3D* pad = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kPropKind, &s.scene, nullptr));
  pad->SetName("farPad", false, false);
  pad->SetInternalName("farPad", false, false);
  s.scene.AddActorToEnd(pad, false, false);
  pad->SetGeom(QuadAt(50.0f), nullptr, false, nullptr);
  pad->ApplyParms();
  pad->ComputeWorldSpaceVerts(false);

  DEVertexPaintModeData brush(&s.scene);
  brush.SetRadius(brush.Action(), 0.5f);
  brush.SetFalloff(brush.Action(), 4);
  brush.SetMagicAndClosestVert(firstName.c_str(), VERTEX{0, 0, 0}, 0);
  brush.SetBendable(firstSkin);
  BArray<DEVertexPaintModeVertData> out;
  brush.GetAffectedVerts(out, true);
  ASSERT_EQ(out.GetCount(), skinVerts);
  EXPECT_STREQ(out[0].actorName.c_str(), firstName.c_str());

  // The second figure has no skin set and no simple skin: nothing to paint.
  brush.SetMagicAndClosestVert(twinName.c_str(), VERTEX{0, 0, 0}, 0);
  ASSERT_EQ(brush.Figure(), twin);
  brush.GetAffectedVerts(out, true);
  EXPECT_EQ(out.GetCount(), 0);

  // The pad's own vertices, all within the radius of its first corner.
  brush.SetMagicAndClosestVert(pad, VERTEX{50.0f, 0, 0}, 0);
  ASSERT_EQ(brush.Actor(), pad);
  for (long v = 0; v < 4; ++v) EXPECT_EQ(brush.VertActionStrength(v), 1.0f) << v;
  brush.GetAffectedVerts(out, true);
  ASSERT_EQ(out.GetCount(), 4);
  EXPECT_STREQ(out[0].actorName.c_str(), "farPad");
  for (long i = 0; i < 4; ++i) EXPECT_EQ(out[i].vertex, i) << i;

  // Back on the first figure its skin is painted again.
  brush.SetMagicAndClosestVert(firstName.c_str(), VERTEX{0, 0, 0}, 0);
  EXPECT_EQ(brush.Bendable(), firstSkin);
  brush.GetAffectedVerts(out, true);
  ASSERT_EQ(out.GetCount(), skinVerts);
  EXPECT_STREQ(out[0].actorName.c_str(), firstName.c_str());
}

// A stroke over a figure's parts, with that figure's skin set for painting
// it whole, measures each part at its own vertices: the brush at the corner
// the hip and the chest share paints that corner on both parts, and no
// other vertex. Before, each part's vertex i was measured at the skin's
// vertex i, so the chest was painted at a vertex the brush does not touch
// and not at the one it does.
TEST(VertexPaintTwoFigures, APartStrokeIsMeasuredOnThePartsOwnVertices) {
  figtest::FigureScene s;
  DEFigure* twin = nullptr;
  ASSERT_NO_FATAL_FAILURE(s.AddSubdivUnimeshTwin(twin));
  s.Pose();
  for (DEFigure* f : {s.figure, twin}) {
    f->RootActor()->ApplyParms();
    for (long i = 0; i < f->NumActors(); ++i) f->ActorAt(i)->ComputeWorldSpaceVerts(false);
    f->BendUnimesh();
  }
  for (DEFigure* f : {s.figure, twin}) {
    SCOPED_TRACE(f->GetInternalName());
    DEActor3D* hip = figtest::FigureScene::PartNamed(f, "Hip");
    DEActor3D* chest = figtest::FigureScene::PartNamed(f, "Chest");
    ASSERT_TRUE(hip && chest);
    // The chest's first corner is one of the hip's, and the skin lists the
    // hip's corners first.
    const VERTEX corner = chest->WorldSpaceVerts()[0];
    DEVertexPaintModeData brush(&s.scene);
    brush.SetRadius(brush.Action(), 0.01f);
    brush.SetFalloff(brush.Action(), 4);
    brush.SetMagicAndClosestVert(f->GetInternalName(), corner, -1);
    brush.SetBendable(f->GetSubdivBendable());
    brush.SetMagicAndClosestVert(chest, corner, 0);
    ASSERT_EQ(brush.Actor(), chest);

    BArray<DEVertexPaintModeVertData> out;
    brush.GetAffectedVerts(out, true);
    DEActor3D* part = nullptr;
    std::vector<std::string> painted;
    for (long i = 0; i < out.GetCount(); ++i) {
      if (!out[i].actorName.IsEmpty()) part = s.scene.GetActorByExtactInternalName(out[i].actorName.c_str());
      ASSERT_NE(part, nullptr) << "entry " << i;
      if (out[i].vertex < 0) continue;
      const VERTEX p = part->WorldSpaceVerts()[out[i].vertex];
      EXPECT_TRUE(p.x == corner.x && p.y == corner.y && p.z == corner.z)
          << part->GetName() << " vertex " << out[i].vertex << " is not under the brush";
      painted.push_back(std::string(part->GetName()) + " " + std::to_string(out[i].vertex));
    }
    long hipCorner = -1;
    for (long v = 0; v < hip->Geom()->numbVerts; ++v) {
      const VERTEX p = hip->WorldSpaceVerts()[v];
      if (p.x == corner.x && p.y == corner.y && p.z == corner.z) hipCorner = v;
    }
    ASSERT_GE(hipCorner, 0);
    EXPECT_EQ(painted, (std::vector<std::string>{"Hip " + std::to_string(hipCorner), "Chest 0"}));
    // The skin stays set for painting the figure whole.
    EXPECT_EQ(brush.Bendable(), f->GetSubdivBendable());
  }
}

// Strokes over pads whose meshes change between strokes: a pad of one
// vertex that grows to a quad and shrinks back, and a pad without vertices.
// Each stroke lists the pad's vertices as they are now, with the
// restriction bits sized to them (a lone vertex lies in no polygon and is
// not paintable under a restriction), and the clipboard carries a map that
// is shorter or longer than the mesh only at vertices the mesh has.
TEST(WeightPaintTwoProps, StrokesFollowAMeshWhoseVertexCountChanges) {
  TwoPadScene p;
  auto oneVertex = [](float x) {
    GEOM* g = new GEOM(32);
    g->numbVerts = 1;
    EXPECT_EQ(g->AllocMembers(true), 0);
    g->verts[0] = VERTEX{x, 0, 0};
    return g;
  };
  DEActor3D* dot = p.left;
  DEActor3D* empty = p.right;
  dot->SetGeom(oneVertex(-1.0f), nullptr, false, nullptr);
  empty->SetGeom(new GEOM(32), nullptr, false, nullptr);
  DEWeightPaintModeData w(&p.s.scene);
  w.SetRadius(w.Action(), 0.5f);
  w.SetFalloff(w.Action(), 4);
  w.SetRestrictOn(true);
  w.SetMagicAndClosestVert(empty, VERTEX{1, 0, 0}, 0);
  BArray<DEVertexPaintModeVertData> out;
  w.GetAffectedVerts(out, true);
  EXPECT_EQ(out.GetCount(), 0) << "a pad without vertices";
  EXPECT_EQ(w.VertActionStrength(0), 0.0f);

  struct Stroke {
    const char* what;
    GEOM* mesh;
    long verts;
    bool inPolygon;  // the restriction passes only vertices of polygons
  };
  const Stroke strokes[] = {{"one vertex", nullptr, 1, false}, {"grown to a quad", QuadAt(-1.0f), 4, true},
                            {"shrunk back to one vertex", oneVertex(-1.0f), 1, false}};
  for (const Stroke& st : strokes) {
    SCOPED_TRACE(st.what);
    if (st.mesh) dot->SetGeom(st.mesh, nullptr, false, nullptr);
    dot->ApplyParms();
    dot->ComputeWorldSpaceVerts(false);
    ASSERT_EQ(dot->Geom()->numbVerts, st.verts);
    w.SetMagicAndClosestVert(dot, VERTEX{-1, 0, 0}, 0);
    w.SetCurrentMap(p.leftMap);  // four values, whatever the mesh
    w.GetAffectedVerts(out, true);
    ASSERT_EQ(out.GetCount(), st.verts);
    EXPECT_STREQ(out[0].actorName.c_str(), "leftPad");
    EXPECT_EQ(w.RestrictVerts().GetSize(), st.verts);
    for (long i = 0; i < st.verts; ++i) EXPECT_EQ(out[i].vertex, st.inPolygon ? i : -1) << i;
    EXPECT_EQ(w.VertActionStrength(st.verts), 0.0f) << "one past the mesh";
    w.CopyToClipboard();
    ASSERT_NE(w.Clipboard(), nullptr);
    ASSERT_NE(w.Clipboard()->Tree(), nullptr);
    EXPECT_EQ(w.Clipboard()->Tree()->storedCount, static_cast<unsigned long>(st.verts));
  }
}
