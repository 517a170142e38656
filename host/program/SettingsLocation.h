#pragma once
// Where the host looks for its settings file when the command line names none: the user's own
// first (settings.ini under $XDG_CONFIG_HOME/delivery-host, ~/.config by default), then the
// machine's (the XDG configuration folders, /etc/xdg by default, then /etc/delivery-host).
#include <string>
#include <vector>

namespace host {

// The places, in the order they are tried.
std::vector<std::string> SettingsCandidates();
// The first place that holds a file; none is an ESettingsError that lists where it looked.
std::string FindSettingsFile();

}  // namespace host
