// The single-instance pipe: the running cockpit takes the callback addresses a second start hands
// over, from the current user alone.

#include "user_windows.hpp"

#include "last_error.hpp"
#include "wide_text.hpp"

// windows.h before the headers that build on it.
#include <windows.h>

#include <sddl.h>

#include <array>
#include <vector>

namespace vellumcord::platform::windows {

namespace {

// The current user's SID, as the process token names it.
class CurrentUser {
public:
    static Result<CurrentUser> read()
    {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
            return lastError("OpenProcessToken");
        OwnedHandle owned(token);
        return ofToken(token);
    }

    static Result<CurrentUser> ofToken(HANDLE token)
    {
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        CurrentUser user;
        user.m_buffer.resize(size);
        if (size == 0 || !::GetTokenInformation(token, TokenUser, user.m_buffer.data(), size, &size))
            return lastError("GetTokenInformation");
        return user;
    }

    PSID sid() const { return reinterpret_cast<const TOKEN_USER*>(m_buffer.data())->User.Sid; }

    Result<std::wstring> sidText() const
    {
        wchar_t* text = nullptr;
        if (!::ConvertSidToStringSidW(sid(), &text))
            return lastError("ConvertSidToStringSidW");
        std::wstring copy(text);
        ::LocalFree(text);
        return copy;
    }

private:
    std::vector<unsigned char> m_buffer;
};

// The current user's SID as text ("S-1-5-21-…").
Result<std::wstring> currentUserSid()
{
    auto user = CurrentUser::read();
    if (!user)
        return std::unexpected(user.error());
    return user.value().sidText();
}

// Whether the process at the other end of a connected pipe runs as `user`.
Result<bool> serverRunsAs(HANDLE pipe, const CurrentUser& user)
{
    ULONG serverId = 0;
    if (!::GetNamedPipeServerProcessId(pipe, &serverId))
        return lastError("GetNamedPipeServerProcessId");
    OwnedHandle server(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverId));
    if (!server.isOpen())
        return lastError("OpenProcess");
    HANDLE token = nullptr;
    if (!::OpenProcessToken(server.get(), TOKEN_QUERY, &token))
        return lastError("OpenProcessToken");
    OwnedHandle ownedToken(token);
    auto owner = CurrentUser::ofToken(token);
    if (!owner)
        return std::unexpected(owner.error());
    return ::EqualSid(owner.value().sid(), user.sid()) != FALSE;
}

// Waits for an overlapped operation on `handle`, or for `stop`, or for `timeout`; cancels it unless
// it completed. The bytes it moved, or nothing when it was cancelled or failed.
std::optional<DWORD> settle(HANDLE handle, OVERLAPPED& operation, HANDLE stop, DWORD timeout)
{
    const HANDLE waited[] = { operation.hEvent, stop };
    const DWORD which = ::WaitForMultipleObjects(2, waited, FALSE, timeout);
    if (which != WAIT_OBJECT_0)
        ::CancelIoEx(handle, &operation);
    DWORD moved = 0;
    if (!::GetOverlappedResult(handle, &operation, &moved, TRUE))
        return std::nullopt;
    return moved;
}

}

Result<std::wstring> instancePipeName(std::string_view applicationId)
{
    std::wstring wideId;
    if (applicationId.empty() || applicationId.find('\\') != std::string_view::npos || !toWide(applicationId, wideId))
        return failedCall("instancePipeName", ERROR_INVALID_NAME);
    auto sid = currentUserSid();
    if (!sid)
        return std::unexpected(sid.error());
    return L"\\\\.\\pipe\\" + wideId + L"-" + sid.value();
}

Result<std::unique_ptr<InstanceListener>> InstanceListener::listen(
    std::string_view applicationId, std::function<void(std::string)> onAddress)
{
    auto name = instancePipeName(applicationId);
    if (!name)
        return std::unexpected(name.error());
    auto sid = currentUserSid();
    if (!sid)
        return std::unexpected(sid.error());
    // Only the current user may open the pipe: a protected DACL with one entry.
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid.value() + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return lastError("ConvertStringSecurityDescriptorToSecurityDescriptorW");
    SECURITY_ATTRIBUTES attributes { sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE };
    // The first instance of the name, or none: a pipe someone made first under our name is not ours.
    HANDLE pipe = ::CreateNamedPipeW(name.value().c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, longestHandedOverAddress, 0, &attributes);
    const DWORD error = ::GetLastError();
    ::LocalFree(descriptor);
    if (pipe == INVALID_HANDLE_VALUE)
        return failedCall("CreateNamedPipeW", static_cast<int>(error));
    OwnedHandle owned(pipe);
    OwnedHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop.isOpen())
        return lastError("CreateEventW");
    return std::make_unique<InstanceListener>(std::move(owned), std::move(name.value()), std::move(stop), std::move(onAddress));
}

