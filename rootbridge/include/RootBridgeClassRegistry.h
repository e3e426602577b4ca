// The process-wide table of the C++ classes that object proxies can stand for.
//
// A library registers its classes when it loads (see RegisterClass below); the bridge looks
// a class up by name to make, name and delete the objects behind proxies. The registry is
// pure C++ and lives in its own shared library, so that a library can fill it without
// depending on Python, and so that it exists exactly once per process.
#ifndef ROOTBRIDGE_CLASSREGISTRY_H
#define ROOTBRIDGE_CLASSREGISTRY_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace RootBridge {

// What the registry knows of one class. An entry never changes once registered and is never
// removed, so a pointer to it stays valid for the life of the process.
struct ClassInfo {
  std::string name;           // the full C++ name, e.g. "ZANT::Data"
  void* (*make_default)();    // makes a new default-constructed object, owned by the caller
  void (*destroy)(void*);     // deletes an object made as this class
};

class ClassRegistry {
 public:
  // The one registry of the process.
  static ClassRegistry& Instance();

  // Adds a class. The first registration of a name wins: registering it again keeps the
  // one entry as it is, so proxies made earlier keep a valid deleter.
  void Register(const std::string& name, void* (*make_default)(), void (*destroy)(void*));

  // The entry for `name`, or null if no class of that name is registered.
  const ClassInfo* Find(const std::string& name) const;

  // The registered names, in the order of their first registration.
  std::vector<std::string> Names() const;

  ClassRegistry(const ClassRegistry&) = delete;
  ClassRegistry& operator=(const ClassRegistry&) = delete;

 private:
  ClassRegistry() = default;
  ~ClassRegistry() = default;

  // Registered with pthread_atfork when the registry's library loads: the lock is taken
  // before a fork and let go after it, in the parent and in the child, so that a child
  // never finds it held by a thread that fork did not copy.
  static void LockForFork();
  static void UnlockAfterFork();
  static const int _fork_handlers;  // pthread_atfork's result

  // Libraries may load on any thread; the lock guards the list, not the entries (which
  // are immutable once added).
  mutable std::mutex _mutex;
  std::vector<std::unique_ptr<ClassInfo>> _classes;  // in order of registration
};

// Registers T under `name` with `new T()` and `delete` as maker and deleter. Meant for a
// static object in the library that defines T:
//   static RootBridge::RegisterClass<ZANT::Data> reg("ZANT::Data");
template <class T>
struct RegisterClass {
  explicit RegisterClass(const char* name) {
    ClassRegistry::Instance().Register(name, &RegisterClass::MakeDefault,
                                       &RegisterClass::Destroy);
  }

  static void* MakeDefault() { return new T(); }
  static void Destroy(void* object) { delete static_cast<T*>(object); }
};

}  // namespace RootBridge

#endif  // ROOTBRIDGE_CLASSREGISTRY_H
