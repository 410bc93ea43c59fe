#include "Renderer/RendererClipBounds.h"

#include "Core/MathVector.h"

#include <algorithm>
#include <cmath>

float FRendererClipBounds::GetCoverage() const
{
    auto clamp01 = [](float v) { return std::isnan(v) ? v : std::clamp(v, 0.0f, 1.0f); };
    const float x = clamp01(ExtentX), y = clamp01(ExtentY);
    return std::isnan(x) ? x : std::isnan(y) ? y : std::max(x, y);
}

FRendererClipBounds ProjectBoxToClip(const FGenericMatrixXMV4x4& objectToClip, FVectorXMV boxMin, FVectorXMV boxMax)
{
    const FGenericMatrixXMV4x4& m = objectToClip;
    // Each corner is one pick per axis of the box's minimum or maximum times that row.
    const FVectorXMV xs[2] = {_mm_mul_ps(_mm_shuffle_ps(boxMin, boxMin, _MM_SHUFFLE(0, 0, 0, 0)), m.Rows[0]),
        _mm_mul_ps(_mm_shuffle_ps(boxMax, boxMax, _MM_SHUFFLE(0, 0, 0, 0)), m.Rows[0])};
    const FVectorXMV ys[2] = {_mm_mul_ps(_mm_shuffle_ps(boxMin, boxMin, _MM_SHUFFLE(1, 1, 1, 1)), m.Rows[1]),
        _mm_mul_ps(_mm_shuffle_ps(boxMax, boxMax, _MM_SHUFFLE(1, 1, 1, 1)), m.Rows[1])};
    const FVectorXMV zs[2] = {
        _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(boxMin, boxMin, _MM_SHUFFLE(2, 2, 2, 2)), m.Rows[2]), m.Rows[3]),
        _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(boxMax, boxMax, _MM_SHUFFLE(2, 2, 2, 2)), m.Rows[2]), m.Rows[3])};

    // Outside bits per corner: lanes (x > w, y > w, z > w, -) and (x < -w, y < -w, z < -w, -).
    int shared = 0x77;
    FVectorXMV low = _mm_set1_ps(INFINITY), high = _mm_set1_ps(-INFINITY);
    const FVectorXMV sign = _mm_set1_ps(-0.0f);
    for (int corner = 0; corner < 8; ++corner)
    {
        const FVectorXMV clip = _mm_add_ps(_mm_add_ps(xs[corner & 1], ys[(corner >> 1) & 1]), zs[(corner >> 2) & 1]);
        const FVectorXMV w = _mm_shuffle_ps(clip, clip, _MM_SHUFFLE(3, 3, 3, 3));
        const int above = _mm_movemask_ps(_mm_cmpgt_ps(clip, w)) & 7;
        const int below = _mm_movemask_ps(_mm_cmplt_ps(clip, _mm_xor_ps(w, sign))) & 7;
        shared &= above | (below << 4);
        const FVectorXMV projected = _mm_div_ps(clip, w);
        low = _mm_min_ps(low, projected);
        high = _mm_max_ps(high, projected);
    }
    // A NaN corner lies beyond no plane; its extents may come out NaN, which no "smaller
    // than" test passes, so such a box is kept (its sort keys are ordered NaN last).
    float lo[4], hi[4];
    VectorStore(lo, low);
    VectorStore(hi, high);
    FRendererClipBounds bounds;
    bounds.Outside = shared != 0;
    bounds.ExtentX = hi[0] - lo[0];
    bounds.ExtentY = hi[1] - lo[1];
    return bounds;
}
