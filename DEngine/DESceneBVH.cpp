// Writing the current figure (or every figure under one world root) as a
// BVH motion file: the hierarchy, then one line of channel values a frame.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneBVH.h"
#include "MAT.h"
#include "MATGimbal.h"

namespace {

// An actor of another figure than the one a mode 1 export writes.
bool OtherFigures(DEActor3D* actor, const DEBVHExportContext* context) {
  return context && context->mode != 2 && context->figure && actor->Figure() && actor->Figure() != context->figure;
}

bool Writable(DEActor3D* actor, const DEBVHExportContext* context) {
  if (!actor) return false;
  if (OtherFigures(actor, context)) return false;
  if (strcmp(actor->GetInternalName(), "GROUND") == 0) return false;
  return actor->IsA(DESceneObject::kBodyPart) || actor->ObjectID() == DESceneObject::kProp ||
         actor->ObjectID() == DESceneObject::kHairProp;
}

std::string Tabs(int depth) { return std::string(static_cast<size_t>(depth > 0 ? depth : 0), '\t'); }

std::string NodeName(DEActor3D* actor, int mode) {
  std::string name = actor->GetInternalName();
  // A line break in a name would end the JOINT line and break the hierarchy.
  for (char& c : name)
    if (c == '\n' || c == '\r') c = ' ';
  if (mode == 2) {
    for (char& c : name)
      if (c == ' ') c = '_';
  } else {
    // The figure-number suffix goes; a name whose only colon leads it has
    // no suffix and would be left empty.
    const size_t colon = name.rfind(':');
    if (colon != std::string::npos && colon != 0) name.erase(colon);
  }
  return name;
}

bool IsFigureRoot(DEActor3D* actor) { return actor->Figure() && actor->Figure()->RootActor() == actor; }

long WritableChildren(DEActor3D* actor, const DEBVHExportContext* context) {
  long n = 0;
  for (long i = 0; i < actor->Children().GetCount(); ++i)
    n += Writable(actor->Children().GetAt(static_cast<int>(i)), context);
  return n;
}

// The rotation axes in channel order: the reverse of the rotation order.
void RotationAxes(DEActor3D* actor, long axes[3]) {
  long order[3] = {0, 1, 2};
  actor->GetGimbal(order);
  axes[0] = order[2];
  axes[1] = order[1];
  axes[2] = order[0];
}

const char* AxisName(long axis) {
  static const char* const kNames[3] = {"Xrotation", "Yrotation", "Zrotation"};
  return axis >= 0 && axis < 3 ? kNames[axis] : "Xrotation";
}

float ChannelValue(DEActor3D* actor, long code, const char* name) {
  DEParm* parm = name ? actor->FindParmByInternalName(name) : actor->FindParmByCode(code);
  float v = 0.0f;
  if (parm) parm->GetValue(&v);
  return v;
}

// One actor of a walk and the depth it is written at; closing marks the
// second visit, after its children, that ends a joint.
struct WalkStep {
  DEActor3D* actor;
  int depth;
  bool closing;
};

// Queues the actor's children so that they come off the stack in list order.
void PushChildren(std::vector<WalkStep>& steps, DEActor3D* actor, int depth) {
  BDynamicArray<DEActor3D*>& children = actor->Children();
  for (long i = children.GetCount() - 1; i >= 0; --i)
    steps.push_back({children.GetAt(static_cast<int>(i)), depth, false});
}

}  // namespace

