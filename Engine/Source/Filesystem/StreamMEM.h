#pragma once

#include "Filesystem/StreamBase.h"

#include <vector>

// A read-only block of memory, read in place or owned.
class FStreamMemory : public FStreamSeekable
{
public:
    // With copy set the stream copies the block and owns the copy; otherwise it reads the
    // caller's block in place and frees it (array delete) only when ownsData is set.
    FStreamMemory(int64_t size, const void* data, bool ownsData, bool copy);
    ~FStreamMemory() override;

    const char* GetName() override { return "<memory stream>"; }
    bool IsOpen() override { return Data != nullptr; }
    bool CanRead() override { return true; }
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* data, int64_t count) override { return 0; }
    void ReadAsync(FComPointer<FIOAsyncOperation>& out, void* buffer, int64_t count, int64_t offset) override;

    const uint8_t* GetData() const { return Data; }

private:
    const uint8_t* Data = nullptr;
    uint8_t OwnsData = 0;
};

// Appends to a caller's byte vector, which must outlive the stream.
class FStreamMemoryWrite : public FStreamBase
{
public:
    explicit FStreamMemoryWrite(std::vector<uint8_t>* target) : Target(target) {}

    const char* GetName() override { return "<write memory stream>"; }
    bool IsOpen() override { return true; }
    bool CanRead() override { return false; }
    bool CanSeek() override { return false; }
    int64_t SeekFromCurrent(int64_t offset) override;
    int64_t SeekFromStart(int64_t offset) override;
    int64_t SeekFromEnd(int64_t offset) override { return int64_t(Target->size()); }
    int64_t GetPosition() override { return int64_t(Target->size()); }
    int64_t GetSize() override { return int64_t(Target->size()); }
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* data, int64_t count) override;
    void ReadAsync(FComPointer<FIOAsyncOperation>& out, void* buffer, int64_t count, int64_t offset) override { out = nullptr; }

private:
    std::vector<uint8_t>* Target;
};
