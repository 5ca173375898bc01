#include "lease_file/lease_row.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/text.h"
#include "lease_file/user_context.h"

namespace {

struct ColumnName {
  LeaseColumn column;
  std::string_view name;
};

// Used in both directions, to write a header and to read one. A column missing here would be
// written with an empty name and refused when read.
constexpr ColumnName kColumnNames[] = {
    {LeaseColumn::kAddress, "address"},       {LeaseColumn::kHwaddr, "hwaddr"},
    {LeaseColumn::kClientId, "client_id"},    {LeaseColumn::kValidLifetime, "valid_lifetime"},
    {LeaseColumn::kExpire, "expire"},         {LeaseColumn::kSubnetId, "subnet_id"},
    {LeaseColumn::kFqdnFwd, "fqdn_fwd"},      {LeaseColumn::kFqdnRev, "fqdn_rev"},
    {LeaseColumn::kHostname, "hostname"},     {LeaseColumn::kState, "state"},
    {LeaseColumn::kUserContext, "user_context"}, {LeaseColumn::kPoolId, "pool_id"},
};

std::string_view NameOf(LeaseColumn column) {
  for (const ColumnName& known : kColumnNames)
    if (known.column == column) return known.name;
  return std::string_view();
}

bool ColumnNamed(std::string_view name, LeaseColumn* column) {
  for (const ColumnName& known : kColumnNames)
    if (known.name == name) {
      *column = known.column;
      return true;
    }
  return false;
}

// The fields of a line between its commas, at most most + 1 of them; count
// is how many the line has.
std::vector<std::string_view> SplitFields(std::string_view line, size_t most, size_t* count) {
  std::vector<std::string_view> fields;
  *count = static_cast<size_t>(std::count(line.begin(), line.end(), ',')) + 1;
  size_t start = 0;
  // The cap keeps a line of nothing but commas from filling memory, while count still gives the
  // true number for the error message. An empty line yields one empty field and a count of 1.
  while (fields.size() <= most) {
    const size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return fields;
}

const char kHexDigits[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A cell that a spreadsheet reads as a formula starts so.
bool StartsFormula(char c) { return c == '=' || c == '+' || c == '-' || c == '@'; }

// Kea's escape of a text column: a comma, control and non-ASCII bytes as
// &#xHH. '&' is escaped too, so that a text that holds "&#x" reads back as
// it was; Kea reads that escape as '&'. A host name is the client's text,
// and the file is opened in spreadsheets: its '"' (which would start a
// quoted field that runs over the commas) and a leading '=', '+', '-' or
// '@' (a formula) are escaped as well.
std::string Escape(std::string_view text, bool hostName = false) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == ',' || c == '&' || byte < 0x20 || byte >= 0x7F ||
        (hostName && (c == '"' || (i == 0 && StartsFormula(c))))) {
      out += "&#x";
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Exactly two hex digits are taken, so "a&#x2cb" gives "a,b"; an incomplete escape stays as
    // plain text. The output is not scanned again: "&#x26#x41" becomes "&#x41" and stops there,
    // which is what Escape was given.
    if (text[i] == '&' && i + 4 < text.size() && text[i + 1] == '#' && text[i + 2] == 'x') {
      const int high = HexValue(text[i + 3]);
      const int low = HexValue(text[i + 4]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 4;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string FormatHardware(const uint8_t* bytes, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    if (i > 0) out += ':';
    out += kHexDigits[bytes[i] >> 4];
    out += kHexDigits[bytes[i] & 15];
  }
  return out;
}

// 1 to 16 pairs of hex digits joined by colons, or nothing.
bool ReadHardware(std::string_view text, LeaseRow* row) {
  row->hardwareLength = 0;
  std::memset(row->hardware, 0, sizeof row->hardware);
  if (text.empty()) return true;
  // n pairs with their colons take 3n - 1 characters, so 17 characters give 18 / 3 = 6 bytes and
  // the longest text, 47, gives 16. This check also keeps the indexes below inside the text and
  // the array.
  if ((text.size() + 1) % 3 != 0 || (text.size() + 1) / 3 > sizeof row->hardware) return false;
  const size_t length = (text.size() + 1) / 3;
  for (size_t i = 0; i < length; ++i) {
    const int high = HexValue(text[3 * i]);
    const int low = HexValue(text[3 * i + 1]);
    // The last pair has no colon after it, and looking for one would read past the end of the
    // text.
    if (high < 0 || low < 0 || (i + 1 < length && text[3 * i + 2] != ':')) return false;
    row->hardware[i] = static_cast<uint8_t>(high * 16 + low);
  }
  row->hardwareLength = static_cast<uint8_t>(length);
  return true;
}

// A dotted address as FormatAddress writes it, not 0.0.0.0 nor all-ones.
bool ReadAddress(std::string_view text, uint32_t* address) {
  // ParseAddress gets a zero-ended string, which a view into the line is not; the size check
  // leaves room for the zero.
  char dotted[sizeof(AddressText::text)];
  if (text.empty() || text.size() >= sizeof dotted) return false;
  std::memcpy(dotted, text.data(), text.size());
  dotted[text.size()] = '\0';
  const uint32_t value = ParseAddress(dotted);
  // Formatting the value again and comparing leaves one accepted spelling per address, so a form
  // with leading zeros or trailing characters is refused whatever ParseAddress makes of it.
  if (value == 0 || value == 0xFFFFFFFFu || text != FormatAddress(value).text) return false;
  *address = value;
  return true;
}

// Decimal digits only, at most most.
bool ReadNumber(std::string_view text, uint64_t most, uint64_t* number) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so value never overflows. With most 4294967295 and value
    // 429496729, a next digit 5 gives the limit 429496729 and passes, while 6 gives 429496728 and
    // fails. The subtraction needs most to be at least 9.
    if (value > (most - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *number = value;
  return true;
}

std::string ColumnCount(const char* what, size_t count, size_t wanted) {
  return std::string(what) + " columns (" + std::to_string(count) + ", the header has " +
         std::to_string(wanted) + ")";
}

// Reads one field into the row; false with the reason.
bool ReadField(LeaseColumn column, std::string_view field, LeaseRow* row,
               std::string* reason) {
  uint64_t number = 0;
  switch (column) {
    case LeaseColumn::kAddress:
      if (ReadAddress(field, &row->address)) return true;
      *reason = "bad address";
      return false;
    case LeaseColumn::kHwaddr:
      if (ReadHardware(field, row)) return true;
      *reason = "bad hardware address";
      return false;
    case LeaseColumn::kValidLifetime:
      if (ReadNumber(field, std::numeric_limits<uint32_t>::max(), &number)) {
        row->validLifetime = static_cast<uint32_t>(number);
        return true;
      }
      *reason = "bad valid_lifetime";
      return false;
    case LeaseColumn::kExpire:
      if (ReadNumber(field, std::numeric_limits<int64_t>::max(), &number)) {
        row->expire = static_cast<int64_t>(number);
        return true;
      }
      *reason = "bad expire";
      return false;
    case LeaseColumn::kHostname:
      // Any text is accepted here, and the result may hold commas or control bytes; FieldOf has to
      // escape it again on the way out.
      row->hostname = Unescape(field);
      return true;
    case LeaseColumn::kState:
      if (!ReadNumber(field, std::numeric_limits<int>::max(), &number)) {
        *reason = "bad state";
        return false;
      }
      // A number too big for an int was refused above as a bad state; one that fits but lies above
      // 3 is named in the reason.
      if (number > kLeaseStateReleased) {
        *reason = "unknown state " + std::to_string(number);
        return false;
      }
      row->state = static_cast<int>(number);
      return true;
    case LeaseColumn::kUserContext:
      // The JSON has its own commas, which stand escaped in the line, so it must be unescaped
      // before it is parsed.
      if (ReadUserContext(Unescape(field), &row->allocatedAt)) return true;
      *reason = "bad user_context";
      return false;
    // The field's text is dropped, so a row formatted from the record carries the fixed values of
    // FieldOf, not what was read.
    default:  // a column that Pelmora writes with a fixed value
      return true;
  }
}

std::string FieldOf(LeaseColumn column, const LeaseRow& row) {
  switch (column) {
    case LeaseColumn::kAddress: return FormatAddress(row.address).text;
    case LeaseColumn::kHwaddr:
      return FormatHardware(row.hardware,
                            std::min<size_t>(row.hardwareLength, sizeof row.hardware));
    case LeaseColumn::kValidLifetime: return std::to_string(row.validLifetime);
    case LeaseColumn::kExpire: return std::to_string(row.expire);
    case LeaseColumn::kSubnetId: return "1";
    case LeaseColumn::kFqdnFwd:
    case LeaseColumn::kFqdnRev:
    case LeaseColumn::kPoolId: return "0";
    case LeaseColumn::kHostname: return Escape(row.hostname, true);
    case LeaseColumn::kState: return std::to_string(row.state);
    case LeaseColumn::kUserContext: return Escape(FormatUserContext(row.allocatedAt));
    case LeaseColumn::kClientId: break;
  }
  return std::string();
}

}  // namespace

bool operator==(const LeaseRow& a, const LeaseRow& b) {
  // Only the bytes in use are compared, so leftovers beyond hardwareLength don't make two rows
  // differ. The limit guards against a length above the array's size.
  const size_t length = std::min<size_t>(a.hardwareLength, sizeof a.hardware);
  return a.address == b.address && a.hardwareLength == b.hardwareLength &&
         std::memcmp(a.hardware, b.hardware, length) == 0 &&
         a.validLifetime == b.validLifetime && a.expire == b.expire &&
         a.hostname == b.hostname && a.state == b.state && a.allocatedAt == b.allocatedAt;
}

const LeaseLayout& PelmoraLeaseLayout() {
  // Built at the first call and kept until the program ends, so callers may hold the reference.
  static const LeaseLayout layout = {
      LeaseColumn::kAddress,  LeaseColumn::kHwaddr,  LeaseColumn::kClientId,
      LeaseColumn::kValidLifetime, LeaseColumn::kExpire, LeaseColumn::kSubnetId,
      LeaseColumn::kFqdnFwd,  LeaseColumn::kFqdnRev, LeaseColumn::kHostname,
      LeaseColumn::kState,    LeaseColumn::kUserContext,
  };
  return layout;
}

bool ReadLeaseHeader(std::string_view line, LeaseLayout* layout) {
  const LeaseLayout& ours = PelmoraLeaseLayout();
  size_t count = 0;
  const std::vector<std::string_view> names = SplitFields(line, ours.size() + 1, &count);
  // Checked before the names, since SplitFields may have stopped early and left some out.
  if (count != ours.size() && count != ours.size() + 1) return false;
  LeaseLayout read;
  for (const std::string_view name : names) {
    LeaseColumn column;
    if (!ColumnNamed(name, &column) ||
        std::find(read.begin(), read.end(), column) != read.end())
      return false;
    read.push_back(column);
  }
  // The names are known and distinct by now. This loop refuses a header of 11 columns in which
  // pool_id stands in for a needed one.
  for (const LeaseColumn column : ours)
    if (std::find(read.begin(), read.end(), column) == read.end()) return false;
  *layout = read;  // with one more column than Pelmora's, that one is pool_id
  return true;
}

std::string FormatLeaseHeader(const LeaseLayout& layout) {
  std::string line;
  for (const LeaseColumn column : layout) {
    if (!line.empty()) line += ',';
    line += NameOf(column);
  }
  return line + '\n';
}

std::string FormatLeaseRow(const LeaseRow& row, const LeaseLayout& layout) {
  std::string line;
  for (size_t i = 0; i < layout.size(); ++i) {
    // Tests the index, not whether line is empty as the header does: a first column such as
    // client_id is written empty and still needs its comma.
    if (i > 0) line += ',';
    line += FieldOf(layout[i], row);
  }
  return line + '\n';
}

bool ParseLeaseRow(std::string_view line, const LeaseLayout& layout, LeaseRow* row,
                   std::string* reason) {
  size_t count = 0;
  const std::vector<std::string_view> fields = SplitFields(line, layout.size(), &count);
  // Must come before the loop below, which indexes fields by the layout's size.
  if (count != layout.size()) {
    *reason = ColumnCount(count < layout.size() ? "too few" : "too many", count, layout.size());
    return false;
  }
  LeaseRow read;
  for (size_t i = 0; i < layout.size(); ++i)
    if (!ReadField(layout[i], fields[i], &read, reason)) return false;
  // Waits until all fields are read, because the header may put these three columns in any order.
  // Declined, reclaimed and ended rows pass without a hardware address.
  if (read.state == kLeaseStateLeased && read.validLifetime > 0 && read.hardwareLength == 0) {
    *reason = "a leased address without a hardware address";
    return false;
  }
  *row = std::move(read);
  return true;
}
