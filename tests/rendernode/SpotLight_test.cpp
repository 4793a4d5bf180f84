// A spot light on a wall, rendered by the real programs in both engines:
// its cone and falloff as the scene describes them, block by block.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "RenderedScene.h"
#include "TempFolder.h"

namespace {

using rendered::Channel;

struct Place {
  double x, y, z;
};

std::string Prop(const char* name, const char* obj, Place at) {
  return std::string("prop ") + name + "\n\t{\n\tobjFileGeom 0 0 " + obj + "\n\tname " + name + "\n\ton\n" +
         "\tchannels\n\t\t{\n" + Channel("translateX", "xTran", at.x) + Channel("translateY", "yTran", at.y) +
         Channel("translateZ", "zTran", at.z) + "\t\t}\n" +
         "\tmaterial Grey\n\t\t{\n\t\tKdColor 0.8 0.8 0.8 1\n\t\tKsColor 0 0 0 1\n\t\t}\n\t}\n";
}

// The spot's placement and cone, and its depth-map shadow settings.
struct Spot {
  double x = 0, y = 0, z = 2.4, yRotate = 0;
  double startAngle = 30, endAngle = 50;  // full angles of the falloff, degrees
  int mapSize = 256, blur = 2;
  double bias = 1;
  double attenStart = 0, attenEnd = 0;  // distances of a linear fade, none at 0
};

// A grey wall at z = -0.5 filling the view of a camera with a 25.4 mm lens
// (a field of view whose half angle has the tangent 0.5) and translateZ
// 2.9, which puts its eye 1.1 units further back, at (0, 0, 4.0): one unit
// at the wall, 4.5 away, spans 1 / 4.5 of the picture's width. Lit by the
// spot alone; cards, when given, are 0.4-unit squares parallel to the wall
// at the given places.
std::string SpotScene(const Spot& spot, const std::vector<Place>& cards) {
  std::string s = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n";
  s += Prop("wall", "wall.obj", {0, 0, 0});
  for (size_t i = 0; i < cards.size(); ++i) s += Prop(("card" + std::to_string(i)).c_str(), "card.obj", cards[i]);
  s += "light SPOT\n\t{\n\tlightType 1\n\tname Spot\n\ton\n\tlightOn 1\n\tchannels\n\t\t{\n";
  s += Channel("kdIntensity", "intensity", 1) + Channel("liteFalloffStart", "falloffStart", spot.startAngle) +
       Channel("liteFalloffEnd", "falloffEnd", spot.endAngle) + Channel("rotateY", "yRotate", spot.yRotate) +
       Channel("translateX", "xTran", spot.x) + Channel("translateY", "yTran", spot.y) +
       Channel("translateZ", "zTran", spot.z);
  if (spot.attenEnd != 0)
    s += Channel("liteAttenStart", "attenStart", spot.attenStart) + Channel("liteAttenEnd", "attenEnd", spot.attenEnd);
  char shadow[256];
  snprintf(shadow, sizeof shadow,
           "\t\t}\n\tdepthMapSize %d\n\tdepthCamera SHADOW_CAM_SPOT\n\tshadowBlurRadius %d\n\tshadowBiasMin %g\n"
           "\tshadowBiasMax %g\n\tdoShadow %d\n\tdepthMapShadows 1\n\t}\n",
           spot.mapSize, spot.blur, spot.bias, spot.bias, cards.empty() ? 0 : 1);
  s += shadow;
  s += "camera MAIN_CAMERA\n\t{\n\tname Main Camera\n\ton\n\tchannels\n\t\t{\n" + Channel("focal", "focal", 25.4) +
       Channel("translateZ", "zTran", 2.9) + "\t\t}\n\t}\n";
  s += "doc\n\t{\n\taddCamera MAIN_CAMERA\n\taddLight SPOT\n\tmainCamera MAIN_CAMERA\n\tuseCamera MAIN_CAMERA\n\t}\n";
  s += "renderDefaults\n\t{\n\tuseRenderer d5\n\tnewWinWidth 320\n\tnewWinHeight 240\n\tauto 1\n\tpixelSamples 3\n"
       "\tbucketSize 32\n\tmaxRayDepth 2\n\tallowRayTracing 1\n\t}\n}\n";
  return s;
}

// Pixels that one unit at the wall spans in a picture `width` wide.
double PixelsPerUnitAtTheWall(int width) { return width / 4.5; }

class SpotLightPictures : public ::testing::Test {
 protected:
  // Writes the scene (and its copy asking for the path tracer) beside the
  // wall and card meshes; renders it in the engine asked for.
  std::string Render(const std::string& scene, bool pathTracer, const std::string& name, int width, int height) {
    folder.WriteFile("wall.obj",
                     "v -3 -2.5 -0.5\nv 3 -2.5 -0.5\nv 3 2.5 -0.5\nv -3 2.5 -0.5\nusemtl Grey\nf 1 2 3 4\n");
    folder.WriteFile("card.obj", "v -0.2 -0.2 0\nv 0.2 -0.2 0\nv 0.2 0.2 0\nv -0.2 0.2 0\nusemtl Grey\nf 1 2 3 4\n");
    const std::string text = pathTracer ? rendered::AskForPathTracer(scene) : scene;
    EXPECT_FALSE(text.empty());
    folder.WriteFile(name + ".dv3", text);
    return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), width, height);
  }

  testsupport::TempFolder folder{"spot_light"};
};

