// Reading channels sections and parm blocks.
#include "DEChannelsBlock.h"

#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "BFile.h"
#include "BString.h"
#include "DEActor3D.h"
#include "DEBulletConstraintParm.h"
#include "DECamera.h"
#include "DEDeformerParm.h"
#include "DEDeformerProp.h"
#include "DEDeformerZone.h"
#include "DEGeomBlock.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderNodeParm.h"
#include "DEKesmireShaderTree.h"
#include "DELibrariesNames.h"
#include "DELocalize.h"
#include "DEMorphReaderManager.h"
#include "DEMovie.h"
#include "DEUniverse.h"
#include "DEParm.h"
#include "DEParmHierarchy.h"
#include "DEParser.h"
#include "DEScene.h"
#include "DESimpleFloatParm.h"
#include "DESmoothScaleParm.h"
#include "DEMiscParms.h"
#include "DEMaterialParm.h"
#include "DESceneReader.h"
#include "DETargetParm.h"
#include "DETranParm.h"
#include "DEValueOperation.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "MAT.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "MATGimbal.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"

int32_t gGimbals[3] = {0, 1, 2};
int32_t gGimbalIndex = 0;
unsigned char gSkippedChannel = 0;
int32_t gReadFrameMin = 0;
int32_t gReadFrameMax = 0;
int64_t gClearKeysStart = 0;
int64_t gClearKeysEnd = 0;

