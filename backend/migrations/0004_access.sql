-- Two keys, two roles. The anon key is built into the published tracker copy, so every
-- visitor of every tracked site holds it: it may only add real events. The owner's app key
-- (role morel_app) may read both tables, manage sites and add test events.
-- Grants are explicit: new public tables are not granted to API roles automatically.

alter table public.sites enable row level security;
alter table public.events enable row level security;

revoke all on table public.sites from public, anon, authenticated, morel_app;
revoke all on table public.events from public, anon, authenticated, morel_app;

grant usage on schema public to anon, morel_app;

-- A site's domain is never changed after creation, so only its name may be updated.
grant select, delete on table public.sites to morel_app;
grant insert (name, domain) on table public.sites to morel_app;
grant update (name) on table public.sites to morel_app;

-- id and timestamp are the database's to fill in; no key may set them.
grant insert (site_id, source, type, x, y, scroll_depth, page_url) on table public.events
  to anon, morel_app;
grant select on table public.events to morel_app;

drop policy if exists sites_app_select on public.sites;
drop policy if exists sites_app_insert on public.sites;
drop policy if exists sites_app_update on public.sites;
drop policy if exists sites_app_delete on public.sites;
create policy sites_app_select on public.sites for select to morel_app using (true);
create policy sites_app_insert on public.sites for insert to morel_app with check (true);
create policy sites_app_update on public.sites for update to morel_app using (true) with check (true);
create policy sites_app_delete on public.sites for delete to morel_app using (true);

drop policy if exists events_anon_insert_real on public.events;
drop policy if exists events_app_select on public.events;
drop policy if exists events_app_insert_test on public.events;
create policy events_anon_insert_real on public.events for insert to anon
  with check (source = 'real');
create policy events_app_select on public.events for select to morel_app using (true);
create policy events_app_insert_test on public.events for insert to morel_app
  with check (source = 'test');
