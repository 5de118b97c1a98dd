#pragma once

#include <string>

namespace ozmConf {
class Configuration;
}

// Reads the data histogram once and scales it to the editor's height of 512 pixels.
class HistogramLoader
{
public:
    static const int BINS = 512;

    explicit HistogramLoader(ozmConf::Configuration* config);
    ~HistogramLoader();
    HistogramLoader(const HistogramLoader&) = delete;
    HistogramLoader& operator=(const HistogramLoader&) = delete;

    bool loadHistogramData(const std::string& dir);
    // 512 values in canvas pixels, or null when the configuration lacks a histogram key.
    float* getHistogram();

private:
    ozmConf::Configuration* _config;
    float* _histogram;
    std::string _basePath;
    float _histMin;
    float _histMax;
};
