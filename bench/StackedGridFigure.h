#pragma once

// The OBJ file of a figure of three stacked body parts ("hip", "chest",
// "head"), each a 57 x 57 grid of vertices sharing a seam row with the next,
// about 10,000 vertices in all.

#include <cstdio>
#include <string>

#include "BenchFolder.h"

namespace benchsupport {

constexpr int kGridCols = 57;
constexpr int kGridRowsPerPart = 56;
constexpr const char* kGridParts[] = {"hip", "chest", "head"};

// The path of a written figure of cols x (3 rowsPerPart + 1) vertices
// moved by (dx, dy), or empty when it could not be written.
inline std::string WriteStackedGrid(const BenchFolder& folder, const char* name, int cols, int rowsPerPart,
                                    float dx = 0.0f, float dy = 0.0f) {
  const std::string path = folder.File(name);
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return std::string();
  const int rows = 3 * rowsPerPart + 1;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) fprintf(f, "v %g %g 0\n", c + dx, r + dy);
  for (int p = 0; p < 3; ++p) {
    fprintf(f, "g %s\n", kGridParts[p]);
    for (int r = p * rowsPerPart; r < (p + 1) * rowsPerPart; ++r)
      for (int c = 0; c + 1 < cols; ++c) {
        const int a = r * cols + c + 1;
        fprintf(f, "f %d %d %d %d\n", a, a + 1, a + 1 + cols, a + cols);
      }
  }
  fclose(f);
  return path;
}

// The path of the written file, or empty when it could not be written.
inline std::string WriteStackedGridFigure(const BenchFolder& folder, const char* name) {
  return WriteStackedGrid(folder, name, kGridCols, kGridRowsPerPart);
}

}  // namespace benchsupport
