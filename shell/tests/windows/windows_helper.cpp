// A stand-in for a second cockpit and for a cockpit with its daemon, for the Windows backend's
// tests. The first argument picks what it does:
//
//   hand-over APPLICATION-ID ADDRESS   hands ADDRESS to the running cockpit: exits 0 when one took
//                                      it, 1 when none runs, 2 on any failure (written to stderr)
//   cockpit-with-daemon FILE HELPER    launches HELPER "hang" as the daemon, the way the cockpit
//                                      does (launchDaemon), writes its process id to FILE, then
//                                      sleeps until killed

#include "daemon/supervisor.hpp"
#include "platform/windows/user_windows.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <windows.h>

#include <shellapi.h>

namespace {

std::vector<std::string> utf8Arguments()
{
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
        if (length > 1)
            ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), length, nullptr, nullptr);
        arguments.push_back(std::move(text));
    }
    ::LocalFree(wide);
    return arguments;
}

}

int main()
{
    using namespace vellumcord;
    const auto args = utf8Arguments();
    if (args.size() == 4 && args[1] == "hand-over") {
        auto handed = platform::windows::handOverToRunningInstance(args[2], args[3]);
        if (!handed) {
            std::fprintf(stderr, "%s: %s\n", handed.error().call.c_str(), handed.error().message.c_str());
            return 2;
        }
        return handed.value() ? 0 : 1;
    }
    if (args.size() == 4 && args[1] == "cockpit-with-daemon") {
        static DaemonChild child;
        const std::filesystem::path helper = args[3];
        DaemonLaunch launch;
        launch.ownExecutablePath = [helper] { return Result<std::string>((helper.parent_path() / "vellumcord-cockpit.exe").string()); };
        launch.programName = helper.filename().string();
        launch.arguments = { "hang" };
        launch.sink = [](std::string_view) {};
        launchDaemon(child, launch);
        auto handle = child.take();
        if (!handle)
            return 2;
        const std::string pid = std::to_string(handle->process->pid());
        child.store(std::move(*handle));
        const std::string temporary = args[2] + ".tmp";
        std::FILE* out = std::fopen(temporary.c_str(), "wb");
        if (!out || std::fputs(pid.c_str(), out) < 0 || std::fclose(out) != 0 || std::rename(temporary.c_str(), args[2].c_str()) != 0)
            return 2;
        for (;;)
            ::Sleep(INFINITE);
    }
    return 2;
}
