#pragma once

// Owned by the scene: one group of hairs grown on a figure's skin. Here
// only what the scene SDK and the renderers read of it: the hair width
// range, the width scales, the widths of the strands at root and tip and
// the number of hairs grown.
class DEHairGrowthGroup {
 public:
  DEHairGrowthGroup() {}
  virtual ~DEHairGrowthGroup() {}

  // The width range: index 0 the smaller (tip), 1 the greater (root).
  float HairWidth(int index) const { return index == 0 ? fHairWidth[0] : fHairWidth[1]; }
  void SetHairWidth(float smaller, float greater) {
    fHairWidth[0] = smaller;
    fHairWidth[1] = greater;
  }
  float HairWidthMinScale() const { return fWidthMinScale; }
  float HairWidthMaxScale() const { return fWidthMaxScale; }
  void SetHairWidthMinScale(float scale) { fWidthMinScale = scale; }
  void SetHairWidthMaxScale(float scale) { fWidthMaxScale = scale; }
  // Widths of every strand at its root and at its tip, in render units
  // (not scaled with the scene).
  float RootWidth() const { return fRootWidth; }
  float TipWidth() const { return fTipWidth; }
  void SetRootWidth(float width) { fRootWidth = width; }
  void SetTipWidth(float width) { fTipWidth = width; }
  // The number of hairs grown; populate asks for the hairs to be grown
  // first, which the group keeps up to date itself.
  long NumbPopHairs(bool /*populate*/) const { return fNumbPopHairs; }
  void SetNumbPopHairs(long n) { fNumbPopHairs = n < 0 ? 0 : n; }

 private:
  float fHairWidth[2] = {0.0f, 0.0f};
  float fWidthMinScale = 1.0f;
  float fWidthMaxScale = 1.0f;
  long fNumbPopHairs = 0;
  float fRootWidth = 1.0f;
  float fTipWidth = 0.5f;
};
