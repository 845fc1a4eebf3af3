// Masking of the parameter text that the API engine logs for calls that
// carry secrets (app ids, tokens, encryption settings, passwords).
//
// The text is the caller's, of any size and not necessarily valid JSON, so
// each masker is one forward scan: its time is linear in the text however
// many secrets it holds. A key is recognised by what the JSON parser reads
// it as, so "tok\u0065n" is a token like "token" is.
#pragma once

#include <cstddef>
#include <string>

namespace velmo {
namespace tovu {

// Rewrites the log copy of the parameters in place, hiding one kind of secret.
using LogMaskFunc = void (*)(std::string& text);

// Maskers. Each handles every member with its key, at any depth, with or
// without white space around the colon. A string value long enough to keep
// a secret hidden shows its first and last characters around 15 asterisks
// (appId 3 + 3 from 12 characters, token 4 + 4 from 16); shorter values, and
// values of any other kind, are replaced whole by the 15 asterisks.
void maskAppId(std::string& text);
void maskToken(std::string& text);
// "encryptionMode", "encryptionKey" and the list of "encryptionKdfSalt",
// each replaced whole.
void maskEncryption(std::string& text);
void maskPasswd(std::string& text);

// One secret key and how much of a string value under it stays visible:
// `head` and `tail` characters when the value has at least `partialFrom`
// characters (0: never), else the value is replaced whole.
struct LogMaskRule {
  const char* key;
  size_t head;
  size_t tail;
  size_t partialFrom;
};

// Masks the values of every member named by one of `rules` in one pass.
void maskKeys(std::string& text, const LogMaskRule* rules, size_t count);

}  // namespace tovu
}  // namespace velmo
