#include "CPB_Rect.h"

#include <climits>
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

// An edge that lies past the coordinate range stays at its end.
int Held(__int128 v) {
  if (v < INT_MIN) return INT_MIN;
  if (v > INT_MAX) return INT_MAX;
  return static_cast<int>(v);
}

// `edge` moved by `by`, scaled by num/den when asked; truncating division.
// Edges and sizes may span the whole coordinate range, so the product of a
// move and a size needs more than 64 bits.
int Moved(int edge, int64_t by, bool scaled, int64_t num, int64_t den) {
  __int128 move = by;
  if (scaled) move = move * num / den;
  return Held(edge + move);
}

}  // namespace

void FitRectInRect(CPB_Rect* r, CPB_Rect* b) {
  if (!r || !b) return;
  if (Inside(*r, *b)) return;
  // Shifted in 64 bits: a rectangle spanning most of the coordinate range
  // moves further than an int can say; edges that land past it stay at its end.
  int64_t left = r->left, top = r->top, right = r->right, bottom = r->bottom;
  if (left < b->left) {
    const int64_t d = int64_t{b->left} - left;
    left += d;
    right += d;
  }
  if (top < b->top) {
    const int64_t d = int64_t{b->top} - top;
    top += d;
    bottom += d;
  }
  if (right > b->right) {
    const int64_t d = right - b->right;
    left -= d;
    right -= d;
  }
  if (bottom > b->bottom) {
    const int64_t d = bottom - b->bottom;
    top -= d;
    bottom -= d;
  }
  *r = CPB_Rect{Held(left), Held(top), Held(right), Held(bottom)};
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
