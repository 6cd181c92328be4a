// What the stand-in's test programs share: a BSTR that frees itself, the thread's error text.
#pragma once
#include <oleauto.h>
#include <wrl/client.h>

#include <string>

namespace adotest {

struct Bstr {
  BSTR b;
  explicit Bstr(const std::wstring& s) : b(SysAllocStringLen(s.data(), UINT(s.size()))) {}
  Bstr(const Bstr&) = delete;
  ~Bstr() { SysFreeString(b); }
  operator BSTR() const { return b; }
};

// The description of the thread's current error information.
inline std::wstring LastError() {
  Microsoft::WRL::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info) return L"";
  BSTR description = nullptr;
  info->GetDescription(&description);
  std::wstring text = description ? description : L"";
  SysFreeString(description);
  return text;
}

}  // namespace adotest
