/*
 * Stores the time of an offer as a one-member JSON object and reads it back from objects that may
 * hold other members too. The reader moves a single position forward through the text, and each
 * step either consumes what it expects or fails the whole object. Values of other members are
 * checked for form and then passed over by functions that call each other for nested objects and
 * arrays.
 */
#include "lease_file/user_context.h"

#include <limits>

namespace {

constexpr std::string_view kAllocatedKey = "pelmora-allocated";
constexpr int kDeepest = 32;

// Reads JSON from a text with every step bounded by its end: only the one
// member that Pelmora wants is read, the others are checked and passed over.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  bool ReadContext(int64_t* allocatedAt) {
    if (!Take('{')) return false;
    if (!Take('}')) {
      do {
        std::string_view key;
        if (!ReadString(&key) || !Take(':')) return false;
        SkipBlanks();
        // Only a top-level key counts; the same name deeper down is passed over. If it occurs
        // twice, the later value stays.
        const bool read = key == kAllocatedKey ? ReadWhole(allocatedAt) : SkipValue(1);
        if (!read) return false;
      } while (Take(','));
      if (!Take('}')) return false;
    }
    SkipBlanks();
    // Anything but blanks after the closing brace fails the object.
    return at_ == text_.size();
  }

 private:
  bool More() const { return at_ < text_.size(); }
  char Next() const { return text_[at_]; }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  void SkipBlanks() {
    while (More() && (Next() == ' ' || Next() == '\t' || Next() == '\n' || Next() == '\r'))
      ++at_;
  }

  bool Take(char c) {
    SkipBlanks();
    if (!More() || Next() != c) return false;
    ++at_;
    return true;
  }

  // A string's text between its quotes, escapes left as they are.
  bool ReadString(std::string_view* raw) {
    if (!Take('"')) return false;
    const size_t start = at_;
    while (More() && Next() != '"') {
      if (static_cast<unsigned char>(Next()) < 0x20) return false;
      // Steps onto the escaped character, and the next line steps past it, so \" does not end the
      // string. A backslash as the last character fails.
      if (Next() == '\\' && ++at_ == text_.size()) return false;
      ++at_;
    }
    if (!More()) return false;
    *raw = text_.substr(start, at_ - start);
    ++at_;
    return true;
  }

  // A whole number from 0 up, written as JSON writes it (no leading zero);
  // a fraction or an exponent after it is no ',' or '}' and fails the object.
  bool ReadWhole(int64_t* number) {
    if (!More() || !IsDigit(Next())) return false;
    if (Next() == '0' && at_ + 1 < text_.size() && IsDigit(text_[at_ + 1])) return false;
    int64_t value = 0;
    constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
    for (; More() && IsDigit(Next()); ++at_) {
      const int digit = Next() - '0';
      // Checked before the multiplication, because overflow of a signed number is undefined.
      if (value > (kMost - digit) / 10) return false;
      value = value * 10 + digit;
    }
    *number = value;
    return true;
  }

  bool SkipDigits() {
    const size_t start = at_;
    while (More() && IsDigit(Next())) ++at_;
    return at_ > start;
  }

  bool SkipNumber() {
    if (More() && Next() == '-') ++at_;
    if (!SkipDigits()) return false;
    if (More() && Next() == '.') {
      ++at_;
      if (!SkipDigits()) return false;
    }
    if (More() && (Next() == 'e' || Next() == 'E')) {
      ++at_;
      if (More() && (Next() == '+' || Next() == '-')) ++at_;
      if (!SkipDigits()) return false;
    }
    return true;
  }

  bool SkipWord(std::string_view word) {
    // substr shortens itself at the end of the text, so a cut "tru" just differs. In "nullx" the
    // word matches and the x then fails the caller's Take.
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool SkipMembers(int depth) {
    if (Take('}')) return true;
    do {
      std::string_view key;
      if (!ReadString(&key) || !Take(':') || !SkipValue(depth)) return false;
    } while (Take(','));
    return Take('}');
  }

  bool SkipItems(int depth) {
    if (Take(']')) return true;
    do {
      if (!SkipValue(depth)) return false;
    } while (Take(','));
    return Take(']');
  }

  bool SkipValue(int depth) {
    SkipBlanks();
    // The limit bounds the recursion, so deeply nested text can't exhaust the stack. A member's
    // value starts at depth 1: 32 arrays inside each other pass if the innermost is empty, and a
    // 33rd fails.
    if (!More() || depth > kDeepest) return false;
    std::string_view ignored;
    switch (Next()) {
      case '{': ++at_; return SkipMembers(depth + 1);
      case '[': ++at_; return SkipItems(depth + 1);
      case '"': return ReadString(&ignored);
      case 't': return SkipWord("true");
      case 'f': return SkipWord("false");
      case 'n': return SkipWord("null");
      default: return SkipNumber();
    }
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::string FormatUserContext(int64_t allocatedAt) {
  // An unknown time becomes an empty column, which ReadUserContext turns back into 0.
  if (allocatedAt == 0) return std::string();
  return "{\"" + std::string(kAllocatedKey) + "\":" + std::to_string(allocatedAt) + "}";
}

bool ReadUserContext(std::string_view text, int64_t* allocatedAt) {
  int64_t found = 0;
  // found stays 0 for an object without the member, so a context written by other software is
  // accepted with the time unknown.
  if (!text.empty() && !JsonReader(text).ReadContext(&found)) return false;
  *allocatedAt = found;
  return true;
}
