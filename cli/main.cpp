// qfax: look at CCITT fax files, turn them into pictures, make them from
// pictures; one file or thousands.
#include <malloc.h>
#include <qfax/status.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/commands.h"
#include "cli/documents.h"
#include "cli/fax_codec.h"
#include "cli/image.h"
#include "cli/page_ranges.h"
#include "cli/png_pictures.h"

namespace {

using namespace qfax::cli;

// Reads the command line, checks it and hands the work to the document and batch functions. main
// builds a CLI11 parser whose options write into plain argument structs, then turns these into
// JobOptions. info goes to RunInfo; decode, encode and convert meet in RunPages, which settles the
// output container and its names before a job starts, then runs one job for all inputs or, under
// -o, one job per input. Helpers that check something return a message, empty on success. The exit
// status tells failed jobs (1) from refused arguments (2).
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Options for headerless input as the parser fills them in. -1, an empty string and two false
// flags mean "not given", a state that RawOptionsOf passes on instead of putting in a default of
// its own.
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
    // Splits at the first x of either case. A second one lands in the second number and fails its
    // length check: "204x196x2" gives b = "196x2", of which stoul uses 3 of 5 characters.
    const size_t x = text.find_first_of("xX");
    // stoul throws when it finds no digits, as in "x196" or "204x", and when the value does not
    // fit an unsigned long; the catch below turns both into a plain false.
    try {
        size_t used = 0;
        if (x == std::string::npos) {
            // A lone number passes for a resolution, where "200" sets both axes to 200, but not
            // for a tile size, which must name width and height.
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
            // Where unsigned long has 64 bits, the casts below would drop the upper half:
            // 4294967296 would turn into 0.
            if (valueA > 0xFFFFFFFFul || valueB > 0xFFFFFFFFul) return false;
            first = uint32_t(valueA);
            second = uint32_t(valueB);
        }
    } catch (const std::exception&) {
        return false;
    }
    // The outputs are already written when a zero is refused here, so a caller must go by the
    // result and not by the values.
    return first > 0 && second > 0;
}

// CLI11 takes an empty string from a validator as acceptance and anything else as the error text,
// which comes out of app.parse as a ParseError. The limit of 65535 stands here and not in
// ParsePair, because tile sizes go through that function too.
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
        // "256x128" passes; "250x256" fails because 250 % 16 is 10, and "256" alone fails for want
        // of a second number. The widest tile let through is 199984, the last multiple of 16 below
        // 200000, while the height may be 1048576 itself.
        if (!ParsePair(text, w, h, false) || w % 16 != 0 || h % 16 != 0 || w >= 200000 ||
            h > (1u << 20)) {
            return "tile size must be WxH, both multiples of 16, such as 256x256";
        }
        return {};
    },
    "WxH");

// Finds a coding's number by its exact name. -1 means no such name, and RawOptionsOf and
// ApplyCoding use the same value for "no coding chosen", so a format code must not be negative.
int32_t FormatCodeOf(const std::string& coding) {
    for (const CodingName& name : CodingNames()) {
        if (coding == name.name) return name.formatCode;
    }
    return -1;
}

// Takes the words the parser accepts from the table that FormatCodeOf searches, so a name that
// passed IsMember is found there.
std::vector<std::string> CodingList() {
    std::vector<std::string> names;
    for (const CodingName& name : CodingNames()) names.push_back(name.name);
    return names;
}

// This resolution goes into the job's own options, while the option of the same name in
// AddRawOptions describes the input. A command can carry only one of the two, as CLI11 refuses a
// second option of the same name.
void AddResolutionOption(CLI::App* command, std::string& resolution, const char* help) {
    command->add_option("--resolution", resolution, help)->check(kResolution);
}

