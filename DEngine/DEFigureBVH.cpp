// Keying BVH motion into a figure's body parts, and the scene's import.
#include <cmath>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEBVHData.h"
#include "DEFigure.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneBVH.h"
#include "DEInterp.h"
#include "MAT.h"
#include "MATAlign.h"
#include "MATGimbal.h"
#include "PB_Assert.h"
#include "PB_Window.h"

namespace {

// Plays motion data into a figure's channels, one frame at a time. ImportBVHFile reads a file and
// ApplyMotionDataFromGroupings takes live grouping actors; both end in UseBVHData, which prepares
// the movie and the parents and calls ApplyBVHNodes once for each data frame. DEBVHData carries
// the state between these steps: node targets, matrices, scale mode and the previous angles.
// ApplyBVHNodes has a separate path for each source, and both write rotations through
// WriteRotations.
void SetChannel(DEActor3D* actor, const char* name, float value) {
  if (DEParm* parm = actor->FindParmByInternalName(name)) parm->SetValue(value);
}

// M turned into the actor's orientation frame: O⁻¹ · M · O.
void IntoOrientation(DEActor3D* actor, float m[4][4]) {
  // Without the orientation flag the matrix stays as it is. The products are written back into one
  // of their own inputs, so MAT_Concat4x4 has to go on allowing that.
  if (!(actor->Flags() & DEActor3D::kFlagOrientation)) return;
  MAT_Concat4x4(actor->fInverseOrientationMat, m, m);
  MAT_Concat4x4(m, actor->fOrientationMat, m);
}

// Angles of M for the actor's rotation order, continuing the references
// (by axis, degrees); written into the rotation channels and the actor's
// stored angles.
void WriteRotations(DEActor3D* actor, const float m[4][4], const float reference[3], bool roundSmall) {
  // Two index schemes meet here: order and angles run by position in the rotation order, channels
  // and reference by axis. With order {2, 0, 1}, angles[0] belongs to axis 2 and goes to
  // channels[2].
  long order[3] = {0, 1, 2};
  DEParm* channels[3] = {nullptr, nullptr, nullptr};
  actor->GetGimbal(order, &channels[0], &channels[1], &channels[2]);
  float angles[3] = {0, 0, 0};
  MAT_FindGimbalRotsSmart(m, angles, order, reference[0], reference[1], reference[2]);
  for (int k = 0; k < 3; ++k) {
    const long axis = order[k];
    if (axis < 0 || axis > 2) continue;
    float a = angles[k];
    // Noise below 1e-5 becomes exact zero, so 0.000004 is stored as 0 while 0.00002 is kept.
    if (roundSmall && std::fabs(a) < 1e-5f) a = 0.0f;
    if (channels[axis]) channels[axis]->SetValue(a);
    // The stored angle is set even when the axis has no channel, because StoredAngles reads it
    // back as a reference for a later solve.
    actor->SetAppliedRotation(static_cast<int>(axis), a);
  }
}

void StoredAngles(DEActor3D* actor, float out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = actor->AppliedRotation(k);
}

}  // namespace

