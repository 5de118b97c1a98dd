#pragma once

#include <memory>
#include <string>
#include <vector>

namespace ozmConf {
class Configuration;
}

// Reads the data histogram once and scales it to the editor's height of 512 pixels.
class HistogramLoader
{
public:
    static constexpr int BINS = 512;

    // Loads from the data tree named by FARROW_FILE_PATH.
    explicit HistogramLoader(ozmConf::Configuration* config);
    // Loads from the data tree at `dataRoot` ("" for relative paths).
    HistogramLoader(ozmConf::Configuration* config, const std::string& dataRoot);
    ~HistogramLoader();
    HistogramLoader(const HistogramLoader&) = delete;
    HistogramLoader& operator=(const HistogramLoader&) = delete;

    bool loadHistogramData(const std::string& dir);
    // 512 values in canvas pixels, or null when the configuration lacks a histogram key.
    float* getHistogram();
    // The same values, shared: whoever holds them (the editor's canvas draws from them) keeps
    // them alive after the loader is gone, as it is on the viewer's reset(). Null when
    // getHistogram() is.
    std::shared_ptr<std::vector<float>> shareHistogram() const { return _histogram; }

private:
    ozmConf::Configuration* _config;
    std::shared_ptr<std::vector<float>> _histogram;
    std::string _basePath;
    float _histMin;
    float _histMax;
};
