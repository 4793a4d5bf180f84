// Subdivision of a geometry into a target geometry through the subdivision
// state (MESubdiv).

#include <cstring>
#include <vector>

#include "GEOM_Elements.h"
#include "MEGeom.h"
#include "MEScene.h"
#include "MESceneDelegate.h"
#include "MESubdiv.h"

namespace {

// Null when there is no current scene or the scene has no delegate; callers test for it each time.
MESceneDelegate* CurrentDelegate() {
  MEScene* scene = MEScene::CurrentScene();
  return scene ? scene->fDelegate : nullptr;
}

// Ends every subdivision that got past its argument checks with the
// delegate's SetBusyCursor(false), whichever way it returns.
class BusyCursorReset {
 public:
  BusyCursorReset() = default;
  ~BusyCursorReset() {
    // The delegate is looked up again here instead of being remembered, so a change of scene
    // during the work leaves no stale pointer.
    if (MESceneDelegate* d = CurrentDelegate()) d->SetBusyCursor(false);
  }
  BusyCursorReset(const BusyCursorReset&) = delete;
  BusyCursorReset& operator=(const BusyCursorReset&) = delete;
};

void CopyPoints(VERTEX* to, const MEOsdVertex* from, long n) {
  for (long i = 0; i < n; ++i) to[i] = VERTEX{from[i].x, from[i].y, from[i].z};
}

void FillRefPointsFrom(MEGeom* target, const MEOsdVertex* from, long n) {
  // A temporary array converts the point type. It is gone on return, so FillRefPoints must not
  // keep the pointer.
  std::vector<VERTEX> points(static_cast<size_t>(n > 0 ? n : 0));
  if (n > 0) CopyPoints(points.data(), from, n);
  target->FillRefPoints(points.data(), static_cast<int>(n));
}

}  // namespace

