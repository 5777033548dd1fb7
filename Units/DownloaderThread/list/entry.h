// The records of one update run: the job description, the manifest entry and
// the pending changes to the window.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class TLabel;
class TALProgressBar;
class TImgBtn;
class TStringList;

// One run's description, filled by the window. It owns nothing it points to:
// the controls and the string list belong to the window.
struct DownloadSettings {
  std::u16string address;  // base address of the update server, ending with "/"
  std::u16string gamePath;  // game executable, relative to the launcher's folder
  bool resetBackup = false;
  bool forceFullCheck = false;
  int32_t mode = 0;  // 0: critical entries, 1: all others, else none
  TLabel* lblStatus = nullptr;
  TLabel* downloadStatus = nullptr;
  TLabel* speedStatus = nullptr;
  TALProgressBar* file_progress = nullptr;
  TALProgressBar* total_progress = nullptr;
  TImgBtn* StartBtn = nullptr;
  TImgBtn* FullCheckBtn = nullptr;
  TImgBtn* SoftCheckBtn = nullptr;
  TStringList* strings = nullptr;
  // The operator's manifest key (64 hexadecimal digits), or empty: with a
  // key, a run accepts only a files.xml that the key signed.
  std::u16string manifestKey;
};

using Md5Digest = std::array<uint8_t, 16>;

// Decodes 32 hexadecimal digits of either case, first byte first; characters
// after the 32nd are ignored. False when the text is shorter or not hex.
bool DecodeHash(std::string_view text, Md5Digest& digest);

// One manifest entry to check and maybe fetch.
struct File {
  static constexpr int64_t kUpToDate = -1;  // also the end marker's size

  File() = default;
  // The hash text must decode (DecodeHash); a text that does not raises
  // EConvertError, so callers check it first.
  File(bool critical, bool once, std::u16string path, std::string_view hashText, int64_t size);
  // With the digest already decoded.
  File(bool critical, bool once, std::u16string path, const Md5Digest& hash, int64_t size);
  static File EndMarker();
  bool IsEndMarker() const { return path.empty() && size == kUpToDate; }

  bool critical = false;
  bool once = false;
  std::u16string path;  // relative to the game folder, backslash separators
  Md5Digest hash{};
  int64_t size = 0;  // compressed size of path + ".bz2"
  // The unpacked length the list promises (its `unpacked` attribute), or
  // kUnknownLength: a stream that unpacks past it fails at once.
  static constexpr int64_t kUnknownLength = -1;
  int64_t unpackedLength = kUnknownLength;
};

// A value staged for the main thread, with its pending flag.
template <typename T>
struct Pending {
  T value{};
  bool pending = false;
  void Set(T v) {
    value = std::move(v);
    pending = true;
  }
};

// Pending changes to the window, applied in SyncUi on the main thread.
struct UiState {
  Pending<int64_t> filePos, fileMax, totalPos, totalMax;
  Pending<std::u16string> statusText, downloadText, speedText;
  struct Status {
    int32_t index = 0;
    std::u16string argument;
  };
  Pending<Status> status;  // one flag for the index and its argument
  Pending<bool> detailsVisible;
  Pending<int32_t> taskbarState;

  UiState& SetFilePos(int64_t v) {
    filePos.Set(v);
    return *this;
  }
  UiState& SetFileMax(int64_t v) {
    fileMax.Set(v);
    return *this;
  }
  UiState& SetTotalPos(int64_t v) {
    totalPos.Set(v);
    return *this;
  }
  UiState& SetTotalMax(int64_t v) {
    totalMax.Set(v);
    return *this;
  }
  UiState& SetStatusText(std::u16string v) {
    statusText.Set(std::move(v));
    return *this;
  }
  UiState& SetDownloadText(std::u16string v) {
    downloadText.Set(std::move(v));
    return *this;
  }
  UiState& SetSpeedText(std::u16string v) {
    speedText.Set(std::move(v));
    return *this;
  }
  UiState& SetDetailsVisible(bool v) {
    detailsVisible.Set(v);
    return *this;
  }
  UiState& SetTaskbarState(int32_t v) {
    taskbarState.Set(v);
    return *this;
  }
  UiState& SetStatus(int32_t index, std::u16string argument) {
    status.Set(Status{index, index < 0 ? std::move(argument) : std::u16string()});
    return *this;
  }
};

// The status indices the run shows (entries of the window's string list).
enum StatusIndex : int32_t {
  stCheckingFiles = 1,
  stCouldNotUpdate = 3,
  stDownloadingFile = -4,
  stMayStartGame = 6,
  stUpToDate = 7,
  stDownloadingList = 8,
};

// The entry with its first "%s" replaced by the argument; an entry without
// "%s" followed directly by the argument.
std::u16string ComposeStatus(std::u16string_view entry, std::u16string_view argument);
// The inverse: the argument recovered from a shown line.
std::u16string StatusArgument(std::u16string_view shown, std::u16string_view entry);
