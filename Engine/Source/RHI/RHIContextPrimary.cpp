#include "RHI/RHIContextPrimary.h"

FRHIContextPrimary::FRHIContextPrimary(const char* name) : FRHIContext(name)
{
}

FRHIContextPrimary::~FRHIContextPrimary() = default;
