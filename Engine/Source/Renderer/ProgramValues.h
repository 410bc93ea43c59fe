#pragma once

#include "Core/MathTypes.h"
#include "Core/MathVector.h"
#include "RHI/RHILinkedProgram.h"

// Engine matrices and vectors handed to a linked program's named constants.

inline void SetProgramMatrix(FRHILinkedProgram* program, FNameKey key, const FGenericMatrixXMV4x4& matrix)
{
    program->SetMatrix(key, reinterpret_cast<const float*>(matrix.Rows));
}

inline void SetProgramVector(FRHILinkedProgram* program, FNameKey key, FVectorXMV vector)
{
    alignas(16) float values[4];
    VectorStore(values, vector);
    program->SetVector(key, values);
}
