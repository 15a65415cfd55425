// The PDF reader and writer live in a module of their own (libqfax_pdf.so,
// linked to libqpdf), loaded on the first PDF a job meets: libqpdf and the
// libraries it brings (gnutls among them) cost about 1.5 ms to load, which
// no job without a PDF pays. The module is looked for beside the program
// (or library) that holds this code, then where the build made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/pdf_reader.h"
#include "cli/pdf_writer.h"

namespace qfax::cli {

// What the module hands out.
struct PdfFunctions {
    std::string (*read)(const uint8_t* bytes, size_t count, PdfDocument& document,
                        const PdfReadLimits& limits);
    std::string (*write)(const std::vector<PdfOutputPage>& pages, FILE* out);
};

// ReadPdfDocument and WritePdfDocument through the module; a message when
// it cannot be loaded.
std::string ReadPdf(const uint8_t* bytes, size_t count, PdfDocument& document);
std::string WritePdf(const std::vector<PdfOutputPage>& pages, FILE* out);

}  // namespace qfax::cli

// The module's one export: its functions.
extern "C" const qfax::cli::PdfFunctions* QfaxPdfFunctions(void);
