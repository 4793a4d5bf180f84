#pragma once

// Measurement props: a distance, an angle, a circle or a length along a
// curve, worked out from points glued to the surfaces of actors and drawn
// as their own generated geometry (lines, arrows and the value as a text
// mesh), so that they follow the measured actors as these move and deform.

#include <memory>
#include <vector>

#include "BArray.h"
#include "BDependentProvider.h"
#include "BString.h"
#include "BVertex.h"
#include "DEGluePoint.h"
#include "DEProp.h"

class BFile;
class BTCBSpline3D;
class DEFigure;
class DEParm;
class MEFTFace;
class GEOM;

// The font measurement texts are set in, and the face registered under it.
extern const char* const kMeasurementFontName;
MEFTFace* DEMeasurementFontFace();

// The number format of the current length unit of the preferences, with
// its suffix when asked; and a distance in scene units in that format.
BString DravoFormatStrForCurrentUnits(bool withUnits);
BString DravoDistInCurrentUnitsStr(float value, bool withUnits);

// One generated part of a measurement's merged geometry: how many vertices
// it has there, and for parts that are transformed into place on every
// update, a copy of their vertices as built (empty otherwise).
struct DEMeasurementComponentData {
  DEMeasurementComponentData(const VERTEX* v, int n) : verts(v ? v : nullptr, v ? v + n : nullptr), count(n) {}
  std::vector<VERTEX> verts;
  int count;
};

// Links a measurement to a figure and an entry of a measurement database.
class DEMeasurementAnthroInfo : public BDependentProvider {
 public:
  ~DEMeasurementAnthroInfo() override { SetFigure(nullptr); }
  void SetFigure(DEFigure* figure);
  DEFigure* Figure() const { return figure; }
  void DeletingProvider(BDependentProvider* provider) override;

  BString figureName;
  DEFigure* figure = nullptr;
  int64_t database[2] = {-1, -1};
};

// Told of value changes; has no behaviour in this system.
class DEMeasurementDatabaseDelegate {
 public:
  virtual ~DEMeasurementDatabaseDelegate() {}
  virtual void OnChangeValue(float) {}
};

class DEMeasurement : public DEProp {
 public:
  DEMeasurement(ID id, DEScene* scene, DESceneObjectHandler* handler);
  ~DEMeasurement() override;

  virtual void IMeasurement();
  virtual DEMeasurement* Clone() = 0;
  virtual void BuildGeomFromPoints();
  virtual void UpdateGeomFromPoints(bool force);
  virtual void SetupDefaultMaterial(GEOM* geom);
  virtual void SetupTextBGMaterial(GEOM* geom);
  virtual void SetupPointMaterial(GEOM* geom);
  virtual void SetupAdjustPointMaterial(GEOM* geom);

  // ---- points ----
  virtual long NumPoints() const { return fPoints.GetCount(); }
  // Glue point i inside the list (valid until the list changes), or null.
  virtual DEGluePoint* Point(int i);
  virtual bool CanAddMorePoints() const { return true; }
  // The index of the appended copy; -1 when no more points may be added.
  virtual int AddPoint(const DEGluePoint& p);
  virtual bool RemovePoint(int i);
  virtual bool ValidMeasurement() { return NumPoints() > 1; }
  long PointCapacity() const { return fPoints.GetCapacity(); }
  void UpdateScreenVerts();
  bool PointForScreenPos(int x, int y, long& index);

  // ---- value and text ----
  // The length of the open path through the points, projected on the
  // alignment's axis; pairs with a position missing are skipped.
  virtual float Value();
  virtual BString DisplayInfoString(bool withUnits);
  virtual BString BuildGlyphString();
  void OnChangeValue(float v);

  // ---- display iteration (the base mesh of lines) ----
  virtual long NumDisplayLines() { return NumPoints() - 1; }
  virtual void ResetDisplayLineIter() { fLineIter = 0; }
  virtual bool IterDisplayLine(VERTEX& a, VERTEX& b);
  virtual long NumDisplayVerts() { return NumPoints(); }
  virtual void ResetDisplayVertIter() { fVertIter = 0; }
  virtual bool IterDisplayVert(VERTEX& v);
  virtual long NumDisplaySets() { return NumDisplayVerts(); }
  virtual void ResetDisplaySetsIter() { fSetIter = 0; }
  virtual bool IterDisplaySet(int& i);
  virtual long DisplayElemLength() { return NumDisplayVerts(); }
  virtual void UpdateAndRedraw();