// One spot alone, off the picture's centre: the path tracer lights the wall
// block by block as the scanline engine does, across the full-strength
// cone, the band out to the cone's edge and the dark beyond; with a fade
// by distance from 2.6 to 3.4 units too (the wall lies 2.9 to 3.2 away),
// and with a fade whose start (3.4) lies past its end (2.6), which leaves
// the wall, nearer than the start, at full strength.
TEST_F(SpotLightPictures, BothEnginesLightTheWallAlikeBlockByBlock) {
  const struct {
    const char* name;
    double attenStart, attenEnd;
    double centreShare;  // of the light at the axis without a fade
  } kFades[] = {{"plain", 0, 0, 1}, {"fading", 2.6, 3.4, 0.625}, {"start_past_end", 3.4, 2.6, 1}};
  double plainCentre = 0;
  for (const auto& fade : kFades) {
    SCOPED_TRACE(fade.name);
    const bool fading = fade.attenEnd != 0;
    Spot spot;
    spot.x = 0.3;
    spot.y = 0.2;
    spot.attenStart = fade.attenStart, spot.attenEnd = fade.attenEnd;
    const std::string scene = SpotScene(spot, {});
    const std::string name = fade.name;
    rendered::Picture scanline(Render(scene, false, name + "_scanline", 320, 240));
    rendered::Picture traced(Render(scene, true, name + "_traced", 320, 240));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(scanline.Ok());
    ASSERT_TRUE(traced.Ok());

    // The cone on the wall, 2.9 units ahead: full strength within
    // 2.9 tan 15 = 0.78 of (0.3, 0.2), nothing beyond 2.9 tan 25 = 1.35.
    const double unit = PixelsPerUnitAtTheWall(320);
    auto radius = [&](int bx, int by) {
      const double x = (bx + 8 - 160) / unit, y = (120 - (by + 8)) / unit;
      return std::hypot(x - 0.3, y - 0.2);
    };
    int inner = 0, band = 0, dark = 0;
    for (int by = 0; by + 16 <= 240; by += 16)
      for (int bx = 0; bx + 16 <= 320; bx += 16) {
        const double s = scanline.Block(bx, by, bx + 16, by + 16), t = traced.Block(bx, by, bx + 16, by + 16);
        const double r = radius(bx, by);
        if (r < 0.7) ++inner;
        if (r > 0.85 && r < 1.25) ++band;
        if (r > 1.5) {
          ++dark;
          EXPECT_LT(s, 3) << "beyond the cone at block " << bx << ", " << by;
        }
        EXPECT_NEAR(t, s, std::max(6.0, 0.1 * s)) << "block " << bx << ", " << by << " at " << r << " from the axis";
      }
    EXPECT_GT(inner, 20);
    EXPECT_GT(band, 20);
    EXPECT_GT(dark, 20);
    // Full strength across the inner cone: its blocks differ only by the
    // wall's slant to the light (and the fade).
    // At the axis, 2.9 units away, the fade leaves (3.4 - 2.9) / 0.8 of the
    // light; a fade that starts past the wall leaves all of it.
    const double centre = scanline.Block(168, 96, 184, 112);
    if (!fading) {
      EXPECT_NEAR(centre, scanline.Block(168 + 48, 96, 184 + 48, 112), 12);
      plainCentre = centre;
    } else {
      EXPECT_NEAR(centre, 255 * std::pow(std::pow(plainCentre / 255, 2.2) * fade.centreShare, 1 / 2.2), 6);
    }
  }
}

