// Writing channels sections.
#include "DEChannelWriters.h"

#include <cstring>

#include "BFile.h"
#include "DEActor3D.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DEBulletConstraintParm.h"
#include "DEBulletSimulation.h"
#include "DEChannelsBlock.h"
#include "DEDeformerParm.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DELibrariesNames.h"
#include "DELocalize.h"
#include "DEMaterialParm.h"
#include "DEMovie.h"
#include "DESmoothScaleParm.h"
#include "DEMiscParms.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "DEParmHierarchy.h"
#include "DETargetParm.h"
#include "DETranParm.h"
#include "DEValueOperation.h"

namespace {

bool AttachedPropException(DEParm* parm) {
  DEActor3D* a = parm->Actor();
  if (!a || !a->Figure()) return false;
  if ((gIOFlags & kIOFigurePropsFull) && a->IsA(DESceneObject::kProp)) return true;
  return (gIOFlags & kIODeformerInclusion) && (a->IsA(static_cast<DESceneObject::ID>(17)) ||
                                                a->IsA(static_cast<DESceneObject::ID>(20)) ||
                                                a->IsA(static_cast<DESceneObject::ID>(16)));
}

bool Bit(int64_t b) { return (gIOFlags & b) != 0; }

// Whether the channel is written with everything it keeps: in every write
// but a pose, and in a pose for the props it carries in full.
bool WrittenInFull(DEParm* parm) { return !(gIOFlags & kIOPoseWrite) || (parm && AttachedPropException(parm)); }

// Which writes carry an entry of this kind (whole scenes carry them all).
bool EntryPassesFilter(DEParm* parm, int id) {
  const bool e = AttachedPropException(parm);
  const bool pose = Bit(kIOPoseWrite);
  const bool face = Bit(kIOFaceSetWrite);
  const bool scaleSet = Bit(kIOScaleSetWrite);
  const bool handSet = Bit(kIOHandSetWrite);
  const bool scaleChans = (gIOFlags2 & kIO2ScaleChannels) != 0;
  DEActor3D* a = parm->Actor();
  const bool customGeom = Bit(kIOCustomGeomScale) && a && a->StorageKind() == 5;
  if ((id >= 67 && id <= 69) || (id >= 92 && id <= 94) || id == 47 || id == 49 || id == 50 ||
      (id >= 153 && id <= 156) || (id >= 165 && id <= 167))
    return !face && !scaleSet;  // rotations, hands, lens
  if (id >= 73 && id <= 75) return !face && !scaleSet && !handSet;  // translations
  if (id == 56 || (id >= 70 && id <= 72))  // scales
    return !face && (!pose || handSet || scaleChans || scaleSet || customGeom || e || (a && a->IsA(DESceneObject::kCamera)));
  if (id == 55 || (id >= 64 && id <= 66))  // propagating scales
    return !face && (!pose || handSet || scaleChans || scaleSet || e);
  if ((id >= 57 && id <= 59) || id == 87) return !face && (!pose || scaleSet || e || customGeom);  // tapers, curve
  if (id == 48) return !scaleSet;  // geometry switch
  if (id >= 136 && id <= 138) return !face && !pose;  // dynamics
  if (id == 112 || id == 159 || id == 160 || id == 91) return !face && (!pose || e);  // aims, bulges, deformer props
  if (id == 89) return !face && (!pose || e);  // smooth translation
  if (id == 78) return !face && (!pose || e || handSet || scaleChans);  // smooth scale
  if ((id >= 41 && id <= 43) || id == 104) return !face && !pose;  // automatic camera
  if (id == 45 || id == 46)
    return !face && !pose && (!Bit(kIODepthMapPropsOnly) || (a && a->Figure() && a->IsA(DESceneObject::kProp)));
  // A pose keeps its value channels; one that keeps only those that drive
  // more than morphs leaves out the dials of morphs alone.
  if (id == 111)
    return !face && (!pose || e || !Bit(kIOValueChannelsDriving) ||
                     static_cast<DEValueParm*>(parm)->HasNonTargetDependents());
  if ((id >= 61 && id <= 63) || id == 157 || (id >= 162 && id <= 164))
    return !face && (!pose || e);  // offsets, visibility, orientation
  if (id == 81) return !face && (!pose || e);  // joints and twists
  return !face;  // colours, lights, materials, waves
}

}  // namespace

bool DEChannelEntryWanted(DEParm* parm) {
  if (!parm) return false;
  // A value-channels-only write (the "BODY" actor of a pose) passes value
  // channels alone.
  if ((gIOFlags2 & kIO2ValueChannelsOnly) && !parm->IsA(static_cast<DESceneObject::ID>(111))) return false;
  return !(gIOFlags & kIOSelectedOnly) || parm->InSelection();
}

