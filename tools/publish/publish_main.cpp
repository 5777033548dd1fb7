// publish: game folder -> server folder for the launcher.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Units/DownloaderThread/list/attribute_numbers.h"
#include "platform/exceptions.h"
#include "tools/publish/publish.h"
#include "tools/publish/publish_signing.h"

namespace {

// Printed to stderr after any command-line error. Nothing ties this text to ParseArguments, so an
// option or a range changed there, such as 1 to 22 for --patch-level, has to be changed here by
// hand.
constexpr const char* kUsage =
    "usage: publish [options] GAME_FOLDER SERVER_FOLDER\n"
    "       publish --generate-key KEY_FILE\n"
    "  --rules FILE       path patterns: critical, other or once (default: all critical)\n"
    "  --self PATH        a launcher's executable in the game folder, published as `self`;\n"
    "                     refused unless it is a Linux x86-64 or Windows program stamped\n"
    "                     with an http(s) address and the manifest key --sign-key signs for;\n"
    "                     give one per platform (each launcher takes its own platform's)\n"
    "  --self-unstamped   the --self program takes its address on its command line\n"
    "                     (launcher-console): its settings are not checked\n"
    "  --timestamp HEX    fixed manifest timestamp (output identical byte for byte)\n"
    "  --rehash           read every file again, even when size and time are unchanged\n"
    "  --follow-links     publish links to files outside the game folder (refused\n"
    "                     otherwise, so that a private file is not published by mistake)\n"
    "  --jobs N           compressing threads (default: one per processor it may use)\n"
    "  --patch-versions K patches from each of the last K published versions\n"
    "                     (default 3; 0: none, and the store of versions goes)\n"
    "  --patch-level N    zstd level of the patches, 1 to 22 (default 19)\n"
    "  --remove-stale K   players' launchers remove a file the game no longer has when\n"
    "                     their copy is one published in the last K publishes (default 0:\n"
    "                     removed files stay in players' folders)\n"
    "  --sign-key FILE    sign files.xml with this Ed25519 private key (files.xml.sig);\n"
    "                     give it twice, old and new key, while launchers change keys\n"
    "  --quiet            print nothing but errors and warnings\n"
    "  --generate-key F   make a key pair: the private key goes to F (mode 0600,\n"
    "                     never printed), the public key is printed for Skinwright\n";

// A whole number within [low, high], all of the text.
Result<int64_t> WholeNumber(const std::string& text, int64_t low, int64_t high) {
  // Clears errno first because strtoll sets it on overflow but never resets it; a value left by an
  // earlier call would otherwise make a good number look bad.
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // Each test catches a different failure: empty text parses as 0 with no error, "12x" stops with
  // `end` at the x, and a number too large for long long comes back clamped with errno set. Both
  // bounds are themselves allowed.
  if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high)
    return Error{"expected a whole number from " + std::to_string(low) + " to " + std::to_string(high)};
  return static_cast<int64_t>(value);
}

// What main needs from the command line: the options handed to Publish, and `quiet`, which main
// keeps to decide on its own summary.
struct CommandLine {
  PublishOptions options;
  bool quiet = false;
};

