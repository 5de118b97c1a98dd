#include "Hdf5Fixture.h"

#include <hdf5.h>

namespace velktest {

namespace {

hid_t nativeType(Hdf5Fixture::Type type)
{
    switch (type) {
    case Hdf5Fixture::Type::Int8: return H5T_NATIVE_INT8;
    case Hdf5Fixture::Type::UInt8: return H5T_NATIVE_UINT8;
    case Hdf5Fixture::Type::Int16: return H5T_NATIVE_INT16;
    case Hdf5Fixture::Type::UInt16: return H5T_NATIVE_UINT16;
    case Hdf5Fixture::Type::Int32: return H5T_NATIVE_INT32;
    case Hdf5Fixture::Type::UInt32: return H5T_NATIVE_UINT32;
    case Hdf5Fixture::Type::Int64: return H5T_NATIVE_INT64;
    case Hdf5Fixture::Type::Float32: return H5T_NATIVE_FLOAT;
    default: return H5T_NATIVE_DOUBLE;
    }
}

bool numbers(hid_t object, const std::string& name, const std::vector<double>& values)
{
    const hsize_t n = values.size();
    const hid_t space = H5Screate_simple(1, &n, nullptr);
    const hid_t attribute =
        H5Acreate2(object, name.c_str(), H5T_NATIVE_DOUBLE, space, H5P_DEFAULT, H5P_DEFAULT);
    const bool good = attribute >= 0 && H5Awrite(attribute, H5T_NATIVE_DOUBLE, values.data()) >= 0;
    if (attribute >= 0) H5Aclose(attribute);
    H5Sclose(space);
    return good;
}

bool text(hid_t object, const std::string& name, const std::string& value)
{
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, value.size() + 1);
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t attribute = H5Acreate2(object, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT);
    const bool good = attribute >= 0 && H5Awrite(attribute, type, value.c_str()) >= 0;
    if (attribute >= 0) H5Aclose(attribute);
    H5Sclose(space);
    H5Tclose(type);
    return good;
}

} // namespace

const char* Hdf5Fixture::typeName(Type type)
{
    const char* const names[] = {"int8",   "uint8", "int16", "uint16", "int32",
                                 "uint32", "int64", "float", "double"};
    return names[static_cast<int>(type)];
}

double Hdf5Fixture::value(Type type, std::size_t i, int step)
{
    const double k = static_cast<double>(i) + 60.0 * step;
    switch (type) {
    case Type::Int8: return k - 60.0;
    case Type::UInt8:
    case Type::UInt16:
    case Type::UInt32: return 2.0 * k + 1.0;
    case Type::Float32:
    case Type::Float64: return 0.25 * k - 3.5;
    default: return 1000.0 * k - 30000.0;
    }
}

bool Hdf5Fixture::write(const std::string& path, const std::vector<Dataset>& datasets, std::string& error)
{
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    if (file < 0) {
        error = "cannot create " + path;
        return false;
    }
    const hid_t links = H5Pcreate(H5P_LINK_CREATE);
    H5Pset_create_intermediate_group(links, 1);
    bool good = true;
    for (const Dataset& d : datasets) {
        const hsize_t dims[3] = {hsize_t(d.zyx[0]), hsize_t(d.zyx[1]), hsize_t(d.zyx[2])};
        const hid_t space = H5Screate_simple(3, dims, nullptr);
        const hid_t create = H5Pcreate(H5P_DATASET_CREATE);
        if (d.chunked) {
            const hsize_t chunk[3] = {1, dims[1], dims[2]};
            H5Pset_chunk(create, 3, chunk);
            H5Pset_deflate(create, 4);
        }
        const hid_t set =
            H5Dcreate2(file, d.path.c_str(), nativeType(d.type), space, links, create, H5P_DEFAULT);
        good = good && set >= 0 &&
               (d.values.empty() ||
                H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, d.values.data()) >= 0);
        for (const auto& a : d.attributes)
            good = good && numbers(set, a.first, a.second);
        for (const auto& a : d.textAttributes)
            good = good && text(set, a.first, a.second);
        if (!d.groupAttributes.empty()) {
            std::string group = d.path.substr(0, d.path.rfind('/'));
            if (group.empty()) group = "/";
            const hid_t g = H5Oopen(file, group.c_str(), H5P_DEFAULT);
            for (const auto& a : d.groupAttributes)
                good = good && numbers(g, a.first, a.second);
            H5Oclose(g);
        }
        if (set >= 0) H5Dclose(set);
        H5Pclose(create);
        H5Sclose(space);
        if (!good) {
            error = "cannot write dataset " + d.path;
            break;
        }
    }
    H5Pclose(links);
    H5Fclose(file);
    return good;
}

} // namespace velktest
