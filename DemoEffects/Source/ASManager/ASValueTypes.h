#pragma once

#include "Core/MathTypes.h"

// The natives of the script value types FVector3DFloat, FVector4DFloat and FMatrix4X4Float.
// Each takes the script object first (asCALL_CDECL_OBJFIRST). Script values live wherever the
// script engine puts them, 4-byte aligned at best: nothing here loads them aligned.
namespace ASVector3
{
void Construct(FVector3DFloat* memory);
void ConstructValues(FVector3DFloat* memory, float x, float y, float z);
FVector3DFloat Add(const FVector3DFloat* a, const FVector3DFloat& o);
FVector3DFloat Sub(const FVector3DFloat* a, const FVector3DFloat& o);
FVector3DFloat Mul(const FVector3DFloat* a, const FVector3DFloat& o);
FVector3DFloat Div(const FVector3DFloat* a, const FVector3DFloat& o);
FVector3DFloat AddScalar(const FVector3DFloat* a, float s);
FVector3DFloat SubScalar(const FVector3DFloat* a, float s);
FVector3DFloat MulScalar(const FVector3DFloat* a, float s);
// Multiplies by the reciprocal of s.
FVector3DFloat DivScalar(const FVector3DFloat* a, float s);
// Inverts each sign bit: a zero becomes -0.
FVector3DFloat Neg(const FVector3DFloat* a);
FVector3DFloat& AddAssign(FVector3DFloat* a, const FVector3DFloat& o);
FVector3DFloat& SubAssign(FVector3DFloat* a, const FVector3DFloat& o);
FVector3DFloat& MulAssign(FVector3DFloat* a, const FVector3DFloat& o);
FVector3DFloat& DivAssign(FVector3DFloat* a, const FVector3DFloat& o);
FVector3DFloat& AddAssignScalar(FVector3DFloat* a, float s);
FVector3DFloat& SubAssignScalar(FVector3DFloat* a, float s);
FVector3DFloat& MulAssignScalar(FVector3DFloat* a, float s);
FVector3DFloat& DivAssignScalar(FVector3DFloat* a, float s);
void Abs(FVector3DFloat* a);
// 0 when the squared length is not above 2^-14 (or is NaN).
float Length(const FVector3DFloat* a);
// The zero vector when the squared length is not above 0.001 (or is NaN).
void Normalize(FVector3DFloat* a);
void CrossProduct(FVector3DFloat* a, const FVector3DFloat& v1, const FVector3DFloat& v2);
float Dot(const FVector3DFloat* a, const FVector3DFloat& o);
// False at the first component farther apart than epsilon (a NaN difference is not).
bool Equal(const FVector3DFloat* a, const FVector3DFloat& o, float epsilon);
// Lower bound first, then upper: NaN and everything when minimum > maximum become maximum.
void Clamp(FVector3DFloat* a, float minimum, float maximum);
} // namespace ASVector3

namespace ASVector4
{
void Construct(FVector4DFloat* memory);
void ConstructValues(FVector4DFloat* memory, float x, float y, float z, float w);
FVector4DFloat Add(const FVector4DFloat* a, const FVector4DFloat& o);
FVector4DFloat Sub(const FVector4DFloat* a, const FVector4DFloat& o);
FVector4DFloat Mul(const FVector4DFloat* a, const FVector4DFloat& o);
FVector4DFloat Div(const FVector4DFloat* a, const FVector4DFloat& o);
FVector4DFloat AddScalar(const FVector4DFloat* a, float s);
FVector4DFloat SubScalar(const FVector4DFloat* a, float s);
FVector4DFloat MulScalar(const FVector4DFloat* a, float s);
FVector4DFloat DivScalar(const FVector4DFloat* a, float s);
// 0 - a: a zero stays +0.
FVector4DFloat Neg(const FVector4DFloat* a);
FVector4DFloat& AddAssign(FVector4DFloat* a, const FVector4DFloat& o);
FVector4DFloat& SubAssign(FVector4DFloat* a, const FVector4DFloat& o);
FVector4DFloat& MulAssign(FVector4DFloat* a, const FVector4DFloat& o);
FVector4DFloat& DivAssign(FVector4DFloat* a, const FVector4DFloat& o);
FVector4DFloat& AddAssignScalar(FVector4DFloat* a, float s);
FVector4DFloat& SubAssignScalar(FVector4DFloat* a, float s);
FVector4DFloat& MulAssignScalar(FVector4DFloat* a, float s);
FVector4DFloat& DivAssignScalar(FVector4DFloat* a, float s);
// Each component becomes max(0 - c, c).
void Abs(FVector4DFloat* a);
float Length3D(const FVector4DFloat* a);
// All four components divided by the length of x, y, z: zeros for length 0, NaN for an
// infinite one.
void Normalize3D(FVector4DFloat* a);
// w becomes 0.
void CrossProduct3D(FVector4DFloat* a, const FVector4DFloat& v1, const FVector4DFloat& v2);
float Dot3D(const FVector4DFloat* a, const FVector4DFloat& o);
bool Equal(const FVector4DFloat* a, const FVector4DFloat& o, float epsilon);
// Upper bound first, then lower: NaN stays, everything when minimum > maximum becomes minimum.
void Clamp(FVector4DFloat* a, float minimum, float maximum);
} // namespace ASVector4

namespace ASMatrix
{
void Construct(FMatrix4X4Float* memory);
void ConstructValues(FMatrix4X4Float* memory, float xx, float xy, float xz, float xw, float yx, float yy, float yz, float yw, float zx,
                     float zy, float zz, float zw, float wx, float wy, float wz, float ww);
// this x other (row vectors).
FMatrix4X4Float Mul(const FMatrix4X4Float* a, const FMatrix4X4Float& o);
FMatrix4X4Float& MulAssign(FMatrix4X4Float* a, const FMatrix4X4Float& o);
void Identity(FMatrix4X4Float* a);
// By cofactors; a singular matrix gives non-finite elements.
void Inverse(FMatrix4X4Float* a);
} // namespace ASMatrix
