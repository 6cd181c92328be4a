/*
 * Turns failures into COM error information and supplies the VARIANT helpers the object classes
 * share. A numbered ADO failure becomes a Failure with its text, and SetError then puts text,
 * source and interface on the calling thread and hands the HRESULT back, so a member can return
 * its result directly. C++ exceptions caught at the boundary end in the same SetError. The object
 * counter lives here because the ComObject templates of all classes change it.
 */
#include "com_object.h"

#include <new>

namespace adoodbc {

std::atomic<long> g_module_references{0};

const wchar_t* AdoErrorText(int number) {
  switch (number) {
    case kInvalidArgument:
      return L"Arguments are of the wrong type, are out of acceptable range, or are in conflict "
             L"with one another.";
    case kNoCurrentRecord:
      return L"Either BOF or EOF is True, or the current record has been deleted. Requested "
             L"operation requires a current record.";
    case kNotSupported:
      return L"The operation requested by the application is not supported by this recordset.";
    case kItemNotFound:
      return L"Item cannot be found in the collection corresponding to the requested name or "
             L"ordinal.";
    case kObjectClosed:
      return L"Operation is not allowed when the object is closed.";
    case kObjectOpen:
      return L"Operation is not allowed when the object is open.";
    case kProviderNotFound:
      return L"Provider cannot be found. It may not be properly installed.";
    case kNoConnection:
      return L"The connection cannot be used to perform this operation. It is either closed or "
             L"invalid in this context.";
  }
  return L"Unexpected error.";
}

// The number goes into the low bits of the HRESULT: 3021 is 0xBCD, so kNoCurrentRecord becomes
// 0x800A0BCD. provider_errors stays empty, which tells Connection::NoteProviderErrors that the
// driver did not report this failure.
Failure Failure::Ado(int number, const std::wstring& detail) {
  std::wstring text = AdoErrorText(number);
  if (!detail.empty()) text += L" (" + detail + L")";
  return {AdoHresult(number), text, {}};
}

// Best effort: if the error object cannot be made, `hr` is still returned and only the text is
// lost. SetErrorInfo holds its own reference, so both local ones are released.
HRESULT SetError(HRESULT hr, const wchar_t* source, REFIID iid, const wchar_t* text) noexcept {
  ICreateErrorInfo* create = nullptr;
  if (SUCCEEDED(CreateErrorInfo(&create)) && create) {
    create->SetGUID(iid);
    create->SetSource(const_cast<LPOLESTR>(source));
    create->SetDescription(const_cast<LPOLESTR>(text));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
      SetErrorInfo(0, info);
      info->Release();
    }
    create->Release();
  }
  return hr;
}

HRESULT FailFromException(const wchar_t* source, REFIID iid) noexcept {
  // The texts are literals: nothing here needs memory of the C++ runtime.
  try {
    // Throws the current exception again to recover its type. With no exception active this would
    // end the process.
    throw;
  } catch (const std::bad_alloc&) {
    return SetError(E_OUTOFMEMORY, source, iid, L"Not enough memory to complete the operation.");
  } catch (...) {
    return SetError(E_FAIL, source, iid, L"The operation ended with an internal error.");
  }
}

HRESULT NotImplemented(const wchar_t* interface_name, const wchar_t* member) {
  return SetError(E_NOTIMPL, L"AdoOdbc", GUID_NULL,
                  std::wstring(interface_name) + L"::" + member + L" is not implemented by this data access layer.");
}

// With three arguments, index 0 reads rgvarg[2] and index 2 reads rgvarg[0]. Null means that the
// client passed fewer arguments.
const VARIANT* DispatchArgument(const DISPPARAMS& params, UINT index) {
  if (index >= params.cArgs) return nullptr;
  return &params.rgvarg[params.cArgs - 1 - index];
}

VARIANT MissingArgument() {
  VARIANT missing;
  VariantInit(&missing);
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  return missing;
}

bool IsIntegerType(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

// Currency and decimal count as real numbers here; VT_BOOL and VT_DATE belong to neither group.
bool IsRealType(VARTYPE vt) { return vt == VT_R4 || vt == VT_R8 || vt == VT_CY || vt == VT_DECIMAL; }

// `out` is initialised, not cleared: whatever it owned before would leak, so pass a fresh VARIANT.
HRESULT CopyByValue(const VARIANT& value, VARIANT* out) {
  VariantInit(out);
  return VariantCopyInd(out, const_cast<VARIANT*>(&value));
}

}  // namespace adoodbc
