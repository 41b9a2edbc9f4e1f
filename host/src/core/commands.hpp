#pragma once
// The host's own commands. Portable: the platform shell supplies the preview through
// `PreviewPort`, so argument checks and answers are tested without a display.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.hpp"

namespace morel {

using Json = nlohmann::ordered_json;  // keeps answers in the order they are built
using Reply = std::function<void(Result<Json>)>;

inline constexpr std::string_view kPreviewLabel = "morel-page-preview";
inline constexpr std::string_view kPreviewMetricsUnavailable =
    "Preview metrics are unavailable from the host";

struct PageMetrics {
  double scrollTop = 0, scrollLeft = 0, docWidth = 1, docHeight = 1, viewportWidth = 0,
         viewportHeight = 0;
  bool ready = true;
};

Json toJson(const PageMetrics& metrics);

// What the commands need of the child web view labelled `kPreviewLabel`.
class PreviewPort {
 public:
  virtual ~PreviewPort() = default;
  // Runs `script` in the preview's page once it has loaded, in the order received.
  // Nothing happens when no preview exists.
  virtual void evalInPreview(std::string script) = 0;
  // Measures the preview's page; fails when there is no preview or it has not loaded yet.
  virtual void measurePreview(std::function<void(Result<PageMetrics>)> done) = 0;
  virtual void scrollPreview(double scrollTop) = 0;
};

enum class Dispatch { handled, notFound };

// Answers `preview_eval`, `preview_sync_scroll` and `preview_get_page_state` through `reply`
// (possibly later, for the page state). Names compare exactly. Any other name is not
// handled and `reply` is not called.
Dispatch dispatchCommand(std::string_view command, const Json& args, PreviewPort& preview,
                         const Reply& reply);

// Argument readers shared with the shell's own operations. The error names the argument
// and the command.
Result<std::string> stringArg(const Json& args, std::string_view name, std::string_view command);
Result<double> numberArg(const Json& args, std::string_view name, std::string_view command);

std::string notFoundMessage(std::string_view command);

}  // namespace morel
