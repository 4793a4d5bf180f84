#pragma once

// The helper-geometry builder through which path display props and node
// handles make their meshes: a caller sets the builder's colour, placement
// and line width, records primitives (cones, 3D lines, curves) and builds
// them into a fresh mesh that its actor owns. There is one builder for the
// program (DEGBuilder), used by one build at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "DEZIndexed.h"

class DEActor3D;
class DEPathCurves;
class GEOM;

class DEPathCurve;

struct DEGColor {
  double r = 1.0, g = 1.0, b = 1.0, a = 1.0;
  // The material name of the colour: the truncated 0-255 components in
  // unpadded lower-case hexadecimal, alpha only when not opaque
  // ((1, 0.5, 0, 1) gives "ff7f0").
  std::string toString() const;
  // Scales r, g, b (and a when withAlpha), each clamped to [0, 1].
  void Multiply(double factor, bool withAlpha);
  bool operator==(const DEGColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

struct DEGVertex {
  double x = 0.0, y = 0.0, z = 0.0;
  // Turns about the origin, angles in degrees: first about x, then about
  // z, then about y (single-precision matrices).
  void Rotate(double ax, double ay, double az);
};

// The corners of one line (2) or one face (4).
typedef std::vector<DEGVertex> DEGElement;

// The lines and faces of one colour, in the order they were added.
struct DEGElements {
  int unused = 0;
  std::vector<DEGElement> lines;
  std::vector<DEGElement> faces;
};

struct DEGColorMatIndexAssociation {
  int materialIndex = 0;
  DEGColor color;
  std::string name;
};

// The colours of a build, each with its material in the mesh being built.
class DEGColorMatIndexAssociations : public std::vector<DEGColorMatIndexAssociation> {
 public:
  // The index of the colour's entry, made (with its material) when new.
  int Create(DEActor3D* actor, GEOM* geom, DEGColor color);
  // The mesh material index of the entry's colour; the actor gets a
  // display material of that name, coloured flat.
  int CreateColorMaterial(DEActor3D* actor, GEOM* geom, DEGColorMatIndexAssociation* entry);
};

class DEGElementCache {
 public:
  void Face(DEActor3D* actor, GEOM* geom, DEGColor color, double x0, double y0, double z0, double x1, double y1,
            double z1, double x2, double y2, double z2, double x3, double y3, double z3);
  // The face and its back face (corners reversed, 0.0001 lower in z).
  void Quad2(DEActor3D* actor, GEOM* geom, DEGColor color, double x0, double y0, double z0, double x1, double y1,
             double z1, double x2, double y2, double z2, double x3, double y3, double z3);
  // Two crossed two-sided ribbons of half width w from A to B, spread along
  // the world x and y axes.
  void Line3D(DEActor3D* actor, GEOM* geom, DEGColor color, double w, double x0, double y0, double z0, double x1,
              double y1, double z1);
  void Line(DEActor3D* actor, GEOM* geom, DEGColor color, double x0, double y0, double z0, double x1, double y1,
            double z1);
  void GEOMCopy(GEOM*, DEActor3D*, GEOM*, DEGColor, DEGVertex*, DEGVertex*) {}
  // Writes every line, then every face, into the mesh (one material per
  // colour) and refreshes the actor; helper geometry casts no shadow.
  void Upload(DEActor3D* actor, GEOM* geom);
  void Clear();
  // Helper meshes are tens to a few thousand faces. The cache takes no
  // object whose lines and faces would bring it past this many, so that a
  // shape of an absurd resolution is left out instead of taking the
  // machine's memory (or running for hours) on its way in.
  static constexpr uint64_t kMaxElements = uint64_t(1) << 20;
  // Whether n more lines and faces fit beside those held now.
  bool Fits(uint64_t n) const;

  std::vector<DEGElements> elementSets;
  DEGColorMatIndexAssociations associations;
  int lineCount = 0;
  int faceCount = 0;

 private:
  DEGElements& SetFor(DEActor3D* actor, GEOM* geom, const DEGColor& color);
};

class DEGObject {
 public:
  enum Kind { kSphere = 4, kCurve = 6, kLine3D = 15, kTape = 21, kCone = 22 };
  explicit DEGObject(const char* name);
  // Turns the object into faces of the cache, in its colour.
  void Generate(DEActor3D* actor, GEOM* geom, DEGElementCache* cache);

  double size = 0.0;
  double size2 = 0.0;
  double size3 = 0.0;
  double position[3] = {0.0, 0.0, 0.0};
  double rotation[3] = {0.0, 0.0, 0.0};
  double endPoint[3] = {0.0, 0.0, 0.0};
  double thirdPoint[3] = {0.0, 0.0, 0.0};
  double tangentIn[3] = {0.0, 0.0, 0.0};
  double tangentOut[3] = {0.0, 0.0, 0.0};
  int slices = 12;
  int stacks = 6;
  bool optionA = false;
  bool optionB = false;
  int kind = 0;
  DEGColor color;
  std::string text;
  std::string fontName = "Y14.5M-2009";
  DEPathCurve* pathCurve = nullptr;
  DEPathCurves* pathCurves = nullptr;
  std::string name;
  bool flipApex = false;

 private:
  DEGVertex Place(DEGVertex v) const;
  // The number of lines and faces Generate would add.
  uint64_t ElementCount() const;
  void GenerateSphere(DEActor3D* actor, GEOM* geom, DEGElementCache* cache);
  void GenerateCone(DEActor3D* actor, GEOM* geom, DEGElementCache* cache);
  void GenerateCurve(DEActor3D* actor, GEOM* geom, DEGElementCache* cache);
};

// The recorded objects; the builder owns them.
class DEGObjects : public ZIndexed<Zpointer<DEGObject> > {
 public:
  ~DEGObjects() { Clear(); }
  void Clear();
};

class DEG {
 public:
  // Back to white, no turn or move, 16 slices and 6 stacks, line width
  // 0.005, nothing recorded or cached.
  void Reset();
  DEGObject* Sphere(double radius, const char* name);
  DEGObject* Cone(double height, double radius, bool optionA, const char* name, bool optionB, bool flipApex);
  DEGObject* Line3D(double x, double y, double z, const char* name);
  DEGObject* Curve(DEPathCurves* curves, const char* name);
  DEGObject* Curve(DEPathCurve* curve, const char* name);
  DEGObject* Tape(DEPathCurves* curves, const char* name);
  DEGObject* Tape(DEPathCurve* curve, const char* name);
  // Direct primitives, in buildColor, only while a build is under way.
  void _Line(double x0, double y0, double z0, double x1, double y1, double z1);
  void _Quad(double x0, double y0, double z0, double x1, double y1, double z1, double x2, double y2, double z2,
             double x3, double y3, double z3);
  void _RevQuad(double x0, double y0, double z0, double x1, double y1, double z1, double x2, double y2, double z2,
                double x3, double y3, double z3);
  void _Quad2(double x0, double y0, double z0, double x1, double y1, double z1, double x2, double y2, double z2,
              double x3, double y3, double z3);
  void _Triangle(double x0, double y0, double z0, double x1, double y1, double z1, double x2, double y2, double z2);
  void _Triangle2(double x0, double y0, double z0, double x1, double y1, double z1, double x2, double y2, double z2);
  // Generates every recorded object into a new mesh at *geom (the old mesh
  // is freed); without keep the builder is reset afterwards. Nothing for a
  // null geom.
  void Build(DEActor3D* actor, GEOM** geom, bool keep);
  // Frees *geom (purged of unused materials) and stores a new empty mesh.
  static void Initialize(GEOM** geom);

  DEGObjects objects;
  DEGElementCache cache;
  DEGColor color;
  double rotation[3] = {0.0, 0.0, 0.0};
  double translation[3] = {0.0, 0.0, 0.0};
  double lineWidth = 0.005;
  int slices = 16;
  int stacks = 6;
  DEActor3D* buildActor = nullptr;
  GEOM* buildGeom = nullptr;
  DEGColor buildColor;

 private:
  DEGObject* Record(const char* name, bool placed);
};

// The program's one helper-geometry set, shared by every editing aid
// that shows helper geometry; used in one pass on the main thread.
extern DEG deG;
