// game_probe: a stand-in game for the launcher's GUI tests. It writes
// game_started.txt in its current folder: "__wispUpdater__=" and the
// variable's value, or "no __wispUpdater__" when it is not set.
#include <windows.h>

#include <cstdio>

int main() {
  wchar_t value[64] = {};
  const DWORD length = GetEnvironmentVariableW(L"__wispUpdater__", value, 64);
  std::FILE* file = std::fopen("game_started.txt", "wb");
  if (!file) return 1;
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
    std::fputs("no __wispUpdater__", file);
  else
    std::fprintf(file, "__wispUpdater__=%ls", value);
  std::fclose(file);
  return 0;
}
