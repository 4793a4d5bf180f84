#pragma once

class DvrPath;

// Finds content files (textures, meshes, scenes) through the content file
// locator's roots and search paths.
class DvrFileSearch {
 public:
  enum DvrFileSearchType { kAnyFile = 0, kImageFile = 1, kGeometryFile = 2, kSpecialFile = 3 };

  // True when found: the path then names the file found. A file not found
  // keeps its path and is listed as missing.
  static bool FindFile(DvrPath& path, int type);
};
