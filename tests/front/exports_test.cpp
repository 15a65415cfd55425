// The shared library exports exactly the ten entry points, and the public
// headers give C and C++ the same record layout, fields in the kernel's order.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qfax/qfax.h"

// Checks the binary interface of two shared libraries and of the public records, without coding or
// decoding an image. The export tests read a library's dynamic symbol table through nm and compare
// the names with fixed sets; the load test opens the library with the dynamic loader and calls one
// function in it. The record tests compare sizes and offsets as C++ computes them with the values
// this C-linkage function puts in the caller's array, matched by position alone, so both lists
// must keep the same order.
extern "C" size_t CRecordLayout(size_t* values, size_t capacity);

namespace {

// Shared by the symbol table test and the load test, so a change to the exported set is made here
// once. Names must be spelt exactly as the linker sees them, unmangled.
const std::set<std::string> kEntryPoints = {
    "DllMain",       "fltInfo",      "fltLoad",      "fltSave",        "fltLoadBuffer",
    "fltSaveBuffer", "Q_LoadRawFax", "Q_SaveRawFax", "Q_LoadTiledFax", "Q_SaveTiledFax"};

// Names of the defined dynamic symbols, from `nm -D --defined-only`.
std::set<std::string> ExportedNames(const std::string& library) {
    std::set<std::string> names;
    // The single quotes let the library path contain spaces. Error output is dropped, so when nm
    // cannot read the library the caller just gets an empty set.
    const std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[1024];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        // Each line of a defined symbol reads address, type letter, name. The type is read only to
        // reach the third column, so exported data counts as much as functions. A versioned name
        // such as foo@@V1 is cut to foo; without an '@', find gives npos and substr keeps the
        // whole name.
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) names.insert(name.substr(0, name.find('@')));
    }
    // The exit status is not looked at: a failed nm shows up only as missing names.
    pclose(pipe);
    return names;
}

TEST(Exports, ExactlyTheTenEntryPoints) {
    const std::set<std::string> names = ExportedNames(QFAX_SHARED_LIBRARY);
    // Stops here when nm gave nothing, which would otherwise be reported as ten missing exports.
    ASSERT_FALSE(names.empty()) << "nm found no symbols in " << QFAX_SHARED_LIBRARY;
    // Checking both directions separately, rather than comparing the sets, names each stray or
    // missing symbol in its own failure.
    for (const std::string& name : names) {
        EXPECT_TRUE(kEntryPoints.count(name)) << "unexpected export: " << name;
    }
    for (const std::string& name : kEntryPoints) {
        EXPECT_TRUE(names.count(name)) << "missing export: " << name;
    }
}

// The stand-in kernel offers each service under its own name with C
// linkage; everything else it exports is C++ (the test instrumentation).
TEST(Exports, KernelExportsItsServicesWithCLinkage) {
    const std::set<std::string> services = {"KernelOpenFile",
                                            "KernelCloseFile",
                                            "KernelReadFile",
                                            "KernelSeekFile",
                                            "KernelWriteFile",
                                            "KernelAllocMemory",
                                            "KernelFreeMemory",
                                            "KernelOpenMemoryFile",
                                            "KernelCloseMemoryFile",
                                            "KernelAssignPalette",
                                            "KernelReleasePaletteObject",
                                            "KernelSetupBitmapRecord",
                                            "KernelAllocBitmapPixels",
                                            "KernelBeginRowAccess",
                                            "KernelEndRowAccess",
                                            "KernelFreeBitmapPixels",
                                            "KernelConvertRunLines",
                                            "KernelExpandRunLines",
                                            "KernelPackedToRuns",
                                            "KernelPutRunSegment",
                                            "KernelGetRowRuns"};
    std::set<std::string> unmangled;
    for (const std::string& name : ExportedNames(QFAX_KERNEL_LIBRARY)) {
        // With start position 0, rfind can match only at the beginning, so this is a prefix test.
        // Mangled C++ names begin with _Z under the Itanium ABI; what remains has C linkage.
        if (name.rfind("_Z", 0) != 0) unmangled.insert(name);
    }
    // Set equality fails for a service that is missing or mangled as well as for an extra
    // unmangled symbol, and for an empty nm result.
    EXPECT_EQ(unmangled, services);
}