namespace {

enum Init { kStd, kHidden, kScale, kJoint, kTarget, kCurve, kSmoothScale, kSmoothTran, kGeomChan, kPointAt, kConstraint };

struct ChannelType {
  const char* keyword;
  int objectId;
  int code;
  Init init;
  int axis;  // the smooth-scale axis
  // Found by type code in a pose read (DEParmStringToCode).
  bool byCode;
};

// The channel kinds, in the order the channels section registers them.
// Kinds without a class of their own are made as plain channels of their
// object id, which keep their common settings, keys and kind-specific lines.
const ChannelType kChannelTypes[] = {
    {"rotateX", 67, 1, kStd, 0, true},           {"rotateY", 68, 2, kStd, 0, true},
    {"rotateZ", 69, 3, kStd, 0, true},           {"scale", 56, 10, kScale, 0, true},
    {"scaleX", 70, 7, kScale, 0, true},          {"scaleY", 71, 8, kScale, 0, true},
    {"scaleZ", 72, 9, kScale, 0, true},          {"translateX", 73, 4, kStd, 0, true},
    {"translateY", 74, 5, kStd, 0, true},        {"translateZ", 75, 6, kStd, 0, true},
    {"focal", 47, 12, kStd, 0, true},            {"focusDistance", 153, 105, kStd, 0, true},
    {"fStop", 154, 106, kStd, 0, true},          {"shutterOpen", 155, 107, kStd, 0, true},
    {"shutterClose", 156, 108, kStd, 0, true},   {"apertureRatio", 165, 122, kStd, 0, true},
    {"apertureBlades", 166, 123, kStd, 0, true}, {"apertureBladesRotation", 167, 124, kStd, 0, true},
    {"hither", 49, 14, kStd, 0, true},           {"yon", 50, 15, kStd, 0, true},
    {"kdRed", 53, 23, kStd, 0, true},            {"kdGreen", 52, 24, kStd, 0, true},
    {"kdBlue", 51, 25, kStd, 0, true},           {"kdIntensity", 54, 29, kStd, 0, true},
    {"xOffsetA", 61, 17, kHidden, 0, true},      {"yOffsetA", 62, 19, kHidden, 0, true},
    {"zOffsetA", 63, 21, kHidden, 0, true},      {"xOffsetB", 61, 18, kHidden, 0, true},
    {"yOffsetB", 62, 20, kHidden, 0, true},      {"zOffsetB", 63, 22, kHidden, 0, true},
    {"propagatingScale", 55, 10, kScale, 0, true}, {"propagatingScaleX", 64, 7, kScale, 0, true},
    {"propagatingScaleY", 65, 8, kScale, 0, true}, {"propagatingScaleZ", 66, 9, kScale, 0, true},
    {"taperX", 57, 26, kStd, 0, true},           {"taperY", 58, 27, kStd, 0, true},
    {"taperZ", 59, 28, kStd, 0, true},           {"twistX", 81, 33, kJoint, 0, true},
    {"twistY", 81, 34, kJoint, 0, true},         {"twistZ", 81, 35, kJoint, 0, true},
    {"jointX", 81, 30, kJoint, 0, true},         {"jointY", 81, 31, kJoint, 0, true},
    {"jointZ", 81, 32, kJoint, 0, true},         {"curve", 87, 45, kCurve, 0, true},
    {"smoothScaleX", 78, 36, kSmoothScale, 0, true}, {"smoothScaleY", 78, 36, kSmoothScale, 1, true},
    {"smoothScaleZ", 78, 36, kSmoothScale, 2, true}, {"smoothTran", 89, 121, kSmoothTran, 0, true},
    {"camAutoCenterX", 41, 37, kStd, 0, true},   {"camAutoCenterY", 42, 38, kStd, 0, true},
    {"camAutoScale", 43, 39, kStd, 0, true},     {"camAutoFocal", 104, 58, kStd, 0, true},
    {"depthMapSize", 45, 40, kStd, 0, true},     {"depthMapStrength", 46, 41, kStd, 0, true},
    {"targetGeom", 60, 42, kTarget, 0, true},    {"geomChan", 48, 43, kGeomChan, 0, true},
    {"handGrasp", 92, 46, kStd, 0, true},        {"thumbGrasp", 93, 47, kStd, 0, true},
    {"handSpread", 94, 48, kStd, 0, true},       {"deformerPropChan", 91, 49, kStd, 0, true},
    {"waveAmplitude", 110, 50, kStd, 0, true},   {"waveAmplitudeNoise", 96, 63, kStd, 0, true},
    {"waveFrequency", 98, 51, kStd, 0, true},    {"waveLength", 95, 52, kStd, 0, true},
    {"waveStretch", 97, 53, kStd, 0, true},      {"waveSinusoidal", 99, 54, kStd, 0, true},
    {"waveRectangular", 100, 55, kStd, 0, true}, {"waveTriangular", 101, 56, kStd, 0, true},
    {"waveTurbulence", 102, 57, kStd, 0, true},  {"wavePhase", 109, 62, kStd, 0, true},
    {"waveOffset", 103, 64, kStd, 0, true},      {"valueParm", 111, 65, kStd, 0, true},
    {"pointAtParm", 112, 66, kPointAt, 0, true}, {"constraintParm", 159, 111, kConstraint, 0, false},
    {"liteAttenStart", 107, 61, kStd, 0, true},  {"liteAttenEnd", 108, 67, kStd, 0, true},
    {"liteAttenuation", 107, 61, kStd, 0, true}, {"liteFalloffStart", 105, 59, kStd, 0, true},
    {"liteFalloffEnd", 106, 60, kStd, 0, true},  {"mtlKdRed", 115, 69, kStd, 0, true},
    {"mtlKdGreen", 116, 70, kStd, 0, true},      {"mtlKdBlue", 117, 71, kStd, 0, true},
    {"mtlKsRed", 118, 72, kStd, 0, true},        {"mtlKsGreen", 119, 73, kStd, 0, true},
    {"mtlKsBlue", 120, 74, kStd, 0, true},       {"mtlKaRed", 121, 75, kStd, 0, true},
    {"mtlKaGreen", 122, 76, kStd, 0, true},      {"mtlKaBlue", 123, 77, kStd, 0, true},
    {"mtlTexRed", 124, 78, kStd, 0, true},       {"mtlTexGreen", 125, 79, kStd, 0, true},
    {"mtlTexBlue", 126, 80, kStd, 0, true},      {"mtlRflRed", 127, 81, kStd, 0, true},
    {"mtlRflGreen", 128, 82, kStd, 0, true},     {"mtlRflBlue", 129, 83, kStd, 0, true},
    {"mtlNs", 130, 84, kStd, 0, true},           {"mtlBumpStrength", 131, 85, kStd, 0, true},
    {"mtlRflStrength", 132, 86, kStd, 0, true},  {"mtlTMin", 133, 87, kStd, 0, true},
    {"mtlTMax", 134, 88, kStd, 0, true},         {"mtlTExpo", 135, 89, kStd, 0, true},
    {"hairDynamicsParm", 136, 90, kStd, 0, true}, {"clothDynamicsParm", 137, 91, kStd, 0, true},
    {"softDynamicsParm", 138, 116, kStd, 0, true}, {"dynamicParentParm", 145, 92, kStd, 0, true},
    {"springParm", 147, 99, kStd, 0, true},      {"dampingParm", 148, 100, kStd, 0, true},
    {"shaderNodeParm", 150, 102, kStd, 0, false}, {"simpleFloat", 151, 103, kStd, 0, false},
    {"forceAmplitude", 140, 103, kStd, 0, false}, {"visibility", 157, 109, kStd, 0, true},
    {"bulgeLeftPos", 160, 112, kStd, 0, false},  {"bulgeLeftNeg", 160, 114, kStd, 0, false},
    {"bulgeRightPos", 160, 113, kStd, 0, false}, {"bulgeRightNeg", 160, 115, kStd, 0, false},
    {"physicsConstraint", 161, 117, kStd, 0, false}, {"orientationX", 162, 118, kHidden, 0, true},
    {"orientationY", 163, 119, kHidden, 0, true}, {"orientationZ", 164, 120, kHidden, 0, true},
};

// Kinds the factory makes that no channels section names.
const ChannelType kUnlistedChannelTypes[] = {
    {"massParm", 149, 101, kStd, 0, true},
    {"faceModuleParm", 146, 98, kStd, 0, true},
};

// Read option: geometry channels are not made.
constexpr int64_t kNoGeomChannels = 0x10000000;

const ChannelType* FindType(const char* keyword) {
  for (const ChannelType& t : kChannelTypes)
    if (strcmp(t.keyword, keyword) == 0) return &t;
  for (const ChannelType& t : kUnlistedChannelTypes)
    if (strcmp(t.keyword, keyword) == 0) return &t;
  return nullptr;
}

DEParm* CurrentParm(DEParser* parser) { return static_cast<DEParm*>(parser->Data()); }
DETargetParm* CurrentTarget(DEParser* parser) {
  DEParm* p = CurrentParm(parser);
  return (p && p->IsA(DESceneObject::kTargetParm)) ? static_cast<DETargetParm*>(p) : nullptr;
}
DEDeformerParm* CurrentDeformer(DEParser* parser) {
  return dynamic_cast<DEDeformerParm*>(CurrentParm(parser));
}
DEJointParm* CurrentJoint(DEParser* parser) { return dynamic_cast<DEJointParm*>(CurrentParm(parser)); }

void ReadLine(BFile* file, BString& out) { file->readUntilEOLBStr(out, true); }

// ---- common keywords ---------------------------------------------------------------

void SetFlagBit(DEParm* p, uint32_t bit, bool on) { p->SetFlags(on ? (p->Flags() | bit) : (p->Flags() & ~bit)); }

void* Cmd_hidden(BFile* f, DEParser* parser, char*, char*, void*) {
  int v = 0;
  if (f->getint(&v) && CurrentParm(parser)) SetFlagBit(CurrentParm(parser), kParmHidden, v != 0);
  return nullptr;
}
void* Cmd_forceLimits(BFile* f, DEParser* parser, char*, char*, void*) {
  int v = 0;
  DEParm* p = CurrentParm(parser);
  // A focal channel always keeps its limits.
  if (f->getint(&v) && p) SetFlagBit(p, kParmForceLimits, v != 0 || p->ObjectID() == 47);
  return nullptr;
}
// Whether the numbers of a line, all read, are finite. One that is not
// ("1e400") would be saved as a word the reader takes for no number, so the
// scene would read back otherwise: the line is refused with a warning and
// what it sets keeps its value.
bool AllFinite(BFile* f, const char* keyword, std::initializer_list<float> values) {
  for (float v : values)
    if (!std::isfinite(v)) {
      DEWarnValue(f, keyword, "has a number that is not a finite number; the line is not taken");
      return false;
    }
  return true;
}
void* Cmd_name(BFile* f, DEParser* parser, char*, char*, void*) {
  BString line;
  ReadLine(f, line);
  // A universal name read takes its local form; a missing string resource
  // gives an empty local form, which would leave the channel nameless.
  BString local;
  if ((LocalizeDravoActorAndParmNames(line.c_str(), local) || MakeLocalNameDravo2(line.c_str(), local)) &&
      !local.empty())
    line = local;
  if (DEParm* p = CurrentParm(parser)) p->SetName(line.c_str());
  return nullptr;
}
void* Cmd_float(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float v = 0.0f;
  DEParm* p = CurrentParm(parser);
  const BString owner = p ? BString::Format("of the channel \"%s\"", p->GetInternalName()) : BString();
  if (!DEReadFiniteFloat(f, keyword, &v, owner.c_str())) return nullptr;
  if (!p) return nullptr;
  if (strcmp(keyword, "initValue") == 0) {
    p->SetInitValue(v, false);
  } else if (strcmp(keyword, "staticValue") == 0) {
    // Only the resting value; the curve's keys come from the keys block.
    const bool wasStatic = p->Interp() && p->Interp()->GetStaticStatus();
    if (p->Interp() && !wasStatic) p->Interp()->SetStatic(1);
    p->SetValue(v);
    if (p->Interp() && !wasStatic) p->Interp()->SetStatic(0);
  } else if (strcmp(keyword, "min") == 0) {
    if (p->ObjectID() == 47) {
      // A focal length has no negative range.
      v = 0.0f;
      SetFlagBit(p, kParmForceLimits, true);
    }
    p->SetMinValue(v);
  } else if (strcmp(keyword, "max") == 0) {
    p->SetMaxValue(v);
  } else if (strcmp(keyword, "trackingScale") == 0) {
    p->SetTrackingScale(v);
  } else if (strcmp(keyword, "trackingScaleMult") == 0) {
    if (p->Code() >= 4 && p->Code() <= 6) static_cast<DETranParm*>(p)->SetTrackingScaleMultiplier(v);
  }
  return nullptr;
}
void* Cmd_interpStyleLocked(BFile* f, DEParser* parser, char*, char*, void*) {
  long v = 0;
  // A missing number leaves the lock as it is.
  if (!f->getlong(&v)) return nullptr;
  DEParm* p = CurrentParm(parser);
  if (p && p->Interp()) {
    const uint32_t flags = p->Interp()->GetInterpFlags();
    // The line is the curve's style lock (range edits and merges keep the
    // keys' interpolation flags); the lock that refuses key edits comes
    // from the actor's "locked" line.
    p->Interp()->SetInterpFlags(v > 0 ? (flags | kInterpStyleLocked) : (flags & ~kInterpStyleLocked));
  }
  return nullptr;
}
void* Cmd_intFlag(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  int v = 0;
  if (!f->getint(&v)) return nullptr;
  DEParm* p = CurrentParm(parser);
  if (!p) return nullptr;
  if (strcmp(keyword, "conformParm") == 0)
    SetFlagBit(p, kParmConform, v != 0);
  else if (strcmp(keyword, "enabled") == 0)
    SetFlagBit(p, kParmDisabled, v == 0);
  else if (strcmp(keyword, "masterSynched") == 0)
    p->masterSynched = v != 0 ? 1 : 0;
  return nullptr;
}
void* Cmd_none(BFile*, DEParser*, char*, char*, void*) { return nullptr; }

// ---- keys ----------------------------------------------------------------------------

int sLastKeyIndex = 0;
// Set when the last "k" line kept no key (its frame lies outside the
// timeline or the frames a curve holds, or its value was refused): the
// modifier lines after it are its own and would otherwise change the key
// before it.
bool sLastKeyDropped = false;
// Set after a "layer" line that named no layer that could be had: the
// lines after it, up to the next "layer" line, are that layer's and belong
// to no curve of the channel.
bool sKeysOfNoLayer = false;

int ClampedKey(DEInterp* curve) {
  const int n = curve->GetNumbKeys();
  if (n <= 0) return -1;
  if (sLastKeyIndex >= n) return n - 1;
  if (sLastKeyIndex < 0) return 0;
  return sLastKeyIndex;
}

// The curve key lines go to: the channel's curve in the scene's current
// layer (made when missing), else its own curve. Null when there is none.
DEInterp* KeyTargetCurve(DEParser* parser, DEParm* p, bool* inLayer) {
  *inLayer = false;
  if (sKeysOfNoLayer) {
    *inLayer = true;
    return nullptr;
  }
  DEScene* scene = parser->Scene();
  if (p && scene && scene->CurrentLayer()) {
    *inLayer = true;
    return LayerFindOrCreateInterp(scene, p);
  }
  return p ? p->Interp() : nullptr;
}

// A camera's focal length in millimetres is above 0: a negative one
// describes no lens, and the engines would each draw something else.
bool ImpossibleFocal(DEParm* p, float value) {
  if (!p || p->ObjectID() != 47 || value >= 0.0f) return false;
  auto* camera = dynamic_cast<DECamera*>(p->Actor());
  return camera && !camera->IsDepthCameraModel();
}

void* Keys_k(BFile* f, DEParser* parser, char*, char*, void*) {
  int frame = 0;
  float value = 0.0f;
  DEParm* p = CurrentParm(parser);
  const BString owner = p ? BString::Format("of the channel \"%s\"", p->GetInternalName()) : BString();
  // A line without a frame keeps no key, and its modifier lines are its
  // own: they would otherwise change the key before it.
  if (!DEValueFollows(f) || !f->getint(&frame)) {
    DEWarnValue(f, "k", BString::Format("%s has no frame number; the key is not taken", owner.c_str()).c_str());
    sLastKeyDropped = true;
    return nullptr;
  }
  // Keys sit on whole frames. A frame with a fraction ("k 2.5 1") would
  // otherwise leave its fraction to be read as the key's value, and the key
  // would take 0.5 instead of 1; it is refused, and so are the modifier
  // lines after it.
  const int next = f->getc();
  f->ungetc(next);
  if (next == '.') {
    double fraction = 0.0;
    if (f->getdouble(&fraction) && fraction != 0.0) {
      // The fraction as the file has it, after its whole part (".5").
      const std::string digits = BString::Format("%g", fraction).c_str();
      DEWarnValue(f, "k",
                  BString::Format("%s has the frame %d%s, which is no whole frame; the key is not taken",
                                  owner.c_str(), frame, digits.c_str() + (digits[0] == '0' ? 1 : 0))
                      .c_str());
      sLastKeyDropped = true;
      return nullptr;
    }
  }
  if (!DEReadFiniteFloat(f, "k", &value, owner.c_str())) {
    sLastKeyDropped = true;
    return nullptr;
  }
  if (ImpossibleFocal(p, value)) {
    DEWarnValue(f, "k", BString::Format("%s has the value %g: a focal length is above 0 mm; the value is not taken",
                                        owner.c_str(), static_cast<double>(value))
                            .c_str());
    sLastKeyDropped = true;
    return nullptr;
  }
  bool inLayer = false;
  DEInterp* layerCurve = KeyTargetCurve(parser, p, &inLayer);
  if (inLayer) {
    if (!layerCurve || layerCurve->GetStaticStatus()) return nullptr;
  } else if (!p || !p->Interp()) {
    return nullptr;
  }
  if ((gIOFlags & 0x88) == 0x8) return nullptr;
  if (p->Flags() & 0x8) value = 0.0f;
  const auto inRange = [](int at) { return at >= 0 && at <= 10000000; };
  DEInterp* own = p->Interp();
  // The frame the channel is keyed at, and the frame of a key of the
  // current layer's curve.
  int channelFrame = frame;
  int layerFrame = frame;
  // Set when the channel had no key of its own at the frame before this line.
  bool fresh = own && own->FindKeyIndex(frame) < 0;
  // A pose applied at the current frame (a current-frame or ranged read)
  // holds its frames from 0: they count from the current frame, and a layer
  // key from the layer's start when the layers ask for that. Otherwise the
  // channel is keyed at the frame it lands on (in the current layer when
  // there is one), so that the pose shows there whatever layer is current.
  if ((gIOFlags & 0x410) && gMovie && inRange(frame)) {
    const int now = static_cast<int>(gMovie->GetCurrentFrame());
    DEScene* scene = parser->Scene();
    DEAnimationLayerManager* layers = scene ? scene->AnimationLayerManager() : nullptr;
    DEAnimationLayer* layer = scene ? scene->CurrentLayer() : nullptr;
    if (layers && layers->LayerRelativePoseKeys() && layer) {
      layerFrame = static_cast<int>(std::clamp<int64_t>(int64_t{frame} + now - layer->StartFrame(), -1, 10000001));
    } else {
      channelFrame = static_cast<int>(std::clamp<int64_t>(int64_t{frame} + now, -1, 10000001));
      fresh = own && own->FindKeyIndex(channelFrame) < 0;
      // The timeline keeps no key past its end.
      if (inRange(channelFrame) && channelFrame < gMovie->GetNumbFrames()) p->AddKey(channelFrame);
    }
  }
  if (inRange(channelFrame)) {
    if (channelFrame < gReadFrameMin) gReadFrameMin = channelFrame;
    if (channelFrame > gReadFrameMax) gReadFrameMax = channelFrame;
  }
  // The line sets a value whatever the channel's static switch says; the
  // switch is the channel's again afterwards.
  const unsigned char wasStatic = own ? own->GetStaticStatus() : 0;
  if (own) own->SetStatic(0);
  if (gIOFlags & 0x40) {
    sLastKeyDropped = !inRange(channelFrame);
    if (!sLastKeyDropped) p->SetValueAllKeys(value);
  } else if (inLayer) {
    // A key of the current layer: its frame counts from the layer's start.
    sLastKeyDropped = !inRange(layerFrame);
    unsigned char created = 0;
    const int index = sLastKeyDropped ? -1 : layerCurve->SetKeyFrame(layerFrame, value, &created);
    if (!sLastKeyDropped) sLastKeyIndex = index < 0 ? 0 : index;
    if (created && index >= 0) {
      layerCurve->GetKey(index).flags = kKeySpline;
      layerCurve->GetKey(index).slack = 1.0f;
    }
  } else if (!inRange(channelFrame)) {
    sLastKeyDropped = true;
  } else if (gMovie && channelFrame >= gMovie->GetNumbFrames()) {
    // The timeline has no such frame: no key is kept there.
    p->SetValueFrame(value, channelFrame);
    sLastKeyDropped = true;
  } else {
    sLastKeyDropped = false;
    own->SetKeyFrame(channelFrame, value, nullptr);
    const int index = own->FindKeyIndex(channelFrame);
    sLastKeyIndex = index < 0 ? 0 : index;
    // A key of the file starts from the defaults; its own modifier lines
    // follow it.
    if (fresh && index >= 0) {
      own->GetKey(index).flags = kKeySpline;
      own->GetKey(index).slack = 1.0f;
    }
    own->MarkSplinesDirty();
  }
  if (own) own->SetStatic(wasStatic);
  return nullptr;
}

void* Keys_modifier(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  DEParm* p = CurrentParm(parser);
  float s = 0.0f;
  int v = 0;
  const bool isSlack = strcmp(keyword, "sl") == 0;
  const bool isCategory = strcmp(keyword, "catid") == 0;
  const bool isStatic = strcmp(keyword, "static") == 0;
  bool haveNumber = true;
  // A slack that is no finite number would be saved as a word the reader
  // takes for no number: it is refused like a key's value.
  if (isSlack)
    haveNumber = DEReadFiniteFloat(
        f, keyword, &s, p ? BString::Format("of the channel \"%s\"", p->GetInternalName()).c_str() : nullptr);
  if (isCategory && !f->getint(&v)) v = 0;
  if (isStatic) haveNumber = f->getint(&v);
  if (!p || (gIOFlags & 0x8) || !haveNumber) return nullptr;
  if (sLastKeyDropped && !isStatic) return nullptr;
  bool inLayer = false;
  DEInterp* curve = KeyTargetCurve(parser, p, &inLayer);
  if (isStatic) {
    if (sKeysOfNoLayer) return nullptr;
    if (inLayer && curve) curve->SetStatic(static_cast<unsigned char>(v & 0xFF));
    if (p->Interp()) p->Interp()->SetStatic(static_cast<unsigned char>(v & 0xFF));
    return nullptr;
  }
  if (!curve) return nullptr;
  const int k = ClampedKey(curve);
  if (k < 0) return nullptr;
  if (isSlack) {
    curve->SetKeySlack(k, s);
  } else if (isCategory) {
    curve->SetKeyCategory(k, v);
  } else if (strcmp(keyword, "spl") == 0) {
    curve->SetKeyFlag(k, 1);
  } else if (strcmp(keyword, "lin") == 0) {
    curve->SetKeyFlag(k, 2);
  } else if (strcmp(keyword, "con") == 0) {
    curve->SetKeyFlag(k, 4);
  } else if (strcmp(keyword, "tcb") == 0) {
    curve->SetKeyFlag(k, 16);
  } else if (strcmp(keyword, "sm") == 0) {
    curve->GetKey(k).flags &= ~0x8u;
  } else if (strcmp(keyword, "br") == 0) {
    curve->BreakKey(k);
  }
  curve->MarkSplinesDirty();
  return nullptr;
}

// The two layer values (delta, then full) of the last key of the current
// layer's curve.
void* Keys_kfd(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float delta = 0.0f, full = 0.0f;
  if (!f->getfloat(&delta) || !f->getfloat(&full) || (gIOFlags & 0x8)) return nullptr;
  if (!AllFinite(f, keyword, {delta, full}) || sLastKeyDropped) return nullptr;
  DEParm* p = CurrentParm(parser);
  bool inLayer = false;
  DEInterp* curve = KeyTargetCurve(parser, p, &inLayer);
  if (!inLayer || !curve || curve->GetStaticStatus()) return nullptr;
  const int k = ClampedKey(curve);
  if (k < 0) return nullptr;
  curve->SetKeyDeltaValue(k, delta);
  curve->SetKeyFullValue(k, full);
  return nullptr;
}

// A "layer" line of a keys block: the named layer is current for the
// lines after it. A line naming no layer there is, with a kind of layer
// that is not made, leaves the keys after it unread, with a warning: taken
// for the channel's own keys, they would replace those.
void* Keys_layer(BFile* file, DEParser* parser, char* keyword, char* name, void* data) {
  void* layer = varnikDocCmd_setAnimationLayer(file, parser, keyword, name, data);
  sKeysOfNoLayer = !layer && !(gIOFlags2 & kIOHighBit);
  if (sKeysOfNoLayer) {
    DEParm* p = CurrentParm(parser);
    DEWarnValue(file, keyword,
                BString::Format("names no animation layer that can be had; the keys after it%s%s%s are not read",
                                p ? " of the channel \"" : "", p ? p->GetInternalName() : "", p ? "\"" : "")
                    .c_str());
  }
  return layer;
}

// ---- joint and deformer keywords -----------------------------------------------------

DEActor3D* ResolveActor(DEParser* parser, const char* name) {
  DEScene* scene = parser->Scene();
  if (DEActor3D* a = DE_FindAnyNamedActorItem(scene, name)) return a;
  if (scene && (gIOFlags & kIOAddLights)) return scene->GetActorByInternalName(name);
  return nullptr;
}

void* Joint_otherActor(BFile* f, DEParser* parser, char*, char*, void*) {
  BString line;
  ReadLine(f, line);
  DEDeformerParm* d = CurrentDeformer(parser);
  if (!d) return nullptr;
  if (DEActor3D* a = ResolveActor(parser, line.c_str())) d->AddOtherActor(a);
  return nullptr;
}
void* Joint_matrixActor(BFile* f, DEParser* parser, char*, char*, void*) {
  BString line;
  ReadLine(f, line);
  if (DEDeformerParm* d = CurrentDeformer(parser)) d->SetMatrixActor(ResolveActor(parser, line.c_str()));
  return nullptr;
}
void* Joint_primaryParm(BFile* f, DEParser* parser, char*, char*, void*) {
  BString line;
  ReadLine(f, line);
  DEDeformerParm* d = CurrentDeformer(parser);
  if (d && !d->IsA(77)) d->SetPrimaryName(line.c_str());
  return nullptr;
}
void* Joint_angles(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float a[4];
  for (float& v : a)
    if (!f->getfloat(&v)) return nullptr;
  if (!AllFinite(f, keyword, {a[0], a[1], a[2], a[3]})) return nullptr;
  if (DEJointParm* j = CurrentJoint(parser)) j->SetJointAngles(a[0], a[1], a[2], a[3]);
  return nullptr;
}
void* Joint_center(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float c[3];
  for (float& v : c)
    if (!f->getfloat(&v)) return nullptr;
  // A centre that is no finite number is saved as a word the reader takes
  // for no number, so the scene would read back otherwise: the joint keeps
  // the centre it had.
  if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) {
    DEWarnValue(f, keyword, "has a coordinate that is not a finite number; the centre is not taken");
    return nullptr;
  }
  if (DEDeformerParm* d = CurrentDeformer(parser)) d->SetCenter(c[0], c[1], c[2]);
  return nullptr;
}
void* Joint_vertexItem(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  char name[32];
  if (!f->getword(name, sizeof name)) return nullptr;
  DEDeformerParm* d = CurrentDeformer(parser);
  DEParser* top = parser->Scene() ? parser->Scene()->fParser : nullptr;
  const float* v = top ? static_cast<const float*>(top->GetNamedItem("vertex", name)) : nullptr;
  if (!d || !v) return nullptr;
  if (strcmp(keyword, "centerVertex") == 0) {
    d->SetCenter(v[0], v[1], v[2]);
    return nullptr;
  }
  DEJointParm* j = CurrentJoint(parser);
  const long code = j ? j->Code() : 0;
  if (!j || code < 33 || code > 35) return nullptr;
  const float coordinate = v[code - 33];
  const float* range = j->TwistRange();
  if (strcmp(keyword, "startVertex") == 0)
    j->SetTwistRange(coordinate, range[1]);
  else
    j->SetTwistRange(range[0], coordinate);
  return nullptr;
}
void* Joint_point(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float v = 0.0f;
  if (!DEReadFiniteFloat(f, keyword, &v)) return nullptr;
  DEJointParm* j = CurrentJoint(parser);
  if (!j) return nullptr;
  const float* range = j->TwistRange();
  if (strcmp(keyword, "startPt") == 0)
    j->SetTwistRange(v, range[1]);
  else
    j->SetTwistRange(range[0], v);
  return nullptr;
}
void* Joint_flipped(BFile*, DEParser* parser, char*, char*, void*) {
  if (DEParm* p = CurrentParm(parser)) SetFlagBit(p, kParmFlipped, true);
  return nullptr;
}
void* Joint_long(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  long v = 0;
  if (!f->getlong(&v)) return nullptr;
  DEJointParm* j = CurrentJoint(parser);
  if (!j) return nullptr;
  if (strcmp(keyword, "algorithm") == 0)
    j->SetAlgorithm(static_cast<int32_t>(v));
  else if (strcmp(keyword, "doBulge") == 0)
    j->SetProcessBulges(static_cast<unsigned char>(v & 0xFF));
  else if (strcmp(keyword, "useBulgeMapLeft") == 0)
    j->SetUseBulgeMap(0, v != 0);
  else if (strcmp(keyword, "useBulgeMapRight") == 0)
    j->SetUseBulgeMap(1, v != 0);
  return nullptr;
}
void* Joint_bulge(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float v = 0.0f;
  if (!DEReadFiniteFloat(f, keyword, &v)) return nullptr;
  DEJointParm* j = CurrentJoint(parser);
  if (!j) return nullptr;
  static const char* const kNames[] = {"posBulgeLeft", "posBulgeRight", "negBulgeLeft", "negBulgeRight"};
  for (int i = 0; i < 4; ++i)
    if (strcmp(keyword, kNames[i]) == 0) j->SetBulgeValue(i, v);
  if (strcmp(keyword, "jointMult") == 0) j->SetJointMult(v);
  return nullptr;
}
bool ReadMatrix(BFile* f, float m[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!f->getfloat(&m[r][c])) return false;
  return true;
}
// Whether every number of a matrix is finite; one that is not refuses the
// line with a warning, as all its numbers have been read.
bool MatrixFinite(BFile* f, const char* keyword, const float m[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!std::isfinite(m[r][c])) {
        DEWarnValue(f, keyword, "has a number that is not a finite number; the matrix is not taken");
        return false;
      }
  return true;
}
void* Joint_sphereMatsRaw(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float inner[4][4], outer[4][4];
  if (!ReadMatrix(f, inner) || !ReadMatrix(f, outer)) return nullptr;
  if (!MatrixFinite(f, keyword, inner) || !MatrixFinite(f, keyword, outer)) return nullptr;
  if (DEDeformerParm* d = CurrentDeformer(parser)) d->SetSphereFactors(inner, outer, true);
  return nullptr;
}
void* Joint_nullZoneSphereRaw(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float m[4][4];
  if (!ReadMatrix(f, m) || !MatrixFinite(f, keyword, m)) return nullptr;
  if (DEDeformerParm* d = CurrentDeformer(parser)) d->SetNullZoneSphere(m, true);
  return nullptr;
}
void* Joint_calcWeights(BFile*, DEParser* parser, char*, char*, void*) {
  if (DEDeformerParm* d = CurrentDeformer(parser))
    if (d->Actor()) d->SetWeights(d->Actor()->Geom());
  return nullptr;
}

