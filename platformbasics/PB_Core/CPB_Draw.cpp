/*
 * Draws lines, rectangles, ovals and image copies into a host bitmap context, with the current
 * settings held as scope objects. CPB_Draw stores colour and pen width in its own fields, and each
 * change builds a new scope that sends them to the context, while Replace deletes the one before.
 * The clip is the scope that saves and restores the whole drawing state, so it has to be nested
 * strictly and is handled apart from the others. The drawing calls then go straight to the context
 * and use whatever state it holds at that moment.
 */
#include "CPB_Draw.h"

#include "HostBitmapContext.h"
#include "PB_Memory.h"

// ---- Scopes ----

CPB_DrawInitPen::CPB_DrawInitPen(HostBitmapContext* context, unsigned int width,
                                 CPB_DrawEnum::EPenStyle, unsigned char red, unsigned char green,
                                 unsigned char blue)
    : mActive(0), mContext(context) {
  // Maps bytes 0 to 255 onto 0.0 to 1.0, so 51 becomes 0.2. The same colour goes to stroke and
  // fill because the brush scope sets nothing on the context.
  const HostColor c{red / 255.0f, green / 255.0f, blue / 255.0f, 1.0f};
  HostBitmapContext_SetStrokeColor(context, c);
  HostBitmapContext_SetFillColor(context, c);
  HostBitmapContext_SetLineWidth(context, width);
  mActive = 1;
}

// Only the flag changes. The colour and width stay on the context until another pen sets them or a
// clip restores an earlier state.
CPB_DrawInitPen::~CPB_DrawInitPen() { mActive = 0; }

// Active from the start, even with a null context, so Replace keeps it in its slot.
CPB_DrawInitBrush::CPB_DrawInitBrush(HostBitmapContext* context, unsigned char, unsigned char,
                                     unsigned char)
    : mActive(1), mContext(context) {}

CPB_DrawInitBrush::~CPB_DrawInitBrush() { mActive = 0; }

CPB_DrawInitClip::CPB_DrawInitClip(HostBitmapContext* context, CPB_Rect* rect,
                                   CPB_DrawEnum::EClipMode)
    : mActive(0), mContext(context) {
  // Leaving here keeps mActive at 0, so the destructor does not restore a state that was never
  // saved.
  if (!context || !rect) return;
  HostBitmapContext_SaveState(context);
  // Width and height are subtracted as doubles, since right - left may overflow in integers:
  // 2000000000 - (-2000000000) does not fit in 32 bits.
  HostBitmapContext_ClipToRect(context, rect->left, rect->top,
                               static_cast<double>(rect->right) - rect->left,
                               static_cast<double>(rect->bottom) - rect->top);
  mActive = 1;
}

// Balances the one SaveState of the constructor, which makes the order in which clips are
// destroyed matter.
CPB_DrawInitClip::~CPB_DrawInitClip() {
  if (mActive) HostBitmapContext_RestoreState(mContext);
  mActive = 0;
}

CPB_DrawInitFont::CPB_DrawInitFont() : mActive(0), mContext(nullptr), mFont(nullptr) {}

CPB_DrawInitFont::CPB_DrawInitFont(HostBitmapContext* context, CPB_DrawEnum::EFontName name,
                                   unsigned int size, float f, unsigned int u, int i,
                                   unsigned char italic, unsigned char b, unsigned char c,
                                   unsigned char monospace, int x)
    : mActive(0), mContext(nullptr), mFont(nullptr) {
  BeginFont(context, name, size, f, u, i, italic, b, c, monospace, x);
}

CPB_DrawInitFont::CPB_DrawInitFont(HostBitmapContext* context, const char* name,
                                   unsigned int size, float f, unsigned int u, int i,
                                   unsigned char italic, unsigned char b, unsigned char c,
                                   unsigned char monospace, int x)
    : mActive(0), mContext(nullptr), mFont(nullptr) {
  BeginFont(context, name, size, f, u, i, italic, b, c, monospace, x);
}

CPB_DrawInitFont::~CPB_DrawInitFont() { EndFont(); }

// No text service on this platform: no font can be made.
bool CPB_DrawInitFont::BeginFont(HostBitmapContext* context, CPB_DrawEnum::EFontName,
                                 unsigned int, float, unsigned int, int, unsigned char,
                                 unsigned char, unsigned char, unsigned char, int) {
  // The context is remembered although no font is made. mActive at 0 is what lets Replace drop
  // this scope.
  mActive = 0;
  mContext = context;
  return false;
}

bool CPB_DrawInitFont::BeginFont(HostBitmapContext* context, const char*, unsigned int, float,
                                 unsigned int, int, unsigned char, unsigned char, unsigned char,
                                 unsigned char, int) {
  mActive = 0;
  mContext = context;
  return false;
}

// Resets the fields without releasing anything, as mFont is null throughout. Calling it twice does
// no harm.
void CPB_DrawInitFont::EndFont() {
  mFont = nullptr;
  mActive = 0;
}

// ---- Drawing object ----

