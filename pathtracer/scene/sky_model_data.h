#pragma once

// Fitted coefficient and radiance tables of the daylight sky model, one per
// CIE XYZ channel. The fitted data is not part of this source tree yet: the
// tables are zero, which makes the sky black. Filling them in here is all
// the sky needs to shine.
//
// Coefficient table element: albedo * 540 + (turbidity - 1) * 54 + point * 9 + coefficient.
// Radiance table element: albedo * 60 + (turbidity - 1) * 6 + point.

namespace zav {

static const double datasetXYZ1[1080] = {0.0};
static const double datasetXYZ2[1080] = {0.0};
static const double datasetXYZ3[1080] = {0.0};

static const double datasetXYZRad1[120] = {0.0};
static const double datasetXYZRad2[120] = {0.0};
static const double datasetXYZRad3[120] = {0.0};

}  // namespace zav
