import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  APP_TOKEN_MISSING_MESSAGE,
  NOT_CONFIGURED_MESSAGE,
  backendClient,
  failureText,
  isBackendConfigured,
  isBackendError,
  resetBackendClient,
} from "./client";
import { getSiteHealth, heatmapCounts, listPageUrls, listSiteEvents, listSitesStatus, sendTestEvents } from "./eventsRepository";
import { createSite, deleteSite, listSites, renameSite } from "./sitesRepository";
import { BackendError } from "./types";
import { BACKEND_URL, stubBackend, type Answer } from "../testing/wireStub";

const ID = "0b7c3a52-9f1e-4c7a-8d2b-5e6f7a8b9c0d";

const OPERATIONS: [string, () => Promise<unknown>][] = [
  ["listSites", () => listSites()],
  ["createSite", () => createSite("Acme", "acme.test")],
  ["renameSite", () => renameSite(ID, "Acme")],
  ["deleteSite", () => deleteSite(ID)],
  ["listSiteEvents", () => listSiteEvents(ID)],
  ["listPageUrls", () => listPageUrls(ID)],
  ["getSiteHealth", () => getSiteHealth(ID)],
  ["sendTestEvents", () => sendTestEvents(ID, "acme.test")],
];

afterEach(() => {
  vi.useRealTimers();
  resetBackendClient();
});

