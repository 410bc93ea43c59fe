#include "QUIBApplication.h"

FQUIBApplication::FQUIBApplication(FInstanceHandle instance, FWindowInterface* window, const char* dataPath,
                                   const char* musicPath, bool fullscreen, int32_t adapterIndex, int32_t outputIndex,
                                   int32_t maxAnisotropy, uint8_t rayTracing, int32_t sceneRendererParameter1,
                                   int32_t sceneRendererParameter2)
    : FApplication(instance, window, dataPath, musicPath, fullscreen, adapterIndex, outputIndex, maxAnisotropy, 1, 0),
      SceneRendererParameter1(sceneRendererParameter1),
      SceneRendererParameter2(sceneRendererParameter2),
      RayTracing(rayTracing)
{
}

FQUIBApplication::~FQUIBApplication() = default;

void FQUIBApplication::OnInit()
{
}

bool FQUIBApplication::OnFrame(float frameDelta)
{
    ++FrameCounter;
    return true;
}

void FQUIBApplication::OnShutdown()
{
}

bool FQUIBApplication::GetVirtualFramebufferRect(float rect[4])
{
    const float height = float(uint32_t(int32_t(rect[1] * 0.42857143f)) & 0xFFFCu);
    rect[2] = (rect[3] - height) * 0.5f;
    rect[3] = rect[3] - rect[2];
    return true;
}
