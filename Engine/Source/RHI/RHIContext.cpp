#include "RHI/RHIContext.h"

FRHIContext::FRHIContext(const char* name) : Name(name ? name : "")
{
}

FRHIContext::~FRHIContext() = default;

void FRHIContext::ClearState()
{
    // Cached state belongs to a command list; without one there is none to reset.
}
