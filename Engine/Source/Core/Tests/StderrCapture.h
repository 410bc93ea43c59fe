#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

// Redirects file descriptor 2 into a temporary file while alive; Finish returns what was
// written. A file rather than a pipe, so long lines cannot block the writer.
class FStderrCapture
{
public:
    FStderrCapture()
    {
        File = tmpfile();
        fflush(stderr);
        Saved = dup(STDERR_FILENO);
        dup2(fileno(File), STDERR_FILENO);
    }
    ~FStderrCapture() { Restore(); }

    std::string Finish()
    {
        Restore();
        std::string text;
        if (!File)
            return text;
        fseek(File, 0, SEEK_SET);
        char chunk[4096];
        size_t read;
        while ((read = fread(chunk, 1, sizeof(chunk), File)) > 0)
            text.append(chunk, read);
        fclose(File);
        File = nullptr;
        return text;
    }

private:
    void Restore()
    {
        if (Saved >= 0)
        {
            fflush(stderr);
            dup2(Saved, STDERR_FILENO);
            close(Saved);
            Saved = -1;
        }
    }

    FILE* File = nullptr;
    int Saved = -1;
};
