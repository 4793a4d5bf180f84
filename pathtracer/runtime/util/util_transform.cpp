#include "util/util_transform.h"

#include <cmath>

namespace zav {

namespace {

// Reduces M to the identity by row operations with partial pivoting, applying
// each to R; false when a pivot is zero (or not a number).
bool transform_matrix4_gj_inverse(float R[][4], float M[][4])
{
	/* Forward elimination. */
	for (int i = 0; i < 4; i++) {
		int pivot = i;
		float pivotsize = M[i][i];
		if (pivotsize < 0) pivotsize = -pivotsize;

		for (int j = i + 1; j < 4; j++) {
			float tmp = M[j][i];
			if (tmp < 0) tmp = -tmp;
			if (tmp > pivotsize) {
				pivot = j;
				pivotsize = tmp;
			}
		}

		if (!(pivotsize > 0.0f)) return false; /* zero or not a number */

		if (pivot != i) {
			for (int j = 0; j < 4; j++) {
				float tmp;
				tmp = M[i][j];
				M[i][j] = M[pivot][j];
				M[pivot][j] = tmp;

				tmp = R[i][j];
				R[i][j] = R[pivot][j];
				R[pivot][j] = tmp;
			}
		}

		for (int j = i + 1; j < 4; j++) {
			float f = M[j][i] / M[i][i];
			for (int k = 0; k < 4; k++) {
				M[j][k] -= f * M[i][k];
				R[j][k] -= f * R[i][k];
			}
		}
	}

	/* Backward substitution. */
	for (int i = 3; i >= 0; --i) {
		float f;
		f = M[i][i];
		if (f == 0.0f || std::isnan(f)) return false;

		for (int j = 0; j < 4; j++) {
			M[i][j] /= f;
			R[i][j] /= f;
		}

		for (int j = 0; j < i; j++) {
			f = M[j][i];
			for (int k = 0; k < 4; k++) {
				M[j][k] -= f * M[i][k];
				R[j][k] -= f * R[i][k];
			}
		}
	}

	return true;
}

// The size of the upper-left 3x3, in double: the squares of a matrix scaled
// by 1e30 are beyond the float range.
double frobenius3(const Transform& t)
{
	double sum = 0.0;
	for (int i = 0; i < 3; i++) {
		const float4 r = t[i];
		sum += (double)r.x * r.x + (double)r.y * r.y + (double)r.z * r.z;
	}
	return sqrt(sum);
}

void transform_decompose(Transform* decomp, const Transform* tfm)
{
	/* Translation. */
	decomp->y = make_float4(tfm->x.w, tfm->y.w, tfm->z.w, 0.0f);

	/* Rotation and scale. */
	Transform M = *tfm;
	M.x.w = 0.0f;
	M.y.w = 0.0f;
	M.z.w = 0.0f;
	M.w.w = 1.0f;

	/* Polar decomposition: average with the inverse transpose until stable.
	 * Each step first brings the two to the same size: a plain average
	 * only halves a scale far from 1 per step, so an axis scaled by 1e-30
	 * or 1e30 was still far from a rotation when the steps ran out, and
	 * the moving object came out sheared and of the wrong size. Near a
	 * rotation the factor is 1 and the step is the plain average. */
	Transform R = M;
	int iteration = 0;
	float norm;
	do {
		Transform Mi = transform_inverse(transform_transpose(R));
		const double size_ratio = frobenius3(Mi) / frobenius3(R);
		float g = (float)sqrt(size_ratio);
		if (!(g > 0.0f) || !std::isfinite(g) || !std::isfinite(1.0f / g)) g = 1.0f;
		Transform Rnext;
		Rnext.x = (R.x * g + Mi.x * (1.0f / g)) * 0.5f;
		Rnext.y = (R.y * g + Mi.y * (1.0f / g)) * 0.5f;
		Rnext.z = (R.z * g + Mi.z * (1.0f / g)) * 0.5f;
		Rnext.w = (R.w + Mi.w) * 0.5f;

		norm = 0.0f;
		for (int i = 0; i < 3; i++) {
			float n = fabsf(R[i].x - Rnext[i].x) + fabsf(R[i].y - Rnext[i].y) + fabsf(R[i].z - Rnext[i].z);
			norm = fmaxf(norm, n);
		}

		R = Rnext;
		iteration++;
	} while (iteration < 100 && norm > 1e-4f);

	float3 rx = float4_to_float3(R.x), ry = float4_to_float3(R.y), rz = float4_to_float3(R.z);
	if (dot(cross(rx, ry), rz) < 0.0f) R = R * transform_scale(-1.0f, -1.0f, -1.0f);

	decomp->x = transform_to_quat(R);

	/* Scale. */
	Transform S = transform_inverse(R) * M;
	decomp->y.w = S.x.x;
	decomp->z = make_float4(S.x.y, S.x.z, S.y.x, S.y.y);
	decomp->w = make_float4(S.y.z, S.z.x, S.z.y, S.z.z);
}

}  // namespace

Transform transform_from_viewplane(const BoundBox2D& viewplane)
{
	const float w = viewplane.right - viewplane.left;
	const float h = viewplane.top - viewplane.bottom;
	return make_transform(1.0f / w, 0.0f, 0.0f, -viewplane.left / w,
	                      0.0f, 1.0f / h, 0.0f, -viewplane.bottom / h,
	                      0.0f, 0.0f, 1.0f, 0.0f,
	                      0.0f, 0.0f, 0.0f, 1.0f);
}

Transform transform_inverse(const Transform& tfm)
{
	Transform tfmR = transform_identity();
	float M[4][4], R[4][4];

	memcpy(R, &tfmR, sizeof(R));
	memcpy(M, &tfm, sizeof(M));

	if (!transform_matrix4_gj_inverse(R, M)) {
		/* Singular: nudge the diagonal of the partly reduced pair once and try
		 * again, else give up with the identity. */
		M[0][0] += 1e-8f;
		M[1][1] += 1e-8f;
		M[2][2] += 1e-8f;

		if (!transform_matrix4_gj_inverse(R, M)) return transform_identity();
	}

	memcpy(&tfmR, R, sizeof(R));
	return tfmR;
}

float4 transform_to_quat(const Transform& tfm)
{
	double trace = (double)tfm[0][0] + (double)tfm[1][1] + (double)tfm[2][2];
	float4 qt;

	if (trace > 0.0) {
		double s = sqrt(trace + 1.0);

		qt.w = (float)(s / 2.0);
		s = 0.5 / s;

		qt.x = (float)(((double)tfm[2][1] - (double)tfm[1][2]) * s);
		qt.y = (float)(((double)tfm[0][2] - (double)tfm[2][0]) * s);
		qt.z = (float)(((double)tfm[1][0] - (double)tfm[0][1]) * s);
	}
	else {
		int i = 0;

		if (tfm[1][1] > tfm[i][i]) i = 1;
		if (tfm[2][2] > tfm[i][i]) i = 2;

		int j = (i + 1) % 3;
		int k = (j + 1) % 3;

		double s = sqrt((double)tfm[i][i] - ((double)tfm[j][j] + (double)tfm[k][k]) + 1.0);

		double q[3];
		q[i] = s * 0.5;
		if (s != 0.0) s = 0.5 / s;

		double w = ((double)tfm[k][j] - (double)tfm[j][k]) * s;
		q[j] = ((double)tfm[j][i] + (double)tfm[i][j]) * s;
		q[k] = ((double)tfm[k][i] + (double)tfm[i][k]) * s;

		qt.x = (float)q[0];
		qt.y = (float)q[1];
		qt.z = (float)q[2];
		qt.w = (float)w;
	}

	return qt;
}

void transform_motion_decompose(DecompMotionTransform* decomp, const MotionTransform* motion, const Transform* mid)
{
	Transform pre, post;

	transform_decompose(&pre, &motion->pre);
	transform_decompose(&decomp->mid, mid);
	transform_decompose(&post, &motion->post);

	/* Interpolate the short way. */
	if (dot(decomp->mid.x, post.x) < 0.0f) decomp->mid.x = -decomp->mid.x;
	if (dot(pre.x, decomp->mid.x) < 0.0f) pre.x = -pre.x;

	/* Pre and post share the middle's first scale element. */
	pre.y.w = decomp->mid.y.w;
	post.y.w = decomp->mid.y.w;

	decomp->pre_x = pre.x;
	decomp->pre_y = pre.y;
	decomp->post_x = post.x;
	decomp->post_y = post.y;
}

}  // namespace zav
