#pragma once

#include "FakeSubsystem.h"

class FRHIContextPrimary : public FFakeSubsystem
{
public:
    FRHIContextPrimary() : FFakeSubsystem("Context") {}
    void ClearState() { Record("ClearState"); }
};