describe("configuration", () => {
  it.each([
    { url: "", key: "k", token: "t", message: NOT_CONFIGURED_MESSAGE, configured: false },
    { url: "", key: "", token: "", message: NOT_CONFIGURED_MESSAGE, configured: false },
    { url: BACKEND_URL, key: "k", token: "", message: APP_TOKEN_MISSING_MESSAGE, configured: false },
    { url: "   ", key: "k", token: "t", message: "supabaseUrl is required.", configured: true },
    { url: "ftp://acme.test", key: "k", token: "t", message: "Invalid supabaseUrl: Must be a valid HTTP or HTTPS URL.", configured: true },
    { url: "acme.test", key: "k", token: "t", message: "Invalid supabaseUrl: Must be a valid HTTP or HTTPS URL.", configured: true },
    { url: "http://", key: "k", token: "t", message: "Invalid supabaseUrl: Provided URL is malformed.", configured: true },
    { url: "https://exa mple.com", key: "k", token: "t", message: "Invalid supabaseUrl: Provided URL is malformed.", configured: true },
    { url: BACKEND_URL, key: "", token: "t", message: "supabaseKey is required.", configured: true },
  ])("url $url, key $key, token $token: every operation fails with “$message” and nothing is sent", async ({ url, key, token, message, configured }) => {
    const { fetch } = stubBackend([]);
    resetBackendClient({ supabaseUrl: url, supabaseKey: key, appToken: token });
    expect(isBackendConfigured()).toBe(configured);
    for (const [, run] of OPERATIONS) {
      const failure = await run().catch((e: unknown) => e);
      expect(failure).toBeInstanceOf(Error);
      expect((failure as Error).message).toBe(message);
      expect(failureText(failure, "Failed to load sites")).toBe(message);
      expect(isBackendError(failure)).toBe(false);
    }
    expect(fetch).not.toHaveBeenCalled();
  });

  it("a URL in upper-case letters is accepted", () => {
    resetBackendClient({ supabaseUrl: "HTTPS://ACME.TEST", supabaseKey: "k", appToken: "t" });
    expect(() => backendClient()).not.toThrow();
  });

  it("creates the client once and keeps it", () => {
    resetBackendClient({ supabaseUrl: BACKEND_URL, supabaseKey: "k", appToken: "t" });
    expect(backendClient()).toBe(backendClient());
  });

  it("creating the client sends nothing, opens no socket and leaves no timer running", async () => {
    vi.useFakeTimers();
    const { fetch } = stubBackend([]);
    const socket = vi.fn();
    vi.stubGlobal("WebSocket", socket);
    backendClient();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(fetch).not.toHaveBeenCalled();
    expect(socket).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("failureText", () => {
  it("shows the view's fallback for anything but a configuration error", () => {
    const backend = new BackendError({ message: "permission denied for table sites", code: "42501" });
    expect(failureText(backend, "Failed to create site")).toBe("Failed to create site");
    expect(failureText(new Error("boom"), "Failed to create site")).toBe("Failed to create site");
    expect(failureText("text", "Failed")).toBe("Failed");
  });
});

describe("reading error answers", () => {
  async function failureOf(run: () => Promise<unknown>): Promise<BackendError> {
    const failure = await run().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(BackendError);
    return failure as BackendError;
  }
  const fields = (e: BackendError) => ({ message: e.message, details: e.details, hint: e.hint, code: e.code });

  it.each([
    {
      name: "a backend error object, taken as it stands",
      answer: {
        status: 400,
        body: { code: "42703", details: null, hint: "Perhaps you meant \"sites.name\".", message: "column sites.nam does not exist" },
      },
      error: { code: "42703", details: null, hint: "Perhaps you meant \"sites.name\".", message: "column sites.nam does not exist" },
    },
    {
      name: "a gateway error without a code",
      answer: { status: 401, body: { message: "Invalid API key", hint: "Double check your key." } },
      error: { message: "Invalid API key", details: null, hint: "Double check your key.", code: "" },
    },
    {
      name: "a plain-text body, as the message",
      answer: { status: 502, body: "Bad Gateway from proxy" },
      error: { message: "Bad Gateway from proxy", details: null, hint: null, code: "" },
    },
    {
      name: "a JSON body that is not an object, as its JSON text",
      answer: { status: 500, body: '"overloaded"' },
      error: { message: '"overloaded"', details: null, hint: null, code: "" },
    },
    {
      name: "a JSON null body",
      answer: { status: 500, body: "null" },
      error: { message: "null", details: null, hint: null, code: "" },
    },
    {
      name: "a 404 that is not an array or empty",
      answer: { status: 404, body: { code: "PGRST205", details: null, hint: null, message: "Could not find the table" } },
      error: { code: "PGRST205", details: null, hint: null, message: "Could not find the table" },
    },
  ])("$name", async ({ answer, error }) => {
    stubBackend([answer]);
    expect(fields(await failureOf(() => listSites()))).toEqual(error);
  });

  it("an error answer without a body: an empty message", async () => {
    stubBackend([{ status: 401 }]);
    expect((await failureOf(() => getSiteHealth(ID))).message).toBe("");
  });

  it.each([
    ["a JSON array", { status: 404, body: [] }],
    ["an empty body", { status: 404 }],
  ])("a 404 with %s is a success with no rows", async (_name, answer) => {
    stubBackend([answer, answer]);
    await expect(listSites()).resolves.toEqual([]);
    await expect(deleteSite(ID)).resolves.toBeUndefined();
  });

  it.each([
    { thrown: new TypeError("Failed to fetch"), message: "TypeError: Failed to fetch" },
    { thrown: { message: "socket hang up" }, message: "FetchError: socket hang up" },
  ])("no answer at all: “$message” with an empty code, POST not retried", async ({ thrown, message }) => {
    const { requests } = stubBackend([{ reject: thrown }]);
    const failure = await failureOf(() => createSite("Acme", "acme.test"));
    expect(failure.message).toBe(message);
    expect(failure.code).toBe("");
    expect(requests).toHaveLength(1);
  });
});

describe("retrying reads", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  /** Lets the fake clock run `ms` and reports how many requests have been sent by then. */
  async function sentAfter(requests: unknown[], ms: number): Promise<number> {
    await vi.advanceTimersByTimeAsync(ms);
    return requests.length;
  }

  const unavailable: Answer = { status: 503, body: { code: "PGRST002", message: "Retrying." } };

  it("waits 1000, 2000 and 4000 ms between attempts and marks retries with X-Retry-Count", async () => {
    const { requests } = stubBackend([unavailable, unavailable, { status: 520, body: "" }, { body: [] }]);
    const pending = listSites();
    expect(await sentAfter(requests, 0)).toBe(1);
    expect(await sentAfter(requests, 999)).toBe(1);
    expect(await sentAfter(requests, 1)).toBe(2);
    expect(await sentAfter(requests, 1999)).toBe(2);
    expect(await sentAfter(requests, 1)).toBe(3);
    expect(await sentAfter(requests, 3999)).toBe(3);
    expect(await sentAfter(requests, 1)).toBe(4);
    await expect(pending).resolves.toEqual([]);
    expect(requests.map((r) => r.headers["x-retry-count"])).toEqual([undefined, "1", "2", "3"]);
    expect(new Set(requests.map((r) => r.url)).size).toBe(1);
  });

  it("gives up after four attempts with the last answer's error", async () => {
    const { requests } = stubBackend(() => unavailable);
    const pending = listSites().catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(7000);
    const failure = await pending;
    expect(requests).toHaveLength(4);
    expect(failure).toBeInstanceOf(BackendError);
    expect(failure).toMatchObject({ code: "PGRST002", message: "Retrying." });
  });

  it.each([
    { retryAfter: "3", wait: 3000 },
    { retryAfter: "0", wait: 0 },
    { retryAfter: "soon", wait: 0 },
    { retryAfter: "-5", wait: 0 },
  ])("Retry-After $retryAfter waits $wait ms", async ({ retryAfter, wait }) => {
    const { requests } = stubBackend([{ ...unavailable, headers: { "retry-after": retryAfter } }, { body: [] }]);
    const pending = listSites();
    if (wait > 0) expect(await sentAfter(requests, wait - 1)).toBe(1);
    expect(await sentAfter(requests, 1)).toBe(2);
    await expect(pending).resolves.toEqual([]);
  });

  it("retries a read that got no answer", async () => {
    const { requests } = stubBackend((_request, index) =>
      index === 0 ? { reject: new TypeError("Failed to fetch") } : index === 1 ? unavailable : { body: [] },
    );
    const pending = listSiteEvents(ID);
    await vi.advanceTimersByTimeAsync(3000);
    await expect(pending).resolves.toEqual([]);
    expect(requests.map((r) => [r.method, r.headers["x-retry-count"]])).toEqual([
      ["GET", undefined],
      ["GET", "1"],
      ["GET", "2"],
    ]);
  });

  it.each([
    ["heatmapCounts", () => heatmapCounts(ID, null, "all", "all")],
    ["listPageUrls", () => listPageUrls(ID)],
    ["getSiteHealth", () => getSiteHealth(ID)],
    ["listSitesStatus", () => listSitesStatus()],
  ] as const)("retries the database function behind %s like any read", async (_name, run) => {
    const { requests } = stubBackend((_request, index) => (index === 0 ? unavailable : { body: "null" }));
    const pending = run();
    await vi.advanceTimersByTimeAsync(1000);
    await pending;
    expect(requests.map((r) => [r.method, r.headers["x-retry-count"]])).toEqual([
      ["GET", undefined],
      ["GET", "1"],
    ]);
  });

  it("does not retry other error statuses", async () => {
    const { requests } = stubBackend([{ status: 500, body: { message: "boom" } }]);
    await expect(listSites()).rejects.toBeInstanceOf(BackendError);
    expect(requests).toHaveLength(1);
  });

  it.each(OPERATIONS.filter(([name]) => ["createSite", "renameSite", "deleteSite", "sendTestEvents"].includes(name)))(
    "sends %s once, whatever the answer",
    async (_name, run) => {
      for (const answer of [unavailable, { reject: new TypeError("Failed to fetch") }]) {
        const { requests } = stubBackend(() => answer);
        const pending = run().catch((e: unknown) => e);
        await vi.advanceTimersByTimeAsync(10_000);
        expect(await pending).toBeInstanceOf(BackendError);
        expect(requests).toHaveLength(1);
      }
    },
  );
});
