// Test support: stands in for the network under the backend client, recording every request
// exactly as it leaves the app and answering from a script.

import { expect, vi } from "vitest";
import { resetBackendClient } from "../backend/client";

export const BACKEND_URL = "http://127.0.0.1:54321";
/** The project's public API key, sent as `apikey`. */
export const PUBLIC_KEY = "sb_publishable_for-tests";
/** The app token, sent only as the bearer token. */
export const APP_TOKEN = "app-token-for-tests";

export interface SentRequest {
  method: string;
  url: string;
  /** Header names in lower case. */
  headers: Record<string, string>;
  body: string | undefined;
}

export interface Answer {
  status?: number;
  /** Text sent as is; anything else is sent as its JSON text. */
  body?: unknown;
  headers?: Record<string, string>;
}

/** An answer, or a value the fetch rejects with (no answer at all). */
export type Script = (request: SentRequest, index: number) => Answer | { reject: unknown };

function toResponse(request: SentRequest, answer: Answer): Response {
  const status = answer.status ?? 200;
  const noBody = request.method === "HEAD" || status === 204 || answer.body === undefined;
  const body = noBody ? null : typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body);
  return new Response(body, { status, headers: answer.headers });
}

/**
 * Replaces the global fetch. Answers come from `script`, or in turn from a list (a request
 * beyond the list fails the test). Also points the client at BACKEND_URL with both keys.
 */
export function stubBackend(script: Script | Array<Answer | { reject: unknown }>) {
  const requests: SentRequest[] = [];
  const respond: Script = Array.isArray(script)
    ? (_request, index) => {
        if (index >= script.length) throw new Error(`unexpected request #${index + 1}`);
        return script[index];
      }
    : script;
  const fetchStub = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const headers: Record<string, string> = {};
    new Headers(init?.headers).forEach((value, name) => {
      headers[name] = value;
    });
    const request: SentRequest = {
      method: init?.method ?? "GET",
      url: String(input),
      headers,
      body: typeof init?.body === "string" ? init.body : undefined,
    };
    requests.push(request);
    const outcome = respond(request, requests.length - 1);
    if ("reject" in outcome) throw outcome.reject;
    return toResponse(request, outcome);
  });
  vi.stubGlobal("fetch", fetchStub);
  muteRepeatedClientWarning();
  resetBackendClient({ supabaseUrl: BACKEND_URL, supabaseKey: PUBLIC_KEY, appToken: APP_TOKEN });
  return { requests, fetch: fetchStub };
}

// Tests create many clients in one page; the library warns about each one after the first.
function muteRepeatedClientWarning(): void {
  const warn = console.warn.bind(console);
  vi.spyOn(console, "warn").mockImplementation((...args: unknown[]) => {
    if (typeof args[0] === "string" && args[0].includes("Multiple GoTrueClient instances")) return;
    warn(...args);
  });
}

/** The headers every request carries, plus those given. */
export function commonHeaders(extra: Record<string, string>): Record<string, unknown> {
  return {
    apikey: PUBLIC_KEY,
    authorization: `Bearer ${APP_TOKEN}`,
    "x-client-info": expectClientInfo(),
    ...extra,
  };
}

function expectClientInfo(): unknown {
  // Named by the library and its version; the rest depends on the runtime.
  return expect.stringMatching(/^supabase-js\/\d+\.\d+\.\d+/);
}


export const READ_HEADERS = { "accept-profile": "public" };
export const WRITE_HEADERS = { "content-profile": "public", "content-type": "application/json" };
