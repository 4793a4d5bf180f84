/*
 * Converts rotations between angle triples, matrices and quaternions for any of the 24 axis
 * orders. Each conversion unpacks the order code into flag bits and three axis indexes, so one set
 * of formulas serves all orders by indexing through i, j and k. Swapping the outer angles handles
 * rotating frames, and sign changes handle odd parity. Quaternions reach angles by way of a
 * matrix: Eul_FromQuat builds one and hands it to qeDecompMat.
 */
#include "EulerAngles.h"

#include <cerrno>
#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
// Below this the middle rotation is treated as gimbal lock (16 float epsilons).
constexpr float kGimbalEps = 1.9073486e-06f;

// The parts of an order code and the three axes they select.
struct Order {
  unsigned f, s, n;
  int i, j, k, h;
};

// For code 4 the parity bit is 1 and the inner axis 0, so j = kNext[1] = 2 and k = kNext[0] = 1.
// The fourth entry of kNext is needed because i + 1 reaches 3 when i is 2. Bits above the lowest
// five are ignored.
Order Unpack(unsigned code) {
  static const int kSafe[4] = {0, 1, 2, 0};
  static const int kNext[4] = {1, 2, 0, 1};
  Order o;
  o.f = code & 1u;
  o.s = (code >> 1) & 1u;
  o.n = (code >> 2) & 1u;
  o.i = kSafe[(code >> 3) & 3u];
  o.j = kNext[o.i + static_cast<int>(o.n)];
  o.k = kNext[o.i + 1 - static_cast<int>(o.n)];
  o.h = o.s ? o.i : o.k;
  return o;
}

// The order stored in a record's w, truncated. Values no integer can hold
// count as order 0 instead of invoking an undefined conversion.
unsigned OrderOf(float w) {
  if (!(w > -2147483648.0f && w < 2147483648.0f)) return 0;
  return static_cast<unsigned>(static_cast<int>(w));
}

}  // namespace

