#pragma once

#include "Core/ComRefCounted.h"

#include <cstdint>
#include <string>

// Records GPU work into one command list at a time. Command lists do not exist yet, so a
// context never records and its state operations have nothing to reset.
class FRHIContext : public FComRefCounted
{
public:
    explicit FRHIContext(const char* name);
    ~FRHIContext() override;

    // Resets every value cached for the current command list; nothing while not recording.
    void ClearState();

    bool IsRecording() const { return Recording != 0; }
    const std::string& GetName() const { return Name; }

protected:
    std::string Name;
    uint8_t Recording = 0;
};