  // ---- adjustment handles ----
  virtual long NumAdjustmentPoints() { return 0; }
  virtual VERTEX AdjustmentPoint(long) { return VERTEX{0.0f, 0.0f, 0.0f}; }
  virtual long AdjustmentPointForScreenPos(int, int) { return -1; }
  // Lengthens the extension lines by dx times the channel's tracking scale.
  virtual void OnDragAdjustmentPoint(long index, int dx, int dy);

  // ---- extension-line scale channel ----
  virtual DEParm* AddExtLineScaleParm();
  // The channel while the actor still holds it, or null.
  DEParm* ExtLineScaleParm();
  void SetExtLineScaleParm(DEParm* parm) { fExtLineScaleParm = parm; }
  float ExtVectScale();
  void SetExtVectScale(float v);

  // ---- generated geometry ----
  virtual void BuildAndMergeComponents(GEOM* base);
  virtual void UpdateComponentVerts() {}
  void DestroyComponentData();
  size_t NumComponents() const { return fComponents.size(); }
  const DEMeasurementComponentData* Component(size_t i) const {
    return i < fComponents.size() ? fComponents[i].get() : nullptr;
  }

  // ---- scene ----
  void Select() override;
  bool IsActuallyVisible() override;
  int UpdateDlist(float (*m)[4]) override;
  void CopyMeasurementInternals(DEMeasurement* src);
  void Init();
  bool DoSave(BFile* file) override;
  int DoRead(BFile*) override { return 0; }
  void SaveMeasurementStuff(BFile* file);

  int32_t Alignment() const { return fAlignment; }
  void SetAlignment(int32_t a) { fAlignment = a; }
  int32_t CalloutStyle() const { return fCalloutStyle; }
  void SetCalloutStyle(int32_t s) { fCalloutStyle = s; }
  bool ShowUnits() const { return fShowUnits; }
  void SetShowUnits(bool on) { fShowUnits = on; }
  float TextWidth() const { return fTextWidth; }
  const BString& GlyphText() const { return fGlyphText; }
  DEMeasurementAnthroInfo& AnthroInfo() { return fAnthroInfo; }

 protected:
  // The header keyword of the measurement's block, and its own lines.
  virtual const char* BlockKeyword() const = 0;
  virtual void SaveOwnLines(BFile*) {}
  // A new measurement of the type (0 line to 3 polyline) with this one's
  // internal name and settings, made through the scene's list.
  DEMeasurement* NewOfSameKind(int type);
  bool InMeasuringMode2() const;
  // The world position of point i; false when it cannot be worked out.
  bool PointPosition(long i, VERTEX* out);
  // Makes geom the actor's geometry.
  void AdoptGeom(GEOM* geom);
  // Merges base (may be null), the parts and the text pieces; the result
  // becomes the actor's geometry.
  void MergeParts(GEOM* base, std::vector<GEOM*>& parts);
  // Builds the two extension lines, the dimension line or arc, the two
  // arrows and the text with its panel, as line and angle measurements draw
  // themselves.
  void BuildDimensionComponents(GEOM* base, const char* middleMaterial, bool arc);
  // Writes the vertices of the parts, in order, from vertex NumDisplayVerts()
  // on; text parts (with a vertex copy) through the matrix.
  void WriteDimensionVerts(const std::vector<std::vector<VERTEX>>& fixed, const float textMatrix[4][4]);

  BArray<DEGluePoint> fPoints;
  int32_t fAlignment = 0;
  DEParm* fExtLineScaleParm = nullptr;
  int32_t fCalloutStyle = 0;
  float fTextWidth = 0.0f;
  bool fShowUnits = true;
  int64_t fLineIter = -1;
  int64_t fVertIter = -1;
  int64_t fSetIter = 0;
  BString fGlyphText;
  std::vector<std::unique_ptr<DEMeasurementComponentData>> fComponents;
  std::unique_ptr<DEMeasurementDatabaseDelegate> fDatabaseDelegate;
  DEMeasurementAnthroInfo fAnthroInfo;
  bool fCustomRendered = false;
};

