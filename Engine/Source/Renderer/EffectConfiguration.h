#pragma once

#include "Core/NameKey.h"
#include "EffectSystem/Effect.h"

#include <cstdint>
#include <cstring>

// The first 32-bit word of an effect's configuration parameter ("CFG_..."): false when the
// effect lacks the parameter; a parameter without value data reads 0.
inline bool ReadEffectConfiguration(FEffect* effect, FNameKey key, int32_t& value)
{
    FEffectParameter* parameter = effect ? effect->FindParameter(key) : nullptr;
    if (!parameter)
        return false;
    value = 0;
    if (parameter->DefaultValue && parameter->ByteSize >= 4)
        memcpy(&value, parameter->DefaultValue, 4);
    return true;
}
