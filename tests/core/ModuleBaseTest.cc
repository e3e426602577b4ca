// The base of every module: it keeps the class name and runs the module's hooks.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/services/ModuleBase.hh"

namespace ZANT {
namespace {

// A module that notes every hook run.
class NotingModule : public ModuleBase {
 public:
  NotingModule() : ModuleBase("NotingModule") {}
  void _birth(const std::string& config) override { calls.push_back("birth:" + config); }
  void _death() override { calls.push_back("death"); }
  const std::string& class_name() const { return _classname; }
  std::vector<std::string> calls;
};

TEST(ModuleBase, BirthAndDeathRunTheModulesHooks) {
  NotingModule module;
  EXPECT_EQ("NotingModule", module.class_name());
  IModule& as_module = module;
  as_module.birth("{\"key\": 1}");
  as_module.birth("");
  as_module.death();
  const std::vector<std::string> expected = {"birth:{\"key\": 1}", "birth:", "death"};
  EXPECT_EQ(expected, module.calls);
}

TEST(ModuleBase, KeepsACopyOfTheClassName) {
  std::string name = "MapCppReconSetup";
  struct Named : public ModuleBase {
    explicit Named(const std::string& n) : ModuleBase(n) {}
    void _birth(const std::string&) override {}
    void _death() override {}
    std::string Name() const { return _classname; }
  } module(name);
  name = "changed";
  EXPECT_EQ("MapCppReconSetup", module.Name());
}

}  // namespace
}  // namespace ZANT