// What line and angle measurements share: no base mesh (their parts are
// generated components), and two adjustment handles once two points are
// glued, kept in world space and on the screen.
class DEMeasurementDimension : public DEMeasurement {
 public:
  DEMeasurementDimension(ID id, DEScene* scene, DESceneObjectHandler* handler) : DEMeasurement(id, scene, handler) {}
  long NumDisplayLines() override { return 0; }
  bool IterDisplayLine(VERTEX&, VERTEX&) override { return false; }
  long NumDisplayVerts() override { return 0; }
  bool IterDisplayVert(VERTEX&) override { return false; }
  long NumDisplaySets() override { return 0; }
  bool IterDisplaySet(int&) override { return false; }
  long DisplayElemLength() override { return 0; }
  long NumAdjustmentPoints() override { return NumPoints() < 2 ? 0 : 2; }
  VERTEX AdjustmentPoint(long k) override;
  long AdjustmentPointForScreenPos(int x, int y) override;
  void UpdateAdjustmentPoints(const VERTEX* a, const VERTEX* b);

  VERTEX fAdjustPoints[2] = {{0, 0, 0}, {0, 0, 0}};
  float fAdjustScreen[2][3] = {{0, 0, 0}, {0, 0, 0}};
};

// The distance between two glued points drawn as a technical dimension.
class DEMeasurementLine : public DEMeasurementDimension {
 public:
  DEMeasurementLine(DEScene* scene, DESceneObjectHandler* handler = nullptr);
  virtual void IMeasurementLine() { IMeasurement(); }
  DEMeasurement* Clone() override;
  bool CanAddMorePoints() const override { return NumPoints() < 2; }
  int AddPoint(const DEGluePoint& p) override;
  BString DisplayInfoString(bool withUnits) override;
  void BuildAndMergeComponents(GEOM* base) override;
  void UpdateComponentVerts() override;

  // The placed vertices of the five line parts and the text frame, worked
  // out from the two positions, their mean normal, the alignment and the
  // channel value. Directions that the inputs leave undefined fall back to
  // an axis at right angles to the measured segment, so that every vertex
  // is a number.
  struct Layout {
    VERTEX A0, A1, K;
    std::vector<std::vector<VERTEX>> parts;  // 0-4: 2, 2, 3, 3, 3 vertices
    float text[4][4];                        // text placement (row vectors)
  };
  static Layout Place(const VERTEX& P0, const VERTEX& P1, const VERTEX& N, int alignment, float scale,
                      float textWidth);


 protected:
  const char* BlockKeyword() const override { return "measurementLine"; }
  void SaveOwnLines(BFile* file) override;
};

// The angle at point 1 between the rays to points 0 and 2.
class DEMeasurementAngle : public DEMeasurementDimension {
 public:
  DEMeasurementAngle(DEScene* scene, DESceneObjectHandler* handler = nullptr);
  virtual void IMeasurementAngle() { IMeasurement(); }
  DEMeasurement* Clone() override;
  bool CanAddMorePoints() const override { return NumPoints() < 3; }
  int AddPoint(const DEGluePoint& p) override;
  // Radians; 0 while a point is missing.
  float Angle();
  float Value() override { return Angle(); }
  BString AngleInDegreesString();
  BString BuildGlyphString() override { return AngleInDegreesString(); }
  BString DisplayInfoString(bool withUnits) override;
  void BuildAndMergeComponents(GEOM* base) override;
  void UpdateComponentVerts() override;

  // The placed vertices of the two rays, the 360-vertex arc, the two arrows
  // and the text frame. Collinear points or a zero radius leave the plane
  // undefined: a fixed axis at right angles to the first ray stands in.
  struct Layout {
    std::vector<std::vector<VERTEX>> parts;  // 2, 2, 360, 3, 3 vertices
    VERTEX adjust[2];
    float text[4][4];
  };
  static Layout Place(const VERTEX& P0, const VERTEX& P1, const VERTEX& P2, float radius, float textWidth);


