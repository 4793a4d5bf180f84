#pragma once

// Gimbal angles and matrix decomposition on the 4x4 float matrices of MAT.h
// (row vectors, p·M, translation in row 3).
//
// A gimbal is three axis codes (0 = x, 1 = y, 2 = z) in the order in which
// the rotations act on a point: (g0, g1, g2) stands for
// R(g0)·R(g1)·R(g2). A valid gimbal holds three different codes.
//
// Units and orders differ by function and callers rely on them:
//   MAT_RotateGimbal             radians, by axis (x, y, z)
//   MAT_FindGimbalRots(Smart)    result in degrees, by gimbal slot
//   MAT_FindGimbalRotsSmart      previous angles in degrees, by axis
//   MAT_Decompose*               degrees, through the x, y, z pointers

extern "C" {

// m = R(g0)·R(g1)·R(g2), each built as MAT_Rotate builds it. A slot whose
// code is outside 0..2 contributes no rotation.
void MAT_RotateGimbal(const long gimbal[3], float m[4][4], float x, float y, float z);

// Angles of the rotation in the upper 3x3 of m, slot i about axis gi. The
// middle angle lies in [-90, 90]. A first code outside 0..2 writes nothing.
void MAT_FindGimbalRots(const float m[4][4], float angles[3], const long gimbal[3]);

// As MAT_FindGimbalRots, but among the equivalent solutions the one that
// continues the previous angles (degrees, by axis), keeping whole turns.
// The scale must have been removed. Writes nothing for an invalid gimbal.
void MAT_FindGimbalRotsSmart(const float m[4][4], float angles[3], const long gimbal[3],
                             float prevX, float prevY, float prevZ);

// The member of {a - c, a, a + c} nearest to b within b's turn, moved into
// b's turn. Ties keep a, then a - c.
float FindBestAngle(float a, float b, float c);

// Chooses between the angle triples A and B (radians, by axis) the one that
// continues P, and writes it with each angle within half a turn of P.
void UseClosest(float ax, float ay, float az, float bx, float by, float bz, float prevX,
                float prevY, float prevZ, float* outX, float* outY, float* outZ,
                const long* gimbal);

// Signed axis scales; at most one (z first) carries the sign of a mirroring.
void MAT_ExtractScales(const float m[4][4], float* sx, float* sy, float* sz);

// Scales, angles for the gimbal x, y, z (degrees) and translation.
void MAT_Decompose(const float m[4][4], float* sx, float* sy, float* sz, float* rx, float* ry,
                   float* rz, float* tx, float* ty, float* tz);
// As MAT_Decompose with the scales never negative.
void MAT_DecomposeNoNeg(const float m[4][4], float* sx, float* sy, float* sz, float* rx,
                        float* ry, float* rz, float* tx, float* ty, float* tz);
// Angles for the given gimbal; slot i goes to the pointer of axis gi.
void MAT_DecomposeGimbal(const long gimbal[3], const float m[4][4], float* sx, float* sy,
                         float* sz, float* rx, float* ry, float* rz, float* tx, float* ty,
                         float* tz);
// As MAT_DecomposeGimbal; *rx, *ry, *rz are read as the previous angles and
// then overwritten by the continuity-keeping extraction.
void MAT_DecomposeGimbalSmart(const long gimbal[3], const float m[4][4], float* sx, float* sy,
                              float* sz, float* rx, float* ry, float* rz, float* tx,
                              float* ty, float* tz);

}  // extern "C"
