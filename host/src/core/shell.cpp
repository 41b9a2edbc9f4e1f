/*
 * Implements the portable half of the shell. Every bridge message passes handleMessage, which
 * checks the session token, sends the six shell operations through the window grant to
 * handleShellOperation and everything else to dispatchCommand with the Shell itself as the
 * PreviewPort. handleShellOperation validates labels, windows, addresses and numbers before
 * calling the platform's *_impl methods, so the label-taking ones always get a non-empty label
 * other than the main one, and widths and heights of at least 1. The token is made once, in the
 * constructor.
 */
#include "shell.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <random>

namespace morel {

Json replyEnvelope(const Result<Json>& result) {
  if (result) return Json{{"ok", true}, {"value", result.value()}};
  return Json{{"ok", false}, {"error", result.error().message}};
}

bool isWebAddress(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (scheme != "http" && scheme != "https") return false;
  auto rest = url.substr(colon + 3);
  auto hostEnd = rest.find_first_of("/?#");
  auto authority = rest.substr(0, hostEnd);
  if (authority.empty()) return false;
  // Control characters and spaces never belong in an address handed to the loader.
  return std::none_of(url.begin(), url.end(),
                      [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

namespace {

// 32 hex digits, one std::random_device draw each.
std::string randomToken() {
  std::random_device device;
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 32; ++i) token += hex[device() % 16];
  return token;
}

constexpr std::array<std::string_view, 6> kShellOperations{
    "webview_list", "webview_create", "webview_close", "webview_set_position", "webview_set_size",
    "host_ready"};

// Names in this list are held to the window grant; any other name goes to dispatchCommand without
// one.
bool isShellOperation(std::string_view command) {
  return std::find(kShellOperations.begin(), kShellOperations.end(), command) !=
         kShellOperations.end();
}

}  // namespace

Shell::Shell(AppContext context) : context_(std::move(context)), token_(randomToken()) {}

// Asks the platform for its current children on every call, so a child the platform has removed no
// longer counts.
bool Shell::hasChild(const std::string& label) const {
  auto children = childWebviews_impl();
  return std::any_of(children.begin(), children.end(),
                     [&](const WebviewInfo& info) { return info.label == label; });
}

void Shell::handleMessage(const std::string& windowLabel, const Json& message, const Reply& reply) {
  // Checked before anything else, so a page without the token is told nothing about which commands
  // exist.
  if (!message.is_object() || !message.contains("token") || message["token"] != token_) {
    reply(Error{"the host bridge is not available to this page"});
    return;
  }
  if (!message.contains("command") || !message["command"].is_string()) {
    reply(Error{"a command name is required"});
    return;
  }
  const std::string command = message["command"].get<std::string>();
  // Absent or null args become an empty object; any other non-object is passed on, and the readers
  // then report each argument as missing.
  Json args = message.contains("args") ? message["args"] : Json::object();
  if (args.is_null()) args = Json::object();

  if (isShellOperation(command)) {
    if (!context_.grant.allows(windowLabel, command)) {
      reply(Error{command + " is not allowed in window " + windowLabel});
      return;
    }
    handleShellOperation(command, args, reply);
    return;
  }
  if (dispatchCommand(command, args, *this, reply) == Dispatch::notFound)
    reply(Error{notFoundMessage(command)});
}

void Shell::handleShellOperation(const std::string& command, const Json& args, const Reply& reply) {
  const std::string& mainLabel = context_.config.window.label;

  // host_ready and webview_list take no label, so they are answered before the label is read.
  if (command == "host_ready") {
    interfaceReady_impl(args);
    reply(Json(nullptr));
    return;
  }
  if (command == "webview_list") {
    Json list = Json::array();
    // The main web view is always listed first, under the main window's label.
    list.push_back({{"label", mainLabel}, {"windowLabel", mainLabel}});
    for (const auto& info : childWebviews_impl())
      list.push_back({{"label", info.label}, {"windowLabel", info.windowLabel}});
    reply(list);
    return;
  }

  auto label = stringArg(args, "label", command);
  if (!label) return reply(label.error());
  if (label.value().empty()) return reply(Error{"a web view label must not be empty"});

  if (command == "webview_create") {
    auto window = stringArg(args, "windowLabel", command);
    if (!window) return reply(window.error());
    if (window.value() != mainLabel) return reply(Error{"window " + window.value() + " not found"});
    auto url = stringArg(args, "url", command);
    if (!url) return reply(url.error());
    // All four are read before any is checked; the first failure in x, y, width, height order is
    // the one reported.
    std::array<Result<double>, 4> numbers{numberArg(args, "x", command), numberArg(args, "y", command),
                                          numberArg(args, "width", command),
                                          numberArg(args, "height", command)};
    for (const auto& number : numbers)
      if (!number) return reply(number.error());
    // A duplicate label is refused only after every argument has parsed, so a malformed request
    // reports its argument error first.
    if (label.value() == mainLabel || hasChild(label.value()))
      return reply(Error{"a web view with label " + label.value() + " already exists"});
    if (!isWebAddress(url.value()))
      return reply(Error{"a child web view can only show an http or https address"});
    ChildWebviewSpec spec;
    spec.label = label.value();
    spec.url = url.value();
    // Width and height below 1 are raised to 1 (0.2 becomes 1.0); x and y pass unchanged and may
    // be negative.
    spec.rect = {numbers[0].value(), numbers[1].value(), std::max(1.0, numbers[2].value()),
                 std::max(1.0, numbers[3].value())};
    // Optional: anything but a JSON true leaves it false.
    spec.focus = args.contains("focus") && args["focus"].is_boolean() && args["focus"].get<bool>();
    // From here the platform owns the reply and may answer it later.
    createWebview_impl(spec, reply);
    return;
  }

  // The page may not close, move or resize its own web view (or the window with it).
  if (label.value() == mainLabel)
    return reply(Error{"the main web view cannot be changed by " + command});

  // For an unknown label, close, move and resize still answer null as no-ops, though their numbers
  // must parse first.
  if (command == "webview_close") {
    if (hasChild(label.value())) closeWebview_impl(label.value());
    return reply(Json(nullptr));
  }
  if (command == "webview_set_position") {
    auto x = numberArg(args, "x", command);
    if (!x) return reply(x.error());
    auto y = numberArg(args, "y", command);
    if (!y) return reply(y.error());
    if (hasChild(label.value())) moveWebview_impl(label.value(), x.value(), y.value());
    return reply(Json(nullptr));
  }
  if (command == "webview_set_size") {
    auto width = numberArg(args, "width", command);
    if (!width) return reply(width.error());
    auto height = numberArg(args, "height", command);
    if (!height) return reply(height.error());
    if (hasChild(label.value()))
      resizeWebview_impl(label.value(), std::max(1.0, width.value()), std::max(1.0, height.value()));
    return reply(Json(nullptr));
  }
  // Reached only by a name in the operation list that has no branch above.
  reply(Error{notFoundMessage(command)});
}

// NaN gives 0, 2.5 gives 3, and 1e9 or infinity gives 32767.
int toPixels(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::lround(std::clamp(value, -kMaxPixels, kMaxPixels)));
}

}  // namespace morel
