#pragma once

// A colour as the scene SDK hands it out: red, green, blue and a
// brightness that scales them.
class DvrColor {
 public:
  DvrColor(float red = 0.0f, float green = 0.0f, float blue = 0.0f, float brightness = 1.0f)
      : mRed(red), mGreen(green), mBlue(blue), mBrightness(brightness) {}
  virtual ~DvrColor() {}

  virtual float Red() const { return mRed; }
  virtual float Green() const { return mGreen; }
  virtual float Blue() const { return mBlue; }
  virtual float Brightness() const { return mBrightness; }
  virtual float TotalRed() const { return mRed * mBrightness; }
  virtual float TotalGreen() const { return mGreen * mBrightness; }
  virtual float TotalBlue() const { return mBlue * mBrightness; }
  virtual void SetRed(float v) { mRed = v; }
  virtual void SetGreen(float v) { mGreen = v; }
  virtual void SetBlue(float v) { mBlue = v; }
  virtual void SetBrightness(float v) { mBrightness = v; }

 private:
  float mRed;
  float mGreen;
  float mBlue;
  float mBrightness;
};