// ---- zones ---------------------------------------------------------------------------

DEDeformerZone* CurrentZone(DEParser* parser) { return static_cast<DEDeformerZone*>(parser->Data()); }

void* Zone_int(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  int v = 0;
  if (!f->getint(&v) || !CurrentZone(parser)) return nullptr;
  if (strcmp(keyword, "active") == 0)
    CurrentZone(parser)->active = v != 0 ? 1 : 0;
  else
    CurrentZone(parser)->math = v;
  return nullptr;
}
void* Zone_matrices(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float inner[4][4], outer[4][4];
  if (!ReadMatrix(f, inner) || !ReadMatrix(f, outer)) return nullptr;
  if (!MatrixFinite(f, keyword, inner) || !MatrixFinite(f, keyword, outer)) return nullptr;
  if (DEDeformerZone* z = CurrentZone(parser)) z->SetMatrices(inner, outer);
  return nullptr;
}
void* Zone_matrix(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float m[4][4];
  if (!ReadMatrix(f, m) || !MatrixFinite(f, keyword, m)) return nullptr;
  if (DEDeformerZone* z = CurrentZone(parser)) z->SetMatrices(m, m);
  return nullptr;
}
void* Zone_mapname(BFile* f, DEParser* parser, char*, char*, void*) {
  BString line;
  ReadLine(f, line);
  if (DEDeformerZone* z = CurrentZone(parser)) z->mapName = line.c_str();
  return nullptr;
}
void* Zone_shape(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float v = 0.0f;
  if (!DEReadFiniteFloat(f, keyword, &v)) return nullptr;
  if (DEDeformerZone* z = CurrentZone(parser)) z->SetShapeValue(keyword, v);
  return nullptr;
}

