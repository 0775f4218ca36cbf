// recconv: converts call recordings to WAV, FLAC, Opus or MP3 files from the command line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/run.h"
#include "cli/signals.h"
#include "platform/system.h"

namespace recplay {
namespace {

// Printed by --help with fputs rather than printf. This matters because the text holds '%' signs
// ("40 % of the WAV size") that printf would read as conversions. The adjacent literals join into
// one constant, and every line ends in \n, the last included. The text only describes the options:
// changing an option's spelling here changes nothing the parser accepts.
constexpr const char* kUsage =
    "Usage: recconv [OPTION]... -o OUTPUT RECORDING\n"
    "       recconv [OPTION]... [-d OUTDIR] RECORDING|FOLDER...\n"
    "       recconv [OPTION]... [-d OUTDIR] --files-from LIST\n"
    "       recconv [OPTION]... --from ENCODING|--name NAME [-o OUTPUT|-d OUTDIR] -\n"
    "       recconv [OPTION]... --tar TARFILE RECORDING|FOLDER...\n"
    "       recconv --tar-list TARFILE | --tar-extract TARFILE [-d DIR|-o FILE] [MEMBER]...\n"
    "Converts call recordings (P- nibble ADPCM, V- IMA ADPCM, other names GSM 06.10) to WAV files,\n"
    "16-bit mono PCM at 8000 samples per second, or to FLAC, Opus or MP3.\n"
    "\n"
    "Each RECORDING becomes NAME.wav (its extension replaced; .flac, .opus, .mp3 with --to) beside\n"
    "it, or in OUTDIR. A FOLDER is searched recursively for files ending in .DAT (any case), skipping\n"
    "hidden entries and following links to folders (a loop of links is told and not followed); with\n"
    "-d its tree of folders is mirrored below OUTDIR, and when several folders are given each keeps\n"
    "its own name below OUTDIR (as cp -r does). Outputs are written without a name (or under a\n"
    "temporary one), flushed to disk and only then given their final name, so a final name never\n"
    "holds a partial file, even after a crash; each output gets its recording's permission bits and\n"
    "each folder made the bits of the folder it mirrors. An output this run made is never replaced\n"
    "by another recording's (names that differ only in case, on a file system that folds case).\n"
    "Inputs are never changed.\n"
    "\n"
    "A RECORDING of '-' is standard input (a pipe: `rclone cat ... | recconv --from gsm - | ...`),\n"
    "read whole before it is converted; it goes to standard output unless -o or -d says otherwise.\n"
    "Every kind can be written to standard output and gets there the very bytes a file holds (FLAC\n"
    "and MP3, whose headers are completed at their end, pass through a private unnamed temporary).\n"
    "\n"
    "  -o, --output=FILE      write the single RECORDING to FILE ('-' for standard output); its\n"
    "                         extension (.wav .flac .opus .ogg .mp3) chooses the kind unless --to does\n"
    "  -d, --output-dir=DIR   write the outputs into DIR (created when missing)\n"
    "      --to=KIND          wav (default): the samples as they are;\n"
    "                         flac: the same samples, lossless; measured on calls at 40 % of the\n"
    "                         WAV size for P-, 49 % for GSM, 69 % for V-;\n"
    "                         opus: Ogg Opus at 12 kbit/s, sized for narrowband speech; the same\n"
    "                         recording gives the same bytes on every run;\n"
    "                         mp3: MPEG-2.5 Layer III at a constant 24 kbit/s, for players without\n"
    "                         Opus; files carry a LAME header with the exact length (decoders\n"
    "                         that ignore it, such as SoX, add 0.18 s)\n"
    "      --opus-complexity=C  libopus's complexity, 0 (fastest) to 10; default 6, measured to\n"
    "                         sound as 10 does (within 0.2 dB) for 1.3 times less time\n"
    "      --from=ENCODING    decode every input as ENCODING: oki (P-), ima (V-) or gsm, whatever\n"
    "                         its name (--format is the former name of this option)\n"
    "      --name=NAME        the name of the recording on standard input ('-'): it chooses the\n"
    "                         decoder unless --from does, names the input in the report and names\n"
    "                         the output below the folder of -d (its path mirrored)\n"
    "      --strict           a recording whose bytes do not look like its encoding fails instead\n"
    "                         of being converted with a warning\n"
    "      --files-from=LIST  convert the recordings listed in LIST ('-': standard input), one path a\n"
    "                         line (a trailing CR is dropped), relative to the current folder; a\n"
    "                         listed folder is searched as on the command line; with -d each path\n"
    "                         is mirrored below DIR\n"
    "  -0, --null             LIST separates paths with NUL bytes (find -print0), not line breaks\n"
    "      --shard=K/N        convert only shard K of N (1 <= K <= N): a recording belongs to shard\n"
    "                         1 + FNV-1a-64(path) mod N, its path taken relative to the folder it was\n"
    "                         found under (or as given), so N workers given the same inputs cover\n"
    "                         every recording exactly once; a problem found while listing belongs\n"
    "                         to the shard of its path alike\n"
    "      --shard=auto/N     K from the job runner: JOB_COMPLETION_INDEX + 1 (Kubernetes Indexed\n"
    "                         Job), or SLURM_ARRAY_TASK_ID counted from SLURM_ARRAY_TASK_MIN in steps\n"
    "                         of SLURM_ARRAY_TASK_STEP, + 1 (Slurm job array)\n"
    "      --report=FILE      append one JSON object a line per recording and attempt to FILE as\n"
    "                         each finishes: input, output, format, samples, seconds, status\n"
    "                         (converted, skipped, failed), error, warning, time, inputSha256,\n"
    "                         outputSha256 (the SHA-256 of the recording and of the output as\n"
    "                         stored), options (what decides the output: kind, decoder, encoder\n"
    "                         settings, --strict, --analyse, --denoise) and with --tar member; the\n"
    "                         last line for an input tells its outcome. Flushed to disk every 2 s\n"
    "                         and at the end. A symbolic link at FILE is refused\n"
    "      --report-follow-link  write the report through a symbolic link at FILE\n"
    "      --skip-done=REPORT  leave a recording alone when the last line for it in REPORT (given\n"
    "                         again for several reports; the latest time wins) says it was converted\n"
    "                         (or skipped as done) to the same output with the same options from the\n"
    "                         same bytes: each recording is read for its SHA-256, no output is\n"
    "                         looked at\n"
    "      --tar=TARFILE      write every output into TARFILE (a POSIX tar, members named as -d\n"
    "                         would name the files) and TARFILE.index.jsonl beside it (name, offset\n"
    "                         of the data, size, samples, seconds, sha256, input, inputSha256 a\n"
    "                         line); both appear only when whole, the index first, and neither\n"
    "                         replaces a file; nothing converted, no tar\n"
    "      --tar-list=TARFILE  print the names of its members (with --json: its index as a JSON\n"
    "                         array); '-' reads the tar from standard input\n"
    "      --tar-extract=TARFILE  write its members (or the MEMBERs named) below DIR (-d; default\n"
    "                         the current folder), or one to FILE (-o; '-': standard output), each\n"
    "                         checked against the index's SHA-256 and written durably\n"
    "  -j, --jobs=N           convert N recordings at a time (default: the number of processors, at most 16)\n"
    "      --analyse          with --report: measure speech and loudness while converting and add\n"
    "                         them to each converted recording's line (speechSeconds, silenceShare,\n"
    "                         longestSilenceSeconds, noSpeech, integratedLufs, truePeakDbtp); costs\n"
    "                         time: about 2,000 times real time a processor\n"
    "      --denoise          reduce the line hiss as the player's \"Reduce hiss\" does (WebRTC's noise\n"
    "                         suppressor, primed with the recording's first second): measured on calls\n"
    "                         with hiss 10 dB below the speech, the pauses 12 dB quieter; as many\n"
    "                         samples, each in its place. Not with --clip, --redact, --redact-marks or\n"
    "                         --manifest (a passage exported holds the samples as recorded); not in\n"
    "                         the Windows build\n"
    "      --skip-existing    leave a recording alone when its output is whole (a regular file with\n"
    "                         all its samples: an empty or cut-off output is converted again)\n"
    "      --info             print each recording's decoder, samples, duration, for GSM the records\n"
    "                         with a wrong signature, what its bytes look like when they do not\n"
    "                         look like its encoding, and its speech and loudness: seconds of\n"
    "                         speech (or 'no speech'), the silence's share, the longest silence,\n"
    "                         integrated loudness (EBU R128, LUFS) and true peak (dBTP); writes no\n"
    "                         file\n"
    "      --clip=START-END   write only the passage [START, END) of each recording (times as\n"
    "                         h:mm:ss.fff, m:ss.fff or seconds): its samples are the plain\n"
    "                         conversion's from round(START*8000) on, decoded no further than END\n"
    "      --redact=START-END[,START-END]...  replace these spans in every output by a 1 kHz tone at\n"
    "                         -20 dBFS, faded in and out over 5 ms inside the span; every other\n"
    "                         sample stays as the plain conversion has it; the recording is not\n"
    "                         changed\n"
    "      --redact-marks     redact the spans a reviewer marked \"redact\" in the player (the marks\n"
    "                         database is only read; without one nothing is written)\n"
    "      --redact-with=FILL  beep (default) or silence\n"
    "      --manifest         write OUTPUT.manifest.json beside each output: the recording's path,\n"
    "                         size and SHA-256 (of the bytes decoded), the output's SHA-256, start\n"
    "                         and end in time and samples, the notes of the marks inside the\n"
    "                         passage, the redacted spans, the login name, the time (UTC) and this\n"
    "                         program's version; written durably after the output; when it cannot\n"
    "                         be written the output is removed. A span past the recording's end,\n"
    "                         ending before it starts or overlapping another, and a recording that\n"
    "                         changes while it is read, fail with nothing written\n"
    "      --where=CONDITIONS\n"
    "                         with --info (implied): print only the paths of the recordings the\n"
    "                         conditions pick, one a line (for --files-from), or with --json their\n"
    "                         objects. Conditions, separated by spaces, all hold: a word in the\n"
    "                         name or a note; nospeech, speech; talk<N, talk>N (speech share, %);\n"
    "                         silence>N (longest silence, s); lufs<N, lufs>N; duration>N (s);\n"
    "                         reviewed, unreviewed, marked, unmarked; !TERM negates one. The\n"
    "                         player's filter line reads the same conditions\n"
    "      --marks            print the marks and spans a reviewer left in the player on each\n"
    "                         recording, and whether it was reviewed, as CSV\n"
    "                         (path,time,seconds,note,end,end_seconds,kind,reviewed,reviewed_by),\n"
    "                         one line a mark; a recording is known by its content, wherever it\n"
    "                         lies; writes no file and changes nothing; without a marks database\n"
    "                         it says so and exits with 1\n"
    "      --json             with --info (implied) or --marks: one JSON array on standard output. A\n"
    "                         name that is not valid UTF-8 has each stray byte replaced by U+FFFD in\n"
    "                         \"path\" and its exact bytes in \"pathHex\". With --info the problems\n"
    "                         found while searching folders (not a regular file, a dangling link, a\n"
    "                         loop, an unreadable folder) are in the array too, with \"error\"\n"
    "  -q, --quiet            no progress bar, no notes and no summary (errors and warnings are still\n"
    "                         told)\n"
    "  -v, --verbose          log on standard error why each conversion failed (the error's kind and\n"
    "                         the system's number), what each was converted to, the content check's\n"
    "                         verdict and the marks database's problems, each line as 'recconv:\n"
    "                         CATEGORY: ...' (conversion, marks)\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "  --                     end of options: later arguments are names, even when they begin with '-'\n"
    "\n"
    "A recording shorter than one record or block has no audio and fails, whatever the kind. One whose\n"
    "bytes do not look like its encoding (a renamed or foreign file) is converted with a warning on\n"
    "standard error and in the report. Bytes after the last whole record or block are told as a note.\n"
    "A run of several recordings ends with a summary line on standard error (converted, skipped,\n"
    "failed, hours of audio, time taken).\n"
    "\n"
    "Exit status: 0 when every recording was converted (or skipped); 1 when any failed for a reason\n"
    "of its own, such as a missing recording, one without audio, an output folder that is a file or a\n"
    "name too long (each failure is told on standard error as 'recconv: PATH: REASON'; the others are\n"
    "still converted); 2 on bad usage; 3 when another try may succeed: an output or the report could\n"
    "not be written for a passing reason (disk or quota full, I/O error, a busy resource) or a\n"
    "recording changed while it was read, and 3 wins over 1; 129/130/131/143 when ended by SIGHUP,\n"
    "SIGINT, SIGQUIT or SIGTERM (one line is told and the outputs in flight are removed).\n";

}  // namespace
}  // namespace recplay

