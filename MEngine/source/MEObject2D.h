#pragma once

// A 2D item drawn over the preview of the scene; the scene owns the ones in
// its 2D list and deletes them through this destructor.
class MEObject2D {
 public:
  MEObject2D() {}
  virtual ~MEObject2D() {}
  MEObject2D(const MEObject2D&) = delete;
  MEObject2D& operator=(const MEObject2D&) = delete;

  virtual void Draw() {}
  virtual bool WantsAnimatedDrawing() { return false; }
};
