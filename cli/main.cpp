// qfax: look at CCITT fax files, turn them into pictures, make them from
// pictures; one file or thousands.
#include <qfax/status.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/commands.h"
#include "cli/fax_codec.h"
#include "cli/image.h"

namespace {

using namespace qfax::cli;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct RawArguments {
    std::string coding;
    int32_t width = -1;
    int32_t height = -1;
    bool lsb = false;
    bool msb = false;
    std::string resolution;
};

// "204x196" or "200": two positive numbers up to 65535.
bool ParsePair(const std::string& text, uint32_t& first, uint32_t& second, bool squareAllowed) {
    const size_t x = text.find_first_of("xX");
    try {
        size_t used = 0;
        if (x == std::string::npos) {
            if (!squareAllowed) return false;
            const unsigned long value = std::stoul(text, &used);
            if (used != text.size()) return false;
            first = second = uint32_t(value);
        } else {
            const std::string a = text.substr(0, x), b = text.substr(x + 1);
            const unsigned long valueA = std::stoul(a, &used);
            if (used != a.size()) return false;
            const unsigned long valueB = std::stoul(b, &used);
            if (used != b.size()) return false;
            if (valueA > 0xFFFFFFFFul || valueB > 0xFFFFFFFFul) return false;
            first = uint32_t(valueA);
            second = uint32_t(valueB);
        }
    } catch (const std::exception&) {
        return false;
    }
    return first > 0 && second > 0;
}

const CLI::Validator kResolution(
    [](std::string& text) -> std::string {
        uint32_t x = 0, y = 0;
        if (!ParsePair(text, x, y, true) || x > 65535 || y > 65535) {
            return "resolution must be XxY in dots per inch, such as 204x196";
        }
        return {};
    },
    "XxY");

const CLI::Validator kTileSize(
    [](std::string& text) -> std::string {
        uint32_t w = 0, h = 0;
        if (!ParsePair(text, w, h, false) || w % 16 != 0 || h % 16 != 0 || w >= 200000 ||
            h > (1u << 20)) {
            return "tile size must be WxH, both multiples of 16, such as 256x256";
        }
        return {};
    },
    "WxH");

int32_t FormatCodeOf(const std::string& coding) {
    for (const CodingName& name : CodingNames()) {
        if (coding == name.name) return name.formatCode;
    }
    return -1;
}

std::vector<std::string> CodingList() {
    std::vector<std::string> names;
    for (const CodingName& name : CodingNames()) names.push_back(name.name);
    return names;
}

void AddResolutionOption(CLI::App* command, std::string& resolution, const char* help) {
    command->add_option("--resolution", resolution, help)->check(kResolution);
}

void AddRawOptions(CLI::App* command, RawArguments& raw) {
    const std::string group = "Headerless coded data";
    command
        ->add_option("--coding", raw.coding,
                     "coding of raw data: g3 (1D with EOLs), g3-2d (EOLs and tag bits), g4, "
                     "g3-2d-noeol, mh (byte-aligned 1D lines)")
        ->check(CLI::IsMember(CodingList()))
        ->group(group);
    command->add_option("--width", raw.width, "pixels per line of raw data (default 1728)")
        ->check(CLI::Range(1, 199999))
        ->group(group);
    command->add_option("--height", raw.height, "lines of raw data (default: until the data ends)")
        ->check(CLI::Range(1, kRawRowLimit))
        ->group(group);
    CLI::Option* lsb =
        command
            ->add_flag("--lsb", raw.lsb,
                       "coded data holds each byte's first bit in its least significant bit "
                       "(also replaces the fill order of a TIFF, the bit order of a fax header)")
            ->group(group);
    command
        ->add_flag("--msb", raw.msb,
                   "coded data holds each byte's first bit in its most significant bit (as "
                   "--lsb, the other way)")
        ->excludes(lsb)
        ->group(group);
    command
        ->add_option("--resolution", raw.resolution,
                     "resolution of raw data, XxY dots per inch (default 204x196)")
        ->check(kResolution)
        ->group(group);
}

RawOptions RawOptionsOf(const RawArguments& raw) {
    RawOptions options;
    options.formatCode = raw.coding.empty() ? -1 : FormatCodeOf(raw.coding);
    options.width = raw.width;
    options.height = raw.height;
    if (raw.lsb || raw.msb) options.lsbFirst = raw.lsb;
    if (!raw.resolution.empty()) {
        uint32_t x = 0, y = 0;
        ParsePair(raw.resolution, x, y, true);
        options.xResolution = int32_t(x);
        options.yResolution = int32_t(y);
    }
    return options;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "qfax: %s\nRun with --help for more information.\n", message.c_str());
    return kExitUsage;
}

std::string Stem(const std::string& path) { return std::filesystem::path(path).stem().string(); }

// Makes the output folder of a batch; empty on success.
std::string MakeFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder)) {
        return "output folder " + folder + " cannot be made" +
               (error ? " (" + error.message() + ")" : std::string());
    }
    return {};
}

