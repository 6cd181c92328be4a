// ADODB.Command with '?' parameter markers, ADODB.Parameters and ADODB.Parameter.
#include "objects.h"

namespace adoodbc {

// {6F4E9C51-3B0A-4C1E-9B7D-2A41C0D5E703}
const IID Command::kSelfIid = {0x6f4e9c51, 0x3b0a, 0x4c1e, {0x9b, 0x7d, 0x2a, 0x41, 0xc0, 0xd5, 0xe7, 0x03}};
// {6F4E9C51-3B0A-4C1E-9B7D-2A41C0D5E704}
const IID Parameter::kSelfIid = {0x6f4e9c51, 0x3b0a, 0x4c1e, {0x9b, 0x7d, 0x2a, 0x41, 0xc0, 0xd5, 0xe7, 0x04}};

namespace {

// The length is passed explicitly, so embedded null characters survive. Empty text gives an empty
// BSTR, not a null one, so a null result can only mean that memory ran out.
HRESULT CopyText(const std::wstring& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// ---- Parameter ------------------------------------------------------------------------------

Parameter::Parameter() { VariantInit(&value); }
// The parameter owns its VARIANT, including any string in it.
Parameter::~Parameter() { VariantClear(&value); }

// QuerySelf goes first because kSelfIid is not among the identifiers that IsOwnInterface lists for
// the shared lookup.
HRESULT Parameter::QueryInterface(REFIID iid, void** out) {
  if (SUCCEEDED(QuerySelf(this, iid, out))) return S_OK;
  return ComObject::QueryInterface(iid, out);
}

bool Parameter::IsOwnInterface(REFIID iid) const { return iid == IID_IADOParameter || iid == IID_IADO10StdObject; }

HRESULT Parameter::get_Name(BSTR* out) { return CopyText(name, out); }
HRESULT Parameter::put_Name(BSTR text) {
  // SysStringLen is 0 for a null BSTR, so a null name becomes an empty one; the literal only keeps
  // a null pointer out of assign.
  name.assign(text ? text : L"", SysStringLen(text));
  return S_OK;
}
// Hands out a deep copy that the client must clear. `out` is initialised without being cleared, so
// it must not own anything on entry.
HRESULT Parameter::get_Value(VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  return VariantCopy(out, &value);
}
// Copies first and clears the old value only afterwards, so a failed copy leaves the parameter as
// it was. By-reference arguments are resolved now: a later change to the client's variable does
// not reach the parameter. The plain assignment at the end moves ownership, so `copy` must not be
// cleared.
HRESULT Parameter::put_Value(VARIANT given) {
  VARIANT copy;
  if (FAILED(CopyByValue(given, &copy))) return Error(kInvalidArgument);
  VariantClear(&value);
  value = copy;
  return S_OK;
}
HRESULT Parameter::get_Type(DataTypeEnum* out) { return GetProperty(out, type); }
HRESULT Parameter::put_Type(DataTypeEnum given) {
  type = given;
  return S_OK;
}
// adParamUnknown is stored as given and reads back unchanged, whereas CreateParameter turns it
// into adParamInput.
HRESULT Parameter::put_Direction(ParameterDirectionEnum given) {
  if (given != adParamInput && given != adParamUnknown) {
    return Error(kInvalidArgument, L"only input parameters are supported");
  }
  direction = given;
  return S_OK;
}
HRESULT Parameter::get_Direction(ParameterDirectionEnum* out) { return GetProperty(out, direction); }
HRESULT Parameter::put_Size(ADO_LONGPTR given) {
  if (given < 0) return Error(kInvalidArgument);
  size = given;
  return S_OK;
}
HRESULT Parameter::get_Size(ADO_LONGPTR* out) { return GetProperty(out, size); }

// ---- Parameters -----------------------------------------------------------------------------

bool Parameters::IsOwnInterface(REFIID iid) const {
  return iid == IID_IADOParameters || iid == IID_IADODynaCollection || iid == IID_IADOCollection;
}

HRESULT Parameters::get_Count(long* count) { return GetProperty(count, static_cast<long>(items.size())); }

// Stores a reference to the client's own object, not a copy: values set on it after Append still
// reach the next call of Inputs. The order of the calls is the order in which Inputs lists the
// values.
HRESULT Parameters::Append(IDispatch* parameter) {
  ComPtr<Parameter> own = Unwrap<Parameter>(parameter);
  if (!own) return Error(kInvalidArgument, L"only a Parameter made by CreateParameter");
  items.push_back(own);
  return S_OK;
}

// Returns the position, or -1 when nothing matches. Text is taken as a name, without regard to
// case, and the first of several equal names wins; the text "1" is therefore a name and not a
// position. Anything else is converted to a whole number counted from 0: with three items, 2 finds
// the last, while 3 and -1 find nothing.
long Parameters::Find(const VARIANT& index) const {
  std::wstring name;
  if (VariantText(index, name)) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (_wcsicmp(items[i]->name.c_str(), name.c_str()) == 0) return static_cast<long>(i);
    }
    return -1;
  }
  VARIANT number;
  VariantInit(&number);
  if (FAILED(VariantChangeType(&number, const_cast<VARIANT*>(&index), 0, VT_I4))) return -1;
  return number.lVal >= 0 && static_cast<size_t>(number.lVal) < items.size() ? number.lVal : -1;
}

// Later items move down by one, so a client that deletes by number in a loop should go from the
// end. Only the collection's reference is dropped; a parameter the client still holds lives on.
HRESULT Parameters::Delete(VARIANT index) {
  long at = Find(index);
  if (at < 0) return Error(kItemNotFound);
  items.erase(items.begin() + at);
  return S_OK;
}

HRESULT Parameters::get_Item(VARIANT index, _ADOParameter** parameter) {
  if (!parameter) return E_POINTER;
  *parameter = nullptr;
  long at = Find(index);
  if (at < 0) return Error(kItemNotFound);
  *parameter = items[static_cast<size_t>(at)].Get();
  (*parameter)->AddRef();
  return S_OK;
}

// ---- Command --------------------------------------------------------------------------------

Command::Command() : parameters_(*static_cast<_ADOCommand*>(this)) {}
Command::~Command() = default;

HRESULT Command::QueryInterface(REFIID iid, void** out) {
  if (SUCCEEDED(QuerySelf(this, iid, out))) return S_OK;
  return ComObject::QueryInterface(iid, out);
}

bool Command::IsOwnInterface(REFIID iid) const {
  return iid == IID_IADOCommand || iid == IID_IADOCommand25 || iid == IID_IADOCommand15 || iid == IID_IADO10StdObject;
}

// No connection is not an error: the client gets null and S_OK.
HRESULT Command::get_ActiveConnection(_ADOConnection** connection) {
  if (!connection) return E_POINTER;
  *connection = connection_.Get();
  if (*connection) (*connection)->AddRef();
  return S_OK;
}

HRESULT Command::putref_ActiveConnection(_ADOConnection* connection) {
  if (!AssignConnection(connection, connection_)) {
    return Error(kInvalidArgument, L"ActiveConnection must be a connection");
  }
  return S_OK;
}

// Unlike the putref form, this one also takes a connection string, for which AssignConnection
// opens a new connection. On failure the previous connection stays in place.
HRESULT Command::put_ActiveConnection(VARIANT connection) {
  Failure failure;
  if (FAILED(AssignConnection(connection, connection_, failure))) return Error(failure);
  return S_OK;
}

// Null until a text is given, and after a null one; an empty text reads back empty, as ADO has it.
HRESULT Command::get_CommandText(BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  return text_given_ ? CopyText(text_, text) : S_OK;
}
HRESULT Command::put_CommandText(BSTR text) {
  // Execute rejects a null text and an empty one alike; text_given_ separates them only for
  // reading back.
  text_.assign(text ? text : L"", SysStringLen(text));
  text_given_ = text != nullptr;
  return S_OK;
}
HRESULT Command::get_CommandTimeout(LONG* value) { return GetProperty(value, timeout_); }
HRESULT Command::put_CommandTimeout(LONG value) {
  if (value < 0) return Error(kInvalidArgument);
  timeout_ = value;
  return S_OK;
}
HRESULT Command::get_Prepared(VARIANT_BOOL* value) { return GetProperty(value, prepared_); }
HRESULT Command::put_Prepared(VARIANT_BOOL value) {
  prepared_ = value;
  return S_OK;
}
// Table and stored procedure commands are refused here because Execute passes the text on as it
// stands and never looks at command_type_.
HRESULT Command::put_CommandType(CommandTypeEnum value) {
  if (value != adCmdText && value != adCmdUnknown && value != adCmdUnspecified) {
    return Error(kInvalidArgument, L"only query text is supported");
  }
  command_type_ = value;
  return S_OK;
}
HRESULT Command::get_CommandType(CommandTypeEnum* value) { return GetProperty(value, command_type_); }
// Constant, because Execute keeps its result in the recordset and leaves no open state in the
// command.
HRESULT Command::get_State(LONG* value) { return GetProperty(value, adStateClosed); }

HRESULT Command::get_Parameters(ADOParameters** parameters) {
  if (!parameters) return E_POINTER;
  // The collection is a member of the command, not an object of its own on the heap, so each call
  // hands out the same address, which is valid only as long as the command exists.
  parameters_.AddRef();
  *parameters = &parameters_;
  return S_OK;
}

// Builds a parameter without adding it to the collection; the client must still call Append. The
// ComPtr releases the half-filled object on a failure, and only Detach passes its reference to the
// client.
HRESULT Command::CreateParameter(BSTR name, DataTypeEnum type, ParameterDirectionEnum direction, ADO_LONGPTR size,
                                 VARIANT value, _ADOParameter** parameter) {
  if (!parameter) return E_POINTER;
  *parameter = nullptr;
  if (direction != adParamInput && direction != adParamUnknown) {
    return Error(kInvalidArgument, L"only input parameters are supported");
  }
  if (size < 0) return Error(kInvalidArgument, L"Size");
  ComPtr<Parameter> made;
  *made.ReleaseAndGetAddressOf() = NewObject<Parameter>();  // takes the new reference (see com_object.h)
  made->name.assign(name ? name : L"", SysStringLen(name));
  made->type = type;
  made->direction = adParamInput;
  made->size = size;
  // A value left out keeps the VT_EMPTY set by the constructor. VT_NULL does not count as missing
  // and is copied as a real value.
  if (!IsMissing(value) && FAILED(CopyByValue(value, &made->value))) {
    return Error(kInvalidArgument, L"Value");
  }
  *parameter = made.Detach();
  return S_OK;
}

// Lists the parameters in collection order. Each VARIANT is copied bit by bit, so its strings
// still belong to the parameter: do not clear the inputs, and use them before a parameter is
// changed or removed.
std::vector<ParameterInput> Command::Inputs() const {
  std::vector<ParameterInput> inputs;
  for (const auto& item : parameters_.items) {
    ParameterInput input;
    input.value = item->value;  // not owned: BindParameters copies it
    input.type = item->type;
    input.size = static_cast<long>(item->size);
    inputs.push_back(input);
  }
  return inputs;
}

// Runs the text through a new Recordset, even when the client wants no records, because
// OpenResolved is what executes it and reports the row count. A recordset that is not handed over
// is released when `result` goes out of scope.
HRESULT Command::Execute(VARIANT* affected, VARIANT* parameters, long options, _ADORecordset** recordset) {
  if (recordset) *recordset = nullptr;
  // A command without a connection and one whose connection has been closed fail in the same way.
  if (!connection_ || !connection_->is_open()) return Error(kNoConnection);
  if (text_.empty()) return Error(kInvalidArgument, L"the command has no CommandText");
  if (parameters && !IsMissing(*parameters)) {
    return Error(kInvalidArgument, L"pass the values through the Parameters collection");
  }
  ComPtr<Recordset> result;
  *result.ReleaseAndGetAddressOf() = NewObject<Recordset>();
  // -1 is what the client reads when OpenResolved reports no count.
  SQLLEN count = -1;
  HRESULT hr = result->OpenResolved(text_, this, connection_, adOpenForwardOnly, adLockReadOnly, &count);
  if (FAILED(hr)) return hr;  // the recordset has set the error information
  // Clearing frees what the client's variable held, so it must be an initialised VARIANT.
  if (affected) {
    VariantClear(affected);
    affected->vt = VT_I4;
    affected->lVal = static_cast<LONG>(count);
  }
  // adOptionUnspecified is -1, with all bits set, so the bit test alone would mistake it for
  // adExecuteNoRecords (128). For adCmdText with that flag, 129 & 128 is not zero and no recordset
  // is returned.
  if (recordset && (options == adOptionUnspecified || !(options & adExecuteNoRecords))) {
    *recordset = static_cast<_ADORecordset*>(result.Detach());
  }
  return S_OK;
}

}  // namespace adoodbc
