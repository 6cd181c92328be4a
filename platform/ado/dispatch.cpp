// IDispatch for script clients: the members scripts use, by name, forwarded to the vtable.
#include "objects.h"

namespace adoodbc {
namespace {

// One set of ids serves the classes below, so Open has the same id on Connection and Recordset.
// Numbering starts at 1 because 0 is DISPID_VALUE, COM's default member.
enum : DISPID {
  kOpen = 1,
  kExecute,
  kClose,
  kState,
  kCursorLocation,
  kConnectionTimeout,
  kConnectionString,
  kFields,
  kEOF,
  kBOF,
  kMoveNext,
  kMoveFirst,
  kMoveLast,
  kRecordCount,
  kFilter,
  kRequery,
  kAddNew,
  kUpdateBatch,
  kCancelBatch,
  kCount,
  kName,
  kType,
  kActualSize,
  kErrors,
  kUpdate,
  kActiveConnection,
  kEditMode,
  kCursorType,
  kClear,
  kNumber,
  kSource,
  kSQLState,
  kNativeError,
  kRefresh,
};

// The argument at `index`, or a "missing" VARIANT.
VARIANT Argument(const DISPPARAMS& params, UINT index) {
  const VARIANT* v = DispatchArgument(params, index);
  if (!v) return MissingArgument();
  // The copy is shallow: its string or object still belongs to the caller's arguments, so users of
  // Argument must not clear it.
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) return *v->pvarVal;
  return *v;
}

HRESULT ArgumentText(const DISPPARAMS& params, UINT index, BSTR* text) {
  *text = nullptr;
  // A missing argument succeeds with a null string; a number is converted to text, unlike in
  // VariantText. The caller frees the result.
  VARIANT v = Argument(params, index);
  if (IsMissing(v)) return S_OK;
  // Conversion goes into a separate VARIANT to leave the caller's argument unchanged. It is not
  // cleared afterwards, because its string passes to `text`.
  VARIANT converted;
  VariantInit(&converted);
  HRESULT hr = VariantChangeType(&converted, &v, 0, VT_BSTR);
  if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
  *text = converted.bstrVal;
  return S_OK;
}

// Returns `fallback` both for a missing argument and for one that cannot be converted, so a type
// error is not reported. A string such as "12" gives 12.
long ArgumentLong(const DISPPARAMS& params, UINT index, long fallback) {
  VARIANT v = Argument(params, index);
  if (IsMissing(v)) return fallback;
  VARIANT converted;
  VariantInit(&converted);
  if (FAILED(VariantChangeType(&converted, &v, 0, VT_I4))) return fallback;
  return converted.lVal;
}

// The value of a property put (DISPID_PROPERTYPUT names it).
const VARIANT* PutValue(WORD flags, const DISPPARAMS& params) {
  // Null means a property read or a method call; the callers choose between put and get by this.
  if (!(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) || params.cArgs < 1) {
    return nullptr;
  }
  // IDispatch passes arguments in reverse order, so the new value, which comes last in a property
  // put, is at index 0.
  return &params.rgvarg[0];
}

// `result` is null when the script does not use the value. It is an output with no earlier
// content, hence VariantInit and not VariantClear.
HRESULT ReturnLong(VARIANT* result, long value) {
  if (result) {
    VariantInit(result);
    result->vt = VT_I4;
    result->lVal = value;
  }
  return S_OK;
}

HRESULT ReturnBool(VARIANT* result, VARIANT_BOOL value) {
  if (result) {
    VariantInit(result);
    result->vt = VT_BOOL;
    result->boolVal = value;
  }
  return S_OK;
}

// Takes over the caller's reference: it moves into `result`, or is released when nobody wants the
// object, which would otherwise leak. A null object is returned as a null VT_DISPATCH, which
// VBScript sees as Nothing.
HRESULT ReturnObject(VARIANT* result, IDispatch* object) {
  if (result) {
    VariantInit(result);
    result->vt = VT_DISPATCH;
    result->pdispVal = object;
  } else if (object) {
    object->Release();
  }
  return S_OK;
}

// Runs the getter even without a `result`, so its failure is still reported. On failure `result`
// is not written.
template <class Getter>
HRESULT ReturnLongFrom(VARIANT* result, Getter get) {
  long value = 0;
  HRESULT hr = get(&value);
  return FAILED(hr) ? hr : ReturnLong(result, value);
}

// The same for a VARIANT_BOOL getter, whose type differs from long and needs its own local.
template <class Getter>
HRESULT ReturnBoolFrom(VARIANT* result, Getter get) {
  VARIANT_BOOL value = VARIANT_FALSE;
  HRESULT hr = get(&value);
  return FAILED(hr) ? hr : ReturnBool(result, value);
}

// A BSTR getter's text as the result, which takes it over; freed when the caller wants none.
template <class Getter>
HRESULT ReturnTextFrom(VARIANT* result, Getter get) {
  BSTR value = nullptr;
  HRESULT hr = get(&value);
  // A getter may succeed with a null BSTR, as get_ConnectionString does before a string is set. It
  // is passed on as a null VT_BSTR, which COM treats as an empty string.
  if (SUCCEEDED(hr) && result) {
    VariantInit(result);
    result->vt = VT_BSTR;
    result->bstrVal = value;
  } else {
    SysFreeString(value);
  }
  return hr;
}

}  // namespace

