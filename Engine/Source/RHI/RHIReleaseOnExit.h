#pragma once

// Releases the COM object it holds when the scope ends.
template <typename T> struct FReleaseOnExit
{
    T* Object = nullptr;
    ~FReleaseOnExit()
    {
        if (Object)
            Object->Release();
    }
};
