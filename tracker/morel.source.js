/*
 * Morel tracker. Site owners add it to every page with one script tag; in each visitor's
 * browser it records clicks, pointer moves, pointer rest ("hover") and scroll depth and posts
 * them in small batches to the backend's `events` table.
 *
 * It runs on other people's pages, so it stays small and harmless: one function scope, no
 * global names, no cookies or storage, no visitor identifier, passive listeners only, and the
 * backend's answer is never read. Nothing in it can throw into the page: the only calls that
 * may fail (reading the tag at start, wrapping a `history` method the page may have locked,
 * and `fetch`, which a page can replace) sit inside try/catch, and everything else only reads
 * numbers from the document.
 *
 * The build fills in the two defaults below for the published copy (the ingest key there may
 * only add real events) and empties them for the served copy, which then needs `data-api-url`
 * and `data-api-key` on its tag. Its size is a feature (see bench/tracker.mjs): measure a
 * change before keeping it.
 */
(function () {
  "use strict";

  var MOREL_DEFAULT_API_URL = "__MOREL_API_URL__";
  var MOREL_DEFAULT_API_KEY = "__MOREL_API_KEY__";

  var MOVE_MS = 320;
  var SCROLL_MS = 450;
  var HOVER_START_MS = 420;
  var HOVER_SAMPLE_MS = 700;
  var FLUSH_MS = 4000;
  var BATCH_SIZE = 20;
  // A request not ended by then no longer holds back the next one (a `fetch` that never
  // settles would otherwise stop all sending).
  var SEND_MS = 10000;
  // Five batches: while sending is stalled, newer events are dropped instead of piling up.
  var QUEUE_MAX = 100;

  var siteId, apiUrl, apiKey, debug;
  var queue = [];
  var maxScrollDepth = 0;
  // Left undefined on purpose: `now - undefined` is NaN, which no throttle check rejects, so
  // the first move and the first scroll are always recorded, and the first flush may send.
  // `sentAt` is when the request under way started (0 when none is).
  var flushTimer, sentAt, lastMoveAt, lastScrollAt, hoverTimer;
  var lastPageX, lastPageY, lastPageUrl;

  function parseSiteId(key) {
    var rest = /^mo_live_([\dA-Fa-f]{32}|[\dA-Fa-f-]{36})$/.test(key) ? key.slice(8).toLowerCase() : "";
    return rest.length === 32 ? rest.replace(/(.{8})(.{4})(.{4})(.{4})/, "$1-$2-$3-$4-") : rest;
  }

  // The page's size along one axis ("Width" or "Height"): the largest of the root element's
  // scroll and client extents, the body's scroll extent and `least`.
  function pageExtent(axis, least) {
    var root = document.documentElement;
    var body = document.body;
    return Math.max(root["scroll" + axis], body && body["scroll" + axis], root["client" + axis], least);
  }

  // The viewport along one axis: the window's inner extent, else the root element's.
  function viewExtent(axis) {
    return window["inner" + axis] || document.documentElement["client" + axis];
  }

  function metrics() {
    return {
      w: pageExtent("Width", window.innerWidth || 1),
      h: pageExtent("Height", window.innerHeight || 1),
      vw: viewExtent("Width"),
      vh: viewExtent("Height"),
    };
  }

  function scrollDepth() {
    var root = document.documentElement;
    var body = document.body;
    // Without a body and without any offset this ends on null, which counts as 0 below.
    var top = window.pageYOffset || root.scrollTop || (body && body.scrollTop);
    var max = pageExtent("Height", 0) - viewExtent("Height");
    return max <= 0 ? 100 : Math.min(100, Math.max(0, (top / max) * 100));
  }

  // The address as recorded. A fragment often carries a secret (`#access_token=…` of a sign-in,
  // a magic link), so only a route fragment (`#/…`, `#!/…`) is kept. `href` is all ASCII (the
  // URL serialiser percent-encodes the rest), so 2048 characters are the database's 2048 bytes;
  // a longer address would make it refuse the whole batch.
  function pageUrl() {
    return location.href.replace(/#(?!!?\/).*/, "").slice(0, 2048);
  }

  function enqueue(type, x, y, depth) {
    if (queue.length < QUEUE_MAX) {
      queue.push({
        site_id: siteId,
        source: "real",
        type: type,
        x: x,
        y: y,
        scroll_depth: depth,
        page_url: pageUrl(),
        // Tells phone, tablet and desktop layouts apart; a hidden frame's 0 would fail the batch.
        viewport_width: viewExtent("Width") || null,
      });
    }
    if (queue.length >= BATCH_SIZE) flush();
  }

  // Records a pointer event at the last pointer position, normalised against the page size
  // right now (not clamped: a position outside the page stays outside 0..1).
  function recordPointer(type) {
    var m = metrics();
    enqueue(type, lastPageX / m.w, lastPageY / m.h, maxScrollDepth);
  }

  function flush() {
    var now = Date.now();
    if (!queue.length || now - sentAt < SEND_MS) return;
    var batch = queue.splice(0, BATCH_SIZE);
    sentAt = now;
    // Whatever the outcome, the batch is gone: a failed batch is never retried.
    function settled() {
      sentAt = 0;
      if (queue.length) scheduleFlush();
    }
    try {
      fetch(apiUrl + "/rest/v1/events", {
        method: "POST",
        keepalive: true,
        // The backend may share the page's origin; the visitor's cookies are not its business.
        credentials: "omit",
        headers: {
          "Content-Type": "application/json",
          apikey: apiKey,
          Authorization: "Bearer " + apiKey,
          Prefer: "return=minimal",
        },
        body: JSON.stringify(batch),
      }).then(settled, settled);
    } catch (e) {
      settled();
    }
  }

  function scheduleFlush() {
    if (!flushTimer) {
      flushTimer = setTimeout(function () {
        flushTimer = 0;
        flush();
      }, FLUSH_MS);
    }
  }

  // Listeners pass their event, which marks the call as unforced; a call without an argument
  // is forced and always records.
  function reportScroll(unforced) {
    var now = Date.now();
    if (!(unforced && now - lastScrollAt < SCROLL_MS)) {
      lastScrollAt = now;
      var depth = scrollDepth();
      if (depth > maxScrollDepth) maxScrollDepth = depth;
      enqueue("scroll", null, null, depth);
    }
  }

  function forcedScroll() {
    reportScroll();
  }

  // A resting pointer is sampled HOVER_START_MS + HOVER_SAMPLE_MS after the last recorded move
  // or click, then every HOVER_SAMPLE_MS, until the next move or click starts the wait again.
  // Each sample schedules the next, so two samples are never closer than HOVER_SAMPLE_MS.
  function onHoverTick() {
    hoverTimer = setTimeout(onHoverTick, HOVER_SAMPLE_MS);
    recordPointer("hover");
  }

  function recordPointerEvent(type, event) {
    lastPageX = event.pageX;
    lastPageY = event.pageY;
    recordPointer(type);
    clearTimeout(hoverTimer);
    hoverTimer = setTimeout(onHoverTick, HOVER_START_MS + HOVER_SAMPLE_MS);
  }

  // Events a script made up (`isTrusted` false) are not the visitor's: skipped, and a made-up
  // move does not use up the throttle. A click from the keyboard (`detail` 0) says client
  // (0, 0), a false hotspot at the page's left edge, so it is not recorded either (the
  // element's centre would cost more bytes than the size budget leaves; see ARCHITECTURE.md).
  function onClick(event) {
    if (event.isTrusted && event.detail) recordPointerEvent("click", event);
  }

  function onMove(event) {
    var now = Date.now();
    if (event.isTrusted && !(now - lastMoveAt < MOVE_MS)) {
      lastMoveAt = now;
      recordPointerEvent("move", event);
    }
  }

  function onRouteChange() {
    if (pageUrl() !== lastPageUrl) {
      // Queued events keep the address they were recorded with.
      flush();
      lastPageUrl = pageUrl();
      maxScrollDepth = 0;
      reportScroll();
    }
  }

  // A page may have frozen `history` or made a method read-only; the assignment then throws
  // (strict mode), which must cost route tracking through that method only, never the rest of
  // start-up.
  function wrapHistory(name) {
    var previous = history[name];
    try {
      if (previous) {
        history[name] = function () {
          var result = previous.apply(this, arguments);
          onRouteChange();
          return result;
        };
      }
    } catch (e) {
      // route changes through this method go unseen
    }
  }

  function start() {
    var script = document.currentScript;
    if (!script) return;
    function attr(name) {
      return script.getAttribute("data-" + name);
    }
    debug = attr("debug") === "true";
    siteId = parseSiteId(attr("key")) || attr("site-id");
    apiUrl = (attr("api-url") || MOREL_DEFAULT_API_URL).replace(/\/$/, "");
    apiKey = attr("api-key") || MOREL_DEFAULT_API_KEY;
    if (!siteId || !apiUrl || !apiKey) {
      if (debug) console.warn("[Morel] Missing data-key (or data-site-id) or ingest configuration");
      return;
    }

    lastPageUrl = pageUrl();
    var passive = { passive: true };
    document.addEventListener("click", onClick, passive);
    document.addEventListener("mousemove", onMove, passive);
    window.addEventListener("scroll", reportScroll, passive);
    // Captured at the document so that scrolling inside any element reports too; the depth
    // measured is still the page's.
    document.addEventListener("scroll", reportScroll, { passive: true, capture: true });
    window.addEventListener("load", forcedScroll);
    window.addEventListener("resize", forcedScroll);
    window.addEventListener("popstate", onRouteChange);
    wrapHistory("pushState");
    wrapHistory("replaceState");
    setInterval(flush, FLUSH_MS);
    window.addEventListener("beforeunload", flush);
    document.addEventListener("visibilitychange", function () {
      if (document.hidden) flush();
    });

    if (debug) console.log("[Morel] active", { site_id: siteId, page_url: pageUrl(), viewport: metrics() });

    forcedScroll();
    scheduleFlush();
  }

  try {
    start();
  } catch (e) {
    // silent by design
  }
})();