// Where a point lies in the spot's depth map, in texels from the map's
// middle (across u, up v), for a spot at L aimed along A whose depth camera
// sees the cone widened by 5 degrees on each side (the map's side spans
// 2 tan(half angle + 5 degrees) at unit depth), and back: the point of the
// wall z = -0.5 at map position u on the light's level (y = 0), or at map
// position v above the wall's column x. The map's texels sample the scene
// at their centres, so the edge of a card's shadow lies on the boundary
// between texels (an integer u or v) nearest the card's edge.
struct MapView {
  double L[3], A[3], R[3], halfWidth;
  int size;
  MapView(const Spot& spot) : size(spot.mapSize) {
    const double y = spot.yRotate * M_PI / 180;
    const double l[3] = {spot.x, spot.y, spot.z}, a[3] = {-std::sin(y), 0, -std::cos(y)}, r[3] = {std::cos(y), 0,
                                                                                               -std::sin(y)};
    for (int k = 0; k < 3; ++k) L[k] = l[k], A[k] = a[k], R[k] = r[k];
    halfWidth = std::tan((spot.endAngle / 2 + 5) * M_PI / 180);
  }
  double Depth(const double P[3]) const {
    return (P[0] - L[0]) * A[0] + (P[1] - L[1]) * A[1] + (P[2] - L[2]) * A[2];
  }
  double Texels() const { return size / 2 / halfWidth; }  // per unit of the map's plane at unit depth
  double U(const double P[3]) const {
    return ((P[0] - L[0]) * R[0] + (P[1] - L[1]) * R[1] + (P[2] - L[2]) * R[2]) / Depth(P) * Texels();
  }
  double V(const double P[3]) const { return (P[1] - L[1]) / Depth(P) * Texels(); }
  double WallXAt(double u) const {
    // (x - Lx, 0, -0.5 - Lz) . (R - k A) = 0 with k = u / Texels().
    const double k = u / Texels(), dz = -0.5 - L[2];
    const double a = R[0] - k * A[0], c = R[2] - k * A[2];
    return L[0] - dz * c / a;
  }
  double WallYAt(double x, double v) const {
    const double P[3] = {x, L[1], -0.5};
    return L[1] + v / Texels() * Depth(P);
  }
};

// Light in proportion to a grey of the picture, which is saved with gamma
// 2.2.
double Linear(double grey) { return std::pow(grey / 255.0, 2.2); }

// Where the share of the light that reaches the wall along a row (or
// column) of the picture, three pixels thick, first crosses `fraction`
// between two pixels, in raster units (pixel i spans i to i + 1); the share
// is the picture's light over that of the same wall without the cards. -1
// when it does not cross.
double Crossing(const rendered::Picture& p, const rendered::Picture& unshadowed, bool row, int fixed, int from, int to,
                double fraction) {
  auto share = [&](int i) {
    const auto light = [&](const rendered::Picture& q) {
      return Linear(row ? q.Block(i, fixed - 1, i + 1, fixed + 2) : q.Block(fixed - 1, i, fixed + 2, i + 1));
    };
    const double lit = light(unshadowed);
    return lit > 0 ? light(p) / lit : 0.0;
  };
  const int step = from < to ? 1 : -1;
  for (int i = from; i != to; i += step) {
    const double a = share(i), b = share(i + step);
    if ((a - fraction) * (b - fraction) <= 0 && a != b) return i + 0.5 + step * (fraction - a) / (b - a);
  }
  return -1;
}

