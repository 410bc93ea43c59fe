#pragma once

#include "RHI/RHIContext.h"

// The device's main rendering context, through which every command list is submitted.
class FRHIContextPrimary : public FRHIContext
{
public:
    explicit FRHIContextPrimary(const char* name);
    ~FRHIContextPrimary() override;
};
