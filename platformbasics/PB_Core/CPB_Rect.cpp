#include "CPB_Rect.h"

#include <cstdint>

namespace {

bool IsEmpty(const CPB_Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

CPB_Rect Intersect(const CPB_Rect& a, const CPB_Rect& b) {
  CPB_Rect r;
  r.left = a.left > b.left ? a.left : b.left;
  r.top = a.top > b.top ? a.top : b.top;
  r.right = a.right < b.right ? a.right : b.right;
  r.bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
  return r;
}

bool Inside(const CPB_Rect& r, const CPB_Rect& b) {
  return r.left >= b.left && r.right <= b.right && r.top >= b.top && r.bottom <= b.bottom;
}

// `edge` moved by `by`, scaled by num/den when asked; truncating division.
int Moved(int edge, int64_t by, bool scaled, int64_t num, int64_t den) {
  if (scaled) by = by * num / den;
  return static_cast<int>(edge + by);
}

}  // namespace

void FitRectInRect(CPB_Rect* r, CPB_Rect* b) {
  if (!r || !b) return;
  if (Inside(*r, *b)) return;
  if (r->left < b->left) {
    const int d = b->left - r->left;
    r->left += d;
    r->right += d;
  }
  if (r->top < b->top) {
    const int d = b->top - r->top;
    r->top += d;
    r->bottom += d;
  }
  if (r->right > b->right) {
    const int d = r->right - b->right;
    r->left -= d;
    r->right -= d;
  }
  if (r->bottom > b->bottom) {
    const int d = r->bottom - b->bottom;
    r->top -= d;
    r->bottom -= d;
  }
}

bool PB_AdjustBlitRects(CPB_Rect* srcBounds, CPB_Rect* dstClip, CPB_Rect* src, CPB_Rect* dst) {
  if (!srcBounds || !dstClip || !src || !dst) return false;
  const int64_t W = static_cast<int64_t>(src->right) - src->left;
  const int64_t H = static_cast<int64_t>(src->bottom) - src->top;
  const int64_t W2 = static_cast<int64_t>(dst->right) - dst->left;
  const int64_t H2 = static_cast<int64_t>(dst->bottom) - dst->top;
  const bool scaled = W != W2 || H != H2;

  const CPB_Rect S = Intersect(*src, *srcBounds);
  if (IsEmpty(S)) return false;
  if (!Inside(*src, *srcBounds)) {
    // S is not empty, so W and H are positive here.
    dst->left = Moved(dst->left, S.left - static_cast<int64_t>(src->left), scaled, W2, W);
    dst->right = Moved(dst->right, S.right - static_cast<int64_t>(src->right), scaled, W2, W);
    dst->top = Moved(dst->top, S.top - static_cast<int64_t>(src->top), scaled, H2, H);
    dst->bottom = Moved(dst->bottom, S.bottom - static_cast<int64_t>(src->bottom), scaled, H2, H);
    *src = S;
  }

  const CPB_Rect D = Intersect(*dst, *dstClip);
  if (IsEmpty(D)) return false;
  if (Inside(*dst, *dstClip)) return true;
  // D is not empty, so the original destination had positive width and height.
  src->left = Moved(src->left, D.left - static_cast<int64_t>(dst->left), scaled, W, W2);
  src->right = Moved(src->right, D.right - static_cast<int64_t>(dst->right), scaled, W, W2);
  src->top = Moved(src->top, D.top - static_cast<int64_t>(dst->top), scaled, H, H2);
  src->bottom = Moved(src->bottom, D.bottom - static_cast<int64_t>(dst->bottom), scaled, H, H2);
  if (IsEmpty(Intersect(*src, *srcBounds))) return false;
  *dst = D;
  return true;
}

int PB_SubtractRect(CPB_Rect* a, CPB_Rect* b, CPB_Rect* out) {
  if (!a || !out) return 0;
  if (!b || !(a->left < b->right && b->left < a->right && a->top < b->bottom && b->top < a->bottom)) {
    out[0] = *a;
    return 1;
  }
  const int L = a->left > b->left ? a->left : b->left;
  const int R = a->right < b->right ? a->right : b->right;
  const CPB_Rect pieces[4] = {
      {a->left, a->top, L, a->bottom},
      {R, a->top, a->right, a->bottom},
      {L, a->top, R, a->top > b->top ? a->top : b->top},
      {L, a->bottom < b->bottom ? a->bottom : b->bottom, R, a->bottom},
  };
  int n = 0;
  for (const CPB_Rect& p : pieces)
    if (!IsEmpty(p)) out[n++] = p;
  return n;
}