InstanceListener::InstanceListener(OwnedHandle firstPipe, std::wstring name, OwnedHandle stop, std::function<void(std::string)> onAddress)
    : m_name(std::move(name))
    , m_stop(std::move(stop))
    , m_onAddress(std::move(onAddress))
    , m_thread(&InstanceListener::serve, this, std::move(firstPipe))
{
}

InstanceListener::~InstanceListener()
{
    ::SetEvent(m_stop.get());
    m_thread.join();
}

void InstanceListener::serve(OwnedHandle pipe)
{
    // A client that connects and then says nothing is dropped after this long.
    constexpr DWORD clientTimeout = 5000;
    OwnedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.isOpen())
        return;
    while (::WaitForSingleObject(m_stop.get(), 0) != WAIT_OBJECT_0) {
        OVERLAPPED connect {};
        connect.hEvent = event.get();
        ::ResetEvent(event.get());
        if (!::ConnectNamedPipe(pipe.get(), &connect)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_IO_PENDING) {
                if (!settle(pipe.get(), connect, m_stop.get(), INFINITE))
                    continue;
            } else if (error != ERROR_PIPE_CONNECTED) {
                return;
            }
        }
        // One address per connection, to the client's end of stream.
        std::string address;
        std::array<char, 1024> buffer;
        bool tooLong = false;
        for (;;) {
            OVERLAPPED read {};
            read.hEvent = event.get();
            ::ResetEvent(event.get());
            if (!::ReadFile(pipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &read)
                && ::GetLastError() != ERROR_IO_PENDING)
                break;
            auto count = settle(pipe.get(), read, m_stop.get(), clientTimeout);
            if (!count || *count == 0)
                break;
            address.append(buffer.data(), *count);
            if (address.size() > longestHandedOverAddress) {
                tooLong = true;
                break;
            }
        }
        ::DisconnectNamedPipe(pipe.get());
        if (!tooLong && !address.empty())
            m_onAddress(std::move(address));
    }
}

Result<bool> handOverToRunningInstance(std::string_view applicationId, std::string_view address)
{
    if (address.empty() || address.size() > longestHandedOverAddress)
        return failedCall("handOverToRunningInstance", ERROR_INVALID_PARAMETER);
    auto name = instancePipeName(applicationId);
    if (!name)
        return std::unexpected(name.error());
    auto user = CurrentUser::read();
    if (!user)
        return std::unexpected(user.error());

    OwnedHandle pipe;
    for (int attempt = 0; attempt < 10 && !pipe.isOpen(); ++attempt) {
        // Identification only: the server may learn who we are, never act as us.
        HANDLE opened = ::CreateFileW(
            name.value().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (opened != INVALID_HANDLE_VALUE) {
            pipe = OwnedHandle(opened);
            break;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return false;
        // The running cockpit is busy with another start's address: wait for it.
        if (error != ERROR_PIPE_BUSY)
            return failedCall("CreateFileW", static_cast<int>(error));
        ::WaitNamedPipeW(name.value().c_str(), 1000);
    }
    if (!pipe.isOpen())
        return failedCall("CreateFileW", ERROR_PIPE_BUSY);
    // A callback address may carry a sign-in code: it goes to a cockpit of this user only.
    auto sameUser = serverRunsAs(pipe.get(), user.value());
    if (!sameUser)
        return std::unexpected(sameUser.error());
    if (!sameUser.value())
        return failedCall("handOverToRunningInstance", ERROR_ACCESS_DENIED);
    if (!writeAll(pipe.get(), address))
        return lastError("WriteFile");
    // Returns once the running cockpit has read everything.
    ::FlushFileBuffers(pipe.get());
    return true;
}

}
