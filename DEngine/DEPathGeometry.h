#pragma once

// The helper-geometry builder through which path display props and node
// handles make their meshes: a caller sets the builder's colour, placement
// and line width, records primitives (cones, 3D lines, curves) and builds
// them into a fresh mesh that its actor owns. There is one builder for the
// program (DEGBuilder), used by one build at a time.

#include <string>
#include <vector>

#include "DEZIndexed.h"

class DEActor3D;
class DEPathCurves;
class GEOM;

struct DEGColor {
  double r = 1.0, g = 1.0, b = 1.0, a = 1.0;
};

struct DEGVertex {
  double x = 0.0, y = 0.0, z = 0.0;
  // Turns by three angles in degrees: about y by the second, then about z
  // by the third, then about x by the first.
  void Rotate(double ax, double ay, double az);
};

// Generated faces and lines of one colour.
struct DEGElements {
  int material = 0;
  DEGColor color;
  std::vector<std::vector<DEGVertex>> lineElements;
  std::vector<std::vector<DEGVertex>> faceElements;
};

class DEGElementCache {
 public:
  // The element set of a colour, made when missing.
  DEGElements& ForColor(const DEGColor& color);
  // Writes every cached element into the mesh: vertices, polygons and one
  // material per colour.
  void Upload(DEActor3D* actor, GEOM* geom);
  void Clear();
  std::vector<DEGElements> elementSets;
};

class DEGObject {
 public:
  enum Kind { kCurve = 6, kLine3D = 15, kCone = 22 };
  explicit DEGObject(const char* name);
  // Turns the object into faces of the cache, in its colour.
  void Generate(DEActor3D* actor, GEOM* geom, DEGElementCache* cache);

  double size = 0.0;
  double height = 0.0;
  double translation[3] = {0.0, 0.0, 0.0};
  double rotation[3] = {0.0, 0.0, 0.0};
  double endPoint[3] = {0.0, 0.0, 0.0};
  int divisions = 12;
  int divisions2 = 6;
  bool optionA = false;
  bool optionB = false;
  int kind = 0;
  DEGColor color;
  std::string text;
  std::string fontName = "Y14.5M-2009";
  DEPathCurves* curves = nullptr;
  std::string name;
  bool flip = false;
};

// The recorded objects; the builder owns them.
class DEGObjects : public ZIndexed<Zpointer<DEGObject> > {
 public:
  ~DEGObjects() { Clear(); }
  void Clear();
};

class DEG {
 public:
  // Back to white, no turn or move, 16 and 6 divisions, line width 0.005,
  // nothing recorded or cached.
  void Reset();
  DEGObject* Cone(double height, double radius, bool optionA, const char* name, bool optionB, bool flip);
  DEGObject* Line3D(double x, double y, double z, const char* name);
  DEGObject* Curve(DEPathCurves* curves, const char* name);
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
  int divisions = 16;
  int divisions2 = 6;
  DEActor3D* buildActor = nullptr;
  GEOM* buildGeom = nullptr;
  DEGColor buildColor;

 private:
  DEGObject* Record(const char* name);
};

// The program's one builder.
DEG& DEGBuilder();