// ---- Connection -----------------------------------------------------------------------------

const DispatchName* Connection::DispatchNames() const {
  // The entry with a null name ends the table, and static storage keeps the returned pointer
  // valid. An id listed here needs a case in CallByDispatch, or the call ends in
  // DISP_E_MEMBERNOTFOUND.
  static const DispatchName names[] = {{L"Open", kOpen},
                                       {L"Execute", kExecute},
                                       {L"Close", kClose},
                                       {L"State", kState},
                                       {L"CursorLocation", kCursorLocation},
                                       {L"ConnectionTimeout", kConnectionTimeout},
                                       {L"ConnectionString", kConnectionString},
                                       {L"Errors", kErrors},
                                       {nullptr, 0}};
  return names;
}

// Turns a script's call into a call of the matching C++ method. `put` is set for a property
// assignment, and the cases for writable properties test it before they read.
HRESULT Connection::CallByDispatch(DISPID id, WORD flags, DISPPARAMS& params, VARIANT* result) {
  const VARIANT* put = PutValue(flags, params);
  switch (id) {
    case kOpen: {
      // The strings start as null and the conversions are chained: the first failure skips the
      // rest and Open itself, and the three can still be freed on one path.
      BSTR text = nullptr, user = nullptr, password = nullptr;
      HRESULT hr = ArgumentText(params, 0, &text);
      if (SUCCEEDED(hr)) hr = ArgumentText(params, 1, &user);
      if (SUCCEEDED(hr)) hr = ArgumentText(params, 2, &password);
      // An omitted options argument becomes -1, the value of adConnectUnspecified.
      if (SUCCEEDED(hr)) hr = Open(text, user, password, ArgumentLong(params, 3, -1));
      SysFreeString(text), SysFreeString(user), SysFreeString(password);
      return hr;
    }
    case kExecute: {
      BSTR text = nullptr;
      HRESULT hr = ArgumentText(params, 0, &text);
      _ADORecordset* recordset = nullptr;
      // The options sit at index 2, after the affected count. Left out they become -1,
      // adOptionUnspecified, and Execute then returns its recordset.
      if (SUCCEEDED(hr)) hr = Execute(text, nullptr, ArgumentLong(params, 2, -1), &recordset);
      SysFreeString(text);
      // With adExecuteNoRecords the recordset is null and the script gets a null object.
      return FAILED(hr) ? hr : ReturnObject(result, recordset);
    }
    case kClose:
      return Close();
    case kState:
      return ReturnLongFrom(result, [&](long* v) { return get_State(v); });
    case kCursorLocation:
      // The fallback 0 is not a cursor location, so put_CursorLocation rejects a value that cannot
      // be converted.
      if (put) return put_CursorLocation(static_cast<CursorLocationEnum>(ArgumentLong(params, 0, 0)));
      return ReturnLongFrom(result, [&](long* v) {
        // The getter writes through an enum pointer, so the value goes through an enum local
        // before it is widened to long.
        CursorLocationEnum value;
        HRESULT hr = get_CursorLocation(&value);
        *v = value;
        return hr;
      });
    case kConnectionTimeout:
      // A value that cannot be converted sets 15 seconds, ADO's default.
      if (put) return put_ConnectionTimeout(ArgumentLong(params, 0, 15));
      return ReturnLongFrom(result, [&](long* v) { return get_ConnectionTimeout(v); });
    case kConnectionString: {
      if (put) {
        // put_ConnectionString copies the text, so the converted string is freed here whether or
        // not the call succeeds.
        BSTR text = nullptr;
        HRESULT hr = ArgumentText(params, 0, &text);
        if (SUCCEEDED(hr)) hr = put_ConnectionString(text);
        SysFreeString(text);
        return hr;
      }
      return ReturnTextFrom(result, [&](BSTR* v) { return get_ConnectionString(v); });
    }
    case kErrors: {
      ADOErrors* errors = nullptr;
      HRESULT hr = get_Errors(&errors);
      // get_Errors has added a reference, and ReturnObject passes it to the script or releases it.
      return FAILED(hr) ? hr : ReturnObject(result, errors);
    }
  }
  return DISP_E_MEMBERNOTFOUND;
}

