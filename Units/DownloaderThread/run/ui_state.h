// The pending changes to the window: the run stages them on its thread and
// SyncUi applies them on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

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
