/*
 * Reads the inputs of a stamp from disk and refuses bad ones with a message that names the file or
 * folder. ReadSkinFolder and ReadStringsFile both take their bytes from ReadBinaryFile and their
 * numbers from ParseId. An empty return string means success, and after a refusal the output
 * container may already hold part of the input.
 */
#include "tools/skinwright/inputs.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "forms/pngimage.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/strings.h"

namespace {

// The number must fill the whole text: "-1" passes, while "", "12a", "+5" and a value beyond 32
// bits fail.
[[nodiscard]] bool ParseId(std::string_view text, int32_t& id) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string ReadBinaryFile(const std::string& path, std::string& bytes) {
  // Through the platform's files: on Windows a UTF-8 path reaches the
  // system as UTF-16, whatever the code page.
  if (!ReadWholeFile(FromNativePath(path), bytes)) return "cannot read " + path + ": " + ErrorText(errno);
  return {};
}

std::string ReadSkinFolder(const std::string& folder, std::vector<PackImage>& images) {
  images.clear();
  std::error_code error;
  // UTF-8 names, on Windows too.
  const auto utf8 = [](const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  };
  std::filesystem::directory_iterator it(std::filesystem::path(std::u8string(folder.begin(), folder.end())), error);
  if (error) return "cannot read the skin folder " + folder + ": " + error.message();
  for (const auto& item : it) {
    const std::filesystem::path& path = item.path();
    // The match is case-sensitive, so "5.PNG" is skipped, whereas "abc.png" goes on to ParseId and
    // gets the whole folder refused.
    if (path.extension() != ".png" || !item.is_regular_file()) continue;
    PackImage image;
    if (!ParseId(utf8(path.stem()), image.id)) return "not an image id: " + utf8(path.filename());
    if (std::string why = ReadBinaryFile(utf8(path), image.png); !why.empty()) return why;
    try {
      TPngImage check;
      // Starts at 0 and is moved by LoadFromBuffer to the end of the PNG stream, where the resize
      // below cuts.
      std::size_t position = 0;
      check.LoadFromBuffer({reinterpret_cast<const uint8_t*>(image.png.data()), image.png.size()}, position);
      // The pack's reader needs nothing after the end chunk.
      image.png.resize(position);
    } catch (const Exception& e) {
      return utf8(path.filename()) + " is not a PNG: " + e.what();
    }
    images.push_back(std::move(image));
  }
  if (images.empty()) return "no <id>.png images in " + folder;
  // Directory iteration has no fixed order, so the ids decide it here: -1 comes before 50.
  std::sort(images.begin(), images.end(), [](const PackImage& a, const PackImage& b) { return a.id < b.id; });
  return {};
}

std::string ReadStringsFile(const std::string& path, std::map<int32_t, std::u16string>& strings) {
  std::string contents;
  if (std::string why = ReadBinaryFile(path, contents); !why.empty()) return why;
  std::istringstream lines(contents);
  std::string line;
  // Skipped lines are counted too, so the number in a message matches what an editor shows.
  for (int number = 1; std::getline(lines, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // The first tab separates; later tabs belong to the text.
    const std::size_t tab = line.find('\t');
    int32_t id = 0;
    if (tab == std::string::npos || !ParseId(std::string_view(line).substr(0, tab), id) || id < 0)
      return path + ":" + std::to_string(number) + ": expected a string id, a tab and the text";
    if (tab + 1 == line.size()) return path + ":" + std::to_string(number) + ": an empty text ends its language";
    // emplace does not overwrite, so a repeated id shows up as a failed insertion.
    if (!strings.emplace(id, Utf8ToUtf16(line.substr(tab + 1))).second)
      return path + ":" + std::to_string(number) + ": string " + std::to_string(id) + " given twice";
  }
  return {};
}
