// The catalogue in families: every in-app tool is reachable through the
// core or exactly one family, and `load_tools` names them all.
#include <gtest/gtest.h>

#include <map>

#include "services/agent/tools/ToolFamilies.h"

namespace tremvalo {
namespace {

TEST(ToolFamilies, EveryInAppToolIsInTheCoreOrInExactlyOneFamily) {
  std::map<ToolName, int> homes;
  for (ToolName name : ToolFamilies::core()) ++homes[name];
  for (const ToolFamilies::Family& f : ToolFamilies::families()) {
    EXPECT_FALSE(f.tools.empty()) << f.name;
    EXPECT_EQ(ToolFamilies::family(f.name), &f);
    for (ToolName name : f.tools) ++homes[name];
  }
  for (const AgentTool& t : ToolDefinitions::inAppAgent()) {
    EXPECT_EQ(homes[t.name], 1) << rawValue(t.name);
    homes.erase(t.name);
  }
  // Nothing only the MCP server offers.
  for (const auto& [name, count] : homes) ADD_FAILURE() << rawValue(name) << " is not an in-app tool";

  const Json& schema = ToolFamilies::loadToolsSchema();
  EXPECT_EQ(schema["required"], Json::array({"family"}));
  ASSERT_EQ(schema["properties"]["family"]["enum"].size(), ToolFamilies::families().size());
  for (const ToolFamilies::Family& f : ToolFamilies::families())
    EXPECT_NE(ToolFamilies::loadToolsDescription().find("\n- " + f.name + ": "), std::string::npos) << f.name;
  EXPECT_EQ(ToolFamilies::family("everything"), nullptr);
}

}  // namespace
}  // namespace tremvalo
