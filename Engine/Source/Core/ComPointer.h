#pragma once

#include "Core/ComRefCounted.h"

#include <cstddef>
#include <utility>

// Intrusive smart pointer over FComRefCounted objects. One FComPointer is used by one
// thread at a time; the object it points to may be shared freely.
template <typename T>
class FComPointer
{
public:
    FComPointer() = default;
    FComPointer(std::nullptr_t) {}

    // Adds a reference: the caller keeps its own.
    FComPointer(T* object) : Object(object)
    {
        if (Object)
            Object->AddRef();
    }

    FComPointer(const FComPointer& other) : FComPointer(other.Object) {}

    template <typename U>
    FComPointer(const FComPointer<U>& other) : FComPointer(static_cast<T*>(other.Get()))
    {
    }

    FComPointer(FComPointer&& other) noexcept : Object(other.Object) { other.Object = nullptr; }

    ~FComPointer() { Reset(); }

    FComPointer& operator=(const FComPointer& other)
    {
        if (this == &other)
            return *this;
        // The new reference is taken before the old one is dropped, so assigning a
        // pointer to the object already held never destroys it.
        T* incoming = other.Object;
        if (incoming)
            incoming->AddRef();
        Reset();
        Object = incoming;
        return *this;
    }

    FComPointer& operator=(FComPointer&& other) noexcept
    {
        if (this != &other)
        {
            // Take the other object before dropping ours: releasing ours may destroy the
            // FComPointer being moved from (when it lives inside the released object).
            T* incoming = other.Object;
            other.Object = nullptr;
            Reset();
            Object = incoming;
        }
        return *this;
    }

    FComPointer& operator=(T* object) { return *this = FComPointer(object); }

    FComPointer& operator=(std::nullptr_t)
    {
        Reset();
        return *this;
    }

    // Takes over the reference that the object's creation (or a factory's result) carries.
    // Attaching the object already held changes nothing: releasing first could destroy it.
    void Attach(T* object)
    {
        if (object == Object)
            return;
        Reset();
        Object = object;
    }

    // Gives up ownership without releasing.
    T* Detach()
    {
        T* object = Object;
        Object = nullptr;
        return object;
    }

    void Reset()
    {
        if (Object)
        {
            T* object = Object;
            Object = nullptr;
            object->Release();
        }
    }

    T* Get() const { return Object; }
    T* operator->() const { return Object; }
    T& operator*() const { return *Object; }
    explicit operator bool() const { return Object != nullptr; }
    bool operator==(const FComPointer& other) const { return Object == other.Object; }
    bool operator==(const T* other) const { return Object == other; }

private:
    T* Object = nullptr;
};

// Creates an object with new and hands its creation reference to the returned pointer.
template <typename T, typename... Args>
FComPointer<T> MakeComPointer(Args&&... args)
{
    FComPointer<T> pointer;
    pointer.Attach(new T(std::forward<Args>(args)...));
    return pointer;
}
