// The GTK 3 + WebKitGTK shell: one window whose content is the interface's web view, with
// child web views laid over it in a GtkFixed.
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "../core/shell.hpp"
#include "bridge_script.hpp"
#include "gtk_ptr.hpp"
#include "gtk_scheme.hpp"
#include "platform.hpp"

namespace morel {
namespace gtk {
namespace {

constexpr int kFatalStatus = 101;
// The system this shell runs on, as the interface names it to the owner ("a native … app").
constexpr const char* kPlatformName = "Linux";
// The isolated script world for the host's own scripts in a previewed page, so the page's
// globals cannot stand in for ours.
constexpr const char* kPreviewWorld = "morel-preview";

// Runs in the preview world. The overlay script (when it has run) defines
// `__morelMeasurePage` there: the document's size measured with the overlay's own box hidden,
// which would otherwise hold the reported size at its largest ever. Before the overlay
// arrives the page is measured as it is.
constexpr const char* kMeasureScript = R"js((() => {
  const d = document.documentElement, b = document.body;
  if (!d || !b) return null;
  const size = typeof window.__morelMeasurePage === "function" ? window.__morelMeasurePage() : {
    width: Math.max(d.scrollWidth, b.scrollWidth, d.clientWidth, 1),
    height: Math.max(d.scrollHeight, b.scrollHeight, d.clientHeight, 1),
  };
  return JSON.stringify({
    scrollTop: window.scrollY || 0,
    scrollLeft: window.scrollX || 0,
    docWidth: size.width,
    docHeight: size.height,
    viewportWidth: window.innerWidth,
    viewportHeight: window.innerHeight,
  });
})())js";

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string uriScheme(const char* uri) {
  StringPtr scheme(uri ? g_uri_parse_scheme(uri) : nullptr);
  return scheme ? std::string(scheme.get()) : std::string();
}

// Start-up environment. Each variable here keeps Mesa's GL from being set up in the host before
// the first web process is launched, for a path the host never uses (that set-up is the host's
// largest single cost at start, and the web process waits for it).
namespace startup {

// With compositing off (renderWithoutGL) no frame ever travels as a DMA-BUF, yet WebKit's
// DMA-BUF renderer still opens an EGL display in the host to probe buffer formats before it
// launches the network and web processes: measured 150-250 ms earlier web process launch
// without it. Stays set for the whole run, since every later web process is launched the same
// way. Remove together with renderWithoutGL once hardware GL can be assumed.
constexpr const char* kNoDmabufRenderer = "WEBKIT_DISABLE_DMABUF_RENDERER";

// GDK probes GLX visuals while it opens the display; nothing in the host draws with GDK's GL
// (the web views paint through cairo when compositing is off). Needed only while gtk_init runs.
constexpr const char* kNoGdkGL = "GDK_GL";

// WebKit hands every web process the DRM render node for GPU buffers (WebGL in a preview; no
// other buffer exists with compositing off). Unless this variable names one, it finds the node
// by initialising EGL in the host while it launches the first web process: Mesa and LLVM
// loaded and set up on the critical path, about 80 ms of CPU here. We name the first render
// node ourselves. With none (no GPU, as under Xvfb on a VM) the name is the node there would
// be: WebKit opens it only when a page asks for GPU buffers, and then falls back as it does when
// it finds no node (WebGL still draws). Drop when WebKit looks the node up without EGL.
constexpr const char* kRenderNode = "WEBKIT_WEB_RENDER_DEVICE_FILE";

std::string firstRenderNode() {
  constexpr int kFirst = 128, kCount = 64;  // the kernel numbers render nodes from 128
  for (int n = kFirst; n < kFirst + kCount; ++n) {
    std::string node = "/dev/dri/renderD" + std::to_string(n);
    if (g_file_test(node.c_str(), G_FILE_TEST_EXISTS)) return node;
  }
  return "/dev/dri/renderD" + std::to_string(kFirst);
}

bool dmabufOffByUs = false;
bool renderNodeByUs = false;

// A value the user set wins over ours, so either path can still be switched back on.
void prepare() {
  dmabufOffByUs = g_getenv(kNoDmabufRenderer) == nullptr;
  if (dmabufOffByUs) g_setenv(kNoDmabufRenderer, "1", TRUE);
  renderNodeByUs = g_getenv(kRenderNode) == nullptr;
  if (renderNodeByUs) g_setenv(kRenderNode, firstRenderNode().c_str(), TRUE);
}

// Runs gtk_init with GDK's GL probe off unless the user asked for something else, and leaves
// no trace in the environment that later processes inherit.
bool initGtk(int* argc, char*** argv) {
  const bool ours = g_getenv(kNoGdkGL) == nullptr;
  if (ours) g_setenv(kNoGdkGL, "disable", TRUE);
  const bool opened = gtk_init_check(argc, argv);
  if (ours) g_unsetenv(kNoGdkGL);
  return opened;
}

// What the user's browser or mail program must not inherit from us.
void forgetFor(GAppLaunchContext* launch) {
  if (dmabufOffByUs) g_app_launch_context_unsetenv(launch, kNoDmabufRenderer);
  if (renderNodeByUs) g_app_launch_context_unsetenv(launch, kRenderNode);
}

}  // namespace startup

