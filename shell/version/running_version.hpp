#pragma once

#include <string_view>

namespace vellumcord {

// The version of the running cockpit ("0.1.9"): what the page's version call answers and what the
// updater compares offers against. It lives in one translation unit of its own, so a build with a
// raised version (the update tests' vellumcord-cockpit-next) costs one small compile and a link.
std::string_view runningVersion();

}
