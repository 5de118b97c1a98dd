#pragma once

#include <osg/Uniform>
#include <osg/ref_ptr>

#include <map>
#include <string>

namespace ozmConf {

// One loaded configuration: string values and typed values (as uniforms named by their key).
class Configuration
{
public:
    Configuration() = default;

    // True with the value when the key holds a string.
    bool getString(const std::string& key, std::string& value) const;

    // The key's typed value, or null (also for string values). The same object on every call,
    // so a caller that keeps it and adds it to a state set shares it with everyone else.
    osg::Uniform* getUniform(const std::string& key) const;

    // Lookups that report a missing key in the system's form:
    //   <caller>: Param "<key>" cannot be found within Config.
    // at FATAL, and, when the key exists with another type, one WARN line naming both types.
    bool requireString(const std::string& caller, const std::string& key, std::string& value) const;
    bool requireBool(const std::string& caller, const std::string& key, bool& value) const;
    bool requireUInt(const std::string& caller, const std::string& key, unsigned int& value) const;
    bool requireFloat(const std::string& caller, const std::string& key, float& value) const;
    bool requireVec3(const std::string& caller, const std::string& key, osg::Vec3f& value) const;
    // A uniform of the expected type, or null after the report above.
    osg::Uniform* requireUniform(const std::string& caller, const std::string& key,
                                 osg::Uniform::Type expected) const;

    // Typed lookups with a fallback for optional keys; a key of the wrong type is reported at
    // WARN and the fallback is used.
    bool getOptionalBool(const std::string& key, bool fallback) const;
    float getOptionalFloat(const std::string& key, float fallback) const;
    unsigned int getOptionalUInt(const std::string& key, unsigned int fallback) const;
    osg::Vec3f getOptionalVec3(const std::string& key, const osg::Vec3f& fallback) const;

    bool hasKey(const std::string& key) const;
    // The type of a key as written in the file ("string", "float", "unsigned int", ...).
    std::string typeName(const std::string& key) const;

    void setString(const std::string& key, const std::string& value);
    void setUniform(const std::string& key, osg::Uniform* uniform);

private:
    void reportMissing(const std::string& caller, const std::string& key, const std::string& expected) const;

    std::map<std::string, std::string> _strings;
    std::map<std::string, osg::ref_ptr<osg::Uniform>> _uniforms;
};

} // namespace ozmConf
