#pragma once
// The folder where the person last saved a statement, kept between sessions in the user's state
// file: $XDG_STATE_HOME/delivery-host/state.ini (~/.local/state/delivery-host/state.ini when
// XDG_STATE_HOME is not set), the place the XDG base directories give to what a program
// remembers of its user's work (as opposed to settings, which the user writes).
#include <string>

namespace host {

std::string StateFilePath();
// Empty when none was kept, or the folder is gone.
std::string LastSaveFolder();
// Kept for the next save, in this session and the next ones; a state file that cannot be
// written loses only the memory, never the save.
void RememberSaveFolder(const std::string& folder);

}  // namespace host