void* Zones_entry(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  DEDeformerParm* d = static_cast<DEDeformerParm*>(parser->Data());
  const char* kind = strcmp(keyword, "eliptoidzone") == 0 ? "capsulezone" : keyword;
  DEDeformerZone* zone = d->AddZone(kind);
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetData(zone);
  sub.AddCommand("active", Zone_int, false);
  if (strcmp(kind, "nullzone") != 0) sub.AddCommand("math", Zone_int, false);
  if (strcmp(kind, "spherezone") == 0) sub.AddCommand("sphereMatsRaw", Zone_matrices, false);
  if (strcmp(kind, "capsulezone") == 0) {
    sub.AddCommand("matrices", Zone_matrices, false);
    for (const char* shape : DEDeformerZone::kShapeKeywords) sub.AddCommand(shape, Zone_shape, false);
  }
  if (strcmp(kind, "weightmapzone") == 0) sub.AddCommand("mapname", Zone_mapname, false);
  if (strcmp(kind, "nullzone") == 0) sub.AddCommand("matrix", Zone_matrix, false);
  sub.ParseAsciiStream(f);
  return nullptr;
}

void* Cmd_zones(BFile* f, DEParser* parser, char*, char*, void*) {
  DEDeformerParm* d = CurrentDeformer(parser);
  if (!d) return nullptr;  // the parm parser skips the block
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetItemName(parser->ItemName().c_str());
  sub.SetData(d);
  for (const char* kind : {"spherezone", "eliptoidzone", "capsulezone", "weightmapzone", "nullzone"})
    sub.AddCommand(kind, Zones_entry, true);
  sub.ParseAsciiStream(f);
  return nullptr;
}

// ---- morph targets -------------------------------------------------------------------

int64_t sNextDeltaIndex = 0;
bool sReadingOldDeltas = false;
// Largest count of offsets a morph may declare; more is taken as damage.
constexpr long kMaxDeltas = 50000000;

bool ZeroComponent(float v) { return std::fabs(static_cast<double>(v)) < 1e-6; }
// A morph offset with a component that is no finite number ("1e400") would
// throw its vertex to infinity and be saved as a word the reader takes for
// no number: it is told of and read as no offset (all zero), so the vertex
// is left where it is and the offsets after it keep their places.
void ZeroOffsetThatIsNoFiniteNumber(BFile* f, float* x, float* y, float* z) {
  if (std::isfinite(*x) && std::isfinite(*y) && std::isfinite(*z)) return;
  DEWarnValue(f, "d", "has an offset that is not a finite number; the vertex keeps no offset");
  *x = *y = *z = 0.0f;
}

// A declared count of offsets sizes a level's arrays only up to this many
// entries; they grow with the "d" lines read, up to the count, so that a
// count far beyond the lines of the file takes no more memory than the
// lines do.
constexpr int64_t kFirstDeltaEntries = 64;

// Whether entry k of the level is within its declared count, its arrays
// grown to hold it (new entries unset: index unset, offset zero).
bool RoomForDelta(DETargetParm::SubdivLevelMorphInfo* level, int64_t k, int64_t unset) {
  if (k < 0 || k >= level->numDeltas) return false;
  const int64_t held = static_cast<int64_t>(level->indexes.size());
  if (k < held) return true;
  const int64_t grown = std::min(level->numDeltas, std::max(k + 1, 2 * held));
  level->indexes.resize(static_cast<size_t>(grown), unset);
  level->deltas.resize(static_cast<size_t>(3 * grown), 0.0f);
  return true;
}

// A level counts no more entries than its arrays hold once its lines are in.
void FitDeclaredDeltas(DETargetParm::SubdivLevelMorphInfo* level) {
  if (level && level->numDeltas > static_cast<int64_t>(level->indexes.size()))
    level->numDeltas = static_cast<int64_t>(level->indexes.size());
}

void* Morph_indexes(BFile* f, DEParser* parser, char*, char*, void*) {
  long n = 0;
  if (!f->getlong(&n)) return nullptr;
  DETargetParm* t = CurrentTarget(parser);
  if (!t) return nullptr;
  if (n < 0 || n > kMaxDeltas) {
    DravoLogMessage("Warning", "A morph target declares an impossible number of offsets; it is ignored.");
    return nullptr;
  }
  DETargetParm::SubdivLevelMorphInfo* l0 = t->Level(0, true);
  l0->numDeltas = n;
  if (n == 0) return nullptr;
  // The entries already there stay; the rest come with the "d" lines.
  const size_t first = static_cast<size_t>(std::min<int64_t>(
      n, std::max<int64_t>(kFirstDeltaEntries, static_cast<int64_t>(l0->indexes.size()))));
  l0->deltas.resize(3 * first, 0.0f);
  l0->indexes.resize(first, 0);
  return nullptr;
}
void* Morph_numbDeltas(BFile* f, DEParser* parser, char*, char*, void*) {
  long n = 0;
  if (!f->getlong(&n)) return nullptr;
  DETargetParm* t = CurrentTarget(parser);
  if (!t) return nullptr;
  if (n < 0 || n > kMaxDeltas) return nullptr;
  t->Level(0, true)->numVerts = static_cast<int32_t>(n);
  return nullptr;
}
void* Deltas_d(BFile* f, DEParser* parser, char*, char*, void*) {
  DETargetParm* t = static_cast<DETargetParm*>(parser->Data());
  DETargetParm::SubdivLevelMorphInfo* l0 = t->Level(0);
  if (l0 && l0->numDeltas > 0 && !l0->indexes.empty()) {
    long index = 0;
    float x = 0, y = 0, z = 0;
    if (!f->getlong(&index) || !f->getfloat(&x) || !f->getfloat(&y) || !f->getfloat(&z)) return nullptr;
    ZeroOffsetThatIsNoFiniteNumber(f, &x, &y, &z);
    // Writes stay inside the count "indexes" declared.
    if (!RoomForDelta(l0, sNextDeltaIndex, 0)) return nullptr;
    if (ZeroComponent(x) && ZeroComponent(y) && ZeroComponent(z)) {
      if (l0->numDeltas > 0) --l0->numDeltas;
      return nullptr;
    }
    if (index < 0) return nullptr;
    const size_t k = static_cast<size_t>(sNextDeltaIndex);
    l0->indexes[k] = index;
    l0->deltas[3 * k] = ZeroComponent(x) ? 0.0f : x;
    l0->deltas[3 * k + 1] = ZeroComponent(y) ? 0.0f : y;
    l0->deltas[3 * k + 2] = ZeroComponent(z) ? 0.0f : z;
    ++sNextDeltaIndex;
    return nullptr;
  }
  // The old dense form: one offset per vertex, in vertex order.
  sReadingOldDeltas = true;
  float x = 0, y = 0, z = 0;
  if (!f->getfloat(&x) || !f->getfloat(&y) || !f->getfloat(&z)) return nullptr;
  ZeroOffsetThatIsNoFiniteNumber(f, &x, &y, &z);
  l0 = t->Level(0, true);
  if (sNextDeltaIndex < kMaxDeltas) {
    const size_t k = static_cast<size_t>(sNextDeltaIndex);
    if (l0->deltas.size() < 3 * (k + 1)) l0->deltas.resize(3 * (k + 1), 0.0f);
    l0->deltas[3 * k] = ZeroComponent(x) ? 0.0f : x;
    l0->deltas[3 * k + 1] = ZeroComponent(y) ? 0.0f : y;
    l0->deltas[3 * k + 2] = ZeroComponent(z) ? 0.0f : z;
  }
  ++sNextDeltaIndex;
  return nullptr;
}
void* Morph_deltas(BFile* f, DEParser* parser, char*, char*, void*) {
  DETargetParm* t = CurrentTarget(parser);
  if (!t) return nullptr;
  t->SetBinaryMorphKind(0);
  sNextDeltaIndex = 0;
  sReadingOldDeltas = false;
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetData(t);
  sub.AddCommand("d", Deltas_d, false);
  sub.ParseAsciiStream(f);
  DETargetParm::SubdivLevelMorphInfo* l0 = t->Level(0);
  FitDeclaredDeltas(l0);
  // A count that declares more offsets than the lines give holds only the
  // offsets read: an entry left unfilled would name vertex 0 with no
  // offset, and in the morph's vertex map stand for vertex 0 in place of
  // the offset the file gave it.
  if (!sReadingOldDeltas && l0 && l0->numDeltas > sNextDeltaIndex) {
    l0->numDeltas = sNextDeltaIndex;
    l0->indexes.resize(static_cast<size_t>(sNextDeltaIndex));
    l0->deltas.resize(static_cast<size_t>(3 * sNextDeltaIndex));
  }
  if (sReadingOldDeltas && l0) {
    std::vector<float> deltas;
    std::vector<int64_t> indexes;
    const size_t n = std::min(l0->deltas.size() / 3, static_cast<size_t>(std::max(0, l0->numVerts)));
    for (size_t v = 0; v < n; ++v) {
      const float* d = &l0->deltas[3 * v];
      if (ZeroComponent(d[0]) && ZeroComponent(d[1]) && ZeroComponent(d[2])) continue;
      deltas.insert(deltas.end(), d, d + 3);
      indexes.push_back(static_cast<int64_t>(v));
    }
    t->ClearDeltas();
    l0->deltas = deltas;
    l0->indexes = indexes;
    l0->numDeltas = static_cast<int64_t>(indexes.size());
  }
  return nullptr;
}
// Highest subdivision level a file may name.
constexpr long kMaxSubdivLevel = 8;

