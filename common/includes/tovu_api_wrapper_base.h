// The root of every wrapper: one table of API handlers.
#pragma once

#include <functional>
#include <memory>

#include "tovu_api_func_table.h"
#include "tovu_json.h"

namespace velmo {
namespace tovu {

// Handler of one API: parameter document (read only; null when the caller
// sent none) and result document (written); answers the call's code.
using ApiFunc = std::function<int(const json& params, json& result)>;

class ApiWrapperBase {
 public:
  ApiWrapperBase() = default;
  ApiWrapperBase(const ApiWrapperBase&) = delete;
  ApiWrapperBase& operator=(const ApiWrapperBase&) = delete;
  virtual ~ApiWrapperBase() = default;

  virtual int CallApi(const char* apiName, const json& params, json& result) {
    if (!table_) return TOVU_ERR_NOT_REGISTERED;
    return table_->Call(std::string(apiName), params, result);
  }

  // Closes the handler list of every bridge the wrapper owns, at once and
  // from any thread (a handler among them): no handler call starts through
  // them any more. The wrapper's API engine is going.
  virtual void closeEventHandlers() {}

 protected:
  // CallApi of a wrapper whose calls run without the table's call mutex
  // (see ApiFuncTable).
  int CallApiUnlocked(const char* apiName, const json& params, json& result) {
    if (!table_) return TOVU_ERR_NOT_REGISTERED;
    return table_->CallUnlocked(std::string(apiName), params, result);
  }

  // Replaces the table by a fresh, empty one (the start of a registration step).
  void ResetApiTable() { table_.reset(new ApiFuncTable<ApiFunc>()); }
  // Adds a name to the table, creating the table on first use; an
  // `unlocked` one runs without the table's call mutex.
  bool RegisterApi(const std::string& name, ApiFunc func, bool unlocked = false) {
    if (!table_) ResetApiTable();
    return table_->Register(name, std::move(func), unlocked);
  }

  std::unique_ptr<ApiFuncTable<ApiFunc>> table_;
};

}  // namespace tovu
}  // namespace velmo