// Output names of a batch, one per input; inputs whose name would collide
// with an earlier one's get an empty name.
std::vector<std::string> BatchNames(const std::vector<std::string>& inputs,
                                    const std::string& folder, const std::string& extension) {
    std::vector<std::string> names;
    std::map<std::string, size_t> taken;
    for (const std::string& input : inputs) {
        const std::string name =
            (std::filesystem::path(folder) / (Stem(input) + extension)).string();
        names.push_back(taken.emplace(name, names.size()).second ? name : std::string());
    }
    return names;
}

JobReport Collision(const std::string& input) {
    JobReport report;
    report.ok = false;
    report.error = input + ": its output name is taken by an earlier input of the same name";
    return report;
}

int RunInfo(const std::vector<std::string>& files, const RawArguments& raw) {
    const RawOptions options = RawOptionsOf(raw);
    int failures = 0;
    for (const std::string& file : files) {
        std::vector<std::string> lines;
        const JobReport report = DescribeFile(file, options, lines);
        for (const std::string& line : lines) std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        for (const std::string& warning : report.warnings) {
            std::fprintf(stderr, "qfax: warning: %s\n", warning.c_str());
        }
        if (!report.ok) {
            PrintErrors(report);
            ++failures;
        }
    }
    return failures ? kExitFailure : 0;
}

int RunDecode(const std::vector<std::string>& paths, const std::string& folder, int threads,
              const std::string& format, const RawArguments& raw) {
    const RawOptions options = RawOptionsOf(raw);
    std::vector<std::string> inputs;
    std::vector<OutputNames> outputs;
    NameClaims claims;
    if (folder.empty()) {
        if (paths.size() != 2) {
            return UsageError(paths.size() < 2 ? "decode needs IN and OUT"
                                               : "several inputs need -o DIR for their pictures");
        }
        const std::string& out = paths[1];
        if (!IsPictureName(out)) return UsageError("OUT must end in .png or .pbm");
        inputs.push_back(paths[0]);
        if (out.find('%') == std::string::npos) {
            outputs.push_back({out, std::string()});
        } else {
            // A name with % is a page name pattern, for every page of IN.
            if (std::string error = PagePatternError(out); !error.empty()) return UsageError(error);
            outputs.push_back({PageFileName(out, 1), out});
        }
    } else {
        if (std::string error = MakeFolder(folder); !error.empty()) return UsageError(error);
        inputs = paths;
        const std::string extension = "." + format;
        for (const std::string& name : BatchNames(inputs, folder, extension)) {
            const std::string base = name.substr(0, name.size() - extension.size());
            const std::string multi = name.empty() ? name : EscapePercent(base) + "-%d" + extension;
            outputs.push_back({name, multi, &claims, outputs.size()});
            // Single pictures first: which input keeps a contested name
            // does not depend on the order the threads finish in.
            if (!name.empty()) claims.Claim(name, outputs.size() - 1);
        }
    }
    BatchSettings settings;
    settings.threads = threads;
    settings.progress = !folder.empty();
    const int failures = RunBatch(inputs.size(), settings, [&](size_t i) {
        if (outputs[i].single.empty()) return Collision(inputs[i]);
        return DecodeFile(inputs[i], outputs[i], options);
    });
    return failures ? kExitFailure : 0;
}

struct EncodeArguments {
    std::string container;
    std::string coding;
    bool lsb = false;
    std::string resolution;
    uint32_t stripRows = 0;
    std::string tile;
};

