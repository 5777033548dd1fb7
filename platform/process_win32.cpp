/*
 * Starts programs through CreateProcessW and wraps the system's calls for paths, folders,
 * environment and arguments. Windows hands a new process one command line instead of an argument
 * array, so Spawn, shared by both start functions, joins the arguments after passing each through
 * Quoted. Failures carry Windows error codes, in errno for a start and as the return value for
 * EnterFolder.
 */
#include "platform/process.h"

#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/files.h"
#include "platform/strings.h"

namespace {

// One argument as the C runtime's parser reads it back: quoted when it holds
// blanks or quotes or is empty, backslashes doubled only before a quote.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character shows what they mean. Before a quote each
    // is doubled and one more escapes the quote: a\"b has one, so 1 * 2 + 1 = 3 are written,
    // giving "a\\\"b". Before any other character they stay as they are.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

[[nodiscard]] int Spawn(const std::u16string& program, const std::vector<std::u16string>& arguments, bool detached,
          const std::u16string& folder) {
  const std::wstring application = WideText(program);
  // The program comes first because the child's parser takes the first item as its own name. The
  // string is not const, since CreateProcessW may write into it.
  std::wstring commandLine = Quoted(application);
  for (const auto& argument : arguments) commandLine += L" " + Quoted(WideText(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (detached) {
    // Hidden and on its own: no console window, none of ours shared.
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    flags |= CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;
  }
  const std::wstring directory = WideText(folder);
  PROCESS_INFORMATION process{};
  // Not inheriting handles: what the launcher holds open is none of the
  // started program's business.
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                      directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
    errno = static_cast<int>(GetLastError());
    return -1;
  }
  // Closing the handles does not end the child; it only lets the system drop its records once the
  // child is gone.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(process.dwProcessId);
}

}  // namespace

void ExitProcess(int code) {
  // The system's ExitProcess does not flush the C library's streams. The cast to UINT below
  // selects that function; a plain int would call this one again without end.
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(code));
}

void Halt(int code) { std::exit(code); }

const char* ExecutablePlatform() {
#if defined(_WIN64)
  return "windows-x86_64";
#else
  return "windows-i686";
#endif
}

std::u16string ExecutablePath() {
  std::wstring buffer(512, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A path that does not fit is cut and the full buffer size returned, so only a smaller length
    // proves it whole. Eight attempts double the buffer from 512 up to 65536 characters.
    if (length < buffer.size()) return FromWideText(std::wstring_view(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

int StartProcess(const std::u16string& program, const std::vector<std::u16string>& arguments) {
  return Spawn(program, arguments, false, {});
}

int StartDetachedProcess(const std::u16string& program, const std::vector<std::u16string>& arguments,
                         const std::u16string& folder) {
  return Spawn(program, arguments, true, folder);
}

std::u16string SystemCommandProcessor() {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  // A length of MAX_PATH or more is the size needed, not the count written, so it must not be used
  // to read the buffer.
  return FromWideText(std::wstring_view(folder, length < MAX_PATH ? length : 0)) + u"\\cmd.exe";
}

void SetEnvironmentVariable(const std::u16string& name, const std::u16string& value) {
  SetEnvironmentVariableW(WideText(name).c_str(), WideText(value).c_str());
}

std::u16string CurrentFolder() {
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  std::wstring buffer(length, L'\0');
  // The first call counts the terminating zero, the second does not: for C:\Games they return 9
  // and 8, and the resize drops the zero.
  buffer.resize(GetCurrentDirectoryW(length, buffer.data()));
  return FromWideText(buffer);
}

int EnterFolder(const std::u16string& folder) {
  return SetCurrentDirectoryW(WideText(folder).c_str()) ? 0 : static_cast<int>(GetLastError());
}

std::vector<std::string> ProgramArguments(int, char**) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> result;
  // Starts at 1 to skip the program's name; a failed parse gives a null array and an empty result.
  for (int i = 1; arguments && i < count; ++i) result.push_back(Utf16ToUtf8(FromWideText(arguments[i])));
  // The pointers and their strings are one block, so a single call frees both, after the copies
  // are made.
  LocalFree(arguments);
  return result;
}