struct LevelsBlock {
  std::vector<DETargetParm::SubdivLevelMorphInfo>* levels;
  bool deltas;  // "subdivDeltas" (else "subdivPositions")
  DETargetParm::SubdivLevelMorphInfo* current = nullptr;
  int64_t counter = 0;
};

void* Level_long(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  long n = 0;
  if (!f->getlong(&n)) return nullptr;
  LevelsBlock* b = static_cast<LevelsBlock*>(parser->Data());
  if (!b || !b->current) return nullptr;
  if (strcmp(keyword, "indexes") == 0) {
    if (n < 0 || n > kMaxDeltas) return nullptr;
    const size_t first = static_cast<size_t>(std::min<int64_t>(n, kFirstDeltaEntries));
    b->current->deltas.assign(3 * first, 0.0f);
    b->current->indexes.assign(first, -1);
    b->current->numDeltas = n;
    b->counter = 0;
  } else if (n >= 0 && n <= kMaxDeltas) {  // "numbDeltas", "numVerts"
    b->current->numVerts = static_cast<int32_t>(n);
  }
  return nullptr;
}

void* Level_d(BFile* f, DEParser* parser, char*, char*, void*) {
  long index = 0;
  float x = 0, y = 0, z = 0;
  if (!f->getlong(&index) || !f->getfloat(&x) || !f->getfloat(&y) || !f->getfloat(&z)) return nullptr;
  ZeroOffsetThatIsNoFiniteNumber(f, &x, &y, &z);
  LevelsBlock* b = static_cast<LevelsBlock*>(parser->Data());
  if (!b || !b->current || b->current->indexes.empty() || !RoomForDelta(b->current, b->counter, -1)) return nullptr;
  const size_t k = static_cast<size_t>(b->counter++);
  b->current->indexes[k] = index;
  b->current->deltas[3 * k] = x, b->current->deltas[3 * k + 1] = y, b->current->deltas[3 * k + 2] = z;
  return nullptr;
}

void* Levels_level(BFile* f, DEParser* parser, char*, char*, void*) {
  long level = 0;
  LevelsBlock* b = static_cast<LevelsBlock*>(parser->Data());
  // Negative or huge level numbers are refused with their block.
  if (!f->getlong(&level) || !b || level < 0 || level > kMaxSubdivLevel) {
    DEParser::IgnoreNextBlock(f);
    return nullptr;
  }
  while (b->levels->size() <= static_cast<size_t>(level)) {
    b->levels->emplace_back();
    b->levels->back().kind = b->levels->size() == 1 ? 1 : 2;
  }
  LevelsBlock inner = *b;
  inner.current = &(*b->levels)[static_cast<size_t>(level)];
  inner.counter = 0;
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetData(&inner);
  if (b->deltas) {
    sub.AddCommand("numbDeltas", Level_long, false);
    sub.AddCommand("indexes", Level_long, false);
    sub.AddCommand("d", Level_d, false);
  } else {
    sub.AddCommand("numVerts", Level_long, false);
  }
  sub.ParseAsciiStream(f);
  FitDeclaredDeltas(inner.current);
  return nullptr;
}

void* Extended_kind(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  long unused = 0;
  f->getlong(&unused);
  LevelsBlock b{static_cast<std::vector<DETargetParm::SubdivLevelMorphInfo>*>(parser->Data()),
                strcmp(keyword, "subdivDeltas") == 0};
  if (!b.levels) {
    DEParser::IgnoreNextBlock(f);
    return nullptr;
  }
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetData(&b);
  sub.AddCommand("level", Levels_level, false);
  sub.ParseAsciiStream(f);
  return nullptr;
}

void* Morph_extendedInfo(BFile* f, DEParser* parser, char*, char*, void*) {
  DETargetParm* t = CurrentTarget(parser);
  if (!t) return nullptr;  // the parm parser skips the block
  std::vector<DETargetParm::SubdivLevelMorphInfo> levels = t->Levels();
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetData(&levels);
  sub.AddCommand("subdivDeltas", Extended_kind, false);
  sub.AddCommand("subdivPositions", Extended_kind, false);
  sub.ParseAsciiStream(f);
  t->Levels() = levels;
  return nullptr;
}

void* Morph_blendType(BFile* f, DEParser* parser, char*, char*, void*) {
  long v = 0;
  if (!f->getlong(&v)) return nullptr;
  DETargetParm* t = CurrentTarget(parser);
  if (!t) return nullptr;
  // Blended addition is an interactive choice: a file only ever clears it,
  // whether it says 0 or 1 (writers have always put 1 for a cleared flag too).
  if (v == 0 || v == 1)
    t->SetBlendType(false);
  else
    PB_CallAssert_("DEngine/DEChannelsBlockCommands", __LINE__);
  return nullptr;
}
void* Morph_uuid(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  BString line;
  ReadLine(f, line);
  DETargetParm* t = CurrentTarget(parser);
  // Only well-formed identifiers are kept.
  if (!t || strlen(line.c_str()) != 36) return nullptr;
  if (strcmp(keyword, "uuid") == 0)
    t->SetUuid(line.c_str());
  else
    t->SetCustomUuid(line.c_str());
  return nullptr;
}
void* Morph_afterBend(BFile* f, DEParser* parser, char*, char*, void*) {
  DETargetParm* t = CurrentTarget(parser);
  if (!t || !t->TargetActor()) return nullptr;
  long v = 0;
  if (!f->getlong(&v)) return nullptr;
  t->SetAfterBend(v != 0);
  // The morph takes the side of the actor's deformers the entry names, also
  // when a pose finds it standing on the other side.
  if (v != 0)
    t->SetPostTransform(false);
  else
    t->SetPreTransform(false);
  return nullptr;
}
// A morph given as whole meshes: "sourceGeom" is the mesh the actor takes,
// "destGeom" the mesh the morph leads to, from which the deltas of level 0
// are taken.
void* Morph_geom(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  GEOM* geom = ParseGeom(f, parser->Scene());
  if (!geom) return nullptr;
  DETargetParm* t = CurrentTarget(parser);
  if (t && strcmp(keyword, "sourceGeom") == 0) {
    if (DEActor3D* actor = t->TargetActor()) {
      VERTEX zero = {0.0f, 0.0f, 0.0f};
      actor->SetGeom(geom, &zero, true, nullptr);
      return nullptr;
    }
  } else if (t) {
    t->SetTargetGeom(geom, 0, false);
  }
  geom->Destroy();
  return nullptr;
}
// Meshes named by file: this program takes morphs only from the text or
// a morph file. The words after the keyword are read as unknown words.
void* Morph_objFile(BFile*, DEParser*, char*, char*, void*) { return nullptr; }
void* Morph_useBinaryMorph(BFile* f, DEParser* parser, char*, char*, void*) {
  long v = 0;
  if (!f->getlong(&v)) return nullptr;
  DETargetParm* t = CurrentTarget(parser);
  if (t && v >= 0 && v <= 2) {
    t->SetBinaryMorphKind(static_cast<int32_t>(v));
    DETargetParm::SubdivLevelMorphInfo* l0 = t->Level(0);
    if (v != 0 && (!l0 || l0->indexes.empty())) DEMorphReaderManager::ReadMorphParmData(t);
  }
  return nullptr;
}

// ---- value operations -----------------------------------------------------------

DEValueOperation* LastValueOp(DEParm* p) {
  BDynamicArray<DEValueOperation*>* ops = p ? p->ValueOperations() : nullptr;
  return (ops && ops->GetCount() > 0) ? ops->GetAt(static_cast<int>(ops->GetCount() - 1)) : nullptr;
}

void* ValueOp_add(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  BString rest, figure, actorName, channel;
  f->readUntilEOLBStr(rest, false);
  f->readUntilEOLBStr(figure, true);
  f->readUntilEOLBStr(actorName, true);
  f->readUntilEOLBStr(channel, true);
  DEParm* p = CurrentParm(parser);
  if (!p) return nullptr;
  static const struct {
    const char* word;
    int id;
  } kKinds[] = {{"valueOpPlus", 169},      {"valueOpMinus", 170},      {"valueOpTimes", 171}, {"valueOpDivideBy", 172},
                {"valueOpDivideInto", 173}, {"valueOpDeltaAdd", 174}, {"valueOpKey", 175}};
  int id = 0;
  for (const auto& k : kKinds)
    if (strcmp(keyword, k.word) == 0) id = k.id;
  DEScene* scene = parser->Scene();
  DEActor3D* probable = DE_FindAnyNamedActorItem(scene, actorName.c_str());
  const std::string figureAsRead(figure.c_str());
  if (!(gIOFlags & kIOMergeIntoExisting) || ((gIOFlags & kIOMergeIntoExisting) && (gIOFlags & kIOPoseRead)))
    figure = "_NO_FIG_";
  DEValueOperation* op = static_cast<DEValueOperation*>(DEScene::CreateObject(id, scene, nullptr));
  if (!op) return nullptr;
  if (strcmp(figure.c_str(), "_NO_FIG_") != 0) {
    op->SetOtherParmByName(figure.c_str(), actorName.c_str(), channel.c_str());
    op->SetProbableActor(probable);
  } else {
    if (!probable) {
      // A source not among the file's actors is named without its figure's
      // number from then on only when the file named it so: a part named
      // with one (hip:2, a part of another figure of the scene) keeps it
      // when written back, or it would read back as any figure's part.
      if (!strchr(actorName.c_str(), ':')) op->SetNoFigure(true);
      // "Figure 2" read as figure: the actor of that figure's number.
      const size_t space = figureAsRead.rfind(' ');
      if (space != std::string::npos) {
        char* end = nullptr;
        const long n = strtol(figureAsRead.c_str() + space + 1, &end, 10);
        if (end && *end == '\0' && n >= 1)
          probable = DE_FindAnyNamedActorItem(scene, (std::string(actorName.c_str()) + ":" + std::to_string(n)).c_str());
      }
    }
    op->SetProbableActor(probable);
    op->SetOtherParmByName(nullptr, actorName.c_str(), channel.c_str());
  }
  if (!p->AddValueOperation(op, false)) delete op;
  return nullptr;
}