bool DEPoseStyleWrite() { return (gIOFlags & kIOPoseWrite) != 0; }

bool DEMorphsOfAttachedPropsOnly(DEParm* parm) {
  if (!(gIOFlags & kIOValueChannelsDriving)) return false;
  DEActor3D* a = parm ? parm->Actor() : nullptr;
  return !((gIOFlags & kIOFigurePropsFull) && a && a->IsA(DESceneObject::kProp) && a->Figure());
}

const char* DEParmEntryKeyword(DEParm* parm) {
  return parm ? DEParmKeywordFor(static_cast<int>(parm->ObjectID()), parm->Code()) : nullptr;
}

void DEWriteKeyInterpInfo(BFile* file, DEInterp* curve, int index) {
  if (!file || !curve || index < 0 || index >= curve->GetNumbKeys()) return;
  const DEInterpKey& key = curve->GetKey(index);
  file->printf("\t\t\t\tsl  %g\n", static_cast<double>(key.slack));
  if (key.flags & kKeySpline)
    file->printf("\t\t\t\tspl\n");
  else if (key.flags & 0x10)
    file->printf("\t\t\t\ttcb\n");
  else if (key.flags & kKeyLinear)
    file->printf("\t\t\t\tlin\n");
  else if (key.flags & kKeyConstant)
    file->printf("\t\t\t\tcon\n");
  file->printf((key.flags & 0x8) ? "\t\t\t\tbr\n" : "\t\t\t\tsm\n");
  file->printf("\t\t\t\tcatid %d\n", key.category);
}

// Write bit: only the keys from gIOStartFrame to gIOEndFrame, their frames
// counted from the range's start.
constexpr int64_t kIOKeysInRangeOnly = 0x400;

void DEWriteInterpKeys(BFile* file, DEInterp* curve, DEParm* parm) {
  if (!file || !curve) return;
  // The static switch belongs to the channel's own setup: a pose carries
  // the values alone, and applied to a channel set static it would switch
  // that channel back to its keys (or freeze one that was not).
  if (WrittenInFull(parm))
    file->printf("\t\t\t\tstatic  %ld\n", static_cast<long>(curve->GetStaticStatus()));
  // A file that keeps the pose of the current frame (a character, prop or
  // scale set) holds one key at 0 with the value there; a reader puts it at
  // the frame it reads at, or on every key. All the keys instead would leave
  // the last one's value on every frame of a figure read into a scene.
  DEScene* scene = parm && parm->Actor() ? parm->Actor()->Scene() : nullptr;
  DEMovie* movie = scene && scene->fMovie ? scene->fMovie : gMovie;
  if ((gIOFlags & kIONoClearFigureKeys) && movie) {
    const int now = static_cast<int>(movie->GetCurrentFrame());
    DEAnimationLayer* layer = curve->IsLayered() ? static_cast<DELayerInterp*>(curve)->Layer() : nullptr;
    if (!layer) {
      file->printf("\t\t\t\tk  0  %g\n", static_cast<double>(curve->FrameValue(static_cast<float>(now))));
    } else if (layer->IsFrameIncluded(static_cast<float>(now))) {
      const float at = static_cast<float>(now - layer->StartFrame());
      file->printf("\t\t\t\tk  0  %g\n", static_cast<double>(curve->FrameValue(at)));
      file->printf("\t\t\t\tkfd %g %g\n", static_cast<double>(curve->FrameLayerValue(at, true)),
                   static_cast<double>(curve->FrameLayerValue(at, false)));
    }
    return;
  }
  // A ranged write (a set saved over frames A to B) keeps only the keys
  // inside the range, counted from its start, so that a reader places them
  // from the frame it reads at. The value at A leads, so that a curve keyed
  // only outside the range still holds its value there.
  if (gIOFlags & kIOKeysInRangeOnly) {
    const int first = static_cast<int>(gIOStartFrame), last = static_cast<int>(gIOEndFrame);
    DEAnimationLayer* layer = curve->IsLayered() ? static_cast<DELayerInterp*>(curve)->Layer() : nullptr;
    if (layer) {
      const int start = static_cast<int>(layer->StartFrame());
      if (layer->EndFrame() < first || start > last) return;
      const int at = std::max(start, first) - start;
      if (curve->FindKeyIndex(at) < 0) {
        file->printf("\t\t\t\tk  0  %g\n", static_cast<double>(curve->FrameValue(static_cast<float>(at))));
        file->printf("\t\t\t\tkfd %g %g\n", static_cast<double>(curve->FrameLayerValue(static_cast<float>(at), true)),
                     static_cast<double>(curve->FrameLayerValue(static_cast<float>(at), false)));
      }
      for (int i = 0; i < curve->GetNumbKeys(); ++i) {
        const DEInterpKey& key = curve->GetKey(i);
        if (key.frame + start < first || key.frame + start > last) continue;
        file->printf("\t\t\t\tk  %d  %g\n", key.frame - first,
                     static_cast<double>(curve->FrameValue(static_cast<float>(key.frame))));
        file->printf("\t\t\t\tkfd  %g  %g\n", static_cast<double>(key.deltaValue), static_cast<double>(key.fullValue));
        DEWriteKeyInterpInfo(file, curve, i);
      }
      return;
    }
    file->printf("\t\t\t\tk  0  %g\n", static_cast<double>(curve->FrameValue(static_cast<float>(first))));
    const int from = curve->FindValidKeyIndex(first);
    DEWriteKeyInterpInfo(file, curve, from);
    const int to = curve->FindValidKeyIndex(last);
    for (int i = from + 1; i <= to && i < curve->GetNumbKeys(); ++i) {
      const DEInterpKey& key = curve->GetKey(i);
      file->printf("\t\t\t\tk  %d  %g\n", key.frame - first,
                   static_cast<double>(curve->FrameValue(static_cast<float>(key.frame))));
      DEWriteKeyInterpInfo(file, curve, i);
    }
    return;
  }
  for (int i = 0; i < curve->GetNumbKeys(); ++i) {
    const DEInterpKey& key = curve->GetKey(i);
    file->printf("\t\t\t\tk  %d  %g\n", key.frame, static_cast<double>(curve->FrameValue(static_cast<float>(key.frame))));
    // A layer curve's keys carry their delta and full values.
    if (curve->IsLayered())
      file->printf("\t\t\t\tkfd  %g  %g\n", static_cast<double>(key.deltaValue), static_cast<double>(key.fullValue));
    DEWriteKeyInterpInfo(file, curve, i);
  }
}