// The hierarchy is walked with a stack of its own: a scene may hang props
// on props tens of thousands deep, and a call a level would run out of
// stack long before the file was written.
void bvhWriteBVHNodes(DEActor3D* actor, DEBVHExportContext* context) {
  if (!context || !context->file) return;
  FILE* f = context->file;
  const float scale = context->scale;
  std::vector<WalkStep> steps{{actor, context->depth, false}};
  while (!steps.empty()) {
    const WalkStep step = steps.back();
    steps.pop_back();
    DEActor3D* a = step.actor;
    const int depth = step.depth;
    const std::string t = Tabs(depth);
    if (step.closing) {
      if (WritableChildren(a, context) == 0) {
        const float* o = a->Origin();
        const float* e = a->EndPoint();
        fprintf(f, "%s\tEnd Site\n%s\t{\n", t.c_str(), t.c_str());
        fprintf(f, "%s\t\tOFFSET %f %f %f\n", t.c_str(), (e[0] - o[0]) * scale, (e[1] - o[1]) * scale,
                (e[2] - o[2]) * scale);
        fprintf(f, "%s\t}\n", t.c_str());
      }
      fprintf(f, "%s}\n", t.c_str());
      continue;
    }
    if (!Writable(a, context)) continue;
    if (depth == 0 && IsFigureRoot(a)) {
      PushChildren(steps, a, 0);
      continue;
    }
    long axes[3];
    RotationAxes(a, axes);
    const float* o = a->Origin();
    if (depth > 0) {
      const float* p = a->Parent() ? a->Parent()->Origin() : nullptr;
      fprintf(f, "%sJOINT %s\n", t.c_str(), NodeName(a, context->mode).c_str());
      fprintf(f, "%s{\n", t.c_str());
      fprintf(f, "%s\tOFFSET\t%f %f %f\n", t.c_str(), (o[0] - (p ? p[0] : 0.0f)) * scale,
              (o[1] - (p ? p[1] : 0.0f)) * scale, (o[2] - (p ? p[2] : 0.0f)) * scale);
      if (context->mode == 2)
        fprintf(f, "%s\tCHANNELS 9 Xposition Yposition Zposition %s %s %s Xscale Yscale Zscale\n", t.c_str(),
                AxisName(axes[0]), AxisName(axes[1]), AxisName(axes[2]));
      else
        fprintf(f, "%s\tCHANNELS 3 %s %s %s\n", t.c_str(), AxisName(axes[0]), AxisName(axes[1]), AxisName(axes[2]));
    } else {
      fprintf(f, "ROOT %s\n{\n", NodeName(a, context->mode).c_str());
      if (context->mode == 2) {
        fprintf(f, "\tOFFSET\t%f %f %f\n", o[0] * scale, o[1] * scale, o[2] * scale);
        fprintf(f, "\tCHANNELS 9 Xposition Yposition Zposition %s %s %s Xscale Yscale Zscale\n", AxisName(axes[0]),
                AxisName(axes[1]), AxisName(axes[2]));
      } else {
        fprintf(f, "\tOFFSET\t0.00  0.00  0.00 \n");
        fprintf(f, "\tCHANNELS 6 Xposition Yposition Zposition %s %s %s\n", AxisName(axes[0]), AxisName(axes[1]),
                AxisName(axes[2]));
      }
    }
    steps.push_back({a, depth, true});
    PushChildren(steps, a, depth + 1);
  }
}

namespace {

// The channel values of one node at depth, its children aside.
void WriteNodeValues(DEActor3D* actor, const DEBVHExportContext* context, int depth) {
  FILE* f = context->file;
  long axes[3];
  RotationAxes(actor, axes);
  long order[3] = {0, 1, 2};
  DEParm* rot[3] = {nullptr, nullptr, nullptr};
  actor->GetGimbal(order, &rot[0], &rot[1], &rot[2]);
  float values[3] = {0, 0, 0};  // channel values by axis
  for (int k = 0; k < 3; ++k)
    if (rot[k]) rot[k]->GetValue(&values[k]);
  if (context->mode == 2) {
    // The actor's motion relative to its parent: its placement (scale
    // included) taken out of its parent's world matrix. An actor's matrices
    // already turn and scale it about its own origin, as a joint's channels
    // do in the file, so the result is the joint's own channels as they
    // stand; moving it to the origin and back would add a translation of
    // the origin's turn that the actor never made, and the world matrix
    // alone would leave the scales out.
    float m[4][4];
    MAT_Copy(actor->fVertexWorldMat, m);
    if (actor->Parent()) MAT_Concat4x3(m, actor->Parent()->fInverseMat, m);
    float s[3], r[3], p[3];
    MAT_Decompose(m, &s[0], &s[1], &s[2], &r[0], &r[1], &r[2], &p[0], &p[1], &p[2]);
    float angles[3];
    MAT_FindGimbalRotsSmart(m, angles, order, values[0], values[1], values[2]);
    for (int k = 0; k < 3; ++k)
      if (order[k] >= 0 && order[k] < 3) r[order[k]] = angles[k];
    fprintf(f, depth != 0 ? "%.5g %.5g %.5g %.5g %.5g %.5g %.5g %.5g %.5g " : "%f %f %f %f %f %f %f %f %f ", p[0],
            p[1], p[2], r[axes[0]], r[axes[1]], r[axes[2]], s[0], s[1], s[2]);
    return;
  }
  float byAxis[3] = {values[0], values[1], values[2]};
  if (actor->Flags() & DEActor3D::kFlagOrientation) {
    // The angles the channels give in the actor's orientation frame, in
    // the file's plain axes: O · R · O⁻¹.
    float m[4][4];
    MAT_RotateGimbal(order, m, values[0] * 0.0174533f, values[1] * 0.0174533f, values[2] * 0.0174533f);
    MAT_Concat4x4(actor->fOrientationMat, m, m);
    MAT_Concat4x4(m, actor->fInverseOrientationMat, m);
    float angles[3];
    MAT_FindGimbalRotsSmart(m, angles, order, values[0], values[1], values[2]);
    for (int k = 0; k < 3; ++k)
      if (order[k] >= 0 && order[k] < 3) byAxis[order[k]] = angles[k];
  }
  float angles[3];
  for (int k = 0; k < 3; ++k) angles[k] = byAxis[axes[k]];
  if (depth > 0) {
    fprintf(f, "%f %f %f ", angles[0], angles[1], angles[2]);
    return;
  }
  const float* o = actor->Origin();
  const float x = (o[0] + ChannelValue(actor, 0, "xtran")) * context->scale;
  const float y = (o[1] + ChannelValue(actor, 0, "ytran") - context->lowestEndPoint) * context->scale;
  const float z = (o[2] + ChannelValue(actor, 0, "ztran")) * context->scale;
  fprintf(f, "%f %f %f %f %f %f ", x, y, z, angles[0], angles[1], angles[2]);
}

}  // namespace

