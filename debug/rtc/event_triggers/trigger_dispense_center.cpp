// Until trigger classes exist, no event name has one to serve it.
#include "trigger_dispense_center.h"

#include "tovu_macro.h"

int TriggerDispenseCenterTriggerEvent(velmo::rtc::IRtcEngine* fakeEngine, EventParam* param) {
  (void)fakeEngine;
  TOVU_LOG_INFO("event {} params \"{}\"", param->event ? param->event : "", param->data ? param->data : "");
  return TOVU_ERR_NO_TRIGGER;
}
