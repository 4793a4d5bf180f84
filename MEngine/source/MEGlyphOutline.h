#pragma once

#include <cstddef>
#include <vector>

struct FT_Outline_;

// A glyph outline of FreeType turned into triangles, in font units.
//
// Curves are flattened into straight pieces that stay within `tolerance` of
// the curve; contours of fewer than three points or without area are dropped,
// a contour repeated point for point (a component placed twice) counts
// once, and contours crossing themselves or one another are split at the
// crossings into contours that touch there instead; a contour with ink on
// both sides (where components overlap) bounds nothing and is left out.
// Contours winding like the outline as a whole are filled, the others are
// holes, or filled too when no filled contour holds them, and either way
// round where the turns of the contours around one leave ink on one side of
// it only (as the non-zero rule has it); each hole is bridged into the smallest filled contour
// holding it and each filled contour with its holes is triangulated on its
// own, in pieces where contours touch at a point (as in outlined shapes).
// There is one point per flattened point; triangles wind counter-clockwise
// (they face +z).
struct MEGlyphOutline {
  struct Point {
    double x, y;
  };
  struct Triangle {
    long v[3];
  };

  // Flattens and triangulates outline. false (nothing kept) when the outline
  // cannot be walked or flattens to more points than the limit below.
  bool Build(const FT_Outline_* outline, double tolerance);

  // Flattened contours (before orientation), kept for callers that measure.
  std::vector<std::vector<Point>> contours;
  std::vector<Point> points;
  std::vector<Triangle> triangles;

  // A glyph flattening to more points than this builds nothing: real glyphs
  // stay far below, and the triangulation's cost grows fast with the count.
  static constexpr size_t kMaxPoints = 16384;
};
