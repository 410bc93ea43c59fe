// libFuzzer target: the input is a ray-tracing description text, parsed and read as the
// ray-tracing core reads it; every value taken must lie within the pipeline's limits.

#include "Core/Tests/FuzzTarget.h"
#include "Renderer/RTDescription.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        FRTDescription description;
        description.Parse(reinterpret_cast<const char*>(data), size);
        FRTCoreSettings settings;
        description.ReadCoreSettings(settings, "fuzz");
        if (settings.PayloadBytes == 0 || settings.AttributeBytes == 0 || settings.AttributeBytes > FRTDescription::MaxAttributeBytes ||
            settings.MaxRecursion == 0 || settings.MaxRecursion > FRTDescription::MaxTraceRecursion)
            abort();
        for (const FRTCoreSettings::FIntersector& item : settings.Intersectors)
            if (item.Name.empty() || item.Intersection.empty() || item.OcclusionIntersection.empty())
                abort();
        description.GetInt("MaxTraceRecursion", 0);
        description.GetFloat("RayPayloadInBytes", 0.0f);
    });
}
