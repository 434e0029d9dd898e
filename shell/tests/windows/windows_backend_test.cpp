// The Windows backend's own behaviour, under Wine: the daemon's job object, the scheme's
// registration read back key by key, DPAPI, the user-data folder, the hand-over of a callback
// address to the running cockpit, and the listeners on a port.

#include "core/standard_error.hpp"
#include "helpers/process_probe.hpp"
#include "platform/data_protection.hpp"
#include "platform/listeners.hpp"
#include "platform/process.hpp"
#include "platform/windows/user_windows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <wincrypt.h>

namespace vellumcord {
namespace {

using platform::windows::handOverToRunningInstance;
using platform::windows::InstanceListener;

const std::filesystem::path windowsHelper = VELLUMCORD_WINDOWS_HELPER;
const std::filesystem::path supervisorHelper = VELLUMCORD_SUPERVISOR_HELPER;

// Runs the Windows helper to its end; its exit code.
int runHelper(std::vector<std::string> arguments)
{
    auto spawned = platform::spawnProcess({ .executable = windowsHelper.string(), .arguments = std::move(arguments) });
    EXPECT_TRUE(spawned) << spawned.error().message;
    if (!spawned)
        return -1;
    spawned.value().input.close();
    auto status = spawned.value().process->wait();
    return status ? status.value().code : -1;
}

// The cockpit is killed (or crashes): the daemon in its kill-on-close job ends with it, while the
// cockpit itself was in no job of ours (it was started as any program is).
TEST(DaemonJob, KilledCockpitTakesItsDaemonWithIt)
{
    const auto pidFile = std::filesystem::temp_directory_path() / ("vellumcord-job-" + std::to_string(testing_process::currentProcessId()));
    std::filesystem::remove(pidFile);
    auto cockpit = platform::spawnProcess(
        { .executable = windowsHelper.string(), .arguments = { "cockpit-with-daemon", pidFile.string(), supervisorHelper.string() } });
    ASSERT_TRUE(cockpit) << cockpit.error().message;
    platform::ProcessId daemon = 0;
    for (int attempt = 0; attempt < 300 && daemon == 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream(pidFile) >> daemon;
    }
    std::filesystem::remove(pidFile);
    ASSERT_NE(daemon, 0u);
    ASSERT_FALSE(testing_process::processIsGone(daemon));

    ASSERT_TRUE(cockpit.value().process->kill());
    ASSERT_TRUE(cockpit.value().process->wait());
    EXPECT_TRUE(testing_process::endsSoon(daemon)) << "the daemon outlived the killed cockpit";
}

// Reads one REG_SZ value under HKCU; nothing when the key or the value is missing.
std::optional<std::wstring> readValue(const std::wstring& key, const wchar_t* name)
{
    DWORD size = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    value.resize(size / sizeof(wchar_t) - 1);
    return value;
}

TEST(SchemeRegistration, LaysOutTheKeysForTheCurrentUser)
{
    const std::string executable = "C:\\Program Files\\Vellumcord\\vellumcord-cockpit.exe";
    const std::wstring wideExecutable = L"C:\\Program Files\\Vellumcord\\vellumcord-cockpit.exe";
    ASSERT_TRUE(platform::windows::registerUrlScheme("vellumcord", executable));
    const std::wstring root = L"Software\\Classes\\vellumcord";
    EXPECT_EQ(readValue(root, nullptr), L"URL:vellumcord protocol");
    EXPECT_EQ(readValue(root, L"URL Protocol"), L"");
    EXPECT_EQ(readValue(root + L"\\DefaultIcon", nullptr), wideExecutable + L",0");
    EXPECT_EQ(readValue(root + L"\\shell\\open\\command", nullptr), L"\"" + wideExecutable + L"\" \"%1\"");
    // Nothing else under the key: exactly these three keys and their values.
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, root.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD subkeys = 0, values = 0;
    ASSERT_EQ(::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr, nullptr),
        ERROR_SUCCESS);
    ::RegCloseKey(key);
    EXPECT_EQ(subkeys, 2u); // DefaultIcon, shell
    EXPECT_EQ(values, 2u);  // the default value, "URL Protocol"