namespace {

// Replaces the scope in `slot` by `made`; an inactive new scope is dropped
// at once and the slot stays empty.
template <class T>
void Replace(T*& slot, T* made) {
  // The new scope was built before this call, as an argument, so it has already acted on the
  // context when the old one is deleted. That suits pens, whose destructor leaves the context
  // alone, but not two clips: the old clip's restore would undo the state just saved by the new
  // one.
  delete slot;
  slot = nullptr;
  if (made && !made->mActive) {
    delete made;
    made = nullptr;
  }
  slot = made;
}

}  // namespace

CPB_Draw::CPB_Draw(HostBitmapContext* context)
    : mActive(0),
      mContext(context),
      mRed(0),
      mGreen(0),
      mBlue(0),
      mPenWidth(1),
      mPenStyle(CPB_DrawEnum::EPenStyle(0)),
      mTextAlignX(CPB_DrawEnum::kAlignLeft),
      mTextAlignY(CPB_DrawEnum::ETextAlignY(0)),
      mTextWrap(CPB_DrawEnum::ETextWrap(2)),
      mBrush(nullptr),
      mPen(nullptr),
      mClip(nullptr),
      mFont(nullptr) {
  // Without a context mActive stays 0 and the scope slots stay null until a setter fills them.
  if (!context) return;
  mActive = 1;
  // Creates the first brush and pen, so that the context really has the black colour and width 1
  // that the fields claim.
  SetColor(0, 0, 0);
}

CPB_Draw::~CPB_Draw() {
  // The template argument is spelled out because T cannot be deduced from a bare nullptr.
  Replace<CPB_DrawInitBrush>(mBrush, nullptr);
  Replace<CPB_DrawInitPen>(mPen, nullptr);
  // Deleting an active clip also returns the context to the state it had before that clip was set.
  Replace<CPB_DrawInitClip>(mClip, nullptr);
  Replace<CPB_DrawInitFont>(mFont, nullptr);
  mActive = 0;
}

void CPB_Draw::ReplacePen() {
  // Made even without a context (it then sets nothing), so the pen setters
  // answer alike with and without one.
  Replace(mPen, new CPB_DrawInitPen(mContext, static_cast<unsigned int>(mPenWidth), mPenStyle,
                                    mRed, mGreen, mBlue));
}

void CPB_Draw::ReplaceBrush() {
  Replace(mBrush, new CPB_DrawInitBrush(mContext, mRed, mGreen, mBlue));
}

// The fields are stored first because both Replace helpers read them to build the new scopes.
bool CPB_Draw::SetColor(unsigned char red, unsigned char green, unsigned char blue) {
  mRed = red;
  mGreen = green;
  mBlue = blue;
  ReplaceBrush();
  ReplacePen();
  return mPen && mBrush;
}

// A null pixel gives false through the short circuit, before any field is read, and the current
// colour stays.
bool CPB_Draw::SetColor(PB_Pixel32* p) { return p && SetColor(p->red, p->green, p->blue); }

bool CPB_Draw::SetColor(PB_Pixel24* p) { return p && SetColor(p->red, p->green, p->blue); }

// No field keeps the alpha; it lives in the context only, so a clip change that restores an
// earlier state loses it. 255 gives 1.0 and 51 gives 0.2.
bool CPB_Draw::SetAlpha(unsigned char alpha) {
  HostBitmapContext_SetAlpha(mContext, alpha / 255.0f);
  return true;
}

// The new pen sends the stored colour along with the width, which also brings back a colour that a
// clip restore has undone.
bool CPB_Draw::SetPenWidth(int width) {
  mPenWidth = width;
  ReplacePen();
  return mPen && mBrush;
}

bool CPB_Draw::SetPenStyle(CPB_DrawEnum::EPenStyle style) {
  mPenStyle = style;
  ReplacePen();
  return mPen != nullptr;
}

bool CPB_Draw::SetClipRect(CPB_Rect* rect, CPB_DrawEnum::EClipMode mode) {
  // The old clip restores its saved state before the new one saves again.
  Replace<CPB_DrawInitClip>(mClip, nullptr);
  // A null rectangle has still removed the old clip by now, although the answer is false.
  if (!rect) return false;
  Replace(mClip, new CPB_DrawInitClip(mContext, rect, mode));
  return true;
}

bool CPB_Draw::SetTextAlignX(CPB_DrawEnum::ETextAlignX a) {
  mTextAlignX = a;
  return true;
}

bool CPB_Draw::SetTextAlignY(CPB_DrawEnum::ETextAlignY a) {
  mTextAlignY = a;
  return true;
}

bool CPB_Draw::SetTextWrap(CPB_DrawEnum::ETextWrap w) {
  mTextWrap = w;
  return true;
}

bool CPB_Draw::SetFont(CPB_DrawEnum::EFontName name, unsigned int size, float f, unsigned int u,
                       int i, unsigned char italic, unsigned char b, unsigned char c, int) {
  // The scope comes back inactive, so Replace deletes it and leaves mFont null; an earlier font is
  // not kept as a fallback.
  Replace(mFont, new CPB_DrawInitFont(mContext, name, size, f, u, i, italic, b, c, 0, 0));
  return mFont != nullptr;
}

