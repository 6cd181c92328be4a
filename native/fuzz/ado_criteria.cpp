// libFuzzer target: any text given to the data-access stand-in's filter criteria compiler, the
// compiled criteria evaluated against rows of every cell kind, and the same text read as a date
// and as a connection string. Nothing may crash, leak or hit undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <string>

#include "connection_string.h"
#include "filter.h"

using namespace adoodbc;

namespace {

filter::ColumnRef Resolve(std::u16string_view name) {
    const std::u16string_view names[] = {u"ID", u"Finger", u"Taken", u"FingerData", u"Active"};
    const filter::ColumnKind kinds[] = {filter::ColumnKind::Text, filter::ColumnKind::Number, filter::ColumnKind::Date,
                                        filter::ColumnKind::Binary, filter::ColumnKind::Boolean};
    for (int i = 0; i < 5; ++i) {
        if (filter::CompareTextNoCase(name, names[i]) == 0) return {i, kinds[i]};
    }
    return {};
}

filter::Cell Cell(filter::Cell::Kind kind, double number = 0, std::u16string_view text = {}) {
    filter::Cell cell;
    cell.kind = kind;
    cell.number = number;
    cell.text = text;
    return cell;
}

// Bytes as text: a byte is a character, and 0xFF takes the next two bytes as one UTF-16 unit, so
// the fuzzer reaches the criteria grammar quickly and still any code unit, surrogates included.
std::u16string Text(const uint8_t* data, size_t size) {
    std::u16string text;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && i + 2 < size) {
            text += static_cast<char16_t>(data[i + 1] | (data[i + 2] << 8));
            i += 2;
        } else {
            text += static_cast<char16_t>(data[i]);
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string text = Text(data, size);

    filter::Criteria criteria;
    std::u16string error;
    if (criteria.Compile(text, Resolve, error) == filter::Status::Ok) {
        using Kind = filter::Cell::Kind;
        const filter::Cell rows[][5] = {
            {Cell(Kind::Text, 0, u"Ann"), Cell(Kind::Number, 1), Cell(Kind::Date, 45306.5), Cell(Kind::Binary),
             Cell(Kind::Number, -1)},
            {Cell(Kind::Null), Cell(Kind::Null), Cell(Kind::Null), Cell(Kind::Null), Cell(Kind::Null)},
            {Cell(Kind::Text, 0, text), Cell(Kind::Number, 1e308), Cell(Kind::Date, -1e9), Cell(Kind::Binary),
             Cell(Kind::Number)},
        };
        for (const auto& row : rows) {
            criteria.Matches([&](int column) { return column >= 0 && column < 5 ? row[column] : filter::Cell{}; });
        }
    }

    double date = 0;
    filter::ParseDate(text, date);

    const std::wstring wide(text.begin(), text.end());
    OdbcConnectString odbc;
    std::wstring message;
    if (BuildOdbcConnectString(wide, L"user", L"secret", odbc, message) != ConnectStringStatus::Ok) {
        MaskSecrets(message, odbc.secrets);
    }
    return 0;
}
