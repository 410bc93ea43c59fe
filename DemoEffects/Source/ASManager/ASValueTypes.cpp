/*
 * Natives for the script value types vector3, vector4 and the 4x4 matrix: constructors,
 * component-wise arithmetic and geometric helpers. Each compound assignment computes the full
 * result with its binary operator before writing it back, so passing the target itself as the
 * operand gives the same result as passing a copy. Matrix products, inversion and Normalize3D load
 * into the SIMD types and store back through ToMatrix and ToVector4. The default constructors
 * leave the components as they were in memory.
 */
#include "ASManager/ASValueTypes.h"

#include "Core/MathRoutines.h"
#include "Core/MathVector.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace
{
// The four lanes are stored to an array in x, y, z, w order and then copied into the vector.
FVector4DFloat ToVector4(FVectorXMV v)
{
    float lanes[4];
    VectorStore(lanes, v);
    return FVector4DFloat(lanes[0], lanes[1], lanes[2], lanes[3]);
}

// Row r is stored into M[4r] to M[4r+3], so the result is row-major.
FMatrix4X4Float ToMatrix(const FGenericMatrixXMV4x4& matrix)
{
    FMatrix4X4Float result;
    for (int row = 0; row < 4; ++row)
        VectorStore(result.M + 4 * row, matrix.Rows[row]);
    return result;
}
} // namespace

namespace ASVector3
{
// Nothing is written; the script gets whatever bytes occupied the memory.
void Construct(FVector3DFloat*)
{
}

void ConstructValues(FVector3DFloat* memory, float x, float y, float z)
{
    memory->x = x;
    memory->y = y;
    memory->z = z;
}

FVector3DFloat Add(const FVector3DFloat* a, const FVector3DFloat& o)
{
    return FVector3DFloat(a->x + o.x, a->y + o.y, a->z + o.z);
}

FVector3DFloat Sub(const FVector3DFloat* a, const FVector3DFloat& o)
{
    return FVector3DFloat(a->x - o.x, a->y - o.y, a->z - o.z);
}

FVector3DFloat Mul(const FVector3DFloat* a, const FVector3DFloat& o)
{
    return FVector3DFloat(a->x * o.x, a->y * o.y, a->z * o.z);
}

FVector3DFloat Div(const FVector3DFloat* a, const FVector3DFloat& o)
{
    return FVector3DFloat(a->x / o.x, a->y / o.y, a->z / o.z);
}

FVector3DFloat AddScalar(const FVector3DFloat* a, float s)
{
    return FVector3DFloat(a->x + s, a->y + s, a->z + s);
}

FVector3DFloat SubScalar(const FVector3DFloat* a, float s)
{
    return FVector3DFloat(a->x - s, a->y - s, a->z - s);
}

FVector3DFloat MulScalar(const FVector3DFloat* a, float s)
{
    return FVector3DFloat(a->x * s, a->y * s, a->z * s);
}

FVector3DFloat DivScalar(const FVector3DFloat* a, float s)
{
    // Multiplies by the reciprocal, so the result can differ in the last bit from a true division.
    // With s = 0 a zero component becomes NaN (0 times infinity).
    const float r = 1.0f / s;
    return FVector3DFloat(a->x * r, a->y * r, a->z * r);
}

FVector3DFloat Neg(const FVector3DFloat* a)
{
    return FVector3DFloat(-a->x, -a->y, -a->z);
}

FVector3DFloat& AddAssign(FVector3DFloat* a, const FVector3DFloat& o)
{
    // The sum is built before the assignment, so a vector added to itself doubles every component.
    return *a = Add(a, o);
}

FVector3DFloat& SubAssign(FVector3DFloat* a, const FVector3DFloat& o)
{
    return *a = Sub(a, o);
}

FVector3DFloat& MulAssign(FVector3DFloat* a, const FVector3DFloat& o)
{
    return *a = Mul(a, o);
}

FVector3DFloat& DivAssign(FVector3DFloat* a, const FVector3DFloat& o)
{
    return *a = Div(a, o);
}

FVector3DFloat& AddAssignScalar(FVector3DFloat* a, float s)
{
    return *a = AddScalar(a, s);
}

FVector3DFloat& SubAssignScalar(FVector3DFloat* a, float s)
{
    return *a = SubScalar(a, s);
}

FVector3DFloat& MulAssignScalar(FVector3DFloat* a, float s)
{
    return *a = MulScalar(a, s);
}

FVector3DFloat& DivAssignScalar(FVector3DFloat* a, float s)
{
    return *a = DivScalar(a, s);
}

void Abs(FVector3DFloat* a)
{
    a->x = std::fabs(a->x);
    a->y = std::fabs(a->y);
    a->z = std::fabs(a->z);
}

float Length(const FVector3DFloat* a)
{
    // A squared length at or below 6.103515625e-05 gives 0, which means lengths under 0.0078125
    // read as 0; for example (0.005, 0, 0) reports 0.
    const float q = (a->y * a->y + a->x * a->x) + a->z * a->z;
    return q > 6.103515625e-05f ? std::sqrt(q) : 0.0f;
}

void Normalize(FVector3DFloat* a)
{
    const float q = a->x * a->x + a->y * a->y + a->z * a->z;
    // The cutoff applies to the squared length, so for example (0.03, 0, 0) with q = 0.0009
    // becomes the zero vector instead of (1, 0, 0).
    if (q > 0.001f)
    {
        const float r = 1.0f / std::sqrt(q);
        *a = FVector3DFloat(a->x * r, a->y * r, a->z * r);
    }
    else
        *a = FVector3DFloat(0.0f, 0.0f, 0.0f);
}

void CrossProduct(FVector3DFloat* a, const FVector3DFloat& v1, const FVector3DFloat& v2)
{
    // The operands may be this vector itself.
    *a = FVector3DFloat(v1.y * v2.z - v1.z * v2.y, v1.z * v2.x - v1.x * v2.z, v1.x * v2.y - v1.y * v2.x);
}

float Dot(const FVector3DFloat* a, const FVector3DFloat& o)
{
    return a->x * o.x + a->y * o.y + a->z * o.z;
}

bool Equal(const FVector3DFloat* a, const FVector3DFloat& o, float epsilon)
{
    // The comparisons are negated, so a NaN difference in a component counts as equal.
    return !(std::fabs(a->x - o.x) > epsilon) && !(std::fabs(a->y - o.y) > epsilon) && !(std::fabs(a->z - o.z) > epsilon);
}

void Clamp(FVector3DFloat* a, float minimum, float maximum)
{
    for (float* c : {&a->x, &a->y, &a->z})
    {
        // Raises to the minimum first, then caps at the maximum. If the minimum exceeds the
        // maximum the result is the maximum, and a NaN component also becomes the maximum.
        const float lowered = *c < minimum ? minimum : *c;
        *c = lowered < maximum ? lowered : maximum;
    }
}
} // namespace ASVector3

