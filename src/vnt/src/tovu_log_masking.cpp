#include "tovu_log_masking.h"

#include <algorithm>
#include <cstring>

namespace velmo {
namespace tovu {

namespace {

// Written by hand rather than with a regular expression: the values are
// caller text of any length, which a backtracking matcher could not scan
// safely, and every step below only moves forward.

constexpr const char kStars[] = "***************";
constexpr size_t kStarCount = sizeof(kStars) - 1;
constexpr size_t npos = std::string::npos;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(const std::string& s, size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// Index of the quote that closes the string opening at s[open], or npos
// when the text ends first.
size_t closingQuote(const std::string& s, size_t open) {
  const char* const text = s.data();
  for (size_t i = open + 1; i < s.size();) {
    const void* found = std::memchr(text + i, '"', s.size() - i);
    if (!found) return npos;
    const size_t quote = static_cast<size_t>(static_cast<const char*>(found) - text);
    // The quote is escaped when an odd run of backslashes stands before it
    // (each pair is one escaped backslash); the run cannot reach back past
    // the opening quote.
    size_t run = 0;
    while (quote - run > open + 1 && text[quote - run - 1] == '\\') ++run;
    if (run % 2 == 0) return quote;
    i = quote + 1;
  }
  return npos;
}

// Index of the bracket that closes the array or object opening at s[open],
// or npos when there is none.
size_t containerEnd(const std::string& s, size_t open) {
  size_t depth = 0;
  for (size_t i = open; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      i = closingQuote(s, i);
      if (i == npos) return npos;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) return i;
    }
  }
  return npos;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text of the string s[begin, end) as the JSON parser reads it, when it
// is plain ASCII of at most `limit` characters; false otherwise (no secret
// key is longer or holds other characters). Reads at most 6 * limit bytes.
bool decodeShortAscii(const std::string& s, size_t begin, size_t end, size_t limit, std::string& out) {
  out.clear();
  for (size_t i = begin; i < end;) {
    if (out.size() == limit) return false;
    char c = s[i];
    if (c != '\\') {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= end) return false;
    const char e = s[i + 1];
    switch (e) {
      case '"': case '\\': case '/': c = e; break;
      case 'b': c = '\b'; break;
      case 'f': c = '\f'; break;
      case 'n': c = '\n'; break;
      case 'r': c = '\r'; break;
      case 't': c = '\t'; break;
      case 'u': {
        if (i + 6 > end) return false;
        int code = 0;
        for (size_t k = i + 2; k < i + 6; ++k) {
          const int v = hexValue(s[k]);
          if (v < 0) return false;
          code = code * 16 + v;
        }
        if (code >= 0x80) return false;
        out += static_cast<char>(code);
        i += 6;
        continue;
      }
      default:
        return false;
    }
    out += c;
    i += 2;
  }
  return true;
}

// Appends the masked form of the value at s[pos] to `out`; answers the index
// just past the value. Strings of at least `partialFrom` characters keep
// `head` and `tail` of them visible; other strings, array and object
// contents and scalars are replaced whole. A value cut off by the end of the
// text is masked to the end.
size_t appendMaskedValue(std::string& out, const std::string& s, size_t pos, const LogMaskRule& rule) {
  const char c = s[pos];
  if (c == '"') {
    const size_t close = closingQuote(s, pos);
    const size_t contentBegin = pos + 1;
    const size_t contentEnd = close == npos ? s.size() : close;
    const size_t length = contentEnd - contentBegin;
    out += '"';
    if (rule.partialFrom != 0 && length >= rule.partialFrom) {
      out.append(s, contentBegin, rule.head);
      out.append(kStars, kStarCount);
      out.append(s, contentEnd - rule.tail, rule.tail);
    } else {
      out.append(kStars, kStarCount);
    }
    if (close == npos) return s.size();
    out += '"';
    return close + 1;
  }
  if (c == '[' || c == '{') {
    const size_t close = containerEnd(s, pos);
    out += c;
    out.append(kStars, kStarCount);
    if (close == npos) return s.size();
    out += s[close];
    return close + 1;
  }
  size_t end = pos;
  while (end < s.size() && s[end] != ',' && s[end] != '}' && s[end] != ']' && !isSpace(s[end])) ++end;
  out.append(kStars, kStarCount);
  return end;
}

}  // namespace

void maskKeys(std::string& text, const LogMaskRule* rules, size_t count) {
  size_t longestKey = 0;
  for (size_t r = 0; r < count; ++r) longestKey = std::max(longestKey, std::strlen(rules[r].key));

  const std::string& s = text;
  // Built only once a value is masked: most texts hold no secret, and those
  // that do are copied up to it, then from it on.
  std::string out;
  size_t copied = 0;  // s[0, copied) is in out
  std::string key;
  size_t i = 0;
  while (i < s.size()) {
    const size_t quote = s.find('"', i);
    if (quote == npos) break;
    i = quote;
    // Every string is stepped over whole, so text inside a value never reads
    // as a key.
    const size_t close = closingQuote(s, i);
    if (close == npos) break;
    const LogMaskRule* rule = nullptr;
    const size_t length = close - i - 1;
    if (length <= 6 * longestKey) {
      const char* raw = s.data() + i + 1;
      if (!std::memchr(raw, '\\', length)) {
        // Without escapes the text is the key as written.
        for (size_t r = 0; r < count && !rule; ++r) {
          if (std::strlen(rules[r].key) == length && std::memcmp(rules[r].key, raw, length) == 0) rule = &rules[r];
        }
      } else if (decodeShortAscii(s, i + 1, close, longestKey, key)) {
        for (size_t r = 0; r < count && !rule; ++r) {
          if (key == rules[r].key) rule = &rules[r];
        }
      }
    }
    i = close + 1;
    if (!rule) continue;
    size_t value = skipSpace(s, i);
    if (value >= s.size() || s[value] != ':') continue;
    value = skipSpace(s, value + 1);
    i = value;
    if (i >= s.size()) break;
    if (out.empty()) out.reserve(s.size() + kStarCount);
    out.append(s, copied, i - copied);
    i = appendMaskedValue(out, s, i, *rule);
    copied = i;
  }
  if (copied == 0) return;
  out.append(s, copied, npos);
  text.swap(out);
}

void maskAppId(std::string& text) {
  static const LogMaskRule kRules[] = {{"appId", 3, 3, 12}};
  maskKeys(text, kRules, 1);
}

void maskToken(std::string& text) {
  static const LogMaskRule kRules[] = {{"token", 4, 4, 16}};
  maskKeys(text, kRules, 1);
}

void maskEncryption(std::string& text) {
  static const LogMaskRule kRules[] = {
      {"encryptionMode", 0, 0, 0}, {"encryptionKey", 0, 0, 0}, {"encryptionKdfSalt", 0, 0, 0}};
  maskKeys(text, kRules, 3);
}

void maskPasswd(std::string& text) {
  static const LogMaskRule kRules[] = {{"passwd", 0, 0, 0}};
  maskKeys(text, kRules, 1);
}

}  // namespace tovu
}  // namespace velmo
