// Fuzz target: the configuration loader on arbitrary text, and every typed lookup on the result.
#include "ozmConf/ConfigManager.h"

#include <osg/Notify>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Only messages of severity ALWAYS still pass, so the many refusals that random text causes do
    // not flood the output.
    osg::setNotifyLevel(osg::ALWAYS);
    ozmConf::ConfigManager* manager = ozmConf::ConfigManager::instance(true);
    // The explicit size keeps zero bytes inside the text instead of ending it at the first one.
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!manager->loadConfigFromString(text, "fuzz")) return 0;
    ozmConf::Configuration* config = manager->getConfig();
    if (config == nullptr) __builtin_trap(); // success must leave a configuration
    for (const char* key : {"USE_SINGLE_VOLUME_TEXTURE", "FLOWFIELD_DATA_MIN", "FLOWFIELD_DATA_DIM",
                            "FLOWFIELD_RING_SIZE", "SINGLE_VOLUME_TEXTURE", "A", "B"}) {
        bool b = false;
        unsigned int u = 0;
        float f = 0.f;
        osg::Vec3f v;
        std::string s;
        // The results are ignored on purpose: a missing or mistyped key is a valid outcome for
        // random text, and each key is asked for as every type so that mismatches are exercised
        // too.
        config->requireBool("fuzz", key, b);
        config->requireUInt("fuzz", key, u);
        config->requireFloat("fuzz", key, f);
        config->requireVec3("fuzz", key, v);
        config->requireString("fuzz", key, s);
        config->getOptionalFloat(key, 0.1f);
    }
    return 0;
}
