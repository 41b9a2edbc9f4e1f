/*
 * Tests Shell's message handling through FakeShell, a subclass that records platform calls instead
 * of touching real web views. send wraps a command and its arguments in a message carrying the
 * session token. sendRaw passes any message to handleMessage and requires exactly one synchronous
 * reply. The *_impl overrides keep a list of child specs and a call log. Tests cover the child web
 * view lifecycle, refusals, token checks, preview passthrough, and the isWebAddress and toPixels
 * helpers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "shell.hpp"

namespace morel {
namespace {

// The grant ties these operations to the window labelled main; the same request from another
// window label is refused with "not allowed".
AppContext testContext() {
  AppContext context;
  context.grant.windowLabel = "main";
  context.grant.operations = {"webview_list", "webview_create", "webview_close", "webview_set_position",
                              "webview_set_size", "host_ready"};
  return context;
}

// Records what the platform was asked to do.
class FakeShell : public Shell {
 public:
  FakeShell() : Shell(testContext()) {}
  std::vector<ChildWebviewSpec> children;
  std::vector<std::string> calls;
  std::vector<std::string> evaluated;

  Result<Json> send(const std::string& command, const Json& args, const std::string& window = "main") {
    return sendRaw({{"token", token()}, {"command", command}, {"args", args}}, window);
  }
  Result<Json> sendRaw(const Json& message, const std::string& window = "main") {
    std::optional<Result<Json>> answer;
    int replies = 0;
    handleMessage(window, message, [&](Result<Json> r) {
      ++replies;
      answer = std::move(r);
    });
    EXPECT_EQ(replies, 1);
    // value_or lets the test go on with an error result if handleMessage never replied; the EXPECT
    // above has already recorded that failure.
    return answer.value_or(Result<Json>(Error{"no reply"}));
  }

 protected:
  std::vector<WebviewInfo> childWebviews_impl() const override {
    std::vector<WebviewInfo> out;
    // Each child is reported under window main; webview_list puts the main view ahead of these.
    for (const auto& c : children) out.push_back({c.label, "main"});
    return out;
  }
  void createWebview_impl(const ChildWebviewSpec& spec, const Reply& done) override {
    children.push_back(spec);
    calls.push_back("create " + spec.label);
    // Replies immediately, so a create finishes within sendRaw.
    done(Json(nullptr));
  }
  void closeWebview_impl(const std::string& label) override {
    std::erase_if(children, [&](const ChildWebviewSpec& c) { return c.label == label; });
    calls.push_back("close " + label);
  }
  void moveWebview_impl(const std::string& label, double x, double y) override {
    calls.push_back("move " + label + " " + std::to_string(int(x)) + "," + std::to_string(int(y)));
  }
  void resizeWebview_impl(const std::string& label, double w, double h) override {
    calls.push_back("size " + label + " " + std::to_string(int(w)) + "x" + std::to_string(int(h)));
  }
  void evalInPreview(std::string script) override { evaluated.push_back(std::move(script)); }
  void measurePreview(std::function<void(Result<PageMetrics>)> done) override {
    done(Error{std::string(kPreviewMetricsUnavailable)});
  }
  void scrollPreview(double) override {}
};

Json createArgs(const std::string& label, const std::string& url = "http://127.0.0.1:8080/page") {
  return {{"windowLabel", "main"}, {"label", label}, {"url", url}, {"x", 10},
          {"y", 20},             {"width", 300},   {"height", 200}, {"focus", false}};
}

TEST(Shell, ChildWebviewLifecycle) {
  FakeShell shell;
  // Before any create, only the main view is listed.
  EXPECT_EQ(shell.send("webview_list", {}).value().dump(), R"([{"label":"main","windowLabel":"main"}])");

  ASSERT_TRUE(shell.send("webview_create", createArgs("morel-page-preview")));
  EXPECT_EQ(shell.send("webview_list", {}).value().dump(),
            R"([{"label":"main","windowLabel":"main"},{"label":"morel-page-preview","windowLabel":"main"}])");
  ASSERT_EQ(shell.children.size(), 1u);
  EXPECT_EQ(shell.children[0].rect.width, 300);
  EXPECT_FALSE(shell.children[0].focus);

  // Creating a label that is already listed is refused and leaves the children unchanged.
  auto again = shell.send("webview_create", createArgs("morel-page-preview"));
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("already exists"), std::string::npos);
  EXPECT_EQ(shell.children.size(), 1u);

  ASSERT_TRUE(shell.send("webview_set_position", {{"label", "morel-page-preview"}, {"x", 5}, {"y", 6}}));
  ASSERT_TRUE(shell.send("webview_set_size", {{"label", "morel-page-preview"}, {"width", 0}, {"height", 40}}));
  ASSERT_TRUE(shell.send("webview_close", {{"label", "morel-page-preview"}}));
  ASSERT_TRUE(shell.send("webview_create", createArgs("morel-page-preview")));
  // A zero width reached the platform as 1, and after a close the same label can be created again.
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"create morel-page-preview", "move morel-page-preview 5,6",
                                                   "size morel-page-preview 1x40", "close morel-page-preview",
                                                   "create morel-page-preview"}));
}

// Closing, moving or resizing an unknown label answers null without calling the platform.
TEST(Shell, MissingLabelsDoNothingAndSucceed) {
  FakeShell shell;
  for (auto [command, args] : std::vector<std::pair<std::string, Json>>{
           {"webview_close", {{"label", "ghost"}}},
           {"webview_set_position", {{"label", "ghost"}, {"x", 1}, {"y", 2}}},
           {"webview_set_size", {{"label", "ghost"}, {"width", 1}, {"height", 2}}}}) {
    auto r = shell.send(command, args);
    ASSERT_TRUE(r) << command << ": " << r.error().message;
    EXPECT_TRUE(r.value().is_null());
  }
  EXPECT_TRUE(shell.calls.empty());
}

TEST(Shell, RefusedRequests) {
  struct Case {
    const char* what;
    std::string command;
    Json args;
    std::string window;
    std::string mentions;
  };
  Json badWindow = createArgs("p");
  badWindow["windowLabel"] = "other";
  Json textWidth = createArgs("p");
  textWidth["width"] = "300";
  // Every case must fail before any platform call. The main view's label is taken, and the main
  // view cannot be closed or moved. Addresses must be http or https with a host, the target window
  // must exist, width must be a number, and the label must not be empty.
  const std::vector<Case> cases{
      {"label of the main view", "webview_create", createArgs("main"), "main", "already exists"},
      {"private scheme", "webview_create", createArgs("p", "morel://app/index.html"), "main", "http"},
      {"file address", "webview_create", createArgs("p", "file:///etc/passwd"), "main", "http"},
      {"script address", "webview_create", createArgs("p", "javascript:alert(1)"), "main", "http"},
      {"no host", "webview_create", createArgs("p", "https:///path"), "main", "http"},
      {"unknown window", "webview_create", badWindow, "main", "window other not found"},
      {"width as text", "webview_create", textWidth, "main", "`width`"},
      {"empty label", "webview_create", createArgs(""), "main", "empty"},
      {"close the main view", "webview_close", {{"label", "main"}}, "main", "main web view"},
      {"move the main view", "webview_set_position", {{"label", "main"}, {"x", 0}, {"y", 0}}, "main", "main web view"},
      {"missing label", "webview_close", Json::object(), "main", "`label`"},
      {"not granted to that window", "webview_list", Json::object(), "elsewhere", "not allowed"},
      {"unknown command", "webview_destroy_all", Json::object(), "main", "command webview_destroy_all not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeShell shell;
    auto r = shell.send(c.command, c.args, c.window);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(c.mentions), std::string::npos) << r.error().message;
    EXPECT_TRUE(shell.calls.empty());
  }
}

TEST(Shell, MessagesWithoutTheSessionTokenAreRefused) {
  FakeShell shell;
  // Refused shapes: no token, a wrong token, a non-string token, and messages that are not objects
  // at all.
  for (const Json& message : {Json{{"command", "preview_eval"}, {"args", {{"script", "x"}}}},
                              Json{{"token", "0000"}, {"command", "preview_eval"}, {"args", {{"script", "x"}}}},
                              Json{{"token", 7}, {"command", "preview_eval"}}, Json("preview_eval"), Json(nullptr)}) {
    auto r = shell.sendRaw(message);
    EXPECT_FALSE(r) << message.dump();
  }
  EXPECT_TRUE(shell.evaluated.empty());
}

// Preview commands reach the FakeShell's PreviewPort overrides. replyEnvelope wraps a result as ok
// with its value, or as not ok with the error message.
TEST(Shell, PreviewCommandsPassToDispatch) {
  FakeShell shell;
  ASSERT_TRUE(shell.send("preview_eval", {{"script", "draw()"}}));
  EXPECT_EQ(shell.evaluated, std::vector<std::string>{"draw()"});
  auto state = shell.send("preview_get_page_state", nullptr);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message, kPreviewMetricsUnavailable);
  EXPECT_EQ(replyEnvelope(state).dump(), R"({"ok":false,"error":"Preview metrics are unavailable from the host"})");
  EXPECT_EQ(replyEnvelope(Json(nullptr)).dump(), R"({"ok":true,"value":null})");
}

TEST(IsWebAddress, OnlyHttpAndHttpsWithAHost) {
  // The scheme is matched case-insensitively, and a port, path, query or fragment is allowed.
  for (const char* yes : {"http://example.com", "https://example.com/a?b#c", "HTTPS://EXAMPLE.COM",
                          "http://127.0.0.1:5173/page"})
    EXPECT_TRUE(isWebAddress(yes)) << yes;
  // A missing scheme, other schemes, an empty host and a space in the host are all rejected.
  for (const char* no : {"", "example.com", "morel://app/", "file:///etc/passwd", "javascript:1", "https://",
                         "https:///x", "ftp://example.com", "http://exa mple.com", "data:text/html,hi"})
    EXPECT_FALSE(isWebAddress(no)) << no;
}

TEST(ToPixels, ClampsThenRoundsHalfAwayFromZero) {
  struct Case {
    double in;
    int out;
  };
  // Values are clamped to ±32767 first, then rounded half away from zero: 0.5 gives 1, -0.5 gives
  // -1, -2.6 gives -3, 2147483648.0 gives 32767, and NaN gives 0.
  const Case cases[] = {
      {0.0, 0},          {0.49, 0},          {0.5, 1},           {-0.49, 0},         {-0.5, -1},
      {-1.2, -1},        {-1.5, -2},         {-2.6, -3},         {640.4, 640},       {32767.4, 32767},
      {2147483648.0, 32767},                  {1e300, 32767},     {-2147483649.0, -32767},
      {-1e300, -32767},  {std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(toPixels(c.in), c.out) << "toPixels(" << c.in << ")";
}

}  // namespace
}  // namespace morel
