/*
 * Keeps one configuration in two maps, strings in one and reference-counted uniforms in the other,
 * and answers lookups by key and type. The setters keep a key in at most one map, which lets
 * hasKey and typeName treat both as one table. Bool, number and vector lookups go through
 * readUniform, which converts nothing. On failure the require lookups log through reportMissing,
 * while the optional ones return their fallback and warn only if the key exists.
 */
#include "ozmConf/Configuration.h"

#include <osg/Notify>
#include <osg/io_utils>

namespace ozmConf {

bool Configuration::getString(const std::string& key, std::string& value) const
{
    auto it = _strings.find(key);
    if (it == _strings.end()) return false;
    // Written only on success; a failed lookup leaves the caller's value as it was.
    value = it->second;
    return true;
}

osg::Uniform* Configuration::getUniform(const std::string& key) const
{
    auto it = _uniforms.find(key);
    // The pointer is borrowed from the map's reference; a caller that outlives the entry must hold
    // its own ref_ptr.
    return it == _uniforms.end() ? nullptr : it->second.get();
}

bool Configuration::hasKey(const std::string& key) const
{
    return _strings.count(key) != 0 || _uniforms.count(key) != 0;
}

std::string Configuration::typeName(const std::string& key) const
{
    if (_strings.count(key) != 0) return "string";
    if (const osg::Uniform* u = getUniform(key)) return osg::Uniform::getTypename(u->getType());
    return "";
}

void Configuration::setString(const std::string& key, const std::string& value)
{
    // Without this, a key that changes from uniform to string would still answer getUniform() with
    // its old value.
    _uniforms.erase(key);
    _strings[key] = value;
}

// The uniform must not be null: a null entry would count in hasKey() while typeName() returns "".
void Configuration::setUniform(const std::string& key, osg::Uniform* uniform)
{
    _strings.erase(key);
    _uniforms[key] = uniform;
}

// The FATAL line comes in both cases; the second line tells a wrong type from an absent key.
void Configuration::reportMissing(const std::string& caller, const std::string& key,
                                  const std::string& expected) const
{
    osg::notify(osg::FATAL) << caller << ": Param \"" << key << "\" cannot be found within Config."
                            << std::endl;
    if (hasKey(key)) {
        osg::notify(osg::WARN) << caller << ": Param \"" << key << "\" is of type " << typeName(key)
                               << " in Config, but " << expected << " is expected." << std::endl;
    }
}

bool Configuration::requireString(const std::string& caller, const std::string& key, std::string& value) const
{
    if (getString(key, value)) return true;
    reportMissing(caller, key, "string");
    return false;
}

namespace {

// Declared without a body, so reading a type that has no specialization below fails the build.
template <typename T>
osg::Uniform::Type uniformType();
template <>
osg::Uniform::Type uniformType<bool>()
{
    return osg::Uniform::BOOL;
}
template <>
osg::Uniform::Type uniformType<unsigned int>()
{
    return osg::Uniform::UNSIGNED_INT;
}
template <>
osg::Uniform::Type uniformType<float>()
{
    return osg::Uniform::FLOAT;
}
template <>
osg::Uniform::Type uniformType<osg::Vec3f>()
{
    return osg::Uniform::FLOAT_VEC3;
}

// The type is checked first: the uniform itself would complain about a mismatch on its own.
template <typename T>
bool readUniform(const Configuration& config, const std::string& key, T& value)
{
    const osg::Uniform* u = config.getUniform(key);
    // The order matters: the null test guards the type test, and get() runs only on a matching
    // type.
    return u != nullptr && u->getType() == uniformType<T>() && u->get(value);
}

} // namespace

bool Configuration::requireBool(const std::string& caller, const std::string& key, bool& value) const
{
    if (readUniform(*this, key, value)) return true;
    reportMissing(caller, key, osg::Uniform::getTypename(osg::Uniform::BOOL));
    return false;
}

// A negative number is loaded as int, so -1 fails here as a wrong type, not as a range error.
bool Configuration::requireUInt(const std::string& caller, const std::string& key, unsigned int& value) const
{
    if (readUniform(*this, key, value)) return true;
    reportMissing(caller, key, osg::Uniform::getTypename(osg::Uniform::UNSIGNED_INT));
    return false;
}

bool Configuration::requireFloat(const std::string& caller, const std::string& key, float& value) const
{
    if (readUniform(*this, key, value)) return true;
    reportMissing(caller, key, osg::Uniform::getTypename(osg::Uniform::FLOAT));
    return false;
}

// Only a three-number array matches; two or four numbers are stored as other vector types.
bool Configuration::requireVec3(const std::string& caller, const std::string& key, osg::Vec3f& value) const
{
    if (readUniform(*this, key, value)) return true;
    reportMissing(caller, key, osg::Uniform::getTypename(osg::Uniform::FLOAT_VEC3));
    return false;
}

osg::Uniform* Configuration::requireUniform(const std::string& caller, const std::string& key,
                                            osg::Uniform::Type expected) const
{
    osg::Uniform* u = getUniform(key);
    // Returns the stored object itself, so changing its value changes what later lookups see.
    if (u != nullptr && u->getType() == expected) return u;
    reportMissing(caller, key, osg::Uniform::getTypename(expected));
    return nullptr;
}

namespace {

// The check uses T, while expected only names the type in the message, so callers must pass a
// matching pair.
template <typename T>
T optionalValue(const Configuration& config, const std::string& key, T fallback, osg::Uniform::Type expected)
{
    if (!config.hasKey(key)) return fallback;
    // Left uninitialised for plain types, so it may be read only after readUniform succeeds.
    T value;
    if (readUniform(config, key, value)) return value;
    osg::notify(osg::WARN) << "Configuration: Param \"" << key << "\" is of type " << config.typeName(key)
                           << " in Config, but " << osg::Uniform::getTypename(expected)
                           << " is expected; using " << fallback << "." << std::endl;
    return fallback;
}

} // namespace

bool Configuration::getOptionalBool(const std::string& key, bool fallback) const
{
    return optionalValue(*this, key, fallback, osg::Uniform::BOOL);
}

// For example, FLOWFIELD_STEP_DURATION = 0.5 is returned, but 1 is stored as unsigned int, so
// SimulationStamp gets a warning and its fallback of 0.1.
float Configuration::getOptionalFloat(const std::string& key, float fallback) const
{
    return optionalValue(*this, key, fallback, osg::Uniform::FLOAT);
}

osg::Vec3f Configuration::getOptionalVec3(const std::string& key, const osg::Vec3f& fallback) const
{
    return optionalValue(*this, key, fallback, osg::Uniform::FLOAT_VEC3);
}

unsigned int Configuration::getOptionalUInt(const std::string& key, unsigned int fallback) const
{
    return optionalValue(*this, key, fallback, osg::Uniform::UNSIGNED_INT);
}

} // namespace ozmConf
