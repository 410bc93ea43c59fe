/*
 * Drives PlatformDisableSessionBusAutolaunch through each mix of a given bus address, a runtime
 * directory and what lies at its "bus" entry, then reads DBUS_SESSION_BUS_ADDRESS back. Both
 * variables are saved first and restored at the end, so later tests see the environment they
 * started with.
 */
#include "System/SessionBus.h"

#include "Core/Tests/TestDirectory.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace
{
enum class EBusFile
{
    None,
    Socket,
    RegularFile,
};

// A listening socket named "bus" in the directory, as a user session's bus has (bound by a
// relative name: a checkout's path may be longer than a socket address holds).
int MakeBusSocket(const std::string& directory)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "bus");
    char previous[4096];
    if (fd < 0 || !getcwd(previous, sizeof(previous)) || chdir(directory.c_str()) != 0)
        return -1;
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 && listen(fd, 1) == 0;
    // The previous directory is restored before the bind result is looked at, so a failed bind
    // still leaves the process where it was.
    if (chdir(previous) != 0 || !bound)
    {
        close(fd);
        return -1;
    }
    return fd;
}

// Overwrites an existing value; an empty optional removes the variable rather than setting it to
// the empty string.
void SetOrUnset(const char* name, const std::optional<std::string>& value)
{
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

// Keeps an unset variable (nullopt) apart from one set to the empty string.
std::optional<std::string> Get(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}
} // namespace

// The libraries are told there is no bus exactly where none runs: an address given, or the
// session's socket in the runtime directory, is left to them.
TEST(PlatformSessionBusTest, AutolaunchIsDisabledOnlyWhereNoBusRuns)
{
    const std::optional<std::string> savedAddress = Get("DBUS_SESSION_BUS_ADDRESS");
    const std::optional<std::string> savedRuntime = Get("XDG_RUNTIME_DIR");
    struct FCase
    {
        const char* Name;
        std::optional<std::string> Address;
        bool RuntimeDirectory;
        EBusFile Bus;
        // The variable after the call: nullopt means it stays unset, and "disabled:" means
        // autolaunch was turned off.
        std::optional<std::string> Expected;
    };
    // The two empty-address cases show that an empty value is kept only beside a session socket;
    // without one it becomes "disabled:", as an unset one does.
    const FCase cases[] = {
        {"an address given", "unix:path=/run/user/1000/bus", false, EBusFile::None, "unix:path=/run/user/1000/bus"},
        {"an address given beside a session socket", "tcp:host=localhost,port=1", true, EBusFile::Socket,
         "tcp:host=localhost,port=1"},
        {"the session's socket", std::nullopt, true, EBusFile::Socket, std::nullopt},
        {"an empty address and the session's socket", "", true, EBusFile::Socket, ""},
        {"a runtime directory without a bus", std::nullopt, true, EBusFile::None, "disabled:"},
        {"a file named bus that is no socket", std::nullopt, true, EBusFile::RegularFile, "disabled:"},
        {"an empty address", "", true, EBusFile::None, "disabled:"},
        {"no runtime directory", std::nullopt, false, EBusFile::None, "disabled:"},
    };
    for (const FCase& test : cases)
    {
        SCOPED_TRACE(test.Name);
        // Each case gets a fresh directory, so a socket or file from one case never serves the
        // next.
        FTestDirectory runtime("runtime");
        ASSERT_FALSE(runtime.Get().empty());
        int socketFd = -1;
        if (test.Bus == EBusFile::Socket)
            ASSERT_GE(socketFd = MakeBusSocket(runtime.Get()), 0);
        else if (test.Bus == EBusFile::RegularFile)
            ASSERT_TRUE(std::ofstream(runtime / "bus") << "not a socket");
        SetOrUnset("DBUS_SESSION_BUS_ADDRESS", test.Address);
        SetOrUnset("XDG_RUNTIME_DIR", test.RuntimeDirectory ? std::optional<std::string>(runtime.Get()) : std::nullopt);

        PlatformDisableSessionBusAutolaunch();

        EXPECT_EQ(Get("DBUS_SESSION_BUS_ADDRESS"), test.Expected);
        // The socket is closed only after the check, so it listens for the whole call.
        if (socketFd >= 0)
            close(socketFd);
    }
    SetOrUnset("DBUS_SESSION_BUS_ADDRESS", savedAddress);
    SetOrUnset("XDG_RUNTIME_DIR", savedRuntime);
}