extern "C" {

double MATH_atan2(double y, double x) {
  if (y == 0.0 && x == 0.0) {
    errno = EDOM;
    return 0.0;
  }
  if (x == 0.0) {
    if (y > 0.0) return kHalfPi;
    if (y < 0.0) return -kHalfPi;
    errno = EDOM;  // NaN y
    return 0.0;
  }
  double r = std::atan(y / x);
  // atan alone covers only -pi/2 to pi/2, so the left half-plane is shifted by pi. For y = 1, x =
  // -1 it yields -pi/4 and the shift makes 3pi/4. A y of -0.0 passes the >= test and gives +pi.
  if (x < 0.0) {
    if (y >= 0.0)
      r += kPi;
    else if (y < 0.0)
      r -= kPi;
  }
  return r;
}

EulAngles Eul_(float a, float b, float c, int order) {
  EulAngles ea;
  ea.x = a;
  ea.y = b;
  ea.z = c;
  ea.w = static_cast<float>(order);
  return ea;
}

void Eul_ToHMatrix(EulAngles ea, float M[4][4]) {
  const Order o = Unpack(OrderOf(ea.w));
  float a = ea.x, b = ea.y, c = ea.z;
  // A rotating-frame order equals the static order with the first and last angles exchanged, which
  // lets the formulas below assume static axes.
  if (o.f) {
    const float t = a;
    a = c;
    c = t;
  }
  if (o.n) {
    a = -a;
    b = -b;
    c = -c;
  }
  const double ci = std::cos(double(a)), si = std::sin(double(a));
  const double cj = std::cos(double(b)), sj = std::sin(double(b));
  const double ch = std::cos(double(c)), sh = std::sin(double(c));
  const double cc = ci * ch, cs = ci * sh, sc = si * ch, ss = si * sh;
  const int i = o.i, j = o.j, k = o.k;
  if (o.s) {
    M[i][i] = float(cj);
    M[i][j] = float(sj * si);
    M[i][k] = float(sj * ci);
    M[j][i] = float(sj * sh);
    M[j][j] = float(-cj * ss + cc);
    M[j][k] = float(-cj * cs - sc);
    M[k][i] = float(-sj * ch);
    M[k][j] = float(cj * sc + cs);
    M[k][k] = float(cj * cc - ss);
  } else {
    M[i][i] = float(cj * ch);
    M[i][j] = float(sj * sc - cs);
    M[i][k] = float(sj * cc + ss);
    M[j][i] = float(cj * sh);
    M[j][j] = float(sj * ss + cc);
    M[j][k] = float(sj * cs - sc);
    M[k][i] = float(-sj);
    M[k][j] = float(cj * si);
    M[k][k] = float(cj * ci);
  }
  M[0][3] = M[1][3] = M[2][3] = 0.0f;
  M[3][0] = M[3][1] = M[3][2] = 0.0f;
  M[3][3] = 1.0f;
}

EulQuat Eul_ToQuat(EulAngles ea) {
  const Order o = Unpack(OrderOf(ea.w));
  float a = ea.x, b = ea.y, c = ea.z;
  if (o.f) {
    const float t = a;
    a = c;
    c = t;
  }
  // Only the middle angle changes sign here and the j component is flipped back after the
  // products, unlike the matrix path, which negates all three angles. With a = c = 0 the j
  // component is sin(-b/2), flipped to sin(b/2).
  if (o.n) b = -b;
  const double ti = double(a) * 0.5, tj = double(b) * 0.5, th = double(c) * 0.5;
  const double ci = std::cos(ti), si = std::sin(ti);
  const double cj = std::cos(tj), sj = std::sin(tj);
  const double ch = std::cos(th), sh = std::sin(th);
  const double cc = ci * ch, cs = ci * sh, sc = si * ch, ss = si * sh;
  double v[3] = {0.0, 0.0, 0.0};
  double w;
  if (o.s) {
    v[o.i] = cj * (cs + sc);
    v[o.j] = sj * (cc + ss);
    v[o.k] = sj * (cs - sc);
    w = cj * (cc - ss);
  } else {
    v[o.i] = cj * sc - sj * cs;
    v[o.j] = cj * ss + sj * cc;
    v[o.k] = cj * cs - sj * sc;
    w = cj * cc + sj * ss;
  }
  if (o.n) v[o.j] = -v[o.j];
  EulQuat q;
  q.x = float(v[0]);
  q.y = float(v[1]);
  q.z = float(v[2]);
  q.w = float(w);
  return q;
}

void qeDecompMat(const float M[4][4], unsigned order, EulAngles* out) {
  const Order o = Unpack(order);
  const int i = o.i, j = o.j, k = o.k;
  float x, y, z;
  if (o.s) {
    // sy is the size of the sine of the middle angle and never negative, so y falls in 0 to pi,
    // and as a common factor it leaves the signs that x and z need.
    const float sy = std::sqrt(M[i][j] * M[i][j] + M[i][k] * M[i][k]);
    if (sy > kGimbalEps) {
      x = float(std::atan2(double(M[i][j]), double(M[i][k])));
      y = float(std::atan2(double(sy), double(M[i][i])));
      z = float(std::atan2(double(M[j][i]), double(-M[k][i])));
    } else {
      x = float(std::atan2(double(-M[j][k]), double(M[j][j])));
      y = float(std::atan2(double(sy), double(M[i][i])));
      z = 0.0f;
    }
  } else {
    const float cy = std::sqrt(M[i][i] * M[i][i] + M[j][i] * M[j][i]);
    if (cy > kGimbalEps) {
      x = float(std::atan2(double(M[k][j]), double(M[k][k])));
      y = float(std::atan2(double(-M[k][i]), double(cy)));
      z = float(std::atan2(double(M[j][i]), double(M[i][i])));
    } else {
      // With z fixed at 0, M[j][k] reduces to -sin(x) and M[j][j] to cos(x), so x can still be
      // read when the usual elements are close to zero.
      x = float(std::atan2(double(-M[j][k]), double(M[j][j])));
      y = float(std::atan2(double(-M[k][i]), double(cy)));
      z = 0.0f;
    }
  }
  if (o.n) {
    x = -x;
    y = -y;
    z = -z;
  }
  if (o.f) {
    const float t = x;
    x = z;
    z = t;
  }
  out->x = x;
  out->y = y;
  out->z = z;
  out->w = float(order);
}

EulAngles Eul_FromQuat(EulQuat q, int order) {
  const float nq = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  // Scaling by 2 / nq makes the length of q irrelevant: (0, 0, 2, 2) has nq = 8 and s = 0.25,
  // giving M[0][0] = 0 and M[1][0] = 1, a quarter turn about z.
  const double s = (nq > 0.0f) ? 2.0 / double(nq) : 0.0;
  const double xs = q.x * s, ys = q.y * s, zs = q.z * s;
  const double wx = q.w * xs, wy = q.w * ys, wz = q.w * zs;
  const double xx = q.x * xs, xy = q.x * ys, xz = q.x * zs;
  const double yy = q.y * ys, yz = q.y * zs, zz = q.z * zs;
  float M[4][4] = {};
  M[0][0] = float(1.0 - (yy + zz));
  M[0][1] = float(xy - wz);
  M[0][2] = float(xz + wy);
  M[1][0] = float(xy + wz);
  M[1][1] = float(1.0 - (xx + zz));
  M[1][2] = float(yz - wx);
  M[2][0] = float(xz - wy);
  M[2][1] = float(yz + wx);
  M[2][2] = float(1.0 - (xx + yy));
  M[3][3] = 1.0f;
  EulAngles ea;
  qeDecompMat(M, static_cast<unsigned>(order), &ea);
  return ea;
}

}  // extern "C"
