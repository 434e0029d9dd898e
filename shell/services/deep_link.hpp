#pragma once

#include "ipc/contract.hpp"

#include <string>
#include <vector>

namespace vellumcord {

// The event that carries each later list of deep-link addresses to the page.
inline constexpr std::string_view deepLinkEvent = "deep-link://new-url";

// "deep-link.get_current": the start-up list to the first call, nothing to every later one (and
// nothing at all when the cockpit started without one).
void declareDeepLinks(OperationTable& operations, std::vector<std::string> startupDeepLinks);

// Whether `text` is an absolute address with the scheme "vellumcord" (in any case).
bool isDeepLinkAddress(std::string_view text);

// A list of addresses that arrived while the cockpit runs (a second launch handed them over, or
// anything on the session bus activated the window's "deep-link" action). Only "vellumcord:"
// addresses pass; a list left with none is dropped. Kept for the page's first listener when it
// does not listen yet, at most `keptEventLimit` lists.
void announceDeepLinks(EventHub& events, std::vector<std::string> addresses);

}
