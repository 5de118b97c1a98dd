#include "ozmConf/ConfigManager.h"

#include "ozmConf/DataTree.h"

#include <osg/Notify>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>

#include <toml++/toml.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>

namespace ozmConf {

namespace {

// A uniform from one TOML value, or null (with a WARN line) for what the format does not hold.
osg::ref_ptr<osg::Uniform> makeUniform(const std::string& key, const toml::node& node,
                                       const std::string& origin)
{
    auto warn = [&](const char* why) {
        osg::notify(osg::WARN) << "ConfigManager::loadConfig(): " << origin << ": key \"" << key
                               << "\" ignored: " << why << std::endl;
        return osg::ref_ptr<osg::Uniform>();
    };
    // The as_ calls match the TOML type exactly and convert nothing: 1 becomes an unsigned int and
    // 1.0 a float, so a key read as a float needs its decimal point.
    if (auto b = node.as_boolean()) return new osg::Uniform(key.c_str(), b->get());
    if (auto f = node.as_floating_point()) {
        return new osg::Uniform(key.c_str(), static_cast<float>(f->get()));
    }
    if (auto i = node.as_integer()) {
        const std::int64_t v = i->get();
        // The sign picks the type: 5 is stored as unsigned int, -5 as int.
        if (v >= 0) {
            // Checked before the cast, which would wrap 4294967296 to 0.
            if (v > std::numeric_limits<unsigned int>::max()) return warn("integer out of range");
            return new osg::Uniform(key.c_str(), static_cast<unsigned int>(v));
        }
        if (v < std::numeric_limits<int>::min()) return warn("integer out of range");
        return new osg::Uniform(key.c_str(), static_cast<int>(v));
    }
    if (auto a = node.as_array()) {
        if (a->size() < 2 || a->size() > 4) return warn("an array must hold 2, 3 or 4 numbers");
        float v[4] = {0.f, 0.f, 0.f, 0.f};
        // Integers and floats may mix: [1, 0.5, 2] gives Vec3f(1, 0.5, 2). One element of another
        // type refuses the whole array.
        for (std::size_t k = 0; k < a->size(); ++k) {
            const toml::node& e = *a->get(k);
            if (auto f = e.as_floating_point())
                v[k] = static_cast<float>(f->get());
            else if (auto i = e.as_integer())
                v[k] = static_cast<float>(i->get());
            else
                return warn("an array must hold numbers only");
        }
        // The size is 2 to 4 here, so default means exactly 4.
        switch (a->size()) {
        case 2: return new osg::Uniform(key.c_str(), osg::Vec2f(v[0], v[1]));
        case 3: return new osg::Uniform(key.c_str(), osg::Vec3f(v[0], v[1], v[2]));
        default: return new osg::Uniform(key.c_str(), osg::Vec4f(v[0], v[1], v[2], v[3]));
        }
    }
    return warn("unsupported value type");
}

} // namespace

ConfigManager* ConfigManager::instance(bool reset)
{
    static ConfigManager manager;
    if (reset) {
        manager._config.reset();
        manager._current = nullptr;
    }
    return &manager;
}

std::string ConfigManager::resolvePath(const std::string& path, const std::string& root)
{
    if (path.empty()) return "";
    if (!osgDB::isAbsolutePath(path)) {
        if (!root.empty()) {
            std::string candidate = osgDB::concatPaths(root, path);
            // Whatever stands there is the configuration: loadConfig refuses what is not a file,
            // rather than reading another one found elsewhere.
            if (osgDB::fileExists(candidate)) return candidate;
        }
    }
    // Reached by absolute paths too, which skip the root.
    return osgDB::findDataFile(path, osgDB::CASE_SENSITIVE);
}

bool ConfigManager::loadConfig(const std::string& path)
{
    return loadConfig(path, DataTree::rootFromEnvironment());
}

bool ConfigManager::loadConfig(const std::string& path, const std::string& root)
{
    _config.reset();
    _current = nullptr;
    const std::string resolved = resolvePath(path, root);
    if (resolved.empty()) {
        osg::notify(osg::WARN) << "ConfigManager::loadConfig(): cannot find configuration file \"" << path
                               << "\"" << std::endl;
        return false;
    }
    // A FIFO would block the viewer until someone writes to it; a directory reads as nothing.
    struct stat info;
    if (::stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        osg::notify(osg::WARN) << "ConfigManager::loadConfig(): cannot read configuration file \"" << resolved
                               << "\": not a regular file" << std::endl;
        return false;
    }
    std::ifstream in(resolved, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        osg::notify(osg::WARN) << "ConfigManager::loadConfig(): cannot read configuration file \"" << resolved
                               << "\"" << std::endl;
        return false;
    }
    return loadConfigFromString(text.str(), resolved);
}

bool ConfigManager::loadConfigFromString(const std::string& text, const std::string& origin)
{
    _config.reset();
    _current = nullptr;
    toml::table table;
    try {
        table = toml::parse(text, origin);
    } catch (const toml::parse_error& err) {
        const auto& where = err.source().begin;
        osg::notify(osg::WARN) << "ConfigManager::loadConfig(): " << origin << ":" << where.line << ":"
                               << where.column << ": " << err.description() << std::endl;
        return false;
    }
    auto config = std::make_unique<Configuration>();
    for (const auto& [k, node] : table) {
        const std::string key(k.str());
        if (auto s = node.as_string()) {
            config->setString(key, s->get());
        } else if (osg::ref_ptr<osg::Uniform> u = makeUniform(key, node, origin)) {
            config->setUniform(key, u.get());
        }
    }
    _config = std::move(config);
    _current = _config.get();
    return true;
}

Configuration* ConfigManager::getConfig()
{
    return _current;
}

std::unique_ptr<Configuration> ConfigManager::takeConfig()
{
    if (_current == _config.get()) _current = nullptr;
    return std::move(_config);
}

void ConfigManager::setConfig(Configuration* config)
{
    _current = config;
}

} // namespace ozmConf
