#pragma once

class FFileSystemManager;

// The application's filesystem manager, through which the sound system opens its files
// and memory streams; null while there is no application.
FFileSystemManager* GetSoundSystemFileSystem();
