// The taskbar progress of an update as the shell's taskbar list receives
// it: the launcher's control layer obtains the list and a real run against
// a small loopback server of the test's own reports to it. The
// shell's taskbar list is replaced, for this process only, by a recorder
// registered under its class id, so the test sees every call the launcher
// makes on the Windows object, with the window and the values.
// Both name the system's READYSTATE_ and ITaskbarList3 aside before the
// launcher's own headers declare theirs.
#include "forms/host/webbrowser_headers_win32.h"  // first
#include "platform/desktop/shell_headers_win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/strings.h"
#include "tests/support/messagebox_recorder.h"
#include "tests/windows/windows_display.h"
#include "Units/DownloaderThread/unpack/codec.h"
#include "Units/MainWnd.h"

namespace fs = std::filesystem;

namespace {

struct TaskbarCall {
  HWND window;
  std::string what;  // "state N" or "value COMPLETED/TOTAL"
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"  // COM objects, released through Release
class RecordingTaskbarList final : public SystemTaskbarList3 {
 public:
  explicit RecordingTaskbarList(std::vector<TaskbarCall>& calls) : calls_(calls) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (iid != IID_IUnknown && iid != IID_ITaskbarList && iid != IID_ITaskbarList2 && iid != IID_ITaskbarList3) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = this;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP HrInit() override { return S_OK; }
  STDMETHODIMP AddTab(HWND) override { return S_OK; }
  STDMETHODIMP DeleteTab(HWND) override { return S_OK; }
  STDMETHODIMP ActivateTab(HWND) override { return S_OK; }
  STDMETHODIMP SetActiveAlt(HWND) override { return S_OK; }
  STDMETHODIMP MarkFullscreenWindow(HWND, WINBOOL) override { return S_OK; }
  STDMETHODIMP SetProgressValue(HWND window, ULONGLONG completed, ULONGLONG total) override {
    calls_.push_back({window, "value " + std::to_string(completed) + "/" + std::to_string(total)});
    return S_OK;
  }
  STDMETHODIMP SetProgressState(HWND window, TBPFLAG state) override {
    calls_.push_back({window, "state " + std::to_string(static_cast<int>(state))});
    return S_OK;
  }
  STDMETHODIMP RegisterTab(HWND, HWND) override { return S_OK; }
  STDMETHODIMP UnregisterTab(HWND) override { return S_OK; }
  STDMETHODIMP SetTabOrder(HWND, HWND) override { return S_OK; }
  STDMETHODIMP SetTabActive(HWND, HWND, DWORD) override { return S_OK; }
  STDMETHODIMP ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override { return S_OK; }
  STDMETHODIMP ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override { return S_OK; }
  STDMETHODIMP ThumbBarSetImageList(HWND, HIMAGELIST) override { return S_OK; }
  STDMETHODIMP SetOverlayIcon(HWND, HICON, LPCWSTR) override { return S_OK; }
  STDMETHODIMP SetThumbnailTooltip(HWND, LPCWSTR) override { return S_OK; }
  STDMETHODIMP SetThumbnailClip(HWND, RECT*) override { return S_OK; }

 private:
  std::vector<TaskbarCall>& calls_;
  ULONG references_ = 1;
};

class RecordingTaskbarFactory final : public IClassFactory {
 public:
  explicit RecordingTaskbarFactory(std::vector<TaskbarCall>& calls) : calls_(calls) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (iid != IID_IUnknown && iid != IID_IClassFactory) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = this;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the test's stack
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* list = new RecordingTaskbarList(calls_);
    const HRESULT result = list->QueryInterface(iid, object);
    list->Release();
    return result;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  std::vector<TaskbarCall>& calls_;
};
#pragma GCC diagnostic pop

// Answers up to `requests` HTTP requests on a loopback port, one a
// connection, each with the body `files` holds for its path (404 for
// others); gives up after five idle seconds.
class LoopbackServer {
 public:
  LoopbackServer(std::map<std::string, std::string> files, int requests) : files_(std::move(files)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    listen(listener_, 4);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, requests] {
      for (int i = 0; i < requests && Serve(); ++i) {
      }
    });
  }
  ~LoopbackServer() {
    thread_.join();
    closesocket(listener_);
    WSACleanup();
  }
  int Port() const { return port_; }