// The options that describe headerless input; convert, whose --coding is
// the output's, names them --raw-coding, --raw-lsb and --raw-msb.
void AddRawOptions(CLI::App* command, RawArguments& raw, const std::string& codingName = "--coding",
                   const std::string& lsbName = "--lsb", const std::string& msbName = "--msb") {
    const std::string group = "Headerless coded data";
    command
        ->add_option(codingName, raw.coding,
                     "coding of raw data: g3 (1D with EOLs), g3-2d (EOLs and tag bits), g4, "
                     "g3-2d-noeol, mh (byte-aligned 1D lines)")
        ->check(CLI::IsMember(CodingList()))
        ->group(group);
    // Neither this range nor the one for the height admits -1, so after parsing -1 can only mean
    // that the option was left out.
    command->add_option("--width", raw.width, "pixels per line of raw data (default 1728)")
        ->check(CLI::Range(1, 199999))
        ->group(group);
    command->add_option("--height", raw.height, "lines of raw data (default: until the data ends)")
        ->check(CLI::Range(1, kRawRowLimit))
        ->group(group);
    // The pointer is kept for excludes() below: giving both flags is a parse error, so
    // RawOptionsOf can take raw.lsb alone as the answer once either is set.
    CLI::Option* lsb =
        command
            ->add_flag(lsbName, raw.lsb,
                       "coded data holds each byte's first bit in its least significant bit "
                       "(also replaces the fill order of a TIFF, the bit order of a fax header)")
            ->group(group);
    command
        ->add_flag(msbName, raw.msb,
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
    // The bit order is set only when one of the flags was given: --lsb stores true, --msb false.
    // With neither, the field stays as RawOptions made it, so that an order stated by the file is
    // not replaced.
    if (raw.lsb || raw.msb) options.lsbFirst = raw.lsb;
    if (!raw.resolution.empty()) {
        uint32_t x = 0, y = 0;
        // The result needs no test, because kResolution accepted this text during parsing under
        // the same squareAllowed setting.
        ParsePair(raw.resolution, x, y, true);
        options.xResolution = int32_t(x);
        options.yResolution = int32_t(y);
    }
    return options;
}

// Writes to standard error, as standard output may be the destination of a document, and returns
// the status so that a caller can print and leave in one statement.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "qfax: %s\nRun with --help for more information.\n", message.c_str());
    return kExitUsage;
}

// Drops the folder and the last extension only: "in/scan.p1.tif" gives "scan.p1".
std::string Stem(const std::string& path) { return std::filesystem::path(path).stem().string(); }

// Makes the output folder of a batch; empty on success.
std::string MakeFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // What is on disk decides, not the error code: a folder that was there before is as good as a
    // new one, while a plain file of that name leads to the message.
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
        // Inputs from different folders or of different types can meet here: with folder "out" and
        // extension ".png", both "a/x.tif" and "b/x.pdf" give "out/x.png", and the first one keeps
        // it.
        const std::string name =
            (std::filesystem::path(folder) / (Stem(input) + extension)).string();
        // emplace inserts nothing when the name is known, and its second member then is false. The
        // empty name is stored rather than skipped so that names[i] still belongs to inputs[i];
        // RunPages indexes both by job number.
        names.push_back(taken.emplace(name, names.size()).second ? name : std::string());
    }
    return names;
}

// Made inside the batch for an input whose name BatchNames left empty, so the clash counts as one
// failed job and the other inputs still run.
JobReport Collision(const std::string& input) {
    JobReport report;
    report.ok = false;
    report.error = input + ": its output name is taken by an earlier input of the same name";
    return report;
}

