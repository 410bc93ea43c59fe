// libFuzzer target: the first byte picks the fluid simulation's or the attractor system's
// record, the rest is read as it. A record that loads must save, load and save to the same
// bytes; making resources from it without a device must stay harmless.

#include "Core/Tests/FuzzTarget.h"
#include "Player/AttractorSystem3D.h"
#include "Player/FluidSim3D.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <cstdlib>
#include <type_traits>

namespace
{
template <typename T>
void RoundTrip(const std::vector<uint8_t>& bytes)
{
    T first(*MakeReader(bytes));
    if (!first.IsLoaded())
        return;
    const std::vector<uint8_t> saved = WriteToBytes([&](FArchiveWrite& archive) { first.Save(archive); });
    T second(*MakeReader(saved));
    if (!second.IsLoaded() || WriteToBytes([&](FArchiveWrite& archive) { second.Save(archive); }) != saved)
        std::abort();
    second.CreateResources();
    if constexpr (std::is_same_v<T, FAttractorSystem3D>)
    {
        const float position[3] = {0.0f, 0.0f, 0.0f};
        const float direction[3] = {0.0f, 1.0f, 0.0f};
        second.Simulate(position, direction, 0.1f, 0.0f, false);
    }
    else
        second.Simulate(0.1f, 0.0f, false);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        if (size == 0)
            return;
        const std::vector<uint8_t> bytes(data + 1, data + size);
        if (data[0] & 1)
            RoundTrip<FAttractorSystem3D>(bytes);
        else
            RoundTrip<FFluidSim3D>(bytes);
    });
}