// Refines this geometry and writes the last level into target, returning 0 on success and -1 on
// failure. If topology and level still fit, only positions and reference points are moved;
// otherwise the target is emptied and built anew. The last parameter is not used.
int MEGeom::SubdivideOpenSubDiv(MEGeom* target, int levels, E_SubdivScheme scheme,
                                bool forceRebuild, bool) {
  if (!mSubdiv) return -1;
  // Stored before the target is checked, so a call with a null target just sets the scheme and
  // reports success.
  mSubdiv->mScheme = static_cast<int>(scheme);
  if (!target) return 0;
  // Subdividing into itself would empty the source before reading it.
  if (target == this) return -1;
  if (levels < 1 || levels > 15) return -1;
  if (!mGeom) return -1;

  BusyCursorReset busyReset;
  MESubdiv& sd = *mSubdiv;

  // CheckNeedsNewGeom stands on the left so that it runs even when forceRebuild is true; the other
  // order would short-circuit it.
  bool rebuild = sd.CheckNeedsNewGeom(this, levels) || forceRebuild;
  // Moving positions alone needs a target of the refined shape: one built
  // from this topology. Anything else (no mesh, another vertex count) is
  // rebuilt rather than written past its arrays.
  if (!rebuild && (!target->mGeom || target->mGeom->numbVerts != sd.NumLevelVerts(levels) ||
                   target->mGeom->numbElems != sd.NumLevelFaces(levels))) {
    rebuild = true;
  }

  if (rebuild) {
    if (MESceneDelegate* d = CurrentDelegate()) d->SetBusyCursor(true);
    sd.CreateMesh(this, levels);
  }
  // No refiner means the mesh could not be made. The target has not been touched yet and keeps its
  // old contents.
  if (!sd.mTopologyRefiner) return -1;

  // Base positions as currently installed, then every level from them.
  const long nv = mGeom->numbVerts;
  const long baseCount = sd.NumLevelVerts(0);
  // The smaller count bounds both arrays: 10 mesh vertices against 8 base vertices copies 8.
  const long copyCount = nv < baseCount ? nv : baseCount;
  if (mGeom->verts) {
    for (long i = 0; i < copyCount; ++i) {
      sd.mVertexBuffer.fItems[i] = MEOsdVertex{mGeom->verts[i].x, mGeom->verts[i].y, mGeom->verts[i].z};
    }
  }
  sd.Subdivide();

  if (rebuild) {
    sd.BuildFaceOriginalIndexMap(levels, target->mFaceOriginMap);
    sd.BuildVertChildIndexMap(levels, target->mVertChildMap);
  }

  // The last level's part of each buffer.
  const long outVerts = sd.NumLevelVerts(levels);
  const long outFaces = sd.NumLevelFaces(levels);
  const long outCorners = sd.NumLevelCorners(levels);
  // All levels lie one after another in the buffer. A cube under Catmull-Clark has 8, 26 and 98
  // vertices at levels 0 to 2, so level 2 starts at entry 34.
  const MEOsdVertex* positions = sd.mVertexBuffer.fItems + sd.LevelVertOffset(levels);
  const MEOsdVertex* refPoints =
      sd.mRefPointBuffer.fCount > 0 ? sd.mRefPointBuffer.fItems + sd.LevelVertOffset(levels) : nullptr;
  const bool hasUV = sd.mUVBuffer.fCount > 0;
  // Texture values have their own count, because a vertex on a texture seam carries more than one.
  const long outUVs = hasUV ? sd.NumLevelFVarValues(levels) : 0;
  const MEFVarVertexUV* uvs = hasUV ? sd.mUVBuffer.fItems + sd.LevelFVarOffset(levels) : nullptr;

  if (!rebuild) {
    GEOM* tg = target->mGeom;
    CopyPoints(tg->verts, positions, outVerts);
    if (refPoints && target->mRefPoints.fCount > 0 && mRefPoints.fCount > 0) {
      FillRefPointsFrom(target, refPoints, outVerts);
    }
    // Crease vertices follow the vertex they were split from.
    target->UpdateCreaseVerts();
    target->mFlags &= ~static_cast<uint64_t>(kHasLines | kHasPoints);
    return 0;
  }

  // Rebuild the target completely.
  if (!target->mGeom) {
    target->mGeom = GEOM_Alloc();
    // The mesh was allocated here, so the target owns it.
    target->mBorrowedGeom = false;
    if (!target->mGeom) return -1;
  }
  target->Empty();
  GEOM* tg = target->mGeom;
  tg->ExpandNumbGroups(static_cast<int>(mGeom->numbGroups));
  if (hasUV && !tg->texture) tg->TexAlloc();
  target->SetSizeFor(static_cast<int>(outVerts), static_cast<int>(outFaces),
                     static_cast<int>(outCorners), static_cast<int>(outUVs));
  // The counts tell whether sizing worked. Going on with smaller arrays would make the loops below
  // write past their ends; the target stays emptied in that case.
  if (tg->numbVerts != outVerts || tg->numbElems != outFaces || tg->numbSets != outCorners) {
    return -1;
  }

  if (refPoints && mRefPoints.fCount > 0) FillRefPointsFrom(target, refPoints, outVerts);
  CopyPoints(tg->verts, positions, outVerts);
  sd.BuildSets(levels, tg->sets, 0);

  // Group names slot for slot, so the copied group bits keep their meaning.
  for (long k = 0; k < mGeom->groupNames.fCount && k < tg->groupNames.fCount && k < tg->numbGroups;
       ++k) {
    tg->groupNames.fItems[k] = mGeom->groupNames.fItems[k];
  }

  GEOM_TEXTURE* tex = tg->texture;
  const bool targetTex = tex && tex->tranges && tex->numbTRanges >= outFaces;
  const BArray<int>& origin = target->mFaceOriginMap;
  const long srcWords = mGeom->GroupWords();
  const long tgtWords = tg->GroupWords();
  const OpenSubdiv::Far::TopologyLevel& last = sd.mTopologyRefiner->GetLevel(levels);
  long corner = 0;
  for (long i = 0; i < outFaces; ++i) {
    ELEMENT* e = tg->ElemAt(i);
    // The refined level decides the corner count. With quads the starts run 0, 4, 8, which must
    // match the face order in which the corner list was written.
    const long n = last.GetFaceVertices(static_cast<int>(i)).size();
    e->start = corner;
    e->numbSets = n;
    e->smooth = 0;
    // Every refined face inherits type, material, flags and groups from the base face it came
    // from; -1 selects the plain polygon defaults below.
    const long o = i < origin.fCount ? origin.fItems[i] : -1;
    if (o >= 0 && o < mGeom->numbElems) {
      const ELEMENT* src = mGeom->ElemAt(o);
      e->type = src->type;
      e->material = src->material;
      e->flags = src->flags;
      // Group words the source lacks are cleared: with 1 source word and 2 target words, the
      // second becomes 0.
      for (long w = 0; w < tgtWords; ++w) e->groups[w] = w < srcWords ? src->groups[w] : 0;
    } else {
      e->type = GEOM_ELEM_POLY;
      e->material = 0;
      e->flags = 0;
      for (long w = 0; w < tgtWords; ++w) e->groups[w] = 0;
    }
    // Texture ranges mirror the corner ranges. ComputeTangents skips a polygon whose two counts
    // differ.
    if (targetTex) tex->tranges[i] = TEXTURE_RANGE{corner, n};
    for (long k = 0; k < n; ++k) {
      if (tg->normalSets) tg->normalSets[corner + k] = 0;
      if (targetTex && tex->tsets && corner + k < tex->numbTSets) tex->tsets[corner + k] = 0;
    }
    corner += n;
  }

  // The value count must match exactly, since the face indices assigned below run up to outUVs -
  // 1.
  if (hasUV && targetTex && tex->tverts && tex->numbTVerts == outUVs && tex->tsets) {
    for (long i = 0; i < outUVs; ++i) tex->tverts[i] = T_VERTEX{uvs[i].u, uvs[i].v};
    for (long i = 0; i < outFaces; ++i) {
      // These indices count from the start of the level, as do the texture vertices just copied,
      // so no offset is added.
      OpenSubdiv::Far::ConstIndexArray fvar = last.GetFaceFVarValues(static_cast<int>(i), 0);
      const long start = tex->tranges[i].start;
      for (int k = 0; k < fvar.size() && start + k < tex->numbTSets; ++k) tex->tsets[start + k] = fvar[k];
    }
  }

  // Material names only; the mesh-engine object copies the material objects.
  tg->SetNumMaterials(static_cast<unsigned long>(mGeom->NumMaterials()));
  for (long m = 0; m < mGeom->NumMaterials() && m < tg->NumMaterials(); ++m) {
    tg->SetMaterial(m, BGeomMaterial());
    tg->SetMaterialName(m, mGeom->Material(m)->Name());
  }

  if (tg->NumMaterials() == 0) GEOM_MakeDefaultMaterial(tg);
  GEOM_VerifyAndFix(tg);
  target->mFlags &= ~static_cast<uint64_t>(kSortedDataValid | kHasTranslucent);
  // The edge list has to exist before the normals, because creased normals are gathered along
  // edges.
  target->BuildEdgeList();
  if (GEOM_VerifyAndFix(tg) && target->ComputeAllNormals()) GEOM_VerifyAndFix(tg);
  target->mFlags &= ~static_cast<uint64_t>(kHasLines | kHasPoints);

  MESceneDelegate* d = CurrentDelegate();
  if (d && d->AllowCreaseVertsForSubdiv()) {
    // With the valid flag cleared and creasing enabled, the target counts as having crease data
    // still to be generated, which the last call then does.
    target->mFlags &= ~static_cast<uint64_t>(kCreaseDataValid | kCreaseAngleTest);
    target->mFlags |= kCreasingEnabled;
    target->GenerateCreaseData(nullptr);
  }
  return 0;
}
