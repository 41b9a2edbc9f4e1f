// The program sent into the live preview's page. It must run in any page as a classic
// script: no imports, ES5 syntax, and no globals but the injected flag and the render
// entry. Its colour ramps and disc rule repeat the in-application painter (the page cannot
// import it); its rounding is the shared helper's own source, so both round alike.
import { roundHalfUp } from "./rounding";

const OVERLAY_SCRIPT_BODY = String.raw`
  if (window.__morelHeatmapInjected) return;
  window.__morelHeatmapInjected = true;

  var roundHalfUp = ROUND_HALF_UP;
  var TOP = "2147483647";
  var FONT = "system-ui, -apple-system, 'Segoe UI', Roboto, sans-serif";

  function el(tag, id, css) {
    var node = document.createElement(tag);
    if (id) node.id = id;
    if (css) node.style.cssText = css;
    return node;
  }

  var root = el("div", "morel-heatmap-root",
    "position:absolute;left:0;top:0;width:100%;pointer-events:none;z-index:" + TOP + ";");
  // A block, not inline: an inline canvas leaves a descender gap below it that makes the
  // page taller than the root, and every resize would then grow the page a little more.
  var canvas = el("canvas", "morel-heatmap-canvas", "display:block;");
  var hotspots = el("div", "morel-heatmap-hotspots", "position:absolute;left:0;top:0;right:0;bottom:0;pointer-events:none;");
  var depth = el("div", "morel-heatmap-depth",
    "position:fixed;top:16px;right:12px;z-index:" + TOP + ";pointer-events:none;display:flex;flex-direction:column;align-items:center;gap:4px;");
  var track = el("div", "", "width:3px;height:120px;border-radius:999px;background:rgba(0,0,0,0.15);overflow:hidden;");
  var fill = el("div", "morel-heatmap-depth-fill", "width:100%;height:0;background:rgba(91,141,239,0.55);");
  var label = el("div", "morel-heatmap-depth-label", "font:11px " + FONT + ";color:rgba(0,0,0,0.45);");
  label.textContent = "0%";
  track.appendChild(fill);
  depth.appendChild(track);
  depth.appendChild(label);
  root.appendChild(canvas);
  root.appendChild(hotspots);
  root.appendChild(depth);
  (document.body || document.documentElement).appendChild(root);

  function resize() {
    var doc = document.documentElement;
    var body = document.body || doc;
    var width = Math.max(doc.scrollWidth, body.scrollWidth, doc.clientWidth, 1);
    var height = Math.max(doc.scrollHeight, body.scrollHeight, doc.clientHeight, 1);
    root.style.height = height + "px";
    canvas.width = width;
    canvas.height = height;
    canvas.style.width = width + "px";
    canvas.style.height = height + "px";
  }

  function attentionColor(value) {
    if (!(value >= 0.04)) return "rgba(0, 0, 0, 0)";
    var t = Math.min(value / 0.45, 1);
    return "rgba(100, 150, 255, " + (0.1 + t * 0.22) + ")";
  }

  function clickColor(value) {
    if (!(value >= 0.04)) return "rgba(0, 0, 0, 0)";
    var t = Math.min(value / 0.55, 1);
    return "rgba(255, " + roundHalfUp(120 + t * 50) + ", " + roundHalfUp(80 + t * 40) + ", " + (0.18 + t * 0.38) + ")";
  }

  function transparentOf(color) {
    return color.replace(/,\s*[^,()]+\)$/, ", 0)");
  }

  function paintGrid(ctx, grid, cols, rows, width, height, colorFn, coldTint) {
    var cw = width / cols, ch = height / rows, size = Math.max(cw, ch);
    var row, col, value;
    if (coldTint) {
      ctx.fillStyle = coldTint;
      for (row = 0; row < rows; row++) for (col = 0; col < cols; col++) {
        if (grid[row * cols + col] < 0.025) ctx.fillRect(col * cw, row * ch, cw + 1, ch + 1);
      }
    }
    for (row = 0; row < rows; row++) for (col = 0; col < cols; col++) {
      value = grid[row * cols + col];
      if (!(value >= 0.04)) continue;
      var cx = col * cw + cw / 2, cy = row * ch + ch / 2, radius = size * (0.9 + value * 0.65);
      var color = colorFn(value);
      var gradient = ctx.createRadialGradient(cx, cy, 0, cx, cy, radius);
      gradient.addColorStop(0, color);
      gradient.addColorStop(1, transparentOf(color));
      ctx.fillStyle = gradient;
      ctx.beginPath();
      ctx.arc(cx, cy, radius, 0, Math.PI * 2);
      ctx.fill();
    }
  }

  function addMarker(spot) {
    var marker = el("div", "",
      "position:absolute;left:" + Number(spot.x) * 100 + "%;top:" + Number(spot.y) * 100 + "%;" +
      "width:7px;height:7px;transform:translate(-50%,-50%);pointer-events:auto;");
    var dot = el("div", "",
      "width:7px;height:7px;border-radius:50%;background:rgba(255,150,100,0.85);box-shadow:0 0 12px rgba(255,140,90,0.45);");
    var tag = el("div", "",
      "position:absolute;left:50%;top:-18px;transform:translateX(-50%);padding:1px 5px;border-radius:999px;" +
      "font:500 9px " + FONT + ";color:rgba(255,255,255,0.9);background:rgba(20,16,14,0.72);white-space:nowrap;" +
      "pointer-events:none;opacity:0;transition:opacity 120ms;");
    tag.textContent = (spot.label ? String(spot.label) : "Click area") + " \u00b7 " + spot.count;
    marker.appendChild(dot);
    marker.appendChild(tag);
    marker.addEventListener("mouseenter", function () { tag.style.opacity = "1"; });
    marker.addEventListener("mouseleave", function () { tag.style.opacity = "0"; });
    hotspots.appendChild(marker);
  }

  window.__morelRenderHeatmap = function (payload) {
    resize();
    var ctx = canvas.getContext("2d");
    if (!ctx) return;
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    var layer = payload.layer;
    var cols = payload.cols, rows = payload.rows, width = payload.contentWidth, height = payload.contentHeight;
    if (layer === "both" || layer === "attention") {
      paintGrid(ctx, payload.attentionGrid, cols, rows, width, height, attentionColor,
        layer === "both" ? "rgba(72, 88, 130, 0.04)" : null);
    }
    if (layer === "both" || layer === "clicks") {
      paintGrid(ctx, payload.clickGrid, cols, rows, width, height, clickColor, null);
    }
    while (hotspots.firstChild) hotspots.removeChild(hotspots.firstChild);
    var spots = payload.clickHotspots;
    if ((layer === "both" || layer === "clicks") && spots) {
      for (var i = 0; i < spots.length && i < 5; i++) addMarker(spots[i]);
    }
    var percent = Number(payload.scrollDepthPercent) || 0;
    fill.style.height = Math.min(100, percent) + "%";
    label.textContent = roundHalfUp(percent) + "%";
  };

  resize();
  window.addEventListener("resize", resize);
`;

/** The fixed overlay program; running it twice is harmless. */
export const overlayScript: string = `(function () {\n  "use strict";${OVERLAY_SCRIPT_BODY.replace(
  "ROUND_HALF_UP",
  () => `(${roundHalfUp.toString()})`,
)}})();\n`;