// Links meant for a new browsing context, mailto: links and links that leave the interface
// go to the user's browser or mail program. Nothing else is ever handed to the desktop.
void openExternally(GtkWidget* window, const char* uri) {
  std::string scheme = uriScheme(uri);
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return;
  // What gtk_show_uri_on_window does, with a launch context that drops our start-up variables.
  ObjectPtr<GdkAppLaunchContext> launch =
      adopt(gdk_display_get_app_launch_context(gtk_widget_get_display(window)));
  gdk_app_launch_context_set_screen(launch.get(), gtk_widget_get_screen(window));
  gdk_app_launch_context_set_timestamp(launch.get(), GDK_CURRENT_TIME);
  startup::forgetFor(G_APP_LAUNCH_CONTEXT(launch.get()));
  GError* error = nullptr;
  g_app_info_launch_default_for_uri(uri, G_APP_LAUNCH_CONTEXT(launch.get()), &error);
  ErrorPtr owned(error);  // no handler installed: nothing more to do
}

// The owner's own visits to their pages must never count as visitors' activity: a page shown
// in a preview may carry the tracker, which posts to the backend's events table. WebKit
// content rules stop those requests inside the network process, whatever API the page uses
// (fetch, XMLHttpRequest, sendBeacon, <img>). The host does not know the backend's address,
// and a preview never needs to post events anywhere, so the rule matches the path on any host.
namespace noEventsFilter {

constexpr const char* kIdentifier = "morel-preview-no-events";

// WebKit's url-filter is its own small regular-expression subset: no alternation and no
// counted repeats. "The path is exactly /rest/v1/events" is therefore two rules, the path at
// the end of the address and the path followed by a query. Fragments never reach the network.
// Matching is case-insensitive by default, which only blocks more.
constexpr const char* kRules = R"json([
  {"trigger": {"url-filter": "^[a-z]+://[^/?#]*/rest/v1/events$"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^[a-z]+://[^/?#]*/rest/v1/events[?]"}, "action": {"type": "block"}}
])json";

struct FilterUnref {
  void operator()(WebKitUserContentFilter* filter) const {
    if (filter) webkit_user_content_filter_unref(filter);
  }
};
using FilterPtr = std::unique_ptr<WebKitUserContentFilter, FilterUnref>;

}  // namespace noEventsFilter

