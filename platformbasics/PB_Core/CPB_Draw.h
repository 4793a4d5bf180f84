#pragma once

#include <cstdint>

#include "CPB_BaseObject.h"
#include "CPB_PixelBucket.h"
#include "CPB_Rect.h"

struct HostBitmapContext;
struct HostFont;

struct CPB_DrawEnum {
  enum EFontName : int32_t { kLucidaGrande = 0, kHelvetica = 1, kCourier = 2, kTimes = 3 };
  // Other values give the natural alignment.
  enum ETextAlignX : int32_t { kAlignLeft = 0, kAlignCenter = 1, kAlignRight = 2 };
  enum ETextAlignY : int32_t {};
  enum ETextWrap : int32_t {};
  // Accepted and passed on; no effect on drawing.
  enum EPenStyle : int32_t {};
  enum EClipMode : int32_t {};
};

// Scope objects: each applies one setting to a context when made and undoes
// or releases it when destroyed. A scope that could not apply its setting is
// inactive.

// Stroke and fill colour (opaque) and the line width.
class CPB_DrawInitPen : public CPB_BaseObject {
 public:
  CPB_DrawInitPen(HostBitmapContext* context, unsigned int width, CPB_DrawEnum::EPenStyle style,
                  unsigned char red, unsigned char green, unsigned char blue);
  ~CPB_DrawInitPen() override;

  unsigned char mActive;
  HostBitmapContext* mContext;
};

// Keeps the context only; the pen sets the fill colour.
class CPB_DrawInitBrush : public CPB_BaseObject {
 public:
  CPB_DrawInitBrush(HostBitmapContext* context, unsigned char red, unsigned char green,
                    unsigned char blue);
  ~CPB_DrawInitBrush() override;

  unsigned char mActive;
  HostBitmapContext* mContext;
};

// Saves the drawing state and clips to a rectangle; destroying it restores
// the saved state (colours, line width and alpha included).
class CPB_DrawInitClip : public CPB_BaseObject {
 public:
  CPB_DrawInitClip(HostBitmapContext* context, CPB_Rect* rect, CPB_DrawEnum::EClipMode mode);
  ~CPB_DrawInitClip() override;

  unsigned char mActive;
  HostBitmapContext* mContext;
};

// A text font. This platform has no text service: no font is ever made, so
// the scope stays inactive.
class CPB_DrawInitFont : public CPB_BaseObject {
 public:
  CPB_DrawInitFont();
  CPB_DrawInitFont(HostBitmapContext* context, CPB_DrawEnum::EFontName name, unsigned int size,
                   float, unsigned int, int, unsigned char italic, unsigned char, unsigned char,
                   unsigned char monospace, int);
  CPB_DrawInitFont(HostBitmapContext* context, const char* name, unsigned int size, float,
                   unsigned int, int, unsigned char italic, unsigned char, unsigned char,
                   unsigned char monospace, int);
  ~CPB_DrawInitFont() override;

  bool BeginFont(HostBitmapContext* context, CPB_DrawEnum::EFontName name, unsigned int size,
                 float, unsigned int, int, unsigned char italic, unsigned char, unsigned char,
                 unsigned char monospace, int);
  bool BeginFont(HostBitmapContext* context, const char* name, unsigned int size, float,
                 unsigned int, int, unsigned char italic, unsigned char, unsigned char,
                 unsigned char monospace, int);
  void EndFont();

  unsigned char mActive;
  HostBitmapContext* mContext;
  HostFont* mFont;  // owned; always null here
};

// Pen-and-brush drawing into a bitmap context with top-down integer pixel
// coordinates (y grows downwards, as in the offscreens). Never owns the
// context. The setters answer whether the new setting took effect.
class CPB_Draw : public CPB_BaseObject {
 public:
  explicit CPB_Draw(HostBitmapContext* context);
  ~CPB_Draw() override;

  bool SetColor(unsigned char red, unsigned char green, unsigned char blue);
  bool SetColor(PB_Pixel32* p);
  bool SetColor(PB_Pixel24* p);
  bool SetAlpha(unsigned char alpha);
  bool SetPenWidth(int width);
  bool SetPenStyle(CPB_DrawEnum::EPenStyle style);
  // Restores the state saved by the previous clip first, so colours, width
  // and alpha set since then are undone on the context: set the clip first.
  bool SetClipRect(CPB_Rect* rect, CPB_DrawEnum::EClipMode mode);
  bool SetTextAlignX(CPB_DrawEnum::ETextAlignX a);
  bool SetTextAlignY(CPB_DrawEnum::ETextAlignY a);
  bool SetTextWrap(CPB_DrawEnum::ETextWrap w);
  // No text service here: the font slot is emptied and the answer is false.
  bool SetFont(CPB_DrawEnum::EFontName name, unsigned int size, float, unsigned int, int,
               unsigned char italic, unsigned char, unsigned char, int);
  bool SetFont(const char* name, unsigned int size, float, unsigned int, int,
               unsigned char italic, unsigned char, unsigned char, int);

  // Copies the `srcRect` pixels of one context into `dstRect` of another
  // (scaled to fit), upright in top-down coordinates. False for null
  // arguments or an empty source.
  bool CopyPixels(HostBitmapContext* dstContext, CPB_Rect* dstRect, HostBitmapContext* srcContext,
                  CPB_Rect* srcRect);

  // Lines run between pixel centres, both end pixels included.
  bool MoveTo(int x, int y);
  bool LineTo(int x, int y);
  bool FillRect(CPB_Rect* r);
  // With a one-pixel pen exactly the outermost pixels of the rectangle.
  bool FrameRect(CPB_Rect* r);
  bool FillOval(CPB_Rect* r);
  bool FrameOval(CPB_Rect* r);
  // Separate segments between points 0-1, 2-3, ...
  bool Polyline(CPB_Point* points, unsigned int count);

  // No text service here: sizes are 0 and nothing is drawn (false).
  int TextWidth(char* text);
  int TextHeight(char* text);
  bool PBDrawText(CPB_Rect* rect, const char* text);

  unsigned char mActive;
  HostBitmapContext* mContext;
  unsigned char mRed;
  unsigned char mGreen;
  unsigned char mBlue;
  int32_t mPenWidth;
  CPB_DrawEnum::EPenStyle mPenStyle;
  CPB_DrawEnum::ETextAlignX mTextAlignX;
  CPB_DrawEnum::ETextAlignY mTextAlignY;
  CPB_DrawEnum::ETextWrap mTextWrap;
  CPB_DrawInitBrush* mBrush;
  CPB_DrawInitPen* mPen;
  CPB_DrawInitClip* mClip;
  CPB_DrawInitFont* mFont;

 private:
  void ReplacePen();
  void ReplaceBrush();
};