    ASSERT_TRUE(platform::windows::unregisterUrlScheme("vellumcord"));
    EXPECT_EQ(readValue(root, nullptr), std::nullopt);
    EXPECT_TRUE(platform::windows::unregisterUrlScheme("vellumcord")) << "removing what is gone is no error";
}

TEST(SchemeRegistration, RefusesNamesThatReachOtherKeys)
{
    for (const char* scheme : { "", "vellumcord\\..\\http", "http\\shell", "1vellumcord" })
        EXPECT_FALSE(platform::windows::registerUrlScheme(scheme, "C:\\vellumcord-cockpit.exe")) << scheme;
    EXPECT_FALSE(platform::windows::registerUrlScheme("vellumcord", "C:\\a\" \"b.exe"));
}

// What the shared table cannot see: the value is DPAPI's own blob, made in the current user's scope
// with the application identifier as its entropy, so DPAPI alone opens it and a blob DPAPI made
// the same way opens through the interface.
TEST(DataProtection, AValueIsDpapisBlobWithTheApplicationAsEntropy)
{
    const std::string application = "com.vellumcord.test.dpapi";
    platform::ProtectOptions options;
    options.applicationId = application;
    platform::DataProtection protection(options);
    const std::string record = "{\"refreshToken\":\"r-\xC3\xA9-secret\"}";
    auto value = protection.protect(record);
    ASSERT_TRUE(value) << value.error().message;
    EXPECT_EQ(protection.keySource(), platform::KeySource::UserProfile);

    const std::string encoded = value.value().substr(3);
    DWORD size = 0;
    ASSERT_TRUE(
        ::CryptStringToBinaryA(encoded.c_str(), static_cast<DWORD>(encoded.size()), CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr));
    std::vector<BYTE> blob(size);
    ASSERT_TRUE(::CryptStringToBinaryA(
        encoded.c_str(), static_cast<DWORD>(encoded.size()), CRYPT_STRING_BASE64, blob.data(), &size, nullptr, nullptr));
    // DPAPI's blob, version 1. (Its provider's GUID follows: Windows' is
    // df9d8cd0-1501-11d1-8c7a-00c04fc297eb, Wine's reads "Wine Crypt32 ok".)
    ASSERT_GE(blob.size(), 20u);
    EXPECT_EQ(std::vector<BYTE>(blob.begin(), blob.begin() + 4), (std::vector<BYTE> { 1, 0, 0, 0 }));

    auto open = [&](const std::string* entropyText) -> std::optional<std::string> {
        DATA_BLOB input { static_cast<DWORD>(blob.size()), blob.data() };
        DATA_BLOB entropy { entropyText ? static_cast<DWORD>(entropyText->size()) : 0,
            entropyText ? reinterpret_cast<BYTE*>(const_cast<char*>(entropyText->data())) : nullptr };
        DATA_BLOB output {};
        if (!::CryptUnprotectData(&input, nullptr, entropyText ? &entropy : nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output))
            return std::nullopt;
        std::string text(reinterpret_cast<const char*>(output.pbData), output.cbData);
        ::LocalFree(output.pbData);
        return text;
    };
    EXPECT_EQ(open(&application), record);
    EXPECT_EQ(open(nullptr), std::nullopt) << "no entropy";
    const std::string release = "com.vellumcord.cockpit";
    EXPECT_EQ(open(&release), std::nullopt) << "another application's entropy";

    // A blob made by DPAPI directly, for this user with the application as entropy.
    const std::string direct = "made by DPAPI itself";
    DATA_BLOB input { static_cast<DWORD>(direct.size()), reinterpret_cast<BYTE*>(const_cast<char*>(direct.data())) };
    DATA_BLOB entropy { static_cast<DWORD>(application.size()), reinterpret_cast<BYTE*>(const_cast<char*>(application.data())) };
    DATA_BLOB output {};
    ASSERT_TRUE(::CryptProtectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output));
    DWORD length = 0;
    ASSERT_TRUE(::CryptBinaryToStringA(output.pbData, output.cbData, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &length));
    std::string text(length, '\0');
    ASSERT_TRUE(::CryptBinaryToStringA(output.pbData, output.cbData, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, text.data(), &length));
    text.resize(length);
    ::LocalFree(output.pbData);
    auto opened = protection.unprotect("v1:" + text);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened.value(), direct);
}

TEST(UserData, LivesInTheUsersLocalApplicationData)
{
    auto directory = platform::windows::userDataDirectory("com.example.vellumcord");
    ASSERT_TRUE(directory) << directory.error().message;
    const std::filesystem::path path = directory.value();
    EXPECT_TRUE(path.is_absolute()) << directory.value();
    EXPECT_EQ(path.filename(), "com.example.vellumcord");
    EXPECT_TRUE(std::filesystem::is_directory(path.parent_path())) << directory.value();
    EXPECT_EQ(path.parent_path().filename(), "Local") << directory.value();
    for (const char* refused : { "", "..", "a\\b", "a/b", "c:" })
        EXPECT_FALSE(platform::windows::userDataDirectory(refused)) << refused;
}

// The addresses the running cockpit received, in order.
class Received {
public:
    std::function<void(std::string)> sink()
    {
        return [this](std::string address) {
            std::lock_guard lock(m_mutex);
            m_addresses.push_back(std::move(address));
            m_changed.notify_all();
        };
    }
    std::vector<std::string> waitFor(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_addresses.size() >= count; });
        return m_addresses;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_addresses;
};

