#pragma once

#include "Core/ComPointer.h"
#include "Core/NameKey.h"

// Element of the name-keyed object caches: the key, then the object it finds. Destroying an
// entry releases its object (through the member's destructor, which keeps entries movable).
template <typename T>
struct FNameKeyCacheEntry
{
    FNameKey Key = 0;
    FComPointer<T> Object;
};
