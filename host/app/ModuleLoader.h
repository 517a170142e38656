#pragma once
// Loads a screen's module (a shared library) once and calls its entries. A module stays loaded
// until the host ends: a form it created may still be open, and unloading would pull its code
// from under the form.
#include <map>
#include <memory>
#include <string>

class QLibrary;

namespace host {

class TModuleLoader {
  public:
    TModuleLoader();
    ~TModuleLoader();
    // The folder of modules: [modules] dir in the settings, else the host's own folder under
    // lib/, found from the program's folder (bin/) as installed and in the build tree.
    static std::string ModulesDir();
    // Calls the module's entry (a C function without arguments), loading the module first. A
    // module that fails to load, or lacks the entry, is an Exception naming the path and reason.
    void Call(const std::string& module, const std::string& entry);
    bool Loaded(const std::string& module) const { return libs_.count(module) > 0; }

  private:
    std::map<std::string, std::unique_ptr<QLibrary>> libs_;
};

}  // namespace host