// Expects the data's transforms to be calculated for the current frame and the movie to stand on
// the frame to be written. firstFrame marks the start of a run, when there are no earlier angles
// to continue.
void DEFigure::ApplyBVHNodes(DEBVHData* data, float scale, bool firstFrame) {
  if (!data) return;
  DEScene* scene = Scene();
  if (data->fromGroupings) {
    if (firstFrame) {
      for (DEBVHNode* n = data->head; n; n = n->next) {
        DEActor3D* a = n->target;
        if (!a) continue;
        StoredAngles(a, n->prevRots);
        for (float& r : n->prevRots) r = 0.0f;
        if (a->Parent() == fRootActor) {
          // The offset is taken once, from the first targeted node directly under the root, and
          // the search ends there.
          for (int k = 0; k < 3; ++k) data->groupOffset[k] = a->Origin()[k] - n->position[k];
          break;
        }
      }
      if (scene) scene->RecomputeSceneTransforms();
    }
    for (DEBVHNode* n = data->head; n; n = n->next) {
      DEActor3D* a = n->target;
      if (!a) continue;
      const bool underRoot = a->Parent() == fRootActor;
      // A part under the root is posed itself; for other nodes the node's end actor is the one
      // turned, and a node without one is passed over.
      DEActor3D* w = underRoot ? a : n->endActor;
      if (!w) continue;
      if (underRoot) {
        float m[4][4];
        MAT_Copy(n->worldMat, m);
        IntoOrientation(w, m);
        const float zero[3] = {0, 0, 0};
        WriteRotations(w, m, firstFrame ? zero : n->prevRots, false);
        SetChannel(w, "xtran", n->position[0] - w->Origin()[0]);
        SetChannel(w, "ytran", n->position[1] - w->Origin()[1] - 0.035f);
        SetChannel(w, "ztran", n->position[2] - w->Origin()[2]);
      } else {
        // Aims the actor: the line from its origin to its end point, both in world space, is
        // turned to run from that origin to the node's position.
        VERTEX o, e;
        w->GetOffset(&o);
        w->GetEndPoint(&e);
        MAT_VertTransform(&o, &o, 1, w->fWorldMat);
        MAT_VertTransform(&e, &e, 1, w->fWorldMat);
        VERTEX from = {e.x - o.x, e.y - o.y, e.z - o.z};
        VERTEX to = {n->position[0] - o.x, n->position[1] - o.y, n->position[2] - o.z};
        float r[4][4], m[4][4], t[4][4];
        MAT_AlignVectors(&from, &to, r);
        MAT_Copy(w->fWorldMat, m);
        MAT_Identity(t);
        MAT_Translate(t, -o.x, -o.y, -o.z);
        // The rotation must leave the actor's origin where it is, so the origin is moved to zero,
        // the matrix turned, and the origin moved back. Without the two translations the actor
        // would swing around the world's zero point.
        MAT_Concat4x4(m, t, m);
        MAT_Concat4x3(m, r, m);
        MAT_Identity(t);
        MAT_Translate(t, o.x, o.y, o.z);
        MAT_Concat4x4(m, t, m);
        w->AbsorbWorldRotationMatrix(m);
        w->SetChanged(true);
        w->ApplyParmsAsNeccessary();
        if (scene) scene->ComputeSceneTransforms();
      }
      w->SetChanged(true);
      w->ApplyParmsAsNeccessary();
      // Kept as the reference for this node's next frame, so the angles can continue from there
      // instead of jumping by a full turn.
      StoredAngles(w, n->prevRots);
      // Later nodes read fWorldMat of parts that may hang below this one, so the transforms have
      // to be current before the loop goes on.
      if (scene) scene->ComputeSceneTransforms();
    }
    // Done only after all parts are posed, since the aiming above works from the actors' present
    // world matrices.
    for (DEBVHNode* n = data->head; n; n = n->next)
      if (n->target && n->target->Parent() != fRootActor && n->endActor && n->grouping)
        n->endActor->SetPointAtTarget(n->grouping);
    if (scene) scene->ComputeSceneTransforms();
    for (long i = 0; i < NumActors(); ++i)
      if (ActorAt(i)->NeedsBakedTransforms(false)) ActorAt(i)->BakeTransforms(false);
    return;
  }
  for (DEBVHNode* n = data->head; n; n = n->next) {
    DEActor3D* a = n->target;
    if (!a) continue;
    float m[4][4];
    MAT_Copy(n->relMat, m);
    // The translation is set aside because the alignment products are meant for the rotation
    // alone; it is put back unchanged afterwards.
    const float t[3] = {m[3][0], m[3][1], m[3][2]};
    if (data->scaleMode != 2) {
      m[3][0] = m[3][1] = m[3][2] = 0.0f;
      MAT_Concat4x4(n->alignMat, m, m);
      // A node's rotation is relative to its parent, so the parent's own alignment has to be
      // undone on the other side of the product.
      if (n->parent) MAT_Concat4x4(m, n->parent->unalignMat, m);
      m[3][0] = t[0], m[3][1] = t[1], m[3][2] = t[2];
    }
    // Only parts directly under the root take translation; all others are driven by rotation, and
    // in scale mode 2 by scale as well.
    if (a->Parent() == fRootActor) {
      if (data->scaleMode == 2) {
        SetChannel(a, "xtran", t[0]);
        SetChannel(a, "ytran", t[1]);
        SetChannel(a, "ztran", t[2]);
      } else {
        // The channel holds an offset from the actor's origin. With t[0] = 50, a scale of 0.01 and
        // an origin of 0.1, xtran becomes 0.5 - 0.1 = 0.4.
        SetChannel(a, "xtran", t[0] * scale - a->Origin()[0]);
        SetChannel(a, "ytran", (t[1] + data->minY) * scale);
        SetChannel(a, "ztran", t[2] * scale - a->Origin()[2]);
      }
    }
    IntoOrientation(a, m);
    if (data->scaleMode == 2) {
      float s[3];
      // Scales are read only in mode 2, where the matrix was used as it came, and go to the
      // channels with codes 7, 8 and 9.
      MAT_ExtractScales(m, &s[0], &s[1], &s[2]);
      for (int k = 0; k < 3; ++k)
        if (DEParm* parm = a->FindParmByCode(7 + k)) parm->SetValue(s[k]);
    }
    // Zero references are used for the first frame, and for every frame unless useCurrentAngles is
    // set; then the angles the actor holds now are continued.
    float reference[3] = {0, 0, 0};
    if (data->useCurrentAngles && !firstFrame) StoredAngles(a, reference);
    WriteRotations(a, m, reference, true);
    // Keys the actor once all its channels for this frame are written.
    a->AddKey(false);
  }
}

