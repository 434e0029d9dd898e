// Preloaded into the cockpit by the real-window test: in each of the web view's own processes it
// writes one line to the standard error that process inherited, as a toolkit warning would, so
// the test can see that such lines reach the cockpit's standard error prefixed.

#include <stdio.h>
#include <string.h>
#include <unistd.h>

__attribute__((constructor)) static void writeProbeLine(void)
{
    char name[64] = "";
    FILE* comm = fopen("/proc/self/comm", "r");
    if (comm) {
        if (!fgets(name, sizeof name, comm))
            name[0] = '\0';
        fclose(comm);
    }
    name[strcspn(name, "\n")] = '\0';
    // The cockpit itself and the daemon stand-in stay quiet: their lines have other tests.
    if (strncmp(name, "WebKit", 6) != 0)
        return;
    char line[128];
    int length = snprintf(line, sizeof line, "stderr probe in %s\n", name);
    if (length > 0)
        (void)!write(STDERR_FILENO, line, (size_t)length);
}
