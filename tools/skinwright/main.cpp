// skinwright: stamps a launcher executable with its settings, skin pack,
// string table and font, or shows what an executable carries.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/strings.h"
#include "tools/skinwright/inputs.h"
#include "tools/skinwright/readiness.h"
#include "tools/skinwright/show.h"
#include "tools/skinwright/stamp.h"
#include "tools/skinwright/version_info.h"

namespace {

// Goes to stderr after a refused command line, and to stdout before kHelp when help is asked for.
constexpr const char* kUsage =
    "usage: skinwright --show LAUNCHER\n"
    "       skinwright LAUNCHER [--address URL --game PATH [--shortcut NAME] [--reserved TEXT]\n"
    "                            [--skip-desktop-icon TEXT] [--reset-backup TEXT]\n"
    "                            [--manifest-key HEX]]\n"
    "                           [--title TEXT] [--shortcut-description TEXT] [--website URL]\n"
    "                           [--support-log 1|0]\n"
    "                           [--skin FOLDER] [--strings FILE] [--font NAME=FILE]\n"
    "                           [--icon FILE.ico] [--version-info KEY=VALUE]...\n"
    "       skinwright --help\n";

constexpr const char* kHelp =
    "--game PATH is the game's executable relative to the launcher's folder;\n"
    "its \"/\" are stamped as \"\\\" (the launcher's path form), so\n"
    "--game \"bin dir/game.sh\" and --game \"bin dir\\game.sh\" stamp the same.\n"
    "--title, --shortcut-description and --website name the game: the windows'\n"
    "title (default \"Mirra\"), the desktop shortcut's description (\"Play\n"
    "Mirra\") and what the Website button opens (https://mirra.example.com/);\n"
    "each is kept from the last stamp when not given, and an empty TEXT gives\n"
    "the default back.\n"
    "--support-log 1 makes the window write launcher-log.txt beside data.dat\n"
    "(its requests, answers, retries, boxes, causes and outcome, at most 1 MiB;\n"
    "the previous run's is kept as launcher-log.old.txt); --support-log 0 turns\n"
    "it off again. Off unless stamped; kept from the last stamp when not given.\n"
    "--icon FILE.ico gives a Windows launcher its icon (MAINICON); a Linux\n"
    "launcher's icon is the PNG resource MAINICON (--font MAINICON=FILE.png).\n"
    "--version-info KEY=VALUE (Windows launchers only, repeatable) sets a string\n"
    "of the version information Windows shows in the file's properties: KEY is\n"
    "one of Comments, CompanyName, FileDescription, FileVersion, InternalName,\n"
    "LegalCopyright, LegalTrademarks, OriginalFilename, PrivateBuild,\n"
    "ProductName, ProductVersion, SpecialBuild; an empty VALUE removes it.\n"
    "FileVersion and ProductVersion are one to four numbers separated by dots\n"
    "(2.1.0.7) and set the fixed versions too. A value has at most 256\n"
    "characters. Only the version information changes; the manifest and every\n"
    "other resource stay. --show lists both.\n";

// What the command line asks for. ParseArguments fills it, and main goes by `show` to choose
// between ShowExecutable and StampExecutable.
struct Options {
  std::string launcher;
  bool show = false;
  StampRequest request;
};

// Returns an empty string or what is wrong with the command line.
[[nodiscard]] std::string ParseArguments(const std::vector<std::string>& args, Options& options) {
  // The slots are, in order: reserved, address, shortcut, skip desktop icon, reset backup, game.
  // They start with the value an omitted option gets: "1" for slot 3, "0" for slot 4, empty text
  // for the others. A run that gives only the address and the game still hands over all six.
  SettingsStrings settings{u"", u"", u"", u"1", u"0", u""};
  // The manifest key counts as a setting as well. `address` and `game` remember that the option
  // was given, which the slots alone could not tell from an empty value.
  bool anySetting = false, address = false, game = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--show") {
      // Takes no value, so it has to be handled before the code below consumes the next argument
      // as one.
      options.show = true;
      continue;
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // An argument without the dashes is the launcher, wherever it stands on the line.
    if (arg.rfind("--", 0) != 0) {
      if (!options.launcher.empty()) return "more than one launcher given";
      options.launcher = arg;
      continue;
    }
    // Every option from here on takes the next argument as its value, even one that starts with
    // dashes: "--title --skin" makes "--skin" the title.
    if (i + 1 == args.size()) return arg + " needs a value";
    const std::string& value = args[++i];
    std::u16string text = Utf8ToUtf16(value);
    // Slot 6 means that the option is not one of the six strings. It then goes to the chain of
    // names below, whose last branch refuses an unknown one.
    std::size_t slot = 6;
    if (arg == "--reserved") slot = 0;
    if (arg == "--address") slot = 1, address = true;
    if (arg == "--shortcut") slot = 2;
    if (arg == "--skip-desktop-icon") slot = 3;
    if (arg == "--reset-backup") slot = 4;
    if (arg == "--game") slot = 5, game = true;
    // The launcher's paths use backslashes; a "/" would stay in the file
    // name and put the launcher's own files in the wrong folder.
    if (slot == 5) std::replace(text.begin(), text.end(), u'/', u'\\');
    if (slot < 6) {
      settings[slot] = text;
      anySetting = true;
    } else if (arg == "--manifest-key") {
      options.request.manifestKey = text;
      anySetting = true;
    } else if (arg == "--title") {
      options.request.title = text;
    } else if (arg == "--shortcut-description") {
      options.request.shortcutDescription = text;
    } else if (arg == "--website") {
      options.request.websiteAddress = text;
    } else if (arg == "--support-log") {
      // Only the two digits pass; "yes" or an empty value is refused, not read as off.
      if (value != "1" && value != "0") return "--support-log takes 1 or 0";
      options.request.supportLog = value == "1";
    } else if (arg == "--skin") {
      std::vector<PackImage> images;
      // Input files are read while the command line is parsed. A bad folder, table, font or icon
      // therefore ends the run before StampExecutable is called, and the launcher stays untouched.
      if (std::string why = ReadSkinFolder(value, images); !why.empty()) return why;
      options.request.skin = std::move(images);
    } else if (arg == "--strings") {
      std::map<int32_t, std::u16string> strings;
      if (std::string why = ReadStringsFile(value, strings); !why.empty()) return why;
      options.request.strings = std::move(strings);
    } else if (arg == "--font") {
      // The first "=" divides name and file, so the file name may hold more of them:
      // "MAINICON=a=b.png" gives the name "MAINICON" and the file "a=b.png".
      const std::size_t equals = value.find('=');
      if (equals == std::string::npos || equals == 0) return "--font needs NAME=FILE";
      options.request.fontName = Utf8ToUtf16(value.substr(0, equals));
      std::string font;
      if (std::string why = ReadBinaryFile(value.substr(equals + 1), font); !why.empty()) return why;
      options.request.font = std::move(font);
    } else if (arg == "--version-info") {
      const std::size_t equals = text.find(u'=');
      if (equals == std::u16string::npos || equals == 0) return "--version-info needs KEY=VALUE";
      // Checked here, so that a mistyped key is a wrong command line.
      VersionBlock check = EmptyVersionInfo();
      // The block is thrown away after the check; only its verdict counts. An empty text after the
      // "=" is passed on, since that is how a string is removed.
      if (std::string why = SetVersionString(check, text.substr(0, equals), text.substr(equals + 1)); !why.empty())
        return "--version-info: " + why;
      // Repeats add up here, in command line order, while a second --title or --skin replaces the
      // first.
      options.request.versionStrings.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    } else if (arg == "--icon") {
      std::string file;
      if (std::string why = ReadBinaryFile(value, file); !why.empty()) return why;
      std::vector<IconImage> images;
      if (std::string why = ReadIconFile(file, images); !why.empty()) return value + ": " + why;
      options.request.icon = std::move(images);
    } else {
      return "unknown option " + arg;
    }
  }
  if (options.launcher.empty()) return "no launcher given";
  const StampRequest& r = options.request;
  // Without this test main would take the --show branch and drop the stamping options without a
  // word.
  if (options.show && (anySetting || r.skin || r.strings || r.font || r.icon || !r.versionStrings.empty() || r.title ||
                       r.shortcutDescription || r.websiteAddress || r.supportLog))
    return "--show takes only the launcher";
  // The settings travel as one set, so --shortcut or --manifest-key alone is refused: the set
  // would carry an empty address and game path.
  if (anySetting && !(address && game)) return "the settings need --address and --game";
  // When no settings option was given, the starting values above are not handed over at all.
  if (anySetting) options.request.settings = settings;
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = ProgramArguments(argc, argv);
  // Help is recognised only as the sole argument. Beside others it is parsed like any option, and
  // ParseArguments knows none of that name.
  if (arguments.size() == 1 && arguments[0] == "--help") {
    std::printf("%s\n%s", kUsage, kHelp);
    return 0;
  }
  Options options;
  // Exit code 2 means that the command line or an input file it names was refused; 1, further
  // down, means that the launcher could not be shown or stamped.
  if (std::string why = ParseArguments(arguments, options); !why.empty()) {
    std::fprintf(stderr, "skinwright: %s\n%s", why.c_str(), kUsage);
    return 2;
  }
  if (options.show) {
    std::string text;
    if (std::string why = ShowExecutable(options.launcher, text); !why.empty()) {
      std::fprintf(stderr, "skinwright: %s\n", why.c_str());
      return 1;
    }
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  if (std::string why = StampExecutable(options.launcher, options.request); !why.empty()) {
    std::fprintf(stderr, "skinwright: %s\n", why.c_str());
    return 1;
  }
  // The stamp is already done here. What the launcher still lacks is only a warning and the exit
  // code stays 0, so a launcher can be completed over several runs.
  if (std::string warning = StartWarning(options.launcher); !warning.empty())
    std::fprintf(stderr, "skinwright: %s\n", warning.c_str());
  return 0;
}
