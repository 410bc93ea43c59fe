#include "Renderer/RTCore.h"

FRTCore::FRTCore(const char* path) : PathKey(ComputePathKey(path ? path : ""))
{
}