// Takes the files one after the other; one that fails is counted and the next is still described.
// Warnings leave the exit status alone.
int RunInfo(const std::vector<std::string>& files, const RawArguments& raw) {
    const RawOptions options = RawOptionsOf(raw);
    int failures = 0;
    for (const std::string& file : files) {
        std::vector<std::string> lines;
        const JobReport report = DescribeFile(file, options, lines);
        for (const std::string& line : lines) std::printf("%s\n", line.c_str());
        // Standard output may be buffered while standard error is not, so without the flush the
        // warnings could show up above the lines they belong to.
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

// What the commands that write pages share.
struct PageArguments {
    // With -o all of these are inputs; without it the last one is OUT, which RunPages takes off
    // the list.
    std::vector<std::string> paths;
    // Not empty means a batch: one job and one output name per input.
    std::string folder;
    int threads = DefaultThreads();
    std::string format;
    std::string pages;
    bool stretch = false;
    int pngLevel = kDefaultPngLevel;
    OutputKind forcedKind = OutputKind::None;  // --container: OUT is this whatever its name
};

// Standard input can be read once.
std::string CheckStandardInput(const std::vector<std::string>& inputs, bool batch) {
    // Runs after RunPages has taken OUT off the list, so "encode - - --format tif" counts one and
    // passes.
    const auto count = std::count(inputs.begin(), inputs.end(), std::string(kStandardStream));
    if (count > 1) return "standard input (-) can be read only once";
    if (count == 1 && batch) return "standard input (-) has no name to make an output name of";
    return {};
}

// The output of a job that names one: its kind (by --format for standard
// output, else by the name) and its names; a usage message when it has none.
std::string OutputOf(const std::string& out, const std::string& format, OutputKind forced,
                     OutputKind& kind, OutputNames& names) {
    if (out == kStandardStream) {
        if (format.empty() && forced == OutputKind::None) {
            return "standard output (-) needs --format to name the container";
        }
        // For standard output --format decides ahead of a forced kind. The multi name stays empty
        // because a stream cannot be split into one file per page.
        kind = format.empty() ? forced : OutputKindOfFormat(format);
        names = {out, std::string()};
        if (!format.empty()) names.extension = "." + format;
        return {};
    }
    // Two statements about the container must agree: --format pbm with "out.png" is refused rather
    // than one of them winning. kind is not yet assigned here and still holds what the caller put
    // in.
    if (!format.empty() && OutputKindOfFormat(format) != OutputKindOfName(out)) {
        return "--format names the container of standard output or of -o DIR; " + out +
               " is named by its extension";
    }
    kind = forced != OutputKind::None ? forced : OutputKindOfName(out);
    names = {out, std::string()};
    // Leaves with kind at None, which RunPages uses to tell this failure from the others and to
    // answer with the list of endings instead of this text.
    if (kind == OutputKind::None) return "OUT's name gives no container";
    if (out.find('%') == std::string::npos) {
        names = {out, std::string()};
        return {};
    }
    // A name with % is a page name pattern, one file for each page.
    if (std::string error = PagePatternError(out); !error.empty()) return error;
    if (HoldsSeveralPages(kind)) {
        return "a TIFF or PDF holds every page: its name takes no page number placeholder";
    }
    // For "page-%d.png", single becomes the name of page 1 and multi keeps the pattern. A multi
    // that is not empty is also what lets RunPages accept several inputs for a one-page container.
    names = {PageFileName(out, 1), out};
    return {};
}

// What a command allows of its output.
struct OutputRules {
    std::string command;              // "decode", "encode", "convert"
    std::vector<OutputKind> allowed;  // the containers it writes
    std::string allowedText;          // how to say that OUT is none of them
    // encode: an OUT whose name gives no container, or --strip-rows for
    // another container than TIFF, fails the job (exit status 1) rather
    // than the arguments.
    bool nameProblemsFail = false;
    bool severalInputs = true;  // IN... OUT takes several inputs
};

JobReport FailedJob(const std::string& message) {
    JobReport report;
    report.ok = false;
    report.error = message;
    return report;
}

// Runs one job of every input into OUT, or one job per input into -o DIR.
int RunPages(const PageArguments& arguments, OutputKind folderKind, int32_t coding,
             const JobOptions& commandOptions, const OutputRules& rules) {
    const bool batch = !arguments.folder.empty();
    // One job makes its pages on the worker threads; a batch runs its jobs
    // on them, each making its pages in turn.
    JobOptions options = commandOptions;
    options.threads = batch ? 1 : arguments.threads;
    std::vector<std::string> inputs = arguments.paths;
    // Stays the folder's container in a batch; for a named OUT, OutputOf replaces it.
    OutputKind kind = folderKind;
    OutputNames single;
    BatchSettings settings;
    settings.threads = arguments.threads;
    settings.progress = batch;
    // Passes the message through RunBatch as a single job that fails at once, so that it is
    // reported the way a failed job is, and ends with status 1 where UsageError would give 2.
    auto jobFailure = [&](const std::string& message) {
        RunBatch(1, settings, [&](size_t) { return FailedJob(message); });
        return kExitFailure;
    };
    if (!batch) {
        if (inputs.size() < 2) return UsageError(rules.command + " needs IN and OUT");
        const std::string out = inputs.back();
        inputs.pop_back();
        if (inputs.size() > 1 && !rules.severalInputs) {
            return UsageError("several inputs need -o DIR for their pictures");
        }
        if (std::string error = OutputOf(out, arguments.format, arguments.forcedKind, kind, single);
            !error.empty()) {
            // A kind other than None means the container is not the trouble, but for instance a
            // bad page pattern or a missing --format, so the specific text is shown.
            if (kind != OutputKind::None) return UsageError(error);
            if (rules.nameProblemsFail) {
                return jobFailure(out + ": output name must end in " + rules.allowedText +
                                  " (or give --container)");
            }
            return UsageError("OUT must end in " + rules.allowedText);
        }
        // "a.tif b.tif out.png" would put the pages of two inputs into a container for one. A
        // pattern passes because multi is set, and standard output is let through here as well.
        if (inputs.size() > 1 && !HoldsSeveralPages(kind) && single.multi.empty() &&
            out != kStandardStream) {
            return UsageError(
                "several inputs need -o DIR, OUT a .tif or .pdf document, or a "
                "page name pattern such as page-%d" +
                ExtensionOf(out));
        }
    }
    // Catches a container that is known but not one this command writes, such as .tif for decode.
    // A batch has no OUT name to blame and a forced kind did not come from the name, so both are
    // argument errors even for encode.
    if (std::find(rules.allowed.begin(), rules.allowed.end(), kind) == rules.allowed.end()) {
        if (rules.nameProblemsFail && !batch && arguments.forcedKind == OutputKind::None) {
            return jobFailure(single.single + ": output name must end in " + rules.allowedText +
                              " (or give --container)");
        }
        return UsageError("OUT must end in " + rules.allowedText);
    }
    if (std::string error = CheckStandardInput(inputs, batch); !error.empty()) {
        return UsageError(error);
    }
    // Has to wait until kind is settled: the same --tile is right for "out.tif" and wrong for
    // "out.pdf".
    if (kind != OutputKind::Tiff && options.layoutGiven) {
        const char* const message = "--strip-rows and --tile apply to TIFF output only";
        if (rules.nameProblemsFail && !batch && arguments.forcedKind == OutputKind::None) {
            return jobFailure(single.single + ": " + message);
        }
        return UsageError(message);
    }

    // One job takes all the inputs, so their pages can go into the same document or pattern; the
    // worker threads are used inside it through options.threads.
    if (!batch) {
        const int failures = RunBatch(
            1, settings, [&](size_t) { return RunDocumentJob(inputs, kind, single, options); });
        return failures ? kExitFailure : 0;
    }
    // The folder is made only after the checks above, so a command refused by them leaves no new
    // folder behind.
    if (std::string error = MakeFolder(arguments.folder); !error.empty()) {
        return UsageError(error);
    }
    // The entries of outputs point to this object, so it has to live until RunBatch has returned.
    NameClaims claims;
    std::vector<OutputNames> outputs;
    const std::string extension = OutputExtension(kind, coding);
    for (const std::string& name : BatchNames(inputs, arguments.folder, extension)) {
        // Cuts the extension off again. For the empty name of a clash, min makes this 0 - 0;
        // without it the unsigned subtraction would wrap round.
        const std::string base =
            name.substr(0, name.size() - std::min(name.size(), extension.size()));
        const bool onePerPage = !HoldsSeveralPages(kind);
        // Used when an input turns out to have several pages: "out/scan.png" gives
        // "out/scan-%d.png". The base is escaped because a % in the folder or input name would
        // otherwise be read as a placeholder.
        const std::string multi =
            name.empty() || !onePerPage ? std::string() : EscapePercent(base) + "-%d" + extension;
        // outputs.size() is read before the entry is added and so is this entry's own index, the
        // same number that Claim gets below as outputs.size() - 1.
        outputs.push_back({name, multi, &claims, outputs.size(), extension});
        // Single outputs first: which input keeps a contested name does not
        // depend on the order the threads finish in.
        if (!name.empty()) claims.Claim(name, outputs.size() - 1);
    }
    // The jobs can run at the same time and refer to these vectors, so inputs and outputs must be
    // complete before this call and must not grow during it.
    const int failures = RunBatch(inputs.size(), settings, [&](size_t i) {
        if (outputs[i].single.empty()) return Collision(inputs[i]);
        return RunDocumentJob({inputs[i]}, kind, outputs[i], options);
    });
    return failures ? kExitFailure : 0;
}

// --pages into the job's options; a usage message when the list is not one.
std::string PagesOf(const std::string& text, JobOptions& options) {
    if (text.empty()) return {};
    return ParsePageList(text, options.pages);
}

// pageChoice adds the options for picking pages and drawing them as pictures. encode passes false,
// and its struct then keeps the defaults for these fields.
void AddPageOptions(CLI::App* command, PageArguments& arguments, bool pageChoice,
                    const std::string& formatHelp) {
    // IN and OUT share one list because the parser cannot tell them apart; RunPages splits it once
    // it knows whether -o was given.
    command->add_option("paths", arguments.paths, "IN... OUT, or the inputs when -o is given")
        ->required();
    command->add_option("-o,--output-dir", arguments.folder,
                        "folder for the outputs of several inputs, one per input (NAME.EXT, or "
                        "NAME-N.EXT for each page of a one-page container)");
    command
        ->add_option("-j,--jobs", arguments.threads,
                     "worker threads (default: the machine's cores)")
        ->check(CLI::Range(1, 1024));
    command->add_option("--format", arguments.format, formatHelp);
    if (pageChoice) {
        command
            ->add_option("--pages", arguments.pages,
                         "pages to take from each input, such as 2, 2-5 or 1,3,7-")
            ->check([](const std::string& text) {
                // The list parsed here is thrown away: the check only makes a bad one fail along
                // with the other parse errors. PagesOf parses the text again into the job's
                // options.
                std::vector<PageRange> ranges;
                return ParsePageList(text, ranges);
            });
        command->add_flag("--stretch", arguments.stretch,
                          "pictures of pages whose vertical resolution is about half the "
                          "horizontal one (98 against 196 to 204 dpi) show every row twice");
        command
            ->add_option("--png-level", arguments.pngLevel,
                         "PNG compression: 0 stores the rows as they are, 1 is the fastest, 12 "
                         "the smallest and slowest (default " +
                             std::to_string(kDefaultPngLevel) + ")")
            ->check(CLI::Range(kMinPngLevel, kMaxPngLevel));
    }
}

// An empty string or a stripRows of 0 means that the option was not given; ApplyCoding relies on
// this.
struct CodingArguments {
    std::string coding;
    bool lsb = false;
    std::string resolution;
    uint32_t stripRows = 0;
    std::string tile;
    bool fit = false;
};

// lsb says whether the command offers --lsb for its output. convert passes false, so its
// arguments.lsb stays false when ApplyCoding copies it.
void AddCodingOptions(CLI::App* command, CodingArguments& arguments, const char* codingHelp,
                      bool lsb) {
    command->add_option("--coding", arguments.coding, codingHelp)
        ->check(CLI::IsMember(CodingList()));
    if (lsb) {
        command->add_flag("--lsb", arguments.lsb,
                          "store each byte's first bit in its least significant bit");
    }
    // Kept so that --tile can exclude it: a TIFF is laid out in strips or in tiles, not both.
    CLI::Option* stripRows = command
                                 ->add_option("--strip-rows", arguments.stripRows,
                                              "TIFF strips of N rows (default: one strip)")
                                 ->check(CLI::Range(1, 1 << 20));
    command->add_option("--tile", arguments.tile, "TIFF tiles of WxH pixels (multiples of 16)")
        ->check(kTileSize)
        ->excludes(stripRows);
    command->add_flag("--fit", arguments.fit,
                      "pad a picture narrower than 1728 pixels with white to 1728, centred "
                      "(a wider one that is not a fax width is refused)");
}

void ApplyCoding(const CodingArguments& arguments, JobOptions& options) {
    options.formatCode = arguments.coding.empty() ? -1 : FormatCodeOf(arguments.coding);
    options.lsbFirst = arguments.lsb;
    options.stripRows = arguments.stripRows;
    if (!arguments.tile.empty()) {
        // kTileSize has accepted the text already, so the result is not looked at; "256x128" sets
        // the width to 256 and the height to 128.
        ParsePair(arguments.tile, options.tileWidth, options.tileHeight, false);
    }
    // Works because the validators refuse 0, so a value other than 0 means the option was given.
    // RunPages refuses such a layout for any container but TIFF.
    options.layoutGiven = options.stripRows != 0 || options.tileWidth != 0;
    options.fit = arguments.fit;
}

// The containers each command may write, which RunPages searches for the kind it settled on.
// OutputKind::None is in none of the three lists, so an unresolved container fails the same test.
const std::vector<OutputKind> kPictureKinds = {OutputKind::Png, OutputKind::Pbm};
const std::vector<OutputKind> kFaxKinds = {OutputKind::Tiff, OutputKind::Pdf, OutputKind::Headered,
                                           OutputKind::Raw};
const std::vector<OutputKind> kEveryKind = {OutputKind::Tiff, OutputKind::Pdf, OutputKind::Headered,
                                            OutputKind::Raw,  OutputKind::Png, OutputKind::Pbm};

// A worker takes blocks of the same few sizes page after page (a page's
// input, its packed rows, its output): freed blocks stay with the process to
// be taken again, rather than going back to the system and coming back as
// fresh memory that faults on every first touch of a 4 KiB page (a batch of
// pages to PBM spent half its time in the system so). Blocks above the
// threshold still come from the system and go back to it.
void KeepFreedMemory() {
#ifdef __GLIBC__
    constexpr int kLargestKept = 32 << 20;  // glibc's largest threshold
    constexpr int kTrimAbove = 1 << 30;
    // Setting a threshold by hand also stops glibc from adjusting it while the program runs, so
    // the value holds for the whole batch.
    mallopt(M_MMAP_THRESHOLD, kLargestKept);
    // Free memory at the top of the heap goes back to the system only once it exceeds 1 GiB.
    mallopt(M_TRIM_THRESHOLD, kTrimAbove);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // Comes first because the settings act on the whole process and should hold before worker
    // threads start to allocate.
    KeepFreedMemory();
    CLI::App app{
        "qfax: look at CCITT fax documents (TIFF, PDF, headered fax files, raw Group 3 and "
        "Group 4 data), turn them into PNG or PBM pictures, make them from pictures, and "
        "convert between them."};
    app.set_version_flag("--version", std::string("qfax ") + QFAX_VERSION);
    // Exactly one command must be given, which lets the end of main take convert for granted once
    // the others are ruled out.
    app.require_subcommand(1, 1);
    app.footer(
        "IN may be - for standard input (read once), OUT - for standard output (with --format). "
        "Exit status: 0 when every file succeeded (damaged coded data that still decodes is a "
        "success with a warning), 1 when any file or page failed or lost a page, 2 for bad "
        "arguments.");

    // A first word that names no command would otherwise be reported as a
    // missing one.
    const std::string first = argc > 1 ? argv[1] : "-";
    const bool named =
        first == "info" || first == "decode" || first == "encode" || first == "convert";
    // Without arguments first is "-", so an empty command line goes on to the parser, as --help
    // and --version do. An empty first argument is refused here, since first[0] is then the null
    // character.
    if (first[0] != '-' && !named) {
        return UsageError("unknown command " + first +
                          ": the commands are info, decode, encode and convert");
    }
    // Only the command named is built (its options take about a tenth of a
    // millisecond each to make); without one, all are, for the help.
    auto wanted = [&](const char* command) { return !named || first == command; };

    // The options hold references to these variables and write to them during app.parse, so they
    // are declared outside the if blocks and have to stay in scope until then.
    std::vector<std::string> infoFiles;
    RawArguments infoRaw;
    // Stays null when another command was named, which is why the tests after parsing look at the
    // pointer before calling parsed().
    CLI::App* info = nullptr;
    if (wanted("info")) {
        info = app.add_subcommand("info", "Describe fax documents, one line per page.");
        info->add_option("files", infoFiles, "TIFF, PDF, headered fax files or raw coded data")
            ->required();
        AddRawOptions(info, infoRaw);
    }

    PageArguments decodeArguments;
    RawArguments decodeRaw;
    CLI::App* decode = nullptr;
    if (wanted("decode")) {
        decode = app.add_subcommand(
            "decode",
            "Decode a fax document into pictures: qfax decode IN OUT, or qfax decode IN... -o "
            "DIR.\nIN is a TIFF (CCITT compression 2, 3 or 4, strips or tiles), a PDF (its CCITT "
            "images), a headered fax file or raw coded data; OUT ends in .png or .pbm, and holds a "
            "page number placeholder such as page-%d.png for a document of several pages.");
        AddPageOptions(decode, decodeArguments, true,
                       "picture format with -o or for standard output: png (default) or pbm");
        AddRawOptions(decode, decodeRaw);
    }

    PageArguments encodeArguments;
    CodingArguments encodeCoding;
    std::string encodeContainer;
    std::string encodeResolution;
    CLI::App* encode = nullptr;
    if (wanted("encode")) {
        encode = app.add_subcommand(
            "encode",
            "Code PBM or PNG pictures as a fax document: qfax encode IN... OUT, or qfax encode "
            "IN... -o DIR.\nGrey and colour PNGs become black where their luminance is below "
            "half intensity; every picture of a PBM is a page. OUT ends in .tif or .pdf (every "
            "page in one document), .fax (headered fax file), .g3, .g4 or .raw (headerless).");
        AddPageOptions(encode, encodeArguments, false,
                       "container with -o or for standard output: tif, pdf, fax, g3, g4 or raw");
        encode
            ->add_option("--container", encodeContainer,
                         "raw, fax, tiff or pdf (default: by OUT's extension; tiff with -o)")
            ->check(CLI::IsMember({"raw", "fax", "tiff", "pdf"}));
        AddCodingOptions(encode, encodeCoding,
                         "g3, g3-2d, g4, g3-2d-noeol or mh (default: g3 for .g3 files, else g4)",
                         true);
        AddResolutionOption(encode, encodeResolution,
                            "XxY dots per inch (default: the picture's own, else 204x196)");
    }

    PageArguments convertArguments;
    CodingArguments convertCoding;
    RawArguments convertRaw;
    CLI::App* convert = nullptr;
    if (wanted("convert")) {
        convert = app.add_subcommand(
            "convert",
            "Convert fax documents and pictures page by page: qfax convert IN... OUT, or qfax "
            "convert IN... -o DIR.\nOUT's extension picks the container: .tif, .pdf, .fax, .g3, "
            ".g4, .raw, .png or .pbm. Without --coding a coded page keeps its coding, and its "
            "coded bytes are copied where the container holds them as they are; pictures are "
            "coded as encode codes them.");
        AddPageOptions(convert, convertArguments, true,
                       "container with -o or for standard output: tif, pdf, fax, g3, g4, raw, "
                       "png or pbm");
        AddCodingOptions(convert, convertCoding,
                         "code every page anew in g3, g3-2d, g4, g3-2d-noeol or mh", false);
        // The names differ because AddCodingOptions has already put --coding on this command, and
        // CLI11 throws when a name is added twice.
        AddRawOptions(convert, convertRaw, "--raw-coding", "--raw-lsb", "--raw-msb");
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // exit() prints the help, the version or the error and returns 0 for the first two;
        // CLI11's various error codes are all folded into 2.
        const int code = app.exit(error);
        return code == 0 ? 0 : kExitUsage;
    }
    if (info && info->parsed()) return RunInfo(infoFiles, infoRaw);

    JobOptions options;
    if (decode && decode->parsed()) {
        options.read.raw = RawOptionsOf(decodeRaw);
        options.stretch = decodeArguments.stretch;
        options.pngLevel = decodeArguments.pngLevel;
        if (std::string error = PagesOf(decodeArguments.pages, options); !error.empty()) {
            return UsageError(error);
        }
        // png is filled in only for -o and standard output, where no file name tells the format.
        // For a named OUT it must stay empty: with png filled in, OutputOf would refuse "out.pbm"
        // as a contradiction.
        if (decodeArguments.format.empty() &&
            (!decodeArguments.folder.empty() ||
             (!decodeArguments.paths.empty() && decodeArguments.paths.back() == kStandardStream))) {
            decodeArguments.format = "png";
        }
        // Checked ahead of RunPages, whose message for a wrong container speaks of OUT's ending
        // and not of --format.
        if (!decodeArguments.format.empty() &&
            !IsPictureOutput(OutputKindOfFormat(decodeArguments.format))) {
            return UsageError("--format of decode is png or pbm");
        }
        // The folder kind counts only for a batch, as OutputOf settles the kind of a single
        // output. -1 because pictures have no fax coding.
        return RunPages(decodeArguments, OutputKindOfFormat(decodeArguments.format), -1, options,
                        {"decode", kPictureKinds, ".png or .pbm", false, false});
    }
    if (encode && encode->parsed()) {
        options.read.picturesAreDocuments = true;
        // Input to encode is pictures alone; convert below leaves this setting as it is, since it
        // takes fax documents too.
        options.read.codedDocuments = false;
        ApplyCoding(encodeCoding, options);
        if (!encodeResolution.empty()) {
            uint32_t x = 0, y = 0;
            ParsePair(encodeResolution, x, y, true);
            options.xResolution = int32_t(x);
            options.yResolution = int32_t(y);
        }
        // Under -o the container comes from --container if given, else from --format, else it is
        // TIFF.
        OutputKind folderKind = OutputKind::Tiff;
        if (!encodeArguments.format.empty())
            folderKind = OutputKindOfFormat(encodeArguments.format);
        OutputKind named = OutputKind::None;
        if (!encodeContainer.empty()) {
            // IsMember let only four words through, so the last branch stands for "tiff".
            named = encodeContainer == "raw"   ? OutputKind::Raw
                    : encodeContainer == "fax" ? OutputKind::Headered
                    : encodeContainer == "pdf" ? OutputKind::Pdf
                                               : OutputKind::Tiff;
            folderKind = named;
        }
        // Stays None without --container, and RunPages then knows that a wrong container came from
        // OUT's name.
        encodeArguments.forcedKind = named;
        return RunPages(encodeArguments, folderKind, options.formatCode, options,
                        {"encode", kFaxKinds, ".tif, .pdf, .fax, .g3, .g4 or .raw", true, true});
    }
    // Only convert can get here: one command was required, and the branches for the other three
    // have returned.
    options.read.raw = RawOptionsOf(convertRaw);
    options.read.picturesAreDocuments = true;
    options.stretch = convertArguments.stretch;
    options.pngLevel = convertArguments.pngLevel;
    ApplyCoding(convertCoding, options);
    // Without --coding formatCode is -1 and recode false, which leaves a coded page in the coding
    // it has.
    options.recode = options.formatCode >= 0;
    if (std::string error = PagesOf(convertArguments.pages, options); !error.empty()) {
        return UsageError(error);
    }
    const OutputKind folderKind = convertArguments.format.empty()
                                      ? OutputKind::Tiff
                                      : OutputKindOfFormat(convertArguments.format);
    return RunPages(
        convertArguments, folderKind, options.formatCode, options,
        {"convert", kEveryKind, ".tif, .pdf, .fax, .g3, .g4, .raw, .png or .pbm", false, true});
}
