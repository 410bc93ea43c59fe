#pragma once

// A directory of a test's own, removed with everything in it when the object goes, whether the
// test passed or failed. It lies under gtest's temporary directory (TEST_TMPDIR or TMPDIR, else
// /tmp; ctest gives every test its tree's Testing/tmp), inside one directory of the test process
// that goes when the process ends.
//
// Death tests: only the process that made a directory removes it, so a forked child ending
// through exit() leaves its parent's alone. A child dies before removing what it made: the
// process directory is made before the first test runs, so that a child makes its directories
// inside its parent's, which the parent removes (a child that runs its test again from the start,
// death_test_style "threadsafe", finds it through the environment).

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

class FTestProcessDirectory
{
public:
    // Empty when it cannot be made.
    static const std::string& Get()
    {
        static FTestProcessDirectory directory;
        return directory.Path;
    }

    FTestProcessDirectory(const FTestProcessDirectory&) = delete;
    FTestProcessDirectory& operator=(const FTestProcessDirectory&) = delete;

private:
    static constexpr const char* Variable = "FWS_TEST_PROCESS_DIRECTORY";

    FTestProcessDirectory()
    {
        std::error_code ignored;
        if (const char* inherited = getenv(Variable); inherited && *inherited && std::filesystem::is_directory(inherited, ignored))
        {
            Path = inherited;
            return;
        }
        std::string pattern = testing::TempDir() + "fws-" + program_invocation_short_name + "-XXXXXX";
        if (!mkdtemp(pattern.data()))
            return;
        Path = pattern;
        Owner = getpid();
        setenv(Variable, Path.c_str(), 1);
    }
    ~FTestProcessDirectory()
    {
        if (Owner != getpid())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }

    std::string Path;
    pid_t Owner = 0;
};

class FTestProcessDirectoryEnvironment : public testing::Environment
{
public:
    void SetUp() override { FTestProcessDirectory::Get(); }
};
inline testing::Environment* const GTestProcessDirectoryEnvironment =
    testing::AddGlobalTestEnvironment(new FTestProcessDirectoryEnvironment);

class FTestDirectory
{
public:
    // The directory is named after tag, which says what it is for.
    explicit FTestDirectory(const std::string& tag = "test")
    {
        const std::string& process = FTestProcessDirectory::Get();
        if (process.empty())
            return;
        std::string pattern = process + "/" + tag + "-XXXXXX";
        if (mkdtemp(pattern.data()))
            Location = pattern;
    }
    ~FTestDirectory()
    {
        if (Location.empty() || Owner != getpid())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(Location, ignored);
    }
    FTestDirectory(const FTestDirectory&) = delete;
    FTestDirectory& operator=(const FTestDirectory&) = delete;

    // Empty when the directory cannot be made.
    const std::string& Get() const { return Location; }
    std::filesystem::path Path() const { return Location; }
    std::string operator/(const std::string& name) const { return Location + "/" + name; }

    // Writes a file below the directory (name uses '/' separators), making its parent
    // directories.
    bool Write(const std::string& name, const void* data, size_t size) const
    {
        const std::filesystem::path path = *this / name;
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(static_cast<const char*>(data), std::streamsize(size));
        return bool(file);
    }

private:
    std::string Location;
    pid_t Owner = getpid();
};
