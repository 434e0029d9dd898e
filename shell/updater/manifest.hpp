#pragma once

// The update manifest ("latest.json") and the order of versions.

#include "core/error.hpp"

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumcord::updater {

// The package target of this build.
inline constexpr std::string_view updateTarget = "linux-x86_64";

// The name the release tooling gives the package of `version` for `target`, and which the
// package's signed trusted comment must carry as its "file:" field:
// "vellumcord-cockpit_0.1.10_linux-x86_64.tar.gz".
std::string packageFileName(std::string_view version, std::string_view target = updateTarget);

// A semantic version: "1.2.3", optionally "-pre.release" and "+build" (ignored for ordering).
struct Version {
    unsigned long long major { 0 }, minor { 0 }, patch { 0 };
    std::vector<std::string> preRelease;

    static std::optional<Version> parse(std::string_view text);
    // Semantic-version precedence: numbers compare as numbers, so "0.1.10" follows "0.1.9", and a
    // pre-release precedes its release.
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

struct Manifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pubDate;
    std::string url;       // of the package for this target
    std::string signature; // base64 of its minisign signature
};

// Reads a manifest's body for `target`. A body that is not a JSON object, lacks "version" or
// "platforms", names a version that is not one, or has no usable entry for the target fails with
// a text saying so; "notes" and "pub_date" may be absent.
Result<Manifest> readManifest(std::string_view body, std::string_view target = updateTarget);

}
