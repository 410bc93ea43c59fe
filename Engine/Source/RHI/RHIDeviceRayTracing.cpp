#include "RHI/RHIDevice.h"

#include <atomic>

namespace
{
std::atomic<FRayTracingDeviceHook> GRayTracingDeviceHook{nullptr};
std::atomic<FRayTracingListHook> GRayTracingListHook{nullptr};
} // namespace

void FRHIDevice::SetRayTracingInterfaceHooks(FRayTracingDeviceHook deviceHook, FRayTracingListHook listHook)
{
    GRayTracingDeviceHook.store(deviceHook);
    GRayTracingListHook.store(listHook);
}

FRayTracingDeviceHook FRHIDevice::GetRayTracingDeviceHook()
{
    return GRayTracingDeviceHook.load();
}

FRayTracingListHook FRHIDevice::GetRayTracingListHook()
{
    return GRayTracingListHook.load();
}