void* ValueOp_strength(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float v = 0.0f;
  if (!DEReadFiniteFloat(f, keyword, &v)) return nullptr;
  if (DEValueOperation* op = LastValueOp(CurrentParm(parser))) op->SetStrength(v);
  return nullptr;
}

void* ValueOp_keys(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  DEValueOpKey* op = dynamic_cast<DEValueOpKey*>(LastValueOp(CurrentParm(parser)));
  if (strcmp(keyword, "valueKey") == 0) {
    float x = 0.0f, y = 0.0f;
    if (f->getfloat(&x) && f->getfloat(&y) && AllFinite(f, keyword, {x, y}) && op) op->AddKey(x, y);
  } else if (op) {
    if (strcmp(keyword, "beginValueKeys") == 0)
      op->ClearKeys();
    else
      op->UpdateKeys();
  }
  return nullptr;
}

// ---- kind-specific keywords ------------------------------------------------------------

// A name cut at its last ':' and then at a '_' followed only by digits.
std::string DeformParmStem(const char* name) {
  std::string s(name ? name : "");
  if (s.size() > 255) s.resize(255);
  const size_t colon = s.rfind(':');
  if (colon != std::string::npos) s.resize(colon);
  const size_t underscore = s.rfind('_');
  if (underscore != std::string::npos) {
    bool digits = true;
    for (size_t i = underscore + 1; i < s.size() && digits; ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80) return s;  // a non-ASCII character keeps the name
      digits = c >= '0' && c <= '9';
    }
    if (digits) s.resize(underscore);
  }
  return s;
}

}  // namespace

bool DeformParmInternalNameMatch(const char* a, const char* b) { return DeformParmStem(a) == DeformParmStem(b); }

namespace {

bool IsKind(DEParm* p, int id) { return p && p->IsA(static_cast<DESceneObject::ID>(id)); }

// Keeps the keyword's line on a channel of a kind without a class of its own.
void KeepLine(DEParm* p, const char* keyword, const BString& line, bool repeatable = false) {
  if (p) p->KeepSetting(keyword, line.c_str(), repeatable);
}

// "pointAtTarget", "constraintTarget": the actor the channel aims at.
void* Kind_target(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  BString line;
  ReadLine(f, line);
  DEParm* p = CurrentParm(parser);
  const int kind = strcmp(keyword, "pointAtTarget") == 0 ? 112 : 159;
  if (!IsKind(p, kind)) return nullptr;
  DEActor3D* target = ResolveActor(parser, line.c_str());
  if (!target) return nullptr;
  if (DEPointAtParm* aim = dynamic_cast<DEPointAtParm*>(p))
    aim->SetTargetActor(target);
  else if (DEConstraintParm* constraint = dynamic_cast<DEConstraintParm*>(p))
    constraint->SetTargetActor(target);
  else
    KeepLine(p, keyword, BString(target->GetInternalName()));
  return nullptr;
}
// "jointParm": the joint channel a bulge channel belongs to.
void* Kind_jointParm(BFile* f, DEParser* parser, char*, char*, void*) {
  BString line;
  ReadLine(f, line);
  DEParm* p = CurrentParm(parser);
  if (DEBulgeParm* bulge = dynamic_cast<DEBulgeParm*>(p))
    bulge->SetJointParmName(line.c_str());
  else if (IsKind(p, 160))
    KeepLine(p, "jointParm", line);
  return nullptr;
}
// "smoothZones": the four zone values of a smooth-scale channel.
void* Kind_smoothZones(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  float z[4];
  for (float& v : z)
    if (!f->getfloat(&v)) return nullptr;
  if (!AllFinite(f, keyword, {z[0], z[1], z[2], z[3]})) return nullptr;
  if (DESmoothScaleParm* s = dynamic_cast<DESmoothScaleParm*>(CurrentParm(parser)))
    s->SetZones(z[0], z[1], z[2], z[3]);
  return nullptr;
}
// "sphereFactors", "nullZoneSphere": zones from matrix items of the file.
void* Kind_matrixItems(BFile* f, DEParser* parser, char* keyword, char*, void*) {
  const bool pair = strcmp(keyword, "sphereFactors") == 0;
  char first[32], second[32];
  if (!f->getword(first, sizeof first)) return nullptr;
  if (pair && !f->getword(second, sizeof second)) return nullptr;
  DEDeformerParm* d = CurrentDeformer(parser);
  DEParser* top = parser->Scene() ? parser->Scene()->fParser : nullptr;
  if (!d || !top) return nullptr;
  float(*a)[4] = static_cast<float(*)[4]>(top->GetNamedItem("matrix", first));
  if (!a) return nullptr;
  if (!pair) {
    d->SetNullZoneSphere(a, true);
    return nullptr;
  }
  float(*b)[4] = static_cast<float(*)[4]>(top->GetNamedItem("matrix", second));
  if (b) d->SetSphereFactors(a, b, true);
  return nullptr;
}
// "constraint": the physics-constraint name, which is also the internal name.
void* Kind_constraint(BFile* f, DEParser* parser, char*, char*, void*) {
  BString line;
  ReadLine(f, line);
  DEParm* p = CurrentParm(parser);
  if (!p) return nullptr;
  if (strcmp(p->GetInternalName(), line.c_str()) != 0) PB_CallAssert_("DEngine/DEChannelsBlockCommands", __LINE__);
  KeepLine(p, "constraint", line);
  if (auto* strength = dynamic_cast<DEBulletConstraintParm*>(p)) strength->fConstraintName = line;
  p->SetInternalName(line.c_str());
  return nullptr;
}
// "mtlName": the material a material channel drives.
void* Kind_mtlName(BFile* f, DEParser* parser, char*, char*, void*) {
  BString line;
  ReadLine(f, line);
  DEParm* p = CurrentParm(parser);
  if (line.IsEmpty() || !p) return nullptr;
  if (!IsKind(p, DESceneObject::kMaterialParmKind)) {
    PB_CallAssert_("DEngine/DEChannelsBlockCommands", __LINE__);
    return nullptr;
  }
  if (DEMaterialParm* material = dynamic_cast<DEMaterialParm*>(p))
    material->SetMaterialName(line.c_str());
  else
    KeepLine(p, "mtlName", line);
  return nullptr;
}
// "subType": what a simple-float channel stands for.
void* Kind_subType(BFile* f, DEParser* parser, char*, char*, void*) {
  DEParm* p = CurrentParm(parser);
  if (!IsKind(p, 151)) {
    PB_CallAssert_("DEngine/DEChannelsBlockCommands", __LINE__);
    return nullptr;
  }
  char text[256];
  DEReadLineInto(f, text, sizeof text, true);
  DESimpleFloatParm* simple = dynamic_cast<DESimpleFloatParm*>(p);
  if (!simple) return nullptr;
  // An empty rest is sub-type 0; an unknown word changes nothing.
  const int subType = DESimpleFloatParm::SubTypeFromName(text);
  if (!text[0] || subType != 0) simple->SetSubType(subType);
  return nullptr;
}
// "solverType": the physics-engine switch of a hair dynamics channel.
void* Kind_solverType(BFile* f, DEParser* parser, char*, char*, void*) {
  DEParm* p = CurrentParm(parser);
  if (!IsKind(p, 136)) {
    PB_CallAssert_("DEngine/DEChannelsBlockCommands", __LINE__);
    return nullptr;
  }
  int v = 0;
  // Nothing changes when no number follows.
  if (f->getint(&v) && (v == 0 || v == 1)) KeepLine(p, "solverType", BString::Format("%d", v));
  return nullptr;
}

// ---- deformer-prop channels ----------------------------------------------------------

DEDeformerPropParm* CurrentPropChannel(DEParser* parser) {
  return dynamic_cast<DEDeformerPropParm*>(CurrentParm(parser));
}

// The rest of the line as a name, surrounding blanks dropped.
BString RestOfLine(BFile* f) {
  BString line;
  ReadLine(f, line);
  std::string text = line.c_str();
  const size_t first = text.find_first_not_of(" \t\r");
  const size_t last = text.find_last_not_of(" \t\r");
  return BString(first == std::string::npos ? "" : text.substr(first, last - first + 1).c_str());
}

void PropChanWarning(short minor, const char* fallback, const char* a, const char* b = "") {
  const BString format = XMLStringResGetLocStr(151, minor, fallback);
  char text[1024];
  snprintf(text, sizeof text, format.c_str(), a, b);
  DravoLogMessage("Warnings", text);
}

// The current deformer-prop channel; for another channel a warning (text
// minor) that the line applies to deformers only, and null.
DEDeformerPropParm* PropChannelOrWarn(DEParser* parser, short minor) {
  if (DEDeformerPropParm* c = CurrentPropChannel(parser)) return c;
  if (DEParm* p = CurrentParm(parser))
    PropChanWarning(minor, "addZone command only applies to deformers. %s is not a deformer.\n",
                    p->GetInternalName());
  return nullptr;
}

void* PropChan_deformerProp(BFile* f, DEParser* parser, char*, char*, void*) {
  const BString name = RestOfLine(f);
  DEDeformerPropParm* c = PropChannelOrWarn(parser, 26);
  if (!c) return nullptr;
  DEDeformerProp* prop = dynamic_cast<DEDeformerProp*>(DE_FindAnyNamedActorItem(parser->Scene(), name.c_str()));
  if (!prop)
    PropChanWarning(27, "DeformerParm %s does not have associated Deformer Prop %s\n", c->GetInternalName(),
                    name.c_str());
  // The prop already bound stays when only the figure suffix differs.
  if (!c->Deformer() || !strInternalNameMatch(c->Deformer()->GetInternalName(), name.c_str())) c->SetDeformer(prop);
  return nullptr;
}

void* PropChan_addZone(BFile* f, DEParser* parser, char*, char*, void*) {
  int style = 0;
  if (!f->getint(&style)) return nullptr;
  const BString name = RestOfLine(f);
  DEDeformerPropParm* c = PropChannelOrWarn(parser, 24);
  if (!c) return nullptr;
  if (DEZoneProp* zone = dynamic_cast<DEZoneProp*>(DE_FindAnyNamedActorItem(parser->Scene(), name.c_str())))
    c->AddZone(zone, style, false);
  else
    PropChanWarning(25, "DeformerParm %s does not have associated Deformer Zone %s\n", c->GetInternalName(),
                    name.c_str());
  return nullptr;
}

void* PropChan_deformWorldSpace(BFile* f, DEParser* parser, char*, char*, void*) {
  int v = 0;
  if (f->getint(&v))
    if (DEDeformerPropParm* c = CurrentPropChannel(parser)) c->SetWorldSpace(v != 0);
  return nullptr;
}

void RegisterParmKeywords(DEParser& p) {
  p.AddCommand("deformerProp", PropChan_deformerProp, false);
  p.AddCommand("addZone", PropChan_addZone, false);
  p.AddCommand("deformWorldSpace", PropChan_deformWorldSpace, false);
  p.AddCommand("hidden", Cmd_hidden, false);
  p.AddCommand("forceLimits", Cmd_forceLimits, false);
  p.AddCommand("name", Cmd_name, false);
  for (const char* k : {"initValue", "staticValue", "min", "max", "trackingScale", "trackingScaleMult"})
    p.AddCommand(k, Cmd_float, false);
  p.AddCommand("keys", parmBlockCmd_keysBlock, false);
  p.AddCommand("uniqueInterp", Cmd_none, false);
  p.AddCommand("interpStyleLocked", Cmd_interpStyleLocked, false);
  for (const char* k : {"conformParm", "enabled", "masterSynched"}) p.AddCommand(k, Cmd_intFlag, false);
  for (const char* k : {"startVertex", "endVertex", "centerVertex"}) p.AddCommand(k, Joint_vertexItem, false);
  p.AddCommand("otherActor", Joint_otherActor, false);
  p.AddCommand("angles", Joint_angles, false);
  p.AddCommand("calcWeights", Joint_calcWeights, false);
  p.AddCommand("flipped", Joint_flipped, false);
  p.AddCommand("primaryParm", Joint_primaryParm, false);
  p.AddCommand("jointParm", Kind_jointParm, false);
  for (const char* k : {"algorithm", "doBulge", "useBulgeMapLeft", "useBulgeMapRight"})
    p.AddCommand(k, Joint_long, false);
  p.AddCommand("smoothZones", Kind_smoothZones, false);
  for (const char* k : {"sphereFactors", "nullZoneSphere"}) p.AddCommand(k, Kind_matrixItems, false);
  p.AddCommand("nullZoneSphereRaw", Joint_nullZoneSphereRaw, false);
  p.AddCommand("sphereMatsRaw", Joint_sphereMatsRaw, false);
  for (const char* k : {"startPt", "endPt"}) p.AddCommand(k, Joint_point, false);
  p.AddCommand("center", Joint_center, false);
  for (const char* k : {"posBulgeLeft", "posBulgeRight", "negBulgeLeft", "negBulgeRight", "jointMult"})
    p.AddCommand(k, Joint_bulge, false);
  p.AddCommand("matrixActor", Joint_matrixActor, false);
  for (const char* k : {"sourceGeom", "destGeom"}) p.AddCommand(k, Morph_geom, false);
  for (const char* k : {"sourceObjFile", "destObjFile"}) p.AddCommand(k, Morph_objFile, false);
  p.AddCommand("deltas", Morph_deltas, false);
  p.AddCommand("numbDeltas", Morph_numbDeltas, false);
  p.AddCommand("indexes", Morph_indexes, false);
  p.AddCommand("useBinaryMorph", Morph_useBinaryMorph, false);
  p.AddCommand("blendType", Morph_blendType, false);
  p.AddCommand("uuid", Morph_uuid, false);
  p.AddCommand("customUuid", Morph_uuid, false);
  p.AddCommand("afterBend", Morph_afterBend, false);
  p.AddCommand("targetExtendedInfo", Morph_extendedInfo, false);
  p.AddCommand("zones", Cmd_zones, false);
  for (const char* k : {"valueOpPlus", "valueOpMinus", "valueOpTimes", "valueOpDivideBy", "valueOpDivideInto",
                        "valueOpDeltaAdd", "valueOpKey"})
    p.AddCommand(k, ValueOp_add, false);
  for (const char* k : {"deltaAddDelta", "strength"}) p.AddCommand(k, ValueOp_strength, false);
  for (const char* k : {"beginValueKeys", "endValueKeys", "valueKey"}) p.AddCommand(k, ValueOp_keys, false);
  for (const char* k : {"pointAtTarget", "constraintTarget"}) p.AddCommand(k, Kind_target, false);
  p.AddCommand("constraint", Kind_constraint, false);
  p.AddCommand("mtlName", Kind_mtlName, false);
  p.AddCommand("subType", Kind_subType, false);
  p.AddCommand("solverType", Kind_solverType, false);
}

// A material file fills the material of the scene's current layer alone: a
// shader-node channel of the actor that drives an input of another of the
// actor's materials stays that material's while such a file is read.
bool DrivesAnotherMaterialThanTheFileFills(DEParm* parm, DEScene* scene) {
  if ((gIOFlags & 0x60000000) != kIOMaterialRead || !scene || !scene->fSelectedMaterialLayer) return false;
  auto* channel = dynamic_cast<DEKesmireShaderNodeParm*>(parm);
  DEKesmireInput* input = channel ? channel->DependentInput() : nullptr;
  DEKesmireShaderNode* node = input ? input->Owner() : nullptr;
  DEKesmireShaderTree* tree = node && node->Tree() ? node->Tree()->RootTree() : nullptr;
  MEMaterial* driven = tree && tree->fLayer ? tree->fLayer->fMaterial : nullptr;
  return driven && driven != static_cast<MEMaterialLayer*>(scene->fSelectedMaterialLayer)->fMaterial;
}

}  // namespace

