#pragma once

#include "BDependentProvider.h"
#include "BVertex.h"

class BFile;
class DEActor3D;
class DEParser;

// A point fixed to the surface of an actor: a polygon, three of its corners
// and barycentric weights over them. Its position is worked out again from
// the actor's current world-space mesh whenever it is asked for. The point
// follows its actor as a dependent; deleting the actor detaches it.
class DEGluePoint : public BDependentProvider {
 public:
  DEGluePoint();
  DEGluePoint(DEActor3D* actor, int polyInd, int* baryPolyInd, VERTEX const& baryCoords);
  DEGluePoint(const DEGluePoint& other);
  DEGluePoint& operator=(const DEGluePoint& other);
  ~DEGluePoint() override {}

  void Init();
  void SetActor(DEActor3D* actor);
  void Set(DEActor3D* actor, int polyInd, int* baryPolyInd, VERTEX const& baryCoords);
  DEActor3D* Actor() const { return fActor; }
  int PolyInd() const { return fPolyInd; }
  void SetPolyIndex(int polyInd) { fPolyInd = polyInd; }
  void GetBaryPolyInd(int* out) const;
  // Sets the three corner positions (not the polygon index).
  void SetPolyInd(const int* in);
  const VERTEX& BaryCoords() const { return fBaryCoords; }
  void SetBaryCoords(const VERTEX& coords) { fBaryCoords = coords; }

  // False (out untouched) when the point cannot be worked out.
  bool GetWSVert(VERTEX* out) const;
  bool GetWSNormal(VERTEX* out) const;
  void UpdateScreenVert();
  const float* ScreenPos() const { return fScreenPos; }
  void GetScreenPos(int& x, int& y) const;
  bool ScreenPosIsOver(int x, int y) const;

  // The four body lines of a "gluePoint" block, each after tabs tabs.
  virtual void DoSave(BFile* file, int tabs);
  void DeletingProvider(BDependentProvider* provider) override;

 private:
  // The three vertex numbers of the corners; false for any index out of
  // range.
  bool CornerVerts(long verts[3]) const;

  DEActor3D* fActor;
  int fPolyInd;
  int fBaryPolyInd[3];
  VERTEX fBaryCoords;
  float fScreenPos[3];
};

// Projects count points through model x view to screen x, y and depth.
void TransformVertexToScreen(const VERTEX* src, VERTEX* dst, int count, float (*model)[4], float (*view)[4]);

// Reads one "gluePoint" block into the glue point that is the parser's data.
void* varnikDocCmd_gluePointBlock(BFile* file, DEParser* parser, char* keyword, char* name, void* spare);
void* gluePointBlockCmd_actor(BFile* file, DEParser* parser, char* keyword, char* name, void* spare);
void* gluePointBlockCmd_polyInd(BFile* file, DEParser* parser, char* keyword, char* name, void* spare);
void* gluePointBlockCmd_baryPolyInd(BFile* file, DEParser* parser, char* keyword, char* name, void* spare);
void* gluePointBlockCmd_baryCoords(BFile* file, DEParser* parser, char* keyword, char* name, void* spare);
