#pragma once

#include <cstdint>

#include "BString.h"
#include "BVertex.h"

// One joint of an IK chain. Records are kept in one contiguous array and
// move as a whole (parent index included) when links are inserted or deleted.
struct INKIN_LINK {
  float worldMat[4][4];
  float parentMat[4][4];
  float parentBaseMat[4][4];
  VERTEX origin;
  VERTEX endPoint;
  VERTEX worldOrigin;
  VERTEX worldEndPoint;
  VERTEX hingePoint;
  VERTEX worldHingePoint;
  float minAngle;
  float maxAngle;
  float hingeAngle;
  float weight;
  float relWeight;
  float refRots[3];
  int32_t jointType;  // 0 ball, 1 hinge, anything else never turns
  int32_t parent;     // index of the parent link, -1 for none
  void* data;         // the link's actor, opaque here
  unsigned char parentStatus;
};

// Identity matrices, zero points, open limits, weight 1, ball joint, no parent.
void StuffLinkDefaults(INKIN_LINK* link);
// The rotation (radians in, about b x a) that turns b towards a. 0 and the
// identity for a near-zero angle, else 1.
int INKIN_vectRotate(const VERTEX* a, const VERTEX* b, float angle, float out[4][4]);
// Turns b towards a by a fraction of the angle between them; false when they
// are already parallel.
bool INKIN_VectRotateAdjustable(const VERTEX* a, const VERTEX* b, float fraction, float out[4][4]);
// The hinge rotation (about axis) that best turns endDir towards goalDir, a
// fraction of it, kept within min..max of the accumulated angle of this
// solve (degrees). Always 0.
int INKIN_VectRotateAxisCloseApproach(const VERTEX* goalDir, const VERTEX* endDir, const VERTEX* axis,
                                      float fraction, float minAngle, float maxAngle, float out[4][4],
                                      float* accumulated);

// An inverse-kinematics chain: links from the body side (link 0) to the end
// effector and a goal point. The chain knows nothing of actors: the figure
// loads the links' matrices before a solve and reads them back afterwards.
// Per-link operations ignore indexes outside 0..count-1.
class DEInkyChain {
 public:
  enum : uint32_t { kGoalMissed = 0x2, kOn = 0x4, kSwitching = 0x8 };

  DEInkyChain();
  virtual ~DEInkyChain();
  DEInkyChain(const DEInkyChain&) = delete;
  DEInkyChain& operator=(const DEInkyChain&) = delete;

