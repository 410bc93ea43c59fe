#pragma once

#include "Core/MathTypes.h"

#include <cstdint>

// Script accessors of record fields, made from member pointers: the natives of the settings
// records and of the scene objects' plain values. Each takes the object first
// (asCALL_CDECL_OBJFIRST). Setters bring a value into its range before storing it: above the
// upper bound stores the upper bound, below the lower bound (or NaN) stores the lower bound.

struct FASFloatRange
{
    float Low;
    float High;
};

template <typename T>
struct FASMemberTraits;

template <typename TRecord, typename TValue>
struct FASMemberTraits<TValue TRecord::*>
{
    using Record = TRecord;
    using Value = TValue;
};

template <auto Member>
using FASRecordOf = typename FASMemberTraits<decltype(Member)>::Record;

inline float ASClampFloat(float v, float low, float high)
{
    return v > high ? high : (v >= low ? v : low);
}

template <typename T>
T ASClampInteger(T v, T low, T high)
{
    return v > high ? high : (v >= low ? v : low);
}

template <auto Member, const FASFloatRange& Range>
void ASSetFloat(FASRecordOf<Member>* record, float v)
{
    record->*Member = ASClampFloat(v, Range.Low, Range.High);
}

template <auto Member>
float ASGetFloat(const FASRecordOf<Member>* record)
{
    return record->*Member;
}

template <auto Member, int32_t Low, int32_t High>
void ASSetInt(FASRecordOf<Member>* record, int32_t v)
{
    record->*Member = ASClampInteger<int32_t>(v, Low, High);
}

template <auto Member>
int32_t ASGetInt(const FASRecordOf<Member>* record)
{
    return record->*Member;
}

template <auto Member, uint32_t Low, uint32_t High>
void ASSetUInt(FASRecordOf<Member>* record, uint32_t v)
{
    record->*Member = ASClampInteger<uint32_t>(v, Low, High);
}

template <auto Member>
uint32_t ASGetUInt(const FASRecordOf<Member>* record)
{
    return record->*Member;
}

// Switches are one byte, 0 or 1.
template <auto Member>
void ASSetBool(FASRecordOf<Member>* record, bool v)
{
    record->*Member = v ? 1 : 0;
}

template <auto Member>
bool ASGetBool(const FASRecordOf<Member>* record)
{
    return record->*Member != 0;
}

// Vectors are stored and returned as they are.
template <auto Member>
void ASSetVector4(FASRecordOf<Member>* record, FVector4DFloat v)
{
    record->*Member = v;
}

template <auto Member>
FVector4DFloat ASGetVector4(const FASRecordOf<Member>* record)
{
    return record->*Member;
}

template <auto Member>
void ASSetVector3(FASRecordOf<Member>* record, FVector3DFloat v)
{
    record->*Member = v;
}

template <auto Member>
FVector3DFloat ASGetVector3(const FASRecordOf<Member>* record)
{
    return record->*Member;
}

// A value with an animation track: the setter drops the track, so that the value it stores
// stays at later scene updates.
template <auto Member, auto Track, const FASFloatRange& Range>
void ASSetTrackedFloat(FASRecordOf<Member>* record, float v)
{
    (record->*Track).reset();
    record->*Member = ASClampFloat(v, Range.Low, Range.High);
}

// The ranges the setters use.
namespace ASRange
{
inline constexpr FASFloatRange Unit{0.0f, 1.0f};
inline constexpr FASFloatRange Exposure{0.001f, 128.0f};
inline constexpr FASFloatRange ZeroTo2{0.0f, 2.0f};
inline constexpr FASFloatRange ZeroTo4{0.0f, 4.0f};
inline constexpr FASFloatRange ZeroTo16{0.0f, 16.0f};
inline constexpr FASFloatRange ZeroTo100{0.0f, 100.0f};
inline constexpr FASFloatRange ZeroTo128{0.0f, 128.0f};
inline constexpr FASFloatRange FlareThreshold{0.01f, 128.0f};
inline constexpr FASFloatRange SignedMillion{-1000000.0f, 1000000.0f};
inline constexpr FASFloatRange OneToMillion{1.0f, 1000000.0f};
inline constexpr FASFloatRange ZeroToMillion{0.0f, 1000000.0f};
inline constexpr FASFloatRange BokehSpriteScale{8.0f, 64.0f};
inline constexpr FASFloatRange TonemapperShoulder{0.75f, 1.25f};
inline constexpr FASFloatRange Hue{-180.0f, 180.0f};
inline constexpr FASFloatRange AODistance{0.001f, 1000000.0f};
inline constexpr FASFloatRange AOCoverage{0.1f, 1.0f};
inline constexpr FASFloatRange AOExponent{0.5f, 16.0f};
inline constexpr FASFloatRange FogDensity{0.001f, 1.0f};
inline constexpr FASFloatRange FogHeightFalloff{0.001f, 2.0f};
inline constexpr FASFloatRange FogInscatteringExponent{2.0f, 64.0f};
inline constexpr FASFloatRange Extinction{0.0f, 0.1f};
inline constexpr FASFloatRange MieG{0.0f, 0.9999f};
inline constexpr FASFloatRange NoiseShape{-100.0f, 100.0f};
inline constexpr FASFloatRange NoiseOutput{-10.0f, 10.0f};
inline constexpr FASFloatRange FOV{1.0f, 180.0f};
inline constexpr FASFloatRange NearPlane{0.1f, 1000.0f};
inline constexpr FASFloatRange FocusDistance{0.1f, 1000.0f};
inline constexpr FASFloatRange FocalRegion{0.1f, 1000000.0f};
} // namespace ASRange
