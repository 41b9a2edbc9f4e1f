import { describe, expect, it } from "vitest";
import { resetBackendClient } from "./client";
import { createSite, deleteSite, listSites, renameSite } from "./sitesRepository";
import { BackendError, type Site } from "./types";
import { BACKEND_URL, READ_HEADERS, WRITE_HEADERS, commonHeaders, stubBackend } from "../testing/wireStub";

const ID = "0b7c3a52-9f1e-4c7a-8d2b-5e6f7a8b9c0d";
const SITE: Site = { id: ID, name: "Acme", domain: "acme.test", created_at: "2026-12-01T10:00:00.123456+00:00" };
const SINGLE = { accept: "application/vnd.pgrst.object+json", prefer: "return=representation" };

describe("sites requests on the wire", () => {
  // Each operation: what it sends, and what it makes of a typical success answer.
  const cases: {
    name: string;
    run: () => Promise<unknown>;
    answer: { status: number; body?: unknown };
    method: string;
    url: string;
    headers: Record<string, string>;
    body: string | undefined;
    result: unknown;
  }[] = [
    {
      name: "listSites",
      run: () => listSites(),
      answer: { status: 200, body: [SITE] },
      method: "GET",
      url: `${BACKEND_URL}/rest/v1/sites?select=id%2Cname%2Cdomain%2Ccreated_at&order=created_at.desc`,
      headers: READ_HEADERS,
      body: undefined,
      result: [SITE],
    },
    {
      name: "createSite sends its arguments unchanged, name before domain",
      run: () => createSite(" Acme ", "acme.test"),
      answer: { status: 201, body: SITE },
      method: "POST",
      url: `${BACKEND_URL}/rest/v1/sites?select=id%2Cname%2Cdomain%2Ccreated_at`,
      headers: { ...WRITE_HEADERS, ...SINGLE },
      body: '{"name":" Acme ","domain":"acme.test"}',
      result: SITE,
    },
    {
      name: "renameSite trims the name and filters by id before select",
      run: () => renameSite(ID, "  Acme Shop \t"),
      answer: { status: 200, body: { ...SITE, name: "Acme Shop" } },
      method: "PATCH",
      url: `${BACKEND_URL}/rest/v1/sites?id=eq.${ID}&select=id%2Cname%2Cdomain%2Ccreated_at`,
      headers: { ...WRITE_HEADERS, ...SINGLE },
      body: '{"name":"Acme Shop"}',
      result: { ...SITE, name: "Acme Shop" },
    },
    {
      name: "deleteSite carries a content type but no body and no Prefer",
      run: () => deleteSite(ID),
      answer: { status: 204 },
      method: "DELETE",
      url: `${BACKEND_URL}/rest/v1/sites?id=eq.${ID}`,
      headers: WRITE_HEADERS,
      body: undefined,
      result: undefined,
    },
  ];

  it.each(cases)("$name", async ({ run, answer, method, url, headers, body, result }) => {
    const { requests } = stubBackend([answer]);
    await expect(run()).resolves.toEqual(result);
    expect(requests).toEqual([{ method, url, headers: commonHeaders(headers), body }]);
  });

  it("lists an empty table as an empty list", async () => {
    stubBackend([{ status: 200, body: [] }]);
    await expect(listSites()).resolves.toEqual([]);
  });

  it("lists no data (an empty 2xx body) as an empty list", async () => {
    stubBackend([{ status: 200, body: "" }]);
    await expect(listSites()).resolves.toEqual([]);
  });

  it("fails a rename of a vanished id with the backend's error", async () => {
    const error = {
      code: "PGRST116",
      details: "The result contains 0 rows",
      hint: null,
      message: "Cannot coerce the result to a single JSON object",
    };
    stubBackend([{ status: 406, body: error }]);
    const failure = await renameSite(ID, "New").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(BackendError);
    expect(failure).toMatchObject(error);
  });

  it("keeps a base URL's own path and treats a trailing slash alike", async () => {
    const { requests } = stubBackend(() => ({ status: 200, body: [] }));
    for (const supabaseUrl of ["https://proxy.test/morel", "https://proxy.test/morel/"]) {
      resetBackendClient({ supabaseUrl, supabaseKey: "k", appToken: "t" });
      await deleteSite(ID);
    }
    expect(requests.map((r) => r.url)).toEqual([
      `https://proxy.test/morel/rest/v1/sites?id=eq.${ID}`,
      `https://proxy.test/morel/rest/v1/sites?id=eq.${ID}`,
    ]);
  });
});