// ---- Recordset ------------------------------------------------------------------------------

const DispatchName* Recordset::DispatchNames() const {
  // Fields is listed under DISPID_VALUE, which makes it the default member: rs("x") and
  // rs.Fields("x") reach the same case.
  static const DispatchName names[] = {{L"Open", kOpen},
                                       {L"Close", kClose},
                                       {L"State", kState},
                                       {L"Fields", DISPID_VALUE},
                                       {L"EOF", kEOF},
                                       {L"BOF", kBOF},
                                       {L"MoveNext", kMoveNext},
                                       {L"MoveFirst", kMoveFirst},
                                       {L"MoveLast", kMoveLast},
                                       {L"RecordCount", kRecordCount},
                                       {L"Filter", kFilter},
                                       {L"Requery", kRequery},
                                       {L"AddNew", kAddNew},
                                       {L"UpdateBatch", kUpdateBatch},
                                       {L"CancelBatch", kCancelBatch},
                                       {L"Update", kUpdate},
                                       {L"ActiveConnection", kActiveConnection},
                                       {L"EditMode", kEditMode},
                                       {L"CursorType", kCursorType},
                                       {L"CursorLocation", kCursorLocation},
                                       {nullptr, 0}};
  return names;
}

HRESULT Recordset::CallByDispatch(DISPID id, WORD flags, DISPPARAMS& params, VARIANT* result) {
  const VARIANT* put = PutValue(flags, params);
  switch (id) {
    case kOpen:
      // Source and connection are passed on as VARIANTs, "missing" if omitted, because either may
      // be an object or text. The other omitted arguments become ADO's "unspecified" values.
      return Open(Argument(params, 0), Argument(params, 1),
                  static_cast<CursorTypeEnum>(ArgumentLong(params, 2, adOpenUnspecified)),
                  static_cast<LockTypeEnum>(ArgumentLong(params, 3, adLockUnspecified)),
                  ArgumentLong(params, 4, adCmdUnspecified));
    case kClose:
      return Close();
    case kState:
      return ReturnLongFrom(result, [&](long* v) { return get_State(v); });
    case DISPID_VALUE: {  // Fields, or Fields(index) as the default member
      if (params.cArgs == 0) {
        // `fields_` is a member of the recordset, not a new object, so a reference is added for
        // ReturnObject to pass on or release.
        fields_.AddRef();
        return ReturnObject(result, static_cast<ADOFields*>(&fields_));
      }
      ADOField* field = nullptr;
      // With an argument the field is fetched directly, without handing the script a Fields object
      // in between.
      HRESULT hr = fields_.get_Item(Argument(params, 0), &field);
      return FAILED(hr) ? hr : ReturnObject(result, field);
    }
    case kEOF:
      return ReturnBoolFrom(result, [&](VARIANT_BOOL* v) { return get_EOF(v); });
    case kBOF:
      return ReturnBoolFrom(result, [&](VARIANT_BOOL* v) { return get_BOF(v); });
    case kMoveNext:
      return MoveNext();
    case kMoveFirst:
      return MoveFirst();
    case kMoveLast:
      return MoveLast();
    case kRecordCount:
      return ReturnLongFrom(result, [&](long* v) {
        // ADO_LONGPTR is 64 bits wide in 64-bit builds, while the script receives a VT_I4, so the
        // count is narrowed.
        ADO_LONGPTR count = 0;
        HRESULT hr = get_RecordCount(&count);
        *v = static_cast<long>(count);
        return hr;
      });
    case kFilter:
      // The value goes through unconverted, because ADO's Filter takes a string, a number or an
      // array of bookmarks.
      if (put) return put_Filter(*put);
      if (result) return get_Filter(result);
      return S_OK;
    case kRequery:
      return Requery(ArgumentLong(params, 0, adOptionUnspecified));
    case kAddNew:
      // Omitted arguments arrive as "missing" VARIANTs, so AddNew can tell a bare call from one
      // with fields and values.
      return AddNew(Argument(params, 0), Argument(params, 1));
    case kUpdateBatch:
      // Without an argument the whole batch is meant, here and in CancelBatch.
      return UpdateBatch(static_cast<AffectEnum>(ArgumentLong(params, 0, adAffectAll)));
    case kCancelBatch:
      return CancelBatch(static_cast<AffectEnum>(ArgumentLong(params, 0, adAffectAll)));
    case kUpdate:
      return Update(Argument(params, 0), Argument(params, 1));
    case kActiveConnection:
      if (!result) return S_OK;
      return get_ActiveConnection(result);
    case kEditMode:
      return ReturnLongFrom(result, [&](long* v) {
        // Starts from a valid mode, so the lambda copies a defined value even if the getter fails;
        // ReturnLongFrom then drops it.
        EditModeEnum mode = adEditNone;
        HRESULT hr = get_EditMode(&mode);
        *v = mode;
        return hr;
      });
    case kCursorType:
      return ReturnLongFrom(result, [&](long* v) {
        CursorTypeEnum type = adOpenUnspecified;
        HRESULT hr = get_CursorType(&type);
        *v = type;
        return hr;
      });
    case kCursorLocation:
      if (put) return put_CursorLocation(static_cast<CursorLocationEnum>(ArgumentLong(params, 0, 0)));
      return ReturnLongFrom(result, [&](long* v) {
        CursorLocationEnum location = adUseServer;
        HRESULT hr = get_CursorLocation(&location);
        *v = location;
        return hr;
      });
  }
  return DISP_E_MEMBERNOTFOUND;
}