const char* DEParmKeywordFor(int objectId, long code) {
  for (const ChannelType& t : kChannelTypes)
    if (t.objectId == objectId && t.code == code) return t.keyword;
  return nullptr;
}

int DEParmStringToCode(const char* keyword) {
  if (!keyword) return -1;
  if (const ChannelType* t = FindType(keyword)) return t->byCode ? t->code : -1;
  return -1;
}

DEParm* sCreateParmByTypeName(DEParser* parser, const char* keyword, DEActor3D* actor) {
  const ChannelType* t = FindType(keyword);
  if (!t || !actor) return nullptr;
  // A read that leaves geometry channels out makes none.
  if (t->init == kGeomChan && (gIOFlags & kNoGeomChannels)) return nullptr;
  DEScene* scene = parser ? parser->Scene() : actor->Scene();
  DEParm* p = static_cast<DEParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(t->objectId), scene, nullptr));
  if (!p) return nullptr;
  const char* name = parser ? parser->ItemName().c_str() : keyword;
  switch (t->init) {
    case kJoint:
      static_cast<DEJointParm*>(p)->IJoint(nullptr, name, 1, t->code, actor, 1, actor->Geom(), nullptr, 270.0f,
                                           180.0f, 90.0f, 0.0f, 0.0f, 0.1f);
      break;
    case kTarget:
      static_cast<DETargetParm*>(p)->ITargetParm(name, 1, t->code, actor, 0, nullptr);
      break;
    case kCurve:
      if (DECurveParm* c = dynamic_cast<DECurveParm*>(p))
        c->ICurveParm(nullptr, name, 1, t->code, actor, 0, actor->Geom());
      else
        p->IParm(name, 1, t->code, actor, 0);
      break;
    case kSmoothScale:
      if (DESmoothScaleParm* c = dynamic_cast<DESmoothScaleParm*>(p))
        c->ISmoothScale(nullptr, name, 1, t->code, actor, 1, actor->Geom(), nullptr, t->axis, 0.0f, 0.0f, 0.0f, 0.0f);
      else
        p->IParm(name, 1, t->code, actor, 1);
      break;
    case kSmoothTran:
      if (DESmoothTranParm* c = dynamic_cast<DESmoothTranParm*>(p))
        c->ISmoothTran(nullptr, name, 1, t->code, actor, 1, actor->Geom(), nullptr);
      else
        p->IParm(name, 1, t->code, actor, 1);
      break;
    case kGeomChan:
      p->IParm(name, 1, t->code, actor, 1);
      if (p->Interp() && p->Interp()->GetNumbKeys() > 0) p->Interp()->SetKeyFlag(0, 4);
      break;
    default:
      p->IParm(name, 1, t->code, actor, t->init == kHidden ? 1 : 0);
      break;
  }
  // The actor follows its point-at and constraint channels.
  if (t->init == kPointAt) {
    actor->AddProvider(p);
    actor->SetPointAtParm(p);
  } else if (t->init == kConstraint) {
    actor->AddProvider(p);
    if (DEConstraintParm* c = dynamic_cast<DEConstraintParm*>(p)) actor->AddConstraintParm(c);
  }
  if (t->init == kScale && p->Interp() && p->Interp()->GetNumbKeys() > 0) {
    p->Interp()->GetKey(0).value = 1.0f;
    p->Interp()->MarkSplinesDirty();
    p->SetInitValue(1.0f, false);
  }
  return p;
}

void* parmBlockCmd_keysBlock(BFile* file, DEParser* parser, char*, char*, void*) {
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetItemName(parser->ItemName().c_str());
  sub.SetData(parser->Data());
  sub.AddCommand("k", Keys_k, false);
  sub.AddCommand("kfd", Keys_kfd, false);
  for (const char* k : {"sl", "spl", "tcb", "lin", "con", "catid", "sm", "br", "static"})
    sub.AddCommand(k, Keys_modifier, false);
  // A "layer" line makes the named layer current for the lines after it.
  sub.AddCommand("layer", Keys_layer, false);
  sLastKeyDropped = false;
  sKeysOfNoLayer = false;
  DEParm* p = CurrentParm(parser);
  if (p && p->Interp() && gClearKeysEnd > 0)
    p->Interp()->DeleteKeyRange(static_cast<int>(gClearKeysStart), static_cast<int>(gClearKeysEnd));
  DEScene* scene = parser->Scene();
  DEAnimationLayerManager* layers = scene ? scene->AnimationLayerManager() : nullptr;
  DEAnimationLayer* before = layers ? layers->CurrentLayer() : nullptr;
  sub.ParseAsciiStream(file);
  sKeysOfNoLayer = false;
  if (layers) layers->SetCurrentLayer(before);
  return nullptr;
}

