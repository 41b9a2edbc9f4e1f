-- The events table's index is made in 0006, where the table is rebuilt.

-- listSites: newest first.
create index if not exists sites_created_at_idx
  on public.sites (created_at);
