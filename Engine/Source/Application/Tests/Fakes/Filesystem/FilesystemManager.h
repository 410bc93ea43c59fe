#pragma once

#include "FakeSubsystem.h"

class FFileSystemManager : public FFakeSubsystem
{
public:
    FFileSystemManager() : FFakeSubsystem("FileSystem") {}
    bool Mount(const char* dataPath) { return RecordInit(std::string("Mount(") + dataPath + ")"); }
    void Update(double frameTime) { Record("Update(" + FormatFloat(frameTime) + ")"); }
    void Shutdown() { Record("Shutdown"); }
};