void* channelsBlockCmd_parmBlock(BFile* file, DEParser* parser, char* keyword, char* itemName, void* existing) {
  DEActor3D* actor = static_cast<DEActor3D*>(parser->Data());
  if (!actor) {
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  if ((gIOFlags & kIOCurrentFigureOnly) && actor->Scene() && !actor->IsA(DESceneObject::kProp) &&
      (!actor->Figure() || actor->Figure() != actor->Scene()->CurrentFigure())) {
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  const char* name = (itemName && *itemName) ? itemName : "chanWithNoName";
  DEParm* parm = static_cast<DEParm*>(existing);
  if (!parm) parm = actor->FindParmByInternalName(name);
  // The file's channel then comes in beside it under a name of its own.
  const bool besideAnother = parm && strcmp(keyword, "shaderNodeParm") == 0 &&
                             DrivesAnotherMaterialThanTheFileFills(parm, parser->Scene());
  if (besideAnother) parm = nullptr;
  if (!parm) {
    // Face channels of older files go by other names.
    static const struct {
      const char* old;
      const char* now;
    } kAliases[] = {{"Blink R", "Blink Right"}, {"BlinkR", "Blink Right"}, {"Blink_r", "Blink Right"},
                    {"Blink L", "Blink Left"},  {"BlinkL", "Blink Left"},  {"Blink_l", "Blink Left"},
                    {"Brow Raise L", "LBrowUp"}, {"Brow Raise R", "RBrowUp"}};
    for (const auto& a : kAliases)
      if (strcmp(name, a.old) == 0) parm = actor->FindParmByInternalName(a.now);
  }
  const bool deformerProp = strcmp(keyword, "deformerPropChan") == 0;
  bool newMorphInPose = false;
  if (!parm && (gIOFlags & kIOMergeIntoExisting) && (gIOFlags & kIOPoseRead) && strcmp(keyword, "targetGeom") != 0 &&
      strcmp(keyword, "valueParm") != 0 && !(deformerProp && (gIOFlags & kIODeformerPropChans))) {
    const int code = DEParmStringToCode(keyword);
    if (code >= 0) parm = actor->FindParmByCode(code);
  }
  if (parm) {
    gIOFlags &= ~kIOChannelCreated;
  } else {
    const int64_t F = gIOFlags;
    const bool mayMake = !(F & kIOMergeIntoExisting) || (F & kIOAddLights) || (F & kIOMaterialRead) ||
                         (gIOFlags2 & kIO2NewChannelsInPose) || !(F & kIOPoseRead) ||
                         ((F & kIODeformerPropChans) && deformerProp) ||
                         (((F & kIODeformerPropChans) || (F & kIOPosePropChannels)) && actor->IsA(DESceneObject::kProp));
    if (!mayMake && strcmp(keyword, "targetGeom") != 0) {
      if (!itemName || strcmp(itemName, "hipGeom") != 0) gSkippedChannel = 1;
      DEParser::IgnoreNextBlock(file);
      return nullptr;
    }
    // A deformer-prop channel the actor already has under a numbered
    // variant of the name is not made a second time.
    if (deformerProp)
      for (long i = 0; i < actor->NumParms(); ++i) {
        DEParm* other = actor->Parms().GetAt(static_cast<int>(i));
        if (other && other->Code() == 49 && DeformParmInternalNameMatch(other->GetInternalName(), name)) {
          DEParser::IgnoreNextBlock(file);
          return nullptr;
        }
      }
    newMorphInPose = !mayMake;  // a morph target made all the same
    gIOFlags |= kIOChannelCreated;
    // A smooth-scale entry takes its axis from the last letter of its name.
    const char* kind = keyword;
    if (strncmp(keyword, "smoothScale", 11) == 0 && keyword[11] && !keyword[12]) {
      const size_t n = strlen(name);
      const char last = n ? name[n - 1] : '\0';
      if (last == 'X') kind = "smoothScaleX";
      if (last == 'Y') kind = "smoothScaleY";
      if (last == 'Z') kind = "smoothScaleZ";
    }
    // A new shader-node channel shows a name no channel of the actor bears,
    // the same one for every entry of that name in this read.
    const bool shaderNode = strcmp(keyword, "shaderNodeParm") == 0;
    BString displayName;
    if (shaderNode && parser->Scene() &&
        (besideAnother || !parser->Scene()->LookupParsedParmRename(actor, name, displayName))) {
      displayName = actor->MakeUniqueParmName(name);
      parser->Scene()->AddParsedParmRename(actor, name, displayName.c_str());
    }
    DEParser namer;
    namer.SetItemName(name);
    namer.SetScene(parser->Scene());
    parm = sCreateParmByTypeName(&namer, kind, actor);
    if (!parm) return nullptr;  // the channels parser skips the block
    if (shaderNode && !displayName.IsEmpty()) parm->SetName(displayName.c_str());
    // Beside another material's channel of the name, the new one goes by
    // its own name inside too, which the file's inputs find it by.
    parm->SetInternalName(besideAnother && !displayName.IsEmpty() ? displayName.c_str() : name);
    actor->AddParm(parm, true);
  }
  const long code = parm->Code();
  if (gGimbalIndex <= 2 && code >= 1 && code <= 3) gGimbals[gGimbalIndex++] = static_cast<int32_t>(code - 1);

  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetItemName(name);
  sub.SetData(parm);
  RegisterParmKeywords(sub);
  sub.ParseAsciiStream(file);
  // A morph whose count was declared without its "deltas" lines holds only
  // the entries made for them.
  if (parm->IsA(DESceneObject::kTargetParm)) FitDeclaredDeltas(static_cast<DETargetParm*>(parm)->Level(0));

  // A morph a pose read made stays only when its offsets were recorded for
  // the actor's mesh as it is.
  if (newMorphInPose && parm->IsA(DESceneObject::kTargetParm)) {
    DETargetParm::SubdivLevelMorphInfo* l0 = static_cast<DETargetParm*>(parm)->Level(0);
    const long recorded = l0 ? l0->numVerts : 0;
    if (!actor->Geom() || recorded != actor->Geom()->numbVerts) {
      actor->DeleteParm(parm, true);
      return nullptr;
    }
  }
  // A mirror read turns Y and Z rotations the other way.
  if ((gIOFlags & kIOMirrorRead) && (parm->ObjectID() == 68 || parm->ObjectID() == 69))
    parm->NegateValueRange(static_cast<float>(gReadFrameMin), static_cast<float>(gReadFrameMax));
  if (parm->IsA(DESceneObject::kTargetParm)) {
    DETargetParm* t = static_cast<DETargetParm*>(parm);
    float tracking = 1.0f, initTracking = 1.0f;
    t->GetTrackingScale(&tracking);
    t->GetInitTrackingScale(&initTracking);
    DETargetParm::SubdivLevelMorphInfo* l0 = t->Level(0);
    if (std::fabs(tracking - initTracking) <= 1e-6f && l0 && l0->numDeltas > 0) {
      float m = 0.0f;
      for (size_t i = 0; i < std::min(l0->deltas.size(), static_cast<size_t>(3 * l0->numDeltas)); ++i)
        m = std::max(m, std::fabs(l0->deltas[i]));
      t->SetTrackingScale(m < 1.0f ? 0.02f : m * 0.02f);
    }
  }
  // Offsets of an actor whose origin does not move are not shown.
  if (!actor->AnimatableOrigin() && parm->ObjectID() >= 61 && parm->ObjectID() <= 63) SetFlagBit(parm, kParmHidden, true);
  // A joint finds the bulge maps it names among its actor's weight maps.
  if (DEJointParm* joint = dynamic_cast<DEJointParm*>(parm)) {
    DEActor3D* owner = joint->Actor() ? joint->Actor() : actor;
    for (int side = 0; side < 2; ++side)
      if (DEWeightMap* map = owner->GetWeightMapByName(joint->BulgeWeightMapName(side).c_str()))
        joint->SetBulgeWeightMap(side, map);
  }
  return parm;
}

namespace {

// A pose read whose rotation channels came in another order than the
// actor's: every key frame of the read range is converted so that the
// orientation stays the one the file described.
void ReconcileRotationOrder(DEActor3D* actor) {
  long own[3];
  DEParm* axes[3] = {nullptr, nullptr, nullptr};
  actor->GetGimbal(own, &axes[0], &axes[1], &axes[2]);
  if (own[0] == gGimbals[0] && own[1] == gGimbals[1] && own[2] == gGimbals[2]) return;
  if (!gMovie) return;
  const float saved = gMovie->GetCurrentFrame();
  gMovie->GoToFrame(gReadFrameMin);
  for (int guard = 0; guard < 1000000; ++guard) {
    float values[3];
    for (int a = 0; a < 3; ++a) values[a] = axes[a] ? axes[a]->GetValueFrame(gMovie->GetCurrentFrame()) : 0.0f;
    const long readOrder[3] = {gGimbals[0], gGimbals[1], gGimbals[2]};
    DEReexpressRotation(readOrder, own, values, axes);
    const float before = gMovie->GetCurrentFrame();
    const int nextKey = gMovie->GetNextKeyActor(actor);
    // The walk ends when the timeline does not advance.
    if (static_cast<float>(nextKey) <= before) break;
    gMovie->GoToFrame(nextKey);
    const float now = gMovie->GetCurrentFrame();
    if (!(now > gReadFrameMin && now <= gReadFrameMax)) break;
  }
  actor->Interpolate();
  gMovie->GoToFrame(static_cast<int>(saved));
}

}  // namespace

void* actorBlockCmd_channelsBlock(BFile* file, DEParser* parser, char* keyword, char*, void*) {
  DEActor3D* actor = static_cast<DEActor3D*>(parser->Data());
  if (!actor) return nullptr;
  const bool ik = strcmp(keyword, "ikchannels") == 0;
  if (ik != ((gIOFlags & kIOIKChannels) != 0)) {
    DEParser::IgnoreNextBlock(file);
    return nullptr;
  }
  DEParser sub;
  sub.SetScene(parser->Scene());
  sub.SetItemName(parser->ItemName().c_str());
  sub.SetData(actor);
  sub.AddCommand("groups", channelsBlockCmd_parmGroupsBlock, true);
  for (const ChannelType& t : kChannelTypes) sub.AddCommand(t.keyword, channelsBlockCmd_parmBlock, true);
  gGimbalIndex = 0;
  gGimbals[0] = 0, gGimbals[1] = 1, gGimbals[2] = 2;
  sub.ParseAsciiStream(file);
  if (!actor->ParmHierarchy()) DEBuildBasicParmHierarchy(actor);
  if (actor->IsA(DESceneObject::kCamera)) {
    if (DECamera* camera = dynamic_cast<DECamera*>(actor)) camera->EnforceChannelOrder(!(gIOFlags & kIOPoseRead));
    // Cameras of files before 3.8 list their rotations in the other order.
    if (gFileVersion < 3.8f) std::swap(gGimbals[0], gGimbals[2]);
  }
  if (gGimbalIndex >= 3 && (gIOFlags & kIOPoseRead)) ReconcileRotationOrder(actor);
  return nullptr;
}

void* varnikDocCmd_layerBlock(BFile* file, DEParser* parser, char* keyword, char* name, void* data) {
  return DEReadKeyLayerBlock(file, parser, keyword, name, data);
}
