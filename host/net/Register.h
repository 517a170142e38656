#pragma once

namespace host {

// Registers TSocketConnection and TNetConnection (and TComponent when no piece has registered it
// yet) with the class registry. The host library also calls it when it is loaded, so the classes
// are there before the application starts; calling it again changes nothing.
void RegisterNetClasses();

}  // namespace host
