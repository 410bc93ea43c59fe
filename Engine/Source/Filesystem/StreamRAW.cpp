#include "Filesystem/StreamRAW.h"

#include "Core/Log.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>


namespace
{
constexpr int64_t TransferLimit = int64_t(1) << 32;

// Reads until count bytes arrived, the end of the file or an error; returns the bytes
// read, or -1 when the first attempt failed.
int64_t ReadAt(int handle, void* buffer, int64_t count, int64_t offset)
{
    int64_t total = 0;
    while (total < count)
    {
        ssize_t n = pread(handle, static_cast<uint8_t*>(buffer) + total, size_t(count - total), off_t(offset + total));
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return total > 0 ? total : -1;
        }
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

int64_t WriteAt(int handle, const void* data, int64_t count, int64_t offset)
{
    int64_t total = 0;
    while (total < count)
    {
        ssize_t n = pwrite(handle, static_cast<const uint8_t*>(data) + total, size_t(count - total), off_t(offset + total));
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        if (n == 0)
            break;
        total += n;
    }
    return total;
}
} // namespace

FStreamRAW::FStreamRAW(const char* fileName, bool writeMode) : FileName(fileName ? fileName : ""), WriteMode(writeMode ? 1 : 0)
{
    if (!fileName || !*fileName)
        return;
    if (WriteMode)
    {
        Handle = open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return;
    }
    Handle = open(fileName, O_RDONLY | O_CLOEXEC);
    if (Handle < 0)
        return;
    // Only regular files are streams: a directory opens here but cannot be read.
    struct stat info;
    if (fstat(Handle, &info) != 0 || !S_ISREG(info.st_mode))
    {
        close(Handle);
        Handle = -1;
        return;
    }
    Size = int64_t(info.st_size);
}

FStreamRAW::~FStreamRAW()
{
    if (Handle >= 0)
        close(Handle);
}

int64_t FStreamRAW::Read(void* buffer, int64_t count)
{
    if (WriteMode || Handle < 0)
        return 0;
    if (count >= TransferLimit)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "ReadSize > 4GB - operation not supported !");
        return 0;
    }
    if (count <= 0)
        return 0;
    int64_t read = ReadAt(Handle, buffer, count, Position);
    if (read <= 0)
        return 0;
    Position += read;
    return read;
}

int64_t FStreamRAW::Write(const void* data, int64_t count)
{
    if (!WriteMode || Handle < 0)
        return 0;
    if (count >= TransferLimit)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "WriteSize > 4GB - operation not supported !");
        return 0;
    }
    if (count <= 0)
        return 0;
    int64_t written = WriteAt(Handle, data, count, Position);
    Position += written;
    if (Position > Size)
        Size = Position;
    return written;
}

void FStreamRAW::ReadAsync(FComPointer<FIOAsyncOperation>& out, void* buffer, int64_t count, int64_t offset)
{
    FIOAsyncOperationRAW* operation = new FIOAsyncOperationRAW();
    out.Attach(operation);

    if (count >= TransferLimit)
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "ReadSize > 4GB - operation not supported !");
    if (WriteMode || Handle < 0 || count >= TransferLimit || count < 0 || offset < 0)
    {
        operation->Finish(false, -1);
        return;
    }

    // Like an overlapped read, a read that starts at or beyond the end of the file fails.
    int64_t read = count > 0 && offset >= Size ? -1 : ReadAt(Handle, buffer, count, offset);
    if (read < 0)
        operation->Finish(false, -1);
    else
        operation->Finish(true, read);
}

FIOAsyncOperationRAW::~FIOAsyncOperationRAW()
{
    // A pending read writes into the caller's buffer until it completes.
    while (Stream && !Done)
    {
        Poll();
        if (!Done)
            sched_yield();
    }
}

void FIOAsyncOperationRAW::Poll()
{
    // Reads complete inside ReadAsync; an operation without a stream keeps its result.
    Done = 1;
    Stream = nullptr;
}

void FIOAsyncOperationRAW::Cancel()
{
    if (!Stream)
        return;
    Done = 1;
    Succeeded = 0;
    Stream = nullptr;
}
