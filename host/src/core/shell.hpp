#pragma once
// The platform shell's portable half: routes bridge messages, applies the rules for child
// web views (grants, labels, addresses) and leaves the drawing to a platform subclass that
// fills in the protected `*_impl` methods.
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "config.hpp"

namespace morel {

struct WebviewInfo {
  std::string label;
  std::string windowLabel;
};

struct Rect {
  double x = 0, y = 0, width = 1, height = 1;
};

struct ChildWebviewSpec {
  std::string label;
  std::string url;
  Rect rect;
  bool focus = false;
};

// The page-facing envelope: {ok: true, value} or {ok: false, error}.
Json replyEnvelope(const Result<Json>& result);

// True for an absolute http(s) address with a host; the only pages a child may show.
bool isWebAddress(std::string_view url);

// X11 positions and sizes are 16-bit, so no pixel value outside this range means anything.
inline constexpr double kMaxPixels = 32767;

// A bridge number (any finite double) as whole pixels for GTK: held to ±kMaxPixels first, so
// the conversion to int is always defined, then rounded half away from zero (-1.5 is -2).
int toPixels(double value);

class Shell : public PreviewPort {
 public:
  explicit Shell(AppContext context);
  ~Shell() override = default;

  // One message {token, command, args} from the page of window `windowLabel`. A message
  // without the session token (a page that is not the interface) is refused.
  void handleMessage(const std::string& windowLabel, const Json& message, const Reply& reply);

  const AppContext& context() const { return context_; }
  const std::string& token() const { return token_; }

 protected:
  virtual std::vector<WebviewInfo> childWebviews_impl() const = 0;
  // Answers `done` once the child shows its page (null) or could not load it (the reason);
  // a child whose page failed is gone by the time the answer is given.
  virtual void createWebview_impl(const ChildWebviewSpec& spec, const Reply& done) = 0;
  virtual void closeWebview_impl(const std::string& label) = 0;
  virtual void moveWebview_impl(const std::string& label, double x, double y) = 0;
  virtual void resizeWebview_impl(const std::string& label, double width, double height) = 0;
  // The interface's first script reports that it runs (start-up measurement).
  virtual void interfaceReady_impl(const Json& /*args*/) {}

 private:
  void handleShellOperation(const std::string& command, const Json& args, const Reply& reply);
  bool hasChild(const std::string& label) const;

  AppContext context_;
  std::string token_;
};

}  // namespace morel
