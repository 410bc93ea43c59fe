#pragma once

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"

#include <cstdint>

class FStreamBase;

// A read started with FStreamBase::ReadAsync. The caller polls it until Done is set.
class FIOAsyncOperation : public FComRefCounted
{
public:
    // Destroying a pending read waits for it to finish.
    ~FIOAsyncOperation() override;

    // Updates Done, Succeeded and BytesTransferred without blocking.
    virtual void Poll() = 0;
    virtual void Cancel() {}

    bool IsDone() const { return Done != 0; }
    bool HasSucceeded() const { return Succeeded != 0; }
    int64_t GetBytesTransferred() const { return BytesTransferred; }

protected:
    uint8_t Done = 0;
    uint8_t Succeeded = 0;
    int64_t BytesTransferred = -1;
    // Held only while a file read is pending.
    FComPointer<FStreamBase> Stream;
};

// Complete when created: memory streams copy at once.
class FIOAsyncOperationMemory : public FIOAsyncOperation
{
public:
    FIOAsyncOperationMemory(bool succeeded, int64_t bytesTransferred)
    {
        Done = 1;
        Succeeded = succeeded ? 1 : 0;
        BytesTransferred = bytesTransferred;
    }

    void Poll() override {}
    void Cancel() override {}
};

// The byte stream behind all file and memory I/O. Positions and sizes are signed 64-bit;
// seekable streams keep the position within 0..size.
class FStreamBase : public FComRefCounted
{
public:
    virtual const char* GetName() = 0;
    virtual bool IsOpen() = 0;
    virtual bool CanRead() = 0;
    virtual bool CanSeek() = 0;
    virtual int64_t SeekFromCurrent(int64_t offset) = 0;
    virtual int64_t SeekFromStart(int64_t offset) = 0;
    // The position becomes size - offset.
    virtual int64_t SeekFromEnd(int64_t offset) = 0;
    virtual int64_t GetPosition() = 0;
    virtual int64_t GetSize() = 0;
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* data, int64_t count) = 0;
    // Starts a read of count bytes at the given offset; the stream's position is not used.
    virtual void ReadAsync(FComPointer<FIOAsyncOperation>& out, void* buffer, int64_t count, int64_t offset) = 0;
};

// The seekable kinds (files, memory blocks, archive entries): a position kept within 0..size;
// a seek past either end stops there.
class FStreamSeekable : public FStreamBase
{
public:
    bool CanSeek() override { return true; }
    int64_t SeekFromCurrent(int64_t offset) override;
    int64_t SeekFromStart(int64_t offset) override;
    int64_t SeekFromEnd(int64_t offset) override;
    int64_t GetPosition() override { return Position; }
    int64_t GetSize() override { return Size; }

protected:
    int64_t Size = 0;
    int64_t Position = 0;
};
