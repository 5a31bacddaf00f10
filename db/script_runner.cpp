// Placeholder until the splitter lands.
#include "db/script_runner.h"

namespace ortanvel {

std::vector<std::string_view> SplitScript(std::string_view script) { return {script}; }
ScriptRunner::ScriptRunner(Connection& connection) : connection_(connection) {}
void ScriptRunner::SetText(std::string text) { text_ = std::move(text); }
const std::string& ScriptRunner::Text() const noexcept { return text_; }
void ScriptRunner::Execute() { connection_.Connect(); }

}  // namespace ortanvel
