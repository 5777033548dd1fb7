// system_dlls_probe: calls into every delay-loaded system DLL and reports
// where each came from, one "name path" line each; exits 1 when one did not
// come from the system folder or a call failed. With --no-calls it only
// starts and ends: built without the platform library, it shows which DLLs
// the loader itself takes from the program's folder.
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <security.h>
#include <mmsystem.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring Lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--no-calls") return 0;
  int failures = 0;
  const HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (!store) ++failures;
  if (store) CertCloseStore(store, 0);
  unsigned char random[16];
  if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) ++failures;
  if (!InitSecurityInterfaceW()) ++failures;
  timeGetTime();

  wchar_t folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  const std::wstring system = Lower(std::wstring(folder, length)) + L"\\";
  for (const wchar_t* name : {L"crypt32.dll", L"bcrypt.dll", L"secur32.dll", L"winmm.dll"}) {
    wchar_t path[MAX_PATH] = {};
    const HMODULE module = GetModuleHandleW(name);
    if (module) GetModuleFileNameW(module, path, MAX_PATH);
    const std::wstring where = Lower(path);
    const bool fromSystem = where.rfind(system, 0) == 0 && where.find(L'\\', system.size()) == std::wstring::npos;
    std::printf("%ls %ls\n", name, module ? path : L"(not loaded)");
    if (!fromSystem) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