 protected:
  const char* BlockKeyword() const override { return "measurementAngle"; }
  void SaveOwnLines(BFile* file) override;
};

// The circle through three glued points; its value is the circumference.
class DEMeasurementCircle : public DEMeasurement {
 public:
  DEMeasurementCircle(DEScene* scene, DESceneObjectHandler* handler = nullptr);
  virtual void IMeasurementCircle() { IMeasurement(); }
  DEMeasurement* Clone() override;
  bool CanAddMorePoints() const override { return NumPoints() < 3; }
  int AddPoint(const DEGluePoint& p) override;
  bool ValidMeasurement() override { return NumPoints() > 2; }
  static bool CircleFrom3Points(const VERTEX& A, const VERTEX& B, const VERTEX& C, VERTEX& centre, float& radius,
                                VERTEX& normal);
  bool CalcCircle();
  float Value() override;
  BString DisplayInfoString(bool withUnits) override;
  DEParm* AddExtLineScaleParm() override { return nullptr; }
  long NumDisplayVerts() override { return NumPoints() > 2 ? fNumSegments : 0; }
  long NumDisplayLines() override { return fNumSegments; }
  long NumDisplaySets() override { return NumDisplayVerts() + 1; }
  long DisplayElemLength() override { return NumDisplayLines() + 1; }
  void ResetDisplayVertIter() override;
  void ResetDisplayLineIter() override;
  bool IterDisplayVert(VERTEX& v) override;
  bool IterDisplayLine(VERTEX& a, VERTEX& b) override;
  void ResetDisplaySetsIter() override { fSetIter = 0; }
  bool IterDisplaySet(int& i) override;
  void BuildAndMergeComponents(GEOM* base) override { DEMeasurement::BuildAndMergeComponents(base); }

  int32_t fNumSegments = 360;
  VERTEX fCentre = {0, 0, 0};
  float fRadius = 0.0f;
  VERTEX fNormal = {0, 0, 0};

 protected:
  const char* BlockKeyword() const override { return "measurementCircle"; }

 private:
  // Point 0 turned about the circle's axis by the fraction of a full turn.
  bool Turned(double fraction, VERTEX& out);
};

// The length along straight segments or a spline through the points.
class DEMeasurementPolyline : public DEMeasurement {
 public:
  DEMeasurementPolyline(DEScene* scene, DESceneObjectHandler* handler = nullptr);
  ~DEMeasurementPolyline() override;
  virtual void IMeasurementPolyline() { IMeasurement(); }
  DEMeasurement* Clone() override;
  void SetSlack(float s);
  float Slack() const { return fSlack; }
  bool IsSpline() const { return fSplineType == 1; }
  void EstimateSamplesNeeded() { fSamples = static_cast<int32_t>(20 * NumPoints()); }
  int AddPoint(const DEGluePoint& p) override;
  bool RemovePoint(int i) override;
  void RebuildSpline();
  bool HasSpline() const { return fSpline != nullptr; }
  float Value() override;
  BString DisplayInfoString(bool withUnits) override;
  DEParm* AddExtLineScaleParm() override { return nullptr; }
  long NumDisplayVerts() override;
  long NumDisplaySets() override;
  long DisplayElemLength() override;
  long NumDisplayLines() override;
  void ResetDisplayVertIter() override;
  void ResetDisplayLineIter() override;
  bool IterDisplayVert(VERTEX& v) override;
  bool IterDisplaySet(int& i) override;
  bool IterDisplayLine(VERTEX& a, VERTEX& b) override;

  bool fClosed = false;
  float fSlack = 0.0f;
  int32_t fSplineType = 0;
  int32_t fSamples = 0;

 protected:
  const char* BlockKeyword() const override { return "measurementPolyline"; }
  void SaveOwnLines(BFile* file) override;

 private:
  void DeleteSpline();
  BTCBSpline3D* fSpline = nullptr;
};

// Builds the measurement object of a scene-object kind (34 to 37), or null.
DEMeasurement* DENewMeasurementObject(int id, DEScene* scene, DESceneObjectHandler* handler);
// Runs the initialiser of a measurement's kind.
void DEInitMeasurement(DEMeasurement* m);
