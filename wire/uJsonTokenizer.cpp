// The JSON reader's parser: one loop over the text driven by the state of the top level of
// a 32-level stack (no recursion), with the lenient forms the service's answers may use,
// and path reading for the typed readers.
#include <charconv>
#include <cmath>
#include <limits>

#include "uJsonReader.h"

namespace velmora {
namespace {

constexpr int kLevels = 32;

enum TState : uint8_t {
  sValue,         // before a value: whitespace, comments, "(" skipped
  sString,        // inside a quoted string value
  sName,          // inside a quoted member name
  sUnquoted,      // unquoted string value (non-strict)
  sUnquotedName,  // unquoted member name, up to ":"
  sEscape,        // after a backslash
  sEscapeHex,     // the digits of \u or \x
  sLiteral,       // true, false, null
  sNumber,
  sArrayElement,  // after "[" or ",": "]" or an element
  sArraySep,      // after an element: "," or "]"
  sObjectName,    // after "{" or ",": "}" or a member name
  sColon,         // after a member name
  sObjectSep,     // after a member value: "," or "}"
  sCommentStart,  // after "/"
  sBlockComment,
  sLineComment,
};

bool IsSpace(char16_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x08 || c == 0x0C;
}

// Characters that end a path name and cannot start an unquoted member name.
bool IsReserved(char16_t c) {
  switch (c) {
    case 0:
    case 0x08:
    case '\t':
    case '\n':
    case 0x0C:
    case '\r':
    case ' ':
    case '"':
    case '(':
    case ')':
    case ',':
    case '.':
    case ':':
    case '[':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

int HexDigit(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A number token as it stands: optional sign, then decimal digits up to the first other
// character. Malformed tokens (1-2, 1.2.3 with the dots removed) give what their leading
// digits give; values beyond 64 bits saturate rather than wrap.
int64_t TokenToInt64(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    unsigned digit = static_cast<unsigned>(s[i] - '0');
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  return static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
}

// Multiplies by 10^k (k <= 4), saturating at the 64-bit range.
int64_t ScaleCurrency(int64_t v, int k) {
  static const int64_t kScale[] = {1, 10, 100, 1000, 10000};
  int64_t scale = kScale[k];
  if (v > std::numeric_limits<int64_t>::max() / scale) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min() / scale) return std::numeric_limits<int64_t>::min();
  return v * scale;
}

double TokenToDouble(std::string_view s) {
  // std::from_chars is the locale-free decimal conversion; it takes no "+" sign in front.
  size_t skip = (!s.empty() && s[0] == '+') ? 1 : 0;
  double d = 0;
  auto r = std::from_chars(s.data() + skip, s.data() + s.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond the double range: overflow to infinity, underflow to zero, as strtod does.
    bool tiny = false;
    for (size_t i = 0; i + 1 < s.size(); ++i)
      if ((s[i] == 'e' || s[i] == 'E') && s[i + 1] == '-') tiny = true;
    bool negative = !s.empty() && s[0] == '-';
    d = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    if (negative) d = -d;
  } else if (r.ec != std::errc()) {
    d = 0;
  }
  return d;
}

struct TLevel {
  TState FState = sValue;
  TState FSaved = sValue;  // where a comment returns to
  char16_t FEnd = 0;       // the end mark of an unquoted value here: 0, ']' or '}'
  TJsonPtr FValue;         // the container being built
  UString FName;           // the pending member name
};

class TJsonTokenizer {
 public:
  explicit TJsonTokenizer(bool strict) : FStrict(strict) {}
  TJsonPtr Parse(std::u16string_view text, bool partial);
  TJsonError Error() const { return FError; }

 private:
  bool Fail(TJsonError e) {
    FError = e;
    return false;
  }
  bool Push(char16_t end);
  bool Complete(TJsonPtr value);  // true when the root value is complete
  bool StartUnquoted();
  bool Step(char16_t c);  // false on error; may leave FPos unchanged to read c again

  bool FStrict;
  TLevel FStack[kLevels];
  int FDepth = 0;
  TJsonError FError = TJsonError::None;
  size_t FPos = 0;
  bool FDone = false;
  TJsonPtr FResult;
  UString FToken;       // the string, name or unquoted text being read
  std::string FNumber;  // the number token being read
  char16_t FQuote = 0;
  TState FEscapeReturn = sString;
  int FStPos = 0;  // digits still wanted in \u and \x; characters matched of a literal
  uint32_t FAccumulator = 0;
  const char* FLiteral = nullptr;
  size_t FTokenStart = 0;
  bool FFraction = false, FDouble = false;
  int FFractionDigits = 0;
  bool FOddStars = false;
  const char16_t* FText = nullptr;
  size_t FLength = 0;
};

bool TJsonTokenizer::Push(char16_t end) {
  // A container can hold elements only while its level is below 31.
  if (FDepth >= kLevels - 1) return Fail(TJsonError::TooDeep);
  TLevel& level = FStack[++FDepth];
  level.FState = sValue;
  level.FEnd = end;
  return true;
}

bool TJsonTokenizer::Complete(TJsonPtr value) {
  if (FDepth == 0) {
    FResult = std::move(value);
    FDone = true;
    return true;
  }
  FStack[FDepth].FValue = TJsonPtr();
  TLevel& parent = FStack[--FDepth];
  if (parent.FValue->Kind() == TJsonKind::Array)
    parent.FValue->Append(std::move(value));
  else
    parent.FValue->Put(std::move(parent.FName), std::move(value));
  return false;
}

bool TJsonTokenizer::StartUnquoted() {
  if (FStrict) return Fail(TJsonError::BadString);
  FToken.clear();
  FStack[FDepth].FState = sUnquoted;
  return true;
}

TJsonPtr TJsonTokenizer::Parse(std::u16string_view text, bool partial) {
  FText = text.data();
  FLength = text.size();
  while (!FDone) {
    char16_t c = FPos < FLength ? FText[FPos] : 0;
    if (!Step(c)) return {};
  }
  if (!partial) {
    while (FPos < FLength && IsSpace(FText[FPos])) ++FPos;
    if (FPos < FLength) {
      FError = TJsonError::TextAfterValue;
      return {};
    }
  }
  return FResult;
}

bool TJsonTokenizer::Step(char16_t c) {
  TLevel& level = FStack[FDepth];
  const bool atEnd = FPos >= FLength;

  // Whitespace and comments may come wherever a value, a member name or a separator may.
  switch (level.FState) {
    case sValue:
    case sArrayElement:
    case sArraySep:
    case sObjectName:
    case sColon:
    case sObjectSep:
      if (IsSpace(c)) {
        ++FPos;
        return true;
      }
      if (c == '/') {
        level.FSaved = level.FState;
        level.FState = sCommentStart;
        ++FPos;
        return true;
      }
      break;
    default:
      break;
  }

  switch (level.FState) {
    case sValue:
      FTokenStart = FPos;
      switch (c) {
        case '(':
          ++FPos;
          return true;
        case '"':
        case '\'':
          FQuote = c;
          FToken.clear();
          level.FState = sString;
          ++FPos;
          return true;
        case '[':
          level.FValue = TJsonValue::NewArray();
          level.FState = sArrayElement;
          ++FPos;
          return true;
        case '{':
          level.FValue = TJsonValue::NewObject();
          level.FState = sObjectName;
          ++FPos;
          return true;
        case 't':
        case 'T':
          FLiteral = "true";
          break;
        case 'f':
        case 'F':
          FLiteral = "false";
          break;
        case 'n':
        case 'N':
          FLiteral = "null";
          break;
        default:
          if (c == '-' || (c >= '0' && c <= '9')) {
            FNumber.clear();
            FFraction = FDouble = false;
            FFractionDigits = 0;
            level.FState = sNumber;
            return true;
          }
          return StartUnquoted();  // the NUL at the end too: an empty text is ""
      }
      FStPos = 0;
      level.FState = sLiteral;
      return true;

    case sString:
    case sName: {
      size_t start = FPos;
      while (FPos < FLength && FText[FPos] != FQuote && FText[FPos] != '\\') ++FPos;
      FToken.append(FText + start, FPos - start);
      if (FPos >= FLength) return Fail(TJsonError::UnexpectedEnd);
      if (FText[FPos++] == '\\') {
        FEscapeReturn = level.FState;
        level.FState = sEscape;
        return true;
      }
      if (level.FState == sName) {
        level.FName = FToken;
        level.FState = sColon;
        return true;
      }
      Complete(TJsonValue::NewString(FToken));
      return true;
    }

    case sUnquoted: {
      // Inside an array the text ends at "," or "]", as a member value at "," or "}", at
      // the root only at the end of the text. The end mark is read again by the container.
      const char16_t end = level.FEnd;
      size_t start = FPos;
      while (FPos < FLength) {
        char16_t d = FText[FPos];
        if (d == '\\' || (end && (d == ',' || d == end))) break;
        ++FPos;
      }
      FToken.append(FText + start, FPos - start);
      if (FPos < FLength && FText[FPos] == '\\') {
        ++FPos;
        FEscapeReturn = sUnquoted;
        level.FState = sEscape;
        return true;
      }
      while (!FToken.empty() && (FToken.back() == ' ' || FToken.back() == '\r' || FToken.back() == '\n'))
        FToken.pop_back();
      Complete(TJsonValue::NewString(FToken));
      return true;
    }

    case sUnquotedName: {
      size_t start = FPos;
      while (FPos < FLength && FText[FPos] != ':' && FText[FPos] != '\\') ++FPos;
      FToken.append(FText + start, FPos - start);
      if (FPos >= FLength) return Fail(TJsonError::UnexpectedEnd);
      if (FText[FPos] == '\\') {
        ++FPos;
        FEscapeReturn = sUnquotedName;
        level.FState = sEscape;
        return true;
      }
      level.FName = FToken;
      level.FState = sColon;  // which takes the ":"
      return true;
    }

    case sEscape:
      if (atEnd) return Fail(TJsonError::UnexpectedEnd);
      ++FPos;
      level.FState = FEscapeReturn;
      switch (c) {
        case 'b':
          FToken.push_back(0x08);
          break;
        case 't':
          FToken.push_back(0x09);
          break;
        case 'n':
          FToken.push_back(0x0A);
          break;
        case 'f':
          FToken.push_back(0x0C);
          break;
        case 'r':
          FToken.push_back(0x0D);
          break;
        case 'u':
        case 'x':
          FStPos = c == 'u' ? 4 : 2;
          FAccumulator = 0;
          level.FState = sEscapeHex;
          break;
        default:
          FToken.push_back(c);  // quotes, backslash, slash and the rest stand for themselves
      }
      return true;

    case sEscapeHex: {
      int digit = HexDigit(c);
      if (digit < 0) return Fail(atEnd ? TJsonError::UnexpectedEnd : TJsonError::BadString);
      ++FPos;
      FAccumulator = FAccumulator * 16 + static_cast<uint32_t>(digit);
      if (--FStPos == 0) {
        FToken.push_back(static_cast<char16_t>(FAccumulator));
        level.FState = FEscapeReturn;
      }
      return true;
    }

    case sLiteral: {
      const size_t length = std::char_traits<char>::length(FLiteral);
      if (static_cast<size_t>(FStPos) < length) {
        if (c == static_cast<unsigned char>(FLiteral[FStPos])) {
          ++FStPos;
          ++FPos;
          return true;
        }
        FPos = FTokenStart;  // not the literal after all: the token is text from its start
        return StartUnquoted();
      }
      if (c == '.' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c > 0xFF) {
        FPos = FTokenStart;  // truex and the like
        return StartUnquoted();
      }
      Complete(FLiteral[0] == 'n' ? TJsonValue::NewNull() : TJsonValue::NewBoolean(FLiteral[0] == 't'));
      return true;
    }

    case sNumber: {
      while (FPos < FLength) {
        char16_t d = FText[FPos];
        if (d >= '0' && d <= '9') {
          if (FFraction && ++FFractionDigits == 5) FDouble = true;
        } else if (d == '.') {
          FFraction = true;
          FFractionDigits = 0;
        } else if (d == 'e' || d == 'E') {
          FDouble = true;
        } else if (d != '+' && d != '-') {
          break;
        }
        FNumber.push_back(static_cast<char>(d));
        ++FPos;
      }
      TJsonPtr number;
      if (FDouble) {
        number = TJsonValue::NewDouble(TokenToDouble(FNumber));
      } else if (FFraction) {
        // Up to four fraction digits: a fixed-point count of ten-thousandths.
        std::erase(FNumber, '.');
        number = TJsonValue::NewCurrency(ScaleCurrency(TokenToInt64(FNumber), 4 - FFractionDigits));
      } else {
        number = TJsonValue::NewInteger(TokenToInt64(FNumber));
      }
      Complete(std::move(number));
      return true;
    }

    case sArrayElement:
      if (c == ']') {
        ++FPos;
        Complete(std::move(level.FValue));
        return true;
      }
      if (atEnd) return Fail(TJsonError::UnexpectedEnd);
      level.FState = sArraySep;
      return Push(']');

    case sArraySep:
      if (c == ',') {
        ++FPos;
        level.FState = sArrayElement;
        return true;
      }
      if (c == ']') {
        ++FPos;
        Complete(std::move(level.FValue));
        return true;
      }
      return Fail(atEnd ? TJsonError::UnexpectedEnd : TJsonError::BadArraySeparator);

    case sObjectName:
      if (c == '}') {
        ++FPos;
        Complete(std::move(level.FValue));
        return true;
      }
      if (c == '"' || c == '\'') {
        FQuote = c;
        FToken.clear();
        level.FState = sName;
        ++FPos;
        return true;
      }
      if (atEnd) return Fail(TJsonError::UnexpectedEnd);
      if (IsReserved(c)) return Fail(TJsonError::BadMemberName);
      FToken.clear();
      level.FState = sUnquotedName;
      return true;

    case sColon:
      if (c == ':') {
        ++FPos;
        level.FState = sObjectSep;
        return Push('}');
      }
      return Fail(atEnd ? TJsonError::UnexpectedEnd : TJsonError::MissingColon);

    case sObjectSep:
      if (c == ',') {
        ++FPos;
        level.FState = sObjectName;
        return true;
      }
      if (c == '}') {
        ++FPos;
        Complete(std::move(level.FValue));
        return true;
      }
      return Fail(atEnd ? TJsonError::UnexpectedEnd : TJsonError::BadMemberSeparator);

    case sCommentStart:
      if (c == '*') {
        FOddStars = false;  // the star of the opening pair does not count
        level.FState = sBlockComment;
      } else if (c == '/') {
        level.FState = sLineComment;
      } else {
        return Fail(atEnd ? TJsonError::UnexpectedEnd : TJsonError::BadCommentStart);
      }
      ++FPos;
      return true;

    case sBlockComment:
      // Closed by a "/" right after an odd run of stars: "*/" and "***/" close, "**/" not.
      while (FPos < FLength) {
        char16_t d = FText[FPos++];
        if (d == '*') {
          FOddStars = !FOddStars;
        } else if (d == '/' && FOddStars) {
          level.FState = level.FSaved;
          return true;
        } else {
          FOddStars = false;
        }
      }
      return Fail(TJsonError::UnexpectedEnd);

    case sLineComment:
      while (FPos < FLength) {
        if (FText[FPos++] == '\n') {
          level.FState = level.FSaved;
          return true;
        }
      }
      return Fail(TJsonError::UnexpectedEnd);
  }
  return Fail(TJsonError::UnexpectedEnd);
}

// ---- path reading --------------------------------------------------------------------------

// A path that starts with a name character reads members of the context; one that starts
// like a JSON value (or is exactly true, false or null) is that value.
bool IsPathName(std::u16string_view path) {
  if (path.empty()) return false;
  char16_t c = path[0];
  if (IsReserved(c) || c == '\'' || c == '-') return false;
  return path != u"true" && path != u"false" && path != u"null";
}

// name, name.name, name[index]...; the reading ends at the end of the path or at any other
// reserved character; stop is where it ended.
TJsonPtr ReadPath(std::u16string_view path, TJsonPtr current, size_t& stop, TJsonError& error) {
  size_t i = 0;
  const size_t n = path.size();
  for (;;) {
    size_t start = i;
    while (i < n && !IsReserved(path[i])) ++i;
    if (!current || current->Kind() != TJsonKind::Object) {
      error = TJsonError::PathNotObject;
      return {};
    }
    TJsonPtr found = current->Members()->Find(path.substr(start, i - start));
    while (i < n && path[i] == '[') {
      ++i;
      size_t digits = i;
      uint64_t index = 0;
      while (i < n && path[i] >= '0' && path[i] <= '9' && index <= 0xFFFFFFFFu)
        index = index * 10 + (path[i++] - '0');
      if (i == digits || i >= n || path[i] != ']' || index > 0xFFFFFFFFu) {
        error = TJsonError::PathBadIndex;
        return {};
      }
      ++i;
      if (!found || found->Kind() != TJsonKind::Array) {
        error = TJsonError::PathNotArray;
        return {};
      }
      const auto& items = *found->Items();
      found = index < items.size() ? items[static_cast<size_t>(index)] : TJsonPtr();
    }
    if (i < n && path[i] == '.') {
      ++i;
      current = std::move(found);
      continue;
    }
    if (i < n && path[i] == '(') {
      error = TJsonError::PathBadCall;  // calls of method values are not supported
      return {};
    }
    stop = i;
    return found;
  }
}

}  // namespace

TJsonPtr ParseJson(std::u16string_view text, bool strict, bool partial, const TJsonPtr& context,
                   TJsonError* error) {
  // The text ends at its first NUL unit, as a NUL-terminated text would.
  size_t nul = text.find(u'\0');
  if (nul != std::u16string_view::npos) text = text.substr(0, nul);
  TJsonError e = TJsonError::None;
  TJsonPtr result;
  if (context && IsPathName(text)) {
    size_t stop = 0;
    result = ReadPath(text, context, stop, e);
    if (result && !partial) {
      while (stop < text.size() && IsSpace(text[stop])) ++stop;
      if (stop < text.size()) {
        e = TJsonError::TextAfterValue;
        result = TJsonPtr();
      }
    }
  } else {
    TJsonTokenizer tokenizer(strict);
    result = tokenizer.Parse(text, partial);
    e = tokenizer.Error();
  }
  if (error) *error = e;
  return result;
}

}  // namespace velmora
