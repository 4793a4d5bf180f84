// Mapping BVH joints onto a figure's body parts by the names that motion
// files give them, and the rest-pose alignment of each joint's bone.
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "BError.h"
#include "BString.h"
#include "DEActor3D.h"
#include "DEBVHData.h"
#include "DEFigure.h"
#include "DELibrariesNames.h"
#include "DEScene.h"
#include "MAT.h"
#include "MATAlign.h"
#include "MATH.h"
#include "XMLStringRes.h"

namespace {

// One group of joint names that mean the same body part: the part is
// found by the localised name of entry `entry` of the body-part name list
// (0: none), then by the internal name; `second` is tried last.
struct AliasGroup {
  const char* aliases[10];
  int entry;
  const char* first;
  const char* second;
};

constexpr int kChestGroup = 9;

const AliasGroup kGroups[] = {
    {{"Hips", "pelvis", "Hip", "root"}, 6, "hip", nullptr},
    {{"LeftHip", "Left Thigh", "Left_Thigh", "LeftUpLeg", "L Thigh", "left_hip", "left hip", "lfemur"}, 7, "lThigh", nullptr},
    {{"LeftKnee", "Left Shin", "Left_Shin", "L Calf", "LeftLowLeg", "left_knee", "left knee", "ltibia"}, 8, "lShin", nullptr},
    {{"LeftAnkle", "Left Foot", "L Foot", "LeftFoot", "Left_Foot", "left_ankle", "left ankle", "lfoot"}, 9, "lFoot", nullptr},
    {{"ltoes", "Left Toe", "Left Toes", "L Toe0"}, 0, "Left Toe", "lToe"},
    {{"RightHip", "Right Thigh", "R Thigh", "RightUpLeg", "Right_Thigh", "right_hip", "right hip", "rfemur"}, 10, "rThigh", nullptr},
    {{"RightKnee", "Right Shin", "R Calf", "Right_Shin", "RightLowLeg", "right_knee", "right knee", "rtibia"}, 11, "rShin", nullptr},
    {{"RightAnkle", "Right Foot", "R Foot", "Right_Foot", "RightFoot", "right_ankle", "right ankle", "rfoot"}, 12, "rFoot", nullptr},
    {{"rtoes", "Right Toe", "Right Toes", "R Toe0"}, 0, "Right Toe", "rToe"},
    {{"Chest", "thorax_12", "Spine3", "thorax 12", "thorax"}, -1, nullptr, nullptr},
    {{"Abdomen", "lumbar_5", "lumbar 5", "Spine1", "upperback"}, 5, "abdomen", nullptr},
    {{"LeftCollar", "Left Collar", "L Clavicle", "Left_Collar", "left_sternum", "lcollar", "left sternum", "lshoulderjoint"}, 19, "lCollar", nullptr},
    {{"LeftShoulder", "left_shoulder", "Left Shoulder", "L UpperArm", "Left_Shoulder", "left shoulder", "lhumerus", "LeftUpArm"}, 13, "lShldr", nullptr},
    {{"LeftElbow", "Left_Forearm", "Left Forearm", "L Forearm", "left_elbow", "left elbow", "lradius", "lwrist", "LeftLowArm"}, 14, "lForeArm", nullptr},
    {{"LeftWrist", "Left_Hand", "Left Hand", "L Hand", "left_wrist", "left wrist", "lhand", "LeftHand"}, 15, "lHand", nullptr},
    {{"RightCollar", "Right_Collar", "Right Collar", "R Clavicle", "right_sternum", "rcollar", "right sternum", "rshoulderjoint"}, 20, "rCollar", nullptr},
    {{"RightShoulder", "Right_Shoulder", "Right Shoulder", "R UpperArm", "right_shoulder", "right shoulder", "rhumerus", "RightUpArm"}, 16, "rShldr", nullptr},
    {{"RightElbow", "Right_Forearm", "Right Forearm", "right_elbow", "right elbow", "R Forearm", "rradius", "rwrist", "RightLowArm"}, 17, "rForeArm", nullptr},
    {{"RightWrist", "Right_Hand", "R Hand", "Right Hand", "right_wrist", "right wrist", "rhand", "RightHand"}, 18, "rHand", nullptr},
    {{"Neck", "cervical_6", "cervical 6", "neck"}, 3, "neck", nullptr},
    {{"Head", "atlantal", "head"}, 2, "head", nullptr},
    {{"lThumb", "lThumb1", "Left Thumb 1", "L Finger"}, 0, "Left Thumb 1", "lThumb1"},
    {{"rThumb", "rThumb1", "Right Thumb 1", "R Finger"}, 0, "Right Thumb 1", "rThumb1"},
    {{"right_toes", "right toes"}, 0, "Right Toe", "rToe"},
    {{"left_toes", "left toes"}, 0, "Left Toe", "lToe"},
};

// Joints whose bones never need aligning (their direction means nothing
// or is fixed by the figure).
const char* const kUnalignedNames[] = {
    "LeftAnkle", "LeftFoot", "L Foot", "Left Foot", "lfoot", "Left_Foot", "left_ankle", "left ankle",
    "RightFoot", "rfoot", "R Foot", "Right_Foot", "Right Foot", "RightAnkle", "right_ankle", "right ankle",
    "root", "pelvis", "Hip", "Hips", "Chest", "thorax_12", "thorax 12", "thorax", "Head", "atlantal",
    "head", "lToe", "rToe"};
const char* const kUnalignedParts[] = {"head", "hip", "lFoot", "rFoot", "chest", "lToe", "rToe"};

bool AnyNameMatch(DEActor3D* actor, const char* name) {
  if (!actor || !name || !*name) return false;
  if (strcmp(actor->Name().c_str(), name) == 0) return true;
  return strInternalNameMatch(actor->GetInternalName(), name);
}

DEActor3D* FindAnyNamed(DEFigure* figure, const char* name) {
  for (long i = 0; i < figure->NumActors(); ++i)
    if (AnyNameMatch(figure->ActorAt(i), name)) return figure->ActorAt(i);
  return nullptr;
}

// The localised body-part name of the list entry, when the strings have it.
std::string ListName(int entry) {
  BString text;
  if (entry > 0 && gXMLStringRes && gXMLStringRes->GetStringResNoAssert(1024, entry, text, false, false))
    return text.c_str();
  return std::string();
}

DEActor3D* FindByEntry(DEFigure* figure, int entry, const char* first, const char* second) {
  const std::string localised = ListName(entry);
  DEActor3D* part = localised.empty() ? nullptr : FindAnyNamed(figure, localised.c_str());
  if (!part && first) part = FindAnyNamed(figure, first);
  if (!part && second) part = FindAnyNamed(figure, second);
  return part;
}

int GroupOf(const char* name) {
  for (int g = 0; g < static_cast<int>(sizeof kGroups / sizeof kGroups[0]); ++g)
    for (const char* alias : kGroups[g].aliases)
      if (alias && bsStricmp(alias, name) == 0) return g;
  return -1;
}

void Unit(const float v[3], VERTEX* out) {
  const float len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  const float inv = len2 > 0.0f ? 1.0f / std::sqrt(len2) : 0.0f;
  out->x = v[0] * inv;
  out->y = v[1] * inv;
  out->z = v[2] * inv;
}

void NoTargetWarning(const char* name) {
  BString format;
  if (!gXMLStringRes || !gXMLStringRes->GetStringResNoAssert(1031, 63, format, false, false) || format.empty())
    format = "No body part takes the motion of the joint %s.";
  const std::string f = format.c_str();
  // The name is text of the file: it fills one %s and nothing else.
  if (f.find("%s") != std::string::npos && f.find('%', f.find("%s") + 2) == std::string::npos &&
      f.find('%') == f.find("%s"))
    bWarning(BString::Format(f.c_str(), name).c_str());
  else
    bWarning((f + " " + name).c_str());
}

}  // namespace

