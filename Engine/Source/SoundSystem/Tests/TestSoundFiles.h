#pragma once

class FFileSystemManager;

namespace SoundTest
{
// The filesystem manager the sound system sees in these tests (in place of the
// application's): unmounted until a test mounts one of its own with UseFileSystem.
FFileSystemManager* TestFileSystem();
// Mounts a fresh manager on the directory; an empty path restores an unmounted one.
void UseFileSystem(const char* rootDirectory);
} // namespace SoundTest
