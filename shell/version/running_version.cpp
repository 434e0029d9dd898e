/*
 * Exposes the build's VELLUMCORD_VERSION macro as text; compiling without it fails.
 */
#include "version/running_version.hpp"

#ifndef VELLUMCORD_VERSION
#error "VELLUMCORD_VERSION names the version this cockpit reports"
#endif

namespace vellumcord {

std::string_view runningVersion()
{
    return VELLUMCORD_VERSION;
}

}
