// The shared library exports exactly the ten entry points, and the public
// headers give C and C++ the same record layout.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "qfax/qfax.h"

extern "C" size_t CRecordLayout(size_t *values, size_t capacity);

namespace {

const std::set<std::string> kEntryPoints = {
    "DllMain",      "fltInfo",      "fltLoad",        "fltSave",        "fltLoadBuffer",
    "fltSaveBuffer", "Q_LoadRawFax", "Q_SaveRawFax", "Q_LoadTiledFax", "Q_SaveTiledFax"};

// Names of the defined dynamic symbols, from `nm -D --defined-only`.
std::set<std::string> ExportedNames(const std::string &library) {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[1024];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) names.insert(name.substr(0, name.find('@')));
    }
    pclose(pipe);
    return names;
}

bool ModuleHasSources(const char *module) {
    const std::filesystem::path dir = std::filesystem::path(QFAX_SOURCE_DIR) / module;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(dir, error)) {
        if (entry.path().extension() == ".cpp") return true;
    }
    return false;
}

TEST(Exports, NothingOutsideTheTenEntryPoints) {
    const std::set<std::string> names = ExportedNames(QFAX_SHARED_LIBRARY);
    ASSERT_FALSE(names.empty()) << "nm found no symbols in " << QFAX_SHARED_LIBRARY;
    for (const std::string &name : names) {
        EXPECT_TRUE(kEntryPoints.count(name)) << "unexpected export: " << name;
    }
}

TEST(Exports, EveryEntryPointIsExported) {
    const std::set<std::string> names = ExportedNames(QFAX_SHARED_LIBRARY);
    const bool tiledBuilt = ModuleHasSources("tiled");
    for (const std::string &name : kEntryPoints) {
        if (!tiledBuilt && name.find("Tiled") != std::string::npos) continue;
        EXPECT_TRUE(names.count(name)) << "missing export: " << name;
    }
    if (!tiledBuilt) GTEST_SKIP() << "tiled/ has no sources yet: its two exports not checked";
}

TEST(PublicHeaders, CompileAsCWithTheSameLayout) {
    const size_t cpp[] = {
        sizeof(KernelBitmap),           offsetof(KernelBitmap, yResolution),
        sizeof(FileDetails),            offsetof(FileDetails, formatName),
        offsetof(FileDetails, infoFlags), sizeof(FaxStreamDesc),
        offsetof(FaxStreamDesc, faxFlags), sizeof(LoadRequest),
        offsetof(LoadRequest, status),  sizeof(InfoRequest),
        offsetof(InfoRequest, loadOptions), sizeof(SaveRequest),
        offsetof(SaveRequest, options), sizeof(TileLayout),
        offsetof(TileLayout, tileCount), sizeof(RowColourInfo),
        sizeof(SaveOptions),            static_cast<size_t>(QFAX_ERR_BLOCK_SIZE),
        static_cast<size_t>(QFAX_FORMAT_MH_ALIGNED),
    };
    constexpr size_t kCount = sizeof cpp / sizeof cpp[0];
    size_t c[kCount + 1] = {};
    ASSERT_EQ(CRecordLayout(c, kCount + 1), kCount);
    for (size_t i = 0; i < kCount; ++i) EXPECT_EQ(c[i], cpp[i]) << "layout value " << i;
    EXPECT_EQ(sizeof(FaxStreamDesc), 9 * sizeof(int32_t));
}

}  // namespace
