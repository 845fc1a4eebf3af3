/*
 * The parameter store's four string-returning operations ignore their key and any arguments, and
 * pass the caller's holder pointer to putFakeStringHolder, answering whatever that returns.
 */
#include "fake_engine_sub_objects.h"

#include "fake_string_holder.h"

namespace velmo {
namespace rtc {

int FakeIParameterStore::op13(const char*, IStringHolder*& value) { return putFakeStringHolder(value); }
int FakeIParameterStore::op14(const char*, IStringHolder*& value) { return putFakeStringHolder(value); }
int FakeIParameterStore::op15(const char*, const char*, IStringHolder*& value) { return putFakeStringHolder(value); }
int FakeIParameterStore::op17(const char*, IStringHolder*& value) { return putFakeStringHolder(value); }

}  // namespace rtc
}  // namespace velmo
