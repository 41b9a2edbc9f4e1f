/*
 * Tests dispatchCommand, which routes the preview commands to a PreviewPort and answers through a
 * reply callback. FakePreview records evaluated scripts and scroll offsets, and answers
 * measurement requests at once, either with the set metrics or with the unavailable error. run()
 * wraps each call in an Outcome that counts replies and keeps the value or the error message.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"

namespace morel {
namespace {

struct FakePreview : PreviewPort {
  std::vector<std::string> evaluated;
  std::vector<double> scrolled;
  std::optional<PageMetrics> page;  // none: no preview, or not loaded yet
  void evalInPreview(std::string script) override { evaluated.push_back(std::move(script)); }
  // Answers synchronously, so the reply has already arrived when dispatchCommand returns and the
  // Outcome can be inspected right away.
  void measurePreview(std::function<void(Result<PageMetrics>)> done) override {
    if (page) done(*page);
    else done(Error{std::string(kPreviewMetricsUnavailable)});
  }
  void scrollPreview(double top) override { scrolled.push_back(top); }
};

struct Outcome {
  Dispatch dispatch;
  int replies = 0;
  std::optional<Json> value;
  std::string error;
};

// The callback fills out, which is captured by reference; counting replies lets tests check that
// exactly one answer came, or none for unknown names.
Outcome run(FakePreview& preview, const std::string& command, const Json& args) {
  Outcome out{};
  out.dispatch = dispatchCommand(command, args, preview, [&](Result<Json> r) {
    ++out.replies;
    if (r) out.value = r.value();
    else out.error = r.error().message;
  });
  return out;
}

TEST(DispatchCommand, ArgumentsAndAnswers) {
  struct Case {
    const char* command;
    Json args;
    bool ok;
    std::vector<std::string> errorMentions;
  };
  // A known command is always handled and answered once, even with bad arguments. Successes carry
  // null. Errors name the argument in backticks and the command, and often the expected type or
  // "missing". Keys are case-sensitive, so "Script" counts as missing, and an empty script is
  // accepted.
  const std::vector<Case> cases{
      {"preview_eval", {{"script", ""}}, true, {}},
      {"preview_eval", {{"script", "window.x = 1"}}, true, {}},
      {"preview_eval", {{"script", 5}}, false, {"`script`", "`preview_eval`", "string"}},
      {"preview_eval", {{"script", nullptr}}, false, {"`script`", "`preview_eval`"}},
      {"preview_eval", Json::object(), false, {"`script`", "`preview_eval`", "missing"}},
      {"preview_eval", Json::array({"x"}), false, {"`script`", "`preview_eval`"}},
      {"preview_eval", {{"Script", "x"}}, false, {"`script`"}},
      {"preview_sync_scroll", {{"scrollTop", 10}}, true, {}},
      {"preview_sync_scroll", {{"scrollTop", 10.5}}, true, {}},
      {"preview_sync_scroll", {{"scrollTop", -3}}, true, {}},
      {"preview_sync_scroll", {{"scrollTop", "10"}}, false, {"`scrollTop`", "`preview_sync_scroll`", "number"}},
      {"preview_sync_scroll", {{"scrollTop", true}}, false, {"`scrollTop`", "`preview_sync_scroll`"}},
      {"preview_sync_scroll", Json::object(), false, {"`scrollTop`", "`preview_sync_scroll`", "missing"}},
      {"preview_get_page_state", Json::object(), false, {std::string(kPreviewMetricsUnavailable)}},
      {"preview_get_page_state", {{"anything", 1}}, false, {std::string(kPreviewMetricsUnavailable)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    FakePreview preview;
    Outcome out = run(preview, c.command, c.args);
    EXPECT_EQ(out.dispatch, Dispatch::handled);
    ASSERT_EQ(out.replies, 1);
    EXPECT_EQ(out.value.has_value(), c.ok);
    if (c.ok) {
      EXPECT_TRUE(out.value->is_null());
    }
    for (const auto& mention : c.errorMentions) EXPECT_NE(out.error.find(mention), std::string::npos) << out.error;
    // A refused call does nothing else.
    if (!c.ok) {
      EXPECT_TRUE(preview.evaluated.empty());
      EXPECT_TRUE(preview.scrolled.empty());
    }
  }
}

// Unknown names, including near misses by case or a trailing space and the shell-level
// webview_list, report notFound without any reply. The not-found text takes the form "command
// <name> not found".
TEST(DispatchCommand, NamesCompareExactly) {
  for (const char* name : {"Preview_eval", "PREVIEW_EVAL", "preview_evaL", "preview_eval ", "", "preview",
                           "webview_list", "preview_getPageState"}) {
    FakePreview preview;
    Outcome out = run(preview, name, {{"script", "x"}});
    EXPECT_EQ(out.dispatch, Dispatch::notFound) << name;
    EXPECT_EQ(out.replies, 0) << name;
    EXPECT_TRUE(preview.evaluated.empty());
  }
  EXPECT_EQ(notFoundMessage("Preview_eval"), "command Preview_eval not found");
}

TEST(DispatchCommand, ScriptsReachThePreviewInOrder) {
  FakePreview preview;
  run(preview, "preview_eval", {{"script", "function mark(){}"}});
  run(preview, "preview_eval", {{"script", ""}});
  run(preview, "preview_eval", {{"script", "mark()"}});
  // The empty script succeeded but never reached the preview, so only two of the three scripts are
  // recorded, in call order.
  EXPECT_EQ(preview.evaluated, (std::vector<std::string>{"function mark(){}", "mark()"}));

  run(preview, "preview_sync_scroll", {{"scrollTop", 10.5}});
  EXPECT_EQ(preview.scrolled, std::vector<double>{10.5});
}

TEST(DispatchCommand, PageStateIsThePreviewsMeasuredMetrics) {
  FakePreview preview;
  // Metrics serialize in field order with every number as a double (12 becomes 12.0), and null
  // arguments are accepted for this command.
  preview.page = PageMetrics{12, 0, 1280, 4210.5, 800, 600, true};
  Outcome out = run(preview, "preview_get_page_state", nullptr);
  ASSERT_TRUE(out.value.has_value()) << out.error;
  EXPECT_EQ(out.value->dump(),
            R"({"scrollTop":12.0,"scrollLeft":0.0,"docWidth":1280.0,"docHeight":4210.5,)"
            R"("viewportWidth":800.0,"viewportHeight":600.0,"ready":true})");
}

}  // namespace
}  // namespace morel
