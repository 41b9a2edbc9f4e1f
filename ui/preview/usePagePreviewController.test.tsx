import { act, render } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { PREVIEW_LABEL } from "./previewHost";
import {
  FRAME_BLOCKED,
  isFrameBlocked,
  usePagePreviewController,
  type PagePreviewController,
} from "./usePagePreviewController";

let seen: PagePreviewController;
let showViewport: (show: boolean) => void;

function Harness({ url, enabled, attached = true }: { url: string; enabled: boolean; attached?: boolean }) {
  const [show, setShow] = useState(attached);
  showViewport = setShow;
  seen = usePagePreviewController(url, enabled);
  return show ? <div ref={seen.viewportRef} data-testid="viewport" /> : null;
}

const flush = () => act(async () => {
  await vi.advanceTimersByTimeAsync(0);
});

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("outside the host", () => {
  it("shows the page in a frame with the default page size", async () => {
    render(<Harness url="https://acme.com" enabled />);
    await flush();
    expect(seen.mode).toBe("iframe");
    expect([seen.docWidth, seen.docHeight]).toEqual([1200, 3200]);
    expect(seen.blockedMessage).toBeNull();
  });

  it("stays loading while disabled", async () => {
    render(<Harness url="" enabled={false} />);
    await flush();
    expect(seen.mode).toBe("loading");
  });
});

describe("inside the host", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost();
  });
  afterEach(() => host.uninstall());

  it("waits in 50 ms steps for the viewport element, then goes live over it", async () => {
    render(<Harness url="https://acme.com" enabled attached={false} />);
    await flush();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(120);
    });
    expect(host.commands("webview_create")).toEqual([]);
    expect(seen.mode).toBe("loading");
    act(() => showViewport(true));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(50);
    });
    expect(host.commands("webview_create")).toHaveLength(1);
    expect(host.commands("webview_create")[0].args).toMatchObject({ url: "https://acme.com", width: 1, height: 1, focus: false });
    expect(seen.mode).toBe("live");
    expect(host.views).toEqual([PREVIEW_LABEL]);
  });

  it("takes the measured page size and follows window resizes", async () => {
    render(<Harness url="https://acme.com" enabled />);
    await flush();
    expect(seen.mode).toBe("live");
    expect([seen.docWidth, seen.docHeight]).toEqual([1200, 3200]);
    // Until the page has loaded it is asked every 50 ms, afterwards every 250 ms.
    const asked = () => host.commands("preview_get_page_state").length;
    const before = asked();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(200);
    });
    expect(asked() - before).toBe(4);
    host.pageState = { scrollTop: 0, scrollLeft: 0, docWidth: 1024, docHeight: 2210, viewportWidth: 1024, viewportHeight: 700, ready: true };
    await act(async () => {
      await vi.advanceTimersByTimeAsync(50);
    });
    expect([seen.docWidth, seen.docHeight]).toEqual([1024, 2210]);
    const loaded = asked();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(500);
    });
    expect(asked() - loaded).toBe(2);
    expect(seen.metrics?.ready).toBe(true);
    const moves = host.commands("webview_set_position").length;
    await act(async () => {
      window.dispatchEvent(new Event("resize"));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(host.commands("webview_set_position").length).toBe(moves + 1);
    expect(host.commands("webview_set_size").length).toBeGreaterThan(0);
    // The view's entrance animation ending puts it where the element has come to rest.
    await act(async () => {
      document.querySelector("[data-testid=viewport]")!.dispatchEvent(new Event("animationend", { bubbles: true }));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(host.commands("webview_set_position").length).toBe(moves + 2);
  });

  it.each([
    ["the host's error text", new Error("a child web view can only show an http or https address"), "a child web view can only show an http or https address"],
    ["the fallback when the host says nothing", new Error(""), "Preview failed to load"],
  ])("a refused creation is blocked with %s", async (_, error, message) => {
    host.fail("webview_create", error);
    render(<Harness url="https://acme.com" enabled />);
    await flush();
    expect(seen.mode).toBe("blocked");
    expect(seen.blockedMessage).toBe(message);
  });

  it("a page switch during creation ends with one preview, of the new page", async () => {
    host.hold("webview_create");
    const { rerender } = render(<Harness url="https://acme.com/a" enabled />);
    await flush();
    rerender(<Harness url="https://acme.com/b" enabled />);
    await flush();
    expect(seen.mode).toBe("loading");
    await act(async () => {
      await host.release("webview_create");
      await vi.advanceTimersByTimeAsync(0);
    });
    await act(async () => {
      await host.release("webview_create");
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(seen.mode).toBe("live");
    expect(host.views).toEqual([PREVIEW_LABEL]);
    expect(host.commands("webview_create").map((c) => c.args.url)).toEqual(["https://acme.com/a", "https://acme.com/b"]);
  });

  it("disabling closes the preview and keeps the mode", async () => {
    const { rerender } = render(<Harness url="https://acme.com" enabled />);
    await flush();
    expect(seen.mode).toBe("live");
    rerender(<Harness url="https://acme.com" enabled={false} />);
    await flush();
    expect(host.views).toEqual([]);
    expect(seen.mode).toBe("live");
  });

  it("going away closes the preview", async () => {
    const { unmount } = render(<Harness url="https://acme.com" enabled />);
    await flush();
    unmount();
    await flush();
    expect(host.views).toEqual([]);
  });
});

describe("isFrameBlocked", () => {
  const frameWith = (body: string | null, href = "https://acme.com/") => () =>
    ({
      contentDocument: body === null ? null : new DOMParser().parseFromString(`<body>${body}</body>`, "text/html"),
      contentWindow: { location: { href } },
    }) as unknown as HTMLIFrameElement;
  const crossOrigin = () => ({
    get contentDocument() {
      return null;
    },
    get contentWindow() {
      return {
        get location(): never {
          throw new DOMException("Blocked a frame", "SecurityError");
        },
      };
    },
  }) as unknown as HTMLIFrameElement;

  it.each([
    ["an unreachable document", frameWith(null), true],
    ["a page of another origin", crossOrigin, true],
    ["about:blank", frameWith("<p>x</p>", "about:blank"), true],
    ["an empty, childless body", frameWith("   "), true],
    ["a body with child elements but no text", frameWith("<img alt=''>"), false],
    ["a page with text", frameWith("Hello"), false],
  ])("%s → %s", (_, frame, blocked) => {
    expect(isFrameBlocked(frame())).toBe(blocked);
  });

  it("names the blocked frame's message", () => {
    expect(FRAME_BLOCKED).toBe("This site blocks embedded previews.");
  });
});
