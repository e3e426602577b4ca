#include "core/services/CppErrorHandler.hh"

#include <atomic>
#include <string>
#include <string_view>

#include "core/records/RecordFields.hh"
#include "core/records/Spill.hh"
#include "core/services/Exception.hh"

namespace ZANT {

namespace {

// Atomic, so that a handler may be put in force while other threads record errors.
std::atomic<CppErrorHandler*>& Installed() {
  static std::atomic<CppErrorHandler*> installed{nullptr};
  return installed;
}

const char kLocation[] = "CppErrorHandler::HandleStdExc";

// The member of a spill's document that holds its errors.
constexpr std::string_view kErrors = MemberName<&Spill::GetErrors>();
static_assert(!kErrors.empty(), "the spill's table names its errors");

}  // namespace

CppErrorHandler::~CppErrorHandler() {}

CppErrorHandler* CppErrorHandler::getInstance() {
  // The default handler is never destroyed: error paths may run during static teardown.
  static CppErrorHandler* const default_handler = new CppErrorHandler();
  // The default is made above even when another handler is in force, so the call made before a
  // fork creates it either way.
  CppErrorHandler* installed = Installed().load(std::memory_order_acquire);
  return installed != nullptr ? installed : default_handler;
}

// Returns null, not the default handler, when none was installed; passing that back restores the
// default.
CppErrorHandler* CppErrorHandler::setInstance(CppErrorHandler* handler) {
  return Installed().exchange(handler, std::memory_order_acq_rel);
}

Json::Value CppErrorHandler::HandleStdExc(Json::Value document, std::exception& exc,
                                          std::string class_name) {
  if (!document.isObject() && !document.isNull()) {
    throw Exceptions::Exception(Exceptions::kRecoverable,
                                "cannot record an error in a document that is not an object",
                                kLocation);
  }
  const std::string name(kErrors);
  Json::Value& errors = document[name];
  if (!errors.isObject() && !errors.isNull()) {
    throw Exceptions::Exception(Exceptions::kRecoverable, name + ": expected an object", kLocation);
  }
  Json::Value& entries = errors[class_name];
  if (!entries.isArray() && !entries.isNull()) {
    throw Exceptions::Exception(Exceptions::kRecoverable,
                                name + "." + class_name + ": expected an array", kLocation);
  }
  entries.append(Json::Value(exc.what()));
  return document;
}

}  // namespace ZANT