 private:
  bool Serve() {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener_, &ready);
    timeval idle{5, 0};
    if (select(0, &ready, nullptr, nullptr, &idle) <= 0) return false;
    const SOCKET client = accept(listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET) return false;
    const DWORD timeout = 5000;  // milliseconds a receive may wait
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    std::string request;
    char buffer[4096];
    // The head, then as much body as it announces (at most 64 KiB in all).
    for (int n; request.size() < 65536 && (n = recv(client, buffer, sizeof buffer, 0)) > 0;) {
      request.append(buffer, n);
      const std::size_t head = request.find("\r\n\r\n");
      if (head == std::string::npos) continue;
      const std::size_t length = request.find("Content-Length: ");
      const std::size_t body = length == std::string::npos ? 0 : std::stoul(request.substr(length + 16));
      if (request.size() >= head + 4 + body) break;
    }
    const std::size_t slash = request.find('/'), end = request.find(' ', slash);
    const auto file = slash == std::string::npos ? files_.end() : files_.find(request.substr(slash + 1, end - slash - 1));
    const std::string body = file == files_.end() ? "" : file->second;
    const std::string response = std::string(file == files_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                                 "\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body;
    send(client, response.data(), static_cast<int>(response.size()), 0);
    shutdown(client, SD_SEND);
    closesocket(client);
    return true;
  }

  std::map<std::string, std::string> files_;
  SOCKET listener_;
  int port_ = 0;
  std::thread thread_;
};

fs::path TempPath(const std::string& name) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  return fs::path(folder) / (name + std::to_string(GetCurrentProcessId()));
}

TEST(TaskbarProgress, AnUpdateReportsToTheShellsListOnTheBackgroundLayer) {
  if (!WindowsCanBeMade()) GTEST_SKIP() << "this Wine session has no display";
  InstallDesktopServices();
  ASSERT_TRUE(Application::Initialize());
  std::vector<TaskbarCall> calls;
  RecordingTaskbarFactory factory(calls);
  DWORD registration = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_TaskbarList, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                  &registration),
            S_OK);

  // The server: one game file of 3000 bytes; the batch of that one file is
  // its stream alone.
  const std::string content(3000, 'g');
  const std::string stream = Bz2Compress(content);
  LoopbackServer server({{"files.xml", "<files><h timestamp=\"10\"/><critical path=\"game.dat\" hash=\"" +
                                           Md5Hex(content) + "\" size=\"" + std::to_string(stream.size()) +
                                           "\"/></files>"},
                         {"download.php", stream}},
                        2);
  const std::string address = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
  const fs::path game = TempPath("taskbar-game-");
  fs::create_directories(game);

  {
    MessageBoxRecorder boxes;
    TMainForm background(nullptr);
    background.Show();  // the application's window: the taskbar button is its
    TMainForm controls(&background);
    controls.CreateTaskbarList();
    ASSERT_NE(controls.taskbarList, nullptr);

    const fs::path previous = fs::current_path();
    fs::current_path(game);
    TStringList strings;
    for (const char16_t* text : {u"Colus|Colus", u"Checking files, please wait...", u"Checking ",
                                 u"Could not update files", u"Downloading ", u"Extracting ", u"You may start the game",
                                 u"All files are up to date", u"Downloading updates list", u"Update Failed"})
      strings.Add(text);
    int64_t storedTimestamp = 0x10;  // the list is not newer: no data.dat beside the test
    const DownloadSettings settings{Utf8ToUtf16(address), u"game.exe", false, true, 0,
                                    controls.lblStatus, controls.downloadStatus, controls.speedStatus,
                                    controls.file_progress, controls.total_progress, controls.StartBtn,
                                    controls.FullCheckBtn, controls.SoftCheckBtn, &strings, {}};
    TDownloaderThread run(true, &storedTimestamp, &controls.taskbarList, settings);
    run.Start();
    run.WaitFor();
    fs::current_path(previous);
    EXPECT_TRUE(boxes.Boxes().empty()) << Utf16ToUtf8(boxes.Boxes().at(0).text);
    EXPECT_EQ(controls.lblStatus->Caption(), u"You may start the game") << address;

    const HWND button = static_cast<HWND>(background.NativeHandle());
    std::vector<std::string> seen;
    for (const TaskbarCall& call : calls) {
      EXPECT_EQ(call.window, button) << call.what << " went to another window";
      seen.push_back(call.what);
    }
    const std::string whole = std::to_string(stream.size());
    // Obtaining the list clears its progress; the download shows it normal,
    // with the bytes received of all the run fetches; the end clears it
    // again, after the bar's last position (1, while the maximum is still
    // the download's).
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front(), "state 0");
    const auto normal = std::find(seen.begin(), seen.end(), "state 2");
    ASSERT_NE(normal, seen.end()) << "no normal progress during the download";
    EXPECT_NE(std::find(normal, seen.end(), "value " + whole + "/" + whole), seen.end())
        << "the whole download was never reported";
    EXPECT_EQ(seen[seen.size() - 2], "value 1/" + whole);
    EXPECT_EQ(seen.back(), "state 0");
    for (const std::string& call : seen) {
      unsigned long long completed = 0, total = 0;
      if (std::sscanf(call.c_str(), "value %llu/%llu", &completed, &total) == 2)
        EXPECT_LE(completed, total) << call;
      else
        EXPECT_TRUE(call == "state 0" || call == "state 2") << call;
    }
  }
  CoRevokeClassObject(registration);
  fs::remove_all(game);
}

}  // namespace