void DEFigure::UseBVHData(DEBVHData* data, bool quiet, bool groupings) {
  if (!data || !fRootActor) return;
  DEScene* scene = Scene();
  DEMovie* movie = scene ? scene->fMovie : nullptr;
  // The figure's height, measured as the export measures it: another
  // figure hung on this one (a rider) is no part of it.
  DEBVHExportContext bounds;
  bounds.figure = this;
  for (long i = 0; i < fRootActor->Children().GetCount(); ++i)
    bvhCalcBVHBounds(fRootActor->Children().GetAt(static_cast<int>(i)), &bounds);
  const float minY = bounds.lowestEndPoint, maxY = bounds.highestEndPoint;
  float scale = 1.0f;
  // Fits the motion to the figure's height: a figure 0.6 high and data from 0 to 180 give 0.6 /
  // 180, about 0.0033. Data without height, or scale mode 2, keeps 1, which also avoids dividing
  // by zero.
  if (data->scaleMode != 2 && data->maxY - data->minY != 0.0f) scale = (maxY - minY) / (data->maxY - data->minY);
  if (!groupings) data->SetNodeTargets(this, quiet);
  const int start = movie ? static_cast<int>(movie->GetCurrentFrame()) : 0;
  // The motion starts at the current frame and the movie is only ever lengthened: 50 data frames
  // from frame 10 need at least 60.
  if (movie && movie->GetNumbFrames() < start + data->numFrames)
    movie->SetNumbFrames(start + data->numFrames, false, false);
  if (scene) scene->NotifyHandler(1117, nullptr);
  const int frames = movie ? movie->GetNumbFrames() : 0;
  if (groupings && frames > 0) {
    // Range j to l - 1 is the part of the movie to be overwritten. Start 10 with 50 data frames in
    // a 60-frame movie gives 10 to 59; with no data frames the range is empty and the channels are
    // left alone.
    const int j = start < frames ? start : frames - 1;
    const int l = start + data->numFrames < frames ? start + data->numFrames : frames;
    for (long i = 0; i < NumActors(); ++i) {
      DEActor3D* part = ActorAt(i);
      for (long p = 0; p < part->NumParms(); ++p) {
        DEParm* parm = part->Parms().GetAt(static_cast<int>(p));
        DEInterp* keys = parm ? parm->Interp() : nullptr;
        if (!keys || l - 1 < j) continue;
        const int type = parm->TypeCode();
        if (type >= 1 && type <= 3) {
          // Channels of types 1 to 3 keep a key on each frame and are set to 0 there, while the
          // others lose their keys in the range.
          keys->AddKeyRange(j, l - 1);
          for (int f = j; f < l; ++f) parm->SetValueFrame(0.0f, f);
        } else {
          keys->DeleteKeyRange(j, l - 1);
        }
      }
    }
  }
  // A goal under its IK parent would take the motion as a child of the
  // figure's root: the motion is keyed through the non-IK parents, and the
  // chains take their goals back afterwards.
  TempSetNonInkyParents(start, frames - 1, false, false, true);
  if (groupings) {
    data->groupScale = 1.15f;
    if (scene)
      if (DEActor3D* kinect = scene->GetActorByName("kinect_root")) SetChannel(kinect, "scale", 1.15f);
  }
  const bool recording = scene ? scene->fRecordRotations : true;
  // Switched off while the frames are written and returned to its earlier value after the loop.
  if (scene) scene->fRecordRotations = false;
  for (int32_t i = 0; i < data->numFrames; ++i) {
    if (groupings) {
      // Grouping actors are read live, so the scene has to stand on the frame before the node
      // transforms are calculated. File data does not depend on the scene; there the movie moves
      // just before the channels are written.
      if (movie) movie->SetCurrentFrame(static_cast<float>(start + i), false, false, false);
      if (scene) scene->RecomputeSceneTransforms();
      // Data frames count from 1, the loop from 0.
      data->SetFrame(i + 1);
      data->CalcTransforms();
      data->AbsorbUntargettedNodes();
    } else {
      data->SetFrame(i + 1);
      data->CalcTransforms();
      data->AbsorbUntargettedNodes();
      if (movie) movie->SetCurrentFrame(static_cast<float>(start + i), false, false, false);
    }
    ApplyBVHNodes(data, scale, i == 0);
  }
  if (scene) scene->fRecordRotations = recording;
  // Pairs with TempSetNonInkyParents above and takes the same frame range; it has to come after
  // the last frame is keyed.
  TempRestoreInkyParents(start, frames - 1, false, true);
  if (scene) scene->NotifyHandler(1288, nullptr);
  if (movie) movie->SetCurrentFrame(static_cast<float>(start), false, false, false);
  if (scene) scene->NotifyHandler(1072, nullptr);
}

