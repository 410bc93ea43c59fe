/*
 * One function-local generator, constructed on its first call and shared by every later caller.
 */
#include "Player/DemoPlayerRandom.h"

FRendererRandom15& GetDemoPlayerRandom()
{
    static FRendererRandom15 generator;
    return generator;
}
