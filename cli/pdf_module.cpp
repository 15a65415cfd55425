// Loads the PDF module once, on first use, for every thread of the process.
#include "cli/pdf_module.h"

#include <dlfcn.h>

#include <mutex>

namespace qfax::cli {
namespace {

constexpr const char* kModuleName = "libqfax_pdf.so";

struct Module {
    const PdfFunctions* functions = nullptr;
    std::string error;
};

// The folder of the program or library that holds this code.
std::string OwnFolder() {
    Dl_info info{};
    // The address of ReadPdf stands for whichever file this code was linked into. The returned
    // folder keeps its slash so that a file name can be appended; when it is empty, dlopen gets
    // the bare name and uses the system's search path.
    if (dladdr(reinterpret_cast<const void*>(&ReadPdf), &info) == 0 || !info.dli_fname) return {};
    const std::string path = info.dli_fname;
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

Module LoadModule() {
    Module module;
    std::vector<std::string> places = {OwnFolder() + kModuleName};
#ifdef QFAX_PDF_MODULE_BUILT
    places.push_back(QFAX_PDF_MODULE_BUILT);
#endif
    std::string why;
    for (const std::string& place : places) {
        // Kept loaded for the life of the process.
        void* handle = dlopen(place.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!handle) {
            // The first load failure is kept as the reason. A file that loads but lacks the
            // functions replaces it further down.
            if (why.empty()) why = dlerror();
            continue;
        }
        auto find = reinterpret_cast<const PdfFunctions* (*)()>(dlsym(handle, "QfaxPdfFunctions"));
        // Both pointers are required here, so ReadPdf and WritePdf need to test only `functions`.
        if (find && find() && find()->read && find()->write) {
            module.functions = find();
            return module;
        }
        why = place + " holds no PDF functions";
    }
    module.error = "PDF support cannot be loaded (" + why + ")";
    return module;
}

const Module& TheModule() {
    static std::once_flag once;
    static Module module;
    // Threads that arrive during the load wait for it. A failed load is remembered too: later
    // calls return the same error without another attempt.
    std::call_once(once, [] { module = LoadModule(); });
    return module;
}

}  // namespace

std::string ReadPdf(const uint8_t* bytes, size_t count, PdfDocument& document) {
    const Module& module = TheModule();
    if (!module.functions) return module.error;
    return module.functions->read(bytes, count, document, PdfReadLimits{});
}

std::string WritePdf(const std::vector<PdfOutputPage>& pages, FILE* out) {
    const Module& module = TheModule();
    if (!module.functions) return module.error;
    return module.functions->write(pages, out);
}

}  // namespace qfax::cli
