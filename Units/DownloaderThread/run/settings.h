// One run's description, filled by the window.
#pragma once

#include <cstdint>
#include <string>

class TLabel;
class TALProgressBar;
class TImgBtn;
class TStringList;

// It owns nothing it points to: the controls and the string list belong to
// the window.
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
