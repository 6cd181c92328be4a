// Recordset.Fields and its Field objects: made once per set of columns and kept by the recordset,
// so that the per-row read Fields->Item[name]->Value allocates nothing but the value itself.
#include "objects.h"

namespace adoodbc {

// ---- Fields ---------------------------------------------------------------------------------

ULONG Fields::AddRef() { return owner_.AddRef(); }
ULONG Fields::Release() { return owner_.Release(); }

bool Fields::IsOwnInterface(REFIID iid) const {
  return iid == IID_IADOFields || iid == IID_IADOFields20 || iid == IID_IADOFields15 || iid == IID_IADOCollection;
}

HRESULT Fields::get_Count(long* count) {
  return GetProperty(count, owner_.is_open() ? static_cast<long>(owner_.columns().size()) : 0);
}

HRESULT Fields::get_Item(VARIANT index, ADOField** field) {
  if (!field) return E_POINTER;
  *field = nullptr;
  const VARIANT* v = &index;
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  long column = -1;
  if (v->vt == VT_BSTR || (v->vt == (VT_BYREF | VT_BSTR) && v->pbstrVal)) {
    BSTR name = v->vt == VT_BSTR ? v->bstrVal : *v->pbstrVal;
    column = owner_.is_open() ? owner_.FindColumn(name ? name : L"", SysStringLen(name)) : -1;
  } else {
    VARIANT number;
    VariantInit(&number);
    if (FAILED(VariantChangeType(&number, const_cast<VARIANT*>(v), 0, VT_I4))) {
      return Error(kInvalidArgument, L"a field is named by its name or its ordinal");
    }
    if (owner_.is_open() && number.lVal >= 0 && static_cast<size_t>(number.lVal) < owner_.columns().size())
      column = number.lVal;
  }
  Field* found = column >= 0 ? owner_.FieldAt(static_cast<size_t>(column)) : nullptr;
  if (!found) return Error(kItemNotFound);
  found->AddRef();
  *field = found;
  return S_OK;
}

// ---- Field ----------------------------------------------------------------------------------

ULONG Field::AddRef() { return owner_.AddRef(); }
ULONG Field::Release() { return owner_.Release(); }

bool Field::IsOwnInterface(REFIID iid) const {
  return iid == IID_IADOField || iid == IID_IADOField20 || iid == IID_IADO10StdObject;
}

// The column this object stands for, or nullptr (with the error set) when the recordset is
// closed or has other columns now.
HRESULT Field::Info(const ColumnInfo*& info) {
  info = nullptr;
  if (!owner_.is_open()) return Error(kObjectClosed);
  if (owner_.FieldAt(column_) != this) {
    return Error(kItemNotFound, L"the recordset no longer has this field");
  }
  info = &owner_.columns()[column_];
  return S_OK;
}

HRESULT Field::get_Name(BSTR* value) {
  if (!value) return E_POINTER;
  const ColumnInfo* info = nullptr;
  if (HRESULT hr = Info(info); FAILED(hr)) return hr;
  *value = SysAllocStringLen(info->name.data(), static_cast<UINT>(info->name.size()));
  return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT Field::get_Type(DataTypeEnum* value) {
  if (!value) return E_POINTER;
  const ColumnInfo* info = nullptr;
  if (HRESULT hr = Info(info); FAILED(hr)) return hr;
  *value = info->ado_type;
  return S_OK;
}

HRESULT Field::get_DefinedSize(ADO_LONGPTR* value) {
  if (!value) return E_POINTER;
  const ColumnInfo* info = nullptr;
  if (HRESULT hr = Info(info); FAILED(hr)) return hr;
  *value = static_cast<ADO_LONGPTR>(info->size);
  return S_OK;
}

HRESULT Field::get_Attributes(long* value) {
  if (!value) return E_POINTER;
  const ColumnInfo* info = nullptr;
  if (HRESULT hr = Info(info); FAILED(hr)) return hr;
  long attributes = adFldUpdatable | adFldUnknownUpdatable;
  if (info->nullable != SQL_NO_NULLS) attributes |= adFldIsNullable | adFldMayBeNull;
  if (info->ado_type == adLongVarBinary || info->ado_type == adLongVarWChar) attributes |= adFldLong;
  *value = attributes;
  return S_OK;
}

HRESULT Field::get_Precision(BYTE* value) {
  if (!value) return E_POINTER;
  const ColumnInfo* info = nullptr;
  if (HRESULT hr = Info(info); FAILED(hr)) return hr;
  *value = info->kind == CellKind::Int32 ? 10 : (info->kind == CellKind::Int64 ? 19 : 255);
  return S_OK;
}

HRESULT Field::get_NumericScale(BYTE* value) {
  if (!value) return E_POINTER;
  const ColumnInfo* info = nullptr;
  if (HRESULT hr = Info(info); FAILED(hr)) return hr;
  *value = static_cast<BYTE>(info->digits > 0 ? info->digits : 255);
  return S_OK;
}

HRESULT Field::get_Status(long* value) {
  if (!value) return E_POINTER;
  *value = 0;  // adFieldOK
  return S_OK;
}

HRESULT Field::get_ActualSize(ADO_LONGPTR* value) {
  const ColumnInfo* info = nullptr;
  if (HRESULT hr = Info(info); FAILED(hr)) return hr;
  return owner_.CellSize(column_, value);
}

HRESULT Field::get_Value(VARIANT* value) {
  if (owner_.FieldAt(column_) != this || !owner_.is_open()) {  // cheap check first: a hot path
    const ColumnInfo* info = nullptr;
    return Info(info);
  }
  return owner_.CellValue(column_, value);
}

HRESULT Field::get_OriginalValue(VARIANT* value) { return get_Value(value); }
HRESULT Field::get_UnderlyingValue(VARIANT* value) { return get_Value(value); }

HRESULT Field::put_Value(VARIANT value) {
  const ColumnInfo* info = nullptr;
  if (HRESULT hr = Info(info); FAILED(hr)) return hr;
  return owner_.SetCellValue(column_, value);
}

}  // namespace adoodbc
