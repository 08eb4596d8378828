// The run driver: command line, derived settings, the files, the choice of direction and
// mode, the codec, the replacement of the target and the reports, in this order.
#include "driver/run.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "common/bit_stream.h"
#include "common/codec_step.h"
#include "common/fatal.h"
#include "driver/command_line.h"
#include "driver/console.h"
#include "driver/files.h"
#include "driver/progress.h"
#include "driver/report_output.h"
#include "driver/run_options.h"
#include "header/file_header.h"
#include "lib/coding_core.h"
#include "records/utf8_evidence.h"
#include "reports/statistics.h"

namespace narvo {

namespace {

// Carries one run from the argument list to the exit status. runNarvo owns a single RunOptions,
// which the steps fill in and read in turn: runSteps parses, derives, opens and locks, then
// settles the direction, and runCodec moves the bytes and finishes the target. Fatal errors travel
// as exceptions to runNarvo, which reports them, cleans up and closes the files. The order is part
// of the design: the source is open before its header is probed, and the probe is done before the
// codec is built, because it can change the mode.
constexpr int kCompleted = 0;
constexpr int kStopped = 1;

// The order of these lines matters, since later ones read what earlier ones changed. In native
// mode with textMode and fixedRequested both set, textMode is cleared first, so fixedRequested
// survives and then clears variableRecords. In host text mode the same request is dropped instead
// and variableRecords stays as it was.
void deriveSettings(RunOptions& options) {
    if (!options.hostCompatible) options.textMode = false;
    if (options.statistics) options.quiet = false;
    if (options.examine) options.quiet = false;
    if (options.textMode) options.fixedRequested = false;
    // Without a target name the result replaces the source. With statistics asked for and no
    // target, hasTarget stays false and the run only measures.
    if (!options.hasTarget && !options.statistics) {
        options.hasTarget = true;
        options.targetName = options.sourceName;
        options.targetIsSource = true;
    }
    if (options.fixedRequested) options.variableRecords = false;
    if (options.unicodeText) options.unicodeCodePage = options.ebcdicCodePage;
}

// Leaves exactly one of compress and decompress set; runSteps has already refused both together.
// When decompress was asked for, the probe's answer is ignored, and it is called because it may
// switch to native mode or clear spackFormat. When compress was asked for there is no probe, so a
// source that is already compressed is simply encoded again. With neither, the probe decides.
void chooseDirection(RunOptions& options) {
    if (options.decompress) {
        probeHeader(options);
    } else if (!options.compress) {
        options.decompress = probeHeader(options);
        options.compress = !options.decompress;
    }
}

void showModeLine(Console& console, const RunOptions& options) {
    if (options.hostCompatible && options.textMode) {
        console.showMessage("Host Text File Compatibility Mode");
        if (!options.useDefaultTables || options.unicodeText) reportCodePages(console, options);
    } else if (options.hostCompatible) {
        console.showMessage("Host Binary File Compatibility Mode");
    } else {
        console.showMessage("Native Universal Binary File Mode");
    }
    console.showBlankLine();
}

// Codes one direction, replaces the target and shows the result line. The direction and the
// format are decided; the coding core codes them, fed the source block by block, and its output
// leaves through a bit writer that empties into the target in blocks of the build's size.
void runCodec(RunOptions& options, Console& console, RunTimer& timer,
              const SourceFactory& sourceFactory) {
    bool compressing = options.compress;
    // An empty factory, which is the default argument of runNarvo, selects the plain file source.
    std::unique_ptr<ByteSource> source =
        sourceFactory ? sourceFactory(options.sourceStream, options.sourceName)
                      : std::make_unique<FileSource>(options.sourceStream, options.sourceName);
    const char* const codingLine = compressing ? "Encoding..." : "Decoding File...";
    // The wrapper takes over the source, so this must come before the watch is built on *source.
    // In the other order the watch would bypass the progress display.
    source = withProgress(std::move(source), console, codingLine, options.sourceIdentity.size);
    // Host text read through the PC tables is watched for UTF-8, which -u would convert.
    std::optional<Utf8Watch> watch;
    if (compressing && options.hostCompatible && options.textMode && !options.unicodeText)
        watch.emplace(*source);
    TemporaryFileSink fileSink(options);
    DiscardSink discard;
    // The sink stays null when there is no target, and updateRecordLength returns at once on a
    // null sink. A target whose output is discarded has no temporary file and gets the discard
    // sink.
    ByteSink* sink = nullptr;
    if (options.hasTarget)
        sink = options.temporaryOpen ? static_cast<ByteSink*>(&fileSink) : &discard;
    ByteSource& input = watch ? static_cast<ByteSource&>(*watch) : *source;
    auto writer = std::make_unique<BitWriter>(sink, options.streamBufferSize);
    CodingCore core(compressing ? Direction::compress : Direction::decompress, options,
                    options.sourceName, *writer);
    // A size of 0 is raised to 1. A read of no bytes would return 0, which the loop below takes
    // for the end of the source.
    const size_t blockSize =
        std::clamp<uint32_t>(options.streamBufferSize, 1, kMaxStreamBufferSize);
    const auto block = std::make_unique<uint8_t[]>(blockSize);

    console.showProgress(codingLine);
    timer.startTimer();
    size_t have = 0;
    size_t at = 0;
    bool last = false;
    // A new block is read only when the core has used up the old one, and only a read of 0 bytes
    // marks the end; a short read does not. With 4096-byte blocks, a plain 10000-byte source gives
    // reads of 4096, 4096, 1808 and 0. After the last one the core is called with an empty range
    // and last set, until it answers ended. It may also end earlier, with input left over.
    for (;;) {
        if (at == have && !last) {
            have = input.read(block.get(), blockSize);
            at = 0;
            last = have == 0;
        }
        const uint8_t* p = block.get() + at;
        const CodecStep step = core.run(p, block.get() + have, last);
        // run moves p past the bytes it took. Any it left are offered again on the next turn,
        // before a new read.
        at = static_cast<size_t>(p - block.get());
        if (step == CodecStep::ended) break;
    }
    // Copies the settings as coding left them into the CodingSettings part of options. This has to
    // precede updateRecordLength, which takes the record length from there.
    static_cast<CodingSettings&>(options) = core.settings();
    if (compressing && options.hostCompatible && (options.textMode || options.rdwRecords))
        updateRecordLength(options, *writer);
    timer.stopTimer();
    if (options.hasTarget) {
        console.showProgress("Writing...");
        // The flush result is tested first, so finishTarget is not called when the coded bytes did
        // not all reach the temporary file.
        const bool flushed = fileSink.finishFlushing();
        fatalUnlessNamed(flushed && finishTarget(options, *writer),
                         "Error Writing Target File \"%s\"", options.targetName);
    }
    // Kept in options because the throughput lines in runSteps need the counts after the core and
    // the writer are gone.
    options.sourceByteCount = core.bytesRead();
    options.targetByteCount = writer->byteCount();
    console.showProgress(" ");
    bool exact = options.settings.exactStatistics;
    if (compressing)
        console.showMessage3(
            "Encoded ", formatRatio(options.sourceByteCount, options.targetByteCount, true, exact),
            "Compression.");
    else
        console.showMessage3(
            "Decoded ", formatRatio(options.sourceByteCount, options.targetByteCount, false, exact),
            "Expansion.");
    if (watch && watch->looksLikeUtf8())
        console.showMessage("Note: The Source Looks Like UTF-8 Text; \"-u\" Converts It Directly.");
}

// Gives kCompleted only after runCodec has returned. Help, the usage screen and -x convert nothing
// and give kStopped.
int runSteps(RunOptions& options, Console& console, int argc, const char* const* argv,
             const SourceFactory& sourceFactory) {
    parseCommandLine(argc, argv, options);
    if (options.help) {
        printExtendedHelp(console, options);
        return kStopped;
    }
    if (options.switchErrors.empty()) setUpTranslationTables(options);
    // Both checks append, so one usage screen reports everything. A missing source together with
    // both directions adds "1-c-d" to whatever parsing found.
    if (!options.hasSource) options.switchErrors += "1";
    if (options.compress && options.decompress) options.switchErrors += "-c-d";
    if (!options.switchErrors.empty()) {
        options.quiet = false;
        console.write("\n");
        printUsageScreen(console, options);
        return kStopped;
    }
    // Needs a source name, which the checks above have ensured, because a missing target copies
    // it.
    deriveSettings(options);

    console.showBlankLine();
    if (!options.quiet) printBanner(console, options);
    console.showBlankLine();
    // A pipe or device source would block or never end, and its bytes could not be read a
    // second time after the header test: the source is opened once, before anything is
    // created, and the header test, -x and the coding read that one open file.
    openSource(options);
    if (options.examine) {
        console.showMessage3("Input from source file \"", printableName(options.sourceName), "\".");
        console.write("\n");
        FileHeader header;
        fatalUnless(readSourceHeader(options, header), "Unable to read file header");
        showHeaderExamination(console, header);
        return kStopped;
    }
    // A discarded target keeps hasTarget set but opens no temporary file, and runCodec tells the
    // cases apart by temporaryOpen.
    bool writesFile = options.hasTarget && !discardsOutput(options);
    if (writesFile) resolveTarget(options);
    // No other run converts the source meanwhile.
    lockSource(options);
    if (writesFile) openTemporaryFile(options);
    console.showMessage3("Input from source file \"", printableName(options.sourceName), "\".");
    if (options.hasTarget)
        console.showMessage3("Output to target file \"", printableName(options.targetName), "\".");
    else
        console.showMessage("No Output Will Be Generated.");
    console.showBlankLine();

    // The mode line follows the choice of direction, since the probe can turn host text mode into
    // native mode.
    chooseDirection(options);
    showModeLine(console, options);
    console.showProgress("Reading...");

    RunTimer timer;
    runCodec(options, console, timer, sourceFactory);
    if (options.statistics) {
        bool exact = options.settings.exactStatistics;
        console.showBlankLine();
        console.showMessage2("Source throughput was ",
                             formatThroughput(timer, options.sourceByteCount, exact));
        console.showMessage2("Target throughput was ",
                             formatThroughput(timer, options.targetByteCount, exact));
        console.showMessage2("Elapsed time was ", formatElapsed(timer));
    }
    console.write("\n");
    return kCompleted;
}

}  // namespace

// When the first 12 bytes cannot be read the answer is false, so under autoselection such a source
// is compressed.
bool probeHeader(RunOptions& options) {
    FileHeader header;
    if (!readSourceStart(options, header.bytes.data(), header.bytes.size())) return false;
    return headerTakenAsCompressed(header, options, options.spackFormat);
}

int runNarvo(int argc, const char* const* argv, const BuildSettings& settings, std::FILE* out,
             const SourceFactory& sourceFactory) {
    RunOptions options;
    options.settings = settings;
    options.streamBufferSize = settings.streamBufferSize;
    options.expansionStackSize = settings.expansionStackSize;
    Console console(out, options);
    int status = kStopped;
    bool fatal = false;
    try {
        status = runSteps(options, console, argc, argv, sourceFactory);
    } catch (const Error& error) {
        console.showFatal(error.what());
        fatal = true;
        status = kStopped;
    } catch (const std::exception&) {
        // Standard exceptions other than Error, such as std::bad_alloc from a buffer allocation,
        // get this fixed text instead of their own.
        console.showFatal("Unexpected Internal Error");
        fatal = true;
        status = kStopped;
    }
    // Cleanup is tried only after a fatal error, and the extra message appears only when that
    // cleanup fails.
    if (fatal && !cleanUpAfterFatal(options))
        console.showMessage(
            formatNamed("Temporary file \"%s\" could not be removed", options.temporaryName));
    // fclose must not be given a null pointer, and a run that creates no target has no temporary
    // stream.
    if (options.temporaryStream != nullptr) std::fclose(options.temporaryStream);
    closeRunFiles(options);
    // Without a target the printed text is the run's product: lost text fails the run.
    if (!console.flush() && status == kCompleted && !options.hasTarget) status = kStopped;
    return status;
}

}  // namespace narvo
