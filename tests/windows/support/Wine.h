// Whether the tests run under Wine, for the few that name a limitation of
// Wine and skip there (ntdll exports wine_get_version under Wine only).
#pragma once

#include <windows.h>

inline bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
