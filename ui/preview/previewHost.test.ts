import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { PREVIEW_LABEL, closePreview, createPreview, measureViewport, positionPreview, readPageState } from "./previewHost";

const RECT = { x: 200, y: 90, width: 800, height: 600 };
let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
});
afterEach(() => host.uninstall());

describe("createPreview", () => {
  it("closes the old preview, then creates the new one at the rectangle without focus", async () => {
    host.views.push(PREVIEW_LABEL);
    await expect(createPreview("https://acme.com", RECT, { cancelled: false })).resolves.toBe(true);
    expect(host.calls.map((c) => c.command)).toEqual(["webview_list", "webview_close", "webview_create"]);
    expect(host.commands("webview_create")[0].args).toEqual({
      windowLabel: "main",
      label: PREVIEW_LABEL,
      url: "https://acme.com",
      ...RECT,
      focus: false,
    });
    expect(host.views).toEqual([PREVIEW_LABEL]);
  });

  it.each([
    ["the host's text", "a child web view can only show an http or https address", "a child web view can only show an http or https address"],
    ["a default when the host gives none", "", "Preview failed to load"],
  ])("fails with %s", async (_, hostError, message) => {
    host.fail("webview_create", new Error(hostError));
    await expect(createPreview("https://acme.com", RECT, { cancelled: false })).rejects.toThrow(message);
  });

  it("a creation that ends after its attempt was cancelled closes its own view", async () => {
    const attempt = { cancelled: false };
    host.hold("webview_create");
    const pending = createPreview("https://a.example", RECT, attempt);
    await new Promise((r) => setTimeout(r, 0));
    attempt.cancelled = true;
    await host.release("webview_create");
    await expect(pending).resolves.toBe(false);
    expect(host.views).toEqual([]);
  });

  it("a late creation never closes the newer attempt's preview", async () => {
    const first = { cancelled: false };
    const second = { cancelled: false };
    host.hold("webview_create");
    const late = createPreview("https://a.example", RECT, first);
    await new Promise((r) => setTimeout(r, 0));
    first.cancelled = true;
    void closePreview();
    const next = createPreview("https://b.example", RECT, second);
    await host.release("webview_create");
    // The newer attempt's close-and-create runs before the late one's own close comes up.
    await until(() => host.commands("webview_create").length === 2);
    await host.release("webview_create");
    await expect(next).resolves.toBe(true);
    await expect(late).resolves.toBe(false);
    expect(host.views).toEqual([PREVIEW_LABEL]);
    const creates = host.commands("webview_create").map((c) => c.args.url);
    expect(creates).toEqual(["https://a.example", "https://b.example"]);
    const lastCreate = host.calls.map((c) => c.command).lastIndexOf("webview_create");
    expect(host.calls.slice(lastCreate + 1).map((c) => c.command)).not.toContain("webview_close");
  });

  it("an attempt cancelled while waiting for its turn creates nothing", async () => {
    const attempt = { cancelled: true };
    await expect(createPreview("https://a.example", RECT, attempt)).resolves.toBe(false);
    expect(host.commands("webview_create")).toEqual([]);
  });
});

async function until(condition: () => boolean) {
  for (let i = 0; i < 100 && !condition(); i++) await new Promise((r) => setTimeout(r, 0));
  expect(condition()).toBe(true);
}

describe("positionPreview", () => {
  it("moves, then sizes, only an existing preview", async () => {
    await positionPreview(RECT);
    expect(host.commands("webview_set_position")).toEqual([]);
    host.views.push(PREVIEW_LABEL);
    await positionPreview(RECT);
    expect(host.calls.slice(-2)).toEqual([
      { command: "webview_set_position", args: { label: PREVIEW_LABEL, x: 200, y: 90 } },
      { command: "webview_set_size", args: { label: PREVIEW_LABEL, width: 800, height: 600 } },
    ]);
  });
});

describe("readPageState", () => {
  it("gives the host's metrics, and none on failure or a malformed answer", async () => {
    expect(await readPageState()).toBeNull();
    host.pageState = { scrollTop: 4, scrollLeft: 0, docWidth: 900, docHeight: 2400, viewportWidth: 900, viewportHeight: 600, ready: true };
    expect(await readPageState()).toEqual(host.pageState);
    host.pageState = { scrollTop: "4" };
    expect(await readPageState()).toBeNull();
  });
});

describe("measureViewport", () => {
  it("is none while detached and at least 1 × 1 when attached with no size", () => {
    const element = document.createElement("div");
    expect(measureViewport(element)).toBeNull();
    expect(measureViewport(null)).toBeNull();
    document.body.appendChild(element);
    expect(measureViewport(element)).toEqual({ x: 0, y: 0, width: 1, height: 1 });
    element.remove();
  });
});