int RunEncode(const std::vector<std::string>& paths, const std::string& folder, int threads,
              const EncodeArguments& arguments) {
    EncodeOptions options;
    if (arguments.container == "raw") options.container = Container::Raw;
    if (arguments.container == "fax") options.container = Container::Headered;
    if (arguments.container == "tiff") options.container = Container::Tiff;
    options.formatCode = arguments.coding.empty() ? -1 : FormatCodeOf(arguments.coding);
    options.lsbFirst = arguments.lsb;
    if (!arguments.resolution.empty()) {
        uint32_t x = 0, y = 0;
        ParsePair(arguments.resolution, x, y, true);
        options.xResolution = int32_t(x);
        options.yResolution = int32_t(y);
    }
    options.stripRows = arguments.stripRows;
    if (!arguments.tile.empty())
        ParsePair(arguments.tile, options.tileWidth, options.tileHeight, false);
    if (options.container != Container::FromName && options.container != Container::Tiff &&
        (options.stripRows != 0 || options.tileWidth != 0)) {
        return UsageError("--strip-rows and --tile apply to TIFF output only");
    }

    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    if (folder.empty()) {
        if (paths.size() != 2) {
            return UsageError(paths.size() < 2 ? "encode needs IN and OUT"
                                               : "several inputs need -o DIR for their fax files");
        }
        inputs.push_back(paths[0]);
        outputs.push_back(paths[1]);
    } else {
        if (std::string error = MakeFolder(folder); !error.empty()) return UsageError(error);
        inputs = paths;
        if (options.container == Container::FromName) options.container = Container::Tiff;
        const int32_t coding = options.formatCode >= 0 ? options.formatCode : QFAX_FORMAT_G4;
        outputs = BatchNames(inputs, folder, EncodedExtension(options.container, coding));
    }
    BatchSettings settings;
    settings.threads = threads;
    settings.progress = !folder.empty();
    const int failures = RunBatch(inputs.size(), settings, [&](size_t i) {
        if (outputs[i].empty()) return Collision(inputs[i]);
        return EncodeFile(inputs[i], outputs[i], options);
    });
    return failures ? kExitFailure : 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "qfax: look at CCITT fax files (TIFF, headered fax files, raw Group 3 and "
        "Group 4 data), turn them into PNG or PBM pictures, and make them from pictures."};
    app.set_version_flag("--version", std::string("qfax ") + QFAX_VERSION);
    app.require_subcommand(1, 1);
    app.footer(
        "Exit status: 0 when every file succeeded (damaged coded data that still decodes is a "
        "success with a warning), 1 when any file failed or lost a page, 2 for bad arguments.");

    std::vector<std::string> infoFiles;
    RawArguments infoRaw;
    CLI::App* info = app.add_subcommand("info", "Describe fax files, one line per page.");
    info->add_option("files", infoFiles, "TIFF, headered fax files or raw coded data")->required();
    AddRawOptions(info, infoRaw);

    std::vector<std::string> decodePaths;
    std::string decodeFolder;
    int decodeThreads = DefaultThreads();
    std::string decodeFormat = "png";
    RawArguments decodeRaw;
    CLI::App* decode = app.add_subcommand(
        "decode",
        "Decode a fax file into a picture: qfax decode IN OUT, or qfax decode IN... -o DIR.\n"
        "IN is a TIFF (CCITT compression 2, 3 or 4, strips or tiles), a headered fax file or "
        "raw coded data; OUT ends in .png or .pbm, and holds a page number placeholder such as "
        "page-%d.png for a multi-page TIFF.");
    decode->add_option("paths", decodePaths, "IN OUT, or the inputs when -o is given")->required();
    decode->add_option("-o,--output-dir", decodeFolder,
                       "folder for the pictures of several inputs (NAME.png, or NAME-N.png for "
                       "each page of a multi-page input)");
    decode->add_option("-j,--jobs", decodeThreads, "worker threads (default: the machine's cores)")
        ->check(CLI::Range(1, 1024));
    decode->add_option("--format", decodeFormat, "picture format with -o: png or pbm")
        ->check(CLI::IsMember({"png", "pbm"}));
    AddRawOptions(decode, decodeRaw);

    std::vector<std::string> encodePaths;
    std::string encodeFolder;
    int encodeThreads = DefaultThreads();
    EncodeArguments encodeArguments;
    CLI::App* encode = app.add_subcommand(
        "encode",
        "Code a PBM or PNG picture as a fax file: qfax encode IN OUT, or qfax encode IN... -o "
        "DIR.\nGrey and colour PNGs become black where their luminance is below half "
        "intensity. OUT ends in .tif, .fax (headered fax file), .g3, .g4 or .raw (headerless).");
    encode->add_option("paths", encodePaths, "IN OUT, or the inputs when -o is given")->required();
    encode->add_option("-o,--output-dir", encodeFolder,
                       "folder for the fax files of several inputs");
    encode->add_option("-j,--jobs", encodeThreads, "worker threads (default: the machine's cores)")
        ->check(CLI::Range(1, 1024));
    encode
        ->add_option("--container", encodeArguments.container,
                     "raw, fax or tiff (default: by OUT's extension; tiff with -o)")
        ->check(CLI::IsMember({"raw", "fax", "tiff"}));
    encode
        ->add_option("--coding", encodeArguments.coding,
                     "g3, g3-2d, g4, g3-2d-noeol or mh (default: g3 for .g3 files, else g4)")
        ->check(CLI::IsMember(CodingList()));
    encode->add_flag("--lsb", encodeArguments.lsb,
                     "store each byte's first bit in its least significant bit");
    AddResolutionOption(encode, encodeArguments.resolution,
                        "XxY dots per inch (default: the picture's own, else 204x196)");
    CLI::Option* stripRows = encode
                                 ->add_option("--strip-rows", encodeArguments.stripRows,
                                              "TIFF strips of N rows (default: one strip)")
                                 ->check(CLI::Range(1, 1 << 20));
    encode->add_option("--tile", encodeArguments.tile, "TIFF tiles of WxH pixels (multiples of 16)")
        ->check(kTileSize)
        ->excludes(stripRows);

    // A first word that names no command would otherwise be reported as a
    // missing one.
    const std::string first = argc > 1 ? argv[1] : "-";
    if (first[0] != '-' && first != "info" && first != "decode" && first != "encode") {
        return UsageError("unknown command " + first +
                          ": the commands are info, decode and encode");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : kExitUsage;
    }
    if (info->parsed()) return RunInfo(infoFiles, infoRaw);
    if (decode->parsed())
        return RunDecode(decodePaths, decodeFolder, decodeThreads, decodeFormat, decodeRaw);
    return RunEncode(encodePaths, encodeFolder, encodeThreads, encodeArguments);
}