namespace ASVector4
{
void Construct(FVector4DFloat*)
{
}

void ConstructValues(FVector4DFloat* memory, float x, float y, float z, float w)
{
    *memory = FVector4DFloat(x, y, z, w);
}

FVector4DFloat Add(const FVector4DFloat* a, const FVector4DFloat& o)
{
    return FVector4DFloat(a->x + o.x, a->y + o.y, a->z + o.z, a->w + o.w);
}

FVector4DFloat Sub(const FVector4DFloat* a, const FVector4DFloat& o)
{
    return FVector4DFloat(a->x - o.x, a->y - o.y, a->z - o.z, a->w - o.w);
}

FVector4DFloat Mul(const FVector4DFloat* a, const FVector4DFloat& o)
{
    return FVector4DFloat(a->x * o.x, a->y * o.y, a->z * o.z, a->w * o.w);
}

FVector4DFloat Div(const FVector4DFloat* a, const FVector4DFloat& o)
{
    return FVector4DFloat(a->x / o.x, a->y / o.y, a->z / o.z, a->w / o.w);
}

FVector4DFloat AddScalar(const FVector4DFloat* a, float s)
{
    return FVector4DFloat(a->x + s, a->y + s, a->z + s, a->w + s);
}

FVector4DFloat SubScalar(const FVector4DFloat* a, float s)
{
    return FVector4DFloat(a->x - s, a->y - s, a->z - s, a->w - s);
}

FVector4DFloat MulScalar(const FVector4DFloat* a, float s)
{
    return FVector4DFloat(a->x * s, a->y * s, a->z * s, a->w * s);
}

FVector4DFloat DivScalar(const FVector4DFloat* a, float s)
{
    // Divides each component directly, unlike the vector3 version; s = 0 gives infinities, and NaN
    // where a component is 0.
    return FVector4DFloat(a->x / s, a->y / s, a->z / s, a->w / s);
}

FVector4DFloat Neg(const FVector4DFloat* a)
{
    // Subtracting from 0 turns a zero component into +0, whereas the vector3 Neg produces -0.
    return FVector4DFloat(0.0f - a->x, 0.0f - a->y, 0.0f - a->z, 0.0f - a->w);
}

FVector4DFloat& AddAssign(FVector4DFloat* a, const FVector4DFloat& o)
{
    return *a = Add(a, o);
}

FVector4DFloat& SubAssign(FVector4DFloat* a, const FVector4DFloat& o)
{
    return *a = Sub(a, o);
}

FVector4DFloat& MulAssign(FVector4DFloat* a, const FVector4DFloat& o)
{
    return *a = Mul(a, o);
}

FVector4DFloat& DivAssign(FVector4DFloat* a, const FVector4DFloat& o)
{
    return *a = Div(a, o);
}

FVector4DFloat& AddAssignScalar(FVector4DFloat* a, float s)
{
    return *a = AddScalar(a, s);
}

FVector4DFloat& SubAssignScalar(FVector4DFloat* a, float s)
{
    return *a = SubScalar(a, s);
}

FVector4DFloat& MulAssignScalar(FVector4DFloat* a, float s)
{
    return *a = MulScalar(a, s);
}

FVector4DFloat& DivAssignScalar(FVector4DFloat* a, float s)
{
    return *a = DivScalar(a, s);
}

void Abs(FVector4DFloat* a)
{
    for (float* c : {&a->x, &a->y, &a->z, &a->w})
    {
        // Picks the larger of the value and its negation; -0 becomes +0.
        const float negated = 0.0f - *c;
        *c = negated < *c ? *c : negated;
    }
}

float Length3D(const FVector4DFloat* a)
{
    // No small-length cutoff here, unlike the vector3 Length.
    return std::sqrt(a->x * a->x + a->y * a->y + a->z * a->z);
}

// Goes through the SIMD routine, so its small-length handling applies rather than the 0.001 cutoff
// of the vector3 Normalize.
void Normalize3D(FVector4DFloat* a)
{
    *a = ToVector4(Vector3Normalize(VectorSet(a->x, a->y, a->z, a->w)));
}

void CrossProduct3D(FVector4DFloat* a, const FVector4DFloat& v1, const FVector4DFloat& v2)
{
    *a = FVector4DFloat(v1.y * v2.z - v1.z * v2.y, v1.z * v2.x - v1.x * v2.z, v1.x * v2.y - v1.y * v2.x, 0.0f);
}

float Dot3D(const FVector4DFloat* a, const FVector4DFloat& o)
{
    // w does not take part in the product.
    return a->x * o.x + a->y * o.y + a->z * o.z;
}

bool Equal(const FVector4DFloat* a, const FVector4DFloat& o, float epsilon)
{
    return !(std::fabs(a->x - o.x) > epsilon) && !(std::fabs(a->y - o.y) > epsilon) && !(std::fabs(a->z - o.z) > epsilon) &&
           !(std::fabs(a->w - o.w) > epsilon);
}

void Clamp(FVector4DFloat* a, float minimum, float maximum)
{
    for (float* c : {&a->x, &a->y, &a->z, &a->w})
    {
        // Caps at the maximum first, then raises to the minimum. If the minimum exceeds the
        // maximum the result is the minimum, and a NaN component stays NaN; both cases differ from
        // the vector3 Clamp.
        const float lowered = maximum < *c ? maximum : *c;
        *c = lowered < minimum ? minimum : lowered;
    }
}
} // namespace ASVector4