// ---- Fields, Field --------------------------------------------------------------------------

const DispatchName* Fields::DispatchNames() const {
  // Item is the default member, so a script may write Fields(0) for Fields.Item(0).
  static const DispatchName names[] = {{L"Item", DISPID_VALUE}, {L"Count", kCount}, {nullptr, 0}};
  return names;
}

HRESULT Fields::CallByDispatch(DISPID id, WORD, DISPPARAMS& params, VARIANT* result) {
  if (id == kCount) return ReturnLongFrom(result, [&](long* v) { return get_Count(v); });
  if (id != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
  // Item has no meaning without an index; on a Recordset the same id without arguments returns the
  // Fields collection.
  if (params.cArgs < 1) return DISP_E_BADPARAMCOUNT;
  ADOField* field = nullptr;
  HRESULT hr = get_Item(Argument(params, 0), &field);
  return FAILED(hr) ? hr : ReturnObject(result, field);
}

const DispatchName* Field::DispatchNames() const {
  // Value is the default member. In an expression, rs("x") therefore yields a Field first, and the
  // script engine then asks it for its value.
  static const DispatchName names[] = {
      {L"Value", DISPID_VALUE}, {L"Name", kName}, {L"Type", kType}, {L"ActualSize", kActualSize}, {nullptr, 0}};
  return names;
}

HRESULT Field::CallByDispatch(DISPID id, WORD flags, DISPPARAMS& params, VARIANT* result) {
  const VARIANT* put = PutValue(flags, params);
  switch (id) {
    case DISPID_VALUE:
      // Passed on with its type intact, so that a null or a date is not turned into text on the
      // way.
      if (put) return put_Value(*put);
      if (!result) return S_OK;
      return get_Value(result);
    case kName:
      return ReturnTextFrom(result, [&](BSTR* v) { return get_Name(v); });
    case kType:
      return ReturnLongFrom(result, [&](long* v) {
        DataTypeEnum type;
        HRESULT hr = get_Type(&type);
        *v = type;
        return hr;
      });
    case kActualSize:
      return ReturnLongFrom(result, [&](long* v) {
        // Narrowed to long for the script, as with RecordCount.
        ADO_LONGPTR size = 0;
        HRESULT hr = get_ActualSize(&size);
        *v = static_cast<long>(size);
        return hr;
      });
  }
  return DISP_E_MEMBERNOTFOUND;
}

// ---- Errors, Error --------------------------------------------------------------------------

const DispatchName* Errors::DispatchNames() const {
  // Item is the default member here too, so Errors(0) returns the first ErrorRecord.
  static const DispatchName names[] = {
      {L"Item", DISPID_VALUE}, {L"Count", kCount}, {L"Clear", kClear}, {L"Refresh", kRefresh}, {nullptr, 0}};
  return names;
}

HRESULT Errors::CallByDispatch(DISPID id, WORD, DISPPARAMS& params, VARIANT* result) {
  switch (id) {
    case kCount:
      return ReturnLongFrom(result, [&](long* v) { return get_Count(v); });
    case kClear:
      return Clear();
    case kRefresh:
      return Refresh();
    case DISPID_VALUE: {
      // Checked before get_Item, which would otherwise be handed a "missing" VARIANT as its index.
      if (params.cArgs < 1) return DISP_E_BADPARAMCOUNT;
      ADOError* error = nullptr;
      HRESULT hr = get_Item(Argument(params, 0), &error);
      return FAILED(hr) ? hr : ReturnObject(result, error);
    }
  }
  return DISP_E_MEMBERNOTFOUND;
}

const DispatchName* ErrorRecord::DispatchNames() const {
  // Description is the default member, so a script that prints an error object gets its message.
  static const DispatchName names[] = {{L"Description", DISPID_VALUE}, {L"Number", kNumber},
                                       {L"Source", kSource},           {L"SQLState", kSQLState},
                                       {L"NativeError", kNativeError}, {nullptr, 0}};
  return names;
}

HRESULT ErrorRecord::CallByDispatch(DISPID id, WORD, DISPPARAMS&, VARIANT* result) {
  // Takes a pointer to a member function, so the text properties share one wrapper. ReturnTextFrom
  // hands over or frees the string.
  auto text = [&](auto get) {  // a pointer to a BSTR getter
    return ReturnTextFrom(result, [&](BSTR* v) { return (this->*get)(v); });
  };
  switch (id) {
    case DISPID_VALUE:
      return text(&ErrorRecord::get_Description);
    case kSource:
      return text(&ErrorRecord::get_Source);
    case kSQLState:
      return text(&ErrorRecord::get_SQLState);
    case kNumber:
      // Number and NativeError are plain long getters, so they go straight to ReturnLongFrom
      // without a local of another type.
      return ReturnLongFrom(result, [&](long* v) { return get_Number(v); });
    case kNativeError:
      return ReturnLongFrom(result, [&](long* v) { return get_NativeError(v); });
  }
  return DISP_E_MEMBERNOTFOUND;
}

}  // namespace adoodbc