// Walked with a stack of its own, as the hierarchy is.
void bvhWriteBVHData(DEActor3D* actor, DEBVHExportContext* context) {
  if (!context || !context->file) return;
  std::vector<WalkStep> steps{{actor, context->depth, false}};
  while (!steps.empty()) {
    const WalkStep step = steps.back();
    steps.pop_back();
    if (!Writable(step.actor, context)) continue;
    if (step.depth == 0 && IsFigureRoot(step.actor)) {
      PushChildren(steps, step.actor, 0);
      continue;
    }
    WriteNodeValues(step.actor, context, step.depth);
    PushChildren(steps, step.actor, step.depth + 1);
  }
}

void bvhCalcBVHBounds(DEActor3D* actor, DEBVHExportContext* context) {
  if (!context) return;
  std::vector<WalkStep> steps{{actor, 0, false}};
  while (!steps.empty()) {
    DEActor3D* a = steps.back().actor;
    steps.pop_back();
    if (!a || OtherFigures(a, context)) continue;
    const float y = a->EndPoint()[1];
    if (y < context->lowestEndPoint) context->lowestEndPoint = y;
    if (y > context->highestEndPoint) context->highestEndPoint = y;
    PushChildren(steps, a, 0);
  }
}

void DEScene::ExportBVHFile(FILE* file, int mode) {
  if (!file) return;
  DEMovie* movie = fMovie;
  const float current = movie ? movie->GetCurrentFrame() : 0.0f;
  const int frames = movie ? movie->GetNumbFrames() : 0;
  DEBVHExportContext context;
  context.file = file;
  context.mode = mode == 2 ? 2 : 1;
  if (context.mode == 1) context.figure = fCurrentFigure;
  // The values are read from the evaluated channels frame by frame, so the
  // scene's keys stay as they were.
  // A goal under its IK parent hangs from the figure's root: written that
  // way it would be a root joint of its own. The figures are written
  // through their non-IK parents and take their goals back afterwards.
  std::vector<DEFigure*> written;
  if (context.mode == 2) {
    for (long i = 0; i < NumFigures(); ++i)
      if (FigureAt(i)) written.push_back(FigureAt(i));
  } else if (fCurrentFigure) {
    written.push_back(fCurrentFigure);
  }
  for (DEFigure* figure : written) figure->TempSetNonInkyParents(0, frames - 1, false, false, true);
  fprintf(file, "HIERARCHY\n");
  DEActor3D* universe = GetActorByInternalName("UNIVERSE");
  DEActor3D* root = fCurrentFigure ? fCurrentFigure->RootActor() : nullptr;
  if (context.mode == 2) {
    fprintf(file, "ROOT WORLD_ROOT\n{\n\tOFFSET\t0 0 0\n\tCHANNELS 3 Xposition Yposition Zposition\n");
    context.scale = 1.0f;
    context.depth = 1;
    if (universe)
      for (long i = 0; i < universe->Children().GetCount(); ++i)
        bvhWriteBVHNodes(universe->Children().GetAt(static_cast<int>(i)), &context);
    fprintf(file, "}\n");
  } else {
    context.scale = 104.347824f;
    if (root) {
      context.lowestEndPoint = 10000.0f;
      context.highestEndPoint = -10000.0f;
      for (long i = 0; i < root->Children().GetCount(); ++i)
        bvhCalcBVHBounds(root->Children().GetAt(static_cast<int>(i)), &context);
      if (root->Children().GetCount() > 0 && context.lowestEndPoint != context.highestEndPoint)
        context.scale = 72.0f / (context.highestEndPoint - context.lowestEndPoint);
      context.depth = 0;
      bvhWriteBVHNodes(root, &context);
    }
  }
  fprintf(file, "MOTION\n");
  fprintf(file, "Frames:     %d\n", frames);
  const int fps = movie ? movie->FramesPerSecond() : 0;
  fprintf(file, "Frame Time: %f\n", fps > 0 ? 1.0 / fps : 0.033333);
  for (int i = 0; i < frames; ++i) {
    movie->SetCurrentFrame(static_cast<float>(i), true, true, false);
    if (context.mode == 2) {
      RecomputeSceneTransforms();
      fprintf(file, "0 0 0 ");
      context.depth = 1;
      if (universe)
        for (long c = 0; c < universe->Children().GetCount(); ++c)
          bvhWriteBVHData(universe->Children().GetAt(static_cast<int>(c)), &context);
      fprintf(file, "\n");
    } else if (root) {
      // One line a frame, however many children the root has.
      context.depth = 0;
      bvhWriteBVHData(root, &context);
      fprintf(file, "\n");
    }
  }
  if (movie) movie->SetCurrentFrame(static_cast<float>(static_cast<int>(current)), true, true, false);
  for (DEFigure* figure : written) figure->TempRestoreInkyParents(0, frames - 1, false, true);
  if (movie) movie->SetCurrentFrame(static_cast<float>(static_cast<int>(current)), true, true, false);
}
