// Connection.Errors and its Error objects: the driver's diagnostic records of a failed call, as
// ADO fills the collection from its provider.
#include "objects.h"

namespace adoodbc {
namespace {

HRESULT CopyText(const std::wstring& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = text.empty() ? nullptr : SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return text.empty() || *out ? S_OK : E_OUTOFMEMORY;
}

// The provider that ADO names as the source of an error that came from an ODBC driver.
constexpr const wchar_t* kProviderName = L"Microsoft OLE DB Provider for ODBC Drivers";

}  // namespace

// ---- Error ----------------------------------------------------------------------------------

HRESULT ErrorRecord::get_Number(long* value) { return GetProperty(value, number_); }
HRESULT ErrorRecord::get_Source(BSTR* value) { return CopyText(kProviderName, value); }
HRESULT ErrorRecord::get_Description(BSTR* value) { return CopyText(error_.description, value); }
HRESULT ErrorRecord::get_HelpFile(BSTR* value) { return CopyText(L"", value); }
HRESULT ErrorRecord::get_HelpContext(long* value) { return GetProperty(value, 0); }
HRESULT ErrorRecord::get_SQLState(BSTR* value) { return CopyText(error_.sql_state, value); }
HRESULT ErrorRecord::get_NativeError(long* value) { return GetProperty(value, error_.native_error); }

// ---- Errors ---------------------------------------------------------------------------------

HRESULT Errors::get_Count(long* count) { return GetProperty(count, static_cast<long>(items_.size())); }

HRESULT Errors::get_Item(VARIANT index, ADOError** error) {
  if (!error) return E_POINTER;
  *error = nullptr;
  VARIANT number;
  VariantInit(&number);
  if (FAILED(VariantChangeType(&number, &index, 0, VT_I4))) return Error(kItemNotFound);
  if (number.lVal < 0 || static_cast<size_t>(number.lVal) >= items_.size()) return Error(kItemNotFound);
  *error = items_[static_cast<size_t>(number.lVal)].Get();
  (*error)->AddRef();
  return S_OK;
}

HRESULT Errors::Clear() {
  items_.clear();
  return S_OK;
}

void Errors::Replace(const Failure& failure) {
  items_.clear();
  for (const ProviderError& record : failure.provider_errors) {
    ComPtr<ErrorRecord> item;
    *item.ReleaseAndGetAddressOf() = NewObject<ErrorRecord>(failure.hr, record);
    items_.push_back(item);
  }
}

}  // namespace adoodbc
