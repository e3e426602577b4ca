/*
 * Keeps one atomic pointer to the handler in force, null meaning the default, and appends error
 * texts to a spill document held by value. A throw on a wrongly typed level therefore leaves the
 * caller's own copy unchanged.
 */
#include "core/services/CppErrorHandler.hh"

#include <atomic>

#include "core/services/Exception.hh"

namespace ZANT {

namespace {

// Atomic, so that a handler may be put in force while other threads record errors.
std::atomic<CppErrorHandler*>& Installed() {
  static std::atomic<CppErrorHandler*> installed{nullptr};
  return installed;
}

const char kLocation[] = "CppErrorHandler::HandleStdExc";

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
  // Indexing turns a null document into an object and adds a null "errors", hence the type check
  // first.
  Json::Value& errors = document["errors"];
  if (!errors.isObject() && !errors.isNull()) {
    throw Exceptions::Exception(Exceptions::kRecoverable,
                                "errors: expected an object", kLocation);
  }
  Json::Value& entries = errors[class_name];
  if (!entries.isArray() && !entries.isNull()) {
    throw Exceptions::Exception(Exceptions::kRecoverable,
                                "errors." + class_name + ": expected an array", kLocation);
  }
  // Append turns null into an array: {} with class "A" and text "bad" becomes
  // {"errors":{"A":["bad"]}}.
  entries.append(Json::Value(exc.what()));
  return document;
}

}  // namespace ZANT
