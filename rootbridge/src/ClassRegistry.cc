#include "RootBridgeClassRegistry.h"

#include <pthread.h>

namespace RootBridge {

ClassRegistry& ClassRegistry::Instance() {
  // Made on first use and never destroyed: proxies released while the process exits
  // (after static destructors may have run) still find their entries.
  static ClassRegistry* const instance = new ClassRegistry();
  return *instance;
}

// Instance() first: a registry that another thread is making is finished before the fork.
void ClassRegistry::LockForFork() { Instance()._mutex.lock(); }

// In the child, the one thread is the copy of the one that took the lock.
void ClassRegistry::UnlockAfterFork() { Instance()._mutex.unlock(); }

// Registered while the library loads, before any thread can hold the lock.
const int ClassRegistry::_fork_handlers =
    pthread_atfork(&ClassRegistry::LockForFork, &ClassRegistry::UnlockAfterFork,
                   &ClassRegistry::UnlockAfterFork);

void ClassRegistry::Register(const std::string& name, void* (*make_default)(),
                             void (*destroy)(void*)) {
  std::lock_guard<std::mutex> lock(_mutex);
  for (const std::unique_ptr<ClassInfo>& info : _classes) {
    if (info->name == name) {
      return;  // first registration wins (see the header)
    }
  }
  _classes.push_back(std::make_unique<ClassInfo>(ClassInfo{name, make_default, destroy}));
}

const ClassInfo* ClassRegistry::Find(const std::string& name) const {
  std::lock_guard<std::mutex> lock(_mutex);
  for (const std::unique_ptr<ClassInfo>& info : _classes) {
    if (info->name == name) {
      return info.get();
    }
  }
  return nullptr;
}

std::vector<std::string> ClassRegistry::Names() const {
  std::lock_guard<std::mutex> lock(_mutex);
  std::vector<std::string> names;
  names.reserve(_classes.size());
  for (const std::unique_ptr<ClassInfo>& info : _classes) {
    names.push_back(info->name);
  }
  return names;
}

}  // namespace RootBridge