// The toolkit loads the library at run time: it loads with every symbol
// resolved, each entry point is found by name, and its DllMain answers 1.
TEST(Exports, SharedLibraryLoadsAndFindsEveryEntryPoint) {
    // RTLD_NOW makes an unresolved symbol fail the load itself instead of a later call; RTLD_LOCAL
    // keeps the library's names out of the global scope.
    void* library = dlopen(QFAX_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    // Must end the test on failure: glibc takes a null handle as RTLD_DEFAULT, and the lookups
    // below would then search the whole process.
    ASSERT_NE(library, nullptr) << dlerror();
    for (const std::string& name : kEntryPoints) {
        EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    }
    // decltype takes only the declared signature from the header; the address called comes from
    // dlsym.
    auto dllMain = reinterpret_cast<decltype(&DllMain)>(dlsym(library, "DllMain"));
    ASSERT_NE(dllMain, nullptr);
    Dl_info info{};
    // dlsym also searches the library's dependencies, so dladdr is asked which file the found
    // DllMain really lives in. It returns 0 on failure, leaving dli_fname null.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(dllMain), &info), 0);
    // Only file names are compared, as the loader may report the directory in another form.
    EXPECT_STREQ(std::filesystem::path(info.dli_fname).filename().c_str(),
                 std::filesystem::path(QFAX_SHARED_LIBRARY).filename().c_str());
    // dli_fbase, the address the library is loaded at, serves as the module argument.
    EXPECT_EQ(dllMain(info.dli_fbase, 1, nullptr), 1);
    EXPECT_EQ(dllMain(info.dli_fbase, 0, nullptr), 1);
    // Comes last because dllMain and the strings in info belong to the loaded library.
    dlclose(library);
}

TEST(PublicHeaders, CompileAsCWithTheSameLayout) {
    // clang-format off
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
    // clang-format on
    constexpr size_t kCount = sizeof cpp / sizeof cpp[0];
    // One slot more than the C++ list, so the capacity passed leaves room for a surplus value on
    // the C side.
    size_t c[kCount + 1] = {};
    // The counts must agree before values are compared by index.
    ASSERT_EQ(CRecordLayout(c, kCount + 1), kCount);
    for (size_t i = 0; i < kCount; ++i) EXPECT_EQ(c[i], cpp[i]) << "layout value " << i;
    // 36 bytes: one 32-bit word for each of the nine fields listed in the next test, with no
    // padding.
    EXPECT_EQ(sizeof(FaxStreamDesc), 9 * sizeof(int32_t));
}

// The fields the codec uses stand in the kernel's order in each record.
TEST(PublicHeaders, RecordFieldsStandInTheKernelsOrder) {
    // Offsets are listed in the expected order and only that order is checked, not absolute
    // values, so padding and pointer size may vary.
    struct Record {
        const char* name;
        std::vector<size_t> offsets;
    };
    // clang-format off
    const Record records[] = {
        {"KernelBitmap",
         {offsetof(KernelBitmap, width), offsetof(KernelBitmap, height),
          offsetof(KernelBitmap, bitsPerPixel), offsetof(KernelBitmap, bytesPerRow),
          offsetof(KernelBitmap, bitmapFlags), offsetof(KernelBitmap, colourCount),
          offsetof(KernelBitmap, paletteObject), offsetof(KernelBitmap, orientation),
          offsetof(KernelBitmap, xResolution), offsetof(KernelBitmap, yResolution)}},
        {"FileDetails",
         {offsetof(FileDetails, formatCode), offsetof(FileDetails, width),
          offsetof(FileDetails, height), offsetof(FileDetails, bitsPerPixel),
          offsetof(FileDetails, imageSize), offsetof(FileDetails, formatName),
          offsetof(FileDetails, orientation), offsetof(FileDetails, zeroedWord),
          offsetof(FileDetails, xResolution), offsetof(FileDetails, yResolution),
          offsetof(FileDetails, infoFlags)}},
        {"FaxStreamDesc",
         {offsetof(FaxStreamDesc, reserved), offsetof(FaxStreamDesc, formatCode),
          offsetof(FaxStreamDesc, width), offsetof(FaxStreamDesc, height),
          offsetof(FaxStreamDesc, bitsPerPixel), offsetof(FaxStreamDesc, xResolution),
          offsetof(FaxStreamDesc, yResolution), offsetof(FaxStreamDesc, dataOffset),
          offsetof(FaxStreamDesc, faxFlags)}},
        {"LoadRequest",
         {offsetof(LoadRequest, fileName), offsetof(LoadRequest, bitmap),
          offsetof(LoadRequest, flags), offsetof(LoadRequest, callback),
          offsetof(LoadRequest, userData), offsetof(LoadRequest, fileDetails),
          offsetof(LoadRequest, probeMark), offsetof(LoadRequest, streamDesc),
          offsetof(LoadRequest, status)}},
        {"SaveRequest",
         {offsetof(SaveRequest, fileName), offsetof(SaveRequest, bitmap),
          offsetof(SaveRequest, bitsPerPixel), offsetof(SaveRequest, formatCode),
          offsetof(SaveRequest, rowValue1), offsetof(SaveRequest, rowValue2),
          offsetof(SaveRequest, rowValue3), offsetof(SaveRequest, PrepareSaveRows),
          offsetof(SaveRequest, ReleaseSaveRows), offsetof(SaveRequest, FetchSaveRows),
          offsetof(SaveRequest, options)}},
        {"InfoRequest",
         {offsetof(InfoRequest, fileName), offsetof(InfoRequest, fileDetails),
          offsetof(InfoRequest, loadOptions)}},
    };
    // clang-format on
    for (const Record& record : records) {
        for (size_t i = 1; i < record.offsets.size(); ++i) {
            // Strictly less, so two fields sharing an offset fail too; i is the later field of the
            // pair.
            EXPECT_LT(record.offsets[i - 1], record.offsets[i]) << record.name << " field " << i;
        }
    }
    // formatName holds 20 UTF-16 units.
    EXPECT_EQ(sizeof(FileDetails::formatName), 20 * sizeof(char16_t));
    // 20 units of 2 bytes make 40, so orientation follows the name with no gap.
    EXPECT_EQ(offsetof(FileDetails, orientation) - offsetof(FileDetails, formatName), 40u);
    // Pointer-sized values where the kernel passes pointers.
    EXPECT_EQ(sizeof(LoadRequest::userData), sizeof(void*));
}

}  // namespace
