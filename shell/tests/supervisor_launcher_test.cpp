#include "daemon/handoff_channel.hpp"
#include "daemon/process_launcher.hpp"
#include "helpers/process_probe.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vellumcord {
namespace {

const std::string helper = VELLUMCORD_SUPERVISOR_HELPER;

// Everything a child's event stream delivered, until it closed.
struct Collected {
    std::vector<std::string> stderrLines;
    std::size_t stdoutBytes { 0 };
    std::size_t stdoutLines { 0 };
    std::vector<std::string> errors;
    std::vector<int> exitCodes;
};

Collected collect(EventStream& events)
{
    Collected collected;
    while (auto event = events.next()) {
        if (auto* line = std::get_if<StderrLine>(&*event))
            collected.stderrLines.push_back(line->bytes);
        else if (auto* line = std::get_if<StdoutLine>(&*event))
            collected.stdoutBytes += line->bytes.size(), ++collected.stdoutLines;
        else if (auto* error = std::get_if<LauncherError>(&*event))
            collected.errors.push_back(error->text);
        else if (auto* end = std::get_if<Terminated>(&*event))
            collected.exitCodes.push_back(end->exitCode);
    }
    return collected;
}

TEST(ProcessSpawn, MissingProgramIsAnErrorValueWithTheOsText)
{
#if defined(_WIN32)
    const std::string missing = (std::filesystem::path(helper).parent_path() / "vellumcord-daemon-not-installed.exe").string();
    const std::string call = "CreateProcessW";
#else
    const std::string missing = "/nonexistent/vellumcord-daemon";
    const std::string call = "posix_spawn";
#endif
    auto spawned = platform::spawnProcess({ .executable = missing, .arguments = {} });
    ASSERT_FALSE(spawned);
    EXPECT_EQ(spawned.error().call, call);
    EXPECT_EQ(spawned.error().message, testing_process::fileNotFoundText());
}

TEST(ProcessSpawn, KillThenWaitReapsAndLaterKillFails)
{
    auto spawned = platform::spawnProcess({ .executable = helper, .arguments = { "hang" } });
    ASSERT_TRUE(spawned) << spawned.error().message;
    auto& process = *spawned.value().process;
    ASSERT_TRUE(process.kill());
    auto status = process.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status.value().signalled);
    EXPECT_EQ(status.value().code, platform::killedExitCode);
    // Waiting again gives the same status; killing a reaped child never signals a recycled id.
    EXPECT_EQ(process.wait().value().code, platform::killedExitCode);
    EXPECT_FALSE(process.kill());
}

