/*
 * Turns an ADO connection string into the one an ODBC driver receives, and strikes passwords out
 * of message text. ParseConnectionString splits the text into an ordered attribute list;
 * BuildOdbcConnectString filters and renames that into a second list, lets MapSqliteDatabase
 * rewrite the file path, applies the separate credentials and joins everything with OdbcValue
 * quoting. Both lists are filled through Assign, which keeps keys unique regardless of case. The
 * password values collected while joining have the form that MaskSecrets takes.
 */
#include "connection_string.h"

namespace adoodbc {
namespace {

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// Folds A to Z only, whatever the locale, so accented letters match only when identical.
wchar_t AsciiLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? wchar_t(c + 32) : c; }

std::wstring_view Trim(std::wstring_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The first spelling of a key survives a later one: uid=a followed by UID=b leaves uid=b.
void Assign(std::vector<ConnectionAttribute>& attributes, std::wstring key, std::wstring value) {
  for (auto& attribute : attributes) {
    if (EqualsNoCase(attribute.key, key)) {
      attribute.value = std::move(value);
      return;
    }
  }
  attributes.push_back({std::move(key), std::move(value)});
}

bool IsPasswordKey(std::wstring_view key) { return EqualsNoCase(key, L"PWD") || EqualsNoCase(key, L"Password"); }

// ODBC takes a value as is unless it holds a separator, a brace or surrounding blanks.
std::wstring OdbcValue(const std::wstring& value) {
  // An inner blank or an equals sign is enough for braces too: SQL Server becomes {SQL Server}. An
  // empty value stays bare.
  bool needs_braces = value.find_first_of(L";{} \t=") != std::wstring::npos;
  if (!needs_braces) return value;
  std::wstring out = L"{";
  for (wchar_t c : value) {
    out += c;
    // A closing brace is doubled so that it does not end the value: a}b is written {a}}b}, which
    // ParseConnectionString reads back as a}b.
    if (c == L'}') out += L'}';
  }
  out += L'}';
  return out;
}

bool ContainsNoCase(std::wstring_view text, std::wstring_view part) {
  // Adding on the left, rather than subtracting on the right, keeps the unsigned arithmetic from
  // wrapping when part is longer than text; the loop then does not run.
  for (size_t at = 0; at + part.size() <= text.size(); ++at) {
    if (EqualsNoCase(text.substr(at, part.size()), part)) return true;
  }
  return false;
}

// "C:\dir\file.db" or "c:/dir/file.db"; not a relative "C:file.db", a UNC or a host path.
bool IsDriveLetterPath(std::wstring_view path) {
  return path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
         path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
}

void MapSqliteDatabase(std::vector<ConnectionAttribute>& attributes, const HostPathFn& host_path) {
  // Calling an empty std::function would throw.
  if (!host_path) return;
  bool sqlite = false;
  for (const auto& attribute : attributes) {
    if (EqualsNoCase(attribute.key, L"Driver")) sqlite = ContainsNoCase(attribute.value, L"SQLite");
  }
  if (!sqlite) return;
  for (auto& attribute : attributes) {
    std::wstring mapped;
    // The order of the tests matters: host_path is asked only about drive-letter paths, and a
    // refusal or an empty answer leaves the value untouched.
    if (EqualsNoCase(attribute.key, L"Database") && IsDriveLetterPath(attribute.value) &&
        host_path(attribute.value, mapped) && !mapped.empty()) {
      attribute.value = std::move(mapped);
    }
  }
}

}  // namespace

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool ParseConnectionString(std::wstring_view text, std::vector<ConnectionAttribute>& attributes, std::wstring& error) {
  // A failure further down leaves the attributes read before it in the list; empty text or bare
  // separators succeed with none.
  attributes.clear();
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    while (i < n && (IsSpace(text[i]) || text[i] == L';')) ++i;
    if (i >= n) break;
    size_t eq = text.find(L'=', i);
    size_t semi = text.find(L';', i);
    // The next '=' must come before the next ';'. In a;b=c the separator is at 1 and the '=' at 3,
    // so a is refused instead of a;b becoming a key.
    if (eq == std::wstring_view::npos || (semi != std::wstring_view::npos && semi < eq)) {
      // Its text is not repeated: a mistyped separator may stand between a keyword and a secret.
      error = L"attribute " + std::to_wstring(attributes.size() + 1) + L" of the connection string has no '='";
      return false;
    }
    std::wstring key(Trim(text.substr(i, eq - i)));
    if (key.empty()) {
      error = L"a connection string attribute has no name";
      return false;
    }
    i = eq + 1;
    while (i < n && IsSpace(text[i])) ++i;
    std::wstring value;
    // Only the first character of a value can open quoting. Blanks inside the quotes are kept,
    // whereas the plain branch trims.
    if (i < n && (text[i] == L'"' || text[i] == L'\'' || text[i] == L'{')) {
      const wchar_t open = text[i];
      const wchar_t close = open == L'{' ? L'}' : open;
      ++i;
      bool closed = false;
      while (i < n) {
        if (text[i] == close) {
          if (i + 1 < n && text[i + 1] == close) {  // a doubled closing character stands for itself
            value += close;
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        value += text[i++];
      }
      if (!closed) {
        error = L"the value of '" + key + L"' has no closing " + std::wstring(1, close);
        return false;
      }
      while (i < n && IsSpace(text[i])) ++i;
      if (i < n && text[i] != L';') {
        error = L"unexpected text after the quoted value of '" + key + L"'";
        return false;
      }
    } else {
      size_t end = text.find(L';', i);
      if (end == std::wstring_view::npos) end = n;
      value = std::wstring(Trim(text.substr(i, end - i)));
      i = end;
    }
    Assign(attributes, std::move(key), std::move(value));
  }
  return true;
}

// On either failure result keeps what it held, since it is reset only once the whole list is
// ready.
ConnectStringStatus BuildOdbcConnectString(std::wstring_view ado_text, std::wstring_view user_id,
                                           std::wstring_view password, OdbcConnectString& result, std::wstring& error,
                                           const HostPathFn& host_path) {
  std::vector<ConnectionAttribute> parsed;
  if (!ParseConnectionString(ado_text, parsed, error)) return ConnectStringStatus::Malformed;
  std::vector<ConnectionAttribute> odbc;
  for (auto& attribute : parsed) {
    if (EqualsNoCase(attribute.key, L"Provider")) {
      std::wstring_view provider = attribute.value;
      if (!EqualsNoCase(provider, L"MSDASQL") && !EqualsNoCase(provider, L"MSDASQL.1")) {
        error = L"provider '" + attribute.value + L"' is not available: only ODBC drivers are";
        return ConnectStringStatus::UnsupportedProvider;
      }
      continue;
    }
    std::wstring key = attribute.key;
    // Renaming before Assign merges the two spellings: User ID=a;UID=b yields a single UID=b.
    if (EqualsNoCase(key, L"User ID")) key = L"UID";
    if (EqualsNoCase(key, L"Password")) key = L"PWD";
    if (EqualsNoCase(key, L"Data Source")) key = L"DSN";
    Assign(odbc, std::move(key), std::move(attribute.value));
  }
  MapSqliteDatabase(odbc, host_path);
  // Applied after the string's own attributes, so that non-empty arguments override them.
  if (!user_id.empty()) Assign(odbc, L"UID", std::wstring(user_id));
  if (!password.empty()) Assign(odbc, L"PWD", std::wstring(password));

  result = {};
  for (const auto& attribute : odbc) {
    if (!result.text.empty()) result.text += L';';
    result.text += attribute.key + L'=' + OdbcValue(attribute.value);
    if (IsPasswordKey(attribute.key) && !attribute.value.empty()) {
      result.secrets.push_back(attribute.value);
    }
  }
  return ConnectStringStatus::Ok;
}

std::wstring MaskSecrets(std::wstring text, const std::vector<std::wstring>& secrets) {
  for (const auto& secret : secrets) {
    // An empty secret would match at every position.
    if (secret.empty()) continue;
    // The search resumes behind the four asterisks; otherwise a secret of a single * would be
    // found again in its own replacement without end.
    for (size_t at = text.find(secret); at != std::wstring::npos; at = text.find(secret, at + 4)) {
      text.replace(at, secret.size(), L"****");
    }
  }
  // A second pass finds password pairs by their keyword, for values that are not in secrets.
  for (std::wstring_view key : {std::wstring_view(L"PWD"), std::wstring_view(L"Password")}) {
    for (size_t at = 0; at + key.size() < text.size(); ++at) {
      if (!EqualsNoCase(std::wstring_view(text).substr(at, key.size()), key)) continue;
      size_t value = at + key.size();
      while (value < text.size() && IsSpace(text[value])) ++value;
      if (value >= text.size() || text[value] != L'=') continue;
      ++value;
      while (value < text.size() && IsSpace(text[value])) ++value;
      size_t end = value;
      if (end < text.size() && text[end] == L'{') {
        // Without a closing brace, everything up to the end of the text is masked.
        end = text.find(L'}', end);
        end = end == std::wstring::npos ? text.size() : end + 1;
      } else {
        while (end < text.size() && text[end] != L';' && !IsSpace(text[end])) ++end;
      }
      // An empty value is masked as well: PWD=; becomes PWD=****;
      if (std::wstring_view(text).substr(value, end - value) != L"****") {
        text.replace(value, end - value, L"****");
      }
    }
  }
  return text;
}

}  // namespace adoodbc
