#pragma once

#include "ozmConf/Configuration.h"

#include <memory>
#include <string>

namespace ozmConf {

// The process-wide configuration manager. Configuration files are TOML with top-level keys;
// a value's TOML type gives its type (see README, "Configuration").
class ConfigManager
{
public:
    // The process-wide manager. With reset true any loaded configuration is dropped first
    // (the system calls it with false; tests use true to start afresh).
    static ConfigManager* instance(bool reset);

    // Reads one file. A relative path is looked up under FARROW_FILE_PATH first, then through
    // the scene-graph data-file search. On failure (missing file, parse error) the reason is
    // reported at WARN and no configuration is left loaded.
    bool loadConfig(const std::string& path);
    // The same with the data tree's root named by the caller ("" for none): a relative path is
    // looked up under `root` first.
    bool loadConfig(const std::string& path, const std::string& root);

    // Parses a configuration from text; `origin` names it in messages.
    bool loadConfigFromString(const std::string& text, const std::string& origin);

    // The loaded configuration (owned by the manager), or null.
    Configuration* getConfig();

    // Where a relative configuration path resolves to under `root` (or, failing that, through
    // the data-file search), or "" when it is found nowhere.
    static std::string resolvePath(const std::string& path, const std::string& root);

private:
    ConfigManager() = default;

    std::unique_ptr<Configuration> _config;
};

} // namespace ozmConf
