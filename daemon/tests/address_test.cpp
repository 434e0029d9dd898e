#include "core/address.hpp"

#include <gtest/gtest.h>

using namespace vellumcord;

namespace {

struct HostCase {
    const char* url;
    const char* host;
};

class HostExtraction : public ::testing::TestWithParam<HostCase> { };

TEST_P(HostExtraction, NamesOnlyTheHost)
{
    EXPECT_EQ(hostOf(GetParam().url), GetParam().host);
}

INSTANTIATE_TEST_SUITE_P(Table, HostExtraction,
    ::testing::Values(HostCase { "wss://relay.example.com/relay", "relay.example.com" },
        HostCase { "wss://user:secret-token@Relay.Example.com:8443/relay?token=abc", "relay.example.com" },
        HostCase { "wss://127.0.0.1:47804/relay", "127.0.0.1" }, HostCase { "ws://[::1]:9000/relay", "[::1]" },
        HostCase { "not a url", "" }));

} // namespace
