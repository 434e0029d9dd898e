// vellumcord-cockpit: the operator's console. Takes no options; a single "vellumcord:" address
// argument is a start-up deep link.

#include "app/cockpit.hpp"

int main(int argc, char** argv)
{
    return vellumcord::runCockpit(argc, argv, vellumcord::compiledPageFiles());
}
