#pragma once

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"

// The script host's singleton. The player creates it before registering its effect types and
// destroys it at its shutdown; modules and contexts come with the script host itself.
class FASManager : public FComRefCounted
{
public:
    // Creates the singleton; an existing one is kept.
    static void CreateInstance();
    // The address of the singleton pointer (null when there is none).
    static FASManager** GetInstance();
    // Releases the singleton and clears it.
    static void DestroyInstance();

private:
    FASManager() = default;
    ~FASManager() override = default;
};