bool CPB_Draw::SetFont(const char* name, unsigned int size, float f, unsigned int u, int i,
                       unsigned char italic, unsigned char b, unsigned char c, int) {
  Replace(mFont, new CPB_DrawInitFont(mContext, name, size, f, u, i, italic, b, c, 0, 0));
  return mFont != nullptr;
}

bool CPB_Draw::CopyPixels(HostBitmapContext* dstContext, CPB_Rect* dstRect,
                          HostBitmapContext* srcContext, CPB_Rect* srcRect) {
  if (!dstContext || !dstRect || !srcContext || !srcRect) return false;
  // The image is taken and cropped before the destination is touched, so the failures below leave
  // its state and pixels alone.
  HostImage image;
  if (!HostImage_FromContext(srcContext, false, &image)) return false;
  if (!HostImage_CropEdges(&image, srcRect->left, srcRect->top, srcRect->right, srcRect->bottom))
    return false;
  // Mirror about the destination rectangle so the copy lands upright in a
  // top-down context.
  HostBitmapContext_SaveState(dstContext);
  // Together with the scale this maps y to top + bottom - y. For top 10 and bottom 30, y 10 goes
  // to 30 and 30 to 10, so the rectangle lands on itself with its rows reversed.
  HostBitmapContext_Translate(dstContext, 0,
                              static_cast<double>(dstRect->bottom) + dstRect->top);
  HostBitmapContext_Scale(dstContext, 1, -1);
  HostBitmapContext_DrawImage(dstContext, dstRect->left, dstRect->top,
                              static_cast<double>(dstRect->right) - dstRect->left,
                              static_cast<double>(dstRect->bottom) - dstRect->top, image);
  // Takes the mirroring off again; otherwise later drawing in this context would come out upside
  // down.
  HostBitmapContext_RestoreState(dstContext);
  return true;
}

bool CPB_Draw::MoveTo(int x, int y) {
  // The half moves the point to the pixel's centre: pixel 3 spans 3 to 4, so a line one wide at
  // 3.5 covers exactly that pixel.
  HostBitmapContext_MoveToPoint(mContext, x + 0.5, y + 0.5);
  return true;
}

bool CPB_Draw::LineTo(int x, int y) {
  HostBitmapContext_AddLineToPoint(mContext, x + 0.5, y + 0.5);
  HostBitmapContext_StrokePath(mContext);
  // The next LineTo continues from here.
  HostBitmapContext_MoveToPoint(mContext, x + 0.5, y + 0.5);
  return true;
}

bool CPB_Draw::FillRect(CPB_Rect* r) {
  if (!r) return false;
  // Filling needs no half-pixel shift, as the edges lie between pixels. Left 2 and right 5 cover
  // columns 2, 3 and 4.
  HostBitmapContext_FillRect(mContext, r->left, r->top, static_cast<double>(r->right) - r->left,
                             static_cast<double>(r->bottom) - r->top);
  return true;
}

bool CPB_Draw::FrameRect(CPB_Rect* r) {
  if (!r) return false;
  // With left 2 and right 5 the stroke runs from 2.5 to 4.5, so a pen one wide covers 2 to 5 and
  // stays inside the rectangle. Hence the 1 taken off each size.
  HostBitmapContext_StrokeRect(mContext, r->left + 0.5, r->top + 0.5,
                               static_cast<double>(r->right) - r->left - 1,
                               static_cast<double>(r->bottom) - r->top - 1);
  return true;
}

bool CPB_Draw::FillOval(CPB_Rect* r) {
  if (!r) return false;
  HostBitmapContext_FillEllipseInRect(mContext, r->left, r->top,
                                      static_cast<double>(r->right) - r->left,
                                      static_cast<double>(r->bottom) - r->top);
  return true;
}

bool CPB_Draw::FrameOval(CPB_Rect* r) {
  if (!r) return false;
  HostBitmapContext_StrokeEllipseInRect(mContext, r->left, r->top,
                                        static_cast<double>(r->right) - r->left,
                                        static_cast<double>(r->bottom) - r->top);
  return true;
}

bool CPB_Draw::Polyline(CPB_Point* points, unsigned int count) {
  if (!points && count) return false;
  // Nothing to draw counts as success, even with a null array.
  if (count == 0) return true;
  // The host call takes points of its own type, so the shifted copies go into a temporary block
  // that is freed right after the stroke.
  HostPointF* pts = static_cast<HostPointF*>(PB_PtrAlloc(sizeof(HostPointF) * count, 0));
  if (!pts) return false;
  for (unsigned int i = 0; i < count; ++i) pts[i] = {points[i].x + 0.5, points[i].y + 0.5};
  HostBitmapContext_StrokeLineSegments(mContext, pts, count);
  PB_PtrFree(pts);
  return true;
}

// A constant 0, so layout code cannot use it to tell an empty string from a long one.
int CPB_Draw::TextWidth(char*) { return 0; }

int CPB_Draw::TextHeight(char*) { return 0; }

bool CPB_Draw::PBDrawText(CPB_Rect*, const char*) { return false; }
