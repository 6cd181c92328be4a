/*
 * Writes and removes the HKEY_CLASSES_ROOT entries through which COM creates the four ADO classes
 * from this DLL. Both entry points first ask RegistrationAllowed, which needs Wine or the override
 * variable, and return an error with explanatory text when the answer is no. They then walk the
 * same table, so the class and ProgID keys that one writes are the ones the other deletes.
 * Registration stops at the first registry error and keeps what it has written so far.
 */
#include "registration.h"

#include <string>

#include "ado_headers.h"
#include "com_object.h"
#include <olectl.h>

namespace adoodbc {
namespace {

struct ClassEntry {
  const CLSID* clsid;
  const wchar_t* prog_id;
  const wchar_t* description;
};

const ClassEntry kClasses[] = {
    {&CLSID_CADOConnection, L"ADODB.Connection", L"ADODB.Connection over ODBC"},
    {&CLSID_CADORecordset, L"ADODB.Recordset", L"ADODB.Recordset over ODBC"},
    {&CLSID_CADOCommand, L"ADODB.Command", L"ADODB.Command over ODBC"},
    {&CLSID_CADOParameter, L"ADODB.Parameter", L"ADODB.Parameter over ODBC"},
};

std::wstring GuidText(const GUID& guid) {
  // The braced text form takes 38 characters and a terminating null, so 40 is enough.
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// Creates the key with its parents if needed; a null `name` writes the key's default value.
LSTATUS SetValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY handle = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // REG_SZ data is counted in bytes with its null: the 9 characters of Apartment are stored as 20
  // bytes.
  status = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  return status;
}

HRESULT RefuseRegistration() {
  return SetError(SELFREG_E_CLASS, L"AdoOdbc", IID_NULL,
                  L"AdoOdbc.dll registers ADO's class identifiers only under Wine; set "
                  L"ADOODBC_ALLOW_REGISTER=1 to register it elsewhere.");
}

}  // namespace

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool RegistrationAllowed(bool under_wine, const wchar_t* override_value) {
  return under_wine || (override_value && wcscmp(override_value, L"1") == 0);
}

bool RegistrationAllowed() {
  wchar_t value[8] = {};
  DWORD length = GetEnvironmentVariableW(L"ADOODBC_ALLOW_REGISTER", value, 8);
  // A length of 0 means unset or empty, and 8 or more is the size a longer value would need, so
  // neither counts as an override.
  return RegistrationAllowed(RunningUnderWine(), length > 0 && length < 8 ? value : nullptr);
}

HRESULT RegisterClasses(HMODULE module) {
  if (!RegistrationAllowed()) {
    // Refuse to replace a real installation's data access classes.
    return RefuseRegistration();
  }
  wchar_t path[MAX_PATH] = {};
  if (!GetModuleFileNameW(module, path, MAX_PATH)) return HRESULT_FROM_WIN32(GetLastError());
  for (const auto& entry : kClasses) {
    const std::wstring clsid = GuidText(*entry.clsid);
    const std::wstring key = L"CLSID\\" + clsid;
    LSTATUS status = SetValue(key, nullptr, entry.description);
    if (status == ERROR_SUCCESS) status = SetValue(key + L"\\InprocServer32", nullptr, path);
    if (status == ERROR_SUCCESS) {
      status = SetValue(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
    }
    if (status == ERROR_SUCCESS) status = SetValue(key + L"\\ProgID", nullptr, entry.prog_id);
    if (status == ERROR_SUCCESS) status = SetValue(entry.prog_id, nullptr, entry.description);
    if (status == ERROR_SUCCESS) {
      status = SetValue(std::wstring(entry.prog_id) + L"\\CLSID", nullptr, clsid);
    }
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  }
  return S_OK;
}

HRESULT UnregisterClasses() {
  if (!RegistrationAllowed()) return RefuseRegistration();
  for (const auto& entry : kClasses) {
    // The results are ignored: keys that do not exist still end in S_OK.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidText(*entry.clsid)).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, entry.prog_id);
  }
  return S_OK;
}

}  // namespace adoodbc