void DEBVHData::SetNodeTargets(DEFigure* figure, bool quiet) {
  if (!figure) return;
  // A file written from every figure of a scene names each figure's parts
  // with their own figure number: "rShldr:1" and "rShldr:2" both match this
  // figure's shoulder once the number is ignored, and the later one would
  // overwrite the motion of the one that names it exactly. A part some node
  // names exactly is that node's alone.
  std::set<DEActor3D*> namedExactly;
  for (DEBVHNode* n = head; n; n = n->next)
    for (long i = 0; n->name && i < figure->NumActors(); ++i)
      if (DEActor3D* a = figure->ActorAt(i))
        if (strcmp(a->GetInternalName(), n->name) == 0) namedExactly.insert(a);
  int chest = 0;
  for (DEBVHNode* n = head; n; n = n->next) {
    const char* asRead = n->name ? n->name : "";
    BString normal(asRead);
    normal.Replace("Bip%20", "");
    normal.Replace("Bip01%20", "");
    normal.Replace("%20", " ");
    normal.Replace("mixamorig:", "");
    const int group = GroupOf(normal.c_str());
    DEActor3D* target = nullptr;
    if (group == kChestGroup) {
      static const struct {
        int entry;
        const char* name;
      } kChests[3] = {{4, "chest"}, {19, "lCollar"}, {20, "rCollar"}};
      if (chest < 3) target = FindByEntry(figure, kChests[chest].entry, kChests[chest].name, nullptr);
      ++chest;
    } else if (group >= 0) {
      target = FindByEntry(figure, kGroups[group].entry, kGroups[group].first, kGroups[group].second);
    } else {
      target = FindAnyNamed(figure, asRead);
      if (!target) {
        BString universal;
        if (MakeUniversalName(asRead, universal) && !universal.empty()) target = FindAnyNamed(figure, universal.c_str());
      }
      if (target && namedExactly.count(target) && strcmp(target->GetInternalName(), asRead) != 0) target = nullptr;
    }
    n->target = target;
    if (fromGroupings) continue;
    MAT_Identity(n->alignMat);
    MAT_Identity(n->unalignMat);
    if (!target) {
      if (!quiet && strcmp(asRead, "WORLD_ROOT") != 0) NoTargetWarning(asRead);
      continue;
    }
    bool identity = false;
    for (const char* name : kUnalignedNames) identity = identity || bsStricmp(name, normal.c_str()) == 0;
    for (const char* name : kUnalignedParts) identity = identity || strInternalNameMatch(target->GetInternalName(), name);
    VERTEX a, b;
    Unit(n->endOffset, &a);
    const float* o = target->Origin();
    const float* e = target->EndPoint();
    const float bone[3] = {e[0] - o[0], e[1] - o[1], e[2] - o[2]};
    Unit(bone, &b);
    const float dot = a.x * b.x + a.y * b.y + a.z * b.z;
    // A bone of no length has no direction to align.
    const bool noBone = (a.x == 0 && a.y == 0 && a.z == 0) || (b.x == 0 && b.y == 0 && b.z == 0);
    if (identity || noBone || dot < -0.9f || dot > 0.999f) continue;
    MAT_AlignVectors(&b, &a, n->alignMat);
    if (MAT_Inverse(4, n->alignMat, n->unalignMat) != 0) MAT_Identity(n->unalignMat);
  }
}
