#pragma once

// The preview draw engine of a scene. Geometry code asks it only whether
// edge lines are drawn welded.
class MESceneDrawEngine {
 public:
  MESceneDrawEngine() : fTarnlinesWelded(true) {}
  virtual ~MESceneDrawEngine() {}

  // True when edge lines are drawn over welded normals.
  bool TarnlinesWelded() const { return fTarnlinesWelded; }
  void SetTarnlinesWelded(bool on) { fTarnlinesWelded = on; }

 private:
  bool fTarnlinesWelded;
};
