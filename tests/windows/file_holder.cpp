// file_holder: a stand-in for a running game that holds one of its files,
// for tests/windows/reliability. It opens PATH for reading, sharing reads
// and writes but not deletion, as a program that maps its data does (the
// file can be read, not replaced, renamed or deleted), creates READY, and
// keeps the file open until RELEASE exists, at most two minutes.
//   file_holder PATH READY RELEASE
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  HANDLE held = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 1;
  HANDLE ready = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(ready);
  for (int k = 0; k < 1200 && GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES; ++k) Sleep(100);
  CloseHandle(held);
  return 0;
}