int main(int argc, char** argv) {
    using namespace recplay;
    // Installed first, before parsing or anything else that could start an output, so a
    // termination signal at any later point meets these handlers.
    InstallSignalHandlers();
    // Standard output carries bytes (WAV data, CSV, JSON), the same on every system.
    UseBinaryStandardOutput();
    ParseContext context;
    // Wraps getenv so that an unset variable gives nullopt, while a variable set to the empty
    // string gives an empty string. Parsing receives the environment through the context as this
    // function.
    context.environment = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    // Whether standard output is a terminal is measured once, before parsing, and handed to the
    // parser in the context.
    context.standardOutputIsTerminal = IsTerminal(kStandardOutput);
    const std::vector<std::string> arguments = ProgramArguments(argc, argv);
    // argv[0], the program's own name, is dropped. std::min caps the start at the vector's size,
    // so an empty argument list (argc of 0) starts at begin() + 0 rather than past end(). With
    // "recconv -q a.DAT", the parser receives "-q" and "a.DAT".
    const auto command =
        ParseOptions(std::vector<std::string>(arguments.begin() + std::min<std::ptrdiff_t>(std::ssize(arguments), 1),
                                              arguments.end()),
                     context);
    // A parse failure prints the UsageError's message after "recconv: ", followed by a pointer to
    // --help, both on standard error. The program then exits with the usage status before any
    // recording is touched.
    if (!command) {
        std::fprintf(stderr, "recconv: %s\nTry 'recconv --help' for more information.\n",
                     command.error().message.c_str());
        return kExitUsage;
    }
    // Every action is listed and there is no default. An action added to CommandAction but not
    // handled here leaves the switch and reaches Run().
    switch (command->action) {
        // Help and version print to standard output and return success without running anything
        // else.
        case CommandAction::ShowHelp: std::fputs(kUsage, stdout); return kExitOk;
        // PlatformNote() is printed directly after the version, with no separator added here.
        case CommandAction::ShowVersion: std::printf("recconv %s%s\n", RECPLAY_VERSION, PlatformNote()); return kExitOk;
        case CommandAction::Run: break;
    }
    // The status Run() returns becomes the process's exit status unchanged.
    return Run(command->options);
}
