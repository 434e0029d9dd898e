// Child processes on Windows: the system calls behind platform/process.hpp (CreateProcessW, named
// pipes read overlapped, job objects); process_shared.cpp holds what both systems share.

#include "platform/process_backend.hpp"

#include "core/standard_error.hpp"
#include "last_error.hpp"
#include "wide_text.hpp"

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>
#include <windows.h>

namespace vellumcord::platform {

using windows::lastError;
using windows::toUtf8;
using windows::toWide;

namespace {

// One event per overlapped operation, closed on every path.
struct Overlapped {
    Overlapped() { operation.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped()
    {
        if (operation.hEvent)
            ::CloseHandle(operation.hEvent);
    }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;

    OVERLAPPED operation {};
};

DWORD readSize(std::span<char> buffer)
{
    return static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
}

}

void OwnedHandle::close()
{
    if (m_handle != noNativeHandle)
        ::CloseHandle(std::exchange(m_handle, noNativeHandle));
}

// The parent's ends of a child's output pipes are opened for overlapped reads (so that a read can
// be cancelled when reading stops); a read here simply waits for its own completion.
Result<std::size_t> OwnedHandle::read(std::span<char> buffer) const
{
    Overlapped overlapped;
    if (!overlapped.operation.hEvent)
        return lastError("CreateEventW");
    DWORD count = 0;
    if (!::ReadFile(m_handle, buffer.data(), readSize(buffer), nullptr, &overlapped.operation)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
            return std::size_t { 0 };
        if (error != ERROR_IO_PENDING)
            return failedCall("ReadFile", static_cast<int>(error));
    }
    if (!::GetOverlappedResult(m_handle, &overlapped.operation, &count, TRUE)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
            return std::size_t { 0 };
        return failedCall("ReadFile", static_cast<int>(error));
    }
    return std::size_t { count };
}

bool OwnedHandle::readable() const
{
    DWORD available = 0;
    // A pipe whose writers are all gone fails here: a read returns end of stream at once.
    if (!::PeekNamedPipe(m_handle, nullptr, 0, nullptr, &available, nullptr))
        return true;
    return available > 0;
}

Result<std::optional<std::size_t>> readUnlessStopped(const OwnedHandle& pipe, std::span<char> buffer, const StopSignal& stop)
{
    // Once stopped, no new read starts: what is left is drained by the caller, within its bound.
    if (::WaitForSingleObject(stop.watched().get(), 0) == WAIT_OBJECT_0)
        return std::optional<std::size_t> {};
    Overlapped overlapped;
    if (!overlapped.operation.hEvent)
        return lastError("CreateEventW");
    if (!::ReadFile(pipe.get(), buffer.data(), readSize(buffer), nullptr, &overlapped.operation)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
            return std::optional<std::size_t> { 0 };
        if (error != ERROR_IO_PENDING)
            return failedCall("ReadFile", static_cast<int>(error));
        const HANDLE waited[] = { overlapped.operation.hEvent, stop.watched().get() };
        const DWORD which = ::WaitForMultipleObjects(2, waited, FALSE, INFINITE);
        if (which == WAIT_FAILED)
            return lastError("WaitForMultipleObjects");
        if (which == WAIT_OBJECT_0 + 1)
            ::CancelIoEx(pipe.get(), &overlapped.operation);
    }
    // After a cancel this still waits for the read to settle: it may have completed with bytes first.
    DWORD count = 0;
    if (!::GetOverlappedResult(pipe.get(), &overlapped.operation, &count, TRUE)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_OPERATION_ABORTED)
            return std::optional<std::size_t> {};
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
            return std::optional<std::size_t> { 0 };
        return failedCall("ReadFile", static_cast<int>(error));
    }
    return std::optional<std::size_t> { count };
}

// A child on Windows: its process id, and its process handle, open for the object's whole life, so
// that the id stays the child's own and a second waiter never sees a closed handle.
struct NativeChild {
    DWORD id;
    OwnedHandle process;
    // The child's job object (ProcessGroup::Own), else not open.
    OwnedHandle job;
    // Set by kill(): an exit code of killedExitCode is then its doing, not the child's own.
    bool killed { false };
};

void NativeChildDeleter::operator()(NativeChild* child) const
{
    delete child;
}

namespace backend {

Status kill(NativeChild& child, ProcessGroup group)
{
    child.killed = true;
    const bool ended = group == ProcessGroup::Own && child.job.isOpen() ? ::TerminateJobObject(child.job.get(), killedExitCode)
                                                                        : ::TerminateProcess(child.process.get(), killedExitCode);
    if (!ended)
        return lastError(group == ProcessGroup::Own ? "TerminateJobObject" : "TerminateProcess");
    return Done {};
}

Error killedAfterReaping()
{
    return Error::fromCall("TerminateProcess", ERROR_INVALID_HANDLE);
}

Status waitUntilEnded(const NativeChild& child)
{
    if (::WaitForSingleObject(child.process.get(), INFINITE) == WAIT_OBJECT_0)
        return Done {};
    const DWORD error = ::GetLastError();
    return failedCall("WaitForSingleObject", static_cast<int>(error ? error : ERROR_INVALID_HANDLE));
}

bool hasEnded(const NativeChild& child)
{
    return ::WaitForSingleObject(child.process.get(), 0) == WAIT_OBJECT_0;
}

void endGroup(NativeChild& child)
{
    if (child.job.isOpen())
        (void)::TerminateJobObject(child.job.get(), killedExitCode);
}

Result<ExitStatus> reap(NativeChild& child)
{
    DWORD code = 0;
    if (!::GetExitCodeProcess(child.process.get(), &code))
        return lastError("GetExitCodeProcess");
    ExitStatus exit;
    exit.code = static_cast<int>(code);
    exit.signalled = child.killed && exit.code == killedExitCode;
    return exit;
}

}

namespace {

using backend::Pipe;

SECURITY_ATTRIBUTES inheritable()
{
    return SECURITY_ATTRIBUTES { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
}

}

// A pipe the child writes to: the parent's read end is overlapped (a read can be cancelled),
// the child's write end is an ordinary, inheritable handle. An anonymous pipe cannot be
// overlapped, so this is a named pipe with a name used once, open to this one client.
Result<Pipe> backend::makeOutputPipe()
{
    static std::atomic<unsigned long> serial { 0 };
    const std::wstring name = L"\\\\.\\pipe\\vellumcord-output-" + std::to_wstring(::GetCurrentProcessId()) + L"-"
        + std::to_wstring(serial.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
    HANDLE read = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64 * 1024, 64 * 1024, 0, nullptr);
    if (read == INVALID_HANDLE_VALUE)
        return lastError("CreateNamedPipeW");
    Pipe pipe { OwnedHandle(read), OwnedHandle() };
    SECURITY_ATTRIBUTES attributes = inheritable();
    HANDLE write = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (write == INVALID_HANDLE_VALUE)
        return lastError("CreateFileW");
    pipe.write = OwnedHandle(write);
    return pipe;
}

// The child's standard input: the cockpit never writes to it, so an anonymous pipe serves.
Result<Pipe> backend::makeInputPipe()
{
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, nullptr, 0))
        return lastError("CreatePipe");
    Pipe pipe { OwnedHandle(read), OwnedHandle(write) };
    if (!::SetHandleInformation(read, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return lastError("SetHandleInformation");
    return pipe;
}

namespace {

// An inheritable copy of one of our own handles, for a child that shares our standard streams.
OwnedHandle inheritableCopy(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return {};
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return {};
    return OwnedHandle(copy);
}

// The command line as the child's C runtime (and CommandLineToArgvW) splits it again: an argument
// with blanks or quotes is quoted, backslashes doubled only where they precede a quote.
void appendQuoted(std::wstring& line, const std::wstring& argument)
{
    if (!line.empty())
        line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    for (auto it = argument.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\')
            ++it, ++backslashes;
        if (it == argument.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        line += *it;
    }
    line += L'"';
}

// The attribute list that limits what the child inherits to the handles named in it.
class InheritedHandles {
public:
    explicit InheritedHandles(std::vector<HANDLE> handles)
        : m_handles(std::move(handles))
    {
    }
    ~InheritedHandles()
    {
        if (m_list) {
            ::DeleteProcThreadAttributeList(m_list);
            ::HeapFree(::GetProcessHeap(), 0, m_list);
        }
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    Result<LPPROC_THREAD_ATTRIBUTE_LIST> list()
    {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(::HeapAlloc(::GetProcessHeap(), 0, size));
        if (!m_list)
            return failedCall("HeapAlloc", ERROR_NOT_ENOUGH_MEMORY);
        if (!::InitializeProcThreadAttributeList(m_list, 1, 0, &size)) {
            auto error = lastError("InitializeProcThreadAttributeList");
            ::HeapFree(::GetProcessHeap(), 0, m_list);
            m_list = nullptr;
            return error;
        }
        if (!::UpdateProcThreadAttribute(
                m_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, m_handles.data(), m_handles.size() * sizeof(HANDLE), nullptr, nullptr))
            return lastError("UpdateProcThreadAttribute");
        return m_list;
    }

private:
    std::vector<HANDLE> m_handles;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list { nullptr };
};

// A job object that ends every process in it when its last handle closes: when the child is
// reaped, and when the cockpit itself dies, however it dies.
Result<OwnedHandle> makeKillOnCloseJob()
{
    OwnedHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job.isOpen())
        return lastError("CreateJobObjectW");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return lastError("SetInformationJobObject");
    return job;
}

}

namespace {

bool sameNameIgnoringCase(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The parent's environment block with `set` put over it (names compare without letter case, as
// Windows compares them): "NAME=value" entries, each ended by a zero, the block by one more.
Result<std::wstring> environmentBlock(const std::vector<std::pair<std::wstring, std::wstring>>& set)
{
    std::wstring block;
    if (wchar_t* strings = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1) {
            const std::wstring_view text(entry);
            // Entries such as "=C:=C:\" name a drive's folder: their name starts after the first "=".
            const auto equals = text.find(L'=', 1);
            const auto name = text.substr(0, equals);
            bool replaced = false;
            for (const auto& [setName, value] : set)
                replaced = replaced || sameNameIgnoringCase(setName, name);
            if (!replaced)
                block.append(text).push_back(L'\0');
        }
        ::FreeEnvironmentStringsW(strings);
    } else {
        return lastError("GetEnvironmentStringsW");
    }
    for (const auto& [name, value] : set)
        block.append(name).append(L"=").append(value).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

}

Result<OwnedHandle> pipeHolding(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() > 4096)
        return failedCall("WriteFile", ERROR_INSUFFICIENT_BUFFER);
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, nullptr, 4096))
        return lastError("CreatePipe");
    OwnedHandle reader(read);
    OwnedHandle writer(write);
    std::size_t written = 0;
    while (written < bytes.size()) {
        DWORD count = 0;
        if (!::WriteFile(writer.get(), bytes.data() + written, static_cast<DWORD>(bytes.size() - written), &count, nullptr))
            return lastError("WriteFile");
        written += count;
    }
    return reader;
}

Result<SpawnedProcess> spawnProcess(const SpawnOptions& options)
{
    std::wstring application;
    std::wstring commandLine;
    {
        std::wstring wide;
        if (!toWide(options.executable, application))
            return failedCall("CreateProcessW", ERROR_NO_UNICODE_TRANSLATION);
        appendQuoted(commandLine, application);
        for (const auto& argument : options.arguments) {
            if (!toWide(argument, wide))
                return failedCall("CreateProcessW", ERROR_NO_UNICODE_TRANSLATION);
            appendQuoted(commandLine, wide);
        }
    }

    SpawnedProcess spawned;
    ChildStreams child;
    STARTUPINFOEXW startup {};
    startup.StartupInfo.cb = sizeof startup;
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;

    if (options.streams == StandardStreams::Piped) {
        auto piped = pipeStandardStreams(spawned);
        if (!piped)
            return std::unexpected(piped.error());
        child = std::move(piped.value());
        // The daemon runs without a console window of its own.
        flags |= CREATE_NO_WINDOW;
    } else {
        // A new cockpit writes its lines to the standard error we were given.
        child.input = inheritableCopy(::GetStdHandle(STD_INPUT_HANDLE));
        child.output = inheritableCopy(::GetStdHandle(STD_OUTPUT_HANDLE));
        child.error = inheritableCopy(standardErrorWriter().target());
    }

    std::vector<HANDLE> inherited;
    for (const auto* handle : { &child.input, &child.output, &child.error })
        if (handle->isOpen())
            inherited.push_back(handle->get());
    const bool standardHandles = !inherited.empty();
    // An inheritable copy of the extra handle: the child has it under the same value.
    OwnedHandle extra;
    std::vector<std::pair<std::wstring, std::wstring>> variables;
    for (const auto& variable : options.environment) {
        std::wstring name, value;
        if (!toWide(variable.name, name) || !toWide(variable.value, value))
            return failedCall("CreateProcessW", ERROR_NO_UNICODE_TRANSLATION);
        variables.emplace_back(std::move(name), std::move(value));
    }
    if (options.inherited) {
        HANDLE copy = nullptr;
        if (!::DuplicateHandle(
                ::GetCurrentProcess(), options.inherited->handle, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
            return lastError("DuplicateHandle");
        extra = OwnedHandle(copy);
        inherited.push_back(extra.get());
        std::wstring name;
        if (!toWide(options.inherited->variable, name))
            return failedCall("CreateProcessW", ERROR_NO_UNICODE_TRANSLATION);
        variables.emplace_back(std::move(name), std::to_wstring(reinterpret_cast<std::uintptr_t>(extra.get())));
    }
    std::wstring environment;
    if (!variables.empty()) {
        auto block = environmentBlock(variables);
        if (!block)
            return std::unexpected(block.error());
        environment = std::move(block.value());
    }
    InheritedHandles inheritance(inherited);
    if (!inherited.empty()) {
        if (standardHandles) {
            startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
            startup.StartupInfo.hStdInput = child.input.get();
            startup.StartupInfo.hStdOutput = child.output.get();
            startup.StartupInfo.hStdError = child.error.get();
        }
        // Only these handles reach the child, whatever else is inheritable in this process.
        auto list = inheritance.list();
        if (!list)
            return std::unexpected(list.error());
        startup.lpAttributeList = list.value();
    }

    OwnedHandle job;
    if (options.group == ProcessGroup::Own) {
        auto made = makeKillOnCloseJob();
        if (!made)
            return std::unexpected(made.error());
        job = std::move(made.value());
        // Into the job before its first instruction, so that everything it starts is in it too.
        flags |= CREATE_SUSPENDED;
    }

    PROCESS_INFORMATION started {};
    if (!::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE, flags,
            environment.empty() ? nullptr : environment.data(), nullptr, &startup.StartupInfo, &started))
        return lastError("CreateProcessW");
    OwnedHandle thread(started.hThread);
    OwnedNativeChild native(new NativeChild { .id = started.dwProcessId, .process = OwnedHandle(started.hProcess), .job = {} });
    if (job.isOpen()) {
        if (!::AssignProcessToJobObject(job.get(), native->process.get())) {
            auto error = lastError("AssignProcessToJobObject");
            ::TerminateProcess(native->process.get(), killedExitCode);
            ::WaitForSingleObject(native->process.get(), INFINITE);
            return error;
        }
        native->job = std::move(job);
        ::ResumeThread(thread.get());
    }
    // The child's ends close here, so the parent sees end of stream once the child (and anything
    // that inherited its streams) is gone.
    spawned.process = std::make_shared<ChildProcess>(started.dwProcessId, std::move(native), options.group);
    return spawned;
}

Result<std::shared_ptr<StopSignal>> StopSignal::create()
{
    OwnedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.isOpen())
        return lastError("CreateEventW");
    return std::make_shared<StopSignal>(std::move(event), OwnedHandle());
}

void StopSignal::request()
{
    // A manual-reset event stays set: every read started later is stopped too.
    ::SetEvent(m_watched.get());
}

std::optional<std::string> programBeside(std::string_view executable, std::string_view name)
{
    // Either separator may end a folder's name on Windows.
    const auto slash = executable.find_last_of("\\/");
    if (slash == std::string_view::npos)
        return std::nullopt;
    std::string path(executable.substr(0, slash + 1));
    path += name;
    // Windows starts only a file named with its extension.
    std::string extension = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
    for (auto& letter : extension)
        letter = static_cast<char>(letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter);
    if (extension != ".exe")
        path += ".exe";
    return path;
}

Result<std::string> currentExecutablePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return lastError("GetModuleFileNameW");
        if (length < path.size()) {
            path.resize(length);
            return toUtf8(path);
        }
        path.resize(path.size() * 2);
    }
}