// A square card half a unit in front of the wall, lit by a spot from the
// right with a depth-map shadow of blur radius 2 on a map of 256: the
// shadow's edges lie on the texel boundaries nearest the card's edges as
// the light projects them (so within half a texel of where geometry puts
// them), the penumbra is as wide as the blur's window of 2 x 2 texels says,
// the core is dark, the lit wall around it is even (no stripes), and the
// path tracer's solid shadow lies where geometry puts it. A second card
// 0.15 units in front of the wall still casts its shadow at this bias.
TEST_F(SpotLightPictures, DepthMapShadowOfACardLiesWhereGeometryPutsIt) {
  Spot spot;
  spot.x = 1.2;
  spot.z = 2.4;
  spot.yRotate = std::atan(0.5) * 180 / M_PI;  // aimed at the card's centre
  spot.startAngle = 40;
  spot.endAngle = 60;
  spot.bias = 3;
  const std::string scene = SpotScene(spot, {{0, 0, 0}, {-1.1, 0.6, -0.35}});
  const std::string wall = SpotScene(spot, {});
  const int W = 640, H = 480;
  rendered::Picture scanline(Render(scene, false, "scanline", W, H));
  rendered::Picture traced(Render(scene, true, "traced", W, H));
  rendered::Picture scanlineWall(Render(wall, false, "scanline_wall", W, H));
  rendered::Picture tracedWall(Render(wall, true, "traced_wall", W, H));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(scanline.Ok() && traced.Ok() && scanlineWall.Ok() && tracedWall.Ok());

  const double unit = PixelsPerUnitAtTheWall(W);
  auto column = [&](double x) { return W / 2.0 + x * unit; };
  auto line = [&](double y) { return H / 2.0 - y * unit; };
  // The card's edges from the light onto the wall: x = -0.2 and y = +-0.2
  // at z = 0 scale by 2.9/2.4 about the light; the top and bottom edges are
  // seen at x = -0.35 (left of the card), which the light sees through the
  // card's point at x = 1.2 + (-0.35 - 1.2) 2.4 / 2.9.
  const double k = 2.9 / 2.4;
  const double left = 1.2 + (-0.2 - 1.2) * k, top = 0.2 * k, x = -0.35, xCard = 1.2 + (x - 1.2) / k;
  // The same edges in the map, and the texel boundaries nearest them.
  const MapView view(spot);
  const double leftEdge[3] = {-0.2, 0, 0}, topEdge[3] = {xCard, 0.2, 0};
  const double uLeft = std::round(view.U(leftEdge)), vTop = std::round(view.V(topEdge));
  const double mappedLeft = view.WallXAt(uLeft), mappedTop = view.WallYAt(x, vTop);
  // One texel of the map on the wall, across and up, near the edges.
  const double texelAcross = std::fabs(column(view.WallXAt(uLeft + 1)) - column(mappedLeft));
  const double texelUp = std::fabs(line(view.WallYAt(x, vTop + 1)) - line(mappedTop));
  ASSERT_GT(texelAcross, 2.0);
  ASSERT_GT(texelUp, 2.0);
  // Geometry puts the edges within half a texel of those boundaries.
  ASSERT_LT(std::fabs(column(mappedLeft) - column(left)), 0.5 * texelAcross);
  ASSERT_LT(std::fabs(line(mappedTop) - line(top)), 0.5 * texelUp);

  const int middle = int(line(0));
  // Left edge: half the light reaches the wall on the texel boundary, within
  // a fifth of a pixel; the 10 % to 90 % ramp is as wide as a 4-texel window
  // makes it (0.8 x 4 texels, give or take a fifth of a texel).
  const int from = int(column(-0.8)), to = int(column(-0.3));
  const double half = Crossing(scanline, scanlineWall, true, middle, from, to, 0.5);
  const double high = Crossing(scanline, scanlineWall, true, middle, from, to, 0.9);
  const double low = Crossing(scanline, scanlineWall, true, middle, from, to, 0.1);
  EXPECT_NEAR(half, column(mappedLeft), 0.2) << "the left edge";
  EXPECT_NEAR(low - high, 3.2 * texelAcross, 0.2 * texelAcross) << "the penumbra across";
  // Top and bottom edges, seen at x = -0.35; the bottom's boundary lies as
  // far below the light's level as the top's above.
  const int at = int(column(x));
  const double topHalf = Crossing(scanline, scanlineWall, false, at, int(line(0.4)), middle, 0.5);
  const double bottomHalf = Crossing(scanline, scanlineWall, false, at, int(line(-0.4)), middle, 0.5);
  EXPECT_NEAR(topHalf, line(mappedTop), 0.2) << "the top edge";
  EXPECT_NEAR(bottomHalf, line(-mappedTop), 0.2) << "the bottom edge";
  const double topLow = Crossing(scanline, scanlineWall, false, at, int(line(0.4)), middle, 0.1);
  const double topHigh = Crossing(scanline, scanlineWall, false, at, int(line(0.4)), middle, 0.9);
  EXPECT_NEAR(topLow - topHigh, 3.2 * texelUp, 0.2 * texelUp) << "the penumbra up";
  // The core, three texels in from every edge, is dark in both engines.
  const double core = scanline.Block(int(column(left) + 3 * texelAcross), int(line(top) + 3 * texelUp),
                                     int(column(-0.25)), int(line(-top) - 3 * texelUp));
  EXPECT_LT(core, 3);
  EXPECT_LT(traced.Block(int(column(left) + 3 * texelAcross), int(line(top) + 3 * texelUp), int(column(-0.25)),
                         int(line(-top) - 3 * texelUp)),
            3);
  // The path tracer's solid shadow has its edges where geometry puts them.
  EXPECT_NEAR(Crossing(traced, tracedWall, true, middle, from, to, 0.5), column(left), 0.3);
  EXPECT_NEAR(Crossing(traced, tracedWall, false, at, int(line(0.4)), middle, 0.5), line(top), 0.3);
  EXPECT_NEAR(Crossing(traced, tracedWall, false, at, int(line(-0.4)), middle, 0.5), line(-top), 0.3);
  // The card 0.15 units before the wall at (-1.1, 0.6): its shadow peeks out
  // on its left, between the shadow's edge (x = -1.3 at z = -0.35 scales by
  // 2.9/2.75 about the light) and the card as the camera sees it (x = -1.3
  // at 4.35 from the eye, -1.3 x 4.5/4.35 on the wall): dark, in both
  // engines, three texels in from the shadow's edge.
  const double nearShadow = 1.2 + (-1.3 - 1.2) * 2.9 / 2.75, nearCardSeen = -1.3 * 4.5 / 4.35;
  const int n0 = int(std::ceil(column(nearShadow) + 3 * texelAcross)), n1 = int(column(nearCardSeen));
  ASSERT_GE(n1 - n0, 2);
  const int nearRow = int(line(0.63));
  const double lit = scanline.Block(from, middle - 4, int(column(-0.7)), middle + 4);
  ASSERT_GT(lit, 100);
  EXPECT_LT(scanline.Block(n0, nearRow - 4, n1, nearRow + 4), 0.2 * lit) << "the shadow of the card near the wall";
  EXPECT_LT(traced.Block(n0, nearRow - 4, n1, nearRow + 4), 0.2 * lit);
  EXPECT_NEAR(Crossing(traced, tracedWall, true, nearRow, int(column(-1.6)), n1, 0.5), column(nearShadow), 0.3)
      << "the path tracer's shadow of the card near the wall";
  // The lit wall above the shadow is even: no pixel strays from the mean of
  // its row's neighbourhood by more than a few levels.
  for (int y : {int(line(0.6)), int(line(-0.6))}) {
    double worst = 0;
    for (int px = int(column(-1.0)); px < int(column(0.5)); ++px) {
      const double mean = scanline.Block(px - 6, y, px + 7, y + 1);
      worst = std::max(worst, std::fabs(scanline.Grey(px, y) - mean));
    }
    EXPECT_LT(worst, 4) << "stripes on the lit wall at row " << y;
  }
}

}  // namespace