// Unlike ImportBVHFile this does not delete the data, which stays with the caller. The groupings
// argument also makes UseBVHData skip SetNodeTargets.
void DEFigure::ApplyMotionDataFromGroupings(DEBVHData* data, bool build, int frames) {
  if (!data) return;
  data->CreateFromGroupings(this, build);
  // The count alone: the grouping actors are read afresh each frame, so no
  // channel storage is needed. A count outside what a file may announce is
  // kept within it.
  data->numFrames = frames < 0 ? 0 : frames > DEBVHData::kMaxFrames ? DEBVHData::kMaxFrames : frames;
  UseBVHData(data, true, true);
}

// Takes ownership: data must come from new and is gone on return, even when the scene has no
// current figure to receive the motion.
void DEScene::ImportBVHFile(BFile* file, DEBVHData* data, int axisType, int scaleMode, bool quiet) {
  if (!data) return;
  data->scaleMode = scaleMode;
  if (axisType != 1 && axisType != 2) PB_ASSERT(axisType == 2);
  // Set before the read along with the scale mode. Axis type 1 means no swap; any other value
  // swaps, and one other than 2 also raises the assertion.
  data->swapAxes = axisType == 1 ? 0 : 1;
  data->ReadBVHFile(file);
  data->useCurrentAngles = PB_AltKeyDown() ? 1 : 0;
  if (fCurrentFigure) fCurrentFigure->UseBVHData(data, quiet, false);
  delete data;
}