namespace ASMatrix
{
void Construct(FMatrix4X4Float*)
{
}

void ConstructValues(FMatrix4X4Float* memory, float xx, float xy, float xz, float xw, float yx, float yy, float yz, float yw, float zx,
                     float zy, float zz, float zw, float wx, float wy, float wz, float ww)
{
    // The arguments are taken in row order, so xx, xy, xz and xw fill the first row.
    const float values[16] = {xx, xy, xz, xw, yx, yy, yz, yw, zx, zy, zz, zw, wx, wy, wz, ww};
    memcpy(memory->M, values, sizeof(values));
}

FMatrix4X4Float Mul(const FMatrix4X4Float* a, const FMatrix4X4Float& o)
{
    // a is passed as the left operand and o as the right operand of MatrixMultiply.
    return ToMatrix(MatrixMultiply(MatrixLoad(*a), MatrixLoad(o)));
}

FMatrix4X4Float& MulAssign(FMatrix4X4Float* a, const FMatrix4X4Float& o)
{
    return *a = Mul(a, o);
}

void Identity(FMatrix4X4Float* a)
{
    *a = ToMatrix(MatrixIdentity());
}

void Inverse(FMatrix4X4Float* a)
{
    *a = ToMatrix(MatrixInverse(MatrixLoad(*a)));
}
} // namespace ASMatrix
