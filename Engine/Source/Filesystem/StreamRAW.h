#pragma once

#include "Filesystem/StreamBase.h"

#include <string>

// A file on disk. Reads are positional (pread), so the synchronous and the asynchronous
// read share one descriptor without moving a shared file offset.
class FStreamRAW : public FStreamSeekable
{
public:
    // Opens (read mode) or creates and truncates (write mode) the file at once;
    // test the result with IsOpen.
    FStreamRAW(const char* fileName, bool writeMode);
    ~FStreamRAW() override;

    const char* GetName() override { return FileName.c_str(); }
    bool IsOpen() override { return Handle >= 0; }
    bool CanRead() override { return true; }
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* data, int64_t count) override;
    void ReadAsync(FComPointer<FIOAsyncOperation>& out, void* buffer, int64_t count, int64_t offset) override;

    int GetHandle() const { return Handle; }

private:
    std::string FileName;
    int Handle = -1;
    uint8_t WriteMode = 0;
};

// A read of an FStreamRAW. The positional read completes before ReadAsync returns, so the
// operation is done when created; the pending path stays for reads that do not.
class FIOAsyncOperationRAW : public FIOAsyncOperation
{
public:
    ~FIOAsyncOperationRAW() override;

    void Poll() override;
    void Cancel() override;

private:
    friend class FStreamRAW;

    void Finish(bool succeeded, int64_t bytesTransferred)
    {
        Done = 1;
        Succeeded = succeeded ? 1 : 0;
        BytesTransferred = bytesTransferred;
        Stream = nullptr;
    }
};
