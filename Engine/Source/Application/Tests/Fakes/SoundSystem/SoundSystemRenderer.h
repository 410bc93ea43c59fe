#pragma once

#include "FakeSubsystem.h"

class FSoundSystemRenderer : public FFakeSubsystem
{
public:
    FSoundSystemRenderer() : FFakeSubsystem("Sound") {}
    bool LoadMusic(const char* fileName) { return RecordInit(std::string("LoadMusic(") + fileName + ")"); }
    void Update(float frameDelta) { Record("Update(" + FormatFloat(frameDelta) + ")"); }
    void Shutdown() { Record("Shutdown"); }
};
