-- Each index serves a request the app makes; the leading site_id also serves the
-- foreign key's cascade on site deletion.

-- The four health counts (site, source, optionally type or type in (...)): index-only scans.
create index if not exists events_site_source_type_idx
  on public.events (site_id, source, type);

-- listSiteEvents without a page (oldest first, limit 5000) and the newest real timestamp
-- (order by timestamp desc limit 1): a forward or backward range scan, no sort.
create index if not exists events_site_source_timestamp_idx
  on public.events (site_id, source, "timestamp");

-- listSiteEvents for one page, and listPageUrls (site, source -> page_url).
create index if not exists events_site_source_page_timestamp_idx
  on public.events (site_id, source, page_url, "timestamp");

-- listSites: newest first.
create index if not exists sites_created_at_idx
  on public.sites (created_at);