  virtual long GetNumberLinks() const { return fCount; }
  // Appends a default link; its index (count - 1 when memory ran out).
  virtual long NewLink();
  virtual long AddLink(float weight, const VERTEX* origin, const VERTEX* endPoint, const VERTEX* hingePoint,
                       int jointType);
  virtual void ConvertLinkToHinge(long i, const VERTEX* hingePoint);
  virtual void SetLinkHingeAngles(long i, float minAngle, float maxAngle);
  virtual void InsertLink(float weight, const VERTEX* origin, const VERTEX* endPoint, const VERTEX* hingePoint,
                          int jointType, long index);
  // 0, or -1 for an index outside the chain.
  virtual int DeleteLink(long i);
  virtual void PlaceOriginEndpoint(long i);
  virtual void PrimeTree();
  virtual void ReadyNewFrame();
  virtual void SetGoalWorldMat(const float m[4][4]);
  const float (*GoalWorldMat() const)[4] { return fGoalWorldMat; }
  virtual void SetGoalVert(const VERTEX* p);
  virtual void SetLinkParent(long i, long parent);
  virtual void SetLinkParentStatus(long i, long parent, unsigned char status);
  virtual void SetLinkParentMat(long i, const float m[4][4]);
  virtual void SetLinkOrigin(long i, const VERTEX* p);
  virtual void SetLinkEndPoint(long i, const VERTEX* p);
  virtual void SetLinkHingePoint(long i, const VERTEX* p);
  virtual void SetLinkJointType(long i, int type);
  virtual void SetLinkConstraints(long i, float minAngle, float maxAngle) { SetLinkHingeAngles(i, minAngle, maxAngle); }
  // Stores |w| and recomputes every link's share.
  virtual void SetLinkWeight(long i, float w);
  virtual void SetRootWorldMat(const float m[4][4]);
  virtual void SetLinkWorldMat(long i, const float m[4][4]);
  // Turns the links so that the last link's end point approaches the goal.
  virtual void DoInverseKinematicsFrame(int frame, float tolerance, float missTolerance);
  virtual void GetLinkWorldMat(long i, float out[4][4]) const;
  virtual void GetLinkLocalMat(long i, float out[4][4]) const;
  // The link's local rotations for the rotation order (0 x, 1 y, 2 z) and its
  // local translation. 0.
  virtual int Decompose(long i, float* xRot, float* yRot, float* zRot, float* xTran, float* yTran, float* zTran,
                        const long order[3]);
  virtual int SetMaxIters(int n) {
    fMaxIters = n;
    return 0;
  }
  virtual int SetAbsoluteWeight(int flag) {
    fAbsoluteWeight = static_cast<unsigned char>(flag);
    return 0;
  }
  // Copies every field of a record except the parent index.
  virtual int CopyLinkInfo(long to, long from);
  virtual void* GetLinkData(long i) const;
  virtual void SetLinkData(long i, void* p);
  virtual void* GetGoalData() const { return fGoalData; }
  virtual void SetGoalData(void* p) { fGoalData = p; }
  virtual const char* Name() const { return fName.c_str(); }
  virtual const char* InternalName() const { return fInternalName.c_str(); }
  virtual void SetName(const char* text) { fName = text ? text : ""; }
  virtual void SetInternalName(const char* text) { fInternalName = text ? text : ""; }
  virtual void SetOnOff(bool on) { fFlags = on ? (fFlags | kOn) : (fFlags & ~kOn); }
  // On only when switched on and holding at least one link.
  virtual bool GetOnOff() const { return (fFlags & kOn) != 0 && fCount > 0; }
  // Index of the first link holding p, or -1.
  virtual long FindLinkByData(const void* p) const;
  virtual void SetLinkRots(long i, float x, float y, float z);
  // Keys every link actor and the goal at each frame of first..last.
  virtual void AddKeys(int first, int last);

  uint32_t Flags() const { return fFlags; }
  void SetFlag(uint32_t bits, bool on) { fFlags = on ? (fFlags | bits) : (fFlags & ~bits); }
  bool GoalMissed() const { return (fFlags & kGoalMissed) != 0; }
  float Reach() const { return fReach; }
  const VERTEX& GoalPos() const { return fGoalPos; }
  const VERTEX& Residual() const { return fResidual; }
  int MaxIters() const { return fMaxIters; }
  bool AbsoluteWeight() const { return fAbsoluteWeight != 0; }
  const INKIN_LINK* Link(long i) const { return Valid(i) ? &fLinks[i] : nullptr; }
  // Passes of the last solve.
  int LastPasses() const { return fLastPasses; }

 private:
  bool Valid(long i) const { return i >= 0 && i < fCount; }
  bool Grow(long count);
  void ComputeRelWeights(bool placePoints);
  void KeepPrevious();

  BString fName;
  BString fInternalName;
  uint32_t fFlags;
  float fReach;
  VERTEX fGoalPos;
  VERTEX fResidual;
  INKIN_LINK* fLinks;
  long fCapacity;
  long fCount;
  float fGoalWorldMat[4][4];
  float fPrevGoalMat[4][4];
  VERTEX fGoalVert;
  float fRootWorldMat[4][4];
  float fPrevRootMat[4][4];
  unsigned char fAbsoluteWeight;
  int fMaxIters;
  void* fGoalData;
  int fLastPasses;
};
