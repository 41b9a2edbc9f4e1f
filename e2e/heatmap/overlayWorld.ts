// The overlay script in Chromium as the host runs it: in an isolated script world of the
// page, with its elements in a closed shadow root. Tests reach that root through the
// DevTools protocol (which sees closed roots), so the shipped script needs no test hook.
import { spawnSync } from "node:child_process";
import type { CDPSession, Page } from "playwright-core";

export const OVERLAY_HOST = "morel-heatmap-overlay";

interface DomNode {
  nodeId: number;
  localName?: string;
  children?: DomNode[];
  shadowRoots?: (DomNode & { shadowRootType?: string })[];
}

export interface OverlayWorld {
  cdp: CDPSession;
  /** Evaluates a classic script in the preview world; the value comes back by value. */
  run<T = unknown>(text: string): Promise<T>;
  /** Calls `fn(shadowRoot, ...args)` in the preview world on the overlay's closed root. */
  inShadow<T, A extends unknown[]>(fn: (root: ShadowRoot, ...args: A) => T, ...args: A): Promise<T>;
  /** The shadow root's mode as DevTools reports it. */
  shadowMode(): Promise<string | undefined>;
}

function findHost(node: DomNode): DomNode | undefined {
  if (node.localName === OVERLAY_HOST) return node;
  for (const child of node.children ?? []) {
    const hit = findHost(child);
    if (hit) return hit;
  }
  return undefined;
}

/** Opens the "morel-preview" world in the page's current document. */
export async function openOverlayWorld(page: Page): Promise<OverlayWorld> {
  const cdp = await page.context().newCDPSession(page);
  const { frameTree } = (await cdp.send("Page.getFrameTree")) as { frameTree: { frame: { id: string } } };
  const { executionContextId } = (await cdp.send("Page.createIsolatedWorld", {
    frameId: frameTree.frame.id,
    worldName: "morel-preview",
  })) as { executionContextId: number };

  const check = <T>(r: { result: { value?: T }; exceptionDetails?: { text: string; exception?: { description?: string } } }) => {
    if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
    return r.result.value as T;
  };
  async function shadowRoot() {
    const { root } = (await cdp.send("DOM.getDocument", { depth: -1, pierce: true })) as { root: DomNode };
    const host = findHost(root);
    return host?.shadowRoots?.[0];
  }
  return {
    cdp,
    async run<T>(text: string) {
      return check<T>(
        (await cdp.send("Runtime.evaluate", { expression: text, contextId: executionContextId, returnByValue: true })) as never,
      );
    },
    async inShadow(fn, ...args) {
      const node = await shadowRoot();
      if (!node) throw new Error("the overlay has no shadow root in the page");
      const { object } = (await cdp.send("DOM.resolveNode", { nodeId: node.nodeId, executionContextId })) as {
        object: { objectId: string };
      };
      return check(
        (await cdp.send("Runtime.callFunctionOn", {
          objectId: object.objectId,
          functionDeclaration: `function (...args) { return (${fn.toString()})(this, ...args); }`,
          arguments: args.map((value) => ({ value })),
          returnByValue: true,
          awaitPromise: true,
        })) as never,
      );
    },
    async shadowMode() {
      return (await shadowRoot())?.shadowRootType;
    },
  };
}

/** RGB of one pixel of a PNG, read with ImageMagick. */
export function pngPixel(png: Buffer, x: number, y: number): [number, number, number] {
  const r = spawnSync(
    "convert",
    ["png:-", "-format", `%[fx:int(255*p{${x},${y}}.r+0.5)],%[fx:int(255*p{${x},${y}}.g+0.5)],%[fx:int(255*p{${x},${y}}.b+0.5)]`, "info:"],
    { input: png, encoding: "utf8" },
  );
  if (r.status !== 0) throw new Error(`convert failed: ${r.stderr}`);
  const [red, green, blue] = r.stdout.trim().split(",").map(Number);
  return [red, green, blue];
}

/** The colour a translucent RGBA paint gives over an opaque background. */
export function over(rgba: { r: number; g: number; b: number; a: number }, bg: [number, number, number]): [number, number, number] {
  return [rgba.r, rgba.g, rgba.b].map((c, i) => Math.round(c * rgba.a + bg[i] * (1 - rgba.a))) as [number, number, number];
}
