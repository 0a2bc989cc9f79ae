#pragma once
// Calls into the page of a running shell through its control socket, for tests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mirel/shell_testing/control_client.h"

namespace mirel::shell_testing {

/// Runs `body` in the page as the body of an async function and returns its value; fails
/// the calling test when the page throws.
inline nlohmann::json eval_in_page(ControlClient& control, const std::string& body) {
  const nlohmann::json answer = control.eval(body);
  EXPECT_EQ(answer.value("ok", false), true) << answer.dump() << "\nscript: " << body;
  return answer.value("value", nlohmann::json());
}

/// A command through the page's bridge, as the page sends it: {"ok", "value"} or {"ok",
/// "error", "type" (of the rejection reason)}.
inline nlohmann::json invoke_from_page(ControlClient& control, const std::string& command,
                                       const nlohmann::json& args = nlohmann::json::object()) {
  return eval_in_page(control, "try { return { ok: true, value: await mirelNative.invoke(" +
                                   nlohmann::json(command).dump() + ", " + args.dump() +
                                   ") }; } catch (e) { return { ok: false, error: typeof e === "
                                   "'string' ? e : String(e), type: typeof e }; }");
}

}  // namespace mirel::shell_testing
