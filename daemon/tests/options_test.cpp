#include "options.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace vellumcord;

namespace {

std::expected<Options, std::string> parse(std::vector<std::string_view> arguments)
{
    return parseOptions(arguments);
}

TEST(CommandLine, DefaultsToPort7878WithoutWatchdog)
{
    auto options = parse({}).value();
    EXPECT_EQ(options.bridgePort, 7878);
    EXPECT_FALSE(options.parentWatchdog);
    EXPECT_FALSE(options.help);
    EXPECT_EQ(options.clientQueueBytes, 32u * 1024 * 1024);
    EXPECT_EQ(options.maxConnections, 64u);
    EXPECT_EQ(options.pingSeconds, 15u);
    EXPECT_EQ(options.clearanceTimeoutSeconds, 600u);
    EXPECT_TRUE(options.extraOrigins.empty());
}

TEST(CommandLine, ReadsTheCockpitsArguments)
{
    auto options = parse({ "--bridge-port", "7878", "--parent-watchdog" }).value();
    EXPECT_EQ(options.bridgePort, 7878);
    EXPECT_TRUE(options.parentWatchdog);
    EXPECT_EQ(parse({ "--bridge-port=0" }).value().bridgePort, 0);
    EXPECT_EQ(parse({ "--bridge-port", "65535" }).value().bridgePort, 65535);
    EXPECT_TRUE(parse({ "--help" }).value().help);
}

TEST(CommandLine, TheStdioRelayTakesOnlyThePortItRelaysTo)
{
    auto relay = parse({ "--mcp-stdio", "--bridge-port", "9000" }).value();
    EXPECT_TRUE(relay.mcpStdio);
    EXPECT_EQ(relay.bridgePort, 9000);
    EXPECT_EQ(parse({ "--mcp-stdio" }).value().bridgePort, 7878);
    EXPECT_FALSE(parse({}).value().mcpStdio);
    for (std::vector<std::string_view> arguments : std::vector<std::vector<std::string_view>> {
             { "--mcp-stdio", "--parent-watchdog" },
             { "--mcp-stdio", "--web-driver", "simulated" },
             { "--max-connections", "8", "--mcp-stdio" },
             { "--mcp-stdio", "--clearance-timeout-seconds", "5" },
         }) {
        auto refused = parse(arguments);
        ASSERT_FALSE(refused.has_value()) << arguments[1];
        EXPECT_EQ(refused.error(), "--mcp-stdio takes no option but --bridge-port");
    }
}

TEST(CommandLine, CollectsEveryAllowedOrigin)
{
    auto options = parse({ "--allow-origin", "http://127.0.0.1:4187", "--allow-origin=https://deck.test" }).value();
    EXPECT_EQ(options.extraOrigins, (std::vector<std::string> { "http://127.0.0.1:4187", "https://deck.test" }));
}

TEST(CommandLine, ReadsTheClientQueueBoundWithinItsRange)
{
    EXPECT_EQ(parse({ "--client-queue-bytes", "65536" }).value().clientQueueBytes, 65536u);
    EXPECT_EQ(parse({ "--client-queue-bytes=1073741824" }).value().clientQueueBytes, 1073741824u);
    EXPECT_EQ(parse({ "--client-queue-bytes", "2097152", "--bridge-port", "0" }).value().clientQueueBytes, 2097152u);
}

TEST(CommandLine, ReadsTheConnectionLimitAndPingPeriodWithinTheirRanges)
{
    EXPECT_EQ(parse({ "--max-connections", "1" }).value().maxConnections, 1u);
    EXPECT_EQ(parse({ "--max-connections=4096" }).value().maxConnections, 4096u);
    EXPECT_EQ(parse({ "--ping-seconds", "1" }).value().pingSeconds, 1u);
    EXPECT_EQ(parse({ "--ping-seconds=3600" }).value().pingSeconds, 3600u);
    EXPECT_EQ(parse({ "--clearance-timeout-seconds", "1" }).value().clearanceTimeoutSeconds, 1u);
    EXPECT_EQ(parse({ "--clearance-timeout-seconds=86400" }).value().clearanceTimeoutSeconds, 86400u);
}

TEST(CommandLine, ReadsTheWebDriverTheLastOneWinning)
{
    EXPECT_FALSE(parse({}).value().webDriver.has_value());
    EXPECT_EQ(parse({ "--web-driver", "chromium" }).value().webDriver, WebDriver::Chromium);
    EXPECT_EQ(parse({ "--web-driver", "chromium", "--web-driver=simulated" }).value().webDriver, WebDriver::Simulated);
}

// VELLUMCORD_BOOT_DEVICES: digits only, from 0 to 16.
TEST(BootDevices, ReadsAWholeNumberUpTo16AndNothingElse)
{
    struct Case {
        std::string_view text;
        std::optional<unsigned> count;
    };
    for (const Case& c : { Case { "0", 0u }, Case { "2", 2u }, Case { "16", 16u }, Case { "007", 7u }, Case { "17", std::nullopt },
             Case { "-1", std::nullopt }, Case { "+2", std::nullopt }, Case { " 2", std::nullopt }, Case { "2 ", std::nullopt },
             Case { "two", std::nullopt }, Case { "2.0", std::nullopt }, Case { "", std::nullopt }, Case { "99999999999", std::nullopt } })
        EXPECT_EQ(parseBootDevices(c.text), c.count) << "'" << c.text << "'";
}

class BadCommandLine : public ::testing::TestWithParam<std::vector<std::string_view>> { };

TEST_P(BadCommandLine, IsAnError)
{
    EXPECT_FALSE(parse(GetParam()).has_value());
}

INSTANTIATE_TEST_SUITE_P(Table, BadCommandLine,
    ::testing::Values(std::vector<std::string_view> { "--bridge-port" }, std::vector<std::string_view> { "--bridge-port", "65536" },
        std::vector<std::string_view> { "--bridge-port", "-1" }, std::vector<std::string_view> { "--bridge-port", "78x" },
        std::vector<std::string_view> { "--bridge-port=" }, std::vector<std::string_view> { "--verbose" },
        std::vector<std::string_view> { "7878" }, std::vector<std::string_view> { "--allow-origin" },
        std::vector<std::string_view> { "--allow-origin", "null" }, std::vector<std::string_view> { "--allow-origin", "*" },
        std::vector<std::string_view> { "--allow-origin", "http://127.0.0.1:4187/" },
        std::vector<std::string_view> { "--allow-origin=http://" }, std::vector<std::string_view> { "--client-queue-bytes" },
        std::vector<std::string_view> { "--client-queue-bytes", "65535" },
        std::vector<std::string_view> { "--client-queue-bytes", "1073741825" },
        std::vector<std::string_view> { "--client-queue-bytes", "-1" }, std::vector<std::string_view> { "--client-queue-bytes", "1M" },
        std::vector<std::string_view> { "--client-queue-bytes=" },
        std::vector<std::string_view> { "--client-queue-bytes", "99999999999999999999999" },
        std::vector<std::string_view> { "--client-queue-bytesx=70000" }, std::vector<std::string_view> { "--max-connections" },
        std::vector<std::string_view> { "--max-connections", "0" }, std::vector<std::string_view> { "--max-connections", "4097" },
        std::vector<std::string_view> { "--max-connections=ten" }, std::vector<std::string_view> { "--ping-seconds", "0" },
        std::vector<std::string_view> { "--ping-seconds", "3601" }, std::vector<std::string_view> { "--ping-seconds=" },
        std::vector<std::string_view> { "--clearance-timeout-seconds" },
        std::vector<std::string_view> { "--clearance-timeout-seconds", "0" },
        std::vector<std::string_view> { "--clearance-timeout-seconds=86401" },
        std::vector<std::string_view> { "--clearance-timeout-seconds", "10m" }, std::vector<std::string_view> { "--web-driver" },
        std::vector<std::string_view> { "--web-driver", "Chromium" }, std::vector<std::string_view> { "--web-driver=firefox" }));

} // namespace