void DEWriteKeysBlock(BFile* file, DEParm* parm) {
  file->printf("\t\t\tkeys\n\t\t\t\t{\n");
  if (parm && parm->Interp()) {
    DEScene* scene = parm->Actor() ? parm->Actor()->Scene() : nullptr;
    DEAnimationLayerManager* layers = scene ? scene->AnimationLayerManager() : nullptr;
    if (!layers || layers->WriteBaseKeys()) DEWriteInterpKeys(file, parm->Interp(), parm);
    // Then the channel's keys in each key-frame layer that is saved.
    for (long i = 0; layers && i < layers->NumLayers(); ++i) {
      DEAnimationLayer* layer = layers->LayerAt(i);
      if (!layer || !layer->IsKeyFrameLayer() || layer->GetEditType() == DEAnimationLayer::kWeightedAdd ||
          layer->Unsaved())
        continue;
      if (DELayerInterp* curve = parm->FindLayerInterp(layer)) {
        file->printf("\t\t\t\tlayer  %s  %s\n", "kfrm", DEWriteSafeText(layer->Name()).c_str());
        DEWriteInterpKeys(file, curve, parm);
      }
    }
  }
  file->printf("\t\t\t\t}\n");
}

void DEWriteParmBlock(BFile* file, DEParm* parm) {
  if (!file || !parm) return;
  const bool header = WrittenInFull(parm);
  const uint32_t f = parm->Flags();
  if (header) {
    // A file holds a standard channel's universal name, whatever the
    // language it was saved in; the reader gives it back its local name. An
    // empty name stays empty: it would equal the slot of any missing string
    // resource.
    // A name that has no universal form but a translation is written in
    // its native form, as the reader expects it.
    BString universal;
    const char* shown = parm->GetName() ? parm->GetName() : "";
    const char* written = shown;
    if (*shown && (MakeUniversalNameDravo2(shown, universal) ||
                   (DeLocalizeDravoActorAndParmNames(shown, universal) && !universal.empty())))
      written = universal.c_str();
    file->printf("\t\t\tname %s\n", DEWriteSafeLineName(written).c_str());
    file->printf("\t\t\tinitValue %g\n", static_cast<double>(parm->InitialValue()));
    file->printf("\t\t\thidden %d\n", (f & kParmHidden) ? 1 : 0);
    file->printf("\t\t\tenabled %d\n", (f & kParmDisabled) ? 0 : 1);
    file->printf("\t\t\tforceLimits %d\n", (f & kParmForceLimits) ? 1 : 0);
    file->printf("\t\t\tmin %g\n", static_cast<double>(parm->MinValue()));
    file->printf("\t\t\tmax %g\n", static_cast<double>(parm->MaxValue()));
    float tracking = 1.0f;
    parm->GetTrackingScale(&tracking);
    file->printf("\t\t\ttrackingScale %g\n", static_cast<double>(tracking));
    file->printf("\t\t\tmasterSynched %d\n", parm->masterSynched ? 1 : 0);
    if (f & kParmConform) file->printf("\t\t\tconformParm 1\n");
  }
  DEWriteKeysBlock(file, parm);
  if (!(gIOFlags & kIOPoseWrite))
    file->printf("\t\t\tinterpStyleLocked %d\n",
                 (parm->Interp() && (parm->Interp()->GetInterpFlags() & kInterpStyleLocked)) ? 1 : 0);
  if (parm->Interp() && parm->Interp()->GetStaticStatus())
    file->printf("\t\t\tstaticValue %g\n", static_cast<double>(parm->StaticValue()));
  if (!(gIOFlags & kIOPoseWrite) && !(gIOFlags2 & kIO2NoValueOps))
    if (BDynamicArray<DEValueOperation*>* ops = parm->ValueOperations())
      for (long i = 0; i < ops->GetCount(); ++i)
        if (DEValueOperation* op = ops->GetAt(static_cast<int>(i))) op->WriteValueOp(file);
}