TEST(SecondInstance, HandsItsAddressToTheRunningCockpitAndExitsZero)
{
    const std::string id = "com.example.vellumcord-test-" + std::to_string(testing_process::currentProcessId());
    const std::string first = "vellumcord://auth/callback?code=abc&state=xyz";
    const std::string second = "vellumcord://auth/callback?code=" + std::string(2000, 'c');
    // No cockpit runs yet: the second start opens its own window.
    EXPECT_EQ(runHelper({ "hand-over", id, first }), 1);

    Received received;
    auto listener = InstanceListener::listen(id, received.sink());
    ASSERT_TRUE(listener) << listener.error().message;
    // Only one cockpit listens under the name.
    EXPECT_FALSE(InstanceListener::listen(id, [](std::string) {}));

    EXPECT_EQ(runHelper({ "hand-over", id, first }), 0);
    EXPECT_EQ(runHelper({ "hand-over", id, second }), 0);
    EXPECT_EQ(received.waitFor(2), (std::vector<std::string> { first, second }));

    // Too long an address is refused before it is sent.
    EXPECT_EQ(runHelper({ "hand-over", id, std::string(platform::windows::longestHandedOverAddress + 1, 'x') }), 2);
    listener.value().reset();
    EXPECT_EQ(runHelper({ "hand-over", id, first }), 1) << "the listener's pipe outlived it";
}

bool runsUnderWine()
{
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

TEST(PortOwner, NamesTheProcessListeningOnLoopback)
{
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    SOCKET listening = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(listening, INVALID_SOCKET);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 1), 0);
    int length = sizeof address;
    ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint16_t port = ::ntohs(address.sin_port);

    const auto listeners = platform::loopbackListeners(port);
    ASSERT_EQ(listeners.size(), 1u) << "no single listener found on port " << port;
    // Wine 8 lists the listener but does not know which process owns a socket (it reports 0):
    // there only the row is proven; Windows names our own process, which then holds it.
    if (!runsUnderWine()) {
        EXPECT_EQ(listeners[0], ::GetCurrentProcessId());
        EXPECT_TRUE(platform::socketsOfProcess(static_cast<int>(::GetCurrentProcessId())).contains(listeners[0]));
        EXPECT_NE(platform::socketHolder(listeners[0]), std::nullopt);
    }

    ::closesocket(listening);
    EXPECT_TRUE(platform::loopbackListeners(port).empty());
    ::WSACleanup();
}

// The cockpit's standard-error handle captured: its own stray writes and a child that inherited the
// handle come out prefixed on the original standard error; a child started with inherited streams
// (a relaunched cockpit) writes to the original directly. Ending the capture puts the original back.
TEST(StandardErrorCapture, PrefixesEveryLineWrittenToTheStandardErrorHandle)
{
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    std::string text;
    std::thread reader([&] {
        char buffer[64 * 1024];
        DWORD count = 0;
        while (::ReadFile(readEnd, buffer, sizeof buffer, &count, nullptr) && count > 0)
            text.append(buffer, count);
    });
    const HANDLE saved = ::GetStdHandle(STD_ERROR_HANDLE);
    ASSERT_TRUE(::SetStdHandle(STD_ERROR_HANDLE, writeEnd));
    const NativeHandle savedTarget = standardErrorWriter().retarget(writeEnd);
    {
        auto capture = platform::StandardErrorCapture::start();
        ASSERT_TRUE(capture) << capture.error().message;
        const HANDLE captured = ::GetStdHandle(STD_ERROR_HANDLE);
        ASSERT_NE(captured, writeEnd);
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(captured, "stray\n", 6, &written, nullptr));
        writeCockpitLine("own line");

        // A child that inherited the captured handle, as any program started with the process's
        // own standard handles does.
        std::wstring commandLine = L"\"" + supervisorHelper.wstring() + L"\" write-stderr-hex 66726f6d2061206368696c640a";
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = captured;
        PROCESS_INFORMATION child {};
        ASSERT_TRUE(::CreateProcessW(supervisorHelper.wstring().c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
            nullptr, nullptr, &startup, &child));
        ::WaitForSingleObject(child.hProcess, INFINITE);
        DWORD childExit = 1;
        ::GetExitCodeProcess(child.hProcess, &childExit);
        ::CloseHandle(child.hThread);
        ::CloseHandle(child.hProcess);
        EXPECT_EQ(childExit, 0u);

        auto relaunched = platform::spawnProcess({
            .executable = supervisorHelper.string(),
            .arguments = { "write-stderr-hex", "72656c61756e636865640a" },
            .streams = platform::StandardStreams::Inherited,
        });
        ASSERT_TRUE(relaunched) << relaunched.error().message;
        ASSERT_TRUE(relaunched.value().process->wait());
        ASSERT_TRUE(::WriteFile(captured, "last words", 10, &written, nullptr));
    }
    // The slot holds a copy of the original now, and the writer writes there.
    const HANDLE restored = ::GetStdHandle(STD_ERROR_HANDLE);
    EXPECT_EQ(standardErrorWriter().target(), restored);
    DWORD afterWritten = 0;
    EXPECT_TRUE(::WriteFile(restored, "after\n", 6, &afterWritten, nullptr));
    ::SetStdHandle(STD_ERROR_HANDLE, saved);
    standardErrorWriter().retarget(savedTarget);
    ::CloseHandle(restored);
    ::CloseHandle(writeEnd);
    reader.join();
    ::CloseHandle(readEnd);

    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
        (std::vector<std::string> {
            "[cockpit] from a child\n",
            "[cockpit] last words\n",
            "[cockpit] own line\n",
            "[cockpit] stray\n",
            "after\n",
            "relaunched\n",
        }));
}

}
}
