// BVH motion data: reading the text format, evaluating the joints at a
// frame, and the fixed joint list that scene actors drive (groupings).
#include "DEBVHData.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "BError.h"
#include "BFile.h"
#include "BString.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEMovie.h"
#include "DEScene.h"
#include "MAT.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"

namespace {

// A warning from the localised strings, with a plain text where the string
// table is absent.
void BVHWarn(int entry, const char* fallback) {
  BString text;
  if (!gXMLStringRes || !gXMLStringRes->GetStringResNoAssert(1031, entry, text, false, false) || text.empty())
    text = fallback;
  bWarning(text.c_str());
}

// One whole line, however long (the line end removed); false at the end of
// the file when nothing was read.
bool ReadLine(BFile* file, std::string& line) {
  line.clear();
  char buf[4096];
  bool any = false;
  while (file->bfgets(buf, sizeof buf)) {
    any = true;
    size_t n = strlen(buf);
    const bool ended = n > 0 && buf[n - 1] == '\n';
    if (ended) --n;
    line.append(buf, n);
    if (ended) break;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The words of a line, taken one at a time where they stand: a line may be
// megabytes of numbers, and a copy of each word at once would take many
// times the line's size.
class Words {
 public:
  explicit Words(const std::string& line) : fLine(line) {}
  // The next word; false when none is left.
  bool Next(std::string& word) {
    while (fAt < fLine.size() && IsBlank(fLine[fAt])) ++fAt;
    const size_t start = fAt;
    while (fAt < fLine.size() && !IsBlank(fLine[fAt])) ++fAt;
    if (fAt == start) return false;
    word.assign(fLine, start, fAt - start);
    return true;
  }

 private:
  const std::string& fLine;
  size_t fAt = 0;
};

std::string FirstWord(const std::string& line) {
  std::string word;
  Words(line).Next(word);
  return word;
}

// The three numbers after the keyword, in the system's axes. As in a frame
// line, a "nan", an "inf" or a number beyond a float counts as zero: the
// offsets place the joints and scale the whole motion to the figure, so one
// such number would carry into every key of the import.
void ReadOffset(const std::string& line, bool swap, float v[3]) {
  Words words(line);
  std::string word;
  words.Next(word);  // the keyword
  float f[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    f[k] = words.Next(word) ? float(atof(word.c_str())) : 0.0f;
    if (!std::isfinite(f[k])) f[k] = 0.0f;
  }
  if (swap) {
    v[0] = -f[2];
    v[1] = f[1];
    v[2] = f[0];
  } else {
    v[0] = f[0];
    v[1] = f[1];
    v[2] = f[2];
  }
}

void Point(const float p[3], const float m[4][4], float out[3]) {
  for (int c = 0; c < 3; ++c) out[c] = p[0] * m[0][c] + p[1] * m[1][c] + p[2] * m[2][c] + m[3][c];
}

// The first body part whose internal name matches, a figure-number suffix
// ignored on either side.
DEActor3D* BodyPart(DEFigure* figure, const char* name) {
  for (long i = 0; name && i < figure->NumActors(); ++i)
    if (figure->ActorAt(i) && strInternalNameMatch(figure->ActorAt(i)->GetInternalName(), name))
      return figure->ActorAt(i);
  return nullptr;
}

}  // namespace

DEBVHNode::DEBVHNode(DEBVHData* owner) : data(owner) {
  MAT_Identity(localMat);
  MAT_Identity(relMat);
  MAT_Identity(worldMat);
  MAT_Identity(alignMat);
  MAT_Identity(unalignMat);
}

DEBVHNode::~DEBVHNode() {
  for (int32_t i = 0; i < numChannels; ++i) free(channels[i].values);
  free(channels);
  free(name);
}

void DEBVHNode::SetWorldTransformFromAxes(const float m[4][4]) {
  if (data) data->fromGroupings = 1;
  MAT_Copy(m, worldMat);
  MAT_Copy(m, localMat);
  MAT_Copy(m, relMat);
}

DEBVHData::~DEBVHData() {
  for (DEBVHNode* n = head; n;) {
    DEBVHNode* next = n->next;
    delete n;
    n = next;
  }
}

DEBVHNode* DEBVHData::NewNode() {
  auto* node = new DEBVHNode(this);
  node->prev = tail;
  if (tail) tail->next = node;
  else head = node;
  tail = node;
  return node;
}

long DEBVHData::NumNodes() const {
  long n = 0;
  for (DEBVHNode* node = head; node; node = node->next) ++n;
  return n;
}

unsigned char DEBVHData::ChannelCode(const char* name) const {
  static const char* const kNames[9] = {"Xposition", "Yposition", "Zposition", "Xrotation", "Yrotation",
                                        "Zrotation", "Xscale",    "Yscale",    "Zscale"};
  if (!name) return kBVHUnknown;
  if (!strcmp(name, "Ascale")) return kBVHUniformScale;
  for (int i = 0; i < 9; ++i) {
    if (strcmp(name, kNames[i]) != 0) continue;
    int axis = i % 3;
    // The file's X axis is the system's z axis and its Z the system's x.
    if (swapAxes && axis != 1) axis = 2 - axis;
    return static_cast<unsigned char>(i - i % 3 + axis + 1);
  }
  return kBVHUnknown;
}

bool DEBVHData::AddNodeChannel(DEBVHNode* node, const char* name) {
  if (!node || node->numChannels == INT32_MAX) return false;
  if ((totalChannels + 1) * int64_t(numFrames > 0 ? numFrames : 1) > kMaxValues) return false;
  auto* grown = static_cast<BVHChannel*>(realloc(node->channels, sizeof(BVHChannel) * size_t(node->numChannels + 1)));
  if (!grown) return false;
  node->channels = grown;
  BVHChannel& c = node->channels[node->numChannels];
  c.code = ChannelCode(name);
  c.frameCount = numFrames;
  c.values = numFrames > 0 ? static_cast<float*>(calloc(size_t(numFrames), sizeof(float))) : nullptr;
  if (numFrames > 0 && !c.values) return false;
  ++node->numChannels;
  ++totalChannels;
  return true;
}

int DEBVHData::SetNumFrames(int32_t n) {
  if (n < 0 || n > kMaxFrames || int64_t(n) * totalChannels > kMaxValues) return 0;
  // Room for every channel first, so a failure leaves the data whole.
  for (DEBVHNode* node = head; node; node = node->next)
    for (int32_t i = 0; i < node->numChannels; ++i) {
      BVHChannel& c = node->channels[i];
      if (n == 0) {
        free(c.values);
        c.values = nullptr;
        c.frameCount = 0;
        continue;
      }
      auto* values = static_cast<float*>(realloc(c.values, sizeof(float) * size_t(n)));
      if (!values) return 0;
      for (int32_t f = c.frameCount; f < n; ++f) values[f] = 0.0f;
      c.values = values;
      c.frameCount = n;
    }
  numFrames = n;
  return 1;
}

void DEBVHData::SetFrame(int32_t n) {
  currentFrame = n <= 0 ? 0 : n - 1;
  if (currentFrame > numFrames - 1) currentFrame = numFrames - 1;
  if (currentFrame < 0) currentFrame = 0;
}

void DEBVHData::ReadBVHFile(BFile* file) {
  if (!file) return;
  // Each kind of fault is told once a file: a file whose frame lines all
  // fall short, or whose thousands of joints all miss a channel name, would
  // otherwise bring up one alert a line.
  bool told[5] = {false, false, false, false, false};
  auto warn = [&told](int kind, int entry, const char* fallback) {
    if (told[kind]) return;
    told[kind] = true;
    BVHWarn(entry, fallback);
  };
  DEBVHNode* open = nullptr;
  DEBVHNode* last = nullptr;
  std::string line;
  const bool swap = swapAxes != 0;
  while (ReadLine(file, line)) {
    const std::string word = FirstWord(line);
    if (word.empty() || word == "HIERARCHY") continue;
    if (word == "ROOT" || word == "JOINT") {
      DEBVHNode* node = NewNode();
      node->parent = open;
      size_t at = line.find(word) + word.size();
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
      size_t end = line.size();
      while (end > at && IsBlank(line[end - 1])) --end;
      node->name = strdup(line.substr(at, end - at).c_str());
      std::string brace;
      ReadLine(file, brace);
      open = last = node;
    } else if (word == "}") {
      if (open) open = open->parent;
    } else if (word == "OFFSET") {
      if (!last) continue;
      float v[3];
      ReadOffset(line, swap, v);
      for (int k = 0; k < 3; ++k) last->offset[k] = last->position[k] = v[k];
      if (DEBVHNode* p = last->parent) {
        for (int k = 0; k < 3; ++k) {
          p->endOffset[k] = v[k];
          p->worldEnd[k] = p->position[k] + v[k];
          last->position[k] = v[k] + p->position[k];
        }
      }
    } else if (word == "CHANNELS") {
      if (!last) continue;
      Words words(line);
      std::string word;
      words.Next(word);  // the keyword
      const long count = words.Next(word) ? atol(word.c_str()) : 0;
      for (long i = 0; i < count; ++i) {
        if (!words.Next(word)) {
          warn(0, 46, "A BVH joint lists fewer channel names than it counts.");
          break;
        }
        if (!AddNodeChannel(last, word.c_str())) break;
      }
    } else if (word == "End") {
      std::string brace, offset, close;
      ReadLine(file, brace);
      ReadLine(file, offset);
      if (FirstWord(offset) == "OFFSET") {
        if (last) {
          float v[3];
          ReadOffset(offset, swap, v);
          for (int k = 0; k < 3; ++k) {
            last->endOffset[k] = v[k];
            last->worldEnd[k] = v[k] + last->position[k];
          }
        }
      } else {
        warn(1, 47, "A BVH end site has no OFFSET line.");
      }
      ReadLine(file, close);
    } else if (word == "Frames:") {
      Words words(line);
      std::string word;
      words.Next(word);  // the keyword
      const long n = words.Next(word) ? atol(word.c_str()) : 0;
      // A count that is negative or beyond any motion file would size
      // memory for nothing: refused, and no frames are read.
      if (n < 0 || n > kMaxFrames || !SetNumFrames(static_cast<int32_t>(n))) {
        warn(2, 48, "The BVH file's frame count cannot be used.");
        continue;
      }
      // The frame time is not used. A file that leaves its line out goes on
      // with its first frame: a line that starts with a number is that
      // frame, not a frame time to pass over.
      std::string frameTimeLine;
      const bool ended = !ReadLine(file, frameTimeLine);
      const std::string first = FirstWord(frameTimeLine);
      bool pending = !ended && !first.empty() && (isdigit(static_cast<unsigned char>(first[0])) ||
                                                  first[0] == '-' || first[0] == '+' || first[0] == '.');
      for (int32_t f = 0; f < numFrames; ++f) {
        if (pending) {
          line.swap(frameTimeLine);
          pending = false;
        } else if (!ReadLine(file, line)) {
          warn(3, 48, "The BVH file ends before its last frame.");
          // The motion is the frames the file holds: a count it never
          // follows up would key that many frames of the rest pose into the
          // figure and lengthen the timeline to match.
          SetNumFrames(f);
          break;
        }
        Words values(line);
        std::string value;
        // One word ahead, to tell a line that ends exactly after a joint's
        // last channel (no warning) from one that ends inside a joint.
        bool have = values.Next(value);
        bool done = !have;
        for (DEBVHNode* node = head; node && !done; node = node->next) {
          for (int32_t c = 0; c < node->numChannels; ++c) {
            if (!have) {
              warn(4, 49, "A BVH frame line holds too few values.");
              done = true;
              break;
            }
            // A channel holds finite numbers only: a "nan", an "inf" or a
            // number beyond a float leaves the frame's value as it was (zero),
            // and still uses up its column so the later values stay in place.
            const float v = float(atof(value.c_str()));
            if (node->channels[c].values && std::isfinite(v)) node->channels[c].values[f] = v;
            have = values.Next(value);
          }
          if (!done && !have) done = true;
        }
      }
    }
  }
  minY = 10000.0f;
  maxY = -10000.0f;
  for (DEBVHNode* n = head; n; n = n->next) {
    // Offsets that are each finite may still add up past the float range:
    // such an end has no height to fit the figure to.
    if (!std::isfinite(n->worldEnd[1])) continue;
    if (n->worldEnd[1] < minY) minY = n->worldEnd[1];
    if (n->worldEnd[1] > maxY) maxY = n->worldEnd[1];
  }
}

void DEBVHData::CalcTransforms() {
  if (fromGroupings) {
    FillTransformsFromGroupings();
    for (DEBVHNode* n = head; n; n = n->next) {
      const float zero[3] = {0, 0, 0}, up[3] = {0, 1, 0};
      Point(zero, n->worldMat, n->position);
      Point(up, n->worldMat, n->worldEnd);
    }
    return;
  }
  const bool swap = swapAxes != 0;
  const int32_t f = currentFrame;
  for (DEBVHNode* n = head; n; n = n->next) {
    float r[4][4], t[3] = {0, 0, 0}, s[3] = {1, 1, 1};
    MAT_Identity(r);
    for (int32_t i = 0; i < n->numChannels; ++i) {
      const BVHChannel& c = n->channels[i];
      const float v = c.values && f >= 0 && f < c.frameCount ? c.values[f] : 0.0f;
      float rot[4][4];
      switch (c.code) {
        case kBVHXPosition: t[0] = swap ? -v : v; break;
        case kBVHYPosition: t[1] = v; break;
        case kBVHZPosition: t[2] = v; break;
        case kBVHXRotation:
        case kBVHYRotation:
        case kBVHZRotation: {
          float a = v * 0.017453292f;
          if (c.code == kBVHXRotation && swap) a = -a;
          MAT_Identity(rot);
          MAT_Rotate("xyz"[c.code - kBVHXRotation], rot, a);
          MAT_Concat4x4(rot, r, r);
          break;
        }
        // The code already names the system's axis (a file's Zscale is
        // code 7 with exchanged axes): exchanging again would scale the
        // axis the file did not name.
        case kBVHXScale: s[0] = v; break;
        case kBVHYScale: s[1] = v; break;
        case kBVHZScale: s[2] = v; break;
        default: break;
      }
    }
    float scale[4][4];
    MAT_Identity(scale);
    MAT_Scale(scale, s[0], s[1], s[2]);
    MAT_Concat4x4(scale, r, r);
    MAT_Copy(r, n->localMat);
    n->localMat[3][0] = t[0];
    n->localMat[3][1] = t[1];
    n->localMat[3][2] = t[2];
    MAT_Copy(n->localMat, n->worldMat);
    for (int k = 0; k < 3; ++k) n->worldMat[3][k] += n->offset[k];
    if (n->parent) MAT_Concat4x4(n->worldMat, n->parent->worldMat, n->worldMat);
    const float zero[3] = {0, 0, 0};
    Point(zero, n->worldMat, n->position);
    Point(n->endOffset, n->worldMat, n->worldEnd);
    MAT_Copy(n->localMat, n->relMat);
  }
}

void DEBVHData::AbsorbUntargettedNodes() {
  // Every unmapped node keeps its own matrix carried through its unmapped
  // ancestors, so a node below a long run of unmapped joints takes one
  // product from its parent instead of walking the whole run again.
  struct Carried {
    float m[4][4];
  };
  std::unordered_map<const DEBVHNode*, Carried> carried;
  for (DEBVHNode* n = head; n; n = n->next) {
    const DEBVHNode* p = n->parent;
    const bool absorbs = p && !p->target;
    float m[4][4];
    MAT_Copy(n->localMat, m);
    if (absorbs) {
      const auto above = carried.find(p);
      if (above != carried.end()) {
        MAT_Concat4x3(m, above->second.m, m);
      } else {
        // A parent listed after its child: walked the long way.
        for (const DEBVHNode* a = p; a && !a->target; a = a->parent) MAT_Concat4x3(m, a->localMat, m);
      }
      MAT_Copy(m, n->relMat);
    }
    if (!n->target) MAT_Copy(m, carried[n].m);
  }
}

void DEBVHData::ConvertFromAbsoluteToRelative(DEBVHNode* node, const float m[4][4]) {
  if (!node) return;
  // Each node below `node` takes its parent's carried matrix once, so the
  // walk keeps its own stack and finds children through one pass over the
  // list: a hierarchy thousands of joints deep neither exhausts the stack
  // nor rescans the list a joint.
  std::unordered_map<const DEBVHNode*, std::vector<DEBVHNode*>> children;
  for (DEBVHNode* c = head; c; c = c->next)
    if (c->parent) children[c->parent].push_back(c);
  struct Pending {
    DEBVHNode* node;
    float m[4][4];
  };
  std::vector<Pending> stack(1);
  stack.back().node = node;
  MAT_Copy(m, stack.back().m);
  while (!stack.empty()) {
    Pending at = stack.back();
    stack.pop_back();
    float inverse[4][4], f[4][4];
    if (MAT_Inverse(4, at.node->localMat, inverse) != 0) MAT_Identity(inverse);
    MAT_Concat4x4(at.m, inverse, f);
    f[3][0] = f[3][1] = f[3][2] = 0.0f;
    const auto found = children.find(at.node);
    if (found == children.end()) continue;
    for (DEBVHNode* c : found->second) {
      MAT_Concat4x4(c->localMat, f, c->localMat);
      MAT_Concat4x4(c->relMat, f, c->relMat);
      stack.emplace_back();
      stack.back().node = c;
      MAT_Copy(f, stack.back().m);
    }
  }
}

void DEBVHData::FillTransformsFromGroupings() {
  for (DEBVHNode* n = head; n; n = n->next) {
    if (!n->grouping) {
      PB_ASSERT(n->grouping != nullptr);
      continue;
    }
    n->grouping->GetWorldMatrix(n->worldMat);
    MAT_Copy(n->worldMat, n->localMat);
  }
}

void DEBVHData::CreateFromGroupings(DEFigure* figure, bool build) {
  DEScene* scene = figure ? figure->Scene() : nullptr;
  if (!scene) return;
  fromGroupings = 1;
  if (build) {
    static const struct {
      const char* name;
      int parent;  // index in this table, -1 for none
      const char* target;
      const char* end;
    } kNodes[] = {
        {"torso", -1, "hip", nullptr},           {"waist", 0, "waist", nullptr},
        {"_Neck", 0, "neck", "chest"},           {"_Head", 2, "head", "neck"},
        {"rightShoulder", 2, "rShldr", "rCollar"}, {"rightElbow", 4, "rForeArm", "rShldr"},
        {"rightHand", 5, "rHand", "rForeArm"},   {"leftShoulder", 2, "lShldr", "lCollar"},
        {"leftElbow", 7, "lForeArm", "lShldr"},  {"leftHand", 8, "lHand", "lForeArm"},
        {"rightHip", 0, "rThigh", nullptr},      {"rightKnee", 10, "rShin", "rThigh"},
        {"rightFoot", 11, "rFoot", "rShin"},     {"leftHip", 0, "lThigh", nullptr},
        {"leftKnee", 13, "lShin", "lThigh"},     {"leftFoot", 14, "lFoot", "lShin"},
    };
    DEBVHNode* made[16] = {};
    for (int i = 0; i < 16; ++i) {
      DEBVHNode* n = NewNode();
      made[i] = n;
      n->name = strdup(kNodes[i].name);
      n->parent = kNodes[i].parent >= 0 ? made[kNodes[i].parent] : nullptr;
      n->target = BodyPart(figure, kNodes[i].target);
      n->endActor = kNodes[i].end ? BodyPart(figure, kNodes[i].end) : nullptr;
    }
  }
  for (DEBVHNode* n = head; n; n = n->next) {
    const std::string actorName = std::string(n->name ? n->name : "") + "_null";
    n->grouping = scene->GetActorByName(actorName.c_str());
  }
  DEMovie* movie = scene->fMovie;
  numFrames = movie ? movie->GetNumbFrames() : 0;
}