namespace {

// The lines a channel of a kind without a class of its own keeps, before
// its common body.
void WriteKindLinesBefore(BFile* file, DEParm* parm, int id) {
  if (id == 48) file->printf("\t\t\tuniqueInterp\n");
  // The material's name is written as its material block writes it, so
  // that the channel finds that material again after a read.
  if (DEMaterialParm* material = dynamic_cast<DEMaterialParm*>(parm)) {
    if (!material->MaterialName().IsEmpty())
      file->printf("\t\t\tmtlName %s\n", DEWriteSafeLineName(material->MaterialName().c_str()).c_str());
  } else if (id >= 115 && id <= 135) {
    if (const char* name = parm->KeptSetting("mtlName"))
      file->printf("\t\t\tmtlName %s\n", DEWriteSafeLineName(name).c_str());
  }
}

// ... and after it.
void WriteKindLinesAfter(BFile* file, DEParm* parm, int id) {
  const char* kept = nullptr;
  if (DETargetHolderParm* holder = dynamic_cast<DETargetHolderParm*>(parm)) {
    if (holder->TargetActor())
      file->printf(id == 112 ? "\t\t\tpointAtTarget %s\n" : "\t\t\tconstraintTarget %s\n",
                   DEWriteSafeText(holder->TargetActor()->GetInternalName()).c_str());
  } else if (id == 112 && (kept = parm->KeptSetting("pointAtTarget"))) {
    file->printf("\t\t\tpointAtTarget %s\n", kept);
  } else if (id == 159 && (kept = parm->KeptSetting("constraintTarget"))) {
    file->printf("\t\t\tconstraintTarget %s\n", kept);
  }
  // A bulge names its joint, or the joint name it keeps when the joint
  // cannot be found.
  if (DEBulgeParm* bulge = dynamic_cast<DEBulgeParm*>(parm)) {
    DEJointParm* joint = bulge->JointParm();
    const char* name = joint ? joint->GetInternalName() : bulge->JointParmName().c_str();
    if (name && *name) file->printf("\t\t\tjointParm %s\n", DEWriteSafeText(name).c_str());
  } else if (id == 160 && (kept = parm->KeptSetting("jointParm"))) {
    file->printf("\t\t\tjointParm %s\n", kept);
  }
  if (id == 136) {
    kept = parm->KeptSetting("solverType");
    file->printf("\t\t\tsolverType %d\n", kept && strcmp(kept, "1") == 0 ? 1 : 0);
  }
  // A strength channel names the constraint it is linked with, or the name
  // it was read with when it has none.
  if (id == 161) {
    auto* strength = dynamic_cast<DEBulletConstraintParm*>(parm);
    const DEBulletConstraint* linked = strength ? strength->Constraint() : nullptr;
    if (linked && !linked->fInternalName.IsEmpty())
      file->printf("\t\t\tconstraint %s\n", DEWriteSafeText(linked->fInternalName.c_str()).c_str());
    else if ((kept = parm->KeptSetting("constraint")))
      file->printf("\t\t\tconstraint %s\n", kept);
  }
}

// The body of a smooth-scale or smooth-translation channel after the common
// lines.
void WriteSmoothLines(BFile* file, DEDeformerParm* d) {
  if (DESmoothScaleParm* s = dynamic_cast<DESmoothScaleParm*>(d)) {
    const float* z = s->Zones();
    file->printf("\t\t\tsmoothZones %g %g %g %g\n", static_cast<double>(z[0]), static_cast<double>(z[1]),
                 static_cast<double>(z[2]), static_cast<double>(z[3]));
  }
  for (DEActor3D* other : d->OtherActors())
    if (other) file->printf("\t\t\totherActor %s\n", DEWriteSafeText(other->GetInternalName()).c_str());
  if (d->Flags() & kParmFlipped) file->printf("\t\t\tflipped\n");
  if (dynamic_cast<DESmoothScaleParm*>(d))
    DEWriteDeformerZoneLines(file, d);
  else
    d->WriteZonesBlock(file);
  file->printf("\t\t\tcalcWeights\n");
}

// Smooth channels pass a pose-style write only with their actor an
// attached prop; a smooth-scale entry that passes through its own
// exemption alone is written with an empty body.
bool SmoothBodyWanted(DEParm* parm) { return !(gIOFlags & kIOPoseWrite) || AttachedPropException(parm); }

}  // namespace

