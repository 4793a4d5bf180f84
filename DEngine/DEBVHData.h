#pragma once

#include <cstdint>

class BFile;
class DEActor3D;
class DEBVHData;
class DEFigure;

// One channel of a BVH joint: its code and one value per frame.
struct BVHChannel {
  int32_t frameCount;
  unsigned char code;
  float* values;
};

// Channel codes of BVH joints.
enum {
  kBVHXPosition = 1,
  kBVHYPosition = 2,
  kBVHZPosition = 3,
  kBVHXRotation = 4,
  kBVHYRotation = 5,
  kBVHZRotation = 6,
  kBVHXScale = 7,
  kBVHYScale = 8,
  kBVHZScale = 9,
  kBVHUniformScale = 10,
  kBVHUnknown = 11
};

// One joint of BVH motion data. Matrices are row-vector matrices (p·M, the
// translation in the fourth row).
class DEBVHNode {
 public:
  explicit DEBVHNode(DEBVHData* data);
  ~DEBVHNode();
  DEBVHNode(const DEBVHNode&) = delete;
  DEBVHNode& operator=(const DEBVHNode&) = delete;

  // Groupings mode: the node's matrices come from this world matrix.
  void SetWorldTransformFromAxes(const float m[4][4]);

  float offset[3] = {0, 0, 0};
  float endOffset[3] = {0, 0, 0};
  DEBVHNode* parent = nullptr;
  DEBVHNode* next = nullptr;
  DEBVHNode* prev = nullptr;
  DEBVHData* data = nullptr;
  char* name = nullptr;
  BVHChannel* channels = nullptr;
  int32_t numChannels = 0;
  float localMat[4][4];
  float relMat[4][4];
  float worldMat[4][4];
  float position[3] = {0, 0, 0};
  float worldEnd[3] = {0, 0, 0};
  DEActor3D* target = nullptr;
  DEActor3D* grouping = nullptr;
  DEActor3D* endActor = nullptr;
  float alignMat[4][4];
  float unalignMat[4][4];
  float prevRots[3] = {0, 0, 0};
};

// BVH motion data: the joints in file order (a parent before its
// children), their channels and one value per frame and channel.
class DEBVHData {
 public:
  DEBVHData() = default;
  ~DEBVHData();
  DEBVHData(const DEBVHData&) = delete;
  DEBVHData& operator=(const DEBVHData&) = delete;

  // Most frames a file may announce: frame counts size every channel.
  static constexpr int32_t kMaxFrames = 1000000;
  // Most values all channels together may hold (frames times channels): a
  // few bytes of channel names times a large frame count would otherwise
  // size gigabytes for a file that holds none of them.
  static constexpr int64_t kMaxValues = int64_t(1) << 26;

  DEBVHNode* NewNode();
  // Appends a channel named as in the file (by swapAxes) with a zeroed
  // value a frame; false (nothing added) when its values would take the
  // channels past kMaxValues.
  bool AddNodeChannel(DEBVHNode* node, const char* name);
  // Resizes every channel to n values (new ones zero); 1, or 0 when n is
  // negative, beyond kMaxFrames or would take the channels past kMaxValues
  // (nothing changes then).
  int SetNumFrames(int32_t n);
  void SetFrameTime(float seconds) { frameTime = seconds; }
  // Frames count from 1 here; the result is kept within the data.
  void SetFrame(int32_t n);
  // Reads a BVH file; nothing for a null file. Each kind of fault in the
  // file is warned of once.
  void ReadBVHFile(BFile* file);

  // Every node's matrices at the current frame.
  void CalcTransforms();
  void AbsorbUntargettedNodes();
  void ConvertFromAbsoluteToRelative(DEBVHNode* node, const float m[4][4]);
  void FillTransformsFromGroupings();
  // Fixed nodes driven by scene actors named "<node>_null"; with build the
  // nodes are made first.
  void CreateFromGroupings(DEFigure* figure, bool build);
  // Maps every node onto a body part of the figure by its name and aligns
  // the node's bone with the part's; unless quiet, warns of nodes left out.
  void SetNodeTargets(DEFigure* figure, bool quiet);

  DEBVHNode* Head() const { return head; }
  long NumNodes() const;
  // The code a channel name stands for, by swapAxes.
  unsigned char ChannelCode(const char* name) const;

  DEBVHNode* head = nullptr;
  DEBVHNode* tail = nullptr;
  int32_t numFrames = 0;
  float frameTime = 0.033333335f;
  int32_t currentFrame = 0;
  float minY = 0.0f;
  float maxY = 10000.0f;
  unsigned char swapAxes = 0;
  int32_t scaleMode = 1;
  unsigned char fromGroupings = 0;
  float groupScale = 1.0f;
  float groupOffset[3] = {0, 0, 0};
  unsigned char useCurrentAngles = 0;

 private:
  // Channels of every node together, for the kMaxValues bound.
  int64_t totalChannels = 0;
};
