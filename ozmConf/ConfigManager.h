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

    // The configuration in use: the one loaded last (owned by the manager), or the one the
    // program put in its place with setConfig(); null when there is none.
    Configuration* getConfig();

    // Hands the configuration loaded last over to the caller, which then owns it; the manager
    // has none afterwards (null when nothing is loaded).
    std::unique_ptr<Configuration> takeConfig();
    // Makes `config`, owned by the caller, the one getConfig() answers with, until the next
    // load or setConfig(). The owner clears it (setConfig(nullptr)) before the configuration
    // goes, so no reader is left with a pointer to a configuration that was replaced.
    void setConfig(Configuration* config);

    // Where a relative configuration path resolves to under `root` (or, failing that, through
    // the data-file search), or "" when it is found nowhere.
    static std::string resolvePath(const std::string& path, const std::string& root);

private:
    ConfigManager() = default;

    std::unique_ptr<Configuration> _config;
    // What getConfig() answers with: _config, or a configuration owned elsewhere.
    Configuration* _current = nullptr;
};

} // namespace ozmConf