#if defined(_WIN32)
TEST(ProcessSpawn, OnlyTheThreeStandardStreamsReachTheChild)
{
    // An inheritable handle, as a library might leave one, must still stay out: the child tries to
    // set the event by the handle's value, which names it only if it was inherited.
    SECURITY_ATTRIBUTES inheritable { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    platform::OwnedHandle leaky(::CreateEventW(&inheritable, TRUE, FALSE, nullptr));
    ASSERT_TRUE(leaky.isOpen());
    auto launched = launchProcess(helper, { "signal-handle", std::to_string(reinterpret_cast<std::uintptr_t>(leaky.get())) });
    ASSERT_TRUE(launched);
    auto collected = collect(launched.value().events);
    EXPECT_EQ(collected.exitCodes, std::vector<int> { 0 });
    EXPECT_EQ(::WaitForSingleObject(leaky.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child reached an inheritable handle";
}
#else
TEST(ProcessSpawn, OnlyTheThreeStandardStreamsReachTheChild)
{
    // A descriptor opened without close-on-exec, as a library might, must still stay out.
    int leaky = ::dup(0);
    ASSERT_GE(leaky, 3);
    auto launched = launchProcess(helper, { "list-fds" });
    ::close(leaky);
    ASSERT_TRUE(launched);
    auto collected = collect(launched.value().events);
    EXPECT_EQ(collected.stderrLines, (std::vector<std::string> { "fd 0\n", "fd 1\n", "fd 2\n" }));
}
#endif

// The handle of SpawnOptions::inherited reaches the child as the variable names it, with the bytes
// its pipe holds; a variable of SpawnOptions::environment is set over ours; nothing else leaks in,
// neither a descriptor left without close-on-exec nor (Windows) an inheritable handle.
TEST(ProcessSpawn, TheInheritedHandleAndTheEnvironmentReachTheChildAndNothingElse)
{
    const std::string bytes = "handed over";
    auto pipe = platform::pipeHolding(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(pipe);
#if defined(_WIN32)
    SECURITY_ATTRIBUTES inheritable { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    platform::OwnedHandle leaky(::CreateEventW(&inheritable, TRUE, FALSE, nullptr));
    ASSERT_TRUE(leaky.isOpen());
#else
    const int leaky = ::dup(0);
    ASSERT_GE(leaky, 3);
#endif
    auto launched = launchProcess(platform::SpawnOptions {
        .executable = helper,
        .arguments = { "read-inherited", "VELLUMCORD_TEST_HANDED", "VELLUMCORD_TEST_SET" },
        .streams = platform::StandardStreams::Piped,
        .group = platform::ProcessGroup::Shared,
        .inherited = platform::InheritedHandle { .handle = pipe.value().get(), .variable = "VELLUMCORD_TEST_HANDED" },
        .environment = { { "VELLUMCORD_TEST_SET", "set over" } },
    });
    pipe.value().close();
    ASSERT_TRUE(launched);
    auto collected = collect(launched.value().events);
    std::vector<std::string> expected { "read handed over\n", "VELLUMCORD_TEST_SET=set over\n" };
#if defined(_WIN32)
    EXPECT_EQ(::WaitForSingleObject(leaky.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
#else
    ::close(leaky);
    expected.insert(expected.end(), { "fd 0\n", "fd 1\n", "fd 2\n", "fd 3\n" });
#endif
    EXPECT_EQ(collected.stderrLines, expected);
    EXPECT_EQ(collected.exitCodes, std::vector<int> { 0 });
}

TEST(ProcessLauncher, DeliversLinesInOrderAndTheExitCode)
{
    auto launched = launchProcess(helper, { "write-stderr", "one\n", "two\r\nthr", "ee" });
    ASSERT_TRUE(launched);
    auto collected = collect(launched.value().events);
    EXPECT_EQ(collected.stderrLines, (std::vector<std::string> { "one\n", "two\r\n", "three" }));
    EXPECT_EQ(collected.exitCodes, std::vector<int> { 0 });
    EXPECT_TRUE(collected.errors.empty());
}

TEST(ProcessLauncher, ReadsTensOfMegabytesOfStandardOutputToTheEnd)
{
    auto launched = launchProcess(helper, { "write-stdout-megabytes", "24", "1024" });
    ASSERT_TRUE(launched);
    auto collected = collect(launched.value().events);
    EXPECT_EQ(collected.stdoutBytes, 24u * 1024 * 1024);
    EXPECT_EQ(collected.stdoutLines, 24u * 1024);
    EXPECT_EQ(collected.exitCodes, std::vector<int> { 0 });
}

TEST(ProcessLauncher, KilledChildReportsTheSignalAndCloses)
{
    auto launched = launchProcess(helper, { "hang" });
    ASSERT_TRUE(launched);
    ASSERT_TRUE(launched.value().process->kill());
    auto collected = collect(launched.value().events);
    EXPECT_EQ(collected.exitCodes, std::vector<int> { platform::killedExitCode });
}

TEST(ProcessLauncher, InputStaysOpenUntilClosed)
{
    auto launched = launchProcess(helper, { "wait-stdin" });
    ASSERT_TRUE(launched);
    launched.value().input.close();
    auto collected = collect(launched.value().events);
    EXPECT_EQ(collected.stderrLines, std::vector<std::string> { "stdin closed\n" });
    EXPECT_EQ(collected.exitCodes, std::vector<int> { 0 });
}

TEST(ProcessLauncher, DroppedStreamStillDrainsTheChildAndReapsIt)
{
    auto launched = launchProcess(helper, { "write-stdout-megabytes", "8", "64" });
    ASSERT_TRUE(launched);
    auto process = launched.value().process;
    {
        auto dropped = std::move(launched.value().events);
    }
    // With nobody listening, the child can still write everything and end normally.
    auto status = process->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status.value().code, 0);
}

TEST(HandoffChannel, HoldsOneValueAtATimeAndClosesAfterTheLastProducer)
{
    HandoffChannel<int> channel(1);
    std::atomic<bool> secondSent { false };
    ASSERT_TRUE(channel.send(1));
    auto producer = std::async(std::launch::async, [&] {
        channel.send(2);
        secondSent = true;
        channel.producerDone();
    });
    // The slot is full: the second send cannot complete until the first value is taken.
    EXPECT_EQ(producer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_FALSE(secondSent);
    EXPECT_EQ(channel.receive(), 1);
    EXPECT_EQ(channel.receive(), 2);
    producer.get();
    EXPECT_TRUE(secondSent);
    EXPECT_EQ(channel.receive(), std::nullopt);
}

TEST(HandoffChannel, WaitingProducerIsReleasedWhenTheConsumerGoes)
{
    HandoffChannel<int> channel(1);
    ASSERT_TRUE(channel.send(1));
    auto producer = std::async(std::launch::async, [&] { return channel.send(2); });
    channel.consumerGone();
    EXPECT_FALSE(producer.get());
}

}
}