void DEWriteChannelEntry(BFile* file, DEParm* parm) {
  if (!file || !parm || !DEChannelEntryWanted(parm)) return;
  // Morph targets, simple floats, force amplitudes and deformer-prop channels
  // write their own blocks.
  if (parm->IsA(DESceneObject::kTargetParm) || parm->ObjectID() == 151 || parm->ObjectID() == 91 ||
      parm->ObjectID() == 140) {
    parm->DoSave(file);
    return;
  }
  const char* keyword = DEParmEntryKeyword(parm);
  if (!keyword) return;
  const int id = static_cast<int>(parm->ObjectID());
  if (!EntryPassesFilter(parm, id)) return;
  // The smooth-scale keyword follows the channel's axis.
  if (DESmoothScaleParm* smooth = dynamic_cast<DESmoothScaleParm*>(parm)) {
    static const char* const kAxes[] = {"smoothScaleX", "smoothScaleY", "smoothScaleZ"};
    keyword = kAxes[smooth->Axis() >= 0 && smooth->Axis() <= 2 ? smooth->Axis() : 0];
  }
  file->printf("\t\t%s %s\n\t\t\t{\n", keyword, DEWriteSafeText(parm->GetInternalName()).c_str());
  if (id == 78 || id == 89) {
    if (SmoothBodyWanted(parm)) {
      DEWriteParmBlock(file, parm);
      WriteSmoothLines(file, static_cast<DEDeformerParm*>(parm));
    }
    file->printf("\t\t\t}\n");
    return;
  }
  WriteKindLinesBefore(file, parm, id);
  // A mirror write stores the Y and Z turns of the written frames negated;
  // the channel gets its own values back once the entry is out.
  const bool mirrored = (gIOFlags & kIORightHandNames) && (id == 68 || id == 69);
  if (mirrored) parm->NegateValueRange(static_cast<float>(gIOStartFrame), static_cast<float>(gIOEndFrame));
  DEWriteParmBlock(file, parm);
  if (mirrored) parm->NegateValueRange(static_cast<float>(gIOStartFrame), static_cast<float>(gIOEndFrame));
  WriteKindLinesAfter(file, parm, id);
  if (id >= 73 && id <= 75) {
    const double m = static_cast<DETranParm*>(parm)->GetTrackingScaleMultiplier();
    if (id == 73)
      file->printf("\t\t\ttrackingScaleMult %g\n", m);
    else
      file->printf("\t\t\ttrackingScaleMult %f\n", m);
  }
  if (DEJointParm* joint = dynamic_cast<DEJointParm*>(parm)) DEWriteJointLines(file, joint);
  file->printf("\t\t\t}\n");
}

void DEWriteChannelBlock(BFile* file, DEActor3D* actor) {
  if (!file || !actor) return;
  if (gIOFlags & kIOIKChannels) {
    file->printf("\tikchannels\n\t\t{\n");
  } else {
    file->printf("\tchannels\n\t\t{\n");
    DEWriteParmGroupsBlock(file, actor);
  }
  for (long i = 0; i < actor->NumParms(); ++i) DEWriteChannelEntry(file, actor->Parms().GetAt(static_cast<int>(i)));
  file->printf("\t\t}\n");
}