// What a previewed page may ask of the desktop and WebKit would grant by default: taking the
// whole screen, a print dialog, a file chooser over the owner's files. A preview is a picture
// of the page inside the interface; none of these belongs to it.
namespace previewRequests {

// Handling the signal only keeps the window as it is: the page would still lay itself out as if
// it were fullscreen inside the preview. Without the API its request fails as the page's own.
gboolean refuseFullscreen(WebKitWebView*, gpointer) { return TRUE; }

gboolean refusePrint(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

gboolean refuseFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
  webkit_file_chooser_request_cancel(request);
  return TRUE;
}

void refuseAll(GtkWidget* view) {
  webkit_settings_set_enable_fullscreen(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), FALSE);
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(refuseFullscreen), nullptr);
  g_signal_connect(view, "print", G_CALLBACK(refusePrint), nullptr);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(refuseFileChooser), nullptr);
}

}  // namespace previewRequests

// Settings that keep the web processes small; the interface is one long-lived page.
void tuneContext(WebKitWebContext* context) {
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

// Accelerated compositing makes each web process set up OpenGL. Without a GPU that is Mesa's
// software rasteriser, which compiles its shaders at start and measured about 110 MiB more
// PSS for the interface alone with no visible gain for a mostly static page. Revisit when
// hardware GL can be assumed, or when the interface starts animating heavily.
void renderWithoutGL(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// How long a new preview may take to reach its page before the interface is told it exists
// anyway; a server that never answers must not hold the interface's preview calls for ever.
constexpr guint kCreateWaitSeconds = 10;

struct Child {
  std::string label;
  unsigned serial = 0;        // tells this child from a later one under the same label
  GtkWidget* view = nullptr;  // owned by the GtkFixed
  Reply created;              // the creation's answer, until the page commits or fails
  guint createWait = 0;       // the timer that answers it at the latest
  bool loaded = false;
  std::string waitingUrl;  // the page to load once the content rules are compiled
  bool onStartingSpare = false;  // its view is a spare whose blank page is still coming in
  std::deque<std::string> pending;  // preview scripts waiting for the page to finish loading
};

class GtkShell final : public Shell {
 public:
  GtkShell(AppContext context, LaunchOptions options)
      : Shell(std::move(context)), options_(options) {}

  bool start() {
    const HostConfig& config = this->context().config;
    StringPtr dataDir(g_build_filename(g_get_user_data_dir(), config.identifier.c_str(), nullptr));
    StringPtr cacheDir(g_build_filename(g_get_user_cache_dir(), config.identifier.c_str(), nullptr));
    ObjectPtr<WebKitWebsiteDataManager> data = adopt(webkit_website_data_manager_new(
        "base-data-directory", dataDir.get(), "base-cache-directory", cacheDir.get(), nullptr));
    webContext_ = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
    tuneContext(webContext_.get());
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(webContext_.get(), TRUE);
      g_signal_connect(webContext_.get(), "automation-started", G_CALLBACK(onAutomationStarted), this);
    }
    // A stranger's page never writes files to the user's disk.
    g_signal_connect(webContext_.get(), "download-started", G_CALLBACK(onDownload), this);
    scheme_.config = &config;
    scheme_.assets = this->context().assets;
    registerAssetScheme(webContext_.get(), &scheme_);

    cacheDir_ = cacheDir.get();
    createWindow(config.window);
    createInterfaceView(config);
    scheme_.interfaceView = WEBKIT_WEB_VIEW(mainView_);

    gtk_container_add(GTK_CONTAINER(overlay_), mainView_);
    // Loading before the window is shown lets the web process start while GTK maps the window.
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(mainView_), config.startUrl().c_str());
    if (config.window.visible) gtk_widget_show_all(window_);
    if (config.window.focused) gtk_widget_grab_focus(mainView_);
    return true;
  }

  int exitStatus() const { return exitStatus_; }

 protected:
  std::vector<WebviewInfo> childWebviews_impl() const override {
    std::vector<WebviewInfo> out;
    for (const auto& child : children_) out.push_back({child->label, windowLabel()});
    return out;
  }

  void createWebview_impl(const ChildWebviewSpec& spec, const Reply& done) override {
    preparePreviews();
    auto child = std::make_unique<Child>();
    child->label = spec.label;
    child->serial = ++lastSerial_;
    // A page that cannot be reached is reported to the interface as a failed creation, so
    // it shows its own explanation instead of the engine's error page.
    child->created = done;
    child->createWait = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, kCreateWaitSeconds, onCreateWaitOver,
                                                   new ChildRef{this, child->serial}, ChildRef::release);
    ObjectPtr<GtkWidget> view = takePreviewView(&child->onStartingSpare);
    child->view = view.get();
    g_signal_connect(child->view, "decide-policy", G_CALLBACK(onChildPolicy), child.get());
    g_signal_connect(child->view, "create", G_CALLBACK(onChildCreate), child.get());
    place(child->view, spec.rect, true);
    gtk_widget_show(child->view);
    if (spec.focus) gtk_widget_grab_focus(child->view);
    child->waitingUrl = spec.url;
    children_.push_back(std::move(child));
    loadWhenPossible(children_.back().get());
  }

  void closeWebview_impl(const std::string& label) override {
    for (auto it = children_.begin(); it != children_.end(); ++it) {
      if ((*it)->label != label) continue;
      destroy(it);
      return;
    }
  }

  void moveWebview_impl(const std::string& label, double x, double y) override {
    if (Child* child = find(label))
      gtk_fixed_move(GTK_FIXED(fixed_), child->view, toPixels(x), toPixels(y));
  }

  void resizeWebview_impl(const std::string& label, double width, double height) override {
    if (Child* child = find(label))
      gtk_widget_set_size_request(child->view, toPixels(width), toPixels(height));
  }

  void interfaceReady_impl(const Json& args) override {
    preparePreviews();
    if (!options_.printReady || readyPrinted_) return;
    readyPrinted_ = true;
    double pageAt = args.is_object() && args.contains("at") && args["at"].is_number() ? args["at"].get<double>() : 0;
    std::printf("interface-ready page_ms=%.3f host_ms=%.3f\n", pageAt, g_get_real_time() / 1000.0);
    std::fflush(stdout);
  }

  // PreviewPort
  void evalInPreview(std::string script) override {
    Child* child = find(std::string(kPreviewLabel));
    if (!child) return;
    if (!child->loaded) {
      child->pending.push_back(std::move(script));
      return;
    }
    evaluate(child->view, script);
  }

  void measurePreview(std::function<void(Result<PageMetrics>)> done) override {
    Child* child = find(std::string(kPreviewLabel));
    if (!child || !child->loaded) {
      done(Error{std::string(kPreviewMetricsUnavailable)});
      return;
    }
    auto* callback = new std::function<void(Result<PageMetrics>)>(std::move(done));
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(child->view), kMeasureScript, -1, kPreviewWorld,
                                        nullptr, nullptr, onMeasured, callback);
  }

  void scrollPreview(double scrollTop) override {
    Child* child = find(std::string(kPreviewLabel));
    if (!child || !child->loaded) return;
    evaluate(child->view, "window.scrollTo(window.scrollX, " + Json(scrollTop).dump() + ");");
  }

 private:
  const std::string& windowLabel() const { return this->context().config.window.label; }

  // What a timer or a signal of one child holds: the child may be gone, or replaced under its
  // label, by the time it fires.
  struct ChildRef {
    GtkShell* shell;
    unsigned serial;
    static void release(gpointer ref) { delete static_cast<ChildRef*>(ref); }
  };

  Child* findSerial(unsigned serial) {
    for (auto& child : children_)
      if (child->serial == serial) return child.get();
    return nullptr;
  }

  static void answerCreation(Child* child, Result<Json> result) {
    if (child->createWait) g_source_remove(child->createWait);
    child->createWait = 0;
    Reply done = std::move(child->created);
    child->created = nullptr;
    if (done) done(std::move(result));
  }

  void destroy(std::vector<std::unique_ptr<Child>>::iterator it) {
    Child* child = it->get();
    if (child->created) answerCreation(child, Error{"the preview was closed before its page loaded"});
    g_signal_handlers_disconnect_by_data(child->view, child);
    g_signal_handlers_disconnect_by_func(child->view, reinterpret_cast<gpointer>(onSpareLoad), this);
    g_signal_handlers_disconnect_matched(child->view, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(onChildLoadFailed), nullptr);
    gtk_widget_destroy(child->view);
    children_.erase(it);
    // Not from inside the caller's signal or command: the spare is made once that has returned.
    g_idle_add(onPrepareSpare, this);
  }

  // A preview's web view as the previews' own content manager makes it: content rules only, no
  // script message handler, so the page gets no bridge. Owned by the caller (sunk).
  ObjectPtr<GtkWidget> newPreviewView() {
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webContext_.get(),
                                              "user-content-manager", previewContent_.get(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    renderWithoutGL(settings);
    previewRequests::refuseAll(view);
    return adopt(GTK_WIDGET(g_object_ref_sink(view)));
  }

  // The owner who has looked at a page is likely to open a preview again (another view, another
  // site). Once a preview closes, a spare view starts its web process on about:blank (no site
  // is visited, nothing is sent anywhere), so the next preview's page starts loading in a process
  // that is already up instead of waiting for one to launch. At most one spare waits.
  static gboolean onPrepareSpare(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (!shell->spare_) {
      shell->spare_ = shell->newPreviewView();
      shell->spareLoaded_ = false;
      g_signal_connect(shell->spare_.get(), "load-changed", G_CALLBACK(onSpareLoad), shell);
      webkit_web_view_load_uri(WEBKIT_WEB_VIEW(shell->spare_.get()), "about:blank");
    }
    return G_SOURCE_REMOVE;
  }

  static void onSpareLoad(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* shell = static_cast<GtkShell*>(self);
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(onSpareLoad), self);
    if (shell->spare_.get() == GTK_WIDGET(view)) {
      shell->spareLoaded_ = true;
      return;
    }
    for (auto& child : shell->children_)
      if (child->view == GTK_WIDGET(view)) {
        child->onStartingSpare = false;
        shell->loadWhenPossible(child.get());
      }
  }

  // The spare if there is one, else a new view. A spare still starting is taken all the same
  // (a second process launched beside it would only slow both): `starting` says its preview's
  // page waits for the blank one to finish, so that none of the blank page's load signals can
  // reach the preview's handlers.
  ObjectPtr<GtkWidget> takePreviewView(bool* starting) {
    *starting = spare_ && !spareLoaded_;
    if (!spare_) return newPreviewView();
    return std::move(spare_);
  }

  // Loads the child's page once nothing holds it back: the content rules (never unfiltered) and
  // a spare's blank page. Its load signals are connected only now, for the same reason.
  void loadWhenPossible(Child* child) {
    if (child->waitingUrl.empty() || !previewRulesReady_ || child->onStartingSpare) return;
    g_signal_connect(child->view, "load-changed", G_CALLBACK(onChildLoad), child);
    g_signal_connect_data(child->view, "load-failed", G_CALLBACK(onChildLoadFailed), new ChildRef{this, child->serial},
                          [](gpointer ref, GClosure*) { ChildRef::release(ref); }, GConnectFlags(0));
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(child->view), child->waitingUrl.c_str());
    child->waitingUrl.clear();
  }

  static gboolean onCreateWaitOver(gpointer data) {
    auto* ref = static_cast<ChildRef*>(data);
    if (Child* child = ref->shell->findSerial(ref->serial)) {
      child->createWait = 0;  // this very source ends as we return
      if (child->created) {
        Reply done = std::move(child->created);
        child->created = nullptr;
        done(Json(nullptr));
      }
    }
    return G_SOURCE_REMOVE;
  }

  static gboolean onChildLoadFailed(WebKitWebView*, WebKitLoadEvent, const char*, GError* error, gpointer data) {
    auto* ref = static_cast<ChildRef*>(data);
    Child* child = ref->shell->findSerial(ref->serial);
    // A load replaced by another one (a redirect, a new navigation) is not a failure.
    if (!child || !child->created || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
      return FALSE;
    answerCreation(child, Error{error && error->message && *error->message ? error->message : "Preview failed to load"});
    // Not from inside the view's own signal: the view is destroyed once it has returned.
    g_idle_add(onRemoveFailedChild, new ChildRef{ref->shell, ref->serial});
    return TRUE;
  }

  static gboolean onRemoveFailedChild(gpointer data) {
    std::unique_ptr<ChildRef> ref(static_cast<ChildRef*>(data));
    auto& children = ref->shell->children_;
    for (auto it = children.begin(); it != children.end(); ++it)
      if ((*it)->serial == ref->serial) {
        ref->shell->destroy(it);
        break;
      }
    return G_SOURCE_REMOVE;
  }

  Child* find(const std::string& label) {
    for (auto& child : children_)
      if (child->label == label) return child.get();
    return nullptr;
  }

  void place(GtkWidget* view, const Rect& rect, bool first) {
    gtk_widget_set_size_request(view, toPixels(rect.width), toPixels(rect.height));
    if (first) gtk_fixed_put(GTK_FIXED(fixed_), view, toPixels(rect.x), toPixels(rect.y));
  }

  static void evaluate(GtkWidget* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, kPreviewWorld, nullptr,
                                        nullptr, onEvaluated, nullptr);
  }

  // What every preview needs, made once the interface shows its first screen (or when a preview
  // is asked for first): compiling it is not part of the start.
  void preparePreviews() {
    if (!previewContent_) compilePreviewRules();
  }

  // Compiles the previews' content rules into the cache folder (a few milliseconds, off the
  // main thread).
  void compilePreviewRules() {
    previewContent_ = adopt(webkit_user_content_manager_new());
    StringPtr folder(g_build_filename(cacheDir_.c_str(), "content-rules", nullptr));
    filterStore_ = adopt(webkit_user_content_filter_store_new(folder.get()));
    GBytes* rules = g_bytes_new_static(noEventsFilter::kRules, std::strlen(noEventsFilter::kRules));
    webkit_user_content_filter_store_save(filterStore_.get(), noEventsFilter::kIdentifier, rules, nullptr,
                                          onPreviewRulesCompiled, this);
    g_bytes_unref(rules);
  }

  static void onPreviewRulesCompiled(GObject* store, GAsyncResult* result, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    GError* error = nullptr;
    noEventsFilter::FilterPtr filter(
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error));
    ErrorPtr owned(error);
    if (!filter) {
      // Fail closed: a preview that could report the owner's visits stays blank.
      std::fprintf(stderr, "morel: previews stay blank: their content rules did not compile (%s)\n",
                   error ? error->message : "unknown error");
      return;
    }
    webkit_user_content_manager_add_filter(shell->previewContent_.get(), filter.get());
    shell->previewRulesReady_ = true;
    for (auto& child : shell->children_) shell->loadWhenPossible(child.get());
  }

  void createWindow(const WindowSettings& settings) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), settings.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), settings.width, settings.height);
    GdkGeometry geometry{};
    geometry.min_width = settings.minWidth;
    geometry.min_height = settings.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window_), settings.resizable);
    g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    overlay_ = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(window_), overlay_);
    fixed_ = gtk_fixed_new();
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), fixed_);
    // Without pass-through the empty parts of the layer swallow clicks meant for the interface.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), fixed_, TRUE);
  }

  void createInterfaceView(const HostConfig& config) {
    ObjectPtr<WebKitUserContentManager> content = adopt(webkit_user_content_manager_new());
    g_signal_connect(content.get(), "script-message-with-reply-received::morel", G_CALLBACK(onMessage), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "morel", nullptr);
    std::string source = replaceAll(kBridgeScript, "@TOKEN@", token());
    source = replaceAll(source, "@WINDOW@", config.window.label);
    source = replaceAll(source, "@WEBVIEW@", config.window.label);
    source = replaceAll(source, "@PLATFORM@", kPlatformName);
    const std::string allow = config.origin() + "/*";
    const char* allowList[] = {allow.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList,
                                                      nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);

    ObjectPtr<WebKitSettings> settings = adopt(webkit_settings_new());
    webkit_settings_set_javascript_can_access_clipboard(settings.get(), TRUE);
    webkit_settings_set_enable_developer_extras(settings.get(), options_.automation);
    renderWithoutGL(settings.get());

    mainView_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webContext_.get(),
                                        "user-content-manager", content.get(), "settings", settings.get(),
                                        "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
                                        nullptr));
    g_signal_connect(mainView_, "decide-policy", G_CALLBACK(onInterfacePolicy), this);
    g_signal_connect(mainView_, "create", G_CALLBACK(onInterfaceCreate), this);
    g_signal_connect(mainView_, "web-process-terminated", G_CALLBACK(onInterfaceCrashed), this);
    if (options_.automation) g_signal_connect(mainView_, "close", G_CALLBACK(onInterfaceClose), this);
  }

  bool isInterfaceAddress(const char* uri) const {
    const std::string origin = this->context().config.origin() + "/";
    return uri && g_str_has_prefix(uri, origin.c_str());
  }

  // --- signal handlers -------------------------------------------------------------------

  static gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    StringPtr text(jsc_value_to_json(value, 0));
    Json message = Json::parse(text ? text.get() : "null", nullptr, false);
    // Both are needed after this handler returns when the answer comes later.
    auto held = std::shared_ptr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply),
                                                          webkit_script_message_reply_unref);
    auto context = retain(jsc_value_get_context(value));
    auto jsContext = std::shared_ptr<JSCContext>(context.release(), GObjectUnref{});
    shell->handleMessage(shell->windowLabel(), message, [held, jsContext](Result<Json> result) {
      std::string json = replyEnvelope(result).dump();
      ObjectPtr<JSCValue> answer = adopt(jsc_value_new_from_json(jsContext.get(), json.c_str()));
      webkit_script_message_reply_return_value(held.get(), answer.get());
    });
    return TRUE;
  }

  static gboolean onInterfacePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && shell->isInterfaceAddress(uri)) return FALSE;
    // Only what the user chose leaves for the desktop: a link they clicked, a new window, mailto:.
    const bool userChose = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uriScheme(uri) == "mailto" ||
                           webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (userChose) openExternally(shell->window_, uri);
    // Everything else stays out: script navigations, form posts, refreshes, redirects, a file
    // dropped on the window. A page of another address loaded here would get the interface's
    // private scheme (and, in the top frame, its storage). This 4.1 API cannot tell the top frame
    // from a subframe at this point, so frames are held to the same rule; the interface shows
    // customers' pages in child web views, never in frames, when it runs in the host.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* onInterfaceCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    openExternally(shell->window_, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    return nullptr;
  }

  static void onInterfaceCrashed(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    std::fprintf(stderr, "morel: the interface's web process ended (reason %d)\n", static_cast<int>(reason));
    shell->exitStatus_ = kFatalStatus;
    gtk_main_quit();
  }

  static void onInterfaceClose(WebKitWebView*, gpointer self) {
    gtk_widget_destroy(static_cast<GtkShell*>(self)->window_);
  }

  static void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->context().config.productName.c_str());
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationCreateView), shell);
  }

  static WebKitWebView* onAutomationCreateView(WebKitAutomationSession*, gpointer self) {
    return WEBKIT_WEB_VIEW(static_cast<GtkShell*>(self)->mainView_);
  }

  static gboolean onChildPolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);  // a preview never opens windows
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // What the preview cannot show is dropped rather than downloaded.
      if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
        return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string scheme = uriScheme(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    if (scheme == "http" || scheme == "https" || scheme == "about" || scheme == "data" || scheme == "blob")
      return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void onDownload(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    if (webkit_download_get_web_view(download) != WEBKIT_WEB_VIEW(static_cast<GtkShell*>(self)->mainView_))
      webkit_download_cancel(download);
  }

  static GtkWidget* onChildCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void onChildLoad(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* child = static_cast<Child*>(data);
    if (event == WEBKIT_LOAD_COMMITTED && child->created) {
      answerCreation(child, Json(nullptr));
    } else if (event == WEBKIT_LOAD_STARTED) {
      child->loaded = false;
    } else if (event == WEBKIT_LOAD_FINISHED) {
      child->loaded = true;
      // Issued back to back, evaluations complete in the order they were issued.
      while (!child->pending.empty()) {
        evaluate(GTK_WIDGET(view), child->pending.front());
        child->pending.pop_front();
      }
    }
  }

  static void onEvaluated(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    ObjectPtr<JSCValue> value = adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error));
    ErrorPtr owned(error);  // a failing overlay script is the page's business, not the host's
  }

  static void onMeasured(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void(Result<PageMetrics>)>> done(
        static_cast<std::function<void(Result<PageMetrics>)>*>(data));
    GError* error = nullptr;
    ObjectPtr<JSCValue> value = adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error));
    ErrorPtr owned(error);
    if (!value || !jsc_value_is_string(value.get())) {
      (*done)(Error{std::string(kPreviewMetricsUnavailable)});
      return;
    }
    StringPtr text(jsc_value_to_string(value.get()));
    Json raw = Json::parse(text.get(), nullptr, false);
    PageMetrics metrics;
    double* fields[] = {&metrics.scrollTop,     &metrics.scrollLeft,    &metrics.docWidth,
                        &metrics.docHeight,     &metrics.viewportWidth, &metrics.viewportHeight};
    const char* names[] = {"scrollTop", "scrollLeft", "docWidth", "docHeight", "viewportWidth", "viewportHeight"};
    for (int i = 0; i < 6; ++i) {
      if (!raw.is_object() || !raw.contains(names[i]) || !raw[names[i]].is_number()) {
        (*done)(Error{std::string(kPreviewMetricsUnavailable)});
        return;
      }
      *fields[i] = raw[names[i]].get<double>();
    }
    metrics.ready = true;
    (*done)(metrics);
  }

  LaunchOptions options_;
  ObjectPtr<WebKitWebContext> webContext_;
  ObjectPtr<WebKitUserContentFilterStore> filterStore_;
  ObjectPtr<WebKitUserContentManager> previewContent_;  // shared by every child web view
  std::string cacheDir_;
  ObjectPtr<GtkWidget> spare_;  // a preview's view made ahead, see onPrepareSpare
  bool spareLoaded_ = false;
  bool previewRulesReady_ = false;
  SchemeAccess scheme_;
  GtkWidget* window_ = nullptr;  // widgets are owned by their containers
  GtkWidget* overlay_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* mainView_ = nullptr;
  std::vector<std::unique_ptr<Child>> children_;
  unsigned lastSerial_ = 0;
  int exitStatus_ = 0;
  bool readyPrinted_ = false;
};

}  // namespace
}  // namespace gtk

int runPlatform(AppContext context, const LaunchOptions& options, int argc, char** argv) {
  gtk::startup::prepare();
  if (!gtk::startup::initGtk(&argc, &argv)) {
    std::fprintf(stderr, "morel: an error occurred while running the application: cannot open the display\n");
    return gtk::kFatalStatus;
  }
  if (options.automation) prctl(PR_SET_PDEATHSIG, SIGTERM);  // die with the driver that started us
  gtk::GtkShell shell(std::move(context), options);
  if (!shell.start()) return gtk::kFatalStatus;
  gtk_main();
  return shell.exitStatus();
}

}  // namespace morel