namespace {

Result<OwnedHandle> copyOf(HANDLE handle, bool inheritable)
{
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(
            ::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, inheritable ? TRUE : FALSE, DUPLICATE_SAME_ACCESS))
        return lastError("DuplicateHandle");
    return OwnedHandle(copy);
}

}

// The process's standard-error handle (what GetStdHandle answers, what a child started with
// inherited handles gets) becomes the write end of a pipe; the writer writes to a copy of the
// original. The C runtime's descriptor 2 keeps the handle it was given at start-up.
Result<std::unique_ptr<StandardErrorCapture>> StandardErrorCapture::start()
{
    const HANDLE current = ::GetStdHandle(STD_ERROR_HANDLE);
    if (current == nullptr || current == INVALID_HANDLE_VALUE)
        return failedCall("GetStdHandle", ERROR_INVALID_HANDLE);
    auto original = copyOf(current, false);
    if (!original)
        return std::unexpected(original.error());
    auto pipe = backend::makeOutputPipe();
    if (!pipe)
        return std::unexpected(pipe.error());
    auto stop = StopSignal::create();
    if (!stop)
        return std::unexpected(stop.error());
    // The standard-error slot holds a copy of the (inheritable) write end until the capture ends.
    // The handle it held stays open: the C runtime's descriptor 2 may still write to it.
    HANDLE slot = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), pipe.value().write.get(), ::GetCurrentProcess(), &slot, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return lastError("DuplicateHandle");
    if (!::SetStdHandle(STD_ERROR_HANDLE, slot)) {
        auto error = lastError("SetStdHandle");
        ::CloseHandle(slot);
        return error;
    }
    std::unique_ptr<StandardErrorCapture> capture;
    try {
        capture
            = std::make_unique<StandardErrorCapture>(std::move(original.value()), std::move(pipe.value().read), std::move(stop.value()));
    } catch (const std::system_error& failure) {
        ::SetStdHandle(STD_ERROR_HANDLE, current);
        ::CloseHandle(slot);
        return failedCall("std::thread", failure.code().value());
    }
    standardErrorWriter().retarget(capture->m_original.get());
    return capture;
}

StandardErrorCapture::~StandardErrorCapture()
{
    // From here on, the standard-error slot holds the original again (a copy of it) and the writer
    // writes there; the relay still turns what reached the pipe before into lines, then ends.
    const HANDLE captured = ::GetStdHandle(STD_ERROR_HANDLE);
    HANDLE restored = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), m_original.get(), ::GetCurrentProcess(), &restored, 0, TRUE, DUPLICATE_SAME_ACCESS)
        && ::SetStdHandle(STD_ERROR_HANDLE, restored)) {
        if (captured != nullptr && captured != INVALID_HANDLE_VALUE)
            ::CloseHandle(captured);
    } else if (restored) {
        ::CloseHandle(restored);
    }
    standardErrorWriter().retarget(standardErrorHandle());
    m_stop->request();
    m_relay.join();
}

}
