#pragma once
// The host's settings file (INI). Every read goes to the file, so a changed value is used from
// the next read on. A missing file or a bad value is an ESettingsError naming the file and key.
#include <string>

namespace host {

class TSettings {
  public:
    static void SetFile(const std::string& path);
    static const std::string& File();
    // Checks that the file exists and can be read.
    static void Check();

    static std::string Text(const std::string& section, const std::string& key);
    static std::string Text(const std::string& section, const std::string& key,
                            const std::string& fallback);
    static int Integer(const std::string& section, const std::string& key, int min, int max);
    static int Integer(const std::string& section, const std::string& key, int min, int max,
                       int fallback);
    static bool Boolean(const std::string& section, const std::string& key);
    // A file or folder: a relative path counts from the settings file's folder, so a settings
    // file works from wherever the host starts. URLs ("scheme://...") come back unchanged.
    static std::string Path(const std::string& section, const std::string& key);
    static std::string Path(const std::string& section, const std::string& key,
                            const std::string& fallback);
    static bool Has(const std::string& section, const std::string& key);
};

}  // namespace host
