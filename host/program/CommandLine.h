#pragma once
// The host's command line. Read before the application object exists, so that --help and
// --version work without a display.
#include <optional>
#include <string>

namespace host {

struct THostOptions {
    std::string Settings;  // empty: looked for where FindSettingsFile looks
    std::string Script;
    std::string ReportOut;
    bool Trace = false;
    bool Open = false;  // the screen opens at start, as from its menu entry
};

// Reads the arguments (Qt's own -platform, -style and the like are left for the application).
// Returns the exit code when the host must end at once: 0 after --help or --version, printed
// on standard output; 2 after a wrong command line, told on standard error.
std::optional<int> ParseCommandLine(int argc, char** argv, THostOptions* options);

}  // namespace host