// Walks the arguments once, with options and folders in any order. A single-valued option given
// twice keeps the last value, while --self and --sign-key collect every one. An Error here makes
// main print the usage text.
Result<CommandLine> ParseArguments(int argc, char** argv) {
  CommandLine line;
  PublishOptions& options = line.options;
  // Progress goes to stderr, so stdout carries nothing but the final summary. This is the default
  // that --quiet takes away.
  options.report = [](const std::string& progress) { std::fprintf(stderr, "publish: %s\n", progress.c_str()); };
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // An option that takes a value matches only when another argument follows. Given last, it
    // fails its own test and ends in the branch for unknown options. The following argument is
    // taken as the value whatever it looks like, even with a leading dash.
    const bool hasValue = i + 1 < argc;
    if (argument == "--rules" && hasValue) {
      options.rulesFile = argv[++i];
    } else if (argument == "--self" && hasValue) {
      options.selfPaths.push_back(argv[++i]);
    } else if (argument == "--timestamp" && hasValue) {
      // ParseTimestamp reports bad text by throwing; it is turned into an Error here so that main
      // handles it like every other mistake on the command line.
      try {
        options.timestamp = ParseTimestamp(argv[++i]);
      } catch (const EConvertError& e) {
        return Error{std::string("--timestamp: ") + e.what()};
      }
    } else if (argument == "--jobs" && hasValue) {
      options.jobs = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (argument == "--patch-versions" && hasValue) {
      // Zero is a valid count and means no patches, so the lower bound is 0 here, while the patch
      // level below starts at 1.
      const Result<int64_t> count = WholeNumber(argv[++i], 0, 1000);
      if (!count) return Error{"--patch-versions: " + count.error()};
      options.patchVersions = static_cast<std::size_t>(count.value());
    } else if (argument == "--remove-stale" && hasValue) {
      const Result<int64_t> count = WholeNumber(argv[++i], 0, 1000);
      if (!count) return Error{"--remove-stale: " + count.error()};
      options.removalVersions = static_cast<std::size_t>(count.value());
    } else if (argument == "--patch-level" && hasValue) {
      const Result<int64_t> level = WholeNumber(argv[++i], 1, 22);
      if (!level) return Error{"--patch-level: " + level.error()};
      options.patchLevel = static_cast<int>(level.value());
    } else if (argument == "--sign-key" && hasValue) {
      // Appended, not replaced, so that giving the option twice signs with both the old and the
      // new key.
      options.signingKeys.push_back(argv[++i]);
    } else if (argument == "--self-unstamped") {
      options.selfUnstamped = true;
    } else if (argument == "--rehash") {
      options.rehashAll = true;
    } else if (argument == "--follow-links") {
      options.followLinks = true;
    } else if (argument == "--quiet") {
      // An empty function means no progress at all; code that reports tests it before calling.
      // Errors and warnings do not pass through it and still appear.
      options.report = nullptr;
      line.quiet = true;
    } else if (!argument.empty() && argument[0] == '-') {
      // Must stay after all the known options, since it takes whatever else begins with a dash. A
      // folder whose name begins with a dash therefore has to be written as ./-name.
      return Error{"unknown option " + argument};
    } else {
      folders.push_back(argument);
    }
  }
  // Checked after the loop because folders may stand anywhere among the options; their order alone
  // tells the game folder from the server folder.
  if (folders.size() != 2) return Error{"expected a game folder and a server folder"};
  options.gameFolder = folders[0];
  options.serverFolder = folders[1];
  return line;
}

}  // namespace

// Makes the key pair, with the private half going to `file`, and prints the public half in the
// forms the operator needs next: as text, as a fingerprint to compare, and inside the command that
// stamps a launcher. Returns the exit code for main.
int GenerateKey(const char* file) {
  const Result<ManifestKey> key = GenerateSigningKey(file);
  if (!key) {
    std::fprintf(stderr, "publish: %s\n", key.error().c_str());
    return 1;
  }
  std::printf("private key: %s (keep it off the web server)\n", file);
  std::printf("public key:  %s\n", ManifestKeyText(key.value()).c_str());
  std::printf("fingerprint: %s\n", ManifestKeyFingerprint(key.value()).c_str());
  std::printf("stamp it with: skinwright LAUNCHER ... --manifest-key %s\n", ManifestKeyText(key.value()).c_str());
  return 0;
}

int main(int argc, char** argv) {
  // Handled before normal parsing because it takes no folders. It has to be the only option: with
  // further arguments ParseArguments sees it and refuses it as unknown.
  if (argc == 3 && std::strcmp(argv[1], "--generate-key") == 0) return GenerateKey(argv[2]);
  const Result<CommandLine> line = ParseArguments(argc, argv);
  if (!line) {
    std::fprintf(stderr, "publish: %s\n%s", line.error().c_str(), kUsage);
    // Exit code 2 means the command line was wrong and nothing was attempted; 1 means that the
    // publish or the key generation itself failed. Scripts can tell the two apart.
    return 2;
  }
  const Result<PublishSummary> summary = Publish(line.value().options);
  if (!summary) {
    std::fprintf(stderr, "publish: %s\n", summary.error().c_str());
    return 1;
  }
  const PublishSummary& done = summary.value();
  // Warnings ask the operator to look at something: shown even when quiet.
  for (const std::string& warning : done.warnings) std::fprintf(stderr, "publish: warning: %s\n", warning.c_str());
  // Comes after the warnings and before the first write to stdout, so a quiet run with no warnings
  // prints nothing on success.
  if (line.value().quiet) return 0;
  // `self` holds one launcher and `launchers` the further platforms' ones, so a Windows and a
  // Linux launcher count as 1 + 1 = 2 and print as " and 2 launchers".
  const std::size_t launchers = (done.self ? 1 : 0) + done.launchers.size();
  const std::string withLaunchers = launchers == 0   ? ""
                                    : launchers == 1 ? " and the launcher"
                                                     : " and " + std::to_string(launchers) + " launchers";
  std::printf("published %zu files%s, timestamp %s: %zu compressed, %zu kept, %zu removed\n", done.entries.size(),
              withLaunchers.c_str(), TimestampText(done.timestamp).c_str(), done.compressed, done.kept, done.removed);
  if (done.patches > 0)
    std::printf("patches from older versions: %zu (%zu patch objects written)\n", done.patches, done.patchesMade);
  if (done.removals > 0)
    std::printf("files players' launchers remove, where their copy is a published one: %zu\n", done.removals);
  return 0;
}
