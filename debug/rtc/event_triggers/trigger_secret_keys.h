// Keys of trigger texts that hold a credential (the token of the token
// events): the centre's log line shows them masked.
#pragma once

namespace velmo {
namespace tovu {
namespace trigger {

// Null-terminated key list of `event`, or null when its text holds no secret.
const char* const* triggerSecretKeys(const char* event);

}  // namespace trigger
}  // namespace tovu
}  // namespace velmo
