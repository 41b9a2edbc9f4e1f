/*
 * Implements the preview commands and the argument readers they share with the shell.
 * dispatchCommand matches a command name, validates its arguments with stringArg or numberArg,
 * hands the work to the PreviewPort and answers through reply once for a handled command; a
 * validation failure is answered as an Error value, never thrown. Every argument error is built by
 * argError, so each message names both the argument and the command.
 */
#include "commands.hpp"

#include <cmath>

namespace morel {

Json toJson(const PageMetrics& m) {
  // Key order is part of the answer's form.
  Json out = Json::object();
  out["scrollTop"] = m.scrollTop;
  out["scrollLeft"] = m.scrollLeft;
  out["docWidth"] = m.docWidth;
  out["docHeight"] = m.docHeight;
  out["viewportWidth"] = m.viewportWidth;
  out["viewportHeight"] = m.viewportHeight;
  out["ready"] = m.ready;
  return out;
}

namespace {

// Example: ("x", "webview_create", "missing required argument") gives "invalid argument `x` of
// command `webview_create`: missing required argument".
std::string argError(std::string_view name, std::string_view command, std::string_view why) {
  return "invalid argument `" + std::string(name) + "` of command `" + std::string(command) +
         "`: " + std::string(why);
}

// Used only in type-mismatch messages; whatever is not one of the earlier kinds is reported as an
// object.
std::string_view typeName(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  if (value.is_string()) return "a string";
  if (value.is_array()) return "an array";
  return "an object";
}

// When args is not an object (an array, say), every argument reads as missing.
const Json* findArg(const Json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(name));
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::string notFoundMessage(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

Result<std::string> stringArg(const Json& args, std::string_view name, std::string_view command) {
  const Json* value = findArg(args, name);
  if (!value) return Error{argError(name, command, "missing required argument")};
  if (!value->is_string())
    return Error{argError(name, command, "expected a string, got " + std::string(typeName(*value)))};
  return value->get<std::string>();
}

Result<double> numberArg(const Json& args, std::string_view name, std::string_view command) {
  const Json* value = findArg(args, name);
  if (!value) return Error{argError(name, command, "missing required argument")};
  if (!value->is_number())
    return Error{argError(name, command, "expected a number, got " + std::string(typeName(*value)))};
  // Integers are read as doubles too; the finiteness check means callers only ever receive finite
  // values.
  double number = value->get<double>();
  if (!std::isfinite(number)) return Error{argError(name, command, "expected a finite number")};
  return number;
}

Dispatch dispatchCommand(std::string_view command, const Json& args, PreviewPort& preview,
                         const Reply& reply) {
  if (command == "preview_eval") {
    auto script = stringArg(args, "script", command);
    if (!script) {
      reply(script.error());
      return Dispatch::handled;
    }
    // An empty script is still answered with null, but never reaches the preview.
    if (!script.value().empty()) preview.evalInPreview(std::move(script.value()));
    reply(Json(nullptr));
    return Dispatch::handled;
  }
  if (command == "preview_sync_scroll") {
    auto top = numberArg(args, "scrollTop", command);
    if (!top) {
      reply(top.error());
      return Dispatch::handled;
    }
    preview.scrollPreview(top.value());
    reply(Json(nullptr));
    return Dispatch::handled;
  }
  if (command == "preview_get_page_state") {
    // The reply is captured by copy because the measurement may finish after dispatchCommand has
    // returned; any failure is reported with the single fixed message.
    preview.measurePreview([reply](Result<PageMetrics> metrics) {
      if (metrics) reply(toJson(metrics.value()));
      else reply(Error{std::string(kPreviewMetricsUnavailable)});
    });
    return Dispatch::handled;
  }
  // Reply stays uncalled here so the caller can answer with its own not-found message.
  return Dispatch::notFound;
}

}  // namespace morel
