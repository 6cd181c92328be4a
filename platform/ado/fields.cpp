// Recordset.Fields and its Field objects: made once per set of columns and kept by the recordset,
// so that the per-row read Fields->Item[name]->Value allocates nothing but the value itself.
#include "objects.h"

namespace adoodbc {

// ---- Fields ---------------------------------------------------------------------------------

ULONG Fields::AddRef() { return owner_.AddRef(); }
// The collection has no count of its own. A reference to it is a reference to the recordset, so a
// client that holds only Fields still keeps the recordset, and this object with it, alive.
ULONG Fields::Release() { return owner_.Release(); }

bool Fields::IsOwnInterface(REFIID iid) const {
  return iid == IID_IADOFields || iid == IID_IADOFields20 || iid == IID_IADOFields15 || iid == IID_IADOCollection;
}

// A closed recordset reports 0 columns instead of an error.
HRESULT Fields::get_Count(long* count) {
  return GetProperty(count, owner_.is_open() ? static_cast<long>(owner_.columns().size()) : 0);
}

// Turns a name or a number into a column position. Only text is looked up as a name, so the string
// "2" means a column called 2, not the third column. `column` is written on success only.
HRESULT Fields::Resolve(const VARIANT& index, size_t& column) {
  const VARIANT* v = &index;
  // Script callers may pass a variable by reference; one such level is unwrapped here.
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  long found = -1;
  if (v->vt == VT_BSTR || (v->vt == (VT_BYREF | VT_BSTR) && v->pbstrVal)) {
    BSTR name = v->vt == VT_BSTR ? v->bstrVal : *v->pbstrVal;
    // A null BSTR counts as an empty name, and SysStringLen gives 0 for it.
    found = owner_.is_open() ? owner_.FindColumn(name ? name : L"", SysStringLen(name)) : -1;
  } else if (IsIntegerType(v->vt & ~VT_BYREF) || IsRealType(v->vt & ~VT_BYREF)) {
    VARIANT number;
    VariantInit(&number);
    // The conversion rounds real numbers, so 1.6 selects column 2. The lower bound is tested
    // before the cast to size_t, which would turn -1 into a huge position.
    if (SUCCEEDED(VariantChangeType(&number, const_cast<VARIANT*>(v), 0, VT_I4)) && owner_.is_open() &&
        number.lVal >= 0 && static_cast<size_t>(number.lVal) < owner_.columns().size())
      found = number.lVal;
  }
  // As ADO: an index that is neither a name nor a number finds no item either.
  if (found < 0 || !owner_.FieldAt(static_cast<size_t>(found))) return Error(kItemNotFound);
  column = static_cast<size_t>(found);
  return S_OK;
}

HRESULT Fields::get_Item(VARIANT index, ADOField** field) {
  if (!field) return E_POINTER;
  *field = nullptr;
  size_t column = 0;
  if (HRESULT hr = Resolve(index, column); FAILED(hr)) return hr;
  // Resolve has already made sure that this field exists, so the pointer needs no second check.
  Field* found = owner_.FieldAt(column);
  found->AddRef();
  *field = found;
  return S_OK;
}

// Sets one field from one value, or several from two parallel arrays. Array elements are written
// in order and the first failure stops the loop, leaving the earlier fields already set.
HRESULT Fields::Write(const VARIANT& fields, const VARIANT& values) {
  const VARIANT* names = &fields;
  if (names->vt == (VT_BYREF | VT_VARIANT) && names->pvarVal) names = names->pvarVal;
  const VARIANT* given = &values;
  if (given->vt == (VT_BYREF | VT_VARIANT) && given->pvarVal) given = given->pvarVal;
  if (!(names->vt & VT_ARRAY)) {
    size_t column = 0;
    if (HRESULT hr = Resolve(*names, column); FAILED(hr)) return hr;
    return owner_.SetCellValue(column, *given);
  }
  // Arrays of names and of values, one value per name.
  SAFEARRAY* name_array = (names->vt & VT_BYREF) ? *names->pparray : names->parray;
  SAFEARRAY* value_array = (given->vt & VT_ARRAY) ? ((given->vt & VT_BYREF) ? *given->pparray : given->parray)
                                                  : nullptr;
  // The arrays must be one-dimensional and hold VARIANTs. Their lengths are compared, not their
  // bounds, so names at 0..2 go with values at 1..3. Two empty arrays pass and write nothing.
  LONG low = 0, high = -1, value_low = 0, value_high = -1;
  if ((names->vt & VT_TYPEMASK) != VT_VARIANT || !value_array || (given->vt & VT_TYPEMASK) != VT_VARIANT ||
      SafeArrayGetDim(name_array) != 1 || SafeArrayGetDim(value_array) != 1 ||
      FAILED(SafeArrayGetLBound(name_array, 1, &low)) || FAILED(SafeArrayGetUBound(name_array, 1, &high)) ||
      FAILED(SafeArrayGetLBound(value_array, 1, &value_low)) ||
      FAILED(SafeArrayGetUBound(value_array, 1, &value_high)) || high - low != value_high - value_low) {
    return Error(kInvalidArgument, L"Update takes a field and a value, or arrays of both of the same length");
  }
  for (LONG i = 0; i <= high - low; ++i) {
    VARIANT name, value;
    VariantInit(&name);
    VariantInit(&value);
    // Each array is indexed from its own lower bound: with bounds 0 and 1, pass i = 2 reads name 2
    // and value 3.
    LONG at = low + i, value_at = value_low + i;
    SafeArrayGetElement(name_array, &at, &name);
    SafeArrayGetElement(value_array, &value_at, &value);
    size_t column = 0;
    HRESULT hr = Resolve(name, column);
    if (SUCCEEDED(hr)) hr = owner_.SetCellValue(column, value);
    // SafeArrayGetElement made copies that this loop owns, so both are cleared before a failure
    // can leave the function.
    VariantClear(&name);
    VariantClear(&value);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// ---- Field ----------------------------------------------------------------------------------

ULONG Field::AddRef() { return owner_.AddRef(); }
// As with Fields, the count is the recordset's, so a held Field keeps its owner alive.
ULONG Field::Release() { return owner_.Release(); }

bool Field::IsOwnInterface(REFIID iid) const {
  return iid == IID_IADOField || iid == IID_IADOField20 || iid == IID_IADO10StdObject;
}

// The column this object stands for, or nullptr (with the error set) when the recordset is
// closed or has other columns now.
HRESULT Field::Info(const ColumnInfo*& info) {
  info = nullptr;
  if (!owner_.is_open()) return Error(kObjectClosed);
  // Compares identity, not just the position: after the columns are replaced, an old Field must
  // not describe the new column that took its number.
  if (owner_.FieldAt(column_) != this) {
    return Error(kItemNotFound, L"the recordset no longer has this field");
  }
  // Points into the recordset's own column list, so callers read it within the call and don't keep
  // it.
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
  // Only a definite SQL_NO_NULLS clears these flags; a driver that can't tell whether the column
  // takes nulls leaves it marked as nullable.
  if (info->nullable != SQL_NO_NULLS) attributes |= adFldIsNullable | adFldMayBeNull;
  if (info->ado_type == adLongVarBinary || info->ado_type == adLongVarWChar) attributes |= adFldLong;
  *value = attributes;
  return S_OK;
}

// The decimal digits an integer column can need: 10 for 32 bits, as in 2147483647, and 19 for 64
// bits. Other kinds answer 255, meaning no precision applies.
HRESULT Field::get_Precision(BYTE* value) {
  if (!value) return E_POINTER;
  const ColumnInfo* info = nullptr;
  if (HRESULT hr = Info(info); FAILED(hr)) return hr;
  *value = info->kind == CellKind::Int32 ? 10 : (info->kind == CellKind::Int64 ? 19 : 255);
  return S_OK;
}

// A column with no digits after the point answers 255, not 0.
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
  // Info is called for its checks alone; the size belongs to the current row and comes from the
  // recordset.
  const ColumnInfo* info = nullptr;
  if (HRESULT hr = Info(info); FAILED(hr)) return hr;
  return owner_.CellSize(column_, value);
}

HRESULT Field::get_Value(VARIANT* value) {
  if (owner_.FieldAt(column_) != this || !owner_.is_open()) {  // cheap check first: a hot path
    // Something is wrong by now, so Info repeats the checks just to set the error that fits:
    // closed, or no longer this field.
    const ColumnInfo* info = nullptr;
    return Info(info);
  }
  return owner_.CellValue(column_, value);
}

// No separate original or server copy is read: both properties answer with what get_Value gives at
// that moment.
HRESULT Field::get_OriginalValue(VARIANT* value) { return get_Value(value); }
HRESULT Field::get_UnderlyingValue(VARIANT* value) { return get_Value(value); }

HRESULT Field::put_Value(VARIANT value) {
  const ColumnInfo* info = nullptr;
  if (HRESULT hr = Info(info); FAILED(hr)) return hr;
  return owner_.SetCellValue(column_, value);
}

}  // namespace adoodbc
